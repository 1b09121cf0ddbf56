// INSERT plans over tables read from catalog rows: each value array printed
// entry by entry (empty for a column left to its default, NULL for the NULL
// literal, else the value the entry computes), the source tree of
// INSERT ... SELECT, and the refusals with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "types/type_ids.h"

namespace {

class InsertPlanTest : public tabrows::TableRowsTest {
 protected:
  InsertPlanTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    table(6301, "T", {{"A"}, {"B"}, {"C", "CHAR", 10}});
    table(6302, "U", {{"X"}, {"Y"}, {"Z"}});
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  static std::string entry(Eval* e) {
    if (!e) return "-";
    if (e == const_null()) return "NULL";
    QVVar v{};
    compute_expr(e, &v, nullptr);
    const QVVar* d = var_deref(&v);
    std::string s;
    if (!var_present(d)) s = "null";
    else if (e->type == TYPE_INTEGER) s = std::to_string(d->data.i4);
    else if (e->type == TYPE_CHAR) s = "'" + std::string(static_cast<const char*>(var_bytes(d)), var_len(d)) + "'";
    else s = "type" + std::to_string(e->type);
    var_release(&v);
    return s;
  }

  // "[a b c] [a b c]" per value row, "src" when a source tree is planned, or
  // "E<number> <message>".
  std::string plan_of(const char* sql) {
    try {
      auto* n = static_cast<InsertStmt*>(lfirst(parse_fragment(sql, 0)));
      Query* q = parse_insert(n, QMODE_DIRECT, nullptr);
      auto* node = static_cast<InsertNode*>(plan(curr_mem(), q));
      std::string out = node->top ? "src " : "";
      for (List* l = node->value_rows; l; l = lnext(l)) {
        auto** row = static_cast<Eval**>(lfirst(l));
        out += "[";
        for (int i = 0; i < node->column_num; i++) out += (i ? " " : "") + (node->top && row[i] ? "col" : entry(row[i]));
        out += "]";
      }
      return out;
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
  }
};

TEST_F(InsertPlanTest, ValueArraysByColumn) {
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"INSERT INTO t VALUES (1, NULL, 'ab')", "[1 NULL 'ab']"},
      {"INSERT INTO t (c, a) VALUES ('x', 2), ('y', 3)", "[2 - 'x'][3 - 'y']"},
      {"INSERT INTO t (b) VALUES ('12')", "[- 12 -]"},
      {"INSERT INTO t VALUES (1, 2)", "E112 值的个数与字段的个数不相等"},
      {"INSERT INTO t (a, b) VALUES (1)", "E112 值的个数与字段的个数不相等"},
      {"INSERT INTO t (a, nope) VALUES (1, 2)", "E220 字段NOPE不存在"},
      {"INSERT INTO t (b) VALUES ('x')", "E1211 字段(col_no:1,col_name:B)值错误"},
      {"INSERT INTO t SELECT x, y, z FROM u", "src [col col col]"},
      {"INSERT INTO t (c, a) SELECT x, y, z FROM u", "src [col - col]"},
      {"INSERT INTO t SELECT x, y FROM u", "E112 值的个数与字段的个数不相等"},
      {"INSERT INTO t (a, b) SELECT x FROM u", "E112 值的个数与字段的个数不相等"},
  };
  for (const Case& c : cases) {
    std::string got = plan_of(c.sql);
    // The 1211 text ends with the conversion's own message.
    EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << c.sql;
  }
}

TEST_F(InsertPlanTest, WorkspaceCounterRestoredAfterFailure) {
  Thd* thd = curr_thd();
  thd->ws_counter = 40;
  EXPECT_EQ(plan_of("INSERT INTO t (b) VALUES ('x')").substr(0, 5), "E1211");
  EXPECT_EQ(thd->ws_counter, 40);
  thd->ws_counter = 0;
}

}  // namespace
