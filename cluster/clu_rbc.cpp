// Batched calls: small sub-calls packed per node, one reply per sub-call (see clu_rbc.h).
#include "cluster/clu_rbc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/udp_transport.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"

bool rbc_goes_on(const RbcCtl& c) { return c.ignore_errors || c.err_no == 0; }

bool rbc_window_open(const RbcCtl& c, uint16_t node) {
  const RbcNode& n = c.nodes[node];
  return c.one_at_a_time ? n.posted == n.answered : n.posted - n.answered <= 3;
}

void rbc_count_post(RbcCtl& c, uint16_t node) {
  c.nodes[node].posted++;
  c.posted++;
}

void rbc_count_answer(RbcCtl& c, uint16_t node, int level, int err_no) {
  RbcNode& n = c.nodes[node];
  if (n.answered >= n.posted) return;
  n.answered++;
  c.answered++;
  if (err_no != 0) {
    n.failed = true;
    c.err_level = level;
    c.err_no = err_no;
  }
}

void rbc_count_death(RbcCtl& c, uint16_t node) {
  RbcNode& n = c.nodes[node];
  if (n.answered >= n.posted) return;
  c.answered += n.posted - n.answered;
  n.answered = n.posted;
  n.failed = true;
  c.err_level = ERR_ERROR;
  c.err_no = err::NODE_FAILED;
}

namespace {

constexpr int kRbcSlots = 128, kRbcReplies = 64;

struct RbcEntry {
  RbcCtl* ctl = nullptr;
  uint32_t gen = 0;
  std::condition_variable cv;
};

std::mutex rbc_mtx;  // guards the table and every batch's counters
RbcEntry rbc_tab[kRbcSlots];
RbcHandler rbc_handlers[RBC_ID_MAX + 1];
RbcReply rbc_replies[kRbcReplies + 1];  // by index, 0 unused
int rbc_reply_num = 0;

uint64_t rbc_handle(const RbcCtl& c) { return uint64_t{c.serial} << 32 | c.slot; }

// The live batch named by a message. REQUIRES: rbc_mtx.
RbcCtl* rbc_find(uint64_t caller, uint32_t serial) {
  uint32_t slot = static_cast<uint32_t>(caller & 0xFFFFFFFFu);
  if (slot >= kRbcSlots || serial == 0 || static_cast<uint32_t>(caller >> 32) != serial) return nullptr;
  RbcEntry& e = rbc_tab[slot];
  return e.ctl && e.gen == serial && e.ctl->serial == serial ? e.ctl : nullptr;
}

bool rbc_node_ok(uint16_t node) { return node >= 1 && node <= MAX_NODE_ID; }

uint32_t rbc_held(MsgBuff* b) { return std::min<uint32_t>(b->msg()->length, b->cap); }

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

// One sub-call or sub-reply: i16 kind, u16 length, then that many bytes.
struct RbcItem {
  int16_t id;
  uint16_t len;
  const unsigned char* bytes;  // in the body
};
void put_item(BodyWriter& w, int16_t id, const void* bytes, uint16_t len) {
  w.put_i2(id);
  w.put_ui2(len);
  w.put_any(bytes, len);
}
RbcItem get_item(BodyReader& r) {
  RbcItem it;
  it.id = r.i2();
  it.len = r.ui2();
  it.bytes = r.take(it.len);
  return it;
}
constexpr uint32_t RBC_ITEM_HEAD = 4;

// The most body bytes of one batch message.
uint32_t rbc_body_room(const MsgBuff* b) {
  return std::min<uint32_t>(b->cap, static_cast<uint32_t>(clu_cfg.msg_data_size)) - sizeof(MsgRbc);
}

// Counts nodes seen dead whose messages are unanswered, and every such node
// once a stop is asked during the start-up (the masters that would declare
// a silent node dead may be stopping too). REQUIRES: rbc_mtx.
void rbc_check_dead(RbcCtl& c) {
  bool stopping = start_up_stopping();
  for (int n = 1; n <= MAX_NODE_ID; n++)
    if (c.nodes[n].answered < c.nodes[n].posted && (stopping || !node_alive(static_cast<uint16_t>(n))))
      rbc_count_death(c, static_cast<uint16_t>(n));
}

// Posts node's pending message once its window allows; leaves it pending
// when the node failed or the batch stopped.
void rbc_send(RbcCtl& c, uint16_t node) {
  RbcNode& n = c.nodes[node];
  std::unique_lock<std::mutex> g(rbc_mtx);
  RbcEntry& e = rbc_tab[c.slot];
  for (;;) {
    if (n.failed || !rbc_goes_on(c)) return;
    if (rbc_window_open(c, node)) break;
    n.waiting = true;
    e.cv.wait_for(g, std::chrono::milliseconds(100));
    n.waiting = false;
    rbc_check_dead(c);
  }
  MsgBuff* b = n.pending->finish();
  n.pending.reset();
  reinterpret_cast<MsgRbc*>(b->msg())->caller = rbc_handle(c);
  rbc_count_post(c, node);
  g.unlock();
  // Dropped by the transport when the node died meanwhile: its death counts it.
  clu_post_msg(node, b);
}

void post_rbc_err(uint16_t dst, const MsgRbc& req, int level, int err_no) {
  MsgBuff* e = clu_alloc_buff(sizeof(MsgRbcErr));
  if (!e) return;
  auto* m = reinterpret_cast<MsgRbcErr*>(e->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_RBC + 2;
  m->h.frag_num = 1;
  m->h.length = sizeof(MsgRbcErr);
  m->serial = req.serial;
  m->level = static_cast<int16_t>(level);
  m->err_no = static_cast<int16_t>(err_no);
  m->caller = req.caller;
  clu_post_msg(dst, e);
}

// Builds the answer to one batch into out; raises for a sub-call it cannot
// serve.
void rbc_serve(uint16_t src, const unsigned char* body, uint32_t body_len, int count, BodyWriter& out,
               uint32_t room) {
  auto* r = reinterpret_cast<MsgRbc*>(out.first()->msg());
  static thread_local unsigned char reply[RBC_REPLY_ROOM];
  if (count < 0) refuse();
  BodyReader in(body, body_len);
  for (int i = 0; i < count; i++) {
    RbcItem call = get_item(in);
    if (call.len < RBC_HEAD || call.id < 1 || call.id > RBC_ID_MAX) refuse();
    // A kind this build does not serve fails the batch rather than
    // answering with bytes of another sub-call.
    if (!rbc_handlers[call.id]) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    int m = rbc_handlers[call.id](src, call.bytes, call.len, reply);
    m = std::clamp(m, RBC_HEAD, RBC_REPLY_ROOM);
    memcpy(reply, call.bytes, RBC_HEAD);
    // An answer is one message: a batch whose replies do not fit fails.
    if (out.size() + RBC_ITEM_HEAD + static_cast<uint32_t>(m) > room) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    put_item(out, call.id, reply, static_cast<uint16_t>(m));
    r->count++;
  }
}

}  // namespace

RbcCtl::RbcCtl(bool one, bool ignore) : one_at_a_time(one), ignore_errors(ignore) {
  std::lock_guard<std::mutex> g(rbc_mtx);
  for (uint32_t i = 0; i < kRbcSlots; i++)
    if (!rbc_tab[i].ctl) {
      RbcEntry& e = rbc_tab[i];
      e.ctl = this;
      if (++e.gen == 0) e.gen = 1;
      slot = i;
      serial = e.gen;
      return;
    }
  // Every slot taken: the batch fails every node at once.
  serial = 0;
  err_level = ERR_ERROR;
  err_no = err::NODE_FAILED;
}

RbcCtl::~RbcCtl() {
  {
    std::unique_lock<std::mutex> g(rbc_mtx);
    if (serial != 0 || (slot < kRbcSlots && rbc_tab[slot].ctl == this)) {
      // Reply routines still running use the caller's data.
      while (in_reply > 0) rbc_tab[slot].cv.wait_for(g, std::chrono::milliseconds(10));
      serial = 0;
      if (rbc_tab[slot].ctl == this) rbc_tab[slot].ctl = nullptr;
    }
  }
}

void set_rbc_handler(int id, RbcHandler handler) {
  if (id >= 1 && id <= RBC_ID_MAX) rbc_handlers[id] = handler;
}

uint64_t reg_rbc_reply(RbcReply fn) {
  if (rbc_reply_num >= kRbcReplies) return 0;
  rbc_replies[++rbc_reply_num] = fn;
  return static_cast<uint64_t>(rbc_reply_num);
}

void rbc_add_call(RbcCtl& c, uint16_t node, RbcID id, const void* arg, int len) {
  QV_ASSERT(len >= RBC_HEAD && len <= 0xFFFF);
  {
    std::lock_guard<std::mutex> g(rbc_mtx);
    if (c.serial == 0 || !rbc_goes_on(c)) return;
    if (!rbc_node_ok(node) || !node_alive(node)) {
      if (rbc_node_ok(node)) c.nodes[node].failed = true;
      c.err_level = ERR_ERROR;
      c.err_no = err::NODE_FAILED;
      return;
    }
    if (c.nodes[node].failed) return;
  }
  RbcNode& n = c.nodes[node];
  uint32_t room = static_cast<uint32_t>(clu_cfg.msg_data_size) - sizeof(MsgRbc);
  uint32_t item = RBC_ITEM_HEAD + static_cast<uint32_t>(len);
  if (item > room) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (n.pending && n.pending->size() + item > room) {
    rbc_send(c, node);
    if (n.pending) return;  // left pending: the node failed or the batch stopped
  }
  if (!n.pending) {
    MsgBuff* b = clu_alloc_buff(static_cast<uint32_t>(clu_cfg.msg_data_size));
    if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
    auto* m = reinterpret_cast<MsgRbc*>(b->msg());
    memset(m, 0, sizeof *m);
    m->h.type = MSG_RBC;
    m->h.frag_num = 1;
    m->serial = c.serial;
    // Never chains: what does not fit goes in the next message.
    n.pending = std::make_unique<BodyWriter>(b, static_cast<int>(room), clu_alloc_buff);
  }
  put_item(*n.pending, id, arg, static_cast<uint16_t>(len));
  reinterpret_cast<MsgRbc*>(n.pending->first()->msg())->count++;
  if (n.pending->size() >= room - 256) rbc_send(c, node);
}

void rbc_call_end(RbcCtl& c) {
  for (int n = 1; n <= MAX_NODE_ID; n++)
    if (c.nodes[n].pending) rbc_send(c, static_cast<uint16_t>(n));
  {
    std::unique_lock<std::mutex> g(rbc_mtx);
    if (c.serial != 0) {
      RbcEntry& e = rbc_tab[c.slot];
      while (!rbc_all_answered(c) || c.in_reply > 0) {
        e.cv.wait_for(g, std::chrono::milliseconds(100));
        rbc_check_dead(c);
      }
      c.serial = 0;
      e.ctl = nullptr;
    }
  }
  if (c.err_no != 0 && !c.ignore_errors) qv_raise2(c.err_level, c.err_no);
}

void rbc_on_node_dead(uint16_t node) {
  if (!rbc_node_ok(node)) return;
  std::lock_guard<std::mutex> g(rbc_mtx);
  for (RbcEntry& e : rbc_tab)
    if (e.ctl && e.ctl->nodes[node].answered < e.ctl->nodes[node].posted) {
      rbc_count_death(*e.ctl, node);
      e.cv.notify_all();
    }
}

void on_msg_rbc_resp(MsgBuff* b) {
  uint32_t held = rbc_held(b);
  if (b->next_frag || held < sizeof(MsgRbc)) return;
  MsgRbc m;
  memcpy(&m, b->msg(), sizeof m);
  uint16_t src = m.h.src_node;
  RbcCtl* c;
  {
    std::lock_guard<std::mutex> g(rbc_mtx);
    c = rbc_find(m.caller, m.serial);
    if (!c || !rbc_node_ok(src) || c->nodes[src].answered >= c->nodes[src].posted) return;
    c->in_reply++;
  }
  int err_level = 0, err_no = 0;
  BodyReader in(b->bytes() + sizeof(MsgRbc), held - sizeof(MsgRbc));
  try {
    if (m.count < 0) refuse();
    for (int i = 0; i < m.count; i++) {
      RbcItem reply = get_item(in);
      uint64_t ref = 0;
      if (reply.len >= RBC_HEAD) memcpy(&ref, reply.bytes, sizeof ref);
      // The routine reference is an index into this node's own table.
      if (reply.id > 0 && reply.len > 0 && ref >= 1 && ref <= static_cast<uint64_t>(rbc_reply_num) &&
          rbc_replies[ref]) {
        try {
          rbc_replies[ref](src, reply.bytes, reply.len);
        } catch (const QVEx& e) {
          err_level = e.level;
          err_no = e.err_no;
        }
      }
    }
  } catch (const QVEx& e) {
    // An answer cut short: the replies it lacks are lost, the node fails.
    err_level = e.level;
    err_no = e.err_no;
  }
  std::lock_guard<std::mutex> g(rbc_mtx);
  c->in_reply--;
  rbc_count_answer(*c, src, err_level, err_no);
  rbc_tab[c->slot].cv.notify_all();
}

void on_msg_rbc_err(MsgBuff* b) {
  if (rbc_held(b) < sizeof(MsgRbcErr)) return;
  MsgRbcErr m;
  memcpy(&m, b->msg(), sizeof m);
  std::lock_guard<std::mutex> g(rbc_mtx);
  RbcCtl* c = rbc_find(m.caller, m.serial);
  if (!c || !rbc_node_ok(m.h.src_node)) return;
  rbc_count_answer(*c, m.h.src_node, m.level, m.err_no != 0 ? m.err_no : err::NODE_FAILED);
  rbc_tab[c->slot].cv.notify_all();
}

void rbc_req_handler(MsgBuff* b) {
  MsgBuff* joined = b->next_frag ? b->owner->merge_buffs(b) : nullptr;
  MsgBuff* req = joined ? joined : b;
  if (rbc_held(req) >= sizeof(MsgRbc) && !req->next_frag) {
    MsgRbc m;
    memcpy(&m, req->msg(), sizeof m);
    uint16_t src = m.h.src_node;
    MsgBuff* a = clu_alloc_buff(static_cast<uint32_t>(clu_cfg.msg_data_size));
    if (a) {
      auto* r = reinterpret_cast<MsgRbc*>(a->msg());
      memset(r, 0, sizeof *r);
      r->h.type = MSG_RBC + 1;
      r->h.frag_num = 1;
      r->serial = m.serial;
      r->caller = m.caller;
      uint32_t room = rbc_body_room(a);
      try {
        // Frees the answer when serving fails.
        BodyWriter out(a, static_cast<int>(room), clu_alloc_buff);
        rbc_serve(src, req->bytes() + sizeof(MsgRbc), rbc_held(req) - sizeof(MsgRbc), m.count, out, room);
        clu_post_msg(src, out.finish());
      } catch (const QVEx& e) {
        post_rbc_err(src, m, e.level, e.err_no);
      }
    }
  }
  if (joined) clu_free_buff(joined);
  clu_free_buff(b);
}

void register_rbc() {
  set_msg_handler(MSG_RBC, rbc_req_handler, true);
  set_msg_handler(MSG_RBC + 1, on_msg_rbc_resp, false);
  set_msg_handler(MSG_RBC + 2, on_msg_rbc_err, false);
  set_task_handler(TASK_RBC, [](void* d) { rbc_req_handler(static_cast<MsgBuff*>(d)); });
}
