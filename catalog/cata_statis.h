// The statistics registry: one entry per table with its reported change
// number and row count, the rules that decide when a table is analysed
// again (changes over a threshold, an index interval, the daily run) and
// the queue of analysis tasks that the analysis thread serves.
//
// Thread-safety: every operation may be called from any thread. The
// registry has one mutex, the task queue another; checks hold the registry
// mutex while they append under the queue mutex, never the other way.
// Times are server-clock seconds passed in by the caller, so tests drive the
// rules with their own clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Statistics option bits of a table (its ana_policy).
enum : int32_t {
  ANA_DAILY = 0x01,         // analysed at the daily analysis time
  ANA_THRESHOLD = 0x02,     // analysed once its changes pass the threshold
  ANA_IDX_INTERVAL = 0x04,  // indexes analysed every interval minutes
  ANA_TAB_MODE1 = 0x08,
  ANA_TAB_MODE2 = 0x10,
  ANA_IDX_MODE1 = 0x20,
  ANA_IDX_MODE2 = 0x40,
  ANA_IDX_MODE3 = 0x80,
};

// A copy of a registry entry (tests and views).
struct StatisEntryInfo {
  int32_t db_id, tab_id;
  uint64_t cur_lsn, cur_rows;
  int64_t report_time;
  uint64_t ana_lsn, ana_rows;
  int64_t ana_time;
  uint16_t node_id;
  bool queued;
  int32_t flags, interval, threshold, level;
};

// One queued analysis, owned by whoever took it from the queue until
// finish_analyze_task.
struct AnalyzeTask {
  int32_t db_id;
  int32_t tab_id;
  uint16_t node_id;
  int16_t mode;
  int8_t sample;        // sampling distance: one row (or block) in `sample`
  bool index_only;      // the indexes only
  bool over_threshold;  // the table's changes passed its threshold
};

// Start-up: an empty registry of `chains` hash chains and an empty queue.
// Calling it again (tests) forgets every entry and task.
void init_statis_analyze_mgr(int chains);

// Sampling distance of a level: 1 → 32, 2 → 16, ... 6 → 1; a level outside
// 1-6 takes the setting analyze_level (itself kept within 1-6).
int sample_distance(int level);
// Analysis mode of a task from the option bits.
int analyze_task_mode(int32_t flags, bool index_only);

// Records one report of a table (see the threshold and the checks below).
void sys_reg_statis(uint16_t node, int32_t db, int32_t tab, uint64_t lsn, uint64_t rows, int32_t flags,
                    int32_t interval, int32_t threshold, int32_t level, int64_t now);
// Forgets a table (dropped or altered); a missing entry is no error.
void sys_unreg_statis(int32_t db, int32_t tab);

// Whether the entry passes its change threshold.
bool statis_over_threshold(const StatisEntryInfo& e);
// The periodic checks (system jobs of the scheduler, every
// analyze_check_secs). The immediate one queues tables over their
// threshold and index-interval tables; the timer one, with enable_analyze
// on, queues every daily table once the daily analysis time has passed
// (the first call only sets the next time). Return the tasks queued.
int check_tables_immediate(int64_t now);
int check_tables_timer(int64_t now);

// Appends one task and wakes the analysis thread.
void add_analyze_task(uint16_t node, int32_t db, int32_t tab, int32_t flags, int32_t level, bool index_only,
                      bool over_threshold);
// The oldest task, waiting at most wait_ms for one; false on time-out.
bool take_analyze_task(AnalyzeTask& out, int wait_ms);
// After a task ran (or failed): its table may be queued again.
void finish_analyze_task(const AnalyzeTask& task);
// Wakes a thread waiting in take_analyze_task (shutdown).
void wake_analyze_waiter();

// Copy of a table's entry; false when the table is not tracked.
bool get_statis_entry(int32_t db, int32_t tab, StatisEntryInfo& out);
// Tasks waiting in the queue.
int analyze_queue_len();

struct Index;
struct Table;
// The largest (smallest) value of the index's leading key column, read from
// the last (first) entry of each partition slot's last (first) tablet, into
// that column's max_val (min_val) in t->mem; unique, primary and
// unpartitioned indexes read one slot. A column without a value found keeps
// its statistics. REQUIRES: the table open.
void pick_field_max_vals(Table* t, Index* x);
void pick_field_min_vals(Table* t, Index* x);

struct QVVar;

// What an analysis writes into a column's SYS_COLUMNS row: REPET_RATE and
// DISPERSION, and, with set_values, MAX_VAL, MIN_VAL and HISTOGRAM (a null
// text writes NULL).
struct ColumnStatsRow {
  double repet_rate = 0;
  double dispersion = 0;
  bool set_values = false;
  const char* max_val = nullptr;
  const char* min_val = nullptr;
  const char* histogram = nullptr;
};
// Writes the statistics of the column row (table id, column number) in the
// caller's transaction; nothing without a row.
void set_column_stats(int32_t db, int32_t table_id, int32_t col_no, const ColumnStatsRow& st);
// A MAX_VAL / MIN_VAL text of a value of the column type `type` (at most 500
// bytes); empty when it does not convert. Raises only errors above level 3.
std::string column_stat_text(const QVVar& v, int32_t type);

// One table's report to the registry.
struct StatisReport {
  int32_t db_id, tab_id;
  uint64_t changes, rows;  // get_table_statis_info
  int32_t flags, interval, threshold, level;
};
// A report of every opened user heap table (not temporary), appended to out;
// each table's record_num takes the committed row count read for it.
void collect_statis_reports(std::vector<StatisReport>& out);
