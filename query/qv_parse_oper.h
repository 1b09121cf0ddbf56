// Operators: raw operator nodes to ExprOp through the operator registry,
// with the operands' types aligned, constants folded during analysis and
// equal nodes shared inside a block (its pool). The planner builds its own
// comparisons with the same builders. Errors are raised at level 3.
#pragma once

struct Expr;
struct ExprConst;
struct ExprOp;
struct List;
struct Node;
struct Query;

// A raw operator node (kind 0): its operands analysed, then typed_oper.
Expr* parse_oper(Query* q, Node* n);
// An operator over analysed operands (left null for a prefix operator):
// alignment of the operand types, folding over constants, the re-planning
// mark of q (may be null) and the shared node.
Expr* typed_oper(Query* q, const char* op, Expr* l, Expr* r, Expr* escape);

// The operator node for these operands, shared through q's pool; no
// operator for the types raises 79.
ExprOp* find_make_expr_op(Query* q, const char* op, Expr* l, Expr* r, Expr* e);
// The same outside a block: no sharing.
ExprOp* make_expr_op(const char* op, Expr* l, Expr* r, Expr* e);
// Equivalent operands: the same node, constants of equal bytes, or the
// same parameter.
bool expr_equivalent(const Expr* a, const Expr* b);
// An equivalent operator node of q's pool, or null (q null: none).
ExprOp* find_parsed_op(Query* q, const char* op, Expr* l, Expr* r, Expr* e);
// Casts both operands to their common type when both convert to it (NUMERIC
// at precision 38 and the larger scale); leaves them alone otherwise.
void unify_operand_dtype(Query* q, Expr*& l, Expr*& r);
// The operator run over constant operands (l null for a prefix operator);
// null when its evaluation fails (the error is left to run time).
ExprConst* compute_const_op(const char* op, Expr* l, Expr* r);
