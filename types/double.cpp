// DOUBLE: binary64 arithmetic and comparisons, the mathematical library, the
// text, hexadecimal and binary forms, POINT and BOX constructors, window
// comparers against FLOAT and integers, and the conversions into DOUBLE.
#include <cstdlib>

#include "types/real_common.h"
#include "server/err_no.h"
#include "types/real_types.h"

using namespace realw;

namespace {

// Powers of ten from 10^0 to 10^38, the exponent being the index. The two-argument rounding and
// truncation hand the table to round_n. Entries up to 1e22 are exact in binary64; the larger ones
// are the nearest representable values.
const double base10[39] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                           1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                           1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                           1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
constexpr double PI = 3.141592653589793;

// Applies f to x; writes the absent result when the domain test fails.
template <class F, class D>
void math1(QVVar* args, QVVar* result, F f, D domain) {
  double x;
  if (!arg1(args, result, &x)) return;
  // The domain test sees the argument before f runs, so f is never called outside its domain.
  // Tests written as comparisons, such as x > 0, are false for NaN and so make the result absent.
  if (!domain(x)) return var_set_absent(result);
  var_set<double>(result, f(x));
}
// The domain test for functions accepting every argument; NaN passes it and reaches f.
bool any(double) { return true; }

// Floating or integer operand of a window comparer, widened to binary64.
double widen_real(const void* p, int len) {
  // Length 4 means binary32 and every other length is read as eight bytes of binary64. memcpy
  // avoids any alignment demand on p. Widening is exact, so a FLOAT 0.1 becomes about
  // 0.100000001490116 and does not compare equal to the DOUBLE 0.1.
  if (len == 4) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
double widen_int(const void* p, int len) {
  // The width alone selects the integer type, with eight bytes as the default. One to four bytes
  // widen exactly; a 64-bit value beyond 2^53 may round, so 9007199254740993 becomes
  // 9007199254740992 and compares equal to that DOUBLE.
  switch (len) {
    case 1: return *static_cast<const int8_t*>(p);
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
  }
}
int order3(double a, double b) { return a > b ? 1 : (a == b ? 0 : -1); }

// Writes a POINT or BOX of n coordinates out of line into the result buffer.
void make_geom(QVVar* args, QVVar* result, int n) {
  // Room for four coordinates, so n must not exceed 4; the constructors below pass 2 and 4.
  double c[4];
  for (int i = 0; i < n; ++i) {
    const QVVar* v = var_deref(&args[i]);
    // One absent coordinate makes the whole shape absent. Coordinates are gathered locally first,
    // so no partly filled value is written.
    if (!var_present(v)) return var_set_absent(result);
    // The cell is read as binary64 without conversion, which relies on the DOUBLE argument lists
    // declared for POINT and BOX.
    c[i] = v->data.r8;
  }
  // The value is the bare coordinates in argument order: 16 bytes for a POINT, 32 for a BOX.
  var_write(result, c, static_cast<uint32_t>(n * sizeof(double)));
}

}  // namespace

int double_cmp(const void* a, int, const void* b, int) { return realw::cmp_raw<double>(a, b); }
// Sixteen significant digits keep 0.1 printing as 0.1, where seventeen would show
// 0.10000000000000001. Some neighbouring values therefore share one text. double_to_str uses the
// same format, so keep the two in step.
void double_output(QVVar* cell, DBC* conn) { realw::output<double>(cell, conn, "%.16g"); }
TType* make_type_double() { return make_builtin_type(TYPE_DOUBLE, "DOUBLE", 8, double_cmp, double_output); }

int w_doule_cmp_float_op(const void* a, int alen, const void* b, int blen) {
  int order;
  // When cmp_nulls returns true it has already settled the order, and neither pointer may be read
  // afterwards.
  if (cmp_nulls(a, b, &order)) return order;
  return order3(widen_real(a, alen), widen_real(b, blen));
}
int w_doule_cmp_int_op(const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  return order3(widen_real(a, alen), widen_int(b, blen));
}
int w_int_cmp_doule_op(const void* a, int alen, const void* b, int blen) {
  // Swaps the operands, with their lengths, and negates the answer. An order that cmp_nulls
  // decides is negated as well.
  return -w_doule_cmp_int_op(b, blen, a, alen);
}

// These thin wrappers give each template instance a plain function whose address the double_ops
// table can hold.
void double_e_cmp_d(QVVar* a, QVVar* r) { compare_op<double, EQ>(a, r); }
void double_ne_cmp_d(QVVar* a, QVVar* r) { compare_op<double, NE>(a, r); }
void double_l_cmp_d(QVVar* a, QVVar* r) { compare_op<double, LT>(a, r); }
void double_g_cmp_d(QVVar* a, QVVar* r) { compare_op<double, GT>(a, r); }
void double_le_cmp_d(QVVar* a, QVVar* r) { compare_op<double, LE>(a, r); }
void double_ge_cmp_d(QVVar* a, QVVar* r) { compare_op<double, GE>(a, r); }
void double_add_d(QVVar* a, QVVar* r) { arith<double, ADD>(a, r); }
void double_sub_d(QVVar* a, QVVar* r) { arith<double, SUB>(a, r); }
void double_mul_d(QVVar* a, QVVar* r) { arith<double, MUL>(a, r); }
void double_div_d(QVVar* a, QVVar* r) { arith<double, DIV>(a, r); }
// Unary plus returns its operand unchanged, but still goes through math1 so that arguments are
// fetched as for the other functions.
void double_sadd(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x; }, any); }
void double_ssub(QVVar* a, QVVar* r) { prefix_minus<double>(a, r); }

void double_to_str(QVVar* args, QVVar* result) {
  double x;
  if (arg1(args, result, &x)) write_g(result, x, "%.16g");
}
void double_to_hex(QVVar* a, QVVar* r) { to_hex<double>(a, r); }
void double_to_bin(QVVar* args, QVVar* result) {
  double x;
  // Copies the eight bytes as they lie in memory, so the binary form has the host's byte order.
  if (arg1(args, result, &x)) var_write(result, &x, 8);
}
void double_abs(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::fabs(x); }, any); }
void double_square(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x * x; }, any); }
void double_sign(QVVar* args, QVVar* result) {
  double x;
  // Both zeros give 0, and so does NaN, because it fails both comparisons.
  if (arg1(args, result, &x)) var_set<int32_t>(result, x > 0 ? 1 : (x < 0 ? -1 : 0));
}
// Dividing first makes 180 give exactly PI; double_degrees mirrors this, so PI gives exactly 180.
void double_radians(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x / 180 * PI; }, any); }
void double_degrees(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x / PI * 180; }, any); }
void double_sin(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::sin(x); }, any); }
void double_cos(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::cos(x); }, any); }
void double_tan(QVVar* a, QVVar* r) {
  // The test rejects only a cosine of exactly zero. PI / 2 in binary64 has a cosine of about
  // 6.1e-17, so it passes and the tangent is about 1.6e16.
  math1(a, r, [](double x) { return std::tan(x); }, [](double x) { return std::cos(x) != 0; });
}
void double_cot(QVVar* a, QVVar* r) {
  // At 0 the sine is exactly zero, so the result is absent instead of a division by zero.
  math1(a, r, [](double x) { return std::cos(x) / std::sin(x); }, [](double x) { return std::sin(x) != 0; });
}
void double_asin(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::asin(x); }, [](double x) { return x >= -1 && x <= 1; });
}
void double_acos(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::acos(x); }, [](double x) { return x >= -1 && x <= 1; });
}
void double_atan(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::atan(x); }, any); }
// Zero is outside the domain, so LN(0) is absent, not minus infinity.
void double_log(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::log(x); }, [](double x) { return x > 0; }); }
void double_log10(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::log10(x); }, [](double x) { return x > 0; });
}
void double_exp(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::exp(x); }, any); }
void double_sqrt(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::sqrt(x); }, [](double x) { return x >= 0; }); }

// pow, absent unless the result's magnitude is finite.
template <class Y>
static void power(QVVar* args, QVVar* result) {
  double x;
  Y y;
  if (!arg2<double, Y>(args, result, &x, &y)) return;
  double p = std::pow(x, static_cast<double>(y));
  // The bound is the largest finite binary64. Writing the test as a negated <= also catches NaN: a
  // negative base with a fractional exponent, 0 to the power -1 and 10 to the power 400 all give
  // an absent result.
  if (!(std::fabs(p) <= 1.7976931348623157e308)) return var_set_absent(result);
  var_set<double>(result, p);
}
void double_power(QVVar* a, QVVar* r) { power<double>(a, r); }
void double_poweri(QVVar* a, QVVar* r) { power<int32_t>(a, r); }

void double_ceiling(QVVar* args, QVVar* result) {
  double x;
  // Rounds up before the conversion, so -1.5 gives -1. Range handling is left to sat_i64, whereas
  // double_floor tests the range itself.
  if (arg1(args, result, &x)) var_set<int64_t>(result, intw::sat_i64(std::ceil(x)));
}
void double_floor(QVVar* args, QVVar* result) {
  double x;
  if (!arg1(args, result, &x)) return;
  // The range test goes through NUMERIC and BIGINT: NaN, infinities and
  // values outside the BIGINT range fail one of the two steps.
  uint8_t n[DEC_MAX_LEN];
  int flag = NUM_OK;
  if (r82numeric(x, n, -1) != NUM_OK) qv_raise(ERR_ERROR, err::DATA_LEN);
  // Only the flag matters here; the converted integer is discarded.
  numeric2i8(n, DEC_MAX_LEN, &flag);
  if (flag != NUM_OK) qv_raise(ERR_ERROR, err::DATA_LEN);
  // The floor is taken from x itself, not from the NUMERIC copy, so -2.5 gives -3. The range test
  // has to come first, since casting a double outside the int64_t range is undefined in C++.
  var_set<int64_t>(result, static_cast<int64_t>(std::floor(x)));
}
void double_round(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return round0(x); }, any); }
void double_trunc(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return trunc0(x); }, any); }
void double_round1(QVVar* args, QVVar* result) {
  double x;
  int32_t n;
  // The template flag is the only difference from double_trunc1: true rounds, false truncates.
  if (arg2<double, int32_t>(args, result, &x, &n)) var_set<double>(result, round_n<double, true>(x, n, base10));
}
void double_trunc1(QVVar* args, QVVar* result) {
  double x;
  int32_t n;
  if (arg2<double, int32_t>(args, result, &x, &n)) var_set<double>(result, round_n<double, false>(x, n, base10));
}
// The two digits in each name repeat the two template flags in order; the BETWEEN rows of
// double_methods must pair with them likewise.
void r8_between00(QVVar* a, QVVar* r) { intw::between<double, false, false>(a, r); }
void r8_between01(QVVar* a, QVVar* r) { intw::between<double, false, true>(a, r); }
void r8_between10(QVVar* a, QVVar* r) { intw::between<double, true, false>(a, r); }
void r8_between11(QVVar* a, QVVar* r) { intw::between<double, true, true>(a, r); }
void make_point(QVVar* a, QVVar* r) { make_geom(a, r, 2); }
void make_box(QVVar* a, QVVar* r) { make_geom(a, r, 4); }

void i1_to_r8(QVVar* s, int p, QVVar* d) { conv<int8_t, double>(s, p, d); }
void i2_to_r8(QVVar* s, int p, QVVar* d) { conv<int16_t, double>(s, p, d); }
void i4_to_r8(QVVar* s, int p, QVVar* d) { conv<int32_t, double>(s, p, d); }
void i8_to_r8(QVVar* s, int p, QVVar* d) { conv<int64_t, double>(s, p, d); }
void r4_to_r8(QVVar* s, int p, QVVar* d) { conv<float, double>(s, p, d); }
void bin_to_r8(QVVar* s, int p, QVVar* d) { intw::bin_to<double>(s, p, d); }

void num_to_r8(QVVar* s, int p, QVVar* d) { num_to<double>(s, p, d); }
// The H form, else a decimal number (str2r8): 71 for anything else, 73
// beyond the type's range.
void str_to_r8(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  const char* text = static_cast<const char*>(var_bytes(s));
  uint32_t n = var_len(s);
  // The length check keeps an empty text from being read at index 0. Only the very first character
  // selects the hexadecimal form, so a leading blank sends the text to the decimal parser.
  if (n > 0 && (text[0] == 'H' || text[0] == 'h')) {
    char buf[64];
    // The cell's text is counted, while from_hex gets no length, so a terminated copy is made. At
    // most 63 characters, the H included, are kept; the rest are ignored.
    uint32_t k = n < 63 ? n : 63;
    std::memcpy(buf, text, k);
    buf[k] = 0;
    // Skips the H; a text of just H passes an empty string.
    return var_set<double>(dst, from_hex<double>(buf + 1));
  }
  var_set<double>(dst, text_to_real(text, n));
}

namespace {
// Argument lists are chains in which each node points to the next argument, so longer lists share
// the shorter ones as tails: a3 is a2 with one more DOUBLE in front. a_n is a DOUBLE followed by
// an INTEGER.
const MethodArg a1{"DOUBLE", nullptr};
const MethodArg a2{"DOUBLE", &a1};
const MethodArg a3{"DOUBLE", &a2};
const MethodArg a4{"DOUBLE", &a3};
const MethodArg an{"INTEGER", nullptr};
const MethodArg a_n{"DOUBLE", &an};
}  // namespace

// com and neg are row numbers in double_ops: the operator that holds with operands swapped, and
// the one with the opposite truth. For "<" in row 2 they are 3 (">") and 5 (">="). The six
// comparisons must therefore stay first and in this order.
#define CMP_OP(sym, fn, com, neg) \
  {sym, "DOUBLE", "DOUBLE", "BOOLEAN", nullptr, nullptr, nullptr, &double_ops[com], &double_ops[neg], fn, 0}
// An empty left type marks a unary operator. These rows name no commuted or negated operator.
#define OP(sym, l, fn, res) {sym, l, "DOUBLE", res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator double_ops[] = {
    CMP_OP("=", double_e_cmp_d, 0, 1),  CMP_OP("<>", double_ne_cmp_d, 1, 0),
    CMP_OP("<", double_l_cmp_d, 3, 5),  CMP_OP(">", double_g_cmp_d, 2, 4),
    CMP_OP("<=", double_le_cmp_d, 5, 3), CMP_OP(">=", double_ge_cmp_d, 4, 2),
    OP("+", "DOUBLE", double_add_d, "DOUBLE"), OP("-", "DOUBLE", double_sub_d, "DOUBLE"),
    OP("*", "DOUBLE", double_mul_d, "DOUBLE"), OP("/", "DOUBLE", double_div_d, "DOUBLE"),
    OP("+", "", double_sadd, "DOUBLE"),        OP("-", "", double_ssub, "DOUBLE"),
};
#undef CMP_OP
#undef OP
const int double_op_count = sizeof double_ops / sizeof double_ops[0];

// argc must equal the length of the chain in args, for example 2 with a2 or a_n.
#define M(name, res, argc, args, fn) {name, res, argc, args, fn, 0, MCTX_PURE}
// A name may have several rows that differ in arguments: POWER takes a DOUBLE or an INTEGER
// exponent, and TRUNC has one- and two-argument forms. Aliases such as CEIL and CEILING share one
// function, so a change there affects both.
Method double_methods[] = {
    M("TO_CHAR", "CHAR", 1, &a1, double_to_str),   M("STROF", "CHAR", 1, &a1, double_to_str),
    M("TO_NCHAR", "CHAR", 1, &a1, double_to_str),  M("HEX", "CHAR", 1, &a1, double_to_hex),
    M("BIN", "BINARY", 1, &a1, double_to_bin),     M("ABS", "DOUBLE", 1, &a1, double_abs),
    M("SQUARE", "DOUBLE", 1, &a1, double_square),  M("SIGN", "INTEGER", 1, &a1, double_sign),
    M("RADIANS", "DOUBLE", 1, &a1, double_radians), M("DEGRESS", "DOUBLE", 1, &a1, double_degrees),
    M("SIN", "DOUBLE", 1, &a1, double_sin),        M("COS", "DOUBLE", 1, &a1, double_cos),
    M("TAN", "DOUBLE", 1, &a1, double_tan),        M("COT", "DOUBLE", 1, &a1, double_cot),
    M("ASIN", "DOUBLE", 1, &a1, double_asin),      M("ACOS", "DOUBLE", 1, &a1, double_acos),
    M("ATAN", "DOUBLE", 1, &a1, double_atan),      M("LN", "DOUBLE", 1, &a1, double_log),
    M("LOG10", "DOUBLE", 1, &a1, double_log10),    M("EXP", "DOUBLE", 1, &a1, double_exp),
    M("SQRT", "DOUBLE", 1, &a1, double_sqrt),      M("POWER", "DOUBLE", 2, &a2, double_power),
    M("POWER", "DOUBLE", 2, &a_n, double_poweri),  M("CEIL", "BIGINT", 1, &a1, double_ceiling),
    M("CEILING", "BIGINT", 1, &a1, double_ceiling), M("FLOOR", "BIGINT", 1, &a1, double_floor),
    // ROUND with digits is left out (double_round1 stays for callers):
    // ROUND(x, n) goes to the exact NUMERIC one, so that ROUND(-5, -1) is
    // -10 as for every integer type, not -0 through FLOAT.
    M("ROUND", "DOUBLE", 1, &a1, double_round),
    M("TRUNC", "DOUBLE", 1, &a1, double_trunc),    M("TRUNC", "DOUBLE", 2, &a_n, double_trunc1),
    M("BETWEEN00", "BOOLEAN", 3, &a3, r8_between00), M("BETWEEN01", "BOOLEAN", 3, &a3, r8_between01),
    M("BETWEEN10", "BOOLEAN", 3, &a3, r8_between10), M("BETWEEN11", "BOOLEAN", 3, &a3, r8_between11),
    M("POINT", "POINT", 2, &a2, make_point),       M("BOX", "BOX", 4, &a4, make_box),
};
#undef M
const int double_method_count = sizeof double_methods / sizeof double_methods[0];
