// CREATE and ALTER USER, CREATE ROLE, GRANT and REVOKE ROLE, GRANT and REVOKE
// of object, column and system privileges. Each statement checks what it is
// given and who issues it, then hands the rows to the security catalog inside
// the DDL frame; the catalog mirrors every change in the privilege caches at
// once, so the next check sees it.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "parser/adm_nodes.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/glock.h"
#include "types/auth_check.h"
#include "types/time_mask.h"
#include "text/str_util.h"

namespace {

// The right to grant and revoke.
constexpr int AUTH_GRANT = 38;
// A column's grant object id is its table or view id times 1024 plus the column's position, so
// positions must stay within 0 to 1023. Table 5, column 3 gives 5 * 1024 + 3 = 5123; a position of
// 1024 would land on column 0 of object 6.
constexpr int kColumnsPerObject = 1024;

// Built-in role names compared under the case rule.
bool role_is(const char* name, const char* builtin) {
  // With case sensitivity on, "db_admin" does not match "DB_ADMIN", and alt_role then treats it as
  // an ordinary role name.
  return g_cata_case_sensitive ? strcmp(name, builtin) == 0 : astricmp(name, builtin) == 0;
}

// Builds the comma-separated text the security catalog takes, in list order and with duplicates
// kept. A null list gives an empty string, which the CREATE statements turn into a null pointer
// before passing it on.
std::string join_names(const List* names) {
  std::string out;
  for (const List* c = names; c; c = lnext(c)) {
    if (!out.empty()) out += ',';
    out += static_cast<const char*>(lfirst(c));
  }
  return out;
}

// Asks about the session's own user in the current database. Callers pass 0 for object, schema and
// owner when the right is not tied to one object, as for CREATE USER.
bool may(int obj, int schema, int owner, int8_t type, int action) {
  Thd* thd = curr_thd();
  return sys_check_auth(thd->db_id, thd->user_id, obj, schema, owner, type, action);
}

// The raising form of may(): control comes back only when the right is held, so callers place it
// ahead of the security lock and the catalog writes.
void need(int obj, int schema, int owner, int8_t type, int action) {
  if (!may(obj, schema, owner, type, action)) qv_raise(ERR_ERROR, err::NO_AUTH);
}

// ---- Users.

void apply_quotas(const List* items, QuotaCtl* q) {
  // Overwrites just the slots whose resource is named, so the caller must fill the array first
  // with its own mark for "not given" (-1 in cre_user, -2 in alt_user). Names match without regard
  // to case, a name outside the table changes nothing, and a resource listed twice keeps the later
  // amount.
  static const struct {
    const char* name;
    int item;
  } kItems[] = {{"MEMORY", QUOTA_MEMORY}, {"TEMP_SPACE", QUOTA_TEMP_SPACE}, {"UNDO_SPACE", QUOTA_UNDO_SPACE},
                {"CURSOR", QUOTA_CURSORS}, {"IO", QUOTA_IO},             {"PROC", QUOTA_PROCS},
                {"SESSION", QUOTA_SESSIONS}};
  for (const List* c = items; c; c = lnext(c)) {
    auto* d = static_cast<const UserQuotaDef*>(lfirst(c));
    for (const auto& k : kItems)
      if (d->resource && astricmp(d->resource, k.name) == 0) q->quota[k.item] = d->amount;
  }
}

// The trusted-address text as the catalog keeps it: "ANY" and the empty text
// allow every address (""), a short last item is dropped; 1039 for a text the
// format check refuses or more than four items.
std::string trust_text(const char* text) {
  // The text must not be null, since it is dereferenced right after the check; both callers test
  // the clause first.
  if (!check_ipstr_format(text)) qv_raise(ERR_ERROR, err::TRUST_IP);
  if (!*text || astricmp(text, "ANY") == 0) return "";
  std::string s(text);
  // The format check lets a last item under three characters pass, so it is cut here together with
  // its comma. In a text of 10 characters with the last comma at index 8, the tail is 10 - 8 - 1 =
  // 1 long and goes.
  size_t last = s.rfind(',');
  if (last != std::string::npos && s.size() - last - 1 < 3) s.erase(last);
  // Items are commas plus one, counted after the cut, so a trailing comma does not use up one of
  // the four places. A range such as a-b counts as one item.
  int items = 1;
  for (char c : s) items += c == ',';
  if (items > 4) qv_raise(ERR_ERROR, err::TRUST_IP);
  return s;
}

// The text is read in the session's time format, so what it means depends on the session's
// setting. Callers pass 0 instead of calling this when the clause is absent.
int64_t valid_until_us(const char* text) {
  Thd* thd = curr_thd();
  return str2dt(text, thd->time_fmt, 6);
}

// CREATE USER's default roles: the administrator roles need their granting
// officer, and one user holds at most one of them.
void check_default_roles(const List* roles) {
  // The two roles refused outright cannot be given here by any issuer. The other three are tied to
  // one issuing account each and counted in offices; the count is per list entry, so naming the
  // same one twice gives 2 and is refused as a clash too.
  int user = curr_thd()->user_id;
  int offices = 0;
  for (const List* c = roles; c; c = lnext(c)) {
    auto* r = static_cast<const char*>(lfirst(c));
    if (astricmp(r, "DB_AUDIT_ADMIN") == 0 || astricmp(r, "DB_POLICY_ADMIN") == 0)
      qv_raise(ERR_ERROR, err::GRANT_SYS_ROLE, r);
    if (astricmp(r, "DB_POLICY_OPER") == 0) {
      if (user != SSO_USER_ID) qv_raise(ERR_ERROR, err::POLICY_OPER_BY_SSO);
      offices++;
    } else if (astricmp(r, "DB_AUDIT_OPER") == 0) {
      if (user != AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::AUDIT_OPER_BY_AUDITOR);
      offices++;
    } else if (astricmp(r, "DB_ADMIN") == 0) {
      if (user != DBA_USER_ID) qv_raise(ERR_ERROR, err::DB_ADMIN_BY_DBO);
      offices++;
    }
  }
  if (offices > 1) qv_raise(ERR_ERROR, err::ADMIN_ROLE_CLASH);
}

void cre_user(const CreateUserStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_USER, 0, 0, st->name, OBJ_USER, AUTH_CREATE);
  if (!st->password) qv_raise(ERR_ERROR, err::NO_PASSWORD);
  // Everything that can be refused from the statement's own text is checked before the right to
  // create users, and both come before the lock. A bad role list is therefore reported even to a
  // user who lacks the right.
  check_default_roles(st->default_roles);
  QuotaCtl q{};
  // Quotas the statement does not name reach the catalog as -1; apply_quotas replaces the named
  // ones.
  for (int32_t& w : q.quota) w = -1;
  apply_quotas(st->quotas, &q);
  std::string trust = st->trusted_ip ? trust_text(st->trusted_ip) : "";
  int64_t until = st->valid_until ? valid_until_us(st->valid_until) : 0;
  need(0, 0, 0, OBJ_USER, AUTH_CREATE);
  // Changes to users, roles and grants in this code take this one per-database lock in X, so their
  // catalog writes run one after another.
  glock(security_lock_id(thd->db_id), LOCK_X, -1);
  std::string roles = join_names(st->default_roles);
  // Empty role and address texts go as null. For the addresses this makes "ANY" the same as
  // leaving the clause out, which differs from alt_user.
  sys_create_user(thd->db_id, st->name, st->alias, st->password, st->priority, roles.empty() ? nullptr : roles.c_str(),
                  0, until, st->account_lock > 0, st->password_expire != 0, trust.empty() ? nullptr : trust.c_str(), &q);
}

void alt_user(const AlterUserStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_USER, 0, 0, st->name, OBJ_USER, AUTH_ALTER);
  int64_t until = st->valid_until ? valid_until_us(st->valid_until) : 0;
  QuotaCtl q{};
  // The mark for an unnamed quota is -2 here, not the -1 of cre_user, so the two statements' fill
  // values must not be swapped. Without any quota clause the whole block is passed as null.
  for (int32_t& w : q.quota) w = -2;
  apply_quotas(st->quotas, &q);
  std::string trust = st->trusted_ip ? trust_text(st->trusted_ip) : "";
  // Without the right a user changes only his own password.
  bool self = get_user_id(thd->db_id, st->name) == thd->user_id && thd->user_id > 0;
  // Any clause besides the password makes the statement need the ALTER right, even on the user's
  // own account. A new clause that ordinary users may not change for themselves has to be added to
  // this list.
  bool more = st->new_name || st->alias || st->password_expire || st->priority || st->account_lock ||
              st->valid_until || st->trusted_ip || st->quotas;
  // A name that matches no user leaves self false, so the right is demanded before the catalog is
  // asked to alter anything.
  if (!self || more) need(0, 0, 0, OBJ_USER, AUTH_ALTER);
  glock(security_lock_id(thd->db_id), LOCK_X, -1);
  // A null address text means the clause was not given, while an empty one means it was given and
  // allows every address. Turning the empty text into null, as cre_user does, would make "ANY"
  // look like no change.
  sys_alter_user(thd->db_id, st->name, st->new_name, st->alias, st->password, 0, until, st->priority,
                 st->account_lock, st->password_expire != 0, st->trusted_ip ? trust.c_str() : nullptr,
                 st->quotas ? &q : nullptr);
}

// ---- Roles.

void cre_role(const CreateRoleStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_ROLE, 0, 0, st->role, OBJ_ROLE, AUTH_CREATE);
  need(0, 0, 0, OBJ_ROLE, AUTH_CREATE);
  glock(security_lock_id(thd->db_id), LOCK_X, -1);
  // The initial members are passed on as names in one text, null when there are none.
  std::string members = join_names(st->initial_users);
  sys_cre_role(thd->db_id, st->role, members.empty() ? nullptr : members.c_str());
}

void alt_role(const AlterRoleStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_ROLE, 0, 0, st->role, OBJ_ROLE, AUTH_ALTER);
  int db = thd->db_id, me = thd->user_id;
  // Looked up once for the clash checks below. An id of 0 is skipped there, so a database without
  // one of these roles is not searched for its members.
  int admin = get_role_id(db, "DB_ADMIN"), policy_oper = get_role_id(db, "DB_POLICY_OPER"),
      audit_oper = get_role_id(db, "DB_AUDIT_OPER");
  std::vector<int> ids;
  // The whole list is resolved before anything is written, and the rules hold for taking a role
  // away as well: an issuer can neither add nor remove himself, and ids below FIRST_USER_ID are
  // refused in both directions.
  for (const List* c = st->users; c; c = lnext(c)) {
    auto* name = static_cast<const char*>(lfirst(c));
    int id = get_user_id(db, name);
    if (id == me) qv_raise(ERR_ERROR, err::GRANT_SELF);
    if (id < 1) qv_raise(ERR_ERROR, err::USER_NO_EXIST, name);
    if (id < FIRST_USER_ID) qv_raise(ERR_ERROR, err::SYS_USER_ROLE, name);
    ids.push_back(id);
  }
  bool granting = st->direction > 0;
  bool office_checked = false;
  // Refuses the grant when a listed user already belongs to one of the two other administrator
  // roles. Giving DB_POLICY_OPER to a member of DB_ADMIN, for example, raises ADMIN_ROLE_CLASH.
  // Revoking skips the test, since it cannot bring two such roles together.
  auto clash = [&](int a, int b) {
    if (!granting) return;
    for (int id : ids)
      if ((a && is_role_member(db, a, id)) || (b && is_role_member(db, b, id))) qv_raise(ERR_ERROR, err::ADMIN_ROLE_CLASH);
  };
  if (role_is(st->role, "DB_AUDIT_ADMIN") || role_is(st->role, "DB_POLICY_ADMIN")) {
    qv_raise(ERR_ERROR, err::GRANT_SYS_ROLE, st->role);
  } else if (role_is(st->role, "DB_ADMIN")) {
    if (me != DBA_USER_ID) qv_raise(ERR_ERROR, err::DB_ADMIN_BY_DBO);
    clash(policy_oper, audit_oper);
  } else if (role_is(st->role, "DB_POLICY_OPER")) {
    if (me != SSO_USER_ID) qv_raise(ERR_ERROR, err::POLICY_OPER_BY_SSO);
    clash(admin, audit_oper);
    // For the two officer roles, being the right officer stands in for the general right to alter
    // roles. DB_ADMIN does not set this flag, so its issuer must pass both tests.
    office_checked = true;
  } else if (role_is(st->role, "DB_AUDIT_OPER")) {
    if (me != AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::AUDIT_OPER_BY_AUDITOR);
    clash(admin, policy_oper);
    office_checked = true;
  }
  if (!office_checked) need(0, 0, 0, OBJ_ROLE, AUTH_ALTER);
  glock(security_lock_id(db), LOCK_X, -1);
  std::string users = join_names(st->users);
  if (granting) sys_add_user_to_role(db, st->role, users.c_str());
  else sys_drop_user_from_role(db, st->role, users.c_str());
}

// ---- GRANT and REVOKE.

// Kinds a privilege bit fits, per table: object privileges, system
// privileges, system privileges in a schema. Bit i of a row's mask: kind i.
constexpr uint32_t kinds(std::initializer_list<int> list) {
  // Runs at compile time for the tables below. Kinds must lie in 0 to 31 because each one is a bit
  // of a 32-bit word: kinds({5, 8, 9}) is 32 + 256 + 512 = 800.
  uint32_t m = 0;
  for (int k : list) m |= 1u << k;
  return m;
}
constexpr uint32_t kAllKinds = kinds({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
constexpr uint32_t kSchemaKinds = kinds({5, 7, 8, 9, 10, 11, 14, 15, 18, 19, 21});
// One row per privilege bit, with a separate set of kinds for each form of GRANT. A set of 0 means
// the privilege cannot be given in that form: bit 128 has no schema form, and bits from 8192 up
// have no object form.
struct MatchRow {
  uint32_t bit;
  uint32_t obj, sys, schema;
};
// A bit with no row here, such as 2048, fits no kind and is refused by check_match. A new
// privilege therefore needs a row before it can be granted or revoked, and one row only, because a
// later row for the same bit would override the earlier one.
constexpr MatchRow kMatch[] = {
    {1, kinds({5, 8, 9}), kinds({4, 5, 8, 9}), kinds({5, 8, 9})},
    {2, kinds({5, 8, 9}), kinds({5, 8, 9}), kinds({5, 8, 9})},
    {4, kinds({5, 9}), kinds({5, 9}), kinds({5, 9})},
    {8, kinds({5, 9}), kinds({5, 9}), kinds({5, 9})},
    {16, kinds({5, 8}), kinds({5, 8}), kinds({5, 8})},
    {32, kinds({7, 18, 19}), kinds({7, 18}), kinds({7, 18})},
    {64, kinds({5}), kinds({5}), kinds({5})},
    {128, kinds({5, 7, 8, 9, 10, 11, 18, 19, 21}), kinds({5, 7, 8, 9, 10, 11, 14, 15, 18, 19, 21}), 0},
    {256, kinds({5, 7, 8, 9, 10, 11, 18, 19, 21}), kAllKinds, kSchemaKinds},
    {512, kinds({5}), kAllKinds, kSchemaKinds},
    {1024, kinds({5}), kAllKinds, kSchemaKinds},
    {8192, 0, kinds({5}), kinds({5})},
    {0x4000, 0, kinds({5}), kinds({5})},
    {0x8000, 0, kinds({5, 13, 14}), kinds({5, 13, 14})},
    {0x20000, 0, kinds({5}), kinds({5})},
};
enum MatchTab { MATCH_OBJ, MATCH_SYS, MATCH_SCHEMA };

void check_match(uint64_t mask, int kind, MatchTab tab) {
  // Takes the set bits one at a time from the lowest. For rest = 12, rest & ~(rest - 1) gives 4,
  // and rest &= rest - 1 leaves 8 for the next round. Every bit has to fit the kind: 0x21 fails
  // for kind 5, since bit 1 fits it but bit 32 does not. A mask of 0 passes.
  for (uint64_t rest = mask; rest; rest &= rest - 1) {
    uint64_t bit = rest & ~(rest - 1);
    uint32_t fits = 0;
    for (const MatchRow& r : kMatch)
      if (r.bit == bit) fits = tab == MATCH_OBJ ? r.obj : tab == MATCH_SYS ? r.sys : r.schema;
    // The range test comes first because shifting by a negative count or by 32 and more is
    // undefined.
    if (kind < 0 || kind > 31 || !(fits & (1u << kind))) qv_raise(ERR_ERROR, err::PRIV_KIND_MISMATCH);
  }
}

// ALL on an object: the kind's full set (others stay all ones and fail).
uint64_t all_rights_of(int kind) {
  // Each set must stay within the kind's object column in kMatch, or ALL would be refused by
  // check_match. 0x7DF is 1 + 2 + 4 + 8 + 16 + 64 + 128 + 256 + 512 + 1024, leaving out 32. The
  // default holds bits that have no row, so it always ends in a mismatch.
  switch (kind) {
    case OBJ_TABLE: return 0x7DF;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_OBJECT: return 0x1A0;
    case OBJ_SEQUENCE: return 0x183;
    case OBJ_VIEW: return 0x18F;
    default: return 0xFFFFFFFF;
  }
}

void check_grantees(const List* grantees) {
  Thd* thd = curr_thd();
  // Runs for REVOKE as well as GRANT, so an issuer cannot name himself in either, nor the three
  // administrator accounts. Each name is tried as a role first and as a user only when no role has
  // it; grantee_id follows the same order, and the two must agree.
  for (const List* c = grantees; c; c = lnext(c)) {
    auto* g = static_cast<const GranteeDef*>(lfirst(c));
    int role = get_role_id(thd->db_id, g->name);
    if (role > 0) {
      // Of the roles with ids below FIRST_USER_ID, only PUBLIC may receive or lose privileges this
      // way.
      if (role < FIRST_USER_ID && !role_is(g->name, "PUBLIC")) qv_raise(ERR_ERROR, err::SYS_ROLE_ACL, g->name);
      continue;
    }
    int id = get_user_id(thd->db_id, g->name);
    if (id <= 0) qv_raise(ERR_ERROR, err::GRANTEE_NO_EXIST, g->name);
    if (id == thd->user_id) qv_raise(ERR_ERROR, err::GRANT_SELF);
    if (id == DBA_USER_ID) qv_raise(ERR_ERROR, err::GRANT_DBA_USER);
    if (id == SSO_USER_ID) qv_raise(ERR_ERROR, err::GRANT_SSO_USER);
    if (id == AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::GRANT_AUDITOR_USER);
  }
}

int grantee_id(const GranteeDef* g) {
  int db = curr_thd()->db_id;
  int role = get_role_id(db, g->name);
  return role > 0 ? role : get_user_id(db, g->name);
}

// Hands `mask` on to every grantee from the issuer's passable grants on the
// object, each source giving what no earlier one gave; 168 when they do not
// cover it.
void grant_from_sources(int obj, int8_t type, uint64_t mask, const List* grantees) {
  Thd* thd = curr_thd();
  std::vector<RegrantSource> sources = sys_get_regrant_auth(thd->db_id, thd->user_id, obj, type);
  // Coverage is tested over all sources together before the first grant, so a shortfall in a
  // single bit refuses the statement with nothing handed out here.
  uint64_t covered = 0;
  for (const RegrantSource& s : sources) covered |= s.mask;
  if ((covered & mask) != mask) qv_raise(ERR_ERROR, err::NO_AUTH);
  for (const List* c = grantees; c; c = lnext(c)) {
    auto* g = static_cast<const GranteeDef*>(lfirst(c));
    // Starts again from the full mask for each grantee. With mask 7 and sources holding 3 and 6,
    // the first source gives 3, leaving 4, and the second gives 6 & 4 = 4. Each part is recorded
    // under its source's grantor, without the right to pass it on.
    uint64_t left = mask;
    for (const RegrantSource& s : sources) {
      uint64_t part = s.mask & left;
      if (!part) continue;
      sys_grant(thd->db_id, s.grantor, thd->user_id, g->name, obj, type, part, false);
      left &= ~part;
    }
  }
}

void revoke_each(const List* grantees, int obj, int8_t type, uint64_t mask, bool only_option, bool cascade,
                 bool any_grantor) {
  Thd* thd = curr_thd();
  for (const List* c = grantees; c; c = lnext(c)) {
    auto* g = static_cast<const GranteeDef*>(lfirst(c));
    // With only_option set, the call takes back the right to pass the privilege on, and cascade
    // plays no part. any_grantor is true when the issuer is authorised on the object, which lets
    // the revoke reach beyond his own grants.
    if (only_option) sys_revoke_regrant(thd->db_id, thd->user_id, g->name, obj, type, mask, any_grantor);
    else sys_revoke(thd->db_id, thd->user_id, g->name, obj, type, mask, cascade, any_grantor);
  }
}

void object_grant(const ChangeACLStmt* st) {
  Thd* thd = curr_thd();
  int db = thd->db_id;
  // At most one dot is accepted, so the name is either object or schema.object.
  const char* dot = strchr(st->object, '.');
  if (dot && strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::BAD_OBJ_NAME, st->object);
  ObjInfo info = get_obj_info(db, -1, st->object);
  if (info.obj_type == 0) qv_raise(ERR_ERROR, err::OBJ_NO_EXIST, st->object);
  // A kind written in the statement must be the object's real kind; 0 means none was written.
  if (st->object_kind && st->object_kind != info.obj_type)
    qv_raise(ERR_ERROR, err::OBJ_NOT_KIND, st->object, obj_type_name(st->object_kind));
  auto type = static_cast<int8_t>(info.obj_type);
  // -1 stands for ALL and becomes the kind's full set. Other values go through uint32_t so that a
  // sign bit does not spread into the upper half of the 64-bit mask.
  uint64_t mask = st->privileges == -1 ? all_rights_of(info.obj_type) : static_cast<uint32_t>(st->privileges);
  check_match(mask, info.obj_type, MATCH_OBJ);
  // Decides between two paths below: an authorised issuer grants in the owner's name and may add
  // the grant option, while anyone else can only hand on what he was given with that option.
  bool authorised = may(info.obj_id, info.schema_id, info.owner_id, type, AUTH_GRANT);
  glock(security_lock_id(db), LOCK_X, -1);
  if (st->is_grant) {
    if (authorised) {
      for (const List* c = st->grantees; c; c = lnext(c))
        sys_grant(db, info.owner_id, thd->user_id, static_cast<const GranteeDef*>(lfirst(c))->name, info.obj_id,
                  type, mask, st->grant_option != 0);
      return;
    }
    if (st->grant_option) qv_raise(ERR_ERROR, err::REGRANT);
    grant_from_sources(info.obj_id, type, mask, st->grantees);
    return;
  }
  // A revoker not authorised on the object takes back only his own grants.
  if (!authorised &&
      (st->grant_option || (get_regrant_mask(db, thd->user_id, info.obj_id, type) & mask) != mask))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // Passing authorised as any_grantor keeps an unauthorised revoker to the grants he made himself.
  revoke_each(st->grantees, info.obj_id, type, mask, st->grant_option != 0, st->cascade != 0, authorised);
}

void schema_grant(const ChangeACLStmt* st) {
  Thd* thd = curr_thd();
  int db = thd->db_id;
  int schema = get_schema_id(db, st->schema);
  if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, st->schema);
  int owner = get_schema_owner(db, schema);
  bool authorised = may(0, schema, owner, OBJ_SCHEMA, AUTH_GRANT);
  if (st->is_grant && !authorised) qv_raise(ERR_ERROR, err::NO_AUTH);
  // The complete privilege list is checked before the lock and the first write. A kind of 0 is
  // refused here, because no row of kMatch contains it.
  for (const List* c = st->sys_privs; c; c = lnext(c)) {
    auto* p = static_cast<const SysPrivDef*>(lfirst(c));
    if (st->is_grant && p->object_kind == OBJ_DATABASE && db != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
    check_match(static_cast<uint32_t>(p->privilege), p->object_kind, MATCH_SCHEMA);
    if (!authorised &&
        (st->grant_option ||
         (get_regrant_mask(db, thd->user_id, schema, OBJ_SCHEMA) & static_cast<uint32_t>(p->privilege)) !=
             static_cast<uint32_t>(p->privilege)))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  glock(security_lock_id(db), LOCK_X, -1);
  for (const List* c = st->sys_privs; c; c = lnext(c)) {
    auto* p = static_cast<const SysPrivDef*>(lfirst(c));
    auto kind = static_cast<int8_t>(p->object_kind);
    auto mask = static_cast<uint32_t>(p->privilege);
    if (st->is_grant) {
      // The schema is stored as a negative object id: schema 12 becomes -12. Since ids here are at
      // least 1, this stays apart from the 0 used for system-wide rights, and the revoke below
      // must use the same form to find the rows.
      for (const List* g = st->grantees; g; g = lnext(g))
        sys_grant(db, -1, thd->user_id, static_cast<const GranteeDef*>(lfirst(g))->name, -schema, kind, mask, false);
    } else {
      revoke_each(st->grantees, -schema, kind, mask, st->grant_option != 0, st->cascade != 0, authorised);
    }
  }
}

void system_grant(const ChangeACLStmt* st) {
  Thd* thd = curr_thd();
  int db = thd->db_id, me = thd->user_id;
  auto priv_of = [](const List* c) { return static_cast<const SysPrivDef*>(lfirst(c)); };
  if (st->is_grant) {
    // Entries with kind 0 skip the match, as no row contains kind 0 and they would otherwise be
    // refused.
    for (const List* c = st->sys_privs; c; c = lnext(c))
      if (priv_of(c)->object_kind) check_match(static_cast<uint32_t>(priv_of(c)->privilege), priv_of(c)->object_kind, MATCH_SYS);
    for (const List* c = st->sys_privs; c; c = lnext(c)) {
      const SysPrivDef* p = priv_of(c);
      auto mask = static_cast<uint32_t>(p->privilege);
      if (p->object_kind == OBJ_DATABASE && db != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
      if ((mask & SSO_RIGHTS) && me != SSO_USER_ID) qv_raise(ERR_ERROR, err::SSO_GRANT_BY_SSO);
      if ((mask & AUDITOR_RIGHTS) && me != AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::AUDITOR_GRANT_BY_AUDITOR);
      // Separation of powers: the DBA, security-officer and auditor rights
      // never meet in one grantee.
      for (const List* g = st->grantees; g; g = lnext(g)) {
        int id = grantee_id(static_cast<const GranteeDef*>(lfirst(g)));
        // Takes the mask by value, so check_auth receives the address of a private copy and the
        // rights constants stay untouched.
        auto has = [&](uint64_t m) { return check_auth(db, id, 0, DB_OBJ_TYPE, &m); };
        bool clash = ((mask & SSO_RIGHTS) && (has(AUDITOR_RIGHTS) || has(DBA_RIGHTS))) ||
                     ((mask & AUDITOR_RIGHTS) && (has(SSO_RIGHTS) || has(DBA_RIGHTS))) ||
                     ((mask & DBA_RIGHTS) && (has(SSO_RIGHTS) || has(AUDITOR_RIGHTS)));
        if (clash) qv_raise(ERR_ERROR, err::ADMIN_PRIV_CLASH);
      }
    }
  } else {
    // A revoke needs no clash test, since it can only take rights away; the security officer's and
    // the auditor's rights still have to be revoked by their own account.
    for (const List* c = st->sys_privs; c; c = lnext(c)) {
      auto mask = static_cast<uint32_t>(priv_of(c)->privilege);
      if ((mask & SSO_RIGHTS) && me != SSO_USER_ID) qv_raise(ERR_ERROR, err::SSO_REVOKE_BY_SSO);
      if ((mask & AUDITOR_RIGHTS) && me != AUDITOR_USER_ID) qv_raise(ERR_ERROR, err::AUDITOR_REVOKE_BY_AUDITOR);
    }
    for (const List* c = st->sys_privs; c; c = lnext(c))
      if (priv_of(c)->object_kind) check_match(static_cast<uint32_t>(priv_of(c)->privilege), priv_of(c)->object_kind, MATCH_SYS);
  }
  // Without the general grant right, every entry needs another ground: the officer accounts for
  // their own rights, or, for a plain REVOKE, passable rights covering the whole mask. A GRANT
  // cannot use that last ground. One uncovered entry refuses the statement before the lock.
  bool authorised = may(0, 0, 0, DB_OBJ_TYPE, AUTH_GRANT);
  if (!authorised)
    for (const List* c = st->sys_privs; c; c = lnext(c)) {
      auto mask = static_cast<uint32_t>(priv_of(c)->privilege);
      bool covered = (me == SSO_USER_ID && (mask & SSO_RIGHTS)) || (me == AUDITOR_USER_ID && (mask & AUDITOR_RIGHTS)) ||
                     (!st->is_grant && !st->grant_option &&
                      (get_regrant_mask(db, me, 0, static_cast<int8_t>(priv_of(c)->object_kind)) & mask) == mask);
      if (!covered) qv_raise(ERR_ERROR, err::NO_AUTH);
    }
  glock(security_lock_id(db), LOCK_X, -1);
  for (const List* c = st->sys_privs; c; c = lnext(c)) {
    const SysPrivDef* p = priv_of(c);
    auto kind = static_cast<int8_t>(p->object_kind);
    auto mask = static_cast<uint32_t>(p->privilege);
    if (st->is_grant) {
      // Object id 0 marks a system-wide right, as opposed to the negative ids of schema_grant.
      for (const List* g = st->grantees; g; g = lnext(g))
        sys_grant(db, -1, me, static_cast<const GranteeDef*>(lfirst(g))->name, 0, kind, mask, false);
    } else {
      revoke_each(st->grantees, 0, kind, mask, st->grant_option != 0, st->cascade != 0, authorised);
    }
  }
}

void grant(const ChangeACLStmt* st) {
  audit_step(st->is_grant ? AUDIT_GRANT : AUDIT_REVOKE, 0, 0, st->object, st->object_kind,
             AUTH_GRANT);
  // Done once here for the three forms below, which rely on the grantees existing and being
  // allowed.
  check_grantees(st->grantees);
  // The order matters: a statement without system privileges is an object grant whether or not a
  // schema is set, and the schema decides only between the two system forms.
  if (!st->sys_privs) object_grant(st);
  else if (st->schema) schema_grant(st);
  else system_grant(st);
}

// The columns of a view as a table descriptor, freed at scope end.
struct ViewColumns {
  // Owns the descriptor, so it is freed on the normal path and also when a missing column or right
  // raises an error. It must not be copied, or two destructors would free the same descriptor.
  Table* t = nullptr;
  ~ViewColumns() {
    if (t) free_view_table(t);
  }
};

// Column privileges: one grant per column object (table or view id * 1024 +
// the column's position), of type field for a table, view field for a view.
void field_grant(const ChangeAttrACLStmt* st) {
  Thd* thd = curr_thd();
  audit_step(st->is_grant ? AUDIT_GRANT : AUDIT_REVOKE, 0, 0, st->object, OBJ_TABLE,
             AUTH_GRANT);
  int db = thd->db_id;
  check_grantees(st->grantees);
  ObjInfo info = get_obj_info(db, -1, st->object);
  if (info.obj_type != OBJ_TABLE && info.obj_type != OBJ_VIEW) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->object);
  bool is_view = info.obj_type == OBJ_VIEW;
  Table* t = nullptr;
  ViewColumns view_cols;
  // Both branches end in a table descriptor so that the column search below works for views too.
  // Only the one built from a view belongs to view_cols; the table's is left to open_table's own
  // management.
  if (is_view) {
    View* v = open_view(db, info.obj_id);
    if (!v) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->object);
    t = view_cols.t = view2table(v);
  } else {
    t = open_table(db, info.obj_id, LOCK_IS);
  }
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->object);
  std::vector<int> cols;
  // All names are resolved to positions first, so an unknown column refuses the statement before
  // any privilege changes.
  for (const List* c = st->columns; c; c = lnext(c)) {
    auto* name = static_cast<const char*>(lfirst(c));
    int found = -1;
    for (int i = 0; i < t->field_num && found < 0; i++)
      if (g_cata_case_sensitive ? strcmp(t->fields[i].name, name) == 0 : astricmp(t->fields[i].name, name) == 0)
        found = i;
    if (found < 0) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, st->object, name);
    cols.push_back(found);
  }
  const int8_t obj_type = is_view ? OBJ_VIEW : OBJ_TABLE;
  const int8_t col_type = is_view ? OBJ_VIEW_FIELD : OBJ_FIELD;
  auto mask = static_cast<uint32_t>(st->privileges);
  bool authorised = may(info.obj_id, info.schema_id, info.owner_id, obj_type, AUTH_GRANT);
  glock(security_lock_id(db), LOCK_X, -1);
  for (int col : cols) {
    // The product must fit an int, which holds for object ids up to 2097151.
    int obj = info.obj_id * kColumnsPerObject + col;
    if (st->is_grant) {
      if (authorised) {
        for (const List* g = st->grantees; g; g = lnext(g))
          sys_grant(db, info.owner_id, thd->user_id, static_cast<const GranteeDef*>(lfirst(g))->name, obj, col_type,
                    mask, st->grant_option != 0);
        continue;
      }
      if (st->grant_option) qv_raise(ERR_ERROR, err::REGRANT);
      // The passable grants are looked up per column, so a later column can be refused after
      // earlier ones were granted; the error then leaves through the DDL frame.
      grant_from_sources(obj, col_type, mask, st->grantees);
      continue;
    }
    // Unlike object_grant, there is no path for taking back one's own grants: column privileges
    // are revoked by authorised issuers only, which is why any_grantor is passed as true.
    if (!authorised) qv_raise(ERR_ERROR, err::NO_AUTH);
    revoke_each(st->grantees, obj, col_type, mask, st->grant_option != 0, st->cascade != 0, true);
  }
}

}  // namespace

bool check_ipstr_format(const char* text) {
  if (!text || !*text || astricmp(text, "ANY") == 0) return true;
  auto addr = [](const std::string& s, uint32_t* out) {
    in_addr a{};
    // inet_pton takes plain dotted IPv4 text only, so blanks, host names and empty items fail. The
    // all-ones address is refused as well. The result is turned to host order because the range
    // test compares numbers, and in network order a little-endian machine would weigh the last
    // octet most.
    if (inet_pton(AF_INET, s.c_str(), &a) != 1 || a.s_addr == INADDR_NONE) return false;
    *out = ntohl(a.s_addr);
    return true;
  };
  auto item_ok = [&](const std::string& item) {
    size_t dash = item.find('-');
    uint32_t a = 0, b = 0;
    if (dash == std::string::npos) return addr(item, &a);
    // Both ends of a range are included in the syntax check, and the first must not be above the
    // second; equal ends are accepted.
    return addr(item.substr(0, dash), &a) && addr(item.substr(dash + 1), &b) && a <= b;
  };
  std::string s(text);
  size_t start = 0;
  // Checks the items that are followed by a comma. An empty one between two commas fails, while
  // the text after the last comma is left to the looser rule below.
  for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
    if (!item_ok(s.substr(start, comma - start))) return false;
  std::string last = s.substr(start);
  // A tail under three characters, including the empty one after a trailing comma, is accepted
  // unread; trust_text drops it before the text is stored.
  return last.size() < 3 || item_ok(last);
}

void ddl_cre_user(Node* node) {
  auto* st = reinterpret_cast<CreateUserStmt*>(node);
  run_ddl([&] {
    cre_user(st);
    // Runs after cre_user in the same frame, because the new user's id can be looked up only once
    // the row exists.
    ddl_capture_masked(MODI_DDL_CREATE, 0, OBJ_USER, get_user_id(curr_thd()->db_id, st->name));
  });
}

void ddl_alt_user(Node* node) {
  auto* st = reinterpret_cast<AlterUserStmt*>(node);
  run_ddl([&] {
    alt_user(st);
    // After a rename the old name no longer leads to the user, so the id is looked up under the
    // new one.
    const char* now = st->new_name ? st->new_name : st->name;
    ddl_capture_masked(MODI_DDL_ALTER, 0, OBJ_USER, get_user_id(curr_thd()->db_id, now));
  });
}

void ddl_cre_role(Node* node) {
  auto* st = reinterpret_cast<CreateRoleStmt*>(node);
  run_ddl([&] {
    cre_role(st);
    ddl_capture(MODI_DDL_CREATE, 0, OBJ_ROLE, get_user_id(curr_thd()->db_id, st->role));
  });
}

void ddl_alt_role(Node* node) {
  auto* st = reinterpret_cast<AlterRoleStmt*>(node);
  run_ddl([&] {
    alt_role(st);
    ddl_capture(MODI_DDL_ALTER, 0, OBJ_ROLE, get_user_id(curr_thd()->db_id, st->role));
  });
}

namespace {

// A grant on an object goes as a change of that object, one of system
// rights as the database's.
void capture_grant(const char* schema, const char* object) {
  // Grants on a schema carry no object either, so they are captured in the same way as system-wide
  // ones.
  if (!object) return ddl_capture(MODI_DDL_ALTER, 0, 0, 0);
  std::string name = schema ? std::string(schema) + "." + object : object;
  ddl_capture_named(MODI_DDL_ALTER, name.c_str());
}

}  // namespace

void ddl_grant(Node* node) {
  auto* st = reinterpret_cast<ChangeACLStmt*>(node);
  run_ddl([&] {
    grant(st);
    // Reached only when grant() returns, so a refused statement is not captured.
    capture_grant(st->schema, st->object);
  });
}

void ddl_field_grant(Node* node) {
  auto* st = reinterpret_cast<ChangeAttrACLStmt*>(node);
  run_ddl([&] {
    field_grant(st);
    // No separate schema is passed, so the object's name goes on just as the statement wrote it.
    capture_grant(nullptr, st->object);
  });
}
