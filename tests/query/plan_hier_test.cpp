// Hierarchical (START WITH / CONNECT BY) and window-function plans over
// catalog tables: the operators stacked, their connect keys and window
// groups, and the rows the plans return.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "types/decimal.h"

namespace {

constexpr int32_t kN = 6201, kW = 6202;

class PlanHierTest : public tabrows::TableRowsTest {
 protected:
  PlanHierTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    table(kN, "N", {{"ID"}, {"PID"}, {"NM", "CHAR", 10, true}}, 6);
    table(kW, "W", {{"A"}, {"B"}, {"X"}}, 5);
    // Two trees, 1 -> (2 -> 4, 3) and 5 -> 6.
    struct NRow {
      int id;
      int pid;  // 0: NULL
      const char* nm;
    };
    const NRow nrows[] = {{1, 0, "A"}, {2, 1, "B"}, {3, 1, "C"}, {4, 2, "D"}, {5, 0, "E"}, {6, 5, "F"}};
    Table* n = open_table(1, kN, LOCK_IX);
    ASSERT_NE(n, nullptr);
    for (const NRow& r : nrows) {
      std::vector<QVVar> c = {cells::int_cell(r.id), r.pid ? cells::int_cell(r.pid) : QVVar{}, cells::text_cell(r.nm)};
      insert_table_row(n, cells::record_of(c), 0);
    }
    const int wrows[][3] = {{1, 10, 1}, {1, 20, 2}, {1, 20, 3}, {2, 5, 4}, {2, 7, 5}};
    Table* w = open_table(1, kW, LOCK_IX);
    ASSERT_NE(w, nullptr);
    for (const auto& r : wrows) {
      std::vector<QVVar> c = {cells::int_cell(r[0]), cells::int_cell(r[1]), cells::int_cell(r[2])};
      insert_table_row(w, cells::record_of(c), 0);
    }
    end_command();
    begin_command(false);
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols, int64_t rows) {
    tabrows::TableRow d;
    d.id = id;
    d.record_num = rows;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  static Query* analyse(const char* sql) { return qtest::analyse_select(sql); }

  // Operator kinds top down, with the LevelTree's key pairs and carried
  // values and the Window's groups (functions per group).
  static std::string shape(Scan* s) {
    if (!s) return "";
    std::string r = std::to_string(s->node_tag);
    Scan* child = nullptr;
    switch (s->node_tag) {
      case ST_LEVEL_TREE: {
        auto* t = static_cast<LevelTree*>(s);
        r += "[keys=" + std::to_string(t->key_num) + " carried=" + std::to_string(t->stored_num) + "]";
        child = t->child;
        break;
      }
      case ST_WINDOW: {
        auto* w = static_cast<Window*>(s);
        r += "[";
        for (int g = 0; g < w->grp_num; g++)
          r += (g ? "," : "") + std::to_string(w->grps[g].fun_num);
        r += " pass=" + std::to_string(w->in_num) + "]";
        child = w->child;
        break;
      }
      case ST_ORDER_BY:
        child = static_cast<OrderBy*>(s)->child;
        break;
      case ST_SUB_QRY:
        child = static_cast<SubQry*>(s)->child;
        break;
      default:
        break;
    }
    return child ? r + " " + shape(child) : r;
  }

  static std::string value(const QVVar& c, TypeID t) {
    if (!var_present(&c)) return "NULL";
    switch (t) {
      case TYPE_INTEGER:
        return std::to_string(c.data.i4);
      case TYPE_BIGINT:
        return std::to_string(c.data.i8);
      case TYPE_CHAR:
        return cells::str(c);
      case TYPE_NUMERIC: {
        char b[80];
        int n = numeric2str(static_cast<const uint8_t*>(var_bytes(&c)), static_cast<int>(var_len(&c)), b);
        return std::string(b, static_cast<size_t>(n > 0 ? n : 0));
      }
      default:
        return "type" + std::to_string(t);
    }
  }

  static std::vector<std::string> run(SelectNode* node, Query* q) {
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    Scan* top = node->top;
    top->init(ws.data());
    std::vector<std::string> rows;
    if (top->begin(ws.data())) {
      while (top->next(ws.data())) {
        std::string r;
        for (List* l = q->targets; l; l = lnext(l)) {
          auto* e = static_cast<Expr*>(lfirst(l));
          QVVar c{};
          Eval* ev = plan_expr(curr_mem(), e);
          compute_expr(ev, &c, ws.data());
          r += (r.empty() ? "" : " ") + value(c, ev->type);
          var_release(&c);
        }
        rows.push_back(r);
      }
    }
    top->stop(ws.data());
    top->clean(ws.data());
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

  struct Case {
    const char* sql;
    const char* shape;
    std::vector<std::string> rows;
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      int err = error_of([&] {
        Query* q = analyse(c.sql);
        SelectNode* node = plan_select(curr_mem(), q);
        ASSERT_NE(node, nullptr) << c.sql;
        EXPECT_EQ(shape(node->top), c.shape) << c.sql;
        EXPECT_EQ(run(node, q), c.rows) << c.sql;
      });
      EXPECT_EQ(err, 0) << c.sql;
    }
  }
};

TEST_F(PlanHierTest, ConnectByPlansAndRuns) {
  // Trees depth first, children in table order; the pseudo-columns, PRIOR
  // values, the root's and the path's columns read the hierarchy row.
  check({
      {"SELECT id, LEVEL, CONNECT_BY_ISLEAF FROM n START WITH pid IS NULL CONNECT BY PRIOR id = pid",
       "843[keys=1 carried=2] 808",
       {"1 1 0", "2 2 0", "4 3 1", "3 2 1", "5 1 0", "6 2 1"}},
      // The key written the other way round is the same pair.
      {"SELECT id, PRIOR nm, CONNECT_BY_ROOT(nm), SYS_CONNECT_BY_PATH(nm, '/') FROM n "
       "START WITH pid IS NULL CONNECT BY pid = PRIOR id",
       "843[keys=1 carried=3] 808",
       {"1 NULL A /A", "2 A A /A/B", "4 B A /A/B/D", "3 A A /A/C", "5 NULL E /E", "6 E E /E/F"}},
      // Without START WITH every row is a root; WHERE filters the rows read.
      {"SELECT id, LEVEL FROM n WHERE id > 4 CONNECT BY PRIOR id = pid", "843[keys=1 carried=2] 808",
       {"5 1", "6 2", "6 1"}},
      // Pairs under OR are alternatives: no hash keys, the condition decides
      // (here up and down the tree, NOCYCLE stopping at rows already in it).
      {"SELECT id FROM n START WITH id = 2 CONNECT BY NOCYCLE PRIOR id = pid OR PRIOR pid = id",
       "843[keys=0 carried=2] 808", {"2", "1", "3", "4"}},
      // Conjuncts with PRIOR on both sides are keys together.
      {"SELECT id FROM n START WITH id = 1 CONNECT BY PRIOR id = pid AND PRIOR nm < nm",
       "843[keys=1 carried=3] 808", {"1", "2", "4", "3"}},
      // ORDER BY above the hierarchy, on a column outside the select list.
      {"SELECT nm, LEVEL FROM n START WITH id = 1 CONNECT BY PRIOR id = pid ORDER BY id DESC",
       "833 843[keys=1 carried=3] 808", {"D 3", "C 2", "B 2", "A 1"}},
  });
}

TEST_F(PlanHierTest, ConnectByWithoutPriorEqualityRaises1145) {
  const char* bad[] = {
      "SELECT id FROM n CONNECT BY PRIOR id > pid",
      "SELECT id FROM n CONNECT BY id = pid",
      "SELECT id FROM n CONNECT BY PRIOR id = PRIOR pid",
  };
  for (const char* sql : bad) {
    Query* q = analyse(sql);
    curr_thd()->ws_counter = 9;
    EXPECT_EQ(error_of([&] { plan_select(curr_mem(), q); }), err::CONNECT_BY_EXPR) << sql;
    EXPECT_EQ(curr_thd()->ws_counter, 9) << sql;
  }
  curr_thd()->ws_counter = 0;
}

TEST_F(PlanHierTest, WindowFunctionsGroupedByWindowAndRun) {
  check({
      // RANK and SUM share one window; SUM's default frame reaches the peers.
      {"SELECT a, b, RANK() OVER (PARTITION BY a ORDER BY b), SUM(x) OVER (PARTITION BY a ORDER BY b) FROM w",
       "842[2 pass=2] 808",
       {"1 10 1 1", "1 20 2 6", "1 20 2 6", "2 5 1 4", "2 7 2 9"}},
      // A descending ORDER BY opens a second group; rows stay in table order.
      {"SELECT x, ROW_NUMBER() OVER (PARTITION BY a ORDER BY x), ROW_NUMBER() OVER (PARTITION BY a ORDER BY x DESC) "
       "FROM w",
       "842[1,1 pass=1] 808",
       {"1 1 3", "2 2 2", "3 3 1", "4 1 2", "5 2 1"}},
      // LAG with its default, a ROWS frame, and an ORDER BY on a column
      // outside the select list read through the Window.
      {"SELECT x, LAG(x, 1, 0) OVER (ORDER BY x), SUM(x) OVER (ORDER BY x ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) "
       "FROM w ORDER BY b DESC, x",
       "833 842[2 pass=2] 808",
       {"2 1 3", "3 2 5", "1 0 1", "5 4 9", "4 3 7"}},
      // Window results feed expressions above them.
      {"SELECT x * 10 + COUNT(*) OVER (PARTITION BY a) FROM w", "842[1 pass=1] 808",
       {"13", "23", "33", "42", "52"}},
  });
}

TEST_F(PlanHierTest, HierarchyBelowWindow) {
  check({
      {"SELECT id, COUNT(*) OVER (PARTITION BY LEVEL) FROM n START WITH pid IS NULL CONNECT BY PRIOR id = pid",
       "842[1 pass=1] 843[keys=1 carried=2] 808",
       {"1 2", "5 2", "2 3", "3 3", "6 3", "4 1"}},
  });
}

}  // namespace
