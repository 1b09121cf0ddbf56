// The task pool against its rules: head-queued tasks overtake waiting ones,
// parked requests wait for add_pending and keep their order, the pool grows
// by queue wait and shrinks back to task_thd_num when idle, a burst beyond
// the initial records all runs,
// a worker resets its memory by the every-second-task and 8 MB rule, a
// task that raises leaves its worker clean and ready, and a task no idle
// worker takes wakes a parked worker.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int64_t> fake_now{0};
int64_t fake_clock() { return fake_now.load(); }

// Holds workers inside a task until permits are handed out.
struct Permits {
  std::mutex m;
  std::condition_variable cv;
  int permits = 0;
  int entered = 0;
  void enter_and_wait() {
    std::unique_lock<std::mutex> l(m);
    ++entered;
    cv.notify_all();
    cv.wait(l, [&] { return permits > 0; });
    --permits;
  }
  void release(int n) {
    std::lock_guard<std::mutex> l(m);
    permits += n;
    cv.notify_all();
  }
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, 20s, [&] { return entered >= n; });
  }
};
Permits permits;
void hold_task(void*) { permits.enter_and_wait(); }
// The same wait announced as a wait inside the task (a lock or commit wait).
void blocked_task(void*) {
  TaskWaitScope w;
  permits.enter_and_wait();
}

// Records the order in which tasks run.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<long> seen;
  void add(long v) {
    std::lock_guard<std::mutex> l(m);
    seen.push_back(v);
    cv.notify_all();
  }
  bool wait_count(size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return seen.size() >= n; });
  }
  std::vector<long> take() {
    std::lock_guard<std::mutex> l(m);
    std::vector<long> out;
    out.swap(seen);
    return out;
  }
};
Recorder rec;
void record_task(void* data) { rec.add(reinterpret_cast<long>(data)); }

class TaskPool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    g_task_thd_num = 3;
    set_task_clock(fake_clock);
    set_task_idle_end(3600'000'000);  // no worker ends but in the test that asks for it
    init_task_pool();
    set_task_handler(TASK_JOB, hold_task);
    set_task_handler(TASK_IMPORT, record_task);
    set_task_handler(TASK_LOAD_PARSE, blocked_task);
  }
  void SetUp() override {
    rec.take();
    std::lock_guard<std::mutex> l(permits.m);
    permits.entered = 0;
    permits.permits = 0;
  }
  // Every worker waits inside a hold task.
  int occupy_all() {
    int n = task_thds_started();
    for (int i = 0; i < n; ++i) add_task(TASK_JOB, nullptr, TASK_PRIO_TAIL);
    EXPECT_TRUE(permits.wait_entered(n));
    return n;
  }
  void TearDown() override {
    permits.release(1000);
    wait_tasks_done();
  }
};

TEST_F(TaskPool, HeadTaskOvertakesTenWaitingTailTasks) {
  occupy_all();
  for (long i = 0; i < 10; ++i) add_task(TASK_IMPORT, reinterpret_cast<void*>(i), TASK_PRIO_TAIL);
  add_task(TASK_IMPORT, reinterpret_cast<void*>(100L), TASK_PRIO_HEAD);
  permits.release(1);  // one worker serves the queue alone, in queue order
  ASSERT_TRUE(rec.wait_count(11));
  std::vector<long> want = {100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(rec.take(), want);
}

TEST_F(TaskPool, PendingTasksWaitForAddPendingAndKeepOrder) {
  pending_task(TASK_IMPORT, reinterpret_cast<void*>(1L));
  EXPECT_FALSE(rec.wait_count(1, 100ms)) << "a parked task ran before add_pending";
  add_pending();
  ASSERT_TRUE(rec.wait_count(1));
  rec.take();

  occupy_all();
  add_task(TASK_IMPORT, reinterpret_cast<void*>(1L), TASK_PRIO_TAIL);
  pending_task(TASK_IMPORT, reinterpret_cast<void*>(2L));
  pending_task(TASK_IMPORT, reinterpret_cast<void*>(3L));
  add_pending();
  add_pending();  // an empty pending list moves nothing
  add_task(TASK_IMPORT, reinterpret_cast<void*>(4L), TASK_PRIO_TAIL);
  permits.release(1);
  ASSERT_TRUE(rec.wait_count(4));
  std::vector<long> want = {1, 2, 3, 4};
  EXPECT_EQ(rec.take(), want);
}

void wait_started() {
  for (int i = 0; i < 2000 && task_thds_creating() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(task_thds_creating(), 0);
}

// A task that waited the growth wait with every worker busy starts one more
// worker, whichever of add_task, a worker's take or the periodic check sees
// it; one at a time; a shorter wait or an empty queue starts none.
TEST_F(TaskPool, GrowsByOneWhenATaskWaitedInTheQueue) {
  wait_started();
  int before = occupy_all();
  add_task(TASK_JOB, nullptr, TASK_PRIO_TAIL);  // waits: every worker is held
  fake_now += TASK_QUEUE_WAIT_GROW_US - 1;
  add_task(TASK_JOB, nullptr, TASK_PRIO_TAIL);
  check_task_handle_thds();
  EXPECT_EQ(task_thds_started(), before) << "grown before the wait";
  fake_now += 1;
  add_task(TASK_JOB, nullptr, TASK_PRIO_TAIL);
  EXPECT_GE(task_thds_started(), before + 1);
  // It takes the first waiting task, which had waited: as tasks still wait
  // behind it, the take starts the next worker, which takes the second.
  ASSERT_TRUE(permits.wait_entered(before + 2));
  wait_started();
  EXPECT_EQ(task_thds_started(), before + 2);
  // The third task waits with no worker free: the periodic check adds one.
  fake_now += TASK_QUEUE_WAIT_GROW_US;
  check_task_handle_thds();
  EXPECT_EQ(task_thds_started(), before + 3);
  ASSERT_TRUE(permits.wait_entered(before + 3));
  wait_started();
  // Workers stay busy but the queue is empty: never any growth.
  for (int i = 0; i < 3; ++i) {
    fake_now += 1'000'000;
    check_task_handle_thds();
  }
  EXPECT_EQ(task_thds_started(), before + 3);
}

// Workers above task_thd_num that stay idle for the idle time end, down to
// task_thd_num and never below; the pool still serves tasks afterwards.
TEST_F(TaskPool, ShrinksToTaskThdNumWhenIdle) {
  wait_started();
  // Every worker waits anew under the short idle time.
  set_task_idle_end(100'000);
  int busy = occupy_all();
  reserve_task_thds(2);
  ASSERT_EQ(task_thds_started(), busy + 2);
  permits.release(busy);
  for (int i = 0; i < 2000 && task_thds_started() > g_task_thd_num; ++i) {
    fake_now += 200'000;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(task_thds_started(), g_task_thd_num);
  for (int i = 0; i < 30; ++i) {
    fake_now += 200'000;
    std::this_thread::sleep_for(10ms);
  }
  set_task_idle_end(3600'000'000);
  EXPECT_EQ(task_thds_started(), g_task_thd_num);
  add_task(TASK_IMPORT, reinterpret_cast<void*>(3L), TASK_PRIO_TAIL);
  EXPECT_TRUE(rec.wait_count(1));
}

// Workers that announce their wait do not hold queued tasks back: with every
// worker waiting so, a queued task gets a new worker at once, one at a time,
// without the growth check; a task behind plain busy workers does not.
TEST_F(TaskPool, WorkersWaitingInsideTasksLetAnotherStart) {
  wait_started();
  int before = task_thds_started();
  for (int i = 0; i < before; ++i) add_task(TASK_LOAD_PARSE, nullptr, TASK_PRIO_TAIL);
  ASSERT_TRUE(permits.wait_entered(before));
  // While the blocked tasks were being taken, one may already have found
  // tasks queued and no worker idle, and started one more.
  int at_block = task_thds_started();
  EXPECT_LE(at_block, before + 1);
  add_task(TASK_IMPORT, reinterpret_cast<void*>(7L), TASK_PRIO_TAIL);
  ASSERT_TRUE(rec.wait_count(1)) << "the queued task waited for a waiting worker";
  EXPECT_GE(task_thds_started(), before + 1);
  EXPECT_LE(task_thds_started(), at_block + 1);
  permits.release(before);
  wait_tasks_done();
  wait_started();
  // Busy without announcing a wait: no worker is added.
  int now = occupy_all();
  add_task(TASK_IMPORT, reinterpret_cast<void*>(8L), TASK_PRIO_TAIL);
  EXPECT_FALSE(rec.wait_count(2, 200ms));
  EXPECT_EQ(task_thds_started(), now);
  // The queued task runs once a worker is free; it must have finished with
  // the recorder before the test ends (an empty queue does not say so).
  permits.release(now);
  EXPECT_TRUE(rec.wait_count(2));
}

// Workers asked for ahead of the tasks start at once, and only those that
// are neither idle nor already starting: the tasks queued next all run side
// by side without a growth check.
TEST_F(TaskPool, ReservedWorkersStartBeforeTheirTasks) {
  wait_started();
  int busy = occupy_all();
  reserve_task_thds(4);
  EXPECT_EQ(task_thds_started(), busy + 4);
  reserve_task_thds(4);  // four are starting or idle already
  reserve_task_thds(0);
  EXPECT_EQ(task_thds_started(), busy + 4);
  for (int i = 0; i < 4; ++i) add_task(TASK_JOB, nullptr, TASK_PRIO_TAIL);
  EXPECT_TRUE(permits.wait_entered(busy + 4));
  EXPECT_EQ(task_thds_started(), busy + 4);
}

TEST_F(TaskPool, BurstBeyondInitialRecordsAllRuns) {
  occupy_all();
  constexpr long kTasks = 2000;
  for (long i = 0; i < kTasks; ++i)
    add_task(TASK_IMPORT, reinterpret_cast<void*>(i), i % 7 == 0 ? TASK_PRIO_HEAD : TASK_PRIO_TAIL);
  permits.release(1000);
  ASSERT_TRUE(rec.wait_count(kTasks)) << "ran " << rec.seen.size() << " of " << kTasks;
  std::vector<long> got = rec.take();
  std::vector<bool> hit(kTasks);
  for (long v : got) hit.at(v) = true;
  EXPECT_EQ(got.size(), static_cast<size_t>(kTasks));
  for (long i = 0; i < kTasks; ++i) EXPECT_TRUE(hit[i]) << "task " << i << " never ran";
}

// Memory rule: reset after every second task, or after one that left > 8 MB.
std::atomic<uint64_t> alloc_loop{0};
void alloc_task(void* data) {
  alloc_loop = curr_thd()->loop_num;
  mc_alloc(curr_mem(), reinterpret_cast<uint64_t>(data));
}
void probe_task(void*) { rec.add(static_cast<long>(bin_mem_drawn(&curr_thd()->thd_mem))); }

TEST_F(TaskPool, WorkerResetsMemoryEverySecondTaskOrAboveEightMegabytes) {
  constexpr uint64_t kSmall = 2u << 20, kBig = 9u << 20;
  set_task_handler(TASK_PRELOAD, alloc_task);
  set_task_handler(TASK_OV_RELEASE, probe_task);
  occupy_all();
  add_task(TASK_PRELOAD, reinterpret_cast<void*>(kSmall), TASK_PRIO_TAIL);
  add_task(TASK_OV_RELEASE, nullptr, TASK_PRIO_TAIL);
  permits.release(1);  // the freed worker runs both, then idles alone
  ASSERT_TRUE(rec.wait_count(1));
  long drawn = rec.take()[0];
  if (alloc_loop % 2 == 0)
    EXPECT_LT(drawn, static_cast<long>(kSmall)) << "even task: the context is reset";
  else
    EXPECT_GE(drawn, static_cast<long>(kSmall)) << "odd task below 8 MB: blocks kept";

  // The big allocation falls on an odd task of the same worker.
  bool filler = (alloc_loop + 2) % 2 == 0;
  if (filler) add_task(TASK_IMPORT, reinterpret_cast<void*>(-1L), TASK_PRIO_TAIL);
  add_task(TASK_PRELOAD, reinterpret_cast<void*>(kBig), TASK_PRIO_TAIL);
  add_task(TASK_OV_RELEASE, nullptr, TASK_PRIO_TAIL);
  ASSERT_TRUE(rec.wait_count(filler ? 2 : 1));
  std::vector<long> got = rec.take();
  EXPECT_EQ(alloc_loop % 2, 1u);
  EXPECT_LT(got.back(), static_cast<long>(kBig)) << "a task that left more than 8 MB is reset";
}

// A failing task: holds a mutex on the held-resource stack and two cleanup
// entries, then raises.
pthread_mutex_t held_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> failures{0};
struct Cleanup {
  CleanupEntry e;
  long id;
};
void release_cleanup(CleanupEntry* e) { rec.add(reinterpret_cast<Cleanup*>(e)->id); }
void link_cleanup(Thd* thd, Cleanup* c) {
  c->e.release = release_cleanup;
  c->e.next = thd->cleanup_list.next;
  c->e.prev = &thd->cleanup_list;
  thd->cleanup_list.next->prev = &c->e;
  thd->cleanup_list.next = &c->e;
}
void failing_task(void* data) {
  Thd* thd = curr_thd();
  pthread_mutex_lock(&held_mutex);
  thd->held[thd->held_num++] = {HELD_MUTEX, &held_mutex};
  auto* older = static_cast<Cleanup*>(mc_alloc(curr_mem(), sizeof(Cleanup)));
  auto* newer = static_cast<Cleanup*>(mc_alloc(curr_mem(), sizeof(Cleanup)));
  older->id = 1;
  newer->id = 2;
  link_cleanup(thd, older);
  link_cleanup(thd, newer);
  ++failures;
  if (data) throw std::runtime_error("not a numbered error");
  qv_raise(ERR_ERROR, 71);
}

TEST_F(TaskPool, FailedTaskReleasesResourcesAndWorkerGoesOn) {
  set_task_handler(TASK_LOAD_PARSE, failing_task);
  failures = 0;
  occupy_all();
  add_task(TASK_LOAD_PARSE, nullptr, TASK_PRIO_TAIL);
  add_task(TASK_LOAD_PARSE, reinterpret_cast<void*>(1L), TASK_PRIO_TAIL);
  add_task(TASK_STREAM_SYNC, nullptr, TASK_PRIO_TAIL);   // no handler: logged and dropped
  add_task(TASK_IMPORT, reinterpret_cast<void*>(9L), TASK_PRIO_TAIL);
  permits.release(1);  // one worker runs all of them in turn
  ASSERT_TRUE(rec.wait_count(5));
  std::vector<long> want = {1, 2, 1, 2, 9};  // cleanup oldest first, twice
  EXPECT_EQ(rec.take(), want);
  EXPECT_EQ(failures.load(), 2);
  ASSERT_EQ(pthread_mutex_trylock(&held_mutex), 0) << "the held mutex was not released";
  pthread_mutex_unlock(&held_mutex);
}

// A task that parks its worker, as a session's wait for its next request
// does, until a task wakes it (at most 20 s).
struct ParkLog {
  std::mutex m;
  std::condition_variable cv;
  int parked = 0, woken = 0, ended = 0;
  template <class F>
  bool wait_for(F f) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, 20s, f);
  }
};
ParkLog park_log;
void park_task(void*) {
  int fd = task_park();
  EXPECT_GE(fd, 0);
  {
    std::lock_guard<std::mutex> l(park_log.m);
    ++park_log.parked;
    park_log.cv.notify_all();
  }
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 20000);
  bool woken = task_unpark();
  EXPECT_EQ(r > 0, woken);
  std::lock_guard<std::mutex> l(park_log.m);
  park_log.woken += woken;
  ++park_log.ended;
  park_log.cv.notify_all();
}

TEST_F(TaskPool, TasksNoIdleWorkerTakesWakeParkedWorkers) {
  EXPECT_EQ(task_park(), TASK_PARK_NONE) << "a thread outside the pool parked";
  wait_started();
  set_task_handler(TASK_LOAD_INSERT, park_task);
  int n = task_thds_started();
  ASSERT_GE(n, 3);
  // One at a time: a worker does not park while tasks wait.
  for (int i = 0; i < n; ++i) {
    add_task(TASK_LOAD_INSERT, nullptr, TASK_PRIO_TAIL);
    ASSERT_TRUE(park_log.wait_for([&] { return park_log.parked == i + 1; }));
  }
  // One task: one parked worker wakes, hands over and runs it; the others
  // stay parked. The pool is short of a worker: one more starts.
  add_task(TASK_IMPORT, reinterpret_cast<void*>(7L), TASK_PRIO_TAIL);
  ASSERT_TRUE(rec.wait_count(1)) << "the task waited for a parked worker";
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> l(park_log.m);
    EXPECT_EQ(park_log.woken, 1);
  }
  EXPECT_EQ(task_thds_started(), n + 1);
  // Of one moved pending task more than the idle workers, the idle ones
  // take theirs and one parked worker wakes for the last.
  // Every worker not parked is idle once it is back in its loop.
  auto settled_idle = [](int parked) {
    wait_started();
    for (int i = 0; i < 2000 && task_thds_idle() != task_thds_started() - parked; ++i)
      std::this_thread::sleep_for(10ms);
    return task_thds_idle();
  };
  int idle = settled_idle(n - 1);
  ASSERT_EQ(idle, 2);
  for (long i = 0; i <= idle; ++i) pending_task(TASK_IMPORT, reinterpret_cast<void*>(8L + i));
  add_pending();
  ASSERT_TRUE(rec.wait_count(static_cast<size_t>(idle) + 2));
  ASSERT_TRUE(park_log.wait_for([&] { return park_log.woken >= 2; }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> l(park_log.m);
    EXPECT_EQ(park_log.woken, 2);
  }
  // As many tasks as idle workers and parked ones: every parked one wakes.
  int idle2 = settled_idle(n - 2);
  for (long i = 0; i < idle2 + n - 2; ++i) pending_task(TASK_IMPORT, reinterpret_cast<void*>(100L + i));
  add_pending();
  ASSERT_TRUE(park_log.wait_for([&] { return park_log.ended == n; }));
  EXPECT_EQ(park_log.woken, n);
  EXPECT_TRUE(rec.wait_count(static_cast<size_t>(idle + idle2 + n)));
}

TEST_F(TaskPool, WaitTasksDoneReturnsOnEmptyQueue) {
  wait_tasks_done();
  add_task(TASK_IMPORT, reinterpret_cast<void*>(5L), TASK_PRIO_TAIL);
  wait_tasks_done();
  ASSERT_TRUE(rec.wait_count(1));
}

}  // namespace
