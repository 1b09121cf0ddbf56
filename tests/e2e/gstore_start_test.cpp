// Global stores across restarts of the real server: a first start lays out
// and mounts the group's records, a second start loads them from the
// group's system space before mounting, each step on the console and in
// EVENT.LOG.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

constexpr int kTimeout = qvtest::kServerStartMs;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(GStoreStart, RestartLoadsThenMountsTheGroupRecords) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt";
  for (int run = 1; run <= 2; ++run) {
    pid_t pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", run, kTimeout)) << qvtest::read_file(out);
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
  }
  std::string text = qvtest::read_file(out);
  EXPECT_EQ(count(text, "Mount all gstore...ok.\r\n"), 2) << text;
  EXPECT_EQ(count(text, "Load all gstores...ok.\r\n"), 1) << "only the restart loads\n" << text;
  std::string events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
  EXPECT_EQ(count(events, "Master Load all gstores...done."), 1) << events;
  EXPECT_EQ(count(events, "Mount all gstore...done."), 2) << events;
  EXPECT_EQ(qvtest::read_file(dir / "QHOME/CATA/GSYS1.SYS").size(), 64u << 20) << "the group's system space";
}

}  // namespace
