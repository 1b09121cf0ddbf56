// Replay of the B-tree tablet's redo records 40-45. Records 42, 43 and 45
// change a page only when its LSN is below theirs; 40, 41 and 44 rebuild
// their pages whole. Every applied record stamps its pages with its own LSN
// and raises the store's counter to it, never lowering it.
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/btree_page.h"
#include "storage/btree_redo.h"
#include "storage/store.h"

using namespace bt;

// The comparison and the store sit under one mutex, so two threads raising the counter cannot
// overwrite the higher value with the lower. With the counter at 90, a record of LSN 80 leaves it
// at 90 and one of 100 moves it to 100. The store is marked dirty either way.
void bt::raise_counter(Store* s, uint64_t lsn) {
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  if (s->lsn < lsn) s->lsn = lsn;
}

namespace {


// The page comes back latched exclusive, without entries and not yet stamped: the caller inserts,
// writes the LSN and then releases it as changed.
Buffer* fresh_page(Store* s, int16_t blk, int kind, int16_t next) {
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, kind, next);
  return b;
}

}  // namespace

// Rebuilds the two-page empty tree: block 0 is the root, whose single entry leads to the empty
// leaf in block 1. The result is 0 when the store does not exist, and 1 when the record was
// applied or the store is not to be replayed.
int redo_btlet_init(XItem* item) {
  const auto* r = reinterpret_cast<const XBtInit*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  uint64_t lsn = r->head.lsn;
  Buffer* root = fresh_page(s, 0, BT_LOWER, -1);
  Buffer* leaf = fresh_page(s, 1, BT_LEAF, -1);
  // Bytes 0-1 hold child 1 and bytes 2-3 the length 6. Bytes 4-5 stay zero, and a first key offset
  // of zero is what row_minus_inf tests for.
  uint8_t nl[NLEAF_MINUS_INF_LEN] = {};
  wr<int16_t>(nl, 1);
  wr<int16_t>(nl + 2, NLEAF_MINUS_INF_LEN);
  // The same form for a leaf: the position NO_ROW in bytes 0-7, the length 12 in bytes 8-9 and a
  // zero offset in bytes 10-11. Look-ups pass over such an entry.
  uint8_t lf[LEAF_MINUS_INF_LEN] = {};
  wr<uint64_t>(lf, NO_ROW);
  wr<int16_t>(lf + 8, LEAF_MINUS_INF_LEN);
  blk_insert_tup(root->block, nl, sizeof nl);
  blk_insert_tup(leaf->block, lf, sizeof lf);
  blk_put<uint64_t>(root->block, BLK_LSN, lsn);
  blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
  release_changed(root);
  release_changed(leaf);
  store_set_hot_blk(s, 1);
  s->root_blk_no = 0;
  s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_TABLET_FULL);
  raise_counter(s, lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_btlet_root(XItem* item) { return replay_root(BT_SHAPE, item); }
int redo_btlet_insert(XItem* item) { return replay_insert(BT_SHAPE, item); }
int redo_btlet_split1(XItem* item) { return replay_split1(BT_SHAPE, item); }
int redo_btlet_split2(XItem* item) { return replay_split2(BT_SHAPE, item); }

int bt::replay_root(const TreeShape& t, XItem* item) {
  RootRec r = read_root_rec(t, item);
  Store* s = get_store(r.store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  // Each entry must reach past its child number or its first key offset, depending on the shape,
  // or reading those fields would run beyond the entry. Both together must also fit a page. This
  // is checked before the page is reformatted.
  int least = t.nleaf_len ? t.child_at + 2 : t.nf.offs_at + 2;
  if (r.len1 < least || r.len2 < least || r.len1 + r.len2 > g_blk_size) blk_error(s, 0);
  // The root names its right child as next, as the split wrote it, so a
  // replayed root is the same page byte for byte.
  Buffer* b = fresh_page(s, 0, t.upper, sep_child(t, r.rows + r.len1));
  blk_insert_tup(b->block, r.rows, static_cast<short>(r.len1));
  blk_insert_tup(b->block, r.rows + r.len1, static_cast<short>(r.len2));
  blk_put<uint64_t>(b->block, BLK_LSN, item->lsn);
  release_changed(b);
  raise_counter(s, item->lsn);
  return 1;
}

int bt::replay_insert(const TreeShape& t, XItem* item) {
  InsertRec r = read_insert_rec(t, item);
  // replay_page finds and latches the page; the lambda holds just the change itself. A slot equal
  // to the entry count is valid here and appends, whereas set_pos needs a slot that exists.
  return replay_page(t, r.store_no, r.blk, item->lsn, [&](Store* s, Block* b) {
    if (r.slot < 0 || r.slot > blk_count(b)) blk_error(s, r.blk);
    // A row that does not fit means the page is not the one the record
    // was made on.
    if (r.len < 0 || r.len >= blk_free(b) - 4) blk_error(s, r.blk);
    blk_insert_nth_tup_i(b, r.slot, r.row, r.len);
  });
}

int bt::replay_split1(const TreeShape& t, XItem* item) {
  const auto* r = reinterpret_cast<const XBtSplit1*>(item);
  return replay_page(t, r->store_no, r->blk, r->head.lsn,
                     [&](Store* s, Block* b) { cut_page(s, r->blk, b, r->kept, r->next); });
}

// Keeps the first entries of a page and drops the rest: with kept = 3 of 5, slots 0 to 2 are put
// back in order. The whole page is wiped on the way, its LSN included, so stamping belongs after
// this call.
void bt::cut_page(Store* s, int16_t blk, Block* b, int kept, int16_t next) {
  if (kept < 0 || kept > blk_count(b)) blk_error(s, blk);
  // The entries are read from this copy, because the page they came from is cleared before they
  // are inserted again.
  std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(b), reinterpret_cast<uint8_t*>(b) + g_blk_size);
  const Block* old = reinterpret_cast<const Block*>(copy.data());
  int kind = blk_kind(old) & 0x7F;
  memset(b, 0, g_blk_size);
  blk_format_zeroed(b, kind, next);
  for (int i = 0; i < kept; i++) {
    uint32_t w = slot_word(old, i);
    if (w & (SLOT_DELETED | SLOT_OV)) blk_error(s, blk);
    blk_insert_tup(b, blk_bytes(old) + slot_off(w), static_cast<short>(slot_len(w)));
  }
}

int bt::replay_split2(const TreeShape&, XItem* item) {
  const auto* r = reinterpret_cast<const XBtSplit2*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  // n1 is tested first, so the room left for n2 cannot be negative in the second test.
  if (r->n1 > g_blk_size || r->n2 > g_blk_size - r->n1) blk_error(s, r->blk);
  Buffer* b = latch(s, r->blk, LOCK_X, BUF_NEW);
  memcpy(blk_bytes(b->block), r->bytes, r->n1);
  // The slot directory ends at the page's last byte. With 8192-byte pages and n2 = 400 it starts
  // at byte 7792.
  memcpy(blk_bytes(b->block) + g_blk_size - r->n2, r->bytes + r->n1, r->n2);
  blk_put<uint64_t>(b->block, BLK_LSN, r->head.lsn);
  release_changed(b);
  // The hot block number only goes up here: a record for block 9 leaves a value of 12 alone.
  if (store_hot_blk(s) < r->blk) store_set_hot_blk(s, r->blk);
  raise_counter(s, r->head.lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_btlet_set_pos(XItem* item) {
  const auto* r = reinterpret_cast<const XBtSetPos*>(item);
  return replay_page(BT_SHAPE, r->store_no, r->blk, r->head.lsn, [&](Store* s, Block* b) {
    if (r->slot < 0 || r->slot >= blk_count(b)) blk_error(s, r->blk);
    uint32_t w = slot_word(b, r->slot);
    if (w & (SLOT_DELETED | SLOT_OV)) blk_error(s, r->blk);
    // Overwrites the eight position bytes in place; the key, the entry's length and its slot stay
    // as they are.
    lrow_set_pos(blk_bytes(b) + slot_off(w), r->pos);
  });
}

int redo_btlet_del(XItem* item) {
  const auto* r = reinterpret_cast<const XBtDel*>(item);
  return replay_page(BT_SHAPE, r->store_no, r->blk, r->head.lsn, [&](Store* s, Block* b) {
    if (r->slot < 0 || r->slot >= blk_count(b)) return;
    uint32_t w = slot_word(b, r->slot);
    // Entries never sit in deleted or overflow slots: such a slot is a
    // corrupt page, not a row to mark.
    if (w & (SLOT_DELETED | SLOT_OV)) blk_error(s, r->blk);
    // The entry in slot 0 stays on the page with its key, and its position becomes NO_ROW, which
    // look-ups do not return. Entries in higher slots are taken out.
    if (r->slot == 0)
      lrow_set_pos(blk_bytes(b) + slot_off(w), NO_ROW);
    else
      blk_delete_nth_tup_i(b, r->slot);
  });
}

// ---- Mirror appliers: the major copy's changes repeated on a replica, each
// written to the copy's own log.

namespace {

// The replica of store_no, or null when the store is not one (nothing to
// do); 847 when there is no such store.
Store* bt_replica(uint32_t store_no) {
  wait_redo_barrier();
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return store_state(s) == STO_REPLICA ? s : nullptr;
}

bool is_bt_page(const Block* b) { return is_tree_page(BT_SHAPE, blk_kind(b) & 0x7F); }

// The copy's LSN step for a changed page: stamped and, unless temporary,
// logged by reg(lsn), whose position goes to the buffer.
template <class Reg>
void bt_log_change(Store* s, Buffer* b, Reg reg) {
  // Held until reg has returned, so drawing the LSN and writing the record are one step and a
  // store's records enter the log in LSN order. reg therefore runs with this mutex held and must
  // not take it again.
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  if (store_is_temp(s)) return;
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  b->lsn = reg(lsn);
}

// Releases b and raises 329 for it.
[[noreturn]] void refuse_page(Store* s, Buffer* b, int blk) {
  // blk_error does not return, so the latch has to be given up first.
  release(b);
  blk_error(s, blk);
}

}  // namespace

void on_sync_btlet_init(uint32_t store_no) {
  Store* s = bt_replica(store_no);
  if (!s) return;
  btlet_init_root_page(s, true, false);
}

void on_sync_btlet_insert(uint32_t store_no, int16_t blk, int16_t slot, const BtLRow* entry_row, int len) {
  Store* s = bt_replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  const uint8_t* e = row_bytes(entry_row);
  // All checks come before the record is written, since replay_insert applies the same slot and
  // space limits and would fail on a bad record. With 100 bytes free, a row of 95 passes and one
  // of 96 is refused. The length passed in must also equal the one stored in the entry.
  if (!e || !is_bt_page(b->block) || blk_kind(b->block) != BT_LEAF || slot < 0 || slot > blk_count(b->block) ||
      len < LEAF_MINUS_INF_LEN || len >= blk_free(b->block) - 4 || row_len(e, LEAF_FORM) != len)
    refuse_page(s, b, blk);
  bt_log_change(s, b, [&](uint64_t lsn) { return xlog_reg_btlet_insert(lsn, store_no, blk, slot, e, len); });
  blk_insert_nth_tup_i(b->block, slot, e, len);
  release_changed(b);
}

void on_sync_btlet_split_insert(uint32_t store_no, VStack& path, int16_t blk, int16_t slot, const BtLRow* entry_row,
                                int n) {
  wait_redo_barrier();
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  // The replica state is read after this lock is taken, which is why bt_replica, testing it
  // without the lock, is not used here.
  StoreLock x(store_no, LOCK_X);
  if (store_state(s) != STO_REPLICA) return;
  // top counts integers, not pairs, so it must be even and at most 80.
  if (!entry_row || path.top < 0 || path.top > 2 * VSTACK_PAIRS || (path.top & 1)) blk_error(s, blk);
  Buffer* leaf = latch(s, blk, LOCK_X, 0);
  if (blk_kind(leaf->block) != BT_LEAF || slot < 1 || slot > blk_count(leaf->block)) refuse_page(s, leaf, blk);
  // The leaf is passed on still latched and is not released here, so btlet_split_insert takes over
  // the latch.
  btlet_split_insert(s, path, blk, slot, leaf, entry_row, n);
}

void on_sync_btlet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t kept) {
  Store* s = bt_replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  if (!is_bt_page(b->block) || kept < 0 || kept > blk_count(b->block)) refuse_page(s, b, blk);
  // The cut comes before the log call because it clears the page LSN that bt_log_change then
  // stamps. The exclusive latch covers both steps. cut_page may still raise on a deleted or
  // overflow slot, and the latch must not outlive that.
  try {
    cut_page(s, blk, b->block, kept, next);
  } catch (...) {
    release(b);
    throw;
  }
  bt_log_change(s, b, [&](uint64_t lsn) {
    XBtSplit1 r{};
    r.head.type = XT_BTLET_SPLIT1;
    r.head.lsn = lsn;
    r.store_no = store_no;
    r.blk = blk;
    r.next = next;
    r.kept = kept;
    return reg_redo_item(&r, sizeof r);
  });
  release_changed(b);
}

void on_sync_btlet_split2(uint32_t store_no, int16_t blk, const uint8_t* head, int n1, const uint8_t* slots, int n2) {
  Store* s = bt_replica(store_no);
  if (!s) return;
  // Slot words are four bytes each, so n2 must be a multiple of 4: 12 bytes are three slots. A
  // null slots pointer is accepted when n2 is 0.
  if (!head || n1 < BLK_HEAD_SIZE || n2 < 0 || (n2 & 3) || n1 > g_blk_size || n2 > g_blk_size - n1 ||
      (n2 && !slots))
    blk_error(s, blk);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  memset(blk_bytes(b->block), 0, g_blk_size);
  memcpy(blk_bytes(b->block), head, n1);
  if (n2) memcpy(blk_bytes(b->block) + g_blk_size - n2, slots, n2);
  bt_log_change(s, b, [&](uint64_t lsn) {
    // The registered size is 32 more than the two parts, while the struct's head takes 26, so six
    // zero bytes trail the data. With n1 = 2000 and n2 = 400 the record is 2432 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(n1 + n2) + XBT_SPLIT2_EXTRA);
    auto* r = reinterpret_cast<XBtSplit2*>(buf.data());
    r->head.type = XT_BTLET_SPLIT2;
    r->head.lsn = lsn;
    r->store_no = store_no;
    r->blk = blk;
    r->n1 = static_cast<uint16_t>(n1);
    r->n2 = static_cast<uint16_t>(n2);
    // Copied from the page and not from head: bt_log_change stamps the page before it calls this,
    // so the logged bytes carry the replica's own LSN.
    memcpy(r->bytes, blk_bytes(b->block), n1);
    memcpy(r->bytes + n1, blk_bytes(b->block) + g_blk_size - n2, n2);
    return reg_redo_item(buf.data(), static_cast<uint32_t>(buf.size()));
  });
  release_changed(b);
  {
    // bt_log_change has let go of this mutex by now, so it is taken again for the hot block.
    MutexGuard g(store_op_mutex(store_no));
    store_set_hot_blk(s, blk);
  }
  save_store_ctl(s, true, false);
}

void on_sync_btlet_delete(uint32_t store_no, int16_t blk, int16_t slot) {
  Store* s = bt_replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  if (!is_bt_page(b->block)) refuse_page(s, b, blk);
  // Checked before the record is written: a record of a slot without an
  // entry would stop the copy's own recovery.
  if (slot < 0 || slot >= blk_count(b->block) || (slot_word(b->block, slot) & (SLOT_DELETED | SLOT_OV))) {
    release(b);
    qv_raise(ERR_SYSEX, err::EMP_IDX_ROW);
  }
  bt_log_change(s, b, [&](uint64_t lsn) {
    XBtDel r{};
    r.head.type = XT_BTLET_DEL;
    r.head.lsn = lsn;
    r.store_no = store_no;
    r.blk = blk;
    r.slot = slot;
    return reg_redo_item(&r, sizeof r);
  });
  // The same rule for slot 0 as in redo_btlet_del, so that replaying the replica's log gives the
  // page made here.
  if (slot > 0) blk_delete_nth_tup_i(b->block, slot);
  else lrow_set_pos(blk_bytes(b->block) + slot_off(slot_word(b->block, 0)), NO_ROW);
  release_changed(b);
}
