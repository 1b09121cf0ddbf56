// Cluster nodes of one machine for the call benchmarks: each process is one
// node, node i at 127.0.0.i, all on one UDP port, with a fixed pool of
// workers serving the calls, multi-node calls and pipes that arrive.
#pragma once

#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/task_pool.h"

namespace udp_nodes {

// A worker thread's set-up for its life: none, or e.g. a thread context.
struct NoScope {};

// Requests queued by the transport's threads, served last-in first-out by
// the workers (a failed handler is dropped: the caller sees its time-out).
struct Workers {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, void*>> q;  // guarded by m
  void add(int type, void* d) {
    std::lock_guard<std::mutex> g(m);
    q.emplace_back(type, d);
    cv.notify_one();
  }
  template <class Scope>
  void run() {
    Scope scope;
    (void)scope;
    for (;;) {
      std::pair<int, void*> t;
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return !q.empty(); });
        t = q.back();
        q.pop_back();
      }
      try {
        if (t.first == TASK_RFC) rfc_req_handler(static_cast<MsgBuff*>(t.second));
        else if (t.first == TASK_RMC) rmc_req_handler(static_cast<MsgBuff*>(t.second));
        else rpc_req_handler(static_cast<RpcPipe*>(t.second));
      } catch (...) {
      }
    }
  }
};
inline Workers* workers;

// Makes this process node `me` of the nodes `ids`: the node table, the UDP
// transport with its sockets open, `threads` workers (each living in a
// Scope), and the call, multi-node call and pipe services registered. The
// caller then registers its handlers and starts the transport's threads
// (g_udp->start_threads()). Aborts when a socket does not open.
template <class Scope = NoScope>
void become_node(uint16_t me, std::initializer_list<uint16_t> ids, int port, int threads) {
  memset(clu_nodes, 0, sizeof clu_nodes);
  uint16_t top = 0;
  for (uint16_t id : ids) {
    CluNode& n = clu_nodes[id];
    n.node_id = id;
    n.state = NODE_ALIVE;
    n.gates[0].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
    n.gates[0].port = htons(static_cast<uint16_t>(port));
    top = std::max(top, id);
  }
  g_my_node_id = me;
  clu_node_num = max_node_num = top;
  UdpConfig c;
  c.my_id = me;
  c.nodes = clu_nodes;
  c.node_num = c.max_nodes = top;
  c.max_send_win = 254;
  c.msg_size = clu_cfg.max_msg_size;
  g_udp = new UdpTransport(c);
  std::string error;
  if (!g_udp->open_sockets(&error)) abort();
  workers = new Workers;
  for (int i = 0; i < threads; i++) std::thread([] { workers->run<Scope>(); }).detach();
  msg_queue_task = [](int type, MsgBuff* b) {
    if (type == TASK_RFC || type == TASK_RMC) workers->add(type, b);
    else b->owner->free_buff(b);
  };
  rpc_queue_task = [](RpcPipe* p) { workers->add(TASK_RPC_PIPE, p); };
  register_rfc();
  register_rmc();
  register_rpc();
}

}  // namespace udp_nodes
