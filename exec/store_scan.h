// The store-level scans' shared run state and per-row steps (USeqScan and
// UIdxScan): the region layout, latching, publishing the current row and
// deciding one row (visibility, older images, filter, FOR UPDATE locking,
// targets). Private to exec/.
#pragma once

#include "exec/eval_value.h"
#include "exec/uscan_link.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/row_writer.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"

namespace store_scan {

constexpr int32_t INTR_KILL = 101;
constexpr int STORE_RETRY_MAX = 1000;
constexpr int STORE_RETRY_US = 100000;

enum RowState : int32_t { RS_NONE = 0, RS_BLOCK = 1, RS_BEFORE = 2, RS_COPY = 3 };

struct USeqWksp : ScanWksp {
  int32_t row_state;
  uint16_t node;
  uint32_t store_no;
  Store* store;
  BlkNo blk;
  SlotNo slot;
  BlkNo last_blk;
  Buffer* buf;
  void* pipe;        // the stream of a store of another node, open from begin to its end mark
  UScanRows rrows;   // its last row image
  uint32_t refused_gsto;  // the global store a remote begin was refused for
  Row* row;
  QVVar image;
  // A writer found visible stays visible to the transaction: consecutive
  // rows of one writer skip the test.
  uint64_t seen_writer;
  uint8_t locked_any;  // rows were locked since begin: the IX lock stays
  uint8_t store_locked;
  uint8_t store_held_before;  // the transaction held the store lock at begin: never dropped here
};

inline USeqWksp* uws(const Scan* s, char* ws) { return static_cast<USeqWksp*>(s->region(ws)); }

inline void release_latch(USeqWksp* w) {
  if (w->buf) {
    unlock_buff(w->buf, REUSE_LATER);
    w->buf = nullptr;
  }
}

inline void clear_out(const Scan* s, USeqWksp* w) {
  if (!w->out_row) return;
  for (int i = 0; i < s->col_num; i++) {
    w->out_row[i].len &= ~VAR_PRESENT;
    w->out_row[i].data.i8 = 0;
  }
}

// The stored row at the current slot, or null for a free or piece slot.
inline Row* slot_row(USeqWksp* w) {
  Block* b = w->buf->block;
  if (w->slot < 0 || w->slot >= blk_count(b)) return nullptr;
  uint32_t e = blk_slot(b, w->slot);
  if (e & (SLOT_DELETED | SLOT_OV)) return nullptr;
  return reinterpret_cast<Row*>(blk_bytes(b) + slot_off(e));
}

inline bool row_deleted(const Row* r) { return srow_head(row_srow(r)) & SROW_DELETED; }
inline bool row_continued(const Row* r) { return srow_head(row_srow(r)) & SROW_CONTINUED; }

inline void publish(USeqWksp* w, Thd* thd = curr_thd()) {
  thd->cur_srow = row_srow(w->row);
  thd->cur_rowpos = static_cast<int64_t>(uint64_t{store_gsto_no(w->store)} << 32 |
                                         uint64_t{static_cast<uint16_t>(w->blk)} << 16 |
                                         static_cast<uint16_t>(w->slot));
  if (w->row_state != RS_BLOCK) thd->cur_rowver = static_cast<int64_t>(row_writer(w->row));
  thd->cur_rowid2 = 0;
}

// The current image into the image cell; the row now lives there.
inline void copy_current(USeqWksp* w) {
  copy_ai_row(w->store, w->buf, w->slot, &w->image);
  w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
  w->row_state = RS_COPY;
}

inline void poll_cancel(Scan* s, char* ws) {
  if (curr_thd()->intr_code == INTR_KILL) {
    s->stop(ws);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

// The remote side of a store scan: the next row of the stream into the
// output cells (false at its end), and its early end.
inline bool next_remote(const Scan* s, USeqWksp* w) {
  if (!g_uscan_ops.read_row) uscan_unset();
  if (!g_uscan_ops.read_row(&w->pipe, w->rrows)) {
    clear_out(s, w);
    w->end = 1;
    return false;
  }
  uscan_decode_row(w->rrows, w->out_row, s->col_num);
  w->row_num++;
  return true;
}
inline void stop_remote(USeqWksp* w) {
  if (w->pipe && g_uscan_ops.abort) g_uscan_ops.abort(w->pipe);
  w->pipe = nullptr;
}

// Latches block blk of the scan's store shared.
inline void latch(USeqWksp* w, LockT mode = LOCK_S) { w->buf = latch_store_blk(w->store, w->blk, mode); }


// Decides the row at the current slot of the latched block: skipped
// (false; after a rejected FOR UPDATE lock the latch is released) or taken,
// with the targets computed into the output row (true).
bool take_row(USeqScan* s, USeqWksp* w, char* ws, Thd* thd);

// This node's oldest active transaction id (the changed-row scans' window
// ends at or below it, so that no unfinished change shows).
uint64_t sync_oldest_active();

// The next global store of w->table after w->gsto_no, partition by
// partition (offline partitions and those w's maps rule out skipped; null
// maps read all); 0 when none is left. first starts at partition 0.
uint32_t next_table_gstore(TabScanWksp* w, bool first);

}  // namespace store_scan
