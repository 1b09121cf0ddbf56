// Overflow stores under heap rows on a small node database: rows that grow
// and shrink through overflow chains read back byte-identical, rollback
// restores a long row exactly, replay of the captured records rebuilds the
// blocks from older and from newer images, and a released chain's blocks go
// back to the free list and are handed out again.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/ov_store.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int MAX_ROW = ROW_PREFIX + HEAP_SROW_MAX_LEN;

Record* record_of(const std::string& s, bool changed) { return cells::record_of({cells::text_cell(s, changed)}); }

// A one-column text value whose heap row is len bytes long.
std::string value_of_len(int len, char fill) { return std::string(len - 22 > 255 ? len - 23 : len - 22, fill); }

// The row image after its prefix, as make_heap_row builds it.
Bytes image_of(const std::string& v) {
  Row* r = make_heap_row(curr_mem(), record_of(v, false));
  return Bytes(row_bytes(r) + ROW_PREFIX, row_bytes(r) + row_len(r));
}

class OvTest : public HeapDbTest {
 protected:
  void set_up_managers() override {
    init_ov_mgr();
    ov_ = ov_store_of_space(data_->space_id);
    ASSERT_NE(ov_, nullptr);
    ASSERT_EQ(store_number(ov_), OV_FIRST_STORE);
    init_heap_undo();
  }
  void TearDown() override {
    end_own_trans();
    clear_ov_mgr();
    HeapDbTest::TearDown();
    g_ov_reuse = saved_reuse_;
  }
  // The joined image of the row at (blk, slot) after its prefix.
  Bytes read_row(Store* s, int blk, int slot) {
    Buffer* b = lock_space_buff(store_space(s), space_blk(s, blk), LOCK_S, 0);
    if (!b) ADD_FAILURE() << "store " << store_number(s) << " space " << store_space(s) << " blk " << blk;
    if (!b) return {};
    uint32_t w = blk_slot(b->block, slot);
    int len = 0;
    Row* r = nullptr;
    try {
      r = copy_ai_row(s, reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w)), slot_len(w), len);
    } catch (...) {
      unlock_buff(b, REUSE_LAST);
      throw;
    }
    unlock_buff(b, REUSE_LAST);
    Bytes v(row_bytes(r) + ROW_PREFIX, row_bytes(r) + len);
    mc_free(r);
    return v;
  }
  // The chain position kept in the last 8 bytes of a continued row's slot.
  uint64_t chain_of(Store* s, int blk, int slot) {
    Bytes b = block(s, blk);
    uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), slot);
    uint64_t pos;
    memcpy(&pos, b.data() + slot_off(w) + slot_len(w) - 8, 8);
    return pos;
  }
  ROWID insert(Store* s, const std::string& v) {
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), record_of(v, false)), 0, rid, 0), 0);
    return rid;
  }
  void update(Store* s, const ROWID& rid, const std::string& v) {
    ASSERT_EQ(update_heap_row(s, static_cast<int16_t>(rid.pos >> 16), static_cast<int16_t>(rid.pos),
                              record_of(v, true), 0),
              0);
  }
  // Replays the heap and overflow block records (store records stay as they are).
  void replay(std::vector<Bytes>& recs) {
    for (auto& r : recs) {
      int type = r[0] | r[1] << 8;
      if (type < XT_NEW_HEAP_BLK || type > XT_FREE_OV_BLK) continue;
      if (RedoApply fn = redo_applier(type)) {
        EXPECT_EQ(fn(reinterpret_cast<XItem*>(r.data())), 1) << "type " << type;
      }
    }
  }

  Store* ov_ = nullptr;
  bool saved_reuse_ = g_ov_reuse;
};

TEST_F(OvTest, RowsGrowAndShrinkThroughOverflowChainsByteIdentical) {
  struct Step {
    const char* what;
    int len;  // heap row length
  };
  const std::vector<Step> steps = {
      {"short row grows into a new chain", 20000},
      {"longer: old pieces rewritten, new ones appended", MAX_ROW},
      {"shorter: ends at the piece where the bytes run out", 5000},
      {"longer again over the kept pieces", 45000},
      {"fits the first part", 300},
      {"the longest row again", MAX_ROW},
  };
  ROWID rid = insert(store_, value_of_len(200, 'a'));
  ROWID other = insert(store_, value_of_len(400, 'n'));
  ROWID in_store = insert(store_, value_of_len(30000, 'i'));  // pieces kept in the store's own blocks
  Bytes other_img = image_of(value_of_len(400, 'n'));
  char fill = 'A';
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    for (ROWID r : {rid, in_store}) {
      std::string v = value_of_len(st.len, fill);
      update(store_, r, v);
      Bytes want = image_of(v);
      ASSERT_EQ(static_cast<int>(want.size()) + ROW_PREFIX, st.len);
      Bytes got = read_row(store_, int16_t(r.pos >> 16), static_cast<int>(r.pos & 0xFFFF));
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "row " << (r.pos & 0xFFFF) << " differs";
    }
    EXPECT_EQ(read_row(store_, 0, static_cast<int>(other.pos & 0xFFFF)), other_img) << "a neighbour row changed";
    fill++;
  }
  // The grown short row continues in an overflow block of a chunk store.
  uint64_t pos = chain_of(store_, 0, static_cast<int>(rid.pos & 0xFFFF));
  ASSERT_NE(pos >> 32, 0u);
  Store* chunk = get_store(static_cast<uint32_t>(pos >> 32));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->head_no, store_number(ov_));
}

// A chain cut short ends where readers look for the next position (the
// piece's last 8 bytes): a position left there from the longer value would
// send a later growth, or a rollback after a crash, to pieces that may never
// have been written.
TEST_F(OvTest, AShorterValueEndsItsChainAtTheLastPieceUsed) {
  ROWID rid = insert(store_, value_of_len(200, 'a'));
  int blk = int16_t(rid.pos >> 16), slot = static_cast<int>(rid.pos & 0xFFFF);
  update(store_, rid, value_of_len(20000, 'b'));
  auto pieces = [&] {
    int n = 0;
    for (uint64_t pos = chain_of(store_, blk, slot); pos; n++) {
      Store* h = pos >> 32 ? get_store(static_cast<uint32_t>(pos >> 32)) : store_;
      Bytes b = block(h, static_cast<int16_t>(pos >> 16));
      uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), static_cast<int16_t>(pos));
      memcpy(&pos, b.data() + slot_off(w) + slot_len(w) - 8, 8);
    }
    return n;
  };
  ASSERT_GE(pieces(), 2);
  update(store_, rid, value_of_len(5000, 'c'));
  EXPECT_EQ(pieces(), 1);
  EXPECT_TRUE(read_row(store_, blk, slot) == image_of(value_of_len(5000, 'c')));
  update(store_, rid, value_of_len(30000, 'd'));
  EXPECT_TRUE(read_row(store_, blk, slot) == image_of(value_of_len(30000, 'd')));
}

// A chain that must grow past its last piece gets its new pieces first and
// the link to them last: replaying any prefix of the update's records (a
// crash after each) leaves every next position naming a piece that exists,
// which a rollback or a later update then follows.
TEST_F(OvTest, ReplayOfAnyPrefixOfAChainGrowthNeverLinksAMissingPiece) {
  ROWID rid = insert(store_, value_of_len(200, 'a'));
  int blk = int16_t(rid.pos >> 16), slot = static_cast<int>(rid.pos & 0xFFFF);
  update(store_, rid, value_of_len(20000, 'b'));
  update(store_, rid, value_of_len(5000, 'c'));  // the chain now ends at its first piece
  auto chunks = [&] {
    std::vector<Store*> out;
    for (uint32_t n = OV_FIRST_STORE; n < 200; n++)
      if (Store* c = get_store(n); c && c->head_no == store_number(ov_) && c != ov_) out.push_back(c);
    return out;
  };
  std::map<std::pair<uint32_t, int>, Bytes> before;
  for (Store* c : chunks())
    for (int i = 0; i < blks_per_chunk(); i++) before[{store_number(c), i}] = block(c, i);
  Bytes head_before = block(store_, blk);
  uint64_t start = xlog_put_pos.load();
  update(store_, rid, value_of_len(MAX_ROW, 'd'));
  std::vector<Bytes> recs = records_since(start);
  for (size_t cut = 0; cut <= recs.size(); cut++) {
    SCOPED_TRACE("records replayed: " + std::to_string(cut) + " of " + std::to_string(recs.size()));
    put_block(store_, blk, head_before);
    for (Store* c : chunks())
      for (int i = 0; i < blks_per_chunk(); i++) {
        auto it = before.find({store_number(c), i});
        put_block(c, i, it != before.end() ? it->second : Bytes(g_blk_size, 0));
      }
    std::vector<Bytes> prefix(recs.begin(), recs.begin() + static_cast<long>(cut));
    replay(prefix);
    int steps = 0;
    for (uint64_t pos = chain_of(store_, blk, slot); pos && steps < 100; steps++) {
      Store* h = pos >> 32 ? get_store(static_cast<uint32_t>(pos >> 32)) : store_;
      ASSERT_NE(h, nullptr);
      Bytes b = block(h, static_cast<int16_t>(pos >> 16));
      int16_t ps = static_cast<int16_t>(pos);
      ASSERT_LT(ps, blk_count(reinterpret_cast<Block*>(b.data()))) << "piece " << (pos >> 32) << "/"
                                                                     << ((pos >> 16) & 0xFFFF) << "/" << ps;
      uint32_t w = blk_slot(reinterpret_cast<Block*>(b.data()), ps);
      ASSERT_TRUE((w & SLOT_OV) && !(w & SLOT_DELETED));
      memcpy(&pos, b.data() + slot_off(w) + slot_len(w) - 8, 8);
    }
  }
}

TEST_F(OvTest, RollbackRestoresLongRowsExactly) {
  std::string long_v = value_of_len(30000, 'L'), short_v = value_of_len(500, 's');
  ROWID a = insert(store_, long_v);
  ROWID b = insert(store_, short_v);
  ctl_->cmd_no++;
  begin_command(false);
  update(store_, a, value_of_len(MAX_ROW, 'x'));
  update(store_, a, value_of_len(900, 'y'));
  update(store_, b, value_of_len(40000, 'z'));
  rollback_cmd(ctl_->cmd_no);
  EXPECT_TRUE(read_row(store_, int16_t(a.pos >> 16), static_cast<int>(a.pos & 0xFFFF)) == image_of(long_v));
  EXPECT_TRUE(read_row(store_, int16_t(b.pos >> 16), static_cast<int>(b.pos & 0xFFFF)) == image_of(short_v));
}

TEST_F(OvTest, ReplayRebuildsHeapAndOverflowBlocksFromOlderAndNewerImages) {
  // A chain exists before the replayed stretch, so its chunk's formatting is
  // not replayed: blocks handed out later must still rebuild from newer images.
  ROWID a = insert(store_, value_of_len(300, 'a'));
  update(store_, a, value_of_len(MAX_ROW, 'c'));
  auto segment = [&] {
    std::vector<Store*> v = {store_};
    for (uint32_t n = ov_->next_no; n; n = get_store(n)->next_no) v.push_back(get_store(n));
    return v;
  };
  // Blocks the records cover: the row store's up to its last one, every
  // block of a chunk (its record formats them all).
  auto used = [&](Store* s) { return s == store_ ? store_hot_blk(store_) + 1 : blks_per_chunk(); };
  auto images = [&](const std::vector<Store*>& stores) {
    std::vector<std::vector<Bytes>> v;
    for (Store* s : stores) {
      v.emplace_back();
      for (int i = 0; i < used(s); i++) v.back().push_back(block(s, i));
    }
    return v;
  };
  std::vector<std::vector<Bytes>> before = images(segment());
  uint64_t start = xlog_put_pos.load();
  ROWID b = insert(store_, value_of_len(25000, 'b'));
  update(store_, b, value_of_len(50000, 'd'));
  update(store_, a, value_of_len(3000, 'e'));
  std::vector<Bytes> recs = records_since(start);
  std::vector<Store*> stores = segment();
  ASSERT_GE(stores.size(), 2u);
  std::vector<std::vector<Bytes>> final_imgs = images(stores);
  uint64_t final_lsn = store_lsn(store_);
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "from the images before the changes" : "from the final images");
    for (size_t k = 0; k < stores.size(); k++)
      for (int i = 0; i < used(stores[k]); i++) {
        bool had = k < before.size() && i < static_cast<int>(before[k].size());
        put_block(stores[k], i, !older ? final_imgs[k][i] : had ? before[k][i] : Bytes(g_blk_size, 0));
      }
    replay(recs);
    for (size_t k = 0; k < stores.size(); k++)
      for (int i = 0; i < used(stores[k]); i++)
        EXPECT_TRUE(block(stores[k], i) == final_imgs[k][i]) << "store " << store_number(stores[k]) << " block " << i;
    EXPECT_EQ(store_lsn(store_), final_lsn);
  }
  EXPECT_TRUE(read_row(store_, int16_t(b.pos >> 16), static_cast<int>(b.pos & 0xFFFF)) ==
              image_of(value_of_len(50000, 'd')));
}

TEST_F(OvTest, ReleasedChainsReturnToTheFreeListOnlyWithReuse) {
  enum How { ZERO, DROP_RELEASE };
  struct Case {
    const char* what;
    How how;
    bool reuse;
  };
  const std::vector<Case> cases = {
      {"emptied store, reuse on", ZERO, true},
      {"dropped and released store, reuse on", DROP_RELEASE, true},
      {"emptied store, reuse off", ZERO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ov_reuse = c.reuse;
    Store* s = new_store();
    ROWID r = insert(s, value_of_len(200, 'a'));
    update(s, r, value_of_len(MAX_ROW, 'b'));
    uint32_t head_sto = s->ov_sto_no;
    int16_t head_blk = s->ov_blk_no;
    ASSERT_NE(head_sto, 0u);
    // The chain's blocks, from the owner's link through the block links.
    std::set<std::pair<uint32_t, int>> chain;
    for (uint32_t st = head_sto, bl = uint16_t(head_blk); st;) {
      chain.insert({st, int16_t(bl)});
      Bytes img = block(get_store(st), int16_t(bl));
      Block* blk = reinterpret_cast<Block*>(img.data());
      st = blk_get<uint32_t>(blk, BLK_NEXT_STORE);
      bl = uint16_t(blk_get<int16_t>(blk, BLK_NEXT));
    }
    ASSERT_GE(chain.size(), 7u);
    uint32_t free_sto = ov_->ov_sto_no;
    int16_t free_blk = ov_->ov_blk_no;
    if (c.how == ZERO) {
      zero_store(store_number(s));
    } else {
      drop_store(store_number(s));
      free_droped_stores(true);
    }
    if (!c.reuse) {
      EXPECT_EQ(ov_->ov_sto_no, free_sto);
      EXPECT_EQ(ov_->ov_blk_no, free_blk);
      continue;
    }
    // The free list now starts with the chain's blocks; a new owner gets them.
    Store* t = new_store();
    ROWID r2 = insert(t, value_of_len(200, 'c'));
    std::string v = value_of_len(MAX_ROW, 'd');
    update(t, r2, v);
    std::set<std::pair<uint32_t, int>> got;
    for (uint32_t st = t->ov_sto_no, bl = uint16_t(t->ov_blk_no); st;) {
      got.insert({st, int16_t(bl)});
      Bytes img = block(get_store(st), int16_t(bl));
      Block* blk = reinterpret_cast<Block*>(img.data());
      st = blk_get<uint32_t>(blk, BLK_NEXT_STORE);
      bl = uint16_t(blk_get<int16_t>(blk, BLK_NEXT));
    }
    EXPECT_TRUE(got == chain) << "blocks reused: " << got.size() << " of " << chain.size();
    EXPECT_TRUE(read_row(t, 0, static_cast<int>(r2.pos & 0xFFFF)) == image_of(v));
  }
}

}  // namespace

TEST_F(OvTest, ReplayOfAnyPrefixOfALongRowInsertNeverLeavesAHeadWithoutItsChain) {
  insert(store_, value_of_len(300, 'a'));
  int blocks_before = store_hot_blk(store_) + 1;
  std::vector<Bytes> before;
  for (int i = 0; i < blocks_before; i++) before.push_back(block(store_, i));
  uint64_t start = xlog_put_pos.load();
  std::string v = value_of_len(30000, 'p');  // pieces in the store's own blocks
  ROWID rid = insert(store_, v);
  std::vector<Bytes> recs = records_since(start);
  int blocks_after = store_hot_blk(store_) + 1;
  int16_t blk = int16_t(rid.pos >> 16), slot = int16_t(rid.pos);
  // A crash after each record: a head found after replay reads back whole.
  for (size_t cut = 0; cut <= recs.size(); cut++) {
    SCOPED_TRACE("records replayed: " + std::to_string(cut) + " of " + std::to_string(recs.size()));
    for (int i = 0; i < blocks_after; i++) put_block(store_, i, i < blocks_before ? before[i] : Bytes(g_blk_size, 0));
    std::vector<Bytes> prefix(recs.begin(), recs.begin() + static_cast<long>(cut));
    replay(prefix);
    Bytes head = block(store_, blk);
    if (slot >= blk_count(reinterpret_cast<Block*>(head.data()))) continue;
    Bytes got;
    try {
      got = read_row(store_, blk, slot);
    } catch (QVEx& e) {
      ADD_FAILURE() << "reading the head raised " << e.err_no;
      continue;
    }
    EXPECT_TRUE(got == image_of(v)) << "the row read back differs";
  }
}

TEST_F(OvTest, OwnerRecordIsNotWrittenBeforeTheRecordThatHandsItABlock) {
  ROWID rid = insert(store_, value_of_len(300, 'a'));
  uint64_t pos = xlog_put_pos.load();
  update(store_, rid, value_of_len(20000, 'b'));  // the owner takes its first overflow block
  flush_redo_log(0);
  uint64_t append_at = 0;
  for (uint64_t at = pos; XData* d = read_xdata(1, pos); at = pos) {
    if ((d->bytes[0] | d->bytes[1] << 8) == XT_APPEND_OV) append_at = at;
    mc_free(d);
  }
  ASSERT_NE(append_at, 0u) << "no block was handed to the owner";
  ASSERT_NE(store_->ov_sto_no, 0u);
  // The system-space block of the owner's record waits for that redo record.
  Buffer* b = lock_space_buff(sys_space_id, static_cast<int>(store_number(store_) / stores_per_blk()), LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  uint64_t sys_lsn = b->lsn;
  unlock_buff(b, REUSE_LAST);
  EXPECT_GE(sys_lsn, append_at) << "the owner's record may reach the disk before its block was handed out";
}

TEST_F(OvTest, ReplayOfStoreRecordsBringsAnOlderOverflowRecordUpToDate) {
  // The overflow store's record on disk may lag its redo at a crash; kept
  // as it is, its free-list head would hand out blocks holding live pieces.
  auto grow = [&](char c) { update(store_, insert(store_, value_of_len(300, c)), value_of_len(MAX_ROW, c)); };
  grow('a');
  Store before = *ov_;
  uint64_t start = xlog_put_pos.load();
  for (char c : {'b', 'c', 'd'}) grow(c);
  std::vector<Bytes> recs = records_since(start);
  auto fields = [](const Store& s) {
    return std::vector<uint32_t>{s.store_no, s.head_no,   s.prev_no,   s.next_no, static_cast<uint32_t>(s.chunk_no),
                                 s.ov_sto_no, static_cast<uint32_t>(s.ov_blk_no), s.flags2};
  };
  std::vector<Store*> segment = {ov_};
  for (uint32_t n = ov_->next_no; n; n = get_store(n)->next_no) segment.push_back(get_store(n));
  ASSERT_GE(segment.size(), 3u) << "no chunk was appended while the records were captured";
  std::vector<std::vector<uint32_t>> want;
  for (Store* s : segment) want.push_back(fields(*s));
  ASSERT_NE(fields(before), want[0]);

  *ov_ = before;  // the older copy a restart loads
  save_store_ctl(ov_, false, false);
  for (auto& r : recs) {
    int type = r[0] | r[1] << 8;
    if (type == 11 || (type >= 13 && type <= 15)) {
      RedoApply fn = redo_applier(type);
      ASSERT_NE(fn, nullptr) << "no replay for store record type " << type;
      EXPECT_EQ(fn(reinterpret_cast<XItem*>(r.data())), 1) << "type " << type;
    }
  }
  for (size_t i = 0; i < segment.size(); i++) EXPECT_EQ(fields(*segment[i]), want[i]) << "store " << want[i][0];
  Store disk;
  Buffer* b = lock_space_buff(sys_space_id, static_cast<int>(store_number(ov_) / stores_per_blk()), LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  memcpy(&disk, blk_bytes(b->block) + 12 + (store_number(ov_) % stores_per_blk()) * sizeof(Store), sizeof disk);
  unlock_buff(b, REUSE_LAST);
  EXPECT_EQ(fields(disk), want[0]) << "the system-space copy keeps the older record";
}

TEST_F(OvTest, CheckpointSavesTheStoreCounterOfBlocksItWrites) {
  // Row changes raise the store's LSN counter without saving its record; a
  // checkpoint that wrote the blocks but left the older counter on disk would
  // let a restart stamp lower LSNs than the blocks hold, and skip them later.
  ROWID rid = insert(store_, value_of_len(300, 'a'));
  for (char c : {'b', 'c', 'd'}) update(store_, rid, value_of_len(300, c));
  forcibly_checkpoint(true);
  Store disk;
  Buffer* b = lock_space_buff(sys_space_id, static_cast<int>(store_number(store_) / stores_per_blk()), LOCK_S, 0);
  ASSERT_NE(b, nullptr);
  memcpy(&disk, blk_bytes(b->block) + 12 + (store_number(store_) % stores_per_blk()) * sizeof(Store), sizeof disk);
  unlock_buff(b, REUSE_LAST);
  EXPECT_EQ(disk.lsn, store_lsn(store_)) << "block LSN " << blk_lsn(reinterpret_cast<Block*>(block(store_, 0).data()));
}
