// Hash join of 1,000,000 probe rows with 100,000 build rows (BIGINT key,
// BIGINT value each; the big side's keys cover twice the small side's, so
// half of its rows find their one partner): the executor's HashJoin over two
// in-memory row sources, beside SQLite running
// "SELECT a.k, a.v, b.v FROM big a JOIN small b ON a.k = b.k" over the same
// rows in in-memory tables, and PostgreSQL 15 running it over the same rows
// (256 MB work memory, one worker; its own "Execution Time", no rows sent),
// in the same run; every joined row's columns are read here. The ratios are
// the peer's time over ours (above 1: faster): by wall time (over_sqlite,
// over_pg) and by thread CPU time (over_sqlite_cpu).
//
// Merge join of two 1,000,000-row tables on a BIGINT key (left keys 0..n-1,
// right keys the even numbers 0..2n-2, so half of each side finds its one
// partner): both inputs already in key order (BM_MergeJoinSorted, merged as
// they arrive) and both in scattered order (BM_MergeJoinUnsorted, each input
// sorted first), beside PostgreSQL 15's merge join on the same tables
// (hash and nested-loop joins off; B-tree indexes on the keys of the sorted
// tables, which it reads in key order). over_pg is its time over ours.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/bench_thd.h"
#include "bench/pg_cluster.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "tests/support/runtime.h"
#include "types/conv_table.h"
#include "types/ttype.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Since kBig is a multiple of 2 * kSmall, the big keys go through whole cycles: 1,000,000 /
// 200,000 = 5 rows for each key. Half of those keys lie below kSmall, so the join yields 100,000 *
// 5 = 500,000 rows, the figure to expect in the rows counter. Changing one size without the other
// can break this even spread.
constexpr int64_t kBig = 1000000;
constexpr int64_t kSmall = 100000;

// 7919 is prime and shares no factor with 200,000, so 200,000 consecutive rows take each key once,
// in scattered order. Row 1 gets key 7919, which has a partner; row 13 gets 102947, which is past
// the small table's keys and has none.
int64_t big_key(int64_t i) { return (i * 7919) % (2 * kSmall); }
// 104729 has no common factor with 100,000, so this is a permutation of 0..kSmall-1: no key
// repeats and a probe row matches at most one build row. Row 1 gets key 4729.
int64_t small_key(int64_t i) { return (i * 104729) % kSmall; }

// Seconds per iteration left behind by the peer benchmarks for BM_HashJoin, which turns them into
// ratios. A peer that was skipped or filtered out leaves its 0, and the ratio is then omitted.
double sqlite_secs = 0;
double sqlite_cpu = 0;
double pg_secs = 0;
constexpr const char* kPgPassword = "Bench-pw-1";

// Counts the calling thread alone, so work handed to another thread or time spent waiting does not
// show up here.
double thread_cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The library may enter a benchmark function several times while it settles on an iteration count,
// and several benchmarks share this setup, so the once_flag keeps the process-wide tables from
// being initialised again.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvtest::start_lock_runtime(8192);
    init_catalog_cache(8192);
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_sga_mgr(256);
  });
}

using Rows = bench_rows::ColumnsScan<int64_t>;

// The columns of both tables, made once.
struct JoinRows {
  std::vector<int64_t> bk, bv, sk, sv;
};
// The static keeps the vectors at fixed addresses until exit. The scans and loaders take raw
// data() pointers into them, so the columns must not be resized or rebuilt after first use.
const JoinRows& join_rows() {
  static const JoinRows r = [] {
    JoinRows j{std::vector<int64_t>(kBig), std::vector<int64_t>(kBig), std::vector<int64_t>(kSmall),
               std::vector<int64_t>(kSmall)};
    for (int64_t i = 0; i < kBig; i++) j.bk[i] = big_key(i), j.bv[i] = i;
    for (int64_t i = 0; i < kSmall; i++) j.sk[i] = small_key(i), j.sv[i] = i;
    return j;
  }();
  return r;
}

#ifdef QV_HAVE_SQLITE
// Loads on the first call and hands back the same connection afterwards. An in-memory database
// belongs to its connection, so opening another one would give empty tables.
sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) abort();
    sqlite3_exec(d, "CREATE TABLE big(k INTEGER, v INTEGER); CREATE TABLE small(k INTEGER, v INTEGER)", nullptr,
                 nullptr, nullptr);
    // The bindings follow the declaration order of JoinRows; reordering its members would silently
    // swap keys and values, as all four have the same type.
    const auto& [bk, bv, sk, sv] = join_rows();
    bench_rows::sqlite_load(d, "INSERT INTO big VALUES(?, ?)", kBig, {bk.data(), bv.data()});
    bench_rows::sqlite_load(d, "INSERT INTO small VALUES(?, ?)", kSmall, {sk.data(), sv.data()});
    return d;
  }();
  return db;
}
#endif

void BM_SqliteJoin(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  sqlite3* db = sqlite_db();
  sqlite3_stmt* q = nullptr;
  // Prepared ahead of the clocks, so parsing and planning are not part of the measured time.
  sqlite3_prepare_v2(db, "SELECT a.k, a.v, b.v FROM big a JOIN small b ON a.k = b.k", -1, &q, nullptr);
  int64_t sum = 0, rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  for (auto _ : state) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      // Reading all three columns makes SQLite deliver each value, matching what the hash join's
      // loop does with its output row; the sum is later passed to DoNotOptimize so the reads are
      // kept.
      sum += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1) + sqlite3_column_int64(q, 2);
      rows++;
    }
    // Rewinds the finished statement so that the next iteration runs the join again from its first
    // row.
    sqlite3_reset(q);
  }
  sqlite_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                static_cast<double>(state.iterations());
  sqlite_cpu = (thread_cpu() - c0) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = static_cast<double>(rows / state.iterations());
  sqlite3_finalize(q);
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
#endif
}
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMillisecond);

pg_cluster::Cluster pg;

// atexit takes a function without arguments, which is why the cluster is a global and this wrapper
// exists.
void stop_pg() { pg_cluster::stop(pg); }

void BM_PgJoin(benchmark::State& state) {
  pg_cluster::start(pg, kPgPassword, "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
  atexit(stop_pg);
  PGconn* c = pg.up ? pg_cluster::connect(pg, kPgPassword) : nullptr;
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  const auto& [bk, bv, sk, sv] = join_rows();
  pg_cluster::exec(c, "CREATE TABLE big(k BIGINT, v BIGINT); CREATE TABLE small(k BIGINT, v BIGINT)");
  pg_cluster::copy_rows(c, "big", kBig, {bk.data(), bv.data()});
  pg_cluster::copy_rows(c, "small", kSmall, {sk.data(), sv.data()});
  // VACUUM cannot run in a transaction block, and statements sent in one string share an implicit
  // transaction, so each table gets its own call. The statistics it gathers guide the planner's
  // choice of join.
  pg_cluster::exec(c, "VACUUM ANALYZE big");
  pg_cluster::exec(c, "VACUUM ANALYZE small");
  // A session setting: it holds for this connection alone, so the timed queries must go through c
  // as well.
  pg_cluster::exec(c, "SET work_mem = '256MB'");
  const std::string query = "SELECT a.k, a.v, b.v FROM big a JOIN small b ON a.k = b.k";
  std::string plan;
  pg_cluster::exec_secs(c, query, &plan);  // warm-up
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    // UseManualTime makes the library report this figure in place of its own clock, so each
    // iteration has to set it.
    state.SetIterationTime(s);
    secs += s;
  }
  pg_secs = secs / static_cast<double>(state.iterations());
  // Keeps the plan's text up to its cost bracket, so "Hash Join  (cost=..." becomes "Hash Join"
  // and the report shows which join was really used. Without a bracket, find gives npos and the
  // whole text is kept.
  state.SetLabel(plan.substr(0, plan.find("  (")));
  PQfinish(c);
}
BENCHMARK(BM_PgJoin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HashJoin(benchmark::State& state) {
  init_once();
  BenchThd bt;
  const auto& [bk, bv, sk, sv] = join_rows();
  MemCtx* plan_mem = reinterpret_cast<MemCtx*>(create_link_mem(curr_mem(), false));
  Thd* thd = curr_thd();
  // Reset before the first operator is built and read back once the plan is complete, to size the
  // workspace. An operator added to the plan must therefore be created between these two points.
  thd->ws_counter = 0;
  auto* big = new_scan<Rows>(plan_mem, std::vector<const int64_t*>{bk.data(), bv.data()}, kBig);
  auto* small = new_scan<Rows>(plan_mem, std::vector<const int64_t*>{sk.data(), sv.data()}, kSmall);
  auto col = [&](Scan* s, int c) { return make_scan_data(plan_mem, s, c, TYPE_BIGINT); };
  Operator* eq = get_operator("=", sys_dtypes[TYPE_BIGINT], sys_dtypes[TYPE_BIGINT]);
  Eval* cond = make_oper_node(plan_mem, eq, col(big, 0), col(small, 0), nullptr);
  Eval* targets[3] = {col(big, 0), col(big, 1), col(small, 1)};
  Eval* okeys[1] = {col(big, 0)};
  Eval* ikeys[1] = {col(small, 0)};
  // The big scan is the outer input and the small one the inner; okeys and ikeys pair up by
  // position, one key each. The targets fix the layout of out_row: a.k, a.v, b.v.
  HashJoin* join = new_scan<HashJoin>(plan_mem, 3, targets, static_cast<Scan*>(big), static_cast<Scan*>(small), 1,
                                      okeys, ikeys, cond, static_cast<Eval*>(nullptr), JT_INNER, uint16_t{0},
                                      uint8_t{0});
  std::vector<char> ws(thd->ws_counter);
  int64_t sum = 0, rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  try {
    for (auto _ : state) {
      // The plan is reused while its run state lives in ws, so clearing the bytes gives each
      // iteration a fresh start. This fill, init, stop and clean all count towards our time.
      std::fill(ws.begin(), ws.end(), 0);
      join->init(ws.data());
      // A false begin means there is nothing to fetch; stop and clean still run after it, as they
      // do after a full read.
      if (join->begin(ws.data())) {
        while (join->next(ws.data())) {
          QVVar* out = join->region(ws.data())->out_row;
          sum += out[0].data.i8 + out[1].data.i8 + out[2].data.i8;
          rows++;
        }
      }
      join->stop(ws.data());
      join->clean(ws.data());
    }
  } catch (QVEx&) {
    // The exception object is not inspected: the error number and text are taken from the thread's
    // own state.
    state.SkipWithError(("join raised " + std::to_string(thd->err_no) + ": " + thd->err_text).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = thread_cpu() - c0;
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = static_cast<double>(rows / state.iterations());
  double per = secs / static_cast<double>(state.iterations());
  // Peer time over ours, both per iteration: 0.3 s against 0.1 s gives 3. The peers must have run
  // earlier in this process, which their earlier registration provides.
  if (sqlite_secs > 0) state.counters["over_sqlite"] = sqlite_secs / per;
  if (pg_secs > 0) state.counters["over_pg"] = pg_secs / per;
  if (sqlite_cpu > 0) state.counters["over_sqlite_cpu"] = sqlite_cpu / (cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HashJoin)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

constexpr int64_t kMerge = 1000000;

// Key i of the left table in scattered order: a permutation of 0..n-1.
int64_t scatter(int64_t i) { return (i * 7919) % kMerge; }

// Position i holds one row's key and value in each pair of vectors, so both must be filled in
// step. Left keys below n that are even find a partner, giving 500,000 joined rows.
struct MergeRows {
  std::vector<int64_t> lk, lv, rk, rv;        // in key order
  std::vector<int64_t> ulk, ulv, urk, urv;    // the same rows scattered
};
const MergeRows& merge_rows() {
  static const MergeRows r = [] {
    MergeRows m;
    for (int64_t i = 0; i < kMerge; i++) {
      m.lk.push_back(i), m.lv.push_back(i);
      m.rk.push_back(2 * i), m.rv.push_back(i);
    }
    for (int64_t i = 0; i < kMerge; i++) {
      // One j serves all four columns, which keeps keys with their values. For i = 1, j is 7919:
      // the left row is (7919, 7919) and the right row (15838, 7919). As scatter is a permutation,
      // no row is lost or doubled.
      int64_t j = scatter(i);
      m.ulk.push_back(m.lk[j]), m.ulv.push_back(m.lv[j]);
      m.urk.push_back(m.rk[j]), m.urv.push_back(m.rv[j]);
    }
    return m;
  }();
  return r;
}

// Filled by BM_PgMergeJoin, one for each argument, and read by run_merge for the matching input
// order; 0 means no measurement.
double pg_merge_sorted = 0;
double pg_merge_unsorted = 0;
pg_cluster::Cluster pg_m;
void stop_pg_m() { pg_cluster::stop(pg_m); }

// Runs once per argument, and each run loads all four tables although it queries just two of them.
void BM_PgMergeJoin(benchmark::State& state) {
  pg_cluster::start(pg_m, kPgPassword, "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
  atexit(stop_pg_m);
  PGconn* c = pg_m.up ? pg_cluster::connect(pg_m, kPgPassword) : nullptr;
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  const MergeRows& m = merge_rows();
  pg_cluster::exec(c, "CREATE TABLE sl(k BIGINT, v BIGINT); CREATE TABLE sr(k BIGINT, v BIGINT);"
                      "CREATE TABLE ul(k BIGINT, v BIGINT); CREATE TABLE ur(k BIGINT, v BIGINT)");
  pg_cluster::copy_rows(c, "sl", kMerge, {m.lk.data(), m.lv.data()});
  pg_cluster::copy_rows(c, "sr", kMerge, {m.rk.data(), m.rv.data()});
  pg_cluster::copy_rows(c, "ul", kMerge, {m.ulk.data(), m.ulv.data()});
  pg_cluster::copy_rows(c, "ur", kMerge, {m.urk.data(), m.urv.data()});
  pg_cluster::exec(c, "CREATE INDEX sl_k ON sl(k); CREATE INDEX sr_k ON sr(k)");
  for (const char* t : {"sl", "sr", "ul", "ur"}) pg_cluster::exec(c, (std::string("VACUUM ANALYZE ") + t).c_str());
  // These switches make the planner avoid the other joins by cost rather than forbid them, so the
  // label taken from the plan is what confirms a merge join. They too last for this session only.
  pg_cluster::exec(c, "SET work_mem = '256MB'; SET enable_hashjoin = off; SET enable_nestloop = off");
  const bool sorted = state.range(0) == 1;
  const std::string query = sorted ? "SELECT a.k, a.v, b.v FROM sl a JOIN sr b ON a.k = b.k"
                                   : "SELECT a.k, a.v, b.v FROM ul a JOIN ur b ON a.k = b.k";
  std::string plan;
  pg_cluster::exec_secs(c, query, &plan);  // warm-up
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    state.SetIterationTime(s);
    secs += s;
  }
  (sorted ? pg_merge_sorted : pg_merge_unsorted) = secs / static_cast<double>(state.iterations());
  state.SetLabel(plan.substr(0, plan.find("  (")));
  PQfinish(c);
  // Shuts the server down before the next argument's run calls start again, and before our merge
  // joins are timed. The exit handler will call stop once more on the same cluster.
  stop_pg_m();
}
BENCHMARK(BM_PgMergeJoin)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The merge join over two row sources; with `sort`, each through an ORDER
// BY operator on its key first.
void run_merge(benchmark::State& state, bool sort) {
  init_once();
  BenchThd bt;
  const MergeRows& m = merge_rows();
  MemCtx* plan_mem = reinterpret_cast<MemCtx*>(create_link_mem(curr_mem(), false));
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  Scan* left = new_scan<Rows>(plan_mem, std::vector<const int64_t*>{sort ? m.ulk.data() : m.lk.data(),
                                                                    sort ? m.ulv.data() : m.lv.data()}, kMerge);
  Scan* right = new_scan<Rows>(plan_mem, std::vector<const int64_t*>{sort ? m.urk.data() : m.rk.data(),
                                                                     sort ? m.urv.data() : m.rv.data()}, kMerge);
  auto col = [&](Scan* s, int c) { return make_scan_data(plan_mem, s, c, TYPE_BIGINT); };
  if (sort) {
    // Wraps a scan in a sort that outputs the same two columns in the same positions, so the code
    // below can address either kind of input alike. The column list and sort key come from
    // plan_mem, like the operators that refer to them.
    auto sorted = [&](Scan* in) {
      auto** cols = static_cast<Eval**>(mc_alloc(plan_mem, sizeof(Eval*) * 2));
      cols[0] = col(in, 0);
      cols[1] = col(in, 1);
      auto* key = static_cast<CmpItem*>(mc_alloc0(plan_mem, sizeof(CmpItem)));
      // Index into cols, so the sort is on the join key.
      key->column = 0;
      key->direction = 1;
      key->type_id = TYPE_BIGINT;
      // The merge below gets this same comparison function in cmps. Sort order and merge order
      // have to agree, or the merge would pass over matching keys.
      key->compare = sys_dtypes[TYPE_BIGINT]->compare;
      return static_cast<Scan*>(new_scan<OrderBy>(plan_mem, in, 2, cols, key, 0, false, false, false, uint16_t{0},
                                                  uint8_t{0}));
    };
    // Replaced before the condition, targets and keys are built, because col() must refer to the
    // sort's output and not to the raw scan beneath it.
    left = sorted(left);
    right = sorted(right);
  }
  Operator* eq = get_operator("=", sys_dtypes[TYPE_BIGINT], sys_dtypes[TYPE_BIGINT]);
  Eval* cond = make_oper_node(plan_mem, eq, col(left, 0), col(right, 0), nullptr);
  Eval* targets[3] = {col(left, 0), col(left, 1), col(right, 1)};
  Eval* okeys[1] = {col(left, 0)};
  Eval* ikeys[1] = {col(right, 0)};
  CmpFn cmps[1] = {sys_dtypes[TYPE_BIGINT]->compare};
  MergeJoin* join = new_scan<MergeJoin>(plan_mem, 3, targets, left, right, 1, okeys, ikeys, cmps, cond,
                                        static_cast<Eval*>(nullptr), JT_INNER, uint16_t{0}, uint8_t{0});
  std::vector<char> ws(thd->ws_counter);
  int64_t sum = 0, rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      // Zeroed for each iteration, so the sorts are done afresh and their cost is in every
      // measurement of the unsorted case.
      std::fill(ws.begin(), ws.end(), 0);
      join->init(ws.data());
      if (join->begin(ws.data())) {
        while (join->next(ws.data())) {
          QVVar* out = join->region(ws.data())->out_row;
          sum += out[0].data.i8 + out[1].data.i8 + out[2].data.i8;
          rows++;
        }
      }
      join->stop(ws.data());
      join->clean(ws.data());
    }
  } catch (QVEx&) {
    state.SkipWithError(("join raised " + std::to_string(thd->err_no) + ": " + thd->err_text).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(sum);
  // The lower bound of 1 avoids an integer division by zero if the join raised before any
  // iteration was counted.
  state.counters["rows"] = static_cast<double>(rows / std::max<int64_t>(1, state.iterations()));
  double per = secs / static_cast<double>(state.iterations());
  // A time in seconds that hides the global cluster of the same name within this function. It is
  // picked by input order, so sorted is compared with sorted.
  double pg = sort ? pg_merge_unsorted : pg_merge_sorted;
  if (pg > 0) state.counters["over_pg"] = pg / per;
}

void BM_MergeJoinSorted(benchmark::State& state) { run_merge(state, false); }
BENCHMARK(BM_MergeJoinSorted)->Unit(benchmark::kMillisecond);
void BM_MergeJoinUnsorted(benchmark::State& state) { run_merge(state, true); }
// Both merge benchmarks are registered after BM_PgMergeJoin, since over_pg needs the times it
// stores; moving them ahead of it would drop that counter.
BENCHMARK(BM_MergeJoinUnsorted)->Unit(benchmark::kMillisecond);

}  // namespace
