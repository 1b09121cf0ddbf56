// Undo heads and units in the undo system space, and undo items in undo
// blocks: whole, split into pieces, read back, and the rollback walks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/buffer_cache.h"
#include "storage/space.h"
#include "tests/storage/db_fixture.h"
#include "trans/trans_ctl.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

namespace {

std::vector<int64_t> applied;
int record_applier(UndoItem* it) {
  int64_t v;
  memcpy(&v, reinterpret_cast<uint8_t*>(it) + 36, 8);
  applied.push_back(v);
  return 1;
}

class UndoTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    g_def_undo_space_size = 64;
    g_def_file_step_size = 64;
    make_space("UNDO_SYS", USYS_SPACE, 64);
    make_space("UNDO1", UNDO_SPACE, 64);
    make_space("UNDO2", UNDO_SPACE, 64);
    init_undo_spaces();
    memset(&ctl_, 0, sizeof ctl_);
    ctl_.id = 5000;
    ctl_.last_undo = UNDO_NONE;
    ctl_.active = 1;
    thd_.thd().curr_trans = &ctl_;
  }
  void TearDown() override {
    if (ctl_.undo) destroy_undo_log(ctl_.undo);
    thd_.thd().curr_trans = nullptr;
    undo_log_ok = 0;
    DbTest::TearDown();
  }
  // An item of type with a 64-bit tag at 36, padded to len bytes.
  uint64_t put(int16_t type, int64_t tag, uint32_t len = 44, int32_t level = 0) {
    std::vector<uint8_t> b(len, 0);
    for (uint32_t i = 44; i < len; ++i) b[i] = static_cast<uint8_t>(i * 7 + tag);
    auto* it = reinterpret_cast<UndoItem*>(b.data());
    it->type = type;
    if (len >= 44) memcpy(b.data() + 36, &tag, 8);
    it->cmd_no = level;
    if (type == UT_SAVEPOINT) {
      int32_t sp = level;
      return write_marker(type, sp);
    }
    return write_trans_undo(&ctl_, b.data(), len);
  }
  uint64_t write_marker(int16_t type, int32_t no) {
    UndoItem it{};
    it.type = type;
    it.cmd_no = no;
    return write_trans_undo(&ctl_, &it, UNDO_ITEM_HEAD);
  }
  TransCtl ctl_;
};

TEST_F(UndoTest, HeadsAndUnitsAfterReset) {
  EXPECT_EQ(alloc_undo_head(1, 0, 1, 0), 2);
  EXPECT_EQ(alloc_undo_head(2, 0, 2, 0), 3);
  UndoHead anchor;
  load_undo_head(0, &anchor);
  EXPECT_EQ(anchor.next, 3);
  free_undo_head(3);
  load_undo_head(0, &anchor);
  EXPECT_EQ(anchor.next, 2) << "freeing the newest head makes the next one newest";
  load_undo_head(1, &anchor);
  EXPECT_EQ(anchor.next, 3) << "a freed head is the first free one";

  UndoUnit u;
  int32_t u1 = alloc_undo_unit(0, &u);
  EXPECT_EQ(u1, 1);
  EXPECT_EQ(u.space, undo_spaces[1]->space_id);
  int32_t u2 = alloc_undo_unit(u1, nullptr), u3 = alloc_undo_unit(u2, nullptr);
  std::vector<int32_t> links;
  for (int32_t x = u3; x > 0;) {
    links.push_back(x);
    x = free_undo_unit(x, true);
  }
  EXPECT_EQ(links, (std::vector<int32_t>{u3, u2, u1}));
  EXPECT_EQ(alloc_undo_unit(0, nullptr), u1) << "the last freed unit is taken first";
}

TEST_F(UndoTest, LastFreeUnitGrowsTheSpaces) {
  int32_t before = undo_unit_num;
  for (int32_t i = 1; i < before; ++i) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  EXPECT_EQ(alloc_undo_unit(0, nullptr), before);
  EXPECT_EQ(undo_unit_num, 2 * before);
  EXPECT_EQ(undo_spaces[0]->datafiles->curr_size, 128 * QV_MB);
}

TEST_F(UndoTest, ItemsReadBackWholeAndSplit) {
  const int area = g_blk_size - UB_ITEMS;
  struct Case {
    const char* what;
    uint32_t len;
  };
  // Sizes chosen after a 44-byte first item (46 bytes used).
  const Case cases[] = {{"small", 60}, {"exactly the free bytes", 0}, {"one block and more", 9000},
                        {"three blocks", 20000}};
  std::vector<std::pair<uint64_t, uint32_t>> written;
  put(UT_HEAP_INSERT, 1);
  for (const Case& c : cases) {
    uint32_t len = c.len ? c.len : static_cast<uint32_t>(area - ctl_.undo->offset - 2);
    written.push_back({put(UT_HEAP_INSERT, static_cast<int64_t>(len), len), len});
    SCOPED_TRACE(c.what);
  }
  for (auto [pos, len] : written) {
    uint64_t p = pos;
    void* d = read_undo_data(p, ctl_.id);
    ASSERT_NE(d, nullptr) << "item of " << len << " bytes at " << pos;
    uint32_t got;
    memcpy(&got, d, 4);
    EXPECT_EQ(got, len);
    auto* it = reinterpret_cast<uint8_t*>(d) + 4;
    for (uint32_t i = 44; i < len; ++i)
      ASSERT_EQ(it[i], static_cast<uint8_t>(i * 7 + len)) << "byte " << i << " of " << len;
    mc_free(d);
  }
  // Another owner on a continuation block: the read fails, moving to the previous item.
  uint64_t pos = written.back().first;
  UndoLog* log = ctl_.undo;
  Buffer* b = lock_space_buff(log->space, log->blk, LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  unlock_buff(b, 1, false);
  chg_buff_lock(log->block, LOCK_X);
  uint64_t other = 1;
  memcpy(log->data + UB_TID, &other, 8);
  chg_buff_lock(log->block, LOCK_S);
  uint64_t p = pos;
  EXPECT_EQ(read_undo_item(p, ctl_.id), nullptr);
  EXPECT_EQ(p, written[written.size() - 2].first);
}

TEST_F(UndoTest, NewBlockWhenLessThan64BytesFree) {
  const int area = g_blk_size - UB_ITEMS;
  put(UT_HEAP_INSERT, 1, static_cast<uint32_t>(area - 60 - 2));  // 60 bytes left
  int blk = ctl_.undo->blk;
  put(UT_HEAP_INSERT, 2, 100);
  EXPECT_NE(ctl_.undo->blk, blk);
  EXPECT_EQ(ctl_.undo->offset, 102) << "whole in the new block";
}

TEST_F(UndoTest, WalksStopAtTheirMarkers) {
  set_undo_applier(UT_HEAP_INSERT, record_applier);
  ctl_.cmd_no = 1;
  write_marker(UT_CMD_BEGIN, 1);
  put(UT_HEAP_INSERT, 11);
  put(UT_HEAP_INSERT, 12, 9000);
  write_marker(UT_SAVEPOINT, 1);
  ctl_.cmd_no = 2;
  uint64_t cmd2 = write_marker(UT_CMD_BEGIN, 2);
  put(UT_HEAP_INSERT, 21);
  put(UT_HEAP_INSERT, 22);

  applied.clear();
  undo_cmd(&ctl_, 2);
  EXPECT_EQ(applied, (std::vector<int64_t>{22, 21}));
  uint64_t p = ctl_.last_undo;
  UndoItem* sp = read_undo_item(p, ctl_.id);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->type, UT_SAVEPOINT) << "the command-begin item is consumed";
  mc_free(sp);
  (void)cmd2;

  ctl_.cmd_no = 3;
  write_marker(UT_CMD_BEGIN, 3);
  put(UT_HEAP_INSERT, 31);
  applied.clear();
  undo_trans_to(&ctl_, 1);
  EXPECT_EQ(applied, (std::vector<int64_t>{31}));
  p = ctl_.last_undo;
  sp = read_undo_item(p, ctl_.id);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->type, UT_SAVEPOINT) << "the savepoint stays";
  mc_free(sp);

  applied.clear();
  undo_trans(&ctl_);
  EXPECT_EQ(applied, (std::vector<int64_t>{12, 11}));
  EXPECT_EQ(ctl_.last_undo, UNDO_NONE);
  set_undo_applier(UT_HEAP_INSERT, nullptr);
}

}  // namespace
