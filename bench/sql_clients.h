// Clients of both servers of a sql_pair comparison behind one face, and the
// timing of several client threads: each opens (and prepares) its own
// connection before the clock starts.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace sql_pair {

// A PostgreSQL statement that returns no error; the error is printed.
inline bool pg_ok(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "PostgreSQL: %s\n%s", sql.substr(0, 200).c_str(), PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// One side's clients.
struct Side {
  std::function<void*()> open;
  std::function<void(void*)> close;
  std::function<bool(void*, const std::string&)> exec;                         // committed by autocommit
  std::function<int64_t(void*, const std::string&)> read;                      // rows read to the end, -1 on error
  std::function<bool(void*, const std::vector<std::string>&)> in_transaction;  // one transaction
  std::function<bool(void*)> prepare;  // run on each connection before the clock; may be empty
  std::function<bool(void*)> relax;    // the session's relaxed (asynchronous) commit
  bool per_thread_context = false;     // our link client needs a thread context
};

inline Side qova_side(const Qova& q) {
  Side d;
  d.open = [&q]() -> void* { return connect_qova(q); };
  d.close = [](void* c) { qvclient::disconnect(static_cast<RDBC*>(c)); };
  d.exec = [](void* c, const std::string& sql) { return qv_ok(static_cast<RDBC*>(c), sql); };
  d.read = [](void* c, const std::string& sql) { return qv_read_rows(static_cast<RDBC*>(c), sql); };
  d.relax = [](void* c) { return qv_ok(static_cast<RDBC*>(c), "SET STRICTLY_COMMIT TO OFF"); };
  d.in_transaction = [](void* c, const std::vector<std::string>& sqls) {
    RDBC* r = static_cast<RDBC*>(c);
    if (!qv_ok(r, "SET AUTO_COMMIT TO OFF")) return false;
    for (const std::string& sql : sqls)
      if (!qv_ok(r, sql)) return false;
    return qv_ok(r, "COMMIT") && qv_ok(r, "SET AUTO_COMMIT TO ON");
  };
  d.per_thread_context = true;
  return d;
}

inline Side pg_side(pg_cluster::Cluster& pg) {
  Side d;
  d.open = [&pg]() -> void* { return pg_cluster::connect(pg, kPassword); };
  d.close = [](void* c) { PQfinish(static_cast<PGconn*>(c)); };
  d.exec = [](void* c, const std::string& sql) { return pg_ok(static_cast<PGconn*>(c), sql); };
  d.read = [](void* c, const std::string& sql) { return pg_read_rows(static_cast<PGconn*>(c), sql); };
  d.relax = [](void* c) { return pg_ok(static_cast<PGconn*>(c), "SET synchronous_commit TO off"); };
  d.in_transaction = [](void* c, const std::vector<std::string>& sqls) {
    auto* p = static_cast<PGconn*>(c);
    if (!pg_ok(p, "BEGIN")) return false;
    for (const std::string& sql : sqls)
      if (!pg_ok(p, sql)) return false;
    return pg_ok(p, "COMMIT");
  };
  return d;
}

// Runs work(side, conn, thread) on `threads` threads, each with a connection
// of its own opened (and prepared) before the clock starts; returns the
// seconds between all connections being ready and the last thread ending,
// or -1 on a failure.
inline double timed_clients(const Side& side, int threads,
                            const std::function<bool(const Side&, void*, int)>& work) {
  std::mutex mu;
  std::condition_variable cv;
  int ready = 0;
  bool go = false, failed = false;
  std::vector<std::thread> pool;
  std::chrono::steady_clock::time_point t0;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::unique_ptr<qvtest::ThdScope> scope;
      if (side.per_thread_context) scope = std::make_unique<qvtest::ThdScope>();
      void* conn = side.open();
      bool usable = conn && (!side.prepare || side.prepare(conn));
      {
        std::unique_lock<std::mutex> g(mu);
        if (!usable) failed = true;
        if (++ready == threads) {
          t0 = std::chrono::steady_clock::now();
          go = true;
          cv.notify_all();
        }
        cv.wait(g, [&] { return go; });
      }
      bool ok = usable && work(side, conn, t);
      if (conn) side.close(conn);
      std::lock_guard<std::mutex> g(mu);
      if (!ok) failed = true;
    });
  for (std::thread& th : pool) th.join();
  if (failed) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One timed step of a comparison, run once on each side by `threads`
// clients; `gone` is a query that must read no row afterwards (checked
// untimed), or null; `relaxed` sessions commit without waiting for their
// log (set before the clock starts).
struct ClientStep {
  const char* name;
  int threads;
  std::function<bool(const Side&, void*, int, int64_t)> work;  // side, connection, thread, rows
  const char* gone = nullptr;
  bool relaxed = false;
  double secs[2] = {0, 0};  // ours, PostgreSQL
};

// Runs the step on side 0 (ours, `sides[0]`) or 1 (PostgreSQL) as one
// benchmark iteration; a side that is not up, or a failed step, is skipped
// with an error (with the end of our server's output).
inline void run_client_step(benchmark::State& state, ClientStep& step, int side, const Side* const sides[2],
                            const bool up[2], const Qova& qova, int64_t rows) {
  if (side == 0 && !up[0]) return state.SkipWithError("server did not start or take the schema");
  if (side == 1 && !up[1]) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  state.SetLabel(std::string(side == 0 ? "qova " : "pg ") + step.name);
  // The step gets the side's own record (a benchmark's record may extend
  // Side); the copy only changes how each client connection is prepared.
  const Side& whole = *sides[side];
  Side sd = whole;
  if (step.relaxed)
    sd.prepare = [prepare = sd.prepare, relax = sd.relax](void* c) { return (!prepare || prepare(c)) && relax(c); };
  double secs = -1;
  for (auto _ : state) {
    secs = timed_clients(sd, step.threads,
                         [&step, &whole, rows](const Side&, void* c, int t) { return step.work(whole, c, t, rows); });
    state.SetIterationTime(secs > 0 ? secs : 1e-9);
  }
  if (secs >= 0 && step.gone &&
      timed_clients(sd, 1, [&step](const Side& s, void* c, int) { return s.read(c, step.gone) == 0; }) < 0)
    secs = -1;
  if (secs < 0) {
    if (side == 0) fprintf(stderr, "server output (end):\n%s\n", qova_output_tail(qova).c_str());
    return state.SkipWithError("statement failed");
  }
  step.secs[side] = secs;
}

// Registers `bench` once per step and side (args: step, side): all our
// steps first, or with `paired` each step on both sides in turn (ours
// first), so that both sides of a step meet the same state of the host's
// disk and processors.
inline bool register_client_steps(void (*bench)(benchmark::State&), size_t steps, bool paired = false) {
  auto add = [bench](int64_t i, int side) {
    benchmark::RegisterBenchmark("BM_Step", bench)->Args({i, side})->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  };
  if (paired) {
    for (int64_t i = 0; i < static_cast<int64_t>(steps); ++i)
      for (int side = 0; side < 2; ++side) add(i, side);
  } else {
    for (int side = 0; side < 2; ++side)
      for (int64_t i = 0; i < static_cast<int64_t>(steps); ++i) add(i, side);
  }
  return true;
}

// Both sides' times and their ratio, a line per step; `what` ends the head.
inline void print_client_steps(const ClientStep* steps, size_t n, const std::string& what) {
  printf("\n%-18s %12s %12s %8s   (%s)\n", "step", "qova ms", "pg ms", "pg/qova", what.c_str());
  for (size_t i = 0; i < n; ++i) {
    const ClientStep& st = steps[i];
    if (st.secs[0] > 0 && st.secs[1] > 0)
      printf("%-18s %12.1f %12.1f %8.2f\n", st.name, st.secs[0] * 1e3, st.secs[1] * 1e3, st.secs[1] / st.secs[0]);
    else
      printf("%-18s (not measured on both sides)\n", st.name);
  }
  fflush(stdout);
}

// Each query of `names` runs in `rounds` rounds of steps (round r, query i at
// steps[r * n + i]); a line per query with its median time on each side and
// the ratio of the medians.
inline void print_round_medians(const ClientStep* steps, const char* const* names, int n, int rounds,
                                const std::string& what) {
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  printf("\n%-18s %12s %12s %8s   (%s, medians of %d rounds)\n", "query", "qova ms", "pg ms", "pg/qova", what.c_str(),
         rounds);
  for (int i = 0; i < n; i++) {
    std::vector<double> qv, pg;
    for (int r = 0; r < rounds; r++) {
      const ClientStep& st = steps[static_cast<size_t>(r * n + i)];
      if (st.secs[0] > 0) qv.push_back(st.secs[0]);
      if (st.secs[1] > 0) pg.push_back(st.secs[1]);
    }
    if (qv.empty() || pg.empty()) {
      printf("%-18s (not measured on both sides)\n", names[i]);
      continue;
    }
    double a = median(qv), b = median(pg);
    printf("%-18s %12.1f %12.1f %8.2f\n", names[i], a * 1e3, b * 1e3, b / a);
  }
  fflush(stdout);
}

// Our server has no row generator: the benchmarks fill their tables by
// INSERT ... SELECT from base, the kBaseRows numbers g = 0..kBaseRows-1 (of
// SQL type g_type) made by a cross join of a table ten of the digits.
inline constexpr int64_t kBaseRows = 100000;

inline bool make_digits_base(const Side& s, void* c, const char* g_type) {
  return s.exec(c, "CREATE TABLE ten (n INT)") &&
         s.exec(c, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)") &&
         s.exec(c, std::string("CREATE TABLE base (g ") + g_type + ")") &&
         s.exec(c, "INSERT INTO base SELECT a.n + 10*b.n + 100*c.n + 1000*d.n + 10000*e.n "
                   "FROM ten a, ten b, ten c, ten d, ten e");
}

// Numbers 0..rows-1 through copies of base, each shifted by kBaseRows:
// runs insert_select(g) + " FROM base" per copy, g being the SQL text of the
// number in that copy ("(g + offset)"); the last copy stops at rows.
inline bool fill_from_base(const Side& s, void* c, int64_t rows,
                           const std::function<std::string(const std::string& g)>& insert_select) {
  for (int64_t off = 0; off < rows; off += kBaseRows) {
    std::string sql = insert_select("(g + " + std::to_string(off) + ")") + " FROM base";
    if (rows - off < kBaseRows) sql += " WHERE g < " + std::to_string(rows - off);
    if (!s.exec(c, sql)) return false;
  }
  return true;
}

// A row count from environment variable `name`, rounded down to a multiple
// of `unit`; `fallback` when unset or below one unit.
inline int64_t rows_from_env(const char* name, int64_t unit, int64_t fallback) {
  const char* env = getenv(name);
  int64_t n = env ? atoll(env) : 0;
  return n >= unit ? n / unit * unit : fallback;
}

// Both servers of a client-step program and their sides. S is Side or a kind
// derived from it.
template <class S>
struct ServerPair {
  Qova qova;
  pg_cluster::Cluster pg;
  int64_t rows = 0;
  S qv, pg_side;
  bool qv_up = false, pg_up = false;
};

// How a program starts its pair: the sides over each server, our server's
// configuration lines, and `prepare`, which creates the schema and loads the
// untimed rows on one side.
template <class S>
struct PairSetup {
  int64_t rows;
  S (*qova_side)(const Qova&);
  S (*pg_side)(pg_cluster::Cluster&);
  const char* qova_ini;
  bool (*prepare)(const Side& side, int64_t rows);
  bool no_reply_timeout;      // a step of a large run may take longer than the reply timeout
  bool prepare_in_thd;        // our side's prepare needs a thread context of its own
  void (*print_ratios)();     // at exit, before the servers stop
  const char* mount_ini = nullptr;  // our server's folder map, when it reads outside files
};

// Our server's settings for a run of a given size: one data and one undo
// space of data_mb each, one temporary space of temp_mb, a buffer cache of
// buff_mb, then the extra lines ("name = value;").
inline std::string sized_spaces_ini(int64_t data_mb, int64_t temp_mb, int64_t buff_mb, const std::string& extra) {
  return "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = " + std::to_string(data_mb) +
         ";\ndef_temp_space_size = " + std::to_string(temp_mb) + ";\ninit_undo_space_num = 1;\ndef_undo_space_size = " +
         std::to_string(data_mb) + ";\ndata_buff_mem = " + std::to_string(buff_mb) + ";\n" + extra;
}

// The setup of a program that loads its rows in one transaction on each
// side: our server with room for the rows, their indexes and the load's undo
// and a buffer cache of 128 MB (PostgreSQL's default shared_buffers), and no
// reply timeout.
inline PairSetup<Side> bulk_load_setup(int64_t rows, bool (*prepare)(const Side&, int64_t), void (*print_ratios)()) {
  return {.rows = rows,
          .qova_side = qova_side,
          .pg_side = pg_side,
          .qova_ini = "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                      "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
                      "data_buff_mem = 128;\n",
          .prepare = prepare,
          .no_reply_timeout = true,
          .prepare_in_thd = false,
          .print_ratios = print_ratios};
}

// The program's pair once started, else null.
template <class S>
ServerPair<S>*& pair_of_program() {
  static ServerPair<S>* pair = nullptr;
  return pair;
}

template <class S>
void stop_pair() {
  if (ServerPair<S>* p = pair_of_program<S>()) {
    stop_qova(p->qova);
    pg_cluster::stop(p->pg);
  }
}

// The program's pair, started on the first call: our server, then
// PostgreSQL, each prepared once; both stop at exit after the ratios print.
template <class S>
ServerPair<S>& start_pair_once(const PairSetup<S>& setup) {
  static std::once_flag once;
  std::call_once(once, [&setup] {
    qvclient::init_program();
    if (setup.no_reply_timeout) g_nio_timeout = 0;
    auto* p = new ServerPair<S>;
    pair_of_program<S>() = p;
    p->rows = setup.rows;
    p->qv = setup.qova_side(p->qova);
    p->pg_side = setup.pg_side(p->pg);
    if (start_qova(p->qova, setup.qova_ini, setup.mount_ini ? setup.mount_ini : "")) {
      std::optional<qvtest::ThdScope> scope;
      if (setup.prepare_in_thd) scope.emplace();
      p->qv_up = setup.prepare(p->qv, p->rows);
    }
    start_pg(p->pg);
    p->pg_up = p->pg.up && setup.prepare(p->pg_side, p->rows);
    atexit(stop_pair<S>);
    atexit(setup.print_ratios);  // runs before stop_pair
  });
  return *pair_of_program<S>();
}

// One benchmark iteration of step `steps[state.range(0)]` on side
// state.range(1) of the started pair.
template <class S>
void run_pair_step(benchmark::State& state, ServerPair<S>& p, ClientStep* steps) {
  const Side* sides[2] = {&p.qv, &p.pg_side};
  const bool up[2] = {p.qv_up, p.pg_up};
  run_client_step(state, steps[state.range(0)], static_cast<int>(state.range(1)), sides, up, p.qova, p.rows);
}

}  // namespace sql_pair
