// SELECT block analysis: one raw SELECT block into a Query of kind 1, clause
// by clause (WITH, FROM, targets with star expansion, WHERE, the
// hierarchical clause, GROUP BY, HAVING, ORDER BY, INTO, hidden ROWID
// targets, FOR UPDATE, LIMIT and OFFSET) with the grouping rules enforced.
// The block and everything under it live in curr_mem(); tables stay opened
// under the statement transaction's locks. Errors are raised at level 3.
//
// A set operation (UNION, INTERSECT, EXCEPT, with ALL or CORRESPONDING) is
// a block whose only relation is an RSetOp tree over RSubQry arms; its
// output columns are matched by position or by name and brought to common
// types in every arm. GROUPING calls, grouping sets and parameters are
// refused (631) until their analysers land.
#pragma once

#include <cstdint>

struct DType;
struct List;
struct Query;
struct Relation;
struct SelectStmt;

// `parent` is the enclosing block (null for a statement's outermost one),
// `mode` a QueryMode, `params` the caller's parameter declarations.
// A set-operation block is handed to parse_setop.
Query* parse_select(Query* parent, SelectStmt* stmt, int8_t mode, List* params);

// The same for a raw block that is a set operation: WITH, ORDER BY, LIMIT,
// OFFSET, WITH TIES and INTO of the statement apply to the whole. 119 for
// FOR UPDATE, 121 for a result table past the first arm, 123 for arms of
// different widths, 649 without a common type, 711 for a large-object
// column without ALL, 443, 967 and 968 for CORRESPONDING.
Query* parse_setop(Query* parent, SelectStmt* stmt, int8_t mode, List* params);
// The RSetOp of a set-operation node, or the RSubQry of a plain arm, whose
// blocks nest in `block`.
Relation* parse_setop_tree(Query* block, SelectStmt* raw);
// Edits of column `col` (cast), of the column order and of the column count
// of every leaf block of an arm.
void cast_src_expr(Relation* arm, int32_t col, const DType& t);
void rearrange_target(Relation* arm, const int32_t* map, int32_t n);
void truncate_target(Relation* arm, int32_t n);

// 1 when the qualifier text ("t", "s.t" or "db.s.t") names the relation,
// else 0; 279 for more parts, 280 for an unknown schema.
int cmp_rela_name(Relation* r, const char* text);
// The member of a join (searched through nested joins) the qualifier names;
// null when none.
Relation* get_join_member(Relation* left, Relation* right, const char* text);
// The statement's outermost block.
Query* outermost_block(Query* q);
