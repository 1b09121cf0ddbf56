// Pipes: two-way, flow-controlled byte streams between a thread and a service task (see clu_pipe.h).
#include "cluster/clu_pipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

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
#include "server/thd.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "trans/lock_mgr.h"
#include "trans/trans_maint.h"

// Splits a byte stream into messages and joins it again on another node or the same one. rpc_send
// fills a message and ship posts it against a credit; the receiving thread appends it to the
// target pipe's queue, where rpc_read takes it and returns receipts that restore credits. A pipe
// end enters a striped table before use, and its stripe's mutex guards queue, credits, error and
// waiter fields; the messages being read and filled belong to the one thread using that end.
// Reading does not flush, so flush a request before awaiting its reply.
struct RpcPipe {
  uint16_t opener = 0;  // the node that opened it
  uint16_t peer = 0;    // the node of the other end
  uint64_t id = 0;      // even on the opener, odd on the serving end
  int stripe = 0;
  // Messages this end may still post before it must wait; ship takes one and a receipt gives one
  // back, both under the stripe.
  int credits = 0;
  // True until the first message is shipped. It makes that message an open, and tells rpc_abort
  // that the peer knows nothing of the pipe yet.
  bool open_pending = false;
  bool taken_first = false;
  // err_no 0 means no error, so a recorded error must have a nonzero number.
  int err_level = 0, err_no = 0;
  std::deque<MsgBuff*> queue;  // received, not yet current
  MsgBuff* cur = nullptr;      // being read
  // Counts stream bytes after the 44-byte head, as send_len does.
  uint32_t read_pos = 0;
  MsgBuff* send = nullptr;     // being filled
  uint32_t send_len = 0;
  int waiter_tid = 0;          // the thread waiting as reader or writer, 0 none
  bool waiting = false;
  std::condition_variable cv;
};

namespace {

constexpr int kStripes = 16;
constexpr int kOffOpener = 24, kOffId = 32, kOffLevel = 40, kOffNumber = 44;
constexpr uint32_t kReceiptLen = 40, kErrLen = 48;

// The opener is part of the key because each node counts its own ids from 2. A pipe from a node to
// itself has both ends in this table, told apart by the last bit of the id.
struct PipeKey {
  uint16_t opener;
  uint64_t id;
  bool operator==(const PipeKey& o) const { return opener == o.opener && id == o.id; }
};
struct PipeKeyHash {
  // The id moves up 16 bits to leave room for the opener: opener 3 with id 2 gives 2 * 65536 + 3 =
  // 131075.
  size_t operator()(const PipeKey& k) const { return std::hash<uint64_t>()(k.id * 65536 + k.opener); }
};
struct Stripe {
  std::mutex m;
  std::unordered_map<PipeKey, RpcPipe*, PipeKeyHash> pipes;
};
Stripe stripes[kStripes];
std::atomic<uint64_t> pipe_id_gen{0};
RpcService services[RPC_SERVICE_MAX + 1];

int stripe_of(uint16_t opener, uint64_t id) { return static_cast<int>(PipeKeyHash()(PipeKey{opener, id}) % kStripes); }


// Values travel in host byte order, so both nodes must share it.
void put_u32(MsgBuff* b, int off, uint32_t v) { memcpy(b->bytes() + off, &v, sizeof v); }
void put_u64(MsgBuff* b, int off, uint64_t v) { memcpy(b->bytes() + off, &v, sizeof v); }
uint32_t get_u32(const MsgBuff* b, int off) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const unsigned char*>(b->msg()) + off, sizeof v);
  return v;
}
uint64_t get_u64(const MsgBuff* b, int off) {
  uint64_t v;
  memcpy(&v, reinterpret_cast<const unsigned char*>(b->msg()) + off, sizeof v);
  return v;
}

// The send buffer is sized by this value when allocated and compared with it while being filled,
// so the setting must not change in between.
uint32_t data_size() { return static_cast<uint32_t>(clu_cfg.msg_data_size); }

// The pipe a message addresses, locked in its stripe (g), when its source is
// the pipe's peer; else null.
RpcPipe* find_locked(const MsgBuff* b, std::unique_lock<std::mutex>& g) {
  uint16_t opener = static_cast<uint16_t>(get_u32(b, kOffOpener));
  uint64_t id = get_u64(b, kOffId);
  Stripe& s = stripes[stripe_of(opener, id)];
  // The lock goes into the caller's g, so the pipe cannot be unlinked and freed while the caller
  // uses it. The stripe stays locked even when null is returned.
  g = std::unique_lock<std::mutex>(s.m);
  auto it = s.pipes.find(PipeKey{opener, id});
  if (it == s.pipes.end() || it->second->peer != b->msg()->src_node) return nullptr;
  return it->second;
}

// Records an error and wakes the waiter. REQUIRES: the pipe's stripe.
void record_err(RpcPipe* p, int level, int err_no) {
  // A later error replaces an earlier one.
  p->err_level = level;
  p->err_no = err_no;
  p->cv.notify_all();
}

// Called with the stripe held. Unwinding releases the guard before a caller's catch block runs,
// which lets that block call free_pipe on the same stripe.
[[noreturn]] void raise_pipe_err(RpcPipe* p) { qv_raise2(p->err_level, p->err_no); }

// Waits on the pipe's condition until pred holds or an error is recorded;
// the peer's death seen here records 1125. REQUIRES: g holds the stripe.
template <typename Pred>
void wait_pipe(RpcPipe* p, std::unique_lock<std::mutex>& g, WaitState state, Pred pred) {
  Thd* thd = curr_thd();
  p->waiting = true;
  p->waiter_tid = thd ? thd->os_tid : 0;
  if (thd) set_wait_state(thd, state);
  while (!pred() && p->err_no == 0) {
    // The wait ends every 200 ms at the latest, so a dead peer or a stopping server is noticed
    // even if nothing signals the condition. For a pipe to this node the check below is skipped.
    p->cv.wait_for(g, std::chrono::milliseconds(200));
    if (!pred() && p->err_no == 0 && p->peer != my_node_id() && (!node_alive(p->peer) || start_up_stopping()))
      record_err(p, ERR_ERROR, err::NODE_FAILED);
  }
  p->waiting = false;
  p->waiter_tid = 0;
  if (thd) set_wait_state(thd, WAIT_RUNNING);
}

void post_small(RpcPipe* p, int type, uint32_t len, int level, int err_no) {
  MsgBuff* b = clu_alloc_buff(len);
  if (!b) return;
  memset(b->bytes(), 0, len);
  b->msg()->type = static_cast<uint8_t>(type);
  b->msg()->frag_num = 1;
  b->msg()->length = len;
  put_u32(b, kOffOpener, p->opener);
  // Flipping the last bit names the other end from either side: 6 becomes 7 on the opener, 7
  // becomes 6 on the serving end.
  put_u64(b, kOffId, p->id ^ 1);
  if (type == MSG_RPC_OPEN + 3) {
    put_u32(b, kOffLevel, static_cast<uint32_t>(level));
    put_u32(b, kOffNumber, static_cast<uint32_t>(err_no));
  }
  clu_post_msg(p->peer, b);
}

// Sends the current send message after taking a credit.
void ship(RpcPipe* p) {
  MsgBuff* b = p->send;
  if (!b || p->send_len == 0) return;
  Msg* m = b->msg();
  m->type = static_cast<uint8_t>(p->open_pending ? MSG_RPC_OPEN : MSG_RPC_OPEN + 1);
  m->frag_num = 1;
  m->length = RPC_HEAD_SIZE + p->send_len;
  put_u32(b, kOffOpener, p->opener);
  put_u64(b, kOffId, p->id ^ 1);
  {
    std::unique_lock<std::mutex> g(stripes[p->stripe].m);
    // The wait releases the stripe, so the receiving thread can add the credit. It also ends on an
    // error, hence the test of err_no before a credit is taken.
    if (p->credits == 0) wait_pipe(p, g, WAIT_RPC_SEND, [p] { return p->credits > 0; });
    // The message stays in p->send here, so free_pipe still frees it.
    if (p->err_no != 0) raise_pipe_err(p);
    p->credits--;
  }
  p->open_pending = false;
  p->send = nullptr;
  p->send_len = 0;
  // Posted only after the stripe is released: a message to this same node is dispatched on the
  // posting thread, and its handler locks the stripe of the other end, which may be this one.
  clu_post_msg(p->peer, b);
}

void send_receipt(RpcPipe* p) { post_small(p, MSG_RPC_OPEN + 2, kReceiptLen, 0, 0); }

void insert_pipe(RpcPipe* p) {
  Stripe& s = stripes[p->stripe];
  std::lock_guard<std::mutex> g(s.m);
  s.pipes[PipeKey{p->opener, p->id}] = p;
}

// Unlinks and frees a pipe end with every message it holds.
void free_pipe(RpcPipe* p) {
  {
    Stripe& s = stripes[p->stripe];
    std::lock_guard<std::mutex> g(s.m);
    s.pipes.erase(PipeKey{p->opener, p->id});
  }
  // Once the entry is erased no receiving thread can find the pipe, so the rest needs no lock.
  for (MsgBuff* b : p->queue) clu_free_buff(b);
  if (p->cur) clu_free_buff(p->cur);
  if (p->send) clu_free_buff(p->send);
  delete p;
}

void queue_at_tail(RpcPipe* p) { add_task(TASK_RPC_PIPE, p, TASK_PRIO_TAIL); }

}  // namespace

void (*rpc_queue_task)(RpcPipe* p) = queue_at_tail;

// The result lies in 2..63: 100 gives 36, while 64 gives 0 and is raised to 2. Two are needed
// because a message is acknowledged only when the next one is taken.
int rpc_credits_of(int window) {
  // 0 or 1 credit could never carry a stream longer than one message.
  return std::max(window & 63, 2);
}

uint16_t rpc_peer(const RpcPipe* p) { return p->peer; }
uint64_t rpc_pipe_id(const RpcPipe* p) { return p->id; }

RpcPipe* rpc_begin(uint16_t node, uint16_t code) {
  if (node == 0 || !node_alive(node)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  auto* p = new RpcPipe;
  p->opener = my_node_id();
  p->peer = node;
  // The first pipe gets id 2 and its serving end 3, the next 4 and 5.
  p->id = 2 * (pipe_id_gen.fetch_add(1) + 1);
  p->stripe = stripe_of(p->opener, p->id);
  p->credits = rpc_credits_of(clu_cfg.rpc_wind_num);
  p->open_pending = true;
  insert_pipe(p);
  try {
    // The code is the first two bytes of the stream. It normally just sits in the buffer and
    // leaves with the data that follows.
    rpc_send(p, &code, sizeof code);
  } catch (...) {
    free_pipe(p);
    throw;
  }
  return p;
}

void rpc_send(RpcPipe* p, const void* data, size_t len) {
  const auto* src = static_cast<const unsigned char*>(data);
  while (len > 0) {
    {
      // Checked on each round, so an error from the peer stops a long send even while credits
      // remain.
      std::lock_guard<std::mutex> g(stripes[p->stripe].m);
      if (p->err_no != 0) raise_pipe_err(p);
    }
    if (!p->send) {
      p->send = clu_alloc_buff(RPC_HEAD_SIZE + data_size());
      if (!p->send) qv_raise(ERR_ERROR, err::NODE_FAILED);
      p->send_len = 0;
    }
    // With a data size of 1000, sending 2500 bytes into an empty buffer ships two full messages
    // and leaves 500 bytes for later sends or a flush.
    size_t k = std::min<size_t>(len, data_size() - p->send_len);
    memcpy(p->send->bytes() + RPC_HEAD_SIZE + p->send_len, src, k);
    p->send_len += static_cast<uint32_t>(k);
    src += k;
    len -= k;
    if (p->send_len == data_size()) ship(p);
  }
}

void rpc_flush(RpcPipe* p) {
  if (p->send && p->send_len > 0) ship(p);
}

void rpc_read(RpcPipe* p, void* data, size_t len) {
  auto* out = static_cast<unsigned char*>(data);
  while (len > 0) {
    if (!p->cur) {
      bool ack;
      {
        std::unique_lock<std::mutex> g(stripes[p->stripe].m);
        // Data that arrived before an error is read first.
        if (p->err_no == 0 && p->queue.empty()) wait_pipe(p, g, WAIT_RPC_READ, [p] { return !p->queue.empty(); });
        // An empty queue here means the wait ended through an error.
        if (p->queue.empty()) raise_pipe_err(p);
        p->cur = p->queue.front();
        p->queue.pop_front();
        p->read_pos = 0;
        // The first message taken gets no receipt; each later one acknowledges the message before
        // it.
        ack = p->taken_first;
        p->taken_first = true;
      }
      if (ack) send_receipt(p);
    }
    // Cannot wrap: create_rpc_pipe and deliver_rpc_data drop messages shorter than the head.
    uint32_t d = p->cur->msg()->length - RPC_HEAD_SIZE;
    size_t k = std::min<size_t>(len, d - p->read_pos);
    memcpy(out, p->cur->bytes() + RPC_HEAD_SIZE + p->read_pos, k);
    p->read_pos += static_cast<uint32_t>(k);
    out += k;
    len -= k;
    if (p->read_pos < d) continue;
    // The message is done: the next queued one becomes current at once, and
    // its taking acknowledges this one.
    MsgBuff* done = p->cur;
    p->cur = nullptr;
    bool next = false;
    {
      std::lock_guard<std::mutex> g(stripes[p->stripe].m);
      if (!p->queue.empty()) {
        p->cur = p->queue.front();
        p->queue.pop_front();
        p->read_pos = 0;
        next = true;
      }
    }
    clu_free_buff(done);
    // Sent after the stripe is released, for the same reason as the post in ship.
    if (next) send_receipt(p);
  }
}

bool rpc_send_stalls(RpcPipe* p) {
  std::lock_guard<std::mutex> g(stripes[p->stripe].m);
  return p->credits == 0;
}

void rpc_err(RpcPipe* p, int level, int err_no) { post_small(p, MSG_RPC_OPEN + 3, kErrLen, level, err_no); }

// The pipe is freed whether this returns or raises, so the caller must not use or abort it
// afterwards. The whole reply must have been read before, since the next four bytes are taken as
// the end mark.
void rpc_stop(RpcPipe* p) {
  try {
    rpc_flush(p);
    int32_t end_mark;
    rpc_read(p, &end_mark, sizeof end_mark);
  } catch (...) {
    free_pipe(p);
    throw;
  }
  free_pipe(p);
}

void rpc_abort(RpcPipe* p) {
  bool peer_gone;
  {
    std::lock_guard<std::mutex> g(stripes[p->stripe].m);
    peer_gone = p->err_no == err::NODE_FAILED;
  }
  // An open never sent leaves nothing on the peer to tell.
  // It runs while an error unwinds: a notice that cannot be sent is left out.
  try {
    if (!peer_gone && !p->open_pending) rpc_err(p, ERR_ERROR, 1);
  } catch (...) {
  }
  free_pipe(p);
}

// ---- Serving side

void set_rpc_service(int code, RpcService service) {
  if (code >= 1 && code <= RPC_SERVICE_MAX) services[code] = service;
}

void create_rpc_pipe(MsgBuff* b) {
  uint16_t src = b->msg()->src_node;
  if (held_length(b) < RPC_HEAD_SIZE + 2 || b->msg()->length > b->cap || b->next_frag) return clu_free_buff(b);
  uint32_t opener = get_u32(b, kOffOpener);
  uint64_t id = get_u64(b, kOffId);
  // An open comes from its opener, an alive member, for an odd serving id.
  if (opener != src || (id & 1) == 0 || (src != my_node_id() && !node_alive(src))) return clu_free_buff(b);
  auto* p = new RpcPipe;
  p->opener = src;
  p->peer = src;
  p->id = id;
  p->stripe = stripe_of(src, id);
  p->credits = rpc_credits_of(clu_cfg.rpc_wind_num);
  // No lock is needed yet, as no other thread can reach the pipe before it is in the table.
  p->queue.push_back(b);
  {
    Stripe& s = stripes[p->stripe];
    std::lock_guard<std::mutex> g(s.m);
    // On a repeated open the first pipe stays, and only the new object and its message are
    // dropped.
    if (!s.pipes.emplace(PipeKey{src, id}, p).second) {  // a repeated open
      p->queue.clear();
      delete p;
      clu_free_buff(b);
      return;
    }
  }
  // Queued only after the insertion, since the task may run at once and free the pipe.
  rpc_queue_task(p);
}

void deliver_rpc_data(MsgBuff* b) {
  if (held_length(b) < RPC_HEAD_SIZE || b->next_frag || b->msg()->length < RPC_HEAD_SIZE ||
      b->msg()->length > b->cap)
    return clu_free_buff(b);
  std::unique_lock<std::mutex> g;
  RpcPipe* p = find_locked(b, g);
  if (!p) {
    if (g.owns_lock()) g.unlock();
    return clu_free_buff(b);
  }
  // The stripe is still held through g, so the reader cannot free the pipe between the push and
  // the notify.
  p->queue.push_back(b);
  p->cv.notify_all();
}

void on_msg_rpc_receipt(MsgBuff* b) {
  if (held_length(b) < kReceiptLen) return;
  std::unique_lock<std::mutex> g;
  RpcPipe* p = find_locked(b, g);
  if (!p) return;
  // Capped at 63, the largest window rpc_credits_of can give.
  p->credits = std::min(p->credits + 1, 63);
  p->cv.notify_all();
}

void on_msg_rpc_err(MsgBuff* b) {
  if (held_length(b) < kErrLen) return;
  std::unique_lock<std::mutex> g;
  RpcPipe* p = find_locked(b, g);
  if (!p) return;
  int level = static_cast<int>(get_u32(b, kOffLevel)), number = static_cast<int>(get_u32(b, kOffNumber));
  // Number 0 would read as no error and leave the waiter asleep, so it is recorded as a node
  // failure.
  record_err(p, level, number != 0 ? number : err::NODE_FAILED);
}

void rpc_req_handler(RpcPipe* p) {
  Thd* thd = curr_thd();
  if (thd) {
    set_wait_state(thd, WAIT_RUNNING);
    thd->wait_obj = 0;
  }
  try {
    uint16_t code;
    // Does not wait: create_rpc_pipe accepted the open only with at least these two bytes in it.
    rpc_read(p, &code, sizeof code);
    // A code outside 1..62 runs nothing and gets just the end mark; one in range without a service
    // raises an error that goes to the opener.
    if (code >= 1 && code <= RPC_SERVICE_MAX) {
      if (!services[code]) qv_raise(ERR_ERROR, err::NO_SUPPORT);
      services[code](p);
    }
    int32_t end_mark = 0;
    rpc_send(p, &end_mark, sizeof end_mark);
    // The end mark rarely fills a message, so without this flush the opener would wait for it in
    // rpc_stop.
    rpc_flush(p);
  } catch (const QVEx& e) {
    if (thd) release_failed_task(thd);
    if (e.err_no != err::CMD_CANCELLED) rpc_err(p, e.level, e.err_no);
    if (e.level == ERR_SYSEX) set_signal_handler();
  }
  free_pipe(p);
  if (thd && thd->own_trans) free_trans_locks(thd->own_trans);
}

// ---- Releases

void rpc_on_node_dead(uint16_t node) {
  // Stripes are locked one at a time, so a pipe added behind the scan is missed here; its waiter
  // finds the death in wait_pipe.
  for (Stripe& s : stripes) {
    std::lock_guard<std::mutex> g(s.m);
    for (auto& [key, p] : s.pipes)
      if (p->peer == node) record_err(p, ERR_ERROR, err::NODE_FAILED);
  }
}

void rpc_abort_waiter(int os_tid) {
  // A waiter without a Thd is recorded with thread id 0, so 0 must not be matched.
  if (os_tid == 0) return;
  for (Stripe& s : stripes) {
    std::lock_guard<std::mutex> g(s.m);
    for (auto& [key, p] : s.pipes)
      if (p->waiting && p->waiter_tid == os_tid) record_err(p, ERR_ABORT, 1);
  }
}

int rpc_pipe_count() {
  int n = 0;
  for (Stripe& s : stripes) {
    std::lock_guard<std::mutex> g(s.m);
    n += static_cast<int>(s.pipes.size());
  }
  return n;
}

// ---- The throughput sink and its client

namespace {

constexpr int kChunk = 1024;

void svc_test_sink(RpcPipe* p) {
  unsigned char work[kChunk];
  for (;;) {
    int32_t n;
    rpc_read(p, &n, sizeof n);
    if (n == 0) return;
    // Checked before the read because work holds only kChunk bytes.
    if (n < 0 || n > kChunk) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    rpc_read(p, work, static_cast<size_t>(n));
  }
}

}  // namespace

int64_t rpc_send_test(uint16_t node, int64_t megabytes) {
  if (megabytes < 1 || megabytes > 1000000) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  auto start = std::chrono::steady_clock::now();
  RpcOpen pipe(node, RPC_TEST_SINK);
  unsigned char chunk[sizeof(int32_t) + kChunk];
  int32_t n = kChunk;
  memcpy(chunk, &n, sizeof n);
  memset(chunk + sizeof n, 0x5A, kChunk);
  // Each megabyte is 1024 chunks of 4 + 1024 bytes, so one megabyte puts 1052672 bytes on the
  // stream.
  for (int64_t i = 0; i < megabytes * 1024; i++) rpc_send(pipe.get(), chunk, sizeof chunk);
  n = 0;
  rpc_send(pipe.get(), &n, sizeof n);
  // Returns once the sink has read everything and sent its end mark, so the measured time covers
  // delivery and not just posting.
  pipe.stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void test_rpc_send(uint16_t node) {
  printf("RPC_TEST Send 1000M Data\r\n ");
  int64_t ms = rpc_send_test(node, 1000);
  printf("use time:%dms\r\n", static_cast<int>(ms));
  fflush(stdout);
}

void register_rpc() {
  // Open and data messages stay in a pipe's queue, so their handlers take the buffer. Receipts and
  // errors are only read, and the dispatcher frees them, which is why those two handlers return
  // without freeing.
  set_msg_handler(MSG_RPC_OPEN, create_rpc_pipe, true);
  set_msg_handler(MSG_RPC_OPEN + 1, deliver_rpc_data, true);
  set_msg_handler(MSG_RPC_OPEN + 2, on_msg_rpc_receipt, false);
  set_msg_handler(MSG_RPC_OPEN + 3, on_msg_rpc_err, false);
  set_task_handler(TASK_RPC_PIPE, [](void* d) { rpc_req_handler(static_cast<RpcPipe*>(d)); });
  set_rpc_service(RPC_TEST_SINK, svc_test_sink);
}
