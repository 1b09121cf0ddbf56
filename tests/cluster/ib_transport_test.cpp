// The gate-connected variant: refused at load; its operations as units (no
// buffer from its allocation, posts reach only this node, fragments join as
// over UDP, a gate connection is reported inactive, the listener refuses a
// link after its hello); the protocol switch choosing by the file's protocol.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cluster/clu_setup.h"
#include "cluster/ib_transport.h"
#include "cluster/local_cluster.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "tests/support/runtime.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

const char* kIbFile =
    "MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='IB' MSG_PORT_NUM=2 MSG_DEV_NUM=1 MSG_THD_NUM=1 MAX_SEND_WIN=128\n"
    "MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8\n"
    "EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=1 CHECK_RACK=0\n"
    "NID=1 RACK=1 PORTS='127.0.0.2:21000,127.0.0.2:21001' ROLE='MSQW' LPU=2 STORE_WEIGHT=5 STATE=DETECT;\n"
    "NID=2 RACK=2 PORTS='127.0.0.3:21000,127.0.0.3:21001' ROLE='MSW' LPU=2 STORE_WEIGHT=5 STATE=DETECT;\n";

TEST(IbVariant, AClusterFileNamingItIsRefusedAtLoadAndLeavesTheNodeTableAlone) {
  qvtest::TempDir dir;
  std::string setup = dir / "SETUP", bin = dir / "bin";
  mkdir(setup.c_str(), 0770);
  mkdir(bin.c_str(), 0770);
  FILE* f = fopen((setup + "/cluster.ini").c_str(), "w");
  fputs(kIbFile, f);
  fclose(f);
  set_single_node_cluster();
  std::string error;
  EXPECT_EQ(try_load_cluster_setups(bin.c_str(), &error), -1);
  EXPECT_EQ(error, "IB protocol not supported.");
  EXPECT_EQ(clu_node_num, 1);
  EXPECT_EQ(clu_cfg.clu_protocol, CLU_PROTO_UDP);
  // The file itself reads: only its use is refused.
  CluFile file;
  FILE* g = fmemopen(const_cast<char*>(kIbFile), strlen(kIbFile), "r");
  EXPECT_TRUE(parse_cluster_file(g, file, &error)) << error;
  fclose(g);
  EXPECT_EQ(file.cfg.clu_protocol, CLU_PROTO_IB);
}

std::atomic<int> handled{0};
uint16_t handled_dst = 0, handled_src = 0;
void count_msg(MsgBuff* b) {
  handled++;
  handled_dst = b->msg()->dst_node;
  handled_src = b->msg()->src_node;
}

TEST(IbVariant, OperationsAllocateNothingAndPostOnlyToThisNode) {
  qvtest::start_runtime();
  set_single_node_cluster();
  EXPECT_EQ(alloc_ib_lbuff(100), nullptr);
  EXPECT_EQ(alloc_ib_lbuff(100000), nullptr);
  free_ib_buff(nullptr);
  ib_post_msg(1, nullptr, 0);

  UdpConfig c;
  c.my_id = 1;
  c.prefill = false;
  UdpTransport t(c);
  constexpr int kType = 37;  // handled on the receiving thread
  ASSERT_EQ(msg_route(kType), ROUTE_RECV);
  set_msg_handler(kType, count_msg, false);
  handled = 0;
  for (uint16_t node : {uint16_t{1}, uint16_t{2}}) {
    MsgBuff* b = t.alloc_sbuff();
    b->msg()->type = kType;
    b->msg()->frag_num = 1;
    b->msg()->length = MSG_HEAD_SIZE;
    ib_post_msg(node, b, 0);
    if (node == 1) continue;  // handed to the dispatcher, which freed it
    EXPECT_EQ(b->msg()->dst_node, node);
    EXPECT_EQ(b->msg()->src_node, 1);
    t.free_buff(b);  // not sent: still the caller's
  }
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(handled_dst, 1);
  EXPECT_EQ(handled_src, 1);
  set_msg_handler(kType, nullptr, false);
  // The other operations do nothing and return.
  ib_send_ctl(0, 2, nullptr);
  ib_resend(nullptr);
  ib_on_node_dead(2);
  maint_ib_gates();
  ib_msg_cq_daem();
  init_ib_comm();
}

TEST(IbVariant, FragmentsJoinAsOverUdp) {
  qvtest::start_runtime();
  UdpConfig c;
  c.my_id = 1;
  c.prefill = false;
  UdpTransport t(c);
  int hs = msg_frag_head(MSG_RFC);
  ASSERT_GT(hs, 0);
  MsgBuff* head = t.alloc_buff(200);
  MsgBuff* tail = t.alloc_buff(200);
  head->next_frag = tail;
  for (MsgBuff* p : {head, tail}) {
    memset(p->bytes(), 0, hs);
    p->msg()->type = MSG_RFC;
    p->msg()->length = static_cast<uint32_t>(hs + 10);
    for (int i = 0; i < 10; i++) p->bytes()[hs + i] = static_cast<unsigned char>(p == head ? i : 100 + i);
  }
  MsgBuff* j = merge_ib_buffs(head);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->msg()->length, static_cast<uint32_t>(hs + 20));
  for (int i = 0; i < 20; i++) EXPECT_EQ(j->bytes()[hs + i], i < 10 ? i : 100 + i - 10) << i;
  t.free_buff(j);
  t.free_buff(head);
  MsgBuff loose{};
  EXPECT_EQ(merge_ib_buffs(&loose), nullptr);
  EXPECT_EQ(merge_ib_buffs(nullptr), nullptr);
}

// A listening TCP socket on 127.0.0.3 at a free port; node 2's gate 0.
int listen_as_node2(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.3");
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  memset(&clu_nodes[2], 0, sizeof clu_nodes[2]);
  clu_nodes[2].node_id = 2;
  clu_nodes[2].state = NODE_DETECT;
  clu_nodes[2].gates[0].addr = inet_addr("127.0.0.3");
  clu_nodes[2].gates[0].port = a.sin_port;
  return fd;
}

TEST(IbVariant, AGateThatConnectsIsReportedInactiveAndTheListenerRefusesAfterTheHello) {
  qvtest::start_runtime();
  set_single_node_cluster();
  int port = 0;
  int fd = listen_as_node2(&port);
  ASSERT_GE(fd, 0);
  clu_node_num = 2;
  EXPECT_FALSE(ib_gate_connect(2, 0, true));
  EXPECT_FALSE(ib_connect(2, true));
  EXPECT_EQ(clu_nodes[2].state, NODE_DETECT);
  EXPECT_FALSE(ib_gate_connect(9, 0, true));  // no such node

  // A peer that says hello is answered and sent off with "ED".
  std::string got;
  std::thread peer([&] {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.3");
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      unsigned char hello[20] = {3, 0, 1, 0};
      send(c, hello, sizeof hello, 0);
      unsigned char answer[22];
      size_t n = 0;
      while (n < 20) {
        ssize_t r = recv(c, answer + n, 20 - n, 0);
        if (r <= 0) break;
        n += static_cast<size_t>(r);
      }
      send(c, "ok", 2, 0);
      char ed[2];
      if (recv(c, ed, 2, MSG_WAITALL) == 2) got.assign(ed, 2);
    }
    close(c);
  });
  bool refused = false;
  // The two probes of ib_gate_connect wait in the backlog first: they send
  // no hello and are dropped.
  for (int i = 0; i < 20 && !refused; i++) refused = ib_refuse_one(fd);
  peer.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(got, "ED");
  close(fd);
  set_single_node_cluster();
}

}  // namespace
