/*
 * Turns the current process into a serving node of a loopback cluster and manages the forked
 * processes that act as its peers. Requests pass from the transport through the queue hooks set
 * here to a detached thread each, whose context follows the process-wide serving settings.
 * Children are forked before this process starts transport threads, since threads do not survive a
 * fork. Teardown kills the remaining children, stops the transport and only then restores the
 * saved globals.
 */
#include "tests/cluster/node_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_rmc.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "server/error.h"
#include "server/thd.h"
#include "server/task_pool.h"
#include "storage/block_io.h"
#include "storage/remote_call.h"
#include "tests/cluster/row_call_support.h"
#include "tests/support/server_proc.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

Outcome outcome_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const QVEx& e) {
    return {e.err_no, e.level};
  }
  return {};
}

void quiesce_before_fork() { flush_redo_log(0); }

void start_child_log_writer() {
  std::thread([] {
    qvtest::ThdScope t;
    xlog_wrt_daem(curr_thd());
  }).detach();
}

void start_child_storage_threads() {
  start_child_log_writer();
  std::thread([] {
    qvtest::ThdScope t;
    for (;;) sync_wb_step(20);
  }).detach();
}

namespace {

// A thread context with a transaction block of its own, without the
// runtime set-up TransThd makes (the node's database made it).
class TransBlockThd {
 public:
  TransBlockThd() : ctl_(take_trans_ctl()) {
    scope_.thd().own_trans = ctl_;
    bind_trans(ctl_);
  }
  // The block is bound again because f may have left another one bound. scope_ is declared before
  // ctl_, so the thread context outlives this body.
  ~TransBlockThd() {
    bind_trans(ctl_);
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
  }
  TransBlockThd(const TransBlockThd&) = delete;
  TransBlockThd& operator=(const TransBlockThd&) = delete;

 private:
  qvtest::ThdScope scope_;
  TransCtl* ctl_;
};

// What this process serves (a child inherits it).
unsigned served = 0;
ServeCtx serve_ctx = ServeCtx::plain;

// TransThd with a transaction begun.
struct TransBegunThd {
  TransThd thd;
  TransBegunThd() { begin_trans(false); }
};

// Unlike run_detached, nothing is caught here: an exception leaving f would terminate the whole
// process, so f must handle its own.
template <class Ctx, typename F>
void detached_in(F f) {
  std::thread([f] {
    Ctx ctx;
    f();
  }).detach();
}

template <typename F>
void serve_detached(F f) {
  switch (serve_ctx) {
    case ServeCtx::plain: return run_detached(f);
    case ServeCtx::trans_block: return detached_in<TransBlockThd>(f);
    case ServeCtx::trans: return detached_in<TransThd>(f);
    case ServeCtx::trans_begun: return detached_in<TransBegunThd>(f);
  }
}

// Each buffer goes either to one handler or back to its owner. With served = SERVE_RFC | SERVE_RPC
// = 3, a TASK_RBC message tests 3 & 4 = 0 and is freed. TASK_CLU_MSG runs in a plain context
// whatever serve_ctx says.
void queue_msg(int type, MsgBuff* b) {
  if (type == TASK_RFC && (served & SERVE_RFC)) serve_detached([b] { rfc_req_handler(b); });
  else if (type == TASK_RBC && (served & SERVE_RBC)) serve_detached([b] { rbc_req_handler(b); });
  else if (type == TASK_RMC && (served & SERVE_RMC)) serve_detached([b] { rmc_req_handler(b); });
  else if (type == TASK_CLU_MSG && (served & SERVE_CLU_MSG)) run_detached([b] { msg_handler2(b); });
  else b->owner->free_buff(b);
}

void queue_pipe(RpcPipe* p) {
  serve_detached([p] { rpc_req_handler(p); });
}

// Set on a request's thread and polled by serve_until_ended on another, hence atomic.
std::atomic<bool> end_asked{false};

}  // namespace

void become_loopback_node(uint16_t me, int port, const LoopbackNode& spec) {
  enter_loopback_nodes(spec.ids, port);
  if (spec.before_open) spec.before_open();
  open_loopback_transport(me, spec.node_num, spec.filter);
  served = spec.serve;
  serve_ctx = spec.ctx;
  msg_queue_task = queue_msg;
  if (spec.serve & SERVE_RPC) rpc_queue_task = queue_pipe;
  if (spec.serve & SERVE_RFC) register_rfc();
  if (spec.serve & SERVE_RBC) register_rbc();
  if (spec.serve & SERVE_RMC) register_rmc();
  if (spec.serve & SERVE_RPC) register_rpc();
  if (spec.handlers) spec.handlers();
  // Last, so that no datagram is dispatched before the queues and handlers are in place.
  g_udp->start_threads();
}

void on_end_call(uint16_t, BodyReader&, BodyWriter&) { end_asked = true; }

void serve_until_ended() {
  while (!end_asked) usleep(5000);
  usleep(100000);  // answered before the flag was seen: the answer leaves first
}

LoopbackNodes::LoopbackNodes(const std::vector<uint16_t>& ids) {
  std::vector<std::string> names;
  for (uint16_t id : ids) names.push_back("127.0.0." + std::to_string(id));
  std::vector<const char*> addrs;
  // A separate loop, because growing names could move its strings and leave earlier c_str pointers
  // dangling.
  for (const std::string& n : names) addrs.push_back(n.c_str());
  port_ = qvtest::free_udp_port(addrs, {0, 10});
  saved_id_ = g_my_node_id;
  saved_cfg_ = clu_cfg;
  saved_queue_ = msg_queue_task;
  saved_pipe_queue_ = rpc_queue_task;
  saved_mirror_ = mirror_nid;
}

bool LoopbackNodes::fork_db_node(uint16_t id, const std::function<void()>& up, const std::function<void()>& down) {
  quiesce_before_fork();
  return fork_node(id, [&] {
    start_child_log_writer();
    std::thread([&] {
      up();
      serve_until_ended();
      down();
    }).join();
    // _exit skips the exit handlers and static destructors inherited from the parent; end_node
    // reads the status.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

bool LoopbackNodes::fork_node(uint16_t id, const std::function<void()>& serve) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Linux sends this signal when the thread that forked ends, so fork from one that outlives the
    // child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    serve();
    for (;;) pause();
  }
  children_[id] = pid;
  return true;
}

void LoopbackNodes::kill_node(uint16_t id) {
  auto it = children_.find(id);
  if (it == children_.end()) return;
  kill(it->second, SIGKILL);
  int status = 0;
  waitpid(it->second, &status, 0);
  children_.erase(it);
  clu_nodes[id].state = NODE_DYING;
}

void LoopbackNodes::end_node(uint16_t id, int16_t code) {
  auto it = children_.find(id);
  if (it == children_.end()) return;
  int err = err_of([&] {
    RfcCall c(id, code);
    c.call();
  });
  if (err != 0) {
    ADD_FAILURE() << "node " << id << " not asked to end: " << err;
    // Without the kill, the waitpid below could block forever on a child that never got the
    // request.
    kill(it->second, SIGKILL);
  }
  // If waitpid fails, -1 stays, which WIFEXITED does not take for a normal exit, so the check
  // below fails.
  int status = -1;
  waitpid(it->second, &status, 0);
  children_.erase(it);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << id << ": " << status;
}

// Can be called repeatedly: a test may stop the transport early and the destructor calls this
// again.
void LoopbackNodes::stop_transport() {
  if (!g_udp) return;
  g_udp->stop();
  delete g_udp;
  g_udp = nullptr;
}

LoopbackNodes::~LoopbackNodes() {
  while (!children_.empty()) kill_node(children_.begin()->first);
  stop_transport();
  for (int type = MSG_RPC_OPEN; type <= MSG_RBC + 2; type++) set_msg_handler(type, nullptr, false);
  msg_queue_task = saved_queue_;
  rpc_queue_task = saved_pipe_queue_;
  clu_cfg = saved_cfg_;
  g_my_node_id = saved_id_;
  set_single_node_cluster();
  mirror_nid = saved_mirror_;
}

TwoNodes::TwoNodes(BecomeNode become, const std::function<void()>& child_setup) : LoopbackNodes({2, 3}) {
  int p = port();
  // The child serves before its setup is done: the parent goes on only
  // once it is, so that no call sees half of it.
  int ready[2];
  if (pipe(ready) != 0) return;
  forked_ = fork_node(3, [&] {
    close(ready[0]);
    become(3, p);
    if (child_setup) child_setup();
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(1);
    close(ready[1]);
  });
  // With the parent's write end closed, a child that dies early gives end of file: poll returns 1,
  // read returns 0 and forked_ becomes false without waiting out the 60 seconds.
  close(ready[1]);
  become(2, p);
  if (forked_) {
    pollfd pf{ready[0], POLLIN, 0};
    char one = 0;
    forked_ = poll(&pf, 1, 60000) == 1 && read(ready[0], &one, 1) == 1;
  }
  close(ready[0]);
}
