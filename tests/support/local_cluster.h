// Several server processes on one machine as the nodes of one cluster: each
// node has its own tree (bin/, SETUP/ with its own qova.ini, listen port and
// cluster.ini whose node list is shared and whose MY_NID differs) and its
// gates on the loopback address 127.0.0.(10 + id). Node 1 is the major and
// node 2 the spare of master group 0; the others are store, query and worker
// nodes.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_dir.h"

namespace qvtest {

struct ClusterOptions {
  std::string program;       // the server executable
  int nodes = 3;
  int gates = 1;             // MSG_PORT_NUM
  int max_shake_time = 30;   // MAX_SHAKE_TIME: rounds of one second
  int node_dead_delay = 5;
  int lpu = 1;               // LPU of every node
  // ROLE of a node, by node id; unnamed: MSQW for nodes 1 and 2, else SQW.
  std::map<int, std::string> roles;
  // Extra qova.ini lines of a node, by node id.
  std::map<int, std::string> ini;
  // The file a node reads console keys from (QOVA_CONSOLE_KEYS), by node id;
  // the fixture makes the FIFO.
  std::vector<int> key_fifo;
  // Nodes given a mute file (QV_TEST_MUTE_FILE), which partition() writes.
  std::vector<int> mute_file;
  // An environment variable of a node ("NAME=value"), by node id.
  std::map<int, std::string> env;
};

class LocalCluster {
 public:
  explicit LocalCluster(const ClusterOptions& opt);
  ~LocalCluster();  // kills the nodes still running
  LocalCluster(const LocalCluster&) = delete;
  LocalCluster& operator=(const LocalCluster&) = delete;

  // Starts node id (its output appended to its out.txt).
  void start(int id);
  // The environment variable ("NAME=value") node id gets from its next
  // start on; "" none.
  void set_env(int id, const std::string& name_value);
  // Starts every node, the master pair first.
  void start_all();
  // Waits until node id printed "All service started." count times.
  bool wait_started(int id, int count, int timeout_ms);
  // Waits until every node shook hands once: the master saw all nodes, the
  // others got its answer.
  bool wait_shaken(int timeout_ms);
  // Sends sig to node id.
  void signal(int id, int sig);
  // SIGTERM and wait: the wait status, -1 on time-out.
  int stop(int id, int timeout_ms);
  // Waits up to timeout_ms for node id to end by itself: its wait status,
  // -1 on time-out.
  int wait_exit(int id, int timeout_ms);
  // SIGKILL and reap.
  void kill_node(int id);
  // Stops every running node by SIGTERM, also one still in its start-up
  // (waiting for the master's answers). True when each exited with status 3.
  bool stop_all(int timeout_ms);
  // Writes keys into node id's console FIFO.
  void type_keys(int id, const std::string& keys);
  // Cuts node id off from the cluster network (every gate muted, both ways)
  // or heals it; takes effect within a second. The node needs a mute file.
  void partition(int id, bool cut);

  bool running(int id) const;
  std::string dir(int id) const;
  std::string output(int id) const;
  std::string trace(int id) const;   // QVLOG/TRACE.LOG
  std::string events(int id) const;  // QVLOG/EVENT.LOG
  std::string address(int id) const;
  int gate_port() const { return port_; }
  // Waits until the file of node id holds text count times.
  bool wait_text(int id, const std::string& file, const std::string& text, int count, int timeout_ms) const;
  // Occurrences of text in s.
  static int count(const std::string& s, const std::string& text);

 private:
  ClusterOptions opt_;
  int port_ = 0;
  std::vector<std::unique_ptr<TempDir>> dirs_;  // by id - 1
  std::vector<pid_t> pids_;
  std::vector<int> key_fds_;
};

}  // namespace qvtest
