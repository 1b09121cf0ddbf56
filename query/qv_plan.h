// The planner's entry and its plan roots, and the building of operator trees
// over chosen paths. Plans are immutable; every execution's run state lives
// in one workspace whose offsets the operators took from Thd::ws_counter
// while the root planner built them, and operators are numbered by
// Thd::plan_steps (children before parents).
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"

struct MemCtx;
struct Index;
struct IKey;
struct Eval;
struct Path;
struct ScanPath;
struct Scan;
struct Target;

// Plan root kinds.
enum : int32_t { T_InsertNode = 878, T_SelectNode = 879, T_UpdateNode = 880, T_DeleteNode = 881 };

// The plan root of one statement. plan_mem owns every part of the plan;
// deleting it releases the plan.
struct DMLNode {
  int32_t tag;
  MemCtx* plan_mem;
  List* with_list;        // WithQry, in WITH order
  Target* targets;        // output (SELECT) or RETURNING columns
  int32_t workspace_size;
  int32_t target_num;
  int32_t into_ctl;       // written by the executor
  int32_t options;        // INSERT, UPDATE, DELETE statement option bits
  Scan* top;
  // Read by the statement executors and the procedural runtime.
  int32_t use_count;      // executions holding the plan
  char* prep_text;        // statement text kept by PREPARE
  char* workspace;        // an execution's workspace, when one is kept
};

struct SelectNode : DMLNode {
  int32_t limit;   // -1 none
  int32_t offset;  // 0 none
  char* snap_file;
  char* into_table;
  int32_t snap_arg;
  bool for_snapshot;
  int8_t into_table_mode;
};

// The one door from an analysed statement to its plan: null for a kind
// other than SELECT, UPDATE, INSERT, DELETE.
DMLNode* plan(MemCtx* ctx, Query* query);
// A SELECT statement's plan. The workspace counter is restored on return
// and on error.
SelectNode* plan_select(MemCtx* ctx, Query* query);
// The block's path (found when missing) and its operators; top allows the
// parallel wrapping. Null when no path could be found.
Scan* path_and_plan(MemCtx* ctx, Query* query, bool top);
Scan* path_and_plan(MemCtx* ctx, Query* query, uint16_t& step, uint8_t position);
// The ROWNUM mark of the block or of its FROM subqueries, first found.
int8_t check_use_rownum(Query* query);

// ---- Operator trees.
Scan* plan_query(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position, bool caller_wraps);
// Null for the path kinds it does not know.
Scan* plan_path(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position);
Scan* plan_sub_qry(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position);
Scan* plan_sub_join(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position);
Scan* plan_setop(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position);
Scan* plan_with_scan(MemCtx* ctx, Query* query, Path* path, uint16_t& step, uint8_t position);
Scan* plan_with_item(MemCtx* ctx, Query* query, RSubQry* item);
// traver_modify_expr callback: a column of the join relation `join` becomes
// the expression its column entry stands for.
Expr* redir_subjoin_expr(Expr* expr, void* join, void* query);
// ORDER BY (with the block's DISTINCT) over child.
Scan* plan_sort(MemCtx* ctx, Query* query, Scan* child, uint16_t& step, uint8_t position);

// ---- Table scans.
// The scan of a ScanPath without index, keys or TID keys.
Scan* plan_seq_scan(MemCtx* ctx, Query* query, ScanPath* path, uint16_t& step, uint8_t position);
// The scan of any ScanPath.
Scan* plan_table_scan(MemCtx* ctx, Query* query, ScanPath* path, uint16_t& step, uint8_t position);
// The bound lists of a B-tree scan: one range per alternative key (one
// unbounded range without key), every record of the index's key column
// count, unbounded slots holding kNoLowBound / kNoHighBound. Returns the
// number of ranges.
int32_t plan_btree_scan_keys(MemCtx* ctx, Index* index, void* keys, IKey** lows, IKey** highs);
// Takes out of *filter the conjuncts that cannot run where the rows are read
// and returns them (their AND); the rest stays in *filter.
Expr* split_filter(Query* query, Relation* relation, Expr** filter);
// traver_check_expr callback: 0 at the first node that cannot run where the
// rows are read, -1 otherwise.
int8_t expr_can_remote_exec(Expr* expr, void* query, void* relation);
// traver_expr callback: column references of `relation` into the List* at
// list (a sublink's subquery filter and WHERE are visited too).
int8_t pick_fields(Expr* expr, void* relation, void* list);
