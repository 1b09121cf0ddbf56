// Access paths of SELECT blocks over tables read from catalog rows: the
// planner's expression utilities, selectivity estimates from column
// statistics, single-table paths with their costs, and the join-order
// search, shown as path dumps "(Kind ... rows= cost=startup+run)".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>

#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "catalog/cata_tab_open.h"
#include "stmt/qv_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "tests/query/qtree_dump.h"
#include "tests/query/query_fixture.h"

namespace {

// The default stream format keeps six significant digits and drops trailing zeros, so 997.5 stays
// 997.5 and 1000 has no decimal point. The expected dumps in the tests depend on this; a larger
// figure such as 1000000 would print as 1e+06.
std::string num(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// An alias hides the table name, and a relation with neither prints as a question mark, so the
// result never comes from a null pointer.
std::string rel_name(const Relation* r) { return r->alias ? r->alias : (r->name ? r->name : "?"); }

// The tag decides which structure the path is cast to, and children are printed by recursion
// before their parent's figures. Each branch leaves its parenthesis open; the lines after the
// switch add the filter, rows and cost and close it. A new path kind without a branch prints as
// its tag number and shows none of its children.
std::string dump_path(const Path* p) {
  if (!p) return "null";
  std::string s;
  switch (p->tag) {
    case T_ScanPath: {
      auto* sp = static_cast<const ScanPath*>(p);
      s = "(Scan " + rel_name(sp->rel);
      if (sp->tid_keys) s += " tid=" + qvtest::dump_exprs(sp->tid_keys);
      // The index is printed for an ordinary scan when one is set. Range keys and partition
      // restraints are left out, so two scans that differ in those alone give the same dump.
      if (sp->index) s += " idx=" + std::string(sp->index->index_name);
      break;
    }
    case T_HashJoinPath: {
      auto* h = static_cast<const HashJoinPath*>(p);
      s = "(Hash " + std::to_string(h->join_type) + " " + dump_path(h->probe) + " " + dump_path(h->build);
      if (p->join_cond) s += " on=" + qvtest::dump_expr(p->join_cond);
      break;
    }
    case T_MergeJoinPath: {
      auto* m = static_cast<const MergeJoinPath*>(p);
      s = "(Merge " + std::to_string(m->join_type) + " " + dump_path(m->outer) + " " + dump_path(m->inner);
      if (p->join_cond) s += " on=" + qvtest::dump_expr(p->join_cond);
      break;
    }
    case T_IdxJoinPath: {
      auto* j = static_cast<const IdxJoinPath*>(p);
      s = "(IdxJoin " + std::to_string(j->join_type) + " " + dump_path(j->outer) + " " + dump_path(j->inner) +
          " idx=" + j->index->index_name;
      if (p->join_cond) s += " on=" + qvtest::dump_expr(p->join_cond);
      break;
    }
    case T_NestJoinPath: {
      auto* n = static_cast<const NestJoinPath*>(p);
      s = "(Nest " + std::to_string(n->join_type) + " " + dump_path(n->outer) + " " + dump_path(n->inner);
      if (p->join_cond) s += " on=" + qvtest::dump_expr(p->join_cond);
      break;
    }
    case T_SubQryPath: s = "(SubQry " + dump_path(static_cast<const SubQryPath*>(p)->sub); break;
    case T_SubJoinPath: s = "(SubJoin " + dump_path(static_cast<const SubJoinPath*>(p)->join); break;
    case T_SetOpPath: {
      auto* so = static_cast<const SetOpPath*>(p);
      s = "(SetOp " + dump_path(so->left) + " " + dump_path(so->right);
      break;
    }
    default: s = "(Path " + std::to_string(p->tag); break;
  }
  if (p->filter) s += " filter=" + qvtest::dump_expr(p->filter);
  s += " rows=" + num(p->rows) + " cost=" + num(p->startup) + "+" + num(p->run) + ")";
  return s;
}

// Plans are compared as text with exact costs, so the row counts chosen in SetUp are part of the
// expected strings. A plain scan of n rows costs 1 to start and n - 1 to run: 1+999 for T, 1+9 for
// U, 1+99 for L and 1+49 for R. Changing a table's size or columns here changes results in many
// tests.
class PathTest : public tabrows::TableRowsTest {
 protected:
  PathTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(6001, "T", 1000, {{"A"}, {"B"}, {"C", "CHAR", 1}, {"S", "SMALLINT"}, {"F", "BOOLEAN"}});
    table(6002, "U", 10, {{"A"}, {"D"}});
    table(6003, "L", 100, {{"ID"}, {"X"}});
    table(6004, "R", 50, {{"Y"}, {"ID"}});
    table(6005, "K", 1000, {{"A"}, {"B"}});
    tabrows::IndexRow x;
    x.table = 6005;
    x.id = 1;
    x.name = "K_A";
    x.keys = "\"A\"";
    // The index row is written before fill opens K, so the table's rows are inserted with the
    // index already in the catalog.
    write_index(x);
    for (int32_t id = 6001; id <= 6005; id++) fill(id);
    saved_limit_ = g_select_table_num;
  }
  // These settings are put back before the base class runs, so that no pending interrupt or
  // connection reaches its clean-up. The connection is detached from the session before it is
  // freed; tests that made none pass a null pointer to free, which does nothing.
  void TearDown() override {
    g_select_table_num = saved_limit_;
    curr_thd()->intr_code = 0;
    curr_thd()->dbc = nullptr;
    free(dbc_);
    TableRowsTest::TearDown();
  }

  // The inserted cells are value-initialised, so the rows carry no useful distribution and tests
  // that need statistics write them into the descriptor. The loop takes its count from record_num
  // once at the start, so an insert that changed that field would not change the number of rows.
  static void fill(int32_t id) {
    Table* t = open_table(1, id, LOCK_IX);
    ASSERT_NE(t, nullptr);
    std::vector<QVVar> cells(static_cast<size_t>(t->field_num));
    for (int64_t i = t->record_num; i > 0; i--) insert_table_row(t, cells::record_of(cells), 0);
  }

  Query* analyse(const char* sql) { return qtest::analyse_select(sql); }
  // The best path of the block dumped, or "E<number> <message>".
  std::string plan(const char* sql) {
    try {
      // The query is kept before planning begins, so that a test can look at its block, its
      // relations and its exports after the dump is returned.
      last_ = analyse(sql);
      return dump_path(path_one_qry(curr_mem(), last_));
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
  }

  // The cast holds just for a query whose first FROM item is a plain table; a subquery or an
  // explicit join there would be read as the wrong structure.
  static RTable* first_table(Query* q) { return static_cast<RTable*>(lfirst(q->rels)); }
  // The constness is cast away so that tests can put statistics straight into the table's
  // descriptor instead of gathering them from rows.
  static Field& field(Table* t, int i) { return const_cast<Field&>(t->fields[i]); }
  static Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }

  // Building the constant by hand keeps the analysis out of it: no folding and no cast to a
  // neighbour's type, so a test sees exactly the operands it wrote.
  static Expr* ic(int32_t v) {
    auto* c = new_qnode<ExprConst>(T_ExprConst);
    c->type = SysTypeI4;
    c->typmod = -1;
    var_write(&c->value, &v, sizeof v);
    return c;
  }
  static Expr* sc(const char* text) { return make_const_str_expr(text); }
  // The type is BOOLEAN whatever the operator. That is wrong for arithmetic but does no harm in
  // DependedRelation, where "+" nodes serve to bring columns together. The name is stored without
  // a copy and must outlive the node, as string literals do.
  static Expr* op(const char* name, Expr* l, Expr* r) {
    auto* o = new_qnode<ExprOp>(T_ExprOp);
    o->opname = const_cast<char*>(name);
    o->left = l;
    o->right = r;
    o->type = SysTypeBool;
    o->typmod = -1;
    return o;
  }
  // Any tag but T_ExprAnd gets the name OR, so callers go through and_ and or_, which keep the tag
  // and the name in step.
  static Expr* boolean(NodeTag tag, Expr* l, Expr* r) {
    auto* b = new_qnode<ExprBool>(tag);
    b->opname = const_cast<char*>(tag == T_ExprAnd ? "AND" : "OR");
    b->left = l;
    b->right = r;
    b->type = SysTypeBool;
    return b;
  }
  static Expr* and_(Expr* l, Expr* r) { return boolean(T_ExprAnd, l, r); }
  static Expr* or_(Expr* l, Expr* r) { return boolean(T_ExprOr, l, r); }
  static Expr* between(Expr* arg, Expr* lo, Expr* hi) {
    auto* b = new_qnode<ExprBetween>(T_ExprBetween);
    b->arg = arg;
    b->low = lo;
    b->high = hi;
    b->type = SysTypeBool;
    return b;
  }
  // The bounds are written as four-byte integers, so this suits INTEGER columns such as A and B of
  // T, not its CHAR or SMALLINT columns.
  static void set_min_max(Table* t, int col, int32_t mn, int32_t mx) {
    var_write(&field(t, col).min_val, &mn, sizeof mn);
    var_write(&field(t, col).max_val, &mx, sizeof mx);
  }

  DBC* dbc_ = nullptr;
  Query* last_ = nullptr;
  // TearDown writes this back even when SetUp returned early, before the real limit was saved; the
  // initial value then stands in for it.
  int32_t saved_limit_ = 12;
};

// ---- Expression utilities.

TEST_F(PathTest, DependedRelation) {
  // An expression belongs to a relation when all its columns come from that one. Mixed columns and
  // a bare constant both give null, so null alone does not tell a caller which of the two it has.
  Query* q = analyse("SELECT t.a, t.b, u.d FROM t, u");
  Expr *ta = target(q, 0), *tb = target(q, 1), *ud = target(q, 2);
  Relation* t = static_cast<Relation*>(lfirst(q->rels));
  EXPECT_EQ(get_depended_relation(op("+", ta, tb)), t);
  EXPECT_EQ(get_depended_relation(op("+", ta, ud)), nullptr);
  // A later column of the first table does not bring it back.
  EXPECT_EQ(get_depended_relation(op("+", op("+", ta, ud), tb)), nullptr);
  EXPECT_EQ(get_depended_relation(ic(1)), nullptr);
}

TEST_F(PathTest, AdjustExprPutsCheaperConditionsFirst) {
  Query* q = analyse("SELECT a, b FROM t");
  // The trailing numbers are the weights that adjust_expr gives. An AND weighs the sum of its
  // sides, here 11 + 506 = 517, and as the left side is already the lighter one the order stays.
  Expr* x1 = op("=", target(q, 0), ic(1));  // 11
  auto* f = new_qnode<ExprFunc>(T_ExprFunc);
  f->call_kind = 1;
  Expr* fy = op(">", f, ic(0));  // 506
  auto* kept = static_cast<ExprBool*>(and_(x1, fy));
  EXPECT_EQ(adjust_expr(kept), 517);
  EXPECT_EQ(kept->left, x1);

  // The weight of 1011 less the 11 of the comparison leaves 1000 for the subquery. The sides are
  // exchanged inside the same node, so a pointer taken from left before the call may afterwards be
  // found in right.
  auto* exists = new_qnode<ExprSubLink>(T_ExprSubLink);
  auto* swapped = static_cast<ExprBool*>(and_(exists, x1));
  EXPECT_EQ(adjust_expr(swapped), 1011);
  EXPECT_EQ(swapped->left, x1);
  EXPECT_EQ(swapped->right, exists);

  // A view's guarding condition stays ahead of an outside call even when the
  // call is cheaper; without the mark the call moves first.
  auto* g = new_qnode<ExprFunc>(T_ExprFunc);  // 30
  Expr* outside = op("=", g, ic(1));          // 36
  auto* guard = new_qnode<ExprCase>(T_ExprCase);  // 100
  guard->flags = EXPR_VIEW_COND;
  auto* guarded = static_cast<ExprBool*>(and_(guard, outside));
  adjust_expr(guarded);
  EXPECT_EQ(guarded->left, guard);
  // The same tree is used again with the mark removed. By weight alone 36 goes before 100, which
  // shows that it was the mark that held the order in the first call.
  guard->flags = 0;
  adjust_expr(guarded);
  EXPECT_EQ(guarded->left, outside);
}

// In a table's filter the condition that decides more rows for its work runs
// first, by the column statistics: under AND the one that rejects more,
// under OR the one that accepts more, whatever their written order and
// even when it weighs a little more.
TEST_F(PathTest, ScanFilterOrderWeighsStatistics) {
  // The statistics are put into the descriptor before the cases run, and each case analyses its
  // own statement afterwards. The test therefore relies on those analyses finding the same
  // descriptor rather than a fresh one.
  Table* t = first_table(analyse("SELECT a FROM t"))->table;
  set_min_max(t, 0, 0, 100);
  set_min_max(t, 1, 0, 100);
  struct Case {
    const char* sql;
    const char* filter;  // how the filter's dump starts
  };
  // With both columns spanning 0 to 100, a < 90 keeps 0.9 of the rows and b BETWEEN 20 AND 30
  // keeps 0.1, so under AND the range on B leads. Under OR the larger share leads: b BETWEEN 20
  // AND 80 with 0.6 goes before a < 10 with 0.1. Where both keep 0.1, the plain comparison comes
  // first.
  for (const Case& c : std::vector<Case>{
           {"SELECT a FROM t WHERE a < 90 AND b BETWEEN 20 AND 30", "(AND (Between 3 (Attr T.B"},
           {"SELECT a FROM t WHERE b BETWEEN 20 AND 30 AND a < 90", "(AND (Between 3 (Attr T.B"},
           {"SELECT a FROM t WHERE a < 10 AND b BETWEEN 20 AND 30", "(AND (< (Attr T.A"},
           {"SELECT a FROM t WHERE a < 10 OR b BETWEEN 20 AND 80", "(OR (AND (>= (Attr T.B"},
           {"SELECT a FROM t WHERE a < 90 OR b BETWEEN 20 AND 30", "(OR (< (Attr T.A"},
           // The two bounds of a merge into one range, still behind b's.
           {"SELECT a FROM t WHERE a < 90 AND b BETWEEN 20 AND 30 AND a > 5", "(AND (Between 3 (Attr T.B"},
       }) {
    std::string path = plan(c.sql);
    EXPECT_NE(path.find(std::string("filter=") + c.filter), std::string::npos) << c.sql << "\n" << path;
  }
}

TEST_F(PathTest, FieldSelectRate) {
  Query* q = analyse("SELECT a FROM t");
  Table* t = first_table(q)->table;
  struct Case {
    int col;
    double want;
    bool stats;
  };
  for (const Case& c : std::vector<Case>{{0, 0.01, false},
                                         {2, 0.02, false},
                                         {3, 0.0001, false},
                                         {4, 0.5, false},
                                         {-1, 0.001, true}}) {
    // The flag starts as the opposite of what is expected, so a call that leaves it untouched
    // fails the test.
    bool from = !c.stats;
    EXPECT_DOUBLE_EQ(get_field_select_rate(t, c.col, &from), c.want) << c.col;
    EXPECT_EQ(from, c.stats) << c.col;
  }
  // With statistics the guess by type gives way: a repetition of 50 over 1000 gives 0.05, and 20
  // distinct values give 1/20, also 0.05. The null flag pointer checks that a caller may leave it
  // out.
  field(t, 0).repet_rate = 50;
  EXPECT_DOUBLE_EQ(get_field_select_rate(t, 0, nullptr), 0.05);
  field(t, 1).dispersion = 20;
  EXPECT_DOUBLE_EQ(get_field_select_rate(t, 1, nullptr), 0.05);
  // A table of one row has rate 1 for any equality, whatever the column's type would suggest, and
  // that answer counts as coming from statistics.
  t->record_num = 1;
  bool from = false;
  EXPECT_DOUBLE_EQ(get_field_select_rate(t, 2, &from), 1);
  EXPECT_TRUE(from);
}

TEST_F(PathTest, MinMaxConstants) {
  auto* five = static_cast<ExprConst*>(ic(5));
  auto* three = static_cast<ExprConst*>(ic(3));
  auto* three2 = static_cast<ExprConst*>(ic(3));
  // No value is written into this node, and such a constant counts as NULL. A NULL loses against a
  // value for the minimum as well as for the maximum, in either argument position.
  auto* null = new_qnode<ExprConst>(T_ExprConst);
  null->type = SysTypeI4;
  CmpFn cmp = SysTypeI4->compare;
  EXPECT_EQ(get_min_const(cmp, null, five), five);
  EXPECT_EQ(get_max_const(cmp, five, null), five);
  // On equal values the first argument comes back. The comparison is between nodes, not values, so
  // three2 would fail although it also holds 3.
  EXPECT_EQ(get_min_const(cmp, three, three2), three);
  EXPECT_EQ(get_max_const(cmp, three, three2), three);
  EXPECT_EQ(get_min_const(cmp, five, three), three);
  EXPECT_EQ(get_max_const(cmp, three, five), five);
  // The maximum of two expressions is a node evaluated later, not one of the two constants: it is
  // built even here, where both values are known. It takes its type from the operands.
  Expr* m = make_max_expr(cmp, five, three);
  EXPECT_EQ(m->tag, T_ExprMax2);
  EXPECT_EQ(m->type, five->type);
}

TEST_F(PathTest, ConstStrExpr) {
  for (const char* text : {"", "abc", "a longer text"}) {
    auto* c = static_cast<ExprConst*>(make_const_str_expr(text));
    // The modifier carries the length, so the empty text has 0 and not the -1 that ic gives its
    // constants.
    EXPECT_EQ(c->typmod, static_cast<int32_t>(strlen(text)));
    EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&c->value)), var_len(&c->value)), text);
  }
}

TEST_F(PathTest, CorrelationDepth) {
  auto* top = new_qnode<Query>(T_Query);
  auto* outer = new_qnode<Query>(T_Query);
  outer->parent = top;
  auto* q = new_qnode<Query>(T_Query);
  q->parent = outer;
  // The result grades how far up a block refers. Nothing gives 0, a reference to the given parent
  // gives 1, and a further one to the block above that gives 2, so the strongest reference
  // decides.
  EXPECT_EQ(check_above_depend(q, outer), 0);
  q->outer_refs = lappend(nullptr, outer);
  EXPECT_EQ(check_above_depend(q, outer), 1);
  q->outer_refs = lappend(q->outer_refs, top);
  EXPECT_EQ(check_above_depend(q, outer), 2);

  // Through a FROM subquery of q, alone or inside an explicit join.
  auto* q2 = new_qnode<Query>(T_Query);
  auto* inner = new_qnode<Query>(T_Query);
  inner->outer_refs = lappend(nullptr, outer);
  auto* sq = new_qnode<RSubQry>(T_RSubQry);
  sq->query = inner;
  q2->rels = lappend(nullptr, sq);
  // The reference names outer itself, yet it counts 2 and not 1, because it is found inside a FROM
  // subquery and not on the block's own list.
  EXPECT_EQ(check_above_depend(q2, outer), 2);
  auto* j = new_qnode<RSubJoin>(T_RSubJoin);
  j->left = new_qnode<RTable>(T_RTable);
  j->right = sq;
  q2->rels = lappend(nullptr, j);
  EXPECT_EQ(check_above_depend(q2, outer), 2);
  // The list is replaced, not extended. A reference from the subquery to the block that contains
  // it stays within that block, so the answer falls back to 0.
  inner->outer_refs = lappend(nullptr, q2);  // refers to q2 only
  EXPECT_EQ(check_above_depend(q2, outer), 0);
}

TEST_F(PathTest, ConvertRelaExpr) {
  struct Case {
    const char* sql;
    int side;
    const char* want;
  };
  // The side tells which operand holds the arithmetic, 1 for the left and 2 for the right. Its
  // constant moves across with the opposite operation: 10 < a + 3 becomes 10 - 3 < a, and a - 2 =
  // 5 becomes a = 5 + 2. The column is then alone on its side, and the moved constants are left as
  // an unfolded expression.
  for (const Case& c : std::vector<Case>{
           {"SELECT a FROM t WHERE 10 < a + 3", 2,
            "(< (- (Const BIGINT 10) (Const BIGINT 3)) (Cast BIGINT (Attr T.A #0)))"},
           {"SELECT a FROM t WHERE a - 2 = 5", 1,
            "(= (Cast BIGINT (Attr T.A #0)) (+ (Const INTEGER 5) (Const INTEGER 2)))"},
           {"SELECT a FROM t WHERE 3 + a > 1", 1,
            "(> (Cast BIGINT (Attr T.A #0)) (- (Const BIGINT 1) (Const BIGINT 3)))"},
       }) {
    Query* q = analyse(c.sql);
    auto* cmp = static_cast<ExprOp*>(q->where);
    EXPECT_EQ(qvtest::dump_expr(convert_rela_expr(cmp, c.side)), c.want) << c.sql;
  }
}

TEST_F(PathTest, RedirectThroughSubquery) {
  Query* q = analyse("SELECT s.a FROM (SELECT a FROM t) s");
  auto* sub = static_cast<RSubQry*>(lfirst(q->rels));
  Expr* ref = target(q, 0);
  Expr* inner = target(sub->query, 0);
  EXPECT_EQ(redir_expr_to(ref, q, sub), inner);
  // The redirection also enters the inner column among the attributes of the block. The unnamed
  // reference returns the subquery's own node, so changing the result would change the subquery
  // too.
  EXPECT_TRUE(member(inner, q->attrs));
  EXPECT_EQ(get_under_attr(sub, 0), inner);
  // A named reference gets a copy carrying its name.
  ref->name = const_cast<char*>("K");
  Expr* named = redir_expr_to(ref, q, sub);
  EXPECT_NE(named, inner);
  EXPECT_STREQ(named->name, "K");
  // Column -1 matches no output of the subquery. The call throws instead of returning null, and
  // the error number is left in the session.
  static_cast<ExprAttr*>(ref)->col = -1;
  EXPECT_THROW(redir_expr_to(ref, q, sub), QVEx);
  EXPECT_EQ(curr_thd()->err_no, 220);
}

// ---- Selectivity and single-table paths.

TEST_F(PathTest, SelectRates) {
  Query* q = analyse("SELECT a, b FROM t");
  Table* t = first_table(q)->table;
  // A has bounds and B has none, so the cases can set the computed rates beside the fixed ones.
  // For a > 10 the share is (100 - 10) / 100 = 0.9, while b > 10 falls back to 0.4.
  set_min_max(t, 0, 0, 100);
  Expr *a = target(q, 0), *b = target(q, 1);
  struct Case {
    const char* what;
    Expr* e;
    double want;
  };
  // A range that misses the statistics is not rated 0: a < 0 keeps 0.01, the equality rate of the
  // column, and a closed range outside keeps 0.001, one row in 1000. An equality on A already
  // counts the column, so a > 20 beside it takes nothing more off, while two ranges multiply to
  // 0.9 x 0.8. Under OR the rates add up.
  std::vector<Case> cases = {
      {"a > 10", op(">", a, ic(10)), 0.9},
      {"10 < a", op("<", ic(10), a), 0.9},
      {"a < 0", op("<", a, ic(0)), 0.01},
      {"a > 100", op(">", a, ic(100)), 0.01},
      {"a < 200", op("<", a, ic(200)), 1},
      {"a BETWEEN 20 AND 30", between(a, ic(20), ic(30)), 0.1},
      {"a BETWEEN 200 AND 300", between(a, ic(200), ic(300)), 0.001},
      {"b > 10 (no statistics)", op(">", b, ic(10)), 0.4},
      {"a = 5 AND a > 20", and_(op("=", a, ic(5)), op(">", a, ic(20))), 0.01},
      {"a > 10 AND a > 20", and_(op(">", a, ic(10)), op(">", a, ic(20))), 0.9 * 0.8},
      {"a = 1 OR b = 2", or_(op("=", a, ic(1)), op("=", b, ic(2))), 0.02},
      {"1 = 1", op("=", ic(1), ic(1)), 0.4},
      {"a = b", op("=", a, b), 0.4},
      {"a <> 3", op("<>", a, ic(3)), 0.4},
      {"a LIKE '%ab'", op("LIKE", a, sc("%ab")), 0.1},
      {"a IS NULL", new_qnode<ExprUnary>(T_ExprIsNull), 0.6},
  };
  for (const Case& c : cases) {
    // The mask records the columns already counted. Each case needs an empty one, since a mark
    // left by the previous case would lower the effect of its conditions.
    BitMask used{};
    EXPECT_NEAR(compute_select_rate(t, c.e, &used), c.want, 1e-12) << c.what;
  }
  // With no rows there is nothing to take a share of, and the rate is 1 instead of a division by
  // zero.
  t->record_num = 0;
  BitMask used{};
  EXPECT_EQ(compute_select_rate(t, op(">", a, ic(10)), &used), 1);
}

TEST_F(PathTest, LikeRateFromHistogram) {
  Query* q = analyse("SELECT c FROM t");
  Table* t = first_table(q)->table;
  Expr* c = target(q, 0);
  BitMask used{};
  // Without a histogram: the equality selectivity of a CHAR(1) column.
  EXPECT_DOUBLE_EQ(compute_select_rate(t, op("LIKE", c, sc("ab%")), &used), 0.02);
  // The buffer holds a four-byte count, then doubles from offset 8. The alignment lets those be
  // read in place as doubles, and the entry used is the one for the length of the fixed prefix:
  // 'ab%' takes the second, 0.2, and 'abcd%' the fourth, 0.0005.
  alignas(8) char histo[8 + 5 * 8] = {};
  int32_t k = 5;
  memcpy(histo, &k, sizeof k);
  double entries[5] = {0.5, 0.2, 0.05, 0.0005, 0.0001};
  memcpy(histo + 8, entries, sizeof entries);
  field(t, 2).histogram = histo;
  used = BitMask{};
  EXPECT_DOUBLE_EQ(compute_select_rate(t, op("LIKE", c, sc("ab%")), &used), 0.2);
  EXPECT_TRUE(bm_empty(used));
  used = BitMask{};
  EXPECT_DOUBLE_EQ(compute_select_rate(t, op("LIKE", c, sc("abcd%")), &used), 0.0005);
  EXPECT_FALSE(bm_empty(used));  // below 0.001: the column is counted
  used = BitMask{};
  // This pattern has no wildcard and is longer than the five entries; the rate is that of one row
  // in the 1000 of T.
  EXPECT_DOUBLE_EQ(compute_select_rate(t, op("LIKE", c, sc("abcdefg")), &used), 1.0 / 1000);
  // The histogram lives on this function's stack while the descriptor outlives the call, so the
  // pointer must be removed before returning.
  field(t, 2).histogram = nullptr;
}

TEST_F(PathTest, RangeFraction) {
  auto cell = [](int32_t v) {
    QVVar x{};
    var_write(&x, &v, sizeof v);
    return x;
  };
  QVVar mn = cell(0), mx = cell(100), lo = cell(20), hi = cell(30), far = cell(200);
  // The share is the part of the span from minimum to maximum that the bounds cover: (30 - 20) /
  // 100 = 0.1. A null bound leaves that side open, so up to 30 gives 0.3 and from 20 gives 0.8.
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mn, &mx, &lo, &hi), 0.1);
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mn, &mx, nullptr, &hi), 0.3);
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mn, &mx, &lo, nullptr), 0.8);
  // One-sided bounds beyond the statistics cover nothing.
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mn, &mx, &far, nullptr), 0);
  QVVar below = cell(-50);
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mn, &mx, nullptr, &below), 0);
  // Minimum and maximum are exchanged here. A span that is not positive cannot be divided, and the
  // answer is 1, which takes no rows off the estimate.
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_INTEGER, &mx, &mn, &lo, &hi), 1);
  // Types without a numeric reading count as min = max.
  EXPECT_DOUBLE_EQ(compute_range_select_rate(TYPE_CHAR, &mn, &mx, &lo, &hi), 1);
}

// Without statistics a range on the leading column of a B-tree index is
// interpolated between the index's smallest and largest keys; statistics,
// when stored, come first.
TEST_F(PathTest, RangeRatesFromIndexBoundaries) {
  table(6007, "N", 0, {{"A"}, {"B"}});
  tabrows::IndexRow x;
  x.table = 6007;
  x.id = 1;
  x.name = "N_A";
  x.keys = "\"A\"";
  write_index(x);
  Table* nt = open_table(1, 6007, LOCK_IX);
  ASSERT_NE(nt, nullptr);
  // The keys run from 1 to 200 without gaps, and B repeats A's value but has no index. The two
  // columns thus differ in nothing but the index when the rates are compared.
  for (int32_t i = 1; i <= 200; i++) {
    std::vector<QVVar> cells = {cells::int_cell(i), cells::int_cell(i)};
    insert_table_row(nt, cells::record_of(cells), 0);
  }
  Query* q = analyse("SELECT a, b FROM n");
  Table* t = first_table(q)->table;
  // The catalog row was written with 0 rows and compute_select_rate is called directly, without
  // the planning step that counts rows, so the number is set by hand.
  t->record_num = 200;
  Expr *a = target(q, 0), *b = target(q, 1);
  auto* null_const = new_qnode<ExprConst>(T_ExprConst);
  null_const->type = SysTypeI4;
  const double span = 199;  // keys 1 .. 200
  struct Case {
    const char* what;
    Expr* e;
    double want;
  };
  // With keys 1 to 200 the span is 199: a > 180 covers 200 - 180 = 20 of it, and a < 21 covers 21
  // - 1 = 20. A bound past the last key is cut to it, so BETWEEN 181 AND 2000 covers 200 - 181 =
  // 19. A closed range wholly outside is rated as one row of 200.
  std::vector<Case> cases = {
      {"a > 180 (inside)", op(">", a, ic(180)), 20 / span},
      {"a < 21", op("<", a, ic(21)), 20 / span},
      {"a >= 1 AND a < 21 (one bound at the smallest key)", and_(op(">=", a, ic(1)), op("<", a, ic(21))),
       20 / span},
      {"a BETWEEN 181 AND 2000 (overlapping)", between(a, ic(181), ic(2000)), 19 / span},
      {"a BETWEEN 2000 AND 3000 (outside)", between(a, ic(2000), ic(3000)), 1.0 / 200},
      {"a < 0 (below every key)", op("<", a, ic(0)), 0.01},
      {"a < 5000 (above every key)", op("<", a, ic(5000)), 1},
      {"a > NULL", op(">", a, null_const), 0.4},
      {"b > 10 (no index)", op(">", b, ic(10)), 0.4},
  };
  for (const Case& c : cases) {
    BitMask used{};
    EXPECT_NEAR(compute_select_rate(t, c.e, &used), c.want, 1e-9) << c.what;
  }
  // Stored statistics come first.
  set_min_max(t, 0, 0, 1000);
  BitMask used{};
  EXPECT_NEAR(compute_select_rate(t, op(">", a, ic(180)), &used), 0.82, 1e-12);
}

TEST_F(PathTest, TidScanKeys) {
  Query* q = analyse("SELECT ROWID, a FROM t");
  Expr *rid = target(q, 0), *a = target(q, 1);
  auto in_list = [&](std::initializer_list<const char*> vals) {
    auto* in = new_qnode<ExprIn>(T_ExprIn);
    in->arg = rid;
    for (const char* v : vals) in->items = lappend(in->items, sc(v));
    return static_cast<Expr*>(in);
  };
  struct Case {
    const char* what;
    Expr* e;
    int keys;  // -1: no TID scan
  };
  // Under AND one side with ROWID keys is enough, since the other side only removes rows. Under OR
  // both sides need keys, or rows matching the other side would be missed. ROWID = a gives no key,
  // because a is read from the very row that is being looked for.
  std::vector<Case> cases = {
      {"ROWID = 'x' OR ROWID = 'y'", or_(op("=", rid, sc("x")), op("=", rid, sc("y"))), 2},
      {"ROWID = 'x' AND a > 3", and_(op("=", rid, sc("x")), op(">", a, ic(3))), 1},
      {"a > 3 AND 'x' = ROWID", and_(op(">", a, ic(3)), op("=", sc("x"), rid)), 1},
      {"ROWID = 'x' OR a > 3", or_(op("=", rid, sc("x")), op(">", a, ic(3))), -1},
      {"ROWID IN ('x', 'y') OR ROWID = 'z'", or_(in_list({"x", "y"}), op("=", rid, sc("z"))), 3},
      // The keys of a failed left side never reach the scan.
      {"(ROWID = 'x' OR a > 3) AND ROWID = 'y'",
       and_(or_(op("=", rid, sc("x")), op(">", a, ic(3))), op("=", rid, sc("y"))), 1},
      {"ROWID = a", op("=", rid, a), -1},
  };
  RTable* rel = first_table(q);
  for (const Case& c : cases) {
    // The path is made from the relation's own filter, so each case replaces that instead of the
    // block's WHERE.
    rel->filter = c.e;
    ScanPath* p = path_tidscan(q, rel);
    if (c.keys < 0) {
      EXPECT_EQ(p, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(length(p->tid_keys), c.keys) << c.what;
    EXPECT_EQ(p->startup, 1) << c.what;
    EXPECT_EQ(p->run, c.keys) << c.what;
    EXPECT_EQ(p->rows, c.keys) << c.what;
  }
  // The count of 1 in the table above does not tell which key was kept. The dump shows that it is
  // 'y' and that 'x' from the rejected OR was dropped.
  rel->filter = and_(or_(op("=", rid, sc("x")), op(">", a, ic(3))), op("=", rid, sc("y")));
  EXPECT_EQ(qvtest::dump_exprs(path_tidscan(q, rel)->tid_keys), "((Const CHAR 'y' mod=1))");
}

TEST_F(PathTest, SingleTablePaths) {
  struct Case {
    const char* sql;
    const char* want;
  };
  // A filter spreads the cost of reading the table over the rows it keeps. For a = b that is 1000
  // x 0.4 = 400 rows, the first after 1000 / 400 = 2.5, with 997.5 left to run. For U the estimate
  // of 10 x 0.01 is raised to one row, so the whole cost of 10 falls before it.
  for (const Case& c : std::vector<Case>{
           {"SELECT a FROM t", "(Scan T rows=1000 cost=1+999)"},
           {"SELECT a FROM u WHERE a = 1", "(Scan U filter=(= (Attr U.A #0) (Const INTEGER 1)) rows=1 cost=10+0)"},
           {"SELECT a FROM t WHERE a = b",
            "(Scan T filter=(= (Attr T.A #0) (Attr T.B #1)) rows=400 cost=2.5+997.5)"},
           // ROWNUM keeps the WHERE on the block.
           {"SELECT a FROM t WHERE ROWNUM < 10", "(Scan T rows=1000 cost=1+999)"},
       })
    EXPECT_EQ(plan(c.sql), c.want) << c.sql;
  // Planned again because the loop's last query is not checked there. The WHERE must still be on
  // the block; moved into the scan, ROWNUM would be tested before the rows are numbered.
  plan("SELECT a FROM t WHERE ROWNUM < 10");
  EXPECT_NE(last_->where, nullptr);
}

// The costs count the rows the table's stores hold (this transaction's
// included), whatever the descriptor said when it was loaded.
TEST_F(PathTest, RowsCountedFromTheStores) {
  table(6006, "E", 0, {{"A"}});
  // E is never filled, so its stores are empty. The path still estimates one row, at no cost.
  Query* q = analyse("SELECT a FROM e WHERE a = 1");
  EXPECT_EQ(dump_path(path_one_qry(curr_mem(), q)),
            "(Scan E filter=(= (Attr E.A #0) (Const INTEGER 1)) rows=1 cost=0+0)");
  // A descriptor loaded before its rows came, and one loaded with more.
  for (int64_t stale : {int64_t{0}, int64_t{50000}}) {
    // The wrong count is set after the analysis and before planning, so it is the planning that
    // must replace it. Both starting values have to give the same dump, and the counted 1000 is
    // written back to the descriptor.
    q = analyse("SELECT a FROM t WHERE a = 1");
    first_table(q)->table->record_num = stale;
    EXPECT_EQ(dump_path(path_one_qry(curr_mem(), q)),
              "(Scan T filter=(= (Attr T.A #0) (Const INTEGER 1)) rows=10 cost=100+900)")
        << stale;
    EXPECT_EQ(first_table(q)->table->record_num, 1000);
  }
}

TEST_F(PathTest, LabelPolicyIsNeverSkipped) {
  Query* q = analyse("SELECT a FROM t");
  Table* t = first_table(q)->table;
  t->xls_pid = 7;
  field(t, 1).label_pid = 7;
  // The labelled column is compared with the session's label in the scan's
  // filter: rows are never returned unfiltered.
  std::string path = dump_path(path_one_qry(curr_mem(), q));
  EXPECT_NE(path.find("filter=(@<= (Attr T.B"), std::string::npos) << path;
  // The label is read when the plan runs, not fixed when it is made.
  EXPECT_NE(path.find("MY_LABEL"), std::string::npos) << path;
  // The policy is taken off again because the descriptor may be opened again later, and the label
  // condition would then appear in other plans.
  t->xls_pid = 0;
  field(t, 1).label_pid = 0;
}

// ---- Join-order search.

TEST_F(PathTest, JoinOrder) {
  struct Case {
    const char* sql;
    const char* want;
  };
  // A nested loop starts with the outer startup, one outer row's share of its run and the inner
  // startup, then pairs the rows. For U over T that is 1 + 9/10 + 1 = 2.9 and 9 + 10 x 1000 =
  // 10009. The first case gives 1060 + 2000/100 + 1 = 1081 and 2000 + 100 x 100 = 12000.
  for (const Case& c : std::vector<Case>{
           // Joined pairs first, the unconnected table by the Cartesian fallback.
           // The joined pair first (rows 1000 x 10 x 0.01 on U's key), then
           // the unconnected table by the Cartesian fallback.
           {"SELECT t.a FROM t, u, l WHERE t.a = u.a",
            "(Nest 0 (Hash 0 (Scan T rows=1000 cost=1+999) (Scan U rows=10 cost=1+9) on=(= (Attr T.A #0) "
            "(Attr U.A #0)) rows=100 cost=1060+2000) (Scan L rows=100 cost=1+99) rows=10000 cost=1081+12000)"},
           // No condition at all: the fallback starts from the cheapest table.
           {"SELECT t.a FROM t, u",
            "(Nest 0 (Scan U rows=10 cost=1+9) (Scan T rows=1000 cost=1+999) rows=10000 cost=2.9+10009)"},
           // An explicit join is one item.
           {"SELECT x FROM l JOIN r ON l.id = r.id, u",
            "(Nest 0 (Scan U rows=10 cost=1+9) (SubJoin (Hash 0 (Scan L rows=100 cost=1+99) (Scan R rows=50 "
            "cost=1+49) on=(= (Attr L.ID #0) (Attr R.ID #1)) rows=50 cost=400+200) rows=50 cost=400+200) "
            "rows=500 cost=401.9+509)"},
       })
    EXPECT_EQ(plan(c.sql), c.want) << c.sql;
  plan("SELECT x FROM l JOIN r ON l.id = r.id, u");
  // This pointer comes from the query of the plan call just above. The next statement goes through
  // analyse, which leaves last_ alone, so both the pointer and last_ still belong to the
  // three-table query when the masks are checked.
  auto* j = static_cast<Relation*>(lfirst(last_->rels));
  // Conditions on one table stay on its scan; the join's rows are at least 2.
  Query* q = analyse("SELECT l.x FROM l, r WHERE l.id = r.id");
  // The second condition is added after the analysis, so planning has to split the AND. L then
  // yields 100 x 0.01 = 1 row and becomes the build side: 50 + 100 + 1 x 5 = 155 to start, 50 x 2
  // = 100 to run.
  q->where = and_(q->where, op("=", target(q, 0), ic(3)));
  EXPECT_EQ(dump_path(path_one_qry(curr_mem(), q)),
            "(Hash 0 (Scan R rows=50 cost=1+49) (Scan L filter=(= (Attr L.X #1) (Const INTEGER 3)) rows=1 "
            "cost=100+0) on=(= (Attr L.ID #0) (Attr R.ID #1)) rows=2 cost=155+100)");
  // L and R hold one bit each, and the explicit join carries both, 1 + 2 = 3. U comes after them
  // and gets the next bit, 4, so overlap of item masks can be tested with a bitwise AND.
  EXPECT_EQ(j->rel_mask.w[0], 0x3u);
  EXPECT_EQ(static_cast<Relation*>(lfirst(lnext(last_->rels)))->rel_mask.w[0], 0x4u);
}

TEST_F(PathTest, TableLimit) {
  g_select_table_num = 4;
  EXPECT_EQ(plan("SELECT 1 FROM t a1, t a2, t a3, t a4, t a5"),
            "E1244 连接表或子查询个数超过4，请用join关键字重写");
  EXPECT_NE(plan("SELECT 1 FROM t a1, t a2, t a3, t a4").substr(0, 5), "E1244");
  // The setting is raised past 64 to show that a fixed ceiling still holds. The statement names 65
  // relations, a0 to a64, and the message gives 64, not the configured 100.
  g_select_table_num = 100;
  std::string sql = "SELECT 1 FROM t a0";
  for (int i = 1; i < 65; ++i) sql += ", u a" + std::to_string(i);
  EXPECT_EQ(plan(sql.c_str()), "E1244 连接表或子查询个数超过64，请用join关键字重写");
}

TEST_F(PathTest, KillBetweenJoinAttempts) {
  Query* join = analyse("SELECT t.a FROM t, u WHERE t.a = u.a");
  // The request is set after the analysis, so the error can come from planning alone.
  curr_thd()->intr_code = 101;
  try {
    path_one_qry(curr_mem(), join);
    ADD_FAILURE() << "no error";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 1);
    EXPECT_STREQ(curr_thd()->err_text, "当前事务被管理员中止");
    EXPECT_EQ(curr_thd()->err_level, 4);
  }
  // The request stays for its owner to clear.
  EXPECT_EQ(curr_thd()->intr_code, 101);
  curr_thd()->intr_code = 0;
  // One table makes no join attempt.
  Query* q = analyse("SELECT a FROM t");
  curr_thd()->intr_code = 101;
  EXPECT_EQ(dump_path(path_one_qry(curr_mem(), q)), "(Scan T rows=1000 cost=1+999)");
}

TEST_F(PathTest, JoinConditionsBetweenTwoPaths) {
  Query* q = analyse("SELECT l.id, r.y, r.id, l.x FROM l, r");
  auto* lrel = static_cast<Relation*>(nth(0, q->rels));
  auto* rrel = static_cast<Relation*>(nth(1, q->rels));
  // Both calls share the counter by reference, which gives the two relations different bits. With
  // equal bits the join conditions could not be assigned to one path or the other.
  int counter = 0;
  init_join_mask(lrel, &counter);
  init_join_mask(rrel, &counter);
  Path* a = path_one_rel(curr_mem(), q, lrel, nullptr);
  Path* b = path_one_rel(curr_mem(), q, rrel, nullptr);
  Expr *lid = target(q, 0), *ry = target(q, 1), *rid = target(q, 2), *lx = target(q, 3);
  Expr* e1 = op("=", lid, ry);
  Expr* e2 = op("=", rid, lid);  // mirrored
  Expr* e3 = op("=", lid, ry);   // the first again
  Expr* e4 = op("<", lx, ry);
  auto* jp = new_qnode<JoinPair>(T_JoinPair);
  jp->rel1 = lrel;
  jp->rel2 = rrel;
  // The conditions are nested in ANDs to check that they are taken apart. e3 is another node with
  // the same content as e1, so dropping it takes a comparison by structure and not by pointer. The
  // inequality e4 is kept too, since any condition between the two paths counts.
  jp->cond = and_(and_(e1, e2), and_(e3, e4));
  List* pairs = lappend(nullptr, jp);
  List* got = pick_join_cond_exprs(pairs, a, b);
  ASSERT_EQ(length(got), 3);
  EXPECT_EQ(nth(0, got), e1);
  EXPECT_EQ(nth(1, got), e2);
  EXPECT_EQ(nth(2, got), e4);
  // Same answer with the paths exchanged; nothing for a path with itself.
  EXPECT_EQ(length(pick_join_cond_exprs(pairs, b, a)), 3);
  EXPECT_EQ(pick_join_cond_exprs(pairs, a, a), nullptr);
}

TEST_F(PathTest, ExportsReachTheirRelations) {
  last_ = analyse("SELECT t.a, u.a FROM t, u WHERE t.b = u.d");
  last_->where = and_(last_->where, op("=", target(last_, 1), ic(1)));
  // Cutting the target list to T.A leaves the added condition u.a = 1 as the sole use of U.A. As a
  // target it would have to be passed upwards whatever the filter did.
  last_->targets = ltruncate(1, last_->targets);
  ASSERT_NE(path_one_qry(curr_mem(), last_), nullptr);
  EXPECT_EQ(qvtest::dump_exprs(last_->exports), "((Attr T.A #0) (Attr T.B #1) (Attr U.D #1))");
  auto* t = static_cast<Relation*>(nth(0, last_->rels));
  auto* u = static_cast<Relation*>(nth(1, last_->rels));
  EXPECT_EQ(qvtest::dump_exprs(t->exports), "((Attr T.A #0) (Attr T.B #1))");
  // U.A is read by U's own filter and needed by no one above it.
  EXPECT_EQ(qvtest::dump_exprs(u->exports), "((Attr U.D #1))");
}

TEST_F(PathTest, PathPairsKeepCheapestFirstAndTotal) {
  // The node is allocated at the size of a ScanPath to match its tag. Just the relation mask and
  // the two costs are set, which is what decides the pairs.
  auto mk = [](uint64_t rels, double startup, double run) {
    auto* p = reinterpret_cast<Path*>(newNode(sizeof(ScanPath), T_ScanPath));
    p->rels.w[0] = rels;
    p->startup = startup;
    p->run = run;
    return p;
  };
  Path* a = mk(3, 5, 100);
  // The list holds one pair for each set of relations: first has the lowest startup, second the
  // lowest total. The paths cost 5 + 100 = 105, 1 + 500 = 501 and 50 + 10 = 60 in all, so quick
  // takes the first place and cheap the second. The tie, 1 to start and 60 in all, equals both and
  // replaces neither.
  List* level = append_path_pair(nullptr, a, a);
  Path* quick = mk(3, 1, 500);  // starts sooner, costs more in all
  level = append_path_pair(level, quick, quick);
  Path* cheap = mk(3, 50, 10);  // cheaper in all
  level = append_path_pair(level, cheap, cheap);
  Path* tie = mk(3, 1, 59);  // equal startup and total: nothing changes
  level = append_path_pair(level, tie, tie);
  ASSERT_EQ(length(level), 1);
  auto* pp = static_cast<PathPair*>(lfirst(level));
  EXPECT_EQ(pp->first, quick);
  EXPECT_EQ(pp->second, cheap);
  // Another set of relations, mask 4 in place of 3, opens a pair of its own, however its costs
  // compare.
  level = append_path_pair(level, mk(4, 9, 9), mk(4, 9, 9));
  EXPECT_EQ(length(level), 2);
}

TEST_F(PathTest, FirstRowsSearch) {
  // A zeroed connection is enough here, as the test sets nothing but the optimiser mode in it. It
  // is kept in the fixture so that TearDown frees it even when an assertion ends the test early.
  dbc_ = static_cast<DBC*>(calloc(1, sizeof(DBC)));
  dbc_->opti_mode = 10;
  curr_thd()->dbc = dbc_;
  // The same joins as the all-rows search where no index serves.
  EXPECT_EQ(plan("SELECT t.a FROM t, u, l WHERE t.a = u.a"),
            "(Nest 0 (Hash 0 (Scan T rows=1000 cost=1+999) (Scan U rows=10 cost=1+9) on=(= (Attr T.A #0) "
            "(Attr U.A #0)) rows=100 cost=1060+2000) (Scan L rows=100 cost=1+99) rows=10000 cost=1081+12000)");
  EXPECT_EQ(plan("SELECT l.x FROM l JOIN r ON l.id = r.id"),
            "(SubJoin (Hash 0 (Scan L rows=100 cost=1+99) (Scan R rows=50 cost=1+49) on=(= (Attr L.ID #0) "
            "(Attr R.ID #1)) rows=50 cost=400+200) rows=50 cost=400+200)");
}

TEST_F(PathTest, JoinMethodsAndCosts) {
  struct Case {
    int32_t mode;  // 0 all rows, else first rows
    const char* sql;
    const char* want;
  };
  // Row estimates follow the equality rate of 0.01: 1000 x 10 x 0.01 = 100 for T with U. The index
  // join with R as outer side runs (10 x 10 + 200) x 50 = 15000, so its total of 15050 loses to
  // 3300 for the hash join. Its startup of 50 against 1300 is what wins under first rows.
  const Case cases[] = {
      // The 10-row side builds: startup 1000 + 10 + 10 x (2 + 3), run 1000 x 2.
      {0, "SELECT t.b FROM t, u WHERE t.a = u.d",
       "(Hash 0 (Scan T rows=1000 cost=1+999) (Scan U rows=10 cost=1+9) on=(= (Attr T.A #0) (Attr U.D #1)) "
       "rows=100 cost=1060+2000)"},
      // No equality: a nested loop over every pair.
      {0, "SELECT t.b FROM t, u WHERE t.a < u.d",
       "(Nest 0 (Scan T rows=1000 cost=1+999) (Scan U rows=10 cost=1+9) on=(< (Attr T.A #0) (Attr U.D #1)) "
       "rows=10000 cost=2.999+10999)"},
      // Outer joins estimate their preserved side (the left join keeps its
      // type, R building; the right join is stored as it is, L probing); a
      // full equi-join hashes.
      {0, "SELECT l.x FROM l LEFT JOIN r ON l.id = r.id",
       "(SubJoin (Hash 1 (Scan L rows=100 cost=1+99) (Scan R rows=50 cost=1+49) on=(= (Attr L.ID #0) "
       "(Attr R.ID #1)) rows=100 cost=400+200) rows=100 cost=400+200)"},
      {0, "SELECT l.x FROM l RIGHT JOIN r ON l.id = r.id",
       "(SubJoin (Hash 3 (Scan L rows=100 cost=1+99) (Scan R rows=50 cost=1+49) on=(= (Attr L.ID #0) "
       "(Attr R.ID #1)) rows=50 cost=400+200) rows=50 cost=400+200)"},
      {0, "SELECT l.x FROM l FULL JOIN r ON l.id = r.id",
       "(SubJoin (Hash 2 (Scan L rows=100 cost=1+99) (Scan R rows=50 cost=1+49) on=(= (Attr L.ID #0) "
       "(Attr R.ID #1)) rows=50 cost=400+200) rows=50 cost=400+200)"},
      // An index join with K inner: startup U's total 10, run (10 x 10 + 200)
      // x 10, cheaper than the hash join's 1060 + 2000.
      {0, "SELECT k.b FROM k, u WHERE k.a = u.d",
       "(IdxJoin 0 (Scan U rows=10 cost=1+9) (Scan K rows=1000 cost=1+999) idx=K_A on=(= (Attr K.A #0) "
       "(Attr U.D #1)) rows=100 cost=10+3000)"},
      // With 50 outer rows the index join costs more than the hash join ...
      {0, "SELECT k.b FROM k, r WHERE k.a = r.y",
       "(Hash 0 (Scan K rows=1000 cost=1+999) (Scan R rows=50 cost=1+49) on=(= (Attr K.A #0) (Attr R.Y #0)) "
       "rows=500 cost=1300+2000)"},
      // ... but first rows keep it.
      {10, "SELECT k.b FROM k, r WHERE k.a = r.y",
       "(IdxJoin 0 (Scan R rows=50 cost=1+49) (Scan K rows=1000 cost=1+999) idx=K_A on=(= (Attr K.A #0) "
       "(Attr R.Y #0)) rows=500 cost=50+15000)"},
      // A sort reads every row first: first rows or not, the cheaper total.
      {10, "SELECT k.b FROM k, r WHERE k.a = r.y ORDER BY k.b",
       "(Hash 0 (Scan K rows=1000 cost=1+999) (Scan R rows=50 cost=1+49) on=(= (Attr K.A #0) (Attr R.Y #0)) "
       "rows=500 cost=1300+2000)"},
  };
  dbc_ = static_cast<DBC*>(calloc(1, sizeof(DBC)));
  curr_thd()->dbc = dbc_;
  for (const Case& c : cases) {
    // The mode is set before each plan because the planner reads it through the session's
    // connection; the same connection serves all cases.
    dbc_->opti_mode = c.mode;
    EXPECT_EQ(plan(c.sql), c.want) << c.sql;
  }
}

TEST_F(PathTest, SetOperationRows) {
  Query* left = analyse("SELECT a FROM t");
  Query* right = analyse("SELECT d FROM u");
  // The arms are wrapped by hand as subquery relations, because the set operation is built
  // directly instead of coming from SQL text.
  auto arm = [](Query* q) {
    auto* r = new_qnode<RSubQry>(T_RSubQry);
    r->query = q;
    return r;
  };
  auto* s = new_qnode<RSetOp>(T_RSetOp);
  s->left = arm(left);
  s->right = arm(right);
  struct Case {
    int32_t kind;
    bool all;
    double rows;
  };
  // The left arm has 1000 rows and the right arm 10. UNION ALL adds them up to 1010, and removing
  // duplicates keeps 0.7 of that, 707. EXCEPT takes 0.7 of the left arm, 700, and the 3 for
  // INTERSECT is 0.3 of the smaller arm.
  for (const Case& c : std::vector<Case>{{SETOP_UNION, true, 1010},
                                         {SETOP_UNION, false, 707},
                                         {SETOP_EXCEPT, false, 700},
                                         {SETOP_INTERSECT, false, 3}}) {
    s->op_kind = c.kind;
    s->all = c.all;
    Path* p = path_setop(curr_mem(), s);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->rows, c.rows) << c.kind;
    // Both arms read in full, the left one hashed.
    EXPECT_DOUBLE_EQ(p->startup, 1000 + 10 + 1000 * 5.0) << c.kind;
    EXPECT_EQ(p->run, 0);
  }
}

// A filter holding an OR with no single index for it: one B-tree range set
// per disjunct, each from its own index, or none when a disjunct has no
// index.
TEST_F(PathTest, BtreeUnionPathTakesOneIndexPerDisjunct) {
  table(6006, "UX", 1000, {{"A"}, {"B"}, {"C"}, {"X"}});
  for (auto [id, name, key] : {std::tuple{1, "UX_A", "\"A\""}, std::tuple{2, "UX_B", "\"B\""},
                               std::tuple{3, "UX_BX", "\"B\",\"X\""}}) {
    tabrows::IndexRow x;
    x.table = 6006;
    x.id = id;
    x.name = name;
    x.keys = key;
    // The number of key fields has to agree with the key text: two for the index over B and X, one
    // for the others.
    x.field_num = id == 3 ? 2 : 1;
    write_index(x);
  }
  // The rows go in after the indexes are in the catalog. The costs expected below need the count
  // of 1000, which planning takes from the stores.
  fill(6006);
  struct Case {
    const char* sql;
    const char* want;  // per key its index and leading bounded columns; the costs
  };
  // An equality selects 1000 x 0.01 = 10 entries at 5 each, so three disjuncts give 150 and the
  // index on A appears twice, once for each value. A disjunct on C has no index, and one such
  // disjunct rules out the whole union, since its rows would be missed. The condition on X,
  // outside the OR, helps the disjunct on B to a two-column key.
  const Case cases[] = {
      // 200 to start, 5 per entry of 1000 x (0.01 + 0.01) rows.
      {"SELECT a FROM ux WHERE a = 1 OR b = 2", "UX_A/1 UX_B/1 cost=200+100"},
      {"SELECT a FROM ux WHERE a = 1 OR c = 2", "none"},
      // Each disjunct takes the key selecting fewest rows: B and X together.
      {"SELECT a FROM ux WHERE x = 1 AND (a = 1 OR b = 2)", "UX_A/1 UX_BX/2 cost=200+50"},
      {"SELECT a FROM ux WHERE (a = 1 OR a = 7) OR b = 3", "UX_A/1 UX_A/1 UX_B/1 cost=200+150"},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    Path* p = path_one_qry(curr_mem(), q);
    ASSERT_NE(p, nullptr) << c.sql;
    std::string got = "none";
    // The kind is tested before keys is read as a list of BKey, so a plan of another kind is
    // reported as "none" and its keys are not misread.
    if (p->tag == T_ScanPath && static_cast<ScanPath*>(p)->scan_kind == SK_BTREE_UNION &&
        static_cast<ScanPath*>(p)->keys) {
      got.clear();
      for (List* k = static_cast<List*>(static_cast<ScanPath*>(p)->keys); k; k = lnext(k)) {
        auto* b = static_cast<BKey*>(lfirst(k));
        got += std::string(b->index->index_name) + "/" + std::to_string(b->n) + " ";
      }
      got += "cost=" + num(p->startup) + "+" + num(p->run);
    }
    EXPECT_EQ(got, c.want) << c.sql;
  }
}

}  // namespace
