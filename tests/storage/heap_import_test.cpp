// Imports into a store (no row redo, row count and store LSN moved once per
// row, the store lock given back as the transaction held it), memory store
// images filled to their limit and written into a local store, and the
// stream-copy task's counts.
#include <cstring>
#include <string>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_table.h"
#include "storage/mem_store.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "trans/lock_mgr.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr uint32_t GSTO = 9;

// A heap row of one column of k bytes (fill repeated), its prefix carrying
// the writer id the importer gave it.
Row* text_row(int k, char fill, uint64_t writer = 0) {
  Row* row = make_heap_row(curr_mem(), cells::record_of({cells::text_cell(std::string(k, fill))}));
  if (writer) row_set_writer(row, writer);
  return row;
}

std::vector<uint8_t> image_of(const Row* r) { return {row_bytes(r), row_bytes(r) + row_len(r)}; }

class HeapImportTest : public HeapDbTest {
 protected:
  HeapImportTest() {
    single_node_ = true;
    gsto_ = GSTO;
  }
  std::vector<int> redo_types() {
    std::vector<int> t;
    for (auto& r : records_since(redo_start_)) t.push_back(r[0] | r[1] << 8);
    return t;
  }
  // The current image at a position of store s (empty when the slot is free).
  std::vector<uint8_t> read_row(Store* s, int64_t pos) {
    QVVar cell{};
    copy_ai_row(s, static_cast<int16_t>(pos >> 16), static_cast<int16_t>(pos), &cell);
    std::vector<uint8_t> v;
    if (var_present(&cell)) {
      auto p = static_cast<const uint8_t*>(var_bytes(&cell));
      v.assign(p, p + var_len(&cell));
    }
    var_release(&cell);
    return v;
  }
  bool holds_store_lock(LockT* mode = nullptr) {
    LockOwner* o = trans_get_owner(make_lock_id(LK_STORE_STRUCT, store_number(store_)));
    if (o && mode) *mode = o->mode;
    return o != nullptr;
  }
};

TEST_F(HeapImportTest, ImportedRowsReadBackWithOneCountAndLsnStepPerRow) {
  struct Case {
    const char* what;
    int len;  // column bytes
  };
  std::vector<Case> cases = {{"tiny", 1}, {"short", 200}, {"near a block", 7000}, {"long: cut into pieces", 20000},
                             {"after a long row", 300}};
  uint32_t rows0 = store_->row_num;
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    Row* r = text_row(cases[i].len, static_cast<char>('a' + i), 0x1234);
    std::vector<uint8_t> want = image_of(r);
    uint64_t lsn0 = store_lsn(store_);
    ROWID rid{};
    rid.aux = 77;
    ASSERT_EQ(import_heap_row(store_, r, 0, rid, 64), 0);
    EXPECT_EQ(rid.aux, 77) << "the second word is not touched";
    EXPECT_EQ(static_cast<uint64_t>(rid.pos) >> 32, GSTO);
    EXPECT_EQ(image_of(r), want) << "the caller's row is unchanged";
    EXPECT_EQ(store_lsn(store_), lsn0 + 1);
    EXPECT_EQ(store_->row_num, rows0 + i + 1);
    EXPECT_EQ(read_row(store_, rid.pos), want) << "byte-identical, prefix as built";
  }
  EXPECT_EQ(row_writer(reinterpret_cast<const Row*>(read_row(store_, 0).data())), 0x1234u);
  // Only new blocks are logged; no row records, no undo, no row counts.
  for (int t : redo_types()) EXPECT_EQ(t, 19);
  EXPECT_EQ(trans_row_delta(ctl_, store_), 0);
  for (int b = 0; b <= store_hot_blk(store_); b++) EXPECT_EQ(blk_lsn_of(store_, b), 0u) << "block " << b;
  EXPECT_TRUE(store_->flags & STO_DIRTY);
}

TEST_F(HeapImportTest, StoreLockIsHeldForTheCallOnlyAndAHeldModeComesBack) {
  ROWID rid{};
  ASSERT_EQ(import_heap_row(store_, text_row(10, 'x'), 0, rid, 64), 0);
  EXPECT_FALSE(holds_store_lock()) << "released after an import alone";
  // A logged insert holds IX to the transaction's end: an import keeps it.
  ASSERT_EQ(insert_heap_row(store_, text_row(10, 'y'), 0, rid, 0), 0);
  ASSERT_EQ(import_heap_row(store_, text_row(10, 'z'), 0, rid, 64), 0);
  LockT mode = LOCK_NONE;
  EXPECT_TRUE(holds_store_lock(&mode));
  EXPECT_EQ(mode, LOCK_IX);
}

TEST_F(HeapImportTest, ReplicaAnswers1132UnlessLocalOnlyAndAFullStore47) {
  set_store_state(store_number(store_), STO_REPLICA);
  ROWID rid{};
  EXPECT_EQ(import_heap_row(store_, text_row(10, 'x'), 0, rid, 64), err::NOT_MAJOR);
  EXPECT_FALSE(holds_store_lock()) << "released on the 1132 answer too";
  EXPECT_EQ(import_heap_row(store_, text_row(10, 'x'), 0, rid, HEAP_LOCAL_ONLY), 0);
  // The tiny row shares block 0 with the first of 16 rows of 7000 bytes.
  for (int i = 0; i < 16; i++) ASSERT_EQ(import_heap_row(store_, text_row(7000, 'f'), 0, rid, HEAP_LOCAL_ONLY), 0);
  uint32_t rows = store_->row_num;
  EXPECT_EQ(import_heap_row(store_, text_row(7000, 'f'), 0, rid, HEAP_LOCAL_ONLY), err::DISK_SPACE);
  EXPECT_EQ(rid.pos, -1);
  EXPECT_EQ(store_->row_num, rows) << "a refused row is not counted";
  EXPECT_FALSE(holds_store_lock());
}


TEST_F(HeapImportTest, MemoryStoreFilledTo47IsWrittenIntoALocalStoreByteIdentical) {
  MStore* m = new_mem_store(curr_mem());
  std::vector<std::vector<uint8_t>> rows;
  ROWID unused{};
  int rc = 0;
  for (int i = 0; i < 1000 && rc == 0; i++) {
    // Mostly 3000-byte rows, a long row now and then.
    Row* r = text_row(i % 7 == 3 ? 12000 : 3000, static_cast<char>('A' + i % 26), 99);
    rc = insert_mem_heap(m, r, 10, unused);
    if (rc == 0) {
      EXPECT_EQ(row_writer(r), 1u);
      EXPECT_EQ(row_lock_id(r), 1u);
      EXPECT_EQ(row_undo_pos(r), -1);
      rows.push_back(image_of(r));
      EXPECT_EQ(m->row_num, rows.size());
    }
  }
  ASSERT_EQ(rc, err::DISK_SPACE);
  ASSERT_EQ(m->hot_blk_no, m->blk_num - 1) << "full: the last block is in use";
  EXPECT_EQ(repli_local_memory_store(m, GSTO + 1, store_number(store_)), 0u) << "another global store";
  EXPECT_EQ(repli_local_memory_store(m, GSTO, 0xBFFFFFF0u), 0u) << "an absent store";
  ASSERT_EQ(repli_local_memory_store(m, GSTO, store_number(store_)), store_number(store_));
  EXPECT_EQ(store_hot_blk(store_), m->hot_blk_no);
  EXPECT_EQ(store_->row_num, m->row_num);
  EXPECT_GE(store_lsn(store_), m->lsn);
  // Every block as the image holds it; every row read back whole, in order.
  std::vector<std::vector<uint8_t>> got;
  for (int b = 0; b <= m->hot_blk_no; b++) {
    Buffer* buf = lock_space_buff(store_space(store_), b + store_chunk(store_) * blks_per_chunk(), LOCK_S, 0);
    ASSERT_NE(buf, nullptr);
    // The cache's backup mark (kind byte, bit 7) aside.
    std::vector<uint8_t> want(m->blocks[b], m->blocks[b] + g_blk_size), have(blk_bytes(buf->block), blk_bytes(buf->block) + g_blk_size);
    want[BLK_KIND] &= 0x7F;
    have[BLK_KIND] &= 0x7F;
    EXPECT_EQ(have, want) << "block " << b;
    int n = blk_count(buf->block);
    std::vector<int> slots;
    for (int s = 0; s < n; s++)
      if (!(blk_slot(buf->block, s) & SLOT_OV)) slots.push_back(s);
    unlock_buff(buf, REUSE_LAST);
    for (int s : slots) got.push_back(read_row(store_, int64_t{b} << 16 | s));
  }
  ASSERT_EQ(got.size(), rows.size());
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(got[i], rows[i]) << "row " << i;
  free_mem_store(m);
}

TEST_F(HeapImportTest, StreamSyncCountsFinishedAndFailedCopies) {
  MStore* m = new_mem_store(curr_mem());
  ROWID unused{};
  for (int i = 0; i < 10; i++) ASSERT_EQ(insert_mem_heap(m, text_row(100, 'k'), 0, unused), 0);
  struct Case {
    const char* what;
    uint16_t node;
    uint32_t gstore, store;
    int finished, failed;
  };
  uint16_t me = static_cast<uint16_t>(g_my_node_id);
  uint32_t no = store_number(store_);
  std::vector<Case> cases = {
      {"local copy written", me, GSTO, no, 1, 0},
      {"store of another global store", me, GSTO + 1, no, 2, 1},
      {"another node: no transport", static_cast<uint16_t>(me + 1), GSTO, 77, 3, 2},
  };
  for (auto& c : cases) {
    StreamSync ss{m, c.gstore, c.node, c.store};
    do_stream_sync(&ss);
    EXPECT_EQ(m->finished, c.finished) << c.what;
    EXPECT_EQ(m->failed, c.failed) << c.what;
  }
  EXPECT_EQ(store_->row_num, 10u);
  EXPECT_EQ(trans_get_owner(make_lock_id(LK_GSTORE, GSTO)), nullptr) << "locks released";
  free_mem_store(m);
}

}  // namespace
