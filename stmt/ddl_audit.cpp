// AUDIT and NOAUDIT: checked against the audit right, serialised by the
// database lock, users and the object resolved and every user checked before
// the first definition is written, so that the statement defines all or
// nothing.
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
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
#include "trans/glock.h"
#include "storage/lock_mode.h"
#include "types/auth_check.h"
#include "types/type_ids.h"

namespace {

constexpr int kAuditAction = AUTH_AUDIT_ADMIN;

// The trail's columns, listed in catalog/README.md.
const NewColumn kTrailCols[] = {
    {"AUDIT_TIME", TYPE_DATETIME, -1, false}, {"USER_ID", TYPE_INTEGER, -1, false},
    {"USER_NAME", TYPE_CHAR, 128, true},      {"DB_ID", TYPE_INTEGER, -1, false},
    {"SCHEMA_ID", TYPE_INTEGER, -1, false},   {"OBJ_ID", TYPE_INTEGER, -1, false},
    {"OBJ_NAME", TYPE_CHAR, 256, true},       {"OBJ_TYPE", TYPE_INTEGER, -1, false},
    {"AUDIT_KIND", TYPE_INTEGER, -1, false},  {"ACTION", TYPE_INTEGER, -1, false},
    {"SUCCESS", TYPE_BOOL, -1, false},        {"ERR_CODE", TYPE_INTEGER, -1, false},
    {"CLIENT_IP", TYPE_CHAR, 48, true},       {"SQL_TEXT", TYPE_CHAR, kAuditSqlMax, true},
};

void ensure_trail(int32_t db) {
  if (audit_trail_id(db) > 0) return;
  create_system_table(AUDITOR_USER_ID, kAuditTrailName, kTrailCols, static_cast<int>(std::size(kTrailCols)));
  forget_audit_trail(db);
}

// The ids of the BY users (0 alone for every user); 158 for a name that is
// no user.
std::vector<int32_t> user_ids(int32_t db, const List* users) {
  if (!users) return {0};
  std::vector<int32_t> ids;
  for (const List* l = users; l; l = lnext(l)) {
    const char* name = static_cast<const char*>(lfirst(l));
    int32_t id = get_user_id(db, name);
    if (id <= 0 || get_role_id(db, name) == id) qv_raise(ERR_ERROR, err::USER_NO_EXIST, name);
    ids.push_back(id);
  }
  return ids;
}

// An index named "table.index" in schema (0: the current one): its id as
// an object of type OBJ_INDEX, else type 0.
ObjInfo index_object(int32_t db, int32_t schema, const std::string& name) {
  ObjInfo none{};
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return none;
  ObjInfo table = get_obj_info(db, schema, name.substr(0, dot).c_str());
  if (table.obj_type != OBJ_TABLE) return none;
  int32_t id = get_index_id(db, table.obj_id, name.substr(dot + 1).c_str());
  if (id <= 0) return none;
  ObjInfo index = table;
  index.obj_id = id;
  index.obj_type = OBJ_INDEX;
  return index;
}

// The object of the statement: 280 for an unknown schema, 438 for an
// unknown object. Indexes are named through their table.
ObjInfo audited_object(int32_t db, const char* written) {
  std::string name = written ? written : "";
  size_t dot = name.find('.');
  int32_t schema = 0;
  if (dot != std::string::npos) {
    std::string sname = name.substr(0, dot);
    schema = get_schema_id(db, sname.c_str());
    if (schema < 1) {
      ObjInfo index = index_object(db, 0, name);
      if (index.obj_type) return index;
      qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, sname.c_str());
    }
    name = name.substr(dot + 1);
  }
  ObjInfo info = get_obj_info(db, schema, name.c_str());
  if (info.obj_type == 0) info = index_object(db, schema, name);
  if (info.obj_type == 0) qv_raise(ERR_ERROR, err::OBJ_NO_EXIST, written ? written : "");
  return info;
}

void audit(const AuditStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  bool add = st->action == 1;
  audit_step(add ? AUDIT_AUDIT : AUDIT_NOAUDIT, 0, 0, st->object, 0, kAuditAction);
  if (!sys_check_auth(db, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, kAuditAction)) qv_raise(ERR_ERROR, err::NO_AUTH);
  glock(db_lock_id(db), LOCK_X, -1);
  std::vector<int32_t> users = user_ids(db, st->users);
  int32_t obj = 0, obj_type = 0;
  uint32_t kinds = static_cast<uint32_t>(st->items);
  if (st->scope == 2) {
    ObjInfo info = audited_object(db, st->object);
    obj = info.obj_id;
    obj_type = info.obj_type;
    uint32_t valid = obj_audit_kinds(info.obj_type);
    if (st->items == -1) kinds = valid;
    if (kinds == 0 || (kinds & ~valid) != 0) qv_raise(ERR_ERROR, err::AUDIT_KIND_MISMATCH);
  }
  if (add) ensure_trail(db);
  int cond = st->condition;
  if (cond < AUDIT_ON_SUCCESS || cond > AUDIT_ALWAYS) cond = AUDIT_ALWAYS;
  for (int32_t user : users) {
    if (add) create_audit(db, user, obj, obj_type, kinds, cond);
    else drop_audit(db, user, obj, kinds, cond);
  }
  gunlock(db_lock_id(db), LOCK_X);
}

}  // namespace

void ddl_audit(Node* node) {
  auto* st = reinterpret_cast<AuditStmt*>(node);
  run_ddl([st] { audit(st); });
}
