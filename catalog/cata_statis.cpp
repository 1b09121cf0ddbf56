// The statistics registry and the analysis task queue. Entries live in a
// fixed table of hash chains, in memory only: after a restart every table
// starts again from its first report.
#include "catalog/cata_statis.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "catalog/cata_tab_ddl.h"
#include "server/config.h"
#include "server/log.h"

namespace {

// Decides which tables need new statistics and hands the work over as tasks. Reports create or
// update an entry per table; the immediate and the daily check compare entries with their limits
// and queue tasks, which a worker takes and later marks finished. An entry's queued flag, set on
// queueing and cleared on finishing, keeps a table from being queued twice by the checks. The
// registry must be initialised first, as reports are dropped while it has no chains. Where both
// mutexes are needed, reg_mutex is taken before queue_mutex.
constexpr int64_t kDay = 86400;

struct StatisEntry {
  std::unique_ptr<StatisEntry> next;
  StatisEntryInfo info;
};

std::mutex reg_mutex;
// Guarded by reg_mutex.
std::vector<std::unique_ptr<StatisEntry>> chains;
int64_t schedule_time = 0;  // the latest daily analysis time that has passed; 0 before the first check

std::mutex queue_mutex;
std::condition_variable queue_cv;
std::deque<AnalyzeTask> queue;  // guarded by queue_mutex

// The id is widened through uint32_t so that a negative one cannot spill into the database half of
// the key. With 100 chains, db 1 and tab 5 give 4294967301 % 100 = chain 1. REQUIRES: chains not
// empty, or the modulo divides by zero.
size_t chain_of(int32_t db, int32_t tab) {
  uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(tab);
  return static_cast<size_t>(key % chains.size());
}

// REQUIRES: reg_mutex held.
StatisEntry* find_entry(int32_t db, int32_t tab) {
  if (chains.empty()) return nullptr;
  for (StatisEntry* e = chains[chain_of(db, tab)].get(); e; e = e->next.get())
    if (e->info.db_id == db && e->info.tab_id == tab) return e;
  return nullptr;
}

// REQUIRES: reg_mutex held. The decision point moves to the latest report.
void queue_entry(StatisEntryInfo& e, int64_t now, bool index_only, bool over) {
  // Changes up to this report are now accounted for; only later ones count towards the next
  // threshold.
  e.ana_lsn = e.cur_lsn;
  e.ana_rows = e.cur_rows;
  e.queued = true;
  e.ana_time = now;
  // Takes queue_mutex while reg_mutex is held, so no code may take reg_mutex while holding
  // queue_mutex.
  add_analyze_task(e.node_id, e.db_id, e.tab_id, e.flags, e.level, index_only, over);
}

}  // namespace

void init_statis_analyze_mgr(int n) {
  {
    std::lock_guard<std::mutex> g(reg_mutex);
    chains.clear();
    // At least one chain, so that chain_of always has a valid divisor.
    chains.resize(static_cast<size_t>(n > 0 ? n : 1));
    schedule_time = 0;
  }
  std::lock_guard<std::mutex> q(queue_mutex);
  queue.clear();
}

int sample_distance(int level) {
  if (level < 1 || level > 6) level = g_analyze_level >= 1 && g_analyze_level <= 6 ? g_analyze_level : 2;
  // Each level halves the distance: level 1 gives 32, level 2 gives 16, level 6 gives 1. A level
  // outside 1 to 6 falls back to the configured one, and to 2 if that is out of range too.
  return 1 << (6 - level);
}

// When several mode bits are set, the lowest mode wins. Without one, an index task uses mode 2 and
// a table task the configured mode.
int analyze_task_mode(int32_t flags, bool index_only) {
  if (index_only) {
    if (flags & ANA_IDX_MODE1) return 1;
    if (flags & ANA_IDX_MODE2) return 2;
    if (flags & ANA_IDX_MODE3) return 3;
    return 2;
  }
  if (flags & ANA_TAB_MODE1) return 1;
  if (flags & ANA_TAB_MODE2) return 2;
  return g_analyze_mode;
}

void sys_reg_statis(uint16_t node, int32_t db, int32_t tab, uint64_t lsn, uint64_t rows, int32_t flags,
                    int32_t interval, int32_t threshold, int32_t level, int64_t now) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (chains.empty()) return;
  StatisEntry* e = find_entry(db, tab);
  if (!e) {
    auto fresh = std::make_unique<StatisEntry>();
    fresh->info = StatisEntryInfo{};
    fresh->info.db_id = db;
    fresh->info.tab_id = tab;
    // The first report becomes the decision point, so a table seen for the first time is not over
    // its threshold; only changes reported later count.
    fresh->info.ana_lsn = lsn;
    fresh->info.ana_rows = rows;
    fresh->info.ana_time = now;
    auto& head = chains[chain_of(db, tab)];
    // The old head moves into the new entry before the entry becomes the head; the other order
    // would lose the chain.
    fresh->next = std::move(head);
    head = std::move(fresh);
    e = head.get();
  }
  StatisEntryInfo& i = e->info;
  i.node_id = node;
  i.report_time = now;
  // An older report (a late message) never moves the change number back.
  if (lsn >= i.cur_lsn) {
    i.cur_lsn = lsn;
    i.cur_rows = rows;
  }
  i.flags = flags;
  i.interval = interval;
  i.threshold = threshold;
  i.level = level;
}

void sys_unreg_statis(int32_t db, int32_t tab) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (chains.empty()) return;
  // p points at the owning link, not the entry, so the head and a middle entry are unlinked alike.
  // A task already queued stays in the queue, and finishing it then finds no entry.
  for (std::unique_ptr<StatisEntry>* p = &chains[chain_of(db, tab)]; *p; p = &(*p)->next)
    if ((*p)->info.db_id == db && (*p)->info.tab_id == tab) {
      std::unique_ptr<StatisEntry> gone = std::move(*p);
      *p = std::move(gone->next);
      return;
    }
}

// One node: this node is the master and the removal is local.
void unreg_statis(int32_t db, int32_t tab) { sys_unreg_statis(db, tab); }

bool statis_over_threshold(const StatisEntryInfo& e) {
  // With 1000 rows at the last decision and a threshold of 10, the limit is 1000 * 10 / 100 = 100
  // changes: 101 is over, 100 is not. The division rounds down, so for 5 rows the limit is 0 and
  // one change is enough. Comparing the numbers first keeps the unsigned subtraction from
  // wrapping.
  uint64_t t = static_cast<uint64_t>(e.threshold > 0 ? e.threshold : g_analyze_threshold);
  return e.cur_lsn > e.ana_lsn && e.cur_lsn - e.ana_lsn > e.ana_rows * t / 100;
}

int check_tables_immediate(int64_t now) {
  std::lock_guard<std::mutex> g(reg_mutex);
  int n = 0;
  for (auto& head : chains)
    for (StatisEntry* e = head.get(); e; e = e->next.get()) {
      StatisEntryInfo& i = e->info;
      if (i.queued) continue;
      // The threshold goes first and queues the whole table; the index-only interval is looked at
      // only otherwise, so an entry gets at most one task per pass.
      if ((i.flags & ANA_THRESHOLD) && statis_over_threshold(i)) {
        queue_entry(i, now, false, true);
        n++;
      } else if ((i.flags & ANA_IDX_INTERVAL) && i.interval > 0 &&
                 now - i.ana_time > static_cast<int64_t>(i.interval) * 60) {
        queue_entry(i, now, true, false);
        n++;
      }
    }
  return n;
}

int check_tables_timer(int64_t now) {
  if (!g_enable_analyze) return 0;
  std::lock_guard<std::mutex> g(reg_mutex);
  int64_t midnight = now - now % kDay;
  // The first call only finds the latest analysis time already passed and queues nothing, so a
  // restart does not set off a daily round. With a time of 7200 and now 3600 seconds after
  // midnight, that is 7200 on the day before.
  if (schedule_time == 0) {
    schedule_time = midnight + g_analyze_secs;
    if (schedule_time > now) schedule_time -= kDay;
    return 0;
  }
  // A round is due a full day after the last one: with schedule_time 7200, 93599 is too early and
  // 93600 runs.
  if (now <= schedule_time + kDay - 1) return 0;
  schedule_time = midnight + g_analyze_secs;
  reg_sys_trace("ANA_TIME", "schedule_time=%lld analyze_time=%d interval=%d", static_cast<long long>(schedule_time),
                static_cast<int>(g_analyze_secs), static_cast<int>(kDay));
  int n = 0;
  for (auto& head : chains)
    for (StatisEntry* e = head.get(); e; e = e->next.get()) {
      StatisEntryInfo& i = e->info;
      // An entry still queued is passed over, and as schedule_time has already moved, it waits for
      // the next daily round.
      if (i.queued || !(i.flags & ANA_DAILY)) continue;
      // The threshold is evaluated as an argument, before queue_entry moves the decision point;
      // afterwards it would always be false.
      queue_entry(i, now, false, statis_over_threshold(i));
      n++;
    }
  return n;
}

void add_analyze_task(uint16_t node, int32_t db, int32_t tab, int32_t flags, int32_t level, bool index_only,
                      bool over_threshold) {
  AnalyzeTask t{};
  t.db_id = db;
  t.tab_id = tab;
  t.node_id = node;
  t.mode = static_cast<int16_t>(analyze_task_mode(flags, index_only));
  t.sample = static_cast<int8_t>(sample_distance(level));
  t.index_only = index_only;
  t.over_threshold = over_threshold;
  {
    std::lock_guard<std::mutex> q(queue_mutex);
    queue.push_back(t);
  }
  // Notified after the lock is released, so the woken worker does not block on it at once.
  queue_cv.notify_one();
}

bool take_analyze_task(AnalyzeTask& out, int wait_ms) {
  std::unique_lock<std::mutex> q(queue_mutex);
  // The condition is tested before waiting and after every wake-up, so a task queued earlier is
  // taken at once and front is never called on an empty queue.
  if (!queue_cv.wait_for(q, std::chrono::milliseconds(wait_ms), [] { return !queue.empty(); })) return false;
  out = queue.front();
  queue.pop_front();
  return true;
}

// Must follow every task taken from the queue, failed ones included; until then both checks skip
// the table.
void finish_analyze_task(const AnalyzeTask& task) {
  std::lock_guard<std::mutex> g(reg_mutex);
  if (StatisEntry* e = find_entry(task.db_id, task.tab_id)) e->info.queued = false;
}

void wake_analyze_waiter() { queue_cv.notify_all(); }

bool get_statis_entry(int32_t db, int32_t tab, StatisEntryInfo& out) {
  std::lock_guard<std::mutex> g(reg_mutex);
  StatisEntry* e = find_entry(db, tab);
  // Copied under the mutex, so the caller holds no pointer into a chain that may change. out is
  // left as it was when there is no entry.
  if (e) out = e->info;
  return e != nullptr;
}

// Counts waiting tasks only, not those taken and still running.
int analyze_queue_len() {
  std::lock_guard<std::mutex> q(queue_mutex);
  return static_cast<int>(queue.size());
}
