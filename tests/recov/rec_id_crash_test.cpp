// Record ids after a crash: a child hands out record ids, flushes the redo
// log and is killed before the control file is saved again; the next start
// rolls the log forward and must continue after the last id handed out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "catalog/cata_id_gen.h"
#include "storage/ctl_file.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"

namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

[[noreturn]] void hand_out_until_killed(const std::string& dir, int n) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  // As the start-up does: a fresh database's creation fills more log than
  // the small test files hold.
  forcibly_checkpoint(true);
  uint64_t last = 0;
  for (int i = 0; i < n; i++) last = alloc_rec_id();
  flush_redo_log(0);
  write_file(dir + "/last.txt", std::to_string(last));
  child_ready();
  for (;;) pause();
}

[[noreturn]] void restart(const std::string& dir) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  uint64_t replayed = g_ctl_var.rec_id;
  uint64_t next = alloc_rec_id();
  write_file(dir + "/after.txt", std::to_string(replayed) + " " + std::to_string(next));
  _exit(0);
}

TEST(RecIdCrashRecovery, TheCounterIsTheLastLoggedIdAfterAKill) {
  qvtest::TempDir dir;
  for (int n : {5, 300}) {
    ASSERT_EQ(run_child_after_ready([&] { hand_out_until_killed(dir.path(), n); }, 1000), -1)
        << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
    ASSERT_EQ(run_child([&] { restart(dir.path()); }, 0), 0) << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
    uint64_t last = std::stoull(qvtest::read_file(dir.path() + "/last.txt"));
    std::string after = qvtest::read_file(dir.path() + "/after.txt");
    EXPECT_EQ(after, std::to_string(last) + " " + std::to_string(last + 1) + "\n") << n << " ids handed out";
  }
}

}  // namespace
