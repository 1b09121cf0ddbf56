// Snapshots refreshed from a second server through a database link: a fast
// refresh brings a copy up to date with inserts, updates and deletes and
// moves its marks; a complete refresh reloads a copy without a key; a fast
// snapshot over a table without a unique index is refused (518) and traced;
// the link's password is stored sealed. Refreshes are run by the system job,
// so every check polls, bounded by qvtest::eventually.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;
using Rows = std::vector<std::vector<std::string>>;

std::string mark_of(const std::string& snapshot) {
  return "SELECT s.LAST_TRANS_ID FROM SYS_SNAPSRCS s, SYS_SNAPSHOTS n WHERE s.SNAPSHOT_ID = n.SNAPSHOT_ID AND "
         "n.SNAPSHOT_NAME = '" + snapshot + "'";
}

using SnapshotRefresh = sqltest::RemoteLocalTest;

TEST_F(SnapshotRefresh, FastAndCompleteRefreshOverALink) {
  for (const char* s : {"CREATE TABLE src (id INTEGER PRIMARY KEY, v VARCHAR(20))", "INSERT INTO src VALUES (1, 'a')",
                        "INSERT INTO src VALUES (2, 'b')", "INSERT INTO src VALUES (3, 'c')"})
    ASSERT_TRUE(ok(r, s));
  ASSERT_TRUE(ok(l, "CREATE DATABASE LINK rl CONNECT TO '127.0.0.1:" + std::to_string(remote.port()) +
                        "/SYSTEM' USER SYSDBA IDENTIFIED BY '" + sqltest::kPassword + "'"));
  // The password is kept sealed.
  Rows pw = rows(l, "SELECT PASSWORD FROM SYS_DBLINKS WHERE DBLK_NAME = 'RL'");
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_EQ(pw[0][0].rfind("AESGCM:", 0), 0u) << pw[0][0];
  EXPECT_EQ(pw[0][0].find(sqltest::kPassword), std::string::npos);

  ASSERT_TRUE(ok(l, "CREATE TABLE cp (id INTEGER PRIMARY KEY, v VARCHAR(20))"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT cp ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM src@rl"));
  ASSERT_TRUE(ok(l, "CREATE TABLE full_cp (id INTEGER, v VARCHAR(20))"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT full_cp ON PREBUILT TABLE REFRESH COMPLETE PERIOD 1 SECOND AS "
                    "SELECT id, v FROM src@rl"));
  // Index-organised copies: rows found, changed and removed by their key;
  // a row already there takes the remote values.
  ASSERT_TRUE(ok(l, "CREATE TABLE iot_cp (id INTEGER PRIMARY KEY, v VARCHAR(20)) ORGANIZATION INDEX"));
  ASSERT_TRUE(ok(l, "INSERT INTO iot_cp VALUES (1, 'stale')"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT iot_cp ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM src@rl"));
  ASSERT_TRUE(ok(l, "CREATE TABLE iot_full (id INTEGER PRIMARY KEY, v VARCHAR(20)) ORGANIZATION INDEX"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT iot_full ON PREBUILT TABLE REFRESH COMPLETE PERIOD 1 SECOND AS "
                    "SELECT id, v FROM src@rl"));
  // A start long past moves on by whole days to the first one after now,
  // in one refresh.
  ASSERT_TRUE(ok(l, "CREATE TABLE olds (id INTEGER, v VARCHAR(20))"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT olds ON PREBUILT TABLE REFRESH COMPLETE START WITH '2000-01-01 00:00:00' "
                    "PERIOD 1 DAY AS SELECT id, v FROM src@rl"));
  // A result whose types differ from the table's is passed over.
  ASSERT_TRUE(ok(l, "CREATE TABLE wrongtype (id INTEGER PRIMARY KEY, v INTEGER)"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT wrongtype ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM src@rl"));
  ASSERT_TRUE(ok(l, "CREATE TABLE nokey (id INTEGER, v VARCHAR(20))"));
  ASSERT_TRUE(ok(l, "CREATE SNAPSHOT nokey ON PREBUILT TABLE REFRESH FAST PERIOD 1 SECOND AS SELECT * FROM src@rl"));
  qvclient::Outcome bad = qvclient::run(l, "CREATE SNAPSHOT cp2 ON PREBUILT TABLE AS SELECT * FROM src@nolink");
  EXPECT_FALSE(bad.ok);

  const Rows first{{"1", "a"}, {"2", "b"}, {"3", "c"}};
  EXPECT_TRUE(qvtest::eventually([&] { return rows(l, "SELECT id, v FROM cp ORDER BY id") == first; }))
      << local.trace();
  EXPECT_TRUE(qvtest::eventually([&] { return rows(l, "SELECT id, v FROM full_cp ORDER BY id") == first; }));
  for (const char* t : {"iot_cp", "iot_full"})
    EXPECT_TRUE(qvtest::eventually(
        [&] { return rows(l, std::string("SELECT id, v FROM ") + t + " ORDER BY id") == first; }))
        << t << "\n"
        << local.trace();
  EXPECT_TRUE(qvtest::eventually([&] {
    return count_of(l, "SELECT COUNT(*) FROM SYS_SNAPSHOTS WHERE SNAPSHOT_NAME = 'OLDS' AND START_T > SYSDATE AND "
                       "START_T <= SYSDATE + INTERVAL '1' DAY AND CAST(START_T AS TIME) = TIME '00:00:00'") == 1;
  }));
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM olds"), 3);
  // A refresh that moved rows is traced with their count.
  EXPECT_NE(local.trace().find("fast refresh, 3 rows in"), std::string::npos) << local.trace();
  int64_t mark = count_of(l, mark_of("CP"));
  EXPECT_GT(mark, 0);

  for (const char* s : {"UPDATE src SET v = 'b2' WHERE id = 2", "DELETE FROM src WHERE id = 3",
                        "INSERT INTO src VALUES (4, 'd')", "DELETE FROM src WHERE id = 1",
                        "INSERT INTO src VALUES (1, 'a2')"})
    ASSERT_TRUE(ok(r, s));
  const Rows second{{"1", "a2"}, {"2", "b2"}, {"4", "d"}};
  EXPECT_TRUE(qvtest::eventually([&] { return rows(l, "SELECT id, v FROM cp ORDER BY id") == second; }))
      << local.trace();
  EXPECT_TRUE(qvtest::eventually([&] { return rows(l, "SELECT id, v FROM full_cp ORDER BY id") == second; }));
  for (const char* t : {"iot_cp", "iot_full"})
    EXPECT_TRUE(qvtest::eventually(
        [&] { return rows(l, std::string("SELECT id, v FROM ") + t + " ORDER BY id") == second; }))
        << t << "\n"
        << local.trace();
  EXPECT_GT(count_of(l, mark_of("IOT_CP")), 0);
  EXPECT_GE(count_of(l, mark_of("CP")), mark);
  // No unique index: refused, traced, the copy left empty.
  EXPECT_TRUE(qvtest::eventually([&] { return local.trace().find("errno=518") != std::string::npos; }));
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM nokey"), 0);
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM wrongtype"), 0);
  EXPECT_EQ(count_of(l, mark_of("WRONGTYPE")), 0);
  // A failed refresh ends its transaction: the job's block never goes back
  // to the pool with it open.
  EXPECT_EQ(local.trace().find("given back active"), std::string::npos) << local.trace();

  // A dropped snapshot leaves its table as it was and is refreshed no more;
  // the others go on. Dropping the link takes its row.
  ASSERT_TRUE(ok(l, "DROP SNAPSHOT full_cp"));
  ASSERT_TRUE(ok(l, "DROP SNAPSHOT full_cp"));
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM SYS_SNAPSHOTS WHERE SNAPSHOT_NAME = 'FULL_CP'"), 0);
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM SYS_SNAPSRCS"), 6);
  ASSERT_TRUE(ok(r, "INSERT INTO src VALUES (5, 'e')"));
  EXPECT_TRUE(qvtest::eventually([&] { return count_of(l, "SELECT COUNT(*) FROM cp") == 4; }));
  EXPECT_EQ(rows(l, "SELECT id, v FROM full_cp ORDER BY id"), second);
  ASSERT_TRUE(ok(l, "DROP DATABASE LINK rl"));
  EXPECT_EQ(count_of(l, "SELECT COUNT(*) FROM SYS_DBLINKS"), 0);
  qvclient::disconnect(r);
  qvclient::disconnect(l);
}

}  // namespace
