// The server executable's entry: messages and exit statuses of the command
// line, the orderly stop on SIGTERM, and the watchdog's restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

using qvtest::TempDir;

// Starts the executable in two ways: run() waits for a start that ends by itself, while
// start_and_stop() waits for the started line and then sends SIGTERM. Both return the raw wait
// status with the captured output, and exited_with() decodes that status. The watchdog test
// handles its processes itself, because it has to follow one child and then its replacement.
constexpr int kTimeout = qvtest::kServerStartMs;
// The build time is the executable's own (when it was linked).
const std::regex kBanner("^Qova SQL Server 11\\.0\\.0 \\(Built:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\r\nStart at: ");
const char* kStarted = "All service started.";

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& arg0, const std::vector<std::string>& args, const TempDir& dir) {
  std::string out = dir / "out.txt";
  pid_t pid = qvtest::spawn_server(QOVA_BIN, arg0, args, dir.path(), out);
  int status = qvtest::wait_status(pid, kTimeout);
  return {status, qvtest::read_file(out)};
}

// A process ended by a signal has no exit code and matches none; -1 is ruled out before the macros
// decode it.
bool exited_with(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(Entry, RelativeProgramPathIsRefused) {
  TempDir dir;
  Outcome r = run("./qova", {}, dir);
  EXPECT_TRUE(exited_with(r.status, 0)) << r.status;
  // The status is 0 here too, so the text alone shows the refusal. Comparing the whole output also
  // proves that no banner precedes it.
  EXPECT_EQ(r.out, "Please input full path name of program file.");
}

TEST(Entry, BadOptionsPrintBannerAndUsage) {
  std::string usage = std::string("Usage:\r\n     ") + QOVA_BIN + " [-Ddirectory]  [-daemon] \r\n";
  // The lower-case -d shows that case counts for this option, unlike -child. The last word is 3 +
  // 259 = 262 bytes, over the length limit; a word of 260 is accepted in a later test.
  std::vector<std::vector<std::string>> cases = {
      {"-bogus"}, {"-console", "-x"}, {"-d/tmp"}, {"-D/" + std::string(259, 'a')}};
  for (const auto& args : cases) {
    TempDir dir;
    Outcome r = run(QOVA_BIN, args, dir);
    EXPECT_TRUE(exited_with(r.status, 0)) << args[0] << ": status " << r.status;
    EXPECT_TRUE(std::regex_search(r.out, kBanner)) << r.out;
    EXPECT_NE(r.out.find(usage), std::string::npos) << args.back().substr(0, 20) << ": " << r.out;
  }
}

// Starts a foreground server, waits until it runs, stops it with SIGTERM and
// returns its exit status and output.
Outcome start_and_stop(const std::vector<std::string>& args, const TempDir& dir) {
  std::string out = dir / "out.txt";
  pid_t pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), args, dir.path(), out);
  bool up = qvtest::wait_for_output(out, kStarted, 1, kTimeout);
  kill(pid, SIGTERM);
  int status = qvtest::wait_status(pid, kTimeout);
  // Checked after the stop, so a server that never came up is still ended. An ASSERT would not
  // compile in a function that returns a value.
  EXPECT_TRUE(up) << qvtest::read_file(out);
  return {status, qvtest::read_file(out)};
}

TEST(Entry, ChildStopsWithStatus3OnSigterm) {
  for (const char* opt : {"-child", "-CHILD", "-Child"}) {
    TempDir dir;
    Outcome r = start_and_stop({opt, "-D" + dir.path()}, dir);
    EXPECT_TRUE(exited_with(r.status, 3)) << opt << ": status " << r.status << "\n" << r.out;
    EXPECT_TRUE(std::regex_search(r.out, kBanner)) << r.out;
    EXPECT_NE(r.out.find("System exit signal recved.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("System terminated.\r\n"), std::string::npos) << r.out;
  }
}

TEST(Entry, DirectoryWordOf260BytesIsAccepted) {
  TempDir dir;
  std::string word = "-D" + dir.path() + "/";
  // Fills the word to 260 bytes whatever the length of the temporary path: with a path of 20 bytes
  // the prefix is 23 and 237 letters follow.
  word += std::string(260 - word.size(), 'w');
  ASSERT_EQ(word.size(), 260u);
  // Skips the "-D", so the directory made is the 258-byte path the server will be given.
  ASSERT_EQ(mkdir(word.c_str() + 2, 0755), 0);
  Outcome r = start_and_stop({"-child", word}, dir);
  EXPECT_TRUE(exited_with(r.status, 3)) << r.status << "\n" << r.out;
}

TEST(Entry, WatchdogRestartsKilledChildAndEndsAfterOrderlyStop) {
  TempDir dir;
  std::string out = dir / "out.txt";
  pid_t wd = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), {"-console", "-D" + dir.path()}, dir.path(), out);
  ASSERT_TRUE(qvtest::wait_for_output(out, kStarted, 1, kTimeout)) << qvtest::read_file(out);
  std::vector<pid_t> first = qvtest::child_pids(wd);
  ASSERT_EQ(first.size(), 1u);
  kill(first[0], SIGKILL);
  // Both children write to the same output, so the replacement is up when the line has appeared
  // twice.
  ASSERT_TRUE(qvtest::wait_for_output(out, kStarted, 2, kTimeout)) << qvtest::read_file(out);
  std::vector<pid_t> second = qvtest::child_pids(wd);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  // The signal goes to the child and not to the watchdog, which must take the child's orderly end
  // as final and exit with 0 instead of starting a third.
  kill(second[0], SIGTERM);
  int status = qvtest::wait_status(wd, kTimeout);
  EXPECT_TRUE(exited_with(status, 0)) << status << "\n" << qvtest::read_file(out);
}

}  // namespace
