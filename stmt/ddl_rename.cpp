// ALTER TABLE name RENAME [COLUMN] [column] TO new_name: a table's catalog
// rows, cached descriptor, synonyms and the other nodes' caches; a column's
// row, every stored text naming it (partition keys, index keys, constraint
// definitions) and the cached descriptor. A session temporary table is
// renamed in memory only. The cached descriptor changes before the commit:
// on any failure it is dropped, so that the next open reads the catalog the
// frame's rollback restored (cache and catalog never disagree).
#include <cstring>
#include <string>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"

namespace {

// Longest qualified name the statement takes (schema.table of two
// identifiers); a longer one is a bad name, never cut.
constexpr size_t kMaxQualifiedName = 383;

void check_name_length(const char* name) {
  if (!name || !*name) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, "");
  if (strlen(name) > kMaxQualifiedName) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(name, 30).c_str());
}

// A session's local temporary table: renamed in its own memory only.
void rename_temp_table(Table* t, const RenameStmt* st) {
  if (t->stmt_refs > 0) qv_raise(ERR_ERROR, err::TABLE_IN_USE, st->table);
  if (st->old_name) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
  if (strchr(st->new_name, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, st->new_name);
  // Another temporary table of the session would hide under the same name.
  if (Table* other = get_temp_table(st->new_name); other && other != t)
    qv_raise(ERR_ERROR, err::OBJ_EXIST, st->new_name);
  char* old = t->name;
  t->name = mc_strdup(t->mem, st->new_name);
  if (old) mc_free(old);
}

Table* open_for_rename(int32_t db, const RenameStmt* st, const ObjInfo& info) {
  Table* t = open_table(db, st->table, LOCK_X, -1);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->temp_type > 1) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, info.name);
  return t;
}

void rename_table(int32_t db, const RenameStmt* st, const ObjInfo& info) {
  if (strchr(st->new_name, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, st->new_name);
  if (get_obj_info(db, info.schema_id, st->new_name).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, st->new_name);
  Table* t = open_for_rename(db, st, info);
  set_table_name(db, info.obj_id, st->new_name);
  if (cache_get_obj(db, info.obj_id) == t) change_obj_name(t, st->new_name);
  // Every synonym of the table follows it: one left on the old name would
  // name nothing.
  retarget_synonyms(db, info.schema_id, info.name, st->new_name);
  ddl_notify(DDL_RENAME_OBJ, db, info.obj_id, 0, st->new_name, static_cast<uint32_t>(strlen(st->new_name)));
}

// The column's position among the visible columns; 221 when another column
// already has the new name, 654 when none has the old one.
int find_renamed_column(const Table* t, const RenameStmt* st, const ObjInfo& info) {
  int col = -1;
  for (int i = 0; i < t->field_num; ++i) {
    const Field& f = t->fields[i];
    if (f.hidden || f.DELETED || !f.name) continue;
    if (cata_name_eq(f.name, st->new_name)) qv_raise(ERR_ERROR, err::FIELD_EXIST1, info.name, st->new_name);
    if (col < 0 && cata_name_eq(f.name, st->old_name)) col = i;
  }
  if (col < 0) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, info.name, st->old_name);
  return col;
}

void rename_column(int32_t db, const RenameStmt* st, const ObjInfo& info) {
  Table* t = open_for_rename(db, st, info);
  if (t->field_num < 1) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, info.name, st->old_name);
  int col = find_renamed_column(t, st, info);
  std::string old_name = t->fields[col].name;
  change_col_name(t, col, st->new_name);
  set_attr_name(db, info.obj_id, col, st->new_name);
  if (t->PARTI_TYPE) rename_parti_key_col(db, info.obj_id, old_name.c_str(), st->new_name);
  // The keys texts are printed from the renamed descriptor.
  if (t->iot_index && rename_index_key_col(t->iot_index, col, st->new_name)) rebuild_index_keys(t->iot_index);
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x != t->iot_index && rename_index_key_col(x, col, st->new_name)) rebuild_index_keys(x);
  }
  update_cons_col_name(db, info.obj_id, old_name.c_str(), st->new_name);
  ddl_notify(DDL_RENAME_COL, db, info.obj_id, col, st->new_name, static_cast<uint32_t>(strlen(st->new_name)));
}

void rename(const RenameStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  check_name_length(st->table);
  check_name_length(st->new_name);
  if (st->old_name) check_name_length(st->old_name);
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  audit_step(AUDIT_TABLE, 0, 0, st->table, OBJ_TABLE, AUTH_ALTER);
  if (Table* t = get_temp_table(st->table); t && t->temp_type == 1) {
    rename_temp_table(t, st);
    return;
  }
  ObjInfo info = get_obj_info(db, 0, st->table);
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (info.is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->table);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!st->cascade && check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::TAB_DEPEND, info.name);
  if (glock(obj_lock_id(db, info.obj_id), LOCK_X, g_ddl_timeout) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_BUSY);
  std::string stored = info.name ? info.name : "";
  info.name = stored.c_str();
  try {
    if (st->old_name) {
      rename_column(db, st, info);
      // Subscribers get the table's new column list.
      auto* t = static_cast<Table*>(cache_get_obj(db, info.obj_id));
      ddl_capture(MODI_DDL_ALTER, info.schema_id, OBJ_TABLE, info.obj_id, t && t->obj_type == OBJ_TABLE ? t : nullptr,
                  true);
    } else {
      rename_table(db, st, info);
      ddl_capture(MODI_DDL_ALTER, info.schema_id, OBJ_TABLE, info.obj_id);
    }
  } catch (const QVEx&) {
    // The descriptor may carry the new name or key: drop it, here and on
    // the nodes already told, so that it is read again from the restored rows.
    if (auto* t = static_cast<Table*>(cache_get_obj(db, info.obj_id)); t && t->obj_type == OBJ_TABLE)
      close_table(t, 0);
    ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
    throw;
  }
}

}  // namespace

void ddl_rename(Node* node) {
  auto* st = reinterpret_cast<RenameStmt*>(node);
  // Logged before any check: a refused rename is in the command log too.
  ddl_log_command();
  run_ddl([&] { rename(st); });
}
