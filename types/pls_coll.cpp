/*
 * Stores and walks three kinds of collection: nested tables in chunks of cells, varrays in one run
 * of cells, and index-by tables as key and value pairs kept in key order. Values enter through
 * pls_store, which moves or copies them into memory of the wanted lifetime. In the first two
 * kinds, last is the highest position in use and count the number of members not marked deleted.
 * Index-by operations first search for a position, where a negative result encodes the insertion
 * point; inserting and deleting must keep the entry array and the optional integer key array in
 * step.
 */
#include "types/pls_coll.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace {

MemCtx* class_ctx(int cls) {
  // Global data falls back to g_mem while proc_gmem is not set; every other class lives in the
  // current context.
  if (cls == PLS_GLOBAL) return proc_gmem ? proc_gmem : g_mem;
  return curr_mem();
}

MemCtx* global_ctx(bool global) { return class_ctx(global ? PLS_GLOBAL : PLS_PROC); }

// Releases a member and clears its marks.
void release_member(QVVar* m) { var_release(m); }

// Releases a member and marks it deleted.
void delete_member(QVVar* m) {
  var_release(m);
  // Set after the release, which clears the marks. The assignment also drops a CAP_GLOBAL mark.
  m->cap = CAP_DELETED;
}

bool owns_storage(const QVVar* v) {
  // True for an owned object or for bytes in the value's own buffer. A view of another value's
  // bytes has a data pointer that differs from buf, so it does not count as owner.
  if ((v->len & VAR_OBJECT) && (v->cap & CAP_OWNED)) return true;
  return (v->len & VAR_OUTLINE) && v->buf && v->data.ptr == v->buf;
}

QVVar* tab_cell(PlsTab* t, int32_t p) { return &t->dir[p / PLS_TAB_CHUNK][p % PLS_TAB_CHUNK]; }
const QVVar* tab_cell(const PlsTab* t, int32_t p) { return &t->dir[p / PLS_TAB_CHUNK][p % PLS_TAB_CHUNK]; }

bool deleted(const QVVar* m) { return (m->cap & CAP_DELETED) != 0; }

// A new empty record held by member as an owned object.
void put_new_record(QVVar* m, int fields, bool global) {
  // The old contents of m are overwritten without a release, so callers pass a cell that is
  // already cleared or released.
  Record* r = make_record(fields, global);
  m->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  m->cap = CAP_OWNED | (global ? CAP_GLOBAL : 0);
  m->data.ptr = r;
  m->buf = nullptr;
}

}  // namespace

void pls_view(QVVar* result, const QVVar* member) {
  if (!var_present(member)) {
    result->len &= ~(VAR_PRESENT | VAR_LEN_MASK);
    result->data.i8 = 0;
    return;
  }
  result->len = member->len;
  // The result borrows the member's data: it keeps its own capacity bits and takes the member's
  // flags except CAP_OWNED. Ownership stays with the member, so the view holds only as long as the
  // member's storage does.
  result->cap = (result->cap & VAR_LEN_MASK) | (member->cap & VAR_FLAG_MASK & ~CAP_OWNED);
  result->data = member->data;
}

void pls_store(QVVar* member, QVVar* src, int cls) {
  src = var_deref(src);
  // Storing a member into itself must stop here, because the release below would destroy the value
  // before it is copied.
  if (member == src) return;
  release_member(member);
  if (var_present(src)) {
    // Only the current class may take over storage, as the other classes ask for a particular
    // lifetime. The source keeps its length and data pointer but loses buffer, capacity and
    // ownership, so it becomes a view of what the member now owns.
    if (cls == PLS_CURRENT && owns_storage(src)) {
      member->len = src->len;
      member->cap = src->cap & ~CAP_GLOBAL;
      member->data = src->data;
      member->buf = src->buf;
      src->buf = nullptr;
      src->cap &= VAR_FLAG_MASK & ~CAP_OWNED;
    } else if (src->len & VAR_OBJECT) {
      member->data.ptr = clone_obj(class_ctx(cls), static_cast<const PlsObj*>(src->data.ptr));
      member->len = (src->len & VAR_LEN_MASK) | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
      member->cap = CAP_OWNED;
    } else {
      uint32_t n = var_len(src);
      const void* bytes = (src->len & VAR_OUTLINE) ? src->data.ptr : src->data.bytes;
      // Short values live inside the cell; longer ones get a buffer of exactly n bytes, and the
      // capacity is set to match.
      if (n > VAR_INLINE_MAX) {
        member->buf = static_cast<char*>(mc_alloc(class_ctx(cls), n));
        memcpy(member->buf, bytes, n);
        member->cap = n;
        member->data.ptr = member->buf;
        member->len = VAR_OUTLINE | VAR_PRESENT | n;
      } else {
        memcpy(member->data.bytes, bytes, n);
        member->len = VAR_PRESENT | n;
      }
    }
  }
  // The mark is set even for a null value, so the cell still tells which lifetime it belongs to.
  if (cls == PLS_GLOBAL) member->cap |= CAP_GLOBAL;
  else member->cap &= ~CAP_GLOBAL;
}

// ---- Nested tables.

QVVar* nth_tab_member(PlsTab* t, int32_t i) {
  // A position outside the table and a deleted member raise different errors.
  if (i < 1 || i > t->last) qv_raise(ERR_ERROR, err::SUBSCRIPT_RANGE, i);
  QVVar* m = tab_cell(t, i - 1);
  if (deleted(m)) qv_raise(ERR_ERROR, err::TAB_MEMBER_DELETED, i);
  return m;
}

void set_tab_member(PlsTab* t, int32_t i, QVVar* value, int cls) {
  if (i < 1) qv_raise(ERR_ERROR, err::TAB_SUBSCRIPT_BAD, i);
  if (i > t->last) qv_raise(ERR_ERROR, err::TAB_ITEM_UNINIT, i);
  QVVar* m = tab_cell(t, i - 1);
  // Read before the store, which clears the deleted mark. Assigning to a deleted member revives
  // it, so count must grow by one.
  bool was_deleted = deleted(m);
  pls_store(m, value, cls);
  if (was_deleted) t->count++;
}

int32_t tab_append(PlsTab* t, int32_t n, bool global) {
  // The result is the old member count, not the old last position; the two differ once members
  // have been deleted.
  int32_t before = t->count;
  if (n <= 0) return before;
  // Summed in 64 bits so that a large n cannot wrap around before the limits are tested.
  int64_t new_last = static_cast<int64_t>(t->last) + n;
  if (new_last > INT32_MAX - PLS_TAB_CHUNK) qv_raise(ERR_ERROR, err::SUBSCRIPT_RANGE, static_cast<int32_t>(n));
  if (new_last > PLS_COLL_MAX_CELLS) raise_mem_err(err::MEM_ALLOC);
  if (new_last > t->allocated) {
    int32_t need = static_cast<int32_t>((new_last + PLS_TAB_CHUNK - 1) / PLS_TAB_CHUNK);
    int32_t have = t->allocated / PLS_TAB_CHUNK;
    MemCtx* ctx = global_ctx(global);
    if (need > t->dir_cap) {
      int32_t cap = t->dir_cap * 2;
      // Still short: straight to the need with 100 spare (350 chunks: 450).
      if (need >= cap) cap = need + 100;
      // The new directory is allocated and filled before the old one is freed, so a failed
      // allocation leaves the table as it was.
      auto* dir = static_cast<QVVar**>(mc_alloc0(ctx, sizeof(QVVar*) * static_cast<size_t>(cap)));
      memcpy(dir, t->dir, sizeof(QVVar*) * static_cast<size_t>(t->dir_cap));
      mc_free(t->dir);
      t->dir = dir;
      t->dir_cap = cap;
    }
    // Chunks one by one, so a failure leaves a consistent table.
    for (int32_t c = have; c < need; ++c) {
      t->dir[c] = static_cast<QVVar*>(mc_alloc0(ctx, sizeof(QVVar) * PLS_TAB_CHUNK));
      t->allocated += PLS_TAB_CHUNK;
    }
  }
  // Cells above last can be left over from a trim or a full delete and still carry the deleted
  // mark. Zeroing turns them into live nulls; their storage was released when they were deleted.
  for (int64_t p = t->last; p < new_last; ++p) memset(tab_cell(t, static_cast<int32_t>(p)), 0, sizeof(QVVar));
  t->last = static_cast<int32_t>(new_last);
  t->count += n;
  return before;
}

int32_t tab_append_r(PlsTab* t, int fields, int32_t n, bool global) {
  // Remembers where the new cells start, as tab_append returns a count. This function returns the
  // new last position instead.
  int32_t from = t->last;
  tab_append(t, n, global);
  for (int32_t p = from; p < t->last; ++p) put_new_record(tab_cell(t, p), fields, global);
  return t->last;
}

void del_tab_member(PlsTab* t, int32_t i, int32_t j) {
  // With neither bound positive, all members go and last returns to 0, while the chunks stay
  // allocated for later appends.
  if (i <= 0 && j <= 0) {
    for (int32_t p = 0; p < t->last; ++p) delete_member(tab_cell(t, p));
    t->count = 0;
    t->last = 0;
    return;
  }
  if (t->last <= 0 || i > t->last) return;
  // Without j only member i goes; otherwise the range is cut to the table. With last = 5, (3, 9)
  // deletes 3 to 5 and (0, 2) deletes 1 and 2. Here last stays as it is, so set_tab_member can
  // fill the gaps again.
  int32_t to = j <= 0 ? i : (j < t->last ? j : t->last);
  int32_t from = i < 1 ? 1 : i;
  for (int32_t k = from; k <= to; ++k) {
    QVVar* m = tab_cell(t, k - 1);
    if (deleted(m)) continue;
    delete_member(m);
    t->count--;
  }
}

void tab_trim(PlsTab* t, int32_t n) {
  if (n <= 0) return;
  int32_t k = n < t->last ? n : t->last;
  // Trimming counts positions, deleted ones included: with last = 5 and member 5 deleted, a trim
  // of 2 removes positions 4 and 5 but lowers count by one.
  for (int32_t p = t->last - 1; p >= t->last - k; --p) {
    QVVar* m = tab_cell(t, p);
    if (deleted(m)) continue;
    delete_member(m);
    t->count--;
  }
  t->last -= k;
}

bool tab_member_exist(const PlsTab* t, int32_t i) {
  return i >= 1 && i <= t->last && !deleted(tab_cell(t, i - 1));
}

int32_t tab_first_at(const PlsTab* t, int32_t start) {
  // 0 means no member, which is unambiguous because subscripts start at 1.
  if (t->count <= 0) return 0;
  for (int32_t i = start < 1 ? 1 : start; i <= t->last; ++i)
    if (!deleted(tab_cell(t, i - 1))) return i;
  return 0;
}

int32_t tab_first(const PlsTab* t) { return tab_first_at(t, 1); }

int32_t tab_prev(const PlsTab* t, int32_t i) {
  if (t->count <= 0 || i < 2) return 0;
  // A start beyond the table is pulled back to last, so any larger i finds the last live member.
  for (int32_t k = (i - 1 < t->last ? i - 1 : t->last); k >= 1; --k)
    if (!deleted(tab_cell(t, k - 1))) return k;
  return 0;
}

int32_t tab_last(const PlsTab* t) {
  if (t->count <= 0 || t->last <= 0) return 0;
  return tab_prev(t, t->last + 1);
}

int32_t tab_next(const PlsTab* t, int32_t i) {
  if (t->count <= 0 || i >= t->last) return 0;
  return tab_first_at(t, i < 0 ? 1 : i + 1);
}

// ---- Varrays.

void varray_append(PlsVarray* v, int32_t n, bool) {
  if (n <= 0) return;
  if (static_cast<int64_t>(v->last) + n > v->limit) qv_raise(ERR_ERROR, err::VARRAY_FULL);
  // Cells above last may still be marked deleted; the release clears that mark and makes them null
  // members.
  for (int32_t p = v->last; p < v->last + n; ++p) release_member(&v->cells[p]);
  v->last += n;
  v->count += n;
}

int32_t varray_append_r(PlsVarray* v, int fields, int32_t n, bool global) {
  int32_t from = v->last;
  varray_append(v, n, global);
  for (int32_t p = from; p < v->last; ++p) put_new_record(&v->cells[p], fields, global);
  return v->last;
}

void del_varray_member(PlsVarray* v) {
  for (int32_t p = 0; p < v->last; ++p) delete_member(&v->cells[p]);
  v->count = 0;
  v->last = 0;
}

void varray_trim(PlsVarray* v, int32_t n) {
  if (n <= 0) return;
  if (n >= v->last) {
    del_varray_member(v);
    return;
  }
  for (int32_t p = v->last - 1; p >= v->last - n; --p) {
    // The mark must be tested before delete_member sets it, or count would never fall.
    if (!deleted(&v->cells[p])) v->count--;
    delete_member(&v->cells[p]);
  }
  v->last -= n;
}

bool varray_member_exist(const PlsVarray* v, int32_t i) {
  return i >= 1 && i <= v->count && i <= v->last && !deleted(&v->cells[i - 1]);
}

QVVar* varray_member(PlsVarray* v, int32_t i) {
  // Returns null for a bad or deleted position where nth_tab_member raises, so the caller must
  // test the result.
  if (i < 1 || i > v->last || deleted(&v->cells[i - 1])) return nullptr;
  return &v->cells[i - 1];
}

void set_varray_member(PlsVarray* v, int32_t i, QVVar* value, int cls) {
  // The position is not checked here: i must already lie between 1 and the varray's limit. It may
  // be above last, in which case the varray grows to it.
  pls_store(&v->cells[i - 1], value, cls);
  if (i > v->last) {
    // The members between come to life as nulls: a varray stays dense.
    for (int32_t p = v->last; p < i - 1; ++p) release_member(&v->cells[p]);
    v->last = i;
  }
  v->count = v->last;
}

// ---- Index-by tables.

namespace {

int key_cmp(const PlsITab* t, const QVVar* a, const QVVar* b) {
  if (t->key_type == TYPE_CHAR) {
    // In the session's collation.
    Thd* thd = curr_thd();
    const CharSet* cs = thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
    const char* x = static_cast<const char*>(var_bytes(a));
    const char* y = static_cast<const char*>(var_bytes(b));
    uint32_t xl = var_len(a), yl = var_len(b);
    if (cs->coll && cs->coll->strnncoll) return cs->coll->strnncoll(cs, x, xl, y, yl, false);
    // Without a collation function the bytes decide, and on a shared prefix the shorter key comes
    // first: "ab" before "abc".
    int r = memcmp(x, y, xl < yl ? xl : yl);
    return r ? r : (xl < yl ? -1 : xl > yl ? 1 : 0);
  }
  if (t->key_type == TYPE_INTEGER && var_len(a) == 4 && var_len(b) == 4) {
    int32_t x, y;
    memcpy(&x, var_bytes(a), 4);
    memcpy(&y, var_bytes(b), 4);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return itab_key_cmp(a, b, t->key_type);
}

// The position of x among n ordered keys, or -(insertion position) - 1:
// steps that interpolate between the bounds alternate with halvings, so
// evenly spread keys are found in a few probes and no spread takes more
// than twice a binary search's.
int32_t int_key_search(const int32_t* k, int32_t n, int32_t x) {
  int32_t lo = 0, hi = n - 1;
  for (bool guess = true; lo <= hi; guess = !guess) {
    // These two tests keep x between the bounds, so the interpolated mid stays within lo and hi.
    // Past k[hi] the insertion position is hi + 1, encoded as -(hi + 1) - 1.
    if (x < k[lo]) return -lo - 1;
    if (x > k[hi]) return -hi - 2;
    int32_t mid = lo + ((hi - lo) >> 1);
    // For keys 10, 20 to 100 and x = 70 the guess is 60 * 9 / 90 = 6, a direct hit. The test k[hi]
    // > k[lo] rules out a division by zero, and 64-bit arithmetic keeps the product from
    // overflowing.
    if (guess && hi - lo > 8 && k[hi] > k[lo])
      mid = lo + static_cast<int32_t>((static_cast<int64_t>(x) - k[lo]) * (hi - lo) /
                                      (static_cast<int64_t>(k[hi]) - k[lo]));
    if (k[mid] < x) lo = mid + 1;
    else if (k[mid] > x) hi = mid - 1;
    else return mid;
  }
  return -lo - 1;
}

// The position of key, or -(insertion position) - 1.
int32_t itab_search(const PlsITab* t, const QVVar* key) {
  if (const int32_t* k = itab_int_keys(t); k && var_len(key) == 4) {
    int32_t x;
    memcpy(&x, var_bytes(key), 4);
    return int_key_search(k, t->count, x);
  }
  int32_t lo = 0, hi = t->count - 1;
  while (lo <= hi) {
    int32_t mid = lo + ((hi - lo) >> 1);
    int c = key_cmp(t, &t->entries[mid][0], key);
    if (c < 0) lo = mid + 1;
    else if (c > 0) hi = mid - 1;
    else return mid;
  }
  // The extra -1 keeps "insert at 0" (-1) apart from "found at 0". Callers decode it with -pos -
  // 1.
  return -lo - 1;
}

// The cursor first, then the search.
int32_t itab_find(const PlsITab* t, const QVVar* key) {
  // The key is compared again, so a cursor that an insertion or deletion has shifted simply misses
  // and the search takes over.
  if (t->cached >= 0 && t->cached < t->count && key_cmp(t, &t->entries[t->cached][0], key) == 0) return t->cached;
  return itab_search(t, key);
}

// A new entry at position pos holding a copy of key and a null value.
QVVar* itab_insert(PlsITab* t, int32_t pos, const QVVar* key, bool global) {
  MemCtx* ctx = global_ctx(global);
  // Everything that can fail comes before the arrays are shifted, so an error leaves the existing
  // entries in order and drops just the new one.
  itab_entries_reserve(t, ctx);
  QVVar* entry = itab_entry_new(t, ctx);
  try {
    // A plain copy of the key without buffer or ownership makes pls_store copy the bytes and leave
    // the caller's key untouched.
    QVVar k = *var_deref(key);
    k.buf = nullptr;
    k.cap &= ~CAP_OWNED;
    pls_store(&entry[0], &k, global ? PLS_GLOBAL : PLS_PROC);
  } catch (...) {
    itab_entry_drop(t, entry);
    throw;
  }
  memmove(&t->entries[pos + 1], &t->entries[pos], sizeof(QVVar*) * static_cast<size_t>(t->count - pos));
  t->entries[pos] = entry;
  if (int32_t* k = itab_int_keys(t)) {
    // The integer array can hold only 4-byte keys. The first key of another size switches it off,
    // and searches then compare the entries themselves.
    if (var_len(&entry[0]) == 4) {
      memmove(&k[pos + 1], &k[pos], sizeof(int32_t) * static_cast<size_t>(t->count - pos));
      memcpy(&k[pos], var_bytes(&entry[0]), 4);
    } else {
      itab_int_keys_off(t);
    }
  }
  t->count++;
  // Marks the still null value as global, which get_itab_rec_member later reads to choose where a
  // new record lives.
  if (global) entry[1].cap |= CAP_GLOBAL;
  return &entry[1];
}

void itab_free_entry(PlsITab* t, QVVar* entry) {
  var_release(&entry[0]);
  var_release(&entry[1]);
  itab_entry_drop(t, entry);
}

const QVVar* itab_at(PlsITab* t, int32_t pos) {
  if (pos < 0 || pos >= t->count) {
    t->cached = -1;
    return nullptr;
  }
  // Each successful step moves the cursor, so a loop over itab_next finds its current key without
  // a search.
  t->cached = pos;
  return &t->entries[pos][0];
}

}  // namespace

QVVar* get_itab_member(PlsITab* t, const QVVar* key) {
  int32_t pos = itab_find(t, key);
  return pos >= 0 ? &t->entries[pos][1] : nullptr;
}

void set_itab_member(PlsITab* t, const QVVar* key, QVVar* value, int cls) {
  int32_t pos;
  if (t->count > 0 && t->key_type == TYPE_INTEGER) {
    // Ascending integer keys append without a search.
    int c = key_cmp(t, &t->entries[t->count - 1][0], key);
    // A key above the last one gets the code for inserting at the end: with 3 entries that is -4,
    // decoded to position 3.
    pos = c == 0 ? t->count - 1 : c < 0 ? -t->count - 1 : itab_search(t, key);
  } else {
    pos = itab_search(t, key);
  }
  QVVar* cell = pos >= 0 ? &t->entries[pos][1] : itab_insert(t, -pos - 1, key, cls == PLS_GLOBAL);
  pls_store(cell, value, cls);
}

QVVar* get_itab_member_addr(PlsITab* t, const QVVar* key, bool global) {
  int32_t pos = itab_find(t, key);
  return pos >= 0 ? &t->entries[pos][1] : itab_insert(t, -pos - 1, key, global);
}

QVVar* get_itab_rec_member(PlsITab* t, const QVVar* key, int fields, bool global) {
  QVVar* cell = get_itab_member_addr(t, key, global);
  if (!var_present(cell) || !(cell->len & VAR_OBJECT)) {
    // Read before the release, which clears the mark. A null or any value that is not an object is
    // replaced by a new record.
    bool g = (cell->cap & CAP_GLOBAL) != 0;
    var_release(cell);
    put_new_record(cell, fields, g);
  }
  return cell;
}

bool itab_member_exist(PlsITab* t, const QVVar* key) { return itab_search(t, key) >= 0; }

const QVVar* itab_first(PlsITab* t) { return itab_at(t, t->count > 0 ? 0 : -1); }
const QVVar* itab_last(PlsITab* t) { return itab_at(t, t->count - 1); }

const QVVar* itab_first_at(PlsITab* t, const QVVar* key) {
  int32_t pos = itab_search(t, key);
  // When the key is missing, its insertion position is the first larger key; past the end itab_at
  // returns null.
  return itab_at(t, pos >= 0 ? pos : -pos - 1);
}

const QVVar* itab_next(PlsITab* t, const QVVar* key) {
  int32_t pos = itab_find(t, key);
  // A key that is not in the table gives null and resets the cursor, unlike itab_first_at.
  return itab_at(t, pos >= 0 ? pos + 1 : -1);
}

const QVVar* itab_prev(PlsITab* t, const QVVar* key) {
  int32_t pos = itab_find(t, key);
  return itab_at(t, pos >= 0 ? pos - 1 : -1);
}

void del_itab_member(PlsITab* t, const QVVar* from, const QVVar* to) {
  int32_t lo, hi;  // positions lo .. hi - 1 go
  if (!from && !to) {
    lo = 0;
    hi = t->count;
  } else if (!to) {
    lo = itab_search(t, from);
    if (lo < 0) return;
    hi = lo + 1;
  } else {
    if (key_cmp(t, from, to) > 0) return;
    lo = itab_search(t, from);
    // Missing bounds become insertion positions. With keys 10, 20, 30, 40 and the range 15 to 30,
    // lo is 1 and hi is 2 + 1 = 3, so 20 and 30 go.
    if (lo < 0) lo = -lo - 1;
    hi = itab_search(t, to);
    hi = hi >= 0 ? hi + 1 : -hi - 1;
    if (hi <= lo) return;
  }
  for (int32_t p = lo; p < hi; ++p) itab_free_entry(t, t->entries[p]);
  memmove(&t->entries[lo], &t->entries[hi], sizeof(QVVar*) * static_cast<size_t>(t->count - hi));
  // The integer keys close the same gap as the entries; otherwise a search would return positions
  // of other entries.
  if (int32_t* k = itab_int_keys(t)) memmove(&k[lo], &k[hi], sizeof(int32_t) * static_cast<size_t>(t->count - hi));
  t->count -= hi - lo;
  // The count is already lowered, so this clears the slots just behind the remaining entries,
  // whose pointers are now stale or duplicates.
  for (int32_t p = t->count; p < t->count + (hi - lo); ++p) t->entries[p] = nullptr;
}
