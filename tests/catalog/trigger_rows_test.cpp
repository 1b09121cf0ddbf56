// Trigger records: rows and registry entries, the object a trigger is on,
// and the drops (by name, and with their table).
#include <gtest/gtest.h>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_trigger.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/catalog/table_rows_fixture.h"
#include "types/auth_check.h"
#include "tests/support/cells.h"

namespace {

// Checks trigger records over the rows of the system tables: registering, looking up the table a
// trigger is on, dropping by name, and dropping along with the table. SetUp writes table T (9201)
// and registers three triggers on it, one of them a system trigger. The test then works on that
// shared state in order, so its later row counts depend on the drops before them.
class TriggerRows : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    saved_ = g_auth_checks;
    // Grants every check, so the errors the test sees come from the trigger code and not from
    // missing rights. The saved table goes back in TearDown because the hooks are global.
    g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
    tabrows::TableRow d;
    d.id = 9201;
    d.name = "T";
    d.cols = {{.name = "A"}};
    write_table(d);
    for (auto [id, name, sys] : {std::tuple{9211, "TR1", false}, std::tuple{9212, "TR2", false},
                                 std::tuple{9213, "SYSTR", true}}) {
      TriggerReg r;
      r.db = 1;
      r.schema = 1;
      r.owner = 1;
      r.id = id;
      r.obj_id = 9201;
      r.name = name;
      r.define = "CREATE TRIGGER ...";
      r.is_sys = sys;
      reg_trigger(r);
    }
  }
  void TearDown() override {
    g_auth_checks = saved_;
    TableRowsTest::TearDown();
  }
  int rows(int32_t obj) {
    KeyCell key(obj);
    // Counts by scanning the rows whose OBJ_ID equals obj, so triggers of other tables do not
    // enter the count.
    CScanRef s(new_cscan(1, sys_tables[kSysTriggers], "OBJ_ID", &key.v, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
  AuthChecks saved_{};
};

TEST_F(TriggerRows, OwnerLookupDropsAndTableDrop) {
  ObjInfo on = get_trig_obj_info(1, 9211);
  EXPECT_EQ(on.obj_id, 9201);
  EXPECT_EQ(on.obj_type, OBJ_TABLE);
  EXPECT_EQ(get_trig_obj_info(1, 9299).obj_type, 0);
  TriggerReg dup;
  dup.db = 1;
  dup.schema = 1;
  dup.id = 9214;
  dup.name = "TR1";
  // Both the id 9214 and the record are new; only the name TR1 is taken, so the name alone causes
  // the refusal.
  EXPECT_EQ(cells::raised([&] { reg_trigger(dup); }), err::OBJ_EXIST);

  struct Case {
    const char* name;
    int err;
  } refused[] = {{"NOSUCH", err::TRIG_NO_EXIST}, {"T", err::TRIG_NO_EXIST}, {"SYSTR", err::SYS_OBJ_CHANGE}};
  for (const Case& c : refused) EXPECT_EQ(cells::raised([&] { drop_trigger(1, c.name); }), c.err) << c.name;

  drop_trigger(1, "TR1");
  EXPECT_EQ(get_obj_info(1, 9211).obj_type, 0);
  // Three triggers were registered on 9201 and one dropped, so TR2 and SYSTR remain; this also
  // shows that the refused drops removed nothing.
  EXPECT_EQ(rows(9201), 2);
  // The table takes its remaining triggers, system ones included, along.
  drop_table(1, "T", 2);
  EXPECT_EQ(rows(9201), 0);
  for (int32_t id : {9212, 9213}) EXPECT_EQ(get_obj_info(1, id).obj_type, 0) << id;
}

}  // namespace
