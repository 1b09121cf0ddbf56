// The cluster file: the token reader, the fixed key order, the loader's
// refusals with their messages, the derived settings, the master pairs and
// the round trip through the writer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <string>

#include "cluster/clu_setup.h"
#include "cluster/local_cluster.h"
#include "server/config.h"
#include "tests/support/test_dir.h"

namespace {

// Valid values for the global keys in the order the loader demands. Tests replace pieces of this
// text, so their search strings must follow any change here.
const std::string kGlobals =
    "MAX_NODES=4 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128\n"
    "MSG_HAVE_CRC=0 MERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8\n"
    "EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=1 CHECK_RACK=0\n";

// One node line. A non-empty tail takes the place of the last three keys, so a case can leave out
// LPU, STORE_WEIGHT or STATE or give it a refused value.
std::string node(int id, int rack, const std::string& ports, const std::string& role, const std::string& tail = "") {
  return "NID=" + std::to_string(id) + " RACK=" + std::to_string(rack) + " PORTS='" + ports + "' ROLE='" + role + "' " +
         (tail.empty() ? "LPU=2 STORE_WEIGHT=5 STATE=DETECT" : tail) + ";\n";
}

const std::string kTwoNodes =
    kGlobals + node(1, 1, "127.0.0.2:21000", "MSQW") + node(2, 2, "127.0.0.3:21000", "MSW");

struct Parsed {
  bool ok;
  CluFile file;
  std::string error;
};

Parsed parse(const std::string& text) {
  Parsed p;
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  p.ok = parse_cluster_file(f, p.file, &p.error);
  fclose(f);
  return p;
}

// Changes the first occurrence only. Text that is not found fails the test and comes back
// unchanged, so a case cannot quietly turn into a test of the base text.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// A leading # is skipped, and := and == work like a plain =. Quotes keep blanks, colons and commas
// inside a value. After v3 the semicolon makes the rest of the line a comment, so k4 is missing
// from the result, and k7 without a value ends the reading.
TEST(ClusterFile, TokenReaderSeparatorsQuotesAndLineComments) {
  const std::string text = "#MAX_NODES = 3 ,key2:='a b:c,d'  k3=v3;comment k4=v4\nk5=\"x\"\nk6==7 k7=";
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  char key[64], value[512];
  std::vector<std::pair<std::string, std::string>> got;
  while (read_setup(f, key, value)) got.emplace_back(key, value);
  fclose(f);
  std::vector<std::pair<std::string, std::string>> want = {
      {"MAX_NODES", "3"}, {"key2", "a b:c,d"}, {"k3", "v3"}, {"k5", "x"}, {"k6", "7"}};
  EXPECT_EQ(got, want);
}

// The longest key is 63 characters and the longest value 511, which with the closing zero fill the
// buffers of 64 and 512 bytes. A quoted key and a quote left open are refused too.
TEST(ClusterFile, TokenReaderRefusesOverlongKeysAndValues) {
  struct Case {
    std::string text;
    bool bad;
  } cases[] = {
      {std::string(63, 'k') + "=1", false},
      {std::string(64, 'k') + "=1", true},
      {"k=" + std::string(511, 'v'), false},
      {"k=" + std::string(512, 'v'), true},
      {"k='" + std::string(600, 'v') + "'", true},
      {"'k'=1", true},
      {"k='open", true},
  };
  for (const Case& c : cases) {
    FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    char key[64], value[512];
    // A false return alone also ends the reading loop of a good file, so the refusal is checked
    // through this flag as well.
    bool bad = false;
    bool ok = read_setup(f, key, value, &bad);
    fclose(f);
    EXPECT_EQ(ok, !c.bad) << c.text.substr(0, 20);
    EXPECT_EQ(bad, c.bad) << c.text.substr(0, 20);
  }
}

// Messages are compared as exact text, so rewording one in the loader means changing it here. The
// case with an empty error must be accepted: with CHECK_RACK=1 the two masters stand in racks 1
// and 2, while the case after it puts both into rack 1 and is refused.
TEST(ClusterFile, LoaderRefusalsNameTheFault) {
  // The general message for faults of structure: keys missing, overlong or out of order, node ids
  // that repeat or fall outside the range, a third master for one group.
  const std::string fmt = "cluster.ini format error.";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {replace(kTwoNodes, "PROTOCOL='UDP'", "PROTOCOL='tcp'"), "tcp protocol not supported."},
      {replace(kTwoNodes, "NID=2 RACK=2", "NID=2 RACK=4"), "Rack number mast between 1 and 3."},
      {replace(replace(kTwoNodes, "'MSQW'", "'SQW'"), "'MSW'", "'SW'"), "Have not master node ."},
      {replace(kTwoNodes, "MAX_NODES=4 MASTER_GRPS=1", "MASTER_GRPS=1 MAX_NODES=4"), fmt},
      {replace(kTwoNodes, "MSG_PORT_NUM=1", "MSG_PORT_NUM=5"), "cluster.ini MSG_PORT_NUM error."},
      {replace(kTwoNodes, "MSG_SIZE=32768", "MSG_SIZE=511"), "cluster.ini MSG_SIZE error."},
      {replace(kTwoNodes, "MSG_SIZE=32768", "MSG_SIZE=65536"), "cluster.ini MSG_SIZE error."},
      {replace(kTwoNodes, "127.0.0.3:21000", "127.0.0.3:21000,127.0.0.3:21001"), "Port define format error."},
      {replace(kTwoNodes, "127.0.0.3:21000", "127.0.0.300:21000"), "Port define format error."},
      {replace(kTwoNodes, "127.0.0.3:21000", "127.0.0.3:70000"), "Port define format error."},
      {kGlobals + node(1, 1, "127.0.0.2:21000", "M", "STORE_WEIGHT=5 STATE=DETECT"), "Lose LPU information."},
      {kGlobals + node(1, 1, "127.0.0.2:21000", "M", "LPU=1 STATE=DETECT"), "Lose STORE_WEIGHT information."},
      {kGlobals + node(1, 1, "127.0.0.2:21000", "M", "LPU=1 STORE_WEIGHT=5"), "Lose STATE information."},
      {kGlobals + node(1, 1, "127.0.0.2:21000", "M", "LPU=1 STORE_WEIGHT=11 STATE=DETECT"),
       "STORE_WEIGHT must between 1 and 10."},
      {kGlobals + node(1, 1, "127.0.0.2:21000", "M", "LPU=1 STORE_WEIGHT=5 STATE=ALIVE"),
       "STATE must be 'INVALID' or 'DETECT'."},
      {replace(kTwoNodes, "CHECK_RACK=0", "CHECK_RACK=1") + "", ""},
      {replace(replace(kTwoNodes, "CHECK_RACK=0", "CHECK_RACK=1"), "NID=2 RACK=2", "NID=2 RACK=1"),
       "Master node must being defferent rock."},
      {replace(kTwoNodes, "PROTOCOL='UDP' MSG_PORT_NUM=1", "PROTOCOL='IB' MSG_PORT_NUM=1 MSG_DEV_NUM=2 MSG_THD_NUM=1"),
       "cluster.ini MSG_DEV_NUM(must 1-2 and <=MSG_PORT_NUM)."},
      // What the tables are sized by is checked before it indexes them.
      {replace(kTwoNodes, "NID=2 ", "NID=5 "), fmt},
      {replace(kTwoNodes, "NID=2 ", "NID=0 "), fmt},
      {replace(kTwoNodes, "NID=2 ", "NID=1 "), fmt},
      {kTwoNodes + node(3, 1, "127.0.0.4:21000", "M"), fmt},
      {replace(kTwoNodes, "MAX_NODES=4", "MAX_NODES=257"), fmt},
      {replace(kTwoNodes, "MASTER_GRPS=1", "MASTER_GRPS=0"), fmt},
      {replace(kTwoNodes, "MY_NID=1", "MY_NID=3"), fmt},
      {replace(kTwoNodes, "TIMEOUT=10000", std::string(70, 'T') + "=10000"), fmt},
      {replace(kTwoNodes, "MAX_SEND_WIN=128", "MAX_SEND_WIN"), fmt},
      {kGlobals.substr(0, kGlobals.find("CHECK_RACK")), fmt},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.error.empty()) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text;
  }
}

// With merging on, MSG_SIZE=1024 gives a message size of 4120 and not 1024; without it the file's
// 32768 is taken as it is. The data size is 200 below the message size in both: 4120 gives 3920
// and 32768 gives 32568. MY_NID=detect leaves the node id at 0.
TEST(ClusterFile, KeysInAnyCaseAndDerivedSettings) {
  std::string text = replace(kTwoNodes, "MAX_NODES=4 MASTER_GRPS=1", "max_nodes=4 Master_Grps=1");
  text = replace(text, "MERGE_SMALL_MSG=0 MSG_SIZE=32768", "merge_small_msg=1 msg_size=1024");
  text = replace(text, "RPC_WINDOW=8", "RPC_WINDOW=64");
  text = replace(text, "EJE_WINDOW=8", "EJE_WINDOW=1");
  text = replace(text, "MY_NID=1", "MY_NID=detect");
  Parsed p = parse(text);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.file.cfg.merge_small_msg);
  EXPECT_EQ(p.file.cfg.max_msg_size, 4120);
  EXPECT_EQ(p.file.cfg.msg_data_size, 3920);
  EXPECT_EQ(p.file.cfg.rpc_wind_num, 66);
  EXPECT_EQ(p.file.cfg.eje_wind_num, 2);
  EXPECT_EQ(p.file.my_nid, 0);

  Parsed plain = parse(kTwoNodes);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.file.cfg.max_msg_size, 32768);
  EXPECT_EQ(plain.file.cfg.msg_data_size, 32568);
  const CluNode& n1 = plain.file.nodes[1];
  // Address and port are kept in network byte order, hence inet_addr here and htons below.
  EXPECT_EQ(n1.gates[0].addr, inet_addr("127.0.0.2"));
  EXPECT_EQ(n1.gates[0].port, htons(21000));
  EXPECT_EQ(n1.flags, NODE_MASTER | NODE_STORE | NODE_QUERY | NODE_WORKER);
  EXPECT_EQ(n1.lpu, 2);
  EXPECT_EQ(n1.weight, 5);
  // Parsing alone leaves the file's state, even for the node MY_NID names; the own node is seen as
  // ALIVE after try_load_cluster_setups.
  EXPECT_EQ(n1.state, NODE_DETECT);
  EXPECT_EQ(plain.file.nodes[3].state, NODE_INVALID);  // not in the file
  EXPECT_EQ(plain.file.clu_node_num, 2);
}

// Masters pair up in id order, the second of a pair getting the standby bit, and groups left over
// start again from the first pair. Three masters for three groups give {1,2}, {3,0} and again
// {1,2}; a second of 0 means the master has no partner.
TEST(ClusterFile, MasterPairsAndTheirRepetition) {
  struct Case {
    int groups;
    std::vector<std::string> roles;
    std::vector<MasterPair> masters;
    std::vector<uint16_t> spares;  // nodes with the standby bit
  } cases[] = {
      {1, {"MS", "MS"}, {{1, 2}}, {2}},
      {3, {"M", "S"}, {{1, 0}, {1, 0}, {1, 0}}, {}},
      {2, {"M", "M", "M", "M"}, {{1, 2}, {3, 4}}, {2, 4}},
      {3, {"M", "M", "M"}, {{1, 2}, {3, 0}, {1, 2}}, {2}},
  };
  for (const Case& c : cases) {
    std::string text = replace(kGlobals, "MASTER_GRPS=1", "MASTER_GRPS=" + std::to_string(c.groups));
    for (size_t i = 0; i < c.roles.size(); i++)
      text += node(static_cast<int>(i) + 1, 1, "127.0.0." + std::to_string(i + 2) + ":21000", c.roles[i]);
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.error << "\n" << text;
    ASSERT_EQ(p.file.masters.size(), c.masters.size());
    for (size_t g = 0; g < c.masters.size(); g++) {
      EXPECT_EQ(p.file.masters[g].first, c.masters[g].first) << text << " group " << g;
      EXPECT_EQ(p.file.masters[g].second, c.masters[g].second) << text << " group " << g;
    }
    for (size_t i = 1; i <= c.roles.size(); i++) {
      bool spare = std::find(c.spares.begin(), c.spares.end(), i) != c.spares.end();
      EXPECT_EQ((p.file.nodes[i].flags & NODE_SPARE) != 0, spare) << text << " node " << i;
    }
  }
}

TEST(ClusterFile, SavedFileReadsBackToTheSameTable) {
  qvtest::TempDir dir;
  // The loader is given bin and finds SETUP/cluster.ini beside it, so both directories share one
  // parent.
  std::string setup = dir / "SETUP", bin = dir / "bin";
  mkdir(setup.c_str(), 0770);
  mkdir(bin.c_str(), 0770);
  std::string text = replace(kGlobals, "MSG_PORT_NUM=1", "MSG_PORT_NUM=2");
  text = replace(text, "MY_NID=1", "MY_NID=2");
  text = replace(text, "MSG_HAVE_CRC=0", "MSG_HAVE_CRC=1");
  text += node(1, 1, "127.0.0.2:21000,127.0.0.2:21100", "MSQW", "LPU=4 STORE_WEIGHT=3 STATE=INVALID");
  text += node(2, 2, "127.0.0.3:21000,127.0.0.3:21100", "MSG", "LPU=1 STORE_WEIGHT=10 STATE=DETECT");
  // Id 3 is left out, so the round trip also covers a gap in the table.
  text += node(4, 3, "127.0.0.5:21000,127.0.0.5:21100", "W", "LPU=8 STORE_WEIGHT=1 STATE=DETECT");
  FILE* f = fopen((setup + "/cluster.ini").c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);

  std::string error;
  ASSERT_EQ(try_load_cluster_setups(bin.c_str(), &error), 0) << error;
  EXPECT_EQ(g_my_node_id, 2);
  EXPECT_EQ(mirror_nid, 1);
  // The own node is ALIVE after loading although its line says DETECT; node 1 keeps the INVALID of
  // its line.
  EXPECT_EQ(clu_nodes[2].state, NODE_ALIVE);
  EXPECT_EQ(clu_nodes[1].state, NODE_INVALID);
  ASSERT_TRUE(save_cluster_setups());
  std::string saved = qvtest::read_file(setup + "/cluster.ini");
  // The own node is ALIVE in memory but is written as DETECT, which matters because the loader
  // refuses a file with STATE=ALIVE. Ids and racks are padded to four digits.
  EXPECT_NE(saved.find(" NID=0002  RACK=0002  PORTS='127.0.0.3:21000,127.0.0.3:21100'  ROLE='MSG'  LPU=1  "
                       "STORE_WEIGHT=10  STATE=DETECT;\r\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("MY_NID=0002"), std::string::npos) << saved;

  FILE* back = fmemopen(saved.data(), saved.size(), "r");
  CluFile file;
  ASSERT_TRUE(parse_cluster_file(back, file, &error)) << error << "\n" << saved;
  fclose(back);
  EXPECT_TRUE(file.cfg.msg_have_crc);
  EXPECT_EQ(file.cfg.msg_gate_num, 2);
  EXPECT_EQ(file.my_nid, 2);
  for (int id = 1; id <= 4; id++) {
    const CluNode& a = clu_nodes[id];
    const CluNode& b = file.nodes[id];
    EXPECT_EQ(a.node_id, b.node_id) << id;
    EXPECT_EQ(a.flags, b.flags) << id;
    EXPECT_EQ(a.rack, b.rack) << id;
    EXPECT_EQ(a.lpu, b.lpu) << id;
    EXPECT_EQ(a.weight, b.weight) << id;
    for (int g = 0; g < 2; g++) {
      EXPECT_EQ(a.gates[g].addr, b.gates[g].addr) << id;
      EXPECT_EQ(a.gates[g].port, b.gates[g].port) << id;
    }
    // Node 1 was loaded as INVALID and still reads back as DETECT, so the states of a and b cannot
    // be compared with each other like the other fields. The gap at id 3 has node_id 0 and is
    // skipped.
    if (b.node_id) {
      EXPECT_EQ(b.state, NODE_DETECT) << id;
    }
  }
  EXPECT_EQ(cluster_file_node_count(setup + "/cluster.ini"), 3);

  // The tables are global to the process, so they go back to one node for the tests that run
  // later.
  set_single_node_cluster();
  g_my_node_id = 1;
}

// Return value 1 means no file was found, as against 0 for a loaded one. The one node then gets
// g_max_parallel units, so 3 gives lpu 3 and the three table entries (1,0), (1,1) and (1,2).
TEST(ClusterFile, NoFileStartsOneNodeWithMaxParallelUnits) {
  qvtest::TempDir dir;
  std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0770);
  int saved = g_max_parallel;
  g_max_parallel = 3;
  std::string error;
  EXPECT_EQ(try_load_cluster_setups(bin.c_str(), &error), 1);
  g_max_parallel = saved;
  EXPECT_EQ(g_my_node_id, 1);
  EXPECT_EQ(clu_node_num, 1);
  EXPECT_EQ(max_node_num, 1);
  EXPECT_EQ(clu_nodes[1].node_id, 1);
  EXPECT_EQ(clu_nodes[1].flags, NODE_MASTER | NODE_STORE | NODE_QUERY | NODE_WORKER);
  EXPECT_EQ(clu_nodes[1].state, NODE_ALIVE);
  EXPECT_EQ(clu_nodes[1].lpu, 3);
  EXPECT_EQ(masters[0].first, 1);
  EXPECT_EQ(masters[0].second, 0);
  EXPECT_EQ(mirror_nid, 0);
  ASSERT_EQ(PE_NUM, 3);
  for (int u = 0; u < 3; u++) {
    EXPECT_EQ(pe_tab[u].node, 1);
    EXPECT_EQ(pe_tab[u].unit, u);
  }
  // A missing file counts as one node.
  EXPECT_EQ(cluster_file_node_count(dir / "SETUP/cluster.ini"), 1);
  EXPECT_FALSE(clu_cfg.merge_small_msg);
  EXPECT_EQ(clu_cfg.max_msg_size, 32768);
}

}  // namespace
