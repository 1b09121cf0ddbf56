// CREATE TABLE, TRUNCATE TABLE and DROP over the wire against the real
// server: a table is created once, a second CREATE of the name is refused, it
// is emptied and dropped, and the statements' own refusals come back as
// numbered errors with the session still usable. Also across a restart: a
// created table is still there, a dropped one is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::read_reply;
using qvtest::request;
using qvtest::WireClient;

constexpr const char* kPassword = "DdlPw_41";

// "" for a reply without error, else the error's text.
std::string sql_error(const WireClient& c, const std::string& sql) {
  c.put(request(sql));
  std::vector<WireMsg> m = read_reply(c);
  if (m.empty() || m.back().tag != 'K') return "no reply";
  for (const WireMsg& x : m)
    if (x.tag == 'E') return x.text.empty() ? "E" : x.text;
  return "";
}

class DdlTest : public qvtest::WireServerTest {
 protected:
  DdlTest() : WireServerTest(kPassword) {}
};

TEST_F(DdlTest, TableIsCreatedEmptiedAndDropped) {
  WireClient c(port);
  login(c);
  EXPECT_EQ(sql_error(c, "CREATE TABLE t (a INT, b VARCHAR(10), c CLOB)"), "");
  EXPECT_NE(sql_error(c, "CREATE TABLE t (x INT)").find("[E9016]"), std::string::npos);
  EXPECT_EQ(sql_error(c, "TRUNCATE TABLE t"), "");
  EXPECT_EQ(sql_error(c, "DROP TABLE t"), "");
  EXPECT_NE(sql_error(c, "DROP TABLE t").find("[E5021]"), std::string::npos);
  EXPECT_NE(sql_error(c, "TRUNCATE TABLE t").find("[E5021]"), std::string::npos);
  // The name is free again.
  EXPECT_EQ(sql_error(c, "CREATE TABLE t (a INT)"), "");
}

TEST_F(DdlTest, RefusalsAreNumberedAndLeaveTheSessionUsable) {
  WireClient c(port);
  login(c);
  struct Case {
    const char* sql;
    const char* code;  // the error's external code
  } cases[] = {
      {"CREATE TABLE a.b.c.d (x INT)", "[E5043]"},
      {"CREATE TABLE t2 (a INT, A INT)", "[E16011]"},
      {"CREATE TABLE t2 (a CHAR(60000))", "[E15012]"},
      {"CREATE TABLE t2 (a INT) COPY NUMBER 4", "[E19078]"},
      {"CREATE TABLE t2 (a INT) PARTITION BY RANGE (a) PARTITIONS ((10), (10))", "[E5102]"},
      {"DROP DATABASE system", "[E2008]"},
      {"DROP TABLESPACE ts", "[E3021]"},
  };
  for (const Case& k : cases) {
    std::string got = sql_error(c, k.sql);
    EXPECT_EQ(got.rfind(k.code, 0), 0u) << k.sql << " -> " << got;
  }
  EXPECT_EQ(sql_error(c, "CREATE TABLE t2 (a CHAR(10), b VARCHAR(60000))"), "");
  EXPECT_EQ(sql_error(c, "CREATE TABLE k (a INT PRIMARY KEY, b VARCHAR(10), UNIQUE (b))"), "");
  EXPECT_EQ(sql_error(c, "TRUNCATE TABLE k"), "");
  EXPECT_EQ(sql_error(c, "DROP TABLE k"), "");
  EXPECT_EQ(sql_error(c, "DROP TABLE t2"), "");
}

TEST_F(DdlTest, PartitionedTableKeepsItsStoresAcrossRestart) {
  {
    WireClient c(port);
    login(c);
    EXPECT_EQ(sql_error(c, "CREATE TABLE p (k INT, v VARCHAR(20)) PARTITION BY HASH (k) PARTITIONS 4"), "");
    EXPECT_EQ(sql_error(c, "CREATE TABLE gone (k INT)"), "");
    EXPECT_EQ(sql_error(c, "DROP TABLE gone"), "");
  }
  stop();
  start();
  WireClient c(port);
  login(c);
  EXPECT_NE(sql_error(c, "CREATE TABLE p (k INT)").find("[E9016]"), std::string::npos);
  EXPECT_EQ(sql_error(c, "CREATE TABLE gone (k INT)"), "");
  EXPECT_EQ(sql_error(c, "TRUNCATE TABLE p"), "");
  EXPECT_EQ(sql_error(c, "DROP TABLE p"), "");
}

// Indexes created and refused over the wire, and kept across a restart:
// the name stays taken, and the table with its indexes truncates and drops.
TEST_F(DdlTest, IndexIsCreatedRefusedAndKeptAcrossRestart) {
  {
    WireClient c(port);
    login(c);
    ASSERT_EQ(sql_error(c, "CREATE TABLE ti (a INT, b INT, p INT) PARTITION BY HASH (p) PARTITIONS 2"), "");
    EXPECT_EQ(sql_error(c, "CREATE INDEX i1 ON ti (a)"), "");
    EXPECT_EQ(sql_error(c, "CREATE UNIQUE INDEX u1 ON ti (p, b)"), "");
    struct Case {
      const char* sql;
      const char* code;
    } cases[] = {
        {"CREATE INDEX i2 ON ti (A)", "[E12008]"},
        {"CREATE UNIQUE INDEX u2 ON ti (b) LOCAL", "[E5081]"},
        {"CREATE INDEX i3 ON nosuch (a)", "[E5021]"},
    };
    for (const Case& k : cases) {
      std::string got = sql_error(c, k.sql);
      EXPECT_EQ(got.rfind(k.code, 0), 0u) << k.sql << " -> " << got;
    }
  }
  stop();
  start();
  WireClient c(port);
  login(c);
  EXPECT_EQ(sql_error(c, "CREATE INDEX i1 ON ti (b)").rfind("[E12008]", 0), 0u);
  EXPECT_EQ(sql_error(c, "TRUNCATE TABLE ti"), "");
  EXPECT_EQ(sql_error(c, "DROP TABLE ti"), "");
}

}  // namespace
