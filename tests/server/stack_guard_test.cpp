// The stack guard: a recursion that checks at every step ends with error 6
// before the end of the thread's stack, on the main thread, on threads of
// any stack size and on the server's own threads; the floor keeps a reserve.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "server/err_no.h"
#include "server/error.h"
#include "server/stack_guard.h"
#include "server/thread.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"

namespace {

// A frame of a few hundred bytes per level, as the walkers of user trees
// have; the array keeps the compiler from turning the recursion into a loop.
int deep(int n) {
  check_stack();
  volatile char pad[256];
  pad[0] = 1;
  return n <= 0 ? 0 : deep(n - 1) + pad[0];
}

// Runs a recursion far deeper than any stack holds; the error number it
// ended with (0: it returned, which it cannot).
int overflow_error() {
  try {
    deep(1 << 30);
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

struct ThreadRun {
  size_t stack = 0;
  int err = -1;
  int shallow = -1;
};

void* run_guarded(void* arg) {
  auto* r = static_cast<ThreadRun*>(arg);
  qvtest::ThdScope scope;
  r->err = overflow_error();
  // The thread goes on working after the error.
  r->shallow = deep(100) == 100 ? 1 : 0;
  return nullptr;
}

TEST(StackGuardTest, FloorKeepsAReserveBoundedByHalfTheStack) {
  const char* low = reinterpret_cast<const char*>(uintptr_t{1} << 20);
  struct Case {
    size_t size, reserve;
  } cases[] = {
      {size_t{8} << 20, size_t{1} << 20},     // an eighth of a large stack
      {size_t{1} << 20, stack_guard::RESERVE_MIN},
      {size_t{256} << 10, size_t{128} << 10},  // never more than half
  };
  for (const Case& c : cases)
    EXPECT_EQ(stack_guard::floor_of(low, c.size), low + c.reserve) << "stack of " << c.size;
}

TEST(StackGuardTest, MainThreadRecursionEndsWithError6) {
  qvtest::start_runtime();
  qvtest::ThdScope scope;
  EXPECT_EQ(overflow_error(), err::FUNC_STACK_OV);
  EXPECT_EQ(scope.thd().err_no, err::FUNC_STACK_OV);
  EXPECT_EQ(deep(1000), 1000) << "the thread works on after the error";
}

TEST(StackGuardTest, ThreadsOfEveryStackSizeEndWithError6) {
  qvtest::start_runtime();
  for (size_t size : {size_t{512} << 10, size_t{2} << 20, size_t{16} << 20}) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    ThreadRun r;
    r.stack = size;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, run_guarded, &r), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(r.err, err::FUNC_STACK_OV) << "stack of " << size;
    EXPECT_EQ(r.shallow, 1) << "stack of " << size;
  }
}

std::atomic<int> server_thread_err{-1};

void guarded_body(Thd*) { server_thread_err = overflow_error(); }

TEST(StackGuardTest, ServerThreadsEndWithError6) {
  qvtest::start_runtime();
  set_thd_body(THD_CLOCK, guarded_body);
  start_clock_maint_thd();
  EXPECT_TRUE(qvtest::eventually([] { return server_thread_err.load() != -1; }));
  set_thd_body(THD_CLOCK, nullptr);
  EXPECT_EQ(server_thread_err.load(), err::FUNC_STACK_OV);
}

}  // namespace
