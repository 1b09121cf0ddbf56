// The sampler's gap pattern: its table, the share it takes, the switch to
// row mode for small stores and an unbiased sample over a store with holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "catalog/cata_type.h"
#include "exec/sample_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "types/ttype.h"

TEST(SampleGaps, TableIsSymmetricWithMeanNMinusOne) {
  struct Case {
    int n;
    std::vector<int32_t> table;
  } cases[] = {
      {1, {0, 0}},
      {2, {0, 1, 1, 2}},
      {4, {0, 1, 2, 3, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_gap_table(c.n), c.table) << "n=" << c.n;
    double sum = 0;
    for (int32_t g : c.table) sum += g;
    EXPECT_DOUBLE_EQ(sum / static_cast<double>(c.table.size()), c.n - 1) << "n=" << c.n;
  }
  EXPECT_TRUE(sample_gap_table(0).empty());
}

// Levels 1-6 give distances 32 .. 1; every entry point takes one unit in N
// over whole rounds of the pattern, and N = 1 takes everything.
TEST(SampleGaps, RowModeTakesOneInNFromAnyEntryPoint) {
  for (int n : {1, 2, 4, 8, 16, 32})
    for (size_t start = 0; start < static_cast<size_t>(2 * n); start++) {
      SampleGaps g(n, start);
      int units = 2 * n * n * 10, taken = 0;
      for (int i = 0; i < units; i++) taken += g.take_next();
      EXPECT_EQ(taken, units / n) << "n=" << n << " start=" << start;
    }
}

TEST(SampleGaps, BlockModeSkipsTheTableEntries) {
  SampleGaps g(4, 5);
  std::vector<int32_t> skips;
  for (int i = 0; i < 8; i++) skips.push_back(g.next_skip());
  EXPECT_EQ(skips, (std::vector<int32_t>{4, 5, 6, 0, 1, 2, 3, 3}));
}

TEST(SampleGaps, SmallStoresAreSampledByRows) {
  EXPECT_EQ(sample_effective_mode(SAMPLE_BLOCKS, 1999), SAMPLE_ROWS);
  EXPECT_EQ(sample_effective_mode(SAMPLE_BLOCKS, 2000), SAMPLE_BLOCKS);
  EXPECT_EQ(sample_effective_mode(SAMPLE_ROWS, 100000), SAMPLE_ROWS);
}

// Holes (deleted rows) are no candidates: the gaps count live rows only, so
// the sample's mean over a store whose values rise with their position and
// whose holes cluster in one region matches the live rows' mean.
TEST(SampleGaps, SampleOverAStoreWithHolesIsUnbiased) {
  std::vector<int> live;
  for (int pos = 0; pos < 200000; pos++)
    if (!(pos >= 50000 && pos < 120000 && pos % 3 != 0)) live.push_back(pos);
  double exact = 0;
  for (int v : live) exact += v;
  exact /= static_cast<double>(live.size());
  for (int n : {4, 16, 32}) {
    SampleGaps g(n, sample_entry_point(static_cast<size_t>(2 * n)));
    double sum = 0;
    int taken = 0;
    for (int v : live)
      if (g.take_next()) {
        sum += v;
        taken++;
      }
    // One unit in n, up to what a partial round of the pattern leaves over.
    EXPECT_NEAR(taken, static_cast<double>(live.size()) / n, n) << "n=" << n;
    EXPECT_NEAR(sum / taken, exact, exact * 0.01) << "n=" << n;
  }
}

// The first k rows fill the slots in order; after them every row of the
// stream ends in the reservoir with equal chance, so over many passes each
// tenth of the stream holds a tenth of the kept rows.
TEST(SampleGaps, ReservoirKeepsEveryRowWithEqualChance) {
  constexpr int64_t k = 100, n = 20000;
  constexpr int passes = 200;
  std::vector<int> per_tenth(10, 0);
  for (int pass = 0; pass < passes; pass++) {
    RowReservoir r(k);
    std::vector<int64_t> kept(k, -1);
    for (int64_t i = 0; i < n; i++) {
      int64_t s = r.slot();
      if (i < k) {
        ASSERT_EQ(s, i);
      }
      ASSERT_LT(s, k);
      if (s >= 0) kept[static_cast<size_t>(s)] = i;
    }
    for (int64_t v : kept) per_tenth[static_cast<size_t>(v * 10 / n)]++;
  }
  for (int t = 0; t < 10; t++) EXPECT_NEAR(per_tenth[static_cast<size_t>(t)], passes * k / 10, 250) << "tenth " << t;
}

// ---- UASrcScan over a real store

namespace {

using Vals = std::vector<std::string>;

BlkNo blk_of(int64_t pos) { return static_cast<BlkNo>(pos >> 16); }
SlotNo slot_of(int64_t pos) { return static_cast<SlotNo>(pos); }

Store* store_of(int64_t pos) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32), node, no, split);
  return get_store(no);
}

class UASrcScanTest : public GstoreDbTest {
 protected:
  UASrcScanTest() : GstoreDbTest(64) {}
  void SetUp() override {
    qvtest::init_scan_env();
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    fields_[0].name = "C1";
    fields_[0].type = sys_dtypes[TYPE_CHAR];
    table_.name = const_cast<char*>("T1");
    table_.fields = fields_;
    table_.field_num = 1;
    table_.HOTSPOT_NUM = 1;
    table_.first_gstore = create_gstore(21, 1, 0);
    checkpoint();
  }
  void TearDown() override {
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }

  // Rows "r0000" .. committed; their positions.
  std::vector<int64_t> fill(int n) { return insert(values(0, n)); }

  std::vector<int64_t> insert(const Vals& vals) {
    std::vector<int64_t> pos;
    qvtest::Session s;
    s.begin();
    s.run([&] {
      for (const std::string& v : vals)
        pos.push_back(insert_heap_table(&table_, cells::record_of({cells::text_cell(v.c_str())}), 0).pos);
    });
    s.commit();
    store_ = store_of(pos[0]);
    return pos;
  }

  // The first column of the rows next_rows returns, at most cap per call.
  Vals sample_rows(int dist, int mode, int cap) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    thd->ws_counter = 0;
    UASrcScan* sc = new (mc_alloc0(m, sizeof(UASrcScan))) UASrcScan(nullptr, 0, dist, mode);
    std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
    std::vector<const SRow*> rows(static_cast<size_t>(cap));
    Vals out;
    sc->init(ws.data());
    sc->set_target(ws.data(), my_node_id(), store_number(store_));
    if (sc->begin(ws.data()))
      for (int got; (got = sc->next_rows(ws.data(), rows.data(), cap)) > 0;) {
        EXPECT_LE(got, cap);
        for (int i = 0; i < got; i++) {
          int len = 0;
          const uint8_t* b = srow_col(const_cast<SRow*>(rows[static_cast<size_t>(i)]), 0, len);
          out.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
        }
      }
    sc->stop(ws.data());
    sc->clean(ws.data());
    return out;
  }

  // The first column of the rows a pass returns, in order; with pause_each
  // the scan is paused after each row.
  Vals sample(int dist, int mode, UASrcWksp* seen = nullptr, bool pause_each = false, uint16_t node = 0,
              uint32_t store = 0) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    thd->ws_counter = 0;
    Eval* tg[] = {make_field_val(m, &table_, 0, 0, 0)};
    UASrcScan* sc = new (mc_alloc0(m, sizeof(UASrcScan))) UASrcScan(tg, 1, dist, mode);
    std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
    Vals out;
    sc->init(ws.data());
    sc->set_target(ws.data(), node ? node : my_node_id(), store ? store : store_number(store_));
    try {
      if (sc->begin(ws.data()))
        while (sc->next(ws.data())) {
          if (pause_each) sc->pause(ws.data());
          out.push_back(cells::str(sc->region(ws.data())->out_row[0]));
        }
    } catch (...) {
      sc->stop(ws.data());
      sc->clean(ws.data());
      throw;
    }
    if (seen) *seen = *static_cast<UASrcWksp*>(sc->region(ws.data()));
    sc->stop(ws.data());
    sc->clean(ws.data());
    return out;
  }

  static Vals values(int from, int to) {
    Vals v;
    for (int i = from; i < to; i++) {
      char b[16];
      snprintf(b, sizeof b, "r%04d", i);
      v.push_back(b);
    }
    return v;
  }

  Field fields_[1]{};
  Table table_{};
  Store* store_ = nullptr;
};

// N = 1 takes every candidate in either mode; a store of 1999 rows or fewer
// is read by rows even when blocks were asked for.
TEST_F(UASrcScanTest, DistanceOneTakesEveryRowAndSmallStoresAreSampledByRows) {
  std::vector<int64_t> pos = fill(3000);
  ASSERT_GT(blk_of(pos.back()), 2) << "the rows span several blocks";
  Vals all = values(0, 3000);
  struct Case {
    uint32_t rows;
    int mode;
    int eff;
  } cases[] = {{3000, SAMPLE_ROWS, SAMPLE_ROWS},
               {3000, SAMPLE_BLOCKS, SAMPLE_BLOCKS},
               {2000, SAMPLE_BLOCKS, SAMPLE_BLOCKS},
               {1999, SAMPLE_BLOCKS, SAMPLE_ROWS}};
  for (const Case& c : cases) {
    store_->row_num = c.rows;
    UASrcWksp w{};
    EXPECT_EQ(sample(1, c.mode, &w), all) << "rows=" << c.rows << " mode=" << c.mode;
    EXPECT_EQ(w.eff_mode, c.eff) << "rows=" << c.rows << " mode=" << c.mode;
  }
  // N = 4: rows mode takes one row in four whatever the entry point; block
  // mode whole blocks, each with all of its rows.
  std::map<BlkNo, int> per_blk;
  for (int64_t p : pos) per_blk[blk_of(p)]++;
  auto blocks_of = [&](const Vals& got) {
    std::map<BlkNo, int> n;
    for (const std::string& v : got) n[blk_of(pos[static_cast<size_t>(std::stoi(v.substr(1)))])]++;
    return n;
  };
  store_->row_num = 1999;
  Vals by_rows = sample(4, SAMPLE_BLOCKS);
  EXPECT_NEAR(static_cast<double>(by_rows.size()), 750, 4) << "sampled by rows";
  EXPECT_EQ(blocks_of(by_rows).size(), per_blk.size()) << "rows from every block";
  store_->row_num = 3000;
  for (int pass = 0; pass < 8; pass++) {
    std::map<BlkNo, int> got_blk = blocks_of(sample(4, SAMPLE_BLOCKS));
    EXPECT_FALSE(got_blk.empty());
    EXPECT_LT(got_blk.size(), per_blk.size());
    for (auto [b, n] : got_blk) EXPECT_EQ(n, per_blk[b]) << "block " << b << " pass " << pass;
  }
}

// A row whose deletion was committed before begin is no candidate: it is
// not returned and takes no place in a gap. With one live row in four and
// N = 2, the 8 candidates make one whole round of the pattern (4 taken) from
// any entry point; counting the 24 dead rows would take 8, 4 or none.
TEST_F(UASrcScanTest, RowsDeletedBeforeBeginAreNeitherReturnedNorCounted) {
  std::vector<int64_t> pos = fill(32);
  qvtest::Session d;
  d.begin();
  d.run([&] {
    for (int i = 0; i < 32; i++) {
      if (i % 4 == 0) continue;
      ASSERT_EQ(delete_heap_row(store_, blk_of(pos[i]), slot_of(pos[i]), 0), 0);
    }
  });
  d.commit();
  store_->row_num = 8;
  EXPECT_EQ(sample(1, SAMPLE_ROWS).size(), 8u);
  for (int pass = 0; pass < 8; pass++) {
    Vals got = sample(2, SAMPLE_ROWS);
    EXPECT_EQ(got.size(), 4u) << "pass " << pass;
    for (const std::string& v : got) EXPECT_EQ(std::stoi(v.substr(1)) % 4, 0) << v;
  }
  // An unfinished deletion keeps the row.
  qvtest::Session u;
  u.begin();
  u.run([&] { ASSERT_EQ(delete_heap_row(store_, blk_of(pos[0]), slot_of(pos[0]), 0), 0); });
  EXPECT_EQ(sample(1, SAMPLE_ROWS).size(), 8u);
  u.commit();
}

// Pausing after each row (latch released, the row copied) resumes at the
// same place: the pass returns the same rows as one without pauses.
TEST_F(UASrcScanTest, PauseKeepsThePosition) {
  std::vector<int64_t> pos = fill(2500);
  for (uint32_t rows : {2500u, 100u}) {
    store_->row_num = rows;
    EXPECT_EQ(sample(1, SAMPLE_BLOCKS, nullptr, true), values(0, 2500)) << rows;
    size_t n = sample(3, SAMPLE_ROWS, nullptr, true).size();
    EXPECT_NEAR(static_cast<double>(n), 2500.0 / 3, 3) << rows;
  }
}

// Batches return what single rows return, long rows (copied, alone in their
// batch) included, whatever the batch size.
TEST_F(UASrcScanTest, BatchesReturnTheRowsOfSingleSteps) {
  Vals vals = values(0, 600);
  for (size_t i = 0; i < vals.size(); i += 50) vals[i] += std::string(30000, 'x');
  insert(vals);
  for (uint32_t rows : {3000u, 600u}) {
    store_->row_num = rows;
    EXPECT_EQ(sample(1, SAMPLE_BLOCKS), vals) << rows;
    for (int cap : {1, 7, kSampleBatch}) EXPECT_EQ(sample_rows(1, SAMPLE_BLOCKS, cap), vals) << rows << " " << cap;
  }
  size_t n = sample_rows(3, SAMPLE_ROWS, 7).size();
  EXPECT_NEAR(static_cast<double>(n), 200, 2);
}

// A store on another node, or a local one without a record.
TEST_F(UASrcScanTest, AStoreThatIsNotHereRaises847) {
  fill(10);
  uint16_t other = static_cast<uint16_t>(my_node_id() + 1);
  EXPECT_EQ(cells::raised([&] { sample(1, SAMPLE_ROWS, nullptr, false, other); }), err::STORE_SWITCHING);
  EXPECT_EQ(cells::raised([&] { sample(1, SAMPLE_ROWS, nullptr, false, 0, 60000); }), err::STORE_SWITCHING);
}

}  // namespace
