// ROWVERSION: values are carried with stored rows and only compared (as
// unsigned numbers, so a top bit set orders above 1) and sent here.
#include "types/rowversion.h"

#include <cstring>

#include "types/qvvar.h"
#include "types/wire.h"

namespace {

// Compares row versions as unsigned 64-bit integers in the host's byte order and feeds that one
// ordering to the six operators and the BETWEEN methods. NULLs are settled by cmp_nulls before any
// byte is read. The lengths are ignored, so both operands must have 8 readable bytes.
int rowver_cmp(const void* a, int, const void* b, int) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

template <CmpKind K>
void cmp(QVVar* args, QVVar* result) { cmp_op_result(args, result, rowver_cmp, K); }
// The digits in the method names are the Low and High flags in that order: BETWEEN01 passes false,
// true.
template <bool Low, bool High>
void between(QVVar* args, QVVar* result) { between_op(args, result, rowver_cmp, Low, High); }

const MethodArg r1{"ROWVERSION", nullptr};
const MethodArg r2{"ROWVERSION", &r1};
const MethodArg r3{"ROWVERSION", &r2};

}  // namespace

void rowver_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  // Read straight from the cell, since the value is held inline and never behind a pointer.
  send_var_bytes(conn, v->data.bytes, 8);
}

TType* make_type_rowver() { return make_builtin_type(TYPE_ROWVERSION, "ROWVERSION", 8, nullptr, rowver_output); }

#define OP(sym, kind, com, neg) \
  {sym, "ROWVERSION", "ROWVERSION", "BOOLEAN", nullptr, nullptr, nullptr, &rowver_ops[com], &rowver_ops[neg], cmp<kind>, 0}
// The two numbers are positions in this array, commutator first and then negator, so the entries
// must keep their order.
Operator rowver_ops[] = {
    OP("=", CMP_EQ, 0, 1), OP("<>", CMP_NE, 1, 0), OP("<", CMP_LT, 3, 5),
    OP(">", CMP_GT, 2, 4), OP("<=", CMP_LE, 5, 3), OP(">=", CMP_GE, 4, 2),
};
#undef OP
const int rowver_op_count = sizeof rowver_ops / sizeof rowver_ops[0];

Method rowver_methods[] = {
    {"BETWEEN00", "BOOLEAN", 3, &r3, between<false, false>, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &r3, between<false, true>, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &r3, between<true, false>, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &r3, between<true, true>, 0, MCTX_PURE},
};
const int rowver_method_count = sizeof rowver_methods / sizeof rowver_methods[0];
