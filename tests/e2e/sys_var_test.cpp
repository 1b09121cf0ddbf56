// SET and SHOW over the wire against the real server: a session variable
// changes only its own session, a qova.ini parameter is shown and saved to
// the file, an unknown name is refused with its error, and node settings
// are refused to a user without the administrator right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::be32;
using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "SysVarPw_7";

// The one value of a SHOW reply with its column's type id; type -1 when the
// reply is not "A", "R", "K".
struct Shown {
  int32_t type = -1;
  std::string value;
};
Shown shown(const std::vector<WireMsg>& m) {
  Shown s;
  if (m.size() != 3 || m[0].tag != 'A' || m[1].tag != 'R' || m[2].tag != 'K') return s;
  if (m[0].items.size() != 1 || m[1].values.size() != 1 || !m[1].values[0]) return s;
  s.type = m[0].items[0].ints[0];
  s.value = *m[1].values[0];
  return s;
}

// The tag of the reply's last message; 0 for no reply.
char last_tag(const std::vector<WireMsg>& m) { return m.empty() ? 0 : m.back().tag; }

class SysVarTest : public qvtest::WireServerTest {
 protected:
  SysVarTest() : WireServerTest(kPassword) {}
  static void login_as(WireClient& c, const std::string& user, const std::string& pw) {
    c.put("LOGIN DATABASE=SYSTEM USER=" + user + " PASSWORD='" + pw + "'");
    ASSERT_EQ(c.get(1), "K");
  }
};

TEST_F(SysVarTest, SessionVariablesStayInTheirSession) {
  WireClient a(port), b(port);
  login_as(a, "sysdba", kPassword);
  login_as(b, "sysdba", kPassword);
  Shown before = shown(run(b, "SHOW LOCK_TIMEOUT"));
  ASSERT_EQ(before.type, 5);
  ASSERT_NE(before.value, be32(4321));

  ASSERT_EQ(last_tag(run(a, "SET LOCK_TIMEOUT TO 4321")), 'K');
  Shown s = shown(run(a, "SHOW LOCK_TIMEOUT"));
  EXPECT_EQ(s.type, 5);
  EXPECT_EQ(s.value, be32(4321));
  EXPECT_EQ(shown(run(b, "SHOW LOCK_TIMEOUT")).value, before.value);

  struct Case {
    const char* set;
    const char* show;
    int32_t type;
    std::string value;
  } cases[] = {
      {"SET AUTO_COMMIT TO OFF", "SHOW AUTO_COMMIT", 2, "F"},
      {"SET AUTO_COMMIT TO ON", "SHOW AUTO_COMMIT", 2, "T"},
      {"SET PROCEDURE_LANGUAGE TO 'tsql'", "SHOW PROCEDURE_LANGUAGE", 30, "TSQL"},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "SHOW ISO_LEVEL", 30, "SERIALIZABLE"},
      {nullptr, "SHOW VERSION", 30, "Qova SQL Server 11.0.0"},
  };
  for (const Case& c : cases) {
    if (c.set) {
      ASSERT_EQ(last_tag(run(a, c.set)), 'K') << c.set;
    }
    Shown v = shown(run(a, c.show));
    EXPECT_EQ(v.type, c.type) << c.show;
    EXPECT_EQ(v.value, c.value) << c.show;
  }
}

TEST_F(SysVarTest, SettingsAreShownAndSaved) {
  WireClient a(port);
  login_as(a, "sysdba", kPassword);
  ASSERT_EQ(last_tag(run(a, "SET DDL_TIMEOUT TO 4567")), 'K');
  Shown s = shown(run(a, "SHOW DDL_TIMEOUT"));
  EXPECT_EQ(s.type, 5);
  EXPECT_EQ(s.value, be32(4567));
  EXPECT_NE(qvtest::read_file(dir / "SETUP/qova.ini").find("4567"), std::string::npos);
}

// Every time the server keeps is in its zone (def_timezone, GMT+08:00 by
// default), whatever zone the machine runs in: the login and transaction
// starts of SYS_SESSIONS and SYS_TRANS agree with the clock of a session
// without a zone of its own. A session that logged in with its own zone
// gets its SQL clock in that zone, eight hours behind the server's.
// A bad zone is refused.
TEST_F(SysVarTest, TimesShareTheServerZoneAndASessionZoneIsItsClock) {
  WireClient a(port), utc(port);
  login_as(a, "SYSDBA", kPassword);
  utc.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='" + std::string(kPassword) + "' TIME_ZONE='GMT+00:00'");
  ASSERT_EQ(utc.get(1), "K");
  const std::string near = " BETWEEN SYSDATE - 1/24 AND SYSDATE + 1/24";
  const std::string eight = " BETWEEN SYSDATE + 7/24 AND SYSDATE + 9/24";
  struct Case {
    WireClient* c;
    std::string sql;
  } cases[] = {
      {&a, "SELECT CASE WHEN COUNT(*) = 2 THEN 'Y' ELSE 'N' END FROM SYS_SESSIONS WHERE START_T" + near +
               " AND (TRANS_START_T IS NULL OR TRANS_START_T" + near + ")"},
      {&a, "SELECT CASE WHEN COUNT(*) > 0 THEN 'Y' ELSE 'N' END FROM SYS_TRANS WHERE START_T" + near},
      {&utc, "SELECT CASE WHEN COUNT(*) = 2 THEN 'Y' ELSE 'N' END FROM SYS_SESSIONS WHERE START_T" + eight},
      {&utc, "SELECT CASE WHEN COUNT(*) > 0 THEN 'Y' ELSE 'N' END FROM SYS_TRANS WHERE START_T" + eight},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(run(*c.c, c.sql)).value, "Y") << c.sql;
  // A zone the session cannot take refuses the login instead of falling
  // back to the server's.
  for (const char* zone : {"GMT+25:00", "GMT+05:75", "Mars"}) {
    WireClient bad(port);
    bad.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='" + std::string(kPassword) + "' TIME_ZONE='" + zone + "'");
    EXPECT_EQ(bad.get(1).substr(0, 1), "F") << zone;
  }
}

TEST_F(SysVarTest, UnknownNamesAndBadValuesAreRefused) {
  WireClient a(port);
  login_as(a, "sysdba", kPassword);
  struct Case {
    const char* sql;
    const char* text;  // the error's external code
  } cases[] = {
      {"SHOW NO_SUCH_VAR", "[E1004]"},
      {"SET NO_SUCH_VAR TO 1", "[E1004]"},
      {"SHOW ALIGN_TRANID", "[E1004]"},
      {"SET LOCK_TIMEOUT TO -5", "[E17038]"},
      {"SET AUTO_COMMIT TO 'maybe'", "[E17037]"},
  };
  for (const Case& c : cases) {
    std::string e = error_text(run(a, c.sql));
    EXPECT_NE(e.find(c.text), std::string::npos) << c.sql << ": " << e;
  }
  // The session goes on.
  EXPECT_EQ(shown(run(a, "SHOW AUTO_COMMIT")).type, 2);
}

TEST_F(SysVarTest, NodeSettingsNeedTheAdministratorRight) {
  std::string pw = qvtest::read_file(dir / "SETUP/syssso.pwd");
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  ASSERT_FALSE(pw.empty());
  WireClient c(port);
  login_as(c, "SYSSSO", pw);
  for (const char* sql : {"SET DEBUG_PRINT TO ON", "SET DDL_TIMEOUT TO 3000", "SHOW DDL_TIMEOUT",
                          "SET CLUSTER_FAULT_LEVEL TO 1"}) {
    std::string e = error_text(run(c, sql));
    EXPECT_NE(e.find("[E18012]"), std::string::npos) << sql << ": " << e;
  }
  // Session variables stay free.
  ASSERT_EQ(last_tag(run(c, "SET LOCK_TIMEOUT TO 77")), 'K');
  EXPECT_EQ(shown(run(c, "SHOW LOCK_TIMEOUT")).value, be32(77));
  EXPECT_EQ(shown(run(c, "SHOW DEBUG_PRINT")).value, "F");
}

TEST_F(SysVarTest, CurrentSchemaAndSessionUser) {
  WireClient a(port);
  login_as(a, "sysdba", kPassword);
  struct Case {
    const char* sql;
    const char* shown;  // SHOW's text; null: SET answers "K"
    const char* error;  // the error's external code, or null
  } cases[] = {
      {"SHOW SESSION_USER", "SYSDBA", nullptr},
      {"SHOW CURRENT_SCHEMA", "SYSDBA", nullptr},
      // A user's own schema that was never created is made on the way.
      {"SET CURRENT_SCHEMA TO SYSSSO", nullptr, nullptr},
      {"SHOW SCHEMA", "SYSSSO", nullptr},
      {"SHOW SESSION_USER", "SYSDBA", nullptr},
      {"SET SCHEMA TO NO_SUCH_SCHEMA", nullptr, "[E4002]"},
      {"SHOW CURRENT_SCHEMA", "SYSSSO", nullptr},
      {"SET CURRENT_SCHEMA TO DEFAULT", nullptr, nullptr},
      {"SHOW CURRENT_SCHEMA", "SYSDBA", nullptr},
  };
  for (const Case& c : cases) {
    auto reply = run(a, c.sql);
    if (c.error) {
      EXPECT_NE(error_text(reply).find(c.error), std::string::npos) << c.sql << ": " << error_text(reply);
    } else if (c.shown) {
      Shown v = shown(reply);
      EXPECT_EQ(v.type, 30) << c.sql;
      EXPECT_EQ(v.value, c.shown) << c.sql;
    } else {
      EXPECT_EQ(last_tag(reply), 'K') << c.sql << ": " << error_text(reply);
    }
  }
  // The created schema is there for a later session too.
  WireClient b(port);
  login_as(b, "sysdba", kPassword);
  ASSERT_EQ(last_tag(run(b, "SET CURRENT_SCHEMA TO SYSSSO")), 'K');
  EXPECT_EQ(shown(run(b, "SHOW SCHEMA")).value, "SYSSSO");
}

TEST_F(SysVarTest, SessionUserSwitchIsChecked) {
  WireClient a(port);
  login_as(a, "SYSDBA", kPassword);
  for (const char* sql :
       {"CREATE USER SU_ONE IDENTIFIED BY 'Su_one_pw1'", "CREATE USER SU_TWO IDENTIFIED BY 'Su_two_pw1'"})
    ASSERT_EQ(error_text(run(a, sql)), "") << sql;
  std::string too_long = "SET SESSION_USER TO " + std::string(128, 'U');
  struct Case {
    std::string sql;
    const char* shown;  // SHOW's text; null: SET answers "K"
    const char* error;  // the error's external code, or null
  } cases[] = {
      {"SET SESSION_USER TO NOBODY", nullptr, "[E18038]"},
      {"SET SESSION_USER TO SYSSSO", nullptr, "[E18012]"},
      {"SET SESSION_USER TO SYSAUDITOR", nullptr, "[E18012]"},
      {too_long, nullptr, "[E19077]"},
      {"SHOW SESSION_USER", "SYSDBA", nullptr},
      {"SET SESSION_USER TO su_one", nullptr, nullptr},
      {"SHOW SESSION_USER", "SU_ONE", nullptr},
      {"SHOW SCHEMA", "SU_ONE", nullptr},
      // The session now has the target's rights, not the administrator's.
      {"SET DEBUG_PRINT TO ON", nullptr, "[E18012]"},
      // The login user decides who may become: the administrator still.
      {"SET SESSION_USER TO SYSDBA", nullptr, nullptr},
      {"SHOW SESSION_USER", "SYSDBA", nullptr},
      {"SHOW SCHEMA", "SYSDBA", nullptr},
  };
  for (const Case& c : cases) {
    auto reply = run(a, c.sql);
    if (c.error) {
      EXPECT_NE(error_text(reply).find(c.error), std::string::npos) << c.sql << ": " << error_text(reply);
    } else if (c.shown) {
      EXPECT_EQ(shown(reply).value, c.shown) << c.sql << ": " << error_text(reply);
    } else {
      EXPECT_EQ(last_tag(reply), 'K') << c.sql << ": " << error_text(reply);
    }
  }
  // A user without every DBA right may not switch at all.
  WireClient b(port);
  login_as(b, "SU_ONE", "Su_one_pw1");
  EXPECT_NE(error_text(run(b, "SET SESSION_USER TO SU_TWO")).find("[E18012]"), std::string::npos);
  EXPECT_EQ(shown(run(b, "SHOW SESSION_USER")).value, "SU_ONE");

  // The security officer becomes only holders of its right, which the
  // administrator may not become.
  std::string pw = qvtest::read_file(dir / "SETUP/syssso.pwd");
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  WireClient sso(port);
  login_as(sso, "SYSSSO", pw);
  ASSERT_EQ(error_text(run(sso, "GRANT SSO TO SU_TWO")), "");
  EXPECT_NE(error_text(run(a, "SET SESSION_USER TO SU_TWO")).find("[E18053]"), std::string::npos);
  EXPECT_NE(error_text(run(sso, "SET SESSION_USER TO SU_ONE")).find("[E18012]"), std::string::npos);
  EXPECT_EQ(last_tag(run(sso, "SET SESSION_USER TO SU_TWO")), 'K');
  EXPECT_EQ(shown(run(sso, "SHOW SESSION_USER")).value, "SU_TWO");
}

TEST_F(SysVarTest, CommandLogFollowsItsSetting) {
  WireClient a(port);
  login_as(a, "sysdba", kPassword);
  ASSERT_EQ(last_tag(run(a, "SET REG_COMMAND TO ON")), 'K');
  ASSERT_EQ(shown(run(a, "SHOW LOCK_TIMEOUT")).type, 5);
  ASSERT_EQ(last_tag(run(a, "SET REG_COMMAND TO OFF")), 'K');
  ASSERT_EQ(shown(run(a, "SHOW AUTO_COMMIT")).type, 2);
  std::string log = qvtest::read_file(dir / "QVLOG/COMMAND.LOG");
  ASSERT_EQ(log.rfind("\xEF\xBB\xBF---SYSDBA  ", 0), 0u) << log;
  EXPECT_NE(log.find("---SHOW LOCK_TIMEOUT\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("---SET REG_COMMAND TO OFF\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("AUTO_COMMIT"), std::string::npos) << log;
}

}  // namespace
