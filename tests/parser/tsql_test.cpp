// TSQL dialect: scanner token streams and errors, expression trees, and
// statements that must give the same tree as their default-dialect form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/gram_tsql.hpp"
#include "parser/node_copy.h"
#include "parser/node_fields.h"
#include "parser/parse.h"
#include "parser/scanner.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/parser/tree_dump.h"
#include "tests/support/test_thd.h"

namespace {

// Compares one field of two nodes that must have the same tag, since a single offset is used for
// both. It knows strings and the 16-bit and 64-bit integers; first_difference handles child nodes,
// node lists and the other integer widths itself.
bool equal_field_for_test(const Node* a, const Node* b, const NodeField& f) {
  const char* pa = reinterpret_cast<const char*>(a) + f.offset;
  const char* pb = reinterpret_cast<const char*>(b) + f.offset;
  if (f.kind == NF_STR || f.kind == NF_NAME) {
    const char* x = *reinterpret_cast<char* const*>(pa);
    const char* y = *reinterpret_cast<char* const*>(pb);
    // Two null strings are equal through the pointer test. If just one is null, the second half is
    // false before strcmp could touch it.
    return x == y || (x && y && strcmp(x, y) == 0);
  }
  if (f.kind == NF_I16) return *reinterpret_cast<const int16_t*>(pa) == *reinterpret_cast<const int16_t*>(pb);
  if (f.kind == NF_I64) return *reinterpret_cast<const int64_t*>(pa) == *reinterpret_cast<const int64_t*>(pb);
  // Any other kind counts as equal, so a difference in a list of names, for instance, gives no
  // path.
  return true;
}

// The path to the first field where two trees differ (for failure messages).
std::string first_difference(const Node* a, const Node* b, int depth = 0) {
  // Walks both trees in step and returns an empty string when it finds nothing to report. Shared
  // subtrees end the walk at once, and the depth limit of 50 bounds it on very deep or circular
  // trees.
  if (a == b || depth > 50) return "";
  if (!a || !b) return "null";
  // Must come before any field is read, because the field table of a is used for both nodes.
  if (a->tag != b->tag) return "tag";
  const NodeLayout* l = node_layout(a->tag);
  if (!l) return "";
  // Just the first ncompare fields of the table are looked at; a field placed after them can
  // differ without being reported.
  for (int i = 0; i < l->ncompare; ++i) {
    const NodeField* f = &l->fields[i];
    const char* pa = reinterpret_cast<const char*>(a) + f->offset;
    const char* pb = reinterpret_cast<const char*>(b) + f->offset;
    if (f->kind == NF_NODE) {
      // The path is put together on the way back up: the inner call names the deeper part and this
      // level puts its own field in front. If value is missing in one tree only, the result is
      // "value.null".
      std::string d = first_difference(*reinterpret_cast<Node* const*>(pa), *reinterpret_cast<Node* const*>(pb), depth + 1);
      if (!d.empty()) return std::string(f->name) + "." + d;
    } else if (f->kind == NF_LIST) {
      const List* x = *reinterpret_cast<List* const*>(pa);
      const List* y = *reinterpret_cast<List* const*>(pb);
      // This i counts list cells and hides the field index of the outer loop. The walk ends with
      // the shorter list, so extra cells in the longer one give no path. A label that differs in
      // the second statement of a body gives "stmts[1].label" followed by its kind.
      for (int i = 0; x && y; x = lnext(x), y = lnext(y), ++i) {
        std::string d = first_difference(static_cast<Node*>(lfirst(x)), static_cast<Node*>(lfirst(y)), depth + 1);
        if (!d.empty()) return std::string(f->name) + "[" + std::to_string(i) + "]." + d;
      }
    } else if (f->kind == NF_I32 && *reinterpret_cast<const int32_t*>(pa) != *reinterpret_cast<const int32_t*>(pb)) {
      return f->name;
    } else if (f->kind == NF_I8 && *pa != *pb) {
      return f->name;
    } else if (f->kind != NF_NODE && f->kind != NF_LIST && !equal_field_for_test(a, b, *f)) {
      // Integers of 8 and 32 bits that are equal also get as far as this last test, and pass it
      // because the helper answers true for kinds it does not know. The kind number is added to
      // show how the differing field is stored.
      return std::string(f->name) + "(kind " + std::to_string(f->kind) + ")";
    }
  }
  return "";
}

// Only the tokens tested here carry a value. For the rest the union in v is not read, since the
// scanner need not have set it.
std::string show(int t, const YYSTYPE& v) {
  std::string s = tsql_token_name(t);
  if (t == TK_ICONST) return s + "(" + std::to_string(v.ival) + ")";
  if (t == TK_IDENT || t == TK_FCONST || t == TK_SCONST || t == TK_LINE_LABEL) {
    std::string val;
    // A byte of value 1 separates the parts of a quoted name that contains a dot. It is written as
    // a visible \1, so "[a.b]" shows as "IDENT(a\1b)" in the expected text.
    for (const char* p = v.str; *p; ++p) val += *p == 1 ? std::string("\\1") : std::string(1, *p);
    return s + "(" + val + ")";
  }
  return s;
}

// Runs the scanner alone, without the grammar, and joins the tokens with blanks. An error throws
// away the tokens gathered so far and leaves only its code, so "[abc" gives "E591" and nothing
// else.
std::string scan(const char* text) {
  LexInfo info;
  init_lex_info(&info, nullptr, text);
  std::string out;
  try {
    // The limit stops the test from hanging if the scanner never returns the end token. Inputs
    // must stay well under 100 tokens, or the "$end" at the tail would be missing.
    for (int i = 0; i < 100; ++i) {
      // Cleared for each token, so that no value from the token before can show up in this one.
      YYSTYPE v{};
      YYLTYPE l;
      int t = yylex_tsql(&v, &l, &info);
      if (!out.empty()) out += " ";
      out += show(t, v);
      // Token 0 is the end of input. The check comes after show() so that "$end" is part of the
      // result, which proves that the whole text was read.
      if (t == 0) break;
    }
  } catch (const QVEx& e) {
    return "E" + std::to_string(e.err_no);
  }
  return out;
}

struct Case {
  const char* text;
  const char* result;
};

// Googletest builds a new fixture for each test, so every test starts with its own thread state.
// Within one test that state is shared by all the rows of its table.
class TsqlTest : public ::testing::Test {
 protected:
  // Holds the thread state in which a failed parse leaves its list of errors; parse() reads them
  // from here.
  qvtest::ThdScope thd;

  // Turns either outcome into one string, so that good and bad inputs can share a table: the
  // printed tree on success, or "E" and the error number followed by the recorded positions.
  std::string parse(const char* text, int dialect = DIALECT_TSQL) {
    try {
      return qvtest::dump_list(parse_str(text, false, dialect));
    } catch (const QVEx& e) {
      std::string s = "E" + std::to_string(e.err_no);
      for (List* c = thd.thd().parse_errors; c; c = lnext(c)) {
        auto* pe = static_cast<ParseErr*>(lfirst(c));
        s += " [L" + std::to_string(pos_line(pe->pos) + 1) + " C" + std::to_string(pos_column(pe->pos) + 1) + "]";
      }
      return s;
    }
  }
};

TEST_F(TsqlTest, Tokens) {
  // Many rows pin down tokens that depend on what follows. A parenthesis becomes LPAREN only if it
  // leads straight to a SELECT, so "((select 1))" gives two of them while "((a) + (select 1))"
  // starts with ordinary ones. WITH turns into TAB_WITH before a parenthesis, and a name with a
  // colon is a label in "lbl: select 1" but not in "a :;". Semicolons give no token at all.
  const Case cases[] = {
      {"SELECT 1; SELECT 2", "SELECT ICONST(1) SELECT ICONST(2) $end"},
      {"[My Col] [a.b]", "IDENT(My Col) IDENT(a\\1b) $end"},
      {"[abc", "E591"},
      {"((select 1))", "LPAREN LPAREN SELECT ICONST(1) ')' ')' $end"},
      {"((a) + (select 1))", "'(' '(' IDENT(A) ')' '+' LPAREN SELECT ICONST(1) ')' ')' $end"},
      {"with (nolock)", "TAB_WITH '(' IDENT(NOLOCK) ')' $end"},
      {"with cube", "WITH_CUBE $end"},
      {"with rollup", "WITH_ROLLUP $end"},
      {"with x", "WITH IDENT(X) $end"},
      {"a union join b", "IDENT(A) UNIONJOIN IDENT(B) $end"},
      {"lbl: select 1", "LINE_LABEL(LBL) SELECT ICONST(1) $end"},
      {"a ::int", "LINE_LABEL(A) ':' IDENT(INT) $end"},
      {"a :;", "IDENT(A) ':' $end"},
      {"a /* c */ : b", "IDENT(A) ':' IDENT(B) $end"},
      {"3::int", "ICONST(3) TYPECAST IDENT(INT) $end"},
      {"3 := 1", "ICONST(3) ':' '=' ICONST(1) $end"},
      {"1..2", "E594"},
      {"1.", "E594"},
      {"1e+", "E594"},
      {"1.5 1234567890 .5", "FCONST(1.5) FCONST(1234567890) FCONST(.5) $end"},
      {"a . b", "IDENT(A) '.' IDENT(B) $end"},
      {"@v @@w #t ##u", "'@' IDENT(V) '@' '@' IDENT(W) IDENT(#T) IDENT(##U) $end"},
      {"`x`", "E584"},
      {"x ]", "E584"},
      {"[ ]", "E588"},
      {"\"a\"\"b\"", "IDENT(a\"b) $end"},
      {"a || b != c", "IDENT(A) Op IDENT(B) NE IDENT(C) $end"},
  };
  // The input is added to the message because the loop puts all rows on one source line, and a
  // failure would not otherwise tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.result) << c.text;
}

// Expression shapes that differ from the default dialect.
TEST_F(TsqlTest, Expressions) {
  // The nesting of the expected text shows how tightly operators bind. In "a + b * c & d" the & is
  // innermost, then *, then +, and || is looser than +. Other rows show rewrites done while
  // parsing: BETWEEN becomes two comparisons that both hold x, "= NULL" becomes ISNULL while "<>
  // NULL" stays a comparison, and SUBSTRING fills a missing start with 1 and a missing length with
  // 9999999.
  const Case cases[] = {
      {"SELECT a || b + c", "((Select ((Target (|| (Id A) (+ (Id B) (Id C)))))))"},
      {"SELECT a % b ^ c", "((Select ((Target (% (Id A) (^ (Id B) (Id C)))))))"},
      {"SELECT (a + 1) * 2, ((b))", "((Select ((Target (* (+ (Id A) (Int 1)) (Int 2))) (Target (Id B)))))"},
      {"SELECT (SELECT 1) + 1, 2 - (SELECT 3)",
       "((Select ((Target (+ (SubLink 7 (Select ((Target (Int 1))))) (Int 1))) (Target (- (Int 2) (SubLink 7 (Select ((Target (Int 3))))))))))"},
      {"SELECT a + b * c & d", "((Select ((Target (+ (Id A) (* (Id B) (& (Id C) (Id D))))))))"},
      {"SELECT 1 FROM t WHERE x BETWEEN 1 AND 5",
       "((Select ((Target (Int 1))) from=((Rel T)) where=(AND (>= (Id X) (Int 1)) (<= (Id X) (Int 5)))))"},
      {"SELECT 1 FROM t WHERE x NOT BETWEEN 1 AND 5",
       "((Select ((Target (Int 1))) from=((Rel T)) where=(OR (< (Id X) (Int 1)) (> (Id X) (Int 5)))))"},
      {"SELECT 1 FROM t WHERE x = NULL", "((Select ((Target (Int 1))) from=((Rel T)) where=(ISNULL (Id X))))"},
      {"SELECT 1 FROM t WHERE NULL = x", "((Select ((Target (Int 1))) from=((Rel T)) where=(ISNULL (Id X))))"},
      {"SELECT 1 FROM t WHERE x <> NULL", "((Select ((Target (Int 1))) from=((Rel T)) where=(<> (Id X) (Null))))"},
      {"SELECT CONVERT(INT, '12', 1)", "((Select ((Target (Cast (Str '12') (Type INT -1))))))"},
      {"SELECT ISNULL(a, b)", "((Select ((Target (Nvl (Id A) (Id B))))))"},
      {"SELECT SUBSTRING(s FROM 2)", "((Select ((Target (Id SUBSTR ((Id S) (Int 2) (Int 9999999)))))))"},
      {"SELECT SUBSTRING(s FOR 2)", "((Select ((Target (Id SUBSTR ((Id S) (Int 1) (Int 2)))))))"},
      {"SELECT [My Col] FROM [dbo.t]", "((Select ((Target (Id My Col))) from=((Rel dbo\x01t))))"},
      {"SELECT 1 FROM t WHERE a LIKE 'x' ESCAPE 'ab'", "E962"},
      {"SELECT 1 FROM t WHERE (a, b) IN (SELECT c, d FROM u)",
       "((Select ((Target (Int 1))) from=((Rel T)) where=(SubLink 4 = ((Id A) (Id B)) (Select ((Target (Id C)) "
       "(Target (Id D))) from=((Rel U))))))"},
      {"SELECT 1 FROM t WHERE (a, b) = (1, 2) AND (a > 1 OR NOT b < 2)",
       "((Select ((Target (Int 1))) from=((Rel T)) where=(AND (AND (= (Id B) (Int 2)) (= (Id A) (Int 1))) (OR (> (Id "
       "A) (Int 1)) (NOT (< (Id B) (Int 2)))))))"},
      {"SELECT 1 FROM t WHERE (a, b) OVERLAPS (c, d, e)", "E152"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

// @v and @@v are variables of kinds 2 and 3, named without their signs.
TEST_F(TsqlTest, Variables) {
  // The printed tree cannot show the kind of a variable, as both forms print like a plain name, so
  // this test reads the nodes directly. The casts are unchecked and hold only while the first
  // statement is a SELECT and its targets are bare variables.
  auto* s = static_cast<SelectStmt*>(lfirst(parse_str("SELECT @v, @@rowcount", false, DIALECT_TSQL)));
  auto* first = reinterpret_cast<Ident*>(static_cast<TargetEl*>(lfirst(s->target_list))->expr);
  auto* second = reinterpret_cast<Ident*>(static_cast<TargetEl*>(lfirst(lnext(s->target_list)))->expr);
  EXPECT_EQ(first->kind, IDENT_LOCAL);
  EXPECT_STREQ(first->name, "V");
  EXPECT_EQ(second->kind, IDENT_GLOBAL);
  EXPECT_STREQ(second->name, "ROWCOUNT");
  // with_ties is not printed by dump_select either. The row with the same text in the Statements
  // test checks the rest of the tree, and this one checks the flag.
  auto* ties = static_cast<SelectStmt*>(lfirst(parse_str("SELECT TOP 2 WITH TIES a FROM t ORDER BY a", false,
                                                            DIALECT_TSQL)));
  EXPECT_EQ(ties->with_ties, 1);
  // In an assignment the variable goes into the target field of the TargetEl, apart from the expr
  // field that holds the value. The printer shows expr and the label only, so "@v = 1" would look
  // the same as a plain 1 in the text.
  auto* assign = static_cast<SelectStmt*>(lfirst(parse_str("SELECT @v = 1", false, DIALECT_TSQL)));
  Ident* target = static_cast<TargetEl*>(lfirst(assign->target_list))->target;
  // A fatal check, because the lines below read through the pointer.
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->kind, IDENT_LOCAL);
  EXPECT_STREQ(target->name, "V");
}

// Statement lists, the query clauses of this dialect, and what it refuses.
TEST_F(TsqlTest, Statements) {
  // Statements need no semicolon between them and extra ones vanish, but a text with no statement
  // at all is an error. Table hints in WITH are accepted and leave no trace in the tree. Error
  // positions point just past the last accepted token, not at the word refused: "SELECT a FROM t
  // x" is 17 characters long, so the error at MINUS is reported at C18. For the same reason
  // CONNECT on the second line is reported at L1 C16, where the first line ends.
  const Case cases[] = {
      {"SELECT 1 SELECT 2", "((Select ((Target (Int 1)))) (Select ((Target (Int 2)))))"},
      {"SELECT 1; SELECT 2;;", "((Select ((Target (Int 1)))) (Select ((Target (Int 2)))))"},
      {"SELECT TOP 3 a FROM t LIMIT 4", "E139"},
      {"SELECT * FROM t WITH (NOLOCK, INDEX(i1))", "((Select ((Target (Alias *))) from=((Rel T))))"},
      {"SELECT * FROM t x WITH (NOLOCK)", "((Select ((Target (Alias *))) from=((Rel T alias=(Alias X)))))"},
      {"SELECT * FROM #tmp, ##g", "((Select ((Target (Alias *))) from=((Rel #TMP) (Rel ##G))))"},
      {"SELECT a INTO t2 FROM t", "((Select ((Target (Id A))) table=T2 from=((Rel T))))"},
      {"SELECT TOP 2 WITH TIES a FROM t ORDER BY a",
       "((Select ((Target (Id A))) from=((Rel T)) order=((Sort < (Id A))) count=(Int 2)))"},
      {";", "E90 [L1 C1]"},
      {"", "E90 [L1 C1]"},
      {"SELECT a FROM t x MINUS SELECT a FROM u", "E90 [L1 C18]"},
      {"SELECT a FROM t\nCONNECT BY a = b", "E90 [L1 C16]"},
      {"COMMENT ON TABLE t IS 'x'", "E90 [L1 C1]"},
      {"WITH q AS (SELECT 1) SELECT * FROM q", "E90 [L1 C1]"},
      {"CREATE OR REPLACE SYNONYM s FOR t", "E90 [L1 C1]"},
      {"CREATE SEQUENCE s COMMENT 'x'", "E90 [L1 C18]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

// Procedural forms: routines, declarations, branches, loops, TRY/CATCH,
// RAISERROR, PRINT, labels and the EXECUTE forms.
TEST_F(TsqlTest, Procedural) {
  // Several forms are rewritten into common nodes. PRINT becomes a call of SEND_MSG, without the
  // row_limit=-1 that EXEC of a procedure carries. An argument given as DEFAULT is dropped, so "p
  // @x = DEFAULT, @y = 3" keeps only Y. Parameter modes print as 1 for input, which is also the
  // default, 2 for OUT or OUTPUT and 3 for IN OUT. Without BEGIN and END a branch or loop takes
  // just one statement, while a routine body takes all that follow.
  const Case cases[] = {
      {"CREATE PROCEDURE p @a int = 1 OUTPUT AS SELECT @a",
       "((CreProcedureStmt language=TSQL proc=(ProcDef name=P args=((Arg A mode=2 (Type INT -1) default=(Int "
       "1))) body=((Select ((Target (Id A))))) ext_language=TSQL)))"},
      {"CREATE PROC p (@a INT, @b AS INT IN OUT, @c VARCHAR(5) OUT, @d INT IN) AS RETURN",
       "((CreProcedureStmt language=TSQL proc=(ProcDef name=P args=((Arg A mode=1 (Type INT -1)) (Arg B mode=3 "
       "(Type INT -1)) (Arg C mode=2 (Type CHAR 5 varying)) (Arg D mode=1 (Type INT -1))) body=((ReturnStmt)) "
       "ext_language=TSQL)))"},
      {"CREATE FUNCTION f(@x INT) RETURNS INT AS RETURN @x + 1",
       "((CreProcedureStmt language=TSQL proc=(ProcDef name=F ret_type=(Type INT -1) args=((Arg X mode=1 (Type "
       "INT -1))) body=((ReturnStmt value=(+ (Id X) (Int 1)))) ext_language=TSQL)))"},
      // The body runs to the end of the request.
      {"CREATE OR REPLACE PROCEDURE s.p AS PRINT 'a' SELECT 1 EXEC q",
       "((CreProcedureStmt create_mode=1 language=TSQL proc=(ProcDef name=S.P body=((ExecuteStmt call=(Id "
       "SEND_MSG ((Str 'a')))) (Select ((Target (Int 1)))) (ExecuteStmt call=(Id Q ()) row_limit=-1)) "
       "ext_language=TSQL)))"},
      {"CREATE TRIGGER tr ON t AFTER INSERT, UPDATE AS PRINT 'x' SELECT 1",
       "((CreateTrigStmt language=TSQL name=TR table=T object_kind=TABLE for_each=2 timing=4 events=3 "
       "stmts=((ExecuteStmt call=(Id SEND_MSG ((Str 'x')))) (Select ((Target (Int 1))))) for_replication=1))"},
      {"CREATE OR REPLACE TRIGGER s.tr ON t FOR DELETE NOT FOR REPLICATION AS RETURN",
       "((CreateTrigStmt create_mode=1 language=TSQL name=S.TR table=T object_kind=TABLE for_each=2 timing=4 "
       "events=4 stmts=((ReturnStmt))))"},
      {"CREATE TRIGGER tr ON t INSTEAD OF INSERT, DELETE, INSERT AS RETURN", "E580"},
      {"DROP PROCEDURE p CASCADE",
       "((DropStmt kind=7 name=P cascade=1))"},
      {"DECLARE @i INT = 0, @s VARCHAR(10) DECLARE @k CONSTANT INT NOT NULL = 2",
       "((VarDefStmt vars=((VarDef name=I type_name=(Type INT -1) default_value=(Int 0)) (VarDef name=S "
       "type_name=(Type CHAR 10 varying)))) (VarDefStmt vars=((VarDef name=K is_constant=1 not_null=1 "
       "type_name=(Type INT -1) default_value=(Int 2)))))"},
      {"DECLARE c CURSOR FOR SELECT a FROM t DECLARE d INSENSITIVE CURSOR SCROLL READ_ONLY FOR s1",
       "((Cursor C attrs=332 query=(Select ((Target (Id A))) from=((Rel T)))) (Cursor D attrs=13 for=S1))"},
      {"SET @i = @i + 1 SET @@x = 2",
       "((VarAssign target=(Id I) value=(+ (Id I) (Int 1))) (VarAssign target=(Id X) value=(Int 2)))"},
      {"IF @a > 1 SELECT 1 ELSE SELECT 2",
       "((IfElseStmt cond=(> (Id A) (Int 1)) then_stmts=((Select ((Target (Int 1))))) else_stmts=((Select "
       "((Target (Int 2)))))))"},
      {"IF @a > 1 BEGIN PRINT 'x' SET @a = 0 END",
       "((IfElseStmt cond=(> (Id A) (Int 1)) then_stmts=((StmtBlock stmts=((ExecuteStmt call=(Id SEND_MSG ((Str "
       "'x')))) (VarAssign target=(Id A) value=(Int 0)))))))"},
      // An ELSE goes with the nearest IF.
      {"IF @a = 1 IF @b = 1 PRINT 'x' ELSE PRINT 'y'",
       "((IfElseStmt cond=(= (Id A) (Int 1)) then_stmts=((IfElseStmt cond=(= (Id B) (Int 1)) "
       "then_stmts=((ExecuteStmt call=(Id SEND_MSG ((Str 'x'))))) else_stmts=((ExecuteStmt call=(Id SEND_MSG "
       "((Str 'y')))))))))"},
      {"WHILE @i < 10 SET @i = @i + 1",
       "((LoopStmt cond=(< (Id I) (Int 10)) stmts=((VarAssign target=(Id I) value=(+ (Id I) (Int 1))))))"},
      {"l: WHILE 1 = 1 BEGIN BREAK CONTINUE l BREAK l WHEN @i > 2 BREAK WHEN @i > 3 CONTINUE END GOTO l",
       "((LabelStmt label=L) (LoopStmt cond=(= (Int 1) (Int 1)) stmts=((StmtBlock stmts=((BreakStmt) "
       "(ContinueStmt label=L) (BreakStmt cond=(> (Id I) (Int 2)) label=L) (BreakStmt cond=(> (Id I) (Int 3))) "
       "(ContinueStmt))))) (GotoStmt label=L))"},
      {"BEGIN TRY SELECT 1 END TRY BEGIN CATCH PRINT 'e' END CATCH",
       "((StmtBlock stmts=((Select ((Target (Int 1))))) catch_stmts=((ExecuteStmt call=(Id SEND_MSG ((Str "
       "'e')))))))"},
      {"RAISERROR('bad %d', 16, 1) RAISERROR(50005, 16, 1, 'a')",
       "((RaiseStmt args=((Str 'bad %d') (Int 16) (Int 1))) (RaiseStmt args=((Int 50005) (Int 16) (Int 1) (Str "
       "'a'))))"},
      {"RAISERROR('x', @s = DEFAULT, 1)", "E578"},
      // SELECT @v = x: the variables are the targets (not dumped; see Variables).
      {"SELECT @a = 1, @b = c AS x FROM t", "((Select ((Target (Int 1)) (Target (Id C) AS X)) from=((Rel T))))"},
      {"SELECT @a = 1, c FROM t", "E90 [L1 C15]"},
      {"PRINT 'x' PRINT @a + 1",
       "((ExecuteStmt call=(Id SEND_MSG ((Str 'x')))) (ExecuteStmt call=(Id SEND_MSG ((+ (Id A) (Int 1))))))"},
      {"RETURN RETURN 5",
       "((ReturnStmt) (ReturnStmt value=(Int 5)))"},
      {"BEGIN TRAN BEGIN COMMIT END",
       "((TransactionStmt command=6) (StmtBlock stmts=((TransactionStmt command=7))))"},
      {"EXECUTE p 1, 2 EXEC p @x = DEFAULT, @y = 3 OUTPUT EXEC q @r OUT",
       "((ExecuteStmt call=(Id P ((Int 1) (Int 2))) row_limit=-1) (ExecuteStmt call=(Id P ((Named Y (Int 3)))) "
       "row_limit=-1) (ExecuteStmt call=(Id Q ((Named null (Id R)))) row_limit=-1))"},
      {"EXEC @r = p 5 EXEC @r = 'SELECT 1'",
       "((ExecuteStmt result_var=(Id R) call=(Id P ((Int 5))) row_limit=-1) (ExecuteStmt result_var=(Id R) "
       "sql_text=(Str 'SELECT 1')))"},
      {"EXECUTE 'SELECT 1' EXEC (@sql) EXEC @sql EXEC ('SELECT ' || @c) 1, 2",
       "((ExecuteStmt sql_text=(Str 'SELECT 1')) (ExecuteStmt sql_text=(Id SQL)) (ExecuteStmt sql_text=(Id SQL)) "
       "(ExecuteStmt sql_text=(|| (Str 'SELECT ') (Id C)) using_args=((Int 1) (Int 2))))"},
      {"INSERT INTO t (a) EXECUTE p INSERT INTO t EXEC 'SELECT 1'",
       "((ExecuteStmt into_relation=(Rel T) into_columns=((Id A)) call=(Id P ()) row_limit=-1) (ExecuteStmt "
       "into_relation=(Rel T) sql_text=(Str 'SELECT 1')))"},
      {"CALL f(1) CALL g",
       "((ExePrepareStmt name=F args=((Int 1))) (ExePrepareStmt name=G))"},
      // Errors: a leading argument left out, too few words, a missing END.
      {"EXECUTE p , 1",
       "E578"},
      {"SELECT 1 EXEC p 1, , 2",
       "E90 [L1 C19]"},
      {"BEGIN PRINT 1",
       "E90 [L1 C14]"},
      {"BEGIN TRY PRINT 1 END TRY",
       "E90 [L1 C26]"},
      {"IF @a > 1",
       "E90 [L1 C10]"},
      {"CREATE PROCEDURE p AS",
       "E90 [L1 C22]"},
      {"SELECT 1 CREATE PROCEDURE p AS SELECT 1",
       "E90 [L1 C16]"},
  };
  // The rows share one fixture, so a row that fails to parse is followed by others in the same
  // thread state. The expected values of the later rows therefore also check that an error does
  // not spoil the next parse.
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.result) << c.text;
}

// The two dialects build equal trees for the same statement.
TEST_F(TsqlTest, SameTrees) {
  // A null psql means that the same text is given to both dialects. It is filled in only where the
  // default dialect spells the statement differently, as with "LIMIT 5, 10" against "LIMIT 5
  // OFFSET 10", where the first number is the offset.
  struct Pair {
    const char* tsql;
    const char* psql;
  };
  const Pair pairs[] = {
      {"SELECT a, b FROM t WHERE a > 1 AND b LIKE 'x%' ORDER BY a DESC", nullptr},
      {"SELECT a FROM t LIMIT 5, 10", "SELECT a FROM t LIMIT 5 OFFSET 10"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a WITH ROLLUP", "SELECT a, COUNT(*) FROM t GROUP BY ROLLUP(a)"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a, b WITH CUBE", "SELECT a, COUNT(*) FROM t GROUP BY CUBE(a, b)"},
      {"SELECT TOP 3 a FROM t ORDER BY a", nullptr},
      {"SELECT * FROM t WITH (NOLOCK) WHERE a IN (1, 2, 3)", "SELECT * FROM t WHERE a IN (1, 2, 3)"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u)", nullptr},
      {"SELECT a FROM t UNION ALL SELECT b FROM u", nullptr},
      {"SELECT t.a, u.* FROM t LEFT JOIN u ON t.a = u.b", nullptr},
      {"SELECT CAST(a AS VARCHAR(10)), NVL(a, 0), COALESCE(a, b) FROM t", nullptr},
      {"SELECT CASE WHEN a > 0 THEN 'p' ELSE 'n' END FROM t", nullptr},
      {"INSERT INTO t (a, b) VALUES (1, 'x')", nullptr},
      {"INSERT INTO t SELECT * FROM u", nullptr},
      {"UPDATE t SET a = a + 1, b = DEFAULT WHERE c = 2", nullptr},
      {"DELETE FROM t WHERE a = 1", nullptr},
      {"CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(20) DEFAULT 'x' NOT NULL, CHECK (a > 0))", nullptr},
      {"ALTER TABLE t ADD c INT", nullptr},
      {"DROP TABLE t CASCADE", nullptr},
      {"CREATE INDEX i ON t (a, b DESC)", nullptr},
      {"CREATE VIEW v AS SELECT a FROM t", nullptr},
      {"CREATE SEQUENCE s START WITH 5 INCREMENT BY 2", nullptr},
      {"CREATE SYNONYM s FOR t", nullptr},
      {"CREATE USER u IDENTIFIED BY 'Pw123456'", nullptr},
      {"GRANT SELECT ON t TO u", nullptr},
      {"CREATE SCHEMA s", nullptr},
      {"BEGIN TRAN", nullptr},
      {"COMMIT", nullptr},
      {"ROLLBACK", nullptr},
      {"LOCK TABLE t IN EXCLUSIVE MODE", nullptr},
      {"EXPLAIN SELECT a FROM t", nullptr},
      {"AUDIT TABLE, LOGIN BY u1, u2 WHENEVER NOT SUCCESSFUL", nullptr},
      {"NOAUDIT ALL ON s.t", nullptr},
  };
  for (const Pair& p : pairs) {
    const char* other = p.psql ? p.psql : p.tsql;
    // Declared outside the try block because the comparisons after it still need the trees.
    List* a = nullptr;
    List* b = nullptr;
    List* b2 = nullptr;
    try {
      a = parse_str(p.tsql, false, DIALECT_TSQL);
      b = parse_str(other, false, DIALECT_PSQL);
      // A second parse of the same text in the same dialect. It shows whether equal() can succeed
      // at all for this kind of statement before the two dialects are held against each other.
      b2 = parse_str(other, false, DIALECT_PSQL);
    } catch (const QVEx& e) {
      // An error in any of the three parses counts as a failure of this pair only, and the loop
      // goes on with the next one. Without the continue, the code below would compare lists that
      // were never filled.
      ADD_FAILURE() << p.tsql << ": error " << e.err_no;
      continue;
    }
    // Compares the text of all statements, head words included, since with_head is true unless a
    // caller turns it off. This check runs for every pair that parses, even where equal() is of no
    // use.
    EXPECT_EQ(qvtest::dump_list(a), qvtest::dump_list(b)) << p.tsql;
    // Some node types never compare equal, not even to a second parse.
    if (equal(lfirst(b), lfirst(b2))) {
      // Looks at the first statement only, which is enough as each pair holds a single one. It can
      // catch differences that the printer leaves out. The streamed message is evaluated only when
      // the check fails, so first_difference does no work for trees that match. Its path may be
      // empty when the difference lies in something it does not compare.
      EXPECT_TRUE(equal(lfirst(a), lfirst(b)))
          << p.tsql << ": " << first_difference(static_cast<Node*>(lfirst(a)), static_cast<Node*>(lfirst(b)));
    }
  }
}

}  // namespace
