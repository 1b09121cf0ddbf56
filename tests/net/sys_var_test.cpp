// The system-variable table and its lookup, the named-value replies byte for
// byte, and the value forms SET accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "catalog/cata_type.h"
#include "net/sys_var.h"
#include "net/var_reply.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "tests/net/net_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/str_util.h"
#include "types/ttype.h"

namespace {

// Tests system variables from three sides: finding a name's token, writing a named value as a
// reply, and setting a value from text. Replies are captured by cells::Wire and compared as hex
// strings or parsed with wire_read, while refused values are compared by the error number that
// raised returns. The fixture provides the thread scope and the type table the replies depend on.
// EXCLUDE_ERRNO changes a global bit table rather than the connection, so its steps build on one
// another and end by clearing it.
std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Returns 0 when f raises nothing, which is why 0 stands for an accepted value in the tables. Only
// QVEx is caught; another exception type goes on to the test framework.
int raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

class SysVarTest : public ::testing::Test {
 protected:
  // Runs before every test, so the type table is built only if an earlier test has not done it
  // already.
  void SetUp() override {
    qvtest::start_runtime();
    if (!SysTypeI4) init_dtype_tab();  // the built-in types the replies write with
  }
  // As a member it is constructed before SetUp runs and lives until after the test body, so both
  // run inside the scope.
  qvtest::ThdScope scope_;
};

}  // namespace

// The count is pinned, so adding or removing a variable means changing this number. Neighbours
// must be strictly ascending under astricmp, which also rules out two entries that compare equal.
TEST_F(SysVarTest, TableIsOrderedAndEveryNameFindsItsToken) {
  ASSERT_EQ(sys_var_num, 53);
  for (int i = 1; i < sys_var_num; i++)
    EXPECT_LT(astricmp(sys_var_tab[i - 1].name, sys_var_tab[i].name), 0) << sys_var_tab[i].name;
  for (int i = 0; i < sys_var_num; i++) EXPECT_EQ(get_var_token(sys_var_tab[i].name), sys_var_tab[i].token);
  // Token 0 means not found. Two names may share a token, as schema and Current_Schema do. CLUSTER
  // and CLUSTERSX are one character shorter and longer than a real name, so a match on a prefix
  // would fail here. ddl_timeout is a setup parameter and has no token.
  struct Case {
    const char* name;
    VarToken token;
  } cases[] = {
      {"schema", 2},          {"Current_Schema", 2}, {"iso_level", 43}, {"SESSION_ISO_LEVEL", 43},
      {"CLUSTERS", 36},       {"CLUSTER", 0},        {"CLUSTERSX", 0},  {"", 0},
      {"MSG_TIMEOUT_ALL", 50}, {"MSG_TIMEOUT_AL", 0}, {"ddl_timeout", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(get_var_token(c.name), c.token) << c.name;
}

TEST_F(SysVarTest, NamedValuesAreOneColumnAndOneRow) {
  // "A", one column named "A", the type id, modifier -1, flags 0, then "R".
  auto head = [](const char* type) { return std::string("41000000010000000141") + type + "FFFFFFFF0000000052"; };
  // After the head come a four-byte length and the value, high byte first: -2 is 00000004
  // FFFFFFFE. In text mode only the value changes, so 12 becomes the two characters 3132 while the
  // type id stays 5. An empty text is a zero length with nothing after it.
  struct Case {
    const char* what;
    std::function<void(DBC*)> send;
    bool text_mode;
    std::string bytes;
  } cases[] = {
      {"bool", [](DBC* c) { send_bool_var(c, "A", true); }, false, head("00000002") + "0000000154"},
      {"int", [](DBC* c) { send_int_var(c, "A", -2); }, false, head("00000005") + "00000004FFFFFFFE"},
      {"int as text", [](DBC* c) { send_int_var(c, "A", 12); }, true, head("00000005") + "000000023132"},
      {"long", [](DBC* c) { send_long_var(c, "A", 1LL << 40); }, false,
       head("00000006") + "000000080000010000000000"},
      {"empty text", [](DBC* c) { send_str_var(c, "A", ""); }, false, head("0000001E") + "00000000"},
      {"text", [](DBC* c) { send_str_var(c, "A", "xy"); }, false, head("0000001E") + "000000027879"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so bytes holds that one reply alone.
    cells::Wire w(c.text_mode);
    c.send(w.conn());
    EXPECT_EQ(hex(w.bytes), c.bytes) << c.what;
  }
}

TEST_F(SysVarTest, SetupParametersAreShownByType) {
  cells::Wire w;
  EXPECT_FALSE(show_setup(w.conn(), "no_such_param"));
  EXPECT_TRUE(w.bytes.empty());
  // The unknown name wrote nothing, so this reply starts at offset 0 of the same capture. The 5
  // checked below is the type id that integer replies carry.
  ASSERT_TRUE(show_setup(w.conn(), "ddl_timeout"));
  WireMsg m;
  long used = wire_read(w.bytes.data(), w.bytes.size(), 0, &m);
  ASSERT_GT(used, 0);
  EXPECT_EQ(m.items.at(0).text, "ddl_timeout");
  EXPECT_EQ(m.items.at(0).ints[0], 5);
}

TEST_F(SysVarTest, ValueFormsOfSet) {
  nettest::Pair p;
  ASSERT_NE(p.conn, nullptr);
  p.conn->login_user_id = p.conn->curr_user_id = 1;
  scope_.thd().db_id = 1;  // the built-in administrator in the system database
  scope_.thd().user_id = 1;
  // An empty value is accepted for LOCK_TIMEOUT but refused for AUTO_COMMIT and
  // PROCEDURE_LANGUAGE, each with its own number. LOCK_TIMEOUT takes neither a leading blank nor a
  // plus sign. VERSION, which cannot be set, gives the same 68 as an unknown name.
  struct Case {
    const char* name;
    const char* value;
    int err;
  } cases[] = {
      {"LOCK_TIMEOUT", "", 0},        {"LOCK_TIMEOUT", "12", 0},     {"LOCK_TIMEOUT", " 12", 560},
      {"LOCK_TIMEOUT", "+1", 560},    {"AUTO_COMMIT", "on", 0},      {"AUTO_COMMIT", "", 559},
      {"AUTO_COMMIT", "yes", 559},    {"PROCEDURE_LANGUAGE", "", 558}, {"ISO_LEVEL", "4", 1123},
      {"EXCLUDE_ERRNO", "1280", 380}, {"EXCLUDE_ERRNO", "-1280", 380}, {"VERSION", "x", 68},
      {"NO_SUCH_PARAM", "1", 68},
  };
  for (const Case& c : cases) {
    // set_variable gets a writable copy, not the literal itself.
    std::string v = c.value;
    EXPECT_EQ(raised([&] { set_variable(p.conn, c.name, v.data()); }), c.err) << c.name << "=" << c.value;
  }
  std::string v = "12";
  set_variable(p.conn, "LOCK_TIMEOUT", v.data());
  EXPECT_EQ(p.conn->lock_timeout, 12);

  // Exclusion bits: a positive number sets, a negative clears, 0 clears all.
  std::string on = "  77x", off = "-77", all = "0", more = "1279";
  // Leading blanks and the trailing x are passed over here, unlike for LOCK_TIMEOUT. Error 77 is
  // bit 5 of byte 9, as 77 = 9 * 8 + 5.
  set_variable(p.conn, "EXCLUDE_ERRNO", on.data());
  set_variable(p.conn, "EXCLUDE_ERRNO", more.data());
  EXPECT_TRUE(g_ex_errno_tab[77 / 8] & (1 << (77 % 8)));
  set_variable(p.conn, "EXCLUDE_ERRNO", off.data());
  EXPECT_FALSE(g_ex_errno_tab[77 / 8] & (1 << (77 % 8)));
  // Clearing 77 must leave other bits alone. 1279 is bit 7 of byte 159 and the highest number
  // accepted, as 1280 is refused with 380 above.
  EXPECT_TRUE(g_ex_errno_tab[1279 / 8] & (1 << (1279 % 8)));
  set_variable(p.conn, "EXCLUDE_ERRNO", all.data());
  EXPECT_FALSE(g_ex_errno_tab[1279 / 8] & (1 << (1279 % 8)));
}
