// Change capture from the catalog side over a node database with the system
// tables: the modify-source and subscriber routines (flags, notices, the
// "load meta" items they send, their refusals), the own-transaction writers
// of stream positions and log file numbers, and what the DDL handlers hand
// the capture hook, recorded in place of the sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_ddl_text.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/modi_catalog.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/stmt/ddl_script.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

namespace {

// One call of the capture hook: "action db/schema/kind/id text [table] force".
std::vector<std::string> sent;

// Takes the place of the sender. The table's name is copied into the entry during the call, so a
// test can still compare it after the table is dropped. A null text is written as "(null)" because
// appending a null pointer to a std::string is undefined.
void record(int32_t action, int32_t db, int32_t schema, int32_t kind, int32_t id, const char* text, const Table* t,
            bool force) {
  std::string s = std::to_string(action) + " " + std::to_string(db) + "/" + std::to_string(schema) + "/" +
                  std::to_string(kind) + "/" + std::to_string(id) + " " + (text ? text : "(null)");
  if (t) s += " [" + std::string(t->name) + "]";
  if (force) s += " force";
  sent.push_back(s);
}

// Lives at namespace scope because the authority check that reads it is a lambda without captures,
// stored in a plain function pointer. SetUp puts it back to false for each test.
bool replication_granted = false;

class ModifyCaptureTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so this check keeps the
    // rows below from being written into tables that were never built.
    if (HasFatalFailure()) return;
    Thd* thd = curr_thd();
    thd->user_id = DBA_USER_ID;
    Table* dbs = sys_tables[kSysDatabases];
    Record* r = new_cata_record(dbs);
    set_field_i4(r, dbs, "DB_ID", 1);
    set_field_str(r, dbs, "DB_NAME", "SYSTEM");
    set_field_i4(r, dbs, "MAX_OBJ_ID", 0x100000);
    // REG_MODIFY starts false here and in the schema rows, so a flag found set later comes from
    // the routine under test.
    set_field_bool(r, dbs, "REG_MODIFY", false);
    set_field_bool(r, dbs, "ONLINE", true);
    insert(dbs, r);
    DBInfo cached{};
    ASSERT_TRUE(get_db_info(1, cached));  // cached, as a serving node has it
    schema_row(1, "SYSDBA");
    schema_row(2, "S2");
    user_row(DBA_USER_ID, "SYSDBA");
    user_row(50, "U50");
    saved_auth_ = g_auth_checks.check_auth;
    // Every kind of object but replication is open to everyone. Replication is granted to the
    // administrator, and to another user only while replication_granted is true and the action is
    // AUTH_CREATE. With user 50 and the flag false the answer is no, which the tests see as error
    // 168.
    g_auth_checks.check_auth = [](int, int user, int, int, int, signed char kind, int action) {
      if (kind == OBJ_REPLICATION) return user == DBA_USER_ID || (replication_granted && action == AUTH_CREATE);
      return true;
    };
    ddl_index_sleep_ms = [](int) {};
    ddl_index_checkpoint = [] {};
    saved_hook_ = g_modi_send_ddl;
    g_modi_send_ddl = record;
    saved_count_ = g_modi_server_count;
    // One log server is reported by default, because bldin_create_modify_source refuses with 1165
    // when the count is 0.
    g_modi_server_count = [] { return 1; };
    sent.clear();
    replication_granted = false;
  }
  void TearDown() override {
    g_modi_send_ddl = saved_hook_;
    g_modi_server_count = saved_count_;
    g_auth_checks.check_auth = saved_auth_;
    // Tests point cmd_text at their own local strings, which are gone by now. This also covers a
    // test that returned early.
    curr_thd()->cmd_text = nullptr;
    for (const char* n : {"T1", "T2", "S2.T3", "T4"}) {
      ObjInfo info = get_obj_info(1, 1, n);
      // A name the test never created comes back with obj_type 0 and is skipped. The ids have to
      // be collected before the base TearDown runs.
      if (info.obj_type) ids_.push_back(info.obj_id);
    }
    TableRowsTest::TearDown();
  }

  // Makes a schema known twice, through add_schema and as a row of the schemas table, since
  // REG_MODIFY is kept in the row. The schema's id doubles as its owner's user id.
  static void schema_row(int32_t id, const char* name) {
    add_schema(1, id, name);
    Table* t = sys_tables[kSysSchemas];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    set_field_bool(r, t, "REG_MODIFY", false);
    insert(t, r);
  }
  static void user_row(int32_t id, const char* name) {
    Table* t = sys_tables[kSysUsers];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    insert(t, r);
  }

  // 0 when the statement succeeded, else its error number; the statement
  // is the running text the capture reads.
  static int run(const std::string& sql) {
    // The cast is needed because cmd_text is a pointer to non-const char. The text belongs to the
    // caller, often a temporary, so the pointer is cleared again before returning.
    curr_thd()->cmd_text = const_cast<char*>(sql.c_str());
    int rc = ddltest::run_ddl_text(sql);
    curr_thd()->cmd_text = nullptr;
    return rc;
  }

  // Calls a routine with text arguments ("null" for NULL) in a transaction
  // of its own, committed on success, rolled back on an error: 0 or the
  // error number.
  static int call(BldinFn fn, std::vector<const char*> args) {
    // Four cells are made however many arguments are given, and those not filled stay NULL. A call
    // with an empty list, as for bldin_switch_file, therefore still hands over valid cells.
    std::vector<QVVar> cells(4);
    // NULL is recognised by the text "null", so a routine cannot be given that word itself as an
    // argument through this helper.
    for (size_t i = 0; i < args.size(); ++i)
      if (strcmp(args[i], "null") != 0) var_write(&cells[i], args[i], static_cast<uint32_t>(strlen(args[i])));
    QVVar r{};
    int rc = 0;
    begin_trans(false);
    try {
      fn(cells.data(), &r);
      commit_trans(curr_thd()->curr_trans);
    } catch (const QVEx& e) {
      // The rollback takes the routine's changes back and the commit after it closes the
      // transaction, so the next call can begin its own. The number is saved first because it is
      // the return value.
      rc = e.err_no;
      rollback_trans(curr_thd()->curr_trans);
      commit_trans(curr_thd()->curr_trans);
    }
    // Reached on success and on a caught error alike, since the handler does not rethrow.
    for (QVVar& c : cells) var_release(&c);
    return rc;
  }

  // Reads the flag from the table row and not from the cache, which lets a test check the two
  // separately. The first matching row counts; -1 means that no row matched, so a missing row is
  // never taken for a cleared flag.
  static int8_t flag_of(int which, const char* key, QVVar* v) {
    CScanRef s(new_cscan(1, sys_tables[which], key, v, false));
    if (!s->begin() || !s->next()) return -1;
    return get_field_bool(s.get(), "REG_MODIFY");
  }
  // Without a key the scan takes the first row, which is the one SetUp wrote for database 1.
  static int8_t db_flag() { return flag_of(kSysDatabases, nullptr, nullptr); }
  static int8_t schema_flag(int32_t id) {
    // The scan gets a pointer to this cell, so the cell has to live until flag_of returns.
    QVVar v{};
    var_set<int32_t>(&v, id);
    return flag_of(kSysSchemas, "SCHEMA_ID", &v);
  }
  static int8_t table_flag(int32_t id) {
    QVVar v{};
    var_set<int32_t>(&v, id);
    return flag_of(kSysTables, "TABLE_ID", &v);
  }
  // Looks in schema 1. A table of S2 has to be asked for with schema 2, as the tests do for T3.
  static int32_t id_of(const char* name) { return get_obj_info(1, 1, name).obj_id; }

  static std::vector<std::string> subscribers() {
    std::vector<std::string> out;
    CScanRef s(new_cscan(1, sys_tables[kSysSubscribers], nullptr, nullptr, false));
    if (s->begin())
      while (s->next())
        out.push_back(std::to_string(get_field_i4(s.get(), "USER_ID")) + ":" + get_field_str(s.get(), "SUBS_NAME"));
    // Sorting makes the result independent of the scan order. The order is that of text: "1:SUB1"
    // comes before "50:SUB1" because '1' is less than '5'.
    std::sort(out.begin(), out.end());
    return out;
  }

  decltype(AuthChecks::check_auth) saved_auth_ = nullptr;
  decltype(g_modi_send_ddl) saved_hook_ = nullptr;
  decltype(g_modi_server_count) saved_count_ = nullptr;
};

// The cases run in order and build on one another. The first five register T1, then schema S2,
// then the whole database, with a repeat of T1 and of S2 that must send nothing; the last three
// take the registrations back. Moving a case changes what the later ones should send.
TEST_F(ModifyCaptureTest, ModifySourceScopesSetTheirFlagAndSendLoadMetaOncePerTable) {
  ASSERT_EQ(run("CREATE TABLE T1 (a INTEGER PRIMARY KEY, b VARCHAR(10))"), 0);
  ASSERT_EQ(run("CREATE TABLE T2 (a INTEGER)"), 0);
  ASSERT_EQ(run("CREATE TABLE S2.T3 (c INTEGER)"), 0);
  int32_t t1 = id_of("T1"), t2 = id_of("T2"), t3 = get_obj_info(1, 2, "T3").obj_id;
  // Builds the expected entry. For T1 in schema 1 it is "8 1/1/", then the value of OBJ_TABLE, a
  // slash, the table's id and " load meta [T1] force".
  auto meta = [](int32_t schema, int32_t id, const char* name) {
    return "8 1/" + std::to_string(schema) + "/" + std::to_string(OBJ_TABLE) + "/" + std::to_string(id) +
           " load meta [" + name + "] force";
  };
  // The table is opened so that its capture bit shows on this node.
  Table* open1 = open_table(1, t1, LOCK_IS);
  ASSERT_NE(open1, nullptr);
  // Starts the descriptor from a known value, so the bits seen below were set by the routines.
  open1->modi_flags = 0;

  // A null table means the whole schema, just as "*" does, and a null or "*" schema means the
  // whole database. The items are the tables whose metadata the call must send.
  struct Case {
    const char* schema;
    const char* table;
    bool create;
    std::vector<std::string> items;
  } cases[] = {
      {"SYSDBA", "T1", true, {meta(1, t1, "T1")}},
      {"SYSDBA", "T1", true, {}},  // registered already: nothing
      {"S2", "*", true, {meta(2, t3, "T3")}},
      {"S2", nullptr, true, {}},
      {"*", nullptr, true, {meta(1, t1, "T1"), meta(1, t2, "T2"), meta(2, t3, "T3")}},
      {nullptr, "T2", true, {}},  // the database again: the table is not looked at
      {"SYSDBA", "T1", false, {}},
      {"*", "T2", false, {}},
      {"S2", "*", false, {}},
  };
  // The loop takes the cases by reference because the checks below recognise a case by its address
  // in the array.
  for (const Case& c : cases) {
    sent.clear();
    int rc = call(c.create ? bldin_create_modify_source : bldin_drop_modify_source,
                  {c.schema ? c.schema : "null", c.table ? c.table : "null"});
    EXPECT_EQ(rc, 0) << c.schema << "." << (c.table ? c.table : "null");
    std::vector<std::string> got = sent;
    // Both lists are sorted, as the order in which the tables of a schema or database are visited
    // is not part of the check.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.items;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << (c.create ? "create " : "drop ") << (c.schema ? c.schema : "null") << "."
                         << (c.table ? c.table : "null");
    // Registering one table shows in its catalog row and as bit 1 of the descriptor that was
    // already open.
    if (&c == &cases[0]) {
      EXPECT_EQ(table_flag(t1), 1);
      EXPECT_EQ(open1->modi_flags & 1, 1);
    }
    if (&c == &cases[2]) {
      EXPECT_TRUE(cache_get_schema_reg_modify(1, 2));
    }
    // Registering the database shows in the row, in the cache and as bit 4 of the open descriptor,
    // next to bit 1 set by the first case.
    if (&c == &cases[4]) {
      EXPECT_EQ(db_flag(), 1);
      EXPECT_TRUE(cache_get_db_reg_modify(1));
      EXPECT_EQ(open1->modi_flags & 4, 4);
    }
  }
  EXPECT_EQ(table_flag(t1), 0);
  // T2 was named in two calls, but with a null or "*" schema, which address the database. Its own
  // flag was never set.
  EXPECT_EQ(table_flag(t2), 0);
  EXPECT_EQ(schema_flag(2), 0);
  EXPECT_EQ(db_flag(), 0);
  EXPECT_FALSE(cache_get_db_reg_modify(1));
  EXPECT_FALSE(cache_get_schema_reg_modify(1, 2));
  // The whole value is compared, so a bit left behind by any scope would show.
  EXPECT_EQ(open1->modi_flags, 0);
}

TEST_F(ModifyCaptureTest, ModifySourceRefusals) {
  ASSERT_EQ(run("CREATE TABLE T1 (a INTEGER)"), 0);
  // Drops the entry that CREATE TABLE recorded, so the emptiness check at the end covers the
  // refused calls alone.
  sent.clear();
  struct Case {
    BldinFn fn;
    const char* schema;
    const char* table;
    int32_t user;
    int err;
  } cases[] = {
      {bldin_create_modify_source, "NO_S", "T1", DBA_USER_ID, 280},
      {bldin_create_modify_source, "NO_S", "*", DBA_USER_ID, 280},
      {bldin_create_modify_source, "SYSDBA", "NO_T", DBA_USER_ID, 191},
      {bldin_drop_modify_source, "SYSDBA", "NO_T", DBA_USER_ID, 191},
      {bldin_create_modify_source, "SYSDBA", "T1", 50, 168},
      {bldin_drop_modify_source, "SYSDBA", "T1", 50, 168},
  };
  for (const Case& c : cases) {
    // The user is changed just for the call and put back, so the next case and the final checks
    // run as the administrator.
    curr_thd()->user_id = c.user;
    EXPECT_EQ(call(c.fn, {c.schema, c.table}), c.err) << c.schema << "." << c.table << " user " << c.user;
    curr_thd()->user_id = DBA_USER_ID;
  }
  // A cluster without a log server.
  g_modi_server_count = [] { return 0; };
  // Without a log server a registration is refused, while a drop still succeeds, even for a table
  // that is not registered.
  EXPECT_EQ(call(bldin_create_modify_source, {"SYSDBA", "T1"}), 1165);
  EXPECT_EQ(call(bldin_drop_modify_source, {"SYSDBA", "T1"}), 0);
  g_modi_server_count = [] { return 1; };
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(table_flag(id_of("T1")), 0);
}

TEST_F(ModifyCaptureTest, SubscribersAndTheirStreams) {
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB1", "SYSDBA"}), 0);
  // A subscriber is identified by name and user together. SUB1 is refused a second time for SYSDBA
  // with 1163, yet accepted for U50 two lines below.
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB1", "SYSDBA"}), 1163);
  EXPECT_NE(strstr(curr_thd()->err_text, "SUB1"), nullptr) << curr_thd()->err_text;
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB1", "U50"}), 0);
  // A NULL in either argument gives 753, checked once for the name and once for the user.
  EXPECT_EQ(call(bldin_create_subscriber, {"null", "U50"}), 753);
  EXPECT_NE(strstr(curr_thd()->err_text, "subs//user"), nullptr) << curr_thd()->err_text;
  EXPECT_EQ(call(bldin_drop_subscriber, {"SUB1", "null"}), 753);
  // An unknown user is 158 and an unknown subscriber is 1164.
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB2", "NOBODY"}), 158);
  EXPECT_EQ(call(bldin_drop_subscriber, {"SUB9", "SYSDBA"}), 1164);
  EXPECT_NE(strstr(curr_thd()->err_text, "SUB9"), nullptr) << curr_thd()->err_text;
  // Names are cut to 127 characters. The two names here differ only at character 131, so both
  // become the same 127 letters N and the second is a duplicate.
  std::string longer(130, 'N');
  EXPECT_EQ(call(bldin_create_subscriber, {(longer + "A").c_str(), "SYSDBA"}), 0);
  EXPECT_EQ(call(bldin_create_subscriber, {(longer + "B").c_str(), "SYSDBA"}), 1163);
  EXPECT_EQ(subscribers(), (std::vector<std::string>{"1:" + std::string(127, 'N'), "1:SUB1", "50:SUB1"}));

  // Another user's subscriber: the replication right or an administrator.
  curr_thd()->user_id = 50;
  // User 50 needs no right for a subscriber of its own; for SYSDBA's it gets 168 until the right
  // is granted.
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB3", "U50"}), 0);
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB3", "SYSDBA"}), 168);
  EXPECT_EQ(call(bldin_drop_subscriber, {"SUB1", "SYSDBA"}), 168);
  replication_granted = true;
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB3", "SYSDBA"}), 0);
  replication_granted = false;
  // SUB3 now exists for two users, and the lookup goes by name alone, so two calls must agree on
  // the id.
  EXPECT_EQ(get_subscriber_id("SUB3"), get_subscriber_id("SUB3"));
  int32_t sub3 = get_subscriber_id("SUB3");
  EXPECT_GT(sub3, 0);
  EXPECT_EQ(get_subscriber_id("SUB9"), 0);

  // Stream positions: none, written in a transaction of their own, read
  // back; the drop takes every partition's row.
  int64_t off = 99;
  EXPECT_EQ(get_stream_pos(sub3, 2, &off), -1);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(call(bldin_create_subscriber, {"SUB4", "U50"}), 0);
  // An uncommitted row is put into the caller's transaction first, to see what set_stream_pos does
  // with it.
  begin_trans(false);
  Table* subs = sys_tables[kSysSubscribers];
  Record* pending = new_cata_record(subs);
  set_field_i4(pending, subs, "DB_ID", 1);
  set_field_i4(pending, subs, "USER_ID", 50);
  set_field_str(pending, subs, "SUBS_NAME", "PENDING");
  set_field_i4(pending, subs, "SUBS_ID", 7);
  insert(subs, pending);
  set_stream_pos(sub3, 2, 5, 4096);
  // The caller's earlier row is committed and its transaction goes on.
  EXPECT_TRUE(curr_thd()->curr_trans != nullptr);
  // This rollback finds nothing of the PENDING row to undo, because set_stream_pos had already
  // committed it; the lookup below still finds the row.
  rollback_trans(curr_thd()->curr_trans);
  commit_trans(curr_thd()->curr_trans);
  EXPECT_GT(get_subscriber_id("PENDING"), 0);
  // A second write for the same subscriber and partition replaces the first: 5 and 4096 become 6
  // and 128. Partition 5 gets a row of its own.
  set_stream_pos(sub3, 2, 6, 128);
  set_stream_pos(sub3, 5, 1, 0);
  EXPECT_EQ(get_stream_pos(sub3, 2, &off), 6);
  EXPECT_EQ(off, 128);
  EXPECT_EQ(get_stream_pos(sub3, 5, &off), 1);
  int32_t sub4 = get_subscriber_id("SUB4");
  // SUB4's position is the control: it must survive when SUB3's rows are removed.
  set_stream_pos(sub4, 2, 3, 30);
  EXPECT_EQ(call(bldin_drop_subscriber, {"SUB3", "U50"}), 0);
  EXPECT_EQ(get_stream_pos(sub3, 2, &off), -1);
  EXPECT_EQ(get_stream_pos(sub3, 5, &off), -1);
  EXPECT_EQ(get_stream_pos(sub4, 2, &off), 3);
  curr_thd()->user_id = DBA_USER_ID;
}

TEST_F(ModifyCaptureTest, ModifyLogFileNumbers) {
  // A missing row reads as 0, the same as a row holding zeros, so a caller cannot tell the two
  // apart by the number.
  EXPECT_EQ(get_modify_log_max_fn(1, 3), 0);
  set_modify_log_min_fn(1, 3, 4);  // no row: nothing
  EXPECT_EQ(get_modify_log_min_fn(1, 3), 0);
  set_modify_log_max_fn(1, 3, 9);  // inserts the row with zeros
  EXPECT_EQ(get_modify_log_max_fn(1, 3), 0);
  // The first call made the row without storing its 9; this second one finds the row and stores 7.
  set_modify_log_max_fn(1, 3, 7);
  set_modify_log_min_fn(1, 3, 2);
  EXPECT_EQ(get_modify_log_max_fn(1, 3), 7);
  EXPECT_EQ(get_modify_log_min_fn(1, 3), 2);
  EXPECT_EQ(get_modify_log_max_fn(1, 4), 0);
  // Below 1: whichever database's row of the partition.
  EXPECT_EQ(get_modify_log_max_fn(0, 3), 7);
}

TEST_F(ModifyCaptureTest, SwitchFileSendsTheStatementUnforced) {
  // A local string is used because cmd_text needs writable characters that last through the call.
  std::string text = "CALL SWITCH_FILE()";
  curr_thd()->cmd_text = text.data();
  EXPECT_EQ(call(bldin_switch_file, {}), 0);
  curr_thd()->cmd_text = nullptr;
  EXPECT_EQ(sent, (std::vector<std::string>{"15 1/0/0/0 CALL SWITCH_FILE()"}));
}

// What each DDL handler passes: action, schema, object kind and id, the
// bare statement text, the table whose columns it defines, force.
TEST_F(ModifyCaptureTest, DdlHandlersCaptureTheirStatement) {
  // Looks the id up at the moment of the call, which matters for tables that a case has yet to
  // create or rename.
  auto tab = [](const char* name) { return std::to_string(id_of(name)); };
  const std::string k = "/" + std::to_string(OBJ_TABLE) + "/";
  // The expected entries are functions because they contain ids that exist only after the
  // statement has run. The cases share T1 and so depend on their order: CREATE TABLE T4 is refused
  // because the rename before it took that name.
  struct Case {
    std::string sql;
    std::function<std::vector<std::string>()> want;
  } cases[] = {
      {"CREATE TABLE T1 (a INTEGER, b INTEGER)",
       [&] { return std::vector<std::string>{"8 1/1" + k + tab("T1") + " CREATE TABLE T1 (a INTEGER, b INTEGER) [T1]"}; }},
      {"CREATE UNIQUE INDEX I1 ON T1 (a)",
       [&] { return std::vector<std::string>{"11 1/1" + k + tab("T1") + " CREATE UNIQUE INDEX I1 ON T1 (a) [T1]"}; }},
      {"ALTER TABLE T1 ADD COLUMN c INTEGER",
       [&] { return std::vector<std::string>{"9 1/1" + k + tab("T1") + " ALTER TABLE T1 ADD COLUMN c INTEGER [T1] force"}; }},
      {"ALTER TABLE T1 RENAME COLUMN c TO d",
       [&] { return std::vector<std::string>{"9 1/1" + k + tab("T1") + " ALTER TABLE T1 RENAME COLUMN c TO d [T1] force"}; }},
      {"TRUNCATE TABLE T1", [&] { return std::vector<std::string>{"13 1/1" + k + tab("T1") + " TRUNCATE TABLE T1"}; }},
      {"ALTER TABLE T1 RENAME TO T4", [&] { return std::vector<std::string>{"9 1/1" + k + tab("T4") + " ALTER TABLE T1 RENAME TO T4"}; }},
      {"CREATE TABLE S2.T3 (a INTEGER)",
       [&] { return std::vector<std::string>{"8 1/2" + k + std::to_string(get_obj_info(1, 2, "T3").obj_id) + " CREATE TABLE S2.T3 (a INTEGER) [T3]"}; }},
      // Refused statements capture nothing.
      {"CREATE TABLE T4 (a INTEGER)", [] { return std::vector<std::string>{}; }},
      {"TRUNCATE TABLE NO_T", [] { return std::vector<std::string>{}; }},
  };
  for (Case& c : cases) {
    sent.clear();
    // The result is left unchecked, since the last two statements are meant to fail; the
    // comparison of entries decides.
    run(c.sql);
    EXPECT_EQ(sent, c.want()) << c.sql;
  }
  // A drop names the object as it was; the table is gone after it.
  std::string t4 = tab("T4");
  // The id was read just before this, as the name can no longer be looked up once the table is
  // dropped.
  sent.clear();
  EXPECT_EQ(run("DROP TABLE T4"), 0);
  EXPECT_EQ(sent, (std::vector<std::string>{"10 1/1" + k + t4 + " DROP TABLE T4"}));
  // User and link statements go with their passwords masked.
  sent.clear();
  std::string user = "CREATE USER U7 IDENTIFIED BY 'Secret_77'";
  curr_thd()->cmd_text = user.data();
  // Called directly, with 77 as the user id and 0 as the schema. The literal 'Secret_77' has 11
  // characters with its quotes, so 11 asterisks are expected.
  ddl_capture_masked(MODI_DDL_CREATE, 0, OBJ_USER, 77);
  curr_thd()->cmd_text = nullptr;
  EXPECT_EQ(sent, (std::vector<std::string>{"8 1/0/" + std::to_string(OBJ_USER) +
                                            "/77 CREATE USER U7 IDENTIFIED BY ***********"}));
  // The masking works on a copy; the running statement keeps its password.
  EXPECT_EQ(user, "CREATE USER U7 IDENTIFIED BY 'Secret_77'");
  // Without a sender nothing is built.
  g_modi_send_ddl = nullptr;
  EXPECT_EQ(run("CREATE TABLE T2 (a INTEGER)"), 0);
  // The one entry left is that of the masked user statement, so CREATE TABLE worked and recorded
  // nothing.
  EXPECT_TRUE(sent.size() == 1);
}

TEST(MaskPasswordLiterals, MasksTheSecretAndKeepsTheRest) {
  // This test has no fixture, so it sets up a current session for itself.
  qvtest::ThdScope scope;
  // Each character of the secret becomes one asterisk, quotes included: 'Secret_1' gives 10 and
  // the bare word Secret1 gives 7. The match ignores case and spans a line break. The link's
  // address literal, PASSWORD EXPIRE and the same words inside a string literal stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CREATE USER U1 IDENTIFIED BY 'Secret_1'", "CREATE USER U1 IDENTIFIED BY **********"},
      {"ALTER USER U1 IDENTIFIED BY Secret1 ACCOUNT UNLOCK", "ALTER USER U1 IDENTIFIED BY ******* ACCOUNT UNLOCK"},
      {"alter user u1 identified\n  by \"Pw\"", "alter user u1 identified\n  by ****"},
      {"CREATE DATABASE LINK L1 CONNECT TO 'h:5236' USER U1 IDENTIFIED BY 'x'",
       "CREATE DATABASE LINK L1 CONNECT TO 'h:5236' USER U1 IDENTIFIED BY ***"},
      {"ALTER USER U1 PASSWORD EXPIRE", "ALTER USER U1 PASSWORD EXPIRE"},
      {"INSERT INTO T VALUES ('IDENTIFIED BY x')", "INSERT INTO T VALUES ('IDENTIFIED BY x')"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(mask_password_literals(c.in), c.out) << c.in;
}

}  // namespace
