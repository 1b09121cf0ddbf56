// The database registry: SYS_DATABASES rows, the DBInfo descriptors (loaded
// once per database under the registry lock, cached while online), session
// binding, online and offline, dropping, and the storage keys (none).
#include "catalog/cata_db.h"

#include <strings.h>

#include <cstring>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/trans_hooks.h"
#include "text/charset.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

// Turns a database name or id into a DBInfo and keeps that descriptor in step with its catalog
// row. Both get_db_info forms end in load_db_info, which tries the cache, then takes the registry
// lock and reads the row; login, online switching and find_online_db build on them.
// set_database_online changes the row first and empties the caches afterwards, so the next lookup
// builds a fresh descriptor. Closing connections and checking logins are left to the hooks below,
// which the session layer fills.
DbSessionHooks g_db_session_hooks;

namespace {

// The registry lock: one database descriptor is loaded at a time.
constexpr uint64_t kDbRegistryLock = 0x1200000000000001ull;

Table* db_table() { return sys_tables[kSysDatabases]; }

bool is_default(const char* s) { return !s || strcasecmp(s, "DEFAULT") == 0; }

// The character-set name a descriptor carries for a stored CHAR_SET.
const char* resolve_charset_name(const char* stored) {
  const char* name = is_default(stored) ? g_def_charset : stored;
  // GBK is a superset of GB2312, so text in the smaller set reads the same. Only the descriptor
  // gets the replaced name; reg_database stores the name as given.
  return strcasecmp(name, "GB2312") == 0 ? "GBK" : name;
}

void refuse_long(const char* text, int max) {
  // Lengths are in bytes without the terminator: with a limit of 127, a text of 128 is refused. A
  // null passes.
  if (text && strlen(text) > static_cast<size_t>(max)) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, max);
}

// Fills the descriptor from the scan's current row. Raises 284 naming a
// character set that does not load: a descriptor never lacks one.
void info_of_row(CScan* s, DBInfo& info) {
  info = DBInfo{};
  info.db_id = get_field_i4(s, "DB_ID");
  info.owner_id = get_field_i4(s, "USER_ID");
  char* name = get_field_str(s, "DB_NAME");
  char* cs = get_field_str(s, "CHAR_SET");
  char* tz = get_field_str(s, "TIME_ZONE");
  snprintf(info.name, sizeof info.name, "%s", name ? name : "");
  snprintf(info.charset_name, sizeof info.charset_name, "%s", resolve_charset_name(cs));
  snprintf(info.time_zone, sizeof info.time_zone, "%s", is_default(tz) ? g_def_timezone : tz);
  for (char* t : {name, cs, tz})
    if (t) mc_free(t);
  info.charset = load_charset(info.charset_name);
  if (!info.charset) qv_raise(ERR_ERROR, err::OPEN_DB_ERR, info.charset_name);
  // True for character sets whose shortest character already takes two bytes.
  info.wide_charset = info.charset->min_bytes >= 2;
  // Comparing with 1 makes any other result of the getter count as false.
  info.online = get_field_bool(s, "ONLINE") == 1;
  info.reg_modify = get_field_bool(s, "REG_MODIFY") == 1;
}

// The id is used only when the name is null, a rule load_db_info follows too when it picks its
// scan key.
bool cached(const char* name, int32_t id, DBInfo& info) {
  return name ? cache_get_dbinfo(name, info) : cache_get_dbinfo(id, info);
}

// The registry lock for the current transaction; released at scope end
// unless the transaction held it before.
class RegistryLock {
 public:
  // Bit 2 of the lock result tells that the transaction already had this lock.
  RegistryLock() : held_before_((lock(kDbRegistryLock, LOCK_X, -1) & 2) != 0) {}
  ~RegistryLock() {
    // Releasing a lock taken earlier in the transaction would pull it away from the outer holder.
    // As a destructor this also runs when loading raises an error.
    if (!held_before_) unlock(kDbRegistryLock, LOCK_X);
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  bool held_before_;
};

bool load_db_info(const char* name, int32_t id, DBInfo& info) {
  if (cached(name, id, info)) return true;
  {
    RegistryLock guard;
    // Another session may have loaded the descriptor while this one waited for the lock, so the
    // cache is asked again before the row is read.
    if (cached(name, id, info)) return true;
    KeyCell key_name(name ? name : ""), key_id(id);
    CScanRef s(name ? new_cscan(0, db_table(), "DB_NAME", &key_name.v, false)
                    : new_cscan(0, db_table(), "DB_ID", &key_id.v, false));
    if (!s->begin() || !s->next()) return false;
    info_of_row(s.get(), info);
    // The accounts are loaded before the descriptor enters the cache, so whoever finds it there
    // finds them loaded.
    load_sys_auths(info.db_id);
    if (info.online) {
      // Caching registers this node as a listener of the database.
      auto* kept = static_cast<DBInfo*>(mc_alloc(cata_mem, sizeof(DBInfo)));
      *kept = info;
      // The cache is given a separate copy from the catalog memory, because info belongs to the
      // caller and may be a local variable.
      cache_add_dbinfo(info.name, kept);
    } else if (g_listener_hooks.reg) {
      // An offline database is not cached, so its listener is registered directly.
      g_listener_hooks.reg(info.db_id, 0);
    }
  }
  // Written after the registry lock is released, and not on a cache hit. An offline database is
  // read anew at each lookup and so logs the event each time.
  reg_sys_event("DB_OPEN", info.name, "", "opened(%s).", info.online ? "online" : "offline");
  return true;
}

void set_thd_db(Thd* thd, const DBInfo& info) {
  // The comparison must come before db_id is assigned, or a change of database would go unnoticed
  // and the old character set would stay.
  if (thd->db_id != info.db_id) thd->cset = info.charset;
  if (!thd->cset) thd->cset = qv_charset_utf8_general_ci;
  thd->db_id = info.db_id;
}

}  // namespace

void reg_database(int32_t db_id, const char* name, int32_t owner_id, const char* charset, const char* time_zone,
                  const DbLimits& l) {
  const char* cs = is_default(charset) ? g_def_charset : charset;
  const char* tz = is_default(time_zone) ? g_def_timezone : time_zone;
  refuse_long(name, kDbNameMax);
  refuse_long(cs, kDbCharsetMax);
  refuse_long(tz, kDbTimeZoneMax);
  // The set is loaded under its resolved name, the one a descriptor will use, while the row and
  // the error carry the name as given. Doing this before the record is built keeps an unusable
  // database out of the catalog.
  if (!load_charset(resolve_charset_name(cs))) qv_raise(ERR_ERROR, err::OPEN_DB_ERR, cs);
  Table* t = db_table();
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db_id);
  set_field_str(rec, t, "DB_NAME", name);
  set_field_i4(rec, t, "USER_ID", owner_id);
  set_field_str(rec, t, "CHAR_SET", cs);
  set_field_str(rec, t, "TIME_ZONE", tz);
  const struct {
    const char* column;
    int32_t value;
  } ints[] = {{"MAX_USER_NUM", l.max_user_num}, {"MAX_DBC_NUM", l.max_dbc_num},   {"MAX_SIZE", l.max_size},
              {"MAX_TAB_NUM", l.max_tab_num},   {"MAX_VIEW_NUM", l.max_view_num}, {"MAX_SEQ_NUM", l.max_seq_num},
              {"MAX_TRIG_NUM", l.max_trig_num}, {"MAX_PROC_NUM", l.max_proc_num}, {"MAX_PACK_NUM", l.max_pack_num},
              {"MAX_UDT_NUM", l.max_udt_num},   {"MAX_JOB_NUM", l.max_job_num},   {"MAX_PACK_ID", 1024},
              {"MAX_OBJ_ID", 0x100000},         {"MAX_USER_ID", 1}};
  // The limits come from the caller; the three values at the end of the list are fixed starting
  // counters.
  for (const auto& c : ints) set_field_i4(rec, t, c.column, c.value);
  set_field_bool(rec, t, "ENABLE_ENCRY", l.enable_encry);
  set_field_bool(rec, t, "ENABLE_POLICY", l.enable_policy);
  set_field_bool(rec, t, "ENABLE_AUDIT", l.enable_audit);
  // A null or empty comment leaves the column unset.
  if (l.comments && *l.comments) set_field_dbstr(rec, t, "COMMENTS", l.comments);
  // One clock reading serves both columns, so a new row has equal creation and change times.
  int64_t now = sys_time_us.load();
  set_field_i8(rec, t, "CREATE_TIME", now);
  set_field_i8(rec, t, "MODIFY_TIME", now);
  set_field_bool(rec, t, "ONLINE", true);
  set_field_bool(rec, t, "DROPED", false);
  g_row_layer.insert_table_row(t, rec, 0);
}

bool get_db_info(const char* name, DBInfo& info) { return name && load_db_info(name, 0, info); }
bool get_db_info(int32_t db_id, DBInfo& info) { return load_db_info(nullptr, db_id, info); }

void login_database(const char* db_name, const char* user, const char* password) {
  DBInfo info;
  if (!get_db_info(db_name, info) || !info.online) qv_raise(ERR_ERROR, err::OPEN_DB_ERR, db_name ? db_name : "");
  int32_t uid = g_db_session_hooks.login_conn
                    ? g_db_session_hooks.login_conn(info.db_id, user, password, info.charset)
                    : 0;
  // Without a registered login hook uid is 0, so the login is refused here. The thread's fields
  // are set only after this test.
  if (uid <= 0) qv_raise(ERR_ERROR, err::LOGIN_CHK_ERR);
  Thd* thd = curr_thd();
  set_thd_db(thd, info);
  // The user's id also serves as the id of the schema.
  thd->schema_id = thd->user_id = uid;
}

void set_database_online(const char* name, bool online) {
  DBInfo info;
  if (!get_db_info(name, info)) return;
  auto close_dbcs = [&] {
    if (g_db_session_hooks.close_all_dbcs) g_db_session_hooks.close_all_dbcs(info.db_id);
  };
  // Going offline closes the connections before the row is touched; the second call further down
  // catches sessions that got in during the change.
  if (!online) close_dbcs();
  {
    KeyCell key(info.name);
    CScanRef s(new_cscan(0, db_table(), "DB_NAME", &key.v, true));
    if (s->begin() && s->next()) {
      Record* rec = new_cata_record(db_table());
      set_field_bool(rec, db_table(), "ONLINE", online);
      s->update(rec);
    }
  }
  close_dbcs();
  // Clearing must follow the row update: a lookup in between could otherwise cache the old state
  // again.
  cache_del_dbinfo(info.name);
  cache_remove_all_auths(info.db_id);
  close_all_objs(info.db_id);
  // Sessions closing meanwhile may have loaded accounts again.
  cache_remove_all_auths(info.db_id);
}

bool drop_database(int32_t db_id) {
  // The announcement goes out while the objects and the row still exist, and the row itself goes
  // last. A missing row is no error.
  ddl_notify(DDL_DROP_DB, db_id, 0, 0);
  drop_all_objs(db_id);
  drop_all_auths(db_id);
  KeyCell key(db_id);
  CScanRef s(new_cscan(0, db_table(), "DB_ID", &key.v, true));
  if (s->begin() && s->next()) s->remove();
  return true;
}

int32_t find_online_db(const char* name) {
  DBInfo info;
  if (cache_get_dbinfo(name, info)) return info.online ? info.db_id : 0;
  Thd* thd = curr_thd();
  // Without a thread, a transaction object or the system tables the catalog cannot be read, so the
  // answer is 0.
  if (!thd || !thd->curr_trans || !sys_tables[kSysDatabases]) return 0;
  // Only a transaction begun here is committed or aborted here; one the caller already had is left
  // as it is, also after an error.
  bool own = !thd->curr_trans->active;
  try {
    if (own) begin_trans(true);
    bool found = get_db_info(name, info);
    if (own) commit_trans(nullptr);
    return found && info.online ? info.db_id : 0;
  } catch (const QVEx&) {
    if (own) abort_trans(nullptr);
    return 0;
  }
}

const char* get_encrypt_key(unsigned) { return nullptr; }
