// The light-weight thread scheduler.
#include "server/lwt.h"

#include <errno.h>
#include <pcl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <cstring>

#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "server/thread.h"

enum LwtState : uint8_t { LWT_RUNNING = 0, LWT_PARKED = 1, LWT_ENDED = 2 };

struct Lwt {
  DLink queue_link;  // ready queue or a semaphore's wait list
  DLink timer_link;  // timer queue; self-linked when not in it
  coroutine_t co;
  void (*fn)(void*);
  void* data;
  Thd* thd;           // made current at every resumption; null for none
  uint32_t wake_ms;   // sys_clock at which a timed wait ends
  int32_t value;
  int32_t stack_size;
  uint8_t result;     // LwtWake
  uint8_t state;      // LwtState
};

namespace {

// An idle carrier looks at the timers this often.
constexpr long LWT_IDLE_POLL_NS = 5 * 1000 * 1000;

pthread_mutex_t ready_que_spin = PTHREAD_MUTEX_INITIALIZER;
DLink ready_queue = {&ready_queue, &ready_queue};
sem_t ready_lwt_sema;
pthread_once_t lwt_once = PTHREAD_ONCE_INIT;
// The timer queue (earliest wake-up at the tail) and every LSema.
pthread_mutex_t waiting_lwt_spin = PTHREAD_MUTEX_INITIALIZER;
DLink timer_queue = {&timer_queue, &timer_queue};

Lwt* of_queue(DLink* l) { return reinterpret_cast<Lwt*>(reinterpret_cast<char*>(l) - offsetof(Lwt, queue_link)); }
Lwt* of_timer(DLink* l) { return reinterpret_cast<Lwt*>(reinterpret_cast<char*>(l) - offsetof(Lwt, timer_link)); }

bool linked(const DLink* l) { return l->next != l; }

// Wrap-around safe: a is not after b.
bool not_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

// After the entry whose wake-up time is not later, counted from the tail
// (the earliest): equal times keep their order. REQUIRES: waiting_lwt_spin.
void timer_insert(Lwt* l, int ms) {
  l->wake_ms = sys_clock.load(std::memory_order_relaxed) + static_cast<uint32_t>(ms < 0 ? 0 : ms);
  DLink* at = &timer_queue;  // insert before `at` going towards the head
  for (DLink* p = timer_queue.prev; p != &timer_queue; p = p->prev) {
    if (!not_after(of_timer(p)->wake_ms, l->wake_ms)) break;
    at = p;
  }
  // Link between at->prev and at.
  DLink* before = at->prev;
  l->timer_link.prev = before;
  l->timer_link.next = at;
  before->next = &l->timer_link;
  at->prev = &l->timer_link;
}

// Finishes what the thread that switched away on this carrier left pending.
void finish_pending() {
  auto* last = static_cast<Lwt*>(pthread_getspecific(_last_lwt_key));
  if (!last) return;
  pthread_setspecific(_last_lwt_key, nullptr);
  if (last->state == LWT_PARKED) {
    pthread_mutex_unlock(&waiting_lwt_spin);
  } else if (last->state == LWT_ENDED) {
    co_delete(last->co);
    mc_free(last);
  }
}

// The running thread is back (on whichever carrier): its context current.
void resumed(Lwt* self) {
  finish_pending();
  pthread_setspecific(_curr_lwt_key, self);
  pthread_setspecific(_curr_thd_key, self->thd);
}

// Leaves the carrier to the next ready thread or to its idle loop; self's
// state says what the next runner finishes. Returns when self is resumed.
void switch_away(Lwt* self) {
  pthread_setspecific(_last_lwt_key, self);
  Lwt* next = get_ready_lwt();
  pthread_setspecific(_curr_lwt_key, next);
  co_call(next ? next->co : static_cast<coroutine_t>(pthread_getspecific(_idle_fiber_key)));
  resumed(self);
}

void lwt_start(void* arg) {
  auto* self = static_cast<Lwt*>(arg);
  resumed(self);
  // Nothing may unwind past the coroutine's first frame.
  try {
    self->fn(self->data);
  } catch (...) {
    reg_sys_trace("LWT", "light-weight thread ended by an error");
  }
  end_lwt();
}

// Parks the running thread (waiting_lwt_spin held, released by the next
// runner) and returns its result once resumed.
int park(Lwt* self) {
  self->state = LWT_PARKED;
  switch_away(self);
  self->state = LWT_RUNNING;
  return self->result;
}

Lwt* running() {
  Lwt* self = curr_lwt();
  QV_ASSERT(self);
  return self;
}

// Wakes l (taken off every wait list) with result r. REQUIRES:
// waiting_lwt_spin.
void wake_locked(Lwt* l, uint8_t r) {
  if (linked(&l->queue_link)) dl_unlink_self(&l->queue_link);
  if (linked(&l->timer_link)) dl_unlink_self(&l->timer_link);
  l->result = r;
}

// The signals a carrier blocks. A coroutine's context is taken in the
// thread that creates it, mask included, and a switch installs that mask:
// every coroutine is created with these blocked too.
void carrier_signals(sigset_t* set) {
  sigemptyset(set);
  for (int s : {SIGINT, SIGPIPE, SIGALRM}) sigaddset(set, s);
}

void* xpu_process(void*) {
  pthread_detach(pthread_self());
  sigset_t set;
  carrier_signals(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  co_thread_init();
  pthread_setspecific(_idle_fiber_key, co_current());
  pthread_setspecific(_curr_thd_key, nullptr);
  for (;;) {
    Lwt* l = get_ready_lwt();
    if (!l) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += LWT_IDLE_POLL_NS;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
      }
      // A timed wait only ends when someone looks at the timers: an idle
      // carrier does.
      if (sem_timedwait(&ready_lwt_sema, &until) != 0 && errno == ETIMEDOUT) wakeup_expire_lwts();
      continue;
    }
    pthread_setspecific(_last_lwt_key, nullptr);
    pthread_setspecific(_curr_lwt_key, l);
    co_call(l->co);
    finish_pending();
    pthread_setspecific(_curr_lwt_key, nullptr);
    pthread_setspecific(_curr_thd_key, nullptr);
  }
  return nullptr;
}

}  // namespace

void init_lwt_system(int n) {
  pthread_once(&lwt_once, [] { sem_init(&ready_lwt_sema, 0, 0); });
  for (int i = 0; i < n; i++) {
    pthread_t tid;
    if (pthread_create(&tid, nullptr, xpu_process, nullptr) != 0) break;
  }
}

void begin_lwt(void (*fn)(void*), int stack_size, void* data, int value) {
  pthread_once(&lwt_once, [] { sem_init(&ready_lwt_sema, 0, 0); });
  auto* l = static_cast<Lwt*>(mc_alloc0(cata_mem, sizeof(Lwt)));
  dl_init(&l->queue_link);
  dl_init(&l->timer_link);
  l->fn = fn;
  l->data = data;
  l->value = value;
  l->stack_size = stack_size > 0 ? stack_size : LWT_DEFAULT_STACK;
  sigset_t block, saved;
  carrier_signals(&block);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  l->co = co_create(lwt_start, l, nullptr, l->stack_size);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (!l->co) {
    mc_free(l);
    qv_raise(ERR_MEMER, err::MEM_ALLOC);
  }
  add_ready_queue(l);
}

void end_lwt() {
  Lwt* self = running();
  self->state = LWT_ENDED;
  switch_away(self);
  __builtin_unreachable();
}

void init_lsema(LSema& s, int count) {
  s.count = count;
  dl_init(&s.waiters);
}

void inc_lsema(LSema& s) {
  pthread_mutex_lock(&waiting_lwt_spin);
  if (s.waiters.next == &s.waiters) {
    s.count++;
    pthread_mutex_unlock(&waiting_lwt_spin);
    return;
  }
  Lwt* l = of_queue(s.waiters.next);
  wake_locked(l, LWT_POSTED);
  pthread_mutex_unlock(&waiting_lwt_spin);
  add_ready_queue(l);
}

int dec_lsema(LSema& s) {
  Lwt* self = running();
  pthread_mutex_lock(&waiting_lwt_spin);
  if (s.count > 0) {
    s.count--;
    pthread_mutex_unlock(&waiting_lwt_spin);
    return LWT_POSTED;
  }
  dl_push_back(&s.waiters, &self->queue_link);
  return park(self);
}

int dec_lsema(LSema& s, int timeout_ms) {
  Lwt* self = running();
  pthread_mutex_lock(&waiting_lwt_spin);
  if (s.count > 0) {
    s.count--;
    pthread_mutex_unlock(&waiting_lwt_spin);
    return LWT_POSTED;
  }
  dl_push_back(&s.waiters, &self->queue_link);
  timer_insert(self, timeout_ms);
  return park(self);
}

int lwt_sleep(int ms) {
  Lwt* self = running();
  pthread_mutex_lock(&waiting_lwt_spin);
  timer_insert(self, ms);
  return park(self);
}

void wakeup_expire_lwts() {
  Lwt* woken[64];
  for (;;) {
    int n = 0;
    {
      pthread_mutex_lock(&waiting_lwt_spin);
      uint32_t now = sys_clock.load(std::memory_order_relaxed);
      while (n < 64 && timer_queue.prev != &timer_queue) {
        Lwt* l = of_timer(timer_queue.prev);
        if (!not_after(l->wake_ms, now)) break;
        wake_locked(l, LWT_TIMED_OUT);
        woken[n++] = l;
      }
      pthread_mutex_unlock(&waiting_lwt_spin);
    }
    for (int i = 0; i < n; i++) add_ready_queue(woken[i]);
    if (n < 64) return;
  }
}

Lwt* get_ready_lwt() {
  pthread_mutex_lock(&ready_que_spin);
  Lwt* l = nullptr;
  if (ready_queue.next != &ready_queue) {
    l = of_queue(ready_queue.next);
    dl_unlink_self(&l->queue_link);
  }
  pthread_mutex_unlock(&ready_que_spin);
  return l;
}

void add_ready_queue(Lwt* l) {
  pthread_mutex_lock(&ready_que_spin);
  dl_push_back(&ready_queue, &l->queue_link);
  pthread_mutex_unlock(&ready_que_spin);
  sem_post(&ready_lwt_sema);
}

Lwt* curr_lwt() { return static_cast<Lwt*>(pthread_getspecific(_curr_lwt_key)); }
int32_t lwt_value(const Lwt* l) { return l->value; }
int32_t lwt_stack_size(const Lwt* l) { return l->stack_size; }

void lwt_bind_thd(Thd* thd) {
  Lwt* self = running();
  self->thd = thd;
  pthread_setspecific(_curr_thd_key, thd);
}

void lwt_service_entry(void* data) {
  int type = static_cast<int>(reinterpret_cast<intptr_t>(data));
  // The service types that may run on a light-weight thread.
  static constexpr int kLwtTypes[] = {THD_TASK, THD_JOB_SCHED, THD_STORE_MAINT, THD_DATA_SYNC,
                                      THD_DLOCK_CHK, THD_GLOCK_MSG, THD_RTRANS};
  for (int t : kLwtTypes)
    if (t == type) return run_service_in(type, lwt_bind_thd);
}
