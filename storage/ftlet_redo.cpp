// The full-text tablet's other two writers: recovery, replaying records
// 62-69 (62, 63 and 66 rewrite their pages whole; the others apply only to
// a tablet page older than the record, which then takes the record's LSN),
// and the copy side, applying the major copy's mirrored changes to a
// replica and logging them with the replica's own LSNs.
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/btree_internal.h"
#include "storage/ftlet.h"
#include "storage/ftlet_internal.h"
#include "storage/store.h"
#include "storage/wal.h"

using namespace bt;

namespace {

// The live entry at the slot, or null when the slot is out of range or
// holds none.
uint8_t* live_entry(Block* b, int slot) {
  if (slot < 0 || slot >= blk_count(b)) return nullptr;
  uint32_t w = slot_word(b, slot);
  if (w & (SLOT_DELETED | SLOT_OV)) return nullptr;
  return blk_bytes(b) + slot_off(w);
}

// The append of record 67 and the copy side: false when the slot holds no
// entry. An entry that cannot take the item means the page is not the one
// the change was made on.
bool apply_append(Store* s, int16_t blk, Block* b, int16_t slot, int64_t pos, int16_t value, int& index,
                  bool checked) {
  uint8_t* r = live_entry(b, slot);
  if (!r) return false;
  if (checked && (ft_nitems(r) >= FT_MAX_ITEMS || blk_free(b) <= 14)) blk_error(s, blk);
  std::vector<uint8_t> e = ft_append(r, pos, value, index);
  if (static_cast<int>(e.size()) - ft_lrow_len(r) > blk_free(b)) blk_error(s, blk);
  blk_replace_nth_tup(b, slot, e.data(), static_cast<short>(e.size()));
  return true;
}

// Record 68 and the copy side: no change when the slot holds no entry or the
// position lies beyond the entry's last item.
int apply_insert_item(Block* b, int16_t slot, int64_t pos, int16_t value) {
  uint8_t* r = live_entry(b, slot);
  if (!r || ft_nitems(r) == 0 || ft_decode(ft_stored(r, ft_nitems(r) - 1)) < pos) return -1;
  uint8_t fallen[FT_ITEM_LEN];
  return ft_put_into_full(r, pos, value, fallen);
}

bool apply_delete(Block* b, int16_t slot, int16_t index) {
  uint8_t* r = live_entry(b, slot);
  if (!r || index < 0 || index >= ft_nitems(r)) return false;
  int64_t v = ft_stored(r, index);
  wr<int64_t>(ft_item(r, index), -v - 2);
  return true;
}

// The common frame of the copy side: the replica's store, after the redo
// barrier; null for a store that is not a replica.
Store* replica(uint32_t no) {
  wait_redo_barrier();
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  return store_state(s) == STO_REPLICA ? s : nullptr;
}

// One page change of the copy side: fn(block) changes the page, rec(lsn)
// registers the record and returns its redo position.
template <class Fn, class Rec>
void copy_change(Store* s, int16_t blk, Fn fn, Rec rec) {
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  Buffer* b = latch(s, blk, LOCK_X, 0);
  try {
    fn(b->block);
  } catch (...) {
    release(b);
    throw;
  }
  if (!store_is_temp(s)) {
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    b->lsn = rec(lsn);
  }
  release_changed(b);
}

}  // namespace

// ---- Recovery.

int redo_ft_new_init(XItem* item) {
  const auto* r = reinterpret_cast<const XFtInit*>(item);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  ft_format_tree(s, r->head.lsn, 0);
  raise_counter(s, r->head.lsn);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_ft_root(XItem* item) { return replay_root(FT_SHAPE, item); }
int redo_ft_insert_row(XItem* item) { return replay_insert(FT_SHAPE, item); }
int redo_ftlet_split1(XItem* item) { return replay_split1(FT_SHAPE, item); }
int redo_ftlet_split2(XItem* item) { return replay_split2(FT_SHAPE, item); }

int redo_ft_append_item(XItem* item) {
  const auto* r = reinterpret_cast<const XFtItem*>(item);
  return replay_page(FT_SHAPE, r->store_no, r->blk, r->head.lsn, [&](Store* s, Block* b) {
    int index;
    apply_append(s, r->blk, b, r->slot, r->pos, static_cast<int16_t>(r->value), index, true);
  });
}

int redo_ft_insert_item(XItem* item) {
  const auto* r = reinterpret_cast<const XFtItem*>(item);
  return replay_page(FT_SHAPE, r->store_no, r->blk, r->head.lsn,
                     [&](Store*, Block* b) { apply_insert_item(b, r->slot, r->pos, static_cast<int16_t>(r->value)); });
}

int redo_ftlet_del_item(XItem* item) {
  const auto* r = reinterpret_cast<const XFtDelItem*>(item);
  return replay_page(FT_SHAPE, r->store_no, r->blk, r->head.lsn,
                     [&](Store*, Block* b) { apply_delete(b, r->slot, r->index); });
}

// ---- The copy side.

void on_sync_ftlet_init(uint32_t no) {
  Store* s = replica(no);
  if (!s) return;
  MutexGuard g(store_op_mutex(no));
  ft_init_tree(s, false);
}

void on_sync_ftlet_insert_row(uint32_t no, int16_t blk, int16_t slot, const uint8_t* e, int len) {
  Store* s = replica(no);
  if (!s) return;
  copy_change(
      s, blk,
      [&](Block* b) {
        if (slot < 0 || slot > blk_count(b)) blk_error(s, blk);
        blk_insert_nth_tup_i(b, slot, e, len);
      },
      [&](uint64_t lsn) { return xlog_reg_ft_insert_row(lsn, no, blk, slot, e, len); });
}

void on_sync_ftlet_append_item(uint32_t no, int16_t blk, int16_t slot, int16_t, int64_t pos, int value) {
  Store* s = replica(no);
  if (!s) return;
  int index = -1;
  auto v = static_cast<int16_t>(value);
  copy_change(
      s, blk, [&](Block* b) { apply_append(s, blk, b, slot, pos, v, index, false); },
      [&](uint64_t lsn) {
        return ft_reg_item(XT_FT_APPEND_ITEM, lsn, no, blk, slot, static_cast<int16_t>(index), pos, v);
      });
}

void on_sync_ftlet_insert_item(uint32_t no, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value) {
  Store* s = replica(no);
  if (!s) return;
  auto v = static_cast<int16_t>(value);
  int at = index;
  copy_change(
      s, blk,
      [&](Block* b) {
        int i = apply_insert_item(b, slot, pos, v);
        if (i >= 0) at = i;
      },
      [&](uint64_t lsn) {
        return ft_reg_item(XT_FT_INSERT_ITEM, lsn, no, blk, slot, static_cast<int16_t>(at), pos, v);
      });
}

void on_sync_ftlet_split_insert(uint32_t no, VStack& path, int16_t blk, int16_t slot, const uint8_t* e, int) {
  Store* s = replica(no);
  if (!s) return;
  Buffer* leaf = latch(s, blk, LOCK_X, 0);
  ft_split_insert(s, path, blk, slot, leaf, e);
}

void on_sync_ftlet_split1(uint32_t no, int16_t blk, int16_t next, int16_t kept) {
  Store* s = replica(no);
  if (!s) return;
  copy_change(
      s, blk, [&](Block* b) { cut_page(s, blk, b, kept, next); },
      [&](uint64_t lsn) {
        XFtSplit1 r{};
        r.head.type = XT_FTLET_SPLIT1;
        r.head.lsn = lsn;
        r.store_no = no;
        r.blk = blk;
        r.next = next;
        r.kept = kept;
        return reg_redo_item(&r, sizeof r);
      });
}

void on_sync_ftlet_split2(uint32_t no, int16_t blk, const uint8_t* front, int front_len, const uint8_t* slots,
                          int slots_len) {
  Store* s = replica(no);
  if (!s) return;
  if (front_len < BLK_HEAD_SIZE || slots_len < 0 || front_len + slots_len > g_blk_size) blk_error(s, blk);
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s), pos = 0;
  if (!store_is_temp(s)) {
    std::vector<uint8_t> rec(static_cast<size_t>(front_len + slots_len) + XBT_SPLIT2_EXTRA);
    auto* r = reinterpret_cast<XFtSplit2*>(rec.data());
    r->head.type = XT_FTLET_SPLIT2;
    r->head.lsn = lsn;
    r->store_no = no;
    r->blk = blk;
    r->n1 = static_cast<uint16_t>(front_len);
    r->n2 = static_cast<uint16_t>(slots_len);
    memcpy(r->bytes, front, static_cast<size_t>(front_len));
    memcpy(r->bytes + front_len, slots, static_cast<size_t>(slots_len));
    pos = reg_redo_item(rec.data(), static_cast<uint32_t>(rec.size()));
  }
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  memcpy(blk_bytes(b->block), front, static_cast<size_t>(front_len));
  memcpy(blk_bytes(b->block) + g_blk_size - slots_len, slots, static_cast<size_t>(slots_len));
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  b->lsn = pos;
  release_changed(b);
  if (store_hot_blk(s) < blk) store_set_hot_blk(s, blk);
  save_store_ctl(s, !store_is_temp(s), false);
}

void on_sync_ftlet_delete_item(uint32_t no, int16_t blk, int16_t slot, int16_t index) {
  Store* s = replica(no);
  if (!s) return;
  // A slot without the item: the copies disagree; the page is left as it is.
  copy_change(
      s, blk, [&](Block* b) { apply_delete(b, slot, index); },
      [&](uint64_t lsn) { return ft_reg_del(lsn, no, blk, slot, index); });
}
