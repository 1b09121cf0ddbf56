// The large-block pool.
#include "storage/lbuff.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "server/clock.h"
#include "server/dlist.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/block_io.h"
#include "storage/space.h"
#include "storage/store.h"

int32_t g_lblk_size = 262144;

namespace {

constexpr int EVICT_BATCH = 10, WRITE_BATCH = 32, IDLE_WAIT_MS = 100;
// A wait for block memory looks at the pool and the thread's interrupt
// every slice, and gives up when the pool did not move for the stall limit.
constexpr int MEM_WAIT_SLICE_MS = 100;
constexpr int64_t MEM_STALL_NS = 60LL * 1000000000;
// Thd::intr_code of a thread that is killed or whose statement is cancelled.
constexpr int32_t INTR_KILLED_CODE = 101;
// Thd::req_mode handed to a latch waiter whose block's claim was given up:
// it looks the block up again.
constexpr int32_t LOOK_AGAIN = -1;

struct LbuffPool {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  BufLink* hash = nullptr;
  uint32_t hash_size = 0;
  BufLink free_desc;      // through pool_link
  void** free_blks = nullptr;
  int32_t free_num = 0, total = 0, min_free = 0;
  ThdLink blk_waiters;    // wait state 3, first come first served
  int32_t waiter_holds = 0;  // large latches held by the threads on blk_waiters
  uint64_t moves = 0;     // blocks given back or released to the LRU
  BufLink dirty;          // oldest first
  int32_t dirty_num = 0;
  BufLink lru;            // released buffers, oldest first
  int32_t lru_num = 0;
  int32_t hashed = 0;
  uint64_t lookups = 0, reads = 0, writes = 0, cycles = 0;
  Buffer* descs = nullptr;
  char* area = nullptr;
  sem_t sema;
  std::atomic<bool> sleeping{false}, stop{false}, stopped{false};
  bool maint_on = false;  // the maintenance thread runs (under the mutex)
  std::unordered_set<uint64_t> lost;  // blocks whose last write failed
};
LbuffPool pool;
// Blocks the thread put on the free list in its current piece of work.
thread_local int64_t t_lblk_freed = 0;

template <BufLink Buffer::*M>
Buffer* owner(BufLink* l) {
  return reinterpret_cast<Buffer*>(reinterpret_cast<char*>(l) -
                                   reinterpret_cast<size_t>(&(static_cast<Buffer*>(nullptr)->*M)));
}
Thd* from_wait(ThdLink* l) { return reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, waiter_link)); }

// The pool keeps a block's mode, holders and reuse class in the latch word as
// the table cache does (changed here only under the pool mutex), and its own
// LRU mark in the state bits the table cache leaves free.
constexpr uint8_t LB_ON_LRU = 0x08;

int mode_of(const Buffer* b) { return buff_mode(b); }
// REQUIRES: pool.mutex held (a plain read-modify-write of the latch word).
void set_latch_bits(Buffer* b, uint32_t mask, uint32_t value) {
  QV_ASSERT(mutex_held_by_me(&pool.mutex));
  uint32_t w = b->latch.load(std::memory_order_relaxed);
  b->latch.store((w & ~mask) | (value & mask), std::memory_order_release);
}
void set_mode(Buffer* b, int m) { set_latch_bits(b, LW_MODE, static_cast<uint32_t>(m) << LW_MODE_SHIFT); }
int holders_of(const Buffer* b) { return buff_holders(b); }
void set_holders(Buffer* b, int n) {
  QV_ASSERT(n >= 0 && static_cast<uint32_t>(n) <= LW_HOLDERS);
  set_latch_bits(b, LW_HOLDERS, static_cast<uint32_t>(n));
}
void set_cls(Buffer* b, int cls) { set_latch_bits(b, LW_CLS, static_cast<uint32_t>(cls) << LW_CLS_SHIFT); }

uint64_t blk_key(int space, int blk) { return static_cast<uint64_t>(static_cast<uint32_t>(space)) << 32 | static_cast<uint32_t>(blk); }

Thd* need_thd() {
  Thd* t = curr_thd();
  if (!t) abort();  // every user of the pool runs on a server thread
  return t;
}


uint32_t bucket_of(int space, int blk) {
  int32_t h = static_cast<int32_t>(static_cast<uint32_t>(space) * 37u ^ static_cast<uint32_t>(blk));
  h %= 1048583;
  return static_cast<uint32_t>(h) % pool.hash_size;
}

Buffer* find(int space, int blk) {
  BufLink* head = &pool.hash[bucket_of(space, blk)];
  for (BufLink* l = head->next; l != head; l = l->next) {
    Buffer* b = owner<&Buffer::pool_link>(l);
    if (b->space_id == space && b->blk_no == blk) return b;
  }
  return nullptr;
}

void lru_remove(Buffer* b) {
  if (!(b->state & LB_ON_LRU)) return;
  dl_remove(&b->lru_link);
  b->state &= ~LB_ON_LRU;
  pool.lru_num--;
}

void lru_append(Buffer* b) {
  if (b->state & LB_ON_LRU) return;
  pool.moves++;
  dl_push_back(&pool.lru, &b->lru_link);
  b->state |= LB_ON_LRU;
  pool.lru_num++;
}

void mark_dirty(Buffer* b) {
  if (b->state & BS_DIRTY) return;
  b->state |= BS_DIRTY;
  b->tick = sys_clock;
  dl_push_back(&pool.dirty, &b->dirty_link);
  pool.dirty_num++;
}

void forget_dirty(Buffer* b) {
  if (!(b->state & BS_DIRTY)) return;
  dl_remove(&b->dirty_link);
  b->state &= ~BS_DIRTY;
  pool.dirty_num--;
}

void wake_maint() {
  if (pool.sleeping) {
    pool.sleeping = false;
    sem_post(&pool.sema);
  }
}

void wake(Thd* t) { sem_post(&t->wait_sema); }

// Block memory to the first thread waiting for it, else to the free list.
void give_block(void* mem) {
  pool.moves++;
  if (!dl_empty(&pool.blk_waiters)) {
    Thd* t = from_wait(pool.blk_waiters.next);
    dl_remove(&t->waiter_link);
    pthread_mutex_lock(&t->wait_mutex);
    t->hand_over = mem;
    set_wait_state(t, WAIT_RUNNING);
    pthread_mutex_unlock(&t->wait_mutex);
    wake(t);
    return;
  }
  pool.free_blks[pool.free_num++] = mem;
  t_lblk_freed++;
}

void drop(Buffer* b) {
  lru_remove(b);
  forget_dirty(b);
  dl_remove(&b->pool_link);
  pool.hashed--;
  void* mem = b->block;
  b->block = nullptr;
  b->state = 0;
  b->latch.store(0, std::memory_order_release);
  dl_push_back(&pool.free_desc, &b->pool_link);
  if (mem) give_block(mem);
}

// Takes t off its latch queue and out of its wait.
void leave_queue(Thd* t) {
  dl_remove(&t->waiter_link);
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_RUNNING);
  t->hand_over = nullptr;
  t->wait_blk = 0;
  pthread_mutex_unlock(&t->wait_mutex);
}

void grant_waiters(Buffer* b) {
  while (!dl_empty(&b->waiters)) {
    Thd* t = from_wait(b->waiters.next);
    int m = t->req_mode;
    if (mode_of(b) + m > 2) break;
    leave_queue(t);
    set_mode(b, std::max(mode_of(b), m));
    set_holders(b, holders_of(b) + 1);
    if (m == LOCK_X) mark_dirty(b);
    wake(t);
  }
}

// Sleeps until t leaves wait state `why` or the slice passed.
void sleep_slice(Thd* t, WaitState why) {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += MEM_WAIT_SLICE_MS * 1000000L;
  until.tv_sec += until.tv_nsec / 1000000000;
  until.tv_nsec %= 1000000000;
  for (;;) {
    int r = sem_timedwait(&t->wait_sema, &until);
    if (r != 0 && errno == EINTR) continue;
    // A post left over from an earlier wait only wakes the thread early.
    if (r != 0 || wait_state_of(t) != why) return;
  }
}

bool killed(const Thd* t) { return __atomic_load_n(&t->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED_CODE; }

// Queues the thread for the latch and sleeps; unlocks the pool. The mode
// granted; 0 when the load it waited for failed, LOOK_AGAIN when its claim
// was given up. A kill or cancel of the thread, looked at every slice, ends
// the wait: the thread leaves the queue and 1 is raised. With `s_given_up`
// (an S hold let go to wait for X) the S hold is taken back first, so the
// caller's held latch stays true; while the block is held X by another
// thread the wait goes on until it is granted or S fits again.
int wait_latch(Buffer* b, LockT mode, bool s_given_up = false) {
  Thd* t = need_thd();
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_LATCH);
  t->req_mode = mode;
  t->wait_blk = static_cast<uint64_t>(b->space_id) << 32 | b->blk_no;
  t->hand_over = b;
  pthread_mutex_unlock(&t->wait_mutex);
  dl_push_back(&b->waiters, &t->waiter_link);
  for (;;) {
    // Granted or told under the pool mutex: the state is final here.
    if (wait_state_of(t) != WAIT_LATCH) break;
    if (killed(t) && (!s_given_up || mode_of(b) != LOCK_X)) {
      leave_queue(t);
      if (s_given_up) {
        set_mode(b, LOCK_S);
        set_holders(b, holders_of(b) + 1);
      }
      grant_waiters(b);
      pthread_mutex_unlock(&pool.mutex);
      qv_raise(ERR_ABORT, err::ABORT);
    }
    pthread_mutex_unlock(&pool.mutex);
    sleep_slice(t, WAIT_LATCH);
    pthread_mutex_lock(&pool.mutex);
  }
  pthread_mutex_unlock(&pool.mutex);
  return t->req_mode;
}

// Large latches on the thread's held-resource stack.
int large_latches_held(const Thd* t) {
  int n = 0;
  for (int i = 0; i < t->held_num; i++)
    if (t->held[i].kind == HELD_BUFFER && static_cast<const Buffer*>(t->held[i].obj)->large) n++;
  return n;
}

// Whether no block can come to a waiter: every block is in a descriptor,
// no write is in flight, the latched ones are held only by threads that wait
// for block memory themselves, and the others stay (no maintenance thread
// runs to evict them). REQUIRES: pool.mutex held.
bool no_block_can_come() {
  if (pool.free_num > 0 || (pool.maint_on && pool.lru_num > 0)) return false;
  int32_t placed = 0, holds = 0;
  for (uint32_t i = 0; i < pool.hash_size; i++) {
    BufLink* head = &pool.hash[i];
    for (BufLink* l = head->next; l != head; l = l->next) {
      Buffer* b = owner<&Buffer::pool_link>(l);
      if (!b->block) continue;
      if ((pool.maint_on && holders_of(b) == 0) || (b->state & (BS_WRITING | BS_FREE_AFTER_WRITE))) return false;
      placed++;
      holds += holders_of(b);
    }
  }
  // A block handed over is in no descriptor until its taker places it.
  return placed == pool.total && holds == pool.waiter_holds;
}

enum class MemWaitEnd { HANDED, KILLED, NONE_CAN_COME };

// Block memory for a claimed descriptor; may wait for the maintenance
// thread. The wait ends without a block (null, *end saying why) on a kill
// or cancel of the thread, when no block can come, or when the pool did not
// move for the stall limit. REQUIRES: pool.mutex held; held on return.
void* take_block(MemWaitEnd* end) {
  *end = MemWaitEnd::HANDED;
  if (pool.free_num > 0) {
    void* mem = pool.free_blks[--pool.free_num];
    if (pool.free_num < pool.min_free) wake_maint();
    return mem;
  }
  wake_maint();
  Thd* t = need_thd();
  int own = large_latches_held(t);
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_BLOCK_MEM);
  t->hand_over = nullptr;
  pthread_mutex_unlock(&t->wait_mutex);
  dl_push_back(&pool.blk_waiters, &t->waiter_link);
  pool.waiter_holds += own;
  uint64_t moves = pool.moves;
  int64_t still_since = mono_ns();
  for (;;) {
    // Handed over under the pool mutex: the state is final here.
    if (wait_state_of(t) != WAIT_BLOCK_MEM) break;
    if (killed(t)) *end = MemWaitEnd::KILLED;
    else if (no_block_can_come()) *end = MemWaitEnd::NONE_CAN_COME;
    if (pool.moves != moves) {
      moves = pool.moves;
      still_since = mono_ns();
    } else if (*end == MemWaitEnd::HANDED && mono_ns() - still_since >= MEM_STALL_NS) {
      reg_sys_trace("LBUF_STALL", "Thd(%d) no large block came for %lld s", t->thd_no,
                    static_cast<long long>(MEM_STALL_NS / 1000000000));
      *end = MemWaitEnd::NONE_CAN_COME;
    }
    if (*end != MemWaitEnd::HANDED) {
      dl_remove(&t->waiter_link);
      pthread_mutex_lock(&t->wait_mutex);
      set_wait_state(t, WAIT_RUNNING);
      t->hand_over = nullptr;
      pthread_mutex_unlock(&t->wait_mutex);
      break;
    }
    pthread_mutex_unlock(&pool.mutex);
    sleep_slice(t, WAIT_BLOCK_MEM);
    pthread_mutex_lock(&pool.mutex);
  }
  pool.waiter_holds -= own;
  return t->hand_over;
}

void fail_load(Buffer* b, int32_t told);

// A new descriptor for the block, hashed and held X by the caller, with
// block memory. On a wait for memory that ends without it the claim is
// undone and the call raises (unlocking the pool): 1 on a kill or cancel,
// 64 when no block can come. REQUIRES: pool.mutex held.
Buffer* claim(int space, int blk) {
  Buffer* b;
  if (!dl_empty(&pool.free_desc)) {
    b = owner<&Buffer::pool_link>(pool.free_desc.next);
    dl_remove(&b->pool_link);
  } else {
    b = static_cast<Buffer*>(malloc(sizeof(Buffer)));
    if (!b) {
      pthread_mutex_unlock(&pool.mutex);
      raise_mem_err(64);
    }
  }
  // Raw bytes from malloc or the free list: no object lives there yet.
  memset(static_cast<void*>(b), 0, sizeof *b);
  dl_init(&b->waiters);
  b->large = 1;
  b->space_id = static_cast<uint16_t>(space);
  b->blk_no = static_cast<uint32_t>(blk);
  dl_push_back(&pool.hash[bucket_of(space, blk)], &b->pool_link);
  pool.hashed++;
  // Held X by the claimer while it waits for memory, so others queue on it.
  set_mode(b, LOCK_X);
  set_holders(b, 1);
  MemWaitEnd end;
  b->block = static_cast<Block*>(take_block(&end));
  if (!b->block) {
    // The claim is undone: its waiters look the block up again.
    set_holders(b, 0);
    set_mode(b, 0);
    fail_load(b, LOOK_AGAIN);
    pthread_mutex_unlock(&pool.mutex);
    if (end == MemWaitEnd::KILLED) qv_raise(ERR_ABORT, err::ABORT);
    raise_mem_err(err::MEM_ALLOC);
  }
  set_cls(b, 3);
  return b;
}

// Ends a failed load: every waiter is told (req_mode `told`: 0 failed,
// LOOK_AGAIN), the descriptor and block go back.
void fail_load(Buffer* b, int32_t told) {
  while (!dl_empty(&b->waiters)) {
    Thd* t = from_wait(b->waiters.next);
    dl_remove(&t->waiter_link);
    pthread_mutex_lock(&t->wait_mutex);
    t->req_mode = told;
    set_wait_state(t, WAIT_RUNNING);
    t->hand_over = nullptr;
    pthread_mutex_unlock(&t->wait_mutex);
    wake(t);
  }
  drop(b);
}

void release_hold(Buffer* b) {
  QV_ASSERT(mode_of(b) != LOCK_NONE && holders_of(b) > 0);
  set_holders(b, holders_of(b) - 1);
  if (holders_of(b) != 0) return;
  set_mode(b, 0);
  if (!dl_empty(&b->waiters)) grant_waiters(b);
  else lru_append(b);
}

// Takes a dirty buffer for writing: clean, one S hold, write in progress.
void take_for_write(Buffer* b) {
  forget_dirty(b);
  set_holders(b, holders_of(b) + 1);
  set_mode(b, std::max(mode_of(b), static_cast<int>(LOCK_S)));
  b->state |= BS_WRITING;
  pool.writes++;
}

void start_writes(Buffer** bufs, int n) {
  for (int i = 0; i < n; i++) write_buff(bufs[i], true);
}

size_t pool_area_bytes() { return static_cast<size_t>(pool.total) * g_lblk_size; }

}  // namespace

void init_lbuff_mgr(int mb) {
  QV_ASSERT(mb > 0);
  sem_init(&pool.sema, 0, 0);
  dl_init(&pool.free_desc);
  dl_init(&pool.blk_waiters);
  dl_init(&pool.dirty);
  dl_init(&pool.lru);
  pool.dirty_num = pool.lru_num = pool.hashed = 0;
  pool.lookups = pool.reads = pool.writes = pool.cycles = 0;
  pool.stop = pool.stopped = pool.sleeping = false;
  pool.hash_size = static_cast<uint32_t>(mb) * 128;
  pool.hash = static_cast<BufLink*>(calloc(pool.hash_size, sizeof(BufLink)));
  pool.descs = static_cast<Buffer*>(calloc(pool.hash_size, sizeof(Buffer)));
  int64_t bytes = int64_t{mb} << 20;
  pool.total = static_cast<int32_t>(bytes / g_lblk_size);
  // Mapped: pages are taken as blocks first land on them.
  void* area = mmap(nullptr, pool_area_bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  pool.area = area == MAP_FAILED ? nullptr : static_cast<char*>(area);
  pool.free_blks = static_cast<void**>(calloc(pool.total, sizeof(void*)));
  if (!pool.hash || !pool.descs || !pool.area || !pool.free_blks) raise_mem_err(64);
  for (uint32_t i = 0; i < pool.hash_size; i++) {
    dl_init(&pool.hash[i]);
    dl_init(&pool.descs[i].waiters);
    dl_push_back(&pool.free_desc, &pool.descs[i].pool_link);
  }
  for (int i = 0; i < pool.total; i++) pool.free_blks[i] = pool.area + static_cast<int64_t>(i) * g_lblk_size;
  pool.free_num = pool.total;
  pool.min_free = pool.total / 10;
}

void give_back_lblks_after_piece() {
  int64_t n = t_lblk_freed;
  t_lblk_freed = 0;
  if (n * g_lblk_size < LBLK_GIVE_BACK_BYTES) return;
  // The blocks freed last are on top of the free stack; their pages go back
  // (at most the pool's blocks, one call each).
  pthread_mutex_lock(&pool.mutex);
  for (int32_t i = pool.free_num - 1; i >= 0 && n > 0; i--, n--) madvise(pool.free_blks[i], g_lblk_size, MADV_DONTNEED);
  pthread_mutex_unlock(&pool.mutex);
}

void exit_lbuff_mgr() {
  // Descriptors made beyond the start-up ones are freed with their chains.
  for (uint32_t i = 0; pool.hash && i < pool.hash_size; i++) {
    while (!dl_empty(&pool.hash[i])) {
      Buffer* b = owner<&Buffer::pool_link>(pool.hash[i].next);
      dl_remove(&b->pool_link);
      if (b < pool.descs || b >= pool.descs + pool.hash_size) free(b);
    }
  }
  while (!dl_empty(&pool.free_desc)) {
    Buffer* b = owner<&Buffer::pool_link>(pool.free_desc.next);
    dl_remove(&b->pool_link);
    if (b < pool.descs || b >= pool.descs + pool.hash_size) free(b);
  }
  free(pool.hash);
  free(pool.descs);
  if (pool.area) munmap(pool.area, pool_area_bytes());
  free(pool.free_blks);
  pool.hash = nullptr;
  pool.descs = nullptr;
  pool.area = nullptr;
  pool.free_blks = nullptr;
  pool.total = pool.free_num = 0;
  pool.lost.clear();
  sem_destroy(&pool.sema);
}

Buffer* lock_space_lbuff(int space, int blk, LockT mode, int flags) {
  if (flags & BUF_NEW) mode = LOCK_X;
  pthread_mutex_lock(&pool.mutex);
  pool.lookups++;
  if ((flags & BUF_NEW) && !pool.lost.empty()) pool.lost.erase(blk_key(space, blk));
  Buffer* b;
  // A waiter on a block whose claim was given up looks it up again.
  for (;;) {
    b = find(space, blk);
    if (!b) break;
    lru_remove(b);
    if (mode_of(b) + mode <= 2) {
      set_mode(b, std::max(mode_of(b), static_cast<int>(mode)));
      set_holders(b, holders_of(b) + 1);
      if (mode == LOCK_X) mark_dirty(b);
      pthread_mutex_unlock(&pool.mutex);
      break;
    }
    int got = wait_latch(b, mode);
    if (got == 0) return nullptr;
    if (got != LOOK_AGAIN) break;
    pthread_mutex_lock(&pool.mutex);
  }
  if (!b) {
    b = claim(space, blk);
    if (flags & BUF_NEW) {
      mark_dirty(b);
      pthread_mutex_unlock(&pool.mutex);
      memset(b->block, 0, g_lblk_size);
    } else if (!pool.lost.empty() && pool.lost.count(blk_key(space, blk))) {
      set_holders(b, 0);
      set_mode(b, 0);
      fail_load(b, 0);
      pthread_mutex_unlock(&pool.mutex);
      return nullptr;
    } else {
      pool.reads++;
      pthread_mutex_unlock(&pool.mutex);
      bool ok = read_buff(b, true);
      pthread_mutex_lock(&pool.mutex);
      set_holders(b, 0);
      set_mode(b, 0);
      if (!ok) {
        fail_load(b, 0);
        pthread_mutex_unlock(&pool.mutex);
        return nullptr;
      }
      set_mode(b, mode);
      set_holders(b, 1);
      if (mode == LOCK_X) mark_dirty(b);
      else grant_waiters(b);
      pthread_mutex_unlock(&pool.mutex);
    }
  }
  push_held(need_thd(), HELD_BUFFER, b);
  return b;
}

int chg_lbuff_lock(Buffer* b, LockT mode) {
  pthread_mutex_lock(&pool.mutex);
  int held = mode_of(b);
  if (held == LOCK_S && mode == LOCK_X) {
    if (holders_of(b) > 1) {
      set_holders(b, holders_of(b) - 1);
      wait_latch(b, LOCK_X, true);
      return 1;
    }
    set_mode(b, LOCK_X);
    mark_dirty(b);
  } else if (held == LOCK_X && mode == LOCK_S) {
    set_mode(b, LOCK_S);
    set_holders(b, 1);
    grant_waiters(b);
  }
  pthread_mutex_unlock(&pool.mutex);
  return 0;
}

void unlock_lbuff(Buffer* b, BuffReuse cls) {
  if (!b) return;
  Thd* t = need_thd();
  if (!pop_held(t, b)) {
    reg_sys_trace("UNLK_LBUF_ERR", "Thd(%d) Not owned(space=%d blk=%d)", t->thd_no, b->space_id, b->blk_no);
    return;
  }
  // The class shares the latch word with the holder count: both change
  // under the pool mutex only.
  pthread_mutex_lock(&pool.mutex);
  set_cls(b, static_cast<uint8_t>(cls));
  b->lsn = 1;
  release_hold(b);
  pthread_mutex_unlock(&pool.mutex);
}

void nochk_unlock_lbuff(Buffer* b, BuffReuse) {
  pthread_mutex_lock(&pool.mutex);
  release_hold(b);
  pthread_mutex_unlock(&pool.mutex);
}

void on_lbuff_wb_end(Buffer* b, bool ok) {
  b->tick = sys_clock;
  pthread_mutex_lock(&pool.mutex);
  if (!ok) pool.lost.insert(blk_key(b->space_id, b->blk_no));
  else if (!pool.lost.empty()) pool.lost.erase(blk_key(b->space_id, b->blk_no));
  set_holders(b, holders_of(b) - 1);
  if (holders_of(b) != 0) {
    b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
  } else if (!dl_empty(&b->waiters)) {
    set_mode(b, 0);
    lru_remove(b);
    b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
    grant_waiters(b);
  } else if (b->state & BS_FREE_AFTER_WRITE) {
    set_mode(b, 0);
    drop(b);
  } else {
    set_mode(b, 0);
    b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
    lru_remove(b);
    lru_append(b);
  }
  pthread_mutex_unlock(&pool.mutex);
}

void yield_store_lbuffs(const Store* s) {
  if (!pool.hash || s->space_id == 0) return;
  int per = g_lblk_size / g_blk_size;
  int first = s->chunk_no * blks_per_chunk();
  for (int k = 0; k < g_chunk_size / g_lblk_size; k++) {
    pthread_mutex_lock(&pool.mutex);
    if (!pool.lost.empty()) pool.lost.erase(blk_key(s->space_id, first + k * per));
    for (;;) {
      Buffer* b = find(s->space_id, first + k * per);
      if (!b) break;
      lru_remove(b);
      if (b->state & (BS_WRITING | BS_FREE_AFTER_WRITE)) {
        // Waits for the write as a reader; the grant is then given back.
        if (wait_latch(b, LOCK_S) > 0) {
          pthread_mutex_lock(&pool.mutex);
          set_holders(b, holders_of(b) - 1);
          if (holders_of(b) == 0) set_mode(b, 0);
        } else {
          pthread_mutex_lock(&pool.mutex);
        }
        continue;
      }
      QV_ASSERT(holders_of(b) == 0 && dl_empty(&b->waiters));
      drop(b);
      break;
    }
    pthread_mutex_unlock(&pool.mutex);
  }
}

bool lbuff_maint_pass() {
  Buffer* writes[EVICT_BATCH + WRITE_BATCH];
  int n = 0;
  bool worked = false;
  pthread_mutex_lock(&pool.mutex);
  pool.cycles++;
  // Threads waiting for a block are served even where a tenth of a small
  // pool rounds the threshold down to nothing.
  if ((pool.free_num < pool.min_free * 9 / 10 && pool.free_num < pool.min_free) || !dl_empty(&pool.blk_waiters)) {
    bool took = true;
    while ((pool.free_num < pool.min_free || !dl_empty(&pool.blk_waiters)) && took) {
      took = false;
      for (int i = 0; i < EVICT_BATCH && !dl_empty(&pool.lru); i++) {
        Buffer* b = owner<&Buffer::lru_link>(pool.lru.next);
        lru_remove(b);
        took = worked = true;
        if (b->state & (BS_WRITING | BS_FREE_AFTER_WRITE)) {
          b->state |= BS_FREE_AFTER_WRITE;
        } else if (b->state & BS_DIRTY) {
          take_for_write(b);
          b->state |= BS_FREE_AFTER_WRITE;
          writes[n++] = b;
        } else {
          drop(b);
        }
      }
      if (n > 0) {
        // Writes are started outside the pool mutex; their ends free the blocks.
        pthread_mutex_unlock(&pool.mutex);
        start_writes(writes, n);
        n = 0;
        pthread_mutex_lock(&pool.mutex);
      }
    }
  }
  for (int i = 0; i < WRITE_BATCH && !dl_empty(&pool.dirty); i++) {
    Buffer* b = owner<&Buffer::dirty_link>(pool.dirty.next);
    if (mode_of(b) == LOCK_X) break;
    take_for_write(b);
    writes[n++] = b;
    worked = true;
  }
  pthread_mutex_unlock(&pool.mutex);
  start_writes(writes, n);
  return worked;
}

void lbuff_maint_daem() {
  Thd* t = curr_thd();
  pthread_mutex_lock(&pool.mutex);
  pool.maint_on = true;
  pthread_mutex_unlock(&pool.mutex);
  for (;;) {
    if (pool.stop) {
      pthread_mutex_lock(&pool.mutex);
      pool.maint_on = false;
      pthread_mutex_unlock(&pool.mutex);
      pool.stopped = true;
      return;
    }
    if (t) set_wait_state(t, WAIT_RUNNING);
    if (lbuff_maint_pass()) continue;
    // Announced before a last pass: a thread that ran short after it finds
    // the flag set and posts.
    pool.sleeping = true;
    if (lbuff_maint_pass()) {
      pool.sleeping = false;
      continue;
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += IDLE_WAIT_MS * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    sem_timedwait(&pool.sema, &ts);
    pool.sleeping = false;
  }
}

void stop_lbuff_thds() {
  pool.stop = true;
  sem_post(&pool.sema);
  while (!pool.stopped) {
    timespec ts{0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

LbuffInfo get_lbuff_info() {
  pthread_mutex_lock(&pool.mutex);
  LbuffInfo i{pool.total, pool.free_num, pool.min_free, pool.dirty_num, pool.lru_num, pool.hashed};
  pthread_mutex_unlock(&pool.mutex);
  return i;
}
