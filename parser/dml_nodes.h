// Raw nodes of queries and data-manipulation statements, as the grammars
// build them. Every field not set by a production is zero or null; strings
// and lists live in the statement's memory context.
#pragma once

#include "parser/node.h"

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
  List* for_update;
  int32_t set_op;  // 0 block, 1 UNION, 2 INTERSECT, 3 EXCEPT/MINUS
  int8_t set_all;
  SelectStmt* larg;
  SelectStmt* rarg;
  List* corresponding;
  int32_t wait_time;  // -2 not given, 0 NOWAIT, -1 WAIT, n WAIT n
  int32_t snapshot_id;
  int64_t snapshot_after;
  int64_t snapshot_start;
  char* snapshot_name;
};
