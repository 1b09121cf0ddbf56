// Index-organised table scans (IotScan, query/scan.h): the key ranges are
// evaluated and merged at begin, then every tablet that meets a range is
// read leaf by leaf from its major copy. Rows are decided one at a time
// with the block latched shared and copied out before the latch goes; the
// position between two rows is the block, the slot, the block's change
// sequence number and the row id of the last row. A tablet of another node
// is read there: its node streams the rows of the range (exec/uscan_link.h).
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "catalog/cata_idxpar.h"
#include "catalog/cata_scan_ops.h"
#include "exec/eval_value.h"
#include "exec/idx_batch.h"
#include "exec/eje_ops.h"
#include "exec/store_scan.h"
#include "exec/uscan_link.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/btree_index.h"
#include "storage/buffer_cache.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/iot_page.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/row_writer.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/heap_table.h"
#include "storage/trans_hooks.h"
#include "storage/trans_lock.h"
#include "trans/trans_ctl.h"
#include "types/qvvar.h"

namespace {

struct IotWksp : TabScanWksp {
  int32_t range;            // current range, -1 before the first
  int32_t range_num;        // merged ranges
  Key** lows;               // merged ranges, sorted by low key
  Key** highs;
  std::vector<Tablet>* tablets;  // of the current range
  int32_t tablet;           // current tablet index
  Store* store;
  int16_t blk, slot;
  uint64_t stamp;           // block change sequence when the latch went
  uint64_t row_id;          // of the last row, IOT_NO_ROW_ID when none
  Key* resume;              // after a wait: rows below it were read already
  bool positioned;
  QVVar image;              // the row handed out
  void* pipe;               // the stream of a tablet of another node
  UScanRows rrows;
};

IotWksp* iws(const Scan* s, char* ws) { return static_cast<IotWksp*>(s->region(ws)); }

Key* eval_key(const Index* x, const IKey& k, char* ws) {
  int n = k.count < x->field_num ? k.count : x->field_num;
  if (n < 0) n = 0;
  auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)));
  key->count = n;
  for (int i = 0; i < n; i++) {
    KeyItem& it = key->items[i];
    Eval* e = k.vals[i];
    intptr_t m = reinterpret_cast<intptr_t>(e);
    it.type_id = x->keys[i].type_id;
    if (m == kNoLowBound || m == kNoHighBound) {
      it.bound = static_cast<int32_t>(m);
      continue;
    }
    compute_expr(e, &it.val, ws);
  }
  return key;
}

void free_key(Key* k) {
  if (!k) return;
  for (int i = 0; i < k->count; i++) var_release(&k->items[i].val);
  mc_free(k);
}

void free_ranges(IotWksp* w) {
  for (int i = 0; i < w->range_num; i++) {
    free_key(w->lows[i]);
    free_key(w->highs[i]);
  }
  if (w->lows) mc_free(w->lows);
  if (w->highs) mc_free(w->highs);
  w->lows = w->highs = nullptr;
  w->range_num = 0;
}

void release_tablets(IotWksp* w) {
  delete w->tablets;
  w->tablets = nullptr;
}

// Adds [lo, hi] to the sorted disjoint ranges: inserted before the first
// range whose low is above lo, or merged into the one that holds lo; then
// every following range whose low is not above the new high is absorbed.
void add_range(IotWksp* w, Key* lo, Key* hi) {
  int j = 0;
  for (; j < w->range_num; j++) {
    if (key_cmp(lo, w->lows[j]) < 0) break;
    if (key_cmp(lo, w->highs[j]) <= 0) {
      if (key_cmp(hi, w->highs[j]) > 0) std::swap(hi, w->highs[j]);
      free_key(lo);
      free_key(hi);
      lo = hi = nullptr;
      break;
    }
  }
  if (lo) {
    memmove(w->lows + j + 1, w->lows + j, sizeof(Key*) * static_cast<size_t>(w->range_num - j));
    memmove(w->highs + j + 1, w->highs + j, sizeof(Key*) * static_cast<size_t>(w->range_num - j));
    w->lows[j] = lo;
    w->highs[j] = hi;
    w->range_num++;
  }
  while (j + 1 < w->range_num && key_cmp(w->lows[j + 1], w->highs[j]) <= 0) {
    if (key_cmp(w->highs[j + 1], w->highs[j]) > 0) std::swap(w->highs[j + 1], w->highs[j]);
    free_key(w->lows[j + 1]);
    free_key(w->highs[j + 1]);
    memmove(w->lows + j + 1, w->lows + j + 2, sizeof(Key*) * static_cast<size_t>(w->range_num - j - 2));
    memmove(w->highs + j + 1, w->highs + j + 2, sizeof(Key*) * static_cast<size_t>(w->range_num - j - 2));
    w->range_num--;
  }
}

// A key holding a NULL value: no row equals it.
bool has_null(const Key* k) {
  for (int i = 0; i < k->count; i++)
    if (!k->items[i].bound && !var_present(var_deref(&k->items[i].val))) return true;
  return false;
}

void release(Buffer*& b) {
  if (b) unlock_buff(b, REUSE_LATER);
  b = nullptr;
}

bool is_row(const Block* b, int i) {
  uint32_t e = blk_slot(b, i);
  if (e & (SLOT_DELETED | SLOT_OV)) return false;
  return !brow_low_bound(blk_bytes(b) + slot_off(e));
}

const uint8_t* row_at(const Block* b, int i) { return blk_bytes(b) + slot_off(blk_slot(b, i)); }

// The block latched shared with the scan positioned after its last row:
// the same slot when the block did not change, else the row found again by
// its row id here or further right; null at the end of the tablet. W has
// store, blk, slot, stamp and row_id.
template <class W>
Buffer* reposition(W* w) {
  Buffer* b = latch_store_blk(w->store, w->blk, LOCK_S);
  if (w->row_id == IOT_NO_ROW_ID || blk_lsn(b->block) == w->stamp) return b;
  int bpc = blks_per_chunk();
  for (int pages = 0; pages <= bpc; pages++) {
    for (int i = 0; i < blk_count(b->block); i++)
      if (is_row(b->block, i) && brow_id(row_at(b->block, i)) == w->row_id) {
        w->slot = static_cast<int16_t>(i);
        return b;
      }
    int16_t next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    if (next < 1 || next >= bpc) return nullptr;
    w->blk = next;
    b = latch_store_blk(w->store, w->blk, LOCK_S);
  }
  release(b);
  return nullptr;
}

// The image of the row the transaction sees (with current: the stored
// one), into the workspace's image cell: false when it sees none.
bool visible_image(IotWksp* w, Buffer* b, Thd* thd, bool current) {
  const uint8_t* r = row_at(b->block, w->slot);
  const TransCtl* me = thd->curr_trans;
  uint64_t t = brow_writer(r);
  bool visible = current || (me && t == trans_id(me)) || trans_sees(me, t);
  if (visible) {
    if (brow_deleted(r)) return false;
    var_write(&w->image, r, static_cast<uint32_t>(brow_len(r)));
    return true;
  }
  if (brow_undo(r) == -1) {
    // An insert not seen yet, or a delete whose row is as stored.
    if (!brow_deleted(r)) return false;
    var_write(&w->image, r, static_cast<uint32_t>(brow_len(r)));
    auto* c = static_cast<uint8_t*>(const_cast<void*>(var_bytes(&w->image)));
    brow_set_head(c, brow_head(c) & ~SROW_DELETED);
    return true;
  }
  int rc = copy_bi_brow(b, w->slot, &w->image);
  if (rc == 0) return false;
  if (rc < 0) {
    // A writer that ended meanwhile left the row as it stands under the
    // latch: read committed takes that image, a committed delete skipped.
    if (!reader_takes_row_as_left(me, t)) qv_raise(ERR_ERROR, err::SNAP_GONE);
    if (brow_deleted(r)) return false;
    var_write(&w->image, r, static_cast<uint32_t>(brow_len(r)));
    return true;
  }
  const QVVar* v = var_deref(&w->image);
  if (!var_present(v)) return false;
  return !brow_deleted(static_cast<const uint8_t*>(var_bytes(v)));
}

// Rounds of waiting for writers in one fetch: each wait is bounded by the
// lock time-out; the rounds bound writers that keep coming.
constexpr int WRITER_WAITS_MAX = 1000;

// The key of row r, copied.
Key* row_key(const Index* x, const uint8_t* r) {
  int n = x->field_num;
  auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(n)));
  key->count = n;
  for (int i = 0; i < n; i++) {
    KeyItem& it = key->items[i];
    it.type_id = x->keys[i].type_id;
    int len;
    const uint8_t* c = brow_col(r, i, len);
    if (c && len >= 0) var_write(&it.val, c, static_cast<uint32_t>(len));
  }
  return key;
}

// After a wait: the scan seeks the waited row's key again (a split may
// have moved the row, a purge removed it), rows below it passed over. The
// leaf latched, or null when the tablet holds no rows.
Buffer* seek_again(const Index* x, IotWksp* w, Key* key) {
  free_key(w->resume);
  w->resume = key;
  int16_t slot;
  int16_t blk = iot_seek(w->store, key, x->field_num, slot);
  if (blk < 0) return nullptr;
  w->blk = blk;
  w->slot = static_cast<int16_t>(slot - 1);
  w->row_id = IOT_NO_ROW_ID;
  w->stamp = 0;
  return latch_store_blk(w->store, w->blk, LOCK_S);
}

// wait_writers: the writer of the row at the slot when another active
// transaction wrote it and its stored image (deleted or not), or the image
// before that change, passes the filter; 0 when no writer is pending.
// *skip: a pending writer whose row matches in neither image.
uint64_t pending_writer(IotScan* s, IotWksp* w, Buffer* b, char* ws, Thd* thd, bool* skip) {
  *skip = false;
  const uint8_t* r = row_at(b->block, w->slot);
  uint64_t t = brow_writer(r);
  if ((thd->curr_trans && t == trans_id(thd->curr_trans)) || !row_writer_active(t)) return 0;
  thd->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(r) + BROW_PREFIX);
  if (check_filter(s->filter, ws)) return t;
  if (brow_undo(r) != -1 && copy_bi_brow(b, w->slot, &w->image) > 0) {
    const QVVar* v = var_deref(&w->image);
    if (var_present(v)) {
      thd->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(var_bytes(v))) +
                                              BROW_PREFIX);
      if (check_filter(s->filter, ws)) return t;
    }
  }
  *skip = true;
  return 0;
}

// FOR UPDATE: locks the row for the transaction (waiting for another
// holder; 372 at REPEATABLE READ for a row changed since the snapshot) and
// takes its current image, which must still be a row and pass the filter.
bool lock_current(IotWksp* w, Eval* filter, int32_t wait_clause, char* ws, Thd* thd) {
  lock_iot_row(w->store, w->blk, w->slot, w->row_id, wait_clause);
  copy_ai_brow(w->store, w->blk, w->slot, w->row_id, &w->image);
  const QVVar* v = var_deref(&w->image);
  if (!var_present(v)) return false;
  const auto* img = static_cast<const uint8_t*>(var_bytes(v));
  if (brow_deleted(img)) return false;
  thd->cur_rowver = static_cast<int64_t>(brow_writer(img));
  thd->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(img) + BROW_PREFIX);
  return check_filter(filter, ws);
}

}  // namespace

IotScan::IotScan(MemCtx*, Table* t, Eval** tg, int n, IKey* lo, IKey* hi, int sets, Eval* f, Eval* post, bool lock,
                 uint16_t st, uint8_t sd)
    : TabScan(sets > 0 ? ST_IOT_IDX_SCAN : ST_IOT_SEQ_SCAN, tg, n, sizeof(IotWksp)) {
  table = t;
  index = t ? t->iot_index : nullptr;
  db_id = t ? t->db_id : 0;
  table_id = t ? t->obj_id : 0;
  index_id = index ? index->index_id : 0;
  lows = lo;
  highs = hi;
  key_sets = sets;
  filter = f;
  post_filter = post;
  lock_rows = lock;
  step = st;
  side = sd;
}

void IotScan::init(char* ws) {
  IotWksp* w = iws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(IotWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  if (tablet_store) return;
  if (!table) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (!index) qv_raise(ERR_ERROR, err::IDX_INVALID);
}

namespace {

int key_count(const IotScan* s) { return s->index ? s->index->field_num : s->tablet_keys; }

// A copy of key in the current context (freed by free_key).
Key* copy_key(const Key* k) {
  auto* c = static_cast<Key*>(mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(k->count)));
  c->count = k->count;
  for (int i = 0; i < k->count; i++) {
    c->items[i].type_id = k->items[i].type_id;
    c->items[i].bound = k->items[i].bound;
    const QVVar* v = var_deref(&k->items[i].val);
    if (var_present(v)) var_write(&c->items[i].val, var_bytes(v), var_len(v));
  }
  return c;
}

void end_pipe(IotWksp* w) {
  if (w->pipe && g_uscan_ops.abort) g_uscan_ops.abort(w->pipe);
  w->pipe = nullptr;
}

// The tablets of every partition the range low..high can reach (no low:
// the whole table), partition after partition; the caller deletes the
// vector.
std::vector<Tablet>* range_tablets(const IotScan* s, const Key* low, const Key* high) {
  auto v = std::make_unique<std::vector<Tablet>>();
  if (s->tablet_store) {
    v->push_back(Tablet{my_node_id(), s->tablet_store});
    return v.release();
  }
  Index* x = s->index;
  // An interval table's partition set stays as it is while it is read.
  std::optional<ScopedTransLock> parts;
  if (const Table* t = x->table; t && t->AUTO_PARTI_TYPE)
    parts.emplace(obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id)),
                  LOCK_S);
  int slots = x->parti_type && x->parti_num > 1 ? x->parti_num : 1;
  std::vector<unsigned char> reach(static_cast<size_t>((slots + 7) / 8), low ? 0 : 0xFF);
  if (low && slots > 1) clip_partitions(x, low, high, 1, reach.data());
  for (int p = 0; p < slots; p++) {
    if (slots > 1 && !(reach[static_cast<size_t>(p / 8)] & (1u << (p % 8)))) continue;
    std::vector<Tablet> got = low ? pick_btlets(x, p, low, high, 0) : pick_btlets(x, p, 0);
    v->insert(v->end(), got.begin(), got.end());
  }
  return v.release();
}

}  // namespace

std::vector<Tablet> iot_all_tablets(const IotScan* s) {
  QV_ASSERT(s && s->index && !s->tablet_store);
  std::unique_ptr<std::vector<Tablet>> v(range_tablets(s, nullptr, nullptr));
  return *v;
}

namespace {

// Starts the next tablet of the current range, moving to the next range
// when the range's tablets are done; false at the end of every range.
bool next_tablet(IotScan* s, IotWksp* w, char* ws) {
  for (;;) {
    if (w->tablets && w->tablet + 1 < static_cast<int>(w->tablets->size())) {
      const Tablet& t = (*w->tablets)[static_cast<size_t>(++w->tablet)];
      if (t.node != my_node_id()) {
        // The node of the tablet reads it and streams the rows.
        w->store = nullptr;
        if (w->range_num > 0) {
          if (!g_uscan_ops.uiot_iscan) uscan_unset();
          w->pipe = g_uscan_ops.uiot_iscan(ws, t.node, t.store, key_count(s), s->col_num, s->targets,
                                           w->lows[w->range], w->highs[w->range], s->filter, s->lock_rows != 0);
        } else {
          if (!g_uscan_ops.uiot_scan) uscan_unset();
          w->pipe = g_uscan_ops.uiot_scan(ws, t.node, t.store, s->col_num, s->targets, s->filter, s->lock_rows != 0);
        }
        w->positioned = true;
        return true;
      }
      w->store = get_store(t.store);
      if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
      w->row_id = IOT_NO_ROW_ID;
      w->stamp = 0;
      free_key(w->resume);
      w->resume = nullptr;
      if (w->range_num > 0) {
        w->blk = iot_seek(w->store, w->lows[w->range], key_count(s), w->slot);
        if (w->blk < 0) continue;
        w->slot--;
      } else {
        if (w->store->root_blk_no < 0) continue;
        w->blk = 0;
        w->slot = -1;
      }
      w->positioned = true;
      return true;
    }
    release_tablets(w);
    w->positioned = false;
    if (w->range_num == 0) {
      if (w->range >= 0) return false;
      w->range = 0;
      w->tablets = range_tablets(s, nullptr, nullptr);
    } else {
      if (++w->range >= w->range_num) return false;
      w->tablets = range_tablets(s, w->lows[w->range], w->highs[w->range]);
    }
    w->tablet = -1;
  }
}

}  // namespace

bool IotScan::begin(char* ws) {
  IotWksp* w = iws(this, ws);
  w->row_num = 0;
  w->end = 0;
  if (filter && filter->tag == EV_CONST && !check_filter(filter, ws)) {
    w->end = 1;
    return false;
  }
  end_pipe(w);
  free_ranges(w);
  release_tablets(w);
  free_key(w->resume);
  w->resume = nullptr;
  w->range = -1;
  if (tablet_store && tablet_low && tablet_high) {
    w->lows = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*)));
    w->highs = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*)));
    w->lows[0] = copy_key(tablet_low);
    w->highs[0] = copy_key(tablet_high);
    w->range_num = 1;
  } else if (key_sets > 0) {
    w->lows = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*) * static_cast<size_t>(key_sets)));
    w->highs = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*) * static_cast<size_t>(key_sets)));
    for (int i = 0; i < key_sets; i++) {
      Key* lo = eval_key(index, lows[i], ws);
      Key* hi = eval_key(index, highs[i], ws);
      if (has_null(lo) || has_null(hi) || key_cmp(lo, hi) > 0) {
        // A NULL bound or an empty range holds no row.
        free_key(lo);
        free_key(hi);
        continue;
      }
      add_range(w, lo, hi);
    }
    if (w->range_num == 0) {
      w->end = 1;
      return false;
    }
  }
  if (!next_tablet(this, w, ws)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool IotScan::next(char* ws) {
  IotWksp* w = iws(this, ws);
  Thd* thd = curr_thd();
  int waits = 0;
  while (!w->end) {
    if (thd->intr_code == store_scan::INTR_KILL) {
      stop(ws);
      qv_raise(ERR_ABORT, err::ABORT);
    }
    if (!w->positioned) {
      w->end = 1;
      break;
    }
    if (w->pipe) {
      if (!g_uscan_ops.read_row) uscan_unset();
      if (g_uscan_ops.read_row(&w->pipe, w->rrows)) {
        uscan_decode_row(w->rrows, w->out_row, col_num);
        w->row_num++;
        if (post_filter && !check_filter(post_filter, ws)) continue;
        return true;
      }
      if (!next_tablet(this, w, ws)) w->end = 1;
      continue;
    }
    Buffer* b = reposition(w);
    bool taken = false, range_end = false;
    bool s_lock = lock_rows != 0;
    try {
      while (b) {
        if (++w->slot >= blk_count(b->block)) {
          int16_t nx = blk_get<int16_t>(b->block, BLK_NEXT);
          release(b);
          if (nx < 1) break;
          w->blk = nx;
          w->slot = -1;
          w->row_id = IOT_NO_ROW_ID;
          b = latch_store_blk(w->store, w->blk, LOCK_S);
          continue;
        }
        if (!is_row(b->block, w->slot)) continue;
        const uint8_t* r = row_at(b->block, w->slot);
        w->row_id = brow_id(r);
        w->stamp = blk_lsn(b->block);
        if (w->resume) {
          if (key_cmp_brow(w->resume, reinterpret_cast<const BRow*>(r)) > 0) continue;
          free_key(w->resume);
          w->resume = nullptr;
        }
        if (w->range_num > 0) {
          auto* br = reinterpret_cast<const BRow*>(r);
          if (key_cmp_brow(w->lows[w->range], br) > 0) continue;
          if (key_cmp_brow(w->highs[w->range], br) < 0) {
            range_end = true;
            break;
          }
        }
        if (wait_writers) {
          // A matching row of a pending change is waited for, then read
          // again where it stands.
          bool skip;
          uint64_t t = pending_writer(this, w, b, ws, thd, &skip);
          if (skip) continue;
          if (t) {
            if (++waits > WRITER_WAITS_MAX) qv_raise(ERR_ERROR, err::RES_BUSY);
            Key* at = row_key(index, r);
            release(b);
            try {
              wait_row_lock(t);
            } catch (...) {
              free_key(at);
              throw;
            }
            b = seek_again(index, w, at);
            continue;
          }
        }
        if (!visible_image(w, b, thd, read_current != 0)) continue;
        thd->cur_rowpos = static_cast<int64_t>(uint64_t{store_gsto_no(w->store)} << 32 |
                                               uint64_t{static_cast<uint16_t>(w->blk)} << 16 |
                                               static_cast<uint16_t>(w->slot));
        thd->cur_rowid2 = static_cast<int64_t>(w->row_id);
        release(b);
        const auto* img = static_cast<const uint8_t*>(var_bytes(var_deref(&w->image)));
        thd->cur_rowver = static_cast<int64_t>(brow_writer(img));
        thd->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(img) + BROW_PREFIX);
        if (!check_filter(filter, ws) || (s_lock && !lock_current(w, filter, lock_wait, ws, thd))) {
          b = reposition(w);
          continue;
        }
        taken = true;
        break;
      }
    } catch (...) {
      release(b);
      throw;
    }
    release(b);
    if (taken) {
      w->row_num++;
      for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
      if (post_filter && !check_filter(post_filter, ws)) continue;
      return true;
    }
    (void)range_end;
    if (!next_tablet(this, w, ws)) w->end = 1;
  }
  for (int i = 0; i < col_num && w->out_row; i++) {
    w->out_row[i].len &= ~VAR_PRESENT;
    w->out_row[i].data.i8 = 0;
  }
  return false;
}

void IotScan::stop(char* ws) {
  IotWksp* w = iws(this, ws);
  end_pipe(w);
  free_key(w->resume);
  w->resume = nullptr;
  free_ranges(w);
  release_tablets(w);
  var_release(&w->image);
  w->positioned = false;
}

void IotScan::clean(char* ws) {
  IotWksp* w = iws(this, ws);
  stop(ws);
  uscan_rows_free(w->rrows);
  if (w->out_row) {
    for (int i = 0; i < col_num; i++) var_release(&w->out_row[i]);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
}

// ---- UISyncScan, ISyncScan: changed rows of index-organised tables

namespace {

struct UISyncWksp : ScanWksp {
  uint16_t node;
  uint32_t store_no;
  Store* store;
  int16_t blk, slot;
  uint64_t stamp;   // block change sequence when the latch went
  uint64_t row_id;  // of the last row looked at, IOT_NO_ROW_ID when none
  uint64_t low;
  uint64_t high;
  uint64_t writer;  // newest writer of the row returned last
  uint8_t del;      // delete mark of the row returned last
  QVVar image;      // the row handed out
  void* pipe;       // the stream of a tablet of another node
  UScanRows rrows;  // its last row image
};

UISyncWksp* uisws(const Scan* s, char* ws) { return static_cast<UISyncWksp*>(s->region(ws)); }

void clear_out(const Scan* s, ScanWksp* w) {
  for (int i = 0; i < s->col_num && w->out_row; i++) {
    var_release(&w->out_row[i]);
    w->out_row[i].len &= ~VAR_PRESENT;
  }
}

// The version of the row at the slot the window returns, into image:
// its newest one when written inside [low, high), else the one it had at
// the window's close when that was written inside. False: none.
// A version at the close that undo no longer holds raises 565 (b still
// latched: the caller's cleanup releases it).
bool window_image(UISyncWksp* w, Buffer* b) {
  const uint8_t* r = row_at(b->block, w->slot);
  uint64_t writer = brow_writer(r);
  if (writer < w->low && writer < w->high) return false;
  w->writer = writer;
  if (writer < w->high) {
    var_write(&w->image, r, static_cast<uint32_t>(brow_len(r)));
    return true;
  }
  if (brow_undo(r) == -1) return false;
  int rc = copy_bi_brow(b, w->slot, &w->image, w->low, w->high);
  if (rc < 0) qv_raise(ERR_ERROR, err::SNAP_GONE);
  return rc == 1;
}

void end_sync_remote(UISyncWksp* w) {
  if (w->pipe && g_uscan_ops.abort) g_uscan_ops.abort(w->pipe);
  w->pipe = nullptr;
}

}  // namespace

UISyncScan::UISyncScan(Eval** t, int n) : Scan(ST_UISYNC_SCAN, t, n, sizeof(UISyncWksp)) {}

void UISyncScan::init(char* ws) {
  UISyncWksp* w = uisws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(UISyncWksp));
  if (col_num > 0) w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
}

void UISyncScan::set_target(char* ws, uint16_t node, uint32_t store) const {
  UISyncWksp* w = uisws(this, ws);
  w->node = node;
  w->store_no = store;
}

void UISyncScan::set_window(char* ws, uint64_t low, uint64_t high) const {
  UISyncWksp* w = uisws(this, ws);
  w->low = low;
  w->high = high;
}

bool UISyncScan::deleted(char* ws) const { return uisws(this, ws)->del != 0; }
uint64_t UISyncScan::writer(char* ws) const { return uisws(this, ws)->writer; }

bool UISyncScan::begin(char* ws) {
  UISyncWksp* w = uisws(this, ws);
  w->row_num = 0;
  w->end = 0;
  w->del = 0;
  end_sync_remote(w);
  if (w->node != my_node_id()) {
    w->store = nullptr;
    if (!g_uscan_ops.usync_scan) uscan_unset();
    w->pipe = g_uscan_ops.usync_scan(ws, w->node, w->store_no, col_num, targets, w->low, w->high, true);
    return true;
  }
  w->store = get_store(w->store_no);
  if (!w->store) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  // Ids are this node's: the window ends at its oldest active one.
  uint64_t oldest = store_scan::sync_oldest_active();
  if (oldest && oldest < w->high) w->high = oldest;
  w->row_id = IOT_NO_ROW_ID;
  w->stamp = 0;
  w->blk = 0;
  w->slot = -1;
  if (w->store->root_blk_no < 0 || w->low >= w->high) w->end = 1;
  return true;
}

bool UISyncScan::next(char* ws) {
  UISyncWksp* w = uisws(this, ws);
  if (w->node != my_node_id() && !w->end) {
    bool del = false;
    if (!w->pipe || !g_uscan_ops.read_src_row(&w->pipe, w->rrows, w->writer, del)) {
      w->pipe = nullptr;
      w->end = 1;
      clear_out(this, w);
      return false;
    }
    uscan_decode_row(w->rrows, w->out_row, col_num);
    w->del = del ? 1 : 0;
    w->row_num++;
    return true;
  }
  Thd* thd = curr_thd();
  if (!w->end && thd->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
  Buffer* b = w->end ? nullptr : reposition(w);
  try {
    while (b) {
      if (++w->slot >= blk_count(b->block)) {
        int16_t nx = blk_get<int16_t>(b->block, BLK_NEXT);
        release(b);
        if (nx < 1) break;
        if (thd->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
        w->blk = nx;
        w->slot = -1;
        w->row_id = IOT_NO_ROW_ID;
        b = latch_store_blk(w->store, w->blk, LOCK_S);
        continue;
      }
      if (!is_row(b->block, w->slot)) continue;
      const uint8_t* r = row_at(b->block, w->slot);
      w->row_id = brow_id(r);
      w->stamp = blk_lsn(b->block);
      if (!window_image(w, b)) continue;
      release(b);
      const auto* img = static_cast<const uint8_t*>(var_bytes(var_deref(&w->image)));
      w->del = brow_deleted(img) ? 1 : 0;
      thd->cur_rowpos = static_cast<int64_t>(brow_id(img));
      thd->cur_rowid2 = static_cast<int64_t>(brow_id(img));
      thd->cur_rowver = static_cast<int64_t>(brow_writer(img));
      thd->cur_srow = reinterpret_cast<SRow*>(const_cast<uint8_t*>(img) + BROW_PREFIX);
      for (int i = 0; i < col_num; i++) compute_expr(targets[i], &w->out_row[i], ws);
      w->row_num++;
      return true;
    }
  } catch (...) {
    release(b);
    throw;
  }
  w->end = 1;
  clear_out(this, w);
  return false;
}

void UISyncScan::stop(char* ws) {
  UISyncWksp* w = uisws(this, ws);
  end_sync_remote(w);
  var_release(&w->image);
  w->end = 1;
}

void UISyncScan::clean(char* ws) {
  UISyncWksp* w = uisws(this, ws);
  stop(ws);
  uscan_rows_free(w->rrows);
  if (w->out_row) {
    for (int i = 0; i < col_num; i++) var_release(&w->out_row[i]);
    mc_free(w->out_row);
    w->out_row = nullptr;
  }
}

namespace {

struct ISyncWksp : SyncWksp {
  int32_t slot;   // partition slot being read
  int32_t slots;  // slots of the index
  std::vector<Tablet>* tablets;  // of the current slot
  int32_t tablet;                // current tablet index
};

ISyncWksp* isws(const Scan* s, char* ws) { return static_cast<ISyncWksp*>(s->region(ws)); }

void drop_tablets(ISyncWksp* w) {
  delete w->tablets;
  w->tablets = nullptr;
}

// Begins the unit scan on the next tablet, slot after slot; false when
// none is left.
bool next_sync_tablet(ISyncScan* s, char* ws) {
  ISyncWksp* w = isws(s, ws);
  for (;;) {
    if (w->tablets && w->tablet + 1 < static_cast<int>(w->tablets->size())) {
      const Tablet& t = (*w->tablets)[static_cast<size_t>(++w->tablet)];
      s->store_scan.set_target(ws, t.node, t.store);
      s->store_scan.set_window(ws, w->low, t.node == my_node_id() ? w->high : w->asked_high);
      if (s->store_scan.begin(ws)) return true;
      continue;
    }
    drop_tablets(w);
    if (++w->slot >= w->slots) return false;
    w->tablets = new std::vector<Tablet>(pick_btlets(s->index, w->slot, 0));
    w->tablet = -1;
  }
}

}  // namespace

ISyncScan::ISyncScan(MemCtx* ctx, Table* t, const SyncCtl& c)
    : SyncTabScan(ctx, t, c), store_scan(Scan::targets, live_columns(t) + 1) {
  // The embedded unit scan took its region first; this one follows.
  wksp_off = take_wksp(sizeof(ISyncWksp));
  index = t->iot_index;
  index_id = index ? index->index_id : 0;
}

void ISyncScan::init(char* ws) {
  ISyncWksp* w = isws(this, ws);
  memset(static_cast<void*>(w), 0, sizeof(ISyncWksp));
  store_scan.init(ws);
  if (!table || !table->name) qv_raise(ERR_ERROR, err::TAB_INVALID);
  if (!index) qv_raise(ERR_ERROR, err::IDX_INVALID);
  w->table = table;
  w->out_row = store_scan.region(ws)->out_row;
  int subs = index->subparti_num > 0 ? index->subparti_num : 1;
  w->slots = index->parti_type ? index->parti_num * subs : 1;
  open_window(ws);
}

bool ISyncScan::begin(char* ws) {
  ISyncWksp* w = isws(this, ws);
  w->row_num = 0;
  w->end = 0;
  drop_tablets(w);
  w->slot = -1;
  w->tablet = -1;
  if (w->low >= w->asked_high || !next_sync_tablet(this, ws)) {
    w->end = 1;
    return false;
  }
  return true;
}

bool ISyncScan::next(char* ws) {
  ISyncWksp* w = isws(this, ws);
  if (w->end) return false;
  for (;;) {
    if (store_scan.next(ws)) {
      w->out_row = store_scan.region(ws)->out_row;
      w->row_num++;
      return true;
    }
    store_scan.stop(ws);
    if (!next_sync_tablet(this, ws)) {
      w->end = 1;
      return false;
    }
  }
}

void ISyncScan::stop(char* ws) {
  store_scan.stop(ws);
  drop_tablets(isws(this, ws));
}

void ISyncScan::clean(char* ws) {
  stop(ws);
  store_scan.clean(ws);
  ISyncWksp* w = isws(this, ws);
  w->out_row = nullptr;
  w->table = nullptr;
}

bool ISyncScan::isdel(char* ws) { return store_scan.deleted(ws); }
