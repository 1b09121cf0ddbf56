// FORALL in routines over table T: the statement prepared before the loop
// and released after it, its values pushed before every run, the three
// forms of the loop and their errors.
#include <gtest/gtest.h>

#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::Case;
using ForallTest = pltest::SqlUnitTest;

// With the header word at 0 and ADJ_SP at 1, the loop head in the first case is word 11, where the
// upper bound is loaded. CMPJGEI 18 30 asks whether bound >= i, going to 18 for a run and to 30,
// the FREE_DML, otherwise. For 1 .. 0 the test is 0 >= 1, so it goes straight to 30 and EXE_DML
// never runs.
TEST_F(ForallTest, Ranges) {
  // Slots go to parameters, then locals, then the loop variable, then the prepared statement: in
  // the second case n is 0, s 1, i 2 and the statement 3. Each value is pushed with its type id
  // after it (5 for INTEGER, 30 for CHAR), and EXE_DML names the statement's slot and the number
  // of values, so reading i and s gives EXE_DML 3 2.
  const Case cases[] = {
      // An empty range still prepares and releases the statement.
      {"BEGIN FORALL i IN 1 .. 0 INSERT INTO T VALUES (i, 'x'); END",
       "ADJ_SP 2 0; CONST_DML 4 1 [ INSERT INTO \"T\" VALUES (:1,'x')]; CONST_I 1; STO 0; CONST_I 0; "
       "LOAD_VAR 0; CMPJGEI 18 30; LOAD_VAR 0; CONST_I 5; EXE_DML 1 1; INC_I 0; GOTO 11 0; FREE_DML 1; "
       "RET_NULL 1"},
      // The upper bound is evaluated before every run; two values read.
      {"PROCEDURE p(n INTEGER) IS s CHAR(10); BEGIN FORALL i IN 1 .. n INSERT INTO T VALUES (i, s); END",
       "ADJ_SP 3 1; CONST_DML 4 3 [ INSERT INTO \"T\" VALUES (:1,:2)]; CONST_I 1; STO 2; LOAD_VAR 0; "
       "LOAD_VAR 2; CMPJGEI 18 34; LOAD_VAR 2; CONST_I 5; LOAD_VAR 1; CONST_I 30; EXE_DML 3 2; INC_I 2; "
       "GOTO 11 0; FREE_DML 3; RET_NULL 1"},
      {"PROCEDURE p(n INTEGER) IS BEGIN FORALL i IN 1 .. n EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = :1' USING i; END",
       "ADJ_SP 2 1; CONST_STR 'DELETE FROM T WHERE A = :1'; DYNA_DML 2; CONST_I 1; STO 1; LOAD_VAR 0; "
       "LOAD_VAR 1; CMPJGEI 19 31; LOAD_VAR 1; CONST_I 5; EXE_DML 2 1; INC_I 1; GOTO 12 0; FREE_DML 2; "
       "RET_NULL 1"},
      {"PROCEDURE p(n INTEGER) IS BEGIN FORALL i IN 1 .. n EXECUTE IMMEDIATE 5; END",
       "ADJ_SP 1 1; CONST_I 5; RET_NULL 1 | E17078 动态SQL的语句产生表达式5不是字符串类型"},
      {"BEGIN FORALL i IN 1 .. 'x' || 'y' DELETE FROM T WHERE A = i; END",
       "ADJ_SP 2 0; CONST_DML 4 1 [ DELETE \"T\" WHERE (\"A\") = (:1)]; CONST_I 1; STO 0; CONST_STR 'x'; "
       "CONST_STR 'y'; ADD_STR; TYPE_CONVERT 30 -1 5 -1; LOAD_VAR 0; CMPJGEI 26 38; LOAD_VAR 0; CONST_I 5; "
       "EXE_DML 1 1; INC_I 0; GOTO 11 0; FREE_DML 1; RET_NULL 1"},
      // A statement that does not analyse leaves no loop.
      {"BEGIN FORALL i IN 1 .. 3 DELETE FROM nosuch WHERE A = i; END", "ADJ_SP 1 0; RET_NULL 1 | E19162 表或视图NOSUCH不存在"},
      // The loop variable is read, never assigned.
      {"BEGIN FORALL i IN 1 .. 3 DELETE FROM T WHERE A = i RETURNING A INTO i; END",
       "ADJ_SP 2 0; CONST_DML 4 1 [ DELETE \"T\" WHERE (\"A\") = (:1) RETURNING \"A\"]; CONST_I 1; STO 0; "
       "CONST_I 3; LOAD_VAR 0; CMPJGEI 18 27; LOAD_VAR 0; CONST_I 5; INC_I 0; GOTO 11 0; FREE_DML 1; "
       "RET_NULL 1 | E19174 变量I不可赋值"},
  };
  // The last two cases fail at different stages. An unknown table stops before CONST_DML, so only
  // ADJ_SP and the return remain. A bad RETURNING target is found once the loop has begun: EXE_DML
  // is missing, but the increment, the jump back and FREE_DML are still emitted, and the exit
  // target moves from 30 to 27.
  check(cases, std::size(cases));
}

// INDICES OF walks the collection's own keys: TAB_FIRST gives the first, TAB_NEXT the one after,
// and a NULL key ends the loop at FREE_DML. Both i and n(i) are pushed in the first case, although
// the statement text refers only to :2, hence EXE_DML 2 2.
TEST_F(ForallTest, Collections) {
  // BETWEEN replaces the NULL test by bounds: ITAB_FIRST_AT starts from 'b' and CMPJLES stops once
  // the key is past 'd'. VALUES OF needs one more slot, since the key (slot 1) and the element
  // copied into i (slot 2) are kept apart, which puts the statement in slot 3. Its elements must
  // be integers, so CHAR(3) gives 9027.
  const Case cases[] = {
      {"DECLARE TYPE nt IS TABLE OF INTEGER; n nt; BEGIN FORALL i IN INDICES OF n DELETE FROM T WHERE A = n(i); END",
       "ADJ_SP 3 0; INIT_TAB 0 5; CONST_DML 4 2 [ DELETE \"T\" WHERE (\"A\") = (:2)]; LOAD_VAR 0; "
       "TAB_FIRST; STO 1; LOAD_VAR 1; IF NULL 44 20; LOAD_VAR 1; CONST_I 5; LOAD_VAR 0; LOAD_VAR 1; "
       "GET_TAB_MEMBER; CONST_I 5; EXE_DML 2 2; LOAD_VAR 0; LOAD_VAR 1; TAB_NEXT; STO 1; GOTO 15 0; "
       "FREE_DML 2; RET_NULL 1"},
      {"DECLARE TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(5); m it; "
       "BEGIN FORALL k IN INDICES OF m BETWEEN 'b' AND 'd' DELETE FROM T WHERE B = k; END",
        "ADJ_SP 3 0; INIT_ITAB 0 5 30; CONST_DML 4 2 [ DELETE \"T\" WHERE (\"B\") = (:1)]; LOAD_VAR 0; "
        "CONST_STR 'b'; ITAB_FIRST_AT; STO 1; LOAD_VAR 1; CONST_STR 'd'; CMPJLES 25 42; LOAD_VAR 1; "
        "CONST_I 30; EXE_DML 2 1; LOAD_VAR 0; LOAD_VAR 1; ITAB_NEXT; STO 1; GOTO 18 0; FREE_DML 2; RET_NULL 1"},
      {"DECLARE TYPE nt IS TABLE OF INTEGER; n nt; BEGIN FORALL i IN VALUES OF n DELETE FROM T WHERE A = i; END",
       "ADJ_SP 4 0; INIT_TAB 0 5; CONST_DML 4 3 [ DELETE \"T\" WHERE (\"A\") = (:1)]; LOAD_VAR 0; "
       "TAB_FIRST; STO 1; LOAD_VAR 1; IF NULL 44 20; LOAD_VAR 0; LOAD_VAR 1; GET_TAB_MEMBER; STO 2; "
       "LOAD_VAR 2; CONST_I 5; EXE_DML 3 1; LOAD_VAR 0; LOAD_VAR 1; TAB_NEXT; STO 1; GOTO 15 0; FREE_DML 3; "
       "RET_NULL 1"},
      {"DECLARE TYPE nt IS TABLE OF CHAR(3); n nt; BEGIN FORALL i IN VALUES OF n DELETE FROM T WHERE A = i; END",
       "ADJ_SP 1 0; INIT_TAB 0 30; RET_NULL 1 | E9027 统计N的成员变量类型不是整型"},
      {"DECLARE v INTEGER; BEGIN FORALL i IN INDICES OF v DELETE FROM T WHERE A = i; END",
       "ADJ_SP 1 0; RET_NULL 1 | E17080 变量V不是集合类型"},
      {"BEGIN FORALL i IN INDICES OF nosuch DELETE FROM T WHERE A = i; END",
       "ADJ_SP 0 0; RET_NULL 1 | E19176 统计变量NOSUCH未定义"},
      {"DECLARE TYPE rt IS RECORD (n INTEGER); r rt; BEGIN FORALL i IN INDICES OF r.n DELETE FROM T WHERE A = i; END",
       "ADJ_SP 1 0; INIT_REC 0 1; RET_NULL 1 | E19177 统计变量标识符\"R\".\"N\"错误"},
  };
  check(cases, std::size(cases));
}

// The grammar builds FORALL over data changes and EXECUTE only; any other
// statement under it is refused without code.
TEST_F(ForallTest, OtherStatementsRefused) {
  const char* text = "BEGIN FORALL i IN 1 .. 3 DELETE FROM T WHERE A = i; END";
  // The parsed tree is kept so that it can be altered before compiling. The tag checks confirm the
  // node types before the body and the dml member are used through the casts.
  auto* def = static_cast<ProcDef*>(lfirst(parse_fragment(text, 0)));
  ASSERT_EQ(def->h.tag, T_ProcDef);
  auto* f = static_cast<ForallStmt*>(lfirst(def->body));
  ASSERT_EQ(f->h.tag, T_ForallStmt);
  // Only the statement under FORALL is swapped; the range and the loop variable stay valid, so the
  // error can come only from the statement's kind.
  f->dml = reinterpret_cast<Node*>(make_node<NullStmt>(T_NullStmt));
  Compiler c = compile(curr_mem(), def, text);
  EXPECT_EQ(pltest::take_errors(*curr_thd(), false), "E17079 Forall语句的子句类型错误");
  // One slot is reserved where a complete loop over this range takes two, because the refusal
  // comes before a slot is taken for a prepared statement.
  EXPECT_EQ(pltest::listing(c, 1), "ADJ_SP 1 0; RET_NULL 1");
}

}  // namespace
