// TSQL routines and batches compile with the same compiler as the default
// dialect: a TSQL text and its default-dialect equivalent give the same
// code, and the forms only TSQL has (RAISERROR, TRY/CATCH, DECLARE in the
// body, label lines) compile to what the runtime expects.
#include <gtest/gtest.h>

#include <string>

#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/error.h"
#include "server/list.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::listing;

class TsqlUnitTest : public pltest::PlTest {
 protected:
  // A TSQL CREATE PROCEDURE/FUNCTION's routine, or a batch as the block the
  // request handler makes of it.
  ProcDef* tsql_routine(const char* text) {
    List* stmts = parse_str(text, false, DIALECT_TSQL);
    auto* n = static_cast<Node*>(lfirst(stmts));
    if (n->tag == T_CreProcedureStmt) return reinterpret_cast<ProcDef*>(reinterpret_cast<CreProcedureStmt*>(n)->proc);
    auto* def = make_node<ProcDef>(T_ProcDef);
    def->ext_language = const_cast<char*>("TSQL");
    def->body = stmts;
    return def;
  }

  // The listing after the header word, then " | errors" when any.
  std::string tsql_unit(const char* text) {
    Compiler c;
    try {
      c = compile(curr_mem(), tsql_routine(text), text);
    } catch (const QVEx& x) {
      return "raised E" + std::to_string(x.err_no) + " " + errors();
    }
    std::string e = errors();
    return listing(c, 1) + (e.empty() ? "" : " | " + e);
  }

  std::string psql_unit(const char* text) {
    Compiler c = compile(curr_mem(), routine(text), text);
    std::string e = errors();
    return listing(c, 1) + (e.empty() ? "" : " | " + e);
  }
};

TEST_F(TsqlUnitTest, SameCodeAsTheDefaultDialect) {
  const struct {
    const char* tsql;
    const char* psql;
  } pairs[] = {
      {"CREATE PROCEDURE p @a INTEGER AS DECLARE @b INTEGER = 1 SET @b = @a + @b "
       "IF @b > 2 SET @b = 0 ELSE SET @b = 1 WHILE @b < 5 SET @b = @b + 1 RETURN @b",
       "PROCEDURE p(a INTEGER) IS b INTEGER := 1; BEGIN b := a + b; IF b > 2 THEN b := 0; ELSE b := 1; END IF; "
       "WHILE b < 5 LOOP b := b + 1; END LOOP; RETURN b; END"},
      {"CREATE FUNCTION f(@x INTEGER) RETURNS INTEGER AS RETURN @x * 2",
       "FUNCTION f(x INTEGER) RETURN INTEGER IS BEGIN RETURN x * 2; END"},
      {"CREATE PROCEDURE p @a INTEGER AS IF @a > 0 EXEC p 0 PRINT 'done'",
       "PROCEDURE p(a INTEGER) IS BEGIN IF a > 0 THEN EXECUTE p(0); END IF; SEND_MSG('done'); END"},
      {"CREATE PROCEDURE p @a INTEGER = 3 AS DECLARE @b INTEGER = 0 WHILE @b < @a BEGIN SET @b = @b + 1 "
       "IF @b = 2 CONTINUE IF @b = 3 BREAK END",
       "PROCEDURE p(a INTEGER DEFAULT 3) IS b INTEGER := 0; BEGIN WHILE b < a LOOP BEGIN b := b + 1; "
       "IF b = 2 THEN CONTINUE; END IF; IF b = 3 THEN EXIT; END IF; END; END LOOP; END"},
      {"CREATE PROCEDURE p AS DECLARE @b INTEGER = 0 again: SET @b = @b + 1 IF @b < 3 GOTO again",
       "PROCEDURE p IS b INTEGER := 0; BEGIN <<again>> b := b + 1; IF b < 3 THEN GOTO again; END IF; END"},
      {"CREATE PROCEDURE p @a INTEGER, @r INTEGER OUTPUT AS IF @a > 0 EXEC p 0, @r OUTPUT SET @r = 5",
       "PROCEDURE p(a INTEGER, r OUT INTEGER) IS BEGIN IF a > 0 THEN p(0, r); END IF; r := 5; END"},
      {"CREATE PROCEDURE p @a INTEGER AS DECLARE @b INTEGER, @c INTEGER SELECT @b = @a + 1, @c = 2",
       "PROCEDURE p(a INTEGER) IS b INTEGER; c INTEGER; BEGIN SELECT a + 1, 2 INTO b, c; END"},
      {"CREATE PROCEDURE p AS EXECUTE ('SELECT 1')", "PROCEDURE p IS BEGIN EXECUTE IMMEDIATE 'SELECT 1'; END"},
  };
  for (const auto& p : pairs) {
    std::string t = tsql_unit(p.tsql);
    EXPECT_EQ(t, psql_unit(p.psql)) << p.tsql;
    EXPECT_EQ(t.find(" | "), std::string::npos) << p.tsql << ": " << t;
  }
}

TEST_F(TsqlUnitTest, FormsOfTheDialect) {
  const pltest::Case cases[] = {
      // RAISERROR: a text is RAISE_S, a number RAISE_T; each further
      // argument is followed by its type id.
      {"RAISERROR('text', 16, 1)", "ADJ_SP 0 0; CONST_STR 'text'; CONST_I 16; CONST_I 1; RAISE_S 0; RET_NULL 1"},
      {"RAISERROR(50005, 16, 1, 'a')",
       "ADJ_SP 0 0; CONST_I 50005; CONST_I 16; CONST_I 1; CONST_STR 'a'; CONST_I 30; RAISE_T 1; RET_NULL 1"},
      {"RAISERROR('x', 16)", "raised E549 "},
      {"RAISERROR(1.5, 16, 1)", "ADJ_SP 0 0; CONST_N 1.5 s1/2; RET_NULL 1 | E10025 参数类型错误"},
      {"RAISERROR('x', 'y', 1)", "ADJ_SP 0 0; CONST_STR 'x'; CONST_STR 'y'; RET_NULL 1 | E10025 参数类型错误"},
      // TRY/CATCH: the frame's table ip is the CATCH statements', which end
      // with CLR_EX.
      {"BEGIN TRY RETURN END TRY BEGIN CATCH RETURN 1 END CATCH",
       "ADJ_SP 0 0; PUSH_FRAME 11; RET_NULL 2; GOTO 17 0; CONST_L 1; RET 2; CLR_EX; POP_FRAME; RET_NULL 1"},
      // DECLARE in the middle of a batch; an unknown variable; a label line
      // naming the loop after it.
      {"DECLARE @a INTEGER = 1 SET @a = 2 DECLARE @b INTEGER SET @b = @a",
       "ADJ_SP 2 0; CONST_I 1; STO 0; CONST_I 2; STO 0; LOAD_VAR 0; STO 1; RET_NULL 1"},
      // EXEC @s = p converts the INTEGER status to the variable's type.
      {"CREATE PROCEDURE p @a INTEGER AS DECLARE @s NUMERIC(10,2) EXEC @s = p 1",
       "ADJ_SP 1 1; CONST_I 1; LCALL 0; TYPE_CONVERT 5 -1 7 -1; STO_N 1 655362; RET_NULL 1"},
      {"PRINT @nope", "ADJ_SP 0 0; RET_NULL 1 | E19140 参变量\"NOPE\"错误"},
      {"l: WHILE 1 = 1 BEGIN BREAK l END",
       "ADJ_SP 0 0; CONST_I 1; CONST_I 1; CMPJEI 11 19; PUSH_FRAME 0; GOTO 19 1; POP_FRAME; REP 4; RET_NULL 1"},
      {"GOTO nowhere", "ADJ_SP 0 0; RET_NULL 1 | E5241 标号语句NOWHERE不存在"},
      // SP_EXECUTESQL: text, declarations (NULL without), the values, then
      // their type ids; a named argument takes its declaration's place, an
      // OUTPUT one (named or by position) goes by reference.
      {"EXEC sp_executesql N'SELECT 1'", "ADJ_SP 0 0; CONST_STR 'SELECT 1'; CONST_NULL; DYNA_TSQL 0; RET_NULL 1"},
      {"DECLARE @n INTEGER EXEC sp_executesql N'SELECT @c = 1', N'@a INT, @c INT OUTPUT', @c = @n OUTPUT, @a = 7",
       "ADJ_SP 1 0; CONST_STR 'SELECT @c = 1'; CONST_STR '@a INT, @c INT OUTPUT'; CONST_I 7; L_REF 0; CONST_I 5; "
       "CONST_I 5; DYNA_TSQL 2; RET_NULL 1"},
      {"DECLARE @n INTEGER EXEC sp_executesql N'SELECT @c = 1', N'@a INT, @c INT OUTPUT', 7, @n OUTPUT",
       "ADJ_SP 1 0; CONST_STR 'SELECT @c = 1'; CONST_STR '@a INT, @c INT OUTPUT'; CONST_I 7; L_REF 0; CONST_I 5; "
       "CONST_I 5; DYNA_TSQL 2; RET_NULL 1"},
      {"EXEC sp_executesql N'x', N'@a INT', @b = 1", "ADJ_SP 0 0; CONST_STR 'x'; CONST_STR '@a INT'; RET_NULL 1 | E17021 表达式B错误"},
      {"EXEC sp_executesql 5", "ADJ_SP 0 0; CONST_I 5; RET_NULL 1 | E17021 表达式\"SP_EXECUTESQL\"(5)错误"},
      // INSERT ... EXECUTE of a text: the target with its columns quoted.
      {"INSERT INTO t (a, b) EXEC ('SELECT 1, 2')",
       "ADJ_SP 0 0; CONST_STR 'SELECT 1, 2'; CONST_STR '\"T\"(\"A\",\"B\")'; DYNSQL_INSERT 0; RET_NULL 1"},
      // Of a routine: only a stored procedure's call (CALL_INTO) takes rows.
      {"INSERT INTO t EXEC p", "ADJ_SP 0 0; RET_NULL 1 | E17021 表达式\"P\"()错误"},
      {"CREATE PROCEDURE p @a INTEGER AS INSERT INTO t EXEC p 1", "ADJ_SP 0 1; CONST_I 1; LCALL 0; RET_NULL 1 | E17021 L1 C34 表达式\"P\"(1)错误"},
      // EXEC @r = text names the routine at run time.
      {"DECLARE @r INTEGER EXEC @r = 'p' 1", "ADJ_SP 1 0; CONST_STR 'p'; CONST_I 1; CONST_I 5; DYNA_EXEC 1; STO 0; RET_NULL 1"},
  };
  for (const auto& k : cases) EXPECT_EQ(tsql_unit(k.text), k.expected) << k.text;
}

}  // namespace
