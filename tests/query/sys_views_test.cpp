// The system views: all compile at start with their ids and texts, the rows
// of SYS_SYSTEM_VIEWS list them, and a query names a view as it names a
// table, reading the rows its text selects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_sys_views.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"

namespace {

// Opens the system views before each test and keeps the line that start prints, so a test can
// compare it later. Tests then reach a view by id through the object cache, by name through
// open_view, or by planning a SELECT over it and running the plan. The views are closed again
// while the base fixture is still up.
class SysViewsTest : public tabrows::TableRowsTest {
 protected:
  SysViewsTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // for here before the views are opened.
    if (HasFatalFailure()) return;
    testing::internal::CaptureStdout();
    open_system_views();
    printed = testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    for (int pos = 0; pos < SYS_VIEW_NUM; ++pos)
      close_view(static_cast<View*>(cache_get_obj(1, sys_view_id(pos, sys_view_defs[pos].name))));
    TableRowsTest::TearDown();
  }

  static Query* analyse(const char* sql) { return qtest::analyse_select(sql); }
  // The first target of every row the statement returns, as an integer.
  static std::vector<int32_t> first_column(const char* sql) {
    Query* q = analyse(sql);
    SelectNode* node = plan_select(curr_mem(), q);
    // The plan states how much workspace it needs. Scan operators and target expressions share
    // this one buffer: next() leaves the current row there and compute_expr reads it.
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    std::vector<int32_t> out;
    Scan* top = node->top;
    top->init(ws.data());
    // When begin() returns false no row is fetched, but stop() and clean() still run, and the
    // result is empty.
    if (top->begin(ws.data()))
      while (top->next(ws.data())) {
        QVVar c{};
        compute_expr(node->targets[0].eval, &c, ws.data());
        // NULL is reported as -1. The value is read as a 4-byte integer, so the first target must
        // have that type.
        out.push_back(var_present(var_deref(&c)) ? var_deref(&c)->data.i4 : -1);
      }
    top->stop(ws.data());
    top->clean(ws.data());
    return out;
  }

  std::string printed;
};

TEST_F(SysViewsTest, AllCompileUnderTheirIds) {
  EXPECT_EQ(printed, "Open all system views...ok\r\n");
  std::set<int32_t> ids;
  for (int pos = 0; pos < SYS_VIEW_NUM; ++pos) {
    const SysViewDef& d = sys_view_defs[pos];
    int32_t id = sys_view_id(pos, d.name);
    ids.insert(id);
    auto* v = static_cast<View*>(cache_get_obj(1, id));
    ASSERT_NE(v, nullptr) << d.name;
    EXPECT_STREQ(v->name, d.name);
    EXPECT_EQ(v->obj_type, 9);
    EXPECT_EQ(v->schema_id, 1);
    EXPECT_TRUE(v->is_sys);
    EXPECT_EQ(open_view(1, d.name, LOCK_NONE, 0), v) << "found by name";
  }
  // The set drops duplicates, so a size equal to SYS_VIEW_NUM proves that no two views share an
  // id.
  EXPECT_EQ(ids.size(), static_cast<size_t>(SYS_VIEW_NUM));
  struct {
    const char* name;
    int32_t id;
  } fixed[] = {{"DBA_DATABASES", 500}, {"DBA_BACKUP_ITEMS", 536}, {"SSO_POLICIES", 553}, {"AUDIT_RULES", 564},
               {"USER_DATABASES", 642}, {"ALL_MODIFY_LOGS", 703}};
  for (auto& f : fixed) EXPECT_EQ(static_cast<View*>(open_view(1, f.name, LOCK_NONE, 0))->obj_id, f.id) << f.name;
  // The id ranges have gaps, bounds included. The ids pinned above sit at their edges: 536 and 553
  // enclose 537 to 552, while 564 and 642 enclose 565 to 641.
  for (int32_t id : ids)
    EXPECT_FALSE((id >= 537 && id <= 552) || (id >= 556 && id <= 562) || (id >= 565 && id <= 641)) << id;
  EXPECT_STREQ(sys_view_defs[2].sql, "CREATE VIEW DBA_TABLESPACES AS SELECT * FROM SYS_TABLESPACES;");
  // A second start in one process keeps the compiled views.
  testing::internal::CaptureStdout();
  open_system_views();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open all system views...ok\r\n");
  EXPECT_EQ(open_view(1, "DBA_TABLES", LOCK_NONE, 0), cache_get_obj(1, 509));
}

TEST_F(SysViewsTest, SysSystemViewsRowsListTheTexts) {
  LinkMem mem;
  init_link_mem(&mem, false, nullptr);
  XVector<SRow*> rows;
  sys_views_rows_maker(&mem.head, rows);
  EXPECT_EQ(rows.count, SYS_VIEW_NUM);
  // The vector holds only row pointers, so it is emptied before the memory handed to the rows
  // maker is cleared.
  rows.clear();
  mem.head.clear(&mem.head);
}

TEST_F(SysViewsTest, QueryReadsThroughAView) {
  for (int32_t id : {6201, 6202}) {
    tabrows::TableRow d;
    d.id = id;
    d.name = id == 6201 ? "T1" : "T2";
    d.cols = {{"A"}};
    write_table(d);
  }
  end_command();
  begin_command(false);
  Query* q = analyse("SELECT TABLE_ID FROM DBA_TABLES");
  auto* r = static_cast<Relation*>(lfirst(q->rels));
  // A view is analysed into a subquery relation; the fatal check on the tag guards the casts that
  // follow.
  ASSERT_EQ(r->tag, T_RSubQry);
  EXPECT_TRUE(static_cast<RSubQry*>(r)->is_view);
  EXPECT_EQ(static_cast<RSubQry*>(r)->view->obj_id, 509);
  // The view's condition applies: the tables of the current database.
  std::vector<int32_t> through_view = first_column("SELECT TABLE_ID FROM DBA_TABLES");
  // Comparing vectors also requires the same row order. The set comparison after it ignores order
  // and admits no table besides the two written above.
  EXPECT_EQ(through_view, first_column("SELECT TABLE_ID FROM SYS_TABLES WHERE DB_ID = CURRENT_DB_ID"));
  EXPECT_EQ(std::set<int32_t>(through_view.begin(), through_view.end()), (std::set<int32_t>{6201, 6202}));
  // The same statement is analysed and planned afresh under database 2, then the thread returns to
  // database 1 for the remaining steps and the teardown.
  curr_thd()->db_id = 2;
  EXPECT_TRUE(first_column("SELECT TABLE_ID FROM DBA_TABLES").empty()) << "another database sees none of them";
  curr_thd()->db_id = 1;
  // A table of the name hides nothing here; an unknown name stays an error.
  EXPECT_THROW(analyse("SELECT * FROM DBA_NO_SUCH_VIEW"), QVEx);
}

}  // namespace
