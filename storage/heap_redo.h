// Recovery and rollback of heap rows: the replay routines of the heap's redo
// records (found by recovery through the record-type table) and the undo
// appliers of items 104-107 (registered by init_heap_undo). Replay re-applies
// a change only when the block's LSN is below the record's; undo always
// applies and logs the restoration as a forward change.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

// Layouts of the heap's redo records and undo items, shared by the writers
// (heap_block.cpp, the undo appliers below) and the replay routines. All
// fields little-endian; a body follows where a struct says so.
#pragma pack(push, 1)
// 19: the store's next block opened as an empty heap block.
struct XNewHeapBlk {
  XItem h;
  uint32_t store;
  BlkNo blk;
  int16_t unused;
};
// 20 (new block with a chain link) and 21 (link of an existing block).
struct XBlkLink {
  XItem h;
  uint32_t store;
  BlkNo blk;
  int16_t unused;
  int16_t next;
  int16_t unused2;
};
// 22 (insert) and 24 (replace): `len` row bytes follow; the record is
// len + XTUP_TRAILER bytes longer than the struct.
struct XTup {
  XItem h;
  uint32_t store;
  BlkNo blk;
  SlotNo slot;
  uint16_t len;
};
constexpr uint32_t XTUP_TRAILER = 6;
// 25: `count` entries {col i16, len i16 (-1 NULL)} then their bytes follow,
// and XPART_UPDATE_TRAILER zero bytes.
struct XPartUpdate {
  XItem h;
  uint32_t store;
  BlkNo blk;
  SlotNo slot;
  int64_t undo_pos;
  uint64_t writer;  // the row's writer after the change
  uint32_t cmd_no;
  int16_t count;
};
constexpr uint32_t XPART_UPDATE_TRAILER = 10;
// 26 (delete mark set) and 28 (cleared): the row's writer after the change.
struct XHeapMark {
  XItem h;
  uint32_t store;
  BlkNo blk;
  SlotNo slot;
  uint64_t writer;
  uint32_t cmd_no;
};
// 29: a sequence row's current value.
struct XSeqVal {
  XItem h;
  uint32_t store;
  BlkNo blk;
  SlotNo slot;
  int64_t value;
};
// 78: delete-marked rows written before `limit` removed from the block.
struct XVacuumBlk {
  XItem h;
  uint32_t store;
  BlkNo blk;
  int16_t unused;
  uint64_t limit;
};

// Undo items (after the common UndoItem head). 104: a row inserted at `pos`.
struct UHeapInsert {
  UndoItem u;
  int64_t pos;
};
// 105: the row's previous image of `len` bytes follows; the item is
// len + UHEAP_REPLACE_TRAILER bytes longer than the struct.
struct UHeapReplace {
  UndoItem u;
  int64_t pos;
  uint16_t len;
};
constexpr uint32_t UHEAP_REPLACE_TRAILER = 6;
// 106: `count` entries as in record 25, then their previous bytes, then
// UPART_UPDATE_TRAILER zero bytes.
struct UPartUpdate {
  UndoItem u;
  int64_t pos;
  int64_t prev_undo;
  uint64_t prev_writer;
  int16_t count;
};
constexpr uint32_t UPART_UPDATE_TRAILER = 10;
// 107: a delete mark set on the row at `pos`.
struct UHeapDel {
  UndoItem u;
  uint64_t prev_writer;
  int64_t pos;
  int64_t prev_undo;
};
#pragma pack(pop)
static_assert(sizeof(XNewHeapBlk) == 24 && sizeof(XBlkLink) == 28 && sizeof(XTup) == 26 &&
              sizeof(XPartUpdate) == 46 && sizeof(XHeapMark) == 36 && sizeof(XSeqVal) == 32 &&
              sizeof(XVacuumBlk) == 32);
static_assert(sizeof(UHeapInsert) == 44 && sizeof(UHeapReplace) == 46 && sizeof(UPartUpdate) == 62 &&
              sizeof(UHeapDel) == 60);

// Registers undo_heap_* as the appliers of items 104-107. Called at start-up
// before any transaction rolls back.
void init_heap_undo();

// Replay routines: 1 when the record was applied or not needed, 0 when its
// store is not on this node (or a part-update record has no entries). A block
// that cannot be latched raises 329 at level 7; a replace of a missing slot
// raises 28 at level 7.
int redo_new_heap_blk(XItem* rec);  // 19
int redo_blk_link0(XItem* rec);     // 20
int redo_blk_link(XItem* rec);      // 21
int redo_insert(XItem* rec);        // 22
int redo_replace_tup(XItem* rec);   // 24
int redo_part_update(XItem* rec);   // 25
int redo_heap_mkdel(XItem* rec);    // 26
int redo_heap_undel(XItem* rec);    // 28
int redo_set_seq_val(XItem* rec);   // 29
int redo_vacuum_blk(XItem* rec);    // 78

// Undo appliers, run by the rolling-back thread under its transaction. A
// missing or dropped store, or a slot that is gone or free, changes nothing.
// Raise 329 at level 7 when the block cannot be latched.
int undo_heap_insert(UndoItem* item);       // 104
int undo_heap_replace(UndoItem* item);      // 105
int undo_heap_part_update(UndoItem* item);  // 106
int undo_heap_delete(UndoItem* item);       // 107
