// Undo storage: the table of undo heads (one per transaction that wrote undo)
// and the table of undo units (one per block of the undo tablespaces, chained
// per transaction) in the undo system tablespace. Both are rebuilt empty at
// start (an idle head table is kept after a clean stop); every change is
// registered in redo (types 85-92) so recovery can rebuild them as they
// were at a crash.
//
// Latching: a head change latches head block 0 (the anchors) before any other
// head block; a unit chain change latches block undo_unit_off first, then
// the other unit blocks it changes. Whoever latches a unit block without the
// anchor holds no other unit block meanwhile. Growth runs under
// undo_append_mutex. Errors raise after every latch is released.
#pragma once

#include <cstdint>

#include "trans/redo_item.h"

struct __attribute__((packed)) UndoHead {
  uint64_t tid;        // 0: holds no open transaction
  uint64_t root_id;
  uint16_t root_node;
  uint16_t unused;
  int32_t prev;        // chain in use: newer head
  int32_t next;        // chain in use: older head; free chain: next free
  int32_t unit;        // newest unit of the log
};
static_assert(sizeof(UndoHead) == 32);

struct UndoUnit {
  int32_t no;
  int32_t link;        // free: next free unit; in use: the older unit of its log
  int32_t space;       // undo tablespace id of the unit's block
  int32_t blk;
};
static_assert(sizeof(UndoUnit) == 16);

// Layouts of the redo records 85-92 of heads and units (fields little-endian).
#pragma pack(push, 1)
// 85: head `head` taken off the free chain (whose next is now `free_next`)
// for transaction tid, in front of `newest` on the chain in use.
struct XAllocUndoHead {
  XItem h;
  uint64_t tid;
  uint64_t root_id;
  uint16_t root_node;
  uint16_t unused;
  int32_t head;
  int32_t free_next;
  int32_t newest;
  int32_t unit;
  int32_t unused2;
};
// 86: head `head` (between prev and next in use) put on the free chain
// in front of `free_next`.
struct XFreeUndoHead {
  XItem h;
  int32_t head;
  int32_t prev;
  int32_t next;
  int32_t free_next;
};
// 87: the whole head as written.
struct XSetUndoHead {
  XItem h;
  int32_t head;
  UndoHead img;
  int32_t unused;
};
// 88: the head's transaction fields cleared.
struct XResetUndoHead {
  XItem h;
  int32_t head;
  int32_t unused;
};
// 89: units old_num..new_num-1 added.
struct XAppendUnit {
  XItem h;
  int32_t old_num;
  int32_t new_num;
};
// 90: unit `unit` taken off the free chain (next free `free_next`), linked to `link`.
struct XAllocUndoUnit {
  XItem h;
  int32_t unit;
  int32_t free_next;
  int32_t link;
  int32_t unused;
};
// 91: unit `unit` put on the free chain in front of `link`.
struct XFreeUndoUnit {
  XItem h;
  int32_t unit;
  int32_t link;
};
// 92: unit `unit` cut from its older units; its block (space, blk) restarts.
struct XTruncUndoUnit {
  XItem h;
  int32_t unit;
  int32_t space;
  int32_t blk;
  int32_t unused;
};
#pragma pack(pop)
static_assert(sizeof(XAllocUndoHead) == 56 && sizeof(XFreeUndoHead) == 32 && sizeof(XSetUndoHead) == 56 &&
              sizeof(XResetUndoHead) == 24 && sizeof(XAppendUnit) == 24 && sizeof(XAllocUndoUnit) == 32 &&
              sizeof(XFreeUndoUnit) == 24 && sizeof(XTruncUndoUnit) == 32);

// First block of the unit table (always right after the head blocks, also
// during recovery); units handed out so far; set once the
// tables are rebuilt (unit allocation waits for it).
extern int32_t undo_unit_off;
extern int32_t undo_unit_num;
extern uint8_t undo_log_ok;

// Usable heads are 2 .. undo_head_max() - 1.
int32_t undo_head_max();

// The reset at start: system space to 64 MB, empty head chains, undo spaces
// to def_undo_space_size MB, unit table of every unit free. With keep_heads
// a stored head table with no head in use stays as it is. Returns 1.
// REQUIRES: undo_sys_space and at least one undo space registered.
int init_undo_spaces(bool keep_heads = false);

// Raises 24 (level 3) when no head is free.
int32_t alloc_undo_head(uint64_t tid, uint16_t root_node, uint64_t root_id, int32_t unit);
void load_undo_head(int32_t head, UndoHead* out);
void set_undo_head(int32_t head, uint64_t tid, uint16_t root_node, uint64_t root_id, int32_t unit);
void reset_undo_head(int32_t head);
void free_undo_head(int32_t head);

// Takes the first free unit (growing the undo spaces when none is left,
// error 826 at level 3 when they cannot grow) and links it to `link`.
int32_t alloc_undo_unit(int32_t link, UndoUnit* out);
// Most units taken under one hold of the free-list anchor.
constexpr int UNDO_UNITS_MAX = 16;
// Takes up to n (1..UNDO_UNITS_MAX) free units under one hold of the anchor
// with the records alloc_undo_unit would register taking them one by one
// (in one reservation): the first is linked to `link`, each further one to
// the one before it, so out[k-1] is the newest of the chain. Fewer are taken
// when the free list or the unit blocks one hold latches end first; the
// spaces grow only when no unit is free. Returns k >= 1; out gets k records.
int alloc_undo_units(int32_t link, int n, UndoUnit* out);
void load_undo_unit(int32_t unit, UndoUnit& out);
// Frees the unit and returns its old link (the next older unit of its log);
// with clean its data block will not be written back.
int32_t free_undo_unit(int32_t unit, bool clean);
// Frees the chain from unit through its oldest unit: the same records as
// free_undo_unit unit by unit, up to 128 units under one hold of the anchor.
void free_undo_chain(int32_t unit, bool clean);
// Cuts the chain after unit and frees the units cut off (the cut in the
// first hold of the anchor).
void trunc_free_undo_chain(int32_t unit, bool clean);
// Grows every undo space by def_file_step_size MB unless a unit is free.
void append_undo_spaces();

// Replay of types 85-92 (return 1).
int redo_alloc_undo_head(XItem* rec);
int redo_free_undo_head(XItem* rec);
int redo_set_undo_head(XItem* rec);
int redo_reset_undo_head(XItem* rec);
int redo_append_unit(XItem* rec);
int redo_alloc_undo_unit(XItem* rec);
int redo_free_undo_unit(XItem* rec);
int redo_trunc_undo_unit(XItem* rec);

// create_undo_tablespaces (the catalog's datafile setup) is in
// storage/runtime_hooks.h.
// The start-up step after recovery: creates the undo spaces when missing,
// resets the tables and writes every dirty buffer. Nothing when
// use_undo_space is off.
void open_undo_spaces();
