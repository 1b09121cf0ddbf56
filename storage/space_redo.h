// Layouts of the redo records of chunk bitmaps and datafile sizes (types
// 0-4), written and replayed by the space manager. Fields little-endian.
#pragma once

#include <cstdint>

#include "storage/wal.h"

#pragma pack(push, 1)
// 0: bitmap block `blk` of `space` formatted for `units` chunks.
struct XInitBmpBlk {
  XItem h;
  uint32_t space;
  int32_t blk;
  int32_t units;
};
// 1: a chunk taken: bitmap byte `byte_idx` (over the whole bitmap) now holds
// `value`, and its block counts `free_num` free chunks.
struct XAllocChunk {
  XItem h;
  uint32_t space;
  int32_t free_num;
  int32_t byte_idx;
  uint8_t value, unused[3];
};
// 2: chunk `chunk` given back; byte and count as in 1.
struct XFreeChunk {
  XItem h;
  uint32_t space;
  int32_t chunk;
  int32_t free_num;
  int32_t byte_idx;
  uint8_t value, unused[3];
};
// 3: bitmap block `blk` covers `unit_num` chunks after a datafile grew.
struct XAppendChunk {
  XItem h;
  uint32_t space;
  int32_t blk;
  int32_t unit_num;
  int32_t free_num;
};
// 4: a datafile of `space` grew to `size` bytes.
struct XAppendSpace {
  XItem h;
  uint32_t space;
  uint32_t kind;
  int64_t size;
};
#pragma pack(pop)
static_assert(sizeof(XInitBmpBlk) == 28 && sizeof(XAllocChunk) == 32 && sizeof(XFreeChunk) == 36 &&
              sizeof(XAppendChunk) == 32 && sizeof(XAppendSpace) == 32);

// Replay at recovery. Each answers 1 when the record was applied or had
// nothing to do (space absent, failed or temporary; change already on the
// block by its LSN; file already that long) and 0 when it cannot be applied
// (an address outside the bitmap, a datafile that cannot be extended). A bitmap
// record applied sets the block's LSN to its own, so the block reads as the
// logged change left it. Counts kept in memory are brought in line by
// check_all_spaces after the roll-forward.
int redo_init_bmp_blk(XItem* rec);
int redo_alloc_chunk(XItem* rec);
int redo_free_chunk(XItem* rec);
int redo_append_chunk(XItem* rec);
int redo_append_space(XItem* rec);
