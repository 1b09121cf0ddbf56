// The job queue (a doubly linked list sorted by next run time, ties in
// insertion order), the dead queue of entries whose task-pool run has not
// ended, and the scheduler thread. Due times that pass while an entry runs
// are skipped; an entry is marked running only when a run really starts.
#include "pl/job/job_sched.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "pl/job/job_cata.h"
#include "pl/job/job_handler.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/error.h"
#include "server/log.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "server/thread.h"
#include "trans/transaction.h"

std::atomic<int64_t> job_task_num{0};

JobSchedHooks g_job_sched_hooks = {
    .now = [] { return sys_time.load(std::memory_order_relaxed); },
    .running_state = [] { return sys_state == 1 && !g_b_exiting; },
    .is_active_master = [] { return true; },
    .start_task = [](QVJob* job) { add_task(TASK_JOB, job, TASK_PRIO_TAIL); },
    .run_inline = job_handler,
    .delete_row = job_delete_row,
    .trans_active = [](uint64_t id) { return find_active_trans(id) != nullptr; },
    .stop_runs = nullptr,
};

namespace {

constexpr int64_t kMaxWaitMs = 10000;
constexpr int64_t kDeadPollMs = 1000;
constexpr int64_t kCommitPollMs = 1;

struct JobList {
  QVJob* head = nullptr;
  QVJob* tail = nullptr;
};

std::mutex job_op_lock;
JobList job_sched_queue;  // guarded by job_op_lock
JobList dead_job_queue;   // guarded by job_op_lock
QVJob* held_job = nullptr;  // off the lists in the scheduler's hands; guarded by job_op_lock

sem_t job_sema;
std::once_flag sema_once;
std::atomic<bool> kill_job_scheduler{false};
std::atomic<bool> job_scheduler_running{false};

void post_sema() {
  std::call_once(sema_once, [] { sem_init(&job_sema, 0, 0); });
  sem_post(&job_sema);
}

void unlink(JobList& l, QVJob* j) {
  (j->prev ? j->prev->next : l.head) = j->next;
  (j->next ? j->next->prev : l.tail) = j->prev;
  j->prev = j->next = nullptr;
}

void append(JobList& l, QVJob* j) {
  j->prev = l.tail;
  j->next = nullptr;
  (l.tail ? l.tail->next : l.head) = j;
  l.tail = j;
}

// REQUIRES: job_op_lock. Before the first entry whose time is strictly
// later; true when the entry became the first.
bool insert_sorted(QVJob* j) {
  QVJob* at = job_sched_queue.head;
  while (at && at->next_runtime <= j->next_runtime) at = at->next;
  if (!at) {
    append(job_sched_queue, j);
  } else {
    j->next = at;
    j->prev = at->prev;
    (at->prev ? at->prev->next : job_sched_queue.head) = j;
    at->prev = j;
  }
  return job_sched_queue.head == j;
}

void insert_job_to_queue(QVJob* j) {
  bool first;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    first = insert_sorted(j);
  }
  if (first) post_sema();
}

// REQUIRES: job_op_lock.
QVJob* find_queued(int32_t db_id, int32_t job_id) {
  for (QVJob* j = job_sched_queue.head; j; j = j->next)
    if (j->db_id == db_id && j->job_id == job_id) return j;
  return nullptr;
}

QVJob* find_held(int32_t db_id, int32_t job_id) {
  return held_job && held_job->db_id == db_id && held_job->job_id == job_id ? held_job : nullptr;
}

// REQUIRES: job_op_lock. Out of service: a running entry waits on the dead
// queue; any other is returned to be released after the mutex.
QVJob* retire(QVJob* j) {
  if (j->running.load()) {
    append(dead_job_queue, j);
    return nullptr;
  }
  return j;
}

// The first run: the begin time for ONCE (now when it has passed), else the
// rule's first instant after the begin time.
int64_t first_runtime(const QVJob* j, int64_t now) {
  if (j->schedule.kind == FREQ_ONCE) return j->begin_t > now ? j->begin_t : now;
  return compute_next_runtime(j->begin_t, j->schedule, now);
}

// Back on the queue after a pass, with what was asked for meanwhile.
void put_back(QVJob* j, int64_t now) {
  QVJob* gone = nullptr;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    held_job = nullptr;
    if (j->rule_pending) {
      j->schedule = std::move(j->pending_schedule);
      j->rule_pending = false;
    }
    if (j->begin_pending) {
      j->begin_t = j->pending_begin;
      j->next_runtime = first_runtime(j, now);
      j->begin_pending = false;
    }
    if (j->drop_pending)
      gone = retire(j);
    else
      first = insert_sorted(j);
  }
  delete gone;
  if (first) post_sema();
}

// The entry leaves the scheduler's hands for good.
void release_held(QVJob* j, bool to_dead) {
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    held_job = nullptr;
    if (to_dead) {
      append(dead_job_queue, j);
      return;
    }
  }
  delete j;
}

int64_t to_secs(int64_t us) { return us / 1000000; }

void start_run(QVJob* j) {
  j->running.store(1);
  try {
    if (j->via_task)
      g_job_sched_hooks.start_task(j);
    else
      g_job_sched_hooks.run_inline(j);
  } catch (const QVEx& e) {
    // Only queueing the task can fail here (job_handler catches its own).
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)启动失败,errno=%d", j->job_id, e.err_no);
    j->running.store(0);
  }
  if (!j->via_task) j->running.store(0);
}

// A due entry, off every list.
void handle_due(QVJob* j, int64_t now) {
  if (j->running.load()) {
    j->next_runtime = compute_next_runtime(j->next_runtime, j->schedule, now);
    put_back(j, now);
    return;
  }
  int64_t end = j->end_t.load();
  if (end > 0 && end < j->next_runtime) {
    if (j->auto_drop && j->job_id) g_job_sched_hooks.delete_row(j->db_id, j->job_id, 1);
    release_held(j, false);
    return;
  }
  bool once = j->schedule.kind == FREQ_ONCE;
  j->next_runtime = once ? JOB_NO_RUN : compute_next_runtime(j->next_runtime, j->schedule, now);
  bool may_start = !j->master_only || g_job_sched_hooks.is_active_master();
  bool last = j->next_runtime == JOB_NO_RUN || (end > 0 && end < j->next_runtime);
  if (may_start) start_run(j);
  if (last)
    release_held(j, j->via_task);
  else
    put_back(j, now);
}

}  // namespace

void init_job_scheduler() {
  std::call_once(sema_once, [] { sem_init(&job_sema, 0, 0); });
  std::lock_guard<std::mutex> g(job_op_lock);
  for (JobList* l : {&job_sched_queue, &dead_job_queue}) {
    while (QVJob* j = l->head) {
      unlink(*l, j);
      delete j;
    }
  }
  held_job = nullptr;
  kill_job_scheduler.store(false);
  job_scheduler_running.store(false);
}

void sched_queue_add_job(int32_t db_id, int32_t job_id, void (*callback)(void*), const char* arg, int64_t begin_us,
                         int64_t end_us, const char* rule, bool master_only, bool via_task, bool auto_drop,
                         uint64_t after_trans) {
  JobSchedule s;
  parse_job_sched_str(rule, &s);
  auto* j = new QVJob;  // owned by the queue from here on
  j->db_id = db_id;
  j->job_id = job_id;
  j->callback = callback;
  if (arg) memcpy(j->arg, arg, sizeof j->arg);
  j->schedule = std::move(s);
  j->begin_t = to_secs(begin_us);
  j->end_t.store(to_secs(end_us));
  j->next_runtime = first_runtime(j, g_job_sched_hooks.now());
  j->master_only = master_only;
  j->via_task = via_task;
  j->auto_drop = auto_drop;
  j->after_trans = after_trans;
  insert_job_to_queue(j);
}

void sched_queue_remove_job(int32_t db_id, int32_t job_id) {
  QVJob* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    if (QVJob* j = find_queued(db_id, job_id)) {
      unlink(job_sched_queue, j);
      gone = retire(j);
    } else if (QVJob* h = find_held(db_id, job_id)) {
      h->drop_pending = true;
    }
  }
  delete gone;
}

void sched_queue_set_job_end_t(int32_t db_id, int32_t job_id, int64_t end_us) {
  int64_t end = to_secs(end_us);
  bool ended = end <= g_job_sched_hooks.now();
  QVJob* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    if (QVJob* j = find_queued(db_id, job_id)) {
      j->end_t.store(end);
      if (ended) {
        unlink(job_sched_queue, j);
        gone = retire(j);
      }
    } else if (QVJob* h = find_held(db_id, job_id)) {
      h->end_t.store(end);
      if (ended) h->drop_pending = true;
    }
  }
  delete gone;
}

void sched_queue_set_job_begin_t(int32_t db_id, int32_t job_id, int64_t begin_us) {
  QVJob* moved = nullptr;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    if (QVJob* j = find_queued(db_id, job_id)) {
      unlink(job_sched_queue, j);
      moved = j;
    } else if (QVJob* h = find_held(db_id, job_id)) {
      h->begin_pending = true;
      h->pending_begin = to_secs(begin_us);
    }
  }
  if (!moved) return;
  moved->begin_t = to_secs(begin_us);
  moved->next_runtime = first_runtime(moved, g_job_sched_hooks.now());
  insert_job_to_queue(moved);
}

void sched_queue_set_job_sched_str(int32_t db_id, int32_t job_id, const char* rule) {
  JobSchedule s;
  parse_job_sched_str(rule, &s);
  std::lock_guard<std::mutex> g(job_op_lock);
  if (QVJob* j = find_queued(db_id, job_id)) {
    j->schedule = std::move(s);
  } else if (QVJob* h = find_held(db_id, job_id)) {
    h->pending_schedule = std::move(s);
    h->rule_pending = true;
  }
}

void sched_queue_set_job_auto_drop(int32_t db_id, int32_t job_id, bool auto_drop) {
  std::lock_guard<std::mutex> g(job_op_lock);
  if (QVJob* j = find_queued(db_id, job_id)) j->auto_drop = auto_drop;
  else if (QVJob* h = find_held(db_id, job_id)) h->auto_drop = auto_drop;
}

void unreg_db_jobs(int32_t db_id) {
  std::vector<QVJob*> gone;
  {
    std::lock_guard<std::mutex> g(job_op_lock);
    for (QVJob* j = job_sched_queue.head; j;) {
      QVJob* next = j->next;
      if (j->db_id == db_id) {
        unlink(job_sched_queue, j);
        if (QVJob* r = retire(j)) gone.push_back(r);
      }
      j = next;
    }
    if (QVJob* h = held_job; h && h->db_id == db_id) h->drop_pending = true;
  }
  for (QVJob* j : gone) delete j;
}

int64_t job_sched_pass(int64_t now) {
  std::unique_lock<std::mutex> g(job_op_lock);
  QVJob* f = job_sched_queue.head;
  if (!f) return kMaxWaitMs;
  if (now < f->next_runtime) {
    QVJob* d = dead_job_queue.head;
    if (!d) {
      int64_t secs = f->next_runtime - now;
      return secs >= kMaxWaitMs / 1000 ? kMaxWaitMs : secs * 1000;
    }
    if (d->running.load()) return kDeadPollMs;
    unlink(dead_job_queue, d);
    g.unlock();
    if (d->auto_drop && d->job_id) g_job_sched_hooks.delete_row(d->db_id, d->job_id, 2);
    delete d;
    return 0;
  }
  if (uint64_t t = f->after_trans) {
    // Queued by a commit that has not ended yet: its row is not visible.
    // The transaction table is asked without job_op_lock held.
    g.unlock();
    if (g_job_sched_hooks.trans_active && g_job_sched_hooks.trans_active(t)) return kCommitPollMs;
    g.lock();
    for (QVJob* j = job_sched_queue.head; j; j = j->next)
      if (j->after_trans == t) j->after_trans = 0;
    return 0;
  }
  unlink(job_sched_queue, f);
  held_job = f;
  g.unlock();
  handle_due(f, now);
  return 0;
}

void job_run_done(QVJob* job) { job->running.store(0, std::memory_order_release); }

std::vector<JobQueueItem> job_queue_snapshot() {
  std::lock_guard<std::mutex> g(job_op_lock);
  std::vector<JobQueueItem> out;
  for (QVJob* j = job_sched_queue.head; j; j = j->next)
    out.push_back({j->db_id, j->job_id, j->next_runtime, j->running.load() != 0});
  return out;
}

int job_dead_count() {
  std::lock_guard<std::mutex> g(job_op_lock);
  int n = 0;
  for (QVJob* j = dead_job_queue.head; j; j = j->next) ++n;
  return n;
}

namespace {

void wait_sema_ms(int64_t ms) {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += (ms % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  while (sem_timedwait(&job_sema, &until) != 0 && errno == EINTR) {
  }
}

void job_sched_daem(Thd* thd) {
  job_scheduler_running.store(true);
  while (!kill_job_scheduler.load(std::memory_order_acquire)) {
    if (!g_job_sched_hooks.running_state()) {
      usleep(1000);
      continue;
    }
    thd->thd_state = 1;
    int64_t wait_ms = 0;
    try {
      wait_ms = job_sched_pass(g_job_sched_hooks.now());
    } catch (const QVEx& e) {
      // A pass never raises by design; should one, the thread lives on.
      reg_sys_trace("JOB_ERR", "scheduler pass failed,errno=%d", e.err_no);
      wait_ms = kDeadPollMs;
    }
    thd->thd_state = 0;
    task_mem_turn(thd);
    if (wait_ms > 0) wait_sema_ms(wait_ms);
  }
  job_scheduler_running.store(false);
}

}  // namespace

void start_job_schedule_thread() {
  std::call_once(sema_once, [] { sem_init(&job_sema, 0, 0); });
  kill_job_scheduler.store(false);
  set_thd_body(THD_JOB_SCHED, job_sched_daem);
  start_job_schedule();
}

void stop_job_schedule() {
  kill_job_scheduler.store(true, std::memory_order_release);
  post_sema();
  for (int i = 0; i < 1000 && job_scheduler_running.load(); ++i) {
    post_sema();
    usleep(10000);
  }
  // Runs handed to the task pool end before the sessions are stopped: each
  // is stopped as a killed session is, its work rolled back.
  constexpr int kStopRoundsPerKick = 10;
  for (int i = 0; i < 1000 && job_task_num.load() > 0; ++i) {
    if (i % kStopRoundsPerKick == 0 && g_job_sched_hooks.stop_runs) g_job_sched_hooks.stop_runs();
    usleep(10000);
  }
}
