// Interval partitions added by concurrent inserters against the real
// server: two sessions insert rows of the same months past the last bound at
// the same time, in open transactions; each month gains one partition (no
// bound twice, the count as the months ask), every row lands where its key
// routes it and the local index finds them all. One session then rolls back:
// its rows go, the partitions they shared stay.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;

constexpr int kMonths = 24;

std::string month_row(int m, int who) {
  char d[32];
  snprintf(d, sizeof d, "%04d-%02d-15", 2024 + (m - 1) / 12, (m - 1) % 12 + 1);
  return "INSERT INTO ip VALUES ('" + std::string(d) + "', " + std::to_string(who) + ", " + std::to_string(m) + ")";
}

using IntervalParti = sqltest::SessionTest;

TEST_F(IntervalParti, ConcurrentInsertersAddEachMonthOnce) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE ip (d DATE, who INT, mon INT) PARTITION BY RANGE (d) INTERVAL 1 MONTH "
                               "PARTITIONS (P0 VALUES LESS THAN ('2024-01-01'))")
                  .ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX ip_who ON ip (who) LOCAL").ok);

  RDBC* s[2] = {server.login(), server.login()};
  ASSERT_NE(s[0], nullptr);
  ASSERT_NE(s[1], nullptr);
  for (RDBC* w : s) ASSERT_TRUE(qvclient::run(w, "SET AUTO_COMMIT TO OFF").ok);
  std::atomic<int> ready{0};
  std::atomic<int> failed[2] = {0, 0};
  auto inserter = [&](int who) {
    qvtest::ThdScope thd;  // the client library works on a thread context
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int mon = 1; mon <= kMonths; mon++)
      if (!qvclient::run(s[who], month_row(mon, who + 1)).ok) failed[who].fetch_add(1);
  };
  std::thread a(inserter, 0), b(inserter, 1);
  a.join();
  b.join();
  EXPECT_EQ(failed[0].load(), 0);
  EXPECT_EQ(failed[1].load(), 0);
  ASSERT_TRUE(qvclient::run(s[0], "COMMIT").ok);

  const std::string partis = "FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IP')";
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) " + partis), kMonths + 1);
  EXPECT_EQ(count_of(c, "SELECT COUNT(DISTINCT PARTI_VAL) " + partis), kMonths + 1);
  EXPECT_EQ(count_of(c, "SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IP'"), kMonths + 1);
  EXPECT_EQ(count_of(c, "SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'IP_WHO'"), kMonths + 1);
  // Session 2's rows are not committed yet: its own session sees them all.
  EXPECT_EQ(count_of(s[1], "SELECT COUNT(*) FROM ip WHERE who = 2"), kMonths);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip WHERE who = 1"), kMonths);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip WHERE d >= '2025-12-01' AND who = 1"), 1);

  ASSERT_TRUE(qvclient::run(s[1], "ROLLBACK").ok);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip"), kMonths);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip WHERE who = 2"), 0);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) " + partis), kMonths + 1);

  // The partitions and the rows come back after a restart.
  for (RDBC* w : s) qvclient::disconnect(w);
  qvclient::disconnect(c);
  server.stop();
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip WHERE who = 1"), kMonths);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM ip WHERE mon = 13"), 1);
  EXPECT_EQ(count_of(c, "SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IP'"), kMonths + 1);
  qvclient::disconnect(c);
}

}  // namespace
