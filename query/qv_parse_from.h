// FROM items as relations: tables (opened under the block's lock mode),
// FROM subqueries, references to WITH items and explicit joins with ON,
// USING or NATURAL, each with the columns the block sees under it; the
// repeated-name check of a FROM list. Nodes live in curr_mem(); tables stay
// opened under the statement transaction's locks. Errors at level 3.
//
// Not yet found here: views (they come with the schema-object catalog),
// remote tables and table functions (refused with 191), set operations as
// FROM subqueries (631 until their analyser lands).
#pragma once

#include <cstdint>

struct Expr;
struct List;
struct Node;
struct Query;
struct Relation;

// What a FROM item is analysed for.
enum FromPurpose : int32_t { FROM_READ = 0, FROM_INSERT = 1, FROM_UPDATE = 2, FROM_DELETE = 3 };

// Appends one relation per raw item to q->rels; 111 for a repeated name.
void parse_from_clause(Query* q, List* items, int32_t purpose);
// One raw FROM item; null for a node of another kind.
Relation* parse_relation(Query* q, Node* item, int32_t purpose);
// The left-deep AND of "l = r" over the paired column references; null for
// empty lists; 252 when a pair has no "=" operator.
Expr* parse_join_using_clause(Query* scratch, List* lefts, List* rights);
