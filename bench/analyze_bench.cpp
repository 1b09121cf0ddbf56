// Automatic statistics against PostgreSQL 15's ANALYZE in one run, on the
// same table of QV_ANALYZE_ROWS rows (default 10,000,000):
//   t(id INT, c INT, u INT): c skewed (nine rows in ten hold 1-9, the tenth
//   a value up to 10^6), u spread evenly over 0..999,999.
// Time: our analysis thread's processor time for its run at sampling levels
// 2 and 6 (from /proc, so the thread's check period is not in it; with the
// table in memory its run is not waiting on the disk); PostgreSQL's ANALYZE
// of the table at its default statistics target, wall clock.
// Estimates: 100 random ranges over each of c and u, the planner's row
// estimate of `WHERE col BETWEEN lo AND hi` against the true count, as the
// q-error max(est/true, true/est) with both at least 1; median and 90th
// percentile per side. Ratios: PostgreSQL's time over ours (>= 1: as fast or
// faster). Without PostgreSQL's binaries the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_pair.h"

namespace {

using sql_pair::qv_ok;

int64_t rows() {
  const char* env = getenv("QV_ANALYZE_ROWS");
  int64_t n = env ? atoll(env) : 0;
  return n >= 10000 ? n : 10000000;
}

// Column values of row id, the same on both sides.
const char* kC = "CASE WHEN MOD(id, 10) <> 0 THEN MOD(id, 10) ELSE MOD(CAST(id AS BIGINT) * 7919, 1000000) END";
const char* kU = "MOD(CAST(id AS BIGINT) * 104729, 1000000)";

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string one_value(RDBC* c, const std::string& sql) {
  qvclient::Outcome o = qvclient::run(c, sql);
  if (!o.ok || o.rows.empty() || o.rows[0].empty()) return "";
  return o.rows[0][0];
}

// Our estimate of a statement's rows: result_num of the plan's top operator.
double qv_estimate(RDBC* c, const std::string& sql) {
  static const std::regex figure("result_num=([0-9]+)");
  std::string plan = one_value(c, "EXPLAIN " + sql);
  std::smatch m;
  return std::regex_search(plan, m, figure) ? std::stod(m[1].str()) : -1;
}

double pg_estimate(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, ("EXPLAIN " + sql).c_str());
  double est = -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
    const char* line = PQgetvalue(r, 0, 0);
    const char* at = strstr(line, "rows=");
    if (at) est = atof(at + 5);
  }
  PQclear(r);
  return est;
}

int64_t pg_count(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) ? atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

double q_error(double est, double truth) {
  est = std::max(est, 1.0);
  truth = std::max(truth, 1.0);
  return std::max(est / truth, truth / est);
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Rows 1..n of `table` through doubling (ids of g), our side.
bool qv_load(RDBC* c, const std::string& table, int64_t n) {
  if (!qv_ok(c, "CREATE TABLE " + table + " (id INT, c INT, u INT)")) return false;
  return qv_ok(c, "INSERT INTO " + table + " SELECT id, " + kC + ", " + kU + " FROM g WHERE id <= " +
                      std::to_string(n)) &&
         qv_ok(c, "COMMIT");
}

// Processor seconds thread tid of process pid has used (user and system
// time of /proc/<pid>/task/<tid>/stat; /proc/<tid>/stat would give the whole
// process's); -1 when it cannot be read.
double thread_cpu_secs(pid_t pid, int tid) {
  std::string stat = qvtest::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command: state is the 3rd, utime the 14th, stime the 15th.
  std::vector<std::string> f;
  size_t at = close + 2;
  while (at < stat.size() && f.size() < 13) {
    size_t sp = stat.find(' ', at);
    if (sp == std::string::npos) break;
    f.push_back(stat.substr(at, sp - at));
    at = sp + 1;
  }
  if (f.size() < 13) return -1;
  return static_cast<double>(atoll(f[11].c_str()) + atoll(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The analysis thread's processor seconds from the commit that passes
// `table`'s threshold, with the thread idle before, to its new statistics in
// the catalog and the thread idle again (its check period is not in it); -1
// when they do not come within 30 minutes.
double qv_auto_analysis(RDBC* c, pid_t server, const std::string& table, int64_t n, int level) {
  std::string up = table;
  for (char& ch : up) ch = static_cast<char>(toupper(ch));
  int tid = atoi(one_value(c, "SELECT ID FROM SYS_THD_STATUS WHERE TYPE = 29").c_str());
  if (tid <= 0) {
    fprintf(stderr, "no analysis thread\n");
    return -1;
  }
  // The thread idle: not in a task, its processor time still for a second.
  auto settle = [&] {
    auto t0 = std::chrono::steady_clock::now();
    double last = -2;
    while (secs_since(t0) < 1800) {
      double now = thread_cpu_secs(server, tid);
      if (now == last && one_value(c, "SELECT STATE FROM SYS_THD_STATUS WHERE TYPE = 29") == "0") return true;
      last = now;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  };
  if (!settle() || !qv_ok(c, "SELECT ana_param('" + table + "', NULL, 1, " + std::to_string(level) + ")") ||
      !qv_ok(c, "SELECT stat_info('" + table + "', 'U', '-5', NULL, NULL, NULL)") || !qv_ok(c, "COMMIT")) {
    fprintf(stderr, "the analysis thread did not settle, or the table's options were refused\n");
    return -1;
  }
  std::string probe = "SELECT MAX_VAL FROM SYS_COLUMNS WHERE COL_NAME = 'U' AND TABLE_ID = "
                      "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + up + "')";
  // A twentieth of the rows changed: past a 1 % threshold whatever the
  // registry holds.
  if (!qv_ok(c, "UPDATE " + table + " SET c = c WHERE id <= " + std::to_string(std::max<int64_t>(n / 20, 1))) ||
      !qv_ok(c, "COMMIT")) {
    fprintf(stderr, "the update failed\n");
    return -1;
  }
  double cpu0 = thread_cpu_secs(server, tid);
  auto t0 = std::chrono::steady_clock::now();
  while (secs_since(t0) < 1800) {
    std::string v = one_value(c, probe);
    if (!v.empty() && v != "-5" && v != "NULL") return settle() ? thread_cpu_secs(server, tid) - cpu0 : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fprintf(stderr, "no new statistics within 30 minutes\n");
  return -1;
}

struct Figures {
  double qv_secs[2] = {-1, -1};  // levels 2 and 6
  double pg_secs = -1;
  std::vector<double> qv_q[2], pg_q;
};
Figures figures;

void BM_Analyze(benchmark::State& state) {
  qvclient::init_program();
  sql_pair::Pair p;
  const int64_t n = rows();
  bool ok = sql_pair::start_qova(p.qova,
                                 "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 2048;\n"
                                 "def_temp_space_size = 256;\nanalyze_check_secs = 1;\nanalyze_report_secs = 1;\n"
                                 "analyze_threshold = 1;\n");
  if (ok) p.qv = sql_pair::connect_qova(p.qova);
  sql_pair::start_pg(p.pg, "-c max_parallel_workers_per_gather=0");
  if (p.pg.up) p.pgc = pg_cluster::connect(p.pg, sql_pair::kPassword);
  if (!p.qv || !p.pgc) {
    sql_pair::stop_pair(p);
    return state.SkipWithError("a server did not start (PostgreSQL 15 installed?)");
  }
  // A failure stops both servers before it reports.
  auto fail = [&](const char* why) {
    sql_pair::stop_pair(p);
    state.SkipWithError(why);
  };
  for (auto _ : state) {
    // Our side: ids by doubling, then the table.
    bool loaded = qv_ok(p.qv, "CREATE TABLE g (id INT)") && qv_ok(p.qv, "INSERT INTO g VALUES (1)");
    for (int64_t k = 1; loaded && k < n; k *= 2)
      loaded = qv_ok(p.qv, "INSERT INTO g SELECT id + " + std::to_string(k) + " FROM g WHERE id + " +
                               std::to_string(k) + " <= " + std::to_string(n)) &&
               qv_ok(p.qv, "COMMIT");
    loaded = loaded && qv_load(p.qv, "t", n) &&
             qv_ok(p.qv, "CREATE FUNCTION ana_param(name VARCHAR, mode TINYINT, threshold INT, level INT) RETURN "
                         "BOOLEAN AS LANGUAGE C NAME BLDIN_SET_ANALYZE_PARAM") &&
             qv_ok(p.qv, "CREATE FUNCTION ana_scheme(name VARCHAR, scheme VARCHAR, onoff TINYINT) RETURN BOOLEAN "
                         "AS LANGUAGE C NAME BLDIN_SET_ANALYZE_SCHEME") &&
             qv_ok(p.qv, "CREATE FUNCTION stat_info(name VARCHAR, col VARCHAR, maxv VARCHAR, minv VARCHAR, rep "
                         "DOUBLE, disp DOUBLE) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_STAT_INFO") &&
             qv_ok(p.qv, "SELECT ana_scheme('t', 'IMME', 1)") &&
             qv_ok(p.qv, "COMMIT");
    if (!loaded) return fail("our load failed");
    pg_cluster::exec(p.pgc, "CREATE TABLE t (id INT, c INT, u INT)");
    pg_cluster::exec(p.pgc, std::string("INSERT INTO t SELECT id, ") + kC + ", " + kU +
                                " FROM generate_series(1, " + std::to_string(n) + ") AS s(id)");
    // The ranges and their true counts.
    struct Range {
      std::string sql;
      double truth;
    };
    std::vector<Range> ranges;
    std::mt19937 rnd(20261216);
    for (const char* col : {"c", "u"}) {
      for (int i = 0; i < 100; ++i) {
        int lo = static_cast<int>(rnd() % 1000000), hi = static_cast<int>(rnd() % 1000000);
        if (std::string(col) == "c" && i % 4 == 0) lo = static_cast<int>(rnd() % 10), hi = lo + static_cast<int>(rnd() % 5);
        if (lo > hi) std::swap(lo, hi);
        std::string where = std::string(col) + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
        ranges.push_back({"SELECT * FROM t WHERE " + where,
                          static_cast<double>(pg_count(p.pgc, "SELECT COUNT(*) FROM t WHERE " + where))});
      }
    }
    const int levels[2] = {2, 6};
    for (int i = 0; i < 2; ++i) {
      double secs = qv_auto_analysis(p.qv, p.qova.pid, "t", n, levels[i]);
      if (secs < 0) {
        fprintf(stderr, "level %d; the server's output ends:\n%s\n", levels[i], sql_pair::qova_output_tail(p.qova).c_str());
        return fail("the analysis did not come");
      }
      figures.qv_secs[i] = std::max(secs, 0.01);
      for (const Range& r : ranges) {
        double e = qv_estimate(p.qv, r.sql);
        if (e >= 0) figures.qv_q[i].push_back(q_error(e, r.truth));
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    pg_cluster::exec(p.pgc, "ANALYZE t");
    figures.pg_secs = secs_since(t0);
    for (const Range& r : ranges) {
      double e = pg_estimate(p.pgc, r.sql);
      if (e >= 0) figures.pg_q.push_back(q_error(e, r.truth));
    }
    state.SetIterationTime(figures.qv_secs[0]);
  }
  sql_pair::stop_pair(p);
  printf("\nrows %lld\n", static_cast<long long>(n));
  printf("%-28s %10s %10s %10s\n", "", "qova L2", "qova L6", "pg");
  printf("%-28s %10.2f %10.2f %10.2f\n", "analysis seconds", figures.qv_secs[0], figures.qv_secs[1], figures.pg_secs);
  printf("%-28s %10.2f %10.2f\n", "ratio pg/qova (>= 1 faster)", figures.pg_secs / figures.qv_secs[0],
         figures.pg_secs / figures.qv_secs[1]);
  printf("%-28s %10.2f %10.2f %10.2f\n", "q-error median", pct(figures.qv_q[0], 0.5), pct(figures.qv_q[1], 0.5),
         pct(figures.pg_q, 0.5));
  printf("%-28s %10.2f %10.2f %10.2f\n", "q-error 90th percentile", pct(figures.qv_q[0], 0.9),
         pct(figures.qv_q[1], 0.9), pct(figures.pg_q, 0.9));
  fflush(stdout);
}

BENCHMARK(BM_Analyze)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
