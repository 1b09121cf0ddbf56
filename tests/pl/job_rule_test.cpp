// Schedule rules: parsing errors and the next run time over a fixed "now".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pl/job/job_rule.h"
#include "server/error.h"
#include "tests/support/test_thd.h"
#include "types/calendar.h"

namespace {

// "YYYY-MM-DD HH:MM:SS" as seconds since 1970.
int64_t at(const char* text) {
  // Zero-initialised because sscanf fills only the date parts and the secs line adds the rest, so
  // any field not set here stays zero for tm2dt.
  tagDateTime tm{};
  int h = 0, mi = 0, s = 0;
  // All six numbers must be read. EXPECT rather than ASSERT, since at() returns a value and ASSERT
  // needs a void function; a malformed literal is reported with its text and the test goes on.
  EXPECT_EQ(sscanf(text, "%d-%d-%d %d:%d:%d", &tm.year, &tm.month, &tm.day, &h, &mi, &s), 6) << text;
  // The time of day is held as one count of seconds, so 10:20:00 becomes 36000 + 1200 = 37200.
  tm.secs = h * 3600 + mi * 60 + s;
  // tm2dt counts in microseconds while the rule code works in seconds, hence the division.
  return tm2dt(&tm) / 1000000;
}

// The reverse of at(), so a mismatch prints as a readable date. The no-run value is tested first
// because it is a marker, not a time, and must not reach dt2tm.
std::string shown(int64_t t) {
  if (t == JOB_NO_RUN) return "none";
  tagDateTime tm{};
  dt2tm(t * 1000000, &tm);
  char b[32];
  // Splits the seconds of the day again: 37200 gives 37200 / 3600 = 10, 620 % 60 = 20 and 37200 %
  // 60 = 0.
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.month, tm.day, tm.secs / 3600,
           tm.secs / 60 % 60, tm.secs % 60);
  return b;
}

struct NextCase {
  const char* rule;
  const char* last;
  const char* now;
  const char* want;  // "none": no further run
};

TEST(JobRule, NextRunTimeFollowsTheRule) {
  qvtest::ThdScope scope;
  // Rows with the least obvious results: on the 10-second grid 234 seconds have passed, so the
  // next multiple is 240, which is 00:04:00. FREQ=WEEKLY without BYDAY falls on Sunday. MONTHLY
  // with INTERVAL=12 from April only ever meets Aprils, which have no 31st, and YEARLY with
  // INTERVAL=4 from 2025 meets 2029, 2033 and so on, none of them leap years, so both must end in
  // "none" instead of searching forever.
  const NextCase cases[] = {
      // A 10-second grid on `last`; missed points are skipped.
      {"FREQ=SECONDLY;INTERVAL=10;", "2024-01-01 00:00:00", "2024-01-01 00:00:00", "2024-01-01 00:00:10"},
      {"FREQ=SECONDLY;INTERVAL=10;", "2024-01-01 00:00:00", "2024-01-01 00:03:54", "2024-01-01 00:04:00"},
      {"freq=minutely;interval=1", "2024-01-01 10:00:17", "2024-01-01 10:00:17", "2024-01-01 10:01:00"},
      {"FREQ=MINUTELY;BYSECOND=30,5", "2024-01-01 10:00:10", "2024-01-01 10:00:10", "2024-01-01 10:00:30"},
      {"FREQ=HOURLY;BYMINUTE=15", "2024-01-01 10:20:00", "2024-01-01 10:20:00", "2024-01-01 11:15:00"},
      {"FREQ=DAILY", "2024-01-01 08:00:00", "2024-01-01 08:00:00", "2024-01-02 00:00:00"},
      // BYHOUR in written order: the first that still lies ahead wins.
      {"FREQ=DAILY;BYHOUR=18,9", "2024-01-01 08:00:00", "2024-01-01 08:00:00", "2024-01-01 18:00:00"},
      {"FREQ=DAILY;BYHOUR=9,18", "2024-01-01 08:00:00", "2024-01-01 08:00:00", "2024-01-01 09:00:00"},
      {"FREQ=DAILY;BYHOUR=9", "2024-01-01 09:00:00", "2024-01-01 09:00:00", "2024-01-02 09:00:00"},
      {"FREQ=DAILY;INTERVAL=2", "2024-01-01 00:00:00", "2024-01-02 12:00:00", "2024-01-03 00:00:00"},
      // 2024-01-03 is a Wednesday.
      {"FREQ=WEEKLY", "2024-01-03 12:00:00", "2024-01-03 12:00:00", "2024-01-07 00:00:00"},
      {"FREQ=WEEKLY;BYDAY=MON,FRI", "2024-01-03 12:00:00", "2024-01-03 12:00:00", "2024-01-05 00:00:00"},
      {"FREQ=WEEKLY;BYDAY=MON;BYHOUR=6", "2024-01-05 12:00:00", "2024-01-05 12:00:00", "2024-01-08 06:00:00"},
      {"FREQ=MONTHLY", "2024-01-03 12:00:00", "2024-01-03 12:00:00", "2024-02-01 00:00:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "2024-02-03 00:00:00", "2024-02-03 00:00:00", "2024-02-29 00:00:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "2023-02-03 00:00:00", "2023-02-03 00:00:00", "2023-02-28 00:00:00"},
      {"FREQ=MONTHLY;BYMONTHDAY=31", "2024-04-03 00:00:00", "2024-04-03 00:00:00", "2024-05-31 00:00:00"},
      {"FREQ=MONTHLY;BYDAY=-1FRI", "2024-03-01 00:00:00", "2024-03-01 00:00:00", "2024-03-29 00:00:00"},
      {"FREQ=MONTHLY;BYDAY=FRI", "2024-03-02 00:00:00", "2024-03-02 00:00:00", "2024-04-05 00:00:00"},
      {"FREQ=YEARLY", "2024-03-02 00:00:00", "2024-03-02 00:00:00", "2025-01-01 00:00:00"},
      {"FREQ=YEARLY;BYYEARDAY=366", "2025-01-01 00:00:00", "2025-01-01 00:00:00", "2028-12-31 00:00:00"},
      {"FREQ=YEARLY;BYMONTH=FEB;BYMONTHDAY=29", "2024-03-01 00:00:00", "2024-03-01 00:00:00",
       "2028-02-29 00:00:00"},
      {"FREQ=YEARLY;BYDAY=-1MON", "2024-01-01 00:00:00", "2024-01-01 00:00:00", "2024-12-30 00:00:00"},
      {"FREQ=YEARLY;BYDATE=0704", "2024-07-04 10:00:00", "2024-07-04 10:00:00", "2025-07-04 00:00:00"},
      // Searches that find no day: no further run, never an always-due time.
      {"FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31", "2024-04-01 00:00:00", "2024-04-01 00:00:00", "none"},
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", "2025-01-01 00:00:00", "2025-01-01 00:00:00", "none"},
      // The same day listed twice with no time of it left: the next year's.
      {"FREQ=YEARLY;BYYEARDAY=10,10", "2024-01-10 05:00:00", "2024-01-10 05:00:00", "2025-01-10 00:00:00"},
      {"FREQ=ONCE", "2024-01-01 00:00:00", "2024-01-01 00:00:00", "none"},
  };
  for (const NextCase& c : cases) {
    // A fresh schedule for each row, so no list or interval parsed for one rule can carry over
    // into the next.
    JobSchedule s;
    parse_job_sched_str(c.rule, &s);
    // shown() returns a std::string, so this compares text, not pointers.
    EXPECT_EQ(shown(compute_next_runtime(at(c.last), s, at(c.now))), c.want)
        << c.rule << " last " << c.last << " now " << c.now;
  }
}

TEST(JobRule, SecondlyGridAnswersTheIssueFigures) {
  JobSchedule s;
  parse_job_sched_str("FREQ=SECONDLY;INTERVAL=10;", &s);
  EXPECT_EQ(compute_next_runtime(1000, s, 1000), 1010);
  // 234 seconds after `last` is 23 full steps and a part, so the answer is step 24: 1000 + 240.
  EXPECT_EQ(compute_next_runtime(1000, s, 1234), 1240);
  // A `last` in the future: the next point after it.
  EXPECT_EQ(compute_next_runtime(5000, s, 1000), 5010);
}

// The schedule never goes through the parser, so this pins what a default-constructed one means:
// no run at all.
TEST(JobRule, ClearedScheduleNeverRuns) {
  JobSchedule s;
  EXPECT_EQ(compute_next_runtime(1000, s, 1000), JOB_NO_RUN);
}

TEST(JobRule, BadRulesRaiseTheirNumbers) {
  qvtest::ThdScope scope;
  // A bad value is reported under the number of its own keyword, and an unknown keyword gets 1111.
  // Some values are wrong only in context: BYWEEKNO=6 is refused under MONTHLY, and 2MON under
  // WEEKLY.
  const struct {
    const char* rule;
    int err;
  } cases[] = {
      {"", 1088},
      {"FREQ", 1088},
      {"INTERVAL=2", 1089},
      {"FREQ=FORTNIGHTLY", 1089},
      {"FREQ=DAILY;INTERVAL=1000", 1090},
      {"FREQ=DAILY;INTERVAL=x", 1090},
      {"FREQ=DAILY;PERIODS=-1", 1091},
      {"FREQ=YEARLY;BYMONTH=13", 1092},
      {"FREQ=MONTHLY;BYWEEKNO=6", 1093},
      {"FREQ=YEARLY;BYYEARDAY=0", 1094},
      {"FREQ=YEARLY;BYDATE=0230", 1095},
      {"FREQ=MONTHLY;BYMONTHDAY=32", 1096},
      {"FREQ=WEEKLY;BYDAY=2MON", 1097},
      {"FREQ=WEEKLY;BYDAY=FUNDAY", 1097},
      {"FREQ=DAILY;BYHOUR=25", 1098},
      {"FREQ=DAILY;BYMINUTE=60", 1099},
      {"FREQ=DAILY;BYSECOND=-1", 1100},
      {"FREQ=DAILY;BYSETPOS=0", 1101},
      {"FREQ=DAILY;BYPERIOD=x", 1110},
      {"FREQ=DAILY;COLOUR=RED", 1111},
  };
  for (const auto& c : cases) {
    JobSchedule s;
    // Stays 0 when nothing is thrown, so a rule that is wrongly accepted also fails the comparison
    // below.
    int got = 0;
    try {
      parse_job_sched_str(c.rule, &s);
    } catch (const QVEx& e) {
      got = e.err_no;
      EXPECT_EQ(e.level, ERR_ERROR) << c.rule;
    }
    EXPECT_EQ(got, c.err) << c.rule;
  }
}

TEST(JobRule, ParsesNamesAndOrdinals) {
  JobSchedule s;
  parse_job_sched_str(" freq = Monthly ; byday = -2fri, 3Tuesday ; bymonth = jan,12 ;", &s);
  EXPECT_EQ(s.kind, FREQ_MONTHLY);
  // ASSERT, because the lines below index both elements.
  ASSERT_EQ(s.by_day.size(), 2u);
  // Each entry packs the ordinal above bit 16 and the weekday in the low 16 bits. -2fri is -2 *
  // 65536 + 5 = -131067; the signed shift gives back -2 and the mask gives 5.
  EXPECT_EQ(s.by_day[0] >> 16, -2);
  EXPECT_EQ(s.by_day[0] & 0xFFFF, 5);
  EXPECT_EQ(s.by_day[1] >> 16, 3);
  EXPECT_EQ(s.by_day[1] & 0xFFFF, 2);
  EXPECT_EQ(s.by_month, (std::vector<int32_t>{1, 12}));
  // The rule names no INTERVAL, so the default of 1 must remain.
  EXPECT_EQ(s.interval, 1);
}

}  // namespace
