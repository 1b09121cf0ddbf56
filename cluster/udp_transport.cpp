// The UDP transport (see udp_transport.h for the design and the lock order).
// Sequence numbers are compared modulo 2^32: e is ahead of d when e - d lies
// in 1..0x3FFFFFFF. A send lane holds at most 254 unacknowledged messages,
// so its ring of 256 slots never holds two of them in one slot, and the
// receiver's ring takes messages at most 254 ahead of the last delivered.
#include "cluster/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cluster/clu_setup.h"
#include "net/sys_var.h"
#include "server/config.h"
#include "server/boot.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "trans/glock_centre.h"

// Carries messages between cluster nodes over UDP, with numbering, acknowledgement and resending
// on two lanes per peer. post() numbers a message and keeps it in the lane's ring; a send thread
// or the poster itself takes it through send_chain, send_raw and filtered_send to the socket.
// Inbound datagrams go from recv_once to handle_msg_buff, which reorders them, hands them to
// deliver and schedules acknowledgements that empty the sender's ring. tick() drives the delayed
// acknowledgements and the resends. send_mtx_ guards the send lanes and the resend wheel,
// queue_mtx_ the queues, recv_mtx_ the receive rings and the acknowledgement wheel. Sockets must
// be open before the threads start.
UdpTransport* g_udp = nullptr;

namespace {

// Unsigned subtraction makes this hold across the wrap: e = 2 and d = 0xFFFFFFFF give 3, so e is
// ahead. Equal numbers give 0, and an e behind d gives a huge difference; both return false.
bool ahead(uint32_t e, uint32_t d) {
  uint32_t diff = e - d;
  return diff >= 1 && diff <= 0x3FFFFFFF;
}

// Runs one round of a transport thread. A round fails only when memory runs
// out; the thread logs it and goes on, so that one failed round does not end
// the node's messaging.
template <typename F>
void guarded(F&& round) {
  try {
    round();
  } catch (...) {
    reg_sys_trace("UDP_COMM", "transport round failed: out of memory");
  }
}

constexpr uint32_t kMergeRoom = 4096;  // payload bytes of a merged datagram
// Once this many datagrams are held, filtered_send releases one each time it gets as far as the
// delay filter, without a roll.
constexpr int kHeldMax = 64;

}  // namespace

// Holds the arena from which alloc_kind and merge_buffs take their buffers; the transport's
// destructor clears it, so no buffer may be used after its transport.
struct UdpTransport::BinMemHolder {
  BinMem mem;
};

// Reads "drop,dup,delay[,seed[,mute]]". "50,20,30,7" drops 50, doubles 20 and delays 30 of every
// 1000 datagrams with random seed 7 and no muted gate. With fewer than three numbers the default
// filter is returned unchanged.
UdpFilter parse_udp_filter(const char* text) {
  UdpFilter f;
  if (!text || !*text) return f;
  long long v[5] = {0, 0, 0, 0, 0};
  int n = sscanf(text, "%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4]);
  if (n < 3) return f;
  // Rates are clamped to 0..1000 because filtered_send compares them with a roll of 0..999: 0
  // never hits and 1000 hits at every roll.
  auto rate = [](long long r) { return static_cast<int>(r < 0 ? 0 : r > 1000 ? 1000 : r); };
  f.drop = rate(v[0]);
  f.dup = rate(v[1]);
  f.delay = rate(v[2]);
  f.seed = n >= 4 ? static_cast<uint64_t>(v[3]) : 0;
  // One bit per gate, so only gates 0 to 3 can be muted here.
  f.mute_gates = n == 5 ? static_cast<uint32_t>(v[4] & 0xF) : 0;
  return f;
}

// The list runs through the buffer's own next field, which the free lists use too, so a buffer can
// be in only one of them at a time.
void UdpTransport::Fifo::push_back(MsgBuff* b) {
  b->next = nullptr;
  if (tail) tail->next = b;
  else head = b;
  tail = b;
}

void UdpTransport::Fifo::push_front(MsgBuff* b) {
  b->next = head;
  head = b;
  if (!tail) tail = b;
}

MsgBuff* UdpTransport::Fifo::pop() {
  MsgBuff* b = head;
  if (!b) return nullptr;
  head = b->next;
  // The tail must be cleared with the last element, or the next push_back would link behind a
  // buffer that has already left.
  if (!head) tail = nullptr;
  b->next = nullptr;
  return b;
}

UdpTransport::UdpTransport(const UdpConfig& cfg) : cfg_(cfg), mem_(new BinMemHolder), rng_(cfg.filter.seed) {
  mute_.store(cfg.filter.mute_gates);
  // The cap keeps the unacknowledged messages of a lane below the ring size; a larger window would
  // let two of them share a slot.
  if (cfg_.max_send_win > 254) cfg_.max_send_win = 254;
  if (cfg_.max_send_win < 1) cfg_.max_send_win = 1;
  // A merged datagram carries up to kMergeRoom (4096) bytes besides its own head, so large buffers
  // need at least this size when merging is on.
  if (cfg_.merge && cfg_.msg_size < 4120) cfg_.msg_size = 4120;
  if (cfg_.tick_us < 100) cfg_.tick_us = 100;
  if (cfg_.gate_num < 1) cfg_.gate_num = 1;
  if (cfg_.gate_num > MAX_NODE_GATES) cfg_.gate_num = MAX_NODE_GATES;
  // The limits are clamped before peers_ is sized from max_nodes, and node_num after max_nodes
  // because it must not exceed it.
  if (cfg_.max_nodes > MAX_NODE_ID) cfg_.max_nodes = MAX_NODE_ID;
  if (cfg_.node_num > cfg_.max_nodes) cfg_.node_num = cfg_.max_nodes;
  if (!cfg_.nodes) cfg_.nodes = clu_nodes;
  init_bin_mem(&mem_->mem, 4 * 1024 * 1024, true, nullptr);
  sem_init(&send_sema_, 0, 0);
  // Indexed by node id, which starts at 1. Slot 0 belongs to no peer; send_once uses its round
  // counter.
  peers_.resize(static_cast<size_t>(cfg_.max_nodes) + 1);
  for (size_t i = 0; i < peers_.size(); i++)
    for (int l = 0; l < 2; l++) {
      peers_[i].recv[l].peer = static_cast<uint16_t>(i);
      peers_[i].recv[l].lane = static_cast<int8_t>(l);
    }
  if (cfg_.prefill) {
    // The buffers are collected first and freed together: freeing each at once would make the next
    // allocation return the same one, and the pool would hold a single buffer.
    std::vector<MsgBuff*> bufs;
    for (int i = 0; i < cfg_.pool_num; i++) bufs.push_back(alloc_sbuff());
    for (int i = 0; i < cfg_.pool_num; i++) bufs.push_back(alloc_lbuff());
    for (MsgBuff* b : bufs) free_buff(b);
  }
}

// The threads that stop() joins must have ended before the descriptors are closed and the arena
// with their buffers is cleared.
UdpTransport::~UdpTransport() {
  stop();
  for (int fd : recv_fd_) close(fd);
  for (int fd : send_fd_) close(fd);
  sem_destroy(&send_sema_);
  mem_->mem.head.clear(&mem_->mem.head);
  delete mem_;
}

void UdpTransport::stop() {
  stopping_.store(true);
  // One post for each thread, so that senders blocked on the semaphore see stopping_ without
  // waiting for their timeout.
  for (size_t i = 0; i < threads_.size(); i++) sem_post(&send_sema_);
  {
    std::lock_guard<std::mutex> g(send_mtx_);
    for (PeerCtl& p : peers_)
      for (SendLane& l : p.send)
        for (Waiter* w = l.waiters; w;) {
          Waiter* next = w->next;
          std::lock_guard<std::mutex> wg(w->m);
          // Set under the waiter's own mutex so that a poster between its test and its wait can't
          // miss it. The poster then takes send_mtx_, sees stopping_ and frees its message.
          w->woken = true;
          w->cv.notify_all();
          w = next;
        }
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

// ---- Buffers

MsgBuff* UdpTransport::alloc_kind(bool large) {
  {
    // The lock covers only the free list; a new buffer is allocated after it is released.
    std::lock_guard<std::mutex> g(pool_mtx_);
    MsgBuff*& list = large ? large_free_ : small_free_;
    if (MsgBuff* b = list) {
      list = b->next;
      b->next = nullptr;
      return b;
    }
  }
  uint32_t room = large ? static_cast<uint32_t>(cfg_.msg_size) : SMALL_ROOM;
  auto* b = static_cast<MsgBuff*>(mc_alloc(&mem_->mem.head, sizeof(MsgBuff) + room));
  // Only the control part and the message head are cleared; payload bytes of a new or reused
  // buffer are undefined until written.
  memset(static_cast<void*>(b), 0, sizeof(MsgBuff) + MSG_HEAD_SIZE);
  b->owner = this;
  b->cap = room;
  b->rs_slot = -1;
  std::atomic<int32_t>& count = large ? cnt_.lmsg_buff_num : cnt_.smsg_buff_num;
  std::atomic<int32_t>& peak = large ? cnt_.lmsg_buff_max : cnt_.smsg_buff_max;
  int32_t n = count.fetch_add(1) + 1;
  // Raises the peak without a lock: a failed exchange reloads m, and the loop ends once the stored
  // peak is at least n.
  for (int32_t m = peak.load(); n > m && !peak.compare_exchange_weak(m, n);) {
  }
  // The first pool_num buffers of each size are pooled for good (kind 1 small, 2 large); later
  // ones are surplus (3 small, 4 large) and go back to the allocator when freed. With pool_num
  // 100, the 101st small buffer in existence gets kind 3.
  b->kind = static_cast<uint8_t>(large ? (n <= cfg_.pool_num ? 2 : 4) : (n <= cfg_.pool_num ? 1 : 3));
  return b;
}

MsgBuff* UdpTransport::alloc_sbuff() { return alloc_kind(false); }
MsgBuff* UdpTransport::alloc_lbuff() { return alloc_kind(true); }
MsgBuff* UdpTransport::alloc_buff(uint32_t size) { return size <= SMALL_ROOM ? alloc_sbuff() : alloc_lbuff(); }

// Frees the whole fragment chain, not just its head; null is accepted. Pooled buffers return to
// their free list, and the joined buffers of merge_buffs (kind 0) go back without touching the
// counts.
void UdpTransport::free_buff(MsgBuff* buff) {
  while (buff) {
    MsgBuff* next = buff->next_frag;
    uint8_t kind = buff->kind;
    if (kind == 1 || kind == 2) {
      uint32_t cap = buff->cap;
      // Clears the links, flags and resend state of the last use, so the fields that belong to the
      // buffer itself are restored afterwards. Clearing happens before the buffer is in the free
      // list, where another thread could take it.
      memset(static_cast<void*>(buff), 0, sizeof(MsgBuff) + MSG_HEAD_SIZE);
      buff->owner = this;
      buff->cap = cap;
      buff->kind = kind;
      buff->rs_slot = -1;
      std::lock_guard<std::mutex> g(pool_mtx_);
      MsgBuff*& list = kind == 2 ? large_free_ : small_free_;
      buff->next = list;
      list = buff;
    } else if (kind == 3 || kind == 4) {
      (kind == 4 ? cnt_.lmsg_buff_num : cnt_.smsg_buff_num).fetch_sub(1);
      mc_free(buff);
    } else if (kind == 0) {
      mc_free(buff);
    } else {
      fputs("msg free err\r\n", stdout);
    }
    buff = next;
  }
}

// ---- Node table

bool UdpTransport::known_peer(uint16_t node) const {
  // The id check rejects table slots that are not filled in for this node; the range check must
  // come first because it protects the index. The own id passes as well.
  return node >= 1 && node <= cfg_.max_nodes && cfg_.nodes[node].node_id == node;
}

bool UdpTransport::alive(uint16_t node) const { return known_peer(node) && cfg_.nodes[node].state == NODE_ALIVE; }

// ---- Posting

void UdpTransport::enqueue(uint16_t peer, int lane, MsgBuff* b, bool front) {
  {
    std::lock_guard<std::mutex> g(queue_mtx_);
    // With merging each peer has its own queue per lane, so that messages to one node can share a
    // datagram; without it all peers share one queue per lane.
    Fifo& q = cfg_.merge ? peers_[peer].send[lane].merge_q : queue_[lane];
    // While this is 1 the buffer belongs to the sending side: an acknowledgement or a peer's death
    // only marks it acked and leaves the freeing to whoever takes it from the queue.
    b->queued.store(1);
    if (front) q.push_front(b);
    else q.push_back(b);
    int32_t d = cnt_.send_queue_depth.fetch_add(1) + 1;
    // Load and store need no exchange loop, since the peak is written only here, under queue_mtx_.
    if (d > cnt_.max_send_depth.load()) cnt_.max_send_depth.store(d);
  }
  sem_post(&send_sema_);
}

void UdpTransport::deliver(MsgBuff* b) {
  if (cfg_.deliver) cfg_.deliver(b);
  else msg_handler1(b);
}

// Takes ownership of buff on every path: it is delivered, queued, kept in the ring or freed. The
// call blocks while the lane's window is full, and a message to a node that is not alive is
// dropped without a report.
void UdpTransport::post(uint16_t node, MsgBuff* buff) {
  Msg* m = buff->msg();
  m->dst_node = node;
  m->src_node = cfg_.my_id;
  // Overwrites the top two bits with class 1 whatever the caller set; the low six bits hold the
  // gate.
  m->gate_prio = static_cast<uint8_t>((m->gate_prio & 0x3F) | (1 << 6));
  if (node == cfg_.my_id) {
    m->seq = 0;
    deliver(buff);
    return;
  }
  // Unsequenced messages need only a known peer, not an alive one. They use no window and are
  // never resent, so retire() frees them after one send.
  if (msg_unsequenced(m->type) && m->type != MSG_TEST_NOW) {
    m->seq = 0;
    if (!known_peer(node)) return free_buff(buff);
    enqueue(node, 0, buff, false);
    return;
  }
  if (m->type == MSG_TEST_NOW) {
    // Goes out on the calling thread, past queues and window, and is freed at once.
    if (known_peer(node)) send_chain(0, buff);
    free_buff(buff);
    return;
  }
  if (!alive(node)) return free_buff(buff);
  int lane = msg_lane(m);
  std::unique_lock<std::mutex> g(send_mtx_);
  SendLane& l = peers_[node].send[lane];
  // Remembered before any wait: if the peer dies and comes back meanwhile, the numbers have
  // started afresh and this message belongs to the old connection, so it is dropped.
  uint32_t gen = l.gen;
  for (;;) {
    if (stopping_.load() || l.gen != gen || !alive(node)) {
      g.unlock();
      return free_buff(buff);
    }
    // With a window of 254, last_seq 300 and last_ack 46 the lane is full (300 - 46 = 254) and the
    // poster waits; an acknowledgement of 47 lets one message through.
    if (l.last_seq - l.last_ack < static_cast<uint32_t>(cfg_.max_send_win)) {
      uint32_t s = ++l.last_seq;
      // The slot is free here, because the window is smaller than the ring and acknowledged slots
      // are emptied.
      l.ring[s % RING] = buff;
      m->seq = s;
      buff->resend = 0;
      buff->acked.store(0);
      if (!sends_direct()) {
        // Queued under send_mtx_ so that a concurrent acknowledgement sees it
        // marked queued (lock order send, then queue).
        enqueue(node, lane, buff, false);
        return;
      }
      // Sent by the poster itself, which saves a round trip two thread
      // wake-ups; marked queued meanwhile so that an early acknowledgement
      // or a peer death leaves the buffer to retire().
      buff->queued.store(1);
      g.unlock();
      send_chain(static_cast<int>(next_direct_gate_.fetch_add(1) % static_cast<uint32_t>(cfg_.gate_num)), buff);
      retire(buff);
      return;
    }
    // The waiter lives on this stack. It is linked under send_mtx_ and must be unlinked under it
    // before the loop goes round, since the wakers walk the list under the same lock.
    Waiter w;
    w.next = l.waiters;
    l.waiters = &w;
    g.unlock();
    {
      std::unique_lock<std::mutex> wg(w.m);
      // Woken by an acknowledgement, a peer death or stop; the periodic
      // look also ends the wait when the peer is no longer alive.
      while (!w.woken && !stopping_.load() && alive(node))
        w.cv.wait_for(wg, std::chrono::milliseconds(100));
    }
    g.lock();
    // An acknowledgement has already taken the whole list, so the record may not be found; after a
    // timeout, a death or a stop it is still linked.
    for (Waiter** p = &l.waiters; *p; p = &(*p)->next)
      if (*p == &w) {
        *p = w.next;
        break;
      }
  }
}

// ---- Sending

int UdpTransport::choose_gate(uint16_t node, int gate) const {
  // Prefers the wanted gate, then gate 0, then the first alive one. If none is alive it still
  // returns 0, so something is sent and the peer's answer can mark a gate alive again.
  const CluGate* g = cfg_.nodes[node].gates;
  if (gate < cfg_.gate_num && g[gate].alive) return gate;
  if (g[0].alive) return 0;
  for (int i = 1; i < cfg_.gate_num; i++)
    if (g[i].alive) return i;
  return 0;
}

void UdpTransport::socket_send(int gate, uint16_t node, const void* data, uint32_t len) {
  // The size test also covers a transport whose sockets were never opened, as on a single node.
  if (gate >= static_cast<int>(send_fd_.size()) || !known_peer(node)) return;
  const CluGate& g = cfg_.nodes[node].gates[gate];
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = static_cast<uint32_t>(g.addr);
  to.sin_port = g.port;
  // Send errors are ignored: the message is resent until acknowledged.
  (void)sendto(send_fd_[gate], data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void UdpTransport::release_delayed(bool all) {
  std::vector<Held> out;
  {
    // The datagrams are moved out under the lock and sent after it, so that no system call runs
    // under filter_mtx_.
    std::lock_guard<std::mutex> g(filter_mtx_);
    if (held_.empty()) return;
    if (all) {
      out.swap(held_);
    } else {
      out.push_back(std::move(held_.front()));
      held_.erase(held_.begin());
    }
  }
  for (Held& h : out) socket_send(h.gate, h.node, h.bytes.data(), static_cast<uint32_t>(h.bytes.size()));
}

void UdpTransport::filtered_send(int gate, uint16_t node, const void* data, uint32_t len) {
  if (mute_.load() & (1u << gate)) {
    cnt_.filter_drop_num++;
    return;
  }
  const UdpFilter& f = cfg_.filter;
  if (!f.on()) return socket_send(gate, node, data, len);
  int copies = 1;
  bool hold = false, release = false;
  {
    std::lock_guard<std::mutex> g(filter_mtx_);
    // A roll of 0..999 below the rate hits. The generator is shared by the sending threads, so it
    // is used only under filter_mtx_.
    auto roll = [&](int rate) { return rate > 0 && static_cast<int>(rng_() % 1000) < rate; };
    if (roll(f.drop)) {
      cnt_.filter_drop_num++;
      copies = 0;
    } else {
      if (roll(f.dup)) {
        cnt_.filter_dup_num++;
        copies = 2;
      }
      if (roll(f.delay)) {
        cnt_.filter_delay_num++;
        hold = true;
      }
    }
    if (hold) {
      const auto* p = static_cast<const unsigned char*>(data);
      held_.push_back(Held{gate, node, std::vector<unsigned char>(p, p + len)});
      // One copy is held instead of sent: a plain delay sends nothing now, while a doubled and
      // delayed datagram goes out once now and once later.
      copies--;
    }
    // Asks for more than one held datagram if this one was just held, so the oldest one released
    // is never the present one. Below kHeldMax the release happens about one time in four; it
    // follows the present send, which swaps their order.
    release = held_.size() > (hold ? 1u : 0u) && (held_.size() >= kHeldMax || rng_() % 4 == 0);
  }
  for (int i = 0; i < copies; i++) socket_send(gate, node, data, len);
  if (release) release_delayed(false);
}

// Sends one datagram. The gate is written into the head because the receiver compares the source
// address with that gate's entry in its node table.
void UdpTransport::send_raw(int gate, uint16_t node, Msg* msg) {
  if (gate < 0 || gate >= cfg_.gate_num) gate = 0;
  msg->gate_prio = static_cast<uint8_t>((msg->gate_prio & 0xC0) | gate);
  msg->dst_node = node;
  msg->src_node = cfg_.my_id;
  // The checksum is taken last, over the finished head with its crc field zero; the receiver
  // zeroes the field in the same way before it compares.
  msg->crc = 0;
  if (cfg_.have_crc) msg->crc = static_cast<uint16_t>(crc(msg, msg->length));
  filtered_send(gate, node, msg, msg->length);
  cnt_.send_msg_num++;
}

// Sends a message and its fragments through one gate without giving up ownership. Everything in
// the heads is written anew on each call, so a resend may choose another gate.
void UdpTransport::send_chain(int gate, MsgBuff* b) {
  Msg* h = b->msg();
  uint16_t node = h->dst_node;
  if (!known_peer(node)) return;
  gate = choose_gate(node, gate);
  int count = 1;
  for (MsgBuff* p = b->next_frag; p; p = p->next_frag) {
    Msg* m = p->msg();
    m->dst_node = node;
    // Fragments are numbered from 1 and the head is 0. A head with two further pieces gets
    // frag_num 3.
    m->frag_idx = static_cast<uint16_t>(count++);
    m->gate_prio = static_cast<uint8_t>(h->gate_prio & 0xC0);
    m->seq = h->seq;
    m->type = h->type;
  }
  h->frag_idx = 0;
  h->frag_num = static_cast<uint16_t>(count);
  for (MsgBuff* p = b; p; p = p->next_frag) send_raw(gate, node, p->msg());
}

// Does nothing when the buffer is not on the wheel, so callers need not check. Both wheel
// functions need send_mtx_.
void UdpTransport::wheel_unlink(MsgBuff* b) {
  if (b->rs_slot < 0) return;
  if (b->rs_prev) b->rs_prev->rs_next = b->rs_next;
  else resend_slots_[b->rs_slot] = b->rs_next;
  if (b->rs_next) b->rs_next->rs_prev = b->rs_prev;
  b->rs_prev = b->rs_next = nullptr;
  b->rs_slot = -1;
}

void UdpTransport::wheel_link(MsgBuff* b, int slot) {
  b->rs_slot = static_cast<int16_t>(slot);
  b->rs_prev = nullptr;
  b->rs_next = resend_slots_[slot];
  if (b->rs_next) b->rs_next->rs_prev = b;
  resend_slots_[slot] = b;
}

// Ends a send. If an acknowledgement or a death came while the buffer was marked queued, the ring
// has already let go of it and it is freed here; otherwise it waits on the wheel for its resend.
void UdpTransport::retire(MsgBuff* b) {
  if (msg_unsequenced(b->msg()->type)) return free_buff(b);
  std::unique_lock<std::mutex> g(send_mtx_);
  if (b->acked.load()) {
    g.unlock();
    return free_buff(b);
  }
  b->queued.store(0);
  // The wait grows with each resend: 20 ticks after the first send, 40 after the second, up to 160
  // once resend has reached its limit of 7.
  wheel_link(b, (tick_.load() + 20 * (b->resend + 1)) % WHEEL);
}

bool UdpTransport::send_once(int k) {
  if (cfg_.merge) return send_merged_once(k);
  MsgBuff* b;
  {
    std::lock_guard<std::mutex> g(queue_mtx_);
    uint16_t& wake = peers_[0].round;  // this transport's wake-up count (slot 0 holds no peer)
    // Lane 0 is looked at first except at every fifth call (0, 5, 10 and so on), so steady traffic
    // on lane 0 can't starve lane 1.
    int first = wake++ % 5 == 0 ? 1 : 0;
    b = queue_[first].pop();
    if (!b) b = queue_[1 - first].pop();
    if (b) cnt_.send_queue_depth.fetch_sub(1);
  }
  if (!b) return false;
  // Acknowledged, or its peer died, while it stood in the queue: nothing else refers to it any
  // more.
  if (b->acked.load()) {
    free_buff(b);
    return true;
  }
  send_chain(k, b);
  retire(b);
  return true;
}

bool UdpTransport::send_merged_once(int k) {
  // Each send thread keeps its own place in the round of peers, one for each transport it has
  // served. Starting at the gate number spreads the threads over different peers.
  thread_local std::vector<std::pair<UdpTransport*, int>> positions;
  int* pos = nullptr;
  for (auto& p : positions)
    if (p.first == this) pos = &p.second;
  if (!pos) {
    positions.emplace_back(this, k);
    pos = &positions.back().second;
  }
  MsgBuff* list = nullptr;
  MsgBuff** tail = &list;
  int taken = 0;
  {
    std::lock_guard<std::mutex> g(queue_mtx_);
    // Stops at the first peer that has something queued, so one pass serves one node; the next
    // pass starts with the peer after it.
    for (int visited = 0; visited < cfg_.node_num && !list; visited++) {
      uint16_t peer = static_cast<uint16_t>(*pos % cfg_.node_num + 1);
      *pos = (*pos + 1) % cfg_.node_num;
      PeerCtl& p = peers_[peer];
      for (;;) {
        int first = p.round++ % 5 == 0 ? 1 : 0;
        MsgBuff* m = p.send[first].merge_q.pop();
        if (!m) m = p.send[1 - first].merge_q.pop();
        if (!m) break;
        *tail = m;
        tail = &m->next;
        taken++;
        // A message this large ends the collection for the pass; what is queued behind it stays
        // for a later one.
        if (m->msg()->length > 4095) break;
      }
    }
    cnt_.send_queue_depth.fetch_sub(taken);
  }
  if (!list) return false;
  MsgBuff* merged = alloc_lbuff();
  Msg* mh = merged->msg();
  auto reset = [&]() {
    memset(mh, 0, MSG_HEAD_SIZE);
    mh->type = MSG_MERGED;
    mh->frag_num = 1;
    mh->length = MSG_HEAD_SIZE;
  };
  reset();
  uint32_t s = 0;
  auto flush = [&]() {
    if (s == 0) return;
    uint16_t node = mh->dst_node;
    send_raw(choose_gate(node, k), node, mh);
    reset();
    s = 0;
  };
  // With lengths 1000, 3000 and 200, the first two share a datagram (4000 of 4096 bytes). The
  // third would make 4200, so the datagram is flushed and the third goes out alone. A message with
  // no fitting neighbour is sent without a merged head.
  for (MsgBuff* m = list; m;) {
    // Read before retire(), which may free m or hand it to the resend wheel.
    MsgBuff* next = m->next;
    m->next = nullptr;
    if (m->acked.load()) {
      free_buff(m);
      m = next;
      continue;
    }
    Msg* h = m->msg();
    uint32_t len = h->length;
    // A split message never shares a datagram: its pieces follow its head.
    bool whole = m->next_frag == nullptr && len <= kMergeRoom;
    bool pack = false;
    if (whole && s != 0 && h->dst_node != mh->dst_node) flush();
    if (whole && s + len <= kMergeRoom) {
      MsgBuff* n2 = next;
      while (n2 && n2->acked.load()) n2 = n2->next;
      pack = s != 0 || (n2 && n2->next_frag == nullptr && len + n2->msg()->length <= kMergeRoom);
    } else {
      // What is already packed goes out first, so that the messages keep their order.
      flush();
    }
    if (pack) {
      h->frag_num = 1;
      h->frag_idx = 0;
      h->src_node = cfg_.my_id;
      // Packed messages carry no checksum of their own; the one of the merged datagram covers
      // them.
      h->crc = 0;
      memcpy(merged->bytes() + mh->length, h, len);
      mh->dst_node = h->dst_node;
      mh->length += len;
      s += len;
    } else {
      send_chain(k, m);
    }
    // Allowed before the merged datagram is sent, because the bytes have been copied into it.
    retire(m);
    m = next;
  }
  flush();
  free_buff(merged);
  return true;
}

void UdpTransport::send_loop() {
  int k = next_send_gate_.fetch_add(1) % cfg_.gate_num;
  send_loop_on_.store(true);
  while (!stopping_.load()) {
    // sem_timedwait takes an absolute time of the real-time clock. The 100 ms limit lets the loop
    // notice stopping_ even when nothing is posted.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 100 * 1000 * 1000;
    if (ts.tv_nsec >= 1000000000) ts.tv_sec++, ts.tv_nsec -= 1000000000;
    if (sem_timedwait(&send_sema_, &ts) != 0) continue;
    guarded([&] {
      // Without merging each queued message posted the semaphore once, so one wake-up sends one
      // message. With merging a pass takes several, so the thread runs until the queues are empty
      // and later wake-ups may find nothing.
      while (send_once(k) && cfg_.merge) {
      }
    });
  }
}

// ---- Receiving

bool UdpTransport::valid_frag_fields(const Msg* m) const {
  if (m->frag_num == 1 && m->frag_idx == 0) return true;
  if (msg_frag_head(m->type) == 0) return false;
  if (m->frag_idx == 0) return m->frag_num >= 2 && m->frag_num <= MSG_FRAGS_MAX;
  return m->frag_idx < MSG_FRAGS_MAX;
}

// Returns false when nothing was read, true when a datagram was taken, even if it was then
// dropped. The buffer is either passed to handle_msg_buff or freed here.
bool UdpTransport::recv_once(int k, int timeout_ms) {
  if (k >= static_cast<int>(recv_fd_.size())) return false;
  pollfd pfd{recv_fd_[k], POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return false;
  MsgBuff* b = alloc_lbuff();
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n = recvfrom(recv_fd_[k], b->bytes(), b->cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
  if (n <= 0) {
    free_buff(b);
    return n == 0;
  }
  Msg* m = b->msg();
  if (mute_.load() & (1u << k)) {  // a muted gate hears nothing either
    cnt_.filter_drop_num++;
    free_buff(b);
    return true;
  }
  auto drop = [&](std::atomic<uint64_t>& counter) {
    counter++;
    free_buff(b);
    return true;
  };
  // The announced length must fit in what really arrived, because the checksum and all later
  // copies rely on it.
  if (n < MSG_HEAD_SIZE || m->length < static_cast<uint32_t>(MSG_HEAD_SIZE) || m->length > static_cast<uint64_t>(n))
    return drop(cnt_.foreign_num);
  uint16_t src = m->src_node;
  int gate = m->gate_prio & 0x3F;
  if (!known_peer(src) || src == cfg_.my_id || m->dst_node != cfg_.my_id || gate >= cfg_.gate_num || m->type == 0 ||
      m->type > MSG_TYPE_MAX)
    return drop(cnt_.foreign_num);
  CluGate& g = cfg_.nodes[src].gates[gate];
  // Peers send from their gate port plus 10, as open_sockets binds it: a gate on port 7000 must be
  // heard from 7010. Ports are kept in network order, so they are converted before adding.
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != static_cast<uint32_t>(g.addr) ||
      ntohs(from.sin_port) != static_cast<uint16_t>(ntohs(g.port) + 10))
    return drop(cnt_.foreign_num);
  if (cfg_.have_crc) {
    uint16_t saved = m->crc;
    m->crc = 0;
    if (crc(m, m->length) != saved) return drop(cnt_.crc_err_num);
  }
  if (!valid_frag_fields(m)) return drop(cnt_.foreign_num);
  cnt_.recv_msg_num++;
  CluNode& node = cfg_.nodes[src];
  // A valid datagram proves that the peer and this gate work, but types up to 5 do not reset the
  // node's own miss count.
  if (m->type > 5) node.heart_miss = 0;
  g.miss = 0;
  g.alive = 1;
  if (m->type != MSG_MERGED) {
    handle_msg_buff(msg_lane(m), b);
    return true;
  }
  cnt_.merged_recv_num++;
  uint32_t len = m->length;
  for (uint32_t off = MSG_HEAD_SIZE; off + MSG_HEAD_SIZE <= len;) {
    Msg pm;
    // The head is copied out because a packed message may start at any offset, aligned or not.
    memcpy(&pm, b->bytes() + off, MSG_HEAD_SIZE);
    // Without a valid length the start of the next message is unknown, so the rest of the datagram
    // is given up. A message refused for other fields is merely skipped.
    if (pm.length < static_cast<uint32_t>(MSG_HEAD_SIZE) || pm.length > len - off) {
      cnt_.foreign_num++;
      break;
    }
    if (pm.src_node == src && pm.dst_node == cfg_.my_id && pm.type != 0 && pm.type < MSG_MERGED && pm.frag_num == 1 &&
        pm.frag_idx == 0) {
      MsgBuff* c = alloc_buff(pm.length);
      memcpy(c->bytes(), b->bytes() + off, pm.length);
      handle_msg_buff(msg_lane(&pm), c);
    } else {
      cnt_.foreign_num++;
    }
    off += pm.length;
  }
  free_buff(b);
  return true;
}

void UdpTransport::recv_loop() {
  int k = next_recv_gate_.fetch_add(1) % cfg_.gate_num;
  while (!stopping_.load()) guarded([&] { recv_once(k, 100); });
}

// frag_num of a stored head counts down as pieces arrive, so 1 means that nothing is missing; a
// list that starts with a later piece still lacks its head.
bool UdpTransport::slot_complete(MsgBuff* first) const {
  return first && first->msg()->frag_idx == 0 && first->msg()->frag_num == 1;
}

// The acknowledgement wheel works like the resend wheel but links whole receive lanes; both of its
// functions need recv_mtx_.
void UdpTransport::delay_unlink(RecvCtl& c) {
  if (c.d_slot < 0) return;
  if (c.d_prev) c.d_prev->d_next = c.d_next;
  else delay_slots_[c.d_slot] = c.d_next;
  if (c.d_next) c.d_next->d_prev = c.d_prev;
  c.d_prev = c.d_next = nullptr;
  c.d_slot = -1;
}

void UdpTransport::delay_link(RecvCtl& c, int slot) {
  c.d_slot = static_cast<int16_t>(slot);
  c.d_prev = nullptr;
  c.d_next = delay_slots_[slot];
  if (c.d_next) c.d_next->d_prev = &c;
  delay_slots_[slot] = &c;
}

void UdpTransport::send_ack(RecvCtl& ctl, uint32_t n) {
  MsgBuff* a = alloc_sbuff();
  Msg* m = a->msg();
  memset(m, 0, MSG_HEAD_SIZE);
  m->type = MSG_SLIP;
  m->src_node = cfg_.my_id;
  m->dst_node = ctl.peer;
  // The lane goes into the class bits, where on_msg_slip reads it to find the send lane being
  // acknowledged.
  m->gate_prio = static_cast<uint8_t>(ctl.lane << 6);
  m->frag_num = 1;
  m->length = MSG_HEAD_SIZE;
  m->seq = n;
  // Acknowledgements overtake queued data.
  enqueue(ctl.peer, 0, a, true);
}

// Every eighth number is acknowledged at once, others 5 ticks after the latest delivery. After 1,
// 2 and 3 a single acknowledgement of 3 follows; if 4 to 8 arrive in time, 8 covers them all.
void UdpTransport::ack_rule(RecvCtl& ctl, uint32_t s) {
  if (s % 8 == 0) {
    delay_unlink(ctl);
    ctl.acked = s;
    send_ack(ctl, s);
  } else {
    delay_unlink(ctl);
    delay_link(ctl, (tick_.load() + 5) % WHEEL);
  }
}

// Takes ownership of buff. Sequenced messages are delivered under recv_mtx_, which keeps a lane's
// messages in order even when several receive threads run.
void UdpTransport::handle_msg_buff(int lane, MsgBuff* buff) {
  Msg* m = buff->msg();
  if (m->type == MSG_SLIP) {  // only from an alive source
    if (alive(m->src_node)) on_msg_slip(m);
    return free_buff(buff);
  }
  if (msg_unsequenced(m->type)) return deliver(buff);
  // Posted messages are class 1 or above: a class-0 state notice is a
  // master's raw word to a node it holds dead.
  if (m->type == MSG_STAT_NOT && msg_class(m) == 0) return deliver(buff);
  uint16_t src = m->src_node;
  // A sequenced message from a node not held alive is dropped, except for types 11 to 17.
  if (!alive(src) && !(m->type >= 11 && m->type <= 17)) return free_buff(buff);
  if (!known_peer(src)) return free_buff(buff);
  std::lock_guard<std::mutex> g(recv_mtx_);
  RecvCtl& ctl = peers_[src].recv[lane & 1];
  uint32_t d = ctl.delivered, e = m->seq;
  if (!ahead(e, d)) {
    cnt_.total_discard_num++;
    // A repeated message usually means that the acknowledgement was lost, so it is sent again;
    // otherwise the peer would go on resending.
    send_ack(ctl, d);
    return free_buff(buff);
  }
  // Further ahead than a full window allows; storing it could hit the slot of another undelivered
  // message.
  if (e - d > 254) {
    cnt_.sn_err_num++;
    printf("MsgSnErr(%d %d %d %d %d)\r\n", src, m->type, static_cast<int>(d), static_cast<int>(ctl.high),
           static_cast<int>(e));
    return free_buff(buff);
  }
  if (ahead(e, ctl.high)) ctl.high = e;
  MsgBuff*& slot = ctl.ring[e % RING];
  buff->next_frag = nullptr;
  if (m->frag_idx == 0 && m->frag_num == 1) {
    if (slot) {
      cnt_.total_discard_num++;
      return free_buff(buff);
    }
    slot = buff;
  } else if (m->frag_idx == 0) {
    if (!slot) {
      slot = buff;
    } else if (slot->msg()->frag_idx == 0) {
      cnt_.total_discard_num++;
      return free_buff(buff);
    } else {
      // The head came after some of its pieces. With frag_num 4 and two pieces waiting it becomes
      // 2: the head and one piece still missing.
      int pieces = 0;
      for (MsgBuff* p = slot; p; p = p->next_frag) pieces++;
      if (pieces > m->frag_num - 1) {  // more pieces than the head announces
        cnt_.foreign_num++;
        return free_buff(buff);
      }
      m->frag_num = static_cast<uint16_t>(m->frag_num - pieces);
      buff->next_frag = slot;
      slot = buff;
    }
  } else {
    MsgBuff** at = &slot;
    bool has_head = slot && slot->msg()->frag_idx == 0;
    if (has_head && slot->msg()->frag_num <= 1) {  // the head expects no more pieces
      cnt_.foreign_num++;
      return free_buff(buff);
    }
    while (*at && (*at)->msg()->frag_idx < m->frag_idx) at = &(*at)->next_frag;
    if (*at && (*at)->msg()->frag_idx == m->frag_idx) {
      cnt_.total_discard_num++;
      return free_buff(buff);
    }
    buff->next_frag = *at;
    *at = buff;
    if (has_head) slot->msg()->frag_num--;
  }
  // Delivery starts only at the number after the last delivered one. With 5 delivered, a complete
  // 7 stays in the ring; when 6 is complete, both go out in the loop below.
  if (!slot_complete(slot) || e - d != 1) return;
  MsgBuff* head = slot;
  slot = nullptr;
  for (;;) {
    // Read before deliver(), which takes the buffer over and may free it.
    uint32_t s = head->msg()->seq;
    deliver(head);
    ctl.delivered = s;
    ack_rule(ctl, s);
    MsgBuff*& next = ctl.ring[(s + 1) % RING];
    if (!slot_complete(next)) break;
    head = next;
    next = nullptr;
  }
}

// Acknowledgements are cumulative: with last_ack 3, an acknowledgement of 6 releases 4, 5 and 6.
// An old or repeated one changes nothing.
void UdpTransport::on_msg_slip(const Msg* ack) {
  uint16_t node = ack->src_node;
  if (!known_peer(node)) return;
  int lane = (ack->gate_prio >> 6) & 1;
  Waiter* wake = nullptr;
  {
    std::lock_guard<std::mutex> g(send_mtx_);
    SendLane& l = peers_[node].send[lane];
    uint32_t a = l.last_ack, n = ack->seq;
    // An acknowledgement beyond what was sent is foreign: taking it would
    // break the window arithmetic.
    if (!ahead(n, a) || n - a > l.last_seq - a) return;
    // Compares with != because the numbers may wrap between a and n.
    for (uint32_t i = a + 1; i != n + 1; i++) {
      MsgBuff*& b = l.ring[i % RING];
      if (!b) continue;
      wheel_unlink(b);
      // A queued buffer is still in the hands of a sender, which frees it when it sees the mark;
      // others are only in the ring and are freed here.
      if (b->queued.load()) b->acked.store(1);
      else free_buff(b);
      b = nullptr;
    }
    l.last_ack = n;
    if (l.waiters && l.last_seq - l.last_ack < static_cast<uint32_t>(cfg_.max_send_win)) {
      // All waiters are woken even if one place is free; each tests the window again under
      // send_mtx_, and those that find it full queue up again.
      wake = l.waiters;
      l.waiters = nullptr;
    }
    // Woken under send_mtx_: a waiter unlinks itself only under it, so the
    // records stay valid while they are posted.
    for (Waiter* w = wake; w;) {
      Waiter* next = w->next;
      w->next = nullptr;
      std::lock_guard<std::mutex> wg(w->m);
      w->woken = true;
      w->cv.notify_all();
      w = next;
    }
  }
}

// Needs recv_mtx_. Incomplete and out-of-order messages are freed with the numbers set to 0, so
// the next connection starts with message 1.
void UdpTransport::reset_recv(RecvCtl& c) {
  delay_unlink(c);
  for (MsgBuff*& b : c.ring) {
    if (b) free_buff(b);
    b = nullptr;
  }
  c.high = c.delivered = c.acked = 0;
}

// Drops all sequenced traffic with a dead node in both directions. The send side is finished
// before recv_mtx_ is taken, so the two locks are never held together here.
void UdpTransport::on_node_dead(uint16_t node) {
  if (!known_peer(node)) return;
  PeerCtl& p = peers_[node];
  {
    std::lock_guard<std::mutex> g(send_mtx_);
    for (SendLane& l : p.send) {
      // Makes posters still waiting for a place give up even if the node is alive again when they
      // look.
      l.gen++;
      for (Waiter* w = l.waiters; w;) {
        Waiter* next = w->next;
        std::lock_guard<std::mutex> wg(w->m);
        w->woken = true;
        w->cv.notify_all();
        w = next;
      }
      for (MsgBuff*& b : l.ring) {
        if (!b) continue;
        wheel_unlink(b);
        if (b->queued.load()) b->acked.store(1);
        else free_buff(b);
        b = nullptr;
      }
      l.last_seq = l.last_ack = 0;
    }
    // Buffers still in the merge queues are freed here. One that a sender has already taken out is
    // freed by its retire(), which sees the acked mark.
    std::lock_guard<std::mutex> q(queue_mtx_);
    for (SendLane& l : p.send)
      while (MsgBuff* b = l.merge_q.pop()) {
        cnt_.send_queue_depth.fetch_sub(1);
        free_buff(b);
      }
  }
  std::lock_guard<std::mutex> g(recv_mtx_);
  for (RecvCtl& c : p.recv) reset_recv(c);
}

// ---- Timers

void UdpTransport::tick() {
  uint16_t t = static_cast<uint16_t>(tick_.fetch_add(1) + 1);
  int slot = t % WHEEL;
  {
    std::lock_guard<std::mutex> g(recv_mtx_);
    while (RecvCtl* c = delay_slots_[slot]) {
      delay_unlink(*c);
      // Nothing is sent if the last delivery has been acknowledged already.
      if (c->delivered != c->acked) {
        c->acked = c->delivered;
        send_ack(*c, c->acked);
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(send_mtx_);
    while (MsgBuff* b = resend_slots_[slot]) {
      wheel_unlink(b);
      // The limit keeps the longest wait at 160 ticks; the resending itself goes on until an
      // acknowledgement or the peer's death.
      if (b->resend < 7) b->resend++;
      b->next = nullptr;
      cnt_.total_resend_num++;
      // Queued under send_mtx_, as in post(), so an acknowledgement can't find the buffer off the
      // wheel and not yet marked queued.
      enqueue(b->msg()->dst_node, msg_lane(b->msg()), b, false);
    }
  }
  if (cfg_.filter.on()) release_delayed(false);
}

void UdpTransport::maint_loop() {
  auto next = std::chrono::steady_clock::now();
  while (!stopping_.load()) {
    // The deadline advances by a fixed step, so short delays don't add up; ticks missed in a short
    // stall run one after another.
    next += std::chrono::microseconds(cfg_.tick_us);
    std::this_thread::sleep_until(next);
    auto now = std::chrono::steady_clock::now();
    // After a long stall, catch up at most one wheel turn.
    if (now - next > std::chrono::microseconds(cfg_.tick_us) * WHEEL) next = now;
    guarded([&] { tick(); });
  }
}

bool UdpTransport::open_sockets(std::string* error) {
  const CluNode& me = cfg_.nodes[cfg_.my_id];
  for (int k = 0; k < cfg_.gate_num; k++) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = static_cast<uint32_t>(me.gates[k].addr);
    a.sin_port = me.gates[k].port;
    int r = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Stored before binding, so that the destructor closes the descriptors even when a later step
    // fails. With every gate opened, index k in both vectors is gate k.
    if (r >= 0) recv_fd_.push_back(r);
    if (s >= 0) send_fd_.push_back(s);
    int rcvbuf = 2097152;
    if (r >= 0) setsockopt(r, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    bool ok = r >= 0 && s >= 0 && bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Sending uses a second socket on the gate port plus 10, the source port that recv_once of the
    // peer checks.
    a.sin_port = htons(static_cast<uint16_t>(ntohs(me.gates[k].port) + 10));
    ok = ok && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok) {
      char addr[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &a.sin_addr, addr, sizeof addr);
      if (error) *error = std::string("cannot bind gate ") + addr + ":" + std::to_string(ntohs(me.gates[k].port)) + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

void UdpTransport::start_threads() {
  send_loop_on_.store(true);  // what is posted before the loop runs waits for it
  for (int k = 0; k < cfg_.gate_num; k++) {
    threads_.emplace_back([this] { send_loop(); });
    threads_.emplace_back([this] { recv_loop(); });
  }
  threads_.emplace_back([this] { maint_loop(); });
}

// Joins a fragment chain into one new buffer and leaves the chain to the caller. Each piece
// repeats the type's head of hs bytes, and only the first copy is kept: with hs 32 and lengths
// 1000, 1000 and 500 the result has 1000 + 968 + 468 = 2436 bytes. Returns null for a type that
// can't be split, a piece shorter than hs or too many pieces.
MsgBuff* UdpTransport::merge_buffs(MsgBuff* head) {
  const Msg* h = head->msg();
  uint32_t hs = static_cast<uint32_t>(msg_frag_head(h->type));
  if (hs == 0) return nullptr;
  uint64_t total = hs;
  int pieces = 0;
  for (MsgBuff* p = head; p; p = p->next_frag) {
    if (p->msg()->length < hs || ++pieces > MSG_FRAGS_MAX) return nullptr;
    total += p->msg()->length - hs;
  }
  auto* j = static_cast<MsgBuff*>(mc_alloc(&mem_->mem.head, sizeof(MsgBuff) + total));
  memset(static_cast<void*>(j), 0, sizeof(MsgBuff));
  j->owner = this;
  j->cap = static_cast<uint32_t>(total);
  // Kind 0 makes free_buff return it to the allocator, since its size fits neither pool.
  j->kind = 0;
  j->rs_slot = -1;
  memcpy(j->bytes(), head->bytes(), head->msg()->length);
  uint32_t at = head->msg()->length;
  for (MsgBuff* p = head->next_frag; p; p = p->next_frag) {
    uint32_t n = p->msg()->length - hs;
    memcpy(j->bytes() + at, p->bytes() + hs, n);
    at += n;
  }
  j->msg()->length = static_cast<uint32_t>(total);
  j->msg()->frag_num = 1;
  return j;
}

// ---- Reports

std::vector<Msg> UdpTransport::queued_heads() {
  std::vector<Msg> out;
  std::lock_guard<std::mutex> g(queue_mtx_);
  for (Fifo& q : queue_)
    for (MsgBuff* b = q.head; b; b = b->next) out.push_back(*b->msg());
  for (PeerCtl& p : peers_)
    for (SendLane& l : p.send)
      for (MsgBuff* b = l.merge_q.head; b; b = b->next) out.push_back(*b->msg());
  return out;
}

// The lane is masked to 0 or 1, and an unknown node gives 0, as in the two functions after it.
uint32_t UdpTransport::sent_seq(uint16_t node, int lane) {
  std::lock_guard<std::mutex> g(send_mtx_);
  return known_peer(node) ? peers_[node].send[lane & 1].last_seq : 0;
}

uint32_t UdpTransport::acked_seq(uint16_t node, int lane) {
  std::lock_guard<std::mutex> g(send_mtx_);
  return known_peer(node) ? peers_[node].send[lane & 1].last_ack : 0;
}

uint32_t UdpTransport::delivered_seq(uint16_t node, int lane) {
  std::lock_guard<std::mutex> g(recv_mtx_);
  return known_peer(node) ? peers_[node].recv[lane & 1].delivered : 0;
}

int UdpTransport::waiting_posters(uint16_t node) {
  std::lock_guard<std::mutex> g(send_mtx_);
  int n = 0;
  if (known_peer(node))
    for (SendLane& l : peers_[node].send)
      for (Waiter* w = l.waiters; w; w = w->next) n++;
  return n;
}

// ---- The server's transport

namespace {

void udp_send_daem(Thd*) { g_udp->send_loop(); }
void udp_read_daem(Thd*) { g_udp->recv_loop(); }
void udp_maint_daem(Thd*) { g_udp->maint_loop(); }

void post_task(void* data) {
  auto* b = static_cast<MsgBuff*>(data);
  // The task carries only the buffer, so its dst_node must be filled in before the task is queued.
  b->owner->post(b->msg()->dst_node, b);
}

// The lock messages over the transport; answers to this node are delivered
// on the calling thread like any message to the own node.
void glock_send(uint16_t node, MsgHead* msg) { udp_post_copy(node, msg); }

}  // namespace

// The caller keeps msg. Without a transport, or with a length outside the head size and the
// configured maximum, the message is dropped silently. The copy is sent as a single unsplit
// message.
void udp_post_copy(uint16_t node, const MsgHead* msg) {
  if (!g_udp || msg->length < sizeof(MsgHead) || msg->length > static_cast<uint32_t>(clu_cfg.max_msg_size)) return;
  MsgBuff* b = g_udp->alloc_buff(msg->length);
  memcpy(b->bytes(), msg, msg->length);
  b->msg()->frag_num = 1;
  b->msg()->frag_idx = 0;
  g_udp->post(node, b);
}

void init_upd_comm() {
  UdpConfig c;
  c.my_id = my_node_id();
  c.nodes = clu_nodes;
  c.node_num = clu_node_num;
  c.max_nodes = max_node_num;
  c.gate_num = clu_cfg.msg_gate_num;
  c.max_send_win = clu_cfg.max_send_win;
  c.have_crc = clu_cfg.msg_have_crc;
  c.merge = clu_cfg.merge_small_msg;
  c.msg_size = clu_cfg.max_msg_size;
  // The configured timeout covers ten ticks; the constructor raises a tick below 100 microseconds
  // to 100.
  c.tick_us = clu_cfg.msg_timeout / 10;
  c.filter = parse_udp_filter(g_msg_test_filter);
  // A single node sends nothing: its pools fill on demand.
  c.prefill = clu_node_num >= 2;
  // Created even for a single node, whose messages to itself are delivered without sockets.
  g_udp = new UdpTransport(c);
  set_task_handler(TASK_CLU_MSG, [](void* d) { msg_handler2(static_cast<MsgBuff*>(d)); });
  set_task_handler(TASK_MSG_POST, post_task);
  if (clu_node_num < 2) return;
  std::string error;
  // Sockets come before the threads made below, which use them through g_udp from their first
  // round.
  if (!g_udp->open_sockets(&error)) {
    // A gate another process holds stays held on a restart.
    reg_sys_trace("UDP_COMM", "%s", error.c_str());
    printf("%s\r\n", error.c_str());
    sys_exit(3);
  }
  g_glock_net.send = glock_send;
  set_thd_body(THD_UDP_SEND, udp_send_daem);
  set_thd_body(THD_UDP_RECV, udp_read_daem);
  set_thd_body(THD_UDP_MAINT, udp_maint_daem);
  make_udp_send_thd(clu_cfg.msg_gate_num);
  make_udp_recv_thd(clu_cfg.msg_gate_num);
  make_udp_maint_thd(1);
}

// Returns the buffer to the transport that made it, since its pool and counts belong to that one.
void free_udp_buff(MsgBuff* buff) {
  if (buff) buff->owner->free_buff(buff);
}

void udp_post_msg(uint16_t node, MsgBuff* buff) { g_udp->post(node, buff); }

void udp_on_node_dead(uint16_t node) {
  if (g_udp) g_udp->on_node_dead(node);
}

void print_resend_num() {
  if (!g_udp) return;
  static uint64_t last[4];
  UdpCounters& c = g_udp->counters();
  uint64_t now[4] = {c.total_resend_num.load(), c.total_discard_num.load(),
                     static_cast<uint64_t>(c.lmsg_buff_max.load()), static_cast<uint64_t>(c.smsg_buff_max.load())};
  const char* fmt[4] = {"Resend:%s \r\n", "Discard:%s \r\n", "lmsg_buff_max:%s \r\n", "smsg_buff_max:%s \r\n"};
  for (int i = 0; i < 4; i++) {
    if (now[i] == last[i]) continue;
    // Remembered even when printing is off, so that switching it on later does not report old
    // changes.
    last[i] = now[i];
    if (g_debug_print) printf(fmt[i], std::to_string(now[i]).c_str());
  }
}
