// Databases and schemas over the system tables of a single-node database:
// the rows a new database gets, how stored character sets load, offline
// databases refusing logins and staying out of the cache, and schemas
// created, rolled back, looked up and dropped with their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_db.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sysdb.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "storage/trans_hooks.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"
#include "types/auth_check.h"

namespace {

// Fixture for tests that write SYSDATABASES rows and then look at them both raw, through the
// stored_ helpers, and through the descriptor cache. The session hooks are swapped for recorders
// for the length of a test, so closing sessions and checking a login need no real connections.
class DbRows : public SysTablesDbTest {
 protected:
  // The undo handlers come on top of the base managers because RolledBackSchemaLeavesNoCacheEntry
  // takes back rows that were already written.
  void set_up_managers() override {
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  qvtest::TempDir setup_;  // the first passwords of new databases' accounts
  // GoogleTest constructs the fixture before it calls SetUp, so the lock centre is started before
  // the base class opens its database.
  DbRows() { cattest::start_glock_centre(); }
  void SetUp() override {
    SysTablesDbTest::SetUp();
    set_auth_setup_dir(setup_.path().c_str());
    // The variable is process-wide: a value set in the shell that runs the tests would otherwise
    // be visible to the code under test.
    unsetenv("QOVA_SYSDBA_PASSWORD");
    // The hooks must be saved before the next line replaces them, since TearDown puts back
    // whatever is held here.
    saved_hooks_ = g_db_session_hooks;
    g_db_session_hooks = DbSessionHooks{.close_all_dbcs = record_close, .login_conn = accept_login};
    closed_.clear();
  }
  // The temporary directory disappears with setup_ when the fixture is destroyed, which is after
  // TearDown, so the setting is cleared while the directory still exists.
  void TearDown() override {
    set_auth_setup_dir(nullptr);
    g_db_session_hooks = saved_hooks_;
    SysTablesDbTest::TearDown();
  }
  // Commits what the test wrote so far and goes on in a new transaction.
  static void commit_and_go_on() {
    // The command is closed before its transaction commits, and the new pair opens in the opposite
    // order, transaction first and command inside it.
    end_command();
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
  }
  // Only id, name and character set vary between tests. The time zone is passed as the word
  // DEFAULT and the limits keep their initial values.
  static void add_db(int32_t id, const char* name, const char* charset = "UTF8") {
    reg_database(id, name, 1, charset, "DEFAULT", DbLimits{});
  }
  // Reads the column from the table row with a new scan, not from the cached descriptor, so a test
  // sees what was really written. The markers keep a missing row, a NULL and an empty string apart
  // in a failure message.
  static std::string stored_text(int32_t db, const char* column) {
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, false));
    if (!s->begin() || !s->next()) return "<no row>";
    if (cata_test_null(s.get(), column)) return "<null>";
    char* v = get_field_str(s.get(), column);
    std::string r = v ? v : "";
    // The text belongs to the caller; it is copied into r first and freed only then.
    mc_free(v);
    return r;
  }
  // 1 true, 0 false, -1 NULL.
  static int stored_bool(int32_t db, const char* column) {
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, false));
    // A missing row gives -2, so it cannot pass for a NULL (-1) or for false (0).
    if (!s->begin() || !s->next()) return -2;
    return cata_test_null(s.get(), column) ? -1 : get_field_bool(s.get(), column);
  }
  static int32_t stored_i4(int32_t db, const char* column) {
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, false));
    // -99 marks a missing row. It works as a marker because no expected value in these tests is
    // -99.
    return s->begin() && s->next() ? get_field_i4(s.get(), column) : -99;
  }

  // Static because record_close is a plain function without a fixture object. It therefore
  // outlives a single test, and SetUp has to empty it.
  static std::vector<int32_t> closed_;
  static void record_close(int32_t db) { closed_.push_back(db); }
  // The returned number ends up as the session's schema id, which is why the login test expects
  // 42. A hook that returns 0 means the login is refused.
  static int32_t accept_login(int32_t, const char*, const char*, CharSet*) { return 42; }
  DbSessionHooks saved_hooks_{};
};
std::vector<int32_t> DbRows::closed_;

TEST_F(DbRows, NewDatabaseRow) {
  // The lower-case spelling checks that the word DEFAULT is recognised in either case; add_db
  // passes the time zone in upper case.
  add_db(5, "SALES", "default");
  EXPECT_EQ(stored_text(5, "CHAR_SET"), g_def_charset) << "DEFAULT becomes def_charset";
  EXPECT_EQ(stored_text(5, "TIME_ZONE"), g_def_timezone);
  struct {
    const char* column;
    int32_t want;
  } ints[] = {{"MAX_OBJ_ID", 1048576}, {"MAX_USER_ID", 1}, {"MAX_PACK_ID", 1024}, {"MAX_TAB_NUM", -1}};
  for (auto& c : ints) EXPECT_EQ(stored_i4(5, c.column), c.want) << c.column;
  // The wanted values use the coding of stored_bool, so -1 for REG_MODIFY says that the column is
  // NULL in a new row, which is not the same as false.
  struct {
    const char* column;
    int want;
  } bools[] = {{"ONLINE", 1}, {"DROPED", 0}, {"REG_MODIFY", -1}, {"ENABLE_POLICY", 1}, {"ENABLE_ENCRY", 0}};
  for (auto& c : bools) EXPECT_EQ(stored_bool(5, c.column), c.want) << c.column;
}

TEST_F(DbRows, WritingRefusesWhatADescriptorCannotHold) {
  // One byte over the limit: the last case shows that 127 bytes are still accepted.
  std::string long_name(128, 'N');
  struct Case {
    const char* what;
    std::string name, charset, time_zone;
    int err;
  } cases[] = {
      {"name of 128 bytes", long_name, "UTF8", "DEFAULT", err::IDENT_TOO_LONG},
      {"character-set name of 32 bytes", "D1", std::string(32, 'C'), "DEFAULT", err::IDENT_TOO_LONG},
      {"time zone of 16 bytes", "D2", "UTF8", "GMT+08:00-EXTRA-X", err::IDENT_TOO_LONG},
      {"unknown character set", "D3", "KLINGON", "DEFAULT", err::OPEN_DB_ERR},
      {"name of 127 bytes", std::string(127, 'M'), "UTF8", "DEFAULT", 0},
  };
  int32_t id = 20;
  for (const Case& c : cases) {
    // The cases get ids 21 to 25, one each, so the row check of one case can never find a row left
    // by another.
    ++id;
    EXPECT_EQ(cells::raised([&] { reg_database(id, c.name.c_str(), 1, c.charset.c_str(), c.time_zone.c_str(), {}); }),
              c.err)
        << c.what;
    // Looks at the table as well as the error: a refusal has to come before the insert, so a
    // refused id reads as -99 and the accepted one as itself.
    EXPECT_EQ(stored_i4(id, "DB_ID"), c.err ? -99 : id) << c.what << ": row written only when accepted";
  }
}

TEST_F(DbRows, StoredCharacterSetsLoad) {
  struct Case {
    const char* stored;
    const char* loaded;
  } cases[] = {{"gb2312", "GBK"}, {"GB2312", "GBK"}, {"Default", nullptr}, {"UTF8.UTF8_GENERAL_CI", "UTF8.UTF8_GENERAL_CI"}};
  // Each case has its own id and a name built from it, CS31 to CS34, so a lookup by name cannot be
  // answered by the cached descriptor of an earlier case.
  int32_t id = 30;
  for (const Case& c : cases) {
    ++id;
    std::string name = "CS" + std::to_string(id);
    // Written as an older server could have stored it.
    Table* t = sys_tables[kSysDatabases];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", id);
    set_field_str(r, t, "DB_NAME", name.c_str());
    set_field_str(r, t, "CHAR_SET", c.stored);
    set_field_bool(r, t, "ONLINE", true);
    // The insert goes straight to the row layer. reg_database would check and convert the name
    // first, so a value such as gb2312 would not reach the table as written here.
    g_row_layer.insert_table_row(t, r, 0);
    DBInfo info{};
    ASSERT_TRUE(get_db_info(name.c_str(), info)) << c.stored;
    // A null in the loaded column stands for the server default, which is read from g_def_charset
    // when the check runs. The stored word Default thus loads as whatever that is set to.
    EXPECT_STREQ(info.charset_name, c.loaded ? c.loaded : g_def_charset) << c.stored;
    EXPECT_NE(info.charset, nullptr) << c.stored;
  }
  Table* t = sys_tables[kSysDatabases];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", 40);
  set_field_str(r, t, "DB_NAME", "BADCS");
  set_field_str(r, t, "CHAR_SET", "NOSUCHSET");
  g_row_layer.insert_table_row(t, r, 0);
  DBInfo info{};
  // An unknown stored name raises the same error that reg_database gives when such a name is
  // written, instead of returning false as for a database that is not there.
  EXPECT_EQ(cells::raised([&] { get_db_info("BADCS", info); }), err::OPEN_DB_ERR)
      << "never a descriptor without a character set";
}

TEST_F(DbRows, OfflineDatabasesRefuseLoginsAndStayUncached) {
  add_db(6, "HR");
  commit_and_go_on();
  DBInfo info{};
  // The load is by id and the cache check two lines down is by name, so one load has to serve
  // lookups by either key.
  ASSERT_TRUE(get_db_info(6, info));
  EXPECT_TRUE(info.online);
  EXPECT_TRUE(cache_get_dbinfo("HR", info)) << "online: cached";
  // The thread takes its database id from the stored row and its schema id from the login hook;
  // the two checks below cover one each.
  login_database("HR", "U", "pw");
  EXPECT_EQ(curr_thd()->db_id, 6);
  EXPECT_EQ(curr_thd()->schema_id, 42);

  set_database_online("HR", false);
  EXPECT_EQ(closed_, (std::vector<int32_t>{6, 6})) << "its sessions are closed before and after the change";
  EXPECT_FALSE(cache_get_dbinfo("HR", info));
  // An offline database can still be looked up, because the row is there. The cache check after it
  // shows that this load did not enter the descriptor.
  ASSERT_TRUE(get_db_info("HR", info));
  EXPECT_FALSE(info.online);
  EXPECT_FALSE(cache_get_dbinfo("HR", info)) << "offline: never cached";
  // An offline database and an unknown one raise the same error.
  EXPECT_EQ(cells::raised([] { login_database("HR", "U", "pw"); }), err::OPEN_DB_ERR);
  EXPECT_EQ(cells::raised([] { login_database("NOWHERE", "U", "pw"); }), err::OPEN_DB_ERR);

  set_database_online("HR", true);
  login_database("HR", "U", "pw");
  set_database_online("NOWHERE", false);  // nothing happens

  // The database is online again, so only the hook's 0 can cause this refusal, and it has its own
  // error number. TearDown restores the hooks, so nothing is put back here.
  g_db_session_hooks.login_conn = [](int32_t, const char*, const char*, CharSet*) { return 0; };
  EXPECT_EQ(cells::raised([] { login_database("HR", "U", "bad"); }), err::LOGIN_CHK_ERR);
}

TEST_F(DbRows, DropDatabaseDeletesItsRow) {
  add_db(8, "TMPDB");
  EXPECT_TRUE(drop_database(8));
  DBInfo info{};
  // A database without a row is reported by a false return, not by a raised error.
  EXPECT_FALSE(get_db_info(8, info));
}

TEST_F(DbRows, SchemasCreatedAndLookedUp) {
  add_db(9, "APP");
  int32_t own = create_schema(9, "ALICE", 7, true, false, nullptr);
  EXPECT_EQ(own, 7) << "a default schema takes its user's id";
  int32_t extra = create_schema(9, "REPORTS", 7, false, false, "monthly");
  EXPECT_EQ(extra, FIRST_USER_ID) << "others take ids from the database's user-id counter, past the built-in "
                                      "accounts' ids (1 is SYSDBA's default schema)";
  // The lookup ignores case: the schema was created as REPORTS.
  EXPECT_EQ(get_schema_id(9, "reports"), extra);
  EXPECT_EQ(get_schema_owner(9, extra), 7);
  // The name is handed over as allocated text, and the caller frees it.
  char* n = get_schema_name(9, extra);
  EXPECT_STREQ(n, "REPORTS");
  mc_free(n);
  EXPECT_TRUE(schema_exists(9, own));
  EXPECT_FALSE(schema_exists(9, 99));
  // 0 means that there is no such schema.
  EXPECT_EQ(get_schema_id(9, "NOBODY"), 0);

  // Without this the next lookup would be answered from the cache and would prove nothing about
  // the stored row.
  cache_del_schema(9, "REPORTS");
  EXPECT_EQ(get_schema_id(9, "REPORTS"), extra) << "found again through its row";

  EXPECT_EQ(cells::raised([] { create_schema(9, nullptr, 7, false, false, nullptr); }), err::BAD_SCHEMA);
  std::string long_name(128, 'S');
  EXPECT_EQ(cells::raised([&] { create_schema(9, long_name.c_str(), 7, false, false, nullptr); }),
            err::IDENT_TOO_LONG);
}

TEST_F(DbRows, RolledBackSchemaLeavesNoCacheEntry) {
  add_db(10, "APP2");
  // The database is committed on its own, so the rollback below takes back the schema and leaves
  // the database in place.
  commit_and_go_on();
  int32_t id = create_schema(10, "GONE", 3, false, false, nullptr);
  // The entry is in the cache before the transaction has committed, so a rollback has to remove it
  // as well as the row.
  EXPECT_EQ(cache_get_schema_id(10, "GONE"), id);
  end_command();
  // These are the steps of commit_and_go_on with the rollback placed between the end of the
  // command and the commit.
  rollback_trans(nullptr);
  commit_trans(nullptr);
  begin_trans(false);
  begin_command(false);
  // The cache is asked on its own first. get_schema_id consults both places, so it alone could not
  // tell a stale entry from a surviving row.
  EXPECT_EQ(cache_get_schema_id(10, "GONE"), 0);
  EXPECT_EQ(get_schema_id(10, "GONE"), 0) << "no row either";
}

TEST_F(DbRows, DropSchemaRefusals) {
  add_db(11, "APP3");
  create_schema(11, "BOB", 4, true, false, nullptr);
  int32_t sales = create_schema(11, "SALES", 4, false, false, nullptr);
  reg_obj_info(11, 4, sales, 0x100000, "ORDERS", OBJ_TABLE, false);
  // The checks are process-wide, so they are kept here and put back at the end of the test.
  AuthChecks saved = g_auth_checks;
  // Every right is granted, so the refusals in the table below come from the state of the schemas
  // and not from missing rights.
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  // The transaction uses the table.
  uint64_t obj_lock = (uint64_t{0x28} << 56) | (uint64_t{11} << 32) | 0x100000u;
  // The key carries the database number, 11, from bit 32 upwards and the object id 0x100000 in the
  // low bits, so the lock is on ORDERS itself.
  lock(obj_lock, LOCK_S, -1);
  LockOwner* owner = trans_get_owner(obj_lock);
  ASSERT_NE(owner, nullptr);
  owner->ref_count = 1;  // as opening the table counts it
  struct Case {
    const char* what;
    const char* name;
    int err;
  } cases[] = {
      {"a user's default schema", "BOB", err::DROP_DEF_SCHEMA},
      {"neither schema nor user", "NOPE", err::SCHEMA_NOT_EXIST},
      {"a table the transaction uses", "SALES", err::TABLE_IN_USE},
  };
  for (const Case& c : cases) EXPECT_EQ(cells::raised([&] { drop_schema(11, c.name, 0); }), c.err) << c.what;
  // The refusal for SALES must come before anything is deleted, so both the schema and the entry
  // of its table are still found.
  EXPECT_EQ(get_schema_id(11, "SALES"), sales) << "nothing dropped";
  EXPECT_EQ(get_obj_info(11, 0x100000).obj_type, OBJ_TABLE);
  // The count goes back to 0 before the lock is released, the reverse of how the two were set up.
  owner->ref_count = 0;
  unlock(obj_lock, LOCK_S);

  // ORDERS is no longer in use and SALES is nobody's default schema, so the denied right is the
  // only reason left to refuse.
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return false; };
  EXPECT_EQ(cells::raised([&] { drop_schema(11, "SALES", 0); }), err::NO_AUTH);
  g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  // ORDERS is a registry entry without table rows, which a table drop
  // refuses (191): it goes before the cascade.
  delete_obj_info(11, 0x100000);
  // The session is placed inside the schema it is about to drop, as user 4. BOB's default schema
  // has id 4 because it takes its user's id, and that is where the session must land.
  curr_thd()->schema_id = sales;
  curr_thd()->user_id = 4;
  drop_schema(11, "SALES", 1);
  EXPECT_EQ(get_schema_id(11, "SALES"), 0);
  EXPECT_EQ(curr_thd()->schema_id, 4) << "the session's own schema replaces the dropped one";
  g_auth_checks = saved;
}

// The script runner sees the committed SYSTEM row; a failing piece is
// skipped and the pieces after it still run, without its queued compile
// errors.
std::vector<std::string> ran;
// Runs parallel to ran and saw_no_queued_error: entry i of each belongs to the i-th piece that was
// run.
std::vector<bool> saw_system_row;
std::vector<bool> saw_no_queued_error;

// Stands in for the statement runner. It notes the piece before it can fail, so a failing piece is
// listed too, and a text containing BAD first queues a compile error and then raises. If the
// caller left that error queued, the next piece would record false.
void record_stmt(char* text, int) {
  ran.emplace_back(text);
  CScanRef s(new_cscan(0, sys_tables[kSysDatabases], nullptr, nullptr, false));
  KeyCell id(1);
  s->add_key("DB_ID", &id.v);
  saw_system_row.push_back(s->begin());
  saw_no_queued_error.push_back(curr_thd()->parse_errors == nullptr);
  if (strstr(text, "BAD")) {
    add_parse_error(err::PARSE);
    qv_raise(ERR_ERROR, err::PARSE);
  }
}

TEST_F(DbRows, SystemDatabaseCreatedOnce) {
  std::string home = os("bin");
  mkdir(home.c_str(), 0770);
  FILE* f = fopen((home + "/qova_init.sql").c_str(), "wb");
  // Written in binary mode so that the line ends stay as given. NOT RUN has no separator after it,
  // so it is not a piece and never reaches the runner.
  fputs("CREATE ONE\r\n/\r\nBAD TWO\r\n/\r\nCREATE THREE\r\n/\r\nNOT RUN", f);
  fclose(f);
  ScriptHooks saved = g_script_hooks;
  const char* shipped = g_shipped_script;
  g_script_hooks.run_first_stmt = record_stmt;
  g_shipped_script = "SHIPPED ONE\r\n/\r\nSHIPPED TWO\r\n/\r\n";
  // The three vectors are globals shared with the next test, so they are emptied before use.
  ran.clear();
  saw_system_row.clear();
  saw_no_queued_error.clear();
  // The fixture's own transaction is finished first; the creation then starts on a thread with no
  // transaction open, and a new one is begun for the reads further down.
  end_command();
  commit_trans(nullptr);
  EXPECT_TRUE(create_system_database(home.c_str()));
  // BAD TWO is listed because it was started, and CREATE THREE after it shows that one failing
  // site piece does not end the run.
  EXPECT_EQ(ran, (std::vector<std::string>{"SHIPPED ONE", "SHIPPED TWO", "CREATE ONE", "BAD TWO", "CREATE THREE"}))
      << "the shipped packages first, then the site's script";
  EXPECT_EQ(saw_system_row, (std::vector<bool>(5, true)));
  EXPECT_EQ(saw_no_queued_error, (std::vector<bool>(5, true)));
  EXPECT_EQ(curr_thd()->parse_errors, nullptr);
  EXPECT_EQ(curr_thd()->err_no, 0) << "the failure goes no further";
  EXPECT_FALSE(create_system_database(home.c_str())) << "a second start finds it";
  EXPECT_EQ(ran.size(), 5u) << "the scripts run once";
  g_shipped_script = shipped;
  g_script_hooks = saved;
  begin_trans(false);
  begin_command(false);
  EXPECT_EQ(stored_i4(1, "DB_ID"), 1);
  // A missing row would read as -99, so the -1 is what the row itself gives.
  EXPECT_EQ(stored_i4(1, "USER_ID"), -1);
  EXPECT_EQ(stored_text(1, "DB_NAME"), "SYSTEM");
  EXPECT_EQ(stored_text(1, "CHAR_SET"), "UTF8.UTF8_GENERAL_CI");
  EXPECT_EQ(stored_bool(1, "ONLINE"), 1);
  EXPECT_EQ(stored_bool(1, "REG_MODIFY"), -1);
  DBInfo info{};
  // Nothing in this test has called get_db_info, so the descriptor can only have been cached by
  // the creation.
  EXPECT_TRUE(cache_get_dbinfo(1, info)) << "loaded for the first login";
}

// The shipped packages are part of every system database: a piece of theirs
// that fails, or none built in, stops the creation with 1303 before the
// site's script runs, and the thread is left in its own database.
TEST_F(DbRows, ShippedPackagesThatFailStopTheCreation) {
  std::string home = os("bin");
  mkdir(home.c_str(), 0770);
  FILE* f = fopen((home + "/qova_init.sql").c_str(), "wb");
  fputs("CREATE SITE\r\n/\r\n", f);
  fclose(f);
  ScriptHooks saved = g_script_hooks;
  const char* shipped = g_shipped_script;
  g_script_hooks.run_first_stmt = record_stmt;
  end_command();
  commit_trans(nullptr);
  // The first script is absent altogether. In the second the failing piece is number two, and the
  // message has to name that position.
  struct Case {
    const char* script;
    const char* why;
  } cases[] = {{nullptr, "not built into the server"}, {"SHIPPED ONE\r\n/\r\nBAD SHIPPED\r\n/\r\n", "第2段"}};
  for (const Case& c : cases) {
    g_shipped_script = c.script;
    ran.clear();
    // Taken afresh for each case, so the check after the catch compares with the database the
    // thread was in just before the call.
    int32_t db = curr_thd()->db_id;
    try {
      run_init_scripts(home.c_str());
      // Reached only if nothing was raised, which is itself a failure in both cases.
      ADD_FAILURE() << "ran " << (c.script ? c.script : "nothing");
    } catch (const QVEx&) {
      EXPECT_EQ(curr_thd()->err_no, err::SHIPPED_SCRIPT);
      EXPECT_NE(strstr(curr_thd()->err_text, c.why), nullptr) << curr_thd()->err_text;
    }
    EXPECT_EQ(curr_thd()->db_id, db);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), std::string("CREATE SITE")), 0) << "the site's script waits";
  }
  g_shipped_script = shipped;
  g_script_hooks = saved;
  begin_trans(false);
  begin_command(false);
}

// Only a slash on a line of its own between CR LF pairs separates pieces. A slash between bare
// line feeds stays inside its piece, text after the last separator is dropped, and empty pieces
// are kept: two separators in a row give two empty strings.
TEST(InitScript, PiecesEndAtSeparators) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"A\r\n/\r\nB\r\n/\r\n", {"A", "B"}},
      {"A\r\n/\r\nB without separator", {"A"}},
      {"A\n/\nB\r\n/\r\n", {"A\n/\nB"}},
      {"", {}},
      {"\r\n/\r\n\r\n/\r\n", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_init_script(c.text), c.pieces) << c.text;
}

}  // namespace
