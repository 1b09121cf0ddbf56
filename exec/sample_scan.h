// The sampling scan of automatic statistics: one local heap store read
// without snapshot visibility, taking on average one row (row mode) or one
// block (block mode) in N by a symmetric pattern of gaps entered at a
// random point. The gap table for N holds 0 .. N-1, N-1 .. 2N-2 (mean
// N-1), so one unit is taken after N-1 skipped units on average.
//
// Candidates: live slots that are not overflow pieces, leaving out rows
// whose deletion is final (delete-marked, writer no longer active) and rows
// an unfinished transaction wrote; a row whose deletion is unfinished stays
// (the sample holds the committed state).
// Each thread draws its entry points from its own seeded generator.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct SRow;
struct Store;

enum SampleMode : int32_t { SAMPLE_ROWS = 1, SAMPLE_BLOCKS = 2 };

// Stores of at most this many rows are sampled by rows in either mode.
constexpr int64_t kSampleRowsMax = 1999;

// The 2N gap lengths; empty for N below 1.
std::vector<int32_t> sample_gap_table(int n);
// The mode of one pass over a store of `rows` committed rows.
int sample_effective_mode(int mode, int64_t rows);

// The position in the gap pattern; `start` is the entry point.
struct SampleGaps {
  std::vector<int32_t> table;
  size_t index = 0;
  int32_t counter = 0;
  SampleGaps(int n, size_t start);
  // Row mode: whether the next candidate is taken.
  bool take_next();
  // Block mode: how many blocks to skip before the next one read.
  int32_t next_skip();
};
// A random entry point for a table of `len` entries, from the calling
// thread's own generator.
size_t sample_entry_point(size_t len);

struct SampleCounts {
  int64_t candidates = 0;  // candidate rows passed over in the blocks read
  int64_t taken = 0;
};

// Walks the store and calls take with each sampled row's image (valid only
// during the call; the block is latched shared meanwhile, so take must not
// wait for another latch). Raises 329 when a block cannot be latched; an
// error raised by take releases the latch and passes on.
SampleCounts sample_store(Store* s, int n, int mode, const std::function<void(const SRow*)>& take);
