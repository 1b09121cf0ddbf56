// The key order of B-tree tablets over stored entries and probe keys, and
// the key-only forms (separators, descriptors) made from entries.
#include "storage/btree_page.h"

#include <algorithm>

#include "storage/index_key.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Types without a compare routine order by bytes, then length, NULL last.
int byte_cmp(const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  int c = memcmp(a, b, static_cast<size_t>(std::min(alen, blen)));
  if (c) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

inline CmpFn cmp_of(int type_id) {
  TType* t = type_id >= 0 && type_id < SYS_DTYPE_SLOTS ? sys_dtypes[type_id] : nullptr;
  return t && t->compare ? t->compare : byte_cmp;
}

// Two present integers as their type's routine orders them, without the call.
template <class T>
int cmp_int(const void* a, const void* b) {
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Two values of type type_id (no direction bit) by the type's order;
// integers that are both present compare in place.
int cmp_values(int type_id, const void* a, int la, const void* b, int lb) {
  switch (a && b ? type_id : -1) {
    case TYPE_INTEGER: return cmp_int<int32_t>(a, b);
    case TYPE_BIGINT: return cmp_int<int64_t>(a, b);
    default: return cmp_of(type_id)(a, la, b, lb);
  }
}

}  // namespace

int cmp_cols(uint8_t type, const uint8_t* a, int la, const uint8_t* b, int lb) {
  int c = cmp_values(type & 0x7F, a, la, b, lb);
  return (type & 0x80) ? -c : c;
}

int cmp_rows(const uint8_t* a, RowForm fa, const uint8_t* b, RowForm fb, const uint8_t* types, int n) {
  for (int j = 0; j < n; j++) {
    int la, lb;
    const uint8_t* pa = row_col(a, fa, n, j, la);
    const uint8_t* pb = row_col(b, fb, n, j, lb);
    int c = cmp_cols(types[j], pa, la, pb, lb);
    if (c) return c;
  }
  return 0;
}

int cmp_item_col(const KeyItem& it, const uint8_t* col, int len) {
  if (it.bound) return it.bound < 0 ? -1 : 1;
  const QVVar& v = it.val;
  const void* pv = nullptr;
  int lv = 0;
  if (v.len & VAR_PRESENT) {
    lv = static_cast<int>(v.len & 0x0FFFFFFF);
    pv = (v.len & VAR_OUTLINE) ? v.data.ptr : v.data.bytes;
  }
  bool desc = it.type_id < 256 && (it.type_id & 0x80);
  int c = cmp_values(it.type_id < 256 ? (it.type_id & 0x7F) : it.type_id, pv, lv, col, len);
  return desc ? -c : c;
}

int cmp_key_row(const Key* key, int k, const uint8_t* r, RowForm f, int n) {
  for (int j = 0; j < k; j++) {
    int lr;
    const uint8_t* pr = row_col(r, f, n, j, lr);
    int c = cmp_item_col(key->items[j], pr, lr);
    if (c) return c;
  }
  return 0;
}

int make_key_row(const uint8_t* src, RowForm fs, int n, uint8_t* out, RowForm fo, int head_bytes) {
  if (row_minus_inf(src, fs)) {
    int len = fo.offs_at + 2;
    memset(out, 0, len);
    wr<int16_t>(out + fo.len_at, static_cast<int16_t>(len));
    return len;
  }
  int first = row_off(src, fs, 0);
  if (first < 0) first = -first;
  int keys = row_len(src, fs) - first, base = head_bytes + 2 * n;
  memset(out, 0, head_bytes);
  memcpy(out + base, src + first, keys);
  for (int j = 0; j < n; j++) {
    int o = row_off(src, fs, j);
    int p = (o < 0 ? -o : o) - first + base;
    wr<int16_t>(out + fo.offs_at + 2 * j, static_cast<int16_t>(o < 0 ? -p : p));
  }
  wr<int16_t>(out + fo.len_at, static_cast<int16_t>(keys + base));
  return keys + base;
}
