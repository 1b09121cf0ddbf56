// The external sort (exec/sort.h). Held items live in the handle's work
// memory in their stored form (kind 1 with its u16 length in front); the
// item pointers, the run table and the merge buffers come from the handle's
// own memory context, so a handle outlives the requests of its thread.
#include "exec/sort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/btree_page.h"
#include "storage/row_image.h"
#include "storage/vfile.h"
#include "types/char_coll.h"
#include "types/char_type.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t INTR_KILL = 101;
constexpr int COPY_PIECE = 8192;
constexpr int WRITE_BUFF = 65536;
constexpr int PAGE = 8192;  // item pointers per page
constexpr int MERGE_FAN = 16;  // runs merged at once
constexpr int READ_WINDOW = 262144;

MemCtx* ctx_of(Sort* s) { return mc_owner(s); }
uint32_t kind_of(const Sort* s) { return s->flags & SORT_KIND_MASK; }

// Grows the item pointers in the handle's context (pages never move).
void add_item(Sort* s, char* p) {
  XVector2<char*>& v = s->items;
  if (v.count == v.capacity) {
    MemCtx* ctx = ctx_of(s);
    int npages = v.capacity / PAGE;
    if (!v.pages) {
      v.pages = static_cast<char***>(mc_alloc0(ctx, sizeof(char**) * PAGE));
    } else if (npages % PAGE == 0) {
      v.pages = static_cast<char***>(mc_realloc(ctx, v.pages, sizeof(char**) * (npages + PAGE)));
    }
    v.pages[npages] = static_cast<char**>(mc_alloc(ctx, sizeof(char*) * PAGE));
    v.capacity += PAGE;
  }
  v.pages[v.count >> 13][v.count & (PAGE - 1)] = p;
  v.count++;
}
inline char*& item_at(Sort* s, int64_t i) { return s->items.pages[i >> 13][i & (PAGE - 1)]; }

void add_run(Sort* s, const SortRunDesc& d) {
  XVector<SortRunDesc>& v = s->runs;
  if (v.count == v.capacity) {
    MemCtx* ctx = ctx_of(s);
    int npages = v.capacity / 256;
    if (!v.pages) {
      v.pages = static_cast<SortRunDesc**>(mc_alloc0(ctx, sizeof(SortRunDesc*) * 256));
    } else if (npages % 256 == 0) {
      v.pages = static_cast<SortRunDesc**>(mc_realloc(ctx, v.pages, sizeof(SortRunDesc*) * (npages + 256)));
    }
    v.pages[npages] = static_cast<SortRunDesc*>(mc_alloc(ctx, sizeof(SortRunDesc) * 256));
    v.capacity += 256;
  }
  v[v.count++] = d;
}

// ---- Stored lengths and comparison.

int stored_len(const Sort* s, const char* item) {
  switch (kind_of(s)) {
    case SORT_DATA: {
      uint16_t n;
      memcpy(&n, item, 2);
      return n + 2;
    }
    case SORT_SROW:
      return srow_len(reinterpret_cast<const SRow*>(item));
    default: {
      int n = row_len(reinterpret_cast<const uint8_t*>(item), LEAF_FORM);
      return n < 0 ? -n : n;
    }
  }
}

// Column c of a serialised row: bytes and length, null for NULL. The
// comparisons' hot path, so the row layout is read here in line.
inline const uint8_t* srow_value(const SRow* r, int c, int& len) {
  const uint8_t* p = srow_bytes(r);
  if ((p[2 + c / 8] >> (c % 8)) & 1) return nullptr;
  uint16_t h = srow_head(r);
  int n = h >> 6;
  const uint8_t* ent = p + 2 + srow_null_bytes(n);
  int start, end;
  if (h & SROW_WIDE) {
    start = c == 0 ? 0 : (ent[2 * c] << 8 | ent[2 * c + 1]);
    int e = c + 1 < n ? c + 1 : 0;
    end = ent[2 * e] << 8 | ent[2 * e + 1];
    len = end - start;
    return ent + 2 * n + start;
  }
  start = c == 0 ? 0 : ent[c];
  end = ent[c + 1 < n ? c + 1 : 0];
  len = end - start;
  return ent + n + start;
}

int cmp_srow_keys(const CmpItem* k, const SRow* a, const SRow* b) {
  for (; k; k = k->next) {
    int la = 0, lb = 0;
    const uint8_t* pa = srow_value(a, k->column, la);
    const uint8_t* pb = srow_value(b, k->column, lb);
    if (!pa || !pb) {
      if (!pa && !pb) continue;
      bool a_first = pa ? !k->nulls_first : k->nulls_first;
      return a_first ? -1 : 1;
    }
    int r = k->compare(pa, la, pb, lb);
    if (r) return k->direction > 0 ? r : -r;
  }
  return 0;
}

int cmp_btrow_keys(const CmpItem* k, const uint8_t* a, const uint8_t* b) {
  for (; k; k = k->next) {
    auto col = [&](const uint8_t* r, int& len) -> const uint8_t* {
      int o = row_off(r, LEAF_FORM, k->column);
      int start = o < 0 ? -o : o;
      int end = k->next ? row_off(r, LEAF_FORM, k->column + 1) : row_len(r, LEAF_FORM);
      if (end < 0) end = -end;
      len = end - start;
      return o >= 1 ? r + start : nullptr;
    };
    int la, lb;
    const uint8_t* pa = col(a, la);
    const uint8_t* pb = col(b, lb);
    int r = cmp_key_values(k->compare, pa, la, pb, lb);
    if (r) return k->direction > 0 ? r : -r;
  }
  return 0;
}

// Equal keys: the keys' raw bytes decide (NULL before any bytes).
int cmp_srow_key_bytes(const CmpItem* k, const SRow* a, const SRow* b) {
  for (; k; k = k->next) {
    int la = 0, lb = 0;
    const uint8_t* pa = srow_value(a, k->column, la);
    const uint8_t* pb = srow_value(b, k->column, lb);
    if (!pa || !pb) {
      if (pa != pb) return pa ? 1 : -1;
      continue;
    }
    if (la != lb) return la < lb ? -1 : 1;
    int r = memcmp(pa, pb, static_cast<size_t>(la));
    if (r) return r;
  }
  return 0;
}

int cmp_items(const Sort* s, const char* a, const char* b) {
  switch (kind_of(s)) {
    case SORT_DATA: {
      uint16_t la, lb;
      memcpy(&la, a, 2);
      memcpy(&lb, b, 2);
      int r = s->keys->compare(a + 2, la, b + 2, lb);
      if (r || !(s->flags & SORT_BYTE_TIES)) return r;
      if (la != lb) return la < lb ? -1 : 1;
      return memcmp(a + 2, b + 2, la);
    }
    case SORT_SROW: {
      auto* ra = reinterpret_cast<const SRow*>(a);
      auto* rb = reinterpret_cast<const SRow*>(b);
      int r = cmp_srow_keys(s->keys, ra, rb);
      if (r || !(s->flags & SORT_BYTE_TIES)) return r;
      return cmp_srow_key_bytes(s->keys, ra, rb);
    }
    default:
      return cmp_btrow_keys(s->keys, reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b));
  }
}

// ---- In-memory sort over the item pointers. The pivot walks 2/4, 3/4,
// 1/4 of each range; the smaller part recurses, the larger one loops, so the
// depth stays logarithmic. A kill is read every SORT_POLL_ITEMS comparisons.
struct QuickPass {
  int pivot_at = 2;
  uint32_t compared = 0;
};

int cmp_polled(Sort* s, const char* a, const char* b, QuickPass& q) {
  if (++q.compared % SORT_POLL_ITEMS == 0) poll_sort_cancel(s);
  return cmp_items(s, a, b);
}

void quicksort(Sort* s, int64_t lo, int64_t hi, QuickPass& q) {
  while (lo < hi) {
    const char* pivot = item_at(s, lo + ((hi - lo) * q.pivot_at) / 4);
    q.pivot_at = q.pivot_at < 3 ? q.pivot_at + 1 : 1;
    int64_t i = lo, j = hi, left_end, right_start;
    for (;;) {
      while (cmp_polled(s, item_at(s, i), pivot, q) < 0) i++;
      while (cmp_polled(s, item_at(s, j), pivot, q) > 0) j--;
      if (j < i) {
        left_end = j;
        right_start = i;
        break;
      }
      std::swap(item_at(s, i), item_at(s, j));
      j--;
      if (j <= i + 1) {
        left_end = j;
        right_start = i + 1;
        break;
      }
      i++;
    }
    if (left_end - lo < hi - right_start) {
      if (lo < left_end) quicksort(s, lo, left_end, q);
      lo = right_start;
    } else {
      if (right_start < hi) quicksort(s, right_start, hi, q);
      hi = left_end;
    }
  }
}

// ---- Abbreviated keys: serialised rows whose first key is an integer, and
// raw integer values (a DISTINCT aggregate's), sort as (64-bit image of
// that key, item) pairs held side by side, so most comparisons read neither
// the item nor a comparison routine; equal images fall back to the full
// comparison. The image keeps the key's order: a
// value's bits with the sign flipped (inverted when descending), NULL at
// the end its position names.
constexpr int64_t ABBREV_MAX_ITEMS = int64_t{8} << 20;  // pairs of 16 bytes

struct AbbrevItem {
  uint64_t key;
  char* item;
};

// Whether the first key takes text images (SORT_TEXT_IMAGES).
bool text_images(const Sort* s) {
  return (s->flags & SORT_TEXT_IMAGES) && kind_of(s) == SORT_SROW && s->keys && s->keys->direction > 0 &&
         s->keys->compare == str_cmp && text_images_usable(charcoll::thd_cset());
}

bool abbreviates(const Sort* s) {
  if ((kind_of(s) != SORT_SROW && kind_of(s) != SORT_DATA) || !s->keys) return false;
  if (text_images(s)) return true;
  switch (s->keys->type_id) {
    case TYPE_TINYINT:
    case TYPE_SMALLINT:
    case TYPE_INTEGER:
    case TYPE_BIGINT:
      return true;
    default:
      return false;
  }
}

// The image of item's first key; false when the key is not in its type's
// stored form.
bool abbrev_key(const Sort* s, const CmpItem* k, const char* item, uint64_t& image) {
  int len = 0;
  const uint8_t* p;
  if (kind_of(s) == SORT_DATA) {
    uint16_t n;
    memcpy(&n, item, 2);
    len = n;
    p = reinterpret_cast<const uint8_t*>(item) + 2;
  } else {
    p = srow_value(reinterpret_cast<const SRow*>(item), k->column, len);
  }
  if (!p) {
    image = k->nulls_first ? 0 : UINT64_MAX;
    return true;
  }
  if (text_images(s)) {
    uint64_t k1;
    if (!text_sort_images(charcoll::thd_cset(), p, len, image, k1)) return false;
    image = std::min(std::max(image, uint64_t{1}), UINT64_MAX - 1);
    return true;
  }
  int64_t v;
  switch (len) {
    case 1:
      v = static_cast<int8_t>(p[0]);
      break;
    case 2: {
      int16_t x;
      memcpy(&x, p, 2);
      v = x;
      break;
    }
    case 4: {
      int32_t x;
      memcpy(&x, p, 4);
      v = x;
      break;
    }
    case 8:
      memcpy(&v, p, 8);
      break;
    default:
      return false;
  }
  uint64_t u = static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
  // Raw values always sort ascending, as cmp_items compares them.
  if (k->direction <= 0 && kind_of(s) != SORT_DATA) u = ~u;
  // NULL keeps the extreme images; present values stay inside them.
  if (u == 0) u = 1;
  if (u == UINT64_MAX) u = UINT64_MAX - 1;
  image = u;
  return true;
}

// An image that stands for one value only: not NULL, not clamped.
inline bool image_exact(uint64_t u) { return u > 1 && u < UINT64_MAX - 1; }

bool sort_abbreviated(Sort* s) {
  int64_t n = s->held;
  if (n > ABBREV_MAX_ITEMS || !abbreviates(s)) return false;
  auto* v = static_cast<AbbrevItem*>(mc_alloc(ctx_of(s), sizeof(AbbrevItem) * static_cast<size_t>(n)));
  for (int64_t i = 0; i < n; i++) {
    char* item = item_at(s, i);
    v[i].item = item;
    if (!abbrev_key(s, s->keys, item, v[i].key)) {
      mc_free(v);
      return false;
    }
  }
  // With a single key, equal exact images are equal keys of equal bytes
  // (a text's images are never exact).
  bool single_key = !s->keys->next && !text_images(s);
  uint32_t compared = 0;  // a kill is read every SORT_POLL_ITEMS comparisons
  try {
    std::sort(v, v + n, [s, single_key, &compared](const AbbrevItem& a, const AbbrevItem& b) {
      if (++compared % SORT_POLL_ITEMS == 0) poll_sort_cancel(s);
      if (a.key != b.key) return a.key < b.key;
      if (single_key && image_exact(a.key)) return false;
      return cmp_items(s, a.item, b.item) < 0;
    });
  } catch (...) {
    mc_free(v);
    throw;
  }
  for (int64_t i = 0; i < n; i++) item_at(s, i) = v[i].item;
  mc_free(v);
  return true;
}

void sort_held(Sort* s) {
  QuickPass q;
  if (s->held > 1 && !sort_abbreviated(s)) quicksort(s, 0, s->held - 1, q);
}

void free_items(Sort* s) {
  XVector2<char*>& v = s->items;
  for (int p = 0; p < v.capacity / PAGE; p++) mc_free(v.pages[p]);
  if (v.pages) mc_free(v.pages);
  v.pages = nullptr;
  v.capacity = v.count = 0;
}

void free_runs(XVector<SortRunDesc>& v) {
  for (int p = 0; p < (v.capacity + 255) / 256; p++) mc_free(v.pages[p]);
  if (v.pages) mc_free(v.pages);
  v.pages = nullptr;
  v.capacity = v.count = 0;
}

// ---- The filter of sort_add_distinct.

void drop_seen(Sort* s) {
  if (s->seen) mc_free(s->seen);
  s->seen = nullptr;
  s->seen_cap = s->seen_count = 0;
}

void clear_seen(Sort* s) {
  if (s->seen) memset(static_cast<void*>(s->seen), 0, sizeof(SortSeen) * s->seen_cap);
  s->seen_count = 0;
}

constexpr uint32_t SEEN_INDEX_MASK = (uint32_t{1} << 28) - 1;
constexpr uint32_t SEEN_NOT_INLINE = 15;

// The hash mixed before its low bits pick the slot: a parallel run routes
// values by their hash, so the values of one unit share its low bits.
inline uint32_t seen_slot(uint32_t h, uint32_t cap) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h & (cap - 1);
}

void seen_put(SortSeen* tab, uint32_t cap, const SortSeen& entry) {
  uint32_t i = seen_slot(entry.hash, cap);
  while (tab[i].item) i = (i + 1) & (cap - 1);
  tab[i] = entry;
}

// Room for one more entry: the table doubles at half full, up to twice
// SORT_SEEN_MAX slots; false when it is full.
bool seen_room(Sort* s) {
  if (s->seen_count >= SORT_SEEN_MAX || s->held > static_cast<int32_t>(SEEN_INDEX_MASK)) return false;
  if (s->seen && (s->seen_count + 1) * 2 <= s->seen_cap) return true;
  uint32_t cap = s->seen ? s->seen_cap * 2 : 16;
  auto* tab = static_cast<SortSeen*>(mc_alloc0(ctx_of(s), sizeof(SortSeen) * cap));
  for (uint32_t i = 0; i < s->seen_cap; i++)
    if (s->seen[i].item) seen_put(tab, cap, s->seen[i]);
  if (s->seen) mc_free(s->seen);
  s->seen = tab;
  s->seen_cap = cap;
  return true;
}

// Buffered sequential writing of one spill file.
struct RunWriter {
  VFile* f;
  char* buf;
  int fill = 0;
  int64_t pos;
  RunWriter(VFile* file, int64_t at) : f(file), buf(static_cast<char*>(mc_alloc(curr_mem(), WRITE_BUFF))), pos(at) {}
  ~RunWriter() { mc_free(buf); }
  void flush() {
    if (fill) vf_write(f, buf, fill);
    fill = 0;
  }
  void put(const void* p, int n) {
    if (fill + n > WRITE_BUFF) flush();
    if (n > WRITE_BUFF) {
      vf_write(f, p, n);
    } else {
      memcpy(buf + fill, p, static_cast<size_t>(n));
      fill += n;
    }
    pos += n;
  }
  void put_item(const char* item, int len) {
    uint16_t n = static_cast<uint16_t>(len);
    put(&n, 2);
    put(item, len);
  }
};

void create_files(Sort* s) {
  try {
    s->file_a = create_vfile(true);
    s->file_b = create_vfile(true);
  } catch (const QVEx&) {
    cleanup_sort(s);
    qv_raise(ERR_ERROR, err::CRE_SORT_FILE);
  }
  if (!s->file_a || !s->file_b) {
    cleanup_sort(s);
    qv_raise(ERR_ERROR, err::CRE_SORT_FILE);
  }
}

// Sorts the held items and writes them as one run at the end of file A.
void local_sort(Sort* s) {
  poll_sort_cancel(s);
  sort_held(s);
  if (!(s->flags & SORT_SPILLED)) {
    create_files(s);
    vf_seek(s->file_a, 0, 0);
  }
  SortRunDesc d{};
  d.start = s->file_a->position;
  {
    RunWriter w(s->file_a, d.start);
    bool data = kind_of(s) == SORT_DATA;
    for (int64_t i = 0; i < s->held; i++) {
      char* it = item_at(s, i);
      if (data) {
        uint16_t n;
        memcpy(&n, it, 2);
        w.put(it, n + 2);
      } else {
        w.put_item(it, stored_len(s, it));
      }
    }
    w.flush();
    d.end = w.pos;
  }
  d.count = s->held;
  add_run(s, d);
  s->flags |= SORT_SPILLED;
  s->held = 0;
  clear_seen(s);
  reset_sga_mems(&s->work);
  free_items(s);
}

// Work memory for one item; a refusal writes a run first.
char* take_mem(Sort* s, int len) {
  if (s->held >= SORT_HELD_MAX) local_sort(s);
  void* p = alloc_sga_mem(&s->work, static_cast<uint64_t>(len));
  if (!p) {
    if (s->held == 0) {
      cleanup_sort(s);
      qv_raise(ERR_ERROR, err::SGA_MEM_FULL);
    }
    local_sort(s);
    p = alloc_sga_mem(&s->work, static_cast<uint64_t>(len));
    if (!p) {
      cleanup_sort(s);
      qv_raise(ERR_ERROR, err::SGA_MEM_FULL);
    }
  }
  return static_cast<char*>(p);
}

void oversize(Sort* s) {
  cleanup_sort(s);
  qv_raise(ERR_ERROR, err::SORT_OBJ_OVERSIZE);
}

void add_stored(Sort* s, char* p) {
  add_item(s, p);
  s->held++;
  s->total++;
}

// ---- Merging.

// One run read through a buffer of SORT_MERGE_BUFF bytes.
struct RunReader {
  VFile* f;
  char* buf;
  int64_t buf_start = 0;  // file offset of buf[0]
  int64_t buf_len = 0;
  int64_t pos;            // next item's offset
  int64_t end;
  int32_t left;
  int64_t cap;
  RunReader(VFile* file, const SortRunDesc& d, int size)
      : f(file), buf(static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(size)))), pos(d.start),
        end(d.end), left(d.count), cap(size) {}
  ~RunReader() { mc_free(buf); }
  // The next item (length word first), or null at the end of the run.
  const char* next() {
    if (left == 0) return nullptr;
    uint16_t n = 0;
    if (pos + 2 > buf_start + buf_len || (memcpy(&n, buf + (pos - buf_start), 2), pos + 2 + n > buf_start + buf_len)) {
      refill();
      memcpy(&n, buf, 2);
    }
    const char* item = buf + (pos - buf_start);
    pos += n + 2;
    left--;
    return item;
  }
  void refill() {
    buf_start = pos;
    buf_len = std::min<int64_t>(cap, end - pos);
    vf_seek(f, pos, 0);
    vf_read(f, buf, buf_len);
  }
};

void copy_vfile_seg(VFile* from, VFile* to, int64_t start, int64_t len) {
  char piece[COPY_PIECE];
  vf_seek(from, start, 0);
  while (len > 0) {
    int64_t n = std::min<int64_t>(len, COPY_PIECE);
    vf_read(from, piece, n);
    vf_write(to, piece, n);
    len -= n;
  }
}

inline int framed_len(const char* p) {
  uint16_t n;
  memcpy(&n, p, 2);
  return n + 2;
}

// Merges runs first..first+k-1 of `old` from `in` to the end of `out`:
// the current items of the runs in a heap, the smallest on top; of equal
// items the later run's goes first.
SortRunDesc merge_group(Sort* s, VFile* in, VFile* out, int64_t out_pos, XVector<SortRunDesc>& old, int first,
                        int k) {
  int buff = k > 2 ? SORT_MERGE_BUFF / 4 : SORT_MERGE_BUFF;
  RunReader* readers[MERGE_FAN];
  const char* heads[MERGE_FAN];
  int heap[MERGE_FAN];
  int n = 0;
  bool data = kind_of(s) == SORT_DATA;
  // True when run a's item goes before run b's.
  auto first_of = [&](int a, int b) {
    int c = data ? cmp_items(s, heads[a], heads[b]) : cmp_items(s, heads[a] + 2, heads[b] + 2);
    return c < 0 || (c == 0 && a > b);
  };
  auto sift_down = [&](int i) {
    for (;;) {
      int l = 2 * i + 1, m = i;
      if (l < n && first_of(heap[l], heap[m])) m = l;
      if (l + 1 < n && first_of(heap[l + 1], heap[m])) m = l + 1;
      if (m == i) return;
      std::swap(heap[i], heap[m]);
      i = m;
    }
  };
  SortRunDesc d{out_pos, 0, 0};
  int made = 0;
  bool killed = false;
  try {
    for (; made < k; made++) readers[made] = new RunReader(in, old[first + made], buff);
    RunWriter w(out, out_pos);
    for (int i = 0; i < k; i++) {
      d.count += old[first + i].count;
      heads[i] = readers[i]->next();
      if (heads[i]) heap[n++] = i;
    }
    for (int i = n / 2 - 1; i >= 0; i--) sift_down(i);
    // One merge may carry every item of the sort: a kill is read on the
    // way, and acted on once the readers are gone.
    int64_t moved = 0;
    while (n > 0) {
      if (++moved % SORT_POLL_ITEMS == 0 && curr_thd()->intr_code == INTR_KILL) {
        killed = true;
        break;
      }
      int r = heap[0];
      w.put(heads[r], framed_len(heads[r]));
      heads[r] = readers[r]->next();
      if (!heads[r]) heap[0] = heap[--n];
      sift_down(0);
    }
    w.flush();
    d.end = w.pos;
  } catch (...) {
    for (int i = 0; i < made; i++) delete readers[i];
    throw;
  }
  for (int i = 0; i < made; i++) delete readers[i];
  if (killed) poll_sort_cancel(s);
  return d;
}

// Passes over the runs, each merging groups of up to MERGE_FAN runs from
// one spill file into the other, until one run remains in file A.
void merge_runs(Sort* s) {
  int parity = 0;
  while (s->runs.count > 1) {
    XVector<SortRunDesc> old = s->runs;
    s->runs = XVector<SortRunDesc>{};
    VFile* in = parity == 0 ? s->file_a : s->file_b;
    VFile* out = parity == 0 ? s->file_b : s->file_a;
    vf_seek(in, 0, 0);
    vf_seek(out, 0, 0);
    int64_t out_pos = 0;
    try {
      for (int r = 0; r < old.count; r += MERGE_FAN) {
        int k = std::min(MERGE_FAN, old.count - r);
        if (k == 1) {  // a lone last run is copied unchanged
          const SortRunDesc& last = old[r];
          vf_seek(out, out_pos, 0);
          copy_vfile_seg(in, out, last.start, last.end - last.start);
          add_run(s, SortRunDesc{out_pos, out_pos + (last.end - last.start), last.count});
          break;
        }
        poll_sort_cancel(s);
        SortRunDesc d = merge_group(s, in, out, out_pos, old, r, k);
        out_pos = d.end;
        add_run(s, d);
        vf_release_buff(in);
        vf_release_buff(out);
      }
    } catch (...) {
      free_runs(old);
      throw;
    }
    free_runs(old);
    parity ^= 1;
  }
  if (parity == 1) std::swap(s->file_a, s->file_b);
  delete_vfile(s->file_b);
  s->file_b = nullptr;
}

// The item at offset off of file A, read through a window of READ_WINDOW
// bytes of the file; its length goes to the read cell. The bytes stay valid
// until the next read or reposition.
char* read_item(Sort* s, int64_t off) {
  if (!s->window) s->window = static_cast<char*>(mc_alloc(ctx_of(s), READ_WINDOW));
  uint16_t n = 0;
  int64_t rel = off - s->window_start;
  bool inside = off >= s->window_start && rel + 2 <= s->window_len;
  if (inside) {
    memcpy(&n, s->window + rel, 2);
    inside = rel + 2 + n <= s->window_len;
  }
  if (!inside) {
    vf_seek(s->file_a, off, 0);
    s->window_start = off;
    s->window_len = static_cast<int32_t>(vf_read(s->file_a, s->window, READ_WINDOW));
    rel = 0;
    memcpy(&n, s->window, 2);
  }
  s->read_cell.len = n | VAR_PRESENT;
  s->read_off = off;
  return s->window + rel + 2;
}

void drop_window(Sort* s) {
  if (s->window) mc_free(s->window);
  s->window = nullptr;
  s->window_start = s->window_len = 0;
}

void release_read_cell(Sort* s) {
  if (s->read_cell.buf) mc_free(s->read_cell.buf);
  s->read_cell = QVVar{};
}

// The item after the current one, or null at the end.
char* next_item(Sort* s) {
  s->read_idx++;
  if (s->read_idx >= s->total) {
    s->read_idx = s->total;
    if (s->flags & SORT_SPILLED) release_read_cell(s);
    return nullptr;
  }
  if (!(s->flags & SORT_SPILLED)) return item_at(s, s->read_idx);
  int64_t off = s->read_idx == 0 ? 0 : s->read_off + var_len(&s->read_cell) + 2;
  return read_item(s, off);
}

void drop_files(Sort* s) {
  delete_vfile(s->file_a);
  delete_vfile(s->file_b);
  s->file_a = s->file_b = nullptr;
}

// ---- Top-N heap. Entries are (u64 arrival, item); the root is the entry
// that sorts last, so an offered item enters only when it sorts before it.

inline int64_t arrival(const char* e) {
  int64_t n;
  memcpy(&n, e, 8);
  return n;
}

// a sorts after b: by the keys, then by arrival.
bool later(const Sort* s, const char* a, const char* b) {
  int r = cmp_items(s, a + 8, b + 8);
  return r != 0 ? r > 0 : arrival(a) > arrival(b);
}

void sift_down(Sort* s, int64_t i) {
  char** h = s->heap;
  for (;;) {
    int64_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < s->heap_count && later(s, h[l], h[m])) m = l;
    if (r < s->heap_count && later(s, h[r], h[m])) m = r;
    if (m == i) return;
    std::swap(h[i], h[m]);
    i = m;
  }
}

void sift_up(Sort* s, int64_t i) {
  char** h = s->heap;
  while (i > 0) {
    int64_t p = (i - 1) / 2;
    if (!later(s, h[i], h[p])) return;
    std::swap(h[i], h[p]);
    i = p;
  }
}

// The offered item is in scratch (arrival first, then len bytes).
void top_offer(Sort* s, int len) {
  MemCtx* ctx = ctx_of(s);
  int64_t seq;
  memcpy(&seq, s->scratch, 8);
  if (s->heap_count == s->top) {
    // Equal keys: the heap's entry arrived first and stays.
    if (cmp_items(s, s->scratch + 8, s->heap[0] + 8) >= 0) return;
    mc_free(s->heap[0]);
    s->heap[0] = static_cast<char*>(mc_alloc(ctx, static_cast<uint64_t>(len) + 8));
    memcpy(s->heap[0], s->scratch, static_cast<size_t>(len) + 8);
    sift_down(s, 0);
    return;
  }
  if (!s->heap) s->heap = static_cast<char**>(mc_alloc(ctx, sizeof(char*) * static_cast<uint64_t>(s->top)));
  char* e = static_cast<char*>(mc_alloc(ctx, static_cast<uint64_t>(len) + 8));
  memcpy(e, s->scratch, static_cast<size_t>(len) + 8);
  s->heap[s->heap_count++] = e;
  sift_up(s, s->heap_count - 1);
}

// Room for an offered item of len bytes after its arrival number.
char* top_scratch(Sort* s, int len) {
  if (s->scratch_len < len + 8) {
    if (s->scratch) mc_free(s->scratch);
    s->scratch_len = std::max(len + 8, 256);
    s->scratch = static_cast<char*>(mc_alloc(ctx_of(s), static_cast<uint64_t>(s->scratch_len)));
  }
  int64_t seq = s->top_seq++;
  memcpy(s->scratch, &seq, 8);
  return s->scratch + 8;
}

void free_top(Sort* s) {
  for (int64_t i = 0; i < s->heap_count; i++) mc_free(s->heap[i]);
  if (s->heap) mc_free(s->heap);
  if (s->scratch) mc_free(s->scratch);
  s->heap = nullptr;
  s->scratch = nullptr;
  s->heap_count = s->top_seq = 0;
  s->scratch_len = 0;
}

// The kept entries in sorted order become the held items, read as an
// unspilled sort's.
void finish_top(Sort* s) {
  std::sort(s->heap, s->heap + s->heap_count, [s](const char* a, const char* b) { return later(s, b, a); });
  for (int64_t i = 0; i < s->heap_count; i++) add_stored(s, s->heap[i] + 8);
}

}  // namespace

// ---- Key lists on the wire.

void pack_cmp_items(const CmpItem* keys, int n, uint8_t* out) {
  memset(out, 0, static_cast<size_t>(n) * CMP_ITEM_WIRE_LEN);
  for (int i = 0; i < n; i++, keys = keys->next) {
    uint8_t* p = out + i * CMP_ITEM_WIRE_LEN;
    memcpy(p + 8, &keys->column, 4);
    memcpy(p + 12, &keys->direction, 4);
    int32_t t = keys->type_id;
    memcpy(p + 16, &t, 4);
    p[44] = keys->nulls_first;
  }
}

CmpItem* unpack_cmp_items(MemCtx* ctx, const uint8_t* in, int n) {
  if (n <= 0) return nullptr;
  auto* items = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    const uint8_t* p = in + i * CMP_ITEM_WIRE_LEN;
    CmpItem& k = items[i];
    int32_t t;
    memcpy(&k.column, p + 8, 4);
    memcpy(&k.direction, p + 12, 4);
    memcpy(&t, p + 16, 4);
    k.type_id = static_cast<TypeID>(t);
    k.nulls_first = p[44];
    TType* type = sys_type_by_id(t);
    if (!type || !type->compare) {
      char name[16];
      snprintf(name, sizeof name, "%d", k.column + 1);
      mc_free(items);
      qv_raise(ERR_ERROR, err::NO_COMP_FUNC, name);
    }
    k.compare = type->compare;
    k.next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return items;
}

// ---- Handle.

Sort* create_sort(MemCtx* ctx, int kind, bool option) {
  auto* s = static_cast<Sort*>(mc_alloc0(ctx, sizeof(Sort)));
  s->flags = static_cast<uint32_t>(kind) & SORT_KIND_MASK;
  s->option = option;
  s->read_idx = -1;
  init_sga_ctl(&s->work);
  return s;
}

void sort_set_top(Sort* s, int64_t n) {
  QV_ASSERT(n >= 0 && s->total == 0 && s->heap_count == 0 && kind_of(s) != SORT_BTROW);
  s->top = n;
}

void sort_add_data(Sort* s, uint16_t len, const char* bytes) {
  if (len > SORT_ITEM_MAX) oversize(s);
  if (s->top > 0) {
    char* p = top_scratch(s, len + 2);
    memcpy(p, &len, 2);
    memcpy(p + 2, bytes, len);
    top_offer(s, len + 2);
    return;
  }
  char* p = take_mem(s, len + 2);
  memcpy(p, &len, 2);
  memcpy(p + 2, bytes, len);
  add_stored(s, p);
}

void sort_add_distinct(Sort* s, uint16_t len, const char* bytes, uint32_t hash) {
  QV_ASSERT(kind_of(s) == SORT_DATA && s->top == 0 && s->keys);
  CmpFn cmp = s->keys->compare;
  if (s->seen) {
    for (uint32_t i = seen_slot(hash, s->seen_cap); s->seen[i].item; i = (i + 1) & (s->seen_cap - 1)) {
      const SortSeen& e = s->seen[i];
      if (e.hash != hash) continue;
      uint32_t n = e.item >> 28;
      // A short value compares where it is kept; a longer one in its item.
      if (n != SEEN_NOT_INLINE) {
        if (cmp(bytes, len, &e.value, static_cast<int>(n)) == 0) return;
        continue;
      }
      const char* item = item_at(s, static_cast<int64_t>(e.item & SEEN_INDEX_MASK) - 1);
      uint16_t l;
      memcpy(&l, item, 2);
      if (cmp(bytes, len, item + 2, l) == 0) return;
    }
  }
  sort_add_data(s, len, bytes);
  // A run written on the way emptied the filter with the held items.
  if (!seen_room(s)) return;
  SortSeen e{hash, static_cast<uint32_t>(s->held), 0};
  if (len <= 8) {
    memcpy(&e.value, bytes, len);
    e.item |= uint32_t{len} << 28;
  } else {
    e.item |= SEEN_NOT_INLINE << 28;
  }
  seen_put(s->seen, s->seen_cap, e);
  s->seen_count++;
}

void sort_add_srow(Sort* s, const SRow* row) {
  int len = srow_len(row);
  if (len > SORT_ITEM_MAX) oversize(s);
  if (s->top > 0) {
    memcpy(top_scratch(s, len), row, static_cast<size_t>(len));
    top_offer(s, len);
    return;
  }
  char* p = take_mem(s, len);
  memcpy(p, row, static_cast<size_t>(len));
  add_stored(s, p);
}

void sort_add_srow(Sort* s, const QVVar* cells, int count) {
  uint64_t d = count_vars_len(cells, count);
  int w = d > 255 ? 2 : 1;
  uint64_t len = static_cast<uint64_t>(srow_header_len(count, w)) + d;
  if (len > SORT_ITEM_MAX) oversize(s);
  if (s->top > 0) {
    char* p = top_scratch(s, static_cast<int>(len));
    build_srow(cells, count, reinterpret_cast<uint8_t*>(p), srow_header_len(count, w), static_cast<int>(d));
    top_offer(s, static_cast<int>(len));
    return;
  }
  char* p = take_mem(s, static_cast<int>(len));
  build_srow(cells, count, reinterpret_cast<uint8_t*>(p), srow_header_len(count, w), static_cast<int>(d));
  add_stored(s, p);
}

void sort_add_btrow(Sort* s, const void* row) {
  int len = row_len(static_cast<const uint8_t*>(row), LEAF_FORM);
  if (len < 0) len = -len;
  if (len > SORT_ITEM_MAX) oversize(s);
  char* p = take_mem(s, len);
  memcpy(p, row, static_cast<size_t>(len));
  add_stored(s, p);
}

void do_sort(Sort* s) {
  poll_sort_cancel(s);
  drop_seen(s);
  if (s->top > 0) {
    finish_top(s);
    return;
  }
  if (!(s->flags & SORT_SPILLED)) {
    sort_held(s);
    return;
  }
  if (s->held) local_sort(s);
  free_items(s);
  free_sga_mems(&s->work);
  if (s->runs.count == 1) {
    delete_vfile(s->file_b);
    s->file_b = nullptr;
  } else {
    merge_runs(s);
  }
  free_runs(s->runs);
  vf_seek(s->file_a, 0, 0);
  vf_release_buff(s->file_a);
}

void sort_begin(Sort* s) {
  if (s->flags & SORT_SPILLED) {
    vf_seek(s->file_a, 0, 0);
    s->read_off = 0;
  }
  release_read_cell(s);
  s->read_idx = -1;
}

char* sort_next_data(Sort* s, int* len) {
  char* it = next_item(s);
  if (!it) return nullptr;
  if (s->flags & SORT_SPILLED) {  // the read cell holds the bytes alone
    *len = static_cast<int>(var_len(&s->read_cell));
    return it;
  }
  uint16_t n;
  memcpy(&n, it, 2);
  *len = n;
  return it + 2;
}

SRow* sort_next_row(Sort* s) { return reinterpret_cast<SRow*>(next_item(s)); }

SortPos sort_get_scan_pos(const Sort* s) { return SortPos{s->read_idx, s->read_off}; }

char* sort_set_scan_pos(Sort* s, SortPos pos) {
  if (pos.index < 0 || pos.index >= s->total) {
    s->read_idx = pos.index < 0 ? -1 : s->total;
    if (s->flags & SORT_SPILLED) release_read_cell(s);
    return nullptr;
  }
  s->read_idx = pos.index;
  if (!(s->flags & SORT_SPILLED)) return item_at(s, pos.index) + (kind_of(s) == SORT_DATA ? 2 : 0);
  return read_item(s, pos.offset);
}

void poll_sort_cancel(Sort* s) {
  if (curr_thd()->intr_code == INTR_KILL) {
    cleanup_sort(s);
    qv_raise(ERR_ABORT, err::ABORT);
  }
}

void cleanup_sort(Sort* s) {
  CmpItem* keys = s->keys;
  uint32_t kind = s->flags & (SORT_KIND_MASK | SORT_BYTE_TIES | SORT_TEXT_IMAGES);
  int64_t top = s->top;
  free_top(s);
  drop_seen(s);
  free_items(s);
  free_runs(s->runs);
  free_sga_mems(&s->work);
  s->work.large.head.clear(&s->work.large.head);
  drop_files(s);
  release_read_cell(s);
  drop_window(s);
  memset(static_cast<void*>(s), 0, sizeof(Sort));
  s->keys = keys;
  s->flags = kind;
  s->top = top;
  s->read_idx = -1;
  init_sga_ctl(&s->work);
}

void delete_sort(Sort* s) {
  if (!s) return;
  free_top(s);
  drop_seen(s);
  free_items(s);
  free_runs(s->runs);
  free_sga_mems(&s->work);
  s->work.large.head.clear(&s->work.large.head);
  drop_files(s);
  release_read_cell(s);
  drop_window(s);
  mc_free(s);
}

void sort_release_buffs(Sort* s) {
  if (s->file_a) vf_release_buff(s->file_a);
  if (s->file_b) vf_release_buff(s->file_b);
}
