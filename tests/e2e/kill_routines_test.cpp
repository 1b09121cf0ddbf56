// The kill routines against the real server, with a second session as the
// victim: killing its transaction undoes its changes and leaves it
// connected, killing the transaction by id does the same, killing the
// session ends its connection.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

using KillRoutines = sqltest::SessionTest;

const char* const kDeclare[] = {
    "CREATE PROCEDURE kr_trans(nid INTEGER, tid BIGINT) AS LANGUAGE C NAME BLDIN_KILL_TRANS",
    "CREATE PROCEDURE kr_sess(nid INTEGER, sid INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION",
    "CREATE PROCEDURE kr_sess_trans(nid INTEGER, sid INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION_TRANS",
};

TEST_F(KillRoutines, AnotherSessionsWorkIsUndoneAndItsConnectionEnded) {
  for (const char* d : kDeclare) ASSERT_TRUE(ok(c, d));
  ASSERT_TRUE(ok(c, "CREATE TABLE kv (n INT)"));

  RDBC* v = server.login();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(ok(v, "SET AUTO_COMMIT TO OFF"));
  std::string sid = std::to_string(count_of(v, "SELECT USERENV('SESSIONID')"));

  // The transaction of a session: its rows are gone, the session answers
  // and works on.
  ASSERT_TRUE(ok(v, "INSERT INTO kv VALUES (1)"));
  ASSERT_TRUE(ok(c, "EXECUTE kr_sess_trans(1, " + sid + ")"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv"), 0);
  qvclient::run(v, "SELECT 1");  // the first request may report the kill
  EXPECT_EQ(count_of(v, "SELECT COUNT(*) FROM kv"), 0);
  ASSERT_TRUE(ok(v, "INSERT INTO kv VALUES (2)"));
  ASSERT_TRUE(ok(v, "COMMIT"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv"), 1);

  // A transaction by its id.
  ASSERT_TRUE(ok(v, "INSERT INTO kv VALUES (3)"));
  int64_t tid = count_of(c, "SELECT CURR_TID FROM SYS_SESSIONS WHERE SESSION_ID = " + sid);
  ASSERT_GT(tid, 0);
  ASSERT_TRUE(ok(c, "EXECUTE kr_trans(1, " + std::to_string(tid) + ")"));
  qvclient::run(v, "SELECT 1");
  EXPECT_EQ(count_of(v, "SELECT COUNT(*) FROM kv"), 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv WHERE n = 3"), 0);

  // The session itself: its uncommitted row goes with it and its
  // connection is closed.
  ASSERT_TRUE(ok(v, "INSERT INTO kv VALUES (4)"));
  ASSERT_TRUE(ok(c, "EXECUTE kr_sess(1, " + sid + ")"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + sid), 0);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv"), 1);
  bool broken = false;
  qvclient::Outcome o = qvclient::run(v, "SELECT 1", &broken);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(broken) << o.error;
  qvclient::disconnect(v);

  qvclient::disconnect(c);
}

// Ending another session's transaction ends that transaction only: the
// killer's own transaction keeps its row and the rows of its temporary
// table that empties at each transaction end.
TEST_F(KillRoutines, TheKillersOwnTransactionKeepsItsTemporaryRows) {
  ASSERT_TRUE(ok(c, kDeclare[2]));
  ASSERT_TRUE(ok(c, "CREATE TABLE kv (n INT)"));
  ASSERT_TRUE(ok(c, "CREATE TEMPORARY TABLE kt (n INT) ON COMMIT DELETE ROWS"));
  ASSERT_TRUE(ok(c, "SET AUTO_COMMIT TO OFF"));
  ASSERT_TRUE(ok(c, "INSERT INTO kt VALUES (1), (2)"));

  RDBC* v = server.login();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(ok(v, "SET AUTO_COMMIT TO OFF"));
  std::string sid = std::to_string(count_of(v, "SELECT USERENV('SESSIONID')"));
  ASSERT_TRUE(ok(v, "INSERT INTO kv VALUES (1)"));
  ASSERT_TRUE(ok(c, "INSERT INTO kv VALUES (9)"));
  ASSERT_TRUE(ok(c, "EXECUTE kr_sess_trans(1, " + sid + ")"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv WHERE n = 9"), 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kt"), 2);
  ASSERT_TRUE(ok(c, "COMMIT"));
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kt"), 0);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kv"), 1) << "the killer's row only";
  qvclient::disconnect(v);
  qvclient::disconnect(c);
}

}  // namespace
