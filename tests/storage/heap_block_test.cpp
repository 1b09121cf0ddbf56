// Heap block rows in real local stores of a small node database: stored
// lengths, the free-percentage rule, long rows cut into pieces, a full store,
// delete marks, in-place and replacing updates, sequence caches and the redo
// they log, read back from the log.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/mem.h"
#include "server/err_no.h"
#include "server/qv_assert.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr uint32_t GSTO = 7;

using cells::bytes_cell;
using cells::fixed_cell;
using cells::record_of;

std::string col_str(SRow* img, int col) {
  int len;
  const char* p = reinterpret_cast<const char*>(srow_col(img, col, len));
  return std::string(p, len);
}

// A row of one column of k bytes: 22 + k bytes up to k = 255, 23 + k above.
Row* row_of_len(int len, char fill = 'r') {
  int k = len - 22 > 255 ? len - 23 : len - 22;
  static thread_local std::vector<std::string> keep;
  keep.emplace_back(k, fill);
  return make_heap_row(curr_mem(), record_of({bytes_cell(keep.back())}));
}

// While it lives, every record 19 registered is noted with its position,
// and a fault when the store already named the block as its last one or the
// registering thread did not hold the store's operation mutex (a record save
// under that mutex could then copy a last block whose record is not logged).
class NewBlockWatch {
 public:
  NewBlockWatch() : saved_(g_wal) {
    self_ = this;
    g_wal.reg_redo_item = reg;
  }
  ~NewBlockWatch() {
    g_wal = saved_;
    self_ = nullptr;
  }
  NewBlockWatch(const NewBlockWatch&) = delete;
  NewBlockWatch& operator=(const NewBlockWatch&) = delete;

  // Position of the record that opened block blk of the store; 0 when none.
  uint64_t pos_of(uint32_t store, int blk) {
    std::lock_guard<std::mutex> g(m_);
    auto it = pos_.find({store, blk});
    return it == pos_.end() ? 0 : it->second;
  }
  // The highest block of the store opened by a record below pos; -1 none.
  int last_blk_below(uint32_t store, uint64_t pos) {
    std::lock_guard<std::mutex> g(m_);
    int last = -1;
    for (auto& [key, at] : pos_)
      if (key.first == store && at < pos && key.second > last) last = key.second;
    return last;
  }
  size_t opened() {
    std::lock_guard<std::mutex> g(m_);
    return pos_.size();
  }
  std::vector<std::string> faults() {
    std::lock_guard<std::mutex> g(m_);
    return faults_;
  }

 private:
  static uint64_t reg(void* rec, uint32_t len) {
    if (static_cast<XItem*>(rec)->type != XT_NEW_HEAP_BLK) return self_->saved_.reg_redo_item(rec, len);
    const auto* r = static_cast<const XNewHeapBlk*>(rec);
    bool named = store_hot_blk(get_store(r->store)) >= r->blk;
    bool held = mutex_held_by_me(store_op_mutex(r->store));
    uint64_t pos = self_->saved_.reg_redo_item(rec, len);
    std::lock_guard<std::mutex> g(self_->m_);
    if (named || !held)
      self_->faults_.push_back("store " + std::to_string(r->store) + " block " + std::to_string(r->blk) +
                               (named ? ": named before its record" : ": record outside the store mutex"));
    self_->pos_[{r->store, r->blk}] = pos;
    return pos;
  }

  static inline NewBlockWatch* self_ = nullptr;
  WalHooks saved_;
  std::mutex m_;
  std::map<std::pair<uint32_t, int>, uint64_t> pos_;
  std::vector<std::string> faults_;
};

class HeapTest : public HeapDbTest {
 protected:
  HeapTest() { gsto_ = GSTO; }
  // Copy of slot `slot` of store block `blk` and its slot word.
  std::vector<uint8_t> slot_bytes(int blk, int slot, uint32_t* word = nullptr) {
    Buffer* b = lock_space_buff(store_space(store_), space_blk(store_, blk), LOCK_S, 0);
    EXPECT_NE(b, nullptr);
    uint32_t w = blk_slot(b->block, slot);
    if (word) *word = w;
    const uint8_t* p = blk_bytes(b->block) + slot_off(w);
    std::vector<uint8_t> v(p, p + slot_len(w));
    unlock_buff(b, REUSE_LAST);
    return v;
  }
  // The store's control record as its LSYS1 block holds it.
  Store saved_record() {
    uint32_t no = store_number(store_);
    Buffer* b = lock_space_buff(sys_space_id, static_cast<int>(no / stores_per_blk()), LOCK_S, 0);
    Store r{};
    EXPECT_NE(b, nullptr);
    if (b) {
      memcpy(&r, blk_bytes(b->block) + 12 + (no % stores_per_blk()) * sizeof(Store), sizeof r);
      unlock_buff(b, REUSE_LAST);
    }
    return r;
  }
  uint64_t blk_lsn_of(int blk) { return HeapDbTest::blk_lsn_of(store_, blk); }
  int blk_free_of(int blk) {
    Buffer* b = lock_space_buff(store_space(store_), space_blk(store_, blk), LOCK_S, 0);
    int f = blk_free(b->block);
    unlock_buff(b, REUSE_LAST);
    return f;
  }
  // The records registered since SetUp, read back from the log.
  std::vector<std::vector<uint8_t>> redo_records() { return records_since(redo_start_); }
  std::vector<int> redo_types() {
    std::vector<int> t;
    for (auto& r : redo_records()) t.push_back(r[0] | r[1] << 8);
    return t;
  }
  std::vector<uint8_t> last_redo(int type) {
    auto recs = redo_records();
    for (auto it = recs.rbegin(); it != recs.rend(); ++it)
      if (((*it)[0] | (*it)[1] << 8) == type) return *it;
    return {};
  }
  // Inserts with percentage pct; asserts success and returns the ROWID.
  ROWID insert(Row* r, int pct = 0) {
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(store_, r, pct, rid, 0), 0);
    return rid;
  }
  static int blk_of(const ROWID& r) { return static_cast<int>((r.pos >> 16) & 0xFFFF); }
};

TEST_F(HeapTest, TinyRowIsStoredPaddedWithItsIdsAndLogged) {
  Row* r = make_heap_row(curr_mem(), record_of({bytes_cell("z")}));
  ASSERT_EQ(row_len(r), 23);
  ROWID rid = insert(r);
  EXPECT_EQ(rid.pos, int64_t{GSTO} << 32);
  EXPECT_EQ(rid.aux, 0);
  std::vector<uint8_t> s = slot_bytes(0, 0);
  ASSERT_EQ(s.size(), 33u);
  for (int i = 23; i < 33; i++) EXPECT_EQ(s[i], 0) << "byte " << i;
  const Row* stored = reinterpret_cast<const Row*>(s.data());
  EXPECT_EQ(row_writer(stored), ctl_->id & 0xFFFFFFFFFFFFull);
  EXPECT_EQ(row_lock_id(stored), ctl_->id & 0xFFFFFF);
  EXPECT_EQ(row_undo_pos(stored), -1);
  EXPECT_EQ(trans_row_delta(ctl_, store_), 1);
  // New block, undo 104 (in the redo stream here), then the row: n + 32 bytes.
  EXPECT_EQ(redo_types(), (std::vector<int>{19, 104, 22}));
  std::vector<uint8_t> rec = last_redo(22);
  EXPECT_EQ(rec.size(), 33u + 32u);
  EXPECT_EQ(rec[24] | rec[25] << 8, 33);
  // The store record: the new last block is left to the checkpoint (the
  // store marked dirty), which saves it in LSYS1; the change's store LSN
  // stamped on the block.
  EXPECT_TRUE(store_flags(store_) & STO_DIRTY);
  save_dirty_stores();
  EXPECT_EQ(saved_record().hot_blk_no, 0);
  EXPECT_FALSE(store_flags(store_) & STO_DIRTY);
  EXPECT_EQ(store_lsn(store_), 2u);
  EXPECT_EQ(blk_lsn_of(0), store_lsn(store_));
}

TEST_F(HeapTest, FreePercentageDecidesTheLastBlock) {
  // 8168 free in a new block; after a 7241-byte row 923 are left.
  insert(row_of_len(7241), 10);
  ASSERT_EQ(blk_free_of(0), 923);
  // 923 - 819 - 4 = 100 >= min(100, 2048): same block.
  EXPECT_EQ(blk_of(insert(row_of_len(100), 10)), 0);
  // 819 - 819 - 4 < 40: a new block.
  EXPECT_EQ(blk_of(insert(row_of_len(40), 10)), 1);
}

TEST_F(HeapTest, LongRowsAreCutAndReadBackByteIdentical) {
  struct Case {
    const char* what;
    int filler;  // bytes inserted first (0: none)
    int len;
    int parts;   // slots the row takes: its first part and pieces
  };
  std::vector<Case> cases = {
      {"exactly the room", 4000, 4160, 1},
      {"one byte more: 17-byte piece", 4000, 4161, 2},
      {"room below a quarter block: new block", 6500, 1700, 1},
      {"several blocks", 0, 20000, 3},
      {"longest heap row", 0, ROW_PREFIX + HEAP_SROW_MAX_LEN, 8},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_ = new_store();
    if (c.filler) insert(row_of_len(c.filler));
    Row* r = row_of_len(c.len, 'q');
    std::vector<uint8_t> original(row_bytes(r), row_bytes(r) + c.len);
    ROWID rid = insert(r);
    EXPECT_EQ(std::vector<uint8_t>(row_bytes(r) + ROW_PREFIX, row_bytes(r) + c.len),
              std::vector<uint8_t>(original.begin() + ROW_PREFIX, original.end()))
        << "the caller's row is restored";
    EXPECT_EQ(trans_row_delta(ctl_, store_), c.filler ? 2 : 1) << "a row counts once, whatever its pieces";
    int blk = blk_of(rid);
    uint32_t w;
    std::vector<uint8_t> got = slot_bytes(blk, static_cast<int>(rid.pos & 0xFFFF), &w);
    uint16_t head = got[ROW_PREFIX] | got[ROW_PREFIX + 1] << 8;
    if (c.parts == 1) {
      EXPECT_FALSE(head & SROW_CONTINUED);
      got.resize(c.len);
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + ROW_PREFIX, got.end()),
                std::vector<uint8_t>(original.begin() + ROW_PREFIX, original.end()));
      continue;
    }
    ASSERT_TRUE(head & SROW_CONTINUED);
    if (c.filler == 4000) {
      EXPECT_EQ(got.size(), 4160u);
    }
    // Follow the chain: each part ends in the position of the next.
    std::vector<uint8_t> joined;
    int parts = 0;
    while (true) {
      parts++;
      uint64_t next;
      memcpy(&next, got.data() + got.size() - 8, 8);
      joined.insert(joined.end(), got.begin(), got.end() - 8);
      if (!next) break;
      ASSERT_EQ(next >> 32, 0u);
      EXPECT_EQ(next & 0xFFFF, 0u);
      got = slot_bytes(static_cast<int>(next >> 16), 0, &w);
      EXPECT_TRUE(w & SLOT_OV);
      if (c.filler == 4000) {
        EXPECT_EQ(got.size(), 17u);
      }
    }
    EXPECT_EQ(parts, c.parts);
    joined[ROW_PREFIX] &= ~SROW_CONTINUED;
    ASSERT_EQ(joined.size(), original.size());
    EXPECT_TRUE(std::equal(joined.begin() + ROW_PREFIX, joined.end(), original.begin() + ROW_PREFIX));
  }
}

TEST_F(HeapTest, FullStoreAnswers47) {
  for (int i = 0; i < 16; i++) EXPECT_EQ(blk_of(insert(row_of_len(7000))), i);
  ROWID rid{};
  EXPECT_EQ(insert_heap_row(store_, row_of_len(7000), 0, rid, 0), err::DISK_SPACE);
  EXPECT_EQ(rid.pos, -1);
  EXPECT_EQ(trans_row_delta(ctl_, store_), 16) << "a refused row is not counted";
  // A long row that needs more blocks than remain is refused before any change.
  store_ = new_store();
  for (int i = 0; i < 14; i++) insert(row_of_len(7000));
  EXPECT_EQ(insert_heap_row(store_, row_of_len(30000), 0, rid, 0), err::DISK_SPACE);
  EXPECT_EQ(rid.pos, -1);
  EXPECT_EQ(trans_row_delta(ctl_, store_), 14);
  // The block opened for it stays the last block, empty.
  EXPECT_EQ(store_hot_blk(store_), 14);
}

// Whole rows, a row cut over new blocks and a row that fills a block: each
// new last block is named only after its record, in the store mutex's step.
TEST_F(HeapTest, NewLastBlockIsNamedOnlyAfterItsRecordUnderTheStoreMutex) {
  NewBlockWatch watch;
  for (int len : {7000, 20000, 300, 7000}) insert(row_of_len(len));
  EXPECT_EQ(watch.faults(), std::vector<std::string>{});
  EXPECT_EQ(watch.opened(), static_cast<size_t>(store_hot_blk(store_) + 1));
  EXPECT_TRUE(store_flags(store_) & STO_DIRTY);
}

// Inserters fill their own stores, committing every few rows (a commit
// saves the store record under the store mutex), while checkpoints save the
// dirty records. Every image in the system space names only a last block
// whose record lies at or below the block's stamp (the write-ahead rule of
// the system block), and a checkpoint saves every last block opened by a
// record below the position it took before saving.
TEST_F(HeapTest, CheckpointsBesideInsertersSaveOnlyLoggedLastBlocks) {
  constexpr int kThreads = 4, kRounds = 6;
  NewBlockWatch watch;
  std::vector<Store*> stores;
  for (int t = 0; t < kThreads * kRounds; t++) stores.push_back(new_store());
  std::atomic<int> running{kThreads};
  std::mutex fm;
  std::vector<std::string> faults;
  auto fault = [&](const std::string& f) {
    std::lock_guard<std::mutex> g(fm);
    if (faults.size() < 10) faults.push_back(f);
  };
  std::thread ckpt([&] {
    qvtest::ThdScope scope;
    int rounds = 0;
    while (running.load() > 0 || rounds < 2) {
      rounds++;
      if (xlog_barriar.load()) checkpoint();
      uint64_t before = get_redo_put_pos();
      save_dirty_stores();
      for (Store* s : stores) {
        uint32_t no = store_number(s);
        Buffer* b = lock_space_buff(sys_space_id, static_cast<int>(no / stores_per_blk()), LOCK_S, 0);
        Store img;
        memcpy(&img, blk_bytes(b->block) + 12 + (no % stores_per_blk()) * sizeof(Store), sizeof img);
        uint64_t stamp = b->lsn;
        unlock_buff(b, REUSE_LAST);
        std::string at = "store " + std::to_string(no) + " block " + std::to_string(img.hot_blk_no);
        if (img.hot_blk_no >= 0) {
          uint64_t pos = watch.pos_of(no, img.hot_blk_no);
          if (pos == 0) fault(at + ": saved before its record");
          else if (pos > stamp) fault(at + ": record past the stamp");
        }
        if (img.hot_blk_no < watch.last_blk_below(no, before)) fault(at + ": a logged last block left unsaved");
      }
    }
  });
  std::vector<int> errs(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      ROWID rid{};
      for (int r = 0; r < kRounds; r++) {
        Store* s = stores[t * kRounds + r];
        for (int i = 0; (errs[t] = insert_heap_row(s, row_of_len(1500), 0, rid, 0)) == 0; i++) {
          if (i % 3 == 2) {
            commit_trans(nullptr);
            begin_trans(false);
          }
        }
        if (errs[t] != err::DISK_SPACE) break;
      }
      commit_trans(nullptr);
      give_back_trans_ctl(ctl);
      running--;
    });
  }
  for (auto& th : ts) th.join();
  ckpt.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(errs[t], err::DISK_SPACE) << "thread " << t << " fills its stores";
  for (Store* s : stores) EXPECT_EQ(store_hot_blk(s), blks_per_chunk() - 1);
  EXPECT_EQ(watch.faults(), std::vector<std::string>{});
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST_F(HeapTest, ReplicaAnswers1132) {
  set_store_state(store_number(store_), STO_REPLICA);
  ROWID rid{};
  EXPECT_EQ(insert_heap_row(store_, row_of_len(50), 0, rid, 0), err::NOT_MAJOR);
  EXPECT_EQ(delete_heap_row(store_, 0, 0, 0), err::NOT_MAJOR);
  EXPECT_EQ(update_heap_row(store_, 0, 0, record_of({}), HEAP_INPLACE), err::NOT_MAJOR);
}

TEST_F(HeapTest, DeleteMarksOnceThenAnswers802) {
  insert(row_of_len(60));
  ASSERT_EQ(delete_heap_row(store_, 0, 0, 0), 0);
  std::vector<uint8_t> after = slot_bytes(0, 0);
  const Row* r = reinterpret_cast<const Row*>(after.data());
  EXPECT_TRUE(srow_head(row_srow(r)) & SROW_DELETED);
  EXPECT_NE(row_undo_pos(r), -1);
  EXPECT_EQ(trans_row_delta(ctl_, store_), 0);
  std::vector<uint8_t> undo = last_redo(107);
  ASSERT_EQ(undo.size(), 60u);
  EXPECT_EQ(last_redo(26).size(), 36u);
  EXPECT_EQ(delete_heap_row(store_, 0, 0, 0), err::NOT_FOUND);
  EXPECT_EQ(slot_bytes(0, 0), after);
  // Without undo the row's undo position becomes -1.
  insert(row_of_len(60));
  ASSERT_EQ(delete_heap_row(store_, 0, 1, HEAP_NO_UNDO), 0);
  EXPECT_EQ(row_undo_pos(reinterpret_cast<const Row*>(slot_bytes(0, 1).data())), -1);
}

TEST_F(HeapTest, UpdateInPlaceOnlyForSameExtentsElseReplaces) {
  QVVar null4{};
  null4.len = 4;
  Row* r = make_heap_row(curr_mem(), record_of({fixed_cell<int32_t>(1), bytes_cell("abcd"), null4}));
  insert(r);
  size_t slot_len0 = slot_bytes(0, 0).size();
  // In place: an int over an int, a 4-byte value into the NULL's reserved bytes.
  QVVar nine = fixed_cell<int32_t>(9), fill = bytes_cell("wxyz");
  nine.cap = fill.cap = CAP_MODIFIED;
  ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({nine, QVVar{}, fill}), HEAP_INPLACE), 0);
  EXPECT_EQ(redo_types().back(), 25);
  std::vector<uint8_t> s = slot_bytes(0, 0);
  EXPECT_EQ(s.size(), slot_len0);
  SRow* img = row_srow(reinterpret_cast<Row*>(s.data()));
  int len;
  EXPECT_EQ(*reinterpret_cast<int32_t*>(srow_col(img, 0, len)), 9);
  EXPECT_FALSE(srow_is_null(img, 2));
  EXPECT_EQ(col_str(img, 2), "wxyz");
  EXPECT_EQ(col_str(img, 1), "abcd");

  // A longer value is never cut: the row is rebuilt and replaced.
  QVVar longer = bytes_cell("abcdefgh");
  longer.cap = CAP_MODIFIED;
  ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({QVVar{}, longer, QVVar{}}), HEAP_INPLACE), 0);
  EXPECT_EQ(redo_types().back(), 24);
  s = slot_bytes(0, 0);
  img = row_srow(reinterpret_cast<Row*>(s.data()));
  EXPECT_EQ(col_str(img, 1), "abcdefgh");
  EXPECT_EQ(*reinterpret_cast<int32_t*>(srow_col(img, 0, len)), 9);
  EXPECT_EQ(col_str(img, 2), "wxyz");
  EXPECT_NE(row_undo_pos(reinterpret_cast<Row*>(s.data())), -1);
  EXPECT_EQ(last_redo(105).size(), 52u + row_len(reinterpret_cast<Row*>(s.data())) - 4);
  size_t grown = s.size();

  // Shrinking keeps the slot's length; set to NULL keeps the stored width.
  QVVar to_null{};
  to_null.cap = CAP_MODIFIED;
  ASSERT_EQ(update_heap_row(store_, 0, 0, record_of({QVVar{}, to_null, QVVar{}}), 0), 0);
  s = slot_bytes(0, 0);
  EXPECT_EQ(s.size(), grown);
  img = row_srow(reinterpret_cast<Row*>(s.data()));
  EXPECT_TRUE(srow_is_null(img, 1));
  srow_col(img, 1, len);
  EXPECT_EQ(len, 8);
}

TEST_F(HeapTest, SequenceCacheCyclesAndStopsAtItsBounds) {
  struct Case {
    const char* what;
    int64_t cur, max, min, step;
    int32_t cache;
    uint8_t cycle;
    int rc;
    int64_t stored;
  };
  std::vector<Case> cases = {
      {"cycle wraps", 9, 10, 1, 3, 2, 1, 0, 5},
      {"no cycle, within", 4, 100, 1, 1, 20, 0, 0, 24},
      {"no cycle, above max", 101, 100, 1, 1, 20, 0, err::SEQ_EXHAUSTED, 101},
      {"cycle, far beyond the range", 1, 10, 1, 1, 2000000000, 1, 0, 1},
  };
  int slot = 0;
  for (auto& c : cases) {
    std::vector<QVVar> cells(12, fixed_cell<int64_t>(0));
    cells[IS_CYCLE_FNO] = fixed_cell<uint8_t>(c.cycle);
    cells[CACHE_VAL_FNO] = fixed_cell<int32_t>(c.cache);
    cells[CURR_VAL_FNO] = fixed_cell<int64_t>(c.cur);
    cells[MAX_VAL_FNO] = fixed_cell<int64_t>(c.max);
    cells[MIN_VAL_FNO] = fixed_cell<int64_t>(c.min);
    cells[STEP_VAL_FNO] = fixed_cell<int64_t>(c.step);
    insert(make_heap_row(curr_mem(), record_of(cells)));
    int64_t v = -7;
    EXPECT_EQ(alloc_seq_cache(store_, 0, static_cast<int16_t>(slot), v), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.cur) << c.what;
    }
    std::vector<uint8_t> s = slot_bytes(0, slot);
    int len;
    int64_t stored;
    memcpy(&stored, srow_col(row_srow(reinterpret_cast<Row*>(s.data())), CURR_VAL_FNO, len), 8);
    EXPECT_EQ(stored, c.stored) << c.what;
    slot++;
  }
}

}  // namespace
