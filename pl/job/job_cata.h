// The job catalog: the SYS_JOBS rows of user jobs and the scheduler queue
// kept in step with them. Every call works in the caller's transaction
// (REQUIRES: one is current); the queue follows a change only when that
// transaction commits, so a job created or dropped by a transaction that
// rolls back never runs, and one created in a transaction not yet committed
// is not run before its row can be seen. Texts are UTF-8. Errors are raised
// at level 3: 1106 no such job, 1108 a value of the wrong type, 1109 an
// out-of-range value, 1113 an attribute that cannot be changed, 307 a
// second job of the same name, the rule errors of parse_job_sched_str and
// the NO_AUTH refusal.
#pragma once

#include <cstdint>
#include <string>

struct QVVar;

// One SYS_JOBS row as the scheduler and the handler use it.
struct JobRow {
  int32_t db_id = 0;
  int32_t user_id = 0;
  int32_t job_id = 0;
  char* name = nullptr;      // curr_mem()
  char* type = nullptr;      // curr_mem(); may be null
  char* action = nullptr;    // curr_mem(); may be null
  char* interval = nullptr;  // curr_mem(); may be null
  int32_t param_num = 0;
  int64_t begin_us = 0;
  int64_t end_us = -1;  // -1: no end
  int64_t last_run_us = 0;
  bool enable = false;
  bool auto_drop = false;
  std::string params;  // JOB_PARAM as stored (job_param.h)
};

// Creates a job of the current database owned by the session's user (not
// the owner of a definer-rights routine the call passed through); queued
// (master-only, via the task pool) at commit when enabled. The job's id.
int32_t create_job(const char* name, const char* type, const char* action, int32_t param_num, int64_t begin_us,
                   int64_t end_us, const char* interval, bool enable, bool auto_drop, const char* comments);
// Deletes the job's row (owner or the DROP right); unqueued at commit.
void drop_job(int32_t db, const char* name);
// Sets ENABLE; queued or unqueued at commit.
void set_job_enable(int32_t db, const char* name, bool enable);
// Changes one attribute: START_DATE, END_DATE (DATETIME), REPEAT_INTERVAL,
// JOB_ACTION, JOB_TYPE, COMMENTS (CHAR), NUMBER_OF_ARGUMENTS (INTEGER,
// 0..100), AUTO_DROP (BOOLEAN). `type` is the routine's type id.
void set_job_attr(int32_t db, const char* name, const char* attribute, int32_t type, const QVVar* value);
// Stores one argument value of the job (position 1..JOB_PARAM_NUM, or the
// parameter of that name of the job's procedure) as a value of `type`; a
// NULL or absent cell stores NULL. 1106 no such job, 1113 no such argument
// (also for a job that is not a STORED_PROCEDURE one when asked by name),
// 1109 when the values no longer fit the column.
void set_job_param_by_ord(int32_t db, const char* name, int32_t position, int32_t type, const QVVar* value);
void set_job_param_by_name(int32_t db, const char* name, const char* parameter, int32_t type, const QVVar* value);
// Runs the job now: through the handler on a task worker, or with
// in_session in the caller's session (run_job_in_session, job_handler.h).
void run_job(int32_t db, const char* name, bool in_session);
// The rule's next run after time_us (microseconds); false when there is
// none (the routines answer NULL).
bool get_next_schd_time(const char* rule, int64_t time_us, int64_t* out_us);
// The same for a job of the current database, not later than its end.
bool get_job_next_schd_time(const char* name, int64_t time_us, int64_t* out_us);

// The jobs of a dropped user (user > 0) or database (user 0), in the
// dropping transaction: deleted, or with keep (DROP USER ... KEEP OBJECT)
// handed to the database's DBO and disabled. Unqueued at commit.
void drop_owner_jobs(int32_t db, int32_t user, bool keep);
// At start-up, in a transaction: queues every enabled job (a ONCE job only
// while it has not run), and marks "IDLE" every row a stopped run left
// "RUNNING". Returns the number queued. A row whose rule no
// longer parses is traced and skipped.
int load_jobs();
// A job created (or enabled) and committed on another node: its row read
// by id in a transaction of the calling thread's and, when it is enabled,
// queued here (master-only, via the task pool) in place of any entry of its
// ids. Nothing for a row that is gone or disabled. Raises what the read
// raises.
void on_job_created(int32_t db, int32_t job_id);

// How a committed new or enabled job reaches the node that runs jobs; the
// cluster layer fills it. Null (a single node): this node runs them.
struct JobNet {
  // Hands the job to that node when it is another one (that node then
  // queues it with on_job_created); called once the transaction that
  // committed the job has ended. Never raises: a failure is traced under
  // "JOB_ERR".
  void (*add_job_on_master)(int32_t db, int32_t job_id);
};
extern JobNet g_job_net;

// Reads the row of (db, job_id); false when there is none or it is
// disabled (only_enabled).
bool read_job_row(int32_t db, int32_t job_id, bool only_enabled, JobRow* out);
// STATE and LAST_RUN_T of the row: "RUNNING" or "IDLE".
inline constexpr const char* kStateRunning = "RUNNING";
inline constexpr const char* kStateIdle = "IDLE";
void cata_set_job_state(int32_t db, int32_t job_id, const char* state, int64_t last_run_us);
void cata_set_job_idle(int32_t db, int32_t job_id, int64_t start_us);
// Deletes the row; false when there was none.
bool cata_del_job(int32_t db, int32_t job_id);
// The scheduler's auto-drop: cata_del_job in a transaction of its own on
// the calling thread, an error traced as JOB_ERR.
void job_delete_row(int32_t db, int32_t job_id, int which);
