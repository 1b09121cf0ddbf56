// Parse entry points and the parser driver: statement lists, fragments,
// queued syntax errors with their positions, error 90, stack overflow.
#include <gtest/gtest.h>

#include <string>

#include "server/list.h"
#include "server/dbc.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "server/config.h"
#include "server/error.h"
#include "text/charset.h"
#include "tests/parser/tree_dump.h"
#include "tests/support/test_thd.h"

namespace {

class ParseTest : public ::testing::Test {
 protected:
  qvtest::ThdScope thd;

  // The parse's tree as text, or "E<number>" followed by the queued errors
  // as " [L<line> C<column>] <text>" (1-based, as the error reply shows them).
  std::string parse(const char* text, int start = 0) {
    try {
      return qvtest::dump_list(start ? parse_fragment(text, start) : parse_request(nullptr, text));
    } catch (const QVEx& e) {
      std::string s = "E" + std::to_string(e.err_no);
      for (List* c = thd.thd().parse_errors; c; c = lnext(c)) {
        auto* pe = static_cast<ParseErr*>(lfirst(c));
        s += " [L" + std::to_string(pos_line(pe->pos) + 1) + " C" + std::to_string(pos_column(pe->pos) + 1) +
             "] " + pe->text;
      }
      return s;
    }
  }
};

const char* const kUnknown = "遇到不可识别的符号,导致分析过程无法继续";

struct Case {
  const char* text;
  const char* result;
};

TEST_F(ParseTest, StatementLists) {
  const Case cases[] = {
      {"SELECT 1", "((Select ((Target (Int 1)))))"},
      {"SELECT 1;;SELECT 2;", "((Select ((Target (Int 1)))) (Select ((Target (Int 2)))))"},
      {";SELECT 'a''b', 1.5, X'0f', true, null",
       "((Select ((Target (Str 'a'b')) (Target (Num 1.5)) (Target (Bits 0f)) (Target (Bool true)) "
       "(Target (Null)))))"},
      {"", "E90"},  // accepted as no statement at all
      {";", "E90"},
      {";;", "E90"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.result) << "input: " << c.text;
}

TEST_F(ParseTest, SyntaxErrorsAreQueuedWithPositions) {
  const Case cases[] = {
      // End of input among the expected symbols.
      // A bare name is a routine call statement, so the error is at what
      // follows it.
      {"SELEC 1", "E90 [L1 C6] %s"},
      {"SELECT 1 2", "E90 [L1 C9] %s"},
      {"SELECT", "E90 [L1 C7] %s"},
      // Too many expected symbols: the offending token as written, located
      // just after the last good token.
      {"SELECT 1\n  , \n\n   FROM", "E90 [L2 C4] 意外符号: 'FROM'"},
      {"SELECT 1 , 2 ;\n SELECT 3 ,;", "E90 [L2 C12] 意外符号: ';'"},
  };
  for (const auto& c : cases) {
    std::string want = c.result;
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, kUnknown);
    EXPECT_EQ(parse(c.text), want) << "input: " << c.text;
  }
}

TEST_F(ParseTest, SyntaxErrorMessageForms) {
  // Fewer than five expected symbols: listed; five or more: the token itself.
  EXPECT_EQ(parse("SELECT 1 ,"), std::string("E90 [L1 C11] ") + kUnknown);
  EXPECT_EQ(parse("SELECT 1 ,\n FROM"), "E90 [L1 C11] 意外符号: 'FROM'");
  // A stray word where only the end may follow is reported as unknown.
  EXPECT_EQ(parse("SELECT a b abc"), std::string("E90 [L1 C11] ") + kUnknown);
  std::string long_tok = "SELECT 1 FROM (" + std::string(70, '7');
  EXPECT_EQ(parse(long_tok.c_str()), "E90 [L1 C16] 意外符号: '" + std::string(64, '7') + "'");
  // A multi-byte character is never split when the token text is cut.
  std::string mb = "SELECT 1 FROM ('" + std::string(62, 'x') + "\xc3\xa9'";
  EXPECT_EQ(parse(mb.c_str()), "E90 [L1 C16] 意外符号: ''" + std::string(62, 'x') + "'");
}

TEST_F(ParseTest, FragmentsAndProceduralStatements) {
  EXPECT_EQ(parse("'x'", PSQL_START_EXPR), "((Str 'x'))");
  EXPECT_EQ(parse("NULL ;", PSQL_START_PL_STMT), "((NullStmt))");
  List* l = parse_fragment("  NULL\n ;", PSQL_START_PL_STMT);
  auto* n = static_cast<RawNode*>(lfirst(l));
  EXPECT_EQ(n->loc.start_off, 2);
  EXPECT_EQ(n->loc.end_off, 9);
  EXPECT_EQ(n->loc.start_pos, make_pos(0, 2));
  EXPECT_EQ(n->loc.end_pos, make_pos(1, 2));
  // A body statement's position covers its ';'.
  l = parse_fragment("SELECT 1 ;", PSQL_START_PL_STMT);
  n = static_cast<RawNode*>(lfirst(l));
  EXPECT_EQ(n->tag, T_SelectStmt);
  EXPECT_EQ(n->loc.end_off, 10);
}

TEST_F(ParseTest, SuccessRestoresCallersErrorQueueAndParseStrItsLocation) {
  thd.thd().parse_pos[2] = make_pos(4, 5);
  List* mine = lappend(nullptr, nullptr);
  thd.thd().parse_errors = mine;
  parse_str("SELECT 1", true, DIALECT_PSQL);
  EXPECT_EQ(thd.thd().parse_errors, mine);
  EXPECT_EQ(thd.thd().parse_pos[2], make_pos(4, 5));
  EXPECT_EQ(thd.thd().parse_flag, 1);
  parse_request(nullptr, "SELECT 1");
  EXPECT_EQ(thd.thd().parse_pos[2], 0);
}

TEST_F(ParseTest, RequestsAreReadInTheSessionsCharacterSet) {
  // GBK 中 as a name; a session without a set reads def_charset (GBK here).
  DBC gbk_session{};
  gbk_session.client_cset = qv_charset_gbk_chinese_ci;
  DBC no_set{};
  const char* saved = g_def_charset;
  g_def_charset = "GBK";
  for (DBC* dbc : {&gbk_session, &no_set}) {
    EXPECT_EQ(qvtest::dump_list(parse_request(dbc, "SELECT \xD6\xD0")), "((Select ((Target (Id \xE4\xB8\xAD)))))");
    try {
      parse_request(dbc, "SELECT 1 FROM '\xD6\xD0'");
      ADD_FAILURE() << "no syntax error";
    } catch (const QVEx&) {
      // The offending token is quoted in UTF-8 like the rest of the message.
      auto* pe = static_cast<ParseErr*>(lfirst(thd.thd().parse_errors));
      EXPECT_STREQ(pe->text, "意外符号: ''中''");
    }
  }
  g_def_charset = saved;
}

TEST_F(ParseTest, ScannerErrorPassesThrough) {
  EXPECT_EQ(parse("SELECT 'abc"), "E592");
}

TEST_F(ParseTest, LongListsStayWithinTheStack) {
  // Left-recursive lists reduce as they go and never deepen the stack.
  std::string many = "SELECT 1";
  for (int i = 0; i < 20000; ++i) many += ",1";
  List* l = parse_request(nullptr, many.c_str());
  EXPECT_EQ(length(l), 1);
}

TEST_F(ParseTest, DeepNestingEndsWithStackOverflowError) {
  std::string deep = "SELECT " + std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(parse(deep.c_str()), "((Select ((Target (Int 1)))))");
  std::string too_deep = "SELECT " + std::string(10000, '(') + "1" + std::string(10000, ')');
  EXPECT_EQ(parse(too_deep.c_str()), "E90 [L1 C10003] 缺少符号: (parser stack overflow)");
}

TEST(NodeTest, AllocatorsZeroAndTagInAnyContext) {
  qvtest::ThdScope thd;
  auto* n = reinterpret_cast<const unsigned char*>(newNode(64, T_SelectStmt));
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(n), 407);
  for (int i = 4; i < 64; ++i) ASSERT_EQ(n[i], 0) << "byte " << i;
  EXPECT_EQ(mc_owner(n), curr_mem());
  EXPECT_EQ(mc_owner(mcNewNode(nullptr, 40, 705)), g_mem);
  EXPECT_EQ(mc_owner(gNewNode(40, 705)), g_mem);
  EXPECT_EQ(mc_owner(cataNewNode(40, 705)), cata_mem);
}

TEST(NodeTest, LongVal) {
  qvtest::ThdScope thd;
  char t123[] = "123", neg[] = "-42", mid[] = "4-2", frac[] = "12.5", plus[] = "+7", empty[] = "";
  struct {
    Value* v;
    int64_t want;
  } cases[] = {{makeInteger(-5), -5},   {makeNumeric(t123), 123}, {makeString(neg), -42},
               {makeString(mid), -42},  {makeNumeric(frac), 0},   {makeString(plus), 0},
               {makeBitString(empty), 0}};
  for (const auto& c : cases) EXPECT_EQ(longVal(c.v), c.want) << "tag " << c.v->tag;
  // The text is kept by pointer, not copied.
  char text[] = "1";
  Value* v = makeString(text);
  text[0] = '9';
  EXPECT_EQ(longVal(v), 9);
}

}  // namespace
