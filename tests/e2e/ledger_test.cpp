// The client ledger: what a client learns of a statement from a real
// server (committed, a numbered refusal, an answer that never came), and
// the faults of the rows read back against what it learnt.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/ledger.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::Answer;
using qvtest::Ledger;
using qvtest::Outcome;

constexpr const char* kPassword = "Ledger_174";

class LedgerTest : public qvtest::WireServerTest {
 protected:
  LedgerTest() : WireServerTest(kPassword) {}
};

TEST_F(LedgerTest, AnAnswerIsCommittedRefusedOrUnknownWhenTheServerDies) {
  qvtest::WireClient c(port);
  login(c);
  Ledger l;
  Answer a = qvtest::ask(c, "CREATE TABLE t (a INT PRIMARY KEY)");
  EXPECT_EQ(a.outcome, Outcome::committed) << a.error;
  a = qvtest::ask(c, "INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(a.outcome, Outcome::committed) << a.error;
  qvtest::record(l, {1, 2}, a);
  a = qvtest::ask(c, "INSERT INTO t VALUES (3), (1)");
  EXPECT_EQ(a.outcome, Outcome::failed);
  EXPECT_EQ(a.error.rfind("[E13001]", 0), 0u) << a.error;
  qvtest::record(l, {3}, a);
  a = qvtest::ask(c, "SELECT CAST(a AS VARCHAR(4)) FROM t ORDER BY a");
  ASSERT_EQ(a.outcome, Outcome::committed) << a.error;
  EXPECT_EQ(qvtest::keys_of(a), (std::vector<int>{1, 2}));
  EXPECT_EQ(qvtest::ledger_faults(l, qvtest::keys_of(a)), "");
  // The server gone, nothing is known of the next statement.
  stop(SIGKILL);
  a = qvtest::ask(c, "INSERT INTO t VALUES (4)");
  EXPECT_EQ(a.outcome, Outcome::unknown);
  EXPECT_FALSE(a.error.empty());
  qvtest::record(l, {4}, a);
  qvtest::LedgerCounts n = qvtest::counts(l);
  EXPECT_EQ(n.committed, 2);
  EXPECT_EQ(n.failed, 1);
  EXPECT_EQ(n.unknown, 1);
  EXPECT_EQ(l.first_error.rfind("[E13001]", 0), 0u) << l.first_error;
}

// The checksum of a store's live rows: two tables holding the same rows,
// written in another order by other transactions (and one row deleted),
// answer alike; a changed row changes it, and changed back it is equal
// again. Rows longer than a block are read whole.
TEST_F(LedgerTest, TheChecksumOfAStoreIsThatOfItsLiveRows) {
  qvtest::WireClient c(port);
  login(c);
  auto ok = [&](const std::string& sql) {
    Answer a = qvtest::ask(c, sql);
    EXPECT_EQ(a.outcome, Outcome::committed) << sql << ": " << a.error;
    return a.rows;
  };
  ok("CREATE FUNCTION store_sum(n INTEGER) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_STORE_CHECKSUM");
  auto sum = [&](const std::string& table) {
    std::vector<std::string> r = ok("SELECT store_sum(s.STORE_NO) FROM SYS_STORES s, SYS_TABLES t WHERE s.GSTO_NO = "
                                    "t.GSTO_NO AND t.TABLE_NAME = '" + table + "'");
    return r.size() == 1 ? r[0] : std::to_string(r.size()) + " stores";
  };
  for (const char* t : {"ca", "cb"}) ok(std::string("CREATE TABLE ") + t + " (id INT, v VARCHAR(6000))");
  const std::string row = "RPAD(TO_CHAR(id), CASE WHEN MOD(id, 3) = 0 THEN 5000 ELSE 20 END, 'v')";
  ok("CREATE TABLE n (id INT)");
  std::string ids;
  for (int i = 1; i <= 40; i++) ids += (i > 1 ? "), (" : "(") + std::to_string(i);
  ok("INSERT INTO n VALUES " + ids + ")");
  ok("INSERT INTO ca SELECT id, " + row + " FROM n");
  for (int i = 40; i >= 1; i--) ok("INSERT INTO cb SELECT id, " + row + " FROM n WHERE id = " + std::to_string(i));
  ok("INSERT INTO cb VALUES (99, 'gone')");
  ok("DELETE FROM cb WHERE id = 99");
  const std::string a = sum("CA");
  EXPECT_EQ(a.rfind("40,", 0), 0u) << a;
  EXPECT_EQ(sum("CB"), a);
  ok("UPDATE cb SET v = 'x' WHERE id = 9");
  EXPECT_NE(sum("CB"), a);
  ok("UPDATE cb SET v = RPAD('9', 5000, 'v') WHERE id = 9");
  EXPECT_EQ(sum("CB"), a);
  // No store of that number, or one of the system's own: NULL.
  for (const char* n : {"0", "7", "99999999", "-1"}) EXPECT_EQ(ok(std::string("SELECT store_sum(") + n + ")"),
                                                              std::vector<std::string>{"NULL"}) << n;
}

TEST(Ledger, RowsReadBackAreHeldAgainstTheOutcomes) {
  Ledger l;
  Answer ok, refused, lost;
  ok.outcome = Outcome::committed;
  refused.outcome = Outcome::failed;
  refused.error = "[E22001] node failed";
  lost.outcome = Outcome::unknown;
  qvtest::record(l, {1, 2}, ok);
  qvtest::record(l, {3}, refused);
  qvtest::record(l, {4}, lost);
  // Written again after its first try failed: the new outcome holds.
  qvtest::record(l, {5}, refused);
  qvtest::record(l, {5}, ok);
  struct Case {
    std::vector<int> seen;
    std::string faults;  // "" or the start of the first line
    int lost;
  };
  const Case cases[] = {
      {{1, 2, 5}, "", 0},
      {{1, 2, 4, 5}, "", 0},
      {{2, 1, 5}, "", 0},
      {{1, 5}, "committed row 2 read 0 times", 1},
      {{1, 2, 2, 5}, "committed row 2 read 2 times", 0},
      {{1, 2, 3, 5}, "failed row 3 read 1 times", 0},
      {{1, 2, 4, 4, 5}, "row 4 of unknown outcome read 2 times", 0},
      {{1, 2, 5, 9}, "row 9 read 1 times, never sent", 0},
      {{}, "committed row 1 read 0 times", 3},
  };
  for (const Case& c : cases) {
    int lost_rows = -1;
    std::string got = qvtest::ledger_faults(l, c.seen, &lost_rows);
    std::string where;
    for (int k : c.seen) where += std::to_string(k) + " ";
    if (c.faults.empty()) {
      EXPECT_EQ(got, "") << where;
    } else {
      EXPECT_EQ(got.rfind(c.faults, 0), 0u) << where << got;
      EXPECT_NE(got.find("first error: [E22001]"), std::string::npos) << got;
    }
    EXPECT_EQ(lost_rows, c.lost) << where;
  }
  qvtest::LedgerCounts n = qvtest::counts(l);
  EXPECT_EQ(n.committed, 3);
  EXPECT_EQ(n.failed, 1);
  EXPECT_EQ(n.unknown, 1);
  // Copies agree on what they hold, whatever their states.
  EXPECT_EQ(qvtest::copies_faults({{1, "1", "20,1,77"}, {2, "2", "20,1,77"}}), "");
  EXPECT_EQ(qvtest::copies_faults({{1, "1", "20,1,77"}, {3, "2", "19,1,76"}}).rfind("copy on node 3 (2) holds 19,1,76", 0),
            0u);
}

}  // namespace
