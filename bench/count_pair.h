// Searches that count rows, run side by side on this server and PostgreSQL
// 15 (bench/sql_pair.h), both serial: the servers' start for such a
// comparison, a COPY of generated lines, and the run of kinds of searches
// (each kind a list of query texts for each side): one untimed round whose
// counts must agree between the sides, then interleaved timed rounds, whose
// medians and ranges are printed with the ratio PostgreSQL's time / ours
// (>= 1: as fast or faster). Shared by the index search benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace count_pair {

using namespace sql_pair;
using Clock = std::chrono::steady_clock;

inline int64_t env_count(const char* name, int64_t fallback) {
  const char* v = getenv(name);
  int64_t n = v ? atoll(v) : 0;
  return n > 0 ? n : fallback;
}

inline double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Starts and connects both servers: ours with one data, temporary and undo
// space and 256 MB of buffers, PostgreSQL without parallel workers. False
// (ours' output on stderr) when either did not come up.
inline bool start_serial(Pair& p) {
  if (!start_qova(p.qova,
                  "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                  "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
                  "data_buff_mem = 256;\n"))
    return false;
  p.qv = connect_qova(p.qova);
  if (!p.qv) {
    fprintf(stderr, "%s\n", qova_output_tail(p.qova).c_str());
    return false;
  }
  start_pg(p.pg, "-c max_parallel_workers_per_gather=0 -c max_parallel_maintenance_workers=0");
  if (!p.pg.up) return false;
  p.pgc = pg_cluster::connect(p.pg, kPassword);
  return p.pgc != nullptr;
}

// Rows 0..n-1 into a PostgreSQL table through COPY FROM STDIN, line(i)
// giving row i in the text form without its newline, 1 MB a piece.
inline bool pg_copy_lines(PGconn* c, const std::string& table, int64_t n,
                          const std::function<std::string(int64_t)>& line) {
  PGresult* r = PQexec(c, ("COPY " + table + " FROM STDIN").c_str());
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!ok) return false;
  std::string buf;
  for (int64_t i = 0; i < n; ++i) {
    buf += line(i) + "\n";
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

// Our side of a load: the statements `create`, then fill() in one
// transaction, then a checkpoint, as PostgreSQL's side ends (pg_load).
// False on an error.
inline bool qv_load(RDBC* c, const std::vector<std::string>& create, const std::function<bool()>& fill) {
  for (const std::string& sql : create)
    if (!qv_ok(c, sql)) return false;
  return qv_ok(c, "SET AUTO_COMMIT TO OFF") && fill() && qv_ok(c, "COMMIT") && qv_ok(c, "SET AUTO_COMMIT TO ON") &&
         qv_ok(c, "CHECKPOINT");
}

// PostgreSQL's side of a load: the statements `create`, then fill(), then
// `table` vacuumed and analysed and a checkpoint. False when fill() fails.
inline bool pg_load(PGconn* c, const std::vector<std::string>& create, const std::string& table,
                    const std::function<bool()>& fill) {
  for (const std::string& sql : create) pg_cluster::exec(c, sql);
  if (!fill()) return false;
  pg_cluster::exec(c, "VACUUM ANALYZE " + table);
  pg_cluster::exec(c, "CHECKPOINT");
  return true;
}

// An index build on our side, its time into *secs. False on an error.
inline bool qv_timed_build(RDBC* c, const std::string& sql, double* secs) {
  auto t0 = Clock::now();
  if (!qv_ok(c, sql)) return false;
  *secs = secs_since(t0);
  return true;
}

// An index build on PostgreSQL's side, its time into *secs; `table` is
// analysed and a checkpoint taken afterwards.
inline void pg_timed_build(PGconn* c, const std::string& sql, const std::string& table, double* secs) {
  auto t0 = Clock::now();
  pg_cluster::exec(c, sql);
  *secs = secs_since(t0);
  pg_cluster::exec(c, "ANALYZE " + table);
  pg_cluster::exec(c, "CHECKPOINT");
}

// A benchmark's two servers and whether they started and loaded.
struct Loaded {
  Pair p;
  bool ok = false;
};

// The benchmark's state B (a Loaded), made at the first call: prepare(b)
// makes its queries, then both servers start (start_serial) and load(b)
// fills them. A start or load that fails leaves b.ok false, with our
// server's output on stderr.
template <class B>
B& loaded_once(const std::function<void(B&)>& prepare, const std::function<bool(B&)>& load) {
  static B* made = [&] {
    auto* b = new B;
    static qvtest::ThdScope thd;
    g_nio_timeout = 0;  // a load or an index build may outlast the reply timeout
    prepare(*b);
    b->ok = start_serial(b->p) && load(*b);
    if (!b->ok) fprintf(stderr, "%s\n", qova_output_tail(b->p.qova).c_str());
    return b;
  }();
  return *made;
}

// The first column of the one row a query returns, as an integer; -1 on
// an error (reported on stderr).
inline int64_t qv_scalar(RDBC* c, const std::string& sql) {
  ReplyMem mem;
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok || o.rows.size() != 1 || o.rows[0].empty()) {
    fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), o.error.c_str());
    return -1;
  }
  return atoll(o.rows[0][0].c_str());
}

inline int64_t pg_scalar(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  int64_t n = -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
    n = atoll(PQgetvalue(r, 0, 0));
  else
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(c));
  PQclear(r);
  return n;
}

// One kind of search: the i-th query of each side asks the same question.
struct Kind {
  std::string name;
  std::vector<std::string> ours, pg;
  std::vector<double> secs[2];  // per timed round: ours, PostgreSQL
  int64_t found = 0;            // the summed answers of the untimed round

  double ratio() const {
    double m = median(secs[0]);
    return m > 0 ? median(secs[1]) / m : 0;
  }
};

// Every query of one side; the answers into *out. False on an error.
inline bool run_side(Pair& p, const Kind& k, bool ours, std::vector<int64_t>* out) {
  out->clear();
  for (const std::string& q : ours ? k.ours : k.pg) {
    int64_t n = ours ? qv_scalar(p.qv, q) : pg_scalar(p.pgc, q);
    if (n < 0) return false;
    out->push_back(n);
  }
  return true;
}

// The untimed round: every answer must agree between the sides (the first
// difference on stderr).
inline bool answers_agree(Pair& p, Kind& k) {
  std::vector<int64_t> ours, theirs;
  if (!run_side(p, k, true, &ours) || !run_side(p, k, false, &theirs)) return false;
  k.found = 0;
  for (size_t q = 0; q < ours.size(); ++q) {
    k.found += ours[q];
    if (ours[q] != theirs[q]) {
      fprintf(stderr, "%s: %s\nours %lld, PostgreSQL %lld\n", k.name.c_str(), k.ours[q].c_str(),
              static_cast<long long>(ours[q]), static_cast<long long>(theirs[q]));
      return false;
    }
  }
  return true;
}

// `rounds` rounds, each running every kind on our side and then on
// PostgreSQL's; the total time measured. False on an error.
inline bool run_rounds(Pair& p, const std::vector<Kind*>& kinds, int rounds, double* total) {
  std::vector<int64_t> answers;
  for (int r = 0; r < rounds; ++r)
    for (Kind* k : kinds)
      for (int side = 0; side < 2; ++side) {
        auto t0 = Clock::now();
        if (!run_side(p, *k, side == 0, &answers)) return false;
        double s = secs_since(t0);
        k->secs[side].push_back(s);
        *total += s;
      }
  return true;
}

// The benchmark's loop over the kinds: the untimed round whose answers must
// agree, then `rounds` timed rounds an iteration. False, with the state
// skipped and the reason naming `what`, when the servers did not load or a
// query failed or disagreed.
inline bool time_kinds(benchmark::State& state, Pair& p, bool loaded, const std::vector<Kind*>& kinds, int rounds,
                       const char* what) {
  if (!loaded) {
    state.SkipWithError("servers did not start or load");
    return false;
  }
  for (Kind* k : kinds)
    if (!answers_agree(p, *k)) {
      state.SkipWithError((std::string(what) + " failed or answers differ").c_str());
      return false;
    }
  double total = 0;
  for (auto _ : state) {
    if (!run_rounds(p, kinds, rounds, &total)) {
      state.SkipWithError((std::string(what) + " failed").c_str());
      return false;
    }
    state.SetIterationTime(total);
  }
  return true;
}

// Each kind's medians and ranges, its answers' sum and its ratio.
inline void print_kinds(const std::vector<Kind*>& kinds) {
  for (const Kind* k : kinds) {
    for (int side = 0; side < 2; ++side) {
      if (k->secs[side].empty()) continue;
      auto [lo, hi] = std::minmax_element(k->secs[side].begin(), k->secs[side].end());
      printf("  %-10s %-22s %9.1f ms (%.1f-%.1f)\n", side ? "PostgreSQL" : "ours", k->name.c_str(),
             median(k->secs[side]) * 1e3, *lo * 1e3, *hi * 1e3);
    }
    printf("  %-33s answers summed %lld, ratio PostgreSQL / ours %.2f\n", k->name.c_str(),
           static_cast<long long>(k->found), k->ratio());
  }
  fflush(stdout);
}

}  // namespace count_pair
