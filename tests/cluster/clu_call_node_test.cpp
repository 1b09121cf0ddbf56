// Single-node calls and pipes between two nodes: this process is node 2, a
// forked child is node 3, each with its own transport on 127.0.0.2 and
// 127.0.0.3 whose filter drops, repeats and delays datagrams. Calls and
// streams of many messages cross both ways intact; the child's death
// releases a caller waiting for an answer and a reader waiting on a pipe,
// both with 1125, as a kill of the caller does unless its call waits
// through kills.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "tests/cluster/node_fixture.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/task_pool.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_thd.h"

namespace {

// Code 130: answers its i4 plus one and the raw bytes it got, reversed.
void h_reverse(uint16_t, BodyReader& in, BodyWriter& out) {
  int32_t n = in.i4();
  uint32_t len = in.ui4();
  std::string s(len, '\0');
  in.get_any(s.data(), len);
  std::string r(s.rbegin(), s.rend());
  out.put_i4(n + 1);
  out.put_ui4(len);
  out.put_any(r.data(), len);
}
// Code 132: never answers while its process lives.
void h_hang(uint16_t, BodyReader&, BodyWriter&) {
  for (;;) pause();
}
// Service 1: reads i32 n and n bytes, answers them reversed, until n is 0.
void svc_reverse(RpcPipe* p) {
  for (;;) {
    int32_t n;
    rpc_read(p, &n, sizeof n);
    if (n == 0) return;
    std::string s(static_cast<size_t>(n), '\0');
    rpc_read(p, s.data(), s.size());
    std::string r(s.rbegin(), s.rend());
    rpc_send(p, r.data(), r.size());
    rpc_flush(p);
  }
}
// Service 4: reads and never writes.
void svc_swallow(RpcPipe* p) {
  for (;;) {
    char c;
    rpc_read(p, &c, 1);
  }
}

// Makes this process node me of a two-node cluster (2 and 3) on port.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3},
                        .serve = SERVE_RFC | SERVE_RPC,
                        .filter = "30,20,20,7",
                        .before_open = [] { clu_cfg.rpc_wind_num = 4; },
                        .handlers = [] {
                          set_rfc_handler(130, h_reverse);
                          set_rfc_handler(132, h_hang);
                          set_rpc_service(1, svc_reverse);
                          set_rpc_service(4, svc_swallow);
                        }});
}

TEST(CallNodes, CallsAndPipesCrossALossyLinkAndTheTargetsDeathReleasesBoth) {
  TwoNodes nodes(become_node);
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;

  // Calls whose request and answer span several buffers.
  for (int round = 0; round < 20; round++) {
    std::string s(static_cast<size_t>(1000 + round * 5000), '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(i * 31 + static_cast<size_t>(round));
    RfcCall c(3, 130);
    c.args().put_i4(round);
    c.args().put_ui4(static_cast<uint32_t>(s.size()));
    c.args().put_any(s.data(), s.size());
    BodyReader& r = c.call();
    EXPECT_EQ(r.i4(), round + 1);
    ASSERT_EQ(r.ui4(), s.size());
    std::string back(s.size(), '\0');
    r.get_any(back.data(), back.size());
    EXPECT_EQ(std::string(back.rbegin(), back.rend()), s) << round;
  }
  // A stream of many messages each way.
  {
    RpcOpen p(3, 1);
    for (int n : {7, 40000, 200000}) {
      std::string s(static_cast<size_t>(n), '\0');
      for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(i * 7 + static_cast<size_t>(n));
      rpc_send(p.get(), &n, sizeof n);
      rpc_send(p.get(), s.data(), s.size());
      rpc_flush(p.get());
      std::string back(s.size(), '\0');
      rpc_read(p.get(), back.data(), back.size());
      EXPECT_EQ(std::string(back.rbegin(), back.rend()), s) << n;
    }
    int32_t zero = 0;
    rpc_send(p.get(), &zero, sizeof zero);
    p.stop();
  }
  EXPECT_EQ(err_of([] { rpc_send_test(3, 2); }), 0);
  // A code past the last one is refused rather than left unanswered.
  EXPECT_EQ(err_of([] {
              RfcCall c(3, RFC_CODE_MAX + 1);
              c.call();
            }),
            ERR_RFC_ARG);

  // A kill of the caller ends its call with 1125, unless the call waits
  // through kills: that one waits on for its answer or the node's death.
  std::atomic<int> killed_err{-1}, patient_err{-1}, tid{0};
  auto hang = [&tid](std::atomic<int>& err, bool patient) {
    qvtest::ThdScope t;
    t.thd().os_tid = static_cast<int32_t>(syscall(SYS_gettid));
    tid = t.thd().os_tid;
    err = err_of([patient] {
      RfcCall c(3, 132);
      if (patient) c.wait_through_kills();
      c.call();
    });
  };
  std::thread killed(hang, std::ref(killed_err), false);
  ASSERT_TRUE(qvtest::eventually([] { return rfc_waiting_calls() == 1; }));
  rfc_abort_waiter(tid.load());
  killed.join();
  EXPECT_EQ(killed_err.load(), err::NODE_FAILED);
  tid = 0;
  std::thread patient(hang, std::ref(patient_err), true);
  ASSERT_TRUE(qvtest::eventually([&tid] { return rfc_waiting_calls() == 1 && tid.load() != 0; }));
  rfc_abort_waiter(tid.load());
  usleep(500000);
  EXPECT_EQ(rfc_waiting_calls(), 1);
  EXPECT_EQ(patient_err.load(), -1);

  // Node 3 dies while one thread waits for an answer and another reads a
  // pipe; seeing it no longer alive releases both.
  std::atomic<int> call_err{-1}, pipe_err{-1};
  std::thread caller([&] {
    qvtest::ThdScope t;
    call_err = err_of([] {
      RfcCall c(3, 132);
      c.call();
    });
  });
  std::thread reader([&] {
    qvtest::ThdScope t;
    pipe_err = err_of([] {
      RpcOpen p(3, 4);
      rpc_flush(p.get());
      char ch;
      rpc_read(p.get(), &ch, 1);
    });
  });
  EXPECT_TRUE(qvtest::eventually([] { return rfc_waiting_calls() == 2 && rpc_pipe_count() == 1; }));
  nodes.kill_child();
  caller.join();
  reader.join();
  patient.join();
  EXPECT_EQ(call_err.load(), err::NODE_FAILED);
  EXPECT_EQ(patient_err.load(), err::NODE_FAILED);
  EXPECT_EQ(pipe_err.load(), err::NODE_FAILED);
  EXPECT_EQ(err_of([] { RfcCall c(3, 130); }), err::NODE_FAILED);
}

}  // namespace
