// Thread framework: the thread context built by the entry, the thread list,
// bodies by type, faults turned into errors or process exits, and the
// held-resource stack.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "server/boot.h"
#include "server/error.h"
#include "server/fault.h"
#include "server/mutex_guard.h"
#include "server/thread.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"
#include "trans/trans_ctl.h"

namespace {

int task_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

int list_length() {
  pthread_mutex_lock(&thd_que_lock);
  int n = 0;
  for (ThdLink* l = thd_list.next; l != &thd_list; l = l->next) ++n;
  pthread_mutex_unlock(&thd_que_lock);
  return n;
}

template <class Pred>
bool wait_for(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

void start_thread(int type) {
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, service_proc_entry, reinterpret_cast<void*>(intptr_t{type})), 0);
}

// Writes to a page that cannot be touched: a real fault, invisible to the
// sanitizers' checks.
void fault() {
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::start_runtime();
    // A sanitizer's runtime starts a thread of its own with the program's
    // first: counts of the process's threads start after it.
    std::thread([] {}).join();
  }
};

TEST_F(ThreadTest, TypesWithoutBodyEndAtOnceAndLeaveTheListAsItWas) {
  for (int type : {int{THD_NET_MGR}, 26, 33}) {
    int threads = task_count(), listed = list_length();
    start_thread(type);
    EXPECT_TRUE(wait_for([&] { return task_count() == threads; })) << "type " << type << " did not end";
    EXPECT_EQ(list_length(), listed) << "type " << type;
  }
}

struct Seen {
  std::atomic<bool> done{false};
  bool in_list = false, own_is_curr = false, trans_linked = false, mem_is_own = false, stacks = false,
       stops_blocked = false;
  int type = 0, lane = 0;
  uint32_t chunk = 0;
};
Seen seen;

void inspect_body(Thd* thd) {
  seen.type = thd->thd_type;
  seen.lane = thd->msg_lane;
  pthread_mutex_lock(&thd_que_lock);
  for (ThdLink* l = thd_list.next; l != &thd_list; l = l->next) seen.in_list |= l == &thd->thd_link;
  pthread_mutex_unlock(&thd_que_lock);
  seen.own_is_curr = thd->own_trans && thd->own_trans == thd->curr_trans;
  seen.trans_linked = thd->own_trans && thd->own_trans->thd_list.next == &thd->trans_link;
  seen.mem_is_own = curr_mem() == &thd->thd_mem.head && curr_thd() == thd;
  seen.chunk = thd->thd_mem.chunk_size;
  seen.stacks = thd->call_stack && thd->value_stack && thd->except_stack;
  sigset_t set;
  pthread_sigmask(SIG_BLOCK, nullptr, &set);
  seen.stops_blocked = sigismember(&set, SIGTERM) && sigismember(&set, SIGINT) && !sigismember(&set, SIGSEGV);
  seen.done = true;
}

TEST_F(ThreadTest, EntryBuildsTheContextAndTakesItDown) {
  set_thd_body(THD_CLOCK, inspect_body);
  int threads = task_count(), listed = list_length();
  start_clock_maint_thd();
  ASSERT_TRUE(wait_for([] { return seen.done.load(); }));
  ASSERT_TRUE(wait_for([&] { return task_count() == threads; }));
  set_thd_body(THD_CLOCK, nullptr);
  EXPECT_EQ(seen.type, THD_CLOCK);
  EXPECT_EQ(seen.lane, 1);
  EXPECT_TRUE(seen.in_list);
  EXPECT_TRUE(seen.own_is_curr);
  EXPECT_TRUE(seen.trans_linked);
  EXPECT_TRUE(seen.mem_is_own);
  EXPECT_EQ(seen.chunk, 64u * 1024);
  EXPECT_TRUE(seen.stacks);
  EXPECT_TRUE(seen.stops_blocked);
  EXPECT_EQ(list_length(), listed);
  // The transaction context went back to the pool.
  pthread_mutex_lock(&trans_pool_spin);
  int free_now = free_ctl_num;
  pthread_mutex_unlock(&trans_pool_spin);
  EXPECT_GE(free_now, 1);
}

std::atomic<int> task_bodies{0};
void counting_body(Thd*) { ++task_bodies; }

TEST_F(ThreadTest, MakeTaskThdsReportsThreadsStarted) {
  set_thd_body(THD_TASK, counting_body);
  task_bodies = 0;
  EXPECT_EQ(make_task_thds(4), 4);
  EXPECT_TRUE(wait_for([] { return task_bodies == 4; }));
  set_thd_body(THD_TASK, nullptr);
}

// A fault of each kind: a real write to an untouchable page for SIGSEGV,
// the signal itself for the others.
void fault(int sig) {
  if (sig == SIGSEGV) fault();
  else raise(sig);
}

constexpr int kFaultSigs[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct FaultResult {
  std::atomic<bool> done{false};
  std::vector<std::pair<int, int>> errors;  // {level, number}
  bool went_on = false;
};
FaultResult faults;

// A fenced fault with nothing held comes back as a level-7 error (3 for
// SIGILL, else 2), once per task: the jump re-arms the signal.
void faulting_worker(Thd*) {
  for (int round = 0; round < 2; ++round) {
    for (int sig : kFaultSigs) {
      try {
        run_fenced([&] { fault(sig); });
      } catch (QVEx& e) {
        faults.errors.push_back({e.level, e.err_no});
      }
    }
  }
  faults.went_on = true;
  faults.done = true;
}

TEST_F(ThreadTest, FencedFaultHoldingNothingBecomesLevel7ErrorAndWorkerGoesOn) {
  qvtest::TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  set_thd_body(THD_TASK, faulting_worker);
  EXPECT_EQ(make_task_thds(1), 1);
  bool done = wait_for([] { return faults.done.load(); });
  set_thd_body(THD_TASK, nullptr);
  std::string trace = qvtest::read_file(dir / "qova_stack.trc");
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(done);
  EXPECT_TRUE(faults.went_on);
  std::vector<std::pair<int, int>> once = {{7, 2}, {7, 2}, {7, 3}, {7, 2}}, expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(faults.errors, expected);
  // The crash report names the executable's build time when it is known.
  size_t at = trace.find("program build time ");
  ASSERT_NE(at, std::string::npos) << trace;
  EXPECT_NE(trace.find("\r\n", at), std::string::npos) << trace;
  EXPECT_NE(trace.find("End of stack trace("), std::string::npos);
}

// What a faulting task holds at the fault; every case but none ends the process.
enum Hold { HOLD_NOTHING_UNFENCED, HOLD_MUTEX, HOLD_STACK_ENTRY, HOLD_SHARED_CHANGE };
struct ExitCase {
  Hold hold;
  int sig;
};
ExitCase exit_case;
pthread_mutex_t case_mutex = PTHREAD_MUTEX_INITIALIZER;

void holding_worker(Thd* thd) {
  int sig = exit_case.sig;
  switch (exit_case.hold) {
    case HOLD_NOTHING_UNFENCED:
      fault(sig);
      break;
    case HOLD_MUTEX:
      run_fenced([&] {
        MutexGuard g(&case_mutex);
        fault(sig);
      });
      break;
    case HOLD_STACK_ENTRY:
      run_fenced([&] {
        pthread_mutex_lock(&case_mutex);
        push_held(thd, HELD_MUTEX, &case_mutex);
        fault(sig);
      });
      break;
    case HOLD_SHARED_CHANGE:
      run_fenced([&] {
        SharedChange c;
        fault(sig);
      });
      break;
  }
  _exit(9);  // the fault came back
}

TEST_F(ThreadTest, FaultHoldingSharedStateOrUnfencedWritesTraceAndEndsProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const ExitCase cases[] = {
      {HOLD_NOTHING_UNFENCED, SIGSEGV}, {HOLD_NOTHING_UNFENCED, SIGFPE}, {HOLD_MUTEX, SIGSEGV},
      {HOLD_MUTEX, SIGBUS},             {HOLD_STACK_ENTRY, SIGILL},      {HOLD_SHARED_CHANGE, SIGSEGV},
  };
  for (const ExitCase& c : cases) {
    qvtest::TempDir dir;
    EXPECT_EXIT(
        {
          if (chdir(dir.path().c_str()) != 0) _exit(8);
          exit_case = c;
          set_thd_body(THD_TASK, holding_worker);
          make_task_thds(1);
          sleep(30);
        },
        ::testing::ExitedWithCode(1), "")
        << "hold " << c.hold << ", signal " << c.sig;
    std::string trace = qvtest::read_file(dir / "qova_stack.trc");
    std::string why = "Signal " + std::to_string(c.sig) + " in thread type 9: process ended";
    EXPECT_NE(trace.find(why), std::string::npos) << "hold " << c.hold << ": " << trace;
  }
}

void faulting_listener(Thd*) { fault(); }

TEST_F(ThreadTest, FaultInCriticalThreadWritesTraceAndExits) {
  // A running server restarts (1); one still starting would fail again the
  // same way, so it says why and stops the watchdog (3).
  struct Case {
    int state;
    int status;
  } cases[] = {{1, 1}, {0, 3}};
  // "fast" style: the child shares the directory made here.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : cases) {
    qvtest::TempDir dir;
    EXPECT_EXIT(
        {
          qvtest::start_runtime();
          if (chdir(dir.path().c_str()) != 0) _exit(9);
          sys_state = c.state;
          set_thd_body(THD_LISTENER, faulting_listener);
          start_tcp_listen();
          sleep(30);
        },
        ::testing::ExitedWithCode(c.status), "");
    EXPECT_NE(qvtest::read_file(dir / "qova_stack.trc").find("End of stack trace("), std::string::npos);
  }
}

struct FakeBuffer {};
std::vector<void*> released;
void record_release(Buffer* b) { released.push_back(b); }

TEST_F(ThreadTest, HeldResourcesReleasedNewestFirst) {
  Thd thd{};
  FakeBuffer b1, b2, b3;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&mu);
  release_held_buffer = record_release;
  released.clear();
  push_held(&thd, HELD_MUTEX, &mu);
  push_held(&thd, HELD_BUFFER, &b1);
  push_held(&thd, HELD_BUFFER, &b2);
  push_held(&thd, HELD_BUFFER, &b3);
  EXPECT_TRUE(pop_held(&thd, &b2));  // out of order release closes the gap
  EXPECT_FALSE(pop_held(&thd, &b2));
  FreeAllRs(&thd);
  release_held_buffer = nullptr;
  std::vector<void*> expected = {&b3, &b1};
  EXPECT_EQ(released, expected);
  EXPECT_EQ(thd.held_num, 0);
  EXPECT_EQ(pthread_mutex_trylock(&mu), 0) << "mutex still locked";
  pthread_mutex_unlock(&mu);
  EXPECT_EQ(thd.held[0].kind, 0);
}

TEST_F(ThreadTest, FullHeldStackRaisesLevel7) {
  Thd thd{};
  int objs[THD_HELD_MAX + 1];
  for (int i = 0; i < THD_HELD_MAX; ++i) push_held(&thd, HELD_BUFFER, &objs[i]);
  try {
    push_held(&thd, HELD_BUFFER, &objs[THD_HELD_MAX]);
    ADD_FAILURE() << "push beyond " << THD_HELD_MAX << " entries accepted";
  } catch (QVEx& e) {
    EXPECT_EQ(e.level, 7);
    EXPECT_EQ(e.err_no, 7);  // frame stack overflow
  }
  EXPECT_EQ(thd.held_num, THD_HELD_MAX);
}

}  // namespace
