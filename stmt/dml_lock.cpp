#include "stmt/dml_lock.h"

#include "catalog/cata_audit.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "parser/dml_nodes.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "types/auth_check.h"

namespace {

constexpr int kLockAction = 53;

bool may_lock(const Table* t, LockT mode) {
  Thd* thd = curr_thd();
  if (t->owner_id == thd->user_id) return true;
  auto holds = [&](int action) {
    return sys_check_auth(t->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, action);
  };
  if (mode == LOCK_S || mode == LOCK_IS) return holds(AUTH_READ);
  return holds(AUTH_INSERT) || holds(AUTH_UPDATE) || holds(AUTH_DELETE);
}

// The table of that name, opened with `mode`; raises 191 (or the error the
// open recorded) when there is none.
Table* open_named(const char* name, LockT mode, int wait) {
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, name, mode, wait);
  if (t) return t;
  if (thd->err_level >= ERR_USEREX) qv_raise0();
  qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  return nullptr;
}

}  // namespace

void dml_do_lock(Node* node) {
  auto* st = reinterpret_cast<LockStmt*>(node);
  QV_ASSERT(st->lock_mode >= LOCK_S && st->lock_mode <= LOCK_SIX);
  auto mode = static_cast<LockT>(st->lock_mode);
  int wait = st->wait_time < -1 ? -1 : st->wait_time;
  audit_step(AUDIT_LOCK, 0, 0, nullptr, OBJ_TABLE, kLockAction);
  for (List* l = st->tables; l; l = lnext(l)) {
    const char* name = static_cast<const char*>(lfirst(l));
    // The right is checked before the lock is asked for, so that a session
    // without it never holds or waits for the lock; then again on what the
    // locked open found, in case the name moved to another table meanwhile.
    Table* t = open_named(name, LOCK_NONE, wait);
    if (!may_lock(t, mode)) qv_raise(ERR_ERROR, err::NO_AUTH);
    Table* locked = open_named(name, mode, wait);
    if (locked->obj_id != t->obj_id && !may_lock(locked, mode)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
}
