// The security catalog over the system tables of a single-node database:
// built-in accounts and their first passwords, the privilege matrix, the
// errors of account, role and grant changes, login refusals, revokes
// passed down the grant chain, and the change notices to other nodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_auth_cache.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_passwd.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/heap_redo.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "trans/commit.h"
#include "trans/command.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {

// Runs the account, role, grant and label functions on real system tables and checks each result
// through the calls a server would make: a login, a privilege check or a label lookup. Changes go
// to the rows and to caches held per database; logins and checks answer from the caches, so
// several tests empty them and call load_sys_auths to prove that the rows say the same. Nearly
// every test starts with init_sys_auths, which creates the built-in accounts. Change notices wait
// for the commit, so the notice test moves from transaction to transaction with next_trans and
// feeds the recorded bytes back in as a receiver would.
constexpr int32_t kDb = 5;
// The object type passed with the object numbers below; a right's bit depends on the type as well
// as on the action.
constexpr int8_t kTable = 5;
constexpr uint64_t kLocal = 0x7F000001;  // 127.0.0.1

// The catalog's clock: the server clock once it runs, else the system's.
int64_t now_for_tests() {
  // Zero means the server clock has not been started, and the system time is taken instead.
  if (int64_t t = sys_time_us.load()) return t;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Both sources have to give microseconds: seconds times 1000000 plus nanoseconds divided by
  // 1000.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class Security : public SysTablesDbTest {
 protected:
  qvtest::TempDir setup;
  // The tests roll transactions back, in TearDown and through next_trans(false), so heap rows and
  // B-tree entries both need their undo handlers.
  void set_up_managers() override {
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  // The constructor runs before SetUp, so the lock centre is up by the time the base class builds
  // the database.
  Security() { cattest::start_glock_centre(); }
  void SetUp() override {
    SysTablesDbTest::SetUp();
    // First passwords are written to a directory of this test. TearDown resets the path to null
    // while the directory object still exists.
    set_auth_setup_dir(setup.path().c_str());
    // A value inherited from the shell would otherwise decide the administrator's first password.
    unsetenv("QOVA_SYSDBA_PASSWORD");
    add_db(kDb);
  }
  void TearDown() override {
    // End the test's transaction through its callbacks, so that notices it
    // kept for its commit are let go before the next test of the process.
    end_command();
    // The rollback undoes the changes and commit_trans then closes the transaction; a new
    // transaction and command are opened for the base class's TearDown.
    rollback_trans(nullptr);
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
    // The caches outlive the test's database, so accounts left in them would show up in the next
    // test of the same process.
    cache_remove_all_auths(1);
    cache_remove_all_auths(kDb);
    set_auth_setup_dir(nullptr);
    SysTablesDbTest::TearDown();
  }
  static void add_db(int32_t db) {
    Table* t = sys_tables[kSysDatabases];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "DB_NAME", ("DB" + std::to_string(db)).c_str());
    // The starting value lies well above the built-in ids, which run up to 15 in these tests.
    set_field_i4(r, t, "MAX_USER_ID", 100);
    g_row_layer.insert_table_row(t, r, 0);
    // The record stays the caller's after the insert and is freed here.
    mc_free(r);
  }
  std::string pwd_file(const std::string& name) {
    std::string text = qvtest::read_file(setup / name);
    EXPECT_EQ(text.size(), 21u) << name << ": twenty characters and a line end";
    return text.substr(0, text.find('\n'));
  }
  // The id carries both outcomes: a positive value is the user's id, anything else one of the
  // LOGIN_ refusal codes. The check inside holds the returned flag to that rule on every call.
  static int32_t login(int32_t db, const char* user, const char* pw, uint64_t ip = kLocal) {
    int32_t id = 0;
    int8_t prio = 0;
    QuotaCtl q{};
    bool ok = sys_check_login(db, user, pw, ip, &id, &prio, &q);
    EXPECT_EQ(ok, id > 0) << user;
    return id;
  }
};

TEST_F(Security, BuiltinAccountsFirstPasswordsAndReload) {
  // The variable has to be set before init_sys_auths, which reads it while creating the accounts.
  // It applies to database 1; kDb is initialised under the same setting and still writes a random
  // password for ADMIN to a file.
  setenv("QOVA_SYSDBA_PASSWORD", "Env-Pw-1", 1);
  init_sys_auths(1, "SYSDBA");
  init_sys_auths(kDb, "ADMIN");
  unsetenv("QOVA_SYSDBA_PASSWORD");

  // SYSTEM's administrator takes the environment's password and no file;
  // every other account a random one in a 0600 file.
  EXPECT_FALSE(qvtest::read_file(setup / "sysdba.pwd").size());
  // The lower-case name reaches SYSDBA, so login names are matched without regard to case.
  EXPECT_EQ(login(1, "sysdba", "Env-Pw-1"), DBA_USER_ID);
  struct stat st {};
  ASSERT_EQ(stat((setup / "syssso.pwd").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string sso = pwd_file("syssso.pwd");
  EXPECT_EQ(login(1, "SYSSSO", sso.c_str()), SSO_USER_ID);
  EXPECT_EQ(login(1, "SYSAUDITOR", pwd_file("sysauditor.pwd").c_str()), AUDITOR_USER_ID);
  // The password is the right one and the answer is still LOGIN_LOCKED, so GUEST is created
  // locked.
  EXPECT_EQ(login(1, "GUEST", pwd_file("guest.pwd").c_str()), LOGIN_LOCKED);
  // Files of databases other than 1 carry the database number in front, which keeps the accounts
  // of several databases apart in one directory.
  std::string admin = pwd_file("5.admin.pwd");
  EXPECT_NE(admin, sso) << "each account draws its own";
  EXPECT_EQ(login(kDb, "ADMIN", admin.c_str()), DBA_USER_ID);
  // In kDb the administrator is named ADMIN, so SYSDBA is unknown there whatever the password.
  EXPECT_EQ(login(kDb, "SYSDBA", "Env-Pw-1"), LOGIN_NO_USER);

  // Users and roles share one range of ids. get_user_id finds both kinds, while get_role_id gives
  // 0 for a plain user; an unknown name gives 0 from both.
  const struct {
    const char* name;
    int id;
    bool role;
  } names[] = {{"ADMIN", 1, false},          {"SYSSSO", 2, false},          {"SYSAUDITOR", 3, false},
               {"GUEST", 4, false},          {"DB_ADMIN", 10, true},        {"DB_POLICY_ADMIN", 11, true},
               {"DB_POLICY_OPER", 12, true}, {"DB_AUDIT_ADMIN", 13, true},  {"DB_AUDIT_OPER", 14, true},
               {"public", 15, true},         {"NOBODY", 0, false}};
  for (const auto& n : names) {
    EXPECT_EQ(get_user_id(kDb, n.name), n.id) << n.name;
    EXPECT_EQ(get_role_id(kDb, n.name), n.role ? n.id : 0) << n.name;
  }

  // The row keeps a salted verifier, never the password.
  {
    QVVar key{};
    // The length 6 is that of SYSDBA. The name exists in database 1 and not in kDb, so the first
    // row found is the account meant.
    var_write(&key, "SYSDBA", 6);
    CScanRef s(new_cscan(1, sys_tables[kSysUsers], "USER_NAME", &key, false));
    ASSERT_TRUE(s->begin() && s->next());
    char* v = get_field_clob(s.get(), "PASSWORD");
    // rfind from position 0 can match at the start of the text and nowhere else, so this is a
    // prefix test.
    EXPECT_EQ(std::string(v).rfind("pbkdf2-sha256$4096$", 0), 0u) << v;
    EXPECT_EQ(std::string(v).find("Env-Pw-1"), std::string::npos);
    EXPECT_TRUE(check_pass_verifier(v, "Env-Pw-1"));
    EXPECT_FALSE(check_pass_verifier(v, "Env-Pw-2"));
    // The text from get_field_clob belongs to the caller and is freed here, as is the key.
    mc_free(v);
    var_release(&key);
  }

  // Emptied caches come back from the rows; dropped rows leave nothing.
  cache_remove_all_auths(kDb);
  // Emptying caches that are already empty must do no harm.
  cache_remove_all_auths(kDb);
  // The rows are still in place, yet the user is unknown: a login looks in the cache and does not
  // fall back to the tables.
  EXPECT_EQ(login(kDb, "ADMIN", admin.c_str()), LOGIN_NO_USER);
  load_sys_auths(kDb);
  EXPECT_EQ(login(kDb, "ADMIN", admin.c_str()), DBA_USER_ID);
  // The administrator's right to drop a stranger's table comes from role membership and grants, so
  // this shows that those were loaded along with the users.
  EXPECT_TRUE(sys_check_auth(kDb, DBA_USER_ID, 700, 0, 9, kTable, AUTH_DROP));
  drop_all_auths(kDb);
  EXPECT_EQ(get_user_id(kDb, "ADMIN"), 0);
  EXPECT_EQ(login(1, "sysdba", "Env-Pw-1"), DBA_USER_ID) << "other databases keep theirs";
}

TEST_F(Security, PrivilegeMatrix) {
  init_sys_auths(kDb, "ADMIN");
  const char* pw = "Pw-123456";
  int alice = sys_create_user(kDb, "ALICE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int bob = sys_create_user(kDb, "BOB", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int carol = sys_create_user(kDb, "CAROL", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int dave = sys_create_user(kDb, "DAVE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int erin = sys_create_user(kDb, "ERIN", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int frank = sys_create_user(kDb, "FRANK", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  // The third argument is the role's first member. CAROL is in R_INNER and R_INNER in R_OUTER, so
  // a grant to R_OUTER reaches her in two steps.
  sys_cre_role(kDb, "R_INNER", "CAROL");
  sys_cre_role(kDb, "R_OUTER", nullptr);
  sys_add_user_to_role(kDb, "R_OUTER", "R_INNER");
  // Table 500 in schema 7 owned by ALICE; table 600 in schema 8.
  sys_grant(kDb, alice, alice, "BOB", 500, kTable, auth_bit(AUTH_READ, kTable), false);
  sys_grant(kDb, alice, alice, "R_OUTER", 500, kTable, auth_bit(AUTH_INSERT, kTable), false);
  sys_grant(kDb, alice, alice, "PUBLIC", 600, kTable, auth_bit(AUTH_READ, kTable), false);
  // A negative object number stands for a whole schema: -7 covers every object of this type in
  // schema 7, so ERIN may update table 502 without a grant on it, but not table 600 in schema 8.
  sys_grant(kDb, -1, DBA_USER_ID, "ERIN", -7, kTable, auth_bit(AUTH_UPDATE, kTable), false);
  // Object 0 with DB_OBJ_TYPE is the database itself. FRANK's DROP there also lets him drop single
  // tables, as the ANY right case shows.
  sys_grant(kDb, -1, DBA_USER_ID, "FRANK", 0, DB_OBJ_TYPE, auth_bit(AUTH_DROP, DB_OBJ_TYPE), false);

  // Each refusal differs from a granted case in one respect, such as the right, the object or the
  // schema, so a failure points at the part of the check that went wrong. The internal user -1
  // passes without a grant, and user 0 has no rights. Owning an object gives no right on the
  // database, and an action of 64, one past the last bit of a 64-bit mask, has to be refused
  // rather than shifted.
  struct Case {
    const char* what;
    int user, obj, schema, owner;
    int8_t type;
    int action;
    bool want;
  } cases[] = {
      {"owner", alice, 500, 7, alice, kTable, AUTH_DROP, true},
      {"direct grant", bob, 500, 7, alice, kTable, AUTH_READ, true},
      {"direct grant, other right", bob, 500, 7, alice, kTable, AUTH_DELETE, false},
      {"direct grant, other object", bob, 501, 7, alice, kTable, AUTH_READ, false},
      {"role of a role", carol, 500, 7, alice, kTable, AUTH_INSERT, true},
      {"role does not give read", carol, 500, 7, alice, kTable, AUTH_READ, false},
      {"PUBLIC", dave, 600, 8, alice, kTable, AUTH_READ, true},
      {"nothing", dave, 500, 7, alice, kTable, AUTH_READ, false},
      {"schema-wide", erin, 502, 7, alice, kTable, AUTH_UPDATE, true},
      {"schema-wide, other schema", erin, 600, 8, alice, kTable, AUTH_UPDATE, false},
      {"database-wide ANY right", frank, 600, 8, alice, kTable, AUTH_DROP, true},
      {"database-wide right asked", frank, 0, 0, 0, DB_OBJ_TYPE, AUTH_DROP, true},
      {"owner is no database right", alice, 0, 0, alice, DB_OBJ_TYPE, AUTH_DROP, false},
      {"DUAL", dave, DUAL_OBJ_ID, 1, 1, kTable, AUTH_READ, true},
      {"internal user", -1, 500, 7, alice, kTable, AUTH_DELETE, true},
      {"no user", 0, 500, 7, alice, kTable, AUTH_READ, false},
      {"DBA through DB_ADMIN", DBA_USER_ID, 500, 7, alice, kTable, AUTH_DELETE, true},
      {"DBA holds no audit right", DBA_USER_ID, 0, 0, 0, DB_OBJ_TYPE, AUTH_AUDIT_ADMIN, false},
      {"auditor's audit right", AUDITOR_USER_ID, 0, 0, 0, DB_OBJ_TYPE, AUTH_AUDIT_ADMIN, true},
      {"security officer's policy right", SSO_USER_ID, 0, 0, 0, DB_OBJ_TYPE, AUTH_POLICY_ADMIN, true},
      {"auditor holds no policy right", AUDITOR_USER_ID, 0, 0, 0, DB_OBJ_TYPE, AUTH_POLICY_ADMIN, false},
      {"action out of range", bob, 500, 7, alice, kTable, 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys_check_auth(kDb, c.user, c.obj, c.schema, c.owner, c.type, c.action), c.want) << c.what;
  }
  // 0x10000000 is bit 28. The value is pinned because grant rows store these masks, and moving a
  // bit would change the meaning of rows already written.
  EXPECT_EQ(auth_bit(AUTH_AUDIT_ADMIN, DB_OBJ_TYPE), 0x10000000u);

  // All of the mask, or false with what is missing left.
  uint64_t mask = auth_bit(AUTH_READ, kTable) | auth_bit(AUTH_DELETE, kTable);
  // The mask is both input and output. Bob holds READ and not DELETE, so READ is cleared and
  // DELETE is left behind.
  EXPECT_FALSE(check_auth(kDb, bob, 500, kTable, &mask));
  EXPECT_EQ(mask, auth_bit(AUTH_DELETE, kTable));
  // The call above changed the mask, so it has to be set again before the next one.
  mask = auth_bit(AUTH_READ, kTable);
  EXPECT_TRUE(check_auth(kDb, bob, 500, kTable, &mask));

  // Membership is followed through R_INNER, so CAROL counts as a member although she was never
  // added to R_OUTER itself.
  EXPECT_TRUE(is_role_member(kDb, get_role_id(kDb, "R_OUTER"), carol));
  EXPECT_FALSE(is_role_member(kDb, get_role_id(kDb, "R_OUTER"), bob));
  EXPECT_TRUE(sys_check_any_auth(kDb, bob, 500, 7, alice, kTable));
  EXPECT_FALSE(sys_check_any_auth(kDb, dave, 500, 7, alice, kTable));

  // Dropping a role takes its grants from its members.
  sys_drop_role(kDb, "R_OUTER");
  // CAROL is still in R_INNER; what she loses is the INSERT that came from R_OUTER.
  EXPECT_FALSE(sys_check_auth(kDb, carol, 500, 7, alice, kTable, AUTH_INSERT));
  // Takes away every grant on table 500 at once, whoever gave it, so BOB's direct READ goes too.
  remove_acls(kDb, 500, kTable);
  EXPECT_FALSE(sys_check_auth(kDb, bob, 500, 7, alice, kTable, AUTH_READ));
}

// min_pass_len counts bytes; pass_mode 2 asks for a letter and a digit, 3
// also for a character that is neither.
TEST(PasswordRules, LengthAndMode) {
  // The rules are process-wide variables, and the destructor puts them back however the test is
  // left.
  struct Saved {
    int len = g_min_pass_len, mode = g_pass_mode;
    ~Saved() {
      g_min_pass_len = len;
      g_pass_mode = mode;
    }
  } saved;
  // Pw-1234 has 7 bytes and misses the minimum of 8; Password1 passes mode 2 and fails mode 3 for
  // want of a special character. An empty password is refused even with a minimum of 0.
  struct {
    int min_len, mode;
    const char* pw;
    bool ok;
  } cases[] = {
      {8, 3, "Pw-12345", true},   {8, 3, "Pw-1234", false},  {8, 3, "Password1", false}, {8, 3, "pass-word", false},
      {8, 3, "1234-5678", false}, {8, 2, "Password1", true}, {8, 2, "Password", false},  {8, 1, "password", true},
      {0, 1, "a", true},          {0, 1, "", false},         {3, 2, "a1", false},        {3, 2, "a1b", true},
  };
  for (const auto& c : cases) {
    g_min_pass_len = c.min_len;
    g_pass_mode = c.mode;
    EXPECT_EQ(password_fits_rules(c.pw), c.ok) << c.pw << " len " << c.min_len << " mode " << c.mode;
  }
}

TEST_F(Security, AccountRoleAndGrantErrors) {
  init_sys_auths(kDb, "ADMIN");
  const char* pw = "Pw-123456";
  int alice = sys_create_user(kDb, "ALICE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int bob = sys_create_user(kDb, "BOB", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  sys_cre_role(kDb, "R1", "BOB");
  // R1 becomes a member of R2. Adding R2 to R1 would therefore close a circle, which the
  // membership cycle case relies on.
  sys_cre_role(kDb, "R2", "R1");
  // The last argument withholds the grant option, so BOB has the right on 500 but may not pass it
  // on to R2 below.
  sys_grant(kDb, alice, alice, "BOB", 500, kTable, 1, false);
  // A schema name to collide with: renaming BOB to s1 must fail although no user or role has that
  // name.
  create_schema(kDb, "S1", alice, false, false, nullptr);
  // The cases share one database and run in order, so a refused change must leave nothing behind:
  // X1 is tried again and again and must never be reported as existing. Where two things are wrong
  // the table fixes which is reported: for NOBODY and the missing policy P1 the user is checked
  // first, giving USER_NO_EXIST.
  struct Case {
    const char* what;
    std::function<void()> fn;
    int want;
  } cases[] = {
      {"user exists", [&] { sys_create_user(kDb, "alice", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr); }, err::USER_EXIST},
      {"empty password", [&] { sys_create_user(kDb, "X1", nullptr, "", 0, nullptr, 0, 0, false, false, nullptr, nullptr); }, err::PASS_SAMPLE},
      {"password below min_pass_len", [&] { sys_create_user(kDb, "X1", nullptr, "P-1", 0, nullptr, 0, 0, false, false, nullptr, nullptr); }, err::PASS_SAMPLE},
      {"password without a special character", [&] { sys_create_user(kDb, "X1", nullptr, "Password123", 0, nullptr, 0, 0, false, false, nullptr, nullptr); }, err::PASS_SAMPLE},
      {"new password too simple", [&] { sys_alter_user(kDb, "ALICE", nullptr, nullptr, "a", 0, 0, 0, 0, false, nullptr, nullptr); }, err::PASS_SAMPLE},
      {"unknown default role", [&] { sys_create_user(kDb, "X2", nullptr, pw, 0, "NOROLE", 0, 0, false, false, nullptr, nullptr); }, err::ROLE_NO_EXIST},
      {"bad address list", [&] { sys_create_user(kDb, "X3", nullptr, pw, 0, nullptr, 0, 0, false, false, "10.0.0.300", nullptr); }, err::BAD_FORMAT},
      {"role exists", [&] { sys_cre_role(kDb, "r1", nullptr); }, err::ROLE_EXIST},
      {"role named like a user", [&] { sys_cre_role(kDb, "ALICE", nullptr); }, err::USER_EXIST},
      {"unknown member", [&] { sys_cre_role(kDb, "R3", "NOBODY"); }, err::USER_NO_EXIST},
      {"already a member", [&] { sys_add_user_to_role(kDb, "R1", "BOB"); }, err::IS_MEMBER},
      {"membership cycle", [&] { sys_add_user_to_role(kDb, "R1", "R2"); }, err::ROLE_REL_CYCLE},
      {"role in itself", [&] { sys_add_user_to_role(kDb, "R1", "R1"); }, err::ROLE_REL_CYCLE},
      {"unknown role", [&] { sys_add_user_to_role(kDb, "NOROLE", "BOB"); }, err::ROLE_NO_EXIST},
      {"not a member", [&] { sys_drop_user_from_role(kDb, "R1", "ALICE"); }, err::NO_MEMBER},
      {"drop the DBA", [&] { sys_drop_user(kDb, "ADMIN"); }, err::DROP_DBO},
      {"drop the security officer", [&] { sys_drop_user(kDb, "SYSSSO"); }, err::DROP_SSO},
      {"drop the auditor", [&] { sys_drop_user(kDb, "SYSAUDITOR"); }, err::DROP_ADUTOR},
      {"drop an unknown user", [&] { sys_drop_user(kDb, "NOBODY"); }, err::USER_NO_EXIST},
      {"drop a role as a user", [&] { sys_drop_user(kDb, "R1"); }, err::USER_NO_EXIST},
      {"drop a built-in role", [&] { sys_drop_role(kDb, "DB_ADMIN"); }, err::DROP_SYS_ROLE},
      {"grant to oneself", [&] { sys_grant(kDb, alice, alice, "ALICE", 500, kTable, 1, false); }, err::SELF_GRANT},
      {"pass on without grant option", [&] { sys_grant(kDb, alice, bob, "R2", 500, kTable, 1, false); }, err::MORE_REGRANT},
      {"grant to an unknown user", [&] { sys_grant(kDb, alice, alice, "NOBODY", 500, kTable, 1, false); }, err::USER_NO_EXIST},
      {"lock a built-in user", [&] { sys_alter_user(kDb, "SYSSSO", nullptr, nullptr, nullptr, 0, 0, 0, 1, false, nullptr, nullptr); }, err::BUILTIN_USER_FIXED},
      {"same password again", [&] { sys_alter_user(kDb, "ALICE", nullptr, nullptr, pw, 0, 0, 0, 0, false, nullptr, nullptr); }, err::SAME_PASS},
      {"alter an unknown user", [&] { sys_alter_user(kDb, "NOBODY", nullptr, nullptr, "x", 0, 0, 0, 0, false, nullptr, nullptr); }, err::USER_NO_EXIST},
      {"rename to a user's name", [&] { sys_alter_user(kDb, "ALICE", "bob", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, err::USER_EXIST},
      {"rename to a role's name", [&] { sys_alter_user(kDb, "ALICE", "R1", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, err::ROLE_EXIST},
      {"alias of another user", [&] { sys_alter_user(kDb, "ALICE", nullptr, "BOB", nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, err::USER_EXIST},
      {"rename to a schema's name", [&] { sys_alter_user(kDb, "BOB", "s1", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, err::UNAME_EQU_SCHEMA},
      {"rename a built-in user", [&] { sys_alter_user(kDb, "SYSSSO", "SSO2", nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr); }, err::BUILTIN_USER_FIXED},
      {"label of an unknown policy", [&] { set_user_policy(kDb, "P1", "ALICE", "L1", nullptr); }, err::POLICY_NOT_EXIST},
      {"label of an unknown user", [&] { set_user_policy(kDb, "P1", "NOBODY", "L1", nullptr); }, err::USER_NO_EXIST},
  };
  for (const Case& c : cases) EXPECT_EQ(cells::raised(c.fn), c.want) << c.what;

  // A grant back to who gave it closes a loop.
  sys_grant(kDb, alice, alice, "BOB", 501, kTable, 1, true);
  // BOB holds the grant option on 501 this time, so the refusal comes from the circle and not from
  // a missing option.
  EXPECT_EQ(cells::raised([&] { sys_grant(kDb, alice, bob, "ALICE", 501, kTable, 1, false); }), err::CIRCLE_GRANT);
  // GUEST is the one built-in user that may go; PUBLIC stays.
  EXPECT_EQ(cells::raised([&] { sys_drop_user(kDb, "GUEST"); }), 0);
  EXPECT_EQ(get_user_id(kDb, "GUEST"), 0);
  // Dropping PUBLIC raises no error and changes nothing; the role is still found under its fixed
  // id.
  EXPECT_EQ(cells::raised([&] { sys_drop_role(kDb, "PUBLIC"); }), 0);
  EXPECT_EQ(get_role_id(kDb, "PUBLIC"), ROLE_PUBLIC);
  // No audit definition was made, and the lookup answers 0.
  EXPECT_EQ(find_audit_def(kDb, alice, 500, 17), 0);
}

TEST_F(Security, LoginRefusals) {
  init_sys_auths(kDb, "ADMIN");
  const char* pw = "Pw-123456";
  int64_t now = now_for_tests();
  QuotaCtl q{};
  // Each quota starts at -1 and the session quota alone gets a value, so the login can show that
  // set and unset entries both come back as they were given.
  for (int32_t& v : q.quota) v = -1;
  q.quota[QUOTA_SESSIONS] = 2;
  // The address list mixes a single address with a range; a blank after the comma is accepted.
  int good = sys_create_user(kDb, "GOOD", nullptr, pw, 2, nullptr, 0, 0, false, false, "127.0.0.1, 10.0.0.0-10.0.0.255", &q);
  sys_create_user(kDb, "LOCKED", nullptr, pw, 0, nullptr, 0, 0, true, false, nullptr, nullptr);
  sys_create_user(kDb, "EXPIRED", nullptr, pw, 0, nullptr, 0, 0, false, true, nullptr, nullptr);
  // The times are in microseconds: 3600000000 is one hour. LATER begins an hour from now with an
  // end of 0, and PAST ran from two hours ago to one hour ago.
  sys_create_user(kDb, "LATER", nullptr, pw, 0, nullptr, now + 3600000000LL, 0, false, false, nullptr, nullptr);
  sys_create_user(kDb, "PAST", nullptr, pw, 0, nullptr, now - 7200000000LL, now - 3600000000LL, false, false, nullptr, nullptr);
  sys_cre_role(kDb, "ROLE1", nullptr);
  struct Case {
    const char* user;
    const char* pw;
    uint64_t ip;
    int32_t want;
  } cases[] = {
      {"GOOD", pw, kLocal, good},
      {"good", pw, 0x0A0000FE, good},
      {"GOOD", "Pw-1234567", kLocal, LOGIN_BAD_PASSWORD},
      {"GOOD", "", kLocal, LOGIN_BAD_PASSWORD},
      {"GOOD", pw, 0x0A000100, LOGIN_BAD_ADDRESS},
      {"NOBODY", pw, kLocal, LOGIN_NO_USER},
      {"ROLE1", pw, kLocal, LOGIN_NO_USER},
      {"LOCKED", pw, kLocal, LOGIN_LOCKED},
      {"LOCKED", "wrong", kLocal, LOGIN_BAD_PASSWORD},
      {"EXPIRED", pw, kLocal, LOGIN_EXPIRED},
      {"LATER", pw, kLocal, LOGIN_OUT_OF_TIME},
      {"PAST", pw, kLocal, LOGIN_OUT_OF_TIME},
  };
  for (const Case& c : cases) {
    int32_t id = 0;
    int8_t prio = 0;
    QuotaCtl got{};
    EXPECT_EQ(sys_check_login(kDb, c.user, c.pw, c.ip, &id, &prio, &got), c.want > 0) << c.user;
    EXPECT_EQ(id, c.want) << c.user;
    if (c.want > 0) {
      // Priority and quotas are filled in for an accepted login, so they are not looked at after a
      // refusal.
      EXPECT_EQ(prio, 2);
      EXPECT_EQ(got.quota[QUOTA_SESSIONS], 2);
      EXPECT_EQ(got.quota[QUOTA_MEMORY], -1);
    }
  }
  // With a quota of 2, a count of 1 passes and a count of 2 fails: the number given must be below
  // the quota, which leaves room for one more session.
  EXPECT_TRUE(check_session_quota(kDb, good, 1));
  EXPECT_FALSE(check_session_quota(kDb, good, 2));

  // Unlocking, a new password and a new address list take effect at once.
  sys_alter_user(kDb, "LOCKED", nullptr, nullptr, "New-Pw-1", 0, 0, 3, -1, false, "192.168.1.1", nullptr);
  EXPECT_EQ(login(kDb, "LOCKED", "New-Pw-1", 0xC0A80101), get_user_id(kDb, "LOCKED"));
  EXPECT_EQ(login(kDb, "LOCKED", pw, 0xC0A80101), LOGIN_BAD_PASSWORD);
  EXPECT_EQ(login(kDb, "LOCKED", "New-Pw-1", kLocal), LOGIN_BAD_ADDRESS);
  // The rows agree with the cache.
  cache_remove_all_auths(kDb);
  load_sys_auths(kDb);
  // Lock state, password and address list all come from the rows now, so this fails if
  // sys_alter_user changed the cache alone.
  EXPECT_EQ(login(kDb, "LOCKED", "New-Pw-1", 0xC0A80101), get_user_id(kDb, "LOCKED"));
  EXPECT_EQ(login(kDb, "GOOD", pw, 0x0A000100), LOGIN_BAD_ADDRESS);
  EXPECT_FALSE(check_session_quota(kDb, good, 2));

  // A renamed user logs in under the new name only, with its id, password
  // and quotas, in the cache and after a reload from the rows.
  sys_alter_user(kDb, "GOOD", "BETTER", "BETTER_LOGIN", nullptr, 0, 0, 0, 0, false, nullptr, nullptr);
  // The first pass sees the cache as the rename left it. The reload at the end of the body makes
  // the second pass see what the rows hold.
  for (int reload = 0; reload < 2; reload++) {
    EXPECT_EQ(login(kDb, "BETTER", pw), good) << reload;
    EXPECT_EQ(login(kDb, "GOOD", pw), LOGIN_NO_USER) << reload;
    EXPECT_EQ(get_user_id(kDb, "GOOD"), 0) << reload;
    EXPECT_FALSE(check_session_quota(kDb, good, 2)) << reload;
    cache_remove_all_auths(kDb);
    load_sys_auths(kDb);
  }
  // The freed name can be taken again.
  EXPECT_GT(sys_create_user(kDb, "GOOD", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr), good);
}

TEST_F(Security, RevokeCascadesDownTheGrantChain) {
  init_sys_auths(kDb, "ADMIN");
  const char* pw = "Pw-123456";
  int alice = sys_create_user(kDb, "ALICE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int bob = sys_create_user(kDb, "BOB", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int carol = sys_create_user(kDb, "CAROL", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  // Two rights are used so that one can be revoked with cascade and the other without, on the same
  // chain from ALICE through BOB to CAROL.
  uint64_t rd = auth_bit(AUTH_READ, kTable), up = auth_bit(AUTH_UPDATE, kTable);
  sys_grant(kDb, alice, alice, "BOB", 500, kTable, rd | up, true);
  // ALICE stays the owner argument while BOB is the grantor. He may do this because the grant
  // above came with the grant option.
  sys_grant(kDb, alice, bob, "CAROL", 500, kTable, rd | up, false);
  EXPECT_TRUE(sys_check_auth(kDb, carol, 500, 7, alice, kTable, AUTH_UPDATE));
  // Without cascade only the grantee loses the right.
  sys_revoke(kDb, alice, "BOB", 500, kTable, up, false);
  EXPECT_FALSE(sys_check_auth(kDb, bob, 500, 7, alice, kTable, AUTH_UPDATE));
  // CAROL's UPDATE stays although BOB, who gave it, no longer has it.
  EXPECT_TRUE(sys_check_auth(kDb, carol, 500, 7, alice, kTable, AUTH_UPDATE));
  // The cascade follows the READ bit from BOB to CAROL. It leaves her UPDATE alone, since the
  // revoke names READ and nothing else.
  sys_revoke(kDb, alice, "BOB", 500, kTable, rd, true);
  EXPECT_FALSE(sys_check_auth(kDb, bob, 500, 7, alice, kTable, AUTH_READ));
  EXPECT_FALSE(sys_check_auth(kDb, carol, 500, 7, alice, kTable, AUTH_READ));
  EXPECT_TRUE(sys_check_auth(kDb, carol, 500, 7, alice, kTable, AUTH_UPDATE)) << "not passed on from the revoked part";
}

// Notices sent to the other nodes, as a receiver would get them.
std::vector<std::vector<unsigned char>> g_sent;
// Stands in for the sender. The bytes are copied, so the records can be looked at after the
// notifying call has returned, and notices about anything but accounts and grants are passed over.
void record_auth_notice(int32_t action, int32_t, int32_t, int32_t, const void* value, uint32_t len) {
  if (action == DDL_AUTH) g_sent.emplace_back(static_cast<const unsigned char*>(value),
                                              static_cast<const unsigned char*>(value) + len);
}

// Copies the fixed part out of the byte buffer, which need not be aligned for the struct. The
// record must hold at least sizeof(AuthNot) bytes.
AuthNot record_of(const std::vector<unsigned char>& v) {
  AuthNot n{};
  memcpy(&n, v.data(), sizeof n);
  return n;
}

// commit_trans runs in both cases, since it is what ends the transaction; a rollback before it
// merely undoes the changes first.
void next_trans(bool commit) {
  end_command();
  if (!commit) rollback_trans(nullptr);
  commit_trans(nullptr);
  begin_trans(false);
  begin_command(false);
}

// Hands a record to the notice handler as if another node had sent it.
void receive(const std::vector<unsigned char>& v) {
  QVVar cell{};
  var_set_view(&cell, v.data(), static_cast<uint32_t>(v.size()));
  on_ddl_notify(kDb, 0, DDL_AUTH, 0, &cell);
}

TEST_F(Security, ChangesAreAnnouncedAtCommitAndReloadedByReceivers) {
  init_sys_auths(kDb, "ADMIN");
  // Commits the built-in accounts before the recorder is in place, so their notices do not mix
  // with those counted below.
  next_trans(true);
  register_auth_checks();
  auto saved = g_ddl_notify;
  g_ddl_notify = record_auth_notice;
  // The list is global to the process and may hold records from earlier.
  g_sent.clear();
  uint64_t rd = auth_bit(AUTH_READ, kTable);

  // A rolled-back change announces nothing.
  sys_create_user(kDb, "GHOST", nullptr, "Pw-123456", 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  EXPECT_TRUE(g_sent.empty()) << "sent before the commit";
  // commit_trans is still called after the rollback here, so this shows that the rollback threw
  // the waiting notice away.
  next_trans(false);
  EXPECT_TRUE(g_sent.empty());

  int alice = sys_create_user(kDb, "ALICE", nullptr, "Pw-123456", 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  // Creating a role with a first member makes two notices, one for the role and one for the
  // membership. That is why four calls give five records.
  int role = sys_cre_role(kDb, "READERS", "ALICE");
  sys_grant(kDb, DBA_USER_ID, DBA_USER_ID, "READERS", 500, kTable, rd, false);
  sys_grant(kDb, DBA_USER_ID, DBA_USER_ID, "ALICE", 600, kTable, rd, false);
  EXPECT_TRUE(g_sent.empty());
  next_trans(true);
  // One expected record: the fields match those of AuthNot, and text is the name that follows it,
  // null for none. The order of the list is the order in which the changes were made.
  struct Want { int16_t kind; int32_t a, b; int8_t flag; uint64_t c; const char* text; };
  const Want want[] = {{AUTH_NOT_PUT_USER, alice, 0, 0, 0, "ALICE"},
                       {AUTH_NOT_PUT_USER, role, 0, 0, 0, "READERS"},
                       {AUTH_NOT_ADD_MEMBER, alice, role, 0, 0, nullptr},
                       {AUTH_NOT_GRANT, role, 500, kTable, rd, nullptr},
                       {AUTH_NOT_GRANT, alice, 600, kTable, rd, nullptr}};
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(g_sent.size(), std::size(want));
  for (size_t i = 0; i < g_sent.size(); i++) {
    AuthNot n = record_of(g_sent[i]);
    const Want& w = want[i];
    EXPECT_EQ(n.db, kDb);
    EXPECT_EQ(n.kind, w.kind) << i;
    EXPECT_EQ(n.a, w.a) << i;
    EXPECT_EQ(n.b, w.b) << i;
    EXPECT_EQ(n.flag, w.flag) << i;
    EXPECT_EQ(n.c, w.c) << i;
    std::string text(g_sent[i].begin() + sizeof(AuthNot), g_sent[i].end());
    // The name is sent with its closing zero byte, so that byte is part of the comparison; a
    // record without a name ends right after the struct.
    EXPECT_EQ(text, w.text ? std::string(w.text) + '\0' : "") << i;
  }

  // A node whose caches missed the changes catches up from the rows.
  std::vector<std::vector<unsigned char>> sent = g_sent;
  // Takes ALICE, her role and the role's grant out of the caches while the rows stay, which is the
  // state of a node that never heard of the changes.
  cache_drop_user(kDb, alice);
  cache_set_roles(kDb, alice, {});
  cache_set_grants(kDb, role, {});
  EXPECT_FALSE(sys_check_auth(kDb, alice, 500, 7, DBA_USER_ID, kTable, AUTH_READ));
  EXPECT_FALSE(sys_check_auth(kDb, alice, 600, 7, DBA_USER_ID, kTable, AUTH_READ));
  // The records are replayed in the order sent, so the user and the role arrive before the
  // membership and the grants that refer to them.
  for (const auto& v : sent) receive(v);
  EXPECT_TRUE(cache_get_user(kDb, alice, nullptr));
  EXPECT_TRUE(sys_check_auth(kDb, alice, 500, 7, DBA_USER_ID, kTable, AUTH_READ)) << "through the role";
  EXPECT_TRUE(sys_check_auth(kDb, alice, 600, 7, DBA_USER_ID, kTable, AUTH_READ));

  // Revokes and drops: the receiver forgets what the rows no longer hold.
  g_sent.clear();
  sys_revoke(kDb, DBA_USER_ID, "ALICE", 600, kTable, rd, false);
  sys_drop_role(kDb, "READERS");
  next_trans(true);
  // Dropping the role sends a single notice, although its membership and its grant on 500 go with
  // it.
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(record_of(g_sent[0]).kind, AUTH_NOT_REVOKE);
  EXPECT_EQ(record_of(g_sent[1]).kind, AUTH_NOT_DROP_ROLE);
  // Puts the revoked grant and the dropped role back into the caches, as on a node that is behind.
  // No row supports them any more, so handling the two notices has to remove them.
  cache_set_grants(kDb, alice, {{DBA_USER_ID, DBA_USER_ID, alice, 600, kTable, rd, 0}});
  cache_set_roles(kDb, alice, {role});
  for (const auto& v : g_sent) receive(v);
  EXPECT_FALSE(sys_check_auth(kDb, alice, 600, 7, DBA_USER_ID, kTable, AUTH_READ));
  EXPECT_FALSE(sys_check_auth(kDb, alice, 500, 7, DBA_USER_ID, kTable, AUTH_READ));
  EXPECT_EQ(get_role_id(kDb, "READERS"), 0);

  // Short or unknown records change nothing.
  std::vector<unsigned char> grant = sent[4];
  // The first record is cut to 10 bytes and the second is a single byte, both too short to hold an
  // AuthNot.
  for (auto v : {std::vector<unsigned char>(grant.begin(), grant.begin() + 10), std::vector<unsigned char>(1, 0)}) {
    // No row backs this grant on 700, so reloading ALICE's grants would wipe it. That it survives
    // shows the record was dropped before anything was read from the tables.
    cache_set_grants(kDb, alice, {{DBA_USER_ID, DBA_USER_ID, alice, 700, kTable, rd, 0}});
    receive(v);
    EXPECT_TRUE(sys_check_auth(kDb, alice, 700, 7, DBA_USER_ID, kTable, AUTH_READ)) << v.size();
  }
  AuthNot odd = record_of(grant);
  // The record has its full length and valid ids, with the kind alone unknown, so the refusal must
  // come from the kind.
  odd.kind = 99;
  memcpy(grant.data(), &odd, sizeof odd);
  receive(grant);
  EXPECT_TRUE(sys_check_auth(kDb, alice, 700, 7, DBA_USER_ID, kTable, AUTH_READ));
  g_ddl_notify = saved;
}

// A table given away takes its grants along: the old owner's grants (and
// those passed on from them) come from the new owner, rows meeting on one
// key merge, the new owner's own grant goes, other objects keep theirs.
TEST_F(Security, OwnerChangeMovesTheObjectsGrants) {
  init_sys_auths(kDb, "ADMIN");
  const char* pw = "Pw-123456";
  int alice = sys_create_user(kDb, "ALICE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int bob = sys_create_user(kDb, "BOB", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int carol = sys_create_user(kDb, "CAROL", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  int dave = sys_create_user(kDb, "DAVE", nullptr, pw, 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  uint64_t rd = auth_bit(AUTH_READ, kTable), up = auth_bit(AUTH_UPDATE, kTable);
  // Before the change, table 500 has four grants: ALICE to BOB for READ with the option, ALICE to
  // DAVE for both rights with the option, DAVE to BOB for UPDATE, and BOB to CAROL for READ. The
  // grant on 501 is there to show that other tables are left alone.
  sys_grant(kDb, alice, alice, "BOB", 500, kTable, rd, true);
  sys_grant(kDb, alice, alice, "DAVE", 500, kTable, rd | up, true);
  sys_grant(kDb, alice, dave, "BOB", 500, kTable, up, false);
  sys_grant(kDb, alice, bob, "CAROL", 500, kTable, rd, false);
  sys_grant(kDb, alice, alice, "BOB", 501, kTable, rd, false);

  // ALICE's grant to BOB now comes from DAVE and meets DAVE's own grant to BOB, so the two become
  // one row with READ and UPDATE. ALICE's grant to DAVE would become a grant to himself and is
  // removed.
  acl_chg_obj_owner(kDb, alice, dave, 500, kTable);
  uint64_t mask = rd | up;
  EXPECT_TRUE(check_auth(kDb, bob, 500, kTable, &mask));
  mask = rd;
  // check_auth is not told the owner and looks at grants alone, so DAVE, who now owns the table,
  // fails here.
  EXPECT_FALSE(check_auth(kDb, dave, 500, kTable, &mask)) << "the new owner's grant stays";
  // The merge keeps the grant option for each right apart: BOB had it for READ and gets none for
  // UPDATE.
  EXPECT_EQ(get_regrant_mask(kDb, bob, 500, kTable), rd);
  // Carol's right, passed on by Bob, now originates with Dave.
  std::vector<RegrantSource> none = sys_get_regrant_auth(kDb, carol, 500, kTable);
  // BOB gave CAROL her right without the option, so she has nothing to pass on, before or after
  // the change.
  EXPECT_TRUE(none.empty());
  sys_revoke(kDb, alice, "BOB", 500, kTable, rd | up, false);
  EXPECT_TRUE(sys_check_auth(kDb, bob, 500, 7, dave, kTable, AUTH_UPDATE)) << "the old owner revokes nothing";
  // One merged row from Dave: a single revoke takes both bits.
  sys_revoke(kDb, dave, "BOB", 500, kTable, rd | up, true);
  EXPECT_FALSE(sys_check_auth(kDb, bob, 500, 7, dave, kTable, AUTH_READ));
  EXPECT_FALSE(sys_check_auth(kDb, bob, 500, 7, dave, kTable, AUTH_UPDATE));
  EXPECT_FALSE(sys_check_auth(kDb, carol, 500, 7, dave, kTable, AUTH_READ)) << "cascade down from the merged row";
  EXPECT_TRUE(sys_check_auth(kDb, bob, 501, 7, alice, kTable, AUTH_READ));
  // ALICE still owns 501 and can revoke there, so its grant kept her as the grantor.
  sys_revoke(kDb, alice, "BOB", 501, kTable, rd, false);
  EXPECT_FALSE(sys_check_auth(kDb, bob, 501, 7, alice, kTable, AUTH_READ));
}

}  // namespace

// Label texts of a policy: level by name, categories by name in any order,
// no colon for level 0; the text form lists categories by number.
TEST_F(Security, LabelTextsAndUserLabels) {
  init_sys_auths(kDb, "ADMIN");
  int alice = sys_create_user(kDb, "ALICE", nullptr, "Pw-123456", 0, nullptr, 0, 0, false, false, nullptr, nullptr);
  create_policy(kDb, "P");
  add_policy_level(kDb, "P", "L1", 1);
  add_policy_level(kDb, "P", "L2", 2);
  add_policy_level(kDb, "P", "L0", 0);
  // Categories are numbered in the order they are added, C0 to C3 as 0 to 3, and that number is
  // the category's bit in a label.
  for (const char* c : {"C0", "C1", "C2", "C3"}) add_policy_category(kDb, "P", c);
  int32_t p = get_policy_id(kDb, "P");
  // A label is one 64-bit number with the level from bit 48 up and the category bits below it, so
  // kL is level 1 without categories.
  constexpr int64_t kL = int64_t{1} << 48;
  // L2:C1,C3 gives 2 * kL for the level and bits 1 and 3, binary 1010, for the categories; the
  // order of the names does not matter. A text without a colon is level 0. One comma at the end is
  // allowed and an empty text gives 0.
  struct {
    const char* text;
    int64_t want;
  } parsed[] = {{"L2:C1,C3", 2 * kL + 0b1010}, {"L2:C3,C1", 2 * kL + 0b1010}, {"C1", 0b10},
                {"L1:", kL},                  {"L1:C0,", kL + 1},            {"", 0}};
  for (const auto& c : parsed) EXPECT_EQ(str_to_label(kDb, p, c.text), c.want) << c.text;
  // L0 exists as a level but is refused in front of a colon, because level 0 is written by leaving
  // the level out. An empty name between two commas is an unknown category, unlike the comma at
  // the end accepted above.
  struct {
    const char* text;
    int want;
  } refused[] = {{"L9:C1", err::PLEVEL_NOT_EXIST}, {"L0:C1", err::PLEVEL_NOT_EXIST}, {"L1:C9", err::PCATA_NOT_EXIST},
                 {"L1:C1,,C2", err::PCATA_NOT_EXIST}};
  for (const auto& c : refused) EXPECT_EQ(cells::raised([&] { str_to_label(kDb, p, c.text); }), c.want) << c.text;
  EXPECT_EQ(cells::raised([&] { str_to_label(kDb, 0, "C1"); }), err::PCATA_NOT_EXIST) << "no policy";

  std::string s;
  ASSERT_TRUE(label_to_str(kDb, p, 2 * kL + 0b1010, &s));
  EXPECT_EQ(s, "L2:C1,C3");
  // A label without categories is written as the level's name alone, with no colon after it.
  ASSERT_TRUE(label_to_str(kDb, p, kL, &s));
  EXPECT_EQ(s, "L1");
  EXPECT_FALSE(label_to_str(kDb, p, 7 * kL, &s)) << "a level without a row";

  // A user's label: ADD sets it whole, ALTER changes one part.
  std::vector<std::string> c13{"C1", "C3"}, c0{"C0"}, bad{"C9"};
  // 0 stands for a user without a label.
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), 0);
  // A null level asks to change the categories of an existing label, and ALICE has none yet.
  EXPECT_EQ(cells::raised([&] { set_user_policy(kDb, "P", "ALICE", nullptr, &c0); }), err::USER_NO_POLICY);
  set_user_policy(kDb, "P", "ALICE", "L2", &c13);
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), 2 * kL + 0b1010);
  // The new list replaces the old categories: bits 1 and 3 go, bit 0 comes, and level 2 stays.
  set_user_policy(kDb, "P", "ALICE", nullptr, &c0);
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), 2 * kL + 1) << "categories changed, level kept";
  set_user_policy(kDb, "P", "ALICE", "L1", nullptr);
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), kL + 1) << "level changed, categories kept";
  // An unknown category in a list has an error of its own here, different from the one
  // str_to_label raises for a text.
  EXPECT_EQ(cells::raised([&] { set_user_policy(kDb, "P", "ALICE", nullptr, &bad); }), err::USER_PCATA_NOT_EXIST);
  EXPECT_EQ(cells::raised([&] { set_user_policy(kDb, "P", "ALICE", "NOPE", nullptr); }), err::PLEVEL_NOT_EXIST);
  EXPECT_EQ(cells::raised([&] { drop_policy(kDb, "P"); }), err::DROP_USER_PLEVEL) << "held by a user";
  // The row holds the label: a reload from the catalog gives it back.
  cache_remove_all_auths(kDb);
  load_sys_auths(kDb);
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), kL + 1);
  // Also clears the way for the last line: while ALICE held a label, the policy could not be
  // dropped.
  drop_user_policy(kDb, "P", "ALICE");
  EXPECT_EQ(cache_get_usr_policy(kDb, alice), 0);
  // A second drop finds no label and says so instead of passing silently.
  EXPECT_EQ(cells::raised([&] { drop_user_policy(kDb, "P", "ALICE"); }), err::USER_NO_POLICY);
  drop_policy(kDb, "P");
}
