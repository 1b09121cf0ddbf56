// Builders shared by the grammar actions: row comparisons and row null tests
// expanded into operator trees, the geometric-operator test, and the names
// of the interval types. Row comparisons never read past the shorter row.
#include <strings.h>

#include <cstring>

#include "parser/exp_nodes.h"
#include "server/list.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/stack_guard.h"

const char* const interval_names[14] = {
    nullptr,
    "INTERVAL YEAR", "INTERVAL MONTH", "INTERVAL YEAR TO MONTH", "INTERVAL DAY",
    "INTERVAL HOUR", "INTERVAL MINUTE", "INTERVAL SECOND", "INTERVAL DAY TO HOUR",
    "INTERVAL DAY TO MINUTE", "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE",
    "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE TO SECOND",
};

namespace {


Node* op_node(int32_t kind, const char* opname, Node* l, Node* r) {
  OpNode* n = make_node<OpNode>(T_OpNode);
  n->kind = kind;
  n->opname = opname;
  n->lexpr = l;
  n->rexpr = r;
  return reinterpret_cast<Node*>(n);
}

void report(bool raise, int number, const char* arg = nullptr) {
  if (raise) qv_raise(3, number, arg);
  else add_parse_error(number, arg);
}

// Pairs from `l` and `r` on; `strict` is the operator used for all but the
// last pair, `last` the one written.
Node* expand(const char* strict, const char* last, List* l, List* r, bool raise) {
  check_stack();
  Node* a = static_cast<Node*>(lfirst(l));
  Node* b = static_cast<Node*>(lfirst(r));
  bool final_pair = !lnext(l) || !lnext(r);
  if (final_pair) return op_node(OP_OPER, last, a, b);
  Node* rest = expand(strict, last, lnext(l), lnext(r), raise);
  if (!strcmp(last, "=")) return op_node(OP_AND, nullptr, rest, op_node(OP_OPER, "=", a, b));
  if (!strcmp(last, "<>")) return op_node(OP_OR, nullptr, rest, op_node(OP_OPER, "<>", a, b));
  return op_node(OP_OR, nullptr, op_node(OP_OPER, strict, a, b),
                 op_node(OP_AND, nullptr, op_node(OP_OPER, "=", a, b), rest));
}

}  // namespace

Node* makeRowExpr(const char* op, List* left, List* right, bool raise) {
  if (length(left) != length(right)) report(raise, err::ROW_EXPR);
  if (!left || !right) return nullptr;
  static const struct {
    const char* op;
    const char* strict;
  } ops[] = {{"=", "="}, {"<>", "<>"}, {"<", "<"}, {"<=", "<"}, {">", ">"}, {">=", ">"}};
  for (const auto& o : ops)
    if (!strcmp(op, o.op)) return expand(o.strict, o.op, left, right, raise);
  report(raise, err::ROW_EXPR_OP, op);
  // The remaining pairs are still expanded so the caller gets a tree.
  if (!lnext(left) || !lnext(right)) return nullptr;
  return expand(op, op, lnext(left), lnext(right), raise);
}

static Node* row_null_test(List* row, int32_t test, int32_t join) {
  Node* result = nullptr;
  for (List* c = row; c; c = lnext(c)) {
    Node* t = op_node(test, nullptr, static_cast<Node*>(lfirst(c)), nullptr);
    result = result ? op_node(join, nullptr, result, t) : t;
  }
  return result;
}

Node* makeRowIsNull(List* row) { return row_null_test(row, OP_ISNULL, OP_AND); }
Node* makeRowNotNull(List* row) { return row_null_test(row, OP_NOTNULL, OP_OR); }

bool exprIsGeoOp(const OpNode* op) {
  static const char* const names[] = {
      "CONTAINS", "WITHIN", "TOUCHES", "DISJOINT", "OVERLAPS", "CROSSES", "INTERSECTS",
      "EQUALS", "BCONTAINS", "BWITHIN", "BOVERLAPS", "ABOVE", "UNDER", "LEFTOF",
      "RIGHTOF", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};
  if (!op || !op->opname) return false;
  for (const char* n : names)
    if (!strcasecmp(op->opname, n)) return true;
  return false;
}
