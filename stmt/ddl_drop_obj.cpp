// DROP: one frame per statement with the kind's global lock, the statement's
// own checks, then the catalog operation of the kind. Kinds whose catalog
// operation is not kept yet are refused with 245. DROP TABLESPACE has a
// frame of its own (ddl_space.cpp).
#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_dblink.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_trigger.h"
#include "catalog/cata_view.h"
#include "parser/ddl_nodes.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "storage/lock_mode.h"
#include "types/auth_check.h"
#include "text/str_util.h"

void (*g_drop_owner_jobs)(int32_t db, int32_t user, bool keep) = nullptr;

namespace {


void drop_database_stmt(const DropStmt* st) {
  Thd* thd = curr_thd();
  glock(db_lock_id(SYS_DB_ID), LOCK_X, -1);
  if (astricmp(st->name, "SYSTEM") == 0) qv_raise(ERR_ERROR, err::DROP_SYS_DB);
  if (thd->db_id != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  DBInfo info{};
  if (!get_db_info(st->name, info) || info.db_id < 1) qv_raise(ERR_ERROR, err::DB_NO_EXIST, st->name);
  if (!sys_check_auth(SYS_DB_ID, thd->user_id, 0, 0, 0, OBJ_DATABASE, AUTH_DROP)) qv_raise(ERR_ERROR, err::NO_AUTH);
  set_database_online(st->name, false);
  // Its jobs go with it: they would fail at every run, and run in a later
  // database given the same id.
  if (g_drop_owner_jobs) g_drop_owner_jobs(info.db_id, 0, false);
  if (!drop_database(info.db_id)) qv_raise(ERR_ERROR, err::DROP_DB, st->name);
  gunlock(db_lock_id(SYS_DB_ID), LOCK_X);
}

void drop_user_stmt(const DropStmt* st) {
  Thd* thd = curr_thd();
  glock(security_lock_id(thd->db_id), LOCK_X, -1);
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_USER, AUTH_DROP)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (thd->dbc && st->name && *st->name) {
    const char* self = thd->dbc->login_name;
    if (g_cata_caps ? astricmp(self, st->name) == 0 : strcmp(self, st->name) == 0)
      qv_raise(ERR_ERROR, err::DROP_SELF, st->name);
  }
  // The catalog's refusals (no such user, the DBO, the officers, built-in
  // users) come before anything is ended or dropped.
  int32_t id = check_user_droppable(thd->db_id, st->name);
  // Without CASCADE or KEEP OBJECT, other users' objects built on the user's
  // objects keep them (and so the user) in place.
  if (!st->keep && !st->cascade && check_user_depend(thd->db_id, id))
    qv_raise(ERR_ERROR, err::DEPEND_USER_OBJ, st->name);
  // Nothing runs under the id once it is dropped: its sessions end first,
  // and again after the drop for a login that came in between.
  if (g_end_user_sessions) g_end_user_sessions(thd->db_id, id);
  if (st->keep) chg_user_objs_owner(thd->db_id, id, DBA_USER_ID);
  else drop_user_objs(thd->db_id, id);
  if (g_drop_owner_jobs) g_drop_owner_jobs(thd->db_id, id, st->keep != 0);
  int32_t schema = get_schema_id(thd->db_id, st->name);
  if (schema > 0 && get_schema_owner(thd->db_id, schema) == id) drop_schema(thd->db_id, st->name, 2);
  sys_drop_user(thd->db_id, st->name);
  if (g_end_user_sessions) g_end_user_sessions(thd->db_id, id);
}

void drop_role_stmt(const DropStmt* st) {
  Thd* thd = curr_thd();
  glock(security_lock_id(thd->db_id), LOCK_X, -1);
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_ROLE, AUTH_DROP)) qv_raise(ERR_ERROR, err::NO_AUTH);
  sys_drop_role(thd->db_id, st->name);
}

// DROP PROCEDURE, DROP FUNCTION and DROP PACKAGE: the kind's own drop (the
// procedural layer's) does the rest.
void drop_routine_stmt(const DropStmt* st, int32_t kind) {
  Thd* thd = curr_thd();
  const char* name = st->name ? st->name : "";
  glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
  ObjInfo info = get_obj_info(thd->db_id, 0, name);
  if (info.obj_type != kind) qv_raise(ERR_ERROR, kind == OBJ_PROCEDURE ? err::PROC_NO_EXIST : err::OBJ_NO_EXIST, name);
  if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(kind), name);
  if (!sys_check_auth(thd->db_id, thd->user_id, info.obj_id, info.schema_id, info.owner_id, kind, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // A table keeps values of the type in its rows: it is refused. Other
  // dependants are invalidated: a routine that calls it fails when it is
  // next opened.
  if (kind == OBJ_OBJECT && check_depend_of_kind(thd->db_id, info.obj_id, OBJ_TABLE))
    qv_raise(ERR_ERROR, err::TYPE_DEPEND, name);
  drop_obj(thd->db_id, info.obj_id);
}

// DROP DATABASE LINK: the right to create links, or else to drop them. A
// name without a link drops nothing.
void drop_link_stmt(const DropStmt* st) {
  Thd* thd = curr_thd();
  glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_LINK, AUTH_CREATE) &&
      !sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_LINK, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  drop_db_link(thd->db_id, st->name ? st->name : "");
}

// DROP SNAPSHOT [KEEP TABLE]: the owner or a user who may create snapshots
// (the backup right) drops it; the local table stays either way. The
// snapshot's lock waits for a refresh in progress; a later run of the
// refresh job no longer finds it. A name without a snapshot drops nothing.
void drop_snapshot_stmt(const DropStmt* st) {
  constexpr int32_t kActCreateSnapshot = 41;
  constexpr int kRefreshWaitMs = 60000;
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  int32_t id = 0, owner = 0;
  if (!find_snapshot(db, st->name ? st->name : "", &id, &owner)) return;
  if (owner != thd->user_id && !sys_check_auth(db, thd->user_id, db, 0, 0, OBJ_DATABASE, kActCreateSnapshot))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  uint64_t lock_id = obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id));
  if (glock(lock_id, LOCK_X, kRefreshWaitMs) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
  drop_snapshot(db, id);
}

// The audit kind and object type code of a drop kind; kind 0: not audited.
struct DropAudit {
  int32_t kind, obj_type;
};
DropAudit drop_audit_codes(int32_t drop_kind) {
  switch (drop_kind) {
    case DROP_DATABASE: return {AUDIT_DATABASE, OBJ_DATABASE};
    case DROP_SCHEMA: return {AUDIT_SCHEMA, OBJ_SCHEMA};
    case DROP_TABLE: return {AUDIT_TABLE, OBJ_TABLE};
    case DROP_SEQUENCE: return {AUDIT_SEQUENCE, OBJ_SEQUENCE};
    case DROP_VIEW: return {AUDIT_VIEW, OBJ_VIEW};
    case DROP_PROCEDURE: return {AUDIT_PROCEDURE, OBJ_PROCEDURE};
    case DROP_INDEX: return {AUDIT_INDEX, OBJ_INDEX};
    case DROP_TRIGGER: return {AUDIT_TRIGGER, OBJ_TRIGGER};
    case DROP_TYPE: return {AUDIT_TYPE, OBJ_OBJECT};
    case DROP_USER: return {AUDIT_USER, OBJ_USER};
    case DROP_ROLE: return {AUDIT_ROLE, OBJ_ROLE};
    case DROP_LINK: return {AUDIT_DBLINK, OBJ_LINK};
    case DROP_SYNONYM:
    case DROP_PUBLIC_SYNONYM: return {AUDIT_SYNONYM, OBJ_SYNONYM};
    case DROP_POLICY: return {AUDIT_POLICY, OBJ_POLICY};
    case DROP_PACKAGE: return {AUDIT_PACKAGE, OBJ_PACKAGE};
    default: return {0, 0};  // snapshots and jobs are not audited
  }
}

// The object a drop names, noted before it goes, for the modification log;
// kind 0 captures nothing: a database, an index (its catalog drop captures
// itself) and policies.
struct DropTarget {
  int32_t schema = 0;
  int32_t kind = 0;
  int32_t id = 0;
};

DropTarget drop_target(const DropStmt* st, int32_t obj_type) {
  int32_t db = curr_thd()->db_id;
  if (!g_modi_send_ddl || !st->name) return {};
  switch (st->kind) {
    case DROP_DATABASE:
    case DROP_INDEX:
    case DROP_POLICY: return {};
    case DROP_SCHEMA: {
      int32_t id = get_schema_id(db, st->name);
      return {id, OBJ_SCHEMA, id};
    }
    case DROP_USER:
    case DROP_ROLE: return {0, obj_type, get_user_id(db, st->name)};
    // A name look-up finds a synonym's target: the synonym goes as its
    // schema's, as when it was made.
    case DROP_SYNONYM: return {curr_thd()->schema_id, OBJ_SYNONYM, 0};
    case DROP_PUBLIC_SYNONYM: return {0, OBJ_SYNONYM, 0};
    default: {
      ObjInfo info = get_obj_info(db, 0, st->name);
      return {info.schema_id, info.obj_type ? obj_type : 0, info.obj_id};
    }
  }
}

void drop(const DropStmt* st) {
  Thd* thd = curr_thd();
  DropAudit a = drop_audit_codes(st->kind);
  DropTarget target = drop_target(st, a.obj_type);
  if (a.kind) audit_step(a.kind, 0, 0, st->name, a.obj_type, 32);
  switch (st->kind) {
    case DROP_DATABASE:
      drop_database_stmt(st);
      break;
    case DROP_SCHEMA:
      glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
      drop_schema(thd->db_id, st->name, st->cascade ? 1 : 0);
      break;
    case DROP_TABLE:
      drop_table(thd->db_id, st->name, st->cascade ? 1 : 0);
      break;
    case DROP_SEQUENCE:
      glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
      drop_sequence(thd->db_id, st->name, st->cascade ? 1 : 0);
      break;
    case DROP_VIEW:
      glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
      drop_view(thd->db_id, st->name, st->cascade ? 1 : 0);
      break;
    case DROP_PROCEDURE:
      drop_routine_stmt(st, OBJ_PROCEDURE);
      break;
    case DROP_PACKAGE:
      drop_routine_stmt(st, OBJ_PACKAGE);
      break;
    case DROP_TYPE:
      drop_routine_stmt(st, OBJ_OBJECT);
      break;
    case DROP_INDEX:
      // The catalog operation locks the table itself.
      drop_index(thd->db_id, st->name);
      break;
    case DROP_TRIGGER:
      glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
      drop_trigger(thd->db_id, st->name);
      break;
    case DROP_SYNONYM:
    case DROP_PUBLIC_SYNONYM:
      glock(ddl_db_lock_id(thd->db_id), LOCK_X, -1);
      drop_synonym(thd->db_id, st->name, st->kind == DROP_PUBLIC_SYNONYM);
      break;
    case DROP_USER:
      drop_user_stmt(st);
      break;
    case DROP_ROLE:
      drop_role_stmt(st);
      break;
    case DROP_POLICY:
      drop_policy_stmt(st->name);
      break;
    case DROP_LINK:
      drop_link_stmt(st);
      break;
    case DROP_MVIEW:
      drop_snapshot_stmt(st);
      break;
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  if (target.kind) ddl_capture(MODI_DDL_DROP, target.schema, target.kind, target.id);
}

}  // namespace

void ddl_drop_obj(Node* node) {
  auto* st = reinterpret_cast<DropStmt*>(node);
  if (st->kind < DROP_DATABASE || st->kind > 22 || st->kind == 9 || st->kind == 19 || st->kind == 21)
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (st->kind == DROP_TABLESPACE) return ddl_drop_space(st->name);
  run_ddl([&] { drop(st); });
  ddl_log_command();
}
