// The aggregate call of a block: the analysed argument of a registry
// aggregate with the star and DISTINCT marks of the call, giving the
// block's ExprAggRef. Errors are raised at level 3.
#pragma once

#include <cstdint>

struct Aggre;
struct Expr;
struct Query;

Expr* parse_aggr(Query* q, Aggre* aggr, Expr* arg, int8_t star, int8_t distinct);
