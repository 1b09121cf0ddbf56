// SELECT over the wire against the real server: the result description and
// rows as a client decodes them for an empty table,
// a refusal that leaves the session usable, the one row of a SELECT without
// FROM, the UPDATE and DELETE counts by the client's protocol version, and a
// system view read by name, and requests at every pace from sessions side
// by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;
using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "SelPw_53";

class SelectWireTest : public qvtest::WireServerTest {
 protected:
  SelectWireTest() : WireServerTest(kPassword) {}
};

TEST_F(SelectWireTest, EmptyTableIsDescribedWithoutRows) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT, n NUMERIC, v VARCHAR(10))")), "K");
  std::vector<WireMsg> m = run(c, "SELECT a, n, v FROM t");
  ASSERT_EQ(tags(m), "AK");
  ASSERT_EQ(m[0].items.size(), 3u);
  struct Col {
    const char* name;
    int32_t type;
    int32_t mod;
  } want[] = {{"T.A", TYPE_INTEGER, -1}, {"T.N", TYPE_NUMERIC, 12 << 16}, {"T.V", TYPE_CHAR, 10}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m[0].items[i].text, want[i].name);
    EXPECT_EQ(m[0].items[i].ints[0], want[i].type) << want[i].name;
    EXPECT_EQ(m[0].items[i].ints[1], want[i].mod) << want[i].name;
  }
  EXPECT_EQ(m[0].items[2].ints[2] & 0x400, 0x400);
  EXPECT_EQ(tags(run(c, "SELECT a FROM t WHERE 1 = 0")), "AK");
}

TEST_F(SelectWireTest, RefusedQueryLeavesSessionUsable) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE t (a INT)")), "K");
  std::vector<WireMsg> m = run(c, "SELECT x FROM no_such_table");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].tag, 'E');
  EXPECT_EQ(tags(run(c, "SELECT a FROM t LIMIT 3 OFFSET 2")), "AK");
}


TEST_F(SelectWireTest, ChangeCountsFollowClientVersion) {
  WireClient old_client(port), new_client(port);
  login(old_client);
  new_client.put(qvtest::login_text(kPassword) + " VERSION=200");
  ASSERT_EQ(new_client.get(1), "K");
  ASSERT_EQ(tags(run(new_client, "CREATE TABLE t (a INT, b INT)")), "K");
  struct Case {
    const char* sql;
    const char* old_tags;  // a client of the default version 100
    const char* new_tags;  // VERSION=200
  } cases[] = {
      {"UPDATE t SET b = a + 1 WHERE a > 0", "K", "UK"},
      {"DELETE FROM t", "K", "DK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tags(run(old_client, c.sql)), c.old_tags) << c.sql;
    std::vector<WireMsg> m = run(new_client, c.sql);
    ASSERT_EQ(tags(m), c.new_tags) << c.sql;
    EXPECT_EQ(m[0].ints.at(0), 0) << c.sql;
  }
  // A value that cannot become its column's type names the column, and the
  // session goes on.
  std::vector<WireMsg> m = run(new_client, "UPDATE t SET b = 'x'");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].tag, 'E');
  EXPECT_NE(m[0].text.find("col_name:B"), std::string::npos) << m[0].text;
  EXPECT_EQ(tags(run(new_client, "DELETE FROM t WHERE b = 2")), "DK");
}

TEST_F(SelectWireTest, SystemViewListsTheUsersTables) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "CREATE TABLE vt1 (a INT)")), "K");
  std::vector<WireMsg> m = run(c, "SELECT TABLE_NAME FROM USER_TABLES");
  ASSERT_EQ(tags(m), "ARK") << "a built-in name leaves no notice";
  ASSERT_TRUE(m[1].values.size() == 1 && m[1].values[0]);
  EXPECT_NE(m[1].values[0]->find("VT1"), std::string::npos);
  m = run(c, "SELECT VIEW_NAME FROM SYS_SYSTEM_VIEWS WHERE VIEW_ID = 2");
  ASSERT_EQ(tags(m), "ARK");
  EXPECT_EQ(m[1].values.at(0), std::optional<std::string>("DBA_TABLESPACES"));
}

TEST_F(SelectWireTest, WithoutFromAnswersOneRow) {
  WireClient c(port);
  login(c);
  struct Case {
    const char* sql;
    const char* tags;
    std::vector<std::optional<std::string>> row;
  } cases[] = {
      {"SELECT 1 + 1, 'x' || 'y', NULL", "ARK", {std::nullopt, std::string("xy"), std::nullopt}},
      {"SELECT id FROM dual", "ARK", {be32(1)}},
      {"SELECT 1 WHERE 'a' < 'b'", "ARK", {std::nullopt}},
      // SYSDATE is looked up as a column first; the miss leaves no notice.
      {"SELECT 1 WHERE SYSDATE IS NOT NULL", "ARK", {std::nullopt}},
      {"SELECT id FROM dual WHERE 1 = 0", "AK", {}},
      {"SELECT id FROM dual", "ARK", {be32(1)}},
  };
  for (const Case& k : cases) {
    std::vector<WireMsg> m = run(c, k.sql);
    ASSERT_EQ(tags(m), k.tags) << k.sql;
    if (m.size() < 3) continue;
    ASSERT_EQ(m[1].values.size(), k.row.size()) << k.sql;
    for (size_t i = 1; i < k.row.size(); ++i) EXPECT_EQ(m[1].values[i], k.row[i]) << k.sql << " column " << i;
    if (k.row[0]) {
      EXPECT_EQ(m[1].values[0], k.row[0]) << k.sql;
    }
  }
}

// The worker that answered a session waits briefly for its next request and
// serves it itself; a later one goes through the listener. Sessions side by
// side sending back to back and after pauses around that wait each get every
// answer, their own.
TEST_F(SelectWireTest, RequestsAtEveryPaceAreAnswered) {
  const int pauses_us[] = {0, 300, 1500, 2500, 6000};
  std::atomic<int> wrong{0};
  std::vector<std::thread> sessions;
  for (int pause : pauses_us)
    sessions.emplace_back([&, pause] {
      WireClient c(port);
      login(c);
      for (int k = 0; k < 40; ++k) {
        if (pause) usleep(static_cast<useconds_t>(pause));
        std::string n = std::to_string(pause + k);
        std::vector<WireMsg> m = run(c, "SELECT CAST(" + n + " AS INTEGER)");
        if (tags(m) != "ARK" || m[1].values.empty() || qvtest::int_text(m[1].values[0]) != n) ++wrong;
      }
    });
  for (std::thread& t : sessions) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
