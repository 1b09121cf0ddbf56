// The first start of fresh data homes without QOVA_SYSDBA_PASSWORD: SYSDBA's
// random password is written alone on one line to SETUP/sysdba.pwd with mode
// 0600, each home draws its own, and a login with it succeeds while another
// password is refused; the password never reaches the output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"
#include "tests/support/wire_client.h"

namespace {

constexpr int kTimeout = qvtest::kServerStartMs;

struct Started {
  qvtest::TempDir dir;
  pid_t pid = -1;
  int port = 0;
  std::string out;
  Started() {
    std::string prog = qvtest::program_path_in(dir.path());
    port = qvtest::listen_port_in(dir.path());
    out = dir / "out.txt";
    pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  }
  ~Started() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    qvtest::wait_status(pid, kTimeout);
  }
};

TEST(FirstPassword, RandomPerHomeInAPrivateFile) {
  unsetenv("QOVA_SYSDBA_PASSWORD");
  Started a, b;
  std::string pw[2];
  Started* homes[2] = {&a, &b};
  for (int i = 0; i < 2; i++) {
    Started& s = *homes[i];
    ASSERT_TRUE(qvtest::wait_for_output(s.out, "Listening at port", 1, kTimeout)) << qvtest::read_file(s.out);
    std::string file = s.dir / "SETUP/sysdba.pwd";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = qvtest::read_file(file);
    ASSERT_EQ(text.size(), 21u);
    ASSERT_EQ(text.back(), '\n');
    pw[i] = text.substr(0, 20);
    EXPECT_EQ(pw[i].find_first_of(" \r\n"), std::string::npos);

    qvtest::WireClient good(s.port);
    good.put(qvtest::login_text(pw[i]));
    EXPECT_EQ(good.get(1), "K");
    qvtest::WireClient bad(s.port);
    bad.put(qvtest::login_text(pw[i] + "x"));
    EXPECT_EQ(bad.rest(), qvtest::refusal("Illegal user."));
    EXPECT_EQ(qvtest::read_file(s.out).find(pw[i]), std::string::npos);
  }
  EXPECT_NE(pw[0], pw[1]);
}

}  // namespace
