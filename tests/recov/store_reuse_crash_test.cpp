// Records of a dropped tablet in the replayed part of the log: they must
// never be applied to blocks that its drop left behind, nor, once its number
// and chunk are reused, to the pages of the next tablet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config.h"
#include "server/mem.h"
#include "storage/btree.h"
#include "storage/buff_flush.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/wal.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/node_db.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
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

}  // namespace
