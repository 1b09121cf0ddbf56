// CREATE POLICY, ALTER POLICY, ALTER USER POLICY and ALTER TABLE POLICY:
// the policy administrator's (168 for others). The first three are
// serialised by the database lock; the members of a policy statement run in
// written order and a failing one undoes the whole statement with the
// frame. A table's policy adds its label column and rebuilds its rows.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "stmt/ddl_alter.h"
#include "catalog/cata_audit.h"
#include "catalog/cata_policy.h"
#include "catalog/cata_security.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/lock_mode.h"
#include "trans/glock.h"
#include "types/auth_check.h"

namespace {

// Tests the session's current user_id at database level, so it has to run before anything replaces
// that id; set_tab_label therefore calls it ahead of OwnerAs.
void need_policy_admin() {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_POLICY_ADMIN))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// A level number outside 0..30000 (a negative one included) is refused.
void check_level_value(int32_t v) {
  // One unsigned comparison covers both ends of the range: -1 becomes 4294967295 and fails just as
  // 30001 does, while 0 and 30000 pass.
  if (static_cast<uint32_t>(v) > static_cast<uint32_t>(kMaxLevelValue)) qv_raise(ERR_ERROR, err::PLEVEL_RANGE);
}

// Dispatches one member by its action code. An unknown code raises instead of being skipped, so
// the statement cannot succeed with a member left undone.
void run_member(int32_t db, const char* policy, const PolicyMemberDef* m) {
  switch (m->action) {
    case 1: rename_policy(db, policy, m->new_name); break;
    case 2:
      check_level_value(m->level_value);
      add_policy_level(db, policy, m->level, m->level_value);
      break;
    case 3: rename_level(db, policy, m->level, m->new_level); break;
    case 4: add_policy_category(db, policy, m->category); break;
    case 5: rename_category(db, policy, m->category, m->new_category); break;
    case 6: drop_policy_category(db, policy, m->category); break;
    case 7: drop_policy_level(db, policy, m->level); break;
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

void change_policy(const char* policy, List* members, bool create) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  // Called before the privilege check, so an attempt by a user who is then refused has already
  // passed through the audit step.
  audit_step(AUDIT_POLICY, 0, 0, policy, OBJ_POLICY, create ? AUTH_CREATE : AUTH_ALTER);
  need_policy_admin();
  // Taken only after the privilege check, so a refused user never waits for or holds the exclusive
  // database lock.
  glock(db_lock_id(db), LOCK_X, -1);
  // The policy has to exist before its members run, because each one finds it by name. An empty
  // member list makes the loop do nothing and leaves a bare policy.
  if (create) create_policy(db, policy);
  for (List* l = members; l; l = lnext(l)) run_member(db, policy, static_cast<const PolicyMemberDef*>(lfirst(l)));
  gunlock(db_lock_id(db), LOCK_X);
}

}  // namespace

void ddl_cre_policy(Node* node) {
  auto* st = reinterpret_cast<CreatePolicyStmt*>(node);
  // The lambda captures only the node pointer, so the parse tree must stay alive until run_ddl is
  // done with it.
  run_ddl([st] { change_policy(st->policy, st->members, true); });
}

void ddl_alt_policy(Node* node) {
  auto* st = reinterpret_cast<AlterPolicyStmt*>(node);
  run_ddl([st] { change_policy(st->policy, st->members, false); });
}

namespace {

void set_user_label(const AlterUserPolicyStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  audit_step(AUDIT_USER_POLICY, 0, 0, st->policy, OBJ_USER_POLICY, AUTH_ALTER);
  need_policy_admin();
  glock(db_lock_id(db), LOCK_X, -1);
  if (st->action == 4) {
    drop_user_policy(db, st->policy, st->user);
  } else {
    std::vector<std::string> cats;
    for (List* l = st->categories; l; l = lnext(l)) cats.emplace_back(static_cast<const char*>(lfirst(l)));
    // ADD sets the whole label (no categories: none); ALTER one part.
    bool with_cats = st->action == 1 || st->action == 3;
    // Action 1 passes level and categories, 3 passes a null level with categories, and the
    // remaining actions pass the level with null categories. An empty vector is not the same as
    // null: action 1 without a category list still hands over &cats, empty.
    set_user_policy(db, st->policy, st->user, st->action == 3 ? nullptr : st->level, with_cats ? &cats : nullptr);
  }
  gunlock(db_lock_id(db), LOCK_X);
}

// The session's user and schema become the table owner's for the catalog
// work and the rebuild, and are put back on every path.
class OwnerAs {
 public:
  // The initialiser list saves the old ids before the body overwrites them.
  OwnerAs(Thd* thd, const ObjInfo& info) : thd_(thd), user_(thd->user_id), schema_(thd->schema_id) {
    thd->user_id = info.owner_id;
    thd->schema_id = info.schema_id;
  }
  ~OwnerAs() {
    thd_->user_id = user_;
    thd_->schema_id = schema_;
  }
  // A copy would write the saved ids back a second time, at the end of its own lifetime.
  OwnerAs(const OwnerAs&) = delete;
  OwnerAs& operator=(const OwnerAs&) = delete;

 private:
  Thd* thd_;
  int32_t user_;
  int32_t schema_;
};

// Never returns null: a missing table, a temporary one or a tab_kind above 1 raises, so callers
// use the result unchecked. The name serves only the messages.
Table* open_policy_table(int32_t db, int32_t id, const char* name) {
  Table* t = open_table(db, id, LOCK_NONE);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  if (t->temp_type) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, name);
  if (t->tab_kind > 1) qv_raise(ERR_ERROR, err::ALTER_FILE_TAB);
  return t;
}

// Returns -1 when there is no policy or the stored index lies outside the fields. The policy id is
// tested first because dropping a policy passes on the column number with a policy id of 0.
int label_column(const Table* t) {
  return t->xls_pid && t->xls_col_no >= 0 && t->xls_col_no < t->field_num ? t->xls_col_no : -1;
}

void add_tab_policy(int32_t db, int32_t id, const char* table, const char* column, const char* policy, int8_t hide,
                    const char* label) {
  Table* t = open_policy_table(db, id, table);
  if (t->xls_pid) qv_raise(ERR_ERROR, err::TAB_HAS_POLICY);
  // Deleted columns are skipped, so their names can be used again. A label column left by an
  // earlier policy is still live and its name collides.
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED && t->fields[i].name && cata_name_eq(t->fields[i].name, column))
      qv_raise(ERR_ERROR, err::FIELD_EXIST1, t->name, column);
  // field_num also counts deleted entries, so they use up the limit too. With 1022 fields the new
  // column gets index 1022; with 1023 it is refused.
  if (t->field_num >= 1023) qv_raise(ERR_ERROR, err::TOO_MANY_FIELDS);
  int32_t pid = get_policy_id(db, policy);
  if (!pid) qv_raise(ERR_ERROR, err::POLICY_NOT_EXIST, policy ? policy : "");
  int64_t value = str_to_label(db, pid, label ? label : "");
  // The longest int64 text, -9223372036854775808, takes 20 characters and a terminator, so 24
  // bytes always suffice.
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  rebld_tab_data_policy(t, column, t->field_num, text, pid, hide ? 1 : 0);
}

void alter_tab_policy(int32_t db, int32_t id, const char* table, const char* column, int8_t hide) {
  Table* t = open_policy_table(db, id, table);
  int c = label_column(t);
  // The column named must be the table's label column; any other column is refused as if the table
  // had no policy.
  if (c < 0 || !cata_name_eq(t->fields[c].name, column)) qv_raise(ERR_ERROR, err::TAB_NO_POLICY);
  set_tab_policy_row(db, id, t->xls_pid, c, hide ? 1 : 0);
}

// The label column stays, hidden, with its values: adding a policy again
// takes a new column.
void del_tab_policy(int32_t db, int32_t id, const char* table, const char* policy) {
  Table* t = open_policy_table(db, id, table);
  int32_t pid = get_policy_id(db, policy);
  // An unknown policy must be refused before the comparison below: its id of 0 would equal the
  // xls_pid of a table without a policy.
  if (!pid) qv_raise(ERR_ERROR, err::POLICY_NOT_EXIST, policy ? policy : "");
  if (t->xls_pid != pid) qv_raise(ERR_ERROR, err::TAB_NO_POLICY);
  set_tab_policy_row(db, id, 0, t->xls_col_no, 1);
}

void set_tab_label(const AlterTabPolicyStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  ObjInfo info = get_obj_info(db, -1, st->table);
  bool is_table = info.obj_type == OBJ_TABLE;
  // A name that is not a table is audited with zero ids, and is refused only after the privilege
  // check.
  audit_step(AUDIT_TABLE_POLICY, is_table ? info.schema_id : 0, is_table ? info.obj_id : 0, st->table, OBJ_TABLE_POLICY,
             AUTH_ALTER);
  need_policy_admin();
  if (!is_table) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (info.is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->table);
  if (using_table(db, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, st->table);
  // Declared outside the try block, so the owner's ids are still in force in the catch handler and
  // through ddl_notify.
  OwnerAs as_owner(thd, info);
  close_depend_objs(db, OBJ_TABLE, info.obj_id, -1, true, true);
  try {
    switch (st->action) {
      case 1: add_tab_policy(db, info.obj_id, st->table, st->column, st->target, st->hide, st->label); break;
      // For this action target holds the label column's name; for actions 1 and 3 it holds the
      // policy's name.
      case 2: alter_tab_policy(db, info.obj_id, st->table, st->target, st->hide); break;
      case 3: del_tab_policy(db, info.obj_id, st->table, st->target); break;
      default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
    }
    // Every node reads the table again with its label column.
    if (auto* t = static_cast<Table*>(cache_get_obj(db, info.obj_id)); t && t->obj_type == OBJ_TABLE) close_table(t, 0);
  } catch (const QVEx&) {
    // The descriptor may hold half of the change: the next open reads the
    // catalog the frame's rollback restores.
    close_cached_table(db, info.obj_id);
    // Rethrown so that run_ddl sees the failure; ddl_notify is then not reached, and only a
    // completed change is announced.
    throw;
  }
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 1);
}

}  // namespace

void ddl_set_user_policy(Node* node) {
  auto* st = reinterpret_cast<AlterUserPolicyStmt*>(node);
  run_ddl([st] { set_user_label(st); });
}

void ddl_set_tab_policy(Node* node) {
  auto* st = reinterpret_cast<AlterTabPolicyStmt*>(node);
  run_ddl([st] { set_tab_label(st); });
}

// Makes the same privilege check and takes the same lock as change_policy, in the same order, but
// neither enters run_ddl nor calls audit_step itself.
void drop_policy_stmt(const char* name) {
  need_policy_admin();
  Thd* thd = curr_thd();
  glock(db_lock_id(thd->db_id), LOCK_X, -1);
  drop_policy(thd->db_id, name);
  gunlock(db_lock_id(thd->db_id), LOCK_X);
}
