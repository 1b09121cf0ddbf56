// Appliers of bitmap tablet changes: replay of the redo records 70-76 at
// recovery, and the mirror appliers that repeat the major copy's changes on
// a replica, each writing the replica's own record. Records 71-74 replay as
// the B-tree tablet's 41-44 over the bitmap shape; 75 and 76 change one bit
// and leave the page LSN, so replaying them twice changes nothing more.
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/bitmap.h"
#include "storage/bitmap_internal.h"
#include "storage/buffer_cache.h"
#include "storage/store.h"
#include "storage/wal.h"

using namespace bt;

namespace {

bool is_bmp_page(const Block* b) { return is_tree_page(BMP_SHAPE, blk_kind(b) & 0x7F); }

// Bit 64 would address map byte 8, which is already the entry's length field, so numbers outside 0
// to 63 are refused before the entry is touched.
void check_bit(Store* s, int blk, int bit) {
  if (bit < 0 || bit > 63) blk_error(s, blk);
}

// Replays one bit change without stamping the page. With a page LSN of 5, a set at 10 and a clear
// at 11 both apply, and a second replay runs both again in the same order and ends in the same
// state. A store that is found but not replayable counts as handled and returns 1.
int replay_bit(XItem* item, bool set) {
  const auto* r = reinterpret_cast<const XBmpBit*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  Buffer* b = latch(s, r->blk, LOCK_X, 0);
  bool changed = false;
  // The page must still be a bitmap page and older than the record. A page stamped by a later
  // change already contains this bit change and may have its entries in other slots.
  if (is_bmp_page(b->block) && blk_get<uint64_t>(b->block, BLK_LSN) < r->head.lsn) {
    check_bit(s, r->blk, r->bit);
    uint8_t* e = bit_entry(s, r->blk, b->block, r->slot);
    if (set) bmp_set(e, r->bit);
    else bmp_clr(e, r->bit);
    changed = true;
  }
  if (changed) release_changed(b);
  else release(b);
  // This also runs when the page was skipped, because the store's counter has to cover the record
  // either way.
  raise_counter(s, r->head.lsn);
  return 1;
}

// The replica of store_no, or null when the store is not one (nothing to
// do); 847 when there is no such store.
Store* replica(uint32_t store_no) {
  // The wait comes before the lookup, so the store and its state are read only after the barrier
  // has been passed.
  wait_redo_barrier();
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return store_state(s) == STO_REPLICA ? s : nullptr;
}

// The copy's LSN step for a changed page: stamped and, unless temporary,
// logged by reg(lsn), whose position goes to the buffer.
template <class Reg>
void log_change(Store* s, Buffer* b, Reg reg) {
  // Taking the LSN and registering the record under one mutex keeps records logged through here in
  // LSN order for the store. The page is stamped before reg runs, so a record that copies page
  // bytes carries the new LSN.
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  if (store_is_temp(s)) return;
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  b->lsn = reg(lsn);
}

// Both checks come before log_change, so a bad bit or slot leaves neither a record nor a stepped
// LSN. The record holds only numbers, so it can be registered before the bit itself changes; the X
// latch covers both.
void change_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit, bool set) {
  Store* s = replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  check_bit(s, blk, bit);
  uint8_t* e = bit_entry(s, blk, b->block, slot);
  log_change(s, b, [&](uint64_t lsn) {
    return reg_bit_rec(set ? XT_BMP_SET_BIT : XT_BMP_CLR_BIT, lsn, store_no, blk, slot, bit);
  });
  if (set) bmp_set(e, bit);
  else bmp_clr(e, bit);
  release_changed(b);
}

}  // namespace

// ---- Replay.

int redo_bmp_init(XItem* item) {
  const auto* r = reinterpret_cast<const XBmpInit*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  {
    MutexGuard g(store_op_mutex(r->store_no));
    bmp_init_tree(s, false, false, r->head.lsn);
  }
  return 1;
}

int redo_bmp_root(XItem* item) { return replay_root(BMP_SHAPE, item); }
int redo_bmplet_insert(XItem* item) { return replay_insert(BMP_SHAPE, item); }
int redo_bmplet_split1(XItem* item) { return replay_split1(BMP_SHAPE, item); }
int redo_bmplet_split2(XItem* item) { return replay_split2(BMP_SHAPE, item); }
int redo_bmp_set_bit(XItem* item) { return replay_bit(item, true); }
int redo_bmp_clr_bit(XItem* item) { return replay_bit(item, false); }

// ---- Mirror appliers.

void on_sync_bmplet_init(uint32_t store_no) {
  Store* s = replica(store_no);
  if (!s) return;
  MutexGuard g(store_op_mutex(store_no));
  // The replica logs its own record 70 but does not mirror the change onwards. The LSN argument 0
  // means the store's counter steps instead of taking a record's LSN.
  bmp_init_tree(s, true, false, 0);
}

// The record is registered before the entry goes in, so everything that could make the insert
// raise is tested first. A slot equal to the count is allowed and appends. With 100 bytes free, a
// length of 95 passes and 96 is refused, one byte stricter than blk_insert_nth_tup_i.
void on_sync_bmplet_insert(uint32_t store_no, int16_t blk, int16_t slot, const BmpLRow* entry_row, int len) {
  Store* s = replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  if (!is_bmp_page(b->block) || slot < 0 || slot > blk_count(b->block) || len < BMP_LEAF_MINUS_INF_LEN ||
      len >= blk_free(b->block) - 4)
    blk_error(s, blk);
  const uint8_t* e = row_bytes(entry_row);
  log_change(s, b, [&](uint64_t lsn) { return xlog_reg_bmplet_insert(lsn, store_no, blk, slot, e, len); });
  blk_insert_nth_tup_i(b->block, slot, e, len);
  release_changed(b);
}

void on_sync_bmplet_split_insert(uint32_t store_no, VStack& path, int16_t blk, int16_t slot,
                                 const BmpLRow* entry_row, int, int n) {
  Store* s = replica(store_no);
  if (!s) return;
  Buffer* leaf = latch(s, blk, LOCK_X, 0);
  // The split takes over the latched leaf and releases it with every other buffer, so nothing is
  // released here.
  bmp_split_insert(s, path, blk, slot, leaf, entry_row, n);
}

void on_sync_bmplet_set_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit) {
  change_bit(store_no, blk, slot, bit, true);
}

void on_sync_bmplet_clr_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit) {
  change_bit(store_no, blk, slot, bit, false);
}

// Repeats the left half of a split: entries 0 to kept - 1 stay, the rest go, and the page links to
// next. The record needs no row bytes, since the kept entries can be rebuilt from the page itself.
void on_sync_bmplet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t kept) {
  Store* s = replica(store_no);
  if (!s) return;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  if (kept < 0 || kept > blk_count(b->block)) blk_error(s, blk);
  // Formatting zeroes the block, so the entries are read back from this copy. Inserting them in
  // slot order also packs them from the header on.
  std::vector<uint8_t> copy(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
  const Block* old = reinterpret_cast<const Block*>(copy.data());
  blk_format(b->block, blk_kind(old) & 0x7F, next);
  for (int i = 0; i < kept; i++)
    blk_insert_tup(b->block, entry(s, blk, old, i), static_cast<short>(slot_len(slot_word(old, i))));
  log_change(s, b, [&](uint64_t lsn) {
    XBmpSplit1 r{};
    r.head.type = XT_BMPLET_SPLIT1;
    r.head.lsn = lsn;
    r.store_no = store_no;
    r.blk = blk;
    r.next = next;
    r.kept = kept;
    return reg_redo_item(&r, sizeof r);
  });
  release_changed(b);
}

void on_sync_bmplet_split2(uint32_t store_no, int16_t blk, const uint8_t* head, int n1, const uint8_t* slots,
                           int n2) {
  Store* s = replica(store_no);
  if (!s) return;
  // Comparing n2 with the room left after n1 keeps the two pieces from overlapping. In an
  // 8192-byte block, an n1 of 8000 allows an n2 of at most 192.
  if (n1 < BLK_HEAD_SIZE || n2 < 0 || n1 > g_blk_size || n2 > g_blk_size - n1) blk_error(s, blk);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  // The first piece is the block header plus rows, the second the slot directory, which ends at
  // the block end. The gap between them is not written and relies on the new page being zero.
  memcpy(blk_bytes(b->block), head, n1);
  memcpy(blk_bytes(b->block) + g_blk_size - n2, slots, n2);
  log_change(s, b, [&](uint64_t lsn) {
    std::vector<uint8_t> buf(static_cast<size_t>(n1 + n2) + XBT_SPLIT2_EXTRA);
    auto* r = reinterpret_cast<XBmpSplit2*>(buf.data());
    r->head.type = XT_BMPLET_SPLIT2;
    r->head.lsn = lsn;
    r->store_no = store_no;
    r->blk = blk;
    r->n1 = static_cast<uint16_t>(n1);
    r->n2 = static_cast<uint16_t>(n2);
    // The head is taken from the block and not from the argument, because log_change has just put
    // this copy's LSN there in place of the one received.
    memcpy(r->bytes, blk_bytes(b->block), n1);
    memcpy(r->bytes + n1, slots, n2);
    return reg_redo_item(buf.data(), static_cast<uint32_t>(buf.size()));
  });
  release_changed(b);
  store_set_hot_blk(s, blk);
  save_store_ctl(s, true, false);
}
