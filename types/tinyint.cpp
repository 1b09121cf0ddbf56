// TINYINT: 8-bit signed integers with comparisons, the prefix sign operators,
// ABS (73 at the minimum), MIN/MAX and the conversions into TINYINT.
#include <limits>

#include "types/int_types.h"
#include "server/err_no.h"
#include "types/int_width.h"

using intw::get;

// Supplies TINYINT to the catalog as static tables of operators, methods and aggregates, next to a
// type descriptor and conversion routines. Most routines bind a shared integer template to int8_t;
// the sign operators, ABS and COUNT are written out here. Those follow the argument cell with
// var_deref and test its presence before using it. The descriptor and the six comparison operators
// share one compare function, so a change to its ordering reaches them all.
int tiny_cmp(const void* a, int, const void* b, int) { return intw::cmp_raw<int8_t>(a, b); }
void tiny_output(QVVar* cell, DBC* conn) { intw::output<int8_t>(cell, conn); }

// The 1 is the byte length of a value. The descriptor's hash stays null, so values are hashed by
// their bytes, which works because equal int8_t values have equal bytes.
TType* make_type_tinyint() { return make_builtin_type(TYPE_TINYINT, "TINYINT", 1, tiny_cmp, tiny_output); }

#define CMP_FN(fn, kind) \
  void fn(QVVar* args, QVVar* result) { cmp_op_result(args, result, tiny_cmp, kind); }
// The six routines differ only in the kind applied to the compare answer. For 3 and 7 that answer
// is negative, so <>, < and <= hold and the other three do not.
CMP_FN(tiny_e_cmp_t, CMP_EQ)
CMP_FN(tiny_ne_cmp_t, CMP_NE)
CMP_FN(tiny_l_cmp_t, CMP_LT)
CMP_FN(tiny_g_cmp_t, CMP_GT)
CMP_FN(tiny_le_cmp_t, CMP_LE)
CMP_FN(tiny_ge_cmp_t, CMP_GE)
#undef CMP_FN

void tiny_sadd(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  // An absent operand gives an absent result, so the value is read only from a present cell.
  if (!var_present(x)) return var_set_absent(result);
  var_set<int8_t>(result, get<int8_t>(x));
}

// Negation; the minimum has no positive counterpart at the width (73).
void tiny_ssub(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  int8_t v = get<int8_t>(x);
  // Has to come before the cast: -v is computed as int, so -128 would give 128, which int8_t
  // cannot hold, while -127 gives 127 and passes.
  if (v == std::numeric_limits<int8_t>::min()) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int8_t>(result, static_cast<int8_t>(-v));
}

void tiny_abs(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  int8_t v = get<int8_t>(x);
  if (v == std::numeric_limits<int8_t>::min()) qv_raise(ERR_ERROR, err::DATA_LEN);
  // The conditional yields an int from 0 to 127 once the minimum is excluded, so the narrowing
  // loses nothing.
  var_set<int8_t>(result, static_cast<int8_t>(v < 0 ? -v : v));
}

void tiny_to_str(QVVar* args, QVVar* result) { intw::to_text<int8_t>(args, result); }

// The two flags make the low and the high bound inclusive, in that order. With value 5, low 5 and
// high 9, the 10 and 11 forms hold and the 00 and 01 forms do not.
void i1_between00(QVVar* a, QVVar* r) { intw::between<int8_t, false, false>(a, r); }
void i1_between01(QVVar* a, QVVar* r) { intw::between<int8_t, false, true>(a, r); }
void i1_between10(QVVar* a, QVVar* r) { intw::between<int8_t, true, false>(a, r); }
void i1_between11(QVVar* a, QVVar* r) { intw::between<int8_t, true, true>(a, r); }

namespace {
using MM_MIN = intw::MinMax<int8_t, false>;
using MM_MAX = intw::MinMax<int8_t, true>;
const MethodArg a1{"TINYINT", nullptr};
const MethodArg a2{"TINYINT", &a1};
// Following next from a3 visits a2 and a1, the three arguments of BETWEENxy; one-argument methods
// start at a1, the tail of the same chain.
const MethodArg a3{"TINYINT", &a2};
}  // namespace

void tiny_min_ini(void* s) { MM_MIN::ini(s); }
void tiny_min(void* s, QVVar* v) { MM_MIN::accumulate(s, v); }
void tiny_min_final(void* s) { MM_MIN::final(s); }
void tiny_min_merge(void* s, void* o) { MM_MIN::merge(s, o); }
void tiny_min_result(void* s, QVVar* out) { MM_MIN::result(s, out); }
void tiny_max_ini(void* s) { MM_MAX::ini(s); }
void tiny_max(void* s, QVVar* v) { MM_MAX::accumulate(s, v); }
void tiny_max_final(void* s) { MM_MAX::final(s); }
void tiny_max_merge(void* s, void* o) { MM_MAX::merge(s, o); }
void tiny_max_result(void* s, QVVar* out) { MM_MAX::result(s, out); }

// com and neg are positions in tinyint_ops, so moving or inserting rows there breaks the links
// unless the numbers change too. "<" takes 3 and 5: a < b equals b > a, and its negation is >=.
#define CMP_OP(sym, fn, com, neg) \
  {sym, "TINYINT", "TINYINT", "BOOLEAN", nullptr, nullptr, nullptr, &tinyint_ops[com], &tinyint_ops[neg], fn, 0}
#define PRE_OP(sym, fn) {sym, "", "TINYINT", "TINYINT", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator tinyint_ops[] = {
    CMP_OP("=", tiny_e_cmp_t, 0, 1),  CMP_OP("<>", tiny_ne_cmp_t, 1, 0),
    CMP_OP("<", tiny_l_cmp_t, 3, 5),  CMP_OP(">", tiny_g_cmp_t, 2, 4),
    CMP_OP("<=", tiny_le_cmp_t, 5, 3), CMP_OP(">=", tiny_ge_cmp_t, 4, 2),
    PRE_OP("+", tiny_sadd),           PRE_OP("-", tiny_ssub),
};
#undef CMP_OP
#undef PRE_OP
const int tinyint_op_count = sizeof tinyint_ops / sizeof tinyint_ops[0];

// COUNT of TINYINT: the catalog's only COUNT entry; counts present cells of
// any type, since it never reads the value.
void tiny_count_ini(void*) {}
// The state is one uint64_t that starts at 0 because the caller zero-fills it; the empty
// tiny_count_ini relies on that.
void tiny_count(void* s, QVVar* v) {
  if (var_present(var_deref(v))) ++*static_cast<uint64_t*>(s);
}
void tiny_count_final(void*) {}
// COUNT sets no to_var, so o is another raw counter and not a packed cell.
void tiny_count_merge(void* s, void* o) { *static_cast<uint64_t*>(s) += *static_cast<uint64_t*>(o); }
void tiny_count_result(void* s, QVVar* out) {
  var_set<int64_t>(out, static_cast<int64_t>(*static_cast<uint64_t*>(s)));
}

Method tinyint_methods[] = {
    {"TO_CHAR", "CHAR", 1, &a1, tiny_to_str, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &a1, tiny_to_str, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &a1, tiny_to_str, 0, MCTX_PURE},
    {"ABS", "TINYINT", 1, &a1, tiny_abs, 0, MCTX_PURE},
    {"BETWEEN00", "TINYINT", 3, &a3, i1_between00, 0, MCTX_PURE},
    {"BETWEEN01", "TINYINT", 3, &a3, i1_between01, 0, MCTX_PURE},
    {"BETWEEN10", "TINYINT", 3, &a3, i1_between10, 0, MCTX_PURE},
    {"BETWEEN11", "TINYINT", 3, &a3, i1_between11, 0, MCTX_PURE},
};
const int tinyint_method_count = sizeof tinyint_methods / sizeof tinyint_methods[0];

Aggre tinyint_aggres[] = {
    {"MIN", "TINYINT", "TINYINT", tiny_min_ini, tiny_min, tiny_min_final, nullptr, tiny_min_merge,
     tiny_min_result, 2, 0},
    {"MAX", "TINYINT", "TINYINT", tiny_max_ini, tiny_max, tiny_max_final, nullptr, tiny_max_merge,
     tiny_max_result, 2, 0},
    {"COUNT", "TINYINT", "BIGINT", tiny_count_ini, tiny_count, tiny_count_final, nullptr,
     tiny_count_merge, tiny_count_result, 8, 0},
};
const int tinyint_aggre_count = sizeof tinyint_aggres / sizeof tinyint_aggres[0];

// The three integer sources use the same instantiation, which names only the target type; the two
// real sources below name their own type as well.
void i2_to_i1(QVVar* s, int p, QVVar* d) { intw::int_to_int<int8_t>(s, p, d); }
void i4_to_i1(QVVar* s, int p, QVVar* d) { intw::int_to_int<int8_t>(s, p, d); }
void i8_to_i1(QVVar* s, int p, QVVar* d) { intw::int_to_int<int8_t>(s, p, d); }
void r4_to_i1(QVVar* s, int p, QVVar* d) { intw::real_to_narrow<float, int8_t>(s, p, d); }
void r8_to_i1(QVVar* s, int p, QVVar* d) { intw::real_to_narrow<double, int8_t>(s, p, d); }
void num_to_i1(QVVar* s, int p, QVVar* d) { intw::num_to<int8_t>(s, p, d); }
void str_to_i1(QVVar* s, int p, QVVar* d) { intw::str_to<int8_t>(s, p, d); }
