// SELECT plans over catalog tables: the operator tree (kinds, steps, input
// positions, workspace offsets, estimates), the rows it returns over rows
// written to the table, the workspace counter around a failed plan, the
// parallel wrapping by cost, and the split of a scan's filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_node_tostr.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_oper.h"
#include "query/qv_parse_select.h"
#include "query/qv_path.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_group.h"
#include "query/qv_plan_target.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/cmp_item.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"
#include "stmt/qv_table.h"
#include "trans/command.h"
#include "types/int_types.h"

namespace {

using tabrows::TableRow;

constexpr int32_t kT = 6101, kU = 6102;

class PlanTest : public tabrows::TableRowsTest {
 protected:
  PlanTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kT, "T", {{"A"}, {"B"}, {"C", "CLOB"}}, 10);
    table(kU, "U", {{"D"}}, 2);
    // T: (i, 10 - i) for i = 1 .. 10.
    Table* t = open_table(1, kT, LOCK_IX);
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 10; i++) {
      std::vector<QVVar> cells = {cells::int_cell(i), cells::int_cell(10 - i), QVVar{}};
      insert_table_row(t, cells::record_of(cells), 0);
    }
    Table* u = open_table(1, kU, LOCK_IX);
    ASSERT_NE(u, nullptr);
    for (int d : {7, 8}) {
      std::vector<QVVar> cells = {cells::int_cell(d)};
      insert_table_row(u, cells::record_of(cells), 0);
    }
    end_command();
    begin_command(false);
  }
  void TearDown() override {
    g_auto_use_eje = false;
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t rows) {
    TableRow d;
    d.id = id;
    d.record_num = rows;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  static Query* analyse(const char* sql) { return qtest::analyse_select(sql); }

  // Operators top down: tag, step, input position, workspace offset, and
  // the estimates when set.
  static std::string dump(Scan* s) {
    if (!s) return "null";
    std::string r = "(" + std::to_string(s->node_tag) + " s" + std::to_string(s->step) + " p" +
                    std::to_string(s->side) + " ws" + std::to_string(s->wksp_off);
    if (s->result_num != 0) r += " rows=" + fmt(s->result_num);
    if (s->cost != 0) r += " cost=" + fmt(s->cost);
    Scan* child = nullptr;
    switch (s->node_tag) {
      case ST_SUB_QRY:
        child = static_cast<SubQry*>(s)->child;
        break;
      case ST_ORDER_BY:
        child = static_cast<OrderBy*>(s)->child;
        r += " cols=" + std::to_string(s->col_num);
        if (static_cast<OrderBy*>(s)->ties_limit) r += " ties=" + std::to_string(static_cast<OrderBy*>(s)->ties_limit);
        break;
      case ST_DISTINCT:
        child = static_cast<Distinct*>(s)->child;
        r += " expect=" + std::to_string(static_cast<Distinct*>(s)->slot_num);
        break;
      case ST_EJ_COLLECTOR:
        child = static_cast<EjCollector*>(s)->child;
        break;
      case ST_AGGR:
        child = static_cast<Aggr*>(s)->child;
        break;
      case ST_SORT_GROUP: {
        auto* g = static_cast<SortGroup*>(s);
        child = g->child;
        r += " keys=";
        for (CmpItem* k = g->keys; k; k = k->next) r += std::to_string(k->column) + (k->direction > 0 ? "a" : "d");
        if (g->having) r += " having";
        break;
      }
      case ST_HASH_GROUP:
        if (auto* g = dynamic_cast<HashGrouping*>(s)) {
          child = g->child;
          r += " chains=" + std::to_string(g->chain_num);
          if (g->having) r += " having";
        } else {
          auto* h = static_cast<HashGroup*>(s);
          child = h->child;
          r += " keys=" + std::to_string(h->key_num);
          if (h->having) r += " having";
        }
        break;
      case ST_SET_OPER: {
        auto* o = static_cast<SetOper*>(s);
        r += " op=" + std::to_string(o->op) + (o->all ? " all" : "");
        return r + " " + dump(o->left) + " " + dump(o->right) + ")";
      }
      case ST_WITH_REF:
        r += " cols=" + std::to_string(s->col_num);
        if (static_cast<WithRef*>(s)->filter) r += " filter";
        break;
      case ST_NEST_JOIN:
        return r + " " + dump(static_cast<NestJoin*>(s)->outer) + " " + dump(static_cast<NestJoin*>(s)->inner) + ")";
      case ST_HASH_JOIN:
        return r + " " + dump(static_cast<HashJoin*>(s)->outer) + " " + dump(static_cast<HashJoin*>(s)->inner) + ")";
      case ST_SEQ_SCAN:
        r += " cols=" + std::to_string(s->col_num);
        if (static_cast<SeqScan*>(s)->filter) r += " filter";
        if (static_cast<SeqScan*>(s)->post_filter) r += " local";
        if (s->keep_latch) r += " hold";
        break;
      default:
        break;
    }
    if (child) r += " " + dump(child);
    return r + ")";
  }
  static std::string fmt(double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
  }

  static std::string value(const QVVar& c, TypeID t) {
    if (!var_present(&c)) return "NULL";
    switch (t) {
      case TYPE_TINYINT:
        return std::to_string(c.data.i1);
      case TYPE_SMALLINT:
        return std::to_string(c.data.i2);
      case TYPE_INTEGER:
        return std::to_string(c.data.i4);
      case TYPE_BIGINT:
        return std::to_string(c.data.i8);
      case TYPE_NUMERIC: {  // integral sums
        QVVar src = c;
        QVVar i8{};
        num_to_i8(&src, -1, &i8);
        return std::to_string(i8.data.i8);
      }
      default:
        return "?";
    }
  }

  // Runs the plan and prints each row's targets, comma-separated.
  static std::vector<std::string> run(SelectNode* node, Query*) {
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    Scan* top = node->top;
    std::vector<std::string> rows;
    if (!top) {  // no operator (COUNT(*) read as the row count): one row
      std::string r;
      for (int i = 0; i < node->target_num; i++) {
        QVVar c{};
        compute_expr(node->targets[i].eval, &c, ws.data());
        r += (r.empty() ? "" : ",") + value(c, static_cast<TypeID>(node->targets[i].type_id));
        var_release(&c);
      }
      rows.push_back(r);
      return rows;
    }
    top->init(ws.data());
    if (top->begin(ws.data())) {
      while (top->next(ws.data())) {
        std::string r;
        for (int i = 0; i < node->target_num; i++) {
          const Target& t = node->targets[i];
          QVVar c{};
          compute_expr(t.eval, &c, ws.data());
          r += (r.empty() ? "" : ",") + value(c, static_cast<TypeID>(t.type_id));
        }
        rows.push_back(r);
      }
    }
    top->stop(ws.data());
    top->clean(ws.data());
    for (List* l = node->with_list; l; l = lnext(l)) static_cast<WithQry*>(lfirst(l))->clean(ws.data());
    return rows;
  }

  static int error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }
};

TEST_F(PlanTest, FilteredSortedSelectPlansAndRuns) {
  Query* q = analyse("SELECT a, b + 1 FROM t WHERE a > 5 ORDER BY b");
  SelectNode* node = plan_select(curr_mem(), q);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->tag, T_SelectNode);
  EXPECT_EQ(node->limit, -1);
  EXPECT_EQ(node->target_num, 2);
  // The scan delivers A and B (steps count children first; its store scan's
  // region comes first); the sort holds both targets and B after them.
  EXPECT_EQ(dump(node->top), "(833 s2 p1 ws232 rows=4 cost=15.5452 cols=3 (808 s1 p1 ws144 rows=4 cost=10 cols=2 filter hold))");
  std::vector<std::string> want = {"10,1", "9,2", "8,3", "7,4", "6,5"};
  EXPECT_EQ(run(node, q), want);
}

TEST_F(PlanTest, OperatorsStackedByClause) {
  struct Case {
    const char* sql;
    const char* plan;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // No clause above the scan: the bare scan.
      {"SELECT b FROM t WHERE a = 3", "(808 s1 p1 ws144 rows=1 cost=10 cols=1 filter hold)", {"7"}},
      // ROWNUM: a SubQry with the WHERE condition over the scan.
      {"SELECT a FROM t WHERE ROWNUM < 4", "(827 s2 p1 ws232 rows=10 (808 s1 p1 ws144 rows=10 cost=10 cols=1 hold))",
       {"1", "2", "3"}},
      // DISTINCT alone hashes, expecting at least 200 rows.
      {"SELECT DISTINCT a - a FROM t", "(834 s2 p1 ws232 expect=200 (808 s1 p1 ws144 rows=10 cost=10 cols=1 hold))", {"0"}},
      // Two tables joined on an equality: a hash join, the 2-row side
      // built first (startup 10 + 2 + 2 x 5, run 10 x 2).
      {"SELECT a, d FROM t, u WHERE a = d", "(823 s3 p1 ws464 rows=2 cost=42 (808 s2 p1 ws376 rows=10 cost=10 cols=1 hold) "
       "(808 s1 p2 ws144 rows=2 cost=2 cols=1 hold))",
       {"7,7", "8,8"}},
      // No equality: a nested loop whose outer scan releases its block
      // after each row.
      {"SELECT a, d FROM t, u WHERE a > d + 1", "(822 s3 p1 ws464 rows=20 cost=31.9 (808 s1 p1 ws144 rows=10 cost=10 cols=1) "
       "(808 s2 p2 ws376 rows=2 cost=2 cols=1 hold))",
       {"9,7", "10,7", "10,8"}},
      // DISTINCT with ORDER BY: the sort does both.
      {"SELECT DISTINCT b - b FROM t ORDER BY 1",
       "(833 s2 p1 ws232 rows=10 cost=33.0259 cols=1 (808 s1 p1 ws144 rows=10 cost=10 cols=1 hold))", {"0"}},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(dump(node->top), c.plan) << c.sql;
    EXPECT_EQ(run(node, q), c.rows) << c.sql;
  }
}

TEST_F(PlanTest, WorkspaceCounterAroundPlans) {
  Thd* thd = curr_thd();
  thd->ws_counter = 77;
  // The workspace is every operator's region: the scan's and the sort's.
  Query* q = analyse("SELECT a FROM t ORDER BY b");
  SelectNode* node = plan_select(curr_mem(), q);
  EXPECT_EQ(thd->ws_counter, 77);
  EXPECT_GT(node->workspace_size, node->top->wksp_off);
  EXPECT_EQ(node->workspace_size % 8, 0);
  // A failed plan leaves the counter as it was.
  const char* failing[] = {"SELECT a FROM t UNION SELECT a FROM t CONNECT BY a = b"};
  for (const char* sql : failing) {
    Query* f = analyse(sql);
    EXPECT_EQ(error_of([&] { plan_select(curr_mem(), f); }), err::CONNECT_BY_EXPR) << sql;
    EXPECT_EQ(thd->ws_counter, 77) << sql;
  }
  thd->ws_counter = 0;
}

TEST_F(PlanTest, SnapshotSelectNeedsOneTable) {
  struct Case {
    const char* sql;
    int err;
  };
  const Case cases[] = {
      {"SELECT a FROM t, u", err::SNAP_ONE_TABLE},
      // A subquery that cannot be merged stays a relation of its own.
      {"SELECT a FROM (SELECT DISTINCT a FROM t) s", err::SNAP_NOT_TABLE},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    q->sync_read = 1;
    curr_thd()->ws_counter = 5;
    EXPECT_EQ(error_of([&] { plan_select(curr_mem(), q); }), c.err) << c.sql;
    EXPECT_EQ(curr_thd()->ws_counter, 5);
  }
  curr_thd()->ws_counter = 0;
  // The clause as written marks the block and carries its bounds.
  Query* q = analyse("SELECT a FROM t, u FOR SNAPSHOT OF 3 AFTER 4 START AT 5");
  EXPECT_EQ(q->sync_read, 1);
  EXPECT_EQ(q->sync_param, 3);
  EXPECT_EQ(q->sync_from, 4);
  EXPECT_EQ(q->sync_to, 5);
  EXPECT_EQ(error_of([&] { plan_select(curr_mem(), q); }), err::SNAP_ONE_TABLE);
  curr_thd()->ws_counter = 0;
}

TEST_F(PlanTest, ParallelWrappingByCost) {
  g_auto_use_eje = true;
  struct Case {
    double cost;
    int parallel;  // the degree asked by the block
    bool wrapped;
  };
  const Case cases[] = {{9999.5, 0, false}, {10000, 0, true}, {1, 2, true}};
  for (const Case& c : cases) {
    Query* q = analyse("SELECT a, b FROM t");
    q->parallel = c.parallel;
    Path* p = path_one_qry(curr_mem(), q);
    p->rows = 1;
    p->startup = 0;
    p->run = c.cost;
    q->path = p;
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(node->top->node_tag == ST_EJ_COLLECTOR, c.wrapped) << c.cost;
    EXPECT_EQ(q->parallel, c.parallel > 1 ? c.parallel : 4) << c.cost;
    if (c.wrapped) {
      // The collector takes 88 bytes after the scan, and the targets read its row.
      EXPECT_EQ(node->workspace_size, node->top->wksp_off + 88);
      auto* first = static_cast<Expr*>(lfirst(q->targets));
      EXPECT_EQ(static_cast<ScanData*>(first->eval)->scan, node->top);
    }
  }
}

// An aggregation or grouping root has no cost of its own: the automatic
// choice weighs the whole plan, its input included.
TEST_F(PlanTest, AutoParallelWeighsAggregatesByTheirInput) {
  g_auto_use_eje = true;
  struct Case {
    const char* sql;
    int root;  // the tag under the collector
    double cost;
    bool wrapped;
  };
  const Case cases[] = {
      {"SELECT COUNT(*), SUM(a) FROM t", ST_AGGR, 50000, true},
      {"SELECT COUNT(*), SUM(a) FROM t", ST_AGGR, 100, false},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", ST_HASH_GROUP, 50000, true},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", ST_HASH_GROUP, 100, false},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    Path* p = path_one_qry(curr_mem(), q);
    p->rows = 1000;
    p->startup = 0;
    p->run = c.cost;
    q->path = p;
    SelectNode* node = plan_select(curr_mem(), q);
    ASSERT_NE(node->top, nullptr) << c.sql;
    EXPECT_EQ(node->top->node_tag == ST_EJ_COLLECTOR, c.wrapped) << c.sql << " " << c.cost;
    Scan* root = node->top->node_tag == ST_EJ_COLLECTOR ? static_cast<EjCollector*>(node->top)->child : node->top;
    EXPECT_EQ(root->node_tag, c.root) << c.sql;
  }
}

TEST_F(PlanTest, FilterSplitForWhereRowsAreRead) {
  // Operands: the select list's entries by number.
  Query* q = analyse("SELECT t.a, t.b, u.d, t.c, 5, 3 FROM t, u");
  std::vector<Expr*> x;
  for (List* l = q->targets; l; l = lnext(l)) x.push_back(static_cast<Expr*>(lfirst(l)));
  struct Cond {
    int left;
    const char* op;  // "NULL": IS NULL of left
    int right;
  };
  struct Case {
    std::vector<Cond> conds;
    const char* kept;
    const char* split;
  };
  // Conditions reading another relation or a large value run on the rows
  // received; the rest where the rows are read.
  const Case cases[] = {
      {{{0, ">", 4}, {1, ">", 2}}, "(T.A)>(5)", "(T.B)>(U.D)"},
      {{{0, ">", 4}, {1, "<", 5}}, "((T.A)>(5) ) AND ((T.B)<(3))", ""},
      {{{3, "NULL", 0}, {0, "=", 2}}, "", "(T.C ISNULL  ) AND ((T.A)=(U.D))"},
      {{{0, "=", 2}, {1, "=", 4}, {0, "<", 5}}, "((T.B)=(5) ) AND ((T.A)<(3))", "(T.A)=(U.D)"},
  };
  for (const Case& c : cases) {
    // The conjuncts nested to the left, as a WHERE clause holds them.
    Expr* f = nullptr;
    for (const Cond& k : c.conds) {
      Expr* e;
      if (std::string(k.op) == "NULL") {
        auto* u = new_qnode<ExprUnary>(T_ExprIsNull);
        u->type = SysTypeBool;
        u->arg = x[k.left];
        e = u;
      } else {
        e = typed_oper(q, k.op, x[k.left], x[k.right], nullptr);
      }
      f = make_and_expr(f, e);
    }
    auto* rel = static_cast<Relation*>(lfirst(q->rels));
    Expr* split = split_filter(q, rel, &f);
    EXPECT_EQ(std::string(f ? strof(reinterpret_cast<Node*>(f)) : ""), c.kept) << c.kept << " | " << c.split;
    EXPECT_EQ(std::string(split ? strof(reinterpret_cast<Node*>(split)) : ""), c.split) << c.kept << " | " << c.split;
  }
}

// A correlated EXISTS kept as an expression (under OR) probes a table of
// the subquery's rows by its key; the rest of its condition runs over the
// matched row, whose columns must compare by their own type (an untyped
// column compared every value as equal).
TEST_F(PlanTest, AKeyedSublinkTestsTheRestOfItsConditionOnTheMatchedRow) {
  struct Case {
    const char* sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.d = t.a AND (t.b, u.d) IN ((2, 8), (3, 8))) OR a = -1",
       {"8"}},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.d = t.a AND (t.a, u.d) IN ((8, 7))) OR a = -1", {}},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.d = t.a + 1 AND u.d IN (t.b + 5, 0)) OR a = -1",
       {"7"}},
      {"SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.d = t.a AND (t.b, u.d) IN ((2, 8))) AND a > 6",
       {"7", "9", "10"}},
  };
  for (const Case& c : cases) {
    SelectNode* node = plan_select(curr_mem(), analyse(c.sql));
    ASSERT_NE(node, nullptr) << c.sql;
    std::vector<std::string> got = run(node, nullptr);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.sql;
  }
}


// UPDATE and DELETE plans: the columns the row source delivers (ROWID, what
// values and RETURNING read, old LOB values), the per-column entries of each
// changed table, and the errors of SET values.
class DmlPlanTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
  }
  static DMLNode* plan_of(const char* sql) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    Query* q = n->tag == T_UpdateStmt ? parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr)
                                      : parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  // Column numbers with an entry, as "0 2".
  template <class P>
  static std::string cols(P* entries, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
      if (entries[i]) r += (r.empty() ? "" : " ") + std::to_string(i);
    return r;
  }
  static std::string dump_dml(DMLNode* d) {
    std::string r;
    if (d->tag == T_UpdateNode) {
      for (List* l = static_cast<UpdateNode*>(d)->groups; l; l = lnext(l)) {
        auto* g = static_cast<UpdGroup*>(lfirst(l));
        r += std::string("[") + g->table->name + " new(" + cols(g->new_evals, g->col_num) + ") old(" +
             cols(g->old_evals, g->col_num) + ") auto(" + cols(g->auto_cols, g->col_num) + ")" +
             (g->rowid_eval ? " rowid" : "") + "] ";
      }
    } else {
      auto* n = static_cast<DeleteNode*>(d);
      r += std::string("[") + n->table->name + " old(" + cols(n->column_evals, n->col_num) + ")" +
           (n->rowid_eval ? " rowid" : "") + "] ";
    }
    return r + "ret=" + std::to_string(d->target_num) + " " + dump(d->top);
  }
};

TEST_F(DmlPlanTest, RowSourceDeliversWhatTheChangeNeeds) {
  struct Case {
    const char* sql;
    const char* plan;
  };
  const Case cases[] = {
      // The ROWID and B, which the new value reads.
      {"UPDATE t SET a = b + 1 WHERE a > 5", "[T new(0) old() auto() rowid] ret=0 (808 s1 p1 ws144 rows=4 cost=10 cols=2 filter)"},
      // A LOB column's old value is read: it is rewritten in place.
      {"UPDATE t SET c = 'x'", "[T new(2) old(2) auto() rowid] ret=0 (808 s1 p1 ws144 rows=10 cost=10 cols=2)"},
      // RETURNING reads both rows: the old cells of A and B are delivered.
      {"UPDATE t SET a = DEFAULT RETURNING old.b, new.a",
       "[T new() old(0 1) auto(0) rowid] ret=2 (808 s1 p1 ws144 rows=10 cost=10 cols=3)"},
      // Two SET items of one table make one entry; U only feeds the values.
      // An equi-join: a hash join building on the smaller side.
      {"UPDATE t SET a = d, b = d + 1 FROM t, u WHERE t.b = u.d",
       "[T new(0 1) old() auto() rowid] ret=0 (823 s3 p1 ws464 rows=2 cost=42 (808 s2 p1 ws376 rows=10 cost=10 cols=2) "
       "(808 s1 p2 ws144 rows=2 cost=2 cols=1))"},
      // A multi-column SET subquery reading the changed row's A: delivered.
      {"UPDATE t SET (a, b) = (SELECT d, d FROM u WHERE u.d = t.a)",
       "[T new(0 1) old() auto() rowid] ret=0 (808 s1 p1 ws144 rows=10 cost=10 cols=2)"},
      {"DELETE FROM t WHERE a > 5", "[T old() rowid] ret=0 (808 s1 p1 ws144 rows=4 cost=10 cols=1 filter)"},
      // RETURNING of a DELETE reads the row as the scan delivers it.
      {"DELETE FROM t RETURNING b", "[T old() rowid] ret=1 (808 s1 p1 ws144 rows=10 cost=10 cols=2)"},
  };
  for (const Case& c : cases) {
    DMLNode* d = plan_of(c.sql);
    ASSERT_NE(d, nullptr) << c.sql;
    EXPECT_EQ(dump_dml(d), c.plan) << c.sql;
    EXPECT_GT(d->workspace_size, 0) << c.sql;
  }
}

TEST_F(DmlPlanTest, SetValueErrors) {
  struct Case {
    const char* sql;
    int err;
    const char* text;
  };
  const Case cases[] = {
      // 'abc' cannot become the INTEGER column A: its number and name.
      {"UPDATE t SET a = 'abc'", err::FIELD_VALUE_ERR, "字段(col_no:0,col_name:A)值错误("},
  };
  for (const Case& c : cases) {
    curr_thd()->ws_counter = 9;
    EXPECT_EQ(error_of([&] { plan_of(c.sql); }), c.err) << c.sql;
    if (c.text) {
      EXPECT_NE(std::string(curr_thd()->err_text).find(c.text), std::string::npos) << curr_thd()->err_text;
    }
    EXPECT_EQ(curr_thd()->ws_counter, 9) << c.sql;
  }
  curr_thd()->ws_counter = 0;
}

// Small grouping table: K with NULLs, J, V with NULLs.
struct GRow {
  std::optional<int> k, j, v;
};

std::vector<GRow> g_rows() {
  std::vector<GRow> rows;
  for (int i = 1; i <= 40; i++) {
    GRow r;
    if (i % 7) r.k = i % 4;
    r.j = i % 3;
    if (i % 5) r.v = (i * 37) % 23;
    rows.push_back(r);
  }
  return rows;
}

class GroupPlanTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    if (HasFatalFailure()) return;
    table(kG, "G", {{"K"}, {"J"}, {"V"}}, 40);
    Table* g = open_table(1, kG, LOCK_IX);
    ASSERT_NE(g, nullptr);
    for (const GRow& r : g_rows()) {
      auto cell = [](std::optional<int> x) { return x ? cells::int_cell(*x) : QVVar{}; };
      std::vector<QVVar> c = {cell(r.k), cell(r.j), cell(r.v)};
      insert_table_row(g, cells::record_of(c), 0);
    }
    end_command();
    begin_command(false);
  }
  static constexpr int32_t kG = 6103;

  static std::string opt(std::optional<long long> x) { return x ? std::to_string(*x) : "NULL"; }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::string> query_rows(const char* sql) {
    Query* q = analyse(sql);
    SelectNode* node = plan_select(curr_mem(), q);
    return run(node, q);
  }
};

TEST_F(GroupPlanTest, GroupingOperatorsByClause) {
  struct Case {
    const char* sql;
    const char* plan;
    int steps;  // the plan-step counter afterwards
  };
  const Case cases[] = {
      // Hash grouping takes two step numbers.
      {"SELECT k, COUNT(*) FROM g GROUP BY k", "(831 s2 p1 ws232 rows=40 keys=1 (808 s1 p1 ws144 rows=40 cost=40 cols=1 hold))",
       3},
      {"SELECT k, SUM(v) FROM g GROUP BY k HAVING SUM(v) > 3",
       "(831 s2 p1 ws232 rows=40 keys=1 having (808 s1 p1 ws144 rows=40 cost=40 cols=2 hold))", 3},
      // A DISTINCT aggregate sorts the groups; the block's ORDER BY becomes
      // the keys, so a sort stands above.
      {"SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k",
       "(833 s4 p1 ws296 rows=40 cost=147.555 cols=2 (830 s2 p1 ws232 rows=40 keys=0a (808 s1 p1 ws144 rows=40 cost=40 cols=2 hold)))",
       4},
      // ORDER BY items that all are grouped lead, the rest follows ascending.
      {"SELECT k, j, COUNT(DISTINCT v) FROM g GROUP BY k, j ORDER BY j DESC",
       "(833 s4 p1 ws296 rows=40 cost=147.555 cols=3 (830 s2 p1 ws232 rows=40 keys=0d1a (808 s1 p1 ws144 rows=40 cost=40 cols=3 hold)))",
       4},
      // An ORDER BY item outside GROUP BY: the keys are GROUP BY's.
      {"SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k ORDER BY COUNT(DISTINCT v)",
       "(833 s4 p1 ws296 rows=40 cost=147.555 cols=2 (830 s2 p1 ws232 rows=40 keys=0a (808 s1 p1 ws144 rows=40 cost=40 cols=2 hold)))",
       4},
      // Aggregates alone; HAVING keeps the row through a filter above.
      {"SELECT SUM(v) FROM g", "(832 s2 p1 ws232 (808 s1 p1 ws144 rows=40 cost=40 cols=1 hold))", 3},
      {"SELECT SUM(v) FROM g HAVING COUNT(*) > 1",
       "(827 s3 p1 ws272 rows=1 (832 s2 p1 ws232 (808 s1 p1 ws144 rows=40 cost=40 cols=1 hold)))", 4},
      {"SELECT k, j, SUM(v) FROM g GROUP BY ROLLUP(k, j)",
       "(831 s2 p1 ws232 rows=40 chains=1 (808 s1 p1 ws144 rows=40 cost=40 cols=3 hold))", 3},
      {"SELECT k, j, SUM(v) FROM g GROUP BY CUBE(k, j)",
       "(831 s2 p1 ws232 rows=40 chains=2 (808 s1 p1 ws144 rows=40 cost=40 cols=3 hold))", 3},
      // A GROUPING call keeps the grouping-set operator for a plain GROUP BY.
      {"SELECT k, GROUPING(k) FROM g GROUP BY k", "(831 s2 p1 ws232 rows=40 chains=1 (808 s1 p1 ws144 rows=40 cost=40 cols=1 hold))",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(dump(node->top), c.plan);
    EXPECT_EQ(curr_thd()->plan_steps, c.steps);
  }
  // WITH TIES (set on the block) hands the limit to the sort.
  for (bool ties : {true, false}) {
    Query* q = analyse("SELECT k FROM g ORDER BY k LIMIT 5");
    q->with_ties = ties;
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(static_cast<OrderBy*>(node->top)->ties_limit, ties ? 5 : 0);
    EXPECT_EQ(q->limit, ties ? -1 : 5);
    EXPECT_EQ(node->limit, ties ? -1 : 5);
  }
}

TEST_F(GroupPlanTest, GroupingSetChains) {
  struct Case {
    const char* group_by;
    const char* vector;
    const char* chains;  // per chain: keys / set sizes
  };
  const Case cases[] = {
      {"ROLLUP(k, j)", "0 1 3", "[0 1/2 1 0]"},
      {"CUBE(k, j)", "0 1 2 3", "[0 1/2 1 0][1/1]"},
      {"GROUPING SETS((k), (j))", "1 2", "[0/1][1/1]"},
      {"k, ROLLUP(j)", "1 3", "[0 1/2 1]"},
      {"GROUPING SETS((), k, (k, j))", "0 1 3", "[0 1/2 1 0]"},
      {"ROLLUP(k), ROLLUP(j)", "0 2 1 3", "[1/1 0][0 1/2 1]"},
      {"CUBE(k, j, v)", "0 1 2 3 4 5 6 7", "[0 1 2/3 2 1 0][1 2/2 1][2/1][0 2/2]"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT COUNT(*) FROM g GROUP BY ") + c.group_by;
    Query* q = analyse(sql.c_str());
    int32_t* v = nullptr;
    for (List* l = q->group_clause; l; l = lnext(l)) v = vector_cross_product(v, grouping2vector(static_cast<Node*>(lfirst(l))));
    std::string vs;
    for (int i = 1; v && i <= v[0]; i++) vs += (i > 1 ? " " : "") + std::to_string(v[i]);
    EXPECT_EQ(vs, c.vector) << sql;
    int n = 0;
    GroupingCore* ch = plan_grouping_sets(curr_mem(), q->group_clause, 1, &n);
    std::string cs;
    for (int i = 0; i < n; i++) {
      cs += "[";
      for (int k = 0; k < ch[i].sort_key_num; k++) cs += (k ? " " : "") + std::to_string(ch[i].sort_keys[k]);
      cs += "/";
      for (int k = 0; k < ch[i].level_num; k++) cs += (k ? " " : "") + std::to_string(ch[i].prefix[k]);
      cs += "]";
    }
    EXPECT_EQ(cs, c.chains) << sql;
  }
}

TEST_F(GroupPlanTest, GroupingResultsMatchNaiveEvaluation) {
  const std::vector<GRow> rows = g_rows();
  using Key = std::vector<std::optional<int>>;
  struct Acc {
    long long count = 0, count_v = 0;
    std::optional<long long> sum, min, max;
    std::set<int> distinct;
  };
  auto add = [](Acc& a, const GRow& r) {
    a.count++;
    if (!r.v) return;
    int v = *r.v;
    a.count_v++;
    a.sum = a.sum.value_or(0) + v;
    a.min = a.min ? std::min<long long>(*a.min, v) : v;
    a.max = a.max ? std::max<long long>(*a.max, v) : v;
    a.distinct.insert(v);
  };
  // Naive grouping over the keys `on` of (k, j); a key outside the set
  // reads NULL and its GROUPING bit is set.
  auto group = [&](std::vector<int> on, const std::function<std::string(const Key&, const Acc&)>& row) {
    std::map<Key, Acc> groups;
    for (const GRow& r : rows) {
      Key key = {std::nullopt, std::nullopt};
      for (int i : on) key[static_cast<size_t>(i)] = i == 0 ? r.k : r.j;
      add(groups[key], r);
    }
    std::vector<std::string> out;
    for (const auto& [k, a] : groups) out.push_back(row(k, a));
    return out;
  };
  auto o = [](std::optional<int> x) { return x ? std::to_string(*x) : std::string("NULL"); };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  auto by_k = group({0}, [&](const Key& k, const Acc& a) {
    return o(k[0]) + "," + std::to_string(a.count) + "," + std::to_string(a.count_v) + "," + opt(a.sum) + "," +
           opt(a.min) + "," + opt(a.max);
  });
  EXPECT_EQ(sorted(query_rows("SELECT k, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v) FROM g GROUP BY k")), sorted(by_k));

  auto distinct_k = group({0}, [&](const Key& k, const Acc& a) { return o(k[0]) + "," + std::to_string(a.distinct.size()); });
  EXPECT_EQ(sorted(query_rows("SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k")), sorted(distinct_k));

  auto having = group({0, 1}, [&](const Key& k, const Acc& a) {
    return a.sum && *a.sum > 30 ? o(k[0]) + "," + o(k[1]) + "," + opt(a.sum) : std::string();
  });
  having.erase(std::remove(having.begin(), having.end(), std::string()), having.end());
  EXPECT_EQ(sorted(query_rows("SELECT k, j, SUM(v) FROM g GROUP BY k, j HAVING SUM(v) > 30")), sorted(having));

  // ROLLUP(k, j): the detail groups, the groups of k, the grand total.
  auto sets_row = [&](const std::vector<int>& on) {
    return [&, on](const Key& k, const Acc& a) {
      int gk = std::count(on.begin(), on.end(), 0) ? 0 : 1;
      int gj = std::count(on.begin(), on.end(), 1) ? 0 : 1;
      return o(k[0]) + "," + o(k[1]) + "," + opt(a.sum) + "," + std::to_string(gk) + "," + std::to_string(gj);
    };
  };
  auto rollup = join(join(group({0, 1}, sets_row({0, 1})), group({0}, sets_row({0}))), group({}, sets_row({})));
  EXPECT_EQ(sorted(query_rows("SELECT k, j, SUM(v), GROUPING(k), GROUPING(j) FROM g GROUP BY ROLLUP(k, j)")),
            sorted(rollup));
  auto cube = join(rollup, group({1}, sets_row({1})));
  EXPECT_EQ(sorted(query_rows("SELECT k, j, SUM(v), GROUPING(k), GROUPING(j) FROM g GROUP BY CUBE(k, j)")),
            sorted(cube));

  // Aggregates without GROUP BY: one row, also over no rows; HAVING keeps
  // it only when it holds.
  long long sum = 0, count_v = 0;
  for (const GRow& r : rows)
    if (r.v) sum += *r.v, count_v++;
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT COUNT(*), COUNT(v), SUM(v) FROM g", {"40," + std::to_string(count_v) + "," + std::to_string(sum)}},
      {"SELECT COUNT(*), SUM(v) FROM g WHERE v > 1000", {"0,NULL"}},
      {"SELECT COUNT(*) FROM g HAVING COUNT(*) > 40", {}},
      {"SELECT COUNT(*) FROM g HAVING COUNT(*) = 40", {"40"}},
      {"SELECT COUNT(*) FROM g WHERE v > 1000 HAVING SUM(v) IS NULL", {"0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_rows(c.sql), c.rows) << c.sql;
}

TEST_F(GroupPlanTest, SortedOutputOfGroupsAndTies) {
  // The sort-based grouping's generated ORDER BY orders the groups.
  auto got = query_rows("SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k");
  std::vector<std::string> keys;
  for (const std::string& r : got) keys.push_back(r.substr(0, r.find(',')));
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "3", "NULL"}));
  // WITH TIES: the 5th row's peers come too (13 rows have J = 0).
  Query* q = analyse("SELECT j FROM g WHERE j < 2 ORDER BY j LIMIT 5");
  q->with_ties = 1;
  SelectNode* node = plan_select(curr_mem(), q);
  EXPECT_EQ(run(node, q).size(), 13u);
}

TEST_F(GroupPlanTest, KeyTypeWithoutComparison) {
  // A key whose type cannot compare: 292 for hash grouping, 243 for the
  // sort-based one; the grouping-set operator takes it without comparison.
  struct Case {
    const char* sql;
    int err;
  };
  const Case cases[] = {
      {"SELECT k, COUNT(*) FROM g GROUP BY k", err::TYPE_NO_CMP_FUNC},
      {"SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k", err::GRP_NO_COMP},
      {"SELECT k, COUNT(*) FROM g GROUP BY ROLLUP(k)", 0},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    auto* k = static_cast<Expr*>(lfirst(q->group_exprs));
    TType blind = *k->type;
    blind.compare = nullptr;
    k->type = &blind;
    EXPECT_EQ(error_of([&] { plan_select(curr_mem(), q); }), c.err) << c.sql;
  }
}

TEST_F(GroupPlanTest, SemiJoinResultsMatchNaiveEvaluation) {
  const std::vector<GRow> rows = g_rows();
  auto o = [](std::optional<int> x) { return x ? std::to_string(*x) : std::string("NULL"); };
  // Per outer row (k, j, v): whether it qualifies.
  auto naive = [&](const std::function<bool(const GRow&)>& keep) {
    std::vector<std::string> out;
    for (const GRow& r : rows)
      if (keep(r)) out.push_back(o(r.k) + "," + o(r.j));
    return sorted(out);
  };
  auto in = [&](std::optional<int> x, const std::function<std::optional<int>(const GRow&)>& col) {
    // SQL IN: TRUE on a match, else UNKNOWN when x or some value is NULL.
    int r = 0;  // 0 FALSE, 1 TRUE, -1 UNKNOWN
    for (const GRow& s : rows) {
      std::optional<int> y = col(s);
      if (!x || !y) r = r == 1 ? 1 : -1;
      else if (*x == *y) r = 1;
    }
    return r;
  };
  struct Case {
    const char* sql;
    std::function<bool(const GRow&)> keep;
  };
  const Case cases[] = {
      {"SELECT k, j FROM g WHERE k IN (SELECT j FROM g WHERE j > 0)",
       [&](const GRow& r) { return in(r.k, [](const GRow& s) { return s.j > 0 ? s.j : std::optional<int>(-99); }) == 1; }},
      {"SELECT k, j FROM g WHERE j NOT IN (SELECT k FROM g WHERE v > 10)",
       [&](const GRow& r) {
         return in(r.j, [](const GRow& s) { return s.v > 10 ? s.k : std::optional<int>(-99); }) == 0;
       }},
      {"SELECT k, j FROM g WHERE j NOT IN (SELECT k FROM g WHERE k < 9)",
       [&](const GRow& r) { return in(r.j, [](const GRow& s) { return s.k && *s.k < 9 ? s.k : std::optional<int>(-99); }) == 0; }},
      {"SELECT k, j FROM g g1 WHERE EXISTS (SELECT 1 FROM g g2 WHERE g2.k = g1.j AND g2.v > 15)",
       [&](const GRow& r) {
         for (const GRow& s : rows)
           if (s.k && r.j && *s.k == *r.j && s.v && *s.v > 15) return true;
         return false;
       }},
      {"SELECT k, j FROM g g1 WHERE NOT EXISTS (SELECT 1 FROM g g2 WHERE g2.v = g1.k AND g2.j < g1.j)",
       [&](const GRow& r) {
         for (const GRow& s : rows)
           if (s.v && r.k && *s.v == *r.k && s.j && r.j && *s.j < *r.j) return false;
         return true;
       }},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    // Each runs as a hash sublink join.
    EXPECT_EQ(node->top->node_tag, ST_HASH_LINK) << c.sql;
    EXPECT_EQ(sorted(run(node, q)), naive(c.keep)) << c.sql;
  }
}


// Explicit joins whose WHERE and ON conditions are pushed into the members,
// or turn an outer join into an inner one, against a naive evaluation of
// the joins over the same rows (NULL keys and values included).
TEST_F(GroupPlanTest, JoinPushDownMatchesNaiveEvaluation) {
  const std::vector<GRow> rows = g_rows();
  using Opt = std::optional<int>;
  using Tup = std::vector<const GRow*>;  // null: a NULL-extended member
  auto o = [](Opt x) { return x ? std::to_string(*x) : std::string("NULL"); };
  auto col = [](const Tup& t, size_t i, Opt GRow::*m) { return t[i] ? t[i]->*m : Opt(); };
  auto eq = [](Opt a, Opt b) { return a && b && *a == *b; };  // TRUE only
  auto gt = [](Opt a, int b) { return a && *a > b; };
  std::vector<Tup> g;
  for (const GRow& r : rows) g.push_back({&r});
  // l JOIN r by kind (0 inner, 1 left, 2 full, 3 right), ON `on` TRUE.
  auto join = [](const std::vector<Tup>& l, const std::vector<Tup>& r, int kind,
                 const std::function<bool(const Tup&, const Tup&)>& on) {
    std::vector<Tup> out;
    std::vector<bool> r_hit(r.size());
    size_t lw = l.empty() ? 0 : l[0].size(), rw = r.empty() ? 0 : r[0].size();
    for (const Tup& a : l) {
      bool hit = false;
      for (size_t i = 0; i < r.size(); i++) {
        if (!on(a, r[i])) continue;
        hit = r_hit[i] = true;
        Tup t = a;
        t.insert(t.end(), r[i].begin(), r[i].end());
        out.push_back(t);
      }
      if (!hit && (kind == 1 || kind == 2)) {
        Tup t = a;
        t.resize(lw + rw, nullptr);
        out.push_back(t);
      }
    }
    for (size_t i = 0; i < r.size() && (kind == 2 || kind == 3); i++) {
      if (r_hit[i]) continue;
      Tup t(lw, nullptr);
      t.insert(t.end(), r[i].begin(), r[i].end());
      out.push_back(t);
    }
    return out;
  };
  auto on_k_j = [&](const Tup& a, const Tup& b) { return eq(col(a, 0, &GRow::k), col(b, 0, &GRow::j)); };
  auto select = [&](const std::vector<Tup>& in, const std::function<bool(const Tup&)>& where) {
    std::vector<std::string> out;
    for (const Tup& t : in)
      if (where(t)) out.push_back(o(col(t, 0, &GRow::k)) + "," + o(col(t, 1, &GRow::v)));
    return sorted(out);
  };
  auto left = join(g, g, 1, on_k_j), right = join(g, g, 3, on_k_j), full = join(g, g, 2, on_k_j);
  auto left_on = join(g, g, 1, [&](const Tup& a, const Tup& b) {
    return on_k_j(a, b) && gt(col(b, 0, &GRow::v), 10) && gt(col(a, 0, &GRow::v), 3);
  });
  auto nested = join(g, join(g, g, 0, [&](const Tup& a, const Tup& b) { return eq(col(a, 0, &GRow::v), col(b, 0, &GRow::k)); }),
                     1, on_k_j);
  auto any = [](const Tup&) { return true; };
  struct Case {
    const char* sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN g g2 ON g1.k = g2.j WHERE g2.v = 5",
       select(left, [&](const Tup& t) { return eq(col(t, 1, &GRow::v), 5); })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN g g2 ON g1.k = g2.j WHERE g2.v IS NULL",
       select(left, [&](const Tup& t) { return !col(t, 1, &GRow::v); })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN g g2 ON g1.k = g2.j WHERE g1.k = 1",
       select(left, [&](const Tup& t) { return eq(col(t, 0, &GRow::k), 1); })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN g g2 ON g1.k = g2.j WHERE g2.j IN (0, 2) AND g1.v < 9",
       select(left, [&](const Tup& t) {
         Opt j = col(t, 1, &GRow::j), v = col(t, 0, &GRow::v);
         return j && (*j == 0 || *j == 2) && v && *v < 9;
       })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN g g2 ON g1.k = g2.j AND g2.v > 10 AND g1.v > 3", select(left_on, any)},
      {"SELECT g1.k, g2.v FROM g g1 RIGHT JOIN g g2 ON g1.k = g2.j WHERE g1.v BETWEEN 2 AND 12",
       select(right, [&](const Tup& t) {
         Opt v = col(t, 0, &GRow::v);
         return v && *v >= 2 && *v <= 12;
       })},
      {"SELECT g1.k, g2.v FROM g g1 RIGHT JOIN g g2 ON g1.k = g2.j WHERE g2.v > 15",
       select(right, [&](const Tup& t) { return gt(col(t, 1, &GRow::v), 15); })},
      {"SELECT g1.k, g2.v FROM g g1 FULL JOIN g g2 ON g1.k = g2.j WHERE g1.k = 2",
       select(full, [&](const Tup& t) { return eq(col(t, 0, &GRow::k), 2); })},
      {"SELECT g1.k, g2.v FROM g g1 FULL JOIN g g2 ON g1.k = g2.j WHERE g2.v < 4",
       select(full, [&](const Tup& t) {
         Opt v = col(t, 1, &GRow::v);
         return v && *v < 4;
       })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN (g g2 JOIN g g3 ON g2.v = g3.k) ON g1.k = g2.j WHERE g3.j = 1",
       select(nested, [&](const Tup& t) { return eq(col(t, 2, &GRow::j), 1); })},
      {"SELECT g1.k, g2.v FROM g g1 LEFT JOIN (g g2 JOIN g g3 ON g2.v = g3.k) ON g1.k = g2.j WHERE g3.j IS NULL",
       select(nested, [&](const Tup& t) { return !col(t, 2, &GRow::j); })},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(query_rows(c.sql)), c.want) << c.sql;
}

// Set operations over arms with NULLs and repeated rows, against a multiset
// model: UNION ALL keeps every row, the other forms distinct rows (rows equal
// when every column is, NULL meeting NULL); INTERSECT ALL and EXCEPT ALL
// keep min(m, n) and m - n copies of a row the arms give m and n times.
TEST_F(GroupPlanTest, SetOperationsMatchMultisetModel) {
  using Row = std::string;
  const std::vector<GRow> rows = g_rows();
  auto arm = [&](const std::function<bool(const GRow&)>& keep, bool swap) {
    std::vector<Row> out;
    for (const GRow& r : rows)
      if (keep(r)) out.push_back(swap ? opt(r.j) + "," + opt(r.k) : opt(r.k) + "," + opt(r.j));
    return out;
  };
  auto distinct = [](std::vector<Row> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  auto has = [](const std::vector<Row>& v, const Row& r) { return std::find(v.begin(), v.end(), r) != v.end(); };
  // Left: K, J of rows with V > 10 (V NULL never); right: J, K of rows with
  // V < 15, so rows meet across the columns' roles.
  const std::vector<Row> l = arm([](const GRow& r) { return r.v && *r.v > 10; }, false);
  const std::vector<Row> rt = arm([](const GRow& r) { return r.v && *r.v < 15; }, true);
  const std::vector<Row> empty;
  std::vector<Row> both = l;
  both.insert(both.end(), rt.begin(), rt.end());
  std::vector<Row> inter, minus;
  for (const Row& r : distinct(l)) (has(rt, r) ? inter : minus).push_back(r);
  std::vector<Row> inter_all, minus_all;
  for (const Row& r : distinct(l)) {
    auto m = std::count(l.begin(), l.end(), r), n = std::count(rt.begin(), rt.end(), r);
    for (auto i = std::min(m, n); i > 0; i--) inter_all.push_back(r);
    for (auto i = m - n; i > 0; i--) minus_all.push_back(r);
  }
  const char* L = "SELECT k, j FROM g WHERE v > 10";
  const char* R = "SELECT j, k FROM g WHERE v < 15";
  const char* E = "SELECT j, k FROM g WHERE v > 100";
  struct Case {
    std::string sql;
    std::vector<Row> want;
    int op;
    bool all;
  };
  const Case cases[] = {
      {std::string(L) + " UNION ALL " + R, both, SETOP_UNION, true},
      {std::string(L) + " UNION " + R, distinct(both), SETOP_UNION, false},
      {std::string(L) + " INTERSECT " + R, inter, SETOP_INTERSECT, false},
      {std::string(L) + " INTERSECT ALL " + R, inter_all, SETOP_INTERSECT, true},
      {std::string(L) + " EXCEPT " + R, minus, SETOP_EXCEPT, false},
      {std::string(L) + " EXCEPT ALL " + R, minus_all, SETOP_EXCEPT, true},
      // An empty left arm: UNION gives the distinct right rows, the others nothing.
      {std::string(E) + " UNION " + R, distinct(rt), SETOP_UNION, false},
      {std::string(E) + " INTERSECT " + R, empty, SETOP_INTERSECT, false},
      {std::string(E) + " EXCEPT " + R, empty, SETOP_EXCEPT, false},
      {std::string(L) + " EXCEPT " + E, distinct(l), SETOP_EXCEPT, false},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql.c_str());
    SelectNode* node = plan_select(curr_mem(), q);
    ASSERT_EQ(node->top->node_tag, ST_SET_OPER) << c.sql;
    auto* o = static_cast<SetOper*>(node->top);
    EXPECT_EQ(o->op, c.op) << c.sql;
    EXPECT_EQ(o->all, c.all) << c.sql;
    EXPECT_EQ(sorted(run(node, q)), sorted(c.want)) << c.sql;
  }
  // Three arms, ORDER BY and a FROM subquery over a set operation: the
  // nested tree is planned once, left arm first, and read like any block.
  std::vector<Row> ks;
  for (const Row& r : distinct(both)) ks.push_back(r.substr(0, r.find(',')));
  EXPECT_EQ(query_rows("SELECT x FROM (SELECT k AS x, j FROM g WHERE v > 10 UNION SELECT j, k FROM g WHERE v < 15) s "
                       "ORDER BY 1"),
            [&] {
              std::vector<Row> v = ks;
              std::sort(v.begin(), v.end(), [](const Row& a, const Row& b) {
                if (a == "NULL" || b == "NULL") return a != "NULL" && b == "NULL";
                return std::stoi(a) < std::stoi(b);
              });
              return v;
            }());
  Query* q3 = analyse("SELECT k FROM g UNION ALL SELECT j FROM g INTERSECT SELECT v FROM g ORDER BY 1");
  SelectNode* n3 = plan_select(curr_mem(), q3);
  ASSERT_EQ(n3->top->node_tag, ST_ORDER_BY);
  auto* top3 = static_cast<SetOper*>(static_cast<OrderBy*>(n3->top)->child);
  ASSERT_EQ(top3->node_tag, ST_SET_OPER);
  EXPECT_LT(top3->left->step, top3->right->step);
  EXPECT_EQ(top3->left->side, 1);
  EXPECT_EQ(top3->right->side, 2);
}

// A WITH item referenced twice is one operator filled once; its references
// read its rows through their own filters.
TEST_F(PlanTest, WithItemReferencedTwiceRunsOnce) {
  Query* q = analyse("WITH w AS (SELECT a, b FROM t WHERE a > 6) SELECT x.a, y.b FROM w x, w y WHERE x.a = y.b + 4");
  SelectNode* node = plan_select(curr_mem(), q);
  ASSERT_EQ(length(node->with_list), 1);
  auto* item = static_cast<WithQry*>(lfirst(node->with_list));
  std::vector<WithRef*> refs;
  std::function<void(Scan*)> find = [&](Scan* s) {
    if (!s) return;
    if (s->node_tag == ST_WITH_REF) refs.push_back(static_cast<WithRef*>(s));
    if (s->node_tag == ST_HASH_JOIN) {
      find(static_cast<HashJoin*>(s)->outer);
      find(static_cast<HashJoin*>(s)->inner);
    }
    if (s->node_tag == ST_NEST_JOIN) {
      find(static_cast<NestJoin*>(s)->outer);
      find(static_cast<NestJoin*>(s)->inner);
    }
  };
  find(node->top);
  ASSERT_EQ(refs.size(), 2u) << dump(node->top);
  EXPECT_EQ(refs[0]->with, item);
  EXPECT_EQ(refs[1]->with, item);
  // Rows with a > 6: (7,3) (8,2) (9,1) (10,0); x.a = y.b + 4 pairs 7 with 3.
  std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
  Scan* top = node->top;
  top->init(ws.data());
  std::vector<std::string> got;
  if (top->begin(ws.data()))
    while (top->next(ws.data())) {
      std::string r;
      for (int i = 0; i < node->target_num; i++) {
        QVVar c{};
        compute_expr(node->targets[i].eval, &c, ws.data());
        r += (r.empty() ? "" : ",") + value(c, static_cast<TypeID>(node->targets[i].type_id));
      }
      got.push_back(r);
    }
  EXPECT_EQ(got, std::vector<std::string>{"7,3"});
  // One copy of the item's rows serves both references.
  EXPECT_EQ(item->row_count(ws.data()), 4);
  top->stop(ws.data());
  top->clean(ws.data());
  item->clean(ws.data());
  // An item no reference reads is planned and releases cleanly; an empty
  // one gives its readers nothing.
  EXPECT_EQ(run(plan_select(curr_mem(), analyse("WITH w AS (SELECT a FROM t) SELECT d FROM u")),
                nullptr),
            (std::vector<std::string>{"7", "8"}));
  EXPECT_TRUE(run(plan_select(curr_mem(), analyse("WITH w AS (SELECT a FROM t WHERE a > 99) SELECT a FROM w")),
                  nullptr)
                  .empty());
}

// LIMIT and OFFSET of a nested block apply to that block's rows, wherever
// it stands: FROM subquery, sublink, WITH item, arm of a set operation.
TEST_F(PlanTest, NestedLimitAndOffsetApplyInTheirBlock) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT a FROM (SELECT a FROM t ORDER BY a DESC LIMIT 3) s", {"10", "9", "8"}},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 3 OFFSET 2) s", {"3", "4", "5"}},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 8, 5) s", {"9", "10"}},
      {"SELECT a FROM (SELECT a FROM t LIMIT 0) s", {}},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 5 OFFSET 20) s", {}},
      // Rows beyond the limit never reach the outer block's condition.
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 4) s WHERE a > 2", {"3", "4"}},
      {"SELECT COUNT(*) FROM (SELECT a FROM t LIMIT 6) s", {"6"}},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM t ORDER BY b LIMIT 2) ORDER BY a", {"9", "10"}},
      {"WITH w AS (SELECT a FROM t ORDER BY a LIMIT 2 OFFSET 1) SELECT a FROM w", {"2", "3"}},
      {"(SELECT a FROM t ORDER BY a DESC LIMIT 2) UNION ALL (SELECT d FROM u LIMIT 1)", {"10", "9", "7"}},
      // The outermost block's own limit stays the plan root's.
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 5) s LIMIT 2", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(run(node, q), c.rows) << c.sql << "\n" << dump(node->top);
  }
}

// Sublinks kept as expressions are planned through the registered hook.
TEST_F(PlanTest, ScalarSubqueryIsPlanned) {
  Query* q = analyse("SELECT a, (SELECT MAX(d) FROM u) FROM t WHERE a = (SELECT MIN(d) FROM u) + 1");
  SelectNode* node = plan_select(curr_mem(), q);
  EXPECT_EQ(run(node, q), std::vector<std::string>{"8,8"});
}

}  // namespace

namespace {

// Two tables with B-tree indexes on K and J: BIG holds g_rows() and
// kFiller rows no case selects (keys from 1000, V NULL), SML the first
// kSmlRows of g_rows() (NULLs among them), so that index probes are the
// cheaper sublink join: BIG probed for the few outer rows of SML, and BIG's
// index probed with the few rows of a subquery over SML.
class IdxSublinkPlanTest : public GroupPlanTest {
 protected:
  void SetUp() override {
    GroupPlanTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto [id, name, rows] : {std::tuple{kBig, "BIG", int64_t{1000000}}, std::tuple{kSml, "SML", int64_t{4}}}) {
      table(id, name, {{"K"}, {"J"}, {"V"}}, rows);
      tabrows::IndexRow x;
      x.table = id;
      x.id = 1;
      x.name = std::string(name) + "_K";
      x.keys = "\"K\"";
      write_index(x);
      x.id = 2;
      x.name = std::string(name) + "_J";
      x.keys = "\"J\"";
      x.gsto_no = 0;
      write_index(x);
      Table* t = open_table(1, id, LOCK_IX);
      ASSERT_NE(t, nullptr);
      for (const GRow& r : id == kBig ? big_rows() : sml_rows()) {
        auto cell = [](std::optional<int> v) { return v ? cells::int_cell(*v) : QVVar{}; };
        std::vector<QVVar> c = {cell(r.k), cell(r.j), cell(r.v)};
        insert_table_row(t, cells::record_of(c), 0);
      }
      for (int i = 0; id == kBig && i < kFiller; i++) {
        std::vector<QVVar> c = {cells::int_cell(1000 + i), cells::int_cell(1000 + i), QVVar{}};
        insert_table_row(t, cells::record_of(c), 0);
      }
    }
    end_command();
    begin_command(false);
  }
  static constexpr int32_t kBig = 6104, kSml = 6105;
  static std::vector<GRow> big_rows() { return g_rows(); }
  static std::vector<GRow> sml_rows() {
    std::vector<GRow> r = g_rows();
    r.resize(kSmlRows);
    return r;
  }
  static constexpr int kFiller = 300, kSmlRows = 7;
};

TEST_F(IdxSublinkPlanTest, IndexSublinkResultsMatchNaiveEvaluation) {
  const std::vector<GRow> big = big_rows(), sml = sml_rows();
  auto o = [](std::optional<int> x) { return x ? std::to_string(*x) : std::string("NULL"); };
  auto naive = [&](const std::vector<GRow>& outer, const std::function<bool(const GRow&)>& keep) {
    std::vector<std::string> out;
    for (const GRow& r : outer)
      if (keep(r)) out.push_back(o(r.k) + "," + o(r.j));
    return sorted(out);
  };
  auto any_in = [](const std::vector<GRow>& rows, const std::function<bool(const GRow&)>& pred) {
    return std::any_of(rows.begin(), rows.end(), pred);
  };
  auto eq = [](std::optional<int> a, std::optional<int> b) { return a && b && *a == *b; };
  struct Case {
    const char* sql;
    int tag;  // the top operator
    const std::vector<GRow>* outer;
    std::function<bool(const GRow&)> keep;
  };
  const Case cases[] = {
      // Outer rows batched with BIG's index probed by their keys, or the hash
      // join: at a few hundred rows in BIG the costs still prefer hashing it
      // (0: either operator; the results decide).
      {"SELECT k, j FROM sml WHERE j IN (SELECT k FROM big WHERE v > 10)", 0, &sml,
       [&](const GRow& r) { return any_in(big, [&](const GRow& s) { return eq(r.j, s.k) && s.v > 10; }); }},
      {"SELECT k, j FROM sml WHERE EXISTS (SELECT 1 FROM big WHERE big.k = sml.j AND big.v < sml.k)", 0, &sml,
       [&](const GRow& r) {
         return any_in(big, [&](const GRow& s) { return eq(s.k, r.j) && s.v && r.k && *s.v < *r.k; });
       }},
      {"SELECT k, j FROM sml WHERE EXISTS (SELECT DISTINCT big.j FROM big WHERE big.k = sml.k)", 0, &sml,
       [&](const GRow& r) { return any_in(big, [&](const GRow& s) { return eq(s.k, r.k); }); }},
      // Subquery rows batched, BIG's index probed with theirs.
      {"SELECT k, j FROM big WHERE k IN (SELECT j FROM sml WHERE v > 15)", ST_IDX_LINK, &big,
       [&](const GRow& r) { return any_in(sml, [&](const GRow& s) { return eq(r.k, s.j) && s.v > 15; }); }},
      {"SELECT k, j FROM big WHERE EXISTS (SELECT 1 FROM sml WHERE sml.j = big.k AND sml.v > big.j)", ST_IDX_LINK,
       &big,
       [&](const GRow& r) {
         return any_in(sml, [&](const GRow& s) { return eq(s.j, r.k) && s.v && r.j && *s.v > *r.j; });
       }},
      // NOT EXISTS and NOT IN keep the hash join and its NULL rules.
      {"SELECT k, j FROM sml WHERE NOT EXISTS (SELECT 1 FROM big WHERE big.k = sml.j)", ST_HASH_LINK, &sml,
       [&](const GRow& r) { return !any_in(big, [&](const GRow& s) { return eq(s.k, r.j); }); }},
      {"SELECT k, j FROM sml WHERE j NOT IN (SELECT k FROM big WHERE v > 10)", ST_HASH_LINK, &sml,
       [&](const GRow& r) {
         bool unknown = !r.j;
         for (const GRow& s : big) {
           if (!(s.v > 10)) continue;
           if (eq(r.j, s.k)) return false;
           if (!s.k) unknown = true;
         }
         return !unknown || !any_in(big, [](const GRow& s) { return s.v > 10; });
       }},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    if (c.tag) {
      EXPECT_EQ(node->top->node_tag, c.tag) << c.sql;
    }
    EXPECT_EQ(sorted(run(node, q)), naive(*c.outer, c.keep)) << c.sql;
  }
}

// A correlated scalar subquery over one table keeps its per-row form when
// an index bounded by the correlation is cheaper than one keyed table of
// all its rows, and is rewritten into keyed look-ups otherwise.
TEST_F(IdxSublinkPlanTest, ScalarSubqueryKeepsIndexProbesWhenCheaper) {
  struct Case {
    const char* sql;
    bool keyed;  // rewritten into look-ups by the correlation keys
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // Seven outer rows probe BIG's index on K: the probes win.
      {"SELECT s.v, (SELECT b.j FROM big b WHERE b.k = s.v) FROM sml s WHERE s.v < 10", false, {"5,NULL", "6,NULL"}},
      // BIG's rows probing SML without an index on V: one keyed table of SML.
      {"SELECT b.k, (SELECT s.k FROM sml s WHERE s.v = b.k) FROM big b WHERE b.k = 1001", true, {"1001,NULL"}},
      {"SELECT b.k, (SELECT s.j FROM sml s WHERE s.v = b.j) FROM big b WHERE b.v = 14", true, {"0,NULL", "1,NULL"}},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    ASSERT_EQ(length(q->sublinks), 1) << c.sql;
    auto* l = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    SelectNode* node = plan_select(curr_mem(), q);
    EXPECT_EQ(l->corr_outer != nullptr, c.keyed) << c.sql;
    EXPECT_EQ(sorted(run(node, q)), sorted(c.rows)) << c.sql;
  }
}

// An OR over columns of two indexes reads the union of their ranges, each
// row once, and the whole condition still decides.
TEST_F(IdxSublinkPlanTest, UnionOfIndexRangesMatchesNaiveEvaluation) {
  auto o = [](std::optional<int> x) { return x ? std::to_string(*x) : std::string("NULL"); };
  struct Case {
    const char* sql;
    std::function<bool(const GRow&)> keep;
  };
  const Case cases[] = {
      {"SELECT k, j FROM big WHERE k = 1 OR j = 2", [](const GRow& r) { return r.k == 1 || r.j == 2; }},
      {"SELECT k, j FROM big WHERE k = 3 OR (j = 0 AND v > 10)",
       [](const GRow& r) { return r.k == 3 || (r.j == 0 && r.v > 10); }},
      {"SELECT k, j FROM big WHERE (k = 0 OR j = 1) AND v < 12",
       [](const GRow& r) { return (r.k == 0 || r.j == 1) && r.v && *r.v < 12; }},
  };
  for (const Case& c : cases) {
    Query* q = analyse(c.sql);
    SelectNode* node = plan_select(curr_mem(), q);
    ASSERT_EQ(node->top->node_tag, ST_BTIDX_SCAN) << c.sql;
    EXPECT_NE(static_cast<BtIdxScan*>(node->top)->set_indexes, nullptr) << c.sql;
    std::vector<std::string> want;
    for (const GRow& r : g_rows())
      if (c.keep(r)) want.push_back(o(r.k) + "," + o(r.j));
    EXPECT_EQ(sorted(run(node, q)), sorted(want)) << c.sql;
  }
}

}  // namespace

