// Bitmap tablet formats: page types, the leaf entry (BmpLRow: one key and a
// run of 64 row positions as a 64-bit map), the non-leaf entry (BmpNLRow),
// the descriptor (Bmplet) and the redo records 70-76. The tree mechanics are
// those of the B-tree tablet (storage/btree_page.h), over these forms; equal
// keys are ordered by the signed position word at offset 0.
#pragma once

#include <cstdint>

#include "storage/btree_page.h"

// Page types (low 7 bits of the kind byte).
constexpr int BMP_LEAF = 8, BMP_UPPER = 9, BMP_LOWER = 10;

// BmpLRow: u64 position word (the run's base; all ones for minus infinity),
// 8-byte bitmap, i16 total length, i16 key offsets (negated for NULL), keys.
constexpr RowForm BMP_LEAF_FORM{16, 18};
// BmpNLRow: u64 position word, i16 child, i16 total length, offsets, keys:
// a leaf entry minus 6 bytes.
constexpr RowForm BMP_NLEAF_FORM{10, 12};
constexpr int BMP_MAP_AT = 8, BMP_CHILD_AT = 8;
constexpr int BMP_LEAF_MINUS_INF_LEN = 20, BMP_NLEAF_MINUS_INF_LEN = 14;
// Bmplet has the Btlet form (BTLET_FORM), every offset positive: a NULL
// column reads as a zero-length key.

// Row runs: the low 6 bits of a row position pick the bit of its run.
inline uint64_t bmp_base(uint64_t pos) { return pos & ~uint64_t{63}; }
inline int bmp_bit(uint64_t pos) { return static_cast<int>(pos & 63); }
inline bool bmp_test(const uint8_t* r, int bit) { return r[BMP_MAP_AT + (bit >> 3)] & (1u << (bit & 7)); }
inline void bmp_set(uint8_t* r, int bit) { r[BMP_MAP_AT + (bit >> 3)] |= static_cast<uint8_t>(1u << (bit & 7)); }
inline void bmp_clr(uint8_t* r, int bit) { r[BMP_MAP_AT + (bit >> 3)] &= static_cast<uint8_t>(~(1u << (bit & 7))); }

// ---- Redo records 70-76 (head: XItem, whose lsn field is the store LSN).
// 71-74 have the layouts of 41-44.
#pragma pack(push, 1)
struct XBmpInit {
  XItem head;
  uint32_t store_no;
  uint32_t reserved;
};
using XBmpRoot = XBtRoot;      // 71, registered 28 + len1 + len2
using XBmpInsert = XBtInsert;  // 72, registered 32 + len
using XBmpSplit1 = XBtSplit1;  // 73
using XBmpSplit2 = XBtSplit2;  // 74, registered 32 + n1 + n2
struct XBmpBit {               // 75 set, 76 clear
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  int16_t bit;  // 0 to 63
  int16_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(XBmpInit) == 24);
static_assert(sizeof(XBmpBit) == 28);
