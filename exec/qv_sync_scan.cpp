// Synchronising scans: USyncScan reads one local heap store and returns the
// rows whose writers lie in a window of transaction ids, each in the version
// it had when the window closed, with its delete mark; SyncScan walks every
// global store of a table through it. They read row headers and undo
// history directly (no snapshot, no row locks); the window's end is kept
// at or below the oldest active transaction, so no unfinished change shows.
// A store of another node is scanned there and its rows streamed back.
#include <cstring>

#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "exec/uscan_link.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "text/charset.h"
#include "trans/transaction.h"

using store_scan::USeqWksp;

namespace {

struct USyncWksp : USeqWksp {
  uint64_t low;
  uint64_t high;
  uint64_t writer;  // newest writer of the row returned last
  uint8_t del;      // delete mark of the row returned last
};

USyncWksp* usws(const Scan* s, char* ws) { return static_cast<USyncWksp*>(s->region(ws)); }

SyncWksp* syws(const Scan* s, char* ws) { return static_cast<SyncWksp*>(s->region(ws)); }

int sync_live_columns(const Table* t) {
  int n = 0;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) n++;
  return n;
}

// ROWPOS, then the columns not marked deleted.
Eval** sync_targets(MemCtx* ctx, Table* t) {
  if (!t) qv_raise(ERR_ERROR, err::TAB_INVALID);
  auto** tg = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(sync_live_columns(t) + 1)));
  Thd* thd = curr_thd();
  unsigned out_cset = thd->cset ? static_cast<unsigned>(thd->cset->registry_id) : static_cast<unsigned>(t->charset_id);
  tg[0] = make_field_val(ctx, t, PC_ROWPOS, 0, 0);
  int k = 1;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) tg[k++] = make_field_val(ctx, t, i, t->charset_id, out_cset);
  return tg;
}

// The first slot from `slot` on holding a row whose newest writer is not
// below `floor`, else the slot count. Most rows of a table are older than
// the window: this loop reads only their slot words and writer ids.
int next_changed_slot(const Block* b, int slot, uint64_t floor) {
  const int count = blk_count(b);
  const uint8_t* p = blk_bytes(b);
  const uint8_t* slot0 = p + g_blk_size - 4;
  for (; slot < count; slot++) {
    uint32_t e;
    memcpy(&e, slot0 - 4 * slot, sizeof e);
    if (e & (SLOT_DELETED | SLOT_OV)) continue;
    if (row_writer(reinterpret_cast<const Row*>(p + slot_off(e))) >= floor) return slot;
  }
  return count;
}

}  // namespace

uint64_t store_scan::sync_oldest_active() {
  MutexGuard g(trans_act_lock);
  return min_act_trans_id;
}

// ---- USyncScan

USyncScan::USyncScan(Eval** t, int n) : USeqScan(ST_USYNC_SCAN, sizeof(USyncWksp), t, n, nullptr, false, true) {}

void USyncScan::init(char* ws) {
  USyncWksp* w = usws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(USyncWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
}

void USyncScan::set_window(char* ws, uint64_t low, uint64_t high) const {
  USyncWksp* w = usws(this, ws);
  w->low = low;
  w->high = high;
}

bool USyncScan::deleted(char* ws) const { return usws(this, ws)->del != 0; }
uint64_t USyncScan::writer(char* ws) const { return usws(this, ws)->writer; }

bool USyncScan::begin(char* ws) {
  USyncWksp* w = usws(this, ws);
  if (w->node == my_node_id()) {
    // Ids are this node's: the window ends at its oldest active one.
    uint64_t oldest = store_scan::sync_oldest_active();
    if (oldest && oldest < w->high) w->high = oldest;
    bool open = USeqScan::begin(ws);
    if (w->low >= w->high) w->end = 1;
    return open;
  }
  store_scan::stop_remote(w);
  store_scan::release_latch(w);
  w->end = 0;
  w->err_no = 0;
  w->row_num = 0;
  w->del = 0;
  w->store = nullptr;
  if (!g_uscan_ops.usync_scan) uscan_unset();
  w->pipe = g_uscan_ops.usync_scan(ws, w->node, w->store_no, col_num, targets, w->low, w->high, false);
  return true;
}

namespace {

// The next row of another node's stream into the output cells, with its
// writer and delete mark; at the end mark the pipe is ended normally.
bool next_sync_remote(const Scan* s, USyncWksp* w) {
  bool del = false;
  if (!w->pipe || !g_uscan_ops.read_src_row(&w->pipe, w->rrows, w->writer, del)) {
    w->pipe = nullptr;
    store_scan::clear_out(s, w);
    w->end = 1;
    return false;
  }
  uscan_decode_row(w->rrows, w->out_row, s->col_num);
  w->del = del ? 1 : 0;
  w->row_num++;
  return true;
}

}  // namespace

bool USyncScan::next(char* ws) {
  USyncWksp* w = usws(this, ws);
  if (w->end) return false;
  if (w->node != my_node_id()) return next_sync_remote(this, w);
  if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  Thd* thd = curr_thd();
  auto finish = [&] {
    store_scan::release_latch(w);
    store_scan::clear_out(this, w);
    w->row = nullptr;
    w->end = 1;
    return false;
  };
  if (w->blk == -1) {
    w->blk = 0;
    w->slot = -1;
  }
  // A store without a block (last_blk -1) reads none: the chunk's first
  // block may still hold what an earlier store of the chunk left there.
  if (w->blk > w->last_blk) return finish();
  if (!w->buf) store_scan::latch(w);
  w->row_state = store_scan::RS_NONE;
  w->row = nullptr;
  const uint64_t floor = w->low < w->high ? w->low : w->high;
  for (;;) {
    if (thd->intr_code == store_scan::INTR_KILL) store_scan::poll_cancel(this, ws);
    w->slot = static_cast<SlotNo>(next_changed_slot(w->buf->block, w->slot + 1, floor));
    while (w->slot >= blk_count(w->buf->block)) {
      store_scan::release_latch(w);
      if (++w->blk > w->last_blk) return finish();
      store_scan::latch(w);
      if (blk_kind(w->buf->block) != HEAP_BLK_KIND) return finish();
      if (thd->intr_code == store_scan::INTR_KILL) store_scan::poll_cancel(this, ws);
      w->slot = static_cast<SlotNo>(next_changed_slot(w->buf->block, 0, floor));
    }
    Row* row = store_scan::slot_row(w);
    if (!row) continue;
    uint64_t writer = row_writer(row);
    w->writer = writer;
    if (writer < w->high) {
      // The newest version lies in the window: as stored, deleted or not.
      w->row = row;
      w->row_state = store_scan::RS_BLOCK;
      if (store_scan::row_continued(row)) store_scan::copy_current(w);
    } else {
      // Changed again after the window: the version it had at the close,
      // when that one was written inside the window.
      if (row_undo_pos(row) == -1) continue;
      int rc = copy_bi_row(w->store, w->buf, w->slot, &w->image, w->low, w->high);
      if (rc < 0) {
        // The version at the close is gone from undo: leaving the row out
        // would export a change as never made.
        store_scan::release_latch(w);
        qv_raise(ERR_ERROR, err::SNAP_GONE);
      }
      if (rc != 1) continue;
      w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
      w->row_state = store_scan::RS_BEFORE;
      writer = row_writer(w->row);
    }
    w->del = store_scan::row_deleted(w->row) ? 1 : 0;
    store_scan::publish(w, thd);
    thd->cur_rowver = static_cast<int64_t>(writer);
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    w->row_num++;
    return true;
  }
}

// ---- SyncTabScan

SyncTabScan::SyncTabScan(MemCtx* ctx, Table* t, const SyncCtl& c)
    : TabScan(ST_SYNC_SCAN, sync_targets(ctx, t), sync_live_columns(t) + 1, 0), ctl(c) {
  table = t;
  db_id = t->db_id;
  table_id = t->obj_id;
}

int SyncTabScan::live_columns(const Table* t) { return sync_live_columns(t); }

void SyncTabScan::open_window(char* ws) const {
  SyncWksp* w = syws(this, ws);
  uint64_t oldest = store_scan::sync_oldest_active();
  w->low = ctl.low;
  w->asked_high = ctl.high == 0 ? ~uint64_t{0} : ctl.high;
  w->high = ctl.high == 0 || ctl.high > oldest ? oldest : ctl.high;
}

uint64_t SyncTabScan::window_low(char* ws) const { return syws(this, ws)->low; }
uint64_t SyncTabScan::window_high(char* ws) const { return syws(this, ws)->high; }

SyncTabScan* new_sync_scan(MemCtx* ctx, Table* t, const SyncCtl& ctl) {
  if (!t) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (t->tab_kind == 1) return new_scan<ISyncScan>(ctx, t, ctl);
  return new_scan<SyncScan>(ctx, t, ctl);
}

// ---- SyncScan

SyncScan::SyncScan(MemCtx* ctx, Table* t, const SyncCtl& c)
    : SyncTabScan(ctx, t, c), store_scan(Scan::targets, live_columns(t) + 1) {
  // The embedded store scan took its region first; this one follows.
  wksp_off = take_wksp(sizeof(SyncWksp));
}

void SyncScan::init(char* ws) {
  SyncWksp* w = syws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(SyncWksp));
  store_scan.init(ws);
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  w->table = table;
  w->out_row = store_scan.region(ws)->out_row;
  open_window(ws);
}

namespace {

// Begins the store scan on the major copy of the next global store; false
// when none is left.
bool next_sync_store(SyncScan* s, char* ws, bool first) {
  SyncWksp* w = syws(s, ws);
  uint32_t n = store_scan::next_table_gstore(w, first);
  if (!n) return false;
  uint16_t node;
  uint32_t store, split;
  get_major_info(n, node, store, split);
  s->store_scan.set_target(ws, node, store);
  s->store_scan.set_window(ws, w->low, node == my_node_id() ? w->high : w->asked_high);
  return s->store_scan.begin(ws);
}

}  // namespace

bool SyncScan::begin(char* ws) {
  SyncWksp* w = syws(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->parti_no = -1;
  w->subparti_no = -1;
  w->gsto_no = 0;
  if (w->low >= w->asked_high || !next_sync_store(this, ws, true)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool SyncScan::next(char* ws) {
  SyncWksp* w = syws(this, ws);
  if (w->end) return false;
  for (;;) {
    if (store_scan.next(ws)) {
      w->out_row = store_scan.region(ws)->out_row;
      w->row_num++;
      return true;
    }
    store_scan.stop(ws);
    if (!next_sync_store(this, ws, false)) {
      w->end = 1;
      return false;
    }
  }
}

void SyncScan::pause(char* ws) { store_scan.pause(ws); }
void SyncScan::stop(char* ws) { store_scan.stop(ws); }

void SyncScan::clean(char* ws) {
  store_scan.clean(ws);
  SyncWksp* w = syws(this, ws);
  w->out_row = nullptr;
  w->table = nullptr;
}

bool SyncScan::isdel(char* ws) { return store_scan.deleted(ws); }
