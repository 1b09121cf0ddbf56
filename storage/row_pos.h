// Block numbers, slot numbers and row positions, each with its one packing.
// A store's blocks are numbered from 0 within the store (`BlkNo`, 16 bits in
// store records, redo records and positions; -1 for none); a tablespace's
// blocks from 0 within the space (`SpaceBlkNo`); a slot is an index in a
// block's slot directory (`SlotNo`). A row position packs a store number in
// bits 63-32, the block in 31-16 and the slot in 15-0: local positions name a
// local store, table row addresses (ROWID::pos) a global store, overflow
// piece positions a chunk store (0: the owner's own blocks). Positions are
// stored in rows, undo items and redo records.
#pragma once

#include <cstdint>

using BlkNo = int16_t;
using SlotNo = int16_t;
using SpaceBlkNo = int32_t;

struct RowPos {
  uint32_t store;
  BlkNo blk;
  SlotNo slot;
};

constexpr int64_t pack_row_pos(uint32_t store, BlkNo blk, SlotNo slot) {
  return static_cast<int64_t>(uint64_t{store} << 32 | uint64_t{static_cast<uint16_t>(blk)} << 16 |
                              static_cast<uint16_t>(slot));
}
constexpr int64_t pack_row_pos(RowPos p) { return pack_row_pos(p.store, p.blk, p.slot); }

constexpr RowPos unpack_row_pos(int64_t pos) {
  uint64_t u = static_cast<uint64_t>(pos);
  return RowPos{static_cast<uint32_t>(u >> 32), static_cast<BlkNo>(u >> 16), static_cast<SlotNo>(u)};
}

static_assert(pack_row_pos(7, -2, 3) == 0x00000007FFFE0003 && unpack_row_pos(0x00000007FFFE0003).blk == -2);

// A block of a tablespace as one word (space << 32 | block), as a waiting
// thread shows it (Thd::wait_blk).
constexpr uint64_t pack_space_blk(int space, SpaceBlkNo blk) {
  return uint64_t{static_cast<uint32_t>(space)} << 32 | static_cast<uint32_t>(blk);
}
