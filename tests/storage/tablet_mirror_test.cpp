// B-tree and bitmap tablet changes mirrored to a replica copy in one
// process: a major and a replica store of one global store on this node,
// the messages delivered to the apply lines, which the test steps. Each
// message's code and total length are checked, each asks for an answer
// under the test's transaction and is answered once applied, and after each
// change the copy's blocks equal the major's byte for byte; a change served
// for another node travels plain; then the appliers' refusals turn the copy
// invalid. A barrier waits only for the lines that have a change in hand.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/bitmap.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/dsync.h"
#include "storage/ft_split.h"
#include "storage/ftlet.h"
#include "storage/ftlet_page.h"
#include "storage/rtlet.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/tree_rows.h"
#include "trans/dsync_apply.h"
#include "trans/trans_ctl.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"

namespace {

using tree_rows::i64;
using Bytes = std::vector<uint8_t>;

std::vector<Bytes> sent;

void record_post(uint16_t node, const uint8_t* msg, uint32_t len) {
  sent.emplace_back(msg, msg + len);
  if (node == my_node_id()) deliver_dsync_data(msg, len);
}

const MsgSync* head(const Bytes& m) { return reinterpret_cast<const MsgSync*>(m.data()); }
template <class T>
T at(const Bytes& m, size_t off) {
  T v;
  memcpy(&v, m.data() + off, sizeof v);
  return v;
}

// A B-tree leaf entry of one CHAR key of `width` bytes, and a bitmap one of
// one BIGINT key.
Bytes bt_entry(int k, uint64_t pos, int width) {
  std::string key = std::to_string(100000 + k);
  key.resize(static_cast<size_t>(width), 'k');
  return tree_rows::leaf_entry({key}, pos, 10);
}
Bytes bmp_entry(int64_t key, uint64_t pos) { return tree_rows::leaf_entry({i64(key)}, pos, 18); }

// Expected (code, total length) per case; a length of 0 is checked by the
// case itself.
struct Case {
  const char* what;
  std::function<void()> change;
  std::vector<std::pair<int, size_t>> want;
};

class TabletMirrorTest : public HeapDbTest {
 protected:
  TabletMirrorTest() {
    single_node_ = true;
    chunk_blocks_ = 128;
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    begin_trans(false);
    register_dsync_hooks();
    saved_ = g_dsync_hooks;
    g_dsync_hooks.post = record_post;
    init_dsync_lines(8, false);
    sent.clear();
    copy_ = create_store(gsto_, 0, STO_REPLICA, 0, 0, data_->space_id);
    ASSERT_NE(copy_, nullptr);
    copy_->lsn = store_->lsn;
    store_->mirror_nid[0] = my_node_id();
    store_->mirror_sto[0] = store_number(copy_);
  }
  void TearDown() override {
    store_->mirror_nid[0] = 0;
    g_dsync_hooks = saved_;
    HeapDbTest::TearDown();
  }

  void drain() {
    for (bool any = true; any;) {
      any = false;
      for (int i = 0; i < dsync_line_num(); i++)
        while (dsync_line_step(i, 0)) any = true;
    }
  }
  Bytes masked(Store* s, int blk) {
    Bytes b = block(s, blk);
    memset(b.data() + BLK_CRC, 0, 2);
    return b;
  }
  void expect_equal_copy(const std::string& what) {
    EXPECT_EQ(store_state(copy_), STO_REPLICA) << what;
    EXPECT_EQ(store_hot_blk(copy_), store_hot_blk(store_)) << what;
    EXPECT_EQ(store_lsn(copy_), store_lsn(store_)) << what;
    for (int blk = 0; blk <= store_hot_blk(store_); blk++)
      EXPECT_EQ(masked(copy_, blk), masked(store_, blk)) << what << ": block " << blk;
  }
  // The id a change made now asks its copy to answer under: the test's
  // transaction's, 0 (plain, no answer) for a change served for another node.
  uint64_t answer_id() {
    Thd* thd = curr_thd();
    return thd->serving_remote ? 0 : thd->curr_trans->id;
  }
  // The answers the test's transaction expects and has had.
  std::pair<int, int> answers() {
    TransCtl* t = curr_thd()->curr_trans;
    MutexGuard op(trans_op_lock_of(t));
    return {static_cast<int>(t->want_sync), static_cast<int>(t->done_sync)};
  }
  // The tablet changes among the messages sent (the others, whole blocks and
  // store controls, travel plain).
  static bool tablet_change(const Bytes& m) {
    int c = sync_code_of(head(m));
    return c >= SC_BTLET_INIT && c <= SC_RT_SPLIT;
  }
  static int tablet_changes() {
    int n = 0;
    for (const Bytes& m : sent) n += tablet_change(m);
    return n;
  }
  // (code, total length) of the messages sent since the last call.
  std::vector<std::pair<int, size_t>> taken() {
    std::vector<std::pair<int, size_t>> out;
    for (const Bytes& m : sent) {
      uint64_t id = tablet_change(m) ? answer_id() : 0;
      EXPECT_EQ(sync_answer_wanted(head(m)), id != 0);
      EXPECT_EQ(head(m)->trans_id, id);
      if (id) {
        EXPECT_EQ(head(m)->home_node, my_node_id());
      }
      EXPECT_EQ(head(m)->target_store, store_number(copy_));
      EXPECT_EQ(head(m)->length, m.size());
      out.emplace_back(sync_code_of(head(m)), m.size());
    }
    return out;
  }
  int bt_insert(const Bytes& e) {
    static const uint8_t types[] = {TYPE_CHAR};
    return btlet_insert(store_, reinterpret_cast<const BtLRow*>(e.data()), types, 1);
  }
  int bmp_insert(Bytes e) {
    static const uint8_t types[] = {TYPE_BIGINT};
    return bmplet_insert(store_, reinterpret_cast<BmpLRow*>(e.data()), types, 1);
  }
  // Each case's change, then its messages and the copy against the major.
  void run_cases(std::vector<Case>& cases) {
    for (Case& c : cases) {
      sent.clear();
      auto before = answers();
      c.change();
      EXPECT_EQ(taken(), c.want) << c.what;
      EXPECT_EQ(answers().first - before.first, tablet_changes()) << c.what << ": answers expected";
      drain();
      EXPECT_EQ(answers().second - before.second, tablet_changes()) << c.what << ": answers had";
      expect_equal_copy(c.what);
    }
  }
  // The split halves of leaf 2 sent by send(its image) as c1 then c2: their
  // sizes. Not applied: they would cut the copy's pages away from the major's.
  void expect_split_halves(int c1, int c2, const std::function<void(const Block*)>& send) {
    Bytes leaf2 = block(store_, 2);
    const auto* b2 = reinterpret_cast<const Block*>(leaf2.data());
    size_t l2 = 4 * static_cast<size_t>(blk_count(b2)), l1 = g_blk_size - l2 - blk_free(b2);
    sent.clear();
    send(b2);
    EXPECT_EQ(taken(), (std::vector<std::pair<int, size_t>>{{c1, 62}, {c2, 56 + 2 + 2 + l1 + 2 + l2}}));
    init_dsync_lines(8, false);
  }
  // Inserts entries from *k on until a message of `code` was sent.
  void insert_until(int code, int& k, int width) {
    for (int guard = 0; guard < 5000; guard++) {
      sent.clear();
      ASSERT_EQ(bt_insert(bt_entry(k, static_cast<uint64_t>(k) + 1, width)), 0);
      k++;
      for (const Bytes& m : sent)
        if (sync_code_of(head(m)) == code) return;
      drain();
    }
    FAIL() << "no message " << code;
  }

  Store* copy_ = nullptr;
  DsyncHooks saved_{};
};

TEST_F(TabletMirrorTest, BtreeChangesLeaveTheCopyEqualToTheMajor) {
  constexpr int W = 200;
  int k = 0;
  Bytes first = bt_entry(5000, 7, W);
  size_t L = first.size();
  std::vector<Case> cases = {
      {"empty tree", [&] { mc_free(get_btlet_info(0, store_number(store_), 1)); }, {{SC_BTLET_INIT, 56}}},
      {"insert",
       [&] {
         ASSERT_EQ(bt_insert(first), 0);
         const Bytes& m = sent.back();
         EXPECT_EQ(at<int16_t>(m, 56), 1) << "block";
         EXPECT_EQ(at<int16_t>(m, 58), 1) << "slot";
         EXPECT_EQ(at<uint16_t>(m, 60), L) << "row length";
         EXPECT_EQ(0, memcmp(m.data() + 62, first.data(), L));
       },
       {{SC_BTLET_INSERT, 62 + L}}},
      {"delete", [&] {
         static const uint8_t types[] = {TYPE_CHAR};
         ASSERT_EQ(btlet_delete(store_, reinterpret_cast<const BtLRow*>(first.data()), types, 1), 0);
       }, {{SC_BTLET_DELETE, 60}}},
  };
  run_cases(cases);

  // A leaf split: the path after the leaf's own pair, N words as N words.
  insert_until(SC_BTLET_SPLIT_INSERT, k, W);
  int32_t first_n = at<int32_t>(sent.back(), 56);
  {
    const Bytes& m = sent.back();
    int32_t n = first_n;
    EXPECT_GT(n, 0);
    EXPECT_EQ(n % 2, 0) << "(block, slot) pairs";
    EXPECT_EQ(at<uint16_t>(m, 60), 4u * static_cast<uint32_t>(n));
    size_t row_at = 62 + 4 * static_cast<size_t>(n) + 4;
    uint16_t len = at<uint16_t>(m, row_at);
    EXPECT_EQ(m.size(), row_at + 2 + len + 4) << "i32 key count last";
    EXPECT_EQ(at<int32_t>(m, row_at + 2 + len), 1);
  }
  drain();
  expect_equal_copy("leaf split");

  // Root growth: the root splits and the tree gets a level.
  for (int guard = 0; guard < 4000 && blk_kind(reinterpret_cast<const Block*>(block(store_, 0).data())) != BT_UPPER;
       guard++) {
    ASSERT_EQ(bt_insert(bt_entry(k, static_cast<uint64_t>(k) + 1, W)), 0);
    k++;
    if (guard % 50 == 0) drain();
  }
  ASSERT_EQ(blk_kind(reinterpret_cast<const Block*>(block(store_, 0).data())), BT_UPPER);
  drain();
  expect_equal_copy("root growth");
  // A split below the new level carries the longer path.
  insert_until(SC_BTLET_SPLIT_INSERT, k, W);
  EXPECT_EQ(at<int32_t>(sent.back(), 56), first_n + 2) << "one pair more for the new level";
  drain();
  expect_equal_copy("split under the grown root");
  // Deletes over every leaf, slot 0 of a leaf among them.
  static const uint8_t types[] = {TYPE_CHAR};
  for (int j = 0; j < k; j += 7) {
    Bytes e = bt_entry(j, static_cast<uint64_t>(j) + 1, W);
    ASSERT_EQ(btlet_delete(store_, reinterpret_cast<const BtLRow*>(e.data()), types, 1), 0);
  }
  drain();
  expect_equal_copy("deletes");
  EXPECT_EQ(btlet_check_irows(copy_), btlet_check_irows(store_));

  // The split halves and the format conversion, which nothing sends today.
  expect_split_halves(SC_BTLET_SPLIT1, SC_BTLET_SPLIT2, [&](const Block* b2) {
    sync_btlet_split1(store_, 2, 3, 1);
    sync_btlet_split2(store_, 2, b2);
  });
  sent.clear();
  sync_btlet_convert_format(store_, 1);
  EXPECT_EQ(taken(), (std::vector<std::pair<int, size_t>>{{SC_BTLET_CONVERT_FORMAT, 60}}));
  init_dsync_lines(8, false);
  EXPECT_EQ(dsync_failed_num(), 0);
}

// Gone marks have no tablet change of their own: each changed leaf goes as
// its image, then the store's control fields.
TEST_F(TabletMirrorTest, GoneMarksAndTheirSweepLeaveTheCopyEqualToTheMajor) {
  constexpr int W = 200;
  constexpr int N = 120;
  static const uint8_t types[] = {TYPE_CHAR};
  const int64_t failed_before = dsync_failed_num();
  mc_free(get_btlet_info(0, store_number(store_), 1));
  std::vector<Bytes> es;
  for (int k = 0; k < N; k++) {
    es.push_back(bt_entry(k, static_cast<uint64_t>(k) + 1, W));
    ASSERT_EQ(bt_insert(es.back()), 0);
    if (k % 20 == 0) drain();
  }
  drain();
  ASSERT_GE(store_hot_blk(store_), 3) << "entries over several leaves";
  const size_t image = 56 + 2 + 1 + 2 + static_cast<size_t>(g_blk_size), ctl = 56 + 2 + 2 + 4 + 4 + 8;
  auto pos_of = [](int k) { return static_cast<uint64_t>(k) + 1; };
  auto entry = [&](int k) { return reinterpret_cast<const BtLRow*>(es[static_cast<size_t>(k)].data()); };
  // (code, length) pairs of `leaves` leaves.
  auto images = [&](int leaves) {
    std::vector<std::pair<int, size_t>> w;
    for (int i = 0; i < leaves; i++) {
      w.emplace_back(SC_BLOCK_DATA, image);
      w.emplace_back(SC_STORE_CTL, ctl);
    }
    return w;
  };
  // The leaves holding the entries from..to-1, counted on the major.
  auto leaves_of = [&](int from, int to) {
    int leaves = 0;
    for (int blk = 1; blk >= 1; blk = blk_get<int16_t>(reinterpret_cast<const Block*>(block(store_, blk).data()),
                                                        BLK_NEXT)) {
      Bytes b = block(store_, blk);
      const auto* p = reinterpret_cast<const Block*>(b.data());
      bool any = false;
      for (int i = 0; i < blk_count(p); i++) {
        uint32_t w = blk_slot(p, i);
        if (w & (SLOT_DELETED | SLOT_OV)) continue;
        uint64_t pos = lrow_pos(b.data() + slot_off(w)) & ~BT_GONE;
        if (pos >= pos_of(from) && pos < pos_of(to)) any = true;
      }
      leaves += any;
    }
    return leaves;
  };
  const int run_leaves = leaves_of(10, 70);
  ASSERT_GE(run_leaves, 2);
  std::vector<Case> cases = {
      {"a mark", [&] { ASSERT_EQ(btlet_set_pos(store_, entry(3), pos_of(3) | BT_GONE, types, 1), 0); }, images(1)},
      {"the mark cleared, as a rollback does: the entry found with its mark",
       [&] {
         Bytes gone = es[3];
         lrow_set_pos(gone.data(), pos_of(3) | BT_GONE);
         ASSERT_EQ(btlet_set_pos(store_, reinterpret_cast<const BtLRow*>(gone.data()), pos_of(3), types, 1), 0);
       },
       images(1)},
      {"a run over several leaves, one image per leaf",
       [&] {
         std::vector<const BtLRow*> run;
         for (int k = 10; k < 70; k++) run.push_back(entry(k));
         std::vector<int> rc(run.size(), -1);
         ASSERT_EQ(btlet_mark_gone_run(store_, run.data(), static_cast<int>(run.size()), types, 1,
                                       [](void*, int) {}, nullptr, rc.data()),
                   0);
         EXPECT_EQ(rc, std::vector<int>(run.size(), 0));
       },
       images(run_leaves)},
      {"the start-up sweep",
       [&] {
         ASSERT_EQ(btlet_sweep_gone(store_), 60);
         ASSERT_EQ(sent.size(), static_cast<size_t>(run_leaves) + 1);
         for (size_t i = 0; i + 1 < sent.size(); i++) EXPECT_EQ(sync_code_of(head(sent[i])), SC_BLOCK_DATA);
         EXPECT_EQ(sync_code_of(head(sent.back())), SC_STORE_CTL);
       },
       {}},
  };
  for (Case& c : cases) {
    sent.clear();
    c.change();
    if (!c.want.empty()) EXPECT_EQ(taken(), c.want) << c.what;
    else taken();
    drain();
    expect_equal_copy(c.what);
  }
  EXPECT_EQ(btlet_check_irows(copy_), btlet_check_irows(store_));
  EXPECT_EQ(btlet_check_irows(copy_), N - 60);
  EXPECT_EQ(dsync_failed_num(), failed_before);
}

TEST_F(TabletMirrorTest, BitmapChangesLeaveTheCopyEqualToTheMajor) {
  constexpr uint64_t M = 64 * 40;
  Bytes e0 = bmp_entry(10, M);
  size_t L = e0.size();
  std::vector<Case> cases = {
      {"empty tree", [&] { mc_free(get_bmplet_info(0, store_number(store_), 1)); }, {{SC_BMPLET_INIT, 56}}},
      {"insert", [&] { ASSERT_EQ(bmp_insert(e0), 0); }, {{SC_BMPLET_INSERT, 62 + L}}},
      {"bit 63 of the run",
       [&] {
         ASSERT_EQ(bmp_insert(bmp_entry(10, M + 63)), 0);
         EXPECT_EQ(at<int16_t>(sent.back(), 60), 63);
       },
       {{SC_BMPLET_SET_BIT, 62}}},
      {"bit cleared",
       [&] {
         static const uint8_t types[] = {TYPE_BIGINT};
         Bytes e = bmp_entry(10, M + 63);
         ASSERT_EQ(bmplet_delete(store_, reinterpret_cast<BmpLRow*>(e.data()), types, 1), 0);
       },
       {{SC_BMPLET_CLR_BIT, 62}}},
  };
  run_cases(cases);
  ASSERT_EQ(bmp_insert(bmp_entry(10, M + 63)), 0);
  drain();
  {
    Bytes p = block(copy_, 1);
    uint32_t w;
    memcpy(&w, p.data() + g_blk_size - 8, 4);
    EXPECT_EQ(p[slot_off(w) + 8], 0x01) << "bit 0 of the copy's map";
    EXPECT_EQ(p[slot_off(w) + 15], 0x80) << "bit 63 of the copy's map";
  }
  // Splits up to a grown tree: one key per run, every run its own entry.
  bool split = false;
  for (int64_t key = 0; key < 3000; key++) {
    sent.clear();
    ASSERT_EQ(bmp_insert(bmp_entry(key, M + 64 * static_cast<uint64_t>(key))), 0);
    for (const Bytes& m : sent) {
      if (sync_code_of(head(m)) != SC_BMPLET_SPLIT_INSERT) continue;
      split = true;
      int32_t n = at<int32_t>(m, 56);
      EXPECT_EQ(at<uint16_t>(m, 60), 4u * static_cast<uint32_t>(n));
      size_t row_at = 62 + 4 * static_cast<size_t>(n) + 4;
      EXPECT_EQ(m.size(), row_at + 2 + at<uint16_t>(m, row_at) + 2) << "i16 key count last";
    }
    if (key % 100 == 0) drain();
  }
  EXPECT_TRUE(split);
  drain();
  expect_equal_copy("bitmap splits");
  EXPECT_EQ(dsync_failed_num(), 0);
}

TEST_F(TabletMirrorTest, FullTextChangesLeaveTheCopyEqualToTheMajor) {
  auto put = [&](const std::string& w, int64_t pos) {
    Word word{w.data(), static_cast<uint32_t>(w.size()), 1};
    return ftlet_insert_item(store_, &word, pos);
  };
  const std::string alpha = "alpha";
  const size_t L = 2 + alpha.size() + FT_ITEM_LEN;
  // The copy's first entry of the word (block 1: the first leaf).
  auto copy_entry = [&] {
    Bytes p = block(copy_, 1);
    const auto* b = reinterpret_cast<const Block*>(p.data());
    for (int i = 0; i < blk_count(b); i++) {
      const uint8_t* r = p.data() + slot_off(blk_slot(b, i));
      if (ft_wlen(r) == static_cast<int>(alpha.size()) && memcmp(r + 2, alpha.data(), alpha.size()) == 0)
        return Bytes(r, r + ft_lrow_len(r));
    }
    return Bytes{};
  };
  std::vector<Case> cases = {
      {"empty tablet", [&] { mc_free(get_ftlet_info(0, store_number(store_))); }, {{SC_FTLET_INIT, 56}}},
      {"a new word", [&] { ASSERT_EQ(put(alpha, 10), 0); }, {{SC_FTLET_INSERT_ROW, 62 + L}}},
      {"an item appended",
       [&] {
         ASSERT_EQ(put(alpha, 20), 0);
         const Bytes& m = sent.back();
         EXPECT_EQ(at<int16_t>(m, 60), 1) << "item index";
         EXPECT_EQ(at<int64_t>(m, 62), 20) << "row position";
         EXPECT_EQ(at<int16_t>(m, 70), 1) << "occurrence count";
       },
       {{SC_FTLET_APPEND_ITEM, 72}}},
      {"a delete marks the item",
       [&] {
         ASSERT_EQ(ftlet_delete(store_, alpha.data(), static_cast<int>(alpha.size()), 20), 0);
         EXPECT_EQ(at<int16_t>(sent.back(), 60), 1) << "item index";
       },
       {{SC_FTLET_DELETE_ITEM, 62}}},
  };
  run_cases(cases);
  {
    Bytes e = copy_entry();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(ft_nitems(e.data()), 2) << "the item count kept";
    EXPECT_EQ(ft_stored(e.data(), 1), -20 - 2) << "position p kept as -p - 2";
  }
  // A full entry takes an item in order: its last item moves to a new entry.
  for (int64_t pos = 30; pos < 30 + 2 * FT_MAX_ITEMS; pos += 2) ASSERT_EQ(put(alpha, pos), 0);
  drain();
  sent.clear();
  ASSERT_EQ(put(alpha, 31), 0);
  EXPECT_EQ(taken(), (std::vector<std::pair<int, size_t>>{{SC_FTLET_INSERT_ITEM, 72}, {SC_FTLET_INSERT_ROW, 62 + L}}));
  drain();
  expect_equal_copy("insert into a full entry");

  // Long words until the leaves split and the root grows: the split insert
  // ends with its row, no key count.
  int splits = 0, first_n = -1, longest = 0;
  for (int k = 0; k < 3000 && (first_n < 0 || longest <= first_n); k++) {
    sent.clear();
    std::string w = "w" + std::to_string(100000 + k) + std::string(300, 'q');
    ASSERT_EQ(put(w, k), 0);
    for (const Bytes& m : sent) {
      if (sync_code_of(head(m)) != SC_FTLET_SPLIT_INSERT) continue;
      splits++;
      int32_t n = at<int32_t>(m, 56);
      EXPECT_EQ(at<uint16_t>(m, 60), 4u * static_cast<uint32_t>(n));
      size_t row_at = 62 + 4 * static_cast<size_t>(n) + 4;
      EXPECT_EQ(m.size(), row_at + 2 + at<uint16_t>(m, row_at)) << "the row last";
      if (first_n < 0) first_n = n;
      longest = std::max(longest, static_cast<int>(n));
    }
    if (k % 50 == 0) drain();
  }
  EXPECT_GT(splits, 1);
  EXPECT_GT(longest, first_n) << "a split under a grown root";
  EXPECT_EQ(blk_kind(reinterpret_cast<const Block*>(block(store_, 0).data())), FT_UPPER);
  drain();
  expect_equal_copy("full-text splits and root growth");
  EXPECT_EQ(ftlet_get_irow_num(copy_), ftlet_get_irow_num(store_));

  // The split halves, which nothing sends today.
  expect_split_halves(SC_FTLET_SPLIT1, SC_FTLET_SPLIT2, [&](const Block* b2) {
    sync_ftlet_split1(store_, 2, 3, 1);
    sync_ftlet_split2(store_, 2, b2);
  });
  EXPECT_EQ(dsync_failed_num(), 0);
}

TEST_F(TabletMirrorTest, RtreeChangesLeaveTheCopyEqualToTheMajor) {
  const int64_t failed_before = dsync_failed_num();
  auto entry = [](int k) {
    double x = (k * 37) % 1000, y = (k * 91) % 1000;
    return RtLRow{Rect{x, y, x + k % 7, y + k % 5}, static_cast<uint64_t>(k) + 1};
  };
  // Every R-tree message of one insert carries one LSN, in the header and
  // as the body's last field.
  auto one_lsn = [&](uint64_t& lsn) {
    lsn = 0;
    for (const Bytes& m : sent) {
      int code = sync_code_of(head(m));
      if (code < SC_RT_INIT || code > SC_RT_SPLIT) continue;
      uint64_t body = at<uint64_t>(m, m.size() - 8);
      EXPECT_EQ(head(m)->lsn, body) << "message " << code;
      if (lsn == 0) lsn = body;
      EXPECT_EQ(body, lsn) << "message " << code;
    }
  };
  int k = 0;
  const size_t image = 56 + 2 + 1 + 2 + static_cast<size_t>(g_blk_size), ctl = 56 + 2 + 2 + 4 + 4 + 8;
  std::vector<Case> cases = {
      {"the first entry",
       [&] {
         RtLRow e = entry(k++);
         ASSERT_EQ(rtlet_insert(store_, &e), 0);
       },
       {{SC_RT_INIT, 56 + 2 + 2 + 40 + 8}}},
      {"a second entry",
       [&] {
         RtLRow e = entry(k++);
         ASSERT_EQ(rtlet_insert(store_, &e), 0);
         const Bytes& m = sent.back();
         EXPECT_EQ(at<int16_t>(m, 58), 1) << "slot: the leaf's count before";
         EXPECT_EQ(at<uint16_t>(m, 60), 40u);
         EXPECT_EQ(0, memcmp(m.data() + 62, &e, sizeof e));
         EXPECT_EQ(at<uint64_t>(m, 102), store_lsn(store_)) << "the LSN the insert counted";
       },
       {{SC_RT_INSERT, 56 + 54}}},
      {"a removal: the leaf's image and the control fields",
       [&] {
         RtLRow e = entry(0);
         ASSERT_EQ(rtlet_delete(store_, &e), 0);
       },
       {{SC_BLOCK_DATA, image}, {SC_STORE_CTL, ctl}}},
  };
  run_cases(cases);
  // Inserts until a root split and then a split below the new root with
  // bounds widened on the way down.
  int splits = 0, bounds = 0, deepest = 0;
  for (int guard = 0; guard < 4000 && (bounds == 0 || deepest < 4); guard++) {
    sent.clear();
    RtLRow e = entry(k++);
    ASSERT_EQ(rtlet_insert(store_, &e), 0);
    uint64_t lsn;
    one_lsn(lsn);
    for (const Bytes& m : sent) {
      int code = sync_code_of(head(m));
      if (code == SC_RT_SET_BOUND) {
        bounds++;
        EXPECT_EQ(m.size(), 56u + 46) << "set-bound body";
        EXPECT_EQ(at<uint16_t>(m, 60), 32u);
      }
      if (code == SC_RT_SPLIT) {
        splits++;
        int32_t n = at<int32_t>(m, 56);
        EXPECT_EQ(at<uint16_t>(m, 60), 4u * static_cast<uint32_t>(n));
        EXPECT_EQ(m.size(), 56 + 4 + 2 + 4 * static_cast<size_t>(n) + 2 + 2 + 40 + 8);
        deepest = std::max(deepest, static_cast<int>(n));
      }
    }
    if (guard % 40 == 0) drain();
  }
  EXPECT_GT(splits, 1);
  EXPECT_GT(bounds, 0);
  EXPECT_GE(deepest, 4) << "a split under a grown root";
  drain();
  expect_equal_copy("R-tree splits");
  // Removals over the whole tree.
  for (int j = 1; j < k; j += 5) {
    RtLRow e = entry(j);
    ASSERT_EQ(rtlet_delete(store_, &e), 0);
  }
  drain();
  expect_equal_copy("removals");
  EXPECT_EQ(copy_->root_blk_no, store_->root_blk_no);
  int64_t on_copy = -1, on_major = -2;
  EXPECT_TRUE(rtlet_check(copy_, &on_copy));
  EXPECT_TRUE(rtlet_check(store_, &on_major));
  EXPECT_EQ(on_copy, on_major);
  EXPECT_EQ(dsync_failed_num(), failed_before);
}

TEST_F(TabletMirrorTest, AChangeServedForAnotherNodeTravelsPlain) {
  mc_free(get_btlet_info(0, store_number(store_), 1));
  drain();
  auto before = answers();
  Bytes e = bt_entry(1, 1, 20);
  curr_thd()->serving_remote = 1;
  sent.clear();
  ASSERT_EQ(bt_insert(e), 0);
  EXPECT_EQ(taken(), (std::vector<std::pair<int, size_t>>{{SC_BTLET_INSERT, 62 + e.size()}}));
  curr_thd()->serving_remote = 0;
  drain();
  expect_equal_copy("insert served");
  EXPECT_EQ(answers(), before) << "no answer expected nor had";
}

// Lines that have applied all they were given get no barrier item: a barrier
// over idle lines returns at once, with no thread stepping them, and one over
// a line holding a change waits for that line alone.
TEST_F(TabletMirrorTest, ABarrierWaitsForTheBusyLinesOnly) {
  ASSERT_TRUE(sync_barrier());
  sent.clear();
  mc_free(get_btlet_info(0, store_number(store_), 1));
  ASSERT_EQ(sent.size(), 1u);
  // This thread is the lines' only stepper, from a little after the barrier
  // began: the change, then (unless the barrier came after it) the barrier
  // item of its line; the other lines never see one.
  std::atomic<int> steps{0}, result{-1}, seen{-1};
  std::thread waiter([&] {
    bool ok = sync_barrier();
    seen.store(steps.load());
    result.store(ok ? 1 : 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int guard = 0; guard < 1000000 && result.load() < 0; guard++)
    for (int i = 0; i < dsync_line_num(); i++)
      if (dsync_line_step(i, 0)) steps++;
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_GE(seen.load(), 1) << "the barrier returned before the change was applied";
  EXPECT_LE(steps.load(), 2) << "idle lines got barrier items";
  expect_equal_copy("empty tree");
  ASSERT_TRUE(sync_barrier());
}

TEST_F(TabletMirrorTest, RefusedChangesTurnTheCopyInvalid) {
  mc_free(get_btlet_info(0, store_number(store_), 1));
  drain();
  // A message of code with the body fields, to target.
  auto deliver = [&](int code, uint32_t target, const std::function<void(SyncMsg&)>& body) {
    SyncMsg m(store_, code, false);
    m.head()->target_store = target;
    body(m);
    m.finish();
    deliver_dsync_data(m.data(), m.size());
    drain();
  };
  struct Bad {
    const char* what;
    int code;
    uint32_t target;  // 0: a duplicate
    std::function<void(SyncMsg&)> body;
    int64_t failures;
    int state;
  };
  auto path_of = [](int words) {
    return [words](SyncMsg& m) {
      m.put_i4(words);
      std::vector<int32_t> w(static_cast<size_t>(words), 0);
      m.put_data(w.data(), 4 * words);
      m.put_i2(1);
      m.put_i2(1);
      Bytes e = bt_entry(1, 1, 10);
      m.put_data(e.data(), static_cast<int>(e.size()));
      m.put_i4(1);
    };
  };
  uint32_t no = store_number(copy_);
  std::vector<Bad> bad = {
      {"a duplicate's change without a duplicate store: dropped", SC_BTLET_DELETE, 0,
       [](SyncMsg& m) {
         m.put_i2(1);
         m.put_i2(5);
       },
       0, STO_REPLICA},
      {"a body cut short: 1138", SC_BTLET_DELETE, no, [](SyncMsg& m) { m.put_i2(1); }, 1, STO_DROPPED},
      {"a path over 80 words: 1138", SC_BTLET_SPLIT_INSERT, no, path_of(82), 1, STO_DROPPED},
      {"an R-tree path over 80 words: 1138", SC_RT_SPLIT, no,
       [](SyncMsg& m) {
         m.put_i4(82);
         std::vector<int32_t> w(82, 0);
         m.put_data(w.data(), 4 * 82);
         m.put_i2(0);
         RtLRow e{};
         m.put_data(&e, sizeof e);
         m.put_ui8(1);
       },
       1, STO_DROPPED},
      {"an R-tree entry of 39 bytes: 1138", SC_RT_INSERT, no,
       [](SyncMsg& m) {
         m.put_i2(0);
         m.put_i2(0);
         uint8_t e[39] = {};
         m.put_data(e, sizeof e);
         m.put_ui8(1);
       },
       1, STO_DROPPED},
      {"a full-text change for a duplicate: 847, no copy marked", SC_FTLET_DELETE_ITEM, 0,
       [](SyncMsg& m) {
         m.put_i2(1);
         m.put_i2(0);
         m.put_i2(0);
       },
       1, STO_REPLICA},
      {"a delete of an empty slot: 17", SC_BTLET_DELETE, no,
       [](SyncMsg& m) {
         m.put_i2(1);
         m.put_i2(5);
       },
       1, STO_DROPPED},
  };
  for (const Bad& c : bad) {
    set_store_state_bits(copy_, STO_REPLICA);
    int64_t before = dsync_failed_num();
    deliver(c.code, c.target, c.body);
    EXPECT_EQ(dsync_failed_num() - before, c.failures) << c.what;
    EXPECT_EQ(store_state(copy_), c.state) << c.what;
  }
}

}  // namespace
