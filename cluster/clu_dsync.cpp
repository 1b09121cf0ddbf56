// Page-change mirroring between nodes (see clu_dsync.h).
#include "cluster/clu_dsync.h"

#include <cstring>

#include "cluster/clu_msg.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "server/config.h"
#include "server/error.h"
#include "storage/dsync.h"
#include "storage/remote_call.h"
#include "trans/dsync_apply.h"

// Carries finished page changes and their answers between nodes, and drains apply lines on several
// nodes. A change for this node goes straight to deliver_dsync_data; one for another node is cut
// into a buffer chain by dsync_chain, and on_msg_change joins it there before the same call.
// Answers travel back as single messages and end in on_dsync_resp. The registration at the end
// connects these paths to the message handlers and mirroring hooks.
static_assert(offsetof(MsgSync, type) == offsetof(Msg, type) && offsetof(MsgSync, src_node) == offsetof(Msg, src_node) &&
              offsetof(MsgSync, dst_node) == offsetof(Msg, dst_node) && offsetof(MsgSync, length) == offsetof(Msg, length));
// post_answer passes just the id as body and on_msg_answer copies header and id as one struct, so
// no padding may lie between them.
static_assert(sizeof(MsgSyncAnswer) == sizeof(Msg) + sizeof(uint64_t));

namespace {

// The link is read and cleared before the free, so each buffer is given back singly and not
// touched afterwards.
void free_chain(MsgBuff* b) {
  while (b) {
    MsgBuff* next = b->next_frag;
    b->next_frag = nullptr;
    clu_free_buff(b);
    b = next;
  }
}

void post_change(uint16_t node, const uint8_t* msg, uint32_t len) {
  if (node == my_node_id()) {
    deliver_dsync_data(msg, len);
    return;
  }
  if (!node_alive(node)) return;
  MsgBuff* chain = dsync_chain(msg, len, clu_cfg.msg_data_size, clu_alloc_buff);
  if (chain) clu_post_msg(node, chain);
}

void post_answer(uint16_t node, uint64_t trans_id) {
  if (node == my_node_id()) {
    on_dsync_resp(node, trans_id);
    return;
  }
  clu_post_body(node, MSG_DSYNC_ANSWER, sizeof(MsgSyncAnswer), &trans_id, sizeof trans_id);
}

void on_msg_change(MsgBuff* b) {
  std::vector<uint8_t> joined = dsync_join(b);
  if (joined.empty()) return;
  deliver_dsync_data(joined.data(), static_cast<uint32_t>(joined.size()));
}

void on_msg_answer(MsgBuff* b) {
  const Msg* h = b->msg();
  if (h->length != sizeof(MsgSyncAnswer) || b->next_frag) return;
  MsgSyncAnswer a;
  memcpy(&a, b->bytes(), sizeof a);
  if (!node_alive(a.src_node)) return;
  on_dsync_resp(a.src_node, a.trans_id);
}

int on_rmc_sync_barrier(uint16_t, const unsigned char*, int, unsigned char*, int) {
  sync_barrier();
  return 0;
}

}  // namespace

MsgBuff* dsync_chain(const uint8_t* msg, uint32_t len, int data_size, MsgBuff* (*alloc)(uint32_t)) {
  constexpr uint32_t hs = sizeof(MsgSync);
  // Compared as signed before the cast below, so the subtraction cannot wrap and room is at least
  // 1, which lets the loop advance.
  if (len < hs || data_size <= static_cast<int>(hs)) return nullptr;
  uint32_t room = static_cast<uint32_t>(data_size) - hs;
  MsgBuff* first = nullptr;
  MsgBuff** at = &first;
  uint32_t done = hs;
  // Runs at least once, so a change of only a header still gets a buffer. With a 56-byte header,
  // data_size 156 and len 306, the parts are 100, 100 and 50 and the piece lengths 156, 156 and
  // 106.
  do {
    uint32_t part = len - done < room ? len - done : room;
    MsgBuff* b = alloc(hs + part);
    if (!b) {
      free_chain(first);
      return nullptr;
    }
    b->next_frag = nullptr;
    memcpy(b->bytes(), msg, hs);
    memcpy(b->bytes() + hs, msg + done, part);
    auto* h = reinterpret_cast<MsgSync*>(b->bytes());
    h->length = hs + part;
    h->body_pos = 0;
    *at = b;
    at = &b->next_frag;
    done += part;
  } while (done < len);
  return first;
}

std::vector<uint8_t> dsync_join(const MsgBuff* head) {
  constexpr uint32_t hs = sizeof(MsgSync);
  std::vector<uint8_t> out;
  uint8_t type = head->msg()->type;
  int pieces = 0;
  for (const MsgBuff* p = head; p; p = p->next_frag) {
    uint32_t n = p->msg()->length;
    // A length below the header would make n - hs wrap. One bad piece, or too many, discards the
    // whole change.
    if (n < hs || n > p->cap || p->msg()->type != type || ++pieces > MSG_FRAGS_MAX) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(p->msg());
    if (out.empty()) out.assign(bytes, bytes + hs);
    const uint8_t* body = bytes + hs;
    out.insert(out.end(), body, body + (n - hs));
  }
  // The copied header still holds the first piece's length; pieces of 156, 156 and 106 give 306
  // here.
  reinterpret_cast<MsgSync*>(out.data())->length = static_cast<uint32_t>(out.size());
  return out;
}

void rmc_sync_barrier(const uint16_t* nodes, int count) {
  std::vector<uint16_t> others;
  bool here = false;
  for (int i = 0; i < count; i++) {
    if (nodes[i] == my_node_id()) here = true;
    else if (node_alive(nodes[i])) others.push_back(nodes[i]);
  }
  // Runs once however often this node is listed, and outside the try, so its errors reach the
  // caller.
  if (here) sync_barrier();
  if (others.empty()) return;
  try {
    rmc_call(RMC_SYNC_BARRIER, others.data(), static_cast<int>(others.size()), RMC_ALIVE_ONLY, nullptr, 0, nullptr, 0,
             0);
  } catch (QVEx1&) {
  }
}

void register_dsync_msgs() {
  set_msg_handler(MSG_DSYNC_CHANGE, on_msg_change, false);
  set_msg_handler(MSG_DSYNC_ANSWER, on_msg_answer, false);
  set_rmc_handler(RMC_SYNC_BARRIER, on_rmc_sync_barrier);
  g_dsync_hooks.post = post_change;
  g_dsync_net = DsyncNet{.answer = post_answer, .drain = rmc_sync_barrier};
}

void register_dsync_calls() {
  register_dsync_msgs();
  if (max_node_num > 1) init_dsync_lines(g_rsync_thd_num, true);
}
