// The temporal comparison family: keys without offsets, the unknown BOOLEAN
// for absent operands, BETWEEN bounds, MIN/MAX ties, nulls and merged partial
// states, and the null order of the compare routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/cells.h"
#include "types/calendar.h"
#include "types/temporal_cmp.h"

namespace {

// Builds the 6-byte value directly: four bytes of UTC milliseconds, then the offset in minutes. No
// parser is involved, so a test can use keys outside one day.
QVVar timez(int32_t stored_ms, int16_t offset) {
  uint8_t b[6];
  memcpy(b, &stored_ms, 4);
  memcpy(b + 4, &offset, 2);
  QVVar c{};
  var_set_fixed(&c, b, 6);
  return c;
}
// Ten bytes, UTC microseconds and then the offset. It goes through var_write, not var_set_fixed,
// and such a cell is given back with var_release.
QVVar dtz(int64_t stored_us, int16_t offset) {
  uint8_t b[10];
  memcpy(b, &stored_us, 8);
  memcpy(b + 8, &offset, 2);
  QVVar c{};
  var_write(&c, b, 10);
  return c;
}
// The offset follows the key, so at is 4 for a TIME and 8 for a DATETIME with zone. memcpy avoids
// an unaligned read.
int16_t offset_of(const QVVar& c, int at) {
  int16_t o;
  memcpy(&o, static_cast<const uint8_t*>(var_bytes(&c)) + at, 2);
  return o;
}

TEST(TemporalCompare, KeysOnlyAndUnknownForNull) {
  using namespace temporal;
  // 10:00+08:00 and 02:00+00:00 are the same UTC time of day.
  QVVar tz[2] = {timez(2 * 3600000, 480), timez(2 * 3600000, 0)};
  QVVar r{};
  cmp_op<TK_TIMEZ, CMP_EQ>(tz, &r);
  EXPECT_EQ(cells::boolean(r), 1);
  // Both keys are 0 and only the offsets differ, so "not equal" must be false.
  QVVar z[2] = {dtz(0, 480), dtz(0, -300)};
  cmp_op<TK_DATETIMEZ, CMP_NE>(z, &r);
  EXPECT_EQ(cells::boolean(r), 0);
  QVVar d[2] = {cells::of<int32_t>(19737), cells::absent()};
  cmp_op<TK_DATE, CMP_EQ>(d, &r);
  // Unknown is a present cell with a special value, not an absent one.
  EXPECT_TRUE(var_present(&r));
  EXPECT_EQ(r.data.i4, -1);  // four 0xFF bytes
  struct {
    CmpKind kind;
    int lt, eq, gt;
  } truth[] = {{CMP_EQ, 0, 1, 0}, {CMP_NE, 1, 0, 1}, {CMP_LT, 1, 0, 0},
               {CMP_GT, 0, 0, 1}, {CMP_LE, 1, 1, 0}, {CMP_GE, 0, 1, 1}};
  // Indexed by t.kind below, so the order must follow the values of CmpKind.
  OpFn dt_ops[] = {cmp_op<TK_DATETIME, CMP_EQ>, cmp_op<TK_DATETIME, CMP_NE>,
                   cmp_op<TK_DATETIME, CMP_LT>, cmp_op<TK_DATETIME, CMP_GT>,
                   cmp_op<TK_DATETIME, CMP_LE>, cmp_op<TK_DATETIME, CMP_GE>};
  for (const auto& t : truth) {
    int expect[3] = {t.lt, t.eq, t.gt};
    // Against -1 these give less, equal and greater. The differences are INT64_MIN and INT64_MAX,
    // so a routine that narrowed a difference to 32 bits would see 0 and -1 and answer wrongly.
    int64_t rights[3] = {INT64_MAX, -1, INT64_MIN};
    for (int i = 0; i < 3; ++i) {
      QVVar a[2] = {cells::of<int64_t>(-1), cells::of<int64_t>(rights[i])};
      dt_ops[t.kind](a, &r);
      EXPECT_EQ(cells::boolean(r), expect[i]) << "kind " << t.kind << " case " << i;
    }
  }
}

TEST(TemporalCompare, BetweenBounds) {
  using namespace temporal;
  // The cells are value, low and high. The two flags make the low and the high bound inclusive, in
  // that order: 5 in 5..9 fails with both open and passes once the low end is closed.
  QVVar a[3] = {cells::of<int32_t>(5), cells::of<int32_t>(5), cells::of<int32_t>(9)};
  QVVar r{};
  between<TK_DATE, false, false>(a, &r);
  EXPECT_EQ(cells::boolean(r), 0);
  between<TK_DATE, true, false>(a, &r);
  EXPECT_EQ(cells::boolean(r), 1);
  a[0] = cells::of<int32_t>(9);
  between<TK_TIME, true, false>(a, &r);
  EXPECT_EQ(cells::boolean(r), 0);
  between<TK_TIME, false, true>(a, &r);
  EXPECT_EQ(cells::boolean(r), 1);
  // One absent bound makes the answer unknown, even though 9 does satisfy the low bound 5.
  a[2] = cells::absent();
  between<TK_TIME, true, true>(a, &r);
  EXPECT_EQ(cells::boolean(r), 0xFF);
}

TEST(TemporalCompare, MinMaxKeepFirstOfEqualsAndMergeAsOnePass) {
  using namespace temporal;
  // The macro yields two entries, MIN first and then MAX. The state takes one byte more than the
  // value: 7 for 6 bytes, and 11 for 10 further down.
  const Aggre aggs[] = {TEMPORAL_MIN_MAX("TIME WITH TIME ZONE", TK_TIMEZ)};
  const Aggre& mn = aggs[0];
  const Aggre& mx = aggs[1];
  EXPECT_EQ(mn.state_size, 7);
  std::vector<QVVar> vals = {timez(2 * 3600000, 480), cells::absent(), timez(2 * 3600000, 0),
                             timez(-25200000, 480), timez(90000000, -60), timez(90000000, 60)};
  // Feeds the rows before split to s1 and the others to s2, then merges s2 into s1. A split at
  // either end leaves one state without rows, which the merge must treat as no value. The earlier
  // rows belong in s1 so that ties keep their first offset.
  auto run = [](const Aggre& a, std::vector<QVVar>& in, size_t split) {
    alignas(8) uint8_t s1[AGG_STATE_MAX] = {}, s2[AGG_STATE_MAX] = {};
    a.ini(s1);
    a.ini(s2);
    for (size_t i = 0; i < in.size(); ++i) a.accumulate(i < split ? s1 : s2, &in[i]);
    a.merge(s1, s2);
    a.final(s1);
    QVVar out{};
    a.result(s1, &out);
    return out;
  };
  for (size_t split : {vals.size(), size_t{0}, size_t{3}}) {
    QVVar lo = run(mn, vals, split);
    EXPECT_EQ(lo.data.i4, -25200000);
    QVVar hi = run(mx, vals, split);
    EXPECT_EQ(hi.data.i4, 90000000);
    EXPECT_EQ(offset_of(hi, 4), -60) << "split " << split;
  }
  std::vector<QVVar> ties = {timez(7, 480), timez(7, 0)};
  EXPECT_EQ(offset_of(run(mn, ties, 2), 4), 480);
  std::vector<QVVar> nulls = {cells::absent(), cells::absent()};
  EXPECT_FALSE(var_present(&nulls[0]));
  QVVar none = run(mx, nulls, 1);
  EXPECT_FALSE(var_present(&none));
  // The 10-byte zone values come back out of line with their offset.
  const Aggre zaggs[] = {TEMPORAL_MIN_MAX("DATETIME WITH TIME ZONE", TK_DATETIMEZ)};
  // With split 1 the largest value, 300, lies in the second state, so it and its offset must
  // survive the merge.
  std::vector<QVVar> zs = {dtz(100, 60), dtz(300, -120), dtz(200, 0)};
  QVVar zmax = run(zaggs[1], zs, 1);
  ASSERT_EQ(var_len(&zmax), 10u);
  EXPECT_EQ(offset_of(zmax, 8), -120);
  EXPECT_EQ(zaggs[1].state_size, 11);
  for (auto& z : zs) var_release(&z);
  var_release(&zmax);
}

// The null order differs by type: an absent DATE or DATETIME compares as greater, an absent
// DATETIME WITH TIME ZONE as smaller, and two absent values are equal.
TEST(TemporalCompare, CompareRoutinesOrderNulls) {
  int32_t d = 1;
  int64_t t = 1;
  EXPECT_EQ(date_cmp(nullptr, 0, &d, 4), 1);
  EXPECT_EQ(date_cmp(&d, 4, nullptr, 0), -1);
  EXPECT_EQ(dt_cmp(nullptr, 0, &t, 8), 1);
  EXPECT_EQ(dtz_cmp(nullptr, 0, &t, 10), -1);
  EXPECT_EQ(dtz_cmp(&t, 10, nullptr, 0), 1);
  EXPECT_EQ(dtz_cmp(nullptr, 0, nullptr, 0), 0);
  // The date counts as its midnight, so day 1 is before noon of day 1 and equal to USECS_PER_DAY.
  // The operands may come in either order, with lengths 4 and 8 telling them apart.
  int64_t noon = USECS_PER_DAY + 12 * 3600000000LL;
  EXPECT_EQ(w_date_cmp_datetime_op(&d, 4, &noon, 8), -1);
  int64_t midnight = USECS_PER_DAY;
  EXPECT_EQ(w_date_cmp_datetime_op(&midnight, 8, &d, 4), 0);
}

}  // namespace
