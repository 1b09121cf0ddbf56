// Trust rules: the decision for (rules, user, database, address), the file
// format and its errors, the changes of the connect-policy statement with
// the file they leave, and names that try to smuggle a rule into trust.ini.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "net/request.h"
#include "net/session.h"
#include "net/trust.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "tests/net/net_fixture.h"
#include "tests/support/auth_user.h"
#include "tests/support/test_dir.h"
#include "types/auth_check.h"

namespace {

constexpr uint32_t ip(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

const char* kHeader =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";

// The rules in force are shared by the whole program, while each test works on a trust.ini in a
// temporary directory of its own.
class TrustTest : public ::testing::Test {
 protected:
  qvtest::TempDir dir_;
  std::string path_ = dir_ / "trust.ini";

  // The temporary stream is destroyed at the end of its statement, so the text is flushed and
  // closed before load_trust_file reads it.
  TrustLoad load(const std::string& text) {
    std::ofstream(path_, std::ios::trunc) << text;
    return load_trust_file(path_);
  }
  std::string file() const { return qvtest::read_file(path_); }
  // Back to the default rule for the other tests of the program.
  void TearDown() override {
    // A new directory holds no trust.ini, and loading a missing file puts the default rule in
    // force. path_ would not do, since it may still hold the rules of the test.
    qvtest::TempDir fresh;
    ASSERT_EQ(load_trust_file(fresh / "trust.ini"), TRUST_LOADED);
  }
};

}  // namespace

TEST_F(TrustTest, DecisionByRules) {
  struct Case {
    const char* rules;
    const char* user;
    const char* db;
    uint32_t from;
    int want;
  };
  const char* deny_all = "untrust everydb everyone from anywhere\n";
  const char* range = "trust SYSTEM SCOTT from 10.0.0.1 to 10.0.0.9\n";
  const char* white_then_black = " trust SYSTEM SCOTT from 10.0.0.0 to 10.0.0.255\r\n untrust SYSTEM SCOTT from 10.0.0.5\r\n";
  // Names match without regard to case. A rule with one name is for a user in every database, so
  // SCOTT gets into SALES. Quotes around names and tabs between words are accepted. A file with
  // only comments loads well but trusts nobody.
  const Case cases[] = {
      {deny_all, "SCOTT", "SYSTEM", ip(10, 0, 0, 5), 0},
      {deny_all, "SYSDBA", "SYSTEM", ip(127, 0, 0, 1), 1},  // the local administrator
      {deny_all, "sysdba", "system", ip(127, 0, 0, 1), 1},
      {deny_all, "SYSDBA", "SYSTEM", ip(10, 0, 0, 5), 0},
      {deny_all, "SYSDBA", "OTHER", ip(127, 0, 0, 1), 0},
      {range, "SCOTT", "SYSTEM", ip(10, 0, 0, 5), 1},
      {range, "scott", "System", ip(10, 0, 0, 9), 1},
      {range, "SCOTT", "SYSTEM", ip(10, 0, 0, 10), 0},
      {range, "SCOTT", "SALES", ip(10, 0, 0, 5), 0},
      {range, "ADAMS", "SYSTEM", ip(10, 0, 0, 5), 0},
      {white_then_black, "SCOTT", "SYSTEM", ip(10, 0, 0, 5), 0},  // untrusted rules come first
      {white_then_black, "SCOTT", "SYSTEM", ip(10, 0, 0, 6), 1},
      {"trust SCOTT from anywhere\n", "SCOTT", "SALES", ip(192, 168, 1, 1), 1},
      {"trust SCOTT from anywhere\n", "ADAMS", "SALES", ip(192, 168, 1, 1), 0},
      {"trust 'SALES'\t\"everyone\" from 1.2.3.4\n", "ANY", "sales", ip(1, 2, 3, 4), 1},
      {"# nothing trusted\n\n", "SCOTT", "SYSTEM", ip(10, 0, 0, 5), 0},
      {"trust everydb everyone from anywhere\n", "X", "Y", ip(8, 8, 8, 8), 1},
  };
  for (const Case& c : cases) {
    // A failed load would leave the rules of the previous case in force, so the decision below
    // would be about the wrong text.
    ASSERT_EQ(load(c.rules), TRUST_LOADED) << c.rules;
    // check_trust takes the database first and the user second, the reverse of the order in Case.
    EXPECT_EQ(check_trust(c.db, c.user, c.from), c.want) << c.rules << c.user << "@" << c.db << " from " << c.from;
  }
}

TEST_F(TrustTest, FileFormatAndItsErrors) {
  struct Case {
    const char* text;
    TrustLoad want;
  };
  const Case cases[] = {
      {"record SYSTEM SCOTT from anywhere\n", TRUST_FORMAT_ERR},
      {"trust SCOTT from\n", TRUST_FORMAT_ERR},               // fewer than four words
      {"trust SYSTEM SCOTT from\n", TRUST_FORMAT_ERR},        // "from" without an address
      {"trust SYSTEM SCOTT from 1.1.1.1 to 1.1.1.2 trust X\n", TRUST_FORMAT_ERR},  // words 8.. make a line
      {"trust SYSTEM SCOTT from 10.0.0.256\n", TRUST_ADDR_ERR},
      {"trust SYSTEM SCOTT from 10.0.1\n", TRUST_ADDR_ERR},
      {"trust SYSTEM SCOTT from 10.0.0.a\n", TRUST_ADDR_ERR},
      {"trust SYSTEM SCOTT from 10.0.0.9 to 10.0.0.1\n", TRUST_ADDR_ERR},
      {"untrust SYSTEM SCOTT at 10.0.0.1\n", TRUST_LOADED},   // neither form: ignored
      {"trust a b c d\n", TRUST_LOADED},
      {"  # comment\r\n\r\n  trust everydb everyone from anywhere\r\n", TRUST_LOADED},
      {"trust SYSTEM SCOTT from 10..0.1 to 10.0.0.1", TRUST_LOADED},  // an empty octet is 0
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.text), c.want) << c.text;
  // A failed load keeps the rules in force.
  ASSERT_EQ(load("trust SYSTEM SCOTT from 10.0.0.1\n"), TRUST_LOADED);
  // Four words meet the minimum length, so it is the first word that makes this a format error.
  ASSERT_EQ(load("bad line here now\n"), TRUST_FORMAT_ERR);
  // SCOTT still trusted and ADAMS still refused show that the old rules were neither emptied nor
  // replaced by the default, which would let ADAMS in.
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 1)), 1);
  EXPECT_EQ(check_trust("SYSTEM", "ADAMS", ip(10, 0, 0, 1)), 0);
}

TEST_F(TrustTest, MissingFileIsCreatedWithTheDefaultRule) {
  ASSERT_EQ(load_trust_file(path_), TRUST_LOADED);
  EXPECT_EQ(file(), std::string(kHeader) + "  trust everydb everyone from anywhere\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits; only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(check_trust("ANY", "ONE", ip(203, 0, 113, 7)), 1);
}

TEST_F(TrustTest, ChangesRewriteTheFileInOrder) {
  // Loaded first and without a carriage return, this rule must still come out last and in the
  // format of the writer.
  ASSERT_EQ(load("untrust everydb everyone from 10.9.9.9\n"), TRUST_LOADED);
  const uint32_t a0 = ip(10, 0, 0, 0), a1 = ip(10, 0, 0, 1), a9 = ip(10, 0, 0, 9), a255 = ip(10, 0, 0, 255);
  // alter_conn_policy takes the user before the database, unlike check_trust, and returns true
  // only when the rules changed.
  EXPECT_TRUE(alter_conn_policy(a1, a9, "SCOTT", "SYSTEM", TRUST_ADD, TRUST_WHITE, false));
  // A wider range of the same user replaces the narrower one; a narrower one
  // afterwards is covered and changes nothing.
  EXPECT_TRUE(alter_conn_policy(a0, a255, "SCOTT", "SYSTEM", TRUST_ADD, TRUST_WHITE, false));
  std::string after_wide = file();
  // Lower-case names fall under the upper-case rule, so this counts as covered rather than as a
  // new rule.
  EXPECT_FALSE(alter_conn_policy(a1, a9, "scott", "system", TRUST_ADD, TRUST_WHITE, false));
  EXPECT_EQ(file(), after_wide);
  // A removal must name the range exactly.
  EXPECT_FALSE(alter_conn_policy(a0, ip(10, 0, 0, 254), "SCOTT", "SYSTEM", TRUST_DROP, TRUST_WHITE, false));
  // The pair 0, 0 stands for every address and is written as "from anywhere".
  EXPECT_TRUE(alter_conn_policy(0, 0, "ADAMS", "SALES", TRUST_ADD, TRUST_WHITE, false));
  EXPECT_EQ(file(), std::string(kHeader) +
                        " trust SYSTEM SCOTT from 10.0.0.0 to 10.0.0.255\r\n"
                        " trust SALES ADAMS from anywhere\r\n"
                        " untrust everydb everyone from 10.9.9.9\r\n");
  // load() made this file with a plain stream, so the owner-only mode has to come from the
  // rewrite.
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What was written loads back to the same decisions.
  ASSERT_EQ(load_trust_file(path_), TRUST_LOADED);
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 77)), 1);
  EXPECT_EQ(check_trust("SALES", "ADAMS", ip(1, 1, 1, 1)), 1);
  EXPECT_EQ(check_trust("SALES", "ADAMS", ip(10, 9, 9, 9)), 0);

  // A null user matches every user of SALES. With the last argument true the range is not
  // compared, as the full removal below also relies on.
  EXPECT_TRUE(alter_conn_policy(0, 0, nullptr, "SALES", TRUST_DROP, TRUST_WHITE, true));
  EXPECT_EQ(check_trust("SALES", "ADAMS", ip(1, 1, 1, 1)), 0);
  EXPECT_FALSE(alter_conn_policy(0, 0, "NOBODY", "SYSTEM", TRUST_DROP, TRUST_WHITE, true));
  // Null for both names together with TRUST_BOTH empties both lists. The file keeps its header,
  // and with no rule left nobody is trusted.
  EXPECT_TRUE(alter_conn_policy(0, 0, nullptr, nullptr, TRUST_DROP, TRUST_BOTH, true));
  EXPECT_EQ(file(), kHeader);
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 77)), 0);
}

TEST_F(TrustTest, NamesThatWouldBreakALineAreRefused) {
  // An empty file gives no rules at all, unlike a missing one, so any trust found at the end must
  // have come from a bad name.
  ASSERT_EQ(load(""), TRUST_LOADED);
  // Written unchecked, the first name would end its own line and let the " from anywhere" that
  // follows complete a second rule, "trust everydb everyone from anywhere". The others hold a
  // separator, a quote, a comment sign or a control byte, or are empty.
  const char* bad[] = {
      "SCOTT from anywhere\r\n trust everydb everyone",
      "A B", "A'B", "A\"B", "A\tB", "#A", "A\nB", "A\rB", "A\x01", "A\x7f", "",
  };
  for (const char* name : bad) {
    EXPECT_FALSE(trust_name_ok(name)) << name;
    // Each name is tried as the user and then as the database, since both end up in the same line.
    EXPECT_FALSE(alter_conn_policy(0, 0, name, "SYSTEM", TRUST_ADD, TRUST_WHITE, false)) << name;
    EXPECT_FALSE(alter_conn_policy(0, 0, "SCOTT", name, TRUST_ADD, TRUST_WHITE, false)) << name;
  }
  EXPECT_TRUE(trust_name_ok("SCOTT_2"));
  EXPECT_TRUE(trust_name_ok("\xe5\xbc\xa0\xe4\xb8\x89"));  // UTF-8 names pass
  EXPECT_EQ(check_trust("SYSTEM", "X", ip(9, 9, 9, 9)), 0);
}

TEST_F(TrustTest, ViewRowsListUntrustedRulesFirst) {
  ASSERT_EQ(load(" trust SYSTEM SCOTT from 10.0.0.1 to 10.0.0.9\r\n trust everydb everyone from anywhere\r\n"
                 " untrust SALES ADAMS from 192.168.0.7\r\n"),
            TRUST_LOADED);
  ThdScope scope;
  LinkMem mem;
  init_link_mem(&mem, false, nullptr);
  XVector<SRow*> rows;
  sys_back_white_list_rows_maker(&mem.head, rows);
  std::string got;
  for (int i = 0; i < rows.count; ++i) {
    ASSERT_EQ(srow_col_num(rows[i]), 5);
    int len;
    int32_t node;
    // The node number is four raw bytes; copying them avoids reading an int through a pointer that
    // may not be aligned.
    memcpy(&node, srow_col(rows[i], 0, len), 4);
    got += std::to_string(node);
    for (int c = 1; c < 5; ++c) {
      uint8_t* p = srow_col(rows[i], c, len);
      got += " " + std::string(reinterpret_cast<char*>(p), static_cast<size_t>(len));
    }
    got += "\n";
  }
  EXPECT_EQ(got,
            "1 blacklist SALES ADAMS 192.168.0.7\n"
            "1 whitelist SYSTEM SCOTT 10.0.0.1-10.0.0.9\n"
            "1 whitelist everydb everyone anywhere\n");
  // The list of row pointers is emptied before the memory handed to the maker is released.
  rows.clear();
  mem.head.clear(&mem.head);
}

// The statement through the request handler: its refusals as the client sees
// them, and a change it makes.
TEST_F(TrustTest, ConnectPolicyStatement) {
  ASSERT_EQ(load(""), TRUST_LOADED);
  ThdScope scope;
  qvtest::CachedDatabase system_db(1, "SYSTEM");
  nettest::Pair p;
  ASSERT_NE(p.conn, nullptr);
  pthread_mutex_lock(&net_mutex);
  link_dbc(p.conn);
  pthread_mutex_unlock(&net_mutex);
  // The request is written from a second thread while this one runs request_handler, so neither
  // has to finish first. Exactly two replies are taken as an error and give the text of the first;
  // anything else gives its tags, so success reads "K".
  auto run = [&](const std::string& sql) {
    std::thread writer([&] { p.put(nettest::request(sql)); });
    p.conn->conn_state = CONN_BUSY;
    request_handler(p.conn);
    writer.join();
    auto r = nettest::replies(p.take());
    return r.size() == 2 ? r[0].text : nettest::tags(r);
  };
  AuthChecks saved = g_auth_checks;
  // Grants privilege 46 and no other, whatever the remaining arguments are.
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int priv) { return priv == 46; };
  p.conn->db_id = 1;
  const std::string bad_ip = "[E18058] Trust IP格式错误";
  struct Case {
    std::string sql;
    std::string reply;
  };
  // Bad names get the same reply as bad addresses, and before the database is looked up: 'SYS#TEM'
  // is a format error, 'NODB' a missing database. The last two cases succeed and leave the rules
  // checked after the loop.
  const Case cases[] = {
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'SYSTEM' FROM '10.0.0.300'", bad_ip},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'SYSTEM' FROM '10.0.0.9' TO '10.0.0.1'", bad_ip},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN '' FROM '10.0.0.1'", bad_ip},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT from anywhere' LOGIN 'SYSTEM' FROM '10.0.0.1'", bad_ip},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'SYS#TEM' FROM '10.0.0.1'", bad_ip},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'NODB' FROM '10.0.0.1'", "[E2006] 数据库NODB不存在"},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'SYSTEM' FROM '10.0.0.1' ON NODE 7",
       "[E22001] 集群节点失效导致任务失败"},
      {"ALTER CONNECT POLICY ADD ENABLE 'SCOTT' LOGIN 'SYSTEM' FROM '10.0.0.1' TO '10.0.0.9'", "K"},
      {"ALTER CONNECT POLICY ADD DISABLE 'SCOTT' LOGIN 'SYSTEM' FROM '10.0.0.5' ON ALL NODE", "K"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.reply) << c.sql;
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 4)), 1);
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 5)), 0);
  EXPECT_EQ(run("ALTER CONNECT POLICY DROP ALL"), "K");
  EXPECT_EQ(check_trust("SYSTEM", "SCOTT", ip(10, 0, 0, 4)), 0);
  // Outside the system database: no rule for every database.
  p.conn->db_id = 2;
  // The stub still grants the privilege, so this refusal comes from the current database alone.
  EXPECT_EQ(run("ALTER CONNECT POLICY DROP ALL ENABLE"), "[E2012] 当前操作必须在系统库中进行");
  // With the saved checks back, the statement that worked above fails for lack of rights.
  g_auth_checks = saved;
  p.conn->db_id = 1;
  EXPECT_EQ(run("ALTER CONNECT POLICY DROP ALL"), "[E18012] 权限不够");
  pthread_mutex_lock(&net_mutex);
  p.conn->close(p.conn);
  pthread_mutex_unlock(&net_mutex);
}
