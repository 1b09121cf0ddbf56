// Disk use under table churn, beside PostgreSQL 15 in the same run:
// QV_CHURN_CYCLES cycles (default 10,000) of CREATE TABLE with a primary
// key, CREATE INDEX, INSERT of one row and DROP TABLE, each statement
// committed, in slices of 500 cycles alternating between the servers. After
// every 100 cycles the size of the data files is taken: ours the files
// under QHOME/DATA, PostgreSQL's its base/ directory. The table shows the
// peak and the final size on each side and the time of the cycles (ratio =
// PostgreSQL time / ours). A dropped table's space comes back after the
// checkpoint that passes its drop, so the peak stays bounded whatever the
// count of cycles.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sql_pair.h"

namespace {

using namespace sql_pair;

constexpr int kSlice = 500;
constexpr int kSampleEvery = 100;

int cycle_count() {
  const char* env = getenv("QV_CHURN_CYCLES");
  int n = env ? atoi(env) : 0;
  return n > 0 ? n : 10000;
}

// Bytes of the regular files under dir, sub-folders included.
int64_t dir_bytes(const std::string& dir) {
  int64_t sum = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  while (dirent* e = d ? readdir(d.get()) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) sum += dir_bytes(p);
    else if (S_ISREG(st.st_mode)) sum += st.st_size;
  }
  return sum;
}

struct Side {
  int64_t start = 0, peak = 0, last = 0;
  double secs = 0;
  int done = 0;
  bool ok = true;
};

std::string name(int i) { return "churn" + std::to_string(i); }

bool qv_cycle(RDBC* c, int i) {
  std::string t = name(i);
  return qv_ok(c, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)") &&
         qv_ok(c, "CREATE INDEX " + t + "_v ON " + t + "(v)") && qv_ok(c, "INSERT INTO " + t + " VALUES (1, 2)") &&
         qv_ok(c, "DROP TABLE " + t);
}

void pg_cycle(PGconn* c, int i) {
  std::string t = name(i);
  pg_cluster::exec(c, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)");
  pg_cluster::exec(c, "CREATE INDEX " + t + "_v ON " + t + "(v)");
  pg_cluster::exec(c, "INSERT INTO " + t + " VALUES (1, 2)");
  pg_cluster::exec(c, "DROP TABLE " + t);
}

void note(Side& s, int64_t bytes) {
  s.peak = std::max(s.peak, bytes);
  s.last = bytes;
}

void BM_DdlChurn(benchmark::State& state) {
  qvclient::init_program();
  int cycles = cycle_count();
  Pair p;
  if (start_qova(p.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 128;\n"
                         "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 128;\n"
                         "data_buff_mem = 128;\n"))
    p.qv = connect_qova(p.qova);
  if (!p.qv) return state.SkipWithError("server did not start");
  start_pg(p.pg, "-c shared_buffers=128MB");
  if (p.pg.up) p.pgc = pg_cluster::connect(p.pg, kPassword);
  if (!p.pgc) {
    stop_pair(p);
    return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  }
  std::string qv_data = p.qova.dir->path() + "/QHOME/DATA", pg_data = p.pg.data + "/base";
  Side qv, pg;
  qv.start = qv.peak = dir_bytes(qv_data);
  pg.start = pg.peak = dir_bytes(pg_data);
  for (auto _ : state) {
    while (qv.done < cycles || pg.done < cycles) {
      auto t0 = std::chrono::steady_clock::now();
      for (int end = std::min(cycles, qv.done + kSlice); qv.ok && qv.done < end; qv.done++) {
        if (!qv_cycle(p.qv, qv.done)) qv.ok = false;
        if (qv.done % kSampleEvery == kSampleEvery - 1) note(qv, dir_bytes(qv_data));
      }
      auto t1 = std::chrono::steady_clock::now();
      for (int end = std::min(cycles, pg.done + kSlice); pg.done < end; pg.done++) {
        pg_cycle(p.pgc, pg.done);
        if (pg.done % kSampleEvery == kSampleEvery - 1) note(pg, dir_bytes(pg_data));
      }
      auto t2 = std::chrono::steady_clock::now();
      qv.secs += std::chrono::duration<double>(t1 - t0).count();
      pg.secs += std::chrono::duration<double>(t2 - t1).count();
      if (!qv.ok) qv.done = cycles;
      fprintf(stderr, "%d cycles: ours %.0f MB (peak %.0f), PostgreSQL %.0f MB (peak %.0f)\n", std::min(qv.done, pg.done),
              qv.last / 1048576.0, qv.peak / 1048576.0, pg.last / 1048576.0, pg.peak / 1048576.0);
    }
  }
  printf("\n%d cycles of CREATE TABLE (primary key) + CREATE INDEX + INSERT + DROP TABLE, each committed\n", cycles);
  printf("%-12s %10s %10s %10s %10s\n", "", "start MB", "peak MB", "final MB", "seconds");
  printf("%-12s %10.0f %10.0f %10.0f %10.1f%s\n", "qova", qv.start / 1048576.0, qv.peak / 1048576.0,
         qv.last / 1048576.0, qv.secs, qv.ok ? "" : "  (stopped on an error)");
  printf("%-12s %10.0f %10.0f %10.0f %10.1f\n", "PostgreSQL", pg.start / 1048576.0, pg.peak / 1048576.0,
         pg.last / 1048576.0, pg.secs);
  if (qv.ok && qv.secs > 0) printf("time ratio (PostgreSQL / ours): %.2f\n", pg.secs / qv.secs);
  fflush(stdout);
  if (!qv.ok) fprintf(stderr, "%s\n", qova_output_tail(p.qova).c_str());
  state.counters["qova_peak_mb"] = qv.peak / 1048576.0;
  state.counters["pg_peak_mb"] = pg.peak / 1048576.0;
  stop_pair(p);
}

BENCHMARK(BM_DdlChurn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
