// R-tree window queries against PostgreSQL 15 in one run, both durable
// (bench/sql_pair.h), both serial (PostgreSQL with
// max_parallel_workers_per_gather and max_parallel_maintenance_workers 0).
//
// QV_RT_POINTS points (default 100,000) with integer coordinates drawn
// uniformly from a 10,000 x 10,000 square; the generator is deterministic,
// so both sides hold the same points. Ours: a POINT column with an R-tree
// index; PostgreSQL: a `point` column with a GiST index (built-in geometric
// types). Both indexes are built on the filled table, after a checkpoint
// on each side, and timed.
//
// Then QV_RT_QUERIES windows (default 10,000) of each size, 0.01 % and 1 %
// of the square, their edges at half units (no point on an edge), each
// counting its points: ours `p BWITHIN BOX(...)`, PostgreSQL
// `p <@ box(...)`. Every count is compared between the sides. The sizes run
// interleaved, QV_RT_ROUNDS rounds (default 3) after one untimed round;
// medians are printed with the ratios PostgreSQL's time / ours (>= 1: as
// fast or faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/count_pair.h"

namespace {

using namespace count_pair;

int64_t point_count() { return env_count("QV_RT_POINTS", 100000); }
int query_count() { return static_cast<int>(env_count("QV_RT_QUERIES", 10000)); }
int rounds() { return static_cast<int>(env_count("QV_RT_ROUNDS", 3)); }

constexpr int kSide = 10000;

struct Pt {
  int x, y;
};

Pt point_of(int64_t i) {
  std::mt19937_64 rng(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 7);
  return Pt{static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)};
}

std::string num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Windows of side `side` (a fraction of the square's side), edges at half
// units, as the counting queries of both sides.
Kind windows(const char* name, int side, unsigned seed) {
  std::mt19937_64 rng(seed);
  Kind k{name, {}, {}, {}, 0};
  for (int q = 0; q < query_count(); ++q) {
    double x1 = static_cast<double>(rng() % (kSide - side)) + 0.5, y1 = static_cast<double>(rng() % (kSide - side)) + 0.5;
    double x2 = x1 + side, y2 = y1 + side;
    k.ours.push_back("SELECT COUNT(*) FROM pt WHERE p BWITHIN BOX(" + num(x1) + ", " + num(y1) + ", " + num(x2) +
                     ", " + num(y2) + ")");
    k.pg.push_back("SELECT COUNT(*) FROM pt WHERE p <@ box(point(" + num(x1) + ", " + num(y1) + "), point(" +
                   num(x2) + ", " + num(y2) + "))");
  }
  return k;
}

struct Bench : Loaded {
  double build_ours = 0, build_pg = 0;
  Kind small, large;
};

bool load_ours(RDBC* c, int64_t n) {
  const int64_t per = 1000;
  for (int64_t first = 0; first < n; first += per) {
    std::string sql = "INSERT INTO pt VALUES ";
    for (int64_t i = first; i < std::min(n, first + per); ++i) {
      Pt p = point_of(i);
      sql += (i > first ? ", (" : "(") + std::to_string(i) + ", POINT(" + std::to_string(p.x) + ", " +
             std::to_string(p.y) + "))";
    }
    if (!qv_ok(c, sql)) return false;
  }
  return true;
}

bool load(Bench& b) {
  Pair& p = b.p;
  int64_t n = point_count();
  if (!qv_load(p.qv, {"CREATE TABLE pt (id BIGINT PRIMARY KEY, p POINT)"}, [&] { return load_ours(p.qv, n); }) ||
      !qv_timed_build(p.qv, "CREATE INDEX pt_p ON pt (p) INDEXTYPE IS RTREE", &b.build_ours))
    return false;
  if (!pg_load(p.pgc, {"CREATE TABLE pt (id BIGINT PRIMARY KEY, p point)"}, "pt", [&] {
        return pg_copy_lines(p.pgc, "pt", n, [](int64_t i) {
          Pt pt = point_of(i);
          return std::to_string(i) + "\t(" + std::to_string(pt.x) + "," + std::to_string(pt.y) + ")";
        });
      }))
    return false;
  pg_timed_build(p.pgc, "CREATE INDEX pt_p ON pt USING gist (p)", "pt", &b.build_pg);
  return true;
}

Bench& bench() {
  return loaded_once<Bench>(
      [](Bench& b) {
        b.small = windows("0.01 % windows", kSide / 100, 11);
        b.large = windows("1 % windows", kSide / 10, 12);
      },
      load);
}

void BM_RtreeWindows(benchmark::State& state) {
  Bench& b = bench();
  std::vector<Kind*> kinds = {&b.small, &b.large};
  if (!time_kinds(state, b.p, b.ok, kinds, rounds(), "window query")) return;
  state.counters["build_ratio"] = b.build_ours > 0 ? b.build_pg / b.build_ours : 0;
  state.counters["small_ratio"] = b.small.ratio();
  state.counters["large_ratio"] = b.large.ratio();
  printf("\nrtree_pg_bench, %lld points, %d windows a size, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(point_count()), query_count(), rounds());
  printf("  index build: ours %.2f s, PostgreSQL %.2f s, ratio PostgreSQL / ours %.2f\n", b.build_ours, b.build_pg,
         b.build_ours > 0 ? b.build_pg / b.build_ours : 0);
  print_kinds(kinds);
  stop_pair(b.p);
}

BENCHMARK(BM_RtreeWindows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
