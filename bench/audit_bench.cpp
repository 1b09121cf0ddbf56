// Single-row autocommitted INSERTs with auditing on for the table (every
// insert writes a trail row) against the same inserts into a table nobody
// audits, on one server with enable_audit on, and against PostgreSQL 15
// with a row trigger writing the same facts into an audit table (and
// without it), in one run, both durable (bench/sql_pair.h). QV_AUDIT_ROWS
// inserts per case (default 2000). The closing note gives the ratios:
// audited / unaudited on each side, and PostgreSQL's audited time / ours
// (>= 1: as fast or faster). On a cluster each trail row costs the same;
// what waits is only the audit caches of the other nodes after an AUDIT,
// which this run does not change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sql_pair.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;
using Clock = std::chrono::steady_clock;

int64_t inserts() {
  const char* v = getenv("QV_AUDIT_ROWS");
  int64_t n = v ? atoll(v) : 2000;
  return n > 0 ? n : 2000;
}

struct Pair {
  Qova qova;
  RDBC* dba = nullptr;
  pg_cluster::Cluster pg;
  PGconn* pgc = nullptr;
  bool ok = false;
  double secs[4] = {0, 0, 0, 0};  // ours off, ours on, pg off, pg on
};

Pair& pair() {
  static Pair* p = [] {
    auto* p = new Pair;
    static qvtest::ThdScope thd;
    if (!start_qova(p->qova, "enable_audit = 1;\n")) return p;
    p->dba = connect_qova(p->qova);
    if (!p->dba || !qv_ok(p->dba, "CREATE TABLE a_off (id INT PRIMARY KEY, v INT)") ||
        !qv_ok(p->dba, "CREATE TABLE a_on (id INT PRIMARY KEY, v INT)"))
      return p;
    std::string pw = qvtest::read_file(p->qova.dir->path() + "/SETUP/sysauditor.pwd");
    pw = pw.substr(0, pw.find('\n'));
    RDBC* auditor = qvclient::connect("127.0.0.1", p->qova.port, "SYSTEM", "SYSAUDITOR", pw);
    if (!auditor || !qv_ok(auditor, "AUDIT INSERT ON SYSDBA.a_on")) return p;
    qvclient::disconnect(auditor);
    start_pg(p->pg);
    if (!p->pg.up) return p;
    p->pgc = pg_cluster::connect(p->pg, kPassword);
    if (!p->pgc) return p;
    pg_cluster::exec(p->pgc, "CREATE TABLE a_off (id INT PRIMARY KEY, v INT)");
    pg_cluster::exec(p->pgc, "CREATE TABLE a_on (id INT PRIMARY KEY, v INT)");
    pg_cluster::exec(p->pgc,
                     "CREATE TABLE audit_log (at timestamptz, usr text, db text, tab text, op text, ok boolean, "
                     "client inet, sql text)");
    pg_cluster::exec(p->pgc,
                     "CREATE FUNCTION log_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "INSERT INTO audit_log VALUES (now(), current_user, current_database(), TG_TABLE_NAME, TG_OP, "
                     "true, inet_client_addr(), current_query()); RETURN NEW; END $$");
    pg_cluster::exec(p->pgc,
                     "CREATE TRIGGER a_on_audit AFTER INSERT ON a_on FOR EACH ROW EXECUTE FUNCTION log_insert()");
    p->ok = true;
    return p;
  }();
  return *p;
}

void print_note() {
  Pair& p = pair();
  if (!p.ok) return;
  printf("\naudit_bench, %lld single-row inserts per case:\n", static_cast<long long>(inserts()));
  printf("  ours: audited %.3f s, unaudited %.3f s, audited/unaudited %.2f\n", p.secs[1], p.secs[0],
         p.secs[0] > 0 ? p.secs[1] / p.secs[0] : 0);
  printf("  PostgreSQL: trigger %.3f s, none %.3f s, trigger/none %.2f\n", p.secs[3], p.secs[2],
         p.secs[2] > 0 ? p.secs[3] / p.secs[2] : 0);
  printf("  ratio PostgreSQL audited / ours audited: %.2f\n", p.secs[1] > 0 ? p.secs[3] / p.secs[1] : 0);
}

// case 0/1: ours without / with auditing; 2/3: PostgreSQL without / with
// the trigger. Each runs its inserts once.
void BM_Insert(benchmark::State& state) {
  Pair& p = pair();
  if (!p.ok) {
    state.SkipWithError("servers did not start");
    return;
  }
  int c = static_cast<int>(state.range(0));
  const char* table = c % 2 ? "a_on" : "a_off";
  int64_t n = inserts();
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      std::string sql = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", 1)";
      if (c < 2) {
        ReplyMem mem;
        if (qv_run_count(p.dba, sql) != 1) {
          state.SkipWithError("insert failed");
          return;
        }
      } else {
        PGresult* r = PQexec(p.pgc, sql.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
          state.SkipWithError("insert failed");
          return;
        }
      }
    }
    p.secs[c] = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(p.secs[c]);
  }
  state.counters["inserts/s"] = p.secs[c] > 0 ? static_cast<double>(n) / p.secs[c] : 0;
  if (c == 3) print_note();
}

BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
