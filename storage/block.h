// Block format shared by every storage structure: the 12-byte common prefix,
// the 24-byte header of slotted and fixed-entry kinds, the slot directory
// growing down from the block end, and the primitives that insert, delete and
// replace row pieces in a slotted block image. Nothing here locks, logs or
// does I/O: the caller holds the buffer's X latch and logs the change.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/row_pos.h"

// One block image of g_blk_size bytes; only ever used through a pointer.
struct Block;

constexpr int BLK_PREFIX_SIZE = 12;
constexpr int BLK_HEAD_SIZE = 24;
constexpr uint8_t BLK_BACKUP_MARK = 0x80;  // bit 7 of the kind byte
constexpr uint32_t SLOT_OV = 0x8000;       // slot holds an overflow piece
constexpr uint32_t SLOT_DELETED = 0x80000000u;

// Header field offsets (little-endian integers).
constexpr int BLK_LSN = 0, BLK_CRC = 8, BLK_KIND = 10, BLK_KEYNO = 11,
              BLK_FREE = 14, BLK_COUNT = 16, BLK_NEXT = 18, BLK_NEXT_STORE = 20;

inline uint8_t* blk_bytes(Block* b) { return reinterpret_cast<uint8_t*>(b); }
inline const uint8_t* blk_bytes(const Block* b) { return reinterpret_cast<const uint8_t*>(b); }

template <class T>
inline T blk_get(const Block* b, int off) {
  T v;
  memcpy(&v, blk_bytes(b) + off, sizeof v);
  return v;
}
template <class T>
inline void blk_put(Block* b, int off, T v) {
  memcpy(blk_bytes(b) + off, &v, sizeof v);
}

inline uint64_t blk_lsn(const Block* b) { return blk_get<uint64_t>(b, BLK_LSN); }
inline int blk_kind(const Block* b) { return blk_bytes(b)[BLK_KIND] & 0x7F; }
inline int blk_free(const Block* b) { return blk_get<uint16_t>(b, BLK_FREE); }
inline int blk_count(const Block* b) { return blk_get<uint16_t>(b, BLK_COUNT); }
inline bool blk_is_slotted(int kind) { return kind >= 1 && kind <= 13; }

extern int32_t g_blk_size;

// Slot n's word (n counted from 0; slot 0 is the last four bytes). Inline:
// every row read takes one.
inline uint32_t blk_slot(const Block* b, int n) { return blk_get<uint32_t>(b, g_blk_size - 4 * (n + 1)); }
inline int slot_off(uint32_t w) { return w & 0x7FFF; }
inline int slot_len(uint32_t w) { return (w >> 16) & 0x7FFF; }

// Formats an empty slotted block of `kind` (all zero but kind, free, next).
void blk_format(Block* b, int kind, int16_t next);
// The same for a block known to be all zero (a BUF_NEW latch): writes only
// kind, free and next.
void blk_format_zeroed(Block* b, int kind, int16_t next);

// Primitives. They raise at level 7 (28 bad row number, 30 bad slot offset,
// 31 no room) before changing a byte, so a raise leaves the block unchanged.
int blk_insert_tup(Block* b, const void* src, short len);              // new slot index
int blk_insert_ov_tup(Block* b, short n, const void* src, short len);  // n
void blk_delete_nth_tup(Block* b, int n);    // keeps the slot, marked deleted
void blk_delete_nth_tup_i(Block* b, int n);  // removes the slot, renumbers the rest
int blk_replace_nth_tup(Block* b, int n, const void* src, short len);  // 1
// REQUIRES: 0 <= n <= count.
int blk_insert_nth_tup_i(Block* b, int n, const void* src, int len);  // old count

// Verifies a slotted block and repairs what it can, tracing under "BLK_ERR";
// true when it changed the block. Never raises.
bool check_block(unsigned store_no, BlkNo blk_no, int blk_sn, Block* b);

// Scramble and unscramble the row area with a storage key; without a key for
// the number the block is left unchanged.
void encrypt_blk(int key_no, Block* b);
void decrypt_blk(Block* b);
