/*
 * Keeps views as catalog rows and turns them into compiled descriptors held in the object cache.
 * Registering writes the registry entry, the view's row and one row per column. Opening takes the
 * cached descriptor or else reads the row, compiles its text through the installed compiler and
 * caches the result. Replacing, recompiling and dropping close the cached descriptor and send a
 * close notification, so that a later open starts from the rows again. The table form of a view is
 * built from the column rows alone and never enters the cache.
 */
#include "catalog/cata_view.h"

#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_trigger.h"
#include "catalog/cata_type.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/ttype.h"

void (*g_view_compiler)(View* v, const char* sql) = nullptr;
ViewTriggerHooks g_view_trigger_hooks = {};

namespace {

constexpr int32_t kCloseObjAction = 32;
constexpr int32_t kSysViewSchema = 1;

// One descriptor per view on this node: loads are added after a second
// look-up under this mutex.
QvMutex view_load_lock;

// The trigger hook runs first, while the descriptor and its context are still whole. The View
// itself was allocated in cata_mem, not in its own context, so clearing the context does not
// release it and it is freed last.
void free_view(View* v) {
  if (g_view_trigger_hooks.close) g_view_trigger_hooks.close(v);
  MemCtx* m = v->mem;
  m->clear(m);
  mc_free(m);
  mc_free(v);
}

// The view of the row, compiled; null without a row. A row marked invalid
// raises 894 unless even_invalid.
View* load_view(int32_t db, int32_t id, bool even_invalid = false) {
  KeyCell key(id);
  CScanRef s(new_cscan(db, sys_tables[kSysViews], "VIEW_ID", &key.v, false));
  if (!s->begin() || !s->next()) return nullptr;
  char* name = get_field_str(s.get(), "VIEW_NAME");
  // Raised before anything is allocated for the descriptor, so there is nothing to undo here.
  if (!even_invalid && !get_field_bool(s.get(), "VALID")) qv_raise(ERR_ERROR, err::VIEW_INVALID, name ? name : "");
  auto* v = static_cast<View*>(mc_alloc0(cata_mem, sizeof(View)));
  // Each view has a context of its own under cata_mem; the name, the text and what the compiler
  // builds live there and go in one clear.
  v->mem = &create_link_mem(cata_mem, true)->head;
  v->obj_id = id;
  v->db_id = db;
  v->obj_type = OBJ_VIEW;
  v->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  v->owner_id = get_field_i4(s.get(), "USER_ID");
  v->is_sys = get_field_bool(s.get(), "IS_SYS");
  v->option = get_field_i4(s.get(), "OPTION");
  v->name = mc_strdup(v->mem, name ? name : "");
  char* def = get_field_clob(s.get(), "DEFINE");
  v->define = mc_strdup(v->mem, def ? def : "");
  // The descriptor is not cached yet, so nobody else can free it when the compiler or the trigger
  // loader raises. Triggers are loaded after the compile, and the zeroed allocation leaves the
  // field null if the compile fails.
  try {
    compile_view(v, v->define);
    if (g_view_trigger_hooks.load && !v->is_sys) v->triggers = g_view_trigger_hooks.load(v);
  } catch (const QVEx&) {
    free_view(v);
    throw;
  }
  return v;
}

}  // namespace

void reg_view(const ViewReg& d) {
  // Checked before the first write, so a name already taken leaves no rows behind.
  if (get_obj_info(d.db, d.schema, d.name).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, d.name ? d.name : "");
  reg_obj_info(d.db, d.owner, d.schema, d.id, d.name, OBJ_VIEW, d.is_sys);
  Table* t = sys_tables[kSysViews];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "SCHEMA_ID", d.schema);
  set_field_i4(r, t, "USER_ID", d.owner);
  set_field_i4(r, t, "VIEW_ID", d.id);
  set_field_str(r, t, "VIEW_NAME", d.name);
  set_field_clob(r, t, "DEFINE", d.define);
  set_field_i4(r, t, "OPTION", d.option);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", d.valid);
  set_field_bool(r, t, "IS_SYS", d.is_sys);
  g_row_layer.insert_table_row(t, r, 0);
  reg_view_columns(d);
}

void replace_view(const ViewReg& d) {
  // Only a cached view is closed; an object of another kind under this id is left alone.
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(d.db, d.id)); o && o->obj_type == OBJ_VIEW)
    close_view(static_cast<View*>(o));
  ddl_notify(kCloseObjAction, d.db, d.id, 0);
  KeyCell key(d.id);
  {
    Table* t = sys_tables[kSysViews];
    CScanRef s(new_cscan(d.db, t, "VIEW_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, d.name ? d.name : "");
    // Only the text, option and valid flag are set. The id, name, schema and owner are not
    // touched, and the registry entry is not written again, so the view keeps its identity.
    Record* r = new_cata_record(t);
    set_field_clob(r, t, "DEFINE", d.define);
    set_field_i4(r, t, "OPTION", d.option);
    set_field_bool(r, t, "VALID", d.valid);
    s->update(r);
  }
  {
    // The old column rows must go before the new ones are written. Left in place they would repeat
    // COL_NO values, and view2table would then refuse the view.
    CScanRef s(new_cscan(d.db, sys_tables[kSysViewColumns], "VIEW_ID", &key.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  remove_depend(d.db, d.id);
  remove_acls(d.db, d.id, OBJ_VIEW);
  reg_view_columns(d);
}

void reg_view_columns(const ViewReg& d) {
  Table* c = sys_tables[kSysViewColumns];
  for (int32_t i = 0; i < d.col_num; i++) {
    Record* cr = new_cata_record(c);
    set_field_i4(cr, c, "DB_ID", d.db);
    set_field_i4(cr, c, "VIEW_ID", d.id);
    set_field_str(cr, c, "COL_NAME", d.cols[i].name);
    // The position from 0, which view2table uses as the index into its field array.
    set_field_i4(cr, c, "COL_NO", i);
    set_field_str(cr, c, "TYPE_NAME", d.cols[i].type_name);
    set_field_i4(cr, c, "SCALE", d.cols[i].scale);
    set_field_bool(cr, c, "VARYING", d.cols[i].varying);
    g_row_layer.insert_table_row(c, cr, 0);
  }
}

void compile_view(View* v, const char* sql) {
  if (!g_view_compiler) qv_raise(ERR_ERROR, err::NO_SUPPORT, v->name ? v->name : "");
  g_view_compiler(v, sql);
}

void recompile_view(int32_t db, const char* name) {
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_VIEW) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, name ? name : "");
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_VIEW, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // The exclusive object lock is taken before the text is compiled and is refused after
  // g_ddl_timeout.
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(info.obj_id)), LOCK_X,
            g_ddl_timeout) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
  // The compiler's error leaves the catalog as it was.
  View* v = load_view(db, info.obj_id, true);
  if (!v) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, name ? name : "");
  // This descriptor served only to prove that the text compiles. It never entered the cache, so it
  // is freed directly and not through close_view.
  free_view(v);
  set_obj_valid(db, OBJ_VIEW, info.obj_id, true);
  // A descriptor cached earlier was compiled before this run, so it is closed and the next open
  // compiles afresh.
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, info.obj_id)); o && o->obj_type == OBJ_VIEW)
    close_view(static_cast<View*>(o));
  ddl_notify(kCloseObjAction, db, info.obj_id, 0);
}

View* open_view(int32_t db, int32_t id) {
  // An id cached as another kind of object gives null at once, without a look at the view rows.
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
    return o->obj_type == OBJ_VIEW ? static_cast<View*>(o) : nullptr;
  // Loading and compiling run outside the mutex, so two threads may both build the same view. The
  // second look-up under the mutex settles it: the later thread frees its own copy and returns the
  // cached one.
  View* v = load_view(db, id);
  if (!v) return nullptr;
  MutexGuard g(view_load_lock);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) {
    free_view(v);
    return o->obj_type == OBJ_VIEW ? static_cast<View*>(o) : nullptr;
  }
  cache_add_obj(db, v->schema_id, v->name, v);
  return v;
}

View* open_view(int32_t db, const char* name, LockT mode, int timeout_ms) {
  if (!name) return nullptr;
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type == OBJ_VIEW) {
    // The lock comes before the descriptor is fetched, so the view is opened with the lock already
    // held.
    if (mode != LOCK_NONE && glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(info.obj_id)),
                                   mode, timeout_ms) == LOCK_REFUSED)
      qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
    return open_view(db, info.obj_id);
  }
  // The system views serve every database, under their plain names.
  const char* dot = strrchr(name, '.');
  // Only the part after the last dot counts, so A.B looks for B. The is_sys test keeps an ordinary
  // view from being returned by this path.
  auto* o = static_cast<QVDBObj*>(cache_get_obj(SYS_DB_ID, kSysViewSchema, dot ? dot + 1 : name));
  return o && o->obj_type == OBJ_VIEW && o->is_sys ? static_cast<View*>(o) : nullptr;
}

void close_view(View* v) {
  if (!v) return;
  // The cache entry is removed only if it is this very descriptor; another one cached under the
  // same id stays.
  if (cache_get_obj(v->db_id, v->obj_id) == v) cache_remove_obj(v->db_id, v->obj_id);
  free_view(v);
  note_descriptor_freed();
}

void drop_view(int32_t db, const ObjInfo& info) {
  const int32_t id = info.obj_id;
  // Dependants are invalidated first, while the dependency rows that remove_depended takes away
  // further down still exist.
  invalidate_depend_objs(db, OBJ_VIEW, id, g_ddl_timeout, true, true);
  ddl_notify(kCloseObjAction, db, id, 0);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
    if (o->obj_type == OBJ_VIEW) close_view(static_cast<View*>(o));
  KeyCell key(id);
  // Both tables carry VIEW_ID, so one key and one loop clear the view's row and its column rows.
  for (int table : {kSysViews, kSysViewColumns}) {
    CScanRef s(new_cscan(db, sys_tables[table], "VIEW_ID", &key.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  delete_trig_defines(db, id);
  remove_acls(db, id, OBJ_VIEW);
  drop_synonym_of(db, info.schema_id, info.name ? info.name : "");
  del_obj_audits(db, id);
  remove_depend(db, id);
  remove_depended(db, id);
  delete_obj_info(db, id);
}

void drop_view(int32_t db, const char* name, int mode) {
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_VIEW) qv_raise(ERR_ERROR, err::VIEW_NO_EXIST, name ? name : "");
  // Tested whatever the mode, so even an internal drop cannot remove a system view.
  if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_VIEW), name);
  if (mode <= 1 &&
      !sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_VIEW, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // Only mode 0 is stopped by dependants; in the other modes they are invalidated by the drop
  // itself.
  if (mode == 0 && check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::VIEW_DEPEND, name);
  drop_view(db, info);
}

// Reads the column rows twice, first to size the field array and then to fill it by COL_NO, so the
// order in which the scan returns them does not matter.
Table* view2table(View* v) {
  MemCtx* mem = &create_link_mem(cata_mem, true)->head;
  // Unlike a View, the Table lies inside its own context, so clearing that context releases the
  // descriptor along with its fields and names.
  auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
  t->mem = mem;
  t->obj_id = v->obj_id;
  t->db_id = v->db_id;
  t->schema_id = v->schema_id;
  t->owner_id = v->owner_id;
  t->obj_type = OBJ_VIEW;
  t->is_sys = v->is_sys;
  t->name = mc_strdup(mem, v->name ? v->name : "");
  t->tab_kind = 3;  // rows come from elsewhere
  t->HOTSPOT_NUM = 1;
  t->SUBPARTI_NUM = 1;
  KeyCell key(v->obj_id);
  CScanRef s(new_cscan(v->db_id, sys_tables[kSysViewColumns], "VIEW_ID", &key.v, false));
  int32_t n = 0;
  if (s->begin())
    while (s->next()) n++;
  // At least one slot is allocated, so a view without column rows still gets a valid array and
  // field_num 0.
  auto* fields = static_cast<Field*>(mc_alloc0(mem, sizeof(Field) * static_cast<size_t>(n ? n : 1)));
  int32_t seen = 0;
  bool ok = true;
  if (n && s->begin())
    while (ok && s->next()) {
      int32_t no = get_field_i4(s.get(), "COL_NO");
      char* name = get_field_str(s.get(), "COL_NAME");
      char* type_name = get_field_str(s.get(), "TYPE_NAME");
      TType* type = type_name ? get_type(type_name) : nullptr;
      // A slot whose name is set was filled before. With n = 3 and COL_NO 0, 1, 1 the third row
      // finds slot 1 taken, and the result is null.
      if (no < 0 || no >= n || !type || !name || fields[no].name) {
        ok = false;
        break;
      }
      Field& f = fields[no];
      f.name = mc_strdup(mem, name);
      f.type = type;
      f.type_name = mc_strdup(mem, type_name);
      f.SCALE = get_field_i4(s.get(), "SCALE");
      f.VARYING = get_field_bool(s.get(), "VARYING") == 1;
      f.is_lob = type->lob_flag;
      f.ts_kind = 'n';
      // Varying columns get length 0; the others get the stored length for their type and declared
      // scale.
      f.fixed_len = f.VARYING ? 0 : get_preset_dlen(type, f.SCALE);
      seen++;
    }
  // The count also catches a second pass that returned fewer rows than the first and so left empty
  // slots.
  if (!ok || seen != n) {
    free_view_table(t);
    return nullptr;
  }
  t->fields = fields;
  t->field_num = n;
  return t;
}

void free_view_table(Table* t) {
  if (!t) return;
  // Fetched before the clear, because t itself lies in this context and cannot be read afterwards.
  MemCtx* m = t->mem;
  m->clear(m);
  mc_free(m);
}

void register_views() {
  // The close callback ignores its int argument: a view is freed whatever the value.
  set_obj_kind_ops(OBJ_VIEW, ObjKindOps{.close = [](QVDBObj* o, int) { close_view(static_cast<View*>(o)); },
                                        .drop = [](int32_t db, const ObjInfo& info) { drop_view(db, info); }});
}
