// The UDP transport: receive sequencing, acknowledgements, windows, resends
// and peer death driven step by step without threads; merging and the checks
// of received datagrams over real loopback sockets; and delivery in order,
// without loss or duplicates, between two transports through a filter that
// drops, duplicates and delays datagrams. Nodes: 2 on 127.0.0.2 and 3 on
// 127.0.0.3 (4 on 127.0.0.4 is a peer of node 3 only, sending by hand).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cluster/clu_msg.h"
#include "cluster/udp_transport.h"
#include "server/task_pool.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "tests/support/server_proc.h"
#include "trans/glock_centre.h"

namespace {

// What is kept of a delivered message once its buffers have been given back. The tests compare
// these values only, never the buffers.
struct Got {
  uint16_t src;
  uint8_t type;
  uint32_t seq;
  uint32_t len;
  int pieces;
  uint64_t n;     // the counter at offset 24
  bool intact;    // the body matches the pattern of its counter
};

// Neighbouring positions differ by 7 and neighbouring counters by 31, so shifted, swapped or
// foreign bytes do not match. For n = 2 and i = 3 the byte is 62 + 21 = 83. The values repeat
// after 256 positions or 256 counters.
unsigned char pattern(uint64_t n, uint32_t i) { return static_cast<unsigned char>((n * 31 + i * 7) & 0xFF); }

// Collects deliveries that may come from a transport's threads while the test thread looks on. The
// mutex guards got, and readers receive a copy, so they can walk it without holding the lock.
struct Inbox {
  std::mutex m;
  std::vector<Got> got;
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return got.size();
  }
  std::vector<Got> copy() {
    std::lock_guard<std::mutex> g(m);
    return got;
  }
  // Takes over the delivered chain: everything needed is read into x first, then the chain is
  // given back through its head, and only then is the lock taken. Neither h nor b may be used
  // after free_buff.
  void take(MsgBuff* b) {
    Got x{};
    const Msg* h = b->msg();
    x.src = h->src_node;
    x.type = h->type;
    x.seq = h->seq;
    x.len = h->length;
    x.intact = true;
    int hs = msg_frag_head(h->type);
    for (MsgBuff* p = b; p; p = p->next_frag) x.pieces++;
    // A message shorter than 32 bytes has no room for the counter, so n stays 0.
    if (h->length >= 32) memcpy(&x.n, b->bytes() + 24, 8);
    uint32_t at = 0;  // position in the joined body after the counter
    for (MsgBuff* p = b; p; p = p->next_frag) {
      // The first piece holds 24 bytes of header and 8 of counter before the pattern; later pieces
      // repeat the fragment head instead. The position runs on across pieces: with three pieces of
      // 4000 bytes and a 48-byte head, the first covers 0 to 3967 and the second goes on from
      // 3968.
      uint32_t from = p == b ? 32 : static_cast<uint32_t>(hs);
      for (uint32_t i = from; i < p->msg()->length; i++, at++)
        if (p->bytes()[i] != pattern(x.n, at)) x.intact = false;
    }
    b->owner->free_buff(b);
    std::lock_guard<std::mutex> g(m);
    got.push_back(x);
  }
};

// A node table: nodes 2 and 3 (and 4) alive on their loopback addresses.
struct Table {
  // Indexed by node id, so slots 0 and 1 stay empty. With last = 3, node 4 keeps its zeroed state
  // and does not count as alive.
  CluNode nodes[MAX_NODE_ID + 1] = {};
  explicit Table(int port, int last = 3) {
    for (int id = 2; id <= last; id++) {
      CluNode& n = nodes[id];
      n.node_id = id;
      n.state = NODE_ALIVE;
      n.gates[0].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
      n.gates[0].port = htons(static_cast<uint16_t>(port));
    }
  }
};

// A port free on every test address, with its send port (plus 10) and the
// next one.
int free_port() { return qvtest::free_udp_port({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {0, 10, 11}); }

// The configuration keeps pointers to the table and the inbox, so both must outlive the transport
// built from it. Tests change a node's state in the table later, and the transport acts on the new
// state. A null inbox leaves deliver unset, and messages then go the way of the ordinary handlers.
UdpConfig config(uint16_t me, Table& t, Inbox* inbox, int last = 3) {
  UdpConfig c;
  c.my_id = me;
  c.nodes = t.nodes;
  c.node_num = last;
  c.max_nodes = last;
  // At most 254 messages may be unacknowledged for a peer; the window test fills exactly this
  // many.
  c.max_send_win = 254;
  c.prefill = false;
  if (inbox) c.deliver = [inbox](MsgBuff* b) { inbox->take(b); };
  return c;
}

// A message of len bytes (header included) whose body is the counter n and
// its pattern.
MsgBuff* make_msg(UdpTransport& t, uint8_t type, uint32_t len, uint64_t n) {
  // The header is cleared first, so sender, receiver and sequence are 0 until post or the calling
  // test fills them in. The buffer belongs to t and passes on to whatever the message is handed
  // to.
  MsgBuff* b = t.alloc_buff(len);
  Msg* m = b->msg();
  memset(m, 0, MSG_HEAD_SIZE);
  m->type = type;
  m->frag_num = 1;
  m->length = len;
  if (len >= 32) memcpy(b->bytes() + 24, &n, 8);
  for (uint32_t i = 32; i < len; i++) b->bytes()[i] = pattern(n, i - 32);
  return b;
}

// A single-node call of `pieces` datagrams of piece_len bytes each, its body
// the counter and the pattern across the pieces.
MsgBuff* make_split(UdpTransport& t, int pieces, uint32_t piece_len, uint64_t n) {
  // Must agree with msg_frag_head(MSG_RFC), which Inbox::take uses to find where the body of a
  // later piece begins. Otherwise the pattern would appear broken in a message that arrived whole.
  const uint32_t hs = 48;
  MsgBuff* head = make_msg(t, MSG_RFC, piece_len, n);
  head->msg()->frag_num = static_cast<uint16_t>(pieces);
  // The number of pattern bytes already in the first piece, 3968 for a piece of 4000, is the
  // position at which the second piece continues.
  uint32_t at = piece_len - 32;
  MsgBuff* last = head;
  for (int i = 1; i < pieces; i++) {
    MsgBuff* p = t.alloc_buff(piece_len);
    // The copied 48 bytes include the header, with the piece count set above, and the counter.
    // Bytes 32 to 47 of each later piece therefore repeat the start of the body and are not
    // counted as new positions.
    memcpy(p->bytes(), head->bytes(), hs);
    p->msg()->length = piece_len;
    for (uint32_t j = hs; j < piece_len; j++, at++) p->bytes()[j] = pattern(n, at);
    last->next_frag = p;
    last = p;
  }
  return head;
}

// A sequenced message arriving from node `src` as the receive path sees it.
MsgBuff* incoming(UdpTransport& t, uint16_t src, uint32_t seq, uint8_t type = MSG_GSTO_NOT, uint16_t idx = 0,
                  uint16_t num = 1) {
  // The sequence number doubles as the body's counter. Its 56 bytes leave room for the 48-byte
  // fragment head, so the same helper can make pieces of a split call.
  MsgBuff* b = make_msg(t, type, 56, seq);
  Msg* m = b->msg();
  m->src_node = src;
  m->dst_node = t.my_id();
  m->seq = seq;
  m->frag_idx = idx;
  m->frag_num = num;
  m->gate_prio = 1 << 6;
  return b;
}

// Without sockets or a send loop, acknowledgements stay in the send queue, so their number and
// order can be read from there.
std::vector<Msg> acks(UdpTransport& t) {
  std::vector<Msg> out;
  for (const Msg& m : t.queued_heads())
    if (m.type == MSG_SLIP) out.push_back(m);
  return out;
}

class UdpTransportTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, since the transports rely on the runtime being
  // up.
  static void SetUpTestSuite() { qvtest::start_runtime(); }
};

// 0x31C3 is the published check value of the CRC with polynomial 0x1021, start value 0 and no bit
// reversal.
TEST_F(UdpTransportTest, CrcOfTheCheckString) { EXPECT_EQ(crc("123456789", 9), 0x31C3); }

// The checksum every peer computes: the definition, one bit at a time,
// against the routine over every length up to 300 bytes, at every start
// alignment of eight, and a 64 KB datagram.
TEST_F(UdpTransportTest, CrcEqualsTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // Takes each byte from its highest bit down: when the bit shifted out is 1, the polynomial
  // 0x1021 is mixed in. The cast back to 16 bits drops the bit that was shifted out.
  auto bitwise = [](const unsigned char* p, size_t n) {
    uint16_t c = 0;
    for (size_t i = 0; i < n; i++) {
      c = static_cast<uint16_t>(c ^ (p[i] << 8));
      for (int b = 0; b < 8; b++) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
  };
  // The 8 spare bytes let the 64 KB run start at offset 3 without reading past the end.
  std::vector<unsigned char> bytes(65536 + 8);
  uint32_t x = 166;
  // A fixed start value gives the same bytes on every run, so a failure can be repeated. The top
  // byte is used because the low bits of such a generator repeat after short cycles.
  for (unsigned char& b : bytes) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t at = 0; at < 8; at++)
    for (size_t n = 0; n <= 300; n++)
      ASSERT_EQ(crc(bytes.data() + at, n), bitwise(bytes.data() + at, n)) << "at " << at << " length " << n;
  EXPECT_EQ(crc(bytes.data() + 3, 65536), bitwise(bytes.data() + 3, 65536));
}

TEST_F(UdpTransportTest, ReceiveRingDeliversInOrderOnceAndJoinsFragments) {
  // Only the piece with index 0 carries the number of pieces; the cases give later pieces a count
  // of 0. The defaults describe a message that is not split.
  struct In {
    uint32_t seq;
    uint16_t idx = 0, num = 1;
  };
  // The cases pin both edges of the receive window: with nothing delivered yet, number 254 is held
  // without being counted as an error, while 255 is dropped and counted. A repeated piece counts
  // as discarded whether its message is still waiting or already delivered.
  struct Case {
    const char* name;
    std::vector<In> in;
    std::vector<std::pair<uint32_t, int>> delivered;  // sequence, pieces
    uint64_t discarded;
    uint64_t too_far;
  } cases[] = {
      {"in order", {{1}, {2}, {3}}, {{1, 1}, {2, 1}, {3, 1}}, 0, 0},
      {"reordered", {{3}, {1}, {2}}, {{1, 1}, {2, 1}, {3, 1}}, 0, 0},
      {"duplicate delivered", {{1}, {1}, {2}}, {{1, 1}, {2, 1}}, 1, 0},
      {"duplicate waiting", {{2}, {2}, {1}}, {{1, 1}, {2, 1}}, 1, 0},
      {"254 ahead waits", {{254}}, {}, 0, 0},
      {"255 ahead dropped", {{255}, {1}}, {{1, 1}}, 0, 1},
      {"fragments 2, 0, 1", {{1, 2, 0}, {1, 0, 3}, {1, 1, 0}}, {{1, 3}}, 0, 0},
      {"fragments 1, 1, 2, 0", {{1, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 0, 3}}, {{1, 3}}, 1, 0},
      {"fragments wait for the gap", {{2, 0, 2}, {2, 1, 0}, {1}}, {{1, 1}, {2, 2}}, 0, 0},
      {"head twice", {{1, 0, 2}, {1, 0, 2}, {1, 1, 0}}, {{1, 2}}, 1, 0},
  };
  for (const Case& c : cases) {
    // The port is never opened here; the messages go straight into handle_msg_buff.
    Table table(1);
    Inbox inbox;
    UdpTransport t(config(2, table, &inbox));
    testing::internal::CaptureStdout();
    // Pieces are sent as MSG_RFC, a type that may be split. The index is tested too, because later
    // pieces carry a count of 0 and would otherwise be taken for whole messages.
    for (const In& in : c.in) t.handle_msg_buff(0, incoming(t, 3, in.seq, in.num > 1 || in.idx ? MSG_RFC : MSG_GSTO_NOT, in.idx, in.num));
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::pair<uint32_t, int>> got;
    for (const Got& g : inbox.copy()) got.emplace_back(g.seq, g.pieces);
    EXPECT_EQ(got, c.delivered) << c.name;
    EXPECT_EQ(t.counters().total_discard_num.load(), c.discarded) << c.name;
    EXPECT_EQ(t.counters().sn_err_num.load(), c.too_far) << c.name;
    if (c.too_far) {
      // The line names the source node first, 3, and the refused sequence number last, 255.
      EXPECT_NE(out.find("MsgSnErr(3 20 0 0 255)"), std::string::npos) << out;
    }
  }
}

TEST_F(UdpTransportTest, EighthMessageAcknowledgedAtOnceOthersFiveTicksLater) {
  Table table(1);
  Inbox inbox;
  {
    UdpTransport t(config(2, table, &inbox));
    for (uint32_t s = 1; s <= 8; s++) t.handle_msg_buff(0, incoming(t, 3, s));
    std::vector<Msg> a = acks(t);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].seq, 8u);
    EXPECT_EQ(a[0].dst_node, 3);
    EXPECT_EQ(a[0].src_node, 2);
    // The acknowledgement sent at the eighth message also settles the delayed one, so ten ticks,
    // twice the usual delay, must add nothing.
    for (int i = 0; i < 10; i++) t.tick();
    EXPECT_EQ(acks(t).size(), 1u) << "nothing more to acknowledge";
  }
  {
    UdpTransport t(config(2, table, &inbox));
    // Three messages are too few for an immediate answer. Four ticks pass in silence, and the
    // fifth sends a single acknowledgement whose number 3 covers all of them.
    for (uint32_t s = 1; s <= 3; s++) t.handle_msg_buff(0, incoming(t, 3, s));
    for (int i = 0; i < 4; i++) t.tick();
    EXPECT_TRUE(acks(t).empty());
    t.tick();
    std::vector<Msg> a = acks(t);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].seq, 3u);
    // A duplicate is answered at once with the last delivered number.
    t.handle_msg_buff(0, incoming(t, 3, 2));
    // A repeated message suggests that the sender missed the earlier acknowledgement, so waiting
    // another five ticks would only invite more resends. The answer carries 3, not the 2 that was
    // repeated.
    a = acks(t);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].seq, 3u);  // acknowledgements go to the head of the queue
  }
}

TEST_F(UdpTransportTest, MessagesFromNodesNotAliveAreDropped) {
  Table table(1);
  table.nodes[3].state = NODE_DYING;
  Inbox inbox;
  UdpTransport t(config(2, table, &inbox));
  // Dropping this message must not use up its number: the halt request below carries number 1 as
  // well and is still delivered.
  t.handle_msg_buff(0, incoming(t, 3, 1));
  t.handle_msg_buff(0, incoming(t, 3, 1, MSG_HALT_REQ));  // 11 to 17 still pass
  t.handle_msg_buff(0, incoming(t, 4, 2));                 // not in the table
  std::vector<Got> got = inbox.copy();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, MSG_HALT_REQ);
}

TEST_F(UdpTransportTest, FullWindowBlocksThePosterUntilAcknowledgedOrPeerDeath) {
  Table table(1);
  Inbox inbox;
  UdpTransport t(config(2, table, &inbox));
  // With no acknowledgement coming in, these posts fill the window to its last place, and none of
  // them may block.
  for (uint64_t i = 0; i < 254; i++) t.post(3, make_msg(t, MSG_GSTO_NOT, 40, i));
  EXPECT_EQ(t.sent_seq(3, 0), 254u);
  // Message 255 would be one too many, so its post has to wait. It needs a thread of its own,
  // because the acknowledgement that frees it comes from this one.
  std::thread poster([&] { t.post(3, make_msg(t, MSG_GSTO_NOT, 40, 254)); });
  ASSERT_TRUE(qvtest::eventually([&] { return t.waiting_posters(3) == 1; }));
  EXPECT_EQ(t.sent_seq(3, 0), 254u);

  Msg ack{};
  ack.type = MSG_SLIP;
  ack.src_node = 3;
  ack.seq = 1000;  // beyond anything sent: ignored
  t.on_msg_slip(&ack);
  EXPECT_EQ(t.acked_seq(3, 0), 0u);
  // Acknowledging number 1 frees one place: 255 sent less 1 acknowledged is again 254, so the
  // waiting post finishes and the next one blocks.
  ack.seq = 1;
  t.on_msg_slip(&ack);
  poster.join();
  EXPECT_EQ(t.sent_seq(3, 0), 255u);
  EXPECT_EQ(t.acked_seq(3, 0), 1u);

  std::thread blocked([&] { t.post(3, make_msg(t, MSG_GSTO_NOT, 40, 255)); });
  ASSERT_TRUE(qvtest::eventually([&] { return t.waiting_posters(3) == 1; }));
  // The state changes before on_node_dead wakes the poster, so the poster finds the peer gone and
  // gives up. Had it posted into the restarted lane, sent_seq would be 1 instead of 0.
  table.nodes[3].state = NODE_DYING;
  t.on_node_dead(3);
  blocked.join();
  EXPECT_EQ(t.sent_seq(3, 0), 0u) << "the lanes start again";
  EXPECT_EQ(t.waiting_posters(3), 0);
  // The restarted peer's first message is number 1 again.
  table.nodes[3].state = NODE_ALIVE;
  // Both directions begin again: the next message sent is number 1, and number 1 is accepted from
  // the peer.
  t.post(3, make_msg(t, MSG_GSTO_NOT, 40, 0));
  EXPECT_EQ(t.sent_seq(3, 0), 1u);
  t.handle_msg_buff(0, incoming(t, 3, 1));
  EXPECT_EQ(t.delivered_seq(3, 0), 1u);
}

TEST_F(UdpTransportTest, UnacknowledgedMessageIsResentWithGrowingDelays) {
  Table table(1);
  UdpTransport t(config(2, table, nullptr));
  t.post(3, make_msg(t, MSG_GSTO_NOT, 40, 0));
  // Each wait is 20 ticks longer than the last, up to 160, where it stays.
  const int delays[] = {20, 40, 60, 80, 100, 120, 140, 160, 160, 160};
  for (int d : delays) {
    ASSERT_TRUE(t.send_once(0));  // sent (nowhere: no sockets) and parked
    EXPECT_TRUE(t.queued_heads().empty());
    // Stops one tick short of the delay, so the checks on either side pin the exact tick at which
    // the message returns to the queue.
    for (int i = 1; i < d; i++) t.tick();
    EXPECT_TRUE(t.queued_heads().empty()) << "before " << d;
    t.tick();
    ASSERT_EQ(t.queued_heads().size(), 1u) << "after " << d;
  }
  // Ten delays give ten resends. The first transmission is not counted, and a resend is counted on
  // its return to the queue, before it is sent.
  EXPECT_EQ(t.counters().total_resend_num.load(), 10u);
  Msg ack{};
  ack.type = MSG_SLIP;
  ack.src_node = 3;
  ack.seq = 1;
  t.on_msg_slip(&ack);  // acknowledged while queued: freed unsent
  // The acknowledged message is still taken off the queue, so send_once reports work done. The 200
  // ticks that follow outlast the longest delay of 160, so a message parked again by mistake would
  // reappear.
  ASSERT_TRUE(t.send_once(0));
  for (int i = 0; i < 200; i++) t.tick();
  EXPECT_TRUE(t.queued_heads().empty());
}

TEST_F(UdpTransportTest, MessageToTheOwnNodeIsHandledOnThePostingThread) {
  Table table(1);
  Inbox inbox;
  UdpTransport t(config(2, table, &inbox));
  t.post(2, make_msg(t, MSG_GSTO_NOT, 40, 7));
  // The inbox is read without waiting, because delivery must be complete when post returns.
  // Sequence 0 shows that the message took no number from a lane.
  std::vector<Got> got = inbox.copy();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 0u);
  EXPECT_EQ(got[0].n, 7u);
  EXPECT_TRUE(t.queued_heads().empty());
}

TEST_F(UdpTransportTest, DispatchRoutesByType) {
  // The static makes the lock manager start only once in the process, even when the test is
  // repeated.
  static bool glock_ready = (init_glock_mgr(64), true);
  (void)glock_ready;
  Table table(1);
  UdpTransport t(config(2, table, nullptr));
  std::vector<std::pair<int, int>> queued;  // task type, message type
  // The replacement handler captures nothing, so that it can serve as a plain function; it reaches
  // this test's list through a static pointer.
  static std::vector<std::pair<int, int>>* sink;
  sink = &queued;
  auto saved = msg_queue_task;
  // Records the hand-over and runs the second stage at once on the same thread, so the counters
  // are final when msg_handler1 returns.
  msg_queue_task = [](int task, MsgBuff* b) {
    sink->emplace_back(task, b->msg()->type);
    msg_handler2(b);
  };
  // The code is the first four bytes of the body, right after the 24-byte header, and replaces the
  // low half of the counter that make_msg wrote there.
  auto code_msg = [&](uint8_t type, int32_t code) {
    MsgBuff* b = incoming(t, 3, 0, type);
    memcpy(b->bytes() + 24, &code, 4);
    return b;
  };
  // The last three numbers are increases, not totals. MSG_GSTO_NOT appears twice because code 6
  // raises the space error count and code 1 does not.
  struct Case {
    uint8_t type;
    int32_t code;
    bool queued;
    int space_errors, msg_errs, glocks;
  } cases[] = {
      {MSG_GSTO_NOT, 6, true, 1, 0, 0}, {MSG_GSTO_NOT, 1, true, 0, 0, 0}, {MSG_UNUSED35, 0, true, 0, 1, 0},
      {MSG_MODI_FLUSH, 0, true, 0, 1, 0}, {MSG_TEST_NOW, 0, false, 0, 0, 0}, {MSG_TEST1, 0, false, 0, 0, 0},
      {MSG_RFC, 0, false, 0, 0, 0},     {24, 0, false, 0, 0, 1},          {MSG_HALT_REQ, 0, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    queued.clear();
    // These counters are shared by the whole process and may already hold counts from other tests,
    // so only the differences are compared.
    int32_t se = space_error_msg_num.load();
    int64_t me = msg_err_num.load();
    uint64_t gl = glock_msgs_delivered();
    testing::internal::CaptureStdout();
    msg_handler1(code_msg(c.type, c.code));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(!queued.empty(), c.queued) << int(c.type);
    if (!queued.empty()) {
      EXPECT_EQ(queued[0].first, TASK_CLU_MSG);
    }
    EXPECT_EQ(space_error_msg_num.load() - se, c.space_errors) << int(c.type);
    EXPECT_EQ(msg_err_num.load() - me, c.msg_errs) << int(c.type);
    if (c.msg_errs) {
      EXPECT_EQ(out, "MsgErr(" + std::to_string(c.type) + ") \r\n");
    }
    EXPECT_EQ(glock_msgs_delivered() - gl, static_cast<uint64_t>(c.glocks)) << int(c.type);
  }
  // An acknowledgement counts only from an alive node.
  t.post(3, make_msg(t, MSG_GSTO_NOT, 40, 0));
  MsgBuff* a = incoming(t, 3, 1, MSG_SLIP);
  a->msg()->gate_prio = 0;
  table.nodes[3].state = NODE_INVALID;
  msg_handler1(a);
  EXPECT_EQ(t.acked_seq(3, 0), 0u);
  table.nodes[3].state = NODE_ALIVE;
  a = incoming(t, 3, 1, MSG_SLIP);
  a->msg()->gate_prio = 0;
  msg_handler1(a);
  EXPECT_EQ(t.acked_seq(3, 0), 1u);
  // The handler is global, so it is put back for the tests that run afterwards.
  msg_queue_task = saved;
}

// ---- Over sockets

TEST_F(UdpTransportTest, MergeModePacksSmallMessagesOfOnePeer) {
  // The counts are datagrams received and, among them, packed ones. A lone message travels without
  // an outer header, so {200} gives 1 and 0. In {4000, 50, 50} not everything fits together, which
  // leaves one packed datagram and one plain.
  struct Case {
    std::vector<uint32_t> sizes;
    uint64_t datagrams, merged;
  } cases[] = {
      {{1000, 2000}, 1, 1}, {{3000, 2000}, 2, 0}, {{5000, 100}, 2, 0},
      {{100, 100, 100}, 1, 1}, {{4000, 50, 50}, 2, 1}, {{200}, 1, 0},
  };
  for (const Case& c : cases) {
    int port = free_port();
    Table ta(port), tb(port);
    Inbox ia, ib;
    UdpConfig ca = config(2, ta, &ia), cb = config(3, tb, &ib);
    ca.merge = cb.merge = true;
    UdpTransport a(ca), b(cb);
    std::string error;
    ASSERT_TRUE(a.open_sockets(&error)) << error;
    ASSERT_TRUE(b.open_sockets(&error)) << error;
    for (size_t i = 0; i < c.sizes.size(); i++) a.post(3, make_msg(a, MSG_GSTO_NOT, c.sizes[i], i));
    // Nothing is sent until all messages are queued, so the packing depends on the sizes alone and
    // not on timing.
    while (a.send_once(0)) {
    }
    // Tries up to 50 times, because one call takes in one datagram, which may hold several
    // messages or only one.
    for (int i = 0; i < 50 && ib.size() < c.sizes.size(); i++) b.recv_once(0, 100);
    std::vector<Got> got = ib.copy();
    ASSERT_EQ(got.size(), c.sizes.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].len, c.sizes[i]);
      EXPECT_TRUE(got[i].intact);
    }
    // The modulo keeps the failure text within bounds for the case with a single size.
    EXPECT_EQ(b.counters().recv_msg_num.load(), c.datagrams) << c.sizes[0] << "," << c.sizes[1 % c.sizes.size()];
    EXPECT_EQ(b.counters().merged_recv_num.load(), c.merged) << c.sizes[0];
  }
}

// Datagrams sent by hand to node 3 from node 4's send address (or another).
TEST_F(UdpTransportTest, ReceivedDatagramsAreCheckedBeforeUse) {
  int port = free_port();
  // Here node 4 is an alive peer, so a datagram refused in the cases below is refused for the
  // fault the case names.
  Table tb(port, 4);
  Inbox ib;
  UdpConfig cb = config(3, tb, &ib, 4);
  cb.have_crc = true;
  UdpTransport b(cb);
  std::string error;
  ASSERT_TRUE(b.open_sockets(&error)) << error;
  // Binds to node 4's address with a chosen port, since the receiver also compares the source
  // port. The caller closes the socket.
  auto raw = [&](int src_port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.4");
    a.sin_port = htons(static_cast<uint16_t>(src_port));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  };
  // Peers send from the base port plus 10. Plus 11 is the same host with the wrong port, which
  // must be refused.
  int good = raw(port + 10), wrong = raw(port + 11);
  struct Dgram {
    std::vector<unsigned char> bytes;
  };
  auto head = [](uint8_t type, uint16_t src, uint16_t dst, uint32_t len, uint32_t seq) {
    Msg m{};
    m.type = type;
    m.src_node = src;
    m.dst_node = dst;
    m.frag_num = 1;
    m.length = len;
    m.seq = seq;
    m.gate_prio = 1 << 6;
    return m;
  };
  // The total is independent of the length in the header, so a case can claim 100 bytes and send
  // 40.
  auto bytes_of = [](const Msg& m, uint32_t total) {
    std::vector<unsigned char> v(total, 0);
    memcpy(v.data(), &m, sizeof m);
    return v;
  };
  // Computes the checksum with its own field set to 0 and stores it in the first two bytes. It
  // covers the claimed length, but no more than the bytes present. A correct checksum on a bad
  // datagram ensures that the named field causes the refusal, not the CRC check.
  auto seal = [](std::vector<unsigned char> v) {
    Msg m;
    memcpy(&m, v.data(), sizeof m);
    m.crc = 0;
    memcpy(v.data(), &m, sizeof m);
    uint32_t len = std::min<uint32_t>(m.length, static_cast<uint32_t>(v.size()));
    uint16_t c = static_cast<uint16_t>(crc(v.data(), len));
    memcpy(v.data(), &c, 2);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int sock;
    int delivered, foreign, crc_errs, datagrams;
  };
  // Moves on only after a message that will be delivered. Refused ones leave their number free, so
  // the message accepted next, inside the packed datagram, carries 2. The cases must therefore run
  // in this order.
  uint32_t seq = 1;
  std::vector<Case> cases;
  cases.push_back({"well formed", seal(bytes_of(head(MSG_GSTO_NOT, 4, 3, 40, seq++), 40)), good, 1, 0, 0, 1});
  cases.push_back({"wrong source port", seal(bytes_of(head(MSG_GSTO_NOT, 4, 3, 40, seq), 40)), wrong, 0, 1, 0, 0});
  cases.push_back({"claims another node", seal(bytes_of(head(MSG_GSTO_NOT, 2, 3, 40, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"for another node", seal(bytes_of(head(MSG_GSTO_NOT, 4, 2, 40, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"length beyond the datagram", seal(bytes_of(head(MSG_GSTO_NOT, 4, 3, 100, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"length below the header", seal(bytes_of(head(MSG_GSTO_NOT, 4, 3, 10, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"source 0", seal(bytes_of(head(MSG_GSTO_NOT, 0, 3, 40, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"source out of range", seal(bytes_of(head(MSG_GSTO_NOT, 300, 3, 40, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"short datagram", std::vector<unsigned char>(10, 1), good, 0, 1, 0, 0});
  cases.push_back({"type 0", seal(bytes_of(head(0, 4, 3, 40, seq), 40)), good, 0, 1, 0, 0});
  cases.push_back({"type 65", seal(bytes_of(head(65, 4, 3, 40, seq), 40)), good, 0, 1, 0, 0});
  {
    // Two separate limits: MSG_RFC may be split, but not into 5000 pieces, and MSG_GSTO_NOT may
    // not be split even into two.
    Msg m = head(MSG_RFC, 4, 3, 60, seq);
    m.frag_num = 5000;
    cases.push_back({"too many fragments", seal(bytes_of(m, 60)), good, 0, 1, 0, 0});
    m = head(MSG_GSTO_NOT, 4, 3, 60, seq);
    m.frag_num = 2;
    cases.push_back({"split type never split", seal(bytes_of(m, 60)), good, 0, 1, 0, 0});
  }
  {
    std::vector<unsigned char> v = seal(bytes_of(head(MSG_GSTO_NOT, 4, 3, 40, seq), 40));
    // The byte is changed after sealing, so the header still passes and only the checksum can
    // reveal the damage.
    v[30] ^= 0x55;
    cases.push_back({"corrupted", v, good, 0, 0, 1, 0});
  }
  {
    // The outer message is 24 + 40 + 40 = 104 bytes long. The first packed message is good and is
    // delivered; the second claims 1000 bytes where 40 remain and is refused. The datagram itself
    // still counts as received.
    Msg outer = head(MSG_MERGED, 4, 3, 24 + 40 + 40, 0);
    outer.gate_prio = 0;
    std::vector<unsigned char> v = bytes_of(outer, 24 + 40 + 40);
    Msg in1 = head(MSG_GSTO_NOT, 4, 3, 40, seq++);
    Msg in2 = head(MSG_GSTO_NOT, 4, 3, 1000, seq);
    memcpy(v.data() + 24, &in1, sizeof in1);
    memcpy(v.data() + 64, &in2, sizeof in2);
    cases.push_back({"packed message overruns", seal(v), good, 1, 1, 0, 1});
    // Only the first place is filled, with a message for node 2; the second stays all zeros. Each
    // is refused by itself, which gives the two foreign counts for one datagram.
    Msg in3 = head(MSG_GSTO_NOT, 4, 2, 40, seq);
    v = bytes_of(outer, 24 + 40 + 40);
    memcpy(v.data() + 24, &in3, sizeof in3);
    cases.push_back({"packed message for another node", seal(v), good, 0, 2, 0, 1});
  }
  for (const Case& c : cases) {
    size_t d0 = ib.size();
    uint64_t f0 = b.counters().foreign_num, c0 = b.counters().crc_err_num, r0 = b.counters().recv_msg_num;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.3");
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(sendto(c.sock, c.bytes.data(), c.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(c.bytes.size()));
    // A refused datagram also makes recv_once return true: the result tells that something
    // arrived, not that it was accepted.
    ASSERT_TRUE(b.recv_once(0, 5000)) << c.name;
    EXPECT_EQ(ib.size() - d0, static_cast<size_t>(c.delivered)) << c.name;
    EXPECT_EQ(b.counters().foreign_num - f0, static_cast<uint64_t>(c.foreign)) << c.name;
    EXPECT_EQ(b.counters().crc_err_num - c0, static_cast<uint64_t>(c.crc_errs)) << c.name;
    EXPECT_EQ(b.counters().recv_msg_num - r0, static_cast<uint64_t>(c.datagrams)) << c.name;
  }
  close(good);
  close(wrong);
}

TEST_F(UdpTransportTest, PingIsAnsweredAndItsHandleChecked) {
  int port = free_port();
  Table ta(port), tb(port);
  UdpTransport a(config(2, ta, nullptr)), b(config(3, tb, nullptr));
  std::string error;
  ASSERT_TRUE(a.open_sockets(&error)) << error;
  ASSERT_TRUE(b.open_sockets(&error)) << error;
  auto saved = msg_queue_task;
  // Runs the second stage directly on the thread that received the message, so no task pool is
  // needed to answer a ping.
  msg_queue_task = [](int, MsgBuff* m) { msg_handler2(m); };
  a.start_threads();
  b.start_threads();
  EXPECT_TRUE(ping_node(a, 3, 10000));
  EXPECT_TRUE(ping_node(b, 2, 10000));
  EXPECT_FALSE(ping_node(a, 4, 50)) << "no such peer";
  // A forged answer names no waiting slot and wakes nobody.
  MsgBuff* forged = make_msg(a, MSG_PING_RES, 32, 0);
  // The number 12345 goes into the upper half and 7 into the lower. The 8 bytes exactly fill the
  // 32-byte message after its header. No check follows the call: the handler has only to return.
  uint64_t handle = uint64_t{12345} << 32 | 7;
  memcpy(forged->bytes() + 24, &handle, 8);
  forged->msg()->src_node = 3;
  msg_handler2(forged);
  // Both transports stop before the handler is restored, because their threads call it while they
  // run.
  a.stop();
  b.stop();
  msg_queue_task = saved;
}

// Once the send loop runs, a sequenced message leaves from the posting
// thread: nothing waits in the send queue for that loop, and the messages
// still arrive whole and in order and are acknowledged. With merge on they
// are queued for the loop to pack.
TEST_F(UdpTransportTest, SequencedMessagesLeaveFromThePosterOnceTheSendLoopRuns) {
  struct Case {
    bool merge;
    bool queued;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merge ? "merge on" : "merge off");
    int port = free_port();
    Table ta(port), tb(port);
    Inbox ib;
    UdpConfig ca = config(2, ta, nullptr), cb = config(3, tb, &ib);
    ca.merge = cb.merge = c.merge;
    UdpTransport a(ca), b(cb);
    std::string error;
    ASSERT_TRUE(a.open_sockets(&error)) << error;
    ASSERT_TRUE(b.open_sockets(&error)) << error;
    b.start_threads();
    a.start_threads();
    constexpr uint64_t kCount = 64;
    // Every ninth message, starting with number 4, is a call in three pieces, so split and whole
    // messages share the lane. The others grow by 29 bytes from 40 to 1867. With 64 messages the
    // window of 254 never fills, so no post has to wait for room.
    for (uint64_t i = 0; i < kCount; i++)
      a.post(3, i % 9 == 4 ? make_split(a, 3, 4000, i) : make_msg(a, MSG_GSTO_NOT, 40 + static_cast<uint32_t>(i * 29), i));
    EXPECT_TRUE(qvtest::eventually([&] { return ib.size() >= kCount; })) << ib.size() << " of " << kCount;
    EXPECT_TRUE(qvtest::eventually([&] { return a.acked_seq(3, 0) == a.sent_seq(3, 0); }))
        << a.acked_seq(3, 0) << " of " << a.sent_seq(3, 0) << " acknowledged";
    // Resends always go through the queue; a loaded host may delay an
    // acknowledgement past the first resend.
    if (c.queued || a.counters().total_resend_num.load() == 0) {
      EXPECT_EQ(a.counters().max_send_depth.load() > 0, c.queued) << "deepest send queue " << a.counters().max_send_depth;
    }
    a.stop();
    b.stop();
    std::vector<Got> got = ib.copy();
    ASSERT_EQ(got.size(), kCount);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].n, i) << "lost, repeated or out of order";
      EXPECT_TRUE(got[i].intact) << i;
      EXPECT_EQ(got[i].pieces, i % 9 == 4 ? 3 : 1) << i;
    }
  }
}

// Both directions at once through the filter; every combination of merge,
// CRC and datagram size. QV_UDP_SOAK_MESSAGES sets the count per direction
// (1,000,000 for the full run).
struct Soak {
  bool merge, crc;
  int size;
};
class UdpSoakTest : public testing::TestWithParam<Soak> {
 protected:
  static void SetUpTestSuite() { qvtest::start_runtime(); }
};

TEST_P(UdpSoakTest, LossDuplicationAndReorderingLoseNothingAndRepeatNothing) {
  const Soak p = GetParam();
  const char* env = getenv("QV_UDP_SOAK_MESSAGES");
  // The variable replaces the default of 4000 messages in each direction.
  const uint64_t n = env ? strtoull(env, nullptr, 10) : 4000;
  int port = free_port();
  Table ta(port), tb(port);
  Inbox ia, ib;
  UdpConfig ca = config(2, ta, &ia), cb = config(3, tb, &ib);
  for (UdpConfig* c : {&ca, &cb}) {
    c->merge = p.merge;
    c->have_crc = p.crc;
    c->msg_size = p.size;
    // The last value differs for every node and combination: node 2 with size 4120 and both
    // options off gets 2 * 7919 + 4120 = 19958, merging adds 2 and the CRC adds 1.
    c->filter = UdpFilter{100, 50, 50, static_cast<uint64_t>(c->my_id) * 7919 + p.size + p.merge * 2 + p.crc};
  }
  UdpTransport a(ca), b(cb);
  std::string error;
  ASSERT_TRUE(a.open_sockets(&error)) << error;
  ASSERT_TRUE(b.open_sockets(&error)) << error;
  a.start_threads();
  b.start_threads();
  auto send_all = [&](UdpTransport& t, uint16_t to) {
    uint32_t room = static_cast<uint32_t>(t.config().msg_size);
    for (uint64_t i = 0; i < n; i++) {
      // Every 97th message, starting with number 5, is split into three pieces of full size; the
      // final check expects three pieces at the same indexes, so the two conditions must change
      // together.
      if (i % 97 == 5) {
        t.post(to, make_split(t, 3, room, i));
        continue;
      }
      // Every eleventh message is nearly as large as a datagram allows, at most 299 bytes less.
      // The rest run from 32 to 1531 bytes; 32 is the least that still carries the counter on
      // which the final check relies.
      uint32_t len = i % 11 == 0 ? room - static_cast<uint32_t>(i % 300) : 32 + static_cast<uint32_t>((i * 37) % 1500);
      t.post(to, make_msg(t, MSG_GSTO_NOT, len, i));
    }
  };
  // Each direction posts from its own thread, because post blocks while the window is full. This
  // way both lanes are loaded at the same time and acknowledgements travel against data.
  std::thread pa([&] { send_all(a, 3); });
  std::thread pb([&] { send_all(b, 2); });
  pa.join();
  pb.join();
  // Waits for at least n, not exactly n, so that surplus deliveries end the wait and are then
  // caught by the size check below.
  bool all = qvtest::eventually([&] { return ia.size() >= n && ib.size() >= n; });
  // Up to 30 further waits allow for long runs; they end as soon as both inboxes are full.
  for (int i = 0; i < 30 && !all; i++) all = qvtest::eventually([&] { return ia.size() >= n && ib.size() >= n; });
  EXPECT_TRUE(all) << ia.size() << " and " << ib.size() << " of " << n;
  // Every message has been acknowledged: nothing is left to resend.
  EXPECT_TRUE(qvtest::eventually([&] { return a.acked_seq(3, 0) == a.sent_seq(3, 0) && b.acked_seq(2, 0) == b.sent_seq(2, 0); }));
  a.stop();
  b.stop();
  for (Inbox* in : {&ia, &ib}) {
    std::vector<Got> got = in->copy();
    EXPECT_EQ(got.size(), n);
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i].n, i) << "lost, repeated or out of order";
      ASSERT_TRUE(got[i].intact) << i;
      // Numbers start at 1, and a split call uses one number for all its pieces, so message i
      // always carries i + 1.
      ASSERT_EQ(got[i].seq, i + 1);
      if (i % 97 == 5) {
        ASSERT_EQ(got[i].pieces, 3) << i;
      }
    }
  }
  // Shows that the filter really interfered: a run without drops, resends and discarded duplicates
  // would pass the checks above without testing recovery.
  EXPECT_GT(a.counters().filter_drop_num + b.counters().filter_drop_num, 0u);
  EXPECT_GT(a.counters().total_resend_num + b.counters().total_resend_num, 0u);
  EXPECT_GT(a.counters().total_discard_num + b.counters().total_discard_num, 0u);
}

INSTANTIATE_TEST_SUITE_P(Combinations, UdpSoakTest,
                         testing::Values(Soak{false, false, 4120}, Soak{false, false, 32768}, Soak{false, true, 4120},
                                         Soak{false, true, 32768}, Soak{true, false, 4120}, Soak{true, false, 32768},
                                         Soak{true, true, 4120}, Soak{true, true, 32768}),
                         [](const testing::TestParamInfo<Soak>& i) {
                           // The test framework accepts only letters, digits and underscores in
                           // these names and needs each to be unique, so all three parameters
                           // appear, as in PlainNoCrc4120.
                           return std::string(i.param.merge ? "Merge" : "Plain") + (i.param.crc ? "Crc" : "NoCrc") +
                                  std::to_string(i.param.size);
                         });

}  // namespace
