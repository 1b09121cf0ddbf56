// Starting the server executable from tests.
#include "tests/support/server_proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_dir.h"

namespace qvtest {

namespace {

// The lowest port the kernel hands out for outgoing connections: ports
// below it are never taken by the many clients the tests open meanwhile.
int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return in >> low && low > 12000 ? low : 32768;
}

// Whether a socket of `type` (SOCK_STREAM, SOCK_DGRAM) can bind addr:port now.
bool bindable(int type, const char* addr, int port) {
  int s = socket(AF_INET, type, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A port in [low, low + span), drawn per process and thread so that parallel
// test processes start from different ports.
int draw_port(int low, int span) {
  static thread_local uint32_t seed =
      static_cast<uint32_t>(getpid()) * 2654435761u ^
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed = seed * 1103515245u + 12345u;
  return low + static_cast<int>((seed >> 8) % static_cast<uint32_t>(span));
}

// Test processes run side by side and each checks a port before its server
// binds it: two of them may pick the same free port. A lock file per port,
// held until this process ends, keeps a picked port out of every other test
// process's reach.
bool reserve(int port) {
  const char* dir = "/tmp/qvtest_ports";
  mkdir(dir, 0777);
  std::string path = std::string(dir) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no lock directory: the bind check alone
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and locked, for the process's life
}

}  // namespace

int free_port() {
  int low = 10000, span = ephemeral_low() - low;
  // QV_TEST_PORTS=<low>-<high> keeps the servers within a given range.
  if (const char* r = getenv("QV_TEST_PORTS")) {
    int a = 0, b = 0;
    if (sscanf(r, "%d-%d", &a, &b) == 2 && a > 0 && b >= a && b < 65536) low = a, span = b - a + 1;
  }
  for (int tries = 0; tries < 1000; ++tries) {
    int port = draw_port(low, span);
    if (bindable(SOCK_STREAM, "127.0.0.1", port) && reserve(port)) return port;
  }
  return 0;
}

int free_udp_port(const std::vector<const char*>& addrs, const std::vector<int>& offsets) {
  for (int tries = 0; tries < 1000; ++tries) {
    int port = draw_port(30000, 9000);
    bool ok = true;
    for (const char* a : addrs)
      for (int o : offsets) ok = ok && bindable(SOCK_DGRAM, a, port + o);
    if (ok && reserve(port)) return port;
  }
  return 0;
}

pid_t spawn_server(const std::string& program, const std::string& arg0, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& out_path) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A server outlives no test: when the test process dies (a crash, or
    // ctest's time-out) the server is killed with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(arg0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::string program_path_in(const std::string& dir) {
  mkdir((dir + "/bin").c_str(), 0755);
  // A first start creates its tablespaces: keep them to one small data,
  // temporary and undo space so that starting a fresh server stays quick.
  mkdir((dir + "/SETUP").c_str(), 0770);
  std::string ini = dir + "/SETUP/qova.ini";
  if (access(ini.c_str(), F_OK) != 0) {
    std::ofstream out(ini);
    out << "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 64;\n"
           "def_temp_space_size = 64;\ninit_undo_space_num = 1;\ndef_undo_space_size = 64;\ndata_buff_mem = 32;\n";
  }
  if (listen_port_in(dir) == 0) std::ofstream(ini, std::ios::app) << "listen_port = " << free_port() << ";\n";
  return dir + "/bin/qova";
}

int listen_port_in(const std::string& dir) {
  std::istringstream in(read_file(dir + "/SETUP/qova.ini"));
  std::string line;
  int port = 0;
  // The server rewrites the file with its names indented.
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 11, "listen_port") != 0) continue;
    size_t eq = line.find_first_not_of(" \t", at + 11);
    if (eq != std::string::npos && line[eq] == '=') port = atoi(line.c_str() + eq + 1);
  }
  return port;
}

int wait_status(pid_t pid, int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (waited >= timeout_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool wait_for_output(const std::string& path, const std::string& text, int count, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    std::string out = read_file(path);
    int found = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string stall_report(pid_t pid) {
  std::string report = "load average: " + read_file("/proc/loadavg");
  if (pid <= 0 || kill(pid, 0) != 0) return report + "the server process is gone\n";
  if (access("/usr/bin/gdb", X_OK) != 0) return report;
  std::string cmd = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                    " -batch -nx -ex 'thread apply all bt 24' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return report;
  char buf[4096];
  size_t n;
  constexpr size_t kMax = 64 << 10;  // enough for every thread's top frames
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (report.size() < kMax) report.append(buf, n);
  pclose(p);
  return report;
}

std::vector<pid_t> child_pids(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

void use_sysdba_password(const char* password) { setenv("QOVA_SYSDBA_PASSWORD", password, 1); }

}  // namespace qvtest
