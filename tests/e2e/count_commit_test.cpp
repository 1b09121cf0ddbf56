// A whole-table COUNT(*), answered from the stores' counts, never counts rows
// of a commit that a query cannot see yet: a writer commits rows one at a
// time (each commit waits for its log write, the window between counting
// and showing its rows) while a reader asks for the count and then scans.
// Rows are only added, so the scan that follows must see at least as many.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

using CountCommit = sqltest::SessionTest;

TEST_F(CountCommit, ACountNeverRunsAheadOfWhatAScanSees) {
  ASSERT_TRUE(ok(c, "CREATE TABLE grow (id INTEGER, pad VARCHAR(20))"));
  RDBC* w = server.login();
  ASSERT_NE(w, nullptr);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    qvtest::ThdScope thd;  // the client library works on a thread context
    for (int i = 0; i < 4000 && !stop; i++)
      if (!qvclient::run(w, "INSERT INTO grow VALUES (" + std::to_string(i) + ", 'x')").ok) break;
  });
  int checks = 0, ahead = 0;
  std::string first_ahead;
  for (; checks < 400; checks++) {
    int64_t counted = count_of(c, "SELECT COUNT(*) FROM grow");
    int64_t scanned = count_of(c, "SELECT COUNT(*) FROM grow WHERE id >= 0");
    ASSERT_GE(counted, 0);
    if (counted > scanned && ahead++ == 0)
      first_ahead = std::to_string(counted) + " counted, " + std::to_string(scanned) + " scanned";
  }
  stop = true;
  writer.join();
  qvclient::disconnect(w);
  EXPECT_EQ(ahead, 0) << first_ahead;
  // At rest the count is the scan's.
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM grow"), count_of(c, "SELECT COUNT(*) FROM grow WHERE id >= 0"));
  qvclient::disconnect(c);
  server.stop();
}

}  // namespace
