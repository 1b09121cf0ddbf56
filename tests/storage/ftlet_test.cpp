// Full-text tablets in real local stores of a small node database: the empty
// tree, prefix look-ups over leaves, appends, inserts into full entries,
// delete marks, splits up to a root split, the full tablet, random inserts
// and deletes against an in-memory multimap, replay of records 62-69 onto an
// empty store (twice), the single-record replay rules and the copy-side
// appliers on a replica.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "cluster/local_cluster.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/dsync.h"
#include "storage/ft_split.h"
#include "storage/ft_voc.h"
#include "storage/ftlet.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "tests/storage/db_fixture.h"
#include "tests/storage/mirror_loop.h"
#include "tests/support/runtime.h"
#include "trans/dsync_apply.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"


namespace {

// Puts words with row positions into a full-text tablet, deletes them and looks them up by prefix,
// checking the items found, the raw page entries and the log records written. Tablet tests begin
// with low_word(), because the first get_ftlet_info call on a fresh store builds the tree. Logged
// records are replayed onto a second store, or changes are followed by a replica, and tree_image
// then compares the pages of both. The tests at the end use the same fixture for vocabulary files
// and the document-token built-ins.
constexpr uint32_t GSTO = 9;

// Flushes first so that records just written can be read back. read_xdata moves pos on and gives
// null at the end of the log. The type sits in the first two bytes, low byte first. The filter
// relies on the full-text types forming one unbroken range; records of other parts are passed
// over.
std::vector<int> records_from(uint64_t pos) {
  flush_redo_log(0);
  std::vector<int> out;
  while (XData* d = read_xdata(1, pos)) {
    int t = d->bytes[0] | d->bytes[1] << 8;
    if (t >= XT_FT_NEW_INIT && t <= XT_FTLET_DEL_ITEM) out.push_back(t);
    mc_free(d);
  }
  return out;
}

// Keeps whole records, not just their types. pos belongs to the caller and is left behind the last
// record read, so the next call goes on from there.
void collect_records(uint64_t& pos, std::vector<std::vector<uint8_t>>& out) {
  flush_redo_log(0);
  while (XData* d = read_xdata(1, pos)) {
    int t = d->bytes[0] | d->bytes[1] << 8;
    if (t >= XT_FT_NEW_INIT && t <= XT_FTLET_DEL_ITEM) out.emplace_back(d->bytes, d->bytes + d->length);
    mc_free(d);
  }
}

// Gives null for a type outside the full-text range; the replay test asserts on that before it
// calls the function.
int (*replayer(int type))(XItem*) {
  switch (type) {
    case XT_FT_NEW_INIT: return redo_ft_new_init;
    case XT_FT_ROOT: return redo_ft_root;
    case XT_FT_INSERT_ROW: return redo_ft_insert_row;
    case XT_FTLET_SPLIT1: return redo_ftlet_split1;
    case XT_FTLET_SPLIT2: return redo_ftlet_split2;
    case XT_FT_APPEND_ITEM: return redo_ft_append_item;
    case XT_FT_INSERT_ITEM: return redo_ft_insert_item;
    case XT_FTLET_DEL_ITEM: return redo_ftlet_del_item;
  }
  return nullptr;
}

// The Word points into s and owns nothing, so s has to outlive it.
Word word_of(const std::string& s, uint16_t count = 1) { return Word{s.data(), static_cast<uint32_t>(s.size()), count}; }

class FtletTest : public DbTest {
 protected:
  void SetUp() override {
    qvtest::start_lock_runtime();
    DbTest::SetUp();
    saved_chunk_ = g_chunk_size;
    // Set before the database and the space are made and put back after DbTest::TearDown, so the
    // stores see one chunk size all their life.
    g_chunk_size = 256 * g_blk_size;
    make_store_db();
    data_ = make_space("DATA1", DATA_SPACE, 64);
    ASSERT_NE(data_, nullptr);
    ctl_ = take_trans_ctl();
    bind_trans(ctl_);
    begin_trans(false);
    store_ = create_store(GSTO, 0, STO_MAJOR, 0, 0, data_->space_id);
  }
  void TearDown() override {
    // The mirror is taken off before the transaction is cleaned up, so that nothing done from here
    // on is sent to the replica.
    if (mirrored_) {
      store_->mirror_nid[0] = 0;
      g_dsync_hooks = saved_hooks_;
    }
    clean_trans(ctl_);
    give_back_trans_ctl(ctl_);
    DbTest::TearDown();
    g_chunk_size = saved_chunk_;
  }
  // Besides reading the low word, this builds the tree of a fresh store: the first call makes root
  // and leaf and logs XT_FT_NEW_INIT, later calls only read.
  std::string low_word() {
    Ftlet* d = get_ftlet_info(0, store_number(store_));
    EXPECT_EQ(d->gsto_no, GSTO);
    std::string w(reinterpret_cast<const char*>(d->word), d->len);
    mc_free(d);
    return w;
  }
  int put(const std::string& w, int64_t pos, uint16_t count = 1) {
    Word x = word_of(w, count);
    return ftlet_insert_item(store_, &x, pos);
  }
  int del(const std::string& w, int64_t pos) { return ftlet_delete(store_, w.data(), static_cast<int>(w.size()), pos); }
  // Results keep the order in which the tablet gives them, and repeats stay in. Without a store
  // argument it looks in store_.
  std::vector<long long> look(const std::string& w, Store* s = nullptr) {
    XVector1K<long long> out;
    ftlet_get_rowposs(s ? s : store_, w.data(), static_cast<int>(w.size()), out);
    std::vector<long long> v;
    for (int i = 0; i < out.count; i++) v.push_back(out[i]);
    out.clear();
    return v;
  }
  // Copies the page under a shared lock and releases it, so callers can look at the bytes without
  // holding a buffer. blk counts within the store; space_blk turns it into the block number of the
  // space.
  static std::vector<uint8_t> page(Store* s, int blk) {
    Buffer* b = lock_space_buff(store_space(s), bt::space_blk(s, blk), LOCK_S, 0);
    std::vector<uint8_t> out(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
    unlock_buff(b, REUSE_LAST);
    return out;
  }
  std::vector<uint8_t> page(int blk) { return page(store_, blk); }
  // The pointer is good only while the vector lives. A call such as blk(page(a)) inside a larger
  // expression works because the temporary lasts until the whole expression ends.
  static const Block* blk(const std::vector<uint8_t>& p) { return reinterpret_cast<const Block*>(p.data()); }
  static const uint8_t* slot_entry(const std::vector<uint8_t>& p, int i) {
    return p.data() + slot_off(bt::slot_word(blk(p), i));
  }
  // Items of the leaf entry at (blk, slot) as stored.
  std::vector<int64_t> items(int b, int slot) {
    // Values come back as stored, so a deleted position p shows as -p - 2, unlike in look, which
    // leaves it out.
    auto p = page(b);
    const uint8_t* r = slot_entry(p, slot);
    std::vector<int64_t> v;
    for (int i = 0; i < ft_nitems(r); i++) v.push_back(ft_stored(r, i));
    return v;
  }
  std::string word_at(int b, int slot) {
    auto p = page(b);
    const uint8_t* r = slot_entry(p, slot);
    // The word's bytes start two bytes into a leaf entry.
    return std::string(reinterpret_cast<const char*>(r + 2), ft_wlen(r));
  }
  // Every page as (kind, next, entries).
  static std::vector<std::string> tree_image(Store* s) {
    // Entries are taken in slot order with their bytes, but the LSN and the place of an entry
    // within its page are left out. Pages that hold the same entries in a different layout
    // therefore compare equal.
    std::vector<std::string> out;
    for (int b = 0; b <= store_hot_blk(s); b++) {
      auto p = page(s, b);
      std::string img = std::to_string(blk_kind(blk(p))) + "/" + std::to_string(blk_get<int16_t>(blk(p), BLK_NEXT));
      for (int i = 0; i < blk_count(blk(p)); i++) {
        uint32_t w = bt::slot_word(blk(p), i);
        img += "|" + std::string(reinterpret_cast<const char*>(p.data() + slot_off(w)), slot_len(w));
      }
      out.push_back(img);
    }
    return out;
  }

  Tablespace* data_ = nullptr;
  TransCtl* ctl_ = nullptr;
  Store* store_ = nullptr;
  int saved_chunk_ = 0;
  DsyncHooks saved_hooks_{};
  // Set once the mirror hooks are replaced; TearDown restores saved_hooks_ only then.
  bool mirrored_ = false;
};

TEST_F(FtletTest, FreshTabletHasOneEmptyLeafEntry) {
  uint64_t from = xlog_put_pos.load();
  EXPECT_EQ(low_word(), "");
  EXPECT_EQ(records_from(from), std::vector<int>{XT_FT_NEW_INIT});
  auto root = page(0), leaf = page(1);
  EXPECT_EQ(blk_kind(blk(root)), FT_LOWER);
  ASSERT_EQ(blk_count(blk(root)), 1);
  EXPECT_EQ(slot_len(bt::slot_word(blk(root), 0)), 14);
  EXPECT_EQ(rd<int16_t>(slot_entry(root, 0) + FT_NL_CHILD), 1);
  EXPECT_EQ(blk_kind(blk(leaf)), FT_LEAF);
  ASSERT_EQ(blk_count(blk(leaf)), 1);
  EXPECT_EQ(slot_len(bt::slot_word(blk(leaf), 0)), 4);
  EXPECT_EQ(blk_get<int16_t>(blk(leaf), BLK_NEXT), -1);
  // This one entry is that of the empty word. It keeps slot 0 of block 1, which is why the first
  // word put into a tablet is found at slot 1 in the tests below.
  EXPECT_EQ(ftlet_get_irow_num(store_), 1u);
  EXPECT_TRUE(look("").empty());
  EXPECT_EQ(del("A", 3), err::NOT_FOUND);
  from = xlog_put_pos.load();
  EXPECT_EQ(low_word(), "");
  EXPECT_TRUE(records_from(from).empty()) << "a second call reads the tree";
}

TEST_F(FtletTest, LookUpIsByPrefixAndSkipsDeletedItems) {
  low_word();
  const struct {
    const char* w;
    int64_t pos;
  } rows[] = {{"AA", 1}, {"AB", 2}, {"ABC", 3}, {"AC", 4}, {"AB", 5}, {"B", 6}};
  // Put in mixed order on purpose: results come by word and then by position, so probe A expects
  // AA 1, AB 2 and 5, ABC 3, AC 4.
  for (auto& r : rows) ASSERT_EQ(put(r.w, r.pos), 0);
  const struct {
    const char* probe;
    std::vector<long long> want;
  } cases[] = {
      {"AB", {2, 5, 3}}, {"A", {1, 2, 5, 3, 4}}, {"ABC", {3}}, {"ABCD", {}},
      {"AD", {}},        {"", {1, 2, 5, 3, 4, 6}}, {"B", {6}}, {"C", {}},
  };
  for (auto& c : cases) EXPECT_EQ(look(c.probe), c.want) << c.probe;
  ASSERT_EQ(del("AB", 2), 0);
  EXPECT_EQ(look("AB"), (std::vector<long long>{5, 3}));
  // Slot 2 because the empty word and AA come first. Position 2 becomes -4. The shift by 2 makes
  // position 0 negative as well when it is deleted.
  EXPECT_EQ(items(1, 2), (std::vector<int64_t>{-4, 5})) << "deleted in place as -p - 2";
  EXPECT_EQ(del("AB", 2), err::NOT_FOUND) << "a deleted item never matches";
  EXPECT_EQ(put("AB", 0), 0);
  EXPECT_EQ(look("AB"), (std::vector<long long>{5, 3})) << "position 0 is never returned";
}

TEST_F(FtletTest, AppendsInsertIntoFullEntriesAndNewEntries) {
  low_word();
  ASSERT_EQ(put("W", 3), 0);
  ASSERT_EQ(put("W", 9), 0);
  uint64_t from = xlog_put_pos.load();
  ASSERT_EQ(put("W", 5, 4), 0);
  EXPECT_EQ(items(1, 1), (std::vector<int64_t>{3, 5, 9}));
  // The count passed to put reaches an item added to an existing entry; an item that opens a new
  // entry gets 1 instead, as the put of 50 shows further down.
  EXPECT_EQ(ft_value(slot_entry(page(1), 1), 1), 4) << "an appended item carries the word's count";
  flush_redo_log(0);
  {
    XData* d = read_xdata(1, from);
    ASSERT_NE(d, nullptr);
    const auto* r = reinterpret_cast<const XFtItem*>(d->bytes);
    EXPECT_EQ(r->head.type, XT_FT_APPEND_ITEM);
    // Position 5 goes between 3 and 9, hence index 1 within the entry.
    EXPECT_EQ(r->index, 1);
    EXPECT_EQ(r->pos, 5);
    mc_free(d);
  }
  // Fill the entry to 32 items ending at 40.
  std::vector<int64_t> want{3, 5, 9};
  // Adds 11 to 38, which makes 31 items with the first three. 40 becomes the 32nd and fills the
  // entry; 39 is left free.
  for (int64_t p = 11; want.size() < 31; p++) {
    ASSERT_EQ(put("W", p), 0);
    want.push_back(p);
  }
  ASSERT_EQ(put("W", 40), 0);
  want.push_back(40);
  ASSERT_EQ(items(1, 1), want);
  // Beyond the full entry's last item: a new entry after it, the full one untouched.
  from = xlog_put_pos.load();
  ASSERT_EQ(put("W", 50, 9), 0);
  EXPECT_EQ(records_from(from), std::vector<int>{XT_FT_INSERT_ROW});
  EXPECT_EQ(items(1, 1), want);
  EXPECT_EQ(items(1, 2), std::vector<int64_t>{50});
  EXPECT_EQ(ft_value(slot_entry(page(1), 2), 0), 1) << "a new entry's item carries 1";
  // Into the full entry: in order, its last item (deleted before) moves to a
  // new entry of the word and stays deleted.
  ASSERT_EQ(del("W", 40), 0);
  from = xlog_put_pos.load();
  ASSERT_EQ(put("W", 6), 0);
  // One put gives two records: the insert into the full entry, then the new entry for the item
  // pushed out of it. Replay needs them in this order.
  EXPECT_EQ(records_from(from), (std::vector<int>{XT_FT_INSERT_ITEM, XT_FT_INSERT_ROW}));
  auto got = items(1, 1);
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got[2], 6);
  EXPECT_EQ(got.back(), want[30]);
  EXPECT_EQ(word_at(1, 2), "W");
  // 40 was deleted before it moved, so it arrives as -40 - 2 = -42 and look must not bring it
  // back.
  EXPECT_EQ(items(1, 2), std::vector<int64_t>{-42});
  EXPECT_EQ(items(1, 3), std::vector<int64_t>{50});
  auto w = look("W");
  EXPECT_EQ(std::count(w.begin(), w.end(), 40), 0);
  // The 32 items of the full entry, all live now, and 50.
  EXPECT_EQ(w.size(), 33u);
  // A position in two entries of the word is marked in both.
  ASSERT_EQ(put("W", 38), 0);
  // 38 is already the last item of the full entry, so putting it again opens a new entry right
  // after that one and moves the other two on by a slot.
  EXPECT_EQ(items(1, 2), std::vector<int64_t>{38});
  ASSERT_EQ(del("W", 38), 0);
  EXPECT_EQ(items(1, 1).back(), -40);
  EXPECT_EQ(items(1, 2), std::vector<int64_t>{-40});
  EXPECT_EQ(del("W", 38), err::NOT_FOUND);
  // The empty word, the full entry, the entry with -40, the one with -42 and the one with 50.
  EXPECT_EQ(ftlet_get_irow_num(store_), 5u);
}

TEST_F(FtletTest, SplitsReachTheRootAndLookUpsFollowTheLeafChain) {
  low_word();
  // Wide words split the leaves soon; one frequent word spans leaves.
  std::multimap<std::string, int64_t> model;
  bool root_split = false;
  for (int i = 0; i < 3000; i++) {
    // FREQ gets 1000 positions; at 32 to an entry that takes at least 32 entries. The other words
    // are over 600 bytes long and fill leaves quickly.
    std::string w = i % 3 == 0 ? std::string("FREQ") : "K" + std::to_string(i % 200) + std::string(600, 'x');
    ASSERT_EQ(put(w, 1000 + i), 0) << i;
    model.emplace(w, 1000 + i);
    auto root = page(0);
    // Looked at after each put, because the two entries and the link between the halves can be
    // checked only right after the split; later splits add more entries. The root stays block 0
    // throughout.
    if (!root_split && blk_kind(blk(root)) == FT_UPPER) {
      root_split = true;
      EXPECT_EQ(blk_count(blk(root)), 2) << "a root split leaves exactly two entries";
      int a = rd<int16_t>(slot_entry(root, 0) + FT_NL_CHILD), c = rd<int16_t>(slot_entry(root, 1) + FT_NL_CHILD);
      EXPECT_EQ(blk_get<int16_t>(blk(page(a)), BLK_NEXT), c) << "the halves are linked left to right";
      EXPECT_EQ(blk_kind(blk(page(a))), FT_LOWER);
    }
  }
  EXPECT_TRUE(root_split);
  auto freq = look("FREQ");
  std::sort(freq.begin(), freq.end());
  EXPECT_EQ(freq.size(), model.count("FREQ"));
  std::vector<long long> all = look("");
  EXPECT_EQ(all.size(), model.size());
  std::vector<long long> k1 = look("K1");
  size_t want = 0;
  // The prefix K1 covers K1, K10 to K19 and K100 to K199, 111 words in all.
  for (auto& kv : model) want += kv.first.compare(0, 2, "K1") == 0;
  EXPECT_EQ(k1.size(), want);
}

TEST_F(FtletTest, FullTabletAnswers47AndSetsTheFlag) {
  low_word();
  int rc = 0, i = 0;
  for (; i < 20000 && rc == 0; i++) {
    // The numbers rise and have six digits each, so every new word sorts after those before it and
    // the tablet grows at its right end.
    rc = put(std::to_string(100000 + i) + std::string(900, 'w'), i + 1);
    if (i % 50 == 0) checkpoint();
  }
  ASSERT_EQ(rc, err::DISK_SPACE);
  EXPECT_TRUE(store_->flags2 & STO_TABLET_FULL);
  // A one-letter word is refused as well: the answer no longer depends on how much room the new
  // item needs.
  EXPECT_EQ(put("A", 1), err::DISK_SPACE) << "refused at once";
  // A delete marks the item in place and needs no new room, so it works in a full tablet.
  EXPECT_EQ(del(std::to_string(100000) + std::string(900, 'w'), 1), 0) << "deletes go on";
  set_store_state(store_number(store_), STO_REPLICA);
  // This item exists, so the answer comes from the replica state and not from a failed search.
  EXPECT_EQ(del(std::to_string(100001) + std::string(900, 'w'), 2), err::NOT_MAJOR);
  set_store_state(store_number(store_), STO_MAJOR);
}

// Random inserts and deletes of few words (many equal) against a multimap,
// checked through prefix look-ups.
TEST_F(FtletTest, RandomChangesMatchTheModel) {
  low_word();
  std::mt19937 rng(11);
  // Words that are prefixes of one another test that a probe takes in the longer words but a
  // delete touches only the exact one.
  const std::vector<std::string> words{"A", "AB", "ABC", "B", "BA", "C" + std::string(200, 'c'), "D"};
  // A multiset, because the same word and position may be put more than once and each copy is
  // stored.
  std::multiset<std::pair<std::string, int64_t>> live;
  for (int op = 0; op < 6000; op++) {
    const std::string& w = words[rng() % words.size()];
    // Position 0 is drawn too. look never returns it, so the model leaves it out there, while del
    // and ftlet_has_item do find it.
    int64_t p = rng() % 400;
    if (rng() % 4 == 0) {
      bool has = live.count({w, p}) > 0;
      ASSERT_EQ(del(w, p), has ? 0 : err::NOT_FOUND) << w << " " << p;
      // Erasing by key removes all equal pairs, just as ftlet_delete marks the position in every
      // entry of the word that has it.
      live.erase({w, p});
    } else {
      ASSERT_EQ(put(w, p), 0);
      live.insert({w, p});
    }
    if (op % 1000 == 999) checkpoint();
  }
  for (std::string probe : {"", "A", "AB", "ABC", "B", "BA", "C", "D", "E"}) {
    std::vector<long long> got = look(probe), want;
    for (auto& [w, p] : live)
      if (p > 0 && w.compare(0, probe.size(), probe) == 0) want.push_back(p);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << probe;
  }
  // The look for one item descends to its place among the word's entries.
  for (const std::string& w : words)
    for (int64_t p = 0; p < 400; p++)
      ASSERT_EQ(ftlet_has_item(store_, w.data(), static_cast<int>(w.size()), p), live.count({w, p}) > 0) << w << " " << p;
  // Marking wanted positions seeks among the entries of every word with the
  // prefix; sparse and dense wants, one wanted position past them all.
  for (std::string probe : {"", "A", "AB", "ABC", "B", "C", "D", "E"}) {
    // A set is enough here, since marking tells whether a position is present and not how often.
    std::set<int64_t> held;
    for (auto& [w, p] : live)
      if (p > 0 && w.compare(0, probe.size(), probe) == 0) held.insert(p);
    // A step of 1 asks for all 400 positions, a step of 397 for one or two, so both close and far
    // seeks are covered.
    for (int every : {1, 3, 50, 397}) {
      std::vector<int64_t> want;
      for (int64_t p = rng() % every; p < 400; p += every) want.push_back(p);
      // Stored positions end at 399, so this one is never found; added last, it keeps the list in
      // rising order.
      want.push_back(100000);
      std::vector<uint8_t> found(want.size());
      ftlet_mark_rowposs(store_, probe.data(), static_cast<int>(probe.size()), want.data(),
                         static_cast<int>(want.size()), found.data());
      for (size_t k = 0; k < want.size(); k++)
        ASSERT_EQ(found[k] != 0, held.count(want[k]) > 0) << probe << " every " << every << " at " << want[k];
    }
  }
}

TEST_F(FtletTest, ReplayOntoAnEmptyStoreRebuildsEveryPageAlsoTwice) {
  // Taken before low_word, so that the record that builds the empty tree is collected too; replay
  // onto an empty store has to start with it.
  uint64_t pos = xlog_put_pos.load();
  std::vector<std::vector<uint8_t>> recs;
  low_word();
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, int64_t>> done;
  for (int batch = 0; batch < 8; batch++) {
    for (int i = 0; i < 300; i++) {
      int k = static_cast<int>(rng() % 60);
      std::string w = "W" + std::to_string(k) + std::string(400 + 5 * k, 'z');
      int64_t p = rng() % 3000;
      if (rng() % 5 == 0 && !done.empty()) {
        auto [dw, dp] = done[rng() % done.size()];
        // The result is ignored: the chosen item may have been deleted in an earlier step.
        del(dw, dp);
      } else {
        ASSERT_EQ(put(w, p), 0);
        done.emplace_back(w, p);
      }
    }
    // Collected before the checkpoint, so the test does not depend on log records that a
    // checkpoint may make dispensable.
    collect_records(pos, recs);
    checkpoint();
  }
  // The root must have split, or the split records would be missing from the replay below.
  ASSERT_EQ(blk_kind(blk(page(0))), FT_UPPER);
  std::set<int> types;
  for (auto& r : recs) types.insert(r[0] | r[1] << 8);
  EXPECT_EQ(types, (std::set<int>{62, 63, 64, 65, 66, 67, 68, 69}));
  Store* copy = create_store(GSTO + 1, 0, STO_MAJOR, 0, 0, data_->space_id);
  ASSERT_NE(copy, nullptr);
  auto replay_all = [&] {
    for (auto& r : recs) {
      // Works on a copy of the record, since the store number is overwritten and the untouched
      // original is needed for the second run. Each of these record types holds the store number
      // at byte 16.
      std::vector<uint8_t> x = r;
      uint32_t no = store_number(copy);
      memcpy(x.data() + 16, &no, 4);
      auto* item = reinterpret_cast<XItem*>(x.data());
      auto fn = replayer(item->type);
      ASSERT_NE(fn, nullptr) << item->type;
      // A replay function answers 1 both when it changes the page and when it finds the change
      // already there, so the second run gives 1 as well.
      ASSERT_EQ(fn(item), 1) << item->type;
    }
  };
  replay_all();
  EXPECT_EQ(store_hot_blk(copy), store_hot_blk(store_));
  EXPECT_EQ(tree_image(copy), tree_image(store_));
  // The pages now carry LSNs no lower than those of the records, so each record is passed over and
  // the trees stay equal.
  replay_all();
  EXPECT_EQ(tree_image(copy), tree_image(store_)) << "replayed twice";
  EXPECT_EQ(look("W1", copy), look("W1"));
}

TEST_F(FtletTest, SingleRecordReplayRules) {
  low_word();
  ASSERT_EQ(put("W", 3), 0);
  ASSERT_EQ(put("W", 9), 0);
  uint32_t no = store_number(store_);
  uint64_t page_lsn = blk_get<uint64_t>(blk(page(1)), BLK_LSN);
  XFtItem a{};
  a.head.type = XT_FT_APPEND_ITEM;
  // The same LSN as the page has, meaning that the change counts as already applied.
  a.head.lsn = page_lsn;
  a.store_no = no;
  a.blk = 1;
  a.slot = 1;
  a.pos = 5;
  a.value = 1;
  EXPECT_EQ(redo_ft_append_item(&a.head), 1);
  EXPECT_EQ(items(1, 1), (std::vector<int64_t>{3, 9})) << "an equal LSN changes nothing";
  // Above the LSN of the store, with a gap: replay asks only for a higher number, not the next
  // one, and raises the store's LSN to it.
  a.head.lsn = store_->lsn + 3;
  EXPECT_EQ(redo_ft_append_item(&a.head), 1);
  EXPECT_EQ(items(1, 1), (std::vector<int64_t>{3, 5, 9}));
  EXPECT_EQ(store_->lsn, a.head.lsn);

  XFtDelItem d{};
  d.head.type = XT_FTLET_DEL_ITEM;
  d.head.lsn = store_->lsn + 1;
  d.store_no = no;
  d.blk = 1;
  d.slot = 1;
  // Index 2 is the item 9, which is stored as -9 - 2 = -11 once deleted.
  d.index = 2;
  EXPECT_EQ(redo_ftlet_del_item(&d.head), 1);
  // Marking is its own inverse: -(-11) - 2 is 9, so without the LSN test a second replay could
  // bring the item back.
  EXPECT_EQ(redo_ftlet_del_item(&d.head), 1);
  EXPECT_EQ(items(1, 1), (std::vector<int64_t>{3, 5, -11})) << "the LSN test stops the second";

  // 66 for a block above the last allocated one raises it.
  auto img = page(1);
  // Splits the used part of the page in two: n2 bytes of slot words at its end, four to an entry,
  // and n1 bytes from its start. The free space between them is left out of the record.
  int n2 = 4 * blk_count(blk(img)), n1 = g_blk_size - n2 - blk_free(blk(img));
  std::vector<uint8_t> rec(sizeof(XFtSplit2) + n1 + n2 + 6);
  auto* s2 = reinterpret_cast<XFtSplit2*>(rec.data());
  s2->head.type = XT_FTLET_SPLIT2;
  s2->head.lsn = store_->lsn + 1;
  s2->store_no = no;
  s2->blk = 7;
  s2->n1 = static_cast<uint16_t>(n1);
  s2->n2 = static_cast<uint16_t>(n2);
  memcpy(s2->bytes, img.data(), n1);
  memcpy(s2->bytes + n1, img.data() + g_blk_size - n2, n2);
  EXPECT_EQ(redo_ftlet_split2(&s2->head), 1);
  EXPECT_EQ(store_hot_blk(store_), 7);

  // 67 of an item the entry cannot take: a corrupt page, not a silent step.
  for (int64_t p = 20; p < 49; p++) ASSERT_EQ(put("W", p), 0);
  // Three items, one of them deleted, and the 29 from 20 to 48: a deleted item still takes up room
  // in the entry.
  ASSERT_EQ(items(1, 1).size(), 32u);
  a.head.lsn = store_->lsn + 1;
  EXPECT_EQ(raised([&] { redo_ft_append_item(&a.head); }), err::BLK_ERROR);
  FreeAllRs(curr_thd());

  // A missing store.
  a.store_no = 0x7FFFFFF0u;
  // 0 says that the store was not found, as against 1 for a record that was dealt with.
  EXPECT_EQ(redo_ft_append_item(&a.head), 0);
  d.store_no = 0x7FFFFFF0u;
  EXPECT_EQ(redo_ftlet_del_item(&d.head), 0);
}

TEST_F(FtletTest, AReplicaFollowsThroughTheCopyAppliers) {
  Store* rep = create_store(GSTO, 0, STO_REPLICA, 0, 0, data_->space_id);
  ASSERT_NE(rep, nullptr);
  {
    // The major copy's changes reach the replica as messages of this node.
    saved_hooks_ = mirror_loop::follow_on_this_node(store_, rep);
    // The hooks are in place before low_word, so the replica also receives the building of the
    // tree.
    mirrored_ = true;
  }
  low_word();
  mirror_loop::drain_lines();
  std::mt19937 rng(9);
  for (int batch = 0; batch < 6; batch++) {
    for (int i = 0; i < 300; i++) {
      std::string w = "R" + std::to_string(rng() % 60) + std::string(400 + rng() % 300, 'y');
      int64_t p = rng() % 2000;
      if (rng() % 5 == 0) del(w, p);
      else ASSERT_EQ(put(w, p), 0);
    }
    // Changes arrive as messages, so they have to be worked off before the replica's pages are
    // looked at.
    mirror_loop::drain_lines();
    checkpoint();
  }
  ASSERT_EQ(blk_kind(blk(page(0))), FT_UPPER);
  EXPECT_EQ(tree_image(rep), tree_image(store_));
  EXPECT_EQ(look("R2", rep), look("R2"));
  // The major copy ignores copy-side changes; an unknown store raises 847.
  auto before = tree_image(store_);
  on_sync_ftlet_delete_item(store_number(store_), 1, 1, 0);
  on_sync_ftlet_init(store_number(store_));
  EXPECT_EQ(tree_image(store_), before);
  EXPECT_EQ(raised([] { on_sync_ftlet_init(0x7FFFFFF0u); }), 847);
  // An insert-item beyond the entry's last item changes nothing but logs 68.
  uint64_t from = xlog_put_pos.load();
  auto rep_before = tree_image(rep);
  // 2^40 lies above all positions drawn here, which stay below 2000.
  on_sync_ftlet_insert_item(store_number(rep), 1, 1, 0, int64_t{1} << 40, 1);
  EXPECT_EQ(records_from(from), std::vector<int>{XT_FT_INSERT_ITEM});
  auto rep_after = tree_image(rep);
  EXPECT_EQ(rep_after, rep_before);
}


// ---- Vocabulary files (the loader takes the vocabulary's lock, so these
// run in the fixture's transaction).
using FtVocTest = FtletTest;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// load_vocable_table returns null and leaves its error number in the thread, whereas
// compile_vocable_table raises, so the tests read the two in different ways.
int recorded() { return curr_thd()->err_no; }

// Takes the bytes as they lie in memory, so the result is low byte first only on a little-endian
// machine.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string item(const std::string& s) { return "S" + le32(uint32_t(s.size())) + s; }

TEST_F(FtVocTest, CompiledFileHasTheExactLayout) {
  ASSERT_EQ(mkdir("QVOCA", 0770), 0);
  write_file("QVOCA/v1.TXT", "abc ABC\tab\r\n");
  compile_vocable_table("v1", false);
  // abc and ABC become one upper-case word, leaving AB and ABC: 2 words, 5 bytes, lengths 2 and 3.
  // An edge holds the child node above the low byte, which is the character: 0x141 leads to node 1
  // by A, 0x242 to node 2 by B. Each of the 4 nodes has a word index, or 0xFFFFFFFF for none, and
  // its number of edges; nodes 2 and 3 end words 0 and 1.
  std::string want = item("QovaDBMS Vocable File 1.0") + item("Vocables") + item("MB") + le32(2) + le32(5) +
                     "ABABC" + std::string("\x02\x00\x03\x00", 4) + item("Jump Table") + le32(3) +
                     le32(0x141) + le32(0x242) + le32(0x343) + le32(4) + le32(0xFFFFFFFFu) + le32(1) +
                     le32(0xFFFFFFFFu) + le32(1) + le32(0) + le32(1) + le32(1) + le32(0);
  std::string got = read_all("QVOCA/v1.VOC");
  EXPECT_EQ(got.size(), 134u);
  EXPECT_EQ(got, want);
  struct stat st;
  ASSERT_EQ(stat("QVOCA/v1.VOC", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  VocableTable* t = load_vocable_table("v1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->word_count(), 2);
  EXPECT_EQ(load_vocable_table("V1"), t) << "a name differing in ASCII case finds the cached table";
  // Compiling again writes a new file; the cached table stays.
  write_file("QVOCA/v1.TXT", "xyz");
  compile_vocable_table("v1", true);
  EXPECT_EQ(load_vocable_table("v1"), t);
  EXPECT_NE(read_all("QVOCA/v1.VOC"), got);
  // Only after unloading does the next load read the new file; until then both calls give the old
  // table.
  unload_vocable_table(t);
  VocableTable* t2 = load_vocable_table("v1");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t2->bytes.data()), 3), "XYZ");
  unload_vocable_table(t2);
}

TEST_F(FtVocTest, ErrorsOfCompileAndLoad) {
  ASSERT_EQ(mkdir("QVOCA", 0770), 0);
  EXPECT_EQ(raised([] { compile_vocable_table("none", false); }), err::VOC_NO_SOURCE);
  write_file("QVOCA/blank.TXT", "  \n\t \r\n");
  EXPECT_EQ(raised([] { compile_vocable_table("blank", false); }), err::VOC_NO_WORD);
  // Names that could leave the folder or name another file are refused.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", "", "a.b", "x y", "v1;", std::string(65, 'n')}) {
    // Compiling and loading refuse the same names but with different errors: no source for the
    // first, a missing vocabulary for the second.
    EXPECT_EQ(raised([&] { compile_vocable_table(name.c_str(), false); }), err::VOC_NO_SOURCE) << name;
    EXPECT_EQ(load_vocable_table(name.c_str()), nullptr) << name;
    EXPECT_EQ(recorded(), err::VOC_MISSING) << name;
  }
  EXPECT_EQ(load_vocable_table(nullptr), nullptr);
  // A .VOC that cannot be put in place: nothing is left behind.
  write_file("QVOCA/d.TXT", "w");
  // A directory that is not empty stands where the file should go, so the new file cannot take its
  // place.
  ASSERT_EQ(mkdir("QVOCA/d.VOC", 0770), 0);
  ASSERT_EQ(mkdir("QVOCA/d.VOC/x", 0770), 0);
  EXPECT_EQ(raised([] { compile_vocable_table("d", false); }), err::VOC_CREATE);
  // A word of 1025 bytes is left out silently; 1024 stays.
  write_file("QVOCA/long.TXT", std::string(1025, 'a') + " " + std::string(1024, 'b') + " c");
  compile_vocable_table("long", false);
  VocableTable* t = load_vocable_table("long");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->word_count(), 2);
  // Words are stored sorted, so the 1024 bytes of B come before C.
  EXPECT_EQ(t->word_len[0], 1024);
  unload_vocable_table(t);
  // Loading: missing, bad magic, counts that disagree (not cached).
  EXPECT_EQ(load_vocable_table("missing"), nullptr);
  EXPECT_EQ(recorded(), err::VOC_MISSING);
  write_file("QVOCA/bad.VOC", "X" + read_all("QVOCA/long.VOC").substr(1));
  EXPECT_EQ(load_vocable_table("bad"), nullptr);
  EXPECT_EQ(recorded(), err::VOC_FORMAT);
  write_file("QVOCA/v2.TXT", "abc ABC ab");
  compile_vocable_table("v2", false);
  // The same two words as in the layout test, so the image has the same 134 bytes and the offsets
  // below can be read off there. The damaged values contradict the rest: 4 word bytes against
  // lengths adding up to 5, child 9 among 4 nodes, word 7 of 2, or 2 edges at node 1, which makes
  // 4 in all instead of 3.
  const std::string good = read_all("QVOCA/v2.VOC");
  const struct {
    const char* what;
    size_t at;
    std::string bytes;
  } damage[] = {
      {"cut short", good.size() - 3, ""},
      {"word count", 50, le32(3)},
      {"word bytes", 54, le32(4)},
      {"edge count", 82, le32(2)},
      {"child out of range", 86, le32(0x941)},
      {"word index out of range", 102, le32(7)},
      {"node edges", 114, le32(2)},
  };
  for (auto& d : damage) {
    std::string img = good.substr(0, d.at) + d.bytes;
    // Puts the rest of the image back behind the changed bytes, so only the cut case alters the
    // length.
    if (!d.bytes.empty()) img += good.substr(d.at + d.bytes.size());
    write_file("QVOCA/v3.VOC", img);
    EXPECT_EQ(load_vocable_table("v3"), nullptr) << d.what;
    EXPECT_EQ(recorded(), err::VOC_FORMAT) << d.what;
  }
  // The same name as the damaged files, so a failure left in the cache would show here.
  write_file("QVOCA/v3.VOC", good);
  VocableTable* t3 = load_vocable_table("v3");
  ASSERT_NE(t3, nullptr) << "a file that failed was not cached";
  EXPECT_EQ(t3->nodes.size(), 4u);
  unload_vocable_table(t3);
  write_file("QVOCA/v4.VOC", good + "x");
  EXPECT_EQ(load_vocable_table("v4"), nullptr) << "bytes past the end";
}


// The document-token built-ins fill a collection of records: every token in
// text order with its offset, or each distinct one with its count.
TEST_F(FtVocTest, DocumentTokensFillACollection) {
  ASSERT_EQ(mkdir("QVOCA", 0770), 0);
  write_file("QVOCA/cn.TXT", "中国 中国人 人民 银行");
  compile_vocable_table("cn", false);
  const std::string doc = "中国人民银行 中国";
  auto run = [&](void (*fn)(QVVar*, QVVar*), const char* voc, PlsVarray* v) {
    QVVar args[4] = {}, target = {}, result = {};
    var_set_view(&args[0], voc, static_cast<uint32_t>(strlen(voc)));
    var_set_view(&args[1], doc.data(), static_cast<uint32_t>(doc.size()));
    target.len = VAR_PRESENT | VAR_OBJECT;
    target.data.ptr = v;
    // Two steps lead to the collection: the argument refers to target, and target holds the
    // object.
    args[2].len = VAR_PRESENT | VAR_REF;  // the collection by reference
    args[2].data.ptr = &target;
    var_set<int32_t>(&args[3], 4);
    // The answer says whether the function gave a result value; the tokens themselves come back in
    // the collection.
    fn(args, &result);
    return var_present(&result);
  };
  auto rows = [](PlsVarray* v) {
    std::vector<std::string> out;
    for (int i = 0; i < v->last; i++) {
      auto* r = static_cast<Record*>(v->cells[i].data.ptr);
      const QVVar* c = r->cells;
      out.push_back(std::string(static_cast<const char*>(var_bytes(&c[0])), var_len(&c[0])) + "|" +
                    std::to_string(c[1].data.i4) + "|" + std::to_string(c[2].data.i4));
    }
    return out;
  };
  PlsVarray* v1 = make_pls_varray(10, false, TYPE_RECORD);
  EXPECT_FALSE(run(ctx_doc_tokens1, "cn", v1));
  // Offsets and lengths are in bytes, three to each of these characters. 中国人 takes bytes 0 to 8,
  // and 人民 starts at 6 because the walk goes on after the shortest match, 中国. The space is byte
  // 18, so the last token starts at 19.
  EXPECT_EQ(rows(v1), (std::vector<std::string>{"中国人|0|9", "人民|6|6", "银行|12|6", "中国|19|6"}));
  PlsVarray* v2 = make_pls_varray(10, false, TYPE_RECORD);
  run(ctx_doc_tokens2, "cn", v2);
  auto got = rows(v2);
  // Sorted because the order of the distinct tokens is not part of what is checked.
  std::sort(got.begin(), got.end());
  // 中国 counts once: at the start of the text the longer 中国人 is taken in its place.
  EXPECT_EQ(got, (std::vector<std::string>{"中国|1|6", "中国人|1|9", "人民|1|6", "银行|1|6"}));
  PlsVarray* v3 = make_pls_varray(10, false, TYPE_RECORD);
  EXPECT_FALSE(run(ctx_doc_tokens1, "nosuch", v3));
  // An unknown vocabulary raises nothing: the collection stays empty and the error is recorded in
  // the thread.
  EXPECT_EQ(v3->last, 0);
  EXPECT_EQ(recorded(), err::VOC_MISSING);
  free_obj(reinterpret_cast<PlsObj*>(v1));
  free_obj(reinterpret_cast<PlsObj*>(v2));
  free_obj(reinterpret_cast<PlsObj*>(v3));
}

}  // namespace
