// Table catalog changes: a table registered through reg_table / reg_attr
// opens, its settings change in place, and DROP TABLE removes its rows and
// queues its stores, or refuses before changing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_tab_ddl.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "trans/transaction.h"
#include "tests/support/cells.h"

namespace {

// Runs the catalog's table-changing calls against real system tables and reads the rows back with
// catalog scans. create() registers a table the way the server does, next_trans() commits so that
// a later step starts in a transaction of its own, and rows() and table_i4() fetch what the
// catalog then holds. Refusals are caught with cells::raised and compared by error code. Ids noted
// in ids_ let the inherited TearDown close descriptors that are still cached.
class TabDdl : public tabrows::TableRowsTest {
 protected:
  // A heap table of columns A INTEGER, B CHAR(20) varying, C INTEGER with its
  // own store, registered as CREATE TABLE does.
  uint32_t create(int32_t id, const char* name, bool is_sys = false) {
    // Noted before anything is registered, so the inherited clean-up knows the table even if a
    // later call here raises.
    ids_.push_back(id);
    TableReg r;
    r.db = 1;
    r.owner = 1;
    r.schema = 1;
    r.id = id;
    r.name = name;
    r.is_sys = is_sys;
    // The store comes first because the table row carries its number; the caller gets the number
    // back to follow the store past a drop.
    r.gsto_no = new_store(1, id);
    reg_table(r);
    // The last two arguments are the default's text and the column comment. B passes a default
    // with an empty comment and C a comment without a default; ColumnRowsWriteOnlyWhatIsGiven
    // depends on these differences.
    reg_attr(1, id, "A", 0, 0, "INTEGER", -1, false, true, false, 0, 'n', nullptr, nullptr, nullptr);
    reg_attr(1, id, "B", 1, 0, "CHAR", 20, true, false, false, 0, 'n', nullptr, "'x'", "");
    reg_attr(1, id, "C", 2, 0, "INTEGER", -1, false, false, false, 0, 'n', nullptr, nullptr, "the third");
    // A count other than 0 is given here; SettingsOfTheTableRow passes 0 instead and has the
    // column rows counted.
    set_table_field_num(1, id, 3);
    return r.gsto_no;
  }
  // A command runs inside a transaction, so it ends before the commit and a new one begins after
  // the new transaction. The command left open here is the one that the fixture's TearDown ends.
  void next_trans() {
    end_command();
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
  }
  // Counts by a scan keyed on the id alone. A scan that cannot begin counts as 0 rows, the same
  // answer as for rows that are gone.
  int rows(int table, const char* column, int32_t id) {
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[table], column, &key.v, false));
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    return n;
  }
  // Reads the column from the first row with this TABLE_ID; -1 stands for no row, so a test should
  // not expect -1 as a stored value.
  int32_t table_i4(int32_t id, const char* column) {
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[kSysTables], "TABLE_ID", &key.v, false));
    if (!s->begin() || !s->next()) return -1;
    return get_field_i4(s.get(), column);
  }
};

TEST_F(TabDdl, RegisteredTableOpensDropsAndIsGone) {
  uint32_t store = create(6001, "T1");
  next_trans();
  Table* t = open_table(1, "T1", LOCK_IS, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->field_num, 3);
  EXPECT_STREQ(t->fields[1].name, "B");
  EXPECT_EQ(scan_get_field_no(1, 6001, "C"), 2);
  // An unknown column gives -100 and raises nothing, so a caller has to test the result before
  // using it as an index.
  EXPECT_EQ(scan_get_field_no(1, 6001, "Z"), -100);
  char* full = get_table_name(1, 6001);
  ASSERT_NE(full, nullptr);
  // Compares from the first dot on, which leaves the schema's name out of the test. A name without
  // a dot would make substr throw.
  EXPECT_EQ(std::string(full).substr(std::string(full).find('.')), ".T1");
  next_trans();

  drop_table(1, "T1", 2);
  GStore g;
  // The drop has removed the catalog rows but not the store: its number waits in the thread's
  // gsto_drops, and the store can still be found.
  EXPECT_TRUE(get_gstore(store, g));
  Thd* thd = curr_thd();
  EXPECT_NE(std::find(thd->gsto_drops, thd->gsto_drops + thd->gsto_drop_num, store), thd->gsto_drops + thd->gsto_drop_num);
  EXPECT_EQ(cache_get_obj(1, 6001), nullptr);
  // The registry keys its rows by OBJ_ID and the other two tables by TABLE_ID. All three are
  // already empty for this id inside the dropping transaction, before any commit.
  for (int table : {kSysTables, kSysColumns, kSysObjects})
    EXPECT_EQ(rows(table, table == kSysObjects ? "OBJ_ID" : "TABLE_ID", 6001), 0) << table;
  EXPECT_EQ(get_table_name(1, 6001), nullptr);
  next_trans();
  EXPECT_EQ(open_table(1, "T1", LOCK_IS, 1000), nullptr);
  EXPECT_EQ(cells::raised([] { drop_table(1, "T1", 2); }), err::TAB_NO_EXIST);

  // The store was queued, and goes once the delayed drops run.
  drop_delay_gstores();
  EXPECT_FALSE(get_gstore(store, g));
}

TEST_F(TabDdl, RefusalsChangeNothing) {
  create(6010, "SYST", true);
  create(6011, "USED");
  next_trans();
  ASSERT_NE(open_table(1, "USED", LOCK_IS, 1000), nullptr);
  // The key packs 0x28 into the top byte, the database number from bit 32 on and the table id into
  // the low 32 bits: for database 1 and table 6011 it is 0x280000010000177B.
  LockOwner* owner = trans_get_owner((uint64_t{0x28} << 56) | (uint64_t{1} << 32) | 6011u);
  ASSERT_NE(owner, nullptr);
  owner->ref_count = 1;  // as a statement using the table counts it
  create(6012, "BASE");
  // View 6013 is not created; the dependency row alone makes a drop of BASE at level 0 fail.
  reg_depend(1, OBJ_TABLE, 1, 6012, OBJ_VIEW, 1, 6013);
  AuthChecks saved = g_auth_checks;
  // Static because the hook is a plain function pointer: a lambda that captures nothing can still
  // read a static variable, and each case sets it before its call.
  static bool granted;
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return granted; };
  // SYST is refused with and without the privilege, so the system-table check comes before the
  // privilege check. BASE at level 0 is stopped by its dependent view, while at level 1 without
  // the privilege the answer is NO_AUTH.
  struct Case {
    const char* name;
    int level;
    bool granted;
    int err;
  } cases[] = {
      {"SYST", 0, true, err::SYS_OBJ_CHANGE}, {"SYST", 2, false, err::SYS_OBJ_CHANGE},
      {"USED", 2, true, err::TABLE_IN_USE},   {"NOSUCH", 2, true, err::TAB_NO_EXIST},
      {"BASE", 0, true, err::TAB_DEPEND},     {"BASE", 1, false, err::NO_AUTH},
  };
  for (const Case& c : cases) {
    granted = c.granted;
    EXPECT_EQ(cells::raised([&] { drop_table(1, c.name, c.level); }), c.err) << c.name << " " << c.level;
  }
  g_auth_checks = saved;
  // One table row, three column rows and one registry row must remain for each table, which shows
  // that a refusal comes before the first delete.
  for (int32_t id : {6010, 6011, 6012}) {
    EXPECT_EQ(rows(kSysTables, "TABLE_ID", id), 1) << id;
    EXPECT_EQ(rows(kSysColumns, "TABLE_ID", id), 3) << id;
    EXPECT_EQ(rows(kSysObjects, "OBJ_ID", id), 1) << id;
  }
}

TEST_F(TabDdl, SettingsOfTheTableRow) {
  create(6020, "S1");
  // A dropped column's row still counts.
  reg_attr(1, 6020, "D", 3, 0, "INTEGER", -1, false, false, false, 0, 'n', nullptr, nullptr, nullptr);
  reg_attr(1, 6020, "E", 4, 0, "INTEGER", -1, false, false, false, 0, 'n', nullptr, nullptr, nullptr);
  {
    // Both keys together select one row: table 6020, column number 4, which is E.
    KeyCell tid(6020), cno(4);
    CScanRef s(new_cscan(1, sys_tables[kSysColumns], "TABLE_ID", &tid.v, true));
    s->add_key("COL_NO", &cno.v);
    ASSERT_TRUE(s->begin() && s->next());
    Record* r = new_cata_record(s->table);
    // The record sets DELETED and nothing else. The row must keep its TABLE_ID through the update,
    // or the count below would not reach 5.
    set_field_bool(r, s->table, "DELETED", true);
    s->update(r);
  }
  // 0 asks for the rows to be counted: A, B, C, D and the deleted E make 5.
  set_table_field_num(1, 6020, 0);
  EXPECT_EQ(table_i4(6020, "FIELD_NUM"), 5);

  struct Case {
    int32_t before;
    bool set;
    int32_t bits;
    int32_t after;
  } cases[] = {{11, true, 4, 15}, {15, false, 6, 9}};
  // Setting adds bits and clearing removes them: 11 | 4 = 15, and 15 & ~6 = 9. All four bits are
  // cleared first, because setting `before` would otherwise add to what the previous case left.
  for (const Case& c : cases) {
    set_table_acl(1, 6020, false, 15);
    set_table_acl(1, 6020, true, c.before);
    set_table_acl(1, 6020, c.set, c.bits);
    EXPECT_EQ(table_i4(6020, "ACL_MASK"), c.after) << c.before;
  }
}

TEST_F(TabDdl, ColumnRowsWriteOnlyWhatIsGiven) {
  create(6030, "C1");
  KeyCell tid(6030);
  CScanRef s(new_cscan(1, sys_tables[kSysColumns], "TABLE_ID", &tid.v, false));
  ASSERT_TRUE(s->begin());
  int seen = 0;
  while (s->next()) {
    int32_t no = get_field_i4(s.get(), "COL_NO");
    EXPECT_EQ(cata_test_null(s.get(), "COLLATOR"), 1) << no;
    EXPECT_EQ(get_field_char(s.get(), "TIMESTAMP_T"), 'n') << no;
    // B has an empty comment and a default; C a comment and no default.
    EXPECT_EQ(cata_test_null(s.get(), "COMMENTS"), no == 2 ? 0 : 1) << no;
    EXPECT_EQ(cata_test_null(s.get(), "DEF_VAL"), no == 1 ? 0 : 1) << no;
    seen++;
  }
  // Without this count the checks in the loop would also pass on a scan that returns no rows.
  EXPECT_EQ(seen, 3);
}

TEST_F(TabDdl, ReferencedTablesInScanOrder) {
  EXPECT_EQ(get_ref_tab_oids(1, 6040), nullptr);
  Table* t = sys_tables[kSysConstraints];
  // The "P" row must be skipped and the repeated 7 kept, which gives 7, 7, 9 in the order of
  // insertion.
  const std::pair<const char*, int32_t> fks[] = {{"F", 7}, {"P", 0}, {"F", 7}, {"F", 9}};
  int n = 0;
  for (auto [kind, ref] : fks) {
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "TABLE_ID", 6040);
    set_field_i4(r, t, "REF_TABLE_ID", ref);
    set_field_str(r, t, "CONS_NAME", ("K" + std::to_string(n++)).c_str());
    set_field_str(r, t, "CONS_TYPE", kind);
    insert(t, r);
  }
  std::vector<int64_t> got;
  for (List* c = get_ref_tab_oids(1, 6040); c; c = lnext(c)) got.push_back(lfirstl(c));
  EXPECT_EQ(got, (std::vector<int64_t>{7, 7, 9}));
}

}  // namespace

namespace {

TEST_F(TabDdl, ColumnRewriteAndTableSettings) {
  create(6050, "A1");
  // Column B becomes a serial column; its later rewrite drops that sequence.
  create_serial_sequence(1, 1, 6051, 1, 1);
  // The first rewrite ties B to sequence 6051. The second names 6052, and with that 6051 loses its
  // registry entry, seen below as obj_type 0. No sequence 6052 exists; its number is just stored.
  alt_attr(1, 6050, "B2", 1, 0, "BIGINT", -1, false, true, true, 6051, 'n', nullptr, nullptr);
  alt_attr(1, 6050, "B3", 1, 0, "BIGINT", -1, false, true, true, 6052, 'u', nullptr, "7");
  EXPECT_EQ(get_obj_info(1, 6051).obj_type, 0);
  {
    KeyCell tid(6050), cno(1);
    CScanRef s(new_cscan(1, sys_tables[kSysColumns], "TABLE_ID", &tid.v, false));
    s->add_key("COL_NO", &cno.v);
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_STREQ(get_field_str(s.get(), "COL_NAME"), "B3");
    EXPECT_EQ(get_field_i4(s.get(), "SERIAL_ID"), 6052);
    EXPECT_EQ(get_field_char(s.get(), "TIMESTAMP_T"), 'u');
    EXPECT_STREQ(get_field_str(s.get(), "DEF_VAL"), "7");
  }
  // No such column: nothing happens.
  EXPECT_TRUE(alt_attr(1, 6050, "X", 9, 0, "INTEGER", -1, false, false, false, 0, 'n', nullptr, nullptr));

  AuthChecks saved = g_auth_checks;
  static bool granted;
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return granted; };
  granted = true;
  set_table_online(1, "A1", false);
  set_slow_modify(1, "A1", true);
  EXPECT_EQ(table_i4(6050, "ONLINE"), 0);
  EXPECT_EQ(table_i4(6050, "SLOW_MODIFY"), 1);
  EXPECT_EQ(cells::raised([] { set_table_online(1, "NOSUCH", true); }), err::TAB_NO_EXIST);
  granted = false;
  EXPECT_EQ(cells::raised([] { set_slow_modify(1, "A1", false); }), err::NO_AUTH);
  // Still 1: the call refused for want of the privilege wrote nothing.
  EXPECT_EQ(table_i4(6050, "SLOW_MODIFY"), 1);
  g_auth_checks = saved;
}

TEST_F(TabDdl, OwnerChangeMovesTheTableAndItsSynonyms) {
  {
    Table* t = sys_tables[kSysDatabases];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_str(r, t, "DB_NAME", "DB1");
    set_field_i4(r, t, "MAX_USER_ID", 100);
    g_row_layer.insert_table_row(t, r, 0);
  }
  int32_t bob = sys_create_user(1, "BOB", nullptr, "Pw-123456", 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  ASSERT_GT(bob, 0);
  create(6060, "OWNED");
  create(6061, "CLASH");
  {
    // A synonym names its target by schema id and table name, not by table id, so moving the table
    // has to rewrite TARG_SCHE_ID or SYN would point into the old schema.
    Table* t = sys_tables[kSysSynonyms];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "SYNO_ID", 6062);
    set_field_str(r, t, "SYNO_NAME", "SYN");
    set_field_i4(r, t, "TARG_SCHE_ID", 1);
    set_field_str(r, t, "TARG_NAME", "OWNED");
    g_row_layer.insert_table_row(t, r, 0);
  }
  struct Case {
    const char* table;
    const char* owner;
    int err;
  } refused[] = {{"OWNED", "NOBODY", err::USER_NO_EXIST}, {"a.b.c", "BOB", err::OBJ_NAME_ERR},
                 {"NOSUCH", "BOB", err::TAB_NO_EXIST}};
  for (const Case& c : refused) EXPECT_EQ(cells::raised([&] { chg_table_owner(1, c.table, c.owner); }), c.err) << c.table;

  EXPECT_TRUE(chg_table_owner(1, "OWNED", "BOB"));
  int32_t schema = get_schema_id(1, "BOB");
  // Owner and schema are held twice, in the table's row and in its registry entry, and the change
  // has to reach both.
  EXPECT_EQ(table_i4(6060, "USER_ID"), bob);
  EXPECT_EQ(table_i4(6060, "SCHEMA_ID"), schema);
  ObjInfo moved = get_obj_info(1, 6060);
  EXPECT_EQ(moved.schema_id, schema);
  EXPECT_EQ(moved.owner_id, bob);
  {
    KeyCell sid(6062);
    CScanRef s(new_cscan(1, sys_tables[kSysSynonyms], "SYNO_ID", &sid.v, false));
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_EQ(get_field_i4(s.get(), "TARG_SCHE_ID"), schema);
  }
  // BOB's schema now has a table of that name.
  create(6063, "OWNED");
  EXPECT_EQ(cells::raised([] { chg_table_owner(1, "OWNED", "BOB"); }), err::OWNER_HAS_TABLE);
}

}  // namespace
