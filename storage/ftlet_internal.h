// Private helpers of the full-text tablet files: the tree shape, the empty
// tree, entry building and the item changes that the major copy, the copies
// and recovery apply alike.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/btree_internal.h"
#include "storage/ftlet.h"
#include "storage/ftlet_page.h"

namespace bt {

extern const TreeShape FT_SHAPE;

// Formats blocks 0 and 1 as the empty tree stamped lsn, the buffers carrying
// redo_pos; sets the store's root and last block (not saved).
void ft_format_tree(Store* s, uint64_t lsn, uint64_t redo_pos);
// The empty tree, logged (record 62) and saved. REQUIRES: the store's
// operation mutex.
void ft_init_tree(Store* s, bool mirror);
// A leaf entry of one item.
std::vector<uint8_t> ft_entry(const uint8_t* word, int wlen, int64_t stored, int16_t value);
// The entry r with (pos, value) put after every item whose decoded position
// is at most pos; index gets its place.
std::vector<uint8_t> ft_append(const uint8_t* r, int64_t pos, int16_t value, int& index);
// In place, the entry's length kept: (pos, value) before the first item whose
// decoded position is at least pos, the last item falling out into fallen.
// Returns the new item's index. REQUIRES: the entry has items.
int ft_put_into_full(uint8_t* r, int64_t pos, int16_t value, uint8_t fallen[FT_ITEM_LEN]);
// Records 67/68 and 69, registered alone.
uint64_t ft_reg_item(int type, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int16_t index, int64_t pos,
                     int16_t value);
uint64_t ft_reg_del(uint64_t lsn, uint32_t no, int16_t blk, int16_t slot, int16_t index);

}  // namespace bt
