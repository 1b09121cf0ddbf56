// CREATE INDEX over a table above the serial build's row limit, stopped in
// the middle of its parallel build: first by a kill of its transaction from
// another session, then by the end of the server (SIGKILL). Neither leaves a
// thread of the build or the index behind; after the restart the table and
// its other index are whole, and the index builds again and checks clean.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

constexpr int64_t kRows = 1200000;  // above the serial build's 1,048,575

// Threads of the process.
int threads_of(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

// Waits until fn() holds or about limit_ms passed; whether it held.
template <class Fn>
bool wait_until(Fn&& fn, int limit_ms) {
  for (int waited = 0; waited < limit_ms; waited += 5) {
    if (fn()) return true;
    usleep(5000);
  }
  return fn();
}

constexpr const char* kBuild = "CREATE INDEX kb_k ON kb (k) PARALLEL 4, 4";

// Runs the parallel build on session v in a thread; returns once its four
// sources run (the server has four threads more than `base`), or false when
// the build ended first.
bool start_build(sqltest::SqlServer& server, RDBC* v, int base, std::thread& t, std::atomic<int>& result) {
  result = -1;
  t = std::thread([v, &result] {
    qvtest::ThdScope scope;
    result = qvclient::run(v, kBuild).ok ? 1 : 0;
  });
  return wait_until([&] { return result >= 0 || threads_of(server.pid()) >= base + 4; }, 120000) && result < 0;
}

using IndexBuildKill = sqltest::ServerTest;

TEST_F(IndexBuildKill, AKilledParallelBuildLeavesTheTableWholeAndBuildsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_session("max_parallel = 4;\nmax_trans_modify = 0;\n"));
  ASSERT_TRUE(ok(c, "CREATE PROCEDURE kb_kill(nid INTEGER, sid INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION_TRANS"));
  ASSERT_TRUE(ok(c, "CREATE FUNCTION kb_check(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                    "BLDIN_CHECK_INDEX"));
  // 10^5 numbers from a cross join of digits, then copies of them shifted
  // by 10^5 each: k is unique, s repeats every 10^5 rows.
  ASSERT_TRUE(ok(c, "CREATE TABLE ten (n INT)"));
  ASSERT_TRUE(ok(c, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)"));
  ASSERT_TRUE(ok(c, "CREATE TABLE base (g INT)"));
  ASSERT_TRUE(ok(c, "INSERT INTO base SELECT a.n + 10*b.n + 100*c.n + 1000*d.n + 10000*e.n "
                    "FROM ten a, ten b, ten c, ten d, ten e"));
  ASSERT_TRUE(ok(c, "CREATE TABLE kb (k INT, s VARCHAR(16)) PARTITION BY RANGE (k) "
                    "PARTITIONS ((400000), (800000), (MAXVALUES))"));
  for (int64_t off = 0; off < kRows; off += 100000)
    ASSERT_TRUE(ok(c, "INSERT INTO kb SELECT MOD(g * 7919, 100000) + " + std::to_string(off) + ", 'r' || g FROM base"));
  // A local index: the key ranges of its parallel build cross partitions.
  ASSERT_TRUE(ok(c, "CREATE INDEX kb_s ON kb (s) LOCAL PARALLEL 4, 4"));
  EXPECT_EQ(count_of(c, "SELECT kb_check('kb', 'kb_s')"), 1);
  for (int part = 0; part < 3; part++)
    EXPECT_NE(server.log().find("KB_S) parti_no:" + std::to_string(part) + " part_irow_num=400000"), std::string::npos)
        << server.log();

  // A kill of the building session's transaction.
  RDBC* v = server.login();
  ASSERT_NE(v, nullptr);
  std::string sid = std::to_string(count_of(v, "SELECT USERENV('SESSIONID')"));
  int base = threads_of(server.pid());
  std::thread t;
  std::atomic<int> result{-1};
  bool running = start_build(server, v, base, t, result);
  if (running) {
    EXPECT_TRUE(ok(c, "EXECUTE kb_kill(1, " + sid + ")"));
  }
  t.join();
  ASSERT_TRUE(running) << "the build ended before the kill";
  EXPECT_EQ(result, 0) << "a killed build fails";
  EXPECT_TRUE(wait_until([&] { return threads_of(server.pid()) <= base; }, 10000))
      << threads_of(server.pid()) << " threads, " << base << " before the build";
  qvclient::run(v, "SELECT 1");  // the first request may report the kill
  EXPECT_EQ(count_of(v, "SELECT COUNT(*) FROM kb WHERE k = 777"), 1) << "the table answers without the index";
  qvclient::disconnect(v);

  // The end of the server in the middle of the build.
  v = server.login();
  ASSERT_NE(v, nullptr);
  base = threads_of(server.pid());
  running = start_build(server, v, base, t, result);
  server.stop(SIGKILL);
  t.join();
  qvclient::disconnect(v);
  qvclient::disconnect(c);
  ASSERT_TRUE(running) << "the build ended before the server";
  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kb"), kRows);
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kb WHERE s = 'r4242'"), kRows / 100000);
  EXPECT_EQ(count_of(c, "SELECT kb_check('kb', 'kb_s')"), 1);

  // Built again: every row once, the tablets in key order.
  ASSERT_TRUE(ok(c, kBuild));
  EXPECT_EQ(count_of(c, "SELECT kb_check('kb', 'kb_k')"), 1);
  std::string log = server.log();
  EXPECT_NE(log.find("KB_K) total_irow_num=" + std::to_string(kRows)), std::string::npos) << log;
  EXPECT_EQ(log.find("belet area cross"), std::string::npos) << log;
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM kb WHERE k BETWEEN 99990 AND 100009"), 20);
  qvclient::disconnect(c);
}

}  // namespace
