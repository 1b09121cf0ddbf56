// Inserts into a B-tree-indexed table across nodes: two server processes on
// loopback (node 1 MSQW, node 2 SQW); the table's store and its index's
// first tablet lie on one of them (the holder; the index is made again until
// the placement puts it there). Single-row INSERTs in
// transactions of 1,000, keys spread over the whole index (row i has key
// i x 7919 mod rows, written as a 60-character text so that the tablets
// split now and then), run from a session of the other node (remote: every
// row and index entry through calls) and from one of the holder (local),
// both with the default two copies (each change applied on the other node
// before the statement ends), and from the holder into a table of one copy
// (local1: what PostgreSQL without a standby keeps), beside PostgreSQL 15
// filling the same table and index (synchronous_commit on, fsync on); each
// run starts from an empty table (made again, untimed), the orders
// alternating by round. Prints the medians of the rounds: seconds, index
// rows per second, the splits of the run (the index's tablets less one) and
// per second, and the ratios remote / local, local / PostgreSQL and local1 /
// PostgreSQL (goals: 0.5, 1 and 1).
// QV_II_ROWS rows per run (default 20,000, a run of a few minutes in all;
// the long run is QV_II_ROWS=5000000), QV_II_ROUNDS rounds (3);
// QV_BENCH_QOVA names another server binary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/pg_cluster.h"
#include "bench/sql_clients.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

using cluster_nodes::env_or;
using cluster_nodes::median;
using cluster_nodes::secs_since;
using sql_pair::kPassword;

constexpr int64_t kPerTrans = 1000;
const int64_t kRows = std::max<int64_t>(kPerTrans, env_or("QV_II_ROWS", 20000) / kPerTrans * kPerTrans);
const int kRounds = static_cast<int>(env_or("QV_II_ROUNDS", 3));

// Room for the rows (about 100 bytes each), their index entries and a
// transaction's undo on each node.
std::string node_ini() {
  int64_t mb = kRows / 4000 + 128;
  return "max_trans_modify = 0;\ndef_data_space_size = " + std::to_string(mb) +
         ";\ndef_undo_space_size = 256;\ndef_temp_space_size = 128;\ndata_buff_mem = " + std::to_string(mb) + ";\n";
}

constexpr const char* kCreate = "CREATE TABLE ins (id INT, k VARCHAR(60), v INT)";
constexpr int kIndexTries = 20;  // index made again until its tablet lies on the holder
constexpr const char* kIndex = "CREATE INDEX ins_k ON ins (k)";

// Row i's INSERT, the same text for both servers.
std::string insert_of(int64_t i) {
  char sql[160];
  snprintf(sql, sizeof sql, "INSERT INTO ins VALUES (%lld, '%060lld', %lld)", static_cast<long long>(i),
           static_cast<long long>(i * 7919 % kRows), static_cast<long long>(i % 100));
  return sql;
}

struct Servers {
  std::unique_ptr<qvtest::LocalCluster> cluster;
  int port[3] = {0, 0, 0};
  int holder = 1;  // the node of the table's store
  bool made = false;  // the cluster has the table
  pg_cluster::Cluster pg;
  bool up = false;
};

RDBC* connect_node(const Servers& s, int id) {
  return qvclient::connect("127.0.0.1", s.port[id], "SYSTEM", "SYSDBA", kPassword);
}

Servers& servers() {
  static Servers s = [] {
    Servers r;
    std::string ini = node_ini();
    qvtest::ClusterOptions o = cluster_nodes::two_nodes("MSQW", "SQW", ini.c_str());
    if (!cluster_nodes::start_cluster(r.cluster, o, {1, 2}, r.port)) return r;
    pg_cluster::start(r.pg, kPassword, "-c shared_buffers=256MB -c fsync=on -c synchronous_commit=on");
    r.up = r.pg.up;
    if (!r.up) fprintf(stderr, "PostgreSQL 15 did not start\n");
    return r;
  }();
  return s;
}

// The node holding the table's one store, from the acting master's records.
int holder_of(RDBC* c) {
  return sql_pair::qv_read_rows(c, "SELECT 1 FROM SYS_GSTORES g, SYS_TABLES t WHERE g.GSTO_NO = t.GSTO_NO AND "
                                   "g.NODE_ID1 = 1 AND t.TABLE_NAME = 'INS'") == 1
             ? 1
             : 2;
}

// Whether the index's first tablet has its major copy on node id.
bool index_on(RDBC* c, int id) {
  return sql_pair::qv_read_rows(c, "SELECT 1 FROM SYS_GSTORES g, SYS_INDEXES x WHERE g.GSTO_NO = x.GSTO_NO AND "
                                   "g.NODE_ID1 = " + std::to_string(id) + " AND x.INDEX_NAME = 'INS_K'") == 1;
}

// The index's tablets, -1 on a failure.
int64_t tablets(RDBC* c) {
  const std::string head = "(SELECT GSTO_NO FROM SYS_INDEXES WHERE INDEX_NAME = 'INS_K')";
  return sql_pair::qv_read_rows(c, "SELECT GSTO_NO FROM SYS_GSTORES WHERE GSTO_NO = " + head + " OR HEAD_NO = " + head);
}

struct Run {
  double secs = -1;
  int64_t splits = 0;
};

// A fresh table of `copies` copies on the cluster (its store and index on
// the same node, the holder, whichever the placement picks for the store),
// then the inserts from node `from` (0: the holder, 1: the other node).
Run cluster_run(Servers& s, int from, int copies) {
  Run out;
  RDBC* c = connect_node(s, 1);
  std::string create = std::string(kCreate) + (copies == 1 ? " COPY NUMBER 1" : "");
  bool ok = c && (!s.made || sql_pair::qv_ok(c, "DROP TABLE ins")) && sql_pair::qv_ok(c, create);
  s.made = s.made || ok;
  if (ok) s.holder = holder_of(c);
  bool placed = false;
  for (int i = 0; ok && !placed && i < kIndexTries; i++) {
    ok = sql_pair::qv_ok(c, kIndex);
    placed = ok && index_on(c, s.holder);
    if (ok && !placed) ok = sql_pair::qv_ok(c, "DROP INDEX ins.ins_k");
  }
  if (ok && !placed) fprintf(stderr, "the index's tablet is not on node %d after %d tries\n", s.holder, kIndexTries);
  if (c) qvclient::disconnect(c);
  if (!ok || !placed) return out;
  int id = from == 0 ? s.holder : 3 - s.holder;
  RDBC* master = connect_node(s, 1);
  c = connect_node(s, id);
  if (!c || !master) {
    if (c) qvclient::disconnect(c);
    if (master) qvclient::disconnect(master);
    return out;
  }
  int64_t before = tablets(master);
  double t = cluster_nodes::timed_inserts(c, kRows, kPerTrans, insert_of);
  int64_t after = tablets(master);
  qvclient::disconnect(master);
  int64_t rows = sql_pair::qv_read_rows(c, "SELECT id FROM ins WHERE k >= '0'");
  ok = t >= 0 && before > 0 && after >= before && rows == kRows;
  if (!ok)
    fprintf(stderr, "node %d: %.1f s, index tablets %lld then %lld, %lld rows by the index\n", id, t,
            static_cast<long long>(before), static_cast<long long>(after), static_cast<long long>(rows));
  qvclient::disconnect(c);
  if (ok) out = Run{t, after - before};
  return out;
}

Run pg_run(Servers& s) {
  Run out;
  PGconn* c = pg_cluster::connect(s.pg, kPassword);
  if (!c) return out;
  bool ok = sql_pair::pg_ok(c, "DROP TABLE IF EXISTS ins") && sql_pair::pg_ok(c, kCreate) && sql_pair::pg_ok(c, kIndex);
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; ok && i < kRows; i += kPerTrans) {
    ok = sql_pair::pg_ok(c, "BEGIN");
    for (int64_t j = i; ok && j < i + kPerTrans; j++) ok = sql_pair::pg_ok(c, insert_of(j));
    ok = ok && sql_pair::pg_ok(c, "COMMIT");
  }
  double t = secs_since(t0);
  PQfinish(c);
  if (ok) out.secs = t;
  return out;
}

void BM_ClusterIndexInsert(benchmark::State& state) {
  Servers& s = servers();
  if (!s.up) {
    pg_cluster::stop(s.pg);
    return state.SkipWithError("the cluster or PostgreSQL did not start");
  }
  qvtest::ThdScope scope;
  constexpr int kSides = 4;
  const char* names[kSides] = {"local", "remote", "local1", "pg"};
  std::vector<double> secs[kSides];
  std::vector<double> splits[kSides];
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++)
      for (int k = 0; k < kSides; k++) {
        int side = (k + r) % kSides;
        Run run = side == 3 ? pg_run(s) : side == 2 ? cluster_run(s, 0, 1) : cluster_run(s, side, 2);
        if (run.secs < 0) {
          cluster_nodes::dump_outputs(*s.cluster, {1, 2});
          pg_cluster::stop(s.pg);
          return state.SkipWithError((std::string(names[side]) + " inserts failed").c_str());
        }
        secs[side].push_back(run.secs);
        splits[side].push_back(static_cast<double>(run.splits));
      }
  }
  printf("\n%-7s %10s %14s %8s %10s   (%lld rows into an indexed table, medians of %d rounds)\n", "side", "secs",
         "index rows/s", "splits", "splits/s", static_cast<long long>(kRows), kRounds);
  double rate[kSides];
  for (int side = 0; side < kSides; side++) {
    double t = median(secs[side]), sp = median(splits[side]);
    rate[side] = static_cast<double>(kRows) / t;
    if (side == 3)
      printf("%-7s %10.2f %14.0f %8s %10s\n", names[side], t, rate[side], "-", "-");
    else
      printf("%-7s %10.2f %14.0f %8.0f %10.2f\n", names[side], t, rate[side], sp, sp / t);
    state.counters[std::string(names[side]) + "_rows_per_s"] = rate[side];
  }
  printf("remote / local %.2f (goal 0.5), local / PostgreSQL %.2f (goal 1), local1 / PostgreSQL %.2f (goal 1)\n",
         rate[1] / rate[0], rate[0] / rate[3], rate[2] / rate[3]);
  state.counters["remote_local_ratio"] = rate[1] / rate[0];
  state.counters["local_pg_ratio"] = rate[0] / rate[3];
  state.counters["local1_pg_ratio"] = rate[2] / rate[3];
  fflush(stdout);
  pg_cluster::stop(s.pg);
}

}  // namespace

BENCHMARK(BM_ClusterIndexInsert)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
