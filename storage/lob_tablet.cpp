// Operations on one large-object tablet on the node of its copy: the page
// bitmap, index pages, the versioned control record and data pages with
// before images, and the mirror appliers that repeat them on a replica. Each
// change is one step under the store operation mutex: mirror call, store LSN
// on the block, redo record stamped on the buffer; the bytes change under the
// block's X latch.
#include "storage/lob_tablet.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"

// The bytes of a block left after its 12 reserved ones, split evenly and rounded down: with
// 8192-byte blocks and 4 pages, 8180 / 4 = 2045.
int lob_page_size() { return (g_blk_size - 12) / LOB_PAGES_PER_BLK; }
int lob_page_data() { return lob_page_size() - LOB_TUP_SIZE; }
// Entries are 8-byte positions after the header: a 2045-byte page holds 2029 / 8 = 253 of them,
// and the last 5 bytes stay unused.
int lob_idx_fanout() { return (lob_page_size() - LOB_TUP_SIZE) / 8; }

uint64_t lob_get_id48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | p[i];
  return v;
}

// Stores the low 48 bits, most significant byte first, as lob_get_id48 reads them: 258 ends in the
// bytes 1, 2. Higher bits are dropped.
void lob_put_id48(uint8_t* p, uint64_t id) {
  for (int i = 5; i >= 0; i--, id >>= 8) p[i] = static_cast<uint8_t>(id);
}

namespace {

// The thread's transaction while one is active, else null.
TransCtl* curr_trans() {
  Thd* t = curr_thd();
  TransCtl* c = t ? t->curr_trans : nullptr;
  return c && trans_id(c) ? c : nullptr;
}

// 0 without a transaction. Stored as a page's writer, 0 makes the change visible to all readers,
// since sees() takes it as never written.
uint64_t my_id() {
  TransCtl* c = curr_trans();
  return c ? trans_id(c) : 0;
}

// Writers a reader takes as not committed (LobUnseen), and whether a walk
// back over one of them stopped short.
thread_local const std::vector<uint64_t>* t_unseen = nullptr;
thread_local bool t_unseen_lost = false;

// Writer 0 is never listed, so a walk back always ends at a version that nobody is recorded as
// having written.
bool listed_unseen(uint64_t w) {
  if (!t_unseen || w == 0) return false;
  for (uint64_t u : *t_unseen)
    if (u == w) return true;
  return false;
}

// A walk back ended while its writer w was still unseen.
void stopped_at(uint64_t w) {
  if (listed_unseen(w)) t_unseen_lost = true;
}

// Whether the current transaction sees a change of writer w (0: never
// written, seen by all; no transaction: sees everything).
bool sees(uint64_t w) {
  TransCtl* c = curr_trans();
  // The list is asked first, so a listed writer stays unseen even when it has committed or when no
  // transaction is active.
  if (listed_unseen(w)) return false;
  return w == 0 || !c || w == trans_id(c) || trans_sees(c, w);
}

// Whether sees() judges other writers by what runs now (read committed, or
// no transaction) rather than by a snapshot.
bool judges_live() {
  TransCtl* c = curr_trans();
  return !c || trans_iso_level(c) == ISO_LEVEL_READ_COMMITTED;
}

// The row lock id of the record's holder (bytes 14-16, big-endian).
uint32_t ctl_holder(const uint8_t* rec) { return uint32_t{rec[14]} << 16 | uint32_t{rec[15]} << 8 | rec[16]; }

// A local lock of the store taken for the call, released on every way out.
class LobRowsLock {
 public:
  LobRowsLock(uint32_t no, LockT mode) : id_(make_lock_id(LK_STORE_ROWS, no)), mode_(mode) { lock(id_, mode_, -1); }
  ~LobRowsLock() { unlock(id_, mode_); }
  LobRowsLock(const LobRowsLock&) = delete;
  LobRowsLock& operator=(const LobRowsLock&) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};

// Store structure lock in IX, kept to the transaction's end.
void lock_struct(uint32_t no) { lock(make_lock_id(LK_STORE_STRUCT, no), LOCK_IX, -1); }

void bad_pos(Store* s, int blk) { qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, store_number(s), blk); }

// A position of this tablet with room for `need` bytes from its offset.
void check_pos(Store* s, uint64_t p, int need) {
  // Block 0 is the bitmap and never a page. The offset counts from the end of the header: with
  // 2045-byte pages, offset 2000 leaves room for 29 bytes and a need of 30 raises. A position of
  // another global store raises too.
  int blk = lob_pos_blk(p);
  int off = lob_pos_off(p);
  bool ok = blk >= 1 && blk < blks_per_chunk() && lob_pos_page(p) < LOB_PAGES_PER_BLK &&
            off + LOB_TUP_SIZE + need <= lob_page_size() && lob_pos_gsto(p) == store_gsto_no(s);
  if (!ok) bad_pos(s, blk);
}

// An index entry range of an index page.
void check_entries(Store* s, uint64_t p, int i, int n) {
  check_pos(s, lob_pos_base(p), 0);
  if (i < 0 || n < 0 || i + n > lob_idx_fanout()) bad_pos(s, lob_pos_blk(p));
}

uint8_t* page_of(Buffer* b, int page) { return blk_bytes(b->block) + lob_page_at(page); }

void set_page_kind(Buffer* b) {
  uint8_t* k = blk_bytes(b->block) + BLK_KIND;
  *k = static_cast<uint8_t>((*k & BLK_BACKUP_MARK) | LOB_PAGE_KIND);
}

// Stamps the next store LSN on the block. REQUIRES: the operation mutex.
uint64_t stamp(Store* s, Buffer* b) {
  QV_ASSERT(mutex_held_by_me(store_op_mutex(store_number(s))));
  // The caller holds the mutex from here until the redo record is registered, so the store's LSNs
  // are drawn and logged in the same order.
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  return lsn;
}

// Logs a record without a body. b->lsn takes the log position of the record, while the store's own
// LSN sits in the block itself. Temporary stores are not logged, and their buffer keeps its lsn.
template <class R>
void reg_fixed(Store* s, Buffer* b, R& r) {
  if (!store_is_temp(s)) b->lsn = reg_redo_item(&r, sizeof r);
}

// A record of a fixed head and a body, built in the current context.
void reg_with_body(Store* s, Buffer* b, const void* head, uint32_t head_len, const void* body, uint32_t body_len) {
  if (store_is_temp(s)) return;
  std::vector<uint8_t> r(head_len + body_len);
  memcpy(r.data(), head, head_len);
  if (body_len) memcpy(r.data() + head_len, body, body_len);
  b->lsn = reg_redo_item(r.data(), static_cast<uint32_t>(r.size()));
}

// REQUIRES: an active transaction, whose mutex covers the append. Returns the position of the
// item, which the changed header then keeps as the start of the walk back.
uint64_t write_undo(void* item, uint32_t len) {
  TransCtl* ctl = curr_trans();
  MutexGuard g(trans_op_mutex(ctl));
  return write_heap_undo(ctl, item, len);
}

// ---- Changes shared by the major copy and the mirror appliers. Each takes
// the latched block, changes it and publishes; mirror selects the call to
// the copies (the major copy only).

void change_alloc_byte(Store* s, Buffer* b, int32_t free, int j, uint8_t v, bool mirror) {
  // v and free are the state after the change, not a difference, so a copy or a replay can simply
  // store them. REQUIRES: block 0 latched X.
  uint8_t* d = blk_bytes(b->block);
  d[LOB_BMP_BITS + j] = v;
  blk_put<uint32_t>(b->block, LOB_BMP_FREE, static_cast<uint32_t>(free));
  MutexGuard g(store_op_mutex(store_number(s)));
  if (mirror) sync_lob_alloc_info(s, free, j, v);
  XAllocLob r{};
  r.h.type = XT_ALLOC_LOB;
  r.h.lsn = stamp(s, b);
  r.store = store_number(s);
  r.free_pages = static_cast<uint16_t>(free);
  r.byte_no = static_cast<uint16_t>(j);
  r.value = v;
  reg_fixed(s, b, r);
}

// Index pages get no undo item.
void change_init_meta(Store* s, Buffer* b, uint64_t p, bool mirror) {
  set_page_kind(b);
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    if (mirror) sync_loblet_init_meta(s, p);
    XInitLobMeta r{};
    r.h.type = XT_INIT_LOB_META;
    r.h.lsn = stamp(s, b);
    r.store = store_number(s);
    r.blk = static_cast<int16_t>(lob_pos_blk(p));
    r.page = static_cast<int16_t>(lob_pos_page(p));
    reg_fixed(s, b, r);
  }
  // Zeroes the page header as well as the entries: writer 0 is seen by everybody, and an entry of
  // 0 means no page. The redo record holds no bytes, as its replay does the same memset.
  memset(page_of(b, lob_pos_page(p)), 0, lob_page_size());
}

// Writes entries i to i + n - 1 in place, without undo and without touching the page header, so a
// reader gets the new positions whatever its snapshot.
void change_idx(Store* s, Buffer* b, uint64_t p, int i, const uint64_t* in, int n, bool mirror) {
  set_page_kind(b);
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    if (mirror) sync_set_lob_idx(s, p, i, in, n);
    XLobIdx r{};
    r.h.type = XT_SET_LOB_IDX;
    r.h.lsn = stamp(s, b);
    r.store = store_number(s);
    r.blk = static_cast<int16_t>(lob_pos_blk(p));
    r.page = static_cast<int16_t>(lob_pos_page(p));
    r.first = i;
    r.count = n;
    reg_with_body(s, b, &r, sizeof r, in, 8u * static_cast<uint32_t>(n));
  }
  if (n > 0) memcpy(page_of(b, lob_pos_page(p)) + LOB_TUP_SIZE + 8 * i, in, 8u * static_cast<uint32_t>(n));
}

// Saves the caller's record into the latched first page. Without undo the
// stored versioned head (undo position, writer, lock id, length) stays: the
// change is then only of pages and index tops, which no reader's version
// depends on, and the chain to the committed version is kept.
void change_ctl(Store* s, Buffer* b, LobCtl* ctl, int flags, bool mirror) {
  // The control record lives in the data area of the LOB's first page, so the record itself tells
  // where it is saved.
  uint64_t p = ctl->pos[0];
  uint8_t* rec = page_of(b, lob_pos_page(p)) + LOB_TUP_SIZE;
  if (flags & LOB_NO_UNDO) {
    // The copy goes from the page to the caller: its undo position, writer, lock id and length are
    // replaced by the stored ones, and a length changed only in ctl is lost here.
    memcpy(ctl, rec, LOB_CTL_VERSIONED);
  } else {
    UndoLobCtl u{};
    u.u.type = UT_LOB_CTL;
    u.store = store_number(s);
    u.blk = static_cast<int16_t>(lob_pos_blk(p));
    u.page = static_cast<int16_t>(lob_pos_page(p));
    // The old head must be saved before the new undo position and writer are set. It holds the
    // previous undo position, which links the versions into a chain.
    memcpy(u.saved, rec, LOB_CTL_VERSIONED);
    ctl->undo_pos = static_cast<int64_t>(write_undo(&u, sizeof u));
    lob_put_id48(ctl->writer, my_id());
  }
  set_page_kind(b);
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    if (mirror) sync_loblet_save_lob_ctl(s, ctl, flags);
    XLobCtl r{};
    r.h.type = XT_SET_LOB_CTL;
    r.h.lsn = stamp(s, b);
    r.store = store_number(s);
    r.blk = static_cast<int16_t>(lob_pos_blk(p));
    r.page = static_cast<int16_t>(lob_pos_page(p));
    r.ctl = *ctl;
    reg_fixed(s, b, r);
  }
  memcpy(rec, ctl, LOB_CTL_SIZE);
}

// Writes `share` bytes at the position's offset of the latched page. With
// undo the page header takes the item's position; keep_undo leaves it as it
// is (on_sync_set_lob_data); otherwise it becomes -1.
void change_data(Store* s, Buffer* b, uint64_t p, const char* bytes, int share, int flags, bool mirror, bool last,
                 bool keep_undo = false) {
  int page = lob_pos_page(p), off = lob_pos_off(p);
  uint8_t* pg = page_of(b, page);
  // The old header goes into the undo item before it is changed. A page header has room for one
  // undo position only, so earlier changes are reached through the header saved in each item.
  LobTup tup;
  memcpy(&tup, pg, sizeof tup);
  if (!(flags & LOB_NO_UNDO)) {
    std::vector<uint8_t> item(sizeof(UndoLobData) + static_cast<size_t>(share));
    auto* u = reinterpret_cast<UndoLobData*>(item.data());
    u->u.type = UT_LOB_DATA;
    u->store = store_number(s);
    u->blk = static_cast<int16_t>(lob_pos_blk(p));
    u->page = static_cast<int16_t>(page);
    u->off = static_cast<int16_t>(off);
    u->len = static_cast<int16_t>(share);
    u->tup = tup;
    memcpy(item.data() + sizeof(UndoLobData), pg + LOB_TUP_SIZE + off, share);
    tup.undo_pos = static_cast<int64_t>(write_undo(item.data(), static_cast<uint32_t>(item.size())));
  } else if (!keep_undo) {
    // No before image exists, so a reader that does not see this writer has to stop here and keeps
    // the bytes as they stand.
    tup.undo_pos = -1;
  }
  lob_put_id48(tup.writer, my_id());
  set_page_kind(b);
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    // Copies get the bytes and flags but not the header, which holds an undo position of this
    // node. A replica that keeps undo writes its own item and takes that position.
    if (mirror) sync_write_lob_data(s, p, bytes, share, flags, last);
    XLobData r{};
    r.h.type = XT_LOB_DATA;
    r.h.lsn = stamp(s, b);
    r.store = store_number(s);
    r.blk = static_cast<int16_t>(lob_pos_blk(p));
    r.page = static_cast<int16_t>(page);
    r.off = static_cast<int16_t>(off);
    r.len = static_cast<int16_t>(share);
    r.tup = tup;
    reg_with_body(s, b, &r, sizeof r, bytes, static_cast<uint32_t>(share));
  }
  memcpy(pg, &tup, sizeof tup);
  memcpy(pg + LOB_TUP_SIZE + off, bytes, share);
}

// The one block latched at a time by a walk over pages, released on every
// way out.
class BlockRun {
 public:
  BlockRun(Store* s, LockT mode) : s_(s), mode_(mode) {}
  ~BlockRun() { drop(); }
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;
  // Returns the latched block, taking a new latch only when the block number changes, so
  // neighbouring pages of one block share it. The old latch is dropped first, so two are never
  // held at once; the pointer is good until the next block or drop().
  Buffer* at(int blk) {
    if (blk != blk_) {
      drop();
      b_ = latch_store_blk(s_, blk, mode_);
      blk_ = blk;
    }
    return b_;
  }
  // Resets both fields, so a second call does nothing, and if the next latch raises, the
  // destructor has nothing left to release.
  void drop() {
    if (b_) unlock_buff(b_, mode_ == LOCK_X ? REUSE_SOONER : REUSE_LATER);
    b_ = nullptr;
    blk_ = -1;
  }

 private:
  Store* s_;
  LockT mode_;
  Buffer* b_ = nullptr;
  int blk_ = -1;
};

// Bitmap byte and bit of a page.
int bmp_byte(uint64_t p) { return (lob_pos_blk(p) - 1) / 2; }
// Odd blocks use the low half of the byte, even ones the high half: block 7 page 1 is byte 3 bit
// 1, block 8 page 1 is byte 3 bit 5. loblet_alloc_blks turns a bit back into a position by the
// same rule.
int bmp_bit(uint64_t p) { return lob_pos_page(p) + (lob_pos_blk(p) % 2 == 0 ? 4 : 0); }

}  // namespace

void loblet_init_bmp(Store* s) {
  uint32_t no = store_number(s);
  // The row lock is taken only when a transaction is active, and released here on both ways out
  // instead of being kept to the transaction's end.
  bool locked = curr_trans() != nullptr;
  if (locked) lock(make_lock_id(LK_STORE_ROWS, no), LOCK_X, -1);
  try {
    BuffLatch b(latch_store_blk(s, 0, LOCK_X, BUF_NEW), REUSE_SOONER);
    blk_bytes(b->block)[BLK_KIND] = LOB_BMP_KIND;
    {
      MutexGuard g(store_op_mutex(no));
      XInitLobBmp r{};
      r.h.type = XT_INIT_LOB_BMP;
      r.h.lsn = stamp(s, b.get());
      r.store = no;
      reg_fixed(s, b.get(), r);
    }
    uint32_t pages = static_cast<uint32_t>(LOB_PAGES_PER_BLK * (blks_per_chunk() - 1));
    blk_put<uint32_t>(b->block, LOB_BMP_PAGES, pages);
    blk_put<uint32_t>(b->block, LOB_BMP_FREE, pages);
    // The last byte's high half stands for a block past the end of the chunk. Marking it taken
    // keeps the search from handing it out, and the free count above leaves it out as well.
    blk_bytes(b->block)[LOB_BMP_BITS + blks_per_chunk() / 2 - 1] = 0xF0;
  } catch (...) {
    if (locked) unlock(make_lock_id(LK_STORE_ROWS, no), LOCK_X);
    throw;
  }
  if (locked) unlock(make_lock_id(LK_STORE_ROWS, no), LOCK_X);
}

// Takes the first free pages in bitmap order, at most n of them. A full tablet is no error: the
// call returns 0 with got below n, so the caller must look at got and try elsewhere for the rest.
int loblet_alloc_blks(Store* s, uint64_t* out, int n, int& got) {
  got = 0;
  wait_redo_barrier();
  uint32_t no = store_number(s);
  LobRowsLock l(no, LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  BuffLatch b(latch_store_blk(s, 0, LOCK_X), REUSE_SOONER);
  uint8_t* bits = blk_bytes(b->block) + LOB_BMP_BITS;
  auto free = static_cast<int32_t>(blk_get<uint32_t>(b->block, LOB_BMP_FREE));
  uint32_t gsto = store_gsto_no(s);
  for (int j = 0; j < blks_per_chunk() / 2 && got < n && free > 0; j++) {
    uint8_t v = bits[j];
    if (v == 0xFF) continue;
    uint8_t nv = v;
    for (int bit = 0; bit < 8 && got < n; bit++) {
      if (nv & (1u << bit)) continue;
      nv = static_cast<uint8_t>(nv | (1u << bit));
      // Bit 5 of byte 3 gives block 8, page 1: the upper four bits belong to block 2 * j + 2 and
      // the low two bits of the number are the page.
      out[got++] = lob_pos(gsto, bit < 4 ? 2 * j + 1 : 2 * j + 2, bit & 3);
    }
    // Counts the bits newly set: going from 0xF1 to 0xFF takes 8 - 5 = 3 pages off the free count.
    free -= __builtin_popcount(nv) - __builtin_popcount(v);
    change_alloc_byte(s, b.get(), free, j, nv, true);
  }
  return 0;
}

int loblet_free_blks(Store* s, const uint64_t* pos, int n) {
  uint32_t no = store_number(s);
  LobRowsLock l(no, LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  // All positions are checked before the first change, so a bad one raises with the bitmap
  // untouched.
  for (int i = 0; i < n; i++) check_pos(s, lob_pos_base(pos[i]), 0);
  if (n <= 0) return 0;
  BuffLatch b(latch_store_blk(s, 0, LOCK_X), REUSE_SOONER);
  uint8_t* bits = blk_bytes(b->block) + LOB_BMP_BITS;
  auto free = static_cast<int32_t>(blk_get<uint32_t>(b->block, LOB_BMP_FREE));
  for (int i = 0; i < n;) {
    int j = bmp_byte(pos[i]);
    uint8_t v = bits[j];
    uint8_t nv = v;
    // Neighbours in the list that share a byte are cleared together and give one change and one
    // redo record. A list out of order still works but makes more records. The first position
    // always matches j, so the outer loop moves on.
    for (; i < n && bmp_byte(pos[i]) == j; i++) nv = static_cast<uint8_t>(nv & ~(1u << bmp_bit(pos[i])));
    // Pages that were already free change nothing, are not counted twice and are not logged.
    if (nv == v) continue;
    free += __builtin_popcount(v) - __builtin_popcount(nv);
    change_alloc_byte(s, b.get(), free, j, nv, true);
  }
  return 0;
}

int loblet_init_meta(Store* s, uint64_t pos) {
  wait_redo_barrier();
  LobRowsLock l(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  check_pos(s, lob_pos_base(pos), 0);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  change_init_meta(s, b.get(), lob_pos_base(pos), true);
  return 0;
}

// Reads one entry; 0 is an entry without a page. out is also 0 with NOT_MAJOR, so the return value
// must be checked first.
int loblet_get_lob_meta_idx(Store* s, uint64_t pos, int i, int64_t& out) {
  out = 0;
  if (!store_is_major(s)) return err::NOT_MAJOR;
  check_entries(s, pos, i, 1);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_S), REUSE_LATER);
  memcpy(&out, page_of(b.get(), lob_pos_page(pos)) + LOB_TUP_SIZE + 8 * i, 8);
  return 0;
}

int loblet_get_lob_idx(Store* s, uint64_t pos, int i, uint64_t* out, int n) {
  if (!store_is_major(s)) return err::NOT_MAJOR;
  check_entries(s, pos, i, n);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_S), REUSE_LATER);
  memcpy(out, page_of(b.get(), lob_pos_page(pos)) + LOB_TUP_SIZE + 8 * i, 8u * static_cast<uint32_t>(n));
  return 0;
}

// The row lock in IX lets writers on the major copy work side by side, with the block latch
// ordering them, while it shuts out holders of the X mode such as loblet_init_bmp.
int loblet_reg_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n) {
  wait_redo_barrier();
  LobRowsLock l(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  check_entries(s, pos, i, n);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  change_idx(s, b.get(), lob_pos_base(pos), i, in, n, true);
  return 0;
}

int loblet_open_lob(Store* s, int64_t id, LobCtl& ctl, bool for_change) {
  auto p = static_cast<uint64_t>(id);
  uint32_t no = store_number(s);
  lock_struct(no);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  // A LOB id is the position of its first page, so an offset in it means a wrong id.
  if (lob_pos_off(p) != 0) bad_pos(s, lob_pos_blk(p));
  check_pos(s, p, LOB_CTL_SIZE);
  int blk = lob_pos_blk(p), page = lob_pos_page(p);
  if (!for_change) {
    {
      BuffLatch b(latch_store_blk(s, blk, LOCK_S), REUSE_LATER);
      memcpy(&ctl, page_of(b.get(), page) + LOB_TUP_SIZE, LOB_CTL_SIZE);
    }
    // The holder as it stood before any judgement of a writer: lob_read
    // checks it again after its pages (see lob_read_view_holds).
    uint32_t holder = ctl_holder(reinterpret_cast<const uint8_t*>(&ctl));
    // Only a reader that judges writers by what runs now needs the later check. HELD notes that
    // the holder was running at this moment, so its end can be noticed; a snapshot reader gets 0.
    uint8_t view = judges_live() ? LOB_VIEW_LIVE | (lob_holder_running(holder) ? LOB_VIEW_HELD : 0) : 0;
    // Back through the saves the reader does not see; the walk reads only
    // the copy, so no latch is held over the undo reads.
    uint64_t w = lob_get_id48(ctl.writer);
    while (!sees(w)) {
      if (ctl.undo_pos == -1) {
        stopped_at(w);
        break;
      }
      uint64_t u = static_cast<uint64_t>(ctl.undo_pos);
      uint32_t len = 0;
      // The writer is passed with the position, and the type and length are checked before the
      // saved head is used. When the item cannot be used, ctl stays at the last version reached
      // and the loss is noted.
      UndoItem* it = undo_item_at(u, w, len);
      bool ok = it && it->type == UT_LOB_CTL && len >= sizeof(UndoLobCtl);
      if (ok) memcpy(&ctl, reinterpret_cast<UndoLobCtl*>(it)->saved, LOB_CTL_VERSIONED);
      if (it) mc_free(it);
      if (!ok) {
        stopped_at(w);
        break;
      }
      w = lob_get_id48(ctl.writer);
    }
    // The walk also replaced the lock id with that of an older version. The holder read at first
    // goes back in, because loblet_read_view_holds compares it with the one stored then.
    ctl.lock_id[0] = static_cast<uint8_t>(holder >> 16);
    ctl.lock_id[1] = static_cast<uint8_t>(holder >> 8);
    ctl.lock_id[2] = static_cast<uint8_t>(holder);
    ctl.unused1[0] = view;
    return 0;
  }
  TransCtl* me = curr_trans();
  QV_ASSERT(me);
  uint64_t self = trans_id(me);
  uint32_t my_lock = static_cast<uint32_t>(self & 0xFFFFFF);
  // The opener's own row lock is what later openers wait for.
  lock(trans_row_lock_id(self), LOCK_X, -1);
  BlockRun b(s, LOCK_X);
  for (;;) {
    const uint8_t* rec = page_of(b.at(blk), page) + LOB_TUP_SIZE;
    uint32_t holder = ctl_holder(rec);
    if (holder == my_lock || !lob_holder_running(holder)) break;
    // The latch must not be held while waiting, as the holder needs this block to save or roll
    // back. After the wait the record is read again, since another opener may have taken it.
    b.drop();
    // Not held (a stale id whose bit another transaction shares): taken over.
    if (wait_row_lock(holder) == 1) break;
  }
  // The earlier pointer is void once the latch was dropped, so the record is located again under
  // the latch now held.
  uint8_t* rec = page_of(b.at(blk), page) + LOB_TUP_SIZE;
  uint64_t w = lob_get_id48(rec + 8);
  // Above level 1 the transaction works on a snapshot, and changing a record whose last writer it
  // cannot see would overwrite an unseen change. It raises before the holder is written.
  if (trans_iso_level(me) > 1 && !sees(w)) {
    b.drop();
    qv_raise(ERR_ERROR, err::SERIALIZE_FAIL);
  }
  rec[14] = static_cast<uint8_t>(my_lock >> 16);
  rec[15] = static_cast<uint8_t>(my_lock >> 8);
  rec[16] = static_cast<uint8_t>(my_lock);
  memcpy(&ctl, rec, LOB_CTL_SIZE);
  if (!sees(w)) ctl.length = 0;
  return 0;
}

// Keeps a pointer to the caller's vector, which must outlive the object. The former list and lost
// mark are saved so that such objects can nest on one thread.
LobUnseen::LobUnseen(const std::vector<uint64_t>& writers) : prev_(t_unseen), prev_lost_(t_unseen_lost) {
  t_unseen = &writers;
  t_unseen_lost = false;
}

LobUnseen::~LobUnseen() {
  t_unseen = prev_;
  t_unseen_lost = prev_lost_;
}

// To be asked while the object lives, as the destructor puts the outer mark back.
bool LobUnseen::lost() const { return t_unseen_lost; }

bool lob_unseen_listed() { return t_unseen && !t_unseen->empty(); }

// Several ids share a mask bit, so true may be due to another transaction, while a clear bit means
// that the holder is not running. This is why loblet_open_lob still handles a wait that finds no
// lock.
bool lob_holder_running(uint32_t holder) {
  uint32_t bit = holder % (TRANS_MASK_BYTES * 8);
  return holder != 0 && (act_trans_masks[bit / 8] & (1u << (bit % 8)));
}

int loblet_read_view_holds(Store* s, const LobCtl& ctl, bool& holds) {
  holds = true;
  // A view without the LIVE mark comes from a snapshot and cannot be overtaken, so holds stays
  // true and the page is not read.
  if ((ctl.unused1[0] & ~LOB_VIEW_HELD) != LOB_VIEW_LIVE) return 0;
  if (!store_is_major(s)) return err::NOT_MAJOR;
  uint64_t p = ctl.pos[0];
  if (lob_pos_off(p) != 0) bad_pos(s, lob_pos_blk(p));
  check_pos(s, p, LOB_CTL_SIZE);
  uint32_t now;
  {
    BuffLatch b(latch_store_blk(s, lob_pos_blk(p), LOCK_S), REUSE_LATER);
    now = ctl_holder(page_of(b.get(), lob_pos_page(p)) + LOB_TUP_SIZE);
  }
  // The view fails when another transaction became the holder or when the holder that ran at the
  // open has ended. A holder that was already idle at the open and is still named leaves it valid.
  holds = now == ctl_holder(reinterpret_cast<const uint8_t*>(&ctl)) &&
          (!(ctl.unused1[0] & LOB_VIEW_HELD) || lob_holder_running(now));
  return 0;
}

// Walks from the stored record back to the version in ctl and lists the writers on the way, newest
// first. With saves by 30, 30 and 20 above the wanted one, later is 30, 20 and found is true. If
// the chain breaks or is too long, found stays false and later holds only a part.
int loblet_ctl_writers_since(Store* s, const LobCtl& ctl, std::vector<uint64_t>& later, bool& found) {
  constexpr int kVersionsMax = 64;
  later.clear();
  found = false;
  if (!store_is_major(s)) return err::NOT_MAJOR;
  uint64_t p = ctl.pos[0];
  if (lob_pos_off(p) != 0) bad_pos(s, lob_pos_blk(p));
  check_pos(s, p, LOB_CTL_SIZE);
  LobCtl at;
  {
    BuffLatch b(latch_store_blk(s, lob_pos_blk(p), LOCK_S), REUSE_LATER);
    memcpy(&at, page_of(b.get(), lob_pos_page(p)) + LOB_TUP_SIZE, LOB_CTL_VERSIONED);
  }
  uint64_t want = lob_get_id48(ctl.writer);
  for (int steps = 0; steps <= kVersionsMax; steps++) {
    uint64_t w = lob_get_id48(at.writer);
    // The writer alone is not enough, as one transaction may save the record several times; the
    // undo position tells those saves apart.
    if (w == want && at.undo_pos == ctl.undo_pos) {
      found = true;
      return 0;
    }
    if (at.undo_pos == -1) return 0;
    if (later.empty() || later.back() != w) later.push_back(w);
    auto u = static_cast<uint64_t>(at.undo_pos);
    uint32_t len = 0;
    UndoItem* it = undo_item_at(u, w, len);
    bool ok = it && it->type == UT_LOB_CTL && len >= sizeof(UndoLobCtl);
    if (ok) memcpy(&at, reinterpret_cast<UndoLobCtl*>(it)->saved, LOB_CTL_VERSIONED);
    if (it) mc_free(it);
    if (!ok) return 0;
  }
  return 0;
}

int loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags) {
  wait_redo_barrier();
  lock_struct(store_number(s));
  if (!store_is_major(s)) return err::NOT_MAJOR;
  uint64_t p = ctl->pos[0];
  if (lob_pos_off(p) != 0) bad_pos(s, lob_pos_blk(p));
  check_pos(s, p, LOB_CTL_SIZE);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(p), LOCK_X), REUSE_SOONER);
  change_ctl(s, b.get(), ctl, flags, true);
  return 0;
}

namespace {

// The share of each position and the check of all of them, before a latch.
std::vector<int> shares_of(Store* s, const uint64_t* pos, int n, int len) {
  std::vector<int> out;
  int left = len;
  for (int i = 0; i < n && left > 0; i++) {
    int off = lob_pos_off(pos[i]);
    if (i > 0 && off != 0) bad_pos(s, lob_pos_blk(pos[i]));
    int room = lob_page_data() - off;
    if (room <= 0) bad_pos(s, lob_pos_blk(pos[i]));
    int share = left < room ? left : room;
    check_pos(s, pos[i], share);
    out.push_back(share);
    left -= share;
  }
  return out;
}

}  // namespace

int loblet_write_data(Store* s, const uint64_t* pos, int n, const char* bytes, int len, int& written, int flags) {
  written = 0;
  wait_redo_barrier();
  lock_struct(store_number(s));
  if (!store_is_major(s)) return err::NOT_MAJOR;
  std::vector<int> shares = shares_of(s, pos, n, len);
  BlockRun b(s, LOCK_X);
  for (size_t i = 0; i < shares.size(); i++) {
    // The last flag goes to the copies with the final share only. written counts the finished
    // shares, so it is also the offset of the next one in bytes.
    change_data(s, b.at(lob_pos_blk(pos[i])), pos[i], bytes + written, shares[i], flags, true, i + 1 == shares.size());
    written += shares[i];
  }
  return 0;
}

int loblet_read_data(Store* s, const uint64_t* pos, int n, char* out, int len) {
  std::vector<int> shares = shares_of(s, pos, n, len);
  BlockRun b(s, LOCK_S);
  int done = 0;
  for (size_t i = 0; i < shares.size(); i++) {
    const uint8_t* pg = page_of(b.at(lob_pos_blk(pos[i])), lob_pos_page(pos[i]));
    int off = lob_pos_off(pos[i]);
    memcpy(out + done, pg + LOB_TUP_SIZE + off, shares[i]);
    LobTup tup;
    memcpy(&tup, pg, sizeof tup);
    // The current bytes are copied first and then patched in place, as an undo item may cover only
    // a part of the range.
    if (!sees(lob_get_id48(tup.writer))) read_lob_bi_data(out + done, &tup, off, shares[i]);
    done += shares[i];
  }
  return done;
}

// REQUIRES: out holds the page's current bytes of the range. Before images are laid over it from
// newest to oldest until a visible writer is reached, so where they overlap the oldest one applied
// stays.
void read_lob_bi_data(char* out, const LobTup* tup, int off, int len) {
  uint64_t w = lob_get_id48(tup->writer);
  int64_t u = tup->undo_pos;
  while (!sees(w)) {
    if (u == -1) return stopped_at(w);
    uint64_t at = static_cast<uint64_t>(u);
    uint32_t ilen = 0;
    UndoItem* it = undo_item_at(at, w, ilen);
    if (!it) return stopped_at(w);
    const auto* d = reinterpret_cast<const UndoLobData*>(it);
    bool ok = it->type == UT_LOB_DATA && ilen >= sizeof(UndoLobData) && d->len >= 0 &&
              ilen >= sizeof(UndoLobData) + static_cast<uint32_t>(d->len);
    if (ok) {
      // Only the overlap is copied. For a range at 100 of 50 bytes and an item at 120 of 100, from
      // is 120 and to is 150: the item's first 30 bytes go to out + 20.
      int from = d->off > off ? d->off : off;
      int to = d->off + d->len < off + len ? d->off + d->len : off + len;
      if (from < to) memcpy(out + (from - off), reinterpret_cast<const char*>(d + 1) + (from - d->off), to - from);
      // An item outside the range copies nothing, but its saved header still leads to the next
      // older change.
      u = d->tup.undo_pos;
      w = lob_get_id48(d->tup.writer);
    }
    mc_free(it);
    if (!ok) return stopped_at(w);
  }
}

// ---- Mirror appliers.

namespace {

bool is_replica(Store* s) { return store_state(s) == STO_REPLICA; }

}  // namespace

void on_sync_lob_alloc_info(Store* s, int free_pages, int byte_no, uint8_t value) {
  wait_redo_barrier();
  // X here, where the major copy takes IX: changes repeated on the replica go one at a time. The
  // state is checked only under the lock, and a copy that is no longer a replica is left alone.
  LobRowsLock l(store_number(s), LOCK_X);
  if (!is_replica(s)) return;
  if (byte_no < 0 || byte_no >= blks_per_chunk() / 2) bad_pos(s, 0);
  BuffLatch b(latch_store_blk(s, 0, LOCK_X), REUSE_SOONER);
  change_alloc_byte(s, b.get(), free_pages, byte_no, value, false);
}

void on_sync_loblet_init_meta(Store* s, uint64_t pos) {
  wait_redo_barrier();
  LobRowsLock l(store_number(s), LOCK_X);
  if (!is_replica(s)) return;
  check_pos(s, lob_pos_base(pos), 0);
  // The appliers pass mirror as false, so a repeated change is not sent on to further copies. It
  // still gets an LSN and a redo record of this store.
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  change_init_meta(s, b.get(), lob_pos_base(pos), false);
}

void on_sync_loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags) {
  wait_redo_barrier();
  lock_struct(store_number(s));
  if (!is_replica(s)) return;
  check_pos(s, ctl->pos[0], LOB_CTL_SIZE);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(ctl->pos[0]), LOCK_X), REUSE_SOONER);
  // With undo, the replica saves its own old head and sets ctl's undo position to its own item, so
  // the sender's position is not stored here.
  change_ctl(s, b.get(), ctl, flags, false);
}

void on_sync_reg_lob_idx(Store* s, uint64_t pos, int i, const uint64_t* in, int n) {
  wait_redo_barrier();
  LobRowsLock l(store_number(s), LOCK_X);
  if (!is_replica(s)) return;
  check_entries(s, pos, i, n);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  change_idx(s, b.get(), lob_pos_base(pos), i, in, n, false);
}

int on_sync_write_lob_data(Store* s, uint64_t pos, const char* bytes, int len, int flags) {
  wait_redo_barrier();
  lock_struct(store_number(s));
  // A copy that is not a replica changes nothing and answers with bits of its store flags, while 0
  // is the answer after a write.
  if (!is_replica(s)) return store_flags(s) & 0x60;
  check_pos(s, pos, len);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  change_data(s, b.get(), pos, bytes, len, flags, false, false);
  return 0;
}

void on_sync_set_lob_data(Store* s, uint64_t pos, const char* bytes, int len) {
  wait_redo_barrier();
  lock_struct(store_number(s));
  if (!is_replica(s)) return;
  check_pos(s, pos, len);
  BuffLatch b(latch_store_blk(s, lob_pos_blk(pos), LOCK_X), REUSE_SOONER);
  // Sets the bytes without an undo item but keeps the undo position already in the page header.
  // The writer becomes the current transaction.
  change_data(s, b.get(), pos, bytes, len, LOB_NO_UNDO, false, false, true);
}
