// ALTER CLUSTER. The settings text of an added node is read with the
// cluster.ini token rules (read_setup over the text). A change is worked out
// on copies of the node record and the membership words and applied only
// once every item passed, so a refused statement leaves the table as it was.
#include "cluster/alter_cluster.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <cstring>

#include "cluster/clu_msg.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/node_dead.h"
#include "net/dispatch.h"
#include "parser/adm_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/thd.h"
#include "storage/dsync.h"
#include "storage/remote_call.h"
#include "types/auth_check.h"

namespace {

constexpr int32_t CLU_SYS_DB_ID = 1;
constexpr int CLU_ACT_ALTER_CLUSTER = 26;

[[noreturn]] void bad_setting() { qv_raise(ERR_ERROR, err::CLU_SETUP_PARAM); }

// The highest node id a statement may name: MAX_NODES of cluster.ini (1 for
// a node started without the file, which has no gates to join others by).
int32_t node_id_limit() { return max_node_num; }

// The key = value items of a settings text, read in order.
struct SetupText {
  FILE* f;
  char key[64];
  char value[512];
  SetupText(const char* text, size_t len) : f(fmemopen(const_cast<char*>(text), len, "r")) {
    if (!f) bad_setting();
  }
  ~SetupText() { fclose(f); }
  SetupText(const SetupText&) = delete;
  SetupText& operator=(const SetupText&) = delete;
  // The next item, which must carry `name` (null: any key).
  const char* next(const char* name) {
    if (!read_setup(f, key, value) || (name && strcasecmp(key, name) != 0)) bad_setting();
    return value;
  }
};

int32_t lead_decimal(const char* v) {
  long n = strtol(v, nullptr, 10);
  return n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

void add_node(int32_t n, const char* text, size_t len) {
  if (len == 0) bad_setting();
  CluNode rec = clu_nodes[n];
  uint16_t partner = mirror_nid;
  bool store_server = false;
  SetupText items(text, len);
  int32_t rack = lead_decimal(items.next("RACK"));
  if (rack < 1 || rack > 3) bad_setting();
  rec.rack = static_cast<uint8_t>(rack);
  if (!parse_node_ports(&rec, clu_cfg.msg_gate_num, items.next("PORTS"))) bad_setting();
  const char* roles = items.next(nullptr);
  for (int i = 0; i < 4 && roles[i]; i++) {
    switch (roles[i]) {
      case 'M':
        if (clu_node_num != 1) bad_setting();
        partner = static_cast<uint16_t>(n);
        rec.flags |= NODE_SPARE;
        break;
      case 'S':
        rec.flags |= NODE_STORE;
        store_server = true;
        break;
      case 'Q': rec.flags |= NODE_QUERY; break;
      case 'W': rec.flags |= NODE_WORKER; break;
      default: break;
    }
  }
  rec.lpu = static_cast<uint8_t>(lead_decimal(items.next("LPU")));
  int32_t weight = lead_decimal(items.next("STORE_WEIGHT"));
  if (weight < 1 || weight > 10) bad_setting();
  rec.weight = static_cast<int8_t>(weight);
  const char* state = items.next("STATE");
  if (strcasecmp(state, "INVALID") == 0) rec.state = NODE_INVALID;
  else if (strcasecmp(state, "DETECT") == 0 && rec.state == NODE_INVALID) rec.state = NODE_DETECT;
  rec.node_id = n;
  // A cluster of one defined node grows only by its master partner.
  if (clu_node_num == 1 && !(rec.flags & NODE_SPARE)) bad_setting();
  if (store_server) {
    bool listed = false;
    for (int i = 0; i < stosrv_num; i++) listed |= stosrvs[i] == n;
    if (!listed && stosrv_num >= MAX_NODE_ID) bad_setting();
    if (!listed) stosrvs[stosrv_num++] = static_cast<uint16_t>(n);
  }
  // The new node counts as absent until it joins.
  rec.state = NODE_INVALID;
  clu_nodes[n] = rec;
  mirror_nid = partner;
  if (n >= clu_node_num) clu_node_num = n;
  if (!save_cluster_setups()) reg_sys_trace("CLU_SETUP", "cluster.ini could not be rewritten.");
}

[[noreturn]] void end_own_node(int32_t op) {
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "ALTER CLUSTER %s this node.", op == CLU_OP_REMOVE ? "removed" : "invalidated");
  _exit(2);
}

}  // namespace

std::string build_alter_clu_body(int32_t op, int32_t node, const char* text) {
  AlterCluBody head{op, node};
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  if (op == CLU_OP_ADD) {
    size_t n = text ? strlen(text) : 0;
    if (n > ALTER_CLU_TEXT_MAX) bad_setting();
    uint16_t len = static_cast<uint16_t>(n);
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out.append(text ? text : "", n);
  }
  return out;
}

void on_msg_alter_system(const void* body, size_t length) {
  AlterCluBody head{};
  if (length < sizeof head) bad_setting();
  memcpy(&head, body, sizeof head);
  int32_t n = static_cast<int32_t>(static_cast<uint16_t>(head.node));
  if (n == 0 || n > node_id_limit()) bad_setting();
  switch (head.op) {
    case CLU_OP_ADD: {
      const auto* p = static_cast<const char*>(body) + sizeof head;
      uint16_t len = 0;
      if (length < sizeof head + sizeof len) bad_setting();
      memcpy(&len, p, sizeof len);
      if (length < sizeof head + sizeof len + len) bad_setting();
      add_node(n, p + sizeof len, len);
      return;
    }
    case CLU_OP_INVALID:
    case CLU_OP_REMOVE:
      if (n > clu_node_num) bad_setting();
      if (n == g_my_node_id) end_own_node(head.op);
      clu_nodes[n].node_id = n;
      clu_nodes[n].state = NODE_INVALID;
      on_node_dead(static_cast<uint16_t>(n));
      if (head.op == CLU_OP_REMOVE) {
        clu_nodes[n] = CluNode{};
        if (!save_cluster_setups()) reg_sys_trace("CLU_SETUP", "cluster.ini could not be rewritten.");
      }
      return;
    default: return;
  }
}

void alter_cluster(Node* node) {
  const auto* st = reinterpret_cast<const AlterCluStmt*>(node);
  Thd* thd = curr_thd();
  if (thd->db_id != CLU_SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  if (!sys_check_auth(CLU_SYS_DB_ID, thd->user_id, CLU_SYS_DB_ID, 0, 0, OBJ_DATABASE, CLU_ACT_ALTER_CLUSTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (st->node_id < 1 || st->node_id > node_id_limit()) bad_setting();
  if (st->action == CLU_OP_ADD && clu_nodes[st->node_id].node_id != 0)
    qv_raise(ERR_ERROR, err::CLU_NODE_EXISTS, st->node_id);
  std::string body = build_alter_clu_body(st->action, st->node_id, st->description);
  // Every other live node gets the setting first (type 55, no answer); a
  // node that is named by INVALID or REMOVE ends there as it does here.
  std::string msg = sys_sync_msg(body);
  if (msg.size() > static_cast<size_t>(clu_cfg.msg_data_size)) bad_setting();
  for (int32_t id = 1; id <= clu_node_num && id <= MAX_NODE_ID; id++)
    if (id != g_my_node_id && clu_nodes[id].node_id != 0 && clu_nodes[id].state == NODE_ALIVE)
      clu_post_body(static_cast<uint16_t>(id), MSG_SYS_SYNC, static_cast<uint32_t>(msg.size()),
                    msg.data() + MSG_HEAD_SIZE, static_cast<uint32_t>(msg.size() - MSG_HEAD_SIZE));
  on_msg_alter_system(body.data(), body.size());
}

std::string sys_sync_msg(const std::string& body) {
  MsgSync h{};
  h.type = MSG_SYS_SYNC;
  h.src_node = static_cast<uint16_t>(g_my_node_id);
  h.code = SYS_SYNC_ALTER_CLUSTER;
  h.length = static_cast<uint32_t>(sizeof h + body.size());
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  return out + body;
}

void on_msg_sys_sync(MsgBuff* b) {
  const Msg* m = b->msg();
  if (m->length < sizeof(MsgSync) || b->next_frag) return;
  MsgSync h;
  memcpy(&h, b->bytes(), sizeof h);
  if ((h.code & 0x7FFF) != SYS_SYNC_ALTER_CLUSTER) return;
  try {
    on_msg_alter_system(b->bytes() + sizeof h, m->length - sizeof h);
  } catch (const QVEx1& e) {
    reg_sys_trace("CLU_SETUP", "ALTER CLUSTER from node(%d) refused: error %d", m->src_node, e.err_no);
  }
}

void register_alter_cluster() {
  set_stmt_executor(T_AlterCluStmt, alter_cluster);
  set_msg_handler(MSG_SYS_SYNC, on_msg_sys_sync, false);
}
