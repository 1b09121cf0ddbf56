// Replay of heap redo records under the block-LSN rule, and the undo
// appliers of heap rows. Undo writes the row's previous writer id with its
// row lock id (bytes 14-16), as the replay of the records it logs does, so a
// rolled-back row is byte-identical to the row before the change.
#include "storage/heap_redo.h"

#include <cstring>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/row_image.h"
#include "server/event_center.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "storage/trans_hooks.h"

namespace {

// The slot's row when the slot exists and holds a row (not free, not a piece).
Row* live_row(Buffer* b, int16_t slot, int* len = nullptr) {
  if (slot < 0 || slot >= blk_count(b->block)) return nullptr;
  uint32_t w = blk_slot(b->block, slot);
  if ((w & SLOT_DELETED) || (w & SLOT_OV) || slot_len(w) < ROW_PREFIX + 2) return nullptr;
  if (len) *len = slot_len(w);
  return reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w));
}

void set_null_bit(SRow* img, int col, bool null) {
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
  const uint8_t* data = entries + 4 * count;
  for (int i = 0; i < count; i++) {
    int col = get_at<int16_t>(entries, 4 * i);
    int len = get_at<int16_t>(entries, 4 * i + 2);
    if (col < 0 || col >= n) {
      if (len > 0) data += len;
      continue;
    }
    if (len < 0) {
      set_null_bit(img, col, true);
      continue;
    }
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
template <class F>
int replay(XItem* rec, int blk_off, F apply) {
  Store* s = get_store(get_at<uint32_t>(rec, 16));
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  int16_t blk = get_at<int16_t>(rec, blk_off);
  uint64_t lsn = rec->lsn;
  {
    BuffLatch b(latch_store_blk(s, blk, LOCK_X), 2, true);
    if (blk_lsn(b->block) < lsn && apply(b.get())) blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  }
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < lsn) s->lsn = lsn;
  return 1;
}

// Formats a block as an empty heap block; the chain field is the one the
// forward path writes (none).
void format_heap_blk(Buffer* b) {
  memset(b->block, 0, g_blk_size);
  blk_format(b->block, HEAP_BLK_KIND, -2);
}

// Delete mark set or cleared with the record's writer (26 and 28).
int replay_mark(XItem* rec, bool del) {
  return replay(rec, 20, [&](Buffer* b) {
    Row* row = live_row(b, get_at<int16_t>(rec, 22));
    if (!row) return false;
    SRow* img = row_srow(row);
    srow_set_head(img, del ? (srow_head(img) | SROW_DELETED) : (srow_head(img) & ~SROW_DELETED));
    row_set_writer(row, get_at<uint64_t>(rec, 24));
    return true;
  });
}

int64_t pos_store_blk_slot(uint64_t pos, uint32_t& no, int16_t& blk, int16_t& slot) {
  no = static_cast<uint32_t>(pos >> 32);
  blk = static_cast<int16_t>(pos >> 16);
  slot = static_cast<int16_t>(pos);
  return static_cast<int64_t>(pos);
}

// The store of an undo item's local row position, unless absent or dropped.
Store* undo_store(uint64_t pos, int16_t& blk, int16_t& slot) {
  uint32_t no;
  pos_store_blk_slot(pos, no, blk, slot);
  Store* s = get_store(no);
  if (!s || store_state(s) == STO_DROPPED) return nullptr;
  return s;
}

// Stamps the next store LSN on the block. REQUIRES: the operation mutex.
uint64_t stamp(Store* s, Buffer* b) {
  QV_ASSERT(mutex_held_by_me(store_op_mutex(store_number(s))));
  QV_ASSERT(buff_latched(b, LOCK_X));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

// Logs record 26 or 28 for a delete mark set or cleared by undo.
void log_mark(Store* s, Buffer* b, int type, int16_t blk, int16_t slot, uint64_t writer) {
  MutexGuard g(store_op_mutex(store_number(s)));
  uint64_t lsn = stamp(s, b);
  if (store_is_temp(s)) return;
  uint8_t r[36] = {};
  put_at<uint16_t>(r, 0, static_cast<uint16_t>(type));
  put_at<uint64_t>(r, 8, lsn);
  put_at<uint32_t>(r, 16, store_number(s));
  put_at<int16_t>(r, 20, blk);
  put_at<int16_t>(r, 22, slot);
  put_at<uint64_t>(r, 24, writer);
  b->lsn = reg_redo_item(r, sizeof r);
}

template <class F>
void with_latched(Store* s, int16_t blk, F body) {
  Buffer* b = latch_store_blk(s, blk, LOCK_X);
  try {
    body(b);  // may hand the latch on to another block or release it
  } catch (...) {
    if (b) unlock_buff(b, 2, true);
    throw;
  }
  if (b) unlock_buff(b, 2, true);
}

}  // namespace

int redo_new_heap_blk(XItem* rec) {
  Store* s = get_store(get_at<uint32_t>(rec, 16));
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  int16_t blk = get_at<int16_t>(rec, 20);
  Buffer* b = latch_store_blk(s, blk, LOCK_X, BUF_NEW);
  format_heap_blk(b);
  unlock_buff(b, 2, true);
  store_set_hot_blk(s, blk);
  save_store_ctl(s, false, false);
  store_set_dirty(s);
  return 1;
}

int redo_blk_link0(XItem* rec) {
  Store* s = get_store(get_at<uint32_t>(rec, 16));
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  Buffer* b = latch_store_blk(s, get_at<int16_t>(rec, 20), LOCK_X, BUF_NEW);
  memset(b->block, 0, g_blk_size);
  blk_format(b->block, HEAP_BLK_KIND, get_at<int16_t>(rec, 24));
  blk_put<uint64_t>(b->block, BLK_LSN, rec->lsn);
  unlock_buff(b, 2, true);
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < rec->lsn) s->lsn = rec->lsn;
  return 1;
}

int redo_blk_link(XItem* rec) {
  return replay(rec, 20, [&](Buffer* b) {
    blk_put<int16_t>(b->block, BLK_NEXT, get_at<int16_t>(rec, 24));
    return true;
  });
}

int redo_insert(XItem* rec) {
  return replay(rec, 20, [&](Buffer* b) {
    if (blk_kind(b->block) != HEAP_BLK_KIND) return false;
    blk_insert_tup(b->block, reinterpret_cast<uint8_t*>(rec) + 26, get_at<int16_t>(rec, 24));
    return true;
  });
}

int redo_replace_tup(XItem* rec) {
  return replay(rec, 20, [&](Buffer* b) {
    blk_replace_nth_tup(b->block, get_at<int16_t>(rec, 22), reinterpret_cast<uint8_t*>(rec) + 26,
                        get_at<int16_t>(rec, 24));
    return true;
  });
}

int redo_part_update(XItem* rec) {
  int count = get_at<int16_t>(rec, 44);
  if (count <= 0) return 0;
  return replay(rec, 20, [&](Buffer* b) {
    Row* row = live_row(b, get_at<int16_t>(rec, 22));
    if (!row) return false;
    row_set_undo_pos(row, get_at<int64_t>(rec, 24));
    row_set_writer(row, get_at<uint64_t>(rec, 32));
    apply_entries(row, reinterpret_cast<uint8_t*>(rec) + 46, count);
    return true;
  });
}

int redo_heap_mkdel(XItem* rec) { return replay_mark(rec, true); }
int redo_heap_undel(XItem* rec) { return replay_mark(rec, false); }

int redo_set_seq_val(XItem* rec) {
  Store* s = get_store(get_at<uint32_t>(rec, 16));
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  int16_t blk = get_at<int16_t>(rec, 20);
  with_latched(s, blk, [&](Buffer* b) {
    if (blk_lsn(b->block) >= rec->lsn) return;
    Row* row = live_row(b, get_at<int16_t>(rec, 22));
    if (!row || srow_col_num(row_srow(row)) <= CURR_VAL_FNO) return;
    int len;
    uint8_t* dst = srow_col(row_srow(row), CURR_VAL_FNO, len);
    int64_t v = get_at<int64_t>(rec, 24);
    memcpy(dst, &v, len < 8 ? len : 8);
  });
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < rec->lsn) s->lsn = rec->lsn;
  return 1;
}

int redo_vacuum_blk(XItem* rec) {
  uint64_t limit = get_at<uint64_t>(rec, 24);
  return replay(rec, 20, [&](Buffer* b) {
    int n = blk_count(b->block);
    for (int i = 0; i < n; i++) {
      Row* row = live_row(b, static_cast<int16_t>(i));
      if (row && (srow_head(row_srow(row)) & SROW_DELETED) && row_writer(row) < limit)
        blk_delete_nth_tup(b->block, i);
    }
    return true;
  });
}

int undo_heap_insert(UndoItem* item) {
  int16_t blk, slot;
  Store* s = undo_store(get_at<uint64_t>(item, 36), blk, slot);
  if (!s) return 0;
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = live_row(b, slot);
    if (!row) return;
    log_mark(s, b, XT_HEAP_MKDEL, blk, slot, 1);
    row_set_writer(row, 1);
    SRow* img = row_srow(row);
    srow_set_head(img, srow_head(img) | SROW_DELETED);
  });
  return 1;
}

int undo_heap_replace(UndoItem* item) {
  int16_t blk, slot;
  Store* s = undo_store(get_at<uint64_t>(item, 36), blk, slot);
  if (!s) return 0;
  int len = get_at<uint16_t>(item, 44);
  MemCtx* mem = curr_mem();
  // The image is copied out with room for the trailer the replace may use.
  Row* image = static_cast<Row*>(mc_alloc0(mem, len + ROW_TRAILER));
  memcpy(image, reinterpret_cast<uint8_t*>(item) + 46, len);
  try {
    with_latched(s, blk, [&](Buffer*& b) {
      if (!live_row(b, slot)) {
        reg_sys_trace("undo_heap_replace", "sto=%u blk=%d rowno=%d gone\r\n", store_number(s), blk, slot);
        return;
      }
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
  int16_t blk, slot;
  Store* s = undo_store(get_at<uint64_t>(item, 36), blk, slot);
  if (!s) return 0;
  int64_t prev_undo = get_at<int64_t>(item, 44);
  uint64_t prev_writer = get_at<uint64_t>(item, 52);
  int count = get_at<int16_t>(item, 60);
  const uint8_t* entries = reinterpret_cast<uint8_t*>(item) + 62;
  uint32_t data = 0;
  for (int i = 0; i < count; i++) {
    int l = get_at<int16_t>(entries, 4 * i + 2);
    if (l > 0) data += l;
  }
  with_latched(s, blk, [&](Buffer* b) {
    Row* row = live_row(b, slot);
    if (!row) {
      reg_sys_trace("undo_heap_part_update", "sto=%u blk=%d rowno=%d gone\r\n", store_number(s), blk, slot);
      return;
    }
    row_set_undo_pos(row, prev_undo);
    row_set_writer(row, prev_writer);
    apply_entries(row, entries, count);
    MutexGuard g(store_op_mutex(store_number(s)));
    uint64_t lsn = stamp(s, b);
    if (store_is_temp(s)) return;
    uint32_t total = 56 + 4 * count + data;
    uint8_t* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), total));
    put_at<uint16_t>(r, 0, XT_PART_UPDATE);
    put_at<uint64_t>(r, 8, lsn);
    put_at<uint32_t>(r, 16, store_number(s));
    put_at<int16_t>(r, 20, blk);
    put_at<int16_t>(r, 22, slot);
    put_at<int64_t>(r, 24, prev_undo);
    put_at<uint64_t>(r, 32, prev_writer);
    put_at<int16_t>(r, 44, static_cast<int16_t>(count));
    memcpy(r + 46, entries, 4 * count + data);
    b->lsn = reg_redo_item(r, total);
    mc_free(r);
  });
  return 1;
}

int undo_heap_delete(UndoItem* item) {
  int16_t blk, slot;
  uint64_t pos = get_at<uint64_t>(item, 44);
  Store* s = undo_store(pos, blk, slot);
  if (!s) return 0;
  uint64_t prev_writer = get_at<uint64_t>(item, 36);
  int64_t prev_undo = get_at<int64_t>(item, 52);
  with_latched(s, blk, [&](Buffer* b) {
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
  set_undo_applier(UT_HEAP_INSERT, undo_heap_insert);
  set_undo_applier(UT_HEAP_REPLACE, undo_heap_replace);
  set_undo_applier(UT_PART_UPDATE, undo_heap_part_update);
  set_undo_applier(UT_HEAP_DEL, undo_heap_delete);
}
