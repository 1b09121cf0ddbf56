// Slotted-block primitives: room accounting, slot words and their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/error.h"
#include "storage/block.h"
#include "storage/space.h"
#include "tests/storage/storage_fixture.h"

namespace {

// Builds block images in plain memory, so the block routines run without a buffer cache or store.
// The buffer starts zeroed and the constructor sets the global block size before formatting.
// Copying an Img copies its bytes, so a test can keep a snapshot and compare whole blocks.
struct Img {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192);
  Img() {
    g_blk_size = 8192;
    blk_format(blk(), 1, -1);
  }
  Block* blk() { return reinterpret_cast<Block*>(bytes.data()); }
};

std::vector<uint8_t> piece(int len, uint8_t fill) { return std::vector<uint8_t>(len, fill); }

TEST(Block, InsertOfExactlyFreeMinusFourLeavesNothingAndOneMoreRaises31) {
  Img a;
  // An empty block has 8192 - 24 = 8168 free bytes; a new row also pays 4 for its slot word, so
  // the largest row is 8164.
  int room = blk_free(a.blk()) - 4;
  auto p = piece(room + 1, 7);
  Img before = a;
  EXPECT_EQ(raised([&] { blk_insert_tup(a.blk(), p.data(), room + 1); }), 31);
  EXPECT_EQ(a.bytes, before.bytes) << "a raising insert must not change the block";
  EXPECT_EQ(blk_insert_tup(a.blk(), p.data(), room), 0);
  EXPECT_EQ(blk_free(a.blk()), 0);
  EXPECT_EQ(blk_count(a.blk()), 1);
}

TEST(Block, DeleteKeepsSlotAndShiftsLaterRows) {
  Img a;
  for (int i = 0; i < 3; i++) blk_insert_tup(a.blk(), piece(100, uint8_t(i + 1)).data(), 100);
  int free0 = blk_free(a.blk());
  // Rows start at 24, 124 and 224; removing the first slides the others to 24 and 124. Only the
  // row's 100 bytes come back, because its slot word stays in the directory.
  blk_delete_nth_tup(a.blk(), 0);
  EXPECT_EQ(blk_count(a.blk()), 3);
  EXPECT_EQ(blk_slot(a.blk(), 0), SLOT_DELETED | 24u);
  EXPECT_EQ(slot_off(blk_slot(a.blk(), 1)), 24);
  EXPECT_EQ(slot_off(blk_slot(a.blk(), 2)), 124);
  EXPECT_EQ(blk_bytes(a.blk())[24], 2) << "row 1 moved down";
  EXPECT_EQ(blk_free(a.blk()), free0 + 100);
  Img once = a;
  blk_delete_nth_tup(a.blk(), 0);
  EXPECT_EQ(a.bytes, once.bytes) << "second delete of the same slot changes nothing";
  EXPECT_EQ(raised([&] { blk_delete_nth_tup(a.blk(), 3); }), 28);
}

TEST(Block, IndexDeleteAndOrderedInsertRenumberSlots) {
  Img a;
  blk_insert_tup(a.blk(), piece(10, 1).data(), 10);
  blk_insert_nth_tup_i(a.blk(), 0, piece(20, 2).data(), 20);
  EXPECT_EQ(slot_len(blk_slot(a.blk(), 0)), 20);
  EXPECT_EQ(slot_len(blk_slot(a.blk(), 1)), 10);
  // The higher slot goes first, since this delete drops the slot word and renumbers those after
  // it.
  blk_delete_nth_tup_i(a.blk(), 1);
  blk_delete_nth_tup_i(a.blk(), 0);
  EXPECT_EQ(blk_count(a.blk()), 0);
  EXPECT_EQ(blk_free(a.blk()), 8192 - 24);
  Img empty;
  EXPECT_EQ(a.bytes, empty.bytes) << "row area and directory zeroed";
}

TEST(Block, ReplaceShrinksInPlaceAndGrowsByTheDifference) {
  Img a;
  blk_insert_tup(a.blk(), piece(100, 1).data(), 100);
  blk_insert_tup(a.blk(), piece(50, 2).data(), 50);
  int free0 = blk_free(a.blk());
  blk_replace_nth_tup(a.blk(), 0, piece(60, 3).data(), 60);
  EXPECT_EQ(slot_len(blk_slot(a.blk(), 0)), 100);
  EXPECT_EQ(blk_free(a.blk()), free0);
  // Growth is measured from the slot's kept length of 100, not from the 60 bytes last written, so
  // it costs 20.
  blk_replace_nth_tup(a.blk(), 0, piece(120, 4).data(), 120);
  EXPECT_EQ(slot_len(blk_slot(a.blk(), 0)), 120);
  EXPECT_EQ(slot_off(blk_slot(a.blk(), 1)), 24 + 120);
  EXPECT_EQ(blk_free(a.blk()), free0 - 20) << "growth needs the difference, no slot word";
  EXPECT_EQ(blk_bytes(a.blk())[24 + 120], 2);
  EXPECT_EQ(raised([&] { blk_replace_nth_tup(a.blk(), 2, piece(1, 0).data(), 1); }), 28);
}

TEST(Block, OverflowInsertIntoFreedSlotStillNeedsFourSpareBytes) {
  Img a;
  int room = blk_free(a.blk()) - 4;
  blk_insert_tup(a.blk(), piece(room - 50, 1).data(), room - 50);
  // The delete returns the row's bytes but not its slot word, so slot 0 remains for the overflow
  // insert below.
  blk_delete_nth_tup(a.blk(), 0);
  blk_insert_tup(a.blk(), piece(room - 50 - 4, 1).data(), room - 50 - 4);
  int free = blk_free(a.blk());
  // Slot 0 already has its word, yet a row filling all the free bytes is refused.
  EXPECT_EQ(raised([&] { blk_insert_ov_tup(a.blk(), 0, piece(free, 2).data(), free); }), 31);
  EXPECT_EQ(blk_insert_ov_tup(a.blk(), 0, piece(free - 4, 2).data(), free - 4), 0);
  EXPECT_TRUE(blk_slot(a.blk(), 0) & SLOT_OV);
}

TEST(Block, CheckBlockReinitialisesEmptyAndRepairsFreeCount) {
  Img a;
  // True reports that the block was rewritten, which happens here even though it was just
  // formatted, because it holds no rows.
  EXPECT_TRUE(check_block(1, 2, 3, a.blk()));
  EXPECT_EQ(blk_free(a.blk()), 8192 - 24);
  blk_insert_tup(a.blk(), piece(40, 1).data(), 40);
  EXPECT_FALSE(check_block(1, 2, 3, a.blk()));
  // A wrong count is planted; the check works it out again from the contents as 8192 - 24 - 40 - 4
  // = 8124.
  blk_put<uint16_t>(a.blk(), BLK_FREE, 5);
  EXPECT_TRUE(check_block(1, 2, 3, a.blk()));
  EXPECT_EQ(blk_free(a.blk()), 8192 - 4 - 24 - 40);
}

TEST(Block, NoStorageKeyLeavesBlockPlain) {
  Img a;
  blk_insert_tup(a.blk(), piece(40, 9).data(), 40);
  Img before = a;
  encrypt_blk(3, a.blk());
  EXPECT_EQ(a.bytes, before.bytes);
}

}  // namespace
