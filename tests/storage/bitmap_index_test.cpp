// Bitmap indexes over global stores on a single node: routing of equal keys
// between tablets, the upkeep of a table's bitmap index through insert,
// update, delete, rollback and commit, and a random run of statements
// against an in-memory model.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/bitmap.h"
#include "storage/bitmap_index.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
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
    uint32_t id = static_cast<uint32_t>(idx_.size()) + 1;
    qvtest::IndexPtr x = qvtest::make_test_index(g_mem, &table_, id, "BI_T", false, {{col, type}});
    x->index_type = 3;
    EXPECT_EQ(open_bmpidx_parti(x.get(), 0, create_gstore(uint64_t{1} << 32 | 50, 1, 0)), 1);
    x->valid = true;
    idx_.push_back(std::move(x));
    return idx_.back().get();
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

}  // namespace
