// Undo heads and units in the undo system space, and undo items in undo
// blocks: whole, split into pieces, read back, and the rollback walks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/buffer_cache.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/space.h"
#include "tests/storage/db_fixture.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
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
    memset(static_cast<void*>(&ctl_), 0, sizeof ctl_);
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

// The chain of heads in use from head 0, newest first; checks every head's
// previous field against the walk.
std::vector<int32_t> heads_in_use() {
  std::vector<int32_t> out;
  UndoHead h;
  load_undo_head(0, &h);
  for (int32_t prev = 0, x = h.next; x > 0; prev = x, x = h.next) {
    load_undo_head(x, &h);
    EXPECT_EQ(h.prev, prev) << "previous field of head " << x;
    out.push_back(x);
    if (out.size() > 16) break;
  }
  return out;
}

int32_t first_free_head() {
  UndoHead h;
  load_undo_head(1, &h);
  return h.next;
}

TEST_F(UndoTest, NoFreeHeadRaises24AndLeavesTheChainsWhole) {
  EXPECT_EQ(alloc_undo_head(10, 0, 10, 0), 2);
  EXPECT_EQ(alloc_undo_head(11, 0, 11, 0), 3);
  // The head table holds about a million heads at any block size; replaying
  // the allocation of head 4 as if it had been the last free head empties
  // the free chain without taking the others one by one.
  uint8_t rec[56] = {};
  int16_t type = XT_ALLOC_UNDO_HEAD;
  uint64_t tid = 12;
  int32_t head = 4, next_free = 0, newest = 3;
  memcpy(rec, &type, 2);
  memcpy(rec + 16, &tid, 8);
  memcpy(rec + 24, &tid, 8);
  memcpy(rec + 36, &head, 4);
  memcpy(rec + 40, &next_free, 4);
  memcpy(rec + 44, &newest, 4);
  redo_alloc_undo_head(reinterpret_cast<XItem*>(rec));
  ASSERT_EQ(heads_in_use(), (std::vector<int32_t>{4, 3, 2}));

  EXPECT_EQ(raised([] { alloc_undo_head(13, 0, 13, 0); }), err::NO_UNDO_HEAD);
  EXPECT_EQ(thd_.thd().held_num, 0) << "block latches held after error 24";
  EXPECT_EQ(heads_in_use(), (std::vector<int32_t>{4, 3, 2})) << "failed allocation changed the chain in use";
  EXPECT_EQ(first_free_head(), 0);

  free_undo_head(3);
  EXPECT_EQ(heads_in_use(), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(alloc_undo_head(14, 0, 14, 0), 3) << "a freed head is taken again";
  UndoHead h;
  load_undo_head(3, &h);
  EXPECT_EQ(h.tid, 14u);
  EXPECT_EQ(heads_in_use(), (std::vector<int32_t>{3, 4, 2}));
  EXPECT_EQ(raised([] { alloc_undo_head(15, 0, 15, 0); }), err::NO_UNDO_HEAD);

  for (int32_t x : {2, 3, 4}) free_undo_head(x);
  EXPECT_TRUE(heads_in_use().empty());
  std::vector<int32_t> free_chain;
  for (int32_t x = first_free_head(); x > 0 && free_chain.size() < 8; x = h.next) {
    free_chain.push_back(x);
    load_undo_head(x, &h);
  }
  EXPECT_EQ(free_chain, (std::vector<int32_t>{4, 3, 2}));
}

TEST_F(UndoTest, FailedGrowthRaises826AndLeavesNothingHalfGrown) {
  const int64_t size = 64 * QV_MB, grown = 128 * QV_MB;
  const int64_t first_new_blk = size / g_blk_size;
  struct Case {
    const char* what;
    int space;  // undo space whose extension fails
    IoFaultKind kind;
    int64_t blk;  // first block write that fails
  };
  const Case cases[] = {
      {"first space out of room at once", 0, FAULT_ENOSPC, first_new_blk},
      {"second space out of room after the first grew", 1, FAULT_ENOSPC, first_new_blk},
      {"second space I/O error half way", 1, FAULT_EIO, first_new_blk + 100},
  };
  int32_t units = undo_unit_num;
  for (int32_t i = 1; i < units; ++i) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  UndoUnit last_before;
  load_undo_unit(units - 1, last_before);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io_fault_add({IO_WRITE, c.kind, undo_spaces[c.space]->datafiles->fd, nullptr, c.blk, -1});
    EXPECT_EQ(raised([] { alloc_undo_unit(0, nullptr); }), err::UNDO_EXTEND);
    EXPECT_GT(io_fault_hits(), 0) << "the fault was never reached";
    io_fault_clear();
    EXPECT_EQ(thd_.thd().held_num, 0) << "latches held after error 826";
    for (int i = 0; i < undo_space_num; ++i) {
      DataFile* f = undo_spaces[i]->datafiles;
      struct stat st;
      ASSERT_EQ(fstat(f->fd, &st), 0);
      EXPECT_EQ(st.st_size, size) << "file of undo space " << i;
      EXPECT_EQ(f->curr_size, size) << "recorded size of undo space " << i;
      EXPECT_EQ(f->blk_num, size / g_blk_size) << "block count of undo space " << i;
    }
    EXPECT_EQ(undo_unit_num, units);
    UndoUnit u;
    load_undo_unit(0, u);
    EXPECT_EQ(u.link, 0) << "free chain after a failed growth";
    load_undo_unit(units - 1, u);
    EXPECT_EQ(memcmp(&u, &last_before, sizeof u), 0) << "last unit record changed";
  }

  UndoUnit u;
  EXPECT_EQ(alloc_undo_unit(0, &u), units) << "growth after the fault is cleared";
  EXPECT_EQ(u.space, undo_spaces[units % undo_space_num]->space_id);
  EXPECT_EQ(u.blk, units / undo_space_num);
  EXPECT_EQ(undo_unit_num, 2 * units);
  for (int i = 0; i < undo_space_num; ++i) {
    struct stat st;
    ASSERT_EQ(fstat(undo_spaces[i]->datafiles->fd, &st), 0);
    EXPECT_EQ(st.st_size, grown) << "undo space " << i;
    EXPECT_EQ(undo_spaces[i]->datafiles->curr_size, grown) << "undo space " << i;
  }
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
  unlock_buff(b, REUSE_LATER);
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

// The items' redo records (94, 93), replayed onto undo blocks whose bytes
// were lost, give back each block as it was written: small items, items
// around the size where the record stops fitting on the stack, and an item
// cut into pieces over three blocks.
TEST_F(UndoTest, ItemsReplayedFromTheirRecordsRebuildTheBlocks) {
  uint64_t mark = xlog_put_pos.load();
  uint64_t first = 0;
  for (uint32_t len : {44u, 44u, 470u, 474u, 475u, 476u, 600u, 20000u}) {
    uint64_t pos = put(UT_HEAP_INSERT, static_cast<int64_t>(len), len);
    if (!first) first = pos;
  }
  UndoLog* log = ctl_.undo;
  nochk_unlock_buff(log->block, REUSE_LATER);  // as at replay: nobody holds the block
  log->block = nullptr;

  // The log's blocks along their links, each image kept and then spoilt.
  std::vector<std::pair<int, int>> blocks;  // (space, block)
  std::vector<std::vector<uint8_t>> want;
  for (int space = static_cast<int>(first >> 48), blk = static_cast<int>((first >> 16) & 0xFFFFFFFFu); space > 0;) {
    ASSERT_LT(blocks.size(), 10u);
    Buffer* b = lock_space_buff(space, blk, LOCK_X, 0);
    ASSERT_NE(b, nullptr);
    uint8_t* d = reinterpret_cast<uint8_t*>(b->block);
    uint16_t used;
    memcpy(&used, d + UB_USED, 2);
    blocks.push_back({space, blk});
    want.emplace_back(d + UB_TID, d + UB_ITEMS + used);
    memcpy(&space, d + UB_NEXT_SPACE, 4);
    memcpy(&blk, d + UB_NEXT_BLK, 4);
    memset(d + UB_TID, 0xEE, g_blk_size - UB_TID);
    unlock_buff(b, REUSE_LATER);
  }
  ASSERT_GE(blocks.size(), 3u) << "the long item runs over blocks";
  flush_redo_log(0);
  int data_recs = 0;
  for (uint64_t p = mark; XData* x = read_xdata(1, p);) {
    std::vector<uint64_t> copy((x->length + 7) / 8);  // replay reads records aligned
    memcpy(copy.data(), x->bytes, x->length);
    auto* rec = reinterpret_cast<XItem*>(copy.data());
    if (rec->type == XT_UNDO_DATA) {
      ++data_recs;
      EXPECT_EQ(redo_undo_data(rec), 1);
    } else if (rec->type == XT_UNDO_BLK_LINK) {
      EXPECT_EQ(redo_undo_blk_link(rec), 1);
    }
    mc_free(x);
  }
  EXPECT_GE(data_recs, 10) << "one record per whole item, one per piece";
  for (size_t i = 0; i < blocks.size(); ++i) {
    Buffer* b = lock_space_buff(blocks[i].first, blocks[i].second, LOCK_S, 0);
    ASSERT_NE(b, nullptr);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(b->block);
    std::vector<uint8_t> got(d + UB_TID, d + UB_TID + want[i].size());
    unlock_buff(b, REUSE_LATER);
    EXPECT_EQ(got, want[i]) << "block " << blocks[i].second << " of space " << blocks[i].first;
  }
}

// A redo record handed with an item is registered right after the item's
// own records, at the position it is told, whole and stamped for it; the
// block holding the item is stamped with its own record's position. A whole
// item, one cut into pieces over blocks, and an item that goes to the redo
// stream before the undo spaces are reset.
TEST_F(UndoTest, ARecordHandedWithAnItemFollowsTheItemsOwnRecords) {
  struct Case {
    const char* what;
    uint32_t len;
    bool in_spaces;
    bool whole;  // one frame for the item, else pieces and block links
  };
  const Case cases[] = {{"whole", 44, true, true}, {"in pieces", 9000, true, false}, {"in the redo stream", 60, false, true}};
  put(UT_HEAP_INSERT, 1);  // the log has its head and block
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    undo_log_ok = c.in_spaces ? 1 : 0;
    alignas(8) uint8_t rec[60];
    for (uint32_t i = 0; i < sizeof rec; ++i) rec[i] = static_cast<uint8_t>(c.len + i * 7);
    int16_t type = 5;
    memcpy(rec, &type, 2);
    std::vector<uint8_t> item(c.len, 0);
    auto* it = reinterpret_cast<UndoItem*>(item.data());
    it->type = UT_HEAP_INSERT;
    int64_t tag = c.len;
    memcpy(item.data() + 36, &tag, 8);
    RedoAfterUndo then{rec, sizeof rec, 0};
    uint64_t mark = xlog_put_pos.load();
    uint64_t pos = write_trans_undo(&ctl_, item.data(), c.len, &then);
    EXPECT_EQ(then.pos + sizeof rec + 4, xlog_put_pos.load()) << "the handed record comes last";

    uint64_t p = mark;
    std::vector<uint64_t> at;
    std::vector<int16_t> types;
    while (p < then.pos) {
      at.push_back(p);
      XData* x = read_xdata(1, p);
      ASSERT_NE(x, nullptr) << "frame at " << at.back();
      int16_t t;
      memcpy(&t, x->bytes, 2);
      types.push_back(t);
      mc_free(x);
    }
    ASSERT_EQ(p, then.pos) << "frames tile the stream up to the handed record";
    if (c.whole) {
      ASSERT_EQ(types, std::vector<int16_t>{c.in_spaces ? static_cast<int16_t>(XT_UNDO_DATA) : static_cast<int16_t>(UT_HEAP_INSERT)});
    } else {
      // Pieces, block links and the undo spaces' unit records.
      EXPECT_GE(std::count(types.begin(), types.end(), XT_UNDO_DATA), 2);
      EXPECT_GE(std::count(types.begin(), types.end(), XT_UNDO_BLK_LINK), 1);
      EXPECT_EQ(std::count(types.begin(), types.end(), 5), 0);
    }
    XData* x = read_xdata(1, p);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->length, sizeof rec);
    uint32_t stamp;
    memcpy(&stamp, x->bytes + 4, 4);
    EXPECT_EQ(stamp, xpos_stamp(then.pos));
    EXPECT_EQ(memcmp(x->bytes + 8, rec + 8, sizeof rec - 8), 0);
    mc_free(x);
    if (c.in_spaces) {
      EXPECT_EQ(ctl_.undo->block->lsn, at.back()) << "the block carries its own record's position";
    }

    uint32_t len = 0;
    uint64_t q = pos;
    UndoItem* back = fetch_undo_item(q, ctl_.id, len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(len, c.len);
    int64_t got;
    memcpy(&got, reinterpret_cast<uint8_t*>(back) + 36, 8);
    EXPECT_EQ(got, tag);
    mc_free(back);
  }
}

// A crash can cut a transaction's newest item after its first piece: its
// other pieces, and the change it would undo, never reached the log. The
// rollback passes over it and undoes the items before it.
TEST_F(UndoTest, ANewestItemCutAfterItsFirstPieceIsPassedOver) {
  set_undo_applier(UT_HEAP_INSERT, record_applier);
  put(UT_HEAP_INSERT, 1);
  put(UT_HEAP_INSERT, 2);
  put(UT_HEAP_INSERT, 3, 9000);  // first piece here, the rest in a new block
  UndoLog* log = ctl_.undo;
  // The new block as replay leaves it when its pieces were lost: empty.
  chg_buff_lock(log->block, LOCK_X);
  memset(log->data + UB_TID, 0, 8);
  memset(log->data + UB_USED, 0, 2);
  chg_buff_lock(log->block, LOCK_S);
  std::vector<Trans> table(1);
  table[0].id = ctl_.id;
  applied.clear();
  EXPECT_EQ(undo_log_rollback(table), 0) << "nothing left undone";
  EXPECT_EQ(applied, (std::vector<int64_t>{2, 1}));
  set_undo_applier(UT_HEAP_INSERT, nullptr);
}

// The same cut on a transaction's first item leaves nothing to undo.
TEST_F(UndoTest, AFirstItemCutAfterItsFirstPieceIsPassedOver) {
  set_undo_applier(UT_HEAP_INSERT, record_applier);
  put(UT_HEAP_INSERT, 1, 9000);
  UndoLog* log = ctl_.undo;
  chg_buff_lock(log->block, LOCK_X);
  memset(log->data + UB_TID, 0, 8);
  memset(log->data + UB_USED, 0, 2);
  chg_buff_lock(log->block, LOCK_S);
  std::vector<Trans> table(1);
  table[0].id = ctl_.id;
  applied.clear();
  EXPECT_EQ(undo_log_rollback(table), 0) << "nothing left undone";
  EXPECT_TRUE(applied.empty());
  set_undo_applier(UT_HEAP_INSERT, nullptr);
}

// After a crash a transaction's head and unit can be on disk while none of
// its items reached the log: the unit's block still holds an earlier
// owner's items. The rollback finds nothing of its own there, and replaying
// the unit's hand-out empties the block as its new owner did.
TEST_F(UndoTest, ANewOwnerOfAUnitRollsBackNoneOfTheEarlierOwnersItems) {
  set_undo_applier(UT_HEAP_INSERT, record_applier);
  put(UT_HEAP_INSERT, 1);
  put(UT_HEAP_INSERT, 2);
  UndoLog* log = ctl_.undo;
  int32_t unit = log->unit;
  alloc_undo_head(6000, 0, 6000, unit);
  std::vector<Trans> table(1);
  table[0].id = 6000;
  applied.clear();
  EXPECT_EQ(undo_log_rollback(table), 0);
  EXPECT_TRUE(applied.empty());

  uint8_t rec[32] = {};
  rec[0] = XT_ALLOC_UNDO_UNIT;
  memcpy(rec + 16, &unit, 4);
  int32_t link = 0;
  memcpy(rec + 24, &link, 4);
  int space = log->space, blk = log->blk;
  nochk_unlock_buff(log->block, REUSE_LATER);  // as at replay: nobody holds the block
  log->block = nullptr;
  ASSERT_EQ(redo_alloc_undo_unit(reinterpret_cast<XItem*>(rec)), 1);
  Buffer* b = lock_space_buff(space, blk, LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  uint16_t used;
  memcpy(&used, reinterpret_cast<uint8_t*>(b->block) + UB_USED, 2);
  unlock_buff(b, REUSE_LATER);
  EXPECT_EQ(used, 0);
}

}  // namespace

namespace {

// The free chain from the anchor, at most limit units.
std::vector<int32_t> free_units(size_t limit) {
  std::vector<int32_t> out;
  UndoUnit u;
  load_undo_unit(0, u);
  for (int32_t x = u.link; x > 0 && out.size() < limit; x = u.link) {
    out.push_back(x);
    load_undo_unit(x, u);
  }
  return out;
}

// A chain of n units, newest first, as a transaction's log links them,
// taken up to `batch` units a hold.
std::vector<int32_t> alloc_chain(int n, int batch = 1) {
  std::vector<int32_t> c;
  int32_t prev = 0;
  while (static_cast<int>(c.size()) < n) {
    UndoUnit got[UNDO_UNITS_MAX];
    int k = alloc_undo_units(prev, std::min(batch, n - static_cast<int>(c.size())), got);
    for (int i = 0; i < k; ++i) c.insert(c.begin(), prev = got[i].no);
  }
  return c;
}

// Hands out and frees units so that the free list alternates between many
// unit blocks: a chain taken afterwards spans them all.
void scatter_free_list(int count) {
  std::vector<int32_t> taken;
  for (int i = 0; i < count; ++i) taken.push_back(alloc_undo_unit(0, nullptr));
  const int per_blk = (g_blk_size - 12) / 16, stripes = count / per_blk;
  ASSERT_GE(stripes, 9) << "too few unit blocks to scatter over";
  for (int i = 0; i < per_blk; ++i)
    for (int s = 0; s < stripes; ++s) free_undo_unit(taken[s * per_blk + i], false);
  for (int i = stripes * per_blk; i < count; ++i) free_undo_unit(taken[i], false);
}

// The heads the next allocations take, n of them, freed again after.
std::vector<int32_t> next_heads(int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(alloc_undo_head(900 + i, 0, 900 + i, 0));
  for (auto it = out.rbegin(); it != out.rend(); ++it) free_undo_head(*it);
  return out;
}

}  // namespace

// A start after a clean stop keeps a head table with no head in use (its
// free chain as the frees left it) and rebuilds the units; a table with a
// head in use, one never written, or any other start rebuilds it whole.
TEST_F(UndoTest, CleanStartKeepsAnIdleHeadTableAndRebuildsTheUnits) {
  const int32_t units = undo_unit_num;
  const std::vector<int32_t> rebuilt{2, 3, 4, 5};
  // Freed out of order: the free chain is 3, 2, 4, 5, ...
  auto scatter = [] {
    for (int32_t want : {2, 3, 4}) ASSERT_EQ(alloc_undo_head(want, 0, want, 0), want);
    for (int32_t x : {4, 2, 3}) free_undo_head(x);
  };
  const std::vector<int32_t> scattered{3, 2, 4, 5};
  struct Case {
    const char* what;
    bool clean;
    int32_t in_use;     // a head left in use (0: none)
    bool blank_table;   // head block 0 never written
    std::vector<int32_t> heads;  // the heads allocations then take
  };
  const Case cases[] = {
      {"clean start, no head in use", true, 0, false, scattered},
      {"other start", false, 0, false, rebuilt},
      {"clean start, a head in use", true, 7, false, rebuilt},
      {"clean start, table never written", true, 0, true, rebuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    init_undo_spaces();
    ASSERT_NO_FATAL_FAILURE(scatter());
    if (c.in_use) {
      ASSERT_EQ(alloc_undo_head(c.in_use, 0, c.in_use, 0), 3);
    }
    if (c.blank_table) {
      Buffer* b = lock_space_buff(undo_sys_space->space_id, 0, LOCK_X, BUF_NEW);
      ASSERT_NE(b, nullptr);
      unlock_buff(b, REUSE_LATER);
    }
    // Units taken and chained: none of them survives the start.
    int32_t u = 0;
    for (int i = 0; i < 5; ++i) u = alloc_undo_unit(u, nullptr);
    init_undo_spaces(c.clean);
    EXPECT_EQ(undo_unit_num, units);
    EXPECT_TRUE(heads_in_use().empty());
    EXPECT_EQ(next_heads(4), c.heads);
    std::vector<int32_t> all_free(units - 1);
    for (int32_t x = 1; x < units; ++x) all_free[x - 1] = x;
    EXPECT_EQ(free_units(units), all_free) << "units after the start";
  }
}

// A chain freed at once goes onto the free list exactly as freed unit by
// unit: oldest on top, the newest linked to the former first free unit; a
// cut chain keeps its newest unit, linked to nothing. Chains within one
// hold, past one hold, and over more unit blocks than one hold latches.
TEST_F(UndoTest, AChainFreedAtOnceLeavesTheFreeListAsUnitByUnit) {
  scatter_free_list(6000);
  struct Case {
    int len;
    bool cut;
  };
  for (Case c : {Case{1, false}, Case{2, true}, Case{9, false}, Case{128, false}, Case{129, true}, Case{300, false}}) {
    SCOPED_TRACE(testing::Message() << c.len << (c.cut ? " cut" : ""));
    std::vector<int32_t> chain = alloc_chain(c.len);
    int32_t first_free = free_units(1).at(0);
    if (c.cut) trunc_free_undo_chain(chain[0], true);
    else free_undo_chain(chain[0], true);
    std::vector<int32_t> want(chain.rbegin(), chain.rend() - (c.cut ? 1 : 0));
    want.push_back(first_free);
    EXPECT_EQ(free_units(want.size()), want);
    if (c.cut) {
      UndoUnit kept;
      load_undo_unit(chain[0], kept);
      EXPECT_EQ(kept.link, 0);
      EXPECT_EQ(free_undo_unit(chain[0], true), 0);
    }
    EXPECT_EQ(thd_.thd().held_num, 0);
  }
}

// Units taken in one hold are the first free ones, linked as if taken one by
// one; over a free list spread across many unit blocks a hold takes fewer,
// never more blocks than it may latch.
TEST_F(UndoTest, UnitsTakenInOneHoldAreTheFirstFreeOnesLinkedAsOneByOne) {
  for (bool scattered : {false, true}) {
    SCOPED_TRACE(scattered ? "scattered free list" : "fresh free list");
    // Whole unit blocks scattered: the first free units alternate between them.
    if (scattered) scatter_free_list((g_blk_size - 12) / 16 * 12);
    int32_t base = alloc_undo_unit(0, nullptr);
    std::vector<int32_t> before = free_units(40);
    UndoUnit got[UNDO_UNITS_MAX];
    int k = alloc_undo_units(base, UNDO_UNITS_MAX, got);
    if (scattered) {
      EXPECT_GE(k, 2);
      EXPECT_LT(k, UNDO_UNITS_MAX);
    } else {
      EXPECT_EQ(k, UNDO_UNITS_MAX);
    }
    for (int i = 0; i < k; ++i) {
      EXPECT_EQ(got[i].no, before.at(i));
      EXPECT_EQ(got[i].link, i == 0 ? base : got[i - 1].no);
      UndoUnit u;
      load_undo_unit(got[i].no, u);
      EXPECT_EQ(u.link, got[i].link);
    }
    EXPECT_EQ(free_units(before.size() - k), std::vector<int32_t>(before.begin() + k, before.end()));
    EXPECT_EQ(thd_.thd().held_num, 0);
    free_undo_chain(got[k - 1].no, true);
  }
}

// A log's first write takes as many units as the thread's last log wrote
// into, and the head names the newest of the chain: the rollback at start
// walks back over units not written yet, and a block just started, to the
// last item and undoes every item. Items of 4050 bytes fill a block two by two.
TEST_F(UndoTest, TheRollbackFindsTheLastItemBehindUnitsTakenAhead) {
  set_undo_applier(UT_HEAP_INSERT, record_applier);
  struct Case {
    int hint;   // units the thread's last log wrote into
    int items;  // written by the transaction rolled back
    bool append;  // a new block started after them (a crash before its first item)
  };
  const Case cases[] = {{1, 1, false}, {1, 5, true}, {5, 1, false}, {5, 3, true}, {5, 12, false},
                        {UNDO_UNITS_MAX, 2, true}, {UNDO_UNITS_MAX, 40, false}};
  uint64_t tid = 7000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hint " << c.hint << ", items " << c.items << (c.append ? ", appended" : ""));
    // Transaction ids are never used twice: blocks freed by one case hold
    // items no later transaction can take for its own.
    ctl_.id = ++tid;
    for (int i = 0; i < 2 * c.hint; ++i) put(UT_HEAP_INSERT, 0, 4050);
    ASSERT_EQ(ctl_.undo->units_used, c.hint);
    destroy_undo_log(ctl_.undo);
    ctl_.undo = nullptr;
    ctl_.last_undo = UNDO_NONE;

    ctl_.id = ++tid;
    std::vector<int64_t> want;
    for (int i = 1; i <= c.items; ++i) {
      put(UT_HEAP_INSERT, i, 4050);
      want.insert(want.begin(), i);
    }
    UndoLog* log = ctl_.undo;
    if (c.append) {
      append_undo_log(log);
      chg_buff_lock(log->block, LOCK_S);  // shared between writes
    }
    UndoHead h;
    load_undo_head(log->head, &h);
    EXPECT_EQ(h.unit, undo_log_top(log)) << "the head names the newest unit";
    if (c.hint > (c.items + 1) / 2 + c.append) {
      EXPECT_NE(h.unit, log->unit) << "units taken ahead";
    }
    std::vector<Trans> table(1);
    table[0].id = ctl_.id;
    applied.clear();
    EXPECT_EQ(undo_log_rollback(table), 0);
    EXPECT_EQ(applied, want);
    destroy_undo_log(ctl_.undo);
    ctl_.undo = nullptr;
    ctl_.last_undo = UNDO_NONE;
    EXPECT_TRUE(heads_in_use().empty());
  }
  set_undo_applier(UT_HEAP_INSERT, nullptr);
}

// A log reset within its transaction starts its current block again; so does
// the replay of the reset, in the block of the unit the head names: with
// units taken ahead the head names the current unit again before the reset.
TEST_F(UndoTest, AResetLogsHeadNamesTheBlockItStartsAgain) {
  for (int i = 0; i < 10; ++i) put(UT_HEAP_INSERT, 0, 4050);  // five units
  destroy_undo_log(ctl_.undo);
  ctl_.undo = nullptr;
  ctl_.id = 5001;
  put(UT_HEAP_INSERT, 1);
  UndoLog* log = ctl_.undo;
  ASSERT_GT(log->ahead_num, 0);
  reset_undo_log(log);
  UndoHead h;
  load_undo_head(-log->head, &h);
  EXPECT_EQ(h.unit, log->unit);
  EXPECT_EQ(h.tid, 0u);
  put(UT_HEAP_INSERT, 2);
  load_undo_head(log->head, &h);
  EXPECT_EQ(h.unit, undo_log_top(log)) << "the next write names the newest unit again";
  EXPECT_EQ(h.tid, ctl_.id);
}

// Threads take chains of units and free them every way at once. At the end
// every unit lies on exactly one of the free list and the chains the threads
// kept, and replaying the records from a rebuilt table yields the same table.
TEST_F(UndoTest, UnitChainsOfManyThreadsStayWholeAndReplayExactly) {
  // The table as the reset built it. The replay starts every unit's data
  // block again, so the units in play stay few enough for the test's cache.
  uint64_t mark = xlog_put_pos.load();
  constexpr int kThreads = 8, kRounds = 150;
  std::vector<std::vector<int32_t>> kept(kThreads);
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      qvtest::ThdScope scope;
      try {
        for (int r = 0; r < kRounds; ++r) {
          int len = r % 37 == 5 ? 60 : 1 + (r * 7 + t) % 20;
          std::vector<int32_t> chain = alloc_chain(len, 1 + (r + t) % UNDO_UNITS_MAX);
          for (size_t i = 0; i < chain.size(); ++i) {
            UndoUnit u;
            load_undo_unit(chain[i], u);
            if (u.link != (i + 1 < chain.size() ? chain[i + 1] : 0)) {
              faults[t] = "chain of unit " + std::to_string(chain[0]) + " broken at " + std::to_string(chain[i]);
              return;
            }
          }
          if (r == kRounds - 1) {
            kept[t] = chain;
          } else if (r % 3 == 0) {
            free_undo_chain(chain[0], true);
          } else if (r % 3 == 1) {
            trunc_free_undo_chain(chain[0], true);
            if (free_undo_unit(chain[0], true) != 0) faults[t] = "a cut unit kept its link";
          } else {
            for (int32_t u = chain[0]; u > 0;) u = free_undo_unit(u, true);
          }
        }
      } catch (QVEx& e) {
        faults[t] = "error " + std::to_string(e.err_no);
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; ++t) ASSERT_EQ(faults[t], "") << "thread " << t;

  const int32_t units = undo_unit_num;
  std::vector<int> seen(units, 0);
  for (int32_t u : free_units(units)) ++seen.at(u);
  for (auto& chain : kept)
    for (int32_t u : chain) ++seen.at(u);
  for (int32_t u = 1; u < units; ++u) ASSERT_EQ(seen[u], 1) << "unit " << u << " on the lists";

  std::vector<int32_t> links(units);
  for (int32_t u = 0; u < units; ++u) {
    UndoUnit x;
    load_undo_unit(u, x);
    links[u] = x.link;
  }
  flush_redo_log(0);
  init_undo_spaces();
  ASSERT_EQ(undo_unit_num, units);
  int replayed = 0;
  for (uint64_t p = mark; XData* x = read_xdata(1, p);) {
    std::vector<uint64_t> copy((x->length + 7) / 8);
    memcpy(copy.data(), x->bytes, x->length);
    auto* rec = reinterpret_cast<XItem*>(copy.data());
    int type = rec->type;
    int r = type == XT_ALLOC_UNDO_UNIT  ? redo_alloc_undo_unit(rec)
            : type == XT_FREE_UNDO_UNIT  ? redo_free_undo_unit(rec)
            : type == XT_TRUNC_UNDO_UNIT ? redo_trunc_undo_unit(rec)
                                         : -1;
    EXPECT_NE(r, 0) << "record type " << type;
    replayed += r == 1;
    mc_free(x);
  }
  EXPECT_GT(replayed, kThreads * kRounds);
  for (int32_t u = 0; u < units; ++u) {
    UndoUnit x;
    load_undo_unit(u, x);
    ASSERT_EQ(x.link, links[u]) << "unit " << u << " after the replay";
  }
}

// Threads write items through logs of their own, with units taken ahead, and
// end them every way: given up (head freed at once, chain freed), reset for
// the same transaction, or kept. At the end every unit lies on exactly one of
// the free list and the kept logs' chains, the heads in use are exactly the
// kept logs' heads naming their newest units, and replaying the head and
// unit records on rebuilt tables yields the same tables.
TEST_F(UndoTest, LogsOfManyThreadsKeepUnitsAndHeadsWholeAndReplayExactly) {
  uint64_t mark = xlog_put_pos.load();
  // Few and short items: the replay reads every record back from the
  // test's small redo files.
  constexpr int kThreads = 8, kRounds = 16;
  std::vector<TransCtl> ctls(kThreads);
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      qvtest::ThdScope scope;
      TransCtl& ctl = ctls[t];
      memset(static_cast<void*>(&ctl), 0, sizeof ctl);
      ctl.last_undo = UNDO_NONE;
      ctl.active = 1;
      curr_thd()->curr_trans = &ctl;
      std::vector<uint8_t> item(256, 0);
      try {
        for (int r = 0; r < kRounds; ++r) {
          ctl.id = 100000 + static_cast<uint64_t>(t) * 1000 + r;
          int n = r % 5 == 0 ? 80 : 1 + (r * 5 + t) % 12;
          for (int i = 0; i < n; ++i) {
            auto* it = reinterpret_cast<UndoItem*>(item.data());
            it->type = UT_HEAP_INSERT;
            write_trans_undo(&ctl, item.data(), 40 + (i * 997 + t) % 200);
          }
          if (r == kRounds - 1) break;
          if (r % 4 == 1) {
            reset_undo_log(ctl.undo);
            continue;
          }
          destroy_undo_log(ctl.undo);
          ctl.undo = nullptr;
          ctl.last_undo = UNDO_NONE;
        }
      } catch (QVEx& e) {
        faults[t] = "error " + std::to_string(e.err_no);
      }
      curr_thd()->curr_trans = nullptr;
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; ++t) ASSERT_EQ(faults[t], "") << "thread " << t;

  const int32_t units = undo_unit_num;
  std::vector<int> seen(units, 0);
  for (int32_t u : free_units(units)) ++seen.at(u);
  std::vector<int32_t> kept_heads;
  for (TransCtl& ctl : ctls) {
    UndoLog* log = ctl.undo;
    ASSERT_NE(log, nullptr);
    kept_heads.push_back(log->head);
    UndoHead h;
    load_undo_head(log->head, &h);
    EXPECT_EQ(h.tid, ctl.id);
    EXPECT_EQ(h.unit, undo_log_top(log)) << "head " << log->head;
    UndoUnit u;
    for (int32_t x = undo_log_top(log); x > 0; x = u.link) {
      ++seen.at(x);
      load_undo_unit(x, u);
    }
  }
  for (int32_t u = 1; u < units; ++u) ASSERT_EQ(seen[u], 1) << "unit " << u << " on the lists";
  std::vector<int32_t> in_use = heads_in_use();
  std::sort(in_use.begin(), in_use.end());
  std::sort(kept_heads.begin(), kept_heads.end());
  EXPECT_EQ(in_use, kept_heads);

  // The tables as the records leave them, and again after a replay on
  // rebuilt tables (nobody holds a data block meanwhile).
  const int32_t last_head = kept_heads.empty() ? 2 : std::max(16, 2 * kept_heads.back());
  auto snapshot = [&] {
    std::vector<uint8_t> out;
    for (int32_t x = 0; x <= last_head; ++x) {
      UndoHead h;
      load_undo_head(x, &h);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
      out.insert(out.end(), p, p + sizeof h);
    }
    for (int32_t x = 0; x < units; ++x) {
      UndoUnit u;
      load_undo_unit(x, u);
      out.insert(out.end(), reinterpret_cast<const uint8_t*>(&u.link), reinterpret_cast<const uint8_t*>(&u.link) + 4);
    }
    return out;
  };
  for (TransCtl& ctl : ctls) {
    nochk_unlock_buff(ctl.undo->block, REUSE_LATER);
    ctl.undo->block = nullptr;
  }
  std::vector<uint8_t> want = snapshot();
  flush_redo_log(0);
  init_undo_spaces();
  ASSERT_EQ(undo_unit_num, units);
  for (uint64_t p = mark; XData* x = read_xdata(1, p);) {
    std::vector<uint64_t> copy((x->length + 7) / 8);
    memcpy(copy.data(), x->bytes, x->length);
    auto* rec = reinterpret_cast<XItem*>(copy.data());
    int type = rec->type;
    int r = type == XT_ALLOC_UNDO_HEAD   ? redo_alloc_undo_head(rec)
            : type == XT_FREE_UNDO_HEAD  ? redo_free_undo_head(rec)
            : type == XT_SET_UNDO_HEAD   ? redo_set_undo_head(rec)
            : type == XT_RESET_UNDO_HEAD ? redo_reset_undo_head(rec)
            : type == XT_ALLOC_UNDO_UNIT ? redo_alloc_undo_unit(rec)
            : type == XT_FREE_UNDO_UNIT  ? redo_free_undo_unit(rec)
            : type == XT_TRUNC_UNDO_UNIT ? redo_trunc_undo_unit(rec)
            : type == XT_APPEND_UNIT     ? redo_append_unit(rec)
                                         : 1;
    EXPECT_EQ(r, 1) << "record type " << type;
    mc_free(x);
  }
  std::vector<uint8_t> got = snapshot();
  const size_t head_bytes = sizeof(UndoHead) * (last_head + 1);
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << (i < head_bytes ? "head " : "link of unit ")
                               << (i < head_bytes ? i / sizeof(UndoHead) : (i - head_bytes) / 4) << " byte "
                               << (i < head_bytes ? i % sizeof(UndoHead) : (i - head_bytes) % 4) << " after the replay";
  for (TransCtl& ctl : ctls) mc_free(ctl.undo);
}
