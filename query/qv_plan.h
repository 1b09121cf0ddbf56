// The planner's entry and its plan roots, and the building of operator trees
// over chosen paths. Plans are immutable; every execution's run state lives
// in one workspace whose offsets the operators took from Thd::ws_counter
// while the root planner built them, and operators are numbered by
// Thd::plan_steps (children before parents).
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"

struct MemCtx;
struct AuditUse;
struct Index;
struct IKey;
struct Eval;
struct Path;
struct ScanPath;
struct Scan;
struct Target;
struct Table;
struct View;
struct WithQry;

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
  int32_t into_num;       // variables of RETURNING ... INTO (0: none)
  int32_t options;        // INSERT, UPDATE, DELETE statement option bits
  Scan* top;
  // Read by the statement executors and the procedural runtime.
  int32_t use_count;      // executions holding the plan
  char* prep_text;        // statement text kept by PREPARE
  char* workspace;        // an execution's workspace, when one is kept
  MemCtx* keep_mem;       // a kept plan's own context, holding the node too
  AuditUse* audit_uses;   // what a run registers for the audit trail
  int32_t audit_num;
  uint64_t made_epoch;    // descriptor_epoch() before a routine's cached plan was made
};

struct SelectNode : DMLNode {
  int32_t limit;   // -1 none
  int32_t offset;  // 0 none
  char* snap_file;
  char* into_table;
  int32_t snap_arg;
  bool for_snapshot;
  int8_t into_table_mode;
  // SELECT ... FOR UPDATE without aggregates or grouping: the locked base
  // tables of its FROM list and, per table, the node that yields the
  // current row's 16-byte address, computed in the plan's workspace after
  // each row. A cursor over the plan changes those rows by WHERE CURRENT OF.
  int32_t upd_num;
  Table** upd_tables;
  Eval** upd_rowids;
};

// One changed table of an UPDATE. Per column, new_evals gives the value to
// store (null: the column keeps its old value) and old_evals the old value
// the row layer or RETURNING needs (null: not read); auto_cols marks the
// columns that take their automatic value (SET c = DEFAULT, time-stamp
// columns set by every UPDATE), filled by the row layer's default rule.
struct UpdGroup {
  int32_t db_id;      // with table_id, set instead of table when reopened by id
  int32_t table_id;
  Table* table;
  View* view;         // INSTEAD OF: the view whose triggers take the rows
                      // (table null; records over view->trig_shape)
  Eval* rowid_eval;   // the changed row's 16-byte address
  Eval* check;        // WITH CHECK OPTION condition, or null
  int32_t col_num;
  Eval** new_evals;
  Eval** old_evals;
  uint8_t* auto_cols;
};

struct UpdateNode : DMLNode {
  Eval* set_subquery;  // SET (a, b) = (subquery), computed before the values
  List* groups;        // UpdGroup, in the order the tables first appear in SET
  void* cursor;        // a cursor the caller binds to the plan itself
  Eval* row_image;     // unused by searched updates
  // WHERE CURRENT OF in procedural code: no row source; the values read the
  // cursor's current row, and the cursor is the statement's last parameter
  // (a cursor variable's value), found by the executor at each run.
  bool current_of;
};

struct DeleteNode : DMLNode {
  int32_t db_id;
  int32_t table_id;
  Table* table;
  View* view;          // INSTEAD OF: the view whose triggers take the rows
                       // (table null; old rows over view->trig_shape)
  Eval* rowid_eval;
  int32_t col_num;
  Eval** column_evals;  // per column of the table: the old value, or null
  void* cursor;
  bool current_of;      // as UpdateNode::current_of
};

// Bit of DMLNode::options: the statement is exempt from the transaction's
// change count (the NO UNDO forms).
constexpr int32_t DML_NO_COUNT = 2;

// The one door from an analysed statement to its plan: null for a kind
// other than SELECT, UPDATE, INSERT, DELETE.
DMLNode* plan(MemCtx* ctx, Query* query);
// A SELECT statement's plan. The workspace counter is restored on return
// and on error.
SelectNode* plan_select(MemCtx* ctx, Query* query);
// UPDATE and DELETE plans: the row source over the FROM relations delivers
// the ROWID of each changed table, its key columns (index and foreign keys)
// and what the new values and RETURNING read. Raise 1117 (a SET target that
// is no column), 664 (no table column beneath it), 248 (UPDATE of a system
// or file table), 247 (DELETE of one), 1211 (a value that cannot become its
// column's type), 249 (DELETE from a FROM subquery), 945 (a view that does
// not map to one table). The workspace counter is restored as for SELECT.
UpdateNode* plan_update(MemCtx* ctx, Query* query);
DeleteNode* plan_delete(MemCtx* ctx, Query* query);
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
// The WITH item's operator, built once and kept in the item.
WithQry* plan_with_item(MemCtx* ctx, Query* query, RSubQry* item);
// traver_modify_expr callback: a column of the join relation `join` becomes
// the expression its column entry stands for.
Expr* redir_subjoin_expr(Expr* expr, void* join, void* query);
// ORDER BY (with the block's DISTINCT) over child.
Scan* plan_sort(MemCtx* ctx, Query* query, Scan* child, uint16_t& step, uint8_t position);

// START WITH / CONNECT BY over child: a LevelTree whose row the block's
// exports read afterwards (1145 without a PRIOR key pair).
Scan* plan_level_tree(MemCtx* ctx, Query* query, Scan* child, uint16_t& step, uint8_t position);
// The block's window functions over child, grouped by their window.
Scan* plan_window(MemCtx* ctx, Query* query, Scan* child, uint16_t& step, uint8_t position);

// The statement's outermost block (q itself without a parent).
Query* outermost(Query* q);

// ---- Table scans.
// The scan of a ScanPath without index, keys or TID keys.
Scan* plan_seq_scan(MemCtx* ctx, Query* query, ScanPath* path, uint16_t& step, uint8_t position);
// The scan of any ScanPath; a row-locking scan of a SELECT takes the
// statement's wait clause (FOR UPDATE NOWAIT | WAIT [n]) for its row locks,
// while UPDATE and DELETE wait as the session's lock time-out says.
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
