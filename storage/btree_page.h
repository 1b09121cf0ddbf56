// B-tree tablet formats: page types, the leaf entry (BtLRow), the non-leaf
// entry (BtNLRow), the tablet descriptor (Btlet), the descent path (VStack),
// the key order over stored entries and probe keys, and the redo records
// 40-45 the tablet code writes and recovery replays. Entries sit at any byte
// offset of a page, so every field is read and written through memcpy.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/block.h"
#include "storage/wal.h"

struct Key;

// Page types (low 7 bits of the kind byte).
constexpr int BT_LEAF = 2, BT_UPPER = 3, BT_LOWER = 4;

// The fixed head of each entry form: where the total length sits and where
// the key offsets begin.
struct RowForm {
  int len_at;   // i16 total length
  int offs_at;  // i16 key offsets, n of them (one for minus infinity)
};
constexpr RowForm LEAF_FORM{8, 10};     // u64 row position first
constexpr RowForm NLEAF_FORM{2, 4};     // i16 child block first
constexpr RowForm BTLET_FORM{4, 6};     // u32 global store first

constexpr uint64_t NO_ROW = ~uint64_t{0};  // row position of a dead or minus-infinity entry
// Bit 31 of an entry's row position, which a row's own position never sets
// (its block number is below 2^15): the entry is gone, its row deleted or
// given another key by a committed transaction, and stays only for readers
// whose snapshot is older than that commit.
constexpr uint64_t BT_GONE = 0x80000000ull;
inline bool pos_gone(uint64_t p) { return p != NO_ROW && (p & BT_GONE); }
constexpr int LEAF_MINUS_INF_LEN = 12, NLEAF_MINUS_INF_LEN = 6, BTLET_MINUS_INF_LEN = 8;
constexpr int MAX_IROW_LEN = 1024;

template <class T>
inline T rd(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void wr(uint8_t* p, T v) {
  memcpy(p, &v, sizeof v);
}

inline int row_len(const uint8_t* r, RowForm f) { return rd<int16_t>(r + f.len_at); }
inline int row_off(const uint8_t* r, RowForm f, int j) { return rd<int16_t>(r + f.offs_at + 2 * j); }
inline bool row_minus_inf(const uint8_t* r, RowForm f) { return row_off(r, f, 0) == 0; }

// Leaf entry fields.
inline uint64_t lrow_pos(const uint8_t* r) { return rd<uint64_t>(r); }
inline void lrow_set_pos(uint8_t* r, uint64_t pos) { wr<uint64_t>(r, pos); }
inline int16_t nlrow_child(const uint8_t* r) { return rd<int16_t>(r); }
inline void nlrow_set_child(uint8_t* r, int16_t c) { wr<int16_t>(r, c); }

// Column j of a row with n key columns: its bytes (null for NULL) and length.
inline const uint8_t* row_col(const uint8_t* r, RowForm f, int n, int j, int& len) {
  int o = row_off(r, f, j);
  int start = o < 0 ? -o : o;
  int end = j + 1 < n ? row_off(r, f, j + 1) : row_len(r, f);
  if (end < 0) end = -end;
  len = end - start;
  return o > 0 ? r + start : nullptr;
}

// Compares the keys of two entries (a first operand), column by column in
// the column types' order, reversed for descending columns (bit 7 of the
// key type byte). Neither may be a minus-infinity entry.
int cmp_rows(const uint8_t* a, RowForm fa, const uint8_t* b, RowForm fb, const uint8_t* types, int n);
// Compares a probe key (its items, or its first k) with a stored entry: a
// nonzero bound mark is the result of its column; a descending type id
// (bit 7 below 256) reverses the column's result.
int cmp_key_row(const Key* key, int k, const uint8_t* r, RowForm f, int n);
// One column against another by the key type byte (bit 7 descending).
int cmp_cols(uint8_t type, const uint8_t* a, int la, const uint8_t* b, int lb);
struct KeyItem;
// One item against one column's bytes (null: NULL), with the same rules.
int cmp_item_col(const KeyItem& it, const uint8_t* col, int len);

// Makes the key-only form (non-leaf entry with child `child`, or descriptor
// with global store `gsto`) of a leaf or non-leaf entry into out; returns its
// length. out must hold row length + 6 bytes.
int make_key_row(const uint8_t* src, RowForm fs, int n, uint8_t* out, RowForm fo, int head_bytes);
inline int make_nlrow(const uint8_t* src, RowForm fs, int n, int16_t child, uint8_t* out) {
  int len = make_key_row(src, fs, n, out, NLEAF_FORM, 4);
  nlrow_set_child(out, child);
  return len;
}

// The descent path: pairs (block, slot) from the sentinel (-1, -1) down.
struct VStack {
  int32_t item[80];
  int32_t top;  // integers in use
};
constexpr int VSTACK_PAIRS = 40;

// ---- Redo records 40-45 (head: XItem, whose lsn field is the store LSN).
#pragma pack(push, 1)
struct XBtInit {
  XItem head;
  uint32_t store_no;
};
struct XBtRoot {  // registered 28 + len1 + len2
  XItem head;
  uint32_t store_no;
  int16_t len1, len2;
  uint8_t rows[];  // the two non-leaf entries
};
struct XBtInsert {  // registered 32 + len
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  uint16_t len;
  uint8_t row[];
};
struct XBtSplit1 {
  XItem head;
  uint32_t store_no;
  int16_t blk, next, kept;
  int16_t reserved;
};
struct XBtSplit2 {  // registered 32 + n1 + n2
  XItem head;
  uint32_t store_no;
  int16_t blk;
  uint16_t n1, n2;
  uint8_t bytes[];  // n1 bytes of the page head, then its n2-byte slot directory
};
struct XBtDel {
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
};
// Record 81: the row position of a leaf entry, set to mark the entry gone
// (BT_GONE) or back to clear the mark.
struct XBtSetPos {
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  uint64_t pos;
};
static_assert(sizeof(XBtSetPos) == 32);
// A new root over a root that split, for trees whose root moves (record 47
// of index-organised tablets): registered 36 + len1 + len2.
struct XMovedRoot {
  XItem head;
  uint32_t store_no;
  int16_t blk;  // the new root
  int16_t reserved;
  uint32_t kind;  // its page type
  uint16_t len1, len2;
  uint8_t rows[];  // the minus-infinity entry over the old root, then the separator
};
#pragma pack(pop)
static_assert(sizeof(XMovedRoot) == 32);
constexpr uint32_t XMOVED_ROOT_EXTRA = 36;
static_assert(sizeof(XBtInit) == 20);
static_assert(sizeof(XBtRoot) == 24);
static_assert(sizeof(XBtInsert) == 26);
static_assert(sizeof(XBtSplit1) == 28);
static_assert(sizeof(XBtSplit2) == 26);
static_assert(sizeof(XBtDel) == 24);
constexpr uint32_t XBT_INSERT_EXTRA = 32, XBT_ROOT_EXTRA = 28, XBT_SPLIT2_EXTRA = 32;
