// Full-text indexes over global stores on a single node with small tablets:
// rows whose words overflow one tablet split it (again and again) and every
// word and prefix still finds exactly its rows; a rolled-back transaction
// takes its items out of the tablets the splits moved them to; the undo of
// a removal at the commit puts one item back, also when applied twice; a
// repeated split announcement changes nothing; a stale split request does
// nothing.
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/btree_undo.h"
#include "storage/ft_index.h"
#include "storage/ftlet.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/store.h"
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
}

}  // namespace
