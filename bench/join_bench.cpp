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
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_thd.h"
#include "bench/pg_cluster.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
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

constexpr int64_t kBig = 1000000;
constexpr int64_t kSmall = 100000;

int64_t big_key(int64_t i) { return (i * 7919) % (2 * kSmall); }
int64_t small_key(int64_t i) { return (i * 104729) % kSmall; }

double sqlite_secs = 0;
double sqlite_cpu = 0;
double pg_secs = 0;
constexpr const char* kPgPassword = "Bench-pw-1";

double thread_cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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

// Rows of (key, value) from arrays, as a table scan hands them out.
class ArrayScan : public Scan {
 public:
  struct Wk : ScanWksp {
    int64_t pos;
  };
  ArrayScan(const int64_t* k, const int64_t* v, int64_t n) : Scan(999, nullptr, 2, sizeof(Wk)), keys(k), vals(v), rows(n) {}
  Wk* wk(char* ws) const { return static_cast<Wk*>(region(ws)); }
  void init(char* ws) override { wk(ws)->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * 2)); }
  bool begin(char* ws) override {
    wk(ws)->pos = 0;
    return true;
  }
  bool next(char* ws) override {
    Wk* w = wk(ws);
    if (w->pos >= rows) return false;
    var_set<int64_t>(&w->out_row[0], keys[w->pos]);
    var_set<int64_t>(&w->out_row[1], vals[w->pos]);
    w->pos++;
    return true;
  }
  void clean(char* ws) override { mc_free(wk(ws)->out_row); }

  const int64_t* keys;
  const int64_t* vals;
  int64_t rows;
};

#ifdef QV_HAVE_SQLITE
sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) abort();
    sqlite3_exec(d, "CREATE TABLE big(k INTEGER, v INTEGER); CREATE TABLE small(k INTEGER, v INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO big VALUES(?, ?)", -1, &ins, nullptr);
    for (int64_t i = 0; i < kBig; i++) {
      sqlite3_bind_int64(ins, 1, big_key(i));
      sqlite3_bind_int64(ins, 2, i);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(d, "INSERT INTO small VALUES(?, ?)", -1, &ins, nullptr);
    for (int64_t i = 0; i < kSmall; i++) {
      sqlite3_bind_int64(ins, 1, small_key(i));
      sqlite3_bind_int64(ins, 2, i);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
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
  sqlite3_prepare_v2(db, "SELECT a.k, a.v, b.v FROM big a JOIN small b ON a.k = b.k", -1, &q, nullptr);
  int64_t sum = 0, rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  for (auto _ : state) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      sum += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1) + sqlite3_column_int64(q, 2);
      rows++;
    }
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

void stop_pg() { pg_cluster::stop(pg); }

void BM_PgJoin(benchmark::State& state) {
  pg_cluster::start(pg, kPgPassword, "-c fsync=off -c shared_buffers=512MB -c max_parallel_workers_per_gather=0");
  atexit(stop_pg);
  PGconn* c = pg.up ? pg_cluster::connect(pg, kPgPassword) : nullptr;
  if (!c) return state.SkipWithError("PostgreSQL 15 not available");
  std::vector<int64_t> bk(kBig), bv(kBig), sk(kSmall), sv(kSmall);
  for (int64_t i = 0; i < kBig; i++) bk[i] = big_key(i), bv[i] = i;
  for (int64_t i = 0; i < kSmall; i++) sk[i] = small_key(i), sv[i] = i;
  pg_cluster::exec(c, "CREATE TABLE big(k BIGINT, v BIGINT); CREATE TABLE small(k BIGINT, v BIGINT)");
  pg_cluster::copy_rows(c, "big", kBig, {bk.data(), bv.data()});
  pg_cluster::copy_rows(c, "small", kSmall, {sk.data(), sv.data()});
  pg_cluster::exec(c, "VACUUM ANALYZE big");
  pg_cluster::exec(c, "VACUUM ANALYZE small");
  pg_cluster::exec(c, "SET work_mem = '256MB'");
  const std::string query = "SELECT a.k, a.v, b.v FROM big a JOIN small b ON a.k = b.k";
  std::string plan;
  pg_cluster::exec_secs(c, query, &plan);  // warm-up
  double secs = 0;
  for (auto _ : state) {
    double s = pg_cluster::exec_secs(c, query);
    state.SetIterationTime(s);
    secs += s;
  }
  pg_secs = secs / static_cast<double>(state.iterations());
  state.SetLabel(plan.substr(0, plan.find("  (")));
  PQfinish(c);
}
BENCHMARK(BM_PgJoin)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HashJoin(benchmark::State& state) {
  init_once();
  BenchThd bt;
  std::vector<int64_t> bk(kBig), bv(kBig), sk(kSmall), sv(kSmall);
  for (int64_t i = 0; i < kBig; i++) bk[i] = big_key(i), bv[i] = i;
  for (int64_t i = 0; i < kSmall; i++) sk[i] = small_key(i), sv[i] = i;
  MemCtx* plan_mem = reinterpret_cast<MemCtx*>(create_link_mem(curr_mem(), false));
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  ArrayScan big(bk.data(), bv.data(), kBig);
  ArrayScan small(sk.data(), sv.data(), kSmall);
  auto col = [&](Scan* s, int c) { return make_scan_data(plan_mem, s, c, TYPE_BIGINT); };
  Operator* eq = get_operator("=", sys_dtypes[TYPE_BIGINT], sys_dtypes[TYPE_BIGINT]);
  Eval* cond = make_oper_node(plan_mem, eq, col(&big, 0), col(&small, 0), nullptr);
  Eval* targets[3] = {col(&big, 0), col(&big, 1), col(&small, 1)};
  Eval* okeys[1] = {col(&big, 0)};
  Eval* ikeys[1] = {col(&small, 0)};
  HashJoin* join = new_scan<HashJoin>(plan_mem, 3, targets, static_cast<Scan*>(&big), static_cast<Scan*>(&small), 1,
                                      okeys, ikeys, cond, static_cast<Eval*>(nullptr), JT_INNER, uint16_t{0},
                                      uint8_t{0});
  std::vector<char> ws(thd->ws_counter);
  int64_t sum = 0, rows = 0;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  try {
    for (auto _ : state) {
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
  double cpu = thread_cpu() - c0;
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = static_cast<double>(rows / state.iterations());
  double per = secs / static_cast<double>(state.iterations());
  if (sqlite_secs > 0) state.counters["over_sqlite"] = sqlite_secs / per;
  if (pg_secs > 0) state.counters["over_pg"] = pg_secs / per;
  if (sqlite_cpu > 0) state.counters["over_sqlite_cpu"] = sqlite_cpu / (cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HashJoin)->Unit(benchmark::kMillisecond);

}  // namespace
