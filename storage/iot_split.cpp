// The copy of a full index-organised tablet into the two halves of its
// split. A half whose major copy is on this node gets the rows as they
// are stored: row id, writer, row-lock id and undo position unchanged, so
// readers of the new stores reach the same earlier versions through the
// same undo items, and the writer's row lock still holds. A rollback finds
// a moved row by the key its undo item carries (find_moved_row). The
// halves are logged as block images, so a crash after the switch replays
// them and one before it leaves the old tablet in place. A half whose
// major copy is on another node is streamed to every live copy of it,
// which rebuilds the rows' running writers under its own proxies
// (rpc_send_iot_half).
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "storage/btree.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/iot.h"
#include "storage/remote_call.h"
#include "storage/iot_internal.h"
#include "storage/store.h"
#include "storage/wal.h"
#include "storage/dsync.h"
#include "server/mem.h"

using namespace bt;
using namespace iotx;

namespace {

// Where a half's major copy is: its local store here, or null with node
// set to the node that has it; 847 when it has none.
Store* half_store(const GStore& r, uint16_t& node) {
  for (int i = 0; i < 3; i++) {
    if (gsto_copy_state(r, i) != GCPY_MAJOR || !r.node_id[i]) continue;
    node = r.node_id[i];
    if (node != my_node_id()) return nullptr;
    return need_store(get_store(r.store_no[i]));
  }
  qv_raise(ERR_ERROR, err::STORE_SWITCHING);
}

// The leaf chain from block 0. REQUIRES: the rows lock X (no change runs).
std::vector<std::pair<int16_t, int>> leaf_chain(Store* s) {
  std::vector<std::pair<int16_t, int>> out;
  int16_t blk = 0;
  for (int k = 0; blk >= 0 && k < blks_per_chunk(); k++) {
    Buffer* b = latch(s, blk, LOCK_S, 0);
    out.emplace_back(blk, blk_count(b->block));
    int16_t next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    blk = next > 0 ? next : -1;
  }
  return out;
}

void finish_leaf(IotLoad& L) {
  if (!store_is_temp(L.s)) {
    if (L.mirror) sync_block_data(L.s, L.blk, L.cur->block, true);
    L.cur->lsn = xlog_reg_copy_blk(store_number(L.s), L.blk, L.cur->block);
  }
  Buffer* b = L.cur;
  L.cur = nullptr;
  release_changed(b);
}

Buffer* new_leaf(Store* s, int16_t blk) {
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, IOT_LEAF, -1);
  return b;
}

// Leaves [first, end) of the chain into the major copy `to` on this node,
// every row but the old low-boundary one, in order.
void load_half(Store* from, Store* to, const std::vector<std::pair<int16_t, int>>& chain, size_t first, size_t end,
               int n) {
  IotLoad L;
  iotlet_load_begin(L, to, n, 5, true);
  Buffer* src = nullptr;
  try {
    for (size_t k = first; k < end; k++) {
      src = latch(from, chain[k].first, LOCK_S, 0);
      for (int i = 0; i < blk_count(src->block); i++) {
        const uint8_t* r = entry(from, chain[k].first, src->block, i);
        if (!brow_low_bound(r)) iotlet_load_row(L, r, slot_len(slot_word(src->block, i)));
      }
      release(src);
      src = nullptr;
    }
    iotlet_load_end(L);
  } catch (...) {
    if (src) release(src);
    iotlet_load_abort(L);
    throw;
  }
}

void build_half(Store* from, const GStore& r, const std::vector<std::pair<int16_t, int>>& chain, size_t first,
                size_t end, int n, const uint8_t* types) {
  uint16_t node = 0;
  if (Store* to = half_store(r, node)) return load_half(from, to, chain, first, end, n);
  if (!g_remote.rpc_send_iot_half) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  std::vector<int16_t> blks;
  for (size_t k = first; k < end; k++) blks.push_back(chain[k].first);
  rpc_send_iot_half(from, blks.data(), static_cast<int>(blks.size()), r, n, types);
}

// The descriptor of the half that starts at leaf chain[cut]: its first row.
Btlet* second_half_desc(Store* s, const std::vector<std::pair<int16_t, int>>& chain, size_t cut, uint32_t gsto,
                        int n) {
  for (size_t k = cut; k < chain.size(); k++) {
    Buffer* b = latch(s, chain[k].first, LOCK_S, 0);
    try {
      for (int i = 0; i < blk_count(b->block); i++) {
        const uint8_t* r = entry(s, chain[k].first, b->block, i);
        if (brow_low_bound(r)) continue;
        Btlet* d = make_iotlet(reinterpret_cast<const BRow*>(r), gsto, n);
        release(b);
        return d;
      }
    } catch (...) {
      release(b);
      throw;
    }
    release(b);
  }
  // No row after the first half: nothing to divide.
  qv_raise(ERR_ERROR, err::DISK_SPACE);
}

}  // namespace

void iotlet_load_begin(IotLoad& L, Store* s, int n, int close_div, bool mirror) {
  wait_redo_barrier();
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    store_set_dirty(s);
    store_next_lsn(s);
  }
  // A store left half-built by a failed attempt starts again from block 0.
  s->flags2 = static_cast<uint8_t>(s->flags2 & ~STO_TABLET_FULL);
  store_set_hot_blk(s, -1);
  s->root_blk_no = -1;
  if (mirror) sync_store_ctl(s);
  save_store_ctl(s, !store_is_temp(s), true);
  L = IotLoad{s, nullptr, take_block(s, 0), n, close_div, mirror};
  L.cur = new_leaf(s, L.blk);
  uint8_t low[IOT_LOW_ROW_LEN];
  make_low_row(low);
  blk_insert_tup(L.cur->block, low, IOT_LOW_ROW_LEN);
}

void iotlet_load_row(IotLoad& L, const uint8_t* r, int len) {
  int room = g_blk_size - BLK_HEAD_SIZE - 8;
  if (len <= 0 || len > room) blk_error(L.s, L.blk);
  if (blk_free(L.cur->block) < g_blk_size / L.close_div || blk_free(L.cur->block) < len + 8) {
    int16_t nb = take_block(L.s, L.blk);
    blk_put<int16_t>(L.cur->block, BLK_NEXT, nb);
    finish_leaf(L);
    wait_redo_barrier();
    L.cur = new_leaf(L.s, nb);
    L.blk = nb;
  }
  blk_insert_tup(L.cur->block, r, static_cast<short>(len));
}

void iotlet_load_end(IotLoad& L) {
  finish_leaf(L);
  L.s->root_blk_no = 0;
  rebuild_nlblks(IOT_SHAPE, L.s, L.n, 0, true, L.mirror);
}

void iotlet_load_abort(IotLoad& L) {
  if (!L.cur) return;
  Buffer* b = L.cur;
  L.cur = nullptr;
  release(b);
}

void iotlet_leaf_rows(Store* s, int16_t blk, const std::function<void(const uint8_t*, int)>& fn) {
  Buffer* b = latch(s, blk, LOCK_S, 0);
  try {
    for (int i = 0; i < blk_count(b->block); i++) {
      const uint8_t* r = entry(s, blk, b->block, i);
      if (!brow_low_bound(r)) fn(r, slot_len(slot_word(b->block, i)));
    }
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
}

Btlet* split_iotlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types) {
  Store* s = need_store(get_store(old_store));
  auto chain = leaf_chain(s);
  int count = 0;
  for (auto& c : chain) count += c.second;
  // The cut is a leaf boundary: the first half ends with the leaf that
  // brings it to half the rows, and the second keeps at least one leaf.
  size_t cut = 0;
  for (int sent = 0; cut < chain.size() && sent < count / 2; cut++) sent += chain[cut].second;
  if (cut >= chain.size()) cut = chain.size() - 1;
  if (cut == 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  Btlet* d = second_half_desc(s, chain, cut, b.gsto_no, n);
  try {
    build_half(s, a, chain, 0, cut, n, types);
    build_half(s, b, chain, cut, chain.size(), n, types);
  } catch (...) {
    mc_free(d);
    throw;
  }
  return d;
}
