// The command-line client against a real server: statements from standard
// input, result sets as aligned text, errors as "[E<code>] message" with a
// non-zero exit status, and a refused login.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/e2e/sql_server.h"
#include "tests/support/test_dir.h"

namespace {

struct Invocation {
  int status = -1;
  std::string out, err;
};

// Runs qvsql with `input` on standard input and `password` in QVSQL_PASSWORD.
Invocation qvsql(int port, const std::string& password, const std::string& input) {
  qvtest::TempDir dir;
  std::string in = dir / "in.sql", out = dir / "out.txt", err = dir / "err.txt";
  FILE* f = fopen(in.c_str(), "w");
  fputs(input.c_str(), f);
  fclose(f);
  std::string cmd = "QVSQL_PASSWORD='" + password + "' " + QVSQL_BIN + " -h 127.0.0.1 -p " + std::to_string(port) +
                    " -d SYSTEM -u SYSDBA < " + in + " > " + out + " 2> " + err;
  Invocation r;
  int st = system(cmd.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = qvtest::read_file(out);
  r.err = qvtest::read_file(err);
  return r;
}

}  // namespace

TEST(QvsqlTest, RunsAScriptAndReportsErrors) {
  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();

  Invocation ok = qvsql(server.port(), sqltest::kPassword, "SET LOCK_TIMEOUT TO 77;\nSHOW LOCK_TIMEOUT;\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "LOCK_TIMEOUT\n------------\n77\n(1 row)\n");

  // The failing statement is reported and the next one still runs.
  Invocation bad = qvsql(server.port(), sqltest::kPassword, "SHOW NO_SUCH_VAR;\n-- a comment; with a semicolon\nSHOW AUTO_COMMIT");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("[E1004] ", 0), 0u) << bad.err;
  EXPECT_NE(bad.out.find("TRUE"), std::string::npos) << bad.out;

  Invocation refused = qvsql(server.port(), "wrong", "SHOW AUTO_COMMIT;");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("login"), std::string::npos);
}
