// The copy of a full index-organised tablet into the two halves of its
// split. Rows travel as they are stored: row id, writer, row-lock id and
// undo position unchanged, so readers of the new stores reach the same
// earlier versions through the same undo items, and the writer's row lock
// still holds. A rollback finds a moved row by the key its undo item
// carries (find_moved_row). The halves are logged as block images, so a
// crash after the switch replays them and one before it leaves the old
// tablet in place.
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

using namespace bt;
using namespace iotx;

namespace {

// The local major copy of a new half; 847 when none is on this node.
Store* half_store(const GStore& r) {
  for (int i = 0; i < 3; i++) {
    if (gsto_copy_state(r, i) != GCPY_MAJOR || !r.node_id[i]) continue;
    if (r.node_id[i] != my_node_id()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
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

void finish_leaf(Store* s, int16_t blk, Buffer* b) {
  if (!store_is_temp(s)) {
    sync_block_data(s, blk, b->block, true);
    b->lsn = xlog_reg_copy_blk(store_number(s), blk, b->block);
  }
  release_changed(b);
}

Buffer* new_leaf(Store* s, int16_t blk) {
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, IOT_LEAF, -1);
  return b;
}

// Leaves [first, end) of the chain into the empty store `to`: block 0 with
// the low-boundary row, then every row but the old low-boundary one in
// order, a leaf closed once less than a fifth of it is free; then the
// non-leaf levels.
void load_half(Store* from, Store* to, const std::vector<std::pair<int16_t, int>>& chain, size_t first, size_t end,
               int n) {
  wait_redo_barrier();
  {
    MutexGuard g(store_op_mutex(store_number(to)));
    store_set_dirty(to);
    store_next_lsn(to);
  }
  if (store_hot_blk(to) >= 0 || to->root_blk_no >= 0) blk_error(to, 0);
  int16_t blk = take_block(to, 0);
  Buffer* cur = new_leaf(to, blk);
  uint8_t low[IOT_LOW_ROW_LEN];
  make_low_row(low);
  blk_insert_tup(cur->block, low, IOT_LOW_ROW_LEN);
  Buffer* src = nullptr;
  try {
    for (size_t k = first; k < end; k++) {
      src = latch(from, chain[k].first, LOCK_S, 0);
      for (int i = 0; i < blk_count(src->block); i++) {
        const uint8_t* r = entry(from, chain[k].first, src->block, i);
        if (brow_low_bound(r)) continue;
        int len = slot_len(slot_word(src->block, i));
        if (blk_free(cur->block) < g_blk_size / 5 || blk_free(cur->block) < len + 8) {
          int16_t nb = take_block(to, blk);
          blk_put<int16_t>(cur->block, BLK_NEXT, nb);
          finish_leaf(to, blk, cur);
          cur = nullptr;
          cur = new_leaf(to, nb);
          blk = nb;
        }
        blk_insert_tup(cur->block, r, static_cast<short>(len));
      }
      release(src);
      src = nullptr;
    }
    finish_leaf(to, blk, cur);
    cur = nullptr;
  } catch (...) {
    if (src) release(src);
    if (cur) release(cur);
    throw;
  }
  to->root_blk_no = 0;
  rebuild_nlblks(IOT_SHAPE, to, n, 0, true);
}

}  // namespace

Btlet* split_iotlet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t*) {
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
  load_half(s, half_store(a), chain, 0, cut, n);
  load_half(s, half_store(b), chain, cut, chain.size(), n);
  // The second half's low key: its first row.
  Store* bs = half_store(b);
  Buffer* first = latch(bs, 0, LOCK_S, 0);
  Btlet* d;
  try {
    if (blk_count(first->block) < 2) blk_error(bs, 0);
    d = make_iotlet(reinterpret_cast<const BRow*>(entry(bs, 0, first->block, 1)), b.gsto_no, n);
  } catch (...) {
    release(first);
    throw;
  }
  release(first);
  return d;
}
