// SELECT over the wire against the real server: the result description and
// rows as a client decodes them for an empty table,
// a refusal that leaves the session usable, and the one row of a SELECT
// without FROM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;
using qvtest::read_reply;
using qvtest::request;
using qvtest::WireClient;

constexpr int kTimeout = 60000;
constexpr const char* kPassword = "SelPw_53";

// The tags of a reply, e.g. "ARK".
std::string tags(const std::vector<WireMsg>& m) {
  std::string s;
  for (const WireMsg& x : m) s += x.tag == 'E' ? "E(" + x.text + ")" : std::string(1, x.tag);
  return s;
}

class SelectWireTest : public testing::Test {
 protected:
  qvtest::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;

  void SetUp() override {
    std::string prog = qvtest::program_path_in(dir.path());
    qvtest::use_sysdba_password(kPassword);
    port = qvtest::listen_port_in(dir.path());
    out = dir / "out.txt";
    pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "Listening at port", 1, kTimeout)) << qvtest::read_file(out);
  }
  void TearDown() override {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    qvtest::wait_status(pid, kTimeout);
  }
  static void login(WireClient& c) {
    c.put(qvtest::login_text(kPassword));
    ASSERT_EQ(c.get(1), "K");
  }
  static std::vector<WireMsg> run(const WireClient& c, const std::string& sql) {
    c.put(request(sql));
    return read_reply(c);
  }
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
      // SYSDATE is looked up as a column first: the miss stays a notice.
      {"SELECT 1 WHERE SYSDATE IS NOT NULL", "ARWK", {std::nullopt}},
      {"SELECT id FROM dual WHERE 1 = 0", "AK", {}},
      {"SELECT id FROM dual", "ARK", {be32(1)}},
  };
  for (const Case& k : cases) {
    std::vector<WireMsg> m = run(c, k.sql);
    ASSERT_EQ(tags(m), k.tags) << k.sql;
    if (m.size() < 3) continue;
    ASSERT_EQ(m[1].values.size(), k.row.size()) << k.sql;
    for (size_t i = 1; i < k.row.size(); ++i) EXPECT_EQ(m[1].values[i], k.row[i]) << k.sql << " column " << i;
    if (k.row[0]) EXPECT_EQ(m[1].values[0], k.row[0]) << k.sql;
  }
}

}  // namespace
