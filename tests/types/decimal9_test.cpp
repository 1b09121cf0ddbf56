// The nine-digit-word decimal library: arithmetic checked against exact
// 128-bit integer arithmetic on random operands, capacity limits with their
// result codes, rounding modes, and the text, integer, floating-point and
// sortable binary conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "types/decimal9.h"

namespace {

using i128 = __int128;

// A record with its own words.
struct D9Rec {
  // Storage for d.buf. The record points into this vector, so the vector must not be resized while
  // d is in use, and helpers take the record by pointer.
  std::vector<int32_t> words;
  Decimal9 d{};
  // The default of 16 words holds 16 x 9 = 144 digits, ample for the operands used here. Tests
  // that probe capacity pass a small length instead. Zeroed words with one integer digit describe
  // the number 0.
  explicit D9Rec(int len = 16) : words(static_cast<size_t>(len), 0) {
    d.len = len;
    d.buf = words.data();
    d.intg = 1;
  }
};

// The end pointer is both input and output: it goes in as the end of the text and comes back as
// the place where parsing stopped. This helper drops that position and returns just the result
// code. The final false leaves the record's digit counts out of play.
int d9_parse(const std::string& text, D9Rec* r) {
  const char* end = text.data() + text.size();
  return internal_str2dec(text.data(), &r->d, &end, false);
}

// Precision 0 and 0 decimals ask for the number's own digits without padding. len goes in as the
// buffer's capacity and comes back as the text length, which is what bounds the returned string.
std::string d9_show(const Decimal9& d) {
  char buf[400];
  int len = sizeof buf;
  EXPECT_EQ(decimal2string(&d, buf, &len, 0, 0, '0'), D9_OK);
  return std::string(buf, static_cast<size_t>(len));
}

// The exact text of v / 10^frac, with frac fraction digits.
std::string d9_exact(i128 v, int frac) {
  // The sign is taken off first because C++ % gives negative digits for a negative v.
  bool neg = v < 0;
  if (neg) v = -v;
  std::string digits;
  // A do loop, so that v = 0 still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  // Pads until one digit stands before the point. With v = 5 and frac = 3, "5" becomes "0005", and
  // the point then goes in at 4 - 3 = 1, giving "0.005".
  if (static_cast<int>(digits.size()) <= frac) digits.insert(0, static_cast<size_t>(frac + 1) - digits.size(), '0');
  if (frac > 0) digits.insert(digits.size() - static_cast<size_t>(frac), ".");
  // A zero is spelled without a minus, so a comparison against this text also requires the library
  // to print a zero result unsigned.
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  return (neg && !zero ? "-" : "") + digits;
}

// Exact for k up to 38; 10^39 no longer fits a signed 128-bit integer.
i128 d9_pow10(int k) {
  i128 p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

struct D9Operand {
  i128 v;  // value times 10^frac
  int frac;
};

// Digit counts are drawn before the value, so short numbers turn up as often as long ones. With no
// digits at all the modulus is 10^0 = 1 and the value is 0, which brings zero operands into the
// mix.
D9Operand d9_random_operand(std::mt19937_64& rng, int max_int, int max_frac) {
  int ni = static_cast<int>(rng() % static_cast<uint64_t>(max_int + 1));
  int nf = static_cast<int>(rng() % static_cast<uint64_t>(max_frac + 1));
  i128 v = static_cast<i128>(rng() % static_cast<uint64_t>(d9_pow10(ni + nf)));
  if (rng() % 2) v = -v;
  return {v, nf};
}

TEST(Decimal9, ArithmeticMatchesExactIntegers) {
  // The fixed seed repeats the same operands on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20260612);
  for (int round = 0; round < 3000; round++) {
    D9Operand x = d9_random_operand(rng, 12, 6), y = d9_random_operand(rng, 12, 6);
    D9Rec a, b;
    ASSERT_EQ(d9_parse(d9_exact(x.v, x.frac), &a), D9_OK);
    ASSERT_EQ(d9_parse(d9_exact(y.v, y.frac), &b), D9_OK);
    // Sums, differences and comparisons need a common scale. For 1.5 and 0.25, f = 2 and the
    // integers are 150 and 25, so the sum is 175, or "1.75". The product uses the unscaled
    // integers: 15 x 25 = 375 with 1 + 2 fraction digits, or "0.375". Operands stay below 10^18,
    // so products stay below 10^36 and fit i128.
    int f = x.frac > y.frac ? x.frac : y.frac;
    i128 xs = x.v * d9_pow10(f - x.frac), ys = y.v * d9_pow10(f - y.frac);
    struct {
      char op;
      i128 value;
      int frac;
    } expect[] = {{'+', xs + ys, f}, {'-', xs - ys, f}, {'*', x.v * y.v, x.frac + y.frac}};
    for (auto& e : expect) {
      // The result gets just the words decimal_result_size asks for, so D9_OK below also shows
      // that this size is enough for the operation.
      D9Rec r(decimal_result_size(&a.d, &b.d, e.op, 0));
      int rc = e.op == '+' ? decimal_add(&a.d, &b.d, &r.d)
               : e.op == '-' ? decimal_sub(&a.d, &b.d, &r.d)
                             : decimal_mul(&a.d, &b.d, &r.d);
      ASSERT_EQ(rc, D9_OK) << d9_exact(x.v, x.frac) << e.op << d9_exact(y.v, y.frac);
      ASSERT_EQ(d9_show(r.d), d9_exact(e.value, e.frac)) << d9_exact(x.v, x.frac) << e.op << d9_exact(y.v, y.frac);
    }
    int c = xs < ys ? -1 : xs > ys ? 1 : 0;
    ASSERT_EQ(decimal_cmp(&a.d, &b.d), c);
    // A zero divisor is skipped here because C++ % by zero is undefined; its result code is
    // checked in the division test.
    if (y.v == 0) continue;
    D9Rec m(16);
    ASSERT_EQ(decimal_mod(&a.d, &b.d, &m.d), D9_OK);
    // C++ % gives the remainder the dividend's sign, and decimal_mod is held to the same rule: -7
    // mod 3 is -1. The result has the larger of the two scales.
    ASSERT_EQ(d9_show(m.d), d9_exact(xs % ys, f)) << d9_exact(x.v, x.frac) << " mod " << d9_exact(y.v, y.frac);
  }
}

TEST(Decimal9, DivisionTruncatesToTheOperandsScalesPlusTheIncrement) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3000; round++) {
    D9Operand x = d9_random_operand(rng, 9, 4), y = d9_random_operand(rng, 9, 4);
    if (y.v == 0) continue;
    int incr = static_cast<int>(rng() % 5);
    D9Rec a, b;
    ASSERT_EQ(d9_parse(d9_exact(x.v, x.frac), &a), D9_OK);
    ASSERT_EQ(d9_parse(d9_exact(y.v, y.frac), &b), D9_OK);
    // Expected fraction digits of the quotient. For 1 / 0.3 with incr = 1, qf = 0 + 1 + 1 = 2, the
    // numerator is 1 x 10^(1+2) = 1000 and the denominator 3 x 10^0 = 3, so q = 333 and the text
    // is "3.33".
    int qf = x.frac + y.frac + incr;
    i128 q = x.v * d9_pow10(y.frac + qf) / (y.v * d9_pow10(x.frac));  // C++ division truncates
    D9Rec r(decimal_result_size(&a.d, &b.d, '/', incr));
    ASSERT_EQ(decimal_div(&a.d, &b.d, &r.d, incr), D9_OK);
    ASSERT_EQ(d9_show(r.d), d9_exact(q, qf)) << d9_exact(x.v, x.frac) << " / " << d9_exact(y.v, y.frac) << " +" << incr;
  }
  D9Rec a, zero, r;
  d9_parse("1.5", &a);
  // A divisor written with a sign and fraction digits must still count as zero.
  d9_parse("-0.000", &zero);
  EXPECT_EQ(decimal_div(&a.d, &zero.d, &r.d, 4), D9_DIV_ZERO);
  EXPECT_EQ(decimal_mod(&a.d, &zero.d, &r.d), D9_DIV_ZERO);
}

TEST(Decimal9, ResultsBeyondTheCapacityDropFractionsThenOverflow) {
  // Capacity is counted in words of nine digits, and integer words take precedence. With two
  // words, 2.123456789123 keeps one integer and one fraction word, which cuts it to nine decimals.
  // 0.125 fits one word because its integer part is zero and needs none.
  struct {
    const char* a;
    const char* b;
    char op;
    int len;
    int code;
    const char* expect;
  } cases[] = {
      {"1.123456789123", "1", '+', 2, D9_TRUNCATED, "2.123456789"},
      {"1.123456789123", "1", '+', 3, D9_OK, "2.123456789123"},
      {"999999999", "1", '+', 1, D9_OVERFLOW, "999999999"},
      {"-999999999", "-1", '+', 1, D9_OVERFLOW, "-999999999"},
      {"123456789", "1000", '*', 1, D9_OVERFLOW, "999999999"},
      {"0.5", "0.25", '*', 1, D9_OK, "0.125"},
      {"1.5", "2.5", '*', 1, D9_TRUNCATED, "3"},  // the integer word leaves no room
      {"1", "3", '/', 2, D9_TRUNCATED, "0.333333333333333333"},
  };
  // The increment of 20 asks 1 / 3 for more fraction digits than two words hold, so the quotient
  // stops at 18 digits with D9_TRUNCATED.
  for (auto& c : cases) {
    D9Rec a, b, r(c.len);
    d9_parse(c.a, &a);
    d9_parse(c.b, &b);
    int rc = c.op == '+' ? decimal_add(&a.d, &b.d, &r.d)
             : c.op == '*' ? decimal_mul(&a.d, &b.d, &r.d)
                           : decimal_div(&a.d, &b.d, &r.d, 20);
    EXPECT_EQ(rc, c.code) << c.a << c.op << c.b;
    // On overflow the record holds the largest value with the result's sign. Just the leading
    // digits are compared, so the test does not fix what follows them.
    if (rc == D9_OVERFLOW) {
      EXPECT_EQ(d9_show(r.d).substr(0, strlen(c.expect)), c.expect) << c.a << c.op << c.b;
    } else {
      EXPECT_EQ(d9_show(r.d), c.expect) << c.a << c.op << c.b;
    }
  }
}

TEST(Decimal9, RoundsInEachMode) {
  // Column i of by_mode is the result for mode value i, so the columns must stay in the order of
  // the Dec9Round enumerators. A negative scale rounds left of the point: 1250 at -2 is a tie
  // between 1200 and 1300, half even takes 1200 and half up 1300. 999999999.95 makes the carry run
  // into a new integer word.
  struct {
    const char* value;
    int scale;
    const char* by_mode[5];  // truncate, half even, half up, ceiling, floor
  } cases[] = {
      {"2.5", 0, {"2", "2", "3", "3", "2"}},
      {"3.5", 0, {"3", "4", "4", "4", "3"}},
      {"-2.5", 0, {"-2", "-2", "-3", "-2", "-3"}},
      {"2.51", 0, {"2", "3", "3", "3", "2"}},
      {"2.49", 0, {"2", "2", "2", "3", "2"}},
      {"-0.001", 2, {"0.00", "0.00", "0.00", "0.00", "-0.01"}},
      {"999999999.95", 1, {"999999999.9", "1000000000.0", "1000000000.0", "1000000000.0", "999999999.9"}},
      {"1234.5", -2, {"1200", "1200", "1200", "1300", "1200"}},
      {"1250", -2, {"1200", "1200", "1300", "1300", "1200"}},
      {"45", -3, {"0", "0", "0", "1000", "0"}},
      {"1.5", 3, {"1.500", "1.500", "1.500", "1.500", "1.500"}},
  };
  for (auto& c : cases)
    for (int mode = 0; mode < 5; mode++) {
      D9Rec a, r;
      d9_parse(c.value, &a);
      ASSERT_EQ(decimal_round(&a.d, &r.d, c.scale, static_cast<Dec9Round>(mode)), D9_OK);
      EXPECT_EQ(d9_show(r.d), c.by_mode[mode]) << c.value << " at " << c.scale << " mode " << mode;
    }
}

TEST(Decimal9, ParsesTextWithExponentsAndReportsBadNumbers) {
  // An exponent without digits is left unread: "12e" stops after 2 bytes. Text with no number sets
  // the value to 0 and moves the end back to the start.
  struct {
    const char* text;
    int code;
    const char* expect;
    int consumed;  // bytes read, -1 for all
  } cases[] = {
      {"  -12.50", D9_OK, "-12.50", -1},
      {"+7", D9_OK, "7", -1},
      {"1.5e3", D9_OK, "1500", -1},
      {"125e-2", D9_OK, "1.25", -1},
      {"1.5E+2x", D9_OK, "150", 6},
      {"12e", D9_OK, "12", 2},
      {"5.", D9_OK, "5", -1},
      {".5", D9_OK, "0.5", -1},
      {"abc", D9_BAD_NUM, "0", 0},
      {"-", D9_BAD_NUM, "0", 0},
      {".", D9_BAD_NUM, "0", 0},
      {"1e999999", D9_OVERFLOW, "", -1},
  };
  for (auto& c : cases) {
    D9Rec r(4);
    // Reset for each case, since the parser overwrites it with the stop position.
    const char* end = c.text + strlen(c.text);
    int rc = internal_str2dec(c.text, &r.d, &end, false);
    EXPECT_EQ(rc, c.code) << c.text;
    // The value left after an exponent overflow is not pinned down, just the code and the bytes
    // read.
    if (c.code != D9_OVERFLOW) {
      EXPECT_EQ(d9_show(r.d), c.expect) << c.text;
    }
    EXPECT_EQ(end - c.text, c.consumed < 0 ? static_cast<long>(strlen(c.text)) : c.consumed) << c.text;
  }
  // Fixed precision: the record's digits on entry bound the value.
  D9Rec r(4);
  // Three integer and two fraction digits: 12.345 loses its last digit, and -1234 has one integer
  // digit too many, so it becomes the largest such value, -999.99.
  r.d.intg = 3;
  r.d.frac = 2;
  const char* t = "12.345";
  const char* end = t + strlen(t);
  EXPECT_EQ(internal_str2dec(t, &r.d, &end, true), D9_TRUNCATED);
  EXPECT_EQ(d9_show(r.d), "12.34");
  // The counts are input in this mode, so they are set again before the second parse.
  r.d.intg = 3;
  r.d.frac = 2;
  t = "-1234";
  end = t + strlen(t);
  EXPECT_EQ(internal_str2dec(t, &r.d, &end, true), D9_OVERFLOW);
  EXPECT_EQ(d9_show(r.d), "-999.99");
}

TEST(Decimal9, PrintsWithFixedPrecisionAndFiller) {
  // prec counts digits on both sides of the point, so 6 and 2 leave four integer places: 12.5
  // prints as 0012.50. The minus sign is not counted. Too many integer digits give the largest
  // value of that shape, 999.99.
  struct {
    const char* value;
    int prec, dec;
    int code;
    const char* expect;
  } cases[] = {
      {"12.5", 6, 2, D9_OK, "0012.50"},
      {"-12.5", 6, 2, D9_OK, "-0012.50"},
      {"12.345", 5, 2, D9_TRUNCATED, "012.34"},
      {"12345", 5, 2, D9_OVERFLOW, "999.99"},
  };
  for (auto& c : cases) {
    D9Rec a;
    d9_parse(c.value, &a);
    char buf[64];
    int len = sizeof buf;
    EXPECT_EQ(decimal2string(&a.d, buf, &len, c.prec, c.dec, '0'), c.code) << c.value;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.expect) << c.value;
  }
  D9Rec a;
  d9_parse("123456", &a);
  // Four bytes cannot hold the six digits of 123456.
  char small[4];
  int len = sizeof small;
  EXPECT_EQ(decimal2string(&a.d, small, &len, 0, 0, '0'), D9_OVERFLOW) << "a buffer too small";
}

TEST(Decimal9, ConvertsIntegersAndDoubles) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; i++) {
    int64_t v = static_cast<int64_t>(rng());
    // Three words hold 27 digits, enough for the 20 digits of the largest uint64_t. The record is
    // reused for the unsigned value, so a sign left by the signed one must be cleared.
    D9Rec r(3);
    ASSERT_EQ(longlong2decimal(v, &r.d), D9_OK);
    ASSERT_EQ(d9_show(r.d), std::to_string(v));
    int64_t back;
    ASSERT_EQ(decimal2longlong(&r.d, &back), D9_OK);
    ASSERT_EQ(back, v);
    uint64_t u = rng();
    ASSERT_EQ(ulonglong2decimal(u, &r.d), D9_OK);
    uint64_t uback;
    ASSERT_EQ(decimal2ulonglong(&r.d, &uback), D9_OK);
    ASSERT_EQ(uback, u);
  }
  // Out-of-range values stop at the nearest limit with D9_OVERFLOW, and fractions are cut toward
  // zero. For the unsigned conversion -1.9 reports overflow rather than truncation, while -0.0 is
  // an ordinary zero.
  struct {
    const char* value;
    int code64;
    int64_t as64;
    int codeu;
    uint64_t asu;
  } cases[] = {
      {"-9223372036854775808", D9_OK, INT64_MIN, D9_OVERFLOW, 0},
      {"9223372036854775808", D9_OVERFLOW, INT64_MAX, D9_OK, 9223372036854775808ULL},
      {"18446744073709551616", D9_OVERFLOW, INT64_MAX, D9_OVERFLOW, UINT64_MAX},
      {"-1.9", D9_TRUNCATED, -1, D9_OVERFLOW, 0},
      {"1.9", D9_TRUNCATED, 1, D9_TRUNCATED, 1},
      {"-0.0", D9_OK, 0, D9_OK, 0},
  };
  for (auto& c : cases) {
    D9Rec r;
    d9_parse(c.value, &r);
    int64_t s;
    uint64_t u;
    EXPECT_EQ(decimal2longlong(&r.d, &s), c.code64) << c.value;
    EXPECT_EQ(s, c.as64) << c.value;
    EXPECT_EQ(decimal2ulonglong(&r.d, &u), c.codeu) << c.value;
    EXPECT_EQ(u, c.asu) << c.value;
  }
  for (double x : {0.0, 1.5, -123.456, 1e-10, 6.02214076e23, -0.1}) {
    D9Rec r;
    ASSERT_EQ(double2decimal(x, &r.d), D9_OK) << x;
    double back;
    ASSERT_EQ(decimal2double(&r.d, &back), D9_OK);
    // Compares within 4 ULPs, so the round trip need not be bit-exact.
    EXPECT_DOUBLE_EQ(back, x);
  }
  D9Rec r;
  EXPECT_EQ(double2decimal(std::numeric_limits<double>::infinity(), &r.d), D9_BAD_NUM);
}

TEST(Decimal9, SortableBinaryFormRoundTripsAndSortsAsTheValues) {
  // A full group of nine digits takes four bytes and a partial one fewer. For (20, 3), the 17
  // integer digits split into 9 + 8 and take 4 + 4 bytes, and the 3 fraction digits take 2, which
  // makes 10.
  struct {
    int p, s, bytes;
  } sizes[] = {{1, 0, 1}, {9, 0, 4}, {10, 0, 5}, {18, 9, 8}, {20, 3, 10}, {38, 10, 18}, {5, 5, 3}};
  for (auto& z : sizes) {
    EXPECT_EQ(decimal_bin_size(z.p, z.s), z.bytes) << z.p << "," << z.s;
    EXPECT_EQ(decimal_size(z.p, z.s), (z.s + 8) / 9 + (z.p - z.s + 8) / 9);
  }
  std::mt19937_64 rng(5);
  const int p = 20, s = 6;
  for (int i = 0; i < 2000; i++) {
    D9Operand x = d9_random_operand(rng, p - s, s), y = d9_random_operand(rng, p - s, s);
    D9Rec a, b;
    // Both values are scaled up to s fraction digits first, so the conversion has nothing to cut
    // and must return D9_OK.
    d9_parse(d9_exact(x.v * d9_pow10(s - x.frac), s), &a);
    d9_parse(d9_exact(y.v * d9_pow10(s - y.frac), s), &b);
    uint8_t ba[32], bb[32];
    ASSERT_EQ(decimal2bin(&a.d, ba, p, s), D9_OK);
    ASSERT_EQ(decimal2bin(&b.d, bb, p, s), D9_OK);
    int n = decimal_bin_size(p, s);
    int byte_order = memcmp(ba, bb, static_cast<size_t>(n));
    // memcmp promises just the sign of its result, so it is reduced to -1, 0 or 1 before it is
    // matched with decimal_cmp.
    byte_order = byte_order < 0 ? -1 : byte_order > 0 ? 1 : 0;
    ASSERT_EQ(byte_order, decimal_cmp(&a.d, &b.d)) << d9_show(a.d) << " vs " << d9_show(b.d);
    D9Rec back;
    ASSERT_EQ(bin2decimal(ba, &back.d, p, s), D9_OK);
    ASSERT_EQ(decimal_cmp(&back.d, &a.d), 0) << d9_show(a.d);
    ASSERT_EQ(back.d.frac, s);
  }
  // Bytes whose groups read beyond nine digits are no number.
  uint8_t bad[16];
  memset(bad, 0xFF, sizeof bad);
  D9Rec r;
  EXPECT_EQ(bin2decimal(bad, &r.d, 18, 0), D9_BAD_NUM);
  // A rejected form leaves a readable zero in the record.
  EXPECT_EQ(d9_show(r.d), "0");
  // Too small a record for the form.
  uint8_t ok[16];
  // The (18, 9) form needs one integer and one fraction word, so a one-word record is refused.
  D9Rec v, tiny(1);
  d9_parse("1.5", &v);
  decimal2bin(&v.d, ok, 18, 9);
  EXPECT_EQ(bin2decimal(ok, &tiny.d, 18, 9), D9_OOM);
}

TEST(Decimal9, ShiftsSizesAndFractions) {
  // A positive k multiplies by 10^k and a negative one divides.
  struct {
    const char* value;
    int k;
    int code;
    const char* expect;
  } shifts[] = {
      {"1.25", 2, D9_OK, "125"},     {"1.25", -3, D9_OK, "0.00125"}, {"123", 10, D9_OK, "1230000000000"},
      {"-5", -1, D9_OK, "-0.5"},     {"0", 5, D9_OK, "0"},
  };
  for (auto& c : shifts) {
    D9Rec r(4);
    d9_parse(c.value, &r);
    EXPECT_EQ(decimal_shift(&r.d, c.k), c.code) << c.value << " << " << c.k;
    EXPECT_EQ(d9_show(r.d), c.expect) << c.value << " << " << c.k;
  }
  D9Rec small(1);
  d9_parse("5", &small);
  // 5 x 10^12 has 13 digits, more than one word holds.
  EXPECT_EQ(decimal_shift(&small.d, 12), D9_OVERFLOW);
  D9Rec m(4);
  max_decimal(12, 4, &m.d);
  EXPECT_EQ(d9_show(m.d), "99999999.9999");
  // Trailing zeros do not count: 1.2500 has two fraction digits in use and 0.000 has none.
  for (auto [text, frac] : std::vector<std::pair<const char*, int>>{{"1.2500", 2}, {"3", 0}, {"0.000", 0}, {"-7.01", 2}}) {
    D9Rec r;
    d9_parse(text, &r);
    EXPECT_EQ(decimal_actual_fraction(&r.d), frac) << text;
  }
  D9Rec a, b;
  d9_parse("12.5", &a);
  d9_parse("-3.125", &b);
  // An operator it has no size for gives -1.
  EXPECT_EQ(decimal_result_size(&a.d, &b.d, '%', 0), -1);
  EXPECT_EQ(decimal_is_zero(&a.d), 0);
  d9_parse("-0.00", &a);
  EXPECT_EQ(decimal_is_zero(&a.d), 1);
}

}  // namespace
