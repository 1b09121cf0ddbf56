// B-tree index scans over a table whose index spans several tablets, each
// transaction on its own server thread: key ranges and key sets against a
// naive filter of the inserted rows, the image each transaction sees, slots
// deleted after the positions were collected, a missing index and constant
// filters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/buffer_cache.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_index.h"
#include "tests/support/test_thd.h"
#include "trans/glock_centre.h"
#include "trans/redo_log.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

using cells::raised;
using qvtest::Session;
using Rows = std::vector<std::string>;

// 200-byte keys split the index into several tablets after a few hundred.
std::string key_of(int v) {
  // The number is zero-padded, so byte order of the keys equals numeric order: 17 becomes "k0017"
  // and 120 becomes "k0120", each followed by dots up to 200 bytes. The naive filter compares
  // plain integers and relies on this; it holds for 0 to 9999.
  char b[16];
  snprintf(b, sizeof b, "k%04d", v);
  std::string s(b);
  s.resize(200, '.');
  return s;
}

// Markers for an open end of a range, not real nodes: they go into a key set in place of an
// expression and must never be dereferenced.
Eval* const kLow = reinterpret_cast<Eval*>(intptr_t{-1});
Eval* const kHigh = reinterpret_cast<Eval*>(intptr_t{1});

// Sets up a two-column table T1 with an index on K. Inserts and scans run through a Session, on
// its server thread and in its transaction, while scan_here works on the thread that calls it and
// so belongs inside a run lambda.
class IdxScanTest : public IndexedTableTest {
 protected:
  IdxScanTest() : IndexedTableTest(16) {}
  void SetUp() override {
    qvtest::init_scan_env();
    IndexedTableTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the table is built on top of it.
    if (HasFatalFailure()) return;
    fields_[0].name = "K";
    fields_[0].type = sys_dtypes[TYPE_CHAR];
    fields_[1].name = "V";
    fields_[1].type = sys_dtypes[TYPE_CHAR];
    table_.name = const_cast<char*>("T1");
    table_.fields = fields_;
    table_.field_num = 2;
    index_ = add_index("IX_K", false, 0, TYPE_CHAR, parts_, [&](Index* x) {
      if (parts_ == 1) return;
      // Hash-partitioned by its key, the table not partitioned.
      x->parti_type = kHashParts;
      x->parti_num = parts_;
      x->parti_key_num = 1;
      x->parti_keys = kPartiKeys;
    });
    // Inserts are given only the table, so the index has to hang from it before the first row goes
    // in.
    table_.indexes = qvtest::index_list(g_mem, {index_});
    checkpoint();
    start_checkpoints();
  }

  // Returns the packed position of the new row, which a test can later take apart to reach its
  // block and slot.
  int64_t insert(Session& s, int k, const std::string& v) {
    int64_t pos = 0;
    s.run([&] {
      pos = insert_heap_table(&table_, cells::record_of({cells::text_cell(key_of(k)), cells::text_cell(v)}), 0).pos;
    });
    return pos;
  }

  // A key set of one column: a key value or a marker.
  struct Bound {
    int key;  // -1: the marker
  };
  // The caller's marker decides which end is open: {-1} as the first of a pair gives kLow, as the
  // second kHigh. A real key gets the same 200-byte padding as the stored ones, otherwise an
  // equality set would match nothing.
  Eval* bound_node(Bound b, Eval* marker) {
    if (b.key < 0) return marker;
    QVVar c = cells::text(key_of(b.key));
    Eval* e = make_const_node(curr_mem(), &c, TYPE_CHAR);
    var_release(&c);
    return e;
  }

  // Plans and runs an index scan on the calling thread over key sets
  // [low, high]; the V column of the rows in reading order.
  Rows scan_here(const std::vector<std::pair<Bound, Bound>>& sets, Index* x, Eval* filter = nullptr,
                 const std::function<void(char*)>& after_begin = nullptr, bool lock_rows = false) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    // The counter adds up the workspace needed by the plan built below. It is reset before the
    // first node is made and read only after the scan exists, to size ws.
    thd->ws_counter = 0;
    Eval* tg[] = {make_field_val(m, &table_, 1, 0, 0)};
    int n = static_cast<int>(sets.size());
    // An empty list of sets still allocates one element, so the size is never zero.
    auto* lows = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey) * (n ? n : 1)));
    auto* highs = static_cast<IKey*>(mc_alloc0(m, sizeof(IKey) * (n ? n : 1)));
    for (int i = 0; i < n; i++) {
      lows[i] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
      highs[i] = IKey{1, static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*)))};
      lows[i].vals[0] = bound_node(sets[i].first, kLow);
      highs[i].vals[0] = bound_node(sets[i].second, kHigh);
    }
    BtIdxScan* sc = new_scan<BtIdxScan>(m, x, tg, 1, lows, highs, n, static_cast<Eval*>(nullptr), filter,
                                        static_cast<Eval*>(nullptr), lock_rows, false);
    std::vector<char> ws(thd->ws_counter, 0);
    Rows out;
    sc->init(ws.data());
    try {
      if (sc->begin(ws.data())) {
        // The hook runs after begin has collected the positions and before the first next fetches
        // a row, which is where tests slip in their changes.
        if (after_begin) after_begin(ws.data());
        while (sc->next(ws.data())) out.push_back(cells::str(sc->region(ws.data())->out_row[0]));
      }
    } catch (...) {
      // ws is a local buffer that unwinding destroys, so the scan must be stopped and cleaned
      // before the error travels on to the caller's raised.
      sc->stop(ws.data());
      sc->clean(ws.data());
      throw;
    }
    sc->stop(ws.data());
    sc->clean(ws.data());
    return out;
  }
  void check_ranges();
  Rows scan(Session& s, const std::vector<std::pair<Bound, Bound>>& sets) {
    Rows out;
    s.run([&] { out = scan_here(sets, index_); });
    return out;
  }

  // Goes into parti_type; the number of partitions comes from parts_. That both are 3 in the
  // partitioned test has no meaning.
  static constexpr int kHashParts = 3;
  static constexpr int16_t kPartiKeys[1] = {0};
  int parts_ = 1;  // partitions of the index
  Field fields_[2]{};
  Index* index_ = nullptr;
};

// Drops the reading order but keeps duplicates, so a row returned twice still fails a comparison.
Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// Keys 0..199, each twice per partition, through ranges and key sets against a naive
// filter of the inserted rows.
void IdxScanTest::check_ranges() {
  std::multimap<int, std::string> model;
  Session w;
  w.begin();
  // With one partition key 17 is inserted at i = 17 and i = 217, giving the rows "r17" and "r217";
  // three partitions give six rows per key.
  for (int i = 0; i < 400 * parts_; i++) {
    std::string v = "r" + std::to_string(i);
    insert(w, i % 200, v);
    model.emplace(i % 200, v);
  }
  w.commit();
  int tablets = 0;
  for (int slot = 0; slot < parts_; slot++) {
    EXPECT_GT(index_->btlets[slot].count, 0) << "every partition holds entries";
    tablets += index_->btlets[slot].count;
  }
  ASSERT_GT(tablets, parts_) << "some partition spans several tablets";
  auto naive = [&](const std::vector<std::pair<Bound, Bound>>& sets) {
    Rows out;
    for (const auto& [k, v] : model) {
      for (const auto& [lo, hi] : sets) {
        // Both ends are inclusive and a negative key leaves its end open: {50}, {120} keeps 71
        // keys, which is 142 rows with one partition.
        if ((lo.key < 0 || k >= lo.key) && (hi.key < 0 || k <= hi.key)) {
          out.push_back(v);
          break;  // a row matching several sets comes once
        }
      }
    }
    return sorted(out);
  };
  struct Case {
    const char* what;
    std::vector<std::pair<Bound, Bound>> sets;
  };
  // The last two cases need duplicates removed across sets. With one partition the repeated key 3
  // must give 4 rows in total, not 6, and the overlap covers keys 10 to 40 once, 62 rows.
  const Case cases[] = {
      {"equality", {{{17}, {17}}}},
      {"inclusive range", {{{50}, {120}}}},
      {"from minus infinity", {{{-1}, {10}}}},
      {"to plus infinity", {{{190}, {-1}}}},
      {"no such key", {{{250}, {260}}}},
      {"key sets, one repeated", {{{3}, {3}}, {{150}, {150}}, {{3}, {3}}}},
      {"overlapping ranges", {{{10}, {30}}, {{20}, {40}}}},
  };
  Session r;
  r.begin();
  for (const Case& c : cases) {
    Rows got = scan(r, c.sets);
    EXPECT_EQ(sorted(got), naive(c.sets)) << c.what;
  }
}

TEST_F(IdxScanTest, RangesAndKeySetsOverSeveralTabletsMatchANaiveFilter) { check_ranges(); }

class IdxScanPartedTest : public IdxScanTest {
 protected:
  // The constructor is early enough: the test framework calls SetUp, which reads parts_, only
  // after construction.
  IdxScanPartedTest() { parts_ = 3; }
};

TEST_F(IdxScanPartedTest, RangesAndKeySetsOverPartitionsMatchANaiveFilter) { check_ranges(); }

TEST_F(IdxScanTest, EachTransactionSeesItsOwnImage) {
  Session w0;
  w0.begin();
  insert(w0, 5, "committed");
  w0.commit();
  Session w1, r;
  w1.begin();
  r.begin();
  insert(w1, 5, "uncommitted");
  // Lies outside the key set, so even the writer's own scan must leave it out.
  insert(w1, 6, "other key");
  std::vector<std::pair<Bound, Bound>> five{{{5}, {5}}};
  EXPECT_EQ(scan(r, five), Rows{"committed"}) << "another transaction's insert is not seen";
  EXPECT_EQ(sorted(scan(w1, five)), (Rows{"committed", "uncommitted"})) << "the writer sees its own";
  w1.commit();
  // The reader began before this commit and still sees the row: the image belongs to each scan,
  // not to the start of the transaction.
  EXPECT_EQ(sorted(scan(r, five)), (Rows{"committed", "uncommitted"}));
}

TEST_F(IdxScanTest, SlotsDeletedAfterCollectionAreSkipped) {
  Session w;
  w.begin();
  int64_t gone = insert(w, 7, "gone");
  insert(w, 7, "kept");
  int64_t alone = insert(w, 8, "alone");
  w.commit();
  // Removes the tuple straight from its block under an exclusive latch, bypassing the
  // transactional delete, so the collected position points at an empty slot. The upper 32 bits of
  // the position lead to the store, the bits from 16 up to the block and the lowest to the slot.
  // The latch object ends with the lambda, before the scan reads on.
  auto delete_slot = [](int64_t pos) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32), node, no, split);
    BuffLatch l(latch_store_blk(get_store(no), static_cast<BlkNo>(pos >> 16), LOCK_X), REUSE_SOONER);
    blk_delete_nth_tup(l->block, static_cast<SlotNo>(pos));
  };
  Session r;
  r.begin();
  // The placeholder makes sure that an empty result really comes from the scan.
  Rows got, none{"?"};
  r.run([&] {
    got = scan_here({{{7}, {7}}}, index_, nullptr, [&](char*) { delete_slot(gone); });
    none = scan_here({{{8}, {8}}}, index_, nullptr, [&](char*) { delete_slot(alone); });
  });
  EXPECT_EQ(got, Rows{"kept"});
  EXPECT_EQ(none, Rows{});
}

// Rows read by position while another transaction changes rows of the same
// blocks (deletes and an update) between
// the collection of the positions and their fetch: the reader sees neither
// uncommitted change, and sees its own uncommitted insert; a reader after
// the commit sees both changes.
TEST_F(IdxScanTest, RowsOfSharedBlocksChangedByAnotherTransactionDuringTheScan) {
  Session w0;
  w0.begin();
  std::vector<ROWID> rows;
  Rows before;
  w0.run([&] {
    for (int i = 0; i < 60; i++) {
      before.push_back("v" + std::to_string(i));
      rows.push_back(insert_heap_table(
          &table_, cells::record_of({cells::text_cell(key_of(30)), cells::text_cell(before.back())}), 0));
    }
  });
  w0.commit();
  // Shifting out the slot leaves store and block. Row 1 is deleted and row 2 updated, so the test
  // needs them in one block.
  ASSERT_EQ(rows[1].pos >> 16, rows[2].pos >> 16) << "neighbouring rows share a block";
  const std::string changed = "u2";
  Session r, w1;
  r.begin();
  w1.begin();
  insert(r, 30, "own");
  Rows got;
  r.run([&] {
    // The reader's thread waits here while the writer's thread makes its changes, so all of them
    // are in the blocks before the first fetch.
    got = scan_here({{{30}, {30}}}, index_, nullptr, [&](char*) {
      w1.run([&] {
        delete_heap_table_row(&table_, rows[1], 0);
        delete_heap_table_row(&table_, rows[40], 0);
        // The old image must equal what row 2 holds, the "v2" inserted above.
        Record* old = cells::record_of({cells::text_cell(key_of(30)), cells::text_cell("v2")});
        int e = raised([&] {
          update_heap_table_row(&table_, rows[2], old,
                                cells::record_of({cells::text_cell(key_of(30)), cells::text_cell(changed, true)}), 0);
        });
        EXPECT_EQ(e, 0) << curr_thd()->err_text;
      });
    });
  });
  Rows want = before;
  want.push_back("own");
  EXPECT_EQ(sorted(got), sorted(want));
  w1.commit();
  Session late;
  late.begin();
  want = before;
  // The order matters: erasing index 40 first leaves 1 and 2 in place, and index 2 is replaced
  // before erasing 1 shifts it. 58 rows remain; "own" is not among them because its transaction is
  // still open.
  want.erase(want.begin() + 40);
  want[2] = changed;
  want.erase(want.begin() + 1);
  EXPECT_EQ(sorted(scan(late, {{{30}, {30}}})), sorted(want));
}

TEST_F(IdxScanTest, ForUpdateLocksRowsInEveryStoreItReads) {
  Session w;
  w.begin();
  insert(w, 9, "first store");
  // Placed between the two inserts so that the second row can land in another store than the
  // first.
  ASSERT_NE(append_gstore(table_.first_gstore, table_.first_gstore, nullptr), 0u);
  insert(w, 9, "second store");
  w.commit();
  Session r1, r2;
  r1.begin();
  r2.begin();
  std::vector<std::pair<Bound, Bound>> nine{{{9}, {9}}};
  const Rows both{"first store", "second store"};
  Rows got;
  r1.run([&] { got = scan_here(nine, index_, nullptr, nullptr, true); });
  EXPECT_EQ(sorted(got), both);
  // Fetched beforehand, because r2's thread will be blocked in the scan while this thread polls
  // its wait state.
  Thd* r2_thd = nullptr;
  r2.run([&] { r2_thd = curr_thd(); });
  Rows second;
  // Posted rather than run: waiting here for the scan would hang the test, as only the commit
  // below releases the locks.
  auto done = r2.post([&] { second = scan_here(nine, index_, nullptr, nullptr, true); });
  ASSERT_TRUE(qvtest::eventually([&] {
    int st = qvtest::wait_state_of(r2_thd);
    return st >= WAIT_LOCK && st <= WAIT_RELEASE_TIMED;
  })) << "the rows stay locked by the first reader";
  r1.commit();
  // Waits for the posted scan to end, so second is complete before it is compared.
  done.get();
  EXPECT_EQ(sorted(second), both);
}

TEST_F(IdxScanTest, AMissingIndexAndConstantFilters) {
  Session w;
  w.begin();
  insert(w, 1, "one");
  w.commit();
  Session r;
  r.begin();
  // Built without add_index, so it has a descriptor but was never opened. The cases below borrow
  // the pointer, and closed keeps it alive.
  qvtest::IndexPtr closed = qvtest::make_test_index(g_mem, &table_, 2, "IX_GONE", false, {{0, TYPE_CHAR}});
  struct Case {
    const char* what;
    Index* x;
  };
  for (const Case& c : {Case{"no index", nullptr}, Case{"index never opened", closed.get()}}) {
    int e = 0;
    r.run([&] { e = raised([&] { scan_here({{{1}, {1}}}, c.x); }); });
    EXPECT_EQ(e, err::IDX_INVALID) << c.what;
  }
  for (int8_t value : {int8_t{0}, int8_t{-1}, int8_t{1}}) {  // false, NULL, true
    Rows got;
    r.run([&] {
      QVVar v = cells::of<uint8_t>(static_cast<uint8_t>(value));
      // A null value pointer makes the NULL constant; like false, it must reject the row.
      Eval* f = make_const_node(curr_mem(), value < 0 ? nullptr : &v, TYPE_BOOL);
      got = scan_here({{{1}, {1}}}, index_, f);
    });
    EXPECT_EQ(got, value == 1 ? Rows{"one"} : Rows{}) << int{value};
  }
}

}  // namespace
