// One run of a queued job. A system job's run is its callback; a user job's
// run reads its SYS_JOBS row, marks it "RUNNING" (committed, so others see
// it), runs the action in a fresh internal session as the job's owner in
// the job's database (never with more rights than the owner has), and marks
// the row "IDLE" with the run's start time, whatever the outcome.
//
// Never raises: every error of the run, of its session or of the catalog
// marks is written to TRACE.LOG under "JOB_ERR", and the entry's running
// mark and job_task_num are put right on every path.
#pragma once

struct QVJob;

void job_handler(QVJob* job);

struct JobRow;
// RUN_JOB in the caller's session: the job's action run at once in an
// autonomous transaction of the caller's, as the caller (the rights checked
// are the caller's). Its error reaches the caller with the action's work
// rolled back, and so do the failures a queued run only traces (a missing
// procedure 1084, missing arguments 1109). SYS_JOBS is not touched.
void run_job_in_session(const JobRow& r);

// The task handler of task type 8 and the scheduler's start-up and
// shutdown steps; called from the procedural layer's registration.
void register_job_scheduler();
