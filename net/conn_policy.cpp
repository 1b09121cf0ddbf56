// The connect-policy statement: checks the addresses, the names and the
// caller's right, then applies the change to the trust rules of this node,
// a named live node or every live node (each rewrites its own trust.ini).
#include <cstring>

#include "net/login.h"
#include "net/trust.h"
#include "parser/adm_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "storage/remote_call.h"
#include "text/str_util.h"
#include "types/auth_check.h"

namespace {

constexpr int32_t SYS_DB_ID = 1;
constexpr int ACT_CONN_POLICY = 46;  // the right to change connect policies

// A name that is given must be a non-empty word that fits a trust.ini line,
// so that no text can add a rule or hide one from the next start.
void check_name(const char* name) {
  if (name && !trust_name_ok(name)) qv_raise(ERR_ERROR, err::TRUST_IP);
}

}  // namespace

void ddl_alter_connect_policy(Node* node) {
  auto* st = reinterpret_cast<ConnectPolicyStmt*>(node);
  uint32_t first = 0, last = 0;
  if (!st->drop_all && !parse_ip_addrs(st->from_ip, st->to_ip, &first, &last)) qv_raise(ERR_ERROR, err::TRUST_IP);
  check_name(st->database);
  check_name(st->user);
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, ACT_CONN_POLICY)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!st->database || astricmp(st->database, "everydb") == 0) {
    if (thd->db_id != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  } else {
    int32_t db_id = login_find_db(st->database);
    if (db_id == 0) qv_raise(ERR_ERROR, err::DB_NO_EXIST, st->database);
    if (thd->db_id != SYS_DB_ID && thd->db_id != db_id) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  int32_t to = node_clause_target(st->node);
  if (to != NODE_HERE) {
    if (!g_node_ddl.conn_policy) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    g_node_ddl.conn_policy(first, last, st->user, st->database, st->action, st->kind, st->drop_all != 0,
                           static_cast<uint16_t>(to));
    return;
  }
  // Duplicates and misses only trace: the statement has no reply of its own.
  alter_conn_policy(first, last, st->user, st->database, st->action, st->kind, st->drop_all != 0);
}
