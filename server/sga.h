// System global area: a pool of equal blocks set aside at start-up for the
// work areas of hash, sort and DISTINCT operators. A handle (SGACtl) carves
// small requests out of its blocks by bumping a fill offset; large ones go
// to its embedded context. With ena_share_sga the blocks have the size of a
// data block and move between the pool and the buffer cache both ways.
// Exhaustion is a null result, never an error: the caller spills.
#pragma once

#include <cstdint>

#include "server/dlist.h"
#include "server/mem.h"
#include "server/thd.h"

using SgaLink = DLink;

// Header of a block (40 bytes), payload follows. While a handle holds the
// block, `cleanup` is on the holding thread's cleanup_list (release:
// free_sga_blk) and `link` on the handle's list; otherwise `link` is on the
// free list, or on nothing while the buffer cache has it.
struct SgaBlk {
  CleanupEntry cleanup;
  SgaLink link;
};
static_assert(sizeof(SgaBlk) == 40);

// One operator's handle; used by one thread at a time, so unlocked. The
// owner zero-fills it, self-links `blocks` and runs init_link_mem(&large,
// false, nullptr) (init_sga_ctl does all three).
struct SGACtl {
  SgaLink blocks;        // held blocks, newest first
  SgaBlk* cur;           // block being filled, null when none
  LinkMem large;         // requests of max_sga_mlen bytes or more
  uint64_t large_bytes;  // bytes asked of `large` since the last reset
  int32_t blk_num;       // blocks held
  int32_t fill;          // bytes used in cur's payload
};

void init_sga_ctl(SGACtl* ctl);

// Sets up ceil(megabytes / 64) page-aligned 64 MB regions (fewer when the
// heap refuses) cut into blocks of block_size (ena_share_sga) or 256 KB.
// Called once at start-up with system_sga_mem, after load_setups.
void init_sga_mgr(int megabytes);

// size bytes (rounded up to 8) of work memory valid until the next reset or
// free of ctl, or null when the handle reached its limit or no block can be
// found. Large requests raise error 64 (level 9) when the heap fails.
void* alloc_sga_mem(SGACtl* ctl, uint64_t size);
// Forgets every allocation but keeps the blocks, reused oldest first.
void reset_sga_mems(SGACtl* ctl);
// Gives every block back to the pool and releases the large requests.
void free_sga_mems(SGACtl* ctl);
// Puts one block at the front of the free list; also the release function
// of held blocks after a failed task.
void free_sga_blk(CleanupEntry* blk);

// At most 1/SGA_LEND_DEN of the pool's blocks are lent to the buffer cache
// at once, so that the cache stays within data_buff_mem plus that share.
constexpr int32_t SGA_LEND_DEN = 4;

// For the buffer cache: one free block (counted as lent), or null while 200
// or fewer blocks are free, within 120 s of an SGA shortage, or while the
// lent share is reached.
void* borrow_sga_blk();
// For the buffer cache: gives a borrowed block back (no longer lent).
void return_sga_blk(void* blk);
// Set by the buffer cache: hands one buffer block back, or null.
extern void* (*g_shrink_buff_mem)();
// Set by the buffer cache: gives back (return_sga_blk) every borrowed block
// it holds clean and unheld; called when the server is idle.
extern void (*g_give_back_lent)();
// Set by the buffer layers: at the end of a piece of work, what it made the
// buffer cache borrow and the large blocks it freed go back.
extern void (*g_give_back_after_piece)();

// For an idle server: the pages of free blocks go back to the kernel. When
// no block is held or lent, the whole pool is cut afresh from its untouched
// regions; otherwise each free block keeps only its header's page.
void give_back_idle_sga();
// At the end of a piece of work (a request, a task) that put 16 MB or more
// of blocks back on the free list (its work areas, blocks the buffer cache
// gave back): their pages go back to the kernel, the whole pool's when
// nothing is held or lent; nothing (a compare) after smaller pieces.
void give_back_sga_after_piece();
// Blocks lent to the buffer cache now.
int32_t lent_sga_num();

void get_sga_mem_info(int32_t* current, int32_t* free_num, int32_t* peak, int32_t* blk_size);

// Clock seconds used for the shortage window (monotonic by default).
extern int64_t (*g_sga_clock)();

// Derived sizes, fixed by init_sga_mgr.
extern int32_t sga_blk_size;   // B
extern int32_t sga_buff_len;   // B - 40
extern int32_t max_sga_mlen;   // 2B/3: larger requests bypass the blocks
extern int32_t max_sga_once;   // most blocks one handle may hold
