// Undo over restarts: a start after a clean stop keeps the undo head table,
// one after a kill rebuilds it. Each round checks the table against the
// committed rows, rolls a transaction of inserts, updates and deletes back,
// commits another, and stops the server its way, some with a transaction
// open; after every start the table holds exactly the committed rows, by a
// full read and through its index.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

using sqltest::count_of;
using sqltest::ok;
using sqltest::rows;

using Rows = std::map<int64_t, int64_t>;  // id -> v

// The changes of one transaction in round r: inserts of n new rows, updates
// of every third row, deletes of every fifth; applied to `want` too.
void change(RDBC* c, int r, int n, Rows* want) {
  std::string first = std::to_string(r * 10000);
  ASSERT_TRUE(ok(c, "INSERT INTO undo_t SELECT " + first + " + id, id FROM undo_seq WHERE id < " +
                        std::to_string(n)));
  ASSERT_TRUE(ok(c, "UPDATE undo_t SET v = v + 7 WHERE MOD(id, 3) = 0"));
  ASSERT_TRUE(ok(c, "DELETE FROM undo_t WHERE MOD(id, 5) = " + std::to_string(r % 5)));
  if (!want) return;
  for (int i = 0; i < n; ++i) (*want)[r * 10000 + i] = i;
  for (auto& [id, v] : *want)
    if (id % 3 == 0) v += 7;
  for (auto it = want->begin(); it != want->end();)
    it = it->first % 5 == r % 5 ? want->erase(it) : std::next(it);
}

void expect_rows(RDBC* c, const Rows& want, const std::string& when) {
  std::vector<std::vector<std::string>> got = rows(c, "SELECT id, v FROM undo_t ORDER BY id");
  Rows have;
  for (const auto& row : got)
    if (row.size() == 2) have[std::stoll(row[0])] = std::stoll(row[1]);
  EXPECT_EQ(got.size(), want.size()) << when;
  EXPECT_TRUE(have == want) << when << ": the rows differ from the committed ones";
  // Through the index: the first, the last and one id never inserted.
  if (!want.empty()) {
    for (int64_t id : {want.begin()->first, want.rbegin()->first})
      EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM undo_t WHERE id = " + std::to_string(id)), 1) << when << " " << id;
  }
  EXPECT_EQ(count_of(c, "SELECT COUNT(*) FROM undo_t WHERE id = 9999"), 0) << when;
}

class UndoRestart : public sqltest::ServerTest {};

TEST_F(UndoRestart, RollbacksStayRightOverCleanAndKilledRestarts) {
  struct Round {
    int sig;    // how the server stops after the round
    bool open;  // with a transaction open then
    bool kept;  // whether the next start keeps the head table
  };
  // A clean stop rolls a small open transaction back before it closes.
  const Round rounds[] = {
      {SIGTERM, false, true}, {SIGTERM, false, true}, {SIGKILL, true, false}, {SIGTERM, false, true},
      {SIGTERM, true, true},  {SIGKILL, false, false}, {SIGTERM, false, true},
  };
  ASSERT_NO_FATAL_FAILURE(start_session("max_trans_modify = 1000000;\n"));
  for (const char* sql : {"CREATE TABLE undo_seq (id INT)", "INSERT INTO undo_seq VALUES (0)",
                          "CREATE TABLE undo_t (id INT, v INT)", "CREATE INDEX undo_ix ON undo_t (id)"})
    ASSERT_TRUE(ok(c, sql));
  for (int k = 0; k < 12; ++k)
    ASSERT_TRUE(ok(c, "INSERT INTO undo_seq SELECT id + " + std::to_string(1 << k) + " FROM undo_seq"));
  Rows want;
  auto kept_count = [&] {
    std::string trace = server.trace();
    int n = 0;
    for (size_t at = trace.find("undo heads kept"); at != std::string::npos; at = trace.find("undo heads kept", at + 1))
      ++n;
    return n;
  };
  int kept_events = kept_count();
  for (size_t r = 0; r < std::size(rounds); ++r) {
    const Round& round = rounds[r];
    std::string when = "round " + std::to_string(r);
    SCOPED_TRACE(when);
    expect_rows(c, want, when + " after the start");
    ASSERT_TRUE(ok(c, "SET AUTO_COMMIT TO OFF"));
    // Enough rows that the undo of one transaction spans several units.
    ASSERT_NO_FATAL_FAILURE(change(c, static_cast<int>(r) + 1, 3000, nullptr));
    ASSERT_TRUE(ok(c, "ROLLBACK"));
    expect_rows(c, want, when + " after the rollback");
    ASSERT_NO_FATAL_FAILURE(change(c, static_cast<int>(r) + 1, 300, &want));
    ASSERT_TRUE(ok(c, "COMMIT"));
    if (round.open) {
      ASSERT_NO_FATAL_FAILURE(change(c, static_cast<int>(r) + 50, 2000, nullptr));
    }
    server.stop(round.sig);
    qvclient::disconnect(c);
    c = sqltest::start_and_login(server);
    ASSERT_NE(c, nullptr);
    // The start says when it kept the table: the kept ones are exercised.
    int events = kept_count();
    EXPECT_EQ(events, kept_events + (round.kept ? 1 : 0)) << when << ": whether the start kept the head table";
    kept_events = events;
  }
  expect_rows(c, want, "the end");
  qvclient::disconnect(c);
  c = nullptr;
}

}  // namespace
