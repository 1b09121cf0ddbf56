// The session and ban-list system tables over the wire: every live session
// with the status of an idle session and of the one running the query, and
// the addresses of failed logins, as the administrator and a plain user see
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::be32;
using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "SessView_Pw7";

using Row = std::vector<std::string>;  // "<null>" for an absent value

std::vector<Row> rows_of(const std::vector<WireMsg>& m) {
  std::vector<Row> rows;
  for (const WireMsg& r : m) {
    if (r.tag != 'R') continue;
    Row row;
    for (const auto& v : r.values) row.push_back(v ? *v : "<null>");
    rows.push_back(row);
  }
  return rows;
}

class SessionViewTest : public qvtest::WireServerTest {
 protected:
  SessionViewTest() : WireServerTest(kPassword) {}
  static void login_as(WireClient& c, const std::string& user, const std::string& pw) {
    c.put("LOGIN DATABASE=SYSTEM USER=" + user + " PASSWORD='" + pw + "'");
    ASSERT_EQ(c.get(1), "K");
  }
  std::string sso_password() {
    std::string pw = qvtest::read_file(dir / "SETUP/syssso.pwd");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
    return pw;
  }
};

TEST_F(SessionViewTest, SessionsShowTheirUserAndStatus) {
  WireClient admin(port), plain(port);
  login_as(admin, "SYSDBA", kPassword);
  std::string pw = sso_password();
  ASSERT_FALSE(pw.empty());
  login_as(plain, "SYSSSO", pw);
  const char* sql = "SELECT USER_NAME, STATUS, DB_NAME, SQL FROM SYS_SESSIONS ORDER BY USER_NAME";
  // The session running the query is busy (4), the other one idle (2);
  // both are alive and logged in.
  auto reply = run(admin, sql);
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(rows_of(reply), (std::vector<Row>{{"SYSDBA", be32(114), "SYSTEM", "<null>"},
                                              {"SYSSSO", be32(112), "SYSTEM", "<null>"}}));
  // A user without the right to read the system tables sees no session at
  // all, and the session goes on.
  for (const char* q : {sql, "SELECT * FROM SYS_FORBIDDEN_IPS"}) {
    EXPECT_NE(error_text(run(plain, q)).find("[E18012]"), std::string::npos) << q;
  }
  EXPECT_EQ(qvtest::tags(run(plain, "SELECT 1 FROM DUAL")), "ARK");
}

TEST_F(SessionViewTest, FailedLoginsAreListed) {
  {
    WireClient bad(port);
    bad.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='wrong'");
    ASSERT_NE(bad.get(1), "K");
  }
  WireClient admin(port);
  login_as(admin, "SYSDBA", kPassword);
  auto reply = run(admin, "SELECT FORBIDDEN_IP, CURR_FAILED_CNT, MAX_FAILED_CNT, FORBIDDEN_TIME, IS_FORBIDDEN "
                          "FROM SYS_FORBIDDEN_IPS");
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(rows_of(reply), (std::vector<Row>{{"127.0.0.1", be32(1), be32(3), be32(180), "F"}}));
}

}  // namespace
