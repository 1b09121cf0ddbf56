// Buffer cache: lookup and load, latches with first-in first-out waiters,
// dirty tracking, recycling through 32 LRU lists per group and the memory
// thread that borrows or evicts to keep free blocks available. A load that
// fails wakes every thread waiting for that block with the failure; nobody is
// left waiting on a descriptor that went back to the pool.
//
// Latch word protocol. Holds, conversions and releases that change no list
// are one compare-and-swap on the latch word, without the group mutex:
// - a hit takes S while the buffer is parked on an LRU list (LW_ON_LRU),
//   nobody waits (no LW_WAITERS) and nobody holds X; it takes X under the
//   same conditions with no holder at all and LW_DIRTY set, so an X hold
//   never exists off the dirty list (LW_DIRTY mirrors BS_DIRTY and changes
//   only with it, under the mutex);
// - S becomes X when the caller is the only holder (the mutex is taken after
//   the swap only to put a clean buffer on the dirty list); X becomes S when
//   nobody waits;
// - a release drops a hold that is not the last one, or the last one of a
//   parked buffer nobody waits for (setting LW_REF and the class).
// Everything else goes through the mutex: a thread that has to wait sets
// LW_WAITERS in the same swap that finds the latch taken (try_hold), and
// queues before it lets the mutex go, so a holder's release either came
// first (and the swap grants) or sees LW_WAITERS and grants under the mutex.
// The flusher's write hold is an S hold taken by a swap that fails on X;
// eviction first clears LW_ON_LRU by a swap from no holder (lru_claim), after
// which no hold comes without the mutex.
//
// A buffer stays on its list while held; the eviction pass relinks a
// referenced or held buffer where a release at that moment would have parked
// it. Descriptors are never freed while the cache lives, and a mutex-free hit
// re-checks the hashed key after its hold.
//
// A waiter sleeps until its wait record says it was granted: its semaphore
// is shared with other waits (redo, locks, write-back) whose wakers may post
// late, and such a post must not pass for a grant.
#include "storage/buffer_cache.h"
#include "storage/backup_mark.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/dlist.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thread.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_internal.h"
#include "storage/datafile.h"
#include "storage/dblwr.h"
#include "storage/media_error.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

BuffGrp* buff_grps;
int32_t buff_grp_num;
uint32_t buff_hash_size;
FastDiv buff_grp_div, buff_hash_div;
sem_t buff_mem_sema;
std::atomic<bool> buff_mem_sleeping{false};
std::atomic<bool> buff_mem_stop{false}, buff_mem_stopped{false};

namespace {

pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
BufLink buff_head_list;        // free descriptors through pool_link; under pool_lock
Buffer* desc_area;             // the descriptors made at start-up
size_t desc_area_num;

template <class T, BufLink T::*M>
T* owner_of(BufLink* l) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(l) -
                              reinterpret_cast<size_t>(&(static_cast<T*>(nullptr)->*M)));
}
Buffer* from_pool(BufLink* l) { return owner_of<Buffer, &Buffer::pool_link>(l); }
Buffer* from_lru(BufLink* l) { return owner_of<Buffer, &Buffer::lru_link>(l); }
Thd* from_wait(ThdLink* l) {
  return reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, waiter_link));
}

void list_init(BufLink* h) { dl_init(h); }
bool list_empty(const BufLink* h) { return dl_empty(h); }
void list_append(BufLink* h, BufLink* e) { dl_push_back(h, e); }
void list_remove(BufLink* e) { dl_remove(e); }

void tlist_init(ThdLink* h) { dl_init(h); }
bool tlist_empty(const ThdLink* h) { return dl_empty(h); }
void tlist_append(ThdLink* h, ThdLink* e) { dl_push_back(h, e); }
void tlist_remove(ThdLink* e) { dl_remove(e); }

Thd* need_thd() {
  Thd* t = curr_thd();
  if (!t) abort();  // every caller of the cache runs on a server thread
  return t;
}


constexpr auto RELAXED = std::memory_order_relaxed, ACQUIRE = std::memory_order_acquire,
               RELEASE = std::memory_order_release, ACQ_REL = std::memory_order_acq_rel;

uint32_t lw_load(const Buffer* b) { return b->latch.load(ACQUIRE); }
int lw_mode(uint32_t w) { return static_cast<int>((w & LW_MODE) >> LW_MODE_SHIFT); }
uint32_t lw_holders(uint32_t w) { return w & LW_HOLDERS; }
int lw_cls(uint32_t w) { return static_cast<int>((w & LW_CLS) >> LW_CLS_SHIFT); }
uint32_t lw_with_mode(uint32_t w, int m) { return (w & ~LW_MODE) | static_cast<uint32_t>(m) << LW_MODE_SHIFT; }
uint32_t lw_with_cls(uint32_t w, int c) { return (w & ~LW_CLS) | static_cast<uint32_t>(c) << LW_CLS_SHIFT; }
int mode_of(const Buffer* b) { return lw_mode(lw_load(b)); }

// Applies f to the latch word until the swap holds; returns the new word.
template <class F>
uint32_t lw_update(Buffer* b, F f) {
  uint32_t w = b->latch.load(RELAXED), n;
  do {
    n = f(w);
  } while (!b->latch.compare_exchange_weak(w, n, ACQ_REL, RELAXED));
  return n;
}

uint64_t hash_key_of(int space, int blk) {
  return uint64_t{static_cast<uint16_t>(space)} << 32 | static_cast<uint32_t>(blk);
}

// Lookups counted per thread, away from the groups' lines. A thread owns a
// counter while it lives and adds to it without a locked instruction; the
// counter, with its count, goes back when the thread ends, for the next
// thread to come. Threads beyond the owned counters share the last ones
// with locked adds.
constexpr uint32_t OWN_STRIPES = 64, SHARED_STRIPES = 8;
struct alignas(64) LookupCount {
  std::atomic<uint64_t> n{0};
};
LookupCount lookup_counts[OWN_STRIPES + SHARED_STRIPES];
std::atomic<uint64_t> free_stripes{~uint64_t{0}};  // bit i: owned counter i free
std::atomic<uint32_t> next_shared{0};

struct StripeOwner {
  uint32_t stripe;
  StripeOwner() {
    uint64_t f = free_stripes.load(RELAXED);
    do {
      if (f == 0) {
        stripe = OWN_STRIPES + next_shared.fetch_add(1, RELAXED) % SHARED_STRIPES;
        return;
      }
    } while (!free_stripes.compare_exchange_weak(f, f & (f - 1), ACQUIRE, RELAXED));
    stripe = static_cast<uint32_t>(__builtin_ctzll(f));
  }
  ~StripeOwner() {
    if (stripe < OWN_STRIPES) free_stripes.fetch_or(uint64_t{1} << stripe, RELEASE);
  }
};
thread_local StripeOwner stripe_owner;
// Blocks the thread read into the cache in its current piece of work.
thread_local int64_t t_piece_reads = 0;

void count_lookup() {
  uint32_t i = stripe_owner.stripe;
  auto& n = lookup_counts[i].n;
  if (i < OWN_STRIPES)
    n.store(n.load(RELAXED) + 1, RELAXED);
  else
    n.fetch_add(1, RELAXED);
}

// A hold on a parked cached block without the group mutex (S, or X on a
// block already dirty and unheld); null when the block is not found that
// way or the hold needs the mutex path.
Buffer* fast_hold(BuffGrp* g, uint32_t bucket, int space, int blk, LockT mode) {
  uint64_t key = hash_key_of(space, blk);
  Buffer* b = g->hash[bucket].load(ACQUIRE);
  // A descriptor moved to another chain meanwhile leads elsewhere: the walk
  // is bounded, and a miss is confirmed under the mutex.
  for (int steps = 0; b && b->hash_key.load(ACQUIRE) != key; steps++) {
    if (steps == 16) return nullptr;
    b = b->hash_next.load(ACQUIRE);
  }
  if (!b) return nullptr;
  uint32_t w = b->latch.load(RELAXED), n;
  do {
    if (!(w & LW_ON_LRU) || (w & LW_WAITERS)) return nullptr;
    if (mode == LOCK_S) {
      if (lw_mode(w) == LOCK_X) return nullptr;
      n = lw_with_mode(w, LOCK_S) + 1;
    } else {
      if (lw_holders(w) != 0 || !(w & LW_DIRTY)) return nullptr;
      n = lw_with_mode(w, LOCK_X) + 1;
    }
  } while (!b->latch.compare_exchange_weak(w, n, ACQUIRE, RELAXED));
  if (b->hash_key.load(ACQUIRE) != key) {
    // Recycled for another block before the hold: given back unchanged.
    nochk_unlock_buff(b, static_cast<BuffReuse>(lw_cls(n)));
    return nullptr;
  }
  return b;
}

// Releases a hold without the mutex when it is not the last one, or is the
// last one of a parked buffer nobody waits for; false when the mutex path
// must release it. The class becomes cls, or with keep_lower the smaller of
// cls and the current one at the last hold, as release_hold sets it.
bool fast_release(Buffer* b, BuffReuse cls, bool keep_lower = false) {
  uint32_t w = b->latch.load(RELAXED), n;
  do {
    if (lw_holders(w) > 1)
      n = keep_lower ? w - 1 : lw_with_cls(w - 1, cls);
    else if ((w & (LW_ON_LRU | LW_WAITERS)) == LW_ON_LRU)
      n = lw_with_cls(lw_with_mode(w - 1, LOCK_NONE), keep_lower ? std::min<int>(cls, lw_cls(w)) : cls) | LW_REF;
    else
      return false;
  } while (!b->latch.compare_exchange_weak(w, n, RELEASE, RELAXED));
  return true;
}

// S to X for the only holder, or X to S with nobody waiting, by one swap;
// false when the mutex path must convert. *dirty: the buffer was on the
// dirty list at the swap.
bool fast_convert(Buffer* b, LockT mode, bool* dirty) {
  uint32_t w = b->latch.load(RELAXED), n;
  do {
    if (mode == LOCK_X) {
      if (lw_mode(w) != LOCK_S || lw_holders(w) != 1) return false;
      n = lw_with_mode(w, LOCK_X);
    } else {
      if (lw_mode(w) != LOCK_X || (w & LW_WAITERS)) return false;
      n = lw_with_mode(w, LOCK_S);
    }
  } while (!b->latch.compare_exchange_weak(w, n, ACQ_REL, RELAXED));
  *dirty = n & LW_DIRTY;
  return true;
}

// A zeroed descriptor on a cache-line boundary; null when out of memory.
Buffer* new_desc() {
  void* p = aligned_alloc(64, sizeof(Buffer));
  if (p) memset(p, 0, sizeof(Buffer));
  return static_cast<Buffer*>(p);
}

Buffer* pool_take() {
  pthread_mutex_lock(&pool_lock);
  Buffer* b = nullptr;
  if (!list_empty(&buff_head_list)) {
    BufLink* l = buff_head_list.next;
    list_remove(l);
    b = from_pool(l);
  }
  pthread_mutex_unlock(&pool_lock);
  return b;
}

void pool_give(Buffer* b) {
  pthread_mutex_lock(&pool_lock);
  list_append(&buff_head_list, &b->pool_link);
  pthread_mutex_unlock(&pool_lock);
}

// Block memory back to the group: to the first thread waiting for memory, or
// onto the free list.
void give_blk(BuffGrp* g, void* mem, Wakeups& wk) {
  if (!tlist_empty(&g->blk_waiters)) {
    Thd* t = from_wait(g->blk_waiters.next);
    tlist_remove(&t->waiter_link);
    pthread_mutex_lock(&t->wait_mutex);
    t->hand_over = mem;
    set_wait_state(t, WAIT_RUNNING);
    pthread_mutex_unlock(&t->wait_mutex);
    wk.add(t);
    return;
  }
  g->free_list[g->free_blks++] = mem;
}

void* take_free_blk(BuffGrp* g) {
  void* mem = g->free_list[--g->free_blks];
  g->zeroed = std::min(g->zeroed, g->free_blks);
  return mem;
}

// Zero-filled free blocks kept per group for new blocks, so that latching a
// new block does not clear 8 KB in the caller's thread.
constexpr int32_t ZERO_RESERVE = 32;

// A free block for a new block: a zero-filled one when the group has one
// (*zeroed true), else the top of the stack.
void* take_new_blk(BuffGrp* g, bool* zeroed) {
  *zeroed = g->zeroed > 0;
  if (!*zeroed) return take_free_blk(g);
  int32_t z = --g->zeroed;
  void* mem = g->free_list[z];
  g->free_list[z] = g->free_list[--g->free_blks];
  if (g->zeroed < ZERO_RESERVE / 2 && buff_mem_sleeping) sem_post(&buff_mem_sema);
  return mem;
}

// Tops up g's zero-filled reserve from its free blocks, each cleared with the
// mutex released (off the free stack meanwhile). Returns the blocks cleared.
int fill_zero_reserve(BuffGrp* g, Wakeups& wk) {
  int n = 0;
  while (g->zeroed < ZERO_RESERVE && g->free_blks > g->zeroed && tlist_empty(&g->blk_waiters) && n < ZERO_RESERVE) {
    void* mem = g->free_list[--g->free_blks];
    pthread_mutex_unlock(&g->mutex);
    memset(mem, 0, g_blk_size);
    pthread_mutex_lock(&g->mutex);
    n++;
    if (!tlist_empty(&g->blk_waiters)) {
      give_blk(g, mem, wk);
      break;
    }
    g->free_list[g->free_blks++] = g->free_list[g->zeroed];
    g->free_list[g->zeroed++] = mem;
  }
  return n;
}

// Room on the free stack for n blocks; false when it cannot grow.
bool reserve_free(BuffGrp* g, int32_t n) {
  if (n <= g->free_cap) return true;
  int32_t cap = std::max(n, g->free_cap * 2);
  void** p = static_cast<void**>(realloc(g->free_list, sizeof(void*) * cap));
  if (!p) return false;
  g->free_list = p;
  g->free_cap = cap;
  return true;
}

void wait_free_blk(BuffGrp* g) {
  Thd* t = need_thd();
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_BLOCK_MEM);
  t->hand_over = nullptr;
  pthread_mutex_unlock(&t->wait_mutex);
  tlist_append(&g->blk_waiters, &t->waiter_link);
  pthread_mutex_unlock(&g->mutex);
  if (buff_mem_sleeping) sem_post(&buff_mem_sema);
  sleep_until(t, WAIT_BLOCK_MEM);
  pthread_mutex_lock(&g->mutex);
}

// Takes b out of its bucket chain; readers standing on b still find their
// way on through its next link.
void unhash(BuffGrp* g, Buffer* b) {
  uint32_t bucket;
  buff_group(b->space_id, static_cast<int>(b->blk_no), &bucket);
  std::atomic<Buffer*>* p = &g->hash[bucket];
  for (Buffer* c = p->load(RELAXED); c != b; c = p->load(RELAXED)) {
    QV_ASSERT(c != nullptr);
    p = &c->hash_next;
  }
  p->store(b->hash_next.load(RELAXED), RELEASE);
  b->hash_key.store(NO_HASH_KEY, RELEASE);
  g->cached--;
}

int lru_list_of(BuffGrp* g, int cls) { return (g->lru_cursor + 31 - 3 * cls) % LRU_LISTS; }

// Takes b off its LRU list, held or not. REQUIRES: nobody else holds b.
void lru_remove(BuffGrp* g, Buffer* b) {
  uint32_t w = b->latch.fetch_and(~(LW_ON_LRU | LW_REF), ACQ_REL);
  if (!(w & LW_ON_LRU)) return;
  list_remove(&b->lru_link);
  g->on_lru--;
}

// Takes b off its LRU list for eviction unless it has more than keep holders
// or was released since it was parked; no shared hit gets past it afterwards.
bool lru_claim(BuffGrp* g, Buffer* b, uint32_t keep) {
  uint32_t w = b->latch.load(RELAXED);
  do {
    if (lw_holders(w) > keep || (w & LW_REF)) return false;
  } while (!b->latch.compare_exchange_weak(w, w & ~LW_ON_LRU, ACQ_REL, RELAXED));
  list_remove(&b->lru_link);
  g->on_lru--;
  return true;
}

// Moves a parked b to the list a release of class cls (-1: its own) parks it on now.
void lru_move(BuffGrp* g, Buffer* b, int cls) {
  uint32_t n = lw_update(b, [cls](uint32_t w) { return lw_with_cls(w, cls < 0 ? lw_cls(w) : cls) & ~LW_REF; });
  list_remove(&b->lru_link);
  list_append(&g->lru[lru_list_of(g, lw_cls(n))], &b->lru_link);
}

bool pop_held(Thd* t, Buffer* b) {
  for (int i = t->held_num - 1; i >= 0; i--) {
    if (t->held[i].kind == HELD_BUFFER && t->held[i].obj == b) {
      for (int j = i; j < t->held_num - 1; j++) t->held[j] = t->held[j + 1];
      t->held_num--;
      t->held[t->held_num] = HeldRes{HELD_NONE, nullptr};
      return true;
    }
  }
  return false;
}

}  // namespace

void Wakeups::add(Thd* t) {
  if (n == static_cast<int>(sizeof thd / sizeof thd[0])) post();
  thd[n++] = t;
}

void Wakeups::post() {
  for (int i = 0; i < n; i++) sem_post(&thd[i]->wait_sema);
  n = 0;
}

FastDiv make_fast_div(uint32_t d) { return FastDiv{d > 1 ? UINT64_MAX / d + 1 : 0, d}; }

BuffGrp* buff_group(int space, SpaceBlkNo blk, uint32_t* bucket) {
  int32_t h = static_cast<int32_t>(static_cast<uint32_t>(space) * 37u ^ static_cast<uint32_t>(blk));
  h %= 1315423911;
  uint32_t u = static_cast<uint32_t>(h);
  *bucket = fast_mod(fast_div(u, buff_grp_div), buff_hash_div);
  return &buff_grps[fast_mod(u, buff_grp_div)];
}

Buffer* find_buff(BuffGrp* g, uint32_t bucket, int space, int blk) {
  uint64_t key = hash_key_of(space, blk);
  for (Buffer* b = g->hash[bucket].load(RELAXED); b; b = b->hash_next.load(RELAXED))
    if (b->hash_key.load(RELAXED) == key) return b;
  return nullptr;
}

void mark_dirty(BuffGrp* g, Buffer* b) {
  if (b->state & BS_DIRTY) return;
  b->state |= BS_DIRTY;
  b->latch.fetch_or(LW_DIRTY, ACQ_REL);
  b->tick = sys_clock;
  list_append(&g->dirty_list, &b->dirty_link);
  g->dirty++;
}

void forget_dirty(BuffGrp* g, Buffer* b) {
  if (!(b->state & BS_DIRTY)) return;
  b->state &= ~BS_DIRTY;
  b->latch.fetch_and(~LW_DIRTY, ACQ_REL);
  list_remove(&b->dirty_link);
  g->dirty--;
}

namespace {

std::atomic<int64_t> failed_buffs{0};

}  // namespace

// The change of a buffer whose write failed was written or discarded.
// REQUIRES: the group mutex.
static void settle_failed(Buffer* b) {
  if (!(b->state & BS_WRITE_FAILED)) return;
  b->state &= ~BS_WRITE_FAILED;
  failed_buffs.fetch_sub(1, std::memory_order_relaxed);
}

// REQUIRES: the group mutex.
static void note_failed(Buffer* b) {
  if (b->state & BS_WRITE_FAILED) return;
  b->state |= BS_WRITE_FAILED;
  failed_buffs.fetch_add(1, std::memory_order_relaxed);
}

void lru_append(BuffGrp* g, Buffer* b) {
  uint32_t w = lw_load(b);
  if (w & LW_ON_LRU) return;
  list_append(&g->lru[lru_list_of(g, lw_cls(w))], &b->lru_link);
  lw_update(b, [](uint32_t v) { return (v | LW_ON_LRU) & ~LW_REF; });
  g->on_lru++;
}

void lru_relink(BuffGrp* g, Buffer* b, BuffReuse cls) {
  if (lw_load(b) & LW_ON_LRU) lru_move(g, b, cls);
}

void set_hold(Buffer* b, int mode, uint32_t holders) {
  lw_update(b, [mode, holders](uint32_t w) { return lw_with_mode(w & ~LW_HOLDERS, mode) | holders; });
}

void drop_hold(Buffer* b) {
  lw_update(b, [](uint32_t w) {
    w -= 1;
    return lw_holders(w) == 0 ? lw_with_mode(w, LOCK_NONE) : w;
  });
}

BuffReuse buff_cls(const Buffer* b) { return static_cast<BuffReuse>(lw_cls(lw_load(b))); }

bool try_hold(BuffGrp* g, Buffer* b, LockT mode) {
  bool granted = false;
  lw_update(b, [&](uint32_t w) {
    granted = lw_mode(w) + mode <= 2;
    return granted ? lw_with_mode(w, std::max<int>(lw_mode(w), mode)) + 1 : w | LW_WAITERS;
  });
  if (granted && mode == LOCK_X) mark_dirty(g, b);
  return granted;
}

void release_hold(BuffGrp* g, Buffer* b, BuffReuse cls, Wakeups& wk) {
  bool waiters = !tlist_empty(&b->waiters);
  uint32_t n = lw_update(b, [&](uint32_t w) {
    QV_ASSERT(lw_holders(w) > 0);
    w -= 1;
    if (lw_holders(w) != 0) return w;
    w = lw_with_mode(w, LOCK_NONE);
    if (waiters) return w;
    if (cls < lw_cls(w)) w = lw_with_cls(w, cls);
    return w & LW_ON_LRU ? w | LW_REF : w;
  });
  if (lw_holders(n) != 0) return;
  if (waiters)
    grant_waiters(g, b, wk);
  else
    lru_append(g, b);
}

void grant_waiters(BuffGrp* g, Buffer* b, Wakeups& wk) {
  while (!tlist_empty(&b->waiters)) {
    Thd* t = from_wait(b->waiters.next);
    int m = t->req_mode;
    bool fits = false;
    lw_update(b, [&](uint32_t w) {
      fits = lw_mode(w) + m <= 2;
      return fits ? lw_with_mode(w, std::max(lw_mode(w), m)) + 1 : w;
    });
    if (!fits) break;
    tlist_remove(&t->waiter_link);
    pthread_mutex_lock(&t->wait_mutex);
    set_wait_state(t, WAIT_RUNNING);
    t->hand_over = nullptr;
    t->wait_blk = 0;
    pthread_mutex_unlock(&t->wait_mutex);
    if (m == LOCK_X) mark_dirty(g, b);
    wk.add(t);
  }
  if (tlist_empty(&b->waiters)) b->latch.fetch_and(~LW_WAITERS, ACQ_REL);
}

bool wait_latch(BuffGrp* g, Buffer* b, LockT mode) {
  Thd* t = need_thd();
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_LATCH);
  t->req_mode = mode;
  t->wait_blk = pack_space_blk(b->space_id, b->blk_no);
  t->hand_over = b;
  pthread_mutex_unlock(&t->wait_mutex);
  tlist_append(&b->waiters, &t->waiter_link);
  b->latch.fetch_or(LW_WAITERS, ACQ_REL);
  pthread_mutex_unlock(&g->mutex);
  sleep_until(t, WAIT_LATCH);
  return t->req_mode != 0;
}

bool take_write_hold(Buffer* b) {
  uint32_t w = b->latch.load(RELAXED);
  do {
    if (lw_mode(w) == LOCK_X) return false;
  } while (!b->latch.compare_exchange_weak(w, lw_with_mode(w, LOCK_S) + 1, ACQ_REL, RELAXED));
  return true;
}

bool start_write(BuffGrp* g, Buffer* b) {
  WbClaim claim;
  open_wb_claim(claim);
  forget_dirty(g, b);
  b->state |= BS_WRITING;
  g->writes++;
  pthread_mutex_unlock(&g->mutex);
  bool queued = write_buff(b, false);
  close_wb_claim(claim);
  pthread_mutex_lock(&g->mutex);
  return queued;
}

namespace {

// Drops a hashed, unheld descriptor to the pool; its block memory.
void* forget_buff(BuffGrp* g, Buffer* b) {
  lru_remove(g, b);
  forget_dirty(g, b);
  settle_failed(b);
  unhash(g, b);
  void* mem = b->block;
  b->block = nullptr;
  pool_give(b);
  return mem;
}

}  // namespace

void drop_buff(BuffGrp* g, Buffer* b, Wakeups& wk) { give_blk(g, forget_buff(g, b), wk); }

void fail_load(BuffGrp* g, Buffer* b, Wakeups& wk) {
  // Failed waiters are posted at once: the descriptor goes back to the pool
  // below and must not be referenced by anyone afterwards.
  while (!tlist_empty(&b->waiters)) {
    Thd* t = from_wait(b->waiters.next);
    tlist_remove(&t->waiter_link);
    pthread_mutex_lock(&t->wait_mutex);
    set_wait_state(t, WAIT_RUNNING);
    t->req_mode = 0;
    t->wait_blk = 0;
    pthread_mutex_unlock(&t->wait_mutex);
    sem_post(&t->wait_sema);
  }
  b->latch.fetch_and(~(LW_HOLDERS | LW_MODE | LW_WAITERS), ACQ_REL);
  drop_buff(g, b, wk);
}

Buffer* alloc_free_buff(BuffGrp* g, uint32_t bucket, int space, int blk, bool* zeroed) {
  Buffer* b = pool_take();
  if (!b) {
    b = new_desc();
    if (!b) {
      pthread_mutex_unlock(&g->mutex);
      raise_mem_err(64);
    }
  }
  // Readers of an old chain may still look at the descriptor: its hash
  // fields and latch word are only changed atomically, and the word never
  // says parked before the block is loaded and released.
  b->pool_link = BufLink{};
  b->lru_link = BufLink{};
  b->dirty_link = BufLink{};
  b->large = 0;
  b->space_id = static_cast<uint16_t>(space);
  b->blk_no = static_cast<uint32_t>(blk);
  b->tick = 0;
  b->state = 0;
  b->lsn = 0;
  b->block = nullptr;
  b->latch.store(lw_with_cls(0, REUSE_FIRST), RELEASE);
  tlist_init(&b->waiters);
  b->hash_key.store(hash_key_of(space, blk), RELEASE);
  b->hash_next.store(g->hash[bucket].load(RELAXED), RELAXED);
  g->hash[bucket].store(b, RELEASE);
  g->cached++;
  if (g->free_blks == 0) {
    // Held X while it waits, so that lookups of the same block queue on it.
    set_hold(b, LOCK_X, 1);
    wait_free_blk(g);
    b->block = static_cast<Block*>(need_thd()->hand_over);
    need_thd()->hand_over = nullptr;
    if (zeroed) *zeroed = false;
  } else {
    b->block = static_cast<Block*>(zeroed ? take_new_blk(g, zeroed) : take_free_blk(g));
  }
  set_hold(b, LOCK_NONE, 0);
  return b;
}

// The memory thread refills a group below its refill mark up to past its
// upper mark. A group of fewer than about a thousand blocks keeps both
// within a share of itself: marks of 128 and more would have the thread
// evict every unheld block of a small group each time one is taken.
int32_t refill_mark(const BuffGrp* g) {
  int32_t mark = g->low_mark >= 257 ? g->low_mark - 128 : 128;
  return std::min(mark, std::max(g->base_blks / 8, 1));
}
int32_t upper_mark(const BuffGrp* g) { return std::min(g->low_mark + 127, std::max(g->base_blks / 4, 2)); }

void wake_mem_thread(BuffGrp* g) {
  if (g->free_blks < g->low_mark && buff_mem_sleeping) sem_post(&buff_mem_sema);
}

bool buff_latched(const Buffer* b, LockT mode) {
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  pthread_mutex_lock(&g->mutex);
  int held = mode_of(b);
  pthread_mutex_unlock(&g->mutex);
  return mode == LOCK_X ? held == LOCK_X : held != LOCK_NONE;
}

void push_held(Buffer* b) {
  Thd* t = need_thd();
  if (t->held_num >= THD_HELD_MAX) qv_raise(ERR_SYSEX, err::MEM_ALLOC);
  t->held[t->held_num++] = HeldRes{HELD_BUFFER, b};
}

namespace {

// Whether new block areas are marked for huge pages at once: from the end
// of the start on (advise_huge_blk_areas).
std::atomic<bool> huge_advice{false};

void advise_huge(void* area, size_t bytes) {
  // A hint: refused where huge pages are off, and the area stays on small ones.
  if (area) madvise(area, bytes, MADV_HUGEPAGE);
}

}  // namespace

void* map_blk_area(size_t bytes) {
  constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
  // Over-mapped by a huge page and trimmed to a huge-page boundary: only
  // aligned 2 MB ranges can be given huge pages.
  void* raw = mmap(nullptr, bytes + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw), at = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (at > start) munmap(raw, at - start);
  if (start + HUGE_PAGE_BYTES > at) munmap(reinterpret_cast<void*>(at + bytes), start + HUGE_PAGE_BYTES - at);
  char* area = reinterpret_cast<char*>(at);
  // Marked for huge pages only once the server is open: a fault in a marked
  // area may wait for the kernel to compact memory into a huge page, and
  // the start's reads (the store records, the catalog) would wait for that
  // on a machine whose memory is fragmented. Before the mark the kernel
  // still gives huge pages where it has them free.
  if (huge_advice.load(std::memory_order_acquire)) advise_huge(area, bytes);
  // Not populated: a page is taken when a block first lands on it. Taking
  // the whole area at once costs seconds of every start where memory must
  // first be reclaimed or compacted into huge pages, mostly for blocks that
  // are never read; the free stack hands blocks out from the area's start,
  // so the touched memory grows with the cached data.
  return area;
}

void advise_huge_blk_areas() {
  if (huge_advice.exchange(true)) return;
  advise_huge(desc_area, desc_area_num * sizeof(Buffer));
  for (int i = 0; i < buff_grp_num; i++)
    advise_huge(buff_grps[i].area, static_cast<size_t>(buff_grps[i].base_blks) * g_blk_size);
}

void init_buff_mgr(int mb) {
  failed_buffs = 0;
  sem_init(&buff_mem_sema, 0, 0);
  list_init(&buff_head_list);
  buff_grp_num = g_cata_parti_num > 0 ? g_cata_parti_num : 1;
  buff_hash_size = static_cast<uint32_t>(mb) * 128;
  desc_area_num = static_cast<size_t>(mb) * 128;
  // Zero-filled, and taken page by page as the block memory is.
  desc_area = static_cast<Buffer*>(map_blk_area(desc_area_num * sizeof(Buffer)));
  buff_grp_div = make_fast_div(static_cast<uint32_t>(buff_grp_num));
  buff_hash_div = make_fast_div(buff_hash_size);
  buff_grps = static_cast<BuffGrp*>(aligned_alloc(alignof(BuffGrp), sizeof(BuffGrp) * buff_grp_num));
  if (!desc_area || !buff_grps) raise_mem_err(64);
  memset(static_cast<void*>(buff_grps), 0, sizeof(BuffGrp) * buff_grp_num);
  // Group mutexes are held for a few list operations: spinning briefly
  // before sleeping saves the futex round trip under contention.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  for (size_t i = 0; i < desc_area_num; i++) list_append(&buff_head_list, &desc_area[i].pool_link);
  int64_t grp_bytes = static_cast<int64_t>(mb) * 1048576 / buff_grp_num;
  int32_t blks = static_cast<int32_t>(grp_bytes / g_blk_size);
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_init(&g->mutex, &attr);
    g->total_blks = g->base_blks = blks;
    g->low_mark = blks / 10;
    g->hash = static_cast<std::atomic<Buffer*>*>(calloc(buff_hash_size, sizeof(std::atomic<Buffer*>)));
    if (!g->hash) raise_mem_err(64);
    list_init(&g->dirty_list);
    tlist_init(&g->blk_waiters);
    for (auto& l : g->lru) list_init(&l);
    void* area = map_blk_area(static_cast<size_t>(grp_bytes));
    if (!area) raise_mem_err(64);
    g->area = static_cast<char*>(area);
    if (!reserve_free(g, blks)) raise_mem_err(64);
    Wakeups none;
    for (int k = blks - 1; k >= 0; k--) give_blk(g, g->area + static_cast<int64_t>(k) * g_blk_size, none);
    // A fresh mapping reads as zeros: every block is ready for a new block.
    g->zeroed = g->free_blks;
  }
  pthread_mutexattr_destroy(&attr);
}

void exit_buff_mgr() {
  huge_advice.store(false);
  auto own = [](Buffer* b) { return b >= desc_area && b < desc_area + desc_area_num; };
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    for (uint32_t k = 0; k < buff_hash_size; k++) {
      for (Buffer* b = g->hash[k].load(RELAXED); b;) {
        Buffer* next = b->hash_next.load(RELAXED);
        if (!own(b)) free(b);
        b = next;
      }
    }
    free(g->hash);
    free(g->free_list);
    munmap(g->area, static_cast<int64_t>(g->base_blks) * g_blk_size);
    pthread_mutex_destroy(&g->mutex);
  }
  while (!list_empty(&buff_head_list)) {
    Buffer* b = from_pool(buff_head_list.next);
    list_remove(&b->pool_link);
    if (!own(b)) free(b);
  }
  if (desc_area) munmap(desc_area, desc_area_num * sizeof(Buffer));
  free(buff_grps);
  desc_area = nullptr;
  buff_grps = nullptr;
  buff_grp_num = 0;
  sem_destroy(&buff_mem_sema);
}

namespace {

// Read runs: a miss on the block after the thread's previous load in the
// same space is taken for a sequential scan, and the following missing
// blocks are loaded with it in one read, as a preload batch would.
constexpr int READ_RUN_MAX = 256;
thread_local int run_space = -1;
thread_local int64_t run_next = -1;

// Ends the load of a buffer claimed for a run: the claimer's hold goes, its
// waiters are granted, or it stays parked unheld with class 3. With nobody
// waiting that is one swap of the latch word (the buffer was parked when
// claimed).
void end_run_claim(Buffer* b, bool ok) {
  if (ok && fast_release(b, REUSE_FIRST)) return;
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  if (ok) {
    release_hold(g, b, REUSE_FIRST, wk);
  } else {
    fail_load(g, b, wk);
    wake_mem_thread(g);
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

// Claims (held X, as loading) the missing blocks that follow run[0]'s, up to
// 1 MB, within its chunk and datafile; stops at the first cached block.
// Only spare memory is taken: never a wait, never below a floor under the
// level where the memory thread refills the group (the low mark, or lower
// when the memory thread starts only below it: a floor above that level
// would cut every run short while the memory thread, seeing enough free
// blocks, stays idle).
int claim_run(Buffer** run) {
  int space = run[0]->space_id, blk = static_cast<int>(run[0]->blk_no);
  int per_chunk = blks_per_chunk();
  int limit = std::min({READ_RUN_MAX, (1 << 20) / g_blk_size, per_chunk - blk % per_chunk,
                        blks_in_file(space, blk)});
  int n = 1;
  bool refill = false;
  try {
    for (; n < limit; n++) {
      uint32_t bucket;
      BuffGrp* g = buff_group(space, blk + n, &bucket);
      pthread_mutex_lock(&g->mutex);
      int32_t mark = refill_mark(g);
      if (g->free_blks <= std::min(g->low_mark, mark / 2) || !tlist_empty(&g->blk_waiters) ||
          find_buff(g, bucket, space, blk + n)) {
        pthread_mutex_unlock(&g->mutex);
        break;
      }
      Buffer* b = alloc_free_buff(g, bucket, space, blk + n);
      set_hold(b, LOCK_X, 1);
      // Parked at once, held: the eviction pass passes it by until it is
      // loaded and released, and that release needs no mutex.
      lru_append(g, b);
      g->reads++;
      t_piece_reads++;
      refill = refill || g->free_blks < mark;
      pthread_mutex_unlock(&g->mutex);
      run[n] = b;
    }
  } catch (QVEx&) {
    // No descriptor (alloc_free_buff unlocked the group): the claims end as
    // failed loads, the caller's own buffer with them, and the error goes on.
    for (int i = n - 1; i >= 0; i--) end_run_claim(run[i], false);
    throw;
  }
  if (refill && buff_mem_sleeping) sem_post(&buff_mem_sema);
  return n;
}

// Loads b (held X by the caller, not raw), with the blocks after it when the
// thread scans sequentially. The result is b's.
bool load_run(Buffer* b) {
  Buffer* run[READ_RUN_MAX];
  bool ok[READ_RUN_MAX];
  run[0] = b;
  int n = b->space_id == run_space && b->blk_no == run_next ? claim_run(run) : 1;
  run_space = b->space_id;
  run_next = int64_t{b->blk_no} + n;
  if (n == 1) return read_buff(b, false);
  read_buff_run(run, n, ok);
  for (int i = 1; i < n; i++) end_run_claim(run[i], ok[i]);
  return ok[0];
}

}  // namespace

Buffer* lock_space_buff(int space, SpaceBlkNo blk, LockT mode, int flags) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  count_lookup();
  if (flags & BUF_NEW) mode = LOCK_X;
  Buffer* b = fast_hold(g, bucket, space, blk, mode);
  if (b) {
    if (flags & BUF_NEW) memset(b->block, 0, g_blk_size);
    if (!(flags & BUF_NOSTACK)) push_held(b);
    return b;
  }
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  b = find_buff(g, bucket, space, blk);
  if (b) {
    if (!try_hold(g, b, mode)) {
      if (!wait_latch(g, b, mode)) return nullptr;
    } else {
      pthread_mutex_unlock(&g->mutex);
    }
    // A new block may be cached already (read ahead by a scan, or left from
    // an earlier use of its chunk): its old bytes are not its content.
    if (flags & BUF_NEW) memset(b->block, 0, g_blk_size);
    goto granted;
  }
  if (flags & BUF_NEW) {
    bool zeroed;
    b = alloc_free_buff(g, bucket, space, blk, &zeroed);
    set_hold(b, LOCK_X, 1);
    mark_dirty(g, b);
    wake_mem_thread(g);
    pthread_mutex_unlock(&g->mutex);
    if (!zeroed) memset(b->block, 0, g_blk_size);
  } else {
    b = alloc_free_buff(g, bucket, space, blk);
    set_hold(b, LOCK_X, 1);
    g->reads++;
    t_piece_reads++;
    pthread_mutex_unlock(&g->mutex);
    bool ok = flags & BUF_RAW ? read_buff(b, true) : load_run(b);
    pthread_mutex_lock(&g->mutex);
    if (!ok) {
      fail_load(g, b, wk);
      wake_mem_thread(g);
      pthread_mutex_unlock(&g->mutex);
      wk.post();
      return nullptr;
    }
    set_hold(b, mode, 1);
    if (mode == LOCK_X)
      mark_dirty(g, b);
    else
      grant_waiters(g, b, wk);
    wake_mem_thread(g);
    pthread_mutex_unlock(&g->mutex);
  }
granted:
  if (!(flags & BUF_NOSTACK)) push_held(b);
  wk.post();
  return b;
}

Buffer* lock_cached_space_buff(int space, SpaceBlkNo blk, LockT mode) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  count_lookup();
  Buffer* b = fast_hold(g, bucket, space, blk, mode);
  if (b) {
    push_held(b);
    return b;
  }
  pthread_mutex_lock(&g->mutex);
  b = find_buff(g, bucket, space, blk);
  if (!b) {
    pthread_mutex_unlock(&g->mutex);
    return nullptr;
  }
  if (!try_hold(g, b, mode)) {
    if (!wait_latch(g, b, mode)) return nullptr;
  } else {
    pthread_mutex_unlock(&g->mutex);
  }
  push_held(b);
  return b;
}

// Reads the descriptor's image pointer and, for the row stage, a slot word
// of the image without a latch: both only aim a prefetch, which never
// faults, so a descriptor recycled or an image changed meanwhile only
// misdirects the hint. Hence no sanitizer looks at these reads.
__attribute__((no_sanitize("thread"))) void prefetch_space_buff(int space, SpaceBlkNo blk, int slot, bool row) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  uint64_t key = hash_key_of(space, blk);
  Buffer* b = g->hash[bucket].load(ACQUIRE);
  for (int steps = 0; b && b->hash_key.load(ACQUIRE) != key; steps++) {
    if (steps == 16) return;
    b = b->hash_next.load(ACQUIRE);
  }
  if (!b) return;
  const char* img = reinterpret_cast<const char*>(__atomic_load_n(&b->block, __ATOMIC_RELAXED));
  if (!img || slot < 0 || 4 * (slot + 1) > g_blk_size) return;
  const char* slot_at = img + g_blk_size - 4 * (slot + 1);
  if (!row) {
    __builtin_prefetch(img);
    __builtin_prefetch(slot_at);
    return;
  }
  // A plain load, not a memcpy a sanitizer's interceptor would see.
  uint32_t w = __atomic_load_n(reinterpret_cast<const uint32_t*>(slot_at), __ATOMIC_RELAXED);
  if (slot_off(w) < g_blk_size) __builtin_prefetch(img + slot_off(w));
}

bool check_buff_ischg(int space, SpaceBlkNo blk, LockT, uint64_t lsn) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  pthread_mutex_lock(&g->mutex);
  Buffer* b = find_buff(g, bucket, space, blk);
  bool chg = b && b->block && blk_lsn(b->block) != lsn;
  pthread_mutex_unlock(&g->mutex);
  return chg;
}

namespace {

// The backup mark after an X hold: set, or cleared (unmark). An X hold is
// the only one, and the image is the holder's until released.
void set_backup_mark(Buffer* b, bool unmark) {
  if (g_node_num > 2 || mode_of(b) != LOCK_X) return;
  if (unmark) blk_bytes(b->block)[BLK_KIND] &= static_cast<uint8_t>(~BLK_BACKUP_MARK);
  else
    blk_bytes(b->block)[BLK_KIND] |= BLK_BACKUP_MARK;
}

}  // namespace

int chg_buff_lock(Buffer* b, LockT mode) {
  uint32_t bucket;
  bool dirty;
  if (mode == LOCK_S) set_backup_mark(b, false);
  if (fast_convert(b, mode, &dirty)) {
    // X on a clean block: onto the dirty list before the caller changes it.
    if (!dirty) {
      BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
      pthread_mutex_lock(&g->mutex);
      mark_dirty(g, b);
      pthread_mutex_unlock(&g->mutex);
    }
    return 0;
  }
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  uint32_t w = lw_load(b);
  int held = lw_mode(w);
  QV_ASSERT(held != LOCK_NONE && lw_holders(w) > 0);
  if (held == LOCK_S && mode == LOCK_X) {
    // Alone: X at once. Otherwise the hold goes and the request queues; the
    // last other holder's release then comes through the mutex.
    bool alone = false;
    lw_update(b, [&](uint32_t v) {
      alone = lw_holders(v) == 1;
      return alone ? lw_with_mode(v, LOCK_X) : (v - 1) | LW_WAITERS;
    });
    if (!alone) {
      wait_latch(g, b, LOCK_X);
      return 1;
    }
    mark_dirty(g, b);
  } else if (held == LOCK_X && mode == LOCK_S) {
    set_hold(b, LOCK_S, 1);
    grant_waiters(g, b, wk);
  } else {
    reg_sys_trace("CHGERR", "chang buff lock except space_id:%d,blk_sn:%d,state:%d,ref:%d", b->space_id,
                  b->blk_no, b->state, lw_holders(w));
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
  return 0;
}

namespace {

void release_latch(Buffer* b, BuffReuse cls, bool unmark) {
  if (!b) return;
  if (!pop_held(need_thd(), b)) {
    reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", b->space_id, b->blk_no);
    return;
  }
  // Not every caller that changes a block says so: any X hold may have.
  set_backup_mark(b, unmark);
  if (fast_release(b, cls)) return;
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  uint32_t w = lw_update(b, [cls](uint32_t v) { return lw_with_cls(v, cls); });
  QV_ASSERT(lw_mode(w) != LOCK_NONE && lw_holders(w) > 0);
  release_hold(g, b, cls, wk);
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

}  // namespace

void unlock_buff(Buffer* b, BuffReuse cls) { release_latch(b, cls, false); }

void unlock_buff_unmark(Buffer* b, BuffReuse cls) { release_latch(b, cls, true); }

void unlock_buff_wt(Buffer* b, BuffReuse cls) {
  if (!b) return;
  // A new database is written and synced whole at the end of its creation.
  if (making_new_db()) return release_latch(b, cls, false);
  if (!pop_held(need_thd(), b)) {
    reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", b->space_id, b->blk_no);
    return;
  }
  uint32_t bucket;
  bool redo_refused = false, write_failed = false;
  int write_err = 0;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  if (mode_of(b) == LOCK_X) {
    if (g_node_num <= 2) blk_bytes(b->block)[BLK_KIND] |= BLK_BACKUP_MARK;
    // Write-ahead: without its redo on disk the block is not written, and
    // stays dirty; the latch is released before the error goes on. The block
    // stays on the dirty list until written, so that a checkpoint meanwhile
    // waits for the write rather than passing the block by; so does a block
    // whose write failed.
    try {
      if (b->lsn) flush_redo_log(b->lsn);
    } catch (QVEx&) {
      redo_refused = true;
    }
    if (!redo_refused) {
      if (g_block_data_crc) block_crc(b->block);
      int dw_slot = -1;
      DwBlock d{b->space_id, b->blk_no, b->block};
      if ((dblwr_covers(b->space_id) && !save_dblwr(&d, 1, &dw_slot)) ||
          !write_blk(b->space_id, b->blk_no, b->block, g_blk_size)) {
        write_failed = true;
        write_err = errno;
      }
      end_dblwr(dw_slot, !write_failed);
    }
  }
  int space = b->space_id;
  SpaceBlkNo blk = b->blk_no;
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  lw_update(b, [cls](uint32_t v) { return lw_with_cls(v, cls); });
  if (mode_of(b) == LOCK_X) {
    if (write_failed) note_failed(b);
    else if (!redo_refused) {
      forget_dirty(g, b);
      settle_failed(b);
    }
  }
  release_hold(g, b, cls, wk);
  pthread_mutex_unlock(&g->mutex);
  wk.post();
  if (redo_refused) qv_raise0();
  if (write_failed) raise_write_failed(space, blk, write_err);
}

void nochk_unlock_buff(Buffer* b, BuffReuse cls) {
  if (fast_release(b, cls, true)) return;
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  release_hold(g, b, cls, wk);
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

void on_buff_wb_end(Buffer* b) {
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  b->tick = sys_clock;
  settle_failed(b);
  bool free_after = b->state & BS_FREE_AFTER_WRITE;
  b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
  drop_hold(b);
  uint32_t n = lw_load(b);
  // Still held: the last holder's release parks it. A buffer taken for
  // eviction is off its list, so nobody takes a hold without the mutex.
  if (lw_holders(n) != 0) {
  } else if (!tlist_empty(&b->waiters)) {
    grant_waiters(g, b, wk);
  } else if (free_after) {
    drop_buff(g, b, wk);
  } else {
    lru_append(g, b);
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

void on_buff_wb_refused(Buffer* b) {
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  // Never dropped, even when the memory thread asked for it: the change is
  // written once the redo is, or lost with the process.
  b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
  mark_dirty(g, b);
  drop_hold(b);
  if (buff_holders(b) == 0) {
    if (!tlist_empty(&b->waiters)) grant_waiters(g, b, wk);
    else lru_append(g, b);
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

void on_buff_wb_failed(Buffer* b) {
  // An offline space's change is kept in the redo log from the saved
  // recovery start on; held here it would be written at no time and count
  // against every checkpoint.
  if (space_media_failed(b->space_id)) {
    on_buff_wb_end(b);
    return;
  }
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  // The block was not changed while written (the write held it S): its
  // tick is still that of its first change. It goes back at the head of its
  // list, where a checkpoint's pass stops at the first block younger than
  // its clock; a block taken from behind older ones (by block range or for
  // eviction) takes the head's tick, so that the pass does not stop at it
  // short of the older blocks behind it. An earlier tick only flushes it
  // sooner.
  b->state &= ~(BS_FREE_AFTER_WRITE | BS_WRITING);
  note_failed(b);
  if (!(b->state & BS_DIRTY)) {
    if (g->dirty_list.next != &g->dirty_list) {
      const Buffer* head =
          reinterpret_cast<const Buffer*>(reinterpret_cast<const char*>(g->dirty_list.next) - offsetof(Buffer, dirty_link));
      if (static_cast<int32_t>(head->tick - b->tick) < 0) b->tick = head->tick;
    }
    b->state |= BS_DIRTY;
    b->latch.fetch_or(LW_DIRTY, ACQ_REL);
    dl_push_front(&g->dirty_list, &b->dirty_link);
    g->dirty++;
  }
  drop_hold(b);
  if (buff_holders(b) == 0) {
    if (!tlist_empty(&b->waiters)) grant_waiters(g, b, wk);
    else lru_append(g, b);
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

int64_t failed_write_buffs() { return failed_buffs.load(std::memory_order_relaxed); }

void yield_buff(int space, SpaceBlkNo blk) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  Wakeups wk;
  pthread_mutex_lock(&g->mutex);
  for (;;) {
    Buffer* b = find_buff(g, bucket, space, blk);
    if (!b) break;
    // Off its list first, so that no shared hit gets in. A hold or a wait
    // seen afterwards is a flusher's (which waits out an X holder) or a
    // write's: both end by themselves, and the block goes once they did.
    lru_remove(g, b);
    if (buff_holders(b) == 0 && tlist_empty(&b->waiters) && !(b->state & (BS_WRITING | BS_FREE_AFTER_WRITE))) {
      drop_buff(g, b, wk);
      break;
    }
    pthread_mutex_unlock(&g->mutex);
    usleep(100);
    pthread_mutex_lock(&g->mutex);
  }
  pthread_mutex_unlock(&g->mutex);
  wk.post();
}

void clr_buff_dirty(Buffer* b) {
  QV_ASSERT(buff_latched(b, LOCK_S));
  uint32_t bucket;
  BuffGrp* g = buff_group(b->space_id, b->blk_no, &bucket);
  pthread_mutex_lock(&g->mutex);
  if ((b->state & (BS_DIRTY | BS_FREE_AFTER_WRITE | BS_WRITING)) == BS_DIRTY) {
    forget_dirty(g, b);
    settle_failed(b);
  }
  pthread_mutex_unlock(&g->mutex);
}

void clr_buff_dirty(int space, SpaceBlkNo blk) {
  uint32_t bucket;
  BuffGrp* g = buff_group(space, blk, &bucket);
  pthread_mutex_lock(&g->mutex);
  Buffer* b = find_buff(g, bucket, space, blk);
  if (b && (b->state & (BS_DIRTY | BS_FREE_AFTER_WRITE | BS_WRITING)) == BS_DIRTY) {
    forget_dirty(g, b);
    settle_failed(b);
  }
  pthread_mutex_unlock(&g->mutex);
}

namespace {

// Whether mem is block memory of g's own area rather than borrowed.
bool own_blk(const BuffGrp* g, const void* mem) {
  auto* p = static_cast<const char*>(mem);
  return p >= g->area && p < g->area + static_cast<int64_t>(g->base_blks) * g_blk_size;
}

// A borrowed block taken off g's free stack (its zero-filled part kept in
// front), or null.
void* take_borrowed_free(BuffGrp* g) {
  for (int32_t i = g->free_blks - 1; i >= 0; i--) {
    void* mem = g->free_list[i];
    if (own_blk(g, mem)) continue;
    if (i < g->zeroed) {
      g->free_list[i] = g->free_list[--g->zeroed];
      i = g->zeroed;
    }
    g->free_list[i] = g->free_list[--g->free_blks];
    return mem;
  }
  return nullptr;
}

// The memory of a clean, unheld, parked buffer on borrowed memory, dropped
// from the cache; null when there is none. Taking it off its list first
// keeps shared hits out; one held meanwhile stays.
void* drop_borrowed_clean(BuffGrp* g) {
  for (BufLink& h : g->lru) {
    for (BufLink* l = h.next; l != &h; l = l->next) {
      Buffer* b = from_lru(l);
      if (own_blk(g, b->block) || (b->state & (BS_DIRTY | BS_WRITING | BS_FREE_AFTER_WRITE)) ||
          !tlist_empty(&b->waiters))
        continue;
      uint32_t w = b->latch.load(RELAXED);
      bool unheld = true;
      do {
        unheld = lw_holders(w) == 0 && !(w & LW_DIRTY);
      } while (unheld && !b->latch.compare_exchange_weak(w, w & ~(LW_ON_LRU | LW_REF), ACQ_REL, RELAXED));
      if (!unheld) continue;
      list_remove(&b->lru_link);
      g->on_lru--;
      return forget_buff(g, b);
    }
  }
  return nullptr;
}

}  // namespace

void* shrink_buff_mem() {
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    void* mem = nullptr;
    if (g->total_blks > g->base_blks) {
      mem = take_borrowed_free(g);
      if (!mem) mem = drop_borrowed_clean(g);
    }
    if (mem) {
      g->total_blks--;
      wake_mem_thread(g);
    }
    pthread_mutex_unlock(&g->mutex);
    if (mem) return mem;
  }
  return nullptr;
}

void give_back_lent_buffs() {
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    // Free borrowed blocks only down to the upper mark, so that the memory
    // thread does not borrow them again at once.
    while (g->total_blks > g->base_blks) {
      void* mem = g->free_blks > upper_mark(g) ? take_borrowed_free(g) : nullptr;
      if (!mem) mem = drop_borrowed_clean(g);
      if (!mem) break;
      g->total_blks--;
      return_sga_blk(mem);
    }
    pthread_mutex_unlock(&g->mutex);
  }
}

void give_back_lent_after_piece() {
  int64_t n = t_piece_reads;
  t_piece_reads = 0;
  if (n * g_blk_size >= PIECE_READ_BYTES && lent_sga_num() > 0) give_back_lent_buffs();
}

void get_buffer_info(int& total, int& free, int& dirty, int& lru) {
  total = free = dirty = lru = 0;
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    total += g->total_blks;
    free += g->free_blks;
    dirty += g->dirty;
    lru += g->on_lru;
    pthread_mutex_unlock(&g->mutex);
  }
}

uint64_t get_buff_rn() {
  uint64_t n = 0;
  for (auto& c : lookup_counts) n += c.n.load(RELAXED);
  return n;
}

namespace {

// One eviction pass over g: at most 10 buffers and 30 list visits. A buffer
// held, or released since it was parked, is parked again where a release now
// would park it. Returns the buffers taken.
int evict_pass(BuffGrp* g, Wakeups& wk) {
  int taken = 0;
  // Dirty buffers are written together once the walk ends: their
  // double-write entries share one sync.
  Buffer* dirty[10];
  int dirty_num = 0;
  WbClaim claim;
  for (int visits = 0; visits < 30 && taken < 10; visits++) {
    BufLink* h = &g->lru[g->lru_cursor];
    if (list_empty(h)) {
      g->lru_cursor = (g->lru_cursor + 1) % LRU_LISTS;
      continue;
    }
    Buffer* b = from_lru(h->next);
    bool writing = b->state & (BS_WRITING | BS_FREE_AFTER_WRITE);
    if (!lru_claim(g, b, writing ? 1 : 0)) {
      lru_move(g, b, -1);
      continue;
    }
    taken++;
    if (writing) {
      b->state |= BS_FREE_AFTER_WRITE;  // the write's end frees it
    } else if (b->state & BS_DIRTY) {
      b->state |= BS_FREE_AFTER_WRITE;
      // Claimed unheld and off its list: nothing takes a hold meanwhile.
      take_write_hold(b);
      open_wb_claim(claim);
      forget_dirty(g, b);
      b->state |= BS_WRITING;
      g->writes++;
      dirty[dirty_num++] = b;
    } else {
      drop_buff(g, b, wk);
    }
  }
  if (dirty_num > 0) {
    pthread_mutex_unlock(&g->mutex);
    int refused = write_buffs(dirty, dirty_num, false);
    close_wb_claim(claim);
    pthread_mutex_lock(&g->mutex);
    taken -= refused;  // redo refused: those stay
  }
  return taken;
}

}  // namespace

// The memory thread's wait when it finds nothing to do; work posts it.
constexpr long kMemIdleWaitMs = 100;

bool buff_mem_pass() {
  bool worked = false;
  Thd* t = curr_thd();
  if (t) {
    t->loop_num++;
    set_wait_state(t, WAIT_RUNNING);
  }
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    int lower = refill_mark(g);
    int upper = upper_mark(g);
    Wakeups wk;
    pthread_mutex_lock(&g->mutex);
    if (g->free_blks >= lower) {
      if (fill_zero_reserve(g, wk) > 0) worked = true;
      pthread_mutex_unlock(&g->mutex);
      wk.post();
      continue;
    }
    // Below the mark, work is what was borrowed or evicted: a group that
    // can do neither (a shortage of the work-area pool, every block held)
    // leaves the thread to its idle wait instead of a busy loop that would
    // also keep it from seeing its stop.
    for (;;) {
      bool got = false;
      if (g_ena_share_sga) {
        for (int k = 0; k < 10 && g->free_blks <= upper; k++) {
          if (!reserve_free(g, g->total_blks + 1)) break;
          void* mem = borrow_sga_blk();
          if (!mem) break;
          g->total_blks++;
          give_blk(g, mem, wk);
          got = worked = true;
        }
        if (g->free_blks > upper) break;
      }
      if (!got && evict_pass(g, wk) == 0) break;
      worked = true;
      if (g->free_blks > upper) break;
      pthread_mutex_unlock(&g->mutex);
      wk.post();
      pthread_mutex_lock(&g->mutex);
    }
    if (fill_zero_reserve(g, wk) > 0) worked = true;
    pthread_mutex_unlock(&g->mutex);
    wk.post();
  }
  return worked;
}

void buff_mem_maintd() {
  buff_mem_stopped = false;
  for (;;) {
    if (buff_mem_pass()) continue;
    Thd* t = curr_thd();
    // Announced before a last look: a thread that changed a group after
    // that look finds the flag set and posts, so the long wait below never
    // sleeps through work.
    buff_mem_sleeping = true;
    if (buff_mem_pass()) {
      buff_mem_sleeping = false;
      continue;
    }
    if (t) set_wait_state(t, WAIT_SLEEPING);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += kMemIdleWaitMs * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    sem_timedwait(&buff_mem_sema, &ts);
    buff_mem_sleeping = false;
    if (buff_mem_stop) break;
  }
  buff_mem_stopped = true;
}
