// Change capture on the commit path: single-row INSERTs and then
// single-row UPDATEs by key, each its own durable transaction, into one
// table while it is registered for capture (two log servers: both nodes of
// a two-node cluster have role G, modify_log_parti_num 4; every commit waits
// for both servers' answers) and while it is not, from a session of node 1.
// Beside it PostgreSQL 15 with wal_level logical: the same statements with
// a test_decoding slot that pg_recvlogical reads all along, and with no
// slot. The four runs alternate in each round; medians of the rounds (3;
// QV_MC_ROUNDS) of QV_MC_ROWS rows (2,000) a run, and the ratios captured /
// uncaptured as rates (1: capture costs nothing). QV_MC_PER_TRANS puts that
// many statements in each transaction (BEGIN ... COMMIT) instead.
// QV_BENCH_QOVA names another server binary.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/pg_cluster.h"
#include "bench/sql_clients.h"
#include "bench/sql_pair.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

using cluster_nodes::env_or;
using cluster_nodes::median;
using cluster_nodes::secs_since;
using sql_pair::kPassword;

const int kRounds = static_cast<int>(env_or("QV_MC_ROUNDS", 3));
const int64_t kRows = env_or("QV_MC_ROWS", 2000);
const int64_t kPerTrans = env_or("QV_MC_PER_TRANS", 1);
constexpr const char* kSlot = "qvbench_slot";

constexpr const char* kIni = "modify_log_parti_num = 4;\nmax_trans_modify = 0;\n";

struct Nodes {
  std::unique_ptr<qvtest::LocalCluster> cluster;
  int port[3] = {0, 0, 0};
  bool up = false;
};

Nodes& nodes() {
  static Nodes n = [] {
    Nodes r;
    qvtest::ClusterOptions o = cluster_nodes::two_nodes("MSQWG", "SQWG", kIni);
    r.up = cluster_nodes::start_cluster(r.cluster, o, {1, 2}, r.port);
    return r;
  }();
  return n;
}

// The statements of a run, by kind, for row i.
std::string insert_of(int64_t i) {
  return "INSERT INTO mc VALUES (" + std::to_string(i) + ", " + std::to_string(i % 100) + ", 'row" +
         std::to_string(i) + "')";
}
std::string update_of(int64_t i) { return "UPDATE mc SET v = v + 1 WHERE id = " + std::to_string(i); }

// Seconds of the inserts and of the updates of one run through exec, in
// transactions of kPerTrans statements (BEGIN ... COMMIT; one statement
// commits by itself); false on a failure.
bool timed_steps(const std::function<bool(const std::string&)>& exec, const std::function<std::string(int64_t)>& sql,
                 double* secs) {
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < kRows; i += kPerTrans) {
    int64_t end = std::min(kRows, i + kPerTrans);
    if (end - i > 1 && !exec("BEGIN")) return false;
    for (int64_t j = i; j < end; j++)
      if (!exec(sql(j))) return false;
    if (end - i > 1 && !exec("COMMIT")) return false;
  }
  *secs = secs_since(t0);
  return true;
}

bool timed_run(const std::function<bool(const std::string&)>& exec, double* ins, double* upd) {
  return timed_steps(exec, insert_of, ins) && timed_steps(exec, update_of, upd);
}

// ---- PostgreSQL's logical decoding reader

pid_t start_recvlogical(const pg_cluster::Cluster& pg) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("PGPASSWORD", kPassword, 1);
  std::string port = std::to_string(pg.port);
  std::string bin = std::string(pg_cluster::kPgBin) + "/pg_recvlogical";
  execl(bin.c_str(), "pg_recvlogical", "-h", "127.0.0.1", "-p", port.c_str(), "-U", "bench", "-d", "postgres",
        "--slot", kSlot, "--create-slot", "--start", "-P", "test_decoding", "-f", "/dev/null", "-s", "1",
        static_cast<char*>(nullptr));
  _exit(127);
}

void stop_recvlogical(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
}

// Whether the slot exists and is read (pg_recvlogical connected), polled
// for up to 10 s.
bool slot_active(PGconn* c) {
  for (int i = 0; i < 100; i++) {
    PGresult* r = PQexec(c, (std::string("SELECT 1 FROM pg_replication_slots WHERE slot_name = '") + kSlot +
                             "' AND active").c_str());
    bool on = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    if (on) return true;
    usleep(100000);
  }
  return false;
}

// Bytes of WAL the slot has not confirmed yet.
int64_t slot_lag(PGconn* c) {
  PGresult* r = PQexec(c, (std::string("SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), confirmed_flush_lsn) FROM "
                                       "pg_replication_slots WHERE slot_name = '") +
                           kSlot + "'")
                              .c_str());
  int64_t lag = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return lag;
}

void BM_ModiCapture(benchmark::State& state) {
  Nodes& n = nodes();
  if (!n.up) return state.SkipWithError("the cluster did not start");
  qvtest::ThdScope scope;
  RDBC* qv = qvclient::connect("127.0.0.1", n.port[1], "SYSTEM", "SYSDBA", kPassword);
  bool ok = qv && sql_pair::qv_ok(qv, "SET AUTO_COMMIT TO ON") &&
            sql_pair::qv_ok(qv, "CREATE PROCEDURE ms_create(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME "
                                "BLDIN_CREATE_MODIFY_SOURCE") &&
            sql_pair::qv_ok(qv, "CREATE PROCEDURE ms_drop(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME "
                                "BLDIN_DROP_MODIFY_SOURCE") &&
            sql_pair::qv_ok(qv, "CREATE TABLE mc (id INT PRIMARY KEY, v INT, s VARCHAR(40))");
  if (!ok) {
    cluster_nodes::dump_outputs(*n.cluster, {1, 2});
    if (qv) qvclient::disconnect(qv);
    return state.SkipWithError("the table was not made");
  }
  // The node of the table's major copy: with node 2 the commit has a
  // participant, whose answer the log servers' answers overlap.
  int holder = sql_pair::qv_read_rows(qv, "SELECT 1 FROM SYS_GSTORES g, SYS_TABLES t WHERE g.GSTO_NO = t.GSTO_NO "
                                          "AND g.NODE_ID1 = 1 AND t.TABLE_NAME = 'MC'") == 1
                   ? 1
                   : 2;
  pg_cluster::Cluster pg;
  sql_pair::start_pg(pg, "-c wal_level=logical -c max_replication_slots=4 -c max_wal_senders=4");
  PGconn* pgc = pg.up ? pg_cluster::connect(pg, kPassword) : nullptr;
  if (pgc && !sql_pair::pg_ok(pgc, "CREATE TABLE mc (id INT PRIMARY KEY, v INT, s VARCHAR(40))")) {
    PQfinish(pgc);
    pgc = nullptr;
  }
  if (!pgc) fprintf(stderr, "PostgreSQL 15 did not start: its runs are left out\n");

  auto qv_exec = [&](const std::string& sql) { return sql_pair::qv_ok(qv, sql); };
  auto pg_exec = [&](const std::string& sql) { return sql_pair::pg_ok(pgc, sql); };
  // Runs: 0 ours captured, 1 ours uncaptured, 2 PostgreSQL with a read
  // slot, 3 without.
  std::vector<double> ins[4], upd[4];
  int64_t max_lag = 0;
  std::string failed;
  auto run = [&](int k) {
    double a = 0, b = 0;
    if (k < 2) {
      if (k == 0 && !qv_exec("EXECUTE ms_create('SYSDBA', 'MC')")) return false;
      bool r = timed_run(qv_exec, &a, &b);
      if (k == 0 && !qv_exec("EXECUTE ms_drop('SYSDBA', 'MC')")) return false;
      if (!r || !qv_exec("TRUNCATE TABLE mc")) return false;
    } else {
      if (!pgc) return true;
      pid_t reader = 0;
      if (k == 2) {
        reader = start_recvlogical(pg);
        if (!slot_active(pgc)) {
          stop_recvlogical(reader);
          return false;
        }
      }
      bool r = timed_run(pg_exec, &a, &b);
      if (k == 2) {
        max_lag = std::max(max_lag, slot_lag(pgc));
        stop_recvlogical(reader);
        // The slot goes once its reader is gone (polled: the sender ends
        // a moment after).
        bool dropped = false;
        for (int i = 0; i < 100 && !dropped; i++) {
          PGresult* x = PQexec(pgc, (std::string("SELECT pg_drop_replication_slot('") + kSlot + "')").c_str());
          dropped = PQresultStatus(x) == PGRES_TUPLES_OK;
          PQclear(x);
          if (!dropped) usleep(100000);
        }
        if (!dropped) return false;
      }
      if (!r || !pg_exec("TRUNCATE TABLE mc")) return false;
    }
    ins[k].push_back(a);
    upd[k].push_back(b);
    return true;
  };
  for (auto _ : state) {
    for (int r = 0; r < kRounds && failed.empty(); r++)
      for (int j = 0; j < 4 && failed.empty(); j++) {
        // Each round starts at another run.
        int k = (j + r) % 4;
        if (!run(k)) failed = "run " + std::to_string(k) + " of round " + std::to_string(r);
      }
  }
  if (!failed.empty()) {
    cluster_nodes::dump_outputs(*n.cluster, {1, 2});
  } else {
    const char* names[] = {"qova captured", "qova plain", "pg slot read", "pg no slot"};
    printf("\n%-14s %14s %14s   (%lld rows a run, %lld a transaction, medians of %d rounds; the table's store on "
           "node %d)\n",
           "run", "inserts/s", "updates/s", static_cast<long long>(kRows), static_cast<long long>(kPerTrans), kRounds,
           holder);
    double rate[4][2] = {};
    for (int k = 0; k < 4; k++) {
      if (ins[k].empty()) continue;
      rate[k][0] = kRows / median(ins[k]);
      rate[k][1] = kRows / median(upd[k]);
      printf("%-14s %14.0f %14.0f\n", names[k], rate[k][0], rate[k][1]);
    }
    const char* steps[] = {"insert", "update"};
    for (int s = 0; s < 2; s++) {
      double ours = rate[0][s] / rate[1][s];
      printf("%s: captured/plain ours %.2f", steps[s], ours);
      state.counters[std::string(steps[s]) + "_qova_ratio"] = ours;
      if (!ins[2].empty() && !ins[3].empty()) {
        double theirs = rate[2][s] / rate[3][s];
        printf(", PostgreSQL slot/no slot %.2f", theirs);
        state.counters[std::string(steps[s]) + "_pg_ratio"] = theirs;
      }
      printf("\n");
    }
    if (pgc) printf("largest unconfirmed WAL of the slot at a run's end: %lld bytes\n", static_cast<long long>(max_lag));
    fflush(stdout);
  }
  qvclient::disconnect(qv);
  if (pgc) PQfinish(pgc);
  pg_cluster::stop(pg);
  if (!failed.empty()) state.SkipWithError(failed.c_str());
}

}  // namespace

BENCHMARK(BM_ModiCapture)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
