// B-tree range scans over a secondary index against PostgreSQL 15 in one
// run, both durable and serial (bench/count_pair.h).
//
// QV_RANGE_ROWS rows (default 1,000,000) of (id BIGINT PRIMARY KEY, k INT,
// v INT, s VARCHAR(20)) as bench/sql_pair.h makes them: k a permutation of
// the ids (so the rows of a k range lie scattered over the table), v in
// 0..99; an index on k on both sides, PostgreSQL's table vacuumed and
// analysed. Then QV_RANGE_QUERIES ranges (default 200) of 1 % of the rows
// and ten times as many of 0.01 %, each `SELECT SUM(v) FROM t WHERE k
// BETWEEN a AND b`; every answer is compared between the sides in one
// untimed round, then QV_RANGE_ROUNDS interleaved rounds (default 3) are
// timed. Medians are printed with the ratios PostgreSQL's time / ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/count_pair.h"

namespace {

using namespace count_pair;

int64_t row_count() { return env_count("QV_RANGE_ROWS", 1000000); }
int query_count() { return static_cast<int>(env_count("QV_RANGE_QUERIES", 200)); }
int rounds() { return static_cast<int>(env_count("QV_RANGE_ROUNDS", 3)); }

// `queries` ranges of `width` keys each, the same text on both sides.
Kind ranges(const char* name, int64_t width, int queries, unsigned seed) {
  std::mt19937_64 rng(seed);
  Kind k{name, {}, {}, {}, 0};
  int64_t n = row_count();
  for (int q = 0; q < queries; ++q) {
    int64_t a = static_cast<int64_t>(rng() % static_cast<uint64_t>(n - width + 1));
    std::string sql =
        "SELECT SUM(v) FROM t WHERE k BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + width - 1);
    k.ours.push_back(sql);
    k.pg.push_back(sql);
  }
  return k;
}

struct Bench : Loaded {
  Kind narrow, wide;
};

bool load(Bench& b) {
  Pair& p = b.p;
  int64_t n = row_count();
  const std::vector<std::string> create = {"CREATE TABLE t (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
                                           "CREATE INDEX t_k ON t (k)"};
  return qv_load(p.qv, create,
                 [&] { return qv_array_load(p.qv, "INSERT INTO t VALUES (?, ?, ?, ?)", n, DL_PARAM_ROWS_MAX) == n; }) &&
         pg_load(p.pgc, create, "t", [&] { return pg_copy(p.pgc, "t", n) == n; });
}

Bench& bench() {
  return loaded_once<Bench>(
      [](Bench& b) {
        int64_t n = row_count();
        b.narrow = ranges("0.01 % ranges", std::max<int64_t>(1, n / 10000), query_count() * 10, 21);
        b.wide = ranges("1 % ranges", std::max<int64_t>(1, n / 100), query_count(), 22);
      },
      load);
}

void BM_RangeSums(benchmark::State& state) {
  Bench& b = bench();
  std::vector<Kind*> kinds = {&b.narrow, &b.wide};
  if (!time_kinds(state, b.p, b.ok, kinds, rounds(), "range query")) return;
  state.counters["narrow_ratio"] = b.narrow.ratio();
  state.counters["wide_ratio"] = b.wide.ratio();
  printf("\nrange_pg_bench, %lld rows, %d 1 %% ranges and %d 0.01 %% ranges, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(row_count()), query_count(), query_count() * 10, rounds());
  print_kinds(kinds);
  stop_pair(b.p);
}

BENCHMARK(BM_RangeSums)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
