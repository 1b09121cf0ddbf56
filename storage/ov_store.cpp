// Row overflow stores: the table of overflow stores, their free lists of
// blocks, the chains of pieces that rows keep in them, and the replay of the
// overflow records. A piece's record is registered under the owner's store
// operation mutex with the block's new LSN, so replay under the block-LSN rule
// rebuilds the block; a block handed to an owner is re-initialised by replay
// with LSN 0, so every later piece record of it applies again in order.
#include "storage/ov_store.h"
#include "storage/ov_redo.h"
#include "storage/row_pos.h"

#include <pthread.h>

#include <cstring>
#include <vector>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/row_image.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/view_row.h"
#include "storage/wal.h"

namespace {


// Overflow store i (null when absent); written at start-up and when a data
// tablespace takes a store, under ov_tab_lock.
Store* ov_tab[OV_STORE_NUM];
pthread_mutex_t ov_tab_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t ov_mutexes[OV_STORE_NUM];
pthread_once_t ov_mutex_once = PTHREAD_ONCE_INIT;

pthread_mutex_t* ov_mutex(const Store* ov) {
  pthread_once(&ov_mutex_once, [] {
    for (auto& m : ov_mutexes) pthread_mutex_init(&m, nullptr);
  });
  return &ov_mutexes[store_number(ov) % OV_STORE_NUM];
}

uint32_t pos_store(int64_t pos) { return unpack_row_pos(pos).store; }
BlkNo pos_blk(int64_t pos) { return unpack_row_pos(pos).blk; }
SlotNo pos_slot(int64_t pos) { return unpack_row_pos(pos).slot; }
int64_t make_pos(uint32_t store, BlkNo blk, int slot) { return pack_row_pos(store, blk, static_cast<SlotNo>(slot)); }

bool is_blk(const Buffer* b, const Store* s, BlkNo blk) {
  return b && b->space_id == store_space(s) && b->blk_no == store_space_blk(s, blk);
}

void release_dirty(Buffer* b) { unlock_buff(b, REUSE_SOONER); }

// The store holding a piece: the owner when the position names none.
Store* piece_store(Store* owner, int64_t pos) {
  uint32_t no = pos_store(pos);
  if (no == 0 || no == store_number(owner)) return owner;
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return s;
}

// An empty overflow block linked to (next store, next block); the LSN stays.
// A block latched BUF_NEW comes zero-filled (zeroed true).
void format_ov_blk(Block* b, uint32_t next_store, BlkNo next_blk, bool zeroed = false) {
  uint64_t lsn = blk_lsn(b);
  if (!zeroed) memset(b, 0, g_blk_size);
  blk_format_zeroed(b, OV_BLK_KIND, next_blk);
  blk_put<uint32_t>(b, BLK_NEXT_STORE, next_store);
  blk_put<uint64_t>(b, BLK_LSN, lsn);
}

// Every block of a new chunk store zeroed and linked to the next one; the
// last ends the list. Each buffer is stamped with redo_pos.
void format_chunk(Store* chunk, uint64_t redo_pos) {
  int n = blks_per_chunk();
  for (int i = 0; i < n; i++) {
    Buffer* b = latch_store_blk(chunk, static_cast<int16_t>(i), LOCK_X, BUF_NEW);
    bool last = i == n - 1;
    format_ov_blk(b->block, last ? 0 : store_number(chunk), static_cast<int16_t>(last ? 0 : i + 1), true);
    if (redo_pos > b->lsn) b->lsn = redo_pos;
    release_dirty(b);
  }
}

// Every data tablespace has its own overflow store (there are at most 32).
Store* ov_store_for(const Store* owner) { return ov_store_of_space(store_space(owner)); }

uint64_t reg_small(void* rec, uint32_t len) { return reg_redo_item(rec, len); }

uint64_t reg_piece(int type, uint64_t lsn, uint32_t owner, uint32_t piece_store, BlkNo blk, SlotNo slot,
                   const void* bytes, int len) {
  uint32_t total = static_cast<uint32_t>(len) + sizeof(XPiece) + XPIECE_TRAILER;
  uint8_t stack[1024];
  uint8_t* r = total <= 1023 ? stack : static_cast<uint8_t*>(mc_alloc(curr_mem(), total));
  memset(r, 0, total);
  auto* x = reinterpret_cast<XPiece*>(r);
  x->h.type = static_cast<int16_t>(type);
  x->h.lsn = lsn;
  x->owner = owner;
  x->holder = piece_store;
  x->blk = blk;
  x->slot = slot;
  x->len = static_cast<int16_t>(len);
  memcpy(r + sizeof(XPiece), bytes, len);
  uint64_t pos = reg_redo_item(r, total);
  if (r != stack) mc_free(r);
  return pos;
}

// Stamps a piece change on its block under the owner's operation mutex and
// registers its record. A piece in the owner's own blocks moves the owner's
// change counter; one in a chunk store only its block's LSN.
void log_piece(int type, Store* owner, Store* holder, Buffer* b, BlkNo blk, SlotNo slot, const uint8_t* piece,
               int len) {
  MutexGuard g(store_op_mutex(store_number(owner)));
  uint64_t lsn;
  if (holder == owner) {
    store_set_dirty(owner);
    lsn = store_next_lsn(owner);
  } else {
    lsn = blk_lsn(b->block) + 1;
  }
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  if (!store_is_temp(owner))
    b->lsn = reg_piece(type, lsn, store_number(owner), store_number(holder), blk, slot, piece, len);
}

// Writes r bytes as new pieces from pos on (its block b latched X). Blocks
// other than keep are released once their piece is written.
void append_chain(Store* owner, Buffer* b, int64_t pos, const uint8_t* data, int r, Buffer* keep) {
  std::vector<uint8_t> piece(g_blk_size);
  while (true) {
    int f = blk_free(b->block);
    bool last = r <= f - 12;
    int take = last ? r : f - 12;
    int64_t next = 0;
    Buffer* nb = nullptr;
    if (!last) {
      // The block is full once this piece is in: hide its room from alloc_ov.
      blk_put<uint16_t>(b->block, BLK_FREE, 0);
      try {
        nb = alloc_ov(owner, b, next);
      } catch (...) {
        blk_put<uint16_t>(b->block, BLK_FREE, static_cast<uint16_t>(f));
        if (b != keep) release_dirty(b);
        throw;
      }
      blk_put<uint16_t>(b->block, BLK_FREE, static_cast<uint16_t>(f));
    }
    memcpy(piece.data(), data, take);
    put_at<int64_t>(piece.data(), take, next);
    Store* holder = piece_store(owner, pos);
    try {
      log_piece(XT_INSERT_OV, owner, holder, b, pos_blk(pos), pos_slot(pos), piece.data(), take + 8);
      blk_insert_ov_tup(b->block, pos_slot(pos), piece.data(), static_cast<short>(take + 8));
    } catch (...) {
      if (b != keep) release_dirty(b);
      if (nb && nb != b && nb != keep) release_dirty(nb);
      throw;
    }
    if (b != keep && b != nb) release_dirty(b);
    if (last) return;
    data += take;
    r -= take;
    pos = next;
    b = nb;
  }
}

}  // namespace

Store* ov_store_of_space(int space_id) {
  MutexGuard g(&ov_tab_lock);
  for (Store* s : ov_tab)
    if (s && store_space(s) == space_id) return s;
  return nullptr;
}

void clear_ov_mgr() {
  MutexGuard g(&ov_tab_lock);
  for (Store*& s : ov_tab) s = nullptr;
}

void init_ov_mgr() {
  Store* first = get_store(OV_FIRST_STORE);
  if (first) {
    MutexGuard g(&ov_tab_lock);
    for (int i = 0; i < OV_STORE_NUM; i++) ov_tab[i] = get_store(OV_FIRST_STORE + i);
    return;
  }
  int j = 0;
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store* s = create_store(0, 0, STO_MAJOR, 0, 0, 0);
    if (store_number(s) != OV_FIRST_STORE + static_cast<uint32_t>(i))
      reg_sys_trace("OV", "overflow store %d got number %u", i, store_number(s));
    Tablespace* t = nullptr;
    {
      MutexGuard d(&data_cata_lock);
      if (j < data_space_num) t = data_spaces[j++];
    }
    s->space_id = t ? t->space_id : OV_NO_SPACE;
    save_store_ctl(s, true, false);
    MutexGuard g(&ov_tab_lock);
    ov_tab[i] = s;
  }
}

void init_ov_mgr4new_space(Tablespace* t) {
  if (!t || t->kind != DATA_SPACE) return;
  Store* s = nullptr;
  {
    MutexGuard g(&ov_tab_lock);
    for (Store* o : ov_tab)
      if (o && store_space(o) == OV_NO_SPACE) {
        s = o;
        break;
      }
    if (!s) return;
    s->space_id = t->space_id;
  }
  save_store_ctl(s, true, false);
}

Buffer* append_ov(Store* owner) {
  Store* ov = ov_store_for(owner);
  if (!ov) return nullptr;
  MutexGuard g(ov_mutex(ov));
  if (ov->ov_sto_no == 0) {
    Store* chunk;
    try {
      chunk = append_store(ov, store_space(owner));
    } catch (QVEx& e) {
      if (e.level > ERR_ERROR) throw;
      return nullptr;
    }
    if (!chunk) return nullptr;
    uint64_t redo_pos = 0;
    if (!store_is_temp(chunk)) {
      XInitOvStore r{};
      r.h.type = XT_INIT_OV_STORE;
      r.chunk = store_number(chunk);
      redo_pos = reg_small(&r, sizeof r);
    }
    format_chunk(chunk, redo_pos);
    ov->ov_sto_no = store_number(chunk);
    ov->ov_blk_no = 0;
    save_store_ctl(ov, true, false);
  }
  Store* chunk = get_store(ov->ov_sto_no);
  if (!chunk) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  BlkNo blk = ov->ov_blk_no;
  BuffLatch latch(latch_store_blk(chunk, blk, LOCK_X), REUSE_SOONER);
  Buffer* b = latch.get();
  ov->ov_sto_no = blk_get<uint32_t>(b->block, BLK_NEXT_STORE);
  ov->ov_blk_no = ov->ov_sto_no ? blk_get<BlkNo>(b->block, BLK_NEXT) : 0;
  save_store_ctl(ov, true, false);
  uint32_t prev_store = owner->ov_sto_no;
  BlkNo prev_blk = owner->ov_blk_no;
  format_ov_blk(b->block, prev_store, prev_blk);
  owner->ov_sto_no = store_number(chunk);
  owner->ov_blk_no = blk;
  if (!store_is_temp(owner)) {
    XAppendOv r{};
    r.h.type = XT_APPEND_OV;
    r.owner = store_number(owner);
    r.chunk = store_number(chunk);
    r.prev_store = prev_store;
    r.blk = blk;
    r.prev_blk = prev_blk;
    b->lsn = reg_small(&r, sizeof r);
  }
  // Write-ahead for the owner's record too: written before the record that
  // hands it the block is on disk, it would name a block that a restart
  // still finds on the free list and hands out again over live pieces.
  save_store_ctl1(owner, b->lsn);
  return latch.take();
}

Buffer* alloc_ov(Store* owner, Buffer* current, int64_t& pos) {
  // Temporary owners need the temporary overflow stores, not kept here.
  if (store_is_temp(owner)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (owner->ov_sto_no) {
    Store* chunk = get_store(owner->ov_sto_no);
    if (!chunk) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    BlkNo blk = owner->ov_blk_no;
    Buffer* b = is_blk(current, chunk, blk) ? current : latch_store_blk(chunk, blk, LOCK_X);
    if (blk_free(b->block) >= OV_MIN_FREE) {
      pos = make_pos(store_number(chunk), blk, blk_count(b->block));
      return b;
    }
    if (b != current) release_dirty(b);
  }
  Buffer* b = append_ov(owner);
  if (!b) qv_raise(ERR_ERROR, err::DISK_SPACE);
  pos = make_pos(owner->ov_sto_no, owner->ov_blk_no, 0);
  return b;
}

int64_t insert_ov(Store* owner, const void* data, int len) {
  int64_t first;
  Buffer* b = alloc_ov(owner, nullptr, first);
  append_chain(owner, b, first, static_cast<const uint8_t*>(data), len, nullptr);
  return first;
}

void replace_ov(Store* owner, Buffer* row_buf, Buffer* first, int64_t pos, const void* data, int len,
                bool append) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int r = len;
  Buffer* b = first;
  std::vector<uint8_t> piece(g_blk_size);
  auto drop = [&](Buffer* x) {
    if (x && x != row_buf) release_dirty(x);
  };
  while (!append) {
    Store* holder = piece_store(owner, pos);
    BlkNo blk = pos_blk(pos);
    SlotNo slot = pos_slot(pos);
    Buffer* nb = nullptr;
    try {
      if (slot < 0 || slot >= blk_count(b->block)) qv_raise(ERR_SYSEX, err::ROW_NO, slot, blk_count(b->block) - 1);
      uint32_t w = blk_slot(b->block, slot);
      int n = slot_len(w);
      const uint8_t* old = blk_bytes(b->block) + slot_off(w);
      int64_t old_next = n >= 8 ? get_at<int64_t>(old, n - 8) : 0;
      bool last = r <= n - 8;
      int take = last ? r : n - 8;
      int64_t next = 0;
      bool linked_tail = false;
      if (!last) {
        if (old_next) {
          Store* ns = piece_store(owner, old_next);
          nb = is_blk(b, ns, pos_blk(old_next)) ? b : latch_store_blk(ns, pos_blk(old_next), LOCK_X);
          next = old_next;
        } else {
          // The rest goes to new pieces first and this piece links them
          // last: a crash in between leaves the chain ending here, never
          // pointing at a piece that was not written.
          Buffer* tail = alloc_ov(owner, b, next);
          append_chain(owner, tail, next, p + take, r - take, b);
          linked_tail = true;
        }
      }
      // The piece keeps its length n and its next position stays where
      // readers look for it, at n - 8: a shorter last piece is padded, so
      // the chain really ends there. A next position left over from a
      // longer value would lead a later growth, or a rollback after a
      // crash, into pieces that were never written.
      int plen = last ? n : take + 8;
      memset(piece.data(), 0, plen);
      memcpy(piece.data(), p, take);
      put_at<int64_t>(piece.data(), plen - 8, next);
      log_piece(XT_REPLACE_OV, owner, holder, b, blk, slot, piece.data(), plen);
      blk_replace_nth_tup(b->block, slot, piece.data(), static_cast<short>(plen));
      if (last || linked_tail) {
        drop(b);
        return;
      }
      p += take;
      r -= take;
      pos = next;
    } catch (...) {
      if (nb != b) drop(nb);
      drop(b);
      throw;
    }
    if (nb != b) drop(b);
    b = nb;
  }
  append_chain(owner, b, pos, p, r, row_buf);
}

void delete_ov(Store* owner, int64_t pos) {
  while (pos) {
    Store* holder = piece_store(owner, pos);
    BlkNo blk = pos_blk(pos);
    SlotNo slot = pos_slot(pos);
    BuffLatch latch(latch_store_blk(holder, blk, LOCK_X), REUSE_SOONER);
    Buffer* b = latch.get();
    if (slot < 0 || slot >= blk_count(b->block)) qv_raise(ERR_SYSEX, err::ROW_NO, slot, blk_count(b->block) - 1);
    uint32_t w = blk_slot(b->block, slot);
    int n = slot_len(w);
    int64_t next = (w & SLOT_DELETED) || n < 8 ? 0 : get_at<int64_t>(blk_bytes(b->block) + slot_off(w), n - 8);
    // Own blocks take the owner's counter, as every heap change there does.
    MutexGuard g(store_op_mutex(store_number(owner)));
    uint64_t lsn = holder == owner ? store_next_lsn(owner) : blk_lsn(b->block) + 1;
    if (holder == owner) store_set_dirty(owner);
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    if (!store_is_temp(holder)) {
      XDelOv rec{};
      rec.h.type = XT_DEL_OV;
      rec.h.lsn = lsn;
      rec.holder = store_number(holder);
      rec.blk = blk;
      rec.slot = slot;
      b->lsn = reg_small(&rec, sizeof rec);
    }
    blk_delete_nth_tup(b->block, slot);
    pos = next;
  }
}

void free_ov_blks(uint32_t store, BlkNo blk) {
  if (!g_ov_reuse) return;
  while (store) {
    Store* chunk = get_store(store);
    if (!chunk || (chunk->flags2 & STO_MEDIA_ERROR)) return;
    int sp = store_space(chunk);
    if (sp >= MAX_SPACE_NUM || !all_spaces[sp]) return;
    // The block goes back to the segment it was cut from.
    Store* ov = (chunk->flags2 & STO_HEAD) || chunk->head_no == 0 ? chunk : get_store(chunk->head_no);
    if (!ov) return;
    MutexGuard g(ov_mutex(ov));
    Buffer* b = latch_store_blk(chunk, blk, LOCK_X);
    uint32_t next_store = blk_get<uint32_t>(b->block, BLK_NEXT_STORE);
    BlkNo next_blk = blk_get<int16_t>(b->block, BLK_NEXT);
    uint32_t head_store = ov->ov_sto_no;
    BlkNo head_blk = ov->ov_blk_no;
    if (!store_is_temp(chunk)) {
      XFreeOvBlk r{};
      r.h.type = XT_FREE_OV_BLK;
      r.chunk = store;
      r.next_store = head_store;
      r.blk = blk;
      r.next_blk = head_blk;
      b->lsn = reg_small(&r, sizeof r);
    }
    blk_put<int16_t>(b->block, BLK_NEXT, head_blk);
    blk_put<uint32_t>(b->block, BLK_NEXT_STORE, head_store);
    uint64_t redo_pos = b->lsn;
    release_dirty(b);
    ov->ov_sto_no = store;
    ov->ov_blk_no = blk;
    save_store_ctl1(ov, redo_pos);
    store = next_store;
    blk = next_blk;
  }
}

int copy_ov_data(Store* owner, long long pos, char* out, int length) {
  int done = 0;
  while (pos != 0 && done < length) {
    Store* holder = piece_store(owner, pos);
    BlkNo blk = pos_blk(pos);
    SlotNo slot = pos_slot(pos);
    Buffer* b = latch_store_blk(holder, blk, LOCK_S);
    int count = blk_count(b->block);
    uint32_t w = slot >= 0 && slot < count ? blk_slot(b->block, slot) : 0;
    int n = slot_len(w);
    if (slot < 0 || slot >= count || (w & SLOT_DELETED)) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=%d notup", store_number(owner),
                    store_number(holder), blk, slot, count);
      unlock_buff(b, REUSE_LATER);
      break;
    }
    if (n <= 8) {
      reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d LEN=%d nodata", store_number(owner),
                    store_number(holder), blk, slot, n);
      unlock_buff(b, REUSE_LATER);
      break;
    }
    const uint8_t* p = blk_bytes(b->block) + slot_off(w);
    int take = n - 8 < length - done ? n - 8 : length - done;
    memcpy(out + done, p, take);
    done += take;
    pos = get_at<int64_t>(p, n - 8);
    unlock_buff(b, REUSE_LATER);
  }
  return done;
}

uint64_t xlog_reg_insert_ov(uint64_t lsn, uint32_t owner, uint32_t piece_store, BlkNo blk, SlotNo slot,
                            const void* bytes, int len) {
  return reg_piece(XT_INSERT_OV, lsn, owner, piece_store, blk, slot, bytes, len);
}

uint64_t xlog_reg_replace_ov(uint64_t lsn, uint32_t owner, uint32_t piece_store, BlkNo blk, SlotNo slot,
                             const void* bytes, int len) {
  return reg_piece(XT_REPLACE_OV, lsn, owner, piece_store, blk, slot, bytes, len);
}

namespace {

// Replay of one piece record under the block-LSN rule.
int replay_piece(XItem* item, bool replace) {
  const auto* rec = reinterpret_cast<const XPiece*>(item);
  uint32_t owner_no = rec->owner;
  Store* holder = get_store(rec->holder);
  if (!holder) return 0;
  int st = store_state(holder);
  if (st == STO_FREE || st == STO_DROPPED) return 1;
  BlkNo blk = rec->blk;
  SlotNo slot = rec->slot;
  int len = rec->len;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rec + 1);
  uint64_t lsn = rec->h.lsn;
  {
    BuffLatch b(latch_store_blk(holder, blk, LOCK_X), REUSE_SOONER);
    if (blk_kind(b->block) == OV_BLK_KIND && blk_lsn(b->block) < lsn) {
      if (replace)
        blk_replace_nth_tup(b->block, slot, bytes, static_cast<short>(len));
      else
        blk_insert_ov_tup(b->block, slot, bytes, static_cast<short>(len));
      blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    }
  }
  // The owner's counter follows its own pieces, so later changes stamp
  // higher LSNs than the replayed ones.
  if (store_number(holder) == owner_no) {
    MutexGuard g(store_op_mutex(owner_no));
    store_set_dirty(holder);
    if (holder->lsn < lsn) holder->lsn = lsn;
  }
  return 1;
}

}  // namespace

int redo_insert_ov(XItem* rec) { return replay_piece(rec, false); }
int redo_replace_ov(XItem* rec) { return replay_piece(rec, true); }

int redo_init_ov_store(XItem* rec) {
  Store* chunk = get_store(reinterpret_cast<const XInitOvStore*>(rec)->chunk);
  if (!chunk) return 0;
  int n = blks_per_chunk();
  for (int i = 0; i < n; i++) {
    Buffer* b = latch_store_blk(chunk, static_cast<int16_t>(i), LOCK_X, BUF_NEW);
    bool last = i == n - 1;
    format_ov_blk(b->block, last ? 0 : store_number(chunk), static_cast<int16_t>(last ? 0 : i + 1), true);
    release_dirty(b);
  }
  return 1;
}

int redo_append_ov(XItem* item) {
  const auto* rec = reinterpret_cast<const XAppendOv*>(item);
  Store* owner = get_store(rec->owner);
  Store* chunk = get_store(rec->chunk);
  if (!owner || !chunk) return 0;
  BlkNo blk = rec->blk;
  Buffer* b = latch_store_blk(chunk, blk, LOCK_X, BUF_NEW);
  // LSN 0: the piece records that follow rebuild the block from empty, even
  // when its image on disk is newer than this record.
  format_ov_blk(b->block, rec->prev_store, rec->prev_blk, true);
  release_dirty(b);
  owner->ov_sto_no = store_number(chunk);
  owner->ov_blk_no = blk;
  save_store_ctl(owner, false, false);
  return 1;
}

int redo_del_ov(XItem* item) {
  const auto* x = reinterpret_cast<const XDelOv*>(item);
  XItem* rec = item;
  Store* s = get_store(x->holder);
  if (!s) return 0;
  BlkNo blk = x->blk;
  SlotNo slot = x->slot;
  {
    BuffLatch b(latch_store_blk(s, blk, LOCK_X), REUSE_SOONER);
    if (blk_kind(b->block) == OV_BLK_KIND && blk_lsn(b->block) < rec->lsn) {
      blk_delete_nth_tup(b->block, slot);
      blk_put<uint64_t>(b->block, BLK_LSN, rec->lsn);
    }
  }
  MutexGuard g(store_op_mutex(store_number(s)));
  if (s->lsn < rec->lsn) s->lsn = rec->lsn;
  return 1;
}

int redo_free_ov_blk(XItem* item) {
  const auto* rec = reinterpret_cast<const XFreeOvBlk*>(item);
  Store* chunk = get_store(rec->chunk);
  if (!chunk) return 0;
  Store* ov = (chunk->flags2 & STO_HEAD) || chunk->head_no == 0 ? chunk : get_store(chunk->head_no);
  if (!ov) return 0;
  BlkNo blk = rec->blk;
  Buffer* b = latch_store_blk(chunk, blk, LOCK_X, BUF_NEW);
  blk_put<int16_t>(b->block, BLK_NEXT, rec->next_blk);
  blk_put<uint32_t>(b->block, BLK_NEXT_STORE, rec->next_store);
  release_dirty(b);
  ov->ov_sto_no = rec->chunk;
  ov->ov_blk_no = blk;
  save_store_ctl(ov, false, false);
  return 1;
}

void sys_ov_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  // Stores of one segment, copied under its overflow mutex; a segment longer
  // than the store table can only be a broken chain and ends the walk.
  constexpr size_t kMaxSegment = 1u << 20;
  std::vector<Store> segment;
  RowBuf<22> b;
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store* ov;
    {
      MutexGuard g(&ov_tab_lock);
      ov = ov_tab[i];
    }
    if (!ov) break;
    segment.clear();
    {
      MutexGuard g(ov_mutex(ov));
      segment.push_back(*ov);
      for (uint32_t n = ov->next_no; n && segment.size() < kMaxSegment;) {
        Store s{};
        get_store(n, s);
        if (s.store_no == 0) break;
        segment.push_back(s);
        n = s.next_no;
      }
    }
    for (const Store& s : segment) {
      bool head = &s == &segment.front();
      QVVar* v = b.clear();
      var_set<int32_t>(&v[0], g_my_node_id);
      var_set<int32_t>(&v[1], static_cast<int32_t>(s.store_no));
      var_set<int32_t>(&v[2], head ? 0 : static_cast<int32_t>(s.head_no));
      var_set<int32_t>(&v[3], head ? static_cast<int32_t>(s.head_no) : 0);
      var_set<int32_t>(&v[4], static_cast<int32_t>(s.prev_no));
      var_set<int32_t>(&v[5], static_cast<int32_t>(s.next_no));
      var_set<int32_t>(&v[6], static_cast<int32_t>(s.gsto_no));
      var_set<int32_t>(&v[7], s.chunk_no);
      var_set<int32_t>(&v[8], g_blk_size);
      var_set<int32_t>(&v[9], g_blk_size ? g_chunk_size / g_blk_size : 0);
      var_set<int16_t>(&v[10], static_cast<int16_t>(s.space_id));
      var_set<int32_t>(&v[11], static_cast<int16_t>(s.hot_blk_no));
      var_set<int32_t>(&v[12], static_cast<int16_t>(s.root_blk_no));
      var_set<int32_t>(&v[13], s.flags & 7);
      var_set<int32_t>(&v[14], (s.flags >> 5) & 3);
      var_set<int32_t>(&v[15], static_cast<int32_t>(s.row_num));
      var_set<int32_t>(&v[16], static_cast<int32_t>(s.del_num));
      var_set<int64_t>(&v[17], static_cast<int64_t>(s.lsn));
      var_set_bool(&v[18], (s.flags & STO_DELAY_DROP) != 0);
      var_set_bool(&v[19], (s.flags2 & STO_MEDIA_ERROR) != 0);
      var_set<int32_t>(&v[20], static_cast<int32_t>(s.ov_sto_no));
      var_set<int32_t>(&v[21], static_cast<int16_t>(s.ov_blk_no));
      rows.add(make_srow(ctx, b.rec()));
    }
  }
}
