// The travelling transaction record of remote row calls and pipes (see
// rtrans_wire.h).
#include "cluster/rtrans_wire.h"

#include <cstring>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_sys_calls.h"
#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/remote_call.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"

namespace {

// A root_node of 0 or of this node marks a root that lives here; any other value means t only
// stands for a root on that node.
bool is_proxy(const TransCtl* t) { return t->root_node != 0 && t->root_node != my_node_id(); }

RTransHead fields_of(const TransCtl* t, uint64_t id, uint16_t node) {
  RTransHead h{};
  h.trans_id = id;
  h.outer_id = t->outer ? t->outer->id : 0;
  h.node = node;
  h.sp_num = static_cast<int16_t>(t->sp_num);
  h.cmd_no = static_cast<int32_t>(t->cmd_no);
  h.iso_level = static_cast<int16_t>(t->iso_level);
  h.read_only = t->read_only ? 1 : 0;
  h.cmd_read_only = t->cmd_read_only ? 1 : 0;
  return h;
}

}  // namespace

RTransHead rtrans_head_of(const TransCtl* t) { return fields_of(t, t->id, my_node_id()); }

// Unlike the call form, a proxy's own id is not sent, because the peer has to find the root. A
// proxy with id 12 standing for root 700 on node 3 travels as trans_id 700, node 3, where the call
// form would give 12 and this node.
RTransHead rtrans_pipe_head_of(const TransCtl* t) {
  if (!is_proxy(t)) return rtrans_head_of(t);
  RTransHead h = fields_of(t, t->root_id, t->root_node);
  // The enclosing transaction is named by its id on the root's node too.
  h.outer_id = t->outer ? t->outer->root_id : 0;
  return h;
}

void put_rtrans_head(BodyWriter& out, const RTransHead& h) { out.put_any(&h, sizeof h); }

RTransHead get_rtrans_head(BodyReader& in) {
  RTransHead h;
  in.get_any(&h, sizeof h);
  return h;
}

// Registration comes before the record is built, so an error raised by it leaves the caller with
// nothing to send.
size_t rtrans_pipe_form(const TransCtl* t, uint16_t peer, unsigned char out[sizeof(RTransHead)]) {
  // Only the first 8 bytes of out are set here, and the returned length keeps the caller from
  // sending the other 20.
  if (!t || !t->active || t->id == 0) {
    memset(out, 0, sizeof(uint64_t));
    return sizeof(uint64_t);
  }
  // A proxy names its root, whose node enters the peer as a participant.
  if (is_proxy(t)) {
    // The root's node needs no entry for itself, and a pipe to this node adds no participant.
    if (peer != t->root_node && peer != my_node_id()) clu::rfc_create_rtrans_stub(t->root_node, t->root_id, peer);
  } else if (peer != my_node_id()) {
    add_rtrans_stub(const_cast<TransCtl*>(t), peer);
  }
  RTransHead h = rtrans_pipe_head_of(t);
  memcpy(out, &h, sizeof h);
  return sizeof h;
}

void put_rtrans_pipe(RpcPipe* p, uint16_t peer, const TransCtl* t) {
  unsigned char form[sizeof(RTransHead)];
  rpc_send(p, form, rtrans_pipe_form(t, peer, form));
}

// The 8 bytes read first are either the whole "no transaction" form or the trans_id at offset 0 of
// the record, so a nonzero value is copied into h and the remaining 20 bytes are read behind it.
// On false h is left untouched.
bool get_rtrans_pipe(RpcPipe* p, RTransHead& h) {
  uint64_t id;
  rpc_read(p, &id, sizeof id);
  if (id == 0) return false;
  memcpy(&h, &id, sizeof id);
  rpc_read(p, reinterpret_cast<unsigned char*>(&h) + sizeof id, sizeof h - sizeof id);
  return true;
}

void touch_rtrans_head(uint16_t src, const RTransHead& h) {
  // The src test matters when both nodes are 0, as h.node != src alone would let that pair
  // through.
  if (h.trans_id == 0 || h.node != src || src == 0) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  touch_proxy_trans(h.node, h.trans_id, h.outer_id, h.sp_num, static_cast<uint32_t>(h.cmd_no), h.iso_level,
                    h.read_only != 0, h.cmd_read_only != 0);
}

void touch_rtrans_pipe_head(const RTransHead& h) {
  // This node is accepted without asking node_alive; any other root node must be alive.
  if (h.trans_id == 0 || h.node == 0 || (h.node != my_node_id() && !node_alive(h.node)))
    qv_raise(ERR_ERROR, ERR_RFC_ARG);
  touch_proxy_trans(h.node, h.trans_id, h.outer_id, h.sp_num, static_cast<uint32_t>(h.cmd_no), h.iso_level,
                    h.read_only != 0, h.cmd_read_only != 0);
}

void rtrans_post(uint16_t node, const MsgHead* msg) {
  if (node == 0 || !node_alive(node)) return;
  if (node == my_node_id()) deliver_rtrans_msg(msg);
  else udp_post_copy(node, msg);
}

void register_rtrans_msgs() {
  set_msg_handler(MSG_RTRANS, [](MsgBuff* b) { deliver_rtrans_msg(b->msg()); }, false);
}
