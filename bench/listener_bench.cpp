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

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#include "bench/udp_nodes.h"
#include "catalog/cata_notify.h"
#include "cluster/listener_reg.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

void h_empty(uint16_t, BodyReader&, BodyWriter&) {}
// Code 133 on a listener: register this node for (5, 7).
void h_listen(uint16_t, BodyReader&, BodyWriter&) { reg_listener(5, 7); }
void apply_nothing(int32_t, int32_t, int32_t, int32_t, const QVVar*) {}
// Code 135: node 2 makes the change, so the notice goes through node 1 to
// node 3; BM_RfcEcho is the cost of the call that starts it.
void h_notify_here(uint16_t, BodyReader&, BodyWriter&) { ddl_notify(DDL_CLOSE_OBJ, 5, 7, 0); }

void become_node(uint16_t me, int port) {
  udp_nodes::become_node<qvtest::ThdScope>(me, {1, 2, 3}, port, 8);
  clu_nodes[1].flags = NODE_MASTER;
  master_grp_num = 1;
  masters[0] = MasterPair{1, 0};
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
