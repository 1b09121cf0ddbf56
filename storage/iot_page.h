// Index-organised tablet formats: page types, the stored row BRow read in
// place (24-byte prefix, then the serialised row of storage/row_image.h),
// the low-boundary row, and the redo records 46-54 and undo items 110-112.
// Separators (BtNLRow), the descriptor (Btlet) and the descent path (VStack)
// are the B-tree tablet's (storage/btree_page.h); records 47-50 share its
// layouts (XMovedRoot, XBtInsert, XBtSplit1, XBtSplit2), 54 is laid out as 48.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/btree_page.h"
#include "storage/row_image.h"
#include "storage/trans_hooks.h"

// Page types: leaves, parents of leaves, parents of non-leaf pages.
constexpr int IOT_LEAF = 5, IOT_UPPER = 6, IOT_LOWER = 7;

constexpr uint16_t BROW_LOW_BOUND = 0x0002;  // row head: the low-boundary row
constexpr int IOT_LOW_ROW_LEN = 27;
constexpr int IOT_MIN_STORED = 42;  // a replaced row is stored on at least this
constexpr uint64_t IOT_NO_ROW_ID = (uint64_t{1} << 48) - 1;
constexpr int IOT_NO_UNDO = 2;  // flags: write no undo item
constexpr int IOT_FULL_MARGIN = 10;

// ---- BRow fields (offsets of the prefix; ids big-endian, undo native).
namespace iotrow {
inline uint64_t get_be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}
inline void put_be(uint8_t* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
}  // namespace iotrow

inline const SRow* brow_srow(const uint8_t* r) { return reinterpret_cast<const SRow*>(r + BROW_PREFIX); }
inline uint16_t brow_head(const uint8_t* r) { return srow_head(brow_srow(r)); }
inline void brow_set_head(uint8_t* r, uint16_t h) { srow_set_head(reinterpret_cast<SRow*>(r + BROW_PREFIX), h); }
inline bool brow_low_bound(const uint8_t* r) { return brow_head(r) & BROW_LOW_BOUND; }
inline bool brow_deleted(const uint8_t* r) { return brow_head(r) & SROW_DELETED; }
inline uint64_t brow_id(const uint8_t* r) { return iotrow::get_be(r, 6); }
inline void brow_set_id(uint8_t* r, uint64_t id) { iotrow::put_be(r, id, 6); }
inline int64_t brow_undo(const uint8_t* r) { return rd<int64_t>(r + 6); }
inline void brow_set_undo(uint8_t* r, int64_t u) { wr<int64_t>(r + 6, u); }
inline uint64_t brow_writer(const uint8_t* r) { return iotrow::get_be(r + 14, 6); }
inline uint32_t brow_lock_id(const uint8_t* r) { return static_cast<uint32_t>(iotrow::get_be(r + 20, 3)); }
inline void brow_set_lock_id(uint8_t* r, uint32_t id) { iotrow::put_be(r + 20, id, 3); }
// Writer id and its row-lock id (the low 24 bits).
inline void brow_set_writer(uint8_t* r, uint64_t w) {
  iotrow::put_be(r + 14, w, 6);
  brow_set_lock_id(r, static_cast<uint32_t>(w & 0xFFFFFF));
}
// The row's own length (the low-boundary row is 27 bytes, no length table).
inline int brow_len(const uint8_t* r) {
  return brow_low_bound(r) ? IOT_LOW_ROW_LEN : BROW_PREFIX + srow_len(brow_srow(r));
}
// Column j's bytes (null for NULL) and length. REQUIRES: not the low-boundary row.
const uint8_t* brow_col(const uint8_t* r, int j, int& len);
// The 27-byte low-boundary row.
void make_low_row(uint8_t out[IOT_LOW_ROW_LEN]);

// ---- Redo records.
#pragma pack(push, 1)
struct XIotInit {  // 46
  XItem head;
  uint32_t store_no;
  int16_t blk;
  int16_t reserved;
  int32_t row_len;
  uint8_t row[IOT_LOW_ROW_LEN];
};
struct XIotMkDel {  // 51
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
  uint64_t tid;
};
struct XIotSlot {  // 52, 53
  XItem head;
  uint32_t store_no;
  int16_t blk, slot;
};

// ---- Undo items.
struct UndoIotInsert {  // 110
  UndoItem u;
  uint32_t store_no;
  int16_t blk, slot;
  uint64_t row_id;
};
struct UndoIotUpdate {  // 111: registered 60 + len
  UndoItem u;
  uint32_t store_no;
  int16_t blk, slot;
  uint64_t row_id;
  uint16_t len;
  uint8_t row[];  // the whole replaced row, then 6 reserved bytes
};
struct UndoIotDel {  // 112
  UndoItem u;
  uint64_t prev_writer;
  int64_t prev_undo;
  uint32_t store_no;
  int16_t blk, slot;
  uint64_t row_id;
};
#pragma pack(pop)
static_assert(sizeof(XIotInit) == 55);
static_assert(sizeof(XIotMkDel) == 32);
static_assert(sizeof(XIotSlot) == 24);
static_assert(sizeof(UndoIotInsert) == 52);
static_assert(sizeof(UndoIotUpdate) == 54);
static_assert(sizeof(UndoIotDel) == 68);
constexpr uint32_t UNDO_IOT_UPDATE_EXTRA = 60;

// ---- Key tail of items 110-112, after the item's own bytes: the row's
// global store and key, by which a rollback finds a row that a tablet split
// copied into other stores. u32 global store (0: the item's local store
// alone), u8 key column count n, n key type ids, u16 key row length, then
// the key row: a BRow of the row's first n columns (none for 111, whose
// before image has the same key).
constexpr uint32_t IOT_UNDO_TAIL_MIN = 7;
struct IotUndoTail {
  uint32_t gsto;
  uint8_t n;
  const uint8_t* types;
  const uint8_t* key;  // null: none
  uint16_t key_len;
};
// The tail at p, within avail bytes; false when it does not fit.
inline bool read_iot_undo_tail(const uint8_t* p, uint32_t avail, IotUndoTail& t) {
  if (avail < IOT_UNDO_TAIL_MIN) return false;
  t.gsto = rd<uint32_t>(p);
  t.n = p[4];
  if (avail < IOT_UNDO_TAIL_MIN + t.n) return false;
  t.types = p + 5;
  t.key_len = rd<uint16_t>(p + 5 + t.n);
  if (avail < IOT_UNDO_TAIL_MIN + t.n + t.key_len) return false;
  t.key = t.key_len ? p + 7 + t.n : nullptr;
  return true;
}
// Length of the tail at p (item lengths for the log readers).
inline uint32_t iot_undo_tail_len(const uint8_t* p) {
  uint8_t n = p[4];
  return IOT_UNDO_TAIL_MIN + n + rd<uint16_t>(p + 5 + n);
}
