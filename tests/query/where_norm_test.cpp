// WHERE-clause normalisation of analysed SELECT blocks over catalog tables:
// factoring of ORs, IN lists from ORs, constraints carried across
// comparisons, range merging, equality families and the split onto table
// filters and join pairs, shown as compact text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_oper.h"
#include "query/qv_parse_select.h"
#include "query/qv_pretreat_where.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/qtree_dump.h"
#include "tests/query/query_fixture.h"
#include "types/qvvar.h"

namespace {

std::string text(const Expr* e);

std::string text_list(const List* l) {
  std::string s;
  for (const List* c = l; c; c = lnext(c)) s += (s.empty() ? "" : ", ") + text(static_cast<const Expr*>(lfirst(c)));
  return s;
}

// Column references as REL.COL, integer constants as numbers, BETWEEN with
// its inclusion bits.
std::string text(const Expr* e) {
  if (!e) return "-";
  switch (e->tag) {
    case T_ExprAttr: {
      auto* a = static_cast<const ExprAttr*>(e);
      return std::string(a->rel_name ? a->rel_name : "?") + "." + (a->col_name ? a->col_name : "?");
    }
    case T_ExprConst: {
      auto* k = static_cast<const ExprConst*>(e);
      const QVVar* v = var_deref(&k->value);
      if (!var_present(v)) return "NULL";
      if (k->type == SysTypeI4) {
        int32_t x;
        memcpy(&x, var_bytes(v), sizeof x);
        return std::to_string(x);
      }
      if (k->type == SysTypeBool) return *static_cast<const int8_t*>(var_bytes(v)) ? "TRUE" : "FALSE";
      return qvtest::dump_expr(e);
    }
    case T_ExprOp: {
      auto* o = static_cast<const ExprOp*>(e);
      return text(o->left) + " " + o->opname + " " + text(o->right);
    }
    case T_ExprAnd: {
      auto* b = static_cast<const ExprBool*>(e);
      return text(b->left) + " AND " + text(b->right);
    }
    case T_ExprOr: {
      auto* b = static_cast<const ExprBool*>(e);
      return "(" + text(b->left) + " OR " + text(b->right) + ")";
    }
    case T_ExprIn: {
      auto* i = static_cast<const ExprIn*>(e);
      return text(i->arg) + (i->is_not ? " NOT IN (" : " IN (") + text_list(i->items) + ")";
    }
    case T_ExprBetween: {
      auto* b = static_cast<const ExprBetween*>(e);
      return text(b->arg) + " BETWEEN" + std::to_string(b->incl) + " " + text(b->low) + " " + text(b->high);
    }
    default: return qvtest::dump_expr(e);
  }
}

std::string rel_name(const Relation* r) { return r->alias ? r->alias : (r->name ? r->name : "?"); }

class WhereNormTest : public tabrows::TableRowsTest {
 protected:
  WhereNormTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(6101, "T", 1000, {{"A"}, {"B"}, {"C"}});
    table(6102, "U", 10, {{"A"}, {"D"}});
    table(6103, "V", 100, {{"E"}, {"F"}});
  }
  void TearDown() override {
    curr_thd()->dbc = nullptr;
    TableRowsTest::TearDown();
  }

  Query* analyse(const char* sql) { return qtest::analyse_select(sql); }

  // The block after normalisation: "REL[filter]" per FROM entry, "R1~R2{cond}"
  // per join pair, then "where=...", or "E<number> <message>".
  std::string norm(const char* sql) {
    try {
      last_ = analyse(sql);
      pretreat_where_clause(last_);
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
    std::string s;
    for (List* c = last_->rels; c; c = lnext(c)) {
      auto* r = static_cast<Relation*>(lfirst(c));
      if (r->filter) s += rel_name(r) + "[" + text(r->filter) + "] ";
    }
    for (List* c = last_->join_pairs; c; c = lnext(c)) {
      auto* jp = static_cast<JoinPair*>(lfirst(c));
      s += rel_name(jp->rel1) + "~" + rel_name(jp->rel2) + "{" + text(jp->cond) + "} ";
    }
    return s + "where=" + text(last_->where);
  }

  Query* last_ = nullptr;
};

struct Case {
  const char* sql;
  const char* want;
};

TEST_F(WhereNormTest, SingleTable) {
  for (const Case& c : std::vector<Case>{
           // The shared conjunct is factored out of the OR.
           {"SELECT a FROM t WHERE (a = 1 AND b = 2) OR (a = 1 AND c = 3)",
            "T[(T.B = 2 OR T.C = 3) AND T.A = 1] where=-"},
           {"SELECT a FROM t WHERE (a = 1 AND b = 2) OR a = 1", "T[T.A = 1] where=-"},
           // An OR of equalities of one column becomes an IN list.
           {"SELECT a FROM t WHERE a = 1 OR a = 2 OR 3 = a", "T[T.A IN (1, 2, 3)] where=-"},
           {"SELECT a FROM t WHERE a = 1 OR b = 2", "T[(T.A = 1 OR T.B = 2)] where=-"},
           {"SELECT a FROM t WHERE a = 1 OR a > 2", "T[(T.A = 1 OR T.A > 2)] where=-"},
           // Bounds of one column merge; the rest of the condition stays first.
           {"SELECT a FROM t WHERE a > 1 AND b = c AND a < 5", "T[T.B = T.C AND T.A BETWEEN0 1 5] where=-"},
           {"SELECT a FROM t WHERE a BETWEEN 2 AND 4 AND a > 3", "T[T.A BETWEEN2 3 4] where=-"},
           {"SELECT a FROM t WHERE a > 5 AND a < 3", "T[FALSE] where=-"},
           {"SELECT a FROM t WHERE a = 7 AND a BETWEEN 1 AND 5", "T[FALSE] where=-"},
           // ROWNUM keeps its test on the block.
           {"SELECT a FROM t WHERE a = 1 AND ROWNUM < 3", "T[T.A = 1] where=(RowNum) < 3"},
       })
    EXPECT_EQ(norm(c.sql), c.want) << c.sql;
}

TEST_F(WhereNormTest, Joins) {
  for (const Case& c : std::vector<Case>{
           // Constants carried to the columns tied by =, < and <=, each onto
           // its own table.
           {"SELECT 1 FROM t, u, v WHERE t.a = 5 AND t.a = u.a AND t.a < v.e AND u.d <= t.a",
            "T[T.A = 5] U[U.A = 5 AND U.D <= 5] V[V.E >= 5] T~V{T.A < V.E} U~T{U.D <= T.A AND T.A = U.A} where=-"},
           {"SELECT 1 FROM t, v WHERE t.a BETWEEN 1 AND 9 AND t.a < v.e",
            "T[T.A BETWEEN3 1 9] V[V.E >= 1] T~V{T.A < V.E} where=-"},
           {"SELECT 1 FROM t, u WHERE t.a IN (1, 2) AND u.a = t.a",
            "T[T.A IN (1, 2)] U[U.A IN (1, 2)] U~T{U.A = T.A} where=-"},
           // A contradiction empties everything else.
           {"SELECT 1 FROM t, u WHERE t.a = u.a AND t.a > 5 AND t.a < 3", "where=FALSE"},
           {"SELECT 1 FROM t, u WHERE t.a = u.a AND u.a > 5 AND t.a = 2", "where=FALSE"},
           // Equality families become complete sets of pairs.
           {"SELECT 1 FROM t, u, v WHERE t.a = u.a AND u.a = v.e",
            "T~U{T.A = U.A} T~V{T.A = V.E} U~V{U.A = V.E} where=-"},
           {"SELECT 1 FROM t, u WHERE t.a = t.b AND u.a = u.d AND t.b = u.a",
            "T[T.A = T.B] U[U.A = U.D] T~U{T.A = U.A AND T.B = U.A} where=-"},
           // Only a comparison of two tables joins them; three tables stay.
           {"SELECT 1 FROM t, u, v WHERE t.a + u.a = v.e AND (t.b = u.d OR t.c = u.d)",
            "where=T.A + U.A = (Cast BIGINT (Attr V.E #0)) AND (T.B = U.D OR T.C = U.D)"},
           {"SELECT 1 FROM t, u WHERE t.a = u.a AND ROWNUM < 3", "T~U{T.A = U.A} where=(RowNum) < 3"},
       })
    EXPECT_EQ(norm(c.sql), c.want) << c.sql;
  // A contradiction drops the ROWNUM mark with the rest.
  norm("SELECT 1 FROM t, u WHERE t.a > 5 AND ROWNUM < 3 AND t.a < 3");
  EXPECT_EQ(last_->has_rownum, 0);
}

// A constraint on a FROM subquery or view reaches the subquery's WHERE in
// terms of its select list, through UNION arms too, unless the subquery
// reads all its rows first or cuts them with LIMIT; then it stays on the
// relation.
TEST_F(WhereNormTest, ConstraintsPushedIntoSubqueries) {
  struct PushCase {
    const char* sql;
    const char* filter;  // left on the subquery relation
    const char* where;   // of the subquery, or of each UNION arm
  };
  for (const PushCase& c : std::vector<PushCase>{
           {"SELECT 1 FROM (SELECT DISTINCT a AS x FROM t) s WHERE s.x = 5", "-", "T.A = 5"},
           {"SELECT 1 FROM (SELECT DISTINCT a + b AS x FROM t) s WHERE s.x IN (1, 2)", "-",
            "T.A + T.B IN ((Const BIGINT 1), (Const BIGINT 2))"},
           {"SELECT 1 FROM (SELECT DISTINCT a AS x FROM t) s, u WHERE s.x BETWEEN 1 AND 3 AND s.x = u.a", "-",
            "T.A BETWEEN3 1 3"},
           {"SELECT 1 FROM (SELECT a AS x FROM t GROUP BY a) s WHERE s.x = 5", "?.X = 5", "-"},
           {"SELECT 1 FROM (SELECT DISTINCT a AS x FROM t LIMIT 3) s WHERE s.x = 5", "?.X = 5", "-"},
           {"SELECT 1 FROM (SELECT DISTINCT a AS x, b AS y FROM t) s WHERE s.x = s.y", "?.X = ?.Y", "-"},
           {"SELECT 1 FROM (SELECT a AS x FROM t UNION ALL SELECT d FROM u) s WHERE s.x > 3", "-",
            "T.A > 3 | U.D > 3"},
           {"SELECT 1 FROM (SELECT a AS x FROM t INTERSECT SELECT d FROM u) s WHERE s.x > 3", "?.X > 3", "-"},
       }) {
    norm(c.sql);
    auto* s = static_cast<RSubQry*>(lfirst(last_->rels));
    ASSERT_EQ(s->tag, T_RSubQry) << c.sql;
    EXPECT_EQ(text(s->filter), c.filter) << c.sql;
    std::string where;
    if (s->query->setop) {
      auto* u = static_cast<RSetOp*>(s->query->setop);
      for (Relation* arm : {u->left, u->right})
        where += (where.empty() ? "" : " | ") + text(static_cast<RSubQry*>(arm)->query->where);
      if (where == "- | -") where = "-";
    } else {
      where = text(s->query->where);
    }
    EXPECT_EQ(where, c.where) << c.sql;
  }
}

// The join tree after the WHERE split and the join preparation of the path
// search: "(L kind R on{...} filter[...])", tables as NAME[filter]; a
// column of a nested join prints as ?.COL.
std::string join_tree(Query* q, Relation* r) {
  if (r->tag != T_RSubJoin) return rel_name(r) + (r->filter ? "[" + text(r->filter) + "]" : "");
  auto* j = static_cast<RSubJoin*>(r);
  pretreat_join(q, j);
  static const char* kinds[] = {"JOIN", "LEFT", "FULL", "RIGHT"};
  std::string l = join_tree(q, j->left), rt = join_tree(q, j->right);
  return "(" + l + " " + kinds[j->op_kind] + " " + rt + " on{" + text(j->join_cond) + "}" +
         (j->filter ? " filter[" + text(j->filter) + "]" : "") + ")";
}

// WHERE conditions reach explicit joins by the outer-join rules: a
// constraint on a column of the NULL-supplying member makes the join an
// inner join, one on the preserved member also restricts the other member
// through the ON equalities, anything else stays in the join's filter,
// which sees the NULL-extended rows.
TEST_F(WhereNormTest, ConditionsPushedIntoExplicitJoins) {
  for (const Case& c : std::vector<Case>{
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a WHERE u.d = 5", "(T JOIN U[U.D = 5] on{T.A = U.A})"},
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a WHERE u.d IS NULL",
            "(T LEFT U on{T.A = U.A} filter[(IsNull (Attr U.D #1))])"},
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a WHERE t.a = 5", "(T[T.A = 5] LEFT U[U.A = 5] on{T.A = U.A})"},
           {"SELECT 1 FROM t RIGHT JOIN u ON t.a = u.a WHERE t.b IN (1, 2)",
            "(T[T.B IN (1, 2)] JOIN U on{T.A = U.A})"},
           // A NULL-supplying test that is no plain column keeps the outer join.
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a WHERE u.d + 1 = 5",
            "(T LEFT U on{T.A = U.A} filter[U.D + 1 = (Const BIGINT 5)])"},
           // ON: the NULL-supplying member's own conditions go onto it, the
           // preserved member's stay.
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a AND u.d > 0 AND t.b > 0",
            "(T LEFT U[U.D > 0] on{T.A = U.A AND T.B > 0})"},
           // A full join keeps its kind; the derived constraint goes into ON.
           {"SELECT 1 FROM t FULL JOIN u ON t.a = u.a WHERE t.a = 5",
            "(T FULL U on{T.A = U.A AND U.A = 5} filter[T.A = 5])"},
           // Inner joins take WHERE conditions into ON, then onto the members.
           {"SELECT 1 FROM t JOIN u ON t.a = u.a WHERE u.d = 1 AND t.b = u.d",
            "(T[T.B = 1] JOIN U[U.D = 1] on{T.A = U.A AND T.B = U.D})"},
           // Through a nested join: the inner join of u and v is the
           // NULL-supplying member, and a constraint on v converts the outer one.
           {"SELECT 1 FROM t LEFT JOIN (u JOIN v ON u.d = v.e) ON t.a = u.a WHERE v.f = 2",
            "(T JOIN (U JOIN V[V.F = 2] on{U.D = V.E}) on{T.A = ?.A})"},
           {"SELECT 1 FROM t LEFT JOIN (u LEFT JOIN v ON u.d = v.e) ON t.a = u.a WHERE u.d = 2",
            "(T JOIN (U[U.D = 2] LEFT V[V.E = 2] on{U.D = V.E}) on{T.A = ?.A})"},
           // A contradiction empties the outer join's ON condition only.
           {"SELECT 1 FROM t LEFT JOIN u ON t.a = u.a AND u.d > 5 AND u.d < 3", "(T LEFT U on{FALSE})"},
       }) {
    norm(c.sql);
    std::string got;
    for (List* r = last_->rels; r; r = lnext(r)) got += join_tree(last_, static_cast<Relation*>(lfirst(r)));
    EXPECT_EQ(got, c.want) << c.sql;
  }
}

// A join member that is a plain selection from one table becomes the table
// with the subquery's WHERE as its filter, unless on a NULL-supplying side
// (either side of a full join) a column is computed: it would not go NULL
// with the table's columns.
TEST_F(WhereNormTest, PlainSubqueryMembersBecomeTheirTable) {
  for (const Case& c : std::vector<Case>{
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u WHERE d = 1) s ON t.a = s.x",
            "(T LEFT U[U.D = 1] on{T.A = U.A})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT NVL(a, 0) AS x FROM u) s ON t.a = s.x", "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x, 1 AS k FROM u) s ON t.a = s.x",
            "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u WHERE a IS NOT NULL) s ON t.a = s.x",
            "(T LEFT U[(NotNull (Attr U.A #0 as X))] on{T.A = U.A})"},
           // The preserved side and inner joins take computed columns.
           {"SELECT 1 FROM (SELECT NVL(a, 0) AS x FROM u WHERE d > 2) s LEFT JOIN t ON t.a = s.x",
            "(U[U.D > 2] LEFT T on{T.A = (Nvl (Attr U.A #0) (Const INTEGER 0))})"},
           {"SELECT 1 FROM t JOIN (SELECT a + 1 AS x FROM u WHERE d = 2) s ON t.a = s.x",
            "(T JOIN U[U.D = 2] on{(Cast BIGINT (Attr T.A #0)) = U.A + 1})"},
           {"SELECT 1 FROM t FULL JOIN (SELECT a AS x FROM u WHERE d = 3) s ON t.a = s.x",
            "(T FULL U[U.D = 3] on{T.A = U.A})"},
           {"SELECT 1 FROM (SELECT NVL(a, 0) AS x FROM u) s FULL JOIN t ON t.a = s.x", "(S FULL T on{T.A = ?.X})"},
           // A WHERE condition on the replaced member follows the outer-join rules.
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x, d AS y FROM u) s ON t.a = s.x WHERE s.y = 5",
            "(T JOIN U[U.D = 5] on{T.A = U.A})"},
           // Subqueries that read, cut or number their rows stay.
           {"SELECT 1 FROM t LEFT JOIN (SELECT DISTINCT a AS x FROM u) s ON t.a = s.x", "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u GROUP BY a) s ON t.a = s.x",
            "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u LIMIT 2) s ON t.a = s.x", "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u WHERE ROWNUM < 3) s ON t.a = s.x",
            "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT u.a AS x FROM u, v WHERE u.d = v.e) s ON t.a = s.x",
            "(T LEFT S on{T.A = ?.X})"},
           {"SELECT 1 FROM t LEFT JOIN (SELECT a AS x FROM u WHERE d IN (SELECT e FROM v)) s ON t.a = s.x",
            "(T LEFT S on{T.A = ?.X})"},
       }) {
    norm(c.sql);
    std::string got;
    for (List* r = last_->rels; r; r = lnext(r)) got += join_tree(last_, static_cast<Relation*>(lfirst(r)));
    EXPECT_EQ(got, c.want) << c.sql;
  }
}

TEST_F(WhereNormTest, OrOfEqualitiesNeedsComparableColumn) {
  Query* q = analyse("SELECT a FROM t WHERE a = 1 OR a = 2");
  auto* o = static_cast<ExprBool*>(q->where);
  auto* attr = static_cast<ExprAttr*>(static_cast<ExprOp*>(o->left)->left);
  TType blind = *attr->type;
  blind.compare = nullptr;
  attr->type = &blind;
  List* cons = nullptr;
  try {
    split_constraints(q->where, &cons);
    ADD_FAILURE() << "no error";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 1220);
    EXPECT_STREQ(curr_thd()->err_text, "无比较函数字段不能进行IN过滤");
  }
}

// Both merge tables: bounds against bounds, a range against a bound, and a
// range against a range, on one column.
TEST_F(WhereNormTest, RangeMerging) {
  Query* q = analyse("SELECT a, b FROM t");
  Expr* x = static_cast<Expr*>(nth(0, q->targets));
  Expr* y = static_cast<Expr*>(nth(1, q->targets));
  auto k = [](int32_t v) {
    auto* c = new_qnode<ExprConst>(T_ExprConst);
    c->type = SysTypeI4;
    c->typmod = -1;
    var_write(&c->value, &v, sizeof v);
    return static_cast<Expr*>(c);
  };
  auto cmp = [&](const char* op, int32_t v) { return static_cast<Expr*>(make_expr_op(op, x, k(v), nullptr)); };
  auto rng = [&](int incl, int32_t lo, int32_t hi) { return static_cast<Expr*>(make_between(incl, x, k(lo), k(hi))); };
  auto null_const = new_qnode<ExprConst>(T_ExprConst);
  null_const->type = SysTypeI4;
  Expr* shared = cmp("<", 4);
  struct M {
    std::vector<Expr*> in;
    const char* want;
  };
  for (const M& m : std::vector<M>{
           {{cmp(">", 1), cmp("<", 5)}, "T.A BETWEEN0 1 5"},
           {{cmp(">=", 1), cmp("<=", 1)}, "T.A = 1"},
           {{cmp("<=", 5), cmp(">=", 5)}, "T.A = 5"},
           {{cmp(">", 5), cmp("<", 5)}, "FALSE"},
           {{make_expr_op("<", k(5), x, nullptr), cmp("<", 9)}, "T.A BETWEEN0 5 9"},
           {{cmp("<", 5), cmp("<=", 5)}, "T.A < 5"},
           {{cmp("<=", 5), cmp("<", 7)}, "T.A <= 5"},
           {{cmp(">", 5), cmp(">=", 5)}, "T.A > 5"},
           {{cmp("=", 3), cmp(">=", 3), cmp("<", 9)}, "T.A = 3"},
           {{cmp("=", 3), cmp("=", 4)}, "FALSE"},
           {{cmp("<", 5), cmp("<>", 4)}, "T.A < 5, T.A <> 4"},
           {{cmp("<", 5), make_expr_op("<", y, k(3), nullptr)}, "T.A < 5, T.B < 3"},
           {{cmp("<", 5), make_expr_op("<", x, null_const, nullptr)}, "T.A < 5, T.A < NULL"},
           {{shared, shared}, "T.A < 4"},
           // A range against a bound.
           {{cmp("=", 3), rng(3, 1, 5)}, "T.A = 3"},
           {{cmp("=", 7), rng(3, 1, 5)}, "FALSE"},
           {{cmp("=", 5), rng(1, 1, 5)}, "FALSE"},
           {{rng(0, 1, 9), cmp("<=", 1)}, "FALSE"},
           {{rng(3, 1, 9), cmp("<=", 1)}, "T.A = 1"},
           {{rng(3, 1, 9), cmp(">=", 9)}, "T.A = 9"},
           {{rng(3, 1, 9), cmp("<", 4)}, "T.A BETWEEN1 1 4"},
           {{rng(3, 1, 9), cmp(">", 4)}, "T.A BETWEEN2 4 9"},
           {{rng(0, 1, 9), cmp(">", 0)}, "T.A BETWEEN0 1 9"},
           {{rng(2, 1, 9), cmp("<", 9)}, "T.A BETWEEN0 1 9"},
           // A range against a range.
           {{rng(3, 1, 5), rng(3, 3, 9)}, "T.A BETWEEN3 1 5, T.A BETWEEN3 3 9"},
           {{rng(3, 1, 9), rng(3, 3, 5)}, "T.A BETWEEN3 3 5"},
           {{rng(3, 3, 5), rng(3, 1, 9)}, "T.A BETWEEN3 3 5"},
           {{rng(3, 1, 3), rng(3, 5, 9)}, "FALSE"},
           {{rng(2, 1, 5), rng(1, 5, 9)}, "T.A BETWEEN2 1 5, T.A BETWEEN1 5 9"},
           {{rng(2, 1, 5), rng(0, 5, 9)}, "FALSE"},
           {{rng(1, 1, 9), rng(0, 1, 5)}, "T.A BETWEEN0 1 5"},
           {{rng(0, 1, 9), rng(3, 1, 9)}, "T.A BETWEEN0 1 9"},
           {{rng(0, 1, 9), rng(2, 0, 9)}, "T.A BETWEEN0 1 9"},
           {{rng(2, 1, 9), rng(1, 3, 9)}, "T.A BETWEEN1 3 9"},
           {{rng(1, 5, 9), rng(2, 1, 5)}, "T.A BETWEEN1 5 9, T.A BETWEEN2 1 5"},
       }) {
    List* cons = nullptr;
    std::string in;
    for (Expr* e : m.in) {
      cons = lappend(cons, e);
      in += text(e) + "; ";
    }
    bool contradiction = false;
    List* out = merge_constraints(cons, &contradiction);
    EXPECT_EQ(contradiction ? "FALSE" : text_list(out), m.want) << in;
  }
}

}  // namespace
