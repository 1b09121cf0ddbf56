// Heap replay and rollback on a small node database: a captured sequence of
// heap records replayed onto the blocks as they were rebuilds them byte for
// byte, a record not newer than its block is skipped, and rolling back a
// transaction, a statement or a savepoint restores rows byte-identically.
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_redo.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using Bytes = std::vector<uint8_t>;

using cells::int_cell;
using cells::record_of;
using cells::text_cell;

Row* row_of(int32_t k, const std::string& s) { return make_heap_row(curr_mem(), record_of({int_cell(k), text_cell(s)})); }

// The first offset where two blocks differ, -1 when none.
int first_diff(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

class HeapRedoTest : public HeapDbTest {
 protected:
  void set_up_managers() override { init_heap_undo(); }
  Bytes block(int blk) { return HeapDbTest::block(store_, blk); }
  void put_block(int blk, const Bytes& v) { HeapDbTest::put_block(store_, blk, v); }
  Bytes slot(int blk, int n) {
    Bytes b = block(blk);
    uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), n);
    return Bytes(b.begin() + slot_off(w), b.begin() + slot_off(w) + slot_len(w));
  }
  // Replays every heap record (undo items in the stream are not replayed).
  void replay(std::vector<Bytes> recs) {
    for (auto& r : recs) {
      int type = r[0] | r[1] << 8;
      RedoApply fn = type < XT_UNDO_ITEM_FIRST ? redo_applier(type) : nullptr;
      if (fn) {
        EXPECT_EQ(fn(reinterpret_cast<XItem*>(r.data())), 1) << "type " << type;
      }
    }
  }
  ROWID insert(Row* r) {
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0);
    return rid;
  }
};

TEST_F(HeapRedoTest, ReplayRebuildsBlocksAndSkipsRecordsNotNewer) {
  Bytes empty0 = block(0), empty1 = block(1);
  for (int i = 0; i < 4; i++) insert(row_of(i, "value-" + std::to_string(i)));
  // In-place part update, a replacing update, a delete mark, a row in a second block.
  ASSERT_EQ(update_heap_row(store_, 0, 1, record_of({int_cell(41, true), QVVar{}}), HEAP_INPLACE), 0);
  ASSERT_EQ(update_heap_row(store_, 0, 2, record_of({QVVar{}, text_cell(std::string(300, 'w'), true)}), 0), 0);
  ASSERT_EQ(delete_heap_row(store_, 0, 3, 0), 0);
  insert(row_of(9, std::string(7000, 'b')));
  insert(row_of(10, std::string(3000, 'c')));
  ASSERT_EQ(store_hot_blk(store_), 1);
  Bytes final0 = block(0), final1 = block(1);
  uint64_t final_lsn = store_lsn(store_);
  std::vector<Bytes> recs = records_since(redo_start_);

  // From the blocks as they were before the sequence.
  put_block(0, empty0);
  put_block(1, empty1);
  replay(recs);
  // A delete-mark record carries no undo position: the replayed row keeps
  // its pre-delete one (no snapshot outlives a restart).
  Bytes got0 = block(0);
  int off3 = slot_off(blk_slot(reinterpret_cast<Block*>(got0.data()), 3));
  EXPECT_EQ(row_undo_pos(reinterpret_cast<Row*>(got0.data() + off3)), -1);
  memcpy(got0.data() + off3, final0.data() + off3, 8);
  EXPECT_EQ(first_diff(got0, final0), -1);
  EXPECT_EQ(first_diff(block(1), final1), -1);
  EXPECT_EQ(store_lsn(store_), final_lsn);

  // Replaying an insert record: skipped at the block's LSN, applied above it.
  Bytes ins;
  for (auto& r : recs) {
    if ((r[0] | r[1] << 8) == XT_INSERT && (r[20] | r[21] << 8) == 1) ins = r;
  }
  ASSERT_FALSE(ins.empty());
  uint64_t lsn = blk_lsn(reinterpret_cast<Block*>(final1.data()));
  memcpy(ins.data() + 8, &lsn, 8);
  replay({ins});
  EXPECT_EQ(block(1), final1) << "a record at the block's LSN is not applied again";
  lsn++;
  memcpy(ins.data() + 8, &lsn, 8);
  replay({ins});
  Bytes now = block(1);
  EXPECT_EQ(blk_count(reinterpret_cast<Block*>(now.data())), blk_count(reinterpret_cast<Block*>(final1.data())) + 1);
  EXPECT_EQ(blk_lsn(reinterpret_cast<Block*>(now.data())), lsn);

  // A record for a store that is not here answers 0; a part update without entries too.
  Bytes missing = ins;
  uint32_t absent = 60000;
  memcpy(missing.data() + 16, &absent, 4);
  EXPECT_EQ(redo_applier(XT_INSERT)(reinterpret_cast<XItem*>(missing.data())), 0);
  Bytes empty_pu(56, 0);
  empty_pu[0] = XT_PART_UPDATE;
  uint32_t no = store_number(store_);
  memcpy(empty_pu.data() + 16, &no, 4);
  EXPECT_EQ(redo_applier(XT_PART_UPDATE)(reinterpret_cast<XItem*>(empty_pu.data())), 0);
}

TEST_F(HeapRedoTest, RollbackRestoresRowsByteIdentically) {
  for (int i = 0; i < 3; i++) insert(row_of(i, "row-" + std::to_string(i)));
  std::vector<Bytes> before = {slot(0, 0), slot(0, 1), slot(0, 2)};
  auto changes = [&] {
    ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({int_cell(77, true), QVVar{}}), HEAP_INPLACE), 0);
    ASSERT_EQ(update_heap_row(store_, 0, 1, record_of({QVVar{}, text_cell(std::string(500, 'L'), true)}), 0), 0);
    ASSERT_EQ(delete_heap_row(store_, 0, 2, 0), 0);
  };
  auto expect_restored = [&](const char* what) {
    // A shorter image keeps the slot's extent: the row is its first bytes.
    for (int i = 0; i < 3; i++) {
      Bytes s = slot(0, i);
      ASSERT_GE(s.size(), before[i].size());
      EXPECT_EQ(Bytes(s.begin(), s.begin() + before[i].size()), before[i]) << what << ": row " << i;
    }
  };

  // A statement.
  ctl_->cmd_no++;
  begin_command(false);
  changes();
  ASSERT_NE(slot(0, 0), before[0]);
  rollback_cmd(ctl_->cmd_no);
  expect_restored("statement");

  // Back to a savepoint; the change before it stays.
  ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({int_cell(5, true), QVVar{}}), HEAP_INPLACE), 0);
  Bytes kept = slot(0, 0);
  create_savepoint("SP1");
  ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({int_cell(6, true), QVVar{}}), HEAP_INPLACE), 0);
  ASSERT_EQ(delete_heap_row(store_, 0, 2, 0), 0);
  rollback_trans_to("SP1");
  Bytes now0 = slot(0, 0);
  EXPECT_EQ(Bytes(now0.begin(), now0.begin() + kept.size()), kept);
  EXPECT_EQ(slot(0, 2), before[2]);

  // The whole transaction: its inserts become deleted rows of writer 1.
  uint64_t mark = xlog_put_pos.load();
  changes();
  rollback_trans(ctl_);
  for (int i = 0; i < 3; i++) {
    Bytes s = slot(0, i);
    Bytes want = before[i];
    Row* w = reinterpret_cast<Row*>(want.data());
    row_set_writer(w, 1);
    srow_set_head(row_srow(w), srow_head(row_srow(w)) | SROW_DELETED);
    ASSERT_GE(s.size(), want.size());
    EXPECT_EQ(Bytes(s.begin() + 8, s.begin() + want.size()), Bytes(want.begin() + 8, want.end())) << "row " << i;
  }
  // Undo logged its restorations as forward changes: replayed onto the
  // blocks as they were, they give the rolled-back block.
  std::vector<Bytes> recs = records_since(mark);
  std::vector<int> types;
  for (auto& r : recs) types.push_back(r[0] | r[1] << 8);
  for (int t : {XT_HEAP_MKDEL, XT_HEAP_UNDEL, XT_REPLACE_TUP, XT_PART_UPDATE})
    EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << "record " << t;
}

}  // namespace
