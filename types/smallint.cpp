// SMALLINT: 16-bit signed integers with comparisons, the prefix sign operators,
// ABS (73 at the minimum), MIN/MAX and the conversions into SMALLINT.
#include <limits>

#include "types/int_types.h"
#include "server/err_no.h"
#include "types/int_width.h"

using intw::get;

// Supplies the 16-bit integer type with its comparison, output, operators, methods, aggregates and
// conversions, nearly all by fixing the width of shared intw templates. Comparison operators pass
// their cells to cmp_op_result together with short_cmp, the same routine the type itself is built
// with, so both order values alike. The sign operators and ABS are written out here: they
// dereference the argument, pass absence on, and only then read the value. The tables near the end
// tie SQL names to these functions, and their rows refer to each other by position.
int short_cmp(const void* a, int, const void* b, int) { return intw::cmp_raw<int16_t>(a, b); }
void short_output(QVVar* cell, DBC* conn) { intw::output<int16_t>(cell, conn); }

TType* make_type_smallint() { return make_builtin_type(TYPE_SMALLINT, "SMALLINT", 2, short_cmp, short_output); }

// The operators differ only in the kind handed to cmp_op_result, so a change to the ordering
// belongs in short_cmp and reaches them all.
#define CMP_FN(fn, kind) \
  void fn(QVVar* args, QVVar* result) { cmp_op_result(args, result, short_cmp, kind); }
CMP_FN(short_e_cmp_s, CMP_EQ)
CMP_FN(short_ne_cmp_s, CMP_NE)
CMP_FN(short_l_cmp_s, CMP_LT)
CMP_FN(short_g_cmp_s, CMP_GT)
CMP_FN(short_le_cmp_s, CMP_LE)
CMP_FN(short_ge_cmp_s, CMP_GE)
#undef CMP_FN

void short_sadd(QVVar* args, QVVar* result) {
  // The argument may refer to another cell, so it is resolved before presence or value is looked
  // at.
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  var_set<int16_t>(result, get<int16_t>(x));
}

// Negation; the minimum has no positive counterpart at the width (73).
void short_ssub(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  int16_t v = get<int16_t>(x);
  // Negation happens in int, where -(-32768) is 32768; cast back to 16 bits that is not
  // representable, so the test has to come first.
  if (v == std::numeric_limits<int16_t>::min()) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int16_t>(result, static_cast<int16_t>(-v));
}

// The result stays SMALLINT, which is why the minimum raises here: 32768 is one above the largest
// value, 32767.
void short_abs(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  int16_t v = get<int16_t>(x);
  if (v == std::numeric_limits<int16_t>::min()) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int16_t>(result, static_cast<int16_t>(v < 0 ? -v : v));
}

void short_to_str(QVVar* args, QVVar* result) { intw::to_text<int16_t>(args, result); }

// The digits in the name repeat the two template flags, and the method table repeats them again as
// BETWEEN00 to BETWEEN11. All have one signature, so a mismatch would still compile.
void i2_between00(QVVar* a, QVVar* r) { intw::between<int16_t, false, false>(a, r); }
void i2_between01(QVVar* a, QVVar* r) { intw::between<int16_t, false, true>(a, r); }
void i2_between10(QVVar* a, QVVar* r) { intw::between<int16_t, true, false>(a, r); }
void i2_between11(QVVar* a, QVVar* r) { intw::between<int16_t, true, true>(a, r); }

namespace {
using MM_MIN = intw::MinMax<int16_t, false>;
using MM_MAX = intw::MinMax<int16_t, true>;
// Argument lists are chained through pointers: a3 leads to a2 and a2 to a1, giving three SMALLINT
// arguments, while a1 alone describes one.
const MethodArg a1{"SMALLINT", nullptr};
const MethodArg a2{"SMALLINT", &a1};
const MethodArg a3{"SMALLINT", &a2};
}  // namespace

// Plain functions wrap the templates so the aggregate table can point at them; the state passes
// through as an untyped pointer.
void short_min_ini(void* s) { MM_MIN::ini(s); }
void short_min(void* s, QVVar* v) { MM_MIN::accumulate(s, v); }
void short_min_final(void* s) { MM_MIN::final(s); }
void short_min_merge(void* s, void* o) { MM_MIN::merge(s, o); }
void short_min_result(void* s, QVVar* out) { MM_MIN::result(s, out); }
void short_max_ini(void* s) { MM_MAX::ini(s); }
void short_max(void* s, QVVar* v) { MM_MAX::accumulate(s, v); }
void short_max_final(void* s) { MM_MAX::final(s); }
void short_max_merge(void* s, void* o) { MM_MAX::merge(s, o); }
void short_max_result(void* s, QVVar* out) { MM_MAX::result(s, out); }

// com and neg are row numbers in smallint_ops: a < b equals b > a (row 3), and its negation is a
// >= b (row 5). Inserting or reordering rows means renumbering these.
#define CMP_OP(sym, fn, com, neg) \
  {sym, "SMALLINT", "SMALLINT", "BOOLEAN", nullptr, nullptr, nullptr, &smallint_ops[com], &smallint_ops[neg], fn, 0}
#define PRE_OP(sym, fn) {sym, "", "SMALLINT", "SMALLINT", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator smallint_ops[] = {
    CMP_OP("=", short_e_cmp_s, 0, 1),  CMP_OP("<>", short_ne_cmp_s, 1, 0),
    CMP_OP("<", short_l_cmp_s, 3, 5),  CMP_OP(">", short_g_cmp_s, 2, 4),
    CMP_OP("<=", short_le_cmp_s, 5, 3), CMP_OP(">=", short_ge_cmp_s, 4, 2),
    PRE_OP("+", short_sadd),           PRE_OP("-", short_ssub),
};
#undef CMP_OP
#undef PRE_OP
const int smallint_op_count = sizeof smallint_ops / sizeof smallint_ops[0];

void short_sign(QVVar* args, QVVar* result) { intw::sign<int16_t>(args, result); }

// The argument count must agree with the length of the chain beside it: 1 goes with a1, 3 with a3.
Method smallint_methods[] = {
    {"TO_CHAR", "CHAR", 1, &a1, short_to_str, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &a1, short_to_str, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &a1, short_to_str, 0, MCTX_PURE},
    {"SIGN", "INTEGER", 1, &a1, short_sign, 0, MCTX_PURE},
    {"ABS", "SMALLINT", 1, &a1, short_abs, 0, MCTX_PURE},
    {"BETWEEN00", "BOOLEAN", 3, &a3, i2_between00, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &a3, i2_between01, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &a3, i2_between10, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &a3, i2_between11, 0, MCTX_PURE},
};
const int smallint_method_count = sizeof smallint_methods / sizeof smallint_methods[0];

Aggre smallint_aggres[] = {
    {"MIN", "SMALLINT", "SMALLINT", short_min_ini, short_min, short_min_final, nullptr,
     short_min_merge, short_min_result, 3, 0},
    {"MAX", "SMALLINT", "SMALLINT", short_max_ini, short_max, short_max_final, nullptr,
     short_max_merge, short_max_result, 3, 0},
};
const int smallint_aggre_count = sizeof smallint_aggres / sizeof smallint_aggres[0];

// The three integer conversions use the same instance, which names only the target width; the real
// ones below name their source type too.
void i1_to_i2(QVVar* s, int p, QVVar* d) { intw::int_to_int<int16_t>(s, p, d); }
void i4_to_i2(QVVar* s, int p, QVVar* d) { intw::int_to_int<int16_t>(s, p, d); }
void i8_to_i2(QVVar* s, int p, QVVar* d) { intw::int_to_int<int16_t>(s, p, d); }
void r4_to_i2(QVVar* s, int p, QVVar* d) { intw::real_to_narrow<float, int16_t>(s, p, d); }
void r8_to_i2(QVVar* s, int p, QVVar* d) { intw::real_to_narrow<double, int16_t>(s, p, d); }
void num_to_i2(QVVar* s, int p, QVVar* d) { intw::num_to<int16_t>(s, p, d); }
void str_to_i2(QVVar* s, int p, QVVar* d) { intw::str_to<int16_t>(s, p, d); }
void bin_to_i2(QVVar* s, int p, QVVar* d) { intw::bin_to<int16_t>(s, p, d); }
