// The tablet crash tests' kill loop and child (tablet_crash.h).
#include "tests/recov/tablet_crash.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "server/mem.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

constexpr uint32_t kGsto = 9;
constexpr int kMaxRounds = 400;  // enough for several splits; then wait for the kill

uint32_t read_store_no(const std::string& home) {
  uint32_t no = 0;
  if (FILE* f = fopen((home + "/store").c_str(), "r")) {
    if (fscanf(f, "%u", &no) != 1) no = 0;
    fclose(f);
  }
  return no;
}

// The last round whose commit was logged, -1 before the first.
int last_round(const std::string& home) {
  int last = -1;
  if (FILE* f = fopen((home + "/rounds").c_str(), "r")) {
    int r;
    while (fscanf(f, "C %d\n", &r) == 1) last = std::max(last, r);
    fclose(f);
  }
  return last;
}

[[noreturn]] void work(const TabletCrashOps& ops, const std::string& home) {
  redirect_child_err(home);
  ops.open_db(home);
  uint32_t no = read_store_no(home);
  int last = last_round(home);
  Store* s = no ? get_store(no) : nullptr;
  if (no && !s) _exit(11);
  if (s) {
    ops.check(s, last);
  } else {
    begin_trans(false);
    s = create_store(kGsto, 0, STO_MAJOR, 0, 0, -1);
    ops.make_tablet(s);
    commit_trans(nullptr);
    forcibly_checkpoint(true);
    FILE* f = fopen((home + "/store").c_str(), "w");
    fprintf(f, "%u\n", store_number(s));
    fclose(f);
  }
  int fd = open((home + "/rounds").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  child_ready();
  // Rounds after the last committed one; a round under way at the kill is
  // done again.
  for (int r = last + 1;; r++) {
    while (r >= kMaxRounds) sleep(1);
    begin_trans(false);
    for (int i = 0; i < kTabletRows; i++)
      if (int rc = ops.put(s, r, i)) {
        fprintf(stderr, "insert of round %d row %d: %d (last block %d)\n", r, i, rc, store_hot_blk(s));
        _exit(12);
      }
    if (r >= 2)
      for (int i = 0; i < kTabletRows; i++)
        if (deleted_later(i) && !ops.del(s, r - 2, i)) _exit(13);
    commit_trans(nullptr);
    // Tablet records alone make no change of the transaction's, so the round
    // is made durable here.
    flush_redo_log(0);
    append_line(fd, "C " + std::to_string(r));
    if (r % 15 == 14) smoothly_checkpoint();
  }
}

// The last start: check, then the tablet takes items of one more round.
[[noreturn]] void last_start(const TabletCrashOps& ops, const std::string& home) {
  redirect_child_err(home);
  ops.open_db(home);
  Store* s = get_store(read_store_no(home));
  if (!s) _exit(11);
  int last = last_round(home);
  ops.check(s, last);
  begin_trans(false);
  for (int i = 0; i < 5; i++)
    if (ops.put(s, last + 1, i)) _exit(14);
  commit_trans(nullptr);
  for (int i = 0; i < 5; i++)
    if (!ops.found(s, last + 1, i)) _exit(15);
  _exit(0);
}

}  // namespace

void run_tablet_crash(const TabletCrashOps& ops) {
  qvtest::TempDir dir;
  std::string home = dir.path();
  uint32_t seed = crash_seed(7);
  srand(seed);
  int rounds = crash_rounds(4);
  for (int k = 0; k < rounds; k++) {
    int rc = run_child_after_ready([&] { work(ops, home); }, 300000 + rand() % 900000);
    ASSERT_EQ(echo_child_err(home, rc), -1) << "round " << k << " seed " << seed << "\nEVENT.LOG:\n"
                                            << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
  }
  ASSERT_GE(last_round(home), 3) << "work went on between the kills";
  ASSERT_EQ(echo_child_err(home, run_child([&] { last_start(ops, home); }, 0)), 0)
      << "EVENT.LOG:\n" << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
}
