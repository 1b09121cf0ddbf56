// Change capture over the real transport: this process (node 2) is the root
// of the transactions and sends a data message of several datagrams and the
// controls to the log servers, nodes 1 and 3, forked processes that hold
// the items, tell each other their commits (type 60) and answer the root
// with code 11; and the held items of a partition streamed to a server that
// joins, and a malformed stream refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_modi_msg.h"
#include "cluster/clu_modi_srv.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/rtrans_wire.h"
#include "tests/cluster/node_fixture.h"
#include "server/err_no.h"
#include "trans/trans_proxy.h"

namespace {

constexpr int16_t RFC_TEST_WRITTEN = 133;  // the items the node's writer received, as text
// Pipes of the join alignment's held-item stream: the node sends its held
// items of the partition (i32) flipping the flag (u8) the opener names; or
// files the stream the opener sends for partition 0 and answers i32 the
// entries it holds.
constexpr uint16_t RPC_TEST_SEND_HELD = 56, RPC_TEST_RECV_HELD = 57;

std::mutex sink_mtx;
std::vector<std::string> sunk;

void child_sink(ModiData* d) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < d->head.length; i++) sum = sum * 31 + d->payload()[i];
  std::lock_guard<std::mutex> g(sink_mtx);
  sunk.push_back(std::to_string(d->head.parti) + ":" + std::to_string(d->head.trans_id) + ":" +
                 std::to_string(d->head.length) + ":" + std::to_string(sum) + "@" +
                 std::to_string(d->head.commit_time));
  modi_free_item(d);
}

void on_test_written(uint16_t, BodyReader&, BodyWriter& out) {
  std::lock_guard<std::mutex> g(sink_mtx);
  out.put_ui2(static_cast<uint16_t>(sunk.size()));
  for (const std::string& s : sunk) out.put_data(s.data(), static_cast<uint32_t>(s.size()));
}

void svc_send_held(RpcPipe* p) {
  int32_t parti = 0;
  uint8_t flag = 0;
  rpc_read(p, &parti, sizeof parti);
  rpc_read(p, &flag, sizeof flag);
  send_hash_modis(p, parti, flag);
}

void svc_recv_held(RpcPipe* p) {
  recv_hash_modis(p, 0);
  int32_t n = modi_held_partis();
  rpc_send(p, &n, sizeof n);
}

std::vector<std::string> written_on(uint16_t node) {
  RfcCall c(node, RFC_TEST_WRITTEN);
  BodyReader& r = c.call(5000);
  std::vector<std::string> out;
  for (int n = r.ui2(); n > 0; n--) {
    uint32_t len = 0;
    auto* p = static_cast<char*>(r.read_data(&len));
    out.emplace_back(p, len);
  }
  return out;
}

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {1, 2, 3},
                        .node_num = 4,
                        .serve = SERVE_RFC | SERVE_RPC | SERVE_CLU_MSG,
                        .before_open =
                            [] {
                              clu_nodes[1].flags |= NODE_MODI;
                              clu_nodes[3].flags |= NODE_MODI;
                            },
                        .handlers = [] {
                          register_rtrans_msgs();
                          g_rtrans_net.send = rtrans_post;
                          register_modi_srv();
                          set_rfc_handler(RFC_TEST_WRITTEN, on_test_written);
                          set_rpc_service(RPC_TEST_SEND_HELD, svc_send_held);
                          set_rpc_service(RPC_TEST_RECV_HELD, svc_recv_held);
                        }});
  std::lock_guard<std::mutex> g(modi_srv_mtx);
  modi_srv_tab = {{1, 1}, {3, 1}};
}

// A log server of 4 partitions until killed: node 1 is major of 0 and 2,
// node 3 of 1 and 3, each the other's mirror.
void serve_log(int port, uint16_t me) {
  become_node(me, port);
  init_modi_log_hash_tab(modi_assign_partis(modi_srv_snapshot(), me, 4));
  modi_log_write_item = child_sink;
  start_modi_server(false);
  std::thread([] {
    qvtest::ThdScope thd;
    modi_msg_loop();
  }).detach();
  for (;;) pause();
}

// The acknowledgements this process received: "node:code:trans".
std::mutex ack_mtx;
std::condition_variable ack_cv;
std::vector<std::string> acks;

void on_ack(MsgBuff* b) {
  if (b->next_frag || b->msg()->length < sizeof(MsgRTransCtl)) return;
  MsgRTransCtl m;
  memcpy(&m, b->bytes(), sizeof m);
  {
    std::lock_guard<std::mutex> g(ack_mtx);
    acks.push_back(std::to_string(m.h.src_node) + ":" + std::to_string(m.code) + ":" + std::to_string(m.trans_id));
  }
  ack_cv.notify_all();
}

bool wait_acks(size_t n) {
  std::unique_lock<std::mutex> g(ack_mtx);
  return ack_cv.wait_for(g, std::chrono::seconds(10), [n] { return acks.size() >= n; });
}

MsgBuff* data_chain(uint64_t trans, int parti, uint32_t payload) {
  MsgModiDat h{};
  h.h.type = MSG_MODI_DAT;
  h.h.src_node = 2;
  h.action = MODI_ACT_INSERT;
  h.parti = static_cast<uint8_t>(parti);
  h.db_id = 1;
  h.obj_id = 50;
  h.trans_id = trans;
  uint32_t room = static_cast<uint32_t>(clu_cfg.msg_data_size) - sizeof(MsgModiDat);
  ModiChain c(h, room, clu_alloc_buff);
  std::vector<uint8_t> bytes(payload);
  for (uint32_t i = 0; i < payload; i++) bytes[i] = static_cast<uint8_t>(i * 7 + trans);
  c.put_bytes(bytes.data(), bytes.size());
  return c.take();
}

void post_ctl(uint16_t node, uint64_t trans, int code, int64_t time) {
  MsgModiCtl m{};
  m.trans_id = trans;
  m.time_us = time;
  m.code = static_cast<uint8_t>(code);
  m.root_node = 2;
  clu_post_body(node, MSG_MODI_CTL, sizeof m, reinterpret_cast<const uint8_t*>(&m) + sizeof(Msg),
                sizeof m - sizeof(Msg));
}

std::string sum_of(uint64_t trans, uint32_t payload) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < payload; i++) sum = sum * 31 + static_cast<uint8_t>(i * 7 + trans);
  return std::to_string(payload) + ":" + std::to_string(sum);
}

// Forks the log servers, nodes 1 and 3, and makes this process node 2, the
// root that takes their answers.
void start_log_servers(LoopbackNodes& nodes) {
  int port = nodes.port();
  ASSERT_TRUE(nodes.fork_node(1, [port] { serve_log(port, 1); }));
  ASSERT_TRUE(nodes.fork_node(3, [port] { serve_log(port, 3); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
}

// Both log servers answer calls before anything is sent to them.
void wait_log_servers() {
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
      up = err_of([n] { written_on(n); }) == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << n;
  }
}

TEST(ModiNodes, BothLogServersWriteACommittedChangeAndAnswerTheRoot) {
  LoopbackNodes nodes({1, 2, 3});
  ASSERT_NO_FATAL_FAILURE(start_log_servers(nodes));
  qvtest::ThdScope thd;
  ASSERT_NO_FATAL_FAILURE(wait_log_servers());

  // Three datagrams of payload to partition 0 (major 1, mirror 3), then the
  // commit: both write it, node 3 after node 1's peer commit.
  uint32_t room = static_cast<uint32_t>(clu_cfg.msg_data_size) - sizeof(MsgModiDat);
  uint32_t payload = 2 * room + 100;
  clu_post_msg(1, data_chain(77, 0, payload));
  clu_post_msg(3, data_chain(77, 0, payload));
  post_ctl(1, 77, MODI_CTL_COMMIT, 5000);
  post_ctl(3, 77, MODI_CTL_COMMIT, 5000);
  ASSERT_TRUE(wait_acks(2));
  // The answer leaves before the items reach the writer: both are polled.
  std::string item = "0:77:" + sum_of(77, payload) + "@5000";
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    std::vector<std::string> on;
    for (int i = 0; i < 100 && on.empty(); i++) {
      on = written_on(n);
      if (on.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(on, (std::vector<std::string>{item})) << n;
  }

  // A rolled-back transaction writes nothing; its commit is still answered.
  clu_post_msg(3, data_chain(78, 1, 10));
  clu_post_msg(1, data_chain(78, 1, 10));
  post_ctl(3, 78, MODI_CTL_ROLLBACK, 6000);
  post_ctl(1, 78, MODI_CTL_ROLLBACK, 6000);
  post_ctl(3, 78, MODI_CTL_COMMIT, 6000);
  post_ctl(1, 78, MODI_CTL_COMMIT, 6000);
  ASSERT_TRUE(wait_acks(4));
  EXPECT_EQ(written_on(1).size(), 1u);
  EXPECT_EQ(written_on(3).size(), 1u);
  std::lock_guard<std::mutex> g(ack_mtx);
  std::sort(acks.begin(), acks.end());
  EXPECT_EQ(acks, (std::vector<std::string>{"1:11:77", "1:11:78", "3:11:77", "3:11:78"}));
}

// Node 1 holds transaction 90 in partition 0 (major) and 91 in partition 2;
// this process joins as the other server of partition 0 and takes its held
// items. Node 1's entry becomes a mirror entry: the root's commit alone
// writes nothing there; this node's commit writes the item here and, by its
// peer commit, on node 1 with this node's commit time.
TEST(ModiNodes, HeldItemsCrossToAJoiningServerAndAMalformedStreamIsRefused) {
  LoopbackNodes nodes({1, 2, 3});
  ASSERT_NO_FATAL_FAILURE(start_log_servers(nodes));
  qvtest::ThdScope thd;
  ASSERT_NO_FATAL_FAILURE(wait_log_servers());
  uint32_t room = static_cast<uint32_t>(clu_cfg.msg_data_size) - sizeof(MsgModiDat);
  uint32_t payload = 2 * room + 100;
  clu_post_msg(1, data_chain(91, 2, 30));
  clu_post_msg(1, data_chain(90, 0, payload));

  // This process: partition 0 as major, node 1 its peer.
  std::vector<ModiParti> mine(MODI_PARTI_MAX, ModiParti{0, 0, 0});
  mine[0] = ModiParti{1, 1, 1};
  auto take_held = [&](uint8_t flag) {
    init_modi_log_hash_tab(mine);
    RpcOpen p(1, RPC_TEST_SEND_HELD);
    int32_t parti = 0;
    rpc_send(p.get(), &parti, sizeof parti);
    rpc_send(p.get(), &flag, sizeof flag);
    rpc_flush(p.get());
    recv_hash_modis(p.get(), 0);
    p.stop();
    return modi_held_trans();
  };
  // Flag 2 flips nothing: asked until node 1 holds the item.
  int held = 0;
  for (int i = 0; i < 100 && held == 0; i++) {
    held = take_held(2);
    if (held == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(held, 1) << "only partition 0's transaction";
  ASSERT_EQ(take_held(1), 1);

  post_ctl(1, 90, MODI_CTL_COMMIT, 7000);
  ASSERT_TRUE(wait_acks(1));
  modi_log_write_item = [](ModiData* d) { child_sink(d); };
  modi_ack_root = [](uint16_t, uint64_t) {};
  MsgModiCtl commit{};
  commit.h.type = MSG_MODI_CTL;
  commit.h.length = sizeof commit;
  commit.trans_id = 90;
  commit.time_us = 8000;
  commit.code = MODI_CTL_COMMIT;
  commit.root_node = 2;
  modi_on_ctl(commit);
  std::string item = "0:90:" + sum_of(90, payload) + "@8000";
  {
    std::lock_guard<std::mutex> g(sink_mtx);
    EXPECT_EQ(sunk, (std::vector<std::string>{item}));
  }
  std::vector<std::string> on;
  for (int i = 0; i < 100 && on.empty(); i++) {
    on = written_on(1);
    if (on.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(on, (std::vector<std::string>{item})) << "written at the peer commit, not at the root's";

  // Streams node 3 refuses with 1138, and one it files.
  struct Case {
    const char* what;
    int32_t size_delta;  // the size field against the item's true size
    uint8_t parti;
    int err;
  };
  for (const Case& c : std::vector<Case>{{"size below an item", -80, 0, err::RFC_ARG},
                                         {"size past its payload", 4, 0, err::RFC_ARG},
                                         {"another partition", 0, 1, err::RFC_ARG},
                                         {"well formed", 0, 0, 0}}) {
    int32_t got = -1;
    EXPECT_EQ(err_of([&] {
                RpcOpen p(3, RPC_TEST_RECV_HELD);
                std::vector<uint8_t> block(sizeof(ModiData) + 12);
                auto* d = reinterpret_cast<ModiData*>(block.data());
                d->head.trans_id = 95;
                d->head.src_node = 2;
                d->head.action = MODI_ACT_INSERT;
                d->head.parti = c.parti;
                d->head.length = 12;
                int32_t size = static_cast<int32_t>(block.size()) + c.size_delta, end = 0;
                rpc_send(p.get(), &size, sizeof size);
                rpc_send(p.get(), block.data(), block.size());
                rpc_send(p.get(), &end, sizeof end);
                rpc_flush(p.get());
                rpc_read(p.get(), &got, sizeof got);
                p.stop();
              }),
              c.err)
        << c.what;
    if (c.err == 0) {
      EXPECT_EQ(got, 1) << c.what;
    }
  }
}

}  // namespace
