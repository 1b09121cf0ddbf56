// Audit definitions in SYS_AUDIT_DEFS with their cache, and the audit trail
// written at the end of each audited command.
#include "catalog/cata_audit.h"

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

// ---- The cache: per database, (user, object) -> mask.

struct DbAudits {
  // False also for an entry that holds only a trail id: audit_trail_id creates the entry without
  // reading any definitions.
  bool loaded = false;
  bool enabled = true;     // the database's AUDIT switch
  int32_t trail_id = -1;   // -1 not looked up yet, 0 none
  // User 0 stands for every user and object 0 for every object. The mask holds two bits for each
  // audit kind, at bit 2 * kind.
  std::map<std::pair<int32_t, int32_t>, uint64_t> defs;
};

// Guards g_dbs and everything in it. It is released before system tables are scanned, so a
// reference into the map must be looked up again after such a gap.
std::shared_mutex g_mu;
std::unordered_map<int32_t, DbAudits> g_dbs;

Table* defs_table() { return sys_tables[kSysAuditDefs]; }

// The definitions of db from its rows, outside the latch.
DbAudits read_db(int32_t db) {
  // The switch keeps its default of true when the database row is absent or its column is null.
  DbAudits d;
  d.loaded = true;
  {
    CScanRef s(new_cscan(db, sys_tables[kSysDatabases], nullptr, nullptr, false));
    if (s->begin() && s->next() && !cata_test_null(s.get(), "ENABLE_AUDIT"))
      d.enabled = get_field_bool(s.get(), "ENABLE_AUDIT") == 1;
  }
  CScanRef s(new_cscan(db, defs_table(), nullptr, nullptr, false));
  if (s->begin())
    while (s->next()) {
      auto key = std::make_pair(get_field_i4(s.get(), "USER_ID"), get_field_i4(s.get(), "OBJ_ID"));
      // Several rows for one key are merged: masks 64 and 128 give 192. store_mask reduces them to
      // one row at the next change.
      d.defs[key] |= static_cast<uint64_t>(get_field_i8(s.get(), "AUDIT_MASK"));
    }
  return d;
}

// The cached entry of db, loaded when missing. REQUIRES: a transaction.
DbAudits& loaded_db(int32_t db, std::unique_lock<std::shared_mutex>& held) {
  DbAudits& d = g_dbs[db];
  if (d.loaded) return d;
  // Reading the rows may take long, so other threads may use the cache meanwhile.
  held.unlock();
  DbAudits fresh = read_db(db);
  held.lock();
  // The entry may have been erased while the latch was free, which would leave d dangling, so it
  // is looked up afresh. The reference returned is good only while the caller keeps the latch.
  DbAudits& again = g_dbs[db];
  if (!again.loaded) {
    // The fresh copy carries trail id -1; an id that audit_trail_id has already found must survive
    // the move.
    int32_t trail = again.trail_id;
    again = std::move(fresh);
    again.trail_id = trail;
  }
  return again;
}

// The database id travels inside the data pointer itself, so there is nothing to allocate or free.
void reload_after_abort(void* data, bool) { reload_db_audits(static_cast<int32_t>(reinterpret_cast<intptr_t>(data))); }

void notify_committed(void* data, bool) {
  ddl_notify(DDL_CREATE_AUDIT, static_cast<int32_t>(reinterpret_cast<intptr_t>(data)), 0, 0);
}

// The cache follows the rows at once; a rollback reloads it, a commit tells
// the other nodes.
void note_change(int32_t db) {
  Thd* thd = curr_thd();
  // Without a transaction there is no commit or rollback to wait for, and no handler is
  // registered.
  if (!thd || !thd->curr_trans) return;
  void* arg = reinterpret_cast<void*>(intptr_t{db});
  on_trans_abort(reload_after_abort, arg);
  on_trans_commit(notify_committed, arg);
}

// A change on another node only drops the local entry; the next look-up reads the rows again.
void on_audit_notify(int32_t, int32_t db, int32_t, int32_t, int64_t) { reload_db_audits(db); }

// Writes mask for (user, obj): the row is updated, inserted, or deleted for 0.
void store_mask(int db, int user, int obj, int obj_type, uint64_t mask) {
  Table* t = defs_table();
  // The cells must outlive the scan, which is given pointers to their values.
  KeyCell uk(user), ok(obj);
  CScanRef s(new_cscan(db, t, "USER_ID", &uk.v, true));
  s->add_key("OBJ_ID", &ok.v);
  bool found = false;
  if (s->begin())
    while (s->next()) {
      // One row per key; a second one left by an older writer goes.
      if (found || mask == 0) {
        s->remove();
        continue;
      }
      found = true;
      Record* r = new_cata_record(t);
      set_field_i8(r, t, "AUDIT_MASK", static_cast<int64_t>(mask));
      s->update(r);
    }
  // obj_type is used only on this insert path; an existing row gets nothing but a new mask.
  if (!found && mask != 0) {
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", user);
    set_field_i4(r, t, "OBJ_ID", obj);
    set_field_i4(r, t, "OBJ_TYPE", obj_type);
    set_field_i8(r, t, "AUDIT_MASK", static_cast<int64_t>(mask));
    g_row_layer.insert_table_row(t, r, 0);
  }
}

uint64_t cached_mask(int db, int user, int obj) {
  // The exclusive latch is needed even for a read, because loaded_db may have to fill the entry.
  std::unique_lock<std::shared_mutex> g(g_mu);
  DbAudits& d = loaded_db(db, g);
  auto it = d.defs.find({user, obj});
  return it == d.defs.end() ? 0 : it->second;
}

void put_mask(int db, int user, int obj, uint64_t mask) {
  std::unique_lock<std::shared_mutex> g(g_mu);
  DbAudits& d = loaded_db(db, g);
  // A zero mask is erased rather than stored, so that find_audit_def can return early when the map
  // is empty.
  if (mask) d.defs[{user, obj}] = mask;
  else d.defs.erase({user, obj});
}

// Deletes every row whose column col equals id.
void delete_rows(int32_t db, const char* col, int32_t id) {
  KeyCell k(id);
  CScanRef s(new_cscan(db, defs_table(), col, &k.v, true));
  bool any = false;
  if (s->begin())
    while (s->next()) {
      s->remove();
      any = true;
    }
  // With no row removed, the cache stays as it is and no other node is told.
  if (!any) return;
  note_change(db);
  std::unique_lock<std::shared_mutex> g(g_mu);
  DbAudits& d = g_dbs[db];
  // An entry not loaded yet needs no repair: its first load will read the rows as they are now.
  if (!d.loaded) return;
  // The first letter tells USER_ID from OBJ_ID, the two columns callers pass. Another column would
  // need its own test here.
  bool by_user = col[0] == 'U';
  for (auto it = d.defs.begin(); it != d.defs.end();)
    if ((by_user ? it->first.first : it->first.second) == id) it = d.defs.erase(it);
    else ++it;
}

// ---- Events of the running commands of this thread.

struct AuditEvent {
  int32_t kind, db, schema, obj, obj_type, action, setting, user;
  std::string name;
  int64_t time_us;
  std::string user_name, ip;  // a login's own; else the session's
};
// Used like a stack: a command takes audit_pending() as its mark, and audit_command_end or
// audit_discard later removes the events from that mark on. Events below the mark belong to an
// outer command and stay.
thread_local std::vector<AuditEvent> t_events;
constexpr int32_t kLoginAction = 0;

// A test may freeze the clock at 0: the system clock then, in the same zone.
int64_t now_us() {
  int64_t t = sys_time_us.load(std::memory_order_relaxed);
  return t ? t : local_time_us();
}

// The text cut to at most max bytes without splitting a UTF-8 character.
std::string cut_text(const char* text, size_t max) {
  if (!text) return {};
  // Looking one byte past max is enough to tell a text that fits from one that must be cut. With
  // max 256 and a three-byte character starting at byte 255, byte 256 is a continuation byte, so
  // the cut moves back to 255 and drops the whole character.
  size_t n = strnlen(text, max + 1);
  if (n > max) {
    n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text, n);
}

void write_event(Thd* thd, int32_t session_user, const AuditEvent& e, bool success, int err_no,
                 const std::string& sql) {
  // A database without a trail table drops the event silently.
  int32_t trail = audit_trail_id(e.db);
  if (trail <= 0) return;
  Table* t = open_table(e.db, trail, LOCK_IX);
  if (!t) return;
  Record* r = new_cata_record(t);
  set_field_i8(r, t, "AUDIT_TIME", e.time_us);
  set_field_i4(r, t, "USER_ID", e.user);
  // The name is taken from the event itself for a login, else from the session, else from the
  // catalog. The catalog is asked when the session has no name or the event was registered under
  // another user. session_user is passed in because thd->user_id is -1 while the trail is written.
  const char* uname = thd->dbc && thd->dbc->user_name[0] ? thd->dbc->user_name : nullptr;
  std::string owned;
  if (!e.user_name.empty()) {
    uname = e.user_name.c_str();
  } else if (!uname || e.user != session_user) {
    if (char* n = get_user_name(e.db, e.user)) {
      // The name is copied so that the catalog's buffer can be freed before the record is filled.
      owned = n;
      mc_free(n);
    }
    uname = owned.c_str();
  }
  set_field_str(r, t, "USER_NAME", uname);
  set_field_i4(r, t, "DB_ID", e.db);
  set_field_i4(r, t, "SCHEMA_ID", e.schema);
  set_field_i4(r, t, "OBJ_ID", e.obj);
  set_field_str(r, t, "OBJ_NAME", e.name.empty() ? nullptr : cut_text(e.name.c_str(), 256).c_str());
  set_field_i4(r, t, "OBJ_TYPE", e.obj_type);
  set_field_i4(r, t, "AUDIT_KIND", e.kind);
  set_field_i4(r, t, "ACTION", e.action);
  set_field_bool(r, t, "SUCCESS", success);
  // The code the client was shown.
  int32_t code = err_no > 0 && err_no < ERR_TAB_ROWS ? err_info_tab[err_no].code : err_no;
  // A number outside the error table is stored unchanged, and a success stores 0 whatever err_no
  // holds.
  set_field_i4(r, t, "ERR_CODE", success ? 0 : code);
  const char* ip = !e.ip.empty() ? e.ip.c_str() : thd->dbc && thd->dbc->ip_text[0] ? thd->dbc->ip_text : nullptr;
  set_field_str(r, t, "CLIENT_IP", ip);
  set_field_str(r, t, "SQL_TEXT", sql.empty() ? nullptr : sql.c_str());
  g_row_layer.insert_table_row(t, r, 0);
}

}  // namespace

// ---- The mask.

uint64_t audit_mask_add(uint64_t mask, uint32_t kinds, int cond) {
  // Each kind owns bits 2 * kind and 2 * kind + 1. Kind 3 with condition bit 1 sets 1 << 6, which
  // is 64, and audit_mode(64, 3) gives 1 back. Kinds are bits of the kinds argument, so kind 3 is
  // passed as 8.
  uint64_t bits = static_cast<uint64_t>(cond & AUDIT_ALWAYS);
  for (int k = 1; k <= AUDIT_KIND_MAX; k++)
    if (kinds & (1u << k)) mask |= bits << (2 * k);
  return mask;
}

// Clears only the conditions named: a pair holding 3 from which 1 is removed keeps 2, so the other
// condition stays audited.
uint64_t audit_mask_remove(uint64_t mask, uint32_t kinds, int cond) {
  uint64_t bits = static_cast<uint64_t>(cond & AUDIT_ALWAYS);
  for (int k = 1; k <= AUDIT_KIND_MAX; k++)
    if (kinds & (1u << k)) mask &= ~(bits << (2 * k));
  return mask;
}

int audit_mode(uint64_t mask, int kind) {
  // The range test keeps the shift within the mask; an unknown kind counts as not audited.
  if (kind < 1 || kind > AUDIT_KIND_MAX) return 0;
  return static_cast<int>(mask >> (2 * kind) & 3);
}

// The result has bit k set for kind k, the form audit_mask_add takes: 0xF0000 is kinds 16 to 19,
// 0xA0000 is 17 and 19, 0x200000 is 21. Types not listed have no kinds.
uint32_t obj_audit_kinds(int32_t obj_type) {
  switch (obj_type) {
    case OBJ_TABLE:
    case OBJ_VIEW: return 0xF0000;
    case OBJ_SEQUENCE: return 0xA0000;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_OBJECT: return 0x200000;
    default: return 0;
  }
}

// ---- Definitions.

void create_audit(int db, int user, int obj, int obj_type, uint32_t kinds, int cond) {
  // New conditions are added to those already defined. The rows are written before the cache, so
  // an error in store_mask leaves the cached mask unchanged.
  uint64_t mask = audit_mask_add(cached_mask(db, user, obj), kinds, cond);
  note_change(db);
  store_mask(db, user, obj, obj_type, mask);
  put_mask(db, user, obj, mask);
}

void drop_audit(int db, int user, int obj, uint32_t kinds, int cond) {
  uint64_t old = cached_mask(db, user, obj);
  uint64_t mask = audit_mask_remove(old, kinds, cond);
  // Nothing was defined for these conditions, so no row is written and no handler is registered.
  if (mask == old) return;
  note_change(db);
  // The type may be 0 because a mask that changed had bits before, so the row exists and nothing
  // is inserted.
  store_mask(db, user, obj, 0, mask);
  put_mask(db, user, obj, mask);
}

int find_audit_def(int db, int user, int obj, int kind) {
  {
    // The usual path: a loaded entry is answered under the shared latch, without touching a table.
    std::shared_lock<std::shared_mutex> g(g_mu);
    auto it = g_dbs.find(db);
    if (it != g_dbs.end() && it->second.loaded) {
      const DbAudits& d = it->second;
      if (!d.enabled || d.defs.empty()) return 0;
      auto mode = [&](int u, int o) {
        auto f = d.defs.find({u, o});
        return f == d.defs.end() ? 0 : audit_mode(f->second, kind);
      };
      // The first definition with a mode for this kind wins, in the order all users and objects,
      // this user on everything, this user on this object, all users on this object. Modes are not
      // merged: 1 from the first and 2 from the second give 1.
      if (int m = mode(0, 0)) return m;
      if (int m = user ? mode(user, 0) : 0) return m;
      if (obj == 0) return 0;
      if (int m = user ? mode(user, obj) : 0) return m;
      return mode(0, obj);
    }
  }
  {
    // Loading needs the exclusive latch. The block ends before the call below, which takes the
    // latch again and would otherwise block on itself.
    std::unique_lock<std::shared_mutex> g(g_mu);
    loaded_db(db, g);
  }
  return find_audit_def(db, user, obj, kind);
}

void set_db_audit(int32_t db, bool on) {
  Table* t = sys_tables[kSysDatabases];
  CScanRef s(new_cscan(db, t, nullptr, nullptr, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::OPEN_DB_ERR, "");
  Record* r = new_cata_record(t);
  set_field_bool(r, t, "ENABLE_AUDIT", on);
  s->update(r);
  note_change(db);
  std::unique_lock<std::shared_mutex> g(g_mu);
  auto it = g_dbs.find(db);
  // Definitions are kept while the switch is off; find_audit_def just returns 0 before looking at
  // them. An entry not loaded reads the new switch with its first load.
  if (it != g_dbs.end() && it->second.loaded) it->second.enabled = on;
}

void del_obj_audits(int32_t db, int32_t obj_id) {
  // Id 0 is refused because it is the key for every object; deleting it would remove the general
  // definitions. del_user_audits does the same for users.
  if (obj_id > 0) delete_rows(db, "OBJ_ID", obj_id);
}

void del_user_audits(int32_t db, int32_t user_id) {
  if (user_id > 0) delete_rows(db, "USER_ID", user_id);
}

void remove_db_audits(int32_t db) {
  std::unique_lock<std::shared_mutex> g(g_mu);
  // The trail id goes with the entry and is looked up again when next needed.
  g_dbs.erase(db);
}

// Dropping is enough, since the next look-up loads again. No table is read here, so this can run
// from the abort handler and from a notice.
void reload_db_audits(int32_t db) { remove_db_audits(db); }

// ---- The trail.

int32_t audit_trail_id(int32_t db) {
  {
    std::shared_lock<std::shared_mutex> g(g_mu);
    auto it = g_dbs.find(db);
    if (it != g_dbs.end() && it->second.trail_id >= 0) return it->second.trail_id;
  }
  ObjInfo info = get_obj_info(db, AUDITOR_USER_ID, kAuditTrailName);
  // Only a system table counts, so a user table of that name is not taken for the trail. A miss is
  // remembered as 0 and holds until forget_audit_trail or the removal of the entry.
  int32_t id = info.obj_type == OBJ_TABLE && info.is_sys ? info.obj_id : 0;
  std::unique_lock<std::shared_mutex> g(g_mu);
  g_dbs[db].trail_id = id;
  return id;
}

bool is_audit_trail(int32_t db, int32_t obj) {
  if (obj <= 0) return false;
  {
    std::shared_lock<std::shared_mutex> g(g_mu);
    auto it = g_dbs.find(db);
    if (it != g_dbs.end() && it->second.trail_id >= 0) return it->second.trail_id == obj;
  }
  // Only a thread with a transaction reads the registry.
  Thd* thd = curr_thd();
  // The false given here is not cached, so a later call within a transaction can still find the
  // trail.
  if (!thd || !thd->curr_trans) return false;
  return audit_trail_id(db) == obj;
}

void forget_audit_trail(int32_t db) {
  std::unique_lock<std::shared_mutex> g(g_mu);
  auto it = g_dbs.find(db);
  // The definitions stay loaded; only the trail id is looked up anew.
  if (it != g_dbs.end()) it->second.trail_id = -1;
}

void audit_reg(int kind, int db, int schema, int obj, const char* name, int obj_type, int action, int setting) {
  if (!setting) return;
  Thd* thd = curr_thd();
  // The time is that of the step, not of the command's end. The two empty strings make write_event
  // use the session's name and address.
  t_events.push_back(AuditEvent{kind, db, schema, obj, obj_type, action, setting, thd ? thd->user_id : 0,
                                name ? name : "", now_us(), {}, {}});
}

void audit_step(int kind, int schema, int obj, const char* name, int obj_type, int action) {
  if (!g_enable_audit) return;
  Thd* thd = curr_thd();
  // A negative user id is the system's. audit_command_end sets -1 while it writes, so writing the
  // trail cannot register further events.
  if (!thd || thd->compile_mode != 0 || thd->user_id < 0 || thd->db_id < 1) return;
  int setting = find_audit_def(thd->db_id, thd->user_id, obj, kind);
  if (setting) audit_reg(kind, thd->db_id, schema, obj, name, obj_type, action, setting);
}

void audit_uses(const AuditUse* uses, int32_t n) {
  if (!g_enable_audit || n <= 0) return;
  Thd* thd = curr_thd();
  if (!thd || thd->compile_mode != 0 || thd->user_id < 0 || thd->db_id < 1) return;
  for (int32_t i = 0; i < n; i++) {
    const AuditUse& u = uses[i];
    int setting = find_audit_def(thd->db_id, thd->user_id, u.obj_id, u.kind);
    if (!setting) continue;
    // The name is fetched only once a definition applies, so an unaudited use costs just the cache
    // look-up.
    char* name = get_obj_name(thd->db_id, u.obj_id);
    audit_reg(u.kind, thd->db_id, u.schema_id, u.obj_id, name, u.obj_type, u.kind, setting);
  }
}

void audit_discard(int from) {
  if (from >= 0 && static_cast<size_t>(from) < t_events.size()) t_events.resize(static_cast<size_t>(from));
}

int audit_pending() { return static_cast<int>(t_events.size()); }

void audit_command_end(int from, bool success, int err_no) {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) >= t_events.size()) return;
  std::vector<AuditEvent> todo;
  int want = success ? AUDIT_ON_SUCCESS : AUDIT_ON_FAILURE;
  for (size_t i = static_cast<size_t>(from); i < t_events.size(); i++)
    if (t_events[i].setting & want) todo.push_back(std::move(t_events[i]));
  // The events are removed before the early return below, so they never leak into a later command,
  // even when nothing can be written.
  t_events.resize(static_cast<size_t>(from));
  Thd* thd = curr_thd();
  if (todo.empty() || !thd || !thd->curr_trans) return;
  // The statement's own error stays the thread's recorded one.
  int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
  char text[sizeof thd->err_text];
  memcpy(text, thd->err_text, sizeof text);
  int32_t saved_user = thd->user_id;
  std::string sql = cut_text(thd->cmd_text, kAuditSqlMax);
  // The trail never keeps a password or key.
  if (!sql.empty()) mask_secret_spans(sql.data(), sql.size(), thd->secret_spans, thd->secret_count);
  try {
    // The trail rows get a transaction of their own, so the audited command's rollback does not
    // take them along and a failed write does not undo the command's work.
    begin_autonomous_trans();
    try {
      // The trail is written by the system, whatever the user may write.
      thd->user_id = -1;
      for (AuditEvent& e : todo) write_event(thd, saved_user, e, success, err_no, sql);
      thd->user_id = saved_user;
    } catch (const QVEx&) {
      // The user is restored before the rollback, so nothing after this point runs as the system.
      // The rethrow reaches the outer handler, which logs the failure.
      thd->user_id = saved_user;
      rollback_trans(nullptr);
      pop_autonomous_trans();
      throw;
    }
    pop_autonomous_trans();
  } catch (const QVEx& ex) {
    // A trail that cannot be written does not fail the command; it leaves only a system event.
    reg_sys_event("AUDIT", "SYSTEM", kAuditTrailName, "audit trail not written: error %d", ex.err_no);
  }
  thd->err_level = level;
  thd->err_no = no;
  thd->err_code = code;
  memcpy(thd->err_text, text, sizeof text);
}

void audit_login(int32_t db, int32_t user, const char* user_name, const char* ip, bool success) {
  Thd* thd = curr_thd();
  if (!g_enable_audit || db < 1 || !thd || !thd->curr_trans) return;
  int setting = 0;
  try {
    setting = find_audit_def(db, user, 0, AUDIT_LOGIN);
  } catch (const QVEx&) {
    // Definitions that cannot be read do not stop the login; it just goes unaudited.
    return;
  }
  if (!(setting & (success ? AUDIT_ON_SUCCESS : AUDIT_ON_FAILURE))) return;
  // Only the login event lies above this mark, so events already waiting on the thread are left
  // alone.
  int mark = audit_pending();
  std::string name = cut_text(user_name, 128);
  t_events.push_back(AuditEvent{AUDIT_LOGIN, db, 0, user, OBJ_USER, kLoginAction, setting, user, name, now_us(),
                                name, ip ? ip : ""});
  // The trail row belongs to the database logged into.
  int32_t saved_db = thd->db_id;
  thd->db_id = db;
  // Errors of the trail are caught inside, so the session's database is put back below. A failed
  // login is recorded with the code for LOGIN_CHK_ERR.
  audit_command_end(mark, success, success ? 0 : err::LOGIN_CHK_ERR);
  thd->db_id = saved_db;
}

void register_audit_hooks() {
  g_ddl_notice_hooks.audit_notify = on_audit_notify;
  g_ddl_notice_hooks.remove_db_audits = remove_db_audits;
}
