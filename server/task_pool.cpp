// The task pool: the queue, the pending list, the free list of records, the
// worker loop and the rules by which the pool grows and shrinks. Records are
// recycled so queuing does not allocate in the steady state; a worker resets
// its memory context after at most two tasks, and a task that raises never
// takes its worker down.
#include "server/task_pool.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "server/config.h"
#include "server/error.h"
#include "server/heap_trim.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/sga.h"
#include "server/thd.h"
#include "server/thread.h"

namespace {

constexpr uint32_t TASK_MEM_CHUNK = 2u << 20;
constexpr int TASK_RECORDS_INIT = 1024;
constexpr uint64_t THD_MEM_KEEP_MAX = 8u << 20;  // bytes a worker may keep

// task_spin guards everything below it up to the handler table.
QvMutex task_spin;
BinMem task_mem QV_GUARDED_BY(task_spin);
Task* task_ctls QV_GUARDED_BY(task_spin);
Task* task_queue_head QV_GUARDED_BY(task_spin);
Task* task_queue_tail QV_GUARDED_BY(task_spin);
Task* task_pending_head QV_GUARDED_BY(task_spin);
Task* task_pending_tail QV_GUARDED_BY(task_spin);
int32_t task_thds_num QV_GUARDED_BY(task_spin);
int32_t creating_num QV_GUARDED_BY(task_spin);

sem_t task_sema;  // one post per queued task

// Workers waiting for a task, and workers waiting inside one (lock and
// commit waits): what decides an immediate extra worker.
std::atomic<int32_t> idle_workers{0};
std::atomic<int32_t> blocked_workers{0};
thread_local bool is_task_worker = false;

// A worker parked on its own wait (task_park): its wake-up descriptor lives
// as long as the worker. Parked workers form a list, oldest first.
struct Parked {
  int fd = -1;
  bool listed = false;
  bool woken = false;
  Parked* prev = nullptr;
  Parked* next = nullptr;
};
thread_local Parked my_park;
Parked* parked_head QV_GUARDED_BY(task_spin) = nullptr;
Parked* parked_tail QV_GUARDED_BY(task_spin) = nullptr;

// Set during start-up, read by every worker.
std::atomic<TaskHandler> task_handlers[TASK_TYPE_MAX + 1];

int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
std::atomic<TaskClock> task_clock{monotonic_us};
int64_t task_now() { return task_clock.load(std::memory_order_relaxed)(); }
std::atomic<int64_t> idle_end_us{TASK_IDLE_END_US};

// What the worker does around each handler: the message lane it sets (0:
// leave it; the handler or the idle lane 2 applies) and whether it zeroes the
// buffer work byte first.
struct TaskTraits {
  int8_t lane;
  bool zero_buf;
};
constexpr TaskTraits task_traits[TASK_TYPE_MAX + 1] = {
    {0, false},                                           // 0
    {0, true},                                            // 1 client request
    {1, false}, {0, false}, {0, false}, {0, false},       // 2-5 cluster messages
    {0, false},                                           // 6 remote pipe
    {0, true},                                            // 7 ejector
    {3, true},  {3, true},                                // 8 job, 9 import
    {1, false},                                           // 10 message post
    {3, true},  {3, true},  {3, true},  {3, true},        // 11-14
    {0, true},  {0, true},                                // 15, 16
    {3, true},  {3, true},  {3, true},  {3, true},        // 17-20
};

Task* take_record(TaskType type, void* data) QV_REQUIRES(task_spin) {
  QV_ASSERT(mutex_held_by_me(task_spin.native()));
  Task* t = task_ctls;
  if (t)
    task_ctls = t->next;
  else
    t = static_cast<Task*>(mc_alloc0(&task_mem.head, sizeof(Task)));
  t->type = type;
  t->data = data;
  t->next = nullptr;
  return t;
}

void unlink_parked(Parked* p) QV_REQUIRES(task_spin) {
  (p->prev ? p->prev->next : parked_head) = p->next;
  (p->next ? p->next->prev : parked_tail) = p->prev;
  p->prev = p->next = nullptr;
  p->listed = false;
}

// `queued` tasks were just queued: the ones no idle worker takes wake that
// many parked workers, oldest first. The descriptor is written under the
// mutex, so a worker that finds itself taken off the list has its wake-up
// waiting to be read.
int wake_parked(int queued) QV_REQUIRES(task_spin) {
  int untaken = queued - idle_workers.load(std::memory_order_acquire);
  int woken = 0;
  for (; untaken > 0 && parked_head; --untaken, ++woken) {
    Parked* p = parked_head;
    unlink_parked(p);
    p->woken = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(p->fd, &one, sizeof one);
  }
  return woken;
}

// Tasks wait, no worker is idle and some wait inside their task: one more
// worker starts now rather than at the next growth check.
void grow_for_blocked() QV_REQUIRES(task_spin) {
  if (!task_queue_head || creating_num != 0 || task_thds_num >= TASK_THDS_MAX) return;
  if (idle_workers.load(std::memory_order_acquire) != 0 || blocked_workers.load(std::memory_order_acquire) == 0)
    return;
  int started = make_task_thds(1);
  creating_num = started;
  task_thds_num += started;
}

// A task waited `waited` us in the queue, tasks still wait and no worker is
// free to take them (none idle, parked or starting): when the wait reached
// TASK_QUEUE_WAIT_GROW_US, one more worker starts. A pool that keeps up
// never meets this; one that does not grows by a worker per start-up until
// tasks stop waiting.
void start_one() QV_REQUIRES(task_spin) {
  if (creating_num != 0 || task_thds_num >= TASK_THDS_MAX) return;
  int started = make_task_thds(1);
  creating_num = started;
  task_thds_num += started;
}

// A parked worker had to leave the session it waits for to take a task that
// no idle worker took: the pool serves more sessions than it has workers,
// and one more starts (one at a time), so that the next such task finds it
// idle rather than sending another session back through the listener.
void grow_for_parked(int woken) QV_REQUIRES(task_spin) {
  if (woken > 0) start_one();
}

void grow_for_wait(int64_t waited) QV_REQUIRES(task_spin) {
  if (!task_queue_head || creating_num != 0 || parked_head || task_thds_num >= TASK_THDS_MAX) return;
  if (idle_workers.load(std::memory_order_acquire) != 0 || waited < TASK_QUEUE_WAIT_GROW_US) return;
  int started = make_task_thds(1);
  creating_num = started;
  task_thds_num += started;
}

// After a piece of work numbered loop_num: the memory rule.
void end_piece(Thd* thd) {
  if (thd->loop_num % 2 == 0 || bin_mem_drawn(&thd->thd_mem) > THD_MEM_KEEP_MAX)
    thd->thd_mem.head.reset(&thd->thd_mem.head);
  give_back_after_large_frees();
  // The cache's borrowed blocks first: back in the pool, their pages go
  // with the piece's work areas.
  if (g_give_back_after_piece) g_give_back_after_piece();
  give_back_sga_after_piece();
}

void post_sema(int n) {
  for (int i = 0; i < n; ++i) sem_post(&task_sema);
}

}  // namespace

void release_failed_task(Thd* thd) {
  FreeAllRs(thd);
  run_cleanup_list(thd);
}

namespace {

// A handler let an error escape: release what the task still holds so the
// worker is ready for the next one.
void recover_failed_task(Thd* thd, int type, int level, int number) {
  release_failed_task(thd);
  reg_sys_trace("TASK", "task of type %d ended by error %d (level %d)", type, number, level);
}

void run_task(Thd* thd, int type, void* data) {
  if (type <= TASK_NONE || type > TASK_TYPE_MAX) return;
  const TaskTraits& tr = task_traits[type];
  if (tr.lane) thd->msg_lane = tr.lane;
  if (tr.zero_buf) thd->buf_flag = 0;
  if (type == TASK_RESERVED15 || type == TASK_RESERVED16) return;
  TaskHandler h = task_handlers[type].load(std::memory_order_acquire);
  if (!h) {
    reg_sys_trace("TASK", "no handler for task type %d, task dropped", type);
    return;
  }
  try {
    h(data);
  } catch (const QVEx& e) {
    recover_failed_task(thd, type, e.level, e.err_no);
  } catch (...) {
    // Not a numbered error (a library exception): handled like a system error
    // so that the worker survives.
    recover_failed_task(thd, type, ERR_SYSEX, 0);
  }
}

void clear_last_error(Thd* thd) {
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->err_text[0] = 0;
  thd->parse_errors = nullptr;
}

}  // namespace

void run_cleanup_list(Thd* thd) {
  CleanupEntry* head = &thd->cleanup_list;
  if (!head->next) return;
  while (head->prev != head) {
    CleanupEntry* e = head->prev;
    e->prev->next = head;
    head->prev = e->prev;
    e->next = e->prev = e;
    if (e->release) e->release(e);
  }
}


void set_task_handler(TaskType type, TaskHandler handler) {
  if (type <= TASK_NONE || type > TASK_TYPE_MAX) return;
  task_handlers[type].store(handler, std::memory_order_release);
}

void set_task_clock(TaskClock clock) { task_clock.store(clock ? clock : monotonic_us); }

void set_task_idle_end(int64_t us) { idle_end_us.store(us > 0 ? us : TASK_IDLE_END_US); }

void init_task_pool() {
  sem_init(&task_sema, 0, 0);
  init_bin_mem(&task_mem, TASK_MEM_CHUNK, true, nullptr);
  MutexGuard g(task_spin);
  for (int i = 0; i < TASK_RECORDS_INIT; ++i) {
    auto* t = static_cast<Task*>(mc_alloc0(&task_mem.head, sizeof(Task)));
    t->next = task_ctls;
    task_ctls = t;
  }
  set_thd_body(THD_TASK, task_handle_daem);
  int started = make_task_thds(g_task_thd_num);
  creating_num = started;
  task_thds_num = started;
}

void add_task(TaskType type, void* data, int prio) {
  int64_t now = task_now();
  {
    MutexGuard g(task_spin);
    Task* t = take_record(type, data);
    t->queued_us = now;
    if (prio < TASK_PRIO_TAIL) {
      t->next = task_queue_head;
      __atomic_store_n(&task_queue_head, t, __ATOMIC_RELEASE);
      if (!task_queue_tail) task_queue_tail = t;
    } else {
      if (task_queue_tail)
        task_queue_tail->next = t;
      else
        __atomic_store_n(&task_queue_head, t, __ATOMIC_RELEASE);
      task_queue_tail = t;
    }
    grow_for_parked(wake_parked(1));
    grow_for_blocked();
    grow_for_wait(now - task_queue_head->queued_us);
  }
  post_sema(1);
}

void pending_task(TaskType type, void* data) {
  MutexGuard g(task_spin);
  Task* t = take_record(type, data);
  t->queued_us = 0;  // set when it moves to the queue
  if (task_pending_tail)
    task_pending_tail->next = t;
  else
    task_pending_head = t;
  task_pending_tail = t;
}

void add_pending() {
  int moved = 0;
  int64_t now = task_now();
  {
    MutexGuard g(task_spin);
    for (Task* t = task_pending_head; t; t = t->next) {
      t->queued_us = now;  // its wait in the queue starts now
      ++moved;
    }
    if (task_pending_head) {
      if (task_queue_tail)
        task_queue_tail->next = task_pending_head;
      else
        __atomic_store_n(&task_queue_head, task_pending_head, __ATOMIC_RELEASE);
      task_queue_tail = task_pending_tail;
    }
    task_pending_head = task_pending_tail = nullptr;
    grow_for_parked(wake_parked(moved));
  }
  post_sema(moved);
}

void check_task_handle_thds() {
  int64_t now = task_now();
  MutexGuard g(task_spin);
  if (task_queue_head) grow_for_wait(now - task_queue_head->queued_us);
}

void reserve_task_thds(int n) {
  if (n <= 0) return;
  MutexGuard g(task_spin);
  int have = idle_workers.load(std::memory_order_acquire) + creating_num;
  int want = std::min(n - have, TASK_THDS_MAX - task_thds_num);
  if (want <= 0) return;
  int started = make_task_thds(want);
  creating_num += started;
  task_thds_num += started;
}

void wait_tasks_done() {
  for (int round = 0; round < 3; ++round) {
    if (round) usleep(10000);
    while (__atomic_load_n(&task_queue_head, __ATOMIC_ACQUIRE)) usleep(50000);
  }
}

int32_t task_thds_started() {
  MutexGuard g(task_spin);
  return task_thds_num;
}

int32_t task_thds_creating() {
  MutexGuard g(task_spin);
  return creating_num;
}

int32_t task_thds_idle() { return idle_workers.load(std::memory_order_acquire); }

void task_thd_blocking() {
  if (!is_task_worker) return;
  blocked_workers.fetch_add(1, std::memory_order_acq_rel);
  if (!task_queue_waiting() || idle_workers.load(std::memory_order_acquire) != 0) return;
  MutexGuard g(task_spin);
  grow_for_blocked();
}

void task_thd_unblocked() {
  if (is_task_worker) blocked_workers.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// Waits for a queued task's post. False when the worker stayed idle for the
// idle time while the pool is above task_thd_num and no task waits: it has
// then left the pool's counts and ends.
bool wait_for_task() {
  int64_t since = task_now();
  for (;;) {
    int64_t idle = task_now() - since;
    int64_t limit = idle_end_us.load(std::memory_order_relaxed);
    if (idle >= limit) {
      MutexGuard g(task_spin);
      if (task_thds_num > g_task_thd_num && !task_queue_head) {
        idle_workers.fetch_sub(1, std::memory_order_acq_rel);
        --task_thds_num;
        return false;
      }
      since = task_now();
      continue;
    }
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    int64_t ns = at.tv_nsec + (limit - idle) % 1000000 * 1000;
    at.tv_sec += static_cast<time_t>((limit - idle) / 1000000 + ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    if (sem_clockwait(&task_sema, CLOCK_MONOTONIC, &at) == 0) return true;
  }
}

}  // namespace

void task_handle_daem(Thd* thd) {
  is_task_worker = true;
  bool started = false;
  for (;;) {
    thd->thd_state = 0;
    thd->msg_lane = 2;
    idle_workers.fetch_add(1, std::memory_order_acq_rel);
    // A new worker leaves the creating count only once it counts as idle:
    // whoever sees no worker being created sees this one idle.
    if (!started) {
      MutexGuard g(task_spin);
      --creating_num;
      started = true;
    }
    // A worker about to sleep keeps nothing of its last tasks: the heap
    // takes it back, and the idle give-back returns it to the kernel, so
    // that a pool grown by a burst does not hold up to THD_MEM_KEEP_MAX a
    // worker while it waits.
    if (!task_queue_waiting() && bin_mem_drawn(&thd->thd_mem) > 0) thd->thd_mem.head.reset(&thd->thd_mem.head);
    if (!wait_for_task()) break;
    idle_workers.fetch_sub(1, std::memory_order_acq_rel);
    int type = TASK_NONE;
    void* data = nullptr;
    {
      int64_t now = task_now();
      MutexGuard g(task_spin);
      Task* t = task_queue_head;
      if (t) {
        __atomic_store_n(&task_queue_head, t->next, __ATOMIC_RELEASE);
        if (!t->next) task_queue_tail = nullptr;
        type = t->type;
        data = t->data;
        t->data = nullptr;
        t->next = task_ctls;
        task_ctls = t;
        grow_for_wait(now - t->queued_us);
      }
    }
    thd->cur_mem = &thd->thd_mem.head;
    ++thd->loop_num;
    thd->thd_state = 1;
    thd->wait_obj = 0;
    thd->intr_code = 0;
    clear_last_error(thd);

    run_task(thd, type, data);
    end_piece(thd);
  }
  if (my_park.fd >= 0) ::close(my_park.fd);
  my_park.fd = -1;
  is_task_worker = false;
}

int task_park() {
  if (!is_task_worker) return TASK_PARK_NONE;
  Parked* p = &my_park;
  if (p->fd < 0) {
    p->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (p->fd < 0) return TASK_PARK_NONE;
  }
  MutexGuard g(task_spin);
  if (task_queue_head) return TASK_PARK_BUSY;
  p->prev = parked_tail;
  p->next = nullptr;
  (parked_tail ? parked_tail->next : parked_head) = p;
  parked_tail = p;
  p->listed = true;
  return p->fd;
}

bool task_unpark() {
  Parked* p = &my_park;
  bool woken;
  {
    MutexGuard g(task_spin);
    if (p->listed) unlink_parked(p);
    woken = p->woken;
    p->woken = false;
  }
  if (woken) {
    uint64_t n;
    [[maybe_unused]] ssize_t r = ::read(p->fd, &n, sizeof n);
  }
  return woken;
}

bool task_queue_waiting() { return __atomic_load_n(&task_queue_head, __ATOMIC_ACQUIRE) != nullptr; }


void task_mem_turn(Thd* thd) {
  end_piece(thd);
  thd->cur_mem = &thd->thd_mem.head;
  ++thd->loop_num;
}
