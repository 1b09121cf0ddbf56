// Full-text tablet formats: page types, the leaf entry (FtLRow: a word and
// up to 32 row positions), the separator (FtNLRow), the descriptor (Ftlet)
// and the redo records 62-69. The tree mechanics are those of the B-tree
// tablet (storage/btree_internal.h) over these forms: block 0 is the root
// for good, block 1 the first leaf. Integers are little-endian and entries
// sit at any byte offset, so fields go through rd/wr.
#pragma once

#include <cstdint>

#include "storage/btree_page.h"

// Page types (low 7 bits of the kind byte): leaves, parents of parents,
// parents of leaves.
constexpr int FT_LEAF = 11, FT_UPPER = 12, FT_LOWER = 13;

// FtLRow: u16 head (word length << 6 | item count), the word, then items of
// 10 bytes: i64 row position (a deleted one stored as -p - 2), i16 value.
constexpr int FT_MAX_WORD = 1023, FT_MAX_ITEMS = 32, FT_ITEM_LEN = 10;
constexpr int FT_LOW_ENTRY_LEN = 4;  // the first leaf's empty word, no items
inline int ft_wlen(const uint8_t* r) { return rd<uint16_t>(r) >> 6; }
inline int ft_nitems(const uint8_t* r) { return rd<uint16_t>(r) & 63; }
inline int ft_lrow_len(const uint8_t* r) { return 2 + ft_wlen(r) + FT_ITEM_LEN * ft_nitems(r); }
inline void ft_set_head(uint8_t* r, int wlen, int items) { wr<uint16_t>(r, static_cast<uint16_t>(wlen << 6 | items)); }
inline const uint8_t* ft_item(const uint8_t* r, int i) { return r + 2 + ft_wlen(r) + FT_ITEM_LEN * i; }
inline uint8_t* ft_item(uint8_t* r, int i) { return r + 2 + ft_wlen(r) + FT_ITEM_LEN * i; }
inline int64_t ft_stored(const uint8_t* r, int i) { return rd<int64_t>(ft_item(r, i)); }
inline int16_t ft_value(const uint8_t* r, int i) { return rd<int16_t>(ft_item(r, i) + 8); }
inline int64_t ft_decode(int64_t s) { return s >= 0 ? s : -s - 2; }
inline int64_t ft_deleted(int64_t p) { return -p - 2; }

// FtNLRow: i64 row position (as stored in the leaf), i16 child, i16 word
// length, the word; the root's first entry is 14 bytes (an empty word).
constexpr int FT_NL_CHILD = 8, FT_NL_WLEN = 10, FT_NL_WORD = 12;
constexpr int FT_ROOT_FIRST_LEN = 14;
inline int ft_nl_len(const uint8_t* r) { return FT_NL_WORD + rd<int16_t>(r + FT_NL_WLEN); }

// Ftlet, the tablet descriptor: u32 global store, u16 word length, the low
// boundary word.
#pragma pack(push, 1)
struct Ftlet {
  uint32_t gsto_no;
  uint16_t len;
  uint8_t word[];
};

// ---- Redo records 62-69 (head: XItem, whose lsn is the store's change
// sequence after the change). 65 and 66 have the layouts of 43 and 44.
struct XFtInit {  // 62
  XItem head;
  uint32_t store_no;
};
struct XFtRoot {  // 63, registered 32 + len1 + len2
  XItem head;
  uint32_t store_no;
  int32_t len1, len2;
  uint8_t rows[];  // the two separators
};
struct XFtInsert {  // 64, registered 32 + len
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  int32_t len;
  uint8_t row[];
};
using XFtSplit1 = XBtSplit1;  // 65
using XFtSplit2 = XBtSplit2;  // 66, registered 32 + n1 + n2
struct XFtItem {              // 67 append, 68 insert into a full entry
  XItem head;
  uint32_t store_no;
  int16_t blk, slot, index;
  int16_t reserved;
  int64_t pos;
  uint64_t value;  // low 16 bits
};
struct XFtDelItem {  // 69: flips the item's delete mark (a deletion or its undo)
  XItem head;
  uint32_t store_no;
  int16_t blk, slot, index;
  int16_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(XFtInit) == 20);
static_assert(sizeof(XFtRoot) == 28);
static_assert(sizeof(XFtInsert) == 28);
static_assert(sizeof(XFtItem) == 44);
static_assert(sizeof(XFtDelItem) == 28);
constexpr uint32_t XFT_ROOT_EXTRA = 32, XFT_INSERT_EXTRA = 32;
