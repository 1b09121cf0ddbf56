// Detection: the watch step's counter and state moves, the cut-off counts,
// which handshakes and state notices are taken, and the gate probes moving
// traffic off a gate that stopped answering and back when it answers again
// (two transports over loopback sockets, driven round by round).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_detect.h"
#include "cluster/node_dead.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"

namespace {

// A cluster of n nodes seen from node me: node 1 major and node 2 spare of
// group 0, all alive; restored to the single node afterwards.
struct Membership {
  Membership(int n, uint16_t me) {
    memset(clu_nodes, 0, sizeof clu_nodes);
    for (int id = 1; id <= n; id++) {
      clu_nodes[id].node_id = id;
      clu_nodes[id].state = NODE_ALIVE;
      clu_nodes[id].flags = id <= 2 ? NODE_MASTER : NODE_STORE;
    }
    clu_nodes[2].flags |= NODE_SPARE;
    masters[0] = {1, 2};
    master_grp_num = 1;
    clu_node_num = max_node_num = n;
    g_my_node_id = me;
    mirror_nid = me == 1 ? 2 : me == 2 ? 1 : 0;
    cluster_fault_level = 0;
    deading_num = 0;
    clu_proc_stage = 0;
  }
  ~Membership() {
    deading_num = 0;
    cluster_fault_level = 0;
    clu_proc_stage = 0;
    set_single_node_cluster();
  }
};

TEST(Detect, WatchStepRaisesTheCounterAsksFromTheSecondMissAndDeclaresAboveTheLimit) {
  struct Case {
    int8_t miss;
    uint8_t state;
    int limit;
    WatchAction action;
    int8_t miss_after;
  } cases[] = {
      {0, NODE_ALIVE, 5, WATCH_NONE, 1},     {1, NODE_ALIVE, 5, WATCH_ASK, 2},
      {4, NODE_ALIVE, 5, WATCH_ASK, 5},      {5, NODE_ALIVE, 5, WATCH_DECLARE, 6},
      {9, NODE_ALIVE, 10, WATCH_ASK, 10},    {10, NODE_ALIVE, 10, WATCH_DECLARE, 11},
      {5, NODE_DYING, 5, WATCH_NONE, 6},     {5, NODE_INVALID, 5, WATCH_NONE, 6},
      {5, NODE_DETECT, 5, WATCH_NONE, 6},    {100, NODE_INVALID, 5, WATCH_NONE, 100},
      {99, NODE_ALIVE, 60, WATCH_DECLARE, 100},
  };
  for (const Case& c : cases) {
    CluNode n{};
    n.node_id = 3;
    n.heart_miss = c.miss;
    n.state = c.state;
    EXPECT_EQ(watch_step(n, c.limit), c.action) << int(c.miss) << " " << int(c.state) << " " << c.limit;
    EXPECT_EQ(n.heart_miss, c.miss_after) << int(c.miss);
    EXPECT_EQ(n.state, c.state);
  }
}

TEST(Detect, MasterCutOffCountsSilentOrAbsentNodesAndActsOnlyWhenAloneInALargerCluster) {
  struct Case {
    int nodes;
    int8_t miss[5];     // nodes 2.. (index 0 unused)
    uint8_t state[5];
    int missing;
    int fault;
  } cases[] = {
      // delay 10: more than 5 misses counts.
      {3, {0, 0, 0, 0, 0}, {0, 2, 2, 2, 2}, 0, 0},
      {3, {0, 0, 6, 0, 0}, {0, 2, 2, 2, 2}, 1, 0},
      {3, {0, 0, 6, 5, 0}, {0, 2, 2, 2, 2}, 1, 0},
      {3, {0, 0, 6, 6, 0}, {0, 2, 2, 2, 2}, 2, 1},
      {3, {0, 0, 0, 0, 0}, {0, 2, 4, 3, 2}, 2, 1},
      {2, {0, 0, 9, 0, 0}, {0, 2, 4, 2, 2}, 1, 0},  // two nodes never cut off
      {4, {0, 0, 0, 0, 0}, {0, 2, 4, 3, 2}, 2, 0},
      {4, {0, 0, 0, 0, 6}, {0, 2, 4, 3, 2}, 3, 1},
  };
  int saved = g_node_dead_delay;
  g_node_dead_delay = 10;
  for (const Case& c : cases) {
    Membership m(c.nodes, 1);
    for (int id = 2; id <= c.nodes; id++) {
      clu_nodes[id].heart_miss = c.miss[id];
      clu_nodes[id].state = c.state[id];
    }
    EXPECT_EQ(master_missing_count(g_node_dead_delay), c.missing) << c.nodes;
    ajust_master_fault_level();
    EXPECT_EQ(cluster_fault_level, c.fault) << c.nodes << " missing " << c.missing;
    // A positive level stays as it is.
    cluster_fault_level = 2;
    ajust_master_fault_level();
    EXPECT_EQ(cluster_fault_level, 2);
  }
  g_node_dead_delay = saved;
}

TEST(Detect, HandshakesAreAnsweredByAnActingMasterOnlyFromNodesThatAreNotAliveWhileRunning) {
  struct Case {
    uint16_t me;
    uint16_t from;
    int32_t stage;
    uint8_t from_state;
    int32_t fault;
    int32_t deading;
    bool taken;
  } cases[] = {
      {1, 3, 0, NODE_DETECT, 0, 0, true},    // forming
      {1, 3, 1, NODE_ALIVE, 0, 0, true},     // forming: asked again
      {1, 3, 2, NODE_INVALID, 0, 0, true},   // running: a dead node comes back
      {1, 3, 2, NODE_DETECT, 0, 0, true},    // running: a late node
      {1, 3, 2, NODE_ALIVE, 0, 0, false},    // running: already alive
      {1, 3, 2, NODE_DYING, 0, 0, false},
      {2, 3, 1, NODE_DETECT, 0, 0, false},   // the standby answers nothing
      {3, 1, 1, NODE_DETECT, 0, 0, false},   // nor does a store node
      {1, 3, 1, NODE_DETECT, 1, 0, false},   // cut off
      {1, 3, 1, NODE_DETECT, 0, 1, false},   // a death is being handled
      {1, 1, 1, NODE_ALIVE, 0, 0, false},    // itself
      {1, 4, 1, NODE_DETECT, 0, 0, false},   // beyond clu_node_num
      {1, 0, 1, NODE_DETECT, 0, 0, false},
  };
  for (const Case& c : cases) {
    Membership m(3, c.me);
    clu_proc_stage = c.stage;
    if (c.from >= 1 && c.from <= 3) clu_nodes[c.from].state = c.from_state;
    cluster_fault_level = c.fault;
    deading_num = c.deading;
    EXPECT_EQ(handshake_acceptable(c.from), c.taken) << c.me << " from " << c.from << " stage " << c.stage;
  }
}

// A state notice as the transport hands it to the worker.
struct Notice {
  alignas(8) unsigned char mem[sizeof(MsgBuff) + 48] = {};
  Notice(uint16_t from, int32_t node, int32_t state) {
    Msg* m = buff()->msg();
    m->type = MSG_STAT_NOT;
    m->src_node = from;
    m->length = 48;
    memcpy(buff()->bytes() + 24, &node, 4);
    memcpy(buff()->bytes() + 28, &state, 4);
  }
  MsgBuff* buff() { return reinterpret_cast<MsgBuff*>(mem); }
};

TEST(Detect, StateNoticesMoveAliveToDyingToInvalidAndIgnoreStrangers) {
  qvtest::start_runtime();
  // The recovery runs whole but without its pauses and with no other node
  // to line up with.
  auto* pause = node_dead_pause_ms;
  auto* barrier = node_dead_barrier;
  node_dead_pause_ms = [](int) {};
  node_dead_barrier = [](int) {};
  struct Case {
    uint16_t from;
    int32_t node;
    int32_t state;
    uint8_t before;
    uint8_t after;
    int deading_after;
  } cases[] = {
      {1, 3, 3, NODE_ALIVE, NODE_DYING, 1},
      {1, 3, 3, NODE_INVALID, NODE_INVALID, 0},  // not alive here: nothing
      {1, 3, 4, NODE_DYING, NODE_INVALID, 0},    // recovery counts the death down
      {1, 3, 4, NODE_ALIVE, NODE_INVALID, 0},
      {1, 3, 4, NODE_DETECT, NODE_INVALID, 0},
      {1, 2, 4, NODE_ALIVE, NODE_ALIVE, 0},      // about this node itself
      {1, 9, 4, NODE_ALIVE, NODE_ALIVE, 0},      // beyond clu_node_num
      {1, 0, 3, NODE_ALIVE, NODE_ALIVE, 0},
      {3, 3, 4, NODE_ALIVE, NODE_ALIVE, 0},      // from a node that is not alive
  };
  for (const Case& c : cases) {
    Membership m(3, 2);
    uint16_t watched = c.node >= 1 && c.node <= 3 ? static_cast<uint16_t>(c.node) : 3;
    clu_nodes[watched].state = c.before;
    if (c.from == 3 && c.node == 3) clu_nodes[3].state = NODE_INVALID;
    deading_num = c.before == NODE_DYING ? 1 : 0;
    Notice n(c.from, c.node, c.state);
    on_msg_stat_notify(n.buff());
    uint8_t expect = c.from == 3 && c.node == 3 ? NODE_INVALID : c.after;
    EXPECT_EQ(clu_nodes[watched].state, expect) << c.from << " " << c.node << " " << c.state;
    EXPECT_EQ(deading_num, c.deading_after) << c.from << " " << c.node << " " << c.state;
  }
  node_dead_pause_ms = pause;
  node_dead_barrier = barrier;
}

// One death learnt of at once by several threads (the watch, a dying
// notice, the death procedure of an end notice) is counted once: a count
// left above zero refuses every later handshake and holds new transactions.
TEST(Detect, ADeathMarkedByThreadsAtOnceIsCountedOnce) {
  Membership m(3, 1);
  for (int round = 0; round < 50; round++) {
    clu_nodes[3].state = NODE_ALIVE;
    deading_num = 0;
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    std::vector<std::thread> markers;
    for (int t = 0; t < 6; t++)
      markers.emplace_back([&] {
        while (!go.load()) {
        }
        if (mark_dying(3)) won++;
      });
    go = true;
    for (std::thread& t : markers) t.join();
    EXPECT_EQ(won.load(), 1) << "round " << round;
    EXPECT_EQ(deading_num, 1) << "round " << round;
    EXPECT_EQ(clu_nodes[3].state, NODE_DYING);
  }
  clu_nodes[3].state = NODE_INVALID;
  EXPECT_FALSE(mark_dying(3)) << "a node not alive is not counted";
  EXPECT_EQ(deading_num, 1);
}

// The death of an acting master hands over to the other member of its pair
// in the masters table, whatever the ids; a standby or a plain node hands
// over nothing. Seen from node 4, which is no master.
TEST(Detect, DeadActingMasterHandsOverToTheOtherMemberOfItsPair) {
  qvtest::start_runtime();
  auto* pause = node_dead_pause_ms;
  auto* barrier = node_dead_barrier;
  node_dead_pause_ms = [](int) {};
  node_dead_barrier = [](int) {};
  struct Case {
    MasterPair pair;      // group 1; group 2 is {5, 6}
    uint16_t dead;
    uint16_t serving;     // of the dead node's group afterwards
  } cases[] = {
      {{1, 2}, 1, 2},
      {{1, 3}, 1, 3},  // not the id with the lowest bit flipped
      {{3, 1}, 3, 1},
      {{1, 3}, 3, 1},  // the standby died: the acting master stays
      {{1, 3}, 2, 1},  // no master
      {{1, 2}, 5, 6},  // the acting master of the second group
  };
  for (const Case& c : cases) {
    Membership m(6, 4);
    for (int id = 1; id <= 6; id++) clu_nodes[id].flags = NODE_STORE;
    masters[0] = c.pair;
    masters[1] = {5, 6};
    master_grp_num = 2;
    for (const MasterPair& p : {masters[0], masters[1]}) {
      clu_nodes[p.first].flags = NODE_MASTER;
      clu_nodes[p.second].flags = NODE_MASTER | NODE_SPARE;
    }
    mirror_nid = 0;
    deading_num = 1;
    clu_nodes[c.dead].state = NODE_DYING;
    on_node_dead(c.dead);
    int g = c.dead == 5 || c.dead == 6 ? 2 : 1;
    EXPECT_EQ(serving_master(g), c.serving) << c.pair.first << "," << c.pair.second << " dead " << c.dead;
    EXPECT_EQ(clu_nodes[c.dead].state, NODE_INVALID) << c.dead;
    EXPECT_EQ(deading_num, 0) << c.dead;
  }
  node_dead_pause_ms = pause;
  node_dead_barrier = barrier;
}

// The dead-node helper sleeps in wait_deading: it answers false while no
// node is dying and is woken by the rise of the count.
TEST(Detect, WaitDeadingWakesWhenANodeStartsDying) {
  Membership m(3, 1);
  EXPECT_FALSE(wait_deading(20));
  std::thread riser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    add_deading(1);
  });
  EXPECT_TRUE(wait_deading(20000));
  riser.join();
  add_deading(-1);
  EXPECT_EQ(deading_num, 0);
  EXPECT_FALSE(wait_deading(0));
}

// Gate probing between two transports with two gates each: node 3's gate 0
// is muted, so node 2 stops using it after `delay` rounds and uses it again
// once it answers.
TEST(Detect, GateProbesMoveTrafficOffAMutedGateAndBackWhenItAnswers) {
  qvtest::start_runtime();
  int port = qvtest::free_udp_port({"127.0.0.2", "127.0.0.3"}, {0, 1, 10, 11});
  ASSERT_NE(port, 0);
  auto table = [port](CluNode* nodes) {
    for (int id = 2; id <= 3; id++) {
      CluNode& n = nodes[id];
      n.node_id = id;
      n.state = NODE_ALIVE;
      for (int j = 0; j < 2; j++) {
        n.gates[j].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
        n.gates[j].port = htons(static_cast<uint16_t>(port + j));
      }
    }
  };
  static CluNode a_nodes[MAX_NODE_ID + 1], b_nodes[MAX_NODE_ID + 1];
  memset(a_nodes, 0, sizeof a_nodes);
  memset(b_nodes, 0, sizeof b_nodes);
  table(a_nodes);
  table(b_nodes);
  auto config = [](uint16_t me, CluNode* nodes) {
    UdpConfig c;
    c.my_id = me;
    c.nodes = nodes;
    c.node_num = c.max_nodes = 3;
    c.gate_num = 2;
    c.prefill = false;
    return c;
  };
  UdpConfig ca = config(2, a_nodes), cb = config(3, b_nodes);
  cb.filter.mute_gates = 1;
  UdpTransport* bp = nullptr;
  // Node 3 answers probes as the handler does: on the gate they came by.
  cb.deliver = [&bp](MsgBuff* b) {
    Msg* m = b->msg();
    if (m->type == MSG_PORT_DETECT) {
      Msg r;
      memset(&r, 0, sizeof r);
      r.type = MSG_PORT_RES;
      r.frag_num = 1;
      r.length = MSG_HEAD_SIZE;
      bp->send_raw(m->gate_prio & 0x3F, m->src_node, &r);
    }
    bp->free_buff(b);
  };
  ca.deliver = [](MsgBuff* b) { b->owner->free_buff(b); };
  UdpTransport a(ca), b(cb);
  bp = &b;
  std::string err;
  ASSERT_TRUE(a.open_sockets(&err)) << err;
  ASSERT_TRUE(b.open_sockets(&err)) << err;
  const int delay = 5;
  auto round = [&] {
    probe_gates(a, a_nodes, 3, 2, delay);
    for (int k = 0; k < 2; k++)
      while (b.recv_once(k, 50)) {
      }
    for (int k = 0; k < 2; k++)
      while (a.recv_once(k, 50)) {
      }
  };
  CluGate* g = a_nodes[3].gates;
  g[0].alive = g[1].alive = 1;
  for (int r = 0; r < delay; r++) round();
  EXPECT_EQ(g[0].alive, 0);
  EXPECT_EQ(g[0].miss, delay);
  EXPECT_EQ(g[1].alive, 1);
  EXPECT_LE(g[1].miss, 1);
  // It answers again: the next probe brings it back.
  b.set_mute_gates(0);
  round();
  EXPECT_EQ(g[0].alive, 1);
  EXPECT_EQ(g[0].miss, 0);
  // The counter stops at 100, asking on every round.
  b.set_mute_gates(1);
  g[0].miss = 99;
  round();
  round();
  EXPECT_EQ(g[0].miss, 100);
  EXPECT_EQ(g[0].alive, 0);
}

}  // namespace
