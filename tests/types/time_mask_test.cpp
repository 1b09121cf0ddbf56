// Format masks: parsing text into fields (separators, ranges, zones, BC, the
// two-digit year with an injected clock), printing fields (12-hour dial,
// rounding of fractions, BC years, tokens without a printed form) and the
// bounded printer on long masks.
#include <gtest/gtest.h>

#include <string>

#include "server/clock.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "types/time_mask.h"

namespace {

using cells::raised;

// The fields not passed, has_tz and tz_minutes among them, are zeroed by the braces. secs counts
// from midnight with hours and minutes folded in, so 10:20:30 is 10 * 3600 + 20 * 60 + 30 = 37230.
// wday starts at 0 for Sunday: the Monday 2024-01-15 is passed as 1.
tagDateTime fields(int y, int m, int d, int secs = 0, int usecs = 0, int wday = 0) {
  tagDateTime tm{};
  tm.year = y;
  tm.month = m;
  tm.day = d;
  tm.secs = secs;
  tm.usecs = usecs;
  tm.wday = wday;
  return tm;
}

TEST(TimeMask, ParsesTextByMask) {
  struct {
    const char* text;
    const char* mask;
    // Fraction digits kept when parsing. Digits beyond them are cut and not rounded: .123456 at 3
    // leaves 123000 microseconds, .999999 at 0 leaves none and does not carry into the seconds. At
    // 9, .5 still gives 500000, as the field holds microseconds.
    int frac;
    bool ok;
    // The defaults let a refused row stop after ok. A BC year is stored as 1 minus its number: 2
    // BC is -1 and 2024 BC is -2023. tz is in signed minutes, the sign covering hours and minutes
    // alike: -12:59 is -(12 * 60 + 59) = -779.
    int y = 0, m = 0, d = 0, secs = 0, usecs = 0, has_tz = 0, tz = 0;
  } cases[] = {
      {"2024-01-15", nullptr, 6, true, 2024, 1, 15, 0, 0, 0, 0},
      {"  2024-1-5 7:8:9", "", 6, true, 2024, 1, 5, 7 * 3600 + 8 * 60 + 9, 0, 0, 0},
      {"2024/01/15", nullptr, 6, false},
      {"20240115", "YYYYMMDD", 6, true, 2024, 1, 15, 0, 0, 0, 0},
      {"2024-01-15", "yyyymmdd", 6, true, 2024, 1, 15, 0, 0, 0, 0},
      {"2024-02-30", nullptr, 6, false},
      {"2023-02-29", nullptr, 6, false},
      {"2024-02-29", nullptr, 6, true, 2024, 2, 29, 0, 0, 0, 0},
      {"0000-01-01", nullptr, 6, false},
      {"0001-01-01 BC", "YYYY-MM-DD", 6, false},
      {"0002-01-01 BC", "YYYY-MM-DD", 6, true, -1, 1, 1, 0, 0, 0, 0},
      {"2024-01-15 10:20:30 bc", nullptr, 6, true, -2023, 1, 15, 37230, 0, 0, 0},
      // A date alone: the time tokens of the mask find no digit and leave
      // the suffix to the AD/BC rule instead of passing over it.
      {"2024-01-01 BC", nullptr, 6, true, -2023, 1, 1, 0, 0, 0, 0},
      {"0001-01-01 BC", nullptr, 6, false},
      {"0002-03-04 bc", nullptr, 6, true, -1, 3, 4, 0, 0, 0, 0},
      {"2024-01-01 AD", nullptr, 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"2024-01-01 xyz", nullptr, 6, false},
      {"2024-01-01 BC x", nullptr, 6, false},
      {"2024-01-01  ", nullptr, 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"2024-01-15 10:20:30 BC ", nullptr, 6, false},
      {"2024-01-15 10:20:30 AD", nullptr, 6, true, 2024, 1, 15, 37230, 0, 0, 0},
      {"2024-01-15 10:20:30 +08:00", nullptr, 6, true, 2024, 1, 15, 37230, 0, 1, 480},
      {"2024-01-15 10:20:30 +8", nullptr, 6, true, 2024, 1, 15, 37230, 0, 1, 480},
      {"2024-01-15 10:20:30 -12:59", nullptr, 6, true, 2024, 1, 15, 37230, 0, 1, -779},
      {"2024-01-15 10:20:30 +15:00", nullptr, 6, false},
      {"2024-01-15 10:20:30 +08:00 xx", nullptr, 6, false},
      {"2024 10:20:30.1234567", "YYYY HH24:MI:SS", 6, true, 2024, 1, 1, 37230, 123456, 0, 0},
      {"2024 10:20:30.123456", "YYYY HH24:MI:SS", 3, true, 2024, 1, 1, 37230, 123000, 0, 0},
      {"2024 10:20:30.999999", "YYYY HH24:MI:SS", 0, true, 2024, 1, 1, 37230, 0, 0, 0},
      {"2024 10:20:30.5", "YYYY HH24:MI:SS", 9, true, 2024, 1, 1, 37230, 500000, 0, 0},
      {"2024 24:00:00", "YYYY HH24:MI:SS", 6, false},
      {"2024-01-15T10:00:00", "YYYY-MM-DDTHH24:MI:SS", 6, false},
      {"2024 060", "YYYY DDD", 6, true, 2024, 2, 29, 0, 0, 0, 0},
      {"2023 366", "YYYY DDD", 6, false},
      {"2024-", "YYYY-MM", 6, true, 2024, 1, 1, 0, 0, 0, 0},
      {"15/01/2024", "DD/MM/YYYY", 6, true, 2024, 1, 15, 0, 0, 0, 0},
      // A repeated token reads on into its field: a year or an hour beyond
      // what the calendar holds is refused, never overflowed.
      {"2024-03-05", "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY", 6, false},
      {"99999", "YYYYYYYY", 6, true, 99999, 1, 1, 0, 0, 0, 0},
      {"100000", "YYYYYYYY", 6, false},
      {"1111111111111111111111111111", "YYYYYYYYYYYYYYYYYYYYYYYYYYYY", 6, false},
      {"2024 1111111111111111111111", "YYYY HHHHHHHHHHHHHHHHHHHHHH", 6, false},
  };
  for (const auto& c : cases) {
    // Starting from sevens shows that a successful parse sets the fields its text does not give:
    // "2024-" by YYYY-MM must come back with month 1, day 1 and no seconds, and with no 7 left
    // over.
    tagDateTime tm = fields(7, 7, 7, 7, 7);
    bool ok = str2tm(c.text, c.mask, c.frac, tm);
    ASSERT_EQ(ok, c.ok) << c.text << " by " << (c.mask ? c.mask : "(default)");
    // After a refusal nothing is asked of tm; its fields may hold part of the text.
    if (!ok) continue;
    EXPECT_EQ(tm.year, c.y) << c.text;
    EXPECT_EQ(tm.month, c.m) << c.text;
    EXPECT_EQ(tm.day, c.d) << c.text;
    EXPECT_EQ(tm.secs, c.secs) << c.text;
    EXPECT_EQ(tm.usecs, c.usecs) << c.text;
    EXPECT_EQ(tm.has_tz, c.has_tz) << c.text;
    EXPECT_EQ(tm.tz_minutes, c.tz) << c.text;
  }
}

// The clock words are process-wide: the test restores them.
struct ClockAt {
  // The member is initialised before the constructor body stores the new time. Reading it later
  // would save the pinned time and restore that.
  int64_t saved = sys_time.load();
  explicit ClockAt(int64_t secs) { sys_time.store(secs); }
  // The destructor also runs when a failed ASSERT returns from the test early, so later tests get
  // the real clock back.
  ~ClockAt() { sys_time.store(saved); }
};

// With the clock in 2024, a year of two or three digits is added to 2000: "24" gives 2024 and
// "123" gives 2123. Four digits under YY are taken whole, so "1999" stays 1999.
TEST(TimeMask, ShortYearsTakeTheCurrentMillenniumThenFourDigits) {
  ClockAt in_2024(int64_t{19737} * 86400);  // 2024-01-15
  struct {
    const char* text;
    const char* mask;
    int year;
  } cases[] = {
      {"24-01-15", "YY-MM-DD", 2024},
      {"1999-01-15", "YY-MM-DD", 1999},
      {"07-01-15", "YY-MM-DD", 2007},
      {"123-01-15", "YYY-MM-DD", 2123},
  };
  for (const auto& c : cases) {
    tagDateTime tm{};
    ASSERT_TRUE(str2tm(c.text, c.mask, 6, tm)) << c.text;
    EXPECT_EQ(tm.year, c.year) << c.text;
  }
  tagDateTime tm{};
  // A separator in the text has to match the one in the mask: a slash does not pass for a dash.
  EXPECT_FALSE(str2tm("1999/01/15", "YYYY-MM-DD", 6, tm));
}

// S tokens past the second add fraction digits, rounded on printing: 59.96 by SSS becomes "60.0"
// with no carry into the minute. Years of 0 and below print as 1 minus the field, so -43 by YYY is
// "044", with BC put at the end though the mask does not ask for it. The T in DDTHH24 ends the
// output there. D prints wday + 1, so Thursday, 4, is "5".
TEST(TimeMask, PrintsFieldsByMask) {
  struct {
    tagDateTime tm;
    const char* mask;
    const char* text;
  } cases[] = {
      {fields(2024, 1, 15, 37230, 0, 1), nullptr, "2024-01-15 10:20:30"},
      {fields(2024, 1, 15, 0), "HH AM", "00 AM"},
      {fields(2024, 1, 15, 12 * 3600), "HH PM", "12 AM"},
      {fields(2024, 1, 15, 13 * 3600), "HH AM", "01 PM"},
      {fields(2024, 1, 15, 5, 250000), "SSSS", "5.25"},
      {fields(2024, 1, 15, 59, 960000), "SSS", "60.0"},
      {fields(2024, 1, 15, 65, 500000), "mi:sssss", "01:5.500"},
      {fields(-4, 3, 1), "YY-MM", "05-03 BC"},
      {fields(0, 1, 1), "YYYY", "0001 BC"},
      {fields(-43, 1, 1), "DD YYY", "01 044 BC"},
      {fields(2024, 1, 15, 36000), "YYYY-MM-DDTHH24", "2024-01-15"},
      {fields(1970, 1, 1, 0, 0, 4), "J D DDD", "2440588 5 001"},
      {fields(2024, 12, 31), "DDD", "366"},
      {fields(2024, 1, 15, 0, 0, 1), "DAY", "星期一"},
      {fields(0, 0, 0, 3723), "YYYY-MM-DD DDD J HH24:MI:SS", "0001-00-00 000 1721061 01:02:03 BC"},
  };
  for (const auto& c : cases) {
    char out[128];
    tm2str(c.tm, out, sizeof out, c.mask, TM_DATETIME);
    EXPECT_STREQ(out, c.text) << (c.mask ? c.mask : "(default)");
  }
}

TEST(TimeMask, TokensWithoutPrintedFormRaise387WithTheRestOfTheMask) {
  tagDateTime tm = fields(2024, 1, 15);
  for (const char* mask : {"YYYY AD", "BC", "DY", "DD MON YYYY", "MONTH"}) {
    char out[64];
    // The error is caught inside raised, so the loop goes on to the next mask. The words are tried
    // both at the start of a mask and after tokens that do print.
    EXPECT_EQ(raised([&] { tm2str(tm, out, sizeof out, mask, TM_DATE); }), 387) << mask;
  }
  try {
    char out[64];
    tm2str(tm, out, sizeof out, "DD MON YYYY", TM_DATE);
  } catch (const QVEx&) {
    // The text is read from the current thread, where the raise left it. The loop above has
    // already shown that this mask raises, so the catch block is reached.
    std::string text = curr_thd()->err_text;
    EXPECT_NE(text.find(" YYYY"), std::string::npos) << text;
  }
}

TEST(TimeMask, LongMasksStayInsideTheOutput) {
  std::string mask(31, 'J');
  tagDateTime tm = fields(9999, 12, 31);
  // Filled with a nonzero byte, the buffer shows whether tm2str wrote its own terminator at n:
  // without it strlen would run on through the filler. 9999-12-31 has a Julian day of seven
  // digits, hence 31 * 7 = 217 characters.
  std::string out(tm2str_bound(mask.c_str()), '\x7f');
  int n = tm2str(tm, out.data(), out.size(), mask.c_str(), TM_DATE);
  EXPECT_EQ(n, 31 * 7);
  EXPECT_EQ(static_cast<size_t>(n), strlen(out.c_str()));
  // A buffer too small for what the mask prints raises instead of overflowing.
  char small[72];
  // The call is told of 71 bytes, so the last of the 72 is a guard. Ten day numbers take 70 bytes,
  // and the eleventh no longer fits.
  small[71] = 'x';
  EXPECT_EQ(raised([&] { tm2str(tm, small, 71, mask.c_str(), TM_DATE); }), 387);
  EXPECT_EQ(small[71], 'x');
  // A literal run longer than 31 bytes ends the mask.
  std::string lit = "YYYY" + std::string(40, '-') + "MM";
  char buf[64];
  tm2str(tm, buf, sizeof buf, lit.c_str(), TM_DATE);
  EXPECT_STREQ(buf, "9999");
}

TEST(TimeMask, DateAndDatetimeWrappersRaise608OnBadText) {
  // A date is a count of days from 1970-01-01 and drops the time of day, so one second before
  // midnight is still day 19737. A datetime is a count of microseconds from the same start, so 1.5
  // seconds is 1500000.
  EXPECT_EQ(str2date("2024-01-15 23:59:59", nullptr, 6), 19737);
  EXPECT_EQ(str2dt("1970-01-01 00:00:01.5", "YYYY-MM-DD HH24:MI:SS", 6), 1500000);
  EXPECT_EQ(raised([] { str2date("2024-13-01", nullptr, 6); }), 608);
  EXPECT_EQ(raised([] { str2dt("x", nullptr, 6); }), 608);
}

}  // namespace
