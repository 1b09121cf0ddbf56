// CREATE POLICY and ALTER POLICY: the policy administrator's (168 for
// others), serialised by the database lock; the members run in written
// order and a failing one undoes the whole statement with the frame.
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

void need_policy_admin() {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_POLICY_ADMIN))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// A level number outside 0..30000 (a negative one included) is refused.
void check_level_value(int32_t v) {
  if (static_cast<uint32_t>(v) > static_cast<uint32_t>(kMaxLevelValue)) qv_raise(ERR_ERROR, err::PLEVEL_RANGE);
}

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
  audit_step(AUDIT_POLICY, 0, 0, policy, OBJ_POLICY, create ? AUTH_CREATE : AUTH_ALTER);
  need_policy_admin();
  glock(db_lock_id(db), LOCK_X, -1);
  if (create) create_policy(db, policy);
  for (List* l = members; l; l = lnext(l)) run_member(db, policy, static_cast<const PolicyMemberDef*>(lfirst(l)));
  gunlock(db_lock_id(db), LOCK_X);
}

}  // namespace

void ddl_cre_policy(Node* node) {
  auto* st = reinterpret_cast<CreatePolicyStmt*>(node);
  run_ddl([st] { change_policy(st->policy, st->members, true); });
}

void ddl_alt_policy(Node* node) {
  auto* st = reinterpret_cast<AlterPolicyStmt*>(node);
  run_ddl([st] { change_policy(st->policy, st->members, false); });
}

void drop_policy_stmt(const char* name) {
  need_policy_admin();
  Thd* thd = curr_thd();
  glock(db_lock_id(thd->db_id), LOCK_X, -1);
  drop_policy(thd->db_id, name);
  gunlock(db_lock_id(thd->db_id), LOCK_X);
}
