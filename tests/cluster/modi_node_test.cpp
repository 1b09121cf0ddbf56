// Change capture over the real transport: this process (node 2) is the root
// of the transactions and sends a data message of several datagrams and the
// controls to the log servers, nodes 1 and 3, forked processes that hold
// the items, tell each other their commits (type 60) and answer the root
// with code 11.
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
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/rtrans_wire.h"
#include "tests/cluster/node_fixture.h"
#include "trans/trans_proxy.h"

namespace {

constexpr int16_t RFC_TEST_WRITTEN = 133;  // the items the node's writer received, as text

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
                        .serve = SERVE_RFC | SERVE_CLU_MSG,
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

TEST(ModiNodes, BothLogServersWriteACommittedChangeAndAnswerTheRoot) {
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  ASSERT_TRUE(nodes.fork_node(1, [port] { serve_log(port, 1); }));
  ASSERT_TRUE(nodes.fork_node(3, [port] { serve_log(port, 3); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
  qvtest::ThdScope thd;
  // Both log servers answer calls before anything is sent to them.
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
      up = err_of([n] { written_on(n); }) == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << n;
  }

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

}  // namespace
