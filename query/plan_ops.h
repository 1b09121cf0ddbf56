// The operator constructors the planner calls, filled by the executor at
// start-up (register_exec_layer), so that the planner reaches the operators'
// code through the layer below it.
#pragma once

#include <cstdint>

#include "query/jtype.h"
#include "types/ttype.h"
#include "types/type_ids.h"

struct MemCtx;
struct Eval;
struct Table;
struct IKey;
struct CmpItem;
struct Aggre;
struct GroupingCore;
class Scan;

struct PlanOps {
  Scan* (*seq_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, Eval* post_filter,
                    bool lock_rows, uint16_t step, uint8_t side);
  // SubQry (query/scan.h); the planner sets single_instance afterwards.
  Scan* (*sub_qry)(MemCtx* ctx, int col_num, Eval** targets, Scan* child, Eval* filter, Eval* stop_cond,
                   uint16_t step, uint8_t side);
  Scan* (*nest_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, Eval* join_cond,
                     Eval* filter, JType type, bool materialised, uint16_t step, uint8_t side);
  Scan* (*hash_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* probe, Scan* build, int key_num,
                     Eval** probe_keys, Eval** build_keys, Eval* join_cond, Eval* filter, JType type, uint16_t step,
                     uint8_t side);
  Scan* (*order_by)(MemCtx* ctx, Scan* child, int col_num, Eval** columns, CmpItem* keys, int ties_limit,
                    bool distinct, bool siblings, bool option, uint16_t step, uint8_t side);
  Scan* (*distinct)(MemCtx* ctx, Scan* child, Eval** exprs, int col_num, uint32_t expect, uint16_t step,
                    uint8_t side);
  Scan* (*ej_collector)(MemCtx* ctx, int col_num, Eval** targets, Scan* child);
  Scan* (*aggr)(MemCtx* ctx, Scan* child, Eval** args, int aggr_num, Aggre** aggrs, bool* distinct, uint16_t step,
                uint8_t side);
  Scan* (*hash_group)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types,
                      CmpFn* key_cmps, double groups, Aggre** aggrs, uint16_t step, uint8_t side);
  Scan* (*sort_group)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** columns, CmpItem* keys,
                      Aggre** aggrs, bool* distinct, double groups, uint16_t step, uint8_t side);
  Scan* (*hash_grping)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types,
                       CmpFn* key_cmps, double groups, Aggre** aggrs, int chain_num, GroupingCore* chains,
                       uint16_t step, uint8_t side);
  Scan* (*hash_link)(MemCtx* ctx, int kind, int op, Scan* outer, Scan* subquery, int left_num, Eval** left,
                     int32_t* col_map, TypeID* type_ids, CmpFn* cmps, int key_num, Eval** keys, Eval* filter,
                     Eval* residual, int attr, int mode, uint16_t step, uint8_t side);
};

extern PlanOps g_plan_ops;
