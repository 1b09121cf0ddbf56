// Private helpers of the index-organised tablet files: the tree shape, the
// store locks of a change, checked row access, the change step under the
// store's operation mutex and undo writing.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/btree_internal.h"
#include "storage/iot.h"

namespace iotx {

extern const bt::TreeShape IOT_SHAPE;

// The store, or 847 (a copy being switched).
Store* need_store(Store* s);
// The rows lock (kind 7) of one operation; the store lock (kind 6) IX is
// taken first and kept by the transaction.
class RowsLock {
 public:
  RowsLock(uint32_t no, LockT mode);
  ~RowsLock() { release(); }
  void release();
  // Released and taken again in mode (no latch may be held).
  void retake(LockT mode);
  void degrade(LockT mode);
  RowsLock(const RowsLock&) = delete;
  RowsLock& operator=(const RowsLock&) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};

// The key columns' types and count, carried by undo items so that a
// rollback finds a row by its key (none: by position and row id only).
struct KeyDesc {
  const uint8_t* types = nullptr;
  uint8_t n = 0;
};
// The key tail of an undo item for row r of store s appended to item (the
// key row unless with_key is false).
void append_undo_tail(std::vector<uint8_t>& item, Store* s, KeyDesc kd, const uint8_t* r, bool with_key);
// The row with row_id in the tablets of global store gsto and the ones
// after it that its key may reach (every row of them when key is null),
// latched X on the major copy; null (nothing held) when absent.
Buffer* find_moved_row(uint32_t gsto, const uint8_t* key, KeyDesc kd, uint64_t row_id, Store*& s, int16_t& blk,
                       int16_t& slot);
// Length of the row's separator (4 + 2n + its key bytes).
int sep_len(const uint8_t* r, int n);
// The root leaf of an empty tablet (mirrored when mirror).
void init_root(Store* s, bool mirror);
// A row into a leaf with room at the slot: its undo item (an insert, unless
// import or flags say none), then the mirror call, LSN and record 48 under
// the operation mutex, then the page. The caller releases the latch.
void place_row(Store* s, Buffer* b, int16_t blk, int16_t slot, const uint8_t* r, int len, int flags, bool import,
               bool mirror, KeyDesc kd = {});
// The split insert of a row (undo item 110 for its place unless import or
// flags say none); out gets its address. Releases every latch.
void split_row(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, const uint8_t* r, int n, ROWID& out,
               int flags, bool import, const uint8_t* types = nullptr);
// Delete mark of the row at the slot (undo item 112 unless flags say none,
// record 51). The caller releases the latch.
void mark_row_deleted(Store* s, Buffer* b, int16_t blk, int16_t slot, int flags, bool mirror, KeyDesc kd = {});
// Whether slot i of the page holds a row (not the low-boundary row).
bool is_row(const Block* b, int i);
// The row at slot i; a slot outside the page or without an entry is a
// corrupt page (329).
inline uint8_t* row_at(Store* s, int blk, Block* b, int i) {
  return const_cast<uint8_t*>(bt::entry(s, blk, b, i));
}
// The entry at a slot already checked to be one.
inline uint8_t* row_of(Buffer* b, int slot) { return blk_bytes(b->block) + slot_off(bt::slot_word(b->block, slot)); }
// The current transaction's id (a transaction is required).
uint64_t curr_tid();
// Writes an undo item of the current transaction; returns its position.
// REQUIRES: not the transaction's operation mutex.
uint64_t write_undo(void* item, uint32_t len);
// Under the store's operation mutex: fn (the mirror call), the changed bit,
// the next change sequence; when the store is logged and rec is given, the
// page is stamped and rec (its LSN set) registered, its position kept in the
// buffer.
template <class Fn>
uint64_t change_step(Store* s, Buffer* b, XItem* rec, uint32_t rec_len, Fn fn);
}  // namespace iotx

// ---- Template definitions.
#include "server/mutex_guard.h"
#include "storage/store.h"
#include "storage/wal.h"

template <class Fn>
uint64_t iotx::change_step(Store* s, Buffer* b, XItem* rec, uint32_t rec_len, Fn fn) {
  MutexGuard g(store_op_mutex(store_number(s)));
  fn();
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s);
  if (rec && !store_is_temp(s)) {
    rec->lsn = lsn;
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    b->lsn = reg_redo_item(rec, rec_len);
  }
  return lsn;
}
