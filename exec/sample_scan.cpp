// The statistics sampler over one heap store (see sample_scan.h).
#include "exec/sample_scan.h"

#include <random>

#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "types/qvvar.h"

std::vector<int32_t> sample_gap_table(int n) {
  std::vector<int32_t> t;
  if (n < 1) return t;
  t.resize(static_cast<size_t>(2 * n));
  for (int i = 0; i < n; i++) {
    t[static_cast<size_t>(i)] = i;
    t[static_cast<size_t>(2 * n - 1 - i)] = 2 * n - 2 - i;
  }
  return t;
}

int sample_effective_mode(int mode, int64_t rows) {
  return rows <= kSampleRowsMax ? SAMPLE_ROWS : (mode == SAMPLE_ROWS ? SAMPLE_ROWS : SAMPLE_BLOCKS);
}

SampleGaps::SampleGaps(int n, size_t start) : table(sample_gap_table(n)) {
  index = table.empty() ? 0 : start % table.size();
}

bool SampleGaps::take_next() {
  if (table.empty()) return false;
  if (counter >= table[index]) {
    index = (index + 1) % table.size();
    counter = 0;
    return true;
  }
  counter++;
  return false;
}

int32_t SampleGaps::next_skip() {
  if (table.empty()) return 0;
  int32_t skip = table[index];
  index = (index + 1) % table.size();
  counter = 0;
  return skip;
}

size_t sample_entry_point(size_t len) {
  if (len == 0) return 0;
  thread_local std::mt19937_64 rng{std::random_device{}() ^ reinterpret_cast<uintptr_t>(&rng)};
  return static_cast<size_t>(rng() % len);
}

namespace {

bool writer_active(uint64_t t) {
  if (!(act_trans_masks[(t % (uint64_t{TRANS_MASK_BYTES} * 8)) / 8] & (1u << (t % 8)))) return false;
  return get_trans_ctl(t) != nullptr;
}

struct Latch {
  Buffer* buf = nullptr;
  ~Latch() { release(); }
  void release() {
    if (buf) unlock_buff(buf, REUSE_FIRST, false);
    buf = nullptr;
  }
};

struct Image {
  QVVar cell{};
  ~Image() { var_release(&cell); }
};

// The sampled-or-not rows of one latched block, in slot order.
template <typename Pick>
void walk_block(Store* s, Buffer* buf, BlkNo blk, Pick&& pick, const std::function<void(const SRow*)>& take,
                SampleCounts& c) {
  Block* b = buf->block;
  int n = blk_count(b);
  for (int slot = 0; slot < n; slot++) {
    uint32_t e = blk_slot(b, slot);
    if (e & (SLOT_DELETED | SLOT_OV)) continue;
    const Row* row = reinterpret_cast<const Row*>(blk_bytes(b) + slot_off(e));
    // The committed state: a final deletion is gone, an unfinished one
    // keeps the row; a row an unfinished transaction wrote is not yet in.
    bool active = writer_active(row_writer(row));
    bool deleted = srow_head(row_srow(row)) & SROW_DELETED;
    if (deleted != active) continue;
    c.candidates++;
    if (!pick()) continue;
    c.taken++;
    if (srow_head(row_srow(row)) & SROW_CONTINUED) {
      Image img;
      copy_ai_row(s, buf, static_cast<SlotNo>(slot), &img.cell);
      take(row_srow(static_cast<const Row*>(var_bytes(&img.cell))));
    } else {
      take(row_srow(row));
    }
  }
  (void)blk;
}

}  // namespace

SampleCounts sample_store(Store* s, int n, int mode, const std::function<void(const SRow*)>& take) {
  SampleCounts c;
  if (!s || n < 1) return c;
  size_t len = static_cast<size_t>(2 * n);
  SampleGaps gaps(n, sample_entry_point(len));
  BlkNo last = store_hot_blk(s);
  int eff = sample_effective_mode(mode, static_cast<int64_t>(s->row_num));
  Latch latch;
  if (eff == SAMPLE_ROWS) {
    for (int64_t blk = 0; blk <= last; blk++) {
      latch.buf = latch_store_blk(s, static_cast<BlkNo>(blk), LOCK_S);
      // As the sequential scan: the heap ends at a block of another kind.
      if (blk_kind(latch.buf->block) != HEAP_BLK_KIND) break;
      walk_block(s, latch.buf, static_cast<BlkNo>(blk), [&] { return gaps.take_next(); }, take, c);
      latch.release();
    }
    return c;
  }
  for (int64_t blk = gaps.next_skip(); blk <= last; blk += 1 + gaps.next_skip()) {
    latch.buf = latch_store_blk(s, static_cast<BlkNo>(blk), LOCK_S);
    if (blk_kind(latch.buf->block) != HEAP_BLK_KIND) break;
    walk_block(s, latch.buf, static_cast<BlkNo>(blk), [] { return true; }, take, c);
    latch.release();
  }
  return c;
}
