// Global stores dropped by DDL when the process dies between the commit and
// the delayed drop: a child drops a list in a committed transaction, marks
// another in a transaction left open, and ends without running the delayed
// drops; the next start must have dropped the committed one (head and
// member, with their local stores) and kept the other, unmarked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "server/boot.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

struct Lists {
  uint32_t dropped = 0, member = 0, open = 0, kept = 0;
  uint32_t dropped_store = 0;
};

[[noreturn]] void drop_and_die(const std::string& dir) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  sys_state = 1;
  Lists l;
  begin_trans(false);
  l.dropped = create_gstore(31, 1, 0);
  l.member = append_gstore(l.dropped, 0, nullptr);
  l.open = create_gstore(32, 1, 0);
  l.kept = create_gstore(33, 1, 0);
  commit_trans(nullptr);
  // The new database's layout fills more than the redo files hold: start
  // the log over before the drops.
  forcibly_checkpoint(true);
  GStore g{};
  get_gstore(l.dropped, g);
  l.dropped_store = g.store_no[0];
  begin_trans(false);
  delay_drop_gstores(l.dropped);
  commit_trans(nullptr);
  begin_trans(false);
  delay_drop_gstores(l.open);
  flush_redo_log(0);  // the open transaction's mark reaches the log
  std::ofstream(dir + "/lists.txt") << l.dropped << ' ' << l.member << ' ' << l.open << ' ' << l.kept << ' '
                                    << l.dropped_store << '\n';
  _exit(0);  // no delayed drop, no clean stop
}

[[noreturn]] void start_and_check(const std::string& dir) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  Lists l;
  drop_recovered_gstores();
  std::ifstream(dir + "/lists.txt") >> l.dropped >> l.member >> l.open >> l.kept >> l.dropped_store;
  int bad = 0;
  GStore g{};
  for (uint32_t n : {l.dropped, l.member})
    if (get_gstore(n, g)) fprintf(stderr, "gstore %u of the committed drop survived\n", n), bad++;
  for (uint32_t n : {l.open, l.kept}) {
    if (!get_gstore(n, g)) fprintf(stderr, "gstore %u lost\n", n), bad++;
    else if (gsto_drop_marked(g)) fprintf(stderr, "gstore %u still marked\n", n), bad++;
  }
  Store* s = store_rec(l.dropped_store);
  if (!s || store_state(s) == STO_MAJOR) fprintf(stderr, "local store %u still major\n", l.dropped_store), bad++;
  _exit(bad ? 2 : 0);
}

// A transaction left open queues a committed list for the drop and creates
// one of its own; the next start rolls it back and dies before its delayed
// drops. The start after that keeps the queued list, unmarked, and drops the
// created one.
[[noreturn]] void queue_create_and_die(const std::string& dir) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  sys_state = 1;
  begin_trans(false);
  uint32_t queued = create_gstore(34, 1, 0);
  commit_trans(nullptr);
  forcibly_checkpoint(true);
  begin_trans(false);
  delay_drop_gstores(queued);
  uint32_t created = create_gstore_undone(35, 1, 0);
  flush_redo_log(0);
  std::ofstream(dir + "/lists.txt") << queued << ' ' << created << '\n';
  _exit(0);
}

[[noreturn]] void recover_and_die(const std::string& dir) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  _exit(0);  // before the start-up's drops
}

[[noreturn]] void start_and_check_rolled_back(const std::string& dir) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  recover_node_db(existed, kind);
  drop_recovered_gstores();
  uint32_t queued = 0, created = 0;
  std::ifstream(dir + "/lists.txt") >> queued >> created;
  int bad = 0;
  GStore g{};
  if (!get_gstore(queued, g)) fprintf(stderr, "gstore %u queued by a rolled-back transaction lost\n", queued), bad++;
  else if (gsto_drop_marked(g)) fprintf(stderr, "gstore %u still marked\n", queued), bad++;
  if (get_gstore(created, g)) fprintf(stderr, "gstore %u of a rolled-back transaction kept\n", created), bad++;
  _exit(bad ? 2 : 0);
}

TEST(GStoreCrash, ARollbackAtStartKeepsItsListsThroughASecondCrash) {
  qvtest::TempDir dir;
  ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { queue_create_and_die(dir.path()); }, 0)), 0);
  ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { recover_and_die(dir.path()); }, 0)), 0);
  EXPECT_EQ(echo_child_err(dir.path(), run_child([&] { start_and_check_rolled_back(dir.path()); }, 0)), 0)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
}

TEST(GStoreCrash, CommittedDropsFinishAtStartUpAndOpenOnesAreUndone) {
  qvtest::TempDir dir;
  ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { drop_and_die(dir.path()); }, 0)), 0);
  EXPECT_EQ(echo_child_err(dir.path(), run_child([&] { start_and_check(dir.path()); }, 0)), 0)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
}

}  // namespace
