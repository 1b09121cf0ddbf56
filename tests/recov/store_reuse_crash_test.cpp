// Records of a dropped tablet in the replayed part of the log: they must
// never be applied to blocks that its drop left behind, nor, once its number
// and chunk are reused, to the pages of the next tablet. A table or index
// store created over the chunk of a dropped one, and a crash before its
// cleared first block reached the file: the restart (also one cut short at
// any step of its recovery) shows none of the old rows or entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>

#include "server/boot.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/buff_flush.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/cells.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/integer.h"
#include "types/type_ids.h"

namespace {

constexpr NodeDbKind kKind{true, 64, 16};
constexpr uint32_t kGsto = 9;
const uint8_t kTypes[] = {TYPE_CHAR};

// A leaf entry of one CHAR key column, wide enough for few entries a page.
std::vector<uint8_t> entry(int i, uint64_t pos) {
  std::string key = std::to_string(100000 + i) + std::string(700, 'k');
  std::vector<uint8_t> e(12);
  memcpy(e.data(), &pos, 8);
  int16_t off = 12, len = static_cast<int16_t>(12 + key.size());
  memcpy(e.data() + 8, &len, 2);
  memcpy(e.data() + 10, &off, 2);
  e.insert(e.end(), key.begin(), key.end());
  return e;
}
const BtLRow* row(const std::vector<uint8_t>& e) { return reinterpret_cast<const BtLRow*>(e.data()); }

void open_db(const std::string& dir) {
  g_chunk_size = 32 * 8192;
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  bool existed = open_node_db(dir, kKind);
  recover_node_db(existed, kKind);
}

Store* new_tablet() {
  Store* s = create_store(kGsto, 0, STO_MAJOR, 0, 0, -1);
  mc_free(get_btlet_info(0, store_number(s), 1));  // the empty tree
  return s;
}

// In the child: the database opened in home, a new tablet committed and
// checkpointed, and a transaction begun for what follows.
Store* open_with_checkpointed_tablet(const std::string& home) {
  redirect_child_err(home);
  open_db(home);
  begin_trans(false);
  Store* s = new_tablet();
  commit_trans(nullptr);
  forcibly_checkpoint(true);
  begin_trans(false);
  return s;
}

void insert(Store* s, int from, int to) {
  for (int i = from; i < to; i++)
    if (btlet_insert(s, row(entry(i, 5000 + i)), kTypes, 1) != 0) _exit(8);
}

// Replay starts at the held position, before the first tablet's split. When
// its number and chunk went to the second tablet, whose leaf was left with
// one entry at the LSN just below the split's, the split record met a page
// it was not made on (329 at start-up) or, applied, damaged it.
TEST(StoreReuseCrash, SplitRecordsOfADroppedTabletNeverReachItsSuccessor) {
  qvtest::TempDir dir;
  std::string home = dir.path();
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       Store* first = open_with_checkpointed_tablet(home);
                                       uint32_t no = store_number(first);
                                       insert(first, 0, 2);
                                       hold_checkpoint_at(get_redo_put_pos());
                                       uint64_t split_lsn = 0;
                                       for (int i = 2; !split_lsn && i < 100; i++) {
                                         uint64_t before = first->lsn;
                                         insert(first, i, i + 1);
                                         if (store_hot_blk(first) >= 2) split_lsn = before + 1;
                                       }
                                       commit_trans(nullptr);
                                       if (!split_lsn) _exit(9);
                                       drop_store(no);
                                       // Two ring entries after the drop, then a forced
                                       // checkpoint: the checkpoint numbers allow the release.
                                       smoothly_checkpoint();
                                       smoothly_checkpoint();
                                       forcibly_checkpoint(true);
                                       begin_trans(false);
                                       Store* next = new_tablet();
                                       int live = 0;
                                       while (next->lsn + 1 < split_lsn - 1) {
                                         insert(next, 100, 101);
                                         if (btlet_delete(next, row(entry(100, 5100)), kTypes, 1) != 0) _exit(10);
                                       }
                                       if (next->lsn < split_lsn - 1) insert(next, 101, 102), live = 1;
                                       commit_trans(nullptr);
                                       flush_redo_log(0);
                                       flush_all_buffs();
                                       FILE* f = fopen((home + "/next").c_str(), "w");
                                       fprintf(f, "%u %d\n", store_number(next), live);
                                       fclose(f);
                                       _exit(0);  // a crash: no clean close
                                     },
                                     0)),
            0);
  uint32_t next_no = 0;
  int live = -1;
  {
    FILE* f = fopen((home + "/next").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%u %d", &next_no, &live), 2);
    fclose(f);
  }
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       redirect_child_err(home);
                                       open_db(home);  // replays from the held start
                                       Store* s = get_store(next_no);
                                       if (!s) _exit(11);
                                       if (btlet_check_irows(s, kTypes, 1) != live) _exit(12);
                                       if (live && check_irow_exist(s, row(entry(101, 5101)), kTypes, 1) != 1) _exit(13);
                                       if (check_irow_exist(s, row(entry(100, 5100)), kTypes, 1) != 0) _exit(14);
                                       _exit(0);
                                     },
                                     0)),
            0)
      << "EVENT.LOG:\n" << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
}

// The drop reached the system space, the tablet's pages only as the
// checkpoint before its inserts left them. The store image logged with the
// split (a live store) must not bring the dropped record back to life for
// the split record that follows it.
TEST(StoreReuseCrash, ADroppedTabletStaysDroppedThroughTheImagesOfItsSplits) {
  qvtest::TempDir dir;
  std::string home = dir.path();
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       Store* s = open_with_checkpointed_tablet(home);
                                       uint32_t no = store_number(s);
                                       for (int i = 0; store_hot_blk(s) < 3 && i < 100; i++) insert(s, i, i + 1);
                                       commit_trans(nullptr);
                                       if (store_hot_blk(s) < 3) _exit(9);
                                       drop_store(no);
                                       flush_redo_log(0);
                                       flush_space_buffs(sys_space);
                                       FILE* f = fopen((home + "/next").c_str(), "w");
                                       fprintf(f, "%u\n", no);
                                       fclose(f);
                                       _exit(0);
                                     },
                                     0)),
            0);
  uint32_t no = 0;
  {
    FILE* f = fopen((home + "/next").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%u", &no), 1);
    fclose(f);
  }
  ASSERT_EQ(echo_child_err(home, run_child(
                                     [&] {
                                       redirect_child_err(home);
                                       open_db(home);
                                       Store* s = store_rec(no);
                                       if (!s || store_state(s) != STO_DROPPED) _exit(11);
                                       _exit(0);
                                     },
                                     0)),
            0)
      << "EVENT.LOG:\n" << qvtest::read_file(home + "/QVLOG/EVENT.LOG");
}

// ---- A new store over a dropped store's chunk.

// Rows [from, to) of a heap table whose list is head, one statement each.
void insert_rows(uint32_t head, int from, int to) {
  Table t{};
  t.db_id = 1;
  t.obj_id = 23;
  t.HOTSPOT_NUM = 1;
  t.first_gstore = head;
  insert_numbered_rows(t, from, to);
}

// The rows a new transaction sees in the store.
int visible_rows(Store* s) {
  begin_trans(false);
  int n = store_rows_seen(s);
  commit_trans(nullptr);
  return n;
}

// k > 0: stops the child at the k-th record its recovery registers, or
// after a recovery that ends before it.
void open_db_stopping(const std::string& dir, int k) {
  redirect_child_err(dir);
  g_chunk_size = 32 * 8192;
  if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  if (!sys_dtypes[TYPE_INTEGER]) sys_dtypes[TYPE_INTEGER] = make_type_integer();
  bool existed = open_node_db(dir, kKind);
  if (k > 0) stop_in_recovery_after(k);
  recover_node_db(existed, kKind);
  if (k > 0) _exit(0);
}

// A list of rows (or a tablet of entries) committed and checkpointed, then
// dropped and released, then a new list whose store takes the dropped
// store's chunk; the process dies with the new store's first block cleared
// only in the cache. new.txt: the new list.
[[noreturn]] void reuse_and_die(const std::string& dir, bool tablet) {
  open_db_stopping(dir, 0);
  sys_state = 1;
  forcibly_checkpoint(true);  // the new database's layout fills the redo files
  begin_trans(false);
  uint32_t old = create_gstore(41, 1, 0);
  Store* s = major_store(old);
  int chunk = store_chunk(s);
  if (tablet) {
    mc_free(get_btlet_info(0, store_number(s), 1));
    insert(s, 0, 30);
  } else {
    insert_rows(old, 0, 30);
  }
  commit_trans(nullptr);
  forcibly_checkpoint(true);
  begin_trans(false);
  drop_gstores(old);
  commit_trans(nullptr);
  smoothly_checkpoint();
  smoothly_checkpoint();
  forcibly_checkpoint(true);
  begin_trans(false);
  uint32_t neu = create_gstore(42, 1, 0);
  commit_trans(nullptr);
  if (store_chunk(major_store(neu)) != chunk) _exit(8);  // the chunk was not reused
  flush_redo_log(0);
  std::ofstream(dir + "/new.txt") << neu << '\n';
  _exit(0);
}

// The new list is empty, and takes a row (an entry) of its own.
[[noreturn]] void start_and_check_new(const std::string& dir, bool tablet) {
  open_db_stopping(dir, 0);
  sys_state = 1;
  uint32_t neu = 0;
  std::ifstream(dir + "/new.txt") >> neu;
  Store* s = major_store(neu);
  int bad = 0;
  if (tablet) {
    mc_free(get_btlet_info(0, store_number(s), 1));
    if (int n = btlet_check_irows(s, kTypes, 1)) fprintf(stderr, "new tablet holds %d entries\n", n), bad++;
    begin_trans(false);
    insert(s, 100, 101);
    commit_trans(nullptr);
    if (btlet_check_irows(s, kTypes, 1) != 1 || check_irow_exist(s, row(entry(5, 5005)), kTypes, 1) != 0)
      fprintf(stderr, "entries of the dropped tablet after an insert\n"), bad++;
  } else {
    if (int n = visible_rows(s)) fprintf(stderr, "new table shows %d rows\n", n), bad++;
    begin_trans(false);
    insert_rows(neu, 100, 101);
    commit_trans(nullptr);
    if (int n = visible_rows(s); n != 1) fprintf(stderr, "new table shows %d rows after one insert\n", n), bad++;
  }
  _exit(bad ? 2 : 0);
}

TEST(StoreReuseCrash, ANewStoreOverADroppedStoresChunkShowsNothingOfItAfterACrash) {
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "index tablet" : "heap table");
    qvtest::TempDir dir, crashed;
    ASSERT_EQ(echo_child_err(dir.path(), run_child([&] { reuse_and_die(dir.path(), tablet); }, 0)), 0);
    EXPECT_EQ(crash_at_every_recovery_step(
                  dir.path(), crashed.path(), [&](int k) { open_db_stopping(dir.path(), k); },
                  [&] { start_and_check_new(dir.path(), tablet); }),
              "")
        << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  }
}

}  // namespace
