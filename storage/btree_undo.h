// Undo items of B-tree index entries: 114 (an entry was inserted; undone by
// removing it) and 115 (an entry was removed at commit; undone by putting it
// back). Each names the tablet the entry was routed to and carries the key
// types, so it is applied without the catalog (also at restart): the entry
// is looked for in that tablet and the later tablets of its chain whose low
// key is at most the entry's key (a split only moves keys to later ones).
#pragma once

#include <cstdint>

#include "storage/trans_hooks.h"

struct BtLRow;

#pragma pack(push, 1)
struct UBtIdxEntry {
  UndoItem u;
  uint32_t gsto;   // the tablet the entry was routed to
  uint8_t n;       // key columns
  uint8_t unused;
  uint16_t len;    // entry bytes
  // n key type bytes, then the entry
};
#pragma pack(pop)
static_assert(sizeof(UBtIdxEntry) == 44);

// Writes the item (type UT_BTIDX_INSERT or UT_BTIDX_DEL) for the current
// transaction. REQUIRES: a current transaction; not its operation mutex.
void write_btidx_undo(int type, uint32_t gsto, const uint8_t* types, uint8_t n, const BtLRow* e);
// The appliers: nonzero once applied or nothing to do.
int undo_btidx_insert(UndoItem* item);
int undo_btidx_del(UndoItem* item);
