// NUMERIC conversions: text in and out with declared precision and scale,
// integers of every width, and binary floating point, with their range and
// format codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "types/decimal.h"
#include "types/decimal_impl.h"
#include "tests/types/type_test_util.h"

namespace {

using typetest::fixed;

// Packs precision into the high 16 bits and scale into the low ones: P(5, 2) is 5 * 65536 + 2 =
// 327682. Tests pass -1 when no type is declared.
int P(int prec, int scale) { return (prec << 16) | scale; }

std::string rep(char c, int n) { return std::string(n, c); }

TEST(NumericConv, PrintsWithoutTrailingZeros) {
  // A value is mag divided by ten to the power of scale, so {123450, 3, true} is -123.45 once the
  // trailing zero is dropped. Zero prints as "0" whatever its scale or sign.
  struct {
    u128 mag;
    int scale;
    bool neg;
    const char* expect;
  } cases[] = {
      {0, 0, false, "0"},        {0, 2, true, "0"},         {5, 2, false, "0.05"},
      {5, 2, true, "-0.05"},     {123000, 3, false, "123"}, {100, 2, false, "1"},
      {123450, 3, true, "-123.45"}, {1, 5, false, "0.00001"},
      {~static_cast<u128>(0), 0, false, "340282366920938463463374607431768211455"},
      {1, 63, true, "-0.000000000000000000000000000000000000000000000000000000000000001"},
      {10000000000000000000ULL, 0, false, "10000000000000000000"},
  };
  for (auto& c : cases) {
    uint8_t d[DEC_MAX_LEN];
    dec_put(d, c.neg, c.scale, c.mag);
    // The longest expected text, a sign and "0." with 63 fraction digits, takes 66 characters plus
    // the terminating zero.
    char buf[80];
    int n = numeric2str(d, DEC_MAX_LEN, buf);
    EXPECT_STREQ(buf, c.expect);
    EXPECT_EQ(n, static_cast<int>(strlen(c.expect)));
  }
}

// Code 2 means out of range and 4 means malformed text. Without a declared type the written scale
// is kept, so "00012.3400" gives 12.3400; with one, the fraction is padded or cut to the scale.
TEST(NumericConv, ParsesTextIntoDeclaredType) {
  struct {
    std::string in;
    // P(5, 2) leaves three whole digits, so "1000" is refused with 2 while "123.456" is merely cut
    // to 123.45. P(3, 3) leaves none, so 0.5 fits and 12.3 does not. Undeclared values hold 38
    // digits: surplus fraction digits are dropped, but a 39th whole digit is an error.
    int param, code;
    std::string expect;
  } cases[] = {
      {"  12.5  ", -1, 0, "12.5"},
      {"+-123", -1, 0, "-123"},
      {"00012.3400", -1, 0, "12.3400"},
      {"1.5e-2", -1, 0, "0.015"},
      {"12.5e+1", -1, 0, "125"},
      {"125e-2", -1, 0, "1.25"},
      {"1e37", -1, 0, "1" + rep('0', 37)},
      {"1e-38", -1, 0, "0." + rep('0', 37) + "1"},
      {"12.3e", -1, 0, "12.3"},
      {"-.5", -1, 0, "-0.5"},
      {".", -1, 0, "0"},
      {"", -1, 0, "0"},
      {"   ", -1, 0, "0"},
      {"-", -1, 0, "0"},
      {"e5", -1, 0, "0"},
      {"1e", -1, 0, "1"},
      {"1e+-3", -1, 0, "0.001"},
      {"1.e3", -1, 0, "1000"},
      {".e3", -1, 0, "0"},
      {"-0.000", -1, 0, "0.000"},
      {rep('9', 38), -1, 0, rep('9', 38)},
      {"0." + rep('1', 39), -1, 0, "0." + rep('1', 38)},
      {rep('9', 38) + ".9", -1, 0, rep('9', 38)},
      {rep('9', 37) + ".89", -1, 0, rep('9', 37) + ".8"},
      {"99e36", -1, 0, "99" + rep('0', 36)},
      {"123.456", P(5, 2), 0, "123.45"},
      {"0.009", P(5, 2), 0, "0.00"},
      {"12.3", P(5, 2), 0, "12.30"},
      {"-0.0000001", P(5, 2), 0, "-0.00"},
      {"0.5", P(3, 3), 0, "0.500"},
      {"123456", P(2, 4), 0, "123456.0000"},
      {"1e38", -1, 2, ""},
      {"1e-39", -1, 2, ""},
      {rep('9', 39), -1, 2, ""},
      {"12e37", -1, 2, ""},
      {"1000", P(5, 2), 2, ""},
      {"12.3", P(3, 3), 2, ""},
      {"123.4e2", P(4, 0), 2, ""},
      {rep('9', 38), P(2, 4), 2, ""},
      {"1.2.3", -1, 4, ""},
      {"12a", -1, 4, ""},
      {"1 2", -1, 4, ""},
      {"1e3.", -1, 4, ""},
      {"0x10", -1, 4, ""},
      {"1e3e4", -1, 4, ""},
      {"\n5", -1, 4, ""},
      {"+ 1", -1, 4, ""},
      {"-+1", -1, 4, ""},
      {"--1", -1, 4, ""},
  };
  for (auto& c : cases) {
    uint8_t r[DEC_MAX_LEN];
    // The length is passed explicitly, so the parser has to respect it and not look for a
    // terminator.
    int rc = str2numeric(c.in.data(), static_cast<int>(c.in.size()), r, c.param);
    EXPECT_EQ(rc, c.code) << "'" << c.in << "' param " << c.param;
    // The output is compared only when success was both expected and reported; the error rows hold
    // an empty string as filler.
    if (rc == 0 && c.code == 0) {
      EXPECT_EQ(fixed(r), c.expect) << "'" << c.in << "' param " << c.param;
    }
  }
}

// The lambdas widen every result to int64_t and capture nothing, so all four parsers fit one
// function pointer type and share a table.
TEST(NumericConv, TextToIntegerWidths) {
  using Fn = int64_t (*)(const char*, int, int*);
  auto i8 = [](const char* t, int n, int* f) -> int64_t { return str2i8(t, n, f); };
  auto i4 = [](const char* t, int n, int* f) -> int64_t { return str2i4(t, n, f); };
  auto i1 = [](const char* t, int n, int* f) -> int64_t { return str2i1(t, n, f); };
  auto i2 = [](const char* t, int n, int* f) -> int64_t { return str2i2(t, n, f); };
  // Fractions are cut after the exponent is applied: "15e-1" is 1.5 and gives 1. The grammar
  // differs from str2numeric: here "5e" and ".e1" are malformed, while " + 5" and a trailing tab
  // are accepted.
  struct {
    Fn fn;
    std::string in;
    int flag;
    int64_t expect;
  } cases[] = {
      {i4, "+-5", 0, -5},        {i4, " + 5", 0, 5},         {i4, "1.5e2", 0, 150},
      {i4, "15e-1", 0, 1},       {i4, "12.34e1", 0, 123},    {i4, "1.2.3", 4, 0},
      {i4, "", 0, 0},            {i4, "-", 0, 0},            {i4, "  +12", 0, 12},
      {i4, "-2147483648", 0, INT32_MIN},
      {i4, "2147483648", 2, 0},  {i4, "1e99", 2, 0},         {i4, "1e-99", 2, 0},
      {i4, " 42\t ", 0, 42},    {i4, "abc", 4, 0},          {i4, "0e5", 0, 0},
      {i4, "1 2", 4, 0},         {i4, "5.", 0, 5},           {i4, "-.5e1", 0, -5},
      {i4, ".e1", 4, 0},         {i4, "1..2", 4, 0},
      {i4, "5e", 4, 0},          {i4, "5e+", 4, 0},          {i4, "5ex", 4, 0},
      {i1, "-128", 0, -128},     {i1, "128", 2, 0},          {i2, "32767", 0, 32767},
      {i2, "-32769", 2, 0},
      {i8, "-9223372036854775808", 0, INT64_MIN},
      {i8, "9223372036854775808", 2, 0},
      {i8, "9223372036854775807", 0, INT64_MAX},
  };
  for (auto& c : cases) {
    // No row expects -1, so a parser that forgets to set the flag is caught.
    int flag = -1;
    int64_t v = c.fn(c.in.data(), static_cast<int>(c.in.size()), &flag);
    EXPECT_EQ(flag, c.flag) << "'" << c.in << "'";
    // The value is checked on failures too: a refused text must return 0, not a partial or clamped
    // number.
    EXPECT_EQ(v, c.expect) << "'" << c.in << "'";
  }
}

TEST(NumericConv, NumericToIntegerTruncatesAndChecksRange) {
  // ASSERT needs a function returning void and leaves only this lambda, not the test around it.
  auto parse = [](const std::string& t, uint8_t* r) {
    ASSERT_EQ(str2numeric(t.data(), static_cast<int>(t.size()), r, -1), 0) << t;
  };
  uint8_t d[DEC_MAX_LEN];
  int flag;
  parse("1.9", d);
  EXPECT_EQ(numeric2i8(d, 17, &flag), 1);
  EXPECT_EQ(flag, 0);
  parse("-1.9", d);
  EXPECT_EQ(numeric2i4(d, 17, &flag), -1);
  parse("9223372036854775808", d);
  numeric2i8(d, 17, &flag);
  EXPECT_EQ(flag, 2);
  parse("-9223372036854775808", d);
  EXPECT_EQ(numeric2i8(d, 17, &flag), INT64_MIN);
  EXPECT_EQ(flag, 0);
  struct {
    const char* in;
    // The fraction is cut before the range check, so -128.99 becomes -128 and fits one byte, while
    // -129 does not.
    int flag;
  } i1[] = {{"127", 0}, {"128", 2}, {"-128", 0}, {"-129", 2}, {"-128.99", 0}};
  for (auto& c : i1) {
    parse(c.in, d);
    numeric2i1(d, 17, &flag);
    EXPECT_EQ(flag, c.flag) << c.in;
  }
  parse("32768", d);
  numeric2i2(d, 17, &flag);
  EXPECT_EQ(flag, 2);
}

TEST(NumericConv, IntegerToNumericWithDeclaredType) {
  uint8_t r[DEC_MAX_LEN];
  EXPECT_EQ(i82numeric(INT64_MIN, r, -1), 0);
  EXPECT_EQ(fixed(r), "-9223372036854775808");
  EXPECT_EQ(i42numeric(-7, r, P(10, 2)), 0);
  EXPECT_EQ(fixed(r), "-7.00");
  // Precision 10 with scale 2 leaves eight whole digits, and this value has ten.
  EXPECT_EQ(i42numeric(2000000000, r, P(10, 2)), 2);
  // The value is 2 to the 32nd, whose low 32 bits are all zero; a range check on a narrowed copy
  // would see 0 and accept it.
  EXPECT_EQ(i82numeric(4294967296LL, r, P(5, 0)), 2);
  EXPECT_EQ(i42numeric(12345, r, P(5, 2)), 2);
  // A param of 0 does not limit the digits here: all five of 32768 are kept.
  EXPECT_EQ(i22numeric(-32768, r, 0), 0);
  EXPECT_EQ(fixed(r), "-32768");
  EXPECT_EQ(i12numeric(-128, r, P(3, 0)), 0);
}

TEST(NumericConv, FloatingPointTruncates) {
  uint8_t r[DEC_MAX_LEN];
  // Doubles without a declared type get up to nine fraction digits, fewer when the whole part is
  // long: 1e30 keeps eight. The top of the range is 128 bits, about 3.4028e38, so 3.4e38 passes
  // and 3.5e38 gives 2. A null expect checks the code alone.
  struct {
    double x;
    int param, code;
    const char* expect;
  } cases[] = {
      {123.456, -1, 0, "123.456000000"},
      {123.456, P(10, 2), 0, "123.45"},
      {1e-10, -1, 0, "0.000000000"},
      {-0.0, -1, 0, "0"},
      {1e-300, -1, 0, "0"},
      {1e30, -1, 0, "1000000000000000019884624838656.00000000"},
      {3.4e38, -1, 0, nullptr},
      {3.5e38, -1, 2, nullptr},
      {1e39, -1, 2, nullptr},
      {INFINITY, -1, 2, nullptr},
      {NAN, -1, 2, nullptr},
  };
  for (auto& c : cases) {
    int rc = r82numeric(c.x, r, c.param);
    EXPECT_EQ(rc, c.code) << c.x;
    if (rc == 0 && c.expect) {
      EXPECT_EQ(fixed(r), c.expect) << c.x;
    }
  }
  EXPECT_EQ(r42numeric(123.456f, r, -1), 0);
  // The nearest float to 123.456 is about 123.45600128, and six fraction digits make its error
  // visible as the final 1.
  EXPECT_EQ(fixed(r), "123.456001");
  EXPECT_EQ(r42numeric(1e-20f, r, -1), 0);
  EXPECT_EQ(fixed(r), "0.000000");
  EXPECT_EQ(r42numeric(16777217.0f, r, -1), 0);
  // 16777217 is one past 2 to the 24th and has no float form, so the literal is already 16777216
  // before the call.
  EXPECT_EQ(fixed(r), "16777216.000000");
  EXPECT_EQ(r42numeric(3e38f, r, -1), 0);
  EXPECT_EQ(r42numeric(INFINITY, r, -1), 2);

  auto to_double = [](const char* t) {
    uint8_t d[DEC_MAX_LEN];
    str2numeric(t, static_cast<int>(strlen(t)), d, -1);
    return numeric2r8(d, 17);
  };
  EXPECT_EQ(to_double("1.5"), 1.5);
  EXPECT_EQ(to_double("-2.25"), -2.25);
  // Doubles of this size are two apart, so the input lies midway between ...994 and ...996.
  // Rounding half to even would choose ...996; the expected ...994 shows that the conversion
  // truncates.
  EXPECT_EQ(to_double("9007199254740995"), 9007199254740994.0);
  // The double literal 0.1 lies slightly above one tenth, so truncation lands on its lower
  // neighbour.
  EXPECT_EQ(to_double("0.1"), std::nextafter(0.1, 0.0));
  EXPECT_EQ(to_double("0"), 0.0);
  uint8_t d[DEC_MAX_LEN];
  str2numeric("0.1", 3, d, -1);
  // 0.1f also lies above one tenth, yet it is expected here, so the float result is not truncated
  // at float precision as the double is at its own.
  EXPECT_EQ(numeric2r4(d, 17), 0.1f);
}

}  // namespace
