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
struct Index;
struct IKey;
struct RtSearch;
struct CmpItem;
struct WindGrp;
struct Aggre;
struct GroupingCore;
class Scan;
struct WithQry;
struct SyncCtl;

struct PlanOps {
  // Partition and subpartition key ranges: parti_num (subparti_num) low and
  // high bound lists, none when 0 (every partition is read).
  Scan* (*seq_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, IKey* parti_lows, IKey* parti_highs,
                    int parti_num, IKey* subparti_lows, IKey* subparti_highs, int subparti_num, Eval* filter,
                    Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  // SyncScan (ISyncScan for an index-organised table) between the marks of
  // ctl (query/scan.h).
  Scan* (*sync_scan)(MemCtx* ctx, Table* t, const SyncCtl& ctl);
  // SubQry (query/scan.h); the planner sets single_instance afterwards.
  Scan* (*sub_qry)(MemCtx* ctx, int col_num, Eval** targets, Scan* child, Eval* filter, Eval* stop_cond,
                   uint16_t step, uint8_t side);
  Scan* (*nest_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, Eval* join_cond,
                     Eval* filter, JType type, bool materialised, uint16_t step, uint8_t side);
  Scan* (*hash_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* probe, Scan* build, int key_num,
                     Eval** probe_keys, Eval** build_keys, Eval* join_cond, Eval* filter, JType type, uint16_t step,
                     uint8_t side);
  // Both inputs sorted ascending on their keys by cmps (query/scan.h).
  Scan* (*merge_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* outer, Scan* inner, int key_num,
                      Eval** outer_keys, Eval** inner_keys, CmpFn* cmps, Eval* join_cond, Eval* filter, JType type,
                      uint16_t step, uint8_t side);
  Scan* (*order_by)(MemCtx* ctx, Scan* child, int col_num, Eval** columns, CmpItem* keys, int ties_limit,
                    bool distinct, bool siblings, bool option, uint16_t step, uint8_t side);
  Scan* (*distinct)(MemCtx* ctx, Scan* child, Eval** exprs, int col_num, uint32_t expect, uint16_t step,
                    uint8_t side);
  Scan* (*ej_collector)(MemCtx* ctx, int col_num, Eval** targets, Scan* child);
  Scan* (*vt_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  // External tables (a FileTable): HeapScan for a heap file, else TextScan.
  Scan* (*file_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  Scan* (*level_tree)(MemCtx* ctx, Scan* child, Eval** stored, int stored_num, Eval** prior_keys, Eval** child_keys,
                      int key_num, Eval* connect_by, Eval* start_with, Eval* further, Eval** targets, int col_num,
                      bool nocycle, uint16_t step, uint8_t side);
  Scan* (*window)(MemCtx* ctx, Scan* child, int in_num, Eval** in_exprs, int grp_num, WindGrp* grps, uint16_t step,
                  uint8_t side);
  // Sublink and index joins (query/scan.h); index_side must be a BtIdxScan.
  Scan* (*hash_link)(MemCtx* ctx, int kind, int op, Scan* outer, Scan* subquery, int left_num, Eval** left,
                     int32_t* col_map, TypeID* type_ids, CmpFn* cmps, int key_num, Eval** keys, Eval* filter,
                     Eval* residual, int attr, int mode, bool not_in, uint16_t step, uint8_t side);
  Scan* (*index_join)(MemCtx* ctx, int col_num, Eval** targets, Scan* index_side, Scan* driving, int key_num,
                      Eval** key_exprs, int hash_num, Eval** index_hash, Eval** driving_hash, Eval* join_cond,
                      Eval* filter, JType type, uint16_t step, uint8_t side);
  Scan* (*index_link)(MemCtx* ctx, int kind, int op, Scan* outer, Scan* subquery, int key_num, Eval** key_exprs,
                      int left_num, Eval** left, int32_t* col_map, TypeID* left_types, CmpFn* cmps, int hash_num,
                      Eval** outer_hash, Eval* residual, int attr, int mode, int batch_side, uint16_t step,
                      uint8_t side);
  // A table read through one B-tree index over key_sets ranges of bounds;
  // index_filter (or null) is tested on each index entry in range.
  Scan* (*bt_idx_scan)(MemCtx* ctx, Index* index, Eval** targets, int col_num, IKey* lows, IKey* highs,
                       int key_sets, Eval* index_filter, Eval* filter, Eval* post_filter, bool lock_rows,
                       uint16_t step, uint8_t side);
  // A table read through its bitmap indexes: `set` a BmpRange or
  // BmpRangeSet tree (query/scan.h) whose first range is on `index`.
  Scan* (*bmp_idx_scan)(MemCtx* ctx, Index* index, Eval** targets, int col_num, void* set, Eval* filter,
                        Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  // A table read through a full-text index: the rows matching the text
  // pattern `pattern` computes (FtIdxScan, query/scan.h).
  Scan* (*ft_idx_scan)(MemCtx* ctx, Index* index, Eval** targets, int col_num, Eval* pattern, Eval* filter,
                       Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  // A table read through an R-tree index: the rows whose entries pass the
  // search rectangles of `key` (RtIdxScan, query/scan.h).
  Scan* (*rt_idx_scan)(MemCtx* ctx, Index* index, Eval** targets, int col_num, RtSearch* key, Eval* filter,
                       Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  // A heap table's rows at the n global row positions (TidScan,
  // query/scan.h).
  Scan* (*tid_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, const int64_t* positions, int n,
                    Eval* filter, Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  // The rows of a collection a call gives, TABLE(f(...)) (FuncTScan,
  // exec/func_t_scan.h): `call` computed once a pass; record elements give
  // one row each, scalar elements a one-column row.
  Scan* (*func_t_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, Eval* call,
                       bool elem_record, uint16_t step, uint8_t side);
  // A table of another server read through a database link (RemoteScan,
  // exec/remote_scan.h): every remote row crosses, the filter is local.
  Scan* (*remote_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, Eval* filter, uint16_t step,
                       uint8_t side);
  // An index-organised table in key order: every row when key_sets is 0,
  // else the rows of the key ranges (IotScan, query/scan.h).
  Scan* (*iot_scan)(MemCtx* ctx, Table* t, Eval** targets, int col_num, IKey* lows, IKey* highs, int key_sets,
                    Eval* filter, Eval* post_filter, bool lock_rows, uint16_t step, uint8_t side);
  Scan* (*aggr)(MemCtx* ctx, Scan* child, Eval** args, int aggr_num, Aggre** aggrs, bool* distinct, uint16_t step,
                uint8_t side);
  Scan* (*hash_group)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types,
                      CmpFn* key_cmps, double groups, Aggre** aggrs, uint16_t step, uint8_t side);
  Scan* (*sort_group)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** columns, CmpItem* keys,
                      Aggre** aggrs, bool* distinct, double groups, uint16_t step, uint8_t side);
  Scan* (*hash_grping)(MemCtx* ctx, Scan* child, int key_num, int aggr_num, Eval** exprs, TypeID* key_types,
                       CmpFn* key_cmps, double groups, Aggre** aggrs, int chain_num, GroupingCore* chains,
                       uint16_t step, uint8_t side);
  // Set operations (op a SetOpT) and WITH items (query/scan.h).
  Scan* (*set_oper)(MemCtx* ctx, Scan* left, Scan* right, int op, bool all, const TypeID* col_types, uint16_t step,
                    uint8_t side);
  WithQry* (*with_qry)(MemCtx* ctx, int col_num, Eval** columns, Scan* child, uint16_t step);
  Scan* (*with_ref)(MemCtx* ctx, int col_num, Eval** targets, WithQry* with, Eval* filter, uint16_t step,
                    uint8_t side);
  // Whether a scan of a source other than a heap table's stores (external
  // file, table function, database link, virtual table, index-organised
  // table, B-tree index) has a parallel run: one ejector reading it whole.
  bool (*parallel_leaf)(const Scan* s) = nullptr;
};

extern PlanOps g_plan_ops;
