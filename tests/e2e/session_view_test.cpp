// The session and ban-list system tables over the wire: every live session
// with the status of an idle session and of the one running the query, and
// the addresses of failed logins, as the administrator and a plain user see
// them; the prepared statements of each session, cut and masked.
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

TEST_F(SessionViewTest, SqlColumnListsPreparedStatements) {
  WireClient admin(port), other(port), plain(port);
  login_as(admin, "SYSDBA", kPassword);
  login_as(other, "SYSDBA", kPassword);
  for (const char* sql :
       {"CREATE USER SV_PLAIN IDENTIFIED BY 'Sv_plain_pw1'", "GRANT SELECT ON SYS_SESSIONS TO SV_PLAIN"})
    ASSERT_EQ(error_text(run(admin, sql)), "") << sql;
  login_as(plain, "SV_PLAIN", "Sv_plain_pw1");

  // A long statement is cut at 4096 bytes; a password literal is masked.
  std::string long_sql = "PREPARE P1 AS SELECT 1 FROM DUAL WHERE 'a' <> '" + std::string(5000, 'x') + "'";
  ASSERT_EQ(error_text(run(other, long_sql)), "");
  ASSERT_EQ(error_text(run(other, "PREPARE P2 AS SELECT 2 FROM DUAL /* IDENTIFIED BY Hunter2 */")), "");
  ASSERT_EQ(error_text(run(plain, "PREPARE MINE AS SELECT 3 FROM DUAL")), "");
  std::string other_sql = "P1:" + long_sql.substr(0, 4096) + "...\n" +
                          "P2:PREPARE P2 AS SELECT 2 FROM DUAL /* IDENTIFIED BY ******* */\n";
  const char* q = "SELECT USER_NAME, SQL FROM SYS_SESSIONS ORDER BY SESSION_ID";
  auto reply = run(admin, q);
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(rows_of(reply), (std::vector<Row>{{"SYSDBA", "<null>"},
                                              {"SYSDBA", other_sql},
                                              {"SV_PLAIN", "MINE:PREPARE MINE AS SELECT 3 FROM DUAL\n"}}));
  // Without the administrator right only the reader's own statements show.
  reply = run(plain, q);
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(rows_of(reply), (std::vector<Row>{{"SYSDBA", "<null>"},
                                              {"SYSDBA", "<null>"},
                                              {"SV_PLAIN", "MINE:PREPARE MINE AS SELECT 3 FROM DUAL\n"}}));
  // Dropped statements leave the list.
  for (const char* sql : {"DEALLOCATE P1", "DEALLOCATE P2"}) ASSERT_EQ(error_text(run(other, sql)), "") << sql;
  reply = run(admin, q);
  ASSERT_EQ(error_text(reply), "");
  EXPECT_EQ(rows_of(reply)[1], (Row{"SYSDBA", "<null>"}));
}

}  // namespace
