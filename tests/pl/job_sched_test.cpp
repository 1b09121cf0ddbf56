// The job queue driven pass by pass over a fake clock, with fake runs in
// place of the job handler.
#include <gtest/gtest.h>

#include <vector>

#include "pl/job/job_sched.h"
#include "server/error.h"
#include "tests/support/test_thd.h"

namespace {

// Seconds, as read by the .now hook. run_until_idle keeps it equal to the time it passes to
// job_sched_pass.
int64_t fake_now = 0;
std::vector<int32_t> started;      // job ids, in start order
std::vector<QVJob*> in_flight;     // task-pool runs not ended yet
std::vector<int32_t> deleted_rows; // auto-drop deletions
bool is_master = true;
// Called from within the run_inline hook, so a test can change the queue while a job is in the
// middle of its run.
void (*during_inline_run)(QVJob*) = nullptr;
uint64_t open_trans = 0;  // the transaction the fake says is still committing

// Replaces the scheduler's hooks with captureless lambdas that record into the variables above.
// Those outlive a single test, so SetUp resets each of them.
class JobSchedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_job_sched_hooks;
    g_job_sched_hooks = JobSchedHooks{
        .now = [] { return fake_now; },
        .running_state = [] { return true; },
        .is_active_master = [] { return is_master; },
        .start_task =
            [](QVJob* j) {
              started.push_back(j->job_id);
              // A task-pool start only records the job. The run counts as going on until a test or
              // TearDown calls job_run_done for it, which is how the tests make a run outlast its
              // interval.
              in_flight.push_back(j);
            },
        .run_inline =
            [](QVJob* j) {
              started.push_back(j->job_id);
              if (during_inline_run) during_inline_run(j);
            },
        .delete_row = [](int32_t, int32_t job, int) { deleted_rows.push_back(job); },
        .trans_active = [](uint64_t id) { return id == open_trans; },
        .stop_runs = nullptr,
    };
    init_job_scheduler();
    fake_now = 1000;
    started.clear();
    in_flight.clear();
    deleted_rows.clear();
    is_master = true;
    during_inline_run = nullptr;
    open_trans = 0;
  }
  void TearDown() override {
    // Runs still open are ended before the scheduler is reset, and the real hooks come back last,
    // so the cleanup still works against the fakes.
    for (QVJob* j : in_flight) job_run_done(j);
    init_job_scheduler();
    g_job_sched_hooks = saved_;
  }
  // Passes at `now` until the scheduler would wait.
  static void run_until_idle(int64_t now) {
    fake_now = now;
    // A pass returns the milliseconds to wait, or 0 when it did something and should be called
    // again. The limit of 100 keeps a scheduler that never goes idle from hanging the test.
    for (int i = 0; i < 100 && job_sched_pass(now) == 0; ++i) {
    }
  }
  static void finish_runs() {
    for (QVJob* j : in_flight) job_run_done(j);
    // Emptied so that TearDown does not end the same runs a second time.
    in_flight.clear();
  }
  // Takes seconds and hands the queue microseconds, always under database id 1. An end of zero or
  // less means no end and is passed as -1.
  static void add(int32_t id, const char* rule, bool via_task, int64_t begin = 1000, int64_t end = -1,
                  bool auto_drop = false, bool master_only = false) {
    sched_queue_add_job(1, id, nullptr, nullptr, begin * 1000000, end > 0 ? end * 1000000 : -1, rule, master_only,
                        via_task, auto_drop);
  }
  qvtest::ThdScope scope_;
  JobSchedHooks saved_{};
};

TEST_F(JobSchedTest, EqualTimesStartInInsertionOrder) {
  add(3, "FREQ=SECONDLY;INTERVAL=10", false);
  add(1, "FREQ=SECONDLY;INTERVAL=10", false);
  add(2, "FREQ=SECONDLY;INTERVAL=10", false);
  // The first run is begin + interval = 1010, five seconds away, and the wait is in milliseconds.
  EXPECT_EQ(job_sched_pass(1005), 5000);  // wait until 1010
  run_until_idle(1010);
  EXPECT_EQ(started, (std::vector<int32_t>{3, 1, 2}));
  for (const JobQueueItem& q : job_queue_snapshot()) EXPECT_EQ(q.next_runtime, 1020);
}

TEST_F(JobSchedTest, EmptyQueueWaitsTenSeconds) { EXPECT_EQ(job_sched_pass(1000), 10000); }

TEST_F(JobSchedTest, RunLongerThanIntervalSkipsDueTimes) {
  add(7, "FREQ=SECONDLY;INTERVAL=10", true);
  run_until_idle(1010);
  ASSERT_EQ(started.size(), 1u);
  // Still running at 1020 and 1030: no second start, no runs queued up.
  run_until_idle(1020);
  // The pass at 1020 moved the due time to 1030. At 1035 that one is skipped as well, leaving
  // 1040.
  run_until_idle(1035);
  EXPECT_EQ(started.size(), 1u);
  ASSERT_EQ(job_queue_snapshot().size(), 1u);
  EXPECT_EQ(job_queue_snapshot()[0].next_runtime, 1040);
  finish_runs();
  run_until_idle(1040);
  EXPECT_EQ(started.size(), 2u);
}

// Job 4 ran inline and is already finished, so it leaves at once. Job 5 is still in the task pool,
// so its entry must outlive its removal until job_run_done. Job 4's end equals the current time,
// which shows that an end at now already counts as past.
TEST_F(JobSchedTest, EndNotAfterNowRemovesAndRunningEntryWaitsOnDeadQueue) {
  add(4, "FREQ=SECONDLY;INTERVAL=10", false);
  add(5, "FREQ=SECONDLY;INTERVAL=10", true, 1000, -1, true);
  run_until_idle(1010);
  sched_queue_set_job_end_t(1, 4, 1010 * 1000000);
  sched_queue_set_job_end_t(1, 5, 1000 * 1000000);
  EXPECT_TRUE(job_queue_snapshot().empty());
  EXPECT_EQ(job_dead_count(), 1);
  // A queue with nothing due looks at the dead entry: still running.
  add(6, "FREQ=DAILY", false);
  // Job 6 is not due for hours, yet the wait is only one second, because a dead entry has to be
  // looked at again soon.
  EXPECT_EQ(job_sched_pass(1011), 1000);
  finish_runs();
  EXPECT_EQ(job_sched_pass(1012), 0);
  EXPECT_EQ(job_dead_count(), 0);
  // Only job 5 was added with auto_drop, so job 4's row is not deleted.
  EXPECT_EQ(deleted_rows, (std::vector<int32_t>{5}));
}

TEST_F(JobSchedTest, EndTimeMakesTheLastRun) {
  add(8, "FREQ=SECONDLY;INTERVAL=10", false, 1000, 1025);
  run_until_idle(1010);
  run_until_idle(1020);  // its following time 1030 lies beyond the end
  EXPECT_EQ(started, (std::vector<int32_t>{8, 8}));
  EXPECT_TRUE(job_queue_snapshot().empty());
}

TEST_F(JobSchedTest, NewRuleKeepsTheScheduledRun) {
  add(9, "FREQ=SECONDLY;INTERVAL=10", false);
  // The new rule leaves the pending 1010 alone and first counts from that run: 1010 + 100 = 1110.
  sched_queue_set_job_sched_str(1, 9, "FREQ=SECONDLY;INTERVAL=100");
  EXPECT_EQ(job_queue_snapshot()[0].next_runtime, 1010);
  run_until_idle(1010);
  EXPECT_EQ(job_queue_snapshot()[0].next_runtime, 1110);
}

TEST_F(JobSchedTest, NewBeginMovesTheRun) {
  add(9, "FREQ=SECONDLY;INTERVAL=10", false);
  // LL is needed: 5000 * 1000000 does not fit a 32-bit int. The first run is one interval after
  // the new begin, 5010, not the begin itself.
  sched_queue_set_job_begin_t(1, 9, 5000 * 1000000LL);
  EXPECT_EQ(job_queue_snapshot()[0].next_runtime, 5010);
}

TEST_F(JobSchedTest, OnceRunsAtItsBeginThenLeaves) {
  add(11, "FREQ=ONCE", false, 1500);
  // Unlike a repeating rule, ONCE is due at its begin and not one interval later.
  EXPECT_EQ(job_queue_snapshot()[0].next_runtime, 1500);
  run_until_idle(1499);
  EXPECT_TRUE(started.empty());
  run_until_idle(1500);
  run_until_idle(1600);
  EXPECT_EQ(started, (std::vector<int32_t>{11}));
  EXPECT_TRUE(job_queue_snapshot().empty());
}

TEST_F(JobSchedTest, MasterOnlyJobOffTheMasterIsRescheduledNeverStarted) {
  is_master = false;
  add(12, "FREQ=SECONDLY;INTERVAL=10", true, 1000, -1, false, true);
  run_until_idle(1010);
  run_until_idle(1020);
  EXPECT_TRUE(started.empty());
  ASSERT_EQ(job_queue_snapshot().size(), 1u);
  // A skipped start must not leave the entry marked as running, or the run at 1030 would never
  // begin.
  EXPECT_FALSE(job_queue_snapshot()[0].running);
  // Becoming the master: the next due time starts it.
  is_master = true;
  run_until_idle(1030);
  EXPECT_EQ(started, (std::vector<int32_t>{12}));
}

TEST_F(JobSchedTest, DropDuringItsOwnRunIsAppliedWhenPutBack) {
  // Calls back into the scheduler from inside the job's own run. The removal must take effect once
  // the run returns, leaving the entry neither queued nor dead.
  during_inline_run = [](QVJob* j) {
    sched_queue_remove_job(j->db_id, j->job_id);
    sched_queue_set_job_sched_str(j->db_id, 99, "FREQ=DAILY");  // unknown entry: nothing
  };
  add(13, "FREQ=SECONDLY;INTERVAL=10", false);
  run_until_idle(1010);
  EXPECT_TRUE(job_queue_snapshot().empty());
  EXPECT_EQ(job_dead_count(), 0);
}

TEST_F(JobSchedTest, NoRunWhileTheQueueingCommitIsUnfinished) {
  open_trans = 77;
  sched_queue_add_job(1, 15, nullptr, nullptr, 1000 * 1000000LL, -1, "FREQ=ONCE", false, false, false, 77);
  // The job is due at 1000, but transaction 77 is still committing, so the pass asks for a retry
  // in 1 ms and starts nothing.
  EXPECT_EQ(job_sched_pass(1000), 1);
  EXPECT_TRUE(started.empty());
  open_trans = 0;
  run_until_idle(1000);
  EXPECT_EQ(started, (std::vector<int32_t>{15}));
}

// The stop stops the task-pool runs in progress instead of waiting them
// out, and returns once they have ended.
TEST_F(JobSchedTest, StopStopsTheRunsInProgress) {
  // Static because the hook lambda captures nothing; set to 0 again below since a static is
  // initialised only once per process.
  static int stops = 0;
  stops = 0;
  g_job_sched_hooks.stop_runs = [] {
    ++stops;
    // Plays the run ending by taking back the count added below, which the stop waits to see at
    // zero.
    job_task_num.fetch_sub(1);
  };
  job_task_num.fetch_add(1);
  stop_job_schedule();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(job_task_num.load(), 0);
}

TEST_F(JobSchedTest, BadRuleQueuesNothing) {
  EXPECT_THROW(add(14, "FREQ=SOMETIMES", false), QVEx);
  // The rule must be refused before the entry is queued, so a failed add leaves nothing behind.
  EXPECT_TRUE(job_queue_snapshot().empty());
}

}  // namespace
