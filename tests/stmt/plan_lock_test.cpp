// The tables a plan touches, found through joins, grouping and sorting, and
// the global IX locks lock_dml_objs takes on them for the transaction, and
// the counted references of kept plans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/plan_lock.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "trans/lock_mgr.h"
#include "types/conv_table.h"

namespace {

using tabrows::ColumnRow;
using tabrows::TableRow;

constexpr int32_t kT = 6401, kU = 6402, kW = 6403;

class PlanLockTest : public tabrows::TableRowsTest {
 protected:
  PlanLockTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    const std::pair<int32_t, const char*> tables[] = {{kT, "T"}, {kU, "U"}, {kW, "W"}};
    for (const auto& [id, name] : tables) {
      TableRow d;
      d.id = id;
      d.name = name;
      d.cols = {ColumnRow{"A"}, ColumnRow{"B"}};
      write_table(d);
    }
    end_command();
    begin_command(false);
  }

  static DMLNode* plan_of(const char* sql) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    Query* q = nullptr;
    if (n->tag == T_InsertStmt) q = parse_insert(reinterpret_cast<InsertStmt*>(n), QMODE_DIRECT, nullptr);
    else if (n->tag == T_UpdateStmt) q = parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr);
    else if (n->tag == T_DeleteStmt) q = parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr);
    else q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(n), QMODE_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  static std::string tables_of(DMLNode* d) {
    std::string r;
    for_each_plan_table(d, [](Table* t, void* out) {
      auto* s = static_cast<std::string*>(out);
      *s += (s->empty() ? "" : " ") + std::string(t->name);
    }, &r);
    return r;
  }
};

TEST_F(PlanLockTest, TablesOfPlansInWalkOrder) {
  struct Case {
    const char* sql;
    const char* tables;
  };
  const Case cases[] = {
      {"SELECT t.a, u.b FROM t, u WHERE t.a = u.a", "T U"},
      {"SELECT a FROM t ORDER BY b", "T"},
      {"SELECT DISTINCT a FROM t", "T"},
      {"SELECT a FROM t WHERE ROWNUM < 3", "T"},
      // The target, then the tables the rows come from.
      {"UPDATE t SET a = u.b FROM t, u WHERE t.b = u.b", "T T U"},
      {"DELETE FROM w WHERE a > 1", "W W"},
      {"INSERT INTO w VALUES (1, 2)", "W"},
      {"INSERT INTO w SELECT t.a, u.b FROM t, u WHERE t.a = u.a", "W T U"},
  };
  for (const Case& c : cases) EXPECT_EQ(tables_of(plan_of(c.sql)), c.tables) << c.sql;
}

TEST_F(PlanLockTest, DmlObjectsLockedForTheTransaction) {
  DMLNode* d = plan_of("UPDATE t SET a = u.b FROM t, u WHERE t.b = u.b");
  auto owner = [](int32_t id) { return trans_get_owner(table_obj_lock_id(1, id) | LOCK_GLOBAL_BIT); };
  lock_dml_objs(d);
  for (int32_t id : {kT, kU}) {
    LockOwner* o = owner(id);
    ASSERT_NE(o, nullptr) << id;
    EXPECT_EQ(o->mode, LOCK_IX) << id;
  }
  // W is not in the plan.
  EXPECT_EQ(owner(kW), nullptr);
}


TEST_F(PlanLockTest, CountedReferencesOfKeptPlans) {
  auto owner = [](int32_t id) { return trans_get_owner(table_obj_lock_id(1, id) | LOCK_GLOBAL_BIT); };
  DMLNode* join = plan_of("SELECT t.a, u.b FROM t, u WHERE t.a = u.a");
  DMLNode* one = plan_of("SELECT a FROM t");
  DMLNode* w = plan_of("SELECT a FROM w");
  DMLNode* temp = plan_of("SELECT b FROM u");
  // The plans are kept into a transaction that holds no lock of theirs.
  end_command();
  commit_trans(curr_thd()->curr_trans);
  begin_trans(false);
  begin_command(false);
  ASSERT_EQ(owner(kT), nullptr);
  inc_lock_ref(join);
  inc_lock_ref(one);
  ASSERT_NE(owner(kT), nullptr);
  ASSERT_NE(owner(kU), nullptr);
  // Closing the join keeps T for the other plan and lets U go.
  dec_lock_ref(join);
  EXPECT_NE(owner(kT), nullptr);
  EXPECT_EQ(owner(kU), nullptr);
  dec_lock_ref(one);
  EXPECT_EQ(owner(kT), nullptr);
  // A lock the transaction held before stays after the last reference.
  lock_scan_objs(w->top);
  inc_lock_ref(w);
  dec_lock_ref(w);
  EXPECT_NE(owner(kW), nullptr);
  // A session temporary table counts in its descriptor, without a lock.
  Table* t = open_table(1, kU, LOCK_NONE);
  ASSERT_NE(t, nullptr);
  t->temp_type = 1;
  int64_t before = t->stmt_refs;
  inc_lock_ref(temp);
  EXPECT_EQ(t->stmt_refs, before + 1);
  EXPECT_EQ(owner(kU), nullptr);
  dec_lock_ref(temp);
  EXPECT_EQ(t->stmt_refs, before);
  t->temp_type = 0;
}

}  // namespace
