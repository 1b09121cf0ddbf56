// Default-dialect grammar: SQL text → dumped tree or queued error lines, for
// expressions, type names, names, queries and data-change statements.
#include <strings.h>

#include "parser/dml_nodes.h"
#include "parser/type_alias.h"
#include "tests/parser/grammar_fixture.h"

namespace {

using qvtest::Case;
using qvtest::GrammarTest;

// Nesting in the expected text shows which operator bound first. ^ binds tighter than AT TIME
// ZONE, which binds tighter than +, and || binds tighter than +, so a||b+c and a + b || c both
// build the || node first. Chains of one operator group to the left: a - b - c is (a - b) - c. NOT
// takes only the operand next to it, so NOT a AND b negates a alone. A changed precedence level in
// the grammar shows up here as a moved parenthesis.
TEST_F(GrammarTest, OperatorPrecedence) {
  // AT TIME ZONE turns into a TIMEZONE call whose arguments are the zone first and the value
  // second, the reverse of the written order. IS TRUE and IS NOT FALSE turn into = true and <>
  // false. Unary plus and redundant parentheses leave no node, so +c dumps as plain (Id C) and ((a
  // = 1)) as one comparison.
  const Case cases[] = {
      {"a + b*c^d", "((+ (Id A) (* (Id B) (^ (Id C) (Id D)))))"},
      {"a||b+c", "((+ (|| (Id A) (Id B)) (Id C)))"},
      {"a + b || c", "((+ (Id A) (|| (Id B) (Id C))))"},
      {"a * b || c", "((|| (* (Id A) (Id B)) (Id C)))"},
      {"a - b - c", "((- (- (Id A) (Id B)) (Id C)))"},
      {"a + b AT TIME ZONE z", "((+ (Id A) (Id TIMEZONE ((Id Z) (Id B)))))"},
      {"a ^ b AT TIME ZONE z", "((Id TIMEZONE ((Id Z) (^ (Id A) (Id B)))))"},
      {"-a + ~b - +c", "((- (+ (- (Id A)) (~ (Id B))) (Id C)))"},
      {"a IS TRUE AND NOT b IS NOT FALSE OR c",
       "((OR (AND (= (Id A) (Bool true)) (NOT (<> (Id B) (Bool false)))) (Id C)))"},
      {"NOT a AND b", "((AND (NOT (Id A)) (Id B)))"},
      {"(a AND b) OR (NOT c)", "((OR (AND (Id A) (Id B)) (NOT (Id C))))"},
      {"((a = 1))", "((= (Id A) (Int 1)))"},
      {"PRIOR a = b", "((= (Prior (Id A)) (Id B)))"},
      // A relational form is never an arithmetic operand.
      {"(a = 1) + 2", "E90 [L1 C8] 遇到不可识别的符号,导致分析过程无法继续"},
  };
  // The last argument picks where parsing starts, so each text is a bare expression and not a
  // statement. The outermost pair of parentheses in a dump is the result list, which is why a
  // single expression still begins with two.
  check(cases, std::size(cases), PSQL_START_EXPR);
}

// The parser rewrites many comparisons while it builds the tree, so the expected node often
// differs from the written operator. Row equality becomes an AND chain that starts from the last
// pair: for three columns, c = z is the innermost left operand and a = x the outermost right one.
// Row ordering compares the first pair strictly and moves on only on equality: (a, b) <= (c, d) is
// a < c, or a = c and b <= d. Rows of unequal length are refused because the columns cannot be
// paired.
TEST_F(GrammarTest, ComparisonFoldsAndRowExpansion) {
  // CONTAINS folds as if it yielded 1 or 0: = 1 and > 0 keep the node, while = 0 and > 1 negate
  // it, and so does comparing with 'x'. The constant may stand on either side. A comparison with a
  // literal NULL folds to an unknown boolean whichever side holds it. A one-element IN list
  // becomes = or <>, and the In node appears from two elements on. The (+) mark is stored on the
  // comparison itself, as oj=3 for the left operand and oj=1 for the right.
  const Case cases[] = {
      {"a = NULL", "((Bool null))"},
      {"NULL < a", "((Bool null))"},
      {"x IN (1)", "((= (Id X) (Int 1)))"},
      {"x NOT IN (1)", "((<> (Id X) (Int 1)))"},
      {"x IN (1, 2)", "((In (Id X) ((Int 1) (Int 2))))"},
      {"(a, b, c) = (x, y, z)", "((AND (AND (= (Id C) (Id Z)) (= (Id B) (Id Y))) (= (Id A) (Id X))))"},
      {"(a, b) > (c, d)", "((OR (> (Id A) (Id C)) (AND (= (Id A) (Id C)) (> (Id B) (Id D)))))"},
      {"(a, b) <= (c, d)", "((OR (< (Id A) (Id C)) (AND (= (Id A) (Id C)) (<= (Id B) (Id D)))))"},
      {"(a, b) = (c)", "E90 [L1 C1] 行表达式的个数不相等"},
      {"(a, b) IS NOT NULL", "((OR (NOTNULL (Id A)) (NOTNULL (Id B))))"},
      {"(a, b) IS NULL", "((AND (ISNULL (Id A)) (ISNULL (Id B))))"},
      {"(a, b, c) OVERLAPS (d, e)", "E90 [L1 C1] OVERLAPS的左边参数个数不正确"},
      {"(a, b) OVERLAPS (d, e)", "((Id OVERLAPS ((Id A) (Id B) (Id D) (Id E))))"},
      {"CONTAINS(g, p) = 1", "((CONTAINS (Id G) (Id P)))"},
      {"CONTAINS(g, p) = 0", "((NOT (CONTAINS (Id G) (Id P))))"},
      {"CONTAINS(g, p) = 'x'", "((NOT (CONTAINS (Id G) (Id P))))"},
      {"CONTAINS(g, p) > 0", "((CONTAINS (Id G) (Id P)))"},
      {"CONTAINS(g, p) > 1", "((NOT (CONTAINS (Id G) (Id P))))"},
      {"1 = CONTAINS(g, p)", "((CONTAINS (Id G) (Id P)))"},
      {"g WITHIN p", "((WITHIN (Id G) (Id P)))"},
      {"a(+) = b", "((= (Id A) (Id B) oj=3))"},
      {"a = b(+)", "((= (Id A) (Id B) oj=1))"},
  };
  check(cases, std::size(cases), PSQL_START_EXPR);
}

// Special call syntax is lowered to ordinary calls or to Case nodes, so later stages see fewer
// forms. COALESCE places each argument in the tree twice, once under NOTNULL and once as the
// result. NULLIF(a, b) yields null when a = b and otherwise a. The LEADING ... FROM form belongs
// to TRIM, where it selects LTRIM; under another function name such as foo it is a syntax error.
TEST_F(GrammarTest, CallsAndSpecialForms) {
  // Argument order can change: POSITION('b' IN 'abc') lists the searched string first. SUBSTRING
  // with only FOR 3 gets start position 1. A NUMERIC modifier packs precision and scale into one
  // integer, precision * 65536 + scale, so NUMERIC(5,2) is 5 * 65536 + 2 = 327682; -1 stands where
  // no modifier was written. NVL2(a, b, c) reuses the Nvl node with c as the fallback and b in
  // notnull. The first AND after BETWEEN separates its bounds, and only the next one is a
  // conjunction.
  const Case cases[] = {
      {"POSITION('b' IN 'abc')", "((Id POSITION ((Str 'abc') (Str 'b'))))"},
      {"SUBSTRING(s FOR 3)", "((Id SUBSTR ((Id S) (Int 1) (Int 3))))"},
      {"substr(s FROM 2 FOR 3)", "((Id SUBSTR ((Id S) (Int 2) (Int 3))))"},
      {"TRIM(LEADING 'x' FROM s)", "((Id LTRIM ((Id S) (Str 'x'))))"},
      {"foo(LEADING 'x' FROM s)", "E90 [L1 C1] 语法错误"},
      {"COALESCE(a, b)", "((Case null ((When (NOTNULL (Id A)) (Id A)) (When (NOTNULL (Id B)) (Id B)))))"},
      {"NULLIF(a, b)", "((Case null ((When (= (Id A) (Id B)) (Null))) else=(Id A)))"},
      {"count(*)", "((Id COUNT *((Int 1))))"},
      {"count(DISTINCT a)", "((Id COUNT distinct((Id A))))"},
      {"DECODE(a, 1, 'x', 2, 'y', 'z')",
       "((Case (Id A) ((When (Int 1) (Str 'x')) (When (Int 2) (Str 'y'))) else=(Str 'z')))"},
      {"CASE WHEN a = 1 THEN 2 ELSE 3 END", "((Case null ((When (= (Id A) (Int 1)) (Int 2))) else=(Int 3)))"},
      {"CAST(a AS NUMERIC(5,2))", "((Cast (Id A) (Type NUMERIC 327682)))"},
      {"a::int", "((Cast (Id A) (Type INT -1)))"},
      {"NVL(a, b) + NVL2(a, b, c)", "((+ (Nvl (Id A) (Id B)) (Nvl (Id A) (Id C) notnull=(Id B))))"},
      {"a.b.c(1, x => 2)", "((Id A B C ((Int 1) (Named X (Int 2)))))"},
      {"f(, 1)", "E90 [L1 C3] 参数错误"},
      {":h + :3 + ?", "((+ (+ (Host :H) (Host :3)) (Param)))"},
      {"c%ROWCOUNT + c%NOTFOUND", "((+ (CursorAttr (Id C) ROWCOUNT) (CursorAttr (Id C) NOFOUND)))"},
      {"EXTRACT(YEAR FROM d)", "((Id EXTRACT_YEAR ((Id D))))"},
      {"LEAST(a, b) + GREATEST(c, d)", "((+ (Least ((Id A) (Id B))) (Greatest ((Id C) (Id D)))))"},
      {"USER || x", "((|| (Id CURRENT_USER) (Id X)))"},
      {"a LIKE 'x%' ESCAPE '\\'", "((LIKE (Id A) (Str 'x%') third=(Str '\\')))"},
      {"a NOT LIKE 'x' ESCAPE 'ab'", "E90 [L1 C23] ESCAPE 表达式错误"},
      {"a BETWEEN 1 AND 5 AND b NOT BETWEEN 2 AND 3",
       "((AND (Between (Id A) (Int 1) (Int 5)) (NotBetween (Id B) (Int 2) (Int 3))))"},
  };
  check(cases, std::size(cases), PSQL_START_EXPR);
}

// IN over a subquery and = ANY give the same SubLink kind 4 with operator =, while NOT IN gives
// kind 3 with <>. An extra pair of parentheses around the subquery, as in IN ((SELECT 1, 2)), must
// not turn it into a list of rows. Literal rows use RowIn and RowNotIn instead. The kind numbers
// appear in the dump as they are, so renumbering them breaks these strings.
TEST_F(GrammarTest, SubqueriesAndWindows) {
  // A window frame with a single bound ends at the current row, so UNBOUNDED FOLLOWING alone would
  // start after its end and is refused; BETWEEN 2 FOLLOWING AND CURRENT ROW fails for the same
  // reason. A counted bound such as 3 PRECEDING keeps its expression in sx, while UNBOUNDED
  // PRECEDING is recorded as the start value -2147483647.
  const Case cases[] = {
      {"EXISTS (SELECT 1) AND a = ANY (SELECT b FROM t)",
       "((AND (SubLink 0 (Select ((Target (Int 1))))) (SubLink 4 = ((Id A)) (Select ((Target (Id B))) "
       "from=((Rel T))))))"},
      {"a NOT IN (SELECT c FROM u)", "((SubLink 3 <> ((Id A)) (Select ((Target (Id C))) from=((Rel U)))))"},
      {"(a, b) IN ((1, 2), (3, 4))", "((RowIn ((Id A) (Id B)) (((Int 1) (Int 2)) ((Int 3) (Int 4)))))"},
      // Rows of one value parse, so that the analysis refuses their length.
      {"(a, b) IN ((1, 2), (3))", "((RowIn ((Id A) (Id B)) (((Int 1) (Int 2)) ((Int 3)))))"},
      {"(a, b) NOT IN ((1))", "((RowNotIn ((Id A) (Id B)) (((Int 1)))))"},
      {"(a, b) IN ((SELECT 1, 2))", "((SubLink 4 = ((Id A) (Id B)) (Select ((Target (Int 1)) (Target (Int 2))))))"},
      {"(a, b) = (SELECT 1, 2)", "((SubLink 6 = ((Id A) (Id B)) (Select ((Target (Int 1)) (Target (Int 2))))))"},
      {"(a, b) MATCH UNIQUE FULL (SELECT 1, 2)",
       "((SubLink 9 match=65538 ((Id A) (Id B)) (Select ((Target (Int 1)) (Target (Int 2))))))"},
      {"((SELECT 1))", "((SubLink 7 (Select ((Target (Int 1))))))"},
      {"rank() OVER (PARTITION BY a ORDER BY b DESC NULLS LAST ROWS 3 PRECEDING)",
       "((Window (Id RANK ()) part=((Id A)) order=((Sort > (Id B) nulls=2)) frame=0xc04 sx=(Int 3)))"},
      {"sum(x) OVER (RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       "((Window (Id SUM ((Id X))) frame=0x432 start=-2147483647))"},
      {"sum(x) OVER (ROWS UNBOUNDED FOLLOWING)", "E90 [L1 C29] 窗口子句中包含无效的统计范围"},
      {"sum(x) OVER (ROWS BETWEEN 2 FOLLOWING AND CURRENT ROW)", "E90 [L1 C51] 窗口子句中包含无效的统计范围"},
  };
  check(cases, std::size(cases), PSQL_START_EXPR);
}

// A word the type rules do not know is looked up in the alias table; an alias
// of the varying character type becomes that type and may take a length,
// any other alias may not.
TEST_F(GrammarTest, TypeAliases) {
  // The alias hook is a process-wide function pointer, so the destructor puts the former one back
  // however the test body ends. Without that, tests run later in the same process would see INT as
  // INTEGER, and cases such as a::int, which expect (Type INT -1), would fail.
  struct Restore {
    // The initializer copies the pointer at the moment restore is created, so restore has to be
    // declared before the assignment below; otherwise it would save the test's own hook.
    const char* (*saved)(const char*) = g_type_alias;
    ~Restore() { g_type_alias = saved; }
  } restore;
  // A lambda without captures converts to the plain function pointer the hook needs. It returns
  // either a string literal or its own argument, so nothing is allocated and nobody has to free
  // the result.
  g_type_alias = [](const char* n) -> const char* {
    // The comparison ignores case, so the match holds whether the word arrives as written or in
    // upper case.
    if (strcasecmp(n, "TEXT") == 0) return "VARCHAR";
    if (strcasecmp(n, "INT") == 0) return "INTEGER";
    // A word that is not an alias comes back unchanged.
    return n;
  };
  // TEXT goes through VARCHAR and ends as CHAR with the varying mark, with -1 when no length is
  // given. The length check still runs after the lookup, so TEXT(0) is refused just as VARCHAR(0)
  // is.
  const Case cases[] = {
      {"CAST(a AS TEXT)", "((Cast (Id A) (Type CHAR -1 varying)))"},
      {"CAST(a AS TEXT(5))", "((Cast (Id A) (Type CHAR 5 varying)))"},
      {"CAST(a AS INT)", "((Cast (Id A) (Type INTEGER -1)))"},
      {"CAST(a AS TEXT(0))", "E90 [L1 C16] 类型精度不能小于1"},
  };
  check(cases, std::size(cases), PSQL_START_EXPR);
  // rfind with start position 0 can match only at the beginning of the string, so this asks
  // whether the result starts with E, as error lines do; trees start with a parenthesis. The
  // wording of the error is left open on purpose of the check: only the refusal of a length after
  // a non-character alias counts.
  EXPECT_NE(parse("CAST(a AS INT(5))", PSQL_START_EXPR).rfind("E", 0), std::string::npos);
}

// A minus before an interval literal is merged into the string. It replaces a leading sign in
// place, so '+2' becomes '-2' and '-5' becomes ' 5' with a blank that keeps the length. With no
// leading sign it is put in front, even ahead of blanks: '  3' becomes '-  3'.
TEST_F(GrammarTest, ConstantsAndNames) {
  // Adjacent string literals are joined into one. The interval modifier is packed like a NUMERIC
  // one: 589824 is 9 * 65536 + 0. The last cases show how position decides whether a keyword is a
  // name: select is accepted after a dot but refused as the first part, while time, date and self
  // are accepted there.
  const Case cases[] = {
      {"'ab' 'cd'", "((Str 'abcd'))"},
      {"INTERVAL '5' DAY", "((Str '5' INTERVAL DAY 589824))"},
      {"INTERVAL - '5' DAY", "((Str '-5' INTERVAL DAY 589824))"},
      {"INTERVAL - '-5' DAY", "((Str ' 5' INTERVAL DAY 589824))"},
      {"INTERVAL - '+2' DAY", "((Str '-2' INTERVAL DAY 589824))"},
      {"INTERVAL - '  3' DAY", "((Str '-  3' INTERVAL DAY 589824))"},
      // Typed literals carry their type's name; TIMESTAMP is DATETIME.
      {"DATE '2024-01-15'", "((Str '2024-01-15' DATE -1))"},
      {"TIME '10:20:00'", "((Str '10:20:00' TIME -1))"},
      {"DATETIME '2024-01-15 10:20:30'", "((Str '2024-01-15 10:20:30' DATETIME -1))"},
      {"TIMESTAMP '2024-01-15 10:20:30'", "((Str '2024-01-15 10:20:30' DATETIME -1))"},
      // Keywords as names: ColId first, ColLabel after a dot or AS.
      {"time + date", "((+ (Id TIME) (Id DATE)))"},
      {"a.select", "((Id A SELECT))"},
      {"select.a", "E90 [L1 C1] 意外符号: 'select'"},
      {"self.x", "((Id SELF X))"},
  };
  check(cases, std::size(cases), PSQL_START_EXPR);
}

TEST_F(GrammarTest, DottedNameLimit) {
  // Three parts of 100 letters, one of 78 and the three dots between them make 381 characters,
  // which is still accepted. The parts are built from different letters only to keep them apart.
  std::string ok = "SELECT 1 FROM " + std::string(100, 'a') + "." + std::string(100, 'b') + "." +
                   std::string(100, 'c') + "." + std::string(78, 'd');
  // Only the first 30 characters are compared, exactly the length of the expected literal, since
  // the rest would repeat the long name. If the literal changes, the count must change with it. An
  // error line cannot pass, because it would start with E.
  EXPECT_EQ(parse(ok.c_str()).substr(0, 30), "((Select ((Target (Int 1))) fr");
  // One more letter in the last part is enough to cross the limit.
  std::string too_long = ok + "d";
  // Column 15 is where the dotted name begins, after "SELECT 1 FROM ", and not where the limit is
  // crossed.
  EXPECT_EQ(parse(too_long.c_str()), "E90 [L1 C15] 名字超长(超过384字节)");
}

// Modifiers pack precision * 65536 + scale. Plain NUMERIC gives 786432 = 12 * 65536, so the
// default is precision 12 and scale 0. A star as scale gives 3 instead: DECIMAL(10,*) is 10 *
// 65536 + 3 = 655363. INTERVAL DAY TO SECOND gives 6 * 65536 + 6 = 393222. Types with a single
// length or precision store it unpacked, as in VARCHAR(3) or TIME.
TEST_F(GrammarTest, TypeNames) {
  // Synonyms are resolved during parsing: RAW becomes BINARY, DECIMAL becomes NUMERIC, and
  // FLOAT(40) becomes DOUBLE while FLOAT(20) stays FLOAT. Range checks also run here, with scale
  // limited by the precision, so NUMERIC(5,6) fails. An error does not have to stop the parse:
  // INTERVAL YEAR(12) queues two lines, and both must match in order.
  const Case cases[] = {
      {"NUMERIC", "((Type NUMERIC 786432))"},
      {"NUMERIC(5,6)", "E90 [L1 C8] NUMERIC类型标度6不在0与5之间"},
      {"NUMERIC(0)", "E90 [L1 C8] NUMERIC类型精度0不在1与38之间"},
      {"NUMERIC(39)", "E90 [L1 C8] NUMERIC类型精度39不在1与38之间"},
      {"DECIMAL(*)", "((Type NUMERIC 786432))"},
      {"DECIMAL(*,*)", "((Type NUMERIC 786435))"},
      {"DECIMAL(10,*)", "((Type NUMERIC 655363))"},
      {"FLOAT(40)", "((Type DOUBLE -1))"},
      {"FLOAT(20)", "((Type FLOAT -1))"},
      {"FLOAT(0)", "E90 [L1 C6] FLOAT类型精度不能小于1"},
      {"FLOAT(200)", "E90 [L1 C6] FLOAT类型精度不能大于16"},
      {"DOUBLE PRECISION", "((Type DOUBLE -1))"},
      {"NATIONAL CHARACTER VARYING(10)", "((Type CHAR 10 varying))"},
      {"CHAR", "((Type CHAR -1))"},
      {"CHAR CHARACTER SET gbk (10)", "((Type CHAR 10 cs=GBK))"},
      {"VARCHAR(0)", "E90 [L1 C8] 类型精度不能小于1"},
      {"VARCHAR(60001)", "E90 [L1 C8] 类型精度不能大于60000"},
      {"BIT VARYING(8)", "((Type BIT 8 varying))"},
      {"RAW(16)", "((Type BINARY 16))"},
      {"TIMESTAMP(3) WITH TIME ZONE AUTO UPDATE", "((Type DATETIME WITH TIME ZONE 3 ts fill=u))"},
      {"TIMESTAMP", "((Type DATETIME 6 ts fill=i))"},
      {"TIME(4)", "E90 [L1 C8] 类型TIME的最大标度为3"},
      {"TIME", "((Type TIME 3))"},
      {"INTERVAL DAY TO SECOND", "((Type INTERVAL DAY TO SECOND 393222))"},
      {"INTERVAL SECOND", "((Type INTERVAL SECOND 589830))"},
      {"INTERVAL SECOND(10)", "E90 [L1 C19] 类型INTERVAL SECOND的最大精度为9"},
      {"INTERVAL DAY(7) TO SECOND", "E90 [L1 C26] 类型INTERVAL DAY TO SECOND的最大精度为7"},
      {"INTERVAL HOUR(3) TO SECOND(7)", "E90 [L1 C29] 类型INTERVAL HOUR TO SECOND的最大标度为6"},
      {"INTERVAL YEAR(12)", "E90 [L1 C17] 精度或标度下标值太大 [L1 C18] 类型INTERVAL YEAR的最大精度为9"},
      {"sys_refcursor", "((Type kind=1008))"},
      {"integer", "((Type INTEGER -1))"},
      {"t.c%TYPE", "((Type kind=1010 T.C -1))"},
      {"ROW TYPE OF t", "((Type kind=1009 T -1))"},
      {"TABLE OF INT INDEX BY INT", "((Type kind=1006 elem=(Type INT -1) index=(Type INT -1)))"},
      {"VARRAY(5) OF VARCHAR(3)", "((Type kind=1004 size=5 elem=(Type CHAR 3 varying)))"},
  };
  // This start point accepts a type name alone, including the forms with %TYPE, ROW TYPE OF and
  // the collection types.
  check(cases, std::size(cases), PSQL_START_TYPE);
}

// INTERSECT binds tighter than UNION, while UNION and MINUS share a level and group to the left;
// MINUS is stored as Except. ORDER BY and LIMIT after a chain belong to the outermost set node,
// not to the last SELECT. LIMIT 5, 10 means offset 5 and count 10, whereas LIMIT 3 OFFSET 2 names
// the count first; the comma form is also marked in the dump. A second limit or a second ORDER BY
// on the same query is refused, even when the first sits inside parentheses or is written as TOP.
TEST_F(GrammarTest, Queries) {
  // CROSS JOIN shares join kind 0 with the inner join and differs only by having no condition.
  // ORDER SIBLINGS BY puts a CONNECT_BY_SIBLINGS key ahead of the written keys. FOR UPDATE without
  // OF dumps as (null), so it stays distinct from a query without the clause, while FOR READ ONLY
  // leaves no trace. In GROUPING SETS each parenthesized set is its own kind 4 node, including the
  // empty one.
  const Case cases[] = {
      {"SELECT DISTINCT a, b AS c, d e, t.*, * FROM t1, t2 x WHERE a = 1",
       "((Select distinct ((Target (Id A)) (Target (Id B) AS C) (Target (Id D) AS E) (Target (Alias T cols=(*))) "
       "(Target (Alias *))) from=((Rel T1) (Rel T2 alias=(Alias X))) where=(= (Id A) (Int 1))))"},
      {"SELECT a FROM t UNION SELECT b FROM u INTERSECT SELECT c FROM v",
       "((Union (Select ((Target (Id A))) from=((Rel T))) (Intersect (Select ((Target (Id B))) from=((Rel U))) "
       "(Select ((Target (Id C))) from=((Rel V))))))"},
      {"SELECT a FROM t UNION ALL SELECT b FROM u MINUS SELECT c FROM v ORDER BY 1 LIMIT 5, 10",
       "((Except (Union all (Select ((Target (Id A))) from=((Rel T))) (Select ((Target (Id B))) from=((Rel U)))) "
       "(Select ((Target (Id C))) from=((Rel V))) order=((Sort < (Int 1))) offset=(Int 5) count=(Int 10) comma))"},
      {"SELECT 1 UNION DISTINCT CORRESPONDING BY x, y SELECT 2",
       "((Union (Select ((Target (Int 1)))) (Select ((Target (Int 2)))) corr=(X Y)))"},
      {"WITH w (a, b) AS (SELECT 1, 2), v AS (SELECT 3) SELECT * FROM w",
       "((Select ((Target (Alias *))) from=((Rel W)) with=((Sub (Select ((Target (Int 1)) (Target (Int 2)))) "
       "alias=(Alias W cols=(A B))) (Sub (Select ((Target (Int 3)))) alias=(Alias V)))))"},
      {"SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c USING (y) CROSS JOIN d NATURAL RIGHT JOIN e",
       "((Select ((Target (Alias *))) from=((Join 3 natural (Join 0 (Join 1 (Join 0 (Rel A) (Rel B) "
       "on=(= (Id A X) (Id B X))) (Rel C) using=(Y)) (Rel D)) (Rel E)))))"},
      {"SELECT * FROM (a JOIN b ON x = y) j, (SELECT 1) s (c), TABLE(f(1)) tf, t@lnk, (t2) q",
       "((Select ((Target (Alias *))) from=((Join 0 (Rel A) (Rel B) on=(= (Id X) (Id Y)) alias=(Alias J)) "
       "(Sub (Select ((Target (Int 1)))) alias=(Alias S cols=(C))) (Rel null func=(Id F ((Int 1))) "
       "alias=(Alias TF)) (Rel T link=LNK) (Rel T2 alias=(Alias Q)))))"},
      {"SELECT a FROM t GROUP BY a, ROLLUP (b, c), CUBE (d), GROUPING SETS ((a, b), ()), () HAVING a > 1",
       "((Select ((Target (Id A))) from=((Rel T)) group=((Id A) (Grouping 1 ((Id B) (Id C))) (Grouping 2 "
       "((Id D))) (Grouping 3 ((Grouping 4 ((Id A) (Id B))) (Grouping 4 ()))) (Grouping 4 ())) "
       "having=(> (Id A) (Int 1))))"},
      {"SELECT a FROM t START WITH p IS NULL CONNECT BY NOCYCLE PRIOR id = pid KEEP lvl < 3 ORDER SIBLINGS BY a",
       "((Select ((Target (Id A))) from=((Rel T)) nocycle connect=(= (Prior (Id ID)) (Id PID)) "
       "start=(ISNULL (Id P)) keep=(< (Id LVL) (Int 3)) order=((Sort < (Id CONNECT_BY_SIBLINGS)) "
       "(Sort < (Id A)))))"},
      {"SELECT a FROM t ORDER BY a DESC NULLS FIRST, b USING > FOR UPDATE LIMIT 3 OFFSET 2",
       "((Select ((Target (Id A))) from=((Rel T)) order=((Sort > (Id A) nulls=1) (Sort > (Id B))) "
       "offset=(Int 2) count=(Int 3) forupdate=(null)))"},
      {"SELECT a FROM t FOR UPDATE OF t.a, b", "((Select ((Target (Id A))) from=((Rel T)) forupdate=(T.A B)))"},
      {"SELECT a FROM t FOR READ ONLY", "((Select ((Target (Id A))) from=((Rel T))))"},
      {"SELECT a FROM t LIMIT ALL", "((Select ((Target (Id A))) from=((Rel T)) count=(Int 0)))"},
      {"SELECT a FROM t LIMIT ? OFFSET :2",
       "((Select ((Target (Id A))) from=((Rel T)) offset=(Host :2) count=(Param)))"},
      {"SELECT TOP 3 a FROM t LIMIT 4", "E90 [L1 C30] 不允许多重Limit子句"},
      {"(SELECT a FROM t ORDER BY a) ORDER BY b", "E90 [L1 C40] 不允许多重order by"},
      {"SELECT a BULK COLLECT INTO :x, y FROM t",
       "((Select ((Target (Id A))) bulk into=((Host :X) (Id Y)) from=((Rel T))))"},
      {"SELECT a FROM t FOR SNAPSHOT OF 3 AFTER 4 START AT 5",
       "((Select ((Target (Id A))) from=((Rel T)) snapshot=3/4/5))"},
      {"SELECT a FROM t PARALLEL 4 WAIT 5 WITH NO ROLLBACK",
       "((Select ((Target (Id A))) from=((Rel T)) wait=5 par=4 opts=2))"},
      {"SELECT * FROM (SELECT a FROM t PARALLEL 2 WAIT 3) s",
       "((Select ((Target (Alias *))) from=((Sub (Select ((Target (Id A))) from=((Rel T)) wait=3 par=2) "
       "alias=(Alias S)))))"},
      {"SELECT a AS from, b date, c time FROM t",
       "((Select ((Target (Id A) AS FROM) (Target (Id B) AS DATE) (Target (Id C) AS TIME)) from=((Rel T))))"},
      // After a date-time type WITH is the time-zone option, not WITH NO ROLLBACK.
      {"SELECT 1 FROM t WHERE a = b::datetime WITH TIME ZONE",
       "((Select ((Target (Int 1))) from=((Rel T)) where=(= (Id A) (Cast (Id B) (Type DATETIME WITH TIME ZONE 6)))))"},
      {"SELECT 1 FROM t WHERE a = b::datetime WITH NO ROLLBACK", "E90 [L1 C43] 缺少符号: 'TIME'"},
  };
  // With 0 as the start point the input is a sequence of whole statements.
  check(cases, std::size(cases), 0);
}

// Reads the wait and parallel fields straight from the statement node. A missing clause is -2, a
// bare WAIT is -1, NOWAIT is 0, and WAIT 7 is 7, so code that tests for a negative value cannot
// tell the first two apart.
TEST_F(GrammarTest, WaitOptionsOfQueries) {
  struct {
    const char* text;
    int wait;
  } cases[] = {{"SELECT 1", -2}, {"SELECT 1 NOWAIT", 0}, {"SELECT 1 WAIT", -1}, {"SELECT 1 WAIT 7", 7}};
  for (const auto& c : cases) {
    // The unchecked cast below relies on each text holding exactly one SELECT, which makes the
    // first list cell a SelectStmt.
    List* l = parse_request(nullptr, c.text);
    auto* s = static_cast<SelectStmt*>(lfirst(l));
    EXPECT_EQ(s->wait_time, c.wait) << "input: " << c.text;
    // Without a PARALLEL clause the degree is 1, not 0.
    EXPECT_EQ(s->h.parallel, 1) << "input: " << c.text;
  }
  // Set-operation operands never pass through the statement options.
  auto* u = static_cast<SelectStmt*>(lfirst(parse_request(nullptr, "SELECT 1 UNION SELECT 2")));
  // On an operand, 0 means the field was never set and must not be read as NOWAIT; the real
  // default is on the outer node.
  EXPECT_EQ(u->larg->wait_time, 0);
  EXPECT_EQ(u->wait_time, -2);
}

// DEFAULT is stored as a null expression, both in a VALUES row and in SET, and a SET item without
// a value, like c here, looks the same. In SET (a, b) = (SELECT ...) the items stay null too and
// the query goes to rowquery, so a null item must be read together with that field. Rows after
// VALUES may follow each other with or without a comma.
TEST_F(GrammarTest, DataChangeStatements) {
  // LOCK without a mode clause gives mode 2, while SHARE is 1 and ROW SHARE is 3. A cursor
  // parameter without a direction is mode 1, IN OUT is 3, and := and DEFAULT introduce its default
  // value alike. WITH NOT UNDO sets the same opts value 2 as WITH NO ROLLBACK does on queries.
  const Case cases[] = {
      {"INSERT INTO t DEFAULT VALUES", "((Insert (Rel T)))"},
      {"INSERT INTO t (a, select) VALUES (1, DEFAULT), (2, 3) (4, 5)",
       "((Insert (Rel T) cols=((Id A) (Id SELECT)) rows=(((Target (Int 1)) (Target null)) "
       "((Target (Int 2)) (Target (Int 3))) ((Target (Int 4)) (Target (Int 5))))))"},
      {"INSERT INTO s.t SELECT * FROM u RETURNING a, b BULK COLLECT INTO x, y",
       "((Insert (Rel S.T) query=(Select ((Target (Alias *))) from=((Rel U))) returning=((Target (Id A)) "
       "(Target (Id B))) bulk into=((Id X) (Id Y))))"},
      {"INSERT INTO t (a) (SELECT 1) PARALLEL 2 NOWAIT WITH NOT UNDO",
       "((Insert (Rel T) cols=((Id A)) query=(Select ((Target (Int 1)))) wait=0 par=2 opts=2))"},
      {"UPDATE t x, u SET a = 1, b = DEFAULT, c FROM v WHERE a = 2 RETURNING a INTO z WAIT 5",
       "((Update ((Rel T alias=(Alias X)) (Rel U)) ((Set (Id A) (Int 1)) (Set (Id B) null) (Set (Id C) null)) "
       "from=((Rel V)) where=(= (Id A) (Int 2)) returning=((Target (Id A))) into=((Id Z)) wait=5))"},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c", "((Update ((Rel T)) ((Set (Id A) (Int 1))) current=C))"},
      {"UPDATE t SET (a, b) = (SELECT 1, 2) WHERE x = 1",
       "((Update ((Rel T)) ((Set (Id A) null) (Set (Id B) null)) where=(= (Id X) (Int 1)) "
       "rowquery=(Select ((Target (Int 1)) (Target (Int 2))))))"},
      {"DELETE FROM t WHERE CURRENT OF c", "((Delete (Rel T) current=C))"},
      {"DELETE t a FROM u WHERE a.x = u.x RETURNING x BULK COLLECT INTO :v",
       "((Delete (Rel T alias=(Alias A)) from=((Rel U)) where=(= (Id A X) (Id U X)) "
       "returning=((Target (Id X))) bulk into=((Host :V))))"},
      {"LOCK TABLE t, s.u", "((Lock (T S.U) mode=2))"},
      {"LOCK t IN ROW SHARE MODE NOWAIT", "((Lock (T) mode=3 wait=0))"},
      {"LOCK t IN SHARE MODE WAIT 3", "((Lock (T) mode=1 wait=3))"},
      {"PREPARE p AS SELECT a FROM t WHERE a = ?",
       "((Prepare P (Select ((Target (Id A))) from=((Rel T)) where=(= (Id A) (Param)))))"},
      {"DEALLOCATE p", "((Deallocate P))"},
      {"DECLARE c (x INT, y IN OUT VARCHAR(10) := 'a', z NUMBER DEFAULT 3) CURSOR FOR "
       "SELECT a FROM t PARALLEL 3 WAIT 2",
       "((Cursor C attrs=1 params=((Arg X mode=1 (Type INT -1)) (Arg Y mode=3 (Type CHAR 10 varying) "
       "default=(Str 'a')) (Arg Z mode=1 (Type NUMERIC 786432) default=(Int 3))) "
       "query=(Select ((Target (Id A))) from=((Rel T)) wait=2 par=3)))"},
      {"DECLARE c CURSOR FOR stmt1", "((Cursor C attrs=1 for=STMT1))"},
      // PREPARE and DEALLOCATE stand only at the top of a request.
      {"BEGIN", "((TransactionStmt command=6))"},
  };
  check(cases, std::size(cases), 0);
}

}  // namespace
