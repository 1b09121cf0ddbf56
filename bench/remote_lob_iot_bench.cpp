// Index-organised rows and a large object of one node written and read
// from another: two server processes on loopback form a cluster (node 1
// MSQW, the acting master; node 2 SQW); each table is made until its stores
// lie on node 1 (the CLOB table: its LOB store), and the same work runs
// from a session on node 2 (remote: every row and LOB page through calls
// and pipes) and from one on node 1 (local), interleaved, each order in
// turn:
//   iot       100,000 single-row INSERTs into an index-organised table in
//             transactions of 1,000 (the table emptied afterwards, untimed);
//   lob_write one 100 MB CLOB made by a single INSERT (SQL has no piecewise
//             LOB write: the server builds the value and the LOB layer
//             writes it page run by page run);
//   lob_read  the same CLOB read by one SELECT, the client taking it whole
//             (SUBSTR of a CLOB would turn all of it into text for each
//             piece, so a read in 1 MB pieces through SQL costs the whole
//             object a piece).
// Medians of the rounds (1; QV_RLI_ROUNDS: a round of the inserts takes
// minutes) and the ratio local / remote (1: the remote session is as fast
// as the local one). QV_RLI_INSERTS sets the inserted rows (a multiple of
// 1,000) and QV_RLI_LOB_MB the object's size for a shorter run;
// QV_BENCH_QOVA names another server binary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/cluster_nodes.h"
#include "bench/sql_clients.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

using cluster_nodes::env_or;
using cluster_nodes::secs_since;
using sql_pair::kPassword;

const int kRounds = static_cast<int>(env_or("QV_RLI_ROUNDS", 1));
constexpr int64_t kPerTrans = 1000, kMb = 1 << 20;
const int64_t kInsertRows = std::max<int64_t>(kPerTrans, env_or("QV_RLI_INSERTS", 100000) / kPerTrans * kPerTrans);
const int64_t kLobMb = env_or("QV_RLI_LOB_MB", 100);

// Room for the rows, the object and their undo on node 1, and no cap on
// the changes of one transaction.
constexpr const char* kIni =
    "max_trans_modify = 0;\ndef_data_space_size = 1024;\ndef_undo_space_size = 512;\ndef_temp_space_size = 128;\n"
    "data_buff_mem = 256;\n";

struct Nodes {
  std::unique_ptr<qvtest::LocalCluster> cluster;
  int port[3] = {0, 0, 0};  // by node id
  std::string iot, lob;     // tables whose every store lies on node 1
  bool up = false;
};

void dump_outputs(const qvtest::LocalCluster& c) { cluster_nodes::dump_outputs(c, {1, 2}); }

RDBC* connect_node(const Nodes& n, int id) {
  return qvclient::connect("127.0.0.1", n.port[id], "SYSTEM", "SYSDBA", kPassword);
}

// Makes prefix0, prefix1, ... until the stores that `which` picks (an SQL
// condition on g, the global store, and t, the table) all lie on node 1
// (stores go round robin); its name, "" when none of 9 did.
std::string table_on_node1(RDBC* c, const std::string& prefix, const std::string& cols, const std::string& which) {
  for (int i = 0; i < 9; i++) {
    std::string t = prefix + std::to_string(i);
    if (!sql_pair::qv_ok(c, "CREATE TABLE " + t + " " + cols)) return "";
    if (sql_pair::qv_read_rows(c, "SELECT 1 FROM SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND "
                                  "g.NODE_ID1 <> 1 AND t.TABLE_NAME = '" + t + "'" + which) == 0)
      return t;
  }
  return "";
}

Nodes& nodes() {
  static Nodes n = [] {
    Nodes r;
    qvtest::ClusterOptions o = cluster_nodes::two_nodes("MSQW", "SQW", kIni);
    if (!cluster_nodes::start_cluster(r.cluster, o, {1, 2}, r.port)) return r;
    qvtest::ThdScope scope;
    RDBC* c = connect_node(r, 1);
    if (c) {
      r.iot = table_on_node1(c, "IOTB", "(id INT PRIMARY KEY, v INT) ORGANIZATION INDEX", "");
      // The LOB store on node 1; the row store is then node 2's, a row a run.
      r.lob = table_on_node1(c, "LOBB", "(id INT, c CLOB)", " AND g.GSTO_NO <> t.GSTO_NO");
      qvclient::disconnect(c);
    }
    r.up = !r.iot.empty() && !r.lob.empty();
    if (!r.up) dump_outputs(*r.cluster);
    return r;
  }();
  return n;
}

// The inserts from a session of node `id`: seconds, -1 on a failure. The
// rows are removed afterwards, untimed.
double run_iot(const Nodes& n, int id) {
  RDBC* c = connect_node(n, id);
  if (!c) return -1;
  double t = cluster_nodes::timed_inserts(c, kInsertRows, kPerTrans, [&](int64_t i) {
    return "INSERT INTO " + n.iot + " VALUES (" + std::to_string(i) + ", " + std::to_string(i % 100) + ")";
  });
  bool ok = t >= 0;
  ok = ok && sql_pair::qv_read_rows(c, "SELECT v FROM " + n.iot + " WHERE id = " + std::to_string(kInsertRows - 1)) == 1 &&
       sql_pair::qv_ok(c, "DELETE FROM " + n.iot) && sql_pair::qv_ok(c, "COMMIT");
  qvclient::disconnect(c);
  return ok ? t : -1;
}

// The object written by node `id` (a row of its own, id = node): seconds.
double run_lob_write(const Nodes& n, int id) {
  RDBC* c = connect_node(n, id);
  if (!c) return -1;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = sql_pair::qv_ok(c, "INSERT INTO " + n.lob + " VALUES (" + std::to_string(id) + ", RPAD('x', " +
                                   std::to_string(kLobMb * kMb) + ", 'y'))");
  double t = secs_since(t0);
  qvclient::disconnect(c);
  return ok ? t : -1;
}

// Node `id`'s object read back whole by the client, then its row removed
// (untimed).
double run_lob_read(const Nodes& n, int id) {
  RDBC* c = connect_node(n, id);
  if (!c) return -1;
  const std::string row = " FROM " + n.lob + " WHERE id = " + std::to_string(id);
  int64_t present = 0;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = sql_pair::qv_read_rows(c, "SELECT c" + row, &present) == 1 && present == 1;
  double t = secs_since(t0);
  ok = ok && sql_pair::qv_ok(c, "DELETE" + row);
  qvclient::disconnect(c);
  return ok ? t : -1;
}

// One iteration: kRounds rounds of every step, each from node 2 and node 1
// in an order that alternates by round (a write and its read from the same
// node follow each other).
void BM_RemoteLobIot(benchmark::State& state) {
  Nodes& n = nodes();
  if (!n.up) return state.SkipWithError("the cluster did not start or take the tables");
  qvtest::ThdScope scope;
  struct Step {
    const char* name;
    double (*run)(const Nodes&, int);
    std::vector<double> secs[2];  // 0 from node 1, 1 from node 2
  } steps[] = {{"iot", run_iot, {}}, {"lob_write", run_lob_write, {}}, {"lob_read", run_lob_read, {}}};
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++)
      for (int k = 0; k < 2; k++) {
        int far = (k == 0) == (r % 2 == 0) ? 1 : 0;
        for (Step& st : steps) {
          double t = st.run(n, far ? 2 : 1);
          if (t < 0) {
            dump_outputs(*n.cluster);
            return state.SkipWithError((std::string(st.name) + " failed on node " + std::to_string(far ? 2 : 1)).c_str());
          }
          st.secs[far].push_back(t);
        }
      }
  }
  cluster_nodes::print_ratio_head(kRounds);
  for (Step& st : steps) cluster_nodes::print_ratio(state, st.name, st.secs[0], st.secs[1]);
  fflush(stdout);
}

}  // namespace

BENCHMARK(BM_RemoteLobIot)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
