// Aggregates and window functions. An aggregate is computed by the
// innermost block whose columns alone its argument reads (so that in
// SELECT (SELECT COUNT(t1.x) FROM t2) FROM t1 the count is the outer
// block's), one AggrItem per distinct aggregate of a block. A window
// function gets its kind, arguments, PARTITION BY and ORDER BY, and its
// frame as rows before and after the current row. Errors are raised at
// level 3.
#pragma once

#include <cstdint>

#include "types/type_ids.h"

struct Aggre;
struct Expr;
struct Node;
struct Query;
struct QVVar;

// An offset value of a ROWS frame as a row count, for a constant at analysis
// and for an expression at run time: NULL 1247; not a whole number within
// 0..2147483647 of an integer, exact numeric or floating type 1232 (a
// negative one 1246); a NUMERIC beyond 64 bits 73.
int32_t get_rows_offset(TypeID type, const QVVar* value);

// Whether e holds a reference to an aggregate computed by block q.
bool contains_aggr_of(Expr* e, Query* q);
// The reference to aggregate `a` over the analysed argument (the constant
// 1 for a star call), or the argument itself when it reads only columns of
// enclosing blocks that cannot compute it. 616 for an aggregate inside the
// argument of an aggregate of the same block; 129 for one in the GROUP BY of
// the block that computes it.
Expr* parse_aggr(Query* q, Aggre* a, Expr* arg, int8_t star, int8_t distinct);
// T_WindowNode. 309 for a malformed function or argument, 237 for an
// ORDER BY item that cannot be compared, 132 for one written twice, 1245
// for a RANGE offset without exactly one ORDER BY item.
Expr* parse_window_func(Query* q, Node* n);
