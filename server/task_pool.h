// The task pool: one process-wide queue of typed task records served by the
// task workers (thread type 9). Producers queue a record with add_task; a
// worker takes it and runs the handler registered for its type. Requests can
// be parked on a pending list while new transactions are disabled.
// All queue state is guarded by task_spin; producers never block on more.
#pragma once

#include <cstdint>

struct Thd;

enum TaskType : int32_t {
  TASK_NONE = 0,
  TASK_CLIENT_REQ = 1,    // DBC*
  TASK_CLU_MSG = 2,       // MsgBuff*
  TASK_RFC = 3,           // MsgBuff*: single-node remote call
  TASK_RMC = 4,           // MsgBuff*: multi-node remote call
  TASK_RBC = 5,           // MsgBuff*: batched remote call
  TASK_RPC_PIPE = 6,      // RpcPipe*
  TASK_EJECTOR = 7,       // DataEj*
  TASK_JOB = 8,           // QVJob*
  TASK_IMPORT = 9,        // TableImport2*
  TASK_MSG_POST = 10,     // MsgBuff*
  TASK_MSG_RESEND = 11,   // MsgBuff*
  TASK_STREAM_SYNC = 12,  // StreamSync*
  TASK_VALIDITY = 13,     // validity-change record
  TASK_STORE_MIGRATE = 14,
  TASK_RESERVED15 = 15,   // runs nothing
  TASK_RESERVED16 = 16,   // runs nothing
  TASK_OV_RELEASE = 17,   // list of row positions
  TASK_LOAD_PARSE = 18,   // TableLoader*
  TASK_LOAD_INSERT = 19,  // TableLoader*
  TASK_PRELOAD = 20,      // store-number array
  TASK_TYPE_MAX = 20,
};

// Priorities: below 2 queues at the head, 2 and above at the tail.
constexpr int TASK_PRIO_HEAD = 1;
constexpr int TASK_PRIO_TAIL = 2;

// A task record, from task_mem, recycled through the free list.
struct Task {
  int32_t type;
  Task* next;
  void* data;
  int64_t queued_us;  // task clock when it entered the queue
};

// Runs one task on a worker with the record's data. Handlers report their
// own errors; one that escapes is caught by the worker, which releases the
// held resources and the cleanup list and goes on with the next task.
using TaskHandler = void (*)(void* data);

// Fills the entry point of a task type; the owning subsystem calls it during
// start-up. A queued task whose type has no handler is logged and dropped.
// Types 0, 15, 16 and above 20 run nothing and take no handler.
void set_task_handler(TaskType type, TaskHandler handler);

// Microseconds of a monotonic clock; queue waits and idle times are
// measured with it. Tests replace it before init_task_pool.
using TaskClock = int64_t (*)();
void set_task_clock(TaskClock clock);

// How long a task may wait in the queue, with no worker idle or parked,
// before the pool starts one more worker (up to TASK_THDS_MAX), and how long
// a worker above task_thd_num stays idle before it ends.
constexpr int64_t TASK_QUEUE_WAIT_GROW_US = 50;
constexpr int64_t TASK_IDLE_END_US = 10'000'000;
// Tests shorten or lengthen the idle time; 0 restores TASK_IDLE_END_US.
void set_task_idle_end(int64_t us);

// Creates the queue and starts g_task_thd_num workers. Once, at start-up.
void init_task_pool();

// Queues a task at the head (prio < 2) or the tail and wakes one worker.
// When the task at the head has waited TASK_QUEUE_WAIT_GROW_US while no
// worker is idle, parked or starting, one more worker starts (the same
// check runs when a worker takes a task and in check_task_handle_thds).
// Raises 64 (level 9) only when a new record cannot be allocated.
void add_task(TaskType type, void* data, int prio);
// Parks a task at the tail of the pending list; nothing runs it until
// add_pending. Raises as add_task.
void pending_task(TaskType type, void* data);
// Moves the pending list, in order, to the tail of the queue and wakes one
// worker per moved task.
void add_pending();

// Growth check, called about once a second by the task check thread: the
// queue-wait rule of add_task, for a queue that nobody adds to or takes from
// (every worker held in a long task).
void check_task_handle_thds();

// A caller about to queue n tasks that must run side by side (the ejectors
// of a parallel plan) asks for n workers first: when fewer than n are idle
// or starting, the missing ones start now (up to TASK_THDS_MAX) rather than
// after their tasks have waited.
void reserve_task_thds(int n);

// Returns once the queue was seen empty three times, 10 ms apart. Tasks taken
// by workers may still be running.
void wait_tasks_done();

// Body of a task worker: loops for the life of the process.
void task_handle_daem(Thd* thd);
// What a worker does after a task failed: the held resources and then the
// cleanup list (oldest entry first) are released.
void release_failed_task(Thd* thd);

// Whether tasks wait in the queue (read without the mutex: a hint).
bool task_queue_waiting();
// What a worker does between two pieces of work: count the loop and reset
// its memory context every second time, or when it holds more than 8 MB. A
// handler that serves several requests in one task calls it between them.
void task_mem_turn(Thd* thd);

// A task worker that waits for something of its own while it could serve
// tasks (a session's next request) parks on its wake-up descriptor, which it
// polls beside what it waits for: a task queued while no worker is idle
// wakes the longest parked one, so the task never waits for the end of the
// park, and one more worker starts (the pool serves more sessions than it
// has workers). task_park returns the descriptor; TASK_PARK_BUSY when tasks already
// wait, TASK_PARK_NONE on a thread that is no task worker (nothing wakes it).
// task_unpark ends the park and says whether a task woke it.
constexpr int TASK_PARK_BUSY = -2;
constexpr int TASK_PARK_NONE = -1;
int task_park();
bool task_unpark();

// A task worker is about to wait on something other than its next task (a
// row lock, a commit's redo write) and has stopped waiting. While workers
// wait so and tasks are queued with no worker idle, the pool starts another
// worker at once (up to TASK_THDS_MAX), so that waiting workers never hold
// runnable sessions back. Other threads' calls do nothing. TaskWaitScope
// pairs them.
void task_thd_blocking();
void task_thd_unblocked();
constexpr int32_t TASK_THDS_MAX = 512;
struct TaskWaitScope {
  TaskWaitScope() { task_thd_blocking(); }
  ~TaskWaitScope() { task_thd_unblocked(); }
  TaskWaitScope(const TaskWaitScope&) = delete;
  TaskWaitScope& operator=(const TaskWaitScope&) = delete;
};

// Counters, read under task_spin.
int32_t task_thds_started();   // workers started so far
int32_t task_thds_creating();  // workers of the last growth not yet looping
int32_t task_thds_idle();      // workers waiting for a task (read without the mutex)

// Empties the thread's cleanup list, oldest entry (the tail) first, running
// each entry's release. Workers call it after a failed task, the request
// handler at the end of every request.
void run_cleanup_list(Thd* thd);
