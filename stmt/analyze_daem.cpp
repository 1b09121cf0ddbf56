// The analysis thread and the automatic analyses it runs.
#include "stmt/analyze_daem.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "exec/sample_scan.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

// Runs queued table analyses one at a time on a dedicated thread. The loop takes a task, and
// run_analyze_task sends it either to column sampling or to the cheaper reading of index ends;
// both work inside in_database, so each analysis has its own transaction. Two atomics tie the loop
// to start and stop: one asks it to end, the other tells that it is still inside.
std::atomic<bool> ana_stop{false};
std::atomic<bool> ana_running{false};

// Runs body in a transaction of its own with the task's database current.
template <typename Body>
void in_database(int32_t db, Body&& body) {
  Thd* thd = curr_thd();
  int32_t saved = thd->db_id;
  thd->db_id = db;
  try {
    run_ddl(body);
  } catch (...) {
    // The thread outlives the task, so the previous database must come back on the error path too,
    // before the exception travels on.
    thd->db_id = saved;
    throw;
  }
  thd->db_id = saved;
}

Table* open_analysed(int32_t db, int32_t tab) {
  Table* t = open_table(db, tab, LOCK_IS);
  // Raising here leaves through in_database, which restores the database, and run_analyze_task
  // then traces the error.
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, std::to_string(tab).c_str());
  return t;
}

}  // namespace

void auto_analyze_table(int32_t db, int32_t tab, int mode, int sample, bool) {
  in_database(db, [&] {
    Table* t = open_analysed(db, tab);
    std::vector<int> cols = analysable_columns(t);
    analyze_columns_sampled(t, cols.data(), static_cast<int>(cols.size()), sample,
                            mode == 2 ? SAMPLE_ROWS : SAMPLE_BLOCKS);
  });
}

void fast_analyze_indexes(int32_t db, int32_t tab, int, int) {
  in_database(db, [&] {
    Table* t = open_analysed(db, tab);
    for (List* l = t->indexes; l; l = lnext(l)) {
      auto* x = static_cast<Index*>(lfirst(l));
      // The test of field_num must precede keys[0], which an index without fields would not have.
      // A leading key computed by a function has no plain column to hold the bounds.
      if (!x->valid || x->index_type != 0 || x->field_num <= 0 || x->keys[0].func_expr) continue;
      pick_field_max_vals(t, x);
      pick_field_min_vals(t, x);
      int c = x->keys[0].field_no;
      if (c < 0 || c >= t->field_num) continue;
      const Field& f = t->fields[c];
      // Both bounds must be present: they are stored as a pair, and a column with just one keeps
      // its earlier statistics.
      if (!f.type || !var_present(&f.max_val) || !var_present(&f.min_val)) continue;
      std::string hi = column_stat_text(f.max_val, f.type->type_id);
      std::string lo = column_stat_text(f.min_val, f.type->type_id);
      if (hi.empty() || lo.empty()) continue;
      set_attr_stats_by_name(db, tab, f.name, hi.c_str(), lo.c_str(), nullptr, nullptr);
    }
    // Sent once after the loop, inside the same transaction, even when every index was skipped.
    ddl_notify(DDL_TABLE_STATS, db, tab, 0);
  });
}

void run_analyze_task(const AnalyzeTask& task) {
  Thd* thd = curr_thd();
  thd->thd_state = 1;
  try {
    if (task.index_only) fast_analyze_indexes(task.db_id, task.tab_id, task.mode, task.sample);
    else auto_analyze_table(task.db_id, task.tab_id, task.mode, task.sample, task.over_threshold);
  } catch (const QVEx& e) {
    reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", static_cast<int>(task.node_id),
                  static_cast<int>(task.db_id), static_cast<int>(task.tab_id), static_cast<int>(e.err_no));
  }
  thd->err_level = 0;
  thd->err_no = 0;
  // Reached after success and after a caught QVEx alike, so a failed task is also reported as
  // finished.
  finish_analyze_task(task);
  thd->thd_state = 0;
  thd->thd_mem.head.reset(&thd->thd_mem.head);
}

void report_statis_tables(int64_t now) {
  std::vector<StatisReport> reports;
  collect_statis_reports(reports);
  uint16_t me = static_cast<uint16_t>(g_my_node_id);
  for (const StatisReport& r : reports) {
    // A store never changed reports nothing yet.
    if (r.changes == 0) continue;
    sys_reg_statis(me, r.db_id, r.tab_id, r.changes, r.rows, r.flags, r.interval, r.threshold, r.level, now);
  }
}

namespace {

// Runs the queued analyses; the reports of the tables' change counts and
// the checks that queue analyses are system jobs of the scheduler.
void analyze_table_daem(Thd* thd) {
  ana_running.store(true);
  while (!ana_stop.load(std::memory_order_acquire)) {
    AnalyzeTask task{};
    if (take_analyze_task(task, 500)) {
      // Stop may have been requested during the wait; a task taken then is dropped without being
      // run.
      if (ana_stop.load(std::memory_order_acquire)) break;
      run_analyze_task(task);
    }
    thd->loop_num++;
  }
  ana_running.store(false);
}

}  // namespace

void start_analyze_thread() {
  init_statis_analyze_mgr(1024);
  // Cleared before the thread exists, since a flag left set by an earlier stop would end the new
  // loop at once.
  ana_stop.store(false);
  set_thd_body(THD_ANALYZE, analyze_table_daem);
  make_imme_ana_thd();
}

void stop_analyze_thread() {
  // Set before the wake-up, so that the woken loop finds the flag already true.
  ana_stop.store(true, std::memory_order_release);
  wake_analyze_waiter();
  // 10000 sleeps of 1000 microseconds bound the wait to about 10 s; it ends sooner once the loop
  // clears ana_running.
  for (int i = 0; i < 10000 && ana_running.load(); ++i) usleep(1000);
}
