// Security catalog: accounts, roles, memberships and grants of each database
// (rows of SYS_USERS, SYS_ROLE_MEMBERS and SYS_ACLS), their caches, the
// privilege checks and the login check.
//
// Thread-safety: every function may be called from any thread. The caches are
// partitioned; each partition has its own reader-writer latch and no call
// holds two partitions at once. Functions that write rows run in the caller's
// transaction and raise numbered errors; the checks (sys_check_auth,
// check_auth, is_role_member, sys_check_login, check_session_quota) never
// raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/auth_check.h"

// Built-in accounts and roles of every database. Ids below 100 are reserved
// for them.
enum BuiltinAuthId : int32_t {
  DBA_USER_ID = 1,        // the administrator (SYSDBA in SYSTEM)
  SSO_USER_ID = 2,        // the security officer, SYSSSO
  AUDITOR_USER_ID = 3,    // the auditor, SYSAUDITOR
  GUEST_USER_ID = 4,      // GUEST, locked until unlocked
  ROLE_DB_ADMIN = 10,
  ROLE_DB_POLICY_ADMIN = 11,
  ROLE_DB_POLICY_OPER = 12,
  ROLE_DB_AUDIT_ADMIN = 13,
  ROLE_DB_AUDIT_OPER = 14,
  ROLE_PUBLIC = 15,
  FIRST_USER_ID = 100,    // first id of an account made by CREATE USER / ROLE
  DUAL_OBJ_ID = 101,      // every user may read DUAL
};

// Action codes the checks are asked for.
enum AuthAction : int32_t {
  AUTH_READ = 0,
  AUTH_INSERT = 1,
  AUTH_UPDATE = 2,
  AUTH_DELETE = 3,
  AUTH_EXECUTE = 4,
  AUTH_REFERENCES = 5,
  AUTH_CREATE = 10,
  AUTH_CREATE_INDEX = 11,
  AUTH_DROP_INDEX = 13,
  AUTH_ALTER = 26,
  AUTH_DROP = 32,
  AUTH_POLICY_ADMIN = 47,
  AUTH_AUDIT_ADMIN = 50,
};

// Rights held in a grant's mask. On an object: the object privileges; on
// every object of a kind (object 0, or -schema id, with the kind): the ANY
// rights; database-wide (object 0, type 0): the DBA, security-officer,
// auditor, backup, restore and trace rights.
enum : uint64_t {
  RIGHT_SELECT = 1, RIGHT_UPDATE = 2, RIGHT_INSERT = 4, RIGHT_DELETE = 8, RIGHT_REFERENCES = 16,
  RIGHT_EXECUTE = 32, RIGHT_INDEX = 64, RIGHT_ALTER = 128, RIGHT_DROP = 256, RIGHT_TRIGGER = 512,
  RIGHT_VACUUM = 1024,
  RIGHT_CREATE = 128, RIGHT_CREATE_ANY = 256, RIGHT_ALTER_ANY = 512, RIGHT_DROP_ANY = 1024,
  DBA_RIGHTS = 0x7FFFFF, SSO_RIGHTS = 0x40000000, AUDITOR_RIGHTS = 0x10000000,
};

// Database-wide rights are asked with object 0 and object type 0.
constexpr int8_t DB_OBJ_TYPE = 0;
// The database-wide audit administration right.
constexpr uint64_t DB_AUDIT_ADMIN_BIT = 0x10000000ULL;

// The rights `action` asks for: on an object, its object privilege bit (0
// when no privilege names the action); database-wide (object type 0) the
// auditor's right for action 50, the security officer's for 47, else every
// DBA right. Actions outside 0..63 have none (0).
uint64_t auth_bit(int32_t action, int8_t obj_type);
// The ANY rights on a kind that allow `action` on every object of it (any one
// of the bits suffices); 0 when none does.
uint64_t any_right_bits(int32_t action);

// The quotas of a user: memory (KB), temporary space (KB), undo space (KB),
// cursors, IO, procedures, sessions; -1 unlimited, -2 (ALTER USER only)
// unchanged. Then seven counters callers set to 0.
struct QuotaCtl {
  int32_t quota[7];
  int32_t used[7];
};
static_assert(sizeof(QuotaCtl) == 56);
enum QuotaItem { QUOTA_MEMORY, QUOTA_TEMP_SPACE, QUOTA_UNDO_SPACE, QUOTA_CURSORS, QUOTA_IO, QUOTA_PROCS, QUOTA_SESSIONS };

// ---- Database life.

// A new id from the database's user-id counter, at or above FIRST_USER_ID
// (the ids below belong to the built-in accounts and their schemas): for an
// account and for a schema that is no user's default one. Raises VALUE_RANGE
// when the counter is used up.
int32_t new_user_id(int32_t db);

// Creates the built-in accounts, roles, memberships and grants of a new
// database (dba_name names user 1) and the default schemas of the four
// built-in users, then loads them into the caches. Passwords: user 1 of
// database 1 takes QOVA_SYSDBA_PASSWORD when set, every other built-in
// account a random one written to the SETUP folder (sysdba.pwd, syssso.pwd,
// ...; other databases "<db>.<name>.pwd"), mode 0600. GUEST starts locked.
// In the caller's transaction; raises on a failed write.
void init_sys_auths(int db_id, const char* dba_name);
// Loads a database's accounts, roles, memberships and grants into the
// caches, replacing what they held for it.
void load_sys_auths(int db_id);
// Removes every cached user, role, membership and grant of database `db`;
// twice is harmless.
void cache_remove_all_auths(int db);
void cache_rmv_db_users(int db);
void cache_rmv_db_roles(int db);
void cache_rmv_db_acls(int db);
// Deletes the rows of every user, role, membership, grant and audit
// definition of a database (caller's transaction) and their cache entries.
void drop_all_auths(int db_id);
// The folder password files go to (SETUP beside the program's folder); set
// at start-up, tests point it at their own folder.
void set_auth_setup_dir(const char* dir);

// ---- Look-ups (cache, else the rows). Never raise.

// Id of user or role `name` of database `db`, 0 when there is none.
int get_user_id(int db, const char* name);
// Id of the role `name`, 0 when no role has the name.
int get_role_id(int db, const char* name);
// The user's name in curr_mem(), null when there is none.
char* get_user_name(int db, int user_id);
// True when `user` is a member of `role`, directly or through other roles;
// PUBLIC holds every user. Callers use is_role_member (types/auth_check.h).
bool cata_role_member(int db, int role, int user);

// ---- Accounts, roles and grants (caller's transaction; raise).

// Creates a user and returns its id. A null `start_us` or 0: now; 0 `until_us`:
// start plus ten years. `roles`: comma-separated role names or null.
// `quota` null: unlimited. Errors 157, 159, 271.
int32_t sys_create_user(int db, const char* name, const char* alias, const char* password, int priority,
                        const char* roles, int64_t start_us, int64_t until_us, bool locked, bool expired,
                        const char* trust_ip, const QuotaCtl* quota);
// Changes what is given: null texts, 0 times and priority, lock 0 and quota
// words -2 stay. lock: 1 locks, -1 unlocks. new_name renames the user (its
// sessions show the new name); alias sets the login alias. Errors 157 (a user
// or role holds the new name or alias), 158, 160, 271 (a schema holds the new
// name), 1203.
void sys_alter_user(int db, const char* name, const char* new_name, const char* alias, const char* password,
                    int64_t start_us, int64_t until_us, int priority, int lock, bool expire, const char* trust_ip,
                    const QuotaCtl* quota);
// Creates a role with the comma-separated members (null: none); errors 278,
// 157, 158.
int32_t sys_cre_role(int db, const char* name, const char* members);
// Errors 158, 159, 164, 277.
void sys_add_user_to_role(int db, const char* role, const char* users);
// Errors 158, 159, 163.
void sys_drop_user_from_role(int db, const char* role, const char* users);
// Drops a role with its grants and memberships; errors 159, 275.
void sys_drop_role(int db, const char* name);
// Drops a user (not its objects: their owners' modules do that) with its
// grants and memberships; errors 158, 161, 162 (not used here), 272, 273, 274.
void sys_drop_user(int db, const char* name);
// The id of user `name` when sys_drop_user would drop it; else raises its
// error (158, 161, 272, 273, 274).
int32_t check_user_droppable(int db, const char* name);
// Merges a grant of `mask` on (object, type) from grantor to grantee;
// object -schema id: every object of that type in the schema; object 0 type
// 0: database-wide. org_grantor: the object's owner, -1 for database rights.
// Errors 158, 165, 166, 167.
void sys_grant(int db, int org_grantor, int grantor, const char* grantee, int obj, int8_t obj_type,
               uint64_t mask, bool grant_option);
// Removes the bits of `mask` that revoker granted to grantee on the object
// (any_grantor: whoever granted them); with cascade also what the grantee
// passed on of the bits it can no longer pass on. Error 158.
void sys_revoke(int db, int revoker, const char* grantee, int obj, int8_t obj_type, uint64_t mask, bool cascade,
                bool any_grantor = false);
// Takes only the right to pass the bits of `mask` on (the rights stay), and
// what the grantee passed on of them. Error 158.
void sys_revoke_regrant(int db, int revoker, const char* grantee, int obj, int8_t obj_type, uint64_t mask,
                        bool any_grantor = false);
// A grant `user` holds directly on the object with bits it may pass on.
struct RegrantSource {
  int32_t grantor;
  int32_t org_grantor;
  uint64_t mask;  // the passable bits
};
std::vector<RegrantSource> sys_get_regrant_auth(int db, int user, int obj, int8_t obj_type);
// The union of their passable bits.
uint64_t get_regrant_mask(int db, int user, int obj, int8_t obj_type);
// Deletes every grant on the object.
void remove_acls(int db, int obj, int8_t obj_type);
// Gives the grants the old owner made on the object to the new owner as
// grantor (also as originating grantor); a grant the new owner held on it
// goes. Grantees' cached grants are reloaded.
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int obj, int8_t obj_type);

// ---- Checks (never raise).

// Clears from *mask the bits grantee holds on (obj, type), directly, through
// its roles or PUBLIC; true when *mask becomes 0.
bool check_auth(int db, int grantee, int obj, int8_t obj_type, uint64_t* mask);
// True when `user` may perform `action` on the object: internal (negative)
// users, the owner and DUAL pass; else grants on the object, on its schema
// (object -schema) or database-wide count, held directly, through roles or
// PUBLIC. Callers use sys_check_auth (types/auth_check.h), which this fills.
bool cata_check_auth(int db, int user, int obj, int schema, int owner, int8_t obj_type, int action);
// True when `user` holds any right on the object (sys_check_any_auth).
bool cata_check_any_auth(int db, int user, int obj, int schema, int owner, int8_t obj_type);

// Why a login is refused (user id out is the negative code).
enum LoginRefusal : int32_t {
  LOGIN_NO_USER = -1,
  LOGIN_LOCKED = -2,
  LOGIN_EXPIRED = -3,
  LOGIN_OUT_OF_TIME = -4,
  LOGIN_BAD_ADDRESS = -5,
  LOGIN_BAD_PASSWORD = -6,
};
// True when `user` (not a role) of `db` may log in with `password` from
// `ip` (a<<24|b<<16|c<<8|d): not locked or expired, now within its validity,
// the address among its trusted ones (none listed: any), the password
// matching its verifier. Fills the id (a LoginRefusal when false), the
// priority 1-3 and the quotas.
bool sys_check_login(int db, const char* user, const char* password, uint64_t ip, int32_t* user_id,
                     int8_t* priority, QuotaCtl* quota);
// True when `user` may open one more session (the caller counts them).
bool check_session_quota(int db, int user, int open_sessions);

// ---- Change notices to the other nodes (catalog notice action 49).

// What changed; a receiver reloads the cached entries of principal `a`
// from its committed rows.
enum AuthNotKind : int16_t {
  AUTH_NOT_PUT_USER = 1,     // a: user or role created or altered
  AUTH_NOT_ADD_MEMBER = 2,   // a: member; b: role
  AUTH_NOT_DROP_USER = 3,    // a: user dropped (with its audit definitions)
  AUTH_NOT_DEL_MEMBER = 4,   // a: member; b: role
  AUTH_NOT_GRANT = 5,        // a: grantee; b: object; flag: type; c: rights
  AUTH_NOT_REVOKE = 6,       // a: grantee; b: object; flag: type; c: rights
  AUTH_NOT_DROP_ROLE = 7,    // a: role dropped
};
// The notice's value: this record, then the name (at most
// AUTH_NOT_TEXT_MAX bytes) with its closing zero; no text bytes without one.
struct AuthNot {
  int32_t db;
  int32_t a;
  int32_t b;
  int8_t flag;
  uint8_t unused;
  int16_t kind;
  uint64_t c;
};
static_assert(sizeof(AuthNot) == 24 && offsetof(AuthNot, kind) == 14 && offsetof(AuthNot, c) == 16);
constexpr int AUTH_NOT_TEXT_MAX = 255;

// Announces a change: inside a transaction when it commits (a rollback
// sends nothing), else at once. A single node sends nothing.
void auth_notify(int kind, int db, int a, int b, int8_t flag, uint64_t c, const char* text);
// Applies a received notice of `len` bytes to this node's caches; a record
// shorter than AuthNot or of an unknown kind changes nothing.
void on_auth_notify(const void* rec, uint32_t len);

// Fills the privilege hooks of types/auth_check.h with the functions above.
void register_auth_checks();
