// SQL statements in routines over a table read from catalog rows: SELECT
// INTO and the data changes analysed, their variables numbered in the
// stored text and pushed before CONST_DML; other SQL kept as written and
// run as dynamic SQL; the statements a routine refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::listing;

using pltest::Case;
using SqlStmtTest = pltest::SqlUnitTest;

TEST_F(SqlStmtTest, SelectInto) {
  const Case cases[] = {
      // Without FROM: assignments, no query.
      {"DECLARE v INTEGER; w CHAR(5); BEGIN SELECT v + 1, 'x' INTO v, w; END",
       "ADJ_SP 2 0; LOAD_VAR 0; CONST_I 1; ADD_I; STO 0; CONST_STR 'x'; STO_STR 1 5; RET_NULL 1"},
      {"DECLARE v INTEGER; BEGIN SELECT 1, 2 INTO v; END", "ADJ_SP 1 0; RET_NULL 1 | E19181 变量个数与值个数不相同"},
      // The variables become :1, :2 in the stored text (without the INTO
      // clause) and are pushed with their type ids before CONST_DML; the
      // statement takes its own slot (3).
      {"PROCEDURE p(i INTEGER, s CHAR(10)) IS v INTEGER; BEGIN SELECT A INTO v FROM T WHERE B = s AND A > i; END",
       "ADJ_SP 2 2; LOAD_VAR 1; CONST_I 30; LOAD_VAR 0; CONST_I 5; CONST_DML 4 3 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\n"
       "WHERE ((\"B\") = (:1)) AND ((\"A\") > (:2))]; L_REF 2; CONST_I 5; CONST_I -1; EXE_DML_INTO 3 1 2; "
       "FREE_DML 3; RET_NULL 1"},
      {"DECLARE v INTEGER; BEGIN SELECT A, B INTO v FROM T; END",
       "ADJ_SP 2 0; CONST_DML 4 1 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; L_REF 0; FREE_DML 1; RET_NULL 1 | "
       "E16028 Fetch语句中字段数与目标变量个数不相符"},
      {"DECLARE v INTEGER; w DATE; BEGIN SELECT A, B INTO v, w FROM T; END",
       "ADJ_SP 3 0; CONST_DML 4 2 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; L_REF 0; CONST_I 5; CONST_I -1; "
       "L_REF 1; CONST_I 10; CONST_I -1; EXE_DML_INTO 2 2 0; FREE_DML 2; RET_NULL 1"},
      {"DECLARE v INTEGER; w TABLE OF INTEGER; BEGIN SELECT A, B INTO v, w FROM T; END",
       "ADJ_SP 3 0; INIT_TAB 1 5; CONST_DML 4 2 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; L_REF 0; CONST_I 5; "
       "CONST_I -1; L_REF 1; FREE_DML 2; RET_NULL 1 | E16029 Fetch字段类型与变量W类型不兼容"},
      // A record of matching fields takes the whole row.
      {"DECLARE r T%ROWTYPE; BEGIN SELECT A, B INTO r FROM T; END",
       "ADJ_SP 2 0; INIT_REC 0 2; CONST_DML 4 1 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; L_REF 0; CONST_I 5; "
       "CONST_I -1; CONST_I 30; CONST_I 10; EXE_DML_REC 1 2 0; FREE_DML 1; RET_NULL 1"},
      {"DECLARE r T%ROWTYPE; BEGIN SELECT A INTO r FROM T; END",
       "ADJ_SP 2 0; INIT_REC 0 2; CONST_DML 4 1 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"]; L_REF 0; FREE_DML 1; RET_NULL 1 | "
       "E17059 集合变量R与游标结果类型不符"},
      // BULK COLLECT: each target a collection, pushed with its kind and
      // member type.
      {"DECLARE v TABLE OF INTEGER; BEGIN SELECT A BULK COLLECT INTO v FROM T; END",
       "ADJ_SP 2 0; INIT_TAB 0 5; CONST_DML 4 1 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"]; L_REF 0; CONST_I 1005; CONST_I 5; "
       "CONST_I -1; EXE_DML_BULK 1 1 0; FREE_DML 1; RET_NULL 1"},
      {"DECLARE v INTEGER; BEGIN SELECT A BULK COLLECT INTO v FROM T; END",
       "ADJ_SP 2 0; CONST_DML 4 1 [ SELECT\r\n\"A\"\r\nFROM\r\n\"T\"]; L_REF 0; FREE_DML 1; RET_NULL 1 | "
       "E17058 Fetch bulk语句目标变量V不是集合类型"},
      {"DECLARE TYPE rt IS RECORD (a INTEGER, b CHAR(10)); TYPE tt IS TABLE OF rt; v tt; "
       "BEGIN SELECT A, B BULK COLLECT INTO v FROM T; END",
       "ADJ_SP 2 0; INIT_TAB 0 1003; CONST_DML 4 1 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; L_REF 0; "
       "CONST_I 1005; CONST_I 5; CONST_I -1; CONST_I 30; CONST_I 10; EXE_DML_BULK_REC 1 2 0; FREE_DML 1; RET_NULL 1"},
      {"DECLARE v INTEGER; BEGIN SELECT nosuch INTO v FROM T; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19162 字段变量或函数NOSUCH不存在"},
  };
  check(cases, std::size(cases));
}

TEST_F(SqlStmtTest, DataChanges) {
  const Case cases[] = {
      {"PROCEDURE p(i INTEGER, s CHAR(10)) IS BEGIN INSERT INTO T VALUES (i, s); END",
       "ADJ_SP 1 2; LOAD_VAR 0; CONST_I 5; LOAD_VAR 1; CONST_I 30; CONST_DML 4 2 [ INSERT INTO \"T\" VALUES (:1,:2)]; "
       "EXE_DML 2 2; FREE_DML 2; RET_NULL 1"},
      // A variable named twice is one parameter; each statement its own slot.
      {"PROCEDURE p(i INTEGER) IS BEGIN UPDATE T SET A = i WHERE A = i + 1; DELETE FROM T; END",
       "ADJ_SP 2 1; LOAD_VAR 0; CONST_I 5; CONST_DML 4 1 [ UPDATE \"T\" SET \"A\"=:1 WHERE (\"A\") = ((:1) + (1))]; "
       "EXE_DML 1 1; FREE_DML 1; CONST_DML 100 2 [ DELETE \"T\"]; EXE_DML 2 0; FREE_DML 2; RET_NULL 1"},
      {"PROCEDURE p(i INTEGER) IS BEGIN UPDATE T SET nosuch = i; END",
       "ADJ_SP 0 1; RET_NULL 1 | E19182 编译SQL失败字段NOSUCH不存在"},
      {"PROCEDURE p(i INTEGER) IS v INTEGER; BEGIN DELETE FROM T WHERE A = i RETURNING A INTO v; END",
       "ADJ_SP 2 1; LOAD_VAR 0; CONST_I 5; CONST_DML 4 2 [ DELETE \"T\" WHERE (\"A\") = (:1) RETURNING \"A\"]; "
       "L_REF 1; CONST_I 5; CONST_I -1; EXE_DML_INTO 2 1 1; FREE_DML 2; RET_NULL 1"},
  };
  check(cases, std::size(cases));
}

TEST_F(SqlStmtTest, OtherSqlRunsAsWritten) {
  const Case cases[] = {
      {"BEGIN GRANT SELECT ON T TO PUBLIC; ALTER TABLE T ADD C INTEGER; END",
       "ADJ_SP 0 0; CONST_UTFSTR 'GRANT SELECT ON T TO PUBLIC;'; DYNA_UTFSQL; "
       "CONST_UTFSTR 'ALTER TABLE T ADD C INTEGER;'; DYNA_UTFSQL; RET_NULL 1"},
      {"BEGIN SHOW x; END", "ADJ_SP 0 0; RET_NULL 1 | E10066 Show语句不能出现在过程体中"},
  };
  check(cases, std::size(cases));
}

TEST_F(SqlStmtTest, CreateTableInARoutine) {
  const Case cases[] = {
      // The table is known to the statements after it, and gone afterwards.
      {"PROCEDURE p(i INTEGER) IS BEGIN CREATE TABLE t2 (x INTEGER, y CHAR(3)); INSERT INTO t2 VALUES (i, 'a'); END",
       "ADJ_SP 1 1; CONST_UTFSTR 'CREATE TABLE t2 (x INTEGER, y CHAR(3));'; DYNA_UTFSQL; LOAD_VAR 0; CONST_I 5; "
       "CONST_DML 52 1 [ INSERT INTO \"T2\" VALUES (:1,'a')]; EXE_DML 1 1; FREE_DML 1; RET_NULL 1"},
      {"BEGIN INSERT INTO t2 VALUES (1, 'a'); END", "ADJ_SP 0 0; RET_NULL 1 | E19182 编译SQL失败表或视图T2不存在"},
      // A local table named with one "#" is dropped at every exit, its name
      // quoted with inner quotes doubled.
      {"PROCEDURE p(i INTEGER) IS BEGIN CREATE TABLE \"#My \"\"T\" (x INTEGER); IF i = 1 THEN RETURN; END IF; END",
       "ADJ_SP 0 1; CONST_UTFSTR 'CREATE TABLE \"#My \"\"T\" (x INTEGER);'; DYNA_UTFSQL; LOAD_VAR 0; CONST_I 1; "
       "CMPJEI 14 22; CONST_UTFSTR 'DROP TABLE \"#My \"\"T\";'; DYNA_UTFSQL; RET_NULL 1; GOTO 22 0; "
       "CONST_UTFSTR 'DROP TABLE \"#My \"\"T\";'; DYNA_UTFSQL; RET_NULL 1"},
      {"BEGIN CREATE TABLE \"##g\" (x INTEGER); CREATE TABLE t3 (x INTEGER); END",
       "ADJ_SP 0 0; CONST_UTFSTR 'CREATE TABLE \"##g\" (x INTEGER);'; DYNA_UTFSQL; "
       "CONST_UTFSTR 'CREATE TABLE t3 (x INTEGER);'; DYNA_UTFSQL; RET_NULL 1"},
      {"BEGIN CREATE GLOBAL TEMPORARY TABLE tt (a INTEGER PRIMARY KEY); END",
       "ADJ_SP 0 0; CONST_UTFSTR 'CREATE GLOBAL TEMPORARY TABLE tt (a INTEGER PRIMARY KEY);'; DYNA_UTFSQL; RET_NULL 1 | "
       "E5175 临时表不支持约束"},
  };
  check(cases, std::size(cases));
  EXPECT_EQ(curr_thd()->dbc->temp_tables, nullptr);
}

TEST_F(SqlStmtTest, CursorForLoops) {
  const Case cases[] = {
      // The query's variables, CONST_CURSOR, then the head fetches and
      // jumps on to the body; r.A reads the cursor's current row; the end
      // and EXIT reach CLOSE_CURSOR.
      {"PROCEDURE p(i INTEGER) IS v INTEGER; BEGIN FOR r IN (SELECT A, B FROM T WHERE A > i) LOOP v := r.A; "
       "EXIT WHEN v = 3; END LOOP; END",
       "ADJ_SP 3 1; LOAD_VAR 0; CONST_I 5; CONST_CURSOR -1 4 3 1 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"\r\n"
       "WHERE (\"A\") > (:1)]; CURSOR_NEXT 3; JZ 39; JMP 19; LOAD_VAR 3; FETCH 0 5 -1; STO 1; LOAD_VAR 1; "
       "CONST_I 3; CMPJEI 34 37; GOTO 39 0; REP 13; CLOSE_CURSOR 3; RET_NULL 1"},
      // The record as a value: a block after the loop fills it from the
      // row, the head jumping through it.
      {"DECLARE x T%ROWTYPE; BEGIN FOR r IN (SELECT A, B FROM T) LOOP x := r; END LOOP; END",
       "ADJ_SP 3 0; INIT_REC 0 2; CONST_CURSOR -1 4 2 0 [ SELECT\r\n\"A\",\r\n\"B\"\r\nFROM\r\n\"T\"]; CURSOR_NEXT 2; "
       "JZ 42; JMP 24; LOAD_VAR 1; STO_REC 0; REP 12; LOAD_VAR 2; FETCH 0 5 -1; LOAD_VAR 2; FETCH 1 30 10; "
       "BUILD_REC 2; STO_REC 1; JMP 18; CLOSE_CURSOR 2; RET_NULL 1"},
      {"BEGIN FOR r IN (SELECT nosuch FROM T) LOOP NULL; END LOOP; END",
       "ADJ_SP 1 0; RET_NULL 1 | E19162 字段变量或函数NOSUCH不存在"},
  };
  check(cases, std::size(cases));
}

TEST_F(SqlStmtTest, TooManyColumns) {
  std::string text = "BEGIN CREATE TABLE wide (";
  for (int i = 0; i < 1024; ++i) text += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
  text += "); END";
  std::string got = unit_text(text.c_str());
  EXPECT_EQ(got.substr(got.find(" | ")), " | E5156 表的字段数不能超1023个");
}

}  // namespace
