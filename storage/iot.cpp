// Index-organised tablet structure: the row and separator forms, the key
// order, the descriptor, the root leaf of an empty tablet, inserts and
// imports with page and root splits (the B-tree tablet's split over the
// index-organised shape), the rebuild of the non-leaf levels, and finding a
// row again after splits moved it right.
#include "storage/iot.h"

#include <unistd.h>

#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/index_key.h"
#include "storage/iot_internal.h"
#include "storage/runtime_hooks.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

using namespace bt;

// ---- Row forms.

const uint8_t* brow_col(const uint8_t* r, int j, int& len) {
  // A column past those stored reads as NULL with length 0, so a short row can still be compared
  // on n columns. For a stored NULL the pointer is null too; callers must test the pointer, not
  // the length.
  const SRow* sr = brow_srow(r);
  if (j >= srow_col_num(sr)) {
    len = 0;
    return nullptr;
  }
  int start, end;
  srow_extent(sr, j, start, end);
  len = end - start;
  if (srow_is_null(sr, j)) return nullptr;
  return r + BROW_PREFIX + srow_header_len(sr) + start;
}

void make_low_row(uint8_t out[IOT_LOW_ROW_LEN]) {
  memset(out, 0, IOT_LOW_ROW_LEN);
  out[BROW_PREFIX] = 0x43;  // one column, delete mark and low-boundary bits
}

namespace iotx {
namespace {

int iot_leaf_len(const uint8_t* e) { return brow_len(e); }

// Key column j of a separator: bytes (null for NULL) and length.
const uint8_t* sep_col(const uint8_t* r, int n, int j, int& len) { return row_col(r, NLEAF_FORM, n, j, len); }

// Compares leaf row e with r, a leaf row or a separator, column by column until one differs. A
// low-boundary r lies below whatever e is. The row id takes no part, so rows with equal keys
// compare as 0.
int iot_leaf_cmp(const uint8_t* e, const uint8_t* r, bool r_leaf, const uint8_t* types, int n) {
  if (r_leaf ? brow_low_bound(r) : row_minus_inf(r, NLEAF_FORM)) return 1;
  for (int j = 0; j < n; j++) {
    int la, lb;
    const uint8_t* a = brow_col(e, j, la);
    const uint8_t* b = r_leaf ? brow_col(r, j, lb) : sep_col(r, n, j, lb);
    int c = cmp_cols(types[j], a, la, b, lb);
    if (c) return c;
  }
  return 0;
}

// Writes child, length, n offsets and then the key bytes; a negative offset marks NULL. With n =
// 2, a 4-byte first column and a NULL second, the data starts at 8, the offsets are 8 and -12, and
// the length is 12. The low-boundary row becomes the short minus-infinity entry instead.
int iot_leaf_sep(const uint8_t* r, int n, int16_t child, uint8_t* out) {
  if (brow_low_bound(r)) {
    memset(out, 0, NLEAF_MINUS_INF_LEN);
    wr<int16_t>(out, child);
    wr<int16_t>(out + 2, NLEAF_MINUS_INF_LEN);
    return NLEAF_MINUS_INF_LEN;
  }
  int at = 4 + 2 * n;
  wr<int16_t>(out, child);
  for (int j = 0; j < n; j++) {
    int l;
    const uint8_t* c = brow_col(r, j, l);
    wr<int16_t>(out + 4 + 2 * j, static_cast<int16_t>(c ? at : -at));
    if (c) {
      memcpy(out + at, c, l);
      at += l;
    }
  }
  if (at > MAX_IROW_LEN) qv_raise(ERR_ERROR, err::IDX_DATA);
  wr<int16_t>(out + 2, static_cast<int16_t>(at));
  return at;
}

}  // namespace

const TreeShape IOT_SHAPE{IOT_LEAF,       IOT_LOWER,       IOT_UPPER,       LEAF_FORM,     NLEAF_FORM,
                          0,              false,           XT_IOT_NEW_ROOT, XT_IOT_INSERT, XT_IOT_SPLIT_CUT,
                          XT_IOT_SPLIT_PAGE, iot_leaf_len, iot_leaf_cmp,   iot_leaf_sep,  true,
                          false};

Store* need_store(Store* s) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// The structure lock is taken before the rows lock. release, retake and degrade act on the rows
// lock alone and leave the structure lock as it is.
RowsLock::RowsLock(uint32_t no, LockT mode) : id_(make_lock_id(LK_STORE_ROWS, no)), mode_(mode) {
  lock(make_lock_id(LK_STORE_STRUCT, no), LOCK_IX, -1);
  lock(id_, mode_, -1);
}
void RowsLock::release() {
  // LOCK_NONE marks the lock as given back, so a second release does nothing.
  if (mode_ != LOCK_NONE) unlock(id_, mode_);
  mode_ = LOCK_NONE;
}
// Between the release and the new lock other sessions may run, so whatever was learnt under the
// old lock must be checked again. The mode is set after the lock is granted; if lock raises, a
// later release has nothing to undo.
void RowsLock::retake(LockT mode) {
  release();
  lock(id_, mode, -1);
  mode_ = mode;
}
void RowsLock::degrade(LockT mode) {
  degrade_lock(id_, mode);
  mode_ = mode;
}

// The range test comes first because iot_repos passes a slot taken from a row address, which may
// not exist in this page. Deleted slots, SLOT_OV slots and the low-boundary row do not count as
// rows.
bool is_row(const Block* b, int i) {
  if (i < 0 || i >= blk_count(b)) return false;
  uint32_t w = slot_word(b, i);
  if (w & (SLOT_DELETED | SLOT_OV)) return false;
  return !brow_low_bound(blk_bytes(b) + slot_off(w));
}

uint64_t curr_tid() {
  TransCtl* ctl = curr_thd()->curr_trans;
  if (!ctl) qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, 0, 0);
  return trans_id(ctl);
}

uint64_t write_undo(void* item, uint32_t len) {
  TransCtl* ctl = curr_thd()->curr_trans;
  // write_heap_undo reads the transaction's last_undo into the item and then replaces it, so both
  // steps must happen under one mutex or the chain would lose an item. It also stamps the
  // transaction id and command number, which callers leave unset.
  MutexGuard g(trans_op_mutex(ctl));
  return write_heap_undo(ctl, item, len);
}

}  // namespace iotx

using namespace iotx;

// Copies the key of a leaf's first row into a descriptor in session memory: store number, length,
// n offsets, key bytes. With n = 2, a 4-byte column and a NULL, the offsets are 10 and 14 and the
// length is 14; a NULL takes no bytes.
Btlet* make_iotlet(const BRow* row, uint32_t gsto_no, int n) {
  const uint8_t* r = brow_bytes(row);
  if (brow_low_bound(r)) {
    auto* out = static_cast<uint8_t*>(mc_alloc0(curr_mem(), BTLET_MINUS_INF_LEN));
    wr<uint32_t>(out, gsto_no);
    wr<int16_t>(out + 4, BTLET_MINUS_INF_LEN);
    return reinterpret_cast<Btlet*>(out);
  }
  int at = 6 + 2 * n;
  // The key columns are part of the row, so the row's length is a safe upper bound for their
  // bytes.
  auto* out = static_cast<uint8_t*>(mc_alloc0(curr_mem(), at + brow_len(r)));
  wr<uint32_t>(out, gsto_no);
  for (int j = 0; j < n; j++) {
    int l;
    const uint8_t* c = brow_col(r, j, l);
    wr<int16_t>(out + 6 + 2 * j, static_cast<int16_t>(at));
    if (c) {
      memcpy(out + at, c, l);
      at += l;
    }
  }
  wr<int16_t>(out + 4, static_cast<int16_t>(at));
  return reinterpret_cast<Btlet*>(out);
}

BtNLRow* make_prow(const BRow* row, int16_t child, int n) {
  const uint8_t* r = brow_bytes(row);
  // The size is an upper bound: 4 + 2n bytes of separator head, plus key bytes that cannot exceed
  // the row. leaf_sep raises when the key is too long for a non-leaf page, hence the free below.
  auto* out = static_cast<uint8_t*>(mc_alloc0(curr_mem(), brow_len(r) + 2 * n + 8));
  try {
    IOT_SHAPE.leaf_sep(r, n, child, out);
  } catch (...) {
    mc_free(out);
    throw;
  }
  return reinterpret_cast<BtNLRow*>(out);
}

BtNLRow* make_prow1(const BtNLRow* entry, int16_t child) {
  const auto* e = reinterpret_cast<const uint8_t*>(entry);
  int len = row_len(e, NLEAF_FORM);
  // The length may come back negative; its magnitude is the number of bytes to copy.
  if (len < 0) len = -len;
  auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), len));
  memcpy(out, e, len);
  nlrow_set_child(out, child);
  return reinterpret_cast<BtNLRow*>(out);
}

// Compares the items the key has, so a key with fewer items gives 0 for each row sharing that
// prefix. A bound decides at once: key (5, plus infinity) against row (5, 9) is equal on the first
// column, then positive, and so sorts after all rows starting with 5.
int key_cmp_brow(const Key* key, const BRow* row) {
  const uint8_t* r = brow_bytes(row);
  for (int j = 0; j < key->count; j++) {
    const KeyItem& it = key->items[j];
    if (it.bound) return it.bound;
    int l;
    const uint8_t* c = brow_col(r, j, l);
    int cmp = cmp_item_col(it, c, l);
    if (cmp) return cmp;
  }
  return 0;
}

// Adds up slots, not live rows: the low-boundary row and deleted slots are included. One leaf is
// latched at a time, so inserts running meanwhile may or may not be counted. More steps than a
// chunk has blocks means the chain loops, which is raised as a block error.
int iotlet_get_irow_num(Store* s) {
  if (store_hot_blk(s) < 0) return 0;
  int n = 0, blk = 0, bpc = blks_per_chunk();
  for (int steps = 0; blk >= 0; steps++) {
    if (steps > bpc) blk_error(s, blk);
    Buffer* b = latch(s, blk, LOCK_S, 0);
    n += blk_count(b->block);
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    blk = next > 0 ? next : -1;
  }
  return n;
}

// ---- The root leaf.

namespace iotx {

// Makes the first leaf with the low-boundary row in slot 0, which is why the first real row goes
// to slot 1. insert_row and get_iotlet_info call it under the exclusive rows lock after testing
// root_blk_no again, so that two sessions do not both make a root.
void init_root(Store* s, bool mirror) {
  int16_t blk = take_block(s, 0);
  uint8_t low[IOT_LOW_ROW_LEN];
  make_low_row(low);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, IOT_LEAF, -1);
  // The major copy leaves the new root at LSN 0; the record carries that.
  XIotInit r{};
  r.head.type = XT_IOT_INIT;
  r.store_no = store_number(s);
  r.blk = blk;
  r.row_len = IOT_LOW_ROW_LEN;
  memcpy(r.row, low, IOT_LOW_ROW_LEN);
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    if (mirror) sync_iot_init(s, blk);
    store_set_dirty(s);
    store_next_lsn(s);
    if (!store_is_temp(s)) b->lsn = reg_redo_item(&r, sizeof r);
  }
  blk_insert_tup(b->block, low, IOT_LOW_ROW_LEN);
  release_changed(b);
  // Set once the page has its low-boundary row and is released, as other code takes a number of 0
  // or more to mean a usable root.
  s->root_blk_no = blk;
  save_store_ctl(s, true, false);
}

void append_undo_tail(std::vector<uint8_t>& item, Store* s, KeyDesc kd, const uint8_t* r, bool with_key) {
  if (!kd.types) kd.n = 0;
  // Places are kept as offsets because each resize may move the vector's memory.
  size_t at = item.size();
  item.resize(at + IOT_UNDO_TAIL_MIN + kd.n);
  wr<uint32_t>(item.data() + at, store_gsto_no(s));
  item[at + 4] = kd.n;
  if (kd.n) memcpy(item.data() + at + 5, kd.types, kd.n);
  size_t len_at = at + 5 + kd.n;
  // A length of 0 says that no key row follows; the last line of the function replaces it when one
  // was written. With 2 key columns it sits 7 bytes into the tail: 4 for the store number, 1 for
  // the count, 2 for the types.
  wr<uint16_t>(item.data() + len_at, 0);
  if (!with_key || !kd.n || brow_low_bound(r)) return;
  // The key row: the prefix (row id) and the serialised row cut to the
  // first n columns, each keeping its offset.
  const SRow* sr = brow_srow(r);
  int cols = srow_col_num(sr), k = kd.n < cols ? kd.n : cols;
  bool wide = srow_head(sr) & SROW_WIDE;
  int w = wide ? 2 : 1, start, end;
  srow_extent(sr, k - 1, start, end);
  int h = srow_header_len(k, w), total = BROW_PREFIX + h + end;
  size_t row_at = item.size();
  item.resize(row_at + total, 0);
  uint8_t* o = item.data() + row_at;
  memcpy(o, r, BROW_PREFIX);
  auto* kr = reinterpret_cast<SRow*>(o + BROW_PREFIX);
  // The width flag is carried over from the source row, so the offsets keep their size of one or
  // two bytes.
  srow_set_head(kr, static_cast<uint16_t>(k << 6 | (wide ? SROW_WIDE : 0)));
  for (int j = 0; j < k; j++)
    if (srow_is_null(sr, j)) o[BROW_PREFIX + 2 + j / 8] |= static_cast<uint8_t>(1 << (j % 8));
  uint8_t* table = o + BROW_PREFIX + 2 + srow_null_bytes(k);
  for (int j = 0; j < k; j++) {
    int a, b;
    srow_extent(sr, j, a, b);
    // The first entry holds the end of the kept data, as the first column's start needs no
    // storing; the others hold their column's start. Key columns of 4 and 3 bytes give 7 and 4.
    // Wide entries are stored high byte first.
    uint32_t v = j == 0 ? static_cast<uint32_t>(end) : static_cast<uint32_t>(a);
    if (wide) {
      table[2 * j] = static_cast<uint8_t>(v >> 8);
      table[2 * j + 1] = static_cast<uint8_t>(v);
    } else {
      table[j] = static_cast<uint8_t>(v);
    }
  }
  // The kept columns lie together at the start of the data, so one copy moves them and their
  // offsets stay valid.
  memcpy(o + BROW_PREFIX + h, r + BROW_PREFIX + srow_header_len(sr), end);
  wr<uint16_t>(item.data() + len_at, static_cast<uint16_t>(total));
}

namespace {

void write_insert_undo(Store* s, int16_t blk, int16_t slot, const uint8_t* r, KeyDesc kd) {
  std::vector<uint8_t> item(sizeof(UndoIotInsert));
  // Fill the fixed part through this pointer before append_undo_tail runs: growing the vector may
  // leave it dangling.
  auto* u = reinterpret_cast<UndoIotInsert*>(item.data());
  u->u.type = UT_IOT_INSERT;
  u->store_no = store_number(s);
  u->blk = blk;
  u->slot = slot;
  u->row_id = brow_id(r);
  append_undo_tail(item, s, kd, r, true);
  write_undo(item.data(), static_cast<uint32_t>(item.size()));
}

}  // namespace

// A row into a leaf with room: its undo item (an insert), then the mirror
// call, LSN and record 48 under the operation mutex, then the page.
void place_row(Store* s, Buffer* b, int16_t blk, int16_t slot, const uint8_t* r, int len, int flags, bool import,
               bool mirror, KeyDesc kd) {
  uint32_t no = store_number(s);
  // The undo item comes before any change to the page, so if writing it raises, the caller can
  // release the buffer as unchanged.
  if (!import && !(flags & IOT_NO_UNDO)) write_insert_undo(s, blk, slot, r, kd);
  {
    // One mutex over the mirror call, the LSN and the redo record keeps the three in the same
    // order for sessions changing different pages of the store.
    MutexGuard g(store_op_mutex(no));
    if (mirror && import)
      sync_iot_import(s, blk, slot, reinterpret_cast<const BRow*>(r), len);
    else if (mirror)
      sync_iot_insert(s, blk, slot, reinterpret_cast<const BRow*>(r), len, flags);
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    // A temporary store still uses up an LSN but writes no record, and its page LSN is left alone.
    if (!store_is_temp(s)) {
      blk_put<uint64_t>(b->block, BLK_LSN, lsn);
      b->lsn = reg_insert_rec(IOT_SHAPE, lsn, no, blk, slot, r, len);
    }
  }
  blk_insert_nth_tup_i(b->block, slot, r, len);
}

// Packs store number, block and slot into one number: store 5, block 3, slot 2 give 5 * 2^32 + 3 *
// 65536 + 2 = 21475033090. The casts to uint16_t keep a negative block or slot from spreading its
// sign into the higher fields.
ROWID row_addr(Store* s, int16_t blk, int16_t slot, uint64_t id) {
  ROWID out;
  out.pos = static_cast<int64_t>(uint64_t{store_gsto_no(s)} << 32 | uint64_t{static_cast<uint16_t>(blk)} << 16 |
                                 static_cast<uint16_t>(slot));
  out.aux = static_cast<int64_t>(id);
  return out;
}

// What on_split_placed needs, handed through split_insert as a plain pointer. It lives on
// split_row's stack and borrows the row, types and result, so it must not be kept after the call.
struct SplitPlace {
  Store* s;
  const uint8_t* row;
  int flags;
  bool import;
  ROWID* out;
  KeyDesc kd;
};

// The final page and slot of a row are not known until the split has chosen them, so the undo item
// and the row address are made here rather than before the split.
void on_split_placed(void* ctx, int16_t blk, int16_t slot) {
  auto* p = static_cast<SplitPlace*>(ctx);
  if (!p->import && !(p->flags & IOT_NO_UNDO)) write_insert_undo(p->s, blk, slot, p->row, p->kd);
  *p->out = row_addr(p->s, blk, slot, brow_id(p->row));
}

void split_row(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, const uint8_t* r, int n, ROWID& out,
               int flags, bool import, const uint8_t* types) {
  // Without types the undo item carries no key row, just the place and row id; the n given to
  // split_insert is not affected.
  SplitPlace p{s, r, flags, import, &out, KeyDesc{types, static_cast<uint8_t>(types ? n : 0)}};
  LeafPlaced placed{on_split_placed, &p};
  split_insert(IOT_SHAPE, s, path, blk, slot, leaf, r, n, &placed);
}

// Inserts or imports one row and returns 0 or an error number; oversized rows and separators raise
// instead. The row id, and for an insert the writer, are stamped into the caller's row. An import
// writes no undo and needs no transaction.
int insert_row(Store* s, BRow* row, const uint8_t* types, uint8_t n, ROWID& out, int flags, bool import) {
  // Waits before any lock is taken, so a raised barrier does not leave this session blocking
  // others.
  if (!import) wait_redo_barrier();
  uint8_t* r = brow_bytes(row);
  int len = brow_len(r);
  if (len > MAX_IROW_LEN) qv_raise(ERR_ERROR, err::CLU_REC_OVERSIZE);
  need_store(s);
  // Its separator must fit a non-leaf page should the row ever start one.
  if (sep_len(r, n) > MAX_IROW_LEN) qv_raise(ERR_ERROR, err::IDX_DATA);
  brow_set_id(r, next_rec_id() & IOT_NO_ROW_ID);
  if (!import) brow_set_writer(r, curr_tid());
  if (import) flags |= IOT_NO_UNDO;
  uint32_t no = store_number(s);
  RowsLock rl(no, LOCK_IX);
  // The store may stop being the major copy while this session waits, so the test is repeated
  // after each new grant of the rows lock.
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (s->root_blk_no < 0) {
    rl.retake(LOCK_X);
    if (!store_is_major(s)) return err::NOT_MAJOR;
    // Another session may have made the root while no rows lock was held. Then the lock is
    // weakened and the row goes the usual way.
    if (s->root_blk_no < 0) {
      init_root(s, true);
      int16_t root = s->root_blk_no;
      Buffer* b = latch(s, root, LOCK_X, 0);
      try {
        place_row(s, b, root, 1, r, len, flags, import, true, KeyDesc{types, n});
      } catch (...) {
        release(b);
        throw;
      }
      release_changed(b);
      out = row_addr(s, root, 1, brow_id(r));
      return 0;
    }
    rl.degrade(LOCK_IX);
  }
  // The first pass runs under the shared-intent rows lock and does not split. If the leaf is full,
  // the lock is retaken as exclusive and the descent repeated, as others may have changed the tree
  // in the gap; the second pass inserts, splits or reports a full disk.
  for (int pass = 0;; pass++) {
    VStack st{};
    Buffer* leaf = descend_insert(IOT_SHAPE, s, r, types, n, &st);
    int16_t blk = 0, lo = 0;
    pop(st, blk, lo);
    // The path's top names the leaf and the entry the new row follows, so a row right after the
    // low-boundary row gets slot 1.
    int16_t p = static_cast<int16_t>(lo + 1);
    // The free space must exceed the row by more than 8 bytes: a row of 100 needs at least 109.
    if (blk_free(leaf->block) > len + 8) {
      try {
        place_row(s, leaf, blk, p, r, len, flags, import, true, KeyDesc{types, n});
      } catch (...) {
        release(leaf);
        throw;
      }
      release_changed(leaf);
      out = row_addr(s, blk, p, brow_id(r));
      return 0;
    }
    if (pass == 0) {
      release(leaf);
      rl.retake(LOCK_X);
      if (!store_is_major(s)) return err::NOT_MAJOR;
      continue;
    }
    // A split can take new blocks on several levels, so it is not begun unless this margin is left
    // in the chunk. Otherwise the leaf is released unchanged and the row address is set to an
    // invalid one.
    if (store_hot_blk(s) < blks_per_chunk() - IOT_FULL_MARGIN) {
      if (import)
        sync_iot_split_import(s, st, blk, p, row, len, n);
      else
        sync_iot_split_insert(s, st, blk, p, row, len, n, flags);
      // The latched leaf passes to the split, so it is not released here.
      split_row(s, st, blk, p, leaf, r, n, out, flags, import, types);
      return 0;
    }
    release(leaf);
    out.pos = -1;
    out.aux = static_cast<int64_t>(IOT_NO_ROW_ID);
    return err::DISK_SPACE;
  }
}

// Gives the length iot_leaf_sep would produce, without building it. The two must change together,
// since insert_row relies on this to refuse a key before any page is touched.
int sep_len(const uint8_t* r, int n) {
  if (brow_low_bound(r)) return NLEAF_MINUS_INF_LEN;
  int len = 4 + 2 * n;
  for (int j = 0; j < n; j++) {
    int l;
    if (brow_col(r, j, l)) len += l;
  }
  return len;
}

}  // namespace iotx

void iotlet_init_root_page(Store* s) { init_root(need_store(s), true); }

int insert_iot_row(Store* s, BRow* row, const uint8_t* types, uint8_t n, ROWID& out, int flags) {
  return insert_row(s, row, types, n, out, flags, false);
}

int import_iot_row(Store* s, BRow* row, const uint8_t* types, uint8_t n, ROWID& out) {
  return insert_row(s, row, types, n, out, 0, true);
}

Buffer* find_insert_page(Store* s, const BRow* row, const uint8_t* types, uint8_t n, VStack* path) {
  return descend_insert(IOT_SHAPE, s, brow_bytes(row), types, n, path);
}

void iot_split_insert(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, BRow* row, uint8_t n,
                      ROWID& out, int flags) {
  // The caller supplies the latched leaf and the path to it. Unlike insert_row, this neither calls
  // the mirror nor passes key types, so the undo item has no key row.
  split_row(s, path, blk, slot, leaf, brow_bytes(row), n, out, flags, false, nullptr);
}

void iot_split_import(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, BRow* row, uint8_t n,
                      ROWID& out) {
  split_row(s, path, blk, slot, leaf, brow_bytes(row), n, out, IOT_NO_UNDO, true);
}

void iotlet_rebuild_nlblks(Store* s, const uint8_t*, uint8_t n) { rebuild_nlblks(IOT_SHAPE, need_store(s), n, 0, true); }

// Takes a latched buffer. On success the returned buffer is latched and blk and slot name the
// row's present place; on null the latch is gone and both are unchanged. The old slot is tried
// first, then this leaf and those to its right, since splits move rows that way.
Buffer* iot_repos(Store* s, Buffer* b, int16_t& blk, int16_t& slot, uint64_t row_id) {
  // A position from another layout of the tablet (a ROWID made before a
  // split) may name a page that is no leaf here.
  if (blk_kind(b->block) != IOT_LEAF) {
    release(b);
    return nullptr;
  }
  if (is_row(b->block, slot) && brow_id(blk_bytes(b->block) + slot_off(slot_word(b->block, slot))) == row_id) return b;
  int cur = blk, bpc = blks_per_chunk();
  for (int steps = 0;; steps++) {
    for (int i = 0; i < blk_count(b->block); i++) {
      if (!is_row(b->block, i)) continue;
      if (brow_id(blk_bytes(b->block) + slot_off(slot_word(b->block, i))) == row_id) {
        blk = static_cast<int16_t>(cur);
        slot = static_cast<int16_t>(i);
        return b;
      }
    }
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    if (next < 1) return nullptr;
    if (next >= bpc || steps > bpc) blk_error(s, next);
    b = latch(s, next, LOCK_X, 0);
    cur = next;
  }
}

namespace iotx {
namespace {

// The local major copy of a global store; null when its record or that copy
// is not on this node.
Store* local_major_copy(uint32_t g) {
  GStore rec;
  if (!get_gstore(g, rec)) return nullptr;
  uint16_t node;
  uint32_t store, split;
  get_major_info(g, node, store, split);
  if (node != my_node_id()) return nullptr;
  Store* s = get_store(store);
  // A copy without a root has no leaves to search and is treated as absent.
  return s && s->root_blk_no >= 0 ? s : nullptr;
}

// The leaf where rows of the key row e start: the descent follows the last
// entry strictly below it.
int16_t first_leaf_of(Store* s, const uint8_t* e, KeyDesc kd) {
  // Going strictly below matters for duplicates: with separators minus infinity, 5 and 5, key 5
  // follows the first child, because rows with key 5 may already end that leaf.
  int blk = s->root_blk_no, bpc = blks_per_chunk();
  for (int steps = 0;; steps++) {
    Buffer* b = latch(s, blk, LOCK_S, 0);
    int kind = blk_kind(b->block);
    if (kind == IOT_LEAF) {
      release(b);
      return static_cast<int16_t>(blk);
    }
    int child = -1;
    // A page of another kind, or a descent deeper than 64 levels, leaves child at -1, and the
    // block error is raised once the latch is released.
    if ((kind == IOT_LOWER || kind == IOT_UPPER) && steps < 64) {
      try {
        int at = search(IOT_SHAPE, s, blk, b->block, e, kd.types, kd.n, true);
        child = sep_child(IOT_SHAPE, entry(s, blk, b->block, at));
      } catch (...) {
        release(b);
        throw;
      }
    }
    release(b);
    if (child < 0 || child >= bpc) blk_error(s, child < 0 ? blk : child);
    blk = child;
  }
}

// Whether the key row e may lie in the tablet of store s: its first row
// (after the low-boundary row) is at most e.
bool may_hold(Store* s, const uint8_t* e, KeyDesc kd) {
  Buffer* b = latch(s, 0, LOCK_S, 0);
  bool yes = true;
  // A false result is certain, a true one is not: when the first leaf is empty or its slot 1 holds
  // no live row, the tablet must still be searched.
  if (blk_count(b->block) > 1 && is_row(b->block, 1))
    yes = IOT_SHAPE.leaf_cmp(e, row_of(b, 1), true, kd.types, kd.n) >= 0;
  release(b);
  return yes;
}

// Looks along the leaf chain from blk for the row; with a key, stops at
// the first row above it. The buffer holding the row, or null.
Buffer* look_right(Store* s, int16_t blk, const uint8_t* e, KeyDesc kd, uint64_t row_id, int16_t& at_blk,
                   int16_t& at_slot) {
  int bpc = blks_per_chunk();
  Buffer* b = latch(s, blk, LOCK_X, 0);
  for (int steps = 0;; steps++) {
    for (int i = 0; i < blk_count(b->block); i++) {
      if (!is_row(b->block, i)) continue;
      const uint8_t* r = row_of(b, i);
      // Rows equal to the key do not stop the search, as the wanted row may be any among the
      // duplicates.
      if (e && IOT_SHAPE.leaf_cmp(e, r, true, kd.types, kd.n) < 0) {
        release(b);
        return nullptr;
      }
      if (brow_id(r) == row_id) {
        at_blk = blk;
        at_slot = static_cast<int16_t>(i);
        return b;
      }
    }
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    if (next < 1) return nullptr;
    if (next >= bpc || steps > bpc) blk_error(s, next);
    blk = static_cast<int16_t>(next);
    b = latch(s, blk, LOCK_X, 0);
  }
}

}  // namespace

Buffer* find_moved_row(uint32_t gsto, const uint8_t* e, KeyDesc kd, uint64_t row_id, Store*& s, int16_t& blk,
                       int16_t& slot) {
  // Without key types the key row cannot be compared, so the search reads each local tablet of the
  // chain from leaf 0.
  if (!kd.types || !kd.n) e = nullptr;
  // Each step moves to the next tablet of the chain; a chain is bounded
  // by the stores a node can have.
  for (int step = 0; gsto && step < 1 << 20; step++) {
    if (Store* t = local_major_copy(gsto)) {
      // The tablet the search starts from is not tested. In a later one, a first row above the key
      // ends the whole search. A tablet with no local major copy is passed over.
      if (e && step > 0 && !may_hold(t, e, kd)) return nullptr;
      int16_t from = e ? first_leaf_of(t, e, kd) : 0;
      if (Buffer* b = look_right(t, from, e, kd, row_id, blk, slot)) {
        // The caller's store changes just when the row is found, together with its block and slot.
        s = t;
        return b;
      }
    }
    gsto = get_next_gstore(gsto, nullptr);
  }
  return nullptr;
}

}  // namespace iotx

Btlet* get_iotlet_info(uint16_t, uint32_t store_no, int n) {
  Store* s = need_store(get_store(store_no));
  if (s->root_blk_no < 0) {
    // The first test runs without the lock to keep the usual case cheap; the second, under it,
    // avoids making a root twice.
    RowsLock rl(store_no, LOCK_X);
    if (s->root_blk_no < 0) init_root(s, true);
  }
  Buffer* b = latch(s, 0, LOCK_S, 0);
  if (blk_kind(b->block) != IOT_LEAF || blk_count(b->block) == 0) {
    release(b);
    blk_error(s, 0);
  }
  Btlet* d;
  // The entry points into the page, so the latch is held until make_iotlet has copied it; the
  // descriptor stays valid after the release.
  try {
    d = make_iotlet(reinterpret_cast<const BRow*>(entry(s, 0, b->block, 0)), store_gsto_no(s), n);
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
  return d;
}
