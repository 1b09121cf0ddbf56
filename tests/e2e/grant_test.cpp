// Users, roles and privileges over the wire against the real server: who may
// grant what to whom, the checks of CREATE and ALTER USER and of role grants,
// the planner seeing a grant or revoke at once, and no password left in clear
// in any file of the data home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::read_reply;
using qvtest::request;
using qvtest::WireClient;

constexpr const char* kPassword = "GrantPw_57";
constexpr const char* kAlicePw = "AliceSecret_913";
constexpr const char* kBobPw = "BobSecret_271";

// "" for a reply without error, else the error's text.
std::string sql_error(const WireClient& c, const std::string& sql) {
  c.put(request(sql));
  std::vector<WireMsg> m = read_reply(c);
  if (m.empty() || m.back().tag != 'K') return "no reply";
  for (const WireMsg& x : m)
    if (x.tag == 'E') return x.text.empty() ? "E" : x.text;
  return "";
}

// The external code of an error text ("[E18012]"), "" for success.
std::string code_of(const std::string& err) {
  if (err.empty()) return "";
  size_t b = err.find("[E");
  size_t e = b == std::string::npos ? b : err.find(']', b);
  return b == std::string::npos || e == std::string::npos ? err : err.substr(b, e - b + 1);
}

// One statement of a script: who sends it and the code it must end with
// ("" success, else the external code).
struct Step {
  const WireClient* who;
  const char* sql;
  const char* code;
};

void run_steps(std::initializer_list<Step> steps) {
  for (const Step& s : steps)
    EXPECT_EQ(code_of(sql_error(*s.who, s.sql)), s.code) << s.sql;
}

class GrantTest : public qvtest::WireServerTest {
 protected:
  GrantTest() : WireServerTest(kPassword) {}

  // A session of `user` logged in to SYSTEM; fails the test when refused.
  void login_as(WireClient& c, const std::string& user, const std::string& pw) {
    c.put("LOGIN DATABASE=SYSTEM USER=" + user + " PASSWORD='" + pw + "'");
    ASSERT_EQ(c.get(1), "K") << user;
  }

  // A built-in account's first password, from its file in the data home.
  std::string first_password(const std::string& file) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().filename() == file) {
        std::ifstream in(e.path());
        std::string pw;
        std::getline(in, pw);
        return pw;
      }
    return "";
  }

  // Every file of the data home holding `text`.
  std::vector<std::string> files_holding(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!e.is_regular_file()) continue;
      // Read in pieces that overlap by the text's length: data files are large.
      std::ifstream in(e.path(), std::ios::binary);
      std::string buf;
      std::vector<char> piece(1 << 20);
      while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        buf.append(piece.data(), static_cast<size_t>(in.gcount()));
        if (buf.find(text) != std::string::npos) {
          out.push_back(e.path().string());
          break;
        }
        if (buf.size() > text.size()) buf.erase(0, buf.size() - text.size());
      }
    }
    return out;
  }

  void make_users(const WireClient& dba) {
    ASSERT_EQ(sql_error(dba, std::string("CREATE USER alice IDENTIFIED BY '") + kAlicePw + "'"), "");
    ASSERT_EQ(sql_error(dba, std::string("CREATE USER bob IDENTIFIED BY '") + kBobPw + "'"), "");
    ASSERT_EQ(sql_error(dba, "CREATE TABLE t (a INT)"), "");
    ASSERT_EQ(sql_error(dba, "INSERT INTO t VALUES (1)"), "");
  }
};

// Who grants what to whom, and what each then may do. Steps run in order on
// sessions of SYSDBA, alice and bob; the planner sees every change at once.
TEST_F(GrantTest, PrivilegeMatrix) {
  WireClient dba(port), alice(port), bob(port);
  login(dba);
  make_users(dba);
  login_as(alice, "alice", kAlicePw);
  login_as(bob, "bob", kBobPw);
  run_steps({
      {&alice, "SELECT a FROM sysdba.t", "[E18012]"},
      {&alice, "LOCK TABLE sysdba.t IN SHARE MODE", "[E18012]"},
      {&alice, "GRANT SELECT ON sysdba.t TO bob", "[E18012]"},
      {&dba, "GRANT SELECT ON t TO alice WITH GRANT OPTION", ""},
      {&alice, "SELECT a FROM sysdba.t", ""},
      // Reading lets one lock for reading only.
      {&alice, "LOCK TABLE sysdba.t IN SHARE MODE", ""},
      {&alice, "LOCK TABLE sysdba.t IN EXCLUSIVE MODE", "[E18012]"},
      {&bob, "SELECT a FROM sysdba.t", "[E18012]"},
      // A holder passes on what he may, never more, never the option.
      {&alice, "GRANT SELECT ON sysdba.t TO bob", ""},
      {&bob, "SELECT a FROM sysdba.t", ""},
      {&alice, "GRANT INSERT ON sysdba.t TO bob", "[E18012]"},
      {&alice, "GRANT SELECT ON sysdba.t TO bob WITH GRANT OPTION", "[E9001]"},
      {&bob, "GRANT SELECT ON sysdba.t TO alice", "[E18012]"},
      {&bob, "INSERT INTO sysdba.t VALUES (2)", "[E18012]"},
      // Grants to oneself, to a system role or account, to no one.
      {&dba, "GRANT SELECT ON t TO sysdba", "[E18039]"},
      {&dba, "GRANT SELECT ON t TO DB_ADMIN", "[E18041]"},
      {&dba, "GRANT SELECT ON t TO nobody", "[E18038]"},
      {&dba, "GRANT SELECT ON t TO PUBLIC", ""},
      {&dba, "REVOKE SELECT ON t FROM PUBLIC", ""},
      // Kinds: EXECUTE fits no table; a table is no view.
      {&dba, "GRANT EXECUTE ON t TO alice", "[E9020]"},
      {&dba, "GRANT SELECT ON VIEW t TO alice", "[E9022]"},
      // System privileges: the security officer's are his alone to give.
      {&dba, "GRANT SSO TO alice", "[E18042]"},
      {&alice, "GRANT DBA TO bob", "[E18012]"},
      {&dba, "GRANT INSERT ANY TABLE TO bob", ""},
      {&bob, "INSERT INTO sysdba.t VALUES (3)", ""},
      {&bob, "LOCK TABLE sysdba.t IN EXCLUSIVE MODE", ""},
      {&dba, "REVOKE INSERT ANY TABLE FROM bob", ""},
      {&bob, "INSERT INTO sysdba.t VALUES (4)", "[E18012]"},
      // alice takes back only what she gave: bob loses SELECT.
      {&alice, "REVOKE SELECT ON sysdba.t FROM bob", ""},
      {&bob, "SELECT a FROM sysdba.t", "[E18012]"},
      {&alice, "GRANT SELECT ON sysdba.t TO bob", ""},
      // The owner's revoke cascades through alice to bob.
      {&dba, "REVOKE SELECT ON t FROM alice CASCADE", ""},
      {&alice, "SELECT a FROM sysdba.t", "[E18012]"},
      {&bob, "SELECT a FROM sysdba.t", "[E18012]"},
      // Roles carry what they are granted.
      {&dba, "CREATE ROLE readers", ""},
      {&dba, "GRANT SELECT ON t TO ROLE readers", ""},
      {&dba, "GRANT ROLE readers TO bob", ""},
      {&bob, "SELECT a FROM sysdba.t", ""},
      {&dba, "REVOKE ROLE readers FROM bob", ""},
      {&bob, "SELECT a FROM sysdba.t", "[E18012]"},
      // Users without the right create no user or role.
      {&alice, "CREATE USER carol IDENTIFIED BY 'Carol_pw_1'", "[E18012]"},
      {&alice, "CREATE ROLE r2", "[E18012]"},
      {&alice, "GRANT ROLE readers TO bob", "[E18012]"},
  });
}

// The checks of CREATE and ALTER USER and of role grants, in the order that
// makes an unprivileged session still hear about a bad statement first.
TEST_F(GrantTest, UserAndRoleRefusals) {
  WireClient dba(port), alice(port);
  login(dba);
  make_users(dba);
  login_as(alice, "alice", kAlicePw);
  ASSERT_EQ(sql_error(dba, "CREATE ROLE r1"), "");
  run_steps({
      {&dba, "CREATE USER u1", "[E18037]"},
      {&alice, "CREATE USER u1", "[E18037]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' DEFAULT ROLE DB_AUDIT_ADMIN", "[E18036]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' DEFAULT ROLE DB_ADMIN, DB_POLICY_OPER", "[E18051]"},
      {&alice, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' DEFAULT ROLE DB_ADMIN", "[E18055]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' '10.0.0.9-10.0.0.5'", "[E18058]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' '256.1.1.1'", "[E18058]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' VALID UNTIL 'not a time'", "[E19138]"},
      {&alice, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9'", "[E18012]"},
      {&dba, "CREATE USER u1 IDENTIFIED BY 'U1_secret_9' '10.0.0.1,10.0.0.5-10.0.0.9' QUOTA 2 M ON MEMORY", ""},
      {&dba, "CREATE USER u2 IDENTIFIED BY 'U2_secret_9' DEFAULT ROLE r1 'any'", ""},
      // One's own password without the right; nothing else.
      {&alice, "ALTER USER alice IDENTIFIED BY 'AliceNew_77'", ""},
      {&alice, "ALTER USER alice ACCOUNT LOCK", "[E18012]"},
      {&alice, "ALTER USER bob IDENTIFIED BY 'BobNew_77'", "[E18012]"},
      {&dba, "ALTER USER bob '1.2.3'", "[E18058]"},
      // Role grants.
      {&dba, "GRANT ROLE r1 TO sysdba", "[E18039]"},
      {&dba, "GRANT ROLE r1 TO syssso", "[E18035]"},
      {&dba, "GRANT ROLE DB_POLICY_ADMIN TO bob", "[E18036]"},
      {&dba, "GRANT ROLE DB_POLICY_OPER TO bob", "[E18051]"},
      {&alice, "GRANT ROLE DB_ADMIN TO bob", "[E18055]"},
      {&dba, "GRANT ROLE r1 TO nobody", "[E18003]"},
      {&dba, "GRANT ROLE r1 TO bob", ""},
  });
  // The new password works, the old one no longer does.
  WireClient again(port), old(port);
  login_as(again, "alice", "AliceNew_77");
  old.put(std::string("LOGIN DATABASE=SYSTEM USER=alice PASSWORD='") + kAlicePw + "'");
  EXPECT_NE(old.get(1), "K");
}

// The separation of powers: the auditor's and security officer's roles and
// rights come only from them and never meet the DBA's in one account.
TEST_F(GrantTest, OfficesStayApart) {
  WireClient dba(port), sso(port), auditor(port);
  login(dba);
  make_users(dba);
  login_as(sso, "SYSSSO", first_password("syssso.pwd"));
  login_as(auditor, "SYSAUDITOR", first_password("sysauditor.pwd"));
  run_steps({
      {&auditor, "CREATE USER u3 IDENTIFIED BY 'U3_secret_9' DEFAULT ROLE DB_AUDIT_OPER, DB_AUDIT_OPER", "[E18054]"},
      {&auditor, "GRANT ROLE DB_AUDIT_OPER TO bob", ""},
      {&dba, "GRANT ROLE DB_ADMIN TO bob", "[E18054]"},
      {&dba, "REVOKE ROLE DB_ADMIN FROM bob", "[E18007]"},
      {&sso, "GRANT SSO TO alice", ""},
      {&dba, "GRANT DBA TO alice", "[E18053]"},
      {&dba, "GRANT DBA TO bob", ""},
      {&sso, "GRANT SSO TO bob", "[E18053]"},
  });
}

// Statements with passwords, succeeding or failing: no file of the data home
// (logs, data, redo) holds one in clear.
TEST_F(GrantTest, NoPasswordInClear) {
  WireClient dba(port);
  login(dba);
  make_users(dba);
  const char* secrets[] = {"Sec_ok_4711", "Sec_fail_4712", "Sec_alter_4713", "Sec_role_4714"};
  sql_error(dba, std::string("CREATE USER s1 IDENTIFIED BY '") + secrets[0] + "'");
  sql_error(dba, std::string("CREATE USER s1 IDENTIFIED BY '") + secrets[1] + "' '300.1.1.1'");
  sql_error(dba, std::string("ALTER USER s1 IDENTIFIED BY \"") + secrets[2] + "\"");
  sql_error(dba, std::string("CREATE USER s2 IDENTIFIED BY ") + secrets[3] + " DEFAULT ROLE nosuchrole");
  sql_error(dba, "CHECKPOINT");
  stop();
  for (const char* s : secrets) EXPECT_EQ(files_holding(s), std::vector<std::string>{}) << s;
  // The statements themselves were logged, masked.
  EXPECT_FALSE(files_holding("CREATE USER s2 IDENTIFIED BY ****").empty());
  start();
}

}  // namespace

namespace {

// DROP USER ends the user's sessions (their transactions rolled back) before
// the drop commits; the name and its objects are gone, the login refused.
TEST_F(GrantTest, DropUserEndsItsSessions) {
  WireClient dba(port), bob(port);
  login(dba);
  make_users(dba);
  ASSERT_EQ(sql_error(dba, "GRANT CREATE TABLE TO bob"), "");
  ASSERT_EQ(sql_error(dba, "GRANT INSERT ON t TO bob"), "");
  login_as(bob, "bob", kBobPw);
  ASSERT_EQ(sql_error(bob, "CREATE TABLE bt (x INT)"), "");
  ASSERT_EQ(sql_error(bob, "SET AUTO_COMMIT OFF"), "");
  ASSERT_EQ(sql_error(bob, "INSERT INTO sysdba.t VALUES (99)"), "");
  EXPECT_EQ(code_of(sql_error(dba, "DROP USER sysdba")), "[E18006]");
  EXPECT_EQ(code_of(sql_error(dba, "DROP USER syssso")), "[E18013]");
  EXPECT_EQ(sql_error(dba, "DROP USER bob"), "");
  // bob's connection is closed; his uncommitted row is gone.
  EXPECT_NE(sql_error(bob, "SELECT 1"), "");
  EXPECT_EQ(qvtest::tags(run(dba, "SELECT a FROM t WHERE a = 99")), "AK");
  // The table went with its schema.
  EXPECT_NE(sql_error(dba, "SELECT * FROM bob.bt").find("[E4002"), std::string::npos);
  WireClient again(port);
  again.put(std::string("LOGIN DATABASE=SYSTEM USER=bob PASSWORD='") + kBobPw + "'");
  EXPECT_NE(again.get(1), "K");
  EXPECT_EQ(code_of(sql_error(dba, "DROP USER bob")), "[E18003]");
}

}  // namespace

namespace {

// Rows of a reply as text cells ("<null>" for an absent value).
std::vector<std::vector<std::string>> rows_of(const std::vector<WireMsg>& m) {
  std::vector<std::vector<std::string>> rows;
  for (const WireMsg& r : m) {
    if (r.tag != 'R') continue;
    rows.emplace_back();
    for (const auto& v : r.values) rows.back().push_back(v ? *v : "<null>");
  }
  return rows;
}

// A session takes its cursor quota from its user at login: carol's 2 stop
// her third cursor until one is closed, a changed quota holds for the next
// login, and a user without a quota is not limited. The session list counts
// the open cursors, those procedural code opens included.
TEST_F(GrantTest, CursorQuotaComesWithTheLogin) {
  WireClient dba(port), carol(port), alice(port);
  login(dba);
  make_users(dba);
  ASSERT_EQ(sql_error(dba, "CREATE USER carol IDENTIFIED BY 'Carol_pw_57' QUOTA 2 ON CURSOR"), "");
  ASSERT_EQ(sql_error(dba, "GRANT SELECT ON t TO carol, alice"), "");
  login_as(carol, "carol", "Carol_pw_57");
  login_as(alice, "alice", kAlicePw);
  run_steps({
      {&carol, "DECLARE c1 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&carol, "DECLARE c2 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&carol, "DECLARE c3 CURSOR FOR SELECT a FROM sysdba.t", "[E3104]"},
      {&carol, "CLOSE c1", ""},
      {&carol, "DECLARE c3 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&alice, "DECLARE c1 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&alice, "DECLARE c2 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&alice, "DECLARE c3 CURSOR FOR SELECT a FROM sysdba.t", ""},
      {&dba, "ALTER USER carol QUOTA 1 ON CURSOR", ""},
      // The session already logged in keeps the quota it came with.
      {&carol, "CLOSE c2", ""},
      {&carol, "DECLARE c4 CURSOR FOR SELECT a FROM sysdba.t", ""},
  });
  auto reply = run(dba, "SELECT USER_NAME, CURSOR_NUM FROM SYS_SESSIONS ORDER BY USER_NAME");
  EXPECT_EQ(rows_of(reply), (std::vector<std::vector<std::string>>{
                                {"ALICE", qvtest::be32(3)}, {"CAROL", qvtest::be32(2)}, {"SYSDBA", qvtest::be32(0)}}));
  WireClient again(port);
  login_as(again, "carol", "Carol_pw_57");
  // Procedural code that keeps opening cursors its copies hold stops at
  // the quota too; the failed block's cursors end with it.
  EXPECT_EQ(code_of(sql_error(again,
                              "DECLARE c SYS_REFCURSOR; d SYS_REFCURSOR; BEGIN FOR i IN 1..5 LOOP "
                              "OPEN c FOR SELECT a FROM sysdba.t; d := c; c := NULL; END LOOP; END;")),
            "[E3104]");
  EXPECT_EQ(sql_error(again, "DECLARE c1 CURSOR FOR SELECT a FROM sysdba.t"), "");
  EXPECT_EQ(code_of(sql_error(again, "DECLARE c2 CURSOR FOR SELECT a FROM sysdba.t")), "[E3104]");
}

// RENAME TO and the login alias: only with the right, never onto a name
// taken by a user, role or schema, never for a built-in account. The renamed
// user logs in under the new name with the same password and keeps its
// grants; its open session shows the new name. (A schema's name, 271, is
// checked by the catalog's tests.)
TEST_F(GrantTest, RenameAndLoginAlias) {
  WireClient dba(port), bob(port), alice(port);
  login(dba);
  make_users(dba);
  ASSERT_EQ(sql_error(dba, "GRANT SELECT ON t TO bob"), "");
  ASSERT_EQ(sql_error(dba, "CREATE ROLE r1"), "");
  login_as(bob, "bob", kBobPw);
  login_as(alice, "alice", kAlicePw);
  run_steps({
      {&alice, "ALTER USER alice RENAME TO alicia", "[E18012]"},
      {&alice, "ALTER USER alice SET LOGIN ali", "[E18012]"},
      {&dba, "ALTER USER bob RENAME TO alice", "[E18002]"},
      {&dba, "ALTER USER bob RENAME TO r1", "[E18018]"},
      {&dba, "ALTER USER sysdba RENAME TO boss", "[E21095]"},
      {&dba, "ALTER USER nobody RENAME TO somebody", "[E18003]"},
      {&dba, "ALTER USER alice SET LOGIN bob", "[E18002]"},
      {&dba, "ALTER USER bob RENAME TO robert", ""},
      {&dba, "ALTER USER robert SET LOGIN rob", ""},
      {&dba, "ALTER USER robert LOGIN robby PRIORITY 2", ""},
      {&dba, "ALTER USER bob IDENTIFIED BY 'BobNew_77'", "[E18003]"},
  });
  auto reply = run(dba, "SELECT USER_NAME FROM SYS_SESSIONS ORDER BY USER_NAME");
  EXPECT_EQ(rows_of(reply), (std::vector<std::vector<std::string>>{{"ALICE"}, {"ROBERT"}, {"SYSDBA"}}));
  EXPECT_EQ(sql_error(bob, "SELECT a FROM sysdba.t"), "");
  WireClient old_name(port), new_name(port);
  old_name.put(std::string("LOGIN DATABASE=SYSTEM USER=bob PASSWORD='") + kBobPw + "'");
  EXPECT_NE(old_name.get(1), "K");
  login_as(new_name, "robert", kBobPw);
  EXPECT_EQ(sql_error(new_name, "SELECT a FROM sysdba.t"), "");
  // The rename survives a restart.
  stop();
  start();
  WireClient after(port);
  login_as(after, "robert", kBobPw);
}

// DROP USER without CASCADE or KEEP OBJECT is refused while another user's
// objects are built on the user's; with KEEP OBJECT the objects stay, owned
// by the DBA.
TEST_F(GrantTest, DropUserKeepsWhatOthersBuildOn) {
  WireClient dba(port), bob(port), alice(port);
  login(dba);
  make_users(dba);
  ASSERT_EQ(sql_error(dba, "GRANT CREATE TABLE TO bob, alice"), "");
  login_as(bob, "bob", kBobPw);
  login_as(alice, "alice", kAlicePw);
  ASSERT_EQ(sql_error(bob, "CREATE TABLE bp (id INT PRIMARY KEY)"), "");
  ASSERT_EQ(sql_error(bob, "INSERT INTO bp VALUES (1)"), "");
  ASSERT_EQ(sql_error(bob, "GRANT REFERENCES ON bp TO alice"), "");
  ASSERT_EQ(sql_error(alice, "CREATE TABLE af (x INT REFERENCES bob.bp(id))"), "");
  ASSERT_EQ(sql_error(bob, "CREATE TABLE lonely (y INT)"), "");
  EXPECT_EQ(code_of(sql_error(dba, "DROP USER bob")), "[E9004]");
  EXPECT_EQ(code_of(sql_error(dba, "DROP USER bob RESTRICT")), "[E9004]");
  // A user whose objects nobody else uses goes with them.
  ASSERT_EQ(sql_error(dba, "CREATE USER carol IDENTIFIED BY 'Carol_pw_57'"), "");
  ASSERT_EQ(sql_error(dba, "GRANT CREATE TABLE TO carol"), "");
  {
    WireClient carol(port);
    login_as(carol, "carol", "Carol_pw_57");
    ASSERT_EQ(sql_error(carol, "CREATE TABLE ct (z INT)"), "");
  }
  EXPECT_EQ(sql_error(dba, "DROP USER carol RESTRICT"), "");
  // The refused drops left bob, his session and his rows alone.
  EXPECT_EQ(sql_error(bob, "SELECT id FROM bp"), "");
  EXPECT_EQ(sql_error(alice, "INSERT INTO af VALUES (1)"), "");
  EXPECT_EQ(sql_error(dba, "DROP USER bob KEEP OBJECT"), "");
}

// Column privileges on a view: granted per view column, refused for a
// column the view does not have, taken back by REVOKE.
TEST_F(GrantTest, ColumnGrantsOnViews) {
  WireClient dba(port), alice(port);
  login(dba);
  make_users(dba);
  std::string made = sql_error(dba, "CREATE VIEW v AS SELECT a, a + 1 AS b FROM t");
  if (code_of(made) == "[E19067]") GTEST_SKIP() << "CREATE VIEW is not built yet";
  ASSERT_EQ(made, "");
  login_as(alice, "alice", kAlicePw);
  run_steps({
      {&dba, "GRANT SELECT (b) ON v TO alice WITH GRANT OPTION", ""},
      {&dba, "GRANT SELECT (nosuch) ON v TO alice", "[E16024]"},
      {&dba, "GRANT SELECT (b) ON novi TO alice", "[E5021]"},
      // alice passes on the column she holds with the option, nothing else.
      {&alice, "GRANT SELECT (b) ON sysdba.v TO bob", ""},
      {&alice, "GRANT SELECT (a) ON sysdba.v TO bob", "[E18012]"},
      {&alice, "GRANT SELECT (b) ON sysdba.v TO bob WITH GRANT OPTION", "[E9001]"},
      {&alice, "REVOKE SELECT (b) ON sysdba.v FROM bob", "[E18012]"},
      {&dba, "REVOKE SELECT (b) ON v FROM alice CASCADE", ""},
      {&alice, "GRANT SELECT (b) ON sysdba.v TO bob", "[E18012]"},
  });
}

}  // namespace

namespace {

// A trigger on a table lets its body change the table's rows as the
// trigger's owner: CREATE TRIGGER needs the right to create triggers and
// the table's trigger right (or ownership) both, and every object the body
// uses must be its creator's to use.
TEST_F(GrantTest, TriggerNeedsTheTableAndTheBodyRights) {
  WireClient dba(port), alice(port);
  login(dba);
  make_users(dba);
  login_as(alice, "alice", kAlicePw);
  run_steps({
      {&dba, "GRANT CREATE TABLE TO alice", ""},
      {&alice, "CREATE TRIGGER al_t BEFORE INSERT ON sysdba.t FOR EACH ROW BEGIN NULL; END;", "[E18012]"},
      {&dba, "GRANT CREATE TRIGGER TO alice", ""},
      // The right to create triggers alone does not reach another's table.
      {&alice, "CREATE TRIGGER al_t BEFORE INSERT ON sysdba.t FOR EACH ROW BEGIN NULL; END;", "[E18012]"},
      {&alice, "CREATE TABLE al_own (a INT)", ""},
      {&alice, "CREATE TRIGGER al_own_t BEFORE INSERT ON al_own FOR EACH ROW BEGIN NULL; END;", ""},
      // A body reading a table its creator may not read: 927 naming it.
      {&alice, "CREATE TRIGGER al_read AFTER INSERT ON al_own FOR EACH ROW BEGIN INSERT INTO sysdba.t VALUES (:NEW.a); END;",
       "[E11010]"},
      {&dba, "GRANT INSERT ON t TO alice", ""},
      {&alice, "CREATE TRIGGER al_read AFTER INSERT ON al_own FOR EACH ROW BEGIN INSERT INTO sysdba.t VALUES (:NEW.a); END;",
       ""},
      {&alice, "INSERT INTO al_own VALUES (7)", ""},
      {&dba, "DELETE FROM t WHERE a = 7", ""},
      // ENABLE and DISABLE need the right to drop the trigger.
      {&alice, "ALTER TRIGGER al_read DISABLE", ""},
      {&dba, "CREATE TRIGGER t_dba BEFORE INSERT ON t FOR EACH ROW BEGIN NULL; END;", ""},
      {&alice, "ALTER TRIGGER sysdba.t_dba DISABLE", "[E18012]"},
  });
}

}  // namespace
