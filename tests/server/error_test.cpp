// Raising, recording, the error table, parse-error queuing, the reply text and
// the procedural formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/dbc.h"
#include "server/list.h"
#include "server/config.h"
#include "server/error.h"
#include "server/thd.h"
#include "text/charset.h"
#include "tests/support/test_thd.h"

namespace {

// A connection that keeps what was sent.
struct MemConn {
  // dbc has to stay the first member: the send and flush hooks are given the DBC pointer alone and
  // cast it back to the MemConn around it.
  DBC dbc{};
  std::string sent;
  int flushes = 0;
  MemConn() {
    dbc.send = [](DBC* c, const void* b, int n) {
      reinterpret_cast<MemConn*>(c)->sent.append(static_cast<const char*>(b), n);
      return n;
    };
    dbc.flush = [](DBC* c) { return ++reinterpret_cast<MemConn*>(c)->flushes; };
  }
};

// Builds the expected frame: the tag byte, a big-endian 32-bit length, the text and a closing
// zero. The length counts the text and the zero but neither the tag nor itself, so "abc" gives 00
// 00 00 04.
std::string reply(char tag, const std::string& text) {
  uint32_t n = text.size() + 1;
  std::string r(1, tag);
  // The length bytes go in as a character list, not as a C string, because the high ones are
  // normally zero and would end a C string at once.
  r += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return r + text + '\0';
}

class ErrorTest : public ::testing::Test {
 protected:
  // Declared ahead of thd, which is bound to the Thd this scope holds; members are initialised in
  // declaration order.
  qvtest::ThdScope scope;
  Thd& thd = scope.thd();
  // ReplyLayout changes this process-wide flag, so the fixture puts the old value back even when
  // an assertion ends a test early.
  bool saved_warning = g_send_warning;
  ~ErrorTest() override { g_send_warning = saved_warning; }
};

TEST_F(ErrorTest, LevelsPickTheExceptionClassAndRecord) {
  struct Case { int level; bool severe; };
  // Levels 2 and 3 must arrive as QVEx1, levels from 4 up as QVEx2. The severe flag says which of
  // the two catch blocks may run.
  for (Case c : {Case{2, false}, Case{3, false}, Case{4, true}, Case{5, true}, Case{7, true}, Case{9, true}}) {
    try {
      // Level 2 takes the caller's own code and text. The other levels name a table row: 154
      // supplies code 19059 and a message into which "GBK" is set.
      if (c.level == 2) qv_raise(2, 50001, "custom text");
      else qv_raise(c.level, 154, "GBK");
      // ADD_FAILURE lets the remaining levels run, where FAIL would leave the test.
      ADD_FAILURE() << "level " << c.level << " returned";
    } catch (const QVEx1& e) {
      EXPECT_FALSE(c.severe) << "level " << c.level;
      EXPECT_EQ(e.level, c.level);
    } catch (const QVEx2& e) {
      EXPECT_TRUE(c.severe) << "level " << c.level;
      EXPECT_EQ(e.level, c.level);
    }
    // The record is read after the exception is gone: it lives in the Thd, apart from the level
    // that the exception carries.
    EXPECT_EQ(thd.err_level, c.level);
    if (c.level == 2) {
      EXPECT_EQ(thd.err_code, 50001);
      EXPECT_STREQ(thd.err_text, "custom text");
    } else {
      EXPECT_EQ(thd.err_no, 154);
      EXPECT_EQ(thd.err_code, 19059);
      EXPECT_STREQ(thd.err_text, "系统不支持字符集GBK");
    }
  }
}

TEST_F(ErrorTest, NoticeReturnsAndRethrowKeepsTheRecord) {
  qv_notice(380);
  EXPECT_EQ(thd.err_level, 1);
  EXPECT_STREQ(thd.err_text, "数据值超过定义范围");
  try {
    qv_raise(4, 64);
  } catch (const QVEx&) {
  }
  // Overwriting the text makes a second formatting visible. If the rethrow built the message again
  // from row 64, "kept" would be lost.
  strcpy(thd.err_text, "kept");
  try {
    // Level 0 rethrows what is already recorded, so the exception carries level 4 and number 64
    // instead of the zeros passed here.
    qv_raise(0, 0);
    FAIL() << "level 0 returned";
  } catch (const QVEx2& e) {
    EXPECT_EQ(e.level, 4);
    EXPECT_EQ(e.err_no, 64);
  }
  EXPECT_STREQ(thd.err_text, "kept");
  // Any non-null pointer serves here. qv_raise0 has to clear plan_root and still throw by the
  // recorded level, which is 4 and therefore QVEx2.
  thd.plan_root = &thd;
  EXPECT_THROW(qv_raise0(), QVEx2);
  EXPECT_EQ(thd.plan_root, nullptr);
}

TEST_F(ErrorTest, LongMessagesAreCutOnACharacterBoundary) {
  std::string arg(300, 'x');
  EXPECT_THROW(qv_raise(2, 7, arg.c_str()), QVEx1);
  // One-byte characters show the plain limit for a level 2 text: 300 bytes go in and 253 are kept.
  EXPECT_EQ(strlen(thd.err_text), 253u);
  std::string wide;
  for (int i = 0; i < 120; i++) wide += "汉";  // 360 bytes
  EXPECT_THROW(qv_raise(3, 154, wide.c_str()), QVEx1);
  size_t n = strlen(thd.err_text);
  EXPECT_LE(n, 254u);
  // The fixed part is 8 characters of 3 bytes, 24 in all, and each added character is 3 more. What
  // follows the 24 must divide by 3, so the longest legal cut under the limit is 24 + 76 * 3 = 252
  // bytes.
  EXPECT_EQ((n - strlen("系统不支持字符集")) % 3, 0u) << "a character was split: " << n;
}

TEST_F(ErrorTest, Raise2RemovesPlaceholders) {
  // Row 22 has a slot for the index name, as "索引IDX损坏" in the parse error test shows. The raise2
  // and notice2 forms take no arguments and close the gap instead.
  EXPECT_THROW(qv_raise2(3, 22), QVEx1);
  EXPECT_STREQ(thd.err_text, "索引损坏");
  qv_notice2(1200);
  EXPECT_STREQ(thd.err_text, "超过存储过程最大循环次数");
}

TEST_F(ErrorTest, SetErrorRecordsWithoutThrowing) {
  set_error(3, 154, "UCS");
  EXPECT_EQ(thd.err_code, 19059);
  EXPECT_STREQ(thd.err_text, "系统不支持字符集UCS");
  set_error(3, 1204, "S1");  // an exhausted sequence names itself
  EXPECT_STREQ(thd.err_text, "序列值S1.NEXTVAL越界");
  // At level 2 the number is not looked up in the table: it is stored as both err_no and err_code.
  set_error(2, 20050, "mine");
  EXPECT_EQ(thd.err_no, 20050);
  EXPECT_EQ(thd.err_code, 20050);
  EXPECT_STREQ(thd.err_text, "mine");
}

TEST_F(ErrorTest, TableRowsAndLookupByName) {
  EXPECT_EQ(err_info_tab[0].code, 0);
  EXPECT_STREQ(err_info_tab[0].name, "NO_ERR");
  EXPECT_STREQ(err_info_tab[0].msg, "");
  // A row's index must equal its err_no, so a row added or lost in the middle shifts all later
  // ones. ASSERT stops at the first bad row instead of reporting each one after it.
  for (int i = 0; i < ERR_TAB_ROWS; i++) ASSERT_EQ(err_info_tab[i].err_no, i);
  EXPECT_STREQ(err_info_tab[1250].msg, "为占位对齐v12");
  struct Case { const char* name; int row; int code; };
  // Names match without regard to case but only in full: "ERR_DIV_ZER" is one letter short and
  // finds nothing. An unknown name gives a null row and code 0, which is also the code of row 0,
  // so the code alone cannot tell the two apart.
  for (Case c : {Case{"err_div_zero", 5, 19005}, Case{"ERR_DATA_LEN", 73, 17005},
                 Case{"Err_No_Common_Type", 1298, 17097}, Case{"ERR_NO_SUCH", -1, 0}, Case{"", -1, 0},
                 Case{"ERR_DIV_ZER", -1, 0}}) {
    const ErrInfo* row = get_sys_err_info(c.name);
    EXPECT_EQ(row ? row->err_no : -1, c.row) << c.name;
    EXPECT_EQ(get_sys_err_code(c.name), c.code) << c.name;
  }
}

TEST_F(ErrorTest, ParseErrorsDropSamePositionAndSameText) {
  thd.parse_pos[2] = 3 << 16 | 7;
  add_parse_error(154, "A");
  add_parse_error(154, "B");           // same position
  thd.parse_pos[2] = 4 << 16;
  add_parse_error(154, "A");           // same text
  // The call before was dropped at this same position and yet this one is queued, so a dropped
  // error does not use up its position.
  add_parse_error(22, "IDX");
  std::vector<std::string> texts;
  for (List* l = thd.parse_errors; l; l = l->next) texts.push_back(static_cast<ParseErr*>(l->datum.ptr)->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"系统不支持字符集A", "索引IDX损坏"}));
}

TEST_F(ErrorTest, ReplyLayout) {
  struct Case {
    const char* what;
    int level, pos;
    bool warn, parse_errs;
    std::string want;  // empty: nothing sent
    const CharSet* client = nullptr;
  };
  // Position 0 leaves out the L and C part; any other is printed with 1 added to both halves, so 2
  // << 16 | 1 reads L3 C2. The warning switch silences notices alone, which carry the tag W.
  // Queued parse errors follow the main text, each on a new line after a tab, and a null client
  // charset leaves the text in UTF-8.
  std::vector<Case> cases = {
      {"no position", 3, 0, true, false, reply('E', "[E19059] 系统不支持字符集X")},
      {"line 0 column 4", 3, 4, true, false, reply('E', "[E19059 L1 C5] 系统不支持字符集X")},
      {"notice with warnings on", 1, 0, true, false, reply('W', "[E19059] 系统不支持字符集X")},
      {"notice with warnings off", 1, 0, false, false, ""},
      {"error with warnings off", 4, 0, false, false, reply('E', "[E19059] 系统不支持字符集X")},
      {"parse errors", 3, 2 << 16 | 1, true, true,
       reply('E', "[E19059 L3 C2] 系统不支持字符集X\r\n\t[E19132 L1 C10] 语法错误\r\n\t[E12002] 索引i损坏")},
      {"GBK client", 3, 0, true, false,
       reply('E', "[E19059] \xCF\xB5\xCD\xB3\xB2\xBB\xD6\xA7\xB3\xD6\xD7\xD6\xB7\xFB\xBC\xAFX"),
       qv_charset_gbk_chinese_ci},
  };
  for (const Case& c : cases) {
    // A new Thd for each case keeps parse errors queued by one case out of the next reply.
    qvtest::ThdScope fresh;
    Thd& t = fresh.thd();
    g_send_warning = c.warn;
    if (c.parse_errs) {
      t.parse_pos[2] = 9;
      add_parse_error(90);
      t.parse_pos[2] = 0;
      add_parse_error(22, "i");
    }
    // Set after the parse errors are queued, because add_parse_error takes its position from the
    // same field.
    t.parse_pos[2] = c.pos;
    set_error(c.level, 154, "X");
    MemConn conn;
    conn.dbc.client_cset = const_cast<CharSet*>(c.client);
    send_err_info(&conn.dbc);
    EXPECT_EQ(conn.sent, c.want) << c.what;
    // A reply is flushed once however many errors it holds, and a suppressed notice must not flush
    // at all.
    EXPECT_EQ(conn.flushes, c.want.empty() ? 0 : 1) << c.what;
  }
}

struct TestArg {
  // Of these letters only 'n' is tested, by arg_str; the others tell the reader which member a
  // case fills.
  char kind;  // 'i' int, 'l' long, 's' text, 'n' no text
  int64_t num = 0;
  const char* text = nullptr;
};

// The three readers share the cursor i and each moves it on by one. A star width or precision
// therefore uses up an argument ahead of the value: "%*d" with 4 and 7 prints 7 in 4 places.
int32_t arg_i4(void* src, int, int& i) { return static_cast<int32_t>(static_cast<TestArg*>(src)[i++].num); }
int64_t arg_i8(void* src, int, int& i) { return static_cast<TestArg*>(src)[i++].num; }
const char* arg_str(void* src, int, int& i) {
  TestArg& a = static_cast<TestArg*>(src)[i++];
  return a.kind == 'n' ? nullptr : a.text;
}

TEST(StrfmtTest, Conversions) {
  struct Case {
    const char* fmt;
    std::vector<TestArg> args;
    int size;
    const char* want;
  };
  // Several results differ from printf: '-' does not left-align, "%lx" prints decimal, "%u" widens
  // -1 to 64 bits first, and an unknown conversion leaves just its percent sign. The size includes
  // the closing zero. When room runs out text is cut, a number whose digits do not fit is left out
  // whole, and padding shrinks: "a%5d" in 5 bytes has 3 places left, so 7 gets two blanks.
  std::vector<Case> cases = {
      {"[%5d]", {{'i', 42}}, 64, "[   42]"},
      {"[%05d]", {{'i', 42}}, 64, "[00042]"},
      {"[%-5d]", {{'i', 42}}, 64, "[   42]"},
      {"[%*d]", {{'i', 4}, {'i', 7}}, 64, "[   7]"},
      {"[%.3s]", {{'s', 0, "abcdef"}}, 64, "[abc]"},
      {"[%.*s]", {{'i', 2}, {'s', 0, "abcdef"}}, 64, "[ab]"},
      {"[%s]", {{'n'}}, 64, "[(null)]"},
      {"%lx", {{'l', 255}}, 64, "255"},
      {"%ld", {{'l', -5000000000LL}}, 64, "-5000000000"},
      {"%d %u %x", {{'i', -1}, {'i', -1}, {'i', 255}}, 64, "-1 18446744073709551615 ff"},
      {"100%% %q", {}, 64, "100% %"},
      {"tail%", {}, 64, "tail%"},
      {"abcdef", {}, 4, "abc"},
      {"ab%s", {{'s', 0, "cdef"}}, 5, "abcd"},
      {"ab%d", {{'i', 12345}}, 5, "ab"},
      {"a%5d", {{'i', 7}}, 5, "a  7"},
      // A width or precision too long for an int saturates.
      {"[%99999999999999999999d]", {{'i', 7}}, 8, "[     7"},
      {"[%.99999999999999999999s]", {{'s', 0, "ab"}}, 64, "[ab]"},
  };
  for (const Case& c : cases) {
    // The cases are const and StrfmtArgs gets a writable pointer, so each run works on a copy.
    std::vector<TestArg> args = c.args;
    char buf[64];
    int n = strfmt_with(buf, c.size, c.fmt,
                        StrfmtArgs{args.data(), static_cast<int>(args.size()), arg_i4, arg_i8, arg_str});
    EXPECT_STREQ(buf, c.want) << "format " << c.fmt << " size " << c.size;
    // The result counts what was written, not what a larger buffer would have held: "abcdef" in 4
    // bytes returns 3.
    EXPECT_EQ(n, static_cast<int>(strlen(buf))) << "format " << c.fmt;
  }
}

}  // namespace
