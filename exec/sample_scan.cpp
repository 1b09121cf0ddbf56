// The statistics sampler over one heap store (see sample_scan.h).
#include "exec/sample_scan.h"

#include <cmath>
#include <cstring>
#include <random>

#include "exec/eval_value.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "storage/remote_call.h"
#include "storage/row_version.h"
#include "storage/row_writer.h"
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
  index = table.empty() ? 0 : static_cast<int32_t>(start % table.size());
}

bool gap_take(const int32_t* table, int32_t len, int32_t& idx, int32_t& cnt) {
  if (len <= 0) return false;
  if (cnt >= table[idx]) {
    idx = (idx + 1) % len;
    cnt = 0;
    return true;
  }
  cnt++;
  return false;
}

int32_t gap_skip(const int32_t* table, int32_t len, int32_t& idx, int32_t& cnt) {
  if (len <= 0) return 0;
  int32_t skip = table[idx];
  idx = (idx + 1) % len;
  cnt = 0;
  return skip;
}

namespace {

std::mt19937_64& sample_rng() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ reinterpret_cast<uintptr_t>(&rng)};
  return rng;
}

// A uniform draw in (0, 1).
double open_unit() { return (static_cast<double>(sample_rng()() >> 11) + 0.5) * 0x1.0p-53; }

}  // namespace

size_t sample_entry_point(size_t len) {
  if (len == 0) return 0;
  return static_cast<size_t>(sample_rng()() % len);
}

void RowReservoir::advance(int64_t taken) {
  w *= std::exp(std::log(open_unit()) / static_cast<double>(k));
  double gap = std::floor(std::log(open_unit()) / std::log1p(-w));
  next = taken + 1 + (gap < 4e18 ? static_cast<int64_t>(gap) : int64_t{4000000000000000000});
}

int64_t RowReservoir::replace(int64_t taken) {
  auto s = static_cast<int64_t>(sample_rng()() % static_cast<uint64_t>(k));
  advance(taken);
  return s;
}

namespace {

constexpr int32_t INTR_KILL = 101;
enum : int32_t { RS_NONE = 0, RS_BLOCK = 1, RS_COPY = 3 };

UASrcWksp* uaws(const Scan* s, char* ws) { return static_cast<UASrcWksp*>(s->region(ws)); }

void release_latch(UASrcWksp* w) {
  if (w->buf) unlock_buff(w->buf, REUSE_FIRST);
  w->buf = nullptr;
}

void clear_out(const Scan* s, UASrcWksp* w) {
  if (!w->out_row) return;
  for (int i = 0; i < s->col_num; i++) {
    var_release(&w->out_row[i]);
    w->out_row[i].len &= ~VAR_PRESENT;
    w->out_row[i].data.i8 = 0;
  }
}

// The row at the current slot of the latched block when it is a candidate:
// a live slot, no overflow piece, in the committed state (a final deletion
// is gone, an unfinished one keeps the row; a row an unfinished transaction
// wrote is not yet in).
Row* candidate(UASrcWksp* w) {
  Block* b = w->buf->block;
  uint32_t e = blk_slot(b, w->slot);
  if (e & (SLOT_DELETED | SLOT_OV)) return nullptr;
  Row* row = reinterpret_cast<Row*>(blk_bytes(b) + slot_off(e));
  bool active = row_writer_active(row_writer(row));
  bool deleted = srow_head(row_srow(row)) & SROW_DELETED;
  return deleted == active ? row : nullptr;
}

void copy_current(UASrcWksp* w) {
  copy_ai_row(w->store, w->buf, w->slot, &w->image);
  w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
  w->row_state = RS_COPY;
}

void publish(UASrcWksp* w) { curr_thd()->cur_srow = row_srow(w->row); }

// Latches block blk; false when it is past the heap (a block of another
// kind ends the store as for the sequential scan).
bool latch_blk(UASrcWksp* w, BlkNo blk) {
  w->blk = blk;
  w->slot = -1;
  w->buf = latch_store_blk(w->store, blk, LOCK_S);
  if (blk_kind(w->buf->block) == HEAP_BLK_KIND) return true;
  release_latch(w);
  return false;
}

}  // namespace

UASrcScan::UASrcScan(Eval** t, int n, int32_t dist, int32_t m)
    : Scan(ST_UA_SRC_SCAN, t, n, sizeof(UASrcWksp)), sample_dist(dist), mode(m) {}

void UASrcScan::set_target(char* ws, uint16_t node, uint32_t store) const {
  UASrcWksp* w = uaws(this, ws);
  w->node = node;
  w->store_no = store;
}

void UASrcScan::init(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(UASrcWksp));
  MemCtx* m = curr_mem();
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(m, sizeof(QVVar) * static_cast<size_t>(col_num)));
  w->eff_mode = mode;
  std::vector<int32_t> t = sample_gap_table(sample_dist);
  w->gap_len = static_cast<int32_t>(t.size());
  if (!t.empty()) {
    w->gaps = static_cast<int32_t*>(mc_alloc(m, sizeof(int32_t) * t.size()));
    memcpy(w->gaps, t.data(), sizeof(int32_t) * t.size());
  }
}

bool UASrcScan::begin(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  w->end = 0;
  w->row_num = 0;
  w->eff_mode = mode;
  w->gap_idx = static_cast<int32_t>(sample_entry_point(static_cast<size_t>(w->gap_len)));
  w->gap_cnt = 0;
  if (w->node != my_node_id()) qv_raise(ERR_ERROR, err::STORE_SWITCHING);
  w->row_state = RS_NONE;
  w->row = nullptr;
  release_latch(w);
  w->store = get_store(w->store_no);
  if (!w->store || !store_space(w->store)) {
    w->store = nullptr;
    qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  }
  w->last_blk = store_hot_blk(w->store);
  w->blk = -1;
  w->slot = -1;
  w->eff_mode = sample_effective_mode(mode, static_cast<int64_t>(w->store->row_num));
  w->held = 0;
  return true;
}

namespace {

void finish_pass(const Scan* s, UASrcWksp* w) {
  release_latch(w);
  clear_out(s, w);
  w->row = nullptr;
  w->row_state = RS_NONE;
  w->end = 1;
}

// The next block to read after the current one (none begun: the first);
// false past the last block.
bool move_blk(UASrcWksp* w) {
  release_latch(w);
  int32_t skip = w->eff_mode == SAMPLE_ROWS ? 0 : gap_skip(w->gaps, w->gap_len, w->gap_idx, w->gap_cnt);
  int64_t nb = w->blk < 0 ? skip : int64_t{w->blk} + 1 + skip;
  if (nb > w->last_blk) return false;
  return latch_blk(w, static_cast<BlkNo>(nb));
}

void check_kill(UASrcScan* s, char* ws, Thd* thd) {
  if (thd->intr_code != INTR_KILL) return;
  s->stop(ws);
  qv_raise(ERR_ABORT, err::ABORT);
}

// Up to cap taken rows of one block into out; 0 at the end of the pass.
// A long row is copied into the image cell and comes alone; the others
// point into the latched block.
int walk(UASrcScan* s, char* ws, UASrcWksp* w, const SRow** out, int cap) {
  if (w->end) return 0;
  if (!w->store || w->gap_len <= 0) {
    w->end = 1;
    return 0;
  }
  Thd* thd = curr_thd();
  if (w->blk >= 0 && !w->buf) {
    // Resumed after pause: the same block again, at the same slot.
    SlotNo slot = w->slot;
    if (!latch_blk(w, w->blk)) {
      finish_pass(s, w);
      return 0;
    }
    w->slot = slot;
  }
  if (!w->buf && !move_blk(w)) {
    finish_pass(s, w);
    return 0;
  }
  var_release(&w->image);
  w->row_state = RS_NONE;
  w->row = nullptr;
  check_kill(s, ws, thd);
  bool rows = w->eff_mode == SAMPLE_ROWS;
  int got = 0;
  for (;;) {
    if (w->slot + 1 >= blk_count(w->buf->block)) {
      if (got) return got;  // the rows point into this block
      if (!move_blk(w)) {
        finish_pass(s, w);
        return 0;
      }
      check_kill(s, ws, thd);
      continue;
    }
    w->slot++;
    Row* row = candidate(w);
    if (!row) continue;
    bool take = w->held || !rows || gap_take(w->gaps, w->gap_len, w->gap_idx, w->gap_cnt);
    w->held = 0;
    if (!take) continue;
    if (srow_head(row_srow(row)) & SROW_CONTINUED) {
      if (got) {
        // Taken, and returned alone by the next call.
        w->slot--;
        w->held = 1;
        return got;
      }
      copy_current(w);
      out[0] = row_srow(w->row);
      return 1;
    }
    w->row = row;
    w->row_state = RS_BLOCK;
    out[got++] = row_srow(row);
    if (got == cap) return got;
  }
}

}  // namespace

bool UASrcScan::next(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  const SRow* row = nullptr;
  if (!walk(this, ws, w, &row, 1)) return false;
  publish(w);
  for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  w->row_num++;
  return true;
}

int UASrcScan::next_rows(char* ws, const SRow** rows, int cap) {
  UASrcWksp* w = uaws(this, ws);
  int got = walk(this, ws, w, rows, cap);
  w->row_num += got;
  return got;
}

void UASrcScan::pause(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  if (!w->buf) return;
  if (w->row_state == RS_BLOCK && w->row) {
    // The output row may point into the block: compute it again from a copy.
    copy_current(w);
    publish(w);
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  }
  release_latch(w);
}

void UASrcScan::stop(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  release_latch(w);
  var_release(&w->image);
  w->row = nullptr;
  w->row_state = RS_NONE;
  w->end = 1;
}

void UASrcScan::clean(char* ws) {
  UASrcWksp* w = uaws(this, ws);
  if (w->out_row) {
    for (int i = 0; i < col_num; i++) var_release(&w->out_row[i]);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
  if (w->gaps) mc_free(w->gaps);
  w->gaps = nullptr;
  w->gap_len = 0;
}

int64_t sample_store(Store* s, int n, int mode, const std::function<void(const SRow* const*, int)>& take) {
  if (!s || n < 1) return 0;
  Thd* thd = curr_thd();
  // A workspace of its own, whatever plan the thread is building.
  int32_t saved = thd->ws_counter;
  thd->ws_counter = 0;
  UASrcScan scan(nullptr, 0, n, mode);
  std::vector<char> ws(static_cast<size_t>(thd->ws_counter), 0);
  thd->ws_counter = saved;
  struct End {
    UASrcScan& s;
    char* ws;
    ~End() {
      s.stop(ws);
      s.clean(ws);
    }
  } end{scan, ws.data()};
  scan.init(ws.data());
  scan.set_target(ws.data(), my_node_id(), store_number(s));
  int64_t taken = 0;
  if (!scan.begin(ws.data())) return 0;
  const SRow* rows[kSampleBatch];
  for (int got; (got = scan.next_rows(ws.data(), rows, kSampleBatch)) > 0; taken += got) take(rows, got);
  return taken;
}
