// Index source scans: UISrcScan reads every stored row image of one local
// heap store without a snapshot, each with its writer id and delete mark,
// leaving out only rows whose deletion was final when the pass began;
// ISrcScan walks every global store of a table through it. They feed the
// index builds (through g_table_source), which must see the rows of
// running transactions too. One shared latch per block, held only between
// calls; pause copies the current row out. A store on another node is read
// there: its node streams the targets of each row with the row's writer id
// and delete mark, and the row image is built again here from the targets
// that carry the table's columns (image_from).
#include <cstring>
#include <vector>

#include "exec/eval_value.h"
#include "exec/isrc_scan.h"
#include "exec/uscan_link.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/redo_ctl.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/table_source.h"
#include "trans/transaction.h"

namespace {

constexpr int32_t SRC_INTR_KILL = 101;
enum : int32_t { SRC_RS_NONE = 0, SRC_RS_BLOCK = 1, SRC_RS_COPY = 3 };

struct UISrcRegion : ScanWksp {
  int32_t row_state;
  uint16_t node;
  uint32_t store_no;
  Store* store;
  BlkNo blk;  // -1 before the first row
  SlotNo slot;
  BlkNo last_blk;
  Buffer* buf;
  Row* row;
  uint64_t horizon;
  QVVar image;
  uint64_t writer;
  uint8_t deleted;
  void* pipe;      // the row stream of a store on another node
  UScanRows rows;  // its last frame
  int64_t remote_pos;
};

struct ISrcRegion : TabScanWksp {
  uint64_t writer;
  uint8_t deleted;
};

UISrcRegion* src_uws(const Scan* s, char* ws) { return static_cast<UISrcRegion*>(s->region(ws)); }
ISrcRegion* src_iws(const Scan* s, char* ws) { return static_cast<ISrcRegion*>(s->region(ws)); }

// The oldest active transaction id, or the next id when none is active.
uint64_t src_scan_horizon() {
  MutexGuard g(trans_act_lock);
  return min_act_trans_id ? min_act_trans_id : static_cast<uint64_t>(get_trans_id_base());
}

void src_release_latch(UISrcRegion* w, BuffReuse cls) {
  if (w->buf) unlock_buff(w->buf, cls);
  w->buf = nullptr;
}

void src_drop_image(UISrcRegion* w) {
  var_release(&w->image);
  w->image = QVVar{};
}

void src_clear_out(const Scan* s, UISrcRegion* w) {
  if (!w->out_row) return;
  for (int i = 0; i < s->col_num; i++) {
    var_release(&w->out_row[i]);
    w->out_row[i].len &= ~VAR_PRESENT;
    w->out_row[i].data.i8 = 0;
  }
}

int64_t src_pos_of(const UISrcRegion* w) {
  return static_cast<int64_t>(uint64_t{store_gsto_no(w->store)} << 32 |
                              uint64_t{static_cast<uint16_t>(w->blk)} << 16 | static_cast<uint16_t>(w->slot));
}

void src_publish(UISrcRegion* w, Thd* thd) {
  thd->cur_srow = row_srow(w->row);
  thd->cur_rowpos = src_pos_of(w);
  thd->cur_rowver = static_cast<int64_t>(w->writer);
  thd->cur_rowid2 = 0;
}

// The current row copied whole into the image cell, which now holds it.
void src_copy_current(UISrcRegion* w) {
  src_drop_image(w);
  try {
    copy_ai_row(w->store, w->buf, w->slot, &w->image);
  } catch (...) {
    // copy_ai_row let the latch go.
    w->buf = nullptr;
    w->row = nullptr;
    w->row_state = SRC_RS_NONE;
    throw;
  }
  w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
  w->row_state = SRC_RS_COPY;
}

void src_poll_cancel(Scan* s, char* ws, Thd* thd) {
  if (thd->intr_code != SRC_INTR_KILL) return;
  s->stop(ws);
  qv_raise(ERR_ABORT, err::ABORT);
}

// Whether the latched block holds heap rows; another kind has none to read.
bool src_heap_block(const UISrcRegion* w) { return blk_kind(w->buf->block) == HEAP_BLK_KIND; }

}  // namespace

// ---- UISrcScan

UISrcScan::UISrcScan(Eval** t, int n, Eval* f) : Scan(ST_UISRC_SCAN, t, n, sizeof(UISrcRegion)), filter(f) {}

void UISrcScan::set_target(char* ws, uint16_t node, uint32_t store) const {
  UISrcRegion* w = src_uws(this, ws);
  w->node = node;
  w->store_no = store;
}

void UISrcScan::init(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(UISrcRegion));
  if (col_num > 0)
    w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(col_num)));
}

namespace {

void src_end_remote(UISrcRegion* w) {
  if (!w->pipe) return;
  g_uscan_ops.abort(w->pipe);
  w->pipe = nullptr;
}

// The next row of the remote stream: the targets, and the row image built
// again from the columns from image_from on (ROWPOS at target 0).
bool src_next_remote(UISrcScan* s, UISrcRegion* w) {
  bool deleted = false;
  if (!w->pipe || !g_uscan_ops.read_src_row(&w->pipe, w->rows, w->writer, deleted)) {
    w->pipe = nullptr;
    w->end = 1;
    return false;
  }
  uscan_decode_row(w->rows, w->out_row, s->col_num);
  w->deleted = deleted ? 1 : 0;
  w->row = nullptr;
  if (s->image_from > 0) {
    w->remote_pos = var_present(&w->out_row[0]) ? w->out_row[0].data.i8 : 0;
    const QVVar* cols = w->out_row + s->image_from;
    int n = s->col_num - s->image_from;
    QVVar srow{};
    make_srow(cols, n, &srow);
    src_drop_image(w);
    uint32_t len = var_len(&srow);
    char* p = var_reserve(&w->image, ROW_PREFIX + len + ROW_TRAILER);
    memset(p, 0, ROW_PREFIX);
    memcpy(p + ROW_PREFIX, var_bytes(&srow), len);
    memset(p + ROW_PREFIX + len, 0, ROW_TRAILER);
    var_release(&srow);
    w->row = reinterpret_cast<Row*>(p);
    row_set_undo_pos(w->row, -1);
    row_set_writer(w->row, w->writer);
    w->row_state = SRC_RS_COPY;
  }
  w->row_num++;
  return true;
}

}  // namespace

bool UISrcScan::begin(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  w->end = 0;
  w->err_no = 0;
  w->row_num = 0;
  src_release_latch(w, REUSE_FIRST);
  src_drop_image(w);
  src_end_remote(w);
  w->row = nullptr;
  w->row_state = SRC_RS_NONE;
  w->store = nullptr;
  if (w->node != my_node_id()) {
    // The serving node reads without a filter.
    if (filter) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    if (!g_uscan_ops.uisrc_scan) uscan_unset();
    w->pipe = g_uscan_ops.uisrc_scan(ws, w->node, w->store_no, col_num, targets);
    return true;
  }
  Store* s = get_store(w->store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  w->store = s;
  w->last_blk = store_hot_blk(s);
  w->blk = -1;
  w->slot = -1;
  w->horizon = src_scan_horizon();
  return true;
}

bool UISrcScan::next(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  if (w->end) return false;
  if (w->node != my_node_id()) return src_next_remote(this, w);
  if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  Thd* thd = curr_thd();
  auto finish = [&] {
    src_release_latch(w, REUSE_SOONER);
    src_clear_out(this, w);
    src_drop_image(w);
    w->row = nullptr;
    w->row_state = SRC_RS_NONE;
    w->end = 1;
    return false;
  };
  if (w->row_state == SRC_RS_COPY) src_drop_image(w);
  w->row = nullptr;
  w->row_state = SRC_RS_NONE;
  if (w->blk == -1) {
    w->blk = 0;
    w->slot = -1;
  }
  if (w->blk > w->last_blk) return finish();
  // Resumed after pause: the same block again, after the same slot.
  if (!w->buf) w->buf = latch_store_blk(w->store, w->blk, LOCK_S);
  for (;;) {
    src_poll_cancel(this, ws, thd);
    w->slot++;
    while (!src_heap_block(w) || w->slot >= blk_count(w->buf->block)) {
      src_release_latch(w, REUSE_SOONER);
      if (++w->blk > w->last_blk) return finish();
      w->buf = latch_store_blk(w->store, w->blk, LOCK_S);
      w->slot = 0;
      src_poll_cancel(this, ws, thd);
    }
    uint32_t e = blk_slot(w->buf->block, w->slot);
    if (e & (SLOT_DELETED | SLOT_OV)) continue;
    Row* row = reinterpret_cast<Row*>(blk_bytes(w->buf->block) + slot_off(e));
    uint64_t writer = row_writer(row);
    bool deleted = srow_head(row_srow(row)) & SROW_DELETED;
    // Deleted below the horizon: no transaction can see the row any more.
    if (deleted && writer < w->horizon) continue;
    w->row = row;
    w->row_state = SRC_RS_BLOCK;
    w->writer = writer;
    w->deleted = deleted ? 1 : 0;
    if (srow_head(row_srow(row)) & SROW_CONTINUED) src_copy_current(w);
    src_publish(w, thd);
    if (filter && !check_filter(filter, ws)) {
      if (w->row_state == SRC_RS_COPY) src_drop_image(w);
      w->row = nullptr;
      w->row_state = SRC_RS_NONE;
      continue;
    }
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
    w->row_num++;
    return true;
  }
}

void UISrcScan::pause(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  if (!w->buf) return;  // no latch held (a remote row is a copy already)
  if (w->row_state == SRC_RS_BLOCK && w->row) {
    // The output cells may point into the block: computed again from a copy.
    src_copy_current(w);
    src_publish(w, curr_thd());
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  }
  src_release_latch(w, REUSE_SOONER);
}

void UISrcScan::stop(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  src_end_remote(w);
  src_release_latch(w, REUSE_FIRST);
  src_drop_image(w);
  w->row = nullptr;
  w->row_state = SRC_RS_NONE;
  w->end = 1;
}

void UISrcScan::clean(char* ws) {
  UISrcRegion* w = src_uws(this, ws);
  src_end_remote(w);
  uscan_rows_free(w->rows);
  if (w->out_row) {
    src_clear_out(this, w);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
}

uint64_t UISrcScan::writer(char* ws) const { return src_uws(this, ws)->writer; }
bool UISrcScan::deleted(char* ws) const { return src_uws(this, ws)->deleted != 0; }
const Row* UISrcScan::row(char* ws) const { return src_uws(this, ws)->row; }
int64_t UISrcScan::row_pos(char* ws) const {
  const UISrcRegion* w = src_uws(this, ws);
  if (w->node != my_node_id()) return w->row ? w->remote_pos : 0;
  return w->row ? src_pos_of(w) : 0;
}

// ---- ISrcScan

namespace {

int src_parts_of(const Table* t) { return t->PARTI_TYPE ? t->PARTI_NUM : 1; }
int src_subs_of(const Table* t) { return t->PARTI_TYPE && t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1; }

uint32_t src_slot_head(const Table* t, int p, int sp) {
  if (t->slot_gstores) return t->slot_gstores[p * src_subs_of(t) + sp];
  return p == 0 && sp == 0 ? t->first_gstore : 0;
}

int src_index_parti_keys(const Index* x) { return x->parti_type ? x->parti_key_num : 0; }
int src_index_subparti_keys(const Index* x) { return x->subparti_type ? x->subparti_key_num : 0; }
int src_index_target_num(const Index* x) { return 1 + src_index_parti_keys(x) + src_index_subparti_keys(x) + x->field_num; }

// ROWPOS, the index's partition and subpartition key columns, its keys.
Eval** src_index_targets(MemCtx* ctx, Table* t, Index* x) {
  if (!t || !x) qv_raise(ERR_ERROR, err::TAB_INVALID);
  auto** tg = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(src_index_target_num(x))));
  auto column = [&](int c) { return make_field_val(ctx, t, c, t->charset_id, t->charset_id); };
  int k = 0;
  tg[k++] = make_field_val(ctx, t, PC_ROWPOS, 0, 0);
  for (int i = 0; i < src_index_parti_keys(x); i++) tg[k++] = column(x->parti_keys[i]);
  for (int i = 0; i < src_index_subparti_keys(x); i++) tg[k++] = column(x->subparti_keys[i]);
  for (int i = 0; i < x->field_num; i++)
    tg[k++] = x->keys[i].func_eval ? x->keys[i].func_eval : column(x->keys[i].field_no);
  return tg;
}

// Moves to the next global store of the pass (the first when first):
// along the current store's chain, then slot by slot through the pass's
// partitions. 0 when none is left.
uint32_t src_next_source_store(const ISrcScan* s, ISrcRegion* w, bool first) {
  const Table* t = w->table;
  int subs = src_subs_of(t);
  int last_part = s->partition >= 0 ? s->partition : src_parts_of(t) - 1;
  uint32_t n = 0;
  if (!first && w->gsto_no) n = get_next_gstore(w->gsto_no, nullptr);
  while (!n) {
    if (first) {
      first = false;
      w->parti_no = s->partition >= 0 ? s->partition : 0;
      w->subparti_no = 0;
    } else if (++w->subparti_no >= subs) {
      w->subparti_no = 0;
      w->parti_no++;
    }
    if (w->parti_no > last_part || w->parti_no >= src_parts_of(t)) {
      w->gsto_no = 0;
      return 0;
    }
    n = src_slot_head(t, w->parti_no, w->subparti_no);
  }
  w->gsto_no = n;
  return n;
}

// Begins the store scan on the major copy of the next store; false when
// none is left.
bool src_begin_next_store(ISrcScan* s, char* ws, bool first) {
  ISrcRegion* w = src_iws(s, ws);
  uint32_t g = src_next_source_store(s, w, first);
  if (!g) return false;
  uint16_t node;
  uint32_t store, split;
  get_major_info(g, node, store, split);
  s->store_scan.set_target(ws, node, store);
  return s->store_scan.begin(ws);
}

}  // namespace

ISrcScan::ISrcScan(MemCtx* ctx, Table* t, Index* x, int p) : ISrcScan(ctx, t, src_index_targets(ctx, t, x), src_index_target_num(x), p) {}

ISrcScan::ISrcScan(MemCtx*, Table* t, Eval** tg, int n, int p)
    : TabScan(ST_ISRC_SCAN, tg, n, 0), partition(p), store_scan(tg, n, nullptr) {
  // The embedded store scan took its region first; this one follows.
  wksp_off = take_wksp(sizeof(ISrcRegion));
  table = t;
  if (t) {
    db_id = t->db_id;
    table_id = t->obj_id;
  }
}

void ISrcScan::init(char* ws) {
  ISrcRegion* w = src_iws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(ISrcRegion));
  store_scan.init(ws);
  if (!table) qv_raise(ERR_ERROR, err::TAB_INVALID);
  w->table = table;
  w->out_row = store_scan.region(ws)->out_row;
}

bool ISrcScan::begin(char* ws) {
  ISrcRegion* w = src_iws(this, ws);
  store_scan.stop(ws);
  w->row_num = 0;
  w->end = 0;
  w->parti_no = -1;
  w->subparti_no = -1;
  w->gsto_no = 0;
  if ((!w->table->slot_gstores && !w->table->first_gstore) || !src_begin_next_store(this, ws, true)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool ISrcScan::next(char* ws) {
  ISrcRegion* w = src_iws(this, ws);
  if (w->end) return false;
  while (!store_scan.next(ws)) {
    store_scan.stop(ws);
    if (!src_begin_next_store(this, ws, false)) {
      w->end = 1;
      return false;
    }
  }
  w->writer = store_scan.writer(ws);
  w->deleted = store_scan.deleted(ws) ? 1 : 0;
  w->row_num++;
  return true;
}

void ISrcScan::stop(char* ws) {
  store_scan.stop(ws);
  src_iws(this, ws)->end = 1;
}

void ISrcScan::clean(char* ws) {
  store_scan.clean(ws);
  ISrcRegion* w = src_iws(this, ws);
  w->out_row = nullptr;
  w->table = nullptr;
}

uint64_t ISrcScan::writer(char* ws) const { return src_iws(this, ws)->writer; }
bool ISrcScan::deleted(char* ws) const { return src_iws(this, ws)->deleted != 0; }
int ISrcScan::slot(char* ws) const {
  const ISrcRegion* w = src_iws(this, ws);
  return w->parti_no * src_subs_of(w->table) + w->subparti_no;
}

// ---- The index builds' source (g_table_source)

namespace {

// Whether a store of the table has its major copy on another node.
bool table_has_far_store(const Table* t) {
  int slots = src_parts_of(t) * src_subs_of(t);
  for (int sl = 0; sl < slots; sl++) {
    uint32_t head = t->slot_gstores ? t->slot_gstores[sl] : sl == 0 ? t->first_gstore : 0;
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
      uint16_t node;
      uint32_t store, split;
      get_major_info(g, node, store, split);
      if (node != my_node_id()) return true;
    }
  }
  return false;
}

}  // namespace

void scan_table_source(Table* t, int only_slot, bool copy, const std::function<void(const SourceRow&)>& fn) {
  Thd* thd = curr_thd();
  RowSlotsGuard slots(thd);
  int subs = src_subs_of(t);
  int part = only_slot >= 0 ? only_slot / subs : -1;
  // The scan and its targets in a context of their own; its workspace
  // measured from a counter of its own, whatever plan the thread builds.
  struct Scratch {
    LinkMem* m = create_link_mem(curr_mem(), false);
    ~Scratch() {
      m->head.clear(&m->head);
      mc_free(m);
    }
  } scratch;
  MemCtx* m = &scratch.m->head;
  int32_t saved = thd->ws_counter;
  thd->ws_counter = 0;
  ISrcScan* s;
  try {
    // A store on another node sends the targets of its rows: then the
    // table's columns come after ROWPOS, so that the row image can be built
    // again here.
    int n = table_has_far_store(t) ? 1 + t->field_num : 1;
    auto** tg = static_cast<Eval**>(mc_alloc0(m, sizeof(Eval*) * static_cast<size_t>(n)));
    tg[0] = make_field_val(m, t, PC_ROWPOS, 0, 0);
    for (int c = 1; c < n; c++) tg[c] = make_field_val(m, t, c - 1, t->charset_id, t->charset_id);
    s = new_scan<ISrcScan>(m, t, tg, n, part);
    if (n > 1) s->store_scan.image_from = 1;
  } catch (...) {
    thd->ws_counter = saved;
    throw;
  }
  auto size = static_cast<size_t>(thd->ws_counter);
  thd->ws_counter = saved;
  std::vector<char> ws(size, 0);
  struct End {
    ISrcScan* s;
    char* ws;
    ~End() {
      s->stop(ws);
      s->clean(ws);
    }
  } end{s, ws.data()};
  s->init(ws.data());
  if (!s->begin(ws.data())) return;
  while (s->next(ws.data())) {
    if (only_slot >= 0 && s->slot(ws.data()) != only_slot) continue;
    if (copy) s->store_scan.pause(ws.data());
    SourceRow r{s->store_scan.row(ws.data()), static_cast<uint64_t>(s->store_scan.row_pos(ws.data())),
                s->writer(ws.data()), s->deleted(ws.data())};
    fn(r);
  }
}
