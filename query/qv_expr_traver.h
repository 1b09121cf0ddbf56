// The three walkers over analysed expressions, the classification of an
// expression by the query levels it reads, and two in-place edits of raw
// parse trees. Walkers are pre-order and visit children left to right in one
// fixed order per kind; the callbacks receive the node and the walker's two
// opaque arguments unchanged. A null expression is allowed everywhere.
#pragma once

#include <cstdint>

struct Expr;
struct List;
struct Node;
struct Query;

using ExprCheckFn = int8_t (*)(Expr* e, void* a, void* b);
using ExprVisitFn = int8_t (*)(Expr* e, void* a, void* b);
using ExprModifyFn = Expr* (*)(Expr* e, void* a, void* b);

// Search: the callback returns -1 to go on, 0 or 1 to stop the whole walk
// with that result; -1 when nothing stopped it. Casts and WHEN branches are
// passed through without a call; a sublink's correlation list, left operands
// and subquery targets are shown to the callback but not entered; member
// accesses are leaves.
int8_t traver_check_expr(Expr* e, ExprCheckFn fn, void* a, void* b);
// Visit: the callback returns nonzero to enter the node's children, zero to
// skip them; never stops early. Every node is shown, casts and WHEN branches
// included; member accesses enter their base value only. Returns the last
// callback result.
int8_t traver_expr(Expr* e, ExprVisitFn fn, void* a, void* b);
// Rewrite: the callback returns the node to keep. The node itself has its
// children rewritten in place; another node replaces it unwalked. AND and OR
// collapse to the surviving operand (null when both are gone).
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* a, void* b);

// Bit 1: e reads columns of q; bit 2: of a block enclosing q.
enum : int { REL_THIS_QRY = 1, REL_OUTER_QRY = 2 };
int qry_expr_relevancy(Query* q, Expr* e);
// traver_expr callback: appends the owning block of a column reference to
// the List* at *list unless present; always goes on.
int8_t pick_belong_qry(Expr* e, void* list, void* unused);

// Renames in place, in a raw expression, the column names equal to old_name
// (catalog case rule) to the pointer new_name; qualifiers stay.
void chg_ident_name(Node* n, const char* old_name, char* new_name);
// Clears the outer-join marks of the operators of a raw AND/OR condition.
void chg_ora_join_attr(Node* n);
