// The wait clause of SELECT ... FOR UPDATE against the real server: session
// H keeps rows locked while session W's statement runs. NOWAIT and WAIT 0
// refuse another transaction's row lock at once and WAIT n after n seconds,
// on heap rows (full scan or index), index-organised rows and the table a
// join's FOR UPDATE OF names; the statement fails alone and W's transaction
// goes on. Without a clause the session's LOCK_TIMEOUT applies, as it does
// to UPDATE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;

using RowLockWait = sqltest::SessionTest;

TEST_F(RowLockWait, ForUpdateClauseLimitsTheRowLockWait) {
  ASSERT_TRUE(ok(c, "CREATE TABLE nw_h (id INT PRIMARY KEY, v INT)"));
  // Enough rows for the join below to reach nw_h through its key index.
  ASSERT_TRUE(ok(c, "BEGIN FOR i IN 1..300 LOOP INSERT INTO nw_h VALUES (i, i * 10); END LOOP; END;"));
  ASSERT_TRUE(ok(c, "CREATE TABLE nw_o (id INT PRIMARY KEY, v INT) ORGANIZATION INDEX"));
  ASSERT_TRUE(ok(c, "INSERT INTO nw_o VALUES (1, 10), (2, 20)"));
  RDBC* h = server.login();
  RDBC* w = server.login();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ok(h, "SET AUTO_COMMIT TO OFF"));
  ASSERT_TRUE(ok(w, "SET AUTO_COMMIT TO OFF"));
  const char* kIndexJoin = "SELECT x.v FROM nw_o o, nw_h x WHERE x.id = o.id FOR UPDATE OF x.v NOWAIT";
  bool by_index = false;
  for (const auto& line : rows(c, std::string("EXPLAIN ") + kIndexJoin))
    for (const auto& cell : line) by_index |= cell.find("BtIdxScan") != std::string::npos;
  EXPECT_TRUE(by_index) << "the join reads nw_h through its index";

  struct Case {
    const char* what;
    const char* sql;     // W's statement while H holds row 1 of both tables
    int lock_timeout;    // W's LOCK_TIMEOUT in ms (0: none)
    int code;            // 0: waits until H ends, then succeeds
  } cases[] = {
      {"heap row by key, NOWAIT", "SELECT v FROM nw_h WHERE id = 1 FOR UPDATE NOWAIT", 0, 14011},
      {"heap rows by full scan, WAIT 0", "SELECT v FROM nw_h WHERE v < 100 FOR UPDATE WAIT 0", 0, 14011},
      {"heap row by key, WAIT 1", "SELECT v FROM nw_h WHERE id = 1 FOR UPDATE WAIT 1", 0, 14011},
      {"index-organised row, NOWAIT", "SELECT v FROM nw_o WHERE id = 1 FOR UPDATE NOWAIT", 0, 14011},
      {"index-organised rows by range, WAIT 1", "SELECT v FROM nw_o WHERE id >= 1 FOR UPDATE WAIT 1", 0, 14011},
      {"join locking the heap table's rows through its index, NOWAIT", kIndexJoin, 0, 14011},
      {"join locking the index-organised table, NOWAIT",
       "SELECT o.v FROM nw_h x, nw_o o WHERE x.id = o.id AND x.v = 10 FOR UPDATE OF o.v NOWAIT", 0, 14011},
      {"no clause: the session's LOCK_TIMEOUT", "SELECT v FROM nw_h WHERE id = 1 FOR UPDATE", 300, 14011},
      {"WAIT without a limit outlasts LOCK_TIMEOUT", "SELECT v FROM nw_h WHERE id = 1 FOR UPDATE WAIT", 300, 0},
      {"no clause, no LOCK_TIMEOUT", "SELECT v FROM nw_o WHERE id = 1 FOR UPDATE", 0, 0},
      {"UPDATE waits as the session says", "UPDATE nw_h SET v = v WHERE id = 1", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(ok(h, "UPDATE nw_h SET v = v WHERE id = 1"));
    ASSERT_TRUE(ok(h, "UPDATE nw_o SET v = v WHERE id = 1"));
    ASSERT_TRUE(ok(w, "SET LOCK_TIMEOUT TO " + std::to_string(k.lock_timeout)));
    ASSERT_TRUE(ok(w, "UPDATE nw_h SET v = 21 WHERE id = 2"));
    std::atomic<bool> done{false};
    qvclient::Outcome out;
    std::thread waiter([&] {
      qvtest::ThdScope thd;  // the client library works on a thread context
      out = qvclient::run(w, k.sql);
      done = true;
    });
    // H keeps its locks until W has answered or is seen waiting; the bound
    // only keeps a wrong answer from hanging the case.
    for (int i = 0; i < 1500 && !done; i++) {
      if (k.code == 0 && count_of(c, "SELECT COUNT(*) FROM SYS_LWAITERS") > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool answered_first = done;
    EXPECT_TRUE(ok(h, "ROLLBACK"));
    waiter.join();
    if (k.code) {
      EXPECT_TRUE(answered_first) << "answered only after the holder ended";
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.code, k.code) << out.error;
      // Only the statement failed: W's earlier change stays in its transaction.
      EXPECT_EQ(rows(w, "SELECT v FROM nw_h WHERE id = 2"), (std::vector<std::vector<std::string>>{{"21"}}));
    } else {
      EXPECT_FALSE(answered_first) << "did not wait for the holder";
      EXPECT_TRUE(out.ok) << out.error;
    }
    EXPECT_TRUE(ok(w, "ROLLBACK"));
  }
  qvclient::disconnect(h);
  qvclient::disconnect(w);
  qvclient::disconnect(c);
}

}  // namespace
