// Partition routing, pruning and clipping over the partitioning fields of an
// index or a table. Each row form is a small reader of the value of one
// partition key column; the three routing algorithms are written once over
// those readers.
#include "catalog/cata_idxpar.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "text/str_util.h"
#include "storage/bitmap_page.h"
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
//
// One test serves every entry point. A range side is a key over the key
// columns in order; items past its count, and its marked items, are open:
// below every value on a low side (-1), above on a high side (+1). Values
// order as routing orders rows: an absent value after every value, a marked
// bound item (MINVALUES, MAXVALUES) beyond every value and every open side.
// Whatever cannot be compared (an item of another type than its column, a
// type without a comparison) keeps the partition.

constexpr int kUncomparable = 2;

struct Side {
  const Key* k;
  int open;    // mark of the items past the key's count
  bool marks;  // the key's own marks count (not for an exact key)
};

struct SideItem {
  int mark;
  Val v;
  int32_t type_id;
};

SideItem side_item(const Side& sd, int j) {
  if (j >= sd.k->count) return {sd.open, kAbsent, 0};
  const KeyItem& it = sd.k->items[j];
  if (sd.marks && it.bound) return {it.bound > 0 ? 1 : -1, kAbsent, 0};
  return {0, cell_val(&it.val), it.type_id};
}

// sign(side - bound) over the key columns, or kUncomparable. A bound with
// fewer items leaves the rest equal, as in routing.
int cmp_side(const Scheme& s, const Side& sd, const Key* b) {
  for (int j = 0; j < s.key_num && j < b->count; j++) {
    SideItem ki = side_item(sd, j);
    const KeyItem& bi = b->items[j];
    // Open sides lie inside the bound marks.
    if (bi.bound) return bi.bound > 0 ? -1 : 1;
    if (ki.mark) return ki.mark;
    int c = s.keys[j];
    Val bv = cell_val(&bi.val);
    if (ki.v.present && bv.present) {
      if (ki.type_id != 0 && ki.type_id != column_type(s, c)) return kUncomparable;
      if (!column_cmp(s, c)) return kUncomparable;
    }
    int r = cmp_vals(column_cmp(s, c), ki.v, bv);
    if (r) return r;
  }
  return 0;
}

bool is_integer_type(int32_t t) { return t >= TYPE_TINYINT && t <= TYPE_BIGINT; }

// The partition a HASH point range routes to, or -1 when the range is no
// point of integers as stored: equal values of other types may have other
// images (text compares by collation, NUMERIC and floating values have
// several), and a key value of another type than its column hashes apart.
int hash_point(const Scheme& s, const Side& lo, const Side& hi) {
  if (s.num <= 0 || s.key_num <= 0) return -1;
  for (int j = 0; j < s.key_num; j++) {
    int32_t t = column_type(s, s.keys[j]);
    SideItem a = side_item(lo, j), b = side_item(hi, j);
    if (!is_integer_type(t) || a.mark || b.mark || !a.v.present || !b.v.present || a.type_id != t ||
        b.type_id != t)
      return -1;
    if (cmp_vals(column_cmp(s, s.keys[j]), a.v, b.v)) return -1;
  }
  return route(s, KeySrc{lo.k, 0}, true);
}

bool range_meets(const Scheme& s, const Side& lo, const Side& hi, int p) {
  switch (s.type) {
    case PARTI_RANGE: {
      int r = cmp_side(s, lo, s.bounds[p]);
      if (r != kUncomparable && r >= 0) return false;
      if (p == 0) return true;
      r = cmp_side(s, hi, s.bounds[p - 1]);
      return r == kUncomparable || r >= 0;
    }
    case PARTI_LIST: {
      const Key* b = s.bounds[p];
      int r = cmp_side(s, lo, b);
      if (r != kUncomparable && r > 0) return false;
      r = cmp_side(s, hi, b);
      return r == kUncomparable || r >= 0;
    }
    case PARTI_HASH: {
      int h = hash_point(s, lo, hi);
      return h < 0 || h == p;
    }
    default: return true;
  }
}

const Key* key_at(const Key* first, int i) {
  size_t stride = sizeof(Key) + sizeof(KeyItem) * static_cast<size_t>(first->count);
  return reinterpret_cast<const Key*>(reinterpret_cast<const uint8_t*>(first) + stride * static_cast<size_t>(i));
}

bool keeps_all(const Scheme& s, int p) {
  if (s.type != PARTI_RANGE && s.type != PARTI_LIST && s.type != PARTI_HASH) return true;
  return s.type == PARTI_LIST && marked_first(s.bounds[p]);
}

// Whether partition p can hold a key of one of the n ranges.
int test_cond(const Scheme& s, const Key* lows, const Key* highs, int n, int p) {
  if (keeps_all(s, p)) return 1;
  for (int i = 0; i < n; i++)
    if (range_meets(s, Side{key_at(lows, i), -1, true}, Side{key_at(highs, i), 1, true}, p)) return 1;
  return 0;
}

void set_bit(unsigned char* bitmap, int p) { bitmap[p / 8] |= static_cast<unsigned char>(1u << (p % 8)); }

// Every partition the n ranges can touch; a HASH point found by one routing.
void clip(const Scheme& s, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  if (s.num <= 0) return;
  if (s.type == PARTI_HASH) {
    for (int i = 0; i < n; i++) {
      int h = hash_point(s, Side{key_at(lows, i), -1, true}, Side{key_at(highs, i), 1, true});
      if (h < 0) {
        for (int p = 0; p < s.num; p++) set_bit(bitmap, p);
        return;
      }
      set_bit(bitmap, h);
    }
    return;
  }
  for (int p = 0; p < s.num; p++)
    if (test_cond(s, lows, highs, n, p)) set_bit(bitmap, p);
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

bool table_parti_key_val(const Table* t, const Record* rec, const Row* row, const uint8_t** bytes, int* len) {
  if (t->parti_key_num < 1) return false;
  int c = t->parti_keys[0];
  Val v = rec ? RecordSrc{rec}.at(0, c) : image_of(row).at(0, c);
  if (!v.present) return false;
  *bytes = v.p;
  *len = v.len;
  return true;
}

int test_parti_cond(const Index* x, const Key* lows, const Key* highs, int n, int p) {
  return test_cond(parti_scheme(x), lows, highs, n, p);
}
int test_subparti_cond(const Index* x, const Key* lows, const Key* highs, int n, int s) {
  return test_cond(subparti_scheme(x), lows, highs, n, s);
}

int test_parti_cond(const Index* x, const Key* key, int p) {
  Scheme s = parti_scheme(x);
  if (keeps_all(s, p)) return 1;
  return range_meets(s, Side{key, -1, false}, Side{key, 1, false}, p) ? 1 : 0;
}

void clip_partitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(parti_scheme(x), lows, highs, n, bitmap);
}
void clip_subpartitions(const Index* x, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(subparti_scheme(x), lows, highs, n, bitmap);
}
void clip_table_partitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(parti_scheme(t), lows, highs, n, bitmap);
}
void clip_table_subpartitions(const Table* t, const Key* lows, const Key* highs, int n, unsigned char* bitmap) {
  clip(subparti_scheme(t), lows, highs, n, bitmap);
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
