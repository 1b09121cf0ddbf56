// A system backup and its restore, this server against PostgreSQL 15 in the
// same run, fsync on for both: BACKUP SYSTEM ONLINE against pg_basebackup
// -X stream, and RESTORE SYSTEM until the restarted server accepts a login
// against copying the base backup into place and starting PostgreSQL until
// it accepts connections. One table of rows id BIGINT PRIMARY KEY, k INT
// (indexed), v INT, s VARCHAR(20) and a VARCHAR p of 200 bytes;
// QV_SYSBK_BENCH_ROWS sets the row count (default 3,000,000, about 1 GB of
// table and index data). Each side's rate is the bytes it wrote (the backup
// file, the base backup) per second; the sizes, rates and ratios
// (PostgreSQL's time over ours) are printed at the end. After the full
// backups, an incremental one clears the marks the load left, 1% of the
// rows change (one UPDATE) and BACKUP SYSTEM INCREMENT ONLINE writes a file
// of its own; its time is set beside our full backup's and pg_basebackup's
// (PostgreSQL 15 has no incremental base backup).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
  const char* env = getenv("QV_SYSBK_BENCH_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n > 0 ? n : 3000000;
}

struct Servers : Pair {
  int64_t rows = 0;
  double mb[5] = {0, 0, 0, 0, 0};
  // qova backup, pg_basebackup, qova restore, pg restore, qova incremental
  double secs[5] = {0, 0, 0, 0, 0};
  std::string pg_base;
};
Servers* servers = nullptr;

double file_mb(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

double tree_mb(const std::string& dir) {
  std::string cmd = "du -sb " + dir + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  double bytes = 0;
  if (fscanf(f, "%lf", &bytes) != 1) bytes = 0;
  pclose(f);
  return bytes / 1e6;
}

void print_ratios() {
  if (!servers) return;
  const Servers& s = *servers;
  printf("\n%-10s %10s %9s %10s %10s %9s %10s %9s   (%lld rows)\n", "step", "qova ms", "qova MB", "qova MB/s",
         "pg ms", "pg MB", "pg MB/s", "pg/qova", static_cast<long long>(s.rows));
  const char* names[2] = {"backup", "restore"};
  for (int i = 0; i < 2; i++) {
    double q = s.secs[2 * i], p = s.secs[2 * i + 1];
    if (q > 0 && p > 0)
      printf("%-10s %10.1f %9.1f %10.1f %10.1f %9.1f %10.1f %9.2f\n", names[i], q * 1e3, s.mb[2 * i],
             s.mb[2 * i] / q, p * 1e3, s.mb[2 * i + 1], s.mb[2 * i + 1] / p, p / q);
    else
      printf("%-10s (not measured on both sides)\n", names[i]);
  }
  if (s.secs[4] > 0 && s.secs[0] > 0 && s.secs[1] > 0)
    printf("%-10s %10.1f %9.1f %10.1f   full/incremental: ours %.2f, pg_basebackup %.2f\n", "increment",
           s.secs[4] * 1e3, s.mb[4], s.mb[4] / s.secs[4], s.secs[0] / s.secs[4], s.secs[1] / s.secs[4]);
  fflush(stdout);
}

void stop_servers() {
  if (!servers) return;
  stop_pair(*servers);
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
              "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 4096;\n"
              "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
              "data_buff_mem = 512;\n",
              PaddedTable{"st", "VARCHAR(220)", "VARCHAR(220)", "p", 200}, s.rows);
    if (s.pgc) s.pg_base = s.pg.root + "/base";
    atexit(stop_servers);
    atexit(print_ratios);
  });
  return *servers;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string as_pg(const std::string& cmd) { return geteuid() == 0 ? "runuser -u postgres -- " + cmd : cmd; }

void BM_QovaBackupSystemOnline(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the rows");
  bool ok = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok = qv_ok(s.qv, "BACKUP SYSTEM TO '/BACKUP/sys.bak' ONLINE");
    s.secs[0] = since(t0);
    state.SetIterationTime(s.secs[0]);
  }
  s.mb[0] = file_mb(s.qova.dir->path() + "/QHOME/BACKUP/sys.bak");
  if (!ok) {
    s.secs[0] = 0;
    return state.SkipWithError("backup failed");
  }
  state.counters["MB_per_s"] = s.mb[0] / s.secs[0];
}

void BM_PgBasebackup(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL did not start or take the rows");
  int status = -1;
  std::string cmd = std::string("PGPASSWORD='") + kPassword + "' " +
                    as_pg(std::string(pg_cluster::kPgBin) + "/pg_basebackup -D " + s.pg_base + " -X stream -h 127.0.0.1 -p " +
                          std::to_string(s.pg.port) + " -U bench") +
                    " > /dev/null 2>&1";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(cmd.c_str());
    s.secs[1] = since(t0);
    state.SetIterationTime(s.secs[1]);
  }
  s.mb[1] = tree_mb(s.pg_base);
  if (status != 0) {
    s.secs[1] = 0;
    return state.SkipWithError("pg_basebackup failed");
  }
  state.counters["MB_per_s"] = s.mb[1] / s.secs[1];
}

void BM_QovaBackupSystemIncrement(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv || s.secs[0] == 0) return state.SkipWithError("no full backup to follow");
  // A first incremental backup takes the blocks changed by the load and
  // clears their marks; the one timed holds what the update changed.
  if (!qv_ok(s.qv, "BACKUP SYSTEM INCREMENT TO '/BACKUP/inc0.bak' ONLINE") ||
      !qv_ok(s.qv, "UPDATE st SET v = v + 1 WHERE MOD(id, 100) = 0") || !qv_ok(s.qv, "COMMIT"))
    return state.SkipWithError("first incremental backup or update failed");
  bool ok = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok = qv_ok(s.qv, "BACKUP SYSTEM INCREMENT TO '/BACKUP/inc.bak' ONLINE");
    s.secs[4] = since(t0);
    state.SetIterationTime(s.secs[4]);
  }
  s.mb[4] = file_mb(s.qova.dir->path() + "/QHOME/BACKUP/inc.bak");
  if (!ok) {
    s.secs[4] = 0;
    return state.SkipWithError("incremental backup failed");
  }
  state.counters["MB_per_s"] = s.mb[4] / s.secs[4];
}

void BM_QovaRestoreSystem(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv || s.secs[0] == 0) return state.SkipWithError("no backup to restore");
  bool ok = false;
  const std::string dir = s.qova.dir->path();
  std::string out = dir + "/out.txt";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok = qv_ok(s.qv, "RESTORE SYSTEM FROM '/BACKUP/sys.bak'");
    qvclient::disconnect(s.qv);
    s.qv = nullptr;
    // The watchdog's restart, done here: the server stops with status 1.
    int st = qvtest::wait_status(s.qova.pid, kStartTimeoutMs);
    ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 1;
    s.qova.pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir), {"-child"}, dir, out);
    ok = ok && qvtest::wait_for_output(out, "Listening at port", 2, kStartTimeoutMs);
    s.qv = ok ? connect_qova(s.qova) : nullptr;
    s.secs[2] = since(t0);
    state.SetIterationTime(s.secs[2]);
  }
  s.mb[2] = s.mb[0];
  int64_t got = ok && s.qv ? qv_read_rows(s.qv, "SELECT id FROM st WHERE k >= 0") : -1;
  if (got != s.rows) {
    fprintf(stderr, "restore: %lld rows read back\n%s\n", static_cast<long long>(got), qova_output_tail(s.qova).c_str());
    s.secs[2] = 0;
    return state.SkipWithError("restore failed");
  }
  state.counters["MB_per_s"] = s.mb[2] / s.secs[2];
}

void BM_PgRestoreBaseBackup(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc || s.secs[1] == 0) return state.SkipWithError("no base backup to restore");
  PQfinish(s.pgc);
  s.pgc = nullptr;
  pg_cluster::run_pg("pg_ctl -D " + s.pg.data + " -m fast -w stop");
  std::string target = s.pg.root + "/restored";
  std::string opts = "-p " + std::to_string(s.pg.port) + " -k " + s.pg.root + " -c listen_addresses=127.0.0.1 -c fsync=on";
  int status = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    status = system(as_pg("cp -a " + s.pg_base + " " + target + " && sync -f " + target).c_str());
    if (status == 0) status = pg_cluster::run_pg("pg_ctl -D " + target + " -o '" + opts + "' -w start");
    s.secs[3] = since(t0);
    state.SetIterationTime(s.secs[3]);
  }
  s.mb[3] = s.mb[1];
  if (status == 0) {
    s.pg.data = target;  // stopped and removed with the cluster
    s.pgc = pg_cluster::connect(s.pg, kPassword);
  } else {
    s.pg.up = false;
  }
  if (status != 0 || !s.pgc || pg_read_rows(s.pgc, "SELECT id FROM st WHERE k >= 0") != s.rows) {
    s.secs[3] = 0;
    return state.SkipWithError("PostgreSQL restore failed");
  }
  state.counters["MB_per_s"] = s.mb[3] / s.secs[3];
}

BENCHMARK(BM_QovaBackupSystemOnline)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgBasebackup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QovaBackupSystemIncrement)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QovaRestoreSystem)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgRestoreBaseBackup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
