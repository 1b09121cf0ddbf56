// The kill routines: end a root transaction, a session, or the transaction a
// session runs, on this node through the transaction and session managers or
// on another node through the cluster's remote calls. Only the built-in
// administrator, at a session of the system database, may call them.
#include <cstdint>

#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "net/session_reg.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "trans/trans_ctl.h"
#include "trans/trans_maint.h"
#include "trans/trans_proxy.h"
#include "types/qvvar.h"

using namespace bldin;

namespace {

// The gate and the target node, shared by the three routines: the node's low
// 16 bits, as an unsigned number, between 1 and the node count (578).
uint16_t target_node(QVVar* args) {
  need_sys_admin();
  int64_t node = 0, id = 0;
  if (!int_arg(args, 0, &node) || !int_arg(args, 1, &id)) bad_param();
  auto n = static_cast<uint16_t>(node & 0xFFFF);
  if (n == 0 || n > clu_node_num) bad_param();
  return n;
}

void not_own_session(int32_t id) {
  const DBC* c = curr_thd()->dbc;
  if (c && c->session_id == id) qv_raise(ERR_ERROR, err::KILL_REFUSED);
}

}  // namespace

void bldin_kill_trans(QVVar* args, QVVar*) {
  uint16_t node = target_node(args);
  int64_t id = 0;
  int_arg(args, 1, &id);
  auto tid = static_cast<uint64_t>(id);
  if (node == my_node_id()) {
    const TransCtl* own = curr_thd()->curr_trans;
    if (own && own->id != 0 && own->id == tid) qv_raise(ERR_ERROR, err::TRANS_NOT_KILLABLE);
    try {
      kill_root_trans(tid);
    } catch (const QVEx& e) {
      // No such root here: nothing to kill.
      if (e.err_no != err::NOT_ROOT_TRANS) throw;
      forget_error();
    }
    return;
  }
  try {
    g_trans_maint_net.rfc_kill_root_trans(node, tid);
  } catch (const QVEx& e) {
    // The root is gone there: what is left of it here is this node's proxy.
    if (e.err_no != err::NOT_ROOT_TRANS) throw;
    forget_error();
    abort_proxy_trans(node, tid);
  }
}

void bldin_kill_session(QVVar* args, QVVar*) {
  uint16_t node = target_node(args);
  int32_t id = i4_arg(args, 1, 0);
  if (node == my_node_id()) {
    not_own_session(id);
    end_session(id);
    return;
  }
  g_session_kill_net.rfc_kill_session(node, id);
}

void bldin_kill_session_trans(QVVar* args, QVVar*) {
  uint16_t node = target_node(args);
  int32_t id = i4_arg(args, 1, 0);
  if (node == my_node_id()) {
    not_own_session(id);
    end_session_trans(id);
    return;
  }
  g_session_kill_net.rfc_kill_session_trans(node, id);
}
