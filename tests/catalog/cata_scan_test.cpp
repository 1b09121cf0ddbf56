// The system tables and the catalog scan over a single-node database: store
// numbers, look-ups by name, the SYS_SYSTEM_TABLES rows, the index choice,
// the key case rules, readers and writers at NULLs, empty values and
// unknown columns, and rows written, rewritten and removed through the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "trans/command.h"
#include "types/lob.h"
#include "types/value_obj.h"

namespace {

TEST(SysStoreNo, FollowsSlotTableAndGroups) {
  struct Case {
    int slot, table, groups;
    uint32_t want;
  } cases[] = {
      {1, 1, 1, 2},     // SYS_DATABASES
      {56, 54, 1, 57},  // SYS_AUDIT_DEFS
      {70, 6, 1, 71},   // OBJ_IDX1
      {41, 18, 1, 42},  // DEFINE of SYS_PROCEDURES
      {1, 1, 2, 3},     // SYS_DATABASES, two groups
      {2, 2, 2, 4},     // SYS_SCHEMAS
      {72, 7, 2, 73},   // TAB_IDX1
      {95, 5, 3, 99},
  };
  // With one group the number is the slot plus one: 1 gives 2, 41 gives 42, 56 gives 57. With more
  // groups the shift also depends on the table: for two groups slot 1 of table 1 gives 3, while
  // slot 72 of table 7 still gives 73.
  for (const Case& c : cases)
    EXPECT_EQ(sys_store_no(c.slot, c.table, c.groups), c.want) << c.slot << "/" << c.table << "/" << c.groups;
  for (const SysTableDef& d : sys_tab_defs)
    if (d.store_slot) {
      // Definitions whose store_slot is zero are passed over; for the others the number has to lie
      // above 1, also when there is a single group.
      EXPECT_GT(sys_store_no(d.store_slot, d.table_id, 1), 1u) << d.name;
    }
}

TEST(SysTableDefs, IndexDefinitionsByTable) {
  struct Case {
    const char* table;
    std::vector<std::string> want;
  } cases[] = {{"SYS_USERS", {"USER_IDX", "ALIAS_IDX"}},
               {"SYS_TABLES", {"TAB_IDX1", "TAB_IDX2"}},
               {"SYS_JOBS", {}},
               {nullptr, {}}};
  qvtest::ThdScope thd;
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // A table without indexes and a null name both give an empty list, so the loop body does not
    // run and got stays empty.
    for (List* l = get_sys_idx_defs(c.table); l; l = lnext(l))
      got.push_back(static_cast<const SysIndexDef*>(lfirst(l))->index_name);
    EXPECT_EQ(got, c.want) << (c.table ? c.table : "null");
  }
  // Every index key names a column of its table.
  for (const SysIndexDef& x : idx_attrs) {
    // idx_attrs carries both the name and the id of its table. The table is found by name and its
    // id compared, so an entry edited in only one of the two places fails here.
    const SysTableDef* t = get_sys_table_def(0, x.table_name);
    ASSERT_NE(t, nullptr) << x.index_name;
    EXPECT_EQ(t->table_id, x.table_id) << x.index_name;
  }
}

class SysTablesTest : public SysTablesDbTest {
 protected:
  static Table* tab(SysTab pos) { return sys_tables[pos]; }

  // A SYS_TABLES row of database db.
  void add_table_row(int32_t db, int32_t id, const char* name, const char* comments = nullptr) {
    // Columns not set here stay NULL in the stored row. A null comments pointer stores NULL and ""
    // stores an empty value, a difference that the reader test depends on.
    Table* t = tab(kSysTables);
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_bool(r, t, "ONLINE", true);
    set_field_str(r, t, "COMMENTS", comments);
    g_row_layer.insert_table_row(t, r, 0);
    mc_free(r);
  }

  // Ids of the rows a scan finds, in the order it buffered them.
  static std::vector<int32_t> ids_of(CScan* s, const char* col) {
    // A scan whose begin fails gives an empty list. Otherwise the loop reads to the end, and the
    // scan still counts the last row read as its current one, which a following remove acts on.
    std::vector<int32_t> v;
    if (s->begin())
      while (s->next()) v.push_back(get_field_i4(s, col));
    return v;
  }
};

TEST_F(SysTablesTest, DescriptorsLookUpsAndSystemTableRows) {
  Table* users = get_sys_table(0, "SYS_USERS");
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users, tab(kSysUsers));
  EXPECT_EQ(get_sys_table(0, "sys_users"), users);
  EXPECT_EQ(get_sys_table(2, "SYS_USERS"), nullptr);
  EXPECT_EQ(get_sys_table(0, nullptr), nullptr);
  // With g_cata_caps off the name must match exactly, so the lower-case spelling is not found. The
  // flag is global and has to go back to true for the look-ups that follow.
  g_cata_caps = false;
  EXPECT_EQ(get_sys_table(0, "sys_users"), nullptr);
  g_cata_caps = true;
  EXPECT_EQ(get_sys_table(3, "SYS_AUDIT_DEFS"), tab(kSysAuditDefs));

  EXPECT_EQ(tab(kSysTables)->field_num, 49);
  // Both descriptors point at the same column array, so positions looked up in SYS_TABLES also fit
  // the rows describing the system tables.
  EXPECT_EQ(tab(kSysSystemTables)->fields, tab(kSysTables)->fields);
  EXPECT_EQ(tab(kSysTables)->first_gstore, 8u);
  EXPECT_EQ(length(tab(kSysUsers)->indexes), 2);
  EXPECT_EQ(tab(kSysProcedures)->lob_num, 1);
  // The same number that sys_store_no gives for slot 41 of table 18 with one group.
  EXPECT_EQ(tab(kSysProcedures)->lob_stores[0].gsto_no, 42u);
  EXPECT_EQ(tab(kDual)->tab_kind, 3);
  EXPECT_EQ(tab(kSysEventLog)->tab_kind, 2);

  XVector<SRow*> rows;
  systab_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, SYS_TABLE_NUM);
  int gsto = -1, name = -1;
  for (int i = 0; i < 49; i++) {
    if (!strcmp(tab(kSysTables)->fields[i].name, "GSTO_NO")) gsto = i;
    if (!strcmp(tab(kSysTables)->fields[i].name, "TABLE_NAME")) name = i;
  }
  int null_stores = 0;
  for (int i = 0; i < rows.count; i++) {
    EXPECT_EQ(srow_col_num(rows[i]), 49);
    // Counts the system tables whose GSTO_NO is NULL; the total is compared after the loop.
    null_stores += srow_is_null(rows[i], gsto);
    int len;
    std::string n(reinterpret_cast<const char*>(srow_col(rows[i], name, len)), 0);
    // srow_col reports the length through len, which is known only after the first call, so the
    // string starts out empty and is filled by a second call. The length bounds the text; no
    // terminator is assumed.
    n.assign(reinterpret_cast<const char*>(srow_col(rows[i], name, len)), static_cast<size_t>(len));
    if (n == "SYS_AUDIT_DEFS") {
      int32_t g;
      // The four bytes are copied out instead of being read through an int pointer into the row.
      // The value 57 is slot 56 plus one, as for SYS_AUDIT_DEFS in the store number test.
      memcpy(&g, srow_col(rows[i], gsto, len), 4);
      EXPECT_EQ(g, 57);
    }
  }
  EXPECT_EQ(null_stores, 61);
  // The vector holds only pointers, so the rows are freed before clear drops them.
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
}

TEST_F(SysTablesTest, IndexChoiceAndUnknownColumns) {
  QVVar name{};
  var_write(&name, "T1", 2);
  QVVar id{};
  var_set<int32_t>(&id, 9);
  struct Case {
    SysTab table;
    int db;
    const char* field;
    QVVar* value;
    const char* want_index;  // null: sequential
    int want_keys;
  } cases[] = {
      {kSysTables, 5, "TABLE_NAME", &name, "TAB_IDX1", 2},
      {kSysTables, 5, "TABLE_ID", &id, "TAB_IDX2", 2},
      {kSysTables, 5, nullptr, nullptr, "TAB_IDX1", 1},
      {kSysTables, 0, "TABLE_ID", &id, nullptr, 0},
      {kSysDatabases, 0, "DB_NAME", &name, nullptr, 0},
      {kSysLobs, 5, "TABLE_ID", &id, "LOB_IDX", 2},
  };
  // A database other than 0 adds DB_ID as the first key and a named field adds the second, hence 2
  // keys for database 5 with TABLE_NAME and 1 for the database alone. With database 0 there is no
  // DB_ID key, and TABLE_ID by itself does not select TAB_IDX2, so the scan is sequential with no
  // index keys.
  for (const Case& c : cases) {
    // Both variables get 77, an arbitrary mark: creating the scan may move the counter, but must
    // put this value back.
    int32_t before = curr_thd()->ws_counter = 77;
    CScan* s = new_cscan(c.db, tab(c.table), c.field, c.value, false);
    CScanRef hold(s);
    EXPECT_EQ(curr_thd()->ws_counter, before) << "the caller's counter comes back";
    if (c.want_index) {
      ASSERT_NE(s->index, nullptr) << c.field;
      EXPECT_STREQ(s->index->index_name, c.want_index);
    } else {
      EXPECT_EQ(s->index, nullptr) << c.field;
    }
    EXPECT_EQ(s->index_keys.count, c.want_keys) << (c.field ? c.field : "db only");
    // Keys added later never change the choice.
    s->add_key("DB_ID", &id);
    EXPECT_EQ(s->index_keys.count, c.want_keys);
    EXPECT_EQ(curr_thd()->ws_counter, before);
  }

  // 654 names the missing column; the counter comes back.
  struct Bad {
    SysTab table;
    int db;
    const char* field;
    const char* named;
  } bad[] = {{kSysSnapsrcs, 1, nullptr, "DB_ID"}, {kSysTables, 1, "NO_SUCH", "NO_SUCH"}};
  // In the first case no field is named, yet database 1 asks for a DB_ID key that SYS_SNAPSRCS
  // lacks. In the second DB_ID exists and the named field is the missing one. Since new_cscan
  // throws, there is no scan to hold, and the counter has to be restored on that path too.
  for (const Bad& b : bad) {
    curr_thd()->ws_counter = 5;
    EXPECT_THROW(new_cscan(b.db, tab(b.table), b.field, &id, false), QVEx);
    EXPECT_EQ(curr_thd()->err_no, err::REL_NO_COLUMN);
    EXPECT_EQ(curr_thd()->err_code, 16024);
    EXPECT_NE(strstr(curr_thd()->err_text, b.named), nullptr) << curr_thd()->err_text;
    EXPECT_EQ(curr_thd()->ws_counter, 5);
  }
  // Clears the mark values that the loops above left in the thread.
  curr_thd()->ws_counter = 0;

  // A reader of an unknown column ends and frees the scan (the holder
  // forgets it, so nothing is freed twice).
  CScanRef hold(new_cscan(0, tab(kSysTables), nullptr, nullptr, false));
  EXPECT_THROW(get_field_i4(hold.get(), "NO_SUCH"), QVEx);
  EXPECT_EQ(curr_thd()->err_no, err::REL_NO_COLUMN);
  EXPECT_EQ(hold.get(), nullptr);

  // A writer of an unknown column: 308 at level 7.
  Record* r = new_cata_record(tab(kSysTables));
  EXPECT_THROW(set_field_i4(r, tab(kSysTables), "NO_SUCH", 1), QVEx);
  EXPECT_EQ(curr_thd()->err_no, err::SYS_COL_NOFOUND);
  EXPECT_EQ(curr_thd()->err_level, ERR_SYSEX);
  EXPECT_EQ(curr_thd()->err_code, 5046);
  mc_free(r);
  var_release(&name);
}

TEST_F(SysTablesTest, KeysFollowTheCaseRulesThroughIndexAndSequentialReads) {
  // ORDERS exists in databases 5 and 6 so that a scan limited to one database can be told from one
  // over all. Lines keeps its mixed case to test exact matching.
  add_table_row(5, 100, "ORDERS");
  add_table_row(5, 101, "Lines");
  add_table_row(6, 102, "ORDERS");
  Table* users = tab(kSysUsers);
  Record* u = new_cata_record(users);
  set_field_i4(u, users, "DB_ID", 5);
  set_field_i4(u, users, "USER_ID", 7);
  set_field_str(u, users, "USER_NAME", "ADMIN");
  g_row_layer.insert_table_row(users, u, 0);
  mc_free(u);

  struct Case {
    bool caps;
    SysTab table;
    int db;
    const char* field;
    const char* value;
    std::vector<int32_t> want;
  } cases[] = {
      {true, kSysTables, 5, "TABLE_NAME", "orders", {100}},
      {false, kSysTables, 5, "TABLE_NAME", "orders", {}},
      {false, kSysTables, 5, "TABLE_NAME", "ORDERS", {100}},
      {false, kSysTables, 5, "TABLE_NAME", "Lines", {101}},
      {true, kSysTables, 0, "TABLE_NAME", "ORDERS", {100, 102}},
      {true, kSysUsers, 5, "USER_NAME", "admin", {7}},
      {false, kSysUsers, 5, "USER_NAME", "admin", {7}},
      {false, kSysUsers, 6, "USER_NAME", "ADMIN", {}},
  };
  // With caps on, "orders" finds ORDERS; with caps off it finds nothing. USER_NAME does not follow
  // the flag: "admin" finds ADMIN either way. Database 0 sets no database key, so ORDERS gives
  // both 100 and 102, read sequentially.
  for (const Case& c : cases) {
    g_cata_caps = c.caps;
    QVVar v{};
    var_write(&v, c.value, static_cast<uint32_t>(strlen(c.value)));
    CScanRef s(new_cscan(c.db, tab(c.table), c.field, &v, false));
    std::vector<int32_t> got = ids_of(s.get(), c.table == kSysUsers ? "USER_ID" : "TABLE_ID");
    // The order of rows depends on the access path, so the ids are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.value << " caps " << c.caps << " db " << c.db;
    // Asking again after the end, or after a scan that found nothing, must keep answering false.
    EXPECT_FALSE(s->next());
    var_release(&v);
  }
  g_cata_caps = true;

  // Every row is found through each of its indexes.
  QVVar id{};
  var_set<int32_t>(&id, 101);
  CScanRef by_id(new_cscan(5, tab(kSysTables), "TABLE_ID", &id, false));
  // Without this check a sequential read could find row 101 as well and hide an index entry that
  // was never written. The name cases above went through TAB_IDX1; this one needs TAB_IDX2.
  ASSERT_NE(by_id->index, nullptr);
  EXPECT_EQ(ids_of(by_id.get(), "TABLE_ID"), std::vector<int32_t>{101});
}

TEST_F(SysTablesTest, ReadersAndRewritesAtNullsAndEmptyValues) {
  add_table_row(5, 200, "EMPTY", "");
  add_table_row(5, 201, "NULLS", nullptr);
  QVVar name{};
  struct Case {
    const char* table_name;
    bool comments_null;
  } cases[] = {{"EMPTY", false}, {"NULLS", true}};
  for (const Case& c : cases) {
    var_write(&name, c.table_name, static_cast<uint32_t>(strlen(c.table_name)));
    CScanRef s(new_cscan(5, tab(kSysTables), "TABLE_NAME", &name, false));
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    // The reader returns null for NULL and an allocated empty string for an empty value, which the
    // caller frees. The length is 0 in both cases, so only the pointer or cata_test_null tells
    // them apart.
    char* text = get_field_str(s.get(), "COMMENTS");
    EXPECT_EQ(text == nullptr, c.comments_null) << c.table_name;
    if (text) {
      EXPECT_STREQ(text, "");
      mc_free(text);
    }
    EXPECT_EQ(get_field_len(s.get(), "COMMENTS"), 0);
    EXPECT_EQ(cata_test_null(s.get(), "COMMENTS"), c.comments_null ? 1 : 0);
    // RECORD_NUM and PARTI_KEY were never set by add_table_row: the integer reader turns NULL into
    // 0, the binary reader into a null pointer.
    EXPECT_EQ(get_field_i8(s.get(), "RECORD_NUM"), 0);
    EXPECT_EQ(get_field_bin(s.get(), "PARTI_KEY"), nullptr);
    EXPECT_EQ(get_field_bool(s.get(), "ONLINE"), 1);
    EXPECT_FALSE(s->next());
  }

  // A rewrite of ONLINE alone keeps every other column; PARTI_KEY set by
  // set_field_data with length 0 becomes NULL.
  var_write(&name, "EMPTY", 5);
  {
    // The last argument is true for the scans here that update or remove rows and false for those
    // that only read. The block ends this scan before the next one reads the result.
    CScanRef s(new_cscan(5, tab(kSysTables), "TABLE_NAME", &name, true));
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    Record* r = new_cata_record(tab(kSysTables));
    set_field_bool(r, tab(kSysTables), "ONLINE", false);
    set_field_data(r, tab(kSysTables), "PARTI_KEY", "x", 0);
    s->update(r);
    mc_free(r);
  }
  {
    CScanRef s(new_cscan(5, tab(kSysTables), "TABLE_NAME", &name, false));
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_EQ(get_field_bool(s.get(), "ONLINE"), 0);
    EXPECT_EQ(get_field_i4(s.get(), "TABLE_ID"), 200);
    EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 1);
    EXPECT_EQ(cata_test_null(s.get(), "COMMENTS"), 0);
    EXPECT_EQ(cata_test_null(s.get(), "PARTI_KEY"), 1);
    // init_record copies the row: an insert of the copy is a second row.
    Record* copy = new_cata_record(tab(kSysTables));
    init_record(copy, s.get());
    // Database and name stay the same, so TAB_IDX1 has to accept two rows with equal keys; the new
    // id is what tells them apart later.
    set_field_i4(copy, tab(kSysTables), "TABLE_ID", 202);
    g_row_layer.insert_table_row(tab(kSysTables), copy, 0);
    // The cells are reached through the record, so their values have to be released before the
    // record itself is freed.
    for (int i = 0; i < copy->count; i++) var_release(&copy->cells[i]);
    mc_free(copy);
  }
  {
    CScanRef s(new_cscan(5, tab(kSysTables), "TABLE_NAME", &name, true));
    std::vector<int32_t> got = ids_of(s.get(), "TABLE_ID");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{200, 202}));
    // Remove the current row (the last read), then the other.
    s->remove();
    // Starting the same scan again must show the removal: one of the two rows named EMPTY is left.
    ASSERT_TRUE(s->begin());
    ASSERT_TRUE(s->next());
    EXPECT_FALSE(s->next());
  }
  var_release(&name);

  // The CLOB writers: kind 42 over the caller's text when no conversion.
  Record* r = new_cata_record(tab(kSysViews));
  set_field_clob1(r, tab(kSysViews), "DEFINE", "SELECT 1");
  // The cell holds a pointer to a LOB header instead of the text, so the kind can be checked
  // before the row is stored.
  const Blob* h = static_cast<const Blob*>(r->cells[get_field_no(tab(kSysViews), "DEFINE")].data.ptr);
  EXPECT_EQ(lob_kind(h), 42);
  set_field_i4(r, tab(kSysViews), "DB_ID", 5);
  set_field_str(r, tab(kSysViews), "VIEW_NAME", "V1");
  g_row_layer.insert_table_row(tab(kSysViews), r, 0);
  for (int i = 0; i < r->count; i++) var_release(&r->cells[i]);
  mc_free(r);
  QVVar v{};
  var_write(&v, "V1", 2);
  CScanRef s(new_cscan(5, tab(kSysViews), "VIEW_NAME", &v, false));
  ASSERT_TRUE(s->begin());
  ASSERT_TRUE(s->next());
  // Reading back after the insert goes through the stored row and not the record, which is already
  // freed. The text is a separate allocation that the caller frees.
  char* def = get_field_clob(s.get(), "DEFINE");
  EXPECT_STREQ(def, "SELECT 1");
  mc_free(def);
  var_release(&v);
}

}  // namespace
