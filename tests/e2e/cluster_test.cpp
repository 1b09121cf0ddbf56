// Several nodes of one cluster as separate server processes on loopback
// addresses: the start-up handshake, heartbeats that keep nodes alive, a
// stopped node declared dead by the master and made invalid on the others,
// a restarted node shaking hands again, traffic around a gate that is down,
// the console keys of a standby master, the join, the node-death recovery
// in lock-step on every survivor, a master switch, the stop of every
// node, and change capture by two log servers through deaths. Waits have
// generous upper bounds only. Nodes other than the acting master join, then
// stay in their start-up (opening the system tables, whose stores are on
// the master) until SIGTERM stops them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <thread>
#include <atomic>

#include "net/wire_msg.h"
#include "tests/support/ledger.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"
#include "tests/e2e/cluster_session.h"

namespace {

using qvtest::LocalCluster;
using clutest::kPassword;
using clutest::listen_port;
using clutest::log_in;
using clutest::options;
using clutest::query;
using clutest::rows_faults;
using clutest::Sessions;
using clutest::wait_copies_whole;

constexpr int kStart = qvtest::kServerStartMs;
constexpr int kDeath = 90000;   // about 12 s with node_dead_delay 5

// The recovery lines every survivor records, in order.
const char* const kDeathLines[] = {
    "Node 3 deaded.",
    "-------1 set sta_err.",
    "-------2 wait 2s.",
    "-------3 msg op.",
    "-------3 msg op end ,goto barrier.",
    "-------4 disable new trans wait 5s.",
    "-------5 sync barrier.",
    "-------5 sync barrie end ,goto barrier.",
    "-------6 store switch.",
    "-------6 store switch end ,goto barrier.",
    "-------7 sync barrier.",
    "-------7 sync barrie end ,goto barrier.",
    "-------8 mark_dead_proxy.",
    "-------8 mark_dead_proxy end goto barrier.",
    "-------9 enable new trans wait 2s.",
    "------10 pending new trans.",
    "------11 release_node_glocks.",
    "------12 lock_on_node_dead.",
    "------13 sync_on_node_dead.",
    "------14 rpc_on_node_dead.",
    "------15 rfc_on_node_dead.",
    "------16 rmc_on_node_dead.",
    "------17 rbc_on_node_dead.",
    "------18 eje_on_node_dead.",
    "------19 rnt_on_node_dead.",
    "------20 modi_on_node_dead,goto barrier.",
    "------21 trans_on_node_dead.",
    "------21 trans_on_node_dead end,goto barrier.",
    "------22 save_cluster_setups.",
    "------23 IsActMaster rebuild_pe_tab.",
    "------24 end all,goto barrier.",
    "Node 3 deaded done.",
};

// The first line of kDeathLines missing from events after the one before
// it, or "" when all are there in order.
std::string missing_death_line(const std::string& events) {
  size_t at = 0;
  for (const char* line : kDeathLines) {
    at = events.find(line, at);
    if (at == std::string::npos) return line;
    at += strlen(line);
  }
  return "";
}

// Three nodes with two gates each; node 3's gate 0 is down for the whole
// run, so everything it exchanges goes through gate 1; node 2 drops,
// repeats and delays some of its datagrams, so its configuration poll (a
// pipe from node 2 to the master) crosses a lossy link.
TEST(Cluster, ThreeNodesShakeHandsKeepAliveDeclareAStoppedNodeDeadAndTakeItBack) {
  qvtest::ClusterOptions o = options();
  o.gates = 2;
  o.ini[2] = "msg_test_filter = \"30,20,20,11\";";
  o.ini[3] = "msg_test_filter = \"0,0,0,0,1\";";
  o.mute_file = {3};
  LocalCluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_shaken(kStart)) << c.output(1) << c.output(2) << c.output(3);
  ASSERT_TRUE(c.wait_started(1, 1, kStart)) << c.output(1);

  EXPECT_NE(c.output(1).find("\rHandshark ok,3 nodes detected                       \r\n"), std::string::npos)
      << c.output(1);
  // Only the acting master makes the system database; the others wait for it
  // and then open its tables.
  EXPECT_NE(c.output(1).find("Create system database...ok."), std::string::npos) << c.output(1);
  for (int id : {2, 3}) {
    EXPECT_TRUE(c.wait_text(id, "out.txt", "Open all system tables...", 1, kStart)) << c.output(id);
    EXPECT_EQ(c.output(id).find("Create system database"), std::string::npos) << c.output(id);
  }
  for (int id : {2, 3}) {
    EXPECT_NE(c.output(id).find("\rHandshark ok\r"), std::string::npos) << c.output(id);
    EXPECT_TRUE(c.wait_text(id, "out.txt", "Poll cluster configs.... ok\r\n", 1, kStart)) << c.output(id);
  }
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "3 processing elements (1,0)(2,0)(3,0)", 1, kStart)) << c.trace(1);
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
  // Node 2 learnt of node 3 at the join and recovers with the master.
  EXPECT_TRUE(c.wait_text(2, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << c.events(2);
  EXPECT_NE(c.trace(2).find("node(3) state 4 from node(1)"), std::string::npos) << c.trace(2);

  // Going on does not bring it back: at its first heartbeat the master tells
  // it that it is dead, and it ends rather than act as a member. A restart
  // shakes hands again and is announced as a member of the running cluster.
  c.signal(3, SIGCONT);
  int status = c.wait_exit(3, kStart);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << c.output(3);
  EXPECT_NE(c.output(3).find("Node 3 was declared dead by node 1: restarting to join again.\r\n"), std::string::npos)
      << c.output(3);
  EXPECT_NE(c.events(3).find("Node 3 was declared dead by node 1."), std::string::npos) << c.events(3);
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "\rHandshark ok\r", 2, kStart)) << c.output(3);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "recv node(3) handshake msg", 2, kStart)) << c.trace(1);
  EXPECT_TRUE(c.wait_text(3, "out.txt", "Join cluster ok.\r\n", 1, kStart)) << c.output(3);
  EXPECT_TRUE(c.wait_text(3, "QVLOG/EVENT.LOG", "Node 3 joined.", 1, kStart)) << c.events(3);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "3 processing elements (1,0)(2,0)(3,0)", 2, kStart)) << c.trace(1);
  EXPECT_TRUE(c.wait_text(2, "QVLOG/TRACE.LOG", "3 processing elements (1,0)(2,0)(3,0)", 2, kStart)) << c.trace(2);

  // Heartbeats kept node 2 alive throughout, and node 3 died once.
  EXPECT_EQ(LocalCluster::count(c.events(1), "Node 3 deaded."), 1) << c.events(1);
  for (int id : {1, 2}) {
    std::string ev = c.events(id);
    EXPECT_EQ(ev.find("Node 2 deaded."), std::string::npos) << ev;
    EXPECT_EQ(ev.find("Node 1 deaded."), std::string::npos) << ev;
  }

  // Cut off from every other node past the death delay, node 3 is declared
  // dead again. Healed, it hears the master, learns that it is dead and ends;
  // restarted, it joins again.
  c.partition(3, true);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 2, kDeath)) << c.events(1);
  EXPECT_TRUE(c.wait_text(2, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 2, kDeath)) << c.events(2);
  EXPECT_TRUE(c.running(3));
  c.partition(3, false);
  status = c.wait_exit(3, kStart);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << c.output(3);
  c.start(3);
  EXPECT_TRUE(c.wait_text(3, "QVLOG/EVENT.LOG", "Node 3 joined.", 2, kStart)) << c.events(3);
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "3 processing elements (1,0)(2,0)(3,0)", 3, kStart)) << c.trace(1);
  EXPECT_EQ(LocalCluster::count(c.events(1), "Node 2 deaded."), 0) << c.events(1);
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(1) << c.output(2) << c.output(3);
}

// A standby master alone offers the major master mode; a makes it the
// acting master, x ends its handshake, and a node starting later shakes
// hands with it; stopped while the master answers nothing, that node ends
// its start-up.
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
  // A stop while node 3 opens the catalog from a master that answers
  // nothing (frozen, not dead) ends its start-up at once.
  ASSERT_TRUE(c.wait_text(3, "out.txt", "Join cluster ok.\r\n", 1, kStart)) << c.output(3);
  c.signal(2, SIGSTOP);
  int status = c.stop(3, 30000);
  c.signal(2, SIGCONT);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << c.output(3);
  EXPECT_NE(c.output(3).find("Start-up stopped at"), std::string::npos) << c.output(3);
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
  // Its start-up waits for a master that never answers, and a stop signal
  // ends that wait.
  int status = c.stop(3, kStart);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << c.output(3);
  EXPECT_NE(c.output(3).find("Start-up stopped at "), std::string::npos) << c.output(3);
}

// The nodes of a table's stores, as "1;2", from SYS_GSTORES (the master's
// records or their cached copies); id: its TABLE_ID.
std::string store_nodes(const qvtest::WireClient& c, const std::string& id) {
  return query(c, "SELECT DISTINCT CAST(NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES WHERE OBJ_ID = " + id + " ORDER BY 1");
}

// Three nodes started together: each accepts logins and sees one catalog;
// rows of a table whose stores are on the acting master are read and
// written from every node, each node's committed changes seen by the
// others' next statements.
TEST(Cluster, ThreeNodesStartedTogetherServeOneCatalogFromEveryNode) {
  LocalCluster c(options());
  c.start_all();
  for (int id = 1; id <= 3; id++) ASSERT_TRUE(c.wait_started(id, 1, kStart)) << id << c.output(id);
  EXPECT_EQ(LocalCluster::count(c.output(1) + c.output(2) + c.output(3), "Create system database..."), 1);
  std::vector<std::unique_ptr<qvtest::WireClient>> s;
  for (int id = 1; id <= 3; id++) {
    ASSERT_TRUE(c.wait_text(id, "out.txt", "Listening at port", 1, kStart)) << c.output(id);
    s.push_back(std::make_unique<qvtest::WireClient>(listen_port(c, id), "127.0.0.1", 120));
    s.back()->put(qvtest::login_text(kPassword));
    ASSERT_EQ(s.back()->get(1), "K") << id << c.output(id);
  }
  const std::string tables = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM SYS_TABLES";
  std::string n = query(*s[0], tables);
  EXPECT_EQ(n.rfind("E:", 0), std::string::npos) << n;
  EXPECT_EQ(query(*s[1], tables), n);
  EXPECT_EQ(query(*s[2], tables), n);

  // A table made on node 3 is seen by the next statement of nodes 1 and 2.
  EXPECT_EQ(query(*s[2], "CREATE TABLE ct (a INT PRIMARY KEY, b VARCHAR(10))"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO ct VALUES (1, 'one'), (2, 'two')"), "");
  const std::string rows = "SELECT CAST(a AS VARCHAR(4)), b FROM ct ORDER BY a";
  for (int i : {0, 1}) EXPECT_EQ(query(*s[i], rows), "1,one;2,two") << i + 1;
  // Without a node of the gather role nothing can be registered for capture.
  EXPECT_EQ(query(*s[0], "CREATE PROCEDURE ms_c(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE"),
            "");
  EXPECT_EQ(query(*s[1], "EXECUTE ms_c('*', NULL)").rfind("E:[E21057]", 0), 0u) << query(*s[1], "EXECUTE ms_c('*', NULL)");
  EXPECT_EQ(query(*s[1], "UPDATE ct SET b = NULL WHERE a = 2"), "");
  EXPECT_EQ(query(*s[0], "DELETE FROM ct WHERE a = 1"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO ct VALUES (2, 'again')").rfind("E:[E13001]", 0), 0u);
  for (int i : {0, 1, 2}) EXPECT_EQ(query(*s[i], rows), "2,NULL") << i + 1;
  // By the index too.
  EXPECT_EQ(query(*s[2], "SELECT CAST(a AS VARCHAR(4)) FROM ct WHERE a = 2"), "2");
  // A user's mistakes answer as on one node, and leave the rows as they are.
  EXPECT_EQ(query(*s[1], "INSERT INTO ct VALUES ('three', 'bad')").rfind("E:[E19230]", 0), 0u);
  EXPECT_EQ(query(*s[2], "SELECT a FROM no_such_table").rfind("E:[E5021", 0), 0u);
  EXPECT_EQ(query(*s[0], "CREATE TABLE gone (n INT)"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO gone VALUES (1)"), "");
  EXPECT_EQ(query(*s[2], "DROP TABLE gone"), "");
  EXPECT_EQ(query(*s[0], "SELECT n FROM gone").rfind("E:[E5021", 0), 0u);
  EXPECT_EQ(query(*s[1], "INSERT INTO gone VALUES (2)").rfind("E:[E5021", 0), 0u);
  EXPECT_EQ(query(*s[0], rows), "2,NULL");

  // A table nodes 1 and 2 have open, changed on node 3: their next writes
  // keep the new index (a duplicate of node 1's row is refused on node 2),
  // fill the new column and fire the new trigger.
  EXPECT_EQ(query(*s[0], "CREATE TABLE dd (a INT, c INT)"), "");
  EXPECT_EQ(query(*s[0], "CREATE TABLE dd_log (a INT)"), "");
  EXPECT_EQ(query(*s[0], "INSERT INTO dd VALUES (1, 1)"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO dd VALUES (2, 2)"), "");
  EXPECT_EQ(query(*s[2], "CREATE UNIQUE INDEX dd_c ON dd (c)"), "");
  EXPECT_EQ(query(*s[2], "ALTER TABLE dd ADD COLUMN d INT"), "");
  EXPECT_EQ(query(*s[2], "CREATE TRIGGER dd_tr AFTER INSERT ON dd FOR EACH ROW BEGIN INSERT INTO dd_log VALUES "
                         "(new.a); END"),
            "");
  EXPECT_EQ(query(*s[0], "INSERT INTO dd VALUES (3, 3, 3)"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO dd VALUES (4, 3, 4)").rfind("E:[E13001]", 0), 0u);
  EXPECT_EQ(query(*s[1], "INSERT INTO dd VALUES (5, 5, 5)"), "");
  EXPECT_EQ(query(*s[0], "INSERT INTO dd VALUES (6, 5, 6)").rfind("E:[E13001]", 0), 0u);
  for (int i : {0, 1, 2})
    EXPECT_EQ(query(*s[i], "SELECT CAST(a AS VARCHAR(4)) || ',' || CAST(d AS VARCHAR(4)) FROM dd WHERE d > 0 ORDER BY "
                           "a"),
              "3,3;5,5")
        << i + 1;
  EXPECT_EQ(query(*s[2], "SELECT CAST(a AS VARCHAR(4)) FROM dd_log ORDER BY a"), "3;5");

  // The master's records of the table's stores equal the copies nodes 2 and
  // 3 cached while they used it.
  const std::string id =
      query(*s[0], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'CT'");
  const std::string recs = "CAST(GSTO_NO AS VARCHAR(12)), CAST(NODE_ID1 AS VARCHAR(4)), CAST(STORE_NO1 AS "
                           "VARCHAR(12)), CAST(STORE_STA AS VARCHAR(4)), CAST(LSN AS VARCHAR(20)) FROM ";
  const std::string master_recs = query(*s[0], "SELECT " + recs + "SYS_GSTORES WHERE OBJ_ID = " + id + " ORDER BY 1");
  EXPECT_NE(master_recs, "");
  EXPECT_EQ(master_recs.rfind("E:", 0), std::string::npos) << master_recs;
  for (int i : {1, 2})
    EXPECT_EQ(query(*s[i], "SELECT " + recs + "SYS_LGSTORES WHERE OBJ_ID = " + id + " ORDER BY 1"), master_recs)
        << i + 1;

  // Large objects whose stores lie on any node: written from node 2, read,
  // changed and read again from every node.
  EXPECT_EQ(query(*s[0], "CREATE TABLE cl (a INT, t CLOB)"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO cl VALUES (1, RPAD('a', 30000, 'b')), (2, RPAD('c', 200, 'd'))"), "");
  const std::string lobs = "SELECT CAST(a AS VARCHAR(4)), CAST(LENGTH(t) AS VARCHAR(8)), "
                           "SUBSTR(t, 29998, 3) || '.' FROM cl ORDER BY a";
  for (int i : {0, 1, 2}) EXPECT_EQ(query(*s[i], lobs), "1,30000,bbb.;2,200,.") << i + 1;
  EXPECT_EQ(query(*s[2], "UPDATE cl SET t = RPAD('e', 40000, 'f') WHERE a = 2"), "");
  EXPECT_EQ(query(*s[0], "DELETE FROM cl WHERE a = 1"), "");
  for (int i : {0, 1, 2}) EXPECT_EQ(query(*s[i], lobs), "2,40000,fff.") << i + 1;

  // Index-organised tables: two, so that one tablet at least lies on another
  // node than the master.
  for (const char* t : {"io1", "io2"}) {
    const std::string n = t;
    EXPECT_EQ(query(*s[0], "CREATE TABLE " + n + " (k INT PRIMARY KEY, v VARCHAR(10)) ORGANIZATION INDEX"), "");
    EXPECT_EQ(query(*s[1], "INSERT INTO " + n + " VALUES (2, 'two'), (1, 'one'), (3, 'three')"), "") << n;
    EXPECT_EQ(query(*s[2], "INSERT INTO " + n + " VALUES (2, 'again')").rfind("E:[E13001]", 0), 0u) << n;
    EXPECT_EQ(query(*s[2], "UPDATE " + n + " SET v = NULL WHERE k = 2"), "") << n;
    EXPECT_EQ(query(*s[0], "DELETE FROM " + n + " WHERE k = 1"), "") << n;
    const std::string rows = "SELECT CAST(k AS VARCHAR(4)), v FROM " + n + " ORDER BY k";
    for (int i : {0, 1, 2}) EXPECT_EQ(query(*s[i], rows), "2,NULL;3,three") << n << " " << i + 1;
    EXPECT_EQ(query(*s[1], "SELECT v FROM " + n + " WHERE k = 3"), "three") << n;
  }

  // A unique computed key checked on node 2 against rows on the master.
  EXPECT_EQ(query(*s[0], "CREATE TABLE cu (s VARCHAR(10))"), "");
  EXPECT_EQ(query(*s[0], "CREATE UNIQUE INDEX cu_up ON cu (UPPER(s))"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO cu VALUES ('abc')"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO cu VALUES ('ABC')").rfind("E:[E13001]", 0), 0u);
  EXPECT_EQ(query(*s[1], "INSERT INTO cu VALUES ('abd')"), "");
  EXPECT_EQ(query(*s[0], "SELECT s FROM cu ORDER BY s"), "abc;abd");

  // Statistics of a table whose partitions lie on every node, analysed on
  // node 2, are those one node computes: each node samples its own stores.
  EXPECT_EQ(query(*s[0], "CREATE TABLE sp (a INT, b VARCHAR(10)) PARTITION BY HASH (a) PARTITIONS 3"), "");
  std::string vals;
  for (int a = 1; a <= 30; a++) vals += (a > 1 ? ", (" : "(") + std::to_string(a) + ", 'v" + std::to_string(a % 5) + "')";
  EXPECT_EQ(query(*s[2], "INSERT INTO sp VALUES " + vals), "");
  const std::string sp_id =
      query(*s[0], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'SP'");
  EXPECT_EQ(store_nodes(*s[0], sp_id), "1;2;3");
  EXPECT_EQ(query(*s[1], "ANALYZE TABLE sp COMPUTE STATISTICS"), "");
  EXPECT_EQ(query(*s[1], "SELECT COL_NAME, MIN_VAL, MAX_VAL, CAST(DISPERSION AS VARCHAR(8)), CAST(REPET_RATE AS "
                         "VARCHAR(8)) FROM SYS_COLUMNS WHERE TABLE_ID = " + sp_id + " ORDER BY COL_NO"),
            "A,1,30,30,1;B,v0,v4,5,6");
  // A unique B-tree index over b, built on node 2 from every node's keys,
  // its 3 slots loaded side by side: b repeats within each slot, so it is
  // refused and leaves no index.
  const std::string dup = query(*s[1], "CREATE UNIQUE INDEX sp_u ON sp (b) GLOBAL PARTITION BY HASH (b) PARTITIONS 3");
  EXPECT_EQ(dup.rfind("E:[E13001]", 0), 0u) << dup;
  EXPECT_EQ(query(*s[0], "SELECT INDEX_NAME FROM SYS_INDEXES WHERE INDEX_NAME = 'SP_U'"), "");
  // A bitmap index built on node 2 over rows on every node answers as
  // built on one node.
  EXPECT_EQ(query(*s[1], "CREATE INDEX sp_b ON sp (b) INDEXTYPE IS BITMAP"), "");
  EXPECT_EQ(query(*s[2], "SELECT CAST(COUNT(*) AS VARCHAR(4)) FROM sp WHERE b = 'v3'"), "6");
  // Each node read its own rows for the build: the index equals one built
  // over the same rows on one node.
  EXPECT_EQ(query(*s[0], "CREATE TABLE sp1 (a INT, b VARCHAR(10))"), "");
  EXPECT_EQ(query(*s[0], "INSERT INTO sp1 SELECT a, b FROM sp"), "");
  EXPECT_EQ(query(*s[0], "CREATE INDEX sp1_b ON sp1 (b) INDEXTYPE IS BITMAP"), "");
  for (const char* v : {"v0", "v3", "v9"}) {
    const std::string w = std::string(" WHERE b = '") + v + "' ORDER BY a";
    EXPECT_EQ(query(*s[1], "SELECT CAST(a AS VARCHAR(4)) FROM sp" + w),
              query(*s[0], "SELECT CAST(a AS VARCHAR(4)) FROM sp1" + w)) << v;
  }
  // B-tree indexes built on node 2 over those rows, each node reading and
  // sorting its own: a local one, a global one of 5 slots at degree 2 (in
  // batches of 2, 2 and 1, each slot built by processing element 0 or 1,
  // nodes 1 and 2, from the files every node prepared), a local one at
  // degree 3 (slot k on element k, node k + 1, merging the sorted runs of
  // index-source ejectors on the nodes that hold the slot's rows, its own
  // node among them) and one with a descending key. Each slot's line reaches its builder's console and trace; every
  // node answers as the same indexes built serially over one node's copy,
  // and the index check counts one entry per row.
  EXPECT_EQ(query(*s[1], "CREATE INDEX sp_ba ON sp (b, a) LOCAL"), "");
  EXPECT_EQ(query(*s[1], "CREATE INDEX sp_g ON sp (a, b) GLOBAL PARTITION BY HASH (a) PARTITIONS 5 PARALLEL 2"), "");
  EXPECT_EQ(query(*s[1], "DROP INDEX sp.sp_b"), "");  // its key is the next one's
  EXPECT_EQ(query(*s[1], "CREATE INDEX sp_bl ON sp (b) LOCAL PARALLEL 3"), "");
  EXPECT_EQ(query(*s[1], "CREATE INDEX sp_d ON sp (a DESC)"), "");
  EXPECT_EQ(query(*s[0], "CREATE INDEX sp1_ba ON sp1 (b, a)"), "");
  EXPECT_EQ(query(*s[0], "CREATE INDEX sp1_d ON sp1 (a DESC)"), "");
  const std::string trace = c.trace(2);
  // The trace line of node id holding text, "" when none.
  auto line_of = [&](const std::string& text, int id = 2) {
    const std::string t = id == 2 ? trace : c.trace(id);
    size_t at = t.find(text);
    if (at == std::string::npos) return std::string();
    size_t begin = t.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return t.substr(begin, t.find('\r', at) - begin);
  };
  // Entries of each slot of an index, by the trace lines under tag of the
  // node that built it (node_of), whose console printed them as well.
  auto slot_rows = [&](const std::string& idx, int slots, const char* tag, const std::function<int(int)>& node_of) {
    int rows = 0;
    for (int slot = 0; slot < slots; slot++) {
      const int id = node_of(slot);
      const std::string text = "SP." + idx + "(part:" + std::to_string(slot) + ") built,index rows: ";
      const std::string line = line_of(text, id);
      EXPECT_NE(line.find(tag), std::string::npos) << idx << slot << " on node " << id << c.trace(id);
      if (line.empty()) continue;
      int n = atoi(line.c_str() + line.find(text) + text.size());
      EXPECT_NE(c.output(id).find(text + std::to_string(n) + "\r\n"), std::string::npos) << c.output(id);
      rows += n;
    }
    return rows;
  };
  EXPECT_EQ(slot_rows("SP_BA", 3, "BUILD_LIDX", [](int) { return 2; }), 30);
  EXPECT_EQ(slot_rows("SP_G", 5, "BUILD_GIDX", [](int slot) { return slot % 2 + 1; }), 30);
  EXPECT_EQ(slot_rows("SP_BL", 3, "BUILD_LIDX", [](int slot) { return slot + 1; }), 30);
  EXPECT_NE(line_of("build global parti index suffix:2").find("BldGIdx"), std::string::npos) << trace;
  size_t batch = 0;
  for (int suffix : {2, 4, 5}) {
    batch = trace.find("build global parti index suffix:" + std::to_string(suffix), batch);
    EXPECT_NE(batch, std::string::npos) << suffix << trace;
  }
  EXPECT_EQ(trace.find("build global parti index suffix:6"), std::string::npos);
  EXPECT_EQ(LocalCluster::count(trace, "build global parti index suffix:"), 3) << trace;
  // The slots whose tablets' major copies are on nodes 1 and 3 were streamed
  // there, one stream per tablet, none to the builder itself.
  EXPECT_GT(LocalCluster::count(trace, "BldStream"), 0) << trace;
  EXPECT_EQ(trace.find("built on node 2,"), std::string::npos) << trace;
  for (int i : {0, 1, 2}) {
    for (const char* w : {" WHERE b = 'v2' ORDER BY a", " WHERE b > 'v1' AND b < 'v4' ORDER BY b, a",
                          " WHERE a > 20 ORDER BY a DESC"}) {
      const std::string cols = "SELECT CAST(a AS VARCHAR(4)) || b FROM ";
      EXPECT_EQ(query(*s[i], cols + "sp" + w), query(*s[0], cols + "sp1" + w)) << i + 1 << w;
    }
    EXPECT_EQ(query(*s[i], "SELECT INDEX_NAME FROM SYS_INDEXES WHERE INDEX_NAME IN ('SP_BA', 'SP_G', 'SP_BL', 'SP_D') "
                           "AND VALID = TRUE ORDER BY 1"),
              "SP_BA;SP_BL;SP_D;SP_G")
        << i + 1;
  }
  // A unique one of 3 slots loaded side by side: its keys build, and an
  // equal key is refused afterwards.
  EXPECT_EQ(query(*s[1], "CREATE UNIQUE INDEX sp_u ON sp (a) GLOBAL PARTITION BY HASH (a) PARTITIONS 3"), "");
  EXPECT_EQ(query(*s[0], "SELECT CAST(a AS VARCHAR(4)) FROM sp WHERE a = 12"), "12");
  EXPECT_EQ(query(*s[2], "INSERT INTO sp VALUES (12, 'v2')").rfind("E:[E13001]", 0), 0u);
  EXPECT_EQ(query(*s[2], "CREATE FUNCTION ck_sp(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                         "BLDIN_CHECK_INDEX"),
            "");
  for (const char* idx : {"SP_BA", "SP_G", "SP_BL", "SP_D"}) {
    EXPECT_EQ(query(*s[2], std::string("SELECT CAST(ck_sp('sp', '") + idx + "') AS VARCHAR(4))"), "1") << idx;
    const std::string head = std::string("Idx(SP.") + idx + ")";
    ASSERT_TRUE(c.wait_text(3, "out.txt", head, 1, kStart)) << c.output(3);
    const std::string checked = c.output(3).substr(c.output(3).find(head));
    EXPECT_EQ(checked.substr(0, checked.find('\r')), head + " total_irow_num=30") << idx;
  }
  EXPECT_EQ(c.output(3).find("BtIdx belet area cross"), std::string::npos);
  // So does a full-text index over such partitions, from every node, also
  // after inserts of other nodes and a delete.
  EXPECT_EQ(query(*s[0], "CREATE TABLE sf (id INT, body VARCHAR(60)) PARTITION BY HASH (id) PARTITIONS 3"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO sf VALUES (1, 'The database engine'), (2, 'a Database server'), (3, 'engine "
                         "room'), (4, 'storage ENGINE for the database'), (5, NULL), (6, 'database engines'), (7, "
                         "'server room'), (8, 'the engine of a database'), (9, 'no such words')"),
            "");
  const std::string sf_id =
      query(*s[0], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'SF'");
  EXPECT_EQ(store_nodes(*s[0], sf_id), "1;2;3");
  EXPECT_EQ(query(*s[1], "CREATE INDEX sf_ft ON sf (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
  const std::string both =
      "SELECT CAST(id AS VARCHAR(4)) FROM sf WHERE CONTAINS(body, 'database & engine') ORDER BY id";
  const std::string any = "SELECT CAST(id AS VARCHAR(4)) FROM sf WHERE CONTAINS(body, 'server | room') ORDER BY id";
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(query(*s[i], both), "1;4;6;8") << i + 1;
    EXPECT_EQ(query(*s[i], any), "2;3;7") << i + 1;
  }
  EXPECT_EQ(query(*s[0], "CREATE TABLE sf1 (id INT, body VARCHAR(60))"), "");
  EXPECT_EQ(query(*s[0], "INSERT INTO sf1 SELECT id, body FROM sf"), "");
  EXPECT_EQ(query(*s[0], "CREATE INDEX sf1_ft ON sf1 (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
  for (const char* q : {"database & engine", "server | room", "engine", "the"}) {
    const std::string w = std::string(" WHERE CONTAINS(body, '") + q + "') ORDER BY id";
    EXPECT_EQ(query(*s[1], "SELECT CAST(id AS VARCHAR(4)) FROM sf" + w),
              query(*s[0], "SELECT CAST(id AS VARCHAR(4)) FROM sf1" + w)) << q;
  }
  EXPECT_EQ(query(*s[0], "INSERT INTO sf VALUES (10, 'engine of a database'), (11, 'server')"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO sf VALUES (12, 'database engine room'), (13, 'words')"), "");
  EXPECT_EQ(query(*s[0], "DELETE FROM sf WHERE id IN (4, 7)"), "");
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(query(*s[i], both), "1;6;8;10;12") << i + 1;
    EXPECT_EQ(query(*s[i], any), "2;3;11;12") << i + 1;
    // Read by a full scan, the index's meaning stands too.
    EXPECT_EQ(query(*s[i], "SELECT CAST(id AS VARCHAR(4)) FROM sf WHERE CONTAINS(body, 'server | room') OR id = 13 "
                           "ORDER BY id"),
              "2;3;11;12;13")
        << i + 1;
  }

  // A job made on node 3 runs on node 1, which runs the cluster's jobs.
  EXPECT_EQ(query(*s[2], "CREATE TABLE jruns (n INT)"), "");
  EXPECT_EQ(query(*s[2], "CREATE PROCEDURE jb_create(name VARCHAR, type VARCHAR, action VARCHAR, nargs INTEGER, "
                         "start_t DATETIME, rule VARCHAR, end_t DATETIME, cls VARCHAR, enabled BOOLEAN, "
                         "auto_drop BOOLEAN, comments VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_JOB"),
            "");
  EXPECT_EQ(query(*s[2], "EXECUTE jb_create('ON_MASTER', 'PLSQL_COMMAND', 'INSERT INTO jruns VALUES (7)', 0, NULL, "
                         "'FREQ=ONCE', NULL, NULL, TRUE, FALSE, NULL)"),
            "");
  // Polled for up to a minute: the scheduler looks at its queue now and then.
  std::string ran;
  for (int i = 0; i < 600 && ran != "7"; i++) {
    ran = query(*s[0], "SELECT CAST(n AS VARCHAR(4)) FROM jruns");
    if (ran != "7") usleep(100000);
  }
  EXPECT_EQ(ran, "7") << c.output(1) << c.output(3);

  // An interval-partitioned table cached on every node: a row past its
  // last bound through node 1 adds the partitions, and rows of the same
  // and of earlier new months through nodes 2 and 3 land in them rather
  // than adding them again.
  EXPECT_EQ(query(*s[0], "CREATE TABLE ivc (d DATE, n INT) PARTITION BY RANGE (d) INTERVAL 1 MONTH PARTITIONS "
                         "(P0 VALUES LESS THAN ('2024-01-01'))"),
            "");
  for (int i : {0, 1, 2})
    EXPECT_EQ(query(*s[i], "INSERT INTO ivc VALUES ('2023-1" + std::to_string(i) + "-15', " + std::to_string(i) + ")"),
              "")
        << i + 1;
  EXPECT_EQ(query(*s[0], "INSERT INTO ivc VALUES ('2024-03-15', 10)"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO ivc VALUES ('2024-03-20', 11)"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO ivc VALUES ('2024-02-02', 12)"), "");
  const std::string parts = "SELECT CAST(PARTI_NO AS VARCHAR(4)), PARTI_VAL FROM SYS_PARTIS WHERE TABLE_ID = (SELECT "
                            "TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'IVC') ORDER BY PARTI_NO";
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(query(*s[i], parts), "0,'2024-01-01';1,'2024-02-01';2,'2024-03-01';3,'2024-04-01'") << i + 1;
    EXPECT_EQ(query(*s[i], "SELECT CAST(n AS VARCHAR(4)) FROM ivc ORDER BY n"), "0;1;2;10;11;12") << i + 1;
  }

  // ALTER CLUSTER on node 1 reaches every live node: node 3, set offline,
  // ends; the others recover from its loss and show it invalid.
  EXPECT_EQ(query(*s[0], "ALTER CLUSTER SET NODE 3 OFFLINE"), "");
  int status = c.wait_exit(3, kDeath);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << c.output(3);
  EXPECT_NE(c.events(3).find("ALTER CLUSTER invalidated this node."), std::string::npos) << c.events(3);
  for (int id : {1, 2})
    EXPECT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  EXPECT_EQ(query(*s[1], "SELECT CAST(NODE_STATE AS VARCHAR(2)) FROM SYS_CLUSTERS WHERE NODE_ID = 3"), "4");
}

// Starts the three nodes and logs into each once it listens.
void start_and_log_in(LocalCluster& c, Sessions& s) {
  c.start_all();
  s.resize(4);
  for (int id = 1; id <= 3; id++) {
    ASSERT_TRUE(c.wait_started(id, 1, kStart)) << id << c.output(id);
    ASSERT_TRUE(c.wait_text(id, "out.txt", "Listening at port", 1, kStart)) << c.output(id);
    ASSERT_EQ(log_in(c, s, id), "K") << id << c.output(id);
  }
}

// The items of every partition-log data file under a node's tree, by file
// name: each item's header and payload bytes, end markers left out.
std::map<std::string, std::vector<std::string>> modi_log_items(const std::string& top) {
  std::map<std::string, std::vector<std::string>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".DMF") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string>& items = out[it->path().filename().string()];
    for (size_t at = 0; at + 60 <= bytes.size();) {
      if (static_cast<uint8_t>(bytes[at + 8]) == 127) break;
      int32_t len = 0;
      memcpy(&len, bytes.data() + at + 56, sizeof len);
      if (len < 0 || at + 60 + static_cast<size_t>(len) > bytes.size()) break;
      items.push_back(bytes.substr(at, 60 + static_cast<size_t>(len)));
      at += 60 + static_cast<size_t>(len);
    }
  }
  return out;
}

// The first data file that nodes a and b both hold with different items
// ("" when none), with the item counts.
std::string modi_logs_differ(const LocalCluster& c, int a, int b) {
  std::map<std::string, std::vector<std::string>> x = modi_log_items(c.dir(a)), y = modi_log_items(c.dir(b));
  for (const auto& [name, items] : x) {
    auto other = y.find(name);
    if (other == y.end() || other->second == items) continue;
    return name + ": " + std::to_string(items.size()) + " items on node " + std::to_string(a) + ", " +
           std::to_string(other->second.size()) + " on node " + std::to_string(b);
  }
  return "";
}

// Creates tables prefix0, prefix1, ... (columns cols) through session c
// until one has its two copies on the nodes "major,replica," that `wanted`
// accepts; its name and global store, or two empty strings after `tries`.
std::pair<std::string, std::string> table_with_copies(const qvtest::WireClient& c, const std::string& prefix,
                                                      const std::string& cols, int tries,
                                                      const std::function<bool(const std::string&)>& wanted) {
  const std::string copies = "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) || ',' || CAST(g.NODE_ID2 AS VARCHAR(4)), "
                             "CAST(g.GSTO_NO AS VARCHAR(12)) FROM SYS_GSTORES g, SYS_TABLES t "
                             "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '";
  for (int i = 0; i < tries; i++) {
    std::string t = prefix + std::to_string(i);
    if (query(c, "CREATE TABLE " + t + " " + cols) != "") return {};
    qvtest::Answer a = qvtest::ask(c, copies + t + "'");
    if (a.rows.size() != 1) return {};
    if (wanted(a.rows[0])) return {t, a.rows[0].substr(a.rows[0].rfind(',') + 1)};
  }
  return {};
}

// Each copy of global store gsto on the nodes of s that list one, as its
// node's SYS_STORES has it: the state, then row count, deleted count, LSN
// and the checksum of its live rows (STORE_SUM, made by make_store_sum).
std::vector<qvtest::CopyState> copies_of(const Sessions& s, const std::string& gsto) {
  std::vector<qvtest::CopyState> out;
  for (int id = 1; id < static_cast<int>(s.size()); id++) {
    if (!s[id]) continue;
    qvtest::Answer a = qvtest::ask(*s[id], "SELECT CAST(STORE_STA AS VARCHAR(2)), CAST(ROW_NUM AS VARCHAR(8)), "
                                           "CAST(DEL_NUM AS VARCHAR(8)), CAST(LSN AS VARCHAR(20)), "
                                           "STORE_SUM(STORE_NO) FROM SYS_STORES WHERE GSTO_NO = " + gsto +
                                               " AND STORE_STA IN (1, 2)");
    if (a.outcome != qvtest::Outcome::committed) out.push_back({id, "?", a.error});
    for (const std::string& r : a.rows) out.push_back({id, r.substr(0, r.find(',')), r.substr(r.find(',') + 1)});
  }
  return out;
}

// The checksum routine copies_of reads, made from session c.
std::string make_store_sum(const qvtest::WireClient& c) {
  return query(c, "CREATE FUNCTION STORE_SUM(n INTEGER) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_STORE_CHECKSUM");
}

// Waits up to timeout_ms for every copy of gsto to hold what the others
// hold, at least `least` of them; the faults left ("" none).
std::string wait_copies_agree(const Sessions& s, const std::string& gsto, size_t least, int timeout_ms) {
  std::string f;
  for (int waited = 0;; waited += 100) {
    std::vector<qvtest::CopyState> copies = copies_of(s, gsto);
    f = copies.size() < least ? std::to_string(copies.size()) + " copies of store " + gsto + " listed"
                              : qvtest::copies_faults(copies);
    if (f.empty() || waited >= timeout_ms) return f;
    usleep(100000);
  }
}

// Once the cluster serves, new stores go round robin to every node: a table
// made on node 1 is indexed from node 3 (its rows read where they live) and
// used from every node. Node 1, the acting master, killed in a tablet split
// between announcing the new tablet and saving its records (QV_KILL_POINT):
// node 2 takes the group over with the split's records, the index goes on
// splitting through the survivors and keeps one entry per row; a table
// whose stores all live on nodes 2 and 3 is read,
// written and grown there (a store appended through node 2); one whose
// rows' major copy was on node 1 is read from the copy the switch made
// major. Restarted, node 1 joins and the rows are still read.
TEST(Cluster, StoresOnEveryNodeServeTheSurvivorsWhenTheMasterDies) {
  qvtest::ClusterOptions o = options();
  o.env[1] = "QV_KILL_POINT=tablet_split_announced";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  auto login = [&](int id) { return log_in(c, s, id); };
  // Tables of two stores each (rows and key) until one lies on nodes 2 and
  // 3 alone and one has its rows' store on node 1.
  std::string kept, lost, kept_id;
  const std::string id_of = "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = ";
  for (int i = 0; i < 9 && (kept.empty() || lost.empty()); i++) {
    std::string t = "SPREAD" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (a INT PRIMARY KEY, b VARCHAR(2000), c INT)"), "") << t;
    ASSERT_EQ(query(*s[1], "INSERT INTO " + t + " VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)"), "");
    std::string id = query(*s[1], id_of + "'" + t + "'");
    std::string rows_node = query(*s[1], "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_TABLES t "
                                         "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '" + t + "'");
    if (store_nodes(*s[1], id).find('1') == std::string::npos) {
      if (kept.empty()) kept = t, kept_id = id;
    } else if (lost.empty() && rows_node == "1") {
      lost = t;
    }
  }
  ASSERT_FALSE(kept.empty()) << c.output(1);
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(query(*s[1], "SELECT DISTINCT CAST(NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES WHERE NODE_ID1 > 0 ORDER BY 1"),
            "1;2;3");
  // An index made on node 3 reads the rows on their nodes; its tablet goes
  // round robin too, and is made again until the kept table stays off node 1.
  EXPECT_EQ(query(*s[3], "CREATE INDEX " + lost + "_C ON " + lost + " (c)"), "");
  EXPECT_EQ(query(*s[3], "CREATE INDEX " + kept + "_C ON " + kept + " (c)"), "");
  for (int i = 0; i < 3 && store_nodes(*s[1], kept_id).find('1') != std::string::npos; i++) {
    EXPECT_EQ(query(*s[1], "DROP INDEX " + kept + "." + kept + "_C"), "");
    EXPECT_EQ(query(*s[3], "CREATE INDEX " + kept + "_C ON " + kept + " (c)"), "");
  }
  ASSERT_EQ(store_nodes(*s[1], kept_id).find('1'), std::string::npos) << store_nodes(*s[1], kept_id);
  const std::string by_c = "SELECT CAST(a AS VARCHAR(4)) FROM " + kept + " WHERE c = 20";
  for (int id = 1; id <= 3; id++) EXPECT_EQ(query(*s[id], by_c), "2") << id;
  EXPECT_EQ(query(*s[2], "SELECT CAST(a AS VARCHAR(4)) FROM " + lost + " WHERE c = 30"), "3");
  // The index check of node 1 counts the entries of tablets on nodes 2 and 3.
  EXPECT_EQ(query(*s[1], "CREATE FUNCTION ck_idx(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                         "BLDIN_CHECK_INDEX"),
            "");
  // Node 1 had the table open when node 3 made the index: it checks both.
  EXPECT_EQ(query(*s[1], "SELECT CAST(ck_idx('" + kept + "', NULL) AS VARCHAR(4))"), "2");
  for (const std::string& idx : {kept + ".PK_", kept + "." + kept + "_C)"}) {
    ASSERT_TRUE(c.wait_text(1, "out.txt", "Idx(" + idx, 1, kStart)) << c.output(1);
    const std::string checked = c.output(1).substr(c.output(1).find("Idx(" + idx));
    EXPECT_NE(checked.substr(0, checked.find('\r')).find(") total_irow_num=3"), std::string::npos) << checked;
  }
  // Every node's stores, seen from any node.
  for (int id = 1; id <= 3; id++)
    EXPECT_EQ(query(*s[id], "SELECT CAST(NODEID AS VARCHAR(4)) FROM SYS_ALL_STORES GROUP BY NODEID ORDER BY 1"),
              "1;2;3")
        << id;

  // A transaction of node 2 writes on node 1 when node 1 dies: its commit
  // fails, the session goes on, and the row never was.
  EXPECT_EQ(query(*s[2], "SET AUTO_COMMIT TO OFF"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO " + lost + " VALUES (7, 'seven', 70)"), "");
  // Node 1 dies in the first tablet split it runs as the group's master,
  // after announcing the new tablet and before saving its records: wide
  // keys inserted through node 3 until then.
  const std::string wide = "SPLITS3";
  ASSERT_EQ(query(*s[3], "CREATE TABLE " + wide + " (id INT, k VARCHAR(900))"), "");
  ASSERT_EQ(query(*s[3], "CREATE INDEX " + wide + "_K ON " + wide + " (k)"), "");
  ASSERT_EQ(query(*s[3], "INSERT INTO " + wide + " VALUES (1, RPAD('1', 900, 'k'))"), "");
  int wide_rows = 1;
  // Doubling up to 4,000 rows a statement, through node id; false once a
  // statement failed, as one cut short by node 1's death does.
  auto widen = [&](int id) {
    const int add = std::min(wide_rows, 4000);
    const std::string n = std::to_string(wide_rows);
    std::string r = query(*s[id], "INSERT INTO " + wide + " SELECT id + " + n + ", RPAD(TO_CHAR(id + " + n +
                                      "), 900, 'k') FROM " + wide + " WHERE id <= " + std::to_string(add));
    if (!r.empty()) {
      EXPECT_TRUE(r.rfind("E:[E22001]", 0) == 0 || r.rfind("E:[E19198]", 0) == 0) << r;
      return false;
    }
    wide_rows += add;
    return true;
  };
  for (int round = 0; round < 30 && widen(3); round++) {
  }
  ASSERT_TRUE(c.wait_text(2, "out.txt", "Switch master from node 1 to node 2.", 1, kDeath)) << c.output(2);
  for (int id : {2, 3})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 1 deaded done.", 1, kDeath)) << id << c.events(id);
  qvtest::Ledger lost_rows;
  for (int a : {1, 2, 3}) lost_rows.rows[a] = qvtest::Outcome::committed;
  qvtest::Answer commit = qvtest::ask(*s[2], "COMMIT");
  EXPECT_EQ(commit.error.rfind("[E22001]", 0), 0u) << commit.error;
  qvtest::record(lost_rows, 7, commit);
  EXPECT_EQ(query(*s[2], "ROLLBACK"), "");
  EXPECT_EQ(query(*s[2], "SET AUTO_COMMIT TO ON"), "");
  const std::string count = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + kept;
  EXPECT_EQ(query(*s[2], count), "3") << c.output(2);
  EXPECT_EQ(query(*s[3], by_c), "2");
  EXPECT_EQ(query(*s[3], "UPDATE " + kept + " SET b = NULL WHERE a = 1"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO " + kept + " VALUES (4, 'four', 40)"), "");
  EXPECT_EQ(query(*s[2], "INSERT INTO " + kept + " VALUES (4, 'again', 41)").rfind("E:[E13001]", 0), 0u);
  // Grown past its first store: rows of 2,000 bytes doubled up to 4,096.
  EXPECT_EQ(query(*s[2], "UPDATE " + kept + " SET b = RPAD('x', 2000, 'y')"), "");
  for (int round = 0; round < 10; round++)
    ASSERT_EQ(query(*s[2], "INSERT INTO " + kept + " SELECT a + (SELECT MAX(a) FROM " + kept + "), b, c FROM " + kept),
              "")
        << round;
  EXPECT_EQ(query(*s[3], count), "4096");
  // Rows, key and index: three stores at first.
  EXPECT_EQ(query(*s[2], "SELECT CASE WHEN COUNT(*) > 3 THEN 'grown' END FROM SYS_GSTORES WHERE OBJ_ID = " + kept_id),
            "grown");
  EXPECT_EQ(store_nodes(*s[2], kept_id), "2;3");
  const std::string lost_sum = "SELECT CAST(SUM(c) AS VARCHAR(8)) FROM " + lost;
  EXPECT_EQ(query(*s[2], lost_sum), "60") << c.output(2);
  // Logins go on.
  ASSERT_EQ(login(3), "K") << c.output(3);
  EXPECT_EQ(query(*s[3], count), "4096");

  // The split node 1 announced was kept by its spare master: the wide keys
  // go on through nodes 2 and 3 until the key's tablets have split a dozen
  // times, and the index check of node 2 counts one entry per row, no
  // tablet's key range crossing another's.
  {
    const std::string head = "(SELECT GSTO_NO FROM SYS_INDEXES WHERE INDEX_NAME = '" + wide + "_K')";
    const std::string tablets = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM SYS_GSTORES WHERE GSTO_NO = " + head +
                                " OR HEAD_NO = " + head;
    for (int round = 0; round < 60 && atoi(query(*s[2], tablets).c_str()) < 13; round++)
      ASSERT_TRUE(widen(2 + round % 2)) << "round " << round;
    ASSERT_GE(atoi(query(*s[2], tablets).c_str()), 13) << "a dozen splits";
    const std::string wide_count = std::to_string(wide_rows);
    for (int id : {2, 3})
      EXPECT_EQ(query(*s[id], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + wide), wide_count) << id;
    for (int k : {1, wide_rows / 2, wide_rows})
      EXPECT_EQ(query(*s[3], "SELECT CAST(id AS VARCHAR(8)) FROM " + wide + " WHERE k = RPAD('" + std::to_string(k) +
                                 "', 900, 'k')"),
                std::to_string(k));
    EXPECT_EQ(query(*s[2], "SELECT CAST(ck_idx('" + wide + "', NULL) AS VARCHAR(4))"), "1");
    const std::string idx = "Idx(" + wide + "." + wide + "_K)";
    ASSERT_TRUE(c.wait_text(2, "out.txt", idx, 1, kStart)) << c.output(2);
    const std::string checked = c.output(2).substr(c.output(2).find(idx));
    EXPECT_NE(checked.substr(0, checked.find('\r')).find(") total_irow_num=" + wide_count), std::string::npos)
        << checked;
    EXPECT_EQ(c.output(2).find("BtIdx belet area cross"), std::string::npos);
  }

  c.start(1);
  ASSERT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Node 1 joined.", 1, kStart)) << c.output(1);
  std::string rows;
  for (int i = 0; i < 600 && rows != "60"; i++) {
    rows = query(*s[2], lost_sum);
    if (rows != "60") usleep(100000);
  }
  EXPECT_EQ(rows, "60") << c.output(1);
  for (int id : {2, 3}) EXPECT_EQ(rows_faults(lost_rows, *s[id], lost, "a", id), "");
}

// Copy count 2: a table's rows have a replica on another node, and after a
// commit both copies agree in SYS_STORES. The node of the major copy killed
// while a client of node 1 inserts row after row: the survivors switch to
// the replica, every acknowledged row is read there and no row is there
// that was not sent; a statement the death cut short failed with 22001 or
// is unknown. B-tree, bitmap, full-text and R-tree indexes answer on a
// survivor as their rows say. An index-organised table and BLOB and CLOB
// columns written before the death read back on the survivors as
// committed, without the dead node's open changes. A second client writes
// 100-row transactions of rows with overflow tails and CLOBs through the
// death; both clients' outcomes are held against the rows on every node.
// Started again, the dead node is killed half way through the first repair
// copy it receives; started once more, its stale copies are repaired from
// the survivor's by the master's store maintenance and serve the same rows
// (count, LSN and checksum of the live rows) as the major once more.
TEST(Cluster, CommittedRowsSurviveTheDeathOfTheMajorCopysNode) {
  qvtest::ClusterOptions o = options();
  // One live copy is enough for the store maintenance: the dead node's
  // copies wait for it rather than being placed on the third node.
  for (int id : {1, 2, 3}) o.ini[id] = "default_copy_num = 2;\nrsync_thd_num = 4;\nsafely_copy_num = 1;";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  // Tables until one has its rows' major copy off node 1 (the master).
  std::string table, major, replica, gsto;
  const std::string copies = "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)), CAST(g.NODE_ID2 AS VARCHAR(4)), "
                             "CAST(g.GSTO_NO AS VARCHAR(12)) FROM SYS_GSTORES g, SYS_TABLES t "
                             "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '";
  for (int i = 0; i < 6 && table.empty(); i++) {
    std::string t = "LEDGER" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (a INT, b VARCHAR(100))"), "") << t;
    std::string got = query(*s[1], copies + t + "'");
    std::string m = got.substr(0, got.find(','));
    std::string rest = got.substr(got.find(',') + 1);
    if (m == "1") continue;
    table = t, major = m, replica = rest.substr(0, rest.find(',')), gsto = rest.substr(rest.find(',') + 1);
  }
  ASSERT_FALSE(table.empty()) << c.output(1);
  ASSERT_NE(replica, "0") << "a replica on another node";
  ASSERT_NE(replica, major);
  const int dead = std::stoi(major), kept = std::stoi(replica);
  for (int a = 1; a <= 20; a++)
    ASSERT_EQ(query(*s[1], "INSERT INTO " + table + " VALUES (" + std::to_string(a) + ", RPAD('r', 90, 'x'))"), "");
  EXPECT_EQ(query(*s[1], "DELETE FROM " + table + " WHERE a = 20"), "");
  const std::string sta = "SELECT CAST(STORE_STA AS VARCHAR(2)), CAST(ROW_NUM AS VARCHAR(8)), CAST(DEL_NUM AS "
                          "VARCHAR(8)), CAST(LSN AS VARCHAR(12)) FROM SYS_STORES WHERE GSTO_NO = " + gsto;
  std::string on_major = query(*s[dead], sta), on_replica = query(*s[kept], sta);
  ASSERT_EQ(on_major.substr(0, 2), "1,") << on_major;
  ASSERT_EQ(on_replica.substr(0, 2), "2,") << on_replica;
  EXPECT_EQ(on_major.substr(2), on_replica.substr(2)) << "row count, deleted count and LSN agree";

  // A keyed table with a bitmap index, its stores among them on the dying
  // node: rows inserted, some deleted and some keys inserted again, all
  // committed before the death.
  std::string keyed;
  for (int i = 0; i < 6 && keyed.empty(); i++) {
    std::string t = "KEYED" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT PRIMARY KEY, g INT)"), "") << t;
    ASSERT_EQ(query(*s[1], "CREATE INDEX " + t + "_G ON " + t + " (g) INDEXTYPE IS BITMAP"), "") << t;
    std::string id = query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
    if (store_nodes(*s[1], id).find(major) != std::string::npos) keyed = t;
  }
  ASSERT_FALSE(keyed.empty()) << c.output(1);
  std::map<int, int> live;  // id -> g
  auto put = [&](int id, int g) {
    ASSERT_EQ(query(*s[1], "INSERT INTO " + keyed + " VALUES (" + std::to_string(id) + ", " + std::to_string(g) + ")"),
              "")
        << id;
    live[id] = g;
  };
  for (int id = 1; id <= 30; id++) put(id, id % 4);
  EXPECT_EQ(query(*s[1], "DELETE FROM " + keyed + " WHERE MOD(id, 3) = 0"), "");
  for (auto it = live.begin(); it != live.end();) it = it->first % 3 == 0 ? live.erase(it) : std::next(it);
  for (int id : {3, 6, 9}) put(id, 9);
  // A table with a full-text index and one with an R-tree index, the first
  // tablet of each on the dying node, filled past a page through node 2 and
  // thinned through node 3. GEO2 holds GEO's rows without an index: the
  // scan the R-tree's answers are held against.
  const std::string head_node = "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_INDEXES i "
                                "WHERE g.GSTO_NO = i.GSTO_NO AND i.INDEX_NAME = '";
  auto indexed_table = [&](const std::string& base, const std::string& cols, const std::string& index) {
    for (int i = 0; i < 8; i++) {
      std::string t = base + std::to_string(i);
      EXPECT_EQ(query(*s[1], "CREATE TABLE " + t + " " + cols), "") << t;
      EXPECT_EQ(query(*s[1], "CREATE INDEX " + t + "_X ON " + t + " " + index), "") << t;
      if (query(*s[1], head_node + t + "_X'") == major) return t;
    }
    return std::string();
  };
  const std::string docs = indexed_table("DOCS", "(id INT PRIMARY KEY, body VARCHAR(200))",
                                         "(body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
  ASSERT_FALSE(docs.empty()) << "a full-text tablet on node " << major;
  const std::string geo = indexed_table("GEO", "(id INT PRIMARY KEY, p POINT)", "(p) INDEXTYPE IS RTREE");
  ASSERT_FALSE(geo.empty()) << "an R-tree tablet on node " << major;
  ASSERT_EQ(query(*s[1], "CREATE TABLE GEO2 (id INT PRIMARY KEY, p POINT)"), "");
  // A B-tree index whose first tablet's major copy is on the dying node,
  // filled in one open transaction by a session of its replica's node: each
  // entry a served change whose copy is the caller's own, applied there
  // before the statement ends (the tablet's LSNs agree between statements).
  const std::string btx = indexed_table("BTX", "(id INT, v VARCHAR(40))", "(v)");
  ASSERT_FALSE(btx.empty()) << "a B-tree tablet on node " << major;
  constexpr int kBtx = 30;
  {
    std::string g = query(*s[1], "SELECT CAST(i.GSTO_NO AS VARCHAR(12)), CAST(g.NODE_ID2 AS VARCHAR(4)) FROM "
                                 "SYS_GSTORES g, SYS_INDEXES i WHERE g.GSTO_NO = i.GSTO_NO AND i.INDEX_NAME = '" + btx +
                                 "_X'");
    int rep = std::stoi(g.substr(g.find(',') + 1));
    ASSERT_TRUE(rep >= 1 && rep <= 3 && rep != dead) << g;
    const std::string lsn = "SELECT CAST(LSN AS VARCHAR(12)) FROM SYS_STORES WHERE GSTO_NO = " + g.substr(0, g.find(','));
    qvtest::WireClient w(listen_port(c, rep), "127.0.0.1", 120);
    w.put(qvtest::login_text(kPassword));
    ASSERT_EQ(w.get(1), "K");
    ASSERT_EQ(query(w, "SET AUTO_COMMIT TO OFF"), "");
    for (int i = 1; i <= kBtx; i++) {
      ASSERT_EQ(query(w, "INSERT INTO " + btx + " VALUES (" + std::to_string(i) + ", RPAD('" + std::to_string(i * 7919 % 101) +
                             "', 30, 'v'))"),
                "")
          << i;
      EXPECT_EQ(query(*s[rep], lsn), query(*s[dead], lsn)) << "after entry " << i;
    }
    ASSERT_EQ(query(w, "COMMIT"), "");
  }
  constexpr int kDocs = 700;
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "omega"};
  for (int from = 1; from <= kDocs; from += 100) {
    std::string d, g;
    for (int i = from; i < from + 100 && i <= kDocs; i++) {
      d += std::string(d.empty() ? "" : ", ") + "(" + std::to_string(i) + ", '" + words[static_cast<size_t>(i % 5)] +
           " k" + std::to_string(i) + "')";
      g += std::string(g.empty() ? "" : ", ") + "(" + std::to_string(i) + ", POINT(" + std::to_string(i * 37 % 101 - 50) +
           ", " + std::to_string(i * 53 % 97 - 48) + "))";
    }
    ASSERT_EQ(query(*s[2], "INSERT INTO " + docs + " VALUES " + d), "") << from;
    ASSERT_EQ(query(*s[2], "INSERT INTO " + geo + " VALUES " + g), "") << from;
  }
  ASSERT_EQ(query(*s[2], "INSERT INTO GEO2 SELECT * FROM " + geo), "");
  for (const std::string& t : {docs, geo, std::string("GEO2")})
    ASSERT_EQ(query(*s[3], "DELETE FROM " + t + " WHERE MOD(id, 7) = 0"), "") << t;
  // The words of row id: its word of five and "k<id>".
  auto doc_has = [&](int id, const std::string& w) {
    if (id % 7 == 0) return false;
    std::string k = "k" + std::to_string(id);
    return words[static_cast<size_t>(id % 5)] == w || k.rfind(w, 0) == 0;
  };
  // Both indexes' first tablets have a valid replica that is in step.
  for (const std::string& x : {docs + "_X", geo + "_X"}) {
    std::string g = query(*s[1], "SELECT CAST(i.GSTO_NO AS VARCHAR(12)), CAST(g.NODE_ID2 AS VARCHAR(4)) FROM "
                                 "SYS_GSTORES g, SYS_INDEXES i WHERE g.GSTO_NO = i.GSTO_NO AND i.INDEX_NAME = '" + x + "'");
    const std::string stores = "SELECT CAST(STORE_STA AS VARCHAR(2)), CAST(LSN AS VARCHAR(12)) FROM SYS_STORES WHERE "
                               "GSTO_NO = " + g.substr(0, g.find(','));
    int rep = std::stoi(g.substr(g.find(',') + 1));
    ASSERT_TRUE(rep >= 1 && rep <= 3 && rep != dead) << x << ": " << g;
    std::string m = query(*s[dead], stores), r = query(*s[rep], stores);
    EXPECT_EQ(m.substr(0, 2), "1,") << x << ": " << m;
    EXPECT_EQ(r.substr(0, 2), "2,") << x << ": " << r;
    EXPECT_EQ(m.substr(2), r.substr(2)) << x << ": the LSNs agree";
  }
  // An R-tree window against the same window over GEO2, with the number
  // of rows in it.
  auto window = [&](const std::string& pred) {
    auto n = [](const std::string& q) { return "CAST((SELECT COUNT(*) FROM " + q + ") AS VARCHAR(8))"; };
    return "SELECT " + n("(SELECT id FROM " + geo + " WHERE " + pred + " MINUS SELECT id FROM GEO2 WHERE " + pred + ")") +
           ", " + n("(SELECT id FROM GEO2 WHERE " + pred + " MINUS SELECT id FROM " + geo + " WHERE " + pred + ")") +
           ", " + n("GEO2 WHERE " + pred) + " FROM DUAL";
  };
  const std::vector<std::string> windows = {"p BWITHIN BOX(0,0,30,30)", "BOX(-50,-48,-10,0) BCONTAINS p",
                                            "p BINTERSECTS BOX(-5,-5,5,5)", "p BWITHIN BOX(-50,-48,50,48)"};
  std::vector<std::string> windows_want;
  for (const std::string& w : windows) {
    windows_want.push_back(query(*s[1], window(w)));
    ASSERT_EQ(windows_want.back().rfind("0,0,", 0), 0u) << w << ": " << windows_want.back();
    ASSERT_NE(windows_want.back(), "0,0,0") << w;
  }
  // An index-organised table with a tablet whose major copy is on the node
  // that dies, and a table with BLOB and CLOB columns, written and changed
  // through every node; the dying node's session leaves changes of the
  // index-organised table uncommitted.
  const std::string id_of = "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '";
  std::string iot;
  for (int i = 0; i < 8 && iot.empty(); i++) {
    std::string t = "IOTK" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (k INT PRIMARY KEY, v VARCHAR(200)) ORGANIZATION INDEX"), "");
    std::string nodes = store_nodes(*s[1], query(*s[1], id_of + t + "'"));
    if ((";" + nodes + ";").find(";" + major + ";") != std::string::npos) iot = t;
  }
  ASSERT_FALSE(iot.empty()) << "an index-organised tablet on node " << major;
  std::map<int, std::string> iot_rows;
  for (int k = 1; k <= 80; k++) {
    std::string v = "RPAD('" + std::to_string(k) + "', 150, 'k')";
    ASSERT_EQ(query(*s[1 + k % 3], "INSERT INTO " + iot + " VALUES (" + std::to_string(k) + ", " + v + ")"), "") << k;
    iot_rows[k] = std::to_string(k) + std::string(150 - std::to_string(k).size(), 'k');
  }
  for (int k = 2; k <= 80; k += 7) {
    ASSERT_EQ(query(*s[1 + k % 3], "UPDATE " + iot + " SET v = 'u" + std::to_string(k) + "' WHERE k = " +
                                       std::to_string(k)),
              "");
    iot_rows[k] = "u" + std::to_string(k);
  }
  for (int k = 5; k <= 80; k += 11) {
    ASSERT_EQ(query(*s[1 + k % 3], "DELETE FROM " + iot + " WHERE k = " + std::to_string(k)), "");
    iot_rows.erase(k);
  }
  ASSERT_EQ(query(*s[1], "CREATE TABLE LOBS (a INT, b BLOB, c CLOB)"), "");
  const int big = 3 * 8192 + 500;  // several pages of a LOB tablet
  for (int a = 1; a <= 3; a++)
    ASSERT_EQ(query(*s[a], "INSERT INTO LOBS VALUES (" + std::to_string(a) + ", HEXTORAW(REPLICATE('a" +
                               std::to_string(a) + "', " + std::to_string(big) + ")), RPAD('c', " +
                               std::to_string(big + 1000 * a) + ", '" + std::to_string(a) + "'))"),
              "")
        << a;
  ASSERT_EQ(query(*s[2], "UPDATE LOBS SET c = RPAD('z', 40000, 'y') WHERE a = 3"), "");
  ASSERT_EQ(query(*s[3], "UPDATE LOBS SET c = SUBSTR(c, 1, 100) WHERE a = 2"), "");
  // Each LOB's length and its whole content against the value written
  // (COMPARE answers 0 for equal contents).
  const std::string B = std::to_string(big);
  const std::string lobs =
      "SELECT CAST(a AS VARCHAR(4)), CAST(LENGTH(b) AS VARCHAR(8)), CAST(LENGTH(c) AS VARCHAR(8)), "
      "CAST(COMPARE(b, HEXTORAW(REPLICATE(CASE a WHEN 1 THEN 'a1' WHEN 2 THEN 'a2' ELSE 'a3' END, " + B +
      "))) AS VARCHAR(4)), CAST(COMPARE(c, CASE a WHEN 1 THEN RPAD('c', " + std::to_string(big + 1000) +
      ", '1') WHEN 2 THEN RPAD('c', 100, '2') ELSE RPAD('z', 40000, 'y') END) AS VARCHAR(4)) FROM LOBS ORDER BY a";
  const std::string lobs_want = query(*s[1], lobs);
  ASSERT_EQ(lobs_want, "1," + B + "," + std::to_string(big + 1000) + ",0,0;2," + B + ",100,0,0;3," + B + ",40000,0,0");
  const std::string iot_all = "SELECT CAST(k AS VARCHAR(4)), v FROM " + iot + " ORDER BY k";
  std::string iot_want;
  for (const auto& [k, v] : iot_rows) iot_want += (iot_want.empty() ? "" : ";") + std::to_string(k) + "," + v;
  ASSERT_EQ(query(*s[1], iot_all), iot_want);
  ASSERT_EQ(query(*s[dead], "SET AUTO_COMMIT TO OFF"), "");
  ASSERT_EQ(query(*s[dead], "INSERT INTO " + iot + " VALUES (1000, 'never')"), "");
  ASSERT_EQ(query(*s[dead], "UPDATE " + iot + " SET v = 'never' WHERE k = 3"), "");
  ASSERT_EQ(query(*s[dead], "DELETE FROM " + iot + " WHERE k = 4"), "");

  // A table whose replica copy is on the dying node, filled 10,000 rows a
  // statement (INSERT ... SELECT) from the other survivor's session while
  // the node dies: the statement in flight is rolled back whole and fails
  // with 1125, every other one is there whole.
  const int bulk_node = dead == 2 ? 3 : 2;
  std::string bulk;
  for (int i = 0; i < 8 && bulk.empty(); i++) {
    std::string t = "BULK" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (b INT, v INT)"), "") << t;
    std::string got = query(*s[1], copies + t + "'");
    std::string m = got.substr(0, got.find(','));
    std::string r = got.substr(got.find(',') + 1);
    if (m != major && r.substr(0, r.find(',')) == major) bulk = t;
  }
  ASSERT_FALSE(bulk.empty()) << "a table with its replica on node " << major;
  ASSERT_EQ(query(*s[1], "CREATE TABLE SRC (a INT)"), "");
  for (int a = 0; a < 100; a += 10) {
    std::string values;
    for (int k = a; k < a + 10; k++) values += (k > a ? "), (" : "") + std::to_string(k);
    ASSERT_EQ(query(*s[1], "INSERT INTO SRC VALUES (" + values + ")"), "");
  }
  std::map<int, std::string> bulk_results;  // statement -> its answer

  // A table whose rows' major copy is on the dying node, written 100 rows
  // a transaction by a second session of node 1: rows too long for one
  // block (their tails in overflow) and a CLOB each.
  std::string wide, wide_gsto;
  for (int i = 0; i < 8 && wide.empty(); i++) {
    std::string t = "WIDE" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT, b VARCHAR(6000), c CLOB)"), "") << t;
    std::string got = query(*s[1], copies + t + "'");
    if (got.substr(0, got.find(',')) == major) wide = t, wide_gsto = got.substr(got.rfind(',') + 1);
  }
  ASSERT_FALSE(wide.empty()) << "a table with its major copy on node " << major;
  qvtest::WireClient tx(listen_port(c, 1), "127.0.0.1", 120);
  tx.put(qvtest::login_text(kPassword));
  ASSERT_EQ(tx.get(1), "K");
  const std::string wide_bad = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + wide + " WHERE b <> RPAD(TO_CHAR(id), "
                               "5000, 'o') OR COMPARE(c, RPAD(TO_CHAR(id), 12000, 'l')) <> 0";

  // The ledgers of both streams: rows 1 to 19 of the first were committed
  // above.
  qvtest::Ledger stream, batches;
  for (int a = 1; a <= 19; a++) stream.rows[a] = qvtest::Outcome::committed;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{20}, batches_sent{0};
  std::thread writer([&] {
    for (int a = 21; !stop.load() && a < 100000; a++) {
      sent = a;
      qvtest::record(stream, a, qvtest::ask(*s[1], "INSERT INTO " + table + " VALUES (" + std::to_string(a) + ", 'w')"));
    }
  });
  std::thread batcher([&] {
    qvtest::ask(tx, "SET AUTO_COMMIT TO OFF");
    for (int from = 1; !stop.load() && from < 100000; from += 100) {
      std::vector<int> keys;
      qvtest::Answer a;
      for (int k = from; k < from + 100; k++) {
        const std::string v = std::to_string(k);
        keys.push_back(k);
        a = qvtest::ask(tx, "INSERT INTO " + wide + " VALUES (" + v + ", RPAD('" + v + "', 5000, 'o'), RPAD('" + v +
                                "', 12000, 'l'))");
        if (a.outcome != qvtest::Outcome::committed) break;
      }
      if (a.outcome == qvtest::Outcome::committed) a = qvtest::ask(tx, "COMMIT");
      else if (a.outcome == qvtest::Outcome::failed) qvtest::ask(tx, "ROLLBACK");
      qvtest::record(batches, keys, a);
      batches_sent++;
    }
  });
  std::atomic<bool> bulk_in_flight{false};
  std::thread bulker([&] {
    for (int b = 1; !stop.load() && b <= 40; b++) {
      bulk_in_flight = true;
      bulk_results[b] = query(*s[bulk_node], "INSERT INTO " + bulk + " SELECT " + std::to_string(b) +
                                                 ", x.a * 100 + y.a FROM SRC x, SRC y");
    }
  });
  while (sent.load() < 60 || !bulk_in_flight.load() || batches_sent.load() < 1) usleep(10000);
  // Into the first statement's rows.
  usleep(200000);
  c.kill_node(dead);
  for (int id = 1; id <= 3; id++) {
    if (id == dead) continue;
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node " + major + " deaded done.", 1, kDeath)) << id << c.events(id);
  }
  // A few more rows after the switch, then the count.
  int after = sent.load() + 5;
  for (int i = 0; i < 300 && sent.load() < after; i++) usleep(100000);
  stop = true;
  writer.join();
  bulker.join();
  batcher.join();
  {
    std::map<int, int> counts;
    std::string got = query(*s[1], "SELECT CAST(b AS VARCHAR(8)), CAST(COUNT(*) AS VARCHAR(8)) FROM " + bulk +
                                        " GROUP BY b ORDER BY b");
    ASSERT_EQ(got.rfind("E:", 0), std::string::npos) << got;
    for (size_t at = 0; at < got.size();) {
      size_t end = got.find(';', at);
      if (end == std::string::npos) end = got.size();
      std::string row = got.substr(at, end - at);
      counts[atoi(row.c_str())] = atoi(row.c_str() + row.find(',') + 1);
      at = end + 1;
    }
    int rolled_back = 0;
    for (const auto& [b, r] : bulk_results) {
      int n = counts.count(b) ? counts[b] : 0;
      if (r.empty()) {
        EXPECT_EQ(n, 10000) << "acknowledged statement " << b;
      } else if (r.rfind("E:[E22001]", 0) == 0) {
        EXPECT_EQ(n, 0) << "failed statement " << b << " left rows";
        rolled_back++;
      } else {
        EXPECT_TRUE(n == 0 || n == 10000) << "statement " << b << " in part: " << n << "; " << r;
      }
    }
    for (const auto& [b, n] : counts) EXPECT_TRUE(bulk_results.count(b)) << "rows of statement " << b << " never sent";
    EXPECT_GE(rolled_back, 1) << "the statement in flight at the death fails with 1125" << c.output(bulk_node);
  }
  std::string rows = query(*s[1], "SELECT CAST(a AS VARCHAR(8)) FROM " + table + " ORDER BY a");
  ASSERT_EQ(rows.rfind("E:", 0), std::string::npos) << rows;
  for (int id = 1; id <= 3; id++) {
    if (id == dead) continue;
    EXPECT_EQ(rows_faults(stream, *s[id], table, "a", id), "");
    EXPECT_EQ(rows_faults(batches, *s[id], wide, "id", id), "");
    EXPECT_EQ(query(*s[id], wide_bad), "0") << id;
  }
  EXPECT_GT(qvtest::counts(stream).committed, 60) << "rows are acknowledged after the switch; " << stream.first_error
                                                  << c.output(1);
  EXPECT_GT(qvtest::counts(batches).committed, 99) << batches.first_error;
  EXPECT_EQ(query(*s[kept], sta).substr(0, 2), "1,") << "the replica is the major copy now";

  // The keyed table on a survivor: the index answers equal the model, a
  // deleted key goes in again and a live one is refused.
  struct Pick {
    std::string where;
    std::function<bool(int, int)> holds;
  };
  const std::vector<Pick> picks = {
      {"id < 10", [](int id, int) { return id < 10; }},
      {"id BETWEEN 5 AND 20", [](int id, int) { return id >= 5 && id <= 20; }},
      {"id = 12", [](int id, int) { return id == 12; }},
      {"g = 9", [](int, int g) { return g == 9; }},
      {"g = 1", [](int, int g) { return g == 1; }},
      {"g = 0 AND id > 10", [](int id, int g) { return g == 0 && id > 10; }},
  };
  for (const Pick& p : picks) {
    std::string want;
    for (const auto& [id, g] : live)
      if (p.holds(id, g)) want += (want.empty() ? "" : ";") + std::to_string(id);
    EXPECT_EQ(query(*s[kept], "SELECT CAST(id AS VARCHAR(8)) FROM " + keyed + " WHERE " + p.where + " ORDER BY id"),
              want)
        << p.where;
  }
  EXPECT_EQ(query(*s[kept], "INSERT INTO " + keyed + " VALUES (12, 2)"), "") << "a deleted key";
  live[12] = 2;
  EXPECT_EQ(query(*s[kept], "INSERT INTO " + keyed + " VALUES (3, 2)").rfind("E:[E13001]", 0), 0u) << "a live key";
  const std::string count = std::to_string(live.size());
  EXPECT_EQ(query(*s[kept], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + keyed), count);
  EXPECT_EQ(query(*s[kept], "CREATE FUNCTION ck_idx(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                            "BLDIN_CHECK_INDEX"),
            "");
  // The check counts the B-tree index (the primary key's) alone.
  EXPECT_EQ(query(*s[kept], "SELECT CAST(ck_idx('" + keyed + "', NULL) AS VARCHAR(4))"), "1");
  const std::string idx = "Idx(" + keyed + ".PK_";
  ASSERT_TRUE(c.wait_text(kept, "out.txt", idx, 1, kStart)) << c.output(kept);
  const std::string checked = c.output(kept).substr(c.output(kept).find(idx));
  EXPECT_NE(checked.substr(0, checked.find('\r')).find(") total_irow_num=" + count), std::string::npos) << checked;
  // The B-tree index filled through its replica's node holds every entry.
  EXPECT_EQ(query(*s[kept], "SELECT CAST(ck_idx('" + btx + "', NULL) AS VARCHAR(4))"), "1");
  const std::string bidx = "Idx(" + btx + "." + btx + "_X)";
  ASSERT_TRUE(c.wait_text(kept, "out.txt", bidx, 1, kStart)) << c.output(kept);
  const std::string bchecked = c.output(kept).substr(c.output(kept).find(bidx));
  EXPECT_EQ(bchecked.substr(0, bchecked.find('\r')), bidx + " total_irow_num=" + std::to_string(kBtx)) << bchecked;
  EXPECT_EQ(c.output(kept).find("belet area cross"), std::string::npos) << c.output(kept);

  // The full-text and R-tree indexes on the survivor: each answer equals
  // the rows' own words and a scan of GEO2; a row added there is found.
  for (const std::string& w : {std::string("alpha"), std::string("omega"), std::string("k12"), std::string("k699")}) {
    std::string want;
    for (int id = 1; id <= kDocs; id++)
      if (doc_has(id, w)) want += (want.empty() ? "" : ";") + std::to_string(id);
    EXPECT_EQ(query(*s[kept], "SELECT CAST(id AS VARCHAR(8)) FROM " + docs + " WHERE CONTAINS(body, '" + w +
                                  "') ORDER BY id"),
              want)
        << w;
  }
  for (size_t i = 0; i < windows.size(); i++)
    EXPECT_EQ(query(*s[kept], window(windows[i])), windows_want[i]) << windows[i];
  EXPECT_EQ(query(*s[kept], "INSERT INTO " + docs + " VALUES (7, 'zeta')"), "") << "a deleted key";
  EXPECT_EQ(query(*s[kept], "SELECT CAST(id AS VARCHAR(8)) FROM " + docs + " WHERE CONTAINS(body, 'zeta')"), "7");
  EXPECT_EQ(query(*s[kept], "INSERT INTO " + geo + " VALUES (7, POINT(1000, 1000))"), "");
  EXPECT_EQ(query(*s[kept], "SELECT CAST(id AS VARCHAR(8)) FROM " + geo + " WHERE p BWITHIN BOX(999,999,1001,1001)"),
            "7");

  // Every LOB whole, the committed index-organised rows and nothing of the
  // dead node's open transaction, on each survivor.
  for (int id = 1; id <= 3; id++) {
    if (id == dead) continue;
    EXPECT_EQ(query(*s[id], lobs), lobs_want) << id;
    EXPECT_EQ(query(*s[id], iot_all), iot_want) << id;
  }

  // The dead node started again: its stale copy of the ledger is invalid
  // on a live node, so the master's store maintenance copies it again from
  // the major. It was copy 0: it becomes the major again, the survivor's
  // copy a replica, both with the same rows and LSN.
  // Its first repair is cut half way through the blocks it receives (the
  // node killed there): it is dead once more, nothing committed is lost,
  // and started again it is repaired whole.
  c.set_env(dead, "QV_KILL_POINT=store_copy_received_half");
  c.start(dead);
  int status = c.wait_exit(dead, 3 * kDeath);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << c.output(dead);
  for (int id = 1; id <= 3; id++) {
    if (id == dead) continue;
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node " + major + " deaded done.", 2, kDeath)) << id << c.events(id);
    EXPECT_EQ(rows_faults(stream, *s[id], table, "a", id), "");
    EXPECT_EQ(rows_faults(batches, *s[id], wide, "id", id), "");
  }
  c.set_env(dead, "");
  const std::string out_before = c.output(dead);
  c.start(dead);
  ASSERT_TRUE(c.wait_text(dead, "QVLOG/EVENT.LOG", "Node " + major + " joined.",
                          LocalCluster::count(c.events(dead), "Node " + major + " joined.") + 1, kStart))
      << c.output(dead);
  ASSERT_TRUE(c.wait_started(dead, LocalCluster::count(out_before, "All service started.") + 1, kStart))
      << c.output(dead);
  ASSERT_TRUE(c.wait_text(dead, "out.txt", "Listening at port", LocalCluster::count(out_before, "Listening at port") + 1,
                          kStart))
      << c.output(dead);
  ASSERT_EQ(log_in(c, s, dead), "K") << c.output(dead);
  // The repair that copied the ledger's store: the one cut short by the
  // kill, if that was this store's, copied nothing.
  const std::string repaired = "Repaire gstore " + gsto + " from(" + replica + ",";
  auto copied_line = [&] {
    const std::string trace = c.trace(1);
    for (size_t at = trace.find(repaired); at != std::string::npos; at = trace.find(repaired, at + 1)) {
      std::string l = trace.substr(at, trace.find('\n', at) - at);
      if (l.find("nocopy") == std::string::npos) return l;
    }
    return std::string();
  };
  std::string line;
  for (int waited = 0; (line = copied_line()).empty() && waited < 3 * kDeath; waited += 500) usleep(500000);
  ASSERT_FALSE(line.empty()) << "data was copied: " << c.trace(1);
  EXPECT_NE(line.find(" to(" + major + ","), std::string::npos) << line;
  for (int i = 0; i < 600; i++) {
    on_major = query(*s[dead], sta), on_replica = query(*s[kept], sta);
    if (on_major.substr(0, 2) == "1," && on_replica.substr(0, 2) == "2," && on_major.substr(2) == on_replica.substr(2))
      break;
    usleep(100000);
  }
  EXPECT_EQ(on_major.substr(0, 2), "1,") << on_major;
  EXPECT_EQ(on_replica.substr(0, 2), "2,") << on_replica;
  EXPECT_EQ(on_major.substr(2), on_replica.substr(2)) << "row count, deleted count and LSN agree";
  EXPECT_EQ(query(*s[dead], "SELECT CAST(a AS VARCHAR(8)) FROM " + table + " ORDER BY a"), rows);
  EXPECT_EQ(query(*s[kept], "SELECT CAST(a AS VARCHAR(8)) FROM " + table + " ORDER BY a"), rows);
  // Both tables' copies hold the same live rows, and the wide one's rows
  // read from every node are those committed.
  ASSERT_EQ(make_store_sum(*s[1]), "");
  EXPECT_EQ(wait_copies_agree(s, gsto, 2, 60000), "");
  EXPECT_EQ(wait_copies_agree(s, wide_gsto, 2, 60000), "");
  for (int id = 1; id <= 3; id++) {
    EXPECT_EQ(rows_faults(batches, *s[id], wide, "id", id), "");
    EXPECT_EQ(query(*s[id], wide_bad), "0") << id;
  }
  qvtest::LedgerCounts n = qvtest::counts(stream), m = qvtest::counts(batches);
  printf("ledger: %d committed, %d failed, %d unknown rows one by one; %d, %d, %d in transactions of 100\n",
         n.committed, n.failed, n.unknown, m.committed, m.failed, m.unknown);

  // The ledger's major copy moved by hand to the third node and back, three
  // times: each time every node names the same copies, the new node holds
  // the store as major in step with the replica, and every node reads the
  // committed rows at its first read right after the move and again after
  // a row added on the new node. Arguments that name no move answer the
  // parameter-error text.
  const int third = 6 - dead - kept;
  ASSERT_EQ(query(*s[1], "CREATE FUNCTION mv_sto(g INTEGER, c INTEGER, n INTEGER) RETURN VARCHAR AS LANGUAGE C NAME "
                         "BLDIN_MIGRATE_STORE"),
            "");
  ASSERT_EQ(query(*s[1], "SET ENABLE_FAULT_INJECT TO TRUE"), "");
  const std::string para = "ERR:para error.";
  struct Refused {
    std::string args, why;
  };
  for (const Refused& r : std::vector<Refused>{{gsto + ", 0, " + std::to_string(kept), "the target holds a copy"},
                                               {gsto + ", 3, " + std::to_string(third), "no copy 3"},
                                               {gsto + ", 0, 9", "an unknown node"},
                                               {"1, 0, " + std::to_string(third), "a fixed store"},
                                               {"NULL, 0, " + std::to_string(third), "no store"}})
    EXPECT_EQ(query(*s[1], "SELECT mv_sto(" + r.args + ")"), para) << r.why;
  // (SYS_GSTORES as the serving master lists them.)
  const std::string named = "SELECT CAST(NODE_ID1 AS VARCHAR(4)), CAST(STORE_NO1 AS VARCHAR(12)), CAST(NODE_ID2 AS "
                            "VARCHAR(4)), CAST(STORE_NO2 AS VARCHAR(12)) FROM SYS_GSTORES WHERE GSTO_NO = " + gsto;
  std::string want_rows = rows;
  int added = 200000;
  const std::string all_rows = "SELECT CAST(a AS VARCHAR(8)) FROM " + table + " ORDER BY a";
  // Read once on every node: a record cached before the move must not read
  // the source's store (its drop delayed) as if it held the rows.
  auto rows_on_every_node = [&](const std::string& when) {
    for (int id = 1; id <= 3; id++) EXPECT_EQ(query(*s[id], all_rows), want_rows) << "node " << id << " " << when;
  };
  for (int round = 1; round <= 3; round++) {
    for (int to : {third, dead}) {
      const std::string when = "after move " + std::to_string(round) + " to node " + std::to_string(to);
      const std::string before = query(*s[1], named);
      const std::string from = before.substr(0, before.find(','));
      std::string rest = before.substr(before.find(',') + 1);
      const std::string from_sto = rest.substr(0, rest.find(','));
      // The group lock is not waited for: a busy group answers a time-out.
      std::string moved;
      for (int i = 0; i < 50; i++) {
        moved = query(*s[1], "SELECT mv_sto(" + gsto + ", 0, " + std::to_string(to) + ")");
        if (moved.find("lock timeout") == std::string::npos) break;
        usleep(200000);
      }
      ASSERT_EQ(moved,
                "Migrate store gsto=" + gsto + " src_nid=" + from + " src_sto=" + from_sto +
                    " targ_nid=" + std::to_string(to) + " ")
          << when << c.output(1);
      rows_on_every_node(when);
      const std::string after = query(*s[1], named);
      EXPECT_EQ(after.substr(0, after.find(',')), std::to_string(to)) << after;
      EXPECT_EQ(after.substr(after.find(',', after.find(',') + 1) + 1), rest.substr(rest.find(',') + 1))
          << "the replica stays";
      EXPECT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Migrate store gsto=" + gsto + " src_nid=" + from, round, kStart))
          << c.events(1);
      ASSERT_EQ(query(*s[to], "INSERT INTO " + table + " VALUES (" + std::to_string(++added) + ", 'm')"), "") << when;
      want_rows += ";" + std::to_string(added);
      // (The source's store waits for its delayed drop: the new one by number.)
      std::string new_sto = after.substr(after.find(',') + 1);
      new_sto = new_sto.substr(0, new_sto.find(','));
      on_major = query(*s[to], sta + " AND STORE_NO = " + new_sto), on_replica = query(*s[kept], sta);
      EXPECT_EQ(on_major.substr(0, 2), "1,") << "node " << to << ": " << on_major;
      EXPECT_EQ(on_replica.substr(0, 2), "2,") << on_replica;
      EXPECT_EQ(on_major.substr(2), on_replica.substr(2)) << "row count, deleted count and LSN agree";
      rows_on_every_node(when + ", a row added there");
    }
  }
}

// A B-tree tablet filled until it splits, its major copy on node 3, which
// is killed between the streams of the split's two halves (QV_KILL_POINT in
// node 3 alone): the split ends on the replica made major, and every
// acknowledged row has its entry. With node 3 gone for good, the store
// maintenance places the first tablet's lost copy on the other survivor.
TEST(Cluster, ATabletSplitWhoseNodeDiesBetweenItsHalvesEndsOnTheReplica) {
  qvtest::ClusterOptions o = options();
  for (int id : {1, 2, 3}) o.ini[id] = "default_copy_num = 2;\nrsync_thd_num = 4;";
  o.env[3] = "QV_KILL_POINT=tablet_split_halves";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  const std::string head_node = "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_INDEXES i "
                                "WHERE g.GSTO_NO = i.GSTO_NO AND i.INDEX_NAME = '";
  std::string table;
  for (int i = 0; i < 8 && table.empty(); i++) {
    std::string t = "HALVES" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT, k VARCHAR(900))"), "") << t;
    ASSERT_EQ(query(*s[1], "CREATE INDEX " + t + "_K ON " + t + " (k)"), "") << t;
    if (query(*s[1], head_node + t + "_K'") == "3") table = t;
  }
  ASSERT_FALSE(table.empty()) << "a key tablet on node 3";
  const std::string gsto = query(*s[1], "SELECT CAST(GSTO_NO AS VARCHAR(12)) FROM SYS_INDEXES WHERE INDEX_NAME = '" +
                                            table + "_K'");
  const std::string nodes_of = "SELECT CAST(NODE_ID1 AS VARCHAR(4)), CAST(NODE_ID2 AS VARCHAR(4)) FROM SYS_GSTORES "
                               "WHERE GSTO_NO = " + gsto;
  const std::string before = query(*s[1], nodes_of);
  ASSERT_EQ(before.substr(0, 2), "3,") << before;
  ASSERT_TRUE(before == "3,1" || before == "3,2") << before;
  const std::string tablets = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM SYS_GSTORES WHERE GSTO_NO = (SELECT GSTO_NO "
                              "FROM SYS_INDEXES WHERE INDEX_NAME = '" + table + "_K') OR HEAD_NO = (SELECT GSTO_NO "
                              "FROM SYS_INDEXES WHERE INDEX_NAME = '" + table + "_K')";
  const std::string one_tablet = query(*s[1], tablets);
  ASSERT_EQ(query(*s[1], "INSERT INTO " + table + " VALUES (1, RPAD('1', 900, 'k'))"), "");
  // Doubling through node 1 until the tablet splits; the statement the
  // death cuts short is rolled back and made again once node 3 is gone.
  qvtest::Ledger l;
  l.rows[1] = qvtest::Outcome::committed;
  int rows = 1;
  bool died = false;
  for (int round = 0; round < 16 && (!died || query(*s[1], tablets) == one_tablet); round++) {
    const std::string n = std::to_string(rows);
    qvtest::Answer a = qvtest::ask(*s[1], "INSERT INTO " + table + " SELECT id + " + n + ", RPAD(TO_CHAR(id + " + n +
                                              "), 900, 'k') FROM " + table + " WHERE id <= " + n);
    std::vector<int> keys;
    for (int k = rows + 1; k <= 2 * rows; k++) keys.push_back(k);
    qvtest::record(l, keys, a);
    const std::string r = a.outcome == qvtest::Outcome::committed ? "" : "E:" + a.error;
    if (!died && (!r.empty() || c.events(1).find("Node 3 deaded.") != std::string::npos)) {
      died = true;
      for (int id : {1, 2})
        ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << r << c.events(id);
    }
    // Cut short: the node's death or the tablet's switch to its replica.
    if (r.empty()) rows *= 2;
    else
      ASSERT_TRUE(died && (r.rfind("E:[E22001]", 0) == 0 || r.rfind("E:[E19198]", 0) == 0)) << round << ": " << r;
  }
  ASSERT_TRUE(died) << "node 3 reached the split";
  ASSERT_NE(query(*s[1], tablets), one_tablet) << "the split ended";
  // Every row and its entry, from both survivors.
  const std::string count = std::to_string(rows);
  for (int id : {1, 2}) {
    EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
    EXPECT_EQ(query(*s[id], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + table), count) << id;
    for (int k : {1, rows / 3, rows / 2, rows / 2 + 1, rows - 1, rows})
      EXPECT_EQ(query(*s[id], "SELECT CAST(id AS VARCHAR(8)) FROM " + table + " WHERE k = RPAD('" + std::to_string(k) +
                                  "', 900, 'k')"),
                std::to_string(k))
          << "node " << id << ", row " << k;
  }
  EXPECT_EQ(query(*s[1], "CREATE FUNCTION ck_idx(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                         "BLDIN_CHECK_INDEX"),
            "");
  EXPECT_EQ(query(*s[1], "SELECT CAST(ck_idx('" + table + "', NULL) AS VARCHAR(4))"), "1");
  const std::string idx = "Idx(" + table + "." + table + "_K)";
  ASSERT_TRUE(c.wait_text(1, "out.txt", idx, 1, kStart)) << c.output(1);
  const std::string checked = c.output(1).substr(c.output(1).find(idx));
  // One entry per row: none lost, none left of the statement cut short.
  const std::string line = checked.substr(0, checked.find('\r'));
  const size_t at = line.find(" total_irow_num=");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_EQ(atol(line.c_str() + at + strlen(" total_irow_num=")), rows) << line;
  EXPECT_EQ(c.output(1).find("BtIdx belet area cross"), std::string::npos);

  // Node 3 stays dead and the key's first tablet has one live copy left:
  // the master's store maintenance places the lost copy on the other
  // survivor, copied from the one left, and the two are in step. The first
  // half keeps the number but got new stores in the split, its second copy
  // on either survivor (not always the old tablet's).
  const std::string placed = "Repaire gstore " + gsto + " from(";
  ASSERT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", placed, 1, 3 * kDeath)) << before << "\n" << c.trace(1);
  std::string repair = c.trace(1).substr(c.trace(1).find(placed));
  repair = repair.substr(0, repair.find('\n'));
  const std::string left = repair.substr(placed.size(), 1), other = left == "1" ? "2" : "1";
  ASSERT_TRUE(left == "1" || left == "2") << repair;
  EXPECT_NE(repair.find(" to(" + other + ",0,"), std::string::npos)
      << "a new store on node " << other << ": " << repair;
  EXPECT_EQ(repair.find("nocopy"), std::string::npos) << repair;
  // The copies' own stores: a delay-dropped store of the record may be
  // listed beside them until its drop is due.
  const std::string store_nos = "SELECT CAST(STORE_NO1 AS VARCHAR(12)), CAST(STORE_NO2 AS VARCHAR(12)) FROM "
                                "SYS_GSTORES WHERE GSTO_NO = " + gsto;
  auto sta = [&](const std::string& node, const std::string& store) {
    return query(*s[std::stoi(node)], "SELECT CAST(STORE_STA AS VARCHAR(2)), CAST(ROW_NUM AS VARCHAR(8)), CAST(LSN "
                                      "AS VARCHAR(12)) FROM SYS_STORES WHERE GSTO_NO = " + gsto +
                                          " AND STORE_NO = " + (store.empty() ? "0" : store));
  };
  std::string after, on_new, on_left;
  for (int i = 0; i < 600; i++) {
    after = query(*s[1], nodes_of);
    std::string nos = query(*s[1], store_nos);
    on_new = sta(other, nos.substr(0, nos.find(','))), on_left = sta(left, nos.substr(nos.find(',') + 1));
    if (after == other + "," + left && on_new.substr(0, 2) == "1," && on_new.size() > 2 &&
        on_left == "2," + on_new.substr(2))
      break;
    usleep(100000);
  }
  EXPECT_EQ(after, other + "," + left) << "copy 0 placed on node " << other;
  EXPECT_EQ(on_new.substr(0, 2), "1,") << "the placed copy 0 is the major: " << on_new;
  EXPECT_EQ(on_left, "2," + (on_new.size() > 2 ? on_new.substr(2) : "")) << "a replica in step: " << on_new;
  for (int id : {1, 2})
    EXPECT_EQ(query(*s[id], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + table + " WHERE k > '0'"), count) << id;
}

// Copy count 2, a table's copies on nodes 2 and 3. Node 2 killed while a
// client of node 1 writes: the rows go on on node 3 alone. Node 2 started
// again, node 3 sends it the repair copy and is killed half way through
// (QV_KILL_POINT in node 3 alone): the half-made copy never serves, a read
// either fails with a numbered error or gives the committed rows. Node 3
// started again, the copies are repaired to equal content and every
// committed row is there once on every node.
TEST(Cluster, AStoreCopyWhoseSenderDiesHalfWayServesNothingUntilRepaired) {
  qvtest::ClusterOptions o = options();
  for (int id : {1, 2, 3}) o.ini[id] = "default_copy_num = 2;\nrsync_thd_num = 4;\nsafely_copy_num = 1;";
  o.env[3] = "QV_KILL_POINT=store_copy_sent_half";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  // The replica goes to a node drawn at random: about one table in three
  // lands on nodes 2 and 3, so 40 tries miss with a chance below 1e-6.
  auto found = table_with_copies(*s[1], "SENT", "(id INT, v VARCHAR(3000))", 40, [](const std::string& r) {
    return r.rfind("3,2,", 0) == 0 || r.rfind("2,3,", 0) == 0;
  });
  std::string table = found.first, gsto = found.second;
  ASSERT_FALSE(table.empty()) << "a table with its copies on nodes 2 and 3";
  qvtest::Ledger l;
  int next = 1;
  auto write = [&](int n) {
    for (int k = 0; k < n; k++, next++)
      qvtest::record(l, next, qvtest::ask(*s[1], "INSERT INTO " + table + " VALUES (" + std::to_string(next) +
                                                    ", RPAD('" + std::to_string(next) + "', 2500, 'x'))"));
  };
  write(40);
  c.kill_node(2);
  write(20);
  for (int id : {1, 3})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 2 deaded done.", 1, kDeath)) << id << c.events(id);
  write(40);
  EXPECT_EQ(rows_faults(l, *s[1], table, "id", 1), "");
  c.start(2);
  int status = c.wait_exit(3, 3 * kDeath);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << c.output(3) << c.trace(1);
  for (int id : {1, 2})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  ASSERT_TRUE(c.wait_text(2, "out.txt", "Listening at port", 2, kStart)) << c.output(2);
  ASSERT_EQ(log_in(c, s, 2), "K") << c.output(2);
  // Its only whole copy gone, the table answers a numbered error or the
  // committed rows, never the half copy's.
  for (int id : {1, 2}) {
    qvtest::Answer a = qvtest::ask(*s[id], "SELECT CAST(id AS VARCHAR(12)) FROM " + table);
    if (a.outcome == qvtest::Outcome::committed) EXPECT_EQ(qvtest::ledger_faults(l, qvtest::keys_of(a)), "") << id;
    else EXPECT_EQ(a.outcome, qvtest::Outcome::failed) << id << ": " << a.error;
  }
  c.set_env(3, "");
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "QVLOG/EVENT.LOG", "Node 3 joined.", 1, kStart)) << c.output(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "Listening at port", 2, kStart)) << c.output(3);
  ASSERT_EQ(log_in(c, s, 3), "K") << c.output(3);
  // Back with the latest copy, node 3 serves the table again.
  qvtest::Answer back;
  for (int waited = 0; waited < 30000; waited += 500) {
    back = qvtest::ask(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + table);
    if (back.outcome == qvtest::Outcome::committed) break;
    usleep(500000);
  }
  ASSERT_EQ(back.outcome, qvtest::Outcome::committed) << back.error;
  ASSERT_EQ(make_store_sum(*s[1]), "");
  EXPECT_EQ(wait_copies_agree(s, gsto, 2, 3 * kDeath), "") << c.trace(1);
  write(10);
  for (int id = 1; id <= 3; id++) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  EXPECT_EQ(wait_copies_agree(s, gsto, 2, 60000), "");
  qvtest::LedgerCounts n = qvtest::counts(l);
  EXPECT_GE(n.committed, 100) << l.first_error;
  printf("ledger: %d committed, %d failed, %d unknown\n", n.committed, n.failed, n.unknown);
}

// A slowly modified table read on a node that holds no copy of it: the read
// asks for a local duplicate, which the group master has the major copy's
// node build and stream. Its receiver (node 2) is killed half way through
// the stream, then, on the next request, its sender (node 3, the major).
// No half-made duplicate is kept or read, every node reads the ledger's
// rows, a later request builds the duplicate whole from the new major, a
// write leaves it gone or whole, never stale; node 3 back, every copy
// agrees (a duplicate's checksum: STORE_SUM(-g) on its node).
TEST(Cluster, ADuplicateBuildKilledOnEitherSideLeavesNoDuplicate) {
  qvtest::ClusterOptions o = options();
  for (int id : {1, 2, 3}) o.ini[id] = "default_copy_num = 2;\nsafely_copy_num = 1;";
  o.env[2] = "QV_KILL_POINT=store_dup_received_half";
  // Its first pass is the build the receiver's death cuts.
  o.env[3] = "QV_KILL_POINT=store_dup_sent_half:2";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  // Copies on nodes 3 (major) and 1: about one table in six.
  auto found = table_with_copies(*s[1], "DUPT", "(id INT, v VARCHAR(300))", 60,
                                 [](const std::string& r) { return r.rfind("3,1,", 0) == 0; });
  std::string table = found.first, gsto = found.second;
  ASSERT_FALSE(table.empty()) << "a table with its major copy on node 3 and its replica on node 1";
  ASSERT_EQ(query(*s[1], "ALTER TABLE " + table + " SET SLOW MODIFY ON"), "");
  ASSERT_EQ(make_store_sum(*s[1]), "");
  qvtest::Ledger l;
  int next = 1;
  auto write = [&](int n) {
    for (int k = 0; k < n; k++, next++)
      qvtest::record(l, next, qvtest::ask(*s[1], "INSERT INTO " + table + " VALUES (" + std::to_string(next) +
                                                    ", RPAD('" + std::to_string(next) + "', 200, 'd'))"));
  };
  auto dup_sum = [&] { return query(*s[2], "SELECT STORE_SUM(-" + gsto + ")"); };
  // The live rows of node id's copy.
  auto copy_sum = [&](int id) {
    return query(*s[id], "SELECT STORE_SUM(STORE_NO) FROM SYS_STORES WHERE GSTO_NO = " + gsto +
                             " AND STORE_STA IN (1, 2)");
  };
  // Node 2's duplicate once its reads (each asks for one) have it built.
  auto wait_dup = [&] {
    std::string d;
    for (int waited = 0; waited < kDeath && (d = dup_sum()) == "NULL"; waited += 1000) {
      EXPECT_EQ(rows_faults(l, *s[2], table, "id", 2), "");
      usleep(1000000);
    }
    return d;
  };
  auto counts_agree = [&](std::initializer_list<int> ids) {
    std::string f, first;
    for (int id : ids) {
      std::string n = query(*s[id], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM " + table);
      if (first.empty()) first = n;
      if (n != first) f += "node " + std::to_string(id) + " counts " + n + ", not " + first + "\n";
    }
    return f;
  };
  write(30);

  // The receiver: node 2's read queues the request and answers from the
  // major; its maintenance has the build made and node 2 dies in it.
  EXPECT_EQ(rows_faults(l, *s[2], table, "id", 2), "");
  int status = c.wait_exit(2, 3 * kDeath);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << c.output(2) << c.trace(1);
  for (int id : {1, 3})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 2 deaded done.", 1, kDeath)) << id << c.events(id);
  write(10);
  for (int id : {1, 3}) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  c.set_env(2, "");
  c.start(2);
  ASSERT_TRUE(c.wait_text(2, "out.txt", "Listening at port", 2, kStart)) << c.output(2);
  ASSERT_EQ(log_in(c, s, 2), "K") << c.output(2);
  EXPECT_EQ(dup_sum(), "NULL") << "nothing of the cut duplicate on node 2";

  // The sender: node 2 asks again and node 3 dies half way through the
  // stream. The copy on node 1 becomes the major.
  EXPECT_EQ(rows_faults(l, *s[2], table, "id", 2), "");
  status = c.wait_exit(3, 3 * kDeath);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << c.output(3) << c.trace(1);
  for (int id : {1, 2})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  s[3].reset();
  EXPECT_EQ(dup_sum(), "NULL") << "nothing of the cut duplicate on node 2";
  write(10);
  for (int id : {1, 2}) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  EXPECT_EQ(counts_agree({1, 2}), "");

  // A later request builds it whole, from node 1, and node 2 reads the rows
  // through it; the writes made after it are read there too.
  std::string dup = wait_dup();
  ASSERT_NE(dup, "NULL") << "no duplicate on node 2" << c.trace(1) << c.trace(2);
  EXPECT_EQ(dup, copy_sum(1));
  write(10);
  for (int id : {1, 2}) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  EXPECT_EQ(counts_agree({1, 2}), "");
  // A change reaching the duplicate drops it (it follows no transaction):
  // gone or whole, never stale.
  std::string after = dup_sum();
  EXPECT_TRUE(after == "NULL" || after == copy_sum(1)) << after;

  // Node 3 back: its copy repaired, every copy and the duplicate hold the
  // same rows.
  c.set_env(3, "");
  c.start(3);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "Listening at port", 2, kStart)) << c.output(3);
  ASSERT_EQ(log_in(c, s, 3), "K") << c.output(3);
  EXPECT_EQ(wait_copies_agree(s, gsto, 2, 3 * kDeath), "") << c.trace(1);
  write(10);
  for (int id = 1; id <= 3; id++) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  EXPECT_EQ(counts_agree({1, 2, 3}), "");
  EXPECT_EQ(wait_copies_agree(s, gsto, 2, 60000), "");
  after = dup_sum();
  EXPECT_TRUE(after == "NULL" || after == copy_sum(1)) << after;

  // A node that dies holding a duplicate leaves the records without it:
  // started again, it asks for one and gets it.
  ASSERT_EQ(wait_dup(), copy_sum(1)) << c.trace(1);
  c.kill_node(2);
  for (int id : {1, 3})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 2 deaded done.", 2, kDeath)) << id << c.events(id);
  write(5);
  c.start(2);
  ASSERT_TRUE(c.wait_text(2, "out.txt", "Listening at port", 3, kStart)) << c.output(2);
  ASSERT_EQ(log_in(c, s, 2), "K") << c.output(2);
  EXPECT_EQ(wait_dup(), copy_sum(1)) << c.trace(1);
  for (int id = 1; id <= 3; id++) EXPECT_EQ(rows_faults(l, *s[id], table, "id", id), "");
  qvtest::LedgerCounts n = qvtest::counts(l);
  EXPECT_EQ(n.committed, next - 1) << l.first_error;
}

// A root killed after its commit reached one participant and before it
// reached the other: the survivors ask each other, so the transaction is
// whole or absent on both, and every copy agrees.
TEST(Cluster, ARootKilledBetweenItsParticipantsCommitsLeavesAllOrNothing) {
  qvtest::ClusterOptions o = options();
  o.env[3] = "QV_KILL_POINT=commit_sent_to_one";
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  const std::string major_of = "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_TABLES t "
                               "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '";
  // One table whose rows' major copy is on node 1 and one on node 2.
  std::map<std::string, std::string> on;  // major node -> table
  for (int i = 0; i < 9 && on.size() < 2; i++) {
    std::string t = "HALF" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (a INT)"), "") << t;
    std::string m = query(*s[1], major_of + t + "'");
    if ((m == "1" || m == "2") && !on.count(m)) on[m] = t;
  }
  ASSERT_EQ(on.size(), 2u) << c.output(1);
  const std::string t1 = on["1"], t2 = on["2"];
  ASSERT_TRUE(c.running(3)) << "node 3 passed its kill point before the test's commit" << c.output(3);
  ASSERT_EQ(query(*s[3], "BEGIN"), "");
  ASSERT_EQ(query(*s[3], "INSERT INTO " + t1 + " VALUES (1)"), "");
  ASSERT_EQ(query(*s[3], "INSERT INTO " + t2 + " VALUES (2)"), "");
  // The client's node dies in its COMMIT: the client cannot know the outcome.
  const qvtest::Answer commit = qvtest::ask(*s[3], "COMMIT");
  EXPECT_EQ(commit.outcome, qvtest::Outcome::unknown) << commit.error;
  qvtest::Ledger l1, l2;
  qvtest::record(l1, 1, commit);
  qvtest::record(l2, 2, commit);
  int status = c.wait_exit(3, kDeath);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << c.output(3);
  s[3].reset();
  for (int id : {1, 2})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  // The same answer from both survivors, and both rows or neither, each
  // at most once.
  const std::string both = "SELECT (SELECT COUNT(*) FROM " + t1 + ") || ',' || (SELECT COUNT(*) FROM " + t2 + ")";
  std::string seen = query(*s[1], both);
  EXPECT_TRUE(seen == "1,1" || seen == "0,0") << seen;
  EXPECT_EQ(query(*s[2], both), seen);
  for (int id : {1, 2}) {
    EXPECT_EQ(rows_faults(l1, *s[id], t1, "a", id), "");
    EXPECT_EQ(rows_faults(l2, *s[id], t2, "a", id), "");
  }
  // Every copy of both tables' stores holds what the major holds: rows,
  // LSN and the checksum of the live rows.
  ASSERT_EQ(make_store_sum(*s[1]), "");
  for (const std::string& t : {t1, t2}) {
    std::string rows = "SELECT CAST(s.ROW_NUM AS VARCHAR(8)) FROM SYS_STORES s, SYS_TABLES t WHERE s.GSTO_NO = "
                       "t.GSTO_NO AND t.TABLE_NAME = '" + t + "'";
    EXPECT_EQ(query(*s[1], rows), query(*s[2], rows)) << t;
    EXPECT_EQ(query(*s[1], rows), seen.substr(0, 1)) << t;
    const std::string gsto = query(*s[1], "SELECT CAST(GSTO_NO AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '" +
                                              t + "'");
    EXPECT_EQ(wait_copies_agree(s, gsto, 2, kStart), "") << t;
  }
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(1) << c.output(2);
}

// QV_CLUSTER_LONG=<rounds>: node 1 killed and restarted again and again
// while a client of node 3 commits rows into a table whose stores lie on
// nodes 2 and 3. Every acknowledged row is there after each death and each
// return, and no row is there that was not sent.
TEST(Cluster, LongRepeatedKillsLoseNoAcknowledgedRow) {
  const char* env = getenv("QV_CLUSTER_LONG");
  if (!env) GTEST_SKIP() << "QV_CLUSTER_LONG=<rounds> runs it";
  const int rounds = std::max(1, atoi(env));
  LocalCluster c(options());
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  std::string table;
  for (int i = 0; i < 9 && table.empty(); i++) {
    std::string t = "LEDGER" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)"), "");
    std::string id = query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
    if (store_nodes(*s[1], id).find('1') == std::string::npos) table = t;
  }
  ASSERT_FALSE(table.empty());
  qvtest::Ledger l;
  int next = 1;
  auto write = [&](int n) {
    for (int k = 0; k < n; k++, next++)
      qvtest::record(l, next, qvtest::ask(*s[3], "INSERT INTO " + table + " VALUES (" + std::to_string(next) + ", 1)"));
  };
  int lost = 0;
  auto check = [&](const char* when, int round) {
    for (int id : {2, 3}) {
      int missing = 0;
      EXPECT_EQ(rows_faults(l, *s[id], table, "id", id, &missing), "") << when << " round " << round;
      lost += missing;
    }
  };
  for (int round = 1; round <= rounds; round++) {
    write(50);
    c.kill_node(1);
    write(20);  // while node 1 is dying: some may fail, none may be lost
    ASSERT_TRUE(c.wait_text(3, "QVLOG/EVENT.LOG", "Node 1 deaded done.", round, kDeath)) << c.events(3);
    write(20);
    check("after the death", round);
    c.start(1);
    ASSERT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Node 1 joined.", round, kStart)) << c.output(1);
    write(20);
    check("after the return", round);
  }
  qvtest::LedgerCounts n = qvtest::counts(l);
  EXPECT_GT(n.committed, 100 * rounds);
  printf("ledger: %d rounds, %d kills, %d committed, %d failed, %d unknown, %d lost\n", rounds, rounds, n.committed,
         n.failed, n.unknown, lost);
}

// QV_CLUSTER_LONG=<rounds>: clients of nodes 2 and 3 commit wide rows at
// once into one table whose rows' first store is on node 1, with a unique
// index of wide keys, until its heap stores fill (a row answered full goes
// to the next store) and its index tablets split. Every acknowledged row is
// there once, seen from every node, found and guarded by the index from
// every node, and each index holds one entry per row.
TEST(Cluster, LongConcurrentWritersThroughFullStoresAndSplitsLoseNothing) {
  const char* env = getenv("QV_CLUSTER_LONG");
  if (!env) GTEST_SKIP() << "QV_CLUSTER_LONG=<rounds> runs it";
  const int rounds = std::max(1, atoi(env));
  LocalCluster c(options());
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  std::string table, table_id;
  for (int i = 0; i < 9 && table.empty(); i++) {
    std::string t = "WIDE" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT PRIMARY KEY, k VARCHAR(900), b VARCHAR(2000))"), "");
    std::string id = query(*s[1], "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
    std::string rows_node = query(*s[1], "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_TABLES t "
                                         "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '" + t + "'");
    if (rows_node == "1") table = t, table_id = id;
  }
  ASSERT_FALSE(table.empty());
  ASSERT_EQ(query(*s[1], "CREATE UNIQUE INDEX " + table + "_K ON " + table + " (k)"), "");
  const std::string stores = "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM SYS_GSTORES WHERE OBJ_ID = " + table_id;
  const int stores_before = atoi(query(*s[1], stores).c_str());
  // Writer w (node 2 or 3) takes the ids w, w + 2, w + 4, ...
  qvtest::Ledger ledgers[2];
  auto writer = [&](int w) {
    const qvtest::WireClient& cl = *s[2 + w];
    qvtest::Ledger& l = ledgers[w];
    query(cl, "SET AUTO_COMMIT TO OFF");
    std::vector<int> batch;
    for (int n = 0, id = w; n < rounds * 2500; n++, id += 2) {
      std::string v = std::to_string(id);
      batch.push_back(id);
      qvtest::Answer a = qvtest::ask(cl, "INSERT INTO " + table + " VALUES (" + v + ", RPAD('" + v + "', 900, 'k'), "
                                         "RPAD('" + v + "', 2000, 'b'))");
      if (a.outcome != qvtest::Outcome::committed) {
        query(cl, "ROLLBACK");
        qvtest::record(l, batch, a);
        batch.clear();
        continue;
      }
      if (batch.size() == 20) {
        qvtest::record(l, batch, qvtest::ask(cl, "COMMIT"));
        batch.clear();
      }
    }
    qvtest::record(l, batch, qvtest::ask(cl, "COMMIT"));
    query(cl, "SET AUTO_COMMIT TO ON");
  };
  std::thread second([&] { writer(1); });
  writer(0);
  second.join();
  qvtest::Ledger all = ledgers[0];
  all.rows.insert(ledgers[1].rows.begin(), ledgers[1].rows.end());
  if (all.first_error.empty()) all.first_error = ledgers[1].first_error;
  std::set<int> all_acked;
  for (const auto& [k, o] : all.rows)
    if (o == qvtest::Outcome::committed) all_acked.insert(k);
  EXPECT_GT(all_acked.size(), static_cast<size_t>(rounds * 4000));
  const std::string n = std::to_string(all_acked.size());
  for (int id = 1; id <= 3; id++) {
    qvtest::Answer seen = qvtest::ask(*s[id], "SELECT CAST(id AS VARCHAR(8)) FROM " + table);
    EXPECT_EQ(seen.rows.size(), all_acked.size()) << id << seen.error;
    EXPECT_EQ(qvtest::ledger_faults(all, qvtest::keys_of(seen)), "") << "node " << id;
    EXPECT_EQ(query(*s[id], "SELECT CAST(COUNT(DISTINCT k) AS VARCHAR(8)) FROM " + table), n) << id;
  }
  // Found by the index from every node, and refused again.
  const std::string some = std::to_string(*all_acked.rbegin());
  for (int id = 1; id <= 3; id++)
    EXPECT_EQ(query(*s[id], "SELECT CAST(id AS VARCHAR(8)) FROM " + table + " WHERE k = RPAD('" + some +
                                "', 900, 'k')"),
              some)
        << id;
  EXPECT_EQ(query(*s[2], "INSERT INTO " + table + " VALUES (-1, RPAD('" + some + "', 900, 'k'), 'x')")
                .rfind("E:[E13001]", 0),
            0u);
  // Grown: stores appended to the rows, tablets split off the indexes, and
  // each index holds one entry per row.
  EXPECT_GT(atoi(query(*s[1], stores).c_str()), stores_before) << query(*s[1], stores);
  EXPECT_EQ(query(*s[1], "CREATE FUNCTION ck_idx(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                         "BLDIN_CHECK_INDEX"),
            "");
  EXPECT_EQ(query(*s[1], "SELECT CAST(ck_idx('" + table + "', NULL) AS VARCHAR(4))"), "2");
  for (const std::string& idx : {table + ".PK_", table + "." + table + "_K)"}) {
    ASSERT_TRUE(c.wait_text(1, "out.txt", "Idx(" + idx, 1, kStart)) << c.output(1);
    const std::string checked = c.output(1).substr(c.output(1).find("Idx(" + idx));
    EXPECT_NE(checked.substr(0, checked.find('\r')).find(") total_irow_num=" + n), std::string::npos) << checked;
  }
}

// Transfers between accounts whose stores lie on every node, while each
// node in turn is killed and restarted: every total read from any node at
// any time is the opening total, and each transfer's log row is on the
// client's ledger (a committed one there once, a failed one absent, an
// unknown one at most once) and agrees with the balances. Then node 3 is
// cut off from the others past the death delay while clients of every
// node write: it acts as no member (no row it took is lost or doubled),
// ends when healed, rejoins, and the copies agree. QV_CLUSTER_ROUNDS=<n>
// runs n kills (1 by default), of the nodes 3, 2, 1 in turn, each (and the
// cut) once the serving master lists every copy valid again.
TEST(Cluster, TransfersKeepTheirTotalThroughKillsOfEveryNode) {
  const char* env = getenv("QV_CLUSTER_ROUNDS");
  const int rounds = env ? std::max(1, atoi(env)) : 1;
  constexpr int kAccounts = 6, kOpening = 1000;
  qvtest::ClusterOptions o = options();
  o.mute_file = {2, 3};
  LocalCluster c(o);
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  std::string total_sql = "SELECT CAST(SUM(bal) AS VARCHAR(12)) FROM (";
  for (int a = 0; a < kAccounts; a++) {
    std::string t = "ACCT" + std::to_string(a);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT PRIMARY KEY, bal INT)"), "");
    ASSERT_EQ(query(*s[1], "INSERT INTO " + t + " VALUES (1, " + std::to_string(kOpening) + ")"), "");
    total_sql += (a ? " UNION ALL SELECT bal FROM " : "SELECT bal FROM ") + t;
  }
  total_sql += ") x";
  const std::string total = std::to_string(kAccounts * kOpening);
  // The log of the transfers: one row each, written in its transaction.
  ASSERT_EQ(query(*s[1], "CREATE TABLE TLOG (id INT PRIMARY KEY, src INT, dst INT)"), "");
  EXPECT_EQ(query(*s[1], "SELECT DISTINCT CAST(NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES WHERE NODE_ID1 > 0 ORDER BY 1"),
            "1;2;3");
  // A table of one copy on each node, by node: away while its node is
  // dead (a numbered error, nothing changed), served again once it is back.
  std::map<int, std::string> solo;
  std::map<int, int> solo_sum;
  const std::string sum_of = "SELECT CAST(SUM(n) AS VARCHAR(8)) FROM ";
  for (int i = 0; i < 9 && solo.size() < 3; i++) {
    std::string t = "SOLO" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (n INT) COPY NUMBER 1"), "");
    ASSERT_EQ(query(*s[1], "INSERT INTO " + t + " VALUES (1), (2), (3)"), "");
    int node = atoi(query(*s[1], "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_TABLES t "
                                 "WHERE g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '" + t + "'")
                        .c_str());
    if (solo.emplace(node, t).second) solo_sum[node] = 6;
  }
  ASSERT_EQ(solo.size(), 3u);
  for (int id = 1; id <= 3; id++) EXPECT_EQ(query(*s[id], "SET AUTO_COMMIT TO OFF"), "") << id;
  unsigned seed = 17;
  qvtest::Ledger l;
  int next_id = 1, reads = 0, failed_reads = 0;
  // The total as session w reads it: any answer is the opening total; a
  // read that fails (a node dying) proves nothing either way.
  auto read_total = [&](const qvtest::WireClient& w, const std::string& where) {
    qvtest::Answer a = qvtest::ask(w, total_sql);
    reads++;
    if (a.outcome == qvtest::Outcome::committed) EXPECT_EQ(a.rows, std::vector<std::string>{total}) << where;
    else failed_reads++;
    query(w, "ROLLBACK");
  };
  // Transfers of 10 from sessions of the live nodes, each read back by its
  // session; a failed one is rolled back by its session.
  auto transfer = [&](int count, int dead) {
    for (int k = 0; k < count; k++) {
      seed = seed * 1103515245u + 12345u;
      int id = 1 + static_cast<int>((seed >> 8) % 3);
      if (id == dead) id = id % 3 + 1;
      int from = static_cast<int>((seed >> 12) % kAccounts), to = static_cast<int>((seed >> 16) % kAccounts);
      if (from == to) to = (to + 1) % kAccounts;
      const qvtest::WireClient& w = *s[id];
      const int tid = next_id++;
      qvtest::Answer a = qvtest::ask(w, "UPDATE ACCT" + std::to_string(from) + " SET bal = bal - 10");
      if (a.outcome == qvtest::Outcome::committed)
        a = qvtest::ask(w, "UPDATE ACCT" + std::to_string(to) + " SET bal = bal + 10");
      if (a.outcome == qvtest::Outcome::committed)
        a = qvtest::ask(w, "INSERT INTO TLOG VALUES (" + std::to_string(tid) + ", " + std::to_string(from) + ", " +
                               std::to_string(to) + ")");
      if (a.outcome == qvtest::Outcome::committed) a = qvtest::ask(w, "COMMIT");
      qvtest::record(l, tid, a);
      if (a.outcome != qvtest::Outcome::committed) query(w, "ROLLBACK");
      read_total(w, "transfer " + std::to_string(tid) + " on node " + std::to_string(id));
    }
  };
  // From every live node: the total, the log against the ledger, and each
  // balance the opening one moved by the logged transfers.
  int lost = 0;
  auto check = [&](const std::string& when, int dead) {
    // While a node is dead, a read may fail (its stores switching to their
    // replicas) until the switch is done everywhere, within 30 s.
    auto read = [&](const qvtest::WireClient& w, const std::string& sql) {
      std::string got = query(w, sql);
      for (int i = 0; dead && i < 300 && got.rfind("E:", 0) == 0; i++) {
        query(w, "ROLLBACK");
        usleep(100000);
        got = query(w, sql);
      }
      return got;
    };
    for (int id = 1; id <= 3; id++) {
      if (id == dead) continue;
      const qvtest::WireClient& w = *s[id];
      EXPECT_EQ(read(w, total_sql), total) << when << " on node " << id;
      int missing = 0;
      std::string faults = rows_faults(l, w, "TLOG", "id", id, &missing);
      for (int i = 0; dead && i < 300 && faults.find(": the read failed") != std::string::npos; i++) {
        query(w, "ROLLBACK");
        usleep(100000);
        faults = rows_faults(l, w, "TLOG", "id", id, &missing);
      }
      EXPECT_EQ(faults, "") << when;
      lost += missing;
      qvtest::Answer log = qvtest::ask(w, "SELECT CAST(src AS VARCHAR(4)) || ',' || CAST(dst AS VARCHAR(4)) FROM TLOG");
      EXPECT_EQ(log.outcome, qvtest::Outcome::committed) << when << ": " << log.error;
      std::vector<int> want(kAccounts, kOpening);
      for (const std::string& r : log.rows) {
        const size_t comma = r.find(',');
        const int src = atoi(r.c_str()), dst = comma == std::string::npos ? -1 : atoi(r.c_str() + comma + 1);
        if (src < 0 || src >= kAccounts || dst < 0 || dst >= kAccounts) {
          ADD_FAILURE() << when << " on node " << id << ": a log row of no transfer: " << r;
          continue;
        }
        want[src] -= 10;
        want[dst] += 10;
      }
      for (int a = 0; a < kAccounts; a++)
        EXPECT_EQ(read(w, "SELECT CAST(bal AS VARCHAR(12)) FROM ACCT" + std::to_string(a)), std::to_string(want[a]))
            << when << " on node " << id << ", account " << a;
      query(w, "COMMIT");
    }
  };
  auto deaths = [&](int victim) {
    return LocalCluster::count(c.events(victim == 1 ? 2 : 1), "Node " + std::to_string(victim) + " deaded done.");
  };
  auto joins = [&](int victim) { return LocalCluster::count(c.events(victim), "Node " + std::to_string(victim) + " joined."); };
  auto listens = [&](int victim) { return LocalCluster::count(c.output(victim), "Listening at port"); };
  // Waits for node victim's return and logs into it again.
  auto back = [&](int victim, int joined, int listened) {
    ASSERT_TRUE(c.wait_text(victim, "QVLOG/EVENT.LOG", "Node " + std::to_string(victim) + " joined.", joined + 1,
                            kStart))
        << c.output(victim);
    ASSERT_TRUE(c.wait_text(victim, "out.txt", "Listening at port", listened + 1, kStart)) << c.output(victim);
    ASSERT_EQ(log_in(c, s, victim), "K") << c.output(victim);
    EXPECT_EQ(query(*s[victim], "SET AUTO_COMMIT TO OFF"), "");
  };
  // The sum of node's one-copy table read through w once it is served
  // again (its node answers), within 30 s.
  auto solo_served = [&](int node, const qvtest::WireClient& w) {
    const std::string want = std::to_string(solo_sum[node]);
    std::string got;
    for (int i = 0; i < 300 && got != want; i++) {
      got = query(w, sum_of + solo[node]);
      query(w, "COMMIT");
      if (got != want) usleep(100000);
    }
    return got;
  };
  transfer(30, 0);
  check("before a kill", 0);
  // The serving master: node 1, node 2 once node 1 died, and so on.
  int master = 1;
  for (int round = 1; round <= rounds; round++) {
    int victim = 3 - (round - 1) % 3;
    const int died = deaths(victim), joined = joins(victim), listened = listens(victim);
    transfer(10, 0);
    // Each store has all its copies again before a node dies: the copies
    // of the node returned last round are repaired while clients write.
    EXPECT_EQ(wait_copies_whole(*s[master]), "") << "round " << round;
    c.kill_node(victim);
    if (victim == master) master = 3 - master;
    transfer(10, victim);
    int other = victim == 1 ? 2 : 1;
    ASSERT_TRUE(c.wait_text(other, "QVLOG/EVENT.LOG", "Node " + std::to_string(victim) + " deaded done.", died + 1,
                            kDeath))
        << c.events(other);
    for (const std::string& away : {query(*s[other], sum_of + solo[victim]),
                                    query(*s[other], "INSERT INTO " + solo[victim] + " VALUES (100)")})
      EXPECT_EQ(away.rfind("E:[E", 0), 0u) << "round " << round << ": " << away;
    query(*s[other], "ROLLBACK");
    transfer(10, victim);
    check("round " + std::to_string(round) + ", node " + std::to_string(victim) + " dead", victim);
    c.start(victim);
    ASSERT_NO_FATAL_FAILURE(back(victim, joined, listened));
    // Stores of the returned node serve again once their node answers.
    std::string sum;
    for (int i = 0; i < 300 && sum != total; i++) {
      sum = query(*s[other], total_sql);
      query(*s[other], "COMMIT");
      if (sum != total) usleep(100000);
    }
    EXPECT_EQ(sum, total) << "round " << round;
    transfer(10, 0);
    check("round " + std::to_string(round) + ", after the return", 0);
    // Back with its node: read and written through every node.
    EXPECT_EQ(solo_served(victim, *s[other]), std::to_string(solo_sum[victim])) << "round " << round;
    ASSERT_EQ(query(*s[other], "INSERT INTO " + solo[victim] + " VALUES (" + std::to_string(round) + ")"), "");
    ASSERT_EQ(query(*s[other], "COMMIT"), "");
    solo_sum[victim] += round;
    for (int id = 1; id <= 3; id++) {
      EXPECT_EQ(query(*s[id], sum_of + solo[victim]), std::to_string(solo_sum[victim])) << "round " << round << " node " << id;
      query(*s[id], "COMMIT");
    }
  }

  // A node other than the master cut off past the death delay while a
  // client of it and clients of the others write rows of ISLE (its rows'
  // major copy on the node cut off). The others declare it dead and go on;
  // whatever it answered of its rows holds afterwards. Healed, it learns
  // that it is dead and ends; restarted, it joins and its copies are made
  // equal to the others'.
  std::string isle;
  int cut = 0;
  for (int i = 0; i < 12 && isle.empty(); i++) {
    std::string t = "ISLE" + std::to_string(i);
    ASSERT_EQ(query(*s[1], "CREATE TABLE " + t + " (id INT PRIMARY KEY)"), "");
    ASSERT_EQ(query(*s[1], "COMMIT"), "");
    cut = atoi(query(*s[master], "SELECT CAST(g.NODE_ID1 AS VARCHAR(4)) FROM SYS_GSTORES g, SYS_TABLES t WHERE "
                                 "g.GSTO_NO = t.GSTO_NO AND t.TABLE_NAME = '" + t + "'")
                   .c_str());
    if ((cut == 2 || cut == 3) && cut != master) isle = t;  // a node with a mute file
    query(*s[master], "COMMIT");
  }
  ASSERT_FALSE(isle.empty()) << "a table whose rows' major copy is on node 2 or 3, not the master " << master;
  const int peer = 6 - master - cut;  // the other node that is no master
  const std::string dead_done = "Node " + std::to_string(cut) + " deaded done.";
  qvtest::Ledger lp, lc;  // rows written through nodes 1 and peer; through the node cut off
  auto put_row = [&](const qvtest::WireClient& w, qvtest::Ledger& into, int key) {
    qvtest::Answer a = qvtest::ask(w, "INSERT INTO " + isle + " VALUES (" + std::to_string(key) + ")");
    if (a.outcome == qvtest::Outcome::committed) a = qvtest::ask(w, "COMMIT");
    qvtest::record(into, key, a);
    if (a.outcome != qvtest::Outcome::committed) query(w, "ROLLBACK");
  };
  auto writer = [&](int key) -> const qvtest::WireClient& { return *s[key % 2 ? master : peer]; };
  for (int k = 1; k <= 10; k++) put_row(writer(k), lp, k), put_row(*s[cut], lc, 100000 + k);
  const int died = deaths(cut), joined = joins(cut), listened = listens(cut);
  EXPECT_EQ(wait_copies_whole(*s[master]), "") << "before the partition";
  c.partition(cut, true);
  // The cut-off node's client writes on through the cut until its node ends.
  std::atomic<bool> healed{false};
  std::thread cut_off([&] {
    for (int k = 11, after = 0; after < 100; k++) {
      if (healed.load()) after++;
      put_row(*s[cut], lc, 100000 + k);
      if (lc.rows[100000 + k] == qvtest::Outcome::unknown) break;  // the connection ended
      usleep(50000);
    }
  });
  // A failed assertion below returns early: the writer must end first, or
  // the joinable thread ends the whole test binary.
  struct CutOffEnd {
    std::thread& writer;
    std::atomic<bool>& healed;
    std::function<void()> end_node;
    ~CutOffEnd() {
      if (!writer.joinable()) return;
      healed = true;
      end_node();
      writer.join();
    }
  } cut_off_end{cut_off, healed, [&] {
                  c.partition(cut, false);
                  c.kill_node(cut);
                }};
  int key = 11;
  while (deaths(cut) == died && key < 2000) {
    put_row(writer(key), lp, key);
    key++;
    usleep(20000);
  }
  for (int id : {master, peer})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", dead_done, died + 1, kDeath)) << id << c.events(id);
  EXPECT_TRUE(c.running(cut)) << "cut off, node " << cut << " still runs";
  const int after_death = key;
  for (int end = key + 20; key < end; key++) put_row(writer(key), lp, key);
  transfer(10, cut);
  c.partition(cut, false);
  healed = true;
  int status = c.wait_exit(cut, kStart);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << c.output(cut);
  if (status == -1) c.kill_node(cut);
  cut_off.join();
  c.start(cut);
  ASSERT_NO_FATAL_FAILURE(back(cut, joined, listened));
  EXPECT_EQ(solo_served(cut, *s[master]), std::to_string(solo_sum[cut])) << "after the partition";
  for (int end = key + 10; key < end; key++) put_row(*s[1 + key % 3], lp, key);
  qvtest::Ledger all = lp;
  all.rows.insert(lc.rows.begin(), lc.rows.end());
  if (all.first_error.empty()) all.first_error = lc.first_error;
  for (int id = 1; id <= 3; id++) {
    int missing = 0;
    EXPECT_EQ(rows_faults(all, *s[id], isle, "id", id, &missing), "") << "after the partition";
    lost += missing;
    query(*s[id], "COMMIT");
  }
  for (int k = after_death; k < after_death + 20; k++)
    EXPECT_EQ(lp.rows[k], qvtest::Outcome::committed) << "row " << k << " written after the death: " << lp.first_error;
  check("after the partition", 0);
  ASSERT_EQ(make_store_sum(*s[1]), "");
  query(*s[1], "COMMIT");
  for (const std::string& t : {isle, std::string("TLOG")}) {
    const std::string gsto = query(*s[1], "SELECT CAST(GSTO_NO AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = '" +
                                              t + "'");
    query(*s[1], "COMMIT");
    EXPECT_EQ(wait_copies_agree(s, gsto, 3, 3 * kDeath), "") << t;
  }

  // A new session of node 1 after the last return reads every committed row.
  ASSERT_EQ(log_in(c, s, 1), "K") << c.output(1);
  EXPECT_EQ(query(*s[1], total_sql), total);
  for (const auto& [node, t] : solo) EXPECT_EQ(query(*s[1], sum_of + t), std::to_string(solo_sum[node])) << t;
  qvtest::LedgerCounts n = qvtest::counts(l), np = qvtest::counts(all);
  EXPECT_GT(n.committed, 0);
  printf("transfers: %d rounds, %d kills, 1 partition, %d committed, %d failed, %d unknown, %d lost; %d total reads "
         "(%d failed); partition rows: %d committed, %d failed, %d unknown\n",
         rounds, rounds, n.committed, n.failed, n.unknown, lost, reads, failed_reads, np.committed, np.failed,
         np.unknown);
}

// Directories, tablespaces and connect policies made from node 1 on a named
// node or on every node, before and after node 3 dies (a named dead node:
// nothing made anywhere). Node 3 killed: nodes 1 and 2 recover in lock-step
// while a client session of node 1 goes on; SHUTDOWN RESTART there then
// stops both nodes for a restart.
TEST(Cluster, AKilledNodeIsRecoveredOnEverySurvivorAndShutdownStopsTheCluster) {
  qvtest::ClusterOptions o = options();
  o.env[3] = "QV_KILL_POINT=idx_pick_rows_sent";
  LocalCluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_shaken(kStart)) << c.output(1) << c.output(2) << c.output(3);
  ASSERT_TRUE(c.wait_started(1, 1, kStart)) << c.output(1);
  ASSERT_TRUE(c.wait_text(3, "out.txt", "Poll cluster configs.... ok\r\n", 1, kStart)) << c.output(3);
  ASSERT_TRUE(c.wait_text(1, "out.txt", "Listening at port", 1, kStart)) << c.output(1);
  const std::string out1 = c.output(1);
  const int port = atoi(out1.c_str() + out1.find("Listening at port") + strlen("Listening at port"));
  qvtest::WireClient s(port, "127.0.0.1", 120);
  ASSERT_GE(s.fd, 0) << out1;
  s.put(qvtest::login_text(kPassword));
  ASSERT_EQ(s.get(1), "K");
  const std::string states =
      "SELECT CAST(NODE_ID AS VARCHAR(4)), CAST(NODE_STATE AS VARCHAR(4)), CAST(PROC_NUM AS VARCHAR(4)) "
      "FROM SYS_CLUSTERS ORDER BY NODE_ID";
  EXPECT_EQ(query(s, states), "1,2,1;2,2,1;3,2,1");
  // Parallel queries place their ejectors on this node's processing
  // elements while other nodes are alive, and give the serial rows.
  EXPECT_EQ(query(s, "CREATE TABLE pc (n INT)"), "");
  EXPECT_EQ(query(s, "INSERT INTO pc VALUES (1), (2), (3), (NULL)"), "");
  for (const char* q : {"SELECT CAST(COUNT(n) AS VARCHAR(8)), CAST(SUM(n) AS VARCHAR(8)) FROM pc PARALLEL 2",
                        "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM SYS_USERS PARALLEL 4"}) {
    std::string serial = query(s, std::string(q).substr(0, std::string(q).rfind(" PARALLEL")));
    EXPECT_EQ(serial.rfind("E:", 0), std::string::npos) << serial;
    EXPECT_EQ(query(s, q), serial) << q;
  }


  // Statements carried to other nodes, as (statement, expected error code
  // or "" for success, the node folders that exist afterwards).
  struct NodeCase {
    std::string sql, err;
    std::vector<std::pair<int, std::string>> made;
    std::vector<std::pair<int, std::string>> absent;
  };
  auto has = [&](int id, const std::string& rel) { return access((c.dir(id) + "/QHOME/" + rel).c_str(), F_OK) == 0; };
  auto run_cases = [&](const std::vector<NodeCase>& cases) {
    for (const NodeCase& k : cases) {
      std::string got = query(s, k.sql);
      if (k.err.empty())
        EXPECT_EQ(got, "") << k.sql;
      else if (k.err == "*")
        EXPECT_EQ(got.rfind("E:", 0), 0u) << k.sql << " -> " << got;
      else
        EXPECT_EQ(got.rfind("E:[E" + k.err + "]", 0), 0u) << k.sql << " -> " << got;
      for (const auto& [id, rel] : k.made) EXPECT_TRUE(has(id, rel)) << k.sql << " node " << id << " " << rel;
      for (const auto& [id, rel] : k.absent) EXPECT_FALSE(has(id, rel)) << k.sql << " node " << id << " " << rel;
    }
  };
  // Node 3 holds the folder before the statement for every node.
  ASSERT_EQ(mkdir((c.dir(3) + "/QHOME/BACKUP/all").c_str(), 0770), 0);
  run_cases({
      {"CREATE DIR '/BACKUP/n2' ON NODE 2", "", {{2, "BACKUP/n2"}}, {{1, "BACKUP/n2"}, {3, "BACKUP/n2"}}},
      {"CREATE DIR '/BACKUP/n2' ON NODE 2", "3052", {{2, "BACKUP/n2"}}, {{1, "BACKUP/n2"}}},
      {"CREATE DIR '/BACKUP/all' ON ALL NODE", "3052", {{1, "BACKUP/all"}, {2, "BACKUP/all"}, {3, "BACKUP/all"}}, {}},
      {"CREATE DIR '/BACKUP/no/x' ON ALL NODE", "3051", {}, {{1, "BACKUP/no"}, {2, "BACKUP/no"}, {3, "BACKUP/no"}}},
      {"CREATE DIR '/NOSUCH/x' ON NODE 3", "3035", {}, {}},
      {"CREATE DIR '/BACKUP/../x' ON NODE 2", "3035", {}, {{2, "x"}}},
      {"CREATE DIR '/BACKUP/n9' ON NODE 9", "22001", {}, {{1, "BACKUP/n9"}}},
      {"CREATE TABLESPACE tsn ON NODE 2 DATAFILE 'tsn1.dbf' SIZE 64 M AUTO EXTEND OFF, 'tsn2.dbf' SIZE 64 M "
       "AUTO EXTEND OFF, '/DATA/tsn3.dbf' SIZE 64 M AUTO EXTEND OFF",
       "",
       {{2, "DATA/tsn1.dbf"}, {2, "DATA/tsn2.dbf"}, {2, "DATA/tsn3.dbf"}},
       {{1, "DATA/tsn1.dbf"}, {3, "DATA/tsn1.dbf"}}},
      {"ALTER TABLESPACE tsn ON NODE 2 ADD DATAFILE 'tsn4.dbf' SIZE 64 M NEXT 64 M MAXSIZE UNLIMITED", "",
       {{2, "DATA/tsn4.dbf"}}, {}},
      {"ALTER TABLESPACE tsn ON NODE 2 ALTER DATAFILE 'tsn4.dbf' SIZE 64 M NEXT 128 M MAXSIZE UNLIMITED", "", {}, {}},
      // Node 3 has no such tablespace: its own error comes back.
      {"ALTER TABLESPACE tsn ON NODE 3 ADD DATAFILE 'tsn5.dbf' SIZE 32 M", "3021", {}, {{3, "DATA/tsn5.dbf"}}},
      {"ALTER TABLESPACE tsn ON NODE 2 ALTER DATAFILE 'nosuch.dbf' SIZE 32 M", "*", {}, {{2, "DATA/nosuch.dbf"}}},
      {"ALTER CONNECT POLICY ADD DISABLE 'U2' LOGIN 'SYSTEM' FROM '10.0.0.2' ON NODE 2", "", {}, {}},
      {"ALTER CONNECT POLICY ADD DISABLE 'UALL' LOGIN 'SYSTEM' FROM '10.0.0.3' ON ALL NODE", "", {}, {}},
      // Another node's folders are not listed as this one's.
      {"SHOW DIR '/' ON NODE 3", "19067", {}, {}},
      {"SHOW DIR '/' ON NODE 9", "22001", {}, {}},
  });
  auto trust = [&](int id) { return qvtest::read_file(c.dir(id) + "/SETUP/trust.ini"); };
  for (int id = 1; id <= 3; id++) {
    EXPECT_EQ(trust(id).find("U2") != std::string::npos, id == 2) << id << trust(id);
    EXPECT_NE(trust(id).find("UALL"), std::string::npos) << id << trust(id);
  }
  // A table of 4,096 rows over the three nodes; node 3 dies while it
  // streams its keys to an index build of node 1: the build fails with 1125
  // and leaves no index.
  EXPECT_EQ(query(s, "CREATE TABLE big (a INT, b VARCHAR(20)) PARTITION BY HASH (a) PARTITIONS 3"), "");
  EXPECT_EQ(query(s, "INSERT INTO big VALUES (1, 'b1')"), "");
  for (int n = 1; n < 4096; n *= 2)
    ASSERT_EQ(query(s, "INSERT INTO big SELECT a + " + std::to_string(n) + ", 'b' || TO_CHAR(a + " +
                           std::to_string(n) + ") FROM big"),
              "")
        << n;
  EXPECT_EQ(store_nodes(s, query(s, "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'BIG'")),
            "1;2;3");
  const std::string build = query(s, "CREATE INDEX big_b ON big (b)");
  EXPECT_EQ(build.rfind("E:[E22001]", 0), 0u) << build << c.trace(1);
  c.kill_node(3);  // when the build did not reach the kill point
  for (int id : {1, 2}) {
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << c.events(id);
    EXPECT_EQ(missing_death_line(c.events(id)), "") << id << "\n" << c.events(id);
    std::string out = c.output(id);
    EXPECT_NE(out.find("Node 3 deaded.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("On node(3) dead done.\r\n"), std::string::npos) << out;
  }
  EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "2 processing elements (1,0)(2,0)", 1, kStart)) << c.trace(1);
  EXPECT_EQ(query(s, states), "1,2,1;2,2,1;3,4,1");
  EXPECT_EQ(query(s, "SELECT CAST(COUNT(*) AS VARCHAR(4)) FROM SYS_INDEXES WHERE INDEX_NAME = 'BIG_B'"), "0");
  // Started again, node 3 dies once it built its slot of a local index at
  // degree 3 (a processing element of node 1's build), and, started once
  // more, once it built its slot of a global index's first batch at degree
  // 3 (from the files the nodes holding the rows' major copies prepared):
  // each statement fails with 1125 and leaves no index on any node; with
  // node 3 back both indexes are built and hold one entry per row.
  auto rejoin = [&](int times) {
    c.start(3);
    ASSERT_TRUE(c.wait_text(3, "QVLOG/EVENT.LOG", "Node 3 joined.", times, kStart)) << c.events(3);
    ASSERT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "3 processing elements", times + 1, kStart)) << c.trace(1);
  };
  // The build fails with 1125 as node 3 dies (its deaths then number
  // `deaths`), and no index whose name matches `like` is left.
  auto killed_build = [&](const std::string& sql, int deaths, const std::string& like) {
    const std::string got = query(s, sql);
    EXPECT_EQ(got.rfind("E:[E22001]", 0), 0u) << sql << ": " << got << c.trace(1);
    EXPECT_NE(c.wait_exit(3, kDeath), -1);
    for (int id : {1, 2})
      ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", deaths, kDeath)) << c.events(id);
    EXPECT_EQ(query(s, "SELECT CAST(COUNT(*) AS VARCHAR(4)) FROM SYS_INDEXES WHERE INDEX_NAME LIKE '" + like + "'"),
              "0");
  };
  c.set_env(3, "QV_KILL_POINT=index_slot_built");
  ASSERT_NO_FATAL_FAILURE(rejoin(1));
  const std::string local = "CREATE INDEX big_l ON big (b) LOCAL PARALLEL 3";
  ASSERT_NO_FATAL_FAILURE(killed_build(local, 2, "BIG_L"));
  ASSERT_NO_FATAL_FAILURE(rejoin(2));
  const std::string global = "CREATE INDEX big_g ON big (a, b) GLOBAL PARTITION BY HASH (a) PARTITIONS 4 PARALLEL 3";
  ASSERT_NO_FATAL_FAILURE(killed_build(global, 3, "BIG_%"));
  // Started once more, node 3 dies while its index source sends the sorted
  // rows of its stores of a fresh table (stores on every node again) to the
  // builder of their slot of a local index at degree 2, on another node:
  // the statement fails with 1125 and leaves no index.
  c.set_env(3, "QV_KILL_POINT=idx_pick_rows_sent");
  ASSERT_NO_FATAL_FAILURE(rejoin(3));
  EXPECT_EQ(query(s, "CREATE TABLE bigs (a INT, b VARCHAR(20)) PARTITION BY HASH (a) PARTITIONS 3"), "");
  EXPECT_EQ(query(s, "INSERT INTO bigs SELECT a, b FROM big"), "");
  EXPECT_EQ(store_nodes(s, query(s, "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = 'BIGS'")),
            "1;2;3");
  ASSERT_NO_FATAL_FAILURE(killed_build("CREATE INDEX bigs_l ON bigs (b) LOCAL PARALLEL 2", 4, "BIG_%"));
  c.set_env(3, "");
  ASSERT_NO_FATAL_FAILURE(rejoin(4));
  EXPECT_EQ(query(s, local), "");
  EXPECT_EQ(query(s, global), "");
  EXPECT_EQ(query(s, "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM big WHERE b >= 'b'"), "4096");
  EXPECT_EQ(query(s, "SELECT CAST(a AS VARCHAR(8)) FROM big WHERE b = 'b4000'"), "4000");
  EXPECT_EQ(query(s, "CREATE FUNCTION ck_big(tab VARCHAR, idx VARCHAR) RETURN INTEGER AS LANGUAGE C NAME "
                     "BLDIN_CHECK_INDEX"),
            "");
  EXPECT_EQ(query(s, "SELECT CAST(a AS VARCHAR(8)) FROM big WHERE a = 77 AND b = 'b77'"), "77");
  for (const std::string idx : {"BIG_L", "BIG_G"}) {
    EXPECT_EQ(query(s, "SELECT CAST(ck_big('big', '" + idx + "') AS VARCHAR(4))"), "1") << idx;
    const std::string head = "Idx(BIG." + idx + ")";
    ASSERT_TRUE(c.wait_text(1, "out.txt", head, 1, kStart)) << c.output(1);
    const std::string checked = c.output(1).substr(c.output(1).find(head));
    EXPECT_EQ(checked.substr(0, checked.find('\r')), head + " total_irow_num=4096");
  }
  EXPECT_EQ(c.output(1).find("BtIdx belet area cross"), std::string::npos);
  c.kill_node(3);
  for (int id : {1, 2})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 4, kDeath)) << c.events(id);
  // Node 3 dead: named, nothing is made anywhere; every node means 1 and 2.
  run_cases({
      {"CREATE DIR '/BACKUP/d3' ON NODE 3", "22001", {}, {{1, "BACKUP/d3"}, {2, "BACKUP/d3"}, {3, "BACKUP/d3"}}},
      {"CREATE TABLESPACE tsd ON NODE 3 DATAFILE 'tsd.dbf'", "22001", {}, {{1, "DATA/tsd.dbf"}, {3, "DATA/tsd.dbf"}}},
      {"ALTER TABLESPACE tsn ON NODE 3 ADD DATAFILE 'tsd.dbf' SIZE 32 M", "22001", {}, {{3, "DATA/tsd.dbf"}}},
      {"CREATE DIR '/BACKUP/d12' ON ALL NODE", "", {{1, "BACKUP/d12"}, {2, "BACKUP/d12"}}, {{3, "BACKUP/d12"}}},
      {"ALTER CONNECT POLICY ADD DISABLE 'UD3' LOGIN 'SYSTEM' FROM '10.0.0.4' ON NODE 3", "22001", {}, {}},
      {"ALTER CONNECT POLICY ADD DISABLE 'U12' LOGIN 'SYSTEM' FROM '10.0.0.5' ON ALL NODE", "", {}, {}},
  });
  for (int id = 1; id <= 3; id++) {
    EXPECT_EQ(trust(id).find("UD3"), std::string::npos) << id << trust(id);
    EXPECT_EQ(trust(id).find("U12") != std::string::npos, id != 3) << id << trust(id);
  }

  // SHUTDOWN counts the active sessions of the alive nodes (this one
  // alone) and stops every alive node, each with the restart status.
  s.put(qvtest::request("SHUTDOWN RESTART"));
  for (int id : {1, 2}) {
    int status = c.wait_exit(id, kStart);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << id << " " << status << c.output(id);
  }
}

}  // namespace

// Imports and change exports run on node 2 against a heap table made with
// its stores on node 1: the import (qvsql streaming a file) stores exactly
// the rows one node stores, and EXPORT ... TRANSACTION
// BETWEEN from node 2 gives what node 1 gives for the same window.
TEST(Cluster, ImportsAndChangeExportsOfNode2ReachTheStoresOfNode1) {
  LocalCluster c(options());
  Sessions s;
  ASSERT_NO_FATAL_FAILURE(start_and_log_in(c, s));
  const std::string id_of = "SELECT CAST(TABLE_ID AS VARCHAR(12)) FROM SYS_TABLES WHERE TABLE_NAME = ";
  // A table whose every store lies on node 1, made until one does.
  auto table_on_node1 = [&](const std::string& prefix, const std::string& cols = "(id INT, v VARCHAR(40))") {
    for (int i = 0; i < 9; i++) {
      std::string t = prefix + std::to_string(i);
      EXPECT_EQ(query(*s[1], "CREATE TABLE " + t + " " + cols), "") << t;
      if (store_nodes(*s[1], query(*s[1], id_of + "'" + t + "'")) == "1") return t;
    }
    return std::string();
  };
  const std::string far = table_on_node1("IMPF");
  ASSERT_FALSE(far.empty()) << c.output(1);
  EXPECT_EQ(query(*s[1], "CREATE TABLE impl (id INT, v VARCHAR(40))"), "");

  qvtest::TempDir dir;
  std::string data = dir / "rows.csv", out = dir / "out.txt", err = dir / "err.txt";
  {
    std::ofstream f(data);
    for (int i = 0; i < 3000; i++) f << i << ",value " << i << "\n";
  }
  auto import_on = [&](int id, const std::string& t) {
    EXPECT_EQ(query(*s[id], "SET ENABLE_STREAM_IMPORT TO TRUE"), "");
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 QVSQL_PASSWORD='" + std::string(kPassword) + "' " + QVSQL_BIN +
                      " -p " + std::to_string(listen_port(c, id)) + " -i " + data + " -c \"IMPORT TABLE " + t +
                      " FROM STREAM RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ','\" > " + out + " 2> " + err;
    EXPECT_EQ(system(cmd.c_str()), 0) << qvtest::read_file(err) << c.output(id);
    EXPECT_NE(qvtest::read_file(out).find("(3000 lines imported, 0 rejected)"), std::string::npos)
        << qvtest::read_file(out) << qvtest::read_file(err);
  };
  import_on(2, far);
  import_on(1, "impl");
  const std::string digest = "SELECT CAST(COUNT(*) AS VARCHAR(8)), CAST(SUM(id) AS VARCHAR(12)), MIN(v), MAX(v) FROM ";
  const std::string one_node = query(*s[1], digest + "impl");
  EXPECT_EQ(one_node, "3000,4498500,value 0,value 999");
  for (int i : {1, 2, 3}) EXPECT_EQ(query(*s[i], digest + far), one_node) << i;
  // The import's own stores go round robin: some lie on another node than
  // node 2, which streamed into them.
  EXPECT_NE(store_nodes(*s[1], query(*s[1], id_of + "'" + far + "'")), "2");

  // Changed rows: marks taken on node 1, whose transactions write the rows.
  const std::string cx = table_on_node1("CHGX");
  ASSERT_FALSE(cx.empty());
  auto mark = [&] { return query(*s[1], "SELECT CAST(MAX_TRANS_ID AS VARCHAR(20)) FROM SYS_RUN_INFO"); };
  for (const char* v : {"(1, 'old1')", "(2, 'old2')", "(3, 'old3')"})
    EXPECT_EQ(query(*s[1], "INSERT INTO " + cx + " VALUES " + v), "");
  const std::string a = mark();
  EXPECT_EQ(query(*s[1], "INSERT INTO " + cx + " VALUES (4, 'new4')"), "");
  EXPECT_EQ(query(*s[1], "UPDATE " + cx + " SET v = 'upd2' WHERE id = 2"), "");
  EXPECT_EQ(query(*s[1], "DELETE FROM " + cx + " WHERE id = 3"), "");
  const std::string b = mark();
  EXPECT_EQ(query(*s[1], "UPDATE " + cx + " SET v = 'late2' WHERE id = 2"), "");
  EXPECT_EQ(query(*s[1], "INSERT INTO " + cx + " VALUES (5, 'late5')"), "");
  auto exported = [&](int id, const std::string& from, const std::string& to, const std::string& t = "") {
    std::string r = query(*s[id], "EXPORT TABLE " + (t.empty() ? cx : t) + " TRANSACTION BETWEEN " + from + " AND " + to);
    // Without the positions, sorted.
    std::vector<std::string> rows;
    for (size_t at = 0; at <= r.size() && !r.empty();) {
      size_t end = r.find(';', at);
      std::string row = r.substr(at, end == std::string::npos ? std::string::npos : end - at);
      size_t p1 = row.find(','), p2 = row.find(',', p1 + 1);
      rows.push_back(p1 == std::string::npos || p2 == std::string::npos ? row : row.substr(0, p1) + row.substr(p2));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    std::sort(rows.begin(), rows.end());
    std::string joined;
    for (const std::string& x : rows) joined += (joined.empty() ? "" : ";") + x;
    return joined;
  };
  // Row 1 was not changed in the window; row 2 comes in its version at b;
  // row 3 deleted; row 4 inserted; row 5 came after b.
  const std::string here = exported(1, a, b);
  EXPECT_EQ(LocalCluster::count(here, ";"), 2) << here;
  for (const char* part : {"F,NULL,NULL;", ",upd2;", ",new4"})
    EXPECT_NE(here.find(part), std::string::npos) << part << " in " << here;
  EXPECT_EQ(exported(2, a, b), here) << c.output(2);
  EXPECT_EQ(exported(3, a, b), here) << c.output(3);
  EXPECT_EQ(exported(2, b, a), "") << "a window whose start is not below its end";
  EXPECT_EQ(exported(2, a, a), "");

  // The same changes of an index-organised table on node 1.
  const std::string ix = table_on_node1("CHGI", "(id INT PRIMARY KEY, v VARCHAR(40)) ORGANIZATION INDEX");
  ASSERT_FALSE(ix.empty());
  for (const char* v : {"(1, 'old1')", "(2, 'old2')", "(3, 'old3')"})
    EXPECT_EQ(query(*s[1], "INSERT INTO " + ix + " VALUES " + v), "");
  const std::string ia = mark();
  EXPECT_EQ(query(*s[1], "INSERT INTO " + ix + " VALUES (4, 'new4')"), "");
  EXPECT_EQ(query(*s[1], "UPDATE " + ix + " SET v = 'upd2' WHERE id = 2"), "");
  EXPECT_EQ(query(*s[1], "DELETE FROM " + ix + " WHERE id = 3"), "");
  const std::string ib = mark();
  EXPECT_EQ(query(*s[1], "UPDATE " + ix + " SET v = 'late2' WHERE id = 2"), "");
  const std::string ihere = exported(1, ia, ib, ix);
  for (const char* part : {",upd2", ",new4"}) EXPECT_NE(ihere.find(part), std::string::npos) << part << " in " << ihere;
  EXPECT_EQ(ihere.find("old1"), std::string::npos) << ihere;
  EXPECT_EQ(exported(2, ia, ib, ix), ihere) << c.output(2);

  // A client that stops the export at once: node 2's stream ends at its
  // first check, node 1's scan with it, and both nodes go on serving.
  const std::string many = table_on_node1("CHGM");
  ASSERT_FALSE(many.empty());
  const std::string ma = mark();
  for (int i = 0; i < 10; i++) {
    std::string vals;
    for (int k = 0; k < 100; k++)
      vals += (k ? ", (" : "(") + std::to_string(i * 100 + k) + ", 'row" + std::to_string(i * 100 + k) + "')";
    ASSERT_EQ(query(*s[1], "INSERT INTO " + many + " VALUES " + vals), "");
  }
  const std::string mb = mark();
  const std::string window = "EXPORT TABLE " + many + " TRANSACTION BETWEEN " + ma + " AND " + mb;
  // The rows node 2 streams, -1 when the reply does not end well; `stop`
  // sends the client's stop right behind the statement.
  auto count_rows = [&](bool stop) {
    s[2]->put(qvtest::request(window) + (stop ? "." : ""));
    int rows = 0;
    std::string last;
    for (const WireMsg& m : qvtest::read_reply(*s[2])) {
      rows += m.tag == 'R';
      last = m.tag == 'E' ? "E:" + m.text : std::string(1, m.tag);
    }
    return last == "K" ? rows : -1;
  };
  const int streamed = count_rows(true);
  EXPECT_GT(streamed, 0);
  EXPECT_LT(streamed, 1000) << "the stream stopped early";
  EXPECT_EQ(query(*s[1], "UPDATE " + many + " SET v = 'after' WHERE id < 500"), "") << c.output(1);
  EXPECT_EQ(count_rows(false), 1000) << "the whole window again";
  EXPECT_EQ(query(*s[1], "DROP TABLE " + many), "") << c.output(1);
}

// Change capture with nodes 1 and 2 as the log servers (role G) of four
// partitions, every partition on both. A table registered through SQL:
// its commits are held and answered by both servers; a root killed in the
// middle of its transaction leaves both to discard its items; a log server
// killed while a client commits does not stop the commits, and once back it
// holds the same files as the other.
TEST(Cluster, ChangesOfARegisteredTableReachBothLogServersThroughTheirDeaths) {
  LocalCluster c(clutest::two_log_servers());
  Sessions s;
  ASSERT_EQ(clutest::start_all_and_log_in(c, s, 4), "");
  // A log server's counter as its own session reads it.
  auto counter = [&](int id, const char* name) {
    std::string v = query(*s[id], "SELECT TRIM(TARG_VALUE) FROM SYS_MONITORS WHERE NODEID = " + std::to_string(id) +
                                      " AND TARG_NAME = '" + name + "'");
    return v.empty() || v[0] == 'E' ? -1L : atol(v.c_str());
  };
  ASSERT_EQ(query(*s[3], "CREATE PROCEDURE ms_create(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME "
                         "BLDIN_CREATE_MODIFY_SOURCE"),
            "");
  ASSERT_EQ(query(*s[3], "CREATE TABLE MODT (id INT PRIMARY KEY, v VARCHAR(40))"), "");
  long held[3], ctls[3];
  for (int id : {1, 2}) held[id] = counter(id, "ALL_MODI_NUM"), ctls[id] = counter(id, "CMIT_MODI_NUM");
  ASSERT_EQ(query(*s[3], "EXECUTE ms_create('SYSDBA', 'MODT')"), "");
  // Registering sends the table's "load meta" to both; each row commit of
  // node 3 is one more transaction held and one more control on both.
  for (int i = 1; i <= 5; i++)
    ASSERT_EQ(query(*s[3], "INSERT INTO MODT VALUES (" + std::to_string(i) + ", 'v')"), "") << i;
  ASSERT_EQ(query(*s[3], "UPDATE MODT SET v = 'w' WHERE id = 2"), "");
  for (int id : {1, 2}) {
    EXPECT_EQ(counter(id, "ALL_MODI_NUM") - held[id], 7) << id;
    EXPECT_GE(counter(id, "CMIT_MODI_NUM") - ctls[id], 7) << id;
  }
  // The schema registered: a new table's DDL reaches every server.
  ASSERT_EQ(query(*s[3], "EXECUTE ms_create('SYSDBA', '*')"), "");
  for (int id : {1, 2}) held[id] = counter(id, "ALL_MODI_NUM");
  ASSERT_EQ(query(*s[3], "CREATE TABLE MODT2 (id INT PRIMARY KEY, n INT)"), "");
  for (int id : {1, 2}) EXPECT_EQ(counter(id, "ALL_MODI_NUM") - held[id], 1) << id;

  // Node 3 dies in the middle of a transaction: both servers drop its items.
  ASSERT_EQ(query(*s[3], "BEGIN"), "");
  for (int i = 10; i < 14; i++)
    ASSERT_EQ(query(*s[3], "INSERT INTO MODT VALUES (" + std::to_string(i) + ", 'lost')"), "") << i;
  c.kill_node(3);
  for (int id : {1, 2, 4})
    ASSERT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 3 deaded done.", 1, kDeath)) << id << c.events(id);
  for (int id : {1, 2}) {
    EXPECT_TRUE(c.wait_text(id, "QVLOG/TRACE.LOG", "root node dead ignore (3,", 1, 5000)) << id << c.trace(id);
  }
  EXPECT_EQ(query(*s[1], "SELECT CAST(COUNT(*) AS VARCHAR(8)) FROM MODT WHERE id >= 10"), "0");

  // Node 4 commits rows while node 2, one log server, is killed: every
  // commit ends, and once node 2 is dead they succeed with node 1 alone.
  for (int id : {1, 2}) held[id] = counter(id, "ALL_MODI_NUM");
  ASSERT_EQ(query(*s[4], "CREATE TABLE MODT3 (id INT PRIMARY KEY, n INT)"), "");
  for (int id : {1, 2}) EXPECT_EQ(counter(id, "ALL_MODI_NUM") - held[id], 1) << id;
  Sessions loader(5);
  ASSERT_EQ(log_in(c, loader, 4), "K");
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  qvtest::Ledger ledger;
  std::thread load([&] {
    for (int k = 1; !stop.load() && k < 100000; k++) {
      qvtest::record(ledger, k, qvtest::ask(*loader[4], "INSERT INTO MODT3 VALUES (" + std::to_string(k) + ", 1)"));
      done++;
    }
  });
  // Bounded waits: a commit that hangs shows as too few done.
  auto wait_done = [&](int n) {
    for (int i = 0; i < 12000 && done.load() < n; i++) usleep(10000);
    return done.load() >= n;
  };
  EXPECT_TRUE(wait_done(20)) << done.load();
  c.kill_node(2);
  for (int id : {1, 4})
    EXPECT_TRUE(c.wait_text(id, "QVLOG/EVENT.LOG", "Node 2 deaded done.", 1, kDeath)) << id << c.events(id);
  held[1] = counter(1, "ALL_MODI_NUM");
  int after = done.load();
  EXPECT_TRUE(wait_done(after + 20)) << done.load() << " of " << after + 20;
  stop = true;
  load.join();
  EXPECT_GE(counter(1, "ALL_MODI_NUM") - held[1], 20);
  EXPECT_EQ(rows_faults(ledger, *s[4], "MODT3", "id", 4), "");
  // Those cut short by the death itself fail; once it is handled, every
  // commit goes through (the one in flight at that moment aside).
  int later = 0, later_committed = 0;
  for (const auto& [k, out] : ledger.rows)
    if (k > after) later++, later_committed += out == qvtest::Outcome::committed;
  EXPECT_GE(later, 20);
  EXPECT_GE(later_committed, later - 1) << ledger.first_error << c.trace(1);

  // Node 2 returns while node 1 writes alone (QV_CLUSTER_ROUNDS=<n> times,
  // killed again before each later round). It joins a running cluster: node
  // 1 ends its files, hands over the held items of a transaction open over
  // the join and the part of its last file node 2 lacks; then both servers'
  // files of each number hold the same items, commits after the join reach
  // both, and a poll on node 2 reads every partition from its first file.
  const char* env = getenv("QV_CLUSTER_ROUNDS");
  const int rounds = env ? std::max(1, atoi(env)) : 2;
  for (const char* sql : {"CREATE PROCEDURE sub_create(s VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER",
                          "CREATE PROCEDURE poll(s VARCHAR, p INTEGER, f VARCHAR, lim BIGINT, sv INTEGER, "
                          "fno INTEGER, off BIGINT, m INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA",
                          "EXECUTE sub_create('SUB1', 'SYSDBA')"})
    ASSERT_EQ(query(*s[4], sql), "") << sql;
  // Every row item of the four partitions as a node's poll reads them.
  auto polled = [&](int id) {
    std::string all;
    for (int p = 0; p < 4; p++)
      all += query(*s[id], "EXECUTE poll('SUB1', " + std::to_string(p) + ", 'ACTION < 4', 1099511627776, 0, -1, 0, 0)") +
             "|";
    return all;
  };
  int key = 200000;
  auto insert = [&](int n) {
    for (int i = 0; i < n; i++, key++)
      ASSERT_EQ(query(*s[4], "INSERT INTO MODT3 VALUES (" + std::to_string(key) + ", 2)"), "") << key;
  };
  int joins = 0;
  for (int round = 1; round <= rounds; round++) {
    if (round > 1) {
      c.kill_node(2);
      ASSERT_TRUE(c.wait_text(1, "QVLOG/EVENT.LOG", "Node 2 deaded done.", round, kDeath)) << c.events(1);
    }
    insert(5);
    // Open over the join: its items are held on node 1 only.
    int open_key = key++;
    ASSERT_EQ(query(*loader[4], "BEGIN"), "");
    ASSERT_EQ(query(*loader[4], "INSERT INTO MODT3 VALUES (" + std::to_string(open_key) + ", 3)"), "");
    c.start(2);
    ASSERT_TRUE(c.wait_started(2, round + 1, kStart)) << c.output(2);
    joins += 4;
    EXPECT_TRUE(c.wait_text(1, "QVLOG/TRACE.LOG", "on node joining", joins, 5000)) << c.trace(1);
    EXPECT_EQ(qvtest::LocalCluster::count(c.trace(1), "part 0 switch to new file(DB_"),
              qvtest::LocalCluster::count(c.trace(1), "part 3 switch to new file(DB_"));
    ASSERT_TRUE(c.wait_text(2, "out.txt", "Listening at port", round + 1, kStart)) << c.output(2);
    ASSERT_EQ(log_in(c, s, 2), "K") << c.output(2);
    ASSERT_EQ(query(*loader[4], "COMMIT"), "") << round;
    insert(5);
    std::string differ = "?";
    for (int i = 0; i < 200 && !differ.empty(); i++, usleep(100000)) differ = modi_logs_differ(c, 1, 2);
    EXPECT_EQ(differ, "") << "round " << round;
    // The newest file number is what the catalog holds for every partition.
    int newest = -1;
    for (const auto& [name, items] : modi_log_items(c.dir(1)))
      newest = std::max(newest, static_cast<int>(strtol(name.substr(12, 8).c_str(), nullptr, 16)));
    EXPECT_EQ(query(*s[4], "SELECT CAST(MIN(MAX_FILE_NO) AS VARCHAR(8)), CAST(MAX(MAX_FILE_NO) AS VARCHAR(8)) "
                           "FROM SYS_MODIFY_LOGS"),
              std::to_string(newest) + "," + std::to_string(newest))
        << "round " << round;
    std::string on1 = polled(1), on2 = polled(2);
    size_t err = on2.find("E:");
    EXPECT_EQ(err, std::string::npos) << "round " << round << ": " << on2.substr(err == std::string::npos ? 0 : err, 200);
    EXPECT_TRUE(on1 == on2) << "round " << round << ": " << on1.size() << " bytes polled on node 1, " << on2.size()
                            << " on node 2";
    for (int k : {open_key, key - 1})
      EXPECT_NE(on2.find("VALUES (" + std::to_string(k) + ","), std::string::npos) << k << " round " << round;
  }
  EXPECT_TRUE(c.stop_all(kStart)) << c.output(1);
}
