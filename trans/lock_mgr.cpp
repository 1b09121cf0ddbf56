// The local lock manager: the hashed lock table under striped mutexes, owner
// records shared with the transactions, FIFO waiter queues served strictly in
// order, conversions queued at the head, timed and untimed waits on the
// thread's semaphore, waits for a release, and the abort of a waiting thread.
// Items and owners are recycled through capped free lists.
#include "trans/lock_mgr.h"
#include "trans/lock_table.h"

#include <errno.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "server/dlist.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/lock_wait.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "trans/trans_ctl.h"
#include "trans/dlock.h"
#include "trans/glock.h"
#include "trans/trans_deps.h"
#include "trans/transaction.h"
#include "trans/tx.h"

ThdLink lock_wait_list = {&lock_wait_list, &lock_wait_list};
int32_t lock_wait_n = 0;
pthread_mutex_t wait_que_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
std::atomic<uint64_t> dead_lock_n{0};

namespace lockt {

constexpr int kStripeMax = 64;
constexpr int kFreeCap = 2000;
constexpr uint32_t kLockMemChunk = 1024 * 1024;
constexpr uint64_t kHashPrime = 1048583;

// A bucket head on a cache line of its own: the items of locks with
// neighbouring ids (the stores of different tables) are linked and unlinked
// by different threads at once.
struct alignas(64) Bucket {
  MemLink head;
};
Bucket* lock_table = nullptr;  // lock_tab_size bucket heads
uint32_t lock_tab_size = 0;
int lock_para_num = 0;

// Records freed under a stripe are kept for that stripe's next requests: the
// common lock and unlock then take no free-list mutex. Beyond kStripeKeep of
// a kind they go to the shared caches.
constexpr int kStripeKeep = 32;

// A stripe's mutex with what it guards beside its buckets, one cache line
// apart from the next stripe's so that threads on different stripes share
// nothing. The counters are read without the mutex (statistics).
struct alignas(64) Stripe {
  pthread_mutex_t mutex;
  MemLink items;   // kept free LockItem::bucket_link
  MemLink owners;  // kept free LockOwner::item_link
  int item_n;
  int owner_n;
  std::atomic<int32_t> granted_n[LOCK_MODE_NUM];  // owners per mode, index mode - 1
  std::atomic<int64_t> req_n;                     // requests that reached the table
};
Stripe stripes[kStripeMax];
BinMem lock_mem_ctx;  // locked; items and owners

// Free items through bucket_link, free owners through item_link; oldest first.
// A bounded cache of freed records, oldest first, under its own mutex.
struct FreeCache {
  MemLink list;
  int n;
  pthread_mutex_t spin;
  // The oldest cached record's link, or null.
  MemLink* take() {
    MemLink* l = nullptr;
    pthread_mutex_lock(&spin);
    if (list.next != &list) {
      l = list.next;
      dl_remove(l);
      --n;
    }
    pthread_mutex_unlock(&spin);
    return l;
  }
  // Keeps the record behind l unless the cache is full; false: free it.
  bool keep(MemLink* l, int cap) {
    pthread_mutex_lock(&spin);
    bool kept = n < cap;
    if (kept) {
      dl_push_back(&list, l);
      ++n;
    }
    pthread_mutex_unlock(&spin);
    return kept;
  }
  void reset() {
    dl_init(&list);
    n = 0;
  }
};
FreeCache free_items{{}, 0, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP};
FreeCache free_owners{{}, 0, PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP};


// Items and owners each start a cache line and share none with another
// record: the locks of different threads' stores are changed at once. The
// context's own block address sits in the word before the record.
constexpr uintptr_t kLine = 64;
void* alloc_record(size_t size) {
  auto raw = static_cast<char*>(mc_alloc(&lock_mem_ctx.head, size + kLine + sizeof(void*)));
  uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kLine - 1) & ~(kLine - 1);
  reinterpret_cast<void**>(at)[-1] = raw;
  return reinterpret_cast<void*>(at);
}
void free_record(void* rec) { mc_free(static_cast<void**>(rec)[-1]); }

uint32_t bucket_of(uint64_t id) { return lock_hash(id, lock_tab_size); }
Stripe* stripe_rec(uint32_t bucket) { return &stripes[bucket % lock_para_num]; }
pthread_mutex_t* stripe_of(uint32_t bucket) { return &stripe_rec(bucket)->mutex; }

LockItem* find_lock_item(uint32_t bucket, uint64_t id) {
  MemLink* head = &lock_table[bucket].head;
  for (MemLink* l = head->next; l != head; l = l->next)
    if (item_of_bucket(l)->id == id) return item_of_bucket(l);
  return nullptr;
}

// Counters changed only under the stripe: a plain read and write, no locked
// instruction.
template <class T>
void bump(std::atomic<T>& n, T by) { n.store(n.load(std::memory_order_relaxed) + by, std::memory_order_relaxed); }

void count_request(uint32_t bucket) { bump<int64_t>(stripe_rec(bucket)->req_n, 1); }

Stripe* stripe_of_id(uint64_t id) { return stripe_rec(bucket_of(id)); }

MemLink* take_kept(MemLink* list, int& n) {
  if (list->next == list) return nullptr;
  MemLink* l = list->next;
  dl_remove(l);
  --n;
  return l;
}

bool keep_here(MemLink* list, int& n, MemLink* l) {
  if (n >= kStripeKeep) return false;
  dl_push_back(list, l);
  ++n;
  return true;
}

// REQUIRES: the stripe of bucket.
LockItem* make_lock_item(uint32_t bucket, uint64_t id) {
  Stripe* sf = stripe_rec(bucket);
  MemLink* cached = take_kept(&sf->items, sf->item_n);
  if (!cached) cached = free_items.take();
  LockItem* item = cached ? item_of_bucket(cached) : nullptr;
  if (!item) item = static_cast<LockItem*>(alloc_record(sizeof(LockItem)));
  *item = LockItem{};
  item->id = id;
  link_init(&item->waiters);
  link_init(&item->owners);
  link_tail(&lock_table[bucket].head, &item->bucket_link);
  return item;
}

// REQUIRES: the item's stripe; the item is off its bucket.
void free_lock_item(LockItem* item) {
  Stripe* sf = stripe_of_id(item->id);
  if (keep_here(&sf->items, sf->item_n, &item->bucket_link)) return;
  if (!free_items.keep(&item->bucket_link, kFreeCap)) free_record(item);
}

// REQUIRES: the item's stripe.
LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, LockT mode) {
  Stripe* sf = stripe_of_id(item->id);
  MemLink* cached = take_kept(&sf->owners, sf->owner_n);
  if (!cached) cached = free_owners.take();
  LockOwner* o = cached ? owner_of_item(cached) : nullptr;
  if (!o) o = static_cast<LockOwner*>(alloc_record(sizeof(LockOwner)));
  *o = LockOwner{};
  o->item = item;
  o->mode = mode;
  o->trans = trans;
  return o;
}

// REQUIRES: the stripe of o's item; o is off the item's owners.
void free_lock_owner(LockOwner* o) {
  Stripe* sf = stripe_of_id(o->item->id);
  if (keep_here(&sf->owners, sf->owner_n, &o->item_link)) return;
  if (!free_owners.keep(&o->item_link, kFreeCap)) free_record(o);
}

void count_up(LockItem* item, LockT m) {
  ++item->granted[m - 1];
  bump<int32_t>(stripe_of_id(item->id)->granted_n[m - 1], 1);
}
void count_down(LockItem* item, LockT m) {
  --item->granted[m - 1];
  bump<int32_t>(stripe_of_id(item->id)->granted_n[m - 1], -1);
}

bool fits(const LockItem* item, LockT m) {
  for (int k = 1; k <= LOCK_MODE_NUM; ++k)
    if (item->granted[k - 1] && !lock_compatible(k, m)) return false;
  return true;
}

bool sole_owner(const LockItem* item, const LockOwner* o) {
  return item->owners.next == &o->item_link && item->owners.prev == &o->item_link;
}

// The lock paths take the operation mutex bare, as before the analysis
// knew it: nothing in these short sections can raise.
void link_to_trans(LockOwner* o) {
  TransCtl* t = o->trans;
  trans_op_lock_of(t).lock();
  link_tail(&t->owners, &o->trans_link);
  ++t->owner_num;
  owner_index_add(t->owner_index, o->item->id, o);
  trans_op_lock_of(t).unlock();
}
// slot: o's place in the transaction's index (owner_index_slot).
void take_off_trans(TransCtl* t, LockOwner* o, int slot) QV_REQUIRES(trans_op_lock_of(t)) {
  unlink(&o->trans_link);
  --t->owner_num;
  owner_index_erase(t->owner_index, slot, list_empty(&t->owners));
}
void take_off_trans(TransCtl* t, LockOwner* o) QV_REQUIRES(trans_op_lock_of(t)) {
  take_off_trans(t, o, owner_index_slot(t->owner_index, o->item->id));
}
void unlink_from_trans(LockOwner* o) {
  trans_op_lock_of(o->trans).lock();
  take_off_trans(o->trans, o);
  trans_op_lock_of(o->trans).unlock();
}

// Links a granted owner (new or converted) into its item and transaction.
void attach_owner(LockItem* item, LockOwner* o) {
  count_up(item, o->mode);
  link_tail(&item->owners, &o->item_link);
  link_to_trans(o);
}

// Wakes a thread in wait state s taken off a queue: a timed waiter at once,
// the others once the stripe is released (through woken).
void wake_dequeued(Thd* t, WaitState s, Woken& woken) {
  if (untimed_wait(s)) {
    link_tail(&woken.head, &t->lock_item_link);
  } else {
    set_wait_obj(t, 0);
    set_state(t, WAIT_RUNNING);
    sem_post(&t->wait_sema);
  }
}

// Wakes a thread taken off a queue, its request done.
void wake_thread(Thd* t, Woken& woken) {
  t->lock_req_mode = LOCK_NONE;
  t->lock_wait_item = nullptr;
  if (t->dlock_reported) {
    cancel_gdl_check(t->os_tid);
    t->dlock_reported = 0;
  }
  wake_dequeued(t, get_state(t), woken);
}

// Grants queued threads strictly in order while the head fits.
void wakeup_lwaiters(LockItem* item, Woken& woken) {
  while (!list_empty(&item->waiters)) {
    Thd* t = thd_of_item(item->waiters.next);
    LockT m = t->lock_req_mode;
    if (!fits(item, m)) break;
    unlink(&t->lock_item_link);
    WaitState s = get_state(t);
    if (s == WAIT_LOCK || s == WAIT_LOCK_TIMED) {
      LockOwner* o = t->lock_conv_owner;
      t->lock_conv_owner = nullptr;
      if (o) o->mode = m;  // the old mode is not merged back
      else o = make_lock_owner(t->curr_trans, item, m);
      attach_owner(item, o);
    }
    wake_thread(t, woken);
  }
}

void free_item_if_idle(LockItem* item) {
  if (!list_empty(&item->owners) || !list_empty(&item->waiters)) return;
  if (item->id & LOCK_GLOBAL_BIT) {
    // A global item is the node's cache of grants: it stays while any is held.
    if (item->g_granted) return;
    revert_all_glocks(item);
  }
  unlink(&item->bucket_link);
  free_lock_item(item);
}

// Takes a queued thread out of its item's queue without a grant.
void dequeue_waiter(Thd* t, LockItem* item, Woken& woken) {
  bool global = item->id & LOCK_GLOBAL_BIT;
  if (global) cancel_glock_req(item, t);
  unlink(&t->lock_item_link);
  if (t->lock_conv_owner) {
    free_lock_owner(t->lock_conv_owner);
    t->lock_conv_owner = nullptr;
  }
  if (global) wakeup_gwaiters(item, woken);
  else wakeup_lwaiters(item, woken);
  t->lock_req_mode = LOCK_NONE;
  t->lock_wait_item = nullptr;
  if (t->dlock_reported) {
    cancel_gdl_check(t->os_tid);
    t->dlock_reported = 0;
  }
  free_item_if_idle(item);
}

void queue_waiter(Thd* t, LockItem* item, LockT m, LockOwner* conv, WaitState state) {
  __atomic_store_n(&t->intr_code, 0, __ATOMIC_RELEASE);
  t->dlock_reported = 0;
  t->lock_wait_item = item;
  t->lock_req_mode = m;
  t->lock_conv_owner = conv;
  t->lock_wait_start = get_sys_time();
  if (conv) link_front(&item->waiters, &t->lock_item_link);
  else link_tail(&item->waiters, &t->lock_item_link);
  set_wait_obj(t, item->id);
  set_state(t, state);
}

void join_lock_wait_queue(Thd* t) {
  pthread_mutex_lock(&wait_que_lock);
  link_tail(&lock_wait_list, &t->lock_wait_link);
  ++lock_wait_n;
  pthread_mutex_unlock(&wait_que_lock);
}
void leave_lock_wait_queue(Thd* t) {
  pthread_mutex_lock(&wait_que_lock);
  unlink(&t->lock_wait_link);
  --lock_wait_n;
  pthread_mutex_unlock(&wait_que_lock);
}

// Waits for a queued thread's grant or wake-up. Called with the stripe held
// (released here, then `woken` posted). Returns false when the thread left
// the queue itself: time-out, or an interrupt set without an abort.
// A stray post (a kill racing a grant) never ends the wait early: the thread
// re-checks its queue link under the stripe.
bool wait_in_queue(Thd* t, pthread_mutex_t* stripe, MutexGuard& guard, Woken& woken, int timeout_ms) {
  guard.release();
  woken.post();
  join_lock_wait_queue(t);
  TaskWaitScope pool_wait;
  timespec deadline{};
  bool timed = timeout_ms > 0;
  if (timed) {
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  bool granted = true;
  // A short-term lock (a store's rows lock, held across one row insert)
  // passes strictly in queue order: a queued thread that sleeps holds every
  // thread behind it up for its wake-up. Measured with eight threads
  // inserting into one store, sleeping after the short spin alone made the
  // inserts three times slower, on an idle host and on a loaded one; the
  // yields hand the processor to a holder that needs it.
  bool posted = poll_sema(&t->wait_sema);
  // The running state is set only once the thread is off its queue (grant,
  // wake-up or abort), so the stripe need not confirm it.
  for (bool done = posted && get_state(t) == WAIT_RUNNING; !done;) {
    int r = posted ? 0 : timed ? sem_timedwait(&t->wait_sema, &deadline) : sem_wait(&t->wait_sema);
    posted = false;
    if (r != 0 && errno == EINTR) continue;
    bool expired = r != 0;
    pthread_mutex_lock(stripe);
    LockItem* item = t->lock_wait_item;
    if (!item) {
      pthread_mutex_unlock(stripe);
      break;
    }
    if (!expired && !intr_pending(t)) {
      pthread_mutex_unlock(stripe);
      continue;
    }
    Woken out;
    dequeue_waiter(t, item, out);
    set_wait_obj(t, 0);
    set_state(t, WAIT_RUNNING);
    pthread_mutex_unlock(stripe);
    granted = false;
    break;
  }
  // A grant handed to a woken list is complete once the poster sets the
  // state; its post then follows.
  while (get_state(t) != WAIT_RUNNING) sem_wait(&t->wait_sema);
  leave_lock_wait_queue(t);
  while (sem_trywait(&t->wait_sema) == 0) {
  }
  return granted;
}

void raise_interrupt(Thd* t) {
  int32_t code = take_intr(t);
  if (code == INTR_DEADLOCK) qv_raise(ERR_DLOCK, err::DEADLOCK);
  if (code == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
}

// Most calls find nothing pending: a plain read spares them a locked swap.
void check_entry_interrupt(Thd* t) {
  if (intr_pending(t) && take_intr(t) == INTR_KILLED) qv_raise(ERR_ABORT, err::ABORT);
}

bool queued_conflict(const LockItem* item, LockT m) {
  for (const ThdLink* l = item->waiters.next; l != &item->waiters; l = l->next)
    if (!lock_compatible(thd_of_item(const_cast<ThdLink*>(l))->lock_req_mode, m)) return true;
  return false;
}

// The release half of unlock: the owner is already off its transaction.
void release_owner(LockOwner* o) {
  LockItem* item = o->item;
  pthread_mutex_t* stripe = stripe_of(bucket_of(item->id));
  Woken woken;
  MutexGuard guard(stripe);
  if (o->mode) count_down(item, o->mode);
  unlink(&o->item_link);
  free_lock_owner(o);
  wakeup_lwaiters(item, woken);
  free_item_if_idle(item);
}

bool in_chain(const TransCtl* holder, const TransCtl* t) {
  for (; t; t = t->outer)
    if (t == holder) return true;
  return false;
}

}  // namespace lockt

using namespace lockt;

uint32_t lock_hash(uint64_t id, uint32_t size) {
  uint64_t h = (id >> 32) * 37;
  h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(id))));
  return static_cast<uint32_t>((h % kHashPrime) % size);
}

int32_t lock_granted_count(LockT m) {
  int32_t n = 0;
  for (int i = 0; i < lock_para_num; ++i) n += stripes[i].granted_n[m - 1].load(std::memory_order_relaxed);
  return n;
}

void walk_lock_items(void (*fn)(const LockItem* item, void* arg), void* arg) {
  for (uint32_t b = 0; b < lock_tab_size; b++) {
    pthread_mutex_t* m = stripe_of(b);
    pthread_mutex_lock(m);
    MemLink* head = &lock_table[b].head;
    for (MemLink* l = head->next; l != head; l = l->next) fn(item_of_bucket(l), arg);
    pthread_mutex_unlock(m);
  }
}

int64_t lock_request_count() {
  int64_t n = 0;
  for (int i = 0; i < lock_para_num; ++i) n += stripes[i].req_n.load(std::memory_order_relaxed);
  return n;
}

void init_lock_mgr(int table_size) {
  lock_tab_size = static_cast<uint32_t>(std::max(table_size, 1));
  lock_para_num = std::clamp(g_cata_parti_num, 4, kStripeMax);
  init_bin_mem(&lock_mem_ctx, kLockMemChunk, true, nullptr);
  auto raw = reinterpret_cast<uintptr_t>(mc_alloc(&lock_mem_ctx.head, sizeof(Bucket) * (lock_tab_size + 1)));
  lock_table = reinterpret_cast<Bucket*>((raw + alignof(Bucket) - 1) & ~uintptr_t{alignof(Bucket) - 1});
  for (uint32_t b = 0; b < lock_tab_size; ++b) link_init(&lock_table[b].head);
  // Stripes are held for a few list steps: a contender spins briefly
  // rather than sleeping at once.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  free_items.reset();
  free_owners.reset();
  for (Stripe& sf : stripes) {
    pthread_mutex_init(&sf.mutex, &attr);
    dl_init(&sf.items);
    dl_init(&sf.owners);
    sf.item_n = sf.owner_n = 0;
    for (auto& n : sf.granted_n) n.store(0, std::memory_order_relaxed);
    sf.req_n.store(0, std::memory_order_relaxed);
  }
  pthread_mutexattr_destroy(&attr);
  link_init(&lock_wait_list);
  lock_wait_n = 0;
}

namespace {

// The owner of id in t's list.
LockOwner* walk_owners(TransCtl* t, uint64_t id) QV_REQUIRES(trans_op_lock_of(t)) {
  for (MemLink* l = t->owners.next; l != &t->owners; l = l->next) {
    LockOwner* o = owner_of_trans(l);
    if (o->item->id == id) return o;
  }
  return nullptr;
}

// trans_get_owner, also giving the current transaction's owner count as
// read under its mutex (0 when its index answered: it holds few owners).
LockOwner* find_owner(uint64_t id, int32_t* owner_num) {
  for (TransCtl* t = curr_thd()->curr_trans; t; t = t->outer) {
    LockOwner* o = nullptr;
    int r = owner_index_find(t->owner_index, id, &o);
    if (r != INDEX_UNKNOWN) {
      if (owner_num) *owner_num = 0;
      owner_num = nullptr;
      if (r == INDEX_FOUND) return o;
      continue;
    }
    trans_op_lock_of(t).lock();
    if (owner_num) {
      *owner_num = t->owner_num;
      owner_num = nullptr;
    }
    o = walk_owners(t, id);
    trans_op_lock_of(t).unlock();
    if (o) return o;
  }
  return nullptr;
}

}  // namespace

LockOwner* trans_get_owner(uint64_t id) { return find_owner(id, nullptr); }

LockOwner* trans_remove_owner(uint64_t id) {
  TransCtl* t = curr_thd()->curr_trans;
  MutexGuard g(trans_op_lock_of(t));
  int slot = owner_index_slot(t->owner_index, id);
  LockOwner* o = nullptr;
  if (slot >= 0) o = t->owner_index.slots[slot].owner.load(std::memory_order_relaxed);
  else if (t->owner_index.partial.load(std::memory_order_relaxed)) o = walk_owners(t, id);
  if (o) take_off_trans(t, o, slot);
  return o;
}

int tx::lock(uint64_t id, LockT m, int timeout_ms) {
  if (m == LOCK_NONE) return LOCK_GRANTED;
  Thd* thd = curr_thd();
  TransCtl* trans = thd->curr_trans;
  check_entry_interrupt(thd);
  int32_t owner_num = 0;
  LockOwner* own = find_owner(id, &owner_num);
  if (owner_num >= 1000 && owner_num % 1000 == 0)
    reg_sys_trace("LOCK_WARNING", "trans %ld lock_owner_cnt %d", static_cast<long>(trans->id), owner_num);
  if (own && lock_covers(own->mode, m)) return LOCK_HELD;

  uint32_t bucket = bucket_of(id);
  pthread_mutex_t* stripe = stripe_of(bucket);
  Woken woken;  // declared before the guard: posted after the stripe is released
  MutexGuard guard(stripe);
  count_request(bucket);
  LockItem* item = find_lock_item(bucket, id);
  if (!item) item = make_lock_item(bucket, id);

  WaitState state = timeout_ms > 0 ? WAIT_LOCK_TIMED : WAIT_LOCK;
  if (!own) {
    if (list_empty(&item->owners) || (list_empty(&item->waiters) && fits(item, m))) {
      attach_owner(item, make_lock_owner(trans, item, m));
      return LOCK_GRANTED;
    }
    if (timeout_ms == 0) {
      free_item_if_idle(item);
      return LOCK_REFUSED;
    }
    queue_waiter(thd, item, m, nullptr, state);
    bool granted = wait_in_queue(thd, stripe, guard, woken, timeout_ms);
    raise_interrupt(thd);
    return granted ? LOCK_WAITED : LOCK_REFUSED;
  }

  LockT old = own->mode;
  LockT merged = lock_merge(old, m);
  if (sole_owner(item, own) || fits(item, merged)) {
    count_down(item, old);
    count_up(item, merged);
    own->mode = merged;
    return LOCK_HELD;
  }
  // Decided before the held mode is released, so that a refused conversion
  // keeps it and never stands beside a waiter granted meanwhile.
  if (timeout_ms == 0) return LOCK_REFUSED;
  if (queued_conflict(item, m)) {
    guard.release();
    qv_raise(ERR_ERROR, err::LOCK_TIMEOUT);
  }
  count_down(item, old);
  unlink(&own->item_link);
  unlink_from_trans(own);
  wakeup_lwaiters(item, woken);
  queue_waiter(thd, item, m, own, state);
  bool granted = wait_in_queue(thd, stripe, guard, woken, timeout_ms);
  raise_interrupt(thd);
  if (!granted) qv_raise(ERR_DLOCK, err::LOCK_TIMEOUT);
  return LOCK_CONVERTED;
}

namespace {

// A span lock is held for a few microseconds. A contender that finds it
// held tries again (spinning, then yielding) for this long before it
// queues: a release hands the lock to the first queued thread, which must
// first be scheduled again, so a queue makes the holders pass the lock
// along at the pace of wake-ups instead of that of their row changes (eight
// sessions inserting into one store ran three times slower than one). A
// contender past the bound queues, where deadlock detection and kills see
// its wait.
constexpr int64_t kSpanTryNs = 2000000;
constexpr int64_t kSpanSpinNs = 5000;

}  // namespace

// The common case of a span lock, an idle item, is granted here without the
// transaction's list and index; anything else (held already, a conflict, a
// queue, a global id) goes through tx::lock and is released by tx::unlock.
LockOwner* tx::lock_span(uint64_t id, LockT m) {
  Thd* thd = curr_thd();
  check_entry_interrupt(thd);
  if (m != LOCK_NONE && !(id & LOCK_GLOBAL_BIT) && !find_owner(id, nullptr)) {
    uint32_t bucket = bucket_of(id);
    pthread_mutex_t* stripe = stripe_of(bucket);
    int64_t start = 0;
    for (;;) {
      {
        MutexGuard guard(stripe);
        LockItem* item = find_lock_item(bucket, id);
        if (!item) item = make_lock_item(bucket, id);
        if (list_empty(&item->owners) || (list_empty(&item->waiters) && fits(item, m))) {
          count_request(bucket);
          LockOwner* o = make_lock_owner(thd->curr_trans, item, m);
          count_up(item, m);
          link_tail(&item->owners, &o->item_link);
          return o;
        }
      }
      int64_t now = mono_ns();
      if (!start) start = now;
      if (now - start >= kSpanTryNs) break;
      check_entry_interrupt(thd);
      if (now - start >= kSpanSpinNs) sched_yield();
      else
        for (int i = 0; i < 64; ++i) cpu_relax();
    }
  }
  tx::lock(id, m, -1);
  return nullptr;
}

void tx::unlock_span(uint64_t id, LockT m, LockOwner* o) {
  if (o) release_owner(o);
  else tx::unlock(id, m);
}

void tx::degrade_lock(uint64_t id, LockT m) {
  if (m == LOCK_NONE) return;
  LockOwner* own = trans_get_owner(id);
  if (!own || own->mode == m) return;
  LockItem* item = own->item;
  Woken woken;
  MutexGuard guard(stripe_of(bucket_of(id)));
  count_down(item, own->mode);
  count_up(item, m);
  own->mode = m;
  if (!list_empty(&item->waiters)) wakeup_lwaiters(item, woken);
}

void tx::unlock(uint64_t id, LockT m) {
  if (id & LOCK_GLOBAL_BIT) {
    gunlock(id, m);
    return;
  }
  if (m == LOCK_NONE) return;
  if (LockOwner* o = trans_remove_owner(id)) release_owner(o);
}

void unlock(LockOwner* owner) {
  if (owner->item->id & LOCK_GLOBAL_BIT) gunlock(owner);
  else release_owner(owner);
}

namespace {

// wait_unlock, also telling through *suspended whether the holder it passed
// over is a transaction the current one suspends rather than the current one.
int wait_release(uint64_t id, int timeout_ms, bool* suspended) {
  Thd* thd = curr_thd();
  check_entry_interrupt(thd);
  uint32_t bucket = bucket_of(id);
  pthread_mutex_t* stripe = stripe_of(bucket);
  Woken woken;
  MutexGuard guard(stripe);
  LockItem* item = find_lock_item(bucket, id);
  if (!item || list_empty(&item->owners)) return 1;
  TransCtl* holder = owner_of_item(item->owners.next)->trans;
  if (in_chain(holder, thd->curr_trans)) {
    *suspended = holder != thd->curr_trans;
    return 1;
  }
  if (timeout_ms == 0) return 0;
  queue_waiter(thd, item, LOCK_X, nullptr, timeout_ms > 0 ? WAIT_RELEASE_TIMED : WAIT_RELEASE);
  bool woke = wait_in_queue(thd, stripe, guard, woken, timeout_ms);
  raise_interrupt(thd);
  return woke ? -1 : 0;
}

}  // namespace

int wait_unlock(uint64_t id, int timeout_ms) {
  bool suspended = false;
  return wait_release(id, timeout_ms, &suspended);
}

int tx::wait_row_lock(uint64_t holder, int32_t wait_clause) {
  bool suspended = false;
  int r = wait_release(trans_row_lock_id(holder), row_lock_wait_ms(wait_clause), &suspended);
  if (suspended) qv_raise(ERR_ERROR, err::DEADLOCK);
  if (r == 0) qv_raise(ERR_ERROR, err::RES_BUSY);
  return r;
}

void free_trans_locks(TransCtl* ctl) {
  for (;;) {
    MemLink* l;
    {
      MutexGuard g(trans_op_lock_of(ctl));
      if (!ctl->owners.next || list_empty(&ctl->owners)) return;
      l = ctl->owners.next;
      take_off_trans(ctl, owner_of_trans(l));
    }
    LockOwner* o = owner_of_trans(l);
    if (o->item->id & LOCK_GLOBAL_BIT) gunlock(o);
    else unlock(o);
  }
}

void abort_lock_waiter(int thread_id, int code) {
  Woken woken;
  pthread_mutex_lock(&wait_que_lock);
  Thd* t = nullptr;
  for (ThdLink* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
    Thd* c = thd_of_wait(l);
    if (c->os_tid == thread_id && __atomic_load_n(&c->wait_obj, __ATOMIC_RELAXED) != 0) {
      t = c;
      break;
    }
  }
  uint64_t id = t ? __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED) : 0;
  if (id) {
    uint32_t bucket = bucket_of(id);
    pthread_mutex_t* stripe = stripe_of(bucket);
    pthread_mutex_lock(stripe);
    LockItem* item = find_lock_item(bucket, id);
    WaitState s = get_state(t);
    if (item && item == t->lock_wait_item && t->lock_req_mode != LOCK_NONE && s >= 4 && s <= 9) {
      dead_lock_n.fetch_add(1, std::memory_order_relaxed);
      __atomic_store_n(&t->intr_code, code, __ATOMIC_RELEASE);
      dequeue_waiter(t, item, woken);
      wake_dequeued(t, s, woken);
    }
    pthread_mutex_unlock(stripe);
  }
  pthread_mutex_unlock(&wait_que_lock);
}

LockT tx::held_mode(uint64_t id) {
  LockOwner* o = trans_get_owner(id);
  return o ? o->mode : LOCK_NONE;
}
