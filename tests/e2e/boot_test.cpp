// Start-up and shutdown of the real server: the folders and the
// configuration file of a first start, the shutdown events in order with
// exit status 3, the single-instance lock, and bad configuration text that
// stops the server instead of restarting it. The executable is started as
// <dir>/bin/qova, so its SETUP folder and working directory are <dir>.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

using qvtest::TempDir;

constexpr int kTimeout = qvtest::kServerStartMs;
// The text standard output carries once start-up is complete. The tests wait for it before
// signalling a server, and its absence shows that a refused start stopped early.
const char* kStarted = "All service started.";

// One server directory with the captured output of whatever runs in it. out is built from dir, so
// dir has to stay declared before it.
struct Node {
  TempDir dir;
  std::string out = dir / "out.txt";
  // Processes spawned from one Node share both the directory and the output file, which is how a
  // second server meets the first one's lock and why messages are counted across runs.
  pid_t spawn(const char* mode) const {
    return qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), {mode}, dir.path(), out);
  }
  std::string output() const { return qvtest::read_file(out); }
};

// A status of -1 is turned down before the wait macros decode it, and a process ended by a signal
// fails WIFEXITED, so neither can pass for an exit code.
bool exited_with(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Messages (last field) of the EVENT.LOG lines of one kind, in order.
std::vector<std::string> events(const Node& n, const std::string& kind) {
  std::istringstream in(qvtest::read_file(n.dir / "QVLOG/EVENT.LOG"));
  std::vector<std::string> msgs;
  for (std::string line; std::getline(in, line);) {
    if (line.find(kind) == std::string::npos) continue;
    // getline splits at the line feed only, so the carriage return of a CRLF line would otherwise
    // stay on the message and break the exact comparisons.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without a tab rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    msgs.push_back(line.substr(line.rfind('\t') + 1));
  }
  return msgs;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "  " + x + "\n";
  return s;
}

TEST(Boot, FirstStartMakesFoldersAndSigtermShutsDownInOrder) {
  Node n;
  pid_t pid = n.spawn("-child");
  // The signal must wait for the end of start-up: the shutdown events compared below are those of
  // a fully started server.
  ASSERT_TRUE(qvtest::wait_for_output(n.out, kStarted, 1, kTimeout)) << n.output();
  kill(pid, SIGTERM);
  int status = qvtest::wait_status(pid, kTimeout);
  std::string out = n.output();
  EXPECT_TRUE(exited_with(status, 3)) << status << "\n" << out;

  const std::string tail = "System terminated.\r\n";
  // The min keeps the offset from wrapping when the output is shorter than the 20 characters of
  // tail: with 5 characters the offset is 5 - 5 = 0 and the whole output is compared, where 5 - 20
  // would make substr throw.
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
  // Both lines are searched as one string, so anything printed between them fails the check.
  EXPECT_NE(out.find("Load all jobs...ok\r\nAll service started.\r\n"), std::string::npos) << out;

  for (const char* d : {"SETUP", "QVLOG", "QHOME", "QHOME/CATA", "QHOME/DATA", "QHOME/TEMP", "QHOME/REDO",
                        "QHOME/BACKUP", "QHOME/ARCH", "QHOME/UNDO", "QVOCA"})
    EXPECT_TRUE(is_dir(n.dir / d)) << d;
  // The test writes no configuration, so this file and its default values come from the server's
  // first start.
  std::string ini = qvtest::read_file(n.dir / "SETUP/qova.ini");
  EXPECT_NE(ini.find("def_charset = \"GBK\";"), std::string::npos) << ini;
  EXPECT_NE(ini.find("task_thd_num = 4;"), std::string::npos) << ini;

  std::vector<std::string> start = events(n, "SYS_START");
  std::vector<std::string> want_start = {"Load all jobs...", "All service started.", "starting"};
  // Notices of the character sets may come first.
  ASSERT_GE(start.size(), want_start.size()) << join(start);
  // Compares the last three events only: with five in the log, the range starts at index 2. The
  // ASSERT_GE above keeps the iterator from moving before begin().
  EXPECT_EQ(std::vector<std::string>(start.end() - want_start.size(), start.end()), want_start) << join(start);

  // The complete shutdown sequence, compared as a whole: a missing, extra or reordered event
  // fails, and so does any change of wording in the server. Signal 15 is SIGTERM, and exit(3)
  // agrees with the status checked above.
  std::vector<std::string> want_exit = {
      "recieve sig(15)",
      "System is doing cleanup,please wait a moment",
      "Closing net ...",
      "Closing net ...done.",
      "Shutting down job manager...",
      "Shutting down job manager...done.",
      "Stopping sessions...",
      "Stopping sessions...done.",
      "Waiting tasks finish...",
      "Waiting tasks finish...done.",
      "Closing storages ...",
      "Closing storages ...done,System terminated.",
      "exit(3)",
  };
  std::vector<std::string> got = events(n, "SYS_EXIT");
  EXPECT_EQ(got, want_exit) << "got:\n" << join(got) << "want:\n" << join(want_exit);
}

TEST(Boot, SecondServerOnSameDirectoryRefusesToStart) {
  Node n;
  pid_t first = n.spawn("-child");
  ASSERT_TRUE(qvtest::wait_for_output(n.out, kStarted, 1, kTimeout)) << n.output();
  // Without and with a watchdog: the refused server ends, and a watchdog
  // does not start it again.
  struct Case {
    const char* mode;
    int status;
  } cases[] = {{"-child", 3}, {"-console", 0}};
  int refused = 0;
  for (const Case& c : cases) {
    // The first server is still running here and holds the directory. The refused one has to end
    // by itself, so no signal is sent.
    int status = qvtest::wait_status(n.spawn(c.mode), kTimeout);
    EXPECT_TRUE(exited_with(status, c.status)) << c.mode << ": status " << status << "\n" << n.output();
    // The process has already ended, so a timeout of 0 is enough. Both cases write to the same
    // file, hence the expected count grows from 1 to 2.
    EXPECT_TRUE(qvtest::wait_for_output(n.out, "Another instance is running.", ++refused, 0)) << c.mode;
  }
  EXPECT_TRUE(qvtest::wait_for_output(n.out, kStarted, 1, 0)) << "only the first server started\n" << n.output();
  kill(first, SIGTERM);
  EXPECT_TRUE(exited_with(qvtest::wait_status(first, kTimeout), 3)) << n.output();
}

TEST(Boot, BadConfigurationStopsTheServerInsteadOfRestartingIt) {
  // Under -child the status is the server's own 3, while -console ends with the watchdog's 0.
  // Entries that leave out the last member get a null named and skip the check of the setting's
  // name.
  struct Case {
    const char* entry;
    const char* mode;
    int status;
    const char* named = nullptr;  // the setting standard output names
  } cases[] = {
      {"def_charset = \"nosuch\";", "-child", 3},
      {"def_timezone = \"PST\";", "-child", 3},
      {"def_charset = \"nosuch\";", "-console", 0},
      // Values the server cannot run with are named, not wrapped or tried.
      {"block_size = 3000;", "-child", 3, "block_size"},
      {"def_redo_file_size = 0;", "-console", 0, "def_redo_file_size"},
  };
  for (const Case& c : cases) {
    Node n;
    // The folder must exist before the ofstream opens, since a stream creates no directories and
    // the entry would be lost without an error.
    mkdir((n.dir / "SETUP").c_str(), 0770);
    std::ofstream(n.dir / "SETUP/qova.ini") << c.entry << "\r\n";
    int status = qvtest::wait_status(n.spawn(c.mode), kTimeout);
    std::string out = n.output();
    EXPECT_TRUE(exited_with(status, c.status)) << c.entry << " " << c.mode << ": status " << status << "\n" << out;
    EXPECT_NE(out.find("Start-up failed at qova.ini: "), std::string::npos) << c.entry << "\n" << out;
    if (c.named) {
      EXPECT_NE(out.find(std::string("Bad value of ") + c.named + " in qova.ini."), std::string::npos) << out;
    }
    EXPECT_EQ(out.find(kStarted), std::string::npos) << c.entry << "\n" << out;
    // Searching from offset 1 passes over a banner at the very start of the output, so a hit means
    // a second start.
    EXPECT_EQ(out.find("Qova SQL Server 11.0.0", 1), std::string::npos) << "restarted: " << c.entry << "\n" << out;
  }
}

TEST(Boot, ClusterFileAbsentStartsAloneAndAFaultyOneStopsTheServer) {
  {
    Node n;
    pid_t pid = n.spawn("-child");
    ASSERT_TRUE(qvtest::wait_for_output(n.out, kStarted, 1, kTimeout)) << n.output();
    kill(pid, SIGTERM);
    EXPECT_TRUE(exited_with(qvtest::wait_status(pid, kTimeout), 3));
    EXPECT_NE(n.output().find("Open file cluster.ini failed."), std::string::npos) << n.output();
    std::vector<std::string> start = events(n, "SYS_START");
    // std::find compares whole messages, so the event must be exactly this text, unlike the
    // substring search in the output above.
    EXPECT_NE(std::find(start.begin(), start.end(), "Open file cluster.ini failed,start in singleton mode."),
              start.end())
        << join(start);
  }
  // Settings shared by most cases, with room for two nodes and this server as node 1. The leading
  // space of " MAX_SEND_WIN" matters: the IB case cuts the text there and puts its own first
  // settings in front.
  const std::string globals =
      "MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=0\n"
      "MERGE_SMALL_MSG=0 MSG_SIZE=32768 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=0 MY_NID=1 CHECK_RACK=0\n";
  const std::string node1 = "NID=1 RACK=1 PORTS='127.0.0.2:29731' ROLE='MSQW' LPU=1 STORE_WEIGHT=5 STATE=DETECT;\n";
  // file is a std::string because several cases are concatenated; a pointer into such a temporary
  // would dangle once the array is built. Each file carries one fault, such as RACK=4 where 1 to 3
  // is accepted, or a lone node with ROLE='S' and so no master.
  struct Case {
    std::string file;
    const char* mode;
    int status;
    const char* message;
  } cases[] = {
      {"MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='tcp'\n", "-child", 3, "tcp protocol not supported."},
      // The gate-connected variant is named but cannot move messages.
      {"MAX_NODES=2 MASTER_GRPS=1 PROTOCOL='IB' MSG_PORT_NUM=1 MSG_DEV_NUM=1 MSG_THD_NUM=1" +
           globals.substr(globals.find(" MAX_SEND_WIN")) + node1,
       "-child", 3, "IB protocol not supported."},
      {globals + "NID=1 RACK=4 PORTS='127.0.0.2:29731' ROLE='M' LPU=1 STORE_WEIGHT=5 STATE=DETECT;\n", "-console", 0,
       "Rack number mast between 1 and 3."},
      {globals + "NID=1 RACK=1 PORTS='127.0.0.2:29731' ROLE='S' LPU=1 STORE_WEIGHT=5 STATE=DETECT;\n", "-child", 3,
       "Have not master node ."},
      {globals + node1 + "NID=3 RACK=1 PORTS='127.0.0.3:29731' ROLE='S' LPU=1 STORE_WEIGHT=5 STATE=DETECT;\n", "-child",
       3, "cluster.ini format error."},
  };
  for (const Case& c : cases) {
    Node n;
    mkdir((n.dir / "SETUP").c_str(), 0770);
    std::ofstream(n.dir / "SETUP/cluster.ini") << c.file;
    int status = qvtest::wait_status(n.spawn(c.mode), kTimeout);
    std::string out = n.output();
    EXPECT_TRUE(exited_with(status, c.status)) << c.message << " " << c.mode << ": status " << status << "\n" << out;
    // The reason is looked for in the trace log, not on standard output, which is checked only for
    // the absence of a completed or repeated start.
    std::string trace = qvtest::read_file(n.dir / "QVLOG/TRACE.LOG");
    EXPECT_NE(trace.find("CLU_SETUP"), std::string::npos) << trace;
    EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
    EXPECT_EQ(out.find(kStarted), std::string::npos) << out;
    EXPECT_EQ(out.find("Qova SQL Server 11.0.0", 1), std::string::npos) << "restarted: " << c.message << "\n" << out;
  }
}

}  // namespace
