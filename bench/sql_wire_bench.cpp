// Data-changing and reading SQL over the wire, this server against PostgreSQL
// 15 in the same run: the server binary on a temporary directory through the
// link client, a throwaway PostgreSQL cluster through libpq, same schema,
// same rows, both committing durably (PostgreSQL with fsync and synchronous
// commit on). Steps run once each, in order, on the same data: a load of
// multi-row INSERT ... VALUES statements in one transaction, the same rows as
// an array insert (one statement run per parameter row, kArrayRows rows per
// request) beside PostgreSQL's COPY into a third table, INSERT ... SELECT
// into an empty copy (with our server's peak resident memory), a full SELECT
// read to the client, a selective SELECT, column statistics (ANALYZE), an OR
// of 50 equalities and an IN list of 5,000 constants on the indexed column
// (20 runs each, planning-heavy), an UPDATE of 10% of the rows and a
// DELETE of 10%. Times are wall clock at
// the client; the ratios (PostgreSQL time / ours, >= 1: as fast or faster)
// are printed at the end. QV_SQL_BENCH_ROWS sets the row count (default
// 100,000). Without PostgreSQL's binaries its cases are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "bench/sql_pair.h"
#include "net/wire_msg.h"
#include "server/config.h"
#include "types/type_ids.h"

namespace {

using namespace sql_pair;

constexpr int64_t kBatch = 1000;  // rows per INSERT ... VALUES statement

int64_t row_count() {
  const char* env = getenv("QV_SQL_BENCH_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n >= kBatch ? n / kBatch * kBatch : 100000;
}

// Primary key id, a secondary key k (a permutation of the ids, so the index
// is filled out of order), a non-key v in 0..99 and a short text.
std::string values_batch(int64_t first, int64_t rows, int64_t n) {
  std::string sql;
  for (int64_t i = first; i < first + rows; ++i) {
    int64_t k = (i * 7919) % n;
    sql += (i == first ? "(" : ",(") + std::to_string(i) + "," + std::to_string(k) + "," + std::to_string(i % 100) +
           ",'row" + std::to_string(i) + "')";
  }
  return sql;
}

const char* kCreate[] = {
    "CREATE TABLE t (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX t_k ON t(k)",
    "CREATE TABLE t2 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX t2_k ON t2(k)",
    "CREATE TABLE t3 (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))",
    "CREATE INDEX t3_k ON t3(k)",
};

// Rows per array-insert request.
constexpr int64_t kArrayRows = 5000;

// The rows of values_batch as parameter arrays of the link client, sent
// kArrayRows rows a request; PostgreSQL gets them through COPY.
int64_t array_insert(RDBC* c, const char* table, int64_t n) {
  return qv_array_load(c, std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)", n, kArrayRows);
}

// The server's peak resident memory so far (VmHWM), in MB; -1 unknown.
double qova_peak_mb(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  double mb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) mb = atof(line + 6) / 1024;
  fclose(f);
  return mb;
}
double g_peak_before_copy = -1, g_peak_after_copy = -1;

struct Servers : Pair {
  int64_t rows = 0;
};
Servers* servers = nullptr;

void stop_servers() {
  if (!servers) return;
  stop_pair(*servers);
}

void start_servers_qova(Servers& s) {
  // Room for both tables and their indexes, and a buffer cache the size of
  // PostgreSQL's default shared_buffers.
  if (!start_qova(s.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 256;\n"
                          "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 128;\n"
                          "data_buff_mem = 128;\n"))
    return;
  s.qv = connect_qova(s.qova);
  if (!s.qv) return;
  for (const char* sql : kCreate)
    if (!qv_ok(s.qv, sql)) {
      qvclient::disconnect(s.qv);
      s.qv = nullptr;
      return;
    }
  // Each step below is one transaction ended by COMMIT.
  if (!qv_ok(s.qv, "SET AUTO_COMMIT TO OFF")) s.qv = nullptr;
}

void start_servers_pg(Servers& s) {
  start_pg(s.pg);
  if (!s.pg.up) return;
  s.pgc = pg_cluster::connect(s.pg, kPassword);
  if (!s.pgc) return;
  for (const char* sql : kCreate) pg_cluster::exec(s.pgc, sql);
}

void print_ratios();

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    // The link client gives up on a reply after nio_timeout seconds; a step
    // of a large run may take longer.
    g_nio_timeout = 0;
    servers = new Servers;
    servers->rows = row_count();
    start_servers_qova(*servers);
    start_servers_pg(*servers);
    atexit(stop_servers);
    atexit(print_ratios);  // runs before stop_servers
  });
  return *servers;
}

// One step on both sides: the work returns the rows it handled, -1 on an
// error; the step's time on each side is kept for the ratio.
struct Step {
  const char* name;
  std::function<int64_t(RDBC*, int64_t)> qova;
  std::function<int64_t(PGconn*, int64_t)> pg;
  double qv_secs = 0, pg_secs = 0;
};

std::string select_k(int64_t n) { return "SELECT id, k, v, s FROM t WHERE k < " + std::to_string(n / 1000); }
// Planning-heavy reads, kPlanRuns times each: an OR of 50 equalities on the
// indexed column (made an IN list by the WHERE normalisation) and an IN list
// of 5,000 constants.
constexpr int kPlanRuns = 20;
std::string select_or50(int64_t n) {
  std::string sql = "SELECT id FROM t WHERE ";
  for (int i = 0; i < 50; ++i) sql += (i ? " OR k = " : "k = ") + std::to_string((i * 7919) % n);
  return sql;
}
std::string select_in5000(int64_t n) {
  std::string sql = "SELECT id FROM t WHERE k IN (";
  for (int i = 0; i < 5000; ++i) sql += (i ? "," : "") + std::to_string((i * 104729) % n);
  return sql + ")";
}
int64_t qv_read_runs(RDBC* c, const std::string& sql) {
  int64_t rows = 0;
  for (int i = 0; i < kPlanRuns; ++i) {
    int64_t r = qv_read_rows(c, sql);
    if (r < 0 || !qv_ok(c, "COMMIT")) return -1;
    rows += r;
  }
  return rows;
}
int64_t pg_read_runs(PGconn* c, const std::string& sql) {
  int64_t rows = 0;
  for (int i = 0; i < kPlanRuns; ++i) {
    int64_t r = pg_read_rows(c, sql);
    if (r < 0) return -1;
    rows += r;
  }
  return rows;
}

std::string update_v() { return "UPDATE t SET s = 'updated' WHERE v < 10"; }
std::string delete_range(int64_t n) { return "DELETE FROM t WHERE id >= " + std::to_string(n - n / 10); }

Step steps[] = {
    {"insert values",
     [](RDBC* c, int64_t n) -> int64_t {
       for (int64_t i = 0; i < n; i += kBatch)
         if (!qv_ok(c, "INSERT INTO t VALUES " + values_batch(i, kBatch, n))) return -1;
       return qv_ok(c, "COMMIT") ? n : -1;
     },
     [](PGconn* c, int64_t n) -> int64_t {
       pg_cluster::exec(c, "BEGIN");
       for (int64_t i = 0; i < n; i += kBatch) pg_cluster::exec(c, "INSERT INTO t VALUES " + values_batch(i, kBatch, n));
       pg_cluster::exec(c, "COMMIT");
       return n;
     }},
    {"array / copy",
     [](RDBC* c, int64_t n) -> int64_t {
       if (array_insert(c, "t3", n) != n) return -1;
       return qv_ok(c, "COMMIT") ? n : -1;
     },
     [](PGconn* c, int64_t n) -> int64_t {
       pg_cluster::exec(c, "BEGIN");
       int64_t r = pg_copy(c, "t3", n);
       pg_cluster::exec(c, "COMMIT");
       return r;
     }},
    {"insert select",
     [](RDBC* c, int64_t) -> int64_t {
       g_peak_before_copy = qova_peak_mb(servers->qova.pid);
       int64_t r = qv_run_count(c, "INSERT INTO t2 SELECT * FROM t");
       g_peak_after_copy = qova_peak_mb(servers->qova.pid);
       return qv_ok(c, "COMMIT") ? r : -1;
     },
     [](PGconn* c, int64_t) { return pg_count(c, "INSERT INTO t2 SELECT * FROM t"); }},
    {"select all",
     [](RDBC* c, int64_t) -> int64_t {
       int64_t r = qv_read_rows(c, "SELECT id, k, v, s FROM t");
       return qv_ok(c, "COMMIT") ? r : -1;
     },
     [](PGconn* c, int64_t) { return pg_read_rows(c, "SELECT id, k, v, s FROM t"); }},
    {"select where k",
     [](RDBC* c, int64_t n) -> int64_t {
       int64_t r = qv_read_rows(c, select_k(n));
       return qv_ok(c, "COMMIT") ? r : -1;
     },
     [](PGconn* c, int64_t n) { return pg_read_rows(c, select_k(n)); }},
    // Column statistics on both sides before the planning-heavy reads.
    {"analyze",
     [](RDBC* c, int64_t n) -> int64_t { return qv_ok(c, "ANALYZE TABLE t COMPUTE STATISTICS") && qv_ok(c, "COMMIT") ? n : -1; },
     [](PGconn* c, int64_t n) -> int64_t {
       pg_cluster::exec(c, "ANALYZE t");
       return n;
     }},
    {"or of 50 x20", [](RDBC* c, int64_t n) { return qv_read_runs(c, select_or50(n)); },
     [](PGconn* c, int64_t n) { return pg_read_runs(c, select_or50(n)); }},
    {"in 5000 x20", [](RDBC* c, int64_t n) { return qv_read_runs(c, select_in5000(n)); },
     [](PGconn* c, int64_t n) { return pg_read_runs(c, select_in5000(n)); }},
    {"update 10%",
     [](RDBC* c, int64_t) -> int64_t {
       int64_t r = qv_run_count(c, update_v());
       return qv_ok(c, "COMMIT") ? r : -1;
     },
     [](PGconn* c, int64_t) { return pg_count(c, update_v()); }},
    {"delete 10%",
     [](RDBC* c, int64_t n) -> int64_t {
       int64_t r = qv_run_count(c, delete_range(n));
       return qv_ok(c, "COMMIT") ? r : -1;
     },
     [](PGconn* c, int64_t n) { return pg_count(c, delete_range(n)); }},
};

double elapsed(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each step runs once (it changes the data the next one reads), ours first.
void BM_Qova(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  Step& step = steps[state.range(0)];
  state.SetLabel(step.name);
  int64_t rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rows = step.qova(s.qv, s.rows);
    step.qv_secs = elapsed(t0);
    state.SetIterationTime(step.qv_secs);
  }
  if (rows < 0) {
    step.qv_secs = 0;
    fprintf(stderr, "server output (end):\n%s\n", qova_output_tail(s.qova).c_str());
    return state.SkipWithError("statement failed");
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Pg(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  Step& step = steps[state.range(0)];
  state.SetLabel(step.name);
  int64_t rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rows = step.pg(s.pgc, s.rows);
    step.pg_secs = elapsed(t0);
    state.SetIterationTime(step.pg_secs);
  }
  if (rows < 0) {
    step.pg_secs = 0;
    return state.SkipWithError("statement failed");
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Ours for every step, then PostgreSQL for every step: each side works
// through the same sequence on its own data.
const bool registered = [] {
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(steps)); ++i)
    benchmark::RegisterBenchmark("BM_Qova", BM_Qova)->Arg(i)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(steps)); ++i)
    benchmark::RegisterBenchmark("BM_Pg", BM_Pg)->Arg(i)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  return true;
}();

// Both sides must end with the same rows: the rows of each table and the
// updated ones, read once more after the timed steps.
void check_same_data() {
  if (!servers || !servers->qv || !servers->pgc) return;
  std::string ours, theirs;
  for (const char* sql : {"SELECT id FROM t", "SELECT id FROM t2", "SELECT id FROM t3", "SELECT id FROM t WHERE s = 'updated'"}) {
    ours += " " + std::to_string(qv_read_rows(servers->qv, sql));
    theirs += " " + std::to_string(pg_read_rows(servers->pgc, sql));
  }
  qvclient::run(servers->qv, "COMMIT");
  printf("rows of t, t2, t3, updated: qova%s, pg%s%s\n", ours.c_str(), theirs.c_str(), ours == theirs ? "" : "  MISMATCH");
}

void print_ratios() {
  printf("\n%-16s %12s %12s %8s   (%lld rows)\n", "step", "qova ms", "pg ms", "pg/qova",
         static_cast<long long>(servers ? servers->rows : 0));
  for (const Step& st : steps) {
    if (st.qv_secs > 0 && st.pg_secs > 0)
      printf("%-16s %12.1f %12.1f %8.2f\n", st.name, st.qv_secs * 1e3, st.pg_secs * 1e3, st.pg_secs / st.qv_secs);
    else
      printf("%-16s (not measured on both sides)\n", st.name);
  }
  printf("qova peak resident memory: %.0f MB before INSERT ... SELECT, %.0f MB after\n", g_peak_before_copy,
         g_peak_after_copy);
  check_same_data();
  fflush(stdout);
}

}  // namespace
