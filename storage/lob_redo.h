// Layouts of the large-object tablets' redo records (34-39) and undo items
// (108, 109), shared by the writers (lob_tablet.cpp), the replay routines and
// undo appliers (lob_redo.cpp) and the record-type table. Fields
// little-endian; a body follows where a struct says so.
#pragma once

#include <cstdint>

#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "types/lob_store.h"

// The 16-byte header of every page (a stored format).
#pragma pack(push, 1)
struct LobTup {
  int64_t undo_pos;   // undo item 109 of the page's last change; -1 none
  uint8_t writer[6];  // transaction that last wrote the page (48 bits, big-endian)
  uint8_t unused[2];
};

// 34: block 0 formatted as an empty bitmap.
struct XInitLobBmp {
  XItem h;
  uint32_t store;
};
// 35: a page formatted as an empty index page.
struct XInitLobMeta {
  XItem h;
  uint32_t store;
  int16_t blk;
  int16_t page;
};
// 36: one bitmap byte and the free count after the change.
struct XAllocLob {
  XItem h;
  uint32_t store;
  uint16_t free_pages;  // low 16 bits
  uint16_t byte_no;
  uint8_t value;
  uint8_t unused[3];
};
// 37: the whole control record as stored.
struct XLobCtl {
  XItem h;
  uint32_t store;
  int16_t blk;
  int16_t page;
  LobCtl ctl;
};
// 38: `count` page positions written from entry `first`; they follow.
struct XLobIdx {
  XItem h;
  uint32_t store;
  int16_t blk;
  int16_t page;
  int32_t first;
  int32_t count;
};
// 39: `len` bytes written at `off` of the data area; they follow.
struct XLobData {
  XItem h;
  uint32_t store;
  int16_t blk;
  int16_t page;
  int16_t off;
  int16_t len;
  LobTup tup;  // the page header after the change
};

// 108: the versioned head of a control record before a save.
struct UndoLobCtl {
  UndoItem u;
  uint32_t store;
  int16_t blk;
  int16_t page;
  uint8_t saved[LOB_CTL_VERSIONED];
};
// 109: the page header and `len` bytes at `off` before a write; the bytes follow.
struct UndoLobData {
  UndoItem u;
  uint32_t store;
  int16_t blk;
  int16_t page;
  int16_t off;
  int16_t len;
  LobTup tup;
};
#pragma pack(pop)
static_assert(sizeof(LobTup) == 16);
static_assert(sizeof(XInitLobBmp) == 20 && sizeof(XInitLobMeta) == 24 && sizeof(XAllocLob) == 28 &&
              sizeof(XLobCtl) == 144 && sizeof(XLobIdx) == 32 && sizeof(XLobData) == 44);
static_assert(sizeof(UndoLobCtl) == 68 && sizeof(UndoLobData) == 64);

// Registers undo_lob_ctl and undo_lob_data as the appliers of items 108 and
// 109. Called at start-up before any transaction rolls back.
void init_lob_undo();

// Replay routines: 0 when the store is not on this node, 1 otherwise (a free
// or dropped copy is left as it is). A block that cannot be latched raises
// 329 at level 7. 36 applies only over an older block; the others always.
int redo_init_lob_bmp(XItem* rec);   // 34
int redo_init_lob_meta(XItem* rec);  // 35
int redo_alloc_lob(XItem* rec);      // 36
int redo_set_lob_ctl(XItem* rec);    // 37
int redo_set_lob_idx(XItem* rec);    // 38
int redo_lob_data(XItem* rec);       // 39

// Undo appliers, run by the rolling-back thread: a store that is absent or
// neither major nor replica is left alone. The restoration is logged as
// record 37 or 39. Raise 329 at level 7 when the block cannot be latched.
int undo_lob_ctl(UndoItem* item);   // 108
int undo_lob_data(UndoItem* item);  // 109
