// Tables of a second server read through a database link (t@link): rows
// with local filters, aliases and joins with local tables, columns named
// after the part behind their last dot, the RemoteScan line of EXPLAIN, and
// the failures: an undefined link (331), a link of the foreign kind or a
// server that does not answer (1167 naming the link), a table the other
// server does not have (191). No statement leaves a session open on the
// other server, and the link's password shows in no plan or message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> last_parts(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(n.substr(n.rfind('.') + 1));
  return out;
}

using RemoteTableTest = sqltest::RemoteLocalTest;

TEST_F(RemoteTableTest, RowsOfALinkedTableJoinFilterAndExplain) {
  for (const char* s : {"CREATE TABLE src (id INTEGER, v VARCHAR(20), n NUMERIC(10,2))",
                        "INSERT INTO src VALUES (1, 'a', 1.5), (2, 'b', NULL), (3, NULL, 3.25), (4, 'd', 4)",
                        "CREATE SCHEMA rs", "CREATE TABLE rs.\"we\"\"ird\" (k INTEGER)",
                        "INSERT INTO rs.\"we\"\"ird\" VALUES (7)", "CREATE TABLE empty_t (k INTEGER)"})
    ASSERT_TRUE(ok(r, s));
  std::string at = "'127.0.0.1:" + std::to_string(remote.port()) + "/SYSTEM'";
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK rl CONNECT TO " + at + " USER SYSDBA IDENTIFIED BY '" +
                        sqltest::kPassword + "'"));
  ASSERT_TRUE(ok(l, "CREATE PUBLIC DATABASE LINK pl CONNECT TO " + at + " USER SYSDBA IDENTIFIED BY '" +
                        sqltest::kPassword + "'"));
  ASSERT_TRUE(ok(l, "CREATE TABLE loc (id INTEGER, w VARCHAR(10))"));
  ASSERT_TRUE(ok(l, "INSERT INTO loc VALUES (1, 'x'), (3, 'z'), (5, 'q')"));
  int64_t sessions = count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS");

  // Over the link, the answer the other server gives to the same query.
  for (const char* sql : {"SELECT * FROM src%s ORDER BY id", "SELECT s.v FROM src%s s WHERE s.id > 1 AND s.v IS NOT NULL",
                          "SELECT src.id, n FROM src%s WHERE n < 2", "SELECT COUNT(*), SUM(id), MAX(v) FROM src%s",
                          "SELECT * FROM rs.\"we\"\"ird\"%s", "SELECT * FROM empty_t%s"}) {
    char there[200], here[200];
    snprintf(there, sizeof there, sql, "");
    snprintf(here, sizeof here, sql, "@rl");
    qvclient::Outcome want = qvclient::run(r, there);
    qvclient::Outcome got = qvclient::run(l, here);
    ASSERT_TRUE(want.ok) << there << ": " << want.error;
    EXPECT_TRUE(got.ok) << here << ": " << got.error;
    EXPECT_EQ(got.rows, want.rows) << here;
    // The remote columns come named 'SCHEMA.TABLE.COLUMN': the remote
    // table's columns take the part behind the last dot.
    EXPECT_EQ(last_parts(got.columns), last_parts(want.columns)) << here;
  }
  struct Case {
    std::string sql;
    Rows want;
  } cases[] = {
      {"SELECT id FROM src@pl WHERE v = 'd'", {{"4"}}},
      {"SELECT l.w, s.v FROM loc l, src@rl s WHERE l.id = s.id ORDER BY l.id", {{"x", "a"}, {"z", "NULL"}}},
      {"SELECT l.id, s.v FROM loc l LEFT JOIN src@rl s ON l.id = s.id ORDER BY l.id",
       {{"1", "a"}, {"3", "NULL"}, {"5", "NULL"}}},
      {"SELECT id FROM loc WHERE id IN (SELECT id FROM src@rl) ORDER BY id", {{"1"}, {"3"}}},
      {"SELECT a.id, b.id FROM src@rl a, src@pl b WHERE a.id = b.id + 1 ORDER BY 1", {{"2", "1"}, {"3", "2"}, {"4", "3"}}},
      {"SELECT * FROM src@rl WHERE 1 = 2", {}},
  };
  for (const Case& c : cases) {
    qvclient::Outcome o = qvclient::run(l, c.sql);
    EXPECT_TRUE(o.ok) << c.sql << ": " << o.error;
    EXPECT_EQ(o.rows, c.want) << c.sql;
  }

  Rows plan = rows(l, "EXPLAIN SELECT v FROM src@rl WHERE id = 2");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_NE(plan[0][0].find("RemoteScan[("), std::string::npos) << plan[0][0];
  EXPECT_NE(plan[0][0].find("](table=SRC)"), std::string::npos) << plan[0][0];
  Rows verbose = rows(l, "EXPLAIN VERBOSE SELECT v FROM src@rl WHERE id = 2");
  ASSERT_EQ(verbose.size(), 1u);
  EXPECT_EQ(verbose[0][0].find(sqltest::kPassword), std::string::npos) << verbose[0][0];

  // An error while the rows come in ends the statement and its session.
  EXPECT_FALSE(qvclient::run(l, "SELECT * FROM src@rl WHERE 10 / (id - 2) > 0").ok);
  // Statements over the link leave no session behind on the other server.
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS") == sessions; }))
      << count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS") << " sessions, " << sessions << " before";
  EXPECT_EQ(local.trace().find(sqltest::kPassword), std::string::npos);
}

TEST_F(RemoteTableTest, FailuresNameTheLinkOrTable) {
  ASSERT_TRUE(ok(r, "CREATE TABLE src (id INTEGER)"));
  std::string pw = " USER SYSDBA IDENTIFIED BY '" + std::string(sqltest::kPassword) + "'";
  std::string at = "'127.0.0.1:" + std::to_string(remote.port()) + "/SYSTEM'";
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK rl CONNECT TO " + at + pw));
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK ora FOR 'ORACLE' CONNECT TO " + at + pw));
  // Nothing listens on the port of a server that has stopped.
  sqltest::SqlServer gone;
  ASSERT_TRUE(gone.start()) << gone.log();
  std::string gone_at = "'127.0.0.1:" + std::to_string(gone.port()) + "/SYSTEM'";
  gone.stop();
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK dead CONNECT TO " + gone_at + pw));
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK badpw CONNECT TO " + at + " USER SYSDBA IDENTIFIED BY 'Wrong_pw9'"));
  EXPECT_FALSE(qvclient::run(l, "CREATE DATABASE LINK odd FOR 'OTHER' CONNECT TO " + at + pw).ok);
  EXPECT_EQ(count_of(l, "SELECT DB_TYPE FROM SYS_DBLINKS WHERE DBLK_NAME = 'ORA'"), 1);
  EXPECT_EQ(count_of(l, "SELECT DB_TYPE FROM SYS_DBLINKS WHERE DBLK_NAME = 'RL'"), 0);
  int64_t sessions = count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS");

  struct Case {
    std::string sql;
    const char* code;  // the external code in the message
    const char* name;  // named in the message
  } cases[] = {
      {"SELECT * FROM src@nolink", "1006", "NOLINK"},
      {"SELECT * FROM src@ora", "21059", "ORA"},
      {"SELECT * FROM src@dead", "21059", "DEAD"},
      {"SELECT * FROM src@badpw", "21059", "BADPW"},
      {"SELECT * FROM nosuch@rl", "5021", "NOSUCH"},
      {"SELECT * FROM a.b.c@rl", "5021", "A.B.C"},
      {"SELECT * FROM \"src\"\"; DROP TABLE src; --\"@rl", "5021", "DROP TABLE"},
      {"EXPLAIN SELECT * FROM src@dead", "21059", "DEAD"},
  };
  for (const Case& c : cases) {
    qvclient::Outcome o = qvclient::run(l, c.sql);
    EXPECT_FALSE(o.ok) << c.sql;
    EXPECT_NE(o.error.find(c.code), std::string::npos) << c.sql << ": " << o.error;
    EXPECT_NE(o.error.find(c.name), std::string::npos) << c.sql << ": " << o.error;
    EXPECT_EQ(o.error.find(sqltest::kPassword), std::string::npos) << o.error;
  }
  // The text above reached the other server only as a name.
  EXPECT_EQ(count_of(r, "SELECT COUNT(*) FROM src"), 0);
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS") == sessions; }));
  EXPECT_EQ(local.trace().find(sqltest::kPassword), std::string::npos);
}

// Parallel plans read a linked table through one ejector that logs in
// over the link: the serial rows at every degree, alone and joined with
// local tables, grouped and in set operations; a link that cannot log in
// fails as serially, naming the link, and no session stays behind.
TEST_F(RemoteTableTest, ParallelPlansReadALinkedTableAsTheSerialPlan) {
  for (const char* s : {"CREATE TABLE src (id INTEGER, v VARCHAR(20), n NUMERIC(10,2))",
                        "INSERT INTO src VALUES (1, 'a', 1.5), (2, 'b', NULL), (3, NULL, 3.25), (4, 'd', 4), (4, 'd', 4)"})
    ASSERT_TRUE(ok(r, s));
  std::string pw = " USER SYSDBA IDENTIFIED BY '" + std::string(sqltest::kPassword) + "'";
  std::string at = "'127.0.0.1:" + std::to_string(remote.port()) + "/SYSTEM'";
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK rl CONNECT TO " + at + pw));
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK badpw CONNECT TO " + at + " USER SYSDBA IDENTIFIED BY 'Wrong_pw9'"));
  ASSERT_TRUE(ok(l, "CREATE TABLE loc (id INTEGER, w VARCHAR(10))"));
  ASSERT_TRUE(ok(l, "INSERT INTO loc VALUES (1, 'x'), (3, 'z'), (5, 'q')"));
  int64_t sessions = count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS");
  auto sorted = [](Rows x) {
    std::sort(x.begin(), x.end());
    return x;
  };
  for (const char* q : {"SELECT id, v, n FROM src@rl", "SELECT COUNT(*), SUM(n), MAX(v) FROM src@rl WHERE id > 1",
                        "SELECT v, COUNT(*) FROM src@rl GROUP BY v", "SELECT DISTINCT id FROM src@rl",
                        "SELECT l.w, s.v FROM loc l JOIN src@rl s ON l.id = s.id",
                        "SELECT l.w, s.id FROM loc l LEFT JOIN src@rl s ON l.id < s.id",
                        "SELECT id FROM src@rl INTERSECT SELECT id FROM loc",
                        "SELECT id FROM loc EXCEPT SELECT id FROM src@rl"}) {
    qvclient::Outcome serial = qvclient::run(l, q);
    ASSERT_TRUE(serial.ok) << q << ": " << serial.error;
    for (int k = 1; k <= 4; k++) {
      std::string p = std::string(q) + " PARALLEL " + std::to_string(k);
      qvclient::Outcome got = qvclient::run(l, p);
      EXPECT_TRUE(got.ok) << p << ": " << got.error;
      EXPECT_EQ(sorted(got.rows), sorted(serial.rows)) << p;
    }
  }
  Rows plan = rows(l, "EXPLAIN SELECT v FROM src@rl WHERE id = 2 PARALLEL 4");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_LT(plan[0][0].find("EjCollector"), plan[0][0].find("RemoteScan")) << plan[0][0];
  EXPECT_EQ(plan[0][0].find(sqltest::kPassword), std::string::npos) << plan[0][0];
  for (const char* deg : {"", " PARALLEL 4"}) {
    qvclient::Outcome o = qvclient::run(l, std::string("SELECT * FROM src@badpw") + deg);
    EXPECT_FALSE(o.ok) << deg;
    EXPECT_NE(o.error.find("21059"), std::string::npos) << deg << ": " << o.error;
    EXPECT_NE(o.error.find("BADPW"), std::string::npos) << deg << ": " << o.error;
    EXPECT_EQ(o.error.find("Wrong_pw9"), std::string::npos) << o.error;
  }
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS") == sessions; }))
      << count_of(r, "SELECT COUNT(*) FROM SYS_SESSIONS") << " sessions, " << sessions << " before";
  EXPECT_EQ(local.trace().find(sqltest::kPassword), std::string::npos);
}

}  // namespace
