// Connectives, BETWEEN, IN lists, row IN, CASE, NVL, LEAST and GREATEST in
// analysed SELECT blocks: printed trees or error numbers with messages.
#include <gtest/gtest.h>

#include <string>

#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "catalog/cata_aggr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_aggr.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_select.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/query/qtree_dump.h"

namespace {

// A statement paired with the exact text a helper must return for it. The match is on the whole
// string, so a changed slot number, modifier or space in the printer's output fails the case. A
// want that starts with E holds an error number, a space and the message.
struct Case {
  const char* sql;
  const char* want;
};

// Each test analyses SQL against freshly written tables and then compares printed text or looks
// into the block kept in last_. The public members exist for the free functions below, which take
// a PredicateTest* and cannot reach the protected ones.
class PredicateTest : public tabrows::TableRowsTest {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the types are started before the
  // tables with CHAR and DATE columns are written.
  PredicateTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // tables would be written on a half-built fixture.
    if (HasFatalFailure()) return;
    // Column order is part of the expected text: A, B, C and DT print as #0 to #3. Columns given
    // by name alone come out as INTEGER in the trees, so inserting or reordering a column here
    // breaks cases throughout the file.
    table(6101, "T", {{"A"}, {"B"}, {"C", "CHAR", 10}, {"DT", "DATE"}});
    table(6102, "U", {{"A"}, {"D"}});
  }

  // Takes the columns by value so that callers can pass a braced list and the vector can be moved
  // into the row.
  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  // The analysed block, or null after an error.
  Query* analyse(const std::string& sql) {
    // Cleared first because parsing or analysis may throw before the assignment below. Otherwise
    // last_ would still point at the previous statement's block and a test could inspect the wrong
    // tree.
    last_ = nullptr;
    // Takes just the first parsed statement, and the cast is unchecked, so the text must start
    // with a query that parses to a SelectStmt.
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql.c_str(), 0)));
    last_ = parse_select(nullptr, s, QMODE_DIRECT, nullptr);
    return last_;
  }

  // The WHERE clause (or the first target when there is none) printed, or
  // "E<number> <message>".
  std::string where(const std::string& sql) {
    try {
      analyse(sql);
      // The target is printed only when the analysed block has no WHERE left, which can also
      // happen when analysis moves the whole clause elsewhere: "WHERE t.a = u.d(+)" ends up in a
      // join, and this returns the target instead.
      if (last_->where) return qvtest::dump_expr(last_->where);
      return qvtest::dump_expr(static_cast<Expr*>(lfirst(last_->targets)));
    } catch (const QVEx& e) {
      // The exception supplies the number, but the message is read from the current thread, so it
      // has to be picked up before another statement is analysed.
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
  }

  template <class F>
  int error_of(F f) {
    // Returns 0 when f finishes, for tests that need the block itself and not its text. Exceptions
    // other than QVEx pass through and fail the test.
    try {
      f();
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  void check(const std::vector<Case>& cases) {
    // EXPECT keeps the loop going after a mismatch, and the streamed SQL tells which statement
    // failed.
    for (const Case& c : cases) EXPECT_EQ(where(c.sql), c.want) << c.sql;
  }

  // Set by analyse and replaced on each call. It is null after an error, and a test that needs an
  // earlier block must copy the pointer first.
  Query* last_ = nullptr;

 public:
  void add_table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) { table(id, name, std::move(cols)); }
  std::string where_of(const char* sql) { return where(sql); }
  Query* last() { return last_; }
};

// FALSE decides an AND and TRUE decides an OR, whatever the other side is; the neutral constant is
// dropped. NULL AND a = 1 must stay, since it is FALSE or UNKNOWN depending on the row. A folded
// unknown prints as UNKNOWN, while an untouched NULL literal prints as null. Repeated operands
// collapse to one.
TEST_F(PredicateTest, ConnectivesFoldThreeValued) {
  check({
      {"SELECT 1 FROM t WHERE TRUE AND a = 1", "(= (Attr T.A #0) (Const INTEGER 1))"},
      {"SELECT 1 FROM t WHERE a = 1 AND FALSE", "(Const BOOLEAN FALSE)"},
      {"SELECT 1 FROM t WHERE NULL::BOOLEAN AND a = 1", "(AND (Const BOOLEAN null) (= (Attr T.A #0) (Const INTEGER 1)))"},
      {"SELECT 1 FROM t WHERE a = 1 OR TRUE", "(Const BOOLEAN TRUE)"},
      {"SELECT 1 FROM t WHERE FALSE OR a = 1", "(= (Attr T.A #0) (Const INTEGER 1))"},
      {"SELECT 1 FROM t WHERE FALSE OR FALSE", "(Const BOOLEAN FALSE)"},
      {"SELECT 1 FROM t WHERE NULL::BOOLEAN OR FALSE", "(Const BOOLEAN UNKNOWN)"},
      {"SELECT 1 FROM t WHERE NULL::BOOLEAN OR NULL::BOOLEAN", "(Const BOOLEAN UNKNOWN)"},
      {"SELECT 1 FROM t WHERE NULL::BOOLEAN AND FALSE", "(Const BOOLEAN FALSE)"},
      {"SELECT 1 FROM t WHERE NOT NULL::BOOLEAN", "(Const BOOLEAN UNKNOWN)"},
      {"SELECT 1 FROM t WHERE NOT FALSE", "(Const BOOLEAN TRUE)"},
      {"SELECT 1 FROM t WHERE a = 1 AND a = 1", "(= (Attr T.A #0) (Const INTEGER 1))"},
      {"SELECT 1 FROM t WHERE a AND b = 1", "E100 Where表达式必须是boolean型"},
      {"SELECT 1 FROM t WHERE NOT a", "E100 Where表达式必须是boolean型"},
  });
}

// NOT swaps AND with OR and inverts each comparison, so NOT (a = 1 AND b < 2) becomes a <> 1 OR b
// >= 2. Tests without an inverse operator, such as IS NULL and LIKE, keep a NOT around them, and a
// double NOT cancels out.
TEST_F(PredicateTest, NotIsPushedDown) {
  check({
      {"SELECT 1 FROM t WHERE NOT (a = 1 AND b < 2)",
       "(OR (<> (Attr T.A #0) (Const INTEGER 1)) (>= (Attr T.B #1) (Const INTEGER 2)))"},
      {"SELECT 1 FROM t WHERE NOT (a = 1 OR b IS NULL)",
       "(AND (<> (Attr T.A #0) (Const INTEGER 1)) (NOT (IsNull (Attr T.B #1))))"},
      {"SELECT 1 FROM t WHERE NOT NOT a > b", "(> (Attr T.A #0) (Attr T.B #1))"},
      {"SELECT 1 FROM t WHERE NOT NOT (b IS NULL)", "(IsNull (Attr T.B #1))"},
      // The escape stays with the negated pattern test.
      {"SELECT 1 FROM t WHERE NOT c LIKE 'x!%' ESCAPE '!'",
       "(NOT (LIKE (Attr T.C #2) (Const CHAR 'x!%' mod=5) escape=(Const CHAR '!' mod=3)))"},
  });
}

// Equal expressions within a block are one object, even when the operands of an AND are written in
// the other order. Code that changes such a node in place therefore changes it wherever it is
// used.
TEST_F(PredicateTest, SharedNodesInsideABlock) {
  where("SELECT 1 FROM t WHERE (a = 1 AND b = 2) OR (b = 2 AND a = 1)");
  // where() turns an error into text, so a failed analysis shows up here only as a null block. The
  // check must come before the dereference.
  ASSERT_NE(last_, nullptr);
  // Both sides are one AND node, so the OR collapses to it.
  EXPECT_EQ(last_->where->tag, T_ExprAnd);
  ASSERT_EQ(error_of([&] { analyse("SELECT 1 FROM t WHERE (a IN (1, 2) AND b = 1) OR (a IN (1, 2) AND b = 2)"); }), 0);
  // These casts rely on the shape OR(AND(IN, =), AND(IN, =)), which the assertion above does not
  // check; it only proves that analysis succeeded.
  auto* l = static_cast<ExprBool*>(static_cast<ExprBool*>(last_->where)->left);
  auto* r = static_cast<ExprBool*>(static_cast<ExprBool*>(last_->where)->right);
  EXPECT_EQ(l->left->tag, T_ExprIn);
  // Compares pointers, because two separate copies of the IN list would print the same text.
  EXPECT_EQ(l->left, r->left);
}

// The negated form is a < 1 OR a > 10. A first bound that widens the type also widens the second
// comparison: with 2.5 AND 3, the 3 becomes NUMERIC too. A wide second bound leaves the first
// alone: with b AND 3.5, a >= b stays an INTEGER comparison.
TEST_F(PredicateTest, BetweenIsTwoComparisons) {
  check({
      {"SELECT 1 FROM t WHERE a BETWEEN 1 AND 10",
       "(AND (>= (Attr T.A #0) (Const INTEGER 1)) (<= (Attr T.A #0) (Const INTEGER 10)))"},
      {"SELECT 1 FROM t WHERE a NOT BETWEEN 1 AND 10",
       "(OR (< (Attr T.A #0) (Const INTEGER 1)) (> (Attr T.A #0) (Const INTEGER 10)))"},
      // A wider number keeps its type: 2.5 is not read as 2.
      {"SELECT 1 FROM t WHERE a BETWEEN 2.5 AND 3",
       "(AND (>= (Cast NUMERIC mod=38,1 (Attr T.A #0)) (Const NUMERIC 2.5/1 len=2 mod=3,1)) (<= (Cast NUMERIC "
       "mod=38,1 (Attr T.A #0)) (Const NUMERIC 3/1 len=2 mod=38,1)))"},
      {"SELECT 1 FROM t WHERE a BETWEEN b AND 3.5",
       "(AND (>= (Attr T.A #0) (Attr T.B #1)) (<= (Cast NUMERIC mod=38,1 (Attr T.A #0)) (Const NUMERIC 3.5/1 "
       "len=2 mod=3,1)))"},
      {"SELECT 1 FROM t WHERE a BETWEEN 1 AND dt", "E75 不能实现类型INTEGER到类型DATE的转换"},
  });
  where("SELECT 1 FROM t WHERE a BETWEEN 1 AND 10");
  ASSERT_NE(last_, nullptr);
  // limit_param belongs to the block and not to the printed WHERE tree, so it is read from last_
  // directly.
  EXPECT_EQ(last_->limit_param, 1);
}

// Constants are gathered into one In node and each other value becomes its own comparison, joined
// by OR, or by AND for NOT IN. So a IN (1, b, 2) gives In(a, (1, 2)) OR a = b, with the constants
// first whatever their position. All values meet in one type: a + 1 is BIGINT, which casts a, b
// and the 1 as well.
TEST_F(PredicateTest, InLists) {
  check({
      {"SELECT 1 FROM t WHERE a IN (1, 2, 3)",
       "(In (Attr T.A #0) ((Const INTEGER 1) (Const INTEGER 2) (Const INTEGER 3)))"},
      {"SELECT 1 FROM t WHERE a IN (1, b, 2)",
       "(OR (In (Attr T.A #0) ((Const INTEGER 1) (Const INTEGER 2))) (= (Attr T.A #0) (Attr T.B #1)))"},
      {"SELECT 1 FROM t WHERE a NOT IN (b, 1, a + 1)",
       "(AND (AND (NotIn (Cast BIGINT (Attr T.A #0)) ((Const BIGINT 1))) (<> (Cast BIGINT (Attr T.A #0)) (Cast "
       "BIGINT (Attr T.B #1)))) (<> (Cast BIGINT (Attr T.A #0)) (+ "
       "(Attr T.A #0) (Const INTEGER 1))))"},
      {"SELECT 1 FROM t WHERE a IN (b, 2 * b)",
       "(OR (= (Cast BIGINT (Attr T.A #0)) (Cast BIGINT (Attr T.B #1))) (= (Cast BIGINT (Attr T.A #0)) (* (Const "
       "INTEGER 2) (Attr T.B #1))))"},
      {"SELECT 1 FROM t WHERE a IN (1, dt)", "E649 不能实现从类型DATE到类型INTEGER的转换"},
      // A single value is a plain comparison.
      {"SELECT 1 FROM t WHERE a IN (5)", "(= (Attr T.A #0) (Const INTEGER 5))"},
  });
}

TEST_F(PredicateTest, InListLimitCountsNonConstantValues) {
  // Builds an IN list from a leading constant 0 and n copies of item, which makes n + 1 entries.
  auto list = [](int n, const char* item) {
    std::string s = "SELECT 1 FROM t WHERE a IN (0";
    for (int i = 0; i < n; ++i) s += std::string(", ") + item;
    return s + ")";
  };
  // This list holds 2050 entries, 2049 of them columns, and fails. The next one has 2048 columns
  // plus the constant and passes, which shows that the 0 is not counted.
  EXPECT_EQ(where(list(2049, "b")), "E1294 IN表达式参数超过2048个");
  // The trees are too deep for the printer: their roots show the forms.
  ASSERT_EQ(error_of([&] { analyse(list(2048, "b")); }), 0);
  EXPECT_EQ(last_->where->tag, T_ExprOr);
  ASSERT_EQ(error_of([&] { analyse(list(5000, "7")); }), 0);
  EXPECT_EQ(last_->where->tag, T_ExprIn);
  // The 5000 sevens and the leading 0 are all kept: constants are outside the limit and duplicates
  // are not removed.
  EXPECT_EQ(length(static_cast<ExprIn*>(last_->where)->items), 5001);
}

// A row IN stays a single VIn node holding the left columns and the value rows. Each row needs as
// many values as the left side, and the values must be constants, unlike the scalar form, which
// accepts columns.
TEST_F(PredicateTest, RowIn) {
  check({
      {"SELECT 1 FROM t WHERE (a, c) IN ((1, 'x'), (2, 'y'))",
       "(VIn ((Attr T.A #0) (Attr T.C #2)) (((Const INTEGER 1) (Const CHAR 'x' mod=3)) ((Const INTEGER 2) (Const "
       "CHAR 'y' mod=3))))"},
      {"SELECT 1 FROM t WHERE (a, b) IN ((1, 2), (3, 4, 5))", "E784 变量个数与值个数不相同"},
      {"SELECT 1 FROM t WHERE (a, b) IN ((1, c))", "E1047 右值向量必须是常量类型"},
  });
}

// WHEN NULL turns into an IS NULL test, not a comparison with NULL. The CASE folds when its first
// condition is constantly true or when its only condition is false, the latter giving a null of
// the branch type. A false branch followed by a condition on a column is kept as it is.
TEST_F(PredicateTest, CaseFoldsOrKeepsItsBranches) {
  check({
      {"SELECT CASE a WHEN NULL THEN 1 ELSE 0 END FROM t",
       "(Case ((When (IsNull (Attr T.A #0)) (Const TINYINT 1))) else=(Const TINYINT 0))"},
      {"SELECT CASE a WHEN 2 THEN 1 END FROM t", "(Case ((When (= (Attr T.A #0) (Const INTEGER 2)) (Const TINYINT 1))))"},
      {"SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END FROM t", "(Const CHAR 'a')"},
      {"SELECT CASE WHEN 1 = 2 THEN 'a' END FROM t", "(Const CHAR null)"},
      {"SELECT CASE WHEN 1 = 2 THEN 1 WHEN a > 0 THEN 2 ELSE 3 END FROM t",
       "(Case ((When (Const BOOLEAN FALSE) (Const TINYINT 1)) (When (> (Attr T.A #0) (Const INTEGER 0)) (Const "
       "TINYINT 2))) else=(Const TINYINT 3))"},
      {"SELECT CASE WHEN 1 = 1 THEN a END FROM t", "(Attr T.A #0)"},
      {"SELECT CASE WHEN a > 0 THEN 1 ELSE dt END FROM t", "E127 CASE WHEN子句各分枝类型不能统一"},
  });
}

// A constant first argument that is not null decides NVL and NVL2 at once, but NVL(NULL, a) stays
// a node. The arguments are brought to one type: 12 becomes CHAR '12' beside c, and a is cast to
// NUMERIC beside 2.5. LEAST and GREATEST fold only in the cases where all arguments are constants.
TEST_F(PredicateTest, NvlLeastGreatest) {
  check({
      {"SELECT NVL(5, a) FROM t", "(Const TINYINT 5)"},
      {"SELECT NVL(NULL, a) FROM t", "(Nvl (Const INTEGER null) (Attr T.A #0))"},
      {"SELECT NVL2(5, 'x', 'y') FROM t", "(Const CHAR 'x' mod=3)"},
      {"SELECT NVL(c, 12) FROM t", "(Nvl (Attr T.C #2) (Const CHAR '12'))"},
      {"SELECT NVL(a, 2.5) FROM t", "(Nvl (Cast NUMERIC (Attr T.A #0)) (Const NUMERIC 2.5/1 len=2 mod=3,1))"},
      {"SELECT NVL(a, dt) FROM t", "E1298 类型DATE和类型INTEGER无公共类型"},
      {"SELECT LEAST(3, 1, 2) FROM t", "(Const TINYINT 1)"},
      {"SELECT GREATEST(1, 3, 2) FROM t", "(Const TINYINT 3)"},
      {"SELECT LEAST(a, 1) FROM t", "(Least ((Attr T.A #0) (Const INTEGER 1)))"},
      {"SELECT GREATEST(a, dt) FROM t", "E614 Greatest函数的参数无公共数据类型"},
  });
}

// A set-operation tree: each node's kind, ALL flag and output columns with
// their types, each arm's targets.
std::string setop_text(const Relation* r) {
  // The recursion ends at a plain query arm. Only its targets are printed, so a difference in an
  // arm's FROM or WHERE would go unnoticed.
  if (r->tag == T_RSubQry) return qvtest::dump_exprs(static_cast<const RSubQry*>(r)->query->targets);
  // Any other tag is taken for a set operation without a check.
  auto* s = static_cast<const RSetOp*>(r);
  std::string cols;
  for (int32_t i = 0; i < r->ncols; ++i)
    cols += std::string(i ? " " : "") + r->cols[i]->name + ":" + (r->cols[i]->type ? r->cols[i]->type->name : "?");
  // Left comes before right, so nesting shows the grouping: a UNION followed by UNION ALL prints
  // as "(1 all [...] (1 [...] arm arm) arm)".
  return "(" + std::to_string(r->op_kind) + (s->all ? " all" : "") + " [" + cols + "] " + setop_text(s->left) + " " +
         setop_text(s->right) + ")";
}

std::string setop_of(PredicateTest* t, const char* sql) {
  std::string w = t->where_of(sql);
  // A printed tree starts with a parenthesis, so a leading E can only be an error, after which
  // last() is null and must not be used.
  if (w[0] == 'E') return w;
  Query* q = t->last();
  std::string s = setop_text(q->setop);
  // Only the first sort key is printed, and without its direction.
  if (q->order) s += " order=" + qvtest::dump_expr(static_cast<SortItem*>(lfirst(q->order))->expr);
  return s;
}

TEST_F(PredicateTest, SetOperations) {
  // K is a CLOB, which cannot be compared. UNION has to compare rows to drop duplicates and fails
  // on it, while UNION ALL accepts it.
  add_table(6103, "V", {{"A"}, {"B"}, {"C"}, {"K", "CLOB"}});
  // Output columns take their names from the first arm, so U.D appears as B. Plain CORRESPONDING
  // keeps the columns common to both arms: a, b and b, c leave B. With BY c, a the result follows
  // the BY order, C then A, in both arms, whatever order their select lists had.
  const Case cases[] = {
      {"SELECT a, b FROM t UNION SELECT a, d FROM u",
       "(1 [A:INTEGER B:INTEGER] ((Attr T.A #0) (Attr T.B #1)) ((Attr U.A #0) (Attr U.D #1)))"},
      {"SELECT a, b, c FROM t INTERSECT SELECT a, d FROM u", "E123 各个INTERSECT查询必须含有相同字段数"},
      {"SELECT a FROM t EXCEPT SELECT dt FROM t", "E649 不能实现从类型INTEGER到类型DATE的转换"},
      {"SELECT k FROM v UNION SELECT k FROM v", "E711 表达式K与K不可比较"},
      {"SELECT k FROM v UNION ALL SELECT k FROM v", "(1 all [K:CLOB] ((Attr V.K #3)) ((Attr V.K #3)))"},
      {"SELECT a FROM t UNION SELECT a FROM u FOR UPDATE",
       "E119 SELECT FOR UPDATE不允许出现在UNION/INTERSECT/EXCEPT类型的SQL语句中"},
      {"SELECT a, b FROM v UNION CORRESPONDING SELECT b, c FROM v",
       "(1 [B:INTEGER] ((Attr V.B #1)) ((Attr V.B #1)))"},
      {"SELECT a, b, c FROM v UNION CORRESPONDING BY c, a SELECT c, b, a FROM v",
       "(1 [C:INTEGER A:INTEGER] ((Attr V.C #2) (Attr V.A #0)) ((Attr V.C #2) (Attr V.A #0)))"},
      {"SELECT a FROM v UNION CORRESPONDING SELECT b FROM v", "E967 找不到可匹配的字段"},
      {"SELECT a FROM v UNION CORRESPONDING BY b SELECT b FROM v", "E968 Corresponding字段B可配失败"},
      // Mixed numeric widths meet in the wider type in every arm.
      {"SELECT a FROM t UNION SELECT 1 FROM u UNION ALL SELECT 2.5 FROM u",
       "(1 all [A:NUMERIC] (1 [A:NUMERIC] ((Cast NUMERIC mod=38,1 (Attr T.A #0))) ((Const NUMERIC 1/1 len=2 "
       "mod=38,1))) ((Const NUMERIC 2.5/1 len=2 mod=38,1)))"},
      {"SELECT a, b FROM t UNION SELECT a, d FROM u ORDER BY 2", "(1 [A:INTEGER B:INTEGER] ((Attr T.A #0) (Attr T.B "
       "#1)) ((Attr U.A #0) (Attr U.D #1))) order=(Attr B #1 as B)"},
  };
  for (const Case& c : cases) EXPECT_EQ(setop_of(this, c.sql), c.want) << c.sql;
  EXPECT_EQ(where_of("SELECT s.a FROM (SELECT a FROM t UNION SELECT d FROM u) s WHERE s.a > 1"),
            "(> (Attr A #0) (Const INTEGER 1))");
  // An arm reading the enclosing block makes the FROM subquery correlated.
  EXPECT_EQ(where_of("SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM (SELECT a FROM u UNION SELECT t.b FROM u) s)"),
            "E101 From部份的子查询不能使用上级查询的表达式");
}

TEST_F(PredicateTest, Sublinks) {
  // The modifier packs two numbers, the first in the upper 16 bits and the second in the lower 16.
  // N2's lower half, 4, exceeds N1's 2 and comes back in the expected cast, mod=38,4.
  add_table(6104, "W", {{"N1", "NUMERIC", 10 << 16 | 2}, {"N2", "NUMERIC", 12 << 16 | 4}});
  // The number after SubLink is its kind: 0 for EXISTS, 2 for NOT EXISTS, 3 for NOT IN, 4 for IN
  // and = ANY, and 7 for a subquery used as a value. Kinds 3 and 4 also carry the left-hand
  // expressions, and the left side is cast where the subquery's column has the wider type.
  const Case cases[] = {
      {"SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a)",
       "(SubLink 0 () (Query 1 ((Const TINYINT 1)) from=((RTable U)) where=(= (Attr U.A #0) (Attr T.A #0))))"},
      {"SELECT 1 FROM t WHERE NOT EXISTS (SELECT 1 FROM u)", "(SubLink 2 () (Query 1 ((Const TINYINT 1)) from=((RTable U))))"},
      {"SELECT (SELECT a, d FROM u) FROM t", "E627 子查询只能返回一个值"},
      {"SELECT (SELECT d FROM u) FROM t", "(SubLink 7 () (Query 1 ((Attr U.D #1)) from=((RTable U))))"},
      {"SELECT 1 FROM t WHERE (a, b) IN (SELECT a FROM u)", "E125 子查询的结果字段数与行表达式的字段项数不相等"},
      {"SELECT 1 FROM t WHERE a NOT IN (SELECT d FROM u)",
       "(SubLink 3 ((Attr T.A #0)) (Query 1 ((Attr U.D #1)) from=((RTable U))))"},
      {"SELECT 1 FROM t WHERE a IN (SELECT d FROM u)",
       "(SubLink 4 ((Attr T.A #0)) (Query 1 ((Attr U.D #1)) from=((RTable U))))"},
      // A correlated IN conjunct becomes EXISTS with the equality inside.
      {"SELECT 1 FROM t WHERE b > 0 AND a IN (SELECT d FROM u WHERE u.a = t.b)",
       "(AND (> (Attr T.B #1) (Const INTEGER 0)) (SubLink 0 () (Query 1 ((Attr U.D #1)) from=((RTable U)) where=(AND "
       "(= (Attr U.A #0) (Attr T.B #1)) (= (Attr T.A #0) (Attr U.D #1))))))"},
      // Under NOT, IN keeps its NULL result: no rewrite.
      {"SELECT 1 FROM t WHERE NOT (a IN (SELECT d FROM u WHERE u.a = t.b))",
       "(NOT (SubLink 4 ((Attr T.A #0)) (Query 1 ((Attr U.D #1)) from=((RTable U)) where=(= (Attr U.A #0) (Attr T.B "
       "#1)))))"},
      // Nor when the subquery's row count depends on its WHERE.
      {"SELECT 1 FROM t WHERE a IN (SELECT d FROM u WHERE u.a = t.b LIMIT 1)",
       "(SubLink 4 ((Attr T.A #0)) (Query 1 ((Attr U.D #1)) from=((RTable U)) where=(= (Attr U.A #0) (Attr T.B #1)) "
       "limit=1))"},
      {"SELECT 1 FROM w WHERE n1 = ANY (SELECT n2 FROM w)",
       "(SubLink 4 ((Cast NUMERIC mod=38,4 (Attr W.N1 #0))) (Query 1 ((Attr W.N2 #1)) from=((RTable W))))"},
      {"SELECT 1 FROM t WHERE a IN (SELECT dt FROM t)", "E126 子查询的类型不匹配"},
  };
  for (const Case& c : cases) EXPECT_EQ(where_of(c.sql), c.want) << c.sql;
  // Analyses the statement again because the last case in the loop ends in an error and leaves
  // last_ null. The prefix check also guards the cast below.
  ASSERT_EQ(where_of("SELECT 1 FROM t WHERE a NOT IN (SELECT d FROM u)").substr(0, 10), "(SubLink 3");
  auto* s = static_cast<ExprSubLink*>(last_->where);
  // The operator and the block's own list of sublinks are not part of the printed text, so they
  // are checked on the nodes.
  EXPECT_EQ(s->op, ROP_NE);
  EXPECT_EQ(length(last_->sublinks), 1);
}

// The first target's window: kind, frame bounds, default-frame flag and
// bound expressions.
std::string window_of(PredicateTest* t, const char* sql) {
  std::string w = t->where_of(sql);
  if (w[0] == 'E') return w;
  // The cast is unchecked: the first select item must be the window function itself, not an
  // expression around one.
  auto* e = static_cast<ExprWindow*>(lfirst(t->last()->targets));
  // A start of 2 means 2 PRECEDING and -3 means 3 FOLLOWING, yet an unbounded start is
  // -2147483647, so the sign alone does not give the direction. When the offset is an expression
  // the number stays 0 and from= or to= carries the bound, so a 0 means the current row only
  // without one.
  return std::to_string(e->fkind) + " " + std::to_string(e->start) + ".." + std::to_string(e->end) +
         (e->default_frame ? " default" : "") + (e->start_expr ? " from=" + qvtest::dump_expr(e->start_expr) : "") +
         (e->end_expr ? " to=" + qvtest::dump_expr(e->end_expr) : "");
}

// An ORDER BY without a frame makes SUM run up to the current row and sets the default flag;
// without ORDER BY it covers the whole partition. A RANGE offset becomes a boundary value computed
// from the sort key, here b + 10, because under DESC the preceding rows hold larger values. That
// needs a single sort key, so ORDER BY b, a is refused.
TEST_F(PredicateTest, WindowFunctions) {
  const Case cases[] = {
      {"SELECT ROW_NUMBER() OVER () FROM t", "1 -2147483647..2147483647"},
      {"SELECT RANK() OVER (PARTITION BY a) FROM t", "E309 表达式\"RANK\"()错误"},
      {"SELECT NTILE(0) OVER (ORDER BY a) FROM t", "E309 表达式\"NTILE\"(0)错误"},
      {"SELECT NTILE(4) OVER (ORDER BY a) FROM t", "4 -2147483647..2147483647"},
      {"SELECT LAG(a, 2, 0) OVER (ORDER BY b) FROM t", "6 -2147483647..2147483647"},
      {"SELECT SUM(a) OVER (ORDER BY b) FROM t", "9 -2147483647..0 default"},
      {"SELECT SUM(a) OVER (PARTITION BY c) FROM t", "9 -2147483647..2147483647"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING) FROM t", "9 2..1"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS BETWEEN 3 FOLLOWING AND 5 FOLLOWING) FROM t", "9 -3..5"},
      // A constant ROWS offset is read as written, never cast to INTEGER.
      {"SELECT SUM(a) OVER (ORDER BY b ROWS 1.5 PRECEDING) FROM t", "E1232 窗口子句中包含无效的统计范围"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS 2.0 PRECEDING) FROM t", "9 2..0"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS NULL PRECEDING) FROM t", "E1247 窗口偏移量不能为NULL"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS BETWEEN CURRENT ROW AND 3000000000 FOLLOWING) FROM t",
       "E1232 窗口子句中包含无效的统计范围"},
      {"SELECT SUM(a) OVER (ORDER BY b ROWS BETWEEN a PRECEDING AND CURRENT ROW) FROM t",
       "9 0..0 from=(Attr T.A #0)"},
      {"SELECT SUM(a) OVER (ORDER BY b DESC RANGE BETWEEN 10 PRECEDING AND CURRENT ROW) FROM t",
       "9 0..0 from=(+ (Attr T.B #1) (Const INTEGER 10))"},
      {"SELECT SUM(a) OVER (ORDER BY b, a RANGE BETWEEN 10 PRECEDING AND CURRENT ROW) FROM t",
       "E1245 无效的窗口排序列"},
      {"SELECT SUM(a) OVER (ORDER BY b, b) FROM t", "E132 排序项B出现重复"},
      {"SELECT NOSUCH(a) OVER (ORDER BY b) FROM t", "E309 表达式\"NOSUCH\"(\"A\")错误"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_of(this, c.sql), c.want) << c.sql;
}

// The FROM list with each join's kind, ON condition and filter, and the
// WHERE clause, or the error.
std::string from_and_where(PredicateTest* t, const char* sql) {
  std::string w = t->where_of(sql);
  if (w[0] == 'E') return w;
  std::string s;
  // Walks the top-level FROM entries only; a join counts as one entry, and its two sides show
  // through its column list and ON condition.
  for (List* c = t->last()->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    s += (s.empty() ? "" : " ") + qvtest::dump_rel(r);
    if (r->tag == T_RSubJoin)
      s += " kind=" + std::to_string(r->op_kind) + " on=" + qvtest::dump_expr(r->join_cond) +
           (r->filter ? " filter=" + qvtest::dump_expr(r->filter) : "");
  }
  // WHERE is printed even when it is empty, as null, which shows that the marked predicates really
  // left it.
  return s + " where=" + qvtest::dump_expr(t->last()->where);
}

// The mark replaces the two FROM entries with one join: kind 1 when the right table is marked,
// kind 3 when the left one is. What remains in WHERE then reads the join's columns, so T.B turns
// into plain B #1, while the ON condition still names T and U. A marked predicate needs a partner
// joining two different tables, so u.d(+) = 5 alone is an error.
TEST_F(PredicateTest, OuterJoinMark) {
  const Case cases[] = {
      {"SELECT 1 FROM t, u WHERE t.a = u.d(+)",
       "(RSubJoin null [A B C DT A D]) kind=1 on=(= (Attr T.A #0) (Attr U.D #1)) where=null"},
      {"SELECT 1 FROM t, u WHERE t.a(+) = u.d AND t.b = 2",
       "(RSubJoin null [A B C DT A D]) kind=3 on=(= (Attr T.A #0) (Attr U.D #1)) where=(= (Attr B #1) (Const "
       "INTEGER 2))"},
      {"SELECT 1 FROM t, u WHERE t.a = u.d(+) AND t.b = u.a(+)",
       "(RSubJoin null [A B C DT A D]) kind=1 on=(AND (= (Attr T.A #0) (Attr U.D #1)) (= (Attr T.B #1) (Attr U.A "
       "#0))) where=null"},
      {"SELECT 1 FROM t, u WHERE u.d(+) = 5", "E619 连接表达式错误"},
      // The optional side joins the ON condition, the preserved side the filter.
      {"SELECT 1 FROM t, u WHERE t.a = u.d(+) AND u.d(+) = 5",
       "(RSubJoin null [A B C DT A D]) kind=1 on=(AND (= (Attr T.A #0) (Attr U.D #1)) (= (Attr U.D #1) (Const "
       "INTEGER 5))) where=null"},
      {"SELECT 1 FROM t, u WHERE t.a = u.d(+) AND t.a(+) = 5",
       "(RSubJoin null [A B C DT A D]) kind=1 on=(= (Attr T.A #0) (Attr U.D #1)) filter=(= (Attr T.A #0) (Const "
       "INTEGER 5)) where=null"},
      // Outside WHERE the predicate would vanish from its expression.
      {"SELECT CASE WHEN t.a = u.d(+) THEN 1 END FROM t, u", "E619 连接表达式错误"},
      {"SELECT 1 FROM t WHERE t.a = t.b(+)", "E619 连接表达式错误"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_and_where(this, c.sql), c.want) << c.sql;
  // A select-list column analysed before the WHERE clause reads the join.
  ASSERT_EQ(from_and_where(this, "SELECT t.a FROM t, u WHERE t.a = u.d(+)").substr(0, 9), "(RSubJoin");
  auto* target = static_cast<ExprAttr*>(lfirst(last_->targets));
  // A pointer comparison: the target must refer to the join that is now first in FROM, not to T,
  // which it named when it was analysed.
  EXPECT_EQ(target->rel, lfirst(last_->rels));
}

TEST_F(PredicateTest, AggregatesBelongToTheBlockTheyRead) {
  Aggre* sum = get_aggregate("SUM", SysTypeI4);
  Aggre* count = get_aggregate("COUNT", SysTypeI4);
  ASSERT_TRUE(sum && count);
  // Analyses a block with a nested subquery to obtain two real blocks, then calls parse_aggr on
  // them by hand. The prefix check guards the cast of the target to a sublink.
  ASSERT_EQ(where_of("SELECT (SELECT d FROM u) FROM t").substr(0, 10), "(SubLink 7");
  Query* outer = last_;
  Query* inner = static_cast<ExprSubLink*>(lfirst(outer->targets))->sub;
  Relation* t = static_cast<Relation*>(lfirst(outer->rels));
  Relation* u = static_cast<Relation*>(lfirst(inner->rels));
  Expr* ta = block_attr(outer, t, 0);
  Expr* ua = block_attr(inner, u, 0);
  int8_t d0 = 0, d1 = 1;
  // One item per aggregate, argument and DISTINCT flag.
  Expr* s1 = parse_aggr(inner, sum, ua, 0, d0);
  // Asking again for the same aggregate returns the same node, while the DISTINCT variant below
  // gets its own. Three calls therefore leave two items in the inner block.
  EXPECT_EQ(parse_aggr(inner, sum, ua, 0, d0), s1);
  EXPECT_NE(parse_aggr(inner, sum, ua, 0, d1), s1);
  EXPECT_EQ(length(inner->aggregates), 2);
  // COUNT(t.a) inside the subquery is the outer block's.
  Expr* c = parse_aggr(inner, count, ta, 0, d0);
  ASSERT_EQ(c->tag, T_ExprAggRef);
  // The call passes inner, but the argument is a column of the outer block's table, so the item is
  // registered there and the outer list grows to one.
  EXPECT_EQ(static_cast<ExprAggRef*>(c)->item->owner, outer);
  EXPECT_EQ(length(outer->aggregates), 1);
  // s1 is already an aggregate, and nesting one inside another of the same block is refused. The
  // message checked next is the one this call left in the thread.
  EXPECT_EQ(error_of([&] { parse_aggr(inner, sum, s1, 0, d0); }), 616);
  EXPECT_STREQ(curr_thd()->err_text, "统计函数SUM的参数不能是统计函数");
}

}  // namespace
