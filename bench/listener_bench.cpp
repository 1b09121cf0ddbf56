// The catalog-change notice of a DDL statement between three processes on
// one machine: node 1 acts as master of the one master group, nodes 2 and 3
// cache table (5, 7) and listen to it. Timed is ddl_notify as the DDL
// statement calls it:
//   on_master/2  - made on node 1, which serves it: one multi-node call to
//                  the two listeners, returning once both applied it;
//   via_master/1 - made on node 2: the call to node 1, which tells node 3
//                  (node 2, the maker, is left out) before it answers;
//   no_listener  - a key nobody listens to, served on node 1: the lookup
//                  alone, what a single node pays.
// Beside them, BM_RfcEcho: one empty single-node call from node 1 to node 2,
// the floor of any exchange. The listeners apply nothing (the catalog work
// of a real notice is the cache's, the same as on a single node).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "catalog/cata_notify.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_rpc.h"
#include "cluster/clu_setup.h"
#include "cluster/listener_reg.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/task_pool.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

// A fixed pool of workers for the requests of a node, each with a thread
// context as the server's task workers have.
struct Workers {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, MsgBuff*>> q;
  void add(int type, MsgBuff* b) {
    std::lock_guard<std::mutex> g(m);
    q.emplace_back(type, b);
    cv.notify_one();
  }
  void run() {
    qvtest::ThdScope thd;
    for (;;) {
      std::pair<int, MsgBuff*> t;
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return !q.empty(); });
        t = q.back();
        q.pop_back();
      }
      try {
        if (t.first == TASK_RFC) rfc_req_handler(t.second);
        else rmc_req_handler(t.second);
      } catch (...) {
      }
    }
  }
};
Workers* workers;

void h_empty(uint16_t, BodyReader&, BodyWriter&) {}
// Code 133 on a listener: register this node for (5, 7).
void h_listen(uint16_t, BodyReader&, BodyWriter&) { reg_listener(5, 7); }
void apply_nothing(int32_t, int32_t, int32_t, int32_t, const QVVar*) {}
// Code 135: node 2 makes the change, so the notice goes through node 1 to
// node 3; BM_RfcEcho is the cost of the call that starts it.
void h_notify_here(uint16_t, BodyReader&, BodyWriter&) { ddl_notify(DDL_CLOSE_OBJ, 5, 7, 0); }

void become_node(uint16_t me, int port) {
  memset(clu_nodes, 0, sizeof clu_nodes);
  for (uint16_t id : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
    CluNode& n = clu_nodes[id];
    n.node_id = id;
    n.state = NODE_ALIVE;
    n.gates[0].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
    n.gates[0].port = htons(static_cast<uint16_t>(port));
  }
  clu_nodes[1].flags = NODE_MASTER;
  master_grp_num = 1;
  masters[0] = MasterPair{1, 0};
  g_my_node_id = me;
  clu_node_num = max_node_num = 3;
  UdpConfig c;
  c.my_id = me;
  c.nodes = clu_nodes;
  c.node_num = c.max_nodes = 3;
  c.max_send_win = 254;
  c.msg_size = clu_cfg.max_msg_size;
  g_udp = new UdpTransport(c);
  std::string error;
  if (!g_udp->open_sockets(&error)) abort();
  workers = new Workers;
  for (int i = 0; i < 8; i++) std::thread([] { workers->run(); }).detach();
  msg_queue_task = [](int type, MsgBuff* b) {
    if (type == TASK_RFC || type == TASK_RMC) workers->add(type, b);
    else b->owner->free_buff(b);
  };
  register_rfc();
  register_rmc();
  register_rpc();
  register_listener_calls();
  set_rfc_handler(133, h_listen);
  set_rfc_handler(134, h_empty);
  set_rfc_handler(135, h_notify_here);
  g_ddl_notify = send_ddl_notify;
  g_notice_apply.ddl = apply_nothing;
  init_listener_mgr(LISTEN_TAB_SIZE);
  g_udp->start_threads();
}

std::vector<pid_t> children;

void stop_children() {
  for (pid_t p : children) kill(p, SIGKILL);
}

// This process is node 1 with nodes 2 and 3 listening to (5, 7).
void nodes() {
  static bool done = [] {
    qvtest::start_runtime();
    int port = qvtest::free_udp_port({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, {0, 10});
    for (uint16_t id : {uint16_t{2}, uint16_t{3}}) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        become_node(id, port);
        for (;;) pause();
      }
      children.push_back(pid);
    }
    atexit(stop_children);
    become_node(1, port);
    for (uint16_t id : {uint16_t{2}, uint16_t{3}}) {
      // The child may still be opening its sockets: try again a while.
      for (int i = 0;; i++) {
        try {
          RfcCall c(id, 133);
          c.call();
          break;
        } catch (...) {
          if (i > 50) abort();
          usleep(100000);
        }
      }
    }
    return true;
  }();
  (void)done;
}

void BM_DdlNotifyOnMaster(benchmark::State& state) {
  nodes();
  qvtest::ThdScope thd;
  for (auto _ : state) ddl_notify(DDL_CLOSE_OBJ, 5, 7, 0);
  state.counters["listeners"] = 2;
}

void BM_DdlNotifyViaMaster(benchmark::State& state) {
  nodes();
  qvtest::ThdScope thd;
  for (auto _ : state) {
    RfcCall c(2, 135);
    c.call();
  }
  state.counters["listeners"] = 1;
}

void BM_DdlNotifyNoListener(benchmark::State& state) {
  nodes();
  qvtest::ThdScope thd;
  for (auto _ : state) ddl_notify(DDL_CLOSE_OBJ, 5, 8, 0);
}

void BM_RfcEcho(benchmark::State& state) {
  nodes();
  qvtest::ThdScope thd;
  for (auto _ : state) {
    RfcCall c(2, 134);
    c.call();
  }
}

}  // namespace

BENCHMARK(BM_DdlNotifyOnMaster)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DdlNotifyViaMaster)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DdlNotifyNoListener)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RfcEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);
