// A B-tree range scan whose second condition the index entries can answer,
// against PostgreSQL 15 in one run, both durable and serial
// (bench/count_pair.h).
//
// QV_IFILTER_ROWS rows (default 1,000,000) of (id BIGINT PRIMARY KEY, k INT,
// v INT, s VARCHAR(20)) as bench/sql_pair.h makes them: k a permutation of
// the ids (the rows of a k range lie scattered over the table), v in 0..99;
// an index on (k, id, v) on both sides, PostgreSQL's table vacuumed and
// analysed. QV_IFILTER_QUERIES ranges (default 100) of 1 % of the keys, each
// `SELECT COUNT(*), SUM(id) ... WHERE k BETWEEN a AND b AND <v is 7>`: the
// range bounds k alone (id between them is unbounded), so the v condition
// selects 1 % of the range's entries. Two kinds of the same question:
// "row filter", the condition written `v + 0 = 7`, which this server cannot
// test on an index entry, so every row of the range is fetched and tested
// (what it did for every condition before its index filter); and
// "index filter", written `v = 7`, which both sides test on the entries
// before fetching the 1 % of rows that pass. (PostgreSQL answers both from
// the index alone, an index-only scan of the vacuumed table: the first
// form as a filter on the index tuples.) Every answer is compared
// between the sides in one untimed round, then QV_IFILTER_ROUNDS
// interleaved rounds (default 5) are timed. Medians are printed with the
// ratios PostgreSQL's time / ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/count_pair.h"

namespace {

using namespace count_pair;

int64_t row_count() { return env_count("QV_IFILTER_ROWS", 1000000); }
int query_count() { return static_cast<int>(env_count("QV_IFILTER_QUERIES", 100)); }
int rounds() { return static_cast<int>(env_count("QV_IFILTER_ROUNDS", 5)); }

// The same ranges for both kinds; `cond` the v condition's text. The
// answer folds the count and the id sum, so both must agree.
Kind ranges(const char* name, const char* cond, unsigned seed) {
  std::mt19937_64 rng(seed);
  Kind k{name, {}, {}, {}, 0};
  int64_t n = row_count();
  int64_t width = std::max<int64_t>(1, n / 100);
  for (int q = 0; q < query_count(); ++q) {
    int64_t a = static_cast<int64_t>(rng() % static_cast<uint64_t>(n - width + 1));
    std::string sql = "SELECT COUNT(*) * 1000000000 + COALESCE(SUM(id), 0) FROM t WHERE k BETWEEN " +
                      std::to_string(a) + " AND " + std::to_string(a + width - 1) + " AND " + cond;
    k.ours.push_back(sql);
    k.pg.push_back(sql);
  }
  return k;
}

struct Bench : Loaded {
  Kind rows, entries;
};

bool load(Bench& b) {
  Pair& p = b.p;
  int64_t n = row_count();
  const std::vector<std::string> create = {"CREATE TABLE t (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
                                           "CREATE INDEX t_kiv ON t (k, id, v)"};
  return qv_load(p.qv, create,
                 [&] { return qv_array_load(p.qv, "INSERT INTO t VALUES (?, ?, ?, ?)", n, DL_PARAM_ROWS_MAX) == n; }) &&
         pg_load(p.pgc, create, "t", [&] { return pg_copy(p.pgc, "t", n) == n; });
}

Bench& bench() {
  return loaded_once<Bench>(
      [](Bench& b) {
        b.rows = ranges("row filter", "v + 0 = 7", 31);
        b.entries = ranges("index filter", "v = 7", 31);
      },
      load);
}

void BM_IndexFilter(benchmark::State& state) {
  Bench& b = bench();
  std::vector<Kind*> kinds = {&b.rows, &b.entries};
  if (!time_kinds(state, b.p, b.ok, kinds, rounds(), "range query")) return;
  state.counters["row_filter_ratio"] = b.rows.ratio();
  state.counters["index_filter_ratio"] = b.entries.ratio();
  double before = median(b.rows.secs[0]), after = median(b.entries.secs[0]);
  printf("\nidx_filter_pg_bench, %lld rows, %d 1 %% ranges with v = 7, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(row_count()), query_count(), rounds());
  print_kinds(kinds);
  printf("  ours: row filter / index filter %.2f\n", after > 0 ? before / after : 0);
  stop_pair(b.p);
}

BENCHMARK(BM_IndexFilter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
