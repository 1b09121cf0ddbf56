// Views: rows, the stored text compiled once when the view is opened,
// refused when marked invalid, and the drops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_view.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/column_desc.h"
#include "tests/catalog/table_rows_fixture.h"
#include "types/auth_check.h"
#include "tests/support/cells.h"

namespace {

// Exercises the life of a view: registering its rows, opening it through the object cache,
// recompiling its stored text and dropping it. A stub compiler stands in for the real one and
// records each successful compile in these two variables, so the tests can tell a cached open from
// a fresh compile. SetUp registers three views that the tests share: one plain, one whose text
// does not compile, and one used for the invalid and dependency cases. TearDown closes whatever is
// still cached before it takes the compiler away.
int compiled;
std::string compiled_text;

class ViewRows : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    register_views();
    saved_ = g_auth_checks;
    g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
    compiled = 0;
    g_view_compiler = [](View* v, const char* sql) {
      // Raises before the counter moves, so a failed compile leaves compiled and compiled_text as
      // they were.
      if (strstr(sql, "BROKEN")) qv_raise(ERR_ERROR, err::PARSE);
      compiled++;
      compiled_text = sql;
      // No query tree is built; the view itself fills the query pointer.
      v->query = v;
    };
    const ViewColumn cols[] = {{"A", "INTEGER", -1, false}, {"B", "CHAR", 10, true}};
    for (auto [id, name, text] : {std::tuple{9301, "V1", "CREATE VIEW V1 AS SELECT 1 A, 'x' B"},
                                  std::tuple{9302, "VBAD", "CREATE VIEW VBAD AS BROKEN"},
                                  std::tuple{9303, "VUSED", "CREATE VIEW VUSED AS SELECT 1 A, 'y' B"}}) {
      ViewReg r;
      r.db = r.schema = r.owner = 1;
      r.id = id;
      r.name = name;
      r.define = text;
      r.cols = cols;
      r.col_num = 2;
      reg_view(r);
      ids_.push_back(id);
    }
  }
  void TearDown() override {
    // A view that a test dropped or recompiled is no longer cached; the lookup then gives null and
    // the id is skipped.
    for (int32_t id : {9301, 9302, 9303})
      if (auto* o = static_cast<QVDBObj*>(cache_get_obj(1, id))) close_view(static_cast<View*>(o));
    ids_.clear();
    g_view_compiler = nullptr;
    g_auth_checks = saved_;
    TableRowsTest::TearDown();
  }
  int rows(int table, int32_t id) {
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[table], "VIEW_ID", &key.v, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
  AuthChecks saved_{};
};

TEST_F(ViewRows, OpenedOnceCompiledInvalidRefusedAndDropped) {
  EXPECT_EQ(rows(kSysViewColumns, 9301), 2);
  View* v = open_view(1, 9301);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(open_view(1, 9301), v);
  // The second open returned the same pointer and the count stayed at 1, so it came from the cache
  // without compiling.
  EXPECT_EQ(compiled, 1);
  EXPECT_EQ(compiled_text, "CREATE VIEW V1 AS SELECT 1 A, 'x' B");
  EXPECT_EQ(get_obj_info(1, 1, "V1").obj_id, 9301);
  Table* t = view2table(v);
  ASSERT_NE(t, nullptr);
  // Asserted, not just expected, because the lines below index fields[1].
  ASSERT_EQ(t->field_num, 2);
  EXPECT_STREQ(t->fields[1].name, "B");
  // Follows from the second entry of cols in SetUp: B is CHAR with length 10 and the varying flag
  // true.
  EXPECT_EQ(t->fields[1].SCALE, 10);
  EXPECT_TRUE(t->fields[1].VARYING);
  free_view_table(t);

  EXPECT_EQ(cells::raised([] { open_view(1, 9302); }), err::PARSE);
  // A view that fails to compile must not stay in the cache, or a later open would hand out a
  // half-built object.
  EXPECT_EQ(cache_get_obj(1, 9302), nullptr);
  // The text of 9303 compiles well, so the refusal that follows comes from the mark in its row and
  // not from the compiler.
  set_obj_valid(1, OBJ_VIEW, 9303, false);
  EXPECT_EQ(cells::raised([] { open_view(1, 9303); }), err::VIEW_INVALID);
  EXPECT_EQ(open_view(1, 9399), nullptr);

  // No view 9304 is registered here; the dependency record alone is enough to make drop_view
  // refuse VUSED.
  reg_depend(1, OBJ_VIEW, 1, 9303, OBJ_VIEW, 1, 9304);
  struct Case {
    const char* name;
    int err;
  } refused[] = {{"NOSUCH", err::VIEW_NO_EXIST}, {"VUSED", err::VIEW_DEPEND}};
  for (const Case& c : refused) EXPECT_EQ(cells::raised([&] { drop_view(1, c.name, 0); }), c.err) << c.name;

  drop_view(1, "V1", 0);
  // Dropping by id goes through for 9303 although drop_view by name was just refused for the same
  // view.
  drop_obj(1, 9303);
  for (int32_t id : {9301, 9303}) {
    EXPECT_EQ(rows(kSysViews, id), 0) << id;
    EXPECT_EQ(rows(kSysViewColumns, id), 0) << id;
    EXPECT_EQ(get_obj_info(1, id).obj_type, 0) << id;
    EXPECT_EQ(cache_get_obj(1, id), nullptr) << id;
  }
}

// RECOMPILE compiles the stored text again: an invalid view whose text
// compiles becomes valid and is loaded afresh; one that does not compile
// keeps its row as it was and raises the compiler's error.
TEST_F(ViewRows, RecompileMarksValidOrRaisesTheCompilersError) {
  KeyCell key(9303);
  // Opens a new scan at each call, so it reads the VALID column as it stands then and not an
  // earlier copy of the row.
  auto valid = [&] {
    CScanRef s(new_cscan(1, sys_tables[kSysViews], "VIEW_ID", &key.v, false));
    return s->begin() && s->next() && get_field_bool(s.get(), "VALID") == 1;
  };
  // Opening first puts the view in the cache; without it the null lookup after the recompile would
  // prove nothing.
  View* before = open_view(1, 9303);
  ASSERT_NE(before, nullptr);
  set_obj_valid(1, OBJ_VIEW, 9303, false);
  // The open above has already compiled once, so the recompile is measured against this count.
  int calls = compiled;
  recompile_view(1, "VUSED");
  EXPECT_EQ(compiled, calls + 1);
  EXPECT_TRUE(valid());
  EXPECT_EQ(cache_get_obj(1, 9303), nullptr);
  EXPECT_NE(open_view(1, 9303), nullptr);

  set_obj_valid(1, OBJ_VIEW, 9302, false);
  EXPECT_EQ(cells::raised([] { recompile_view(1, "VBAD"); }), err::PARSE);
  KeyCell bad(9302);
  CScanRef s(new_cscan(1, sys_tables[kSysViews], "VIEW_ID", &bad.v, false));
  ASSERT_TRUE(s->begin() && s->next());
  // The row was marked invalid before the failed recompile, and the error must leave it at 0.
  EXPECT_EQ(get_field_bool(s.get(), "VALID"), 0);
  EXPECT_EQ(cells::raised([] { recompile_view(1, "NOSUCH"); }), err::VIEW_NO_EXIST);
}

}  // namespace
