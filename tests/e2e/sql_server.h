// A real server on a private directory and port for the SQL-level tests,
// with sessions through the link client.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tools/client.h"

namespace sqltest {

constexpr const char* kPassword = "SqlSuite_Pw7";
constexpr int kTimeoutMs = qvtest::kServerStartMs;

class SqlServer {
 public:
  SqlServer();
  ~SqlServer();
  // Starts the server and waits until it listens; false with `log` filled
  // (and what the stalled process was doing) when it did not come up.
  bool start();
  // SIGTERM (a clean stop) or SIGKILL, and waits for the process.
  void stop(int sig = SIGTERM);
  RDBC* login(bool tsql = false) const;
  std::string log() const;
  // The server's event and trace logs.
  std::string trace() const;
  int port() const { return port_; }
  // The running server's process id, -1 when stopped.
  pid_t pid() const { return pid_; }
  // The server's working directory.
  const std::string& dir() const { return dir_.path(); }

 private:
  qvtest::TempDir dir_;
  std::string prog_, out_, stall_;
  pid_t pid_ = -1;
  int port_ = 0;
  int starts_ = 0;
};

// The statement kinds a script may require, probed on a live session: a kind
// is missing while the server refuses it as not built (ERR_NO_SUPPORT).
bool kind_works(RDBC* conn, const std::string& kind, std::string* why);

// A datafile the control file lists: its tablespace, database path and
// sizes in bytes.
struct CtlFile {
  std::string space;
  std::string path;
  int64_t size, max_size, step;
};
// The datafiles the control file at ctl_path lists, in order.
std::vector<CtlFile> ctl_files(const std::string& ctl_path);

// Starts s and logs in: the session, or nullptr with the case failed and
// the server's output shown.
RDBC* start_and_login(SqlServer& s);

// Runs sql on c; a failure is a test failure naming the statement. Whether
// it ran.
bool ok(RDBC* c, const std::string& sql);

// The rows of sql on c; a statement that fails is a test failure (no rows).
std::vector<std::vector<std::string>> rows(RDBC* c, const std::string& sql);
// The first cell of sql's first row as a number; -1 without one.
int64_t count_of(RDBC* c, const std::string& sql);

}  // namespace sqltest
