// Replay of the large-object tablets' redo records and the undo appliers of
// items 108 and 109. Replay writes what the record carries whatever the
// block's LSN, except the bitmap byte (36), which keeps the LSN rule; undo
// restores the saved bytes and logs the restoration as a forward change.
#include "storage/lob_redo.h"

#include <cstring>
#include <vector>

#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/lob_tablet.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

// Block 0 holds the bitmap, so a record of a page may only name blocks from 1 up. Replay and undo
// compute addresses inside the latched block from these numbers, so they are checked before any
// latch.
bool page_ok(int blk, int page) { return blk >= 1 && blk < blks_per_chunk() && page >= 0 && page < LOB_PAGES_PER_BLK; }
// Offsets count from the end of the page header, so the limit is the data area and not the whole
// page.
bool range_ok(int off, int len) { return off >= 0 && len >= 0 && off + len <= lob_page_data(); }

// The kind is set again by every page record, as replay may meet a block that was not yet marked
// as holding pages. The bits under BLK_BACKUP_MARK are kept.
void set_page_kind(Buffer* b) {
  uint8_t* k = blk_bytes(b->block) + BLK_KIND;
  *k = static_cast<uint8_t>((*k & BLK_BACKUP_MARK) | LOB_PAGE_KIND);
}

uint8_t* page_of(Buffer* b, int page) { return blk_bytes(b->block) + lob_page_at(page); }

// Common frame: the store (0 when absent; a free or dropped copy: 1,
// nothing changed), the block latched X, `apply` run (it answers whether it
// changed the block, which then takes the record's LSN), then the store's
// counter moved up to the record's LSN. A record naming a block or page
// outside the tablet answers 0.
template <class F>
int replay(const XItem* h, uint32_t store, int blk, bool whole_block, F apply) {
  Store* s = get_store(store);
  if (!s) return 0;
  int st = store_state(s);
  if (st == STO_FREE || st == STO_DROPPED) return 1;
  if (blk < 0 || blk >= blks_per_chunk()) return 0;
  uint64_t lsn = h->lsn;
  {
    // Only the bitmap format passes BUF_NEW, because it rewrites the whole block. The other
    // records change part of a block and need its present bytes.
    BuffLatch b(latch_store_blk(s, blk, LOCK_X, whole_block ? BUF_NEW : 0), REUSE_SOONER);
    // When apply answers false the block is unchanged and keeps its own LSN.
    if (apply(b.get())) blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  }
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  // The counter only moves up: at 70, a record with 60 leaves it and one with 80 makes it 80.
  // Going back would let stamp hand out an LSN that is already used.
  if (s->lsn < lsn) s->lsn = lsn;
  return 1;
}

// The undo appliers' store: absent or neither major nor replica gives null.
Store* undo_store(uint32_t no) {
  Store* s = get_store(no);
  if (!s) return nullptr;
  int st = store_state(s);
  return st == STO_MAJOR || st == STO_REPLICA ? s : nullptr;
}

// REQUIRES: the store operation mutex. The LSN put on the block is returned so that the redo
// record of the same change carries the same number.
uint64_t stamp(Store* s, Buffer* b) {
  QV_ASSERT(mutex_held_by_me(store_op_mutex(store_number(s))));
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

}  // namespace

int redo_init_lob_bmp(XItem* item) {
  auto* r = reinterpret_cast<XInitLobBmp*>(item);
  return replay(item, r->store, 0, true, [&](Buffer* b) {
    memset(b->block, 0, g_blk_size);
    blk_bytes(b->block)[BLK_KIND] = LOB_BMP_KIND;
    uint32_t pages = static_cast<uint32_t>(LOB_PAGES_PER_BLK * (blks_per_chunk() - 1));
    blk_put<uint32_t>(b->block, LOB_BMP_PAGES, pages);
    blk_put<uint32_t>(b->block, LOB_BMP_FREE, pages);
    // A byte covers two blocks, four pages each. The last byte's high half would be the block just
    // past the chunk, so its bits are set for good and never allocated.
    blk_bytes(b->block)[LOB_BMP_BITS + blks_per_chunk() / 2 - 1] = 0xF0;
    return true;
  });
}

int redo_init_lob_meta(XItem* item) {
  auto* r = reinterpret_cast<XInitLobMeta*>(item);
  if (!page_ok(r->blk, r->page)) return 0;
  return replay(item, r->store, r->blk, false, [&](Buffer* b) {
    set_page_kind(b);
    memset(page_of(b, r->page), 0, lob_page_size());
    return true;
  });
}

int redo_alloc_lob(XItem* item) {
  auto* r = reinterpret_cast<XAllocLob*>(item);
  if (r->byte_no >= blks_per_chunk() / 2) return 0;
  return replay(item, r->store, 0, false, [&](Buffer* b) {
    // The byte and the free count are absolute values, so an older record must not overwrite a
    // newer state: with the block at LSN 50, a record at 40 is skipped, and so is one at 50.
    if (blk_lsn(b->block) >= r->h.lsn) return false;
    blk_bytes(b->block)[LOB_BMP_BITS + r->byte_no] = r->value;
    blk_put<uint32_t>(b->block, LOB_BMP_FREE, r->free_pages);
    return true;
  });
}

int redo_set_lob_ctl(XItem* item) {
  auto* r = reinterpret_cast<XLobCtl*>(item);
  if (!page_ok(r->blk, r->page)) return 0;
  return replay(item, r->store, r->blk, false, [&](Buffer* b) {
    set_page_kind(b);
    memcpy(page_of(b, r->page) + LOB_TUP_SIZE, &r->ctl, LOB_CTL_SIZE);
    return true;
  });
}

int redo_set_lob_idx(XItem* item) {
  auto* r = reinterpret_cast<XLobIdx*>(item);
  // The entries must fit in one index page, since the copy below takes first and count as they
  // are.
  if (!page_ok(r->blk, r->page) || r->first < 0 || r->count < 0 || r->first + r->count > lob_idx_fanout()) return 0;
  return replay(item, r->store, r->blk, false, [&](Buffer* b) {
    set_page_kind(b);
    memcpy(page_of(b, r->page) + LOB_TUP_SIZE + 8 * r->first, r + 1, 8u * static_cast<uint32_t>(r->count));
    return true;
  });
}

int redo_lob_data(XItem* item) {
  auto* r = reinterpret_cast<XLobData*>(item);
  if (!page_ok(r->blk, r->page) || !range_ok(r->off, r->len)) return 0;
  return replay(item, r->store, r->blk, false, [&](Buffer* b) {
    set_page_kind(b);
    uint8_t* pg = page_of(b, r->page);
    // The header comes from the record too, so the page gets back its writer and undo position
    // together with the bytes.
    memcpy(pg, &r->tup, sizeof r->tup);
    memcpy(pg + LOB_TUP_SIZE + r->off, r + 1, r->len);
    return true;
  });
}

int undo_lob_ctl(UndoItem* item) {
  auto* u = reinterpret_cast<UndoLobCtl*>(item);
  Store* s = undo_store(u->store);
  if (!s) return 1;
  if (!page_ok(u->blk, u->page)) return 0;
  BuffLatch b(latch_store_blk(s, u->blk, LOCK_X), REUSE_SOONER);
  uint8_t* rec = page_of(b.get(), u->page) + LOB_TUP_SIZE;
  // Only the versioned head goes back. The page positions behind it stay as they are now, so pages
  // added since the save remain reachable from the record.
  memcpy(rec, u->saved, LOB_CTL_VERSIONED);
  MutexGuard g(store_op_mutex(store_number(s)));
  uint64_t lsn = stamp(s, b.get());
  if (store_is_temp(s)) return 1;
  XLobCtl r{};
  r.h.type = XT_SET_LOB_CTL;
  r.h.lsn = lsn;
  r.store = store_number(s);
  r.blk = u->blk;
  r.page = u->page;
  // Record 37 replays as a whole control record, so the restored head is logged together with the
  // current rest of the record.
  memcpy(&r.ctl, rec, LOB_CTL_SIZE);
  b->lsn = reg_redo_item(&r, sizeof r);
  return 1;
}

int undo_lob_data(UndoItem* item) {
  auto* u = reinterpret_cast<UndoLobData*>(item);
  Store* s = undo_store(u->store);
  if (!s) return 1;
  if (!page_ok(u->blk, u->page) || !range_ok(u->off, u->len)) return 0;
  BuffLatch b(latch_store_blk(s, u->blk, LOCK_X), REUSE_SOONER);
  uint8_t* pg = page_of(b.get(), u->page);
  // The old header names the previous writer and its undo item, so readers can go on walking back
  // from the restored page.
  memcpy(pg, &u->tup, sizeof u->tup);
  memcpy(pg + LOB_TUP_SIZE + u->off, u + 1, u->len);
  MutexGuard g(store_op_mutex(store_number(s)));
  uint64_t lsn = stamp(s, b.get());
  if (store_is_temp(s)) return 1;
  // The body follows the 44-byte head: restoring 100 bytes logs 144.
  std::vector<uint8_t> rec(sizeof(XLobData) + static_cast<size_t>(u->len));
  auto* r = reinterpret_cast<XLobData*>(rec.data());
  r->h.type = XT_LOB_DATA;
  r->h.lsn = lsn;
  r->store = store_number(s);
  r->blk = u->blk;
  r->page = u->page;
  r->off = u->off;
  r->len = u->len;
  r->tup = u->tup;
  memcpy(rec.data() + sizeof(XLobData), u + 1, u->len);
  b->lsn = reg_redo_item(rec.data(), static_cast<uint32_t>(rec.size()));
  return 1;
}

void init_lob_undo() {
  set_undo_applier(UT_LOB_CTL, undo_lob_ctl);
  set_undo_applier(UT_LOB_DATA, undo_lob_data);
}
