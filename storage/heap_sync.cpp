// Heap changes repeated on a replica copy (see heap_sync.h). Lock order as
// on the major copy: store structure lock (IX), block latch X, store
// operation mutex, transaction operation mutex.
#include "storage/heap_sync.h"

#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store_copy.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

namespace {

TransCtl* copy_trans() { return curr_thd()->curr_trans; }

bool is_replica(const Store* s) { return store_state(s) == STO_REPLICA; }

void lock_store_ix(const Store* s) { lock(make_lock_id(LK_STORE_STRUCT, store_number(s)), LOCK_IX, -1); }

// Block blk of the copy latched X; an index above the last block is opened
// as a new block, with every index between (see the header).
Buffer* copy_blk(Store* s, BlkNo blk) {
  if (blk < 0 || blk >= blks_per_chunk()) qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), store_number(s), blk);
  // With the last block at 4 and blk 7, blocks 5 and 6 are opened and released here, and 7 is
  // returned latched below. A last block of -1 starts the loop at 0.
  for (BlkNo k = static_cast<BlkNo>(store_hot_blk(s) + 1); k < blk; k++) unlock_buff(new_heap_blk_at(s, k), REUSE_SOONER);
  if (blk > store_hot_blk(s)) return new_heap_blk_at(s, blk);
  return latch_store_blk(s, blk, LOCK_X);
}

// The row at slot of a latched block; a missing or free slot raises 20.
Row* live_slot(Buffer* b, SlotNo slot, int& len) {
  if (slot < 0 || slot >= blk_count(b->block)) qv_raise(ERR_SYSEX, err::EMP_TUP);
  uint32_t w = blk_slot(b->block, slot);
  // A slot holding a row piece (SLOT_OV) is refused too, so callers only get the head of a row.
  if ((w & SLOT_DELETED) || (w & SLOT_OV) || slot_len(w) == 0) qv_raise(ERR_SYSEX, err::EMP_TUP);
  len = slot_len(w);
  return reinterpret_cast<Row*>(blk_bytes(b->block) + slot_off(w));
}

// Store LSN step on the block. REQUIRES: the store's operation mutex.
uint64_t step_lsn(Store* s, Buffer* b) {
  // The LSN written to the block is also returned for the redo record. Replay applies a record
  // only when the block's LSN is lower, so the two must match or a change already in the block
  // could be applied again.
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

}  // namespace

void on_sync_insert_heap(Store* s, BlkNo blk, SlotNo, Row* row, int len, int flags) {
  wait_redo_barrier();
  TransCtl* ctl = copy_trans();
  // The stamp goes into the caller's buffer. A null row, or one shorter than ROW_PREFIX, is left
  // unstamped.
  if (row && len >= ROW_PREFIX) row_set_writer(row, trans_id(ctl));
  lock_store_ix(s);
  if (!is_replica(s)) return;
  BuffLatch latch(copy_blk(s, blk), REUSE_SOONER);
  // The copy's block takes the next slot, as the major copy's did.
  static const uint8_t none[1] = {0};
  // No slot number is passed on, so inserts into a block must arrive in the major copy's order for
  // the slots to agree. A null row becomes a zero-length insert with a valid pointer.
  heap_insert_slot(s, latch.get(), blk, row ? row_bytes(row) : none, row ? len : 0, flags, false);
}

void on_sync_insert_heap_ov(Store* s, BlkNo blk, SlotNo slot, const void* piece, int len) {
  wait_redo_barrier();
  if (!is_replica(s)) return;
  BuffLatch latch(copy_blk(s, blk), REUSE_SOONER);
  Buffer* b = latch.get();
  uint32_t no = store_number(s);
  MutexGuard g(store_op_mutex(no));
  uint64_t lsn = step_lsn(s, b);
  // A temporary store steps its LSN but registers no redo. For others the record is registered
  // before the bytes change, under the same latch and mutex.
  if (!store_is_temp(s)) b->lsn = xlog_reg_insert_ov(lsn, no, no, blk, slot, piece, len);
  blk_insert_ov_tup(b->block, slot, piece, static_cast<short>(len));
}

void on_sync_replace_row(Store* s, BlkNo blk, SlotNo slot, Row* row, int, int flags) {
  lock_store_ix(s);
  if (!is_replica(s)) return;
  TransCtl* ctl = copy_trans();
  row_set_writer(row, trans_id(ctl));
  BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  int slen;
  Row* cur = live_slot(latch.get(), slot, slen);
  int64_t undo = -1;
  if (!(flags & HEAP_NO_UNDO)) {
    // The old image, joined when continued.
    int cur_len;
    Row* old;
    std::vector<uint8_t> whole;
    // A continued row has only part of its bytes at this slot, so copy_ai_row joins the pieces
    // into a buffer this function must free. Otherwise the bytes are copied into whole.
    if (srow_head(row_srow(cur)) & SROW_CONTINUED) {
      old = copy_ai_row(s, cur, slen, cur_len);
    } else {
      cur_len = row_len(cur);
      whole.assign(row_bytes(cur), row_bytes(cur) + cur_len);
      old = reinterpret_cast<Row*>(whole.data());
    }
    undo = static_cast<int64_t>(undo_reg_heap_replace(pack_row_pos(store_number(s), blk, slot), old, cur_len,
                                                      trans_cmd_no(ctl)));
    // whole is filled only on the local path, so empty means old came from copy_ai_row and is not
    // the vector's memory.
    if (whole.empty()) mc_free(old);
  }
  // Set before the replace, because the stored row must carry the position of its undo item, or -1
  // under HEAP_NO_UNDO.
  row_set_undo_pos(row, undo);
  replace_heap_row(s, blk, latch.ref(), slot, row, flags, false);
}

void on_sync_part_update(Store* s, BlkNo blk, SlotNo slot, const Record* rec, int flags) {
  wait_redo_barrier();
  lock_store_ix(s);
  if (!is_replica(s)) return;
  BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  int slen;
  Row* row = live_slot(latch.get(), slot, slen);
  heap_update_in_place(s, blk, latch.get(), slot, row, rec, flags, false);
}

void on_sync_delete_heap_row(Store* s, BlkNo blk, SlotNo slot, int flags) {
  wait_redo_barrier();
  lock_store_ix(s);
  if (!is_replica(s)) return;
  {
    // The inner scope drops the block latch before the transaction's mutex is taken to count the
    // deletion.
    BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
    int slen;
    Row* row = live_slot(latch.get(), slot, slen);
    heap_mark_deleted(s, blk, latch.get(), slot, row, flags, false);
  }
  TransCtl* ctl = copy_trans();
  MutexGuard g(trans_op_mutex(ctl));
  trans_count_rows(ctl, s, 0, 1);
}

void on_sync_import_heap(Store* s, BlkNo blk, SlotNo, const Row* row, int len, int) {
  lock_store_ix(s);
  if (!is_replica(s)) return;
  BuffLatch latch(copy_blk(s, blk), REUSE_SOONER);
  // The imported row goes in as it was sent: no writer stamp, undo item or redo record is made
  // here, and row_num is raised by hand below.
  blk_insert_tup(latch->block, row_bytes(row), static_cast<short>(len));
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  s->row_num++;
  store_next_lsn(s);
}

void on_sync_import_heap_ov(Store* s, BlkNo blk, SlotNo slot, const void* piece, int len, int) {
  if (!is_replica(s)) return;
  BuffLatch latch(copy_blk(s, blk), REUSE_SOONER);
  blk_insert_ov_tup(latch->block, slot, piece, static_cast<short>(len));
  store_set_dirty(s);
}

void on_sync_set_seq_val(Store* s, BlkNo blk, SlotNo slot, int64_t value) {
  wait_redo_barrier();
  if (!is_replica(s)) return;
  BuffLatch latch(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
  int slen;
  live_slot(latch.get(), slot, slen);
  heap_set_seq_val(s, blk, latch.get(), slot, value, false);
}

void on_sync_store_ctl(Store* s, BlkNo root, BlkNo hot, int32_t rows, int32_t dels, uint64_t lsn) {
  {
    // One hold of the mutex covers all the fields, so another holder does not see the new root
    // with the old counts or LSN.
    MutexGuard g(store_op_mutex(store_number(s)));
    s->root_blk_no = root;
    store_set_hot_blk(s, hot);
    s->row_num = static_cast<uint32_t>(rows);
    s->del_num = static_cast<uint32_t>(dels);
    s->lsn = lsn;
    store_set_dirty(s);
  }
  save_store_ctl(s, true, false);
}

void on_sync_block_data(Store* s, BlkNo blk, const void* image, bool log) {
  if (blk < 0 || blk >= blks_per_chunk()) qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), store_number(s), blk);
  // reset_rows_trans works on this private copy because the caller's image is const. The image
  // must hold a full g_blk_size bytes.
  std::vector<uint8_t> img(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + g_blk_size);
  Block* ib = reinterpret_cast<Block*>(img.data());
  // Rows copied from the major copy read as committed here.
  reset_rows_trans(s, blk, ib);
  {
    BuffLatch latch(latch_store_blk(s, blk, LOCK_X, BUF_NEW), REUSE_SOONER);
    Buffer* b = latch.get();
    memset(b->block, 0, g_blk_size);
    // The record is built from the image with its marks already cleared, so the log and the block
    // get the same bytes.
    if (log && !store_is_temp(s)) b->lsn = xlog_reg_copy_blk(store_number(s), blk, img.data());
    memcpy(b->block, img.data(), g_blk_size);
  }
  // The last block is only raised: from 4, an image for block 9 makes it 9, and one for block 2
  // leaves it at 4. Blocks 5 to 8 are not opened here, unlike in copy_blk.
  if (store_hot_blk(s) < blk) {
    {
      MutexGuard g(store_op_mutex(store_number(s)));
      store_set_hot_blk(s, blk);
      store_set_dirty(s);
    }
    save_store_ctl(s, true, false);
  }
}
