// The NULL type and the session functions: ids and names of the connection,
// the last error, USERENV keys, the local clock turning at local midnight,
// and GET_FREE_SPACE limited to the DBA right.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "server/dbc.h"
#include "server/config.h"
#include "server/error.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "types/null_type.h"

using namespace cells;

namespace {

// Finds a method by its exact, case-sensitive name, so the tests go through the same table that
// registers the functions.
OpFn fn(const char* name) {
  for (int k = 0; k < null_method_count; ++k)
    if (std::string(null_methods[k].name) == name) return null_methods[k].fn;
  ADD_FAILURE() << name;
  return nullptr;
}

// Folds the three outcomes into one string so that tables can compare them: a raised code as
// "E168", an absent result as "NULL", otherwise the text.
std::string call(const char* name, QVVar arg = absent()) {
  QVVar r{};
  int err = raised([&] { fn(name)(&arg, &r); });
  if (err) return "E" + std::to_string(err);
  return var_present(&r) ? str(r) : "NULL";
}
// The result's length picks the type to read: 8 bytes as int64_t, anything else as int32_t. Errors
// are not caught here, so use it only where success is expected.
int64_t number(const char* name, QVVar arg = absent()) {
  QVVar r{};
  fn(name)(&arg, &r);
  return var_len(&r) == 8 ? get<int64_t>(r) : get<int32_t>(r);
}

class SessionFunc : public ::testing::Test {
 protected:
  void SetUp() override {
    Thd* t = curr_thd();
    saved_dbc_ = t->dbc;
    saved_user_ = t->user_id;
    saved_cset_ = t->cset;
    strcpy(dbc_.user_name, "CURR");
    strcpy(dbc_.login_name, "LOGIN");
    strcpy(dbc_.ip_text, "10.0.0.7");
    dbc_.login_user_id = 101;
    dbc_.curr_user_id = 102;
    dbc_.session_id = 77;
    curr_thd()->dbc = &dbc_;
    // Clears what earlier tests left behind; the checks for SQLCODE 0 and an absent SQLERRM depend
    // on it.
    curr_thd()->err_level = 0;
  }
  void TearDown() override {
    Thd* t = curr_thd();
    // dbc_ is a member of the fixture and dies with it, so the thread must get its old connection
    // back before then.
    t->dbc = saved_dbc_;
    t->user_id = saved_user_;
    t->cset = saved_cset_;
    t->err_level = 0;
    g_sys_timez = 0;
  }
  DBC* saved_dbc_ = nullptr;
  int32_t saved_user_ = 0;
  CharSet* saved_cset_ = nullptr;
  DBC dbc_{};
};

TEST_F(SessionFunc, ConnectionAndErrorState) {
  EXPECT_EQ(null_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(call("SQLERRM"), "NULL") << "before any error";
  EXPECT_EQ(number("SQLCODE"), 0);
  set_error(ERR_NOTICE, 154, "X");
  EXPECT_EQ(number("SQLCODE"), 154);
  EXPECT_EQ(call("SQLERRM"), "系统不支持字符集X");
  // Keys match in either case but only as a whole, so "session" and "sessionidx" give NULL. The
  // function SESSION_USER returns the current name, while the USERENV key session_user returns the
  // login name.
  struct Case {
    const char* fn;
    const char* key;  // USERENV key, or null
    std::string want;
  } cases[] = {
      {"CURRENT_USER", nullptr, "CURR"},        {"SESSION_USER", nullptr, "CURR"},
      {"SYSTEM_USER", nullptr, "LOGIN"},        {"CURRENT_IP", nullptr, "10.0.0.7"},
      {"USERENV", "session_user", "LOGIN"},     {"USERENV", "CURRENT_USER", "CURR"},
      {"USERENV", "SESSIONID", "77"},           {"USERENV", "sessionid", "77"},
      {"USERENV", "session_userid", "101"},     {"USERENV", "current_userid", "102"},
      {"USERENV", "session", "NULL"},           {"USERENV", "sessionidx", "NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.key ? text(c.key) : absent()), c.want) << c.fn << " " << (c.key ? c.key : "");
  EXPECT_EQ(number("SYS_USERID"), 101);
  // TearDown puts the saved connection back, so dropping it here affects only the two checks
  // below.
  curr_thd()->dbc = nullptr;
  EXPECT_EQ(call("USERENV", text("sessionid")), "NULL") << "no connection";
  EXPECT_EQ(call("CURRENT_USER"), "NULL") << "no connection";
}

TEST_F(SessionFunc, NamesGoOutInTheSessionsSet) {
  // The name is stored as three UTF-8 bytes and must leave as two GBK bytes.
  strcpy(dbc_.user_name, "\xE5\xBC\xA0");  // 张 in UTF-8
  curr_thd()->cset = load_charset("gbk_chinese_ci");
  EXPECT_EQ(call("CURRENT_USER"), "\xD5\xC5");
}

TEST_F(SessionFunc, IsSysDbaOnlyForUserTwo) {
  for (int32_t id : {1, 2, 3, 100}) {
    curr_thd()->user_id = id;
    QVVar r{};
    fn("IS_SYS_DBA")(nullptr, &r);
    EXPECT_EQ(boolean(r), id == 2 ? 1 : 0) << id;
  }
}

TEST_F(SessionFunc, CurrentDateTurnsAtLocalMidnight) {
  int64_t s = time(nullptr);
  int64_t day = s / 86400;
  // 01:00 local on the UTC day, then 23:00 local on the day before.
  g_sys_timez = static_cast<int32_t>(-(s % 86400) + 3600);
  int64_t after = number("CURRENT_DATE");
  int64_t ms = number("CURRENT_TIME");
  // Two hours less turns 01:00 into 23:00 of the previous day, so the date must drop by exactly
  // one.
  g_sys_timez -= 7200;
  int64_t before = number("CURRENT_DATE");
  EXPECT_EQ(after, day);
  EXPECT_EQ(after - before, 1);
  // CURRENT_TIME counts milliseconds from local midnight; the minute of tolerance covers the time
  // passed since s was read.
  EXPECT_NEAR(static_cast<double>(ms), 3600000.0, 60000.0);
  // NOW counts microseconds, so the division gives whole days. The offset is still the later one,
  // hence day - 1.
  EXPECT_EQ(number("NOW") / 86400000000LL, day - 1);
}

TEST_F(SessionFunc, FreeSpaceOnlyForTheDba) {
  curr_thd()->user_id = 1;
  EXPECT_EQ(call("GET_FREE_SPACE", absent()), "NULL");
  EXPECT_EQ(number("GET_FREE_SPACE", text("/nonexistent/qova")), 0);
  EXPECT_GT(number("GET_FREE_SPACE", text("/")), 0);
  // The same path worked for user 1 just above, so the 168 can come only from the change of user.
  curr_thd()->user_id = 5;
  EXPECT_EQ(call("GET_FREE_SPACE", text("/")), "E168");
}

}  // namespace
