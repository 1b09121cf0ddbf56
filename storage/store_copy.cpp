// Copied block images (see store_copy.h).
#include "storage/store_copy.h"

#include <cstring>

#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/btree_page.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/heap_block.h"
#include "storage/iot_page.h"
#include "storage/lob_redo.h"
#include "storage/lob_tablet.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/tmp_store.h"

namespace {

constexpr int64_t kNoUndo = -1;
constexpr uint64_t kCopyWriter = 1;
constexpr int kOvPosLen = 8;
// Room a row needs before the slot array to be stamped: the heap prefix and
// the row head, the index-organised prefix and its head.
constexpr int kHeapStampRoom = ROW_PREFIX + 2;
constexpr int kIotStampRoom = BROW_PREFIX + 2;

void trace_bad_slot(const Store* s, BlkNo blk, int j) {
  reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", store_gsto_no(s), store_number(s),
                blk, j);
}

// The first byte past the row area: where the slot array begins. 0 when the
// slot count leaves no row area at all.
int row_area_end(const Block* b) {
  int end = g_blk_size - 4 * blk_count(b);
  return end > BLK_HEAD_SIZE && end <= g_blk_size ? end : 0;
}

// Row j of a slotted block when the slot is live and the row (at least room
// bytes of it) lies inside the row area; null otherwise. trace tells whether
// a live slot with bad offsets is traced.
uint8_t* live_row(const Store* s, BlkNo blk, Block* b, int j, int room, int& len, bool trace) {
  uint32_t w = blk_slot(b, j);
  if (w & (SLOT_DELETED | SLOT_OV)) return nullptr;
  int end = row_area_end(b);
  int off = slot_off(w);
  len = slot_len(w);
  if (end == 0 || off < BLK_HEAD_SIZE || len < room || off + len > end) {
    if (trace) trace_bad_slot(s, blk, j);
    return nullptr;
  }
  return blk_bytes(b) + off;
}

}  // namespace

bool heap_row_ov_elsewhere(const Store* s, const Block* b, int j, int64_t& pos, int& need) {
  if (j < 0 || j >= blk_count(b)) return false;
  int len = 0;
  // The block is only read here: the cast keeps one slot check for both uses.
  const uint8_t* r = live_row(s, 0, const_cast<Block*>(b), j, kHeapStampRoom + kOvPosLen, len, false);
  if (!r) return false;
  const Row* row = reinterpret_cast<const Row*>(r);
  if (!(srow_head(row_srow(row)) & SROW_CONTINUED)) return false;
  memcpy(&pos, r + len - kOvPosLen, sizeof pos);
  uint32_t owner = unpack_row_pos(pos).store;
  if (owner == 0 || owner == store_number(s)) return false;
  need = row_len(row) - (len - kOvPosLen);
  return need > 0;
}

bool set_heap_row_ov_pos(const Store* s, BlkNo blk, Block* b, int j, int64_t pos) {
  int len = 0;
  uint8_t* r = j >= 0 && j < blk_count(b) ? live_row(s, blk, b, j, kOvPosLen, len, false) : nullptr;
  if (!r) {
    trace_bad_slot(s, blk, j);
    return false;
  }
  memcpy(r + len - kOvPosLen, &pos, sizeof pos);
  return true;
}

void reset_rows_trans(const Store* s, BlkNo blk, Block* b) {
  switch (blk_kind(b)) {
    case HEAP_BLK_KIND:
      for (int j = 0, n = blk_count(b); j < n; j++) {
        int len = 0;
        uint8_t* r = live_row(s, blk, b, j, kHeapStampRoom, len, true);
        if (!r) continue;
        Row* row = reinterpret_cast<Row*>(r);
        row_set_undo_pos(row, kNoUndo);
        row_set_writer(row, kCopyWriter);
      }
      break;
    case IOT_LEAF:
      for (int j = 0, n = blk_count(b); j < n; j++) {
        int len = 0;
        uint8_t* r = live_row(s, blk, b, j, kIotStampRoom, len, true);
        if (!r) continue;
        brow_set_undo(r, kNoUndo);
        brow_set_writer(r, kCopyWriter);
      }
      break;
    case LOB_PAGE_KIND:
      for (int p = 0; p < LOB_PAGES_PER_BLK; p++) {
        LobTup tup;
        uint8_t* at = blk_bytes(b) + lob_page_at(p);
        memcpy(&tup, at, sizeof tup);
        tup.undo_pos = kNoUndo;
        lob_put_id48(tup.writer, kCopyWriter);
        memcpy(at, &tup, sizeof tup);
      }
      break;
    default:
      break;
  }
}

bool store_takes_dup(Store* s) {
  int type = store_type(s);
  if (type == STO_TYPE_LOB || type == STO_TYPE_TMP_LOB) return false;
  if (store_hot_blk(s) < 0) return true;
  BuffLatch b(latch_store_blk(s, 0, LOCK_S), REUSE_FIRST);
  int kind = blk_kind(b->block);
  return kind == HEAP_BLK_KIND || kind == BT_LEAF || kind == BT_UPPER || kind == BT_LOWER;
}

bool swap_dup_store(uint32_t gsto, uint32_t& store) {
  if (gsto == 0 || is_tmp_gstore(gsto)) return false;
  GStoreTab* t = gstore_tab(gsto_group(gsto, gsto_grp_num()));
  if (!t) return false;
  RwLockGuard w(&t->lock, RwLockGuard::WRITE);
  GStore* r = cache_get_gstore(gsto);
  if (!r) return false;
  uint32_t old = r->dup_sto_no;
  r->dup_sto_no = store;
  store = old;
  return true;
}

void sys_drop_dup_store(uint32_t gsto) {
  uint32_t dup = 0;
  if (swap_dup_store(gsto, dup) && dup) drop_tmp_store(dup);
}
