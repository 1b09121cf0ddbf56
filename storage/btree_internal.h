// Private helpers of the B-tree tablet files: page latching with the store
// error convention, checked slot access, page searches and the entry walk
// shared by deletes, the existence test and the look-ups.
#pragma once

#include <cstdint>

#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/btree_page.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"

struct Buffer;
struct BtLoad;

namespace bt {

inline int space_blk(const Store* s, int blk) { return blk + store_chunk(s) * blks_per_chunk(); }

// report_store_error, then 329 at level 7 naming the node, store and block.
[[noreturn]] void blk_error(Store* s, int blk);
// Block blk of the tablet latched in mode; 329 for it when it cannot be read
// or lies outside the chunk.
Buffer* latch(Store* s, int blk, LockT mode, int flags);
// Releases a page latch: kept cached after a read, written soon after a change.
inline void release(Buffer* b) { unlock_buff(b, REUSE_LAST); }
inline void release_changed(Buffer* b) { unlock_buff(b, REUSE_SOONER); }
// The chunk's next block for a new page; 329 naming blk_in_work when none is left.
int16_t take_block(Store* s, int blk_in_work);
// Store lock (kind 6) held for one tablet operation.
class StoreLock {
 public:
  StoreLock(uint32_t no, LockT mode) : id_(make_lock_id(LK_STORE_STRUCT, no)), mode_(mode) { lock(id_, mode_, -1); }
  ~StoreLock() { release(); }
  void release() {
    if (mode_ != LOCK_NONE) unlock(id_, mode_);
    mode_ = LOCK_NONE;
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};

// The descent path: a pair pushed past the stack's capacity is a runaway
// tree (329 for the block); pop answers false at the bottom.
inline void push(Store* s, VStack& st, int blk, int slot) {
  if (st.top + 2 > 2 * VSTACK_PAIRS) blk_error(s, blk);
  st.item[st.top++] = blk;
  st.item[st.top++] = slot;
}
inline bool pop(VStack& st, int16_t& blk, int16_t& slot) {
  if (st.top < 2) return false;
  slot = static_cast<int16_t>(st.item[--st.top]);
  blk = static_cast<int16_t>(st.item[--st.top]);
  return true;
}

// A new page of the given kind, latched X.
Buffer* new_page(Store* s, int16_t blk, int kind, int16_t next);

inline uint32_t slot_word(const Block* b, int i) { return blk_get<uint32_t>(b, g_blk_size - 4 - 4 * i); }
// Entry at slot i; a slot outside the page or without a row is a corrupt page.
inline const uint8_t* entry(Store* s, int blk, const Block* b, int i) {
  if (i < 0 || i >= blk_count(b)) blk_error(s, blk);
  uint32_t w = slot_word(b, i);
  if (w & (SLOT_DELETED | SLOT_OV)) blk_error(s, blk);
  return blk_bytes(b) + slot_off(w);
}

// What differs between the B-tree tablet and the bitmap tablet, whose trees
// share the descent, the split insert, the root split and the rebuild: page
// types, entry forms, where a separator keeps its child, whether equal keys
// are ordered by the entry's position word, and the redo record types.
struct TreeShape {
  int leaf, lower, upper;  // page types: leaves, parents of leaves, above
  RowForm lf, nf;          // leaf and non-leaf entry forms
  int child_at;            // i16 child block of a non-leaf entry
  bool pos_order;          // equal keys ordered by the signed u64 at offset 0
  int16_t x_root, x_insert, x_split1, x_split2;
  // Leaf entries of another layout (index-organised rows): their length,
  // their order against a stored leaf entry or separator, and the separator
  // made from one (out: row length + 2n + 8 bytes); null for RowForm leaves.
  int (*leaf_len)(const uint8_t* e) = nullptr;
  int (*leaf_cmp)(const uint8_t* e, const uint8_t* r, bool r_leaf, const uint8_t* types, int n) = nullptr;
  int (*leaf_sep)(const uint8_t* r, int n, int16_t child, uint8_t* out) = nullptr;
  // The root starts as a leaf at block 0 and a root split puts a new root on
  // a new block (Store::root_blk_no, record x_root in the moving-root form);
  // else block 0 is the root for good and a root split keeps it there.
  bool moving_root = false;
  // An entry appended to the last page of its level splits off alone.
  bool append_split = true;
  // Separators of another layout (full-text tablets): their length; null
  // for RowForm separators.
  int (*nleaf_len)(const uint8_t* r) = nullptr;
  // Root and insert records with 32-bit entry lengths (XFtRoot, XFtInsert
  // of storage/ftlet_page.h) instead of XBtRoot and XBtInsert.
  bool wide_recs = false;
  // A bulk load closes a leaf once less than block size / fill_div is free.
  int fill_div = 5;
};
extern const TreeShape BT_SHAPE;

inline bool is_tree_page(const TreeShape& t, int kind) {
  return kind == t.leaf || kind == t.lower || kind == t.upper;
}
inline int16_t sep_child(const TreeShape& t, const uint8_t* r) { return rd<int16_t>(r + t.child_at); }

// Compares the leaf entry e with a stored entry r of form rf (a
// minus-infinity r is below everything).
int cmp_entry(const TreeShape& t, const uint8_t* e, const uint8_t* r, RowForm rf, const uint8_t* types, int n);
// Last slot whose entry is below the leaf entry e (strict) or at most e;
// minus-infinity entries count as below. 0 when none is.
int search(const TreeShape& t, Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n,
           bool strict);
inline int search(Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n, bool strict) {
  return search(BT_SHAPE, s, blk, b, e, types, n, strict);
}
// The separator of a page whose slot-0 entry is r (from_leaf: a leaf entry)
// with child `child`, into out (row length + 8 bytes); returns its length.
int make_separator(const TreeShape& t, const uint8_t* r, bool from_leaf, int n, int16_t child, uint8_t* out);
// Length of a leaf entry of the shape.
inline int leaf_entry_len(const TreeShape& t, const uint8_t* e) { return t.leaf_len ? t.leaf_len(e) : row_len(e, t.lf); }
// Length of a separator of the shape.
inline int sep_len(const TreeShape& t, const uint8_t* r) { return t.nleaf_len ? t.nleaf_len(r) : row_len(r, t.nf); }
// The fields of a root record (x_root, not the moving-root form) or an
// insert record (x_insert) of the shape's layout.
struct RootRec {
  uint32_t store_no;
  int len1, len2;
  const uint8_t* rows;
};
struct InsertRec {
  uint32_t store_no;
  int16_t blk, slot;
  int len;
  const uint8_t* row;
};
RootRec read_root_rec(const TreeShape& t, const XItem* item);
InsertRec read_insert_rec(const TreeShape& t, const XItem* item);
// Latches the leaf that may hold the leaf entry e and names the slot of the
// last entry strictly below it (slot 0 when none is); one page latched at a
// time, children of upper pages shared, the leaf in leaf_mode.
Buffer* descend_below(const TreeShape& t, Store* s, const uint8_t* e, const uint8_t* types, int n, LockT leaf_mode,
                      int& blk_out, int& slot_out);
// The root block: block 0, or the store's root for a moving root.
int tree_root(const TreeShape& t, const Store* s);
// Descent for an insert: the leaf latched X, the path on the stack.
Buffer* descend_insert(const TreeShape& t, Store* s, const uint8_t* e, const uint8_t* types, int n, VStack* st);
// Told where the split insert put the leaf entry (block, slot), before any
// latch is released.
struct LeafPlaced {
  void (*fn)(void* ctx, int16_t blk, int16_t slot);
  void* ctx;
};
// The split insert of either tree (see btlet_split_insert).
void split_insert(const TreeShape& t, Store* s, VStack& st, int16_t blk, int16_t slot, Buffer* leaf,
                  const uint8_t* e, int n, const LeafPlaced* placed = nullptr);
// The non-leaf levels over the leaf chain from block 1 (see
// btlet_rebuild_nlblks); for a moving root, from block 0, the root being the
// first level that fits one page (sum not read). Without mirror, no page
// or control record goes to the store's copies.
void rebuild_nlblks(const TreeShape& t, Store* s, int n, int sum, bool log, bool mirror = true);
// An insert record (shape's type) alone; returns its redo position.
uint64_t reg_insert_rec(const TreeShape& t, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot,
                        const void* e, int len);
// Replay of the records both trees share (root, insert, split halves):
// result as the redo dispatcher expects (0 no store, else 1).
// Replay acts on major copies and replicas only; the counter is only raised.
inline bool replayable(const Store* s) {
  int st = store_state(s);
  return st == STO_MAJOR || st == STO_REPLICA;
}
void raise_counter(Store* s, uint64_t lsn);
// Applies fn(s, block) to the page when it is a page of the tree older than
// the record, then stamps it with the record's LSN; raises the store's
// counter. 0 when no store has the number, else 1.
template <class Fn>
int replay_page(const TreeShape& t, uint32_t store_no, int16_t blk, uint64_t lsn, Fn fn) {
  Store* s = get_store(store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  bool changed = false;
  try {
    if (is_tree_page(t, blk_kind(b->block) & 0x7F) && blk_get<uint64_t>(b->block, BLK_LSN) < lsn) {
      fn(s, b->block);
      blk_put<uint64_t>(b->block, BLK_LSN, lsn);
      changed = true;
    }
  } catch (...) {
    release(b);
    throw;
  }
  if (changed)
    release_changed(b);
  else
    release(b);
  raise_counter(s, lsn);
  return 1;
}
int replay_root(const TreeShape& t, XItem* item);
int replay_insert(const TreeShape& t, XItem* item);
int replay_split1(const TreeShape& t, XItem* item);
// The first `kept` entries of the page stay (LSN cleared), next block `next`.
void cut_page(Store* s, int16_t blk, Block* b, int kept, int16_t next);
int replay_split2(const TreeShape& t, XItem* item);
// The slot of the entry with e's key and row position at or after slot i of
// the latched leaf b (block blk); -1 when a greater key comes first, -2 when
// the page ends first.
int slot_in_leaf(Store* s, int blk, Buffer* b, const uint8_t* e, const uint8_t* types, int n, int i);
// The leaf entry with e's key and row position, its leaf latched in
// leaf_mode; null (nothing held) when absent.
Buffer* find_entry(Store* s, const uint8_t* e, const uint8_t* types, int n, LockT leaf_mode, int16_t& blk,
                   int& slot);
// Starts the bulk load (BtLoad, storage/btree.h) of a tablet of the shape.
void load_begin(const TreeShape& t, BtLoad& L, Store* s, int n, bool log);
// The empty tree. REQUIRES: the store's operation mutex.
void init_tree(Store* s, bool log, bool mirror);

}  // namespace bt
