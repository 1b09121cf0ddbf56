// Full-text indexes over global stores on a single node with small tablets:
// rows whose words overflow one tablet split it (again and again) and every
// word and prefix still finds exactly its rows; a rolled-back transaction
// takes its items out of the tablets the splits moved them to; the undo of
// a removal at the commit puts one item back, also when applied twice; a
// repeated split announcement changes nothing; a stale split request does
// nothing. A new index built sorted (in memory and through spilled runs)
// holds, item for item, what a build row by row holds.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/btree_internal.h"
#include "storage/btree_undo.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/lbuff.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/type_ids.h"

namespace {

using cells::record_of;
using cells::text_cell;

using Ids = std::set<long long>;

class FtIndexTest : public IndexedTableTest {
 protected:
  FtIndexTest() : IndexedTableTest(16) {}
  void set_up_managers() override {
    IndexedTableTest::set_up_managers();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    checkpoint();
    start_checkpoints();
    x_ = add_index("FT_T", false, 0, TYPE_CHAR, 1, [](Index* x) {
      x->index_type = 2;
      x->word_len = 2;
    });
  }
  int tablets() { return x_->btlets[0].count; }
  Ids find(const std::string& w) {
    XVector1K<long long> v = ftidx_find_prefix(x_, w.data(), static_cast<int>(w.size()));
    Ids out;
    for (int i = 0; i < v.count; i++) out.insert(v[i]);
    v.clear();
    return out;
  }
  // Live items of the word at pos over every tablet (not made distinct).
  int live_items(const std::string& w, long long pos) {
    int n = 0;
    for (const Tablet& t : pick_ftlets(x_, 0, w.data(), static_cast<int>(w.size()))) {
      XVector1K<long long> v;
      ftlet_get_rowposs(get_store(t.store), w.data(), static_cast<int>(w.size()), v);
      for (int i = 0; i < v.count; i++) n += v[i] == pos;
      v.clear();
    }
    return n;
  }
  void put(const std::string& text, uint64_t pos) { insert_ftidx(x_, record_of({text_cell(text)}), pos); }

  // Words of 16 to 40 upper-case letters over a small alphabet, so that
  // many share prefixes and a few thousand fill several tablets.
  static std::vector<std::string> vocabulary(std::mt19937& rng, int n) {
    std::set<std::string> words;
    while (static_cast<int>(words.size()) < n) {
      std::string w;
      int len = 16 + static_cast<int>(rng() % 25);
      for (int i = 0; i < len; i++) w += static_cast<char>('A' + rng() % 5);
      words.insert(w);
    }
    return {words.begin(), words.end()};
  }

  Index* x_ = nullptr;
};

TEST_F(FtIndexTest, RowsOverflowingATabletSplitItAndEveryWordFindsItsRows) {
  std::mt19937 rng(42);
  std::vector<std::string> voc = vocabulary(rng, 3000);
  std::map<std::string, Ids> model;
  for (long long pos = 1; pos <= 2000; pos++) {
    std::string text;
    for (int k = 0; k < 4; k++) {
      const std::string& w = voc[rng() % voc.size()];
      text += w + " ";
      model[w].insert(pos);
    }
    put(text, static_cast<uint64_t>(pos));
  }
  ASSERT_GT(tablets(), 3) << "the load must overflow one tablet several times";
  // Each tablet's low word is above the one before.
  for (int i = 1; i < tablets(); i++) {
    auto* a = reinterpret_cast<const Ftlet*>(x_->btlets[0].items[i - 1]);
    auto* b = reinterpret_cast<const Ftlet*>(x_->btlets[0].items[i]);
    EXPECT_LT(ft_word_cmp(a->word, a->len, b->word, b->len), 0) << i;
  }
  for (const auto& [w, ids] : model) ASSERT_EQ(find(w), ids) << w;
  // Prefixes: the union of the rows of the words beginning with them,
  // including prefixes of tablet boundaries.
  std::vector<std::string> prefixes = {"A", "AB", "CC", "EDA", "BBBB"};
  for (int i = 1; i < tablets(); i++) {
    auto* d = reinterpret_cast<const Ftlet*>(x_->btlets[0].items[i]);
    std::string low(reinterpret_cast<const char*>(d->word), d->len);
    prefixes.push_back(low.substr(0, 3));
    prefixes.push_back(low);
  }
  for (const std::string& p : prefixes) {
    Ids want;
    for (const auto& [w, ids] : model)
      if (w.compare(0, p.size(), p) == 0) want.insert(ids.begin(), ids.end());
    EXPECT_EQ(find(p), want) << p;
  }
}

TEST_F(FtIndexTest, ARolledBackTransactionTakesItsItemsFromEverySplitTablet) {
  std::mt19937 rng(7);
  std::vector<std::string> voc = vocabulary(rng, 3000);
  for (long long pos = 1; pos <= 200; pos++) put(voc[pos % voc.size()], static_cast<uint64_t>(pos));
  commit_trans(ctl_);
  begin_trans(false);
  int before = tablets();
  for (long long pos = 1000; pos < 3000; pos++) {
    const std::string& w = voc[rng() % voc.size()];
    put(w + " " + voc[rng() % voc.size()] + " " + voc[rng() % voc.size()], static_cast<uint64_t>(pos));
  }
  ASSERT_GT(tablets(), before + 1);
  rollback_trans(ctl_);
  begin_trans(false);
  for (const std::string& w : voc) {
    Ids got = find(w);
    EXPECT_TRUE(got.empty() || *got.rbegin() < 1000) << w << " keeps a rolled-back row";
  }
  for (long long pos = 1; pos <= 200; pos++) EXPECT_EQ(find(voc[pos % voc.size()]).count(pos), 1u) << pos;
}

TEST_F(FtIndexTest, UndoOfARemovalPutsOneItemBackAlsoWhenRepeated) {
  put("ALPHA BETA", 5);
  commit_trans(ctl_);
  begin_trans(false);
  uint32_t g = x_->btlets[0].head;
  std::vector<uint8_t> buf(sizeof(UFtIdxEntry) + 5);
  auto* u = reinterpret_cast<UFtIdxEntry*>(buf.data());
  u->u.type = UT_FTIDX_DEL;
  u->gsto = g;
  u->pos = 5;
  u->len = 5;
  memcpy(u + 1, "ALPHA", 5);
  struct Case {
    const char* what;
    bool removed;  // the removal ran before the undo
  } cases[] = {{"removed", true}, {"never removed", false}};
  for (const Case& c : cases) {
    if (c.removed) {
      Store* s = get_store(pick_ftlets(x_, 0, "ALPHA", 5)[0].store);
      ASSERT_EQ(ftlet_delete(s, "ALPHA", 5, 5), 0);
      EXPECT_EQ(live_items("ALPHA", 5), 0);
    }
    EXPECT_NE(undo_ftidx_del(&u->u), 0) << c.what;
    EXPECT_NE(undo_ftidx_del(&u->u), 0) << c.what;
    EXPECT_EQ(live_items("ALPHA", 5), 1) << c.what;
    EXPECT_EQ(live_items("BETA", 5), 1) << c.what;
  }
  // Nothing of the word anywhere: applied, nothing to put back.
  memcpy(u + 1, "OMEGA", 5);
  EXPECT_NE(undo_ftidx_del(&u->u), 0);
  EXPECT_EQ(live_items("OMEGA", 5), 0);
}

TEST_F(FtIndexTest, ARepeatedAnnouncementAndAStaleSplitChangeNothing) {
  std::mt19937 rng(3);
  std::vector<std::string> voc = vocabulary(rng, 3000);
  for (long long pos = 1; pos <= 3000; pos++) put(voc[pos - 1], static_cast<uint64_t>(pos));
  ASSERT_GT(tablets(), 1);
  int n = tablets();
  uint32_t g = reinterpret_cast<const Ftlet*>(x_->btlets[0].items[0])->gsto_no;
  GStore a{}, b{};
  ASSERT_TRUE(get_gstore(g, a));
  ASSERT_TRUE(get_gstore(a.next_no, b));
  add_new_split_ftlet(x_, 0, g, reinterpret_cast<const Ftlet*>(x_->btlets[0].items[1]), a, b);
  EXPECT_EQ(tablets(), n);
  // The split count moved on: a request made with an older count is late.
  ASSERT_GT(gsto_split(a), 0);
  sys_split_ftlet(1, 50, x_->index_id, 0, x_->btlets[0].head, g, static_cast<uint32_t>(gsto_split(a) - 1), 1);
  EXPECT_EQ(tablets(), n);
  append_new_ftlet(x_, 0, reinterpret_cast<const Ftlet*>(x_->btlets[0].items[n - 1]));
  EXPECT_EQ(tablets(), n);
  // Announcements from another node naming a slot the index lacks.
  const auto* d = reinterpret_cast<const Ftlet*>(x_->btlets[0].items[1]);
  for (int slot : {-1, 1, 1000}) {
    add_new_split_ftlet(x_, slot, g, d, a, b);
    append_new_ftlet(x_, slot, d);
  }
  EXPECT_EQ(tablets(), n);
}

// ---- The sorted build of a new index.

// A live item of a tablet, in walk order.
struct Item {
  std::string word;
  int64_t pos;
  bool operator==(const Item& o) const { return word == o.word && pos == o.pos; }
};

class FtBuildTest : public FtIndexTest {
 protected:
  // Spilled runs go to spill files: a temporary space and the large-block pool.
  void SetUp() override {
    FtIndexTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(make_space("TEMP", TEMP_SPACE, 16), nullptr);
    init_lbuff_mgr(4);
    init_tmp_store_mgr();
  }
  void TearDown() override {
    reset_tmp_store_mgr();
    exit_lbuff_mgr();
    FtIndexTest::TearDown();
  }
  void statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    fn();
    end_command();
  }
  Index* new_index() {
    return add_index("FT_B", false, 0, TYPE_CHAR, 1, [](Index* x) {
      x->index_type = 2;
      x->word_len = 2;
    });
  }
  // Every live item of the index, tablet by tablet along their leaf
  // chains; checks the entry and tablet shape on the way.
  std::vector<Item> walk(Index* x, int max_items) {
    std::vector<Item> out;
    const BtletList& l = x->btlets[0];
    for (int t = 0; t < l.count; t++) {
      auto* d = reinterpret_cast<const Ftlet*>(l.items[t]);
      std::string low(reinterpret_cast<const char*>(d->word), d->len);
      if (t == 0) {
        EXPECT_EQ(low, "") << "the first tablet has the empty low word";
      }
      uint16_t node;
      uint32_t store, split;
      get_major_info(d->gsto_no, node, store, split);
      Store* s = get_store(store);
      int blk = 1;
      bool first = true;
      for (int pages = 0; blk > 0 && pages < blks_per_chunk(); pages++) {
        Buffer* b = bt::latch(s, blk, LOCK_S, 0);
        for (int i = 0; i < blk_count(b->block); i++) {
          const uint8_t* r = bt::entry(s, blk, b->block, i);
          std::string w(reinterpret_cast<const char*>(r + 2), ft_wlen(r));
          if (first && t > 0) {
            EXPECT_EQ(w, low) << "a tablet starts with its low word";
          }
          first = false;
          EXPECT_LE(ft_nitems(r), max_items) << w;
          for (int k = 0; k < ft_nitems(r); k++)
            if (ft_stored(r, k) >= 0) out.push_back(Item{w, ft_stored(r, k)});
        }
        int next = blk_get<int16_t>(b->block, BLK_NEXT);
        bt::release(b);
        blk = next;
      }
    }
    return out;
  }
};

// Documents whose words follow a steep spread over a small vocabulary (a few
// words in most rows, so their items span entries and tablets), with
// repeated words, NULL and empty texts, a word too long to index and words
// that are prefixes of others; the sorted build gives the items of the
// build row by row, with every memory bound, and the tablets rotate.
TEST_F(FtBuildTest, SortedBuildHoldsTheItemsOfARowByRowBuild) {
  std::mt19937 rng(11);
  std::vector<std::string> voc = vocabulary(rng, 300);
  voc.push_back("AB");
  voc.push_back("ABA");
  table_.indexes = nullptr;  // the rows come before the indexes
  for (int k = 0; k < 2000; k++) {
    std::string text;
    if (k % 97 == 5) {
      text = "";
    } else {
      for (int j = 0; j < 12; j++) {
        double u = std::uniform_real_distribution<double>(0, 1)(rng);
        text += voc[static_cast<size_t>(u * u * u * static_cast<double>(voc.size()))] + " ";
      }
      if (k % 50 == 0) text += std::string(1100, 'Q') + " AB AB";
    }
    Record* r = k % 89 == 3 ? record_of({QVVar{}}) : record_of({text_cell(text)});
    statement([&] { insert_heap_table(&table_, r, 0); });
  }
  Index* row_by_row = new_index();
  row_by_row->valid = false;
  visit_table_rows(&table_, -1, [&](const Row* row, uint64_t pos) { insert_ftidx(row_by_row, row, pos); });
  row_by_row->valid = true;
  // Rows of a word that a split spread over two tablets are not in position
  // order along the tablets: later ones go to the first.
  std::vector<Item> want = walk(row_by_row, FT_MAX_ITEMS);
  std::sort(want.begin(), want.end(), [](const Item& a, const Item& b) {
    int c = ft_word_cmp(reinterpret_cast<const uint8_t*>(a.word.data()), static_cast<int>(a.word.size()),
                        reinterpret_cast<const uint8_t*>(b.word.data()), static_cast<int>(b.word.size()));
    return c ? c < 0 : a.pos < b.pos;
  });
  ASSERT_GT(want.size(), 8000u);

  int64_t saved = g_ftidx_build_mem;
  struct Case {
    const char* what;
    int64_t mem;
  } cases[] = {{"in memory", int64_t{1} << 30}, {"spilled runs", 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ftidx_build_mem = c.mem;
    Index* x = new_index();
    x->valid = false;
    int e = cells::raised([&] { build_fulltext_index(x); });
    g_ftidx_build_mem = saved;
    ASSERT_EQ(e, 0) << curr_thd()->err_text;
    ASSERT_TRUE(x->valid);
    EXPECT_GT(x->btlets[0].count, 3) << "the tablets rotate";
    std::vector<Item> got = walk(x, 24);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_TRUE(got[i] == want[i]) << i << ": " << got[i].word << " " << got[i].pos << " against " << want[i].word
                                     << " " << want[i].pos;
    // Look-ups route across the tablets; the index takes rows afterwards.
    for (const std::string& p : {std::string("AB"), voc[0], voc[0].substr(0, 3), std::string("A")}) {
      XVector1K<long long> a = ftidx_find_prefix(x, p.data(), static_cast<int>(p.size()));
      XVector1K<long long> b = ftidx_find_prefix(row_by_row, p.data(), static_cast<int>(p.size()));
      ASSERT_EQ(a.count, b.count) << p;
      for (int i = 0; i < a.count; i++) ASSERT_EQ(a[i], b[i]) << p;
      a.clear();
      b.clear();
    }
    statement([&] { insert_ftidx(x, record_of({text_cell(voc[0] + " NEWWORD")}), 1); });
    std::string w = voc[0];
    XVector1K<long long> v = ftidx_find_prefix(x, w.data(), static_cast<int>(w.size()));
    EXPECT_EQ(v.count > 0 ? v[0] : -1, 1);
    v.clear();
  }
}

}  // namespace
