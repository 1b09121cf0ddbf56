// The statistics registry with an injected clock: reports, the threshold,
// index-interval and daily rules, the queue and removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_statis.h"
#include "catalog/cata_tab_ddl.h"
#include "server/config.h"

namespace {

constexpr int64_t kDay = 86400;
// A whole number of days, so an added offset reads as the time of day: kMidnight + 3 * 3600 is
// 03:00.
constexpr int64_t kMidnight = 20000 * kDay;  // some day's 00:00

// The member initializers copy the globals when the object is built and the destructor writes them
// back. As a fixture member it is built before SetUp and destroyed after TearDown, so the globals
// are restored even when a test fails.
struct Settings {
  bool enable = g_enable_analyze;
  int32_t secs = g_analyze_secs, threshold = g_analyze_threshold, level = g_analyze_level, mode = g_analyze_mode;
  ~Settings() {
    g_enable_analyze = enable;
    g_analyze_secs = secs;
    g_analyze_threshold = threshold;
    g_analyze_level = level;
    g_analyze_mode = mode;
  }
};

// The queued tasks as "tab:kind" (t table, i index-only, + over threshold),
// each finished so that the table may be queued again.
std::string drain() {
  std::string out;
  AnalyzeTask t{};
  while (take_analyze_task(t, 0)) {
    out += (out.empty() ? "" : " ") + std::to_string(t.tab_id) + ":" + (t.index_only ? "i" : "t") +
           (t.over_threshold ? "+" : "");
    finish_analyze_task(t);
  }
  return out;
}

// Each test starts from a newly initialized registry and fixed settings. Time enters only as the
// argument of reports and checks, so the tests can step over minutes or days without waiting.
class StatisRegistry : public testing::Test {
 protected:
  Settings saved;
  void SetUp() override {
    init_statis_analyze_mgr(1024);
    g_enable_analyze = true;
    // Seconds after midnight: the daily analysis time is 02:00.
    g_analyze_secs = 2 * 3600;
    // Percent of the table's rows that must be exceeded by the changes since the last analysis
    // point. Reports here leave their own threshold at 0, and this value then applies.
    g_analyze_threshold = 10;
    g_analyze_level = 2;
    g_analyze_mode = 1;
  }
  void report(int32_t tab, uint64_t lsn, uint64_t rows, int32_t flags, int64_t now, int32_t interval = 0,
              int32_t threshold = 0) {
    sys_reg_statis(1, 1, tab, lsn, rows, flags, interval, threshold, 0, now);
  }
};

}  // namespace

// One step: a report (tab > 0) or a check at a time, and what the queue
// then holds.
TEST_F(StatisRegistry, ReportsAndChecksQueueByTheRules) {
  // Changes are the distance between log positions: 5100 - 5000 = 100 is exactly 10% of 1000 rows
  // and does not count, 101 does. That decision moves the point to 5101, so 5150 is just 49
  // changes. Table 2 is reported at second 300 with a 2 minute interval: 420 is still too early,
  // 421 queues it.
  struct Step {
    const char* what;
    int32_t tab;  // 0: run both checks
    uint64_t lsn, rows;
    int32_t flags;
    int64_t at;
    int32_t interval;
    const char* queued;
  } steps[] = {
      {"first report is the analysis point", 1, 5000, 1000, ANA_THRESHOLD, 0, 0, ""},
      {"", 0, 0, 0, 0, 60, 0, ""},
      {"100 changes of 1000 rows: not over 10%", 1, 5100, 1000, ANA_THRESHOLD, 70, 0, ""},
      {"", 0, 0, 0, 0, 120, 0, ""},
      {"101 changes: over", 1, 5101, 1000, ANA_THRESHOLD, 130, 0, ""},
      {"", 0, 0, 0, 0, 180, 0, "1:t+"},
      {"an older report moves nothing back", 1, 5000, 10, ANA_THRESHOLD, 190, 0, ""},
      {"", 0, 0, 0, 0, 240, 0, ""},
      {"the point moved with the decision", 1, 5150, 1000, ANA_THRESHOLD, 250, 0, ""},
      {"", 0, 0, 0, 0, 300, 0, ""},
      {"index interval of 2 minutes, under threshold", 2, 10, 1000, ANA_THRESHOLD | ANA_IDX_INTERVAL, 300, 2, ""},
      {"", 0, 0, 0, 0, 420, 0, ""},
      {"", 0, 0, 0, 0, 421, 0, "2:i"},
      {"", 0, 0, 0, 0, 480, 0, ""},
      {"no bit 0x02: no threshold task", 3, 1, 10, 0, 480, 0, ""},
      {"", 3, 100000, 10, 0, 490, 0, ""},
      {"", 0, 0, 0, 0, 540, 0, ""},
  };
  int n = 0;
  for (const Step& s : steps) {
    int64_t now = kMidnight + 3 * 3600 + s.at;  // after the daily time: the first timer check only sets it
    if (s.tab) {
      report(s.tab, s.lsn, s.rows, s.flags, now, s.interval);
    } else {
      check_tables_immediate(now);
      check_tables_timer(now);
    }
    // The queue is compared after reports too, which shows that a report by itself queues nothing.
    // Draining also finishes the tasks, leaving the tables free for later steps.
    EXPECT_EQ(drain(), s.queued) << "step " << n << " " << s.what;
    n++;
  }
  StatisEntryInfo e{};
  ASSERT_TRUE(get_statis_entry(1, 1, e));
  // The latest report moved the current position, while the analysis point stayed where the last
  // decision put it.
  EXPECT_EQ(e.cur_lsn, 5150u);
  EXPECT_EQ(e.ana_lsn, 5101u);
}

TEST_F(StatisRegistry, AQueuedTableIsNotQueuedAgainUntilItsTaskEnds) {
  int64_t now = kMidnight + 3 * 3600;
  report(7, 100, 100, ANA_THRESHOLD, now);
  report(7, 200, 100, ANA_THRESHOLD, now);
  // 100 changes against 100 rows is over 10%. The return value is the number of tasks queued.
  EXPECT_EQ(check_tables_immediate(now), 1);
  report(7, 400, 100, ANA_THRESHOLD, now + 1);
  // The 200 further changes would be enough, but the first task is still waiting in the queue.
  EXPECT_EQ(check_tables_immediate(now + 60), 0);
  AnalyzeTask t{};
  ASSERT_TRUE(take_analyze_task(t, 0));
  // Follows from analysis level 2, which samples at distance 16.
  EXPECT_EQ(t.sample, 16);
  EXPECT_EQ(t.mode, 1);
  // Taking the task off the queue is not enough; the table stays blocked until
  // finish_analyze_task.
  EXPECT_EQ(check_tables_immediate(now + 120), 0);
  finish_analyze_task(t);
  // Changes reported while the table was blocked are not lost: 400 is still measured against the
  // point at 200.
  EXPECT_EQ(check_tables_immediate(now + 180), 1);
  EXPECT_EQ(drain(), "7:t+");
}

// Start-up at 01:00 runs on the first check from 02:00 the same day; at
// 03:00, from 02:00 the next day. Only bit 0x01 tables get a task.
TEST_F(StatisRegistry, DailyRunAfterTheAnalysisTime) {
  struct Case {
    int64_t start, first_run;
  } cases[] = {{kMidnight + 3600, kMidnight + 2 * 3600}, {kMidnight + 3 * 3600, kMidnight + kDay + 2 * 3600}};
  for (const Case& c : cases) {
    // Starts the registry afresh, so that the next run time set in the previous case does not
    // carry over.
    init_statis_analyze_mgr(1024);
    report(1, 10, 10, ANA_DAILY, c.start);
    report(2, 10, 10, ANA_THRESHOLD, c.start);
    // The first check just sets the next run time. The checks one second before it and exactly on
    // it pin the boundary, and the following run is due exactly one day later.
    EXPECT_EQ(check_tables_timer(c.start), 0);
    EXPECT_EQ(check_tables_timer(c.first_run - 1), 0);
    EXPECT_EQ(check_tables_timer(c.first_run), 1);
    // Besides checking that table 2 got no task, this finishes the one of table 1; otherwise the
    // next day's run could not queue it.
    EXPECT_EQ(drain(), "1:t");
    EXPECT_EQ(check_tables_timer(c.first_run + 60), 0);
    EXPECT_EQ(check_tables_timer(c.first_run + kDay - 1), 0);
    EXPECT_EQ(check_tables_timer(c.first_run + kDay), 1);
    EXPECT_EQ(drain(), "1:t");
  }
  g_enable_analyze = false;
  // Initialized with analysis switched off, the registry queues nothing, even three days on.
  init_statis_analyze_mgr(1024);
  report(1, 10, 10, ANA_DAILY, kMidnight);
  EXPECT_EQ(check_tables_timer(kMidnight), 0);
  EXPECT_EQ(check_tables_timer(kMidnight + 3 * kDay), 0);
}

TEST_F(StatisRegistry, RemovalAndTaskSettings) {
  report(5, 1, 1, ANA_THRESHOLD, 0);
  StatisEntryInfo e{};
  EXPECT_TRUE(get_statis_entry(1, 5, e));
  unreg_statis(1, 5);
  EXPECT_FALSE(get_statis_entry(1, 5, e));
  sys_unreg_statis(1, 5);  // absent: nothing
  struct Case {
    int level, distance;
  } levels[] = {{1, 32}, {2, 16}, {3, 8}, {4, 4}, {5, 2}, {6, 1}, {0, 16}, {9, 16}};
  // The distance halves with each level, from 32 at level 1 to 1 at level 6. Levels outside 1 to 6
  // get 16, the same as level 2.
  for (const Case& c : levels) EXPECT_EQ(sample_distance(c.level), c.distance) << "level " << c.level;
  // With both index bits set, mode 1 wins over mode 2. With no mode bit the defaults differ: 2 for
  // an index task, 1 for a table task.
  EXPECT_EQ(analyze_task_mode(ANA_IDX_MODE1 | ANA_IDX_MODE2, true), 1);
  EXPECT_EQ(analyze_task_mode(ANA_IDX_MODE3, true), 3);
  EXPECT_EQ(analyze_task_mode(0, true), 2);
  EXPECT_EQ(analyze_task_mode(ANA_TAB_MODE2, false), 2);
  EXPECT_EQ(analyze_task_mode(0, false), 1);
}
