// The DDL statement frame: the transaction around one DDL statement, its
// failure path, and the lock ids and waits the handlers share.
#include "stmt/ddl_frame.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_ddl_text.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/store_drops.h"
#include "server/thd.h"
#include "stmt/qv_trigger.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/auth_check.h"

namespace {

constexpr int kMaxWaitMs = 300000;

}  // namespace

uint64_t ddl_db_lock_id(int32_t db) { return 0x1200000000000000ull + static_cast<uint32_t>(db); }
uint64_t db_lock_id(int32_t db) { return 0x1100000000000000ull + static_cast<uint32_t>(db); }
uint64_t security_lock_id(int32_t db) { return 0x1300000000000000ull + static_cast<uint32_t>(db); }
uint64_t obj_lock_id(int32_t db, int32_t obj) {
  return 0x2000000000000000ull + (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) + static_cast<uint32_t>(obj);
}

uint32_t new_table_store(int32_t db, int32_t table_id, int copies, int kind) {
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32 | static_cast<uint32_t>(table_id);
  return create_gstore_undone(key, copies, kind);
}

int ddl_wait_ms(int32_t wait) {
  if (wait > 0) return wait > kMaxWaitMs ? kMaxWaitMs : wait;
  return g_ddl_timeout;
}

DdlTrans ddl_begin() {
  if (trigger_owns_trans()) qv_raise(ERR_ERROR, err::TRIG_NO_DDL);
  Thd* thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  TransCtl* ctl = thd->curr_trans;
  DdlTrans saved;
  saved.was_active = ctl->active != 0;
  saved.read_only = ctl->read_only != 0;
  commit_trans(ctl);
  begin_trans(false, false);
  // The statement's transaction ends in ddl_end or ddl_fail alone: a row
  // command inside it (a restore's or a copy's) must not commit it when the
  // session commits each command, or a crash before the statement's end
  // would keep what it had done so far.
  curr_thd()->curr_trans->implicit = 0;
  return saved;
}

std::atomic<uint64_t> g_ddl_commits{0};

void ddl_end(const DdlTrans& saved) {
  try {
    commit_trans(curr_thd()->curr_trans);
  } catch (const QVEx& ex) {
    ddl_fail(saved, ex);
  }
  g_ddl_commits.fetch_add(1, std::memory_order_relaxed);
  drop_delay_gstores();
  if (!saved.was_active) return;
  // The DDL has committed: a new transaction that cannot begin now (held
  // writers' wait ended by a time-out or a kill) is left to the next
  // statement, and the DDL reports its success.
  try {
    begin_trans(saved.read_only, false);
  } catch (const QVEx&) {
    Thd* thd = curr_thd();
    thd->err_level = 0;
    thd->err_no = 0;
  }
}

void ddl_abort(const DdlTrans& saved) {
  Thd* thd = curr_thd();
  // The stores stay: the rolled-back catalog rows still name them.
  forget_store_drops(thd);
  abort_trans(thd->curr_trans);
  if (saved.was_active) begin_trans(saved.read_only, false);
}

void ddl_fail(const DdlTrans& saved, const QVEx& ex) {
  ddl_abort(saved);
  throw_ex(ex.level, ex.err_no);
}

bool node_clause_here(int32_t node) {
  uint16_t me = my_node_id();
  if (node == 0 || node == me) return true;
  if (node == -1) {
    for (int n = 1; n <= MAX_NODE_ID; ++n)
      if (n != me && clu_nodes[n].node_id && node_alive(static_cast<uint16_t>(n))) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    return true;
  }
  if (node < 1 || node > MAX_NODE_ID || !node_alive(static_cast<uint16_t>(node))) qv_raise(ERR_ERROR, err::NODE_FAILED);
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

NodeDdlHooks g_node_ddl;

int32_t node_clause_target(int32_t node) {
  uint16_t me = my_node_id();
  if (node == 0 || node == me) return NODE_HERE;
  if (node == -1) {
    for (int n = 1; n <= MAX_NODE_ID; ++n)
      if (n != me && clu_nodes[n].node_id && node_alive(static_cast<uint16_t>(n))) return NODE_EVERY;
    return NODE_HERE;
  }
  if (node < 1 || node > MAX_NODE_ID || !node_alive(static_cast<uint16_t>(node))) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return node;
}

bool owner_or_admin(int32_t owner) { return user_owner_or_admin(curr_thd()->user_id, owner); }

bool user_owner_or_admin(int32_t user, int32_t owner) {
  if (user == owner || user == DBA_USER_ID) return true;
  return g_auth_checks.role_member && is_role_member(curr_thd()->db_id, user, ROLE_DB_ADMIN);
}

void ddl_log_command() {
  Thd* thd = curr_thd();
  if (!g_reg_ddl || !g_ddl_command_log || !thd->dbc || !thd->cmd_text) return;
  g_ddl_command_log(thd->dbc, thd->cmd_text, static_cast<int>(strlen(thd->cmd_text)));
}

void ddl_capture(int32_t action, int32_t schema, int32_t obj_kind, int32_t obj_id, const Table* t, bool force) {
  Thd* thd = curr_thd();
  if (g_modi_send_ddl && thd->cmd_text) g_modi_send_ddl(action, thd->db_id, schema, obj_kind, obj_id, thd->cmd_text, t, force);
}

void ddl_capture_masked(int32_t action, int32_t schema, int32_t obj_kind, int32_t obj_id) {
  Thd* thd = curr_thd();
  if (!g_modi_send_ddl || !thd->cmd_text) return;
  g_modi_send_ddl(action, thd->db_id, schema, obj_kind, obj_id, mask_password_literals(thd->cmd_text), nullptr, false);
}

void ddl_capture_named(int32_t action, const char* name) {
  if (!g_modi_send_ddl || !name) return;
  ObjInfo info = get_obj_info(curr_thd()->db_id, 0, name);
  if (info.obj_type) ddl_capture(action, info.schema_id, info.obj_type, info.obj_id);
}

void close_cached_table(int32_t db, int32_t id) {
  if (auto* t = static_cast<Table*>(cache_get_obj(db, id)); t && t->obj_type == OBJ_TABLE) close_table(t, 0);
  ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
}
