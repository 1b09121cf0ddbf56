// Processor time of the server processes a benchmark started.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace proc_cpu {

// Processor time (s) of a process, user and system.
inline double cpu_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = s.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream in(s.substr(at + 2));
  std::string tok;
  double ut = 0, st = 0;
  for (int field = 3; in >> tok; field++) {
    if (field == 14) ut = atof(tok.c_str());
    if (field == 15) {
      st = atof(tok.c_str());
      break;
    }
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Our child processes whose working folder is under `dir` (a node's tree).
inline std::vector<pid_t> pids_in(const std::string& dir) {
  std::vector<pid_t> out;
  for (pid_t p : qvtest::child_pids(getpid())) {
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(p) + "/cwd").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = 0;
    if (std::string(buf).rfind(dir, 0) == 0) out.push_back(p);
  }
  return out;
}

inline double cpu_sum(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += cpu_of(p);
  return s;
}

}  // namespace proc_cpu
