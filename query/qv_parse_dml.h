// INSERT, UPDATE and DELETE analysis: the target table, the column list as
// written, the VALUES rows or source query, the SET assignments, WHERE and
// RETURNING, into a Query of kind 3, 2 or 4 for the planner. Nodes live in
// curr_mem(); tables stay opened under the statement transaction's locks.
// Errors are raised at level 3.
#pragma once

#include <cstdint>

struct DeleteStmt;
struct Expr;
struct ExprMSubAttr;
struct ExprSubLink;
struct InsertStmt;
struct List;
struct Node;
struct Query;
struct Relation;
struct UpdateStmt;

// `mode` a QueryMode, `params` the caller's parameter declarations, as for
// parse_select.
Query* parse_insert(InsertStmt* stmt, int8_t mode, List* params);
Query* parse_update(UpdateStmt* stmt, int8_t mode, List* params);
Query* parse_delete(DeleteStmt* stmt, int8_t mode, List* params);

// One VALUES row analysed (TargetEl items); a null entry for DEFAULT.
List* parse_insert_values(Query* q, List* row);
// Column i (from 0) of a multi-column SET's subquery.
ExprMSubAttr* make_expr_attr_msublk(Query* q, ExprSubLink* sublink, int32_t i);
// The relation of q's FROM list the written table reference names (through
// joins and FROM subqueries), or null; 279 for too many name parts, 280 for
// an unknown schema. A relation found for UPDATE or DELETE is marked as
// modified.
Relation* find_parsed_relation(Query* q, Node* ref, int32_t purpose);
Relation* get_member_relation(Relation* r, int32_t schema, const char* name, int32_t purpose);
// RETURNING expressions (TargetEl items) into q->returning, with the INTO
// targets and the BULK flag.
void parse_returning(Query* q, List* exprs, List* into, int8_t bulk);
