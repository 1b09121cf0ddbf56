// SELECT block analysis: one raw SELECT block into a Query of kind 1, clause
// by clause (WITH, FROM, targets with star expansion, WHERE, the
// hierarchical clause, GROUP BY, HAVING, ORDER BY, INTO, hidden ROWID
// targets, FOR UPDATE, LIMIT and OFFSET) with the grouping rules enforced.
// The block and everything under it live in curr_mem(); tables stay opened
// under the statement transaction's locks. Errors are raised at level 3.
//
// Set operations, aggregates, GROUPING calls, grouping sets and parameters
// are refused (631) until their analysers land.
#pragma once

#include <cstdint>

struct List;
struct Query;
struct Relation;
struct SelectStmt;

// `parent` is the enclosing block (null for a statement's outermost one),
// `mode` a QueryMode, `params` the caller's parameter declarations.
Query* parse_select(Query* parent, SelectStmt* stmt, int8_t mode, List* params);

// 1 when the qualifier text ("t", "s.t" or "db.s.t") names the relation,
// else 0; 279 for more parts, 280 for an unknown schema.
int cmp_rela_name(Relation* r, const char* text);
// The member of a join (searched through nested joins) the qualifier names;
// null when none.
Relation* get_join_member(Relation* left, Relation* right, const char* text);
// The statement's outermost block.
Query* outermost_block(Query* q);
