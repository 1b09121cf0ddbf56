// Cutting a stored row image into its first part and overflow pieces, shared
// by the import into a store and the insert into a memory store. Only the
// arithmetic and the temporary 8-byte positions are here; opening blocks and
// placing bytes is the caller's. Private to storage/.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/row_pos.h"
#include "storage/space.h"
#include "storage/row_image.h"

// Whether a row of `stored` bytes whose first part takes `first` bytes of the
// block `last_blk` leaves its remaining pieces room in the following blocks
// of a store of `blk_num` blocks.
inline bool heap_pieces_fit(int stored, int first, int last_blk, int blk_num) {
  int64_t rest = stored - (first - 8);
  return rest < static_cast<int64_t>(g_blk_size - 40) * (blk_num - last_blk - 1);
}

// Places bytes[first - 8, stored) as pieces, each in a block opened by
// open_blk() (returns its index, the next one of the store), each ending in
// the position of slot 0 of the following block, or 0 for the last. The
// 8 bytes after a piece are scratch and restored before put_piece's caller
// returns, also when it raises. REQUIRES: 8 writable bytes after bytes[stored).
//   BlkNo open_blk();
//   void put_piece(BlkNo blk, uint8_t* piece, int len, bool last);
template <class OpenBlk, class PutPiece>
void place_heap_pieces(uint8_t* bytes, int stored, int first, OpenBlk open_blk, PutPiece put_piece) {
  int done = first - 8;
  int max_piece = g_blk_size - 28;
  while (done < stored) {
    BlkNo pblk = open_blk();
    int r = stored - done;
    bool last = r + 8 <= max_piece;
    int take = last ? r : max_piece - 8;
    uint8_t* piece = bytes + done;
    uint8_t* after = piece + take;
    uint8_t saved[8];
    memcpy(saved, after, 8);
    int64_t next = last ? 0 : pack_row_pos(0, static_cast<BlkNo>(pblk + 1), 0);
    memcpy(after, &next, 8);
    try {
      put_piece(pblk, piece, take + 8, last);
    } catch (...) {
      memcpy(after, saved, 8);
      throw;
    }
    memcpy(after, saved, 8);
    done += take;
  }
}

// Puts the first part (bytes[0, first)) through put_head(bytes, first) with
// the continued bit set and the position of slot 0 of block blk + 1 in its
// last 8 bytes; both are restored afterwards, also when put_head raises.
//   void put_head(uint8_t* bytes, int len);
template <class PutHead>
void place_heap_head(uint8_t* bytes, int first, BlkNo blk, PutHead put_head) {
  SRow* img = reinterpret_cast<SRow*>(bytes + ROW_PREFIX);
  uint16_t head = srow_head(img);
  uint8_t* tail = bytes + first - 8;
  uint8_t saved[8];
  memcpy(saved, tail, 8);
  int64_t next = pack_row_pos(0, static_cast<BlkNo>(blk + 1), 0);
  memcpy(tail, &next, 8);
  srow_set_head(img, head | SROW_CONTINUED);
  try {
    put_head(bytes, first);
  } catch (...) {
    memcpy(tail, saved, 8);
    srow_set_head(img, head);
    throw;
  }
  memcpy(tail, saved, 8);
  srow_set_head(img, head);
}
