// Bitmap tablet changes on the major copy (the empty tree, inserts as a set
// bit or a new entry with splits, deletes as a cleared bit, the descriptor)
// and its readers (row positions of a key range, the entry count). The tree
// mechanics are the B-tree tablet's over the bitmap shape; a change's store
// LSN, mirror call and redo record are one step under the store's operation
// mutex, the page bytes change under the leaf's X latch.
#include "storage/bitmap.h"

#include <cstdlib>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/bitmap_internal.h"
#include "storage/buffer_cache.h"
#include "storage/index_key.h"
#include "storage/store.h"
#include "storage/wal.h"

namespace bt {

// The shared tree functions (descent, split, insert record, rebuild of the inner levels) take this
// table as a parameter, so block kinds, entry layouts and redo record types must be right here for
// all of them at once.
const TreeShape BMP_SHAPE{BMP_LEAF,         BMP_LOWER,        BMP_UPPER,        BMP_LEAF_FORM, BMP_NLEAF_FORM,
                          BMP_CHILD_AT,     true,             XT_BMP_ROOT,      XT_BMPLET_INSERT,
                          XT_BMPLET_SPLIT1, XT_BMPLET_SPLIT2};

// Builds the smallest valid tree: block 0 as the inner root and block 1 as its only leaf, each
// holding just a minus-infinity entry. The store's control record is saved last, once both pages
// and the block numbers are set.
void bmp_init_tree(Store* s, bool log, bool mirror, uint64_t replay_lsn) {
  if (mirror) sync_bmplet_init(s);
  store_set_dirty(s);
  uint64_t lsn = replay_lsn ? replay_lsn : store_next_lsn(s), pos = 0;
  // A replay takes the LSN of its record instead of drawing a new one, and moves the store's LSN
  // forward only, never back.
  if (replay_lsn && s->lsn < replay_lsn) s->lsn = replay_lsn;
  if (log && !store_is_temp(s)) {
    XBmpInit r{};
    r.head.type = XT_BMP_INIT;
    r.head.lsn = lsn;
    r.store_no = store_number(s);
    pos = reg_redo_item(&r, sizeof r);
  }
  Buffer* root = new_page(s, 0, BMP_LOWER, -1);
  Buffer* leaf = new_page(s, 1, BMP_LEAF, -1);
  blk_put<uint64_t>(root->block, BLK_LSN, lsn);
  blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
  // The root's minus-infinity entry points to child 1. As it sorts below every key, a descent has
  // an entry to follow even for the smallest one.
  uint8_t nl[BMP_NLEAF_MINUS_INF_LEN] = {};
  wr<int16_t>(nl + BMP_CHILD_AT, 1);
  wr<int16_t>(nl + BMP_NLEAF_FORM.len_at, BMP_NLEAF_MINUS_INF_LEN);
  uint8_t lf[BMP_LEAF_MINUS_INF_LEN] = {};
  wr<uint64_t>(lf, NO_ROW);
  wr<int16_t>(lf + BMP_LEAF_FORM.len_at, BMP_LEAF_MINUS_INF_LEN);
  blk_insert_tup(root->block, nl, sizeof nl);
  blk_insert_tup(leaf->block, lf, sizeof lf);
  // Both pages carry the position of the one init record; it stays 0 when nothing was logged.
  root->lsn = leaf->lsn = pos;
  release_changed(root);
  release_changed(leaf);
  store_set_hot_blk(s, 1);
  s->root_blk_no = 0;
  s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_TABLET_FULL);
  save_store_ctl(s, log, true);
}

// Set and clear share this record layout and differ only in the type. The result is the redo
// position, which the callers store in the leaf buffer's lsn.
uint64_t reg_bit_rec(int type, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int bit) {
  XBmpBit r{};
  r.head.type = static_cast<int16_t>(type);
  r.head.lsn = lsn;
  r.store_no = no;
  r.blk = blk;
  r.slot = slot;
  r.bit = static_cast<int16_t>(bit);
  return reg_redo_item(&r, sizeof r);
}

// The entry at the slot, for a bit change; a slot without an entry, or the
// minus-infinity entry, is a corrupt page.
uint8_t* bit_entry(Store* s, int blk, Block* b, int slot) {
  auto* r = const_cast<uint8_t*>(entry(s, blk, b, slot));
  if (row_minus_inf(r, BMP_LEAF_FORM)) blk_error(s, blk);
  return r;
}

}  // namespace bt

using namespace bt;

namespace {

// Sets the bit in the entry of the latched leaf and logs it (record 75).
void set_bit_logged(Store* s, Buffer* leaf, int16_t blk, int16_t slot, int bit) {
  // The mirror call, the LSN and the record come under one mutex hold, so changes to the store
  // reach the mirror and the log in LSN order. The bit itself relies on the leaf's latch.
  bmp_set(bit_entry(s, blk, leaf->block, slot), bit);
  uint32_t no = store_number(s);
  MutexGuard g(store_op_mutex(no));
  sync_bmplet_set_bit(s, blk, slot, bit);
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  // A temporary store still uses up an LSN, but gets neither a page LSN nor a redo record.
  if (!store_is_temp(s)) {
    blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
    leaf->lsn = reg_bit_rec(XT_BMP_SET_BIT, lsn, no, blk, slot, bit);
  }
}

void insert_logged(Store* s, Buffer* leaf, int16_t blk, int16_t slot, const uint8_t* e, int len) {
  uint32_t no = store_number(s);
  {
    MutexGuard g(store_op_mutex(no));
    sync_bmplet_insert(s, blk, slot, reinterpret_cast<const BmpLRow*>(e), len);
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    if (!store_is_temp(s)) {
      blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
      leaf->lsn = xlog_reg_bmplet_insert(lsn, no, blk, slot, e, len);
    }
  }
  // The bytes go in after the mutex is released. The leaf is still latched, so nobody can read it
  // with the new LSN but without the entry.
  blk_insert_nth_tup_i(leaf->block, slot, e, len);
}

// The entry e (base, one bit) into the leaf whose slot `slot` holds the last
// entry not above it: a bit of that entry when it has e's key and base, else
// a new entry after it when the leaf has room. Releases the leaf when done.
bool put_in_leaf(Store* s, Buffer* leaf, int16_t blk, int16_t slot, const uint8_t* e, int bit, const uint8_t* types,
                 int n) {
  // On false the leaf is unchanged and still latched: the caller has to release it or split it.
  const Block* b = leaf->block;
  const uint8_t* r = entry(s, blk, b, slot);
  if (!row_minus_inf(r, BMP_LEAF_FORM) && lrow_pos(r) == lrow_pos(e) &&
      cmp_rows(e, BMP_LEAF_FORM, r, BMP_LEAF_FORM, types, n) == 0) {
    set_bit_logged(s, leaf, blk, slot, bit);
    release_changed(leaf);
    return true;
  }
  int len = row_len(e, BMP_LEAF_FORM);
  // The comparison is strict: an entry of 40 bytes needs at least 45 free ones.
  if (blk_free(b) > len + 4) {
    insert_logged(s, leaf, blk, static_cast<int16_t>(slot + 1), e, len);
    release_changed(leaf);
    return true;
  }
  return false;
}


}  // namespace

uint64_t xlog_reg_bmplet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry_bytes,
                                int len) {
  return reg_insert_rec(BMP_SHAPE, lsn, store_no, blk, slot, entry_bytes, len);
}

Buffer* bmp_find_insert_page(Store* s, const BmpLRow* e, const uint8_t* types, uint8_t n, VStack* st) {
  return descend_insert(BMP_SHAPE, s, row_bytes(e), types, n, st);
}

void bmp_split_insert(Store* s, VStack& st, int16_t blk, int16_t slot, Buffer* leaf, const BmpLRow* e, int n) {
  split_insert(BMP_SHAPE, s, st, blk, slot, leaf, row_bytes(e), n);
}

// Rewrites the caller's entry in place: the position becomes the base of its run and the map holds
// the one bit. A caller that wants to use the entry again must set the full position first.
int bmplet_insert(Store* s, BmpLRow* entry_row, const uint8_t* types, uint8_t n, bool restore) {
  wait_redo_barrier();
  uint8_t* e = row_bytes(entry_row);
  uint64_t pos = lrow_pos(e);
  int bit = bmp_bit(pos);
  lrow_set_pos(e, bmp_base(pos));
  memset(e + BMP_MAP_AT, 0, 8);
  bmp_set(e, bit);
  int len = row_len(e, BMP_LEAF_FORM);
  // Tries first under IX, which lets other inserters work on other leaves. This is enough for a
  // new bit, or for an entry that fits its leaf.
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  // Once the tablet is marked full, even a row that would only set a bit in an existing entry is
  // refused, unless restore is set.
  if ((s->flags2 & STO_TABLET_FULL) && !restore) return err::DISK_SPACE;
  VStack st{};
  Buffer* leaf = descend_insert(BMP_SHAPE, s, e, types, n, &st);
  int16_t blk = 0, slot = 0;
  // Takes the leaf's own block and slot off the path; what remains on the stack is the way up,
  // which a split needs.
  pop(st, blk, slot);
  if (put_in_leaf(s, leaf, blk, slot, e, bit, types, n)) return 0;
  release(leaf);
  // IX must go before X is requested: two inserters both holding IX while waiting for X would
  // block each other forever. In the gap others may change the tree, so the major check, the
  // descent and the attempt on the leaf are all repeated.
  ix.release();
  // The leaf is full: again under X, where a split may run.
  StoreLock x(store_number(s), LOCK_X);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  st = VStack{};
  leaf = descend_insert(BMP_SHAPE, s, e, types, n, &st);
  pop(st, blk, slot);
  if (put_in_leaf(s, leaf, blk, slot, e, bit, types, n)) return 0;
  if (store_hot_blk(s) < blks_per_chunk() - BT_FULL_MARGIN) {
    auto* row = reinterpret_cast<const BmpLRow*>(e);
    // The new entry belongs right behind the last one not above it, hence slot + 1 for both the
    // mirror and the split. The leaf goes to split_insert still latched and is not released here.
    sync_bmplet_split_insert(s, st, blk, static_cast<int16_t>(slot + 1), row, len, n);
    split_insert(BMP_SHAPE, s, st, blk, static_cast<int16_t>(slot + 1), leaf, e, n);
    return 0;
  }
  release(leaf);
  // The mark makes later inserts fail at the check above without a descent; bmp_init_tree clears
  // it.
  __atomic_fetch_or(&s->flags2, STO_TABLET_FULL, __ATOMIC_SEQ_CST);
  return err::DISK_SPACE;
}

// Sets a bit only in an entry that already exists and returns NOT_FOUND otherwise. It adds no
// entry, so it needs no split and IX is enough.
int bmplet_set_bit(Store* s, BmpLRow* entry_row, const uint8_t* types, uint8_t n) {
  wait_redo_barrier();
  uint8_t* e = row_bytes(entry_row);
  uint64_t pos = lrow_pos(e);
  int bit = bmp_bit(pos);
  lrow_set_pos(e, bmp_base(pos));
  memset(e + BMP_MAP_AT, 0, 8);
  bmp_set(e, bit);
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  VStack st{};
  Buffer* leaf = descend_insert(BMP_SHAPE, s, e, types, n, &st);
  int16_t blk = 0, slot = 0;
  pop(st, blk, slot);
  const uint8_t* r = entry(s, blk, leaf->block, slot);
  if (row_minus_inf(r, BMP_LEAF_FORM) || lrow_pos(r) != lrow_pos(e) ||
      cmp_rows(e, BMP_LEAF_FORM, r, BMP_LEAF_FORM, types, n) != 0) {
    release(leaf);
    return err::NOT_FOUND;
  }
  set_bit_logged(s, leaf, blk, slot, bit);
  release_changed(leaf);
  return 0;
}

int bmplet_delete(Store* s, BmpLRow* entry_row, const uint8_t* types, uint8_t n) {
  wait_redo_barrier();
  uint8_t* e = row_bytes(entry_row);
  int bit = bmp_bit(lrow_pos(e));
  auto base = static_cast<int64_t>(bmp_base(lrow_pos(e)));
  lrow_set_pos(e, static_cast<uint64_t>(base));
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  int blk, i;
  // The descent ends at or before the first candidate; the loop then walks right, across leaves if
  // needed. Splits run under the store's X lock, so the IX held here keeps the leaf chain from
  // changing during the walk.
  Buffer* b = descend_below(BMP_SHAPE, s, e, types, n, LOCK_X, blk, i);
  int bpc = blks_per_chunk();
  for (int leaves = 0;;) {
    if (i >= blk_count(b->block)) {
      int next = blk_get<int16_t>(b->block, BLK_NEXT);
      release(b);
      if (next < 1) return err::NOT_FOUND;
      // Counting the leaves ends the walk even if a corrupt chain runs in a circle.
      if (next >= bpc || ++leaves > bpc) blk_error(s, next);
      b = latch(s, next, LOCK_X, 0);
      blk = next;
      i = 0;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i);
    if (row_minus_inf(r, BMP_LEAF_FORM)) {
      i++;
      continue;
    }
    int c = cmp_rows(e, BMP_LEAF_FORM, r, BMP_LEAF_FORM, types, n);
    auto rp = static_cast<int64_t>(lrow_pos(r));
    // Entries are ordered by key, then by base. Looking for base 128 of a key, the entry at 64 is
    // skipped and the one at 128 matches; meeting 192 first proves that it is absent.
    if (c < 0 || (c == 0 && rp > base)) break;
    if (c > 0 || rp < base) {
      i++;
      continue;
    }
    // The bit's old state is not looked at: clearing a bit that is already clear is logged and
    // returns 0 too.
    uint32_t no = store_number(s);
    {
      MutexGuard g(store_op_mutex(no));
      sync_bmplet_clr_bit(s, static_cast<int16_t>(blk), static_cast<int16_t>(i), bit);
      store_set_dirty(s);
      uint64_t lsn = store_next_lsn(s);
      if (!store_is_temp(s)) {
        blk_put<uint64_t>(b->block, BLK_LSN, lsn);
        b->lsn = reg_bit_rec(XT_BMP_CLR_BIT, lsn, no, static_cast<int16_t>(blk), static_cast<int16_t>(i), bit);
      }
    }
    // The entry stays, also with an all-zero map: later rows of the run
    // and key fill it again.
    bmp_clr(bit_entry(s, blk, b->block, i), bit);
    release_changed(b);
    return 0;
  }
  release(b);
  return err::NOT_FOUND;
}

// The descriptor is allocated in the current memory context. Its field offsets are stored as
// absolute values, and its first four bytes hold gsto_no.
Bmplet* make_bmplet(const BmpLRow* entry_row, uint32_t gsto_no, int n) {
  const uint8_t* e = row_bytes(entry_row);
  auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), row_len(e, BMP_LEAF_FORM) + 8));
  make_key_row(e, BMP_LEAF_FORM, n, out, BTLET_FORM, BTLET_FORM.offs_at);
  if (!row_minus_inf(out, BTLET_FORM))
    for (int j = 0; j < n; j++) {
      int o = row_off(out, BTLET_FORM, j);
      wr<int16_t>(out + BTLET_FORM.offs_at + 2 * j, static_cast<int16_t>(std::abs(o)));
    }
  wr<uint32_t>(out, gsto_no);
  return reinterpret_cast<Bmplet*>(out);
}

Bmplet* get_bmplet_info(uint16_t, uint32_t store_no, int n) {
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  {
    MutexGuard g(store_op_mutex(store_no));
    // The mutex makes test and creation one step, so two first users cannot both build the tree.
    // Hot block -1 builds it, as does hot block 0 with root -1; hot block 5 with root -1 does not,
    // and raises below.
    if ((store_hot_blk(s) < 0 || s->root_blk_no < 0) && store_hot_blk(s) <= 0) bmp_init_tree(s, true, true, 0);
  }
  if (s->root_blk_no != 0 || store_hot_blk(s) <= 0) blk_error(s, 0);
  Buffer* b = latch(s, 1, LOCK_S, 0);
  if (blk_count(b->block) == 0) {
    // The latch is given back before the error is raised, as the raise leaves the function.
    release(b);
    blk_error(s, 1);
  }
  Bmplet* d = make_bmplet(reinterpret_cast<const BmpLRow*>(entry(s, 1, b->block, 0)), store_gsto_no(s), n);
  release(b);
  return d;
}

// Appends the row positions of all entries from low to high, both ends included. Only the fields a
// key has are compared: with high (5) on two columns, (5,1) and (5,9) are both in range.
void bmplet_get_rowposs(Store* s, const Key* low, const Key* high, int n, XVector1K<long long>& out) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  int kl = low->count < n ? low->count : n, kh = high->count < n ? high->count : n;
  // Below the low key: minus infinity, or a key the low key's fields exceed
  // (an equal prefix is not below). Position words are not compared.
  auto below = [&](const uint8_t* r, RowForm f) {
    return row_minus_inf(r, f) || cmp_key_row(low, kl, r, f, n) > 0;
  };
  int blk = 0;
  Buffer* b = latch(s, 0, LOCK_S, 0);
  for (int steps = 0;;) {
    int kind = blk_kind(b->block);
    if (!is_tree_page(BMP_SHAPE, kind)) blk_error(s, blk);
    RowForm f = kind == BMP_LEAF ? BMP_LEAF_FORM : BMP_NLEAF_FORM;
    // Finds the last entry below the low key, or slot 0. Rounding mid up is needed: with lo 3 and
    // hi 4, mid is 4 and either branch ends the loop, while mid 3 could leave lo at 3 forever.
    int lo = 0, hi = blk_count(b->block) - 1;
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if (below(entry(s, blk, b->block, mid), f)) lo = mid;
      else hi = mid - 1;
    }
    if (kind == BMP_LEAF) {
      int bpc = blks_per_chunk();
      bool started = false;
      for (int i = lo, leaves = 0;;) {
        if (i >= blk_count(b->block)) {
          int next = blk_get<int16_t>(b->block, BLK_NEXT);
          if (next >= bpc || ++leaves > bpc) blk_error(s, next);
          release(b);
          if (next < 1) return;
          b = latch(s, next, LOCK_S, 0);
          blk = next;
          i = 0;
          continue;
        }
        const uint8_t* r = entry(s, blk, b->block, i++);
        if (row_minus_inf(r, BMP_LEAF_FORM)) continue;
        // Entries are sorted, so after the first one not below the low key this comparison is no
        // longer needed.
        if (!started && below(r, BMP_LEAF_FORM)) continue;
        started = true;
        if (cmp_key_row(high, kh, r, BMP_LEAF_FORM, n) < 0) break;
        auto base = static_cast<long long>(lrow_pos(r));
        // Each map covers 64 positions, lowest bit first. With base 128 and byte 1 holding 5 (bits
        // 0 and 2), rows 136 and 138 are added. An all-zero map adds nothing.
        for (int k = 0; k < 8; k++) {
          uint8_t m = r[BMP_MAP_AT + k];
          for (int j = 0; m; j++, m = static_cast<uint8_t>(m >> 1))
            if (m & 1) out.add(base + 8 * k + j);
        }
      }
      release(b);
      return;
    }
    int child = sep_child(BMP_SHAPE, entry(s, blk, b->block, lo));
    release(b);
    // The step limit ends a descent through corrupt pages that point at each other; block 0 is the
    // root and can be nobody's child.
    if (++steps > 1000 || child < 1) blk_error(s, child);
    b = latch(s, child, LOCK_S, 0);
    blk = child;
  }
}

void bmplet_rebuild_nlblks(Store* s, uint8_t n, int sum, bool log) { rebuild_nlblks(BMP_SHAPE, s, n, sum, log); }

// Counts leaf entries, not rows: the minus-infinity entry and entries with an empty map count too,
// so a fresh tree gives 1. Leaves are latched one at a time, so changes made during the walk may
// or may not be counted.
int bmplet_get_irow_num(Store* s) {
  if (store_hot_blk(s) < 0) return 0;
  int count = 0, bpc = blks_per_chunk();
  for (int blk = 1, pages = 0; blk >= 1; pages++) {
    if (blk >= bpc || pages >= bpc) blk_error(s, blk);
    Buffer* b = latch(s, blk, LOCK_S, 0);
    count += blk_count(b->block);
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    blk = next;
  }
  return count;
}
