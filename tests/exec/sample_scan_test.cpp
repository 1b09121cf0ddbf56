// The sampler's gap pattern: its table, the share it takes, the switch to
// row mode for small stores and an unbiased sample over a store with holes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "exec/sample_scan.h"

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
