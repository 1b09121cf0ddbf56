// Heap block row operations on the major copy of a store. Each change is one
// step under the store operation mutex: mirror, store LSN into the block,
// undo item, redo record stamped on the buffer; the block bytes change under
// the caller's X latch. Inserts go only to the store's last block.
#include "storage/heap_block.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_deps.h"
#include "storage/heap_pieces.h"
#include "storage/heap_redo.h"
#include "storage/row_pos.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "types/value_obj.h"

int IS_CYCLE_FNO = 5, CACHE_VAL_FNO = 7, CURR_VAL_FNO = 8, MAX_VAL_FNO = 9, MIN_VAL_FNO = 10, STEP_VAL_FNO = 11;

namespace {

constexpr int STACK_RECORD = 1023;

// A record built on the stack up to 1023 bytes, else in the current context.
class RecBuf {
 public:
  explicit RecBuf(uint32_t len) : p_(len <= STACK_RECORD ? stack_ : static_cast<uint8_t*>(mc_alloc(curr_mem(), len))) {
    memset(p_, 0, len);
  }
  ~RecBuf() {
    if (p_ != stack_) mc_free(p_);
  }
  RecBuf(const RecBuf&) = delete;
  RecBuf& operator=(const RecBuf&) = delete;
  uint8_t* get() { return p_; }
  // The record's fixed part (a packed layout, so any address will do).
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(p_);
  }

 private:
  uint8_t stack_[STACK_RECORD];
  uint8_t* p_;
};

TransCtl* curr_trans() { return curr_thd()->curr_trans; }

// Store structure lock (kind 6) in IX, held to the transaction's end; store
// rows lock (kind 7) in X, released before return (a span lock). Both wait
// without limit and raise as lock() does (kill, deadlock).
void heap_lock_store(uint32_t no) { lock(make_lock_id(LK_STORE_STRUCT, no), LOCK_IX, -1); }

// The store's rows lock (X) held for a scope, or until release; unless the
// caller counts it, the thread counts as a user of the store from before its
// request until the release, so that inserts into a table with several
// insertion stores pass it by.
class RowsLock {
 public:
  RowsLock(const Store* s, bool counted) : no_(store_number(s)), gsto_(store_gsto_no(s)), count_(!counted) {
    if (count_) note_rows_users(gsto_, 1);
    try {
      owner_ = lock_span(make_lock_id(LK_STORE_ROWS, no_), LOCK_X);
    } catch (...) {
      if (count_) note_rows_users(gsto_, -1);
      throw;
    }
  }
  ~RowsLock() { release(); }
  void release() {
    if (!held_) return;
    held_ = false;
    unlock_span(make_lock_id(LK_STORE_ROWS, no_), LOCK_X, owner_);
    if (count_) note_rows_users(gsto_, -1);
  }
  RowsLock(const RowsLock&) = delete;
  RowsLock& operator=(const RowsLock&) = delete;

 private:
  uint32_t no_;
  uint32_t gsto_;
  LockOwner* owner_ = nullptr;
  bool count_;
  bool held_ = true;
};

int64_t local_pos(const Store* s, BlkNo blk, SlotNo slot) {
  return pack_row_pos(store_number(s), blk, slot);
}


void release_dirty(Buffer* b) { unlock_buff(b, REUSE_SOONER); }

// Stamps the next store LSN on the block. REQUIRES: the operation mutex.
uint64_t stamp_lsn(Store* s, Buffer* b) {
  QV_ASSERT(mutex_held_by_me(store_op_mutex(store_number(s))));
  QV_ASSERT(buff_latched(b, LOCK_X));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

uint64_t write_undo(void* item, uint32_t len) {
  TransCtl* ctl = curr_trans();
  MutexGuard g(trans_op_mutex(ctl));
  return write_heap_undo(ctl, item, len);
}

// Item 104 of the row at pos; `then`, when given, is registered in the same
// reservation right after the item's own record. REQUIRES: the
// transaction's operation mutex.
uint64_t undo_heap_insert(TransCtl* ctl, int64_t pos, RedoAfterUndo* then = nullptr) {
  UHeapInsert u{};
  u.u.type = UT_HEAP_INSERT;
  u.pos = pos;
  return write_heap_undo(ctl, &u, sizeof u, then);
}

// Opens the next block index of the store as a new heap block. The store
// names it as its last block only once record 19 is registered, in one step
// under the operation mutex (which a commit's and a checkpoint's record saves
// hold): a save that sees the new last block is stamped past the record, so
// the system block never reaches disk naming a block whose format is not
// logged. No save here: record 19 restores the last block at replay. The
// dirty mark comes first, so a checkpoint whose recovery start passes the
// record finds it and waits for the step, and again after the last block,
// as a save outside the mutex may have cleared it with an older image.
Buffer* new_heap_blk(Store* s, BlkNo& blk) {
  blk = static_cast<BlkNo>(store_hot_blk(s) + 1);
  return new_heap_blk_at(s, blk);
}

}  // namespace

Buffer* new_heap_blk_at(Store* s, BlkNo blk) {
  Buffer* b = latch_store_blk(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, HEAP_BLK_KIND, -2);
  if (store_is_temp(s)) {
    store_set_hot_blk(s, blk);
    return b;
  }
  XNewHeapBlk r{};
  r.h.type = XT_NEW_HEAP_BLK;
  r.store = store_number(s);
  r.blk = blk;
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  b->lsn = reg_redo_item(&r, sizeof r);
  store_set_hot_blk(s, blk);
  store_set_dirty(s);
  return b;
}

namespace {

uint32_t tup_rec_len(int len) { return static_cast<uint32_t>(len) + sizeof(XTup) + XTUP_TRAILER; }

// Record `type` of a row's len bytes, into r of tup_rec_len(len) bytes.
void fill_tup(RecBuf& r, int type, uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  XTup* x = r.as<XTup>();
  x->h.type = static_cast<int16_t>(type);
  x->h.lsn = lsn;
  x->store = store;
  x->blk = blk;
  x->slot = slot;
  x->len = static_cast<uint16_t>(len);
  memcpy(r.get() + sizeof(XTup), bytes, len);
}

uint64_t reg_tup(int type, uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  uint32_t total = tup_rec_len(len);
  RecBuf r(total);
  fill_tup(r, type, lsn, store, blk, slot, bytes, len);
  return reg_redo_item(r.get(), total);
}

bool changed(const QVVar* v) { return (v->cap & CAP_MODIFIED) != 0; }

const uint8_t* value_bytes(const QVVar* v) {
  return (v->len & VAR_OUTLINE) ? static_cast<const uint8_t*>(v->data.ptr) : v->data.bytes;
}

bool has_value(const QVVar* v) { return var_present(v) && !((v->len & VAR_OUTLINE) && !v->data.ptr); }

}  // namespace

int heap_stored_len(const Row* row) {
  int len = row_len(row);
  int nb = srow_null_bytes(srow_col_num(row_srow(row)));
  return len > nb + 32 ? len : nb + 32;
}

Record* complete_from_image(const Record* rec, Row* img_row) {
  size_t bytes = sizeof(Record) + sizeof(QVVar) * rec->count;
  Record* work = static_cast<Record*>(mc_alloc(curr_mem(), bytes));
  memcpy(work, rec, bytes);
  SRow* img = row_srow(img_row);
  int n = srow_col_num(img);
  for (int i = 0; i < work->count && i < n; i++) {
    QVVar* v = &work->cells[i];
    if (has_value(v)) continue;
    int len = 0;
    uint8_t* col = srow_col(img, i, len);
    if (changed(v)) {
      v->len = (v->len & VAR_FLAG_MASK & ~(VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT)) | static_cast<uint32_t>(len);
      continue;
    }
    // The caller's cell keeps what it owns; the copy only borrows.
    v->cap &= ~CAP_OWNED;
    v->buf = nullptr;
    if (srow_is_null(img, i)) {
      v->len = static_cast<uint32_t>(len);
    } else if (len > static_cast<int>(VAR_INLINE_MAX)) {
      v->data.ptr = col;
      v->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(len);
    } else {
      memcpy(v->data.bytes, col, len);
      v->len = VAR_PRESENT | static_cast<uint32_t>(len);
    }
  }
  return work;
}

namespace {

// The store's last block when it has the room, else a new last block; a last
// block without room is let go through release_full.
Buffer* choose_insert_buff(Store* s, int need, int pct, int& room, BlkNo& blk, void (*release_full)(Buffer*)) {
  int quarter = g_blk_size / 4;
  if (need > quarter) need = quarter;
  int16_t last = store_hot_blk(s);
  if (last >= 0) {
    Buffer* b = latch_store_blk(s, last, LOCK_X);
    int free = blk_free(b->block);
    room = blk_count(b->block) == 0 ? free - 4 : free - g_blk_size * pct / 100 - 4;
    if (room >= need) {
      blk = last;
      return b;
    }
    release_full(b);
    if (last >= blks_per_chunk() - 1) return nullptr;
  }
  Buffer* b = new_heap_blk(s, blk);
  room = blk_free(b->block) - 4;
  return b;
}

}  // namespace

Buffer* get_insert_buff(Store* s, int need, int pct, int& room, BlkNo& blk) {
  return choose_insert_buff(s, need, pct, room, blk, release_dirty);
}

uint64_t xlog_reg_insert(uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  return reg_tup(XT_INSERT, lsn, store, blk, slot, bytes, len);
}

uint64_t xlog_reg_replace_tup(uint64_t lsn, uint32_t store, BlkNo blk, SlotNo slot, const void* bytes, int len) {
  return reg_tup(XT_REPLACE_TUP, lsn, store, blk, slot, bytes, len);
}

int heap_insert_slot(Store* s, Buffer* b, BlkNo blk, const uint8_t* bytes, int len, int flags, bool mirror) {
  int slot = blk_insert_tup(b->block, bytes, static_cast<short>(len));
  uint32_t no = store_number(s);
  TransCtl* ctl = curr_trans();
  MutexGuard g(store_op_mutex(no));
  if (mirror) sync_heap_insert(s, blk, static_cast<SlotNo>(slot), bytes, len, flags);
  uint64_t lsn = stamp_lsn(s, b);
  // One hold of the transaction's mutex for the undo item, the redo record
  // and the row count (the undo write registers redo under it already, so
  // the order store mutex, transaction mutex, redo registration is kept).
  MutexGuard t(trans_op_mutex(ctl));
  SlotNo sn = static_cast<SlotNo>(slot);
  if (!(flags & HEAP_NO_UNDO) && !store_is_temp(s)) {
    // The undo item's record and the row's record take one reservation.
    uint32_t total = tup_rec_len(len);
    RecBuf r(total);
    fill_tup(r, XT_INSERT, lsn, no, blk, sn, bytes, len);
    RedoAfterUndo then{r.get(), total, 0};
    undo_heap_insert(ctl, local_pos(s, blk, sn), &then);
    b->lsn = then.pos;
  } else {
    if (!(flags & HEAP_NO_UNDO)) undo_heap_insert(ctl, local_pos(s, blk, sn));
    if (!store_is_temp(s)) b->lsn = xlog_reg_insert(lsn, no, blk, sn, bytes, len);
  }
  trans_count_rows(ctl, s, 1, 0);
  return slot;
}

namespace {

int insert_row_slot(Store* s, Buffer* b, BlkNo blk, const uint8_t* bytes, int len, int flags) {
  return heap_insert_slot(s, b, blk, bytes, len, flags, true);
}

// A row longer than a block holds: the error names the limit, the trace log
// the row's length.
[[noreturn]] void refuse_row_len(int len) {
  reg_sys_trace("ROW_SIZE", "row_size(%d) error", len);
  qv_raise(ERR_ERROR, err::REC_LEN);
}

}  // namespace

int insert_heap_row(Store* s, Row* row, int pct, ROWID& rid, int flags) {
  wait_redo_barrier();
  int len = row_len(row);
  if (len > MAX_ROW_BYTES) refuse_row_len(len);
  int stored = heap_stored_len(row);
  // A short row is padded with zeros to its stored length; the padding and
  // the trailer are the scratch room for continuation positions.
  uint8_t* bytes = row_bytes(row);
  std::optional<RecBuf> padded;
  if (stored > len) {
    padded.emplace(static_cast<uint32_t>(stored + ROW_TRAILER));
    memcpy(padded->get(), bytes, len);
    bytes = padded->get();
  }
  TransCtl* ctl = curr_trans();
  row_set_writer(reinterpret_cast<Row*>(bytes), trans_id(ctl));
  if (bytes != row_bytes(row)) memcpy(row_bytes(row), bytes, ROW_PREFIX);
  rid.aux = 0;
  uint32_t no = store_number(s);
  heap_lock_store(no);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  RowsLock rows(s, flags & HEAP_USERS_COUNTED);
  flags &= ~HEAP_USERS_COUNTED;
  int room;
  BlkNo blk;
  BuffLatch head(get_insert_buff(s, stored, pct, room, blk), REUSE_SOONER);
  Buffer* b = head.get();
  if (!b) {
    rid.pos = -1;
    return err::DISK_SPACE;
  }
  uint32_t gsto = store_gsto_no(s);
  if (room >= stored) {
    rid.pos = pack_row_pos(gsto, blk, static_cast<SlotNo>(insert_row_slot(s, b, blk, bytes, stored, flags)));
  } else {
    // Long row: the first part fills the room and ends in the position of
    // slot 0 of the next block; each piece takes a new block.
    int first = room;
    int rest = stored - (first - 8);
    if (static_cast<int64_t>(rest) >=
        static_cast<int64_t>(g_blk_size - 40) * (blks_per_chunk() - store_hot_blk(s) - 1)) {
      rid.pos = -1;
      return err::DISK_SPACE;
    }
    // The pieces go first and the head that points to them last, each
    // piece block stays its own: a crash before the head's record, a
    // rollback or a reader of the block never meets a head whose chain is
    // not all there. b stays latched, so the room of the head is kept.
    uint8_t saved[8];
    int done = first - 8;
    while (done < stored) {
      BlkNo pblk;
      BuffLatch piece_latch(new_heap_blk(s, pblk), REUSE_SOONER);
      Buffer* pb = piece_latch.get();
      int max_piece = g_blk_size - 28;
      int r = stored - done;
      bool last = r + 8 <= max_piece;
      int take = last ? r : max_piece - 8;
      uint8_t* piece = bytes + done;
      uint8_t* after = piece + take;
      memcpy(saved, after, 8);
      put_at<int64_t>(after, 0, last ? 0 : pack_row_pos(0, static_cast<BlkNo>(pblk + 1), 0));
      try {
        MutexGuard g(store_op_mutex(no));
        sync_heap_insert_ov(s, pblk, 0, piece, take + 8);
        uint64_t lsn = stamp_lsn(s, pb);
        if (!store_is_temp(s)) pb->lsn = xlog_reg_insert_ov(lsn, no, no, pblk, 0, piece, take + 8);
        blk_insert_ov_tup(pb->block, 0, piece, static_cast<short>(take + 8));
      } catch (...) {
        memcpy(after, saved, 8);
        throw;
      }
      memcpy(after, saved, 8);
      done += take;
    }
    SRow* img = reinterpret_cast<SRow*>(bytes + ROW_PREFIX);
    srow_set_head(img, srow_head(img) | SROW_CONTINUED);
    uint8_t* tail = bytes + first - 8;
    memcpy(saved, tail, 8);
    put_at<int64_t>(tail, 0, pack_row_pos(0, static_cast<BlkNo>(blk + 1), 0));
    rid.pos = pack_row_pos(gsto, blk, static_cast<SlotNo>(insert_row_slot(s, b, blk, bytes, first, flags)));
    memcpy(tail, saved, 8);
    srow_set_head(img, srow_head(img) & ~SROW_CONTINUED);
  }
  head.release();
  rows.release();
  return 0;
}

int replace_heap_row(Store* s, BlkNo blk, Buffer*& buf, SlotNo slot, Row* row, int flags, bool mirror) {
  int len = row_len(row);
  int stored = heap_stored_len(row);
  std::vector<uint8_t> padded;
  uint8_t* bytes = row_bytes(row);
  if (stored > len) {
    padded.assign(stored, 0);
    memcpy(padded.data(), bytes, len);
    bytes = padded.data();
  }
  SRow* img = reinterpret_cast<SRow*>(bytes + ROW_PREFIX);
  uint32_t w = blk_slot(buf->block, slot);
  int h = slot_len(w);
  const SRow* cur = reinterpret_cast<const SRow*>(blk_bytes(buf->block) + slot_off(w) + ROW_PREFIX);
  bool cont = srow_head(cur) & SROW_CONTINUED;
  uint32_t no = store_number(s);
  bool in_place = false;
  if (!cont && blk_free(buf->block) + h - 4 >= stored) {
    srow_set_head(img, srow_head(img) & ~SROW_CONTINUED);
    in_place = true;
  } else if (cont && h - 8 >= stored) {
    // The slot keeps its length; its last 8 bytes keep the chain position.
    srow_set_head(img, srow_head(img) | SROW_CONTINUED);
    in_place = true;
  }
  if (in_place) {
    {
      MutexGuard g(store_op_mutex(no));
      if (mirror) sync_heap_replace(s, blk, slot, bytes, stored, flags);
      uint64_t lsn = stamp_lsn(s, buf);
      if (!store_is_temp(s)) buf->lsn = xlog_reg_replace_tup(lsn, no, blk, slot, bytes, stored);
    }
    blk_replace_nth_tup(buf->block, slot, bytes, static_cast<short>(stored));
    if (bytes == row_bytes(row)) srow_set_head(img, srow_head(img) & ~SROW_CONTINUED);
    return 0;
  }
  // The rest goes to an overflow chain; the rows lock is taken only with the
  // block latch released.
  release_dirty(buf);
  buf = nullptr;
  RowsLock rows(s, false);
  if (mirror) sync_heap_replace(s, blk, slot, bytes, stored, flags);
  buf = latch_store_blk(s, blk, LOCK_X);
  srow_set_head(img, srow_head(img) | SROW_CONTINUED);
  w = blk_slot(buf->block, slot);
  h = slot_len(w);
  const uint8_t* cur_bytes = blk_bytes(buf->block) + slot_off(w);
  bool was_cont = srow_head(reinterpret_cast<const SRow*>(cur_bytes + ROW_PREFIX)) & SROW_CONTINUED;
  int64_t pos;
  Buffer* first;
  if (was_cont) {
    memcpy(&pos, cur_bytes + h - 8, 8);
    uint32_t ov_no = unpack_row_pos(pos).store;
    Store* ov = ov_no ? get_store(ov_no) : s;
    if (!ov) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    first = latch_store_blk(ov, unpack_row_pos(pos).blk, LOCK_X);
  } else {
    first = alloc_ov(s, buf, pos);
  }
  replace_ov(s, buf, first, pos, bytes + h - 8, stored - (h - 8), !was_cont);
  uint8_t saved[8];
  memcpy(saved, bytes + h - 8, 8);
  memcpy(bytes + h - 8, &pos, 8);
  {
    MutexGuard g(store_op_mutex(no));
    uint64_t lsn = stamp_lsn(s, buf);
    if (!store_is_temp(s)) buf->lsn = xlog_reg_replace_tup(lsn, no, blk, slot, bytes, h);
  }
  blk_replace_nth_tup(buf->block, slot, bytes, static_cast<short>(h));
  memcpy(bytes + h - 8, saved, 8);
  return 0;
}

uint64_t xlog_reg_part_update(uint64_t lsn, uint64_t trans_id, uint32_t cmd_no, uint32_t store, BlkNo blk,
                              SlotNo slot, int64_t undo_pos, const Record* rec) {
  int c = 0;
  uint32_t data = 0;
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = &rec->cells[i];
    if (!changed(v)) continue;
    c++;
    if (has_value(v)) data += var_len(v);
  }
  uint32_t total = sizeof(XPartUpdate) + XPART_UPDATE_TRAILER + 4 * c + data;
  RecBuf r(total);
  XPartUpdate* x = r.as<XPartUpdate>();
  x->h.type = XT_PART_UPDATE;
  x->h.lsn = lsn;
  x->store = store;
  x->blk = blk;
  x->slot = slot;
  x->undo_pos = undo_pos;
  x->writer = trans_id;
  x->cmd_no = cmd_no;
  x->count = static_cast<int16_t>(c);
  uint8_t* e = r.get() + sizeof(XPartUpdate);
  uint8_t* d = e + 4 * c;
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = &rec->cells[i];
    if (!changed(v)) continue;
    bool val = has_value(v);
    put_at<int16_t>(e, 0, static_cast<int16_t>(i));
    put_at<int16_t>(e, 2, static_cast<int16_t>(val ? var_len(v) : -1));
    e += 4;
    if (val) {
      memcpy(d, value_bytes(v), var_len(v));
      d += var_len(v);
    }
  }
  return reg_redo_item(r.get(), total);
}

uint64_t undo_reg_heap_replace(int64_t local, const Row* image, int len, uint32_t) {
  uint32_t total = static_cast<uint32_t>(len) + sizeof(UHeapReplace) + UHEAP_REPLACE_TRAILER;
  RecBuf u(total);
  UHeapReplace* x = u.as<UHeapReplace>();
  x->u.type = UT_HEAP_REPLACE;
  x->pos = local;
  x->len = static_cast<uint16_t>(len);
  memcpy(u.get() + sizeof(UHeapReplace), image, len);
  return write_undo(u.get(), total);
}

uint64_t undo_reg_part_update(int64_t local, const Row* stored, const Record* rec, uint32_t) {
  const SRow* img = row_srow(stored);
  int n = srow_col_num(img);
  int c = 0;
  uint32_t data = 0;
  for (int i = 0; i < rec->count && i < n; i++) {
    if (!changed(&rec->cells[i])) continue;
    c++;
    if (!srow_is_null(img, i)) {
      int st, en;
      srow_extent(img, i, st, en);
      data += en - st;
    }
  }
  uint32_t total = sizeof(UPartUpdate) + UPART_UPDATE_TRAILER + 4 * c + data;
  RecBuf u(total);
  UPartUpdate* x = u.as<UPartUpdate>();
  x->u.type = UT_PART_UPDATE;
  x->pos = local;
  x->prev_undo = row_undo_pos(stored);
  x->prev_writer = row_writer(stored);
  x->count = static_cast<int16_t>(c);
  uint8_t* e = u.get() + sizeof(UPartUpdate);
  uint8_t* d = e + 4 * c;
  for (int i = 0; i < rec->count && i < n; i++) {
    if (!changed(&rec->cells[i])) continue;
    bool null = srow_is_null(img, i);
    int len = 0;
    const uint8_t* bytes = srow_col(const_cast<SRow*>(img), i, len);
    put_at<int16_t>(e, 0, static_cast<int16_t>(i));
    put_at<int16_t>(e, 2, static_cast<int16_t>(null ? -1 : len));
    e += 4;
    if (!null) {
      memcpy(d, bytes, len);
      d += len;
    }
  }
  return write_undo(u.get(), total);
}

namespace {

Row* slot_row(Buffer* b, SlotNo slot, int& len) {
  int count = blk_count(b->block);
  if (slot < 0 || slot >= count) qv_raise(ERR_SYSEX, err::ROW_NO, slot, count - 1);
  uint32_t w = blk_slot(b->block, slot);
  if (w & SLOT_DELETED || w & SLOT_OV) qv_raise(ERR_SYSEX, err::ROW_NO, slot, count - 1);
  len = slot_len(w);
  return reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w));
}

// Whether every changed column can be written over its stored extent
// without changing a byte of any value: same length, plain bytes.
bool fits_in_place(const SRow* img, const Record* rec) {
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = &rec->cells[i];
    if (!changed(v) || !has_value(v)) continue;
    if (v->len & (VAR_OBJECT | VAR_REF)) return false;
    int st, en;
    srow_extent(img, i, st, en);
    if (static_cast<int>(var_len(v)) != en - st) return false;
  }
  return true;
}

}  // namespace

int heap_update_in_place(Store* s, BlkNo blk, Buffer* b, SlotNo slot, Row* row, const Record* rec, int flags,
                         bool mirror) {
  TransCtl* ctl = curr_trans();
  uint32_t no = store_number(s);
  {
    MutexGuard g(store_op_mutex(no));
    if (mirror) sync_heap_update(s, blk, slot, rec, flags);
    int64_t undo = -1;
    if (!(flags & HEAP_NO_UNDO))
      undo = static_cast<int64_t>(undo_reg_part_update(local_pos(s, blk, slot), row, rec, trans_cmd_no(ctl)));
    row_set_undo_pos(row, undo);
    uint64_t lsn = stamp_lsn(s, b);
    if (!store_is_temp(s)) b->lsn = xlog_reg_part_update(lsn, trans_id(ctl), trans_cmd_no(ctl), no, blk, slot, undo, rec);
  }
  SRow* img = row_srow(row);
  uint8_t* nulls = srow_bytes(img) + 2;
  for (int i = 0; i < rec->count; i++) {
    const QVVar* v = &rec->cells[i];
    if (!changed(v)) continue;
    int len;
    uint8_t* dst = srow_col(img, i, len);
    if (has_value(v)) {
      memset(dst, 0, len);
      int n = static_cast<int>(var_len(v)) < len ? static_cast<int>(var_len(v)) : len;
      memcpy(dst, value_bytes(v), n);
      nulls[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    } else {
      nulls[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
  }
  row_set_writer(row, trans_id(ctl));
  return 0;
}

int update_heap_row(Store* s, BlkNo blk, SlotNo slot, const Record* rec, int flags) {
  wait_redo_barrier();
  heap_lock_store(store_number(s));
  if (!store_is_major(s)) return err::NOT_MAJOR;
  BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  Buffer* b = latch.get();
  MemCtx* mem = curr_mem();
  Row* cur_copy = nullptr;
  Record* work = nullptr;
  Row* fresh = nullptr;
  try {
    int slen;
    Row* row = slot_row(b, slot, slen);
    const SRow* img = row_srow(row);
    bool cont = srow_head(img) & SROW_CONTINUED;
    if ((flags & HEAP_INPLACE) && !cont && srow_col_num(img) == rec->count && fits_in_place(img, rec))
      return heap_update_in_place(s, blk, b, slot, row, rec, flags, true);
    // Full replace: the current image, joined when continued.
    int cur_len;
    if (cont) {
      cur_copy = copy_ai_row(s, row, slen, cur_len);
    } else {
      cur_len = row_len(row);
      cur_copy = static_cast<Row*>(mc_alloc(mem, cur_len));
      memcpy(cur_copy, row, cur_len);
    }
    // A private copy of the cells, completed from the stored values.
    work = complete_from_image(rec, cur_copy);
    fresh = make_heap_row(mem, work);
    TransCtl* ctl = curr_trans();
    row_set_writer(fresh, trans_id(ctl));
    int64_t undo = -1;
    if (!(flags & HEAP_NO_UNDO))
      undo = static_cast<int64_t>(undo_reg_heap_replace(local_pos(s, blk, slot), cur_copy, cur_len, trans_cmd_no(ctl)));
    row_set_undo_pos(fresh, undo);
    int rc = replace_heap_row(s, blk, latch.ref(), slot, fresh, flags, true);
    latch.release();
    mc_free(fresh);
    mc_free(work);
    mc_free(cur_copy);
    return rc;
  } catch (...) {
    if (fresh) mc_free(fresh);
    if (work) mc_free(work);
    if (cur_copy) mc_free(cur_copy);
    throw;
  }
}

int delete_heap_row(Store* s, BlkNo blk, SlotNo slot, int flags) {
  wait_redo_barrier();
  uint32_t no = store_number(s);
  heap_lock_store(no);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  TransCtl* ctl = curr_trans();
  {
    BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
    Buffer* b = latch.get();
    int slen;
    Row* row = slot_row(b, slot, slen);
    SRow* img = row_srow(row);
    if (srow_head(img) & SROW_DELETED) {
      reg_sys_trace("DelErr", "delete heap row(sto:%d,blk:%d,row:%d) error tid1=%ld,lid1=%d,tid2=%ld,lid2=%d",
                    no, blk, slot, static_cast<long>(row_writer(row)), row_lock_id(row), static_cast<long>(trans_id(ctl)),
                    static_cast<int>(trans_id(ctl) & 0xFFFFFF));
      return err::NOT_FOUND;
    }
    heap_mark_deleted(s, blk, b, slot, row, flags, true);
  }
  MutexGuard g(trans_op_mutex(ctl));
  trans_count_rows(ctl, s, 0, 1);
  return 0;
}

void heap_mark_deleted(Store* s, BlkNo blk, Buffer* b, SlotNo slot, Row* row, int flags, bool mirror) {
  TransCtl* ctl = curr_trans();
  uint32_t no = store_number(s);
  SRow* img = row_srow(row);
  int64_t undo = -1;
  {
    MutexGuard g(store_op_mutex(no));
    if (mirror) sync_heap_delete(s, blk, slot, flags);
    if (!(flags & HEAP_NO_UNDO)) {
      UHeapDel u{};
      u.u.type = UT_HEAP_DEL;
      u.prev_writer = row_writer(row);
      u.pos = local_pos(s, blk, slot);
      u.prev_undo = row_undo_pos(row);
      undo = static_cast<int64_t>(write_undo(&u, sizeof u));
    }
    uint64_t lsn = stamp_lsn(s, b);
    if (!store_is_temp(s)) {
      XHeapMark r{};
      r.h.type = XT_HEAP_MKDEL;
      r.h.lsn = lsn;
      r.store = no;
      r.blk = blk;
      r.slot = slot;
      r.writer = trans_id(ctl);
      r.cmd_no = trans_cmd_no(ctl);
      b->lsn = reg_redo_item(&r, sizeof r);
    }
  }
  row_set_undo_pos(row, undo);
  row_set_writer(row, trans_id(ctl));
  srow_set_head(img, srow_head(img) | SROW_DELETED);
}

namespace {

int64_t read_i64(SRow* img, int col) {
  int len;
  const uint8_t* p = srow_col(img, col, len);
  int64_t v = 0;
  memcpy(&v, p, len < 8 ? len : 8);
  return v;
}

}  // namespace

int alloc_seq_cache(Store* s, BlkNo blk, SlotNo slot, int64_t& value) {
  wait_redo_barrier();
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  Buffer* b = latch.get();
  int slen;
  SRow* img = row_srow(slot_row(b, slot, slen));
  int64_t cur = read_i64(img, CURR_VAL_FNO), max = read_i64(img, MAX_VAL_FNO), min = read_i64(img, MIN_VAL_FNO),
          step = read_i64(img, STEP_VAL_FNO);
  int len;
  int32_t cache = 0;
  const uint8_t* cache_p = srow_col(img, CACHE_VAL_FNO, len);
  memcpy(&cache, cache_p, len < 4 ? len : 4);
  const uint8_t* cycle_p = srow_col(img, IS_CYCLE_FNO, len);
  bool cycle = len > 0 && !srow_is_null(img, IS_CYCLE_FNO) && *cycle_p == 1;
  value = cur;
  // Wide arithmetic: cur + cache * step cannot overflow, and a cycling
  // value is folded into [min, max] by one modulo instead of a loop whose
  // length grows with the distance.
  __int128 next = static_cast<__int128>(cur) + static_cast<__int128>(cache) * step;
  if (cycle) {
    if (max >= min) {
      __int128 range = static_cast<__int128>(max) - min + 1;
      next = ((next - min) % range + range) % range + min;
    }
  } else if (cur > max || cur < min) {
    return err::SEQ_EXHAUSTED;
  }
  heap_set_seq_val(s, blk, b, slot, static_cast<int64_t>(next), true);
  return 0;
}

void heap_set_seq_val(Store* s, BlkNo blk, Buffer* b, SlotNo slot, int64_t stored, bool mirror) {
  int slen, len;
  SRow* img = row_srow(slot_row(b, slot, slen));
  uint8_t* dst = srow_col(img, CURR_VAL_FNO, len);
  memcpy(dst, &stored, len < 8 ? len : 8);
  uint32_t no = store_number(s);
  MutexGuard g(store_op_mutex(no));
  if (mirror) sync_set_seq_val(s, blk, slot, stored);
  uint64_t lsn = stamp_lsn(s, b);
  if (!store_is_temp(s)) {
    XSeqVal r{};
    r.h.type = XT_SET_SEQ_VAL;
    r.h.lsn = lsn;
    r.store = no;
    r.blk = blk;
    r.slot = slot;
    r.value = stored;
    b->lsn = reg_redo_item(&r, sizeof r);
  }
}

// ---- Import: rows of the table importers, with no redo for the row, no undo
// and no row counts of a transaction. Only new blocks are logged (record 19),
// so the rows themselves are durable once their blocks are written.
namespace {

// Store structure lock (kind 6) in X for the duration of one import call. A
// mode the transaction held before (IX to its end) is given back instead of
// dropping the lock.
class ImportStoreLock {
 public:
  explicit ImportStoreLock(uint32_t no) : id_(make_lock_id(LK_STORE_STRUCT, no)) {
    prev_ = trans_held_mode(id_);
    lock(id_, LOCK_X, -1);
  }
  ~ImportStoreLock() {
    if (prev_ == LOCK_NONE)
      unlock(id_, LOCK_X);
    else if (prev_ != LOCK_X)
      degrade_lock(id_, prev_);
  }
  ImportStoreLock(const ImportStoreLock&) = delete;
  ImportStoreLock& operator=(const ImportStoreLock&) = delete;

 private:
  uint64_t id_;
  LockT prev_;
};

// A block the import leaves behind (no longer the store's last block, or a
// piece) goes to its file at once: its rows have no redo, and the control
// record saved with the next new block already counts them.
void release_import_blk(Buffer* b) { unlock_buff_wt(b, REUSE_SOONER); }

// get_insert_buff for an import: the full last block is written through
// before the next one is opened.
Buffer* import_insert_buff(Store* s, int need, int pct, int& room, BlkNo& blk) {
  return choose_insert_buff(s, need, pct, room, blk, release_import_blk);
}

}  // namespace

void unimport_heap_row(Store* s, ROWID rid) {
  RowPos p = unpack_row_pos(rid.pos);
  UHeapInsert u{};
  u.u.type = UT_HEAP_INSERT;
  u.pos = local_pos(s, p.blk, p.slot);
  undo_heap_insert(&u.u);
  // The import counted the row in; the store's count stays the rows it holds.
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->row_num > 0) s->row_num--;
}

int import_heap_row(Store* s, Row* row, int pct, ROWID& rid, int flags) {
  int len = row_len(row);
  if (len > MAX_ROW_BYTES) refuse_row_len(len);
  int stored = heap_stored_len(row);
  // Always a private copy with the trailer: the caller's prefix is kept as
  // built, and the scratch positions never touch the caller's image.
  std::vector<uint8_t> copy(stored + ROW_TRAILER, 0);
  memcpy(copy.data(), row_bytes(row), len);
  uint8_t* bytes = copy.data();
  bool mirror = !(flags & HEAP_LOCAL_ONLY);
  uint32_t no = store_number(s);
  ImportStoreLock store_lock(no);
  if (mirror && !store_is_major(s)) return err::NOT_MAJOR;
  int room;
  BlkNo blk;
  BuffLatch latch(import_insert_buff(s, stored, pct, room, blk), REUSE_SOONER);
  Buffer* b = latch.get();
  if (!b) {
    rid.pos = -1;
    return err::DISK_SPACE;
  }
  uint32_t gsto = store_gsto_no(s);
  if (room >= stored) {
    int slot = blk_insert_tup(b->block, bytes, static_cast<short>(stored));
    rid.pos = pack_row_pos(gsto, blk, static_cast<SlotNo>(slot));
    if (mirror) {
      MutexGuard g(store_op_mutex(no));
      sync_heap_import(s, blk, static_cast<SlotNo>(slot), reinterpret_cast<Row*>(bytes), stored, flags);
    }
    latch.release();
  } else {
    if (!heap_pieces_fit(stored, room, store_hot_blk(s), blks_per_chunk())) {
      rid.pos = -1;
      return err::DISK_SPACE;
    }
    // Pieces first, each written through, then the head that points to
    // them, as a logged insert does. pb: the piece block just opened.
    Buffer* pb = nullptr;
    place_heap_pieces(
        bytes, stored, room,
        [&] {
          BlkNo pblk;
          pb = new_heap_blk(s, pblk);
          return pblk;
        },
        [&](BlkNo pblk, uint8_t* piece, int plen, bool last) {
          BuffLatch piece_latch(pb, REUSE_SOONER);
          if (mirror) {
            MutexGuard g(store_op_mutex(no));
            sync_heap_import_ov(s, pblk, 0, reinterpret_cast<char*>(piece), plen, flags);
          }
          blk_insert_ov_tup(pb->block, 0, piece, static_cast<short>(plen));
          if (!last) release_import_blk(piece_latch.take());
        });
    place_heap_head(bytes, room, blk, [&](uint8_t* head, int hlen) {
      int slot = blk_insert_tup(b->block, head, static_cast<short>(hlen));
      rid.pos = pack_row_pos(gsto, blk, static_cast<SlotNo>(slot));
      if (mirror) {
        MutexGuard g(store_op_mutex(no));
        sync_heap_import(s, blk, static_cast<SlotNo>(slot), reinterpret_cast<Row*>(head), hlen, flags);
      }
    });
    release_import_blk(latch.take());
  }
  MutexGuard g(store_op_mutex(no));
  store_set_dirty(s);
  s->row_num++;
  store_next_lsn(s);
  return 0;
}
