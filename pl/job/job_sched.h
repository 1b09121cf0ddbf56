// The job scheduler: one queue of job entries ordered by next run time and
// one thread (type 10) that starts each entry when it is due. An entry is a
// user job of SYS_JOBS (run by job_handler on a task worker) or one of the
// server's periodic maintenance jobs (a callback run on the scheduler thread).
//
// Thread safety: every function here may be called from any thread; the
// lists are guarded by one mutex, never held while a job runs, a catalog row
// is deleted or the thread waits. An entry taken off the queue by the
// scheduler is private to it; a change or removal asked for meanwhile is
// recorded on the entry and applied when the scheduler puts it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "pl/job/job_rule.h"

struct QVJob {
  QVJob* prev = nullptr;  // on the job queue or the dead queue; null on none
  QVJob* next = nullptr;
  int32_t db_id = 0;   // 0 for system jobs
  int32_t job_id = 0;  // JOB_ID; 0 for system jobs
  JobSchedule schedule;
  int64_t begin_t = 0;              // seconds
  std::atomic<int64_t> end_t{0};    // seconds; 0 or less: no end
  int64_t next_runtime = 0;         // seconds; the queue order
  void (*callback)(void*) = nullptr;  // system job body; null for user jobs
  char arg[64] = {};
  std::atomic<int32_t> running{0};  // a run in progress (set only when it starts)
  bool master_only = false;
  bool via_task = false;
  bool auto_drop = false;
  bool on_demand = false;  // a RUN_JOB entry on no list: freed after its run
  // The transaction whose commit queued the entry: no run starts while it
  // is still finishing its commit (its rows are not visible before).
  uint64_t after_trans = 0;
  // Asked for while the scheduler held the entry (guarded by the mutex).
  bool drop_pending = false;
  bool rule_pending = false;
  JobSchedule pending_schedule;
  bool begin_pending = false;
  int64_t pending_begin = 0;
};

// What the scheduler calls outside itself; tests replace them.
struct JobSchedHooks {
  int64_t (*now)();                    // sys_time
  bool (*running_state)();             // the server state is 1
  bool (*is_active_master)();          // this node may start master-only jobs
  void (*start_task)(QVJob* job);      // a task-pool run (task type 8)
  void (*run_inline)(QVJob* job);      // a run on the scheduler thread
  // Deletes the job's SYS_JOBS row (auto-drop); `which` 1: the entry ended
  // at a due time, 2: a dead entry released. Errors are its own to trace.
  void (*delete_row)(int32_t db_id, int32_t job_id, int which);
  // Whether that transaction is still active; null: never.
  bool (*trans_active)(uint64_t trans_id);
  // At the stop: interrupts the runs in progress (as a kill of their
  // sessions does); called again while they end. Null: nothing.
  void (*stop_runs)();
};
// The hooks in force (defaults: the real server's).
extern JobSchedHooks g_job_sched_hooks;

// Job runs in progress in job_handler; the system restore waits for 0.
extern std::atomic<int64_t> job_task_num;

// Empties both lists (releasing every entry) and clears the flags. Once at
// start-up before any entry is queued; tests call it between cases.
void init_job_scheduler();

// Queues an entry: the rule parsed (its errors raised, nothing queued),
// the first run time computed from the begin time (a ONCE rule: the begin
// time, or now when that has passed). begin_us and end_us are microseconds;
// an end of 0 or less means none. after_trans: see QVJob.
void sched_queue_add_job(int32_t db_id, int32_t job_id, void (*callback)(void*), const char* arg, int64_t begin_us,
                         int64_t end_us, const char* rule, bool master_only, bool via_task, bool auto_drop,
                         uint64_t after_trans = 0);
// Unqueues the entry (a running one goes to the dead queue). Nothing for an
// unknown entry.
void sched_queue_remove_job(int32_t db_id, int32_t job_id);
// A new end time; one not after now unqueues the entry.
void sched_queue_set_job_end_t(int32_t db_id, int32_t job_id, int64_t end_us);
// A new begin time: the next run recomputed from it.
void sched_queue_set_job_begin_t(int32_t db_id, int32_t job_id, int64_t begin_us);
// A new rule; the run already scheduled stays. A rule that does not parse
// raises and changes nothing.
void sched_queue_set_job_sched_str(int32_t db_id, int32_t job_id, const char* rule);
void sched_queue_set_job_auto_drop(int32_t db_id, int32_t job_id, bool auto_drop);
// Unqueues every entry of the database (the single-node layer: this node is
// the master of every database).
void unreg_db_jobs(int32_t db_id);

// One pass of the scheduler thread at time `now`: handles the first due
// entry or the first released dead entry. Returns the milliseconds to wait
// before the next pass (0: go on at once), at most 10,000.
int64_t job_sched_pass(int64_t now);
// The end of a run: clears the entry's running mark. Called by job_handler.
void job_run_done(QVJob* job);

// The scheduler thread and its start and stop. stop waits for the thread
// to leave its loop (an inline run in progress finishes first), then stops
// the task-pool runs in progress (stop_runs) and waits for them to end;
// each wait at most 10 s.
void start_job_schedule_thread();
void stop_job_schedule();

// For tests and views: (db, job, next run) of the queued entries in order.
struct JobQueueItem {
  int32_t db_id, job_id;
  int64_t next_runtime;
  bool running;
};
std::vector<JobQueueItem> job_queue_snapshot();
// The entries on the dead queue.
int job_dead_count();
