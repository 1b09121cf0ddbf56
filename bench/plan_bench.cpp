// Planning time per statement, this server against PostgreSQL 15 in the
// same run, on the same six tables (ID BIGINT PRIMARY KEY, NXT BIGINT, V
// INT; 1,000 rows each, NXT chaining each row to one of the next table,
// statistics gathered on both sides):
//   point - a primary-key look-up of one row;
//   join6 - six tables chained on their keys from one primary-key row;
//   join6_in - the six chained, an IN list on every table, no key given;
//   where100 - a WHERE of 100 comparisons nested in AND and OR over J1;
//   union - UNION and UNION ALL of three primary-key look-ups;
//   base  - SELECT 1, the round trip of a statement with nothing to plan;
// and single-row changes, each committed on its own (both sides commit
// durably: PostgreSQL with fsync and synchronous commit, ours by
// default):
//   ins / ins_prep - INSERT of one new row into DM (same columns, empty at
//                    the start), planned each time / a prepared statement
//                    run with its values (our "? name(...)", PostgreSQL's
//                    EXECUTE);
//   upd / upd_prep - UPDATE of V of one row of J6 by its primary key,
//                    planned each time / prepared.
// The server has no EXPLAIN, so our figure is the whole statement as the
// client sees it: sent as text, parsed, analysed, planned (not for a
// prepared statement), run, its rows read back; less the base statement's
// time, what is left is the statement's own analysis, planning and
// execution ("qova net"). PostgreSQL's are its "Planning Time" of EXPLAIN
// (SUMMARY ON), which leaves out its parsing and parse analysis (for the
// changes, whose EXPLAIN would not run them, the planning of the same text
// planned each time), and, for comparison, its own whole round trip of the
// same text. Each figure is the median of QV_PLAN_BENCH_RUNS runs (default
// 300) after a warm-up. The ratios printed at the end are PostgreSQL's time
// over ours (>= 1: as fast or faster); over its planning time alone the
// ratio understates ours, whose time also holds parsing, execution and the
// round trip. Without PostgreSQL's binaries its cases are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench/sql_pair.h"

namespace {

using sql_pair::kPassword;
using sql_pair::qv_ok;
constexpr int kTables = 6;
constexpr int kRows = 1000;

int runs() {
  const char* env = getenv("QV_PLAN_BENCH_RUNS");
  int n = env ? atoi(env) : 0;
  return n >= 11 ? n : 300;
}

std::string tname(int i) { return "j" + std::to_string(i); }

// Row i of every table: (i, (i * 7 + 3) % rows, i % 100).
std::string values_of() {
  std::string v;
  for (int i = 0; i < kRows; ++i)
    v += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string((i * 7 + 3) % kRows) + "," +
         std::to_string(i % 100) + ")";
  return v;
}

// A change statement's text holds "%d" for a number new at every run (a new
// key, a new value); `prepare` is its PREPARE, run once before.
struct Query {
  const char* name;
  std::string sql;
  std::string pg_sql;  // PostgreSQL's text where it differs
  bool change = false;
  std::string prepare, pg_prepare;
  std::string plan_sql;  // a change's text planned by PostgreSQL's EXPLAIN
  double qv_ms = 0, pg_plan_ms = 0, pg_ms = 0;
};

std::string with_number(const std::string& sql, int64_t n) {
  std::string out = sql;
  size_t at = out.find("%d");
  while (at != std::string::npos) {
    out.replace(at, 2, std::to_string(n));
    at = out.find("%d", at);
  }
  return out;
}

// A condition of `terms` comparisons over J1's columns, nested AND and OR
// (ORs of ANDs of ORs), the same text every run.
std::string and_or_where(int terms) {
  const char* cols[] = {"id", "nxt", "v"};
  const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  uint32_t x = 12345;
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  std::string w;
  for (int i = 0; i < terms; ++i) {
    std::string c = std::string(cols[next(3)]) + " " + ops[next(6)] + " " + std::to_string(next(1000));
    if (i == 0) w = c;
    else if (i % 4 == 0) w = "(" + w + ") OR " + c;
    else if (i % 2 == 0) w = "(" + w + " OR " + c + ")";
    else w += " AND " + c;
  }
  return w;
}

std::vector<Query>& queries() {
  static std::vector<Query> q = [] {
    std::string join = "SELECT j1.v, j6.v FROM j1, j2, j3, j4, j5, j6 WHERE ";
    std::string join_in = join;
    for (int i = 1; i < kTables; ++i) join += tname(i) + ".nxt = " + tname(i + 1) + ".id AND ";
    join += "j1.id = 5";
    // Comma join of six with IN lists on every table: the equalities are
    // transferred and every IN list is a constraint to push down.
    for (int i = 1; i < kTables; ++i) join_in += tname(i) + ".nxt = " + tname(i + 1) + ".id AND ";
    for (int i = 1; i <= kTables; ++i)
      join_in += tname(i) + ".v IN (" + std::to_string(i) + ", " + std::to_string(i + 10) + ", " +
                 std::to_string(i + 20) + ")" + (i < kTables ? " AND " : "");
    return std::vector<Query>{
        {"base", "SELECT 1"},
        {"point", "SELECT v FROM j1 WHERE id = 500"},
        {"join6", join},
        {"join6_in", join_in},
        {"where100", "SELECT COUNT(*) FROM j1 WHERE " + and_or_where(100)},
        {"union", "SELECT v FROM j1 WHERE id = 1 UNION SELECT v FROM j2 WHERE id = 2 UNION ALL "
                  "SELECT v FROM j3 WHERE id = 3"},
        {"ins", "INSERT INTO dm VALUES (%d, 1, 2)", "", true, "", "", "INSERT INTO dm VALUES (-1, 1, 2)"},
        {"ins_prep", "? ins_p(%d, 1, 2)", "EXECUTE ins_p(%d, 1, 2)", true, "PREPARE ins_p AS INSERT INTO dm VALUES (?, ?, ?)",
         "PREPARE ins_p(bigint, bigint, int) AS INSERT INTO dm VALUES ($1, $2, $3)", "EXECUTE ins_p(-1, 1, 2)"},
        {"upd", "UPDATE j6 SET v = %d WHERE id = 500", "", true, "", "", "UPDATE j6 SET v = 1 WHERE id = 500"},
        {"upd_prep", "? upd_p(%d, 500)", "EXECUTE upd_p(%d, 500)", true, "PREPARE upd_p AS UPDATE j6 SET v = ? WHERE id = ?",
         "PREPARE upd_p(int, bigint) AS UPDATE j6 SET v = $1 WHERE id = $2", "EXECUTE upd_p(1, 500)"},
    };
  }();
  return q;
}

struct Servers : sql_pair::Pair {
};
Servers* servers = nullptr;

void stop_servers() {
  if (!servers) return;
  sql_pair::stop_pair(*servers);
}

void start_qova(Servers& s) {
  if (!sql_pair::start_qova(s.qova, "init_data_space_num = 1;\ninit_temp_space_num = 1;\n"
                                    "def_data_space_size = 64;\ndef_temp_space_size = 32;\n"))
    return;
  s.qv = sql_pair::connect_qova(s.qova);
  if (!s.qv) return;
  std::string rows = values_of();
  if (!qv_ok(s.qv, "CREATE TABLE dm (id BIGINT PRIMARY KEY, nxt BIGINT, v INT)")) {
    qvclient::disconnect(s.qv);
    s.qv = nullptr;
    return;
  }
  for (int i = 1; i <= kTables; ++i) {
    if (!qv_ok(s.qv, "CREATE TABLE " + tname(i) + " (id BIGINT PRIMARY KEY, nxt BIGINT, v INT)") ||
        !qv_ok(s.qv, "INSERT INTO " + tname(i) + " VALUES " + rows)) {
      qvclient::disconnect(s.qv);
      s.qv = nullptr;
      return;
    }
    // Statistics where the server gathers them; planning works without.
    qvclient::Outcome o = qvclient::run(s.qv, "ANALYZE TABLE " + tname(i) + " COMPUTE STATISTICS");
    if (!o.ok && i == 1) fprintf(stderr, "qova: no statistics gathered (%s)\n", o.error.c_str());
  }
  for (const Query& q : queries())
    if (!q.prepare.empty() && !qv_ok(s.qv, q.prepare)) {
      qvclient::disconnect(s.qv);
      s.qv = nullptr;
      return;
    }
}

void start_pg(Servers& s) {
  sql_pair::start_pg(s.pg, "-c max_parallel_workers_per_gather=0");
  if (!s.pg.up) return;
  s.pgc = pg_cluster::connect(s.pg, kPassword);
  if (!s.pgc) return;
  std::string rows = values_of();
  pg_cluster::exec(s.pgc, "CREATE TABLE dm (id BIGINT PRIMARY KEY, nxt BIGINT, v INT)");
  for (int i = 1; i <= kTables; ++i) {
    pg_cluster::exec(s.pgc, "CREATE TABLE " + tname(i) + " (id BIGINT PRIMARY KEY, nxt BIGINT, v INT)");
    pg_cluster::exec(s.pgc, "INSERT INTO " + tname(i) + " VALUES " + rows);
    pg_cluster::exec(s.pgc, "ANALYZE " + tname(i));
  }
  for (const Query& q : queries())
    if (!q.pg_prepare.empty()) pg_cluster::exec(s.pgc, q.pg_prepare);
}

void print_ratios();

Servers& start_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvclient::init_program();
    servers = new Servers;
    start_qova(*servers);
    start_pg(*servers);
    atexit(stop_servers);
    atexit(print_ratios);  // runs before stop_servers
  });
  return *servers;
}

// Rows of the statement read to the end; -1 on an error.
int64_t qv_rows(RDBC* c, const std::string& sql) {
  sql_pair::ReplyMem mem;
  try {
    DBLkResult* r = dl_direct_execute(c, sql.c_str());
    int64_t rows = 0;
    while (!r->finished)
      if (dl_next_record(r)) ++rows;
    if (!r->success) {
      fprintf(stderr, "qova: %s\n%s\n", sql.c_str(), r->err_text ? r->err_text : "failure");
      return -1;
    }
    return rows;
  } catch (QVEx&) {
    return -1;
  }
}

int64_t pg_rows(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : -1;
  if (n < 0) fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(c));
  PQclear(r);
  return n;
}

// PostgreSQL's own planning time of one statement, in ms.
double pg_plan_ms(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, ("EXPLAIN (SUMMARY ON) " + sql).c_str());
  double ms = -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); i++)
      if (sscanf(PQgetvalue(r, i, 0), " Planning Time: %lf ms", &ms) == 1) break;
  PQclear(r);
  return ms;
}

// One run of a statement: its rows read, or a change's count; -1 on an
// error. A change gets the next new number.
int64_t qv_once(RDBC* c, const Query& q) {
  static int64_t next = 1000000;
  return q.change ? sql_pair::qv_run_count(c, with_number(q.sql, next++)) : qv_rows(c, q.sql);
}

int64_t pg_once(PGconn* c, const Query& q) {
  static int64_t next = 1000000;
  if (!q.change) return pg_rows(c, q.sql);
  std::string sql = with_number(q.pg_sql.empty() ? q.sql : q.pg_sql, next++);
  PGresult* r = PQexec(c, sql.c_str());
  int64_t n = PQresultStatus(r) == PGRES_COMMAND_OK ? atoll(PQcmdTuples(r)) : -1;
  if (n < 0) fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(c));
  PQclear(r);
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Qova(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.qv) return state.SkipWithError("server did not start or take the schema");
  Query& q = queries()[static_cast<size_t>(state.range(0))];
  state.SetLabel(q.name);
  int64_t rows = qv_once(s.qv, q);  // warm-up
  if (rows < 0) return state.SkipWithError("statement failed");
  std::vector<double> t;
  for (auto _ : state) {
    t.clear();
    for (int i = 0; i < runs(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (qv_once(s.qv, q) != rows) return state.SkipWithError("row count changed");
      t.push_back(ms_since(t0));
    }
    q.qv_ms = median(t);
    state.SetIterationTime(q.qv_ms / 1e3);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Pg(benchmark::State& state) {
  Servers& s = start_once();
  if (!s.pgc) return state.SkipWithError("PostgreSQL 15 is not installed or did not start");
  Query& q = queries()[static_cast<size_t>(state.range(0))];
  state.SetLabel(q.name);
  const std::string& planned = q.change ? q.plan_sql : q.sql;
  int64_t rows = pg_once(s.pgc, q);
  if (rows < 0 || pg_plan_ms(s.pgc, planned) < 0) return state.SkipWithError("statement failed");
  std::vector<double> plan, whole;
  for (auto _ : state) {
    plan.clear();
    whole.clear();
    for (int i = 0; i < runs(); ++i) {
      plan.push_back(pg_plan_ms(s.pgc, planned));
      auto t0 = std::chrono::steady_clock::now();
      if (pg_once(s.pgc, q) != rows) return state.SkipWithError("row count changed");
      whole.push_back(ms_since(t0));
    }
    q.pg_plan_ms = median(plan);
    q.pg_ms = median(whole);
    state.SetIterationTime(q.pg_plan_ms / 1e3);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["whole_ms"] = q.pg_ms;
}

const bool registered = [] {
  for (int64_t i = 0; i < static_cast<int64_t>(queries().size()); ++i)
    benchmark::RegisterBenchmark("BM_Qova", BM_Qova)->Arg(i)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMicrosecond);
  for (int64_t i = 0; i < static_cast<int64_t>(queries().size()); ++i)
    benchmark::RegisterBenchmark("BM_Pg", BM_Pg)->Arg(i)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMicrosecond);
  return true;
}();

void print_ratios() {
  const Query& base = queries()[0];
  printf("\n%-8s %10s %10s %11s %10s %12s %10s %13s   (medians of %d runs)\n", "query", "qova ms", "qova net",
         "pg plan ms", "pg ms", "pg plan/net", "pg/qova", "pg net/qova net", runs());
  for (const Query& q : queries()) {
    if (q.qv_ms <= 0 || q.pg_ms <= 0) {
      printf("%-8s (not measured on both sides)\n", q.name);
      continue;
    }
    double net = q.qv_ms - base.qv_ms, pg_net = q.pg_ms - base.pg_ms;
    printf("%-8s %10.3f %10.3f %11.3f %10.3f %12.2f %10.2f %13.2f\n", q.name, q.qv_ms, net, q.pg_plan_ms, q.pg_ms,
           net > 0 ? q.pg_plan_ms / net : 0.0, q.pg_ms / q.qv_ms, net > 0 ? pg_net / net : 0.0);
  }
  fflush(stdout);
}

}  // namespace
