// Multi-node calls: one request to every alive node of a list, an answer slot per node (see clu_rmc.h).
#include "cluster/clu_rmc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "cluster/clu_body.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/udp_transport.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "storage/remote_call.h"

bool rmc_add_target(RmcTally& t, uint16_t node) {
  if (t.targets >= RMC_MAX_TARGETS) return false;
  t.node[t.targets++] = node;
  return true;
}

bool rmc_count(RmcTally& t, int idx, uint16_t src, int level, int err_no) {
  if (idx < 0 || idx >= t.targets || src == 0 || t.node[idx] != src) return rmc_done(t);
  t.node[idx] = 0;
  if (err_no != 0) {
    t.err_level = level;
    t.err_no = err_no;
  }
  t.answered++;
  return rmc_done(t);
}

bool rmc_count_death(RmcTally& t, uint16_t node) {
  for (int i = 0; i < t.targets && node != 0; i++)
    if (t.node[i] == node) rmc_count(t, i, node, ERR_ERROR, err::NODE_FAILED);
  return rmc_done(t);
}

namespace {

constexpr int kRmcSlots = 128;

// A call in progress, found by its handle (slot, generation).
struct RmcSlot {
  bool busy = false;
  uint32_t gen = 0;
  RmcTally* tally = nullptr;
  unsigned char* results = nullptr;
  int copy = 0, stride = 0;
  std::condition_variable cv;
};

std::mutex rmc_mtx;  // guards every slot and the tallies they point to
RmcSlot rmc_slots[kRmcSlots];
RmcHandler rmc_handlers[RMC_CODE_MAX + 1];

uint64_t rmc_handle_of(uint32_t slot, uint32_t gen) { return uint64_t{gen} << 32 | slot; }

// The busy slot named by caller and serial, or null. REQUIRES: rmc_mtx.
RmcSlot* rmc_slot_of(uint64_t caller, uint32_t serial) {
  uint32_t slot = static_cast<uint32_t>(caller & 0xFFFFFFFFu), gen = static_cast<uint32_t>(caller >> 32);
  if (slot >= kRmcSlots || gen != serial) return nullptr;
  RmcSlot& s = rmc_slots[slot];
  return s.busy && s.gen == gen ? &s : nullptr;
}

// The slot taken for a call, freed (and its generation moved on, so that
// late answers find nothing) when the call ends in any way.
class RmcSlotHold {
 public:
  RmcSlotHold(RmcTally* t, void* results, int copy, int stride) {
    std::lock_guard<std::mutex> g(rmc_mtx);
    for (int i = 0; i < kRmcSlots; i++)
      if (!rmc_slots[i].busy) {
        s_ = &rmc_slots[i];
        idx_ = static_cast<uint32_t>(i);
        break;
      }
    // As many callers as slots wait at once only when far more threads than
    // any workload has call at the same time.
    if (!s_) qv_raise(ERR_ERROR, err::NODE_FAILED);
    s_->busy = true;
    s_->gen++;
    if (s_->gen == 0) s_->gen = 1;
    s_->tally = t;
    s_->results = static_cast<unsigned char*>(results);
    s_->copy = copy;
    s_->stride = stride;
  }
  ~RmcSlotHold() {
    std::lock_guard<std::mutex> g(rmc_mtx);
    s_->busy = false;
    s_->tally = nullptr;
    s_->results = nullptr;
  }
  RmcSlotHold(const RmcSlotHold&) = delete;
  RmcSlotHold& operator=(const RmcSlotHold&) = delete;
  RmcSlot& slot() { return *s_; }
  uint64_t handle() const { return rmc_handle_of(idx_, s_->gen); }
  uint32_t serial() const { return s_->gen; }

 private:
  RmcSlot* s_ = nullptr;
  uint32_t idx_ = 0;
};

// The first head-fragment bytes of a received message that it really holds.

MsgBuff* alloc_body_buff(uint32_t) {
  MsgBuff* b = clu_alloc_buff(static_cast<uint32_t>(CALL_HEAD_SIZE + clu_cfg.msg_data_size));
  if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return b;
}

void post_rmc_err(uint16_t dst, const MsgRmc& req, int level, int err_no) {
  MsgBuff* e = clu_alloc_buff(sizeof(MsgRmcErr));
  if (!e) return;
  auto* m = reinterpret_cast<MsgRmcErr*>(e->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_RMC + 2;
  m->h.frag_num = 1;
  m->h.length = sizeof(MsgRmcErr);
  m->ans_idx = req.ans_idx;
  m->serial = req.serial;
  m->level = static_cast<int16_t>(level);
  m->err_no = static_cast<int16_t>(err_no);
  m->caller = req.caller;
  clu_post_msg(dst, e);
}

}  // namespace

void set_rmc_handler(int16_t code, RmcHandler handler) {
  if (code >= 0 && code <= RMC_CODE_MAX) rmc_handlers[code] = handler;
}

void rmc_call(int16_t code, const uint16_t* cands, int n, RmcMode mode, const void* body, int body_len, void* results,
              int copy, int stride) {
  QV_ASSERT(body_len >= 0 && n >= 0);
  RmcTally t;
  for (int i = 0; i < n; i++) {
    if (cands[i] != 0 && node_alive(cands[i])) {
      if (!rmc_add_target(t, cands[i])) qv_raise(ERR_ERROR, err::NODE_FAILED);
      continue;
    }
    if (mode == RMC_ALL_ALIVE) qv_raise(ERR_ERROR, err::NODE_FAILED);
    t.err_level = ERR_ERROR;
    t.err_no = err::NODE_FAILED;
  }
  uint32_t length = sizeof(MsgRmc) + static_cast<uint32_t>(body_len);
  // A longer body goes to every target whole, as the chained buffers of one
  // message (clu_body.h), which the receiver joins.
  bool chained = length > static_cast<uint32_t>(clu_cfg.msg_data_size);
  if (t.targets > 0) {
    RmcSlotHold hold(&t, results, copy, stride);
    for (int i = 0; i < t.targets; i++) {
      MsgBuff* b = nullptr;
      std::optional<BodyWriter> w;
      if (chained) {
        w.emplace(alloc_body_buff(0), clu_cfg.msg_data_size, alloc_body_buff);
        b = w->first();
      } else {
        b = clu_alloc_buff(length);
      }
      if (!b) {
        std::lock_guard<std::mutex> g(rmc_mtx);
        rmc_count_death(t, t.node[i]);
        continue;
      }
      auto* m = reinterpret_cast<MsgRmc*>(b->msg());
      memset(m, 0, sizeof *m);
      m->h.type = MSG_RMC;
      m->h.frag_num = 1;
      m->h.length = length;
      m->code = code;
      m->ans_idx = static_cast<uint16_t>(i);
      m->serial = hold.serial();
      m->caller = hold.handle();
      if (chained) {
        w->put_any(body, static_cast<size_t>(body_len));
        b = w->finish();
      } else if (body_len > 0) {
        memcpy(b->bytes() + sizeof(MsgRmc), body, static_cast<size_t>(body_len));
      }
      // A message to a node that died meanwhile is dropped by the transport;
      // the check below counts it.
      clu_post_msg(t.node[i], b);
    }
    std::unique_lock<std::mutex> g(rmc_mtx);
    while (!rmc_done(t)) {
      hold.slot().cv.wait_for(g, std::chrono::seconds(1));
      // A target seen dead is released here too, should the death sequence
      // not have come round yet.
      for (int i = 0; i < t.targets && !rmc_done(t); i++)
        if (t.node[i] != 0 && (!node_alive(t.node[i]) || start_up_stopping())) rmc_count_death(t, t.node[i]);
    }
  }
  if (t.err_no != 0) qv_raise2(t.err_level, t.err_no);
}

void rmc_on_node_dead(uint16_t node) {
  std::lock_guard<std::mutex> g(rmc_mtx);
  for (RmcSlot& s : rmc_slots)
    if (s.busy && s.tally && !rmc_done(*s.tally) && rmc_count_death(*s.tally, node)) s.cv.notify_all();
}

void on_msg_rmc_resp(MsgBuff* b) {
  if (b->next_frag || held_length(b) < sizeof(MsgRmc)) return;
  MsgRmc m;
  memcpy(&m, b->msg(), sizeof m);
  std::lock_guard<std::mutex> g(rmc_mtx);
  RmcSlot* s = rmc_slot_of(m.caller, m.serial);
  if (!s) return;
  RmcTally& t = *s->tally;
  if (m.ans_idx >= t.targets || t.node[m.ans_idx] != m.h.src_node) return;
  if (s->results && s->copy > 0) {
    size_t got = held_length(b) - sizeof(MsgRmc);
    size_t n = std::min<size_t>(got, static_cast<size_t>(s->copy));
    unsigned char* slot = s->results + static_cast<size_t>(m.ans_idx) * static_cast<size_t>(s->stride);
    memcpy(slot, b->bytes() + sizeof(MsgRmc), n);
  }
  if (rmc_count(t, m.ans_idx, m.h.src_node, 0, 0)) s->cv.notify_all();
}

void on_msg_rmc_err(MsgBuff* b) {
  if (held_length(b) < sizeof(MsgRmcErr)) return;
  MsgRmcErr m;
  memcpy(&m, b->msg(), sizeof m);
  std::lock_guard<std::mutex> g(rmc_mtx);
  RmcSlot* s = rmc_slot_of(m.caller, m.serial);
  if (!s) return;
  // A zero number still counts as a failure: the caller must not take an
  // empty slot for an answer.
  int err_no = m.err_no != 0 ? m.err_no : err::NODE_FAILED;
  if (rmc_count(*s->tally, m.ans_idx, m.h.src_node, m.level, err_no)) s->cv.notify_all();
}

void rmc_req_handler(MsgBuff* b) {
  MsgBuff* joined = b->next_frag ? b->owner->merge_buffs(b) : nullptr;
  MsgBuff* req = joined ? joined : b;
  if (held_length(req) >= sizeof(MsgRmc) && !req->next_frag) {
    MsgRmc m;
    memcpy(&m, req->msg(), sizeof m);
    uint16_t src = m.h.src_node;
    RmcHandler h = m.code >= 0 && m.code <= RMC_CODE_MAX ? rmc_handlers[m.code] : nullptr;
    if (!h) {
      // A code this build does not serve: the caller gets an error rather
      // than waiting for an answer that never comes.
      reg_sys_trace("RMC", "code %d from node(%d) not served", m.code, src);
      post_rmc_err(src, m, ERR_ERROR, err::NODE_FAILED);
    } else {
      int cap = clu_cfg.msg_data_size - static_cast<int>(sizeof(MsgRmc));
      MsgBuff* a = clu_alloc_buff(static_cast<uint32_t>(clu_cfg.msg_data_size));
      if (a) {
        try {
          int len = h(src, req->bytes() + sizeof(MsgRmc), static_cast<int>(held_length(req) - sizeof(MsgRmc)),
                      a->bytes() + sizeof(MsgRmc), cap);
          auto* r = reinterpret_cast<MsgRmc*>(a->msg());
          *r = m;
          memset(&r->h, 0, sizeof r->h);
          r->h.type = MSG_RMC + 1;
          r->h.frag_num = 1;
          r->h.length = static_cast<uint32_t>(sizeof(MsgRmc)) + static_cast<uint32_t>(std::clamp(len, 0, cap));
          r->cursor = 0;
          clu_post_msg(src, a);
        } catch (const QVEx& e) {
          clu_free_buff(a);
          post_rmc_err(src, m, e.level, e.err_no);
        }
      }
    }
  }
  if (joined) clu_free_buff(joined);
  clu_free_buff(b);
}

void register_rmc() {
  set_msg_handler(MSG_RMC, rmc_req_handler, true);
  set_msg_handler(MSG_RMC + 1, on_msg_rmc_resp, false);
  set_msg_handler(MSG_RMC + 2, on_msg_rmc_err, false);
  set_task_handler(TASK_RMC, [](void* d) { rmc_req_handler(static_cast<MsgBuff*>(d)); });
}
