// A database dump and its restore, this server against PostgreSQL 15 in the
// same run: BACKUP DATABASE against pg_dump -Fc, and RESTORE DATABASE into a
// database without the tables against pg_restore into an empty database.
// One table of rows id BIGINT PRIMARY KEY, k INT (indexed), v INT, s
// VARCHAR(20) and a CLOB c of 400 bytes or more; QV_DUMP_BENCH_ROWS sets
// the row count (default 1,000,000, about 0.5 GB of rows). The rates in MB
// of table data (the bytes of the values) per second and the ratios (ours
// over PostgreSQL's) are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/sql_pair.h"
#include "server/config.h"

namespace {

using namespace sql_pair;

int64_t row_count() {
  const char* env = getenv("QV_DUMP_BENCH_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n > 0 ? n : 1000000;
}

struct Servers : Pair {
  int64_t rows = 0;
  double data_mb = 0;
  // qova backup, pg_dump, qova restore, pg_restore
  double secs[4] = {0, 0, 0, 0};
  std::string pg_file;
};
Servers* servers = nullptr;

void print_ratios() {
  if (!servers) return;
  const Servers& s = *servers;
  printf("\n%-10s %10s %10s %10s %10s %9s   (%lld rows, %.0f MB of values)\n", "step", "qova ms", "qova MB/s",
         "pg ms", "pg MB/s", "pg/qova", static_cast<long long>(s.rows), s.data_mb);
  const char* names[2] = {"dump", "restore"};
  for (int i = 0; i < 2; i++) {
    double q = s.secs[2 * i], p = s.secs[2 * i + 1];
    if (q > 0 && p > 0)
      printf("%-10s %10.1f %10.1f %10.1f %10.1f %9.2f\n", names[i], q * 1e3, s.data_mb / q, p * 1e3, s.data_mb / p,
             p / q);
    else
      printf("%-10s (not measured on both sides)\n", names[i]);
  }
  fflush(stdout);
}

void stop_servers() {
  if (!servers) return;
  stop_pair(*servers);
}

std::string pg_cmd(const Servers& s, const std::string& tool_args) {
  std::string cmd = std::string("PGPASSWORD='") + kPassword + "' " + pg_cluster::kPgBin + "/" + tool_args +
                    " -h 127.0.0.1 -p " + std::to_string(s.pg.port) + " -U bench";
  return cmd + " > /dev/null 2>&1";
}

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    g_nio_timeout = 0;
    servers = new Servers;
    Servers& s = *servers;
    s.rows = row_count();
    load_pair(s,
              "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 2048;\n"
              "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
              "data_buff_mem = 512;\n",
              PaddedTable{"dt", "CLOB", "TEXT", "c", 400}, s.rows);
    if (s.pgc) s.pg_file = s.pg.root + "/dt.dump";
    // The values' bytes: 8 + 4 + 4 for the numbers, the text and the CLOB.
    double bytes = 0;
    for (int64_t i = 0; i < s.rows; i++) bytes += 16 + 2.0 * (3 + static_cast<double>(std::to_string(i).size())) + 400;
    s.data_mb = bytes / 1e6;
    atexit(stop_servers);
    atexit(print_ratios);
  });
  return *servers;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QovaBackupDatabase(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the rows");
  bool ok = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok = qv_ok(s.qv, "BACKUP DATABASE TO '/BACKUP/dt.dump'");
    s.secs[0] = since(t0);
    state.SetIterationTime(s.secs[0]);
  }
  if (!ok) {
    s.secs[0] = 0;
    return state.SkipWithError("backup failed");
  }
  state.counters["MB_per_s"] = s.data_mb / s.secs[0];
}

void BM_PgDump(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL did not start or take the rows");
  int status = -1;
  std::string cmd = pg_cmd(s, "pg_dump -Fc -f " + s.pg_file + " -d postgres");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(cmd.c_str());
    s.secs[1] = since(t0);
    state.SetIterationTime(s.secs[1]);
  }
  if (status != 0) {
    s.secs[1] = 0;
    return state.SkipWithError("pg_dump failed");
  }
  state.counters["MB_per_s"] = s.data_mb / s.secs[1];
}

void BM_QovaRestoreDatabase(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv || s.secs[0] == 0) return state.SkipWithError("no dump to restore");
  bool ok = false;
  for (auto _ : state) {
    state.PauseTiming();
    ok = qv_ok(s.qv, "DROP TABLE dt") && qv_ok(s.qv, "COMMIT");
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    ok = ok && qv_ok(s.qv, "RESTORE DATABASE SYSTEM FROM '/BACKUP/dt.dump'");
    s.secs[2] = since(t0);
    state.SetIterationTime(s.secs[2]);
  }
  if (!ok || qv_read_rows(s.qv, "SELECT id FROM dt WHERE k >= 0") != s.rows) {
    s.secs[2] = 0;
    return state.SkipWithError("restore failed");
  }
  state.counters["MB_per_s"] = s.data_mb / s.secs[2];
}

void BM_PgRestore(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc || s.secs[1] == 0) return state.SkipWithError("no dump to restore");
  int status = -1;
  for (auto _ : state) {
    state.PauseTiming();
    pg_cluster::exec(s.pgc, "DROP DATABASE IF EXISTS restored");
    pg_cluster::exec(s.pgc, "CREATE DATABASE restored");
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    status = system(pg_cmd(s, "pg_restore -d restored " + s.pg_file).c_str());
    s.secs[3] = since(t0);
    state.SetIterationTime(s.secs[3]);
  }
  if (status != 0) {
    s.secs[3] = 0;
    return state.SkipWithError("pg_restore failed");
  }
  state.counters["MB_per_s"] = s.data_mb / s.secs[3];
}

BENCHMARK(BM_QovaBackupDatabase)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgDump)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QovaRestoreDatabase)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgRestore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
