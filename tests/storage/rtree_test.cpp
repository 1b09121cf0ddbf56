// R-tree tablets in real local stores of a small node database: searches
// against a brute-force reference over random inserts and removals
// (negative coordinates, points, duplicates) with the tablet's invariant
// after every batch, the first inserts, the split of identical points and
// of the root, the full chunk, replay of records 55-61 onto an empty store
// (twice), a damaged page, the rectangle lists of the scan, the build pipe
// and the division of a full tablet; an index whose entries outgrow one
// tablet divides it, through the build, inserts and a rollback, and a list
// read back from the store chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/rt_index.h"
#include "storage/rtlet.h"
#include "storage/rtree.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/db_fixture.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "tests/support/runtime.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/type_ids.h"

namespace {

constexpr uint32_t GSTO = 9;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Entry {
  Rect r;
  int64_t pos;
};

std::vector<long long> brute(const std::vector<Entry>& all, const std::vector<Rect>& s) {
  std::vector<long long> out;
  for (const Entry& e : all)
    for (const Rect& q : s)
      if (rect_passes(e.r, q)) {
        out.push_back(e.pos);
        break;
      }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<uint8_t>> rt_records(uint64_t& pos) {
  flush_redo_log(0);
  std::vector<std::vector<uint8_t>> out;
  while (XData* d = read_xdata(1, pos)) {
    int t = d->bytes[0] | d->bytes[1] << 8;
    if (t >= XT_RTREE_INIT && t <= XT_RTREE_DEL) out.emplace_back(d->bytes, d->bytes + d->length);
    mc_free(d);
  }
  return out;
}

int (*replayer(int type))(XItem*) {
  switch (type) {
    case XT_RTREE_INIT: return redo_rtree_init;
    case XT_RTREE_ROOT: return redo_rtree_root;
    case XT_RTREE_SET_BOUND: return redo_rtree_set_bound;
    case XT_RTREE_PROW_INSERT: return redo_rtree_prow_insert;
    case XT_RTREE_INSERT: return redo_rtree_insert;
    case XT_RTREE_SPLIT: return redo_rtree_split;
    case XT_RTREE_DEL: return redo_rtree_del;
  }
  return nullptr;
}

class RtletTest : public DbTest {
 protected:
  void SetUp() override {
    qvtest::start_lock_runtime();
    DbTest::SetUp();
    saved_chunk_ = g_chunk_size;
    g_chunk_size = chunk_blocks_ * g_blk_size;
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 64);
    ASSERT_NE(data_, nullptr);
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    begin_trans(false);
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  int put(const Rect& r, int64_t pos, Store* s = nullptr) {
    RtLRow e{r, static_cast<uint64_t>(pos)};
    return rtlet_insert(s ? s : store_, &e);
  }
  int del(const Rect& r, int64_t pos) {
    RtLRow e{r, static_cast<uint64_t>(pos)};
    return rtlet_delete(store_, &e);
  }
  std::vector<long long> look(const std::vector<Rect>& q, Store* s = nullptr) {
    XVector1K<long long> out;
    rtlet_get_rowposs(s ? s : store_, static_cast<int>(q.size()), q.data(), out);
    std::vector<long long> v;
    for (int i = 0; i < out.count; i++) v.push_back(out[i]);
    out.clear();
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::vector<uint8_t> page(Store* s, int blk) {
    Buffer* b = lock_space_buff(store_space(s), bt::space_blk(s, blk), LOCK_S, 0);
    std::vector<uint8_t> out(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return out;
  }
  static const Block* blk(const std::vector<uint8_t>& p) { return reinterpret_cast<const Block*>(p.data()); }
  // Every page's used bytes past the LSN and checksum.
  static std::vector<std::vector<uint8_t>> tree_image(Store* s) {
    std::vector<std::vector<uint8_t>> out;
    for (int b = 0; b <= store_hot_blk(s); b++) {
      auto p = page(s, b);
      int kind = blk_kind(blk(p));
      int used = BLK_HEAD_SIZE + blk_count(blk(p)) * (kind == RT_LEAF ? RT_LEAF_LEN : RT_INNER_LEN);
      out.emplace_back(p.begin() + BLK_KIND, p.begin() + used);
      out.back()[0] &= 0x7F;  // the backup mark
    }
    return out;
  }
  Rect root_cover() {
    Rtlet* d = get_rtlet_info(0, store_number(store_));
    EXPECT_EQ(d->gsto_no, GSTO);
    Rect r = d->cover;
    mc_free(d);
    return r;
  }

  // Every entry of the tablet (a search over the whole plane).
  std::vector<long long> all_of(Store* s) { return look({Rect{-kInf, -kInf, kInf, kInf}}, s); }

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  int saved_chunk_ = 0;
  int chunk_blocks_ = 128;
};

// Chunks large enough for more leaves than one inner page holds.
class RtletBigTest : public RtletTest {
 protected:
  RtletBigTest() { chunk_blocks_ = 512; }
  void SetUp() override {
    RtletTest::SetUp();
    if (HasFatalFailure()) return;
    // Whole-page images fill the log: checkpoints make room meanwhile.
    checkpoint();
    start_checkpoints();
  }
};

TEST_F(RtletTest, SearchAgreesWithBruteForce) {
  std::mt19937_64 rng(122);
  std::uniform_real_distribution<double> c(-1000, 1000);
  std::uniform_int_distribution<int> grid(-20, 20);
  std::vector<Entry> all;
  int64_t next = 1;
  auto random_rect = [&]() {
    switch (rng() % 4) {
      case 0: {  // a point on a coarse grid: ties on edges
        double x = grid(rng) * 50.0, y = grid(rng) * 50.0;
        double m[4] = {x, y, x, y};
        return rect_of_mbr(m);
      }
      case 1: {  // a box given with reversed corners
        double m[4] = {c(rng), c(rng), c(rng), c(rng)};
        return rect_of_mbr(m);
      }
      default: {
        double x = c(rng), y = c(rng);
        double m[4] = {x, y, x + std::fabs(c(rng)) / 10, y + std::fabs(c(rng)) / 10};
        return rect_of_mbr(m);
      }
    }
  };
  auto random_search = [&]() {
    std::vector<Rect> s;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; i++) {
      double x = c(rng), y = c(rng), w = std::fabs(c(rng)) / 4, h = std::fabs(c(rng)) / 4;
      switch (rng() % 4) {
        case 0: s.push_back(Rect{-kInf, -kInf, x, kInf}); break;  // left of x
        case 1: s.push_back(Rect{-kInf, y, kInf, kInf}); break;   // above y
        default: s.push_back(Rect{x, y, x + w, y + h}); break;
      }
    }
    return s;
  };
  EXPECT_TRUE(look({Rect{-kInf, -kInf, kInf, kInf}}).empty()) << "empty tablet";
  for (int batch = 0; batch < 12; batch++) {
    for (int i = 0; i < 800; i++) {
      Rect r = random_rect();
      // Now and then the same rectangle again, under another position.
      if (!all.empty() && rng() % 10 == 0) r = all[rng() % all.size()].r;
      ASSERT_EQ(put(r, next), 0);
      all.push_back({r, next++});
    }
    for (int i = 0; i < 300 && !all.empty(); i++) {
      size_t k = rng() % all.size();
      ASSERT_EQ(del(all[k].r, all[k].pos), 0);
      all[k] = all.back();
      all.pop_back();
    }
    EXPECT_EQ(del(Rect{1, 2, 3, 4}, 0), err::NOT_FOUND);
    int64_t n = -1;
    ASSERT_TRUE(rtlet_check(store_, &n)) << "batch " << batch;
    ASSERT_EQ(n, static_cast<int64_t>(all.size()));
    for (int q = 0; q < 30; q++) {
      std::vector<Rect> s = random_search();
      ASSERT_EQ(look(s), brute(all, s)) << "batch " << batch << " query " << q;
    }
    checkpoint();
  }
  ASSERT_EQ(blk_kind(blk(page(store_, store_->root_blk_no))), RT_INNER) << "the splits reached the root";
  Rect cover = root_cover();
  for (const Entry& e : all) ASSERT_TRUE(rect_holds(cover, e.r));
}

TEST_F(RtletTest, FirstInsertsSplitsAndTheFullChunk) {
  uint64_t pos = xlog_put_pos.load();
  Rect p{5, 5, 5, 5};
  ASSERT_EQ(put(p, 1), 0);
  EXPECT_EQ(store_->root_blk_no, 0) << "one-entry leaf root";
  ASSERT_EQ(put(p, 2), 0);
  EXPECT_EQ(store_hot_blk(store_), 0) << "second entry into the same leaf";
  auto recs = rt_records(pos);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][0], XT_RTREE_INIT);
  EXPECT_EQ(recs[1][0], XT_RTREE_INSERT);
  // A leaf of identical points splits: entry 0 alone in group 1 at first,
  // the others in group 2 up to three quarters of a block, the rest in 1.
  int per_leaf = (g_blk_size - BLK_HEAD_SIZE) / RT_LEAF_LEN;
  for (int i = 3; i <= per_leaf + 1; i++) ASSERT_EQ(put(p, i), 0);
  ASSERT_NE(store_->root_blk_no, 0);
  auto root = page(store_, store_->root_blk_no);
  ASSERT_EQ(blk_kind(blk(root)), RT_INNER);
  EXPECT_EQ(blk_count(blk(root)), 2) << "a root split gives a root of two entries";
  int budget = g_blk_size * 3 / 4 / RT_LEAF_LEN;
  EXPECT_EQ(blk_count(blk(page(store_, 1))), budget);
  EXPECT_EQ(blk_count(blk(page(store_, 0))), per_leaf + 1 - budget);
  EXPECT_EQ(look({Rect{0, 0, 5, 5}}).size(), static_cast<size_t>(per_leaf + 1)) << "edges touching count";
  EXPECT_TRUE(look({Rect{5.5, 0, 9, 9}}).empty());
  recs = rt_records(pos);
  std::multiset<int> types;
  for (auto& r : recs) types.insert(r[0]);
  EXPECT_EQ(types.count(XT_RTREE_SPLIT), 2u);
  EXPECT_EQ(types.count(XT_RTREE_ROOT), 1u);
  // A rectangle inside a child's changes no inner entry: no record 57.
  ASSERT_EQ(put(p, 1000), 0);
  recs = rt_records(pos);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0][0], XT_RTREE_INSERT);
  // Points far apart: fill the chunk until a full leaf answers 47.
  std::mt19937 rng(3);
  int rc = 0;
  Rect last{};
  for (int i = 0; i < 100000 && rc == 0; i++) {
    double x = rng() % 100000, y = rng() % 100000;
    last = Rect{x, y, x, y};
    rc = put(last, i + 2000);
    if (i % 1000 == 0) checkpoint();
  }
  ASSERT_EQ(rc, err::DISK_SPACE);
  ASSERT_TRUE(rtlet_check(store_, nullptr));
  auto before = tree_image(store_);
  EXPECT_EQ(put(last, 1), err::DISK_SPACE);
  EXPECT_EQ(tree_image(store_), before) << "a refused insert changes nothing";
  EXPECT_GE(store_hot_blk(store_), blks_per_chunk() - RT_SPLIT_MARGIN);
  set_store_state(store_number(store_), STO_REPLICA);
  EXPECT_EQ(put(p, 1), err::NOT_MAJOR);
  EXPECT_EQ(del(p, 1), err::NOT_MAJOR);
  set_store_state(store_number(store_), STO_MAJOR);
}

TEST_F(RtletTest, ReplayOntoAnEmptyStoreRebuildsEveryPageAlsoTwice) {
  uint64_t pos = xlog_put_pos.load();
  std::mt19937 rng(5);
  std::vector<Entry> all;
  std::vector<std::vector<uint8_t>> recs;
  for (int batch = 0; batch < 6; batch++) {
    for (int i = 0; i < 700; i++) {
      double x = double(rng() % 2000) - 1000, y = double(rng() % 2000) - 1000;
      Rect r{x, y, x + rng() % 20, y + rng() % 20};
      ASSERT_EQ(put(r, batch * 1000 + i), 0);
      all.push_back({r, batch * 1000 + i});
    }
    for (int i = 0; i < 100; i++) {
      size_t k = rng() % all.size();
      ASSERT_EQ(del(all[k].r, all[k].pos), 0);
      all[k] = all.back();
      all.pop_back();
    }
    auto more = rt_records(pos);
    recs.insert(recs.end(), more.begin(), more.end());
    checkpoint();
  }
  std::set<int> types;
  for (auto& r : recs) types.insert(r[0]);
  EXPECT_EQ(types, (std::set<int>{55, 56, 57, 58, 59, 60, 61}));
  Store* copy = create_store(GSTO + 1, 0, STO_MAJOR, 0, 0, data_->space_id);
  ASSERT_NE(copy, nullptr);
  auto replay_all = [&] {
    for (auto& r : recs) {
      std::vector<uint8_t> x = r;
      uint32_t no = store_number(copy);
      memcpy(x.data() + 16, &no, 4);
      auto* item = reinterpret_cast<XItem*>(x.data());
      auto fn = replayer(item->type);
      ASSERT_NE(fn, nullptr) << item->type;
      ASSERT_EQ(fn(item), 1) << item->type;
    }
  };
  replay_all();
  EXPECT_EQ(copy->root_blk_no, store_->root_blk_no);
  EXPECT_EQ(store_hot_blk(copy), store_hot_blk(store_));
  EXPECT_EQ(tree_image(copy), tree_image(store_));
  replay_all();
  EXPECT_EQ(tree_image(copy), tree_image(store_)) << "replayed twice";
  std::vector<Rect> q{Rect{-300, -300, 200, 100}};
  EXPECT_EQ(look(q, copy), brute(all, q));
  // A record for a store that does not exist is skipped.
  std::vector<uint8_t> x = recs.back();
  uint32_t none = 0x7FFFFFF0u;
  memcpy(x.data() + 16, &none, 4);
  EXPECT_EQ(replayer(x[0])(reinterpret_cast<XItem*>(x.data())), 0);
}

TEST_F(RtletTest, ADamagedPageRaisesTheBlockError) {
  for (int i = 0; i < 500; i++) ASSERT_EQ(put(Rect{double(i), double(i), double(i), double(i)}, i), 0);
  struct Case {
    const char* what;
    int offset;  // into the root page
    uint16_t value;
  };
  // Every entry's child is damaged in the last case, so that any descent
  // meets it.
  const Case cases[] = {
      {"kind", BLK_KIND, 3},
      {"count beyond the page", BLK_COUNT, 60000},
      {"free bytes disagree", BLK_FREE, 7},
      {"child outside the chunk", -1, 30000},
  };
  for (const Case& c : cases) {
    Buffer* b = lock_space_buff(store_space(store_), bt::space_blk(store_, store_->root_blk_no), LOCK_X, 0);
    std::vector<uint8_t> keep(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    ASSERT_EQ(blk_kind(b->block), RT_INNER);
    if (c.offset == BLK_KIND) blk_bytes(b->block)[BLK_KIND] = static_cast<uint8_t>(c.value);
    else if (c.offset >= 0) blk_put<uint16_t>(b->block, c.offset, c.value);
    else
      for (int i = 0; i < blk_count(b->block); i++)
        blk_put<uint16_t>(b->block, BLK_HEAD_SIZE + i * RT_INNER_LEN + 32, c.value);
    unlock_buff(b, REUSE_LAST);
    EXPECT_EQ(raised([&] { look({Rect{0, 0, 1000, 1000}}); }), err::BLK_ERROR) << c.what;
    EXPECT_EQ(raised([&] { put(Rect{1, 1, 1, 1}, 1); }), err::BLK_ERROR) << c.what;
    EXPECT_EQ(raised([&] { del(Rect{1, 1, 1, 1}, 1); }), err::BLK_ERROR) << c.what;
    b = lock_space_buff(store_space(store_), bt::space_blk(store_, store_->root_blk_no), LOCK_X, 0);
    memcpy(blk_bytes(b->block), keep.data(), keep.size());
    unlock_buff(b, REUSE_LAST);
  }
  EXPECT_EQ(look({Rect{0, 0, 1000, 1000}}).size(), 500u);
  XVector1K<long long> out;
  EXPECT_EQ(raised([&] { rtlet_get_rowposs(nullptr, 1, nullptr, out); }), err::STORE_SWITCHING);
}

// The build pipe over 0, 1, 2, one inner page's and one more leaves (one
// entry each, every coordinate negative): the root is -1, leaf 0 itself,
// or the single inner page over the leaves, or a third page over two; each
// inner rectangle is exactly its child's cover.
TEST_F(RtletBigTest, RebuildOverLeafCounts) {
  int cap = rtlet_inner_capacity();
  struct Case {
    int leaves, root, last_blk;
  };
  const Case cases[] = {{0, -1, -1}, {1, 0, 0}, {2, 2, 2}, {cap, cap, cap}, {cap + 1, cap + 3, cap + 3}};
  uint32_t gsto = GSTO + 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaves);
    Store* s = create_store(gsto++, 0, STO_MAJOR, 0, 0, data_->space_id);
    ASSERT_NE(s, nullptr);
    std::vector<Entry> model;
    RtLoad L;
    rtlet_load_begin(L, s, 1);
    for (int i = 0; i < c.leaves; i++) {
      Rect r{-1000.0 - i, -5000.0 + 3 * i, -999.5 - i, -4990.0 + 3 * i};
      ASSERT_TRUE(rtlet_load_row(L, RtLRow{r, static_cast<uint64_t>(i + 1)}));
      model.push_back({r, i + 1});
    }
    rtlet_load_end(L);
    EXPECT_EQ(s->root_blk_no, c.root);
    EXPECT_EQ(store_hot_blk(s), c.last_blk);
    int64_t n = -1;
    ASSERT_TRUE(rtlet_check(s, &n));
    EXPECT_EQ(n, c.leaves);
    std::vector<Rect> q{Rect{-1000.0 - cap / 2, -kInf, -1000, kInf}};
    EXPECT_EQ(look(q, s), brute(model, q));
    if (c.leaves < 2) continue;
    // Inner entries hold exactly their child's entries.
    auto root = page(s, s->root_blk_no);
    ASSERT_EQ(blk_kind(blk(root)), RT_INNER);
    for (int i = 0; i < blk_count(blk(root)); i++) {
      RtNLRow e;
      memcpy(&e, root.data() + BLK_HEAD_SIZE + i * RT_INNER_LEN, sizeof e);
      auto child = page(s, e.child);
      Rect cover = rect_none();
      int kind = blk_kind(blk(child)), len = kind == RT_LEAF ? RT_LEAF_LEN : RT_INNER_LEN;
      for (int k = 0; k < blk_count(blk(child)); k++) {
        Rect r;
        memcpy(&r, child.data() + BLK_HEAD_SIZE + k * len, sizeof r);
        cover = rect_cover(cover, r);
      }
      EXPECT_EQ(memcmp(&cover, &e.r, sizeof cover), 0) << "entry " << i;
    }
  }
}

// A full tablet's leaves divide into two sets that together list every
// leaf once; streamed into two new stores they give two sound tablets
// that hold every entry once, each with room again, and that both accept
// inserts.
TEST_F(RtletTest, ADividedTabletKeepsEveryEntryInTwoHalves) {
  std::mt19937 rng(245);
  std::vector<Entry> all;
  int rc = 0;
  for (int i = 0; rc == 0; i++) {
    double x = double(rng() % 40000) - 30000, y = double(rng() % 40000) - 30000;
    Rect r{x, y, x + rng() % 50, y + rng() % 50};
    rc = put(r, i + 1);
    if (rc == 0) all.push_back({r, i + 1});
    if (i % 2000 == 1999) {
      // Removals leave thinner leaves behind.
      for (int k = 0; k < 200; k++) {
        size_t j = rng() % all.size();
        ASSERT_EQ(del(all[j].r, all[j].pos), 0);
        all[j] = all.back();
        all.pop_back();
      }
      checkpoint();
    }
  }
  ASSERT_EQ(rc, err::DISK_SPACE);
  int bpc = blks_per_chunk();
  std::vector<int16_t> set1(bpc), set2(bpc);
  int n1 = 0, n2 = 0;
  rtlet_split_blks(store_, set1.data(), n1, set2.data(), n2);
  ASSERT_GT(n1, 0);
  ASSERT_GT(n2, 0);
  std::set<int16_t> leaves;
  for (int b = 0; b <= store_hot_blk(store_); b++)
    if (blk_kind(blk(page(store_, b))) == RT_LEAF) leaves.insert(static_cast<int16_t>(b));
  std::multiset<int16_t> listed(set1.begin(), set1.begin() + n1);
  listed.insert(set2.begin(), set2.begin() + n2);
  EXPECT_EQ(std::set<int16_t>(listed.begin(), listed.end()), leaves);
  EXPECT_EQ(listed.size(), leaves.size()) << "each leaf once";
  // Neither set takes much more than 60 % of the leaves (entries hold
  // differing numbers of leaves, so with some slack).
  EXPECT_LE(std::max(n1, n2), static_cast<int>(leaves.size()) * 4 / 5);

  Store* a = create_store(GSTO + 1, 0, STO_MAJOR, 0, 0, data_->space_id);
  Store* b = create_store(GSTO + 2, 0, STO_MAJOR, 0, 0, data_->space_id);
  ASSERT_TRUE(a && b);
  rtlet_copy_leaves(store_, set1.data(), n1, a);
  rtlet_copy_leaves(store_, set2.data(), n2, b);
  int64_t ka = -1, kb = -1;
  ASSERT_TRUE(rtlet_check(a, &ka));
  ASSERT_TRUE(rtlet_check(b, &kb));
  EXPECT_EQ(ka + kb, static_cast<int64_t>(all.size()));
  std::vector<long long> both = all_of(a), in_b = all_of(b);
  both.insert(both.end(), in_b.begin(), in_b.end());
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, all_of(store_));
  std::vector<Rect> q{Rect{-10000, -20000, 0, 0}};
  std::vector<long long> got = look(q, a), more = look(q, b);
  got.insert(got.end(), more.begin(), more.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, brute(all, q));
  for (Store* half : {a, b}) {
    EXPECT_LT(store_hot_blk(half), bpc - RT_SPLIT_MARGIN);
    EXPECT_EQ(put(Rect{-5, -5, -5, -5}, 999999, half), 0);
    EXPECT_TRUE(rtlet_check(half, nullptr));
  }
}

// ---- The index level over tablets of 32 blocks (a few thousand entries).

class RtIndexTest : public IndexedTableTest {
 protected:
  RtIndexTest() : IndexedTableTest(32) {}
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    field_.name = "P";
    table_.fields = &field_;
    table_.field_num = 1;
    checkpoint();
    start_checkpoints();
  }
  void TearDown() override {
    IndexedTableTest::TearDown();
    table_.fields = nullptr;
    table_.field_num = 0;
  }
  Index* make_rtree() {
    return add_index("RX_T", false, 0, TYPE_POINT, 1, [](Index* x) { x->index_type = 1; });
  }
  static Record* point(double x, double y) {
    double xy[2] = {x, y};
    return cells::record_of({cells::text_cell(std::string(reinterpret_cast<const char*>(xy), sizeof xy))});
  }
  void statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    try {
      fn();
    } catch (QVEx&) {
      rollback_cmd(ctl_->cmd_no);
      throw;
    }
    end_command();
  }
  void commit() {
    commit_trans(ctl_);
    begin_trans(false);
  }
  // Inserts a random point into the table, noted in model.
  void add_point(std::mt19937& rng, std::vector<Entry>& model) {
    double x = double(rng() % 20000) - 10000, y = double(rng() % 20000) - 10000;
    ROWID rid{};
    statement([&] { rid = insert_heap_table(&table_, point(x, y), 0); });
    model.push_back({Rect{x, y, x, y}, rid.pos});
  }
  static int tablets(Index* x) { return x->btlets[0].count; }
  static std::vector<long long> look(Index* x, const std::vector<Rect>& q) {
    XVector1K<long long> out = rtidx_find(x, q.data(), static_cast<int>(q.size()));
    std::vector<long long> v(out.count);
    for (int i = 0; i < out.count; i++) v[i] = out[i];
    out.clear();
    return v;
  }
  // Windows of every size (the whole plane too) answer as the model does,
  // and the tablets hold exactly the model's entries.
  void agrees(Index* x, const std::vector<Entry>& model, std::mt19937& rng, const char* when) {
    SCOPED_TRACE(when);
    int64_t n = -1;
    ASSERT_TRUE(rtidx_check(x, &n));
    ASSERT_EQ(n, static_cast<int64_t>(model.size()));
    std::vector<std::vector<Rect>> qs{{Rect{-kInf, -kInf, kInf, kInf}}};
    for (int i = 0; i < 20; i++) {
      double x1 = double(rng() % 20000) - 10000, y1 = double(rng() % 20000) - 10000;
      double w = double(rng() % (i < 10 ? 500 : 8000));
      qs.push_back({Rect{x1, y1, x1 + w, y1 + w}});
    }
    for (auto& q : qs) ASSERT_EQ(look(x, q), brute(model, q)) << q[0].x1 << " " << q[0].y1 << " " << q[0].x2;
  }
  // The slot's list names the store chain in order.
  static void list_follows_chain(Index* x) {
    std::vector<uint32_t> chain;
    for (uint32_t g = x->btlets[0].head; g; g = get_next_gstore(g, nullptr)) chain.push_back(g);
    ASSERT_EQ(static_cast<int>(chain.size()), tablets(x));
    for (size_t i = 0; i < chain.size(); i++)
      EXPECT_EQ(reinterpret_cast<Rtlet*>(x->btlets[0].items[i])->gsto_no, chain[i]) << i;
  }
  Field field_{};
};

// The sorted build fills more than one tablet; inserts after it (also
// after the list is read again from the store chain) divide full tablets,
// a rolled-back batch that divided leaves no entry, and every window
// agrees with the model throughout.
TEST_F(RtIndexTest, FullTabletsAreDividedThroughBuildInsertsAndRollback) {
  std::mt19937 rng(122);
  std::vector<Entry> model;
  for (int i = 0; i < 6000; i++) add_point(rng, model);
  commit();
  Index* x = make_rtree();
  x->valid = false;
  build_rtree_index(x);
  ASSERT_TRUE(x->valid);
  ASSERT_GE(tablets(x), 2) << "the build outgrew the first tablet";
  agrees(x, model, rng, "built");
  list_follows_chain(x);
  table_.indexes = qvtest::index_list(g_mem, {x});

  // A rolled-back batch large enough to divide: its entries go, the
  // halves stay.
  int before = tablets(x);
  std::vector<Entry> lost = model;
  for (int i = 0; i < 6000 && tablets(x) == before; i++) add_point(rng, lost);
  ASSERT_GT(tablets(x), before) << "the batch divided a tablet";
  agrees(x, lost, rng, "divided, not yet rolled back");
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  agrees(x, model, rng, "rolled back");

  before = tablets(x);
  for (int i = 0; i < 6000; i++) add_point(rng, model);
  commit();
  EXPECT_GT(tablets(x), before);
  agrees(x, model, rng, "inserted");
  list_follows_chain(x);

  // The list as a restart reads it.
  ASSERT_EQ(open_rtidx_parti(x, 0, x->btlets[0].head), 1);
  agrees(x, model, rng, "reopened");
  for (int i = 0; i < 4000; i++) add_point(rng, model);
  commit();
  agrees(x, model, rng, "inserted after reopening");
  list_follows_chain(x);
}

// Threads inserting at once meet full tablets together: each is divided
// once, the list keeps following the chain, and every entry is there once.
// The rollback of entries whose tablets' major copy is seen on a node being
// declared dead waits for the switch, then takes them out of the copy it
// made major here; none is counted undone before (they would stay).
TEST_F(RtIndexTest, AnEntryUndoWaitsForTheSwitchOffADyingNode) {
  std::mt19937 rng(5);
  std::vector<Entry> model;
  for (int i = 0; i < 50; i++) add_point(rng, model);
  commit();
  Index* x = make_rtree();
  x->valid = false;
  build_rtree_index(x);
  ASSERT_TRUE(x->valid);
  table_.indexes = qvtest::index_list(g_mem, {x});
  std::vector<Entry> lost = model;
  for (int i = 0; i < 20; i++) add_point(rng, lost);
  agrees(x, lost, rng, "inserted, not yet rolled back");

  std::vector<GStore> here;
  for (uint32_t g = x->btlets[0].head; g; g = get_next_gstore(g, nullptr)) {
    GStore r;
    ASSERT_TRUE(get_gstore(g, r));
    here.push_back(r);
    for (int i = 0; i < 3; i++)
      if (gsto_copy_state(r, i) == GCPY_MAJOR) r.node_id[i] = 2;
    cache_set_gstore(r);
  }
  const CluNode saved = clu_nodes[2];
  clu_nodes[2].node_id = 2;
  clu_nodes[2].state = NODE_DYING;
  deading_num = 1;
  // The switch comes later than a lookup of the major copy waits by itself.
  std::thread death([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (GStore r : here) {
      r.lsn++;
      cache_set_gstore(r);
    }
    clu_nodes[2].state = NODE_INVALID;
    deading_num = 0;
  });
  rollback_trans(ctl_);
  death.join();
  clean_trans(ctl_);
  begin_trans(false);
  clu_nodes[2] = saved;
  agrees(x, model, rng, "rolled back");
}

TEST_F(RtIndexTest, ConcurrentInsertsDivideFullTablets) {
  Index* x = make_rtree();
  constexpr int kThreads = 4, kEach = 2500;
  std::vector<int> fails(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      qvtest::ThdScope scope;
      TransCtl* ctl = take_trans_ctl();
      bind_trans(ctl);
      begin_trans(false);
      std::mt19937 rng(500 + t);
      for (int i = 0; i < kEach && !fails[t]; i++) {
        try {
          double px = double(rng() % 20000), py = double(rng() % 20000);
          insert_rtidx(x, point(px, py), uint64_t(t) * 100000 + i + 1);
        } catch (QVEx& e) {
          fails[t] = e.err_no;
        }
      }
      commit_trans(ctl);
      clean_trans(ctl);
      give_back_trans_ctl(ctl);
    });
  }
  for (auto& t : ts) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(fails[t], 0) << "thread " << t;
  EXPECT_GE(tablets(x), 3);
  list_follows_chain(x);
  std::vector<Entry> model;
  for (int t = 0; t < kThreads; t++) {
    std::mt19937 rng(500 + t);
    for (int i = 0; i < kEach; i++) {
      double px = double(rng() % 20000), py = double(rng() % 20000);
      model.push_back({Rect{px, py, px, py}, int64_t(t) * 100000 + i + 1});
    }
  }
  std::mt19937 rng(9);
  agrees(x, model, rng, "after the threads");
}

TEST(RTreeRects, RectangleLists) {
  std::vector<Rect> a{{0, 0, 10, 10}}, b{{5, 5, 20, 20}, {30, 30, 40, 40}};
  std::vector<Rect> in = rects_inter(a, b);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].x1, 5);
  EXPECT_EQ(in[0].y2, 10);
  // Rectangles that do not meet still combine: a large entry can pass both.
  EXPECT_TRUE(rect_passes(Rect{-1, -1, 50, 50}, in[1]));
  EXPECT_FALSE(rect_passes(Rect{0, 0, 1, 1}, in[1]));
  EXPECT_TRUE(rects_inter(a, {}).empty());
  std::vector<Rect> c{{1, 1, 2, 2}, {3, 3, 4, 4}, {5, 5, 6, 6}};
  std::vector<Rect> u = rects_union(std::vector<Rect>{a[0], b[0]}, c);
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[0].x2, 10);
  // A value without numbers on an axis passes every search on that axis.
  double nan_y[4] = {1, NAN, 2, NAN};
  Rect e = rect_of_mbr(nan_y);
  EXPECT_TRUE(rect_passes(e, Rect{0, 100, 5, 200}));
  double reversed[4] = {4, 3, 2, 1};
  Rect r = rect_of_mbr(reversed);
  EXPECT_EQ(r.x1, 2);
  EXPECT_EQ(r.y2, 3);
}

}  // namespace
