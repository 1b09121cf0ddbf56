// The receiving side of catalog change notices.
#include "catalog/cata_notify.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "catalog/thd_context.h"
#include "parser/obj_kinds.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "text/charset.h"
#include "types/qvvar.h"

void (*g_ddl_notify)(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value, uint32_t value_len);
DdlNoticeHooks g_ddl_notice_hooks;

void ddl_notify(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value, uint32_t value_len) {
  if (g_ddl_notify) g_ddl_notify(action, db, obj, arg, value, value_len);
}

namespace {

// Modify-key bits of Table::modi_flags.
constexpr uint8_t kModiTable = 1, kModiSchema = 2, kModiDb = 4;

// The value cell as the actions read it; an absent cell reads as nothing.
const void* value_bytes(const QVVar* v) { return v && var_present(v) ? var_bytes(v) : nullptr; }

// A text value: at most the cell's length, up to its first NUL; a copy in
// the current context, null when there is none.
char* value_text(const QVVar* v) {
  const void* b = value_bytes(v);
  if (!b) return nullptr;
  uint32_t n = var_len(v);
  const void* nul = memchr(b, 0, n);
  if (nul) n = static_cast<uint32_t>(static_cast<const char*>(nul) - static_cast<const char*>(b));
  char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
  memcpy(s, b, n);
  s[n] = 0;
  return s;
}

int64_t value_word(const QVVar* v) { return v && var_present(v) ? v->data.i8 : 0; }

// A copy made for one action, freed on every exit.
struct TextRef {
  char* p;
  ~TextRef() {
    if (p) mc_free(p);
  }
};

// The thread the notice runs on.
Thd* notice_thd() {
  Thd* thd = curr_thd();
  QV_ASSERT(thd);
  return thd;
}

// A notice comes while the transaction that changed the catalog is still
// open, and it holds the object's global lock in X until its participants
// have committed. The cached descriptor is only dropped: the next open here
// waits for that lock and then reads the catalog as committed. Loading it
// again now would read the catalog from before the change. The system
// tables live as long as the node and are never dropped.
void drop_descriptor(QVDBObj* obj, int32_t keep) {
  if (obj->obj_type == OBJ_TABLE && obj->is_sys) return;
  close_obj(obj, keep);
}

void rename_column(Table* t, int32_t col, const QVVar* value) {
  if (col < 0 || col >= t->field_num) return;
  TextRef name{value_text(value)};
  if (name.p) change_col_name(t, col, name.p);
}

// The actions on a cached table (obj_type 5); true when the action is one.
bool table_action(Table* t, int32_t action, int32_t arg, const QVVar* value) {
  switch (action) {
    // A dropped index leaves only once the drop has committed: until then a
    // rollback may keep it, and writes here must go on maintaining it.
    case DDL_CREATE_INDEX:
    case DDL_REOPEN_INDEX:
    case DDL_DROP_INDEX:
    case DDL_TRUNCATE: drop_descriptor(t, 0); return true;
    case DDL_REG_TAB_MODIFY: t->modi_flags |= kModiTable; return true;
    case DDL_UNREG_TAB_MODIFY: t->modi_flags &= static_cast<uint8_t>(~kModiTable); return true;
    case DDL_CLOSE_OBJ: drop_descriptor(t, arg); return true;
    case DDL_DROP_FKEY:
      if (g_ddl_notice_hooks.remove_fkey_cons) g_ddl_notice_hooks.remove_fkey_cons(t, arg);
      return true;
    case DDL_RENAME_COL: rename_column(t, arg, value); return true;
    case DDL_TABLE_STATS: reget_table_stats(t); return true;
    case DDL_ANA_CFG:
      if (arg == 0) reget_table_stat_cfg(t);
      else if (arg == 1)
        reget_table_col_cfg(t);
      return true;
    default: return false;
  }
}

// Trigger actions on a cached table or view. A new or changed trigger is
// read with the object's next load (see drop_descriptor); the system tables,
// which are never dropped from the cache, load it here.
void trigger_action(QVDBObj* on, int32_t action, int32_t trig_id) {
  const DdlNoticeHooks& h = g_ddl_notice_hooks;
  if (action == DDL_DROP_TRIGGER) {
    if (h.close_trigger) h.close_trigger(on, trig_id);
    return;
  }
  if (!on->is_sys) return drop_descriptor(on, 0);
  Thd* thd = notice_thd();
  ThdContextGuard saved(thd);
  thd->no_lock = 1;
  if (action == DDL_REOPEN_TRIGGER && h.close_trigger) h.close_trigger(on, trig_id);
  if (h.open_trigger) h.open_trigger(on, trig_id);
}

void object_action(QVDBObj* obj, int32_t action, int32_t arg, const QVVar* value) {
  // The system tables live as long as the node: no notice closes or
  // renames them.
  bool sys_table = obj->obj_type == OBJ_TABLE && obj->is_sys;
  if (sys_table && (action == DDL_CLOSE_OBJ || action == DDL_DROP_OBJ || action == DDL_RENAME_OBJ)) return;
  if (obj->obj_type == OBJ_TABLE && table_action(static_cast<Table*>(obj), action, arg, value)) return;
  switch (action) {
    case DDL_CREATE_TRIGGER:
    case DDL_REOPEN_TRIGGER:
    case DDL_DROP_TRIGGER:
      if (obj->obj_type == OBJ_TABLE || obj->obj_type == OBJ_VIEW) trigger_action(obj, action, arg);
      return;
    case DDL_CLOSE_OBJ:
    case DDL_DROP_OBJ: close_obj(obj, 0); return;
    case DDL_RENAME_OBJ: {
      TextRef name{value_text(value)};
      if (name.p) change_obj_name(obj, name.p);
      return;
    }
    default: return;
  }
}

// A notice for an id no cached object has: a cached synonym, else a cached
// temporary table, of that id leaves the cache and is freed.
void drop_uncached(int32_t db, int32_t id) {
  if (auto* syn = static_cast<SynonymRec*>(cache_remove_synonym(db, id))) {
    if (syn->head.name) mc_free(syn->head.name);
    if (syn->target_name) mc_free(syn->target_name);
    mc_free(syn);
    return;
  }
  if (auto* t = static_cast<Table*>(cache_remove_temp_tab(db, id))) free_table(t);
}

void on_drop_database(int32_t db) {
  if (g_db_session_hooks.close_all_dbcs) g_db_session_hooks.close_all_dbcs(db);
  cache_del_dbinfo(db);
  cache_remove_all_auths(db);
  if (g_ddl_notice_hooks.remove_db_audits) g_ddl_notice_hooks.remove_db_audits(db);
}

void alter_schema(int32_t db, int32_t schema, int32_t owner) {
  cache_del_schema(db, schema);
  load_schema(db, nullptr, schema);
  if (owner) on_chg_schema_objs_owner(db, schema, owner);
}

}  // namespace

void on_ddl_notify(int32_t db, int32_t obj, int32_t action, int32_t arg, const QVVar* value) {
  const DdlNoticeHooks& h = g_ddl_notice_hooks;
  switch (action) {
    case DDL_DROP_DB: on_drop_database(db); return;
    case DDL_DROP_SCHEMA: cache_del_schema(db, obj); return;
    case DDL_ALTER_SCHEMA: alter_schema(db, obj, arg); return;
    case DDL_AUTH:
      if (const void* rec = value_bytes(value))
        if (h.auth_notify) h.auth_notify(rec, var_len(value));
      return;
    case DDL_CREATE_AUDIT:
    case DDL_DROP_AUDIT:
    case DDL_DELETE_AUDITS:
      if (h.audit_notify) h.audit_notify(action, db, arg, obj, value_word(value));
      return;
    case DDL_SET_USER_POLICY:
    case DDL_DROP_USER_POLICY:
      if (h.policy_notify) h.policy_notify(action, db, obj, arg, value_word(value));
      return;
    case DDL_REG_DB_MODIFY:
    case DDL_UNREG_DB_MODIFY: set_database_modify_trace(db, action); return;
    case DDL_REG_SCHEMA_MODIFY:
    case DDL_UNREG_SCHEMA_MODIFY: set_schema_modify_trace(db, obj, action); return;
    default: break;
  }
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, obj)))
    object_action(o, action, arg, value);
  else
    drop_uncached(db, obj);
}

void on_extend_parti(uint16_t, int32_t db, int32_t table) {
  auto* o = static_cast<QVDBObj*>(cache_get_obj(db, table));
  if (!o || o->obj_type != OBJ_TABLE || o->is_sys) return;
  close_obj(o, 0);
}

void set_database_modify_trace(int32_t db, int32_t action) {
  bool on = action == DDL_REG_DB_MODIFY;
  cache_set_db_reg_modify(db, on);
  set_opened_modi_bit(db, 0, kModiDb, on);
}

void set_schema_modify_trace(int32_t db, int32_t schema, int32_t action) {
  bool on = action == DDL_REG_SCHEMA_MODIFY;
  schema_exists(db, schema);  // loads it when missing
  cache_set_schema_reg_modify(db, schema, on);
  if (schema) set_opened_modi_bit(db, schema, kModiSchema, on);
}

void change_obj_name(QVDBObj* obj, const char* name) {
  QV_ASSERT(obj && name);
  MemCtx* mem = (obj->obj_type == OBJ_TABLE || obj->obj_type == OBJ_VIEW) && obj->mem ? obj->mem : cata_mem;
  char* copy = mc_strdup(mem, name);
  cache_adj_obj(obj->db_id, obj->schema_id, obj->name, name);
  char* old = obj->name;
  obj->name = copy;
  if (old) mc_free(old);
}

void switch_thd_db(Thd* thd, int32_t db) {
  if (db != thd->db_id) {
    DBInfo info;
    thd->cset = get_db_info(db, info) ? info.charset : nullptr;
  }
  if (!thd->cset) thd->cset = qv_charset_utf8_general_ci;
  thd->db_id = db;
}
