// B-tree tablet changes on the major copy: the empty tree, inserts with page
// splits up to a root split, deletes, the descriptor, and the redo records
// 40-45 they write (a split's records as one group, in making order). The
// store LSN, mirror call and redo registration of a change are one step under
// the store's operation mutex; the page bytes change under the X latch.
#include "server/err_no.h"
#include "storage/btree.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "server/list.h"
#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/btree_internal.h"
#include "storage/ftlet_page.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "types/ttype.h"

namespace bt {

void blk_error(Store* s, int blk) {
  report_store_error(store_gsto_no(s), store_number(s), static_cast<int16_t>(blk));
  qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, store_number(s), blk);
  __builtin_unreachable();
}

Buffer* latch(Store* s, int blk, LockT mode, int flags) {
  if (blk < 0 || blk >= blks_per_chunk()) blk_error(s, blk);
  Buffer* b = lock_space_buff(store_space(s), space_blk(s, blk), mode, flags);
  if (!b) blk_error(s, blk);
  return b;
}

// Takes the next block of the chunk (control record saved with logging);
// a chunk without a block left is a fault of the page in work. The record's
// redo image restores it at replay, so it is released dirty: a write-through
// here would wait for a redo flush and a block write on every new page.
int16_t take_block(Store* s, int blk_in_work) {
  if (store_hot_blk(s) >= blks_per_chunk() - 1) blk_error(s, blk_in_work);
  store_set_hot_blk(s, static_cast<int16_t>(store_hot_blk(s) + 1));
  save_store_ctl(s, true, false);
  return store_hot_blk(s);
}

Buffer* new_page(Store* s, int16_t blk, int kind, int16_t next) {
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  blk_format_zeroed(b->block, kind, next);
  return b;
}



const TreeShape BT_SHAPE{BT_LEAF,         BT_LOWER,        BT_UPPER,        LEAF_FORM,      NLEAF_FORM, 0, false,
                         XT_BTLET_ROOT, XT_BTLET_INSERT, XT_BTLET_SPLIT1, XT_BTLET_SPLIT2};

int cmp_entry(const TreeShape& t, const uint8_t* e, const uint8_t* r, RowForm rf, const uint8_t* types, int n) {
  if (row_minus_inf(r, rf)) return 1;
  int c = cmp_rows(e, t.lf, r, rf, types, n);
  if (c || !t.pos_order) return c;
  int64_t a = rd<int64_t>(e), b = rd<int64_t>(r);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int search(const TreeShape& t, Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n,
           bool strict) {
  bool r_leaf = blk_kind(b) == t.leaf;
  RowForm f = r_leaf ? t.lf : t.nf;
  int lo = 0, hi = blk_count(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t* r = entry(s, blk, b, mid);
    int c = t.leaf_cmp ? t.leaf_cmp(e, r, r_leaf, types, n) : cmp_entry(t, e, r, f, types, n);
    if (c > 0 || (!strict && c == 0)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

int make_separator(const TreeShape& t, const uint8_t* r, bool from_leaf, int n, int16_t child, uint8_t* out) {
  int len;
  if (from_leaf && t.leaf_sep) {
    len = t.leaf_sep(r, n, child, out);
  } else if (from_leaf) {
    len = make_key_row(r, t.lf, n, out, t.nf, t.nf.offs_at);
    // The bitmap separator keeps the leaf entry's position word.
    if (t.pos_order) memcpy(out, r, 8);
  } else {
    len = sep_len(t, r);
    memcpy(out, r, len);
  }
  wr<int16_t>(out + t.child_at, child);
  return len;
}

namespace {

// Where an entry stands among entries of its key: by row position, the gone
// mark left out (marking an entry gone does not move it).
uint64_t order_pos(uint64_t p) { return p == NO_ROW ? p : p & ~BT_GONE; }

// The leaf entry e against the stored leaf entry r: by key, then by row
// position; a minus-infinity r is below everything.
int cmp_key_pos(const uint8_t* e, const uint8_t* r, const uint8_t* types, int n) {
  if (row_minus_inf(r, LEAF_FORM)) return 1;
  int c = cmp_rows(e, LEAF_FORM, r, LEAF_FORM, types, n);
  if (c) return c;
  uint64_t a = order_pos(lrow_pos(e)), b = order_pos(lrow_pos(r));
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether the first entry with a row position under the page `child` is at
// most e by key and position (true when none has one).
bool starts_at_most(Store* s, int child, const uint8_t* e, const uint8_t* types, int n) {
  int blk = child;
  BuffLatch b(latch(s, blk, LOCK_S, 0), REUSE_LAST);
  for (int steps = 0; blk_kind(b->block) != BT_LEAF;) {
    int kind = blk_kind(b->block);
    if (kind != BT_UPPER && kind != BT_LOWER) blk_error(s, blk);
    int next = nlrow_child(entry(s, blk, b->block, 0));
    b.release();
    if (++steps > 1000 || next < 1) blk_error(s, next);
    b.ref() = latch(s, next, LOCK_S, 0);
    blk = next;
  }
  for (int i = 0; i < blk_count(b->block); i++) {
    const uint8_t* r = entry(s, blk, b->block, i);
    if (row_minus_inf(r, LEAF_FORM) || lrow_pos(r) == NO_ROW) continue;
    return cmp_key_pos(e, r, types, n) >= 0;
  }
  return true;
}

// The children of the non-leaf page b that may hold e's key: the last whose
// separator is below the key, and those after it whose separators have it.
// Returns the slot of the first.
int admitting_children(Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n,
                       std::vector<int16_t>& kids) {
  int lo = search(s, blk, b, e, types, n, true);
  kids.clear();
  kids.push_back(nlrow_child(entry(s, blk, b, lo)));
  for (int i = lo + 1; i < blk_count(b); i++) {
    const uint8_t* r = entry(s, blk, b, i);
    if (cmp_entry(BT_SHAPE, e, r, NLEAF_FORM, types, n) < 0) break;
    kids.push_back(nlrow_child(r));
  }
  for (int16_t k : kids)
    if (k < 1) blk_error(s, blk);
  return lo;
}

// Of the children kids[0..] of a page, whose separators all admit e's key,
// the index of the last whose subtree starts at most at e (0 when none is
// after the first): where e stands when equal keys keep position order.
size_t pick_child(Store* s, const std::vector<int16_t>& kids, const uint8_t* e, const uint8_t* types, int n) {
  size_t last = kids.size() - 1;
  // Entries mostly arrive in position order: the last child first.
  if (starts_at_most(s, kids[last], e, types, n)) return last;
  size_t lo = 0, hi = last - 1;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (starts_at_most(s, kids[mid], e, types, n)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Starts loading the entry of slot i of b (a hint: nothing is checked
// but that it lies in the page).
inline void prefetch_entry(const Block* b, int i) {
  uint32_t w = slot_word(b, i);
  int off = slot_off(w);
  if (off + 16 < g_blk_size) {
    __builtin_prefetch(blk_bytes(b) + off);
    __builtin_prefetch(blk_bytes(b) + off + 16);
  }
}

// Starts loading the entries of the two probes that may follow the probe
// of the slots lo..hi.
inline void prefetch_probes(const Block* b, int lo, int hi) {
  if (hi - lo < 3) return;
  int mid = (lo + hi + 1) / 2;
  prefetch_entry(b, (lo + mid) / 2);
  prefetch_entry(b, (mid + hi + 1) / 2);
}

// Last slot of leaf b whose entry is below e (strict) or at most e by key
// and position; 0 when none is (slot 0 is not compared). A leaf an insert
// reaches is seldom in the processor's cache: the probes load their entries
// two steps ahead, so that the misses overlap.
int search_pos(Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n, bool strict) {
  int lo = 0, hi = blk_count(b) - 1;
  prefetch_probes(b, lo, hi);
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    prefetch_probes(b, lo, mid - 1);
    prefetch_probes(b, mid, hi);
    int c = cmp_key_pos(e, entry(s, blk, b, mid), types, n);
    if (c > 0 || (!strict && c == 0)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The entry with e's key and row position in leaf b, found by a binary
// search over key and position and then among the entries of equal order
// (a gone entry and a new one at its position); -1 when not found so.
int slot_by_pos(Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n) {
  uint64_t pos = lrow_pos(e);
  if (pos == NO_ROW) return -1;
  int count = blk_count(b), lo = search_pos(s, blk, b, e, types, n, true);
  for (int i = lo; i < count; i++) {
    const uint8_t* r = entry(s, blk, b, i);
    if (lrow_pos(r) == NO_ROW) continue;
    int c = cmp_key_pos(e, r, types, n);
    if (c > 0 && i == lo) continue;
    if (c) break;
    if (lrow_pos(r) == pos) return i;
  }
  return -1;
}

// The entry with e's key and row position when equal keys stand in
// position order on its way: at each level, among the children whose
// separators admit e's key, the last whose subtree starts at most at e.
// Returns its leaf latched in leaf_mode, or null (nothing held); null
// decides nothing, as trees need not keep that order.
Buffer* find_entry_by_pos(Store* s, const uint8_t* e, const uint8_t* types, int n, LockT leaf_mode,
                          int16_t& blk_out, int& slot_out) {
  int blk = 0;
  BuffLatch b(latch(s, 0, LOCK_S, 0), REUSE_LAST);
  std::vector<int16_t> kids;
  for (int steps = 0; blk_kind(b->block) != BT_LEAF;) {
    int kind = blk_kind(b->block);
    if (kind != BT_UPPER && kind != BT_LOWER) blk_error(s, blk);
    admitting_children(s, blk, b->block, e, types, n, kids);
    b.release();
    int child = kids[kids.size() > 1 ? pick_child(s, kids, e, types, n) : 0];
    if (++steps > 1000) blk_error(s, child);
    b.ref() = latch(s, child, kind == BT_UPPER ? LOCK_S : leaf_mode, 0);
    blk = child;
  }
  int slot = slot_by_pos(s, blk, b->block, e, types, n);
  if (slot < 0) return nullptr;
  blk_out = static_cast<int16_t>(blk);
  slot_out = slot;
  return b.take();
}

// Starts loading a leaf's head and slot directory together: the search
// reads both, and the leaf is seldom in the processor's cache.
inline void prefetch_leaf(const Block* b) {
  const uint8_t* p = blk_bytes(b);
  __builtin_prefetch(p);
  int dir = std::min(g_blk_size, 2048);
  for (int off = g_blk_size - 64; off >= g_blk_size - dir; off -= 64) __builtin_prefetch(p + off);
}

// The insert descent placing e among the entries of its key by row
// position: the leaf latched X, the path on the stack (see descend_insert).
Buffer* descend_insert_by_pos(Store* s, const uint8_t* e, const uint8_t* types, int n, VStack* st) {
  push(s, *st, -1, -1);
  int blk = 0, parent_kind = 0;
  BuffLatch b(latch(s, 0, LOCK_S, 0), REUSE_LAST);
  std::vector<int16_t> kids;
  for (int steps = 0;;) {
    int kind = blk_kind(b->block);
    if (kind == BT_LEAF && parent_kind == BT_LOWER) {
      push(s, *st, blk, search_pos(s, blk, b->block, e, types, n, false));
      return b.take();
    }
    if (kind != BT_UPPER && kind != BT_LOWER) blk_error(s, blk);
    int lo = admitting_children(s, blk, b->block, e, types, n, kids);
    b.release();
    size_t i = kids.size() > 1 ? pick_child(s, kids, e, types, n) : 0;
    push(s, *st, blk, lo + static_cast<int>(i));
    if (++steps > 1000) blk_error(s, kids[i]);
    b.ref() = latch(s, kids[i], kind == BT_UPPER ? LOCK_S : LOCK_X, 0);
    if (kind == BT_LOWER) prefetch_leaf(b->block);
    blk = kids[i];
    parent_kind = kind;
  }
}

}  // namespace

}  // namespace bt

using namespace bt;

namespace {



uint64_t next_lsn(Store* s) {
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  return store_next_lsn(s);
}

// A redo record built in the current memory context, owned by a list.
struct RecList {
  List* list = nullptr;
  std::vector<void*> owned;
  ~RecList() {
    for (void* p : owned) mc_free(p);
  }
  uint8_t* add(uint32_t len) {
    auto* p = static_cast<uint8_t*>(mc_alloc0(curr_mem(), len));
    owned.push_back(p);
    list = lappend(list, p);
    return p;
  }
};

void rec_head(XItem* h, int type, uint64_t lsn) {
  h->type = static_cast<int16_t>(type);
  h->lsn = lsn;
}

uint32_t insert_rec_len(const TreeShape& t, int len) {
  return static_cast<uint32_t>(len) + (t.wide_recs ? XFT_INSERT_EXTRA : XBT_INSERT_EXTRA);
}

// An insert record of the shape's layout into p (insert_rec_len bytes, zero).
void fill_insert_rec(const TreeShape& t, uint8_t* p, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot,
                     const void* e, int len) {
  if (t.wide_recs) {
    auto* r = reinterpret_cast<XFtInsert*>(p);
    rec_head(&r->head, t.x_insert, lsn);
    r->store_no = no;
    r->blk = blk;
    r->slot = slot;
    r->len = len;
    memcpy(r->row, e, len);
    return;
  }
  auto* r = reinterpret_cast<XBtInsert*>(p);
  rec_head(&r->head, t.x_insert, lsn);
  r->store_no = no;
  r->blk = blk;
  r->slot = slot;
  r->len = static_cast<uint16_t>(len);
  memcpy(r->row, e, len);
}

void add_insert_rec(const TreeShape& t, RecList& R, uint64_t lsn, uint32_t no, int16_t blk, int16_t slot,
                    const uint8_t* e, int len) {
  fill_insert_rec(t, R.add(insert_rec_len(t, len)), lsn, no, blk, slot, e, len);
}

void add_split2_rec(const TreeShape& t, RecList& R, uint64_t lsn, uint32_t no, int16_t blk, const Block* b) {
  int n2 = 4 * blk_count(b), n1 = g_blk_size - n2 - blk_free(b);
  auto* r = reinterpret_cast<XBtSplit2*>(R.add(n1 + n2 + XBT_SPLIT2_EXTRA));
  rec_head(&r->head, t.x_split2, lsn);
  r->store_no = no;
  r->blk = blk;
  r->n1 = static_cast<uint16_t>(n1);
  r->n2 = static_cast<uint16_t>(n2);
  memcpy(r->bytes, blk_bytes(b), n1);
  memcpy(r->bytes + n1, blk_bytes(b) + g_blk_size - n2, n2);
}

void stamp(Store* s, Buffer* b, uint64_t lsn) {
  if (!store_is_temp(s)) blk_put<uint64_t>(b->block, BLK_LSN, lsn);
}



// Smallest k whose slots 0..k (with their slot words) reach half a page.
int split_point(const Block* b) {
  int half = (g_blk_size - BLK_HEAD_SIZE) / 2, sum = 0, count = blk_count(b);
  for (int k = 0; k < count; k++) {
    sum += slot_len(slot_word(b, k)) + 4;
    if (sum >= half) return k;
  }
  return count;
}

void append_entries(Store* s, int blk, Block* to, const Block* from, int first, int last) {
  for (int i = first; i < last; i++) {
    const uint8_t* r = entry(s, blk, from, i);
    blk_insert_tup(to, r, static_cast<short>(slot_len(slot_word(from, i))));
  }
}

// Separator for the parent from slot 0 of a new right page.
std::vector<uint8_t> separator(const TreeShape& t, Store* s, int16_t blk, const Block* b, int n) {
  const uint8_t* r = entry(s, blk, b, 0);
  std::vector<uint8_t> out(slot_len(slot_word(b, 0)) + 2 * n + 8);
  out.resize(make_separator(t, r, blk_kind(b) == t.leaf, n, blk, out.data()));
  return out;
}

void insert_at(Block* b, int slot, const uint8_t* e, int len) { blk_insert_nth_tup_i(b, slot, e, len); }


// Insert into a leaf with room: one step under the operation mutex, then the
// page change under the leaf's X latch.
void insert_plain(Store* s, Buffer* leaf, int16_t blk, int16_t slot, const uint8_t* e, int len) {
  uint32_t no = store_number(s);
  {
    MutexGuard g(store_op_mutex(no));
    sync_btlet_insert(s, blk, slot, reinterpret_cast<const BtLRow*>(e), len);
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    if (!store_is_temp(s)) {
      blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
      leaf->lsn = xlog_reg_btlet_insert(lsn, no, blk, slot, e, len);
    }
  }
  insert_at(leaf->block, slot, e, len);
  release_changed(leaf);
}

// Splits the full root: two new pages take its entries and the pending one;
// the root keeps one entry for each (records 44, 44, 42, 41).
void split_root(const TreeShape& t, Store* s, Buffer* root, const uint8_t* e, int slot, std::vector<Buffer*>& B,
                RecList& R) {
  uint32_t no = store_number(s);
  bool temp = store_is_temp(s);
  int kind = blk_kind(root->block);
  int16_t lb = take_block(s, 0), rb = take_block(s, 0);
  Buffer* left = new_page(s, lb, kind, rb);
  B.push_back(left);
  Buffer* right = new_page(s, rb, kind, 0);
  B.push_back(right);
  int count = blk_count(root->block), k = split_point(root->block);
  append_entries(s, 0, left->block, root->block, 0, k);
  uint64_t lsn = next_lsn(s);
  stamp(s, left, lsn);
  if (!temp) add_split2_rec(t, R, lsn, no, lb, left->block);
  append_entries(s, 0, right->block, root->block, k, count);
  lsn = next_lsn(s);
  stamp(s, right, lsn);
  if (!temp) add_split2_rec(t, R, lsn, no, rb, right->block);
  lsn = next_lsn(s);
  Buffer* target = slot < k ? left : right;
  int16_t tslot = static_cast<int16_t>(slot < k ? slot : slot - k);
  int elen = sep_len(t, e);
  stamp(s, target, lsn);
  if (!temp) add_insert_rec(t, R, lsn, no, slot < k ? lb : rb, tslot, e, elen);
  insert_at(target->block, tslot, e, elen);
  std::vector<uint8_t> e1 = separator(t, s, lb, left->block, 0), e2 = separator(t, s, rb, right->block, 0);
  // separator() of a non-leaf page copies the entry whole; n is not read.
  lsn = next_lsn(s);
  stamp(s, root, lsn);
  if (!temp && t.wide_recs) {
    int len1 = static_cast<int>(e1.size()), len2 = static_cast<int>(e2.size());
    auto* r = reinterpret_cast<XFtRoot*>(R.add(len1 + len2 + XFT_ROOT_EXTRA));
    rec_head(&r->head, t.x_root, lsn);
    r->store_no = no;
    r->len1 = len1;
    r->len2 = len2;
    memcpy(r->rows, e1.data(), len1);
    memcpy(r->rows + len1, e2.data(), len2);
  } else if (!temp) {
    int len1 = static_cast<int>(e1.size()), len2 = static_cast<int>(e2.size());
    auto* r = reinterpret_cast<XBtRoot*>(R.add(len1 + len2 + XBT_ROOT_EXTRA));
    rec_head(&r->head, t.x_root, lsn);
    r->store_no = no;
    r->len1 = static_cast<int16_t>(len1);
    r->len2 = static_cast<int16_t>(len2);
    memcpy(r->rows, e1.data(), len1);
    memcpy(r->rows + len1, e2.data(), len2);
  }
  blk_format(root->block, t.upper, rb);
  blk_insert_tup(root->block, e1.data(), static_cast<short>(e1.size()));
  blk_insert_tup(root->block, e2.data(), static_cast<short>(e2.size()));
}

// A moving root's split: a new root on the next block over the old root and
// its new right sibling (the minus-infinity entry, then the separator).
void new_root(const TreeShape& t, Store* s, int16_t old_root, bool over_leaves, const std::vector<uint8_t>& sep,
              std::vector<Buffer*>& B, RecList& R) {
  int16_t rb = take_block(s, old_root);
  int kind = over_leaves ? t.lower : t.upper;
  Buffer* root = new_page(s, rb, kind, -1);
  B.push_back(root);
  uint8_t first[NLEAF_MINUS_INF_LEN] = {};
  wr<int16_t>(first + t.child_at, old_root);
  wr<int16_t>(first + t.nf.len_at, NLEAF_MINUS_INF_LEN);
  uint64_t lsn = next_lsn(s);
  stamp(s, root, lsn);
  int slen = static_cast<int>(sep.size());
  if (!store_is_temp(s)) {
    auto* r = reinterpret_cast<XMovedRoot*>(R.add(XMOVED_ROOT_EXTRA + NLEAF_MINUS_INF_LEN + slen));
    rec_head(&r->head, t.x_root, lsn);
    r->store_no = store_number(s);
    r->blk = rb;
    r->kind = static_cast<uint32_t>(kind);
    r->len1 = NLEAF_MINUS_INF_LEN;
    r->len2 = static_cast<uint16_t>(slen);
    memcpy(r->rows, first, NLEAF_MINUS_INF_LEN);
    memcpy(r->rows + NLEAF_MINUS_INF_LEN, sep.data(), slen);
  }
  blk_insert_tup(root->block, first, NLEAF_MINUS_INF_LEN);
  blk_insert_tup(root->block, sep.data(), static_cast<short>(slen));
  s->root_blk_no = rb;
  save_store_ctl(s, true, false);
}

}  // namespace

// ---------------------------------------------------------------------------

uint64_t xlog_reg_btlet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry, int len) {
  return reg_insert_rec(BT_SHAPE, lsn, store_no, blk, slot, entry, len);
}

uint64_t bt::reg_insert_rec(const TreeShape& t, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot,
                            const void* entry, int len) {
  uint32_t total = insert_rec_len(t, len);
  // Most records fit the stack; the log copies the record.
  alignas(8) uint8_t small[512];
  std::vector<uint8_t> big;
  uint8_t* buf = small;
  if (total > sizeof small) {
    big.resize(total);
    buf = big.data();
  } else {
    memset(buf, 0, total);
  }
  fill_insert_rec(t, buf, lsn, store_no, blk, slot, entry, len);
  return reg_redo_item(buf, total);
}

bt::RootRec bt::read_root_rec(const TreeShape& t, const XItem* item) {
  if (t.wide_recs) {
    const auto* r = reinterpret_cast<const XFtRoot*>(item);
    return RootRec{r->store_no, r->len1, r->len2, r->rows};
  }
  const auto* r = reinterpret_cast<const XBtRoot*>(item);
  return RootRec{r->store_no, r->len1, r->len2, r->rows};
}

bt::InsertRec bt::read_insert_rec(const TreeShape& t, const XItem* item) {
  if (t.wide_recs) {
    const auto* r = reinterpret_cast<const XFtInsert*>(item);
    return InsertRec{r->store_no, r->blk, r->slot, r->len, r->row};
  }
  const auto* r = reinterpret_cast<const XBtInsert*>(item);
  return InsertRec{r->store_no, r->blk, r->slot, r->len, r->row};
}

Buffer* bt::descend_below(const TreeShape& t, Store* s, const uint8_t* e, const uint8_t* types, int n,
                          LockT leaf_mode, int& blk_out, int& slot_out) {
  int blk = 0;
  Buffer* b = latch(s, 0, LOCK_S, 0);
  for (int steps = 0;;) {
    int kind = blk_kind(b->block);
    if (!is_tree_page(t, kind)) blk_error(s, blk);
    int lo = search(t, s, blk, b->block, e, types, n, true);
    if (kind == t.leaf) {
      blk_out = blk;
      slot_out = lo;
      return b;
    }
    int child = sep_child(t, entry(s, blk, b->block, lo));
    release(b);
    if (++steps > 1000 || child < 1) blk_error(s, child);
    b = latch(s, child, kind == t.upper ? LOCK_S : leaf_mode, 0);
    blk = child;
  }
}

Buffer* find_insert_page(Store* s, const BtLRow* entry_row, const uint8_t* types, uint8_t n, VStack* st) {
  return descend_insert(BT_SHAPE, s, row_bytes(entry_row), types, n, st);
}

int bt::tree_root(const TreeShape& t, const Store* s) { return t.moving_root ? s->root_blk_no : 0; }

Buffer* bt::descend_insert(const TreeShape& t, Store* s, const uint8_t* e, const uint8_t* types, int n, VStack* st) {
  push(s, *st, -1, -1);
  int blk = tree_root(t, s);
  Buffer* b = latch(s, blk, LOCK_S, 0);
  // Leaves are changed under X; a leaf root is latched S first (the tree's
  // shape holds still under the caller's store lock, so it stays a leaf).
  bool shared_leaf = true;
  for (int steps = 0;;) {
    int kind = blk_kind(b->block);
    if (!is_tree_page(t, kind)) blk_error(s, blk);
    if (kind == t.leaf && shared_leaf && steps == 0) {
      release(b);
      b = latch(s, blk, LOCK_X, 0);
      shared_leaf = false;
      continue;
    }
    int lo = search(t, s, blk, b->block, e, types, n, false);
    push(s, *st, blk, lo);
    if (kind == t.leaf) return b;
    int child = sep_child(t, entry(s, blk, b->block, lo));
    release(b);
    if (++steps > 1000 || child < (t.moving_root ? 0 : 1)) blk_error(s, child);
    b = latch(s, child, kind == t.upper ? LOCK_S : LOCK_X, 0);
    blk = child;
  }
}

namespace {

// The leaf each thread's last insert into a tablet went to, by store
// record: keys arriving in order (a rising key, a load) mostly belong to
// the leaf the one before went to, which then takes them without a descent.
struct LeafHint {
  const Store* s = nullptr;
  int16_t blk = 0;
  uint8_t skip = 0;  // tries left out after a miss
};
constexpr int LEAF_HINTS = 8;
constexpr uint8_t HINT_BACKOFF = 8;
thread_local LeafHint leaf_hints[LEAF_HINTS];
// Inserts in key order (BtletSortedInserts): a miss of the remembered leaf
// means the next leaf, and the leaf after the descent is the next hit.
thread_local bool sorted_inserts = false;
thread_local unsigned next_hint = 0;  // the one a new store takes, in turn

LeafHint* hint_of(const Store* s) {
  for (LeafHint& h : leaf_hints)
    if (h.s == s) return &h;
  return nullptr;
}

void remember_leaf(const Store* s, int16_t blk) {
  LeafHint* h = hint_of(s);
  if (!h) {
    h = &leaf_hints[next_hint++ % LEAF_HINTS];
    *h = LeafHint{s, blk, 0};
  }
  h->blk = blk;
}

void remember_placed(void* ctx, int16_t blk, int16_t) { remember_leaf(static_cast<const Store*>(ctx), blk); }

// The remembered leaf latched X when the entry e (len bytes) goes there
// without a split, slot naming the last entry at most e; else null. Under
// the store lock IX no page splits, and every page up to the hot block is
// a page of the tree (pages are never freed; a reload and a rebuild write
// every page up to their hot block afresh): a leaf whose first entry is at
// most e and whose last entry at least e, or that ends the chain, is a
// place where e keeps the leaf chain in key order, and every separator
// above stays a bound of its page. A descent would find such a place too.
Buffer* hinted_leaf(Store* s, const uint8_t* e, int len, const uint8_t* types, int n, bool by_pos, int16_t& blk,
                    int16_t& slot) {
  LeafHint* hp = hint_of(s);
  if (!hp || hp->blk < 1 || hp->blk > store_hot_blk(s)) return nullptr;
  LeafHint& h = *hp;
  if (h.skip && !sorted_inserts) {
    h.skip--;
    return nullptr;
  }
  Buffer* b = latch(s, h.blk, LOCK_X, 0);
  const Block* k = b->block;
  int count = blk_count(k);
  auto cmp = [&](const uint8_t* r) {
    return by_pos ? cmp_key_pos(e, r, types, n) : cmp_entry(BT_SHAPE, e, r, LEAF_FORM, types, n);
  };
  bool inside = blk_kind(k) == BT_LEAF && count >= 1 && cmp(entry(s, h.blk, k, 0)) >= 0;
  int c = 0;
  if (inside) {
    c = cmp(entry(s, h.blk, k, count - 1));
    inside = c <= 0 || blk_get<int16_t>(k, BLK_NEXT) < 1;
  }
  if (!inside || blk_free(k) <= len + 4) {
    release(b);
    // A full leaf is split by the descent's path and then remembered anew.
    if (!inside) h.skip = sorted_inserts ? 0 : HINT_BACKOFF;
    return nullptr;
  }
  if (c >= 0) slot = static_cast<int16_t>(count - 1);
  else if (by_pos) slot = static_cast<int16_t>(search_pos(s, h.blk, k, e, types, n, false));
  else slot = static_cast<int16_t>(search(s, h.blk, k, e, types, n, false));
  blk = h.blk;
  return b;
}

// Whether the entry e, about to go after slot `slot` of the latched leaf
// (the last entry at most e), has no entry of its key beside it: none below
// it in the leaf, none after it, and when it ends the leaf, the leaf ends
// the chain (the next leaf may begin with its key). With the leaf chain in
// key order, no entry of the tablet then has its key.
bool alone_at(Store* s, int16_t blk, const Block* b, int slot, const uint8_t* e, const uint8_t* types, int n) {
  const uint8_t* r = entry(s, blk, b, slot);
  if (!row_minus_inf(r, LEAF_FORM) && cmp_rows(e, LEAF_FORM, r, LEAF_FORM, types, n) <= 0) return false;
  if (slot + 1 < blk_count(b)) return cmp_rows(e, LEAF_FORM, entry(s, blk, b, slot + 1), LEAF_FORM, types, n) < 0;
  return blk_get<int16_t>(b, BLK_NEXT) < 1;
}

}  // namespace

BtletSortedInserts::BtletSortedInserts() : was_(sorted_inserts) { sorted_inserts = true; }
BtletSortedInserts::~BtletSortedInserts() { sorted_inserts = was_; }

int btlet_insert(Store* s, const BtLRow* entry_row, const uint8_t* types, uint8_t n, bool* alone, bool by_pos) {
  if (alone) *alone = false;
  wait_redo_barrier();
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (s->flags2 & STO_TABLET_FULL) return err::DISK_SPACE;
  const uint8_t* e = row_bytes(entry_row);
  int len = row_len(e, LEAF_FORM);
  int16_t blk = 0, slot = 0;
  Buffer* leaf = hinted_leaf(s, e, len, types, n, by_pos, blk, slot);
  VStack st{};
  if (!leaf) {
    leaf = by_pos ? descend_insert_by_pos(s, e, types, n, &st) : find_insert_page(s, entry_row, types, n, &st);
    // The descent pushed the leaf's block and slot last, so the pop finds them.
    pop(st, blk, slot);
    remember_leaf(s, blk);
  }
  if (blk_free(leaf->block) > len + 4) {
    if (alone) *alone = alone_at(s, blk, leaf->block, slot, e, types, n);
    insert_plain(s, leaf, blk, static_cast<int16_t>(slot + 1), e, len);
    return 0;
  }
  release(leaf);
  ix.release();
  StoreLock x(store_number(s), LOCK_X);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  st = VStack{};
  leaf = by_pos ? descend_insert_by_pos(s, e, types, n, &st) : find_insert_page(s, entry_row, types, n, &st);
  pop(st, blk, slot);
  if (blk_free(leaf->block) > len + 4) {
    remember_leaf(s, blk);
    if (alone) *alone = alone_at(s, blk, leaf->block, slot, e, types, n);
    insert_plain(s, leaf, blk, static_cast<int16_t>(slot + 1), e, len);
    return 0;
  }
  if (store_hot_blk(s) < blks_per_chunk() - BT_FULL_MARGIN) {
    sync_btlet_split_insert(s, st, blk, static_cast<int16_t>(slot + 1), entry_row, len, n);
    LeafPlaced placed{remember_placed, s};
    split_insert(BT_SHAPE, s, st, blk, static_cast<int16_t>(slot + 1), leaf, e, n, &placed);
    return 0;
  }
  release(leaf);
  __atomic_fetch_or(&s->flags2, STO_TABLET_FULL, __ATOMIC_SEQ_CST);
  return err::DISK_SPACE;
}

void btlet_split_insert(Store* s, VStack& st, int16_t leaf_blk, int16_t leaf_slot, Buffer* leaf,
                        const BtLRow* entry_row, int n) {
  split_insert(BT_SHAPE, s, st, leaf_blk, leaf_slot, leaf, row_bytes(entry_row), n);
}

void bt::split_insert(const TreeShape& t, Store* s, VStack& st, int16_t leaf_blk, int16_t leaf_slot, Buffer* leaf,
                      const uint8_t* entry_bytes, int n, const LeafPlaced* placed) {
  uint32_t no = store_number(s);
  bool temp = store_is_temp(s);
  std::vector<Buffer*> B{leaf};
  RecList R;
  try {
    Buffer* root = nullptr;
    if (!t.moving_root) {
      root = latch(s, 0, LOCK_X, 0);
      B.insert(B.begin(), root);
    }
    Buffer* P = leaf;
    int16_t pblk = leaf_blk, s_at = leaf_slot;
    std::vector<uint8_t> E(entry_bytes, entry_bytes + leaf_entry_len(t, entry_bytes));
    bool leaf_level = true;
    int16_t pb, ps;
    for (;;) {
      int16_t nblk = take_block(s, pblk);
      Buffer* N = new_page(s, nblk, blk_kind(P->block), blk_get<int16_t>(P->block, BLK_NEXT));
      B.push_back(N);
      // An entry appended to the last page of its level (keys arriving in
      // ascending order, as an index build stores them): the page keeps all
      // but its last entry, so the pages such a load leaves behind are full
      // rather than half empty. The split record carries the kept count.
      int pcount = blk_count(P->block);
      bool append = t.append_split && s_at >= pcount && pcount >= 2 && blk_get<int16_t>(P->block, BLK_NEXT) < 1;
      int k = append ? pcount - 1 : split_point(P->block);
      std::vector<uint8_t> image(blk_bytes(P->block), blk_bytes(P->block) + g_blk_size);
      const Block* img = reinterpret_cast<const Block*>(image.data());
      int count = blk_count(img);
      blk_format(P->block, blk_kind(img), nblk);
      append_entries(s, pblk, P->block, img, 0, k);
      uint64_t lsn = next_lsn(s);
      stamp(s, P, lsn);
      if (!temp) {
        auto* r = reinterpret_cast<XBtSplit1*>(R.add(sizeof(XBtSplit1)));
        rec_head(&r->head, t.x_split1, lsn);
        r->store_no = no;
        r->blk = pblk;
        r->next = nblk;
        r->kept = static_cast<int16_t>(k);
      }
      append_entries(s, pblk, N->block, img, k, count);
      lsn = next_lsn(s);
      stamp(s, N, lsn);
      if (!temp) add_split2_rec(t, R, lsn, no, nblk, N->block);
      lsn = next_lsn(s);
      Buffer* target = s_at < k ? P : N;
      int16_t tblk = s_at < k ? pblk : nblk, tslot = static_cast<int16_t>(s_at < k ? s_at : s_at - k);
      int elen = leaf_level ? leaf_entry_len(t, E.data()) : sep_len(t, E.data());
      stamp(s, target, lsn);
      if (!temp) add_insert_rec(t, R, lsn, no, tblk, tslot, E.data(), elen);
      insert_at(target->block, tslot, E.data(), elen);
      if (leaf_level && placed) placed->fn(placed->ctx, tblk, tslot);
      E = separator(t, s, nblk, N->block, n);
      leaf_level = false;
      if (!pop(st, pb, ps)) blk_error(s, pblk);
      int slen = static_cast<int>(E.size());
      if (pb < 0 && t.moving_root) {
        new_root(t, s, pblk, blk_kind(P->block) == t.leaf, E, B, R);
        P = nullptr;
        break;
      }
      if (pb < 0) blk_error(s, pblk);
      if (pb == 0 && !t.moving_root) {
        if (blk_free(root->block) > slen + 4) {
          P = root;
          break;
        }
        split_root(t, s, root, E.data(), ps + 1, B, R);
        P = nullptr;
        break;
      }
      P = latch(s, pb, LOCK_X, 0);
      B.push_back(P);
      pblk = pb;
      s_at = static_cast<int16_t>(ps + 1);
      if (blk_free(P->block) > slen + 4) break;
    }
    if (P) {
      uint64_t lsn = next_lsn(s);
      stamp(s, P, lsn);
      int slen = static_cast<int>(E.size());
      if (!temp) add_insert_rec(t, R, lsn, no, pb, static_cast<int16_t>(ps + 1), E.data(), slen);
      insert_at(P->block, ps + 1, E.data(), slen);
    }
  } catch (const QVEx&) {
    for (Buffer* b : B) release_changed(b);
    qv_raise0();
  }
  uint64_t g = R.list ? reg_redo_group(R.list) : 0;
  for (Buffer* b : B) {
    b->lsn = g;
    release_changed(b);
  }
}

int btlet_delete(Store* s, const BtLRow* entry_row, const uint8_t* types, uint8_t n) {
  wait_redo_barrier();
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  int16_t blk;
  int slot;
  Buffer* leaf = find_entry(s, row_bytes(entry_row), types, n, LOCK_X, blk, slot);
  if (!leaf) return err::NOT_FOUND;
  uint32_t no = store_number(s);
  {
    MutexGuard g(store_op_mutex(no));
    sync_btlet_delete(s, blk, static_cast<int16_t>(slot));
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    if (!store_is_temp(s)) {
      blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
      XBtDel r{};
      rec_head(&r.head, XT_BTLET_DEL, lsn);
      r.store_no = no;
      r.blk = blk;
      r.slot = static_cast<int16_t>(slot);
      leaf->lsn = reg_redo_item(&r, sizeof r);
    }
  }
  if (slot > 0) blk_delete_nth_tup_i(leaf->block, slot);
  else lrow_set_pos(blk_bytes(leaf->block) + slot_off(slot_word(leaf->block, 0)), NO_ROW);
  release_changed(leaf);
  return 0;
}

namespace {

// Notes STO_GONE_ENTRIES in the store's record before its first mark
// reaches the log: a start-up that replays a mark finds the store among
// those it sweeps.
void note_gone_entries(Store* s) {
  uint32_t no = store_number(s);
  MutexGuard g(store_op_mutex(no));
  if (!(s->marks & STO_GONE_ENTRIES)) {
    s->marks |= STO_GONE_ENTRIES;
    save_store_ctl(s, true, false);
  }
}

// Gives the entry at (blk, slot) of the latched leaf the position pos,
// logged as record 81 unless the store is temporary.
void set_slot_pos(Store* s, Buffer* leaf, int16_t blk, int slot, uint64_t pos) {
  uint32_t no = store_number(s);
  uint8_t* r = blk_bytes(leaf->block) + slot_off(slot_word(leaf->block, slot));
  {
    MutexGuard g(store_op_mutex(no));
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    if (!store_is_temp(s)) {
      blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
      XBtSetPos rec{};
      rec_head(&rec.head, XT_BTLET_SET_POS, lsn);
      rec.store_no = no;
      rec.blk = blk;
      rec.slot = static_cast<int16_t>(slot);
      rec.pos = pos;
      leaf->lsn = reg_redo_item(&rec, sizeof rec);
    }
  }
  lrow_set_pos(r, pos);
}

// A gone mark set, cleared or swept reaches the copies as the leaf's image
// and then the store's control fields (its LSN): no tablet change of their
// own repeats it. Both are plain changes, drained before the commit.
void mirror_leaf(Store* s, int16_t blk, const Buffer* leaf) {
  if (store_is_temp(s)) return;
  sync_block_data(s, blk, leaf->block, true);
  sync_store_ctl(s);
}

}  // namespace

int btlet_mark_gone_run(Store* s, const BtLRow* const* entries, int count, const uint8_t* types, uint8_t n,
                        void (*before)(void* ctx, int i), void* ctx, int* rc) {
  wait_redo_barrier();
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (!store_is_temp(s)) note_gone_entries(s);
  BuffLatch leaf(nullptr, REUSE_SOONER);
  int16_t blk = 0;
  // The latched leaf has marks its copies have not been sent yet: they go
  // once, when the run leaves the leaf.
  bool unsent = false;
  auto leave_leaf = [&] {
    if (unsent) mirror_leaf(s, blk, leaf.get());
    unsent = false;
    leaf.release();
  };
  try {
    for (int i = 0; i < count; i++) {
      const uint8_t* e = row_bytes(entries[i]);
      int slot = -1;
      // The leaf of the entry before is searched first: with keys in order
      // the next entry is mostly there.
      if (leaf.get()) {
        slot = bt::slot_by_pos(s, blk, leaf->block, e, types, n);
        if (slot < 0) leave_leaf();
      }
      if (!leaf.get()) {
        // No latch is held here: a raised barrier is waited for as a lone
        // change would.
        wait_redo_barrier();
        leaf.ref() = find_entry(s, e, types, n, LOCK_X, blk, slot);
        if (!leaf.get()) {
          rc[i] = err::NOT_FOUND;
          continue;
        }
      }
      before(ctx, i);
      set_slot_pos(s, leaf.get(), blk, slot, lrow_pos(e) | BT_GONE);
      unsent = true;
      rc[i] = 0;
    }
  } catch (const QVEx&) {
    // The marks made before the failure stay (their undo items clear
    // them): the copies get them too.
    if (leaf.get()) leave_leaf();
    qv_raise0();
  }
  if (leaf.get()) leave_leaf();
  return 0;
}

int btlet_set_pos(Store* s, const BtLRow* entry_row, uint64_t pos, const uint8_t* types, uint8_t n) {
  wait_redo_barrier();
  StoreLock ix(store_number(s), LOCK_IX);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (pos_gone(pos) && !store_is_temp(s)) note_gone_entries(s);
  int16_t blk;
  int slot;
  Buffer* leaf = find_entry(s, row_bytes(entry_row), types, n, LOCK_X, blk, slot);
  if (!leaf) return err::NOT_FOUND;
  set_slot_pos(s, leaf, blk, slot, pos);
  mirror_leaf(s, blk, leaf);
  release_changed(leaf);
  return 0;
}

void btlet_forget_gone(Store* s) {
  uint32_t no = store_number(s);
  MutexGuard g(store_op_mutex(no));
  s->marks = static_cast<uint16_t>(s->marks & ~STO_GONE_ENTRIES);
  save_store_ctl(s, true, false);
}

int btlet_sweep_gone(Store* s) {
  wait_redo_barrier();
  StoreLock x(store_number(s), LOCK_X);
  uint32_t no = store_number(s);
  int removed = 0, bpc = blks_per_chunk(), leaves = 0;
  if (store_hot_blk(s) >= 1 && s->root_blk_no == 0) {
    for (int blk = 1; blk >= 1;) {
      if (blk >= bpc || ++leaves > bpc) blk_error(s, blk);
      Buffer* b = latch(s, blk, LOCK_X, 0);
      if (blk_kind(b->block) != BT_LEAF) {
        release(b);
        blk_error(s, blk);
      }
      bool changed = false;
      for (int i = blk_count(b->block) - 1; i >= 0; i--) {
        uint32_t w = slot_word(b->block, i);
        if (w & (SLOT_DELETED | SLOT_OV)) continue;
        uint8_t* r = blk_bytes(b->block) + slot_off(w);
        if (!pos_gone(lrow_pos(r))) continue;
        {
          MutexGuard g(store_op_mutex(no));
          store_set_dirty(s);
          uint64_t lsn = store_next_lsn(s);
          if (!store_is_temp(s)) {
            blk_put<uint64_t>(b->block, BLK_LSN, lsn);
            XBtDel rec{};
            rec_head(&rec.head, XT_BTLET_DEL, lsn);
            rec.store_no = no;
            rec.blk = static_cast<int16_t>(blk);
            rec.slot = static_cast<int16_t>(i);
            b->lsn = reg_redo_item(&rec, sizeof rec);
          }
        }
        if (i > 0) blk_delete_nth_tup_i(b->block, i);
        else lrow_set_pos(r, NO_ROW);
        changed = true;
        removed++;
      }
      int next = blk_get<int16_t>(b->block, BLK_NEXT);
      if (changed) {
        if (!store_is_temp(s)) sync_block_data(s, static_cast<int16_t>(blk), b->block, true);
        release_changed(b);
      } else {
        release(b);
      }
      blk = next;
    }
  }
  {
    MutexGuard g(store_op_mutex(no));
    s->marks = static_cast<uint16_t>(s->marks & ~STO_GONE_ENTRIES);
    save_store_ctl(s, true, false);
  }
  // The swept leaves' images went first; the LSN they reached follows.
  if (removed && !store_is_temp(s)) sync_store_ctl(s);
  return removed;
}

namespace bt {

// The slot of the entry with e's key and row position at or after slot i of
// leaf b; -1 when a greater key comes first, -2 when the page ends first.
int slot_in_leaf(Store* s, int blk, Buffer* b, const uint8_t* e, const uint8_t* types, int n, int i) {
  uint64_t pos = lrow_pos(e);
  for (; i < blk_count(b->block); i++) {
    const uint8_t* r = entry(s, blk, b->block, i);
    if (row_minus_inf(r, LEAF_FORM)) continue;
    int c = cmp_rows(e, LEAF_FORM, r, LEAF_FORM, types, n);
    if (c < 0) return -1;
    if (c == 0 && lrow_pos(r) == pos && pos != NO_ROW) return i;
  }
  return -2;
}

// The entry through the position order of equal keys first; else (a tree
// out of that order, or no such entry) the leftmost leaf that can hold the
// key, then a walk right to the entry with the key and row position.
// Returns its leaf latched in `mode`, or null (nothing held) when there is
// none.
Buffer* find_entry(Store* s, const uint8_t* e, const uint8_t* types, int n, LockT leaf_mode, int16_t& blk_out,
                   int& slot_out) {
  if (Buffer* found = find_entry_by_pos(s, e, types, n, leaf_mode, blk_out, slot_out)) return found;
  int blk = 0;
  Buffer* b = latch(s, 0, LOCK_S, 0);
  for (int steps = 0; blk_kind(b->block) != BT_LEAF;) {
    int kind = blk_kind(b->block);
    if (kind != BT_UPPER && kind != BT_LOWER) blk_error(s, blk);
    int lo = search(s, blk, b->block, e, types, n, true);
    int child = nlrow_child(entry(s, blk, b->block, lo));
    release(b);
    if (++steps > 1000 || child < 1) blk_error(s, child);
    b = latch(s, child, kind == BT_UPPER ? LOCK_S : leaf_mode, 0);
    blk = child;
  }
  int bpc = blks_per_chunk(), leaves = 0;
  for (int i = search(s, blk, b->block, e, types, n, true);;) {
    int slot = slot_in_leaf(s, blk, b, e, types, n, i);
    if (slot >= 0) {
      blk_out = static_cast<int16_t>(blk);
      slot_out = slot;
      return b;
    }
    if (slot == -1) break;
    int next = blk_get<int16_t>(b->block, BLK_NEXT);
    release(b);
    if (next < 1) return nullptr;
    if (next >= bpc || ++leaves > bpc) blk_error(s, next);
    b = latch(s, next, leaf_mode, 0);
    blk = next;
    i = 0;
  }
  release(b);
  return nullptr;
}

}  // namespace bt

void btlet_init_root_page(Store* s, bool log, bool mirror) {
  MutexGuard g(store_op_mutex(store_number(s)));
  init_tree(s, log, mirror);
}

namespace bt {

// REQUIRES: the store's operation mutex.
void init_tree(Store* s, bool log, bool mirror) {
  if (mirror) sync_btlet_init(s);
  store_set_dirty(s);
  uint64_t lsn = store_next_lsn(s), pos = 0;
  if (log && !store_is_temp(s)) {
    XBtInit r{};
    rec_head(&r.head, XT_BTLET_INIT, lsn);
    r.store_no = store_number(s);
    pos = reg_redo_item(&r, sizeof r);
  }
  Buffer* root = new_page(s, 0, BT_LOWER, -1);
  Buffer* leaf = new_page(s, 1, BT_LEAF, -1);
  blk_put<uint64_t>(root->block, BLK_LSN, lsn);
  blk_put<uint64_t>(leaf->block, BLK_LSN, lsn);
  uint8_t nl[NLEAF_MINUS_INF_LEN] = {};
  wr<int16_t>(nl, 1);
  wr<int16_t>(nl + 2, NLEAF_MINUS_INF_LEN);
  uint8_t lf[LEAF_MINUS_INF_LEN] = {};
  wr<uint64_t>(lf, NO_ROW);
  wr<int16_t>(lf + 8, LEAF_MINUS_INF_LEN);
  blk_insert_tup(root->block, nl, sizeof nl);
  blk_insert_tup(leaf->block, lf, sizeof lf);
  root->lsn = leaf->lsn = pos;
  release_changed(root);
  release_changed(leaf);
  store_set_hot_blk(s, 1);
  s->root_blk_no = 0;
  save_store_ctl(s, log, true);
}

}  // namespace bt

Btlet* make_btlet(const BtLRow* entry_row, uint32_t gsto_no, int n) {
  const uint8_t* e = row_bytes(entry_row);
  auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), row_len(e, LEAF_FORM) + 8));
  make_key_row(e, LEAF_FORM, n, out, BTLET_FORM, BTLET_FORM.offs_at);
  wr<uint32_t>(out, gsto_no);
  return reinterpret_cast<Btlet*>(out);
}

Btlet* get_btlet_info(uint16_t, uint32_t store_no, int n) {
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  {
    MutexGuard g(store_op_mutex(store_no));
    if ((store_hot_blk(s) < 0 || s->root_blk_no < 0) && store_hot_blk(s) <= 0) init_tree(s, true, true);
  }
  if (s->root_blk_no != 0 || store_hot_blk(s) <= 0) blk_error(s, 0);
  Buffer* b = latch(s, 1, LOCK_S, 0);
  if (blk_count(b->block) == 0) {
    release(b);
    blk_error(s, 1);
  }
  Btlet* d = make_btlet(reinterpret_cast<const BtLRow*>(entry(s, 1, b->block, 0)), store_gsto_no(s), n);
  release(b);
  return d;
}
