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

struct Buffer;

namespace bt {

inline int space_blk(const Store* s, int blk) { return blk + store_chunk(s) * blks_per_chunk(); }

// report_store_error, then 329 at level 7 naming the node, store and block.
[[noreturn]] void blk_error(Store* s, int blk);
// Block blk of the tablet latched in mode; 329 for it when it cannot be read
// or lies outside the chunk.
Buffer* latch(Store* s, int blk, LockT mode, int flags);
// Releases a page latch: kept cached after a read, written soon after a change.
inline void release(Buffer* b) { unlock_buff(b, REUSE_LAST, false); }
inline void release_changed(Buffer* b) { unlock_buff(b, REUSE_SOONER, true); }
// The chunk's next block for a new page; 329 naming blk_in_work when none is left.
int16_t take_block(Store* s, int blk_in_work);
// Sleeps in 10 ms steps while the redo barrier is up (not once the thread failed).
void wait_redo_barrier();

inline uint32_t slot_word(const Block* b, int i) { return blk_get<uint32_t>(b, g_blk_size - 4 - 4 * i); }
// Entry at slot i; a slot outside the page or without a row is a corrupt page.
inline const uint8_t* entry(Store* s, int blk, const Block* b, int i) {
  if (i < 0 || i >= blk_count(b)) blk_error(s, blk);
  uint32_t w = slot_word(b, i);
  if (w & (SLOT_DELETED | SLOT_OV)) blk_error(s, blk);
  return blk_bytes(b) + slot_off(w);
}

// Last slot whose entry is below the leaf entry e (strict) or at most e;
// minus-infinity entries count as below. 0 when none is.
int search(Store* s, int blk, const Block* b, const uint8_t* e, const uint8_t* types, int n, bool strict);
// The leaf entry with e's key and row position, its leaf latched in
// leaf_mode; null (nothing held) when absent.
Buffer* find_entry(Store* s, const uint8_t* e, const uint8_t* types, int n, LockT leaf_mode, int16_t& blk,
                   int& slot);
// The empty tree. REQUIRES: the store's operation mutex.
void init_tree(Store* s, bool log, bool mirror);

}  // namespace bt
