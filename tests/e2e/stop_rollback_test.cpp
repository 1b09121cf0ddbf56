// A clean stop (SIGTERM) while a session holds a large uncommitted insert:
// either rolling it back at that moment or leaving it open. After the
// restart the transaction is gone whole: only the committed row is there,
// and an index look-up agrees with a full scan.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;

// Doublings of the single row inserted first: 2^18 rows, enough that their
// rollback takes seconds.
constexpr int kDoublings = 18;

// t with an index and one committed row (id -1); then, uncommitted on c, a
// large insert.
void fill_uncommitted(RDBC* c) {
  bool broken = false;
  for (const char* sql : {"CREATE TABLE stop_t (id INT, v INT)", "CREATE INDEX stop_ix ON stop_t (id)",
                          "INSERT INTO stop_t VALUES (-1, -1)"})
    ASSERT_TRUE(qvclient::run(c, sql, &broken).ok) << sql;
  ASSERT_TRUE(qvclient::run(c, "SET AUTO_COMMIT TO OFF", &broken).ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO stop_t VALUES (0, 0)", &broken).ok);
  for (int k = 0; k < kDoublings; ++k) {
    std::string sql = "INSERT INTO stop_t SELECT id + " + std::to_string(1 << k) + ", v FROM stop_t WHERE id >= 0";
    qvclient::Outcome o = qvclient::run(c, sql, &broken);
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
  }
  ASSERT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t"), (1 << kDoublings) + 1);
}

// A case on a server whose transactions may change all those rows.
class StopRollback : public sqltest::ServerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_session("max_trans_modify = 1000000;\n")); }
};

void expect_only_committed_row(sqltest::SqlServer& server) {
  RDBC* c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t"), 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t WHERE v + 0 >= -1"), 1);
  // Look-ups through the index: the committed row and none of the others.
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t WHERE id = -1"), 1);
  for (int id : {0, 1, 1000, (1 << kDoublings) - 1})
    EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t WHERE id = " + std::to_string(id)), 0) << id;
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM stop_t WHERE id >= 0"), 0);
  qvclient::disconnect(c);
  server.stop();
}

TEST_F(StopRollback, SigtermDuringRollbackLeavesNoRowOfIt) {
  fill_uncommitted(c);
  std::thread rollback([c = c] {
    qvtest::ThdScope thread_scope;
    bool broken = false;
    qvclient::run(c, "ROLLBACK", &broken);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.stop(SIGTERM);
  rollback.join();
  qvclient::disconnect(c);
  expect_only_committed_row(server);
}

TEST_F(StopRollback, SigtermWithOpenTransactionLeavesNoRowOfIt) {
  fill_uncommitted(c);
  server.stop(SIGTERM);
  qvclient::disconnect(c);
  expect_only_committed_row(server);
}

}  // namespace
