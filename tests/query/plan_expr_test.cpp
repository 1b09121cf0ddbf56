// Expression plans, output targets and the pull-up of FROM subqueries and
// joins, over SELECT blocks analysed from tables read from catalog rows.
// Column references are bound to constant nodes through their cache slot,
// as the operator-tree builder binds them to an operator's row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/eval_node.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_target.h"
#include "query/qv_pretreat_pullup.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/qtree_dump.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"

namespace {

using tabrows::TableRow;

// Each test turns SQL text into an analysed Query block, then plans its expressions, builds its
// output targets or pulls up its subqueries, and compares the computed value, target entry or
// dumped tree with an expected one. SetUp writes only table definitions and no rows, so column
// values come from bind, which stores a constant node in each reference. The order select, bind,
// plan_expr, value matters: plan_expr returns the node a column already holds, so a later bind
// would not reach a tree that is already built. The pull-up tests need no binding, because they
// stop at the rewritten tree.
class PlanExprTest : public tabrows::TableRowsTest {
 protected:
  PlanExprTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the tables would be written over a fixture that failed to start.
    if (HasFatalFailure()) return;
    table(6101, "T", {{"A"}, {"B"}, {"C", "CHAR", 10}});
    tabrows::ColumnRow k{"K"};
    k.not_null = true;
    tabrows::ColumnRow v{"V", "CHAR", 20};
    v.varying = true;
    table(6102, "W", {k, v});
    table(6103, "L", {{"ID"}, {"X"}});
    // ID comes second in R and M but first in L, so the dumps show which relation a reference was
    // resolved to: L.ID is #0, while R.ID and M.ID are #1.
    table(6104, "R", {{"Y"}, {"ID"}});
    table(6105, "M", {{"Z"}, {"ID"}});
  }
  void TearDown() override {
    // The thread must drop its pointer before the block is freed, since the base TearDown still
    // runs afterwards. In tests that never call return_schema, dbc_ is null and free does nothing.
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

  // Analyses the first statement of the fragment. An error is reported with its number and text
  // and then rethrown, so no caller goes on without a Query.
  Query* select(const char* sql) {
    try {
      auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
      return parse_select(nullptr, s, QMODE_DIRECT, nullptr);
    } catch (const QVEx& x) {
      ADD_FAILURE() << sql << ": E" << x.err_no << " " << curr_thd()->err_text;
      throw;
    }
  }

  // Binds the block's column references by name to constant nodes (a
  // missing name stays unbound); a null cell binds NULL.
  void bind(Query* q, const std::map<std::string, QVVar>& row) {
    for (List* c = q->attrs; c; c = lnext(c)) {
      auto* a = static_cast<ExprAttr*>(lfirst(c));
      auto it = row.find(a->col_name ? a->col_name : "");
      if (it == row.end()) continue;
      QVVar v = it->second;
      // An absent cell passes a null value pointer, which gives a NULL constant that still carries
      // the column's type. The operators above it therefore see the same types as they would with
      // real rows.
      a->eval = make_const_node(curr_mem(), var_present(&v) ? &v : nullptr, static_cast<TypeID>(a->type->type_id));
    }
  }

  // The value of a planned tree as text: T/F/U for Booleans, NULL.
  static std::string value(Eval* e) {
    // A compute error is returned as text, "E" with its number and message, so it shows up as a
    // mismatch in the caller's comparison and the remaining cases still run. Errors raised while
    // planning are not caught here, because the tree is built before the call.
    QVVar r{};
    try {
      compute_expr(e, &r, nullptr);
    } catch (const QVEx& x) {
      return "E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
    }
    std::string s;
    if (!var_present(&r)) {
      s = "NULL";
    } else if (e->type == TYPE_BOOL) {
      // The sign of the byte carries the three-valued result: positive is T, zero is F and
      // negative is U. The signed cast matters, as 0xFF must read as -1 (U) and not as 255 (T). An
      // unknown Boolean is thus a present value, distinct from the absent one printed as NULL.
      int8_t b = static_cast<int8_t>(r.data.bytes[0]);
      s = b > 0 ? "T" : b == 0 ? "F" : "U";
    } else if (e->type >= TYPE_TINYINT && e->type <= TYPE_BIGINT) {
      int64_t v = 0;
      // The width is taken from the stored length, not from the type, and each narrow value is
      // widened with its sign. Any length other than 1, 2 or 4 is read as eight bytes.
      switch (var_len(&r)) {
        case 1: v = static_cast<int8_t>(r.data.bytes[0]); break;
        case 2: v = cells::get<int16_t>(r); break;
        case 4: v = cells::get<int32_t>(r); break;
        default: v = cells::get<int64_t>(r); break;
      }
      s = std::to_string(v);
    } else {
      s = cells::str(r);
    }
    // The text has been copied into s by now, so the value can be released.
    var_release(&r);
    return s;
  }

  // Returns 0 when nothing is thrown, so an expected error number also proves that the call
  // failed. Exceptions other than QVEx pass through to the test.
  template <class F>
  int error_of(F f) {
    try {
      f();
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  // Subqueries are pulled up before sublinks, and the dump shows the block after both steps. The
  // mode goes only to the first step, where it decides whether inner joins dissolve.
  std::string pulled(const char* sql, int mode) {
    Query* q = select(sql);
    pullup_subqry(q, mode);
    pullup_sublinks(q);
    return qvtest::dump_query(q);
  }

  // Zeroed memory leaves every other connection field at 0. TearDown frees one block, so call this
  // at most once in a test.
  void return_schema() {
    dbc_ = static_cast<DBC*>(calloc(1, sizeof(DBC)));
    dbc_->return_schema = 1;
    curr_thd()->dbc = dbc_;
  }

  DBC* dbc_ = nullptr;
};

// Counts from zero and does not check the range: target(q, 0) is the first item of the select
// list.
Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }

template <class T>
T* node(NodeTag tag, TType* type) {
  // A typmod of -1 stands for no length or precision. The type may be null, which TargetListEdges
  // uses to build an untyped expression.
  T* n = new_qnode<T>(tag);
  n->type = type;
  n->typmod = -1;
  return n;
}

// With a = 7, b NULL and c = 'xy', a * 2 - 3 gives 11 and a * 2 - b gives NULL, while the
// comparison b = 1 gives U. The case a + '3' gives 10, so the string operand is converted to a
// number.
TEST_F(PlanExprTest, AnalysedExpressionsComputeOverABoundRow) {
  // Values in the select list, conditions in WHERE.
  struct Case {
    const char* expr;
    bool cond;
    const char* want;
  };
  const Case cases[] = {
      {"a + 1", false, "8"},      {"a * 2 - b", false, "NULL"}, {"a * 2 - 3", false, "11"},
      {"-a", false, "-7"},        {"c", false, "xy"},           {"a + '3'", false, "10"},
      {"a > 5", true, "T"},       {"a < 5", true, "F"},         {"b = 1", true, "U"},
      {"c = 'xy'", true, "T"},
  };
  for (const Case& c : cases) {
    std::string sql = c.cond ? std::string("SELECT a FROM t WHERE ") + c.expr
                             : std::string("SELECT ") + c.expr + " FROM t";
    Query* q = select(sql.c_str());
    bind(q, {{"A", cells::of<int32_t>(7)}, {"B", cells::absent()}, {"C", cells::text("xy")}});
    EXPECT_EQ(value(plan_expr(curr_mem(), c.cond ? q->where : target(q, 0))), c.want) << c.expr;
  }
}

TEST_F(PlanExprTest, ConnectivesCaseAndNullTestsCompute) {
  // Kinds whose analysis is not built are put together by hand over
  // analysed leaves: a > 5 (true), b > 1 (unknown), a, b.
  Query* q = select("SELECT a, a, a, b, c FROM t WHERE a > 5");
  Query* q2 = select("SELECT a FROM t WHERE b > 1");
  // The two blocks hold separate reference nodes, so both need binding. The entry for C is simply
  // not used in q2, because bind walks the block's references and not the row.
  for (Query* x : {q, q2}) bind(x, {{"A", cells::of<int32_t>(7)}, {"B", cells::absent()}, {"C", cells::text("xy")}});
  Expr* yes = q->where;
  Expr* unknown = q2->where;
  TType* boolean = yes->type;
  // NOT takes its operand on the right and leaves left null, as the NOT case below passes it.
  auto conn = [&](NodeTag tag, Expr* l, Expr* r) {
    auto* b = node<ExprBool>(tag, boolean);
    b->left = l;
    b->right = r;
    return b;
  };
  auto* isnull = node<ExprUnary>(T_ExprIsNull, boolean);
  isnull->arg = target(q, 3);
  auto* notnull = node<ExprUnary>(T_ExprNotNull, boolean);
  notnull->arg = target(q, 3);
  auto* when = node<ExprWhen>(T_ExprWhen, target(q, 4)->type);
  // Only a true condition selects a WHEN branch. Here it is unknown and the CASE has no ELSE, so
  // the result is NULL and not 'xy'.
  when->cond = unknown;
  when->result = target(q, 4);
  auto* cs = node<ExprCase>(T_ExprCase, target(q, 4)->type);
  cs->whens = lappend(nullptr, when);
  auto* nvl = node<ExprNvl>(T_ExprNvl, target(q, 2)->type);
  // Targets 0 to 2 are a, 3 is b and 4 is c. The first argument is therefore NULL and the second
  // supplies the 7.
  nvl->first = target(q, 3);
  nvl->second = target(q, 2);
  struct Case {
    const char* what;
    Expr* e;
    const char* want;
  };
  const Case cases[] = {
      {"T AND U", conn(T_ExprAnd, yes, unknown), "U"},
      {"T OR U", conn(T_ExprOr, yes, unknown), "T"},
      {"NOT T", conn(T_ExprNot, nullptr, yes), "F"},
      {"b IS NULL", isnull, "T"},
      {"b IS NOT NULL", notnull, "F"},
      {"CASE WHEN U THEN c END", cs, "NULL"},
      {"NVL(b, a)", nvl, "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(plan_expr(curr_mem(), c.e)), c.want) << c.what;
}

TEST_F(PlanExprTest, ColumnsAndSublinksAreBuiltOnceOtherKindsEveryTime) {
  Query* q = select("SELECT a, a + 1 FROM t");
  MemCtx* m = curr_mem();
  Expr* col = target(q, 0);
  Eval* first = plan_expr(m, col);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tag, EV_FIELD);
  EXPECT_EQ(plan_expr(m, col), first);
  EXPECT_EQ(col->eval, first);
  Expr* op = target(q, 1);
  Eval* a = plan_expr(m, op);
  EXPECT_NE(plan_expr(m, op), a);
  // Nothing is stored in the operator's own slot, which is why the second call built a new node.
  // Sharing happens only at the column below it.
  EXPECT_EQ(op->eval, nullptr);
  // The operator reads the column through its one node.
  EXPECT_EQ(static_cast<OperNode*>(a)->args[0], first);
}

TEST_F(PlanExprTest, RefusedKinds) {
  Query* q = select("SELECT a FROM t");
  TType* type = target(q, 0)->type;
  auto* win = node<ExprWindow>(T_ExprWindow, type);
  auto* when = node<ExprWhen>(T_ExprWhen, type);
  auto* prior = node<ExprUnary>(T_ExprPrior, type);
  prior->arg = target(q, 0);
  auto* level = node<ExprLevelPseudo>(T_ExprLevelPseudo, type);
  auto* rownum = node<ExprRowNum>(T_ExprRowNum, type);
  rownum->qry = q;  // no operator built for the block
  auto* sub = node<ExprSubLink>(T_ExprSubLink, type);
  // No pull-up runs on this block, so s stays a subquery relation and its column has no operator
  // to read from.
  Query* s = select("SELECT a FROM (SELECT a FROM t) s");
  auto* subcol = static_cast<ExprAttr*>(target(s, 0));  // a subquery relation without operator
  struct Case {
    const char* what;
    Expr* e;
    int err;
  };
  const Case cases[] = {
      {"window", win, err::EXPR},         {"lone WHEN", when, err::EXPR},
      {"PRIOR", prior, err::BAD_PRIOR},   {"LEVEL", level, err::BAD_LEVEL_PSEUDO},
      {"ROWNUM", rownum, err::EXPR},      {"sublink without subquery", sub, err::EXPR},
      {"subquery column", subcol, err::EXPR},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { plan_expr(curr_mem(), c.e); }), c.err) << c.what;
}

TEST_F(PlanExprTest, UntypedConstantIsTheZeroNullNodeOfThePlan) {
  // A context separate from curr_mem makes the owner check below meaningful: the node must come
  // from the context passed to plan_expr.
  LinkMem* lm = create_link_mem(curr_mem(), false);
  MemCtx* plan = &lm->head;
  auto* k = new_qnode<ExprConst>(T_ExprConst);
  Eval* e = plan_expr(plan, k);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, EV_CONST);
  EXPECT_EQ(static_cast<int>(e->type), 0);
  EXPECT_EQ(mc_owner(e), plan);
  EXPECT_EQ(value(e), "NULL");
  // This ends the life of e, so its value has to be read before this point.
  plan->clear(plan);
  mc_free(lm);
}

// The strategy depends on the kind and the operator together: ROP_GT gives 2 under ALL but 1 under
// ANY. Different pairs may share a number, as ALL with ROP_GT and ANY with ROP_LE both give 2.
TEST_F(PlanExprTest, SublinkStrategies) {
  struct Case {
    int kind, op, want;
  };
  const Case cases[] = {
      {SUBLK_ALL, ROP_GT, 2},  {SUBLK_ALL, ROP_GE, 2},        {SUBLK_ALL, ROP_LT, 1},  {SUBLK_ALL, ROP_EQ, 4},
      {SUBLK_ALL, ROP_NE, 6},  {SUBLK_ANY, ROP_EQ, 6},        {SUBLK_ANY, ROP_NE, 5},  {SUBLK_ANY, ROP_LE, 2},
      {SUBLK_ANY, ROP_GT, 1},  {SUBLK_SINGLE_CMP, ROP_NE, 3}, {SUBLK_MATCH, ROP_LT, 6}, {SUBLK_EXISTS, ROP_EQ, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sublink_strategy(c.kind, c.op), c.want) << c.kind << " " << c.op;
}

// A computed item takes its alias, or EXPRn counted over the unnamed computed items only: a * 2 is
// the second item yet becomes EXPR1. A table column is named table.column, with its alias after a
// percent sign, as in T.C%Y.
TEST_F(PlanExprTest, TargetNamesAndAttributes) {
  Query* q = select("SELECT a + 1 AS x, a * 2, c AS y, b - 1, k, v FROM t, w");
  Query* rowid = select("SELECT ROWID FROM t");
  // A planner-made column takes no entry and no generated number.
  auto* hidden = node<ExprConst>(T_ExprConst, target(q, 0)->type);
  hidden->flags = EXPR_PLANNER_COL;
  List* l = nullptr;
  for (int i = 0; i < 2; i++) l = lappend(l, target(q, i));
  l = lappend(l, hidden);
  for (int i = 2; i < 4; i++) l = lappend(l, target(q, i));
  l = lappend(l, target(rowid, 0));
  for (int i = 4; i < 6; i++) l = lappend(l, target(q, i));
  int n = -1;
  Target* t = plan_targets(curr_mem(), l, &n);
  // Eight expressions went in and the hidden one is left out. It sits between EXPR1 and T.C%Y, so
  // a generated number spent on it would turn b - 1 into EXPR3.
  ASSERT_EQ(n, 7);
  struct Want {
    const char* name;
    int32_t typmod;
    int32_t flags;
  };
  const Want want[] = {
      {"X", -1, 0},        {"EXPR1", -1, 0}, {"T.C%Y", 10, TF_TABLE_COL}, {"EXPR2", -1, 0},
      {"T.ROWID", 24, 0xC3}, {"W.K", -1, TF_TABLE_COL | TF_NOT_NULL}, {"W.V", 20, TF_TABLE_COL | TF_VARYING},
  };
  for (int i = 0; i < n; i++) {
    EXPECT_STREQ(t[i].name, want[i].name) << i;
    EXPECT_EQ(t[i].typmod, want[i].typmod) << i;
    EXPECT_EQ(t[i].flags, want[i].flags) << i;
    EXPECT_NE(t[i].eval, nullptr) << i;
  }
  // The array holds one entry past the count, with null name and eval, so a reader can also stop
  // at the terminator.
  EXPECT_EQ(t[n].name, nullptr);
  EXPECT_EQ(t[n].eval, nullptr);
  EXPECT_EQ(t[0].type_id, target(q, 0)->type->type_id);
}

TEST_F(PlanExprTest, TargetListEdges) {
  int n = -1;
  Target* t = plan_targets(curr_mem(), nullptr, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t[0].name, nullptr);
  // A list holding a null entry is an error, unlike the null list above, which yields just the
  // terminator.
  EXPECT_EQ(error_of([&] { plan_targets(curr_mem(), lappend(nullptr, nullptr), &n); }), err::PARSE);
  Query* q = select("SELECT a FROM t");
  auto* untyped = node<ExprConst>(T_ExprConst, nullptr);
  EXPECT_EQ(error_of([&] { plan_targets(curr_mem(), lappend(lappend(nullptr, target(q, 0)), untyped), &n); }),
            err::TARGET_NO_TYPE);
  // ROWNUM keeps its name; the operator-tree builder binds its node.
  Query* r = select("SELECT ROWNUM, ROWNUM AS rn FROM t");
  // Without a node in the slot, planning ROWNUM would raise err::EXPR, as RefusedKinds shows for a
  // block with no operator.
  for (int i = 0; i < 2; i++) target(r, i)->eval = make_const_node(curr_mem(), nullptr, TYPE_INTEGER);
  t = plan_targets(curr_mem(), r->targets, &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(t[0].name, "ROWNUM");
  EXPECT_STREQ(t[1].name, "RN");
}

TEST_F(PlanExprTest, ReturnSchemaNamesColumnsWithThreeParts) {
  add_schema(1, 1, "PLANSCH");
  return_schema();
  Query* q = select("SELECT a, b AS z FROM t");
  int n = 0;
  Target* t = plan_targets(curr_mem(), q->targets, &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(t[0].name, "PLANSCH.T.A");
  EXPECT_STREQ(t[1].name, "PLANSCH.T.B%Z");
}

// Merging joins the two conditions with the outer one first: s.a = 2 comes before b > 1 under the
// AND. References to the subquery's columns become references to the table's own, even through two
// levels, where y.b ends as T.B #1.
TEST_F(PlanExprTest, FromSubqueriesMergeWhenPlain) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT * FROM (SELECT a FROM t WHERE b > 1) s WHERE s.a = 2",
       "(Query 1 ((Attr T.A #0)) from=((RTable T)) where=(AND (= (Attr T.A #0) (Const INTEGER 2)) (> (Attr T.B #1) "
       "(Const INTEGER 1))))"},
      // The merged relation's members take its place in the FROM order.
      {"SELECT s.a + 1 FROM (SELECT a FROM t) s, l WHERE s.a = l.id",
       "(Query 1 ((+ (Attr T.A #0) (Const INTEGER 1))) from=((RTable T) (RTable L)) where=(= (Attr T.A #0) (Attr "
       "L.ID #0)))"},
      {"SELECT y.b FROM (SELECT * FROM (SELECT b, a FROM t WHERE a > 0) x) y",
       "(Query 1 ((Attr T.B #1)) from=((RTable T)) where=(> (Attr T.A #0) (Const INTEGER 0)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(pulled(c.sql, PULLUP_PLAN), c.want) << c.sql;
  // Each of these stays a subquery relation.
  const char* kept[] = {
      "SELECT a FROM (SELECT DISTINCT a FROM t) s",
      "SELECT a FROM (SELECT a FROM t GROUP BY a) s",
      "SELECT a FROM (SELECT a FROM t ORDER BY b) s",
      "SELECT a FROM (SELECT a FROM t WHERE ROWNUM < 3) s",
      "SELECT a FROM (SELECT a FROM t LIMIT 2) s",
      "SELECT a FROM (SELECT a FROM t LIMIT 2 OFFSET 1) s",
      "SELECT a FROM (SELECT a FROM t HAVING a > 1) s",
  };
  // DISTINCT, grouping, ordering, ROWNUM and LIMIT act on the subquery's own rows, so dissolving
  // the block could change which rows they see.
  for (const char* sql : kept) {
    std::string got = pulled(sql, PULLUP_PLAN);
    EXPECT_NE(got.find("RSubQry"), std::string::npos) << sql << " -> " << got;
  }
}

TEST_F(PlanExprTest, InnerJoinsDissolveOnlyForSublinkSubqueries) {
  const char* join = "SELECT x FROM l JOIN r ON l.id = r.id";
  EXPECT_NE(pulled(join, PULLUP_PLAN).find("RSubJoin"), std::string::npos);
  EXPECT_EQ(pulled(join, PULLUP_SUBLINK),
            "(Query 1 ((Attr L.X #1)) from=((RTable L) (RTable R)) where=(= (Attr L.ID #0) (Attr R.ID #1)))");
  // The join tree flattens to L, R, M in written order, while the conditions collect from the top
  // down: the outer join's ON comes first, then the nested one's.
  EXPECT_EQ(pulled("SELECT x FROM (l JOIN r ON l.id = r.id) JOIN m ON r.id = m.id", PULLUP_SUBLINK),
            "(Query 1 ((Attr L.X #1)) from=((RTable L) (RTable R) (RTable M)) where=(AND (= (Attr R.ID #1) (Attr M.ID "
            "#1)) (= (Attr L.ID #0) (Attr R.ID #1))))");
  // A left join must stay whole, because its ON condition moved to WHERE would drop the rows of L
  // that have no match.
  EXPECT_NE(pulled("SELECT x FROM l LEFT JOIN r ON l.id = r.id", PULLUP_SUBLINK).find("RSubJoin"),
            std::string::npos);
}

}  // namespace
