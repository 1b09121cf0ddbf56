// Index-organised rows changed and read one at a time: delete marks,
// in-place updates and replacements with their undo items and records, the
// current, before and visible images, the unique and foreign key checks,
// and row locks. Every operation finds the row again by its row id first:
// splits only move rows right.
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/buffer_cache.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_internal.h"
#include "storage/row_writer.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "types/qvvar.h"

using namespace bt;
using namespace iotx;

namespace iotx {

// Whether a 24-bit row-lock id may belong to an active transaction.
bool row_lock_live(uint32_t id) {
  uint32_t bit = id & 0x7FFFFF;
  return id != 0 && (act_trans_masks[bit / 8] & (1u << (bit % 8)));
}

// Another active transaction's row lock on the row: the latch (and the rows
// lock) released, one wait on that lock id; false then (find the row again).
// A lock id already waited for once is taken as free (its holder is gone;
// the id bit belongs to another transaction). The wait is limited as
// wait_clause says (server/lock_wait.h).
bool row_free(Buffer*& b, const uint8_t* r, uint32_t& waited, RowsLock* rl, int32_t wait_clause) {
  uint32_t mine = static_cast<uint32_t>(curr_tid() & 0xFFFFFF), held = brow_lock_id(r);
  if (held == mine || held == waited || !row_lock_live(held)) return true;
  release(b);
  b = nullptr;
  if (rl) rl->release();
  waited = held;
  wait_row_lock(held, wait_clause);
  return false;
}

// At REPEATABLE READ and above a row last written by a transaction the
// snapshot does not see cannot be changed: 372 (the caller's latch stays).
void check_serial(const uint8_t* r) {
  TransCtl* ctl = curr_thd()->curr_trans;
  if (trans_iso_level(ctl) >= 2 && !trans_sees(ctl, brow_writer(r))) qv_raise(ERR_ERROR, err::SERIALIZE_FAIL);
}

// The row found again from (blk, slot) under the rows lock IX, free of other
// transactions' row locks, latched X; null (nothing held but the rows lock)
// when gone.
Buffer* find_for_change(Store* s, int16_t& blk, int16_t& slot, uint64_t row_id, RowsLock& rl) {
  uint32_t waited = ~0u;
  for (int round = 0;; round++) {
    if (round > 0) rl.retake(LOCK_IX);
    Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), blk, slot, row_id);
    if (!b) return nullptr;
    if (row_free(b, row_of(b, slot), waited, &rl, LOCK_WAIT_NO_CLAUSE)) return b;
  }
}

void mark_row_deleted(Store* s, Buffer* b, int16_t blk, int16_t slot, int flags, bool mirror, KeyDesc kd) {
  uint8_t* r = row_of(b, slot);
  uint64_t tid = curr_tid();
  int64_t u = -1;
  if (!(flags & IOT_NO_UNDO)) {
    std::vector<uint8_t> bytes(sizeof(UndoIotDel));
    auto* item = reinterpret_cast<UndoIotDel*>(bytes.data());
    item->u.type = UT_IOT_DEL;
    item->prev_writer = brow_writer(r);
    item->prev_undo = brow_undo(r);
    item->store_no = store_number(s);
    item->blk = blk;
    item->slot = slot;
    item->row_id = brow_id(r);
    append_undo_tail(bytes, s, kd, r, true);
    u = static_cast<int64_t>(write_undo(bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  XIotMkDel rec{};
  rec.head.type = XT_IOT_MARK_DEL;
  rec.store_no = store_number(s);
  rec.blk = blk;
  rec.slot = slot;
  rec.tid = tid;
  change_step(s, b, &rec.head, sizeof rec, [&] {
    if (mirror) sync_iot_delete(s, blk, slot, flags);
  });
  brow_set_undo(r, u);
  brow_set_writer(r, tid);
  brow_set_head(r, brow_head(r) | SROW_DELETED);
}

// Stored length of a replacing image.
int stored_len(const uint8_t* r) {
  int l = brow_len(r);
  return l < IOT_MIN_STORED ? IOT_MIN_STORED : l;
}

}  // namespace iotx

int delete_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, int flags, const uint8_t* types,
                   uint8_t n) {
  wait_redo_barrier();
  need_store(s);
  RowsLock rl(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  Buffer* b = find_for_change(s, blk, slot, row_id, rl);
  if (!b) return err::NOT_FOUND;
  uint8_t* r = row_of(b, slot);
  if (brow_deleted(r)) {
    release(b);
    return 0;
  }
  try {
    check_serial(r);
    mark_row_deleted(s, b, blk, slot, flags, true, KeyDesc{types, n});
  } catch (...) {
    release(b);
    throw;
  }
  release_changed(b);
  return 0;
}

void undo_reg_iot_update(Store* s, int16_t blk, int16_t slot, const BRow* before, BRow* after, const uint8_t* types,
                         uint8_t n) {
  const uint8_t* r = brow_bytes(before);
  int len = brow_len(r);
  std::vector<uint8_t> bytes(UNDO_IOT_UPDATE_EXTRA + static_cast<uint32_t>(len));
  auto* u = reinterpret_cast<UndoIotUpdate*>(bytes.data());
  u->u.type = UT_IOT_UPDATE;
  u->store_no = store_number(s);
  u->blk = blk;
  u->slot = slot;
  u->row_id = brow_id(r);
  u->len = static_cast<uint16_t>(len);
  memcpy(u->row, r, len);
  append_undo_tail(bytes, s, KeyDesc{types, n}, r, false);
  uint32_t size = static_cast<uint32_t>(bytes.size());
  uint64_t pos = write_undo(bytes.data(), size);
  brow_set_undo(brow_bytes(after), static_cast<int64_t>(pos));
}

int update_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, Record* changes, int flags,
                   const uint8_t* types, uint8_t key_n) {
  wait_redo_barrier();
  need_store(s);
  RowsLock rl(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  Buffer* b = find_for_change(s, blk, slot, row_id, rl);
  if (!b) return err::NOT_FOUND;
  BRow* nr = nullptr;
  try {
    uint8_t* r = row_of(b, slot);
    check_serial(r);
    nr = make_iot_row(curr_mem(), reinterpret_cast<const BRow*>(r), changes);
    uint8_t* n = brow_bytes(nr);
    int len = brow_len(n);
    if (len > MAX_IROW_LEN) qv_raise(ERR_ERROR, err::CLU_REC_OVERSIZE);
    // Nothing is written for an image the page cannot take.
    if (slot_len(slot_word(b->block, slot)) + blk_free(b->block) < stored_len(n)) {
      release(b);
      mc_free(nr);
      return err::DISK_SPACE;
    }
    brow_set_id(n, row_id);
    brow_set_writer(n, curr_tid());
    {
      MutexGuard g(store_op_mutex(store_number(s)));
      sync_iot_update(s, blk, slot, nr, len, flags);
    }
    if (!(flags & IOT_NO_UNDO))
      undo_reg_iot_update(s, blk, slot, reinterpret_cast<const BRow*>(r), nr, types, key_n);
  } catch (...) {
    if (b) release(b);
    if (nr) mc_free(nr);
    throw;
  }
  int rc = replace_iot_row(s, blk, b, slot, nr);
  mc_free(nr);
  return rc;
}

int replace_iot_row(Store* s, int16_t blk, Buffer* b, int16_t slot, const BRow* row) {
  // Never with a latch held: a checkpoint that lowers the barrier may need
  // to write this very page.
  if (!b) wait_redo_barrier();
  const uint8_t* r = brow_bytes(row);
  int own = brow_len(r), len = stored_len(r);
  if (!b) b = latch(s, blk, LOCK_X, 0);
  if (!is_row(b->block, slot)) {
    release(b);
    return err::NOT_FOUND;
  }
  if (slot_len(slot_word(b->block, slot)) + blk_free(b->block) < len) {
    release(b);
    return err::DISK_SPACE;
  }
  std::vector<uint8_t> rec(XBT_INSERT_EXTRA + len);
  auto* x = reinterpret_cast<XBtInsert*>(rec.data());
  x->head.type = XT_IOT_UPDATE;
  x->store_no = store_number(s);
  x->blk = blk;
  x->slot = slot;
  x->len = static_cast<uint16_t>(len);
  memcpy(x->row, r, own);
  try {
    change_step(s, b, &x->head, static_cast<uint32_t>(rec.size()), [] {});
  } catch (...) {
    release(b);
    throw;
  }
  blk_replace_nth_tup(b->block, slot, x->row, static_cast<short>(len));
  release_changed(b);
  return 0;
}

// ---- Images.

namespace iotx {

void cell_image(const uint8_t* r, QVVar* out) { var_write(out, r, static_cast<uint32_t>(brow_len(r))); }
void cell_null(QVVar* out) {
  var_set_absent(out);
  out->len &= ~VAR_OUTLINE;
  out->data.ptr = nullptr;
}

}  // namespace iotx

void copy_ai_brow(Buffer* b, int16_t slot, QVVar* out) {
  if (!is_row(b->block, slot)) {
    release(b);
    qv_raise(ERR_ERROR, err::EMP_TUP);
  }
  cell_image(row_of(b, slot), out);
}

void copy_ai_brow(Store* s, int16_t blk, int16_t slot, uint64_t row_id, QVVar* out) {
  Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), blk, slot, row_id);
  if (!b) {
    var_release(out);
    return;
  }
  try {
    cell_image(row_of(b, slot), out);
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
}

int copy_bi_brow(Buffer* b, int16_t slot, QVVar* out) {
  const uint8_t* r = row_of(b, slot);
  cell_image(r, out);
  return g_trans_hooks.undo_read_bi_brow(static_cast<uint64_t>(brow_undo(r)), brow_writer(r), out);
}

int copy_bi_brow(Buffer* b, int16_t slot, QVVar* out, uint64_t low, uint64_t high) {
  const uint8_t* r = row_of(b, slot);
  cell_image(r, out);
  return g_trans_hooks.undo_read_bi_brow_window(static_cast<uint64_t>(brow_undo(r)), brow_writer(r), low, high, out);
}

void copy_vi_brow(Store* s, int16_t blk, int16_t slot, uint64_t row_id, QVVar* out) {
  const TransCtl* me = curr_thd()->curr_trans;
  // A read committed reader whose walk lost the version of a writer that
  // has ended since reads the row again as that writer left it; the
  // rounds only bound writers that keep coming.
  constexpr int kRounds = 100;
  for (int round = 0;; round++) {
    Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), blk, slot, row_id);
    if (!b) {
      cell_null(out);
      return;
    }
    const uint8_t* r = row_of(b, slot);
    uint64_t w = brow_writer(r);
    int64_t u = brow_undo(r);
    bool deleted = brow_deleted(r);
    bool seen = trans_sees(me, w);
    // What to give: 0 NULL, 1 the current image, 2 an earlier one. A
    // delete-marked row without an earlier version is NULL to everyone: its
    // insert was rolled back (the mark is the rollback's), or the row's older
    // versions were never kept; its image is no version a reader may see.
    int what = deleted ? (seen || u == -1 ? 0 : 2) : (seen ? 1 : (u == -1 ? 0 : 2));
    try {
      if (what) cell_image(r, out);
    } catch (...) {
      release(b);
      throw;
    }
    release(b);
    if (what == 0) {
      cell_null(out);
      return;
    }
    if (what == 1) return;
    // The walk reads undo with no page latch held; it starts from the copy.
    int rc = g_trans_hooks.undo_read_bi_brow(static_cast<uint64_t>(u), w, out);
    if (rc > 0) return;
    cell_null(out);
    if (rc == 0) return;
    if (!reader_takes_row_as_left(me, w) || round + 1 >= kRounds) qv_raise(ERR_ERROR, err::SNAP_GONE);
  }
}

// ---- Key checks.

namespace iotx {

// The key against a separator of n key columns (a minus-infinity separator
// is below every key).
int key_cmp_sep(const Key* key, const uint8_t* r, int n) {
  if (row_minus_inf(r, NLEAF_FORM)) return 1;
  for (int j = 0; j < key->count && j < n; j++) {
    const KeyItem& it = key->items[j];
    if (it.bound) return it.bound;
    int l;
    const uint8_t* c = row_col(r, NLEAF_FORM, n, j, l);
    int cmp = cmp_item_col(it, c, l);
    if (cmp) return cmp;
  }
  return 0;
}

int key_cmp_row(const Key* key, const uint8_t* r) {
  if (brow_low_bound(r)) return 1;
  return key_cmp_brow(key, reinterpret_cast<const BRow*>(r));
}

// Last slot whose entry is strictly below the key (slot 0 when none is).
int last_below(Store* s, int blk, const Block* b, const Key* key, int n, bool leaf) {
  int lo = 0, hi = blk_count(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t* r = entry(s, blk, b, mid);
    if ((leaf ? key_cmp_row(key, r) : key_cmp_sep(key, r, n)) > 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int check_key(Store* s, const Key* key, int n) {
  need_store(s);
  uint64_t first = make_lock_id(LK_STORE_STRUCT, store_number(s));
  bool take = trans_held_mode(first) == LOCK_NONE;
  if (take) lock(first, LOCK_IS, -1);
  int blk = s->root_blk_no;
  if (blk < 0) {
    if (take) unlock(first, LOCK_IS);
    return 0;
  }
  Buffer* b;
  try {
    b = latch(s, blk, LOCK_S, 0);
  } catch (...) {
    if (take) unlock(first, LOCK_IS);
    throw;
  }
  if (take) unlock(first, LOCK_IS);
  const TransCtl* reader = curr_thd()->curr_trans;
  int bpc = blks_per_chunk(), count = 0;
  try {
    for (int steps = 0;; steps++) {
      int kind = blk_kind(b->block);
      if (kind == IOT_LEAF) break;
      if ((kind != IOT_LOWER && kind != IOT_UPPER) || steps > 1000) blk_error(s, blk);
      int child = nlrow_child(entry(s, blk, b->block, last_below(s, blk, b->block, key, n, false)));
      release(b);
      b = nullptr;
      if (child < 0 || child >= bpc) blk_error(s, child);
      b = latch(s, child, LOCK_S, 0);
      blk = child;
    }
    int i = last_below(s, blk, b->block, key, n, true);
    for (int pages = 0;;) {
      if (i >= blk_count(b->block)) {
        int next = blk_get<int16_t>(b->block, BLK_NEXT);
        release(b);
        b = nullptr;
        if (next < 1) return count;
        if (next >= bpc || ++pages > bpc) blk_error(s, next);
        b = latch(s, next, LOCK_S, 0);
        blk = next;
        i = 0;
        continue;
      }
      const uint8_t* r = entry(s, blk, b->block, i++);
      if (brow_low_bound(r)) continue;
      int c = key_cmp_brow(key, reinterpret_cast<const BRow*>(r));
      if (c > 0) continue;
      if (c < 0) break;
      if (!brow_deleted(r) || (reader && !trans_sees(reader, brow_writer(r)))) count++;
      if (count >= 2) break;
    }
  } catch (...) {
    if (b) release(b);
    throw;
  }
  release(b);
  return count;
}

}  // namespace iotx

int iot_check_ukey(Store* s, const Key* key, int key_count) { return check_key(s, key, key_count); }

int16_t iot_seek(Store* s, const Key* key, int n, int16_t& slot) {
  need_store(s);
  int blk = s->root_blk_no;
  slot = 0;
  if (blk < 0) return -1;
  Buffer* b = latch(s, blk, LOCK_S, 0);
  int bpc = blks_per_chunk();
  try {
    for (int steps = 0;; steps++) {
      int kind = blk_kind(b->block);
      if (kind == IOT_LEAF) break;
      if ((kind != IOT_LOWER && kind != IOT_UPPER) || steps > 1000) blk_error(s, blk);
      int child = nlrow_child(entry(s, blk, b->block, last_below(s, blk, b->block, key, n, false)));
      release(b);
      b = nullptr;
      if (child < 0 || child >= bpc) blk_error(s, child);
      b = latch(s, child, LOCK_S, 0);
      blk = child;
    }
    slot = static_cast<int16_t>(last_below(s, blk, b->block, key, n, true));
  } catch (...) {
    if (b) release(b);
    throw;
  }
  release(b);
  return static_cast<int16_t>(blk);
}
int iot_check_fkey(Store* s, const Key* key, int key_count) { return check_key(s, key, key_count); }

// ---- Row locks.

void lock_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id, int32_t wait_clause) {
  if (row_id == IOT_NO_ROW_ID) return;
  need_store(s);
  uint32_t waited = ~0u;
  for (;;) {
    Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), blk, slot, row_id);
    if (!b) return;
    uint8_t* r = row_of(b, slot);
    if (!row_free(b, r, waited, nullptr, wait_clause)) continue;
    try {
      check_serial(r);
    } catch (...) {
      release(b);
      throw;
    }
    // Written into the cached page only: the page goes dirty so that an
    // eviction cannot drop the lock while it is held.
    brow_set_lock_id(r, static_cast<uint32_t>(curr_tid() & 0xFFFFFF));
    release_changed(b);
    return;
  }
}

void unlock_iot_row(Store* s, int16_t blk, int16_t slot, uint64_t row_id) {
  if (row_id == IOT_NO_ROW_ID) return;
  need_store(s);
  Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), blk, slot, row_id);
  if (!b) return;
  uint8_t* r = row_of(b, slot);
  if (brow_lock_id(r) == static_cast<uint32_t>(curr_tid() & 0xFFFFFF)) {
    brow_set_lock_id(r, 0);
    release_changed(b);
    return;
  }
  release(b);
}
