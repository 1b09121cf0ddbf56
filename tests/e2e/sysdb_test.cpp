// The system database across two starts of the real server, started as
// `./dev run` and USAGE.md start it (a symlink to the program under a
// var/bin folder, in the foreground under its watchdog): the first start of
// a fresh home opens the system tables, creates the system database with
// the shipped packages the server carries (no script beside the program)
// and the site's initialisation script (its failing pieces skipped), and
// opens it online; the second opens it without creating it again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"
#include "tools/client.h"

namespace {

constexpr int kTimeout = qvtest::kServerStartMs;
constexpr const char* kPassword = "Sysdb_Pw7";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seconds since 1970 of the first "YYYY-MM-DD HH:MM:SS" after `after` in
// text, read as UTC; -1 without one.
int64_t stamp_after(const std::string& text, const std::string& after) {
  size_t at = text.find(after);
  if (at == std::string::npos) return -1;
  struct tm t{};
  if (sscanf(text.c_str() + at + after.size(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
             &t.tm_min, &t.tm_sec) != 6)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return timegm(&t);
}

// The shipped packages answer in the new database: an output line and a
// job created, run in the session and dropped through their package.
void use_shipped_packages(int port) {
  RDBC* c = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", kPassword);
  ASSERT_NE(c, nullptr);
  const char* stmts[] = {
      "BEGIN QV_OUTPUT.PUT_LINE('first day'); END;",
      "SELECT COUNT(*) FROM T1",  // made by the site's script
      "CREATE TABLE fd_runs (n INTEGER)",
      "BEGIN QV_JOB.CREATE_JOB('FD_JOB', 'PLSQL_COMMAND', 'INSERT INTO fd_runs VALUES (7)', 0, NULL, "
      "'FREQ=DAILY', NULL, NULL, FALSE, FALSE, NULL); END;",
      "BEGIN QV_JOB.RUN_JOB('FD_JOB', TRUE); END;",
      "BEGIN QV_JOB.DROP_JOB('FD_JOB'); END;",
  };
  for (const char* sql : stmts) {
    qvclient::Outcome r = qvclient::run(c, sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
  }
  qvclient::Outcome r = qvclient::run(c, "SELECT SUM(n) FROM fd_runs");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"7"}}));
  qvclient::disconnect(c);
}

TEST(SystemDatabase, FirstStartCreatesItAndARestartOpensIt) {
  qvtest::ThdScope scope;  // the client's
  qvtest::TempDir dir;
  std::string var = dir / "var", out = dir / "out.txt";
  mkdir(var.c_str(), 0755);
  std::string prog = qvtest::program_path_in(var);
  ASSERT_EQ(symlink(QOVA_BIN, prog.c_str()), 0);
  qvtest::use_sysdba_password(kPassword);
  // Pieces that cannot run are skipped; the text after the last separator
  // is not run at all.
  std::ofstream(var + "/bin/qova_init.sql", std::ios::binary)
      << "NOT A STATEMENT\r\n/\r\nCREATE TABLE T1(A INT)\r\n/\r\nTRAILING TEXT";
  struct Want {
    int tables, created, online;
  } wants[] = {{1, 1, 1}, {2, 1, 2}};
  for (int run = 1; run <= 2; ++run) {
    const Want& w = wants[run - 1];
    pid_t watchdog = qvtest::spawn_server(prog, prog, {"-console", "-D" + var}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", run, kTimeout)) << qvtest::read_file(out);
    if (run == 1) use_shipped_packages(qvtest::listen_port_in(var));
    std::vector<pid_t> server = qvtest::child_pids(watchdog);
    ASSERT_EQ(server.size(), 1u);
    kill(server[0], SIGTERM);
    int status = qvtest::wait_status(watchdog, kTimeout);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << qvtest::read_file(out);
    std::string text = qvtest::read_file(out), events = qvtest::read_file(var + "/QVLOG/EVENT.LOG");
    EXPECT_EQ(count(text, "Open all system tables...ok\r\nOpen all system views...ok\r\n"), w.tables)
        << "run " << run << "\n" << text;
    EXPECT_EQ(count(text, "Create system database...ok.\r\n"), w.created) << "run " << run << "\n" << text;
    EXPECT_EQ(count(events, "opened(online)."), w.online) << "run " << run << "\n" << events;
    // The banner's start time and the log's are in one zone (def_timezone,
    // GMT+08:00 here), whatever zone the machine is set to.
    int64_t banner = stamp_after(text, "Start at: "), logged = stamp_after(events, "SYS_START   \t");
    EXPECT_LT(std::llabs(banner - logged), 1800) << text << "\n" << events;
  }
}

}  // namespace
