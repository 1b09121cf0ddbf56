// R-tree window queries against PostgreSQL 15 in one run, both durable
// (bench/sql_pair.h), both serial (PostgreSQL with
// max_parallel_workers_per_gather and max_parallel_maintenance_workers 0).
//
// QV_RT_POINTS points (default 100,000) with integer coordinates drawn
// uniformly from a 10,000 x 10,000 square; the generator is deterministic,
// so both sides hold the same points. Ours: a POINT column with an R-tree
// index; PostgreSQL: a `point` column with a GiST index (built-in geometric
// types). Both indexes are built on the filled table and timed.
//
// Then QV_RT_QUERIES windows (default 10,000) of each size, 0.01 % and 1 %
// of the square, their edges at half units (no point on an edge), each
// counting its points: ours `p BWITHIN BOX(...)`, PostgreSQL
// `p <@ box(...)`. Every count is compared between the sides. The sizes run
// interleaved, QV_RT_ROUNDS rounds (default 3) after one untimed round;
// medians are printed with the ratios PostgreSQL's time / ours (>= 1: as
// fast or faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;
using Clock = std::chrono::steady_clock;

int64_t env_count(const char* name, int64_t fallback) {
  const char* v = getenv(name);
  int64_t n = v ? atoll(v) : 0;
  return n > 0 ? n : fallback;
}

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

struct Window {
  double x1, y1, x2, y2;
};

// Windows of side `side` (a fraction of the square's side), edges at half units.
std::vector<Window> windows(int side, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<Window> out;
  for (int q = 0; q < query_count(); ++q) {
    double x = static_cast<double>(rng() % (kSide - side)) + 0.5, y = static_cast<double>(rng() % (kSide - side)) + 0.5;
    out.push_back(Window{x, y, x + side, y + side});
  }
  return out;
}

enum Size { kSmall, kLarge };
const char* const kSizeNames[] = {"0.01 % windows", "1 % windows"};

struct Step {
  const char* name;
  bool ours;
  Size size;
};
const Step kSteps[] = {
    {"ours 0.01 %", true, kSmall},
    {"PostgreSQL 0.01 %", false, kSmall},
    {"ours 1 %", true, kLarge},
    {"PostgreSQL 1 %", false, kLarge},
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

struct Bench {
  Pair p;
  bool ok = false;
  double build_ours = 0, build_pg = 0;
  std::vector<Window> wins[2];
  std::vector<double> secs[kStepCount];
  int64_t rows_found[2] = {0, 0};
};

std::string num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.1f", v);
  return b;
}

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

bool load_pg(PGconn* c, int64_t n) {
  PGresult* r = PQexec(c, "COPY pt FROM STDIN");
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!ok) return false;
  std::string buf;
  for (int64_t i = 0; i < n; ++i) {
    Pt p = point_of(i);
    buf += std::to_string(i) + "\t(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")\n";
    if (buf.size() > (1 << 20) || i == n - 1) {
      if (PQputCopyData(c, buf.data(), static_cast<int>(buf.size())) != 1) return false;
      buf.clear();
    }
  }
  if (PQputCopyEnd(c, nullptr) != 1) return false;
  r = PQgetResult(c);
  ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  while ((r = PQgetResult(c))) PQclear(r);
  return ok;
}

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool load(Bench& b, int64_t n) {
  Pair& p = b.p;
  if (!start_qova(p.qova,
                  "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                  "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
                  "data_buff_mem = 256;\n"))
    return false;
  p.qv = connect_qova(p.qova);
  if (!p.qv || !qv_ok(p.qv, "CREATE TABLE pt (id BIGINT PRIMARY KEY, p POINT)") ||
      !qv_ok(p.qv, "SET AUTO_COMMIT TO OFF") || !load_ours(p.qv, n) || !qv_ok(p.qv, "COMMIT") ||
      !qv_ok(p.qv, "SET AUTO_COMMIT TO ON"))
    return false;
  auto t0 = Clock::now();
  if (!qv_ok(p.qv, "CREATE INDEX pt_p ON pt (p) INDEXTYPE IS RTREE")) return false;
  b.build_ours = secs_since(t0);

  start_pg(p.pg, "-c max_parallel_workers_per_gather=0 -c max_parallel_maintenance_workers=0");
  if (!p.pg.up) return false;
  p.pgc = pg_cluster::connect(p.pg, kPassword);
  if (!p.pgc) return false;
  pg_cluster::exec(p.pgc, "CREATE TABLE pt (id BIGINT PRIMARY KEY, p point)");
  if (!load_pg(p.pgc, n)) return false;
  pg_cluster::exec(p.pgc, "VACUUM ANALYZE pt");
  pg_cluster::exec(p.pgc, "CHECKPOINT");
  t0 = Clock::now();
  pg_cluster::exec(p.pgc, "CREATE INDEX pt_p ON pt USING gist (p)");
  b.build_pg = secs_since(t0);
  pg_cluster::exec(p.pgc, "ANALYZE pt");
  pg_cluster::exec(p.pgc, "CHECKPOINT");
  return true;
}

Bench& bench() {
  static Bench* b = [] {
    auto* b = new Bench;
    static qvtest::ThdScope thd;
    g_nio_timeout = 0;  // the index build may outlast the reply timeout
    b->wins[kSmall] = windows(kSide / 100, 11);
    b->wins[kLarge] = windows(kSide / 10, 12);
    b->ok = load(*b, point_count());
    if (!b->ok) fprintf(stderr, "%s\n", qova_output_tail(b->p.qova).c_str());
    return b;
  }();
  return *b;
}

// The count of one window; -1 on an error.
int64_t count_of(Pair& p, bool ours, const Window& w) {
  std::string a = num(w.x1) + ", " + num(w.y1) + ", " + num(w.x2) + ", " + num(w.y2);
  if (ours) {
    ReplyMem mem;
    qvclient::Outcome o = qvclient::run(p.qv, "SELECT COUNT(*) FROM pt WHERE p BWITHIN BOX(" + a + ")");
    if (!o.ok || o.rows.size() != 1) {
      fprintf(stderr, "qova: %s\n%s\n", a.c_str(), o.error.c_str());
      return -1;
    }
    return atoll(o.rows[0][0].c_str());
  }
  std::string sql = "SELECT COUNT(*) FROM pt WHERE p <@ box(point(" + num(w.x1) + ", " + num(w.y1) + "), point(" +
                    num(w.x2) + ", " + num(w.y2) + "))";
  PGresult* r = PQexec(p.pgc, sql.c_str());
  int64_t n = -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
    n = atoll(PQgetvalue(r, 0, 0));
  else
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(p.pgc));
  PQclear(r);
  return n;
}

bool run_step(Bench& b, const Step& s, std::vector<int64_t>* counts) {
  counts->clear();
  for (const Window& w : b.wins[s.size]) {
    int64_t n = count_of(b.p, s.ours, w);
    if (n < 0) return false;
    counts->push_back(n);
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print_note(Bench& b) {
  double m[kStepCount];
  printf("\nrtree_pg_bench, %lld points, %d windows a size, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(point_count()), query_count(), rounds());
  printf("  index build: ours %.2f s, PostgreSQL %.2f s, ratio PostgreSQL / ours %.2f\n", b.build_ours, b.build_pg,
         b.build_ours > 0 ? b.build_pg / b.build_ours : 0);
  for (int i = 0; i < kStepCount; ++i) {
    m[i] = median(b.secs[i]);
    auto [lo, hi] = std::minmax_element(b.secs[i].begin(), b.secs[i].end());
    printf("  %-20s %9.1f ms (%.1f-%.1f)\n", kSteps[i].name, m[i] * 1e3, *lo * 1e3, *hi * 1e3);
  }
  for (int k = 0; k < 2; ++k)
    printf("  %-15s points found in all windows %lld, ratio PostgreSQL / ours %.2f\n", kSizeNames[k],
           static_cast<long long>(b.rows_found[k]), m[2 * k] > 0 ? m[2 * k + 1] / m[2 * k] : 0);
  fflush(stdout);
}

void BM_RtreeWindows(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) {
    state.SkipWithError("servers did not start or load");
    return;
  }
  // The untimed round: every count must agree between the sides.
  std::vector<int64_t> ours, theirs;
  for (int k = 0; k < 2; ++k) {
    if (!run_step(b, kSteps[2 * k], &ours) || !run_step(b, kSteps[2 * k + 1], &theirs)) {
      state.SkipWithError("window query failed");
      return;
    }
    for (size_t q = 0; q < ours.size(); ++q) {
      b.rows_found[k] += ours[q];
      if (ours[q] != theirs[q]) {
        fprintf(stderr, "window %zu: ours %lld, PostgreSQL %lld\n", q, static_cast<long long>(ours[q]),
                static_cast<long long>(theirs[q]));
        state.SkipWithError("counts differ");
        return;
      }
    }
  }
  double total = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds(); ++r)
      for (int i = 0; i < kStepCount; ++i) {
        auto t0 = Clock::now();
        if (!run_step(b, kSteps[i], &ours)) {
          state.SkipWithError("window query failed");
          return;
        }
        double secs = secs_since(t0);
        b.secs[i].push_back(secs);
        total += secs;
      }
    state.SetIterationTime(total);
  }
  state.counters["build_ratio"] = b.build_ours > 0 ? b.build_pg / b.build_ours : 0;
  state.counters["small_ratio"] = median(b.secs[1]) / median(b.secs[0]);
  state.counters["large_ratio"] = median(b.secs[3]) / median(b.secs[2]);
  print_note(b);
  stop_pair(b.p);
}

BENCHMARK(BM_RtreeWindows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
