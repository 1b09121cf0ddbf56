// INTERSECTS on pairs of polygons whose MBRs meet, this server's routine
// against PostGIS's ST_Intersects in PostgreSQL 15 on the same shapes.
// Shapes: random star-shaped rings of 10 and 100 points (closed, so 11 and
// 101 stored points) around (0, 0) and around a point at most 1.5 away, so
// that about half the pairs meet. Ours: QV_GEOM_EVALS (default 10^6)
// evaluations of the operator routine over values held in cells. PostGIS:
// the same number of ST_Intersects calls over a table of the pairs, timed by
// PostgreSQL (EXPLAIN ANALYZE) over repeated scans of the table, so that
// consecutive calls see different shapes and its prepared-geometry cache
// does not answer repeats. Without PostgreSQL or PostGIS its cases are
// skipped. ratio = PostGIS time / ours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/pg_cluster.h"
#include "types/geometry.h"
#include "types/qvvar.h"

namespace {

constexpr int kPairs = 1000;

int64_t evals() {
  const char* s = getenv("QV_GEOM_EVALS");
  int64_t n = s ? atoll(s) : 1000000;
  return n < kPairs ? kPairs : n;
}

using Ring = std::vector<std::pair<double, double>>;

Ring star(std::mt19937_64& rng, int points, double cx, double cy) {
  std::uniform_real_distribution<double> radius(0.3, 1.0);
  Ring r;
  for (int i = 0; i < points; ++i) {
    double a = 2 * M_PI * i / points, d = radius(rng);
    r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
  }
  r.push_back(r[0]);
  return r;
}

std::string value_bytes(const Ring& r) {
  double m[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (auto& p : r) {
    m[0] = std::min(m[0], p.first), m[1] = std::min(m[1], p.second);
    m[2] = std::max(m[2], p.first), m[3] = std::max(m[3], p.second);
  }
  std::string s(reinterpret_cast<const char*>(m), 32);
  int64_t n = 1, k = static_cast<int64_t>(r.size());
  s.append(reinterpret_cast<const char*>(&n), 8);
  s.append(2, '\0');
  s.append(reinterpret_cast<const char*>(&k), 8);
  for (auto& p : r) s.append(reinterpret_cast<const char*>(&p), 16);
  return s;
}

std::string wkt(const Ring& r) {
  std::string s = "POLYGON((";
  char buf[64];
  for (size_t i = 0; i < r.size(); ++i) {
    snprintf(buf, sizeof buf, "%s%.17g %.17g", i ? "," : "", r[i].first, r[i].second);
    s += buf;
  }
  return s + "))";
}

struct Shapes {
  std::vector<Ring> a, b;
};

const Shapes& shapes(int points) {
  static std::map<int, Shapes> made;
  Shapes& s = made[points];
  if (s.a.empty()) {
    std::mt19937_64 rng(7 + points);
    std::uniform_real_distribution<double> off(-1.5, 1.5);
    for (int i = 0; i < kPairs; ++i) {
      s.a.push_back(star(rng, points, 0, 0));
      double dx = off(rng), dy = off(rng);
      s.b.push_back(star(rng, points, dx, dy));
    }
  }
  return s;
}

QVVar polygon_cell(const Ring& r) {
  std::string bytes = value_bytes(r);
  QVVar src{}, out{};
  var_write(&src, bytes.data(), static_cast<uint32_t>(bytes.size()));
  bin2geom(&src, -1, &out);
  var_release(&src);
  return out;
}

const Operator* intersects_aa() {
  for (int i = 0; i < geom_op_count; ++i)
    if (!strcmp(geom_ops[i].name, "INTERSECTS") && !strcmp(geom_ops[i].left_name, "POLYGON") &&
        !strcmp(geom_ops[i].right_name, "POLYGON"))
      return &geom_ops[i];
  abort();
}

void BM_QovaIntersects(benchmark::State& state) {
  const Shapes& s = shapes(static_cast<int>(state.range(0)));
  std::vector<QVVar> pairs;
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(polygon_cell(s.a[i]));
    pairs.push_back(polygon_cell(s.b[i]));
  }
  const Operator* op = intersects_aa();
  int64_t n = evals(), hits = 0;
  QVVar res{};
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) {
      op->fn(&pairs[static_cast<size_t>(2 * (i % kPairs))], &res);
      hits += res.data.bytes[0];
    }
  }
  state.counters["evals"] = static_cast<double>(n);
  state.counters["ns_per_eval"] =
      benchmark::Counter(static_cast<double>(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
  state.counters["meet_share"] = static_cast<double>(hits) / static_cast<double>(n * state.iterations());
  for (QVVar& c : pairs) var_release(&c);
}
BENCHMARK(BM_QovaIntersects)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PostgisIntersects(benchmark::State& state) {
  static pg_cluster::Cluster pg;
  static PGconn* conn = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    pg_cluster::start(pg, "bench", "");
    if (pg.up) conn = pg_cluster::connect(pg, "bench");
    if (conn && PQresultStatus(PQexec(conn, "CREATE EXTENSION IF NOT EXISTS postgis")) != PGRES_COMMAND_OK) {
      PQfinish(conn);
      conn = nullptr;
    }
    atexit([] {
      if (conn) PQfinish(conn);
      pg_cluster::stop(pg);
    });
  }
  if (!conn) return state.SkipWithError("PostgreSQL with PostGIS is not available");
  int points = static_cast<int>(state.range(0));
  const Shapes& s = shapes(points);
  std::string t = "gp" + std::to_string(points);
  pg_cluster::exec(conn, "DROP TABLE IF EXISTS " + t);
  pg_cluster::exec(conn, "CREATE TABLE " + t + " (id int, a geometry, b geometry)");
  for (int i = 0; i < kPairs; ++i)
    pg_cluster::exec(conn, "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", ST_GeomFromText('" +
                               wkt(s.a[i]) + "'), ST_GeomFromText('" + wkt(s.b[i]) + "'))");
  pg_cluster::exec(conn, "VACUUM ANALYZE " + t);
  int64_t n = evals();
  // One pass over the table per kPairs calls: consecutive calls see different shapes.
  std::string q = "SELECT count(*) FROM " + t + " WHERE ST_Intersects(a, b)";
  double secs = 0;
  for (auto _ : state) {
    secs = 0;
    for (int64_t done = 0; done < n; done += kPairs) secs += pg_cluster::exec_secs(conn, q);
    state.SetIterationTime(secs);
  }
  state.counters["evals"] = static_cast<double>(n);
  state.counters["ns_per_eval"] = secs * 1e9 / static_cast<double>(n);
}
BENCHMARK(BM_PostgisIntersects)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
