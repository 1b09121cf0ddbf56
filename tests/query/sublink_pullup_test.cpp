// Sublink pull-up of analysed SELECT blocks over catalog tables: which WHERE
// subqueries become semi-join sublinks, how a correlated subquery is turned
// into one returning its correlation keys, the constraints an IN subquery
// lends to the outer block, and the sublink paths of the search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_path_sublk.h"
#include "query/qv_plan.h"
#include "query/qv_parse_select.h"
#include "query/qv_pretreat_pullup.h"
#include "query/qv_pretreat_sublink.h"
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

const char* kind_name(int k) {
  static const char* names[] = {"EXISTS", "ONE_ROW", "NOT_EXISTS", "ALL", "ANY", "CMP", "ROW_CMP", "EXPR"};
  return k >= 0 && k < 8 ? names[k] : "?";
}

// Columns as REL.COL, integers as numbers, casts and sublinks in short.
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
      if (k->type == SysTypeBool) return *static_cast<const int8_t*>(var_bytes(v)) ? "TRUE" : "FALSE";
      if (k->type == SysTypeI4 || k->type == SysTypeI1 || k->type == SysTypeI2) {
        int32_t x = 0;
        memcpy(&x, var_bytes(v), static_cast<size_t>(var_len(v)));
        return std::to_string(x);
      }
      return qvtest::dump_expr(e);
    }
    case T_ExprCast:
      return text(static_cast<const ExprCast*>(e)->arg);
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
    case T_ExprSubLink: {
      auto* s = static_cast<const ExprSubLink*>(e);
      std::string r = std::string(kind_name(s->kind));
      if (s->op) r += "/" + std::to_string(s->op);
      if (s->lefts) r += " (" + text_list(s->lefts) + ")";
      return r;
    }
    default:
      return qvtest::dump_expr(e);
  }
}

class SublinkPullupTest : public tabrows::TableRowsTest {
 protected:
  SublinkPullupTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(6201, "O", 1000, {{"A"}, {"B"}, {"X"}});
    table(6202, "T", 100, {{"A"}, {"B"}, {"Y"}, {"V"}});
  }

  Query* analyse(const char* sql) { return qtest::analyse_select(sql); }

  // The block after the pull-up: its WHERE, the number of expression
  // sublinks, then per semi-join sublink its kind, the subquery's targets
  // and WHERE, the outer keys, the remaining condition and the column map.
  std::string pullup(const char* sql) {
    try {
      last_ = analyse(sql);
      pullup_sublinks(last_);
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
    std::string r = "where=" + text(last_->where) + " exprs=" + std::to_string(length(last_->sublinks));
    for (List* c = last_->semi_sublinks; c; c = lnext(c)) {
      auto* l = static_cast<ExprSubLink*>(lfirst(c));
      r += " | " + text(l) + " sel=" + text_list(l->sub->targets) + " w=" + text(l->sub->where);
      if (l->corr_outer) r += " keys=" + text_list(l->corr_outer);
      if (l->corr_cond) r += " corr=" + text(l->corr_cond);
      if (l->col_map) {
        r += " map=";
        for (int i = 0; i < l->col_count; i++) r += (i ? "," : "") + std::to_string(l->col_map[i]);
      }
      if (l->sub->group_exprs) r += " group=" + text_list(l->sub->group_exprs);
    }
    return r;
  }

  Query* last_ = nullptr;
};

struct Case {
  const char* sql;
  const char* want;
};

TEST_F(SublinkPullupTest, SemiJoinsFromWhere) {
  for (const Case& c : std::vector<Case>{
           // Correlated by equality: the subquery returns the key, the rest of
           // its WHERE stays inside.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.a = o.a AND t.b > 0)",
            "where=- exprs=0 | EXISTS sel=T.A w=T.B > 0 keys=O.A map="},
           // Correlated without equality: an expression again, listed.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.a > o.a)", "where=EXISTS exprs=1"},
           // A mixed condition is the remaining condition, its columns returned.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.a = o.a AND t.b > o.b)",
            "where=- exprs=0 | EXISTS sel=T.A, T.B w=- keys=O.A corr=T.B > O.B map="},
           // Uncorrelated IN: a semi-join, and its constraint on the outer side.
           {"SELECT 1 FROM o WHERE o.x IN (SELECT y FROM t WHERE y > 5)",
            "where=O.X > 5 exprs=0 | ANY/1 (O.X) sel=T.Y w=T.Y > 5"},
           {"SELECT 1 FROM o WHERE o.x NOT IN (SELECT y FROM t)", "where=- exprs=0 | ALL/6 (O.X) sel=T.Y w=-"},
           {"SELECT 1 FROM o WHERE o.x > ALL (SELECT y FROM t)", "where=ALL/2 (O.X) exprs=1"},
           // A comparison with a correlated scalar subquery without
           // aggregates stays an expression: each of its rows must count
           // towards the one-row check, not only those that pass it.
           {"SELECT 1 FROM o WHERE o.x = (SELECT y FROM t WHERE t.a = o.a)", "where=O.X = EXPR exprs=1"},
           // With an aggregate: kind 5, grouped by the key.
           {"SELECT 1 FROM o WHERE o.x = (SELECT MAX(v) FROM t WHERE t.a = o.a)",
            "where=- exprs=0 | CMP/1 (O.X) sel=T.A, (AggRef (Attr T.V #3)) w=- keys=O.A map=1 group=T.A"},
           // Other conjuncts of the outer WHERE stay.
           {"SELECT 1 FROM o WHERE o.b = 2 AND EXISTS (SELECT 1 FROM t WHERE t.a = o.a)",
            "where=O.B = 2 exprs=0 | EXISTS sel=T.A w=- keys=O.A map="},
       })
    EXPECT_EQ(pullup(c.sql), c.want) << c.sql;
}

TEST_F(SublinkPullupTest, SubqueriesThatKeepTheirForm) {
  for (const Case& c : std::vector<Case>{
           // Rows that depend on LIMIT, OFFSET or ROWNUM.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.a = o.a LIMIT 1)", "where=EXISTS exprs=1"},
           {"SELECT 1 FROM o WHERE o.x IN (SELECT y FROM t LIMIT 3)", "where=ANY/1 (O.X) exprs=1"},
           {"SELECT 1 FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.a = o.a AND ROWNUM < 2)", "where=EXISTS exprs=1"},
           // Aggregates without GROUP BY give one row: EXISTS holds, NOT
           // EXISTS never does.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT MAX(v) FROM t WHERE t.a = o.a)", "where=- exprs=0"},
           {"SELECT 1 FROM o WHERE NOT EXISTS (SELECT COUNT(*) FROM t WHERE t.a = o.a)", "where=FALSE exprs=0"},
           // COUNT of a missing group is 0, which a grouped semi-join would
           // not see.
           {"SELECT 1 FROM o WHERE o.x = (SELECT COUNT(*) FROM t WHERE t.a = o.a)", "where=CMP/1 (O.X) exprs=1"},
           // ALL over a grouped semi-join would hold for a missing group.
           {"SELECT 1 FROM o WHERE o.x > ALL (SELECT MAX(v) FROM t WHERE t.a = o.a)", "where=ALL/2 (O.X) exprs=1"},
           // A HAVING condition over the one row of aggregates.
           {"SELECT 1 FROM o WHERE EXISTS (SELECT MAX(v) FROM t WHERE t.a = o.a HAVING MAX(v) > 1)",
            "where=EXISTS exprs=1"},
       })
    EXPECT_EQ(pullup(c.sql), c.want) << c.sql;
}

TEST_F(SublinkPullupTest, ExistsDropsItsSelectList) {
  pullup("SELECT 1 FROM o WHERE EXISTS (SELECT DISTINCT t.b, t.y FROM t WHERE t.a = o.a)");
  ASSERT_EQ(length(last_->semi_sublinks), 1);
  Query* s = static_cast<ExprSubLink*>(lfirst(last_->semi_sublinks))->sub;
  EXPECT_EQ(s->distinct, 0);
  EXPECT_EQ(text_list(s->targets), "T.A");
}

TEST_F(SublinkPullupTest, HashSublinkPath) {
  Query* q = analyse("SELECT o.b FROM o WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.a = o.a)");
  pullup_sublinks(q);
  ASSERT_EQ(length(q->semi_sublinks), 1);
  Path* p = path_one_qry(curr_mem(), q);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->tag, T_HashSublkPath);
  auto* h = reinterpret_cast<HashSublkPath*>(p);
  Path* outer = h->outer;
  Path* sub = h->sublink->sub->path;
  ASSERT_NE(sub, nullptr);
  // Half the outer rows; the subquery's whole cost and one hash step per
  // outer row before the first row.
  EXPECT_DOUBLE_EQ(p->rows, outer->rows * 0.5);
  EXPECT_DOUBLE_EQ(p->startup, outer->startup + outer->run + path_total(sub) + 100 + 2 * outer->rows);
  EXPECT_DOUBLE_EQ(p->run, 2 * outer->rows);
  // A path that does not deliver the outer key gets none.
  Query* q2 = analyse("SELECT 1 FROM o, t WHERE o.b = t.b AND EXISTS (SELECT 1 FROM t t2 WHERE t2.a = o.a)");
  pullup_sublinks(q2);
  auto* l = static_cast<ExprSubLink*>(lfirst(q2->semi_sublinks));
  path_one_qry(curr_mem(), q2);
  auto* t_rel = static_cast<Relation*>(nth(1, q2->rels));
  ScanPath* t_only = path_seqscan(static_cast<RTable*>(t_rel));
  t_only->rels = t_rel->rel_mask;
  EXPECT_EQ(path_sublk(curr_mem(), q2, t_only, l, nullptr), nullptr);
}

// A correlated scalar subquery kept as an expression: grouped by its
// correlation keys only where a missing group reads what the subquery
// would give over no rows (NULL, or 0 for a bare COUNT through the COUNT
// byte).
TEST_F(SublinkPullupTest, ScalarSubqueryGroupedByItsKeys) {
  for (const Case& c : std::vector<Case>{
           {"SELECT (SELECT COUNT(*) FROM t WHERE t.a = o.a) FROM o", "count=1 keys=O.A group=T.A"},
           {"SELECT (SELECT COUNT(t.v) FROM t WHERE t.a = o.a) FROM o", "count=1 keys=O.A group=T.A"},
           {"SELECT (SELECT MAX(t.v) FROM t WHERE t.a = o.a) FROM o", "count=0 keys=O.A group=T.A"},
           // 1 over no rows, and a HAVING over nothing, are not a missing
           // group's 0.
           {"SELECT (SELECT COUNT(*) + 1 FROM t WHERE t.a = o.a) FROM o", "count=0 keys=- group=-"},
           {"SELECT (SELECT COUNT(*) FROM t WHERE t.a = o.a HAVING COUNT(*) > 1) FROM o", "count=0 keys=- group=-"},
           {"SELECT (SELECT COUNT(*) FROM t WHERE t.a = o.a AND t.b > o.b) FROM o", "count=0 keys=- group=-"},
       }) {
    Query* q = analyse(c.sql);
    ASSERT_EQ(length(q->sublinks), 1) << c.sql;
    auto* l = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    pretreat_sublink(q, l, nullptr);
    std::string r = "count=" + std::to_string(l->op_flag) + " keys=" + (l->corr_outer ? text_list(l->corr_outer) : "-") +
                    " group=" + (l->sub->group_exprs ? text_list(l->sub->group_exprs) : "-");
    EXPECT_EQ(r, c.want) << c.sql;
  }
}

}  // namespace
