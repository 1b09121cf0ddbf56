// Single-node calls and pipes on the own node, in one process: the request
// goes through the transport's loop-back to a task (run here on a thread of
// its own), answers and pipe messages come back the same way. Covers
// matching of answers to calls, handler errors, dropped codes, time-outs,
// late answers, death and kill releases, pipe windows, receipts, end marks,
// queued errors and refused senders.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "query/eval_node.h"
#include "server/boot.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/task_pool.h"
#include "tests/support/test_thd.h"
#include "trans/trans_maint.h"

namespace {

// Counts the detached task threads still running. A test waits for zero before it goes on after a
// late handler, and TearDown waits for zero before it takes the handlers and the transport away,
// because a running task still uses both.
std::atomic<int> tasks_running{0};

template <typename F>
void run_detached(F f) {
  // Raised here and not inside the thread: otherwise a waiter could see zero after a task was
  // queued but before its thread had started.
  tasks_running++;
  std::thread([f] {
    qvtest::ThdScope thd;
    // Some handlers fail on purpose. An exception that left the thread function would end the
    // whole process, and the count below would never drop.
    try {
      f();
    } catch (...) {
    }
    tasks_running--;
  }).detach();
}

// Takes the place of the server's task queue: each request that has a handler here runs on a
// thread of its own, which takes the buffer over. A message of any other kind goes back to the
// pool that owns it, since nobody else will free it.
void queue_msg_task(int type, MsgBuff* b) {
  if (type == TASK_RFC) run_detached([b] { rfc_req_handler(b); });
  else if (type == TASK_RBC) run_detached([b] { rbc_req_handler(b); });
  else if (type == TASK_CLU_MSG && b->msg()->type == MSG_RBC_RES) run_detached([b] { msg_handler2(b); });
  else b->owner->free_buff(b);
}
void queue_pipe_task(RpcPipe* p) { run_detached([p] { rpc_req_handler(p); }); }

// While this is false, h_gate keeps its caller waiting, which gives a test time to let the call
// time out, be killed or lose its node.
std::atomic<bool> gate_open{true};
std::atomic<int> handler_calls{0};

// Code 130: echoes an i4, a value and raw bytes, and adds a checksum.
void h_echo(uint16_t, BodyReader& in, BodyWriter& out) {
  handler_calls++;
  int32_t n = in.i4();
  QVVar v;
  in.get_var(&v);
  uint32_t raw = in.ui4();
  std::vector<unsigned char> bytes(raw);
  in.get_any(bytes.data(), raw);
  uint64_t sum = 0;
  for (unsigned char c : bytes) sum += c;
  // The test reads the answer in just this order: number, value, sum, length, bytes. The added one
  // shows that the handler made the answer and that the request did not simply come back.
  out.put_i4(n + 1);
  out.put_var(&v);
  out.put_ui8(sum);
  out.put_ui4(raw);
  out.put_any(bytes.data(), raw);
}
// Code 131: writes part of an answer, then fails with the level and number
// it is given.
void h_fail(uint16_t, BodyReader& in, BodyWriter& out) {
  int level = in.i4(), number = in.i4();
  // At 4000 body bytes a message this is 25 buffers' worth, so the error below is raised when much
  // of an answer is already written. The caller must see the error and none of these bytes.
  out.put_any(std::string(100000, 'p').data(), 100000);
  qv_raise2(level, number);
}
// Code 132: waits until the gate opens, then answers its argument.
void h_gate(uint16_t, BodyReader& in, BodyWriter& out) {
  int32_t v = in.i4();
  while (!gate_open.load()) usleep(1000);
  out.put_i4(v);
}

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before anything below changes the settings, so that TearDown can put them back for
    // the other tests of the process.
    saved_cfg_ = clu_cfg;
    set_single_node_cluster();
    clu_cfg.msg_data_size = 4000;  // bodies chain after 4000 bytes
    // Filled after set_single_node_cluster, because the node number and the node table are read
    // from the cluster state.
    UdpConfig c;
    c.my_id = my_node_id();
    c.nodes = clu_nodes;
    c.msg_size = 4200;
    c.prefill = false;
    g_udp = new UdpTransport(c);
    saved_queue_ = msg_queue_task;
    msg_queue_task = queue_msg_task;
    rpc_queue_task = queue_pipe_task;
    register_rfc();
    register_rpc();
    set_rfc_handler(130, h_echo);
    set_rfc_handler(131, h_fail);
    set_rfc_handler(132, h_gate);
    gate_open = true;
  }
  // The order matters. The gate opens first, or a handler stuck in h_gate would keep the task
  // count above zero. Only when the tasks have ended are the leftover calls and pipes counted, the
  // handlers removed and the transport deleted.
  void TearDown() override {
    gate_open = true;
    EXPECT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
    EXPECT_EQ(rfc_waiting_calls(), 0);
    EXPECT_EQ(rpc_pipe_count(), 0);
    msg_queue_task = saved_queue_;
    // Other tests of this process see the types unregistered, as a build
    // without these families would.
    for (int type = MSG_RPC_OPEN; type <= MSG_RFC + 2; type++) set_msg_handler(type, nullptr, false);
    delete g_udp;
    g_udp = nullptr;
    clu_cfg = saved_cfg_;
  }
  // Returns the number of the error f raises, or 0 if it raises none. The level is written only on
  // an error, so callers set it to 0 beforehand. Exceptions of other types pass through and fail
  // the test.
  int err_of(const std::function<void()>& f, int* level = nullptr) {
    try {
      f();
    } catch (const QVEx& e) {
      if (level) *level = e.level;
      return e.err_no;
    }
    return 0;
  }
  qvtest::ThdScope thd_;
  CluSettings saved_cfg_;
  void (*saved_queue_)(int, MsgBuff*) = nullptr;
};

TEST_F(CallTest, AnAnswerOfManyBuffersMatchesItsCall) {
  std::string text(20, 'v');
  // More than two full bodies of 4000, so request and answer each need at least three buffers. The
  // pattern repeats every 256 bytes and 4000 is no multiple of 256, so swapped or shifted buffers
  // would not compare equal.
  std::vector<unsigned char> raw(9000);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<unsigned char>(i * 7);
  uint64_t sum = 0;
  for (unsigned char c : raw) sum += c;
  for (int round = 0; round < 3; round++) {
    RfcCall c(my_node_id(), 130);
    c.args().put_i4(41 + round);
    QVVar v{};
    // The flag bits share the word with the length, here 20; the outline flag goes with bytes that
    // are reached through data.ptr.
    v.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(text.size());
    v.data.ptr = text.data();
    c.args().put_var(&v);
    c.args().put_ui4(static_cast<uint32_t>(raw.size()));
    c.args().put_any(raw.data(), raw.size());
    BodyReader& r = c.call();
    EXPECT_EQ(r.i4(), 42 + round);
    QVVar back;
    r.get_var(&back);
    // The value was sent by pointer but is read from buf: the receiver holds these 20 bytes inside
    // the value itself.
    EXPECT_EQ(std::string(back.buf, var_len(&back)), text);
    EXPECT_EQ(r.ui8(), sum);
    ASSERT_EQ(r.ui4(), raw.size());
    std::vector<unsigned char> echo(raw.size());
    r.get_any(echo.data(), echo.size());
    EXPECT_EQ(echo, raw);
    EXPECT_EQ(r.left(), 0u);
  }
}

TEST_F(CallTest, FailuresReachTheCallerWithLevelAndNumber) {
  struct Case {
    const char* what;
    uint16_t node;
    int16_t code;
    int timeout_ms;
    // Does double duty: the pair is sent as the arguments h_fail raises and is also what the
    // caller must get. In the cases that use another code it is only the expected result.
    int level, err_no;  // expected
  } cases[] = {
      {"handler error, partial answer dropped", my_node_id(), 131, 0, ERR_ERROR, err::VALUE_RANGE},
      {"handler system error at level 7", my_node_id(), 131, 0, ERR_SYSEX, err::VALUE_RANGE},
      {"a code without a handler", my_node_id(), 7, 0, ERR_ERROR, err::NO_SUPPORT},
      {"code 84 is dropped: only the time-out ends it", my_node_id(), 84, 300, ERR_ERROR, err::NODE_FAILED},
      {"code 102 is dropped", my_node_id(), 102, 300, ERR_ERROR, err::NODE_FAILED},
      {"code 141 is past the last one: refused", my_node_id(), 141, 300, ERR_ERROR, ERR_RFC_ARG},
      {"node 0", 0, 130, 0, ERR_ERROR, err::NODE_FAILED},
      {"a node not in the table", 7, 130, 0, ERR_ERROR, err::NODE_FAILED},
  };
  for (const Case& c : cases) {
    int level = 0;
    int got = err_of(
        [&] {
          // Built inside err_of because the constructor too can raise, as it does for a node that
          // is not alive.
          RfcCall call(c.node, c.code);
          call.args().put_i4(c.level);
          call.args().put_i4(c.err_no);
          call.call(c.timeout_ms);
        },
        &level);
    EXPECT_EQ(got, c.err_no) << c.what;
    EXPECT_EQ(level, c.level) << c.what;
  }
}

TEST_F(CallTest, ALateAnswerIsDroppedAndTheNextCallGetsItsOwn) {
  gate_open = false;
  int got = err_of([] {
    RfcCall c(my_node_id(), 132);
    c.args().put_i4(1);
    c.call(200);
  });
  EXPECT_EQ(got, err::NODE_FAILED);
  gate_open = true;  // the first handler answers now, too late
  // Waits until the first handler has finished, so its late answer is out before the next call
  // starts. If that answer were taken for the second call's, the check below would read 1 and not
  // 2.
  ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  RfcCall c(my_node_id(), 132);
  c.args().put_i4(2);
  EXPECT_EQ(c.call().i4(), 2);
}

TEST_F(CallTest, DeathAndKillReleaseAWaitingCaller) {
  // The kernel's thread id is what rfc_abort_waiter takes to pick the waiting call, so the session
  // must carry it before the kill.
  thd_.thd().os_tid = static_cast<int>(syscall(SYS_gettid));
  for (int kill = 0; kill < 2; kill++) {
    gate_open = false;
    std::atomic<int> result{-1};
    Thd* me = &thd_.thd();
    std::thread releaser([&] {
      // Both conditions are needed: the call must be counted as waiting and the session must show
      // the wait, or the release could come too early to find it. Round 0 releases by node death,
      // round 1 by a kill.
      qvtest::eventually([me] { return rfc_waiting_calls() == 1 && wait_state_of(me) == WAIT_RFC; });
      // The kill path of the transaction layer finds the wait by its state.
      if (kill) kill_trans_thd(me, 0);
      else rfc_on_node_dead(my_node_id());
    });
    result = err_of([] {
      RfcCall c(my_node_id(), 132);
      c.args().put_i4(5);
      c.call();
    });
    releaser.join();
    EXPECT_EQ(result.load(), err::NODE_FAILED) << (kill ? "kill" : "death");
    EXPECT_EQ(wait_state_of(&thd_.thd()), WAIT_RUNNING);
    // Lets this round's handler finish before the next round closes the gate again; otherwise it
    // would stay stuck beside the next one.
    gate_open = true;
    ASSERT_TRUE(qvtest::eventually([] { return tasks_running.load() == 0; }));
  }
}

// ---- Pipes

// Service 1: reads i32 n, then n bytes, and sends them back reversed, until
// n is 0.
void svc_echo(RpcPipe* p) {
  for (;;) {
    int32_t n;
    rpc_read(p, &n, sizeof n);
    if (n == 0) return;
    std::vector<unsigned char> b(static_cast<size_t>(n));
    rpc_read(p, b.data(), b.size());
    std::reverse(b.begin(), b.end());
    rpc_send(p, b.data(), b.size());
    // Without the flush a short answer would stay in the send buffer, and both ends would sit in
    // rpc_read waiting for each other.
    rpc_flush(p);
  }
}
// Service 2: writes nothing.
void svc_nothing(RpcPipe*) {}
// Service 3: sends 10 bytes, then fails with 380.
void svc_fail_after_data(RpcPipe* p) {
  rpc_send(p, "0123456789", 10);
  rpc_flush(p);
  qv_raise(ERR_ERROR, err::VALUE_RANGE);
}
// Service 4: reads until its pipe fails; records the error.
std::atomic<int> svc_err{0};
std::atomic<int> svc_reads{0};
void svc_read_forever(RpcPipe* p) {
  try {
    for (;;) {
      char c;
      rpc_read(p, &c, 1);
      svc_reads++;
    }
  } catch (const QVEx& e) {
    // Packs number and level into one integer, so a test can compare both in a single load: error
    // 1 at level 3 becomes 13. The rethrow lets the task that runs the service see the failure as
    // well.
    svc_err = e.err_no * 10 + e.level;
    throw;
  }
}

// Service 5: reads an evaluation tree and sends it back, then reads i32 0.
void svc_eval_echo(RpcPipe* p) {
  Eval* e = rpc_read_eval(p);
  rpc_send_eval(nullptr, p, e, false);
  rpc_flush(p);
  int32_t end;
  rpc_read(p, &end, sizeof end);
}

class PipeTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    set_rpc_service(1, svc_echo);
    set_rpc_service(2, svc_nothing);
    set_rpc_service(3, svc_fail_after_data);
    set_rpc_service(4, svc_read_forever);
    set_rpc_service(5, svc_eval_echo);
    // These two outlive a test. A count left over from an earlier one would keep the wait for
    // exactly 3 reads from ever being met.
    svc_err = 0;
    svc_reads = 0;
  }
};

TEST(PipeCredits, TheWindowIsTakenModulo64WithTwoAtLeast) {
  // 70 leaves 6 and 63 stays as it is; 64 leaves 0 and 65 leaves 1, which are both raised to 2.
  int cases[][2] = {{8, 8}, {70, 6}, {2, 2}, {64, 2}, {65, 2}, {0, 2}, {1, 2}, {63, 63}};
  for (auto& c : cases) EXPECT_EQ(rpc_credits_of(c[0]), c[1]) << c[0];
}

TEST_F(PipeTest, StreamsOfManyMessagesCrossBothWaysUnderEveryWindow) {
  for (int window : {2, 8, 70}) {
    // Set before the pipe is opened, so that the pipe starts with this window; 70 works as 6.
    clu_cfg.rpc_wind_num = window;
    RpcOpen p(my_node_id(), 1);
    // The sizes lie just below, at and above one body of 4000. 25000 bytes need at least seven
    // messages, more than windows of 2 and 6 let out at once, so the sender depends on receipts
    // coming back.
    for (int n : {1, 3999, 4000, 4001, 25000}) {
      std::vector<unsigned char> out(static_cast<size_t>(n)), back(static_cast<size_t>(n));
      for (int i = 0; i < n; i++) out[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 13 + n);
      rpc_send(p.get(), &n, sizeof n);
      rpc_send(p.get(), out.data(), out.size());
      rpc_flush(p.get());
      rpc_read(p.get(), back.data(), back.size());
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, out) << "window " << window << " bytes " << n;
    }
    int32_t zero = 0;
    rpc_send(p.get(), &zero, sizeof zero);
    p.stop();
  }
}

TEST_F(PipeTest, AnExpressionCrossesThePipeWithItsLongValueWhole) {
  // Longer than 65535, so a length kept in 16 bits would cut it, and far longer than one message.
  // The different first and last bytes show a loss at either end.
  std::string big(70000, 'v');
  big[0] = 'a';
  big[69999] = 'z';
  QVVar cell{};
  var_write(&cell, big.data(), static_cast<uint32_t>(big.size()));
  Eval* value = make_const_node(curr_mem(), &cell, TYPE_CHAR);
  // One tree covers three cases: a null constant, a long value and a child that is absent.
  Eval* tree = make_nvl_node(curr_mem(), make_const_node(curr_mem(), nullptr, TYPE_CHAR), value, nullptr);
  RpcOpen p(my_node_id(), 5);
  rpc_send_eval(nullptr, p.get(), tree, false);
  rpc_flush(p.get());
  // The cast only states what is expected; the tag is checked below before a field is read.
  auto* back = static_cast<NvlEval*>(rpc_read_eval(p.get()));
  int32_t zero = 0;
  rpc_send(p.get(), &zero, sizeof zero);
  p.stop();
  ASSERT_EQ(back->tag, EV_NVL);
  EXPECT_EQ(back->if_not_null, nullptr);
  EXPECT_FALSE(var_present(&static_cast<ConstEval*>(back->tested)->value));
  const QVVar& v = static_cast<ConstEval*>(back->if_null)->value;
  ASSERT_EQ(var_len(&v), big.size());
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v)), big);
  var_release(&cell);
}

TEST_F(PipeTest, EndsErrorsAndReleases) {
  // A service that writes nothing still ends with the mark rpc_stop reads.
  {
    RpcOpen p(my_node_id(), 2);
    p.stop();
  }
  // An error queued behind data is raised once the data is read.
  {
    RpcOpen p(my_node_id(), 3);
    rpc_flush(p.get());
    char got[10];
    // Takes exactly the 10 bytes the service sent, so the queued error must not show yet; the read
    // of one more byte raises it.
    rpc_read(p.get(), got, sizeof got);
    EXPECT_EQ(std::string(got, 10), "0123456789");
    int level = 0;
    EXPECT_EQ(err_of([&] { rpc_read(p.get(), got, 1); }, &level), err::VALUE_RANGE);
    EXPECT_EQ(level, ERR_ERROR);
  }
  // A code without a service answers 245; a node not alive is refused.
  {
    RpcOpen p(my_node_id(), 9);
    EXPECT_EQ(err_of([&] { p.stop(); }), err::NO_SUPPORT);
  }
  EXPECT_EQ(err_of([] { RpcOpen p(7, 1); }), err::NODE_FAILED);
  EXPECT_EQ(err_of([] { RpcOpen p(0, 1); }), err::NODE_FAILED);
  // The opener's abort reaches the service as error 1 at level 3.
  {
    RpcOpen p(my_node_id(), 4);
    rpc_send(p.get(), "abc", 3);
    rpc_flush(p.get());
    // Once all three bytes are read, the service is in its loop and asks for a fourth. Leaving
    // this block without stop then aborts the pipe under it.
    ASSERT_TRUE(qvtest::eventually([] { return svc_reads.load() == 3; }));
  }
  EXPECT_TRUE(qvtest::eventually([] { return svc_err.load() == 1 * 10 + ERR_ERROR; }));
}

TEST_F(PipeTest, DeathReleasesBothEndsAndAKillTheWaitingReader) {
  thd_.thd().os_tid = static_cast<int>(syscall(SYS_gettid));
  {
    RpcOpen p(my_node_id(), 4);
    rpc_send(p.get(), "x", 1);
    rpc_flush(p.get());
    std::thread death([] {
      usleep(100000);
      // Both ends of the pipe live in this process and have this node as their peer, so one call
      // fails the opener's read here and the service's read, which is checked through svc_err.
      rpc_on_node_dead(my_node_id());
    });
    char c;
    EXPECT_EQ(err_of([&] { rpc_read(p.get(), &c, 1); }), err::NODE_FAILED);
    death.join();
  }
  EXPECT_TRUE(qvtest::eventually([] { return svc_err.load() == err::NODE_FAILED * 10 + ERR_ERROR; }));
  {
    RpcOpen p(my_node_id(), 1);
    int32_t n = 4;
    rpc_send(p.get(), &n, sizeof n);
    rpc_flush(p.get());  // the service waits for 4 bytes that never come
    Thd* me = &thd_.thd();
    std::thread killer([me] {
      qvtest::eventually([me] { return wait_state_of(me) == WAIT_RPC_READ; });
      kill_trans_thd(me, 0);
    });
    int level = 0;
    char c;
    // A killed pipe reader gets error 1 at the abort level, unlike a killed caller of RfcCall,
    // which gets NODE_FAILED.
    EXPECT_EQ(err_of([&] { rpc_read(p.get(), &c, 1); }, &level), 1);
    EXPECT_EQ(level, ERR_ABORT);
    killer.join();
  }
}

TEST_F(PipeTest, MessagesFromAnyOtherThanThePeerAreRefused) {
  RpcOpen p(my_node_id(), 1);
  int32_t n = 3;
  rpc_send(p.get(), &n, sizeof n);
  rpc_send(p.get(), "abc", 3);
  rpc_flush(p.get());
  char got[3];
  rpc_read(p.get(), got, 3);
  // Forged data for the opener's pipe: the right key, another source.
  for (uint16_t src : {uint16_t{2}, uint16_t{0}}) {
    MsgBuff* b = g_udp->alloc_lbuff();
    memset(b->bytes(), 0, RPC_HEAD_SIZE + 4);
    b->msg()->type = MSG_RPC_OPEN + 1;
    b->msg()->src_node = src;
    // Four zero bytes follow the head. Were they accepted, they would lie in the stream ahead of
    // the end mark that stop reads.
    b->msg()->length = RPC_HEAD_SIZE + 4;
    uint32_t opener = my_node_id();
    uint64_t id = rpc_pipe_id(p.get());
    // The head carries the opener's node at offset 24 and the pipe's id at 32. Both are right
    // here, so the source node is the only thing that can get the message refused.
    memcpy(b->bytes() + 24, &opener, 4);
    memcpy(b->bytes() + 32, &id, 8);
    deliver_rpc_data(b);
  }
  // Forged opens: from a node not alive, with an even id, too short.
  int before = rpc_pipe_count();
  // Each round breaks one rule only: round 0 comes from node 5, which is not in the table, round 1
  // has the even id 1000, and round 2 ends right after the head, without a body.
  for (int k = 0; k < 3; k++) {
    MsgBuff* b = g_udp->alloc_lbuff();
    memset(b->bytes(), 0, RPC_HEAD_SIZE + 2);
    b->msg()->type = MSG_RPC_OPEN;
    b->msg()->src_node = k == 0 ? 5 : my_node_id();
    b->msg()->length = k == 2 ? RPC_HEAD_SIZE : RPC_HEAD_SIZE + 2;
    uint32_t opener = b->msg()->src_node;
    uint64_t id = k == 1 ? 1000 : 1001;
    memcpy(b->bytes() + 24, &opener, 4);
    memcpy(b->bytes() + 32, &id, 8);
    create_rpc_pipe(b);
  }
  EXPECT_EQ(rpc_pipe_count(), before);
  n = 0;
  rpc_send(p.get(), &n, sizeof n);
  p.stop();  // reads the end mark, not the forged bytes
}

// ---- Batched calls on the own node.

// Sub-call kind 1: the reply carries the argument's bytes after the head,
// reversed.
int rbc_reverse(uint16_t, const unsigned char* arg, int len, unsigned char* reply) {
  // Mirrors only the bytes after the head: the first one written is arg[len - 1] and the last is
  // arg[RBC_HEAD]. The head of the reply is not touched here.
  for (int i = RBC_HEAD; i < len; i++) reply[i] = arg[len - 1 - (i - RBC_HEAD)];
  return len;
}
// Replies are handled on several task threads at once, so each access to the list while they may
// run needs this lock.
std::mutex replies_mtx;
std::vector<std::string> replies;
void rbc_keep(uint16_t, const unsigned char* reply, int len) {
  std::lock_guard<std::mutex> g(replies_mtx);
  replies.emplace_back(reinterpret_cast<const char*>(reply) + RBC_HEAD, static_cast<size_t>(len - RBC_HEAD));
}

class BatchTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    register_rbc();
    set_rbc_handler(RBC_GET_LSN, rbc_reverse);
    // SetUp runs for each test, but the static registers the routine once per process and keeps
    // its id for the later tests.
    static const uint64_t keep = reg_rbc_reply(rbc_keep);
    keep_ = keep;
    replies.clear();
  }
  void TearDown() override {
    set_rbc_handler(RBC_GET_LSN, nullptr);
    for (int type = MSG_RBC; type <= MSG_RBC + 2; type++) set_msg_handler(type, nullptr, false);
    CallTest::TearDown();
  }
  uint64_t keep_ = 0;
};

TEST_F(BatchTest, SubCallsTravelInBatchesAndEachReplyReachesItsRoutine) {
  ASSERT_NE(keep_, 0u);
  RbcCtl c(false, false);
  std::vector<std::string> want;
  // About 9,000 body bytes: three messages of at most 4,000.
  for (int i = 0; i < 300; i++) {
    std::string text = "sub-call " + std::to_string(i);
    std::vector<unsigned char> arg(RBC_HEAD + text.size());
    // The first 8 bytes of a sub-call's head name the routine its reply goes to. The texts alone
    // add up to 3,490 bytes, less than one message; the heads bring the total to the size given
    // above.
    memcpy(arg.data(), &keep_, 8);
    memcpy(arg.data() + RBC_HEAD, text.data(), text.size());
    rbc_add_call(c, my_node_id(), RBC_GET_LSN, arg.data(), static_cast<int>(arg.size()));
    want.emplace_back(text.rbegin(), text.rend());
  }
  rbc_call_end(c);
  EXPECT_EQ(c.nodes[my_node_id()].posted, 3u);
  // Answers run on task workers: in any order across messages.
  std::lock_guard<std::mutex> g(replies_mtx);
  std::sort(replies.begin(), replies.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(replies, want);
}

// A batch whose answer never comes from a live node ends, failed, once a
// stop is asked during the start-up.
TEST_F(BatchTest, AStopDuringTheStartUpEndsTheWaitForAnswers) {
  RbcCtl c(false, false);
  // Only the count is raised and nothing is sent, so rbc_call_end has an answer to wait for that
  // cannot come.
  rbc_count_post(c, my_node_id());  // posted, never answered
  const int was_state = sys_state;
  sys_state = 0;
  std::thread stop([] {
    usleep(300000);
    exit_signal = 1;
  });
  EXPECT_EQ(err_of([&] { rbc_call_end(c); }), err::NODE_FAILED);
  // Joined before the flag is cleared, or the thread could set it again afterwards and leave the
  // stop in force for later tests.
  stop.join();
  exit_signal = 0;
  sys_state = was_state;
}

TEST_F(BatchTest, AMalformedBatchFailsWith1138AndAnUnservedKindWith245) {
  // Builds one sub-call: two bytes of kind, two of length, then zeros. The stated length and the
  // real one are separate so that they can disagree: item(RBC_GET_LSN, 40, 20) claims 40 bytes and
  // carries 20.
  auto item = [](int16_t id, uint16_t len, size_t bytes) {
    std::vector<unsigned char> b(4 + bytes, 0);
    memcpy(b.data(), &id, 2);
    memcpy(b.data() + 2, &len, 2);
    return b;
  };
  struct Case {
    const char* what;
    int32_t count;
    std::vector<unsigned char> body;
    int err_no;
  } cases[] = {
      {"a sub-call cut short", 1, item(RBC_GET_LSN, 40, 20), err::RFC_ARG},
      {"a count beyond the sub-calls", 2, item(RBC_GET_LSN, 16, 16), err::RFC_ARG},
      {"a head cut short", 1, {1, 0, 16}, err::RFC_ARG},
      {"a sub-call shorter than its head", 1, item(RBC_GET_LSN, 8, 8), err::RFC_ARG},
      {"kind 0", 1, item(0, 16, 16), err::RFC_ARG},
      {"a kind past the last", 1, item(RBC_ID_MAX + 1, 16, 16), err::RFC_ARG},
      {"a negative count", -1, {}, err::RFC_ARG},
      {"a kind this build does not serve", 1, item(RBC_DROP_DUP, 16, 16), err::NO_SUPPORT},
  };
  for (const Case& k : cases) {
    RbcCtl c(false, false);
    MsgBuff* b = clu_alloc_buff(static_cast<uint32_t>(clu_cfg.msg_data_size));
    ASSERT_NE(b, nullptr);
    auto* m = reinterpret_cast<MsgRbc*>(b->msg());
    memset(m, 0, sizeof *m);
    m->h.type = MSG_RBC;
    m->h.frag_num = 1;
    m->h.length = static_cast<uint32_t>(sizeof(MsgRbc) + k.body.size());
    m->count = k.count;
    m->serial = c.serial;
    // The serial fills the upper 32 bits and the slot the lower ones: serial 5 in slot 2 gives
    // 0x500000002.
    m->caller = uint64_t{c.serial} << 32 | c.slot;
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!k.body.empty()) memcpy(b->bytes() + sizeof(MsgRbc), k.body.data(), k.body.size());
    // Counted before it is posted, because the answer arrives on another thread and could
    // otherwise come in before the call expects it.
    rbc_count_post(c, my_node_id());
    clu_post_msg(my_node_id(), b);
    EXPECT_EQ(err_of([&] { rbc_call_end(c); }), k.err_no) << k.what;
  }
}

}  // namespace
