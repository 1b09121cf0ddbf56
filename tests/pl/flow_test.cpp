// Blocks, branches, loops, jumps and exceptions compiled in whole routines:
// the instructions after the header word (jump targets are word indexes),
// or the errors they queue.
#include <gtest/gtest.h>

#include <string>

#include "parser/pl_nodes.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::listing;

struct Case {
  const char* text;
  const char* expected;
};

class FlowTest : public pltest::PlTest {
 protected:
  // "listing" after the header word, then " | errors" when any.
  std::string unit_text(const char* text) {
    Compiler c;
    try {
      c = compile_text(text);
    } catch (const QVEx& x) {
      return "raised E" + std::to_string(x.err_no) + " " + errors();
    }
    std::string e = errors();
    return listing(c, 1) + (e.empty() ? "" : " | " + e);
  }
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(unit_text(cases[i].text), cases[i].expected) << cases[i].text;
  }
};

TEST_F(FlowTest, Blocks) {
  const Case cases[] = {
      // No handler: frame operand 0, no jump over a section.
      {"BEGIN BEGIN NULL; END; END", "ADJ_SP 0 0; PUSH_FRAME 0; POP_FRAME; RET_NULL 1"},
      // RETURN inside a block leaves its frame and the routine's level.
      {"BEGIN BEGIN RETURN; END; END", "ADJ_SP 0 0; PUSH_FRAME 0; RET_NULL 2; POP_FRAME; RET_NULL 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowTest, ExceptionTable) {
  Compiler c = compile_text(
      "DECLARE e1 EXCEPTION; BEGIN BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; WHEN e1 THEN NULL; "
      "WHEN 60001 THEN NULL; END; END");
  // PUSH_FRAME names the table: size 3, (e1, h), (60001, h), (OTHERS, h).
  // The normal path jumps over the section to the POP_FRAME (ip 26).
  EXPECT_EQ(pltest::words(c, 4, 9), "8 9 232 26 0");
  EXPECT_EQ(pltest::words(c, 9, 16), "3 50001 16 60001 19 -1 22");
  // Each handler ends with a jump to CLR_EX.
  EXPECT_EQ(listing(c, 16), "GOTO 25 0; GOTO 25 0; GOTO 25 0; CLR_EX; POP_FRAME; RET_NULL 1");
  EXPECT_EQ(errors(), "");
}

TEST_F(FlowTest, FinallyLeavesItsPairZero) {
  // Enough code before the section that the code area has grown.
  std::string text = "DECLARE x INTEGER; BEGIN ";
  for (int i = 0; i < 1500; ++i) text += "x := 1; ";
  text += "BEGIN NULL; EXCEPTION WHEN OTHERS THEN x := 2; FINALLY x := 3; END; END";
  Compiler c = compile_text(text.c_str());
  EXPECT_EQ(errors(), "");
  int push = 4 + 1500 * 4;
  ASSERT_EQ(c.code[push], OPC_PUSH_FRAME);
  int table = c.code[push + 1];
  // Two items, one pair: the FINALLY part's pair stays 0, 0.
  EXPECT_EQ(pltest::words(c, table, table + 5), "2 -1 " + std::to_string(table + 5) + " 0 0");
  EXPECT_EQ(listing(c, table + 5), "CONST_I 2; STO 0; GOTO " + std::to_string(table + 12) +
                                       " 0; CONST_I 3; STO 0; CLR_EX; POP_FRAME; RET_NULL 1");
}

TEST_F(FlowTest, Branches) {
  const Case cases[] = {
      // Every branch ends with a jump to the end, also without ELSE.
      {"DECLARE i INTEGER; BEGIN IF i > 1 THEN i := 2; END IF; END",
       "ADJ_SP 1 0; LOAD_VAR 0; CONST_I 1; CMPJGI 11 18; CONST_I 2; STO 0; GOTO 18 0; RET_NULL 1"},
      {"DECLARE i INTEGER; BEGIN IF i > 1 THEN i := 2; ELSIF i IS NULL THEN i := 3; ELSE i := 4; END IF; END",
       "ADJ_SP 1 0; LOAD_VAR 0; CONST_I 1; CMPJGI 11 18; CONST_I 2; STO 0; GOTO 34 0; LOAD_VAR 0; "
       "IF NULL 23 30; CONST_I 3; STO 0; GOTO 34 0; CONST_I 4; STO 0; RET_NULL 1"},
      // A simple CASE stores its selector once in a hidden constant (slot 1)
      // and compares it with each value; no ELSE and no match does nothing.
      {"DECLARE i INTEGER; BEGIN CASE i + 1 WHEN 1 THEN i := 5; WHEN 2 THEN NULL; END CASE; END",
       "ADJ_SP 2 0; LOAD_VAR 0; CONST_I 1; ADD_I; STO 1; LOAD_VAR 1; CONST_I 1; CMPJEI 18 25; CONST_I 5; STO 0; "
       "GOTO 35 0; LOAD_VAR 1; CONST_I 2; CMPJEI 32 35; GOTO 35 0; RET_NULL 1"},
      {"DECLARE i INTEGER; BEGIN CASE WHEN i = 1 THEN NULL; ELSE i := 0; END CASE; END",
       "ADJ_SP 1 0; LOAD_VAR 0; CONST_I 1; CMPJEI 11 14; GOTO 18 0; CONST_I 0; STO 0; RET_NULL 1"},
      {"BEGIN IF 1 THEN NULL; END IF; END", "ADJ_SP 0 0; CONST_I 1; GOTO 9 0; RET_NULL 1 | E17074 L1 C7 条件表达式不是BOOL表达式"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowTest, Loops) {
  const Case cases[] = {
      // WHILE re-tests at its head; EXIT jumps past the REP.
      {"DECLARE i INTEGER; BEGIN WHILE i < 3 LOOP i := i + 1; EXIT WHEN i = 2; END LOOP; END",
       "ADJ_SP 1 0; LOAD_VAR 0; CONST_I 3; CMPJLI 11 30; LOAD_VAR 0; CONST_I 1; ADD_I; STO 0; LOAD_VAR 0; "
       "CONST_I 2; CMPJEI 25 28; GOTO 30 0; REP 4; RET_NULL 1"},
      {"BEGIN LOOP EXIT; END LOOP; END", "ADJ_SP 0 0; GOTO 9 0; REP 4; RET_NULL 1"},
      // CONTINUE back to the head counts the iteration as the loop's end does.
      {"BEGIN LOOP CONTINUE; END LOOP; END", "ADJ_SP 0 0; REP 6; GOTO 4 0; REP 4; RET_NULL 1"},
      // Numeric FOR: bounds stored once (lower into the variable, upper into
      // a hidden slot), compare, body, increment, REP.
      {"DECLARE n INTEGER; BEGIN FOR i IN 1 .. n LOOP n := i; END LOOP; END",
       "ADJ_SP 3 0; CONST_I 1; STO 1; LOAD_VAR 0; STO 2; LOAD_VAR 2; LOAD_VAR 1; CMPJGEI 19 27; LOAD_VAR 1; "
       "STO 0; INC_I 1; REP 12; RET_NULL 1"},
      // REVERSE starts at the first bound and counts down to the second.
      {"BEGIN FOR i IN REVERSE 3 .. 1 LOOP NULL; END LOOP; END",
       "ADJ_SP 2 0; CONST_I 3; STO 0; CONST_I 1; STO 1; LOAD_VAR 1; LOAD_VAR 0; CMPJLEI 19 23; DEC_I 0; REP 12; "
       "RET_NULL 1"},
      // 1.5 .. 3 counts in BIGINT, a TINYINT range in INTEGER.
      {"BEGIN FOR i IN 1.5 .. 3 LOOP NULL; END LOOP; END",
       "ADJ_SP 2 0; CONST_N 1.5 s1/2; TYPE_CONVERT 7 -1 6 -1; STO 0; CONST_I 3; TYPE_CONVERT 5 -1 6 -1; STO 1; "
       "LOAD_VAR 1; LOAD_VAR 0; CMPJGEL 29 33; INC_L 0; REP 22; RET_NULL 1"},
      {"DECLARE t TINYINT; BEGIN FOR i IN t .. t LOOP NULL; END LOOP; END",
       "ADJ_SP 3 0; LOAD_VAR 0; TYPE_CONVERT 3 -1 5 -1; STO 1; LOAD_VAR 0; TYPE_CONVERT 3 -1 5 -1; STO 2; "
       "LOAD_VAR 2; LOAD_VAR 1; CMPJGEI 29 33; INC_I 1; REP 22; RET_NULL 1"},
      // CONTINUE in a numeric FOR goes to the increment.
      {"BEGIN FOR i IN 1 .. 3 LOOP CONTINUE; END LOOP; END",
       "ADJ_SP 2 0; CONST_I 1; STO 0; CONST_I 3; STO 1; LOAD_VAR 1; LOAD_VAR 0; CMPJGEI 19 26; GOTO 22 0; "
       "INC_I 0; REP 12; RET_NULL 1"},
      // The loop variable is a constant.
      {"BEGIN FOR i IN 1 .. 3 LOOP i := 2; END LOOP; END",
       "ADJ_SP 2 0; CONST_I 1; STO 0; CONST_I 3; STO 1; LOAD_VAR 1; LOAD_VAR 0; CMPJGEI 19 23; INC_I 0; REP 12; "
       "RET_NULL 1 | E19174 L1 C28 变量I不可赋值"},
      // The bounds see the names around the loop, not its variable.
      {"DECLARE i INTEGER := 5; BEGIN FOR i IN 1 .. i LOOP NULL; END LOOP; END",
       "ADJ_SP 3 0; CONST_I 5; STO 0; CONST_I 1; STO 1; LOAD_VAR 0; STO 2; LOAD_VAR 2; LOAD_VAR 1; "
       "CMPJGEI 23 27; INC_I 1; REP 16; RET_NULL 1"},
      {"BEGIN FOR i IN 'a' .. DATE '2020-01-01' LOOP NULL; END LOOP; END",
       "ADJ_SP 1 0; CONST_STR 'a'; TYPE_CONVERT 30 -1 6 -1; STO 0; CONST_I 18262; RET_NULL 1 | "
       "E17085 L1 C23 For语句终值类型错误"},
      {"DECLARE b BINARY; BEGIN FOR i IN b .. 3 LOOP NULL; END LOOP; END",
       "ADJ_SP 1 0; RET_NULL 1 | E17085 L1 C25 For语句终值类型错误"},
      {"BEGIN FOR r IN nosuch LOOP NULL; END LOOP; END", "ADJ_SP 1 0; RET_NULL 1 | E19156 L1 C7 变量NOSUCH未定义"},
      {"DECLARE x INTEGER; BEGIN FOR r IN x LOOP NULL; END LOOP; END",
       "ADJ_SP 2 0; RET_NULL 1 | E19178 L1 C26 For语句中变量X不是游标"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowTest, Jumps) {
  const Case cases[] = {
      // GOTO out of two blocks leaves two frames; within one block none. A
      // jump back counts as a loop's iteration (REP) first.
      {"BEGIN <<l>> NULL; BEGIN BEGIN GOTO l; END; END; END",
       "ADJ_SP 0 0; PUSH_FRAME 0; PUSH_FRAME 0; REP 10; GOTO 4 2; POP_FRAME; POP_FRAME; RET_NULL 1"},
      {"BEGIN BEGIN GOTO l; <<l>> NULL; END; END", "ADJ_SP 0 0; PUSH_FRAME 0; GOTO 9 0; POP_FRAME; RET_NULL 1"},
      // Into a nested block or another IF branch: not found.
      {"BEGIN GOTO l; BEGIN <<l>> NULL; END; END",
       "ADJ_SP 0 0; PUSH_FRAME 0; POP_FRAME; RET_NULL 1 | E5241 L1 C7 标号语句L不存在"},
      {"DECLARE i INTEGER; BEGIN IF i = 1 THEN GOTO l; ELSE <<l>> NULL; END IF; END",
       "ADJ_SP 1 0; LOAD_VAR 0; CONST_I 1; CMPJEI 11 14; GOTO 14 0; RET_NULL 1 | E5241 L1 C40 标号语句L不存在"},
      {"BEGIN <<l>> NULL; <<L>> NULL; GOTO l; END",
       "ADJ_SP 0 0; REP 6; GOTO 4 0; RET_NULL 1 | E10068 L1 C31 标号L重复出现在同一过程或函数中"},
      // EXIT outer leaves both loops; the inner loop's frame count is 1
      // through the block between them.
      {"BEGIN <<lo>> LOOP LOOP BEGIN EXIT lo; END; END LOOP; END LOOP; END",
       "ADJ_SP 0 0; PUSH_FRAME 0; GOTO 14 1; POP_FRAME; REP 4; REP 4; RET_NULL 1"},
      {"BEGIN LOOP EXIT nosuch; END LOOP; CONTINUE; END",
       "ADJ_SP 0 0; REP 4; RET_NULL 1 | E3053 L1 C12 不存在标号为NOSUCH的循环块 | E19179 L1 C35 标号为的语句不是循环语句"},
      {"BEGIN EXIT; END", "ADJ_SP 0 0; RET_NULL 1 | E3053 L1 C7 不存在标号为的循环块"},
  };
  check(cases, std::size(cases));
}

TEST_F(FlowTest, Returns) {
  const Case cases[] = {
      {"FUNCTION f RETURN INTEGER IS BEGIN RETURN; END",
       "ADJ_SP 0 0; RET_NULL 1 | E10087 L1 C36  函数F的返回语句缺少返回值"},
      {"FUNCTION f RETURN INTEGER IS BEGIN RETURN 'x' || 'y'; END",
       "ADJ_SP 0 0; CONST_STR 'x'; CONST_STR 'y'; ADD_STR; TYPE_CONVERT 30 -1 5 -1; RET 1; RET_NULL 1"},
      // A literal is compiled in the return type.
      {"FUNCTION f RETURN NUMERIC(10,2) IS BEGIN RETURN 1; END", "ADJ_SP 0 0; CONST_N 1 s2/17; RET 1; RET_NULL 1"},
      // Any other value is shaped by the declared scale or length.
      {"FUNCTION f(x NUMERIC(12,4)) RETURN NUMERIC(10,2) IS BEGIN RETURN x; END",
       "ADJ_SP 0 1; LOAD_VAR 0; TYPE_CONVERT 7 -1 7 655362; RET 1; RET_NULL 1"},
      {"FUNCTION f RETURN VARCHAR(3) IS BEGIN RETURN 'abcdef'; END",
       "ADJ_SP 0 0; CONST_STR 'abcdef'; TYPE_CONVERT 30 -1 30 3; RET 1; RET_NULL 1"},
      {"FUNCTION f RETURN INTEGER IS BEGIN RETURN DATE '2020-01-01'; END",
       "ADJ_SP 0 0; RET_NULL 1 | E10088 L1 C36  函数F的返回类型与定义不符"},
      {"PROCEDURE p IS BEGIN RETURN 5; END", "ADJ_SP 0 0; CONST_L 5; RET 1; RET_NULL 1"},
      {"PROCEDURE p IS BEGIN RETURN DATE '2020-01-01'; END",
       "ADJ_SP 0 0; RET_NULL 1 | E10086 L1 C22  过程只能返回整形值P "},
      // An autonomous routine commits and leaves its transaction first.
      {"FUNCTION f RETURN INTEGER IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN RETURN 1; END",
       "ADJ_SP 0 0; ATRAN_BEGIN; CONST_I 1; TRANS_COMMIT; ATRAN_POP; RET 1; TRANS_COMMIT; ATRAN_POP; RET_NULL 1"},
  };
  check(cases, std::size(cases));
  // A constructor returns SELF and nothing else.
  for (const auto& k : {Case{"FUNCTION f RETURN INTEGER IS BEGIN RETURN self; RETURN; END",
                             "ADJ_SP 0 0; RET_SELF 1; RET_SELF 1; RET_SELF 1"},
                        Case{"FUNCTION f RETURN INTEGER IS BEGIN RETURN 1; END",
                             "ADJ_SP 0 0; RET_SELF 1 | E10085 L1 C36 构造函数只能返回SELF"}}) {
    ProcDef* def = routine(k.text);
    def->member_kind = 1;
    Compiler c = compile(curr_mem(), def, k.text);
    std::string e = errors();
    EXPECT_EQ(listing(c, 1) + (e.empty() ? "" : " | " + e), k.expected) << k.text;
  }
}

TEST_F(FlowTest, ExceptionDeclarationsAndRaise) {
  const Case cases[] = {
      {"DECLARE a EXCEPTION; b EXCEPTION; BEGIN RAISE a; RAISE b 'msg'; END",
       "ADJ_SP 0 0; CONST_NULL; THROW 50001; CONST_STR 'msg'; THROW 50002; RET_NULL 1"},
      {"DECLARE a EXCEPTION 60000; b EXCEPTION; BEGIN RAISE b; END", "ADJ_SP 0 0; CONST_NULL; THROW 60001; RET_NULL 1"},
      {"DECLARE a EXCEPTION 50000; BEGIN NULL; END", "ADJ_SP 0 0; RET_NULL 1 | E19152 L1 C9 异常编号应大于50000"},
      {"DECLARE err_abort EXCEPTION; BEGIN NULL; END",
       "ADJ_SP 0 0; RET_NULL 1 | E19153 L1 C9 异常ERR_ABORT是系统预定义异常"},
      {"DECLARE a EXCEPTION 60000; b EXCEPTION 60000; a EXCEPTION; BEGIN NULL; END",
       "ADJ_SP 0 0; RET_NULL 1 | E19155 L1 C28 异常编号60000已被使用 | E19154 L1 C47 异常A已定义"},
      {"BEGIN RAISE nosuch; END", "ADJ_SP 0 0; RET_NULL 1 | E19183 L1 C7 未定义异常NOSUCH"},
      // A predefined name raises the error row's external code.
      {"BEGIN RAISE ERR_NO_DATA_FOUND; END", "ADJ_SP 0 0; CONST_NULL; THROW 19009; RET_NULL 1"},

  };
  check(cases, std::size(cases));
  // A bare RAISE in a handler re-raises: THROW 0.
  Compiler c = compile_text("BEGIN NULL; EXCEPTION WHEN OTHERS THEN RAISE; END");
  EXPECT_EQ(pltest::words(c, 6, 9), "1 -1 9");
  EXPECT_EQ(listing(c, 9), "CONST_NULL; THROW 0; GOTO 15 0; CLR_EX; RET_NULL 1");
  EXPECT_EQ(errors(), "");
  // An unknown handler name ends the section at its table.
  compile_text("BEGIN NULL; EXCEPTION WHEN nosuch THEN NULL; END");
  EXPECT_EQ(errors(), "E19183 L1 C23 未定义异常NOSUCH");
}

TEST_F(FlowTest, NestedScopesCountTowardTheLimit) {
  // The routine's scope and 99 blocks: accepted; one more block: 266.
  for (int depth : {99, 100}) {
    std::string text = "BEGIN ";
    for (int i = 0; i < depth; ++i) text += "BEGIN ";
    text += "NULL; ";
    for (int i = 0; i < depth; ++i) text += "END; ";
    text += "END";
    std::string got = unit_text(text.c_str());
    if (depth == 99) EXPECT_EQ(got.find("raised"), std::string::npos) << got.substr(0, 80);
    else EXPECT_EQ(got.substr(0, 12), "raised E266 ");
  }
  curr_thd()->err_level = 0;
}

}  // namespace
