// Layouts of the overflow stores' redo records (types 23, 27, 30-33),
// written and replayed by ov_store.cpp. Fields little-endian.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"
#include "storage/wal.h"

#pragma pack(push, 1)
// 23 (insert) and 27 (replace): a piece of `len` bytes at (blk, slot) of the
// holder store, for the owner store; the record is len + XPIECE_TRAILER
// bytes longer than the struct.
struct XPiece {
  XItem h;
  uint32_t owner;
  uint32_t holder;
  BlkNo blk;
  SlotNo slot;
  int16_t len;
};
constexpr uint32_t XPIECE_TRAILER = 6;
// 30: a chunk store formatted as a free list of overflow blocks.
struct XInitOvStore {
  XItem h;
  uint32_t chunk;
};
// 31: block `blk` of `chunk` handed to `owner`, chained to its previous
// block (prev_store, prev_blk).
struct XAppendOv {
  XItem h;
  uint32_t owner;
  uint32_t chunk;
  uint32_t prev_store;
  BlkNo blk;
  BlkNo prev_blk;
};
// 32: the piece at (blk, slot) of `holder` deleted.
struct XDelOv {
  XItem h;
  uint32_t holder;
  BlkNo blk;
  SlotNo slot;
};
// 33: block `blk` of `chunk` put back at the head of its segment's free list.
struct XFreeOvBlk {
  XItem h;
  uint32_t chunk;
  uint32_t next_store;
  BlkNo blk;
  BlkNo next_blk;
};
#pragma pack(pop)
static_assert(sizeof(XPiece) == 30 && sizeof(XInitOvStore) == 20 && sizeof(XAppendOv) == 32 &&
              sizeof(XDelOv) == 24 && sizeof(XFreeOvBlk) == 28);
