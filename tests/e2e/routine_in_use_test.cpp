// A routine, a package or an object type's methods changed while another
// session runs a unit that calls them: the running session has committed
// (its locks on the callees are gone) and waits for a row a third session
// holds, while the callee is replaced, dropped or invalidated by a change
// of the table it reads. When the row is let go, the running unit calls it
// again: a replaced procedure runs its new body, the other callees run as
// they were when the unit started, and the server stays up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;

using RoutineInUse = sqltest::SessionTest;

TEST_F(RoutineInUse, ARunningCallerKeepsTheRoutineItCalls) {
  ASSERT_TRUE(ok(c, "CREATE TABLE ru_log (i INT, v INT)"));
  ASSERT_TRUE(ok(c, "CREATE TABLE ru_dep (a INT)"));
  ASSERT_TRUE(ok(c, "CREATE TABLE ru_gate (id INT PRIMARY KEY)"));
  ASSERT_TRUE(ok(c, "INSERT INTO ru_gate VALUES (1)"));
  RDBC* a = server.login();
  RDBC* h = server.login();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ok(h, "SET AUTO_COMMIT TO OFF"));
  constexpr const char* kProc =
      "CREATE OR REPLACE PROCEDURE ru_q(n INT) AS m INT; BEGIN "
      "SELECT COUNT(*) INTO m FROM ru_dep; INSERT INTO ru_log VALUES (n, 1); END;";
  constexpr const char* kBody =
      "CREATE OR REPLACE PACKAGE BODY ru_k AS PROCEDURE q(n INT) AS m INT; BEGIN "
      "SELECT COUNT(*) INTO m FROM ru_dep; INSERT INTO ru_log VALUES (n, 1); END; END;";
  constexpr const char* kTypeBody =
      "CREATE OR REPLACE TYPE BODY ru_t AS STATIC PROCEDURE q(n INT) AS m INT; BEGIN "
      "SELECT COUNT(*) INTO m FROM ru_dep; INSERT INTO ru_log VALUES (n, 1); END; END;";
  ASSERT_TRUE(ok(c, "CREATE PACKAGE ru_k AS PROCEDURE q(n INT); END;"));
  ASSERT_TRUE(ok(c, "CREATE TYPE ru_t AS OBJECT (a INT, STATIC PROCEDURE q(n INT));"));
  struct Case {
    const char* what;
    const char* callee;  // the call in the running unit
    const char* change;  // while the caller waits between its two calls
    const char* second;  // the mark the second call writes
  } cases[] = {
      // A stored routine called after it was replaced runs its new body.
      {"replaced", "ru_q", "CREATE OR REPLACE PROCEDURE ru_q(n INT) AS BEGIN INSERT INTO ru_log VALUES (n, 2); END;",
       "2"},
      {"dropped", "ru_q", "DROP PROCEDURE ru_q", "1"},
      {"invalidated by its table", "ru_q", "ALTER TABLE ru_dep ADD COLUMN b INT", "1"},
      {"package body replaced", "ru_k.q",
       "CREATE OR REPLACE PACKAGE BODY ru_k AS PROCEDURE q(n INT) AS BEGIN INSERT INTO ru_log VALUES (n, 2); END; END;",
       "1"},
      {"package invalidated by its table", "ru_k.q", "ALTER TABLE ru_dep ADD COLUMN c INT", "1"},
      {"type body replaced", "ru_t.q",
       "CREATE OR REPLACE TYPE BODY ru_t AS STATIC PROCEDURE q(n INT) AS BEGIN INSERT INTO ru_log VALUES (n, 2); END; END;",
       "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(ok(c, "DELETE FROM ru_log"));
    ASSERT_TRUE(ok(c, kProc));
    ASSERT_TRUE(ok(c, kBody));
    ASSERT_TRUE(ok(c, kTypeBody));
    const std::string q = k.callee;
    ASSERT_TRUE(ok(c, "CREATE OR REPLACE PROCEDURE ru_p AS g INT; BEGIN " + q + "(1); COMMIT; "
                      "SELECT id INTO g FROM ru_gate WHERE id = 1 FOR UPDATE; COMMIT; " + q + "(2); END;"));
    ASSERT_TRUE(ok(h, "UPDATE ru_gate SET id = id WHERE id = 1"));
    std::atomic<bool> done{false};
    qvclient::Outcome out;
    std::thread runner([&] {
      qvtest::ThdScope thd;  // the client library works on a thread context
      out = qvclient::run(a, "CALL ru_p");
      done = true;
    });
    // The change waits until the caller has committed its first call and
    // waits for the row; the bound only keeps a wrong answer from hanging.
    bool waiting = false;
    for (int i = 0; i < 1500 && !done && !waiting; i++) {
      waiting = count_of(c, "SELECT COUNT(*) FROM SYS_LWAITERS") > 0 &&
                count_of(c, "SELECT COUNT(*) FROM ru_log") == 1;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(ok(c, k.change));
    EXPECT_TRUE(ok(h, "ROLLBACK"));
    runner.join();
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(rows(c, "SELECT i, v FROM ru_log ORDER BY i"),
              (std::vector<std::vector<std::string>>{{"1", "1"}, {"2", k.second}}));
    // The server is up and runs the callee as it is now.
    ASSERT_TRUE(ok(c, "CREATE OR REPLACE PROCEDURE ru_q(n INT) AS BEGIN INSERT INTO ru_log VALUES (n, 3); END;"));
    ASSERT_TRUE(ok(c, "CREATE OR REPLACE PACKAGE BODY ru_k AS PROCEDURE q(n INT) AS BEGIN "
                      "INSERT INTO ru_log VALUES (n, 3); END; END;"));
    ASSERT_TRUE(ok(c, "CREATE OR REPLACE TYPE BODY ru_t AS STATIC PROCEDURE q(n INT) AS BEGIN "
                      "INSERT INTO ru_log VALUES (n, 3); END; END;"));
    EXPECT_TRUE(ok(a, "CALL ru_p"));
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ru_log WHERE v = 3"), 2);
    ASSERT_TRUE(ok(c, "DROP PROCEDURE ru_p"));
    ASSERT_TRUE(ok(c, "DROP PROCEDURE ru_q"));
  }
  qvclient::disconnect(a);
  qvclient::disconnect(h);
  qvclient::disconnect(c);
}

}  // namespace
