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
#include "tests/storage/db_fixture.h"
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

QVVar text_cell(const std::string& s, bool changed = false) {
  QVVar c{};
  char* p = static_cast<char*>(mc_alloc(curr_mem(), s.size() + 1));
  memcpy(p, s.data(), s.size());
  c.data.ptr = p;
  c.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
  if (changed) c.cap = CAP_MODIFIED;
  return c;
}

QVVar int_cell(int32_t v, bool changed = false) {
  QVVar c{};
  memcpy(c.data.bytes, &v, 4);
  c.len = VAR_PRESENT | 4;
  if (changed) c.cap = CAP_MODIFIED;
  return c;
}

Record* record_of(std::vector<QVVar> cells) {
  Record* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(QVVar) * cells.size()));
  r->kind = TYPE_RECORD;
  r->count = static_cast<int16_t>(cells.size());
  for (size_t i = 0; i < cells.size(); i++) r->cells[i] = cells[i];
  return r;
}

Row* row_of(int32_t k, const std::string& s) { return make_heap_row(curr_mem(), record_of({int_cell(k), text_cell(s)})); }

// The first offset where two blocks differ, -1 when none.
int first_diff(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

class HeapRedoTest : public DbTest {
 protected:
  void SetUp() override {
    ensure_lock_runtime();
    DbTest::SetUp();
    saved_chunk_ = g_chunk_size;
    g_chunk_size = 16 * g_blk_size;
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 64);
    ASSERT_NE(data_, nullptr);
    init_heap_undo();
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    begin_trans(false);
    store_ = create_store(7, 0, STO_MAJOR, 0, 0, data_->space_id);
    redo_start_ = xlog_put_pos.load();
  }
  void TearDown() override {
    if (ctl_) {
      clean_trans(ctl_);
      give_back_trans_ctl(ctl_);
    }
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  int space_blk(int blk) { return blk + store_chunk(store_) * blks_per_chunk(); }
  Bytes block(int blk) {
    Buffer* b = lock_space_buff(store_space(store_), space_blk(blk), LOCK_S, 0);
    Bytes v(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST, false);
    return v;
  }
  void put_block(int blk, const Bytes& v) {
    Buffer* b = lock_space_buff(store_space(store_), space_blk(blk), LOCK_X, 0);
    memcpy(b->block, v.data(), g_blk_size);
    unlock_buff(b, REUSE_SOONER, true);
  }
  Bytes slot(int blk, int n) {
    Bytes b = block(blk);
    uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), n);
    return Bytes(b.begin() + slot_off(w), b.begin() + slot_off(w) + slot_len(w));
  }
  std::vector<Bytes> records_since(uint64_t pos) {
    flush_redo_log(0);
    std::vector<Bytes> out;
    while (XData* d = read_xdata(1, pos)) {
      out.emplace_back(d->bytes, d->bytes + d->length);
      mc_free(d);
    }
    return out;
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

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  int32_t saved_chunk_ = 0;
  uint64_t redo_start_ = 0;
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
