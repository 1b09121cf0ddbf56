// The one entry from a raw expression to an analysed one, and the literals.
// parse_expr keeps the thread's source position (Thd::parse_pos) on the raw
// node being analysed while it works, so that errors point into the text; it
// restores the caller's position on a normal return and leaves it at the
// failing node when an error propagates. Errors are raised at level 3.
#pragma once

#include "server/error.h"

struct Expr;
struct Node;
struct RawNode;
struct Query;

// The analysed expression; null only where an analyser absorbs the node.
// Raw kinds without an analyser raise 631, an operator node of unknown kind
// 625, a name that resolves to nothing 624 (or the error recorded on the
// thread while resolving it).
Expr* parse_expr(Query* q, Node* n);

// Makes the raw node's source span the thread's current position.
void take_parse_pos(const RawNode* n);

// The ExprConst of a literal node (T_ConstNode), typed by its value kind and
// type name. `q` is not used; callers outside the analysis pass null.
Expr* parse_const(Query* q, Node* n);
// The constant minus a literal: an integer gives INTEGER (never narrower), a
// numeric text NUMERIC, else DOUBLE; other kinds raise 303.
Expr* parse_neg_const(Query* q, Node* n);
// A present BOOLEAN constant.
Expr* make_const_bool(bool b);

// Runs `eval`, the evaluation of a constant expression during analysis, and
// tells whether it succeeded. An error it raises at a level up to 3 (a
// division by zero, a value out of range, a failed conversion) is left to
// run time: the record is cleared and false returned, and the caller keeps
// the expression unfolded, so the error is raised where the expression runs
// and an exception handler or CATCH block around it can take it.
void drop_deferred_error();  // clears the error recorded on the thread
template <class F>
bool fold_or_defer(F&& eval) {
  try {
    eval();
    return true;
  } catch (const QVEx1&) {
    drop_deferred_error();
    return false;
  }
}
