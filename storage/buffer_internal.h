// Groups of the buffer cache and the helpers its flushers share. Private to
// storage/: buffer_cache.cpp owns the groups, buff_flush.cpp walks them.
// Every helper that takes a BuffGrp requires its mutex held.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "storage/buffer_cache.h"

constexpr int LRU_LISTS = 32;

// Cache-line aligned so that threads on neighbouring groups do not share
// lines. The hash table pointer, all a shared hit reads of the group, has a
// line of its own: taking the mutex does not take that line from the hits.
struct alignas(64) BuffGrp {
  // buff_hash_size chains ending in null, changed under the mutex and read
  // without it by shared hits.
  std::atomic<Buffer*>* hash;
  alignas(64) pthread_mutex_t mutex;  // guards the group and every descriptor hashed into it
  uint64_t reads;
  uint64_t writes;
  int32_t total_blks;
  int32_t base_blks;
  int32_t cached;
  int32_t dirty;
  int32_t free_blks;
  int32_t low_mark;
  int32_t on_lru;
  int32_t lru_cursor;
  // Free block memory, a stack of free_blks entries with room for free_cap >=
  // total_blks, kept apart from the blocks. Its first zeroed entries are
  // zero-filled (the fresh area, or by the memory thread), kept for new
  // blocks: reads take from the top.
  void** free_list;
  int32_t free_cap;
  int32_t zeroed;
  BufLink dirty_list;     // oldest first
  ThdLink blk_waiters;    // threads waiting for block memory
  BufLink lru[LRU_LISTS];
  char* area;             // the group's own block memory
};

extern BuffGrp* buff_grps;
extern int32_t buff_grp_num;
extern uint32_t buff_hash_size;

// Division of a 32-bit value by a divisor fixed at start-up, by one
// multiplication (exact for every 32-bit dividend and divisor).
struct FastDiv {
  uint64_t m;  // 2^64 / d rounded up; 0 when d is 1
  uint32_t d;
};
FastDiv make_fast_div(uint32_t d);
inline uint32_t fast_div(uint32_t n, FastDiv f) {
  return f.d == 1 ? n : static_cast<uint32_t>((static_cast<unsigned __int128>(f.m) * n) >> 64);
}
inline uint32_t fast_mod(uint32_t n, FastDiv f) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(f.m * n) * f.d) >> 64);
}
// Divisors of buff_group: the group count and the hash size.
extern FastDiv buff_grp_div, buff_hash_div;
extern sem_t buff_mem_sema;
extern std::atomic<bool> buff_mem_sleeping;
extern std::atomic<bool> buff_mem_stop, buff_mem_stopped;

// Threads to wake once the group mutex is released.
struct Wakeups {
  Thd* thd[32];
  int n = 0;
  void add(Thd* t);
  void post();
};

BuffGrp* buff_group(int space, SpaceBlkNo blk, uint32_t* bucket);
Buffer* find_buff(BuffGrp* g, uint32_t bucket, int space, int blk);
// On and off the dirty list; LW_DIRTY follows BS_DIRTY, for the X hits
// taken without the mutex.
void mark_dirty(BuffGrp* g, Buffer* b);
void forget_dirty(BuffGrp* g, Buffer* b);
// Parks b unheld on the LRU list of its class (no-op when parked already).
void lru_append(BuffGrp* g, Buffer* b);
// Moves a parked b to the list of class cls.
void lru_relink(BuffGrp* g, Buffer* b, BuffReuse cls);
// Grants mode at once when it fits the holders, else marks b as waited for
// (LW_WAITERS) and returns false: the caller then calls wait_latch.
bool try_hold(BuffGrp* g, Buffer* b, LockT mode);
// Drops one hold; at the last one grants waiters or parks b with the
// smaller of its class and cls.
void release_hold(BuffGrp* g, Buffer* b, BuffReuse cls, Wakeups& wk);
// Sets b's mode and holder count, keeping its other latch bits.
void set_hold(Buffer* b, int mode, uint32_t holders);
// Drops one hold, leaving b unparked and its waiters queued.
void drop_hold(Buffer* b);
BuffReuse buff_cls(const Buffer* b);
void grant_waiters(BuffGrp* g, Buffer* b, Wakeups& wk);
// Queues the thread on b's waiters for mode and sleeps until granted; unlocks
// g. False when the waker said the load failed. REQUIRES: try_hold(g, b,
// mode) returned false, with g locked since (a release without the mutex is
// certain to see LW_WAITERS only then).
bool wait_latch(BuffGrp* g, Buffer* b, LockT mode);
// The S hold of a write, taken by one swap that fails while b is held X.
bool take_write_hold(Buffer* b);
// Marks b written (write in progress, clean) and hands it to the write-back;
// g is unlocked around the call. False when the write was refused for its
// redo: b is dirty again. REQUIRES: the write's hold taken (take_write_hold,
// or an S hold granted to the caller).
bool start_write(BuffGrp* g, Buffer* b);
// Drops a hashed, unheld descriptor: unhashed, to the pool, memory back.
void drop_buff(BuffGrp* g, Buffer* b, Wakeups& wk);
// Ends a failed load of a claimed buffer (held X by the caller alone): every
// waiter is told, the descriptor and memory go back.
void fail_load(BuffGrp* g, Buffer* b, Wakeups& wk);
// Claims a hashed descriptor with block memory; may wait for memory. With
// zeroed, a zero-filled block is taken when the group has one, and *zeroed
// says whether it was.
Buffer* alloc_free_buff(BuffGrp* g, uint32_t bucket, int space, int blk, bool* zeroed = nullptr);
// Free blocks under which the memory thread refills the group, and past
// which it stops.
int32_t refill_mark(const BuffGrp* g);
int32_t upper_mark(const BuffGrp* g);
void wake_mem_thread(BuffGrp* g);
void push_held(Buffer* b);
