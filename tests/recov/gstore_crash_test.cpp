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
#include "server/config.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/table_import.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "trans/trans_ctl.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/transaction.h"

namespace {

struct Lists {
  uint32_t dropped = 0, member = 0, open = 0, kept = 0;
  uint32_t dropped_store = 0;
};

// Opens the database in dir with its recovery; k > 0 stops the child at the
// k-th record the recovery registers, and a recovery that ends before it
// ends the child too, before the start-up's drops.
void open_heap_db(const std::string& dir, int k = 0) {
  redirect_child_err(dir);
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  if (k > 0) stop_in_recovery_after(k);
  recover_node_db(existed, kind);
  if (k > 0) _exit(0);
}

[[noreturn]] void drop_and_die(const std::string& dir) {
  open_heap_db(dir);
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
  open_heap_db(dir);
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
  open_heap_db(dir);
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
  open_heap_db(dir);
  _exit(0);  // before the start-up's drops
}

[[noreturn]] void start_and_check_rolled_back(const std::string& dir) {
  open_heap_db(dir);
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

// ---- An import's append left uncommitted.

constexpr int kCommittedRows = 100, kAppendedRows = 400;

// The append's database: small stores, so that the append takes several.
void open_append_db(const std::string& dir, int k = 0) {
  g_chunk_size = 32 * 8192;
  open_heap_db(dir, k);
}

// Rows [from, to) of 900 bytes imported into the list as an importer does:
// into its last store (exclusive) or into stores appended for them, with
// writer as the rows' writer (0: none).
void import_rows(uint32_t head, bool exclusive, int from, int to, uint64_t writer) {
  PartiImport1 p;
  parti_import1_init(&p, head, exclusive, 0);
  for (int k = from; k < to; k++) {
    Record* r = cells::record_of({cells::int_cell(k), cells::text_cell(std::string(900, static_cast<char>('a' + k % 26)))});
    Row* row = make_heap_row(curr_mem(), r);
    mc_free(r->cells[1].data.ptr);
    mc_free(r);
    if (writer) row_set_writer(row, writer);
    parti_import1_add(&p, row);
  }
  parti_import1_flush(&p);
  parti_import1_free(&p);
}

// The list holds committed rows in its one store; a transaction appends
// stores of rows to it as the undone append does, and the process dies
// after the checkpoint that precedes its commit. append.txt: the head, then each appended list member
// and its local store.
[[noreturn]] void append_and_die(const std::string& dir) {
  open_append_db(dir);
  sys_state = 1;
  forcibly_checkpoint(true);  // the new database's layout fills the redo files
  begin_trans(false);
  uint32_t head = create_gstore(36, 1, 0);
  commit_trans(nullptr);
  begin_trans(false);
  import_rows(head, true, 0, kCommittedRows, 0);
  forcibly_checkpoint(true);  // as an import's commit
  commit_trans(nullptr);
  if (get_next_gstore(head, nullptr) != 0) _exit(8);  // the committed rows fill one store
  forcibly_checkpoint(true);
  begin_trans(false);
  undo_reg_cut_gstores(head, head);
  import_rows(head, false, kCommittedRows, kCommittedRows + kAppendedRows, curr_thd()->curr_trans->id);
  // The checkpoint an import takes before its commit: the appended blocks
  // no longer come back empty from the replay of their records.
  forcibly_checkpoint(true);
  std::ofstream out(dir + "/append.txt");
  out << head;
  int added = 0;
  for (uint32_t g = get_next_gstore(head, nullptr); g; g = get_next_gstore(g, nullptr), added++) {
    GStore r{};
    get_gstore(g, r);
    out << ' ' << g << ' ' << r.store_no[0];
  }
  out << '\n';
  out.close();
  _exit(added >= 2 ? 0 : 8);  // no commit, no clean stop
}

// The rows a new transaction sees through the list.
int visible_rows(uint32_t head) {
  begin_trans(false);
  int n = 0;
  for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) n += store_rows_seen(major_store(g));
  commit_trans(nullptr);
  return n;
}

[[noreturn]] void start_and_check_append(const std::string& dir) {
  open_append_db(dir);
  drop_recovered_gstores();
  std::ifstream in(dir + "/append.txt");
  uint32_t head = 0;
  in >> head;
  int bad = 0;
  GStore g{};
  for (uint32_t n, store; in >> n >> store;) {
    if (get_gstore(n, g)) fprintf(stderr, "appended gstore %u kept\n", n), bad++;
    Store* s = store_rec(store);
    if (!s || store_state(s) == STO_MAJOR) fprintf(stderr, "local store %u of gstore %u still major\n", store, n), bad++;
  }
  if (get_tail_gstore(head, nullptr) != head || get_next_gstore(head, nullptr) != 0)
    fprintf(stderr, "list %u ends at %u\n", head, get_tail_gstore(head, nullptr)), bad++;
  int rows = visible_rows(head);
  if (rows != kCommittedRows) fprintf(stderr, "%d rows seen, %d committed\n", rows, kCommittedRows), bad++;
  _exit(bad ? 2 : 0);
}

TEST(GStoreCrash, AnUncommittedAppendIsCutBackThroughACrashAtAnyStepOfItsRecovery) {
  qvtest::TempDir dir, crashed;
  ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { append_and_die(dir.path()); }, 0)), 0);
  EXPECT_EQ(crash_at_every_recovery_step(
                dir.path(), crashed.path(), [&](int k) { open_append_db(dir.path(), k); },
                [&] { start_and_check_append(dir.path()); }),
            "")
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
}

}  // namespace
