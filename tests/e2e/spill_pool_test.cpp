// Spilling statements side by side over a spill pool of four blocks: sorts
// keep a block of each of their files latched, so together they can hold
// every block while each waits for one more. Every statement ends, with its
// rows or with error 64 (the pool cannot serve it), and every session goes
// on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;

constexpr int kRows = 100000;
constexpr int kMemAllocCode = 19016;  // error 64 as the client sees it

using SpillPool = sqltest::ServerTest;

TEST_F(SpillPool, StatementsThatOutgrowThePoolEndAndTheirSessionsGoOn) {
  ASSERT_NO_FATAL_FAILURE(
      start_session("swap_buff_mem = 1;\nmax_hash_mem = 1;\nhash_parti_num = 64;\nmax_trans_modify = 0;\n"));
  ASSERT_TRUE(ok(c, "CREATE TABLE ten (n INT)"));
  ASSERT_TRUE(ok(c, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)"));
  ASSERT_TRUE(ok(c, "CREATE TABLE big (a INT, s VARCHAR(200))"));
  ASSERT_TRUE(ok(c, "INSERT INTO big SELECT a.n + 10*b.n + 100*c.n + 1000*d.n + 10000*e.n, RPAD('x', 100, 'y') "
                    "FROM ten a, ten b, ten c, ten d, ten e"));
  struct Case {
    const char* sql;
    const char* first;  // first cell of the first row
    size_t rows;
  } cases[] = {
      {"SELECT a, s FROM big ORDER BY s DESC, a DESC", "99999", kRows},
      {"SELECT COUNT(*) FROM (SELECT a, s FROM big UNION SELECT a + 1, s FROM big)", "100001", 1},
  };
  constexpr int kSessions = 6;
  // Four blocks shared by six spilling statements: on a loaded host they may
  // take longer than the client's usual reply time-out (set at connection).
  struct ReplyWait {
    int was = g_nio_timeout;
    ReplyWait() { g_nio_timeout = 600; }
    ~ReplyWait() { g_nio_timeout = was; }
  } reply_wait;
  std::vector<RDBC*> sessions;
  for (int i = 0; i < kSessions; i++) {
    sessions.push_back(server.login());
    ASSERT_NE(sessions.back(), nullptr);
  }
  std::vector<qvclient::Outcome> outs(kSessions);
  std::vector<std::thread> runs;
  // Four sorts and two set operations over 64 partitions at once.
  for (int i = 0; i < kSessions; i++)
    runs.emplace_back([&, i] {
      qvtest::ThdScope scope;
      outs[i] = qvclient::run(sessions[i], cases[i < 4 ? 0 : 1].sql);
    });
  for (std::thread& t : runs) t.join();
  for (int i = 0; i < kSessions; i++) {
    SCOPED_TRACE(i);
    const Case& k = cases[i < 4 ? 0 : 1];
    if (outs[i].ok) {
      ASSERT_EQ(outs[i].rows.size(), k.rows);
      EXPECT_EQ(outs[i].rows[0][0], k.first);
    } else {
      EXPECT_EQ(outs[i].code, kMemAllocCode) << outs[i].error;
    }
    EXPECT_EQ(count_of(sessions[i], "SELECT COUNT(*) FROM big"), kRows) << "the session goes on";
    qvclient::disconnect(sessions[i]);
  }
  // Alone, a sort has the pool to itself.
  qvclient::Outcome alone = qvclient::run(c, cases[0].sql);
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(alone.rows.size(), static_cast<size_t>(kRows));
  qvclient::disconnect(c);
}

}  // namespace
