// Proxy transactions on one node, with a second root node played by the
// test: it creates proxies through touch_proxy_trans, drives them with
// type-19 controls through deliver_rtrans_msg and a line step, and reads the
// acknowledgements the transport would have carried to node 2.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "server/thread.h"
#include "storage/remote_call.h"
#include "tests/support/trans_env.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_proxy.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"

namespace {

constexpr uint16_t kRoot = 2;
constexpr uint64_t kRootId = 77;

// What was sent; sent_mtx for a test whose sender runs on a thread of its own.
std::vector<MsgRTransCtl> sent;
std::mutex sent_mtx;
std::vector<int64_t> undone;

void capture(uint16_t node, const MsgHead* msg) {
  MsgRTransCtl m;
  memcpy(&m, msg, sizeof m);
  m.h.dst_node = node;
  std::lock_guard<std::mutex> g(sent_mtx);
  sent.push_back(m);
}

int fake_applier(UndoItem* it) {
  int64_t v;
  memcpy(&v, reinterpret_cast<uint8_t*>(it) + 36, 8);
  undone.push_back(v);
  return 1;
}

class Proxies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensure_trans_runtime();
    init_trans_proxy(64, 2, false);
  }
  void SetUp() override {
    saved_ = g_rtrans_net;
    g_rtrans_net.send = capture;
    sent.clear();
    undone.clear();
    set_undo_applier(UT_HEAP_INSERT, fake_applier);
  }
  void TearDown() override {
    abort_proxy_trans(kRoot, kRootId);
    bind_trans(scope.trans());
    set_undo_applier(UT_HEAP_INSERT, nullptr);
    g_rtrans_net = saved_;
  }
  // The root's call for command `cmd` at savepoint level `level`, then one
  // change of it (undone by the fake applier with its tag).
  void call(uint32_t cmd, int level, int64_t tag) {
    touch_proxy_trans(kRoot, kRootId, 0, level, cmd, ISO_READ_COMMITTED, false, false);
    TransCtl* p = curr_thd()->curr_trans;
    uint8_t b[44] = {};
    int16_t t = UT_HEAP_INSERT;
    memcpy(b, &t, 2);
    memcpy(b + 36, &tag, 8);
    pthread_mutex_lock(trans_op_mutex(p));
    write_trans_undo(p, b, sizeof b);
    pthread_mutex_unlock(trans_op_mutex(p));
    bind_trans(scope.trans());
  }
  // A control from the root, handled by its line.
  void control(int code, int arg1 = 0) {
    MsgRTransCtl m{};
    m.h.type = MSG_RTRANS_CTL;
    m.h.src_node = kRoot;
    m.h.length = sizeof m;
    m.code = code;
    m.arg1 = arg1;
    m.trans_id = kRootId;
    deliver_rtrans_msg(&m.h);
    ASSERT_EQ(rtrans_line_step(static_cast<int>(kRootId % rtrans_line_num()), 0), 1);
  }
  // Acknowledgements sent to the root since the last call.
  int acks() {
    int n = 0;
    for (const MsgRTransCtl& m : sent) {
      EXPECT_EQ(m.h.dst_node, kRoot);
      EXPECT_EQ(m.trans_id, kRootId);
      if (m.code == RT_ACK && m.arg1 == 1) n++;
    }
    sent.clear();
    return n;
  }
  ThdScope scope;
  RTransNet saved_{};
};

TEST_F(Proxies, AProxyIsCreatedOnceAndFoundAgain) {
  call(1, 0, 10);
  TransCtl* p = find_proxy_trans(kRoot, kRootId);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->active);
  EXPECT_EQ(p->root_node, kRoot);
  EXPECT_NE(p->id, kRootId) << "its own id on this node";
  call(1, 0, 11);
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), p);
  EXPECT_EQ(curr_thd()->curr_trans, scope.trans()) << "each call leaves the thread bound to its own again";
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId + 1), nullptr);
  EXPECT_FALSE(try_touch_proxy_trans(kRoot, kRootId + 1, 0, 1, ISO_READ_COMMITTED, true, true));
  EXPECT_TRUE(try_touch_proxy_trans(kRoot, kRootId, 0, 1, ISO_READ_COMMITTED, true, true));
  EXPECT_EQ(curr_thd()->curr_trans, p);
  bind_trans(scope.trans());
}

TEST_F(Proxies, CommitEndsTheProxyAndAcknowledges) {
  call(1, 0, 10);
  TransCtl* p = find_proxy_trans(kRoot, kRootId);
  ASSERT_NE(p, nullptr);
  uint64_t own_id = p->id;
  EXPECT_EQ(trans_held_mode(trans_row_lock_id(own_id)), LOCK_NONE) << "held by the proxy, not by this thread";
  EXPECT_GT(p->owner_num, 0) << "its row-lock id";
  control(RT_COMMIT, 0);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), nullptr) << "a commit takes it out of the table";
  EXPECT_EQ(get_trans_ctl(own_id), nullptr) << "ended, its locks released";
  EXPECT_TRUE(undone.empty());
}

// A lock taken under the proxy keeps other transactions out until the
// root's commit ends it, also when a rollback came first.
TEST_F(Proxies, ItsLocksLastUntilTheRootCommits) {
  constexpr uint64_t kRow = 0x0300000000000055ull;
  for (bool rollback_first : {false, true}) {
    SCOPED_TRACE(rollback_first ? "rollback, then commit" : "commit");
    touch_proxy_trans(kRoot, kRootId, 0, 0, 1, ISO_READ_COMMITTED, false, false);
    ASSERT_EQ(lock(kRow, LOCK_X, 0), LOCK_GRANTED);
    bind_trans(scope.trans());
    begin_trans(false);
    EXPECT_EQ(lock(kRow, LOCK_X, 0), LOCK_REFUSED) << "the proxy holds it";
    if (rollback_first) {
      control(RT_ROLLBACK);
      EXPECT_EQ(acks(), 1);
      ASSERT_NE(find_proxy_trans(kRoot, kRootId), nullptr);
    }
    control(RT_COMMIT);
    EXPECT_EQ(acks(), 1);
    EXPECT_EQ(lock(kRow, LOCK_X, 0), LOCK_GRANTED) << "released with the proxy";
    commit_trans(scope.trans());
  }
}

TEST_F(Proxies, ADurableCommitIsAcknowledgedOnceItsRecordIsWritten) {
  call(1, 0, 10);
  uint64_t own_id = find_proxy_trans(kRoot, kRootId)->id;
  control(RT_COMMIT, 1);
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), nullptr);
  // The redo writer queues the proxy on its line once the record is on disk.
  int line = static_cast<int>(own_id % rtrans_line_num());
  EXPECT_EQ(rtrans_line_step(line, 60000), 1);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(get_trans_ctl(own_id), nullptr);
}

TEST_F(Proxies, RollbackUndoesItAllAndKeepsTheProxyUntilTheCommit) {
  call(1, 0, 10);
  call(2, 0, 11);
  control(RT_ROLLBACK);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(undone, (std::vector<int64_t>{11, 10}));
  ASSERT_NE(find_proxy_trans(kRoot, kRootId), nullptr) << "left for the root's commit";
  control(RT_COMMIT);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), nullptr);
}

// Savepoint level 1 after command 1; command 2 and 3 change rows after it.
// Rolling back command 3 undoes its change alone, rolling back to the
// savepoint the rest after it.
TEST_F(Proxies, SavepointsAndCommandRollbackUndoExactlyTheirPart) {
  call(1, 0, 10);
  control(RT_SAVEPOINT, 1);
  EXPECT_EQ(acks(), 1);
  call(2, 1, 20);
  call(3, 1, 30);
  control(RT_ROLLBACK_CMD, 3);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(undone, (std::vector<int64_t>{30}));
  undone.clear();
  control(RT_ROLLBACK_TO, 1);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(undone, (std::vector<int64_t>{20}));
  EXPECT_NE(find_proxy_trans(kRoot, kRootId), nullptr);
}

TEST_F(Proxies, ControlsForAMissingProxyAreAcknowledgedAllTheSame) {
  for (int code : {RT_COMMIT, RT_SAVEPOINT, RT_ROLLBACK, RT_ROLLBACK_TO, RT_ROLLBACK_CMD}) {
    control(code, 1);
    EXPECT_EQ(acks(), 1) << "code " << code;
  }
  control(RT_ABORT);
  EXPECT_EQ(acks(), 0) << "an abort is not answered";
}

TEST_F(Proxies, ADeadRootNodeAbortsItsProxies) {
  call(1, 0, 10);
  ASSERT_NE(find_proxy_trans(kRoot, kRootId), nullptr);
  mark_dead_proxy(kRoot);  // marks roots of this node only: none here
  trans_on_node_dead(kRoot);
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), nullptr);
  EXPECT_EQ(undone, (std::vector<int64_t>{10}));
  EXPECT_EQ(acks(), 0);
}

// The dead root had posted its commit to node 3 only. This node asks node 3,
// which misses the first question and answers the second: the proxy is
// committed, and ended before the death handling returns, so a reader after
// it never sees the transaction half done.
TEST_F(Proxies, ADeadRootsProxyCommittedElsewhereIsEndedBeforeTheDeathIsSettled) {
  constexpr uint16_t kOther = 3;
  CluNode before = clu_nodes[kOther];
  clu_nodes[kOther].node_id = kOther;
  clu_nodes[kOther].state = NODE_ALIVE;
  call(1, 0, 10);
  uint64_t own_id = find_proxy_trans(kRoot, kRootId)->id;
  std::atomic<bool> settled{false};
  std::thread death = server_thread([&](ThdScope&) {
    trans_on_node_dead(kRoot);
    settled = true;
  });
  auto asked = [&] {
    std::lock_guard<std::mutex> g(sent_mtx);
    int n = 0;
    for (const MsgRTransCtl& m : sent) {
      if (m.code != RT_OUTCOME_ASK) continue;
      EXPECT_EQ(m.h.dst_node, kOther);
      EXPECT_EQ(m.arg1, kRoot);
      n++;
    }
    return n;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (asked() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Not an ASSERT: the death thread must be answered and joined.
  EXPECT_GE(asked(), 2) << "the unanswered question is asked again";
  EXPECT_FALSE(settled);
  MsgRTransCtl res{};
  res.h.type = MSG_RTRANS_CTL;
  res.h.src_node = kOther;
  res.h.length = sizeof res;
  res.code = RT_OUTCOME_RES;
  res.arg1 = kRoot;
  res.arg2 = 1;
  res.trans_id = kRootId;
  deliver_rtrans_msg(&res.h);
  EXPECT_EQ(rtrans_line_step(static_cast<int>(kRootId % rtrans_line_num()), 0), 1);
  death.join();
  EXPECT_EQ(find_proxy_trans(kRoot, kRootId), nullptr);
  EXPECT_EQ(get_trans_ctl(own_id), nullptr) << "ended, its locks released, before the death handling returned";
  EXPECT_TRUE(undone.empty()) << "committed, not rolled back";
  clu_nodes[kOther] = before;
}

// The root side: a control to every participant, the answers counted once
// per participant, the waiting root woken once all are in.
TEST_F(Proxies, AcknowledgementsAreCountedPerParticipantAndWakeTheRoot) {
  std::vector<uint16_t> nodes = {2, 3};
  CluNode before[2] = {clu_nodes[2], clu_nodes[3]};
  for (uint16_t n : nodes) {
    clu_nodes[n].node_id = n;
    clu_nodes[n].state = NODE_ALIVE;
  }
  TransCtl* root = scope.trans();
  root->cmd_no = 1;
  begin_command(false);
  for (uint16_t n : nodes) add_rtrans_stub(root, n);
  add_rtrans_stub(root, 2);  // once per node
  EXPECT_EQ(send_rtrans_ctls(root, RT_COMMIT, 1), 2);
  EXPECT_EQ(sent.size(), 2u);
  sent.clear();
  auto ack_from = [&](uint16_t node) {
    MsgRTransCtl m{};
    m.h.type = MSG_RTRANS_CTL;
    m.h.src_node = node;
    m.h.length = sizeof m;
    m.code = RT_ACK;
    m.arg1 = 1;
    m.trans_id = root->id;
    deliver_rtrans_msg(&m.h);
    ASSERT_EQ(rtrans_line_step(static_cast<int>(root->id % rtrans_line_num()), 0), 1);
  };
  // Another thread of the root waits; this one plays the line.
  std::atomic<bool> done{false};
  std::thread waiter = server_thread([&](ThdScope&) {
    wait_rtrans_acks(root);
    done = true;
  });
  EXPECT_TRUE(eventually([&] {
    MutexGuard op(trans_op_lock_of(root));
    return root->ctl_waiter != nullptr;
  }));
  ack_from(2);
  ack_from(2);  // a repeated answer counts once
  EXPECT_EQ(rtrans_stub_state(root, 2), 2);
  EXPECT_EQ(rtrans_stub_state(root, 3), 1);
  EXPECT_FALSE(done.load()) << "one participant has not answered";
  // The last participant dies instead of answering: its acknowledgement is
  // counted, and the wait ends.
  trans_on_node_dead(3);
  waiter.join();
  EXPECT_TRUE(done.load());
  {
    MutexGuard op(trans_op_lock_of(root));
    EXPECT_EQ(root->ctl_acked, 2);
    EXPECT_EQ(root->ctl_waiter, nullptr);
  }
  clu_nodes[2] = before[0];
  clu_nodes[3] = before[1];
  // The participants are gone with their part of the transaction: the
  // commit is refused (the transaction stays for the rollback), the abort
  // ends it.
  int commit_err = 0;
  try {
    commit_trans(root);
  } catch (const QVEx& e) {
    commit_err = e.err_no;
  }
  EXPECT_EQ(commit_err, err::NODE_FAILED);
  EXPECT_TRUE(root->active);
  abort_trans(root);
  EXPECT_FALSE(root->active);
}

// A participant that never answers holds the root's wait, past its
// checks, until a stop is asked during the start-up (no master may be left
// to declare the participant dead then): the wait ends, nothing counted.
TEST_F(Proxies, AStopDuringTheStartUpEndsTheWaitForAnAnswer) {
  CluNode before = clu_nodes[2];
  clu_nodes[2].node_id = 2;
  clu_nodes[2].state = NODE_ALIVE;
  TransCtl* root = scope.trans();
  root->cmd_no = 1;
  begin_command(false);
  add_rtrans_stub(root, 2);
  EXPECT_EQ(send_rtrans_ctls(root, RT_COMMIT, 1), 1);
  sent.clear();
  std::atomic<bool> done{false};
  std::thread waiter = server_thread([&](ThdScope&) {
    wait_rtrans_acks(root);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(done.load()) << "no stop, no answer: the wait goes on";
  const int was_state = sys_state;
  sys_state = 0;
  exit_signal = 1;
  waiter.join();
  exit_signal = 0;
  sys_state = was_state;
  EXPECT_TRUE(done.load());
  {
    MutexGuard op(trans_op_lock_of(root));
    EXPECT_EQ(root->ctl_acked, 0);
    EXPECT_EQ(root->ctl_waiter, nullptr);
  }
  clu_nodes[2] = before;
  abort_trans(root);
}

// Change capture: the log servers a root's captured changes went to get its
// controls (counted here as the cluster layer's sender counts them), and a
// commit waits for one answer (code 11) from each, or for its death.
std::vector<std::pair<int, int>> modi_codes;
void fake_modi_send(TransCtl* root, int code, int value) {
  MutexGuard op(trans_op_lock_of(root));
  root->modi_sent = root->modi_acked = 0;
  for (TransStub* s = root->modi_stubs; s; s = s->next) {
    s->state = 0;
    if (code == 1) {
      s->state = 1;
      root->modi_sent++;
    }
  }
  modi_codes.emplace_back(code, value);
}

TEST_F(Proxies, CaptureControlsReachTheLogServersAndACommitWaitsForEachAnswer) {
  ModiCtlNet saved = g_modi_ctl_net;
  g_modi_ctl_net.send_ctls = fake_modi_send;
  modi_codes.clear();
  CluNode before[2] = {clu_nodes[2], clu_nodes[3]};
  for (uint16_t n : {uint16_t{2}, uint16_t{3}}) {
    clu_nodes[n].node_id = n;
    clu_nodes[n].state = NODE_ALIVE;
  }
  TransCtl* root = scope.trans();
  root->cmd_no = 1;
  begin_command(false);
  // Nothing captured: nothing sent, the commit does not wait.
  modi_trans_ctl(root, 1, 0);
  EXPECT_TRUE(modi_codes.empty());
  add_modi_stub(root, 2);
  add_modi_stub(root, 3);
  add_modi_stub(root, 2);  // once per server
  modi_trans_ctl(root, 5, 1);
  modi_trans_ctl(root, 4, 1);
  auto commit_in_thread = [&](std::atomic<bool>& done) {
    return server_thread([&](ThdScope&) {
      modi_trans_ctl(root, 1, 0);
      done = true;
    });
  };
  auto waiting = [&] {
    return eventually([&] {
      MutexGuard op(trans_op_lock_of(root));
      return root->modi_waiter != nullptr;
    });
  };
  std::atomic<bool> done{false};
  std::thread waiter = commit_in_thread(done);
  EXPECT_TRUE(waiting());
  on_modi_ack(root->id, 2);
  on_modi_ack(root->id, 2);  // a repeated answer counts once
  on_modi_ack(root->id, 4);  // nor does one from a server not in the list
  EXPECT_FALSE(done.load()) << "one log server has not answered";
  on_modi_ack(root->id, 3);
  waiter.join();
  EXPECT_TRUE(done.load());
  // A log server that dies instead of answering ends the wait too.
  std::atomic<bool> done2{false};
  std::thread waiter2 = commit_in_thread(done2);
  EXPECT_TRUE(waiting());
  on_modi_ack(root->id, 2);
  trans_on_node_dead(3);
  waiter2.join();
  EXPECT_TRUE(done2.load());
  EXPECT_EQ(modi_codes, (std::vector<std::pair<int, int>>{{5, 1}, {4, 1}, {1, 0}, {1, 0}}));
  clu_nodes[2] = before[0];
  clu_nodes[3] = before[1];
  abort_trans(root);
  EXPECT_EQ(modi_codes.back(), (std::pair<int, int>{3, 0}));
  // A proxy whose changes were captured sends its controls too (in its
  // root's name) and does not wait on its line for answers.
  modi_codes.clear();
  call(1, 0, 10);
  TransCtl* p = find_proxy_trans(kRoot, kRootId);
  ASSERT_NE(p, nullptr);
  add_modi_stub(p, 3);
  control(RT_COMMIT, 0);
  EXPECT_EQ(acks(), 1);
  EXPECT_EQ(modi_codes, (std::vector<std::pair<int, int>>{{1, 0}}));
  g_modi_ctl_net = saved;
}

}  // namespace
