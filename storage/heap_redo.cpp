// Replay of heap redo records under the block-LSN rule, and the undo
// appliers of heap rows. Undo writes the row's previous writer id with its
// row lock id (bytes 14-16), as the replay of the records it logs does, so a
// rolled-back row is byte-identical to the row before the change.
#include "storage/heap_redo.h"

#include <cstring>
#include <vector>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_sync.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_pos.h"
#include "server/event_center.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "storage/trans_hooks.h"

namespace {

// The slot's row when the slot exists and holds a row (not free, not a piece).
Row* live_row(Buffer* b, SlotNo slot, int* len = nullptr) {
  // Every replay and undo path below looks rows up here, so a slot number from a record or undo
  // item is range-checked before it is used. The shortest slot accepted holds the row prefix and
  // the two bytes that precede the null bitmap; anything shorter could not be read as a row image.
  if (slot < 0 || slot >= blk_count(b->block)) return nullptr;
  uint32_t w = blk_slot(b->block, slot);
  if ((w & SLOT_DELETED) || (w & SLOT_OV) || slot_len(w) < ROW_PREFIX + 2) return nullptr;
  if (len) *len = slot_len(w);
  return reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w));
}

void set_null_bit(SRow* img, int col, bool null) {
  // The bitmap starts after the image's first two bytes, eight columns to a byte with the lowest
  // bit first: column 10 is bit 2 of byte 1.
  uint8_t* nulls = srow_bytes(img) + 2;
  if (null)
    nulls[col / 8] |= static_cast<uint8_t>(1u << (col % 8));
  else
    nulls[col / 8] &= static_cast<uint8_t>(~(1u << (col % 8)));
}

// Applies part-update entries (col i16, len i16; len -1 NULL) followed by
// their bytes to the row's columns.
void apply_entries(Row* row, const uint8_t* entries, int count) {
  SRow* img = row_srow(row);
  int n = srow_col_num(img);
  // The values start after all the entries, so with 2 entries they begin at byte 8. The cursor
  // then moves only for entries with a positive length, which keeps it in step with the entry
  // order.
  const uint8_t* data = entries + 4 * count;
  for (int i = 0; i < count; i++) {
    int col = get_at<int16_t>(entries, 4 * i);
    int len = get_at<int16_t>(entries, 4 * i + 2);
    // A column the row does not have is skipped, but its bytes must still be stepped over or every
    // later column would get the wrong value.
    if (col < 0 || col >= n) {
      if (len > 0) data += len;
      continue;
    }
    // A NULL entry carries no bytes, and the column's old bytes stay in place under the null bit.
    if (len < 0) {
      set_null_bit(img, col, true);
      continue;
    }
    // The extent is the column's room in the stored row and does not change here. A 4-byte value
    // for a 10-byte extent is followed by 6 zero bytes; a value longer than the extent is cut,
    // while the cursor still advances by its full length.
    int ext;
    uint8_t* dst = srow_col(img, col, ext);
    memset(dst, 0, ext);
    memcpy(dst, data, len < ext ? len : ext);
    data += len;
    set_null_bit(img, col, false);
  }
}

// Common frame of the LSN-rule appliers: finds the store (0 when absent),
// skips stores that are neither major nor replica, latches the block, runs
// `apply` when the block is older than the record (apply answers whether to
// stamp the record's LSN), then moves the store's LSN.
template <class R, class F>
int replay(const R* rec, F apply) {
  Store* s = get_store(rec->store);
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  BlkNo blk = rec->blk;
  uint64_t lsn = rec->h.lsn;
  {
    BuffLatch b(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
    // A block whose LSN is equal or higher already holds the change, so replaying a record twice
    // is harmless: at block LSN 40, record 41 is applied and stamped, and the second time it is
    // skipped. Records of a block must therefore come in LSN order, since an older one arriving
    // late would be passed over.
    if (blk_lsn(b->block) < lsn && apply(b.get())) blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  }
  // The block latch is already released here. The store's LSN only moves forward, and it does so
  // even when the block was up to date or `apply` answered false.
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < lsn) s->lsn = lsn;
  return 1;
}

// Formats a block latched BUF_NEW (zero-filled) as an empty heap block; the
// chain field is the one the forward path writes (none).
void format_heap_blk(Buffer* b) { blk_format_zeroed(b->block, HEAP_BLK_KIND, -2); }

// Delete mark set or cleared with the record's writer (26 and 28).
int replay_mark(const XHeapMark* rec, bool del) {
  return replay(rec, [&](Buffer* b) {
    Row* row = live_row(b, rec->slot);
    if (!row) return false;
    SRow* img = row_srow(row);
    // Only the delete bit changes; the other bits of the head, such as the continued mark, are
    // kept.
    srow_set_head(img, del ? (srow_head(img) | SROW_DELETED) : (srow_head(img) & ~SROW_DELETED));
    row_set_writer(row, rec->writer);
    return true;
  });
}

// The store of an undo item's local row position, unless absent or dropped.
Store* undo_store(uint64_t pos, BlkNo& blk, SlotNo& slot) {
  // Block and slot are filled in before the store is looked up, but they are of use only when the
  // result is not null. On null the undo appliers answer 0 and change nothing.
  RowPos p = unpack_row_pos(static_cast<int64_t>(pos));
  blk = p.blk;
  slot = p.slot;
  Store* s = get_store(p.store);
  if (!s || store_state(s) == STO_DROPPED) return nullptr;
  return s;
}

// Stamps the next store LSN on the block. REQUIRES: the operation mutex.
uint64_t stamp(Store* s, Buffer* b) {
  // The mutex must stay held from here until the redo record is registered. Otherwise another
  // change could take the next LSN and reach the log first, breaking the order that replay relies
  // on.
  QV_ASSERT(mutex_held_by_me(store_op_mutex(store_number(s))));
  QV_ASSERT(buff_latched(b, LOCK_X));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

// Logs record 26 or 28 for a delete mark set or cleared by undo.
void log_mark(Store* s, Buffer* b, int type, BlkNo blk, SlotNo slot, uint64_t writer) {
  MutexGuard g(store_op_mutex(store_number(s)));
  uint64_t lsn = stamp(s, b);
  // A temporary store's block still gets its new LSN, but no redo record is written.
  if (store_is_temp(s)) return;
  XHeapMark r{};
  r.h.type = static_cast<int16_t>(type);
  r.h.lsn = lsn;
  r.store = store_number(s);
  r.blk = blk;
  r.slot = slot;
  r.writer = writer;
  // Two different positions are kept: the block header holds the store LSN written by `stamp`,
  // while the buffer's `lsn` holds the log position of the last record that changed the block.
  b->lsn = reg_redo_item(&r, sizeof r);
}

// Runs `body` with the block latched X and releases the latch on every way out, also when `body`
// raises. A `return` inside a body leaves only the body, so the caller's code after this call
// still runs.
template <class F>
void with_latched(Store* s, BlkNo blk, F body) {
  BuffLatch b(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  body(b.ref());  // may hand the latch on to another block or release it
}

}  // namespace

int redo_new_heap_blk(XItem* item) {
  const auto* rec = reinterpret_cast<const XNewHeapBlk*>(item);
  Store* s = get_store(rec->store);
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  BlkNo blk = rec->blk;
  // The block is taken as new, so its former content is not looked at and there is no LSN test:
  // the record formats the block each time it is replayed. The rows are expected from the records
  // that follow.
  Buffer* b = latch_store_blk(s, blk, LOCK_X, BUF_NEW);
  format_heap_blk(b);
  unlock_buff(b, REUSE_SOONER);
  // The new block becomes the store's last one, the only block that takes inserts, and the control
  // record is saved with it.
  store_set_hot_blk(s, blk);
  save_store_ctl(s, false, false);
  store_set_dirty(s);
  return 1;
}

int redo_blk_link0(XItem* item) {
  const auto* rec = reinterpret_cast<const XBlkLink*>(item);
  Store* s = get_store(rec->store);
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  // As the block is taken as new there is no old LSN to compare. The record's LSN is stamped at
  // once, so that `replay` skips older records for this block.
  Buffer* b = latch_store_blk(s, rec->blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, HEAP_BLK_KIND, rec->next);
  blk_put<uint64_t>(b->block, BLK_LSN, rec->h.lsn);
  unlock_buff(b, REUSE_SOONER);
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < rec->h.lsn) s->lsn = rec->h.lsn;
  return 1;
}

int redo_blk_link(XItem* item) {
  const auto* rec = reinterpret_cast<const XBlkLink*>(item);
  return replay(rec, [&](Buffer* b) {
    // Only the chain field changes; the rows of the block are untouched.
    blk_put<int16_t>(b->block, BLK_NEXT, rec->next);
    return true;
  });
}

int redo_insert(XItem* item) {
  const auto* rec = reinterpret_cast<const XTup*>(item);
  return replay(rec, [&](Buffer* b) {
    // The slot is chosen by `blk_insert_tup` and not taken from the record, which is one more
    // reason for strict log order. A block of another kind is left alone and unstamped.
    if (blk_kind(b->block) != HEAP_BLK_KIND) return false;
    blk_insert_tup(b->block, reinterpret_cast<const uint8_t*>(rec + 1), static_cast<int16_t>(rec->len));
    return true;
  });
}

int redo_replace_tup(XItem* item) {
  const auto* rec = reinterpret_cast<const XTup*>(item);
  return replay(rec, [&](Buffer* b) {
    // The slot is not checked with `live_row`, because this record is also logged for overflow
    // pieces, which `live_row` refuses.
    blk_replace_nth_tup(b->block, rec->slot, reinterpret_cast<const uint8_t*>(rec + 1),
                        static_cast<int16_t>(rec->len));
    return true;
  });
}

int redo_part_update(XItem* item) {
  const auto* rec = reinterpret_cast<const XPartUpdate*>(item);
  int count = rec->count;
  // An empty record answers 0 before the store is looked up, so the store's LSN does not move
  // either.
  if (count <= 0) return 0;
  return replay(rec, [&](Buffer* b) {
    Row* row = live_row(b, rec->slot);
    if (!row) return false;
    row_set_undo_pos(row, rec->undo_pos);
    row_set_writer(row, rec->writer);
    apply_entries(row, reinterpret_cast<const uint8_t*>(rec + 1), count);
    return true;
  });
}

int redo_heap_mkdel(XItem* rec) { return replay_mark(reinterpret_cast<const XHeapMark*>(rec), true); }
int redo_heap_undel(XItem* rec) { return replay_mark(reinterpret_cast<const XHeapMark*>(rec), false); }

int redo_set_seq_val(XItem* item) {
  const auto* rec = reinterpret_cast<const XSeqVal*>(item);
  Store* s = get_store(rec->store);
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  BlkNo blk = rec->blk;
  with_latched(s, blk, [&](Buffer* b) {
    // This does not go through `replay`: the block's LSN is compared but not stamped. The record
    // holds the value itself and not a step, so applying it again gives the same bytes.
    if (blk_lsn(b->block) >= rec->h.lsn) return;
    Row* row = live_row(b, rec->slot);
    // Column numbers start at 0, so the row needs more than `CURR_VAL_FNO` columns for the current
    // value to exist.
    if (!row || srow_col_num(row_srow(row)) <= CURR_VAL_FNO) return;
    int len;
    uint8_t* dst = srow_col(row_srow(row), CURR_VAL_FNO, len);
    int64_t v = rec->value;
    memcpy(dst, &v, len < 8 ? len : 8);
  });
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < rec->h.lsn) s->lsn = rec->h.lsn;
  return 1;
}

int redo_vacuum_blk(XItem* item) {
  const auto* rec = reinterpret_cast<const XVacuumBlk*>(item);
  uint64_t limit = rec->limit;
  return replay(rec, [&](Buffer* b) {
    int n = blk_count(b->block);
    for (int i = 0; i < n; i++) {
      Row* row = live_row(b, static_cast<int16_t>(i));
      // A marked row goes only when its writer is below the limit: with limit 500, writer 499 is
      // removed and writer 500 stays. Rolled-back inserts carry writer 1, so they go under any
      // limit above 1.
      if (row && (srow_head(row_srow(row)) & SROW_DELETED) && row_writer(row) < limit)
        blk_delete_nth_tup(b->block, i);
    }
    return true;
  });
}

int undo_heap_insert(UndoItem* item) {
  BlkNo blk;
  SlotNo slot;
  Store* s = undo_store(reinterpret_cast<const UHeapInsert*>(item)->pos, blk, slot);
  if (!s) return 0;
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = live_row(b, slot);
    if (!row) return;
    // An undone insert keeps its slot and becomes a delete-marked row with writer 1. The record
    // carries the same writer and mark that are set below, and the latch hides the steps in
    // between from readers.
    log_mark(s, b, XT_HEAP_MKDEL, blk, slot, 1);
    row_set_writer(row, 1);
    SRow* img = row_srow(row);
    srow_set_head(img, srow_head(img) | SROW_DELETED);
  });
  return 1;
}

int undo_heap_replace(UndoItem* item) {
  BlkNo blk;
  SlotNo slot;
  const auto* u = reinterpret_cast<const UHeapReplace*>(item);
  Store* s = undo_store(u->pos, blk, slot);
  if (!s) return 0;
  int len = u->len;
  MemCtx* mem = curr_mem();
  // The image is copied out with room for the trailer the replace may use.
  Row* image = static_cast<Row*>(mc_alloc0(mem, len + ROW_TRAILER));
  memcpy(image, u + 1, len);
  try {
    // The buffer is taken by reference because `replace_heap_row` may release the latch and take
    // it again, leaving another buffer in `b`; the guard must release that one.
    with_latched(s, blk, [&](Buffer*& b) {
      if (!live_row(b, slot)) {
        reg_sys_trace("undo_heap_replace", "sto=%u blk=%d rowno=%d gone\r\n", store_number(s), blk, slot);
        return;
      }
      // Undo must not produce undo items of its own, hence `HEAP_NO_UNDO`, and the change is not
      // mirrored from here.
      replace_heap_row(s, blk, b, slot, image, HEAP_NO_UNDO, false);
    });
  } catch (...) {
    mc_free(image);
    throw;
  }
  mc_free(image);
  return 1;
}

int undo_heap_part_update(UndoItem* item) {
  BlkNo blk;
  SlotNo slot;
  const auto* u = reinterpret_cast<const UPartUpdate*>(item);
  Store* s = undo_store(u->pos, blk, slot);
  if (!s) return 0;
  int64_t prev_undo = u->prev_undo;
  uint64_t prev_writer = u->prev_writer;
  int count = u->count;
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(u + 1);
  uint32_t data = 0;
  for (int i = 0; i < count; i++) {
    // NULL entries have length -1 and add nothing. Lengths 4, -1 and 10 give 14 data bytes, which
    // with 12 bytes of entries makes 26 bytes to copy into the record.
    int l = get_at<int16_t>(entries, 4 * i + 2);
    if (l > 0) data += l;
  }
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = live_row(b, slot);
    if (!row) {
      reg_sys_trace("undo_heap_part_update", "sto=%u blk=%d rowno=%d gone\r\n", store_number(s), blk, slot);
      return;
    }
    // The row goes back to the undo position and writer it had before the update, so its version
    // chain again starts at the older change.
    row_set_undo_pos(row, prev_undo);
    row_set_writer(row, prev_writer);
    apply_entries(row, entries, count);
    MutexGuard g(store_op_mutex(store_number(s)));
    uint64_t lsn = stamp(s, b);
    if (store_is_temp(s)) return;
    uint32_t total = sizeof(XPartUpdate) + XPART_UPDATE_TRAILER + 4 * count + data;
    uint8_t* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), total));
    auto* x = reinterpret_cast<XPartUpdate*>(r);
    x->h.type = XT_PART_UPDATE;
    x->h.lsn = lsn;
    x->store = store_number(s);
    x->blk = blk;
    x->slot = slot;
    x->undo_pos = prev_undo;
    x->writer = prev_writer;
    x->count = static_cast<int16_t>(count);
    memcpy(r + sizeof(XPartUpdate), entries, 4 * count + data);
    b->lsn = reg_redo_item(r, total);
    mc_free(r);
  });
  return 1;
}

int undo_heap_delete(UndoItem* item) {
  BlkNo blk;
  SlotNo slot;
  const auto* u = reinterpret_cast<const UHeapDel*>(item);
  Store* s = undo_store(static_cast<uint64_t>(u->pos), blk, slot);
  if (!s) return 0;
  uint64_t prev_writer = u->prev_writer;
  int64_t prev_undo = u->prev_undo;
  with_latched(s, blk, [&](Buffer* b) {
    // A slot number with the top bit set is negative as a 16-bit value and names no row; it is
    // traced and the undo counts as done.
    if (static_cast<uint16_t>(slot) & 0x8000) {
      reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", slot);
      return;
    }
    Row* row = live_row(b, slot);
    if (!row) return;
    log_mark(s, b, XT_HEAP_UNDEL, blk, slot, prev_writer);
    row_set_writer(row, prev_writer);
    row_set_undo_pos(row, prev_undo);
    SRow* img = row_srow(row);
    srow_set_head(img, srow_head(img) & ~SROW_DELETED);
  });
  return 1;
}

void init_heap_undo() {
  // Must run before any heap undo item is applied, since the appliers are reached only through
  // this registration.
  set_undo_applier(UT_HEAP_INSERT, undo_heap_insert);
  set_undo_applier(UT_HEAP_REPLACE, undo_heap_replace);
  set_undo_applier(UT_PART_UPDATE, undo_heap_part_update);
  set_undo_applier(UT_HEAP_DEL, undo_heap_delete);
}

// ---- The copy's undo entry points (mirroring, see heap_sync.h). The row
// keeps undo position -2: its undo was applied through mirroring.

namespace {

constexpr int64_t UNDO_MIRRORED = -2;

bool copy_is_replica(const Store* s) { return store_state(s) == STO_REPLICA; }

Row* copy_slot(Buffer* b, SlotNo slot, int* len = nullptr) {
  Row* row = live_row(b, slot, len);
  // The copy is expected to hold the same rows as the major copy, so a missing row raises here,
  // where the local undo appliers pass over it.
  if (!row) qv_raise(ERR_SYSEX, err::EMP_TUP);
  return row;
}

// Entries {col i16, len i16 (-1 NULL)} and their bytes, as item 106 holds
// them: false when len bytes cannot hold count entries and their data, else
// len cut to what they take.
bool entries_fit(const uint8_t* entries, int count, int& len) {
  if (count < 0 || len < 4 * count) return false;
  // The sum is 64-bit so that many long entries cannot overflow it. Two entries of lengths 6 and
  // -1 need 8 + 6 = 14 bytes: a `len` of 20 is cut to 14, a `len` of 12 is refused.
  int64_t need = 4 * int64_t{count};
  for (int i = 0; i < count; i++) {
    int l = get_at<int16_t>(entries, 4 * i + 2);
    if (l > 0) need += l;
  }
  if (need > len) return false;
  len = static_cast<int>(need);
  return true;
}

void log_replace(Store* s, Buffer* b, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  MutexGuard g(store_op_mutex(store_number(s)));
  uint64_t lsn = stamp(s, b);
  if (!store_is_temp(s)) b->lsn = xlog_reg_replace_tup(lsn, store_number(s), blk, slot, bytes, len);
}

}  // namespace

void on_sync_heap_lock_row(Store* s, BlkNo blk, SlotNo slot, uint64_t trans) {
  if (!copy_is_replica(s)) return;
  // The lock id has three bytes, so only the low 24 bits of the transaction id are kept: 0x1234567
  // becomes 0x234567. Nothing is logged and no LSN moves, so there is no wait for the redo
  // barrier.
  with_latched(s, blk, [&](Buffer* b) { row_set_lock_id(copy_slot(b, slot), static_cast<uint32_t>(trans & 0xFFFFFF)); });
}

void on_sync_undo_heap_insert(Store* s, BlkNo blk, SlotNo slot) {
  // The wait comes before the latch, so no block is held while the log is stopped.
  wait_redo_barrier();
  if (!copy_is_replica(s)) return;
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = copy_slot(b, slot);
    // As the undo of an insert leaves it (and as record 26 replays it).
    log_mark(s, b, XT_HEAP_MKDEL, blk, slot, 1);
    row_set_writer(row, 1);
    row_set_undo_pos(row, UNDO_MIRRORED);
    SRow* img = row_srow(row);
    srow_set_head(img, srow_head(img) | SROW_DELETED);
  });
}

void on_sync_undo_heap_replace(Store* s, BlkNo blk, SlotNo slot, const Row* image, int len) {
  wait_redo_barrier();
  if (!copy_is_replica(s)) return;
  if (!image || len < ROW_PREFIX + 2 || len > g_blk_size) qv_raise(ERR_ERROR, err::RFC_ARG);
  // The caller's image is const and its prefix has to change, so a private copy is altered, logged
  // and stored.
  std::vector<uint8_t> img(row_bytes(image), row_bytes(image) + len);
  Row* r = reinterpret_cast<Row*>(img.data());
  with_latched(s, blk, [&](Buffer* b) {
    Row* cur = copy_slot(b, slot);
    // The writer comes from the row now in the slot, not from the image that was sent.
    row_set_writer(r, row_writer(cur));
    row_set_undo_pos(r, UNDO_MIRRORED);
    log_replace(s, b, blk, slot, img.data(), len);
    if (!blk_replace_nth_tup(b->block, slot, img.data(), static_cast<short>(len)))
      qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), store_number(s), blk);
  });
}

void on_sync_undo_heap_replace_ov(Store* s, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  wait_redo_barrier();
  if (!copy_is_replica(s)) return;
  if (!bytes || len <= 0 || len > g_blk_size) qv_raise(ERR_ERROR, err::RFC_ARG);
  with_latched(s, blk, [&](Buffer* b) {
    // `live_row` would refuse an overflow piece, so only the slot's range is checked. A piece has
    // no row prefix, so no writer or undo position is set.
    if (slot < 0 || slot >= blk_count(b->block)) qv_raise(ERR_SYSEX, err::EMP_TUP);
    log_replace(s, b, blk, slot, bytes, len);
    if (!blk_replace_nth_tup(b->block, slot, bytes, static_cast<short>(len)))
      qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), store_number(s), blk);
  });
}

void on_sync_undo_parti_update(Store* s, BlkNo blk, SlotNo slot, int count, const void* image, int len) {
  wait_redo_barrier();
  if (!copy_is_replica(s)) return;
  const auto* entries = static_cast<const uint8_t*>(image);
  // On success `len` is cut to the bytes the entries really use, and the record below is sized and
  // filled from it, so surplus bytes are not logged.
  if (!entries || !entries_fit(entries, count, len)) qv_raise(ERR_ERROR, err::RFC_ARG);
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = copy_slot(b, slot);
    row_set_undo_pos(row, UNDO_MIRRORED);
    apply_entries(row, entries, count);
    MutexGuard g(store_op_mutex(store_number(s)));
    uint64_t lsn = stamp(s, b);
    if (store_is_temp(s)) return;
    uint32_t total = sizeof(XPartUpdate) + XPART_UPDATE_TRAILER + static_cast<uint32_t>(len);
    std::vector<uint8_t> r(total, 0);
    auto* x = reinterpret_cast<XPartUpdate*>(r.data());
    x->h.type = XT_PART_UPDATE;
    x->h.lsn = lsn;
    x->store = store_number(s);
    x->blk = blk;
    x->slot = slot;
    x->undo_pos = -1;
    x->writer = 1;
    x->cmd_no = 1;
    x->count = static_cast<int16_t>(count);
    memcpy(r.data() + sizeof(XPartUpdate), entries, static_cast<size_t>(len));
    b->lsn = reg_redo_item(r.data(), total);
  });
}

void on_sync_undo_heap_delete(Store* s, BlkNo blk, SlotNo slot) {
  wait_redo_barrier();
  if (!copy_is_replica(s)) return;
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = live_row(b, slot);
    // A row that is missing or no longer marked is left as it is, without a new LSN or record, so
    // a repeated request changes nothing.
    if (!row || !(srow_head(row_srow(row)) & SROW_DELETED)) return;
    log_mark(s, b, XT_HEAP_UNDEL, blk, slot, 1);
    row_set_writer(row, 1);
    row_set_undo_pos(row, UNDO_MIRRORED);
    SRow* img = row_srow(row);
    srow_set_head(img, srow_head(img) & ~SROW_DELETED);
  });
}
