// Restart of a loaded database against PostgreSQL 15 in one run: both hold
// the pgbench accounts table at scale QV_RESTART_SCALE (default 10:
// 1,000,000 rows with their primary key), both durable at commit with a
// buffer cache of 128 MB (PostgreSQL's default shared_buffers). Each round
// shuts each server down cleanly (untimed), then times from the start
// command to the first login that succeeds: our server's process spawned
// and connected to, against pg_ctl start (without waiting) and the first
// libpq connection; both clients retry every millisecond. Rounds alternate
// the sides; medians and ranges of QV_RESTART_ROUNDS rounds (default 7) are
// printed with the ratio PostgreSQL's time / ours (>= 1: as fast or faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/count_pair.h"
#include "bench/sql_clients.h"

namespace {

using namespace sql_pair;
using count_pair::Clock;
using count_pair::median;
using count_pair::secs_since;

constexpr int64_t kBatch = 1000;     // rows per INSERT of the load
constexpr int kLoginTimeoutS = 120;  // a start that takes longer has failed

std::string accounts_rows(int64_t first, int64_t end) {
  std::string sql = "INSERT INTO accounts VALUES ";
  for (int64_t i = first; i < end; ++i)
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(1 + (i - 1) / 100000) + ",0)";
  return sql;
}

bool load(const Side& side, int64_t rows) {
  return timed_clients(side, 1, [rows](const Side& s, void* c, int) {
           if (!s.exec(c, "CREATE TABLE accounts (aid INT PRIMARY KEY, bid INT, abalance INT)")) return false;
           std::vector<std::string> sqls;
           for (int64_t i = 1; i <= rows; i += kBatch) sqls.push_back(accounts_rows(i, std::min(i + kBatch, rows + 1)));
           return s.in_transaction(c, sqls);
         }) >= 0;
}

// Seconds from the start command to the first login; -1 on a failure.
double qova_restart(Qova& q) {
  if (!shut_qova(q)) return -1;
  std::string out = q.dir->path() + "/out.txt";
  Clock::time_point t0 = Clock::now();
  spawn_qova(q);
  RDBC* c = nullptr;
  while (!(c = connect_qova(q))) {
    if (secs_since(t0) > kLoginTimeoutS) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double secs = secs_since(t0);
  qvclient::disconnect(c);
  // The start's output is written before it listens: read after the login.
  if (!qvtest::wait_for_output(out, "Listening at port", q.starts + 1, kStartTimeoutMs)) return -1;
  ++q.starts;
  return secs;
}

double pg_restart(pg_cluster::Cluster& pg) {
  if (!pg.up) return -1;
  pg_cluster::run_pg("pg_ctl -D " + pg.data + " -m fast -w stop");
  Clock::time_point t0 = Clock::now();
  if (pg_cluster::run_pg("pg_ctl -D " + pg.data + " -o '" + pg.opts + "' -W start") != 0) return -1;
  std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(pg.port) + " user=bench dbname=postgres password=" + kPassword;
  for (;;) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    PQfinish(c);
    if (ok) return secs_since(t0);
    if (secs_since(t0) > kLoginTimeoutS) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_Restart(benchmark::State& state) {
  qvclient::init_program();
  int64_t rows = count_pair::env_count("QV_RESTART_SCALE", 10) * 100000;
  int rounds = static_cast<int>(count_pair::env_count("QV_RESTART_ROUNDS", 7));
  Qova q;
  pg_cluster::Cluster pg;
  if (!start_qova(q, "data_buff_mem = 128;\n") || !load(qova_side(q), rows)) {
    stop_qova(q);
    return state.SkipWithError("server did not start or load");
  }
  start_pg(pg);
  if (!pg.up || !load(pg_side(pg), rows)) {
    stop_qova(q);
    pg_cluster::stop(pg);
    return state.SkipWithError("PostgreSQL 15 is not installed, did not start or load");
  }
  std::vector<double> secs[2];
  bool failed = false;
  for (auto _ : state) {
    for (int r = 0; r < rounds && !failed; ++r) {
      double ours = qova_restart(q), theirs = pg_restart(pg);
      failed = ours < 0 || theirs < 0;
      secs[0].push_back(ours);
      secs[1].push_back(theirs);
    }
    state.SetIterationTime(median(secs[0]));
  }
  if (failed) {
    fprintf(stderr, "server output (end):\n%s\n", qova_output_tail(q).c_str());
    state.SkipWithError("a restart failed");
  } else {
    auto range = [](const std::vector<double>& v) {
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      return std::to_string(static_cast<int>(*lo * 1e3)) + "-" + std::to_string(static_cast<int>(*hi * 1e3));
    };
    printf("\nrestart to first login, %lld rows, %d rounds: qova %.0f ms (%s), pg %.0f ms (%s), pg/qova %.2f\n",
           static_cast<long long>(rows), rounds, median(secs[0]) * 1e3, range(secs[0]).c_str(),
           median(secs[1]) * 1e3, range(secs[1]).c_str(), median(secs[1]) / median(secs[0]));
    fflush(stdout);
  }
  stop_qova(q);
  pg_cluster::stop(pg);
}

BENCHMARK(BM_Restart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
