// Subqueries used as expressions: EXISTS, UNIQUE, comparisons with ANY,
// SOME or ALL (IN is "= ANY", NOT IN "<> ALL"), row comparisons and scalar
// subqueries, analysed into ExprSubLink with the subquery as a nested
// block. Errors are raised at level 3.
#pragma once

struct Expr;
struct Node;
struct Query;

// T_SubLinkNode. 626 when the subquery analyses to nothing, 954 without
// FROM relations, 627 for a scalar subquery of more than one column, 125
// when left operands and columns differ in number, 126 or 292 when a pair
// cannot be compared. The sublink joins q's sublinks.
Expr* parse_sublink(Query* q, Node* n);

// A correlated x IN (subquery) that is a conjunct of `cond` (a WHERE
// clause of q) becomes EXISTS with x = column in the subquery's WHERE. Only
// there: under NOT or as a value the rewrite would lose the NULL result of
// IN.
void rewrite_correlated_in(Query* q, Expr* cond);
