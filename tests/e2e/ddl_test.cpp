// CREATE TABLE, TRUNCATE TABLE and DROP over the wire against the real
// server: a table is created once, a second CREATE of the name is refused, it
// is emptied and dropped, and the statements' own refusals come back as
// numbered errors with the session still usable. Also across a restart: a
// created table is still there, a dropped one is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"

namespace {

using qvtest::read_reply;
using qvtest::request;
using qvtest::WireClient;

constexpr int kTimeout = 60000;
constexpr const char* kPassword = "DdlPw_41";

// "" for a reply without error, else the error's text.
std::string run(const WireClient& c, const std::string& sql) {
  c.put(request(sql));
  std::vector<WireMsg> m = read_reply(c);
  if (m.empty() || m.back().tag != 'K') return "no reply";
  for (const WireMsg& x : m)
    if (x.tag == 'E') return x.text.empty() ? "E" : x.text;
  return "";
}

class DdlTest : public testing::Test {
 protected:
  qvtest::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;

  int starts = 0;

  void start() {
    std::string prog = qvtest::program_path_in(dir.path());
    qvtest::use_sysdba_password(kPassword);
    port = qvtest::listen_port_in(dir.path());
    out = dir / "out.txt";
    pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "Listening at port", ++starts, kTimeout)) << qvtest::read_file(out);
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    qvtest::wait_status(pid, kTimeout);
    pid = -1;
  }
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
  void login(WireClient& c) {
    c.put("LOGIN DATABASE=SYSTEM USER=sysdba PASSWORD='" + std::string(kPassword) + "'");
    ASSERT_EQ(c.get(1), "K");
  }
};

TEST_F(DdlTest, TableIsCreatedEmptiedAndDropped) {
  WireClient c(port);
  login(c);
  EXPECT_EQ(run(c, "CREATE TABLE t (a INT, b VARCHAR(10), c CLOB)"), "");
  EXPECT_NE(run(c, "CREATE TABLE t (x INT)").find("[E9016]"), std::string::npos);
  EXPECT_EQ(run(c, "TRUNCATE TABLE t"), "");
  EXPECT_EQ(run(c, "DROP TABLE t"), "");
  EXPECT_NE(run(c, "DROP TABLE t").find("[E5021]"), std::string::npos);
  EXPECT_NE(run(c, "TRUNCATE TABLE t").find("[E5021]"), std::string::npos);
  // The name is free again.
  EXPECT_EQ(run(c, "CREATE TABLE t (a INT)"), "");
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
      {"DROP TABLESPACE ts", "[E19067]"},
  };
  for (const Case& k : cases) {
    std::string got = run(c, k.sql);
    EXPECT_EQ(got.rfind(k.code, 0), 0u) << k.sql << " -> " << got;
  }
  EXPECT_EQ(run(c, "CREATE TABLE t2 (a CHAR(10), b VARCHAR(60000))"), "");
  EXPECT_EQ(run(c, "CREATE TABLE k (a INT PRIMARY KEY, b VARCHAR(10), UNIQUE (b))"), "");
  EXPECT_EQ(run(c, "TRUNCATE TABLE k"), "");
  EXPECT_EQ(run(c, "DROP TABLE k"), "");
  EXPECT_EQ(run(c, "DROP TABLE t2"), "");
}

TEST_F(DdlTest, PartitionedTableKeepsItsStoresAcrossRestart) {
  {
    WireClient c(port);
    login(c);
    EXPECT_EQ(run(c, "CREATE TABLE p (k INT, v VARCHAR(20)) PARTITION BY HASH (k) PARTITIONS 4"), "");
    EXPECT_EQ(run(c, "CREATE TABLE gone (k INT)"), "");
    EXPECT_EQ(run(c, "DROP TABLE gone"), "");
  }
  stop();
  start();
  WireClient c(port);
  login(c);
  EXPECT_NE(run(c, "CREATE TABLE p (k INT)").find("[E9016]"), std::string::npos);
  EXPECT_EQ(run(c, "CREATE TABLE gone (k INT)"), "");
  EXPECT_EQ(run(c, "TRUNCATE TABLE p"), "");
  EXPECT_EQ(run(c, "DROP TABLE p"), "");
}

// Indexes created and refused over the wire, and kept across a restart:
// the name stays taken, and the table with its indexes truncates and drops.
TEST_F(DdlTest, IndexIsCreatedRefusedAndKeptAcrossRestart) {
  {
    WireClient c(port);
    login(c);
    ASSERT_EQ(run(c, "CREATE TABLE ti (a INT, b INT, p INT) PARTITION BY HASH (p) PARTITIONS 2"), "");
    EXPECT_EQ(run(c, "CREATE INDEX i1 ON ti (a)"), "");
    EXPECT_EQ(run(c, "CREATE UNIQUE INDEX u1 ON ti (p, b)"), "");
    struct Case {
      const char* sql;
      const char* code;
    } cases[] = {
        {"CREATE INDEX i2 ON ti (A)", "[E12008]"},
        {"CREATE UNIQUE INDEX u2 ON ti (b) LOCAL", "[E5081]"},
        {"CREATE INDEX i3 ON nosuch (a)", "[E5021]"},
    };
    for (const Case& k : cases) {
      std::string got = run(c, k.sql);
      EXPECT_EQ(got.rfind(k.code, 0), 0u) << k.sql << " -> " << got;
    }
  }
  stop();
  start();
  WireClient c(port);
  login(c);
  EXPECT_EQ(run(c, "CREATE INDEX i1 ON ti (b)").rfind("[E12008]", 0), 0u);
  EXPECT_EQ(run(c, "TRUNCATE TABLE ti"), "");
  EXPECT_EQ(run(c, "DROP TABLE ti"), "");
}

}  // namespace
