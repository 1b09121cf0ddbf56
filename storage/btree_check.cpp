// B-tree tablet operations outside single inserts and deletes: leaf counts
// and the order check, the existence test, the boundary keys, the bottom-up
// rebuild of the non-leaf levels after a bulk build, and the conversion of
// tablets kept in the older layout (a leaf chain from block 0).
#include <cstdio>
#include <vector>

#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/bitmap.h"
#include "storage/bitmap_page.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/ftlet.h"
#include "storage/ftlet_page.h"
#include "types/qvvar.h"

using namespace bt;

namespace {

// Calls fn(blk, block) for every leaf from block 1, with shared latches.
template <class F>
void walk_leaves(Store* s, F fn) {
  // A store has bpc blocks, so a walk that comes to one more leaf than that is in a looped chain
  // and ends in blk_error.
  int bpc = blks_per_chunk(), blk = 1;
  for (int leaves = 0;; leaves++) {
    if (leaves >= bpc) blk_error(s, blk);
    Buffer* b = latch(s, blk, LOCK_S, 0);
    fn(blk, b->block);
    // Read while the leaf is still latched: after the release a split may relink it. A value below
    // 1 ends the chain, as block 0 is the root and never a leaf.
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    if (next < 1) return;
    blk = next;
  }
}

// Three kinds of entries are passed by: the minus-infinity one, a dead slot whose position is all
// ones, and an entry marked gone that waits for its removal.
bool live(const uint8_t* r) { return !row_minus_inf(r, LEAF_FORM) && lrow_pos(r) != NO_ROW && !pos_gone(lrow_pos(r)); }

// The cells must come in cleared: a minus-infinity entry and a NULL column return or skip without
// touching them, so an old value would remain. Both callers run var_release on them first.
void set_cells(const uint8_t* r, QVVar* cells, int n) {
  if (row_minus_inf(r, LEAF_FORM)) return;
  for (int j = 0; j < n; j++) {
    int len;
    const uint8_t* p = row_col(r, LEAF_FORM, n, j, len);
    QVVar& c = cells[j];
    if (!p) continue;
    // Up to 8 bytes fit in the cell itself. Longer values go to a buffer the cell owns, flagged
    // VAR_OUTLINE, so the result outlives the leaf's latch.
    if (len <= 8) {
      memcpy(c.data.bytes, p, len);
      c.len = VAR_PRESENT | static_cast<uint32_t>(len);
      continue;
    }
    // The low 28 bits of cap are the buffer's size; the top four are flags and are carried over. A
    // 20-byte value gets a 40-byte buffer, which later values of up to 40 bytes reuse.
    if (!c.buf || static_cast<int>(c.cap & 0x0FFFFFFF) < len) {
      if (c.buf) mc_free(c.buf);
      c.buf = static_cast<char*>(mc_alloc(curr_mem(), 2 * len));
      c.cap = (c.cap & 0xF0000000u) | static_cast<uint32_t>(2 * len);
    }
    memcpy(c.buf, p, len);
    c.data.ptr = c.buf;
    c.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(len);
  }
}

// Takes over the X latch of b and ends it. The page must be complete, its next number included,
// since the copies and the redo log get the image as it stands here. A temporary store has
// neither.
void finish_page(Store* s, int blk, Buffer* b, bool log, bool mirror = true) {
  if (!store_is_temp(s)) {
    if (mirror) sync_block_data(s, static_cast<int16_t>(blk), b->block, log);
    if (log) b->lsn = xlog_reg_copy_blk(store_number(s), static_cast<int16_t>(blk), b->block);
  }
  release_changed(b);
}

Buffer* new_level_page(Store* s, int blk, int kind) {
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, kind, -1);
  return b;
}

}  // namespace

// An empty tablet gives 1, not 0, because its minus-infinity entry counts; slot_empty relies on
// this when it tests for at most 1.
int btlet_get_irow_num(Store* s) {
  int n = 0;
  walk_leaves(s, [&](int, const Block* b) { n += blk_count(b); });
  return n;
}

int btlet_check_irows(Store* s) {
  int n = 0;
  walk_leaves(s, [&](int blk, const Block* b) {
    for (int i = 0; i < blk_count(b); i++) n += live(entry(s, blk, b, i));
  });
  return n;
}

int tablet_check_irows(Store* s, const uint8_t* types, uint8_t n) {
  int kind = 0;
  if (store_hot_blk(s) >= 1) {
    BuffLatch first(latch_store_blk(s, 1, LOCK_S), REUSE_LAST);
    kind = blk_kind(first->block);
  }
  if (kind == BMP_LEAF) return bmplet_get_irow_num(s);
  if (kind == FT_LEAF) return static_cast<int>(ftlet_get_irow_num(s));
  return btlet_check_irows(s, types, n);
}

// The last live entry is kept as a copy in prev, so the order is also checked across leaf borders,
// where the earlier page is no longer latched. Equal keys pass. A fault is only printed and the
// entry still counts.
int btlet_check_irows(Store* s, const uint8_t* types, uint8_t n) {
  int count = 0;
  std::vector<uint8_t> prev;
  walk_leaves(s, [&](int blk, const Block* b) {
    for (int i = 0; i < blk_count(b); i++) {
      const uint8_t* r = entry(s, blk, b, i);
      if (!live(r)) continue;
      if (!prev.empty() && !row_minus_inf(prev.data(), LEAF_FORM) &&
          cmp_rows(r, LEAF_FORM, prev.data(), LEAF_FORM, types, n) < 0)
        printf("Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", store_gsto_no(s), blk, i);
      int len = row_len(r, LEAF_FORM);
      if (len < 0) len = -len;
      int slen = slot_len(slot_word(b, i));
      if (len == 0)
        printf("irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", store_gsto_no(s), store_number(s), blk, i);
      else if (len != slen)
        printf("irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", len, slen,
               store_gsto_no(s), store_number(s), blk, i);
      // The shorter length bounds the copy: an entry claiming 40 bytes in a 24-byte slot gives 24.
      // A length of 0 leaves prev empty, so the next live entry is not compared.
      prev.assign(r, r + std::min(len, slen));
      count++;
    }
  });
  return count;
}

int check_irow_exist(Store* s, const BtLRow* e, const uint8_t* types, uint8_t n) {
  int16_t blk;
  int slot;
  Buffer* b = find_entry(s, row_bytes(e), types, n, LOCK_S, blk, slot);
  if (!b) return 0;
  release(b);
  return 1;
}

namespace {

// The rightmost leaf, latched shared; its block number in blk.
Buffer* last_leaf(Store* s, int& blk) {
  // Goes down from block 0 by the last entry of each page, letting a page go before latching its
  // child. The step limit ends a descent that loops, and a child below 1 cannot be a lower page.
  blk = 0;
  Buffer* b = latch(s, 0, LOCK_S, 0);
  for (int steps = 0; blk_kind(b->block) != BT_LEAF;) {
    int child = nlrow_child(entry(s, blk, b->block, blk_count(b->block) - 1));
    release(b);
    if (++steps > 1000 || child < 1) blk_error(s, child);
    b = latch(s, child, LOCK_S, 0);
    blk = child;
  }
  return b;
}

}  // namespace

void btlet_get_max_val(uint32_t store_no, QVVar* cells, int n) {
  for (int j = 0; j < n; j++) var_release(&cells[j]);
  Store* s = get_store(store_no);
  if (!s) return;
  int blk;
  Buffer* b = last_leaf(s, blk);
  set_cells(entry(s, blk, b->block, blk_count(b->block) - 1), cells, n);
  release(b);
}

void btlet_end_positions(uint32_t store_no, bool high, std::vector<uint64_t>& out) {
  out.clear();
  Store* s = get_store(store_no);
  if (!s) return;
  int blk = 1;
  Buffer* b = high ? last_leaf(s, blk) : latch(s, 1, LOCK_S, 0);
  for (int i = 0; i < blk_count(b->block); i++) {
    const uint8_t* r = entry(s, blk, b->block, i);
    if (live(r)) out.push_back(lrow_pos(r));
  }
  release(b);
}

void btlet_get_min_val(uint32_t store_no, QVVar* cells, int n) {
  for (int j = 0; j < n; j++) var_release(&cells[j]);
  Store* s = get_store(store_no);
  if (!s) return;
  Buffer* b = latch(s, 1, LOCK_S, 0);
  const uint8_t* r = entry(s, 1, b->block, 0);
  // Slot 0 of the leftmost leaf normally holds the minus-infinity entry, so the smallest key is in
  // slot 1. When there is no slot 1, set_cells leaves the cells cleared.
  if (row_minus_inf(r, LEAF_FORM) && blk_count(b->block) > 1) r = entry(s, 1, b->block, 1);
  set_cells(r, cells, n);
  release(b);
}

void btlet_rebuild_nlblks(Store* s, int n, int sum, bool log) { rebuild_nlblks(BT_SHAPE, s, n, sum, log); }

// Each pass walks one level from block a and writes a separator per page into a new level above
// it, until that level is block 0 or, for a moving root, a level has a single page. sum is the
// size the separators of the coming level will take.
void bt::rebuild_nlblks(const TreeShape& t, Store* s, int n, int sum, bool log, bool mirror) {
  int a = t.moving_root ? 0 : 1, bs = g_blk_size;
  for (int level = 0; level < 100; level++) {
    wait_redo_barrier();
    int kind = level == 0 ? t.lower : t.upper;
    Buffer* low = latch(s, a, LOCK_X, 0);
    if (t.moving_root && blk_get<int16_t>(low->block, BLK_NEXT) < 1) {
      // The level's only page is the root.
      release(low);
      s->root_blk_no = static_cast<int16_t>(a);
      break;
    }
    // Block 0 becomes the root only if all separators fit with a tenth left free. With 8192-byte
    // blocks the tenth is 819, so sum must be below 7373 less BLK_HEAD_SIZE. The page-full test
    // below uses the same margin, so a correct sum never overflows block 0.
    int first = !t.moving_root && sum + bs / 10 < bs - BLK_HEAD_SIZE ? 0 : take_block(s, a);
    int cur_blk = first;
    Buffer* cur = new_level_page(s, cur_blk, kind);
    int new_sum = 0, low_blk = a;
    std::vector<uint8_t> sep;
    for (;;) {
      const uint8_t* r = entry(s, low_blk, low->block, 0);
      // The separator holds the child's block number besides the key, so it gets 8 bytes more than
      // the entry it is made from.
      sep.resize(slot_len(slot_word(low->block, 0)) + 8);
      int len = make_separator(t, r, level == 0, n, static_cast<int16_t>(low_blk), sep.data());
      if (bs / 10 + len + 4 >= blk_free(cur->block)) {
        // The next block is taken before the full page is finished, because its number must be in
        // the image that is logged and mirrored.
        int nb = take_block(s, cur_blk);
        blk_put<int16_t>(cur->block, BLK_NEXT, static_cast<int16_t>(nb));
        // The page's first entry will be its separator one level up, so its length and 4 slot
        // bytes go into the next pass's sum.
        new_sum += slot_len(slot_word(cur->block, 0)) + 4;
        finish_page(s, cur_blk, cur, log, mirror);
        cur_blk = nb;
        cur = new_level_page(s, cur_blk, kind);
      }
      blk_insert_tup(cur->block, sep.data(), static_cast<short>(len));
      int next = blk_get<int16_t>(low->block, BLK_NEXT);
      release(low);
      if (next < 1) break;
      low = latch(s, next, LOCK_X, 0);
      low_blk = next;
    }
    new_sum += slot_len(slot_word(cur->block, 0)) + 4;
    finish_page(s, cur_blk, cur, log, mirror);
    if (first == 0 && !t.moving_root) {
      s->root_blk_no = 0;
      break;
    }
    a = first;
    sum = new_sum;
  }
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    store_set_dirty(s);
    store_next_lsn(s);
  }
  if (mirror) sync_store_ctl(s);
  save_store_ctl(s, true, true);
}

// Moves the leaves to consecutive blocks from 1, which frees block 0 for the root. An old chain 0,
// 5, 3 becomes blocks 1, 2, 3 with next numbers 2, 3 and -1. The old pages are read from a copy in
// memory, since the new places overlap them.
void convert_btlet_format(Store* s, int n, bool mirror) {
  int bpc = blks_per_chunk(), bs = g_blk_size;
  std::vector<uint8_t> work(static_cast<size_t>(bpc) * bs);
  for (int b = 0; b < bpc; b++) {
    Buffer* buf = latch(s, b, LOCK_X, 0);
    memcpy(work.data() + static_cast<size_t>(b) * bs, buf->block, bs);
    memset(buf->block, 0, bs);
    release_changed(buf);
  }
  store_set_hot_blk(s, 0);
  s->root_blk_no = 0;
  int sum = 0, old = 0;
  for (int k = 1;; k++) {
    // Leaves may take blocks 1 to bpc - 1 only, so this also stops a looped old chain.
    if (k >= bpc || old < 0 || old >= bpc) blk_error(s, k < bpc ? k : bpc - 1);
    Block* img = reinterpret_cast<Block*>(work.data() + static_cast<size_t>(old) * bs);
    int old_next = blk_get<int16_t>(img, BLK_NEXT);
    store_set_hot_blk(s, static_cast<int16_t>(k));
    blk_put<int16_t>(img, BLK_NEXT, static_cast<int16_t>(old_next < 1 ? -1 : k + 1));
    const uint8_t* r = entry(s, k, img, 0);
    if (row_minus_inf(r, LEAF_FORM)) {
      // The separator of a minus-infinity entry takes 6 bytes and its slot 4.
      sum += 10;
    } else {
      std::vector<uint8_t> sep(row_len(r, LEAF_FORM) + 8);
      sum += make_nlrow(r, LEAF_FORM, n, static_cast<int16_t>(k), sep.data()) + 4;
    }
    if (mirror) sync_block_data(s, static_cast<int16_t>(k), img, true);
    Buffer* buf = latch(s, k, LOCK_X, 0);
    if (!store_is_temp(s)) buf->lsn = xlog_reg_copy_blk(store_number(s), static_cast<int16_t>(k), img);
    memcpy(buf->block, img, bs);
    release_changed(buf);
    if (old_next < 1) break;
    old = old_next;
  }
  btlet_rebuild_nlblks(s, n, sum, true);
}

namespace {

// Size one leaf's separator will take one level up (its entry and slot).
int leaf_estimate(const TreeShape& t, const Block* b, int n, Store* s, int blk) {
  // The separator is built only to learn its length and is then dropped; one of 20 bytes counts as
  // 24.
  const uint8_t* r = entry(s, blk, b, 0);
  // A separator may outgrow its entry: a full-text one has a 12-byte head
  // over the word, the empty low entry none.
  std::vector<uint8_t> sep(static_cast<size_t>(leaf_entry_len(t, r)) + 2 * static_cast<size_t>(n) + 16);
  return make_separator(t, r, true, n, static_cast<int16_t>(blk), sep.data()) + 4;
}

}  // namespace

void bt::load_begin(const TreeShape& t, BtLoad& L, Store* s, int n, bool log) {
  wait_redo_barrier();
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    store_set_dirty(s);
    store_next_lsn(s);
  }
  s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_TABLET_FULL);
  store_set_hot_blk(s, 1);
  // There is no root while the load runs; rebuild_nlblks sets it at the end.
  s->root_blk_no = -1;
  save_store_ctl(s, log, true);
  // The open leaf stays latched X between the calls, so a load must finish in btlet_load_end or
  // btlet_load_abort.
  L = BtLoad{&t, s, n, log, new_level_page(s, 1, t.leaf), 1, 0};
}

void btlet_load_begin(BtLoad& L, Store* s, int n, bool log) { load_begin(BT_SHAPE, L, s, n, log); }

void btlet_load_row(BtLoad& L, const uint8_t* e, int len) {
  // Closes the leaf when its free share is used up or the entry and its 4 slot bytes do not fit.
  // With fill_div 5 and 8192-byte blocks, that is once less than 1638 bytes are free.
  if (blk_free(L.cur->block) < g_blk_size / L.shape->fill_div || blk_free(L.cur->block) < len + 4) {
    int16_t nb = take_block(L.s, L.blk);
    blk_put<int16_t>(L.cur->block, BLK_NEXT, nb);
    L.sum += leaf_estimate(*L.shape, L.cur->block, L.n, L.s, L.blk);
    finish_page(L.s, L.blk, L.cur, L.log);
    // The leaf is already released: were the pointer kept, an error in the next two calls would
    // make btlet_load_abort release it again.
    L.cur = nullptr;
    wait_redo_barrier();
    L.cur = new_level_page(L.s, nb, L.shape->leaf);
    L.blk = nb;
  }
  blk_insert_tup(L.cur->block, e, static_cast<short>(len));
}

void btlet_load_end(BtLoad& L) {
  const TreeShape& t = *L.shape;
  if (blk_count(L.cur->block) == 0) {
    // An empty load: the tablet's first leaf gets the minus-infinity entry.
    uint8_t lf[32] = {};
    int len = t.lf.offs_at + 2;
    wr<uint64_t>(lf, NO_ROW);
    wr<int16_t>(lf + t.lf.len_at, static_cast<int16_t>(len));
    blk_insert_tup(L.cur->block, lf, static_cast<short>(len));
  }
  // btlet_load_row counts a leaf only when it closes it, so the last one is added here, before the
  // rebuild uses the sum.
  L.sum += leaf_estimate(t, L.cur->block, L.n, L.s, L.blk);
  finish_page(L.s, L.blk, L.cur, L.log);
  L.cur = nullptr;
  rebuild_nlblks(t, L.s, L.n, L.sum, L.log);
}

void btlet_load_abort(BtLoad& L) {
  if (L.cur) release(L.cur);
  L.cur = nullptr;
}
