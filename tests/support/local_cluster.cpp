// Several server processes as the nodes of one cluster (see local_cluster.h).
#include "tests/support/local_cluster.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/support/server_proc.h"

namespace qvtest {

// Prepares the folders, settings and FIFOs of the nodes but starts no server; start() does that.
// Node ids count from 1, so the vectors are indexed by id - 1.
LocalCluster::LocalCluster(const ClusterOptions& opt) : opt_(opt) {
  std::vector<std::string> addrs;
  for (int id = 1; id <= opt_.nodes; id++) addrs.push_back(address(id));
  std::vector<const char*> a;
  for (const std::string& s : addrs) a.push_back(s.c_str());
  std::vector<int> offsets;
  // Two gates ask for the offsets 0, 10, 1 and 11 from one base port shared by the addresses of
  // all nodes. Only the offsets below opt_.gates go into the node list.
  for (int j = 0; j < opt_.gates; j++) {
    offsets.push_back(j);
    offsets.push_back(j + 10);
  }
  port_ = free_udp_port(a, offsets);
  std::string nodes;
  for (int id = 1; id <= opt_.nodes; id++) {
    std::string ports;
    for (int j = 0; j < opt_.gates; j++)
      ports += (j ? "," : "") + address(id) + ":" + std::to_string(port_ + j);
    std::string role = opt_.roles.count(id) ? opt_.roles.at(id) : id <= 2 ? "MSQW" : "SQW";
    nodes += "NID=" + std::to_string(id) + " RACK=1 PORTS='" + ports + "' ROLE='" + role +
             "' LPU=" + std::to_string(opt_.lpu) + " STORE_WEIGHT=5 STATE=DETECT;\n";
  }
  for (int id = 1; id <= opt_.nodes; id++) {
    dirs_.push_back(std::make_unique<TempDir>());
    pids_.push_back(0);
    key_fds_.push_back(-1);
    std::string d = dir(id);
    // Called here for the folders it makes, since the streams below cannot create SETUP
    // themselves; start() asks for the path again.
    program_path_in(d);
    // Appending keeps the lines already in qova.ini, and the node's own extra lines come last.
    std::ofstream(d + "/SETUP/qova.ini", std::ios::app)
        << "node_dead_delay = " << opt_.node_dead_delay << ";\n" << (opt_.ini.count(id) ? opt_.ini.at(id) : "") << "\n";
    std::ofstream(d + "/SETUP/cluster.ini")
        << "MAX_NODES=" << opt_.nodes << " MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=" << opt_.gates
        << " MAX_SEND_WIN=128 MSG_HAVE_CRC=1\nMERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8 "
           "EJE_WINDOW=8 MAX_SHAKE_TIME="
        << opt_.max_shake_time << " MY_NID=" << id << " CHECK_RACK=0\n"
        << nodes;
  }
  for (int id : opt_.key_fifo) {
    std::string path = dir(id) + "/keys";
    mkfifo(path.c_str(), 0600);
    // Held open for reading and writing so that neither side waits for the other.
    key_fds_[id - 1] = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
}

// The folders in dirs_ are members and go after this body has run, so each node is killed and
// reaped before its files are removed.
LocalCluster::~LocalCluster() {
  for (int id = 1; id <= opt_.nodes; id++) {
    if (running(id)) kill_node(id);
    if (key_fds_[id - 1] >= 0) close(key_fds_[id - 1]);
  }
}

std::string LocalCluster::address(int id) const { return "127.0.0." + std::to_string(10 + id); }
std::string LocalCluster::dir(int id) const { return dirs_[id - 1]->path(); }
std::string LocalCluster::output(int id) const { return read_file(dir(id) + "/out.txt"); }
std::string LocalCluster::trace(int id) const { return read_file(dir(id) + "/QVLOG/TRACE.LOG"); }
std::string LocalCluster::events(int id) const { return read_file(dir(id) + "/QVLOG/EVENT.LOG"); }
// A pid of 0 means never started or already reaped. A server that ended by itself still counts as
// running until one of the waits collects it.
bool LocalCluster::running(int id) const { return pids_[id - 1] > 0; }

void LocalCluster::set_env(int id, const std::string& name_value) {
  if (name_value.empty()) opt_.env.erase(id);
  else opt_.env[id] = name_value;
}

// The child inherits this process's environment, so the node's variables are set just before the
// spawn and removed right after it, or the next node would get them too. Starts must therefore not
// overlap. The node must not be running, because its old pid is overwritten.
void LocalCluster::start(int id) {
  std::string keys = dir(id) + "/keys";
  bool fifo = key_fds_[id - 1] >= 0;
  bool mute = std::find(opt_.mute_file.begin(), opt_.mute_file.end(), id) != opt_.mute_file.end();
  std::string mute_path = dir(id) + "/mute";
  if (fifo) setenv("QOVA_CONSOLE_KEYS", keys.c_str(), 1);
  if (mute) setenv("QV_TEST_MUTE_FILE", mute_path.c_str(), 1);
  auto env = opt_.env.find(id);
  // Only the first '=' separates, so "A=b=c" sets A to "b=c".
  std::string env_name = env == opt_.env.end() ? "" : env->second.substr(0, env->second.find('='));
  if (!env_name.empty()) setenv(env_name.c_str(), env->second.substr(env_name.size() + 1).c_str(), 1);
  pids_[id - 1] = spawn_server(opt_.program, program_path_in(dir(id)), {"-child"}, dir(id), dir(id) + "/out.txt");
  if (fifo) unsetenv("QOVA_CONSOLE_KEYS");
  if (mute) unsetenv("QV_TEST_MUTE_FILE");
  if (!env_name.empty()) unsetenv(env_name.c_str());
}

void LocalCluster::start_all() {
  for (int id = 1; id <= opt_.nodes; id++) start(id);
}

// out.txt is appended to over restarts, so waiting for a node's second start takes a count of 2,
// not 1.
bool LocalCluster::wait_started(int id, int count, int timeout_ms) {
  return wait_for_output(dir(id) + "/out.txt", "All service started.", count, timeout_ms);
}

bool LocalCluster::wait_shaken(int timeout_ms) {
  bool ok = wait_text(1, "out.txt", "\rHandshark ok," + std::to_string(opt_.nodes) + " nodes detected", 1, timeout_ms);
  // The wait stands before "&& ok" so that each node is waited for even after an earlier one
  // failed. Each wait has its own timeout_ms, so the whole call can take up to nodes times that
  // long.
  for (int id = 2; id <= opt_.nodes; id++) ok = wait_text(id, "out.txt", "\rHandshark ok\r", 1, timeout_ms) && ok;
  return ok;
}

bool LocalCluster::wait_text(int id, const std::string& file, const std::string& text, int count,
                             int timeout_ms) const {
  return wait_for_output(dir(id) + "/" + file, text, count, timeout_ms);
}

int LocalCluster::count(const std::string& s, const std::string& text) {
  int n = 0;
  // The search resumes one character on, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
  return n;
}

void LocalCluster::signal(int id, int sig) {
  if (running(id)) ::kill(pids_[id - 1], sig);
}

// SIGCONT goes first because a node halted by SIGSTOP would not act on SIGTERM until it is
// continued. A node that is not running gives -1, the same as a time-out.
int LocalCluster::stop(int id, int timeout_ms) {
  if (!running(id)) return -1;
  ::kill(pids_[id - 1], SIGCONT);
  ::kill(pids_[id - 1], SIGTERM);
  return wait_exit(id, timeout_ms);
}

int LocalCluster::wait_exit(int id, int timeout_ms) {
  if (!running(id)) return -1;
  int status = wait_status(pids_[id - 1], timeout_ms);
  if (status != -1) pids_[id - 1] = 0;  // still running: the destructor kills it
  return status;
}

void LocalCluster::kill_node(int id) {
  if (!running(id)) return;
  ::kill(pids_[id - 1], SIGKILL);
  int status;
  // SIGKILL also ends a halted process, so this wait needs no time limit. Reaping it before the
  // pid is cleared leaves no zombie behind.
  waitpid(pids_[id - 1], &status, 0);
  pids_[id - 1] = 0;
}

bool LocalCluster::stop_all(int timeout_ms) {
  // All nodes get the signal before the first wait, so they shut down side by side. The flags,
  // indexed by id with slot 0 unused, limit the second loop to the nodes signalled here.
  std::vector<bool> term(opt_.nodes + 1, false);
  for (int id = 1; id <= opt_.nodes; id++) {
    if (!running(id)) continue;
    term[id] = true;
    signal(id, SIGTERM);
  }
  bool ok = true;
  for (int id = 1; id <= opt_.nodes; id++) {
    if (!term[id]) continue;
    int status = wait_status(pids_[id - 1], timeout_ms);
    pids_[id - 1] = 0;
    // One bad exit makes the result false for good, but the loop goes on to collect the others.
    // With no node running the result is true.
    ok = ok && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3;
  }
  return ok;
}

void LocalCluster::type_keys(int id, const std::string& keys) {
  // A node without a FIFO ignores the keys. The descriptor is non-blocking, so a full FIFO cannot
  // hang the test.
  if (key_fds_[id - 1] >= 0) (void)!write(key_fds_[id - 1], keys.data(), keys.size());
}

void LocalCluster::partition(int id, bool cut) {
  std::string path = dir(id) + "/mute";
  // The new content is written beside the mute file and renamed over it, so a node reading at that
  // moment sees either the old value or the new one, never a half-written file.
  std::string tmp = path + ".new";
  if (FILE* f = fopen(tmp.c_str(), "w")) {
    fputs(cut ? "15\n" : "0\n", f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
  }
}

}  // namespace qvtest
