// Default-dialect procedural grammar: routine, package and type definitions,
// blocks and procedural statements → dumped trees, queued errors and the
// statement positions the procedural compiler reports.
#include "parser/pl_nodes.h"
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// Wraps the expected dump of a body in the ProcDef that a block yields, for blocks with neither
// declarations nor handlers. It works by joining adjacent string literals, so the argument must be
// a literal or several in a row, never a variable. BODY("(NullStmt)") gives "((ProcDef
// body=((NullStmt))))". Several statements need one space between them, as in the dump.
#define BODY(stmts) "((ProcDef body=(" stmts ")))"

// A block that is no named routine still parses to a ProcDef, just without a name. Parts that are
// absent from the text are absent from the dump too, so an empty DECLARE leaves no decls and its
// row can use BODY.
TEST_F(GrammarTest, BlocksAndDeclarations) {
  // Each row pairs a text with its full dump or its error. Names are expected in upper case
  // because the scanner folds unquoted words. The unterminated rows report the column just past
  // the last good token: "BEGIN NULL;" has 11 characters, so the error stands at C12.
  const Case cases[] = {
      {"DECLARE x CONSTANT INT NOT NULL := DEFAULT 1; CURSOR c (a INT) IS SELECT a FROM t; e EXCEPTION 20; "
       "SUBTYPE r IS INT NOT NULL; PRAGMA p(a, b); BEGIN NULL; END",
       "((ProcDef decls=((VarDef name=X is_constant=1 not_null=1 type_name=(Type INT -1) default_value=(Int 1)) "
       "(Cursor C attrs=1 params=((Arg A mode=1 (Type INT -1))) query=(Select ((Target (Id A))) from=((Rel T)))) "
       "(ExceptionDef name=E exc_code=20) (TypeDef name=R type_name=(Type INT -1) not_null=1) "
       "(PragmaDef name=P args=(A B))) body=((NullStmt))))"},
      // A FINALLY part is the last, nameless handler.
      {"BEGIN BEGIN NULL; END; BEGIN NULL; END "
       "EXCEPTION WHEN e THEN NULL; WHEN 100 THEN RAISE; FINALLY NULL; END",
       "((ProcDef body=((StmtBlock stmts=((NullStmt))) (StmtBlock stmts=((NullStmt)))) handlers=((ExceptionItem "
       "exc_name=E stmts=((NullStmt))) (ExceptionItem exc_code=100 stmts=((ThrowStmt))) (ExceptionItem "
       "stmts=((NullStmt))))))"},
      {"DECLARE TYPE r IS RECORD (a INT, b CONSTANT INT NOT NULL := 2); BEGIN NULL; END",
       "((ProcDef decls=((TypeDef name=R type_name=(Type kind=1003 members=((VarDef name=A type_name=(Type INT "
       "-1)) (VarDef name=B is_constant=1 not_null=1 type_name=(Type INT -1) default_value=(Int 2)))))) "
       "body=((NullStmt))))"},
      {"DECLARE BEGIN x := 1; SET y = 2; END",
       BODY("(VarAssign target=(Id X) value=(Int 1)) (VarAssign target=(Id Y) value=(Int 2))")},
      // Unterminated blocks.
      {"BEGIN NULL;", "E90 [L1 C12] 缺少符号: '_END'"},
      {"BEGIN LOOP NULL; END", "E90 [L1 C21] 缺少符号: 'LOOP'"},
      {"DECLARE x INT; BEGIN", "E90 [L1 C21] 遇到不可识别的符号,导致分析过程无法继续"},
  };
  // std::size needs the real array, so a row can be added without touching a count. Passing the
  // array on as a pointer first would lose that.
  check(cases, std::size(cases), 0);
}

// Different spellings must end in the same node, so that later stages need one case for each: EXIT
// and LEAVE both give BreakStmt, <<l>> and m: both give LabelStmt, and END LOOP, ENDLOOP, END FOR
// and ENDFOR all close a loop. LOOP and WHILE share LoopStmt and differ only in whether cond is
// set.
TEST_F(GrammarTest, ControlStatements) {
  // ForStmt has three shapes, told apart by the fields that are filled: lower and upper for a
  // range, cursor_name with cursor_loop for a named cursor, query for a SELECT in parentheses. A
  // dotted name such as c.x fits none of them and is refused at its own first character, C16, not
  // after it. CaseStmt carries arg only when an expression follows CASE; without one, each WHEN
  // holds a condition. The name after END IF leaves no trace in the tree.
  const Case cases[] = {
      {"BEGIN IF a THEN NULL; ELSIF b THEN RETURN; ELSIF c THEN RETURN 1; ELSE GOTO l; END IF x; END",
       BODY("(IfElseStmt cond=(Id A) then_stmts=((NullStmt)) elsif_list=((ElsIfItem cond=(Id B) "
            "stmts=((ReturnStmt))) (ElsIfItem cond=(Id C) stmts=((ReturnStmt value=(Int 1))))) "
            "else_stmts=((GotoStmt label=L)))")},
      {"BEGIN <<l>> LOOP EXIT l WHEN x > 3; LEAVE; END LOOP; m: WHILE x < 5 LOOP CONTINUE m; ENDLOOP; END",
       BODY("(LabelStmt label=L stmt=(LoopStmt stmts=((BreakStmt cond=(> (Id X) (Int 3)) label=L) (BreakStmt)))) "
            "(LabelStmt label=M stmt=(LoopStmt cond=(< (Id X) (Int 5)) stmts=((ContinueStmt label=M))))")},
      {"BEGIN FOR i IN REVERSE 1..n LOOP NULL; END LOOP; FOR r IN c(1) LOOP NULL; END FOR; "
       "FOR r IN (SELECT a FROM t) LOOP NULL; ENDFOR; END",
       BODY("(ForStmt var_name=I reverse=1 lower=(Int 1) upper=(Id N) stmts=((NullStmt))) (ForStmt var_name=R "
            "cursor_name=C cursor_loop=1 cursor_args=((Int 1)) stmts=((NullStmt))) (ForStmt var_name=R "
            "query=(Select ((Target (Id A))) from=((Rel T))) stmts=((NullStmt)))")},
      {"BEGIN FOR r IN c.x LOOP NULL; END LOOP; END", "E90 [L1 C16] 错误的cursor表达式"},
      {"BEGIN CASE x WHEN 1 THEN NULL; ELSE RAISE e 'm'; END CASE; CASE WHEN a THEN THROW EXCEPTION e; ENDCASE; END",
       BODY("(CaseStmt arg=(Id X) when_list=((WhenItem cond=(Int 1) stmts=((NullStmt)))) else_stmts=((ThrowStmt "
            "exc_name=E message=(Str 'm')))) (CaseStmt when_list=((WhenItem cond=(Id A) stmts=((ThrowStmt "
            "exc_name=E)))))")},
      {"BEGIN FORALL i IN 1..3 INSERT INTO t VALUES (i); FORALL i IN INDICES OF a BETWEEN 1 AND 2 DELETE FROM t; "
       "FORALL i IN VALUES OF a CALL p(i); END",
       BODY("(ForallStmt var_name=I lower=(Int 1) upper=(Int 3) dml=(Insert (Rel T) rows=(((Target (Id I)))) "
            "wait=0 par=0)) (ForallStmt var_name=I indices_of=(Id A) lower=(Int 1) upper=(Int 2) dml=(Delete (Rel T) "
            "wait=0 par=0)) (ForallStmt var_name=I values_of=(Id A) dml=(ExecuteStmt call=(Id P ((Id I))) row_limit=-1))")},
  };
  check(cases, std::size(cases), 0);
}

// ExecuteStmt comes from three sources, and the dump tells them apart. A bare call shows no
// row_limit, EXECUTE and CALL show row_limit=-1, and EXECUTE IMMEDIATE fills sql_text in place of
// call and takes 5 from LIMIT 5. Dotted names differ as well: the bare a.b stays in two parts, A
// B, while CALL s.p gives the joined S.P.
TEST_F(GrammarTest, CallsAndDynamicSql) {
  // An omitted first argument is reported at the comma itself: in "BEGIN EXECUTE p(, 1); END" the
  // parenthesis is character 16 and the comma 17. The DROP row holds no block, so its five
  // statements come back as five nodes of the top list. There, procedures and functions share kind
  // 7, while packages have 22.
  const Case cases[] = {
      // A bare name or call is a routine call statement.
      {"BEGIN p; q(1); a.b(x => 2); END",
       BODY("(ExecuteStmt call=(Id P)) (ExecuteStmt call=(Id Q ((Int 1)))) (ExecuteStmt call=(Id A B "
            "((Named X (Int 2)))))")},
      {"BEGIN EXECUTE p; CALL s.p(1); EXECUTE IMMEDIATE 'x' USING 1, y RETURNING BULK COLLECT INTO a, b LIMIT 5; "
       "END",
       BODY("(ExecuteStmt call=(Id P) row_limit=-1) (ExecuteStmt call=(Id S.P ((Int 1))) row_limit=-1) "
            "(ExecuteStmt sql_text=(Str 'x') using_args=((Int 1) (Id Y)) into_list=((Id A) (Id B)) bulk_collect=1 "
            "row_limit=5)")},
      {"BEGIN EXECUTE p(, 1); END", "E90 [L1 C17] 参数错误"},
      {"BEGIN SELECT a INTO x FROM t; OPEN c; CLOSE c; END",
       BODY("(Select ((Target (Id A))) into=((Id X)) from=((Rel T))) (OpenCursorStmt cursor=C) "
            "(CloseCursorStmt cursor=C)")},
      {"DROP PROCEDURE p CASCADE; DROP FUNCTION f; DROP PACKAGE k; DISASSEMBLE p; ? s(1)",
       "((DropStmt kind=7 name=P cascade=1) (DropStmt kind=7 name=F) (DropStmt kind=22 name=K) "
       "(DisassembleStmt name=P) (ExePrepareStmt name=S args=((Int 1))))"},
      // A word that starts no statement reads as a call; what follows fails.
      {"SELEC 1", "E90 [L1 C6] 遇到不可识别的符号,导致分析过程无法继续"},
  };
  check(cases, std::size(cases), 0);
}

// A closing name only has to match the tail of the defined name: bc closes S.ABC and p closes S.P,
// but xabc does not close ABC and q does not close S.P. A mismatch is reported at L1 C1, where the
// definition starts, whereas a wrong AUTHID word is reported at the word, C37.
TEST_F(GrammarTest, RoutinesPackagesAndTypes) {
  // The codes can be read off the rows. OR REPLACE gives create_mode 1 and FORCE 2, and plain
  // CREATE shows none. AUTHID DEFINER gives 1, CURRENT_USER 2. A constructor has member_kind 1, a
  // static function 2, a member function 4. Object types, with or without UNDER, have type_kind
  // 1001, VARRAY 1004 and TABLE 1005. A constructor's RETURN SELF AS RESULT sets no ret_type, and
  // language stays PLSQL for an external routine, whose C goes into ext_language.
  const Case cases[] = {
      {"CREATE OR REPLACE PROCEDURE s.abc (a IN INT, b OUT INT DEFAULT 2) AUTHID definer IS x INT; "
       "BEGIN NULL; END bc",
       "((CreProcedureStmt create_mode=1 language=PLSQL proc=(ProcDef name=S.ABC args=((Arg A mode=1 "
       "(Type INT -1)) (Arg B mode=2 (Type INT -1) default=(Int 2))) decls=((VarDef name=X type_name=(Type INT -1))) "
       "body=((NullStmt)) authid=1)))"},
      // Without CREATE a routine text creates the routine all the same.
      {"FUNCTION f RETURN NUMBER DETERMINISTIC AS BEGIN RETURN 1; END",
       "((CreProcedureStmt language=PLSQL proc=(ProcDef name=F ret_type=(Type NUMERIC 786432) "
       "body=((ReturnStmt value=(Int 1))))))"},
      {"CREATE FORCE FUNCTION f(a INT) RETURN INT AUTHID CURRENT_USER AS LANGUAGE C NAME g LIBRARY l WITH CONTEXT "
       "PARAMETERS (CONTEXT, a INT, a INDICATOR INT)",
       "((CreProcedureStmt create_mode=2 language=PLSQL proc=(ProcDef name=F ret_type=(Type INT -1) args=((Arg A "
       "mode=1 (Type INT -1))) ext_language=C ext_name=G ext_library=L with_context=1 ext_params=((ExtParam "
       "name=CONTXT) (ExtParam name=A type_name=(Type INT -1) param_kind=1) (ExtParam name=A type_name=(Type INT -1) "
       "param_kind=2)) authid=2)))"},
      {"PROCEDURE abc IS BEGIN NULL; END xabc", "E90 [L1 C1] 过程名ABC与结尾名XABC不相同"},
      {"CREATE FUNCTION f RETURN INT AUTHID owner AS BEGIN RETURN 1; END",
       "E90 [L1 C37] AuthID只允许是CURRENT_USER或DEFINER"},
      {"CREATE PACKAGE p AUTHID CURRENT_USER COMMENT 'c' IS x INT; FUNCTION f(a INT) RETURN INT; END p",
       "((PackDecl authid=2 name=P specs=((VarDef name=X type_name=(Type INT -1)) (ProcDecl name=F args=((Arg A "
       "mode=1 (Type INT -1))) ret_type=(Type INT -1))) comment=c))"},
      {"CREATE PACKAGE BODY s.p IS x INT; PROCEDURE q IS BEGIN NULL; END; BEGIN x := 1; END p",
       "((PackBody name=S.P decls=((VarDef name=X type_name=(Type INT -1))) procs=((ProcDef name=Q "
       "body=((NullStmt)))) init_stmts=((VarAssign target=(Id X) value=(Int 1)))))"},
      {"CREATE PACKAGE BODY s.p IS PROCEDURE q IS BEGIN NULL; END; END q", "E90 [L1 C1] 包开始名S.P与结束名Q不一致"},
      {"CREATE TYPE t AS OBJECT (a INT, MEMBER FUNCTION f RETURN INT, CONSTRUCTOR FUNCTION t RETURN SELF AS "
       "RESULT) FINAL NOT INSTANTIABLE",
       "((UdtDecl name=T type_kind=1001 class_flags=3 members=((VarDef name=A type_name=(Type INT -1)) (ProcDecl "
       "name=F member_kind=4 ret_type=(Type INT -1)) (ProcDecl name=T member_kind=1))))"},
      {"CREATE TYPE t AS VARRAY(10) OF INT; CREATE TYPE u UNDER t (b INT); CREATE TYPE v IS TABLE OF t",
       "((UdtDecl name=T elem_type=(Type INT -1) varray_limit=10 type_kind=1004) (UdtDecl name=U super_name=T "
       "type_kind=1001 members=((VarDef name=B type_name=(Type INT -1)))) (UdtDecl name=V elem_type=(Type T -1) "
       "type_kind=1005))"},
      {"CREATE TYPE BODY t AS STATIC FUNCTION f RETURN INT IS BEGIN RETURN a; END; END",
       "((UdtBody name=T methods=((ProcDef name=F member_kind=2 ret_type=(Type INT -1) "
       "body=((ReturnStmt value=(Id A)))))))"},
  };
  check(cases, std::size(cases), 0);
}

// Every statement node records where it starts (line, column from 0), as
// the procedural compiler reports them.
TEST_F(GrammarTest, StatementPositions) {
  // The indentation matters: statements start at column 2 or 4, so a position that wrongly took
  // the line start would show up as column 0.
  const char* text =
      "BEGIN\n"
      "  x := 1;\n"
      "  IF x THEN\n"
      "    NULL;\n"
      "  END IF;\n"
      "  SELECT a INTO x FROM t;\n"
      "END";
  auto* proc = static_cast<ProcDef*>(lfirst(parse_request(nullptr, text)));
  std::string got;
  for (List* c = proc->body; c; c = lnext(c)) {
    // Nodes of different statement types are read through RawNode here, which works only while
    // each of them begins with the same tag and location.
    auto* h = static_cast<RawNode*>(lfirst(c));
    got += std::to_string(pos_line(h->loc.start_pos)) + ":" + std::to_string(pos_column(h->loc.start_pos)) + " ";
  }
  EXPECT_EQ(got, "1:2 2:2 5:2 ");
  // nth counts from 0, so 1 picks the IF after the assignment. The cast is unchecked: a statement
  // inserted before the IF in the text needs a new index here.
  auto* inner = static_cast<IfElseStmt*>(nth(1, proc->body));
  auto* null_stmt = static_cast<RawNode*>(lfirst(inner->then_stmts));
  EXPECT_EQ(null_stmt->loc.start_pos, make_pos(3, 4));
  // The end is exclusive and takes in the semicolon: NULL fills columns 4 to 7, the semicolon is
  // column 8, so the end is 9.
  EXPECT_EQ(null_stmt->loc.end_pos, make_pos(3, 9));
}

// Deep nesting ends in a clear error, never a stack overflow.
TEST_F(GrammarTest, DeeplyNestedBlocks) {
  std::string ok, deep;
  for (int i = 0; i < 100; ++i) ok += "BEGIN ";
  ok += "NULL; ";
  for (int i = 0; i < 100; ++i) ok += "END; ";
  // Only the first ten characters are compared, enough to tell a tree from an error without
  // spelling out 100 nested blocks.
  EXPECT_EQ(parse(ok.c_str()).substr(0, 10), "((ProcDef ");
  // Each round opens two levels, a block and an IF, and nothing closes them, so 5000 rounds nest
  // 10000 deep.
  for (int i = 0; i < 5000; ++i) deep += "BEGIN IF a THEN ";
  // The space after E90 matters: it appears only when a queued error follows the number. Which
  // message and position follow is left open.
  EXPECT_EQ(parse(deep.c_str()).substr(0, 4), "E90 ");
}

}  // namespace
