// Login texts: words, quoting, keywords and their defaults, numbers that
// wrap, optimizer modes; the ban list with its clock; logins over a socket
// pair with the built-in check; the ban list's view rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/listener.h"
#include "net/login.h"
#include "net/session.h"
#include "net/session_view.h"
#include "server/mem.h"
#include "storage/row_image.h"
#include "server/config.h"
#include "server/error.h"
#include "tests/net/net_fixture.h"
#include "tests/support/auth_user.h"
#include "tests/support/trans_env.h"

namespace {

// Result of one parse: the session fields together with the login text they were cut from.
struct Parsed {
  SessionParam p;
  std::string text;  // keeps the cut text alive
};

// Works on a copy because split_login takes a writable buffer and cuts the words in place, while
// the tests pass string literals.
Parsed parse(const std::string& s) {
  Parsed r;
  r.text = s;
  split_login(r.text.data(), static_cast<int>(r.text.size()), &r.p);
  return r;
}

// Turns a null field into "(none)", so a keyword that was not given compares as different from one
// given an empty value, and a null never reaches std::string.
std::string str(const char* s) { return s ? s : "(none)"; }

TEST(LoginText, KeywordsAndDefaults) {
  ThdScope scope;
  struct Row {
    const char* text;
    const char* db;
    const char* user;
    const char* pwd;
    const char* iso;
    int auto_commit;     // -1: the setting
    int strict_commit;   // -1: the setting
    int opti_mode;       // -1: the setting
  };
  // User names fold to upper case while database names and passwords keep theirs. A quoted value
  // may hold blanks and "=", and an unclosed quote runs to the end of the text. A repeated USER
  // takes the last value, and a trailing PASSWORD without a value leaves the earlier one. An
  // unknown word turns AUTO_COMMIT off but leaves STRICT_COMMIT at its setting. An unknown first
  // word yields no names yet still the default modes, whereas an unknown CHAR_SET leaves the modes
  // at 0.
  const Row rows[] = {
      {"LOGIN DATABASE=shop USER=ann PASSWORD=x1", "shop", "ANN", "x1", nullptr, -1, -1, -1},
      {"hello user = bob   password=pw", nullptr, "BOB", "pw", nullptr, -1, -1, -1},
      {"LOGIN USER 'a b=c' PASSWORD 'p w' DATABASE 'x", "x", "A B=C", "p w", nullptr, -1, -1, -1},
      {"LOGIN USER=u1 USER=u2 PASSWORD=p PASSWORD", nullptr, "U2", "p", nullptr, -1, -1, -1},
      {"LOGIN USER=u PASSWORD=p ISO_LEVEL='repeatable read'", nullptr, "U", "p", "REPEATABLE READ", -1, -1, -1},
      {"LOGIN USER=u PASSWORD=p AUTO_COMMIT=maybe STRICT_COMMIT=maybe", nullptr, "U", "p", nullptr, 0, -1, -1},
      {"LOGIN USER=u PASSWORD=p AUTO_COMMIT=true STRICT_COMMIT=On", nullptr, "U", "p", nullptr, 1, 1, -1},
      {"LOGIN USER=u PASSWORD=p STRICT_COMMIT=off", nullptr, "U", "p", nullptr, -1, 0, -1},
      {"LOGIN USER=u PASSWORD=p OPTIMIZER_MODE='FIRST_ROWS(10)'", nullptr, "U", "p", nullptr, -1, -1, 10},
      {"LOGIN USER=u PASSWORD=p OPTIMIZER_MODE=first_rows", nullptr, "U", "p", nullptr, -1, -1, 1},
      {"LOGIN USER=u PASSWORD=p OPTIMIZER_MODE=ALL_ROWS", nullptr, "U", "p", nullptr, -1, -1, 0},
      {"SIGNIN USER=u PASSWORD=p DATABASE=d", nullptr, nullptr, nullptr, nullptr, -1, -1, -1},
      {"LOGIN USER=u   ", nullptr, nullptr, nullptr, nullptr, -1, -1, -1},  // 15 bytes: not parsed
      {"LOGIN USER=u PASSWORD=p CHAR_SET=NOSUCHSET", nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
      // GBK names reach the catalog in UTF-8; folding leaves the trailing
      // byte "a" of the character B0 61 alone.
      {"LOGIN DATABASE=\xB0\x61 USER=\xB0\x61z PASSWORD='\xB0\x61' CHAR_SET=gbk", "\xE7\x99\xAE",
       "\xE7\x99\xAEZ", "\xE7\x99\xAE", nullptr, -1, -1, -1},
      {"LOGIN USER=\xE7\x99\xAEz PASSWORD=p CHAR_SET=UTF8", nullptr, "\xE7\x99\xAEZ", "p", nullptr, -1, -1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Parsed x = parse(r.text);
    EXPECT_EQ(str(x.p.database), str(r.db));
    EXPECT_EQ(str(x.p.user), str(r.user));
    EXPECT_EQ(str(x.p.password), str(r.pwd));
    EXPECT_EQ(str(x.p.iso_level), str(r.iso));
    EXPECT_EQ(x.p.auto_commit, r.auto_commit < 0 ? g_def_auto_commit : r.auto_commit);
    EXPECT_EQ(x.p.strict_commit, r.strict_commit < 0 ? g_strictly_commit : r.strict_commit);
    EXPECT_EQ(x.p.opti_mode, r.opti_mode < 0 ? g_def_optimize_mode : r.opti_mode);
  }
}

// A login that names no STRICT_COMMIT gets durable commits unless qova.ini
// chose the relaxed kind; the option overrides the setting either way.
TEST(LoginText, CommitDurability) {
  ThdScope scope;
  // The setting is shared by the whole process and other tests compare against it, so it is put
  // back at the end.
  const bool saved = g_strictly_commit;
  EXPECT_TRUE(g_strictly_commit) << "the default setting";
  for (bool setting : {true, false}) {
    SCOPED_TRACE(setting);
    g_strictly_commit = setting;
    EXPECT_EQ(parse("LOGIN USER=u PASSWORD=p").p.strict_commit, setting ? 1 : 0);
    EXPECT_EQ(parse("LOGIN USER=u PASSWORD=p STRICT_COMMIT=OFF").p.strict_commit, 0);
    EXPECT_EQ(parse("LOGIN USER=u PASSWORD=p STRICT_COMMIT=ON").p.strict_commit, 1);
  }
  g_strictly_commit = saved;
}

TEST(LoginText, OptionsAndTimeFormat) {
  ThdScope scope;
  // VERSION is 2^32 + 101, which leaves 101. The minus sign of LOCK_TIMEOUT is accepted, while the
  // plus sign of "+7" below makes the number 0. The time format has 40 characters, of which 31 are
  // kept.
  Parsed x = parse("LOGIN USER=u PASSWORD=p VERSION=4294967397 LOCK_TIMEOUT=-5 RESULT=char LANGUAGE=tsql "
                   "RETURN_ROWID=on LOB_RET=descriptor DISABLE_BINLOG=TRUE TIME_FORMAT='" +
                   std::string(40, 'Y') + "'");
  EXPECT_EQ(x.p.version, 101);  // wraps modulo 2^32
  EXPECT_EQ(x.p.lock_timeout, -5);
  EXPECT_EQ(x.p.result_as_char, 1);
  EXPECT_EQ(x.p.sql_dialect, 1);
  EXPECT_EQ(x.p.return_rowid, 1);
  EXPECT_EQ(x.p.lob_descriptor, 1);
  EXPECT_EQ(x.p.no_binlog, 1);
  EXPECT_EQ(std::string(x.p.time_format), std::string(31, 'Y'));
  Parsed d = parse("LOGIN USER=u PASSWORD=p VERSION=+7");
  EXPECT_EQ(d.p.version, 0);
  EXPECT_STREQ(d.p.time_format, g_def_timefmt);
  EXPECT_EQ(d.p.opti_level, g_def_optimize_level);
}

TEST(LoginText, BadOptimizerModeRaises) {
  ThdScope scope;
  // An unknown word and an empty one both raise error 556; reaching the line after the call means
  // nothing was thrown.
  for (const char* v : {"FASTEST", ""}) {
    try {
      parse_opti_mode(v);
      ADD_FAILURE() << v;
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, 556) << v;
    }
  }
  // The number in brackets is passed through even when negative. A tail other than a bracketed
  // number raises nothing and gives 0, unlike plain FIRST_ROWS, which gives 1.
  EXPECT_EQ(parse_opti_mode("FIRST_ROWS(-3)"), -3);
  EXPECT_EQ(parse_opti_mode("FIRST_ROWSx"), 0);
}

// Seconds read by the ban list in place of the real clock. It lives at namespace scope so that
// lambdas without captures can return it.
int64_t fake_now = 1000;

TEST(BanList, FailuresWithinWindowShutOut) {
  clear_forbid_list();
  set_forbid_clock([] { return fake_now; });
  // Sharing a bucket makes the check on b prove that whole addresses are compared, not just their
  // buckets.
  const uint64_t a = 0x7F000002, b = 0x7F000002 + 64;  // same bucket
  // The address stays admitted until the g_conn_fail_cnt-th failure has been recorded. The clock
  // also moves after the last failure, so the loop ends 10 s past it; that is why 10 is subtracted
  // from the window below.
  for (int i = 0; i < g_conn_fail_cnt; ++i) {
    EXPECT_FALSE(test_forbid(a)) << i;
    cache_add_forbid(a);
    fake_now += 10;
  }
  EXPECT_TRUE(test_forbid(a));
  EXPECT_FALSE(test_forbid(b));
  fake_now += FORBID_WINDOW_S - 10;  // exactly the window after the last failure
  EXPECT_TRUE(test_forbid(a));
  fake_now += 1;
  EXPECT_FALSE(test_forbid(a));
  cache_add_forbid(a);  // counting starts again at 1
  EXPECT_FALSE(test_forbid(a));
  set_forbid_clock(nullptr);
  clear_forbid_list();
}

// Reads a fixed-width column by copying its bytes, which needs no alignment inside the row. T must
// have the column's width, or the length check fails and names the column.
template <class T>
T num(SRow* r, int col) {
  int len = 0;
  uint8_t* p = srow_col(r, col, len);
  EXPECT_EQ(len, static_cast<int>(sizeof(T))) << "column " << col;
  T v{};
  memcpy(&v, p, sizeof v);
  return v;
}

// Memory and row list handed to the view's row maker. The list is emptied before the memory is
// cleared, so it never holds pointers to released rows.
struct Rows {
  LinkMem mem;
  XVector<SRow*> rows;
  Rows() { init_link_mem(&mem, false, nullptr); }
  ~Rows() {
    rows.clear();
    mem.head.clear(&mem.head);
  }
};

// Builds the text from the length srow_col reports, so the column needs no terminating zero.
std::string col_text(SRow* r, int col) {
  int len = 0;
  uint8_t* p = srow_col(r, col, len);
  return std::string(reinterpret_cast<char*>(p), static_cast<size_t>(len));
}

// Three failures ban an address and two do not, so this test relies on g_conn_fail_cnt being 3. An
// entry past the window is still listed with its old count; just its banned flag drops to 0.
TEST(BanList, ViewRowsAtTheWindowEdge) {
  ThdScope scope;
  clear_forbid_list();
  fake_now = 50000;
  set_forbid_clock([] { return fake_now; });
  Rows empty;
  sys_forbidden_ips_rows_maker(&empty.mem.head, empty.rows);
  EXPECT_EQ(empty.rows.count, 0);
  const uint64_t three = 0x7F000002, two = 0x7F000003;  // 127.0.0.2, 127.0.0.3
  for (int i = 0; i < 3; ++i) cache_add_forbid(three);
  for (int i = 0; i < 2; ++i) cache_add_forbid(two);
  const int64_t last = fake_now;
  struct Row {
    int64_t age;
    bool three_banned;
  };
  for (const Row& w : {Row{FORBID_WINDOW_S, true}, Row{FORBID_WINDOW_S + 1, false}}) {
    SCOPED_TRACE(w.age);
    fake_now = last + w.age;
    Rows r;
    sys_forbidden_ips_rows_maker(&r.mem.head, r.rows);
    ASSERT_EQ(r.rows.count, 2);
    for (int i = 0; i < 2; ++i) {
      SRow* row = r.rows[i];
      // Rows are told apart by their address text, so the order in which the view lists them does
      // not matter.
      bool is_three = col_text(row, 1) == "127.0.0.2";
      EXPECT_EQ(num<int32_t>(row, 2), is_three ? 3 : 2);
      EXPECT_EQ(num<int32_t>(row, 3), g_conn_fail_cnt);
      // The view gives the last failure in microseconds: 50000 s on the fake clock becomes
      // 50000000000.
      EXPECT_EQ(num<int64_t>(row, 5), last * 1000000);
      EXPECT_EQ(num<int32_t>(row, 6), FORBID_WINDOW_S);
      int len = 0;
      EXPECT_EQ(*srow_col(row, 7, len), is_three && w.three_banned ? 1 : 0);
    }
  }
  set_forbid_clock(nullptr);
  clear_forbid_list();
}

// A login over a socket pair: the reply bytes and whether the connection
// survived.
struct LoginRun {
  std::string reply;
  bool ok;
};

// Linking the connection, logging in and closing are done with net_mutex held; the reply is read
// from the other end between those steps. After a failed login the connection is not touched again
// here.
LoginRun run_login(const std::string& text) {
  nettest::Pair p;
  EXPECT_NE(p.conn, nullptr);
  pthread_mutex_lock(&net_mutex);
  link_dbc(p.conn);
  std::string t = text;
  bool ok = build_tcp_dbc(p.conn, t.data(), static_cast<int>(t.size()), true);
  pthread_mutex_unlock(&net_mutex);
  std::vector<uint8_t> b = p.take();
  LoginRun r{std::string(b.begin(), b.end()), ok};
  if (ok) {
    // A successful login must not leave the password readable in the session.
    EXPECT_EQ(p.conn->password[0], '\0');
    pthread_mutex_lock(&net_mutex);
    p.conn->close(p.conn);
    pthread_mutex_unlock(&net_mutex);
  }
  return r;
}

// Builds the expected refusal: "F", a four-byte length with the high byte first, then the text.
// "Illegal user." has 13 characters, giving F 00 00 00 0D before it. The three fixed zero bytes
// limit this helper to texts under 256 bytes.
std::string refusal(const std::string& text) {
  std::string r = "F";
  r += std::string(3, '\0');
  r += static_cast<char>(text.size());
  return r + text;
}

TEST(Login, SecurityCatalogCheck) {
  ThdScope scope;
  clear_forbid_list();
  qvtest::CachedDatabase system_db(1, "SYSTEM");
  qvtest::CachedUser admin(1, 1, "SYSDBA", "s3cret-Pw");
  struct Row {
    std::string text;
    std::string reply;
    bool ok;
  };
  // Three outcomes are covered: "K", a refusal with its reason, and a failure that sends nothing.
  // A missing password, an unknown optimizer mode or character set and a 128-byte password end
  // silently, while an empty quoted password is checked and refused. A wrong password and an
  // unknown user get the same text, so the reply does not tell which was wrong.
  const Row rows[] = {
      {"LOGIN DATABASE=system USER=sysdba PASSWORD=s3cret-Pw", "K", true},
      {"HELLO USER=SYSDBA PASSWORD='s3cret-Pw'", "K", true},
      {"LOGIN USER=SYSDBA PASSWORD=wrong-password", refusal("Illegal user."), false},
      {"LOGIN USER=SCOTT PASSWORD=s3cret-Pw", refusal("Illegal user."), false},
      {"LOGIN DATABASE=nodb USER=SYSDBA PASSWORD=s3cret-Pw", refusal("Cann't open database:nodb"), false},
      {"LOGIN DATABASE=SYSTEM USER=SYSDBA", "", false},
      {"LOGIN USER=SYSDBA PASSWORD=s3cret-Pw OPTIMIZER_MODE=FASTEST", "", false},
      {"LOGIN USER=SYSDBA PASSWORD=s3cret-Pw CHAR_SET=NOSUCHSET", "", false},
      {"LOGIN USER=SYSDBA PASSWORD=" + std::string(128, 'p'), "", false},
      {"LOGIN USER=SYSDBA PASSWORD=''", refusal("Illegal user."), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    LoginRun got = run_login(r.text);
    EXPECT_EQ(got.reply, r.reply);
    EXPECT_EQ(got.ok, r.ok);
  }
  // With the user gone from the catalog, the password accepted above is refused, which shows that
  // the check depends on the cached user.
  admin.drop();
  EXPECT_EQ(run_login("LOGIN USER=SYSDBA PASSWORD=s3cret-Pw").reply, refusal("Illegal user."));
  clear_forbid_list();
}

}  // namespace
