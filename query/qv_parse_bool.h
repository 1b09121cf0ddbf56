// Connectives and list predicates: AND, OR and NOT folded over constants
// with three-valued logic and NOT pushed into its operand; BETWEEN as two
// comparisons; IN lists split into one ExprIn of the constant values and
// plain comparisons for the rest; row IN over constant rows. Equal nodes are
// shared through the block's pool (a null block shares nothing). Errors
// are raised at level 3.
#pragma once

struct Expr;
struct Node;
struct Query;

// A raw AND, OR or NOT node (OpNode kinds 1-3); null when no operand
// remains (an outer-join mark absorbs its predicate). 100 for an operand
// that is not BOOLEAN.
Expr* parse_bool_expr(Query* q, Node* n);
// The negation of an analysed BOOLEAN expression: De Morgan over AND and
// OR, a comparison's negator, NOT EXISTS for EXISTS, else an ExprNot.
Expr* push_not(Query* q, Expr* e);
// The AND (is_and) or OR of two BOOLEAN operands, folded and shared as the
// connectives are.
Expr* make_bool_expr(Query* q, bool is_and, Expr* l, Expr* r);

// x [NOT] BETWEEN lo AND hi (T_BetweenNode): the AND of x >= lo and
// x <= hi (the OR of x < lo and x > hi); the block is marked for planning
// again with new parameter values. 75 when the operands have no common type.
Expr* parse_expr_between(Query* q, Node* n);
// x [NOT] IN (v1, ...) (T_InListNode): 649 without a common type, 1214 when
// it cannot be compared, 1294 beyond 2048 non-constant values.
Expr* parse_expr_in(Query* q, Node* n);
// (a, b) [NOT] IN ((v, w), ...) (T_RowInNode): 784 for a row of another
// length, 1047 for a value that is neither constant nor parameter.
Expr* parse_expr_vin(Query* q, Node* n);

// Largest number of non-constant values of one IN list.
constexpr int kMaxInExprs = 2048;
