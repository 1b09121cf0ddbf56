// INSERT through views: the rows land in the one base table beneath the
// view's columns (named columns renamed to the base columns, the others
// their defaults), WITH CHECK OPTION refuses a row the view would not show,
// and the views that cannot take a row are refused before any row goes in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_parse_select.h"
#include "query/qv_parse_view.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/stmt/dml_script.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "types/type_ids.h"

namespace {

using tabrows::ColumnRow;
using tabrows::TableRow;

constexpr int32_t kT = 6501, kU = 6502;

struct ViewDef {
  int32_t id;
  const char* name;
  int32_t option;
  const char* text;
  std::vector<ViewColumn> cols;
};

const ViewColumn kInt(const char* name) { return {name, "INTEGER", -1, false}; }

class InsertViewTest : public tabrows::TableRowsTest {
 protected:
  InsertViewTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    // T(A, B NOT NULL, C), U(D): 1, 2.
    TableRow t;
    t.id = kT;
    t.name = "T";
    ColumnRow b{"B"};
    b.not_null = true;
    t.cols = {ColumnRow{"A"}, b, ColumnRow{"C"}};
    write_table(t);
    TableRow u;
    u.id = kU;
    u.name = "U";
    u.cols = {ColumnRow{"D"}};
    write_table(u);
    Table* ut = open_table(1, kU, LOCK_IX);
    ASSERT_NE(ut, nullptr);
    for (int d : {1, 2}) {
      std::vector<QVVar> cells = {cells::int_cell(d)};
      insert_table_row(ut, cells::record_of(cells), 0);
    }
    saved_compiler_ = g_view_compiler;
    g_view_compiler = compile_view_text;
    const ViewDef views[] = {
        {6511, "VHIGH", VIEW_CHECK_OPTION, "CREATE VIEW VHIGH AS SELECT a, b FROM t WHERE a > 100 WITH CHECK OPTION",
         {kInt("A"), kInt("B")}},
        {6512, "VOPEN", VIEW_OPT_NONE, "CREATE VIEW VOPEN AS SELECT b AS x, a AS y FROM t WHERE a > 100",
         {kInt("X"), kInt("Y")}},
        {6513, "VCALC", VIEW_OPT_NONE, "CREATE VIEW VCALC AS SELECT a, b, a + b AS s FROM t", {kInt("A"), kInt("B"), kInt("S")}},
        {6514, "VJOIN", VIEW_OPT_NONE, "CREATE VIEW VJOIN AS SELECT a, b, d FROM t, u", {kInt("A"), kInt("B"), kInt("D")}},
        {6515, "VRO", VIEW_READ_ONLY, "CREATE VIEW VRO AS SELECT a, b FROM t WITH READ ONLY", {kInt("A"), kInt("B")}},
        {6516, "VGRP", VIEW_OPT_NONE, "CREATE VIEW VGRP AS SELECT b, COUNT(*) AS n FROM t GROUP BY b",
         {kInt("B"), kInt("N")}},
        {6517, "VJCHK", VIEW_CHECK_OPTION, "CREATE VIEW VJCHK AS SELECT a, b, d FROM t, u WITH CHECK OPTION",
         {kInt("A"), kInt("B"), kInt("D")}},
        {6518, "VNEST", VIEW_CHECK_OPTION, "CREATE VIEW VNEST AS SELECT x, y FROM vopen WITH CHECK OPTION",
         {kInt("X"), kInt("Y")}},
        {6519, "VOVER", VIEW_OPT_NONE, "CREATE VIEW VOVER AS SELECT x, y FROM vopen", {kInt("X"), kInt("Y")}},
        {6520, "VTOP", VIEW_OPT_NONE, "CREATE VIEW VTOP AS SELECT a, b FROM t LIMIT 5", {kInt("A"), kInt("B")}},
        {6521, "VDIST", VIEW_OPT_NONE, "CREATE VIEW VDIST AS SELECT DISTINCT a, b FROM t", {kInt("A"), kInt("B")}},
    };
    for (const ViewDef& v : views) {
      ViewReg r;
      r.db = r.schema = r.owner = 1;
      r.id = v.id;
      r.name = v.name;
      r.define = v.text;
      r.option = v.option;
      r.cols = v.cols.data();
      r.col_num = static_cast<int32_t>(v.cols.size());
      reg_view(r);
      ids_.push_back(v.id);
    }
    end_command();
    ctl_ = curr_thd()->curr_trans;
    // The answers are not looked at here.
    dbc_.send = [](DBC*, const void*, int n) { return n; };
    dbc_.flush = [](DBC*) { return 0; };
    dbc_.kind = DBC_INTERNAL;
    saved_dbc_ = curr_thd()->dbc;
    curr_thd()->dbc = &dbc_;
  }
  void TearDown() override {
    curr_thd()->dbc = saved_dbc_;
    begin_command(false);
    for (int32_t id : ids_)
      if (auto* o = static_cast<QVDBObj*>(cache_get_obj(1, id))) close_view(static_cast<View*>(o));
    g_view_compiler = saved_compiler_;
    TableRowsTest::TearDown();
  }

  // One statement as the dispatcher runs it; a raised error rolls it back.
  int run(const char* sql) { return dml_script::run(ctl_, sql); }

  // The rows of T ordered by A, as "a,b,c" with NULL spelt out.
  std::vector<std::string> rows() {
    return dml_script::rows(ctl_, "SELECT a, b, c FROM t ORDER BY a", [](const QVVar* v, int32_t) {
      return v ? std::to_string(v->data.i4) : std::string("NULL");
    });
  }

  TransCtl* ctl_ = nullptr;
  DBC dbc_{};
  DBC* saved_dbc_ = nullptr;
  std::vector<int32_t> ids_;
  void (*saved_compiler_)(View*, const char*) = nullptr;
};

TEST_F(InsertViewTest, RowsGoToTheBaseTableBeneathTheColumns) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;  // T afterwards
  } cases[] = {
      // Without a column list every view column, in view order.
      {"INSERT INTO vhigh VALUES (101, 1)", {"101,1,NULL"}},
      // Named view columns stand for the base columns beneath their names.
      {"INSERT INTO vopen (y, x) VALUES (5, 50)", {"5,50,NULL", "101,1,NULL"}},
      {"INSERT INTO vopen VALUES (60, 6)", {"5,50,NULL", "6,60,NULL", "101,1,NULL"}},
      // A view over a view reaches the same table.
      {"INSERT INTO vover (x, y) VALUES (70, 7)", {"5,50,NULL", "6,60,NULL", "7,70,NULL", "101,1,NULL"}},
      // A computed column left out; a join view taking columns of one table.
      {"INSERT INTO vcalc (a, b) VALUES (8, 80)", {"5,50,NULL", "6,60,NULL", "7,70,NULL", "8,80,NULL", "101,1,NULL"}},
      {"INSERT INTO vjoin (b, a) SELECT d * 10, d FROM u WHERE d = 2",
       {"2,20,NULL", "5,50,NULL", "6,60,NULL", "7,70,NULL", "8,80,NULL", "101,1,NULL"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.sql), 0) << c.sql << ": " << curr_thd()->err_text;
    EXPECT_EQ(rows(), c.rows) << c.sql;
  }
}

TEST_F(InsertViewTest, CheckOptionAndRefusedViewsStoreNothing) {
  struct Case {
    const char* sql;
    int err;
  } cases[] = {
      // The check condition holds for no row of these.
      {"INSERT INTO vhigh VALUES (100, 1)", err::VIEW_COND_VIOLATED},
      {"INSERT INTO vhigh (b) VALUES (1)", err::VIEW_COND_VIOLATED},
      {"INSERT INTO vhigh VALUES (101, 1), (5, 1)", err::VIEW_COND_VIOLATED},
      {"INSERT INTO vhigh SELECT d + 99, d FROM u", err::VIEW_COND_VIOLATED},
      // The base table's own rules still apply (B NOT NULL).
      {"INSERT INTO vopen (y) VALUES (1)", err::NULL_VAL},
      // Views that take no rows, or not these.
      {"INSERT INTO vro VALUES (101, 1)", err::NO_MODI_VIEW},
      {"INSERT INTO vgrp (b) VALUES (1)", err::NO_MODI_VIEW},
      {"INSERT INTO vtop VALUES (1, 2)", err::NO_MODI_VIEW},
      {"INSERT INTO vdist VALUES (1, 2)", err::NO_MODI_VIEW},
      {"INSERT INTO vcalc VALUES (1, 2, 3)", err::VIEW_COL_NO_BASE},
      {"INSERT INTO vcalc (s) VALUES (3)", err::VIEW_COL_NO_BASE},
      {"INSERT INTO vjoin VALUES (1, 2, 3)", err::VIEW_MULTI_BASE_INSERT},
      {"INSERT INTO vjoin (a, d) VALUES (1, 3)", err::VIEW_MULTI_BASE_INSERT},
      {"INSERT INTO vjchk (a, b) VALUES (1, 2)", err::JOIN_VIEW_CHECK_INSERT},
      {"INSERT INTO vnest (x, y) VALUES (1, 200)", err::VIEW_CHECK_COL_NOT_BASE},
      {"INSERT INTO vopen (z) VALUES (1)", err::FIELD_NO_EXIST},
      {"INSERT INTO vopen (x, y) VALUES (1)", err::VAL_NUM},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
  EXPECT_EQ(rows(), std::vector<std::string>{});
  // The rows the condition holds for go in, from VALUES and from a query.
  ASSERT_EQ(run("INSERT INTO vhigh SELECT d + 200, d FROM u"), 0) << curr_thd()->err_text;
  EXPECT_EQ(rows(), (std::vector<std::string>{"201,1,NULL", "202,2,NULL"}));
}

// UPDATE through a view keeps each new row inside every checked view on the
// way down: VNEST checks the condition of the unchecked VOPEN beneath it.
TEST_F(InsertViewTest, UpdateKeepsRowsInsideCheckedViews) {
  ASSERT_EQ(run("INSERT INTO t (a, b) VALUES (101, 1), (150, 2), (5, 3)"), 0) << curr_thd()->err_text;
  struct Case {
    const char* sql;
    int err;
  } cases[] = {
      {"UPDATE vhigh SET b = 10 WHERE a = 101", 0},
      {"UPDATE vhigh SET a = 100 WHERE a = 101", err::VIEW_COND_VIOLATED},
      {"UPDATE vhigh SET b = NULL, a = 99 WHERE a = 150", err::VIEW_COND_VIOLATED},
      // 150 - 49 stays, 101 - 49 leaves: nothing of the statement stays.
      {"UPDATE vhigh SET a = a - 49", err::VIEW_COND_VIOLATED},
      {"UPDATE vnest SET y = 50 WHERE y = 150", err::VIEW_COND_VIOLATED},
      // A column the statement leaves is checked at its old value.
      {"UPDATE vnest SET x = 20 WHERE y = 150", 0},
      // No checked view on the way: the row may leave.
      {"UPDATE vover SET y = 50 WHERE y = 150", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql << ": " << curr_thd()->err_text;
  EXPECT_EQ(rows(), (std::vector<std::string>{"5,3,NULL", "50,20,NULL", "101,10,NULL"}));
}

}  // namespace
