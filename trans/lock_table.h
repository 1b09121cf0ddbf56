// The lock table as the lock managers of this folder share it: the local
// lock manager (lock_mgr.cpp) and the global lock client (glock.cpp) keep
// their items, owners and waiting threads in the same table under the same
// stripe mutexes. Private to trans/.
//
// Every function marked "stripe" requires the stripe mutex of the item's
// bucket (stripe_of(bucket_of(id))).
#pragma once

#include <semaphore.h>

#include <cstddef>

#include "server/dlist.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "trans/glock_centre.h"
#include "trans/lock_mgr.h"

namespace lockt {

template <class L>
inline void link_init(L* head) { dl_init(head); }
template <class L>
inline bool list_empty(const L* head) { return dl_empty(head); }
template <class L>
inline void link_tail(L* head, L* l) { dl_push_back(head, l); }
template <class L>
inline void link_front(L* head, L* l) { dl_push_front(head, l); }
template <class L>
inline void unlink(L* l) { dl_remove(l); }

template <class T, class L>
inline T* container(L* link, size_t offset) { return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - offset); }
inline LockItem* item_of_bucket(MemLink* l) { return container<LockItem>(l, offsetof(LockItem, bucket_link)); }
inline LockOwner* owner_of_item(MemLink* l) { return container<LockOwner>(l, offsetof(LockOwner, item_link)); }
inline LockOwner* owner_of_trans(MemLink* l) { return container<LockOwner>(l, offsetof(LockOwner, trans_link)); }
inline Thd* thd_of_item(ThdLink* l) { return container<Thd>(l, offsetof(Thd, lock_item_link)); }
inline Thd* thd_of_wait(ThdLink* l) { return container<Thd>(l, offsetof(Thd, lock_wait_link)); }

// Fields written outside the stripe by posters and read by other threads.
inline void set_state(Thd* t, WaitState s) { set_wait_state(t, s); }
inline WaitState get_state(Thd* t) { return wait_state_of(t); }
inline void set_wait_obj(Thd* t, uint64_t id) { __atomic_store_n(&t->wait_obj, id, __ATOMIC_RELAXED); }
inline int32_t take_intr(Thd* t) { return __atomic_exchange_n(&t->intr_code, 0, __ATOMIC_ACQ_REL); }
inline bool intr_pending(Thd* t) { return __atomic_load_n(&t->intr_code, __ATOMIC_ACQUIRE) != 0; }
// Waits without a time limit are woken after the stripe is released; timed
// ones at once.
inline bool untimed_wait(WaitState s) { return s == WAIT_LOCK || s == WAIT_RELEASE || s == WAIT_GLOCK; }
inline bool lock_wait_state(WaitState s) { return s >= WAIT_GLOCK && s <= WAIT_RELEASE_TIMED; }

// Threads woken under a stripe without time-out; posted after it is released,
// when the centre's answers to this node queued under the stripe are applied.
struct Woken {
  ThdLink head;
  Woken() { link_init(&head); }
  ~Woken() { post(); }
  void post() {
    while (!list_empty(&head)) {
      Thd* t = thd_of_item(head.next);
      unlink(&t->lock_item_link);
      set_wait_obj(t, 0);
      set_state(t, WAIT_RUNNING);
      sem_post(&t->wait_sema);
    }
    apply_glock_answers();
  }
};

uint32_t bucket_of(uint64_t id);
pthread_mutex_t* stripe_of(uint32_t bucket);
// stripe: the item of id in its bucket, or null; a new empty one.
LockItem* find_lock_item(uint32_t bucket, uint64_t id);
// stripe: counts a request that reached the table.
void count_request(uint32_t bucket);
LockItem* make_lock_item(uint32_t bucket, uint64_t id);
// stripe: frees an item without owners and waiters (a global one only once
// the node holds nothing of it, withdrawing its requests first).
void free_item_if_idle(LockItem* item);
// stripe: owner records; attach_owner counts the owner's mode up and links
// it to the item and its transaction.
LockOwner* make_lock_owner(TransCtl* trans, LockItem* item, LockT mode);
void free_lock_owner(LockOwner* o);
void attach_owner(LockItem* item, LockOwner* o);
void unlink_from_trans(LockOwner* o);
void count_up(LockItem* item, LockT m);
void count_down(LockItem* item, LockT m);
// stripe: every granted mode of the item is compatible with m.
bool fits(const LockItem* item, LockT m);
bool sole_owner(const LockItem* item, const LockOwner* o);
// stripe: takes a thread off a queue with its grant done (wait fields
// cleared, report withdrawn); untimed waiters go to woken.
void wake_thread(Thd* t, Woken& woken);
// stripe: queues the calling thread (a conversion at the head).
void queue_waiter(Thd* t, LockItem* item, LockT m, LockOwner* conv, WaitState state);
// Waits for a queued thread's grant; releases the guard's stripe first.
// false when the thread left the queue itself (time-out or interrupt).
bool wait_in_queue(Thd* t, pthread_mutex_t* stripe, MutexGuard& guard, Woken& woken, int timeout_ms);
// Raises the pending interrupt after a wait; on entry only a kill raises.
void raise_interrupt(Thd* t);
void check_entry_interrupt(Thd* t);

}  // namespace lockt
