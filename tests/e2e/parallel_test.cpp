// Parallel queries against the real server with four processing elements:
// every query of a table runs with PARALLEL 1 to 4 and must give the rows
// of its serial plan (as multisets) over random data with NULLs, an empty
// table, a DISTINCT that spills and text keys equal under the collation; a
// transaction's own uncommitted rows are seen and another's are not; an
// error inside an ejector reaches the client; an early stop and a statement
// time-out leave the session and the server usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/e2e/server_test.h"
#include "tests/support/wire_client.h"
#include "tools/client.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// Each query's rows at degrees 1 to 4 against its serial plan's.
template <size_t N>
void expect_serial_rows_at_each_degree(RDBC* c, const char* (&queries)[N]) {
  for (const char* q : queries) {
    Rows serial = sorted(sqltest::rows(c, q));
    for (int n = 1; n <= 4; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(sorted(sqltest::rows(c, p)), serial) << p;
    }
  }
}

class ParallelTest : public sqltest::SharedServerTest {
 protected:
  static void SetUpTestSuite() {
    // Small hash memory: a DISTINCT of the big table spills.
    ASSERT_NO_FATAL_FAILURE(
        start_shared("max_parallel = 4;\ntask_thd_num = 24;\nmax_hash_mem = 1;\nmax_trans_modify = 0;\n"));
    RDBC* c = server->login();
    ASSERT_NE(c, nullptr);
    setup(c);
    qvclient::disconnect(c);
  }
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    c = server->login();
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    if (c) qvclient::disconnect(c);
  }

  static void exec(RDBC* conn, const std::string& sql) {
    qvclient::Outcome o = qvclient::run(conn, sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
  }

  // t: 3000 random rows with NULLs; e: empty; big: 100,000 distinct n (the
  // many-groups case). The other tables come with need().
  static void setup(RDBC* conn) {
    loaded().clear();
    exec(conn, "CREATE TABLE t (a INT, b VARCHAR(12), c INT, d NUMERIC(12,2))");
    exec(conn, "CREATE TABLE e (a INT, b VARCHAR(12))");
    exec(conn, "CREATE TABLE ten (n INT)");
    exec(conn, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
    exec(conn, "CREATE TABLE big (n INT, s VARCHAR(20))");
    exec(conn,
         "INSERT INTO big SELECT a.n + 10*b.n + 100*c.n + 1000*d.n + 10000*e.n, 'k' || (a.n + 10*b.n) "
         "FROM ten a, ten b, ten c, ten d, ten e");
    std::mt19937 rng(132);
    auto maybe_null = [&](const std::string& v) { return rng() % 9 == 0 ? std::string("NULL") : v; };
    for (int batch = 0; batch < 6; batch++) {
      std::string sql = "INSERT INTO t VALUES ";
      for (int i = 0; i < 500; i++) {
        int a = static_cast<int>(rng() % 2001) - 1000;
        std::string b = "'s" + std::to_string(rng() % 40) + "'";
        int cc = static_cast<int>(rng() % 50);
        std::string d = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
        sql += (i ? "," : "") + std::string("(") + maybe_null(std::to_string(a)) + "," + maybe_null(b) + "," +
               maybe_null(std::to_string(cc)) + "," + maybe_null(d) + ")";
      }
      exec(conn, sql);
    }
  }

  // The tables of a few cases, loaded by the first case that names them:
  // each case runs on a server of its own in the test runs, so a case loads
  // only what it reads.
  static void need(RDBC* conn, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (!loaded().insert(name).second) continue;
      std::string t = name;
      if (t == "sk") {
        // 100,000 rows, key 7 on 3,000 of them (a skewed build side that
        // still fits a partition).
        exec(conn, "CREATE TABLE sk (k INT, v INT)");
        exec(conn, "INSERT INTO sk SELECT 7, n FROM big WHERE n < 3000");
        exec(conn, "INSERT INTO sk SELECT n, n FROM big WHERE n >= 3000");
      } else if (t == "ix") {
        // 30,000 indexed rows (n, n mod 7, a key 900 three times, one NULL
        // key).
        exec(conn, "CREATE TABLE ix (n INT, m INT, s VARCHAR(20))");
        exec(conn, "INSERT INTO ix SELECT n, MOD(n, 7), 'i' || TO_CHAR(n) FROM big WHERE n < 30000");
        exec(conn, "INSERT INTO ix VALUES (900, 1, 'dup1'), (900, 2, 'dup2'), (NULL, 3, 'nul')");
        exec(conn, "CREATE INDEX ix_n ON ix (n)");
        // Known to be large, while the unanalysed driving tables look small:
        // the planner joins them through the index.
        exec(conn, "ANALYZE TABLE ix COMPUTE STATISTICS");
      } else if (t == "cs") {
        // Four words in several spellings of case and trailing blanks (50
        // rows each) and NULLs, all one under the default collation. Stored
        // in n order, so that the workers a scan deals its rows to in turn
        // each meet a word first in another spelling (a grouping keeps the
        // first).
        exec(conn, "CREATE TABLE cs (s VARCHAR(5), n INT)");
        exec(conn,
             "INSERT INTO cs SELECT CASE MOD(n, 15) WHEN 0 THEN 'b' WHEN 1 THEN 'B' WHEN 2 THEN 'b ' WHEN 3 THEN "
             "'B  ' WHEN 4 THEN 'x' WHEN 5 THEN 'X' WHEN 6 THEN 'x   ' WHEN 7 THEN 'ab' WHEN 8 THEN 'AB' WHEN 9 "
             "THEN 'aB ' WHEN 10 THEN 'Ab' WHEN 11 THEN 'qq' WHEN 12 THEN 'QQ' WHEN 13 THEN 'qQ ' END, n FROM big "
             "WHERE n < 750 ORDER BY n");
      } else if (t == "tr") {
        // A forest of 3,000 rows: 30 roots (pid NULL), every other row below
        // a random earlier row, so no cycle; a few rows below two parents
        // (the pair (id, pid) repeated with another pid).
        exec(conn, "CREATE TABLE tr (id INT, pid INT, name VARCHAR(12))");
        std::mt19937 rng(165);
        std::string sql;
        for (int id = 1; id <= 3000; id++) {
          std::string pid = id <= 30 ? "NULL" : std::to_string(1 + static_cast<int>(rng() % static_cast<unsigned>(id - 1)));
          sql += (sql.empty() ? "INSERT INTO tr VALUES " : ",") + std::string("(") + std::to_string(id) + "," + pid +
                 ",'n" + std::to_string(id) + "')";
          if (id % 500 == 0) {
            exec(conn, sql);
            sql.clear();
          }
        }
        exec(conn, "INSERT INTO tr VALUES (2500, 7, 'n2500'), (2900, 3, 'n2900')");
      } else if (t == "hot") {
        // 30,000 rows of one key, more than the work area holds.
        exec(conn, "CREATE TABLE hot (k INT, v VARCHAR(40))");
        exec(conn, "INSERT INTO hot SELECT 11, LPAD(TO_CHAR(n), 40, 'h') FROM big WHERE n < 30000");
      } else if (t == "io") {
        // An index-organised table of 20,000 rows keyed by n.
        exec(conn, "CREATE TABLE io (n INT PRIMARY KEY, m INT, s VARCHAR(20)) ORGANIZATION INDEX");
        exec(conn, "INSERT INTO io SELECT n, MOD(n, 13), 'o' || TO_CHAR(n) FROM big WHERE n < 20000");
      } else if (t == "ixp") {
        // 12,000 rows over four hash partitions, each with a tablet of the
        // index on (n, m): one producer of row positions per tablet.
        exec(conn, "CREATE TABLE ixp (n INT, m INT, s VARCHAR(20)) PARTITION BY HASH (n) PARTITIONS 4");
        exec(conn, "INSERT INTO ixp SELECT n, MOD(n, 5), 'p' || TO_CHAR(n) FROM big WHERE n < 12000");
        exec(conn, "INSERT INTO ixp VALUES (77, 1, 'dup'), (77, 2, 'dup2'), (NULL, 0, 'nul')");
        exec(conn, "CREATE INDEX ixp_nm ON ixp (n, m)");
        exec(conn, "ANALYZE TABLE ixp COMPUTE STATISTICS");
      } else if (t == "sm") {
        // 160 rows of t (a > 900) and 2,500 of big: pairs enough for the
        // nested loops, an inner side that outgrows the join's memory cache.
        exec(conn, "CREATE TABLE sm (a INT, b VARCHAR(12), c INT)");
        exec(conn, "INSERT INTO sm SELECT a, b, c FROM t WHERE a > 900");
        exec(conn, "CREATE TABLE mid (n INT, s VARCHAR(20))");
        exec(conn, "INSERT INTO mid SELECT n, s FROM big WHERE n < 2500");
      } else {
        FAIL() << "no table " << t;
      }
    }
  }
  static std::set<std::string>& loaded() {
    static std::set<std::string> names;
    return names;
  }

  qvtest::ThdScope scope_;
  RDBC* c = nullptr;
};

TEST_F(ParallelTest, EveryDegreeGivesTheSerialRows) {
  const char* queries[] = {
      "SELECT a, b, c, d FROM t",
      "SELECT a, b FROM t WHERE c > 10",
      "SELECT a + c, d FROM t WHERE a < 0 AND b LIKE 's1%'",
      "SELECT COUNT(*), SUM(a), AVG(a), MIN(b), MAX(b) FROM t WHERE c > 10",
      "SELECT COUNT(a), COUNT(*), MIN(c), MAX(c), SUM(d), AVG(d), MIN(d), MAX(d) FROM t",
      "SELECT COUNT(*), SUM(a), MIN(b) FROM t WHERE c > 1000",
      "SELECT COUNT(DISTINCT b), SUM(DISTINCT c), COUNT(*) FROM t",
      "SELECT COUNT(DISTINCT b), COUNT(*), SUM(a), MAX(d) FROM t",
      "SELECT SUM(DISTINCT c), AVG(DISTINCT c), COUNT(c) FROM t WHERE a > 0",
      "SELECT COUNT(DISTINCT MOD(n, 30000)), SUM(n) FROM big",
      "SELECT COUNT(DISTINCT a) FROM e",
      // Serially (max_hash_mem 1) the distinct values spill.
      "SELECT COUNT(DISTINCT s || '-' || TO_CHAR(n)), COUNT(*) FROM big",
      "SELECT SUM(a) * 2 + 1, MAX(b) || '!' FROM t",
      "SELECT DISTINCT b FROM t",
      "SELECT DISTINCT c, b FROM t WHERE a > 0",
      "SELECT DISTINCT MOD(a, 7) FROM t",
      "SELECT COUNT(*), SUM(a), MAX(b) FROM e",
      "SELECT DISTINCT a, b FROM e",
      "SELECT a, b FROM e",
      "SELECT COUNT(*), SUM(n), MIN(s), MAX(s) FROM big WHERE MOD(n, 3) = 1",
      "SELECT DISTINCT n, s FROM big",
  };
  expect_serial_rows_at_each_degree(c, queries);
}

// Hash joins of every type at degrees 1 to 4 against the serial plan: NULL
// keys, empty sides, the 100,000-row tables whose build side spills to
// partition files (max_hash_mem 1), a skewed build side, a join over a join,
// and conditions beside the key equality.
TEST_F(ParallelTest, HashJoinsGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sk"}));
  const char* queries[] = {
      // Join types over random rows with NULL keys.
      "SELECT x.a, x.b, y.c, y.d FROM t x JOIN t y ON x.a = y.c",
      "SELECT x.a, x.b, y.a, y.b FROM t x LEFT JOIN t y ON x.c = y.a",
      "SELECT x.a, x.b, y.a, y.b FROM t x RIGHT JOIN t y ON x.c = y.a",
      "SELECT x.a, x.c, y.a, y.c FROM t x FULL JOIN t y ON x.c = y.a",
      "SELECT x.a, y.a FROM t x JOIN t y ON x.b = y.b AND x.c = y.c AND x.a < y.a",
      "SELECT x.a, y.a FROM t x LEFT JOIN t y ON x.c = y.c AND x.a > y.a + 1900",
      "SELECT x.b, COUNT(*) FROM t x JOIN t y ON x.b = y.b GROUP BY x.b",
      "SELECT COUNT(*), SUM(x.a), MIN(y.b), MAX(y.d) FROM t x JOIN t y ON x.c = y.c",
      "SELECT DISTINCT x.b, y.c FROM t x JOIN t y ON x.a = y.a",
      "SELECT x.a, y.c, z.b FROM t x JOIN t y ON x.a = y.a JOIN t z ON y.c = z.c WHERE z.a > 900",
      // Empty sides.
      "SELECT x.a, y.a FROM t x JOIN e y ON x.a = y.a",
      "SELECT x.a, y.a FROM e x JOIN t y ON x.a = y.a",
      "SELECT x.a, x.b, y.b FROM t x LEFT JOIN e y ON x.a = y.a",
      "SELECT x.a, y.b FROM t x RIGHT JOIN e y ON x.a = y.a",
      "SELECT x.a, y.a, y.b FROM e x FULL JOIN t y ON x.a = y.a",
      "SELECT x.a, y.a FROM e x FULL JOIN e y ON x.a = y.a",
      // Spilled build sides, with unmatched rows on both sides.
      "SELECT COUNT(*), SUM(x.n), MAX(y.s) FROM big x JOIN big y ON x.n = y.n",
      "SELECT x.n, y.n FROM big x FULL JOIN big y ON x.n = y.n + 95000",
      "SELECT x.n, y.s FROM big x LEFT JOIN big y ON x.n = y.n - 99990",
      "SELECT x.n, y.n FROM big x RIGHT JOIN big y ON x.n + 99990 = y.n",
      "SELECT COUNT(*), SUM(y.v) FROM big x JOIN sk y ON x.n = y.k",
      // The skewed build side x (3,100 rows, 3,000 of key 7) probed by 10
      // rows of key 7 among 97,000 others: 30,000 rows in one group.
      "SELECT x.k, COUNT(*) FROM sk x JOIN sk y ON x.k = y.k WHERE x.v < 3100 AND (y.v < 10 OR y.v >= 3000) GROUP BY "
      "x.k",
  };
  expect_serial_rows_at_each_degree(c, queries);
}

// Hash sublinks of every kind (IN, NOT IN, EXISTS, NOT EXISTS, ANY, ALL),
// over empty and spilling sides, at degrees 1 to 4 against the serial plan.
TEST_F(ParallelTest, HashSublinksGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sk"}));
  const char* queries[] = {
      "SELECT a, b FROM t WHERE a IN (SELECT c FROM t)",
      "SELECT a, b FROM t x WHERE EXISTS (SELECT 1 FROM t y WHERE y.c = x.a)",
      "SELECT a, b FROM t x WHERE NOT EXISTS (SELECT 1 FROM t y WHERE y.c = x.a)",
      "SELECT a, b FROM t x WHERE EXISTS (SELECT 1 FROM t y WHERE y.c = x.c AND y.a > x.a + 1500)",
      "SELECT a, b FROM t x WHERE x.a > ANY (SELECT y.a FROM t y WHERE y.c = x.c)",
      "SELECT a, b FROM t x WHERE x.a >= ALL (SELECT y.a FROM t y WHERE y.c = x.c)",
      "SELECT a, b FROM t x WHERE x.a NOT IN (SELECT c FROM t)",
      "SELECT a FROM t WHERE a IN (SELECT a FROM e)",
      "SELECT a FROM t x WHERE NOT EXISTS (SELECT 1 FROM e y WHERE y.a = x.a)",
      "SELECT COUNT(*) FROM t x WHERE EXISTS (SELECT 1 FROM e y WHERE y.a = x.a)",
      "SELECT a FROM e x WHERE NOT EXISTS (SELECT 1 FROM t y WHERE y.a = x.a)",
      "SELECT COUNT(*), SUM(n) FROM big WHERE n IN (SELECT k FROM sk)",
      "SELECT COUNT(*), SUM(n) FROM big x WHERE NOT EXISTS (SELECT 1 FROM sk y WHERE y.k = x.n + 3)",
      "SELECT COUNT(*), MAX(v) FROM sk x WHERE EXISTS (SELECT 1 FROM big y WHERE y.n = x.k)",
  };
  expect_serial_rows_at_each_degree(c, queries);
}

// GROUP BY (few and many groups, NULL keys, HAVING, expressions over the
// groups), grouping sets and the aggregates that run in one step at
// degrees 1 to 4 against the serial plan.
TEST_F(ParallelTest, GroupingsGiveTheSerialRows) {
  const char* queries[] = {
      "SELECT c, COUNT(*), SUM(a), AVG(a), MIN(b) FROM t GROUP BY c",
      "SELECT b, c, COUNT(a), MAX(d), MIN(d), SUM(d) FROM t GROUP BY b, c",
      "SELECT MOD(a, 10), COUNT(*), SUM(c) FROM t GROUP BY MOD(a, 10)",
      "SELECT b, COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 70",
      "SELECT c, SUM(a) * 2, MAX(b) || '!' FROM t WHERE a > 0 GROUP BY c",
      "SELECT c, MIN(b), MAX(b), COUNT(b) FROM t GROUP BY c",
      "SELECT MOD(n, 4000), COUNT(*), MIN(s), MAX(s) FROM big GROUP BY MOD(n, 4000)",
      "SELECT s, COUNT(*), SUM(n), AVG(n) FROM big GROUP BY s",
      "SELECT b, COUNT(DISTINCT c), SUM(DISTINCT a) FROM t GROUP BY b",
      "SELECT a, COUNT(*) FROM e GROUP BY a",
      "SELECT b, c, COUNT(*), SUM(a) FROM t GROUP BY ROLLUP(b, c)",
      "SELECT b, c, COUNT(*), SUM(a), GROUPING(b), GROUPING(c) FROM t GROUP BY CUBE(b, c)",
      "SELECT b, c, MIN(d), MAX(a) FROM t GROUP BY GROUPING SETS ((b), (c), ())",
      "SELECT MOD(n, 100), MOD(n, 7), COUNT(*), SUM(n) FROM big GROUP BY ROLLUP(MOD(n, 100), MOD(n, 7))",
      "SELECT b, COUNT(*) FROM t GROUP BY ROLLUP(b) HAVING COUNT(*) > 60",
      "SELECT a, COUNT(*) FROM e GROUP BY ROLLUP(a)",
      "SELECT x.c, COUNT(*), SUM(y.a) FROM t x JOIN t y ON x.a = y.a GROUP BY x.c",
  };
  expect_serial_rows_at_each_degree(c, queries);
  // 100,000 groups outgrow the work area (max_hash_mem 1) serially and on
  // every instance: the system global area refuses a group item (1040, sent
  // as 19213), then the session goes on.
  for (const char* deg : {"", " PARALLEL 4", " PARALLEL 2"})
    for (std::string q : {"SELECT n, COUNT(*), MIN(s) FROM big GROUP BY n",
                          "SELECT n, s, COUNT(*) FROM big GROUP BY ROLLUP(n, s)",
                          "SELECT n, s, COUNT(*) FROM big GROUP BY CUBE(n, s)"}) {
      qvclient::Outcome o = qvclient::run(c, q + deg);
      EXPECT_FALSE(o.ok) << q << deg;
      EXPECT_NE(o.error.find("19213"), std::string::npos) << q << deg << ": " << o.error;
      EXPECT_NE(o.error.find("分配系统全局区内存失败"), std::string::npos) << q << deg << ": " << o.error;
      EXPECT_EQ(sqltest::count_of(c, std::string("SELECT COUNT(*) FROM big") + deg), 100000);
    }
}

// Index joins and index sublinks: the driving side of 60,000 rows of big
// makes more than one batch of 10,000 on every instance (its rows go by the
// hash of their keys: some 15,000 each at degree 4); a key that three index
// rows share, a NULL key, keys no row has, and every sublink kind.
TEST_F(ParallelTest, IndexJoinsAndIndexSublinksGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"ix"}));
  // Conditions that keep every row of t and the 60,000 first of big but
  // make a driving side look small, so that the planner probes ix through
  // its index.
#define SMALL_BIG "x.n + 1 > 0 AND x.n * 2 >= 0 AND MOD(x.n, 1) = 0 AND x.s LIKE 'k%' AND x.n < 60000"
#define SMALL_T "x.a + 1 > 0 AND x.a * 2 >= 0 AND MOD(x.c, 1) = 0 AND x.b LIKE 's%'"
  const char* queries[] = {
      "SELECT x.n, y.m, y.s FROM big x JOIN ix y ON y.n = x.n WHERE " SMALL_BIG,
      "SELECT COUNT(*), SUM(y.m), MAX(y.s) FROM big x JOIN ix y ON y.n = x.n WHERE " SMALL_BIG,
      "SELECT x.n, y.s FROM big x RIGHT JOIN ix y ON y.n = x.n + 99990 WHERE " SMALL_BIG,
      "SELECT x.a, y.s FROM t x JOIN ix y ON y.n = x.c WHERE " SMALL_T,
      "SELECT x.a, y.s FROM t x JOIN ix y ON y.n = x.a + 900 AND y.m < 3 WHERE " SMALL_T,
      "SELECT x.a, y.n FROM e x JOIN ix y ON y.n = x.a",
      "SELECT a, b FROM t x WHERE " SMALL_T " AND EXISTS (SELECT 1 FROM ix y WHERE y.n = x.a)",
      "SELECT a, b FROM t x WHERE " SMALL_T " AND NOT EXISTS (SELECT 1 FROM ix y WHERE y.n = x.a)",
      "SELECT a, b FROM t x WHERE " SMALL_T " AND x.c > ANY (SELECT y.m FROM ix y WHERE y.n = x.a)",
      "SELECT a, b FROM t x WHERE " SMALL_T " AND x.c >= ALL (SELECT y.m FROM ix y WHERE y.n = x.a)",
      "SELECT a, b FROM t x WHERE " SMALL_T " AND x.a IN (SELECT y.n FROM ix y)",
      "SELECT COUNT(*), SUM(n) FROM big x WHERE " SMALL_BIG " AND EXISTS (SELECT 1 FROM ix y WHERE y.n = x.n)",
      "SELECT COUNT(*), SUM(n) FROM big x WHERE " SMALL_BIG " AND NOT EXISTS (SELECT 1 FROM ix y WHERE y.n = x.n)",
      "SELECT COUNT(*), SUM(n) FROM big x WHERE " SMALL_BIG " AND x.n + 3 IN (SELECT y.n FROM ix y)",
      "SELECT a FROM e x WHERE NOT EXISTS (SELECT 1 FROM ix y WHERE y.n = x.a)",
      // The subquery's rows gathered, the outer index scanned with their
      // keys: 60,000 of them make more than one batch on every instance.
      "SELECT n, s FROM ix y WHERE n IN (SELECT x.n FROM big x WHERE " SMALL_BIG ")",
      "SELECT n, s FROM ix y WHERE EXISTS (SELECT 1 FROM big x WHERE x.n = y.n AND " SMALL_BIG ")",
      "SELECT n, s FROM ix y WHERE n IN (SELECT x.c FROM t x WHERE " SMALL_T ")",
  };
  // The index forms run under the collector.
  for (const char* q : {queries[0], queries[6], queries[15]}) {
    Rows r = sqltest::rows(c, std::string("EXPLAIN ") + q + " PARALLEL 4");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0][0].find("EjCollector"), std::string::npos) << q << "\n" << r[0][0];
    EXPECT_NE(r[0][0].find("Index"), std::string::npos) << q << "\n" << r[0][0];
  }
  expect_serial_rows_at_each_degree(c, queries);
  // A single-row comparison with a second matching row fails alike.
  for (const char* deg : {"", " PARALLEL 4"}) {
    qvclient::Outcome o =
        qvclient::run(c, std::string("SELECT a FROM t x WHERE x.c = (SELECT y.m FROM ix y WHERE y.n = 900)") + deg);
    EXPECT_FALSE(o.ok) << deg;
  }
#undef SMALL_BIG
#undef SMALL_T
}

// Random GROUP BY and grouping-set statements over random keys at a random
// degree against the serial plan; QV_PAR_SEED picks the seed (printed).
TEST_F(ParallelTest, RandomGroupingsGiveTheSerialRows) {
  const char* env = std::getenv("QV_PAR_SEED");
  uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  std::cout << "[ parallel ] seed " << seed << " (QV_PAR_SEED)\n";
  std::mt19937 rng(seed);
  const char* keys[] = {"a", "b", "c", "MOD(a, 5)", "d"};
  const char* aggrs[] = {"COUNT(*)", "COUNT(a)", "SUM(a)", "AVG(c)", "MIN(b)", "MAX(d)", "SUM(d)", "MIN(a)"};
  const char* wheres[] = {"", " WHERE a > 0", " WHERE c < 10", " WHERE b IS NULL", " WHERE a > 2000"};
  const char* forms[] = {"%s", "ROLLUP(%s)", "CUBE(%s)"};
  for (int i = 0; i < 15; i++) {
    int nk = 1 + static_cast<int>(rng() % 2);
    std::string k = keys[rng() % 5];
    if (nk == 2) {
      std::string k2 = keys[rng() % 5];
      if (k2 != k) k += ", " + k2;
    }
    std::string sel = k;
    for (int j = 0, na = 1 + static_cast<int>(rng() % 3); j < na; j++) sel += std::string(", ") + aggrs[rng() % 8];
    char grp[128];
    snprintf(grp, sizeof grp, forms[rng() % 3], k.c_str());
    std::string q = "SELECT " + sel + " FROM t" + wheres[rng() % 5] + " GROUP BY " + grp;
    Rows serial = sorted(sqltest::rows(c, q));
    std::string p = q + " PARALLEL " + std::to_string(1 + rng() % 4);
    EXPECT_EQ(sorted(sqltest::rows(c, p)), serial) << "seed " << seed << ": " << p;
  }
}

// Numbers of mixed scales (c * 1.0 beside c * 1.00 and c + 0.000): the rows
// go to the DISTINCT, grouping and join tasks by value, so equal values meet
// in one task. Which of equal values a DISTINCT or a group keeps is either's:
// the answers are compared at one scale.
TEST_F(ParallelTest, MixedScaleNumbersMeetByValue) {
  auto one_scale = [](Rows r) {
    for (auto& row : r)
      for (auto& cell : row)
        if (cell.find('.') != std::string::npos && cell.find_first_not_of("-0123456789.") == std::string::npos) {
          cell.erase(cell.find_last_not_of('0') + 1);
          if (cell.back() == '.') cell.pop_back();
        }
    return sorted(r);
  };
  auto v = [](const char* x) {
    std::string t = x;
    return "CASE MOD(" + t + ".a, 3) WHEN 0 THEN " + t + ".c * 1.0 WHEN 1 THEN " + t + ".c * 1.00 ELSE " + t +
           ".c + 0.000 END";
  };
  const std::string queries[] = {
      "SELECT DISTINCT " + v("t") + " FROM t",
      "SELECT DISTINCT " + v("t") + ", b FROM t WHERE a > 0",
      "SELECT " + v("t") + ", COUNT(*), SUM(a) FROM t GROUP BY " + v("t"),
      "SELECT x.a, y.a FROM t x JOIN t y ON " + v("x") + " = " + v("y") + " WHERE x.a > 900 AND y.a < -900",
      "SELECT COUNT(*) FROM t x JOIN t y ON " + v("x") + " = " + v("y"),
      // One DISTINCT aggregate: the rows go to the units by its value.
      "SELECT COUNT(DISTINCT " + v("t") + "), SUM(DISTINCT " + v("t") + ") FROM t",
      "SELECT COUNT(DISTINCT " + v("t") + "), COUNT(*), SUM(a), MIN(b) FROM t WHERE a > 0",
  };
  size_t values = sqltest::rows(c, "SELECT DISTINCT c FROM t").size();
  EXPECT_EQ(sqltest::rows(c, queries[0]).size(), values);
  for (const std::string& q : queries) {
    Rows serial = one_scale(sqltest::rows(c, q));
    for (int n = 2; n <= 4; n++) {
      std::string p = q + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(one_scale(sqltest::rows(c, p)), serial) << p;
    }
  }
}

// Text keys equal under the collation ('b', 'B', 'b ') go to one join,
// grouping or DISTINCT task. Which spelling a group or DISTINCT keeps is
// either's: the answers are compared in one spelling.
TEST_F(ParallelTest, TextKeysEqualUnderTheCollationMeetInOneTask) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"cs"}));
  auto one_spelling = [](Rows r) {
    for (auto& row : r)
      for (auto& cell : row) {
        std::transform(cell.begin(), cell.end(), cell.begin(), [](unsigned char ch) { return std::tolower(ch); });
        cell.erase(cell.find_last_not_of(' ') + 1);
      }
    return sorted(r);
  };
  // 4 words of 150 or 200 rows each: 2 x 200^2 + 2 x 150^2 pairs.
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM cs x JOIN cs y ON x.s = y.s"), 125000);
  EXPECT_EQ(sqltest::rows(c, "SELECT DISTINCT s FROM cs").size(), 5u);
  const char* queries[] = {
      "SELECT COUNT(*) FROM cs x JOIN cs y ON x.s = y.s",
      "SELECT x.n, y.n FROM cs x JOIN cs y ON x.s = y.s WHERE x.n < 40",
      "SELECT x.n, y.n FROM cs x LEFT JOIN cs y ON x.s = y.s AND y.n < 20",
      "SELECT s, COUNT(*), SUM(n) FROM cs GROUP BY s",
      "SELECT COUNT(*), MIN(n) FROM cs GROUP BY s, MOD(n, 2)",
      "SELECT DISTINCT s FROM cs",
      "SELECT COUNT(DISTINCT s), COUNT(*), MAX(n) FROM cs",
      "SELECT n FROM cs x WHERE x.s IN (SELECT s FROM cs y WHERE y.n < 15)",
      "SELECT n FROM cs x WHERE NOT EXISTS (SELECT 1 FROM cs y WHERE y.s = x.s AND y.n < 2)",
  };
  for (const char* q : queries) {
    Rows serial = one_spelling(sqltest::rows(c, q));
    for (int n = 2; n <= 4; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(one_spelling(sqltest::rows(c, p)), serial) << p;
    }
  }
}

TEST_F(ParallelTest, JoinsAndPulledUpSublinksOfTableScansRunUnderTheCollector) {
  const char* parallel[] = {
      "EXPLAIN SELECT x.a, y.b FROM t x FULL JOIN t y ON x.a = y.c PARALLEL 4",
      "EXPLAIN SELECT COUNT(*) FROM t x JOIN t y ON x.a = y.a JOIN t z ON y.c = z.c PARALLEL 4",
      "EXPLAIN SELECT a FROM t x WHERE NOT EXISTS (SELECT 1 FROM t y WHERE y.c = x.a) PARALLEL 4",
      "EXPLAIN SELECT c, COUNT(*), SUM(a) FROM t GROUP BY c PARALLEL 4",
      "EXPLAIN SELECT b, c, COUNT(*) FROM t GROUP BY ROLLUP(b, c) PARALLEL 4",
      "EXPLAIN SELECT b, c, COUNT(*) FROM t GROUP BY CUBE(b, c) PARALLEL 4",
      "EXPLAIN SELECT b, c, COUNT(*) FROM t GROUP BY GROUPING SETS ((b), (c), ()) PARALLEL 4",
  };
  for (const char* q : parallel) {
    Rows r = sqltest::rows(c, q);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0][0].find("EjCollector"), std::string::npos) << q << "\n" << r[0][0];
  }
  // The uncorrelated NOT IN reads its whole subquery for its NULL rule:
  // serial.
  Rows r = sqltest::rows(c, "EXPLAIN SELECT a FROM t WHERE a NOT IN (SELECT c FROM t) PARALLEL 4");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].find("EjCollector"), std::string::npos) << r[0][0];
}

// Build rows of one key that outgrow the work area even in their partition
// (hot: 30,000 rows of one key, max_hash_mem 1) fail the join and the
// sublink with the memory error in parallel as serially; the session, the
// server and the tables stay usable.
TEST_F(ParallelTest, APartitionThatDoesNotFitFailsAndTheSessionGoesOn) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sk", "hot"}));
  for (const char* deg : {"", " PARALLEL 4"})
    for (std::string q : {"SELECT COUNT(*), MAX(x.v), MAX(y.v) FROM hot x JOIN hot y ON x.k = y.k",
                          "SELECT COUNT(*) FROM hot x WHERE NOT EXISTS (SELECT 1 FROM hot y WHERE y.k = x.k AND "
                          "y.v < x.v AND y.v > x.v)"}) {
      qvclient::Outcome o = qvclient::run(c, q + deg);
      EXPECT_FALSE(o.ok) << q << deg;
      EXPECT_NE(o.error.find("19016"), std::string::npos) << o.error;
      EXPECT_EQ(sqltest::count_of(c, std::string("SELECT COUNT(*) FROM big x JOIN sk y ON x.n = y.v") + deg),
                100000);
    }
  exec(c, "CREATE TABLE hot2 (k INT)");
  exec(c, "INSERT INTO hot2 SELECT k FROM hot WHERE v < 'hhh'");
  exec(c, "DROP TABLE hot2");
}

// A statement time-out stops a parallel join; the session goes on.
TEST_F(ParallelTest, ATimedOutParallelJoinStopsAndTheSessionGoesOn) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sk"}));
  exec(c, "SET STATEMENT_TIMEOUT TO 20");
  for (int i = 0; i < 2; i++) {
    qvclient::Outcome o = qvclient::run(
        c, "SELECT COUNT(*) FROM big x JOIN big y ON x.n = y.n WHERE LENGTH(REPLACE(LPAD(TO_CHAR(x.n), 400, 'x'), "
           "'x', 'yz')) = 7 PARALLEL 4");
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("19011"), std::string::npos) << o.error;
  }
  // A grouping whose key takes long to compute, in both of its steps (long
  // enough that an optimised build under load still outlasts the time-out).
  for (const char* grp : {"", "ROLLUP"}) {
    qvclient::Outcome o = qvclient::run(
        c, std::string("SELECT COUNT(*) FROM big GROUP BY ") + grp +
               "(LENGTH(REPLACE(LPAD(TO_CHAR(n), 3000, 'x'), 'x', 'yz')) + MOD(n, 50)) PARALLEL 4");
    EXPECT_FALSE(o.ok) << grp;
    EXPECT_NE(o.error.find("19011"), std::string::npos) << o.error;
  }
  exec(c, "SET STATEMENT_TIMEOUT TO 0");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM big x JOIN sk y ON x.n = y.v PARALLEL 4"), 100000);
}

// A statement time-out also stops the parallel shapes whose workers spend
// long on their own between rows: a DISTINCT aggregate (its values sorted
// and walked in one ejector) and a DISTINCT whose partitions are reloaded.
TEST_F(ParallelTest, ATimedOutParallelDistinctStopsAndTheSessionGoesOn) {
  const char* slow = "LENGTH(REPLACE(LPAD(TO_CHAR(n), 400, 'x'), 'x', 'yz'))";
  const std::string queries[] = {
      std::string("SELECT COUNT(DISTINCT ") + slow + " + n) FROM big PARALLEL 4",
      std::string("SELECT COUNT(*) FROM (SELECT DISTINCT MOD(n, 7), ") + slow + " FROM big) PARALLEL 4",
  };
  exec(c, "SET STATEMENT_TIMEOUT TO 20");
  for (const std::string& q : queries) {
    qvclient::Outcome o = qvclient::run(c, q);
    EXPECT_FALSE(o.ok) << q;
    EXPECT_NE(o.error.find("19011"), std::string::npos) << q << ": " << o.error;
  }
  exec(c, "SET STATEMENT_TIMEOUT TO 0");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(DISTINCT n) FROM big PARALLEL 4"), 100000);
}

TEST_F(ParallelTest, ExplainShowsTheCollectorAboveTheParallelOperators) {
  Rows r = sqltest::rows(c, "EXPLAIN SELECT COUNT(*), SUM(a) FROM t WHERE c > 10 PARALLEL 4");
  ASSERT_EQ(r.size(), 1u);
  const std::string& text = r[0][0];
  size_t coll = text.find("EjCollector "), aggr = text.find("Aggr["), scan = text.find("SeqScan[");
  ASSERT_NE(coll, std::string::npos) << text;
  EXPECT_LT(coll, aggr) << text;
  EXPECT_LT(aggr, scan) << text;
  // A plan without a parallel form runs serially.
  r = sqltest::rows(c, "EXPLAIN SELECT a FROM t FOR UPDATE PARALLEL 4");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].find("EjCollector"), std::string::npos) << r[0][0];
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM (SELECT a FROM t ORDER BY a) PARALLEL 4"), 3000);
}

// ORDER BY above a parallel grouping, aggregation or join with grouping
// (the sort above the collector), and ORDER BY ... LIMIT over a parallel
// scan or join (each unit's first rows, the statement's sort picking the
// first of them): the serial plan's rows in the serial plan's order at
// degrees 1 to 4. Every order is total, so the sequences compare whole.
TEST_F(ParallelTest, SortsAboveParallelPlansGiveTheSerialOrder) {
  const char* queries[] = {
      "SELECT c, COUNT(*), SUM(a), AVG(d), MIN(b) FROM t GROUP BY c ORDER BY c",
      "SELECT b, c, COUNT(*), SUM(d) FROM t GROUP BY b, c ORDER BY 4 DESC, b, c",
      "SELECT x.c, COUNT(*), SUM(y.a) FROM t x JOIN t y ON x.a = y.a GROUP BY x.c ORDER BY x.c DESC",
      "SELECT c, COUNT(*) FROM t GROUP BY c ORDER BY 2 DESC, c LIMIT 5",
      "SELECT MOD(n, 4000), COUNT(*), MAX(s) FROM big GROUP BY MOD(n, 4000) ORDER BY 1 DESC LIMIT 7",
      "SELECT COUNT(*), SUM(a) FROM t ORDER BY 1",
      "SELECT a, COUNT(*) FROM e GROUP BY a ORDER BY a",
      "SELECT a, b, c, d FROM t ORDER BY a DESC, b, c, d LIMIT 25",
      "SELECT a, b, c, d FROM t ORDER BY d, a, b, c LIMIT 40 OFFSET 7",
      "SELECT n, s FROM big ORDER BY s DESC, n LIMIT 10",
      "SELECT n FROM big WHERE MOD(n, 7) = 3 ORDER BY n LIMIT 5 OFFSET 3",
      "SELECT x.a, y.b FROM t x JOIN t y ON x.a = y.c ORDER BY x.a, y.b LIMIT 30",
      "SELECT a FROM e ORDER BY a LIMIT 3",
  };
  for (const char* q : queries) {
    Rows serial = sqltest::rows(c, q);
    for (int n = 1; n <= 4; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(sqltest::rows(c, p), serial) << p;
    }
  }
  // The sort runs above the collector; a bounded sort also below it.
  for (const char* q : {queries[0], queries[2], queries[7]}) {
    Rows r = sqltest::rows(c, std::string("EXPLAIN ") + q + " PARALLEL 4");
    ASSERT_EQ(r.size(), 1u);
    const std::string& text = r[0][0];
    size_t sort = text.find("Sort"), coll = text.find("EjCollector ");
    ASSERT_NE(coll, std::string::npos) << q << "\n" << text;
    EXPECT_LT(sort, coll) << q << "\n" << text;
  }
}

// The rows of each query at degrees 1 to 8 (the range has 4 elements) in the
// serial plan's order: every order here is total.
template <size_t N>
void expect_serial_sequence_at_each_degree(RDBC* c, const char* (&queries)[N]) {
  for (const char* q : queries) {
    Rows serial = sqltest::rows(c, q);
    for (int n = 1; n <= 8; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(sqltest::rows(c, p), serial) << p;
    }
  }
}

// Whether the EXPLAIN text of q shows the collector above an operator line
// starting with `op`.
void expect_collector_above(RDBC* c, const std::string& q, const char* op) {
  Rows r = sqltest::rows(c, "EXPLAIN " + q);
  ASSERT_EQ(r.size(), 1u) << q;
  const std::string& text = r[0][0];
  size_t coll = text.find("EjCollector "), at = text.find(op);
  ASSERT_NE(coll, std::string::npos) << q << "\n" << text;
  ASSERT_NE(at, std::string::npos) << q << "\n" << text;
  EXPECT_LT(coll, at) << q << "\n" << text;
}

// ORDER BY without a row limit, with DISTINCT and with TOP n WITH TIES: the
// whole order in one ordering ejector below the collector, the serial
// sequence at every degree.
TEST_F(ParallelTest, OrderingsGiveTheSerialSequence) {
  const char* queries[] = {
      "SELECT a, b, c, d FROM t ORDER BY a, b, c, d",
      "SELECT a, b, c, d FROM t ORDER BY d DESC, c, b, a",
      "SELECT DISTINCT c, b FROM t ORDER BY c, b",
      "SELECT DISTINCT MOD(a, 13) FROM t ORDER BY 1 DESC",
      "SELECT DISTINCT c FROM t ORDER BY c LIMIT 4",
      "SELECT n, s FROM big WHERE MOD(n, 11) = 3 ORDER BY s, n",
      "SELECT c, COUNT(*) FROM (SELECT DISTINCT c, b FROM t) GROUP BY c ORDER BY c",
      "SELECT a, b FROM e ORDER BY a",
      "SELECT DISTINCT a FROM e ORDER BY a",
  };
  expect_serial_sequence_at_each_degree(c, queries);
  expect_collector_above(c, "SELECT a FROM t ORDER BY a PARALLEL 4", "Sort");
  expect_collector_above(c, "SELECT DISTINCT b FROM t ORDER BY b PARALLEL 4", "Sort");
  // WITH TIES: the keys' sequence is the serial one; rows tied on the keys
  // come in any order.
  RDBC* ts = server->login(true);
  ASSERT_NE(ts, nullptr);
  for (const char* q : {"SELECT TOP 20 WITH TIES c, a FROM t ORDER BY c", "SELECT TOP 3 WITH TIES c FROM t ORDER BY c DESC",
                        "SELECT TOP 1 WITH TIES n, s FROM big ORDER BY s"}) {
    Rows serial = sqltest::rows(ts, q);
    ASSERT_FALSE(serial.empty()) << q;
    for (int n = 1; n <= 8; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      Rows par = sqltest::rows(ts, p);
      ASSERT_EQ(par.size(), serial.size()) << p;
      for (size_t i = 0; i < par.size(); i++) EXPECT_EQ(par[i][0], serial[i][0]) << p << " row " << i;
      EXPECT_EQ(sorted(par), sorted(serial)) << p;
    }
  }
  // The limit counts rows, ties go on after it, DISTINCT drops a duplicate
  // uncounted; an empty input ends at once.
  exec(c, "CREATE TABLE ties (k INT, v VARCHAR(4))");
  exec(c, "INSERT INTO ties VALUES (1, 'a'), (2, 'b'), (2, 'c'), (2, 'd'), (3, 'e')");
  exec(c, "CREATE TABLE ties2 (k INT)");
  exec(c, "INSERT INTO ties2 VALUES (1), (2), (3), (3), (4)");
  exec(c, "CREATE TABLE dist (v VARCHAR(4))");
  exec(c, "INSERT INTO dist VALUES ('a'), ('a'), ('b'), ('c')");
  struct Case {
    const char* sql;
    Rows want;
  } cases[] = {
      {"SELECT TOP 2 WITH TIES k FROM ties ORDER BY k", {{"1"}, {"2"}, {"2"}, {"2"}}},
      {"SELECT TOP 2 WITH TIES k FROM ties2 ORDER BY k", {{"1"}, {"2"}}},
      {"SELECT TOP 2 DISTINCT v FROM dist ORDER BY v", {{"a"}, {"b"}}},
      {"SELECT TOP 2 WITH TIES a FROM e ORDER BY a", {}},
  };
  for (const Case& k : cases)
    for (int n = 1; n <= 4; n++) {
      std::string p = std::string(k.sql) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(sqltest::rows(ts, p), k.want) << p;
    }
  qvclient::disconnect(ts);
}

// START WITH / CONNECT BY in one hierarchy ejector: the serial set of
// (row, LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ROOT, SYS_CONNECT_BY_PATH) on
// a forest where some rows hang below two parents, with and without START
// WITH, under a grouping and with ORDER BY.
TEST_F(ParallelTest, HierarchiesGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"tr"}));
  const char* queries[] = {
      "SELECT id, LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ROOT(name), SYS_CONNECT_BY_PATH(name, '/') FROM tr "
      "START WITH pid IS NULL CONNECT BY PRIOR id = pid",
      "SELECT id, pid, LEVEL FROM tr START WITH id IN (3, 7, 2500) CONNECT BY PRIOR id = pid",
      "SELECT id, LEVEL, CONNECT_BY_ISLEAF FROM tr WHERE MOD(id, 3) = 0 START WITH pid IS NULL CONNECT BY PRIOR id = "
      "pid AND LEVEL <= 4",
      "SELECT LEVEL, COUNT(*), SUM(id) FROM tr START WITH pid IS NULL CONNECT BY PRIOR id = pid GROUP BY LEVEL",
      "SELECT id, LEVEL FROM tr WHERE id > 2990 CONNECT BY PRIOR id = pid",
      "SELECT a, LEVEL FROM e START WITH a IS NULL CONNECT BY PRIOR a = a",
  };
  expect_serial_rows_at_each_degree(c, queries);
  const char* ordered[] = {
      "SELECT id, LEVEL, SYS_CONNECT_BY_PATH(name, '/') p FROM tr START WITH pid IS NULL CONNECT BY PRIOR id = pid "
      "ORDER BY p, id",
  };
  expect_serial_sequence_at_each_degree(c, ordered);
  expect_collector_above(c, std::string(queries[0]) + " PARALLEL 4", "ConnectBy");
}

// Loops, the depth limit and sibling numbers: a small table (one store, one
// scan ejector), so that the parallel plan reads the rows in the serial
// order and the whole output compares.
TEST_F(ParallelTest, HierarchyLoopsDepthAndSiblingsAsSerially) {
  exec(c, "CREATE TABLE loopy (id INT, pid INT)");
  exec(c, "INSERT INTO loopy VALUES (1, NULL), (2, 1), (3, 2), (1, 3), (9, 9)");
  exec(c, "CREATE TABLE sib (id INT, pid INT)");
  exec(c, "INSERT INTO sib VALUES (1, NULL), (2, 1), (3, 1), (4, 3), (5, NULL)");
  // A chain of 1025 rows: 1024 levels from its head, 1025 from row 0.
  exec(c, "CREATE TABLE chain (id INT, pid INT)");
  exec(c, "INSERT INTO chain SELECT n, n - 1 FROM big WHERE n <= 1024");
  struct Case {
    const char* sql;
    const char* error;  // the error code, or null: the serial rows
  } cases[] = {
      {"SELECT id, LEVEL FROM loopy START WITH id = 1 CONNECT BY PRIOR id = pid", "19228"},
      {"SELECT id, LEVEL, CONNECT_BY_ISCYCLE FROM loopy START WITH id = 1 CONNECT BY NOCYCLE PRIOR id = pid", nullptr},
      {"SELECT id, LEVEL, CONNECT_BY_ISCYCLE FROM loopy START WITH id = 9 CONNECT BY NOCYCLE PRIOR id = pid", nullptr},
      {"SELECT id, LEVEL FROM loopy START WITH id = 9 CONNECT BY PRIOR id = pid", "19228"},
      {"SELECT id, LEVEL, CONNECT_BY_SIBLINGS FROM sib START WITH pid IS NULL CONNECT BY PRIOR id = pid", nullptr},
      {"SELECT MAX(LEVEL), COUNT(*) FROM chain START WITH id = 1 CONNECT BY PRIOR id = pid", nullptr},
      {"SELECT MAX(LEVEL) FROM chain START WITH id = 0 CONNECT BY PRIOR id = pid", "19229"},
  };
  for (const Case& k : cases) {
    qvclient::Outcome serial = qvclient::run(c, k.sql);
    if (k.error) {
      EXPECT_FALSE(serial.ok) << k.sql;
      EXPECT_NE(serial.error.find(k.error), std::string::npos) << k.sql << ": " << serial.error;
    } else {
      EXPECT_TRUE(serial.ok) << k.sql << ": " << serial.error;
    }
    for (int n = 1; n <= 4; n++) {
      std::string p = std::string(k.sql) + " PARALLEL " + std::to_string(n);
      qvclient::Outcome o = qvclient::run(c, p);
      EXPECT_EQ(o.ok, serial.ok) << p << ": " << o.error;
      if (k.error) EXPECT_NE(o.error.find(k.error), std::string::npos) << p << ": " << o.error;
      else EXPECT_EQ(o.rows, serial.rows) << p;
    }
  }
  // A row whose parent key two roots share hangs in both trees, at a level
  // relative to each.
  exec(c, "CREATE TABLE two (id INT, k INT, pk INT)");
  exec(c, "INSERT INTO two VALUES (1, 5, NULL), (2, 5, NULL), (3, NULL, 5)");
  for (int n = 1; n <= 4; n++)
    EXPECT_EQ(sorted(sqltest::rows(c, "SELECT id, LEVEL, CONNECT_BY_ROOT(id) FROM two START WITH pk IS NULL CONNECT "
                                      "BY PRIOR k = pk PARALLEL " + std::to_string(n))),
              (Rows{{"1", "1", "1"}, {"2", "1", "2"}, {"3", "2", "1"}, {"3", "2", "2"}}))
        << n;
  // What the serial plan gives, spelled out.
  EXPECT_EQ(sqltest::rows(c, "SELECT id, LEVEL, CONNECT_BY_ISCYCLE FROM loopy START WITH id = 9 CONNECT BY NOCYCLE "
                             "PRIOR id = pid PARALLEL 4"),
            (Rows{{"9", "1", "1"}}));
  EXPECT_EQ(sqltest::rows(c, "SELECT MAX(LEVEL) FROM chain START WITH id = 1 CONNECT BY PRIOR id = pid PARALLEL 4"),
            (Rows{{"1024"}}));
  Rows sibs = sqltest::rows(
      c, "SELECT LEVEL, CONNECT_BY_SIBLINGS FROM sib START WITH pid IS NULL CONNECT BY PRIOR id = pid PARALLEL 3");
  ASSERT_EQ(sibs.size(), 5u);
  Rows levels_then_sibs;
  for (const auto& r : sibs) levels_then_sibs.push_back(r);
  // Level sequence 1, 2, 2, 3, 1 (the children of 1 in either order) or
  // 1, 2, 3, 2, 1: each change of level counts one more.
  int t = 0, u = 0;
  for (const auto& r : sibs) {
    int level = std::stoi(r[0]);
    if (level != u) t++;
    u = level;
    EXPECT_EQ(r[1], std::to_string(t));
  }
}

// Window functions fixed by partition and order (RANK, DENSE_RANK, RANGE
// frames, whole-partition aggregates), one and two window groups, a group
// without keys: the serial value on every row.
TEST_F(ParallelTest, WindowFunctionsGiveTheSerialValues) {
  const char* queries[] = {
      "SELECT a, c, RANK() OVER (PARTITION BY c ORDER BY a) FROM t",
      "SELECT a, b, DENSE_RANK() OVER (PARTITION BY b ORDER BY a DESC) FROM t WHERE c > 3",
      "SELECT a, c, SUM(a) OVER (PARTITION BY c ORDER BY a RANGE BETWEEN 100 PRECEDING AND CURRENT ROW) FROM t",
      "SELECT a, c, COUNT(*) OVER (PARTITION BY c), MAX(d) OVER (PARTITION BY c) FROM t",
      "SELECT a, c, RANK() OVER (ORDER BY c), SUM(a) OVER (PARTITION BY b ORDER BY c) FROM t",
      "SELECT n, COUNT(*) OVER (), SUM(n) OVER () FROM big WHERE n < 5000",
      "SELECT n, ROW_NUMBER() OVER (ORDER BY n DESC), RANK() OVER (PARTITION BY MOD(n, 100) ORDER BY s, n) FROM big",
      "SELECT c, r FROM (SELECT c, RANK() OVER (ORDER BY c) r FROM t) WHERE r < 500",
      "SELECT a, RANK() OVER (ORDER BY a) FROM e",
  };
  expect_serial_rows_at_each_degree(c, queries);
  const char* ordered[] = {
      "SELECT a, b, c, d, RANK() OVER (PARTITION BY c ORDER BY a) FROM t ORDER BY a, b, c, d",
  };
  expect_serial_sequence_at_each_degree(c, ordered);
  expect_collector_above(c, std::string(queries[0]) + " PARALLEL 4", "Window");
  // Two groups of different orders come out in the order the rows arrived
  // (a one-store table: the serial order), each value computed in its own
  // group's order; a group without keys is one partition.
  exec(c, "CREATE TABLE wsmall (k INT, g INT)");
  exec(c, "INSERT INTO wsmall VALUES (30, 1), (10, 2), (50, 1), (20, 2), (40, 1)");
  Rows want = {{"30", "3", "3", "150"}, {"10", "5", "1", "150"}, {"50", "1", "5", "150"},
               {"20", "4", "2", "150"}, {"40", "2", "4", "150"}};
  for (int n = 1; n <= 8; n++)
    EXPECT_EQ(sqltest::rows(c, "SELECT k, RANK() OVER (ORDER BY k DESC), RANK() OVER (ORDER BY k), SUM(k) OVER () "
                               "FROM wsmall PARALLEL " + std::to_string(n)),
              want)
        << n;
}

// WITH items materialised once per processing element for the collector's
// run and read by every reference: one reference, two joined, an item read
// by another item, an empty item, and an item of 100,000 rows that
// outgrows max_hash_mem (1 MB) and is read back from its spill file.
TEST_F(ParallelTest, WithItemsGiveTheSerialRows) {
  const char* queries[] = {
      "WITH w AS (SELECT a, c FROM t WHERE c > 5) SELECT c, COUNT(*), SUM(a) FROM w GROUP BY c",
      "WITH w AS (SELECT a, b FROM t WHERE a > 900) SELECT x.a, y.b FROM w x JOIN w y ON x.a = y.a",
      "WITH w AS (SELECT a, b, c FROM t), v AS (SELECT c, a FROM w WHERE a < 0) SELECT c, MAX(a) FROM v GROUP BY c",
      "WITH w AS (SELECT a FROM e) SELECT a FROM w",
      "WITH w AS (SELECT a FROM e) SELECT COUNT(*) FROM w",
      "WITH w AS (SELECT n, s FROM big) SELECT COUNT(*), SUM(n), MIN(s), MAX(s) FROM w",
      "WITH w AS (SELECT n, s FROM big WHERE MOD(n, 5) = 0) SELECT x.n, y.s FROM w x JOIN w y ON x.n = y.n + 5",
      "WITH w AS (SELECT c, a FROM t) SELECT c, RANK() OVER (ORDER BY c) FROM w WHERE a > 0",
      "WITH w AS (SELECT DISTINCT c FROM t) SELECT c FROM w ORDER BY c",
  };
  expect_serial_rows_at_each_degree(c, queries);
  expect_collector_above(c, std::string(queries[1]) + " PARALLEL 4", "WithRef");
  // An item of 100,000 sorted rows outgrows max_hash_mem: at degree 1 its
  // one element holds them all, spilled in their order, and its reference
  // reads them back in that order; two references read the spill file side
  // by side, each through a handle of its own.
  const char* spilled[] = {"WITH w AS (SELECT n, s FROM big ORDER BY n DESC) SELECT n, s FROM w"};
  for (const char* q : spilled) {
    Rows serial = sqltest::rows(c, q);
    ASSERT_EQ(serial.size(), 100000u);
    EXPECT_EQ(sqltest::rows(c, std::string(q) + " PARALLEL 1"), serial) << q;
  }
  const char* joined = "WITH w AS (SELECT n, s FROM big ORDER BY n) SELECT COUNT(*), SUM(x.n), MIN(y.s) FROM w x JOIN w y ON x.n = y.n";
  Rows serial = sqltest::rows(c, joined);
  for (int n = 1; n <= 4; n++) EXPECT_EQ(sqltest::rows(c, std::string(joined) + " PARALLEL " + std::to_string(n)), serial) << n;
}

// ROWNUM and LIMIT in a subquery below the root block: one subquery
// ejector counts every row it reads, so ROWNUM <= k gives k rows; a limit
// that ends the subquery early cancels what still runs.
TEST_F(ParallelTest, SubqueriesWithRownumGiveTheSerialRows) {
  for (int n = 1; n <= 8; n++) {
    std::string par = " PARALLEL " + std::to_string(n);
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM (SELECT n FROM big WHERE ROWNUM <= 17)" + par), 17) << n;
    EXPECT_EQ(sqltest::rows(c, "SELECT n, s FROM big WHERE ROWNUM <= 5" + par).size(), 5u) << n;
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM (SELECT n FROM big LIMIT 9)" + par), 9) << n;
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM (SELECT n FROM big WHERE ROWNUM <= 0)" + par), 0) << n;
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM (SELECT a FROM e WHERE ROWNUM <= 3)" + par), 0) << n;
  }
  // ROWNUM counts in input order, the rows a condition refuses included: a
  // one-store table reads in the serial order.
  exec(c, "CREATE TABLE rn (k INT)");
  exec(c, "INSERT INTO rn VALUES (10), (20), (30), (40), (50)");
  const char* queries[] = {
      "SELECT k, ROWNUM FROM rn",
      "SELECT k, r FROM (SELECT k, ROWNUM r FROM rn) WHERE k <> 20",
      "SELECT k FROM rn WHERE ROWNUM <= 3",
  };
  expect_serial_sequence_at_each_degree(c, queries);
  EXPECT_EQ(sqltest::rows(c, "SELECT k, ROWNUM FROM rn PARALLEL 4"),
            (Rows{{"10", "1"}, {"20", "2"}, {"30", "3"}, {"40", "4"}, {"50", "5"}}));
  expect_collector_above(c, "SELECT COUNT(*) FROM (SELECT n FROM big WHERE ROWNUM <= 17) PARALLEL 4", "SubQuery");
}

// Subqueries in the select list and in WHERE of a block below the root
// (uncorrelated, correlated within the block, IN): each ejector that
// evaluates one runs its plan in its own workspace; a second row of a
// scalar subquery fails as serially.
TEST_F(ParallelTest, SubqueriesBelowTheRootBlockGiveTheSerialRows) {
  const char* queries[] = {
      "SELECT c, n FROM (SELECT c, COUNT(*) n FROM t WHERE a > (SELECT AVG(a) FROM t) GROUP BY c)",
      "SELECT x, m FROM (SELECT c x, (SELECT MAX(a) FROM t WHERE a < 500) m FROM t GROUP BY c)",
      "SELECT c, k FROM (SELECT c, (SELECT COUNT(*) FROM t y WHERE y.c = x.c) k FROM t x GROUP BY c)",
      "SELECT c, s FROM (SELECT c, SUM(a) s FROM t WHERE a IN (SELECT a FROM t WHERE MOD(a, 3) = 0) GROUP BY c)",
      "SELECT b, r FROM (SELECT b, RANK() OVER (ORDER BY b) r FROM t WHERE c < (SELECT COUNT(*) FROM e) + 9)",
      "WITH w AS (SELECT a, c FROM t WHERE a > (SELECT MIN(n) FROM big) + 100) SELECT c, COUNT(*) FROM w GROUP BY c",
      // The root block's own subqueries.
      "SELECT a, c FROM t WHERE a > (SELECT AVG(a) FROM t)",
      "SELECT a, (SELECT MAX(n) FROM big WHERE n < 500) FROM t WHERE c < 5",
      "SELECT c, COUNT(*) FROM t WHERE b <> (SELECT MIN(b) FROM t) GROUP BY c",
      "SELECT b, RANK() OVER (ORDER BY b) FROM t WHERE c < (SELECT COUNT(*) FROM e) + 9",
  };
  for (int round = 0; round < 2; round++) expect_serial_rows_at_each_degree(c, queries);
  expect_collector_above(c, "SELECT a, c FROM t WHERE a > (SELECT AVG(a) FROM t) PARALLEL 4", "Seq");
  expect_collector_above(c, std::string(queries[2]) + " PARALLEL 4", "SubQuery");
  qvclient::Outcome serial =
      qvclient::run(c, "SELECT c, m FROM (SELECT c, (SELECT a FROM t WHERE a > 900) m FROM t GROUP BY c)");
  ASSERT_FALSE(serial.ok);
  for (int n = 2; n <= 4; n++) {
    qvclient::Outcome o = qvclient::run(
        c, "SELECT c, m FROM (SELECT c, (SELECT a FROM t WHERE a > 900) m FROM t GROUP BY c) PARALLEL " +
               std::to_string(n));
    EXPECT_FALSE(o.ok) << n;
    EXPECT_EQ(o.error.substr(0, 8), serial.error.substr(0, 8)) << o.error << " / " << serial.error;
  }
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM big PARALLEL 4"), 100000);
}

// An error inside the new ejectors reaches the client; a time-out stops a
// window, a hierarchy, a sort and a WITH item being filled; the session and
// the server go on.
TEST_F(ParallelTest, ErrorsAndTimeOutsInWholeInputEjectors) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"tr"}));
  for (const char* q : {"SELECT a, RANK() OVER (ORDER BY 1 / (a - a)) FROM t WHERE a IS NOT NULL PARALLEL 4",
                        "SELECT id, 1 / (LEVEL - 2) FROM tr START WITH pid IS NULL CONNECT BY PRIOR id = pid PARALLEL 4",
                        "WITH w AS (SELECT 1 / (n - 500) x FROM big) SELECT COUNT(*) FROM w PARALLEL 4",
                        "SELECT 1 / (n - 77) FROM big ORDER BY 1 PARALLEL 4"}) {
    qvclient::Outcome o = qvclient::run(c, q);
    EXPECT_FALSE(o.ok) << q;
    EXPECT_NE(o.error.find("19005"), std::string::npos) << q << ": " << o.error;
  }
  const char* slow = "LENGTH(REPLACE(LPAD(TO_CHAR(n), 400, 'x'), 'x', 'yz'))";
  const std::string timed[] = {
      std::string("SELECT COUNT(*) FROM (SELECT n, RANK() OVER (ORDER BY ") + slow + ") FROM big) PARALLEL 4",
      std::string("SELECT COUNT(*) FROM (SELECT n FROM big ORDER BY ") + slow + ") PARALLEL 4",
      std::string("WITH w AS (SELECT n FROM big WHERE ") + slow + " > 3) SELECT COUNT(*) FROM w PARALLEL 4",
  };
  exec(c, "SET STATEMENT_TIMEOUT TO 20");
  for (const std::string& q : timed) {
    qvclient::Outcome o = qvclient::run(c, q);
    EXPECT_FALSE(o.ok) << q;
    EXPECT_NE(o.error.find("19011"), std::string::npos) << q << ": " << o.error;
  }
  exec(c, "SET STATEMENT_TIMEOUT TO 0");
  // Early stops: the client's limit over a window and over a WITH item.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(sqltest::rows(c, "SELECT n, RANK() OVER (ORDER BY n) FROM big LIMIT 3 PARALLEL 4").size(), 3u);
    EXPECT_EQ(sqltest::rows(c, "WITH w AS (SELECT n FROM big) SELECT n FROM w LIMIT 3 PARALLEL 4").size(), 3u);
  }
  EXPECT_EQ(sqltest::count_of(c, "WITH w AS (SELECT n FROM big) SELECT COUNT(*) FROM w PARALLEL 4"), 100000);
}

TEST_F(ParallelTest, OwnUncommittedRowsAreSeenOthersAreNot) {
  RDBC* other = server->login();
  ASSERT_NE(other, nullptr);
  exec(c, "SET AUTO_COMMIT TO OFF");
  exec(c, "INSERT INTO e VALUES (1, 'x'), (2, 'y'), (2, 'y')");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM e PARALLEL 4"), 3);
  EXPECT_EQ(sqltest::rows(c, "SELECT COUNT(*) FROM (SELECT DISTINCT a, b FROM e) PARALLEL 4")[0][0], "2");
  EXPECT_EQ(sorted(sqltest::rows(c, "SELECT DISTINCT a, b FROM e PARALLEL 3")), (Rows{{"1", "x"}, {"2", "y"}}));
  EXPECT_EQ(sqltest::count_of(other, "SELECT COUNT(*) FROM e PARALLEL 4"), 0);
  EXPECT_TRUE(sqltest::rows(other, "SELECT a, b FROM e PARALLEL 4").empty());
  exec(c, "ROLLBACK");
  exec(c, "SET AUTO_COMMIT TO ON");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM e PARALLEL 4"), 0);
  qvclient::disconnect(other);
}

TEST_F(ParallelTest, AnErrorInAnEjectorReachesTheClientAndTheSessionGoesOn) {
  for (int i = 0; i < 3; i++) {
    qvclient::Outcome o = qvclient::run(c, "SELECT 1 / (n - 5000) FROM big PARALLEL 4");
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("19005"), std::string::npos) << o.error;
    o = qvclient::run(c, "SELECT SUM(1 / (a - a)) FROM t WHERE a IS NOT NULL PARALLEL 4");
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("19005"), std::string::npos) << o.error;
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM big PARALLEL 4"), 100000);
  }
}

// A notice raised inside the plan's ejectors (NULL values an aggregate
// skipped) reaches the client as the serial plan's does.
TEST_F(ParallelTest, AnEjectorsNoticeReachesTheClient) {
  qvtest::WireClient w(server->port());
  ASSERT_GE(w.fd, 0);
  w.put(qvtest::login_text(sqltest::kPassword));
  ASSERT_EQ(w.get(1), "K");
  auto warning_of = [&w](const std::string& sql) {
    w.put(qvtest::request(sql));
    std::string text;
    for (const WireMsg& m : qvtest::read_reply(w))
      if (m.tag == 'W') text += (text.empty() ? "" : ";") + m.text;
    return text;
  };
  // Once, as the serial plan says it.
  for (const char* q : {"SELECT COUNT(a) FROM t", "SELECT SUM(a) FROM t",
                        "SELECT COUNT(x.a) FROM t x FULL JOIN t y ON x.a = y.c"}) {
    std::string serial = warning_of(q);
    ASSERT_NE(serial.find("17091"), std::string::npos) << q << ": " << serial;
    ASSERT_EQ(serial.find(';'), std::string::npos) << q << ": " << serial;
    for (int n = 2; n <= 4; n++) EXPECT_EQ(warning_of(std::string(q) + " PARALLEL " + std::to_string(n)), serial) << q;
  }
  // Nothing skipped, nothing said.
  EXPECT_EQ(warning_of("SELECT COUNT(a) FROM t WHERE a IS NOT NULL PARALLEL 4"), "");
}

TEST_F(ParallelTest, EarlyStopAndTimeOutLeaveTheServerUsable) {
  for (int i = 0; i < 10; i++) EXPECT_EQ(sqltest::rows(c, "SELECT n, s FROM big LIMIT 3 PARALLEL 4").size(), 3u);
  exec(c, "SET STATEMENT_TIMEOUT TO 20");
  for (int i = 0; i < 3; i++) {
    qvclient::Outcome o =
        qvclient::run(c, "SELECT COUNT(*) FROM big WHERE LENGTH(REPLACE(LPAD(TO_CHAR(n), 400, 'x'), 'x', 'yz')) = 7 "
                         "PARALLEL 4");
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("19011"), std::string::npos) << o.error;
  }
  exec(c, "SET STATEMENT_TIMEOUT TO 0");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM big WHERE MOD(n, 2) = 0 PARALLEL 4"), 50000);
  // Nothing of the stopped runs holds the table.
  exec(c, "CREATE TABLE big2 (n INT)");
  exec(c, "INSERT INTO big2 SELECT n FROM big WHERE n < 10");
  exec(c, "DROP TABLE big2");
}

// Whether the plan of q at degree 4 runs under the collector and shows the
// operator `op`.
void expect_parallel_plan(RDBC* c, const std::string& q, const char* op) {
  Rows r = sqltest::rows(c, "EXPLAIN " + q + " PARALLEL 4");
  ASSERT_EQ(r.size(), 1u) << q;
  size_t coll = r[0][0].find("EjCollector"), at = r[0][0].find(op);
  EXPECT_NE(coll, std::string::npos) << q << "\n" << r[0][0];
  EXPECT_NE(at, std::string::npos) << q << "\n" << r[0][0];
  EXPECT_LT(coll, at) << q << "\n" << r[0][0];
}

// Nested-loop joins (conditions no hash serves) of every type: each outer
// row meets every inner row once across the instances; empty sides, an
// inner side of 2,500 rows (past the join's memory cache, into its spill
// file), a condition on the joined row (post-filter), joins over joins
// and under aggregation.
TEST_F(ParallelTest, NestedLoopJoinsGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sm"}));
  const char* queries[] = {
      "SELECT COUNT(*) FROM sm x, sm y WHERE x.a < y.c + 900",
      "SELECT x.a, y.a FROM sm x, sm y WHERE x.a < y.a AND x.c > y.c",
      "SELECT x.a, x.b, y.n FROM sm x LEFT JOIN mid y ON x.a + y.n < 903",
      "SELECT x.a, y.n FROM sm x RIGHT JOIN mid y ON x.a > y.n + 997",
      "SELECT x.a, y.n FROM sm x FULL JOIN mid y ON x.a > y.n + 997",
      "SELECT x.a, y.n, y.s FROM sm x LEFT JOIN mid y ON x.a > y.n + 997 WHERE y.s IS NULL OR x.c > 20",
      "SELECT x.a, y.n FROM sm x FULL JOIN mid y ON x.a > y.n + 997 WHERE x.c > 20 OR y.n > 2490",
      "SELECT COUNT(*), SUM(x.a), MAX(y.s) FROM sm x, mid y WHERE x.a - 900 > y.n",
      "SELECT x.c, COUNT(*) FROM sm x, mid y WHERE x.a - 900 > y.n GROUP BY x.c",
      "SELECT DISTINCT x.b FROM sm x, sm y WHERE x.a < y.a - 90",
      "SELECT x.a, y.a, z.n FROM sm x JOIN sm y ON x.a < y.a - 95 JOIN mid z ON y.c > z.n + 45",
      // Empty sides: the outer joins keep their rows null-extended.
      "SELECT x.a, y.a FROM sm x, e y WHERE x.a < y.a",
      "SELECT x.a, y.a FROM e x, sm y WHERE x.a < y.a",
      "SELECT x.a, x.b, y.b FROM sm x LEFT JOIN e y ON x.a < y.a",
      "SELECT x.a, y.b FROM e x RIGHT JOIN sm y ON x.a < y.a",
      "SELECT x.a, y.a FROM e x FULL JOIN sm y ON x.a < y.a",
      "SELECT x.a, y.a FROM sm x FULL JOIN e y ON x.a < y.a",
      "SELECT x.a, y.a FROM e x FULL JOIN e y ON x.a < y.a",
  };
  for (const char* q : {queries[0], queries[2], queries[4]}) expect_parallel_plan(c, q, "NestJoin");
  expect_serial_rows_at_each_degree(c, queries);
  // The join nothing hashes, on larger tables.
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM sm x, mid y WHERE x.a < y.n PARALLEL 4"),
            sqltest::count_of(c, "SELECT COUNT(*) FROM sm x, mid y WHERE x.a < y.n"));
}

// UNION, UNION ALL, INTERSECT, EXCEPT and their ALL forms: equal rows of
// both sides meet in one instance (also numbers of mixed scale, text equal
// under the collation); NULLs, duplicates within a side, empty sides, a
// side of 100,000 rows whose hash table spills (max_hash_mem 1), arms with
// a grouping, and operations over operations.
TEST_F(ParallelTest, SetOperationsGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"cs"}));
  const char* queries[] = {
      "SELECT a, b FROM t UNION SELECT c, b FROM t",
      "SELECT b FROM t UNION ALL SELECT b FROM t WHERE a > 0",
      "SELECT c FROM t INTERSECT SELECT a FROM t",
      "SELECT b, c FROM t EXCEPT SELECT b, c FROM t WHERE a > 0",
      "SELECT c FROM t INTERSECT ALL SELECT c FROM t WHERE a > 500",
      "SELECT c FROM t EXCEPT ALL SELECT c FROM t WHERE a > 500",
      "SELECT c, d FROM t UNION SELECT a, d FROM t WHERE a > 0",
      // Empty sides: nothing of the right side is needed after an empty left.
      "SELECT a FROM e INTERSECT SELECT a FROM t",
      "SELECT a FROM e EXCEPT SELECT a FROM t",
      "SELECT a FROM t EXCEPT SELECT a FROM e",
      "SELECT a, b FROM e UNION SELECT a, b FROM e",
      "SELECT a FROM t INTERSECT SELECT a FROM e",
      // 100,000 rows on the left: the table spills in the middle of it.
      "SELECT n FROM big UNION SELECT n + 50000 FROM big WHERE n < 70000",
      "SELECT MOD(n, 77777) FROM big EXCEPT SELECT n FROM big WHERE n < 60000",
      "SELECT MOD(n, 70000) FROM big INTERSECT SELECT n + 1 FROM big",
      // Arms with a grouping; operations over operations.
      "SELECT c, COUNT(*) FROM t GROUP BY c UNION SELECT c, COUNT(*) FROM t WHERE a > 0 GROUP BY c",
      "SELECT a FROM t UNION SELECT c FROM t EXCEPT SELECT a FROM t WHERE a < 0",
      "SELECT b FROM t INTERSECT SELECT b FROM t WHERE c < 10 UNION ALL SELECT b FROM e",
      "SELECT COUNT(*) FROM t UNION SELECT COUNT(*) FROM e",
      "SELECT MAX(a) FROM t UNION ALL SELECT c FROM t WHERE a > 990",
      "SELECT DISTINCT b FROM t EXCEPT SELECT b FROM t WHERE c > 5",
  };
  for (const char* q : {queries[0], queries[2], queries[3]}) expect_parallel_plan(c, q, "SubQuery");
  expect_serial_rows_at_each_degree(c, queries);
  // Values equal to the operation meet alike: one spelling, one scale.
  auto one_form = [](Rows r) {
    for (auto& row : r)
      for (auto& cell : row) {
        std::transform(cell.begin(), cell.end(), cell.begin(), [](unsigned char ch) { return std::tolower(ch); });
        cell.erase(cell.find_last_not_of(' ') + 1);
        if (cell.find('.') != std::string::npos) {
          cell.erase(cell.find_last_not_of('0') + 1);
          if (cell.back() == '.') cell.pop_back();
        }
      }
    return sorted(r);
  };
  for (const char* q : {"SELECT s FROM cs WHERE MOD(n, 2) = 0 UNION SELECT s FROM cs WHERE MOD(n, 2) = 1",
                        "SELECT s FROM cs WHERE n < 300 INTERSECT SELECT s FROM cs WHERE n >= 300",
                        "SELECT c * 1.0 FROM t WHERE a > 0 UNION SELECT c * 1.00 FROM t WHERE a <= 0",
                        "SELECT c * 1.0 FROM t WHERE a > 0 EXCEPT SELECT c * 1.00 FROM t WHERE a < 100"}) {
    Rows serial = one_form(sqltest::rows(c, q));
    for (int n = 2; n <= 4; n++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(n);
      EXPECT_EQ(one_form(sqltest::rows(c, p)), serial) << p;
    }
  }
}

// GROUP BY with DISTINCT aggregates (grouped by sorting): each group whole
// in one instance, a DISTINCT value counted once per group, HAVING (an
// UNKNOWN one drops its group), groups of NULL keys and NULL-only
// arguments, no input; the notice of skipped NULLs reaches the client.
TEST_F(ParallelTest, SortGroupingsGiveTheSerialRows) {
  const char* queries[] = {
      "SELECT b, COUNT(DISTINCT c), SUM(DISTINCT a), COUNT(*) FROM t GROUP BY b",
      "SELECT c, COUNT(DISTINCT b), MAX(a) FROM t GROUP BY c HAVING COUNT(DISTINCT b) > 20",
      "SELECT c, COUNT(DISTINCT b) FROM t GROUP BY c HAVING MAX(a) > NULL",
      "SELECT b, c, COUNT(DISTINCT a), AVG(DISTINCT d) FROM t WHERE a > 0 GROUP BY b, c",
      "SELECT MOD(n, 1000), COUNT(DISTINCT MOD(n, 7)), SUM(n) FROM big GROUP BY MOD(n, 1000)",
      "SELECT a, COUNT(DISTINCT b) FROM e GROUP BY a",
      "SELECT b, COUNT(DISTINCT a), SUM(a) FROM t WHERE a IS NULL GROUP BY b",
      "SELECT x.c, COUNT(DISTINCT y.b) FROM t x JOIN t y ON x.a = y.a GROUP BY x.c",
  };
  for (const char* q : {queries[0], queries[4]}) expect_parallel_plan(c, q, "SortGroup");
  expect_serial_rows_at_each_degree(c, queries);
  qvtest::WireClient w(server->port());
  ASSERT_GE(w.fd, 0);
  w.put(qvtest::login_text(sqltest::kPassword));
  ASSERT_EQ(w.get(1), "K");
  auto warning_of = [&w](const std::string& sql) {
    w.put(qvtest::request(sql));
    std::string text;
    for (const WireMsg& m : qvtest::read_reply(w))
      if (m.tag == 'W') text = m.text;
    return text;
  };
  std::string q = "SELECT b, COUNT(DISTINCT c), SUM(a) FROM t GROUP BY b";
  std::string serial = warning_of(q);
  ASSERT_NE(serial.find("17091"), std::string::npos) << serial;
  EXPECT_EQ(warning_of(q + " PARALLEL 4"), serial);
}

// Scans of the sources that one ejector reads whole give the serial rows
// under every parallel operator: an index-organised table read whole and
// by key range, B-tree index scans, a virtual table.
TEST_F(ParallelTest, WholeSourceScansGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"io", "ix"}));
  const char* queries[] = {
      "SELECT n, m, s FROM io",
      "SELECT n, s FROM io WHERE n BETWEEN 1000 AND 1200",
      "SELECT m, COUNT(*), MAX(s) FROM io GROUP BY m",
      "SELECT COUNT(*), SUM(n) FROM io WHERE n >= 19990",
      "SELECT x.n, y.a FROM io x JOIN t y ON x.n = y.c",
      "SELECT n, s FROM ix WHERE n BETWEEN 100 AND 140",
      "SELECT COUNT(*), MIN(s) FROM ix WHERE n = 900",
      "SELECT x.n, y.n FROM ix x, io y WHERE x.n BETWEEN 5 AND 9 AND y.n < x.n",
      "SELECT * FROM DUAL",
      "SELECT t.a, DUAL.ID FROM t, DUAL WHERE t.a > 990",
      "SELECT n FROM io WHERE n < 30 UNION SELECT n FROM ix WHERE n BETWEEN 20 AND 40",
  };
  expect_parallel_plan(c, queries[0], "IotSeqScan");
  expect_parallel_plan(c, queries[1], "IotIdxScan");
  expect_parallel_plan(c, queries[5], "BtIdxScan");
  expect_parallel_plan(c, queries[8], "VTScan");
  expect_serial_rows_at_each_degree(c, queries);
}

// B-tree index scans split by row positions: every matching entry's row is
// read once whatever the degree, over one tablet or a tablet per
// partition, several key ranges, a range without entries, conditions on the
// entries' other key columns and on the rows.
TEST_F(ParallelTest, IndexScansByRowPositionsGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"ix", "ixp"}));
  const char* queries[] = {
      "SELECT n, m, s FROM ix WHERE n BETWEEN 2000 AND 2400",
      "SELECT n, s FROM ix WHERE n IN (3, 900, 29999, 40000)",
      "SELECT n, s FROM ix WHERE n BETWEEN 40000 AND 50000",
      "SELECT n, m, s FROM ixp WHERE n BETWEEN 10 AND 400",
      "SELECT n, m, s FROM ixp WHERE n = 77",
      "SELECT n, s FROM ixp WHERE n BETWEEN 100 AND 500 AND m = 3",
      "SELECT n, s FROM ixp WHERE n BETWEEN 100 AND 500 AND s LIKE 'p1%'",
      "SELECT n FROM ixp WHERE n < 100 OR n > 11900",
      "SELECT m, COUNT(*), MAX(s) FROM ixp WHERE n BETWEEN 1 AND 600 GROUP BY m",
      "SELECT COUNT(*) FROM ixp WHERE n > 20000",
      // Two split scans in one run, each with producers of its own.
      "SELECT n, s FROM ixp WHERE n BETWEEN 10 AND 60 UNION ALL SELECT n, s FROM ix WHERE n BETWEEN 2000 AND 2050",
      "SELECT n FROM ixp WHERE n BETWEEN 10 AND 300 INTERSECT SELECT n FROM ix WHERE n BETWEEN 200 AND 2050",
      "WITH w AS (SELECT n, m FROM ixp WHERE n BETWEEN 1 AND 90) "
      "SELECT w.m, COUNT(*) FROM w, ix WHERE ix.n BETWEEN 100 AND 130 AND w.n < ix.n - 60 GROUP BY w.m",
  };
  for (const char* q : {queries[0], queries[1], queries[2], queries[3], queries[4], queries[5], queries[7],
                        queries[10], queries[11]})
    expect_parallel_plan(c, q, "BtIdxScan");
  expect_serial_rows_at_each_degree(c, queries);
}

// The stops of the new forms: LIMIT ends a nested loop and a set operation
// early, a statement time-out stops a nested loop whose condition is slow,
// an error in an ejector reaches the client; the session and the server go
// on.
TEST_F(ParallelTest, NestedLoopsAndSetOperationsStopEarlyAndOnErrors) {
  ASSERT_NO_FATAL_FAILURE(need(c, {"sm"}));
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(sqltest::rows(c, "SELECT x.a, y.n FROM sm x, mid y WHERE x.a > y.n LIMIT 3 PARALLEL 4").size(), 3u);
    EXPECT_EQ(sqltest::rows(c, "SELECT n FROM big UNION ALL SELECT n FROM big LIMIT 4 PARALLEL 4").size(), 4u);
    EXPECT_EQ(sqltest::rows(c, "SELECT n FROM big INTERSECT SELECT n FROM big LIMIT 2 PARALLEL 4").size(), 2u);
  }
  for (const char* q : {"SELECT x.a, y.n FROM sm x, mid y WHERE x.a / (y.n - 1000) > 0 PARALLEL 4",
                        "SELECT n FROM big UNION SELECT 1 / (n - 77) FROM big PARALLEL 4",
                        "SELECT b, COUNT(DISTINCT 1 / (a - a)) FROM t GROUP BY b PARALLEL 4"}) {
    qvclient::Outcome o = qvclient::run(c, q);
    EXPECT_FALSE(o.ok) << q;
    EXPECT_NE(o.error.find("19005"), std::string::npos) << q << ": " << o.error;
  }
  exec(c, "SET STATEMENT_TIMEOUT TO 20");
  qvclient::Outcome o = qvclient::run(
      c, "SELECT COUNT(*) FROM big x, sm y WHERE LENGTH(REPLACE(LPAD(TO_CHAR(x.n + y.a), 300, 'x'), 'x', 'yz')) = 7 "
         "PARALLEL 4");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("19011"), std::string::npos) << o.error;
  exec(c, "SET STATEMENT_TIMEOUT TO 0");
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM sm x, mid y WHERE x.a > y.n + 990 PARALLEL 4"),
            sqltest::count_of(c, "SELECT COUNT(*) FROM sm x, mid y WHERE x.a > y.n + 990"));
  exec(c, "CREATE TABLE mid2 (n INT)");
  exec(c, "INSERT INTO mid2 SELECT n FROM mid WHERE n < 10");
  exec(c, "DROP TABLE mid2");
}

}  // namespace
