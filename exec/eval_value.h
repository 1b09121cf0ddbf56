// The expression evaluator: computes an evaluation tree (query/eval_node.h)
// into a value cell, reading operator output rows from the workspace and the
// current-row slots and bound parameters of the calling thread's Thd. It
// keeps no state of its own and takes no lock; values referenced in place
// (longer than 8 bytes) stay valid only as long as the row they came from.
#pragma once

#include <cstdint>

#include "query/eval_node.h"

struct Thd;

// Computes the tree into result, a valid cell (zeroed or used before; its
// own buffer is reused, an object it owns is freed first). The workspace may
// be null for trees that read no operator. Raises 533, 534, 75, 793, 794 at
// level 3, what called functions raise, and 245 for the kinds whose
// services are not built yet (cursor columns, collections,
// hierarchical columns, ejector ROWNUM, table row counts).
void compute_expr(Eval* node, QVVar* result, char* ws);

// A Boolean result passes a filter only when its byte, read signed, is > 0.
inline bool eval_true(const QVVar* v) {
  return (v->len & VAR_PRESENT) && static_cast<int8_t>(v->data.bytes[0]) > 0;
}
// Computes a filter; a null filter passes.
bool check_filter(Eval* filter, char* ws);
// An index filter on one leaf entry: its key columns are what the filter's
// index-key nodes read while it is computed.
struct EntryFilter;
bool check_entry_filter(const EntryFilter& f, const uint8_t* entry);
// True when a join yields no row whatever its inputs: a constant filter
// that fails, or, for an inner join, a constant join condition that fails.
bool join_conds_fail(Eval* filter, Eval* join_cond, bool inner, char* ws);

// Whether operands args (nargs of them) are what form f reads in place: a
// column of the current table row whose value is its stored bytes (no
// character or large-object column) and constants, the column first for a
// range and on either side of a comparison.
inline bool cmp_in_place_column(const Eval* e) {
  return e && e->tag == EV_FIELD && static_cast<const FieldVal*>(e)->column >= 0 && e->type != TYPE_CHAR &&
         e->type != TYPE_CLOB && e->type != TYPE_BLOB;
}
inline bool cmp_in_place_operands(const CmpForm* f, Eval* const* args, int nargs) {
  auto constant = [](const Eval* e) { return e && e->tag == EV_CONST; };
  if (f->range) return nargs == 3 && cmp_in_place_column(args[0]) && constant(args[1]) && constant(args[2]);
  return nargs == 2 && ((cmp_in_place_column(args[0]) && constant(args[1])) ||
                        (constant(args[0]) && cmp_in_place_column(args[1])));
}

void get_param_data(ParamVal* node, QVVar* result);
void compute_expr_vin(VInNode* node, QVVar* result, char* ws);

// Copies n bytes for n from 1 to 8, nothing otherwise.
void smemcpy(void* dst, const void* src, int n);

// Stored routines as the evaluator reaches them: the procedural runtime
// (above this layer) fills the table. Until it does, calls raise 245.
struct RoutineCalls {
  bool (*valid)(Procedure* p);
  const char* (*name)(Procedure* p);
  // Package name of a package member, else null.
  const char* (*package)(Procedure* p);
  // Member count of an object type (constructors).
  int (*member_count)(TType* t);
  // Runs the routine over the arguments pushed on the thread's value stack.
  void (*call)(Procedure* p, QVVar* result, int flag);
};
extern RoutineCalls g_routine_calls;

