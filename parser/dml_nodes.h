// Raw nodes of queries and data-manipulation statements, as the grammars
// build them. Every field not set by a production is zero or null; strings
// and lists live in the statement's memory context.
#pragma once

#include "parser/node.h"

struct Alias;

// One query block (set_op 0) or one set operation (set_op 1..3).
struct SelectStmt {
  RawNode h;  // T_SelectStmt
  char* into_table;
  int8_t aux_flag;
  int8_t bulk_collect;
  int8_t distinct;
  int8_t for_snapshot;
  int8_t with_ties;
  int8_t no_cycle;
  List* with_clause;
  List* into_list;
  List* target_list;
  List* from_clause;
  Node* where_clause;
  Node* connect_by;
  Node* start_with;
  Node* keep_clause;
  List* group_clause;
  Node* having_clause;
  List* sort_clause;
  Node* limit_offset;
  Node* limit_count;
  int8_t comma_limit;
  List* for_update;  // null: none; (null): FOR UPDATE; else the OF names
  int32_t set_op;    // 0 block, 1 UNION, 2 INTERSECT, 3 EXCEPT/MINUS
  int8_t set_all;
  SelectStmt* larg;
  SelectStmt* rarg;
  List* corresponding;  // null: none; (null): CORRESPONDING; else BY names
  int32_t wait_time;    // -2 not given, 0 NOWAIT, -1 WAIT, n WAIT n
  int32_t snapshot_id;
  int64_t snapshot_after;
  int64_t snapshot_start;
  char* snapshot_name;
};

// Hierarchical clause on its way up to the query block; not a node.
struct ConnectBy {
  int8_t no_cycle;
  Node* connect_by;
  Node* start_with;
  Node* keep_clause;
};

struct InsertStmt {
  RawNode h;  // T_InsertStmt
  Node* relation;
  List* columns;      // Ident nodes
  List* values_rows;  // List of Lists of TargetEl; null with `query` for DEFAULT VALUES
  Node* query;
  List* returning;
  List* into_list;
  int32_t wait_time;
  int8_t bulk_collect;
};

struct DeleteStmt {
  RawNode h;  // T_DeleteStmt
  Node* relation;
  List* from_clause;
  Node* where_clause;
  char* cursor_name;  // WHERE CURRENT OF
  List* returning;
  List* into_list;
  int32_t wait_time;
  int8_t bulk_collect;
};

struct UpdateStmt {
  RawNode h;  // T_UpdateStmt
  Node* relation;  // set by no production
  List* tables;
  List* set_list;  // UpdTarget nodes
  Node* where_clause;
  List* from_clause;
  Node* row_query;  // SET (cols) = (query)
  char* cursor_name;
  List* returning;
  List* into_list;
  int32_t wait_time;
  int8_t bulk_collect;
};

struct LockStmt {
  RawNode h;  // T_LockStmt
  List* tables;       // table-name strings
  int32_t lock_mode;  // 1 SHARE, 2 EXCLUSIVE, 3 ROW SHARE, 4 ROW EXCLUSIVE
  int32_t wait_time;
};

struct PrepareStmt {
  RawNode h;  // T_PrepareStmt
  char* name;
  Node* statement;
};

struct DeallocateStmt {
  RawNode h;  // T_DeallocateStmt
  char* name;
};

// FROM-clause items and clause pieces.
struct RelationExpr {
  RawNode h;  // T_RelationExpr
  char* db_link;
  char* rel_name;  // null for TABLE(expr)
  Alias* alias;
  Node* table_func;
};

struct JoinedTable {
  RawNode h;  // T_JoinedTable
  int32_t join_type;  // 0 inner/cross, 1 LEFT, 2 FULL, 3 RIGHT, 4 UNION JOIN
  int8_t natural;
  Node* larg;
  Node* rarg;
  List* using_cols;  // strings
  Node* on_cond;
  Alias* alias;
};

struct SubqueryRef {
  RawNode h;  // T_SubqueryRef
  SelectStmt* query;
  Alias* alias;
};

struct SortBy {
  RawNode h;  // T_SortBy
  char* order_op;       // "<" ascending, ">" DESC, or the USING operator
  Node* expr;
  int32_t nulls_order;  // 0 not given, 1 NULLS FIRST, 2 NULLS LAST
};

struct GroupingSet {
  RawNode h;  // T_GroupingSet
  int32_t kind;  // 1 ROLLUP, 2 CUBE, 3 GROUPING SETS, 4 parenthesised group
  List* items;   // null for "()"
};

// Alias of a FROM item or WITH name; also the star forms of a select list.
struct Alias {
  RawNode h;  // T_Alias
  char* name;
  List* col_names;  // strings
};

// Carrier of a LIMIT clause, unpacked at once by the query productions.
struct LimitClause {
  RawNode h;  // T_LimitClause
  int8_t comma_form;
  Node* count;
  Node* offset;
};
