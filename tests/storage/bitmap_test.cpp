// Bitmap tablets in real local stores of a small node database: the empty
// tree, runs of 64 rows sharing an entry, bit clears that keep the entry,
// range reads with bound marks, splits and their record groups, the full
// tablet, random inserts and deletes against an in-memory model (also from
// 8 threads on shared runs), replay of the redo records onto an empty store,
// the mirror appliers on a replica, and the single-record replay rules.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thread.h"
#include "cluster/local_cluster.h"
#include "storage/bitmap.h"
#include "storage/bitmap_internal.h"
#include "storage/block.h"
#include "storage/dsync.h"
#include "storage/btree_index.h"
#include "storage/btree_undo.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/index_key.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/db_fixture.h"
#include "tests/storage/mirror_loop.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/tree_rows.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/dsync_apply.h"
#include "trans/redo_log.h"
#include "trans/repair.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"


namespace {

// First argument of create_store for the store under test, and the value a fresh tablet's
// description starts with. The replay test makes its copy with GSTO + 1, while the replica test
// passes the same number again with STO_REPLICA.
constexpr uint32_t GSTO = 9;

using tree_rows::Col;
using tree_rows::i64;
using tree_rows::KeyBuf;

// A bitmap leaf entry for the row at pos (zero map).
std::vector<uint8_t> bleaf(const std::vector<Col>& cols, uint64_t pos) { return tree_rows::leaf_entry(cols, pos, 18); }
// Views the vector's bytes in place, so the pointer lasts no longer than the vector and its
// present buffer. Insert and delete rewrite the entry they are given to its run's base position,
// which is why callers build a new entry for the next call.
BmpLRow* as_row(std::vector<uint8_t>& e) { return reinterpret_cast<BmpLRow*>(e.data()); }

// Record types registered from pos on, store-record images (13) left out.
std::vector<int> records_from(uint64_t pos) {
  // Flushed first so that records registered a moment ago can be read back. pos is a by-value copy
  // here: the loop moves it along, while the caller can read from the same position again.
  flush_redo_log(0);
  std::vector<int> out;
  while (XData* d = read_xdata(1, pos)) {
    // The type is the first two bytes, low byte first, and the shift binds tighter than the or:
    // bytes 70 and 0 give 70 | (0 << 8) = 70.
    int t = d->bytes[0] | d->bytes[1] << 8;
    if (t != XT_STORE_INFO1) out.push_back(t);
    mc_free(d);
  }
  return out;
}

// The records of the bitmap tablet from pos on, whole.
void collect_records(uint64_t& pos, std::vector<std::vector<uint8_t>>& out) {
  // Unlike records_from, pos is a reference here, so the next call goes on behind the last record
  // read and repeated calls gather the log in order without repeats.
  flush_redo_log(0);
  while (XData* d = read_xdata(1, pos)) {
    int t = d->bytes[0] | d->bytes[1] << 8;
    // The test relies on the bitmap record types being numbered without a gap from XT_BMP_INIT to
    // XT_BMP_CLR_BIT. Group heads and tails fall outside and are dropped. The bytes are copied
    // before the record is freed.
    if (t >= XT_BMP_INIT && t <= XT_BMP_CLR_BIT) out.emplace_back(d->bytes, d->bytes + d->length);
    mc_free(d);
  }
}

// Fixture with one major store in one data space and an open transaction bound to the test's
// thread. SetUp makes the store but not its tree: the first get_bmplet_info call writes that, so
// tests begin with tablet_desc(n), where n is the number of key columns they then pass to the
// other calls.
class BitmapTest : public DbTest {
 protected:
  void SetUp() override {
    qvtest::start_lock_runtime();
    DbTest::SetUp();
    // The chunk size is a global, so its old value is kept for TearDown. At 256 blocks to a chunk
    // the tablet is small enough for the full-tablet test to reach the limit within its 20000
    // inserts.
    saved_chunk_ = g_chunk_size;
    g_chunk_size = 256 * g_blk_size;
    // The type table is global and TearDown leaves it filled, so a type is made only if no earlier
    // test has registered it.
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 64);
    ASSERT_NE(data_, nullptr);
    // The control is taken, bound to this thread and begun before any tablet change is made. The
    // worker threads further down repeat these three steps, since the binding made here serves the
    // test's own thread.
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    begin_trans(false);
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
  }
  void TearDown() override {
    // Takes back what the replica test installed. The hooks are global and would otherwise outlast
    // the stores they were set up for, so this comes before the base class tears the database
    // down.
    if (mirrored_) {
      store_->mirror_nid[0] = 0;
      g_dsync_hooks = saved_hooks_;
    }
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  std::vector<uint8_t> tablet_desc(int n) {
    // Besides reading the description, the first call for a store writes the empty tree. The
    // result belongs to the caller: its bytes are copied, as many as the row's own length says,
    // and the original is freed.
    Bmplet* d = get_bmplet_info(0, store_number(store_), n);
    std::vector<uint8_t> out(row_bytes(d), row_bytes(d) + row_len(row_bytes(d), BTLET_FORM));
    mc_free(d);
    return out;
  }
  static std::vector<uint8_t> page(Store* s, int blk) {
    // blk counts from the start of the tablet, and space_blk turns it into a block of the space.
    // The shared lock is held just for the copy, so the returned page is a snapshot that later
    // changes leave alone, and a test can hold it while calling the tablet again.
    Buffer* b = lock_space_buff(store_space(s), bt::space_blk(s, blk), LOCK_S, 0);
    std::vector<uint8_t> out(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return out;
  }
  std::vector<uint8_t> page(int blk) { return page(store_, blk); }
  static const Block* blk(const std::vector<uint8_t>& p) { return reinterpret_cast<const Block*>(p.data()); }
  // Returns a pointer into the page copy, so that copy has to outlive it. Passing page(1) directly
  // works as long as the result is used within the same expression, because the temporary lives
  // until its end.
  static const uint8_t* slot_entry(const std::vector<uint8_t>& p, int i) {
    return p.data() + slot_off(bt::slot_word(blk(p), i));
  }
  // Every page of the tablet as (kind, next, entries): what replay and the
  // mirror must reproduce (the page LSN of a bit change is not).
  static std::vector<std::string> tree_image(Store* s) {
    std::vector<std::string> out;
    // The bound is inclusive, since the hot block number is that of the last block in use: a fresh
    // tablet has hot block 1 and yields two images, root and first leaf.
    for (int b = 0; b <= store_hot_blk(s); b++) {
      auto p = page(s, b);
      // Slot offsets and free space are left out along with the page LSN. Two pages whose entries
      // lie at different places in the block therefore compare equal if kind, next page and the
      // entries in slot order agree.
      std::string img = std::to_string(blk_kind(blk(p))) + "/" + std::to_string(blk_get<int16_t>(blk(p), BLK_NEXT));
      for (int i = 0; i < blk_count(blk(p)); i++) {
        uint32_t w = bt::slot_word(blk(p), i);
        img += "|" + std::string(reinterpret_cast<const char*>(p.data() + slot_off(w)), slot_len(w));
      }
      out.push_back(img);
    }
    return out;
  }
  std::vector<long long> range(const Key* lo, const Key* hi, int n) {
    XVector1K<long long> out;
    // Positions come back in key order and, within a key, by rising position. They are moved to a
    // plain vector so that tests can compare them with a list.
    bmplet_get_rowposs(store_, lo, hi, n, out);
    std::vector<long long> v;
    for (int i = 0; i < out.count; i++) v.push_back(out[i]);
    out.clear();
    return v;
  }
  std::vector<long long> all(int n) {
    // A NULL field with mark -1 stands below every key and with mark 1 above every key, NULL keys
    // included. One marked field is enough for tablets of more columns too, so n can be 2 here.
    KeyBuf lo({Col{}}, {TYPE_BIGINT}, {-1}), hi({Col{}}, {TYPE_BIGINT}, {1});
    return range(lo.key(), hi.key(), n);
  }

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  int saved_chunk_ = 0;
  // Set by the replica test alone. It tells TearDown that saved_hooks_ holds real hooks; without
  // it an empty set would be put in their place.
  bool mirrored_ = false;
  DsyncHooks saved_hooks_{};
};

TEST_F(BitmapTest, FreshTabletHasTheEmptyTree) {
  uint64_t from = xlog_put_pos.load();
  auto d = tablet_desc(1);
  EXPECT_EQ(records_from(from), std::vector<int>{XT_BMP_INIT});
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(rd<uint32_t>(d.data()), GSTO);
  EXPECT_EQ(row_off(d.data(), BTLET_FORM, 0), 0);
  auto root = page(0), first = page(1);
  EXPECT_EQ(blk_kind(blk(root)), BMP_LOWER);
  ASSERT_EQ(blk_count(blk(root)), 1);
  const uint8_t* r = slot_entry(root, 0);
  EXPECT_EQ(rd<uint64_t>(r), 0u);
  EXPECT_EQ(rd<int16_t>(r + 8), 1) << "child";
  // A leaf entry holds an 8-byte map where this one holds a 2-byte child number, both behind the
  // 8-byte position. That makes the 6 bytes between the 14 here and the 20 of the leaf entry
  // below.
  EXPECT_EQ(row_len(r, BMP_NLEAF_FORM), 14);
  EXPECT_EQ(row_off(r, BMP_NLEAF_FORM, 0), 0);
  EXPECT_EQ(blk_kind(blk(first)), BMP_LEAF);
  ASSERT_EQ(blk_count(blk(first)), 1);
  r = slot_entry(first, 0);
  // The first leaf starts with a minus-infinity entry that stands for no row. It is counted by
  // bmplet_get_irow_num, hence 1 for an empty tree and the "+ 1" in the later counts, but range
  // reads return nothing for it.
  EXPECT_EQ(rd<uint64_t>(r), NO_ROW);
  EXPECT_EQ(rd<uint64_t>(r + 8), 0u);
  EXPECT_EQ(row_len(r, BMP_LEAF_FORM), 20);
  EXPECT_EQ(store_->root_blk_no, 0);
  EXPECT_EQ(store_hot_blk(store_), 1);
  EXPECT_EQ(bmplet_get_irow_num(store_), 1);
  EXPECT_TRUE(all(1).empty());
  uint8_t types[] = {TYPE_BIGINT};
  auto e = bleaf({i64(1)}, 5);
  EXPECT_EQ(bmplet_delete(store_, as_row(e), types, 1), err::NOT_FOUND);
  // A second call reads the tree it wrote.
  from = xlog_put_pos.load();
  EXPECT_EQ(tablet_desc(1), d);
  EXPECT_TRUE(records_from(from).empty());
}

TEST_F(BitmapTest, RowsOfOneRunShareAnEntryAndDeletesKeepIt) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_BIGINT};
  // The low 16 bits hold 128 = 2 * 64, so m is bit 0 of its run. m + 63 is the last row sharing
  // the entry, and m + 64, with 192 in the low bits, starts the next run.
  const uint64_t m = (uint64_t{3} << 32) | (uint64_t{7} << 16) | 128;  // a run start in block 7
  auto put = [&](int64_t key, uint64_t pos) {
    auto e = bleaf({i64(key)}, pos);
    int rc = bmplet_insert(store_, as_row(e), types, 1);
    // The entry comes back as (base, single bit).
    EXPECT_EQ(lrow_pos(e.data()), bmp_base(pos));
    EXPECT_EQ(rd<uint64_t>(e.data() + 8), uint64_t{1} << bmp_bit(pos));
    return rc;
  };
  ASSERT_EQ(put(10, m), 0);
  uint64_t from = xlog_put_pos.load();
  ASSERT_EQ(put(10, m + 1), 0);
  EXPECT_EQ(records_from(from), std::vector<int>{XT_BMP_SET_BIT}) << "a set bit writes one record";
  {
    // read_xdata moves the position it is given, so a copy is used. The record is read directly
    // here because its length is wanted, which records_from does not return.
    uint64_t pos = from;
    flush_redo_log(0);
    XData* d = read_xdata(1, pos);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->length, 28u);
    mc_free(d);
  }
  ASSERT_EQ(put(10, m + 63), 0);
  EXPECT_EQ(bmplet_get_irow_num(store_), 2);
  // Slot 0 is the minus-infinity entry, so the run is in slot 1. Its map starts at byte 8, low
  // byte first: bits 0 and 1 make 0x03 there, bit 63 is the top bit of byte 15, and the mask
  // checks that the six bytes between are zero.
  auto p1 = page(1);
  const uint8_t* r = slot_entry(p1, 1);
  EXPECT_EQ(lrow_pos(r), m);
  EXPECT_EQ(r[8], 0x03);
  EXPECT_EQ(r[15], 0x80);
  EXPECT_EQ(rd<uint64_t>(r + 8) & 0x00FFFFFFFFFFFF00ull, 0u);
  ASSERT_EQ(put(10, m + 64), 0);
  EXPECT_EQ(bmplet_get_irow_num(store_), 3) << "the next run has an entry of its own";
  // The same three rows as under key 10, but an entry belongs to a key and a run together. The
  // count of 4 is made up of minus infinity, (10, m), (10, m + 64) and (5, m).
  for (uint64_t p : {m, m + 1, m + 63}) ASSERT_EQ(put(5, p), 0);
  EXPECT_EQ(bmplet_get_irow_num(store_), 4) << "another key, another entry";
  auto want = [&](std::vector<uint64_t> v) { return std::vector<long long>(v.begin(), v.end()); };
  EXPECT_EQ(all(1), want({m, m + 1, m + 63, m, m + 1, m + 63, m + 64})) << "key 5, then key 10";

  // Deletes clear bits; the entry stays, also with an empty map.
  auto del = [&](int64_t key, uint64_t pos) {
    auto e = bleaf({i64(key)}, pos);
    int rc = bmplet_delete(store_, as_row(e), types, 1);
    EXPECT_EQ(lrow_pos(e.data()), bmp_base(pos));
    return rc;
  };
  from = xlog_put_pos.load();
  ASSERT_EQ(del(10, m + 1), 0);
  EXPECT_EQ(records_from(from), std::vector<int>{XT_BMP_CLR_BIT});
  KeyBuf k10({i64(10)}, {TYPE_BIGINT});
  EXPECT_EQ(range(k10.key(), k10.key(), 1), want({m, m + 63, m + 64}));
  ASSERT_EQ(del(10, m), 0);
  ASSERT_EQ(del(10, m + 63), 0);
  EXPECT_EQ(range(k10.key(), k10.key(), 1), want({m + 64}));
  EXPECT_EQ(bmplet_get_irow_num(store_), 4);
  // Delete looks for the entry of the key and run, not for the bit. Clearing a bit that is already
  // clear therefore answers 0, and NOT_FOUND means there is no entry at all, as in the two calls
  // below.
  EXPECT_EQ(del(10, m + 63), 0) << "the entry is found although its bit is clear";
  EXPECT_EQ(del(10, m + 128), err::NOT_FOUND) << "no entry for that run";
  EXPECT_EQ(del(7, m), err::NOT_FOUND) << "no entry for that key";
  // An emptied entry fills again.
  ASSERT_EQ(put(10, m + 2), 0);
  EXPECT_EQ(bmplet_get_irow_num(store_), 4);
  EXPECT_EQ(range(k10.key(), k10.key(), 1), want({m + 2, m + 64}));
}

TEST_F(BitmapTest, RangeReadsFollowTheBoundMarksAndKeyPrefixes) {
  tablet_desc(2);
  uint8_t types[] = {TYPE_BIGINT, TYPE_CHAR};
  // (a, b, pos): a in 1..3, b "x"/"y"/NULL.
  struct Row {
    int64_t a;
    Col b;
    uint64_t pos;
  };
  std::vector<Row> rows;
  uint64_t pos = 1000;
  // Makes 27 rows, neither a nor b in key order. The step of 37 is less than a run, so rows of one
  // key partly share entries: the first three positions are 1037 and 1074 in run 16 (1024 to 1087)
  // and 1111 in run 17.
  for (int64_t a : {3, 1, 2})
    for (Col b : {Col{"y"}, Col{}, Col{"x"}})
      for (int k = 0; k < 3; k++) rows.push_back({a, b, pos += 37});
  for (auto& r : rows) {
    auto e = bleaf({i64(r.a), r.b}, r.pos);
    ASSERT_EQ(bmplet_insert(store_, as_row(e), types, 2), 0);
  }
  // Works out the expected answer without the tree: it filters the rows by the predicate and sorts
  // them by the order the tablet has to keep.
  auto sel = [&](auto pred) {
    std::vector<Row> v;
    for (auto& r : rows)
      if (pred(r)) v.push_back(r);
    // Key order: a, then b with NULL last, then position.
    std::sort(v.begin(), v.end(), [](const Row& x, const Row& y) {
      // The NULL flag comes first in the pair: (false, "x") < (false, "y") < (true, ""). The empty
      // string standing in for NULL thus has no say in the order between NULL and a value.
      auto bk = [](const Col& c) { return std::make_tuple(!c.has_value(), c.value_or("")); };
      return std::make_tuple(x.a, bk(x.b), x.pos) < std::make_tuple(y.a, bk(y.b), y.pos);
    });
    std::vector<long long> out;
    for (auto& r : v) out.push_back(static_cast<long long>(r.pos));
    return out;
  };
  std::vector<int> t2 = {TYPE_BIGINT, TYPE_CHAR}, t1 = {TYPE_BIGINT};
  // The third argument of KeyBuf gives a mark for each field, 0 if left out. With mark 0 a NULL
  // field matches NULL itself. Marks after a fixed first field cut at the edge of its group: {0,
  // 1} as low bound on a = 2 starts behind its rows, {0, -1} as high bound on a = 3 stops before
  // them.
  struct Case {
    const char* what;
    KeyBuf lo, hi;
    std::function<bool(const Row&)> pred;
  } cases[] = {
      {"everything", KeyBuf({Col{}}, t1, {-1}), KeyBuf({Col{}}, t1, {1}), [](const Row&) { return true; }},
      {"no fields", KeyBuf({}, t1), KeyBuf({}, t1), [](const Row&) { return true; }},
      {"low above all", KeyBuf({Col{}}, t1, {1}), KeyBuf({Col{}}, t1, {1}), [](const Row&) { return false; }},
      {"high below all", KeyBuf({Col{}}, t1, {-1}), KeyBuf({Col{}}, t1, {-1}), [](const Row&) { return false; }},
      {"prefix a = 2", KeyBuf({i64(2)}, t1), KeyBuf({i64(2)}, t1), [](const Row& r) { return r.a == 2; }},
      {"a 1..2", KeyBuf({i64(1)}, t1), KeyBuf({i64(2)}, t1), [](const Row& r) { return r.a <= 2; }},
      {"a = 2, b = x", KeyBuf({i64(2), Col{"x"}}, t2), KeyBuf({i64(2), Col{"x"}}, t2),
       [](const Row& r) { return r.a == 2 && r.b == Col{"x"}; }},
      {"a above 2", KeyBuf({i64(2), Col{}}, t2, {0, 1}), KeyBuf({Col{}}, t1, {1}),
       [](const Row& r) { return r.a > 2; }},
      {"a = 1, b NULL", KeyBuf({i64(1), Col{}}, t2), KeyBuf({i64(1), Col{}}, t2),
       [](const Row& r) { return r.a == 1 && !r.b; }},
      {"a below 3 open", KeyBuf({Col{}}, t1, {-1}), KeyBuf({i64(3), Col{}}, t2, {0, -1}),
       [](const Row& r) { return r.a < 3; }},
  };
  for (auto& c : cases) EXPECT_EQ(range(c.lo.key(), c.hi.key(), 2), sel(c.pred)) << c.what;
}

TEST_F(BitmapTest, SplitsLogOneGroupAndSeparatorsKeepNullColumns) {
  tablet_desc(2);
  uint8_t types[] = {TYPE_BIGINT, TYPE_CHAR};
  std::vector<int> leaf_split, root_split;
  std::vector<long long> want;
  int i = 0;
  for (; i < 3000 && root_split.empty(); i++) {
    // Both are noted before the insert, so that comparing them afterwards shows whether this very
    // insert split the first leaf or the root.
    int hot = store_hot_blk(store_), kind = blk_kind(blk(page(0)));
    // Wide keys, every third with a NULL first column.
    Col a = i % 3 == 0 ? Col{} : Col{i64(i % 50)};
    // The number stays between 100000 and 149999, six digits throughout, so text order is number
    // order. The factor 7919 scatters the inserts over the key range, and the 500 letters fill a
    // page after few rows.
    std::string b = std::to_string(100000 + (i * 7919) % 50000) + std::string(500, 'q');
    auto e = bleaf({a, b}, 64 * static_cast<uint64_t>(i) + 5);
    uint64_t from = xlog_put_pos.load();
    ASSERT_EQ(bmplet_insert(store_, as_row(e), types, 2), 0);
    // Each row has a run of its own and is bit 5 of it, so every insert makes a new entry. The
    // positions rise with i, which leaves this list sorted; the tablet's answer in key order is
    // sorted before the two are compared.
    want.push_back(64LL * i + 5);
    // Hot block 1 to 2 is the first split of a leaf. The records are read before the checkpoint
    // below, from the position taken just ahead of the insert, so the list holds this insert's
    // records.
    if (hot == 1 && store_hot_blk(store_) == 2) leaf_split = records_from(from);
    if (kind == BMP_LOWER && blk_kind(blk(page(0))) == BMP_UPPER) root_split = records_from(from);
    if (i % 50 == 0) checkpoint();
  }
  EXPECT_EQ(leaf_split, (std::vector<int>{XT_GROUP_HEAD, XT_BMPLET_SPLIT1, XT_BMPLET_SPLIT2, XT_BMPLET_INSERT,
                                          XT_BMPLET_INSERT, XT_GROUP_TAIL}));
  // Compared with a leaf split there are two more SPLIT2 and a BMP_ROOT. The root stays in block
  // 0, so its entries move to two new lower pages, and the root is rewritten as an upper page with
  // two entries pointing at them.
  EXPECT_EQ(root_split, (std::vector<int>{XT_GROUP_HEAD, XT_BMPLET_SPLIT1, XT_BMPLET_SPLIT2, XT_BMPLET_INSERT,
                                          XT_BMPLET_SPLIT2, XT_BMPLET_SPLIT2, XT_BMPLET_INSERT, XT_BMP_ROOT,
                                          XT_GROUP_TAIL}));
  auto root = page(0);
  ASSERT_EQ(blk_kind(blk(root)), BMP_UPPER);
  ASSERT_EQ(blk_count(blk(root)), 2);
  // The loop's i++ still runs after the insert that split the root, so i is the number of rows
  // inserted. The extra one is the minus-infinity entry.
  EXPECT_EQ(bmplet_get_irow_num(store_), i + 1);
  auto got = all(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // Each separator of a lower page has the key of its leaf's first entry:
  // the same column lengths and NULLs, 6 bytes shorter, the same position.
  int checked = 0, nulls = 0;
  // Starts at block 2 because 0 is the root, by now an upper page, and 1 is the first leaf.
  for (int b = 2; b <= store_hot_blk(store_); b++) {
    auto p = page(b);
    if (blk_kind(blk(p)) != BMP_LOWER) continue;
    for (int s = 0; s < blk_count(blk(p)); s++) {
      const uint8_t* sep = slot_entry(p, s);
      auto child = page(rd<int16_t>(sep + 8));
      const uint8_t* first = slot_entry(child, 0);
      // The leaf at the low end starts with minus infinity, which has no column values to compare.
      if (row_minus_inf(first, BMP_LEAF_FORM)) continue;
      // The 6 bytes are the 8-byte map of the leaf entry less the 2-byte child number that a
      // separator has in its place.
      EXPECT_EQ(row_len(sep, BMP_NLEAF_FORM), row_len(first, BMP_LEAF_FORM) - 6);
      EXPECT_EQ(lrow_pos(sep), lrow_pos(first));
      for (int j = 0; j < 2; j++) {
        int ls, lf;
        const uint8_t* cs = row_col(sep, BMP_NLEAF_FORM, 2, j, ls);
        const uint8_t* cf = row_col(first, BMP_LEAF_FORM, 2, j, lf);
        EXPECT_EQ(ls, lf);
        // row_col answers a null pointer for a NULL column. Both sides have to agree on that
        // before the bytes can be compared, hence the test of both pointers below.
        EXPECT_EQ(cs == nullptr, cf == nullptr);
        if (!cs) nulls++;
        if (cs && cf) {
          EXPECT_EQ(memcmp(cs, cf, ls), 0);
        }
      }
      checked++;
    }
  }
  // Guards the loops above against passing without having compared anything, for example if every
  // leaf looked at began with minus infinity.
  EXPECT_GT(checked, 2);
  EXPECT_GT(nulls, 0) << "a leaf starting with a NULL column was met";
}

TEST_F(BitmapTest, FullTabletAnswers47AndACopyThatIsNotMajor1132) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_CHAR};
  int rc = 0, i = 0;
  for (; i < 20000 && rc == 0; i++) {
    // Rising keys of 906 characters, each in a run of its own, so that every insert adds a wide
    // entry until the tablet refuses one.
    auto e = bleaf({std::to_string(100000 + i) + std::string(900, 'w')}, 64 * static_cast<uint64_t>(i));
    rc = bmplet_insert(store_, as_row(e), types, 1);
    if (i % 50 == 0) checkpoint();
  }
  ASSERT_EQ(rc, err::DISK_SPACE);
  EXPECT_GE(store_hot_blk(store_), blks_per_chunk() - BT_FULL_MARGIN);
  // The refusal leaves a flag in the store. The insert below needs no new space, as the run of row
  // 0 already has its entry, and is still turned down because of the flag.
  EXPECT_TRUE(store_->flags2 & STO_TABLET_FULL);
  // A bit of an existing entry is refused too: the flag answers first.
  auto e0 = bleaf({std::to_string(100000) + std::string(900, 'w')}, 1);
  EXPECT_EQ(bmplet_insert(store_, as_row(e0), types, 1), err::DISK_SPACE);
  auto d0 = bleaf({std::to_string(100000) + std::string(900, 'w')}, 0);
  EXPECT_EQ(bmplet_delete(store_, as_row(d0), types, 1), 0) << "deletes go on";
  // The flag is still set, yet the insert now answers NOT_MAJOR: the store's state is checked
  // before the flag. Deletes, which a full tablet accepts, are refused in this state as well.
  set_store_state(store_number(store_), STO_REPLICA);
  EXPECT_EQ(bmplet_insert(store_, as_row(e0), types, 1), err::NOT_MAJOR);
  EXPECT_EQ(bmplet_delete(store_, as_row(d0), types, 1), err::NOT_MAJOR);
  set_store_state(store_number(store_), STO_MAJOR);
}

// ---- Random inserts and deletes against a model.

struct Row {
  // a holds the 8 raw bytes of an integer and b a text. A column without a value is NULL.
  Col a, b;
  uint64_t pos;
};
using RunKey = std::tuple<bool, int64_t, bool, std::string, uint64_t>;  // NULL flags first: NULL last
// Names the entry a row belongs to, in the order the tablet sorts entries. Key (2, "a") at
// position 130 gives (false, 2, false, "a", 128), the same as for position 131, so a set of these
// has one element per entry.
RunKey run_key(const Row& r) {
  int64_t a = 0;
  if (r.a) memcpy(&a, r.a->data(), 8);
  return {!r.a, a, !r.b, r.b.value_or(""), bmp_base(r.pos)};
}

// ops random inserts and deletes of rows in runs [first_run, first_run +
// runs), keys of 4 values with NULLs and some wide ones; keeps `live` (rows
// with their bit set) and `entries` (every (key, run) ever inserted).
void random_ops(Store* s, std::mt19937& rng, int ops, int first_run, int runs, int slot, int slots,
                std::vector<Row>& live, std::set<RunKey>& entries) {
  uint8_t types[] = {TYPE_BIGINT, TYPE_CHAR};
  for (int op = 0; op < ops; op++) {
    // Inserts when no row is live, otherwise for two numbers out of three, so the number of live
    // rows tends to grow while deletes still have something to remove.
    if (live.empty() || rng() % 3) {
      Col a = rng() % 8 == 0 ? Col{} : Col{i64(static_cast<int64_t>(rng() % 4))};
      Col b = rng() % 6 == 0 ? Col{} : Col{std::string(1 + (rng() % 10 == 0 ? 700 : rng() % 3), 'a' + rng() % 2)};
      // Bits of one thread: slot, slot + slots, ... of each run.
      uint64_t bit = static_cast<uint64_t>(slot) + slots * (rng() % (64 / slots));
      // With slot 3 of 8 the bits are 3, 11, 19 and so on to 59, so no two threads touch the same
      // one. Run 2 with bit 11 is position 64 * 2 + 11 = 139.
      uint64_t pos = 64 * static_cast<uint64_t>(first_run + static_cast<int>(rng() % runs)) + bit;
      Row r{a, b, pos};
      bool dup = false;
      // A row that is already live is skipped. Setting its bit again would change nothing in the
      // tablet but would add a second row to the model, and the two would differ from then on.
      for (auto& x : live) dup |= x.pos == pos && x.a == a && x.b == b;
      if (dup) continue;
      auto e = bleaf({a, b}, pos);
      ASSERT_EQ(bmplet_insert(s, as_row(e), types, 2), 0);
      live.push_back(r);
      // Inserts add to this set and deletes leave it alone, because an entry stays in the tablet
      // when its last bit is cleared.
      entries.insert(run_key(r));
    } else {
      size_t k = rng() % live.size();
      auto e = bleaf({live[k].a, live[k].b}, live[k].pos);
      ASSERT_EQ(bmplet_delete(s, as_row(e), types, 2), 0);
      live.erase(live.begin() + static_cast<long>(k));
    }
  }
}

class BitmapModelTest : public BitmapTest {
 protected:
  // Random ranges over the first column and its NULLs, and the entry count.
  void check(std::vector<Row> live, const std::set<RunKey>& entries, std::mt19937& rng) {
    // The entry count shows what range reads cannot: entries with an empty map, or two entries
    // made for the same key and run, return no wrong rows but would change this number.
    EXPECT_EQ(bmplet_get_irow_num(store_), static_cast<int>(entries.size()) + 1);
    // Sorts by entry and then by position within it, the order in which range reads have to
    // answer. live is passed by value, so the caller's order is kept.
    std::sort(live.begin(), live.end(), [](const Row& x, const Row& y) {
      RunKey a = run_key(x), b = run_key(y);
      return a != b ? a < b : x.pos < y.pos;
    });
    std::vector<int> t1 = {TYPE_BIGINT};
    for (int q = 0; q < 12; q++) {
      // lo runs from -1 to 3 and hi up to 2 more, while the keys are 0 to 3, so some ranges reach
      // past either end or match nothing. Rounds 0, 4 and 8 are open below and 0, 3, 6 and 9
      // above; round 0 reads everything.
      int64_t lo = static_cast<int64_t>(rng() % 5) - 1, hi = lo + static_cast<int64_t>(rng() % 3);
      bool open_lo = q % 4 == 0, open_hi = q % 3 == 0;
      KeyBuf kl({open_lo ? Col{} : Col{i64(lo)}}, t1, {open_lo ? -1 : 0});
      KeyBuf kh({open_hi ? Col{} : Col{i64(hi)}}, t1, {open_hi ? 1 : 0});
      std::vector<long long> want;
      for (auto& r : live) {
        int64_t a = 0;
        if (r.a) memcpy(&a, r.a->data(), 8);
        // NULL orders above every value: inside an open high end.
        bool in_lo = open_lo || !r.a || a >= lo, in_hi = open_hi || (r.a && a <= hi);
        if (in_lo && in_hi) want.push_back(static_cast<long long>(r.pos));
      }
      // Compared twice: sorted first, so that a missing or extra row is told apart from a wrong
      // order, then as returned. The first check is an ASSERT because the second says little once
      // the rows themselves differ.
      auto got = range(kl.key(), kh.key(), 2);
      auto gs = got, ws = want;
      std::sort(gs.begin(), gs.end());
      std::sort(ws.begin(), ws.end());
      ASSERT_EQ(gs, ws) << lo << ".." << hi << " " << open_lo << open_hi;
      EXPECT_EQ(got, want) << "key order";
    }
  }
};

TEST_F(BitmapModelTest, RandomInsertsAndDeletesMatchTheModel) {
  tablet_desc(2);
  // The fixed seed repeats the sequence from run to run. There are 5 values of a and 9 of b, NULLs
  // included, over 40 runs, hence at most 45 * 40 = 1800 entries; the wide values of b help to
  // fill the pages until the root splits.
  std::mt19937 rng(11);
  std::vector<Row> live;
  std::set<RunKey> entries;
  for (int batch = 0; batch < 8; batch++) {
    random_ops(store_, rng, 400, 0, 40, 0, 1, live, entries);
    checkpoint();
    check(live, entries, rng);
  }
  EXPECT_EQ(blk_kind(blk(page(0))), BMP_UPPER) << "the root was split";
}

TEST_F(BitmapModelTest, EightThreadsOnSharedRunsMatchTheModel) {
  tablet_desc(2);
  // Checkpoints run in the background here, as the threads have no common pause between batches at
  // which the test could take one.
  start_checkpoints();
  // Sized before the threads start and not resized after, with one element to a thread, so the
  // workers fill their own models without a lock.
  std::vector<std::vector<Row>> live(8);
  std::vector<std::set<RunKey>> entries(8);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      // A worker needs a thread context of its own before it can take and bind a transaction
      // control. The scope is declared first and so ends last, after the control has been given
      // back.
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      std::mt19937 rng(100 + t);
      // Every thread writes its own bits of the same runs, so concurrent
      // inserts meet the same entries and the same full leaves.
      random_ops(store_, rng, 700, 0, 30, t, 8, live[t], entries[t]);
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
  }
  for (auto& t : ts) t.join();
  stop_checkpoints();
  std::vector<Row> all_live;
  std::set<RunKey> all_entries;
  for (int t = 0; t < 8; t++) {
    all_live.insert(all_live.end(), live[t].begin(), live[t].end());
    // The set merges entries that several threads met: if two of them insert key (1, "a") into run
    // 2, the tablet holds one entry with a bit from each, and the union counts it once.
    all_entries.insert(entries[t].begin(), entries[t].end());
  }
  std::mt19937 rng(5);
  check(all_live, all_entries, rng);
}

// ---- Replay and copies.

TEST_F(BitmapTest, ReplayOntoAnEmptyStoreRebuildsEveryPageAlsoTwice) {
  // Taken before tablet_desc, so that the record of the empty tree is collected too. The copy gets
  // no tree any other way.
  uint64_t pos = xlog_put_pos.load();
  std::vector<std::vector<uint8_t>> recs;
  tablet_desc(2);
  std::mt19937 rng(3);
  std::vector<Row> live;
  std::set<RunKey> entries;
  for (int batch = 0; batch < 10; batch++) {
    random_ops(store_, rng, 500, 0, 25, 0, 1, live, entries);
    collect_records(pos, recs);
    checkpoint();
  }
  ASSERT_EQ(blk_kind(blk(page(0))), BMP_UPPER);
  Store* copy = create_store(GSTO + 1, 0, STO_MAJOR, 0, 0, data_->space_id);
  ASSERT_NE(copy, nullptr);
  auto replay_all = [&] {
    for (auto& r : recs) {
      // Replay works on a copy of the record with the store number at byte 16 replaced by the
      // copy's. recs itself is not changed and can be played a second time.
      std::vector<uint8_t> x = r;
      uint32_t no = store_number(copy);
      memcpy(x.data() + 16, &no, 4);
      auto* item = reinterpret_cast<XItem*>(x.data());
      int (*fn)(XItem*) = nullptr;
      switch (item->type) {
        case XT_BMP_INIT: fn = redo_bmp_init; break;
        case XT_BMP_ROOT: fn = redo_bmp_root; break;
        case XT_BMPLET_INSERT: fn = redo_bmplet_insert; break;
        case XT_BMPLET_SPLIT1: fn = redo_bmplet_split1; break;
        case XT_BMPLET_SPLIT2: fn = redo_bmplet_split2; break;
        case XT_BMP_SET_BIT: fn = redo_bmp_set_bit; break;
        case XT_BMP_CLR_BIT: fn = redo_bmp_clr_bit; break;
      }
      ASSERT_NE(fn, nullptr) << item->type;
      ASSERT_EQ(fn(item), 1) << item->type;
    }
  };
  replay_all();
  EXPECT_EQ(store_hot_blk(copy), store_hot_blk(store_));
  EXPECT_EQ(copy->root_blk_no, 0);
  EXPECT_EQ(tree_image(copy), tree_image(store_));
  // On the second pass records not newer than their page are skipped. Bit changes do not raise the
  // page LSN, so some are applied again, which does no harm: setting or clearing is idempotent,
  // and in log order the last change to a bit wins once more.
  replay_all();
  EXPECT_EQ(tree_image(copy), tree_image(store_)) << "replayed twice";
}

TEST_F(BitmapTest, AReplicaFollowsThroughTheMirrorAppliers) {
  Store* rep = create_store(GSTO, 0, STO_REPLICA, 0, 0, data_->space_id);
  ASSERT_NE(rep, nullptr);
  {
    // The major copy's changes reach the replica as messages of this node.
    saved_hooks_ = mirror_loop::follow_on_this_node(store_, rep);
    mirrored_ = true;
  }
  uint64_t from = xlog_put_pos.load();
  tablet_desc(2);
  // The changes travel as messages, so they are drained before the replica is looked at. The same
  // call follows each batch below, ahead of the checkpoint.
  mirror_loop::drain_lines();
  // The copy wrote its own record 70.
  auto recs = records_from(from);
  EXPECT_EQ(std::count(recs.begin(), recs.end(), XT_BMP_INIT), 2);
  std::mt19937 rng(8);
  std::vector<Row> live;
  std::set<RunKey> entries;
  for (int batch = 0; batch < 8; batch++) {
    random_ops(store_, rng, 500, 0, 25, 0, 1, live, entries);
    mirror_loop::drain_lines();
    checkpoint();
  }
  ASSERT_EQ(blk_kind(blk(page(0))), BMP_UPPER);
  EXPECT_EQ(tree_image(rep), tree_image(store_));
  EXPECT_EQ(store_hot_blk(rep), store_hot_blk(store_));
  // Split halves sent as page changes.
  auto img = page(2);
  // Entries grow from the front of a block and slot words of 4 bytes from its end, with the free
  // area between. With 10 entries and 1000 free bytes in a block of 8192, n2 is 40 and n1 is 8192
  // - 40 - 1000 = 7152.
  int n2 = 4 * blk_count(blk(img)), n1 = g_blk_size - n2 - blk_free(blk(img));
  // Cuts page 1 of the replica down to one entry and links it to page 2, as the two checks below
  // show.
  on_sync_bmplet_split1(store_number(rep), 1, 2, 1);
  EXPECT_EQ(blk_count(blk(page(rep, 1))), 1);
  EXPECT_EQ(blk_get<int16_t>(blk(page(rep, 1)), BLK_NEXT), 2);
  int hot = store_hot_blk(rep);
  // The target is the block behind the replica's last one, so the applier has to raise the hot
  // block too. The new page then comes last in tree_image and must match page 2 of the major
  // store, whose bytes were sent.
  on_sync_bmplet_split2(store_number(rep), static_cast<int16_t>(hot + 1), img.data(), n1,
                        img.data() + g_blk_size - n2, n2);
  EXPECT_EQ(store_hot_blk(rep), hot + 1);
  EXPECT_EQ(tree_image(rep).back(), tree_image(store_)[2]);
}

TEST_F(BitmapTest, AppliersActOnReplicasOnlyAndRefuseBadSlots) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_BIGINT};
  // Position 70 is bit 6 of the run starting at 64, so byte 8 of the entry in slot 1 holds 0x40.
  // The clears below aim at this bit.
  auto e = bleaf({i64(4)}, 70);
  ASSERT_EQ(bmplet_insert(store_, as_row(e), types, 1), 0);
  auto before = tree_image(store_);
  uint64_t lsn = store_->lsn, from = xlog_put_pos.load();
  // The major copy itself: nothing changes, nothing is written.
  on_sync_bmplet_set_bit(store_number(store_), 1, 1, 9);
  on_sync_bmplet_clr_bit(store_number(store_), 1, 1, 6);
  on_sync_bmplet_init(store_number(store_));
  EXPECT_EQ(tree_image(store_), before);
  EXPECT_EQ(store_->lsn, lsn);
  EXPECT_TRUE(records_from(from).empty());
  EXPECT_EQ(raised([] { on_sync_bmplet_set_bit(0x7FFFFFF0u, 1, 1, 1); }), 847);
  set_store_state(store_number(store_), STO_REPLICA);
  // An applier that raises leaves its page buffer held. The release hook is swapped for the
  // duration of FreeAllRs so that the buffer is really unlocked; otherwise the next page read
  // would meet the lock still in place.
  auto raised_freeing = [](auto f) {
    int e = raised(f);
    auto saved = release_held_buffer;
    release_held_buffer = [](Buffer* b) { nochk_unlock_buff(b, REUSE_LAST); };
    FreeAllRs(curr_thd());
    release_held_buffer = saved;
    return e;
  };
  uint32_t no = store_number(store_);
  EXPECT_EQ(raised_freeing([&] { on_sync_bmplet_set_bit(no, 1, 2, 1); }), 329) << "no entry in slot 2";
  EXPECT_EQ(raised_freeing([&] { on_sync_bmplet_clr_bit(no, 1, 0, 1); }), 329) << "minus infinity";
  EXPECT_EQ(raised_freeing([&] { on_sync_bmplet_set_bit(no, 1, 1, 64); }), 329) << "bit out of range";
  EXPECT_EQ(tree_image(store_), before);
  // The same bit the major store ignored above is taken now that the store is a replica. Bit 9 is
  // bit 1 of the map's second byte, hence 0x02 at byte 9; clearing bit 6 then turns byte 8 from
  // 0x40 to 0.
  on_sync_bmplet_set_bit(no, 1, 1, 9);
  EXPECT_EQ(slot_entry(page(1), 1)[9], 0x02);
  on_sync_bmplet_clr_bit(no, 1, 1, 6);
  EXPECT_EQ(slot_entry(page(1), 1)[8], 0x00);
  set_store_state(store_number(store_), STO_MAJOR);
}

TEST_F(BitmapTest, SingleRecordReplayRules) {
  tablet_desc(1);
  uint8_t types[] = {TYPE_BIGINT};
  auto e = bleaf({i64(4)}, 70);
  ASSERT_EQ(bmplet_insert(store_, as_row(e), types, 1), 0);
  uint32_t no = store_number(store_);
  uint64_t page_lsn = blk_get<uint64_t>(blk(page(1)), BLK_LSN);

  // 72 on a page whose LSN equals the record's: nothing inserted; the store
  // counter still reaches the record's LSN.
  auto e2 = bleaf({i64(5)}, 128);
  std::vector<uint8_t> ins(sizeof(XBmpInsert) + e2.size() + 6);
  auto* r = reinterpret_cast<XBmpInsert*>(ins.data());
  r->head.type = XT_BMPLET_INSERT;
  // A record applies to a page whose LSN is lower than its own. Equal counts as already applied,
  // so the page keeps its two entries, minus infinity and key 4.
  r->head.lsn = page_lsn;
  r->store_no = no;
  r->blk = 1;
  r->slot = 2;
  r->len = static_cast<uint16_t>(e2.size());
  memcpy(r->row, e2.data(), e2.size());
  EXPECT_EQ(redo_bmplet_insert(&r->head), 1);
  EXPECT_EQ(blk_count(blk(page(1))), 2);
  // Now newer than anything in the store, the same record is inserted in slot 2, and the store's
  // LSN moves up to the record's.
  r->head.lsn = store_->lsn + 5;
  EXPECT_EQ(redo_bmplet_insert(&r->head), 1);
  EXPECT_EQ(blk_count(blk(page(1))), 3);
  EXPECT_EQ(store_->lsn, r->head.lsn);

  // 75 twice: one bit set, the page LSN left alone.
  page_lsn = blk_get<uint64_t>(blk(page(1)), BLK_LSN);
  XBmpBit bit{};
  bit.head.type = XT_BMP_SET_BIT;
  bit.head.lsn = page_lsn + 1;
  bit.store_no = no;
  bit.blk = 1;
  bit.slot = 2;
  bit.bit = 17;
  EXPECT_EQ(redo_bmp_set_bit(&bit.head), 1);
  EXPECT_EQ(redo_bmp_set_bit(&bit.head), 1);
  EXPECT_EQ(rd<uint64_t>(slot_entry(page(1), 2) + 8), uint64_t{1} << 17);
  EXPECT_EQ(blk_get<uint64_t>(blk(page(1)), BLK_LSN), page_lsn);
  bit.head.type = XT_BMP_CLR_BIT;
  // Bit 3 was not set, so the clear succeeds without a change and bit 17 stays.
  bit.bit = 3;
  EXPECT_EQ(redo_bmp_clr_bit(&bit.head), 1);
  EXPECT_EQ(rd<uint64_t>(slot_entry(page(1), 2) + 8), uint64_t{1} << 17);
  // Not a bitmap page or an older record: skipped.
  bit.head.lsn = page_lsn;
  bit.bit = 17;
  EXPECT_EQ(redo_bmp_clr_bit(&bit.head), 1);
  EXPECT_EQ(rd<uint64_t>(slot_entry(page(1), 2) + 8), uint64_t{1} << 17);

  // 74 raises the last-block number, never lowers it; 71 leaves a type-9
  // root with exactly the record's two entries.
  auto img = page(1);
  int n2 = 4 * blk_count(blk(img)), n1 = g_blk_size - n2 - blk_free(blk(img));
  // Builds a split record from page 1: the front part with header and entries, then directly
  // behind it the slot words from the block's end. The free area between is not carried. The LSN
  // is one past the store's, so the record counts as new.
  auto split2 = [&](int16_t b) {
    std::vector<uint8_t> x(sizeof(XBmpSplit2) + n1 + n2 + 6);
    auto* s2 = reinterpret_cast<XBmpSplit2*>(x.data());
    s2->head.type = XT_BMPLET_SPLIT2;
    s2->head.lsn = store_->lsn + 1;
    s2->store_no = no;
    s2->blk = b;
    s2->n1 = static_cast<uint16_t>(n1);
    s2->n2 = static_cast<uint16_t>(n2);
    memcpy(s2->bytes, img.data(), n1);
    memcpy(s2->bytes + n1, img.data() + g_blk_size - n2, n2);
    return redo_bmplet_split2(&s2->head);
  };
  // The hot block is set by hand to either side of the record's block: 5 is raised to 7, and 9
  // stays although block 7 was written again.
  store_set_hot_blk(store_, 5);
  EXPECT_EQ(split2(7), 1);
  EXPECT_EQ(store_hot_blk(store_), 7);
  store_set_hot_blk(store_, 9);
  EXPECT_EQ(split2(7), 1);
  EXPECT_EQ(store_hot_blk(store_), 9);
  uint8_t nl1[14] = {}, nl2[24] = {};
  // The separators are built by hand: child number at byte 8, length at 10, column offset at 12,
  // value from 14. nl1 keeps offset 0 and is a minus-infinity entry like the one in a fresh root;
  // nl2 holds the key 5.
  wr<int16_t>(nl1 + 8, 7);
  wr<int16_t>(nl1 + 10, 14);
  wr<int16_t>(nl2 + 8, 8);
  wr<int16_t>(nl2 + 10, 24);
  wr<int16_t>(nl2 + 12, 14);
  wr<int64_t>(nl2 + 14, 5);
  std::vector<uint8_t> root(sizeof(XBmpRoot) + sizeof nl1 + sizeof nl2 + 4);
  auto* rr = reinterpret_cast<XBmpRoot*>(root.data());
  rr->head.type = XT_BMP_ROOT;
  rr->head.lsn = store_->lsn + 1;
  rr->store_no = no;
  rr->len1 = sizeof nl1;
  rr->len2 = sizeof nl2;
  memcpy(rr->rows, nl1, sizeof nl1);
  memcpy(rr->rows + sizeof nl1, nl2, sizeof nl2);
  EXPECT_EQ(redo_bmp_root(&rr->head), 1);
  auto p0 = page(0);
  EXPECT_EQ(blk_kind(blk(p0)), BMP_UPPER);
  ASSERT_EQ(blk_count(blk(p0)), 2);
  EXPECT_EQ(memcmp(slot_entry(p0, 0), nl1, sizeof nl1), 0);
  EXPECT_EQ(memcmp(slot_entry(p0, 1), nl2, sizeof nl2), 0);

  // A dropped or unknown store: nothing done, result 0.
  bit.store_no = 0x7FFFFFF0u;
  // Replay answers 0 for a store number it does not find, whereas the mirror appliers raise an
  // error for the same number.
  EXPECT_EQ(redo_bmp_set_bit(&bit.head), 0);
  r->store_no = 0x7FFFFFF0u;
  EXPECT_EQ(redo_bmplet_insert(&r->head), 0);

  // Faults of the page: an entry that does not fit, a bit of an empty slot.
  auto raised_freeing = [](auto f) {
    int e = raised(f);
    auto saved = release_held_buffer;
    release_held_buffer = [](Buffer* b) { nochk_unlock_buff(b, REUSE_LAST); };
    FreeAllRs(curr_thd());
    release_held_buffer = saved;
    return e;
  };
  bit.store_no = no;
  bit.head.type = XT_BMP_SET_BIT;
  bit.head.lsn = store_->lsn + 10;
  // Page 1 has three entries at this point, so slot 40 is empty.
  bit.slot = 40;
  EXPECT_EQ(raised_freeing([&] { redo_bmp_set_bit(&bit.head); }), 329);
  std::vector<uint8_t> big = bleaf({std::string(1000, 'z')}, 0);
  std::vector<uint8_t> ins2(sizeof(XBmpInsert) + big.size() + 6);
  auto* r2 = reinterpret_cast<XBmpInsert*>(ins2.data());
  r2->head.type = XT_BMPLET_INSERT;
  r2->head.lsn = store_->lsn + 11;
  r2->store_no = no;
  r2->blk = 1;
  r2->slot = 1;
  r2->len = static_cast<uint16_t>(big.size());
  memcpy(r2->row, big.data(), big.size());
  // Fill the page's free area by claiming it is almost full.
  Buffer* b = lock_space_buff(store_space(store_), bt::space_blk(store_, 1), LOCK_X, 0);
  // The real value is kept because the page is made to look nearly full: 100 bytes cannot take an
  // entry of more than 1000. The record must raise an error instead of writing, and the value is
  // put back under a lock that raised_freeing has left available.
  auto free_was = static_cast<uint16_t>(blk_free(b->block));
  blk_put<uint16_t>(b->block, BLK_FREE, 100);
  unlock_buff(b, REUSE_SOONER);
  EXPECT_EQ(raised_freeing([&] { redo_bmplet_insert(&r2->head); }), 329);
  b = lock_space_buff(store_space(store_), bt::space_blk(store_, 1), LOCK_X, 0);
  blk_put<uint16_t>(b->block, BLK_FREE, free_was);
  unlock_buff(b, REUSE_SOONER);
}

// ---- Undo of bit changes. An index writes the item before the change: a
// rolled-back set clears the bit, a rolled-back clear (a deletion at commit
// whose commit never came) sets it again, in the reverse order of the
// changes, also by the rollback of a restart and when applied twice.
class BitmapUndoTest : public GstoreDbTest {
 protected:
  BitmapUndoTest() : GstoreDbTest(64) {}
  void set_up_managers() override {
    GstoreDbTest::set_up_managers();
    // The undo handlers are registered before the undo spaces are opened, so that the items of
    // these tests can be applied by a rollback.
    init_heap_undo();
    init_btidx_undo();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    // The undo log in undo spaces, where a restart's rollback finds it.
    g_def_undo_space_size = 64;
    make_space("UNDO_SYS", USYS_SPACE, 64);
    make_space("UNDO1", UNDO_SPACE, 64);
    init_undo_spaces();
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    // A failed ASSERT in the base class returns from that SetUp alone, so it is checked here
    // before the database is used.
    if (HasFatalFailure()) return;
    g_ = create_gstore(uint64_t{1} << 32 | 60, 1, 0);
    uint16_t node;
    uint32_t no, split;
    get_major_info(g_, node, no, split);
    // Called for its side effect, which is to write the empty tree for two key columns. The
    // description itself is not needed.
    mc_free(get_bmplet_info(node, no, 2));
    s_ = get_store(no);
    ASSERT_NE(s_, nullptr);
    // The database's making filled the log: without a checkpoint every
    // tablet change would wait at the redo barrier.
    checkpoint();
    start_checkpoints();
  }
  void TearDown() override {
    // The background checkpoints end before the managers they work with are cleared. undo_log_ok
    // is a global and is reset last, for the next test.
    stop_checkpoints();
    clear_gstore_mgr();
    HeapDbTest::TearDown();
    undo_log_ok = 0;
  }
  // Row pos under key k: a wide second column, so that a few hundred runs
  // fill several leaves and a transaction's inserts split them.
  static std::vector<uint8_t> row_entry(int64_t k, uint64_t pos) {
    return bleaf({i64(k), std::string(60, static_cast<char>('a' + k))}, pos);
  }
  void set(int64_t k, uint64_t pos) {
    auto e = row_entry(k, pos);
    // The item is written before the change, and from the entry as built: bmplet_insert rewrites
    // the entry to base and bit. Undo of a set followed by a clear of position 130 runs backwards,
    // first setting the bit again and then clearing it, which leaves the row absent as before.
    write_bmpidx_undo(UT_BMPIDX_INSERT, g_, types_, 2, as_row(e));
    ASSERT_EQ(bmplet_insert(s_, as_row(e), types_, 2), 0);
  }
  void clear(int64_t k, uint64_t pos) {
    auto e = row_entry(k, pos);
    write_bmpidx_undo(UT_BMPIDX_DEL, g_, types_, 2, as_row(e));
    ASSERT_EQ(bmplet_delete(s_, as_row(e), types_, 2), 0);
  }
  // (key, position) of every set bit, read key by key.
  std::set<std::pair<int64_t, long long>> bits() {
    std::set<std::pair<int64_t, long long>> out;
    for (int64_t k = 0; k < kKeys; k++) {
      // A key of one field matches by prefix, whatever the wide second column holds. As that
      // column depends on k alone, the read covers exactly the rows of this key.
      KeyBuf key({i64(k)}, {TYPE_BIGINT});
      XVector1K<long long> got;
      bmplet_get_rowposs(s_, key.key(), key.key(), 2, got);
      for (int i = 0; i < got.count; i++) EXPECT_TRUE(out.insert({k, got[i]}).second) << "a bit found twice";
      got.clear();
    }
    return out;
  }
  // An item as the log holds it, for applying by hand.
  std::vector<uint8_t> item(int type, int64_t k, uint64_t pos) {
    auto e = row_entry(k, pos);
    // The layout is the item header, one type byte for each of the two columns, then the entry as
    // long as len says. The undo functions are handed a pointer to the start.
    std::vector<uint8_t> v(sizeof(UBtIdxEntry) + 2 + e.size());
    auto* u = reinterpret_cast<UBtIdxEntry*>(v.data());
    u->u.type = static_cast<int16_t>(type);
    u->gsto = g_;
    u->n = 2;
    u->len = static_cast<uint16_t>(e.size());
    memcpy(v.data() + sizeof(UBtIdxEntry), types_, 2);
    memcpy(v.data() + sizeof(UBtIdxEntry) + 2, e.data(), e.size());
    return v;
  }

  static constexpr int kKeys = 4;
  uint8_t types_[2] = {TYPE_BIGINT, TYPE_CHAR};
  uint32_t g_ = 0;
  Store* s_ = nullptr;
};

// Rounds of random sets of new rows and clears of live ones (rows set and
// cleared within the round included), each ended by a commit, a rollback,
// or the rollback a restart runs for a transaction without its commit
// record (followed by the session's own, which applies the items again).
TEST_F(BitmapUndoTest, RolledBackRoundsLeaveTheCommittedBits) {
  std::mt19937 rng(7);
  std::map<long long, int64_t> committed;  // position -> key
  enum End { COMMIT, ROLLBACK, RESTART };
  // The first round commits, so later rollbacks have committed bits to leave alone, and both kinds
  // of rollback occur with earlier rounds' entries in the tree.
  const End ends[] = {COMMIT, ROLLBACK, COMMIT, RESTART, ROLLBACK, COMMIT, RESTART, ROLLBACK};
  int hot0 = store_hot_blk(s_);
  for (End end : ends) {
    SCOPED_TRACE(testing::Message() << "round ending " << end);
    // The round works on a copy. committed is replaced only by a commit, so after a rollback it is
    // still what the tablet has to show.
    std::map<long long, int64_t> live = committed;
    for (int op = 0; op < 600; op++) {
      if (live.empty() || rng() % 3) {
        // 12000 positions span 188 runs, and with 4 keys up to 752 entries. A live position is
        // skipped, so a row has one key at a time, but one cleared in this round may come back
        // under another key.
        long long pos = static_cast<long long>(rng() % 12000);
        if (live.count(pos)) continue;
        int64_t k = static_cast<int64_t>(rng() % kKeys);
        // A failed ASSERT inside set or clear returns from the helper alone. This wrapper ends the
        // test as well, before the model and the tablet drift apart.
        ASSERT_NO_FATAL_FAILURE(set(k, static_cast<uint64_t>(pos)));
        live[pos] = k;
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        ASSERT_NO_FATAL_FAILURE(clear(it->second, static_cast<uint64_t>(it->first)));
        live.erase(it);
      }
    }
    std::set<std::pair<int64_t, long long>> want_live;
    for (auto& [pos, k] : live) want_live.insert({k, pos});
    ASSERT_EQ(bits(), want_live);
    if (end == COMMIT) {
      commit_trans(ctl_);
      committed = live;
    } else {
      if (end == RESTART) {
        // The table names the session's own transaction as one without a commit, so the restart's
        // rollback undoes it while the session is still open. rollback_trans below then applies
        // the same items again and must find nothing left to change.
        std::vector<Trans> table(1);
        table[0].id = ctl_->id;
        EXPECT_EQ(undo_log_rollback(table), 0) << "every item applied";
        std::set<std::pair<int64_t, long long>> want;
        for (auto& [pos, k] : committed) want.insert({k, pos});
        EXPECT_EQ(bits(), want) << "after the restart's rollback";
      }
      rollback_trans(ctl_);
      clean_trans(ctl_);
    }
    // The next round's changes, and the read that checks this one, run in a new transaction.
    begin_trans(false);
    std::set<std::pair<int64_t, long long>> want;
    for (auto& [pos, k] : committed) want.insert({k, pos});
    ASSERT_EQ(bits(), want);
  }
  EXPECT_GT(store_hot_blk(s_), hot0 + 2) << "the rounds split leaves";
}

// Items applied by hand: twice is once, the item's entry is left as it was
// (a rollback may read it again), and a cleared bit goes back into its kept
// entry also when the tablet is marked full.
TEST_F(BitmapUndoTest, ItemsApplyOnceAndRestoreIntoAFullTablet) {
  set(1, 70);
  set(1, 71);
  set(2, 72);
  // Committed so that these sets are finished before the test applies items by hand. Positions 70,
  // 71 and 72 lie in one run, but key 2 gives the last of them an entry of its own.
  commit_trans(ctl_);
  begin_trans(false);
  std::set<std::pair<int64_t, long long>> all = {{1, 70}, {1, 71}, {2, 72}};
  ASSERT_EQ(bits(), all);
  struct Case {
    const char* what;
    int type;
    int64_t key;
    uint64_t pos;
    bool full;
    std::set<std::pair<int64_t, long long>> after;
  };
  // The cases build on each other in this order: 70 is cleared by the first, still clear in the
  // second and third, and set again by the fourth. The last one has no entry to go back to, key 3
  // having none for that run, and makes it.
  const Case cases[] = {
      {"a set bit cleared", UT_BMPIDX_INSERT, 1, 70, false, {{1, 71}, {2, 72}}},
      {"a clear bit stays clear", UT_BMPIDX_INSERT, 1, 70, false, {{1, 71}, {2, 72}}},
      {"a row of a run without an entry", UT_BMPIDX_INSERT, 3, 500, false, {{1, 71}, {2, 72}}},
      {"a cleared bit set in a full tablet", UT_BMPIDX_DEL, 1, 70, true, all},
      {"a set bit stays set", UT_BMPIDX_DEL, 1, 70, false, all},
      {"a row of another key's run", UT_BMPIDX_DEL, 3, 73, false, {{1, 70}, {1, 71}, {2, 72}, {3, 73}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set by an atomic or, which leaves the other flags in the byte alone. A plain insert would
    // now be refused with DISK_SPACE; undoing a delete has to succeed regardless, or a rollback
    // could not finish.
    if (c.full) __atomic_fetch_or(&s_->flags2, STO_TABLET_FULL, __ATOMIC_SEQ_CST);
    auto v = item(c.type, c.key, c.pos);
    auto* u = reinterpret_cast<UBtIdxEntry*>(v.data());
    auto before = v;
    // The answer is 1 also where the tablet already is as the item wants it, so a caller cannot
    // tell from it whether a bit changed. The comparison of bits below shows that.
    EXPECT_EQ(c.type == UT_BMPIDX_INSERT ? undo_bmpidx_insert(&u->u) : undo_bmpidx_del(&u->u), 1);
    EXPECT_EQ(v, before) << "the item's entry is left as it was";
    EXPECT_EQ(bits(), c.after);
    __atomic_fetch_and(&s_->flags2, static_cast<uint8_t>(~STO_TABLET_FULL), __ATOMIC_SEQ_CST);
  }
}

}  // namespace
