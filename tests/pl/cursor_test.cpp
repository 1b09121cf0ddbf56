// Cursors in routines over table T: declarations with their queries
// numbered after the formal parameters, OPEN of declared cursors and REF
// CURSORs (static and dynamic), FETCH into values, records and collections,
// CLOSE, the cursor FOR loop over a declared cursor and cursor attributes.
#include <gtest/gtest.h>

#include <string>

#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_types.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::Case;
using CursorTest = pltest::SqlUnitTest;

// Compiles small routines and compares each listing, with the queued errors after " | ", against a
// fixed text. The table-driven tests hand their Case arrays to the fixture's check, while the last
// one parses and compiles by itself to look at a type in the finished Compiler. The operands
// depend on slot order: parameters first, then locals as declared, with a cursor variable taking a
// slot like the others, so moving a declaration changes the expected words. Words emitted before
// an error stay in the listing.
TEST_F(CursorTest, DeclareAndOpen) {
  // An argument of a cursor's query is pushed as its value and then its type number, in marker
  // order. For OPEN c(5) that is 5 with type 5 for k, then slot 0 with type 5 for v; the last two
  // operands of CONST_CURSOR are c's slot 1 and the argument count 2. A refused duplicate name
  // takes no slot, so ADJ_SP stays at 1 in those rows.
  const Case cases[] = {
      {"PROCEDURE p IS v INTEGER; CURSOR c(k INTEGER) IS SELECT A FROM T WHERE A > k AND A < v; "
       "BEGIN OPEN c(5); END",
        "ADJ_SP 2 0; CONST_I 5; CONST_I 5; LOAD_VAR 0; CONST_I 5; "
        "CONST_CURSOR 108 4 1 2 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE ((\"A\") > (:1)) AND ((\"A\") < (:2))]; "
        "RET_NULL 1"},
      {"PROCEDURE p IS CURSOR c(k INTEGER) IS SELECT A FROM T WHERE A > k; BEGIN OPEN c; END",
       "ADJ_SP 1 0; CONST_CURSOR 88 4 0 0 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") > (:1)]; "
       "RET_NULL 1 | E10023 游标C形实参数个数不相等"},
      {"PROCEDURE p IS CURSOR c IS SELECT A FROM T; BEGIN OPEN c FOR SELECT B FROM T; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19159 不能为CursorC指定SQL语句"},
      {"PROCEDURE p IS CURSOR c IS SELECT nosuch FROM T; BEGIN OPEN c; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19162 字段变量或函数NOSUCH不存在 | E5231 游标C创建失败"},
      {"PROCEDURE p IS CURSOR c IS SELECT A FROM T; c INTEGER; BEGIN NULL; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19173 同名变量C已定义"},
      {"PROCEDURE p IS CURSOR c IS SELECT A FROM T; CURSOR c IS SELECT B FROM T; BEGIN NULL; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19173 同名变量C已定义"},
      {"PROCEDURE p IS v INTEGER; BEGIN OPEN v; CLOSE v; CLOSE nosuch; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19156 变量V未定义 | E19156 变量NOSUCH未定义"},
  };
  check(cases, std::size(cases));
}

TEST_F(CursorTest, RefCursors) {
  // A dynamic OPEN pushes the statement text before the USING values; a static one pushes only the
  // values its query refers to. In both, x arrives as slot 0 followed by type 5. The FOR 42 row
  // still shows DYNA_CURSOR beside its error, since the wrong operand type queues a message
  // without stopping the instruction, whereas OPEN rc with no FOR emits nothing.
  const Case cases[] = {
      {"PROCEDURE p(x INTEGER) IS TYPE rt IS REF CURSOR; rc rt; "
       "BEGIN OPEN rc FOR 'SELECT A FROM T WHERE A = :1' USING x; CLOSE rc; END",
        "ADJ_SP 1 1; CONST_STR 'SELECT A FROM T WHERE A = :1'; LOAD_VAR 0; CONST_I 5; DYNA_CURSOR 0 1 1; "
        "CLOSE_CURSOR 1; RET_NULL 1"},
      {"PROCEDURE p IS TYPE rt IS REF CURSOR; rc rt; BEGIN OPEN rc FOR 42; END",
       "ADJ_SP 1 0; CONST_I 42; DYNA_CURSOR 0 0 0; RET_NULL 1 | E17061 动态SQL语句不是字符串类型"},
      {"PROCEDURE p IS TYPE rt IS REF CURSOR; rc rt; BEGIN OPEN rc; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19160 必须为打开REF CURSOR语句指定静态或动态SQL语句"},
      {"PROCEDURE p(x INTEGER) IS TYPE rt IS REF CURSOR; rc rt; BEGIN OPEN rc FOR SELECT B FROM T WHERE A = x; END",
       "ADJ_SP 1 1; LOAD_VAR 0; CONST_I 5; "
       "CONST_CURSOR 0 12 1 1 [ SELECT\r\n\"B\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") = (:1)]; RET_NULL 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(CursorTest, Fetch) {
  // CURSOR_NEXT comes once per row, then a FETCH with column, type and length, and a store, for
  // each scalar target. Type and length are the target's: column B gives FETCH 0 10 -1 into a
  // DATE, but type 30 and length 10 into CHAR(10). A record needs one type and length pair per
  // field and a single FETCH_REC. The bulk form passes its collection by reference and carries
  // LIMIT 100 as the last operand of FETCH_BULK.
  const Case cases[] = {
      {"PROCEDURE p IS a INTEGER; b CHAR(10); CURSOR c IS SELECT A, B FROM T; BEGIN FETCH c INTO a, b; END",
       "ADJ_SP 3 0; CURSOR_NEXT 2; LOAD_VAR 2; FETCH 0 5 -1; STO 0; LOAD_VAR 2; FETCH 1 30 10; "
       "STO_STR 1 10; RET_NULL 1"},
      {"PROCEDURE p IS a INTEGER; b CHAR(10); CURSOR c IS SELECT A, B, A FROM T; BEGIN FETCH c INTO a, b; END",
       "ADJ_SP 3 0; RET_NULL 1 | E16028 Fetch语句中字段数与目标变量个数不相符"},
      {"PROCEDURE p IS a INTEGER; b CHAR(10); TYPE rt IS REF CURSOR; c rt; BEGIN FETCH c INTO a, b; END",
       "ADJ_SP 3 0; CURSOR_NEXT 2; LOAD_VAR 2; FETCH 0 5 -1; STO 0; LOAD_VAR 2; FETCH 1 30 10; "
       "STO_STR 1 10; RET_NULL 1"},
      {"PROCEDURE p IS CURSOR c IS SELECT A FROM T; BEGIN FETCH c; END",
       "ADJ_SP 1 0; RET_NULL 1 | E10062 存贮过程中的Fetch语句必须指定INTO变量名"},
      {"PROCEDURE p IS r T%ROWTYPE; CURSOR c IS SELECT A, B FROM T; BEGIN FETCH c INTO r; END",
       "ADJ_SP 2 0; INIT_REC 0 2; CONST_I 5; CONST_I -1; CONST_I 30; CONST_I 10; FETCH_REC 1 2; STO_REC 0; "
       "RET_NULL 1"},
      {"PROCEDURE p IS d DATE; CURSOR c IS SELECT B FROM T; BEGIN FETCH c INTO d; END",
       "ADJ_SP 2 0; CURSOR_NEXT 1; LOAD_VAR 1; FETCH 0 10 -1; STO 0; RET_NULL 1"},
      {"PROCEDURE p IS TYPE tt IS TABLE OF INTEGER; tab tt; CURSOR c IS SELECT A FROM T; "
       "BEGIN FETCH c BULK COLLECT INTO tab LIMIT 100; END",
        "ADJ_SP 2 0; INIT_TAB 0 5; L_REF 0; CONST_I 1005; CONST_I 5; CONST_I -1; FETCH_BULK 1 1 100; "
        "RET_NULL 1"},
      {"PROCEDURE p IS TYPE tt IS TABLE OF INTEGER INDEX BY VARCHAR(10); tab tt; CURSOR c IS SELECT A FROM T; "
       "BEGIN FETCH c BULK COLLECT INTO tab; END",
        "ADJ_SP 2 0; INIT_ITAB 0 5 30; L_REF 0; RET_NULL 1 | E5146 接收批量数据的Indexby表TAB的键类型必须是Integer兼容类型"},
      {"PROCEDURE p IS v INTEGER; CURSOR c IS SELECT A FROM T; BEGIN FETCH c BULK COLLECT INTO v; END",
       "ADJ_SP 2 0; L_REF 0; RET_NULL 1 | E17058 Fetch bulk语句目标变量V不是集合类型"},
      // A record of the cursor's row.
      {"PROCEDURE p IS CURSOR c IS SELECT A, B FROM T; r c%ROWTYPE; BEGIN FETCH c INTO r; END",
       "ADJ_SP 2 0; INIT_REC 1 2; CONST_I 5; CONST_I -1; CONST_I 30; CONST_I 10; FETCH_REC 0 2; STO_REC 1; "
       "RET_NULL 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(CursorTest, ForLoopsAndAttributes) {
  // Jump operands are word positions counted with the routine's header word at 0. ADJ_SP starts at
  // 1 and CURSOR_NEXT at 13, so REP 13 asks for the next row, JMP 19 enters the body and JZ 29
  // leaves for CLOSE_CURSOR, which therefore also runs when the query has no rows. r.A becomes a
  // direct FETCH of column 0, and the unused column B is not read. The loop variable has its own
  // slot, even where v is no cursor.
  const Case cases[] = {
      {"PROCEDURE p IS v INTEGER; CURSOR c(k INTEGER) IS SELECT A, B FROM T WHERE A > k; "
       "BEGIN FOR r IN c(3) LOOP v := r.A; END LOOP; END",
        "ADJ_SP 3 0; CONST_I 3; CONST_I 5; "
        "CONST_CURSOR -1 4 1 1 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"\r\nWHERE (\"A\") > (:1)]; "
        "CURSOR_NEXT 1; JZ 29; JMP 19; LOAD_VAR 1; FETCH 0 5 -1; STO 0; REP 13; "
        "CLOSE_CURSOR 1; RET_NULL 1"},
      {"PROCEDURE p IS v INTEGER; BEGIN FOR r IN v LOOP NULL; END LOOP; END",
       "ADJ_SP 2 0; RET_NULL 1 | E19178 For语句中变量V不是游标"},
      {"PROCEDURE p IS b BOOLEAN; n INTEGER; CURSOR c IS SELECT A FROM T; BEGIN b := c%NOTFOUND; n := c%ROWCOUNT; END",
       "ADJ_SP 3 0; GET_CUR_ATTR 2 1; STO 0; GET_CUR_ATTR 2 3; STO 1; RET_NULL 1"},
  };
  check(cases, std::size(cases));
}

// A REF CURSOR type shared by two variables keeps no row: the row of a
// static OPEN belongs to the opened variable alone.
TEST_F(CursorTest, RefCursorRowOnACopy) {
  // The two OPENs select different columns, so a row kept in the shared type could describe only
  // one of them.
  const char* text =
      "PROCEDURE p IS TYPE rt IS REF CURSOR; a rt; b rt; BEGIN OPEN a FOR SELECT A FROM T; OPEN b FOR SELECT B FROM T; END";
  auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
  // The parsed statement can be a wrapper around the routine; compile needs the ProcDef inside it.
  if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
  Compiler c = compile(curr_mem(), reinterpret_cast<ProcDef*>(n), text);
  // Checked first, because an OPEN that failed to compile could also leave the row null.
  EXPECT_EQ(pltest::take_errors(*curr_thd(), false), "");
  // Asserted, since the next line reads the first element. rt is declared once, and the variables
  // a and b add no entries.
  ASSERT_EQ(length(c.unit_types), 1);
  auto* shared = static_cast<PlCursorType*>(lfirst(c.unit_types));
  EXPECT_EQ(shared->type_id, TYPE_REFCUR);
  EXPECT_EQ(shared->row, nullptr);
}

}  // namespace
