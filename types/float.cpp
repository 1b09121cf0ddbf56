// FLOAT: binary32 values. "-", "*" and "/" compute in binary32 and widen the
// result to DOUBLE; the mathematical functions run in binary64 and narrow,
// except SQRT, SQUARE and the ROUND/TRUNC family; text to FLOAT has its own
// strict parser (error 71).
#include "types/real_common.h"
#include "server/err_no.h"
#include "types/real_types.h"

using namespace realw;

namespace {

// The index is the exponent, so a lookup must stay within 0 to 38; 1e39 would already overflow
// binary32. Entries up to 1e10 are exact, because 5^10 = 9765625 fits the 24-bit significand,
// while later ones are rounded to the nearest float.
const float base10f[39] = {1e0f,  1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f,  1e8f,  1e9f,
                           1e10f, 1e11f, 1e12f, 1e13f, 1e14f, 1e15f, 1e16f, 1e17f, 1e18f, 1e19f,
                           1e20f, 1e21f, 1e22f, 1e23f, 1e24f, 1e25f, 1e26f, 1e27f, 1e28f, 1e29f,
                           1e30f, 1e31f, 1e32f, 1e33f, 1e34f, 1e35f, 1e36f, 1e37f, 1e38f};
constexpr double PI = 3.141592653589793;

// Common frame of the one-argument functions: fetch, test the domain, compute, narrow. The
// parameter type of the lambda f picks the precision: one that takes double gets x widened and
// runs in binary64, one that takes float stays in binary32. An argument outside the domain gives
// an absent result, not an error.
template <class F, class D>
void math1(QVVar* args, QVVar* result, F f, D domain) {
  float x;
  if (!arg1(args, result, &x)) return;
  if (!domain(x)) return var_set_absent(result);
  var_set<float>(result, static_cast<float>(f(x)));
}
// The domain of functions defined for all values; NaN and the infinities pass it too and reach f.
bool any(float) { return true; }

// Rounds toward an infinity into a saturating 64-bit integer, back to FLOAT.
float via_i64(double v) { return static_cast<float>(intw::sat_i64(v)); }

}  // namespace

// The two length parameters are ignored, since a FLOAT is always 4 bytes.
int float_cmp(const void* a, int, const void* b, int) { return realw::cmp_raw<float>(a, b); }
void float_output(QVVar* cell, DBC* conn) { realw::output<float>(cell, conn, "%.6g"); }
// The 4 is the stored size in bytes; float_to_bin writes the same number.
TType* make_type_float() { return make_builtin_type(TYPE_FLOAT, "FLOAT", 4, float_cmp, float_output); }

void float_e_cmp_f(QVVar* a, QVVar* r) { compare_op<float, EQ>(a, r); }
void float_ne_cmp_f(QVVar* a, QVVar* r) { compare_op<float, NE>(a, r); }
void float_l_cmp_f(QVVar* a, QVVar* r) { compare_op<float, LT>(a, r); }
void float_g_cmp_f(QVVar* a, QVVar* r) { compare_op<float, GT>(a, r); }
void float_le_cmp_f(QVVar* a, QVVar* r) { compare_op<float, LE>(a, r); }
void float_ge_cmp_f(QVVar* a, QVVar* r) { compare_op<float, GE>(a, r); }
// The three operators below are declared with a DOUBLE result in float_ops, so what arith stores
// and what the table says must change together.
void float_sub_f(QVVar* a, QVVar* r) { arith<float, SUB>(a, r); }
void float_mul_f(QVVar* a, QVVar* r) { arith<float, MUL>(a, r); }
void float_div_f(QVVar* a, QVVar* r) { arith<float, DIV>(a, r); }
// Unary plus still goes through math1, so an absent argument takes the same path as in the other
// functions.
void float_sadd(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return x; }, any); }
void float_ssub(QVVar* a, QVVar* r) { prefix_minus<float>(a, r); }

// Sixteen digits show the binary32 value itself rather than the shortest decimal: as a printf
// format, %.16g turns 0.1f into 0.1000000014901161, where the %.6g of float_output gives 0.1.
void float_to_str(QVVar* args, QVVar* result) {
  float x;
  if (arg1(args, result, &x)) write_g(result, x, "%.16g");
}
void float_to_hex(QVVar* a, QVVar* r) { to_hex<float>(a, r); }
// Copies the four bytes as they lie in memory, so their order is that of the machine.
void float_to_bin(QVVar* args, QVVar* result) {
  float x;
  if (arg1(args, result, &x)) var_write(result, &x, 4);
}
void float_abs(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return std::fabs(x); }, any); }
void float_square(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return x * x; }, any); }
// Stores an int32_t to match the INTEGER result in float_methods. Both zeros give 0, and so does
// NaN, because it fails both comparisons.
void float_sign(QVVar* args, QVVar* result) {
  float x;
  if (arg1(args, result, &x)) var_set<int32_t>(result, x > 0 ? 1 : (x < 0 ? -1 : 0));
}
// The division comes first and runs in binary64: 180 gives 1 * PI, which math1 then narrows to
// FLOAT.
void float_radians(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x / 180 * PI; }, any); }
void float_degrees(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return x / PI * 180; }, any); }
void float_sin(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::sin(x); }, any); }
void float_cos(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::cos(x); }, any); }
void float_tan(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::tan(x); }, [](double x) { return std::cos(x) != 0; });
}
// Both lambdas take float, so the domain test sees the same binary32 sine that later divides; an
// argument of 0 gives an absent result.
void float_cot(QVVar* a, QVVar* r) {
  math1(a, r, [](float x) { return std::cos(x) / std::sin(x); }, [](float x) { return std::sin(x) != 0; });
}
// The test is written as what is allowed, so NaN fails it and gives an absent result, as 1.5 does.
void float_asin(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::asin(x); }, [](float x) { return x >= -1 && x <= 1; });
}
void float_acos(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::acos(x); }, [](float x) { return x >= -1 && x <= 1; });
}
void float_atan(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::atan(x); }, any); }
// The bound is strict because the logarithm of 0 is minus infinity; 0, negative values and NaN
// give an absent result.
void float_log(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::log(x); }, [](float x) { return x > 0; }); }
void float_log10(QVVar* a, QVVar* r) {
  math1(a, r, [](double x) { return std::log10(x); }, [](float x) { return x > 0; });
}
void float_exp(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return std::exp(x); }, any); }
// Zero is allowed here, unlike for the logarithms. The float parameter selects the binary32 square
// root.
void float_sqrt(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return std::sqrt(x); }, [](float x) { return x >= 0; }); }

// pow in binary64; absent when the narrowed result is not finite.
template <class Y>
static void power(QVVar* args, QVVar* result) {
  float x;
  Y y;
  if (!arg2<float, Y>(args, result, &x, &y)) return;
  // Widening keeps both operands exact, including an int32_t exponent such as 16777217, which a
  // float could not hold.
  float p = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
  // The negated comparison catches NaN as well as infinity: 10 to the 39th narrows to infinity and
  // -8 to the power 0.5 is NaN, and both end up absent.
  if (!(std::fabs(p) <= 3.40282347e38f)) return var_set_absent(result);
  var_set<float>(result, p);
}
void float_power(QVVar* a, QVVar* r) { power<float>(a, r); }
void float_poweri(QVVar* a, QVVar* r) { power<int32_t>(a, r); }
// The way through an integer also loses the sign of zero: the ceiling of -0.5 is -0.0 and comes
// back as 0.
void float_ceiling(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return via_i64(std::ceil(x)); }, any); }
void float_floor(QVVar* a, QVVar* r) { math1(a, r, [](double x) { return via_i64(std::floor(x)); }, any); }
void float_round(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return round0(x); }, any); }
void float_trunc(QVVar* a, QVVar* r) { math1(a, r, [](float x) { return trunc0(x); }, any); }
// Differs from float_trunc1 in the bool given to round_n, true for rounding and false for cutting
// off; both hand over base10f as the table of powers.
void float_round1(QVVar* args, QVVar* result) {
  float x;
  int32_t n;
  if (arg2<float, int32_t>(args, result, &x, &n)) var_set<float>(result, round_n<float, true>(x, n, base10f));
}
void float_trunc1(QVVar* args, QVVar* result) {
  float x;
  int32_t n;
  if (arg2<float, int32_t>(args, result, &x, &n)) var_set<float>(result, round_n<float, false>(x, n, base10f));
}
// The two digits in the name repeat the two template flags in order, and the BETWEEN names in
// float_methods follow the same digits.
void r4_between00(QVVar* a, QVVar* r) { intw::between<float, false, false>(a, r); }
void r4_between01(QVVar* a, QVVar* r) { intw::between<float, false, true>(a, r); }
void r4_between10(QVVar* a, QVVar* r) { intw::between<float, true, false>(a, r); }
void r4_between11(QVVar* a, QVVar* r) { intw::between<float, true, true>(a, r); }

void i1_to_r4(QVVar* s, int p, QVVar* d) { conv<int8_t, float>(s, p, d); }
void i2_to_r4(QVVar* s, int p, QVVar* d) { conv<int16_t, float>(s, p, d); }
// Binary32 holds 24 significant bits, so larger integers may lose their low digits: 16777217 has
// no FLOAT of its own.
void i4_to_r4(QVVar* s, int p, QVVar* d) { conv<int32_t, float>(s, p, d); }
void i8_to_r4(QVVar* s, int p, QVVar* d) { conv<int64_t, float>(s, p, d); }
void r8_to_r4(QVVar* s, int p, QVVar* d) { conv<double, float>(s, p, d); }
void bin_to_r4(QVVar* s, int p, QVVar* d) { intw::bin_to<float>(s, p, d); }

void num_to_r4(QVVar* s, int p, QVVar* d) { num_to<float>(s, p, d); }
// The H form, else a decimal number read as DOUBLE and rounded: 71 for
// anything else, 73 when it lies beyond FLOAT's range.
void str_to_r4(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  const char* text = static_cast<const char*>(var_bytes(s));
  uint32_t n = var_len(s);
  // The length is tested first, so an empty text never has its first byte read.
  if (n > 0 && (text[0] == 'H' || text[0] == 'h')) {
    char buf[32];
    // The copy gives from_hex a terminated string; 31 bytes plus the zero fill the buffer exactly.
    uint32_t k = n < 31 ? n : 31;
    std::memcpy(buf, text, k);
    buf[k] = 0;
    return var_set<float>(dst, from_hex<float>(buf + 1));
  }
  double v = text_to_real(text, n);
  auto f = static_cast<float>(v);
  // Infinity after narrowing is an error only if the DOUBLE was finite: 1e39 raises, while a text
  // already read as infinity passes. A value too small for FLOAT, such as 1e-50, becomes 0 without
  // an error.
  if (std::isinf(f) && !std::isinf(v)) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<float>(dst, f);
}

namespace {
// Argument lists are chained from first to last, so the tail is declared first: a3 leads to a2 and
// a1 for three FLOATs, and a_n leads to an for FLOAT, INTEGER.
const MethodArg a1{"FLOAT", nullptr};
const MethodArg a2{"FLOAT", &a1};
const MethodArg a3{"FLOAT", &a2};
const MethodArg an{"INTEGER", nullptr};
const MethodArg a_n{"FLOAT", &an};
}  // namespace

// com and neg are positions in float_ops itself. For "<" at 2 they are 3 and 5: x < y equals y >
// x, and its opposite is >=. Moving one of the first six records means renumbering these.
#define CMP_OP(sym, fn, com, neg) \
  {sym, "FLOAT", "FLOAT", "BOOLEAN", nullptr, nullptr, nullptr, &float_ops[com], &float_ops[neg], fn, 0}
#define OP(sym, l, fn, res) {sym, l, "FLOAT", res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator float_ops[] = {
    CMP_OP("=", float_e_cmp_f, 0, 1),  CMP_OP("<>", float_ne_cmp_f, 1, 0),
    CMP_OP("<", float_l_cmp_f, 3, 5),  CMP_OP(">", float_g_cmp_f, 2, 4),
    CMP_OP("<=", float_le_cmp_f, 5, 3), CMP_OP(">=", float_ge_cmp_f, 4, 2),
    OP("-", "FLOAT", float_sub_f, "DOUBLE"), OP("*", "FLOAT", float_mul_f, "DOUBLE"),
    OP("/", "FLOAT", float_div_f, "DOUBLE"), OP("+", "", float_sadd, "FLOAT"),
    OP("-", "", float_ssub, "FLOAT"),
};
#undef CMP_OP
#undef OP
const int float_op_count = sizeof float_ops / sizeof float_ops[0];

// argc must equal the length of the chain that args starts, for instance 2 with a2 or a_n.
#define M(name, res, argc, args, fn) {name, res, argc, args, fn, 0, MCTX_PURE}
// One routine may serve several names, and one name may appear with different argument chains, as
// POWER does for a FLOAT and an INTEGER exponent.
Method float_methods[] = {
    M("TO_CHAR", "CHAR", 1, &a1, float_to_str),   M("STROF", "CHAR", 1, &a1, float_to_str),
    M("TO_NCHAR", "CHAR", 1, &a1, float_to_str),  M("HEX", "CHAR", 1, &a1, float_to_hex),
    M("BIN", "CHAR", 1, &a1, float_to_bin),       M("ABS", "FLOAT", 1, &a1, float_abs),
    M("SQUARE", "FLOAT", 1, &a1, float_square),   M("SIGN", "INTEGER", 1, &a1, float_sign),
    M("RADIANS", "FLOAT", 1, &a1, float_radians), M("DEGRESS", "FLOAT", 1, &a1, float_degrees),
    M("SIN", "FLOAT", 1, &a1, float_sin),         M("COS", "FLOAT", 1, &a1, float_cos),
    M("TAN", "FLOAT", 1, &a1, float_tan),         M("COT", "FLOAT", 1, &a1, float_cot),
    M("ASIN", "FLOAT", 1, &a1, float_asin),       M("ACOS", "FLOAT", 1, &a1, float_acos),
    M("ATAN", "FLOAT", 1, &a1, float_atan),       M("LN", "FLOAT", 1, &a1, float_log),
    M("LOG10", "FLOAT", 1, &a1, float_log10),     M("EXP", "FLOAT", 1, &a1, float_exp),
    M("SQRT", "FLOAT", 1, &a1, float_sqrt),       M("POWER", "FLOAT", 2, &a2, float_power),
    M("POWER", "FLOAT", 2, &a_n, float_poweri),   M("CEIL", "FLOAT", 1, &a1, float_ceiling),
    M("CEILING", "FLOAT", 1, &a1, float_ceiling), M("FLOOR", "FLOAT", 1, &a1, float_floor),
    // ROUND with digits is left out, as for DOUBLE.
    M("ROUND", "FLOAT", 1, &a1, float_round),
    M("TRUNC", "FLOAT", 1, &a1, float_trunc),     M("TRUNC", "FLOAT", 2, &a_n, float_trunc1),
    M("BETWEEN00", "BOOLEAN", 3, &a3, r4_between00), M("BETWEEN01", "BOOLEAN", 3, &a3, r4_between01),
    M("BETWEEN10", "BOOLEAN", 3, &a3, r4_between10), M("BETWEEN11", "BOOLEAN", 3, &a3, r4_between11),
};
#undef M
const int float_method_count = sizeof float_methods / sizeof float_methods[0];
