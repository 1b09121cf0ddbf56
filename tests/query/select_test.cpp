// SELECT blocks over tables read from catalog rows: FROM items, the select
// list, name resolution and the grouping and ordering rules, as analysed
// trees or error numbers with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/query/qtree_dump.h"

namespace {

using tabrows::TableRow;

struct Case {
  const char* sql;
  const char* want;
};

class SelectTest : public tabrows::TableRowsTest {
 protected:
  SelectTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(6001, "T", {{"A"}, {"B"}, {"C", "CHAR", 10}});
    table(6002, "U", {{"A"}, {"D"}, {"\xC3\xA9"}});
    table(6003, "L", {{"ID"}, {"X"}});
    table(6004, "R", {{"Y"}, {"ID"}});
  }
  void TearDown() override {
    curr_thd()->dbc = nullptr;
    free(dbc_);
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  void return_rowid() {
    dbc_ = static_cast<DBC*>(calloc(1, sizeof(DBC)));
    dbc_->return_rowid = 1;
    curr_thd()->dbc = dbc_;
  }

  // The analysed statement printed, or "E<number> <message>"; `edit`
  // changes the raw block first.
  template <class F>
  std::string select(const char* sql, F edit) {
    try {
      auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
      edit(s);
      last_ = parse_select(nullptr, s, QMODE_DIRECT, nullptr);
      return qvtest::dump_query(last_);
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
  }
  std::string select(const char* sql) {
    return select(sql, [](SelectStmt*) {});
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(select(c.sql), c.want) << c.sql;
  }

  DBC* dbc_ = nullptr;
  Query* last_ = nullptr;
};

TEST_F(SelectTest, SelectListAndFrom) {
  check({
      {"SELECT 1", "(Query 1 ((Const TINYINT 1)) from=((RTable DUAL)))"},
      {"SELECT a, * FROM t", "(Query 1 ((Attr T.A #0) (Attr T.B #1) (Attr T.C #2)) from=((RTable T)))"},
      {"SELECT *, a FROM t", "(Query 1 ((Attr T.A #0) (Attr T.B #1) (Attr T.C #2) (Attr T.A #0)) from=((RTable T)))"},
      {"SELECT x.*, u.d FROM t x, u",
       "(Query 1 ((Attr T.A #0) (Attr T.B #1) (Attr T.C #2) (Attr U.D #1)) from=((RTable T alias=X) (RTable U)))"},
      {"SELECT a AS k, a AS m FROM t", "(Query 1 ((Attr T.A #0 as K) (Attr T.A #0 as M)) from=((RTable T)))"},
      {"SELECT q.* FROM t", "E652 字段所属表Q未出现在FROM子句中"},
      {"SELECT a FROM t, t", "E111 From子句中表名T出现重复"},
      {"SELECT t.a FROM t a, u a", "E111 From子句中表名A出现重复"},
      {"SELECT x.a, y.a FROM t x, t y",
       "(Query 1 ((Attr T.A #0) (Attr T.A #0)) from=((RTable T alias=X) (RTable T alias=Y)))"},
      {"SELECT * FROM nosuch", "E191 表或视图NOSUCH不存在"},
      {"SELECT a FROM (SELECT a FROM t) s", "(Query 1 ((Attr A #0)) from=((RSubQry null alias=S [A])))"},
      {"SELECT 1 FROM t, (SELECT b FROM u WHERE d = a) s", "E101 From部份的子查询不能使用上级查询的表达式"},
      {"WITH w AS (SELECT d FROM u) SELECT d FROM w", "(Query 1 ((Attr W.D #0)) from=((RWithRef W [D])))"},
      // A table of the WITH item's name hides it.
      {"WITH t AS (SELECT d FROM u) SELECT a FROM t", "(Query 1 ((Attr T.A #0)) from=((RTable T)))"},
  });
}

TEST_F(SelectTest, JoinColumns) {
  check({
      {"SELECT * FROM l JOIN r USING (id)",
       "(Query 1 ((Attr ID #0) (Attr X #1) (Attr Y #2)) from=((RSubJoin null [ID X Y])))"},
      {"SELECT * FROM l NATURAL JOIN r",
       "(Query 1 ((Attr ID #0) (Attr X #1) (Attr Y #2)) from=((RSubJoin null [ID X Y])))"},
      {"SELECT * FROM l FULL JOIN r USING (id)",
       "(Query 1 ((Attr ID #0) (Attr X #1) (Attr Y #2)) from=((RSubJoin null [ID=(Case ((When (NotNull (Attr L.ID "
       "#0)) (Attr L.ID #0))) else=(Attr R.ID #1)) X Y])))"},
      // A member's star leaves out the merged column.
      {"SELECT r.* FROM l JOIN r USING (id)", "(Query 1 ((Attr Y #2)) from=((RSubJoin null [ID X Y])))"},
      {"SELECT l.x, l.id FROM l JOIN r USING (id)",
       "(Query 1 ((Attr X #1) (Attr ID #0)) from=((RSubJoin null [ID X Y])))"},
      {"SELECT x FROM l JOIN r ON l.id = r.id", "(Query 1 ((Attr X #1)) from=((RSubJoin null [ID X Y ID])))"},
      {"SELECT * FROM l JOIN r USING (y)", "E109 JOIN/USING使用的字段未出现在左表中"},
      {"SELECT * FROM l JOIN r USING (x)", "E110 JOIN/USING使用的字段未出现在右表中"},
      // Four and more members: the first ones keep their names.
      {"SELECT l.x, r.y FROM l JOIN r ON l.id = r.id JOIN t ON t.a = r.id JOIN u ON u.d = t.b",
       "(Query 1 ((Attr X #1) (Attr Y #2)) from=((RSubJoin null [ID X Y ID A B C A D é])))"},
      {"SELECT l.x FROM l JOIN r ON l.id = r.id JOIN t ON t.a = r.id JOIN u ON u.d = t.b JOIN t v ON v.a = u.d",
       "(Query 1 ((Attr X #1)) from=((RSubJoin null [ID X Y ID A B C A D é A B C])))"},
  });
}

TEST_F(SelectTest, Names) {
  check({
      {"SELECT a FROM t x, t", "E969 名A不能唯一标识一个字段"},
      {"SELECT x.a, t.a FROM t x, t",
       "(Query 1 ((Attr T.A #0) (Attr T.A #0)) from=((RTable T alias=X) (RTable T)))"},
      {"SELECT a FROM t WHERE a = b", "(Query 1 ((Attr T.A #0)) from=((RTable T)) where=(= (Attr T.A #0) (Attr T.B #1)))"},
      {"SELECT nosuch FROM t", "E624 字段变量或函数NOSUCH不存在"},
      {"SELECT a FROM t WHERE nosuch = 1", "E624 字段变量或函数NOSUCH不存在"},
      {"SELECT ROWID FROM t", "(Query 1 ((Attr T.ROWID #-1)) from=((RTable T)))"},
      {"SELECT d FROM t, u WHERE ROWID = 1", "E624 字段变量或函数ROWID不存在"},
      {"SELECT ROWNUM FROM t WHERE ROWNUM < 3",
       "(Query 1 ((RowNum)) from=((RTable T)) where=(< (RowNum) (Const INTEGER 3)))"},
      {"SELECT a FROM t ORDER BY ROWNUM", "E1159 ROWNUM表达式使用方式不当"},
      {"SELECT a FROM t GROUP BY ROWNUM", "E1159 ROWNUM表达式使用方式不当"},
      {"SELECT a AS k FROM t ORDER BY k", "(Query 1 ((Attr T.A #0 as K)) from=((RTable T)) order=(+(Attr T.A #0 as K)))"},
      {"SELECT LEVEL, LEVEL FROM t", "(Query 1 ((Level 1) (Level 1)) from=((RTable T)))"},
      {"SELECT SYS_CONNECT_BY_PATH(c, '/') FROM t", "(Query 1 ((Level 6 arg=(Attr T.C #2))) from=((RTable T)))"},
      {"SELECT SYS_CONNECT_BY_PATH(c, b) FROM t", "E309 表达式\"SYS_CONNECT_BY_PATH\"(\"C\",\"B\")错误"},
      {"SELECT a AS k FROM t WHERE k = 1",
       "(Query 1 ((Attr T.A #0 as K)) from=((RTable T)) where=(= (Attr T.A #0 as K) (Const INTEGER 1)))"},
      // In the select list three names are schema, table and column.
      {"SELECT t.a.NEXTVAL FROM t", "E280 模式T不存在"},
      {"SELECT 1 FROM t WHERE t.a.NEXTVAL = 1", "E227 字段A不是序列值"},
      {"SELECT new.a FROM t", "E653 new或old只能在过程或触发器中使用"},
      {"SELECT a FROM t FOR UPDATE OF b", "(Query 1 ((Attr T.A #0)) from=((RTable T)))"},
      {"SELECT a FROM t FOR UPDATE OF nope", "E648 找不到可更改的字段NOPE"},
      {"SELECT a.b.c.d.e FROM t", "E279 对象名A.B.C.D错误"},
      {"SELECT nos.t.a FROM t", "E280 模式NOS不存在"},
  });
}

TEST_F(SelectTest, NamesThatOtherItemsShare) {
  check({
      // An output name does not hide a FROM column outside ORDER BY.
      {"SELECT b AS a FROM t WHERE a = 1",
       "(Query 1 ((Attr T.B #1 as A)) from=((RTable T)) where=(= (Attr T.A #0) (Const INTEGER 1)))"},
      {"SELECT b AS a FROM t GROUP BY a", "E118 在有分组统计的语句中,输出表达式含有非分组统计项"},
      {"SELECT b AS a FROM t ORDER BY a", "(Query 1 ((Attr T.B #1 as A)) from=((RTable T)) order=(+(Attr T.B #1 as A)))"},
      // Both members of a join have ID: ambiguous unqualified, also in
      // WHERE, but not through the select list or USING.
      {"SELECT id FROM l JOIN r ON l.x = r.y", "E969 名ID不能唯一标识一个字段"},
      {"SELECT x FROM l JOIN r ON l.x = r.y WHERE id = 1", "E969 名ID不能唯一标识一个字段"},
      {"SELECT l.id FROM l JOIN r ON l.x = r.y ORDER BY id",
       "(Query 1 ((Attr ID #0)) from=((RSubJoin null [ID X Y ID])) order=(+(Attr ID #0)))"},
      {"SELECT id FROM l JOIN r USING (id)", "(Query 1 ((Attr ID #0)) from=((RSubJoin null [ID X Y])))"},
      {"SELECT id FROM (SELECT l.id, r.id FROM l, r) s", "E969 名ID不能唯一标识一个字段"},
      // Renamed by an alias list, a column's own name is no second match.
      {"SELECT b FROM t x(b, a)", "(Query 1 ((Attr T.B #0)) from=((RTable T alias=X)))"},
  });
}

// In FROM t AS x the name t is the t of a block around it when there is
// one; else it still reaches x.
TEST_F(SelectTest, ATableUnderAnAliasLeavesItsNameToTheBlocksAround) {
  auto owner_of_right = [](Query* q) {
    Expr* w = q->where;
    if (w && w->tag == T_ExprAnd) w = static_cast<ExprBool*>(w)->left;
    EXPECT_TRUE(w && w->tag == T_ExprOp);
    Expr* r = w && w->tag == T_ExprOp ? static_cast<ExprOp*>(w)->right : nullptr;
    EXPECT_TRUE(r && r->tag == T_ExprAttr);
    return r && r->tag == T_ExprAttr ? static_cast<ExprAttr*>(r)->owner : nullptr;
  };
  auto sub_of = [](Query* q) {
    return static_cast<ExprSubLink*>(lfirst(q->sublinks))->sub;
  };
  select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM t x WHERE x.b < t.b)");
  ASSERT_NE(last_, nullptr);
  Query* inner = sub_of(last_);
  EXPECT_EQ(owner_of_right(inner), last_);
  EXPECT_EQ(length(inner->outer_refs), 1);
  // Two levels out: both blocks in between record the outer block.
  select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM t x WHERE x.b = t.b))");
  ASSERT_NE(last_, nullptr);
  Query* mid = sub_of(last_);
  Query* deep = sub_of(mid);
  EXPECT_EQ(owner_of_right(deep), last_);
  EXPECT_TRUE(member(last_, deep->outer_refs));
  EXPECT_TRUE(member(last_, mid->outer_refs));
  // Outer blocks that name t under an alias only: the nearest alias wins.
  select("SELECT a FROM t y WHERE EXISTS (SELECT 1 FROM t x WHERE x.b < t.b)");
  ASSERT_NE(last_, nullptr);
  inner = sub_of(last_);
  EXPECT_EQ(owner_of_right(inner), inner);
  check({{"SELECT t.a FROM t x", "(Query 1 ((Attr T.A #0)) from=((RTable T alias=X)))"}});
  // Items beside a join are not around its ON condition.
  select("SELECT 1 FROM t, t x JOIN u ON t.a = u.a");
  ASSERT_NE(last_, nullptr);
  auto* j = static_cast<RSubJoin*>(nth(1, last_->rels));
  ASSERT_EQ(j->tag, T_RSubJoin);
  ASSERT_EQ(j->join_cond->tag, T_ExprOp);
  Expr* l = static_cast<ExprOp*>(j->join_cond)->left;
  ASSERT_EQ(l->tag, T_ExprAttr);
  EXPECT_EQ(static_cast<ExprAttr*>(l)->rel, j->left);
}

TEST_F(SelectTest, OneNodePerColumnAndPseudoColumnOfABlock) {
  select("SELECT a, t.a FROM t WHERE a = 1");
  ASSERT_NE(last_, nullptr);
  EXPECT_EQ(lfirst(last_->targets), lfirst(lnext(last_->targets)));
  EXPECT_EQ(lfirst(last_->targets), static_cast<ExprOp*>(last_->where)->left);
  EXPECT_EQ(length(last_->attrs), 1);
  last_ = nullptr;
  select("SELECT LEVEL, LEVEL, SYS_CONNECT_BY_PATH(c, '/'), SYS_CONNECT_BY_PATH(c, '/') FROM t");
  ASSERT_NE(last_, nullptr);
  EXPECT_EQ(nth(0, last_->targets), nth(1, last_->targets));
  EXPECT_EQ(nth(2, last_->targets), nth(3, last_->targets));
}

TEST_F(SelectTest, CaseRule) {
  // Only ASCII letters fold.
  check({
      {"SELECT \"\xC3\xA9\" FROM u", "(Query 1 ((Attr U.\xC3\xA9 #2)) from=((RTable U)))"},
      {"SELECT \"\xC3\x89\" FROM u", "E624 字段变量或函数\xC3\x89不存在"},
      {"select \"a\" from \"t\"", "(Query 1 ((Attr t.A #0)) from=((RTable t)))"},
  });
  g_cata_caps = false;
  check({
      {"select \"A\" from \"T\"", "(Query 1 ((Attr T.A #0)) from=((RTable T)))"},
      {"select \"A\" from \"t\"", "E191 表或视图t不存在"},
      {"select \"a\" from \"T\"", "E624 字段变量或函数a不存在"},
  });
}

TEST_F(SelectTest, GroupingAndOrdering) {
  check({
      {"SELECT a, b FROM t GROUP BY a", "E118 在有分组统计的语句中,输出表达式含有非分组统计项"},
      {"SELECT a FROM t GROUP BY a HAVING b IS NULL", "E128 Having表达中T.B既不是分组项也不是统计项"},
      {"SELECT a FROM t GROUP BY a ORDER BY b", "E131 排序项\"B\"无法映射到分组"},
      // A grouped column or expression under another output name is still
      // grouped, also named in ORDER BY; another column is not.
      {"SELECT a, a AS x FROM t GROUP BY a",
       "(Query 1 ((Attr T.A #0) (Attr T.A #0 as X)) from=((RTable T)) group=((Attr T.A #0)))"},
      {"SELECT a + 1, a + 1 AS y FROM t GROUP BY a + 1 ORDER BY y",
       "(Query 1 ((+ (Attr T.A #0) (Const INTEGER 1)) (+ (Attr T.A #0) (Const INTEGER 1))) from=((RTable T)) "
       "group=((+ (Attr T.A #0) (Const INTEGER 1))) order=(+(+ (Attr T.A #0) (Const INTEGER 1))))"},
      {"SELECT b AS x FROM t GROUP BY a ORDER BY x", "E131 排序项\"X\"无法映射到分组"},
      {"SELECT a FROM t GROUP BY 1 ORDER BY 1 DESC",
       "(Query 1 ((Attr T.A #0)) from=((RTable T)) group=((Attr T.A #0)) order=(-nf(Attr T.A #0)))"},
      {"SELECT a FROM t ORDER BY 2", "E952 排序字段号范围错误"},
      {"SELECT a FROM t GROUP BY 0", "E953 分组字段号范围错误"},
      {"SELECT a FROM t GROUP BY a, 1", "E130 分组项重复"},
      // A block's own aggregate is no grouping key, however it is named.
      {"SELECT a FROM t GROUP BY SUM(a)", "E129 统计项不能作为分组键"},
      {"SELECT SUM(a) FROM t GROUP BY SUM(a)", "E129 统计项不能作为分组键"},
      {"SELECT COUNT(*) FROM t GROUP BY COUNT(*)", "E129 统计项不能作为分组键"},
      {"SELECT b FROM t GROUP BY b + MAX(a)", "E129 统计项不能作为分组键"},
      {"SELECT b FROM t GROUP BY ROLLUP(b, SUM(a))", "E129 统计项不能作为分组键"},
      {"SELECT SUM(a) FROM t GROUP BY 1", "E129 统计项不能作为分组键"},
      {"SELECT SUM(a) s FROM t GROUP BY s", "E129 统计项不能作为分组键"},
      {"SELECT a FROM t ORDER BY a, 1", "E132 排序项A出现重复"},
      {"SELECT DISTINCT a FROM t ORDER BY b", "E1070 排序项\"B\"未出现在distinct列中"},
      {"SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST",
       "(Query 1 ((Attr T.A #0)) from=((RTable T)) order=(+nf(Attr T.A #0) -(Attr T.B #1)))"},
      {"SELECT a FROM t LIMIT 5 OFFSET 2", "(Query 1 ((Attr T.A #0)) from=((RTable T)) limit=5 offset=2)"},
      {"SELECT a FROM t WHERE a", "E100 Where表达式必须是boolean型"},
  });
}

// An aggregate belongs to the innermost block among its argument's columns:
// the aggregate counts of the outer block and of its first subquery, or the
// error when that block allows no aggregate there.
TEST_F(SelectTest, AnAggregateBelongsToItsArgumentsInnermostBlock) {
  struct LevelCase {
    const char* sql;
    int outer;  // aggregates of the outer block; -1: an error
    int inner;  // of the first subquery; the error number on error
  };
  const LevelCase cases[] = {
      {"SELECT (SELECT COUNT(*) FROM u WHERE u.d > SUM(t.a)) FROM t", 1, 1},
      {"SELECT (SELECT SUM(t.a) + u.d FROM u) FROM t", 1, 0},
      {"SELECT (SELECT SUM(t.a + u.d) FROM u) FROM t", 0, 1},
      {"SELECT (SELECT SUM(u.d + SUM(t.a)) FROM u) FROM t", 1, 1},
      {"SELECT (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM l WHERE l.x > SUM(DISTINCT t.a))) FROM t", 1, 0},
      // Three levels, the argument reading the outer two: the middle one.
      {"SELECT (SELECT (SELECT SUM(t.a + u.d) FROM l) FROM u) FROM t", 0, 1},
      {"SELECT a FROM t GROUP BY a HAVING EXISTS (SELECT 1 FROM u WHERE u.d = MAX(t.b))", 1, 0},
      {"SELECT b, (SELECT COUNT(*) FROM u WHERE u.d > SUM(t.a)) FROM t", -1, 118},
      {"SELECT a FROM t WHERE b > (SELECT COUNT(*) FROM u WHERE u.d > SUM(t.a))", -1, 114},
      {"SELECT (SELECT COUNT(*) FROM u WHERE SUM(t.a + u.d) > 1) FROM t", -1, 114},
      {"SELECT COUNT(*) FROM t GROUP BY (SELECT COUNT(*) FROM u WHERE u.d > SUM(t.a))", -1, 129},
      // The enclosing block's aggregate is one value in a subquery's GROUP BY.
      {"SELECT b, (SELECT COUNT(*) FROM u GROUP BY SUM(t.a)) FROM t GROUP BY b", 1, 1},
      {"SELECT (SELECT SUM(SUM(t.a)) FROM u) FROM t", -1, 616},
  };
  for (const LevelCase& c : cases) {
    last_ = nullptr;
    std::string got = select(c.sql);
    if (c.outer < 0) {
      EXPECT_EQ(got.substr(0, got.find(' ')), "E" + std::to_string(c.inner)) << c.sql;
      continue;
    }
    ASSERT_NE(last_, nullptr) << c.sql << ": " << got;
    ASSERT_NE(last_->sublinks, nullptr) << c.sql;
    Query* sub = static_cast<ExprSubLink*>(lfirst(last_->sublinks))->sub;
    EXPECT_EQ(length(last_->aggregates), c.outer) << c.sql;
    EXPECT_EQ(length(sub->aggregates), c.inner) << c.sql;
  }
}

// A block of hundreds of conditions keeps sharing its nodes once its pool
// is searched through the index: the GROUP BY expressions analysed after a
// long WHERE still find the select list's nodes (else 118), a repeated
// condition is one node, and the negation of a shared comparison too.
TEST_F(SelectTest, LongWhereClausesShareNodesThroughThePoolIndex) {
  std::string where;
  for (int i = 0; i < 200; ++i) where += "a <> " + std::to_string(i) + " AND NOT b < " + std::to_string(i) + " AND ";
  where += "a + 1 > COALESCE(b, -1)";
  std::string sql = "SELECT a + 1, COALESCE(b, -1), COUNT(*) FROM t WHERE " + where +
                    " GROUP BY a + 1, COALESCE(b, -1) HAVING a + 1 > COALESCE(b, -1)";
  std::string got = select(sql.c_str());
  ASSERT_EQ(got.rfind("(Query 1", 0), 0u) << got.substr(0, 200);
  sql = "SELECT a FROM t WHERE a <> 1 AND a <> 2 AND " + where + " AND a <> 1";
  got = select(sql.c_str());
  ASSERT_EQ(got.rfind("(Query 1", 0), 0u) << got.substr(0, 200);
  Expr* w = last_->where;
  ASSERT_TRUE(w && w->tag == T_ExprAnd);
  Expr* first = w;
  while (first->tag == T_ExprAnd) first = static_cast<ExprBool*>(first)->left;
  EXPECT_EQ(static_cast<ExprBool*>(w)->right, first);
}

TEST_F(SelectTest, WithTiesAndLimitValues) {
  auto with_ties = [](SelectStmt* s) { s->with_ties = 1; };
  EXPECT_EQ(select("SELECT a FROM t ORDER BY a", with_ties), "E1126 表对象已被删除或已失效");
  EXPECT_EQ(select("SELECT a FROM t LIMIT 2", with_ties), "E1126 表对象已被删除或已失效");
  // A LIMIT that is no integer literal or parameter is refused.
  auto text_limit = [](SelectStmt* s) {
    auto* c = reinterpret_cast<ConstNode*>(newNode(static_cast<int>(sizeof(ConstNode)), T_ConstNode));
    c->val_kind = T_String;
    c->val.str = const_cast<char*>("x");
    s->limit_count = reinterpret_cast<Node*>(c);
  };
  EXPECT_EQ(select("SELECT a FROM t", text_limit), "E309 表达式'x'错误");
}

TEST_F(SelectTest, HiddenRowid) {
  return_rowid();
  check({
      {"SELECT a FROM t", "(Query 1 ((Attr T.A #0) (Attr T.ROWID #-1 as ROWID hidden)) from=((RTable T)))"},
      {"SELECT DISTINCT a FROM t", "(Query 1 distinct ((Attr T.A #0)) from=((RTable T)))"},
      {"SELECT a FROM t GROUP BY a", "(Query 1 ((Attr T.A #0)) from=((RTable T)) group=((Attr T.A #0)))"},
      {"SELECT ROWID FROM t", "(Query 1 ((Attr T.ROWID #-1) (Attr T.ROWID #-1 hidden)) from=((RTable T)))"},
      {"SELECT s.a FROM (SELECT a FROM t) s", "(Query 1 ((Attr A #0)) from=((RSubQry null alias=S [A])))"},
  });
  // The nested block registers its ROWID reference without a target.
  Query* sub = static_cast<RSubQry*>(lfirst(last_->rels))->query;
  auto* rowid = static_cast<ExprAttr*>(lfirst(sub->attrs));
  EXPECT_EQ(rowid->col, -1);
  EXPECT_EQ(rowid->flags & EXPR_HIDDEN_ROWID, 0);
  EXPECT_EQ(length(sub->targets), 1);
}

TEST_F(SelectTest, NamesBeyondTheBuffers) {
  // Parts of 128 bytes, the scanner's limit, joined beyond 391 bytes.
  std::string part(128, 'Q');
  std::string dotted = part + "." + part + "." + part + "." + part;
  EXPECT_EQ(select(("SELECT " + dotted + ".c FROM t").c_str()), "E586 标识符长度超过最大长度391");
  EXPECT_EQ(select(("SELECT " + dotted + ".* FROM t").c_str()), "E586 标识符长度超过最大长度391");
}

}  // namespace
