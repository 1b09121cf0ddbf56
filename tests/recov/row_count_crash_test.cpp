// A table's row count (the store's row_num, which ANALYZE and sampling read)
// across a crash between a commit's row-count records and its commit record:
// the transaction never committed, so the restart must show the count of
// the committed rows only, also when a second crash stops that restart's
// recovery at any step. A checkpoint taken while a commit is between those
// records keeps the recovery start before them, so that the restart meets
// them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "server/boot.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/redo_ctl.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/integer.h"
#include "types/type_ids.h"

namespace {

constexpr int kCommitted = 5, kCut = 3;

// Opens the database in dir with its recovery; k > 0 stops the child at the
// k-th record the recovery registers, and a recovery that ends before it
// ends the child too.
void open_db(const std::string& dir, int k = 0) {
  redirect_child_err(dir);
  if (!sys_dtypes[TYPE_INTEGER]) sys_dtypes[TYPE_INTEGER] = make_type_integer();
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  NodeDbKind kind;
  kind.heap = true;
  bool existed = open_node_db(dir, kind);
  if (k > 0) stop_in_recovery_after(k);
  recover_node_db(existed, kind);
  if (k > 0) _exit(0);
}

Table table_of(uint32_t head) {
  Table t{};
  t.db_id = 1;
  t.obj_id = 22;
  t.HOTSPOT_NUM = 1;
  t.first_gstore = head;
  return t;
}


// Committed rows, then a transaction of more rows whose commit dies right
// after its row-count record reached the log. table.txt: the list's head.
[[noreturn]] void commit_and_die(const std::string& dir) {
  open_db(dir);
  sys_state = 1;
  forcibly_checkpoint(true);  // the new database's layout fills the redo files
  begin_trans(false);
  uint32_t head = create_gstore(22, 1, 0);
  commit_trans(nullptr);
  std::ofstream(dir + "/table.txt") << head << '\n';
  Table t = table_of(head);
  begin_trans(false);
  insert_numbered_rows(t, 0, kCommitted);
  commit_trans(nullptr);
  forcibly_checkpoint(true);
  begin_trans(false);
  insert_numbered_rows(t, kCommitted, kCommitted + kCut);
  stop_after_record([](const XItem* r) { return r->type == XT_SET_ROW_NUM; });
  commit_trans(nullptr);
  _exit(3);  // the stop never came
}

[[noreturn]] void start_and_check(const std::string& dir) {
  open_db(dir);
  uint32_t head = 0;
  std::ifstream(dir + "/table.txt") >> head;
  int bad = 0;
  uint32_t counted = 0;
  int seen = 0;
  begin_trans(false);
  for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
    Store* s = major_store(g);
    counted += s->row_num;
    seen += store_rows_seen(s);
  }
  commit_trans(nullptr);
  if (seen != kCommitted) fprintf(stderr, "%d rows seen, %d committed\n", seen, kCommitted), bad++;
  if (counted != kCommitted) fprintf(stderr, "row count %u, %d rows committed\n", counted, kCommitted), bad++;
  _exit(bad ? 2 : 0);
}

TEST(RowCountCrash, ACommitCutBeforeItsRecordLeavesTheCommittedCountThroughASecondCrash) {
  qvtest::TempDir dir, crashed;
  ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { commit_and_die(dir.path()); }, 0)), 9);
  EXPECT_EQ(crash_at_every_recovery_step(
                dir.path(), crashed.path(), [&](int k) { open_db(dir.path(), k); },
                [&] { start_and_check(dir.path()); }),
            "")
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
}

// The commit's span as apply_row_nums opens it: a checkpoint may not pass
// its start, and passes it once the span is closed.
[[noreturn]] void checkpoint_beside_a_commit(const std::string& dir) {
  open_db(dir);
  sys_state = 1;
  forcibly_checkpoint(true);  // the new database's layout fills the redo files
  begin_trans(false);
  Table t = table_of(create_gstore(22, 1, 0));
  commit_trans(nullptr);
  begin_trans(false);
  insert_numbered_rows(t, 0, 3);
  TransCtl* ctl = curr_thd()->curr_trans;
  uint64_t at = get_redo_put_pos();
  __atomic_store_n(&ctl->count_xpos, at, __ATOMIC_SEQ_CST);
  insert_numbered_rows(t, 3, 6);
  forcibly_checkpoint(true);
  if (ctl_redo_start() > at) _exit(2);
  __atomic_store_n(&ctl->count_xpos, uint64_t{0}, __ATOMIC_SEQ_CST);
  forcibly_checkpoint(true);
  _exit(ctl_redo_start() > at ? 0 : 3);
}

TEST(RowCountCrash, ACheckpointStaysBeforeTheCountRecordsOfACommitUnderWay) {
  qvtest::TempDir dir;
  EXPECT_EQ(echo_child_err(dir.path(), run_child([&] { checkpoint_beside_a_commit(dir.path()); }, 0)), 0);
}

}  // namespace
