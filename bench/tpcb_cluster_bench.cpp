// TPC-B at 8 clients: three server processes on loopback as one cluster with
// two copies of every store (default_copy_num = 2), the clients spread over
// the nodes (client i on node i mod 3 + 1), beside one server alone without
// copies, on the same rows: QV_TPCB_BRANCHES branches (8), 10 tellers and
// QV_TPCB_ACCOUNTS accounts (10,000) a branch. Both sides are durable at
// commit. A transaction, with uniform random account, teller and branch:
//   UPDATE accounts SET abalance = abalance + d WHERE aid = a;
//   SELECT abalance FROM accounts WHERE aid = a;
//   UPDATE tellers SET tbalance = tbalance + d WHERE tid = t;
//   UPDATE branches SET bbalance = bbalance + d WHERE bid = b;
//   INSERT INTO history VALUES (t, b, a, d, CURRENT_TIMESTAMP, 'h');
//   COMMIT
// A statement that fails (a lock wait ended, a deadlock, a node's death)
// rolls the transaction back, which is counted as a retry. Each side runs
// QV_TPCB_SECS seconds (20). Printed: transactions a second, p50 / p99 of a
// transaction, retries, the servers' processor time per transaction, and
// the ratio cluster / one server. Then node 3 of the cluster is SIGKILLed
// while every client goes on: the seconds from the kill to the first commit
// on a survivor and until every client of nodes 1 and 2 has committed again,
// and the balances' sums checked equal to the history's. QV_TPCB_PERF=n
// records the servers of the n-node side with perf record -g during the
// timed span (/tmp/qvbench-tpcb-perf.n.data).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/proc_cpu.h"
#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"
#include "tools/client.h"

namespace {

using sql_pair::kPassword;
using Clock = std::chrono::steady_clock;

using cluster_nodes::env_or;
using cluster_nodes::listen_port;

const int kBranches = static_cast<int>(env_or("QV_TPCB_BRANCHES", 8));
const int kAccountsPerBranch = static_cast<int>(env_or("QV_TPCB_ACCOUNTS", 10000));
const int kSecs = static_cast<int>(env_or("QV_TPCB_SECS", 20));
constexpr int kTellersPerBranch = 10;
constexpr int kClients = 8;
constexpr int kDeathWaitSecs = 180;

constexpr const char* kIni =
    "def_data_space_size = 256;\ndef_undo_space_size = 128;\ndef_temp_space_size = 64;\ndata_buff_mem = 256;\n";

double secs_since(Clock::time_point t0, Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

bool ok(RDBC* c, const std::string& sql) { return qvclient::run(c, sql).ok; }

// The tables and their rows, loaded through one session.
bool load(RDBC* c) {
  if (!sql_pair::qv_ok(c, "CREATE TABLE branches (bid INT PRIMARY KEY, bbalance INT, filler CHAR(88))") ||
      !sql_pair::qv_ok(c, "CREATE TABLE tellers (tid INT PRIMARY KEY, bid INT, tbalance INT, filler CHAR(84))") ||
      !sql_pair::qv_ok(c, "CREATE TABLE accounts (aid INT PRIMARY KEY, bid INT, abalance INT, filler CHAR(84))") ||
      !sql_pair::qv_ok(c, "CREATE TABLE history (tid INT, bid INT, aid INT, delta INT, mtime TIMESTAMP, "
                          "filler CHAR(22))"))
    return false;
  auto rows = [&](const std::string& table, int n, const std::function<std::string(int)>& row) {
    for (int first = 1; first <= n; first += 500) {
      std::string sql = "INSERT INTO " + table + " VALUES ";
      for (int i = first; i < first + 500 && i <= n; i++) sql += (i == first ? "" : ",") + row(i);
      if (!sql_pair::qv_ok(c, sql)) return false;
    }
    return true;
  };
  return rows("branches", kBranches, [](int i) { return "(" + std::to_string(i) + ", 0, 'b')"; }) &&
         rows("tellers", kBranches * kTellersPerBranch,
              [](int i) {
                return "(" + std::to_string(i) + ", " + std::to_string((i - 1) / kTellersPerBranch + 1) + ", 0, 't')";
              }) &&
         rows("accounts", kBranches * kAccountsPerBranch, [](int i) {
           return "(" + std::to_string(i) + ", " + std::to_string((i - 1) / kAccountsPerBranch + 1) + ", 0, 'a')";
         });
}

struct ClientLog {
  std::vector<double> lat_s;                // transactions of the timed span
  std::vector<Clock::time_point> commits;  // every commit
  int64_t retries = 0;
  std::atomic<int64_t> last_commit{0};  // steady clock, ns: read by the main thread
  std::atomic<bool> gone{false};        // its connection broke (its node died)
};

// One client: transactions until `stop`; the timed span is [t0, t1).
void client(int port, int seed, std::atomic<bool>& stop, ClientLog& log, Clock::time_point t0, Clock::time_point t1) {
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", kPassword);
  if (!c || !ok(c, "SET AUTO_COMMIT TO OFF")) {
    log.gone = true;
    if (c) qvclient::disconnect(c);
    return;
  }
  std::mt19937 rnd(static_cast<uint32_t>(seed));
  const int accounts = kBranches * kAccountsPerBranch, tellers = kBranches * kTellersPerBranch;
  while (!stop.load()) {
    std::string a = std::to_string(rnd() % accounts + 1), t = std::to_string(rnd() % tellers + 1),
                b = std::to_string(rnd() % kBranches + 1), d = std::to_string(static_cast<int>(rnd() % 10001) - 5000);
    Clock::time_point start = Clock::now();
    bool broken = false;
    bool done = qvclient::run(c, "UPDATE accounts SET abalance = abalance + " + d + " WHERE aid = " + a, &broken).ok &&
                qvclient::run(c, "SELECT abalance FROM accounts WHERE aid = " + a, &broken).ok &&
                qvclient::run(c, "UPDATE tellers SET tbalance = tbalance + " + d + " WHERE tid = " + t, &broken).ok &&
                qvclient::run(c, "UPDATE branches SET bbalance = bbalance + " + d + " WHERE bid = " + b, &broken).ok &&
                qvclient::run(c, "INSERT INTO history VALUES (" + t + ", " + b + ", " + a + ", " + d +
                                     ", CURRENT_TIMESTAMP, 'h')",
                              &broken)
                    .ok &&
                qvclient::run(c, "COMMIT", &broken).ok;
    Clock::time_point end = Clock::now();
    if (broken) {
      log.gone = true;
      break;
    }
    if (!done) {
      log.retries++;
      qvclient::run(c, "ROLLBACK", &broken);
      if (broken) {
        log.gone = true;
        break;
      }
      continue;
    }
    log.commits.push_back(end);
    log.last_commit = end.time_since_epoch().count();
    if (start >= t0 && end < t1) log.lat_s.push_back(secs_since(start, end));
  }
  qvclient::disconnect(c);
}

struct Side {
  double tps = 0, p50_ms = 0, p99_ms = 0, cpu_us = 0;
  int64_t retries = 0;
  double first_after_kill = -1, all_after_kill = -1;
  bool sums_agree = false;
  bool ok = false;
};

// Runs the clients over the nodes of a started cluster (ports by node id);
// with kill_node, that node is killed once the timed span is over.
Side run_side(qvtest::LocalCluster& cl, const std::vector<int>& ports, int kill_node) {
  Side out;
  int nodes = static_cast<int>(ports.size()) - 1;
  std::vector<pid_t> pids;
  for (int id = 1; id <= nodes; id++)
    for (pid_t p : proc_cpu::pids_in(cl.dir(id))) pids.push_back(p);
  std::atomic<bool> stop{false};
  std::vector<ClientLog> logs(kClients);
  std::vector<std::thread> pool;
  Clock::time_point t0 = Clock::now() + std::chrono::seconds(2);  // connected by then
  Clock::time_point t1 = t0 + std::chrono::seconds(kSecs);
  for (int i = 0; i < kClients; i++)
    pool.emplace_back(client, ports[i % nodes + 1], 1000 + i, std::ref(stop), std::ref(logs[i]), t0, t1);
  std::this_thread::sleep_until(t0);
  double cpu0 = proc_cpu::cpu_sum(pids);
  pid_t perf = 0;
  if (getenv("QV_TPCB_PERF") && atoi(getenv("QV_TPCB_PERF")) == nodes && !pids.empty()) {
    std::string list, file = "/tmp/qvbench-tpcb-perf." + std::to_string(nodes) + ".data";
    for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
    perf = fork();
    if (perf == 0) {
      execlp("perf", "perf", "record", "-q", "-F", "999", "-g", "-o", file.c_str(), "-p", list.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  std::this_thread::sleep_until(t1);
  double cpu1 = proc_cpu::cpu_sum(pids);
  if (perf > 0) {
    kill(perf, SIGINT);
    waitpid(perf, nullptr, 0);
  }
  Clock::time_point killed{};
  if (kill_node > 0) {
    killed = Clock::now();
    cl.kill_node(kill_node);
    // Until every client of a survivor committed after the kill.
    for (int s = 0; s < kDeathWaitSecs * 10; s++) {
      bool all = true;
      for (int i = 0; i < kClients; i++) {
        if (i % nodes + 1 == kill_node) continue;
        if (logs[i].gone || logs[i].last_commit.load() < killed.time_since_epoch().count()) all = false;
      }
      if (all) break;
      usleep(100000);
    }
  }
  stop = true;
  for (std::thread& th : pool) th.join();
  std::vector<double> lat;
  int64_t done = 0;
  for (const ClientLog& l : logs) {
    lat.insert(lat.end(), l.lat_s.begin(), l.lat_s.end());
    done += static_cast<int64_t>(l.lat_s.size());
    out.retries += l.retries;
  }
  out.tps = static_cast<double>(done) / kSecs;
  out.p50_ms = pct(lat, 0.5) * 1e3;
  out.p99_ms = pct(lat, 0.99) * 1e3;
  out.cpu_us = done ? (cpu1 - cpu0) * 1e6 / static_cast<double>(done) : 0;
  if (kill_node > 0) {
    double first = -1, all = 0;
    bool every = true;
    for (int i = 0; i < kClients; i++) {
      if (i % nodes + 1 == kill_node) continue;
      auto it = std::lower_bound(logs[i].commits.begin(), logs[i].commits.end(), killed);
      if (it == logs[i].commits.end()) {
        every = false;
        continue;
      }
      double s = secs_since(killed, *it);
      if (first < 0 || s < first) first = s;
      all = std::max(all, s);
    }
    out.first_after_kill = first;
    out.all_after_kill = every ? all : -1;
  }
  // Each transaction added its delta to one account, teller and branch and
  // wrote it into the history, on every node alike.
  int check = kill_node == 1 ? 2 : 1;
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", ports[check], "SYSTEM", "SYSDBA", kPassword);
  if (c) {
    qvclient::Outcome o = qvclient::run(
        c, "SELECT (SELECT SUM(abalance) FROM accounts) || ',' || (SELECT SUM(tbalance) FROM tellers) || ',' || "
           "(SELECT SUM(bbalance) FROM branches) || ',' || (SELECT SUM(delta) FROM history)");
    if (o.ok && o.rows.size() == 1) {
      std::string v = o.rows[0][0];
      std::string first = v.substr(0, v.find(','));
      out.sums_agree = v == first + "," + first + "," + first + "," + first;
      if (!out.sums_agree) fprintf(stderr, "sums differ: %s\n", v.c_str());
    }
    qvclient::disconnect(c);
  }
  out.ok = done > 0;
  return out;
}

bool start(qvtest::LocalCluster& cl, int nodes, std::vector<int>& ports) {
  cl.start_all();
  ports.assign(static_cast<size_t>(nodes) + 1, 0);
  for (int id = 1; id <= nodes; id++) {
    if (!cl.wait_started(id, 1, qvtest::kServerStartMs) ||
        !cl.wait_text(id, "out.txt", "Listening at port", 1, qvtest::kServerStartMs)) {
      std::string out = cl.output(id);
      fprintf(stderr, "node %d did not start:\n%s\n", id, out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
      return false;
    }
    ports[static_cast<size_t>(id)] = listen_port(cl, id);
  }
  qvtest::ThdScope scope;
  RDBC* c = qvclient::connect("127.0.0.1", ports[1], "SYSTEM", "SYSDBA", kPassword);
  bool loaded = c && load(c);
  if (c) qvclient::disconnect(c);
  return loaded;
}

Side run(int nodes, int copies, int kill_node) {
  qvtest::ClusterOptions o;
  const char* other = getenv("QV_BENCH_QOVA");
  o.program = other && *other ? other : QOVA_BIN;
  o.nodes = nodes;
  for (int id = 1; id <= nodes; id++)
    o.ini[id] = std::string(kIni) + "default_copy_num = " + std::to_string(copies) + ";\nnode_dead_delay = 5;\n";
  qvtest::LocalCluster cl(o);
  std::vector<int> ports;
  if (!start(cl, nodes, ports)) return {};
  Side s = run_side(cl, ports, kill_node);
  cl.stop_all(60000);
  return s;
}

void print(const char* side, const Side& s) {
  printf("%-24s %9.0f %9.2f %9.2f %9lld %11.0f %s\n", side, s.tps, s.p50_ms, s.p99_ms,
         static_cast<long long>(s.retries), s.cpu_us, s.sums_agree ? "yes" : "NO");
}

void BM_TpcbCluster(benchmark::State& state) {
  qvclient::init_program();
  g_nio_timeout = 0;
  qvtest::use_sysdba_password(kPassword);
  Side one, three;
  for (auto _ : state) {
    one = run(1, 1, 0);
    three = run(3, 2, 3);
  }
  if (!one.ok || !three.ok) return state.SkipWithError("a side failed");
  printf("\n%-24s %9s %9s %9s %9s %11s %s   (%d clients, %d branches, %d accounts, %d s)\n", "side", "tps",
         "p50 ms", "p99 ms", "retries", "cpu us/tx", "sums", kClients, kBranches, kBranches * kAccountsPerBranch,
         kSecs);
  print("one server, no copies", one);
  print("3 nodes, 2 copies", three);
  printf("\ncluster / one server: %.2f\n", three.tps / one.tps);
  printf("node 3 killed: first commit on a survivor after %.2f s, every survivor's client after %.2f s\n",
         three.first_after_kill, three.all_after_kill);
  state.counters["ratio"] = three.tps / one.tps;
  state.counters["first_commit_s"] = three.first_after_kill;
  state.counters["all_commit_s"] = three.all_after_kill;
  fflush(stdout);
}

}  // namespace

BENCHMARK(BM_TpcbCluster)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
