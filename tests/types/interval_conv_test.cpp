// Interval conversions: the registered matrix (every pair that converts, and
// no other), rescaling with the leading precision and the fraction rules,
// numbers into intervals, and the overflow checks on products.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "tests/support/cells.h"
#include "types/conv_table.h"
#include "types/decimal.h"
#include "types/interval.h"
#include "types/interval_conv.h"

namespace {

using cells::raised;

// Kinds with a seconds field count in microseconds, so DAY is 86400000000.
constexpr int64_t SEC = 1000000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;
// Packs a type modifier: leading precision in the high 16 bits, fraction digits in the low ones,
// so tm(9, 2) is 589826. The tests pass -1 where no precision is declared.
int tm(int lead, int frac) { return lead << 16 | frac; }

// v is in the kind's own unit: days for IV_D, months for IV_YM, microseconds for IV_DS.
QVVar count_cell(IntervalKind k, int64_t v) {
  QVVar c{};
  set_interval(k, &c, v);
  return c;
}

// The digits are worked out in a full-size buffer, but only the trimmed length goes into the cell,
// as NUMERIC values vary in size.
QVVar numeric(const char* text) {
  uint8_t d[DEC_MAX_LEN];
  str2numeric(text, static_cast<int>(strlen(text)), d, -1);
  QVVar c{};
  var_write(&c, d, static_cast<uint32_t>(numeric_trim_len(d)));
  return c;
}

// The first three kinds convert only among themselves and so do the other ten, because a month has
// no fixed number of days. Any conversion added or removed must be changed in the matrix too.
TEST(IntervalConv, TheMatrixOfRegisteredPairs) {
  // Fills convertor_tab and must run before the lookups. The next test calls it again so that it
  // can also run on its own.
  init_converts_map();
  // Rows: sources in type order; "x" where a conversion is registered.
  const char* matrix[IV_COUNT] = {
      ".xx..........", "xxx..........", "xxx..........", "...xxxxxxxxxx", "....xxxxxxxxx",
      "....xxxxxxxxx", "......xxxxxxx", "......xxxxxxx", "......xxxxxxx", ".........xxxx",
      ".........xxxx", ".........xxxx", ".........xxxx",
  };
  for (int s = 0; s < IV_COUNT; ++s)
    for (int t = 0; t < IV_COUNT; ++t) {
      // Row and column numbers are added to TYPE_INTERVAL_Y, so the type ids must be consecutive
      // and in the order of interval_info. A pair counts as missing when it has no entry or an
      // entry without a function.
      const ConvEntry* e = convertor_tab[TYPE_INTERVAL_Y + s][TYPE_INTERVAL_Y + t];
      bool want = matrix[s][t] == 'x';
      EXPECT_EQ(e != nullptr && e->fn != nullptr, want)
          << interval_info[s].name << " -> " << interval_info[t].name;
    }
  // Numbers and text into intervals, and DAY TO SECOND out to numbers.
  struct {
    int32_t from, to;
  } pairs[] = {{TYPE_TINYINT, TYPE_INTERVAL_Y}, {TYPE_BIGINT, TYPE_INTERVAL_MI},
               {TYPE_INTEGER, TYPE_INTERVAL_D2S}, {TYPE_NUMERIC, TYPE_INTERVAL_H},
               {TYPE_FLOAT, TYPE_INTERVAL_S},    {TYPE_CHAR, TYPE_INTERVAL_H2M},
               {TYPE_INTERVAL_D2S, TYPE_DOUBLE}, {TYPE_INTERVAL_D2S, TYPE_NUMERIC}};
  for (const auto& p : pairs) {
    const ConvEntry* e = convertor_tab[p.from][p.to];
    EXPECT_TRUE(e && e->fn) << p.from << " -> " << p.to;
  }
  EXPECT_EQ(convertor_tab[TYPE_INTERVAL_D][TYPE_CHAR], nullptr);
  EXPECT_EQ(convertor_tab[TYPE_INTERVAL_H2S][TYPE_DOUBLE], nullptr);
}

// Precision is checked on the target's leading field. 5 days are 120 hours and break tm(2, 0) with
// 380, but as DAY TO HOUR the leading field is 5 and one digit is enough. Whole units are cut
// towards zero: 47 months are 3 years, -23 months are -1.
TEST(IntervalConv, RescalingPrecisionAndFractions) {
  // Into DAY TO SECOND, 4.56789 seconds with two digits is cut to 4.56, while into SECOND the same
  // fraction rounds to .57. There an exact half goes down: 0.5 gives 0 and 0.51 gives 1. Width is
  // checked before precision: 3000000 days times 1440 raises 73 even with a precision given, while
  // 100000000 days fit 64 bits and fail only tm(6, 6).
  struct {
    int32_t from, to;
    int64_t count;
    int typmod;
    int64_t want;  // when err is 0
    int err;
  } cases[] = {
      {TYPE_INTERVAL_D, TYPE_INTERVAL_H, 5, -1, 120, 0},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_H, 5, tm(2, 0), 0, 380},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_D2H, 5, tm(1, 0), 120, 0},
      {TYPE_INTERVAL_Y, TYPE_INTERVAL_Y2M, 2, -1, 24, 0},
      {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y2M, 30, tm(1, 0), 30, 0},
      {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y2M, 1200, tm(1, 0), 0, 380},
      {TYPE_INTERVAL_Y2M, TYPE_INTERVAL_Y, 47, -1, 3, 0},
      {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y, -23, tm(1, 0), -1, 0},
      {TYPE_INTERVAL_MON, TYPE_INTERVAL_Y, 1200, tm(2, 0), 0, 380},
      {TYPE_INTERVAL_D2S, TYPE_INTERVAL_D2S, DAY + 2 * HOUR + 3 * MIN + 4567890, tm(6, 2),
       DAY + 2 * HOUR + 3 * MIN + 4560000, 0},
      {TYPE_INTERVAL_D2S, TYPE_INTERVAL_S, DAY + 2 * HOUR + 3 * MIN + 4567890, tm(9, 2),
       93784570000, 0},
      {TYPE_INTERVAL_S, TYPE_INTERVAL_S, -4567890, tm(9, 2), -4560000, 0},
      {TYPE_INTERVAL_S, TYPE_INTERVAL_S, 500000, tm(9, 0), 0, 0},
      {TYPE_INTERVAL_S, TYPE_INTERVAL_S, 510000, tm(9, 0), SEC, 0},
      {TYPE_INTERVAL_S, TYPE_INTERVAL_S, 999999, tm(9, 3), SEC, 0},
      {TYPE_INTERVAL_MI, TYPE_INTERVAL_H2M, 90, -1, 90, 0},
      {TYPE_INTERVAL_MI, TYPE_INTERVAL_M2S, 90, tm(7, 6), 90 * MIN, 0},
      {TYPE_INTERVAL_D2M, TYPE_INTERVAL_M2S, 1530, -1, 1530 * MIN, 0},
      {TYPE_INTERVAL_H, TYPE_INTERVAL_D2S, 6, -1, 6 * HOUR, 0},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_MI, 3000000, -1, 0, 73},  // x 1440 leaves 32 bits
      {TYPE_INTERVAL_D, TYPE_INTERVAL_MI, 3000000, tm(9, 0), 0, 73},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_D2S, INT32_MAX, -1, 0, 73},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_D2S, 100000000, -1, 100000000 * DAY, 0},
      {TYPE_INTERVAL_D, TYPE_INTERVAL_D2S, 100000000, tm(6, 6), 0, 380},
  };
  init_converts_map();
  for (const auto& c : cases) {
    IntervalKind sk = interval_kind(c.from), tk = interval_kind(c.to);
    QVVar src = count_cell(sk, c.count), dst{};
    // The entry is used without a check, so each row has to be a pair marked in the matrix above.
    ConvFn fn = convertor_tab[c.from][c.to]->fn;
    int err = raised([&] { fn(&src, c.typmod, &dst); });
    // ASSERT ends the test here, so an unexpected error is not followed by reading a count that
    // was never written.
    ASSERT_EQ(err, c.err) << interval_info[sk].name << " " << c.count << " -> " << interval_info[tk].name;
    if (!err) {
      EXPECT_EQ(interval_count(tk, &dst), c.want) << interval_info[tk].name;
    }
    // A NULL source must pass through whatever the precision, and must clear dst, which may still
    // hold the count just checked.
    QVVar null = cells::absent();
    fn(&null, c.typmod, &dst);
    EXPECT_FALSE(var_present(&dst));
  }
}

// 4294967301 is 2^32 + 5 and would turn into 5 days if merely cut to 32 bits, so it must raise 73.
// A fraction of a day survives only where the target can hold it: 1.5 gives 36 hours as DAY TO
// SECOND but 1 as DAY. Digits past the microsecond round with halves upwards: 2.0000005 gives
// 2000001, -2.0000005 gives -2000000. With tm(9, 0) a half goes down, so 1.5 seconds become 1.
TEST(IntervalConv, NumbersIntoIntervals) {
  struct {
    ConvFn fn;
    QVVar src;
    int typmod;
    IntervalKind to;
    int64_t want;
    int err;
  } cases[] = {
      {i4_to_tls, cells::of<int32_t>(5), -1, IV_S, 5 * SEC, 0},
      {i4_to_tld, cells::of<int32_t>(1234567890), tm(9, 0), IV_D, 0, 380},
      {i4_to_tld, cells::of<int32_t>(1234567890), -1, IV_D, 1234567890, 0},
      {i8_to_tld, cells::of<int64_t>(4294967301), -1, IV_D, 0, 73},
      {i8_to_tlds, cells::of<int64_t>(-2), -1, IV_DS, -2 * DAY, 0},
      {i8_to_tlds, cells::of<int64_t>(INT64_MAX / 1000), -1, IV_DS, 0, 73},
      {i1_to_tly, cells::of<int8_t>(-7), tm(1, 0), IV_Y, -7, 0},
      {num_to_tlds, numeric("1.5"), -1, IV_DS, 36 * HOUR, 0},
      {num_to_tld, numeric("1.5"), -1, IV_D, 1, 0},
      {num_to_tld, numeric("12345678901"), -1, IV_D, 0, 73},
      {num_to_tls, numeric("2.0000005"), -1, IV_S, 2000001, 0},
      {num_to_tls, numeric("-2.0000005"), -1, IV_S, -2000000, 0},
      {num_to_tlds, numeric("123456789012"), -1, IV_DS, 0, 73},
      {r8_to_tlds, cells::of<double>(0.25), -1, IV_DS, 6 * HOUR, 0},
      {r8_to_tlds, cells::of<double>(1e30), -1, IV_DS, 0, 73},
      {r8_to_tlds, cells::of<double>(NAN), -1, IV_DS, 0, 73},
      {r4_to_tls, cells::of<float>(1.5f), tm(9, 0), IV_S, 1 * SEC, 0},
      {r8_to_tls, cells::of<double>(1.75), tm(9, 0), IV_S, 2 * SEC, 0},
  };
  for (auto& c : cases) {
    QVVar dst{};
    int err = raised([&] { c.fn(&c.src, c.typmod, &dst); });
    ASSERT_EQ(err, c.err) << interval_info[c.to].name << " want " << c.want;
    if (!err) {
      EXPECT_EQ(interval_count(c.to, &dst), c.want) << interval_info[c.to].name;
    }
    // The NUMERIC sources hold bytes of their own, so the row's cell is released after its only
    // use.
    var_release(&c.src);
  }
  // The way back: 6 hours are a quarter of a day, the reverse of the 0.25 row above, once as
  // DOUBLE and once as NUMERIC.
  QVVar six = count_cell(IV_DS, 6 * HOUR), d{};
  tlds_to_double(&six, -1, &d);
  EXPECT_EQ(d.data.r8, 0.25);
  QVVar n{};
  tlds_to_num(&six, -1, &n);
  char buf[80];
  numeric2str(static_cast<const uint8_t*>(var_bytes(&n)), static_cast<int>(var_len(&n)), buf);
  EXPECT_STREQ(buf, "0.25");
  var_release(&n);
}

}  // namespace
