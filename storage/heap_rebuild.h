// Rewriting every live row of a heap store with new column values computed
// by expressions over the old row (column changes of a table). The store
// reaches the expression evaluator through g_rebuild_eval, which the
// executor fills at registration; storage never includes it.
#pragma once

struct Store;
struct Eval;
struct QVVar;

// Computes one expression over the thread's current row (Thd::cur_srow).
extern void (*g_rebuild_eval)(Eval* e, QVVar* result);

// Rewrites every live, not delete-marked row of s: its SRow becomes the
// thread's current row, the k expressions are computed into k cells, a
// non-zero lens[i] sets cell i's length, and the row built from the cells
// (undo position -1, writer 0) replaces the old one, with redo record 24
// unless the store is temporary; no undo, no mirroring. Every new row is
// computed (and its errors raised) before the first one is replaced; a
// failure while replacing puts back the rows already replaced before the
// error goes on. Raises what the expressions and the row builder raise, and
// 245 when no evaluator is registered.
void rebuild_heap(Store* s, Eval** exprs, const int* lens, int k);
