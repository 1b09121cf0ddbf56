// A referenced row changed while another session's referencing row is not
// committed, against the real server: session H inserts (or deletes) a
// child row and keeps its transaction open while session W deletes the
// parent or changes its key. W waits for H's transaction, bounded by W's
// LOCK_TIMEOUT (14011), and then the child's outcome decides: rolled back,
// the change goes through; committed, the key is still referenced (5058).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

using PendingChild = sqltest::SessionTest;

TEST_F(PendingChild, AParentChangeWaitsForTheChildsTransaction) {
  ASSERT_TRUE(ok(c, "CREATE TABLE pc_p (id INT PRIMARY KEY, v INT)"));
  ASSERT_TRUE(ok(c, "CREATE TABLE pc_c (id INT, pid INT REFERENCES pc_p (id))"));
  // The same children through an index on the key.
  ASSERT_TRUE(ok(c, "CREATE TABLE pc_x (id INT, pid INT REFERENCES pc_p (id))"));
  ASSERT_TRUE(ok(c, "CREATE INDEX pc_x_pid ON pc_x (pid)"));
  // Index-organised children: read whole (pc_i), or by the key range their
  // key starts with (pc_k).
  ASSERT_TRUE(ok(c, "CREATE TABLE pc_i (id INT PRIMARY KEY, pid INT REFERENCES pc_p (id)) ORGANIZATION INDEX"));
  ASSERT_TRUE(ok(c, "CREATE TABLE pc_k (pid INT REFERENCES pc_p (id), id INT, PRIMARY KEY (pid, id)) "
                    "ORGANIZATION INDEX"));
  RDBC* h = server.login();
  RDBC* w = server.login();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ok(h, "SET AUTO_COMMIT TO OFF"));
  ASSERT_TRUE(ok(w, "SET AUTO_COMMIT TO OFF"));

  const char* kChild = "INSERT INTO pc_c VALUES (1, 7)";
  const char* kIndexedChild = "INSERT INTO pc_x VALUES (1, 7)";
  const char* kIotChild = "INSERT INTO pc_i VALUES (1, 7)";
  const char* kIotKeyChild = "INSERT INTO pc_k VALUES (7, 1)";
  const char* kDelete = "DELETE FROM pc_p WHERE id = 7";
  const char* kNewKey = "UPDATE pc_p SET id = 8 WHERE id = 7";
  struct Case {
    const char* what;
    const char* committed;  // a child committed first, or null
    const char* child;   // H's statement, left open; the parent is 7
    const char* change;  // W's statement
    const char* end;     // how H ends
    int lock_timeout;    // W's LOCK_TIMEOUT in ms (0: none)
    int code;            // W's error, 0 for success
    bool waits;          // W answers only after H ended
  } cases[] = {
      {"insert rolled back, delete", nullptr, kChild, kDelete, "ROLLBACK", 0, 0, true},
      {"insert committed, delete", nullptr, kChild, kDelete, "COMMIT", 0, 5058, true},
      {"insert rolled back, key change", nullptr, kChild, kNewKey, "ROLLBACK", 0, 0, true},
      {"insert committed, key change", nullptr, kChild, kNewKey, "COMMIT", 0, 5058, true},
      {"through an index, insert committed", nullptr, kIndexedChild, kDelete, "COMMIT", 0, 5058, true},
      {"through an index, insert rolled back", nullptr, kIndexedChild, kDelete, "ROLLBACK", 0, 0, true},
      {"delete of a committed child rolled back", kChild, "DELETE FROM pc_c WHERE pid = 7", kDelete, "ROLLBACK", 0,
       5058, true},
      {"key of a committed child changed, rolled back", kChild, "UPDATE pc_c SET pid = NULL WHERE pid = 7", kDelete,
       "ROLLBACK", 0, 5058, true},
      {"key of a committed child changed, committed", kChild, "UPDATE pc_c SET pid = NULL WHERE pid = 7", kDelete,
       "COMMIT", 0, 0, true},
      {"the wait ends with the lock time-out", nullptr, kChild, kDelete, "ROLLBACK", 300, 14011, false},
      {"a change of another column does not wait", nullptr, kChild, "UPDATE pc_p SET v = 1 WHERE id = 7", "ROLLBACK",
       0, 0, false},
      {"index-organised, insert committed", nullptr, kIotChild, kDelete, "COMMIT", 0, 5058, true},
      {"index-organised, insert rolled back", nullptr, kIotChild, kNewKey, "ROLLBACK", 0, 0, true},
      {"index-organised by key, insert committed", nullptr, kIotKeyChild, kNewKey, "COMMIT", 0, 5058, true},
      {"index-organised by key, insert rolled back", nullptr, kIotKeyChild, kDelete, "ROLLBACK", 0, 0, true},
      {"index-organised, delete of a committed child rolled back", kIotChild, "DELETE FROM pc_i WHERE pid = 7",
       kDelete, "ROLLBACK", 0, 5058, true},
      {"index-organised, key of a committed child changed, rolled back", kIotChild,
       "UPDATE pc_i SET pid = NULL WHERE pid = 7", kDelete, "ROLLBACK", 0, 5058, true},
      {"index-organised by key, delete of a committed child committed", kIotKeyChild,
       "DELETE FROM pc_k WHERE pid = 7", kDelete, "COMMIT", 0, 0, true},
      {"index-organised, the wait ends with the lock time-out", nullptr, kIotKeyChild, kDelete, "ROLLBACK", 300,
       14011, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(ok(c, "DELETE FROM pc_c"));
    ASSERT_TRUE(ok(c, "DELETE FROM pc_x"));
    ASSERT_TRUE(ok(c, "DELETE FROM pc_i"));
    ASSERT_TRUE(ok(c, "DELETE FROM pc_k"));
    ASSERT_TRUE(ok(c, "DELETE FROM pc_p"));
    ASSERT_TRUE(ok(c, "INSERT INTO pc_p VALUES (7, 0)"));
    // A child to delete or change is there, committed.
    if (k.committed) {
      ASSERT_TRUE(ok(c, k.committed));
    }
    ASSERT_TRUE(ok(h, k.child));
    ASSERT_TRUE(ok(w, "SET LOCK_TIMEOUT TO " + std::to_string(k.lock_timeout)));
    std::atomic<bool> done{false};
    qvclient::Outcome out;
    std::thread waiter([&] {
      qvtest::ThdScope thd;  // the client library works on a thread context
      out = qvclient::run(w, k.change);
      done = true;
    });
    // H stays open until W has answered or is seen waiting; the bound only
    // keeps a wrong answer from hanging the case.
    for (int i = 0; i < 1500 && !done; i++) {
      if (k.waits && count_of(c, "SELECT COUNT(*) FROM SYS_LWAITERS") > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool answered_first = done;
    EXPECT_TRUE(ok(h, k.end));
    waiter.join();
    EXPECT_EQ(answered_first, !k.waits) << "W's answer came " << (answered_first ? "before" : "after") << " H ended";
    EXPECT_EQ(out.ok, k.code == 0) << out.error;
    EXPECT_EQ(out.code, k.code) << out.error;
    EXPECT_TRUE(ok(w, "ROLLBACK"));
  }
  qvclient::disconnect(h);
  qvclient::disconnect(w);
  qvclient::disconnect(c);
}

}  // namespace
