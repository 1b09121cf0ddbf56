/*
 * Keeps a trigger's catalog row, registry entry, grants and dependency rows in step as triggers
 * are registered and dropped. Registration writes the registry entry and then the row, both under
 * the id the caller supplies. A drop by name checks existence, system status and rights, then
 * hands the ObjInfo to the drop that does the work. That drop marks dependents invalid, removes
 * the row and its side records, and finally discards the cached table or view so that its trigger
 * list is read afresh.
 */
#include "catalog/cata_trigger.h"

#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"

namespace {

// The trigger's grants, dependency rows and registry entry.
void forget_trigger(int32_t db, int32_t id) {
  remove_acls(db, id, OBJ_TRIGGER);
  remove_depend(db, id);
  remove_depended(db, id);
  delete_obj_info(db, id);
}

// The key cell is taken by reference because its address goes into the scan, which outlives this
// call; a copy would be gone on return.
CScan* trig_rows(int32_t db, KeyCell& id, bool for_update) {
  return new_cscan(db, sys_tables[kSysTriggers], "TRIG_ID", &id.v, for_update);
}

}  // namespace

void reg_trigger(const TriggerReg& d) {
  // An obj_type of 0 means the name is free in the schema. The test comes before any write, so a
  // clash leaves nothing behind.
  if (get_obj_info(d.db, d.schema, d.name).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, d.name ? d.name : "");
  reg_obj_info(d.db, d.owner, d.schema, d.id, d.name, OBJ_TRIGGER, d.is_sys);
  Table* t = sys_tables[kSysTriggers];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "SCHEMA_ID", d.schema);
  set_field_i4(r, t, "USER_ID", d.owner);
  set_field_i4(r, t, "OBJ_ID", d.obj_id);
  set_field_i4(r, t, "TRIG_ID", d.id);
  set_field_str(r, t, "TRIG_NAME", d.name);
  set_field_i4(r, t, "TRIG_TIME", d.time);
  set_field_i4(r, t, "TRIG_EVENT", d.event);
  set_field_i4(r, t, "TRIG_TYPE", d.type);
  set_field_str(r, t, "TRIG_COND", d.cond);
  set_field_str(r, t, "LANGUAGE", d.language);
  // A trigger without source text leaves DEFINE unset.
  if (d.define) set_field_clob(r, t, "DEFINE", d.define);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "ENABLE", d.enable);
  set_field_bool(r, t, "VALID", true);
  set_field_bool(r, t, "IS_SYS", d.is_sys);
  g_row_layer.insert_table_row(t, r, 0);
}

ObjInfo get_trig_obj_info(int32_t db, int32_t trig_id) {
  KeyCell id(trig_id);
  // The inner block closes the scan on the trigger row before the registry is asked about the
  // owning object.
  int32_t obj;
  {
    CScanRef s(trig_rows(db, id, false));
    if (!s->begin() || !s->next()) return ObjInfo{};
    obj = get_field_i4(s.get(), "OBJ_ID");
  }
  return get_obj_info(db, obj);
}

// Clears all triggers of one object, and does nothing while the trigger table is not open. Unlike
// drop_trigger it checks no system flag and leaves dependents and cached descriptors alone.
void delete_trig_defines(int32_t db, int32_t obj_id) {
  if (!sys_tables[kSysTriggers]) return;
  KeyCell obj(obj_id);
  CScanRef s(new_cscan(db, sys_tables[kSysTriggers], "OBJ_ID", &obj.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    // TRIG_ID is read from the current row, so this has to come before the row is removed.
    forget_trigger(db, get_field_i4(s.get(), "TRIG_ID"));
    s->remove();
  }
}

void drop_trigger(int32_t db, const ObjInfo& info) {
  const char* name = info.name ? info.name : "";
  KeyCell id(info.obj_id);
  CScanRef s(trig_rows(db, id, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::TRIG_NO_EXIST, name);
  if (get_field_bool(s.get(), "IS_SYS")) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_TRIGGER), name);
  // Dependents are invalidated while the dependency rows still exist; forget_trigger deletes them
  // further down.
  invalidate_depend_objs(db, OBJ_TRIGGER, info.obj_id, g_ddl_timeout, true, true);
  // The owning object's id must be taken before remove() takes the row away.
  int32_t on = get_field_i4(s.get(), "OBJ_ID");
  s->remove();
  forget_trigger(db, info.obj_id);
  // The table's cached descriptor holds its triggers: under the table's X
  // lock it is dropped, so that the next open reads them again.
  if (Table* t = open_table(db, on, LOCK_X)) {
    close_table(t, 0);
  } else if (auto* v = static_cast<QVDBObj*>(cache_get_obj(db, on)); v && v->obj_type == OBJ_VIEW) {
    // A view keeps its INSTEAD OF triggers the same way.
    if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(on)), LOCK_X, g_ddl_timeout) ==
        LOCK_REFUSED)
      qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
    // Waiting for the lock gives others time to replace the cached view, so it is closed only if
    // the cache still holds the same object.
    if (cache_get_obj(db, on) == v) close_view(static_cast<View*>(v));
  }
}

// Rights are checked here and not in the ObjInfo overload, so code that calls that overload
// directly must have settled them already.
void drop_trigger(int32_t db, const char* name) {
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_TRIGGER) qv_raise(ERR_ERROR, err::TRIG_NO_EXIST, name ? name : "");
  if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_TRIGGER), name);
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TRIGGER, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  drop_trigger(db, info);
}

void register_triggers() {
  // The lambda selects the ObjInfo overload, since the bare name would be ambiguous.
  set_obj_kind_ops(OBJ_TRIGGER, ObjKindOps{.close = nullptr, .drop = [](int32_t db, const ObjInfo& info) { drop_trigger(db, info); }});
}
