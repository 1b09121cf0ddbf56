// A test process and forked children as the nodes of a loopback cluster
// (loopback_nodes.h) over the real UDP transport: becoming a node that
// serves call families on threads of their own, forking the other nodes and
// putting this process's globals back afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_setup.h"
#include "tests/cluster/loopback_nodes.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"

// Runs f on a detached thread with a context of its own; an error it raises
// ends the thread.
template <typename F>
void run_detached(F f) {
  std::thread([f] {
    qvtest::ThdScope thd;
    try {
      f();
    } catch (...) {
    }
  }).detach();
}

// The error number f raises, 0 for none.
inline int err_of(const std::function<void()>& f) { return cells::raised(f); }

// The number and level of the error f raises, zeros for none.
struct Outcome {
  int err_no = 0, level = 0;
};
Outcome outcome_of(const std::function<void()>& f);

// Threads of the storage fixtures do not cross a fork: the parent flushes
// its log first (a flush under way in the state the child inherits would
// never end there), and a child that serves calls over the database starts
// its own redo writer, and block write-back where it writes blocks.
void quiesce_before_fork();
void start_child_log_writer();
void start_child_storage_threads();  // the writer and the write-back

// The call families a node serves: each request runs on a detached thread.
enum ServeFamily : unsigned {
  SERVE_RFC = 1,
  SERVE_RPC = 2,
  SERVE_RBC = 4,
  SERVE_RMC = 8,
  SERVE_CLU_MSG = 16,  // batched answers and other queued messages
};
// The context a request's thread has.
enum class ServeCtx {
  plain,        // a thread context of its own; an error raised ends the thread
  trans_block,  // a thread context with a transaction block of its own
  trans,        // TransThd: the same once the lock runtime and shared redo log run
  trans_begun,  // TransThd with a transaction begun
};

// A node of a loopback cluster.
struct LoopbackNode {
  std::vector<uint16_t> ids{};           // the nodes, all alive
  int node_num = 3;                      // node slots of the transport
  unsigned serve = SERVE_RFC;            // ServeFamily bits
  ServeCtx ctx = ServeCtx::plain;
  const char* filter = nullptr;          // the transport's datagram filter
  std::function<void()> before_open{};   // the file's own cluster table
  std::function<void()> handlers{};      // the file's own calls, once the families are registered
};

// Makes this process node me of spec on port: enters the nodes, opens the
// transport, routes and registers the families served and starts the
// transport's threads.
void become_loopback_node(uint16_t me, int port, const LoopbackNode& spec);

// A handler of a test-only call that asks the serving process to end, and
// the wait for it in that process (then the last answer leaves first).
void on_end_call(uint16_t, BodyReader&, BodyWriter&);
void serve_until_ended();

// This process as one node of a loopback cluster whose other nodes are
// forked children. Saves the globals a node changes (its id, the cluster
// settings, the request queues, the spare master) and on destruction kills
// the children left, stops the transport, clears the call families'
// message handlers and puts the globals and the single-node cluster back.
class LoopbackNodes {
 public:
  // A free port on 127.0.0.<id> of each of ids.
  explicit LoopbackNodes(const std::vector<uint16_t>& ids);
  ~LoopbackNodes();
  LoopbackNodes(const LoopbackNodes&) = delete;
  LoopbackNodes& operator=(const LoopbackNodes&) = delete;

  int port() const { return port_; }
  // The process of node id, 0 for none.
  pid_t pid_of(uint16_t id) const {
    auto it = children_.find(id);
    return it == children_.end() ? 0 : it->second;
  }
  // Forks node id, which runs serve and then waits to be killed (serve may
  // end the process itself); the child dies with this process. False when
  // the fork failed.
  bool fork_node(uint16_t id, const std::function<void()>& serve);
  // Kills node id's process and marks it dying, as the death detection does.
  void kill_node(uint16_t id);
  // Asks node id to end with the call code (whose handler is on_end_call)
  // and waits for its process, which must exit with status 0.
  void end_node(uint16_t id, int16_t code);
  void stop_transport();
  // Forks node id as a node serving over a database of its own: after the
  // parent's log is flushed, the child starts its redo writer and, on a
  // thread of its own (the main thread's cached thread id, which the lock
  // checks use, is still the parent's), runs up (the database, then the
  // node), serves until asked to end and runs down. The child exits 1 when
  // a check failed there.
  bool fork_db_node(uint16_t id, const std::function<void()>& up, const std::function<void()>& down);

 private:
  int port_ = 0;
  std::map<uint16_t, pid_t> children_;
  int saved_id_ = 0;
  CluSettings saved_cfg_;
  decltype(msg_queue_task) saved_queue_ = nullptr;
  decltype(rpc_queue_task) saved_pipe_queue_ = nullptr;
  uint16_t saved_mirror_ = 0;
};

// This process as node 2 against a forked node 3 of two nodes on one port:
// each becomes a node by become(me, port); the child then runs child_setup
// and serves until killed.
using BecomeNode = void (*)(uint16_t me, int port);
class TwoNodes : public LoopbackNodes {
 public:
  explicit TwoNodes(BecomeNode become, const std::function<void()>& child_setup = {});
  bool forked() const { return forked_; }
  void kill_child() { kill_node(3); }

 private:
  bool forked_ = false;
};
