// The local lock manager: locks on 64-bit lock ids held by transactions
// (never by threads). A thread that cannot be granted waits on its own
// semaphore in a FIFO queue of the lock; conversions of held locks queue at
// the head. One hashed table holds an item for every lock held or waited for.
//
// Mutex order: wait_que_lock, then a lock-table stripe, then a transaction's
// operation mutex, then the free-list mutexes. Errors are raised only after
// every lock-table mutex is released and the woken threads are posted; a
// thread never stays queued when a call raises.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "server/mem.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"

struct TransCtl;

// One per lock id in the table; everything in it is guarded by the stripe
// mutex of its bucket.
struct LockItem {
  uint64_t id;                      // with LOCK_GLOBAL_BIT for global locks
  MemLink bucket_link;
  ThdLink waiters;                  // Thd::lock_item_link, FIFO
  MemLink owners;                   // LockOwner::item_link, grant order
  int16_t granted[LOCK_MODE_NUM];   // owners per mode, index mode - 1
  uint16_t g_granted;               // global locks: modes the centre granted
  uint16_t g_requested;             // asked of the centre, not yet granted
  uint16_t g_revoking;              // the centre asked these back
};

// One per (transaction, lock). item_link under the item's stripe;
// trans_link under the transaction's operation mutex.
struct LockOwner {
  LockItem* item;
  LockT mode;          // 0 while a global conversion waits
  int32_t ref_count;   // transaction lock references; 0 when created
  MemLink item_link;
  MemLink trans_link;
  TransCtl* trans;
};

// Results of lock().
enum : int { LOCK_REFUSED = 0, LOCK_GRANTED = 1, LOCK_HELD = 3, LOCK_WAITED = 5, LOCK_CONVERTED = 7 };


// Interrupt codes in Thd::intr_code.
constexpr int32_t INTR_KILLED = 101;
constexpr int32_t INTR_DEADLOCK = 102;

// Error numbers raised here.

// Every thread waiting in this manager, through Thd::lock_wait_link, guarded
// by wait_que_lock; lock_wait_n counts them.
extern ThdLink lock_wait_list;
extern int32_t lock_wait_n;
extern pthread_mutex_t wait_que_lock;
// Granted owners in mode m and requests that reached the table, summed over
// the stripes that count them (statistics: not a snapshot under contention).
int32_t lock_granted_count(LockT m);
int64_t lock_request_count();

// Calls fn on every item of the table, bucket by bucket, each bucket's
// items under its stripe mutex (fn must take no lock-manager mutex).
void walk_lock_items(void (*fn)(const LockItem* item, void* arg), void* arg);

// Bucket of a lock id in a table of `size` buckets (the local lock table and
// the lock centre's share it).
uint32_t lock_hash(uint64_t id, uint32_t size);

// Deadlock victims and kills: lock waits ended by abort_lock_waiter.
extern std::atomic<uint64_t> dead_lock_n;

// Builds the table (table_size buckets, at least 1) and its min(64,
// max(4, g_cata_parti_num)) stripes. Once at start-up, before any lock call.
void init_lock_mgr(int table_size);

// Takes id in mode for the calling thread's current transaction.
// timeout_ms: negative waits without limit, 0 never waits, positive waits at
// most that long. Returns LOCK_GRANTED (also for mode 0), LOCK_HELD (covered
// or converted at once), LOCK_WAITED, LOCK_CONVERTED, or LOCK_REFUSED (busy
// with time-out 0, or a new request timed out). A refused or timed-out
// request leaves nothing queued; a conversion refused with time-out 0 keeps
// the mode already held.
// Raises: 1 at level 4 (killed), 32 at level 5 (deadlock victim), 33 at
// level 3 (conversion refused: a queued thread wants an incompatible mode;
// the held mode is kept), 33 at level 5 (conversion timed out; the held mode
// is lost). REQUIRES: a Thd with a current transaction; the id has no global bit.
//   int lock(uint64_t id, LockT mode, int timeout_ms);  (declared in storage/trans_hooks.h)

// Sets the mode of the transaction's own lock and wakes waiters that now fit.
// Nothing for mode 0, the mode held, or no such lock. The mode is not checked
// to be weaker.
//   void degrade_lock(uint64_t id, LockT mode);  (declared in storage/trans_hooks.h)

// Releases the current transaction's lock on id, whatever mode it holds
// (mode must only be non-zero). Global ids go to gunlock.
//   void unlock(uint64_t id, LockT mode);  (declared in storage/trans_hooks.h)
// Releases one owner record (a global one through gunlock). REQUIRES: the
// caller took it off its transaction's list.
void unlock(LockOwner* owner);

// Waits until no other transaction holds id, without taking it. Returns 1
// when free or held by the caller's transaction chain, -1 after waiting for a
// release, 0 busy with time-out 0 or timed out. Raises as lock() for kills
// and deadlocks. A row's lock is waited for with wait_row_lock
// (storage/trans_hooks.h), which refuses a holder the caller suspends.
int wait_unlock(uint64_t id, int timeout_ms);

// The owner record of id in the current transaction or one it is nested in;
// null when none. Answered by each transaction's owner index; only a
// transaction with more owners than its index takes is walked under its
// operation mutex.
LockOwner* trans_get_owner(uint64_t id);
// Takes the owner of id off the current transaction's list; null when none.
LockOwner* trans_remove_owner(uint64_t id);

// Releases every lock owner of a transaction (its end).
void free_trans_locks(TransCtl* ctl);

// Ends the lock wait of the thread with that OS thread id with an interrupt
// code (INTR_KILLED or INTR_DEADLOCK); its lock call then raises. Nothing
// when the thread is not waiting for a lock. A global lock's request to the
// centre is withdrawn first.
void abort_lock_waiter(int thread_id, int code);
