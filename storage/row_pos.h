// Row positions, one packing for every kind: a store number in bits 63-32,
// the block index within the store in bits 31-16, the slot in bits 15-0.
// Local positions name a local store, table row addresses (ROWID::pos) a
// global store, overflow piece positions a chunk store (0: the owner's own
// blocks). Positions are stored in rows, undo items and redo records.
#pragma once

#include <cstdint>

struct RowPos {
  uint32_t store;
  int16_t blk;
  int16_t slot;
};

constexpr int64_t pack_row_pos(uint32_t store, int16_t blk, int16_t slot) {
  return static_cast<int64_t>(uint64_t{store} << 32 | uint64_t{static_cast<uint16_t>(blk)} << 16 |
                              static_cast<uint16_t>(slot));
}
constexpr int64_t pack_row_pos(RowPos p) { return pack_row_pos(p.store, p.blk, p.slot); }

constexpr RowPos unpack_row_pos(int64_t pos) {
  uint64_t u = static_cast<uint64_t>(pos);
  return RowPos{static_cast<uint32_t>(u >> 32), static_cast<int16_t>(u >> 16), static_cast<int16_t>(u)};
}

static_assert(pack_row_pos(7, -2, 3) == 0x00000007FFFE0003 && unpack_row_pos(0x00000007FFFE0003).blk == -2);
