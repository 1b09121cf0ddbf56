// The "(+)" outer-join mark on a comparison of a WHERE clause: a predicate
// between columns of two FROM relations makes them one LEFT (mark after the
// right operand) or RIGHT (after the left) join with the predicate as its
// ON condition; further marked predicates over an existing join add to its
// ON condition, or, for a comparison of the preserved side with a constant,
// to its filter. Expressions analysed earlier in the block are redirected to
// the join's columns. Errors are raised at level 3.
#pragma once

struct Expr;
struct Node;
struct Query;
struct RSubJoin;

// A marked raw comparison (OpNode kind 0, outer_join 1 or 3): absorbed into
// the FROM list, so the result is null. 619 when it fits no outer join or
// stands outside a WHERE clause.
Expr* parse_ora_join(Query* q, Node* n);
// Rewrite-walker callbacks: a column reference of a member of j that one of
// j's columns holds becomes the block's reference to that join column;
// `from` becomes `to`.
Expr* redir_ora_join_expr(Expr* e, Query* q, RSubJoin* j);
Expr* redir_ora_join_base_expr(Expr* e, Expr* from, Expr* to);
