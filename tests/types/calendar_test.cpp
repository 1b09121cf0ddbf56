// Day numbers and the broken-down date: known days both ways, the limits of
// splitting, and a random round trip checked against an independent civil
// calendar algorithm.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "tests/support/cells.h"
#include "types/calendar.h"

namespace {

using cells::raised;

// Each row goes through tm2date, and rows whose wday is not -1 also go back through date2tm.
// Weekdays count from Sunday as 0: day 19737 gives (19737 + 4) % 7 = 1, a Monday.
TEST(Calendar, KnownDaysBothWays) {
  struct {
    int y, m, d;
    int32_t day;
    // A value of -2 still splits the day but leaves the weekday unchecked.
    int wday;  // -1: not split (year above 9999)
  } cases[] = {
      {1970, 1, 1, 0, 4},          {1969, 12, 31, -1, 3},       {2024, 1, 15, 19737, 1},
      {2000, 2, 29, 11016, 2},     {1900, 3, 1, -25508, 4},     {1900, 2, 28, -25509, 3},
      {1, 1, 1, -719162, 1},       {0, 1, 1, -719528, 6},       {-1, 12, 31, -719529, 5},
      {9999, 12, 31, 2932896, 5},  {-99998, 1, 1, -37243047, -2}, {99999, 12, 31, 35804721, -1},
  };
  for (const auto& c : cases) {
    tagDateTime tm{};
    tm.year = c.y;
    tm.month = c.m;
    tm.day = c.d;
    EXPECT_EQ(tm2date(&tm), c.day) << c.y << "-" << c.m << "-" << c.d;
    if (c.wday == -1) continue;
    tagDateTime out{};
    // Set beforehand so that the check of secs below proves date2tm clears it.
    out.secs = 5;
    date2tm(c.day, &out);
    EXPECT_EQ(out.year, c.y) << c.day;
    EXPECT_EQ(out.month, c.m) << c.day;
    EXPECT_EQ(out.day, c.d) << c.day;
    if (c.wday >= 0) {
      EXPECT_EQ(out.wday, c.wday) << c.day;
    }
    EXPECT_EQ(out.secs, 0);
  }
}

TEST(Calendar, SplittingOutsideTheRangesRaises608) {
  tagDateTime tm{};
  // Splitting accepts days -40896192 to 2932896, so two of these miss by one. Day 35804721 is
  // 99999-12-31, which tm2date builds but date2tm refuses.
  for (int32_t d : {2932897, 35804721, INT32_MAX, -40896193, INT32_MIN})
    EXPECT_EQ(raised([&] { date2tm(d, &tm); }), 608) << d;
  for (int64_t us : {INT64_MAX, INT64_MIN, 2932897 * USECS_PER_DAY})
    EXPECT_EQ(raised([&] { dt2tm(us, &tm); }), 608) << us;
  EXPECT_EQ(raised([&] { dt2tm(2932897 * USECS_PER_DAY - 1, &tm); }), 0);
  EXPECT_EQ(raised([&] { date2tm(-40896192, &tm); }), 0);
}

TEST(Calendar, DatetimeSplitsWithTheFloorRule) {
  tagDateTime tm{};
  // One microsecond before the epoch is day -1 plus 86399 s and 999999 us; rounding toward zero
  // would leave day 0 and a negative time.
  dt2tm(-1, &tm);
  EXPECT_EQ(tm.year, 1969);
  EXPECT_EQ(tm.month, 12);
  EXPECT_EQ(tm.day, 31);
  EXPECT_EQ(tm.secs, 86399);
  EXPECT_EQ(tm.usecs, 999999);
  EXPECT_EQ(tm.wday, 3);
  EXPECT_EQ(tm2dt(&tm), -1);
  // Nothing is checked when building: 30 February is 1 March of a leap year.
  tagDateTime feb{};
  feb.year = 2024;
  feb.month = 2;
  feb.day = 30;
  tagDateTime mar{};
  mar.year = 2024;
  mar.month = 3;
  mar.day = 1;
  EXPECT_EQ(tm2date(&feb), tm2date(&mar));
}

// Days from civil date, an algorithm unrelated to the one under test.
int64_t civil_days(int64_t y, int m, int d) {
  // January and February count with the year before, so the leap day comes last: 29 February gets
  // doy 337 + 28 = 365.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: year -1 falls in era -1 with
  // yoe 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

TEST(Calendar, RandomDaysRoundTripAndAgreeWithTheCivilCalendar) {
  std::mt19937 rng(20240115);
  std::uniform_int_distribution<int32_t> days(CAL_MIN_DAY, 2932896);
  std::uniform_int_distribution<int64_t> us(static_cast<int64_t>(CAL_MIN_DAY) * USECS_PER_DAY,
                                            2932897 * USECS_PER_DAY - 1);
  for (int i = 0; i < 20000; ++i) {
    int32_t d = days(rng);
    tagDateTime tm{};
    date2tm(d, &tm);
    ASSERT_EQ(tm2date(&tm), d);
    ASSERT_EQ(civil_days(tm.year, tm.month, tm.day), d) << tm.year << "-" << tm.month << "-" << tm.day;
    // The second modulo lifts negative remainders: day -5 gives -1, then 6.
    ASSERT_EQ(tm.wday, ((d + 4) % 7 + 7) % 7);
    int64_t t = us(rng);
    tagDateTime dt{};
    dt2tm(t, &dt);
    ASSERT_EQ(tm2dt(&dt), t);
    // The round trip alone would also pass with a negative secs balanced by a later day.
    ASSERT_GE(dt.secs, 0);
    ASSERT_LT(dt.secs, 86400);
  }
}

}  // namespace
