// The lock views during a real wait and DROP SESSION over SQL against the
// real server: session A updates a row and keeps its transaction open, B's
// update of the row waits; SYS_LWAITERS shows B waiting in X on A's
// transaction and SYS_LOWNERS shows A's transaction; DROP SESSION of A rolls
// A back, lets B go on and leaves A's connection gone. A report and its
// table agree on the moment they show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::rows;

using LockViews = sqltest::SessionTest;

TEST_F(LockViews, WaitShownAndEndedByDropSession) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE lv_t (a INT PRIMARY KEY, b INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO lv_t VALUES (1, 1)").ok);
  int64_t mine = count_of(c, "SELECT MAX(SESSION_ID) FROM SYS_SESSIONS");

  RDBC* a = server.login();
  ASSERT_NE(a, nullptr);
  int64_t a_id = count_of(c, "SELECT SESSION_ID FROM SYS_SESSIONS WHERE SESSION_ID <> " + std::to_string(mine));
  ASSERT_GT(a_id, 0);
  ASSERT_TRUE(qvclient::run(a, "SET AUTO_COMMIT TO OFF").ok);
  ASSERT_TRUE(qvclient::run(a, "UPDATE lv_t SET b = 2 WHERE a = 1").ok);
  int64_t a_tid = count_of(c, "SELECT CURR_TID FROM SYS_SESSIONS WHERE SESSION_ID = " + std::to_string(a_id));
  ASSERT_GT(a_tid, 0);

  RDBC* b = server.login();
  ASSERT_NE(b, nullptr);
  qvclient::Outcome b_out;
  std::thread waiter([&] {
    qvtest::ThdScope thd;  // the client library works on a thread context
    b_out = qvclient::run(b, "UPDATE lv_t SET b = 3 WHERE a = 1");
  });
  // B reaches its wait within moments; the view is polled, never slept on blindly.
  int64_t waiting = 0;
  for (int i = 0; i < 200 && waiting == 0; i++) {
    waiting = count_of(c, "SELECT COUNT(*) FROM SYS_LWAITERS WHERE WAIT_LEVEL = 'X' AND LOCK_ID = " +
                              std::to_string(a_tid));
    if (waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(waiting, 1) << "B waits in X on A's transaction";
  EXPECT_GE(count_of(c, "SELECT COUNT(*) FROM SYS_LOWNERS WHERE OWNER_TID = " + std::to_string(a_tid)), 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_LOCKS WHERE REF NOT LIKE '[S]%,[X]%,[IS]%,[IX]%,[SIX]%'"), 0);
  // The waiting statement in the thread views: shown to an administrator,
  // its text hidden from another user, who sees only its own.
  const std::string b_sql = "'UPDATE lv_t SET b = 3 WHERE a = 1'";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_THD_SESSION WHERE SQL = " + b_sql), 1);
  // (The waiter thread is joined below: no ASSERT may leave before it.)
  qvclient::Outcome cmds = qvclient::run(c, "SHOW SESSION_CMDSTR");
  EXPECT_TRUE(cmds.ok) << cmds.error;
  EXPECT_EQ(cmds.columns.size(), 7u);
  bool listed = false;
  for (const auto& r : cmds.rows) listed |= r.size() == 7 && r[6] == "UPDATE lv_t SET b = 3 WHERE a = 1";
  EXPECT_TRUE(listed) << "SHOW SESSION_CMDSTR lists B's statement";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_TRANS WHERE TRANID = " + std::to_string(a_tid)), 1);
  EXPECT_TRUE(qvclient::run(c, "CREATE USER lv_viewer IDENTIFIED BY 'Viewer_pw1'").ok);
  EXPECT_TRUE(qvclient::run(c, "GRANT SELECT ON SYS_THD_SESSION TO lv_viewer").ok);
  RDBC* v = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", "LV_VIEWER", "Viewer_pw1");
  EXPECT_NE(v, nullptr);
  if (v) {
    qvclient::Outcome seen = qvclient::run(v, "SELECT SQL FROM SYS_THD_SESSION WHERE SQL IS NOT NULL");
    EXPECT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(seen.rows.size(), 1u) << "only its own statement";
    if (seen.rows.size() == 1) {
      EXPECT_EQ(seen.rows[0][0], "SELECT SQL FROM SYS_THD_SESSION WHERE SQL IS NOT NULL");
    }
    qvclient::disconnect(v);
  }

  ASSERT_TRUE(qvclient::run(c, "DROP SESSION " + std::to_string(a_id)).ok);
  waiter.join();
  EXPECT_TRUE(b_out.ok) << b_out.error;
  EXPECT_EQ(rows(c, "SELECT b FROM lv_t")[0][0], "3") << "A's change rolled back, B's made";
  bool broken = false;
  EXPECT_FALSE(qvclient::run(a, "SELECT b FROM lv_t", &broken).ok) << "A's connection is gone";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + std::to_string(a_id)), 0);
  // The caller's own id and an unknown one change nothing.
  EXPECT_TRUE(qvclient::run(c, "DROP SESSION " + std::to_string(mine)).ok);
  EXPECT_TRUE(qvclient::run(c, "DROP SESSION 99999").ok);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + std::to_string(mine)), 1);

  // A report and its table: RUN_INFO has the table's columns but NODEID,
  // SYS_VARS the table's rows.
  qvclient::Outcome report = qvclient::run(c, "SHOW RUN_INFO");
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.columns.size(), 27u);
  EXPECT_EQ(rows(c, "SELECT * FROM SYS_RUN_INFO")[0].size(), 28u);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM SYS_VARS"), static_cast<int64_t>(qvclient::run(c, "SHOW SYS_VARS").rows.size()));
  qvclient::disconnect(a);
  qvclient::disconnect(b);
  qvclient::disconnect(c);
}

}  // namespace
