// GROUP BY of 1,000,000 rows (k INTEGER, x INTEGER) into 1,000 groups:
// HashGroup over an in-memory child operator computing COUNT(x), MIN(x) and
// MAX(x) per k, beside SQLite running the same query over the same rows in
// the same run. The ratio over_sqlite is SQLite's wall time over ours
// (above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "bench/bench_rows.h"
#include "catalog/cata_type.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "types/integer.h"
#include "types/ttype.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Two benchmarks time the same grouping over shared input columns that are filled once on first
// use. The SQLite one loads the rows into a database file and leaves its mean time per query in a
// global. The HashGroup one, registered after it, reads that global to form the ratio, so their
// order matters. Both step through the whole result and abort if the group count is wrong.
constexpr int64_t kRows = 1000000;
constexpr int kGroups = 1000;

std::string bench_dir;
std::vector<int32_t> keys_in, xs_in;
// Stays 0 when the SQLite case is filtered out or not built in, and the ratio is then left out.
double sqlite_secs = 0;

void init_once() {
  static std::once_flag once;
  // Both benchmarks call this, and the library may enter each several times; a second fill would
  // append another million rows.
  std::call_once(once, [] {
    bench_dir = bench_rows::start_spill_node("hash_grp_bench", 256);
    for (int64_t i = 0; i < kRows; i++) {
      // As kGroups divides kRows, this equals i * 7919 % 1000: 0, 919, 838 and so on. 7919 shares
      // no factor with 1000, so every group gets exactly 1,000 rows, scattered over the input.
      keys_in.push_back(static_cast<int32_t>((i * 7919) % kRows % kGroups));
      xs_in.push_back(static_cast<int32_t>(i % 9973));
    }
  });
}

void BM_SqliteGroupBy(benchmark::State& state) {
  init_once();
#ifdef QV_HAVE_SQLITE
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) abort();
  sqlite3_exec(db, "CREATE TABLE t(k INTEGER, x INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  std::vector<int64_t> k(keys_in.begin(), keys_in.end()), x(xs_in.begin(), xs_in.end());
  bench_rows::sqlite_load(db, "INSERT INTO t VALUES(?, ?)", kRows, {k.data(), x.data()});
  // Reads through the table before timing starts, so the first timed query does not pay for a cold
  // cache.
  sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT k, count(x), min(x), max(x) FROM t GROUP BY k", -1, &q, nullptr);
  double secs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t groups = 0;
    while (sqlite3_step(q) == SQLITE_ROW) groups++;
    sqlite3_reset(q);
    if (groups != kGroups) abort();
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  sqlite_secs = secs / static_cast<double>(state.iterations());
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
  for (auto _ : state) {
  }
#endif
}
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond);

void BM_HashGroup(benchmark::State& state) {
  init_once();
  MemCtx* ctx = curr_mem();
  Thd* thd = curr_thd();
  // Zeroed before the operators are built, because its value afterwards sizes the workspace below.
  thd->ws_counter = 0;
  auto* child =
      new_scan<bench_rows::ColumnsScan<int32_t>>(ctx, std::vector<const int32_t*>{keys_in.data(), xs_in.data()}, kRows);
  auto** ex = static_cast<Eval**>(mc_alloc0(ctx, 4 * sizeof(Eval*)));
  ex[0] = make_scan_data(ctx, child, 0, TYPE_INTEGER);
  // Slot 0 is the grouping key; the three aggregates share one node for x.
  ex[1] = ex[2] = ex[3] = make_scan_data(ctx, child, 1, TYPE_INTEGER);
  static TypeID types[1] = {TYPE_INTEGER};
  static CmpFn cmps[1];
  cmps[0] = sys_dtypes[TYPE_INTEGER]->compare;
  static Aggre* aggrs[3] = {&agg_int_count, &int_aggrs[1], &int_aggrs[0]};
  auto* g = new_scan<HashGroup>(ctx, static_cast<Scan*>(child), 1, 3, ex, types, cmps, double{kGroups}, aggrs,
                                uint16_t{0}, uint8_t{0});
  std::vector<char> wsv(static_cast<size_t>(thd->ws_counter) + 8, 0);
  char* ws = wsv.data();
  double secs = 0;
  try {
    // init and clean run once, outside the timing, while each iteration pays for a full begin,
    // next and stop cycle on the same workspace.
    g->init(ws);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      int64_t groups = 0;
      if (g->begin(ws))
        while (g->next(ws)) groups++;
      if (groups != kGroups) abort();
      g->stop(ws);
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g->clean(ws);
  } catch (QVEx&) {
    fprintf(stderr, "grouping raised %d: %s\n", thd->err_no, thd->err_text);
    abort();
  }
  double per = secs / static_cast<double>(state.iterations());
  if (sqlite_secs > 0) state.counters["over_sqlite"] = sqlite_secs / per;
}
BENCHMARK(BM_HashGroup)->Unit(benchmark::kMillisecond);

}  // namespace
