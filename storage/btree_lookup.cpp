// B-tree tablet look-ups: equality, IN list (keeping the last path latched
// from key to key) and range. Pages are latched shared; the equality and
// range look-ups hold one page at a time, parent released before child.
// Positions are appended in index order; callers sort and make them distinct.
#include <algorithm>

#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/index_key.h"
#include "storage/trans_hooks.h"

using namespace bt;

namespace {

constexpr int CACHE_LEVELS = 6;
constexpr int KEYS_PER_LATCH_RUN = 32;

RowForm form_of(const Block* b) { return blk_kind(b) == BT_LEAF ? LEAF_FORM : NLEAF_FORM; }

// Last slot whose entry is below the key (minus infinity counts as below).
int search_below(Store* s, int blk, const Block* b, const Key* key, int k, int n) {
  RowForm f = form_of(b);
  int lo = 0, hi = blk_count(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t* r = entry(s, blk, b, mid);
    if (row_minus_inf(r, f) || cmp_key_row(key, k, r, f, n) > 0) lo = mid;
    else hi = mid - 1;
  }
  return hi < 0 ? 0 : hi;
}

// Descends with the key; the leaf latched shared, or null when a non-leaf
// page has no entry.
Buffer* descend(Store* s, const Key* key, int n, int& blk, bool counted) {
  blk = 0;
  Buffer* b = latch(s, 0, LOCK_S, 0);
  for (int steps = 0; blk_kind(b->block) != BT_LEAF;) {
    if (blk_count(b->block) == 0) {
      release(b);
      return nullptr;
    }
    int child = nlrow_child(entry(s, blk, b->block, search_below(s, blk, b->block, key, key->count, n)));
    release(b);
    if ((counted && ++steps > 1000) || child < 1) blk_error(s, child);
    b = latch(s, child, LOCK_S, 0);
    blk = child;
  }
  return b;
}

// The next leaf of the chain latched shared, or null at its end. Releases b.
Buffer* next_leaf(Store* s, Buffer* b, int& blk, int& leaves) {
  int next = blk_get<int16_t>(b->block, BLK_NEXT);
  release(b);
  if (next >= blks_per_chunk() || ++leaves > blks_per_chunk()) blk_error(s, next);
  if (next < 1) return nullptr;
  blk = next;
  return latch(s, next, LOCK_S, 0);
}

bool returnable(uint64_t pos) { return pos != 0 && pos != NO_ROW; }

// Whether the calling thread's transaction reads by a snapshot: it still
// takes the entries marked gone (their rows' older versions may be its).
bool reads_snapshot() {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd ? thd->curr_trans : nullptr;
  return ctl && trans_iso_level(ctl) != ISO_LEVEL_READ_COMMITTED;
}

// A scan's position of an entry: a gone one's row for a snapshot reader,
// none for the others.
void add_scanned(uint64_t p, bool snapshot, XVector1K<long long>& out) {
  if (!returnable(p)) return;
  if (pos_gone(p)) {
    if (!snapshot) return;
    p &= ~BT_GONE;
  }
  out.add(static_cast<long long>(p));
}

bool item_typed(const Key* k, int i) { return i < k->count && k->items[i].type_id != 0; }

// Row column j against item j of a bound (no bound mark: bounded).
int cmp_col(const Key* key, int j, const uint8_t* r, int n) {
  int lr;
  const uint8_t* pr = row_col(r, LEAF_FORM, n, j, lr);
  return cmp_item_col(key->items[j], pr, lr);
}

}  // namespace

int btlet_get_rowposs(Store* s, Key* key, int columns, long long stop, XVector1K<long long>& out) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  int blk, leaves = 0;
  Buffer* b = descend(s, key, columns, blk, true);
  if (!b) return 0;
  // The row's entries of older keys may wait for their removal before its
  // new one: the positions kept are those before the last entry of stop.
  int kept = -1;
  for (int i = search_below(s, blk, b->block, key, key->count, columns);;) {
    if (i >= blk_count(b->block)) {
      if (!(b = next_leaf(s, b, blk, leaves))) break;
      i = 0;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    if (row_minus_inf(r, LEAF_FORM)) continue;
    int c = cmp_key_row(key, key->count, r, LEAF_FORM, columns);
    if (c > 0) continue;
    if (c < 0) break;
    uint64_t p = lrow_pos(r);
    if (!returnable(p) || pos_gone(p)) continue;
    if (static_cast<long long>(p) == stop) {
      kept = out.count;
      continue;
    }
    out.add(static_cast<long long>(p));
  }
  if (b) release(b);
  if (kept < 0) return 0;
  out.count = kept;
  return 1;
}

namespace {

void clear_cache(Buffer** cache) {
  for (int l = 0; l < CACHE_LEVELS; l++) {
    if (cache[l]) release(cache[l]);
    cache[l] = nullptr;
  }
}

// cache[l] holding block blk of the store, latched shared.
Buffer* cached(Store* s, Buffer** cache, int l, int blk) {
  Buffer* c = cache[l];
  if (c && c->space_id == store_space(s) && static_cast<int>(c->blk_no) == space_blk(s, blk)) return c;
  if (c) release(c);
  cache[l] = nullptr;
  cache[l] = latch(s, blk, LOCK_S, 0);
  return cache[l];
}

}  // namespace

void btlet_get_rowposs(Store* s, Key* key, int columns, Buffer** cache, XVector1K<long long>& out) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  bool snapshot = reads_snapshot();
  int l = 0, blk = 0;
  Buffer* b = cached(s, cache, 0, 0);
  while (blk_kind(b->block) != BT_LEAF) {
    if (blk_count(b->block) == 0) {
      release(b);
      cache[l] = nullptr;
      return;
    }
    int child = nlrow_child(entry(s, blk, b->block, search_below(s, blk, b->block, key, key->count, columns)));
    if (l + 1 >= CACHE_LEVELS || child < 1) {
      clear_cache(cache);
      blk_error(s, child < 1 ? blk : child);
    }
    b = cached(s, cache, ++l, child);
    blk = child;
  }
  int leaves = 0;
  for (int i = search_below(s, blk, b->block, key, key->count, columns);;) {
    if (i >= blk_count(b->block)) {
      int next = blk_get<int16_t>(b->block, BLK_NEXT);
      release(b);
      cache[l] = nullptr;
      if (next >= blks_per_chunk() || ++leaves > blks_per_chunk()) {
        clear_cache(cache);
        blk_error(s, next);
      }
      if (next < 1) return;
      b = cached(s, cache, l, next);
      blk = next;
      i = 0;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    if (row_minus_inf(r, LEAF_FORM)) continue;
    int c = cmp_key_row(key, key->count, r, LEAF_FORM, columns);
    if (c > 0) continue;
    if (c < 0) return;  // the leaf stays latched for the next key
    add_scanned(lrow_pos(r), snapshot, out);
  }
}

void btlet_get_rowposs(Store* s, XVector<KeyEx*>& keys, int columns, int first, int count,
                       XVector1K<long long>& out) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  uint64_t id = make_lock_id(LK_STORE_STRUCT, store_number(s));
  lock(id, LOCK_IS, -1);
  Buffer* cache[CACHE_LEVELS] = {};
  try {
    for (int i = 0; i < count; i++) {
      btlet_get_rowposs(s, keys[first + i]->key, columns, cache, out);
      if ((i + 1) % KEYS_PER_LATCH_RUN == 0) clear_cache(cache);
    }
  } catch (const QVEx&) {
    clear_cache(cache);
    unlock(id, LOCK_IS);
    qv_raise0();
  }
  clear_cache(cache);
  unlock(id, LOCK_IS);
}

bool (*g_entry_filter_eval)(const EntryFilter& f, const uint8_t* entry) = nullptr;

void btlet_get_rowposs(Store* s, Key* low, Key* high, int columns, const EntryFilter* filter,
                       XVector1K<long long>& out) {
  if (filter && (!filter->cond || !g_entry_filter_eval)) filter = nullptr;
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  // B: bounded columns; P - 1: the range column (columns before it equal).
  int B, P;
  if (low->count < 2) {
    B = low->count;
  } else {
    B = 0;
    while (B < columns && (item_typed(low, B) || item_typed(high, B))) B++;
  }
  if (B == 0) {
    P = 0;
  } else if (low->items[0].bound || (high->count > 0 && high->items[0].bound)) {
    P = 1;
  } else {
    P = B;
    for (int k = 0; k < B; k++) {
      if (k >= low->count || k >= high->count) {
        P = k + 1;
        break;
      }
      const KeyItem& li = low->items[k];
      const KeyItem& hi = high->items[k];
      if (li.bound || hi.bound) {
        P = k + 1;
        break;
      }
      const QVVar& hv = hi.val;
      const uint8_t* hp = nullptr;
      int hl = 0;
      if (hv.len & VAR_PRESENT) {
        hl = static_cast<int>(hv.len & 0x0FFFFFFF);
        hp = static_cast<const uint8_t*>((hv.len & VAR_OUTLINE) ? hv.data.ptr : hv.data.bytes);
      }
      if (cmp_item_col(li, hp, hl) != 0) {
        P = k + 1;
        break;
      }
    }
  }
  bool snapshot = reads_snapshot();
  int blk, leaves = 0;
  Buffer* b = descend(s, low, columns, blk, true);
  if (!b) return;
  for (int i = search_below(s, blk, b->block, low, low->count, columns);;) {
    if (i >= blk_count(b->block)) {
      if (!(b = next_leaf(s, b, blk, leaves))) return;
      i = 0;
      continue;
    }
    const uint8_t* r = entry(s, blk, b->block, i++);
    if (row_minus_inf(r, LEAF_FORM)) continue;
    if (cmp_key_row(low, low->count, r, LEAF_FORM, columns) > 0) continue;
    if (P == B) {
      if (cmp_key_row(high, high->count, r, LEAF_FORM, columns) < 0) break;
    } else {
      // Columns after the range column: each within its own bounds.
      if (cmp_key_row(high, std::min(P, high->count), r, LEAF_FORM, columns) < 0) break;
      bool in = true;
      for (int j = P; in && j < B; j++) {
        if (j < low->count && !low->items[j].bound && cmp_col(low, j, r, columns) > 0) in = false;
        if (j < high->count && !high->items[j].bound && cmp_col(high, j, r, columns) < 0) in = false;
      }
      if (!in) continue;
    }
    if (filter) {
      bool keep;
      try {
        keep = g_entry_filter_eval(*filter, r);
      } catch (...) {
        release(b);
        throw;
      }
      if (!keep) continue;
    }
    add_scanned(lrow_pos(r), snapshot, out);
  }
  release(b);
}
