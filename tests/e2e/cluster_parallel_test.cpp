// Parallel plans across three server processes on loopback addresses (four
// processing units each): partitioned tables whose stores lie on every
// node give the rows of the serial plan at every degree up to 12 (those
// with an operator whose ejectors are made on this node only run there); a
// transaction's rows written on node 2 are seen by its parallel reads; the
// notice of NULL values an aggregate skipped comes once, as in the serial
// plan; an early stop, a cursor closed early and a statement time-out leave
// no ejector on any node; the death of node 3 during a long parallel query
// fails it with 1125, leaves no ejector on nodes 1 and 2, and the session
// goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/wire_client.h"

namespace {

using qvtest::LocalCluster;
using Sessions = std::vector<std::unique_ptr<qvtest::WireClient>>;

constexpr int kStart = qvtest::kServerStartMs;
constexpr int kDeath = 90000;
constexpr const char* kPassword = "Cluster_126";

// Rows of a query, fields joined by ',' (one string per row); "E:" and the
// text on an error as the only row.
std::vector<std::string> rows(const qvtest::WireClient& c, const std::string& sql) {
  c.put(qvtest::request(sql));
  std::vector<std::string> out;
  for (const WireMsg& m : qvtest::read_reply(c)) {
    if (m.tag == 'E') return {"E:" + m.text};
    if (m.tag != 'R') continue;
    std::string row;
    for (const auto& v : m.values) row += (row.empty() ? "" : ",") + v.value_or("NULL");
    out.push_back(row);
  }
  return out;
}
std::string query(const qvtest::WireClient& c, const std::string& sql) {
  std::string out;
  for (const std::string& r : rows(c, sql)) out += (out.empty() ? "" : ";") + r;
  return out;
}
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The texts of the warnings of a statement, joined by ';'.
std::string warnings(const qvtest::WireClient& c, const std::string& sql) {
  c.put(qvtest::request(sql));
  std::string out;
  for (const WireMsg& m : qvtest::read_reply(c))
    if (m.tag == 'W') out += (out.empty() ? "" : ";") + m.text;
  return out;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int listen_port(const LocalCluster& c, int id) {
  const std::string out = c.output(id);
  size_t at = out.find("Listening at port");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + strlen("Listening at port"));
}

std::string log_in(const LocalCluster& c, Sessions& s, int id) {
  s[id] = std::make_unique<qvtest::WireClient>(listen_port(c, id), "127.0.0.1", 120);
  s[id]->put(qvtest::login_text(kPassword));
  return s[id]->get(1);
}

// The count of live ejectors a node printed last (DEBUG_PRINT on), -1 when
// it printed none.
int live_ejectors(const LocalCluster& c, int id) {
  const std::string out = c.output(id);
  size_t at = out.rfind("ejectors live=");
  return at == std::string::npos ? -1 : atoi(out.c_str() + at + strlen("ejectors live="));
}

// Every listed node (each of which held ejectors of the run) is left
// without ejectors; the bound is generous for loaded hosts, the ejectors
// usually end within milliseconds.
void expect_no_ejector_left(const LocalCluster& c, std::initializer_list<int> ids, const char* after) {
  for (int id : ids) {
    int left = live_ejectors(c, id);
    for (int waited = 0; left != 0 && waited < 15000; waited += 20) {
      usleep(20000);
      left = live_ejectors(c, id);
    }
    EXPECT_EQ(left, 0) << "node " << id << " after " << after;
  }
}

qvtest::ClusterOptions options() {
  qvtest::ClusterOptions o;
  o.program = QOVA_BIN;
  o.lpu = 4;
  for (int id = 1; id <= 3; id++) o.ini[id] = "max_parallel = 4;\ntask_thd_num = 24;\n";
  // Node 3 splits the stores a scan request names among three ejectors.
  o.ini[3] += "para_eje_seqscan_num = 3;\n";
  qvtest::use_sysdba_password(kPassword);
  return o;
}

// The parallel tests' kinds of query over tables of every node (those whose
// ejectors can be created on other nodes), grouping sets among them.
const char* const kQueries[] = {
    "SELECT a, b, c, d FROM pt",
    "SELECT a, b FROM pt WHERE c > 10 AND b IS NOT NULL",
    "SELECT COUNT(*), COUNT(c), SUM(a), MIN(b), MAX(d) FROM pt",
    "SELECT b, COUNT(*), SUM(c), MAX(a) FROM pt GROUP BY b",
    "SELECT DISTINCT c FROM pt",
    "SELECT COUNT(DISTINCT b) FROM pt",
    "SELECT pt.a, pu.v FROM pt, pu WHERE pt.c = pu.k",
    "SELECT pt.a, pu.v FROM pt LEFT JOIN pu ON pt.c = pu.k AND pu.v > 2",
    "SELECT a FROM pt WHERE c IN (SELECT k FROM pu WHERE v > 3)",
    "SELECT a FROM pt WHERE NOT EXISTS (SELECT 1 FROM pu WHERE pu.k = pt.c)",
    // Nested loops, set operations and grouping by sorting.
    "SELECT COUNT(*), SUM(pt.a) FROM pt, pu WHERE pt.a < pu.k * 20",
    "SELECT pt.a, pu.k FROM pt LEFT JOIN pu ON pt.a > pu.k * 25 + 900",
    "SELECT pt.a, pu.k FROM pt FULL JOIN pu ON pt.a > pu.k * 25 + 900",
    "SELECT c FROM pt UNION SELECT k FROM pu",
    "SELECT c FROM pt UNION ALL SELECT k FROM pu",
    "SELECT c, b FROM pt INTERSECT SELECT k, 's' || v FROM pu",
    "SELECT c FROM pt EXCEPT ALL SELECT k FROM pu WHERE v > 2",
    "SELECT b, COUNT(DISTINCT c), SUM(DISTINCT a), COUNT(*) FROM pt GROUP BY b HAVING COUNT(*) > 10",
    // A cluster-wide virtual table: every node's rows.
    "SELECT NODEID, SPACE_ID, SPACE_NAME, DATAFILE_NUM FROM SYS_ALL_TABLESPACES",
    "SELECT NODEID, COUNT(*) FROM SYS_ALL_TABLESPACES GROUP BY NODEID",
    "SELECT a, c, COUNT(*) OVER (PARTITION BY b) FROM pt",
    "SELECT a, b, RANK() OVER (PARTITION BY c ORDER BY a), SUM(a) OVER (PARTITION BY c) FROM pt",
    "SELECT id, LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ROOT(id), SYS_CONNECT_BY_PATH(name, '/') FROM ptr "
    "START WITH pid IS NULL CONNECT BY PRIOR id = pid",
    "SELECT id, LEVEL FROM ptr CONNECT BY PRIOR id = pid",
    "SELECT k, LEVEL, CONNECT_BY_ISCYCLE FROM pu START WITH k >= 35 CONNECT BY NOCYCLE PRIOR v = k",
    "WITH w AS (SELECT k, v FROM pu) SELECT x.k, y.k FROM w x, w y WHERE x.v = y.k",
    "WITH w AS (SELECT c, a FROM pt) SELECT c, COUNT(*), SUM(a) FROM w GROUP BY c",
    "WITH w AS (SELECT k FROM pu WHERE k > 100) SELECT COUNT(*) FROM w",
    "SELECT COUNT(*) FROM (SELECT a FROM pt WHERE ROWNUM <= 7)",
    "SELECT a FROM pt WHERE c = (SELECT MAX(k) FROM pu WHERE v = 3)",
    "SELECT b, c, COUNT(*), SUM(a), GROUPING(b) FROM pt GROUP BY ROLLUP (b, c)",
    "SELECT b, MOD(c, 3), COUNT(c), MAX(d) FROM pt GROUP BY CUBE (b, MOD(c, 3)) HAVING COUNT(*) > 1",
    "SELECT b, c, COUNT(DISTINCT a) FROM pt GROUP BY GROUPING SETS ((b), (c), ())",
    // Index-organised tables: each node reads its own tablets, whole or by
    // key ranges.
    "SELECT k, v FROM piot WHERE k > 3",
    "SELECT v, COUNT(*), SUM(k) FROM piot GROUP BY v",
    "SELECT k, v FROM ppiot",
    "SELECT k, v FROM ppiot WHERE k BETWEEN 10 AND 40 OR k > 55",
    "SELECT v, COUNT(*), SUM(k) FROM ppiot WHERE k > 3 GROUP BY v",
    "SELECT COUNT(*) FROM ppiot x, pu WHERE x.k < pu.k",
    // Index scans: producers on the nodes of the index tablets send the row
    // positions, fetchers on every node read the rows; a union over two
    // indexes is read by the nodes of its rows.
    "SELECT a, b, c FROM pix WHERE c BETWEEN 10 AND 20",
    "SELECT a, c FROM pix WHERE c BETWEEN 10005 AND 10009",
    "SELECT c, COUNT(*), SUM(a) FROM pix WHERE c < 500 GROUP BY c",
    "SELECT a, c FROM pix WHERE c = 7007 OR a < -990",
};

// Of those, one per kind whose ejectors a request now makes on the other
// nodes: run from node 1, node 3 runs some of them.
const char* const kPlaced[] = {
    "SELECT COUNT(*) FROM pt, pu WHERE pt.a < pu.k * 20 PARALLEL 12",
    "SELECT c FROM pt INTERSECT SELECT k FROM pu PARALLEL 12",
    "SELECT b, COUNT(DISTINCT c) FROM pt GROUP BY b PARALLEL 12",
    "SELECT NODEID, SPACE_NAME FROM SYS_ALL_TABLESPACES PARALLEL 12",
    "SELECT k, v FROM ppiot PARALLEL 12",
    "SELECT a, c FROM pix WHERE c BETWEEN 10005 AND 10009 PARALLEL 12",
    "SELECT a, c FROM pix WHERE c = 7007 OR a < -990 PARALLEL 12",
};

// Orderings, compared in their order (the keys are whole rows or the rows
// tie only as wholes).
const char* const kOrdered[] = {
    "SELECT a, b, c, d FROM pt ORDER BY a, b, c, d",
    "SELECT DISTINCT c FROM pt ORDER BY c DESC",
    "SELECT k, v FROM pu ORDER BY v, k",
    "SELECT a, b FROM pt WHERE a IS NOT NULL ORDER BY a DESC, b LIMIT 5",
    "SELECT DISTINCT v FROM pu ORDER BY v LIMIT 2",
};

TEST(Cluster, ParallelPlansReadTheStoresOfEveryNode) {
  LocalCluster c(options());
  Sessions s(4);
  c.start_all();
  for (int id = 1; id <= 3; id++) {
    ASSERT_TRUE(c.wait_started(id, 1, kStart)) << id << c.output(id);
    ASSERT_TRUE(c.wait_text(id, "out.txt", "Listening at port", 1, kStart)) << c.output(id);
    ASSERT_EQ(log_in(c, s, id), "K") << id << c.output(id);
  }
  // 600 random rows with NULLs over six partitions, 40 over three.
  ASSERT_EQ(query(*s[1], "CREATE TABLE pt (a INT, b VARCHAR(12), c INT, d NUMERIC(12,2)) "
                         "PARTITION BY HASH (a) PARTITIONS 6"),
            "");
  ASSERT_EQ(query(*s[1], "CREATE TABLE pu (k INT, v INT) PARTITION BY HASH (k) PARTITIONS 3"), "");
  std::mt19937 rng(166);
  auto maybe_null = [&](const std::string& v) { return rng() % 9 == 0 ? std::string("NULL") : v; };
  for (int batch = 0; batch < 3; batch++) {
    std::string sql = "INSERT INTO pt VALUES ";
    for (int i = 0; i < 200; i++)
      sql += (i ? "," : "") + std::string("(") + maybe_null(std::to_string(static_cast<int>(rng() % 2001) - 1000)) +
             "," + maybe_null("'s" + std::to_string(rng() % 40) + "'") + "," +
             maybe_null(std::to_string(rng() % 50)) + "," +
             maybe_null(std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100)) + ")";
    ASSERT_EQ(query(*s[1 + batch], sql), "") << batch;
  }
  std::string pu = "INSERT INTO pu VALUES ";
  for (int k = 0; k < 40; k++) pu += (k ? "," : "") + std::string("(") + std::to_string(k) + "," + std::to_string(k % 7) + ")";
  ASSERT_EQ(query(*s[1], pu), "");
  // A binary tree of 40 rows over three partitions.
  ASSERT_EQ(query(*s[1], "CREATE TABLE ptr (id INT, pid INT, name VARCHAR(8)) PARTITION BY HASH (id) PARTITIONS 3"),
            "");
  std::string tr = "INSERT INTO ptr VALUES (1, NULL, 'n1')";
  for (int k = 2; k <= 40; k++)
    tr += ",(" + std::to_string(k) + "," + std::to_string(k / 2) + ",'n" + std::to_string(k) + "')";
  ASSERT_EQ(query(*s[1], tr), "");
  // 21 range partitions of 3 rows each.
  std::string parts = "CREATE TABLE p21 (k INT) PARTITION BY RANGE (k) PARTITIONS (";
  for (int k = 1; k <= 20; k++) parts += "(" + std::to_string(k) + "),";
  ASSERT_EQ(query(*s[1], parts + "(MAXVALUES))"), "");
  std::string p21 = "INSERT INTO p21 VALUES ";
  for (int i = 0; i < 63; i++) p21 += (i ? "," : "") + std::string("(") + std::to_string(i % 21) + ")";
  ASSERT_EQ(query(*s[1], p21), "");
  // Index-organised tables of one tablet and of three hash partitions.
  ASSERT_EQ(query(*s[1], "CREATE TABLE piot (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX"), "");
  ASSERT_EQ(query(*s[1], "CREATE TABLE ppiot (k INT PRIMARY KEY, v INT) ORGANIZATION INDEX "
                         "PARTITION BY HASH (k) PARTITIONS 3"),
            "");
  std::string iot = "VALUES (1, 1)";
  for (int k = 2; k <= 60; k++) iot += ",(" + std::to_string(k) + "," + std::to_string(k % 7) + ")";
  ASSERT_EQ(query(*s[1], "INSERT INTO piot " + iot), "");
  ASSERT_EQ(query(*s[2], "INSERT INTO ppiot " + iot), "");
  // The rows of pt in a table with two indexes.
  ASSERT_EQ(query(*s[1], "CREATE TABLE pix (a INT, b VARCHAR(12), c INT) PARTITION BY HASH (a) PARTITIONS 6"), "");
  for (const char* keys : {"k < 4", "k BETWEEN 4 AND 7", "k BETWEEN 8 AND 11"})
    ASSERT_EQ(query(*s[1], std::string("INSERT INTO pix SELECT a, b, c * 1000 + k FROM pt, pu WHERE ") + keys), "");
  ASSERT_EQ(query(*s[1], "CREATE INDEX pix_c ON pix (c)"), "");
  ASSERT_EQ(query(*s[1], "CREATE INDEX pix_a ON pix (a)"), "");
  ASSERT_EQ(query(*s[1], "ANALYZE TABLE pix COMPUTE STATISTICS"), "");
  for (const char* q : {"SELECT a, c FROM pix WHERE c BETWEEN 10005 AND 10009 PARALLEL 12",
                        "SELECT a, c FROM pix WHERE c = 7007 OR a < -990 PARALLEL 12",
                        "SELECT c, COUNT(*), SUM(a) FROM pix WHERE c < 500 GROUP BY c PARALLEL 12"}) {
    const std::string plan = query(*s[1], std::string("EXPLAIN ") + q);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    EXPECT_NE(plan.find("BtIdxScan"), std::string::npos) << plan;
  }
  const std::string id = query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'PT'");
  EXPECT_EQ(query(*s[1], "SELECT DISTINCT CAST(NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES WHERE OBJ_ID = " + id +
                             " ORDER BY 1"),
            "1;2;3");
  EXPECT_NE(query(*s[1], "EXPLAIN SELECT COUNT(*) FROM pt PARALLEL 12").find("EjCollector "), std::string::npos);
  const std::string iot_id =
      query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'PPIOT'");
  EXPECT_EQ(query(*s[1], "SELECT DISTINCT CAST(NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES WHERE OBJ_ID = " + iot_id +
                             " ORDER BY 1"),
            "1;2;3");

  for (const char* q : kQueries) {
    std::vector<std::string> serial = sorted(rows(*s[1], q));
    ASSERT_FALSE(!serial.empty() && serial[0].rfind("E:", 0) == 0) << q << serial[0];
    for (int n : {1, 2, 3, 5, 8, 12}) {
      int node = 1 + n % 3;
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      ASSERT_EQ(sorted(rows(*s[node], p)), serial) << p << " on node " << node << c.output(node);
    }
  }

  for (const char* q : kOrdered) {
    std::vector<std::string> serial = rows(*s[1], q);
    ASSERT_FALSE(!serial.empty() && serial[0].rfind("E:", 0) == 0) << q << serial[0];
    for (int n : {1, 4, 12}) {
      int node = 1 + n % 3;
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      ASSERT_EQ(rows(*s[node], p), serial) << p << " on node " << node << c.output(node);
    }
  }

  // Rows a transaction of node 2 wrote are seen by its parallel reads, not
  // by another session's.
  const std::string mine = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM pt WHERE a >= 5000 PARALLEL 12";
  EXPECT_EQ(query(*s[2], "SET AUTO_COMMIT TO OFF"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO pt SELECT 5000 + k, 'own', k, 1 FROM pu"), "");
  EXPECT_EQ(query(*s[2], mine), "40");
  EXPECT_EQ(query(*s[1], mine), "0");
  // So too for an index-organised table read by the nodes of its tablets,
  // by key range and whole, also for a row it deleted.
  EXPECT_EQ(query(*s[2], "INSERT INTO ppiot SELECT 100 + k, 9 FROM pu"), "");
  EXPECT_EQ(query(*s[2], "DELETE FROM ppiot WHERE k = 5"), "");
  const std::string own_iot = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM ppiot WHERE k >= 100 PARALLEL 12";
  const std::string all_iot = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM ppiot PARALLEL 12";
  EXPECT_EQ(query(*s[2], own_iot), "40");
  EXPECT_EQ(query(*s[2], all_iot), "99");
  EXPECT_EQ(query(*s[1], own_iot), "0");
  EXPECT_EQ(query(*s[1], all_iot), "60");
  // And for an index scan, by row positions and over two indexes.
  const std::string sevens = query(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM pix WHERE c = 7007");
  EXPECT_EQ(query(*s[2], "INSERT INTO pix SELECT 5000 + k, 'own', 90000 + k FROM pu"), "");
  EXPECT_EQ(query(*s[2], "DELETE FROM pix WHERE c = 7007"), "");
  const std::string own_idx = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM pix WHERE c >= 90000 PARALLEL 12";
  const std::string gone_idx = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM pix WHERE c = 7007 OR a >= 5000 PARALLEL 12";
  EXPECT_EQ(query(*s[2], own_idx), "40");
  EXPECT_EQ(query(*s[2], gone_idx), "40");
  EXPECT_EQ(query(*s[1], own_idx), "0");
  EXPECT_EQ(query(*s[1], gone_idx), sevens);
  EXPECT_EQ(query(*s[2], "ROLLBACK"), "");
  EXPECT_EQ(query(*s[2], "SET AUTO_COMMIT TO ON"), "");

  // The notice of NULL values skipped, once, as the serial plan gives it.
  for (const char* q : {"SELECT COUNT(c) FROM pt", "SELECT SUM(c) FROM pt",
                        "SELECT COUNT(pu.v) FROM pt FULL JOIN pu ON pt.c = pu.k"}) {
    const std::string serial = warnings(*s[1], q);
    ASSERT_NE(serial.find("[E17091]"), std::string::npos) << q << ": " << serial;
    ASSERT_EQ(serial.find(';'), std::string::npos) << q << ": " << serial;
    for (int node : {1, 3}) EXPECT_EQ(warnings(*s[node], std::string(q) + " PARALLEL 4"), serial) << q << " on " << node;
  }

  // An early stop, a cursor closed early and a statement time-out: no
  // ejector of the run is left on any node, and the session goes on.
  for (int id = 1; id <= 3; id++) ASSERT_EQ(query(*s[id], "SET DEBUG_PRINT TO ON"), "") << id;
  for (const char* q : kPlaced) {
    size_t before = count_of(c.output(3), "execute");
    EXPECT_FALSE(rows(*s[1], q).empty()) << q;
    // An ejector prints once it has sent its end: the answer may come first.
    for (int waited = 0; count_of(c.output(3), "execute") == before && waited < 1000; waited += 20) usleep(20000);
    EXPECT_GT(count_of(c.output(3), "execute"), before) << q << c.output(3);
  }
  const std::string slow = "SELECT CAST(COUNT(*) AS VARCHAR(12)) FROM pt v, pt w, pt x, pt y, pt z WHERE v.c = w.c "
                           "AND w.c = x.c AND x.c = y.c AND y.c = z.c PARALLEL 12";
  // Orderings, hierarchies, windows, WITH items and subqueries are placed on
  // every node: the other nodes' ejectors run too.
  auto executes = [&](int id) {
    const std::string out = c.output(id);
    int n = 0;
    for (size_t at = out.find("execute"); at != std::string::npos; at = out.find("execute", at + 1)) n++;
    return n;
  };
  for (const char* q : {"SELECT a, b FROM pt ORDER BY a, b", "SELECT id, LEVEL FROM ptr CONNECT BY PRIOR id = pid",
                        "SELECT a, RANK() OVER (PARTITION BY c ORDER BY a) FROM pt",
                        "WITH w AS (SELECT k, v FROM pu) SELECT x.k FROM w x, w y WHERE x.v = y.k",
                        "SELECT COUNT(*) FROM (SELECT a FROM pt WHERE ROWNUM <= 7)"}) {
    int before = executes(1) + executes(2);
    std::vector<std::string> got = rows(*s[3], std::string(q) + " PARALLEL 12");
    ASSERT_FALSE(!got.empty() && got[0].rfind("E:", 0) == 0) << q << got[0];
    for (int waited = 0; executes(1) + executes(2) == before && waited < 1000; waited += 20) usleep(20000);
    EXPECT_GT(executes(1) + executes(2), before) << q;
  }
  EXPECT_EQ(rows(*s[1], "SELECT a FROM pt WHERE a IS NOT NULL LIMIT 1 PARALLEL 12").size(), 1u);
  expect_no_ejector_left(c, {1, 2, 3}, "LIMIT 1");
  EXPECT_EQ(rows(*s[3], "SELECT k FROM ppiot LIMIT 1 PARALLEL 12").size(), 1u);
  expect_no_ejector_left(c, {1, 2, 3}, "LIMIT 1 over an index-organised table");
  EXPECT_EQ(rows(*s[2], "SELECT a FROM pix WHERE c < 500 LIMIT 1 PARALLEL 12").size(), 1u);
  expect_no_ejector_left(c, {1, 2, 3}, "LIMIT 1 over an index scan");
  EXPECT_EQ(rows(*s[2], "SELECT a FROM pix WHERE c = 7007 OR a < -990 LIMIT 1 PARALLEL 12").size(), 1u);
  expect_no_ejector_left(c, {1, 2, 3}, "LIMIT 1 over a union of two indexes");
  EXPECT_EQ(query(*s[2], "DECLARE cur CURSOR FOR SELECT a, b FROM pt PARALLEL 12"), "");
  EXPECT_EQ(query(*s[2], "OPEN cur"), "");
  EXPECT_EQ(rows(*s[2], "FETCH 2 FROM cur").size(), 2u);
  EXPECT_EQ(query(*s[2], "CLOSE cur"), "");
  expect_no_ejector_left(c, {1, 2, 3}, "a cursor closed early");
  EXPECT_EQ(query(*s[3], "SET STATEMENT_TIMEOUT TO 200"), "");
  std::string timed_out = query(*s[3], slow);
  EXPECT_NE(timed_out.find("19011"), std::string::npos) << timed_out;
  // Also while the WITH item is still being filled on every node.
  timed_out = query(*s[3], "WITH w AS (SELECT v.a FROM pt v, pt w, pt x, pt y, pt z WHERE v.c = w.c AND w.c = x.c "
                           "AND x.c = y.c AND y.c = z.c) SELECT CAST(COUNT(*) AS VARCHAR(12)) FROM w PARALLEL 12");
  EXPECT_NE(timed_out.find("19011"), std::string::npos) << timed_out;
  EXPECT_EQ(query(*s[3], "SET STATEMENT_TIMEOUT TO 0"), "");
  expect_no_ejector_left(c, {1, 2, 3}, "a statement time-out");
  EXPECT_EQ(query(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM pt PARALLEL 12"), "600");

  // The scan request to node 3 builds three ejectors there (units 0 to 2),
  // each over its slice of node 3's stores in order, the last taking the
  // rest: with 3 rows a store, 3 x the slice's stores rows each.
  {
    const std::string t21 = query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'P21'");
    const int n3 = atoi(query(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(4)) FROM SYS_GSTORES WHERE NODE_ID1 = 3 AND OBJ_ID = " +
                                         t21).c_str());
    ASSERT_GE(n3, 3) << "round robin gives node 3 a third of the 21 stores";
    const size_t from = c.output(3).size();
    ASSERT_EQ(rows(*s[1], "SELECT k FROM p21 PARALLEL 12").size(), 63u);
    expect_no_ejector_left(c, {3}, "the scan of p21");
    const std::string out = c.output(3).substr(from);
    std::vector<std::pair<int, int>> got;  // (unit, rows)
    for (size_t at = 0; (at = out.find("execute step=", at)) != std::string::npos; at++) {
      int step = 0, lpu = 0, aim = 0, mode = 0, num = 0;
      if (sscanf(out.c_str() + at, "execute step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", &step, &lpu, &aim, &mode,
                 &num) == 5)
        got.emplace_back(lpu, num);
    }
    std::sort(got.begin(), got.end());
    const int per = n3 / 3;
    const std::vector<std::pair<int, int>> want = {{0, 3 * per}, {1, 3 * per}, {2, 3 * (n3 - 2 * per)}};
    EXPECT_EQ(got, want) << "node 3 holds " << n3 << " stores:\n" << out;
  }

  // Node 3 killed during a long parallel query of node 1.
  auto long_query = std::async(std::launch::async, [&] {
    return query(*s[1], slow);
  });
  usleep(1500000);
  c.kill_node(3);
  std::string failed = long_query.get();
  EXPECT_EQ(failed.rfind("E:[E22001]", 0), 0u) << failed;
  for (int id : {1, 2})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  expect_no_ejector_left(c, {1, 2}, "node 3 died");
  EXPECT_EQ(query(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(4)) FROM SYS_TABLES WHERE TABLE_NAME = 'PT'"), "1");
}

}  // namespace
