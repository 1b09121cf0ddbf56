// The sampling scan of automatic statistics (UASrcScan; sample_store drives
// it a block's rows at a time): one local heap store read without snapshot visibility,
// taking on average one row (row mode) or one block (block mode) in N by a
// symmetric pattern of gaps entered at a random point. The gap table for N
// holds 0 .. N-1, N-1 .. 2N-2 (mean N-1), so one unit is taken after N-1
// skipped units on average.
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

#include "query/scan.h"
#include "storage/row_pos.h"

struct Buffer;
struct Row;
struct SRow;
struct Store;

enum SampleMode : int32_t { SAMPLE_ROWS = 1, SAMPLE_BLOCKS = 2 };

// Stores of at most this many rows are sampled by rows in either mode.
constexpr int64_t kSampleRowsMax = 1999;

// The 2N gap lengths; empty for N below 1.
std::vector<int32_t> sample_gap_table(int n);
// The mode of one pass over a store of `rows` committed rows.
int sample_effective_mode(int mode, int64_t rows);

// One step of the gap pattern over a table of len entries, at index idx
// with counter cnt. Row mode: whether the next candidate is taken. Block
// mode: how many blocks to skip before the next one read.
bool gap_take(const int32_t* table, int32_t len, int32_t& idx, int32_t& cnt);
int32_t gap_skip(const int32_t* table, int32_t len, int32_t& idx, int32_t& cnt);

// The position in the gap pattern; `start` is the entry point.
struct SampleGaps {
  std::vector<int32_t> table;
  int32_t index = 0;
  int32_t counter = 0;
  SampleGaps(int n, size_t start);
  bool take_next() { return gap_take(table.data(), static_cast<int32_t>(table.size()), index, counter); }
  int32_t next_skip() { return gap_skip(table.data(), static_cast<int32_t>(table.size()), index, counter); }
};
// A random entry point for a table of `len` entries, from the calling
// thread's own generator.
size_t sample_entry_point(size_t len);

// Which rows of a stream a uniform reservoir of k rows keeps, and in which
// slot: the first k fill slots 0 .. k-1, then Li's skipping algorithm draws
// random numbers only for the rows it takes (into a random slot), every row
// seen ending in the reservoir with equal chance. REQUIRES: k >= 1.
struct RowReservoir {
  int64_t k;
  int64_t seen = 0;
  int64_t next = 0;  // the next row taken once full
  double w = 1;
  explicit RowReservoir(int64_t k) : k(k) {}
  // The slot of the next row of the stream; -1 when it is left out.
  int64_t slot() {
    int64_t i = seen++;
    if (i < k) {
      if (i + 1 == k) advance(i);
      return i;
    }
    if (i < next) return -1;
    return replace(i);
  }

 private:
  void advance(int64_t taken);
  int64_t replace(int64_t taken);
};

// The run state of UASrcScan (query/scan.h).
struct UASrcWksp : ScanWksp {
  int32_t row_state;  // 0 none, 1 row in the latched block, 3 row in image
  uint16_t node;
  uint32_t store_no;
  Store* store;
  BlkNo blk;
  SlotNo slot;
  BlkNo last_blk;
  Buffer* buf;
  Row* row;
  QVVar image;
  int32_t eff_mode;  // the mode of this pass
  int32_t* gaps;     // 2N gap lengths, from init
  int32_t gap_len;
  int32_t gap_idx;
  int32_t gap_cnt;
  int32_t held;  // the current slot's row is taken: the next call returns it
};

// Rows one call of UASrcScan::next_rows returns at most.
constexpr int kSampleBatch = 256;

// The rows of the local store s sampled with distance n and mode: calls take
// with the taken rows of one block at a time (their images are valid only
// during the call; the block is latched shared meanwhile, so take must not
// wait for another latch).
// Raises 329 when a block cannot be latched; an error raised by take ends
// the pass and passes on. Returns the number of rows taken.
int64_t sample_store(Store* s, int n, int mode, const std::function<void(const SRow* const* rows, int n)>& take);
