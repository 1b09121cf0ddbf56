// The deadlock check thread, the reports of waiting threads and their
// owned resources, the jury's wait-for tables with the peeling cycle search
// and the choice of victims.
#include "trans/dlock.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "server/config.h"
#include "server/boot.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "trans/glock_centre.h"
#include "trans/glock_msg.h"
#include "trans/lock_mgr.h"
#include "trans/lock_table.h"
#include "trans/trans_ctl.h"
#include "trans/trans_deps.h"

namespace {

// One thread of one node as the jury knows it, keyed by node and thread_id. It starts zeroed, so
// it may stand only as an owner until on_msg_wait_res gives it a lock. Each global_dead_lock_check
// recomputes cycle (1 while the waiter is still a candidate) and depended (how many candidates
// wait for a resource it owns).
struct ResWaiter {
  ResWaiter* next;
  ResWaiter* prev;
  uint16_t node;
  uint16_t res_node;
  uint64_t lock_id;     // 0: only owned resources reported
  int32_t thread_id;
  int16_t cycle;
  int16_t depended;
  int64_t report_time;  // 0: only owned resources reported
};
// Holds a bare pointer to the waiter, so drop_waiter must take out its entries before it frees the
// waiter.
struct ResOwner {
  ResOwner* next;
  ResWaiter* waiter;
};
// A lock that some reported thread owns. It exists only while it has owners: drop_waiter frees it
// with the last one.
struct Resource {
  Resource* next;
  ResOwner* owners;
  uint16_t node;
  uint64_t lock_id;
};

// The jury's tables: guarded by chk_tab_lock.
pthread_mutex_t chk_tab_lock = PTHREAD_MUTEX_INITIALIZER;
Resource** chk_table = nullptr;
uint32_t chk_tab_size = 0;
// Circular list whose head is a sentinel, not a waiter; new_waiter appends at the tail.
ResWaiter waiter_queue{&waiter_queue, &waiter_queue, 0, 0, 0, 0, 0, 0, 0};  // oldest after the head
BinMem dlock_chk_mem;  // locked

std::atomic<bool> chk_stop{false};
std::atomic<int> chk_running{0};
sem_t chk_stop_sema;

uint16_t my_node() { return static_cast<uint16_t>(g_my_node_id); }
bool is_global(uint64_t id) { return id & LOCK_GLOBAL_BIT; }

// The factor is node + 1 so that node 0, used for global locks, does not send every id to slot 0.
// With id 0x100000005, node 2 and 10 slots: (5 ^ 1) * 3 = 12, slot 2.
uint32_t slot_of(uint16_t node, uint64_t id) {
  uint64_t h = ((id & 0xFFFFFFFFu) ^ (id >> 32)) * (uint64_t{node} + 1);
  return static_cast<uint32_t>(h % chk_tab_size);
}

Resource* find_res(uint16_t node, uint64_t id) {
  for (Resource* r = chk_table[slot_of(node, id)]; r; r = r->next)
    if (r->node == node && r->lock_id == id) return r;
  return nullptr;
}

// The caller holds chk_tab_lock, and keeps it while it uses the result, as a cancel may free the
// waiter.
ResWaiter* find_waiter(uint16_t node, int32_t tid) {
  for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next)
    if (w->node == node && w->thread_id == tid) return w;
  return nullptr;
}

ResWaiter* new_waiter(uint16_t node, int32_t tid) {
  auto* w = static_cast<ResWaiter*>(mc_alloc0(&dlock_chk_mem.head, sizeof(ResWaiter)));
  w->node = node;
  w->thread_id = tid;
  w->prev = waiter_queue.prev;
  w->next = &waiter_queue;
  waiter_queue.prev->next = w;
  waiter_queue.prev = w;
  return w;
}

// Removes the waiter from every owner list, deleting emptied resources,
// then unlinks and frees it.
void drop_waiter(ResWaiter* w) {
  // A waiter keeps no list of what it owns, so the whole table is searched.
  for (uint32_t s = 0; s < chk_tab_size; ++s) {
    for (Resource** rp = &chk_table[s]; *rp;) {
      Resource* r = *rp;
      // The walk goes by the address of the link: after a removal it stays put, since the link
      // already leads to the next entry.
      for (ResOwner** op = &r->owners; *op;) {
        if ((*op)->waiter == w) {
          ResOwner* o = *op;
          *op = o->next;
          mc_free(o);
        } else {
          op = &(*op)->next;
        }
      }
      if (!r->owners) {
        *rp = r->next;
        mc_free(r);
      } else {
        rp = &r->next;
      }
    }
  }
  w->prev->next = w->next;
  w->next->prev = w->prev;
  mc_free(w);
}

// Null when the thread reported no wait, or when nobody has reported owning the lock; such a
// waiter adds no dependency.
Resource* waited_res(const ResWaiter* w) { return w->lock_id ? find_res(w->res_node, w->lock_id) : nullptr; }

// Takes a waiter out of the candidates and withdraws its dependency from each owner of the lock it
// waits for. An owner that reaches zero and is itself a candidate follows, through a work list
// rather than recursion.
void peel(ResWaiter* first) {
  std::vector<ResWaiter*> todo{first};
  while (!todo.empty()) {
    ResWaiter* w = todo.back();
    todo.pop_back();
    w->cycle = 0;
    Resource* r = waited_res(w);
    for (ResOwner* o = r ? r->owners : nullptr; o; o = o->next) {
      ResWaiter* ow = o->waiter;
      // A chosen victim has its count set to 0 beforehand; this test keeps it from going negative
      // when the peeling comes back round to it.
      if (ow->depended <= 0) continue;
      if (--ow->depended == 0 && ow->cycle) todo.push_back(ow);
    }
  }
}

// The waiter is forgotten as soon as the message is sent, without an answer from its node. w is
// freed on return.
void kill_dead_waiter(ResWaiter* w) {
  MsgThread m;
  memset(&m, 0, sizeof m);
  m.h.type = MSG_KILL_WAITER;
  m.h.src_node = my_node();
  m.h.length = sizeof m;
  m.thread_id = w->thread_id;
  g_glock_net.send(w->node, &m.h);
  drop_waiter(w);
}

uint16_t jury_node() { return g_glock_net.serving_master(); }

// The lock ids the transaction owns, in list order.
std::vector<uint64_t> owned_ids(TransCtl* x) {
  std::vector<uint64_t> ids;
  // The ids are copied under the transaction's lock, so the reports can be sent after it is
  // released.
  MutexGuard g(trans_op_lock_of(x));
  for (MemLink* l = x->owners.next; l != &x->owners; l = l->next) ids.push_back(lockt::owner_of_trans(l)->item->id);
  return ids;
}

}  // namespace

void init_global_dead_lock_checker(int size) {
  // At least one slot, as slot_of divides by the size. The size must not change later, or listed
  // resources would no longer be found.
  chk_tab_size = static_cast<uint32_t>(size > 0 ? size : 1);
  init_bin_mem(&dlock_chk_mem, 64000 + 8 * chk_tab_size, true, nullptr);
  chk_table = static_cast<Resource**>(mc_alloc0(&dlock_chk_mem.head, sizeof(Resource*) * (chk_tab_size + 8)));
  waiter_queue.next = waiter_queue.prev = &waiter_queue;
  // start_dlock_check_thd and stop_dlock_check_thd use this semaphore, so this function has to run
  // before them.
  sem_init(&chk_stop_sema, 0, 0);
}

void report_own_resrc(uint16_t waiter_node, int thread_id, uint16_t owner_node, const std::vector<uint64_t>& ids) {
  if (ids.empty()) return;
  // The ids follow the fixed part directly, 8 bytes each; on_msg_own_res reads them from the same
  // offset.
  uint32_t len = static_cast<uint32_t>(sizeof(MsgOwnRes) + 8 * ids.size());
  auto* m = static_cast<MsgOwnRes*>(mc_alloc0(&dlock_chk_mem.head, len));
  m->h.type = MSG_OWN_RES;
  m->h.src_node = my_node();
  m->h.length = len;
  m->waiter_node = waiter_node;
  m->thread_id = thread_id;
  m->owner_node = owner_node;
  m->n = static_cast<int32_t>(ids.size());
  memcpy(reinterpret_cast<uint8_t*>(m) + sizeof(MsgOwnRes), ids.data(), 8 * ids.size());
  g_glock_net.send(jury_node(), &m->h);
  mc_free(m);
}

void report_wait_resrc(uint16_t waiter_node, int thread_id, uint16_t node, uint64_t lock_id) {
  MsgWaitRes m;
  memset(&m, 0, sizeof m);
  m.h.type = MSG_WAIT_RES;
  m.h.src_node = my_node();
  m.h.length = sizeof m;
  m.waiter_node = waiter_node;
  // A global lock is filed under node 0, as in on_msg_own_res, so that waits and ownerships
  // reported by different nodes meet at one resource.
  m.res_node = is_global(lock_id) ? 0 : node;
  m.thread_id = thread_id;
  m.lock_id = lock_id;
  g_glock_net.send(jury_node(), &m.h);
}

// The message carries no waiter node: the jury takes the sender's, so this must run on the
// thread's own node.
void cancel_gdl_check(int thread_id) {
  MsgThread m;
  memset(&m, 0, sizeof m);
  m.h.type = MSG_CANCEL_GDL;
  m.h.src_node = my_node();
  m.h.length = sizeof m;
  m.thread_id = thread_id;
  g_glock_net.send(jury_node(), &m.h);
}

void request_gdl_check(Thd* t) {
  uint16_t me = my_node();
  // The transactions an autonomous one suspends count as the thread's own:
  // waiting for one of their locks is a deadlock of the thread with itself.
  for (TransCtl* x = t->curr_trans; x; x = x->outer) {
    std::vector<uint64_t> ids = owned_ids(x);
    if (ids.size() > 100)
      reg_sys_trace("GDL_CHK", "thd %d,root_trans %d,my_trans %d,resrc_cnt %d", t->os_tid, static_cast<int>(x->root_id),
                    static_cast<int>(x->id), static_cast<int>(ids.size()));
    // Every level reports under the same node and thread, so the jury gathers them all in one
    // waiter.
    report_own_resrc(me, t->os_tid, me, ids);
  }
  // The wait is sent after the owned locks: a thread new to the jury cannot become a candidate
  // before its wait is known.
  report_wait_resrc(me, t->os_tid, me, __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED));
  t->dlock_reported = 1;
}

void on_msg_wait_res(const MsgWaitRes* m) {
  MutexGuard g(&chk_tab_lock);
  ResWaiter* w = find_waiter(m->waiter_node, m->thread_id);
  if (!w) w = new_waiter(m->waiter_node, m->thread_id);
  // A thread has one wait at a time, so a new report replaces the old one. The time is the jury's
  // own, taken on arrival, and a repeated report makes the waiter younger when victims are chosen.
  w->res_node = m->res_node;
  w->lock_id = m->lock_id;
  w->report_time = get_sys_time();
}

// Reports only add: an owned resource stays listed until its waiter is dropped.
void on_msg_own_res(const MsgOwnRes* m) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(m) + sizeof(MsgOwnRes);
  for (int32_t i = 0; i < m->n; ++i) {
    uint64_t id;
    memcpy(&id, p + 8 * i, 8);
    uint16_t node = is_global(id) ? 0 : static_cast<uint16_t>(m->owner_node);
    // The lock is taken anew for each id, so the waiter must be looked up again each time: it may
    // have been dropped in between.
    MutexGuard g(&chk_tab_lock);
    ResWaiter* w = find_waiter(m->waiter_node, m->thread_id);
    if (!w) w = new_waiter(m->waiter_node, m->thread_id);
    Resource* r = find_res(node, id);
    if (!r) {
      r = static_cast<Resource*>(mc_alloc0(&dlock_chk_mem.head, sizeof(Resource)));
      r->node = node;
      r->lock_id = id;
      Resource*& head = chk_table[slot_of(node, id)];
      r->next = head;
      head = r;
    }
    bool listed = false;
    for (ResOwner* o = r->owners; o && !listed; o = o->next) listed = o->waiter == w;
    // A long wait is reported repeatedly; an owner is listed once per resource.
    if (listed) continue;
    auto* o = static_cast<ResOwner*>(mc_alloc(&dlock_chk_mem.head, sizeof(ResOwner)));
    o->waiter = w;
    o->next = r->owners;
    r->owners = o;
  }
}

void on_msg_cancel_gdl(const MsgThread* m) {
  MutexGuard g(&chk_tab_lock);
  if (ResWaiter* w = find_waiter(m->h.src_node, m->thread_id)) drop_waiter(w);
}

// Say A and B wait for each other and C waits for A: depended is A 2, B 1, C 0. Peeling C leaves A
// 1, B 1, and the one reported earlier is killed. Peeling that victim clears the other, so one
// kill is enough. Returns the number of victims.
int global_dead_lock_check(int64_t now) {
  MutexGuard g(&chk_tab_lock);
  for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next) w->cycle = w->depended = 0;
  for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next) {
    Resource* r = waited_res(w);
    if (!r) continue;
    w->cycle = 1;
    for (ResOwner* o = r->owners; o; o = o->next) ++o->waiter->depended;
  }
  for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next)
    if (w->cycle && w->depended == 0) peel(w);
  int victims = 0;
  for (;;) {
    ResWaiter* v = nullptr;
    // Only waits reported before now qualify, so one that arrives during the pass is left to a
    // later pass. On equal times the one nearer the queue's head wins.
    for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next)
      if (w->cycle && w->depended > 0 && w->report_time < now && (!v || w->report_time < v->report_time)) v = w;
    if (!v) return victims;
    reg_sys_event("DEAD_LOCK", "", "", "gdl_jury: node_id=%d,thd_id=%d,wait_res=(%d,%d,%ld),depended=%d", v->node,
                  v->thread_id, v->res_node, static_cast<int>(v->lock_id >> 60),
                  static_cast<long>(v->lock_id & ((uint64_t{1} << 60) - 1)), v->depended);
    v->depended = 0;
    // Peeling must precede the kill: it reads the victim's wait, and kill_dead_waiter frees the
    // victim.
    peel(v);
    kill_dead_waiter(v);
    ++victims;
  }
}

int gdl_waiter_count() {
  MutexGuard g(&chk_tab_lock);
  int n = 0;
  for (ResWaiter* w = waiter_queue.next; w != &waiter_queue; w = w->next) ++n;
  return n;
}

// Asks again for the global modes still requested, then brings the jury, which may now be another
// node, up to date on the waits already reported.
void lock_on_node_dead() {
  walk_lock_items(
      [](const LockItem* item, void*) {
        for (LockT m = LOCK_S; m <= LOCK_SIX; ++m)
          if (item->g_requested & (1u << m)) request_glock(item->id, m);
      },
      nullptr);
  // The answers of a centre on this node wait until no stripe is held.
  apply_glock_answers();
  MutexGuard q(&wait_que_lock);
  for (ThdLink* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
    Thd* t = lockt::thd_of_wait(l);
    if (!t->dlock_reported) continue;
    uint64_t id = __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED);
    if (id) {
      // wait_obj was read without the stripe, which is found only through the id, so the wait is
      // checked again under it.
      MutexGuard s(lockt::stripe_of(lockt::bucket_of(id)));
      if (t->lock_wait_item && t->lock_wait_item->id == id) {
        request_gdl_check(t);
        continue;
      }
    }
    // The wait is over: the jury forgets the thread, and its next wait counts as unreported.
    cancel_gdl_check(t->os_tid);
    t->dlock_reported = 0;
  }
}

// With a delay of 5000 a wait is first reported when it exceeds 10 units of now, and again on each
// pass once it exceeds 25. Locks are taken in the order wait queue, stripe, transaction.
void dlock_check_pass(int64_t now) {
  int64_t d = g_dlock_check_delay;
  {
    MutexGuard q(&wait_que_lock);
    for (ThdLink* l = lock_wait_list.next; l != &lock_wait_list; l = l->next) {
      Thd* t = lockt::thd_of_wait(l);
      int64_t waited = now - t->lock_wait_start;
      // Stopping here relies on the list being ordered by start of wait, oldest first.
      if (waited < d / 1000) break;
      uint64_t id = __atomic_load_n(&t->wait_obj, __ATOMIC_RELAXED);
      if (!id) continue;
      MutexGuard s(lockt::stripe_of(lockt::bucket_of(id)));
      if (!t->lock_wait_item || t->lock_wait_item->id != id) continue;  // granted meanwhile
      if (t->dlock_reported ? waited > d / 200 : waited > d / 500) request_gdl_check(t);
    }
  }
  // Each node reports its own waiters, but only the jury searches for cycles.
  if (jury_node() == my_node()) global_dead_lock_check(now);
}

void dead_lock_check_daem(Thd* thd) {
  chk_running.fetch_add(1);
  while (!chk_stop.load(std::memory_order_acquire) && __atomic_load_n(&sys_state, __ATOMIC_ACQUIRE) != 1) usleep(1000);
  while (!chk_stop.load(std::memory_order_acquire)) {
    thd->thd_mem.head.reset(&thd->thd_mem.head);
    thd->thd_state = 0;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    // The delay is in milliseconds and is widened first, as 5000 * 1000000 exceeds 32 bits. Whole
    // seconds are carried over because sem_timedwait rejects a tv_nsec of 1000000000 or more.
    int64_t ns = until.tv_nsec + int64_t{g_dlock_check_delay} * 1000000;
    until.tv_sec += ns / 1000000000;
    until.tv_nsec = ns % 1000000000;
    sem_timedwait(&chk_stop_sema, &until);
    if (chk_stop.load(std::memory_order_acquire)) break;
    thd->thd_state = 1;
    thd->loop_num++;
    dlock_check_pass(get_sys_time());
  }
  chk_running.fetch_sub(1);
}

void start_dlock_check_thd() {
  chk_stop.store(false);
  // Posts left from an earlier stop would end the first sleeps at once.
  while (sem_trywait(&chk_stop_sema) == 0) {
  }
  set_thd_body(THD_DLOCK_CHK, dead_lock_check_daem);
  start_dlchk_server_thd();
}

void stop_dlock_check_thd() {
  // The flag is set before the post, so the woken thread sees it and leaves without another pass.
  chk_stop.store(true, std::memory_order_release);
  sem_post(&chk_stop_sema);
  // Waits about 5 seconds at most, then returns even if the thread is still running.
  for (int i = 0; i < 5000 && chk_running.load() > 0; ++i) usleep(1000);
}
