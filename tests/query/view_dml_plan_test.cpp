// INSERT, UPDATE and DELETE through views, planned over tables and views
// read from catalog rows: statement to the table the plan changes (with the
// columns an INSERT fills) or "E<number>".
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "catalog/cata_view.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/eval_node.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_view.h"
#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "query/scan.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"

namespace {

class ViewDmlPlanTest : public tabrows::TableRowsTest {
 protected:
  ViewDmlPlanTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    register_views();
    g_view_compiler = compile_view_text;
    run_as_internal_user();
    // T(A unique, B, C), U(X unique, Y, Z), W(K, L) without keys.
    table(6401, "T", {{"A"}, {"B"}, {"C"}});
    table(6402, "U", {{"X"}, {"Y"}, {"Z"}});
    table(6403, "W", {{"K"}, {"L"}});
    unique(6401, 1, "T_A", "\"A\"");
    unique(6402, 1, "U_X", "\"X\"");
    int32_t id = 9401;
    for (auto [name, option, text] : std::vector<std::tuple<const char*, int32_t, const char*>>{
             {"V1", VIEW_OPT_NONE, "SELECT a, b FROM t WHERE c > 0"},
             {"VV", VIEW_OPT_NONE, "SELECT b bb, a aa FROM v1"},
             {"VRO", VIEW_READ_ONLY, "SELECT a, b FROM t"},
             {"VCK", VIEW_CHECK_OPTION, "SELECT a, b FROM t WHERE a > 0"},
             {"VOVERCK", VIEW_OPT_NONE, "SELECT a FROM vck"},
             {"VAGG", VIEW_OPT_NONE, "SELECT a, COUNT(*) n FROM t GROUP BY a"},
             {"VDIST", VIEW_OPT_NONE, "SELECT DISTINCT a, b FROM t"},
             {"VEXPR", VIEW_OPT_NONE, "SELECT a + 1 a1, b FROM t"},
             // Both members joined on their unique keys: both key-preserved.
             {"VJ2", VIEW_OPT_NONE, "SELECT t.a, t.b, u.y FROM t, u WHERE t.a = u.x"},
             // U's key equals a T column: only T is key-preserved.
             {"VJ1", VIEW_OPT_NONE, "SELECT t.a, t.b, u.y FROM t JOIN u ON u.x = t.b"},
             // No unique key bound: none.
             {"VJ0", VIEW_OPT_NONE, "SELECT t.a, w.l FROM t, w WHERE t.b = w.k"},
             // Through a nested join: W reached from T by nothing.
             {"VJN", VIEW_OPT_NONE, "SELECT t.a, u.y, w.l FROM (t JOIN u ON u.x = t.b) JOIN w ON w.k = u.y"},
             // T's key bound from U, U's from W: W alone is key-preserved.
             {"VJC", VIEW_OPT_NONE, "SELECT t.b, w.l FROM t, u, w WHERE t.a = u.y AND u.x = w.k"},
             // The optional side of an outer join is never the one.
             {"VJL", VIEW_OPT_NONE, "SELECT w.k, t.b FROM w LEFT JOIN t ON t.a = w.l"},
             {"VJCK", VIEW_CHECK_OPTION, "SELECT t.a, u.y FROM t JOIN u ON u.x = t.b"},
             {"VCKV", VIEW_CHECK_OPTION, "SELECT a FROM v1"},
             {"VJCKB", VIEW_CHECK_OPTION, "SELECT t.a, t.b, u.y FROM t JOIN u ON u.x = t.b WHERE t.a > 0"},
             // Views that read themselves, directly or through another.
             {"VSELF", VIEW_OPT_NONE, "SELECT a FROM vself"},
             {"VCA", VIEW_OPT_NONE, "SELECT a FROM vcb"},
             {"VCB", VIEW_OPT_NONE, "SELECT a FROM t WHERE a IN (SELECT a FROM vca)"},
         }) {
      std::string def = std::string("CREATE VIEW ") + name + " AS " + text;
      defs_.push_back(def);
      ViewReg r;
      r.db = r.schema = r.owner = 1;
      r.id = id;
      r.name = name;
      r.define = defs_.back().c_str();
      r.option = option;
      reg_view(r);
      views_.push_back(id++);
    }
  }
  void TearDown() override {
    for (int32_t id : views_)
      if (auto* o = static_cast<QVDBObj*>(cache_get_obj(1, id))) close_view(static_cast<View*>(o));
    g_view_compiler = nullptr;
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }
  void unique(int32_t table, int32_t id, const char* name, const char* keys) {
    tabrows::IndexRow x;
    x.table = table;
    x.id = id;
    x.name = name;
    x.keys = keys;
    x.unique = true;
    write_index(x);
  }

  // The changed table's name; an INSERT adds the filled columns' numbers.
  std::string plan_of(const char* sql) {
    try {
      auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
      Query* q = nullptr;
      switch (n->tag) {
        case T_InsertStmt: q = parse_insert(reinterpret_cast<InsertStmt*>(n), QMODE_DIRECT, nullptr); break;
        case T_UpdateStmt: q = parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr); break;
        case T_DeleteStmt: q = parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr); break;
        default: return "?";
      }
      DMLNode* node = plan(curr_mem(), q);
      switch (node->tag) {
        case T_InsertNode: {
          auto* i = static_cast<InsertNode*>(node);
          std::string s = i->table->name;
          auto** row = static_cast<Eval**>(lfirst(i->value_rows));
          for (int c = 0; c < i->column_num; c++)
            if (row[c]) s += " " + std::to_string(c);
          return i->check_cond ? s + " check" : s;
        }
        case T_UpdateNode: {
          std::string s;
          for (List* l = static_cast<UpdateNode*>(node)->groups; l; l = lnext(l)) {
            auto* g = static_cast<UpdGroup*>(lfirst(l));
            s += std::string(s.empty() ? "" : " ") + g->table->name + (g->check ? " check" : "");
          }
          return s;
        }
        case T_DeleteNode: return static_cast<DeleteNode*>(node)->table->name;
        default: return "?";
      }
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no);
    }
  }

  // Whether the changed row's ROWID and every column the change reads come
  // from the row the plan's top operator delivers (a join's joined row),
  // not from a member's own scan, whose current row is another one once the
  // join has moved on.
  bool reads_joined_row(const char* sql) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    Query* q = n->tag == T_UpdateStmt ? parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr)
                                      : parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr);
    DMLNode* node = plan(curr_mem(), q);
    auto from_top = [&](Eval* e) {
      return e && e->tag == EV_SCAN_DATA && static_cast<ScanData*>(e)->scan == node->top;
    };
    if (node->tag == T_DeleteNode) {
      auto* d = static_cast<DeleteNode*>(node);
      for (int i = 0; i < d->col_num; i++)
        if (d->column_evals[i] && !from_top(d->column_evals[i])) return false;
      return from_top(d->rowid_eval);
    }
    for (List* l = static_cast<UpdateNode*>(node)->groups; l; l = lnext(l)) {
      auto* g = static_cast<UpdGroup*>(lfirst(l));
      for (int i = 0; i < g->col_num; i++)
        if (g->old_evals[i] && !from_top(g->old_evals[i])) return false;
      if (!from_top(g->rowid_eval)) return false;
    }
    return true;
  }

  std::vector<std::string> defs_;
  std::vector<int32_t> views_;
};

struct Case {
  const char* sql;
  const char* want;
};

TEST_F(ViewDmlPlanTest, InsertMapsViewColumnsToOneTable) {
  const Case cases[] = {
      {"INSERT INTO v1 VALUES (1, 2)", "T 0 1"},
      {"INSERT INTO v1 (b) VALUES (2)", "T 1"},
      {"INSERT INTO v1 (B, a) VALUES (2, 1)", "T 0 1"},
      {"INSERT INTO v1 VALUES (1)", "E112"},
      {"INSERT INTO v1 (c) VALUES (1)", "E220"},
      // A view over a view: names of the outer view, columns of the table.
      {"INSERT INTO vv (aa) VALUES (1)", "T 0"},
      {"INSERT INTO vv VALUES (2, 1)", "T 0 1"},
      {"INSERT INTO vexpr (b) VALUES (1)", "T 1"},
      {"INSERT INTO vexpr VALUES (1, 2)", "E936"},
      {"INSERT INTO vexpr (a1) VALUES (1)", "E936"},
      {"INSERT INTO vj1 (a, b) VALUES (1, 2)", "T 0 1"},
      {"INSERT INTO vj1 (a, y) VALUES (1, 2)", "E938"},
      {"INSERT INTO vj1 VALUES (1, 2, 3)", "E938"},
      {"INSERT INTO vro VALUES (1, 2)", "E249"},
      {"INSERT INTO vagg (a) VALUES (1)", "E249"},
      {"INSERT INTO vdist VALUES (1, 2)", "E249"},
      {"INSERT INTO vjck (a) VALUES (1)", "E213"},
      {"INSERT INTO vckv VALUES (1)", "E937"},
      // The CHECK OPTION conditions of the view and of those beneath it are
      // tested on each new row.
      {"INSERT INTO vck VALUES (1, 2)", "T 0 1 check"},
      {"INSERT INTO voverck VALUES (1)", "T 0 check"},
      {"INSERT INTO v1 (a) VALUES (1)", "T 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.sql), c.want) << c.sql;
}

TEST_F(ViewDmlPlanTest, UpdateThroughViews) {
  const Case cases[] = {
      {"UPDATE v1 SET b = 1", "T"},
      {"UPDATE vv SET aa = 1, bb = 2", "T"},
      {"UPDATE vj1 SET y = 1, a = 2", "U T"},
      {"UPDATE vexpr SET a1 = 1", "E664"},
      {"UPDATE vro SET b = 1", "E249"},
      {"UPDATE vagg SET a = 1", "E249"},
      {"UPDATE vdist SET b = 1", "E249"},
      // Checked views, their own or one beneath (whose condition includes
      // the blocks under it: VCKV checks V1's c > 0).
      {"UPDATE vck SET b = 1", "T check"},
      {"UPDATE voverck SET a = 1", "T check"},
      {"UPDATE vckv SET a = 1", "T check"},
      // A checked join view: a table's own conditions; a join column is
      // not changed through it.
      {"UPDATE vjckb SET a = 1", "T check"},
      {"UPDATE vjckb SET y = 1", "U"},
      {"UPDATE vjckb SET b = 1", "E941"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.sql), c.want) << c.sql;
}

TEST_F(ViewDmlPlanTest, DeleteFindsTheKeyPreservedMember) {
  const Case cases[] = {
      {"DELETE FROM v1 WHERE a = 1", "T"},
      {"DELETE FROM vv", "T"},
      {"DELETE FROM vck", "T"},
      {"DELETE FROM vj1 WHERE y = 3", "T"},
      {"DELETE FROM vjc", "W"},
      {"DELETE FROM vjl", "W"},
      {"DELETE FROM vj2", "E943"},
      {"DELETE FROM vj0", "E944"},
      {"DELETE FROM vjn", "E944"},
      {"DELETE FROM vro", "E249"},
      {"DELETE FROM vagg", "E249"},
      {"DELETE FROM voverck", "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.sql), c.want) << c.sql;
}

// Through JOIN ... ON views, also a join nested in another, with and
// without a condition that decides which member the plan reads first.
TEST_F(ViewDmlPlanTest, TheChangedRowIsReadFromTheJoinedRow) {
  for (const char* sql : {"UPDATE vj1 SET b = 1 WHERE a = 1", "UPDATE vj1 SET b = 1 WHERE y = 1",
                          "UPDATE vj1 SET y = 1, b = 2", "UPDATE vjn SET y = 2 WHERE l = 3", "UPDATE vjckb SET a = 1",
                          "DELETE FROM vj1 WHERE a = 1", "DELETE FROM vj1 WHERE y = 3"})
    EXPECT_TRUE(reads_joined_row(sql)) << sql;
}

// A view met inside its own expansion is refused as invalid (894), however
// deep the cycle, instead of being expanded without end.
TEST_F(ViewDmlPlanTest, AViewThatReadsItselfIsRefused) {
  const Case cases[] = {
      {"DELETE FROM vself", "E894"},
      {"UPDATE vca SET a = 1", "E894"},
      {"DELETE FROM t WHERE a IN (SELECT a FROM vcb)", "E894"},
      {"DELETE FROM vv", "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.sql), c.want) << c.sql;
}

}  // namespace
