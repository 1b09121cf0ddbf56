// CREATE DATABASE: checked in the system database, serialised cluster-wide
// by the system database's lock, registered with its character set, limits
// and switches, and given its built-in accounts, roles and grants; then the
// shipped packages, without which the database is not created.
#include <cstring>

#include "catalog/cata_audit.h"
#include "catalog/cata_db.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sysdb.h"
#include "catalog/cata_systable.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "types/auth_check.h"

namespace {


// The character set a new database gets: the one named, or the configured
// client encoding for none or DEFAULT (compared under the catalog case rule).
const char* db_charset(const char* named) {
  if (!named) return g_def_charset;
  bool is_default = g_cata_case_sensitive ? strcmp(named, "DEFAULT") == 0 : astricmp(named, "DEFAULT") == 0;
  return is_default ? g_def_charset : named;
}

// The new database's id.
int32_t cre_db(const CreatedbStmt* st) {
  Thd* thd = curr_thd();
  audit_step(AUDIT_DATABASE, 0, 0, st->name, OBJ_DATABASE, AUTH_CREATE);
  if (thd->db_id != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  if (!sys_check_auth(SYS_DB_ID, thd->user_id, 0, 0, 0, OBJ_DATABASE, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  const char* cs = db_charset(st->charset);
  if (!check_charset(cs)) qv_raise(ERR_ERROR, err::CHARSET_UNSUPPORTED, cs);
  glock(db_lock_id(SYS_DB_ID), LOCK_X, -1);
  DBInfo info{};
  if (get_db_info(st->name, info) && info.db_id > 0) qv_raise(ERR_ERROR, err::DB_EXIST);
  int32_t id = alloc_db_id();
  DbLimits l;
  l.max_user_num = st->max_users;
  l.max_dbc_num = st->max_connects;
  l.max_size = st->max_size;
  l.max_tab_num = st->max_tables;
  l.max_view_num = st->max_views;
  l.max_seq_num = st->max_sequences;
  l.max_trig_num = st->max_triggers;
  l.max_proc_num = st->max_procedures;
  l.max_pack_num = st->max_packages;
  l.max_udt_num = st->max_types;
  l.max_job_num = st->max_jobs;
  l.enable_encry = st->encrypt != 0;
  l.enable_policy = st->policy != 0;
  l.enable_audit = st->audit != 0;
  reg_database(id, st->name, thd->user_id, cs, st->time_zone, l);
  // The new database's administrator keeps the name the system database's
  // administrator logs in with.
  char* dba = get_user_name(SYS_DB_ID, DBA_USER_ID);
  init_sys_auths(id, dba && *dba ? dba : "SYSDBA");
  if (dba) mc_free(dba);
  return id;
}

// A database whose shipped packages failed goes again as DROP DATABASE
// takes one away; the packages' error is what the statement reports.
void undo_created_db(const char* name, int32_t id) {
  Thd* thd = curr_thd();
  int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
  char text[sizeof thd->err_text];
  memcpy(text, thd->err_text, sizeof text);
  run_ddl([&] {
    glock(db_lock_id(SYS_DB_ID), LOCK_X, -1);
    set_database_online(name, false);
    drop_database(id);
  });
  thd->err_level = level;
  thd->err_no = no;
  thd->err_code = code;
  memcpy(thd->err_text, text, sizeof text);
}

}  // namespace

void ddl_cre_db(Node* node) {
  auto* st = reinterpret_cast<CreatedbStmt*>(node);
  int32_t id = 0;
  run_ddl([&] { id = cre_db(st); });
  // The pieces commit one by one, as at the system database's creation:
  // they need the database's rows committed, so the packages come after
  // the frame, under the server's own identity (only the server binds
  // their built-in routines).
  try {
    run_shipped_script(id);
  } catch (const QVEx&) {
    undo_created_db(st->name, id);
    throw;
  }
}
