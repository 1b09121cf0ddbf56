// Expressions, operators and conditions compiled against one routine's
// parameters: the words they leave, or the errors they queue.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "server/error.h"
#include "server/list.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

// Compiles single expressions and conditions inside one open routine and compares the words each
// adds with an expected listing. This declaration fixes the slots seen in LOAD_VAR: i is 0, j 1, n
// 2, b 3, s 4, t 5, cl 6, bn 7, d 8 and x 9, so reordering the parameters would break the expected
// texts. expr follows the value path, where a result stays on the stack, and cond the jump path,
// where open exits are patched afterwards. Both append to the fixture's one Compiler, so positions
// grow from call to call within a test.
constexpr const char* kRoutine =
    "PROCEDURE p(i INTEGER, j INTEGER, n NUMERIC(10,2), b BOOLEAN, s CHAR(10), t TINYINT, "
    "cl CLOB, bn BINARY, d DOUBLE, x INTEGER) IS BEGIN NULL; END";

class ExprTest : public pltest::PlTest {
 protected:
  // open_routine can raise while the reason sits in the error queue; catching it here puts that
  // text into the failure message.
  void SetUp() override {
    try {
      ASSERT_NE(open_routine(&c_, routine(kRoutine)), nullptr);
    } catch (const QVEx1&) {
      FAIL() << errors();
    }
  }
  // "listing :: TYPE", or the listing and the errors.
  std::string expr(const char* text) {
    int from = c_.code_len;
    PlDType d{};
    try {
      d = compile_expr(&c_, literal(text));
    } catch (const QVEx1&) {
      // Words emitted before the raise are not listed; the next call takes a new starting point
      // from code_len.
      return "raised " + errors();
    }
    std::string e = errors();
    std::string l = listing(c_, from);
    // With errors queued the type is left out, so a table row expects either a type or messages,
    // not both.
    if (!e.empty()) return l + (l.empty() ? "" : " ") + e;
    return l + " :: " + (d.type ? d.type->name : "none");
  }
  // The condition with its true exits sent to 1000 and its false ones to
  // 2000; ips are shown relative to the condition's start.
  std::string cond(const char* text) {
    int from = c_.code_len;
    // The returned list holds jumps whose targets are still open. 1000 and 2000 are marks, not
    // real positions, and the listing has to wait for both patches because it prints the jump
    // operands.
    List* l = compile_cond(&c_, literal(text));
    write_back_true(&c_, l, 1000);
    write_back_false(&c_, l, 2000);
    std::string e = errors();
    std::string out = listing(c_, from);
    // Jumps between inner operands show absolute positions, so the start is put in front as
    // "@start"; a test can compute targets from it or cut it off.
    if (from) out = "@" + std::to_string(from) + (out.empty() ? "" : " " + out);
    return e.empty() ? out : out + (out.empty() ? "" : " ") + e;
  }
  // gtest builds a new fixture object for each test, so code from one test does not shift the
  // positions in another.
  Compiler c_ = unit();
};

TEST_F(ExprTest, OperatorsPickTheTypedInstructionOfTheCommonType) {
  // A constant is rewritten to the common type while compiling, so 1 + 2.5 starts with CONST_N 1.
  // A parameter cannot be, so i + 2.5 has a TYPE_CONVERT from 5 (INTEGER) to 7 (NUMERIC) right
  // after the load, before the other operand covers it on the stack. Two integers divide as
  // DOUBLE, while 7.0 / 2 stays NUMERIC. A minus before a number is folded into the constant, and
  // NULL takes the type of the other operand.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1 + 2", "CONST_I 1; CONST_I 2; ADD_I :: INTEGER"},
      {"1 + 2.5", "CONST_N 1 s0/17; CONST_N 2.5 s1/2; ADD_N :: NUMERIC"},
      {"i + 2.5", "LOAD_VAR 0; TYPE_CONVERT 5 -1 7 -1; CONST_N 2.5 s1/2; ADD_N :: NUMERIC"},
      {"2.5 + i", "CONST_N 2.5 s1/2; LOAD_VAR 0; TYPE_CONVERT 5 -1 7 -1; ADD_N :: NUMERIC"},
      {"i - j * 3", "LOAD_VAR 0; LOAD_VAR 1; CONST_I 3; MUL_I; SUB_I :: INTEGER"},
      {"7 / 2", "CONST_D 7; CONST_D 2; DIV_D :: DOUBLE"},
      {"7.0 / 2", "CONST_N 7 s1/2; CONST_N 2 s0/17; DIV_N :: NUMERIC"},
      {"'a' || 5", "CONST_STR 'a'; CONST_STR '5'; ADD_STR :: CHAR"},
      {"s || i", "LOAD_VAR 4; LOAD_VAR 0; TYPE_CONVERT 5 -1 30 -1; ADD_STR :: CHAR"},
      {"'a' + 'b'", "CONST_STR 'a'; CONST_STR 'b'; ADD_STR :: CHAR"},
      {"i > 1", "LOAD_VAR 0; CONST_I 1; CMPGI :: BOOLEAN"},
      {"d <= n", "LOAD_VAR 8; LOAD_VAR 2; TYPE_CONVERT 7 -1 9 -1; CMPLED :: BOOLEAN"},
      {"-5", "CONST_I -5 :: INTEGER"},
      {"-2.5", "CONST_N -2.5 s1/2 :: NUMERIC"},
      {"-n", "LOAD_VAR 2; NEG_N :: NUMERIC"},
      {"-t", "LOAD_VAR 5; NEG_I1 :: TINYINT"},
      {"+i", "LOAD_VAR 0 :: INTEGER"},
      {"i + NULL", "LOAD_VAR 0; CONST_NULL; ADD_I :: INTEGER"},
      {"-b", "LOAD_VAR 3 E17067 表达式错误"},
      {"-'a'", "E17067 表达式错误"},
      {"b + i", "E17021 表达式(\"B\") + (\"I\")错误"},
      {"i + nosuch", "E17021 表达式\"NOSUCH\"错误"},
      {"PRIOR i", "E17067 表达式错误"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

TEST_F(ExprTest, RegistryOperatorsAreSystemCalls) {
  // The entry address varies; the argument count and result type do not.
  std::string tiny = expr("t + t");
  // rfind at position 0 works as a starts-with test. Both TINYINT operands (3) are widened to
  // INTEGER (5) before the call.
  EXPECT_EQ(tiny.rfind("LOAD_VAR 5; TYPE_CONVERT 3 -1 5 -1; LOAD_VAR 5; TYPE_CONVERT 3 -1 5 -1; SYS_CALL ", 0), 0u)
      << tiny;
  std::string like = expr("s LIKE 'a%'");
  EXPECT_EQ(like.rfind("LOAD_VAR 4; CONST_STR 'a%'; CONST_NULL; SYS_CALL ", 0), 0u) << like;
  // Three arguments although the text writes two operands: a NULL is pushed as the third. The 2 is
  // the result type, BOOLEAN.
  EXPECT_NE(like.find(" 3 2 :: BOOLEAN"), std::string::npos) << like;
}

TEST_F(ExprTest, ValueConnectivesCheckBooleanOperands) {
  // As a value, both operands are pushed and one AND combines them without a jump; only the
  // condition path short-circuits.
  EXPECT_EQ(expr("b AND b"), "LOAD_VAR 3; LOAD_VAR 3; AND :: BOOLEAN");
  EXPECT_EQ(expr("NOT b"), "LOAD_VAR 3; NOT :: BOOLEAN");
  // The INTEGER operand is refused, and the other one is still compiled.
  EXPECT_EQ(expr("i OR b"), "LOAD_VAR 0; LOAD_VAR 3; OR E17073 表达式\"I\"不是布尔型");
  EXPECT_EQ(expr("x IN (1, 2, 3)"), "LOAD_VAR 9; CONST_I 1; CONST_I 2; CONST_I 3; TEST IN 3 5 :: BOOLEAN");
  // List elements take the type of the tested value, so 2.0 becomes CONST_I 2. TEST IN carries the
  // element count and that type, and NOT IN is the same test followed by NOT.
  EXPECT_EQ(expr("x NOT IN (1, 2.0)"), "LOAD_VAR 9; CONST_I 1; CONST_I 2; TEST IN 2 5; NOT :: BOOLEAN");
}

TEST_F(ExprTest, AProbeLeavesNothingBehind) {
  // Baseline for both areas: compiling 'x' || s for real would add a text to the constants as well
  // as words to the code.
  int code = c_.code_len, consts = c_.const_len;
  const char* texts[] = {"i + 2.5", "'x' || s", "b + i", "i + nosuch", "-b"};
  for (const char* text : texts) {
    PlDType d = get_expr_dtype(&c_, literal(text));
    EXPECT_EQ(c_.code_len, code) << text;
    EXPECT_EQ(c_.const_len, consts) << text;
    EXPECT_EQ(errors(), "") << text;
    // The probe state has to be back at 0 after the texts that cannot be typed, too.
    EXPECT_EQ(c_.type_probe, 0) << text;
    (void)d;
  }
  EXPECT_EQ(get_expr_dtype(&c_, literal("i + 2.5")).type->type_id, TYPE_NUMERIC);
  // An expression without a valid type yields a null type and no raise, so a caller must test type
  // before reading through it.
  EXPECT_EQ(get_expr_dtype(&c_, literal("b + i")).type, nullptr);
}

TEST_F(ExprTest, ComparisonsJumpOnTheCommonType) {
  // Each compare-and-jump carries its true target first and its false target second. b = i
  // converts the INTEGER to BOOLEAN (5 to 2), not the other way round, and a bare BOOLEAN is
  // tested with JTRUE. Type pairs without a comparison queue an error and leave no words, while a
  // non-BOOLEAN value such as i + 1 is compiled first and then refused.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"i > 2.5", "LOAD_VAR 0; TYPE_CONVERT 5 -1 7 -1; CONST_N 2.5 s1/2; CMPJGN 1000 2000"},
      {"t > t", "LOAD_VAR 5; LOAD_VAR 5; CMPJGI1 1000 2000"},
      {"cl = cl", "LOAD_VAR 6; LOAD_VAR 6; CMPJELOB 1000 2000"},
      {"s <> 'a'", "LOAD_VAR 4; CONST_STR 'a'; CMPJNES 1000 2000"},
      {"b = TRUE", "LOAD_VAR 3; CONST_BOOL 1; CMPJEB 1000 2000"},
      // NOT swaps the targets: a NULL operand takes the second one.
      {"NOT (x = 1)", "LOAD_VAR 9; CONST_I 1; CMPJEI 2000 1000"},
      {"NOT NOT (x = 1)", "LOAD_VAR 9; CONST_I 1; CMPJEI 1000 2000"},
      {"x IS NULL", "LOAD_VAR 9; IF NULL 1000 2000"},
      {"x IS NOT NULL", "LOAD_VAR 9; IF NOTNULL 1000 2000"},
      {"b", "LOAD_VAR 3; JTRUE 1000 2000"},
      {"s LIKE 'a%'", ""},
      {"bn = bn", "E19168 不支持(BINARY = BINARY)运算"},
      {"b < b", "E19165 不支持(BOOLEAN<BOOLEAN)运算"},
      {"1", "CONST_I 1 E17074 条件表达式不是BOOL表达式"},
      {"i + 1", "LOAD_VAR 0; CONST_I 1; ADD_I E17074 条件表达式不是BOOL表达式"},
      {"b = i", "LOAD_VAR 3; LOAD_VAR 0; TYPE_CONVERT 5 -1 2 -1; CMPJEB 1000 2000"},
      {"d = cl", "E17065 不支持DOUBLE=CLOB形式的表达式"},
      {"s = bn", "E19168 不支持(CHAR = BINARY)运算"},
  };
  for (const auto& k : cases) {
    std::string got = cond(k.text);
    // LIKE goes through SYS_CALL, whose address operands cannot be written in the table, so this
    // row is matched in parts and its expected text is not read. The BOOLEAN the call returns is
    // then tested by JTRUE.
    if (!strcmp(k.text, "s LIKE 'a%'")) {
      EXPECT_NE(got.find("SYS_CALL"), std::string::npos) << got;
      EXPECT_NE(got.find("; JTRUE 1000 2000"), std::string::npos) << got;
      continue;
    }
    // Drops the "@start" prefix, which ends at the first blank.
    EXPECT_EQ(got.substr(got.find(' ') + 1), k.expected) << k.text;
  }
}

// Short-circuit chains: each operand's exits land where evaluation goes on.
TEST_F(ExprTest, ConnectivesShortCircuit) {
  // Targets are predicted from instruction sizes: LOAD_VAR and CONST_I take 2 words each and a
  // compare-and-jump takes 3, so the second comparison starts at 2 + 2 + 3 = 7.
  int s = c_.code_len;
  auto at = [&](int rel) { return std::to_string(s + rel); };
  // a AND b: a true goes on to b (ip +5), a false leaves at once.
  EXPECT_EQ(cond("i = 1 AND j = 2"),
            "@" + at(0) + " LOAD_VAR 0; CONST_I 1; CMPJEI " + at(7) + " 2000; LOAD_VAR 1; CONST_I 2; CMPJEI 1000 2000");
  // Read again before the next condition, since the previous one moved the end of the code.
  s = c_.code_len;
  // For OR the false exit goes on to the second operand at +7, and a true one leaves for 1000 at
  // once.
  EXPECT_EQ(cond("i = 1 OR j = 2"),
            "@" + at(0) + " LOAD_VAR 0; CONST_I 1; CMPJEI 1000 " + at(7) + "; LOAD_VAR 1; CONST_I 2; CMPJEI 1000 2000");
  // NOT (a AND NOT b): true when a is false or b holds.
  s = c_.code_len;
  // LOAD_VAR and JTRUE take 2 + 3 words, so the second operand starts at +5. A false b already
  // makes the whole NOT true, hence its false exit is 1000; the two NOTs around j = 2 cancel out,
  // so its targets keep their usual order.
  EXPECT_EQ(cond("NOT (b AND NOT j = 2)"),
            "@" + at(0) + " LOAD_VAR 3; JTRUE " + at(5) + " 1000; LOAD_VAR 1; CONST_I 2; CMPJEI 1000 2000");
  s = c_.code_len;
  // BETWEEN becomes two comparisons joined as by AND, and x is loaded once for each.
  EXPECT_EQ(cond("x BETWEEN 1 AND 3"), "@" + at(0) + " LOAD_VAR 9; CONST_I 1; CMPJGEI " + at(7) +
                                            " 2000; LOAD_VAR 9; CONST_I 3; CMPJLEI 1000 2000");
}

}  // namespace

namespace {

TEST_F(ExprTest, LeastNvlCaseAndCast) {
  // "+n" is a word offset from the expression's start. In NVL(i, 0) a non-null i jumps to +8, the
  // end, with its value still on the stack, while a null one goes to +5, where POP removes it
  // before 0 is pushed. NVL2 lays out the null branch first: 'unset' at +5, then a GOTO over 'set'
  // at +10. WHEN NULL is tested with IF NULL instead of a comparison, and a CASE without ELSE ends
  // in CONST_NULL.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"LEAST(1, 2.5)", "CONST_I 1; TYPE_CONVERT 5 -1 7 -1; CONST_N 2.5 s1/2; MIN_NUM :: NUMERIC"},
      {"GREATEST(d, d, d)", "LOAD_VAR 8; LOAD_VAR 8; MAX_D; LOAD_VAR 8; MAX_D :: DOUBLE"},
      {"LEAST('a', NULL)", "CONST_STR 'a'; CONST_NULL; MIN_STR :: CHAR"},
      {"GREATEST(i, nosuch)", "E17021 表达式\"NOSUCH\"错误"},
      {"LEAST(b, b)", "E10039 Least函数的参数无公共数据类型"},
      {"NVL(i, 0)", "LOAD_VAR 0; IF NULL (NO POP) +5 +8; POP; CONST_I 0 :: INTEGER"},
      {"NVL2(i, 'set', 'unset')", "LOAD_VAR 0; IF NULL +5 +10; CONST_STR 'unset'; GOTO +12 0; CONST_STR 'set' :: CHAR"},
      {"CAST(i AS CHAR(5))", "LOAD_VAR 0; TYPE_CONVERT 5 -1 30 -1 :: CHAR"},
      {"CAST(NULL AS INTEGER)", "CONST_NULL :: INTEGER"},
      {"CAST(i AS nosuch)", "E17002 数据类型NOSUCH不存在"},
      {"CAST(b AS DATE)", "LOAD_VAR 3 E17007 不能实现类型BOOLEAN到类型DATE的转换"},
      // Each branch converts its own value and jumps to one end.
      {"CASE WHEN b THEN 1 ELSE 2.5 END",
       "LOAD_VAR 3; JTRUE +5 +15; CONST_I 1; TYPE_CONVERT 5 -1 7 -1; GOTO +17 0; CONST_N 2.5 s1/2 :: NUMERIC"},
      {"CASE x WHEN NULL THEN 1 WHEN 2 THEN 3 END",
       "LOAD_VAR 9; IF NULL +5 +10; CONST_I 1; GOTO +23 0; LOAD_VAR 9; CONST_I 2; CMPJEI +17 +22; CONST_I 3; "
       "GOTO +23 0; CONST_NULL :: INTEGER"},
      {"CASE WHEN b THEN 1 ELSE bn END", "E17016 CASE WHEN子句各分枝类型不能统一"},
  };
  for (const auto& k : cases) {
    // Taken before expr appends its words, because this start is subtracted from the absolute jump
    // operands below.
    int from = c_.code_len;
    std::string got = expr(k.text);
    // Jump targets relative to the expression's start.
    std::string rel;
    for (size_t p = 0; p < got.size();) {
      size_t q = got.find("; ", p);
      std::string ins = got.substr(p, q == std::string::npos ? std::string::npos : q - p);
      // "IF NULL (NO POP) " must stand before "IF NULL ": an instruction is handled by the first
      // prefix that fits.
      const char* jumps[] = {"IF NULL (NO POP) ", "IF NULL ", "IF NOTNULL ", "GOTO ", "JTRUE ", "CMPJ"};
      for (const char* j : jumps) {
        if (ins.rfind(j, 0) != 0) continue;
        // Finds the blank that ends the mnemonic. Starting at the prefix's own last blank skips
        // the ones inside IF NULL (NO POP); CMPJ has no such blank, so a full name like CMPJEI
        // ends at the first one found.
        size_t at = ins.find(' ', strlen(j) - 1);
        if (j[0] == 'C' || j[0] == 'G') at = ins.find(' ');
        std::string head = ins.substr(0, at), out = head;
        std::string rest = ins.substr(at);
        // The last instruction can carry the " :: TYPE" ending, which must come off before
        // std::stoi reads the operands.
        size_t sp = rest.find(" :: ");
        std::string tail = sp == std::string::npos ? "" : rest.substr(sp);
        if (sp != std::string::npos) rest = rest.substr(0, sp);
        int n = 0;
        for (size_t a = 1; a <= rest.size();) {
          size_t b = rest.find(' ', a);
          std::string tok = rest.substr(a, b == std::string::npos ? std::string::npos : b - a);
          // The second operand of GOTO is no position and is copied unchanged, so a jump to from +
          // 12 prints as "GOTO +12 0".
          bool frames = j[0] == 'G' && n == 1;
          out += " " + (frames ? tok : "+" + std::to_string(std::stoi(tok) - from));
          ++n;
          if (b == std::string::npos) break;
          a = b + 1;
        }
        ins = out + tail;
        break;
      }
      rel += (rel.empty() ? "" : "; ") + ins;
      if (q == std::string::npos) break;
      p = q + 2;
    }
    EXPECT_EQ(rel, k.expected) << k.text;
  }
}

// Operators probe their operands at every level; a long chain or a deep
// nest still compiles at once.
TEST_F(ExprTest, DeepTreesCompileInLinearTime) {
  std::string chain = "1";
  for (int i = 0; i < 400; ++i) chain += " + i";
  EXPECT_NE(expr(chain.c_str()).find(":: INTEGER"), std::string::npos);
  std::string nest = "i";
  // The tree deepens only through the first argument of NVL, as substr(0, 0) adds nothing and the
  // ELSE value is plain 1. If every level worked through its operand twice, 60 levels would mean
  // 2^60 visits to the innermost i.
  for (int i = 0; i < 60; ++i) nest = "NVL(" + nest + ", CASE WHEN b THEN j ELSE " + nest.substr(0, 0) + "1 END)";
  EXPECT_NE(expr(nest.c_str()).find(":: INTEGER"), std::string::npos);
}

}  // namespace

namespace {

// The probe rewrites nothing: a tree probed and then compiled gives the
// words of a tree compiled alone.
TEST_F(ExprTest, ProbingFirstChangesNoWord) {
  const char* texts[] = {"CASE x WHEN NULL THEN 1 WHEN 2 THEN 2.5 ELSE j END", "NVL(i, LEAST(j, 2.5)) + 1",
                         "x BETWEEN 1 AND 3", "CAST(i AS CHAR(5)) || s"};
  for (const char* text : texts) {
    int code = c_.code_len, consts = c_.const_len;
    compile_expr(&c_, literal(text));
    std::string alone = pltest::words(c_, code);
    // Rewinds both areas so the second compilation starts at the same positions; jump targets and
    // constant offsets are part of the words and would differ otherwise.
    c_.code_len = code;
    c_.const_len = consts;
    // Parsed anew, so that nothing the first compilation did to its tree can influence the probed
    // one.
    Node* tree = literal(text);
    get_expr_dtype(&c_, tree);
    compile_expr(&c_, tree);
    EXPECT_EQ(pltest::words(c_, code), alone) << text;
    EXPECT_EQ(errors(), "") << text;
  }
}

}  // namespace
