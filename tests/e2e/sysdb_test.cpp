// The system database across two starts of the real server: the first start
// of a fresh home opens the system tables, creates the system database (its
// initialisation script's failing pieces skipped) and opens it online; the
// second opens it without creating it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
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

TEST(SystemDatabase, FirstStartCreatesItAndARestartOpensIt) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt", prog = qvtest::program_path_in(dir.path());
  // Pieces that cannot run are skipped; the text after the last separator
  // is not run at all.
  std::ofstream(dir / "bin/qova_init.sql", std::ios::binary)
      << "NOT A STATEMENT\r\n/\r\nCREATE TABLE T1(A INT)\r\n/\r\nTRAILING TEXT";
  struct Want {
    int tables, created, online;
  } wants[] = {{1, 1, 1}, {2, 1, 2}};
  for (int run = 1; run <= 2; ++run) {
    const Want& w = wants[run - 1];
    pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", run, kTimeout)) << qvtest::read_file(out);
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
    std::string text = qvtest::read_file(out), events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
    EXPECT_EQ(count(text, "Open all system tables...ok\r\nOpen all system views...ok\r\n"), w.tables)
        << "run " << run << "\n" << text;
    EXPECT_EQ(count(text, "Create system database...ok.\r\n"), w.created) << "run " << run << "\n" << text;
    EXPECT_EQ(count(events, "opened(online)."), w.online) << "run " << run << "\n" << events;
  }
}

}  // namespace
