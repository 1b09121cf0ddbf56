// Accounts, roles, memberships and grants: their rows in SYS_USERS,
// SYS_ROLE_MEMBERS and SYS_ACLS, kept in step with the security caches, the
// built-in accounts of a new database and their first passwords, the
// privilege checks and the login check.
//
// Rows are written in the caller's transaction and the caches at once; a
// rolled-back transaction reloads the database's entries from its rows.
#include "catalog/cata_security.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_auth_cache.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_passwd.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_systable.h"
#include "parser/obj_kinds.h"
#include "catalog/row_layer_hooks.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "text/str_util.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/tx.h"
#include "types/auth_check.h"
#include "types/int_types.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

// Ten years of 365 days in microseconds: 3650 days * 86400 s * 1000000. Leap days are not counted.
constexpr int64_t kTenYearsUs = 315360000000000LL;
// parse_trust refuses a text with a fifth item.
constexpr int kMaxTrustItems = 4;
constexpr int kFirstPasswordLen = 20;
// Bounds the loop in new_user_id, which would otherwise spin if the generator kept returning ids
// of the built-in range.
constexpr int kMaxUidTries = 100;
constexpr const char* kEnvSysdbaPassword = "QOVA_SYSDBA_PASSWORD";
constexpr int32_t SYSTEM_DB_ID = 1;
constexpr uint64_t kPolicyAdminBit = SSO_RIGHTS;

std::string g_setup_dir;  // written before start-up or by tests only

// Directory of the first-password files: the one set through set_auth_setup_dir, else SETUP beside
// the boot home, else SETUP beside the working directory.
std::string setup_dir() {
  if (!g_setup_dir.empty()) return g_setup_dir;
  return g_boot_home ? std::string(g_boot_home) + "/../SETUP" : std::string("../SETUP");
}

// A test may freeze the clock at 0: the system clock then, in the same zone.
int64_t now_us() {
  int64_t t = sys_time_us.load(std::memory_order_relaxed);
  return t ? t : local_time_us();
}

Table* users_table() { return sys_tables[kSysUsers]; }
Table* members_table() { return sys_tables[kSysRoleMembers]; }
Table* acls_table() { return sys_tables[kSysAcls]; }

// A scan key that owns its value and releases it at scope end. Copying is forbidden because two
// cells would then release the same storage.
struct KeyCell {
  QVVar v{};
  explicit KeyCell(int32_t i) { var_set<int32_t>(&v, i); }
  // Takes the string's length with strlen, so the text must not be null; find_user turns null
  // names away before it gets here.
  explicit KeyCell(const char* s) { var_write(&v, s, static_cast<uint32_t>(strlen(s))); }
  ~KeyCell() { var_release(&v); }
  KeyCell(const KeyCell&) = delete;
  KeyCell& operator=(const KeyCell&) = delete;
};

// A record released at scope end, cells included.
struct RecordRef {
  Record* r;
  explicit RecordRef(Table* t) : r(new_cata_record(t)) {}
  // The cells go first, because they lie in the record that is freed afterwards.
  ~RecordRef() {
    for (int i = 0; i < r->count; i++) var_release(&r->cells[i]);
    mc_free(r);
  }
  RecordRef(const RecordRef&) = delete;
  RecordRef& operator=(const RecordRef&) = delete;
};

// ---- Trusted addresses: "a.b.c.d" or "a.b.c.d-e.f.g.h", comma separated.

bool parse_ipv4(const char*& p, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    if (i && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    uint32_t part = 0;
    for (int d = 0; *p >= '0' && *p <= '9'; d++, p++) {
      part = part * 10 + static_cast<uint32_t>(*p - '0');
      // Stops at a fourth digit or at a value over 255, so "256" and "0001" are both refused and
      // part cannot overflow.
      if (d >= 3 || part > 255) return false;
    }
    v = v << 8 | part;
  }
  *out = v;
  return true;
}

// False for a malformed text or more than four items.
bool parse_trust(const char* text, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  // Null and blank texts give an empty list and true, which the login check reads as no address
  // restriction. On failure the list may hold the items parsed so far, so callers must raise or
  // replace it.
  out->clear();
  if (!text) return true;
  const char* p = text;
  while (*p == ' ') p++;
  if (!*p) return true;
  while (true) {
    while (*p == ' ') p++;
    uint32_t a = 0, b = 0;
    if (!parse_ipv4(p, &a)) return false;
    // A single address is a range whose two ends are equal.
    b = a;
    while (*p == ' ') p++;
    if (*p == '-') {
      p++;
      while (*p == ' ') p++;
      if (!parse_ipv4(p, &b) || b < a) return false;
      while (*p == ' ') p++;
    }
    // Tested before the item is added, so four items pass and the fifth fails.
    if (static_cast<int>(out->size()) == kMaxTrustItems) return false;
    out->emplace_back(a, b);
    if (!*p) return true;
    if (*p++ != ',') return false;
  }
}

// ---- Rows.

// A copy the readers made, or null.
void free_copy(char* p) {
  if (p) mc_free(p);
}

// Fills u from the scan's current row. The text readers return copies, which are freed once they
// are in the strings; a null text becomes an empty one.
void read_user_row(CScan* s, int32_t db, AuthUser* u) {
  u->db = db;
  u->id = get_field_i4(s, "USER_ID");
  char* name = get_field_str(s, "USER_NAME");
  u->name = name ? name : "";
  free_copy(name);
  char* alias = get_field_str(s, "ALIAS");
  u->alias = alias ? alias : "";
  free_copy(alias);
  u->is_role = get_field_bool(s, "IS_ROLE") == 1;
  u->locked = get_field_bool(s, "LOCKED") == 1;
  u->expired = get_field_bool(s, "EXPIRED") == 1;
  // Rows without a password, such as those of roles, leave the verifier as it was in u, which
  // callers pass in fresh.
  if (!cata_test_null(s, "PASSWORD")) {
    char* v = get_field_clob(s, "PASSWORD");
    u->verifier = v;
    free_copy(v);
  }
  u->start_us = get_field_i8(s, "START_TIME");
  u->until_us = get_field_i8(s, "UNTIL_TIME");
  // The range 1..0 put in for a malformed text keeps the list from being empty, so the login check
  // still runs, and no address is both at least 1 and at most 0.
  char* trust = get_field_str(s, "TRUST_IP");
  // A stored text that no longer parses admits no address.
  if (!parse_trust(trust, &u->trust)) u->trust.assign(1, {1, 0});
  free_copy(trust);
  int32_t prio = get_field_i4(s, "PRIORITY");
  // Priorities run from 1 to 3; whatever lies outside, 0 included, becomes 3.
  u->priority = static_cast<int8_t>(prio < 1 || prio > 3 ? 3 : prio);
  // -1 means no limit. Items without a column of their own keep it, and so do those whose column
  // is null.
  for (int32_t& q : u->quota) q = -1;
  auto quota_col = [s](const char* col) { return cata_test_null(s, col) ? -1 : get_field_i4(s, col); };
  u->quota[QUOTA_TEMP_SPACE] = quota_col("TEMP_SPACE_QUOTA");
  u->quota[QUOTA_CURSORS] = quota_col("CURSOR_QUOTA");
  u->quota[QUOTA_IO] = quota_col("IO_QUOTA");
  u->quota[QUOTA_SESSIONS] = quota_col("SESSION_QUOTA");
  u->label_pid = cata_test_null(s, "XLS_PID") ? 0 : get_field_i4(s, "XLS_PID");
  // Level and categories count only with a policy; a null part of the label is taken as 0.
  if (u->label_pid) {
    int64_t level = cata_test_null(s, "XLS_LID") ? 0 : get_field_i4(s, "XLS_LID");
    int64_t cats = cata_test_null(s, "XLS_CIDS") ? 0 : get_field_i8(s, "XLS_CIDS");
    u->label = make_label(level, cats);
  }
}

void fill_user_record(Record* r, const AuthUser& u, const char* trust_text, bool is_sys) {
  Table* t = users_table();
  // One clock reading serves all three time columns, so a new row has the same password, creation
  // and modification time.
  int64_t now = now_us();
  set_field_i4(r, t, "DB_ID", u.db);
  set_field_i4(r, t, "USER_ID", u.id);
  set_field_str(r, t, "USER_NAME", u.name.c_str());
  set_field_bool(r, t, "IS_ROLE", u.is_role);
  // An account without a verifier, which here is a role, leaves the column unset; read_user_row
  // handles the null.
  if (!u.verifier.empty()) set_field_clob1(r, t, "PASSWORD", u.verifier.c_str());
  set_field_i8(r, t, "START_TIME", u.start_us);
  set_field_i8(r, t, "UNTIL_TIME", u.until_us);
  set_field_bool(r, t, "LOCKED", u.locked);
  set_field_bool(r, t, "EXPIRED", u.expired);
  set_field_i8(r, t, "PASS_SET_TIME", now);
  set_field_str(r, t, "ALIAS", u.alias.empty() ? nullptr : u.alias.c_str());
  set_field_bool(r, t, "IS_SYS", is_sys);
  set_field_str(r, t, "TRUST_IP", trust_text && *trust_text ? trust_text : nullptr);
  set_field_i4(r, t, "PRIORITY", u.priority);
  set_field_i4(r, t, "TEMP_SPACE_QUOTA", u.quota[QUOTA_TEMP_SPACE]);
  set_field_i4(r, t, "CURSOR_QUOTA", u.quota[QUOTA_CURSORS]);
  set_field_i4(r, t, "SESSION_QUOTA", u.quota[QUOTA_SESSIONS]);
  set_field_i4(r, t, "IO_QUOTA", u.quota[QUOTA_IO]);
  set_field_i8(r, t, "CREATE_TIME", now);
  set_field_i8(r, t, "LAST_MODI_TIME", now);
}

// The hook argument is the database id itself packed into the pointer, so there is nothing to
// free. The cache is emptied before the load, so a failed load cannot leave entries from the
// rolled-back transaction behind.
void reload_after_abort(void* data, bool) {
  int db = static_cast<int>(reinterpret_cast<intptr_t>(data));
  cache_remove_all_auths(db);
  try {
    load_sys_auths(db);
  } catch (const QVEx&) {
    // The entries stay out of the cache: checks refuse until the next load.
  }
}

// Reloads the cached account `id` from its row; drops it without one.
void reload_user(int32_t db, int32_t id) {
  // Serves notices from other nodes. The cached roles and grants are not touched here;
  // on_auth_notify reloads them separately.
  KeyCell k(id);
  CScanRef s(new_cscan(db, users_table(), "USER_ID", &k.v, false));
  if (!s->begin() || !s->next()) {
    cache_drop_user(db, id);
    return;
  }
  AuthUser u;
  read_user_row(s.get(), db, &u);
  cache_put_user(u);
}

// Notices waiting for their transaction's commit, in the order made; one
// list per transaction, the thread's latest one found through `pending`. A
// transaction record is reused, so the list names its transaction by id too.
struct PendingNotices {
  const void* trans;
  uint64_t trans_id;
  // Each value is one AuthNot record, followed by its text and a terminating zero when it has a
  // text.
  std::vector<std::vector<unsigned char>> values;
};
thread_local PendingNotices* pending = nullptr;

// The thread may meanwhile have started a list for another transaction, so the pointer is cleared
// only if it still names this one. Without that test the newer list would be lost or a deleted one
// kept.
void forget_pending(PendingNotices* p) {
  if (pending == p) pending = nullptr;
  delete p;
}

void send_notice(int32_t db, const std::vector<unsigned char>& v) {
  ddl_notify(DDL_AUTH, db, 0, 0, v.data(), static_cast<uint32_t>(v.size()));
}

// Commit and abort hooks are registered on the same list and each deletes it, so just one of the
// two may run for a transaction.
void send_pending(void* data, bool) {
  auto* p = static_cast<PendingNotices*>(data);
  for (const auto& v : p->values) send_notice(reinterpret_cast<const AuthNot*>(v.data())->db, v);
  forget_pending(p);
}

void drop_pending(void* data, bool) { forget_pending(static_cast<PendingNotices*>(data)); }

// The caches follow the rows at once; a rollback reloads them.
void note_change(int32_t db) {
  // Callers invoke this before their first cache change, so a failure between row and cache is
  // undone as well. Without a transaction there is no abort to follow and nothing is registered.
  if (curr_thd() && curr_thd()->curr_trans) on_trans_abort(reload_after_abort, reinterpret_cast<void*>(intptr_t{db}));
}

// The sessions of a renamed user show the new name once the rename commits
// (the record lives in the transaction's memory).
struct SessionRename {
  int32_t db;
  int32_t user;
  char* name;
};

void rename_committed(void* data, bool) {
  auto* r = static_cast<SessionRename*>(data);
  if (g_rename_user_sessions) g_rename_user_sessions(r->db, r->user, r->name);
}

// Outside a transaction the sessions are renamed at once; inside one the work waits, so a rollback
// leaves them under the old name.
void rename_sessions_at_commit(int32_t db, int32_t user, const char* name) {
  TransCtl* ctl = curr_thd() ? curr_thd()->curr_trans : nullptr;
  if (!ctl) {
    if (g_rename_user_sessions) g_rename_user_sessions(db, user, name);
    return;
  }
  MemCtx* mem = tx::trans_mem(ctl);
  auto* r = static_cast<SessionRename*>(mc_alloc0(mem, sizeof(SessionRename)));
  r->db = db;
  r->user = user;
  // The name is copied because the caller's buffer need not live until the commit.
  r->name = mc_strdup(mem, name);
  on_trans_commit(rename_committed, r);
}

// The row goes first: if the insert raises, the cache has not yet learned of the account.
void insert_user(const AuthUser& u, const char* trust_text, bool is_sys) {
  RecordRef r(users_table());
  fill_user_record(r.r, u, trust_text, is_sys);
  g_row_layer.insert_table_row(users_table(), r.r, 0);
  cache_put_user(u);
}

// Does not look for an existing membership, so callers test that first. The cache is updated at
// once, which lets a caller's next test see this one.
void insert_membership(int32_t db, int32_t member, int32_t role) {
  Table* t = members_table();
  RecordRef r(t);
  set_field_i4(r.r, t, "DB_ID", db);
  set_field_i4(r.r, t, "USER_ID", member);
  set_field_i4(r.r, t, "ROLE_ID", role);
  g_row_layer.insert_table_row(t, r.r, 0);
  std::vector<int32_t> roles = cache_roles_of(db, member);
  roles.push_back(role);
  cache_set_roles(db, member, std::move(roles));
}

// Writes the row only. The caller must run reload_grants for the grantee afterwards, or the checks
// go on with the old list.
void insert_grant(int32_t db, const AuthGrant& g, bool is_sys) {
  Table* t = acls_table();
  RecordRef r(t);
  set_field_i4(r.r, t, "DB_ID", db);
  set_field_i4(r.r, t, "GRANTOR_ID", g.grantor);
  set_field_i4(r.r, t, "GRANTEE_ID", g.grantee);
  set_field_i4(r.r, t, "OBJECT_ID", g.obj);
  set_field_i4(r.r, t, "OBJECT_TYPE", g.obj_type);
  set_field_i8(r.r, t, "AUTHORITY", static_cast<int64_t>(g.auth));
  set_field_i8(r.r, t, "REGRANT", static_cast<int64_t>(g.regrant));
  set_field_i4(r.r, t, "ORG_GRANTOR_ID", g.org_grantor);
  set_field_bool(r.r, t, "IS_SYS", is_sys);
  g_row_layer.insert_table_row(t, r.r, 0);
}

// Reloads the cached grants of one grantee from its rows.
void reload_grants(int32_t db, int32_t grantee) {
  // The cached list is replaced as a whole, so a grantee whose last row is gone ends up with an
  // empty list.
  KeyCell k(grantee);
  CScanRef s(new_cscan(db, acls_table(), "GRANTEE_ID", &k.v, false));
  std::vector<AuthGrant> list;
  if (s->begin())
    while (s->next()) {
      AuthGrant g;
      g.grantor = get_field_i4(s.get(), "GRANTOR_ID");
      g.grantee = grantee;
      g.org_grantor = get_field_i4(s.get(), "ORG_GRANTOR_ID");
      g.obj = get_field_i4(s.get(), "OBJECT_ID");
      g.obj_type = static_cast<int8_t>(get_field_i4(s.get(), "OBJECT_TYPE"));
      g.auth = static_cast<uint64_t>(get_field_i8(s.get(), "AUTHORITY"));
      g.regrant = static_cast<uint64_t>(get_field_i8(s.get(), "REGRANT"));
      list.push_back(g);
    }
  cache_set_grants(db, grantee, std::move(list));
}

// Same scheme as reload_grants: the rows replace the member's whole cached list, and no rows give
// an empty one.
void reload_roles(int32_t db, int32_t member) {
  KeyCell k(member);
  CScanRef s(new_cscan(db, members_table(), "USER_ID", &k.v, false));
  std::vector<int32_t> roles;
  if (s->begin())
    while (s->next()) roles.push_back(get_field_i4(s.get(), "ROLE_ID"));
  cache_set_roles(db, member, std::move(roles));
}

// The user or role of that name (cache, else its row).
bool find_user(int32_t db, const char* name, AuthUser* out) {
  // Null and empty names match nobody. A user found through its row is returned but not put into
  // the cache.
  if (!name || !*name) return false;
  if (cache_find_user(db, name, out)) return true;
  if (!users_table()) return false;
  KeyCell k(name);
  CScanRef s(new_cscan(db, users_table(), "USER_NAME", &k.v, false));
  if (!s->begin() || !s->next()) return false;
  read_user_row(s.get(), db, out);
  return true;
}

// A role of that name counts as no user. The account is returned by value, so callers may change
// it before writing it back to the cache.
AuthUser must_find_user(int32_t db, const char* name) {
  AuthUser u;
  if (!find_user(db, name, &u) || u.is_role) qv_raise(ERR_ERROR, err::USER_NO_EXIST, name ? name : "");
  return u;
}

AuthUser must_find_role(int32_t db, const char* name) {
  AuthUser u;
  if (!find_user(db, name, &u) || !u.is_role) qv_raise(ERR_ERROR, err::ROLE_NO_EXIST, name ? name : "");
  return u;
}

// Either a user or a role of that name (grantees and role members).
AuthUser must_find_grantee(int32_t db, const char* name) {
  AuthUser u;
  if (!find_user(db, name, &u)) qv_raise(ERR_ERROR, err::USER_NO_EXIST, name ? name : "");
  return u;
}

// Cuts at commas, trims spaces at both ends and drops empty items: " a, ,b c " gives "a" and "b
// c".
std::vector<std::string> split_names(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::string cur;
  // The end of the text also closes a name, so the loop breaks only after the last one has been
  // stored.
  for (const char* p = list;; ++p) {
    if (*p == ',' || !*p) {
      size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

bool holds(const std::vector<int32_t>& v, int32_t x) {
  for (int32_t y : v)
    if (y == x) return true;
  return false;
}

}  // namespace

// Ids below FIRST_USER_ID belong to built-in accounts, so such draws are thrown away and another
// is made. Users, roles and schemas created by name share this numbering.
int32_t new_user_id(int32_t db) {
  for (int i = 0; i < kMaxUidTries; i++) {
    int32_t id = alloc_uid(db);
    if (id >= FIRST_USER_ID) return id;
  }
  qv_raise(ERR_ERROR, err::VALUE_RANGE);
}

namespace {

// Users and roles share one set of names, so a new user may not take a role's name either; the
// error tells which kind is in the way.
void check_new_name(int32_t db, const char* name) {
  AuthUser u;
  if (find_user(db, name, &u)) qv_raise(ERR_ERROR, u.is_role ? err::ROLE_EXIST : err::USER_EXIST, name);
}

// ---- Built-in accounts.

struct BuiltinUser {
  int32_t id;
  const char* name;  // null: the DBA name given
  const char* file;  // password file of database 1
  bool locked;
};
const BuiltinUser kBuiltinUsers[] = {
    {DBA_USER_ID, nullptr, "sysdba.pwd", false},
    {SSO_USER_ID, "SYSSSO", "syssso.pwd", false},
    {AUDITOR_USER_ID, "SYSAUDITOR", "sysauditor.pwd", false},
    {GUEST_USER_ID, "GUEST", "guest.pwd", true},
};

struct BuiltinRole {
  int32_t id;
  const char* name;
  uint64_t db_rights;  // database-wide grant; 0: none
  int32_t member;      // built-in user made a member; 0: none
};
// The users named as members must exist first, which is why init_sys_auths goes through the user
// table before this one.
const BuiltinRole kBuiltinRoles[] = {
    {ROLE_DB_ADMIN, "DB_ADMIN", DBA_RIGHTS, DBA_USER_ID},
    {ROLE_DB_POLICY_ADMIN, "DB_POLICY_ADMIN", kPolicyAdminBit, SSO_USER_ID},
    {ROLE_DB_POLICY_OPER, "DB_POLICY_OPER", 0, SSO_USER_ID},
    {ROLE_DB_AUDIT_ADMIN, "DB_AUDIT_ADMIN", DB_AUDIT_ADMIN_BIT, AUDITOR_USER_ID},
    {ROLE_DB_AUDIT_OPER, "DB_AUDIT_OPER", 0, AUDITOR_USER_ID},
    {ROLE_PUBLIC, "PUBLIC", 0, 0},
};

// The first password of a built-in account: the environment's for SYSDBA of
// database 1, else a random one written to its file (raises when it cannot
// be written: nobody could learn it).
std::string first_password(int32_t db, const BuiltinUser& b, const char* name) {
  // A password from the environment is already known to whoever set it, so no file is written. An
  // empty variable counts as unset.
  if (db == SYSTEM_DB_ID && b.id == DBA_USER_ID) {
    const char* env = getenv(kEnvSysdbaPassword);
    if (env && *env) return env;
  }
  std::string pw = random_password(kFirstPasswordLen);
  std::string file;
  if (db == SYSTEM_DB_ID) {
    file = b.file;
  } else {
    // Other databases put their number and the lower-case account name into the file name, so
    // their files do not collide in the shared directory: SYSSSO of database 3 gives
    // "3.syssso.pwd".
    file = std::to_string(db) + ".";
    for (const char* p = name; *p; ++p) file += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    file += ".pwd";
  }
  std::string path = setup_dir() + "/" + file;
  bool ok = write_password_file(path, pw);
  if (!ok) {
    // Wiped before the raise, since the caller's own wipe is not reached on that path.
    OPENSSL_cleanse(pw.data(), pw.size());
    qv_raise(ERR_ERROR, err::CREATE_FILE, path.c_str());
  }
  return pw;
}

// ---- Login.

// A verifier of a password nobody knows, checked for unknown users so that a
// refusal takes the same time whether or not the user exists.
const std::string& dummy_verifier() {
  // Made on the first call and kept for the life of the process, so later logins pay only for the
  // check itself.
  static const std::string v = make_pass_verifier(random_password(kFirstPasswordLen).c_str());
  return v;
}

}  // namespace

uint64_t auth_bit(int32_t action, int8_t obj_type) {
  // A result of 0 means that no bit stands for the action; cata_check_auth then finds no object
  // right to grant it.
  if (action < 0 || action > 63) return 0;
  if (obj_type == DB_OBJ_TYPE) {
    if (action == AUTH_AUDIT_ADMIN) return DB_AUDIT_ADMIN_BIT;
    if (action == AUTH_POLICY_ADMIN) return SSO_RIGHTS;
    // Actions other than the audit and policy ones fall under the administrator's rights.
    // cata_check_auth relies on this when it asks which database-wide right overrides an object's
    // own.
    return DBA_RIGHTS;
  }
  switch (action) {
    case AUTH_READ: return RIGHT_SELECT;
    case AUTH_INSERT: return RIGHT_INSERT;
    case AUTH_UPDATE: return RIGHT_UPDATE;
    case AUTH_DELETE: return RIGHT_DELETE;
    case AUTH_EXECUTE: return RIGHT_EXECUTE;
    case AUTH_REFERENCES: return RIGHT_REFERENCES;
    // Creating and dropping an index share one right.
    case AUTH_CREATE_INDEX:
    case AUTH_DROP_INDEX: return RIGHT_INDEX;
    case AUTH_ALTER: return RIGHT_ALTER;
    case AUTH_DROP: return RIGHT_DROP;
    default: return 0;
  }
}

// The rights that cover every object of a kind. They are looked up with object 0 for the whole
// database, or the negated schema id for one schema. CREATE accepts either of two bits; ALTER and
// DROP use bits apart from the object's own.
uint64_t any_right_bits(int32_t action) {
  switch (action) {
    case AUTH_READ: return RIGHT_SELECT;
    case AUTH_INSERT: return RIGHT_INSERT;
    case AUTH_UPDATE: return RIGHT_UPDATE;
    case AUTH_DELETE: return RIGHT_DELETE;
    case AUTH_EXECUTE: return RIGHT_EXECUTE;
    case AUTH_REFERENCES: return RIGHT_REFERENCES;
    case AUTH_CREATE: return RIGHT_CREATE | RIGHT_CREATE_ANY;
    case AUTH_ALTER: return RIGHT_ALTER_ANY;
    case AUTH_DROP: return RIGHT_DROP_ANY;
    default: return 0;
  }
}

// Null or an empty text brings back the default directory.
void set_auth_setup_dir(const char* dir) { g_setup_dir = dir ? dir : ""; }

void init_sys_auths(int db_id, const char* dba_name) {
  QV_ASSERT(dba_name && *dba_name);
  // Registered before the first insert, so a failure halfway, for instance on a password file,
  // reloads the caches from what the rows then say.
  note_change(db_id);
  int64_t now = now_us();
  for (const BuiltinUser& b : kBuiltinUsers) {
    AuthUser u;
    u.db = db_id;
    u.id = b.id;
    u.name = b.name ? b.name : dba_name;
    std::string pw = first_password(db_id, b, u.name.c_str());
    u.verifier = make_pass_verifier(pw.c_str());
    // The plain password is wiped as soon as the verifier exists; only the verifier reaches the
    // row and the cache.
    OPENSSL_cleanse(pw.data(), pw.size());
    u.start_us = now;
    u.until_us = now + kTenYearsUs;
    u.locked = b.locked;
    u.priority = 1;
    insert_user(u, nullptr, true);
  }
  for (const BuiltinRole& r : kBuiltinRoles) {
    AuthUser u;
    u.db = db_id;
    u.id = r.id;
    u.name = r.name;
    u.is_role = true;
    insert_user(u, nullptr, true);
    if (r.member) insert_membership(db_id, r.member, r.id);
    if (r.db_rights) {
      AuthGrant g;
      // -1 stands for a grant that no account made. sys_grant treats an originating grantor of -1
      // as a system right.
      g.grantor = g.org_grantor = -1;
      g.grantee = r.id;
      g.auth = r.db_rights;
      insert_grant(db_id, g, true);
      // insert_grant leaves the cache alone, so the role's grants are read back at once.
      reload_grants(db_id, r.id);
    }
  }
  // Comes last because each default schema takes its owner's id, and the owners exist only now.
  for (const BuiltinUser& b : kBuiltinUsers)
    create_schema(db_id, b.name ? b.name : dba_name, b.id, true, true, nullptr);
}

void load_sys_auths(int db_id) {
  // User and membership rows are read in full before the cache is emptied, so a failure while
  // reading them leaves the old entries in place.
  std::vector<AuthUser> users;
  {
    CScanRef s(new_cscan(db_id, users_table(), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        users.emplace_back();
        read_user_row(s.get(), db_id, &users.back());
      }
  }
  std::vector<std::pair<int32_t, int32_t>> members;
  {
    CScanRef s(new_cscan(db_id, members_table(), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) members.emplace_back(get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "ROLE_ID"));
  }
  cache_remove_all_auths(db_id);
  for (const AuthUser& u : users) cache_put_user(u);
  // Groups the pairs by member, since the cache takes a member's whole list at once. The pairs
  // (5,1), (6,1), (5,2) store {1,2} for 5 and {1} for 6; the third pair is skipped because 5 is
  // done.
  std::vector<int32_t> done;
  for (auto [member, role] : members) {
    (void)role;
    if (holds(done, member)) continue;
    done.push_back(member);
    std::vector<int32_t> roles;
    for (auto [m, r] : members)
      if (m == member) roles.push_back(r);
    cache_set_roles(db_id, member, std::move(roles));
  }
  // The list holds roles too, so rights granted to a role are loaded as well as those granted to a
  // user.
  for (const AuthUser& u : users) reload_grants(db_id, u.id);
}

// Audit definitions go with the accounts. The caches are cleared only after the rows of all four
// tables are removed.
void drop_all_auths(int db_id) {
  for (Table* t : {acls_table(), members_table(), users_table(), sys_tables[kSysAuditDefs]}) {
    CScanRef s(new_cscan(db_id, t, nullptr, nullptr, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  cache_remove_all_auths(db_id);
  remove_db_audits(db_id);
}

// Answers for roles too, since both share one set of names. An error while reading counts as "not
// found" and gives 0.
int get_user_id(int db, const char* name) {
  try {
    AuthUser u;
    return find_user(db, name, &u) ? u.id : 0;
  } catch (const QVEx&) {
    return 0;
  }
}

int get_role_id(int db, const char* name) {
  try {
    AuthUser u;
    return find_user(db, name, &u) && u.is_role ? u.id : 0;
  } catch (const QVEx&) {
    return 0;
  }
}

// Looks in the cache only. The caller gets its own copy in the current memory context, or null for
// an unknown id.
char* get_user_name(int db, int user_id) {
  AuthUser u;
  if (!cache_get_user(db, user_id, &u)) return nullptr;
  return mc_strdup(curr_mem(), u.name.c_str());
}

bool cata_role_member(int db, int role, int user) {
  // Everyone belongs to PUBLIC without a membership row. For other roles the search starts at the
  // second principal.
  if (role == ROLE_PUBLIC) return true;
  std::vector<int32_t> all = auth_principals(db, user);
  for (size_t i = 1; i < all.size(); i++)
    if (all[i] == role) return true;
  return false;
}

int32_t sys_create_user(int db, const char* name, const char* alias, const char* password, int priority,
                        const char* roles, int64_t start_us, int64_t until_us, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl* quota) {
  // From here to the drawing of the id every check comes first, so a refused call writes nothing
  // and uses up no id.
  if (!password || !password_fits_rules(password)) qv_raise(ERR_ERROR, err::PASS_SAMPLE);
  check_new_name(db, name);
  if (alias && *alias) check_new_name(db, alias);
  AuthUser u;
  u.db = db;
  u.name = name;
  u.alias = alias ? alias : "";
  if (!parse_trust(trust_ip, &u.trust)) qv_raise(ERR_ERROR, err::BAD_FORMAT, trust_ip);
  std::vector<int32_t> role_ids;
  // All role names are resolved before the user exists, so one unknown role refuses the whole
  // statement.
  for (const std::string& r : split_names(roles)) role_ids.push_back(must_find_role(db, r.c_str()).id);
  u.verifier = make_pass_verifier(password);
  // 0 means not given: the account starts now and ends ten years after its start, whether that
  // start was given or not.
  u.start_us = start_us ? start_us : now_us();
  u.until_us = until_us ? until_us : u.start_us + kTenYearsUs;
  u.locked = locked;
  u.expired = expired;
  u.priority = static_cast<int8_t>(priority < 1 || priority > 3 ? 3 : priority);
  // Values below -1 are brought to -1, no limit. Without a quota block the user keeps the defaults
  // of AuthUser.
  if (quota)
    for (int i = 0; i < 7; i++) u.quota[i] = quota->quota[i] < -1 ? -1 : quota->quota[i];
  note_change(db);
  u.id = new_user_id(db);
  insert_user(u, trust_ip, false);
  // insert_membership updates the cache at once, so a role named twice in the list is found held
  // the second time and inserted once.
  for (int32_t r : role_ids)
    if (!holds(cache_roles_of(db, u.id), r)) insert_membership(db, u.id, r);
  // One notice is enough: its receiver reloads the account together with its roles and grants.
  auth_notify(AUTH_NOT_PUT_USER, db, u.id, 0, 0, 0, name);
  return u.id;
}

void sys_alter_user(int db, const char* name, const char* new_name, const char* alias, const char* password,
                    int64_t start_us, int64_t until_us, int priority, int lock, bool expire, const char* trust_ip,
                    const QuotaCtl* quota) {
  // A working copy. Checks and changes are made on u and on the record, and the cache sees u only
  // after the row has been updated.
  AuthUser u = must_find_user(db, name);
  // Built-in accounts may change password, alias, priority, addresses and quotas, but not name,
  // validity, lock or expiry.
  bool builtin = u.id <= 9;
  if (builtin && (lock != 0 || expire || start_us || until_us || new_name))
    qv_raise(ERR_ERROR, err::BUILTIN_USER_FIXED, name);
  // A name or alias already used by another account, or a schema's name.
  auto check_free = [&](const char* n) {
    // Finding the account itself is no conflict, so its present name or alias can be given again.
    AuthUser other;
    if (find_user(db, n, &other) && other.id != u.id)
      qv_raise(ERR_ERROR, other.is_role ? err::ROLE_EXIST : err::USER_EXIST, n);
  };
  if (new_name) {
    if (!*new_name) qv_raise(ERR_ERROR, err::USER_NO_EXIST, new_name);
    check_free(new_name);
    // A default schema goes by its user's name, so the new name may not be that of somebody else's
    // schema. The user's own schema carries the user's id and passes.
    int32_t schema = get_schema_id(db, new_name);
    if (schema > 0 && schema != u.id) qv_raise(ERR_ERROR, err::UNAME_EQU_SCHEMA, new_name);
  }
  if (alias && *alias) check_free(alias);
  if (password && !password_fits_rules(password)) qv_raise(ERR_ERROR, err::PASS_SAMPLE);
  // The new password is tried against the old verifier, since the old password itself is not kept.
  if (password && check_pass_verifier(u.verifier.c_str(), password)) qv_raise(ERR_ERROR, err::SAME_PASS);
  // Null leaves the addresses alone. An empty text clears the list here and passes null for the
  // column below.
  if (trust_ip && !parse_trust(trust_ip, &u.trust)) qv_raise(ERR_ERROR, err::BAD_FORMAT, trust_ip);
  Table* t = users_table();
  // Takes only the columns being changed, while u receives the same values for the cache.
  RecordRef r(t);
  if (password) {
    u.verifier = make_pass_verifier(password);
    set_field_clob1(r.r, t, "PASSWORD", u.verifier.c_str());
    set_field_i8(r.r, t, "PASS_SET_TIME", now_us());
  }
  // The assignment inside the call keeps row and cache copy equal; 0 leaves the time as it is.
  if (start_us) set_field_i8(r.r, t, "START_TIME", u.start_us = start_us);
  if (until_us) set_field_i8(r.r, t, "UNTIL_TIME", u.until_us = until_us);
  if (priority) {
    u.priority = static_cast<int8_t>(priority > 3 || priority < 1 ? 3 : priority);
    set_field_i4(r.r, t, "PRIORITY", u.priority);
  }
  // Positive locks, negative unlocks and 0 changes nothing.
  if (lock) set_field_bool(r.r, t, "LOCKED", u.locked = lock > 0);
  if (expire) set_field_bool(r.r, t, "EXPIRED", u.expired = true);
  if (trust_ip) set_field_str(r.r, t, "TRUST_IP", *trust_ip ? trust_ip : nullptr);
  if (new_name) set_field_str(r.r, t, "USER_NAME", (u.name = new_name).c_str());
  if (alias) {
    u.alias = alias;
    set_field_str(r.r, t, "ALIAS", *alias ? alias : nullptr);
  }
  if (quota) {
    const struct {
      int item;
      const char* col;
    } cols[] = {{QUOTA_TEMP_SPACE, "TEMP_SPACE_QUOTA"},
                {QUOTA_CURSORS, "CURSOR_QUOTA"},
                {QUOTA_SESSIONS, "SESSION_QUOTA"},
                {QUOTA_IO, "IO_QUOTA"}};
    // -2 leaves an item unchanged, lower or other negative values become -1: -5 gives -1, while 10
    // stays 10.
    for (int i = 0; i < 7; i++)
      if (quota->quota[i] != -2) u.quota[i] = quota->quota[i] < -1 ? -1 : quota->quota[i];
    for (const auto& c : cols)
      if (quota->quota[c.item] != -2) set_field_i4(r.r, t, c.col, u.quota[c.item]);
  }
  set_field_i8(r.r, t, "LAST_MODI_TIME", now_us());
  note_change(db);
  KeyCell k(u.id);
  CScanRef s(new_cscan(db, t, "USER_ID", &k.v, true));
  // The account may have come from the cache, so the row can still be absent; the call then raises
  // with the cache entry unchanged.
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::USER_NO_EXIST, name);
  s->update(r.r);
  cache_put_user(u);
  auth_notify(AUTH_NOT_PUT_USER, db, u.id, 0, 0, 0, u.name.c_str());
  // Open sessions wait for the commit, whereas the cache already carries the new name.
  if (new_name) rename_sessions_at_commit(db, u.id, new_name);
}

int32_t sys_cre_role(int db, const char* name, const char* members) {
  check_new_name(db, name);
  std::vector<int32_t> ids;
  // Members may be users or roles. They are resolved before the role is created, so an unknown one
  // leaves nothing behind.
  for (const std::string& m : split_names(members)) ids.push_back(must_find_grantee(db, m.c_str()).id);
  note_change(db);
  AuthUser u;
  u.db = db;
  u.id = new_user_id(db);
  u.name = name;
  u.is_role = true;
  insert_user(u, nullptr, false);
  auth_notify(AUTH_NOT_PUT_USER, db, u.id, 0, 0, 0, name);
  // A member named twice is inserted once, because the first insertion already shows in the cached
  // list.
  for (int32_t m : ids)
    if (!holds(cache_roles_of(db, m), u.id)) {
      insert_membership(db, m, u.id);
      auth_notify(AUTH_NOT_ADD_MEMBER, db, m, u.id, 0, 0, nullptr);
    }
  return u.id;
}

void sys_add_user_to_role(int db, const char* role, const char* users) {
  // The first loop only checks and collects ids, so one bad name refuses the whole list before a
  // membership is written.
  AuthUser r = must_find_role(db, role);
  std::vector<int32_t> ids;
  for (const std::string& m : split_names(users)) {
    // Only a direct membership counts as already being a member; one inherited through another
    // role does not. For the cycle test, if role A already belongs to B, then B is among A's
    // principals and adding B to A is refused.
    AuthUser u = must_find_grantee(db, m.c_str());
    if (holds(cache_roles_of(db, u.id), r.id)) qv_raise(ERR_ERROR, err::IS_MEMBER, m.c_str());
    // A role may not end up among its own members.
    if (u.id == r.id || (u.is_role && holds(auth_principals(db, r.id), u.id)))
      qv_raise(ERR_ERROR, err::ROLE_REL_CYCLE, m.c_str());
    ids.push_back(u.id);
  }
  note_change(db);
  for (int32_t id : ids) {
    insert_membership(db, id, r.id);
    auth_notify(AUTH_NOT_ADD_MEMBER, db, id, r.id, 0, 0, nullptr);
  }
}

void sys_drop_user_from_role(int db, const char* role, const char* users) {
  AuthUser r = must_find_role(db, role);
  std::vector<int32_t> ids;
  // As in sys_add_user_to_role, every name must pass before the first row is removed.
  for (const std::string& m : split_names(users)) {
    AuthUser u = must_find_grantee(db, m.c_str());
    if (!holds(cache_roles_of(db, u.id), r.id)) qv_raise(ERR_ERROR, err::NO_MEMBER, m.c_str());
    ids.push_back(u.id);
  }
  note_change(db);
  for (int32_t id : ids) {
    KeyCell k(id), rk(r.id);
    // Two keys narrow the scan to this one member and role, so the member's other roles stay.
    CScanRef s(new_cscan(db, members_table(), "USER_ID", &k.v, true));
    s->add_key("ROLE_ID", &rk.v);
    if (s->begin())
      while (s->next()) s->remove();
    // Reads the list back from the rows left rather than editing the cached one.
    reload_roles(db, id);
    auth_notify(AUTH_NOT_DEL_MEMBER, db, id, r.id, 0, 0, nullptr);
  }
}

namespace {

// Removes the account's row, its memberships both ways and the grants it
// holds or gave.
void remove_account(int32_t db, int32_t id) {
  KeyCell k(id);
  // Five passes over three tables: the account itself, its roles, its members, the grants it
  // received and the grants it gave.
  const struct {
    Table* t;
    const char* col;
  } rows[] = {{users_table(), "USER_ID"},       {members_table(), "USER_ID"}, {members_table(), "ROLE_ID"},
              {acls_table(), "GRANTEE_ID"},     {acls_table(), "GRANTOR_ID"}};
  // Accounts whose cached lists must be read again, two kinds in one list: members of a dropped
  // role as their id, grantees as -1 minus their id. Grantee 7 is kept as -8 and comes back as -1
  // - (-8) = 7.
  std::vector<int32_t> touched;
  for (const auto& r : rows) {
    CScanRef s(new_cscan(db, r.t, r.col, &k.v, true));
    if (!s->begin()) continue;
    while (s->next()) {
      // 'R' picks the ROLE_ID pass, whose rows name the members that lose this role. The id has to
      // be read before the row is removed.
      if (r.t == members_table() && r.col[0] == 'R') touched.push_back(get_field_i4(s.get(), "USER_ID"));
      // Position 5 is 'O' in GRANTOR_ID and 'E' in GRANTEE_ID, so only grants the account gave are
      // noted. Those it received vanish with its own cache entry.
      if (r.t == acls_table() && r.col[5] == 'O') touched.push_back(-1 - get_field_i4(s.get(), "GRANTEE_ID"));
      s->remove();
    }
  }
  del_user_audits(db, id);
  cache_drop_user(db, id);
  // Runs after all rows are gone, so the reloaded lists no longer mention the account.
  for (int32_t m : touched)
    if (m >= 0) reload_roles(db, m);
    else reload_grants(db, -1 - m);
}

}  // namespace

void sys_drop_role(int db, const char* name) {
  AuthUser r = must_find_role(db, name);
  // Every check counts PUBLIC: it stays, and dropping it changes nothing.
  if (r.id == ROLE_PUBLIC) return;
  // The other built-in roles are refused by their id range, before anything changes.
  if (r.id < FIRST_USER_ID) qv_raise(ERR_ERROR, err::DROP_SYS_ROLE, name);
  note_change(db);
  remove_account(db, r.id);
  auth_notify(AUTH_NOT_DROP_ROLE, db, r.id, 0, 0, 0, name);
}

int32_t check_user_droppable(int db, const char* name) {
  AuthUser u = must_find_user(db, name);
  if (u.id == DBA_USER_ID) qv_raise(ERR_ERROR, err::DROP_DBO, name);
  // Tests the rights held and not the id, so any user with database-wide policy or audit
  // administration is refused, not just the built-in ones. The order decides which error is
  // raised.
  if (held_bits(db, u.id, 0, DB_OBJ_TYPE, kPolicyAdminBit)) qv_raise(ERR_ERROR, err::DROP_SSO, name);
  if (held_bits(db, u.id, 0, DB_OBJ_TYPE, DB_AUDIT_ADMIN_BIT)) qv_raise(ERR_ERROR, err::DROP_ADUTOR, name);
  // GUEST is the one built-in account that may go, provided the checks above let it pass.
  if (u.id < FIRST_USER_ID && u.id != GUEST_USER_ID) qv_raise(ERR_ERROR, err::DROP_SYS_USER, name);
  return u.id;
}

void sys_drop_user(int db, const char* name) {
  // Called for its errors alone; the account is fetched again below because its id is needed
  // there.
  check_user_droppable(db, name);
  AuthUser u = must_find_user(db, name);
  note_change(db);
  remove_account(db, u.id);
  auth_notify(AUTH_NOT_DROP_USER, db, u.id, 0, 0, 0, name);
}

void sys_grant(int db, int org_grantor, int grantor, const char* grantee, int obj, int8_t obj_type,
               uint64_t mask, bool grant_option) {
  AuthUser to = must_find_grantee(db, grantee);
  if (to.id == grantor) qv_raise(ERR_ERROR, err::SELF_GRANT, grantee);
  // The grant option is not asked of the originator, of the DBA or of ids that are not positive.
  if (org_grantor != -1 && grantor != org_grantor && grantor > 0 && grantor != DBA_USER_ID) {
    // Passing on a received right needs its grant option (system rights,
    // originating grantor -1, are authorised by their statement).
    uint64_t passable = 0;
    // Adds up the grant options from all grants on this object. With options on bits 1 and 2 from
    // two givers, mask 3 passes and mask 5 is refused, because bit 4 is missing.
    for (const AuthGrant& g : cache_grants_of(db, grantor))
      if (g.obj == obj && g.obj_type == obj_type) passable |= g.regrant;
    if ((passable & mask) != mask) qv_raise(ERR_ERROR, err::MORE_REGRANT, grantee);
  }
  // The grantee gave these rights to the grantor: granting back closes a loop.
  for (const AuthGrant& g : cache_grants_of(db, grantor))
    if (g.grantor == to.id && g.obj == obj && g.obj_type == obj_type && (g.auth & mask))
      qv_raise(ERR_ERROR, err::CIRCLE_GRANT, grantee);
  note_change(db);
  uint64_t regrant = grant_option ? mask : 0;
  // One row per grantor and source: a right passed on from two sources is
  // recorded against each.
  KeyCell k(to.id), gk(grantor), ok(obj), tk(obj_type), sk(org_grantor);
  Table* t = acls_table();
  // Grantee, grantor, object, type and originating grantor together name one row; leaving out a
  // key would merge grants from different sources.
  CScanRef s(new_cscan(db, t, "GRANTEE_ID", &k.v, true));
  s->add_key("GRANTOR_ID", &gk.v);
  s->add_key("OBJECT_ID", &ok.v);
  s->add_key("OBJECT_TYPE", &tk.v);
  s->add_key("ORG_GRANTOR_ID", &sk.v);
  // An existing row gains bits and loses none: authority 1 with mask 2 becomes 3. Granting again
  // without the grant option therefore keeps an option given earlier.
  if (s->begin() && s->next()) {
    RecordRef r(t);
    set_field_i8(r.r, t, "AUTHORITY", static_cast<int64_t>(static_cast<uint64_t>(get_field_i8(s.get(), "AUTHORITY")) | mask));
    set_field_i8(r.r, t, "REGRANT", static_cast<int64_t>(static_cast<uint64_t>(get_field_i8(s.get(), "REGRANT")) | regrant));
    s->update(r.r);
  } else {
    AuthGrant g;
    g.grantor = grantor;
    g.org_grantor = org_grantor;
    g.grantee = to.id;
    g.obj = obj;
    g.obj_type = obj_type;
    g.auth = mask;
    g.regrant = regrant;
    insert_grant(db, g, false);
  }
  // Needed on both branches, since neither the update nor insert_grant changes the cache.
  reload_grants(db, to.id);
  auth_notify(AUTH_NOT_GRANT, db, to.id, obj, obj_type, mask, nullptr);
}

namespace {

// Takes the bits of `mask` from the grants `revoker` made to `grantee` on the
// object (revoker 0: every grantor's); only_regrant keeps the rights and takes
// the right to pass them on. With cascade, what the grantee passed on of the
// bits it can no longer pass goes too.
void revoke_from(int db, int revoker, int32_t grantee, int obj, int8_t obj_type, uint64_t mask, bool cascade,
                 bool only_regrant, int depth) {
  KeyCell k(grantee), gk(revoker), ok(obj), tk(obj_type);
  Table* t = acls_table();
  CScanRef s(new_cscan(db, t, "GRANTEE_ID", &k.v, true));
  // The originating grantor is not a key here, so a right the revoker passed on from several
  // sources is taken from each of those rows.
  if (revoker) s->add_key("GRANTOR_ID", &gk.v);
  s->add_key("OBJECT_ID", &ok.v);
  s->add_key("OBJECT_TYPE", &tk.v);
  // Gathers the bits of the mask that the grantee could pass on through these rows; only these can
  // matter further down.
  uint64_t lost = 0;
  if (s->begin())
    while (s->next()) {
      auto auth = static_cast<uint64_t>(get_field_i8(s.get(), "AUTHORITY"));
      auto regrant = static_cast<uint64_t>(get_field_i8(s.get(), "REGRANT"));
      lost |= regrant & mask;
      // Authority 7 with mask 2 leaves 5. With only_regrant it stays 7 and just the grant option
      // is reduced.
      uint64_t left = only_regrant ? auth : auth & ~mask;
      // A row without any right left is removed rather than kept with zero bits.
      if (left == 0) {
        s->remove();
        continue;
      }
      RecordRef r(t);
      set_field_i8(r.r, t, "AUTHORITY", static_cast<int64_t>(left));
      set_field_i8(r.r, t, "REGRANT", static_cast<int64_t>(regrant & ~mask));
      s->update(r.r);
    }
  reload_grants(db, grantee);
  auth_notify(AUTH_NOT_REVOKE, db, grantee, obj, obj_type, mask, nullptr);
  // Bits still passable through another grant stay with what was passed on.
  uint64_t still = 0;
  for (const AuthGrant& g : cache_grants_of(db, grantee))
    if (g.obj == obj && g.obj_type == obj_type) still |= g.regrant;
  // Depends on the reload above, so that only the remaining grants count. With 6 lost and 2 still
  // passable through another grant, just 4 goes further down.
  lost &= ~still;
  // Without cascade, passed-on grants stay as they are. The depth limit ends the recursion even if
  // the grants form a loop.
  if (!cascade || !lost || depth > 64) return;
  std::vector<int32_t> passed;
  {
    // The grantee now serves as the grantor key. Names are collected first and the scan is closed,
    // because the recursion changes these same rows.
    CScanRef ps(new_cscan(db, t, "GRANTOR_ID", &k.v, false));
    ps->add_key("OBJECT_ID", &ok.v);
    ps->add_key("OBJECT_TYPE", &tk.v);
    if (ps->begin())
      while (ps->next()) {
        int32_t g = get_field_i4(ps.get(), "GRANTEE_ID");
        if (!holds(passed, g)) passed.push_back(g);
      }
  }
  // The next level loses the rights themselves and not merely the grant option, even when the
  // first level kept its rights.
  for (int32_t g : passed) revoke_from(db, grantee, g, obj, obj_type, lost, true, false, depth + 1);
}

}  // namespace

void sys_revoke(int db, int revoker, const char* grantee, int obj, int8_t obj_type, uint64_t mask, bool cascade,
                bool any_grantor) {
  AuthUser to = must_find_grantee(db, grantee);
  note_change(db);
  // Revoker 0 makes revoke_from leave out the grantor key and take the bits from every giver's
  // grants.
  revoke_from(db, any_grantor ? 0 : revoker, to.id, obj, obj_type, mask, cascade, false, 0);
}

void sys_revoke_regrant(int db, int revoker, const char* grantee, int obj, int8_t obj_type, uint64_t mask,
                        bool any_grantor) {
  AuthUser to = must_find_grantee(db, grantee);
  note_change(db);
  // Always cascades: the grantee keeps its rights, but what it passed on with the lost option is
  // withdrawn.
  revoke_from(db, any_grantor ? 0 : revoker, to.id, obj, obj_type, mask, true, true, 0);
}

// Joins the options of all sources into one mask. Callers that must know whom each bit came from
// use sys_get_regrant_auth.
uint64_t get_regrant_mask(int db, int user, int obj, int8_t obj_type) {
  uint64_t m = 0;
  for (const RegrantSource& r : sys_get_regrant_auth(db, user, obj, obj_type)) m |= r.mask;
  return m;
}

std::vector<RegrantSource> sys_get_regrant_auth(int db, int user, int obj, int8_t obj_type) {
  std::vector<RegrantSource> out;
  for (const AuthGrant& g : cache_grants_of(db, user))
    if (g.obj == obj && g.obj_type == obj_type && g.regrant) out.push_back({g.grantor, g.org_grantor, g.regrant});
  return out;
}

void remove_acls(int db, int obj, int8_t obj_type) {
  KeyCell ok(obj), tk(obj_type);
  // Each grantee is noted once, so that its cache is reloaded and its notice made once, however
  // many rows it had.
  std::vector<int32_t> grantees;
  note_change(db);
  CScanRef s(new_cscan(db, acls_table(), "OBJECT_ID", &ok.v, true));
  s->add_key("OBJECT_TYPE", &tk.v);
  if (s->begin())
    while (s->next()) {
      int32_t g = get_field_i4(s.get(), "GRANTEE_ID");
      if (!holds(grantees, g)) grantees.push_back(g);
      s->remove();
    }
  for (int32_t g : grantees) {
    reload_grants(db, g);
    // The mask is 0 because the receiver reloads the grantee's whole list and does not use it.
    auth_notify(AUTH_NOT_REVOKE, db, g, obj, obj_type, 0, nullptr);
  }
}

void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj, int8_t obj_type) {
  if (old_owner == new_owner) return;
  KeyCell ok(obj), tk(obj_type);
  Table* t = acls_table();
  note_change(db);
  // The old owner's grants on the object, taken out and merged back below
  // under the new owner: a grant to the new owner goes (an owner holds every
  // right), and two rows meeting on the same key merge their bits.
  std::vector<AuthGrant> moved;
  std::vector<int32_t> grantees;
  {
    CScanRef s(new_cscan(db, t, "OBJECT_ID", &ok.v, true));
    s->add_key("OBJECT_TYPE", &tk.v);
    if (s->begin())
      while (s->next()) {
        AuthGrant g;
        g.grantor = get_field_i4(s.get(), "GRANTOR_ID");
        g.org_grantor = get_field_i4(s.get(), "ORG_GRANTOR_ID");
        // Rows in which the old owner is neither grantor nor originating grantor are left alone.
        if (g.grantor != old_owner && g.org_grantor != old_owner) continue;
        g.grantee = get_field_i4(s.get(), "GRANTEE_ID");
        g.obj = obj;
        g.obj_type = obj_type;
        g.auth = static_cast<uint64_t>(get_field_i8(s.get(), "AUTHORITY"));
        g.regrant = static_cast<uint64_t>(get_field_i8(s.get(), "REGRANT"));
        // The two ids are replaced independently. When 50 hands over to 60, a row 50/50 becomes
        // 60/60, and a grant that 70 passed on from 50 becomes 70/60.
        if (g.grantor == old_owner) g.grantor = new_owner;
        if (g.org_grantor == old_owner) g.org_grantor = new_owner;
        s->remove();
        // The new owner is noted as well, so its cached list drops the grants that are not written
        // back.
        if (!holds(grantees, g.grantee)) grantees.push_back(g.grantee);
        if (g.grantee != new_owner) moved.push_back(g);
      }
  }
  // Starts only after the first scan has closed, so rows written here cannot turn up in it.
  for (const AuthGrant& g : moved) {
    KeyCell k(g.grantee), gk(g.grantor), sk(g.org_grantor);
    CScanRef s(new_cscan(db, t, "GRANTEE_ID", &k.v, true));
    s->add_key("GRANTOR_ID", &gk.v);
    s->add_key("OBJECT_ID", &ok.v);
    s->add_key("OBJECT_TYPE", &tk.v);
    s->add_key("ORG_GRANTOR_ID", &sk.v);
    // A row with this key can exist already, for example when the new owner had granted to the
    // same grantee; both bit sets are then joined with OR.
    if (s->begin() && s->next()) {
      RecordRef r(t);
      set_field_i8(r.r, t, "AUTHORITY",
                   static_cast<int64_t>(static_cast<uint64_t>(get_field_i8(s.get(), "AUTHORITY")) | g.auth));
      set_field_i8(r.r, t, "REGRANT",
                   static_cast<int64_t>(static_cast<uint64_t>(get_field_i8(s.get(), "REGRANT")) | g.regrant));
      s->update(r.r);
    } else {
      insert_grant(db, g, false);
    }
  }
  // Done once at the end, when each grantee's rows are in their final state.
  for (int32_t g : grantees) reload_grants(db, g);
}

// On return the mask holds the bits still missing: 7 asked with 5 held leaves 2 and gives false.
// The caller's mask is overwritten.
bool check_auth(int db, int grantee, int obj, int8_t obj_type, uint64_t* mask) {
  *mask &= ~held_bits(db, grantee, obj, obj_type, *mask);
  return *mask == 0;
}

bool cata_check_auth(int db, int user, int obj, int schema, int owner, int8_t obj_type, int action) {
  // Negative ids pass without a look-up, and DUAL is open to everyone.
  if (user < 0 || obj == DUAL_OBJ_ID) return true;
  if (user == 0 || action < 0 || action > 63) return false;
  // The audit trail is the auditors' alone, whoever owns it or holds ANY rights.
  if (obj_type == OBJ_TABLE && is_audit_trail(db, obj))
    return held_bits(db, user, 0, DB_OBJ_TYPE, DB_AUDIT_ADMIN_BIT) != 0;
  // A question about the database as a whole has no object owner, so ownership cannot answer it;
  // only database-wide rights can.
  bool db_wide = obj == 0 && obj_type == DB_OBJ_TYPE;
  if (!db_wide && owner == user) return true;
  // All bits of the administrative right must be held, unlike the tests below, where a single bit
  // is enough.
  uint64_t need = auth_bit(action, DB_OBJ_TYPE);
  if (held_bits(db, user, 0, DB_OBJ_TYPE, need) == need) return true;
  if (db_wide) return false;
  // The right on every object of the kind: database-wide, then in the schema.
  uint64_t any = any_right_bits(action);
  if (any && held_bits(db, user, 0, obj_type, any)) return true;
  // Rights on a schema are stored under its negated id, which keeps them apart from object ids:
  // schema 12 is looked up as -12.
  if (any && schema > 0 && held_bits(db, user, -schema, obj_type, any)) return true;
  // Object 0 names no particular object, so once the rights on the whole kind have failed nothing
  // is left to look up.
  if (obj == 0) return false;
  uint64_t bit = auth_bit(action, obj_type);
  return bit && held_bits(db, user, obj, obj_type, bit) != 0;
}

// Asks for any right whatever instead of one action, first on the object and then on its schema.
// As in cata_check_auth, the audit trail is decided before ownership is considered.
bool cata_check_any_auth(int db, int user, int obj, int schema, int owner, int8_t obj_type) {
  if (user < 0 || obj == DUAL_OBJ_ID) return true;
  if (user == 0) return false;
  if (obj_type == OBJ_TABLE && is_audit_trail(db, obj))
    return held_bits(db, user, 0, DB_OBJ_TYPE, DB_AUDIT_ADMIN_BIT) != 0;
  if (owner == user && !(obj == 0 && obj_type == DB_OBJ_TYPE)) return true;
  if (held_bits(db, user, obj, obj_type, ~0ULL)) return true;
  return schema > 0 && held_bits(db, user, -schema, obj_type, ~0ULL) != 0;
}

bool sys_check_login(int db, const char* user, const char* password, uint64_t ip, int32_t* user_id,
                     int8_t* priority, QuotaCtl* quota) {
  *user_id = LOGIN_NO_USER;
  AuthUser u;
  // Only the cache is consulted. A role has no login and is treated exactly like an unknown name.
  bool found = user && cache_find_user(db, user, &u) && !u.is_role;
  // The verifier runs for unknown users too: the answer takes as long.
  bool pass_ok = check_pass_verifier(found ? u.verifier.c_str() : dummy_verifier().c_str(), password ? password : "");
  if (!found) return false;
  int64_t now = now_us();
  int32_t why = 0;
  // The password is judged first, so the state of an account is told only to someone who knows its
  // password. On refusal user_id carries the reason code, not an id.
  if (!pass_ok) why = LOGIN_BAD_PASSWORD;
  else if (u.locked) why = LOGIN_LOCKED;
  else if (u.expired) why = LOGIN_EXPIRED;
  else if (now < u.start_us || now > u.until_us) why = LOGIN_OUT_OF_TIME;
  // An empty list admits every address. Otherwise the address must lie in at least one range, both
  // ends included.
  if (!why && !u.trust.empty()) {
    why = LOGIN_BAD_ADDRESS;
    for (auto [a, b] : u.trust)
      if (ip >= a && ip <= b) why = 0;
  }
  if (why) {
    *user_id = why;
    return false;
  }
  *user_id = u.id;
  *priority = u.priority;
  if (quota) {
    // The limits are copied and the usage counters start at zero; a caller without interest in
    // quotas passes null.
    memcpy(quota->quota, u.quota, sizeof quota->quota);
    memset(quota->used, 0, sizeof quota->used);
  }
  return true;
}

// An unknown account is allowed only if its id is negative. open_sessions is the count before the
// new one: a limit of 3 admits with 2 open and refuses with 3, and 0 admits none.
bool check_session_quota(int db, int user, int open_sessions) {
  AuthUser u;
  if (!cache_get_user(db, user, &u)) return user < 0;
  int32_t limit = u.quota[QUOTA_SESSIONS];
  return limit < 0 || open_sessions < limit;
}

void auth_notify(int kind, int db, int a, int b, int8_t flag, uint64_t c, const char* text) {
  // With no notifier registered, nobody would receive the notice and none is built.
  if (!g_ddl_notify) return;
  AuthNot rec{db, a, b, flag, 0, static_cast<int16_t>(kind), c};
  size_t n = text ? strnlen(text, AUTH_NOT_TEXT_MAX) : 0;
  // The vector is zero-filled, so the extra byte ends the text: "ab" adds three bytes. A null text
  // adds none, which keeps it distinct from an empty one.
  std::vector<unsigned char> v(sizeof rec + (text ? n + 1 : 0), 0);
  memcpy(v.data(), &rec, sizeof rec);
  if (text) memcpy(v.data() + sizeof rec, text, n);
  // Other nodes reload from committed rows: the notice waits for the commit.
  Thd* thd = curr_thd();
  if (!thd || !thd->curr_trans) {
    send_notice(db, v);
    return;
  }
  // A new list is begun when the thread has none or its list belongs to another transaction. The
  // earlier list is not deleted here, because its own hooks still refer to it.
  if (!pending || pending->trans != thd->curr_trans || pending->trans_id != thd->curr_trans->id) {
    pending = new PendingNotices{thd->curr_trans, thd->curr_trans->id, {}};
    on_trans_commit(send_pending, pending);
    on_trans_abort(drop_pending, pending);
  }
  pending->values.push_back(std::move(v));
}

void on_auth_notify(const void* rec, uint32_t len) {
  if (!rec || len < sizeof(AuthNot)) return;
  AuthNot n;
  // Copied out instead of read in place, since the bytes received need not be aligned for the
  // structure.
  memcpy(&n, rec, sizeof n);
  switch (n.kind) {
    case AUTH_NOT_PUT_USER:
      // The user comes first, because the label handed to the sessions on the next line is read
      // from the cache.
      reload_user(n.db, n.a);
      if (g_set_user_label_sessions) g_set_user_label_sessions(n.db, n.a, cache_get_usr_policy(n.db, n.a));
      reload_roles(n.db, n.a);
      reload_grants(n.db, n.a);
      return;
    case AUTH_NOT_ADD_MEMBER:
    // Here a is the member whose role list changed, not the role.
    case AUTH_NOT_DEL_MEMBER: reload_roles(n.db, n.a); return;
    // The grantee is in a; its whole list is read again whatever the notice says about object and
    // mask.
    case AUTH_NOT_GRANT:
    case AUTH_NOT_REVOKE: reload_grants(n.db, n.a); return;
    case AUTH_NOT_DROP_USER:
    case AUTH_NOT_DROP_ROLE:
      // The account took its memberships and the grants it gave along.
      load_sys_auths(n.db);
      return;
    default: return;
  }
}

namespace {

// The user's sessions carry the new label once the change commits (the
// record lives in the transaction's memory).
struct LabelChange {
  int32_t db;
  int32_t user;
  int64_t label;
};

void label_committed(void* data, bool) {
  auto* r = static_cast<LabelChange*>(data);
  if (g_set_user_label_sessions) g_set_user_label_sessions(r->db, r->user, r->label);
}

// Writes the label to the row, then to u and the cache. Sessions follow at the commit, or at once
// without a transaction. u is the caller's copy and is changed too.
void write_user_label(int32_t db, AuthUser& u, int32_t pid, int64_t label) {
  Table* t = users_table();
  RecordRef r(t);
  set_field_i4(r.r, t, "XLS_PID", pid);
  // The packed label is stored as level and categories separately; read_user_row joins them again
  // with make_label.
  set_field_i4(r.r, t, "XLS_LID", label_level(label));
  set_field_i8(r.r, t, "XLS_CIDS", label_cats(label));
  set_field_i8(r.r, t, "LAST_MODI_TIME", now_us());
  note_change(db);
  KeyCell k(u.id);
  CScanRef s(new_cscan(db, t, "USER_ID", &k.v, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::USER_NO_EXIST, u.name.c_str());
  s->update(r.r);
  u.label_pid = pid;
  // Policy 0 means no label, so the label is cleared along with it.
  u.label = pid ? label : 0;
  cache_put_user(u);
  auth_notify(AUTH_NOT_PUT_USER, db, u.id, 0, 0, 0, u.name.c_str());
  TransCtl* ctl = curr_thd() ? curr_thd()->curr_trans : nullptr;
  if (!ctl) {
    if (g_set_user_label_sessions) g_set_user_label_sessions(db, u.id, u.label);
    return;
  }
  // In the transaction's memory, so the record is still there when the commit hook reads it and
  // needs no freeing.
  auto* c = static_cast<LabelChange*>(mc_alloc0(tx::trans_mem(ctl), sizeof(LabelChange)));
  *c = {db, u.id, u.label};
  on_trans_commit(label_committed, c);
}

// Policy id 0 means unknown and raises.
int32_t must_get_policy(int32_t db, const char* policy) {
  int32_t pid = get_policy_id(db, policy);
  if (!pid) qv_raise(ERR_ERROR, err::POLICY_NOT_EXIST, policy ? policy : "");
  return pid;
}

}  // namespace

void set_user_policy(int32_t db, const char* policy, const char* user, const char* level,
                     const std::vector<std::string>* categories) {
  AuthUser u = must_find_user(db, user);
  int32_t pid = must_get_policy(db, policy);
  // A user carries one label at a time. With a label of another policy, has is false and both
  // parts must be given, after which the new label replaces the old.
  bool has = u.label_pid == pid;
  // Changing one part of a label needs the label.
  if ((!level || !categories) && !has) qv_raise(ERR_ERROR, err::USER_NO_POLICY);
  // Starts from the present parts, so a null level or null categories keeps what the user has.
  int64_t lv = has ? label_level(u.label) : 0;
  int64_t cats = has ? label_cats(u.label) : 0;
  if (level) {
    lv = get_level_id(db, pid, level);
    if (lv < 0) qv_raise(ERR_ERROR, err::PLEVEL_NOT_EXIST, level);
  }
  if (categories) {
    // The given list replaces the old categories instead of adding to them; an empty list leaves
    // none.
    cats = 0;
    for (const std::string& c : *categories) {
      int32_t cid = get_cate_id(db, pid, c.c_str());
      if (cid < 0) qv_raise(ERR_ERROR, err::USER_PCATA_NOT_EXIST, c.c_str());
      // Each category is one bit at its id: ids 1 and 3 give 2 | 8 = 10.
      cats |= int64_t{1} << cid;
    }
  }
  write_user_label(db, u, pid, make_label(lv, cats));
}

void drop_user_policy(int32_t db, const char* policy, const char* user) {
  AuthUser u = must_find_user(db, user);
  int32_t pid = must_get_policy(db, policy);
  // Only the label of the named policy can be dropped; a user with another one, or with none, is
  // refused.
  if (u.label_pid != pid) qv_raise(ERR_ERROR, err::USER_NO_POLICY);
  write_user_label(db, u, 0, 0);
}

// 0 stands both for a user the cache does not know and for one without a policy.
int64_t cache_get_usr_policy(int32_t db, int32_t user_id) {
  AuthUser u;
  if (!cache_get_user(db, user_id, &u)) return 0;
  return u.label_pid ? u.label : 0;
}

// Connects this file's checks, its notice receiver and the audit hooks with the layers that call
// them through function pointers.
void register_auth_checks() {
  g_auth_checks.check_auth = cata_check_auth;
  g_auth_checks.check_any_auth = cata_check_any_auth;
  g_auth_checks.role_member = cata_role_member;
  g_ddl_notice_hooks.auth_notify = on_auth_notify;
  register_audit_hooks();
}
