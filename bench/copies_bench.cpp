// Store copies: three server processes on loopback form a cluster (nodes 1
// and 2 MSQW, node 3 SQW), started once for each `default_copy_num` of 1, 2
// and 3, beside PostgreSQL 15 with one local streaming standby under
// synchronous_commit = remote_apply (synchronous_standby_names = '*'), both
// durable at commit. On each side one client, on the node that holds the
// table's major copy (ours), works on a keyed table of 100-byte rows
// (id INT PRIMARY KEY, pad VARCHAR(100) holding 96 bytes):
//   ins1    single-row INSERTs, each committed by autocommit;
//   ins100  single-row INSERTs in transactions of 100 rows;
//   upd     single-row UPDATEs by key of the rows of ins1, autocommitted;
//   btidx   single-row INSERTs, autocommitted, into a table with one B-tree
//           index on a 100-byte text column (and no key);
//   ftidx   the same into a table with a full-text index on a short text of
//           four words (PostgreSQL: GIN over to_tsvector('simple', ...));
//   lob1m   INSERTs of one 1 MB BLOB each, autocommitted (PostgreSQL: bytea
//           stored uncompressed), the value made by the server.
// Printed per case: rows a second, p50 / p99 of the commit's latency (the
// autocommitted statement, or the COMMIT of 100 rows), our nodes' processor
// time per commit; then the ratios copies 2 / copies 1 and copies 2 /
// PostgreSQL with its standby. With QV_CB_STRACE=1 each case also runs with
// strace -c attached to every node and prints the datagrams the nodes sent
// (sendto) per commit; the tracing slows the nodes, so its timings are not
// the figures. QV_CB_PERF=n records the nodes at copy count n with
// perf record -g (/tmp/qvbench-cb-perf.n.data). QV_CB_ROWS sets the rows of ins1, upd, btidx and ftidx
// (2,000), ins100 runs ten times as many; QV_CB_LOBS the LOBs of lob1m (40);
// QV_BENCH_QOVA names another server binary.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/proc_cpu.h"
#include "bench/sql_clients.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

using sql_pair::kPassword;

int64_t env_or(const char* name, int64_t dflt) {
  const char* v = getenv(name);
  return v && atoll(v) > 0 ? atoll(v) : dflt;
}
const int64_t kRows = std::max<int64_t>(100, env_or("QV_CB_ROWS", 2000));
const int64_t kLobs = env_or("QV_CB_LOBS", 40);
constexpr int kPerTrans = 100;
const std::string kPad(96, 'p');
const std::string kPad2(96, 'q');

constexpr const char* kIni =
    "def_data_space_size = 256;\ndef_undo_space_size = 128;\ndef_temp_space_size = 64;\ndata_buff_mem = 128;\n";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// strace -c attached to processes for one case: the sendto calls they made.
struct Tracer {
  std::vector<pid_t> tracers;
  std::vector<std::string> files;
  void start(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) {
      std::string f = "/tmp/qvbench-cb-strace." + std::to_string(getpid()) + "." + std::to_string(p);
      pid_t t = fork();
      if (t == 0) {
        std::string ps = std::to_string(p);
        execlp("strace", "strace", "-f", "-c", "-qq", "-e", "trace=sendto", "-o", f.c_str(), "-p", ps.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
      }
      tracers.push_back(t);
      files.push_back(f);
    }
    usleep(1000000);  // attached to every thread
  }
  int64_t stop() {
    int64_t calls = 0;
    for (pid_t t : tracers) kill(t, SIGINT);
    for (pid_t t : tracers) waitpid(t, nullptr, 0);
    for (const std::string& f : files) {
      std::ifstream in(f);
      std::string line;
      while (std::getline(in, line)) {
        if (line.find("sendto") == std::string::npos) continue;
        std::istringstream w(line);
        std::vector<std::string> tok;
        for (std::string x; w >> x;) tok.push_back(x);
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (tok.size() >= 5) calls += atoll(tok[3].c_str());
      }
      unlink(f.c_str());
    }
    tracers.clear();
    files.clear();
    return calls;
  }
};
const bool kTrace = getenv("QV_CB_STRACE") && atoi(getenv("QV_CB_STRACE")) > 0;

using proc_cpu::cpu_of;
using proc_cpu::pids_in;

struct Result {
  double rows_s = 0, p50_ms = 0, p99_ms = 0, cpu_us = 0, dgrams = 0;
  bool ok = false;
};

// One side's statements behind one face.
struct Client {
  std::function<bool(const std::string&)> exec;
};

constexpr int kCases = 6;
struct Cases {
  Result r[kCases];  // ins1, ins100, upd, btidx, ftidx, lob1m
};
constexpr const char* kCaseNames[kCases] = {"ins1", "ins100", "upd", "btidx", "ftidx", "lob1m"};

// The tables of the indexed and LOB cases on each side, and one row of each.
struct Extra {
  const char* ddl[2];  // ours, PostgreSQL
};
const Extra kExtra[3] = {
    {{"CREATE TABLE b (id INT, k VARCHAR(100)); CREATE INDEX b_k ON b (k)",
      "CREATE TABLE b (id INT, k VARCHAR(100)); CREATE INDEX b_k ON b (k)"}},
    {{"CREATE TABLE f (id INT, body VARCHAR(200)); CREATE INDEX f_x ON f (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 "
      "VOCABLE",
      "CREATE TABLE f (id INT, body VARCHAR(200)); CREATE INDEX f_x ON f USING gin (to_tsvector('simple', body))"}},
    {{"CREATE TABLE l (id INT, b BLOB)",
      "CREATE TABLE l (id INT, b BYTEA); ALTER TABLE l ALTER COLUMN b SET STORAGE EXTERNAL"}},
};
std::string extra_row(int k, int64_t i, bool qova) {
  std::string id = std::to_string(i);
  if (k == 3) return "INSERT INTO b VALUES (" + id + ", '" + id + std::string(90, 'k') + "')";
  if (k == 4)
    return "INSERT INTO f VALUES (" + id + ", 'w" + std::to_string(i % 97) + " x" + std::to_string(i % 13) + " r" + id +
           " common')";
  return "INSERT INTO l VALUES (" + id + (qova ? ", HEXTORAW(REPLICATE('ab', 1048576)))"
                                            : ", decode(repeat('ab', 1048576), 'hex'))");
}

// Runs the cases on an empty table t (the indexed and LOB cases on tables of
// their own, made first); `cpu` (may be empty) reads the servers' processor
// time.
Cases run_cases(const Client& c, const std::function<double()>& cpu, bool qova, const std::vector<pid_t>& nodes) {
  Cases out;
  auto row = [](int64_t id) { return "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + kPad + "')"; };
  for (int k = 0; k < kCases; k++) {
    std::vector<double> lat;
    int64_t rows = k == 1 ? kRows * 10 : k == 5 ? kLobs : kRows;
    if (k >= 3) {
      std::string ddl = kExtra[k - 3].ddl[qova ? 0 : 1];
      for (size_t at = 0; at < ddl.size();) {
        size_t end = ddl.find("; ", at);
        if (end == std::string::npos) end = ddl.size();
        if (!c.exec(ddl.substr(at, end - at))) {
          fprintf(stderr, "case %s: %s failed\n", kCaseNames[k], ddl.substr(at, end - at).c_str());
          return out;
        }
        at = end + 2;
      }
    }
    int64_t commits = 0;
    bool ok = true;
    double cpu0 = cpu ? cpu() : 0;
    Tracer tr;
    if (kTrace && !nodes.empty()) tr.start(nodes);
    double t0 = now_s();
    if (k == 0) {
      for (int64_t i = 0; ok && i < rows; i++) {
        double a = now_s();
        ok = c.exec(row(i));
        lat.push_back(now_s() - a);
      }
      commits = rows;
    } else if (k == 1) {
      ok = c.exec(qova ? "SET AUTO_COMMIT TO OFF" : "BEGIN");
      for (int64_t i = 0; ok && i < rows; i++) {
        ok = c.exec(row(kRows + i));
        if (ok && (i + 1) % kPerTrans == 0) {
          double a = now_s();
          ok = c.exec("COMMIT");
          lat.push_back(now_s() - a);
          commits++;
          if (ok && !qova && i + 1 < rows) ok = c.exec("BEGIN");
        }
      }
      if (qova && ok) ok = c.exec("SET AUTO_COMMIT TO ON");
    } else if (k >= 3) {
      for (int64_t i = 0; ok && i < rows; i++) {
        double a = now_s();
        ok = c.exec(extra_row(k, i, qova));
        lat.push_back(now_s() - a);
      }
      commits = rows;
    } else {
      for (int64_t i = 0; ok && i < rows; i++) {
        double a = now_s();
        ok = c.exec("UPDATE t SET pad = '" + (i % 2 ? kPad : kPad2) + "' WHERE id = " + std::to_string(i));
        lat.push_back(now_s() - a);
      }
      commits = rows;
    }
    double secs = now_s() - t0;
    int64_t sent = kTrace && !nodes.empty() ? tr.stop() : -1;
    double cpu1 = cpu ? cpu() : 0;
    Result& r = out.r[k];
    r.ok = ok;
    if (!ok) {
      fprintf(stderr, "case %s failed\n", kCaseNames[k]);
      return out;
    }
    r.rows_s = static_cast<double>(rows) / secs;
    r.p50_ms = pct(lat, 0.50) * 1e3;
    r.p99_ms = pct(lat, 0.99) * 1e3;
    r.cpu_us = (cpu1 - cpu0) * 1e6 / static_cast<double>(commits);
    r.dgrams = sent < 0 ? -1 : static_cast<double>(sent) / static_cast<double>(commits);
  }
  return out;
}

int listen_port(const qvtest::LocalCluster& c, int id) {
  const std::string out = c.output(id);
  size_t at = out.find("Listening at port");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + strlen("Listening at port"));
}

void dump_outputs(const qvtest::LocalCluster& c) {
  for (int id : {1, 2, 3}) {
    std::string out = c.output(id);
    fprintf(stderr, "node %d output (end):\n%s\n", id, out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
  }
}

// The node ids of a global store (major first, 0 for none), as the acting
// master's records say; `from` joins SYS_GSTORES g to the store's owner.
std::string nodes_of(RDBC* c, const std::string& from) {
  std::string got;
  for (const char* col : {"NODE_ID1", "NODE_ID2", "NODE_ID3"})
    for (int id = 0; id <= 3; id++)
      if (sql_pair::qv_read_rows(c, "SELECT 1 FROM SYS_GSTORES g, " + from + " AND g." + col + " = " +
                                        std::to_string(id)) == 1) {
        got += std::to_string(id);
        break;
      }
  return got;
}
constexpr const char* kHeapOf = "SYS_TABLES t WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = 'T'";
constexpr const char* kIndexOf =
    "SYS_INDEXES i, SYS_TABLES t WHERE g.GSTO_NO = i.GSTO_NO AND i.TABLE_ID = t.TABLE_ID AND t.TABLE_NAME = 'T'";

// Our side at one copy count: a fresh cluster of three nodes.
bool run_qova(int copies, Cases& out, std::string& placement) {
  qvtest::ClusterOptions o;
  const char* other = getenv("QV_BENCH_QOVA");
  o.program = other && *other ? other : QOVA_BIN;
  o.nodes = 3;
  for (int id : {1, 2, 3}) o.ini[id] = std::string(kIni) + "default_copy_num = " + std::to_string(copies) + ";\n";
  qvtest::LocalCluster cl(o);
  cl.start_all();
  int port[4] = {0, 0, 0, 0};
  for (int id : {1, 2, 3}) {
    if (!cl.wait_started(id, 1, qvtest::kServerStartMs) ||
        !cl.wait_text(id, "out.txt", "Listening at port", 1, qvtest::kServerStartMs)) {
      dump_outputs(cl);
      return false;
    }
    port[id] = listen_port(cl, id);
  }
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port[1], "SYSTEM", "SYSDBA", kPassword);
  bool ok = c && sql_pair::qv_ok(c, "CREATE TABLE t (id INT PRIMARY KEY, pad VARCHAR(100))");
  placement = ok ? nodes_of(c, kHeapOf) : "";
  std::string index = ok ? nodes_of(c, kIndexOf) : "";
  if (c) qvclient::disconnect(c);
  if (!ok || placement.empty()) {
    dump_outputs(cl);
    return false;
  }
  int major = placement[0] - '0';
  placement += "/" + index;
  if (major < 1 || major > 3) major = 1;
  c = qvclient::connect("127.0.0.1", port[major], "SYSTEM", "SYSDBA", kPassword);
  if (!c) return false;
  std::vector<pid_t> pids;
  for (int id : {1, 2, 3})
    for (pid_t p : pids_in(cl.dir(id))) pids.push_back(p);
  Client cli{[c](const std::string& sql) { return sql_pair::qv_ok(c, sql); }};
  auto cpu = [&pids] {
    double s = 0;
    for (pid_t p : pids) s += cpu_of(p);
    return s;
  };
  pid_t perf = 0;
  if (getenv("QV_CB_PERF") && atoi(getenv("QV_CB_PERF")) == copies && !pids.empty()) {
    std::string list, file = "/tmp/qvbench-cb-perf." + std::to_string(copies) + ".data";
    for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
    perf = fork();
    if (perf == 0) {
      execlp("perf", "perf", "record", "-q", "-F", "1999", "-g", "-o", file.c_str(), "-p", list.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(1000000);
  }
  out = run_cases(cli, cpu, true, pids);
  if (perf > 0) {
    kill(perf, SIGINT);
    waitpid(perf, nullptr, 0);
  }
  ok = out.r[kCases - 1].ok && sql_pair::qv_read_rows(c, "SELECT id FROM t") == kRows * 11 &&
       sql_pair::qv_read_rows(c, "SELECT id FROM l") == kLobs;
  qvclient::disconnect(c);
  if (!ok) dump_outputs(cl);
  cl.stop_all(60000);
  return ok;
}

// PostgreSQL with one streaming standby under remote_apply.
bool run_pg(Cases& out) {
  pg_cluster::Cluster pg;
  pg_cluster::start(pg, kPassword,
                    "-c fsync=on -c shared_buffers=128MB -c wal_level=replica -c max_wal_senders=4 "
                    "-c hot_standby=on");
  if (!pg.up) {
    pg_cluster::stop(pg);
    return false;
  }
  std::string sb = pg.root + "/standby";
  int sb_port = qvtest::free_port();
  bool sb_up = false, ok = false;
  do {
    std::string conn = "host=127.0.0.1 port=" + std::to_string(pg.port) + " user=bench password=" + kPassword;
    if (pg_cluster::run_pg("pg_basebackup -D " + sb + " -R -X stream -c fast -d '" + conn + "'") != 0) {
      fprintf(stderr, "pg_basebackup failed\n");
      break;
    }
    std::string opts = "-p " + std::to_string(sb_port) + " -k " + pg.root + " -c listen_addresses=127.0.0.1";
    if (pg_cluster::run_pg("pg_ctl -D " + sb + " -o '" + opts + "' -w start") != 0) {
      fprintf(stderr, "standby did not start\n");
      break;
    }
    sb_up = true;
    PGconn* p = pg_cluster::connect(pg, kPassword);
    if (!p) break;
    ok = sql_pair::pg_ok(p, "ALTER SYSTEM SET synchronous_standby_names = '*'") &&
         sql_pair::pg_ok(p, "ALTER SYSTEM SET synchronous_commit = 'remote_apply'") &&
         sql_pair::pg_ok(p, "SELECT pg_reload_conf()");
    PQfinish(p);
    // A new session reads the reloaded settings; wait for the standby to be synchronous.
    bool sync = false;
    for (int i = 0; ok && i < 100 && !sync; i++) {
      p = pg_cluster::connect(pg, kPassword);
      sync = p && sql_pair::pg_read_rows(p, "SELECT 1 FROM pg_stat_replication WHERE sync_state = 'sync' AND "
                                            "state = 'streaming'") == 1 &&
             sql_pair::pg_read_rows(p, "SELECT 1 WHERE current_setting('synchronous_commit') = 'remote_apply'") == 1;
      if (p) PQfinish(p);
      if (!sync) usleep(100000);
    }
    if (!sync) {
      fprintf(stderr, "standby not synchronous\n");
      ok = false;
      break;
    }
    p = pg_cluster::connect(pg, kPassword);
    ok = p && sql_pair::pg_ok(p, "CREATE TABLE t (id INT PRIMARY KEY, pad VARCHAR(100))");
    if (ok) {
      Client cli{[p](const std::string& sql) { return sql_pair::pg_ok(p, sql); }};
      out = run_cases(cli, {}, false, {});
      ok = out.r[kCases - 1].ok && sql_pair::pg_read_rows(p, "SELECT id FROM t") == kRows * 11 &&
           sql_pair::pg_read_rows(p, "SELECT id FROM l") == kLobs;
    }
    if (p) PQfinish(p);
    // The standby applied every row.
    if (ok) {
      pg_cluster::Cluster s = pg;
      s.port = sb_port;
      PGconn* q = pg_cluster::connect(s, kPassword);
      ok = q && sql_pair::pg_read_rows(q, "SELECT id FROM t") == kRows * 11;
      if (q) PQfinish(q);
      if (!ok) fprintf(stderr, "standby misses rows\n");
    }
  } while (false);
  if (sb_up) pg_cluster::run_pg("pg_ctl -D " + sb + " -m immediate -w stop");
  pg_cluster::stop(pg);
  return ok;
}

void print(const char* side, const Cases& c, bool ours) {
  for (int k = 0; k < kCases; k++) {
    const Result& r = c.r[k];
    printf("%-20s %-7s %10.0f %9.2f %9.2f", side, kCaseNames[k], r.rows_s, r.p50_ms, r.p99_ms);
    if (ours) printf(" %10.0f", r.cpu_us);
    if (ours && r.dgrams >= 0) printf(" %9.1f", r.dgrams);
    printf("\n");
  }
}

void BM_Copies(benchmark::State& state) {
  qvclient::init_program();
  g_nio_timeout = 0;
  qvtest::use_sysdba_password(kPassword);
  Cases q[4];
  std::string placement[4];
  Cases pg;
  bool pg_done = false;
  for (auto _ : state) {
    for (int n = 1; n <= 3; n++)
      if (!run_qova(n, q[n], placement[n])) return state.SkipWithError(("copies " + std::to_string(n) + " failed").c_str());
    pg_done = run_pg(pg);
  }
  printf("\n%-20s %-7s %10s %9s %9s %10s %9s   (%lld rows; ins100 %lld; lob1m %lld)\n", "side", "case", "rows/s", "p50 ms",
         "p99 ms", "cpu us/c", kTrace ? "sent/c" : "", static_cast<long long>(kRows), static_cast<long long>(kRows * 10),
         static_cast<long long>(kLobs));
  for (int n = 1; n <= 3; n++) {
    std::string side = "copies " + std::to_string(n) + " (" + placement[n] + ")";
    print(side.c_str(), q[n], true);
  }
  if (pg_done) print("pg + standby", pg, false);
  else printf("PostgreSQL with a standby: not run\n");
  printf("\n%-7s %12s %12s\n", "case", "c2/c1", "c2/pg");
  for (int k = 0; k < kCases; k++) {
    double a = q[2].r[k].rows_s / q[1].r[k].rows_s, b = pg_done ? q[2].r[k].rows_s / pg.r[k].rows_s : 0;
    printf("%-7s %12.2f %12.2f\n", kCaseNames[k], a, b);
    state.counters[std::string(kCaseNames[k]) + "_c2_over_c1"] = a;
    if (pg_done) state.counters[std::string(kCaseNames[k]) + "_over_pg"] = b;
  }
  fflush(stdout);
}

}  // namespace

BENCHMARK(BM_Copies)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
