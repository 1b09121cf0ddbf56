// Several nodes of one cluster as separate server processes on loopback
// addresses: the start-up handshake, heartbeats that keep nodes alive, a
// stopped node declared dead by the master and made invalid on the others,
// a restarted node shaking hands again, traffic around a gate that is down,
// and the console keys of a standby master. Waits have generous upper
// bounds only. Nodes other than the acting master stay in their start-up
// after the handshake (the global stores wait for the master's answers), so
// only the master completes it and is stopped by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"

namespace {

using qvtest::LocalCluster;

constexpr int kStart = qvtest::kServerStartMs;
constexpr int kDeath = 90000;   // about 12 s with node_dead_delay 5
constexpr const char* kPassword = "Cluster_126";

qvtest::ClusterOptions options() {
  qvtest::ClusterOptions o;
  o.program = QOVA_BIN;
  qvtest::use_sysdba_password(kPassword);
  return o;
}

// Three nodes with two gates each; node 3's gate 0 is down for the whole
// run, so everything it exchanges goes through gate 1.
TEST(Cluster, ThreeNodesShakeHandsKeepAliveDeclareAStoppedNodeDeadAndTakeItBack) {
  qvtest::ClusterOptions o = options();
  o.gates = 2;
  o.ini[3] = "msg_test_filter = \"0,0,0,0,1\";";
  LocalCluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_shaken(kStart)) << c.output(1) << c.output(2) << c.output(3);
  ASSERT_TRUE(c.wait_started(1, 1, kStart)) << c.output(1);

  EXPECT_NE(c.output(1).find("\rHandshark ok,3 nodes detected                       \r\n"), std::string::npos)
      << c.output(1);
  for (int id : {2, 3}) EXPECT_NE(c.output(id).find("\rHandshark ok\r"), std::string::npos) << c.output(id);
  std::string trace = c.trace(1);
  for (const char* line : {"recv node(2) handshake msg", "recv node(3) handshake msg"}) {
    size_t at = trace.find(line);
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_NE(trace.rfind("HANDSHAKE", at), std::string::npos) << trace;
  }

  // A stopped node: the master declares it dying, then every other node
  // makes it invalid.
  c.signal(3, SIGSTOP);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << c.events(1);
  EXPECT_NE(c.trace(1).find("node(3) silent, declared dying"), std::string::npos) << c.trace(1);
  EXPECT_NE(c.output(1).find("Node 3 deaded.\r\n"), std::string::npos) << c.output(1);
  // Node 2 never saw node 3 alive (a late join is announced by the
  // membership code): it takes the state without running the recovery.
  EXPECT_TRUE(c.wait_text(2, "QVLOG/TRACE.LOG", "node(3) state 4 from node(1)", 1, kDeath)) << c.trace(2);

  // Going on does not bring it back; a restart shakes hands again.
  c.signal(3, SIGCONT);
  c.kill_node(3);
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "\rHandshark ok\r", 2, kStart)) << c.output(3);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "recv node(3) handshake msg", 2, kStart)) << c.trace(1);

  // Heartbeats kept node 2 alive throughout, and node 3 died once.
  EXPECT_EQ(LocalCluster::count(c.events(1), "Node 3 deaded."), 1) << c.events(1);
  for (int id : {1, 2}) {
    std::string ev = c.events(id);
    EXPECT_EQ(ev.find("Node 2 deaded."), std::string::npos) << ev;
    EXPECT_EQ(ev.find("Node 1 deaded."), std::string::npos) << ev;
  }
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(1) << c.output(2) << c.output(3);
}

// A standby master alone offers the major master mode; a makes it the
// acting master, x ends its handshake, and a node starting later shakes
// hands with it.
TEST(Cluster, StandbyMasterTakesOverByKeyAndAnswersALateNode) {
  qvtest::ClusterOptions o = options();
  o.max_shake_time = 40;
  o.key_fifo = {2};
  LocalCluster c(o);
  c.start(2);
  ASSERT_TRUE(c.wait_text(2, "out.txt", "\rHandsharking...,press 'a' to major master mode    \r\n", 1, kStart))
      << c.output(2);
  c.type_keys(2, "a");
  ASSERT_TRUE(c.wait_text(2, "out.txt", "nodes detected,press 'x' to break \r\n", 1, kStart)) << c.output(2);
  c.type_keys(2, "x");
  ASSERT_TRUE(c.wait_started(2, 1, kStart)) << c.output(2);
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "\rHandshark ok\r", 1, kStart)) << c.output(3);
  EXPECT_NE(c.trace(2).find("recv node(3) handshake msg"), std::string::npos) << c.trace(2);
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(2) << c.output(3);
}

// MAX_SHAKE_TIME 0: the handshake is announced and start-up goes on at once.
TEST(Cluster, NoHandshakeWithMaxShakeTimeZero) {
  qvtest::ClusterOptions o = options();
  o.max_shake_time = 0;
  LocalCluster c(o);
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "Handsharking...\r\nOpen all system tables", 1, kStart)) << c.output(3);
  EXPECT_EQ(c.output(3).find("Handshark ok"), std::string::npos) << c.output(3);
  EXPECT_EQ(c.trace(3).find("HANDSHAKE"), std::string::npos) << c.trace(3);
  c.kill_node(3);
}

}  // namespace
