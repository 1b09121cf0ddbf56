// ORDER BY of 1,000,000 INTEGER rows (a permutation of 0..N-1): OrderBy over
// an in-memory child operator, beside SQLite running "SELECT k FROM t ORDER
// BY k" and PostgreSQL 15 running the same over the same keys, in the same
// run. Three work-memory budgets, the same on every side: 256 MB (everything
// sorted in memory), 32 MB (PostgreSQL's external merge) and 2 MB (sorted
// runs written to temporary files and merged everywhere; SQLite's sorter
// spills past its cache size). GROUP BY by sort of 1,000,000 rows into 1,000
// and into 1,000,000 groups (COUNT, MIN, MAX): SortGroup beside PostgreSQL
// with hash aggregation off (Sort and GroupAggregate), 256 MB each. Ratios
// over_sqlite and over_pg are the peer's time over ours (above 1: faster);
// PostgreSQL's time is its own "Execution Time" (no rows sent), one worker.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "bench/pg_cluster.h"
#include "catalog/cata_type.h"
#include "exec/sort.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/datafile.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/tmp_store.h"
#include "tests/support/node_db.h"
#include "types/integer.h"
#include "types/ttype.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Besides the table size, this is the modulus that generates the keys and the group count by which
// group_slot picks its second slot, so changing it moves all three together.
constexpr int64_t kRows = 1000000;
constexpr int kBigMb = 256;
constexpr int kMidMb = 32;
constexpr int kSmallMb = 2;
constexpr const char* kPgPassword = "Bench-pw-1";

// Set by init_once, as is keys_in. The operators, sqlite_db and pg_conn read one or both, so
// init_once has to run before any of them.
std::string bench_dir;
std::vector<int32_t> keys_in;
// Mean seconds per iteration of each peer, by slot_of or group_slot. Zero means that the peer was
// skipped or filtered out, and the ratio is then left out. Benchmarks run in the order they are
// registered, so the peers must stay registered above BM_OrderBy and BM_SortGroupBy, which read
// these values when they end.
double sqlite_secs[3] = {};
double pg_secs[3] = {};
double pg_group_secs[2] = {};

// 256 gives slot 0, 32 gives slot 1, and any other budget falls into slot 2; a fourth budget would
// need a slot of its own.
int slot_of(int mb) { return mb == kBigMb ? 0 : mb == kMidMb ? 1 : 2; }
int group_slot(int64_t groups) { return groups == kRows ? 1 : 0; }

// The keys of keys_in as one INTEGER column.
class KeyScan : public Scan {
 public:
  KeyScan(MemCtx*) : Scan(1, nullptr, 1, sizeof(Wksp)) {}
  struct Wksp : ScanWksp {
    // The read position is kept in the workspace passed to each call, not in the operator.
    int64_t at;
  };
  void init(char* ws) override {
    // The one output row is allocated here and overwritten by each next, so a row's value lasts
    // only until the following call.
    reinterpret_cast<Wksp*>(ws + wksp_off)->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar)));
  }
  bool begin(char* ws) override {
    // Only rewinds: the row from init is reused, so the scan can begin again for each benchmark
    // iteration without a new allocation.
    reinterpret_cast<Wksp*>(ws + wksp_off)->at = 0;
    return true;
  }
  bool next(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    if (w->at >= static_cast<int64_t>(keys_in.size())) return false;
    var_set<int32_t>(w->out_row, keys_in[w->at++]);
    return true;
  }
};

// Rows (k, x) of two INTEGER columns: k = keys_in[i] % groups, x = i % 9973.
class PairScan : public Scan {
 public:
  PairScan(MemCtx*, int64_t g) : Scan(1, nullptr, 2, sizeof(Wksp)), groups(g) {}
  struct Wksp : ScanWksp {
    int64_t at;
  };
  void init(char* ws) override {
    reinterpret_cast<Wksp*>(ws + wksp_off)->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), 2 * sizeof(QVVar)));
  }
  bool begin(char* ws) override {
    reinterpret_cast<Wksp*>(ws + wksp_off)->at = 0;
    return true;
  }
  bool next(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    if (w->at >= static_cast<int64_t>(keys_in.size())) return false;
    // With 1000 groups, row 1 has key 7919 and gives (919, 1); row 9973 has key 976187 and gives
    // (187, 0). As the keys cover 0..999999 once, each of the 1000 groups gets exactly 1000 rows.
    // With kRows groups the key is unchanged and each group has one row.
    var_set<int32_t>(&w->out_row[0], static_cast<int32_t>(keys_in[w->at] % groups));
    var_set<int32_t>(&w->out_row[1], static_cast<int32_t>(w->at % 9973));
    w->at++;
    return true;
  }
  // Divisor of the key, so it must not be zero.
  int64_t groups;
};

// Each benchmark calls this first, and only the first call does the work. A set-up error ends the
// program, since no benchmark could run without the database.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("sort_bench");
    NodeDbKind kind;
    kind.buffer_mb = 256;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      TFile f{const_cast<char*>("/DATA/TEMP1.DBF"), -1, 64 * QV_MB, 64 * QV_MB};
      create_tablespace("TEMP1", &f, 1, TEMP_SPACE);
      init_lbuff_mgr(64);
      init_tmp_store_mgr();
      // The sort benchmarks divide by sga_blk_size, so it must be nonzero from here on; a manager
      // that is already running is left as it is.
      if (sga_blk_size == 0) init_sga_mgr(512);
    } catch (QVEx&) {
      // The exception object is not used: the error number and text are read from the current
      // thread's Thd.
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    // 7919 shares no factor with 1,000,000, so no key repeats: i = 127 gives 1005713, hence 5713.
    // The product reaches about 7.9 billion, which is why i is 64-bit and is narrowed only after
    // the modulus.
    for (int64_t i = 0; i < kRows; i++) keys_in.push_back(static_cast<int32_t>((i * 7919) % kRows));
    bench_node::remove_at_exit(bench_dir);
  });
}

#ifdef QV_HAVE_SQLITE
sqlite3* sqlite_db() {
  // Built on the first call and shared by the three budgets, which differ only in the cache size
  // set later.
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    std::string path = bench_dir + "/sqlite.db";
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) abort();
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER)", nullptr, nullptr, nullptr);
    // Makes the sorter's spilled runs go to files rather than memory, or the small budget would
    // not bound what SQLite uses.
    sqlite3_exec(d, "PRAGMA temp_store=FILE", nullptr, nullptr, nullptr);
    // One transaction around the load; otherwise each of the million inserts would commit by
    // itself.
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
    for (int32_t k : keys_in) {
      sqlite3_bind_int(ins, 1, k);
      sqlite3_step(ins);
      // A statement that has been stepped must be reset before a new value can be bound to it.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}
#endif

// At namespace scope because atexit takes a plain function without arguments, and stop_pg has to
// reach the cluster.
pg_cluster::Cluster pg;

void stop_pg() { pg_cluster::stop(pg); }

// The cluster with t(k) holding keys_in and g(k, x) holding every row with
// its x; parallel workers off, as the executor here runs on one thread.
PGconn* pg_conn() {
  // A failed start or connection is remembered as null, so later PostgreSQL benchmarks skip at
  // once instead of trying again.
  static PGconn* conn = [] () -> PGconn* {
    pg_cluster::start(pg, kPgPassword,
                      "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
    // Registered before the check of pg.up, so stop also runs after a start that failed.
    atexit(stop_pg);
    if (!pg.up) return nullptr;
    PGconn* c = pg_cluster::connect(pg, kPgPassword);
    if (!c) return nullptr;
    std::vector<int64_t> k(keys_in.begin(), keys_in.end()), x(keys_in.size());
    // Must stay the same formula as x in PairScan, or the two sides would group different rows. k
    // is loaded unreduced, because the query itself takes k % groups.
    for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<int64_t>(i % 9973);
    pg_cluster::exec(c, "CREATE TABLE t(k INTEGER); CREATE TABLE g(k INTEGER, x INTEGER)");
    pg_cluster::copy_rows(c, "t", kRows, {k.data()});
    pg_cluster::copy_rows(c, "g", kRows, {k.data(), x.data()});
    // PostgreSQL refuses VACUUM inside a transaction block, and several statements sent in one
    // string form one, so each VACUUM is sent alone.
    pg_cluster::exec(c, "VACUUM ANALYZE t");
    pg_cluster::exec(c, "VACUUM ANALYZE g");
    return c;
  }();
  return conn;
}

// Times `query` `state` times with PostgreSQL's own clock after one warm-up
// run; the plan's first line shows the sort method.
double pg_loop(benchmark::State& state, PGconn* c, const std::string& query) {
  std::string plan;
  // The untimed warm-up also supplies the plan text from which the label is cut.
  pg_cluster::exec_secs(c, query, &plan);
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    state.SetIterationTime(s);
    secs += s;
  }
  size_t m = plan.find("Sort Method: ");
  // 13 is the length of "Sort Method: ", so the label is the rest of that line, such as "external
  // merge  Disk: 13800kB". If no newline follows, the length is huge and substr stops at the end
  // of the text.
  if (m != std::string::npos) state.SetLabel(plan.substr(m + 13, plan.find('\n', m) - m - 13));
  return secs / static_cast<double>(state.iterations());
}

void BM_PgOrderBy(benchmark::State& state) {
  init_once();
  int mb = static_cast<int>(state.range(0));
  PGconn* c = pg_conn();
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  // The setting lasts for the session and the connection is shared, so each PostgreSQL benchmark
  // sets its own work_mem before it runs.
  pg_cluster::exec(c, "SET work_mem = '" + std::to_string(mb) + "MB'");
  pg_secs[slot_of(mb)] = pg_loop(state, c, "SELECT k FROM t ORDER BY k");
}
BENCHMARK(BM_PgOrderBy)
    ->ArgNames({"mem_mb"})
    ->Arg(kBigMb)
    ->Arg(kMidMb)
    ->Arg(kSmallMb)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PgSortGroupBy(benchmark::State& state) {
  init_once();
  int64_t groups = state.range(0);
  PGconn* c = pg_conn();
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  pg_cluster::exec(c, "SET work_mem = '256MB'; SET enable_hashagg = off");
  pg_group_secs[group_slot(groups)] = pg_loop(
      state, c, "SELECT k % " + std::to_string(groups) + " AS gk, count(x), min(x), max(x) FROM g GROUP BY gk");
  // Later queries on the shared connection get the planner's default choice back.
  pg_cluster::exec(c, "RESET enable_hashagg");
}
BENCHMARK(BM_PgSortGroupBy)
    ->ArgNames({"groups"})
    ->Arg(1000)
    ->Arg(kRows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SqliteOrderBy(benchmark::State& state) {
  init_once();
  int mb = static_cast<int>(state.range(0));
#ifdef QV_HAVE_SQLITE
  sqlite3* db = sqlite_db();
  // A negative cache_size is in KiB, a positive one in pages: 2 MB becomes -2048.
  std::string pragma = "PRAGMA cache_size=-" + std::to_string(mb * 1024);
  sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  // Warm the table into the cache before timing.
  sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT k FROM t ORDER BY k", -1, &q, nullptr);
  double secs = 0;
  int64_t check = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Starts below the smallest key, 0, so the first row passes. The order check is inside the
    // timed part here and in BM_OrderBy, so both sides pay for it.
    int64_t prev = -1;
    while (sqlite3_step(q) == SQLITE_ROW) {
      int64_t k = sqlite3_column_int(q, 0);
      if (k < prev) abort();
      prev = k;
      check++;
    }
    sqlite3_reset(q);
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  sqlite3_finalize(q);
  sqlite_secs[slot_of(mb)] = secs / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(check);
#else
  // sqlite_secs stays zero in such a build, so BM_OrderBy reports no over_sqlite.
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
  for (auto _ : state) {
  }
#endif
}
BENCHMARK(BM_SqliteOrderBy)
    ->ArgNames({"mem_mb"})
    ->Arg(kBigMb)
    ->Arg(kMidMb)
    ->Arg(kSmallMb)
    ->Unit(benchmark::kMillisecond);

void BM_OrderBy(benchmark::State& state) {
  init_once();
  int mb = static_cast<int>(state.range(0));
  int32_t saved_once = max_sga_once;
  // The limit is counted in blocks, so the byte budget is divided by the block size: with 8 KB
  // blocks, 2 MB would be 256. The global is put back at the end.
  max_sga_once = static_cast<int32_t>((static_cast<int64_t>(mb) << 20) / sga_blk_size);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  // The workspace is sized from this counter once the operators are built, so it is zeroed before
  // the first new_scan and read after the last.
  thd->ws_counter = 0;
  auto* child = new_scan<KeyScan>(ctx);
  auto** cols = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*)));
  cols[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  auto* key = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
  *key = CmpItem{nullptr, 0, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  auto* ob = new_scan<OrderBy>(ctx, static_cast<Scan*>(child), 1, cols, key, 0, false, false, false, uint16_t{0},
                               uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  bool spilled = false;
  try {
    // init and clean run once, outside the timing; each iteration is a full begin, next until
    // false, then stop on the same workspace.
    ob->init(ws);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int64_t n = 0, prev = -1;
      if (ob->begin(ws)) {
        while (ob->next(ws)) {
          int64_t k = ob->region(ws)->out_row[0].data.i4;
          if (k < prev) abort();
          prev = k;
          n++;
        }
      }
      // Together with the order check this catches lost or extra rows; a begin that returns false
      // leaves n at 0 and ends here too.
      if (n != kRows) abort();
      // Relies on OrderBy keeping its Sort pointer directly behind the ScanWksp part of its
      // workspace. It is read before stop, while the sort is still open, and the last iteration's
      // value is the one reported.
      spilled = (reinterpret_cast<Sort**>(ws + ob->wksp_off + sizeof(ScanWksp))[0]->flags &
                                   SORT_SPILLED);
      ob->stop(ws);
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ob->clean(ws);
  } catch (QVEx&) {
    fprintf(stderr, "sort raised %d: %s\n", thd->err_no, thd->err_text);
    abort();
  }
  max_sga_once = saved_once;
  double per = secs / static_cast<double>(state.iterations());
  state.counters["spilled"] = spilled ? 1 : 0;
  double peer = sqlite_secs[slot_of(mb)];
  // A peer time of 0.3 s against 0.2 s here gives 1.5.
  if (peer > 0) state.counters["over_sqlite"] = peer / per;
  if (pg_secs[slot_of(mb)] > 0) state.counters["over_pg"] = pg_secs[slot_of(mb)] / per;
}
BENCHMARK(BM_OrderBy)
    ->ArgNames({"mem_mb"})
    ->Arg(kBigMb)
    ->Arg(kMidMb)
    ->Arg(kSmallMb)
    ->Unit(benchmark::kMillisecond);

void BM_SortGroupBy(benchmark::State& state) {
  init_once();
  int64_t groups = state.range(0);
  int32_t saved_once = max_sga_once;
  max_sga_once = static_cast<int32_t>((static_cast<int64_t>(kBigMb) << 20) / sga_blk_size);
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  auto* child = new_scan<PairScan>(ctx, groups);
  auto** cols = static_cast<Eval**>(mc_alloc0(ctx, 4 * sizeof(Eval*)));
  cols[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  // The three aggregates share one evaluator of x; cols[0] is the group key, which is why the
  // array has four entries for one key and three aggregates.
  cols[1] = cols[2] = cols[3] = make_scan_data(ctx, child, 1, TYPE_INTEGER);
  auto* key = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem)));
  *key = CmpItem{nullptr, 0, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  static Aggre* aggrs[3] = {&agg_int_count, &int_aggrs[1], &int_aggrs[0]};
  auto* g = new_scan<SortGroup>(ctx, static_cast<Scan*>(child), 1, 3, cols, key, aggrs, static_cast<bool*>(nullptr),
                                static_cast<double>(groups), uint16_t{0}, uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  try {
    g->init(ws);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int64_t n = 0;
      if (g->begin(ws))
        while (g->next(ws)) n++;
      // Every value below groups occurs among the keys, so the count must match exactly. Only the
      // number of groups is checked, not the aggregate values.
      if (n != groups) abort();
      g->stop(ws);
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g->clean(ws);
  } catch (QVEx&) {
    fprintf(stderr, "grouping raised %d: %s\n", thd->err_no, thd->err_text);
    abort();
  }
  max_sga_once = saved_once;
  double per = secs / static_cast<double>(state.iterations());
  if (pg_group_secs[group_slot(groups)] > 0) state.counters["over_pg"] = pg_group_secs[group_slot(groups)] / per;
}
BENCHMARK(BM_SortGroupBy)->ArgNames({"groups"})->Arg(1000)->Arg(kRows)->Unit(benchmark::kMillisecond);

}  // namespace
