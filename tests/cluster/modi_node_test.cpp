// Change capture over the real transport: this process (node 2) is the root
// of the transactions and sends a data message of several datagrams and the
// controls to the log servers, nodes 1 and 3, forked processes that hold
// the items, tell each other their commits (type 60) and answer the root
// with code 11; and the held items of a partition streamed to a server that
// joins, and a malformed stream refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/clu_modi_log.h"
#include "cluster/clu_modi_msg.h"
#include "cluster/clu_modi_spill.h"
#include "cluster/clu_modi_srv.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rfc.h"
#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/rtrans_wire.h"
#include "tests/cluster/node_fixture.h"
#include "server/config.h"
#include "server/err_no.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"
#include "trans/trans_proxy.h"
#include "types/lob.h"

namespace {

constexpr int16_t RFC_TEST_WRITTEN = 133;  // the items the node's writer received, as text
constexpr int16_t RFC_TEST_ROOM = 134;     // the queue's figures: i8 peak, over, refused, writer, writer peak
constexpr int16_t RFC_TEST_HOLD = 135;     // the held items' figures: i8 held, peak, spilled, files, failed
constexpr int16_t RFC_TEST_READY = 136;    // u2 1 once the node's log server takes messages
constexpr int16_t RFC_TEST_RELEASE = 137;  // the node's held writers start writing
// Pipes of the join alignment's held-item stream: the node sends its held
// items of the partition (i32) flipping the flag (u8) the opener names; or
// files the stream the opener sends for partition 0 and answers i32 the
// entries it holds.
constexpr uint16_t RPC_TEST_SEND_HELD = 56, RPC_TEST_RECV_HELD = 57;

std::mutex sink_mtx;
std::vector<std::string> sunk;

std::atomic<int> sink_delay_us{0};

void child_sink(ModiData* d) {
  if (int us = sink_delay_us.load()) {
    // A slow writer that also stalls at its first item: the queue fills
    // however fast or slow the sender runs.
    static bool stalled = false;
    if (!stalled) {
      stalled = true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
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

void on_test_room(uint16_t, BodyReader&, BodyWriter& out) {
  ModiQueueFigures f = modi_queue_figures();
  for (int64_t v : {f.peak, f.over, f.refused, f.writer, f.writer_peak}) out.put_ui8(static_cast<uint64_t>(v));
}

// Writers of a log server started held stay still until this is set.
std::atomic<bool> writers_go{true};

void on_test_release(uint16_t, BodyReader&, BodyWriter&) { writers_go = true; }

// Set by a forked log server once it takes messages (its transport answers
// calls before that).
std::atomic<bool> log_ready{false};

void on_test_ready(uint16_t, BodyReader&, BodyWriter& out) { out.put_ui2(log_ready.load() ? 1 : 0); }

void on_test_hold(uint16_t, BodyReader&, BodyWriter& out) {
  ModiHoldFigures f = modi_hold_figures();
  for (int64_t v : {f.held, f.peak, f.spilled, f.files, f.failed}) out.put_ui8(static_cast<uint64_t>(v));
}

ModiHoldFigures hold_on(uint16_t node) {
  RfcCall c(node, RFC_TEST_HOLD);
  BodyReader& r = c.call(5000);
  ModiHoldFigures f{};
  for (int64_t* v : {&f.held, &f.peak, &f.spilled, &f.files, &f.failed}) *v = static_cast<int64_t>(r.ui8());
  return f;
}

ModiQueueFigures room_on(uint16_t node) {
  RfcCall c(node, RFC_TEST_ROOM);
  BodyReader& r = c.call(5000);
  ModiQueueFigures f{};
  for (int64_t* v : {&f.peak, &f.over, &f.refused, &f.writer, &f.writer_peak}) *v = static_cast<int64_t>(r.ui8());
  return f;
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
                          set_rfc_handler(RFC_TEST_ROOM, on_test_room);
                          set_rfc_handler(RFC_TEST_HOLD, on_test_hold);
                          set_rfc_handler(RFC_TEST_READY, on_test_ready);
                          set_rfc_handler(RFC_TEST_RELEASE, on_test_release);
                          set_rpc_service(RPC_TEST_SEND_HELD, svc_send_held);
                          set_rpc_service(RPC_TEST_RECV_HELD, svc_recv_held);
                        }});
  std::lock_guard<std::mutex> g(modi_srv_mtx);
  modi_srv_tab = {{1, 1}, {3, 1}};
}

// A log server of 4 partitions until killed: node 1 is major of 0 and 2,
// node 3 of 1 and 3, each the other's mirror. bound: of its incoming queue;
// delay_us: the writer's time per item (on the message thread here); hold:
// the limit of its held items, spilled into spill_dir/n<node> (0: the
// setting's, no folder).
void serve_log(int port, uint16_t me, int64_t bound = MODI_QUEUE_BOUND, int delay_us = 0, int64_t hold = 0,
               const std::string& spill_dir = "") {
  become_node(me, port);
  set_modi_queue_bound(bound);
  if (hold > 0) {
    set_modi_hold_limit(hold);
    if (!modi_spill_reset(spill_dir + "/n" + std::to_string(me))) _exit(4);
  }
  sink_delay_us = delay_us;
  init_modi_log_hash_tab(modi_assign_partis(modi_srv_snapshot(), me, 4));
  modi_log_write_item = child_sink;
  start_modi_server(false);
  std::thread([] {
    qvtest::ThdScope thd;
    modi_msg_loop();
  }).detach();
  log_ready = true;
  for (;;) pause();
}

// Makes this forked process node me with partition logs as files under
// dir (parti_num partitions assigned); the number of writers to run.
int open_file_logs(int port, uint16_t me, const std::string& dir, int parti_num) {
  qvtest::start_runtime();
  if (chdir(dir.c_str()) != 0) _exit(3);
  mkdir("QHOME", 0770);
  mkdir("QHOME/QMODI", 0770);
  become_node(me, port);
  modi_record_max_fn = [](int32_t, uint32_t, uint32_t) {};
  std::vector<ModiParti> partis = modi_assign_partis(modi_srv_snapshot(), me, parti_num);
  init_modi_log_hash_tab(partis);
  return open_modify_logs(partis);
}

// A log server of file logs taking large objects over Rpc 59 until killed.
void serve_blob_log(int port, uint16_t me, const std::string& dir, int parti_num) {
  open_file_logs(port, me, dir, parti_num);
  log_ready = true;
  for (;;) pause();
}

// A log server of file logs with its real message thread and writers,
// holding at most hold_mb MB of items in memory; bound: of its incoming
// queue; held: the writers start only at RFC_TEST_RELEASE.
void serve_file_log(int port, uint16_t me, const std::string& dir, int hold_mb, int64_t bound = MODI_QUEUE_BOUND,
                    bool held = false) {
  g_modify_log_hold_len = hold_mb;
  writers_go = !held;
  int writers = open_file_logs(port, me, dir, 4);
  set_modi_queue_bound(bound);
  start_modi_server(false);
  std::thread([] {
    qvtest::ThdScope thd;
    modi_msg_loop();
  }).detach();
  for (int slot = 0; slot < writers; slot++)
    std::thread([slot] {
      qvtest::ThdScope thd;
      while (!writers_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      modi_log_wrt_loop(slot);
    }).detach();
  log_ready = true;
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

// Both log servers take messages (before anything is sent to them); the
// acknowledgements of earlier tests and the room their servers granted are
// forgotten.
bool servers_up() {
  {
    std::lock_guard<std::mutex> g(ack_mtx);
    acks.clear();
  }
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) modi_forget_room(n);
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
      int ready = 0;
      up = err_of([n, &ready] {
             RfcCall c(n, RFC_TEST_READY);
             ready = c.call(5000).ui2();
           }) == 0 &&
           ready == 1;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) return false;
  }
  return true;
}

// seed varies the bytes; cmd: the statement number of the change.
MsgBuff* data_chain(uint64_t trans, int parti, uint32_t payload, uint32_t seed = 0, int32_t cmd = 0) {
  MsgModiDat h{};
  h.h.type = MSG_MODI_DAT;
  h.h.src_node = 2;
  h.action = MODI_ACT_INSERT;
  h.parti = static_cast<uint8_t>(parti);
  h.db_id = 1;
  h.obj_id = 50;
  h.trans_id = trans;
  h.cmd_no = cmd;
  uint32_t room = static_cast<uint32_t>(clu_cfg.msg_data_size) - sizeof(MsgModiDat);
  ModiChain c(h, room, clu_alloc_buff);
  std::vector<uint8_t> bytes(payload);
  for (uint32_t i = 0; i < payload; i++) bytes[i] = static_cast<uint8_t>(i * 7 + trans + seed);
  c.put_bytes(bytes.data(), bytes.size());
  return c.take();
}

void post_ctl(uint16_t node, uint64_t trans, int code, int64_t time, int32_t arg = 0) {
  MsgModiCtl m{};
  m.trans_id = trans;
  m.time_us = time;
  m.arg = arg;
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

// The first data file of database 1, partition 0, under a log server's
// folder dir once it holds len bytes (as it is after 20 s otherwise).
std::vector<uint8_t> first_log_when(const std::string& dir, int64_t len) {
  std::string path = dir + "/QHOME/QMODI" + modi_data_path(1, 0, 0).substr(5);
  std::vector<uint8_t> b;
  for (int i = 0; i < 400 && static_cast<int64_t>(b.size()) < len; i++) {
    std::ifstream f(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (static_cast<int64_t>(b.size()) < len) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return b;
}

// Forks the log servers, nodes 1 and 3, and makes this process node 2, the
// root that takes their answers.
void start_log_servers(LoopbackNodes& nodes, int64_t hold = 0, const std::string& spill_dir = "") {
  int port = nodes.port();
  ASSERT_TRUE(nodes.fork_node(1, [=] { serve_log(port, 1, MODI_QUEUE_BOUND, 0, hold, spill_dir); }));
  ASSERT_TRUE(nodes.fork_node(3, [=] { serve_log(port, 3, MODI_QUEUE_BOUND, 0, hold, spill_dir); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
}

// Both log servers take messages before anything is sent to them.
void wait_log_servers() { ASSERT_TRUE(servers_up()); }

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

// Node 1 holds transaction 90 in partition 0 (major) and 91 in partition 2,
// both spilled (its limit holds neither); this process joins as the other
// server of partition 0 and takes its held items. Node 1's entry becomes a
// mirror entry: the root's commit alone writes nothing there; this node's
// commit writes the item here and, by its peer commit, on node 1 with this
// node's commit time.
TEST(ModiNodes, HeldItemsCrossToAJoiningServerAndAMalformedStreamIsRefused) {
  LoopbackNodes nodes({1, 2, 3});
  qvtest::TempDir spill;
  ASSERT_NO_FATAL_FAILURE(start_log_servers(nodes, 100, spill.path()));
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
  auto* saved_write = modi_log_write_item;
  auto* saved_ack = modi_ack_root;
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
  // Both came from spill files; 91's is still held.
  ModiHoldFigures f = hold_on(1);
  EXPECT_EQ(f.peak, 0);
  EXPECT_GT(f.spilled, static_cast<int64_t>(payload));
  EXPECT_EQ(f.files, 1);

  // Node 1's spill folder gone: a new item stays in memory beyond the limit
  // and room is refused while it is held; the rollback frees it and room
  // is granted again.
  std::string n1 = spill.path() + "/n1";
  if (DIR* d = opendir(n1.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((n1 + "/" + e->d_name).c_str());
    closedir(d);
  }
  ASSERT_EQ(rmdir(n1.c_str()), 0);
  auto room_granted = [] {
    RfcCall c(1, RFC_MODI_ROOM);
    c.args().put_ui8(100);
    c.args().put_ui8(100);
    return static_cast<int64_t>(c.call(5000).ui8());
  };
  clu_post_msg(1, data_chain(92, 0, 30));
  for (int i = 0; i < 100 && hold_on(1).failed == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f = hold_on(1);
  EXPECT_GT(f.failed, 0);
  EXPECT_EQ(f.held, static_cast<int64_t>(sizeof(ModiData)) + 30);
  EXPECT_EQ(room_granted(), 0);
  post_ctl(1, 92, MODI_CTL_ROLLBACK, 9000);
  for (int i = 0; i < 100 && hold_on(1).held != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(room_granted(), 100);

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
  // This process serves no partition again for the tests after this one.
  init_modi_log_hash_tab(std::vector<ModiParti>(MODI_PARTI_MAX, ModiParti{0, 0, 0}));
  modi_log_write_item = saved_write;
  modi_ack_root = saved_ack;
  std::lock_guard<std::mutex> g(sink_mtx);
  sunk.clear();  // the later tests' nodes are forked from this process
}

// A flood of changes into log servers whose queue holds 16 KiB and whose
// writer is slow: the sender waits for room instead of the queue growing,
// and every item of every committed transaction arrives.
TEST(ModiNodes, AFloodOfChangesWaitsForRoomAndEveryItemArrives) {
  constexpr int64_t kBound = 16384;
  constexpr int kTrans = 200;
  constexpr uint32_t kPayload = 3000;
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  ASSERT_TRUE(nodes.fork_node(1, [port] { serve_log(port, 1, kBound, 2000); }));
  ASSERT_TRUE(nodes.fork_node(3, [port] { serve_log(port, 3, kBound, 2000); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
  qvtest::ThdScope thd;
  ASSERT_TRUE(servers_up());
  std::vector<std::string> want;
  for (int i = 0; i < kTrans; i++) {
    uint64_t trans = 1000 + static_cast<uint64_t>(i);
    int parti = i % 4;
    for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
      MsgBuff* chain = data_chain(trans, parti, kPayload);
      modi_take_room(n, modi_chain_bytes(chain));
      clu_post_msg(n, chain);
    }
    for (uint16_t n : {uint16_t{1}, uint16_t{3}}) post_ctl(n, trans, MODI_CTL_COMMIT, 7000 + i);
    want.push_back(std::to_string(parti) + ":" + std::to_string(trans) + ":" + sum_of(trans, kPayload) + "@" +
                   std::to_string(7000 + i));
  }
  {
    std::unique_lock<std::mutex> g(ack_mtx);
    ASSERT_TRUE(ack_cv.wait_for(g, std::chrono::seconds(60), [] { return acks.size() >= 2 * kTrans; }));
  }
  std::sort(want.begin(), want.end());
  int64_t refused = 0;
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    std::vector<std::string> on;
    for (int i = 0; i < 200 && on.size() < want.size(); i++) {
      on = written_on(n);
      if (on.size() < want.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::sort(on.begin(), on.end());
    EXPECT_EQ(on, want) << n;
    ModiQueueFigures f = room_on(n);
    EXPECT_LE(f.peak, kBound) << n;
    EXPECT_EQ(f.over, 0) << n;
    refused += f.refused;
  }
  // The queue was full at times: the bound, not the sender's pace, held it.
  EXPECT_GT(refused, 0);
}

// Large objects sent out of band: each server writes the bytes as an item
// of action 4 straight into its partition log and answers where; the file
// holds exactly that. A server that cannot take it (node 3 does not serve
// partition 2) fails its own pipe only.
TEST(ModiNodes, LargeObjectsGoStraightIntoBothLogs) {
  qvtest::TempDir dir1, dir3;
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  std::string d1 = dir1.path(), d3 = dir3.path();
  ASSERT_TRUE(nodes.fork_node(1, [port, d1] { serve_blob_log(port, 1, d1, 4); }));
  ASSERT_TRUE(nodes.fork_node(3, [port, d3] { serve_blob_log(port, 3, d3, 2); }));
  become_node(2, port);
  qvtest::ThdScope thd;
  ASSERT_TRUE(servers_up());  // their logs are open
  auto file_of = [](const std::string& dir, uint32_t parti, int32_t fno) {
    std::ifstream f(dir + "/QHOME/QMODI" + modi_data_path(9, parti, static_cast<uint32_t>(fno)).substr(5),
                    std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  // The item at off of a file: its header and payload.
  auto item_at = [](const std::vector<uint8_t>& b, int64_t off, ModiItemHead* h) {
    std::vector<uint8_t> payload;
    if (off < 0 || static_cast<size_t>(off) + sizeof *h > b.size()) return payload;
    memcpy(h, b.data() + off, sizeof *h);
    size_t from = static_cast<size_t>(off) + sizeof *h;
    if (h->length < 0 || from + static_cast<size_t>(h->length) > b.size()) return payload;
    return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(from),
                                b.begin() + static_cast<ptrdiff_t>(from) + h->length);
  };
  struct Case {
    int parti;
    uint32_t len;
    int kind;
    bool mirror_takes;
    int action;
  };
  const Case cases[] = {
      {0, 10, LOB_INLINE, true, MODI_ACT_LOB},
      {0, 600000, LOB_BY_PTR, true, MODI_ACT_LOB},  // beyond one chunk
      {0, 0, LOB_INLINE, true, MODI_ACT_LOB},
      {2, 5000, LOB_BY_PTR, false, MODI_ACT_LOB},
      {0, 20, LOB_INLINE, false, MODI_ACT_INSERT},  // no log takes a row this way: 1207, nothing written
  };
  int64_t end1[4] = {0, 0, 0, 0}, end3[4] = {0, 0, 0, 0};
  int seed = 1;
  for (const Case& k : cases) {
    std::vector<char> bytes(k.len);
    for (uint32_t i = 0; i < k.len; i++) bytes[i] = static_cast<char>(i * 13 + seed);
    seed++;
    std::vector<char> handle(sizeof(Blob) + k.len);
    auto* b = reinterpret_cast<Blob*>(handle.data());
    b->kind = k.kind;
    b->len = k.len;
    if (k.kind == LOB_INLINE) memcpy(handle.data() + 8, bytes.data(), k.len);
    else b->u.ptr = bytes.data();
    Lob_Info_Tag info{};
    int code = err_of([&] { modi_send_blob(k.parti, k.action, 9, 70, &info, b); });
    if (k.action != MODI_ACT_LOB) {
      EXPECT_EQ(code, 1207);
      EXPECT_EQ(file_of(d1, 0, 0).size(), static_cast<size_t>(end1[0]));
      EXPECT_EQ(file_of(d3, 0, 0).size(), static_cast<size_t>(end3[0]));
      continue;
    }
    ASSERT_EQ(code, 0) << k.len;
    EXPECT_EQ(info.major_sent, static_cast<int32_t>(k.len));
    EXPECT_EQ(info.major_fno, 0);
    EXPECT_EQ(info.major_off, end1[k.parti]);
    struct Side {
      std::string dir;
      int32_t fno;
      int64_t off;
    };
    std::vector<Side> sides = {{d1, info.major_fno, info.major_off}};
    if (k.mirror_takes) {
      EXPECT_EQ(info.mirror_sent, static_cast<int32_t>(k.len));
      EXPECT_EQ(info.mirror_fno, 0);
      EXPECT_EQ(info.mirror_off, end3[k.parti]);
      sides.push_back({d3, info.mirror_fno, info.mirror_off});
    } else {
      EXPECT_EQ(info.mirror_sent, 0);
      EXPECT_EQ(info.mirror_fno, -1);
      EXPECT_EQ(info.mirror_off, -1);
    }
    for (const Side& side : sides) {
      ModiItemHead h{};
      std::vector<uint8_t> got = item_at(file_of(side.dir, static_cast<uint32_t>(k.parti), side.fno), side.off, &h);
      EXPECT_EQ(h.action, MODI_ACT_LOB) << side.dir;
      EXPECT_EQ(h.file_off, side.off);
      EXPECT_EQ(h.file_no, 0u);
      EXPECT_EQ(h.parti, k.parti);
      EXPECT_EQ(h.src_node, 2);
      EXPECT_EQ(h.db_id, 9);
      EXPECT_EQ(h.obj_id, 70);
      EXPECT_EQ(h.lob_refs, 0);
      EXPECT_EQ(h.length, static_cast<int32_t>(k.len));
      EXPECT_TRUE(got == std::vector<uint8_t>(bytes.begin(), bytes.end())) << side.dir << " " << k.len;
    }
    end1[k.parti] += static_cast<int64_t>(sizeof(ModiItemHead)) + k.len;
    if (k.mirror_takes) end3[k.parti] += static_cast<int64_t>(sizeof(ModiItemHead)) + k.len;
  }
}

// One transaction larger than the held-item limit of both log servers (1 MB
// by the setting) with a statement undone across the spill boundary: each
// server keeps at most the limit in memory, spills the rest, and at the
// commit both partition logs hold every remaining item in order; no spill
// file is left.
TEST(ModiNodes, ATransactionLargerThanTheHoldLimitSpillsAndIsWrittenWhole) {
  constexpr int kItems = 300, kPerStmt = 50, kUndone = 2;
  constexpr uint32_t kPayload = 8000;
  constexpr uint64_t kTrans = 500;
  qvtest::TempDir dir1, dir3;
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  std::string d1 = dir1.path(), d3 = dir3.path();
  ASSERT_TRUE(nodes.fork_node(1, [port, d1] { serve_file_log(port, 1, d1, 1); }));
  ASSERT_TRUE(nodes.fork_node(3, [port, d3] { serve_file_log(port, 3, d3, 1); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
  qvtest::ThdScope thd;
  ASSERT_TRUE(servers_up());
  std::vector<uint32_t> kept;
  for (int i = 0; i < kItems; i++) {
    int32_t cmd = i / kPerStmt;
    for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
      MsgBuff* chain = data_chain(kTrans, 0, kPayload, static_cast<uint32_t>(i), cmd);
      modi_take_room(n, modi_chain_bytes(chain));
      clu_post_msg(n, chain);
    }
    if (cmd != kUndone) kept.push_back(static_cast<uint32_t>(i));
    if (i == (kUndone + 1) * kPerStmt - 1)
      for (uint16_t n : {uint16_t{1}, uint16_t{3}}) post_ctl(n, kTrans, MODI_CTL_UNDO_CMD, 0, kUndone);
  }
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) post_ctl(n, kTrans, MODI_CTL_COMMIT, 9000);
  ASSERT_TRUE(wait_acks(2));
  // Partition 0, database 1: node 1 writes it as major, node 3 at the peer
  // commit.
  const int64_t want_len = static_cast<int64_t>(kept.size()) * (sizeof(ModiItemHead) + kPayload);
  for (const std::string& dir : {d1, d3}) {
    std::vector<uint8_t> b = first_log_when(dir, want_len);
    ASSERT_EQ(static_cast<int64_t>(b.size()), want_len) << dir;
    size_t off = 0;
    for (uint32_t seed : kept) {
      ModiItemHead h;
      memcpy(&h, b.data() + off, sizeof h);
      ASSERT_EQ(h.trans_id, kTrans) << dir << " item " << seed;
      ASSERT_EQ(h.commit_time, 9000) << dir << " item " << seed;
      ASSERT_EQ(h.length, static_cast<int32_t>(kPayload)) << dir << " item " << seed;
      bool same = true;
      for (uint32_t k = 0; k < kPayload && same; k++)
        same = b[off + sizeof h + k] == static_cast<uint8_t>(k * 7 + kTrans + seed);
      ASSERT_TRUE(same) << dir << ": item " << seed << " not in its place";
      off += sizeof h + kPayload;
    }
  }
  for (uint16_t n : {uint16_t{1}, uint16_t{3}}) {
    ModiHoldFigures f = hold_on(n);
    EXPECT_LE(f.peak, int64_t{1} << 20) << n;
    EXPECT_GT(f.spilled, int64_t{1} << 20) << n;
    EXPECT_EQ(f.held, 0) << n;
    EXPECT_EQ(f.files, 0) << n;
    EXPECT_EQ(f.failed, 0) << n;
  }
  for (const std::string& dir : {d1, d3}) {
    DIR* d = opendir((dir + "/QHOME/QMODI/SPILL").c_str());
    ASSERT_NE(d, nullptr) << dir;
    int left = 0;
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(left, 0) << dir;
  }
}

// Log servers whose writers are held still: the committed items pile up in
// the writers' queues until they hold the bound, then no room is granted
// and the sender waits; a commit still gets through without room. Released,
// the writers drain, the sender goes on, and both partition logs hold every
// item in commit order.
TEST(ModiNodes, AWriterHeldStillStopsTheGrantUntilItDrains) {
  constexpr int64_t kBound = 16384;
  constexpr int kTrans = 40;
  constexpr uint32_t kPayload = 3000;
  constexpr int64_t kItem = static_cast<int64_t>(sizeof(ModiData)) + kPayload;
  constexpr uint64_t kLate = 999;  // its commit is sent while the sender waits
  qvtest::TempDir dir1, dir3;
  LoopbackNodes nodes({1, 2, 3});
  int port = nodes.port();
  std::string d1 = dir1.path(), d3 = dir3.path();
  ASSERT_TRUE(nodes.fork_node(1, [port, d1] { serve_file_log(port, 1, d1, 64, kBound, true); }));
  ASSERT_TRUE(nodes.fork_node(3, [port, d3] { serve_file_log(port, 3, d3, 64, kBound, true); }));
  become_node(2, port);
  set_msg_handler(MSG_RTRANS_CTL, on_ack, false);
  qvtest::ThdScope thd;
  ASSERT_TRUE(servers_up());
  const uint16_t servers[] = {1, 3};
  auto send_data = [&](uint64_t trans) {
    for (uint16_t n : servers) {
      MsgBuff* chain = data_chain(trans, 0, kPayload);
      modi_take_room(n, modi_chain_bytes(chain));
      clu_post_msg(n, chain);
    }
  };
  send_data(kLate);
  std::atomic<int> posted{0}, failed{0};
  std::thread sender([&] {
    qvtest::ThdScope sthd;
    for (int i = 0; i < kTrans; i++) {
      uint64_t trans = 1000 + static_cast<uint64_t>(i);
      if (err_of([&] { send_data(trans); }) != 0) {
        failed++;
        return;
      }
      for (uint16_t n : servers) post_ctl(n, trans, MODI_CTL_COMMIT, 7000 + i);
      posted++;
    }
  });
  // Wait until both writers' queues reach the bound and the sender stands.
  bool full = false;
  for (int i = 0; i < 200 && !full; i++) {
    full = room_on(1).writer >= kBound && room_on(3).writer >= kBound;
    if (!full) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(full);
  // A transaction whose room came just before may still be finishing.
  int stood_at = -1;
  for (int i = 0; i < 20 && posted.load() != stood_at; i++) {
    stood_at = posted.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(posted.load(), stood_at);
  EXPECT_LT(stood_at, kTrans);
  auto grant_of = [](uint16_t n, int64_t need) {
    RfcCall c(n, RFC_MODI_ROOM);
    c.args().put_ui8(static_cast<uint64_t>(need));
    c.args().put_ui8(static_cast<uint64_t>(need));
    return static_cast<int64_t>(c.call(5000).ui8());
  };
  // Even a small ask is refused now that the incoming queue is empty.
  for (uint16_t n : servers) EXPECT_EQ(grant_of(n, 100), 0) << n;
  // Commits take no room: this one is taken while the sender waits.
  for (uint16_t n : servers) post_ctl(n, kLate, MODI_CTL_COMMIT, 6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (uint16_t n : servers) {
    RfcCall c(n, RFC_TEST_RELEASE);
    c.call(5000);
  }
  sender.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(wait_acks(2 * (kTrans + 1)));
  // Commit order: the transactions sent before the sender stood, the late
  // one, then the rest.
  std::vector<uint64_t> want;
  for (int i = 0; i < stood_at; i++) want.push_back(1000 + static_cast<uint64_t>(i));
  want.push_back(kLate);
  for (int i = stood_at; i < kTrans; i++) want.push_back(1000 + static_cast<uint64_t>(i));
  const int64_t want_len = static_cast<int64_t>(want.size()) * (sizeof(ModiItemHead) + kPayload);
  for (const std::string& dir : {d1, d3}) {
    std::vector<uint8_t> b = first_log_when(dir, want_len);
    ASSERT_EQ(static_cast<int64_t>(b.size()), want_len) << dir;
    std::vector<uint64_t> got;
    for (size_t off = 0; off + sizeof(ModiItemHead) <= b.size(); off += sizeof(ModiItemHead) + kPayload) {
      ModiItemHead h;
      memcpy(&h, b.data() + off, sizeof h);
      EXPECT_EQ(h.length, static_cast<int32_t>(kPayload)) << dir;
      got.push_back(h.trans_id);
    }
    EXPECT_EQ(got, want) << dir;
  }
  for (uint16_t n : servers) {
    ModiQueueFigures f{};
    for (int i = 0; i < 100; i++) {
      f = room_on(n);
      if (f.writer == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(f.writer, 0) << n;
    // Beyond the bound only what was granted before the writers filled it.
    EXPECT_GE(f.writer_peak, kBound) << n;
    EXPECT_LE(f.writer_peak, 2 * kBound + 2 * kItem) << n;
    EXPECT_EQ(f.over, 0) << n;
  }
  // Room is granted again.
  for (uint16_t n : servers) EXPECT_EQ(grant_of(n, 100), 100) << n;
}

}  // namespace
