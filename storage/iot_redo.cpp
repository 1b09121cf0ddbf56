// Index-organised tablet changes repeated or reversed outside the operation
// that made them: replay of redo records 46-54 (47-50 through the B-tree
// tablet's shared replay over the index-organised shape; 48, 49, 51-54 only
// on pages older than the record), the undo appliers of items 110-112, and
// the appliers of the major copy's mirror calls on a replica.
#include <unistd.h>

#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/iot.h"
#include "storage/iot_internal.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"

using namespace bt;
using namespace iotx;

namespace iotx {

// Applies fn to the page when its LSN is below the record's: fn answers
// false for a slot that does not hold what the record needs (return 0).
template <class Fn>
int replay_row_rec(uint32_t store_no, int16_t blk, uint64_t lsn, Fn fn) {
  Store* s = get_store(store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  bool changed = false;
  try {
    if (blk_get<uint64_t>(b->block, BLK_LSN) < lsn) {
      if (!fn(s, b->block)) {
        release(b);
        return 0;
      }
      blk_put<uint64_t>(b->block, BLK_LSN, lsn);
      changed = true;
    }
  } catch (...) {
    release(b);
    throw;
  }
  if (changed)
    release_changed(b);
  else
    release(b);
  raise_counter(s, lsn);
  return 1;
}

uint8_t* page_row(Block* b, int slot) { return blk_bytes(b) + slot_off(slot_word(b, slot)); }

// The root leaf laid out as record 46 describes it, stamped with lsn.
void format_root(Store* s, int16_t blk, uint64_t lsn) {
  uint8_t low[IOT_LOW_ROW_LEN];
  make_low_row(low);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, IOT_LEAF, -1);
  blk_insert_tup(b->block, low, IOT_LOW_ROW_LEN);
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  release_changed(b);
}

void raise_hot(Store* s, int16_t blk) {
  if (store_hot_blk(s) < blk) store_set_hot_blk(s, blk);
}

}  // namespace iotx

// ---- Replay.

int redo_iot_init(XItem* item) {
  const auto* r = reinterpret_cast<const XIotInit*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  format_root(s, r->blk, r->head.lsn);
  raise_hot(s, r->blk);
  s->root_blk_no = r->blk;
  raise_counter(s, r->head.lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_iot_root(XItem* item) {
  const auto* r = reinterpret_cast<const XMovedRoot*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  if (r->len1 < NLEAF_MINUS_INF_LEN || r->len2 < NLEAF_FORM.offs_at + 2 ||
      (r->kind != IOT_LOWER && r->kind != IOT_UPPER))
    blk_error(s, r->blk);
  Buffer* b = latch(s, r->blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, static_cast<int>(r->kind), -1);
  blk_insert_tup(b->block, r->rows, static_cast<short>(r->len1));
  blk_insert_tup(b->block, r->rows + r->len1, static_cast<short>(r->len2));
  blk_put<uint64_t>(b->block, BLK_LSN, r->head.lsn);
  release_changed(b);
  raise_hot(s, r->blk);
  s->root_blk_no = r->blk;
  raise_counter(s, r->head.lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_iot_insert(XItem* item) { return replay_insert(IOT_SHAPE, item); }
int redo_iot_split1(XItem* item) { return replay_split1(IOT_SHAPE, item); }
int redo_iot_split2(XItem* item) { return replay_split2(IOT_SHAPE, item); }

int redo_iot_mark_del(XItem* item) {
  const auto* r = reinterpret_cast<const XIotMkDel*>(item);
  return replay_row_rec(r->store_no, r->blk, r->head.lsn, [&](Store*, Block* b) {
    if (!is_row(b, r->slot)) return false;
    uint8_t* row = page_row(b, r->slot);
    iotrow::put_be(row + 14, r->tid, 6);
    brow_set_head(row, brow_head(row) | SROW_DELETED);
    return true;
  });
}

int redo_iot_del(XItem* item) {
  const auto* r = reinterpret_cast<const XIotSlot*>(item);
  return replay_row_rec(r->store_no, r->blk, r->head.lsn, [&](Store* s, Block* b) {
    if (r->slot < 0 || r->slot >= blk_count(b)) blk_error(s, r->blk);
    blk_delete_nth_tup_i(b, r->slot);
    return true;
  });
}

int redo_iot_undel(XItem* item) {
  const auto* r = reinterpret_cast<const XIotSlot*>(item);
  return replay_row_rec(r->store_no, r->blk, r->head.lsn, [&](Store*, Block* b) {
    if (!is_row(b, r->slot)) return false;
    uint8_t* row = page_row(b, r->slot);
    brow_set_head(row, brow_head(row) & ~SROW_DELETED);
    return true;
  });
}

int redo_iot_update(XItem* item) {
  const auto* r = reinterpret_cast<const XBtInsert*>(item);
  return replay_row_rec(r->store_no, r->blk, r->head.lsn, [&](Store* s, Block* b) {
    if (!is_row(b, r->slot)) blk_error(s, r->blk);
    // An image that does not fit means the page is not the one the record
    // was made on.
    if (slot_len(slot_word(b, r->slot)) + blk_free(b) < r->len) blk_error(s, r->blk);
    blk_replace_nth_tup(b, r->slot, r->row, static_cast<short>(r->len));
    return true;
  });
}

// ---- Undo.

namespace iotx {

// The item's row found again, latched X; null when the store or row is gone
// or the copy is neither major nor a replica. With a global store in the
// key tail, the row is looked for where its tablet's major copy has it: at
// its position when the item's store is still that copy, else (a split
// copied the row into other stores) by its key from that tablet on. A
// store without a global-store record is looked at alone.
Buffer* undo_target(uint32_t store_no, int16_t blk, int16_t slot, uint64_t row_id, const uint8_t* tail, const uint8_t* image,
                    Store*& s, int16_t& at_blk, int16_t& at_slot) {
  IotUndoTail t{};
  read_iot_undo_tail(tail, IOT_UNDO_TAIL_MIN + 255 + 65535, t);
  s = get_store(store_no);
  at_blk = blk;
  at_slot = slot;
  GStore rec;
  if (t.gsto && get_gstore(t.gsto, rec)) {
    uint16_t node;
    uint32_t major, split;
    get_major_info(t.gsto, node, major, split);
    if (node == my_node_id() && major == store_no && s && replayable(s)) {
      if (Buffer* b = iot_repos(s, latch(s, blk, LOCK_X, 0), at_blk, at_slot, row_id)) return b;
    }
    const uint8_t* key = t.n ? (t.key ? t.key : image) : nullptr;
    return find_moved_row(t.gsto, key, KeyDesc{t.types, t.n}, row_id, s, at_blk, at_slot);
  }
  if (!s || !replayable(s)) return nullptr;
  return iot_repos(s, latch(s, blk, LOCK_X, 0), at_blk, at_slot, row_id);
}

// The row as the undo left it, logged whole (record 54): records 51 and 53
// carry no undo position or writer, which the undo restores. Releases the
// latch on failure. REQUIRES: the row changed under the X latch.
void log_row_image(Store* s, Buffer* b, int16_t blk, int16_t slot) {
  int len = slot_len(slot_word(b->block, slot));
  std::vector<uint8_t> rec(XBT_INSERT_EXTRA + len);
  auto* x = reinterpret_cast<XBtInsert*>(rec.data());
  x->head.type = XT_IOT_UPDATE;
  x->store_no = store_number(s);
  x->blk = blk;
  x->slot = slot;
  x->len = static_cast<uint16_t>(len);
  memcpy(x->row, row_of(b, slot), len);
  try {
    change_step(s, b, &x->head, static_cast<uint32_t>(rec.size()), [] {});
  } catch (...) {
    release(b);
    throw;
  }
}

}  // namespace iotx

int undo_iot_insert(UndoItem* item) {
  auto* u = reinterpret_cast<UndoIotInsert*>(item);
  Store* s;
  int16_t blk, slot;
  Buffer* b = undo_target(u->store_no, u->blk, u->slot, u->row_id, reinterpret_cast<const uint8_t*>(u + 1), nullptr, s,
                          blk, slot);
  if (!b) return 1;
  uint8_t* r = row_of(b, slot);
  if (brow_deleted(r)) {
    release(b);
    return 1;
  }
  // The row stays, delete-marked by the transaction that inserted it.
  brow_set_undo(r, -1);
  iotrow::put_be(r + 14, u->u.tid, 6);
  brow_set_head(r, brow_head(r) | SROW_DELETED);
  log_row_image(s, b, blk, slot);
  release_changed(b);
  return 1;
}

int undo_iot_update(UndoItem* item) {
  auto* u = reinterpret_cast<UndoIotUpdate*>(item);
  Store* s;
  int16_t blk, slot;
  Buffer* b = undo_target(u->store_no, u->blk, u->slot, u->row_id, u->row + u->len + 6, u->row, s, blk, slot);
  if (!b) return 1;
  int rc = replace_iot_row(s, blk, b, slot, reinterpret_cast<const BRow*>(u->row));
  // A before image that no longer fits its page cannot be put back.
  return rc == err::DISK_SPACE ? 0 : 1;
}

int undo_iot_mkdel(UndoItem* item) {
  auto* u = reinterpret_cast<UndoIotDel*>(item);
  Store* s;
  int16_t blk, slot;
  Buffer* b = undo_target(u->store_no, u->blk, u->slot, u->row_id, reinterpret_cast<const uint8_t*>(u + 1), nullptr, s,
                          blk, slot);
  if (!b) return 1;
  uint8_t* r = row_of(b, slot);
  iotrow::put_be(r + 14, u->prev_writer, 6);
  brow_set_head(r, brow_head(r) & ~SROW_DELETED);
  log_row_image(s, b, blk, slot);
  release_changed(b);
  return 1;
}

void init_iot_undo() {
  set_undo_applier(UT_IOT_INSERT, undo_iot_insert);
  set_undo_applier(UT_IOT_UPDATE, undo_iot_update);
  set_undo_applier(UT_IOT_DEL, undo_iot_mkdel);
}

// ---- Replica appliers.

namespace iotx {

// The replica's store under its store lock X for one apply; fn runs only
// when this copy is a replica.
template <class Fn>
void on_replica(uint32_t store_no, Fn fn) {
  Thd* t = curr_thd();
  while (xlog_barriar.load(std::memory_order_acquire) && t->err_no == 0) usleep(10000);
  uint64_t id = make_lock_id(LK_STORE_STRUCT, store_no);
  lock(id, LOCK_X, -1);
  try {
    Store* s = get_store(store_no);
    if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
    if (store_state(s) == STO_REPLICA) fn(s);
  } catch (...) {
    unlock(id, LOCK_X);
    throw;
  }
  unlock(id, LOCK_X);
}

std::vector<uint8_t> stamped_copy(const BRow* row, int len, bool stamp) {
  std::vector<uint8_t> v(brow_bytes(row), brow_bytes(row) + len);
  if (stamp) brow_set_writer(v.data(), curr_tid());
  return v;
}

}  // namespace iotx

void on_sync_iot_init(uint32_t store_no, uint64_t, int16_t blk) {
  on_replica(store_no, [&](Store* s) {
    uint64_t lsn;
    {
      MutexGuard g(store_op_mutex(store_no));
      store_set_dirty(s);
      lsn = store_next_lsn(s);
    }
    format_root(s, blk, store_is_temp(s) ? 0 : lsn);
    if (!store_is_temp(s)) {
      XIotInit r{};
      r.head.type = XT_IOT_INIT;
      r.head.lsn = lsn;
      r.store_no = store_no;
      r.blk = blk;
      r.row_len = IOT_LOW_ROW_LEN;
      make_low_row(r.row);
      Buffer* b = latch(s, blk, LOCK_X, 0);
      b->lsn = reg_redo_item(&r, sizeof r);
      release_changed(b);
    }
    s->root_blk_no = blk;
    store_set_hot_blk(s, blk);
    save_store_ctl(s, true, false);
  });
}

void on_sync_iot_import(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len) {
  on_replica(store_no, [&](Store* s) {
    Buffer* b = latch(s, blk, LOCK_X, 0);
    try {
      place_row(s, b, blk, slot, brow_bytes(row), len, IOT_NO_UNDO, true, false);
    } catch (...) {
      release(b);
      throw;
    }
    release_changed(b);
  });
}

void on_sync_iot_insert(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  on_replica(store_no, [&](Store* s) {
    std::vector<uint8_t> v = stamped_copy(row, len, true);
    Buffer* b = latch(s, blk, LOCK_X, 0);
    try {
      place_row(s, b, blk, slot, v.data(), len, flags, false, false);
    } catch (...) {
      release(b);
      throw;
    }
    release_changed(b);
  });
}

void on_sync_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const BRow* row, int len, int flags) {
  on_replica(store_no, [&](Store* s) {
    std::vector<uint8_t> v = stamped_copy(row, len, true);
    Buffer* b = latch(s, blk, LOCK_X, 0);
    if (!is_row(b->block, slot)) {
      release(b);
      return;
    }
    try {
      if (!(flags & IOT_NO_UNDO))
        undo_reg_iot_update(s, blk, slot, reinterpret_cast<const BRow*>(row_of(b, slot)),
                            reinterpret_cast<BRow*>(v.data()));
    } catch (...) {
      release(b);
      throw;
    }
    replace_iot_row(s, blk, b, slot, reinterpret_cast<const BRow*>(v.data()));
  });
}

void on_sync_iot_delete(uint32_t store_no, int16_t blk, int16_t slot, int flags) {
  on_replica(store_no, [&](Store* s) {
    Buffer* b = latch(s, blk, LOCK_X, 0);
    try {
      if (!is_row(b->block, slot)) blk_error(s, blk);
      mark_row_deleted(s, b, blk, slot, flags, false);
    } catch (...) {
      release(b);
      throw;
    }
    release_changed(b);
  });
}

void on_sync_iot_split_insert(uint32_t store_no, const VStack& path, int16_t blk, int16_t slot, const BRow* row,
                              int len, int key_count, int flags) {
  on_replica(store_no, [&](Store* s) {
    std::vector<uint8_t> v = stamped_copy(row, len, true);
    VStack p = path;
    ROWID out;
    split_row(s, p, blk, slot, latch(s, blk, LOCK_X, 0), v.data(), key_count, out, flags, false);
  });
}

void on_sync_iot_split_import(uint32_t store_no, const VStack& path, int16_t blk, int16_t slot, const BRow* row,
                              int len, int key_count) {
  on_replica(store_no, [&](Store* s) {
    std::vector<uint8_t> v = stamped_copy(row, len, false);
    VStack p = path;
    ROWID out;
    split_row(s, p, blk, slot, latch(s, blk, LOCK_X, 0), v.data(), key_count, out, IOT_NO_UNDO, true);
  });
}
