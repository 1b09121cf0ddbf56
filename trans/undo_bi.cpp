// Before-image walks over the undo chain of one row: heap rows (items 104-107)
// and index-organised rows (items 110-112), judged by the current
// transaction's visibility rule or by an id window, and the partial-update
// restore they share with nobody else. Each step restores the version the way
// the undo appliers restore the stored row, so the image returned is exactly
// the row as it stood then.
#include "trans/undo_bi.h"

#include <cstring>

#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "trans/transaction.h"
#include "trans/tx.h"
#include "trans/undo_log.h"
#include "types/qvvar.h"

namespace {

template <class T>
T get_at(const void* p, uint32_t off) {
  T v;
  memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
  return v;
}

// Item bodies (offsets from the item start).
constexpr uint32_t HR_LEN = 44, HR_IMAGE = 46;                               // 105
constexpr uint32_t PU_PREV_UNDO = 44, PU_PREV_WRITER = 52, PU_COUNT = 60, PU_ENTRIES = 62;  // 106
constexpr uint32_t HD_PREV_WRITER = 36, HD_PREV_UNDO = 52, HD_END = 60;      // 107
constexpr uint32_t IU_LEN = 52, IU_IMAGE = 54;                               // 111
constexpr uint32_t ID_PREV_WRITER = 36, ID_PREV_UNDO = 44, ID_END = 52;      // 112

// The BRow prefix: undo position at 6 (native), writer at 14 (48 bits, big-endian).
constexpr uint32_t BR_UNDO = 6, BR_WRITER = 14, BR_LOCK = 20;

uint64_t be48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | p[i];
  return v;
}
void put_be(uint8_t* p, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

uint8_t* cell_bytes(QVVar* cell) { return static_cast<uint8_t*>(const_cast<void*>(var_bytes(cell))); }

// Frees the item of one step on every path.
struct ItemHold {
  UndoItem* it;
  ~ItemHold() {
    if (it) mc_free(it);
  }
};

// How a restored version is judged: the reader's visibility rule, or a window.
struct Judge {
  const TransCtl* reader;  // null: window
  uint64_t low, high;
  // 1 visible, 0 older than every visible one (stop with 0), 2 pass over.
  int version(uint64_t w) const {
    if (reader) return trans_sees(reader, w) ? 1 : 2;
    if (w >= low && w < high) return 1;
    return w < low ? 0 : 2;
  }
  int inserter(uint64_t w) const { return reader ? (trans_sees(reader, w) ? 1 : 0) : (w >= low && w < high ? 1 : 0); }
};

// The heap row kinds: which items mean what and where the prefix ids live.
struct RowKind {
  int16_t insert, replace, part, del;
  uint32_t prefix;  // SRow offset in the image
};
constexpr RowKind HEAP{UT_HEAP_INSERT, UT_HEAP_REPLACE, UT_PART_UPDATE, UT_HEAP_DEL, ROW_PREFIX};
constexpr RowKind IOT{UT_IOT_INSERT, UT_IOT_UPDATE, -1, UT_IOT_DEL, BROW_PREFIX};

void set_ids(const RowKind& k, uint8_t* img, uint64_t undo, uint64_t writer) {
  if (k.prefix == ROW_PREFIX) {
    Row* r = reinterpret_cast<Row*>(img);
    row_set_undo_pos(r, static_cast<int64_t>(undo));
    row_set_writer(r, writer);
  } else {
    memcpy(img + BR_UNDO, &undo, 8);
    put_be(img + BR_WRITER, writer, 6);
    put_be(img + BR_LOCK, writer & 0xFFFFFF, 3);
  }
}
void read_ids(const RowKind& k, const uint8_t* img, uint64_t& undo, uint64_t& writer) {
  if (k.prefix == ROW_PREFIX) {
    const Row* r = reinterpret_cast<const Row*>(img);
    undo = static_cast<uint64_t>(row_undo_pos(r));
    writer = row_writer(r);
  } else {
    undo = get_at<uint64_t>(img, BR_UNDO);
    writer = be48(img + BR_WRITER);
  }
}

// Replaces the cell's image by the bytes of an older version.
void put_image(QVVar* cell, const uint8_t* bytes, uint32_t len) {
  char* d = var_reserve(cell, len);
  memcpy(d, bytes, len);
}

int walk(const RowKind& k, uint64_t p, uint64_t w, const Judge& j, QVVar* cell) {
  for (;;) {
    if (p == UNDO_NONE) return 0;
    if (p == UNDO_BROKEN) return -1;
    uint32_t len = 0;
    uint64_t at = p;
    ItemHold h{fetch_undo_item(at, w, len)};
    UndoItem* it = h.it;
    if (!it || it->type <= 98) return -1;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(it);
    int16_t t = it->type;
    if (t == k.insert) return j.inserter(it->tid);
    if (t == k.replace) {
      uint32_t off = k.prefix == ROW_PREFIX ? HR_IMAGE : IU_IMAGE;
      uint32_t n = get_at<uint16_t>(b, k.prefix == ROW_PREFIX ? HR_LEN : IU_LEN);
      if (n < k.prefix + 2 || off + n > len) return -1;
      put_image(cell, b + off, n);
      read_ids(k, b + off, p, w);
    } else if (t == k.part) {
      if (len < PU_ENTRIES || !var_present(cell) || var_len(cell) < ROW_PREFIX + 2) return -1;
      Row* row = reinterpret_cast<Row*>(cell_bytes(cell));
      if (!restore_part_bi(row, reinterpret_cast<const UndoPartUpdate*>(it), len)) return -1;
      p = get_at<uint64_t>(b, PU_PREV_UNDO);
      w = get_at<uint64_t>(b, PU_PREV_WRITER);
      row_set_writer(row, w);
    } else if (t == k.del) {
      bool heap = k.prefix == ROW_PREFIX;
      if (len < (heap ? HD_END : ID_END) || !var_present(cell) || var_len(cell) < k.prefix + 2) return -1;
      p = get_at<uint64_t>(b, heap ? HD_PREV_UNDO : ID_PREV_UNDO);
      w = get_at<uint64_t>(b, heap ? HD_PREV_WRITER : ID_PREV_WRITER);
      // The version before the delete is a live row.
      uint8_t* img = cell_bytes(cell);
      SRow* s = reinterpret_cast<SRow*>(img + k.prefix);
      srow_set_head(s, srow_head(s) & ~SROW_DELETED);
      set_ids(k, img, p, w);
    } else {
      if (k.prefix != ROW_PREFIX) return 0;
      p = it->prev;
      w = it->tid;
      continue;
    }
    int v = j.version(w);
    if (v != 2) return v;
    if (p == UNDO_NONE) return 0;
  }
}

const TransCtl* reader() { return curr_thd()->curr_trans; }

}  // namespace

int tx::undo_read_bi_row(uint64_t p, uint64_t w, QVVar* cell) { return walk(HEAP, p, w, Judge{reader(), 0, 0}, cell); }

int tx::undo_read_bi_row_window(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell) {
  return walk(HEAP, p, w, Judge{nullptr, low, high}, cell);
}

int undo_read_bi_brow(uint64_t p, uint64_t w, QVVar* cell) { return walk(IOT, p, w, Judge{reader(), 0, 0}, cell); }

int undo_read_bi_brow(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell) {
  return walk(IOT, p, w, Judge{nullptr, low, high}, cell);
}

bool restore_part_bi(Row* row, const UndoPartUpdate* item, uint32_t item_len) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(item);
  if (item_len < PU_ENTRIES) return false;
  int c = get_at<int16_t>(b, PU_COUNT);
  if (c < 0 || PU_ENTRIES + 4u * c > item_len) return false;
  uint32_t data = PU_ENTRIES + 4u * c, need = data;
  for (int e = 0; e < c; e++) {
    int16_t l = get_at<int16_t>(b, PU_ENTRIES + 4 * e + 2);
    if (l > 0) need += l;
  }
  if (need > item_len) return false;
  row_set_undo_pos(row, get_at<int64_t>(b, PU_PREV_UNDO));
  SRow* img = row_srow(row);
  int n = srow_col_num(img);
  uint8_t* nulls = srow_bytes(img) + 2;
  const uint8_t* old = b + data;
  for (int e = 0; e < c; e++) {
    int col = get_at<int16_t>(b, PU_ENTRIES + 4 * e);
    int16_t l = get_at<int16_t>(b, PU_ENTRIES + 4 * e + 2);
    int bytes = l > 0 ? l : 0;
    if (col >= 0 && col < n) {
      if (l == -1) {
        nulls[col / 8] |= static_cast<uint8_t>(1u << (col % 8));
      } else {
        int ext;
        uint8_t* dst = srow_col(img, col, ext);
        memset(dst, 0, ext);
        memcpy(dst, old, bytes < ext ? bytes : ext);
        nulls[col / 8] &= static_cast<uint8_t>(~(1u << (col % 8)));
      }
    }
    old += bytes;
  }
  return true;
}
