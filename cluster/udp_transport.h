// The UDP transport: cluster messages between the nodes of cluster.ini as
// datagrams, made reliable and ordered per peer. Every sequenced message gets
// a number on its lane, is kept until the peer acknowledges it and is resent
// on a timer wheel (20, 40, ... 160 ticks, without limit); the receiver
// delivers strictly in order through a 256-slot reorder ring, acknowledges
// cumulatively (every 8th message at once, else 5 ticks later) and answers
// duplicates with the last number delivered. Messages larger than a datagram
// travel as fragment chains; with merge on, small messages to one peer share
// a datagram (type 64). Control types 1 to 10 bypass sequencing.
//
// All state of one transport (lanes, rings, wheels, pools, sockets) is in
// one UdpTransport, so that tests and benchmarks run two in one process.
// Peers are the nodes of the node table and nothing else: a datagram is
// accepted only from the claimed source's gate address with the port plus
// 10, addressed to this node, with a length, type and fragment fields that
// fit; anything else is dropped and counted.
//
// Locks, taken in this order: recv_mtx_ (receive lanes, delay-ack wheel),
// send_mtx_ (send lanes, their waiters, resend wheel), queue_mtx_ (send
// queues, merge queues, depth); pool_mtx_ innermost. Delivery runs the
// receive handlers under recv_mtx_: they may post but must not wait.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_msg.h"
#include "storage/remote_call.h"

// Test filter in the raw send path: rates per thousand datagrams; all 0 is
// off. Dropped datagrams are not sent, duplicated ones twice, delayed ones
// held back (64 at most) and sent after later datagrams. A muted gate (bit j
// of mute_gates: gate j) sends nothing and drops what it receives, as a gate
// whose link is down.
struct UdpFilter {
  int drop = 0, dup = 0, delay = 0;
  uint64_t seed = 0;
  uint32_t mute_gates = 0;
  bool on() const { return drop > 0 || dup > 0 || delay > 0; }
};
// Parses "drop,dup,delay,seed,mute" (the qova.ini setting msg_test_filter;
// seed and mute may be left out); an empty or malformed text gives the
// filter off.
UdpFilter parse_udp_filter(const char* text);

struct UdpConfig {
  uint16_t my_id = 1;
  CluNode* nodes = nullptr;  // the node table by id (clu_nodes in the server)
  int node_num = 1;          // highest node id in use
  int max_nodes = 1;         // node slots; ids 1..max_nodes
  int gate_num = 1;
  int max_send_win = 128;    // capped to 1..254
  bool have_crc = false;
  bool merge = false;
  int msg_size = 32768;      // largest datagram; 4120 at least with merge
  int tick_us = 1000;        // timer tick
  int pool_num = 4096;       // pooled buffers per size class
  bool prefill = true;       // fill the pools at once
  UdpFilter filter;
  // Receives every complete message in order; takes over the buffer.
  // msg_handler1 when empty.
  std::function<void(MsgBuff*)> deliver;
};

struct UdpCounters {
  std::atomic<uint64_t> send_msg_num{0}, recv_msg_num{0}, total_resend_num{0}, total_discard_num{0};
  std::atomic<uint64_t> foreign_num{0};    // datagrams dropped for sender, target, length or fields
  std::atomic<uint64_t> crc_err_num{0};
  std::atomic<uint64_t> sn_err_num{0};     // more than 254 ahead
  std::atomic<uint64_t> merged_recv_num{0};  // type-64 datagrams received
  std::atomic<uint64_t> filter_drop_num{0}, filter_dup_num{0}, filter_delay_num{0};
  std::atomic<int32_t> smsg_buff_num{0}, lmsg_buff_num{0};
  std::atomic<int32_t> smsg_buff_max{0}, lmsg_buff_max{0};
  std::atomic<int32_t> send_queue_depth{0}, max_send_depth{0};
};

class UdpTransport {
 public:
  explicit UdpTransport(const UdpConfig& cfg);
  ~UdpTransport();  // stops and joins its own threads, frees every buffer
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  const UdpConfig& config() const { return cfg_; }
  uint16_t my_id() const { return cfg_.my_id; }
  UdpCounters& counters() { return cnt_; }

  // Binds a receive and a send socket per gate of this node (2 MB receive
  // buffer; the send socket on the port plus 10). False with a reason.
  bool open_sockets(std::string* error);
  // Starts gate_num send and receive threads and the timer thread of its own.
  void start_threads();
  // Thread bodies, also run by the server's own threads; each returns after
  // stop(). The gate of a send or receive body is taken in start order.
  void send_loop();
  void recv_loop();
  void maint_loop();
  // Ends the loops and wakes every waiting poster.
  void stop();

  // Buffers with a zeroed header. Raise the memory error when the memory
  // context is exhausted.
  MsgBuff* alloc_sbuff();
  MsgBuff* alloc_lbuff();
  // A buffer of at least size bytes of message room (small or large).
  MsgBuff* alloc_buff(uint32_t size);
  // Returns a buffer and its whole fragment chain.
  void free_buff(MsgBuff* buff);
  static constexpr uint32_t SMALL_ROOM = 464;

  // Sends, queues or delivers one message whose type, body and length are
  // filled; takes over the buffer in every case. A sequenced message goes out
  // on the calling thread once a send loop runs (see sends_direct()), other
  // messages through the send loop. A sequenced message to a peer that is
  // not alive is dropped; with the peer's window full the caller waits until
  // an acknowledgement makes room or the peer is declared dead (then the
  // message is dropped). A message to this node is delivered on the calling
  // thread with sequence 0.
  void post(uint16_t node, MsgBuff* buff);
  // Sends one datagram at once from the caller's memory (detection and
  // heartbeat messages).
  void send_raw(int gate, uint16_t node, Msg* msg);
  // Mutes (or, with 0, unmutes) the gates of the filter's mask at run time.
  void set_mute_gates(uint32_t mask) { mute_.store(mask); }

  // Receive sequencing of one datagram's message on lane (0 or 1) of its
  // source; takes over the buffer.
  void handle_msg_buff(int lane, MsgBuff* buff);
  // An acknowledgement arrived (from an alive source).
  void on_msg_slip(const Msg* ack);
  // Empties the peer's lanes, drops what waits for it and wakes its posters;
  // both sides start again from sequence 1.
  void on_node_dead(uint16_t node);
  // One timer tick: delayed acknowledgements and resends of this slot.
  void tick();
  // One round of a send thread on gate k (no waiting); false when nothing
  // was queued. Tests drive it directly.
  bool send_once(int k);
  // Receives at most one datagram on gate k within timeout_ms; false when
  // none came.
  bool recv_once(int k, int timeout_ms);

  // Joins a fragment chain into one new buffer (kind 0); null when the
  // pieces are malformed. The pieces stay with the caller.
  MsgBuff* merge_buffs(MsgBuff* head);

  // For tests and reports: a copy of every header queued for sending, in
  // queue order (global queues, then the peers' merge queues).
  std::vector<Msg> queued_heads();
  // Last sequence numbers of the send lane (assigned, acknowledged) and the
  // receive lane (delivered) of a peer.
  uint32_t sent_seq(uint16_t node, int lane);
  uint32_t acked_seq(uint16_t node, int lane);
  uint32_t delivered_seq(uint16_t node, int lane);
  int waiting_posters(uint16_t node);
  uint16_t curr_tick() const { return tick_; }

 private:
  static constexpr int RING = 256, WHEEL = 2048;
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    Waiter* next = nullptr;
  };
  struct Fifo {
    MsgBuff* head = nullptr;
    MsgBuff* tail = nullptr;
    void push_back(MsgBuff* b);
    void push_front(MsgBuff* b);
    MsgBuff* pop();
  };
  struct SendLane {
    uint32_t last_seq = 0, last_ack = 0;
    uint32_t gen = 0;  // raised by a peer death
    Waiter* waiters = nullptr;
    MsgBuff* ring[RING] = {};
    Fifo merge_q;
  };
  struct RecvCtl {
    uint16_t peer = 0;
    int8_t lane = 0;
    uint32_t high = 0, delivered = 0, acked = 0;
    RecvCtl* d_prev = nullptr;
    RecvCtl* d_next = nullptr;
    int16_t d_slot = -1;
    MsgBuff* ring[RING] = {};
  };
  struct PeerCtl {
    SendLane send[2];
    RecvCtl recv[2];
    uint16_t round = 0;
  };

  MsgBuff* alloc_kind(bool large);
  void deliver(MsgBuff* b);
  bool alive(uint16_t node) const;
  bool known_peer(uint16_t node) const;
  void enqueue(uint16_t peer, int lane, MsgBuff* b, bool front);  // REQUIRES: queue_mtx_ not held
  void send_ack(RecvCtl& ctl, uint32_t n);                         // REQUIRES: recv_mtx_
  void ack_rule(RecvCtl& ctl, uint32_t s);                         // REQUIRES: recv_mtx_
  void delay_unlink(RecvCtl& ctl);
  void delay_link(RecvCtl& ctl, int slot);
  void wheel_unlink(MsgBuff* b);  // REQUIRES: send_mtx_
  void wheel_link(MsgBuff* b, int slot);
  void retire(MsgBuff* b);        // after sending
  void send_chain(int gate, MsgBuff* b);
  int choose_gate(uint16_t node, int gate) const;
  void filtered_send(int gate, uint16_t node, const void* data, uint32_t len);
  void socket_send(int gate, uint16_t node, const void* data, uint32_t len);
  void release_delayed(bool all);
  bool slot_complete(MsgBuff* first) const;
  bool valid_frag_fields(const Msg* m) const;
  bool send_merged_once(int k);
  // Sequenced messages go out from the posting thread once a send loop runs
  // (it still carries acknowledgements, resends and the other types); with
  // merge on, or while tests drive send_once() themselves, they are queued.
  bool sends_direct() const { return !cfg_.merge && send_loop_on_.load(std::memory_order_relaxed); }
  void reset_recv(RecvCtl& ctl);

  UdpConfig cfg_;
  UdpCounters cnt_;
  struct BinMemHolder;
  BinMemHolder* mem_;
  std::mutex pool_mtx_;
  MsgBuff* small_free_ = nullptr;
  MsgBuff* large_free_ = nullptr;

  std::mutex recv_mtx_, send_mtx_, queue_mtx_;
  std::vector<PeerCtl> peers_;  // by node id
  Fifo queue_[2];
  sem_t send_sema_;
  MsgBuff* resend_slots_[WHEEL] = {};
  RecvCtl* delay_slots_[WHEEL] = {};
  std::atomic<uint16_t> tick_{0};

  std::vector<int> recv_fd_, send_fd_;
  std::atomic<int> next_send_gate_{0}, next_recv_gate_{0};
  std::atomic<bool> send_loop_on_{false};      // a send loop started or runs
  std::atomic<uint32_t> next_direct_gate_{0};  // gate of the next direct send
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;

  std::mutex filter_mtx_;
  std::atomic<uint32_t> mute_{0};
  std::mt19937_64 rng_;
  struct Held {
    int gate;
    uint16_t node;
    std::vector<unsigned char> bytes;
  };
  std::vector<Held> held_;
};

// The transport of this server process, made by init_upd_comm; null before.
extern UdpTransport* g_udp;
// Start-up: creates the transport from clu_cfg and the node table; with two
// or more node ids also binds the gates and starts the send, receive and
// timer threads, and carries the lock messages (g_glock_net). A gate that
// cannot be bound ends the start (raises).
void init_upd_comm();
// The transport's free operation, wherever a buffer came from.
void free_udp_buff(MsgBuff* buff);
// Posts through g_udp.
void udp_post_msg(uint16_t node, MsgBuff* buff);
// Posts a copy of a message of one datagram (its length in its header)
// through g_udp: dropped without a transport, for a length out of range or
// a node not alive; may wait for room in the node's window.
void udp_post_copy(uint16_t node, const MsgHead* msg);
void udp_on_node_dead(uint16_t node);
// Prints the counters that changed since the last call when debug printing
// is on.
void print_resend_num();
