// The node database across restarts of the real server: a first start
// creates the control file and the basic tablespaces, a clean stop leaves run
// state 3, and the next start opens the same database instead of creating it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

namespace {

constexpr int kTimeout = 60000;

struct Ctl {
  uint32_t magic = 0;
  int32_t run_state = -1;
  uint64_t trans_id = 0;
};

Ctl read_ctl(const std::string& path) {
  std::string b = qvtest::read_file(path);
  Ctl c;
  if (b.size() < 128) return c;
  memcpy(&c.magic, b.data(), 4);
  memcpy(&c.trans_id, b.data() + 32, 8);
  memcpy(&c.run_state, b.data() + 76, 4);
  return c;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Database, SecondStartOpensTheDatabaseTheFirstCreated) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt", ctl = dir / "QHOME/CATA/QOVA.CTL";
  uint64_t ids[2] = {};
  for (int run = 1; run <= 2; ++run) {
    pid_t pid = qvtest::spawn_server(QOVA_BIN, qvtest::program_path_in(dir.path()), {"-child"}, dir.path(), out);
    ASSERT_TRUE(qvtest::wait_for_output(out, "All service started.", run, kTimeout)) << qvtest::read_file(out);
    Ctl open = read_ctl(ctl);
    EXPECT_EQ(open.magic, 1999722u) << "run " << run;
    EXPECT_EQ(open.run_state, 1) << "run " << run << ": open";
    ids[run - 1] = open.trans_id;
    kill(pid, SIGTERM);
    int status = qvtest::wait_status(pid, kTimeout);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
    EXPECT_EQ(read_ctl(ctl).run_state, 3) << "run " << run << ": clean stop";
  }
  EXPECT_EQ(ids[1], ids[0] + 1000) << "each start moves the transaction ids on";
  std::string events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
  EXPECT_EQ(count(events, "tablespace(258,LSYS1) inited."), 1) << events;
  EXPECT_EQ(count(events, "tablespace(259,DATA1) inited."), 1) << events;
}

TEST(Database, ForeignControlFileStopsTheStart) {
  qvtest::TempDir dir;
  std::string out = dir / "out.txt";
  std::string prog = qvtest::program_path_in(dir.path());
  for (const char* d : {"QHOME", "QHOME/CATA"}) mkdir((dir / d).c_str(), 0770);
  FILE* f = fopen((dir / "QHOME/CATA/QOVA.CTL").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string junk(256, 'j');
  fwrite(junk.data(), 1, junk.size(), f);
  fclose(f);
  pid_t pid = qvtest::spawn_server(QOVA_BIN, prog, {"-child"}, dir.path(), out);
  int status = qvtest::wait_status(pid, kTimeout);
  // A start that cannot succeed says why and stops the watchdog.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << qvtest::read_file(out);
  EXPECT_NE(qvtest::read_file(out).find("Start-up failed at "), std::string::npos) << qvtest::read_file(out);
  EXPECT_EQ(qvtest::read_file(dir / "QHOME/CATA/QOVA.CTL"), junk) << "never overwritten";
}

}  // namespace
