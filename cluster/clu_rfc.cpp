// Single-node calls: one request to one node, one answer or error back (see clu_rfc.h).
#include "cluster/clu_rfc.h"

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
#include "server/thd.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "text/charset.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"

namespace {

// Runs one request on one node and blocks the calling thread until the call ends. RfcCall::call
// claims a free slot, sends a request carrying the slot's handle and sleeps on the slot's
// condition variable. The answer, error, node-death and kill paths all finish that sleep through
// end_wait, under rfc_mtx. On the target, rfc_req_handler finds the handler by code, lets it fill
// a writer and posts back either the answer or the raised error. Handlers and message routes must
// be registered before requests arrive.
constexpr int kRfcSlots = 512;

// A waiting call, found by its handle (slot, generation).
struct RfcSlot {
  // Set when call() claims the slot and cleared when it has collected the result. A finished slot
  // stays busy until then, so no other call can overwrite its answer.
  bool busy = false;
  bool done = false;
  // Moves on with each claim and skips 0 on wrap, so a handle from an earlier use of the slot no
  // longer matches.
  uint32_t gen = 0;
  uint16_t node = 0;
  int os_tid = 0;  // the calling thread's, 0 without a thread context
  // Owned by the slot from end_wait until call() moves it into answer_.
  MsgBuff* answer = nullptr;
  int err_level = 0, err_no = 0;
  std::condition_variable cv;
};

std::mutex rfc_mtx;  // guards every slot
RfcSlot rfc_slots[kRfcSlots];
// Indexed directly by code; entry 0 stays empty because set_rfc_handler ignores codes below 1.
RfcHandler rfc_handlers[RFC_CODE_MAX + 1];

// Generation in the high half, slot in the low half: slot 3 with generation 2 gives
// 0x0000000200000003.
uint64_t handle_of(uint32_t slot, uint32_t gen) { return uint64_t{gen} << 32 | slot; }

// The waiting slot named by caller and serial, or null. REQUIRES: rfc_mtx.
RfcSlot* slot_of(uint64_t caller, uint32_t serial) {
  uint32_t slot = static_cast<uint32_t>(caller & 0xFFFFFFFFu), gen = static_cast<uint32_t>(caller >> 32);
  // The slot number comes from a message, so its range is checked before it indexes the table.
  if (slot >= kRfcSlots || gen != serial) return nullptr;
  RfcSlot& s = rfc_slots[slot];
  return s.busy && !s.done && s.gen == gen ? &s : nullptr;
}

// Ends a wait. REQUIRES: rfc_mtx.
void end_wait(RfcSlot& s, MsgBuff* answer, int level, int err_no) {
  s.answer = answer;
  s.err_level = level;
  s.err_no = err_no;
  s.done = true;
  // The waiter rechecks done under the same mutex, so a wake-up cannot slip between its test and
  // its sleep.
  s.cv.notify_all();
}


// Gives a call its first buffer and is passed to BodyWriter as its allocator. The size argument is
// ignored, and failure raises instead of returning null.
MsgBuff* alloc_call_buff(uint32_t) {
  MsgBuff* b = clu_alloc_buff(static_cast<uint32_t>(CALL_HEAD_SIZE + clu_cfg.msg_data_size));
  if (!b) qv_raise(ERR_ERROR, err::NODE_FAILED);
  return b;
}

// Echoes the request's serial and caller, which on_msg_rfc_err needs to find the waiting slot.
void post_rfc_err(uint16_t dst, const MsgRfc& req, int level, int err_no) {
  MsgBuff* e = clu_alloc_buff(sizeof(MsgRfcErr));
  if (!e) return;
  auto* m = reinterpret_cast<MsgRfcErr*>(e->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_RFC + 2;
  m->h.frag_num = 1;
  m->h.length = sizeof(MsgRfcErr);
  m->serial = req.serial;
  m->level = static_cast<int16_t>(level);
  m->err_no = static_cast<int16_t>(err_no);
  m->caller = req.caller;
  clu_post_msg(dst, e);
}

bool from_member(uint16_t src) { return src == my_node_id() || node_alive(src); }

}  // namespace

void set_rfc_handler(int code, RfcHandler handler) {
  if (code >= 1 && code <= RFC_CODE_MAX) rfc_handlers[code] = handler;
}

RfcCall::RfcCall(uint16_t node, int16_t code) : node_(node), code_(code) {
  if (node == 0 || !node_alive(node)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  writer_.emplace(alloc_call_buff(0), clu_cfg.msg_data_size, alloc_call_buff);
}

RfcCall::~RfcCall() {
  // A merged answer is a second buffer beside the received chain, so both are freed.
  if (joined_) clu_free_buff(joined_);
  if (answer_) clu_free_buff(answer_);
}

BodyReader& RfcCall::call(int timeout_ms) {
  QV_ASSERT(writer_ && !answer_);
  // The node may have died while the arguments were being written.
  if (!node_alive(node_)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  Thd* thd = curr_thd();
  RfcSlot* s = nullptr;
  uint32_t idx = 0;
  {
    std::lock_guard<std::mutex> g(rfc_mtx);
    for (uint32_t i = 0; i < kRfcSlots; i++)
      if (!rfc_slots[i].busy) {
        s = &rfc_slots[i];
        idx = i;
        break;
      }
    // Only far more threads calling at once than any workload has fill it.
    if (!s) qv_raise(ERR_ERROR, err::NODE_FAILED);
    s->busy = true;
    s->done = false;
    if (++s->gen == 0) s->gen = 1;
    s->node = node_;
    // With 0 here rfc_abort_waiter never matches the slot, which is how wait_through_kills takes
    // effect.
    s->os_tid = thd && killable_ ? thd->os_tid : 0;
    s->answer = nullptr;
    s->err_level = s->err_no = 0;
  }
  // The call head goes into the front of the first buffer and must be complete before finish()
  // hands the chain over.
  auto* m = reinterpret_cast<MsgRfc*>(writer_->first()->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_RFC;
  m->h.frag_num = 1;
  m->code = code_;
  m->serial = s->gen;
  m->caller = handle_of(idx, s->gen);
  MsgBuff* req = writer_->finish();
  // An empty writer makes a second call() on this object fail the assertion above.
  writer_.reset();
  if (thd) set_wait_state(thd, WAIT_RFC);
  // A message to a node that died meanwhile is dropped; the wait sees it.
  clu_post_msg(node_, req);
  auto start = std::chrono::steady_clock::now();
  int level = 0, err_no = 0;
  {
    std::unique_lock<std::mutex> g(rfc_mtx);
    while (!s->done) {
      // The limits below are tested only after a wake-up, so without a notification a 300 ms
      // time-out is noticed at about 400 ms.
      s->cv.wait_for(g, std::chrono::milliseconds(200));
      if (s->done) break;
      bool late = timeout_ms > 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms);
      if (late || !node_alive(node_) || start_up_stopping()) end_wait(*s, nullptr, ERR_ERROR, err::NODE_FAILED);
    }
    // Taking the result and giving up the slot happen under one lock; after busy is cleared
    // another thread may claim the slot.
    answer_ = s->answer;
    level = s->err_level;
    err_no = s->err_no;
    s->answer = nullptr;
    s->busy = false;
  }
  if (thd) set_wait_state(thd, WAIT_RUNNING);
  // A successful end stores error number 0, so a nonzero number alone marks failure.
  if (err_no != 0) {
    if (answer_) clu_free_buff(answer_);
    answer_ = nullptr;
    qv_raise2(level, err_no);
  }
  // A chained answer is merged into one buffer for the reader; answer_ is kept and freed by the
  // destructor.
  if (answer_->next_frag) {
    joined_ = answer_->owner->merge_buffs(answer_);
    if (!joined_) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  }
  reader_ = BodyReader(joined_ ? joined_ : answer_);
  return reader_;
}

int rfc_waiting_calls() {
  std::lock_guard<std::mutex> g(rfc_mtx);
  int n = 0;
  for (const RfcSlot& s : rfc_slots) n += s.busy && !s.done;
  return n;
}

void rfc_on_node_dead(uint16_t node) {
  std::lock_guard<std::mutex> g(rfc_mtx);
  for (RfcSlot& s : rfc_slots)
    if (s.busy && !s.done && s.node == node) end_wait(s, nullptr, ERR_ERROR, err::NODE_FAILED);
}

void rfc_abort_waiter(int os_tid) {
  if (os_tid == 0) return;
  std::lock_guard<std::mutex> g(rfc_mtx);
  for (RfcSlot& s : rfc_slots)
    if (s.busy && !s.done && s.os_tid == os_tid) end_wait(s, nullptr, ERR_ERROR, err::NODE_FAILED);
}

// Takes ownership of b: a matching slot receives it, otherwise it is freed here.
void deliver_rfc_res(MsgBuff* b) {
  if (held_length(b) < sizeof(MsgRfc)) return clu_free_buff(b);
  MsgRfc m;
  memcpy(&m, b->msg(), sizeof m);
  {
    std::lock_guard<std::mutex> g(rfc_mtx);
    RfcSlot* s = slot_of(m.caller, m.serial);
    if (s && s->node == m.h.src_node) return end_wait(*s, b, 0, 0);
  }
  clu_free_buff(b);  // a call that already ended, or a forged handle
}

// Does not free b, unlike the two handlers registered with true in register_rfc.
void on_msg_rfc_err(MsgBuff* b) {
  if (held_length(b) < sizeof(MsgRfcErr)) return;
  MsgRfcErr m;
  memcpy(&m, b->msg(), sizeof m);
  std::lock_guard<std::mutex> g(rfc_mtx);
  RfcSlot* s = slot_of(m.caller, m.serial);
  if (!s || s->node != m.h.src_node) return;
  // A zero number still fails the call: the caller must not read an answer.
  end_wait(*s, nullptr, m.level, m.err_no != 0 ? m.err_no : err::NODE_FAILED);
}

void rfc_req_handler(MsgBuff* b) {
  MsgBuff* joined = b->next_frag ? b->owner->merge_buffs(b) : nullptr;
  MsgBuff* req = joined ? joined : b;
  MsgRfc m{};
  // Rejects a short head and a chain that could not be merged.
  bool ok = held_length(req) >= sizeof(MsgRfc) && !req->next_frag && (!b->next_frag || joined);
  if (ok) memcpy(&m, req->msg(), sizeof m);
  uint16_t src = m.h.src_node;
  ok = ok && from_member(src);
  if (ok && (m.code < 1 || m.code > RFC_CODE_MAX)) {
    // A code no handler can take is refused: its caller would wait on.
    post_rfc_err(src, m, ERR_ERROR, ERR_RFC_ARG);
    ok = false;
  }
  ok = ok && m.code != 84 && m.code != 102;
  if (ok) {
    Thd* thd = curr_thd();
    if (thd) {
      set_wait_state(thd, WAIT_RUNNING);
      thd->wait_obj = 0;
    }
    RfcHandler h = rfc_handlers[m.code];
    if (!h) {
      post_rfc_err(src, m, ERR_ERROR, err::NO_SUPPORT);
    } else {
      try {
        // Allocated inside the try, so running out of buffers reaches the caller as an error
        // message.
        BodyWriter out(alloc_call_buff(0), clu_cfg.msg_data_size, alloc_call_buff);
        BodyReader in(req);
        h(src, in, out);
        auto* a = reinterpret_cast<MsgRfc*>(out.first()->msg());
        *a = m;
        // Copying m returned the serial and caller; the request's own message header must not go
        // back with them.
        memset(&a->h, 0, sizeof a->h);
        a->h.type = MSG_RFC + 1;
        a->h.frag_num = 1;
        a->cursor = 0;
        clu_post_msg(src, out.finish());
      } catch (const QVEx& e) {
        // The partial answer went with its writer.
        if (thd) release_failed_task(thd);
        post_rfc_err(src, m, e.level, e.err_no);
        if (e.level == ERR_SYSEX) set_signal_handler();
      }
    }
    // Runs after success and failure alike, so locks of the worker's own transaction do not
    // outlast the request.
    if (thd && thd->own_trans) free_trans_locks(thd->own_trans);
  }
  if (joined) clu_free_buff(joined);
  clu_free_buff(b);
}

void register_rfc() {
  set_msg_handler(MSG_RFC, rfc_req_handler, true);
  set_msg_handler(MSG_RFC + 1, deliver_rfc_res, true);
  set_msg_handler(MSG_RFC + 2, on_msg_rfc_err, false);
  set_task_handler(TASK_RFC, [](void* d) { rfc_req_handler(static_cast<MsgBuff*>(d)); });
}

int32_t caller_cs_id() {
  Thd* t = curr_thd();
  return t && t->cset ? static_cast<int32_t>(t->cset->registry_id) : 0;
}

// thd_ is declared before saved_, so it is already set when saved_ reads it. Both checks raise
// before the thread's set is changed.
CallerCharset::CallerCharset(int32_t cs_id) : thd_(curr_thd()), saved_(thd_ ? thd_->cset : nullptr) {
  if (cs_id < 0 || cs_id > CHARSET_COUNT) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  if (thd_ && cs_id > 0) {
    CharSet* cs = charset_by_id(static_cast<uint32_t>(cs_id));
    if (!cs) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    thd_->cset = cs;
  }
}

CallerCharset::~CallerCharset() {
  if (thd_) thd_->cset = saved_;
}
