// B-tree tablets in real local stores of a small node database: the empty
// tree, splits up to a root split, deletes and dead first entries, the full
// tablet, the checks and boundary keys, the rebuild of the non-leaf levels,
// and random inserts and deletes checked against an in-memory model through
// the leaf walk and every look-up, also from 8 threads.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/index_key.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/tree_rows.h"
#include "tests/support/runtime.h"
#include "tests/support/session.h"
#include "tests/storage/db_fixture.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/type_ids.h"
#include "types/ttype.h"

namespace {

constexpr uint32_t GSTO = 9;
constexpr uint8_t DESC = 0x80;

using tree_rows::Col;
using tree_rows::i64;
using tree_rows::KeyBuf;

// A leaf entry of the given columns.
std::vector<uint8_t> leaf(const std::vector<Col>& cols, uint64_t pos) { return tree_rows::leaf_entry(cols, pos, 10); }
const BtLRow* as_row(const std::vector<uint8_t>& e) { return reinterpret_cast<const BtLRow*>(e.data()); }

std::vector<long long> to_vec(XVector1K<long long>& v) {
  std::vector<long long> out;
  for (int i = 0; i < v.count; i++) out.push_back(v[i]);
  v.clear();
  return out;
}

class BtreeTest : public DbTest {
 protected:
  void SetUp() override {
    qvtest::start_lock_runtime();
    DbTest::SetUp();
    saved_chunk_ = g_chunk_size;
    g_chunk_size = 256 * g_blk_size;
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 64);
    ASSERT_NE(data_, nullptr);
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    begin_trans(false);
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
  }
  void TearDown() override {
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  std::vector<uint8_t> tablet_desc(int n) {
    Btlet* d = get_btlet_info(0, store_number(store_), n);
    std::vector<uint8_t> out(row_bytes(d), row_bytes(d) + std::abs(row_len(row_bytes(d), BTLET_FORM)));
    mc_free(d);
    return out;
  }
  // Block image copy.
  std::vector<uint8_t> page(int blk) {
    Buffer* b = lock_space_buff(store_space(store_), bt::space_blk(store_, blk), LOCK_S, 0);
    std::vector<uint8_t> out(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return out;
  }
  static const Block* blk(const std::vector<uint8_t>& p) { return reinterpret_cast<const Block*>(p.data()); }
  static const uint8_t* slot_entry(const std::vector<uint8_t>& p, int i) {
    return p.data() + slot_off(bt::slot_word(blk(p), i));
  }
  // Positions of the live leaf entries in walk order.
  std::vector<uint64_t> walk() {
    std::vector<uint64_t> out;
    for (int b = 1; b >= 1;) {
      auto p = page(b);
      for (int i = 0; i < blk_count(blk(p)); i++) {
        const uint8_t* r = slot_entry(p, i);
        if (!row_minus_inf(r, LEAF_FORM) && lrow_pos(r) != NO_ROW) out.push_back(lrow_pos(r));
      }
      b = blk_get<int16_t>(blk(p), BLK_NEXT);
    }
    return out;
  }

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  int saved_chunk_ = 0;
};

// Integer key columns, stored or a probe key's items, order as their types'
// routines do, NULL after every value and descending columns reversed, at
// both ends of their ranges.
TEST(BtreeKeyOrder, IntegerColumnsOrderAsTheirTypes) {
  if (!sys_dtypes[TYPE_INTEGER]) sys_dtypes[TYPE_INTEGER] = make_type_integer();
  if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
  struct Case {
    uint8_t type;
    int width;
  };
  const std::vector<int64_t> vals = {INT32_MIN, -2, -1, 0, 1, 7919, INT32_MAX};
  const std::vector<int64_t> wide = {INT64_MIN, int64_t{INT32_MIN} - 1, -1, 0, 1, int64_t{INT32_MAX} + 1, INT64_MAX};
  for (Case c : {Case{TYPE_INTEGER, 4}, Case{TYPE_BIGINT, 8}}) {
    const std::vector<int64_t>& vs = c.width == 4 ? vals : wide;
    for (uint8_t dir : {uint8_t{0}, DESC}) {
      for (size_t i = 0; i <= vs.size(); i++) {
        for (size_t j = 0; j <= vs.size(); j++) {
          uint8_t a[8], b[8];
          int32_t a4 = i < vs.size() ? static_cast<int32_t>(vs[i]) : 0, b4 = j < vs.size() ? static_cast<int32_t>(vs[j]) : 0;
          int64_t a8 = i < vs.size() ? vs[i] : 0, b8 = j < vs.size() ? vs[j] : 0;
          memcpy(a, c.width == 4 ? static_cast<const void*>(&a4) : &a8, c.width);
          memcpy(b, c.width == 4 ? static_cast<const void*>(&b4) : &b8, c.width);
          const uint8_t* pa = i < vs.size() ? a : nullptr;  // past the values: NULL
          const uint8_t* pb = j < vs.size() ? b : nullptr;
          int want = sys_dtypes[c.type]->compare(pa, pa ? c.width : 0, pb, pb ? c.width : 0);
          int expect = i == j ? 0 : (i < j ? -1 : 1);  // the values ascend, NULL last
          ASSERT_EQ(want, expect) << int{c.type} << " " << i << " " << j;
          if (dir) expect = -expect;
          EXPECT_EQ(cmp_cols(c.type | dir, pa, pa ? c.width : 0, pb, pb ? c.width : 0), expect)
              << int{c.type} << " dir " << int{dir} << " " << i << " " << j;
          // A probe key's item against the stored column.
          KeyItem it{};
          it.type_id = c.type | dir;
          if (pa) var_write(&it.val, pa, static_cast<uint32_t>(c.width));
          EXPECT_EQ(cmp_item_col(it, pb, pb ? c.width : 0), expect)
              << int{c.type} << " item dir " << int{dir} << " " << i << " " << j;
          var_release(&it.val);
        }
      }
    }
  }
}

TEST_F(BtreeTest, FreshTabletHasTheEmptyTree) {
  auto d = tablet_desc(1);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(rd<uint32_t>(d.data()), GSTO);
  EXPECT_EQ(row_off(d.data(), BTLET_FORM, 0), 0);
  auto root = page(0), first = page(1);
  EXPECT_EQ(blk_kind(blk(root)), BT_LOWER);
  ASSERT_EQ(blk_count(blk(root)), 1);
  const uint8_t* r = slot_entry(root, 0);
  EXPECT_EQ(nlrow_child(r), 1);
  EXPECT_EQ(row_len(r, NLEAF_FORM), 6);
  EXPECT_EQ(blk_kind(blk(first)), BT_LEAF);
  ASSERT_EQ(blk_count(blk(first)), 1);
  EXPECT_EQ(row_len(slot_entry(first, 0), LEAF_FORM), 12);
  EXPECT_EQ(store_->root_blk_no, 0);
  EXPECT_EQ(store_hot_blk(store_), 1);

  uint8_t types[] = {TYPE_BIGINT};
  EXPECT_EQ(btlet_delete(store_, as_row(leaf({i64(1)}, 5)), types, 1), err::NOT_FOUND);
  EXPECT_EQ(btlet_get_irow_num(store_), 1);
  EXPECT_EQ(btlet_check_irows(store_), 0);
  QVVar cells[1] = {};
  btlet_get_min_val(store_number(store_), cells, 1);
  EXPECT_FALSE(cells[0].len & VAR_PRESENT);
  btlet_get_max_val(store_number(store_), cells, 1);
  EXPECT_FALSE(cells[0].len & VAR_PRESENT);
}

// A bulk load whose store has used up its chunk raises the store error 329
// for the block in work instead of taking a block past the chunk; the
// load's pages are released.
TEST_F(BtreeTest, ALoadThatUsesUpItsChunkRaises329) {
  BtLoad L{};
  btlet_load_begin(L, store_, 1, false);
  int64_t rows = 0;
  int e = raised([&] {
    for (int64_t v = 1; v <= int64_t{g_blk_size} * blks_per_chunk(); v++, rows++) {
      auto r = leaf({i64(v)}, static_cast<uint64_t>(v));
      btlet_load_row(L, r.data(), static_cast<int>(r.size()));
    }
  });
  btlet_load_abort(L);
  FreeAllRs(curr_thd());
  EXPECT_EQ(e, 329) << rows;
  EXPECT_GT(rows, blks_per_chunk() - 2) << "a leaf per block at least";
  EXPECT_EQ(store_hot_blk(store_), blks_per_chunk() - 1);
}

TEST_F(BtreeTest, SplitsUpToTheRootKeepOrderAndBlocks) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  // Wide keys: a few per page, so several levels appear.
  int total = 0;
  for (int i = 0; store_->root_blk_no == 0 && i < 3000; i++) {
    std::string k = std::to_string(100000 + (i * 7919) % 50000) + std::string(600, 'x');
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({k}, 1000 + i)), types, 1), 0);
    total++;
    if (blk_kind(blk(page(0))) == BT_UPPER) break;
  }
  auto root = page(0);
  ASSERT_EQ(blk_kind(blk(root)), BT_UPPER);
  ASSERT_EQ(blk_count(blk(root)), 2);
  int hot = store_hot_blk(store_);
  EXPECT_EQ(nlrow_child(slot_entry(root, 0)), hot - 1);
  EXPECT_EQ(nlrow_child(slot_entry(root, 1)), hot);
  testing::internal::CaptureStdout();
  EXPECT_EQ(btlet_check_irows(store_, types, 1), total);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(btlet_get_irow_num(store_), total + 1);
  // Every entry found by key and position.
  for (int i = 0; i < total; i++) {
    std::string k = std::to_string(100000 + (i * 7919) % 50000) + std::string(600, 'x');
    EXPECT_EQ(check_irow_exist(store_, as_row(leaf({k}, 1000 + i)), types, 1), 1) << i;
  }
  // Deleting slot 0 of the second leaf leaves a dead entry with its key.
  int second = blk_get<int16_t>(blk(page(1)), BLK_NEXT);
  auto p = page(second);
  std::vector<uint8_t> first(slot_entry(p, 0), slot_entry(p, 0) + row_len(slot_entry(p, 0), LEAF_FORM));
  ASSERT_EQ(btlet_delete(store_, as_row(first), types, 1), 0);
  EXPECT_EQ(lrow_pos(slot_entry(page(second), 0)), NO_ROW);
  EXPECT_EQ(blk_count(blk(page(second))), blk_count(blk(p)));
  EXPECT_EQ(btlet_delete(store_, as_row(first), types, 1), err::NOT_FOUND);
  EXPECT_EQ(btlet_check_irows(store_), total - 1);
  EXPECT_EQ(btlet_get_irow_num(store_), total + 1);
}

// Key samples from the index pages: every leaf entry (mode 3), the level
// above the leaves (2), the root (1); minus infinity and dead entries left
// out; without all the extremes only; another mode prints its error.
TEST_F(BtreeTest, IndexPageSamplesWalkTheirLevel) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  int total = 0;
  auto key = [](int i) { return std::to_string(100000 + (i * 7919) % 50000) + std::string(600, 'x'); };
  for (int i = 0; i < 3000 && blk_kind(blk(page(0))) != BT_UPPER; i++, total++)
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({key(i)}, 1000 + i)), types, 1), 0);
  ASSERT_EQ(blk_kind(blk(page(0))), BT_UPPER);
  // One entry dead: its key stays in its leaf with position -1.
  ASSERT_EQ(btlet_delete(store_, as_row(leaf({key(0)}, 1000)), types, 1), 0);
  int32_t at = 0, type = TYPE_CHAR;
  auto sample = [&](int mode, bool all) {
    std::vector<std::string> got;
    analyze_idx_store(store_number(store_), 1, 1, &at, &type, mode, all, [&](int k, const uint8_t* b, int len) {
      EXPECT_EQ(k, 0);
      got.emplace_back(reinterpret_cast<const char*>(b), len);
    });
    return got;
  };
  std::vector<std::string> leaves = sample(3, true);
  std::vector<std::string> live;
  for (int i = 1; i < total; i++) live.push_back(key(i));
  std::sort(live.begin(), live.end());
  EXPECT_EQ(leaves, live) << "every live leaf entry, in leaf order";
  std::vector<std::string> lower = sample(2, true), root = sample(1, true);
  EXPECT_FALSE(lower.empty());
  EXPECT_LT(lower.size(), leaves.size());
  EXPECT_TRUE(std::is_sorted(lower.begin(), lower.end()));
  EXPECT_EQ(root.size(), 1u) << "the root's separator beside its minus infinity";
  EXPECT_EQ(sample(3, false), (std::vector<std::string>{live.front(), live.back()}));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(sample(4, true).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "optimize mode error!!!\n");
  analyze_idx_store(9999, 1, 1, &at, &type, 3, true, [&](int, const uint8_t*, int) { ADD_FAILURE() << "no store"; });
}

// Record types registered from pos on, store-record images (13) left out.
std::vector<int> tablet_records(uint64_t pos) {
  flush_redo_log(0);
  std::vector<int> out;
  while (XData* d = read_xdata(1, pos)) {
    int t = d->bytes[0] | d->bytes[1] << 8;
    if (t != XT_STORE_INFO1) out.push_back(t);
    mc_free(d);
  }
  return out;
}

TEST_F(BtreeTest, ChangesLogTheirRecordsAndSplitsOneGroupInMakingOrder) {
  uint64_t from = xlog_put_pos.load();
  tablet_desc(1);
  EXPECT_EQ(tablet_records(from), std::vector<int>{XT_BTLET_INIT});
  uint8_t types[] = {TYPE_CHAR};
  auto key = [](int i) { return std::to_string(10000 + i) + std::string(700, 'z'); };
  std::vector<int> leaf_split, root_split;
  for (int i = 0; i < 2000 && root_split.empty(); i++) {
    int hot = store_hot_blk(store_), kind = blk_kind(blk(page(0)));
    from = xlog_put_pos.load();
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({key(i)}, i + 1)), types, 1), 0);
    if (i == 0) {
      EXPECT_EQ(tablet_records(from), std::vector<int>{XT_BTLET_INSERT});
    }
    if (hot == 1 && store_hot_blk(store_) == 2) leaf_split = tablet_records(from);
    if (kind == BT_LOWER && blk_kind(blk(page(0))) == BT_UPPER) root_split = tablet_records(from);
    if (i % 50 == 0) checkpoint();
  }
  EXPECT_EQ(leaf_split, (std::vector<int>{XT_GROUP_HEAD, XT_BTLET_SPLIT1, XT_BTLET_SPLIT2, XT_BTLET_INSERT,
                                          XT_BTLET_INSERT, XT_GROUP_TAIL}));
  EXPECT_EQ(root_split, (std::vector<int>{XT_GROUP_HEAD, XT_BTLET_SPLIT1, XT_BTLET_SPLIT2, XT_BTLET_INSERT,
                                          XT_BTLET_SPLIT2, XT_BTLET_SPLIT2, XT_BTLET_INSERT, XT_BTLET_ROOT,
                                          XT_GROUP_TAIL}));
  from = xlog_put_pos.load();
  ASSERT_EQ(btlet_delete(store_, as_row(leaf({key(3)}, 4)), types, 1), 0);
  EXPECT_EQ(tablet_records(from), std::vector<int>{XT_BTLET_DEL});
}

TEST_F(BtreeTest, DeletesByKeyAndPositionAndBoundaryKeys) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_BIGINT};
  for (int64_t v : {10, 20, 30}) ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(v)}, v)), types, 1), 0);
  ASSERT_EQ(btlet_delete(store_, as_row(leaf({i64(20)}, 20)), types, 1), 0);
  EXPECT_EQ(btlet_delete(store_, as_row(leaf({i64(20)}, 20)), types, 1), err::NOT_FOUND);
  EXPECT_EQ(btlet_delete(store_, as_row(leaf({i64(10)}, 99)), types, 1), err::NOT_FOUND) << "wrong position";
  EXPECT_EQ(btlet_check_irows(store_), 2);
  EXPECT_EQ(btlet_get_irow_num(store_), 3);
  QVVar cells[1] = {};
  btlet_get_min_val(store_number(store_), cells, 1);
  EXPECT_EQ(cells[0].data.i8, 10);
  btlet_get_max_val(store_number(store_), cells, 1);
  EXPECT_EQ(cells[0].data.i8, 30);
}

TEST_F(BtreeTest, RoomMeansMoreThanLengthPlusFourAndTheSplitPointEntrySeparates) {
  uint8_t types[] = {TYPE_CHAR};
  struct Case {
    int shorter;  // bytes below free - 4
    bool splits;
  };
  for (Case c : {Case{0, true}, Case{1, false}}) {
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
    tablet_desc(1);
    int i = 0;
    while (blk_free(blk(page(1))) >= 1000)
      ASSERT_EQ(btlet_insert(store_, as_row(leaf({"b" + std::to_string(100 + i) + std::string(900, 'q')}, ++i)),
                             types, 1),
                0);
    int len = blk_free(blk(page(1))) - 4 - c.shorter;
    auto e = leaf({"c" + std::string(len - 12 - 1, 'r')}, 999);
    ASSERT_EQ(static_cast<int>(e.size()), len);
    ASSERT_EQ(btlet_insert(store_, as_row(e), types, 1), 0);
    EXPECT_EQ(store_hot_blk(store_) > 1, c.splits) << c.shorter;
  }
  // An entry that falls at the split point opens the new right page.
  store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
  tablet_desc(1);
  std::vector<std::string> keys;
  for (int i = 0; blk_free(blk(page(1))) >= 700; i++) {
    keys.push_back(std::to_string(100 + 2 * i) + std::string(600, 'q'));
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({keys.back()}, i + 1)), types, 1), 0);
  }
  // Slots 0 (minus infinity) .. count-1; the split point k over the page plus
  // nothing else: the new entry goes right before the key at slot k.
  auto p = page(1);
  int half = (g_blk_size - BLK_HEAD_SIZE) / 2, sum = 0, k = 0;
  for (; k < blk_count(blk(p)); k++)
    if ((sum += slot_len(bt::slot_word(blk(p), k)) + 4) >= half) break;
  std::string mid = std::to_string(100 + 2 * (k - 1) - 1) + std::string(600, 'q');  // below key of slot k
  ASSERT_EQ(btlet_insert(store_, as_row(leaf({mid}, 777)), types, 1), 0);
  ASSERT_EQ(store_hot_blk(store_), 2);
  EXPECT_EQ(lrow_pos(slot_entry(page(2), 0)), 777u);
  auto root = page(0);
  const uint8_t* sep = slot_entry(root, 1);
  EXPECT_EQ(nlrow_child(sep), 2);
  int clen;
  const uint8_t* col = row_col(sep, NLEAF_FORM, 1, 0, clen);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(col), clen), mid);
}

// Keys arriving in ascending order (an index build) leave full pages
// behind: a split of the last page of a level keeps all but its last entry.
TEST_F(BtreeTest, AscendingKeysFillEveryPageButTheLast) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  int total = 0;
  for (int i = 0; store_hot_blk(store_) < 8; i++, total++)
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({std::to_string(100000 + i) + std::string(200, 'k')}, i + 1)), types, 1),
              0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(btlet_check_irows(store_, types, 1), total);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  int leaves = 0;
  for (int16_t b = 1; b > 0; leaves++) {
    auto p = page(b);
    int16_t next = blk_get<int16_t>(blk(p), BLK_NEXT);
    // Room for less than two more entries (about 220 bytes each).
    if (next > 0) {
      EXPECT_LT(blk_free(blk(p)), 2 * 230) << "leaf " << b;
    }
    b = next;
  }
  EXPECT_GE(leaves, 6);
}

TEST_F(BtreeTest, FullTabletAnswers47ButStillDeletes) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  int rc = 0, i = 0;
  for (; i < 100000 && rc == 0; i++) {
    rc = btlet_insert(store_, as_row(leaf({std::to_string(i) + std::string(500, 'y')}, i + 1)), types, 1);
    if (i % 100 == 0) checkpoint();  // keeps the small test log below its barrier
  }
  EXPECT_EQ(rc, err::DISK_SPACE);
  EXPECT_GE(store_hot_blk(store_), blks_per_chunk() - BT_FULL_MARGIN);
  EXPECT_TRUE(store_->flags2 & STO_TABLET_FULL);
  EXPECT_EQ(btlet_insert(store_, as_row(leaf({std::string("a")}, 1)), types, 1), err::DISK_SPACE) << "fits, still refused";
  EXPECT_EQ(btlet_delete(store_, as_row(leaf({std::to_string(5) + std::string(500, 'y')}, 6)), types, 1), 0);
  set_store_state_bits(store_, STO_REPLICA);
  EXPECT_EQ(btlet_insert(store_, as_row(leaf({std::string("b")}, 1)), types, 1), err::NOT_MAJOR);
  set_store_state_bits(store_, STO_MAJOR);
}

TEST_F(BtreeTest, RebuildBuildsChainedLevelsUpToBlockZero) {
  struct Case {
    int leaves;
    int root_kind;
  };
  uint8_t types[] = {TYPE_CHAR};
  for (Case c : {Case{1, BT_LOWER}, Case{60, BT_UPPER}}) {
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
    // Bulk-built leaves from block 1: each holds one wide entry.
    int sum = 0;
    for (int b = 1; b <= c.leaves; b++) {
      Buffer* buf = lock_space_buff(store_space(store_), bt::space_blk(store_, b), LOCK_X, BUF_NEW);
      memset(buf->block, 0, g_blk_size);
      blk_format(buf->block, BT_LEAF, static_cast<int16_t>(b < c.leaves ? b + 1 : -1));
      auto e = leaf({std::to_string(1000 + b) + std::string(1000, 'k')}, b);
      blk_insert_tup(buf->block, e.data(), static_cast<short>(e.size()));
      unlock_buff(buf, REUSE_SOONER);
      sum += static_cast<int>(e.size()) - 10 + 4 + 4;
    }
    store_set_hot_blk(store_, static_cast<int16_t>(c.leaves));
    btlet_rebuild_nlblks(store_, 1, sum, true);
    auto root = page(0);
    EXPECT_EQ(blk_kind(blk(root)), c.root_kind) << c.leaves;
    EXPECT_EQ(store_->root_blk_no, 0);
    if (c.leaves == 1) {
      ASSERT_EQ(blk_count(blk(root)), 1);
      EXPECT_EQ(nlrow_child(slot_entry(root, 0)), 1);
    }
    EXPECT_EQ(btlet_check_irows(store_, types, 1), c.leaves);
    for (int b = 1; b <= c.leaves; b++) {
      KeyBuf k({std::to_string(1000 + b) + std::string(1000, 'k')}, {TYPE_CHAR});
      XVector1K<long long> out;
      btlet_get_rowposs(store_, k.key(), 1, -1, out);
      EXPECT_EQ(to_vec(out), std::vector<long long>{b});
    }
    // Non-leaf pages keep a tenth free.
    for (int b = c.leaves + 1; b <= store_hot_blk(store_); b++) EXPECT_GE(blk_free(blk(page(b))), g_blk_size / 10);
  }
}

// Key comparisons of CHAR columns, counted while a test swaps the counter in.
std::atomic<long> char_cmps{0};
CmpFn plain_char_cmp = nullptr;
int counting_char_cmp(const void* a, int la, const void* b, int lb) {
  char_cmps++;
  return plain_char_cmp(a, la, b, lb);
}

// One wide key repeated over many leaves and several parents of leaves,
// among NULL and distinct keys: every entry is marked gone in runs, its
// mark cleared, and deleted, each found by key and row position. A gone
// entry and a new one at its position are told apart. Entries placed by
// position keep equal keys in position order whatever their arrival; in
// that order each is found with a bounded number of key comparisons, not
// by a walk over the entries of its key (the walk still finds the entries
// of a tree out of that order).
TEST_F(BtreeTest, EqualKeysAreFoundByRowPosition) {
  uint8_t types[] = {TYPE_CHAR};
  enum Arrival { ascending, descending, shuffled };
  std::string wide(600, 'x');
  struct E {
    Col k;
    uint64_t pos;
  };
  std::vector<E> all;
  for (int i = 0; i < 700; i++) {
    Col k = i % 7 == 3 ? Col{} : i % 7 == 5 ? Col{"a" + std::to_string(i)} : i % 7 == 6 ? Col{"m" + std::to_string(i)}
                                                                                       : Col{"k" + wide};
    all.push_back({k, (uint64_t{3} << 32) | (static_cast<uint64_t>(i / 64) << 16) | static_cast<uint64_t>(i % 64)});
  }
  auto entry_of = [](const E& x, uint64_t pos) { return leaf({x.k}, pos); };
  // Keeps the small test log below its barrier.
  int changes = 0;
  auto logged = [&] {
    if (++changes % 100 == 0) checkpoint();
  };
  TType* char_type = sys_dtypes[TYPE_CHAR];
  plain_char_cmp = char_type->compare;
  struct Case {
    Arrival arrival;
    bool by_pos;
  } cases[] = {{ascending, false}, {descending, false}, {shuffled, false}, {descending, true}, {shuffled, true}};
  for (Case cs : cases) {
    Arrival arrival = cs.arrival;
    SCOPED_TRACE(testing::Message() << arrival << " " << cs.by_pos);
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
    tablet_desc(1);
    std::vector<E> order = all;
    if (arrival == descending) std::reverse(order.begin(), order.end());
    if (arrival == shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const E& x : order) {
      ASSERT_EQ(btlet_insert(store_, as_row(entry_of(x, x.pos)), types, 1, nullptr, cs.by_pos), 0);
      logged();
    }
    ASSERT_EQ(blk_kind(blk(page(0))), BT_UPPER) << "the repeated key spans parents of leaves";
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(store_, types, 1), static_cast<int>(all.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (cs.by_pos) {
      std::map<uint64_t, Col> key_at;
      for (const E& x : all) key_at[x.pos] = x.k;
      std::vector<uint64_t> w = walk();
      for (size_t i = 1; i < w.size(); i++) {
        if (key_at[w[i]] == key_at[w[i - 1]]) {
          ASSERT_LT(w[i - 1], w[i]) << "equal keys by position";
        }
      }
    }

    // Marked gone in runs of 32, in an order of their own.
    std::vector<E> marks = all;
    std::shuffle(marks.begin(), marks.end(), std::mt19937(11));
    char_cmps = 0;
    char_type->compare = counting_char_cmp;
    for (size_t i = 0; i < marks.size(); i += 32) {
      std::vector<std::vector<uint8_t>> run;
      std::vector<const BtLRow*> rows;
      for (size_t j = i; j < std::min(marks.size(), i + 32); j++) run.push_back(entry_of(marks[j], marks[j].pos));
      for (const auto& r : run) rows.push_back(as_row(r));
      std::vector<int> rc(rows.size(), -1);
      ASSERT_EQ(btlet_mark_gone_run(store_, rows.data(), static_cast<int>(rows.size()), types, 1,
                                    [](void*, int) {}, nullptr, rc.data()),
                0);
      for (int c : rc) ASSERT_EQ(c, 0);
      if (i % 96 == 0) checkpoint();
    }
    char_type->compare = plain_char_cmp;
    if (arrival == ascending || cs.by_pos) {
      EXPECT_LT(char_cmps.load(), 48L * static_cast<long>(all.size()));
    }
    std::vector<uint64_t> seen = walk();
    ASSERT_EQ(seen.size(), all.size());
    for (uint64_t p : seen) EXPECT_TRUE(pos_gone(p));
    EXPECT_EQ(btlet_set_pos(store_, as_row(entry_of(all[0], all[0].pos)), all[0].pos, types, 1), err::NOT_FOUND)
        << "a gone entry is not found by its plain position";

    // A new row at a gone entry's position, with its key: each entry found
    // by its own position word.
    checkpoint();
    for (size_t i = 0; i < all.size(); i += 50)
      ASSERT_EQ(btlet_insert(store_, as_row(entry_of(all[i], all[i].pos)), types, 1), 0);
    for (size_t i = 0; i < all.size(); i += 50)
      ASSERT_EQ(btlet_delete(store_, as_row(entry_of(all[i], all[i].pos)), types, 1), 0) << i;
    EXPECT_EQ(walk().size(), all.size());

    // Marks cleared (a rollback), then every entry deleted.
    for (const E& x : marks) {
      ASSERT_EQ(btlet_set_pos(store_, as_row(entry_of(x, x.pos | BT_GONE)), x.pos, types, 1), 0);
      logged();
    }
    for (uint64_t p : walk()) EXPECT_FALSE(pos_gone(p));
    for (const E& x : marks) {
      ASSERT_EQ(btlet_delete(store_, as_row(entry_of(x, x.pos)), types, 1), 0);
      ASSERT_EQ(btlet_delete(store_, as_row(entry_of(x, x.pos)), types, 1), err::NOT_FOUND);
      logged();
    }
    EXPECT_EQ(btlet_check_irows(store_), 0);
  }
}

TEST_F(BtreeTest, LookUpsFindEqualitiesRangesAndLists) {
  tablet_desc(2);
  uint8_t types[] = {TYPE_BIGINT, TYPE_BIGINT};
  std::vector<int> ty = {TYPE_BIGINT, TYPE_BIGINT};
  uint64_t pos = 1;
  for (auto [a, b] : std::vector<std::pair<int, int>>{{2, 5}, {2, 15}, {2, 25}, {3, 12}, {3, 30}})
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(a), i64(b)}, pos++)), types, 2), 0);
  for (int i = 0; i < 5; i++) ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(7), i64(7)}, 100 + i)), types, 2), 0);
  ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(8), std::nullopt}, 200)), types, 2), 0);

  XVector1K<long long> out;
  KeyBuf seven({i64(7)}, {TYPE_BIGINT});
  EXPECT_EQ(btlet_get_rowposs(store_, seven.key(), 2, 102, out), 1);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{100, 101}));
  KeyBuf none({i64(4)}, {TYPE_BIGINT});
  EXPECT_EQ(btlet_get_rowposs(store_, none.key(), 2, -1, out), 0);
  EXPECT_TRUE(to_vec(out).empty());
  KeyBuf nul({i64(8), std::nullopt}, ty);
  btlet_get_rowposs(store_, nul.key(), 2, -1, out);
  EXPECT_EQ(to_vec(out), std::vector<long long>{200}) << "a NULL item finds NULL rows";

  KeyBuf lo({i64(1), i64(10)}, ty), hi({i64(3), i64(20)}, ty);
  btlet_get_rowposs(store_, lo.key(), hi.key(), 2, nullptr, out);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{2, 4})) << "(2,15) and (3,12)";
  KeyBuf lo8({i64(8), i64(0)}, ty), hi8({i64(8), i64(100)}, ty);
  btlet_get_rowposs(store_, lo8.key(), hi8.key(), 2, nullptr, out);
  EXPECT_TRUE(to_vec(out).empty()) << "a bounded high excludes NULL";
  KeyBuf hi8open({i64(8), std::nullopt}, ty, {0, 1});
  btlet_get_rowposs(store_, lo8.key(), hi8open.key(), 2, nullptr, out);
  EXPECT_EQ(to_vec(out), std::vector<long long>{200}) << "an open high includes NULL";

  // An IN list of 33 keys (the path is released after the 32nd).
  std::vector<KeyBuf> keys;
  for (int i = 0; i < 33; i++) keys.emplace_back(std::vector<Col>{i64(i % 2 ? 7 : 3)}, std::vector<int>{TYPE_BIGINT});
  XVector<KeyEx*> list;
  std::vector<KeyEx> exs(33);
  for (int i = 0; i < 33; i++) {
    exs[i].key = keys[i].key();
    list.add(&exs[i]);
  }
  btlet_get_rowposs(store_, list, 2, 0, 33, out);
  EXPECT_EQ(out.count, 17 * 2 + 16 * 5);
  out.clear();
  list.clear();
}

// An index filter sees each entry of the range and keeps the ones it
// passes; one that raises leaves no leaf latched.
bool second_above_ten(const EntryFilter& f, const uint8_t* entry) {
  if (f.ws) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int len = 0;
  const uint8_t* b = row_col(entry, LEAF_FORM, 2, 1, len);
  int64_t v = 0;
  if (b && len == 8) memcpy(&v, b, 8);
  return b && v > 10;
}

TEST_F(BtreeTest, RangeEntriesPassTheIndexFilterUnderTheLeafLatch) {
  tablet_desc(2);
  uint8_t types[] = {TYPE_BIGINT, TYPE_BIGINT};
  std::vector<int> ty = {TYPE_BIGINT, TYPE_BIGINT};
  uint64_t pos = 1;
  for (auto [a, b] : std::vector<std::pair<int, int>>{{2, 5}, {2, 15}, {2, 25}, {3, 12}, {3, 3}, {4, 40}})
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(a), i64(b)}, pos++)), types, 2), 0);
  ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(3), std::nullopt}, 7)), types, 2), 0);
  auto saved = g_entry_filter_eval;
  g_entry_filter_eval = second_above_ten;
  struct Restore {
    decltype(g_entry_filter_eval) e;
    ~Restore() { g_entry_filter_eval = e; }
  } restore{saved};
  // The condition is the hook's to read; storage only passes it on.
  alignas(8) char cond_bytes[16] = {};
  auto* cond = reinterpret_cast<Eval*>(cond_bytes);
  EntryFilter keep{cond, nullptr};
  KeyBuf lo({i64(2)}, {TYPE_BIGINT}), hi({i64(3)}, {TYPE_BIGINT});
  XVector1K<long long> out;
  btlet_get_rowposs(store_, lo.key(), hi.key(), 2, &keep, out);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{2, 3, 4}));
  out.clear();
  char ws = 0;
  EntryFilter raising{cond, &ws};
  int held = curr_thd()->held_num;
  EXPECT_THROW(btlet_get_rowposs(store_, lo.key(), hi.key(), 2, &raising, out), QVEx);
  EXPECT_EQ(curr_thd()->held_num, held);
}

// Random inserts and deletes against a model; keys (BIGINT desc, CHAR) with
// NULLs, equal keys and wide values.
struct Model {
  struct E {
    Col a, b;
    uint64_t pos;
  };
  std::vector<E> live;
};

int cmp_col(const Col& x, const Col& y, bool bigint) {
  if (!x || !y) return !x && !y ? 0 : (!x ? 1 : -1);
  if (bigint) {
    int64_t u, v;
    memcpy(&u, x->data(), 8);
    memcpy(&v, y->data(), 8);
    return u < v ? -1 : u > v;
  }
  int c = x->compare(*y);
  return c < 0 ? -1 : c > 0;
}

void random_run(Store* s, int seed, int ops, std::vector<Model::E>& mine, bool by_pos = false) {
  uint8_t types[] = {TYPE_BIGINT | DESC, TYPE_CHAR};
  std::mt19937 rng(seed);
  for (int op = 0; op < ops; op++) {
    if (mine.empty() || rng() % 3) {
      Col a = rng() % 10 == 0 ? Col{} : Col{i64(static_cast<int64_t>(rng() % 50))};
      Col b = rng() % 8 == 0 ? Col{} : Col{std::string(1 + rng() % (rng() % 3 ? 20 : 900), static_cast<char>('a' + rng() % 3))};
      uint64_t pos = (uint64_t{static_cast<uint32_t>(seed)} << 32) | (op + 1);
      ASSERT_EQ(btlet_insert(s, as_row(leaf({a, b}, pos)), types, 2, nullptr, by_pos), 0);
      mine.push_back({a, b, pos});
    } else {
      size_t k = rng() % mine.size();
      ASSERT_EQ(btlet_delete(s, as_row(leaf({mine[k].a, mine[k].b}, mine[k].pos)), types, 2), 0);
      ASSERT_EQ(btlet_delete(s, as_row(leaf({mine[k].a, mine[k].b}, mine[k].pos)), types, 2), err::NOT_FOUND);
      mine.erase(mine.begin() + static_cast<long>(k));
    }
  }
}

class BtreeModelTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    start_checkpoints();
  }
  void TearDown() override {
    stop_checkpoints();
    BtreeTest::TearDown();
  }

  void check(std::vector<Model::E> all) {
    uint8_t types[] = {TYPE_BIGINT | DESC, TYPE_CHAR};
    std::vector<int> ty = {TYPE_BIGINT | DESC, TYPE_CHAR};
    auto less = [](const Model::E& x, const Model::E& y) {
      int c = -cmp_col(x.a, y.a, true);
      if (!c) c = cmp_col(x.b, y.b, false);
      return c < 0;
    };
    std::stable_sort(all.begin(), all.end(), less);
    EXPECT_EQ(blk_kind(blk(page(0))), BT_UPPER) << "the root was split";
    testing::internal::CaptureStdout();
    EXPECT_EQ(btlet_check_irows(store_, types, 2), static_cast<int>(all.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Leaf walk: the same multiset per key group, in key order.
    auto w = walk();
    ASSERT_EQ(w.size(), all.size());
    std::map<uint64_t, size_t> at;
    for (size_t i = 0; i < w.size(); i++) at[w[i]] = i;
    for (size_t i = 1; i < all.size(); i++)
      if (less(all[i - 1], all[i])) {
        EXPECT_LT(at[all[i - 1].pos], at[all[i].pos]);
      }
    // Equality look-ups of a sample of keys, and a range on the first column.
    for (size_t i = 0; i < all.size(); i += 7) {
      KeyBuf k({all[i].a, all[i].b}, ty);
      XVector1K<long long> out;
      btlet_get_rowposs(store_, k.key(), 2, -1, out);
      std::vector<long long> got = to_vec(out), want;
      for (auto& e : all)
        if (!less(e, all[i]) && !less(all[i], e)) want.push_back(static_cast<long long>(e.pos));
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
    // Descending first column: low 40 (larger first) .. high 10.
    KeyBuf lo({i64(40)}, {TYPE_BIGINT | DESC}), hi({i64(10)}, {TYPE_BIGINT | DESC});
    XVector1K<long long> out;
    btlet_get_rowposs(store_, lo.key(), hi.key(), 2, nullptr, out);
    std::vector<long long> got = to_vec(out), want;
    for (auto& e : all) {
      if (!e.a) continue;
      int64_t v;
      memcpy(&v, e.a->data(), 8);
      if (v >= 10 && v <= 40) want.push_back(static_cast<long long>(e.pos));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
};

TEST_F(BtreeModelTest, RandomInsertsAndDeletesMatchTheModel) {
  tablet_desc(2);
  std::vector<Model::E> mine;
  random_run(store_, 1, 3000, mine);
  check(mine);
}

// Also with entries placed by row position among equal keys, which looks
// at the first entries of neighbouring leaves while others change them.
TEST_F(BtreeModelTest, EightThreadsMatchTheModel) {
  for (bool by_pos : {false, true}) {
    SCOPED_TRACE(by_pos);
    if (by_pos) store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
    tablet_desc(2);
    std::vector<std::vector<Model::E>> per(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++) {
      ts.emplace_back([&, t] {
        qvtest::ThdScope scope;
        TransCtl* ctl = take_trans_ctl();
        bind_trans(ctl);
        begin_trans(false);
        random_run(store_, 100 + t, 600, per[t], by_pos);
        clean_trans(ctl);
        give_back_trans_ctl(ctl);
      });
    }
    for (auto& t : ts) t.join();
    std::vector<Model::E> all;
    for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
    check(all);
  }
}

// An insert goes without a descent into the leaf the thread's previous
// insert into the tablet went to when its key lies within that leaf's
// entries. Another thread's inserts split and fill that leaf meanwhile;
// keys just past it, equal to its bounds and to other leaves' first keys,
// falling and rising, must all land in key order and be found.
TEST_F(BtreeModelTest, RememberedLeavesChangedByAnotherInserterKeepKeyOrder) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  auto key = [](int v) {
    char b[16];
    snprintf(b, sizeof b, "k%06d", v);
    return std::string(b) + std::string(300, '.');
  };
  std::multimap<std::string, uint64_t> model;
  std::mutex model_m;
  uint64_t next_pos = 1;
  auto put = [&](int v) {
    std::string k = key(v);
    uint64_t pos;
    {
      std::lock_guard<std::mutex> g(model_m);
      pos = next_pos++;
      model.emplace(k, pos);
    }
    ASSERT_EQ(btlet_insert(store_, as_row(leaf({k}, pos)), types, 1), 0) << v;
  };
  // Another transaction on a thread of its own, so with leaves of its own remembered.
  qvtest::Session other;
  other.begin();
  for (int v = 0; v < 600; v += 10) put(v);
  int hot = store_hot_blk(store_);
  other.run([&] {
    for (int v = 5; v < 600; v += 10) put(v);
  });
  ASSERT_GT(store_hot_blk(store_), hot) << "the remembered leaf was split";
  for (int v : {600, 591, 589, 0, 590, 1, 595, 596}) put(v);
  other.run([&] {
    for (int v = 1000; v >= 700; v -= 3) put(v);
  });
  for (int v = 601; v < 700; v += 2) put(v);
  // Every leaf's first key once more, from the other thread, then rising
  // keys there again.
  std::vector<int> firsts;
  for (int b = 1; b >= 1;) {
    auto p = page(b);
    const uint8_t* r = slot_entry(p, 0);
    if (!row_minus_inf(r, LEAF_FORM)) firsts.push_back(atoi(reinterpret_cast<const char*>(r) + row_off(r, LEAF_FORM, 0) + 1));
    b = blk_get<int16_t>(blk(p), BLK_NEXT);
  }
  ASSERT_GT(firsts.size(), 4u);
  other.run([&] {
    for (int v : firsts) put(v);
  });
  for (int v = 1001; v < 1100; v++) put(v);

  testing::internal::CaptureStdout();
  EXPECT_EQ(btlet_check_irows(store_, types, 1), static_cast<int>(model.size()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "key order";
  // The leaf walk meets the keys in order.
  std::map<uint64_t, std::string> key_of;
  for (auto& [k, p] : model) key_of[p] = k;
  auto w = walk();
  ASSERT_EQ(w.size(), model.size());
  for (size_t i = 1; i < w.size(); i++) ASSERT_LE(key_of[w[i - 1]], key_of[w[i]]) << i;
  // Each entry found by key and position, and each key's positions by look-up.
  for (auto& [k, p] : model) EXPECT_EQ(check_irow_exist(store_, as_row(leaf({k}, p)), types, 1), 1) << k.substr(0, 7);
  for (auto it = model.begin(); it != model.end(); it = model.upper_bound(it->first)) {
    KeyBuf kb({it->first}, {TYPE_CHAR});
    XVector1K<long long> out;
    btlet_get_rowposs(store_, kb.key(), 1, -1, out);
    std::vector<long long> got = to_vec(out), want;
    for (auto [a, b] = model.equal_range(it->first); a != b; ++a) want.push_back(static_cast<long long>(a->second));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << it->first.substr(0, 7);
  }
}

}  // namespace

namespace {

TEST_F(BtreeTest, DamageRaises329AndAMissingStore847) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_BIGINT};
  for (int64_t v = 1; v <= 40; v++) ASSERT_EQ(btlet_insert(store_, as_row(leaf({i64(v)}, v)), types, 1), 0);
  KeyBuf k({i64(20)}, {TYPE_BIGINT});
  XVector1K<long long> out;
  XVector<KeyEx*> list;
  KeyEx ex{k.key()};
  list.add(&ex);
  struct Case {
    const char* what;
    std::function<void(Store*)> run;
  } cases[] = {
      {"equality", [&](Store* s) { btlet_get_rowposs(s, k.key(), 1, -1, out); }},
      {"list", [&](Store* s) { btlet_get_rowposs(s, list, 1, 0, 1, out); }},
      {"range", [&](Store* s) { btlet_get_rowposs(s, k.key(), k.key(), 1, nullptr, out); }},
  };
  for (auto& c : cases) EXPECT_EQ(raised([&] { c.run(nullptr); }), 847) << c.what;
  EXPECT_EQ(raised([] { get_btlet_info(0, 0x7FFFFFF0u, 1); }), 847);
  // A slot without a row in the middle of the leaf: every search meeting it
  // refuses the page instead of reading through it.
  Buffer* b = lock_space_buff(store_space(store_), bt::space_blk(store_, 1), LOCK_X, 0);
  int n = blk_count(b->block);
  for (int i = 1; i < n; i++) {
    uint32_t w = bt::slot_word(b->block, i) | SLOT_DELETED;
    blk_put<uint32_t>(b->block, g_blk_size - 4 - 4 * i, w);
  }
  unlock_buff(b, REUSE_SOONER);
  // A raise leaves the page latched for the thread's resource release.
  auto raised_freeing = [](auto f) {
    int e = raised(f);
    auto saved = release_held_buffer;
    release_held_buffer = [](Buffer* b) { nochk_unlock_buff(b, REUSE_LAST); };
    FreeAllRs(curr_thd());
    release_held_buffer = saved;
    return e;
  };
  for (auto& c : cases) EXPECT_EQ(raised_freeing([&] { c.run(store_); }), 329) << c.what;
  EXPECT_EQ(raised_freeing([&] { btlet_insert(store_, as_row(leaf({i64(21)}, 99)), types, 1); }), 329);
  EXPECT_EQ(raised_freeing([&] { btlet_delete(store_, as_row(leaf({i64(21)}, 21)), types, 1); }), 329);
  out.clear();
  list.clear();
}

}  // namespace
