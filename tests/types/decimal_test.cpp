// NUMERIC arithmetic on the stored form: result values with their exact
// scales, signs of zero, overflow and division-by-zero codes, rounding
// family, precision checks and the long-division routine.
#include <gtest/gtest.h>

#include <string>

#include "types/decimal.h"
#include "types/decimal_impl.h"
#include "tests/types/type_test_util.h"

namespace {

using typetest::fixed;

// A number in its stored bytes. The length is worked out from the bytes on each call, so it stays
// right after the bytes change.
struct Dec {
  uint8_t b[DEC_MAX_LEN];
  int len() const { return numeric_trim_len(b); }
};

// The -1 sets no precision or scale limit, so the number keeps the scale it was written with:
// "1.00" and "1" differ as operands of a division.
Dec dec(const std::string& text) {
  Dec d{};
  int rc = str2numeric(text.data(), static_cast<int>(text.size()), d.b, -1);
  EXPECT_EQ(rc, 0) << "parsing " << text;
  return d;
}

// Writes the magnitude directly, for a value of m / 10^scale. This reaches numbers beyond 38
// nines, such as MAX128, and a negative zero with a chosen scale.
Dec from_mag(u128 m, int scale, bool neg = false) {
  Dec d{};
  dec_put(d.b, neg, scale, m);
  return d;
}

// Plain text form, used where the scale is not under test; fixed() serves where trailing zeros
// matter.
std::string text(const uint8_t* r) {
  char buf[80];
  numeric2str(r, DEC_MAX_LEN, buf);
  return buf;
}

std::string nines(int n) { return std::string(n, '9'); }

// 2^128 - 1, a 39-digit number and the largest magnitude 128 bits can hold. 10^38 therefore fits,
// and 10^39 does not.
const u128 MAX128 = ~static_cast<u128>(0);

using BinFn = int (*)(const uint8_t*, int, const uint8_t*, int, uint8_t*);

struct BinCase {
  const char* op;
  std::string a, b;
  int code;
  std::string expect;  // fixed() form, checked when code is 0
};

// A string other than the four tested here falls through to numeric_mod.
BinFn fn_of(const std::string& op) {
  if (op == "+") return numeric_add;
  if (op == "-") return numeric_sub;
  if (op == "*") return numeric_mul;
  if (op == "/") return numeric_div;
  return numeric_mod;
}

TEST(NumericArith, ResultsCarryTheirScaleAndSign) {
  // Codes are 0 for success, 1 for a zero divisor and 2 for overflow. Operands that cancel leave a
  // zero with the sign of the second addend, so 5 - 5, taken as 5 + (-5), is -0. Quotients are
  // rounded and their scale follows both operands: 1 / 3 has six decimals, 1.00 / 3 seven and 1 /
  // 3.000 four. A remainder takes the dividend's sign. A sum too long for 128 bits loses fraction
  // digits by cutting.
  const BinCase cases[] = {
      {"+", "123.45", "0.5", 0, "123.95"},
      {"+", "1", "-2", 0, "-1"},
      {"+", "5", "-3.25", 0, "1.75"},
      {"+", "123.45", "-123.45", 0, "-0.00"},
      {"+", "-123.45", "123.45", 0, "0.00"},
      {"-", "5", "5", 0, "-0"},
      {"+", "0." + nines(38), "100000000000000000000", 0,
       "100000000000000000000." + nines(18)},
      {"*", "0.1", "0.1", 0, "0.01"},
      {"*", "-1.5", "-2", 0, "3.0"},
      {"*", "1.0000000000000000000000000000000000001", "1.0000000000000000000000000000000000001",
       0, "1.00000000000000000000000000000000000020"},
      {"/", "1", "3", 0, "0.333333"},
      {"/", "2", "3", 0, "0.666667"},
      {"/", "1.00", "3", 0, "0.3333333"},
      {"/", "1", "3.000", 0, "0.3333"},
      {"/", "123.456", "7.89", 0, "15.64714829"},
      {"/", "-7", "2", 0, "-3.500000"},
      {"/", "22", "7", 0, "3.142857"},
      {"/", "1", "0.0000001", 0, "10000000.00"},
      {"/", "1", "30000000000", 0, "0.000000000033333"},
      {"/", nines(38), "3", 0, "33333333333333333333333333333333333333.0"},
      {"%", "10", "3", 0, "1"},
      {"%", "-10", "3", 0, "-1"},
      {"%", "10", "-3", 0, "1"},
      {"%", "10.5", "3", 0, "1.5"},
      {"%", "10", "0.3", 0, "0.1"},
      {"%", "7.25", "0.5", 0, "0.25"},
      {"%", "5.5", "5.5", 0, "0.0"},
      {"%", "0." + nines(38), nines(38), 0, "0." + nines(38)},
      {"*", "10000000000000000000", "10000000000000000000", 0,
       "100000000000000000000000000000000000000"},
      {"*", nines(20), nines(20), 2, ""},
      {"/", nines(38), "0.1", 2, ""},
      {"/", "1", "0", 1, ""},
      {"%", "1", "0.00", 1, ""},
  };
  for (const BinCase& c : cases) {
    Dec a = dec(c.a), b = dec(c.b);
    uint8_t r[DEC_MAX_LEN];
    int rc = fn_of(c.op)(a.b, a.len(), b.b, b.len(), r);
    EXPECT_EQ(rc, c.code) << c.a << " " << c.op << " " << c.b;
    // The result bytes are read as a number just when success was both expected and returned.
    if (rc == 0 && c.code == 0) {
      EXPECT_EQ(fixed(r), c.expect) << c.a << " " << c.op << " " << c.b;
    }
    // Overflow is reported twice, by the code and by a flag in the first stored byte, so a result
    // passed on without its code can still be recognised.
    if (rc == 2) {
      EXPECT_TRUE(r[0] & DEC_OVERFLOW) << c.a << " " << c.op << " " << c.b;
    }
  }
}

TEST(NumericArith, OverflowBeyond128Bits) {
  Dec max = from_mag(MAX128, 0), one = dec("1");
  // 2^127 - (-2^127) is 2^128, one more than the largest magnitude, so the subtraction has to
  // notice the carry out of 128 bits.
  Dec top = from_mag(static_cast<u128>(1) << 127, 0);
  Dec neg_top = from_mag(static_cast<u128>(1) << 127, 0, true);
  uint8_t r[DEC_MAX_LEN];
  EXPECT_EQ(numeric_add(max.b, max.len(), one.b, one.len(), r), 2);
  EXPECT_TRUE(r[0] & DEC_OVERFLOW);
  EXPECT_EQ(numeric_sub(top.b, top.len(), neg_top.b, neg_top.len(), r), 2);
  // The limit is 128 bits and not 38 digits: 38 nines plus 1 is 10^38, which still fits.
  Dec big = dec(nines(38));
  EXPECT_EQ(numeric_add(big.b, big.len(), one.b, one.len(), r), 0);
  EXPECT_EQ(text(r), "1" + std::string(38, '0'));

  // 2^127 x 4 drops one digit at scale 2, overflows at scale 0.
  Dec at2 = from_mag(static_cast<u128>(1) << 127, 2);
  // 2^129 does not fit, but a tenth of it does, so giving up one decimal saves the result. At
  // scale 0 there is no decimal to give up.
  EXPECT_EQ(numeric_mul_int64(at2.b, at2.len(), 4, r), 0);
  EXPECT_EQ(dec_scale(r), 1);
  EXPECT_EQ(numeric_mul_int32(top.b, top.len(), 4, r), 2);
  Dec x = dec("1.25");
  // The magnitude of INT64_MIN is 2^63, which int64_t cannot hold as a positive number. 1.25 x
  // -2^63 is the whole number checked below.
  EXPECT_EQ(numeric_mul_int64(x.b, x.len(), INT64_MIN, r), 0);
  EXPECT_EQ(text(r), "-11529215046068469760");
  EXPECT_EQ(numeric_mul_int32(x.b, x.len(), -2, r), 0);
  EXPECT_EQ(fixed(r), "-2.50");
}

TEST(NumericArith, CompareByValueAbsentLast) {
  // Equality ignores scale and the sign of zero. The pair with 38 nines after the point cannot be
  // compared by plain scaling: 10^20 at scale 38 would be 10^58, beyond 128 bits.
  struct {
    std::string a, b;
    int expect;
  } cases[] = {
      {"1.0", "1", 0},   {"-1", "1", -1},  {"-2", "-1", -1},   {"0.00", "-0", 0},
      {"1.5", "1.49", 1}, {"-1.5", "-1.49", -1},
      {"0." + nines(38), "100000000000000000000", -1},
      {nines(38), "0.5", 1},
  };
  for (auto& c : cases) {
    Dec a = dec(c.a), b = dec(c.b);
    EXPECT_EQ(numeric_cmp(a.b, a.len(), b.b, b.len()), c.expect) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign of the result, which a sort relies on.
    EXPECT_EQ(numeric_cmp(b.b, b.len(), a.b, a.len()), -c.expect) << c.b << " vs " << c.a;
  }
  Dec neg_zero = from_mag(0, 2, true), zero = dec("0");
  EXPECT_EQ(numeric_cmp(neg_zero.b, 2, zero.b, 2), 0);
  Dec one = dec("1");
  // A null pointer with length 0 stands for an absent value. It sorts after a present one and
  // equals another absent one.
  EXPECT_EQ(numeric_cmp(nullptr, 0, one.b, 2), 1);
  EXPECT_EQ(numeric_cmp(one.b, 2, nullptr, 0), -1);
  EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(NumericArith, RoundTruncCeilFloorKeepTheScale) {
  using Fn = int (*)(const uint8_t*, int, int, uint8_t*);
  // k is the number of fraction digits kept, and a negative k clears digits left of the point. The
  // dropped places turn into zeros, so the scale stays: 1234.5678 at k = 2 gives 1234.5700. Ties
  // in round go away from zero, -2.5 to -3.0, and a result of zero keeps its minus, as -0.4 to
  // -0.0 shows.
  struct {
    Fn fn;
    const char* name;
    std::string a;
    int k;
    std::string expect;
  } cases[] = {
      {numeric_round, "round", "2.5", 0, "3.0"},
      {numeric_round, "round", "-2.5", 0, "-3.0"},
      {numeric_round, "round", "1.49", 0, "1.00"},
      {numeric_round, "round", "1234.5678", 2, "1234.5700"},
      {numeric_round, "round", "1250", -2, "1300"},
      {numeric_round, "round", "1234.5", -2, "1200.0"},
      {numeric_round, "round", "9.99", 1, "10.00"},
      {numeric_round, "round", "1.5", 3, "1.5"},
      {numeric_round, "round", "-0.4", 0, "-0.0"},
      {numeric_trunc, "trunc", "-1.5", 0, "-1.0"},
      {numeric_trunc, "trunc", "1234.5", -2, "1200.0"},
      {numeric_trunc, "trunc", "1234.5678", 2, "1234.5600"},
      {numeric_ceil, "ceil", "-1.5", 0, "-1.0"},
      {numeric_ceil, "ceil", "1.49", 0, "2.00"},
      {numeric_ceil, "ceil", "-9.99", 1, "-9.90"},
      {numeric_floor, "floor", "-1.49", 0, "-2.00"},
      {numeric_floor, "floor", "-0.4", 0, "-1.0"},
      {numeric_floor, "floor", "-9.99", 1, "-10.00"},
      // Every digit dropped: more digits than the power tables hold.
      {numeric_round, "round", "0." + nines(38), -5, "0." + std::string(38, '0')},
      {numeric_trunc, "trunc", nines(38), -60, "0"},
      {numeric_round, "round", nines(38), -60, "0"},
      // The lowest count must not wrap the digit arithmetic.
      {numeric_round, "round", "1", INT32_MIN, "0"},
      {numeric_trunc, "trunc", "-12.5", INT32_MIN, "-0.0"},
  };
  for (auto& c : cases) {
    Dec a = dec(c.a);
    uint8_t r[DEC_MAX_LEN];
    EXPECT_EQ(c.fn(a.b, a.len(), c.k, r), 0) << c.name << "(" << c.a << ", " << c.k << ")";
    EXPECT_EQ(fixed(r), c.expect) << c.name << "(" << c.a << ", " << c.k << ")";
  }
  // A whole unit of 10^39 or more cannot be held.
  Dec big = dec(nines(38));
  uint8_t r[DEC_MAX_LEN];
  EXPECT_EQ(numeric_ceil(big.b, big.len(), -39, r), 2);
  // MAX128 ends in 455, so rounding to tens would give ...460, which passes the 128-bit limit. The
  // temporary lives until the end of the full expression, so its bytes stay valid during the call.
  EXPECT_EQ(numeric_round(from_mag(MAX128, 0).b, 17, -1, r), 2);
  Dec neg = dec("-0.5");
  // Floor moves away from zero for a negative number, so even -0.5 would have to become -10^45.
  EXPECT_EQ(numeric_floor(neg.b, neg.len(), -45, r), 2);
}

TEST(NumericArith, RescaleAndPrecision) {
  uint8_t r[DEC_MAX_LEN];
  Dec a = dec("1.29"), n = dec("-1.29");
  // The parameter packs precision into the upper 16 bits and scale into the lower 16. Lowering the
  // scale cuts digits and does not round, so 1.29 becomes 1.2 and -1.29 becomes -1.2.
  EXPECT_EQ(numeric_adj_scale(a.b, a.len(), (10 << 16) | 1, r), 0);
  EXPECT_EQ(fixed(r), "1.2");
  EXPECT_EQ(numeric_adj_scale(n.b, n.len(), (10 << 16) | 1, r), 0);
  EXPECT_EQ(fixed(r), "-1.2");
  EXPECT_EQ(numeric_adj_scale(a.b, a.len(), (10 << 16) | 4, r), 0);
  EXPECT_EQ(fixed(r), "1.2900");
  // A parameter of -1 leaves the number as it is.
  EXPECT_EQ(numeric_adj_scale(a.b, a.len(), -1, r), 0);
  EXPECT_EQ(fixed(r), "1.29");
  Dec big = dec(nines(38));
  // Two added decimals would make 40 digits, past both the precision of 38 and the 128-bit limit.
  EXPECT_EQ(numeric_adj_scale(big.b, big.len(), (38 << 16) | 2, r), 2);

  // Precision 5 with scale 2 leaves three integer digits, so 999.99 passes and 1000.00 does not.
  // Precision 1 with scale 1 leaves none, so 0.5 passes and 1.0 fails. Parameters -1 and 0 set no
  // limit.
  struct {
    std::string v;
    int param, expect;
  } checks[] = {
      {"999.99", (5 << 16) | 2, 0}, {"1000.00", (5 << 16) | 2, 2}, {"0.5", (1 << 16) | 1, 0},
      {"1.0", (1 << 16) | 1, 2},    {nines(38), -1, 0},             {nines(38), 0, 0},
  };
  for (auto& c : checks) {
    Dec d = dec(c.v);
    EXPECT_EQ(check_numeric(d.b, d.len(), c.param), c.expect) << c.v << " param " << c.param;
  }
  // The value decides and not the scale: 3.000 counts as an integer.
  EXPECT_EQ(numeric_is_integer(dec("3.000").b, 17), 1);
  EXPECT_EQ(numeric_is_integer(dec("3.001").b, 17), 0);
  EXPECT_EQ(numeric_is_integer(dec("12").b, 17), 1);
}

TEST(NumericArith, LongDivisionIsExact) {
  // Dividends of 256 bits against divisors of one to four words, checked by
  // q x d + r == dividend and r < d.
  const u128 divisors[] = {
      7,
      (static_cast<u128>(1) << 40) + 12345,
      (static_cast<u128>(0xFFFFFFFFu) << 64) | 0x123456789ULL,
      (static_cast<u128>(1) << 96) + 1,
      MAX128,
      (static_cast<u128>(1) << 127) | 5,
  };
  U256 dividend = u256_mul(MAX128 - 12345, (static_cast<u128>(0xDEADBEEFCAFEULL) << 60) | 77);
  for (u128 d : divisors) {
    // The routine works on arrays of 32-bit words, lowest first: four for the divisor and
    // remainder, eight for the dividend and quotient.
    uint32_t div[4], q[8] = {}, rem[4] = {};
    memcpy(div, &d, 16);
    ASSERT_EQ(ldigit_div(reinterpret_cast<const uint32_t*>(dividend.w), div, q, rem), 0);
    U256 qq;
    memcpy(qq.w, q, 32);
    u128 rr;
    memcpy(&rr, rem, 16);
    EXPECT_LT(rr, d);
    // q x d fits in 256 bits because q x d <= dividend.
    U256 back = u256_mul_u128(qq, d);
    u128 lo = u256_lo(back);
    u128 sum_lo = lo + rr;
    // Unsigned addition wraps, so a sum smaller than one of its addends means a carry, which has
    // to be added to the upper half before the halves are compared.
    uint64_t carry = sum_lo < lo;
    U256 expect = dividend;
    u128 exp_hi = (static_cast<u128>(expect.w[3]) << 64) | expect.w[2];
    u128 got_hi = ((static_cast<u128>(back.w[3]) << 64) | back.w[2]) + carry;
    EXPECT_TRUE(sum_lo == u256_lo(expect) && got_hi == exp_hi)
        << "divisor words " << div[3] << " " << div[2] << " " << div[1] << " " << div[0];
  }
  uint32_t zero[4] = {}, q[8] = {};
  // A zero divisor gives 2 here, while numeric_div reports 1 for it. The remainder pointer may be
  // null.
  EXPECT_EQ(ldigit_div(reinterpret_cast<const uint32_t*>(dividend.w), zero, q, nullptr), 2);
}

TEST(NumericArith, ShiftByPowersOfTen) {
  uint32_t w[8] = {123, 0, 0, 0, 0, 0, 0, 0};
  // A positive count multiplies by that power of ten. 123 x 10^30 stays below 2^128, so the lower
  // four words read into v hold the whole number.
  ldigit_shift10(w, 8, 30);
  u128 v;
  memcpy(&v, w, 16);
  EXPECT_TRUE(v == 123 * e10n[30]);
  // A negative count divides: 123 x 10^30 / 10^25 leaves 123 x 10^5 = 12300000.
  ldigit_shift10(w, 8, -25);
  memcpy(&v, w, 16);
  EXPECT_TRUE(v == 12300000);
  ldigit_shift10(w, 8, 3);
  // 12300000000 is larger than 2^32, so the first word holds just its low 32 bits and the rest
  // carries into w[1].
  EXPECT_EQ(w[0], 12300000000ULL & 0xFFFFFFFF);
}

}  // namespace
