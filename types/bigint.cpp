// BIGINT: 64-bit signed integers whose "+", "-" and "*" raise 73 on overflow,
// with the bit methods, MOD, HEX, MIN/MAX and the conversions into BIGINT.
#include <cmath>
#include <iterator>

#include "types/int_types.h"
#include "server/err_no.h"
#include "types/int_width.h"

using intw::get;

namespace {

// Two present BIGINT operands, or false after writing the absent result.
bool operands(QVVar* args, QVVar* result, int64_t* a, int64_t* b) {
  // Both cells are dereferenced before the presence test, so the pointers tested are the ones read
  // below. A false return means the absent result is already written and *a and *b are unset;
  // callers must then return without touching either.
  const QVVar* l = var_deref(&args[0]);
  const QVVar* r = var_deref(&args[1]);
  if (!var_present(l) || !var_present(r)) {
    var_set_absent(result);
    return false;
  }
  *a = get<int64_t>(l);
  // SHL, SHR and the bit-number methods take an INTEGER second operand.
  *b = var_len(r) == 4 ? get<int32_t>(r) : get<int64_t>(r);
  return true;
}

// True after an operation whose result fit 64 bits; one that did not raises
// 73 instead of wrapping.
inline bool checked(bool overflow) {
  // The flag comes from a __builtin_*_overflow call. The constant true result only lets the call
  // sit as the condition of ?: in the arithmetic functions, so their 0 arm is never picked.
  if (overflow) qv_raise(ERR_ERROR, err::DATA_LEN);
  return true;
}

// Bit position argument: only its low six bits count (-1 means 63).
inline int bit_pos(int64_t n) { return static_cast<int>(n & 63); }

}  // namespace

// The two length parameters are ignored, since BIGINT is declared with a fixed width of 8 bytes.
// The type descriptor, the six comparison operators and their registered forms all use this one
// function, so they agree on the order.
int long_cmp(const void* a, int, const void* b, int) { return intw::cmp_raw<int64_t>(a, b); }
void long_output(QVVar* cell, DBC* conn) { intw::output<int64_t>(cell, conn); }

namespace {
// Declared ahead because make_type_bigint calls it, while its table needs the comparison functions
// that CMP_FN generates further down.
void register_long_cmp_forms();
}  // namespace

TType* make_type_bigint() {
  register_long_cmp_forms();
  return make_builtin_type(TYPE_BIGINT, "BIGINT", 8, long_cmp, long_output);
}

// The generated functions differ only in kind; cmp_op_result gets the operands, the shared
// long_cmp and the relation to test.
#define CMP_FN(fn, kind) \
  void fn(QVVar* args, QVVar* result) { cmp_op_result(args, result, long_cmp, kind); }
CMP_FN(long_e_cmp_l, CMP_EQ)
CMP_FN(long_ne_cmp_l, CMP_NE)
CMP_FN(long_l_cmp_l, CMP_LT)
CMP_FN(long_g_cmp_l, CMP_GT)
CMP_FN(long_le_cmp_l, CMP_LE)
CMP_FN(long_ge_cmp_l, CMP_GE)
#undef CMP_FN

namespace {
void register_long_cmp_forms() {
  // Each row repeats the kind given to CMP_FN for the same function, so the two lists must be
  // changed together. The table is static, so its address stays valid after the call.
  static const CmpForm forms[] = {
      {long_e_cmp_l, long_cmp, CMP_EQ, false, false, false},  {long_ne_cmp_l, long_cmp, CMP_NE, false, false, false},
      {long_l_cmp_l, long_cmp, CMP_LT, false, false, false},  {long_g_cmp_l, long_cmp, CMP_GT, false, false, false},
      {long_le_cmp_l, long_cmp, CMP_LE, false, false, false}, {long_ge_cmp_l, long_cmp, CMP_GE, false, false, false},
  };
  register_cmp_forms(forms, static_cast<int>(std::size(forms)));
}
}  // namespace

// The builtin stores the wrapped sum in a and returns whether it overflowed. The condition of ?:
// is complete before a is read, so the value written is the sum. INT64_MAX + 1 sets the flag and
// raises 73.
void long_add_l(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (operands(args, result, &a, &b))
    var_set<int64_t>(result, checked(__builtin_add_overflow(a, b, &a)) ? a : 0);
}
// Subtraction also overflows at the negative end: 0 - INT64_MIN would be 2^63, one more than
// INT64_MAX, and raises 73.
void long_sub_l(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (operands(args, result, &a, &b))
    var_set<int64_t>(result, checked(__builtin_sub_overflow(a, b, &a)) ? a : 0);
}
// Besides large products, INT64_MIN * -1 overflows here, since 2^63 has no 64-bit signed form.
void long_mul_l(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (operands(args, result, &a, &b))
    var_set<int64_t>(result, checked(__builtin_mul_overflow(a, b, &a)) ? a : 0);
}
// Division yields a DOUBLE, so 7 / 2 is 3.5 and INT64_MIN / -1 is 2^63 with no overflow. Operands
// beyond 2^53 in magnitude may be rounded when converted.
void long_div_l(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (!operands(args, result, &a, &b)) return;
  // Tested on the integer because a floating-point division by zero would give an infinity or NaN
  // and no error.
  if (b == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  var_set<double>(result, static_cast<double>(a) / static_cast<double>(b));
}
// Serves both the "%" operator and the MOD method. The remainder takes the sign of the dividend:
// -7 % 3 is -1 and 7 % -3 is 1.
void long_mod(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (!operands(args, result, &a, &b)) return;
  if (b == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  // INT64_MIN % -1 traps on the machine; its remainder is 0.
  var_set<int64_t>(result, b == -1 ? 0 : a % b);
}

void long_to_str(QVVar* args, QVVar* result) { intw::to_text<int64_t>(args, result); }
void long_sign(QVVar* args, QVVar* result) { intw::sign<int64_t>(args, result); }

void i8_to_hex(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  static const char digits[] = "0123456789ABCDEF";
  // The unsigned copy makes the right shift bring in zeros, so the loop ends for negative values
  // too; a signed shift of -1 would stay -1 forever.
  uint64_t u = static_cast<uint64_t>(get<int64_t>(x));
  char buf[16];
  int n = 0;
  // A do loop, so that 0 still yields the one digit "0". No leading zeros are written, and a
  // negative value takes all 16 places: -1 gives sixteen F's, which just fills buf.
  do {
    // Digits come out lowest first and are stored from the end of buf backwards. For 26, 'A' goes
    // to buf[15] and '1' to buf[14]; n is then 2 and the text starts at buf + 14.
    buf[15 - n++] = digits[u & 15];
    u >>= 4;
  } while (u);
  var_write(result, buf + 16 - n, static_cast<uint32_t>(n));
}

// The expression may use a (signed), x (the same bits unsigned) and b. The void casts silence
// warnings in functions whose expression leaves one of them out.
#define BIT_FN(fn, expr)                              \
  void fn(QVVar* args, QVVar* result) {               \
    int64_t a, b;                                     \
    if (!operands(args, result, &a, &b)) return;      \
    uint64_t x = static_cast<uint64_t>(a);            \
    (void)b;                                          \
    (void)x;                                          \
    var_set<int64_t>(result, static_cast<int64_t>(expr)); \
  }
// SHR shifts the signed a, so the sign is copied in: -8 shifted by 1 is -4. SHL, BIT_SET and
// BIT_CLR work on the unsigned x, so reaching bit 63 is no signed overflow. Counts pass through
// bit_pos: a shift by 64 leaves the value as it is, and one by 65 shifts by 1.
BIT_FN(bit_and, x & static_cast<uint64_t>(b))
BIT_FN(bit_or, x | static_cast<uint64_t>(b))
BIT_FN(bit_xor, x ^ static_cast<uint64_t>(b))
BIT_FN(shift_l, x << bit_pos(b))
BIT_FN(shift_r, static_cast<uint64_t>(a >> bit_pos(b)))
BIT_FN(bit_set, x | (uint64_t(1) << bit_pos(b)))
BIT_FN(bit_clr, x & ~(uint64_t(1) << bit_pos(b)))
#undef BIT_FN

void bit_not(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  var_set<int64_t>(result, ~get<int64_t>(x));
}

void bit_test(QVVar* args, QVVar* result) {
  int64_t a, b;
  if (!operands(args, result, &a, &b)) return;
  // The wanted bit is moved down to position 0 and masked. For 5 (binary 101), bit 2 gives 1 and
  // bit 1 gives 0. The result is an INTEGER, unlike the other two-operand bit methods.
  var_set<int32_t>(result, static_cast<int32_t>((static_cast<uint64_t>(a) >> bit_pos(b)) & 1));
}

void i8_between00(QVVar* a, QVVar* r) { intw::between<int64_t, false, false>(a, r); }
void i8_between01(QVVar* a, QVVar* r) { intw::between<int64_t, false, true>(a, r); }
void i8_between10(QVVar* a, QVVar* r) { intw::between<int64_t, true, false>(a, r); }
void i8_between11(QVVar* a, QVVar* r) { intw::between<int64_t, true, true>(a, r); }

// ---- Security labels: the level in bits 63-48 (signed), the category set
// in bits 47-0.

bool label_dominates(int64_t a, int64_t b) {
  // A label dominates another when its level is at least as high and its categories include all of
  // the other's. Level 3 with category bits 3 dominates level 2 with bits 2, since 3 & 2 is 2.
  // Equal labels dominate each other, and two labels may each fail to dominate the other: level 3
  // with bits 1 against level 2 with bits 2.
  int64_t ca = label_cats(a), cb = label_cats(b);
  return label_level(a) >= label_level(b) && (ca & cb) == cb;
}

// Not a sort order: for two labels of which neither dominates the other, the answer is -1
// whichever comes first.
int label_compare(int64_t a, int64_t b) {
  // Equality must be settled first, because label_dominates is also true for equal labels and
  // would turn 0 into 1.
  if (a == b) return 0;
  return label_dominates(a, b) ? 1 : -1;
}

namespace {

enum LabelRel { LREL_E, LREL_G, LREL_GE, LREL_L, LREL_LE };

// The "less" relations swap the operands instead of negating the "greater" ones. With labels of
// which neither dominates the other, all five relations are false, so a negation would answer true
// there.
bool label_holds(LabelRel rel, int64_t a, int64_t b) {
  switch (rel) {
    case LREL_E: return a == b;
    case LREL_G: return a != b && label_dominates(a, b);
    case LREL_GE: return label_dominates(a, b);
    case LREL_L: return a != b && label_dominates(b, a);
    case LREL_LE: return label_dominates(b, a);
  }
  return false;
}

// An absent operand gives unknown; an enforcing operator raises 348 where
// the testing one answers false.
template <LabelRel R, bool Enforce>
void label_op(QVVar* args, QVVar* result) {
  const QVVar* l = var_deref(&args[0]);
  const QVVar* r = var_deref(&args[1]);
  // This return comes before Enforce is looked at, so an enforcing operator raises nothing for an
  // absent operand.
  if (!var_present(l) || !var_present(r)) return var_set_unknown(result);
  bool v = label_holds(R, get<int64_t>(l), get<int64_t>(r));
  if (Enforce && !v) qv_raise(ERR_ERROR, err::MAC);
  var_set_bool(result, v);
}

}  // namespace

void label_e(QVVar* a, QVVar* r) { label_op<LREL_E, false>(a, r); }
void label_g(QVVar* a, QVVar* r) { label_op<LREL_G, false>(a, r); }
void label_ge(QVVar* a, QVVar* r) { label_op<LREL_GE, false>(a, r); }
void label_l(QVVar* a, QVVar* r) { label_op<LREL_L, false>(a, r); }
void label_le(QVVar* a, QVVar* r) { label_op<LREL_LE, false>(a, r); }
// The functions ending in 1 are the enforcing ones, bound to the "^" operators in bigint_ops;
// those without it serve the "@" operators.
void label_e1(QVVar* a, QVVar* r) { label_op<LREL_E, true>(a, r); }
void label_g1(QVVar* a, QVVar* r) { label_op<LREL_G, true>(a, r); }
void label_ge1(QVVar* a, QVVar* r) { label_op<LREL_GE, true>(a, r); }
void label_l1(QVVar* a, QVVar* r) { label_op<LREL_L, true>(a, r); }
void label_le1(QVVar* a, QVVar* r) { label_op<LREL_LE, true>(a, r); }

// LABEL_CMP: 0 equal, 1 when a strictly dominates b, else -1 (NULL too).
void label_cmp(QVVar* args, QVVar* result) {
  const QVVar* l = var_deref(&args[0]);
  const QVVar* r = var_deref(&args[1]);
  if (!var_present(l) || !var_present(r)) return var_set<int32_t>(result, -1);
  var_set<int32_t>(result, label_compare(get<int64_t>(l), get<int64_t>(r)));
}

void i1_to_i8(QVVar* s, int p, QVVar* d) { intw::int_to_int<int64_t>(s, p, d); }
void i2_to_i8(QVVar* s, int p, QVVar* d) { intw::int_to_int<int64_t>(s, p, d); }
void i4_to_i8(QVVar* s, int p, QVVar* d) { intw::int_to_int<int64_t>(s, p, d); }
void num_to_i8(QVVar* s, int p, QVVar* d) { intw::num_to<int64_t>(s, p, d); }
void str_to_i8(QVVar* s, int p, QVVar* d) { intw::str_to<int64_t>(s, p, d); }
void bin_to_i8(QVVar* s, int p, QVVar* d) { intw::bin_to<int64_t>(s, p, d); }

// Saturating truncation; beyond +-2^63 raises 73, exactly 2^63 passes.
template <class F>
static void real_to_i8(QVVar* src, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  double v = static_cast<double>(get<F>(s));
  // 2^63 is exact as a double but one above INT64_MAX, so it is left to sat_i64 to saturate. NaN
  // makes both comparisons false and reaches sat_i64 too.
  if (v < -9223372036854775808.0 || v > 9223372036854775808.0) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int64_t>(dst, intw::sat_i64(v));
}
void r4_to_i8(QVVar* s, int, QVVar* d) { real_to_i8<float>(s, d); }
void r8_to_i8(QVVar* s, int, QVVar* d) { real_to_i8<double>(s, d); }

namespace {
using MM_MIN = intw::MinMax<int64_t, false>;
using MM_MAX = intw::MinMax<int64_t, true>;
// Argument lists are linked from first to last argument and share their tails: a3 leads to a2,
// then a1. A method row must point at the list as long as its argument count.
const MethodArg a1{"BIGINT", nullptr};
const MethodArg a2{"BIGINT", &a1};
const MethodArg a3{"BIGINT", &a2};
const MethodArg an{"INTEGER", nullptr};
// A BIGINT followed by an INTEGER, used by the shift and bit-number methods; it is why operands()
// accepts a 4-byte second cell.
const MethodArg a_n{"BIGINT", &an};
}  // namespace

// MIN and MAX differ only in the flag of intw::MinMax. The state is passed as an untyped pointer,
// so each aggregate row must take its functions from one group.
void long_min_ini(void* s) { MM_MIN::ini(s); }
void long_min(void* s, QVVar* v) { MM_MIN::accumulate(s, v); }
void long_min_final(void* s) { MM_MIN::final(s); }
void long_min_merge(void* s, void* o) { MM_MIN::merge(s, o); }
void long_min_result(void* s, QVVar* out) { MM_MIN::result(s, out); }
void long_max_ini(void* s) { MM_MAX::ini(s); }
void long_max(void* s, QVVar* v) { MM_MAX::accumulate(s, v); }
void long_max_final(void* s) { MM_MAX::final(s); }
void long_max_merge(void* s, void* o) { MM_MAX::merge(s, o); }
void long_max_result(void* s, QVVar* out) { MM_MAX::result(s, out); }

// com and neg are positions in bigint_ops: the operator with swapped operands and the opposite
// one. For "<" these are 3 (">") and 5 (">="). Rows 0 to 5 must therefore keep their places; i
// only shows the row's own position.
#define CMP_OP(i, sym, fn, com, neg) \
  {sym, "BIGINT", "BIGINT", "BOOLEAN", nullptr, nullptr, nullptr, &bigint_ops[com], &bigint_ops[neg], fn, 0}
// Leaves both operator links null. For the labels no opposite could be named among these rows:
// "not @>" is not "@<=" when neither label dominates the other.
#define BIN_OP(sym, res, fn) {sym, "BIGINT", "BIGINT", res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator bigint_ops[] = {
    CMP_OP(0, "=", long_e_cmp_l, 0, 1),  CMP_OP(1, "<>", long_ne_cmp_l, 1, 0),
    CMP_OP(2, "<", long_l_cmp_l, 3, 5),  CMP_OP(3, ">", long_g_cmp_l, 2, 4),
    CMP_OP(4, "<=", long_le_cmp_l, 5, 3), CMP_OP(5, ">=", long_ge_cmp_l, 4, 2),
    BIN_OP("+", "BIGINT", long_add_l),   BIN_OP("-", "BIGINT", long_sub_l),
    BIN_OP("*", "BIGINT", long_mul_l),   BIN_OP("/", "DOUBLE", long_div_l),
    BIN_OP("%", "BIGINT", long_mod),
    BIN_OP("@=", "BOOLEAN", label_e),    BIN_OP("@>", "BOOLEAN", label_g),
    BIN_OP("@>=", "BOOLEAN", label_ge),  BIN_OP("@<", "BOOLEAN", label_l),
    BIN_OP("@<=", "BOOLEAN", label_le),  BIN_OP("^=", "BOOLEAN", label_e1),
    BIN_OP("^>", "BOOLEAN", label_g1),   BIN_OP("^>=", "BOOLEAN", label_ge1),
    BIN_OP("^<", "BOOLEAN", label_l1),   BIN_OP("^<=", "BOOLEAN", label_le1),
};
#undef CMP_OP
#undef BIN_OP
const int bigint_op_count = sizeof bigint_ops / sizeof bigint_ops[0];

// TO_CHAR, STROF and TO_NCHAR are three names for one function, so a change to long_to_str shows
// in all of them.
Method bigint_methods[] = {
    {"TO_CHAR", "CHAR", 1, &a1, long_to_str, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &a1, long_to_str, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &a1, long_to_str, 0, MCTX_PURE},
    {"SIGN", "INTEGER", 1, &a1, long_sign, 0, MCTX_PURE},
    {"LABEL_CMP", "INTEGER", 2, &a2, label_cmp, 0, MCTX_PURE},
    {"BETWEEN00", "BOOLEAN", 3, &a3, i8_between00, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &a3, i8_between01, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &a3, i8_between10, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &a3, i8_between11, 0, MCTX_PURE},
    {"MOD", "BIGINT", 2, &a2, long_mod, 0, MCTX_PURE},
    {"HEX", "CHAR", 1, &a1, i8_to_hex, 0, MCTX_PURE},
    {"BIT_AND", "BIGINT", 2, &a2, bit_and, 0, MCTX_PURE},
    {"BIT_OR", "BIGINT", 2, &a2, bit_or, 0, MCTX_PURE},
    {"BIT_XOR", "BIGINT", 2, &a2, bit_xor, 0, MCTX_PURE},
    {"BIT_NOT", "BIGINT", 1, &a1, bit_not, 0, MCTX_PURE},
    {"SHL", "BIGINT", 2, &a_n, shift_l, 0, MCTX_PURE},
    {"SHR", "BIGINT", 2, &a_n, shift_r, 0, MCTX_PURE},
    {"BIT_SET", "BIGINT", 2, &a_n, bit_set, 0, MCTX_PURE},
    {"BIT_CLR", "BIGINT", 2, &a_n, bit_clr, 0, MCTX_PURE},
    {"BIT_TEST", "INTEGER", 2, &a_n, bit_test, 0, MCTX_PURE},
};
const int bigint_method_count = sizeof bigint_methods / sizeof bigint_methods[0];

Aggre bigint_aggres[] = {
    {"MIN", "BIGINT", "BIGINT", long_min_ini, long_min, long_min_final, nullptr, long_min_merge,
     long_min_result, 9, 0},
    {"MAX", "BIGINT", "BIGINT", long_max_ini, long_max, long_max_final, nullptr, long_max_merge,
     long_max_result, 9, 0},
};
const int bigint_aggre_count = sizeof bigint_aggres / sizeof bigint_aggres[0];
