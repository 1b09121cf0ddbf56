// The large-block pool: temporary data (spill files and the temporary stores
// under them) is read and written in large blocks of g_lblk_size bytes,
// cached apart from the buffer cache so that spill traffic never evicts table
// blocks. A large block is named by (space, block) of its first ordinary
// block and uses the cache's Buffer descriptor with `large` set to 1: the
// same state bits, latch modes, waiting through Thd and write-back through
// block_io.h, without checksums, scrambling or redo.
//
// One mutex guards the pool and all its descriptors; it is never held with a
// buffer-cache group mutex, and no I/O is done under it. Latches are pushed on
// Thd::held like table blocks (release_held_buffer tells the pools apart).
#pragma once

#include <cstdint>

#include "storage/buffer_cache.h"
#include "storage/lock_mode.h"

struct Store;

extern int32_t g_lblk_size;  // 262144

// Builds the pool of mb MB: mb * 128 descriptors and hash buckets, mb MB of
// block memory, a minimum of free blocks of a tenth of the blocks.
void init_lbuff_mgr(int mb);
// Frees the pool. REQUIRES: no large block held, its thread stopped.
void exit_lbuff_mgr();
// At the end of a piece of work that freed LBLK_GIVE_BACK_BYTES or more of
// large blocks (dropped temporary stores): their pages go back to the kernel.
constexpr int64_t LBLK_GIVE_BACK_BYTES = 16ll << 20;
void give_back_lblks_after_piece();

// Finds or loads the large block and latches it (BUF_NEW: no read, zeroed,
// X). Null when the load failed, for the loader and every waiter. May wait;
// a wait for the latch or for block memory raises 1 on a kill or cancel of
// the thread, and a wait for memory 64 when no block can come (every block
// latched by threads that wait for one themselves, or the pool still for a
// minute).
Buffer* lock_space_lbuff(int space, int blk, LockT mode, int flags);
// S to X (1 when it had to wait) or X to S (0); anything else changes nothing.
// A wait ended by a kill or cancel raises 1 with the S latch still held.
int chg_lbuff_lock(Buffer* b, LockT mode);
// Releases the caller's latch; one the caller does not hold is traced
// ("UNLK_LBUF_ERR") and ignored.
void unlock_lbuff(Buffer* b, BuffReuse cls);
// Releases a latch without looking at the held-resource stack.
void nochk_unlock_lbuff(Buffer* b, BuffReuse cls);
// Called once by the write-back when the write of a large block ended. A
// failed write marks the block lost: once its image leaves the pool, a load
// of it fails (null, so the caller raises) instead of reading stale bytes.
// A later successful write or a new-block latch clears the mark.
void on_lbuff_wb_end(Buffer* b, bool ok = true);
// Drops every cached large block of the store's chunk, changes included.
void yield_store_lbuffs(const Store* s);

// Maintenance thread (type 23): lbuff_maint_pass is one cycle's eviction and
// write-back, true when it did something.
bool lbuff_maint_pass();
void lbuff_maint_daem();
void stop_lbuff_thds();

struct LbuffInfo {
  int total, free, min_free, dirty, lru, hashed;
};
LbuffInfo get_lbuff_info();
