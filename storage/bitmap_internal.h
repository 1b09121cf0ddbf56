// Private helpers of the bitmap tablet files: the tree shape, the empty
// tree, the bit records and checked entry access for a bit change.
#pragma once

#include <cstdint>

#include "storage/bitmap.h"
#include "storage/btree_internal.h"

namespace bt {

extern const TreeShape BMP_SHAPE;

// The empty tree (root over leaf 1 with the minus-infinity entry); record 70
// when log (not for a temporary store), the mirror call when mirror. Replay
// passes the record's LSN, which stamps the pages and raises the store's
// counter: a store LSN saved later than the record must not make the pages
// look newer than the records that follow it. Else the counter steps.
// REQUIRES: the store's operation mutex.
void bmp_init_tree(Store* s, bool log, bool mirror, uint64_t replay_lsn);
// Record 75 or 76 alone; returns its redo position.
uint64_t reg_bit_rec(int type, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int bit);
// The entry at the slot for a bit change; 329 for a slot without an entry
// or with the minus-infinity entry.
uint8_t* bit_entry(Store* s, int blk, Block* b, int slot);

}  // namespace bt
