// EXECUTE in routines: calls as statements and EXECUTE IMMEDIATE with its
// USING values and INTO or BULK COLLECT targets.
#include <gtest/gtest.h>

#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::Case;
using ExecuteTest = pltest::SqlUnitTest;

TEST_F(ExecuteTest, Immediate) {
  const Case cases[] = {
      {"BEGIN EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = :1' USING 5; END",
       "ADJ_SP 0 0; CONST_STR 'DELETE FROM T WHERE A = :1'; CONST_I 5; CONST_I 5; DYNA_SQL 1; RET_NULL 1"},
      {"BEGIN EXECUTE IMMEDIATE 42; END", "ADJ_SP 0 0; CONST_I 42; RET_NULL 1 | E10064 Execute immedate语句的参数必须是字符串类型"},
      {"BEGIN EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = :1' USING nosuch; END",
       "ADJ_SP 0 0; CONST_STR 'DELETE FROM T WHERE A = :1'; RET_NULL 1 | E17021 表达式\"NOSUCH\"错误"},
      // The targets are pushed by reference; the columns are known only at
      // run time.
      {"DECLARE a INTEGER; b CHAR(10); BEGIN EXECUTE IMMEDIATE 'SELECT A, B FROM T' INTO a, b; END",
       "ADJ_SP 2 0; CONST_STR 'SELECT A, B FROM T'; L_REF 0; CONST_I 5; CONST_I -1; L_REF 1; CONST_I 30; "
       "CONST_I 10; DYNSQL_INTO 2 0; RET_NULL 1"},
      {"DECLARE r T%ROWTYPE; BEGIN EXECUTE IMMEDIATE 'SELECT A, B FROM T WHERE A = :1' USING 1 INTO r; END",
       "ADJ_SP 1 0; INIT_REC 0 2; CONST_STR 'SELECT A, B FROM T WHERE A = :1'; CONST_I 1; CONST_I 5; "
       "L_REF 0; CONST_I 5; CONST_I -1; CONST_I 30; CONST_I 10; DYNSQL_INTO_REC 2 1; RET_NULL 1"},
      {"DECLARE TYPE tt IS TABLE OF INTEGER; t2 tt; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO t2 LIMIT 10; END",
       "ADJ_SP 1 0; INIT_TAB 0 5; CONST_STR 'x'; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; "
       "DYNSQL_BULK 1 10 0; RET_NULL 1"},
      {"DECLARE TYPE tt IS TABLE OF INTEGER; t2 tt; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO t2; END",
       "ADJ_SP 1 0; INIT_TAB 0 5; CONST_STR 'x'; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; "
       "DYNSQL_BULK 1 0 0; RET_NULL 1"},
      {"DECLARE TYPE tt IS TABLE OF INTEGER; t2 tt; s CHAR(20); BEGIN EXECUTE IMMEDIATE s BULK COLLECT INTO t2 LIMIT 10; END",
       "ADJ_SP 2 0; INIT_TAB 0 5; LOAD_VAR 1; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; "
       "DYNSQL_BULK 1 10 0; RET_NULL 1"},
      {"DECLARE TYPE tt IS TABLE OF INTEGER; tab tt; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO tab; END",
       "ADJ_SP 1 0; INIT_TAB 0 5; CONST_STR 'x'; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; "
       "DYNSQL_BULK 1 0 0; RET_NULL 1"},
      // USING comes before INTO: the other order does not parse, and its
      // queued syntax error stays with it, not with the case after it.
      {"DECLARE TYPE tt IS TABLE OF INTEGER; tab tt; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO tab USING 1; END",
       "raised E90 语法错误"},
      {"DECLARE TYPE tt IS TABLE OF INTEGER; tab tt; s CHAR(20) := 'SELECT A FROM T'; BEGIN EXECUTE IMMEDIATE s BULK COLLECT INTO tab LIMIT 10; END",
       "ADJ_SP 2 0; INIT_TAB 0 5; CONST_STR 'SELECT A FROM T'; STO_STR 1 20; LOAD_VAR 1; L_REF 0; CONST_I 1005; "
       "CONST_I 5; CONST_I -1; DYNSQL_BULK 1 10 0; RET_NULL 1"},
      // A LIMIT of a variable lies above the targets (limit word -1).
      {"DECLARE TYPE tt IS TABLE OF INTEGER; t2 tt; n INTEGER; BEGIN EXECUTE IMMEDIATE 'x' BULK COLLECT INTO t2 LIMIT n; END",
       "ADJ_SP 2 0; INIT_TAB 0 5; CONST_STR 'x'; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; LOAD_VAR 1; "
       "DYNSQL_BULK 1 -1 0; RET_NULL 1"},
      {"DECLARE v INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT A FROM T' BULK COLLECT INTO v; END",
       "ADJ_SP 1 0; CONST_STR 'SELECT A FROM T'; L_REF 0; RET_NULL 1 | E17058 Fetch bulk语句目标变量V不是集合类型"},
  };
  check(cases, std::size(cases));
}

TEST_F(ExecuteTest, Calls) {
  const Case cases[] = {
      // The status a call leaves is dropped.
      {"PROCEDURE p(a INTEGER) IS BEGIN IF a > 0 THEN p(a - 1); EXECUTE p(0); END IF; END",
       "ADJ_SP 0 1; LOAD_VAR 0; CONST_I 0; CMPJGI 11 27; LOAD_VAR 0; CONST_I 1; SUB_I; LCALL 0; POP; "
       "CONST_I 0; LCALL 0; POP; GOTO 27 0; RET_NULL 1"},
      {"BEGIN nosuch(1); END", "ADJ_SP 0 0; RET_NULL 1 | E17021 表达式\"NOSUCH\"(1)错误"},
  };
  check(cases, std::size(cases));
}

}  // namespace

namespace {

// The status a call statement stores into its variable (the second
// dialect's EXEC @s = p(...), built here on the parsed call) is converted
// from INTEGER to the variable's type.
TEST_F(ExecuteTest, StatusIntoAVariable) {
  const char* text = "PROCEDURE p(a INTEGER) IS s NUMERIC(10,2); BEGIN p(1); END";
  auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
  if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
  auto* def = reinterpret_cast<ProcDef*>(n);
  auto* call = static_cast<ExecuteStmt*>(lfirst(def->body));
  ASSERT_EQ(call->h.tag, T_ExecuteStmt);
  auto* s = make_node<Ident>(T_Ident);
  s->name = const_cast<char*>("S");
  call->result_var = reinterpret_cast<Node*>(s);
  Compiler c = compile(curr_mem(), def, text);
  EXPECT_EQ(pltest::take_errors(*curr_thd(), false), "");
  EXPECT_EQ(pltest::listing(c, 1), "ADJ_SP 1 1; CONST_I 1; LCALL 0; TYPE_CONVERT 5 -1 7 -1; STO_N 1 655362; RET_NULL 1");
}

}  // namespace
