// Membership (see clu_member.h) and the node-death recovery (node_dead.h).
#include "cluster/clu_member.h"
#include "cluster/clu_modi_srv.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_detect.h"
#include "cluster/clu_eje.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/listener_reg.h"
#include "cluster/sys_oper.h"
#include "cluster/ib_transport.h"
#include "cluster/node_dead.h"
#include "net/dispatch.h"
#include "net/listener.h"
#include "net/session_reg.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/host_info.h"
#include "server/log.h"
#include "server/task_pool.h"
#include "storage/gstore_master.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "trans/dsync_apply.h"
#include "trans/glock_centre.h"
#include "trans/dlock.h"
#include "trans/trans_proxy.h"

// Carries a node through its life in a cluster: handshake and join, barriers that line the nodes
// up, halting, and the staged recovery after another node dies. The node table clu_nodes is the
// shared state: handlers for messages and multi-node calls, the configuration poll and the
// recovery change it, and the processing-element table, the live store-server count and
// modi_srv_tab are derived from it, so they are rebuilt after such changes. Control runs through
// the master that clu_master() names: it releases barriers, announces late joiners and spreads a
// halt. Barrier state is guarded by barr_mtx, modi_srv_tab by modi_srv_mtx, and table rebuilds are
// serialised by pe_tab_mtx.
std::mutex modi_srv_mtx;
std::vector<ModiSrv> modi_srv_tab;

namespace {

using MemberClock = std::chrono::steady_clock;

void member_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The range is tested before the table is indexed, so an id straight from a message or a call body
// can be passed in. A record counts only when its own id equals its position; an empty record,
// with id 0, fails.
bool member_valid_id(int32_t n) {
  return n >= 1 && n <= clu_node_num && n <= MAX_NODE_ID && clu_nodes[n].node_id == n;
}

// The barrier handlers index by src_node - 1 once this holds, so it also keeps them inside the
// row: an id of 0 fails here.
bool member_from_alive(const Msg* m) { return member_valid_id(m->src_node) && node_alive(m->src_node); }

// The text goes through "%s", so a percent sign in it is never read as a format.
void node_event(const char* text) { reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "%s", text); }

// ---- Barriers

constexpr uint32_t kBarrLen = 40, kHaltLen = 28;
constexpr int kBarrWaitSlots = 32;

// Sixteen bytes with no hidden padding: 8 for the handle and 4 each for the two integers. With
// kBarrLen at 40 the assertion below holds only for a 24-byte message head, which also leaves 4
// bytes for HaltBody in kHaltLen.
struct BarrBody {
  uint64_t handle;
  int32_t barr;
  int32_t pad;
};
static_assert(sizeof(BarrBody) == kBarrLen - MSG_HEAD_SIZE);

// A thread of this node waiting in a barrier for the master's out.
struct BarrWait {
  bool busy = false;
  bool out = false;
  int barr = 0;
  // Goes up by one at each claim of the slot and is not reset on release, so a release meant for
  // an earlier wait in the same slot no longer matches.
  uint32_t gen = 0;
};

std::mutex barr_mtx;  // guards barr_thds and barr_waits
std::condition_variable barr_cv;
// On the master: the handle of the thread of node i + 1 waiting in barrier b
// (0: none).
uint64_t barr_thds[CLU_BARRIERS][MAX_NODE_ID];
BarrWait barr_waits[kBarrWaitSlots];

// Packs the slot into bits 0-15, the barrier into bits 16-31 and the generation into the upper
// half: slot 3, barrier 2, generation 5 gives 0x0000000500020003. The master only stores it and
// sends it back; on_msg_barr_out takes it apart. The first claim makes the generation 1, which
// keeps the handle apart from the 0 that means "none" in barr_thds.
uint64_t barr_handle(uint32_t slot, int barr, uint32_t gen) {
  return uint64_t{gen} << 32 | static_cast<uint64_t>(barr) << 16 | slot;
}

// The caller holds barr_mtx. Nodes that are not alive are passed over, so a member that dies while
// the master waits stops holding the barrier up at the next check.
bool barrier_complete(int b, uint16_t me) {
  for (int n = 1; n <= clu_node_num; n++)
    if (n != me && member_valid_id(n) && node_alive(static_cast<uint16_t>(n)) && barr_thds[b][n - 1] == 0)
      return false;
  return true;
}

// Polls once a millisecond and drops barr_mtx between checks, because on_msg_barr_in needs the
// lock to record arrivals. After the wait it releases whoever arrived, whether the barrier
// completed or the time ran out.
void master_barrier(int b, uint16_t me) {
  auto start = MemberClock::now();
  {
    std::lock_guard<std::mutex> g(barr_mtx);
    // The master's own entry is a plain mark, not a handle; the collecting loop clears it and
    // sends nothing for it.
    barr_thds[b][me - 1] = 1;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> g(barr_mtx);
      if (barrier_complete(b, me)) break;
    }
    // On exit or after CLU_BARRIER_MAX_MS the barrier goes on regardless, after tracing each live
    // node that has not arrived. A barrier is therefore a bounded wait, not a guarantee that the
    // others got there.
    if (exit_signal || MemberClock::now() - start > std::chrono::milliseconds(CLU_BARRIER_MAX_MS)) {
      std::lock_guard<std::mutex> g(barr_mtx);
      for (int n = 1; n <= clu_node_num; n++)
        if (n != me && member_valid_id(n) && node_alive(static_cast<uint16_t>(n)) && barr_thds[b][n - 1] == 0)
          reg_sys_trace("BARRIER", "barrier %d goes on without node(%d)", b, n);
      break;
    }
    member_sleep_ms(1);
  }
  // Handles are gathered under the lock and posted after it is dropped, so sending does not keep
  // arriving barrier messages waiting.
  std::vector<std::pair<uint16_t, uint64_t>> outs;
  {
    std::lock_guard<std::mutex> g(barr_mtx);
    for (int n = 1; n <= clu_node_num; n++) {
      uint64_t h = barr_thds[b][n - 1];
      // Clearing the row as it is read lets the same barrier number be used again: on_node_dead
      // passes barrier 2 many times in a row.
      barr_thds[b][n - 1] = 0;
      if (n != me && h != 0 && node_alive(static_cast<uint16_t>(n))) outs.emplace_back(static_cast<uint16_t>(n), h);
    }
  }
  for (auto& [node, h] : outs) {
    BarrBody body{h, b, 0};
    clu_post_body(node, MSG_BARR_OUT, kBarrLen, &body, sizeof body);
  }
}

// Claims a waiting slot, sends its handle to the master and sleeps until on_msg_barr_out marks the
// slot. With all 32 slots taken it returns at once, without telling the master that this thread
// arrived.
void member_barrier(int b, uint16_t master) {
  uint32_t slot = kBarrWaitSlots, gen = 0;
  {
    std::unique_lock<std::mutex> g(barr_mtx);
    for (uint32_t i = 0; i < kBarrWaitSlots; i++)
      if (!barr_waits[i].busy) {
        slot = i;
        break;
      }
    if (slot == kBarrWaitSlots) {
      reg_sys_trace("BARRIER", "barrier %d: no waiting slot, going on", b);
      return;
    }
    BarrWait& w = barr_waits[slot];
    w.busy = true;
    w.out = false;
    w.barr = b;
    gen = ++w.gen;
  }
  BarrBody body{barr_handle(slot, b, gen), b, 0};
  clu_post_body(master, MSG_BARR_IN, kBarrLen, &body, sizeof body);
  auto start = MemberClock::now();
  // The release may come before the lock is taken again. That loses nothing, since it is kept in
  // w.out and the loop tests that before it sleeps.
  std::unique_lock<std::mutex> g(barr_mtx);
  BarrWait& w = barr_waits[slot];
  while (!w.out) {
    // The 100 ms limit makes the loop look at the master's state, the exit signal and the time
    // limit even when nothing notifies it.
    barr_cv.wait_for(g, std::chrono::milliseconds(100));
    if (w.out) break;
    // A master that died releases nobody: its death ends the wait.
    if (!node_alive(master) || clu_master() != master || exit_signal) break;
    if (MemberClock::now() - start > std::chrono::milliseconds(CLU_BARRIER_MAX_MS)) {
      reg_sys_trace("BARRIER", "barrier %d goes on without the master's release", b);
      break;
    }
  }
  // The slot is freed under the lock but its generation stays, so a release arriving after a
  // timeout finds either an idle slot or a newer generation and is dropped.
  w.busy = false;
  w.out = false;
}

// Only the master takes arrivals, and only from other live nodes. The barrier number is checked
// before it is used as an index, and a second arrival of a node at the same barrier replaces its
// earlier handle.
void on_msg_barr_in(MsgBuff* buf) {
  const Msg* m = buf->msg();
  if (m->length < kBarrLen || !member_from_alive(m)) return;
  uint16_t me = my_node_id();
  if (clu_master() != me || m->src_node == me) return;
  BarrBody body;
  memcpy(&body, buf->bytes() + MSG_HEAD_SIZE, sizeof body);
  if (body.barr < 0 || body.barr >= CLU_BARRIERS || body.handle == 0) return;
  std::lock_guard<std::mutex> g(barr_mtx);
  barr_thds[body.barr][m->src_node - 1] = body.handle;
}

// Accepts releases from the current master only. The slot number comes off the wire, so it is
// bounded before barr_waits is touched.
void on_msg_barr_out(MsgBuff* buf) {
  const Msg* m = buf->msg();
  if (m->length < kBarrLen || !member_from_alive(m) || m->src_node != clu_master()) return;
  BarrBody body;
  memcpy(&body, buf->bytes() + MSG_HEAD_SIZE, sizeof body);
  uint32_t slot = static_cast<uint32_t>(body.handle & 0xFFFF), gen = static_cast<uint32_t>(body.handle >> 32);
  int barr = static_cast<int>((body.handle >> 16) & 0xFFFF);
  if (slot >= kBarrWaitSlots) return;
  std::lock_guard<std::mutex> g(barr_mtx);
  BarrWait& w = barr_waits[slot];
  if (!w.busy || w.gen != gen || w.barr != barr) return;  // late or forged: nobody waits for it
  w.out = true;
  // All slots share one condition variable, so every waiter is woken and goes by its own out flag;
  // waking just one could pick a thread whose barrier is still closed.
  barr_cv.notify_all();
}

// ---- Configuration poll (pipe service 58)

// One record of the stream: u32 id, u32 flags, u32 state (first byte), rack,
// repair flag, LPU, store weight, then per gate the address and port as
// they are kept (network order). Returns its length.
size_t put_poll_record(const CluNode& c, unsigned char* out) {
  // The length is 16 fixed bytes plus 6 per gate, 28 for two gates. Nothing in the record tells
  // the gate count: poll_cluster_config reads as many gates as its own clu_cfg.msg_gate_num says,
  // so both nodes need the same number or the stream falls out of step.
  size_t at = 0;
  auto put = [&](const void* v, size_t n) {
    memcpy(out + at, v, n);
    at += n;
  };
  uint32_t id = static_cast<uint32_t>(c.node_id), flags = c.flags, state = c.state;
  put(&id, 4);
  put(&flags, 4);
  put(&state, 4);
  unsigned char small[4] = {c.rack, c.roll_mark, c.lpu, static_cast<unsigned char>(c.weight)};
  put(small, 4);
  for (int g = 0; g < clu_cfg.msg_gate_num && g < MAX_NODE_GATES; g++) {
    uint32_t addr = static_cast<uint32_t>(c.gates[g].addr);
    put(&addr, 4);
    put(&c.gates[g].port, 2);
  }
  return at;
}

// The master's side: every record with an id, in position order, then 0.
void svc_poll_cluster_cfg(RpcPipe* p) {
  for (int n = 1; n <= clu_node_num && n <= MAX_NODE_ID; n++) {
    const CluNode& c = clu_nodes[n];
    // An id of 0 is the end mark of the stream, so an empty record sent here would cut the list
    // short for the reader.
    if (c.node_id == 0) continue;
    unsigned char rec[16 + MAX_NODE_GATES * 6];
    size_t at = put_poll_record(c, rec);
    rpc_send(p, rec, at);
  }
  uint32_t end = 0;
  rpc_send(p, &end, sizeof end);
}

// ---- Halt

struct HaltBody {
  uint8_t restart, flag, pad[2];
};

void halt_self(bool restart) {
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv cluster halt.");
  signal_exit(restart ? 1 : 3);
}

// On the master halt_cluster takes its direct branch, so a request is turned into notices and is
// not passed on as another request.
void on_msg_halt_req(MsgBuff* buf) {
  const Msg* m = buf->msg();
  if (m->length < kHaltLen || !member_from_alive(m) || clu_master() != my_node_id()) return;
  const unsigned char* p = buf->bytes() + MSG_HEAD_SIZE;
  halt_cluster(p[0] != 0, p[1]);
}

void on_msg_halt_notify(MsgBuff* buf) {
  const Msg* m = buf->msg();
  if (m->length < kHaltLen || !member_from_alive(m) || m->src_node != clu_master()) return;
  halt_self(buf->bytes()[MSG_HEAD_SIZE] != 0);
}

// ---- Join announcement (multi-node call 2)

struct JoinBody {
  // The body of the join call, copied as it lies in memory. repair carries the node's roll_mark,
  // and flags is widened to 32 bits here and narrowed again by the receiver.
  int32_t node;
  uint32_t flags;
  uint8_t repair, lpu;
  int8_t weight;
  uint8_t pad;
};

// Serialises the announcements and the table rebuilds this master starts.
std::mutex pe_tab_mtx;

// Tells targets that node k is a member: on k itself it marks itself and the
// master alive and completes its join; elsewhere it copies k's figures.
void announce_node(uint16_t k, const std::vector<uint16_t>& targets) {
  const CluNode& n = clu_nodes[k];
  JoinBody body{k, n.flags, n.roll_mark, n.lpu, n.weight, 0};
  // A failed announcement is traced and dropped, so announce_late_join still goes on to the
  // remaining nodes and the rebuild.
  try {
    rmc_call(RMC_NOTIFY_NODE_JOIN, targets.data(), static_cast<int>(targets.size()), RMC_ALIVE_ONLY, &body,
             sizeof body, nullptr, 0, 0);
  } catch (const QVEx1& e) {
    reg_sys_trace("JOIN", "announcing node(%d): error %d", k, e.err_no);
  }
}

// Announcements from any node but the master, short bodies and unknown ids are ignored with an
// empty answer, not an error.
int on_rmc_node_join(uint16_t src, const unsigned char* in, int len, unsigned char*, int) {
  if (len < static_cast<int>(sizeof(JoinBody)) || src != clu_master()) return 0;
  JoinBody body;
  memcpy(&body, in, sizeof body);
  if (!member_valid_id(body.node)) return 0;
  uint16_t me = my_node_id();
  if (body.node == me) {
    clu_nodes[me].state = NODE_ALIVE;
    clu_nodes[src].state = NODE_ALIVE;
    recount_live_stosrvs();
    // Leaving stage 0 is what ends the wait in join_cluster. A later stage is left as it is, so a
    // repeated announcement does not set the node back.
    if (my_proc_stage.load() == 0) my_proc_stage = 1;
    return 0;
  }
  CluNode& n = clu_nodes[body.node];
  n.flags = static_cast<uint16_t>(body.flags);
  n.roll_mark = body.repair;
  n.lpu = body.lpu;
  n.weight = body.weight;
  n.heart_miss = 0;
  n.state = NODE_ALIVE;
  recount_live_stosrvs();
  return 0;
}

int on_rmc_build_pe_tab(uint16_t, const unsigned char*, int, unsigned char*, int) {
  build_pe_tab();
  return 0;
}

// Answers three integers in the order load, stores, major copies, which get_nodes_load relies on.
// If the answer has no room for them it returns 0 and writes nothing.
int on_rmc_node_load(uint16_t, const unsigned char*, int, unsigned char* out, int cap) {
  int32_t fig[3] = {get_cpu_load(), static_cast<int32_t>(store_num.load()), static_cast<int32_t>(major_num.load())};
  if (cap < static_cast<int>(sizeof fig)) return 0;
  memcpy(out, fig, sizeof fig);
  return sizeof fig;
}

int on_rmc_sess_num(uint16_t, const unsigned char*, int, unsigned char* out, int cap) {
  int32_t n = get_act_sess_num();
  if (cap < static_cast<int>(sizeof n)) return 0;
  memcpy(out, &n, sizeof n);
  return sizeof n;
}

// The wait of a node joining a running cluster for its announcement.
constexpr int kJoinWaitMs = 120000;

// rebuild_pe_tab under pe_tab_mtx. A node that dies meanwhile (errors up to
// level 3) is left out by the rebuild of its death recovery.
void rebuild_pe_tab_held() {
  std::vector<uint16_t> all = alive_node_ids();
  try {
    rmc_call(RMC_BUILD_PE_TAB, all.data(), static_cast<int>(all.size()), RMC_ALL_ALIVE, nullptr, 0, nullptr, 0, 0);
  } catch (const QVEx1&) {
  }
}

}  // namespace

// The order matters. Node n is first told of the other live nodes and only then of itself, because
// its own announcement lets join_cluster go on there. The processing elements are rebuilt last,
// once the nodes have been told of n.
void announce_late_join(uint16_t n) {
  std::lock_guard<std::mutex> g(pe_tab_mtx);
  std::vector<uint16_t> only{n};
  for (uint16_t k : alive_node_ids())
    if (k != n) announce_node(k, only);
  announce_node(n, alive_node_ids());
  rebuild_pe_tab_held();
}

// ---- Barriers

void init_clu_barr() {
  std::lock_guard<std::mutex> g(barr_mtx);
  memset(barr_thds, 0, sizeof barr_thds);
}

uint16_t clu_master() { return serving_master(1); }

namespace {

int on_rmc_ib_connect(uint16_t, const unsigned char* body, int len, unsigned char*, int) {
  uint16_t node = 0;
  // The body must be exactly one 2-byte id within the table; anything else is raised as an error,
  // unlike a bad join announcement, which is ignored.
  if (len != static_cast<int>(sizeof node)) qv_raise(ERR_ERROR, err::RFC_ARG);
  memcpy(&node, body, sizeof node);
  if (node == 0 || node > MAX_NODE_ID) qv_raise(ERR_ERROR, err::RFC_ARG);
  ib_connect_new_node(node, 0);
  return 0;
}

int on_rmc_flush_xlog(uint16_t, const unsigned char*, int len, unsigned char*, int) {
  if (len != 0) qv_raise(ERR_ERROR, err::RFC_ARG);
  flush_redo_log(0);
  return 0;
}

}  // namespace

// Leaves out this node and the new node itself, and makes no call when nobody else is alive.
// Errors of the call are not caught here, so the caller has to expect them.
void rmc_notify_ib_connect(uint16_t node) {
  std::vector<uint16_t> to;
  for (uint16_t k : alive_node_ids())
    if (k != my_node_id() && k != node) to.push_back(k);
  if (to.empty()) return;
  rmc_call(RMC_NOTIFY_IB_CONNECT, to.data(), static_cast<int>(to.size()), RMC_ALL_ALIVE, &node, sizeof node, nullptr,
           0, 0);
}

// Errors are swallowed, so a return does not tell the caller that the nodes flushed their logs.
void rmc_flush_xlog(const uint16_t* nodes, int n) {
  try {
    rmc_call(RMC_FLUSH_XLOG, nodes, n, RMC_ALIVE_ONLY, nullptr, 0, nullptr, 0, 0);
  } catch (const QVEx1&) {
  }
}

// The ids come out in ascending order, which get_nodes_load needs to match answers to nodes.
std::vector<uint16_t> alive_node_ids() {
  std::vector<uint16_t> ids;
  for (int n = 1; n <= clu_node_num; n++)
    if (member_valid_id(n) && node_alive(static_cast<uint16_t>(n))) ids.push_back(static_cast<uint16_t>(n));
  return ids;
}

// Does nothing on a single node, for a barrier number out of range, or while this node or the
// master has no valid record. The role is fixed on entry; a member whose master changes during the
// wait leaves it by the check in member_barrier.
void cluster_barrier(int b) {
  if (clu_node_num < 2 || b < 0 || b >= CLU_BARRIERS) return;
  uint16_t me = my_node_id(), m = clu_master();
  if (!member_valid_id(me) || !member_valid_id(m)) return;
  if (m == me) master_barrier(b, me);
  else member_barrier(b, m);
}

// ---- Join

void join_cluster() {
  if (clu_node_num < 2) {
    my_proc_stage = 1;
    build_modi_node_tab();
    return;
  }
  if (clu_cfg.clu_protocol == CLU_PROTO_UDP) udp_handshake();
  else if (clu_cfg.clu_protocol == CLU_PROTO_IB) ib_handshake();
  uint16_t me = my_node_id();
  // Two ways in: a node that finds a running cluster under another master waits to be announced,
  // while in a common start the nodes meet at barrier 1 and members then copy the master's table.
  if (clu_proc_stage.load() > 1 && clu_master() != me) {
    // A running cluster: the master announces this node once it answered.
    auto start = MemberClock::now();
    // on_rmc_node_join changes the stage from another thread. Without an announcement the join
    // fails after kJoinWaitMs, two minutes.
    while (my_proc_stage.load() == 0) {
      if (exit_signal) qv_raise(ERR_ERROR, err::NODE_FAILED);
      if (MemberClock::now() - start > std::chrono::milliseconds(kJoinWaitMs)) {
        reg_sys_trace("JOIN", "no join announcement from node(%d)", clu_master());
        qv_raise(ERR_ERROR, err::NODE_FAILED);
      }
      member_sleep_ms(10);
    }
    printf("Join cluster ok.\r\n");
    fflush(stdout);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", me);
    // A master joining a running cluster takes over its mirror's registry;
    // without it, it would answer notices of its group to nobody.
    // Its global-store records are not taken from the mirror here: they
    // hold this node's own copies invalid since its death, and until a
    // repair elects a returning only copy again, taking them would leave
    // this node unable to open the stores it alone holds.
    if ((clu_nodes[me].flags & NODE_MASTER) && mirror_nid && node_alive(mirror_nid)) {
      try {
        sync_all_listener(mirror_nid);
      } catch (const QVEx1& e) {
        reg_sys_trace("JOIN", "listener copy from node(%d): error %d", mirror_nid, e.err_no);
      }
    }
  } else {
    bool master = clu_master() == me;
    // Nodes still being detected are settled as invalid before the barrier, so the members polling
    // after it do not receive an undecided state.
    if (master)
      for (int n = 1; n <= clu_node_num; n++)
        if (clu_nodes[n].node_id != 0 && clu_nodes[n].state == NODE_DETECT) clu_nodes[n].state = NODE_INVALID;
    cluster_barrier(1);
    if (master) {
      save_cluster_setups();
    } else if (node_alive(clu_master())) {
      // The members learn each other's figures and states from the master.
      printf("Poll cluster configs....");
      fflush(stdout);
      // A failed poll is not fatal: poll_cluster_config applies nothing until the stream has been
      // read to its end, so the node goes on with the table it already had.
      try {
        poll_cluster_config();
        printf(" ok\r\n");
      } catch (const QVEx1& e) {
        printf(" failed\r\n");
        reg_sys_trace("JOIN", "configuration poll from node(%d): error %d", clu_master(), e.err_no);
      }
      fflush(stdout);
    }
    // In a common start each node works the table out for itself; a late joiner gets it through
    // the rebuild that ends announce_late_join.
    build_pe_tab();
    my_proc_stage = 1;
  }
  build_modi_node_tab();
}

// Reads the master's records into a list first and changes clu_nodes only after the end mark, so a
// broken stream or a refused value raises with the table untouched.
void poll_cluster_config() {
  RpcOpen pipe(clu_master(), RPC_POLL_CLUSTER_CFG);
  rpc_flush(pipe.get());
  // The records are checked whole before any is applied.
  std::vector<CluNode> got;
  for (;;) {
    uint32_t id;
    rpc_read(pipe.get(), &id, sizeof id);
    if (id == 0) break;
    // The id is checked before it indexes clu_nodes. The size limit ends a stream that repeats ids
    // without ever sending the 0.
    if (id > static_cast<uint32_t>(max_node_num) || id > MAX_NODE_ID || got.size() >= MAX_NODE_ID)
      qv_raise(ERR_ERROR, ERR_RFC_ARG);
    // Starting from the present record supplies values for what the stream does not carry, such as
    // gates beyond the configured number.
    CluNode n = clu_nodes[id];
    uint32_t flags, state;
    unsigned char small[4];
    rpc_read(pipe.get(), &flags, 4);
    rpc_read(pipe.get(), &state, 4);
    rpc_read(pipe.get(), small, 4);
    if ((state & 0xFF) > NODE_INVALID) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    n.node_id = static_cast<int32_t>(id);
    n.flags = static_cast<uint16_t>(flags);
    n.state = static_cast<uint8_t>(state & 0xFF);
    n.rack = small[0];
    n.roll_mark = small[1];
    n.lpu = small[2];
    // The weight is signed and travels as a raw byte, so 0xFF is read back as -1.
    n.weight = static_cast<int8_t>(small[3]);
    for (int g = 0; g < clu_cfg.msg_gate_num && g < MAX_NODE_GATES; g++) {
      uint32_t addr;
      rpc_read(pipe.get(), &addr, 4);
      rpc_read(pipe.get(), &n.gates[g].port, 2);
      n.gates[g].addr = addr;
    }
    got.push_back(n);
  }
  pipe.stop();
  int32_t highest = 0;
  // The list of store servers is built anew from the records, and recount_live_stosrvs has to
  // follow because it walks that list.
  stosrv_num = 0;
  for (const CluNode& n : got) {
    CluNode& c = clu_nodes[n.node_id];
    c.node_id = n.node_id;
    c.flags = n.flags;
    c.state = n.state;
    c.rack = n.rack;
    c.roll_mark = n.roll_mark;
    c.lpu = n.lpu;
    c.weight = n.weight;
    memcpy(c.gates, n.gates, sizeof c.gates);
    highest = std::max(highest, n.node_id);
    if ((n.flags & NODE_STORE) && stosrv_num < MAX_NODE_ID) stosrvs[stosrv_num++] = static_cast<uint16_t>(n.node_id);
  }
  // The highest id counts, not the number of records: ids 1, 2 and 5 give 5, since loops over the
  // table run from 1 to clu_node_num and skip the gaps. An empty stream leaves the old value.
  if (highest > 0) clu_node_num = highest;
  recount_live_stosrvs();
  save_cluster_setups();
}

// The master, a single node, or a node whose master is not alive notifies the others and then
// halts itself. Any other node only sends a request and returns; it stops later, when the master's
// notice reaches it.
void halt_cluster(bool restart, int flag) {
  uint16_t me = my_node_id(), m = clu_master();
  HaltBody body{static_cast<uint8_t>(restart ? 1 : 0), static_cast<uint8_t>(flag), {0, 0}};
  if (clu_node_num < 2 || m == me || !node_alive(m)) {
    for (uint16_t n : alive_node_ids())
      if (n != me) clu_post_body(n, MSG_HALT_NOT, kHaltLen, &body, sizeof body);
    halt_self(restart);
    return;
  }
  clu_post_body(m, MSG_HALT_REQ, kHaltLen, &body, sizeof body);
}

// ---- Processing elements

std::vector<PeItem> make_pe_tab(const CluNode* nodes, int node_num) {
  // Deals units out in rounds, one per live worker in each, so neighbouring elements fall on
  // different nodes where possible. With lpu 2, 1 and 3 on nodes 1 to 3 the result is
  // (1,0)(2,0)(3,0)(1,1)(3,1)(3,2). Equal node tables give equal results, and a worker with lpu 0
  // gets no element.
  std::vector<PeItem> tab;
  int most = 0;
  for (int n = 1; n <= node_num; n++)
    if (nodes[n].node_id != 0 && nodes[n].state == NODE_ALIVE && (nodes[n].flags & NODE_WORKER) && nodes[n].lpu > most)
      most = nodes[n].lpu;
  for (int j = 0; j < most; j++)
    for (int n = 1; n <= node_num; n++)
      if (nodes[n].node_id != 0 && nodes[n].state == NODE_ALIVE && (nodes[n].flags & NODE_WORKER) && nodes[n].lpu > j)
        tab.push_back(PeItem{static_cast<uint16_t>(nodes[n].node_id), static_cast<uint16_t>(j)});
  return tab;
}

void build_pe_tab() {
  set_pe_tab(make_pe_tab(clu_nodes, std::min(clu_node_num, MAX_NODE_ID)));
  std::string text;
  for (const PeItem& p : pe_tab) text += "(" + std::to_string(p.node) + "," + std::to_string(p.unit) + ")";
  reg_sys_trace("PE_TAB", "%d processing elements %s", PE_NUM, text.c_str());
}

// For callers that do not hold pe_tab_mtx. announce_late_join already does and calls the held
// form, because a std::mutex must not be locked twice by one thread.
void rebuild_pe_tab() {
  std::lock_guard<std::mutex> g(pe_tab_mtx);
  rebuild_pe_tab_held();
}

void build_modi_node_tab() {
  // Built aside and swapped in under the lock, so a reader holding modi_srv_mtx never meets a
  // half-filled table. Flagged nodes that are down stay listed with alive 0, which lets
  // set_modi_srv_ready turn them on later.
  std::vector<ModiSrv> tab;
  for (int n = 1; n <= clu_node_num; n++)
    if (member_valid_id(n) && (clu_nodes[n].flags & NODE_MODI))
      tab.push_back(ModiSrv{static_cast<uint16_t>(n), static_cast<uint8_t>(node_alive(static_cast<uint16_t>(n)))});
  if (tab.empty() && clu_node_num <= 1) tab.push_back(ModiSrv{my_node_id(), 1});
  std::lock_guard<std::mutex> g(modi_srv_mtx);
  modi_srv_tab.swap(tab);
}

// Changes an existing entry only; a node not in the table is ignored.
void set_modi_srv_ready(uint16_t node, bool ready) {
  std::lock_guard<std::mutex> g(modi_srv_mtx);
  for (ModiSrv& e : modi_srv_tab)
    if (e.node == node) e.alive = ready ? 1 : 0;
}

void recount_live_stosrvs() {
  int32_t live = 0;
  for (int i = 0; i < stosrv_num && i < MAX_NODE_ID; i++) live += node_alive(stosrvs[i]);
  stosrv_rnum = live;
}

// ---- Figures of all nodes

void get_nodes_load() {
  std::vector<uint16_t> all = alive_node_ids();
  std::vector<int32_t> fig(all.size() * 3, 0);
  // A single node asks itself without a message.
  if (clu_node_num < 2 && all.size() == 1 && all[0] == my_node_id())
    on_rmc_node_load(all[0], nullptr, 0, reinterpret_cast<unsigned char*>(fig.data()), 3 * sizeof(int32_t));
  else
    rmc_call(RMC_GET_NODE_LOAD, all.data(), static_cast<int>(all.size()), RMC_ALL_ALIVE, nullptr, 0, fig.data(),
             3 * sizeof(int32_t), 3 * sizeof(int32_t));
  // Answers lie in the order of the ascending id list, so one index k walks them beside the node
  // loop. With nodes 1 and 3 alive, node 2 does not match all[1] and is zeroed, and node 3 then
  // takes fig[3] to fig[5].
  size_t k = 0;
  for (int n = 1; n <= clu_node_num; n++) {
    if (!member_valid_id(n)) continue;
    CluNode& node = clu_nodes[n];
    if (k >= all.size() || all[k] != n) {
      node.load[0] = node.load[1] = node.load[2] = 0;
      continue;
    }
    const int32_t* f = &fig[k * 3];
    k++;
    // The buffer starts as zeros, so a first figure of 0 is taken as no answer and the node keeps
    // its earlier figures.
    if (f[0] == 0) continue;
    // Records hold stores, major copies, processor load.
    node.load[0] = static_cast<uint32_t>(f[1]);
    node.load[1] = static_cast<uint32_t>(f[2]);
    node.load[2] = static_cast<uint32_t>(f[0]);
  }
}

int32_t count_active_sessions() {
  if (clu_node_num < 2) return get_act_sess_num();
  std::vector<uint16_t> all = alive_node_ids();
  // Starting from zeros, a node that writes no answer adds nothing to the sum.
  std::vector<int32_t> counts(all.size(), 0);
  rmc_call(RMC_GET_ACT_SESS_NUM, all.data(), static_cast<int>(all.size()), RMC_ALL_ALIVE, nullptr, 0,
           counts.data(), sizeof(int32_t), sizeof(int32_t));
  int32_t sum = 0;
  for (int32_t c : counts) sum += c;
  return sum;
}

// ---- Node death

void (*node_dead_pause_ms)(int ms) = member_sleep_ms;
// on_node_dead pauses and meets the other nodes only through these two pointers, so both can be
// replaced without touching the sequence.
void (*node_dead_barrier)(int b) = cluster_barrier;

// Runs the recovery for one dead node in fixed phases. Barrier 2 separates the major ones so that
// the surviving nodes move through them together, as far as the barrier's time limit allows. A
// step moved across a barrier could run while another node is still in the phase before it.
void on_node_dead(uint16_t node) {
  if (!member_valid_id(node) || node == my_node_id()) return;
  CluNode& n = clu_nodes[node];
  printf("Node %d deaded.\r\n", node);
  fflush(stdout);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d deaded.", node);
  // A death this node learnt of only by its end notice is counted here.
  mark_dying(node);
  // Waits up to 100 times 50 ms, five seconds, for the state to become NODE_DYING, and then sets
  // it in any case.
  for (int i = 0; i < 100 && n.state != NODE_DYING; i++) node_dead_pause_ms(50);
  n.state = NODE_DYING;
  n.heart_miss = 0;
  node_event("-------1 set sta_err.");
  if (n.flags & NODE_STORE) recount_live_stosrvs();
  // The spare mark moves from the partner to the dead node before the first barrier, because
  // cluster_barrier asks clu_master() whom to report to.
  if (is_acting_master(node)) {
    uint16_t partner = 0;
    for (int g = 0; g < master_grp_num && g <= MAX_MASTER_GRPS; g++) {
      if (masters[g].first == node) partner = masters[g].second;
      else if (masters[g].second == node) partner = masters[g].first;
      if (partner) break;
    }
    // A group without a second node leaves partner at 0, which is not a valid id, so no switch is
    // made.
    if (member_valid_id(partner)) {
      clu_nodes[partner].flags &= static_cast<uint16_t>(~NODE_SPARE);
      n.flags |= NODE_SPARE;
      printf("Switch master from node %d to node %d.\r\n", node, partner);
      fflush(stdout);
      reg_sys_event("CLU_EVENT", "SYSTEM", "Master", "Switch master from node %d to node %d.", node, partner);
    }
  }
  node_event("-------2 wait 2s.");
  node_dead_pause_ms(2000);
  node_event("-------3 msg op.");
  clu_on_node_dead(node);
  node_event("-------3 msg op end ,goto barrier.");
  node_dead_barrier(2);
  node_event("-------4 disable new trans wait 5s.");
  // New transactions stay held back from here until enable_net_trans(true), across the store
  // switch and the marking of the dead node's proxies.
  enable_net_trans(false);
  node_dead_pause_ms(5000);
  // What the dead node's changes queued on the apply lines is applied
  // before the stores switch and before the waiting transactions settle.
  node_event("-------5 sync barrier.");
  sync_barrier();
  node_event("-------5 sync barrie end ,goto barrier.");
  node_dead_barrier(2);
  node_event("-------6 store switch.");
  // The registrant of this node's pending operations is gone.
  sys_oper_on_node_dead(node);
  gstore_on_node_dead(node);
  node_event("-------6 store switch end ,goto barrier.");
  node_dead_barrier(2);
  node_event("-------7 sync barrier.");
  sync_barrier();
  node_event("-------7 sync barrie end ,goto barrier.");
  node_dead_barrier(2);
  node_event("-------8 mark_dead_proxy.");
  mark_dead_proxy(node);
  node_event("-------8 mark_dead_proxy end goto barrier.");
  node_dead_barrier(2);
  node_event("-------9 enable new trans wait 2s.");
  enable_net_trans(true);
  node_dead_pause_ms(2000);
  node_event("------10 pending new trans.");
  add_pending();
  node_event("------11 release_node_glocks.");
  release_node_glocks(node);
  node_event("------12 lock_on_node_dead.");
  lock_on_node_dead();
  node_event("------13 sync_on_node_dead.");
  node_event("------14 rpc_on_node_dead.");
  rpc_on_node_dead(node);
  node_event("------15 rfc_on_node_dead.");
  rfc_on_node_dead(node);
  node_event("------16 rmc_on_node_dead.");
  rmc_on_node_dead(node);
  node_event("------17 rbc_on_node_dead.");
  rbc_on_node_dead(node);
  node_event("------18 eje_on_node_dead.");
  eje_on_node_dead(node);
  node_event("------19 rnt_on_node_dead.");
  rnt_on_node_dead(node);
  node_event("------20 modi_on_node_dead,goto barrier.");
  modi_on_node_dead(node);
  node_dead_barrier(2);
  node_event("------21 trans_on_node_dead.");
  trans_on_node_dead(node);
  node_event("------21 trans_on_node_dead end,goto barrier.");
  node_dead_barrier(2);
  node_event("------22 save_cluster_setups.");
  // At stage 0 the setups are not written.
  if (clu_proc_stage.load() != 0) save_cluster_setups();
  node_event("------23 IsActMaster rebuild_pe_tab.");
  // The dying node is no longer alive: the rebuild leaves it out.
  if (is_acting_master(my_node_id())) rebuild_pe_tab();
  build_modi_node_tab();
  printf("On node(%d) dead done.\r\n", node);
  fflush(stdout);
  // The node stays NODE_DYING through the steps above and becomes NODE_INVALID only once they are
  // done; node_dead_proc_aux acts on both states.
  n.state = NODE_INVALID;
  // The test keeps the count of deaths in progress from going below zero.
  if (deading_num > 0) add_deading(-1);
  node_event("------24 end all,goto barrier.");
  node_dead_barrier(2);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d deaded done.", node);
}

// Repeats five of the call and message clean-ups of on_node_dead for each node that is dying or
// invalid. They can thus run more than once for the same node, and have to bear that.
void node_dead_proc_aux() {
  for (int n = 1; n <= clu_node_num && n <= MAX_NODE_ID; n++) {
    uint8_t s = clu_nodes[n].state;
    if (clu_nodes[n].node_id != n || (s != NODE_DYING && s != NODE_INVALID)) continue;
    rpc_on_node_dead(static_cast<uint16_t>(n));
    rfc_on_node_dead(static_cast<uint16_t>(n));
    rmc_on_node_dead(static_cast<uint16_t>(n));
    rbc_on_node_dead(static_cast<uint16_t>(n));
    rnt_on_node_dead(static_cast<uint16_t>(n));
  }
}

// ---- Registration

void register_member() {
  set_msg_handler(MSG_BARR_IN, on_msg_barr_in, false);
  set_msg_handler(MSG_BARR_OUT, on_msg_barr_out, false);
  set_msg_handler(MSG_HALT_REQ, on_msg_halt_req, false);
  set_msg_handler(MSG_HALT_NOT, on_msg_halt_notify, false);
  set_rpc_service(RPC_POLL_CLUSTER_CFG, svc_poll_cluster_cfg);
  set_rmc_handler(RMC_BUILD_PE_TAB, on_rmc_build_pe_tab);
  set_rmc_handler(RMC_NOTIFY_NODE_JOIN, on_rmc_node_join);
  set_rmc_handler(RMC_GET_NODE_LOAD, on_rmc_node_load);
  set_rmc_handler(RMC_GET_ACT_SESS_NUM, on_rmc_sess_num);
  set_rmc_handler(RMC_NOTIFY_IB_CONNECT, on_rmc_ib_connect);
  set_rmc_handler(RMC_FLUSH_XLOG, on_rmc_flush_xlog);
  // Clearing the table wipes recorded arrivals, so this step has to run before the first barrier.
  set_boot_step("cluster barriers", init_clu_barr);
  g_cluster_admin = ClusterAdmin{
      .count_active_sessions = count_active_sessions, .halt_cluster = halt_cluster, .get_nodes_load = get_nodes_load};
}
