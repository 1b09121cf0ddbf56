// What a copied block image loses of its source: the rows' transaction
// marks by block kind, and the positions of bodies kept in other stores.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/block.h"
#include "storage/heap_block.h"
#include "storage/iot_page.h"
#include "storage/lob_redo.h"
#include "storage/lob_tablet.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_copy.h"

namespace {

// Builds block images in memory and checks what the store copy code changes in them. Img supplies
// the block, heap_row the bytes of a row to insert, and store_of a Store with only its numbers
// set. One test runs reset_rows_trans over blocks of several kinds; the other asks
// heap_row_ov_elsewhere which rows continue in another store and rewrites their position with
// set_heap_row_ov_pos.
constexpr uint32_t kOwn = 9, kOther = 40;
constexpr uint64_t kWriter = 0x123456789AULL;

// Owns the block's bytes; blk() and row() point into them, so their results are valid only while
// the Img lives. A large-object block gets just its kind byte and is otherwise zero, while other
// kinds go through blk_format.
struct Img {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192);
  explicit Img(int kind) {
    g_blk_size = 8192;
    if (kind == LOB_PAGE_KIND) {
      bytes[BLK_KIND] = static_cast<uint8_t>(kind);
    } else {
      blk_format(blk(), kind, -1);
    }
  }
  Block* blk() { return reinterpret_cast<Block*>(bytes.data()); }
  uint8_t* row(int slot) { return bytes.data() + slot_off(blk_slot(blk(), slot)); }
};

// A heap row: prefix with undo 5 and the writer, a one-column image of
// len data bytes, continued (its last 8 bytes a position) when pos is not 0.
std::vector<uint8_t> heap_row(int len, int64_t pos) {
  // After the prefix come two head bytes, a null byte, a length byte, the data and, if continued,
  // the position: len 20 with a position takes ROW_PREFIX + 32 bytes.
  std::vector<uint8_t> r(ROW_PREFIX + 4 + len + (pos ? 8 : 0), 'x');
  Row* row = reinterpret_cast<Row*>(r.data());
  row_set_undo_pos(row, 5);
  row_set_writer(row, kWriter);
  SRow* s = row_srow(row);
  srow_set_head(s, static_cast<uint16_t>(1 << 6 | (pos ? SROW_CONTINUED : 0)));
  r[ROW_PREFIX + 2] = 0;                                // null bits
  r[ROW_PREFIX + 3] = static_cast<uint8_t>(len + 100);  // data length: more than the slot holds when continued
  if (pos) memcpy(r.data() + r.size() - 8, &pos, 8);
  return r;
}

Store store_of(uint32_t no) {
  Store s{};
  s.store_no = no;
  s.gsto_no = 7;
  return s;
}

TEST(StoreCopy, RowsLoseTheirTransactionMarksByBlockKind) {
  Store s = store_of(kOwn);

  // Heap: live rows stamped; a piece and a freed slot left as they are.
  Img heap(HEAP_BLK_KIND);
  std::vector<uint8_t> r = heap_row(20, 0);
  blk_insert_tup(heap.blk(), r.data(), static_cast<short>(r.size()));
  blk_insert_tup(heap.blk(), r.data(), static_cast<short>(r.size()));
  blk_insert_ov_tup(heap.blk(), 2, r.data(), static_cast<short>(r.size()));
  // Leaves slot 0 live, slot 1 freed and slot 2 a piece, so one call meets all three.
  blk_delete_nth_tup(heap.blk(), 1);
  std::vector<uint8_t> piece_before(heap.row(2), heap.row(2) + r.size());
  reset_rows_trans(&s, 0, heap.blk());
  const Row* live = reinterpret_cast<const Row*>(heap.row(0));
  EXPECT_EQ(row_undo_pos(live), -1);
  EXPECT_EQ(row_writer(live), 1u);
  EXPECT_EQ(row_lock_id(live), 1u);
  // The freed row's bytes stay readable through its slot, so the old writer shows that the reset
  // skipped it.
  EXPECT_EQ(row_writer(reinterpret_cast<const Row*>(heap.row(1))), kWriter) << "a freed slot";
  EXPECT_EQ(std::vector<uint8_t>(heap.row(2), heap.row(2) + r.size()), piece_before) << "a piece";

  // Index-organised leaf rows.
  Img iot(IOT_LEAF);
  std::vector<uint8_t> b(BROW_PREFIX + 8, 'y');
  brow_set_undo(b.data(), 5);
  brow_set_writer(b.data(), kWriter);
  blk_insert_tup(iot.blk(), b.data(), static_cast<short>(b.size()));
  reset_rows_trans(&s, 0, iot.blk());
  EXPECT_EQ(brow_undo(iot.row(0)), -1);
  EXPECT_EQ(brow_writer(iot.row(0)), 1u);
  EXPECT_EQ(brow_lock_id(iot.row(0)), 1u);

  // Large-object pages: all four.
  Img lob(LOB_PAGE_KIND);
  for (int p = 0; p < LOB_PAGES_PER_BLK; p++) {
    LobTup t{5, {}, {}};
    lob_put_id48(t.writer, kWriter);
    memcpy(lob.bytes.data() + lob_page_at(p), &t, sizeof t);
  }
  reset_rows_trans(&s, 0, lob.blk());
  for (int p = 0; p < LOB_PAGES_PER_BLK; p++) {
    LobTup t;
    memcpy(&t, lob.bytes.data() + lob_page_at(p), sizeof t);
    EXPECT_EQ(t.undo_pos, -1) << "page " << p;
    EXPECT_EQ(lob_get_id48(t.writer), 1u) << "page " << p;
  }

  // Other kinds, and a heap row whose slot points outside the row area.
  Img other(2);
  blk_insert_tup(other.blk(), r.data(), static_cast<short>(r.size()));
  Img bad(HEAP_BLK_KIND);
  blk_insert_tup(bad.blk(), r.data(), static_cast<short>(r.size()));
  // Slot 0's word is the block's last four bytes, with the row offset in its low 15 bits. Only
  // those bits change: the offset becomes 8182, six bytes before the slot word itself at 8188.
  uint32_t w = blk_slot(bad.blk(), 0);
  blk_put<uint32_t>(bad.blk(), g_blk_size - 4, (w & ~0x7FFFu) | static_cast<uint32_t>(g_blk_size - 10));
  for (Img* i : {&other, &bad}) {
    // Comparing the whole block catches a stray write anywhere, not just in the row.
    std::vector<uint8_t> before = i->bytes;
    reset_rows_trans(&s, 0, i->blk());
    EXPECT_EQ(i->bytes, before);
  }
}

TEST(StoreCopy, OnlyBodiesInOtherStoresTravelAndTheirRowsTakeTheNewPosition) {
  Store s = store_of(kOwn);
  Img heap(HEAP_BLK_KIND);
  struct Case {
    const char* what;
    int64_t pos;
    bool elsewhere;
  } cases[] = {
      {"body in another store", pack_row_pos(kOther, 3, 4), true},
      {"body in the store's own blocks", pack_row_pos(0, 1, 0), false},
      {"body named by the store's own number", pack_row_pos(kOwn, 1, 0), false},
      {"not continued", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = heap_row(20, c.pos);
    int slot = blk_insert_tup(heap.blk(), r.data(), static_cast<short>(r.size()));
    int64_t pos = 0;
    int need = 0;
    EXPECT_EQ(heap_row_ov_elsewhere(&s, heap.blk(), slot, pos, need), c.elsewhere) << c.what;
    if (!c.elsewhere) continue;
    EXPECT_EQ(pos, c.pos) << c.what;
    // The length byte says 120 (20 + 100), but the slot holds only 20 data bytes before the 8-byte
    // position, so need is 100.
    EXPECT_EQ(need, ROW_PREFIX + 4 + 120 - static_cast<int>(r.size() - 8)) << c.what;
    // Also names a foreign store, so the second lookup still answers true and must return the
    // rewritten position.
    int64_t fresh = pack_row_pos(kOther + 1, 2, 0);
    EXPECT_TRUE(set_heap_row_ov_pos(&s, 0, heap.blk(), slot, fresh)) << c.what;
    EXPECT_TRUE(heap_row_ov_elsewhere(&s, heap.blk(), slot, pos, need));
    EXPECT_EQ(pos, fresh) << c.what;
  }
  // Slots count from 0, so blk_count is the first number past the end; the -1 below tries the
  // other side.
  EXPECT_FALSE(set_heap_row_ov_pos(&s, 0, heap.blk(), blk_count(heap.blk()), 1)) << "a slot not in the block";
  int64_t pos = 0;
  int need = 0;
  EXPECT_FALSE(heap_row_ov_elsewhere(&s, heap.blk(), -1, pos, need));
}

}  // namespace
