// Bitmap indexes over global stores on a single node: routing of equal keys
// between tablets, the upkeep of a table's bitmap index through insert,
// update, delete, rollback and commit, a random run of statements against
// an in-memory model, random changes through many tablet splits (also
// rolled back), and the replay of a split's records.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/bitmap.h"
#include "storage/bitmap_page.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/redo_types.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/type_ids.h"

namespace {

using cells::raised;
using cells::record_of;
using cells::text_cell;

class BmpIndexTest : public IndexedTableTest {
 protected:
  BmpIndexTest() : IndexedTableTest(64) {}
  void set_up_managers() override {
    IndexedTableTest::set_up_managers();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }
  void SetUp() override {
    IndexedTableTest::SetUp();
    if (HasFatalFailure()) return;
    checkpoint();
    start_checkpoints();
  }
  // A valid bitmap index over one column, its tablet list open on a new
  // global store.
  Index* make_bmp_index(int col, uint8_t type) {
    return add_index("BI_T", false, col, type, 1, [](Index* x) { x->index_type = 3; });
  }
  static std::vector<uint8_t> key_buf(const std::string& v, uint8_t type) {
    std::vector<uint8_t> kb(sizeof(Key) + sizeof(KeyItem));
    Key* k = reinterpret_cast<Key*>(kb.data());
    k->count = 1;
    k->items[0].type_id = type;
    k->items[0].val = cells::bytes_cell(v);
    return kb;
  }
  // Row positions with the key in one tablet.
  static std::multiset<long long> in_store(Store* s, const std::string& v, uint8_t type) {
    auto kb = key_buf(v, type);
    Key* k = reinterpret_cast<Key*>(kb.data());
    XVector1K<long long> poss;
    bmplet_get_rowposs(s, k, k, 1, poss);
    std::multiset<long long> out;
    for (int i = 0; i < poss.count; i++) out.insert(poss[i]);
    poss.clear();
    return out;
  }
  // Row positions with the key over the tablets a scan picks.
  std::multiset<long long> found(Index* x, const std::string& v, uint8_t type) {
    auto kb = key_buf(v, type);
    std::multiset<long long> out;
    for (const Tablet& t : pick_btlets(x, 0, reinterpret_cast<Key*>(kb.data()), 0, true)) {
      auto got = in_store(get_store(t.store), v, type);
      out.insert(got.begin(), got.end());
    }
    return out;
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
  static std::string k8(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
};

// With tablets whose low keys are 10 and 20, a row of key 20 goes into the
// tablet of 10; its deletion clears the bit in both, wherever it is.
TEST_F(BmpIndexTest, EqualKeysRouteLeftAndADeletionSearchesEveryCandidate) {
  Index* x = make_bmp_index(0, TYPE_BIGINT);
  // Two more tablets appended to the list with low keys 10 and 20.
  std::vector<uint32_t> gs = {rd<uint32_t>(row_bytes(x->btlets[0].items[0]))};
  for (int64_t low : {10, 20}) {
    uint32_t g = create_gstore(uint64_t{1} << 32 | 50, 1, 0);
    uint16_t node;
    uint32_t no, split;
    get_major_info(g, node, no, split);
    mc_free(get_bmplet_info(node, no, 1));
    BmpLRow* e = make_bmp_irow(x, record_of({cells::fixed_cell(low)}), 0, curr_mem());
    Bmplet* d = make_bmplet(e, g, 1);
    append_new_btlet(x, 0, reinterpret_cast<Btlet*>(d));
    mc_free(d);
    mc_free(e);
    gs.push_back(g);
  }
  ASSERT_EQ(x->btlets[0].count, 3);
  auto store_of = [&](int i) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(gs[i], node, no, split);
    return get_store(no);
  };
  struct Case {
    int64_t key;
    uint64_t pos;
    int tablet;  // where the bit goes
  } cases[] = {{5, 100, 0}, {10, 101, 0}, {15, 102, 1}, {20, 103, 1}, {25, 104, 2}};
  for (const Case& c : cases) {
    insert_bmpidx(x, record_of({cells::fixed_cell(c.key)}), c.pos);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(in_store(store_of(i), k8(c.key), TYPE_BIGINT).count(static_cast<long long>(c.pos)), i == c.tablet)
          << "key " << c.key << " tablet " << i;
    EXPECT_EQ(found(x, k8(c.key), TYPE_BIGINT).count(static_cast<long long>(c.pos)), 1u) << c.key;
  }
  // The bit of row 103 also in the tablet of 20 (as a split leaves a run
  // in both): the deletion at the commit clears both.
  BmpLRow* e = make_bmp_irow(x, record_of({cells::fixed_cell(int64_t{20})}), 103, curr_mem());
  ASSERT_EQ(bmplet_insert(store_of(2), e, x->key_types, 1), 0);
  mc_free(e);
  EXPECT_EQ(found(x, k8(20), TYPE_BIGINT).size(), 2u);
  statement([&] { delete_bmpidx(x, record_of({cells::fixed_cell(int64_t{20})}), 103); });
  EXPECT_EQ(found(x, k8(20), TYPE_BIGINT).size(), 2u) << "kept until the commit";
  commit_trans(ctl_);
  begin_trans(false);
  EXPECT_TRUE(found(x, k8(20), TYPE_BIGINT).empty());
  EXPECT_EQ(found(x, k8(15), TYPE_BIGINT).size(), 1u);
}

TEST_F(BmpIndexTest, EntryLimitAndNullFirstKey) {
  Index* x = make_bmp_index(0, TYPE_CHAR);
  // 18 + 2 header bytes: a 1004-byte value makes a 1024-byte entry.
  struct Case {
    size_t len;
    int err;
  } cases[] = {{1004, 0}, {1005, err::IDX_DATA}};
  for (auto& c : cases) {
    Record* r = record_of({text_cell(std::string(c.len, 'a'))});
    EXPECT_EQ(raised([&] { insert_bmpidx(x, r, 77); }), c.err) << c.len;
  }
  EXPECT_EQ(make_bmp_irow(x, record_of({QVVar{}}), 5, curr_mem()), nullptr);
  insert_bmpidx(x, record_of({QVVar{}}), 5);
  EXPECT_EQ(bmplet_get_irow_num(get_store(pick_btlets(x, 0, 0)[0].store)), 2) << "minus infinity and one entry";
}

// Statements of random inserts, key updates (also back to a value the row
// left earlier in the transaction), deletes and updates whose statement
// fails, over a column of 5 values, each transaction committed or rolled
// back: the bits of every value equal the rows the table holds with it.
TEST_F(BmpIndexTest, UpkeepFollowsStatementsCommitsAndRollbacks) {
  Index* x = make_bmp_index(1, TYPE_CHAR);
  table_.indexes = qvtest::index_list(g_mem, {x});
  auto row = [](int64_t k, const std::string& v, bool changed = false) {
    return record_of({cells::fixed_cell(k, changed), text_cell(v, changed)});
  };
  auto val = [](int i) { return std::string("v") + static_cast<char>('0' + i); };
  std::mt19937 rng(3);
  struct Live {
    ROWID rid;
    int v;
  };
  std::map<int64_t, Live> committed;
  int64_t next_key = 1;
  for (int round = 0; round < 16; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::map<int64_t, Live> live = committed;
    for (int op = 0; op < 60; op++) {
      int what = static_cast<int>(rng() % 4);
      if (what == 0 || live.empty()) {
        int v = static_cast<int>(rng() % 5);
        int64_t k = next_key++;
        statement([&] { live[k] = Live{insert_heap_table(&table_, row(k, val(v)), 0), v}; });
        continue;
      }
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      if (what == 1 || what == 3) {
        // Values 0 and 1 only now and then: rows go back and forth between them.
        int v = rng() % 2 ? static_cast<int>(rng() % 2) : static_cast<int>((it->second.v + 1 + rng() % 4) % 5);
        if (v == it->second.v) continue;
        Record* old = row(it->first, val(it->second.v));
        Record* upd = record_of({cells::fixed_cell(it->first), text_cell(val(v), true)});
        if (what == 3) {
          EXPECT_EQ(raised([&] {
                      statement([&] {
                        update_heap_table_row(&table_, it->second.rid, old, upd, 0);
                        qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
                      });
                    }),
                    err::DUP_VAL_ON_INDEX);
          continue;
        }
        statement([&] { it->second.rid = update_heap_table_row(&table_, it->second.rid, old, upd, 0); });
        it->second.v = v;
      } else {
        statement([&] { delete_heap_table_row(&table_, it->second.rid, 0); });
        live.erase(it);
      }
    }
    if (round % 3 == 2) {
      rollback_trans(ctl_);
      clean_trans(ctl_);
    } else {
      commit_trans(ctl_);
      committed = live;
    }
    begin_trans(false);
    for (int v = 0; v < 5; v++) {
      std::multiset<long long> want;
      for (auto& [k, l] : committed)
        if (l.v == v) want.insert(l.rid.pos);
      EXPECT_EQ(found(x, val(v), TYPE_CHAR), want) << val(v);
    }
  }
}

// A row position whose entry goes away and comes back in one transaction
// (its key A to B and back, or a deletion and a new row at the position):
// the entry's bit is there after the commit and after a rollback; a failed
// statement leaves what the statements before it did.
TEST_F(BmpIndexTest, AnEntryLeftAndTakenBackInOneTransaction) {
  Index* x = make_bmp_index(0, TYPE_BIGINT);
  const uint64_t pos = 4242;
  auto rec = [](int64_t k) { return record_of({cells::fixed_cell(k)}); };
  // One step: +k sets the entry of key k, -k clears it; 0 is a statement
  // that fails after the steps since the previous one.
  struct Case {
    const char* name;
    std::vector<int> steps;
    bool commit;
    bool want_a, want_b;  // bits of keys 1 (A) and 2 (B) afterwards
  } cases[] = {
      {"A to B to A, commit", {-1, +2, -2, +1}, true, true, false},
      {"A to B to A, rollback", {-1, +2, -2, +1}, false, true, false},
      {"A to B to A to B, commit", {-1, +2, -2, +1, -1, +2}, true, false, true},
      {"A to B to A to B to A, commit", {-1, +2, -2, +1, -1, +2, -2, +1}, true, true, false},
      {"deleted and inserted again, commit", {-1, +1}, true, true, false},
      {"deleted and inserted again, rollback", {-1, +1}, false, true, false},
      {"A to B, back to A in a failed statement, commit", {-1, +2, -2, +1, 0}, true, false, true},
      {"A to B, back to A in a failed statement, rollback", {-1, +2, -2, +1, 0}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statement([&] { insert_bmpidx(x, rec(1), pos); });
    commit_trans(ctl_);
    begin_trans(false);
    // Statements of two steps each (one row change), the last one failing
    // when the case ends in 0.
    std::vector<int> steps = c.steps;
    bool fails = !steps.empty() && steps.back() == 0;
    if (fails) steps.pop_back();
    for (size_t i = 0; i < steps.size(); i += 2) {
      bool last = i + 2 >= steps.size();
      auto run = [&] {
        for (size_t j = i; j < i + 2 && j < steps.size(); j++) {
          if (steps[j] > 0) insert_bmpidx(x, rec(steps[j]), pos);
          else delete_bmpidx(x, rec(-steps[j]), pos);
        }
        if (last && fails) qv_raise(ERR_ERROR, err::DUP_VAL_ON_INDEX);
      };
      if (last && fails) EXPECT_EQ(raised([&] { statement(run); }), err::DUP_VAL_ON_INDEX);
      else statement(run);
    }
    if (c.commit) {
      commit_trans(ctl_);
    } else {
      rollback_trans(ctl_);
      clean_trans(ctl_);
    }
    begin_trans(false);
    EXPECT_EQ(found(x, k8(1), TYPE_BIGINT).count(static_cast<long long>(pos)), c.want_a ? 1u : 0u);
    EXPECT_EQ(found(x, k8(2), TYPE_BIGINT).count(static_cast<long long>(pos)), c.want_b ? 1u : 0u);
    // Back to the start: the position under key 1 only.
    statement([&] {
      delete_bmpidx(x, rec(1), pos);
      delete_bmpidx(x, rec(2), pos);
    });
    commit_trans(ctl_);
    begin_trans(false);
    ASSERT_TRUE(found(x, k8(1), TYPE_BIGINT).empty());
    ASSERT_TRUE(found(x, k8(2), TYPE_BIGINT).empty());
  }
}

// The serial build gives every visible row with a non-NULL first key its
// bit, and the index is valid only after it.
TEST_F(BmpIndexTest, SerialBuildSetsTheBitOfEveryVisibleRow) {
  Index* x = make_bmp_index(1, TYPE_CHAR);
  std::map<std::string, std::multiset<long long>> want;
  std::vector<ROWID> rids;
  for (int k = 0; k < 300; k++) {
    bool null_key = k % 7 == 0;
    std::string v = "b" + std::to_string(k % 4);
    Record* r = record_of({cells::fixed_cell(int64_t{k}), null_key ? QVVar{} : text_cell(v)});
    ROWID rid = insert_heap_table(&table_, r, 0);
    rids.push_back(rid);
    if (!null_key && k % 50 != 1) want[v].insert(rid.pos);
  }
  // Deleted and committed: not seen by the build.
  for (int k = 1; k < 300; k += 50) delete_heap_table_row(&table_, rids[static_cast<size_t>(k)], 0);
  commit_trans(ctl_);
  begin_trans(false);
  x->valid = false;
  build_bitmap_index(x);
  EXPECT_TRUE(x->valid);
  for (auto& [v, poss] : want) EXPECT_EQ(found(x, v, TYPE_CHAR), poss) << v;
}

// ---- Splits of full bitmap tablets.

namespace {

// A 200-byte value: entries of about 230 bytes fill a 64-block tablet with
// some two thousand runs.
std::string wide(int v) {
  std::string s = "w" + std::to_string(v);
  s.resize(200, '.');
  return s;
}

// The global stores of the slot's list, in order.
std::vector<uint32_t> listed(Index* x) {
  std::vector<uint32_t> out;
  for (int i = 0; i < x->btlets[0].count; i++) out.push_back(rd<uint32_t>(row_bytes(x->btlets[0].items[i])));
  return out;
}

}  // namespace

// Random bits set and cleared at once over 40 wide values and scattered
// row positions: the tablets split several times, and every value's rows
// are the model's, also through a reloaded list. A second transaction of
// the same kind that splits more and is rolled back leaves the first one's
// bits exactly, wherever the splits moved the entries.
TEST_F(BmpIndexTest, RandomChangesThroughSplitsMatchTheModelAndRollBack) {
  Index* x = make_bmp_index(0, TYPE_CHAR);
  std::mt19937 rnd(11);
  // Inserts of values below `values` only.
  auto run = [&](std::map<long long, int>& m, int steps, int values) {
    for (int step = 0; step < steps; step++) {
      if (m.empty() || rnd() % 4 != 0) {
        // Runs of 64: two rows in eight share a run with another row.
        auto pos = static_cast<long long>(1 + rnd() % 300000);
        if (m.count(pos)) continue;
        int v = static_cast<int>(rnd() % static_cast<unsigned>(values));
        insert_bmpidx(x, record_of({text_cell(wide(v))}), static_cast<uint64_t>(pos));
        m[pos] = v;
      } else {
        auto it = m.begin();
        std::advance(it, static_cast<long>(rnd() % m.size()));
        BmpLRow* e = make_bmp_irow(x, record_of({text_cell(wide(it->second))}), static_cast<uint64_t>(it->first),
                                   curr_mem());
        bmpidx_del_irow(x, 0, e);
        mc_free(e);
        m.erase(it);
      }
    }
  };
  auto check = [&](const std::map<long long, int>& m, const char* when) {
    std::vector<std::multiset<long long>> want(40);
    for (auto& [pos, v] : m) want[static_cast<size_t>(v)].insert(pos);
    for (int v = 0; v < 40; v++) EXPECT_EQ(found(x, wide(v), TYPE_CHAR), want[static_cast<size_t>(v)]) << when << v;

    // Every set bit is one of the model's rows.
    size_t bits = 0;
    for (auto& w : want) bits += w.size();
    auto lo = key_buf("", TYPE_CHAR), hi = key_buf("", TYPE_CHAR);
    reinterpret_cast<Key*>(lo.data())->items[0].bound = -1;
    reinterpret_cast<Key*>(hi.data())->items[0].bound = 1;
    size_t all = 0;
    for (const Tablet& t : pick_btlets(x, 0, 0)) {
      XVector1K<long long> poss;
      bmplet_get_rowposs(get_store(t.store), reinterpret_cast<Key*>(lo.data()), reinterpret_cast<Key*>(hi.data()), 1,
                         poss);
      all += static_cast<size_t>(poss.count);
      poss.clear();
    }
    EXPECT_EQ(all, bits) << when;
  };
  std::map<long long, int> committed;
  run(committed, 9000, 40);
  commit_trans(ctl_);
  begin_trans(false);
  int after_first = x->btlets[0].count;
  EXPECT_GT(after_first, 3) << "the tablets were split";
  check(committed, "committed, value ");

  // The list follows the store chain, and a reloaded list is the same.
  std::vector<uint32_t> chain;
  for (uint32_t g = x->btlets[0].head; g; g = get_next_gstore(g, nullptr)) chain.push_back(g);
  EXPECT_EQ(listed(x), chain);
  ASSERT_EQ(open_bmpidx_parti(x, 0, x->btlets[0].head), 1);
  EXPECT_EQ(listed(x), chain);
  check(committed, "reloaded, value ");

  // A few values only: their tablets split again within a transaction
  // whose undo items stay within the test's redo log.
  std::map<long long, int> undone = committed;
  run(undone, 2500, 4);
  EXPECT_GT(x->btlets[0].count, after_first) << "the rolled-back transaction split tablets too";
  rollback_trans(ctl_);
  clean_trans(ctl_);
  begin_trans(false);
  check(committed, "rolled back, value ");
}

// Two inserts answered 47 by one tablet ask for one split: the second
// request carries the generation the first one raised and does nothing.
TEST_F(BmpIndexTest, ASecondSplitRequestOfOneGenerationDoesNothing) {
  Index* x = make_bmp_index(0, TYPE_CHAR);
  uint32_t g = listed(x)[0];
  uint16_t node;
  uint32_t store, gen;
  get_major_info(g, node, store, gen);
  for (uint64_t pos = 64; x->btlets[0].count < 2; pos += 64)
    insert_bmpidx(x, record_of({text_cell(wide(static_cast<int>(pos / 64) % 40))}), pos);
  std::vector<uint32_t> before = listed(x);
  sys_split_bmplet(x->db_id, x->table_id, x->index_id, 0, x->btlets[0].head, g, gen, x->copy_num, x->field_num,
                   x->key_types);
  EXPECT_EQ(listed(x), before);
  uint32_t gen2;
  get_major_info(g, node, store, gen2);
  EXPECT_EQ(gen2, (gen + 1) & 15);
  // A repeated announcement leaves one item for the second half.
  GStore a{}, b{};
  ASSERT_TRUE(get_gstore(before[0], a));
  ASSERT_TRUE(get_gstore(before[1], b));
  add_new_split_bmplet(x, 0, before[0], reinterpret_cast<const Bmplet*>(x->btlets[0].items[1]), a, b);
  EXPECT_EQ(listed(x), before);
}

// The records of a split (the halves' block images) and of the bit changes
// after it, replayed twice onto empty stores, rebuild both halves page for
// page.
TEST_F(BmpIndexTest, ReplayOfASplitAndTheChangesAfterItAlsoTwice) {
  Index* x = make_bmp_index(0, TYPE_CHAR);
  uint64_t pos = xlog_put_pos.load();
  uint64_t split_at = 0;
  uint64_t next = 64;
  while (x->btlets[0].count < 2) {
    split_at = xlog_put_pos.load();
    insert_bmpidx(x, record_of({text_cell(wide(static_cast<int>(next / 64) % 40))}), next);
    next += 64;
  }
  ASSERT_GT(split_at, pos);
  // Bits set and cleared in both halves after the split.
  for (int i = 0; i < 200; i++) {
    uint64_t p = 64 * static_cast<uint64_t>(1 + i * 7 % 500) + static_cast<uint64_t>(i % 64);
    Record* r = record_of({text_cell(wide(static_cast<int>(p / 64) % 40))});
    if (i % 3 == 2) {
      BmpLRow* e = make_bmp_irow(x, r, p - static_cast<uint64_t>(i % 64), curr_mem());
      bmpidx_del_irow(x, 0, e);
      mc_free(e);
    } else {
      insert_bmpidx(x, r, p);
    }
  }
  std::vector<Store*> halves;
  for (const Tablet& t : pick_btlets(x, 0, 0)) halves.push_back(get_store(t.store));
  ASSERT_EQ(halves.size(), 2u);
  std::map<uint32_t, Store*> copy_of;  // half's store number -> its empty copy
  for (Store* h : halves) {
    Store* c = create_store(store_gsto_no(h) + 1000, 0, STO_MAJOR, 0, 0, data_->space_id);
    ASSERT_NE(c, nullptr);
    copy_of[store_number(h)] = c;
  }
  std::vector<Bytes> recs;
  for (Bytes& r : records_since(split_at)) {
    int t = r[0] | r[1] << 8;
    bool page_rec = t == XT_COPY_BLK || (t >= XT_BMP_INIT && t <= XT_BMP_CLR_BIT);
    if (page_rec && copy_of.count(rd<uint32_t>(r.data() + 16))) recs.push_back(r);
  }
  size_t images = 0;
  for (auto& r : recs) images += (r[0] | r[1] << 8) == XT_COPY_BLK;
  EXPECT_GE(images, 4u) << "both halves were logged as block images";
  auto image = [](Store* s, int last) {
    std::vector<std::string> out;
    for (int b = 0; b <= last; b++) {
      Buffer* buf = latch_store_blk(s, b, LOCK_S);
      std::string img = std::to_string(blk_kind(buf->block)) + "/" + std::to_string(blk_get<int16_t>(buf->block, BLK_NEXT));
      for (int i = 0; i < blk_count(buf->block); i++) {
        uint32_t w = blk_get<uint32_t>(buf->block, g_blk_size - 4 - 4 * i);
        img += "|" + std::string(reinterpret_cast<const char*>(blk_bytes(buf->block) + slot_off(w)), slot_len(w));
      }
      unlock_buff(buf, REUSE_LAST);
      out.push_back(img);
    }
    return out;
  };
  for (int round = 0; round < 2; round++) {
    for (Bytes r : recs) {
      uint32_t no = store_number(copy_of[rd<uint32_t>(r.data() + 16)]);
      memcpy(r.data() + 16, &no, 4);
      auto* item = reinterpret_cast<XItem*>(r.data());
      const RedoType* rt = redo_type(item->type);
      ASSERT_NE(rt, nullptr);
      ASSERT_EQ(rt->replay(item), 1) << item->type;
    }
    for (Store* h : halves)
      EXPECT_EQ(image(copy_of[store_number(h)], store_hot_blk(h)), image(h, store_hot_blk(h))) << "round " << round;
  }
}

}  // namespace
