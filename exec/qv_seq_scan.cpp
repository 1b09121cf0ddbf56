// Sequential scans: USeqScan reads one local store block by block and slot
// by slot, choosing for each row the image the current transaction may see,
// filtering it, locking it for FOR UPDATE and computing the targets; SeqScan
// walks a table's partitions and the global-store chain of each, driving its
// embedded USeqScan over the copy it reads. One shared latch per block; with
// keep_latch a row is handed out straight from the latched block. A store on
// another node is read there: begin opens its row stream (exec/uscan_link.h)
// and next decodes one row of it per call. Cancellation: the thread's intr_code is read per block and per row;
// 101 stops the scan and raises 1 at level 4, and the code stays for its
// owner to clear.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "exec/eje_ops.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "trans/glock.h"
#include "trans/trans_ctl.h"
#include "types/ttype.h"

#include "exec/store_scan.h"

using namespace store_scan;


namespace {

// Rounds of waiting for the writers of one slot: each wait is bounded by the
// lock time-out; the rounds bound writers that keep coming.
constexpr int WRITER_WAITS_MAX = 1000;

// Whether the row at the current slot, written by another transaction
// still active, passes the filter in its stored image (deleted or not) or
// in the image before that transaction's change.
bool pending_match(USeqScan* s, USeqWksp* w, Row* row, char* ws, Thd* thd) {
  w->row = row;
  w->row_state = RS_BLOCK;
  if (row_continued(row)) copy_current(w);
  publish(w, thd);
  if (check_filter(s->filter, ws)) return true;
  if (row_undo_pos(row) == -1 || copy_bi_row(w->store, w->buf, w->slot, &w->image) <= 0) return false;
  w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
  w->row_state = RS_BEFORE;
  publish(w, thd);
  return check_filter(s->filter, ws);
}

// wait_writers: while another active transaction wrote the row at the
// current slot and the row matches (pending_match), waits for that
// transaction with no latch held and latches the block again. False when
// the slot holds no row any more or the row does not match (the latch is
// kept).
bool wait_for_writers(USeqScan* s, USeqWksp* w, char* ws, Thd* thd) {
  uint64_t me = thd->curr_trans ? trans_id(thd->curr_trans) : 0;
  for (int round = 0;; round++) {
    Row* row = slot_row(w);
    if (!row) return false;
    uint64_t t = row_writer(row);
    if (t == me || !row_writer_active(t)) return true;
    if (!pending_match(s, w, row, ws, thd)) return false;
    if (round == WRITER_WAITS_MAX) {
      release_latch(w);
      qv_raise(ERR_ERROR, err::RES_BUSY);
    }
    release_latch(w);
    wait_row_lock(t);
    latch(w);
  }
}

}  // namespace

bool store_scan::take_row(USeqScan* s, USeqWksp* w, char* ws, Thd* thd) {
  if (s->wait_writers && !wait_for_writers(s, w, ws, thd)) return false;
  Row* row = slot_row(w);
  if (!row) return false;
  const TransCtl* me = thd->curr_trans;
  w->row = row;
  w->row_state = RS_BLOCK;
  uint64_t t = row_writer(row);
  thd->cur_rowver = static_cast<int64_t>(t);
  bool visible = t == w->seen_writer || (me && t == trans_id(me)) || s->read_current || trans_sees(me, t);
  if (visible) w->seen_writer = t;
  if (!visible) {
    if (row_undo_pos(row) == -1) return false;
    int r = copy_bi_row(w->store, w->buf, w->slot, &w->image);
    if (r == 0) return false;
    if (r > 0) {
      w->row = static_cast<Row*>(const_cast<void*>(var_bytes(&w->image)));
      w->row_state = RS_BEFORE;
      if (row_deleted(w->row)) return false;
    } else if (reader_takes_row_as_left(me, t)) {
      // The writer ended meanwhile (its undo may be gone with it). The row
      // stands as the writer left it (a rollback restores it before the
      // writer ends, and the latch holds it): a committed delete is skipped,
      // any other image is the committed one.
      row = slot_row(w);
      if (!row || row_deleted(row)) return false;
      w->row = row;
      visible = true;
    } else {
      release_latch(w);
      qv_raise(ERR_ERROR, err::SNAP_GONE);
    }
  }
  if (visible) {
    if (row_deleted(row)) return false;
    if (row_continued(row)) copy_current(w);
  }
  publish(w, thd);
  if (!check_filter(s->filter, ws)) return false;
  if (s->lock_rows) {
    if (!s->lock_row(ws)) return false;
    w->locked_any = 1;
    publish(w);
  } else if (!s->keep_latch) {
    if (w->row_state == RS_BLOCK) {
      copy_current(w);
      publish(w);
    }
    release_latch(w);
  }
  for (int i = 0; i < s->col_num; i++) compute_expr(s->targets[i], &w->out_row[i], ws);
  return true;
}

// ---- USeqScan

USeqScan::USeqScan(Eval** t, int n, Eval* f, bool lock, bool keep)
    : USeqScan(ST_USEQ_SCAN, sizeof(USeqWksp), t, n, f, lock, keep) {}

USeqScan::USeqScan(int tag, int region_size, Eval** t, int n, Eval* f, bool lock, bool keep)
    : Scan(tag, t, n, region_size), filter(f) {
  lock_rows = lock;
  keep_latch = keep;
}

void USeqScan::set_target(char* ws, uint16_t node, uint32_t store) const {
  USeqWksp* w = uws(this, ws);
  w->node = node;
  w->store_no = store;
}

void USeqScan::init(char* ws) {
  USeqWksp* w = uws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(USeqWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
}

namespace {

// Gives back the store's IX lock taken at begin, unless the transaction held
// the lock before (its own rows keep it to the transaction's end).
void drop_store_lock(USeqWksp* w) {
  if (w->store_locked && !w->store_held_before) unlock(make_lock_id(LK_STORE_STRUCT, w->store_no), LOCK_IX);
  w->store_locked = 0;
}

// The store lives on another node: that node runs this scan on it and
// streams the rows. A refusal (the store lost its major role) reads as the
// local one does: no rows and the error number in the region.
bool begin_remote(USeqScan* s, USeqWksp* w, char* ws) {
  if (!g_uscan_ops.useq_scan) uscan_unset();
  w->store = nullptr;
  int32_t refused = 0;
  w->pipe = g_uscan_ops.useq_scan(ws, w->node, w->store_no, s->col_num, s->targets, s->filter, s->lock_rows != 0,
                                  s->keep_latch != 0, s->read_current != 0, refused);
  if (!w->pipe) {
    w->end = 1;
    w->err_no = refused;
    return false;
  }
  return true;
}

}  // namespace

bool USeqScan::begin(char* ws) {
  USeqWksp* w = uws(this, ws);
  w->end = 0;
  w->err_no = 0;
  w->row_num = 0;
  w->locked_any = 0;
  w->seen_writer = ~uint64_t{0};
  QV_ASSERT(curr_thd()->curr_trans);
  stop_remote(w);
  if (w->node != my_node_id()) return begin_remote(this, w, ws);
  w->row_state = RS_NONE;
  release_latch(w);
  uint64_t lock_id = make_lock_id(LK_STORE_STRUCT, w->store_no);
  if (lock_rows) {
    w->store_held_before = trans_held_mode(lock_id) != LOCK_NONE;
    lock(lock_id, LOCK_IX, -1);
    w->store_locked = 1;
  }
  w->store = get_store(w->store_no);
  if (!w->store || !store_space(w->store)) {
    drop_store_lock(w);
    w->store = nullptr;
    qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  }
  if (lock_rows && !store_is_major(w->store)) {
    drop_store_lock(w);
    w->end = 1;
    w->err_no = err::STORE_MOVED;
    return false;
  }
  w->last_blk = store_hot_blk(w->store);
  w->blk = -1;
  w->slot = -1;
  return true;
}

bool USeqScan::lock_row(char* ws) {
  USeqWksp* w = uws(this, ws);
  Thd* thd = curr_thd();
  uint64_t me = trans_id(thd->curr_trans);
  uint32_t own = static_cast<uint32_t>(me & 0xFFFFFF);
  // A slot that stopped being a row (freed or cut into a piece by a change
  // while the latch was let go) rejects the row.
  auto reject = [&] {
    release_latch(w);
    return false;
  };
  Row* cur = slot_row(w);
  if (!cur) return reject();
  uint32_t h = row_lock_id(cur);
  if (h == own) {
    if (row_deleted(cur)) return reject();
    if (w->row_state == RS_BEFORE) {
      copy_current(w);
      publish(w);
      bool ok = check_filter(filter, ws);
      release_latch(w);
      return ok;
    }
    if (w->row_state == RS_BLOCK) copy_current(w);
    release_latch(w);
    return true;
  }
  bool recheck = w->row_state == RS_BEFORE;
  if (chg_buff_lock(w->buf, LOCK_X) == 1) {
    recheck = true;
    if (!(cur = slot_row(w))) return reject();
  }
  for (;;) {
    h = row_lock_id(cur);
    if (h == own || !(act_trans_masks[(h % (TRANS_MASK_BYTES * 8)) / 8] & (1u << (h % 8)))) break;
    uint64_t writer = row_writer(cur);
    if (h == (writer & 0xFFFFFF) && !row_writer_active(writer)) break;
    release_latch(w);
    wait_row_lock(h, lock_wait);
    latch(w, LOCK_X);
    if (!(cur = slot_row(w))) return reject();
    recheck = true;
    if (row_lock_id(cur) == h) break;
  }
  int iso = trans_iso_level(thd->curr_trans);
  uint64_t writer = row_writer(cur);
  if (iso > ISO_READ_COMMITTED && writer != me && !trans_sees(thd->curr_trans, writer)) {
    release_latch(w);
    qv_raise(ERR_ERROR, err::SERIALIZE_FAIL);
  }
  if (recheck) {
    if (row_deleted(cur)) return reject();
    copy_current(w);
    publish(w);
    if (!check_filter(filter, ws)) return reject();
  } else if (w->row_state != RS_COPY) {
    copy_current(w);
  }
  row_set_lock_id(cur, own);
  release_latch(w);
  return true;
}

bool USeqScan::next(char* ws) {
  USeqWksp* w = uws(this, ws);
  if (w->end) return false;
  if (w->pipe) return next_remote(this, w);
  if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  Thd* thd = curr_thd();
  auto finish = [&] {
    release_latch(w);
    clear_out(this, w);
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
  if (!w->buf) latch(w);
  for (;;) {
    if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
    w->slot++;
    while (w->slot >= blk_count(w->buf->block)) {
      release_latch(w);
      if (++w->blk > w->last_blk) return finish();
      latch(w);
      w->slot = 0;
      if (blk_kind(w->buf->block) != HEAP_BLK_KIND) return finish();
      if (thd->intr_code == INTR_KILL) poll_cancel(this, ws);
    }
    if (!slot_row(w)) continue;
    if (!take_row(this, w, ws, thd)) {
      if (!w->buf) latch(w);
      continue;
    }
    w->row_num++;
    return true;
  }
}

void USeqScan::pause(char* ws) {
  USeqWksp* w = uws(this, ws);
  if (!w->buf) return;
  if (w->row_state == RS_BLOCK && w->row) {
    // The output row may point into the block: compute it again from a copy.
    copy_current(w);
    publish(w);
    for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
  }
  release_latch(w);
}

void USeqScan::stop(char* ws) {
  USeqWksp* w = uws(this, ws);
  stop_remote(w);
  release_latch(w);
  var_release(&w->image);
  w->row = nullptr;
  if (!w->locked_any) drop_store_lock(w);
  w->store_locked = 0;
  w->end = 1;
}

void USeqScan::clean(char* ws) {
  USeqWksp* w = uws(this, ws);
  stop_remote(w);
  uscan_rows_free(w->rrows);
  if (!w->out_row) return;
  for (int i = 0; i < col_num; i++) var_release(&w->out_row[i]);
  mc_free(w->out_row);
  w->out_row = nullptr;
}

// ---- SeqScan

namespace {

struct SeqWksp : TabScanWksp {};

SeqWksp* sws(const Scan* s, char* ws) { return static_cast<SeqWksp*>(s->region(ws)); }

bool parti_online(const Table* t, int p) { return !t->online_map || (t->online_map[p / 8] & (1u << (p % 8))); }

uint32_t slot_head(const Table* t, int p, int sp) {
  if (!t->slot_gstores) return t->first_gstore;
  int per = t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  return t->slot_gstores[p * per + sp];
}

// A copy of the table's partitioning in the current context, taken under
// the table's global S lock so that a partition added meanwhile does not
// change the lists while they are copied; the scan then works on its copy.
Table* private_parts(const Table* t) {
  MemCtx* m = curr_mem();
  uint64_t id = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id));
  glock(id, LOCK_S, -1);
  struct Unlock {
    uint64_t id;
    ~Unlock() { gunlock(id, LOCK_S); }
  } unlock_at_end{id};
  Table* c = static_cast<Table*>(mc_alloc(m, sizeof(Table)));
  memcpy(static_cast<void*>(c), t, sizeof(Table));
  int slots = t->PARTI_TYPE ? t->PARTI_NUM * (t->SUBPARTI_TYPE && t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 0;
  if (t->slot_gstores && slots > 0) {
    auto* g = static_cast<uint32_t*>(mc_alloc(m, sizeof(uint32_t) * slots));
    memcpy(g, t->slot_gstores, sizeof(uint32_t) * slots);
    c->slot_gstores = g;
  }
  if (t->online_map && t->PARTI_NUM > 0) {
    auto* map = static_cast<uint8_t*>(mc_alloc(m, (t->PARTI_NUM + 7) / 8));
    memcpy(map, t->online_map, (t->PARTI_NUM + 7) / 8);
    c->online_map = map;
  }
  return c;
}

bool map_has(const unsigned char* map, int p) { return !map || (map[p / 8] & (1u << (p % 8))); }

// The n key ranges evaluated (as clip_table_partitions takes them: keys of
// k items one after another, open bounds as marked items), partitions they
// can touch set in a fresh bitmap of `parts` bits; null (read all) without
// key columns or ranges.
unsigned char* clip_map(const Table* t, const int16_t* cols, int k, const IKey* lows, const IKey* highs, int n,
                        int parts, bool sub, char* ws) {
  if (k <= 0 || parts <= 0 || n <= 0) return nullptr;
  MemCtx* m = curr_mem();
  auto* map = static_cast<unsigned char*>(mc_alloc0(m, static_cast<size_t>(parts + 7) / 8 + 1));
  size_t stride = sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(k);
  auto* lo = static_cast<Key*>(mc_alloc0(m, stride * static_cast<size_t>(n)));
  auto* hi = static_cast<Key*>(mc_alloc0(m, stride * static_cast<size_t>(n)));
  auto at = [stride](Key* first, int i) {
    return reinterpret_cast<Key*>(reinterpret_cast<char*>(first) + stride * static_cast<size_t>(i));
  };
  auto fill = [&](Key* key, const IKey& b, int32_t open) {
    key->count = k;
    for (int j = 0; j < k; j++) {
      KeyItem& it = key->items[j];
      int c = cols[j];
      it.type_id = c >= 0 && c < t->field_num && t->fields[c].type ? t->fields[c].type->type_id : 0;
      Eval* e = j < b.count ? b.vals[j] : nullptr;
      auto mark = reinterpret_cast<intptr_t>(e);
      if (!e || mark == kNoLowBound || mark == kNoHighBound) {
        it.bound = e ? static_cast<int32_t>(mark) : open;
        continue;
      }
      if (e->type) it.type_id = static_cast<int32_t>(e->type);
      compute_expr(e, &it.val, ws);
    }
  };
  struct Release {
    Key *lo, *hi;
    int n, k;
    size_t stride;
    ~Release() {
      for (Key* first : {lo, hi}) {
        for (int i = 0; i < n; i++) {
          auto* key = reinterpret_cast<Key*>(reinterpret_cast<char*>(first) + stride * static_cast<size_t>(i));
          for (int j = 0; j < key->count; j++) var_release(&key->items[j].val);
        }
        mc_free(first);
      }
    }
  } release{lo, hi, n, k, stride};
  for (int i = 0; i < n; i++) {
    fill(at(lo, i), lows[i], static_cast<int32_t>(kNoLowBound));
    fill(at(hi, i), highs[i], static_cast<int32_t>(kNoHighBound));
  }
  if (sub) clip_table_subpartitions(t, lo, hi, n, map);
  else clip_table_partitions(t, lo, hi, n, map);
  return map;
}

void free_maps(SeqWksp* w) {
  if (w->parti_map) mc_free(w->parti_map);
  if (w->subparti_map) mc_free(w->subparti_map);
  w->parti_map = w->subparti_map = nullptr;
}

void clear_last_error(Thd* thd) {
  if (thd->err_level > ERR_NOTICE) {
    thd->err_level = 0;
    thd->err_no = 0;
    thd->err_code = 0;
    thd->err_text[0] = 0;
  }
}

}  // namespace

SeqScan::SeqScan(MemCtx*, Table* t, Eval** tg, int n, Eval* f, Eval* post, bool update_flag, bool internal)
    : TabScan(ST_SEQ_SCAN, tg, n, 0), store_scan(tg, n, f, update_flag, internal ? false : !update_flag) {
  // The embedded store scan took its region first; this one follows.
  wksp_off = take_wksp(sizeof(SeqWksp));
  filter = f;
  post_filter = post;
  table = t;
  if (t) {
    db_id = t->db_id;
    table_id = t->obj_id;
  }
  lock_rows = update_flag;
  read_current = internal;
  keep_latch = internal ? 0 : !update_flag;
  store_scan.read_current = internal;
}

SeqScan::SeqScan(MemCtx* ctx, Table* t, Eval** tg, int n, IKey* pl, IKey* ph, int pn, IKey* sl, IKey* sh, int sn,
                 Eval* f, Eval* post, bool lock, uint16_t st, uint8_t sd)
    : SeqScan(ctx, t, tg, n, f, post, lock, false) {
  if (pn > 0 && pl && ph) {
    parti_lows = pl;
    parti_highs = ph;
    parti_num = pn;
  }
  if (sn > 0 && sl && sh) {
    subparti_lows = sl;
    subparti_highs = sh;
    subparti_num = sn;
  }
  step = st;
  side = sd;
}

SeqScan::SeqScan(MemCtx* ctx, Table* t, Eval** tg, int n, QVVar* value, int column, bool lock, bool current)
    : SeqScan(ctx, t, tg, n, nullptr, nullptr, lock, current) {
  if (value) add_key(column, value);
}

Eval* SeqScan::add_key(int column, QVVar* value) {
  MemCtx* ctx = curr_mem();
  const Field& f = table->fields[column];
  TType* type = const_cast<TType*>(f.type);
  Operator* eq = get_operator("=", type, type);
  if (!eq) qv_raise(ERR_ERROR, err::COL_NOT_INDEXABLE, f.name);
  Eval* cond = make_oper_node(ctx, eq, make_field_val(ctx, table, column, 0, 0),
                              make_const_node(ctx, value, static_cast<TypeID>(type->type_id)), nullptr);
  filter = filter ? make_bool_and(ctx, filter, cond) : cond;
  store_scan.filter = filter;
  return filter;
}

void SeqScan::init(char* ws) {
  SeqWksp* w = sws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(SeqWksp));
  store_scan.keep_latch = keep_latch;
  store_scan.init(ws);
  // Plans that keep only the table's ids reopen it with the catalog's table
  // opening, which is not built yet: such a table counts as gone.
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  w->table = table->AUTO_PARTI_TYPE ? private_parts(table) : table;
  w->out_row = store_scan.region(ws)->out_row;
}

// Chooses the copy of gstore n and begins the store scan on it; retries
// while the store moves (1148).
static bool begin_store(SeqScan* s, char* ws, uint32_t n) {
  uint16_t node;
  uint32_t store, split;
  SeqWksp* w = sws(s, ws);
  int mode = copy_choice(w->table, !s->lock_rows && !s->read_current);
  if (g_enable_read_copy2 ? (mode & 1) != 0 : mode == 3) {
    get_copy_info2(n, node, store, mode);
  } else {
    get_major_info(n, node, store, split);
  }
  for (int fails = 0;;) {
    s->store_scan.set_target(ws, node, store);
    if (s->store_scan.begin(ws)) return true;
    ScanWksp* h = s->store_scan.region(ws);
    if (h->err_no != err::STORE_MOVED) {
      // Refused for another reason: the owner raises it instead of reading
      // nothing.
      if (h->err_no) qv_raise(ERR_ERROR, h->err_no);
      return false;
    }
    if (++fails > STORE_RETRY_MAX) qv_raise(ERR_ERROR, err::STORE_MOVED);
    h->err_no = 0;
    store_retry_sleep_us(STORE_RETRY_US);
    reget_gstore(n);
    get_major_info(n, node, store, split);
  }
}

uint32_t store_scan::next_table_gstore(TabScanWksp* w, bool first) {
  Table* t = w->table;
  int parts = t->PARTI_TYPE ? t->PARTI_NUM : 1;
  int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE ? (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1) : 1;
  uint32_t n = 0;
  if (!first && w->gsto_no) n = get_next_gstore(w->gsto_no, nullptr);
  while (!n) {
    // Next (sub)partition.
    if (w->parti_no < 0) {
      w->parti_no = 0;
      w->subparti_no = 0;
    } else if (++w->subparti_no >= subs) {
      w->subparti_no = 0;
      w->parti_no++;
    }
    if (w->parti_no >= parts) {
      w->gsto_no = 0;
      return 0;
    }
    if (t->PARTI_TYPE && (!parti_online(t, w->parti_no) || !map_has(w->parti_map, w->parti_no))) {
      w->subparti_no = subs - 1;
      continue;
    }
    if (subs > 1 && !map_has(w->subparti_map, w->subparti_no)) continue;
    n = slot_head(t, w->parti_no, w->subparti_no);
  }
  w->gsto_no = n;
  return n;
}

// The next global store to read after the current one, begun; false when
// none is left. Stores whose major copy is gone are skipped with a trace
// under seqscan_skip_err.
static bool next_store(SeqScan* s, char* ws, bool first) {
  SeqWksp* w = sws(s, ws);
  Thd* thd = curr_thd();
  for (;;) {
    uint32_t n = next_table_gstore(w, first);
    first = false;
    if (!n) return false;
    try {
      if (thd->intr_code == INTR_KILL) poll_cancel(s, ws);
      if (begin_store(s, ws, n)) return true;
    } catch (QVEx&) {
      if (!(g_seqscan_skip_err && thd->err_no == err::STORE_SWITCHING)) throw;
      reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", w->table->name, static_cast<int>(n));
      clear_last_error(thd);
    }
  }
}

// The partition maps of the planned key ranges, evaluated now.
static void clip_partitions(const SeqScan* s, SeqWksp* w, char* ws) {
  free_maps(w);
  Table* t = w->table;
  if (!t->PARTI_TYPE || t->PARTI_NUM <= 0) return;
  if (s->parti_num > 0)
    w->parti_map = clip_map(t, t->parti_keys, t->parti_key_num, s->parti_lows, s->parti_highs, s->parti_num,
                            t->PARTI_NUM, false, ws);
  if (s->subparti_num > 0 && t->SUBPARTI_TYPE && t->SUBPARTI_NUM > 0)
    w->subparti_map = clip_map(t, t->subparti_keys, t->subparti_key_num, s->subparti_lows, s->subparti_highs,
                               s->subparti_num, t->SUBPARTI_NUM, true, ws);
}

bool SeqScan::begin(char* ws) {
  SeqWksp* w = sws(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  w->parti_no = -1;
  w->subparti_no = -1;
  w->gsto_no = 0;
  clip_partitions(this, w, ws);
  if (!next_store(this, ws, true)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool SeqScan::next(char* ws) {
  SeqWksp* w = sws(this, ws);
  if (w->end) return false;
  poll_cancel(this, ws);
  w->row_num++;
  for (;;) {
    while (store_scan.next(ws)) {
      w->out_row = store_scan.region(ws)->out_row;
      if (!post_filter || check_filter(post_filter, ws)) return true;
    }
    store_scan.stop(ws);
    if (!next_store(this, ws, false)) {
      w->end = 1;
      return false;
    }
  }
}

void SeqScan::pause(char* ws) { store_scan.pause(ws); }
void SeqScan::stop(char* ws) { store_scan.stop(ws); }

void SeqScan::clean(char* ws) {
  store_scan.clean(ws);
  SeqWksp* w = sws(this, ws);
  free_maps(w);
  w->out_row = nullptr;
  w->table = nullptr;
}

bool SeqScan::isdel(char*) { return false; }

namespace {

// The copy to read (node, store) of each global store the scan's table
// covers after partition pruning, in table order.
struct StoreCopy {
  uint16_t node;
  uint32_t store;
};
std::vector<StoreCopy> scan_store_copies(const SeqScan* scan, Table* table, char* ws) {
  SeqWksp w{};
  w.table = table->AUTO_PARTI_TYPE ? private_parts(table) : table;
  w.parti_no = w.subparti_no = -1;
  struct Maps {
    SeqWksp* w;
    ~Maps() { free_maps(w); }
  } maps{&w};
  clip_partitions(scan, &w, ws);
  std::vector<StoreCopy> copies;
  for (uint32_t n = next_table_gstore(&w, true); n; n = next_table_gstore(&w, false)) {
    uint16_t node;
    uint32_t store, split;
    int mode = copy_choice(w.table, true);
    if (g_enable_read_copy2 || mode == 3) get_copy_info2(n, node, store, mode);
    else get_major_info(n, node, store, split);
    copies.push_back({node, store});
  }
  return copies;
}

}  // namespace

bool SeqScan::deal_local_stores(char* ws, int parts, XVector<uint32_t>* out) const {
  if (lock_rows || read_current || post_filter || parts <= 0) return false;
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) return true;
  std::vector<StoreCopy> copies = scan_store_copies(this, table, ws);
  for (const StoreCopy& c : copies)
    if (c.node != my_node_id()) return false;
  for (size_t i = 0; i < copies.size(); i++) out[i % static_cast<size_t>(parts)].add(copies[i].store);
  return true;
}

int SeqScan::run(char* ws, uint64_t tid, int first, int count, unsigned aim_step, PE aim_pe, int mode, int route_num,
                 Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>*, int input_no) {
  check_eje_ops();
  if (lock_rows || read_current) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) return 0;
  // The copy of each global store to read, in table order, grouped by node
  // below (a stable sort keeps each node's stores in that order).
  std::vector<StoreCopy> copies = scan_store_copies(this, table, ws);
  std::stable_sort(copies.begin(), copies.end(),
                   [](const StoreCopy& a, const StoreCopy& b) { return a.node < b.node; });
  bool filtered = post_filter != nullptr;
  EjeArgs a;
  a.tid = tid;
  a.step = step;
  a.aim_step = static_cast<uint16_t>(filtered ? step + 1 : aim_step);
  a.input_no = static_cast<uint8_t>(filtered ? 1 : input_no);
  a.eje_mode = static_cast<uint8_t>(filtered ? 5 : mode);
  a.charset_id = eje_charset_id();
  a.start = first;
  a.count = count;
  a.pe_node = aim_pe.node;
  a.pe_unit = aim_pe.lpu;
  if (!filtered) {
    a.route_num = route_num;
    a.routes = routes;
  }
  a.target_num = col_num;
  a.targets = targets;
  a.filter = filter;
  EjeLocal l{eje_plan_wksp(), this};
  int scans = 0;
  std::vector<uint32_t> stores;
  for (size_t i = 0; i < copies.size();) {
    size_t j = i;
    stores.clear();
    while (j < copies.size() && copies[j].node == copies[i].node) stores.push_back(copies[j++].store);
    scans += g_eje_ops.cre_seqscan_ej(ws, copies[i].node, a, stores.data(), static_cast<int>(stores.size()), l,
                                      this, ejes);
    i = j;
  }
  if (!filtered) return scans;
  // The post filter on every processing element, fed in turn.
  EjeArgs fa = a;
  fa.step = static_cast<uint16_t>(step + 1);
  fa.aim_step = static_cast<uint16_t>(aim_step);
  fa.input_no = static_cast<uint8_t>(input_no);
  fa.eje_mode = static_cast<uint8_t>(mode);
  fa.route_num = route_num;
  fa.routes = routes;
  fa.target_num = 0;
  fa.targets = nullptr;
  fa.filter = post_filter;
  for (int k = 0; k < count; k++) {
    PE pe = g_eje_ops.pe_at(first + k);
    fa.lpu = pe.lpu;
    g_eje_ops.cre_filt_ej(ws, pe, fa, scans, l);
    ejes.add({pe.node, fa.step, pe.lpu});
  }
  return count;
}
