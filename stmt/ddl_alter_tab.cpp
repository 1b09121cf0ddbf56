// ALTER TABLE: the checks of the statement's table, the locks of its
// dependants, then the sub-action: single catalog settings here, column
// changes (ddl_alter_cols.cpp), constraint enable, disable and drop. Every
// change belongs to the statement's transaction; on failure the table's
// cached descriptor is dropped so that the next open reads the restored
// catalog.
#include <algorithm>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "query/ident_names.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "trans/glock.h"
#include "types/auth_check.h"
#include "types/qvvar.h"

namespace {

constexpr int32_t kAclSelect = 1;

// The session's current schema, replaced for the statement so that names
// inside the executors resolve as the owner's; rights stay the session
// user's. Put back on every path.
class SchemaAs {
 public:
  SchemaAs(Thd* thd, int32_t schema) : thd_(thd), saved_(thd->schema_id) { thd->schema_id = schema; }
  ~SchemaAs() { thd_->schema_id = saved_; }
  SchemaAs(const SchemaAs&) = delete;
  SchemaAs& operator=(const SchemaAs&) = delete;

 private:
  Thd* thd_;
  int32_t saved_;
};

// Drops the table's cached descriptor and, when one was cached, loads it
// again from the catalog as it now stands.
void reopen_cached(int32_t db, int32_t id, bool was_cached) {
  if (auto* t = static_cast<Table*>(cache_get_obj(db, id)); t && t->obj_type == OBJ_TABLE) close_table(t, 0);
  if (was_cached) open_table(db, id, LOCK_NONE);
}

// The refusals raised before anything was changed: other nodes need no notice.
bool refused_before_change(int no) {
  return no == err::NO_AUTH || no == err::TAB_NO_EXIST || no == err::TAB_DEPEND || no == err::NO_SUPPORT ||
         no == err::READ_ACL;
}

int32_t run_sub_action(AlterTableStmt* st, const ObjInfo& info) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  switch (st->command) {
    case ALTER_COLUMNS:
      if ((st->alter_columns || st->drop_columns) && !st->cascade && check_depend(db, info.obj_id))
        qv_raise(ERR_ERROR, err::TAB_DEPEND, st->table);
      return ddl_modify_fields(st);
    case ALTER_DROP_CONSTRAINT:
      ddl_drop_constraints(st);
      return 0;
    case ALTER_ENABLE_CONSTRAINT:
    case ALTER_DISABLE_CONSTRAINT:
      ddl_enable_constraints(st);
      return 0;
    case ALTER_OWNER:
      // Giving a table away needs its owner or an administrator, not ALTER.
      if (!owner_or_admin(info.owner_id)) qv_raise(ERR_ERROR, err::NO_AUTH);
      chg_table_owner(db, st->table, st->owner);
      return 0;
    case ALTER_ENABLE_OPS:
    case ALTER_DISABLE_OPS:
      if (static_cast<uint32_t>(st->operations) & kAclSelect) qv_raise(ERR_ERROR, err::READ_ACL);
      set_table_acl(db, info.obj_id, st->command == ALTER_ENABLE_OPS, st->operations);
      return 0;
    case ALTER_SET_ONLINE:
      set_table_online(db, st->table, true);
      return 0;
    case ALTER_SET_OFFLINE:
      if (check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::TAB_DEPEND, st->table);
      set_table_online(db, st->table, false);
      return 0;
    case ALTER_PARTITION_ONLINE:
    case ALTER_PARTITION_OFFLINE:
      set_parti_online(db, st->table, st->partition, st->command == ALTER_PARTITION_ONLINE);
      return 0;
    case ALTER_SLOW_MODIFY_ON:
    case ALTER_SLOW_MODIFY_OFF:
      set_slow_modify(db, st->table, st->command == ALTER_SLOW_MODIFY_ON);
      return 0;
    case ALTER_ADD_PARTITION:
    case ALTER_DROP_PARTITION:
    case ALTER_TRUNCATE_PARTITION:
      ddl_parti_change(st, ddl_wait_ms(st->wait));
      return 0;
    default:
      // REBUILD HEAP and MODIFY CONSTRAINT are not kept.
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

// Column and partition changes go out with the table's new column list and
// whether or not the table is registered; the other changes as their text.
void capture_alter(int32_t db, const AlterTableStmt* st, const ObjInfo& info) {
  bool shape = st->command == ALTER_COLUMNS || st->command == ALTER_ADD_PARTITION ||
               st->command == ALTER_DROP_PARTITION || st->command == ALTER_TRUNCATE_PARTITION;
  if (!shape) return ddl_capture(MODI_DDL_ALTER, info.schema_id, OBJ_TABLE, info.obj_id);
  if (!g_modi_send_ddl) return;
  Table* t = open_table(db, info.obj_id, LOCK_IS);
  ddl_capture(MODI_DDL_ALTER, info.schema_id, OBJ_TABLE, info.obj_id, t, true);
}

void alter_table(AlterTableStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  int wait = ddl_wait_ms(st->wait);
  ddl_log_command();
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, -1, st->table);
  audit_step(AUDIT_TABLE, info.obj_type == OBJ_TABLE ? info.schema_id : 0, info.obj_type == OBJ_TABLE ? info.obj_id : 0,
             st->table, OBJ_TABLE, AUTH_ALTER);
  if (info.obj_type != OBJ_TABLE) {
    if (get_temp_table(st->table)) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
    qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  }
  if (info.is_sys) {
    if (!info.name || !cata_name_eq(info.name, "SYS_AUDIT_RESULTS")) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->table);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_AUDIT_ADMIN)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  if (using_table(db, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, st->table);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);

  SchemaAs as_owner(thd, info.schema_id);
  bool was_cached = cache_get_obj(db, info.obj_id) != nullptr;
  close_depend_objs(db, OBJ_TABLE, info.obj_id, wait, true, true);
  int32_t rebuilt = 0;
  try {
    rebuilt = run_sub_action(st, info);
    if (st->command != ALTER_COLUMNS) {
      reopen_cached(db, info.obj_id, was_cached);
      if (auto* tmp = static_cast<Table*>(cache_remove_temp_tab(db, info.obj_id))) close_table(tmp, 0);
    }
  } catch (const QVEx& ex) {
    // The descriptor may hold half of the change: drop it, so that the next
    // open reads the catalog the frame's rollback restores.
    if (auto* t = static_cast<Table*>(cache_get_obj(db, info.obj_id)); t && t->obj_type == OBJ_TABLE) close_table(t, 0);
    if (!refused_before_change(ex.err_no)) ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
    throw;
  }
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, rebuilt);
  // An altered table may sit on new stores whose change counters start
  // again, and a partition taken offline or back changes the rows counted:
  // the registry starts it again from its next report.
  unreg_statis(db, info.obj_id);
  capture_alter(db, st, info);
}

// ---- Constraint names of the statement against the table's rows.

struct ConsRow {
  std::string name;
  char letter;
  std::string define;
  int32_t ref_table;
};

char upper_letter(const char* s) {
  char c = s && *s ? *s : ' ';
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::vector<ConsRow> table_cons_rows(int32_t db, int32_t table_id) {
  std::vector<ConsRow> rows;
  QVVar id{};
  var_set<int32_t>(&id, table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysConstraints], "TABLE_ID", &id, false));
  if (!s->begin()) return rows;
  while (s->next()) {
    char* n = get_field_str(s.get(), "CONS_NAME");
    char* ty = get_field_str(s.get(), "CONS_TYPE");
    char* def = get_field_str(s.get(), "DEFINE");
    rows.push_back(ConsRow{n ? n : "", upper_letter(ty), def ? def : "", get_field_i4(s.get(), "REF_TABLE_ID")});
    if (n) mc_free(n);
    if (ty) mc_free(ty);
    if (def) mc_free(def);
  }
  return rows;
}

// The matched rows, in the table's row order; 414 naming every statement
// name left unmatched (each quoted, joined by ",") before anything changes.
std::vector<ConsRow> match_cons_names(int32_t db, int32_t table_id, List* names) {
  std::vector<const char*> wanted;
  for (List* l = names; l; l = lnext(l)) wanted.push_back(static_cast<const char*>(lfirst(l)));
  std::vector<bool> used(wanted.size(), false);
  std::vector<ConsRow> matched;
  for (ConsRow& r : table_cons_rows(db, table_id)) {
    for (size_t i = 0; i < wanted.size(); i++) {
      if (used[i] || !cata_name_eq(wanted[i], r.name.c_str())) continue;
      used[i] = true;
      matched.push_back(r);
      break;
    }
  }
  std::string missing;
  for (size_t i = 0; i < wanted.size(); i++) {
    if (used[i]) continue;
    std::string out(3 * strlen(wanted[i]) + 3, '\0');
    if (!missing.empty()) missing += ",";
    missing += std::string(std_name(wanted[i], out.data()));
  }
  if (!missing.empty()) qv_raise(ERR_ERROR, err::CONS_NO_EXIST, missing.c_str());
  return matched;
}

Table* open_for_cons(const AlterTableStmt* st, LockT mode) {
  Table* t = open_table(curr_thd()->db_id, st->table, mode, -1);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->table);
  if (t->temp_type == 1 || t->tab_kind == 2) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
  return t;
}

void set_cons_enable(int32_t db, int32_t table_id, const std::string& name, bool on) {
  KeyCell tid(table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysConstraints], "TABLE_ID", &tid.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    char* n = get_field_str(s.get(), "CONS_NAME");
    bool same = n && cata_name_eq(n, name.c_str());
    if (n) mc_free(n);
    if (!same) continue;
    Record* rec = new_cata_record(s->table);
    set_field_bool(rec, s->table, "ENABLE", on);
    s->update(rec);
    mc_free(rec);
    return;
  }
}

int define_column(const Table* t, const std::string& define) {
  std::string name = define;
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < name.size(); i++) {
      out += name[i];
      if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"') i++;
    }
    name = out;
  }
  return get_field_no(t, name.c_str());
}

}  // namespace

// Whether the key columns of the table's primary or unique indexes include col.
bool is_key_column(const Table* t, int col) {
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->is_primary && !x->is_unique) continue;
    for (int k = 0; k < x->field_num; k++)
      if (!x->keys[k].func_expr && x->keys[k].field_no == col) return true;
  }
  return false;
}

void ddl_enable_constraints(AlterTableStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  Table* t = open_for_cons(st, LOCK_X);
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  bool on = st->command == ALTER_ENABLE_CONSTRAINT;
  std::vector<int32_t> referenced;
  for (const ConsRow& r : match_cons_names(db, t->obj_id, st->constraint_names)) {
    // A constraint coming back into force is checked against the rows first.
    if (on) validate_constraint_rows(t, r.letter, r.name.c_str(), r.define.c_str());
    set_cons_enable(db, t->obj_id, r.name, on);
    if (r.letter == 'F' && r.ref_table != t->obj_id &&
        std::find(referenced.begin(), referenced.end(), r.ref_table) == referenced.end())
      referenced.push_back(r.ref_table);
  }
  // A referenced table's descriptor keeps the foreign key's state on its side,
  // which its deletes, key updates and TRUNCATE obey: it loads it again.
  for (int32_t id : referenced) close_cached_table(db, id);
}

void ddl_drop_constraints(AlterTableStmt* st) {
  int32_t db = curr_thd()->db_id;
  Table* t = open_for_cons(st, LOCK_NONE);
  for (const ConsRow& r : match_cons_names(db, t->obj_id, st->constraint_names)) {
    switch (r.letter) {
      case 'P':
      case 'U':
        if (have_fk_depend(db, t->obj_id, r.define.c_str())) {
          if (!st->cascade) qv_raise(ERR_ERROR, err::DROP_KEY_INDEX);
          drop_fk_constraints(db, t, r.define.c_str());
        }
        if (!st->keep_index && t->tab_kind != 1) {
          drop_uk_index(t, r.define.c_str());
          drop_cons_def(db, t->obj_id, r.name.c_str());
          break;
        }
        set_index_not_uk(t, r.define.c_str());
        drop_cons_def(db, t->obj_id, r.name.c_str());
        break;
      case 'N': {
        int col = define_column(t, r.define);
        if (col >= 0) {
          if (is_key_column(t, col)) qv_raise(ERR_ERROR, err::NOTNULL_KEY_COL);
          set_field_not_null(db, t->obj_id, col, false);
        }
        drop_cons_def(db, t->obj_id, r.name.c_str());
        break;
      }
      default:
        drop_cons_def(db, t->obj_id, r.name.c_str());
    }
  }
  rebuild_tab_depends(db, t->owner_id, t->obj_id);
}

void ddl_alter_table(Node* node) {
  auto* st = reinterpret_cast<AlterTableStmt*>(node);
  run_ddl([&] { alter_table(st); });
  // Rebuilt indexes reach the disk as a created one does.
  if ((st->command == ALTER_DROP_PARTITION || st->command == ALTER_TRUNCATE_PARTITION) && st->rebuild_global_index)
    ddl_index_checkpoint();
}
