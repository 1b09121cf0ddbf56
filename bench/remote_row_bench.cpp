// Rows of one node read and written from another: two server processes on
// loopback form a cluster (node 1 MSQW, the acting master; node 2 SQW), each
// table's store lies on one of them (round robin), and the same work runs
// from a session on the other node (remote: every row through calls and
// pipes) and from one on the table's node (local), interleaved, each order
// in turn:
//   insert  100,000 single-row INSERTs in transactions of 1,000 (the table
//           emptied afterwards, untimed);
//   scan    SELECT COUNT(*), SUM(x) over 1,000,000 rows.
// Medians of the rounds (5; QV_RR_ROUNDS) and the ratio local / remote (1:
// the remote session is as fast as the local one). QV_RR_INSERTS sets the
// inserted rows (a multiple of 1,000) for a shorter run; QV_BENCH_QOVA names
// another server binary.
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

const int kRounds = static_cast<int>(env_or("QV_RR_ROUNDS", 5));
constexpr int64_t kPerTrans = 1000, kScanRows = 1000000;
const int64_t kInsertRows = std::max<int64_t>(kPerTrans, env_or("QV_RR_INSERTS", 100000) / kPerTrans * kPerTrans);
constexpr const char* kScan = "SELECT COUNT(*), SUM(x) FROM big";

// Room for the scanned rows, the inserted ones and their undo on node 1, and
// no cap on the changes of one transaction (the load is one statement).
constexpr const char* kIni =
    "max_trans_modify = 0;\ndef_data_space_size = 512;\ndef_undo_space_size = 256;\ndef_temp_space_size = 128;\ndata_buff_mem = 128;\n";

struct Nodes {
  std::unique_ptr<qvtest::LocalCluster> cluster;
  int port[3] = {0, 0, 0};  // by node id
  int holder_big = 1, holder_ins = 1;  // the node of each table's store
  bool up = false;
};

// The node that holds the one store of a table (stores go round robin), as
// the acting master's records say: 1 or 2.
int holder_of(RDBC* c, const char* table) {
  return sql_pair::qv_read_rows(c, std::string("SELECT 1 FROM SYS_GSTORES g, SYS_TABLES t WHERE g.GSTO_NO = "
                                               "t.GSTO_NO AND g.NODE_ID1 = 1 AND t.TABLE_NAME = '") +
                                       table + "'") == 1
             ? 1
             : 2;
}

void dump_outputs(const qvtest::LocalCluster& c) { cluster_nodes::dump_outputs(c, {1, 2}); }

RDBC* connect_node(const Nodes& n, int id) {
  return qvclient::connect("127.0.0.1", n.port[id], "SYSTEM", "SYSDBA", kPassword);
}

// Starts both nodes and, from node 1, makes the tables: big with the
// scanned rows (INSERT ... SELECT from the digits' base), ins empty.
Nodes& nodes() {
  static Nodes n = [] {
    Nodes r;
    qvtest::ClusterOptions o = cluster_nodes::two_nodes("MSQW", "SQW", kIni);
    if (!cluster_nodes::start_cluster(r.cluster, o, {1, 2}, r.port)) return r;
    qvtest::ThdScope scope;
    static const sql_pair::Qova unused;  // the side's connections are opened here
    sql_pair::Side s = sql_pair::qova_side(unused);
    RDBC* c = connect_node(r, 1);
    r.up = c && sql_pair::make_digits_base(s, c, "INT") && s.exec(c, "CREATE TABLE big (x INT)") &&
           sql_pair::fill_from_base(s, c, kScanRows, [](const std::string& g) { return "INSERT INTO big SELECT " + g; }) &&
           s.exec(c, "CREATE TABLE ins (id INT, v INT)");
    if (r.up) {
      r.holder_big = holder_of(c, "BIG");
      r.holder_ins = holder_of(c, "INS");
    }
    if (c) qvclient::disconnect(c);
    // Node 2 sees every row.
    c = r.up ? connect_node(r, 2) : nullptr;
    r.up = c && s.read(c, kScan + std::string(" HAVING COUNT(*) = ") + std::to_string(kScanRows) +
                              " AND SUM(x) = " + std::to_string(kScanRows * (kScanRows - 1) / 2)) == 1;
    if (c) qvclient::disconnect(c);
    if (!r.up) dump_outputs(*r.cluster);
    return r;
  }();
  return n;
}

// The inserts from a session of node `id`: seconds, -1 on a failure. The
// rows are removed afterwards, untimed.
double run_inserts(const Nodes& n, int id) {
  RDBC* c = connect_node(n, id);
  if (!c) return -1;
  double t = cluster_nodes::timed_inserts(c, kInsertRows, kPerTrans, [](int64_t i) {
    return "INSERT INTO ins VALUES (" + std::to_string(i) + ", " + std::to_string(i % 100) + ")";
  });
  bool ok = t >= 0;
  ok = ok && sql_pair::qv_read_rows(c, "SELECT id FROM ins WHERE id = " + std::to_string(kInsertRows - 1)) == 1 &&
       sql_pair::qv_ok(c, "TRUNCATE TABLE ins") && sql_pair::qv_ok(c, "COMMIT");
  qvclient::disconnect(c);
  return ok ? t : -1;
}

double run_scan(const Nodes& n, int id) {
  RDBC* c = connect_node(n, id);
  if (!c) return -1;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = sql_pair::qv_read_rows(c, kScan) == 1;
  double t = secs_since(t0);
  qvclient::disconnect(c);
  return ok ? t : -1;
}

// One iteration: kRounds rounds of both steps, each from node 2 and node 1
// in an order that alternates by round.
void BM_RemoteRows(benchmark::State& state) {
  Nodes& n = nodes();
  if (!n.up) return state.SkipWithError("the cluster did not start or take the tables");
  qvtest::ThdScope scope;
  struct Step {
    const char* name;
    double (*run)(const Nodes&, int);
    int holder;                   // the node of the table's store
    std::vector<double> secs[2];  // 0 from the holder, 1 from the other node
  } steps[] = {{"insert", run_inserts, n.holder_ins, {}}, {"scan", run_scan, n.holder_big, {}}};
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++)
      for (Step& st : steps)
        for (int k = 0; k < 2; k++) {
          int far = (k == 0) == (r % 2 == 0) ? 1 : 0;
          int id = far ? 3 - st.holder : st.holder;
          double t = st.run(n, id);
          if (t < 0) {
            dump_outputs(*n.cluster);
            return state.SkipWithError((std::string(st.name) + " failed on node " + std::to_string(id)).c_str());
          }
          st.secs[far].push_back(t);
        }
  }
  cluster_nodes::print_ratio_head(kRounds);
  for (Step& st : steps) cluster_nodes::print_ratio(state, st.name, st.secs[0], st.secs[1]);
  fflush(stdout);
}

}  // namespace

BENCHMARK(BM_RemoteRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
