// Block images of a store copied whole to another node: what the copy must
// change so that it never refers to the source node, namely the transaction
// marks of its rows and the positions of row bodies kept in the source's
// overflow stores. Pure block work: the caller holds the block's latch
// (shared to read, exclusive to change) and logs what it changed.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"

struct Block;
struct Store;

// Whether slot j of heap block b of store s holds a row whose body goes on
// in an overflow chain of another store (the chunk stores of the overflow
// segments): then pos is the chain's first position and need the bytes the
// row still lacks there. Free slots, pieces and rows whose rest lies in the
// store itself (it travels with the block images) answer false, as does a
// slot whose offsets leave the row area.
bool heap_row_ov_elsewhere(const Store* s, const Block* b, int j, int64_t& pos, int& need);

// Writes pos into the last 8 bytes of the row at slot j of heap block b,
// the position of its body's new chain. A slot that is not in the block or
// whose row end lies outside the row area is traced ("BLK_ERR") and left as
// it is: false.
bool set_heap_row_ov_pos(const Store* s, BlkNo blk, Block* b, int j, int64_t pos);

// Stamps every row of a copied block as written by transaction 1, without
// undo and without row lock, by block kind: heap rows and index-organised
// leaf rows per live slot (a slot whose offsets leave the row area is traced
// "BLK_ERR" and skipped), all four pages of a large-object block; other
// kinds are left as they are.
void reset_rows_trans(const Store* s, BlkNo blk, Block* b);

// Whether a duplicate of s can follow its changes: only heap stores and
// B-tree tablets resolve a change addressed to a duplicate, so a store whose
// first block is of another kind, or a large-object tablet, answers false;
// an empty store true. Latches block 0 shared.
bool store_takes_dup(Store* s);

// This node's duplicate of global store gsto, named in its cached record:
// swap_dup_store puts store there (under the cache's lock) and gives back
// in store the one named before (0 none); false, nothing put, when the
// record is not cached. sys_drop_dup_store drops the duplicate named there
// and clears the name; nothing when there is none.
bool swap_dup_store(uint32_t gsto, uint32_t& store);
void sys_drop_dup_store(uint32_t gsto);
