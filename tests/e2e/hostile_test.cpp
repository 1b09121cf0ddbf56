// Hostile statements against the real server: very long flat lists, deep
// nesting, many set-operation arms, subquery defaults and long chains of
// concatenations. Each is answered, with the right result or an error,
// while a second session keeps answering SELECT 1, and the server lives on.
// Also a statement time-out, a statement whose client hangs up, and the
// texts of errors users meet.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/server_test.h"
#include "tests/support/wire_client.h"
#include "tools/client.h"

namespace {

using qvclient::Outcome;

// n copies of `item` joined by `sep`.
std::string repeat(const std::string& item, const std::string& sep, int n) {
  std::string s;
  s.reserve((item.size() + sep.size()) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i) s += sep;
    s += item;
  }
  return s;
}

// `open` n times, `core`, `close` n times.
std::string nest(const std::string& open, const std::string& core, const std::string& close, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += core;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

class HostileTest : public sqltest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
    probe = server.login();
    ASSERT_TRUE(probe);
  }
  void TearDown() override {
    if (c) qvclient::disconnect(c);
    if (probe) qvclient::disconnect(probe);
    server.stop();
  }

  // Runs sql on the main session while the probe session runs SELECT 1 over
  // and over; every probe must be answered.
  Outcome run_probed(const std::string& sql, int* probes) {
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    std::thread t([&] {
      qvtest::ThdScope scope;  // the client keeps its replies in the thread's context
      while (!done.load()) {
        Outcome p = qvclient::run(probe, "SELECT 1");
        if (p.ok && p.rows.size() == 1 && p.rows[0][0] == "1") ++answered;
        else ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    Outcome o = qvclient::run(c, sql);
    done = true;
    t.join();
    EXPECT_EQ(failed.load(), 0) << "probe session failed during: " << sql.substr(0, 80);
    *probes = answered.load();
    return o;
  }

  RDBC* probe = nullptr;
};

TEST_F(HostileTest, EveryStatementIsAnsweredAndTheServerLivesOn) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE h (a INT, b VARCHAR(10))").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO h VALUES (1, 'x')").ok);
  // answer: the first cell of the only row when the statement succeeds; ""
  // when only an error is acceptable. Errors: 19006 (the stack guard),
  // 19132 (the parser's own depth limit), or the one given.
  std::string a50k(50000, 'a');
  struct Case {
    const char* what;
    std::string sql;
    std::string answer;
    int error;
  } cases[] = {
      {"100,000 terms of +", "SELECT " + repeat("1", "+", 100000), "100000", 0},
      {"100,000 ORs", "SELECT COUNT(*) FROM h WHERE " + repeat("a = 2", " OR ", 100000) + " OR a = 1", "1", 0},
      {"100,000 ANDs", "SELECT COUNT(*) FROM h WHERE " + repeat("a = 1", " AND ", 100000), "1", 0},
      {"50,000 concatenations", "SELECT " + repeat("'a'", "||", 50000), a50k, 0},
      {"deep parentheses", "SELECT " + nest("(", "1", ")", 100000), "1", 0},
      {"deep unary minus", "SELECT " + nest("-(", "1", ")", 3000), "1", 0},
      {"deep function calls", "SELECT " + nest("ABS(", "1", ")", 3000), "1", 0},
      {"deep CASE", "SELECT " + nest("CASE WHEN a = 1 THEN ", "1", " ELSE 0 END", 2000) + " FROM h", "1", 0},
      {"nested scalar subqueries", "SELECT " + nest("(SELECT ", "a FROM h", ")", 40) + " FROM h", "1", 0},
      {"deeply nested subqueries", "SELECT " + nest("(SELECT ", "1", ")", 1500), "1", 0},
      {"deep FROM subqueries", "SELECT * FROM " + nest("(SELECT * FROM ", "h", ") x", 1500), "1", 0},
      {"20,000 UNION ALL arms", "SELECT COUNT(*) FROM (" + repeat("SELECT a FROM h", " UNION ALL ", 20000) + ") u",
       "20000", 0},
      {"20,000 UNION arms", repeat("SELECT a FROM h", " UNION ", 20000), "1", 0},
      {"subquery default in CREATE TABLE", "CREATE TABLE hd (a INT, z INT DEFAULT (SELECT 1))", "", 17030},
      {"subquery default in ADD COLUMN", "ALTER TABLE h ADD COLUMN z INT DEFAULT (SELECT 1)", "", 17030},
      {"aggregate default", "ALTER TABLE h ADD COLUMN z INT DEFAULT COUNT(*)", "", 17030},
      {"subquery default by ALTER COLUMN", "ALTER TABLE h ALTER b SET DEFAULT (SELECT 'y')", "", 17030},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int probes = 0;
    auto start = std::chrono::steady_clock::now();
    Outcome o = run_probed(k.sql, &probes);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    if (o.ok) {
      ASSERT_FALSE(k.answer.empty()) << "accepted";
      ASSERT_FALSE(o.rows.empty());
      EXPECT_EQ(o.rows[0][0], k.answer);
    } else if (k.error) {
      EXPECT_EQ(o.code, k.error) << o.error;
    } else {
      EXPECT_TRUE(o.code == 19006 || o.code == 19132) << o.error;
    }
    // A liveness bound, far above what any of them takes.
    EXPECT_LT(secs, 120);
    Outcome after = qvclient::run(c, "SELECT a FROM h");
    ASSERT_TRUE(after.ok) << "the session is gone after " << k.what << ": " << after.error << "\n" << server.log();
  }
  // The refused defaults left no definition behind: rows insert as before.
  EXPECT_TRUE(qvclient::run(c, "INSERT INTO h (a) VALUES (2)").ok);
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM h"), 2);
}

TEST_F(HostileTest, StatementTimeOutCancelsTheStatementOnly) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE ten (a INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)").ok);
  std::string endless = "SELECT COUNT(*) FROM ten a, ten b, ten c, ten d, ten e, ten f, ten g, ten h, ten i, ten j";
  // 1 ms runs out while the statement is still parsed and planned, before
  // its transaction begins; 300 ms while it runs.
  for (int ms : {1, 300}) {
    SCOPED_TRACE(ms);
    ASSERT_TRUE(qvclient::run(c, "SET STATEMENT_TIMEOUT TO " + std::to_string(ms)).ok);
    int probes = 0;
    Outcome o = run_probed(endless, &probes);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.code, 19011) << o.error;
    EXPECT_EQ(o.error, "[E19011] 当前命令提前中止");
    ASSERT_TRUE(qvclient::run(c, "SET STATEMENT_TIMEOUT TO 0").ok);
    // The session goes on, and a statement within the limit runs.
    EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM ten"), 10);
  }
  ASSERT_TRUE(qvclient::run(c, "SET STATEMENT_TIMEOUT TO 0").ok);
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM ten a, ten b, ten c"), 1000);
}

TEST_F(HostileTest, StatementOfAClientThatHungUpIsStopped) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE ten (a INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)").ok);
  std::string endless = "SELECT COUNT(*) FROM ten a, ten b, ten c, ten d, ten e, ten f, ten g, ten h, ten i, ten j";
  auto sessions = [&] { return sqltest::count_of(c, "SELECT COUNT(*) FROM SYS_SESSIONS"); };
  {
    // A raw connection sends the statement and hangs up without waiting
    // for the answer; the server notices, ends the statement and lets the
    // session go, which it could not while the statement ran.
    qvtest::WireClient gone(server.port());
    gone.put(qvtest::login_text(sqltest::kPassword));
    ASSERT_EQ(gone.get(1), "K");
    ASSERT_EQ(sessions(), 3);
    gone.put(qvtest::request(endless));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  int64_t left = 3;
  for (int i = 0; i < 1500 && (left = sessions()) != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(left, 2) << "the statement of the closed connection still runs";
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM ten"), 10);
}

TEST_F(HostileTest, ErrorsSayWhatHappened) {
  ASSERT_TRUE(qvclient::run(c, "CREATE TABLE ti (a INT, b INT)").ok);
  ASSERT_TRUE(qvclient::run(c, "CREATE INDEX ti_a ON ti (a)").ok);
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"DROP INDEX ti_a", "缺少表名"},
      {"CREATE INDEX ti_a2 ON ti (A)", "TI_A或"},
      {"DROP VIEW no_such_view", ""},
  };
  for (const Case& k : cases) {
    Outcome o = qvclient::run(c, k.sql);
    ASSERT_FALSE(o.ok) << k.sql;
    if (*k.error) {
      EXPECT_NE(o.error.find(k.error), std::string::npos) << k.sql << ": " << o.error;
    }
    EXPECT_EQ(o.error.find("错误"), std::string::npos) << k.sql << ": " << o.error;
  }
}

}  // namespace
