// Partition routing, pruning and clipping over the partitioning fields of an
// index or a table. Each row form is a small reader of the value of one
// partition key column; the three routing algorithms are written once over
// those readers.
#include "catalog/cata_idxpar.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "text/str_util.h"
#include "storage/btree_page.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_hash.h"
#include "types/value_obj.h"

namespace {

enum PartiKind : int32_t { PARTI_NONE = 0, PARTI_RANGE = 1, PARTI_LIST = 2, PARTI_HASH = 3 };

// One partitioning level (partitions or subpartitions) and the columns it
// reads.
struct Scheme {
  int32_t type;
  int32_t num;
  int32_t key_num;
  const int16_t* keys;
  Key* const* bounds;
  const Field* fields;
  int32_t field_num;
};

Scheme parti_scheme(const Index* x) {
  const Table* t = x->table;
  return {x->parti_type, x->parti_num, x->parti_key_num, x->parti_keys, x->parti_bounds,
          t ? t->fields : nullptr, t ? t->field_num : 0};
}
Scheme subparti_scheme(const Index* x) {
  const Table* t = x->table;
  return {x->subparti_type, x->subparti_num, x->subparti_key_num, x->subparti_keys, x->subparti_bounds,
          t ? t->fields : nullptr, t ? t->field_num : 0};
}
Scheme parti_scheme(const Table* t) {
  return {t->PARTI_TYPE, t->PARTI_NUM, t->parti_key_num, t->parti_keys, t->parti_bounds, t->fields, t->field_num};
}
Scheme subparti_scheme(const Table* t) {
  return {t->SUBPARTI_TYPE, t->SUBPARTI_NUM, t->subparti_key_num, t->subparti_keys, t->subparti_bounds, t->fields,
          t->field_num};
}

// A value in place: bytes and length, or absent.
struct Val {
  const uint8_t* p;
  int len;
  bool present;
};
constexpr Val kAbsent{nullptr, 0, false};

Val cell_val(const QVVar* v) {
  v = var_deref(v);
  if (!var_present(v)) return kAbsent;
  return {static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(var_len(v)), true};
}

// ---- Row forms: the value of partition key column j (table column c).
struct RecordSrc {
  const Record* rec;
  Val at(int, int c) const { return c >= 0 && c < rec->count ? cell_val(&rec->cells[c]) : kAbsent; }
};

// Serialised images (heap rows, index-organised rows): a column past the
// stored count reads as an empty value.
struct ImageSrc {
  const SRow* s;
  Val at(int, int c) const {
    if (c < 0) return kAbsent;
    if (c >= srow_col_num(s)) return {nullptr, 0, true};
    if (srow_is_null(s, c)) return kAbsent;
    int start, end;
    srow_extent(s, c, start, end);
    return {srow_bytes(s) + srow_header_len(s) + start, end - start, true};
  }
};

// Leaf entries of B-tree and bitmap indexes: the column's first key
// position; a column outside the key reads as an empty value.
struct LeafSrc {
  const uint8_t* r;
  RowForm form;
  const Index* x;
  Val at(int, int c) const {
    int total = row_len(r, form);
    for (int k = 0; k < x->field_num; k++) {
      if (x->keys[k].field_no != c) continue;
      int start = row_off(r, form, k);
      if (start <= 0) return kAbsent;
      int end = k + 1 < x->field_num ? row_off(r, form, k + 1) : total;
      if (end < 0) end = -end;
      return {r + start, end - start, true};
    }
    return {r + total, 0, true};
  }
};
constexpr RowForm BMP_LEAF_FORM{16, 18};

// Search keys: item first + j.
struct KeySrc {
  const Key* k;
  int first;
  Val at(int j, int) const {
    int i = first + j;
    return i < k->count ? cell_val(&k->items[i].val) : kAbsent;
  }
};

ImageSrc image_of(const Row* row) { return {row_srow(row)}; }
ImageSrc image_of(const BRow* row) {
  return {reinterpret_cast<const SRow*>(reinterpret_cast<const uint8_t*>(row) + BROW_PREFIX)};
}

// ---- Comparisons.
int sign(int v) { return (v > 0) - (v < 0); }

// Present values by fn (bytes when the type has none); an absent value sorts
// after every present one.
int cmp_vals(CmpFn fn, Val a, Val b) {
  if (!a.present || !b.present) return a.present ? -1 : (b.present ? 1 : 0);
  if (fn) return sign(fn(a.p, a.len, b.p, b.len));
  int r = memcmp(a.p, b.p, static_cast<size_t>(a.len < b.len ? a.len : b.len));
  return r ? sign(r) : sign(a.len - b.len);
}

CmpFn column_cmp(const Scheme& s, int c) {
  if (!s.fields || c < 0 || c >= s.field_num || !s.fields[c].type) return nullptr;
  return s.fields[c].type->compare;
}
int32_t column_type(const Scheme& s, int c) {
  if (!s.fields || c < 0 || c >= s.field_num || !s.fields[c].type) return 0;
  return s.fields[c].type->type_id;
}

// Row against bound: a marked bound item decides (-mark); a bound with fewer
// items than the key leaves the rest equal.
template <class Src>
int cmp_bound(const Scheme& s, const Src& src, const Key* b) {
  int n = s.key_num < b->count ? s.key_num : b->count;
  for (int j = 0; j < n; j++) {
    const KeyItem& it = b->items[j];
    if (it.bound) return it.bound > 0 ? -1 : 1;
    int c = s.keys[j];
    int r = cmp_vals(column_cmp(s, c), src.at(j, c), cell_val(&it.val));
    if (r) return r;
  }
  return 0;
}

bool marked_first(const Key* b) { return b && b->count > 0 && b->items[0].bound != 0; }

// The length hashed of a Record value: trailing blanks and NULs off CHAR,
// trailing zero bytes off NUMERIC (never below 2).
int trimmed(int32_t type, const uint8_t* p, int len) {
  if (type == TYPE_CHAR) {
    while (len > 0 && (p[len - 1] & 0xDF) == 0) len--;
  } else if (type == TYPE_NUMERIC) {
    while (len > 2 && p[len - 1] == 0) len--;
  }
  return len;
}

template <class Src>
int hash_of(const Scheme& s, const Src& src, bool trim) {
  int h = 0;
  for (int j = 0; j < s.key_num; j++) {
    int c = s.keys[j];
    Val v = src.at(j, c);
    if (!v.present) continue;
    int len = trim ? trimmed(column_type(s, c), v.p, v.len) : v.len;
    h = tag_hash(h, v.p, len);
  }
  return h;
}

template <class Src>
int route_range(const Scheme& s, const Src& src) {
  if (s.num <= 0) return -1;
  int lo = 0, hi = s.num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cmp_bound(s, src, s.bounds[mid]) < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return lo < s.num ? lo : -1;
}

template <class Src>
int route_list(const Scheme& s, const Src& src) {
  if (s.num <= 0) return -1;
  int last = s.num - 1, catch_all = -1;
  if (marked_first(s.bounds[last])) {
    catch_all = last;
    if (s.num == 1) return 0;
    last--;
  }
  int lo = 0, hi = last;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int r = cmp_bound(s, src, s.bounds[mid]);
    if (r == 0) return mid;
    if (r < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return catch_all;
}

template <class Src>
int route_hash(const Scheme& s, const Src& src, bool trim) {
  if (s.key_num <= 0) return 0;
  if (s.num <= 0) return -1;
  return static_cast<int>(static_cast<uint32_t>(hash_of(s, src, trim)) % static_cast<uint32_t>(s.num));
}

// The row's partition key values read once for a binary search, on the
// stack; wider keys read in place at every comparison.
constexpr int kHeldKeys = 8;
struct HeldSrc {
  Val v[kHeldKeys];
  Val at(int j, int) const { return v[j]; }
};

template <class Src>
int route(const Scheme& s, const Src& src, bool trim) {
  if (s.type != PARTI_RANGE && s.type != PARTI_LIST) return route_hash(s, src, trim);
  if (s.key_num > kHeldKeys) return s.type == PARTI_RANGE ? route_range(s, src) : route_list(s, src);
  HeldSrc held;
  for (int j = 0; j < s.key_num; j++) held.v[j] = src.at(j, s.keys[j]);
  return s.type == PARTI_RANGE ? route_range(s, held) : route_list(s, held);
}

// Subpartitions of stored rows: nothing fitting is an error.
template <class Src>
int route_sub_stored(const Scheme& s, const Src& src) {
  int sp = route(s, src, false);
  if (sp < 0) qv_raise(ERR_ERROR, err::NO_SUBPARTI);
  return sp;
}
// Subpartitions of a record: an unplaceable LIST value is an error, the
// other kinds answer -1.
int route_sub_record(const Scheme& s, const Record* rec) {
  int sp = route(s, RecordSrc{rec}, true);
  if (sp < 0 && s.type == PARTI_LIST) qv_raise(ERR_ERROR, err::NO_SUBPARTI);
  return sp;
}

// ---- Pruning by key ranges.
enum Outcome { BELOW, ABOVE, EQUAL, K_EMPTY, B_EMPTY, UNCOMPARABLE };

CmpFn builtin_cmp(int32_t type_id) {
  const TType* t = nullptr;
  if (type_id >= 1 && type_id < SYS_DTYPE_SLOTS) t = sys_dtypes[type_id];
  else if (type_id == TYPE_REFCUR) t = SysTypeRefCur;
  return t ? t->compare : nullptr;
}

// Search key k against bound b over k's items.
Outcome cmp_search(const Key* k, const Key* b) {
  for (int j = 0; j < k->count; j++) {
    const KeyItem& ki = k->items[j];
    if (ki.bound) return ki.bound > 0 ? ABOVE : BELOW;
    if (j >= b->count) return EQUAL;
    const KeyItem& bi = b->items[j];
    if (bi.bound) return bi.bound > 0 ? BELOW : ABOVE;
    Val kv = cell_val(&ki.val), bv = cell_val(&bi.val);
    if (!kv.present) return K_EMPTY;
    if (!bv.present) return B_EMPTY;
    CmpFn fn = builtin_cmp(ki.type_id);
    if (!fn) return UNCOMPARABLE;
    int r = fn(kv.p, kv.len, bv.p, bv.len);
    if (r) return r < 0 ? BELOW : ABOVE;
  }
  return EQUAL;
}

const Key* key_at(const Key* first, int i) {
  size_t stride = sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(first->count);
  return reinterpret_cast<const Key*>(reinterpret_cast<const uint8_t*>(first) + stride * static_cast<size_t>(i));
}

// 1 point (every item valued, unmarked and equal to its pair), 0 not a
// point, -1 an item that cannot be compared.
int is_point(const Key* l, const Key* h) {
  if (h->count < l->count) return 0;
  for (int j = 0; j < l->count; j++) {
    const KeyItem &a = l->items[j], &b = h->items[j];
    if (a.bound || b.bound) return 0;
    Val av = cell_val(&a.val), bv = cell_val(&b.val);
    if (!av.present || !bv.present) return 0;
    CmpFn fn = builtin_cmp(a.type_id);
    if (!fn) return -1;
    if (fn(av.p, av.len, bv.p, bv.len)) return 0;
  }
  return 1;
}

// Hash of a search key's items as stored (untrimmed; absent items add
// nothing).
int key_hash(const Key* k, int n) {
  int h = 0;
  for (int j = 0; j < n && j < k->count; j++) {
    Val v = cell_val(&k->items[j].val);
    if (v.present) h = tag_hash(h, v.p, v.len);
  }
  return h;
}

bool range_meets(const Scheme& s, const Key* l, const Key* h, int p) {
  switch (s.type) {
    case PARTI_LIST: {
      const Key* b = s.bounds[p];
      if (l->count > 0) {
        Outcome o = cmp_search(l, b);
        if (o == UNCOMPARABLE) return true;
        if (o == ABOVE || o == B_EMPTY) return false;
      }
      if (h->count <= 0) return true;
      Outcome o = cmp_search(h, b);
      return o == ABOVE || o == B_EMPTY || o == EQUAL || o == UNCOMPARABLE;
    }
    case PARTI_RANGE: {
      if (l->count <= 0) return false;
      Outcome o = cmp_search(l, s.bounds[p]);
      if (o == UNCOMPARABLE) return true;
      if (p == 0) return o == BELOW || o == K_EMPTY;
      if (o == ABOVE || o == B_EMPTY || o == EQUAL) return false;
      if (h->count <= 0) return true;
      o = cmp_search(h, s.bounds[p - 1]);
      return o == ABOVE || o == B_EMPTY || o == EQUAL || o == UNCOMPARABLE;
    }
    default: {  // HASH: only point ranges prune
      if (l->count <= 0) return p == 0;
      if (is_point(l, h) != 1) return true;
      return static_cast<uint32_t>(key_hash(l, l->count)) % static_cast<uint32_t>(s.num) == static_cast<uint32_t>(p);
    }
  }
}

int test_cond(const Scheme& s, const Key* lows, const Key* highs, int n, int p) {
  if (s.type != PARTI_RANGE && s.type != PARTI_LIST && s.type != PARTI_HASH) return 1;
  if (s.type == PARTI_LIST && marked_first(s.bounds[p])) return 1;
  if (n <= 0) return 0;
  if (s.type == PARTI_HASH) {
    if (lows->count != s.key_num) return 1;
    if (s.num <= 0) return 0;
  }
  for (int i = 0; i < n; i++)
    if (range_meets(s, key_at(lows, i), key_at(highs, i), p)) return 1;
  return 0;
}

void set_bit(unsigned char* bitmap, int p) { bitmap[p / 8] |= static_cast<unsigned char>(1u << (p % 8)); }

template <class RouteKey>
void clip(const Scheme& s, const Key* lows, const Key* highs, int n, unsigned char* bitmap, RouteKey route_key) {
  for (int i = 0; i < n; i++) {
    const Key* l = key_at(lows, i);
    const Key* h = key_at(highs, i);
    int from, to;
    if (s.type == PARTI_LIST) {
      // The partitions between the ends' partitions are not the values
      // between the ends (the catch-all takes whatever matches no value), so
      // each partition is tested for the range.
      for (int p = 0; p < s.num; p++)
        if (marked_first(s.bounds[p]) || range_meets(s, l, h, p)) set_bit(bitmap, p);
      continue;
    }
    if (s.type == PARTI_RANGE) {
      from = route_key(l);
      to = route_key(h);
      if (from < 0) from = 0;
      if (to < 0) to = s.num - 1;
    } else if (l->count <= 0 || is_point(l, h) == 1) {
      from = to = route_key(l);
    } else {
      from = 0;
      to = s.num - 1;
    }
    // A key that fits nowhere marks nothing.
    for (int p = from < 0 ? 0 : from; p <= to; p++) set_bit(bitmap, p);
  }
}

}  // namespace

int get_parti_no(const Index* x, const Record* rec) { return route(parti_scheme(x), RecordSrc{rec}, true); }
int get_parti_no(const Index* x, const Row* row) { return route(parti_scheme(x), image_of(row), false); }
int get_parti_no(const Index* x, const BRow* row) { return route(parti_scheme(x), image_of(row), false); }
int get_parti_no(const Index* x, const BtLRow* row) {
  return route(parti_scheme(x), LeafSrc{reinterpret_cast<const uint8_t*>(row), LEAF_FORM, x}, false);
}
int get_parti_no(const Index* x, const BmpLRow* row) {
  return route(parti_scheme(x), LeafSrc{reinterpret_cast<const uint8_t*>(row), BMP_LEAF_FORM, x}, false);
}
int get_parti_no(const Index* x, const Key* key) { return route(parti_scheme(x), KeySrc{key, 0}, false); }

int get_subparti_no(const Index* x, const Record* rec) { return route_sub_record(subparti_scheme(x), rec); }
int get_subparti_no(const Index* x, const Row* row) { return route_sub_stored(subparti_scheme(x), image_of(row)); }
int get_subparti_no(const Index* x, const BRow* row) { return route_sub_stored(subparti_scheme(x), image_of(row)); }
int get_subparti_no(const Index* x, const BtLRow* row) {
  return route_sub_stored(subparti_scheme(x), LeafSrc{reinterpret_cast<const uint8_t*>(row), LEAF_FORM, x});
}
int get_subparti_no(const Index* x, const BmpLRow* row) {
  return route_sub_stored(subparti_scheme(x), LeafSrc{reinterpret_cast<const uint8_t*>(row), BMP_LEAF_FORM, x});
}
int get_subparti_no(const Index* x, const Key* key) { return route(subparti_scheme(x), KeySrc{key, 0}, false); }
int get_subparti_no1(const Index* x, const Key* key) {
  return route(subparti_scheme(x), KeySrc{key, x->parti_key_num > 0 ? x->parti_key_num : 0}, false);
}

int table_parti_no(const Table* t, const Record* rec) { return route(parti_scheme(t), RecordSrc{rec}, true); }
int table_parti_no(const Table* t, const Row* row) { return route(parti_scheme(t), image_of(row), false); }
int table_subparti_no(const Table* t, const Record* rec) { return route_sub_record(subparti_scheme(t), rec); }
int table_subparti_no(const Table* t, const Row* row) { return route_sub_stored(subparti_scheme(t), image_of(row)); }

int test_parti_cond(const Index* x, const Key* lows, const Key* highs, int n, int p) {
  return test_cond(parti_scheme(x), lows, highs, n, p);
}
int test_subparti_cond(const Index* x, const Key* lows, const Key* highs, int n, int s) {
  return test_cond(subparti_scheme(x), lows, highs, n, s);
}

int test_parti_cond(const Index* x, const Key* key, int p) {
  Scheme s = parti_scheme(x);
  KeySrc src{key, 0};
  switch (s.type) {
    case PARTI_LIST: {
      const Key* b = s.bounds[p];
      if (p == s.num - 1 && marked_first(b)) return 1;
      for (int j = 0; j < s.key_num && j < b->count; j++) {
        const KeyItem& it = b->items[j];
        if (it.bound) return 0;
        int c = s.keys[j];
        if (cmp_vals(column_cmp(s, c), src.at(j, c), cell_val(&it.val))) return 0;
      }
      return 1;
    }
    case PARTI_RANGE:
      if (s.key_num <= 0) return 0;
      if (cmp_bound(s, src, s.bounds[p]) >= 0) return 0;
      return p == 0 || cmp_bound(s, src, s.bounds[p - 1]) >= 0;
    case PARTI_HASH:
      if (s.num <= 0) return 0;
      return static_cast<uint32_t>(key_hash(key, s.key_num)) % static_cast<uint32_t>(s.num) ==
             static_cast<uint32_t>(p);
    default: return 1;
  }
}

void clip_partitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(parti_scheme(x), lows, highs, n, bitmap, [x](const Key* k) { return get_parti_no(x, k); });
}
void clip_subpartitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(subparti_scheme(x), lows, highs, n, bitmap, [x](const Key* k) { return get_subparti_no(x, k); });
}

namespace {

// Whether equal values of the hash key columns always have equal bytes, so
// that a point range hashes as its rows were routed: integers only (text
// compares by collation, NUMERIC and floating values have several images
// of one value).
bool hash_bytes_canonical(const Scheme& s) {
  for (int j = 0; j < s.key_num; j++) {
    int32_t t = column_type(s, s.keys[j]);
    if (t < TYPE_TINYINT || t > TYPE_BIGINT) return false;
  }
  return true;
}

// Range keys here hold every key column, an open side as a marked item, so
// RANGE and LIST partitions are tested one by one (routing would place a
// marked item as an absent value, after every value). A HASH point range
// routes as its rows were routed, from records (trimmed values).
void clip_table(const Scheme& s, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  if (s.num <= 0) return;
  if (s.type == PARTI_RANGE || s.type == PARTI_LIST) {
    for (int p = 0; p < s.num; p++) {
      bool meets = s.type == PARTI_LIST && marked_first(s.bounds[p]);
      for (int i = 0; i < n && !meets; i++) meets = range_meets(s, key_at(lows, i), key_at(highs, i), p);
      if (meets) set_bit(bitmap, p);
    }
    return;
  }
  bool all = !hash_bytes_canonical(s) || lows->count < s.key_num;
  for (int i = 0; i < n && !all; i++) {
    const Key* l = key_at(lows, i);
    if (is_point(l, key_at(highs, i)) != 1) {
      all = true;
      break;
    }
    int p = route(s, KeySrc{l, 0}, true);
    if (p >= 0 && p < s.num) set_bit(bitmap, p);
  }
  if (all)
    for (int p = 0; p < s.num; p++) set_bit(bitmap, p);
}

}  // namespace

void clip_table_partitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip_table(parti_scheme(t), lows, highs, n, bitmap);
}
void clip_table_subpartitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip_table(subparti_scheme(t), lows, highs, n, bitmap);
}

PartiValsFn g_parti_vals_hook = nullptr;

Index* pre_set_clip_flag(Index* x) {
  int a = x->parti_key_num > 0 ? x->parti_key_num : 0, b = x->subparti_key_num > 0 ? x->subparti_key_num : 0;
  bool fits = x->field_num >= a + b;
  for (int k = 0; fits && k < a; k++) fits = x->keys[k].field_no == x->parti_keys[k];
  for (int k = 0; fits && k < b; k++) fits = x->keys[a + k].field_no == x->subparti_keys[k];
  x->clip_flag = fits;
  return x;
}

bool set_parti_key_vals(Index* x, const int16_t* cols, int n, Key* key, const char* text) {
  key->count = n;
  if (!text) return false;
  int mark = !astricmp(text, "MINVALUES") ? -1 : (!astricmp(text, "MAXVALUES") || !astricmp(text, "OTHERVALUES")) ? 1 : 0;
  if (!mark) {
    if (!g_parti_vals_hook) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    return g_parti_vals_hook(x, cols, n, key, text);
  }
  const Table* t = x->table;
  for (int i = 0; i < n; i++) {
    KeyItem& it = key->items[i];
    int c = cols[i];
    it.type_id = t && c >= 0 && c < t->field_num && t->fields[c].type ? t->fields[c].type->type_id : 0;
    it.bound = mark;
    var_release(&it.val);
  }
  return true;
}
