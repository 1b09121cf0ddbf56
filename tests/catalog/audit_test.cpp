// Audit definitions: the 2-bit modes of AUDIT_MASK, the kinds valid on an
// object, and the definitions in SYS_AUDIT_DEFS with their cache: the order
// in which find_audit_def answers, rows that survive a dropped cache, a
// rolled-back change, and the definitions a dropped object or user takes
// along.
#include <gtest/gtest.h>

#include <cstdint>

#include "catalog/cata_audit.h"
#include "catalog/cata_auth_cache.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "tests/support/test_dir.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

// Turns a kind number into its place in a set of kinds, one bit per kind: bit(16) | bit(19) is
// 0x90000. The stored mask under test spends two bits on each kind instead.
constexpr uint32_t bit(int k) { return 1u << k; }

// Condition 1 is success, 2 failure and 3 both, held for kind k at bits 2k and 2k + 1. Failure for
// kinds 16 and 19 thus gives 2 << 32 | 2 << 38, and kinds 16 to 19 with both conditions fill 0xFF
// << 32. Adding joins the condition to what is there; removing clears just the named condition, so
// 3 << 2 less failure leaves 1 << 2.
TEST(AuditMask, AddRemoveAndMode) {
  const struct Case {
    const char* what;
    uint64_t start;
    uint32_t kinds;
    int cond;
    bool add;
    uint64_t want;
  } cases[] = {
      {"INSERT, SELECT whenever not successful", 0, bit(16) | bit(19), 2, true, 2ULL << 32 | 2ULL << 38},
      {"LOGIN both", 0, bit(1), 3, true, 3ULL << 2},
      {"success joins failure", 2ULL << 2, bit(1), 1, true, 3ULL << 2},
      {"the last kind", 0, bit(AUDIT_KIND_MAX), 1, true, 1ULL << 60},
      {"bit 0 and bit 31 name no kind", 0, bit(0) | bit(31), 3, true, 0},
      {"removing failure keeps success", 3ULL << 2, bit(1), 2, false, 1ULL << 2},
      {"removing both clears the kind only", 3ULL << 2 | 3ULL << 4, bit(1), 3, false, 3ULL << 4},
      {"removing what is not there", 1ULL << 2, bit(2), 3, false, 1ULL << 2},
      {"ALL of a table", 0, 0xF0000, 3, true, 0xFFULL << 32},
  };
  for (const Case& c : cases) {
    uint64_t got = c.add ? audit_mask_add(c.start, c.kinds, c.cond) : audit_mask_remove(c.start, c.kinds, c.cond);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // Two adds with different conditions share one mask, and each kind reads back its own. A kind
  // that was not added, or a number that names no kind (0, -1, 31), reads as mode 0.
  const uint64_t m = audit_mask_add(audit_mask_add(0, bit(16), 2), bit(19), 1);
  const struct {
    int kind, mode;
  } modes[] = {{16, 2}, {19, 1}, {17, 0}, {0, 0}, {-1, 0}, {31, 0}};
  for (const auto& x : modes) EXPECT_EQ(audit_mode(m, x.kind), x.mode) << "kind " << x.kind;
}

// The results are sets with one bit per kind: 0xF0000 is kinds 16 to 19, 0xA0000 is 17 and 19,
// 0x200000 is 21 alone. An empty set means that nothing can be audited on that type.
TEST(AuditMask, KindsValidOnAnObject) {
  const struct {
    int32_t type;
    uint32_t kinds;
  } cases[] = {{OBJ_TABLE, 0xF0000},    {OBJ_VIEW, 0xF0000},    {OBJ_SEQUENCE, 0xA0000}, {OBJ_PROCEDURE, 0x200000},
               {OBJ_PACKAGE, 0x200000}, {OBJ_OBJECT, 0x200000}, {OBJ_INDEX, 0},          {OBJ_TRIGGER, 0},
               {OBJ_SYNONYM, 0},        {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(obj_audit_kinds(c.type), c.kinds) << "type " << c.type;
}

constexpr int32_t kDb = 6;

class AuditDefs : public SysTablesDbTest {
 protected:
  qvtest::TempDir setup;
  // The tests roll back changes to table rows, so the heap and B-tree undo routines are set up
  // with the other managers, before a transaction can need them.
  void set_up_managers() override {
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  AuditDefs() { cattest::start_glock_centre(); }
  void SetUp() override {
    SysTablesDbTest::SetUp();
    set_auth_setup_dir(setup.path().c_str());
    add_db(kDb, true);
    add_db(kDb + 1, false);
  }
  // Rolls back what the test left open, then empties the caches by hand: every test uses the same
  // database ids and would otherwise meet definitions whose rows are gone. The setup directory is
  // unset while its TempDir member still exists.
  void TearDown() override {
    restart_trans();
    remove_db_audits(kDb);
    remove_db_audits(kDb + 1);
    cache_remove_all_auths(kDb);
    set_auth_setup_dir(nullptr);
    SysTablesDbTest::TearDown();
  }
  // Ends the test's transaction (commit, or rollback) and begins another.
  static void restart_trans(bool commit = false) {
    // commit_trans runs on both paths: without commit, rollback_trans first undoes the changes and
    // commit_trans then ends the transaction. The command is closed before that, and a new one is
    // opened inside the new transaction so that the test can go on changing tables.
    end_command();
    if (!commit) rollback_trans(nullptr);
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
  }
  // Inserts the SYS_DATABASES row through the row layer. Its ENABLE_AUDIT column is the switch
  // that makes find_audit_def answer 0 for kDb + 1.
  static void add_db(int32_t db, bool audit) {
    Table* t = sys_tables[kSysDatabases];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "DB_NAME", ("DB" + std::to_string(db)).c_str());
    set_field_i4(r, t, "MAX_USER_ID", 100);
    set_field_bool(r, t, "ENABLE_AUDIT", audit);
    g_row_layer.insert_table_row(t, r, 0);
    mc_free(r);
  }
  // Counts by scanning the table itself, not the cache, so a test can tell a deleted definition
  // from one that is merely no longer cached.
  static int rows(int32_t db) {
    CScanRef s(new_cscan(db, sys_tables[kSysAuditDefs], nullptr, nullptr, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
};

TEST_F(AuditDefs, DatabaseThenUserThenObject) {
  constexpr int kUser = 120, kOther = 121, kTab = 700;
  create_audit(kDb, 0, kTab, OBJ_TABLE, bit(AUDIT_INSERT) | bit(AUDIT_SELECT), AUDIT_ON_FAILURE);
  create_audit(kDb, kUser, kTab, OBJ_TABLE, bit(AUDIT_SELECT), AUDIT_ON_SUCCESS);
  create_audit(kDb, kUser, 0, 0, bit(AUDIT_TABLE), AUDIT_ALWAYS);
  // The fallback goes kind by kind, not row by row: kUser has a row for kTab, but it holds SELECT
  // only, so INSERT falls through to the row of user 0 and gives 2.
  const struct {
    const char* what;
    int user, obj, kind, want;
  } cases[] = {
      {"object, every user", kOther, kTab, AUDIT_INSERT, 2},
      {"object, the user's own first", kUser, kTab, AUDIT_SELECT, 1},
      {"object, the user has none of that kind", kUser, kTab, AUDIT_INSERT, 2},
      {"other object", kUser, kTab + 1, AUDIT_INSERT, 0},
      {"statement class of the user", kUser, 0, AUDIT_TABLE, 3},
      {"statement class, another user", kOther, 0, AUDIT_TABLE, 0},
      {"kind not defined", kUser, kTab, AUDIT_DELETE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(find_audit_def(kDb, c.user, c.obj, c.kind), c.want) << c.what;

  // The database-wide setting answers before the user's.
  create_audit(kDb, 0, 0, 0, bit(AUDIT_TABLE) | bit(AUDIT_SELECT), AUDIT_ON_SUCCESS);
  // kUser's own TABLE setting is 3 and kTab's SELECT setting for every user is 2, yet both lookups
  // now give 1, the database-wide mode.
  EXPECT_EQ(find_audit_def(kDb, kUser, 0, AUDIT_TABLE), 1);
  EXPECT_EQ(find_audit_def(kDb, kOther, kTab, AUDIT_SELECT), 1);

  // One row per (user, object); a cleared mask leaves no row.
  EXPECT_EQ(rows(kDb), 4);
  // Removing both conditions of both kinds empties the mask of (0, 0), so its row goes and 4
  // becomes 3. The next call removes failure from a kind set for success only, which leaves mode 1
  // and the row in place.
  drop_audit(kDb, 0, 0, bit(AUDIT_TABLE) | bit(AUDIT_SELECT), AUDIT_ALWAYS);
  drop_audit(kDb, kUser, kTab, bit(AUDIT_SELECT), AUDIT_ON_FAILURE);  // not defined: nothing changes
  EXPECT_EQ(rows(kDb), 3);
  EXPECT_EQ(find_audit_def(kDb, kUser, kTab, AUDIT_SELECT), 1);
}

TEST_F(AuditDefs, RowsOutliveTheCacheAndRollbackRestoresIt) {
  create_audit(kDb, 0, 0, 0, bit(AUDIT_LOGIN), AUDIT_ALWAYS);
  // The commit keeps LOGIN out of reach of the rollback further down.
  restart_trans(true);
  remove_db_audits(kDb);  // as after a restart: only the rows are left
  EXPECT_EQ(find_audit_def(kDb, 200, 0, AUDIT_LOGIN), 3);

  // This adds to the existing (0, 0) definition, so the rollback has to bring back the earlier
  // mask with LOGIN in it, not just delete a row.
  create_audit(kDb, 0, 0, 0, bit(AUDIT_USER), AUDIT_ALWAYS);
  EXPECT_EQ(find_audit_def(kDb, 200, 0, AUDIT_USER), 3);
  restart_trans(false);
  EXPECT_EQ(find_audit_def(kDb, 200, 0, AUDIT_USER), 0) << "rolled back";
  EXPECT_EQ(find_audit_def(kDb, 200, 0, AUDIT_LOGIN), 3) << "committed earlier";

  // A database whose AUDIT switch is off answers 0 whatever it defines.
  create_audit(kDb + 1, 0, 0, 0, bit(AUDIT_LOGIN), AUDIT_ALWAYS);
  EXPECT_EQ(rows(kDb + 1), 1);
  EXPECT_EQ(find_audit_def(kDb + 1, 200, 0, AUDIT_LOGIN), 0);
}

TEST_F(AuditDefs, DroppedObjectsAndUsersTakeTheirDefinitions) {
  init_sys_auths(kDb, "ADMIN");
  int alice = sys_create_user(kDb, "ALICE", nullptr, "Pw-123456", 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  create_audit(kDb, alice, 0, 0, bit(AUDIT_TABLE), AUDIT_ALWAYS);
  create_audit(kDb, alice, 800, OBJ_TABLE, bit(AUDIT_DELETE), AUDIT_ALWAYS);
  create_audit(kDb, 0, 800, OBJ_TABLE, bit(AUDIT_UPDATE), AUDIT_ALWAYS);
  create_audit(kDb, 0, 801, OBJ_TABLE, bit(AUDIT_UPDATE), AUDIT_ALWAYS);
  // Object 800 loses the definitions of every user, alice's and user 0's alike. Of the four rows,
  // alice's statement class and object 801 remain; dropping alice then leaves 801 alone.
  del_obj_audits(kDb, 800);
  EXPECT_EQ(find_audit_def(kDb, alice, 800, AUDIT_DELETE), 0);
  EXPECT_EQ(find_audit_def(kDb, 0, 800, AUDIT_UPDATE), 0);
  EXPECT_EQ(find_audit_def(kDb, 0, 801, AUDIT_UPDATE), 3);
  EXPECT_EQ(rows(kDb), 2);
  sys_drop_user(kDb, "ALICE");
  EXPECT_EQ(find_audit_def(kDb, alice, 0, AUDIT_TABLE), 0);
  EXPECT_EQ(rows(kDb), 1);
  drop_all_auths(kDb);
  EXPECT_EQ(rows(kDb), 0);
}

}  // namespace
