// The server's resident memory over repeated work, beside PostgreSQL 15's in
// the same run: each round drops and reloads three tables of
// QV_MEM_BENCH_ROWS rows (default 1,000,000; id BIGINT PRIMARY KEY, k INT
// with an index, v INT, s VARCHAR(20)) by a bulk load through parameter
// arrays, qvsql's IMPORT ... FROM STREAM and LOAD ... FROM STREAM
// (PostgreSQL: COPY FROM STDIN for all three), then runs the analytic
// queries over the first: COUNT(*), a filtered SUM, a join with a 100,000-row
// table and GROUP BY, a GROUP BY of eight aggregates and COUNT(DISTINCT);
// last, kClients clients at once run point reads and single-row updates of
// a few hot rows of the small table (their lock waits grow our task pool,
// as a TPC-B run does).
// Rounds alternate between the servers. After each side's round the table
// shows our server's VmRSS, and PostgreSQL's summed over all its processes (the
// figure a `ps` sum gives, shared buffers counted in every backend that
// touched them) beside their summed PSS (shared pages split among their
// users); then the same after 5 s idle. Both with 128 MB of buffer memory.
// The bound the server must stay under is the sum of its memory settings
// (data_buff_mem, system_sga_mem, swap_buff_mem, xlog_buff_mem) plus the
// fixed overhead stated in PERFORMANCE.md.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_clients.h"
#include "server/config.h"

namespace {

using namespace sql_pair;

constexpr int kRounds = 10;
constexpr int kIdleSeconds = 5;
constexpr int64_t kDimRows = 100000;
constexpr int kClients = 32, kClientSteps = 100, kHotRows = 50;
// Memory settings of our server (MB) and PostgreSQL's shared buffers.
constexpr int kBuffMb = 128, kSgaMb = 128, kSwapMb = 64, kXlogMb = 32;

int64_t row_count() {
  const char* env = getenv("QV_MEM_BENCH_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n > 0 ? n : 1000000;
}

// kB of a /proc/<pid>/status or smaps_rollup field; 0 when gone.
long proc_kb(pid_t pid, const char* file, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line, want = std::string(field) + ":";
  while (std::getline(f, line))
    if (line.rfind(want, 0) == 0) return atol(line.c_str() + want.size());
  return 0;
}

// The postmaster and every process whose parent it is.
std::vector<pid_t> pg_pids(const pg_cluster::Cluster& pg) {
  std::vector<pid_t> out;
  pid_t pm = static_cast<pid_t>(atol(qvtest::read_file(pg.data + "/postmaster.pid").c_str()));
  if (pm <= 0) return out;
  out.push_back(pm);
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
  while (dirent* e = d ? readdir(d.get()) : nullptr) {
    pid_t p = static_cast<pid_t>(atol(e->d_name));
    if (p <= 0) continue;
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string all;
    std::getline(f, all);
    size_t at = all.rfind(')');
    if (at == std::string::npos) continue;
    char state;
    long ppid = 0;
    if (sscanf(all.c_str() + at + 2, "%c %ld", &state, &ppid) == 2 && ppid == pm) out.push_back(p);
  }
  return out;
}

struct Mem {
  long qv_rss = 0, pg_rss = 0, pg_pss = 0;  // kB
};

struct Servers : Pair {
  int64_t rows = 0;
  std::string csv, csvl;  // the rows for IMPORT, and for LOAD (each line ending with the separator)
  Mem after[kRounds], idle[kRounds];
  long qv_start = 0, pg_start = 0;
  bool qv_going = true, pg_going = true;  // no error yet
};

const char* kTables[] = {"ta", "ti", "tl"};

std::string create_sql(const char* t) {
  return std::string("CREATE TABLE ") + t + " (id BIGINT PRIMARY KEY, k INT, v INT, s VARCHAR(20))";
}
std::string index_sql(const char* t) { return std::string("CREATE INDEX ") + t + "_k ON " + t + "(k)"; }

std::vector<std::string> queries(int64_t rows) {
  return {"SELECT COUNT(*) FROM ta",
          "SELECT SUM(v) FROM ta WHERE k < " + std::to_string(rows / 10),
          "SELECT d.g, COUNT(*), SUM(ta.v) FROM ta JOIN d ON ta.k = d.id GROUP BY d.g ORDER BY d.g",
          "SELECT v, COUNT(*), SUM(k), MIN(k), MAX(k), AVG(k), SUM(id), MIN(s), MAX(s) FROM ta WHERE id >= 0 "
          "GROUP BY v ORDER BY v",
          "SELECT COUNT(DISTINCT k) FROM ta"};
}

std::string qvsql_stream(const Servers& s, const std::string& file, const std::string& stmt) {
  return std::string("QVSQL_PASSWORD='") + kPassword + "' " + QVSQL_BIN + " -p " + std::to_string(s.qova.port) +
         " -s -i " + file + " -c \"" + stmt + "\" > /dev/null";
}

// Point reads and committed single-row updates of the hot rows of d.
bool client_burst(const Side& side) {
  return timed_clients(side, kClients, [](const Side& sd, void* c, int t) {
    for (int i = 0; i < kClientSteps; i++) {
      int64_t id = (int64_t{t} * 7919 + i * 104729) % kDimRows;
      if (sd.read(c, "SELECT g FROM d WHERE id = " + std::to_string(id)) != 1) return false;
      if (!sd.exec(c, "UPDATE d SET g = g WHERE id = " + std::to_string((t + i) % kHotRows))) return false;
    }
    return true;
  }) >= 0;
}

bool qv_round(Servers& s, int round) {
  RDBC* c = s.qv;
  for (const char* t : kTables) {
    if (round > 0 && !(qv_ok(c, std::string("DROP TABLE ") + t) && qv_ok(c, "COMMIT"))) return false;
    if (!(qv_ok(c, create_sql(t)) && qv_ok(c, index_sql(t)) && qv_ok(c, "COMMIT"))) return false;
  }
  if (qv_array_load(c, "INSERT INTO ta VALUES (?, ?, ?, ?)", s.rows, DL_PARAM_ROWS_MAX) != s.rows ||
      !qv_ok(c, "COMMIT"))
    return false;
  const char* fields = " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','";
  if (system(qvsql_stream(s, s.csv, std::string("IMPORT TABLE ti") + fields).c_str()) != 0) return false;
  if (system(qvsql_stream(s, s.csvl, std::string("LOAD TABLE tl") + fields + " PARALLEL 2, 4").c_str()) != 0)
    return false;
  for (const std::string& q : queries(s.rows))
    if (qv_read_rows(c, q) < 1) return false;
  return qv_ok(c, "COMMIT") && client_burst(qova_side(s.qova));
}

bool pg_round(Servers& s, int round) {
  PGconn* c = s.pgc;
  for (const char* t : kTables) {
    if (round > 0) pg_cluster::exec(c, std::string("DROP TABLE ") + t);
    pg_cluster::exec(c, create_sql(t));
    pg_cluster::exec(c, index_sql(t));
  }
  for (const char* t : kTables) {
    pg_cluster::exec(c, "BEGIN");
    if (pg_copy(c, t, s.rows) != s.rows) return false;
    pg_cluster::exec(c, "COMMIT");
  }
  pg_cluster::exec(c, "ANALYZE ta");
  for (const std::string& q : queries(s.rows))
    if (pg_read_rows(c, q) < 1) return false;
  return client_burst(pg_side(s.pg));
}

void measure_qv(Servers& s, Mem& m) {
  if (s.qova.pid > 0) m.qv_rss = proc_kb(s.qova.pid, "status", "VmRSS");
}

void measure_pg(Servers& s, Mem& m) {
  if (!s.pg.up) return;
  for (pid_t p : pg_pids(s.pg)) {
    m.pg_rss += proc_kb(p, "status", "VmRSS");
    m.pg_pss += proc_kb(p, "smaps_rollup", "Pss");
  }
}

Mem measure(Servers& s) {
  Mem m;
  measure_qv(s, m);
  measure_pg(s, m);
  return m;
}

void print_table(const Servers& s) {
  printf("\nresident memory, MB (%lld rows a table; ours: data_buff_mem %d + system_sga_mem %d + swap_buff_mem %d + "
         "xlog_buff_mem %d = %d MB of settings)\n",
         static_cast<long long>(s.rows), kBuffMb, kSgaMb, kSwapMb, kXlogMb, kBuffMb + kSgaMb + kSwapMb + kXlogMb);
  printf("after start: qova %ld, PostgreSQL %ld (RSS sum)\n", s.qv_start / 1024, s.pg_start / 1024);
  printf("%-6s %10s %10s %10s   %10s %10s %10s\n", "round", "qova", "pg RSS", "pg PSS", "qova idle", "pg RSS", "pg PSS");
  for (int r = 0; r < kRounds; r++)
    printf("%-6d %10ld %10ld %10ld   %10ld %10ld %10ld\n", r + 1, s.after[r].qv_rss / 1024, s.after[r].pg_rss / 1024,
           s.after[r].pg_pss / 1024, s.idle[r].qv_rss / 1024, s.idle[r].pg_rss / 1024, s.idle[r].pg_pss / 1024);
  if (!s.qv_going) printf("(our rounds stopped on an error)\n");
  if (!s.pg_going) printf("(PostgreSQL's rounds stopped on an error)\n");
  fflush(stdout);
}

void BM_MemRounds(benchmark::State& state) {
  qvclient::init_program();
  g_nio_timeout = 0;
  Servers s;
  s.rows = row_count();
  std::string ini = "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                    "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 256;\n"
                    "enable_stream_import = TRUE;\ndata_buff_mem = " + std::to_string(kBuffMb) +
                    ";\nsystem_sga_mem = " + std::to_string(kSgaMb) + ";\nswap_buff_mem = " + std::to_string(kSwapMb) +
                    ";\nxlog_buff_mem = " + std::to_string(kXlogMb) + ";\n";
  if (start_qova(s.qova, ini)) s.qv = connect_qova(s.qova);
  if (!s.qv || !qv_ok(s.qv, "SET AUTO_COMMIT TO OFF")) return state.SkipWithError("server did not start");
  start_pg(s.pg, "-c shared_buffers=" + std::to_string(kBuffMb) + "MB");
  if (s.pg.up) s.pgc = pg_cluster::connect(s.pg, kPassword);
  if (!s.pgc) {
    stop_pair(s);
    return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  }
  s.csv = s.qova.dir->path() + "/rows.csv";
  s.csvl = s.qova.dir->path() + "/rowsl.csv";
  {
    std::ofstream out(s.csv), outl(s.csvl);
    for (int64_t i = 0; i < s.rows; ++i) {
      std::string line = std::to_string(i) + ',' + std::to_string(bench_k(i, s.rows)) + ',' +
                         std::to_string(i % 100) + ",row" + std::to_string(i);
      out << line << '\n';
      outl << line << ",\n";
    }
  }
  // The joined table, loaded once on each side.
  s.qv_going = qv_ok(s.qv, "CREATE TABLE d (id INT PRIMARY KEY, g INT)");
  pg_cluster::exec(s.pgc, "CREATE TABLE d (id INT PRIMARY KEY, g INT)");
  for (int64_t i = 0; i < kDimRows; i += 1000) {
    std::string sql = "INSERT INTO d VALUES ";
    for (int64_t j = i; j < i + 1000; j++)
      sql += (j > i ? ",(" : "(") + std::to_string(j) + "," + std::to_string(j % 100) + ")";
    if (s.qv_going && !qv_ok(s.qv, sql)) s.qv_going = false;
    pg_cluster::exec(s.pgc, sql);
  }
  if (!qv_ok(s.qv, "COMMIT")) s.qv_going = false;
  pg_cluster::exec(s.pgc, "ANALYZE d");
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  Mem start = measure(s);
  s.qv_start = start.qv_rss;
  s.pg_start = start.pg_rss;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++) {
      // Each side right after its own round, before its idle give-back.
      if (s.qv_going && !qv_round(s, r)) s.qv_going = false;
      measure_qv(s, s.after[r]);
      if (s.pg_going && !pg_round(s, r)) s.pg_going = false;
      measure_pg(s, s.after[r]);
      std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
      s.idle[r] = measure(s);
      fprintf(stderr, "round %d: qova %ld MB, idle %ld MB; PostgreSQL %ld MB, idle %ld MB\n", r + 1,
              s.after[r].qv_rss / 1024, s.idle[r].qv_rss / 1024, s.after[r].pg_rss / 1024, s.idle[r].pg_rss / 1024);
    }
  }
  if (!s.qv_going) fprintf(stderr, "%s\n", qova_output_tail(s.qova).c_str());
  print_table(s);
  state.counters["qova_idle_mb"] = static_cast<double>(s.idle[kRounds - 1].qv_rss) / 1024;
  state.counters["pg_idle_mb"] = static_cast<double>(s.idle[kRounds - 1].pg_rss) / 1024;
  stop_pair(s);
}

BENCHMARK(BM_MemRounds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
