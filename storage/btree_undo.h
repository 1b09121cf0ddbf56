// Undo items of index entries: 114 (a B-tree entry was inserted; undone by
// removing it), 115 (a B-tree entry was removed at commit; undone by putting
// it back; with flag bit 0 it was marked gone instead, and the item holds
// the marked entry: undone by clearing the mark), 116 (a row's bit was set in a bitmap tablet; undone by clearing
// it) and 117 (a row's bit was cleared at commit; undone by setting it).
// Each names the tablet the entry was routed to and carries the key types,
// so it is applied without the catalog (also at restart): the entry is
// looked for in that tablet and the later tablets of its chain whose low
// key is at most the entry's key (a split only moves keys to later ones).
// Applying an item twice, as a rollback repeated after a crash does, leaves
// what applying it once left.
#pragma once

#include <cstdint>

#include "storage/trans_hooks.h"

struct BtLRow;
struct BmpLRow;

#pragma pack(push, 1)
struct UBtIdxEntry {
  UndoItem u;
  uint32_t gsto;   // the tablet the entry was routed to
  uint8_t n;       // key columns
  uint8_t flags;   // bit 0 (115): the entry was marked gone
  uint16_t len;    // entry bytes
  // n key type bytes, then the entry
};
// 118: a full-text item (word, row) was inserted; undone by marking it
// deleted in that tablet or a later one of its chain. 119: one was marked
// deleted at commit; undone by making a deleted one live again unless a
// live one is there already.
struct UFtIdxEntry {
  UndoItem u;
  uint32_t gsto;  // the tablet the item was routed to
  int64_t pos;
  uint16_t len;   // word bytes, which follow
};
// 120: an R-tree entry (rectangle, row) was inserted into the tablet
// (op 0; undone by removing it) or removed from it at commit (op 1; undone
// by putting it back unless it is there).
struct URtIdxEntry {
  UndoItem u;
  uint32_t gsto;  // the tablet the entry was routed to
  int32_t op;
  int64_t pos;
  double rect[4];  // x1, y1, x2, y2
};
#pragma pack(pop)
static_assert(sizeof(URtIdxEntry) == 84);
static_assert(sizeof(UBtIdxEntry) == 44);
static_assert(sizeof(UFtIdxEntry) == 50);

// Writes the item (type UT_BTIDX_INSERT or UT_BTIDX_DEL) for the current
// transaction. REQUIRES: a current transaction; not its operation mutex.
void write_btidx_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const BtLRow* e, uint8_t flags = 0);
// The same for a bitmap entry (UT_BMPIDX_INSERT or UT_BMPIDX_DEL) holding
// the row's full position.
void write_bmpidx_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const BmpLRow* e);
// The appliers: nonzero once applied or nothing to do.
int undo_btidx_insert(UndoItem* item);
int undo_btidx_del(UndoItem* item);
int undo_bmpidx_insert(UndoItem* item);
int undo_bmpidx_del(UndoItem* item);
// (undo_ftidx_insert, undo_ftidx_del: storage/ft_index.h)
