// Detection, handshake and heartbeat (see clu_detect.h).
#include "cluster/clu_detect.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "cluster/clu_member.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/node_dead.h"
#include "cluster/udp_transport.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/thd.h"
#include "server/thread.h"

std::atomic<int32_t> clu_proc_stage{0};
std::atomic<int32_t> my_proc_stage{0};
std::atomic<int32_t> tmp_clu_stage{0};

namespace {

constexpr uint32_t kShakeLen = 28, kStateLen = 48;

// Set while this node's own handshake runs: answers count only then.
std::atomic<bool> shaking{false};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool valid_id(int32_t n) { return n >= 1 && n <= clu_node_num && n <= MAX_NODE_ID && clu_nodes[n].node_id == n; }

bool from_alive(const Msg* m) { return valid_id(m->src_node) && clu_nodes[m->src_node].state == NODE_ALIVE; }

int gate_of(const Msg* m) { return m->gate_prio & 0x3F; }

// A header-only control message about to go out raw on one gate.
void send_ctl(int gate, uint16_t node, int type) {
  if (!valid_id(node)) return;
  Msg m;
  memset(&m, 0, sizeof m);
  m.type = static_cast<uint8_t>(type);
  m.gate_prio = static_cast<uint8_t>(gate);
  m.dst_node = node;
  m.frag_num = 1;
  m.length = MSG_HEAD_SIZE;
  clu_send_ctl(gate, node, &m);
}

// A heartbeat to node on its first alive gate; nothing when none answers.
void send_heart_beat(uint16_t node) {
  if (!valid_id(node)) return;
  for (int j = 0; j < clu_cfg.msg_gate_num; j++)
    if (clu_nodes[node].gates[j].alive) return send_ctl(j, node, MSG_LIVE_NOT);
}

void ask_on_every_gate(uint16_t node) {
  for (int j = 0; j < clu_cfg.msg_gate_num; j++) send_ctl(j, node, MSG_LIVE_ASK);
}

// Twice, 10 ms apart: one lost datagram does not cost a check.
void ask_twice(uint16_t node) {
  ask_on_every_gate(node);
  sleep_ms(10);
  ask_on_every_gate(node);
}

void post_handshake(uint16_t node) {
  if (!valid_id(node) || node == my_node_id()) return;
  uint8_t repair = clu_nodes[my_node_id()].roll_mark;
  clu_post_body(node, MSG_HANDSHAKE, kShakeLen, &repair, 1);
}

// A node declared dying by this master: counted, marked, reported.
void declare_dying(uint16_t node, bool acting) {
  if (!mark_dying(node)) return;
  clu_nodes[node].heart_miss = 0;
  reg_sys_trace("HEARTBEAT", "node(%d) silent, declared dying", node);
  if (cluster_fault_level <= 0) {
    if (acting) ajust_master_fault_level();
    else ajust_spare_fault_level();
  }
  report_node_dead(node);
}

// Before the kind-1 event is queued: the node's lanes and the dying notice.
void node_dead_notice(uint16_t node) {
  clu_on_node_dead(node);
  broadcast_node_state_msg(node, NODE_DYING);
}

// The kind-1 event on the master that declared the death.
void on_node_dead_event(const Event* ev) {
  uint16_t node;
  memcpy(&node, ev->payload, sizeof node);
  if (!valid_id(node)) return;
  broadcast_node_state_msg(node, NODE_INVALID);
  on_node_dead(node);
}

void clu_maint_daem(Thd* thd) {
  for (uint64_t round = 1;; round++) {
    sleep_ms(1000);
    thd->loop_num++;
    try {
      clu_maint_daem_round(round);
    } catch (...) {
      reg_sys_trace("HEARTBEAT", "maintenance round failed");
    }
  }
}

// Console state of kbhit/getch.
int key_fd = -2;  // -2 not opened yet, -1 none

int key_source() {
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  if (key_fd == -2) {
    const char* path = getenv("QOVA_CONSOLE_KEYS");
    key_fd = path && *path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  }
  return key_fd;
}

// Runs fn with the terminal in raw mode when fd is one.
template <typename F>
auto in_raw_mode(int fd, F&& fn) {
  termios saved{};
  bool tty = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
  }
  auto r = fn();
  if (tty) tcsetattr(fd, TCSANOW, &saved);
  return r;
}

}  // namespace

namespace {
std::mutex deading_mutex;
std::condition_variable deading_cv;
}  // namespace

void add_deading(int delta) {
  if (std::atomic_ref<int32_t>(deading_num).fetch_add(delta) + delta <= 0) return;
  std::lock_guard<std::mutex> g(deading_mutex);
  deading_cv.notify_all();
}

bool mark_dying(uint16_t node) {
  uint8_t alive = NODE_ALIVE;
  if (!std::atomic_ref<uint8_t>(clu_nodes[node].state).compare_exchange_strong(alive, NODE_DYING)) return false;
  add_deading(1);
  return true;
}

bool wait_deading(int64_t max_ms) {
  std::unique_lock<std::mutex> g(deading_mutex);
  return deading_cv.wait_for(g, std::chrono::milliseconds(max_ms),
                             [] { return std::atomic_ref<int32_t>(deading_num).load() != 0; });
}

bool is_acting_master(uint16_t id) {
  if (id < 1 || id > MAX_NODE_ID) return false;
  uint16_t f = clu_nodes[id].flags;
  return (f & NODE_MASTER) && !(f & NODE_SPARE);
}

// ---- Console keys

int kbhit() {
  int fd = key_source();
  if (fd < 0) return 0;
  return in_raw_mode(fd, [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
  });
}

int getch() {
  int fd = key_source();
  if (fd < 0) return -1;
  return in_raw_mode(fd, [fd] {
    unsigned char c;
    return read(fd, &c, 1) == 1 ? static_cast<int>(c) : -1;
  });
}

namespace {

// A key typed now, or -1.
int key_now() { return kbhit() ? getch() : -1; }

}  // namespace

// ---- Handshake

void udp_handshake() {
  clu_say("Handsharking...\r\n");
  int rounds = clu_cfg.max_shake_time;
  if (rounds <= 0) return;
  uint16_t me = my_node_id();
  const MasterPair& g0 = masters[0];
  bool in_group0 = me == g0.first || me == g0.second;
  shaking = true;
  for (int i = 0; i < rounds; i++) {
    if (!in_group0) {
      post_handshake(g0.first);
      post_handshake(g0.second);
      sleep_ms(1000);
      if (tmp_clu_stage.load() != 0) {
        clu_say("\rHandshark ok\r\r\n");
        clu_proc_stage = tmp_clu_stage.load();
        break;
      }
      continue;
    }
    if (tmp_clu_stage.load() == 0) post_handshake(mirror_nid);
    sleep_ms(1000);
    if (is_acting_master(me)) {
      bool detecting = false;
      int alive = alive_node_count(&detecting);
      if (!detecting) {
        printf("\rHandshark ok,%d nodes detected                       \r\n", alive);
        fflush(stdout);
        break;
      }
      printf("\rHandsharking...%d nodes detected,press 'x' to break \r\n", alive);
      fflush(stdout);
      if (key_now() == 'x') break;
      continue;
    }
    if (tmp_clu_stage.load() != 0) {
      clu_proc_stage = tmp_clu_stage.load();
      clu_say("\rHandshark ok\r\r\n");
      break;
    }
    if (i >= 5) {
      clu_say("\rHandsharking...,press 'a' to major master mode    \r\n");
      if (key_now() == 'a' && valid_id(mirror_nid)) {
        tmp_clu_stage = 1;
        clu_proc_stage = 1;
        clu_nodes[mirror_nid].flags |= NODE_SPARE;
        clu_nodes[mirror_nid].state = NODE_INVALID;
        clu_nodes[me].flags &= static_cast<uint16_t>(~NODE_SPARE);
        reg_sys_trace("HANDSHAKE", "node(%d) takes the major master mode", me);
        i++;
      }
    }
  }
  shaking = false;
}

namespace {

// Why this node does not take node n's handshake now, or null when it does.
const char* handshake_refusal(uint16_t n) {
  if (!valid_id(n) || n == my_node_id()) return "not a node of the cluster";
  if (!is_acting_master(my_node_id())) return "not the acting master";
  if (cluster_fault_level > 0) return "cluster fault level set";
  if (deading_num > 0) return "a death is being settled";
  if (clu_proc_stage.load() >= 2) {
    uint8_t s = clu_nodes[n].state;
    if (s == NODE_ALIVE || s == NODE_DYING) return "the node is still a member";
  }
  return nullptr;
}

}  // namespace

bool handshake_acceptable(uint16_t n) { return handshake_refusal(n) == nullptr; }

void on_msg_handshake(MsgBuff* b) {
  const Msg* m = b->msg();
  uint16_t n = m->src_node;
  if (m->length < kShakeLen) return;
  if (const char* why = handshake_refusal(n)) {
    // A joining node asks every second: the acting master says why once a
    // minute per node (the spare, asked too, refuses every handshake).
    static std::atomic<int64_t> last_said[MAX_NODE_ID + 1];
    int64_t now = sys_time_us.load(std::memory_order_relaxed);
    if (valid_id(n) && is_acting_master(my_node_id()) && now - last_said[n].load() > 60000000) {
      last_said[n] = now;
      reg_sys_trace("HANDSHAKE", "node(%d) handshake not taken: %s", n, why);
    }
    return;
  }
  int32_t stage = clu_proc_stage.load();
  if (stage < 2) clu_proc_stage = stage = 1;
  reg_sys_trace("HANDSHAKE", "recv node(%d) handshake msg", n);
  CluNode& node = clu_nodes[n];
  node.heart_miss = 0;
  // The gate it came through answers; the others keep what their probes
  // found, so that the answer does not go out on a gate that is down.
  for (int j = 0; j < MAX_NODE_GATES; j++) node.gates[j].miss = 0;
  if (gate_of(m) < MAX_NODE_GATES) node.gates[gate_of(m)].alive = 1;
  node.state = NODE_ALIVE;
  node.roll_mark = b->bytes()[MSG_HEAD_SIZE] ? 1 : 0;
  clu_post_body(n, MSG_SHAKE_ACK, kShakeLen, &stage, sizeof stage);
  if (stage >= 2) announce_late_join(n);
}

void on_msg_shake_ack(MsgBuff* b) {
  const Msg* m = b->msg();
  uint16_t a = m->src_node;
  // Only the masters of group 0 answer, and only while this node asks.
  if (!shaking.load() || m->length < kShakeLen || !valid_id(a) || (a != masters[0].first && a != masters[0].second))
    return;
  int32_t s;
  memcpy(&s, b->bytes() + MSG_HEAD_SIZE, sizeof s);
  if (s <= 0) return;
  clu_nodes[a].state = NODE_ALIVE;
  uint16_t me = my_node_id();
  if (s > 1 && is_acting_master(me) && (me == masters[0].first || me == masters[0].second)) {
    // The running cluster's master stays master.
    clu_nodes[me].flags |= NODE_SPARE;
    clu_nodes[a].flags &= static_cast<uint16_t>(~NODE_SPARE);
  } else if (a == masters[0].second && valid_id(masters[0].first)) {
    clu_nodes[masters[0].first].flags |= NODE_SPARE;
    clu_nodes[a].flags &= static_cast<uint16_t>(~NODE_SPARE);
  }
  tmp_clu_stage = s;
}

// ---- Gates and heartbeats

void on_msg_port_detect(MsgBuff* b) {
  const Msg* m = b->msg();
  if (valid_id(m->src_node)) send_ctl(gate_of(m), m->src_node, MSG_PORT_RES);
}

void on_msg_port_res(MsgBuff* b) {
  const Msg* m = b->msg();
  int j = gate_of(m);
  if (!valid_id(m->src_node) || j >= MAX_NODE_GATES) return;
  clu_nodes[m->src_node].gates[j].miss = 0;
  clu_nodes[m->src_node].gates[j].alive = 1;
}

void on_msg_heart_detect(MsgBuff* b) {
  const Msg* m = b->msg();
  if (my_proc_stage.load() != 0 && from_alive(m)) send_ctl(gate_of(m), m->src_node, MSG_LIVE_NOT);
}

// The acting master's word to a node it holds dying or dead that still
// speaks (it was frozen, or cut off, past the death delay): a state notice
// naming that node, sent raw (priority class 0) because the master reset its
// lanes to it and no sequenced message would be taken.
void tell_node_it_is_dead(uint16_t node, int gate) {
  alignas(Msg) uint8_t buf[kStateLen];
  memset(buf, 0, sizeof buf);
  Msg* m = reinterpret_cast<Msg*>(buf);
  m->type = MSG_STAT_NOT;
  m->gate_prio = static_cast<uint8_t>(gate);
  m->dst_node = node;
  m->frag_num = 1;
  m->length = kStateLen;
  int32_t body[2] = {node, NODE_INVALID};
  memcpy(buf + MSG_HEAD_SIZE, body, sizeof body);
  clu_send_ctl(gate, node, m);
}

void on_msg_heart_beat(MsgBuff* b) {
  const Msg* m = b->msg();
  if (from_alive(m)) {
    clu_nodes[m->src_node].heart_miss = 0;
    return;
  }
  uint16_t n = m->src_node;
  if (!valid_id(n) || n == my_node_id() || !is_acting_master(my_node_id()) || clu_proc_stage.load() < 2) return;
  uint8_t s = clu_nodes[n].state;
  if (s == NODE_DYING || s == NODE_INVALID) tell_node_it_is_dead(n, gate_of(m));
}

// This node was declared dead while it could not speak: the others have
// recovered without it, so it must not go on as a member. It ends as a
// crash would; the watchdog restarts it and it joins again by handshake.
[[noreturn]] void leave_as_dead(uint16_t by) {
  static std::atomic<bool> leaving{false};
  if (leaving.exchange(true))  // a second notice: the first one is ending the process
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  printf("Node %d was declared dead by node %d: restarting to join again.\r\n", my_node_id(), by);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d was declared dead by node %d.", my_node_id(), by);
  sys_exit(1);
}

void ask_port_alive(uint16_t node, int gate) { send_ctl(gate, node, MSG_PORT_DETECT); }

void probe_gates(UdpTransport& t, CluNode* nodes, int node_num, int gate_num, int delay) {
  for (int n = 1; n <= node_num; n++) {
    if (n == t.my_id() || nodes[n].node_id == 0) continue;
    for (int j = 0; j < gate_num; j++) {
      CluGate& g = nodes[n].gates[j];
      bool was_max = g.miss >= 100;
      if (!was_max) g.miss++;
      if (g.miss > 1 || was_max) {
        Msg m;
        memset(&m, 0, sizeof m);
        m.type = MSG_PORT_DETECT;
        m.dst_node = static_cast<uint16_t>(n);
        m.frag_num = 1;
        m.length = MSG_HEAD_SIZE;
        t.send_raw(j, static_cast<uint16_t>(n), &m);
      }
      if (g.miss >= delay) g.alive = 0;
    }
  }
}

// Test hook: QV_TEST_MUTE_FILE names a file holding a gate mask (decimal);
// while it does, those gates send and hear nothing, as a partition of this
// node would. A missing or empty file mutes nothing. Read once a round.
void apply_test_mute(UdpTransport& t) {
  static const char* path = getenv("QV_TEST_MUTE_FILE");
  if (!path) return;
  unsigned mask = 0;
  if (FILE* f = fopen(path, "r")) {
    if (fscanf(f, "%u", &mask) != 1) mask = 0;
    fclose(f);
  }
  t.set_mute_gates((mask & 0xF) | parse_udp_filter(g_msg_test_filter).mute_gates);
}

void maint_udp_gates() {
  if (!g_udp) return;
  apply_test_mute(*g_udp);
  probe_gates(*g_udp, clu_nodes, clu_node_num, clu_cfg.msg_gate_num, g_node_dead_delay);
}

WatchAction watch_step(CluNode& node, int limit) {
  if (node.heart_miss < 100) node.heart_miss++;
  if (node.state != NODE_ALIVE) return WATCH_NONE;
  if (node.heart_miss > limit) return WATCH_DECLARE;
  return node.heart_miss > 1 ? WATCH_ASK : WATCH_NONE;
}

void clu_maint_daem_round(uint64_t round) {
  if (clu_cfg.clu_protocol == CLU_PROTO_UDP) maint_udp_gates();
  else maint_ib_gates();
  if (my_proc_stage.load() < 1) return;
  uint16_t me = my_node_id();
  bool second = round % 2 == 0;
  if (!(clu_nodes[me].flags & NODE_MASTER)) {
    int grp = master_grp_num > 0 ? (me - 1) % master_grp_num : 0;
    send_heart_beat(serving_master(grp + 1));
    return;
  }
  uint16_t partner = mirror_nid;
  if (valid_id(partner)) send_heart_beat(partner);
  if (!second) return;
  if (!is_acting_master(me)) {
    if (!valid_id(partner)) return;
    WatchAction a = watch_step(clu_nodes[partner], g_node_dead_delay + 5);
    if (a != WATCH_NONE) ask_twice(partner);
    if (a == WATCH_DECLARE) declare_dying(partner, false);
    return;
  }
  for (int n = 1; n <= clu_node_num; n++) {
    if (n == me || clu_nodes[n].node_id == 0) continue;
    WatchAction a = watch_step(clu_nodes[n], g_node_dead_delay);
    if (a != WATCH_NONE) ask_twice(static_cast<uint16_t>(n));
    if (a == WATCH_DECLARE) declare_dying(static_cast<uint16_t>(n), true);
  }
}

// ---- Cut-off

int master_missing_count(int delay) {
  uint16_t me = my_node_id();
  int count = 0;
  for (int i = 1; i <= clu_node_num && i <= MAX_NODE_ID; i++) {
    if (i == me) continue;
    if (clu_nodes[i].heart_miss > delay / 2 || clu_nodes[i].state != NODE_ALIVE) count++;
  }
  return count;
}

void ajust_master_fault_level() {
  if (cluster_fault_level > 0) return;
  if (clu_node_num > 2 && clu_node_num - master_missing_count(g_node_dead_delay) == 1) {
    cluster_fault_level = 1;
    reg_sys_trace("HEARTBEAT", "every other node is silent: cluster fault level 1");
  }
}

void ajust_spare_fault_level() {
  if (cluster_fault_level > 0) return;
  uint16_t me = my_node_id();
  int count = 0;
  for (int i = 1; i <= clu_node_num && i <= MAX_NODE_ID; i++) {
    if (i == me) continue;
    CluNode& n = clu_nodes[i];
    if (n.state != NODE_ALIVE) {
      count++;
      continue;
    }
    if (n.heart_miss < 100) n.heart_miss++;
    ask_twice(static_cast<uint16_t>(i));
    sleep_ms(100);
    ask_twice(static_cast<uint16_t>(i));
    if (n.heart_miss > 0) {
      n.heart_miss--;
      count++;
    }
  }
  if (clu_node_num - count == 1) {
    cluster_fault_level = 1;
    reg_sys_trace("HEARTBEAT", "every other node is silent: cluster fault level 1");
  }
}

// ---- Node states

void broadcast_node_state_msg(uint16_t node, int state) {
  uint16_t me = my_node_id();
  int32_t body[2] = {node, state};
  for (int n = 1; n <= clu_node_num; n++)
    if (n != me && n != node && clu_nodes[n].node_id != 0 && clu_nodes[n].state == NODE_ALIVE)
      clu_post_body(static_cast<uint16_t>(n), MSG_STAT_NOT, kStateLen, body, sizeof body);
}

void on_msg_stat_notify(MsgBuff* b) {
  const Msg* m = b->msg();
  if (m->length < 32 || !from_alive(m)) return;
  int32_t body[2];
  memcpy(body, b->bytes() + MSG_HEAD_SIZE, sizeof body);
  int32_t n = body[0];
  if (n == my_node_id()) {
    bool from_master = valid_id(m->src_node) && (clu_nodes[m->src_node].flags & NODE_MASTER);
    if (from_master && my_proc_stage.load() >= 1 && (body[1] == NODE_DYING || body[1] == NODE_INVALID))
      leave_as_dead(m->src_node);
    return;
  }
  if (!valid_id(n)) return;
  CluNode& node = clu_nodes[n];
  if (body[1] == NODE_DYING) {
    if (!mark_dying(static_cast<uint16_t>(n))) return;
    reg_sys_trace("NODE_STATE", "node(%d) state %d from node(%d)", n, NODE_DYING, m->src_node);
    clu_on_node_dead(static_cast<uint16_t>(n));
  } else if (body[1] == NODE_INVALID) {
    reg_sys_trace("NODE_STATE", "node(%d) state %d from node(%d)", n, NODE_INVALID, m->src_node);
    if (node.state == NODE_ALIVE || node.state == NODE_DYING) on_node_dead(static_cast<uint16_t>(n));
    else node.state = NODE_INVALID;
  }
}

// ---- Registration

void register_detect() {
  set_msg_handler(MSG_PORT_DETECT, on_msg_port_detect, false);
  set_msg_handler(MSG_PORT_RES, on_msg_port_res, false);
  set_msg_handler(MSG_LIVE_ASK, on_msg_heart_detect, false);
  set_msg_handler(MSG_LIVE_NOT, on_msg_heart_beat, false);
  set_msg_handler(MSG_HANDSHAKE, on_msg_handshake, false);
  set_msg_handler(MSG_SHAKE_ACK, on_msg_shake_ack, false);
  set_msg_handler(MSG_STAT_NOT, on_msg_stat_notify, false);
  g_event_hooks.node_dead_notice = node_dead_notice;
  g_event_hooks.handlers[EV_NODE_DEAD] = on_node_dead_event;
  set_boot_step("cluster join and rollback of unfinished transactions", [] {
    if (clu_node_num >= 2) {
      set_thd_body(THD_CLU_MAINT, clu_maint_daem);
      make_clu_maint_thd();
    }
    join_cluster();
  });
  set_boot_step("live storage servers and cluster stage", [] { clu_proc_stage = 2; });
}

void clu_say(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

int alive_node_count(bool* detecting) {
  int alive = 0;
  *detecting = false;
  for (int n = 1; n <= clu_node_num; n++) {
    if (clu_nodes[n].node_id == 0) continue;
    alive += clu_nodes[n].state == NODE_ALIVE;
    *detecting = *detecting || clu_nodes[n].state == NODE_DETECT;
  }
  return alive;
}
