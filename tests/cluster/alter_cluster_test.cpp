// ALTER CLUSTER applied to the node table of a one-node cluster file: the
// refusals leave the table and the file as they were; adding the master
// partner and removing it again rewrite the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cluster/alter_cluster.h"
#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/support/test_dir.h"

namespace {

// Applies ALTER CLUSTER message bodies to the global node table and checks both that table and the
// cluster file behind it. SetUp writes a file with a single node and loads it, so each test starts
// from one defined node. apply builds a body, hands it to the message handler and turns a raised
// error into a number, which lets refusals and successes be compared in one line. One test walks
// through refused settings, the other adds a partner node and removes it again. TearDown resets
// the globals.
class AlterCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string setup = dir_ / "SETUP";
    bin_ = dir_ / "bin";
    mkdir(setup.c_str(), 0770);
    mkdir(bin_.c_str(), 0770);
    ini_ = setup + "/cluster.ini";
    FILE* f = fopen(ini_.c_str(), "w");
    // MAX_NODES=4 sets the stage for the refusals: node 2 is a free slot, while node 5 lies above
    // the limit.
    fputs("MAX_NODES=4 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\n"
          "MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8\n"
          "EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=1 CHECK_RACK=0\n"
          "NID=1 RACK=1 PORTS='127.0.0.2:21000' ROLE='MSQW' LPU=2 STORE_WEIGHT=5 STATE=DETECT;\n",
          f);
    fclose(f);
    std::string error;
    ASSERT_EQ(try_load_cluster_setups(bin_.c_str(), &error), 0) << error;
  }
  void TearDown() override {
    // The node table and the own node id are process-wide, so they are put back for the tests that
    // run afterwards.
    set_single_node_cluster();
    g_my_node_id = 1;
  }
  // The error number of applying (op, node, text), 0 when it succeeded.
  static int apply(int32_t op, int32_t node, const char* text) {
    std::string body = build_alter_clu_body(op, node, text);
    try {
      on_msg_alter_system(body.data(), body.size());
    } catch (const QVEx& e) {
      // Only QVEx becomes a number; another kind of exception leaves apply and fails the test by
      // itself.
      return e.err_no;
    }
    return 0;
  }
  qvtest::TempDir dir_;
  std::string bin_, ini_;
};

// Writes the settings in the order RACK, PORTS, ROLE, LPU, STORE_WEIGHT, STATE. One of the refused
// cases holds the same settings with PORTS before RACK, so the order matters.
std::string add_text(const char* rack, const char* roles, const char* weight) {
  return std::string("RACK=") + rack + " PORTS='127.0.0.3:21000' ROLE='" + roles + "' LPU=8 STORE_WEIGHT=" + weight +
         " STATE=DETECT";
}

TEST_F(AlterCluster, RefusedSettingsChangeNothing) {
  const std::string long_key = std::string(128, 'K') + "=1";
  const std::string long_value = "RACK=" + std::string(512, '1');
  // Most cases change one thing in a text that is accepted for node 2 with rack 2, roles MSQW and
  // weight 5. Racks 0 and 4 and weights 0 and 11 are refused, as are a port list without a port, a
  // missing STATE, a key of 128 characters and a value of 512. The last two keep the good text and
  // use node 0 or 5 instead.
  const struct {
    int32_t node;
    std::string text;
  } kCases[] = {
      {2, ""},
      {2, add_text("4", "MSQW", "5")},
      {2, add_text("0", "MSQW", "5")},
      {2, add_text("2", "MSQW", "0")},
      {2, add_text("2", "MSQW", "11")},
      {2, add_text("2", "SQW", "5")},  // one defined node grows only by its partner
      {2, "PORTS='127.0.0.3:21000' RACK=2 ROLE='MSQW' LPU=8 STORE_WEIGHT=5 STATE=DETECT"},
      {2, "RACK=2 PORTS='127.0.0.3' ROLE='MSQW' LPU=8 STORE_WEIGHT=5 STATE=DETECT"},
      {2, "RACK=2 PORTS='127.0.0.3:21000' ROLE='MSQW' LPU=8 STORE_WEIGHT=5"},
      {2, long_key},
      {2, long_value},
      {0, add_text("2", "MSQW", "5")},
      {5, add_text("2", "MSQW", "5")},
  };
  std::string before = qvtest::read_file(ini_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(apply(CLU_OP_ADD, c.node, c.text.c_str()), err::CLU_SETUP_PARAM);
    // Slot 2 is where a good text would land, so a setting stored before the refusal would show up
    // here.
    EXPECT_EQ(clu_nodes[2].node_id, 0);
    EXPECT_EQ(clu_nodes[2].flags, 0);
    EXPECT_EQ(stosrv_num, 1);
    EXPECT_EQ(mirror_nid, 0);
    EXPECT_EQ(clu_node_num, 1);
  }
  EXPECT_EQ(qvtest::read_file(ini_), before);
  // A body cut short is refused too.
  std::string body = build_alter_clu_body(CLU_OP_ADD, 2, add_text("2", "MSQW", "5").c_str());
  // Length 0 has no bytes at all, 7 and 9 stop near the front, and the last is one byte short of a
  // body that would otherwise be accepted.
  for (size_t len : {size_t{0}, size_t{7}, size_t{9}, body.size() - 1}) {
    try {
      on_msg_alter_system(body.data(), len);
      ADD_FAILURE() << "length " << len;
    } catch (const QVEx& e) {
      EXPECT_EQ(e.err_no, err::CLU_SETUP_PARAM) << len;
    }
  }
  // Invalidating or removing a node beyond the defined ones.
  EXPECT_EQ(apply(CLU_OP_INVALID, 3, nullptr), err::CLU_SETUP_PARAM);
  // Only node 1 is defined at this point, so there is no node 3 to take out.
  EXPECT_EQ(apply(CLU_OP_REMOVE, 3, nullptr), err::CLU_SETUP_PARAM);
}

TEST_F(AlterCluster, PartnerAddedThenRemoved) {
  ASSERT_EQ(apply(CLU_OP_ADD, 2, add_text("2", "MSQW", "5").c_str()), 0);
  const CluNode& n = clu_nodes[2];
  EXPECT_EQ(n.node_id, 2);
  // The text says STATE=DETECT, yet the node starts as invalid in memory; the file line checked
  // below still carries DETECT.
  EXPECT_EQ(n.state, NODE_INVALID);
  // Roles MSQW give the new node the spare flag plus store, query and worker. In the saved line
  // the M is gone and the role reads SQW.
  EXPECT_EQ(n.flags, NODE_SPARE | NODE_STORE | NODE_QUERY | NODE_WORKER);
  EXPECT_EQ(n.rack, 2);
  EXPECT_EQ(n.lpu, 8);
  EXPECT_EQ(n.weight, 5);
  EXPECT_EQ(mirror_nid, 2);
  EXPECT_EQ(clu_node_num, 2);
  // Must hold before stosrvs[1] is read below.
  ASSERT_EQ(stosrv_num, 2);
  EXPECT_EQ(stosrvs[1], 2);
  std::string saved = qvtest::read_file(ini_);
  // The file is written in the program's own layout and not as the text came in: ids and racks are
  // padded to four digits, so rack 2 becomes 0002, and two spaces part the settings.
  EXPECT_NE(saved.find(" NID=0002  RACK=0002  PORTS='127.0.0.3:21000'  ROLE='SQW'  LPU=8  STORE_WEIGHT=5  STATE=DETECT;"),
            std::string::npos)
      << saved;
  EXPECT_EQ(cluster_file_node_count(ini_), 2);

  // With two defined nodes no node may become a partner; the refusal leaves
  // the listed store servers as they were.
  EXPECT_EQ(apply(CLU_OP_ADD, 3, add_text("2", "MSQW", "5").c_str()), err::CLU_SETUP_PARAM);
  EXPECT_EQ(stosrv_num, 2);
  // The same text was accepted for node 2, so the refusal depends on how many nodes are defined;
  // slot 3 must stay empty.
  EXPECT_EQ(clu_nodes[3].flags, 0);

  ASSERT_EQ(apply(CLU_OP_REMOVE, 2, nullptr), 0);
  EXPECT_EQ(clu_nodes[2].node_id, 0);
  EXPECT_EQ(cluster_file_node_count(ini_), 1);
  std::string error;
  // Loading the file again proves that the rewritten text can still be parsed, which the node
  // count alone would not show.
  EXPECT_EQ(try_load_cluster_setups(bin_.c_str(), &error), 0) << error << qvtest::read_file(ini_);
}

}  // namespace
