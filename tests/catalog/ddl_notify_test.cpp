// Catalog change notices from other nodes, applied by direct calls: each
// action against cached tables, synonyms, temporary tables, schemas and
// databases, and the thread context around table reopening and triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "catalog/cata_db.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_table.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "storage/column_desc.h"
#include "tests/catalog/table_rows_fixture.h"
#include "text/charset.h"
#include "types/qvvar.h"

namespace {

using tabrows::IndexRow;
using tabrows::TableRow;

// Each test puts tables or other objects into the cache, calls on_ddl_notify as an arriving notice
// would, and then checks the cache, the descriptors and the thread fields. Most tables come from
// open_abc, which writes catalog rows and opens the table through the normal path, so a later open
// can load it again from those rows. Hooks stand in for row counts, triggers and sessions and
// record what was called. They are global, so the fixture saves them before a test and puts them
// back afterwards.
QVVar text_value(const char* s) {
  QVVar v{};
  var_set_view(&v, s, static_cast<uint32_t>(strlen(s)));
  return v;
}

// The thread fields a notice may switch, as seen at one moment.
struct ThdView {
  int32_t db, schema, user;
  CharSet* cset;
  int8_t no_lock;
  static ThdView now() {
    Thd* t = curr_thd();
    return {t->db_id, t->schema_id, t->user_id, t->cset, t->no_lock};
  }
  // The character set is compared by address, so even an equal set at another address counts as a
  // change.
  bool operator==(const ThdView& o) const {
    return db == o.db && schema == o.schema && user == o.user && cset == o.cset && no_lock == o.no_lock;
  }
};

class DdlNotify : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    saved_hooks_ = g_ddl_notice_hooks;
    saved_sessions_ = g_db_session_hooks;
    saved_load_ = g_table_load_hooks;
    // Gives tables close_table as their close operation; TearDown replaces it with an empty entry.
    set_obj_kind_ops(OBJ_TABLE,
                     ObjKindOps{[](QVDBObj* o, int keep) { close_table(static_cast<Table*>(o), keep); }, nullptr});
    add_schema(1, 1, "S1");
  }
  void TearDown() override {
    g_ddl_notice_hooks = saved_hooks_;
    g_db_session_hooks = saved_sessions_;
    g_table_load_hooks = saved_load_;
    set_obj_kind_ops(OBJ_TABLE, ObjKindOps{});
    TableRowsTest::TearDown();
  }

  // The unique index on A that open_abc gives table id.
  static int32_t idx_a(int32_t id) { return id + 10000; }

  // Table id with columns A, B and the unique index idx_a(id) on A, opened.
  Table* open_abc(int32_t id, const char* name, int32_t schema = 1) {
    TableRow d;
    d.id = id;
    d.schema = schema;
    d.name = name;
    d.cols = {{"A"}, {"B"}};
    write_table(d);
    IndexRow x;
    x.table = id;
    x.id = idx_a(id);
    x.name = std::string("I_") + name;
    x.keys = "\"A\"";
    x.unique = true;
    write_index(x);
    // open_table is given a database and a name but no schema, so the schema has to be set on the
    // thread first. Afterwards the thread is left in schema 1, whatever it had before.
    curr_thd()->schema_id = schema;
    Table* t = open_table(1, name, LOCK_IS, 1000);
    curr_thd()->schema_id = 1;
    return t;
  }

  DdlNoticeHooks saved_hooks_{};
  DbSessionHooks saved_sessions_{};
  TableLoadHooks saved_load_{};
};

// The descriptor is cached under its name and its id. A rename must remove the old name key, add
// the new one and leave the id lookup on the same object. The lower-case lookup shows that name
// keys ignore case.
TEST_F(DdlNotify, RenameMovesTheNameKeyAndKeepsTheDescriptor) {
  Table* t = open_abc(6001, "T1");
  ASSERT_NE(t, nullptr);
  QVVar name = text_value("T1_RENAMED_LONGER");
  on_ddl_notify(1, 6001, DDL_RENAME_OBJ, 0, &name);
  EXPECT_EQ(cache_get_obj(1, 1, "T1"), nullptr);
  EXPECT_EQ(cache_get_obj(1, 1, "t1_renamed_longer"), t);
  EXPECT_EQ(cache_get_obj(1, 6001), t);
  EXPECT_STREQ(t->name, "T1_RENAMED_LONGER");
  // A short name held inside the cell.
  QVVar inl = text_value("T1B");
  on_ddl_notify(1, 6001, DDL_RENAME_OBJ, 0, &inl);
  EXPECT_EQ(cache_get_obj(1, 1, "T1B"), t);
  // No value: the name stays.
  on_ddl_notify(1, 6001, DDL_RENAME_OBJ, 0, nullptr);
  EXPECT_STREQ(t->name, "T1B");
}

// A notice arrives before the change commits: the descriptor is dropped,
// never loaded from the catalog as it stands before the commit, and the next
// open loads it (after the changer's lock) in the opener's own context.
TEST_F(DdlNotify, ChangesDropTheDescriptorForTheNextOpenToLoad) {
  // Static, so that the hook below can count without capturing anything.
  static int loads;
  g_table_load_hooks.row_num = [](Table*, bool) {
    loads++;
    // A row count no other step sets: finding 42 in record_num later proves that the descriptor
    // was loaded again.
    return int64_t{42};
  };
  int32_t id = 6002;
  for (int32_t action : {DDL_CLOSE_OBJ, DDL_CREATE_INDEX, DDL_REOPEN_INDEX, DDL_DROP_INDEX, DDL_TRUNCATE,
                         DDL_CREATE_TRIGGER, DDL_REOPEN_TRIGGER}) {
    std::string name = "T" + std::to_string(id);
    ASSERT_NE(open_abc(id, name.c_str()), nullptr);
    // The first open has already run the hook, so the count restarts here and covers the notice
    // alone.
    loads = 0;
    Thd* thd = curr_thd();
    // The schema and user are set to values open_abc does not use, so a notice that switched the
    // thread and failed to switch back would show in the comparison.
    thd->schema_id = 77;
    thd->user_id = 88;
    ThdView before = ThdView::now();
    on_ddl_notify(1, id, action, idx_a(id), nullptr);
    EXPECT_EQ(cache_get_obj(1, id), nullptr) << action;
    EXPECT_EQ(loads, 0) << action << ": nothing is read while the change is open";
    EXPECT_TRUE(ThdView::now() == before) << action;
    // The name is looked up in the thread's schema, so it has to be 1 again before the table can
    // be found.
    thd->schema_id = 1;
    Table* again = open_table(1, name.c_str(), LOCK_IS, 1000);
    ASSERT_NE(again, nullptr) << action;
    EXPECT_EQ(again->record_num, 42) << action << ": loaded anew";
    EXPECT_NE(get_index(again, idx_a(id)), nullptr) << action;
    // Every action gets a table of its own, from 6002 to 6008, so no case depends on what an
    // earlier one left behind.
    id++;
  }
}

// An index made on another node reaches this node's writes through the next
// load, with its key check and the modify key of a captured table.
TEST_F(DdlNotify, AnIndexMadeElsewhereIsLoadedWithTheTable) {
  Table* t = open_abc(6020, "T20");
  ASSERT_NE(t, nullptr);
  IndexRow x;
  x.table = 6020;
  x.id = 72;
  x.name = "I_T20_B";
  x.keys = "\"B\"";
  x.unique = true;
  // The row is written after the table was opened, so the cached descriptor cannot know index 72.
  // Only a fresh load finds it beside index 16020, which makes two.
  write_index(x);
  QVVar cons = text_value("UK_T20");
  on_ddl_notify(1, 6020, DDL_CREATE_INDEX, 72, &cons);
  Table* again = open_table(1, "T20", LOCK_IS, 1000);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(get_index(again, 72), nullptr);
  EXPECT_NE(get_index(again, idx_a(6020)), nullptr);
  EXPECT_EQ(length(again->indexes), 2);
}

// A system table is never dropped from the cache: its trigger loads run
// here, unlocked, and the thread's mark comes back.
TEST_F(DdlNotify, TriggersOfSystemTablesLoadUnlockedAndTheMarkIsRestored) {
  Table* t = open_abc(6003, "T3");
  ASSERT_NE(t, nullptr);
  // An ordinary table is marked by hand, so the rows and the index stay those of open_abc. The
  // mark is taken off again before the fixture tears down.
  t->is_sys = 1;
  static std::string calls;
  static bool fail;
  calls.clear();
  fail = false;
  g_ddl_notice_hooks.open_trigger = [](QVDBObj*, int32_t id) {
    // The letter after the id records the thread's mark at the moment of the call, u for unlocked
    // and l for locked. The call is noted before the hook may raise, so a failing load is recorded
    // too.
    calls += "open" + std::to_string(id) + (curr_thd()->no_lock ? "u " : "l ");
    if (fail) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "TRIG");
  };
  g_ddl_notice_hooks.close_trigger = [](QVDBObj*, int32_t id) {
    calls += "close" + std::to_string(id) + (curr_thd()->no_lock ? "u " : "l ");
  };
  // A reopen closes before it opens, both with the mark set, while a drop closes without it. The
  // last case makes the load fail, and the mark must still come back to 0.
  struct Case {
    int32_t action;
    bool fail;
    const char* calls;
  } cases[] = {
      {DDL_CREATE_TRIGGER, false, "open9u "},
      {DDL_REOPEN_TRIGGER, false, "close9u open9u "},
      {DDL_DROP_TRIGGER, false, "close9l "},
      {DDL_CREATE_TRIGGER, true, "open9u "},
  };
  for (const Case& c : cases) {
    calls.clear();
    fail = c.fail;
    curr_thd()->no_lock = 0;
    // The error may leave on_ddl_notify or be handled inside it; the test accepts both and checks
    // only the calls and the mark.
    try {
      on_ddl_notify(1, 6003, c.action, 9, nullptr);
    } catch (const QVEx&) {
    }
    EXPECT_EQ(calls, c.calls) << c.action;
    EXPECT_EQ(curr_thd()->no_lock, 0) << c.action;
  }
  EXPECT_EQ(cache_get_obj(1, 6003), t);
  t->is_sys = 0;
}

TEST_F(DdlNotify, ChangeCaptureSwitches) {
  auto* info = static_cast<DBInfo*>(mc_alloc0(cata_mem, sizeof(DBInfo)));
  info->db_id = 1;
  strcpy(info->name, "NOTIFY_DB");
  cache_add_dbinfo(info->name, info);
  add_schema(1, 2, "S2");
  Table* a = open_abc(6005, "T5A", 1);
  Table* b = open_abc(6006, "T5B", 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The cases build on each other, so their order matters. The database switch is bit 4, the
  // schema switch bit 2 and the table switch bit 1. Table b goes 4, then 6 with its schema, then 2
  // once the database is switched off, then 0. The object is 0, a schema id or a table id,
  // according to the action.
  struct Case {
    int32_t obj;
    int32_t action;
    uint8_t flags_a, flags_b;
  } cases[] = {
      {0, DDL_REG_DB_MODIFY, 4, 4},        {2, DDL_REG_SCHEMA_MODIFY, 4, 6},
      {6005, DDL_REG_TAB_MODIFY, 5, 6},    {0, DDL_UNREG_DB_MODIFY, 1, 2},
      {2, DDL_UNREG_SCHEMA_MODIFY, 1, 0},  {6005, DDL_UNREG_TAB_MODIFY, 0, 0},
  };
  for (const Case& c : cases) {
    on_ddl_notify(1, c.obj, c.action, 0, nullptr);
    EXPECT_EQ(a->modi_flags, c.flags_a) << c.action;
    EXPECT_EQ(b->modi_flags, c.flags_b) << c.action;
  }
  // The switches are also kept in the cache for the database and the schema themselves. Schema 1
  // stays unmarked although its whole database is registered.
  on_ddl_notify(1, 0, DDL_REG_DB_MODIFY, 0, nullptr);
  on_ddl_notify(1, 2, DDL_REG_SCHEMA_MODIFY, 0, nullptr);
  EXPECT_TRUE(cache_get_db_reg_modify(1));
  EXPECT_TRUE(cache_get_schema_reg_modify(1, 2));
  EXPECT_FALSE(cache_get_schema_reg_modify(1, 1));
  cache_del_dbinfo(1);
}

TEST_F(DdlNotify, UncachedIdsDropSynonymsAndTemporaryTables) {
  auto* syn = static_cast<SynonymRec*>(mc_alloc0(cata_mem, sizeof(SynonymRec)));
  syn->head.db_id = 1;
  syn->head.schema_id = 1;
  syn->head.obj_id = 7001;
  syn->head.obj_type = OBJ_SYNONYM;
  syn->head.name = mc_strdup(cata_mem, "SYN1");
  syn->target_schema = 1;
  syn->target_name = mc_strdup(cata_mem, "T1");
  cache_add_synonym(1, 1, "SYN1", syn);
  auto* tmp = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
  tmp->db_id = 1;
  tmp->schema_id = 1;
  tmp->obj_id = 7002;
  tmp->obj_type = OBJ_TABLE;
  tmp->name = mc_strdup(cata_mem, "TMP1");
  cache_add_temp_tab(1, 1, "TMP1", tmp);
  int32_t schema = 0;
  ASSERT_NE(cache_get_synonym(1, 1, "SYN1", schema), nullptr);

  on_ddl_notify(1, 7009, DDL_DROP_OBJ, 0, nullptr);  // nothing of that id
  on_ddl_notify(1, 7001, DDL_DROP_OBJ, 0, nullptr);
  EXPECT_EQ(cache_get_synonym(1, 1, "SYN1", schema), nullptr);
  EXPECT_NE(cache_get_temp_tab(1, 7002), nullptr);
  // A temporary table is dropped from the cache even by a capture notice, where a cached ordinary
  // table would only have its flag set.
  on_ddl_notify(1, 7002, DDL_REG_TAB_MODIFY, 0, nullptr);
  EXPECT_EQ(cache_get_temp_tab(1, 7002), nullptr);
}

TEST_F(DdlNotify, DroppedDatabaseClosesSessionsBeforeLeavingTheCache) {
  auto* info = static_cast<DBInfo*>(mc_alloc0(cata_mem, sizeof(DBInfo)));
  info->db_id = 9;
  strcpy(info->name, "GONE");
  cache_add_dbinfo(info->name, info);
  static int closed_db;
  static bool cached_then;
  closed_db = 0;
  g_db_session_hooks.close_all_dbcs = [](int32_t db) {
    closed_db = db;
    DBInfo seen;
    // Looking the database up from inside the hook proves the order: the entry must still be there
    // while the sessions are being closed.
    cached_then = cache_get_dbinfo(db, seen);
  };
  on_ddl_notify(9, 0, DDL_DROP_DB, 0, nullptr);
  EXPECT_EQ(closed_db, 9);
  EXPECT_TRUE(cached_then);
  DBInfo seen;
  EXPECT_FALSE(cache_get_dbinfo(9, seen));
}

TEST_F(DdlNotify, ActionsForOtherKindsOrNoTargetChangeNothing) {
  Table* t = open_abc(6007, "T7");
  ASSERT_NE(t, nullptr);
  // Kept so that the loop can compare addresses: an index that was closed and loaded again would
  // be a different object.
  Index* xa = get_index(t, idx_a(6007));
  // Column rename outside the table, analysis settings selector 2, codes
  // without an action: the descriptor stays as it was.
  QVVar name = text_value("Z");
  // The table has columns 0 and 1, so 5 and -1 both lie outside it. The rename after the loop uses
  // column 1 and does take effect, turning B into Z.
  struct Case {
    int32_t action, arg;
    QVVar* value;
  } cases[] = {{DDL_RENAME_COL, 5, &name}, {DDL_RENAME_COL, -1, &name}, {DDL_ANA_CFG, 2, nullptr},
               {22, 0, nullptr},          {40, 3, &name},              {DDL_AUTH, 0, nullptr}};
  for (const Case& c : cases) {
    on_ddl_notify(1, 6007, c.action, c.arg, c.value);
    EXPECT_EQ(cache_get_obj(1, 6007), t) << c.action;
    EXPECT_STREQ(t->fields[0].name, "A") << c.action;
    EXPECT_STREQ(t->fields[1].name, "B") << c.action;
    EXPECT_EQ(get_index(t, idx_a(6007)), xa) << c.action;
  }
  on_ddl_notify(1, 6007, DDL_RENAME_COL, 1, &name);
  EXPECT_STREQ(t->fields[1].name, "Z");
  // A system table is neither closed nor renamed.
  for (int32_t action : {DDL_CLOSE_OBJ, DDL_DROP_OBJ, DDL_RENAME_OBJ, DDL_CREATE_INDEX, DDL_TRUNCATE}) {
    on_ddl_notify(1, kSysTablesId, action, 0, &name);
    EXPECT_EQ(cache_get_obj(1, kSysTablesId), sys_tables[kSysTables]) << action;
    // Had the rename gone through, the system table would now be found under Z in its own schema.
    EXPECT_EQ(cache_get_obj(1, sys_tables[kSysTables]->schema_id, "Z"), nullptr) << action;
  }
}

}  // namespace
