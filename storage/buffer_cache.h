// The buffer cache: every read or change of a table block goes through it.
// Callers name a block by (space, block), get a Buffer latched S or X, work on
// the image and release the latch. The cache is cut into groups, each with
// its own mutex, hash table, free-block list, dirty list and 32 LRU lists.
// Latches are recorded on the thread's held-resource stack (Thd::held) so a
// failed task releases what it still holds; waiting threads sleep on their
// own semaphore (Thd::wait_sema) with their wait record filled.
//
// Latch order: group mutex, then the descriptor pool mutex or a waiter's
// wait_mutex. No thread holds two group mutexes. No I/O is done with a group
// mutex held. Every call needs the calling thread's Thd (curr_thd()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "server/dlist.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "storage/row_pos.h"

struct Block;

// Latches take the lock modes LOCK_S and LOCK_X (LOCK_NONE: not held); S + S
// fit, any pair with X does not (held + asked <= 2).

using BufLink = DLink;

// Buffer state bits, under the group mutex.
// BS_WRITE_FAILED: dirty again after a write that did not reach the file;
// counted by failed_write_buffs until written or discarded.
constexpr uint8_t BS_DIRTY = 0x10, BS_FREE_AFTER_WRITE = 0x20, BS_WRITING = 0x40, BS_WRITE_FAILED = 0x80;

// The latch word of a buffer: holders, mode, reuse class, LRU and dirty bits
// in one atomic, so that a hit, a conversion and a release change it without
// the group mutex while no list has to change (see buffer_cache.cpp). Every
// other change of the word is made under the group mutex, by compare-and-swap
// as those paths may change it at the same time.
constexpr uint32_t LW_HOLDERS = 0xFFFF;      // a write in progress counts as one S holder
constexpr int LW_MODE_SHIFT = 16;            // LockT
constexpr uint32_t LW_MODE = 3u << LW_MODE_SHIFT;
constexpr uint32_t LW_WAITERS = 1u << 18;    // threads queued: the last release goes through the mutex
constexpr uint32_t LW_ON_LRU = 1u << 19;     // parked on an LRU list; shared hits may skip the mutex
constexpr uint32_t LW_REF = 1u << 20;        // released since parked: relinked when the LRU cursor meets it
constexpr uint32_t LW_DIRTY = 1u << 21;      // on the dirty list: mirrors BS_DIRTY, changed with it under the mutex
constexpr int LW_CLS_SHIFT = 24;             // BuffReuse of the last release
constexpr uint32_t LW_CLS = 3u << LW_CLS_SHIFT;

// A cached block. Every field but the image, the latch word and the hash
// chain is guarded by its group's mutex; the image is guarded by the latch.
// What a hit reads and changes comes first, in one cache line; the cache's
// own descriptors are 128 bytes on a line boundary, so that threads hitting
// neighbouring descriptors do not share lines.
struct Buffer {
  std::atomic<Buffer*> hash_next;   // bucket chain, read without the mutex
  std::atomic<uint64_t> hash_key;   // space << 32 | block while hashed, else NO_HASH_KEY
  std::atomic<uint32_t> latch;
  uint16_t space_id;
  int8_t large;        // 1 in the large-block pool
  uint8_t state;
  SpaceBlkNo blk_no;
  uint32_t tick;       // clock tick of the first change since the last write
  Block* block;
  uint64_t lsn;        // redo position of the last change; 0 none
  BufLink pool_link;   // free descriptors in the pool
  BufLink lru_link;
  BufLink dirty_link;
  ThdLink waiters;     // Thd::waiter_link of waiting threads, first-in first-out
  char pad[16];
};
static_assert(sizeof(Buffer) == 128 && offsetof(Buffer, lsn) + sizeof(uint64_t) <= 64);
constexpr uint64_t NO_HASH_KEY = ~uint64_t{0};

inline int buff_mode(const Buffer* b) {
  return static_cast<int>((b->latch.load(std::memory_order_acquire) & LW_MODE) >> LW_MODE_SHIFT);
}
inline int buff_holders(const Buffer* b) {
  return static_cast<int>(b->latch.load(std::memory_order_acquire) & LW_HOLDERS);
}

// lock_space_buff flags.
constexpr int BUF_RAW = 1;      // load without unscrambling and checksum
constexpr int BUF_NEW = 2;      // no read: zeroed image (also when cached), latched X
constexpr int BUF_NOSTACK = 4;  // latch not recorded; release with nochk_unlock_buff

// Block memory of bytes bytes as the cache maps its own: 2 MB aligned, on
// huge pages where the kernel allows, zero-filled and not yet resident (a
// page is taken at its first touch). Null when out of address space;
// released with munmap(area, bytes).
void* map_blk_area(size_t bytes);
// Marks the cache's areas, and every block area mapped from now on, for
// huge pages; once, when the server has started.
void advise_huge_blk_areas();
// Builds the cache of mb MB in g_cata_parti_num groups. Raises 64 on no memory.
void init_buff_mgr(int mb);
// Releases the cache's memory. REQUIRES: no buffer held, no buffer thread running.
void exit_buff_mgr();

// Finds or loads the block and latches it; null when the load failed (for
// this caller and every thread that waited for the same load). May wait.
Buffer* lock_space_buff(int space, SpaceBlkNo blk, LockT mode, int flags);
// As lock_space_buff for a cached block only; null when not cached.
Buffer* lock_cached_space_buff(int space, SpaceBlkNo blk, LockT mode);
// A hint that (space, blk) is read soon: with row false the processor starts
// loading the cached image's header and the word of slot `slot`; with row
// true (best after a hint without) the start of that slot's row. No hold is
// taken, nothing waits, nothing is loaded from disk; a block not cached is
// left alone. Never raises.
void prefetch_space_buff(int space, SpaceBlkNo blk, int slot, bool row);
// True when the cached image's LSN differs from lsn; false when not cached.
bool check_buff_ischg(int space, SpaceBlkNo blk, LockT mode, uint64_t lsn);
// S to X (1 when it had to wait: the block may have changed) or X to S (0).
int chg_buff_lock(Buffer* b, LockT mode);
// How soon a released buffer may be taken for another block: it is parked
// on the LRU list 3 × class lists ahead of the reuse cursor, and a buffer
// released several times keeps the latest-reuse class it was given.
enum BuffReuse : uint8_t {
  REUSE_LAST = 0,    // control, bitmap and store-record blocks
  REUSE_LATER = 1,   // undo blocks, blocks read for rows, preloaded stores
  REUSE_SOONER = 2,  // heap and overflow blocks after a change
  REUSE_FIRST = 3,   // blocks read ahead or read once
};

// Releases the caller's latch. After an X hold the backup mark is set
// (backup_mark.h).
void unlock_buff(Buffer* b, BuffReuse cls);
// A latch released with unlock_buff(b, cls) when the scope ends, on
// every way out, unless released earlier or handed on with take().
class BuffLatch {
 public:
  BuffLatch(Buffer* b, BuffReuse cls) : b_(b), cls_(cls) {}
  ~BuffLatch() {
    if (b_) unlock_buff(b_, cls_);
  }
  Buffer* get() const { return b_; }
  Buffer* operator->() const { return b_; }
  // The held pointer for a call that releases it and latches again through a
  // Buffer*& parameter; whatever the call leaves there is released here.
  Buffer*& ref() { return b_; }
  void release() {
    Buffer* b = take();
    if (b) unlock_buff(b, cls_);
  }
  Buffer* take() {
    Buffer* b = b_;
    b_ = nullptr;
    return b;
  }
  BuffLatch(const BuffLatch&) = delete;
  BuffLatch& operator=(const BuffLatch&) = delete;

 private:
  Buffer* b_;
  BuffReuse cls_;
};
// Whether b is latched, X when mode is LOCK_X (S or X for LOCK_S). The
// cache does not record which thread holds a shared latch, nor latches kept
// off the stack (BUF_NOSTACK), so this is what a check of "latched by the
// caller" can confirm. For checks only; takes the group mutex.
bool buff_latched(const Buffer* b, LockT mode);
// Releases and, when held X, writes the image through synchronously first
// (while a new database is made, making_new_db, it is released dirty).
// Raises when the redo or the write failed (the write: 47 for a full disk,
// else 1299, level 3); the block stays dirty either way.
void unlock_buff_wt(Buffer* b, BuffReuse cls);
// Releases a latch that is not on the caller's stack.
void nochk_unlock_buff(Buffer* b, BuffReuse cls);
// Called once by the write-back when a write of b ended (done or failed).
void on_buff_wb_end(Buffer* b);
// Ends a write that was not started because b's redo could not be written:
// b stays cached and dirty (its change exists nowhere else), the write's
// hold goes and its waiters are granted.
void on_buff_wb_refused(Buffer* b);
// Ends a write that failed: b is dirty again, never dropped, at the head of
// its dirty list with the tick of its first change or, when that is younger,
// the head's (so the list stays in age order), and
// counts in failed_write_buffs until a later write of it succeeds or its
// change is discarded with the block.
void on_buff_wb_failed(Buffer* b);
// Buffers dirty after a failed write: a checkpoint may not move the
// recovery start while any is left.
int64_t failed_write_buffs();
// Drops a cached block, changes included, once a flusher or write on it
// ended. REQUIRES: no other caller holds or waits for it.
void yield_buff(int space, SpaceBlkNo blk);
void clr_buff_dirty(int space, SpaceBlkNo blk);
void clr_buff_dirty(Buffer* b);  // REQUIRES: b latched by the caller
// A block borrowed from the work-area pool given back (g_shrink_buff_mem): a
// free one, else the memory of a clean, unheld cached block, which leaves the
// cache; never a dirty or latched one, never a block of the cache's own
// area. Null when there is none; never waits.
void* shrink_buff_mem();
// Every clean, unheld cached block on borrowed memory leaves the cache and
// goes back to the work-area pool, and so do free borrowed blocks while the
// group keeps more free blocks than its upper mark (g_give_back_lent: an
// idle server's cache shrinks towards data_buff_mem).
void give_back_lent_buffs();
// At the end of a piece of work that read PIECE_READ_BYTES or more into the
// cache while it held borrowed blocks: give_back_lent_buffs, so that what a
// large scan made the cache borrow is returned when it ends.
constexpr int64_t PIECE_READ_BYTES = 16ll << 20;
void give_back_lent_after_piece();
void get_buffer_info(int& total, int& free, int& dirty, int& lru);
uint64_t get_buff_rn();

// Memory thread (type 4): buff_mem_pass is one cycle, true when it worked.
bool buff_mem_pass();
void buff_mem_maintd();
