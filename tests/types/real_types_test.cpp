// DOUBLE and FLOAT: IEEE comparison and NaN rules, division by zero, the
// domain rules of the mathematical functions, rounding, text, hex and wire
// forms, and the conversions from text and binary.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/cells.h"
#include "types/numeric.h"
#include "types/real_types.h"

using namespace cells;

namespace {

// Matches on argument count as well as name, since one name may be registered with several counts.
// ADD_FAILURE does not stop the test, so callers must ask for an existing entry or they will call
// a null pointer.
OpFn method(Method* table, int count, const char* name, int argc) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(table[i].name, name) == 0 && table[i].argc == argc) return table[i].fn;
  ADD_FAILURE() << "no method " << name;
  return nullptr;
}
OpFn dm(const char* name, int argc = 1) { return method(double_methods, double_method_count, name, argc); }
OpFn fm(const char* name, int argc = 1) { return method(float_methods, float_method_count, name, argc); }

TEST(Double, ComparisonsFollowIeeeAndNanIsUnordered) {
  QVVar args[2] = {of<double>(NAN), of<double>(NAN)}, r{};
  // NaN against NaN gives false for the first six operators except entry 1, which answers true as
  // inequality does in IEEE 754.
  for (int i = 0; i < 6; ++i) {
    double_ops[i].fn(args, &r);
    EXPECT_EQ(boolean(r), i == 1 ? 1 : 0) << double_ops[i].name;
  }
  // Zeros of opposite sign are equal although their bits differ, so equality cannot compare bytes.
  QVVar z[2] = {of<double>(0.0), of<double>(-0.0)};
  double_ops[0].fn(z, &r);
  EXPECT_EQ(boolean(r), 1);
  double nan = NAN, one = 1;
  // With NaN on either side the comparator answers -1, so swapping the operands does not flip the
  // sign.
  EXPECT_EQ(double_cmp(&nan, 8, &one, 8), -1);
  EXPECT_EQ(double_cmp(&one, 8, &nan, 8), -1);
  QVVar b[3] = {of<double>(NAN), of<double>(0), of<double>(1)};
  dm("BETWEEN11", 3)(b, &r);
  EXPECT_EQ(boolean(r), 0);
}

TEST(Double, DivisionByZeroRaisesWhileOverflowGivesInfinity) {
  // Negative zero must be caught too; it compares equal to 0.0, and dividing by it would otherwise
  // give minus infinity.
  for (double zero : {0.0, -0.0}) {
    QVVar args[2] = {of<double>(1), of<double>(zero)}, r{};
    EXPECT_EQ(raised([&] { double_ops[9].fn(args, &r); }), 5);
  }
  // Positions differ between the tables: division is entry 9 for DOUBLE but 8 for FLOAT, and
  // multiplication is 8 and 7.
  QVVar args[2] = {of<float>(1), of<float>(0)}, r{};
  EXPECT_EQ(raised([&] { float_ops[8].fn(args, &r); }), 5);
  // 1e308 * 10 exceeds the largest double, about 1.8e308, and the infinity is returned without an
  // error.
  QVVar big[2] = {of<double>(1e308), of<double>(10)};
  double_ops[8].fn(big, &r);
  EXPECT_TRUE(std::isinf(get<double>(r)));
  QVVar f[2] = {of<float>(0.1f), of<float>(3)};
  float_ops[7].fn(f, &r);  // binary32 product widened
  EXPECT_EQ(var_len(&r), 8u);
  // The product must be rounded to float before widening; multiplying in double would give
  // different low digits. The result cell is 8 bytes, a DOUBLE.
  EXPECT_EQ(get<double>(r), static_cast<double>(0.1f * 3.0f));
}

TEST(Double, MathFunctionsAndTheirDomains) {
  // An argument outside the domain gives an absent result, not an error, and so does POWER(10,
  // 400), which overflows. Halves round to even: 2.5 gives 2, and ROUND(1.25, 1) scales to 12.5,
  // rounds to 12 and returns 1.2. Negative digits round left of the point: 1234.5 with -2 becomes
  // 12.345, then 12, then 1200. TRUNC cuts toward zero.
  struct Case { const char* name; int argc; double x, y; bool present; double want; } cases[] = {
      {"SQRT", 1, -1, 0, false, 0},       {"SQRT", 1, 4, 0, true, 2},
      {"LN", 1, 0, 0, false, 0},          {"ASIN", 1, 1.5, 0, false, 0},
      {"TAN", 1, 0, 0, true, 0},          {"COT", 1, 0, 0, false, 0},
      {"POWER", 2, 10, 400, false, 0},    {"POWER", 2, -8, 0.5, false, 0},
      {"POWER", 2, 2, 10, true, 1024},    {"ROUND", 1, 2.5, 0, true, 2},
      {"ROUND", 1, 2.51, 0, true, 3},     {"ROUND", 1, -2.5, 0, true, -2},
      {"TRUNC", 2, -1.99, 1, true, -1.9}, {"TRUNC", 2, 1.23456, 100, true, 1.23456},
      {"ROUND", 2, 1.25, 1, true, 1.2},   {"ROUND", 2, 1234.5, -2, true, 1200},
      {"ABS", 1, -0.0, 0, true, 0},       {"RADIANS", 1, 180, 0, true, 3.141592653589793},
  };
  for (const auto& c : cases) {
    // The digit count of TRUNC and ROUND is an INT cell, while POWER takes a second DOUBLE.
    // One-argument functions still get a second cell as filler.
    QVVar args[2] = {of<double>(c.x), c.argc == 2 && (std::strcmp(c.name, "TRUNC") == 0 || std::strcmp(c.name, "ROUND") == 0)
                                          ? of<int32_t>(static_cast<int32_t>(c.y))
                                          : of<double>(c.y)};
    QVVar r{};
    // ROUND with digits is not in the table (NUMERIC's answers the call).
    OpFn fn = c.argc == 2 && std::strcmp(c.name, "ROUND") == 0 ? double_round1 : dm(c.name, c.argc);
    fn(args, &r);
    ASSERT_EQ(var_present(&r), c.present) << c.name << "(" << c.x << ", " << c.y << ")";
    if (c.present) {
      EXPECT_DOUBLE_EQ(get<double>(r), c.want) << c.name << "(" << c.x << ", " << c.y << ")";
    }
  }
  // The table cannot tell -0.0 from 0.0 because they compare equal, so the sign bit is checked
  // separately here.
  QVVar a = of<double>(-0.0), r{};
  dm("ABS")(&a, &r);
  EXPECT_FALSE(std::signbit(get<double>(r)));
  dm("SIGN")(&a, &r);
  EXPECT_EQ(get<int32_t>(r), 0);
  double_ops[11].fn(&a, &r);  // -(-0.0) stays -0.0
  EXPECT_TRUE(std::signbit(get<double>(r)));
}

TEST(Double, CeilSaturatesAndFloorRaises) {
  // 1e19 is above the BIGINT maximum of about 9.22e18. CEIL clamps to that maximum and turns NaN
  // into 0, while FLOOR raises 73 for both.
  QVVar a = of<double>(1e19), r{};
  dm("CEIL")(&a, &r);
  EXPECT_EQ(get<int64_t>(r), INT64_MAX);
  EXPECT_EQ(raised([&] { dm("FLOOR")(&a, &r); }), 73);
  a = of<double>(NAN);
  dm("CEIL")(&a, &r);
  EXPECT_EQ(get<int64_t>(r), 0);
  EXPECT_EQ(raised([&] { dm("FLOOR")(&a, &r); }), 73);
  a = of<double>(-2.5);
  dm("FLOOR")(&a, &r);
  EXPECT_EQ(get<int64_t>(r), -3);
  // The range test goes through NUMERIC: -2^63 fits, 2^63 and infinities do not.
  for (double x : {double(INFINITY), -double(INFINITY), 9223372036854775808.0, -9223372036854777856.0}) {
    a = of<double>(x);
    EXPECT_EQ(raised([&] { dm("FLOOR")(&a, &r); }), 73) << x;
  }
  a = of<double>(-9223372036854775808.0);
  dm("FLOOR")(&a, &r);
  EXPECT_EQ(get<int64_t>(r), INT64_MIN);
  // FLOOR on FLOAT clamps instead of raising and returns a FLOAT; INT64_MAX rounds to 2^63 in that
  // type, hence 9.223372e18.
  QVVar f = of<float>(1e30f);
  fm("FLOOR")(&f, &r);
  EXPECT_EQ(get<float>(r), 9.223372e18f);
}

TEST(RealText, ToCharHexAndWireForms) {
  // FLOAT is widened before printing with 16 significant digits, so 0.1f shows its binary error
  // while the double 0.1 prints short. The hex form lists bytes lowest first: 1.0 is
  // 3FF0000000000000 and comes out as 000000000000F03F.
  struct Case { OpFn fn; QVVar v; const char* text; } cases[] = {
      {double_to_str, of<double>(0.1), "0.1"},
      {double_to_str, of<double>(1e100), "1e+100"},
      {float_to_str, of<float>(0.1f), "0.1000000014901161"},
      {double_to_hex, of<double>(1.0), "H000000000000F03F"},
      {float_to_hex, of<float>(1.0f), "H0000803F"},
  };
  for (auto& c : cases) {
    QVVar r{};
    c.fn(&c.v, &r);
    EXPECT_EQ(str(r), c.text);
    // Texts longer than 8 bytes sit in a buffer, which has to be freed for each case.
    var_release(&r);
  }
  // Each value is a four-byte big-endian length followed by its bytes. Binary doubles go highest
  // byte first, the reverse of the hex text, FLOAT text has 6 significant digits, and an absent
  // value is a zero length with no bytes.
  struct WireCase { OutputFn fn; QVVar v; bool text; std::vector<uint8_t> bytes; } wires[] = {
      {double_output, of<double>(0.1), true, {0, 0, 0, 3, '0', '.', '1'}},
      {float_output, of<float>(3.14159274f), true, {0, 0, 0, 7, '3', '.', '1', '4', '1', '5', '9'}},
      {double_output, of<double>(1.0), false, {0, 0, 0, 8, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {float_output, absent(), false, {0, 0, 0, 0}},
  };
  for (auto& w : wires) {
    // A new connection per case keeps earlier output out of the comparison.
    Wire conn(w.text);
    w.fn(&w.v, conn.conn());
    EXPECT_EQ(conn.bytes, w.bytes) << "case " << (&w - wires);
  }
}

TEST(RealConversions, FromTextAndBinary) {
  // Error 71 marks malformed text and 73 a value too large; underflow such as 1e-400 quietly gives
  // 0. Empty text and a lone sign also give 0. Spaces and tabs around the number are skipped, but
  // a newline is refused. The H form needs its full digit count. The last rows use long input: a 1
  // placed 301 digits after the point times 1e310 is 1e9, so neither the digits nor the exponent
  // may be judged alone.
  struct Case { ConvFn fn; std::string in; int err; double want; } cases[] = {
      {str_to_r8, "  2.5e3", 0, 2500},          {str_to_r8, "abc", 71, 0},
      {str_to_r8, "12abc", 71, 0},              {str_to_r8, "H000000000000F03F", 0, 1.0},
      {str_to_r8, "h000000000000f03f", 0, 1.0}, {str_to_r8, "H000000000000F03", 71, 0},
      {str_to_r8, "H000000000000F03G", 71, 0},  {str_to_r4, " +-1.5E2 ", 0, -150},
      {str_to_r4, "1.2.3", 71, 0},              {str_to_r4, "1E", 71, 0},
      {str_to_r4, "1E+", 71, 0},                {str_to_r4, "1x", 71, 0},
      {str_to_r4, "", 0, 0},                    {str_to_r4, "H0000803F", 0, 1},
      {str_to_r4, "1e-2", 0, 0.01f},            {str_to_r4, "1e999999999999", 73, 0},
      {str_to_r4, "1e39", 73, 0},               {str_to_r4, "-3e38", 0, -3e38f},
      {str_to_r8, "1e400", 73, 0},              {str_to_r8, "-1e400", 73, 0},
      {str_to_r8, "1e-400", 0, 0},              {str_to_r8, " \t.5\t ", 0, 0.5},
      {str_to_r8, "5.", 0, 5},                  {str_to_r8, "-1.25E+2", 0, -125},
      {str_to_r8, "", 0, 0},                    {str_to_r8, " - ", 0, 0},
      {str_to_r8, "-inf", 0, -INFINITY},        {str_to_r8, "Infinity", 0, INFINITY},
      {str_to_r8, "0x10", 71, 0},               {str_to_r8, "1 2", 71, 0},
      {str_to_r8, "- 1", 71, 0},                {str_to_r8, "1e", 71, 0},
      {str_to_r8, ".e1", 71, 0},                {str_to_r8, "1\n", 71, 0},
      {str_to_r8, std::string(1, '1') + std::string(40, ' ') + "x", 71, 0},
      {str_to_r8, std::string(300, '0') + "1.5", 0, 1.5},
      {str_to_r8, "0." + std::string(300, '0') + "1e310", 0, 1e9},
  };
  for (const auto& c : cases) {
    QVVar src = text(c.in), r{};
    int err = raised([&] { c.fn(&src, -1, &r); });
    EXPECT_EQ(err, c.err) << "'" << c.in << "'";
    if (err) continue;
    // The result's length tells the target type: 4 bytes for str_to_r4, 8 for str_to_r8. Expected
    // floats such as 0.01f are widened the same way, so exact equality holds.
    double got = var_len(&r) == 4 ? get<float>(r) : get<double>(r);
    EXPECT_EQ(got, c.want) << "'" << c.in << "'";
  }
  double two = 2.0;
  // The binary form is the double's raw memory image, so the input must be exactly 8 bytes; the
  // four-byte text below raises 71.
  QVVar bin = text(std::string(reinterpret_cast<char*>(&two), 8)), r{};
  bin_to_r8(&bin, -1, &r);
  EXPECT_EQ(get<double>(r), 2.0);
  QVVar four = text("abcd");
  EXPECT_EQ(raised([&] { bin_to_r8(&four, -1, &r); }), 71);
  QVVar none{};
  str_to_r8(&none, -1, &r);
  EXPECT_FALSE(var_present(&r));
}

TEST(RealConversions, FromNumeric) {
  // 9007199254740993 is 2^53 + 1, which no double can hold; it lies midway between two neighbours
  // and rounds to the even one, 2^53.
  struct Case { ConvFn fn; const char* in; double want; } cases[] = {
      {num_to_r8, "0.5", 0.5},   {num_to_r8, "-123456789.125", -123456789.125},
      {num_to_r4, "0.1", 0.1f},  {num_to_r8, "9007199254740993", 9007199254740992.0},
      {num_to_r4, "-2.5", -2.5f},
  };
  for (const auto& c : cases) {
    QVVar t = text(c.in), n{}, r{};
    str_to_n(&t, -1, &n);
    c.fn(&n, -1, &r);
    double got = var_len(&r) == 4 ? get<float>(r) : get<double>(r);
    EXPECT_EQ(got, c.want) << c.in;
  }
  // The result starts out present, so the conversion must actively mark it absent.
  QVVar none{}, r = of<double>(1);
  num_to_r8(&none, -1, &r);
  EXPECT_FALSE(var_present(&r));
}

}  // namespace
