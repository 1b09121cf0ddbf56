// BIGINT, SMALLINT and TINYINT: checked arithmetic, division and remainder
// errors, bit methods, HEX and text forms, range checks of the conversions,
// aggregates and wire forms.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "tests/support/cells.h"
#include "types/int_types.h"
#include "types/numeric.h"

using namespace cells;

namespace {
// Builds the NUMERIC operand of the num_to_* rows from decimal text. That keeps values such as
// -9223372036854775808.9 exact, where a double would lose the fraction.
QVVar num(const char* t) {
  QVVar s = text(t), r{};
  str_to_n(&s, -1, &r);
  return r;
}
}  // namespace

namespace {

// The magnitude of I8_MIN is one more than I8_MAX, which is why I8_MIN * -1 must raise below while
// I8_MIN % -1 is simply 0.
constexpr int64_t I8_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I8_MAX = std::numeric_limits<int64_t>::max();

// The rows sit on both sides of the 64-bit limits: I8_MAX - 1 + 1 and -1 - I8_MAX land exactly on
// a limit and succeed, and one step further raises 73. The remainder takes the sign of the
// dividend, so -7 % 3 is -1 and 7 % -3 is 1.
TEST(Bigint, ArithmeticRaisesOnOverflowAndDivisionOnZero) {
  // err 73: the exact result does not fit 64 bits.
  struct Case { OpFn fn; int64_t a, b, want; int err; } cases[] = {
      {long_add_l, I8_MAX, 1, 0, 73},       {long_add_l, I8_MAX - 1, 1, I8_MAX, 0},
      {long_sub_l, I8_MIN, 1, 0, 73},       {long_sub_l, -1, I8_MAX, I8_MIN, 0},
      {long_mul_l, I8_MAX, 2, 0, 73},       {long_mul_l, I8_MIN, -1, 0, 73},
      {long_mul_l, -4611686018427387904LL, 2, I8_MIN, 0},
      {long_mod, -7, 3, -1, 0},             {long_mod, 7, -3, 1, 0},
      {long_mod, I8_MIN, -1, 0, 0},
  };
  // Rows that raise carry 0 in want only as a filler; it is not compared.
  for (const auto& c : cases) {
    QVVar args[2] = {of<int64_t>(c.a), of<int64_t>(c.b)}, r{};
    int err = raised([&] { c.fn(args, &r); });
    EXPECT_EQ(err, c.err) << c.a << " op " << c.b;
    if (!err) {
      EXPECT_EQ(get<int64_t>(r), c.want) << c.a << " op " << c.b;
    }
  }
  // Division of two BIGINT cells gives a DOUBLE. A BIGINT is 8 bytes long too, so the length alone
  // proves nothing; reading 3.5 back as a double does.
  QVVar args[2] = {of<int64_t>(7), of<int64_t>(2)}, r{};
  long_div_l(args, &r);
  EXPECT_EQ(var_len(&r), 8u);
  EXPECT_EQ(get<double>(r), 3.5);
  // Only the divisor changes. Division and remainder must both report 5, although one gives a
  // DOUBLE and the other a BIGINT.
  args[1] = of<int64_t>(0);
  EXPECT_EQ(raised([&] { long_div_l(args, &r); }), 5);
  EXPECT_EQ(raised([&] { long_mod(args, &r); }), 5);
  // r was filled by the division above, so long_add_l has to mark it absent itself and cannot rely
  // on being handed an empty cell.
  args[1] = absent();
  long_add_l(args, &r);
  EXPECT_FALSE(var_present(&r));
}

// The count is taken modulo 64, also when negative: 64 becomes 0 and leaves 1 unchanged, -1
// becomes 63 and gives I8_MIN, 65 becomes 1 and sets the bit worth 2. The right shift keeps the
// sign, so -8 by 1 is -4.
TEST(Bigint, BitMethodsUseTheLowSixBitsOfTheCount) {
  struct Case { OpFn fn; int64_t x; int32_t n; int64_t want; } cases[] = {
      {shift_l, 1, 63, I8_MIN}, {shift_l, 1, 64, 1}, {shift_l, 1, -1, I8_MIN},
      {shift_r, -8, 1, -4},     {bit_clr, 7, 1, 5},  {bit_set, 0, 65, 2},
  };
  for (const auto& c : cases) {
    // The count is an INTEGER cell even though the value is a BIGINT; the two widths must not be
    // mixed up when adding rows.
    QVVar args[2] = {of<int64_t>(c.x), of<int32_t>(c.n)}, r{};
    c.fn(args, &r);
    EXPECT_EQ(get<int64_t>(r), c.want) << c.x << ", " << c.n;
  }
  // 5 is 101 in binary, so bit 2 is set. The answer comes back as a 4-byte INTEGER, not as a
  // BIGINT or BOOLEAN.
  QVVar args[2] = {of<int64_t>(5), of<int32_t>(2)}, r{};
  bit_test(args, &r);
  EXPECT_EQ(var_len(&r), 4u);
  EXPECT_EQ(get<int32_t>(r), 1);
  QVVar ab[2] = {of<int64_t>(12), of<int64_t>(10)};
  bit_xor(ab, &r);
  EXPECT_EQ(get<int64_t>(r), 6);
  // bit_not takes a single operand, so only the 12 in ab[0] counts and the 10 beside it plays no
  // part.
  bit_not(ab, &r);
  EXPECT_EQ(get<int64_t>(r), ~int64_t(12));
}

// HEX shows the 64-bit pattern in capitals without leading zeros. Negative values therefore come
// out as 16 digits of two's complement, never with a minus sign, while the decimal text does carry
// the sign.
TEST(Bigint, HexAndTextForms) {
  struct Case { int64_t v; const char* hex; const char* text; } cases[] = {
      {0, "0", "0"}, {255, "FF", "255"}, {2147483648LL, "80000000", "2147483648"},
      {-1, "FFFFFFFFFFFFFFFF", "-1"}, {I8_MIN, "8000000000000000", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    QVVar a = of<int64_t>(c.v), r{};
    i8_to_hex(&a, &r);
    EXPECT_EQ(str(r), c.hex) << c.v;
    long_to_str(&a, &r);
    EXPECT_EQ(str(r), c.text) << c.v;
    // r is a new cell for each case, so the text it holds has to be given up here, before the case
    // ends.
    var_release(&r);
  }
}

// The minimum has no positive counterpart in its own width: 32768 does not fit 16 bits and 128
// does not fit 8. Both functions must raise instead of handing the minimum back.
TEST(SmallTinyint, AbsAndNegationRaiseAtTheMinimum) {
  QVVar s = of<int16_t>(-32768), r{};
  EXPECT_EQ(raised([&] { short_abs(&s, &r); }), 73);
  EXPECT_EQ(raised([&] { short_ssub(&s, &r); }), 73);
  QVVar t = of<int8_t>(-128);
  EXPECT_EQ(raised([&] { tiny_abs(&t, &r); }), 73);
  EXPECT_EQ(raised([&] { tiny_ssub(&t, &r); }), 73);
  // -127 is the lowest TINYINT whose negation fits.
  t = of<int8_t>(-127);
  tiny_ssub(&t, &r);
  EXPECT_EQ(get<int8_t>(r), 127);
  t = of<int8_t>(-5);
  tiny_abs(&t, &r);
  EXPECT_EQ(get<int8_t>(r), 5);
}

// The source type decides how fractions meet the limits. A DOUBLE is checked before its fraction
// is dropped, so 32767.9 raises for SMALLINT while -3.9 gives -3. A NUMERIC loses its fraction
// first, so 127.5 becomes 127 and -32768.99 becomes -32768. NaN gives 0, and the double
// 9223372036854775808.0, which I8_MAX rounds to, gives I8_MAX.
TEST(IntConversions, RangeChecksOfEveryKindOfSource) {
  // Text that is not a number gives 71 and a number out of range gives 73; long digits followed by
  // xyz are 71, so syntax wins over range. Leading zeros do not count towards the size. Binary
  // input must have the exact width and is read low byte first: 01 02 becomes 0x0201, and four
  // bytes for a BIGINT raise 71.
  struct Case { ConvFn fn; QVVar src; int err; int64_t want; } cases[] = {
      {i8_to_i2, of<int64_t>(32767), 0, 32767},   {i8_to_i2, of<int64_t>(32768), 73, 0},
      {i4_to_i1, of<int32_t>(-128), 0, -128},     {i4_to_i1, of<int32_t>(-129), 73, 0},
      {i1_to_i8, of<int8_t>(-3), 0, -3},          {r8_to_i2, of<double>(32767.9), 73, 0},
      {r8_to_i2, of<double>(-32768.0), 0, -32768}, {r8_to_i2, of<double>(-3.9), 0, -3},
      {r8_to_i2, of<double>(NAN), 0, 0},          {r4_to_i1, of<float>(127.5f), 73, 0},
      {r8_to_i8, of<double>(9223372036854775808.0), 0, I8_MAX},
      {r8_to_i8, of<double>(1e19), 73, 0},        {r8_to_i8, of<double>(NAN), 0, 0},
      {str_to_i8, text("abc"), 71, 0},            {str_to_i8, text(" -42"), 0, -42},
      {str_to_i8, text("42 "), 0, 42},              {str_to_i8, text("1.5e2"), 0, 150},
      {num_to_i8, num("-9223372036854775808.9"), 0, I8_MIN},
      {num_to_i8, num("9223372036854775808"), 73, 0},
      {num_to_i2, num("-32768.99"), 0, -32768},    {num_to_i2, num("32768"), 73, 0},
      {num_to_i1, num("127.5"), 0, 127},           {num_to_i1, num("-129"), 73, 0},
      {str_to_i8, text("9223372036854775808"), 73, 0},
      {str_to_i8, text("-9223372036854775808"), 0, I8_MIN},
      {str_to_i2, text("40000"), 73, 0},          {str_to_i1, text("-128"), 0, -128},
      {str_to_i8, text("1234567890123456789012345678901xyz"), 71, 0},
      {str_to_i2, text("0000000000000000000000000000000000007"), 0, 7},
      {bin_to_i8, text("abcd"), 71, 0},           {bin_to_i2, text("\x01\x02"), 0, 0x0201},
  };
  // c must stay a reference: the row number in the failure messages is the distance of &c from the
  // start of the array.
  for (auto& c : cases) {
    QVVar r{};
    int err = raised([&] { c.fn(&c.src, -1, &r); });
    EXPECT_EQ(err, c.err) << "case " << (&c - cases);
    if (err) continue;
    ASSERT_TRUE(var_present(&r)) << "case " << (&c - cases);
    // The result's length selects the type to read: 8, 2, otherwise 1 byte. A row converting into
    // INTEGER would need a branch of its own here.
    int64_t got = var_len(&r) == 8 ? get<int64_t>(r) : var_len(&r) == 2 ? get<int16_t>(r) : get<int8_t>(r);
    EXPECT_EQ(got, c.want) << "case " << (&c - cases);
  }
  // r starts as 9 to show that empty text really turns the target into NULL, rather than leaving
  // it alone, giving 0 or raising 71.
  QVVar empty = text(""), r = of<int64_t>(9);
  str_to_i8(&empty, -1, &r);
  EXPECT_FALSE(var_present(&r));
}

// The BIGINT method of that name.
OpFn bigint_method(const char* name) {
  // The search goes by name alone and takes the first match. Callers call the returned pointer
  // directly, so the name must exist in the table.
  for (int i = 0; i < bigint_method_count; i++)
    if (strcmp(bigint_methods[i].name, name) == 0) return bigint_methods[i].fn;
  ADD_FAILURE() << name;
  return nullptr;
}

// With 5 tested against the bounds 5 and 10, the first digit of the name decides: 0 leaves the
// lower bound out and 1 lets it in.
TEST(IntComparisons, BetweenBoundsAndUnknownOperands) {
  struct Case { OpFn fn; int want; } cases[] = {
      {bigint_method("BETWEEN01"), 0}, {bigint_method("BETWEEN10"), 1},  // (5, 5, 10)
  };
  for (const auto& c : cases) {
    QVVar args[3] = {of<int64_t>(5), of<int64_t>(5), of<int64_t>(10)}, r{};
    c.fn(args, &r);
    EXPECT_EQ(boolean(r), c.want);
  }
  // 5 >= 1 holds but the upper bound is absent, so the answer stays open: unknown, stored as 0xFF.
  QVVar args[3] = {of<int64_t>(5), of<int64_t>(1), absent()}, r{};
  bigint_method("BETWEEN11")(args, &r);
  EXPECT_EQ(boolean(r), 0xFF);
  QVVar lt[2] = {of<int64_t>(3), absent()};
  // The operators are reached by position, so reordering the table breaks these checks. Commutator
  // and negator point into the same table, which is why addresses are compared.
  bigint_ops[2].fn(lt, &r);
  EXPECT_EQ(boolean(r), 0xFF);
  EXPECT_STREQ(bigint_ops[2].name, "<");
  EXPECT_EQ(bigint_ops[2].commutator, &bigint_ops[3]);
  EXPECT_EQ(bigint_ops[2].negator, &bigint_ops[5]);
  // NULL sorts after every value and equals another NULL. The length is passed as 8 even with a
  // null pointer, so it is the pointer that marks the NULL.
  EXPECT_EQ(long_cmp(nullptr, 8, nullptr, 8), 0);
  int64_t one = 1;
  EXPECT_EQ(long_cmp(nullptr, 8, &one, 8), 1);
  EXPECT_EQ(long_cmp(&one, 8, nullptr, 8), -1);
}

TEST(IntAggregates, MinMaxOverAbsentValuesAndCount) {
  // A zeroed buffer is the starting state of an aggregate; there is no separate call to set it up.
  alignas(8) uint8_t st[16] = {}, other[16] = {};
  QVVar none = absent(), r = of<int64_t>(1);
  bigint_aggres[1].accumulate(st, &none);
  bigint_aggres[1].result(st, &r);
  EXPECT_FALSE(var_present(&r));
  QVVar v3 = of<int64_t>(3), v9 = of<int64_t>(9);
  // Entry 1 keeps the larger value: st holds 3, other holds 9, and merging other into st gives 9.
  // The absent value fed in earlier must leave no trace.
  bigint_aggres[1].accumulate(st, &v3);
  bigint_aggres[1].accumulate(other, &v9);
  bigint_aggres[1].merge(st, other);
  bigint_aggres[1].result(st, &r);
  EXPECT_EQ(get<int64_t>(r), 9);
  // COUNT skips absent values but, unlike the aggregate above, answers a present 0 when it has
  // seen nothing. The result is a BIGINT even over TINYINT.
  alignas(8) uint8_t cnt[8] = {};
  tinyint_aggres[2].accumulate(cnt, &none);
  tinyint_aggres[2].result(cnt, &r);
  EXPECT_EQ(get<int64_t>(r), 0);
  EXPECT_TRUE(var_present(&r));
}

// A cell goes out as a 4-byte length, high byte first, followed by the value in the same byte
// order. An absent cell is a length of 0 and no more. In text mode the length counts characters,
// so -12 takes 3.
TEST(IntWire, BinaryAndTextForms) {
  struct Case { OutputFn fn; QVVar v; bool text_mode; std::vector<uint8_t> bytes; } cases[] = {
      {long_output, of<int64_t>(1), false, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1}},
      {long_output, absent(), false, {0, 0, 0, 0}},
      {short_output, of<int16_t>(-2), false, {0, 0, 0, 2, 0xFF, 0xFE}},
      {tiny_output, of<int8_t>(5), false, {0, 0, 0, 1, 5}},
      {long_output, of<int64_t>(-12), true, {0, 0, 0, 3, '-', '1', '2'}},
  };
  for (auto& c : cases) {
    Wire w(c.text_mode);
    c.fn(&c.v, w.conn());
    EXPECT_EQ(w.bytes, c.bytes) << "case " << (&c - cases);
  }
}

}  // namespace

// Security labels: level in bits 63-48, categories in bits 47-0.
namespace {

// The level passes through uint16_t so that -1 becomes FFFF in the top 16 bits, and the shift is
// done unsigned. Categories must lie in 0 to 47, since a higher one would alter the level. For
// example, label(2, {1}) is 0x0002000000000002.
int64_t label(int level, std::initializer_list<int> cats) {
  uint64_t v = static_cast<uint64_t>(static_cast<uint16_t>(level)) << 48;
  for (int c : cats) v |= uint64_t{1} << c;
  return static_cast<int64_t>(v);
}

// One label dominates another when its level is at least as high and its categories include all of
// the other's. Level 3 with {1, 2} dominates level 2 with {1} but not level 2 with {1, 4}, as 4 is
// missing. The plain operator answers true or false; its partner ending in 1 raises 348 where the
// answer is false.
TEST(Label, OperatorsTestAndEnforceDominance) {
  int64_t l3_12 = label(3, {1, 2}), l2_1 = label(2, {1}), l2_14 = label(2, {1, 4}), l1 = label(1, {});
  int64_t neg = label(-1, {0});  // a level read as a signed number
  struct Case {
    OpFn test, enforce;
    int64_t a, b;
    bool want;
  } cases[] = {
      {label_ge, label_ge1, l3_12, l2_1, true},   {label_ge, label_ge1, l3_12, l2_14, false},
      {label_g, label_g1, l3_12, l3_12, false},   {label_ge, label_ge1, l3_12, l3_12, true},
      {label_e, label_e1, l2_1, l2_1, true},      {label_e, label_e1, l2_1, l2_14, false},
      {label_l, label_l1, l2_1, l3_12, true},     {label_le, label_le1, l2_14, l3_12, false},
      {label_ge, label_ge1, l1, label(2, {}), false}, {label_le, label_le1, neg, l1, false},
      {label_le, label_le1, label(-1, {}), l1, true},
  };
  for (const auto& c : cases) {
    QVVar args[2] = {of<int64_t>(c.a), of<int64_t>(c.b)}, r{};
    c.test(args, &r);
    EXPECT_EQ(boolean(r), c.want ? 1 : 0) << std::hex << c.a << " vs " << c.b;
    EXPECT_EQ(raised([&] { c.enforce(args, &r); }), c.want ? 0 : 348) << std::hex << c.a << " vs " << c.b;
  }
  // NULL operands give unknown, never an error.
  for (OpFn fn : {label_le, label_le1, label_g1}) {
    QVVar args[2] = {absent(), of<int64_t>(l1)}, r{};
    EXPECT_EQ(raised([&] { fn(args, &r); }), 0);
    EXPECT_EQ(boolean(r), 0xFF);
  }
}

// -1 covers both "dominated" and "incomparable": level 3 with {1} against level 2 with {4} gives
// -1 in either order. The result must therefore not be taken as a total order for sorting.
TEST(Label, CompareOrdersAndIncomparableIsMinusOneBothWays) {
  struct Case { int64_t a, b; int32_t want; } cases[] = {
      {label(2, {1}), label(2, {1}), 0},   {label(3, {1, 2}), label(2, {1}), 1},
      {label(2, {1}), label(3, {1, 2}), -1}, {label(3, {1}), label(2, {4}), -1},
      {label(2, {4}), label(3, {1}), -1},
  };
  for (const auto& c : cases) {
    QVVar args[2] = {of<int64_t>(c.a), of<int64_t>(c.b)}, r{};
    label_cmp(args, &r);
    EXPECT_EQ(get<int32_t>(r), c.want) << std::hex << c.a << " vs " << c.b;
  }
  // An absent operand also gives -1, as a present INTEGER, where the operators above answer
  // unknown.
  QVVar args[2] = {of<int64_t>(1), absent()}, r{};
  label_cmp(args, &r);
  EXPECT_EQ(get<int32_t>(r), -1);
}

}  // namespace
