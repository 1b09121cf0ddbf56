// Light-weight threads on four carriers: semaphore counts and parking,
// timed waits that expire and the count a later post leaves, the default
// stack, and many threads ping-ponging without a lost wake-up.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "server/clock.h"
#include "server/lwt.h"

namespace {

void start_carriers() {
  static const bool started = (init_lwt_system(4), true);
  (void)started;
}

// Polls cond (moving the server clock on) for up to 60 s.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 12000; i++) {
    if (cond()) return true;
    set_sys_clock();
    usleep(5000);
  }
  return cond();
}

// Carriers live as long as their process: each test runs in a child of its
// own, so that no carrier is left in the process other tests fork from.
template <class F>
void in_child(F body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
}

// A light-weight thread running a std::function.
void run_fn(void* arg) {
  auto* f = static_cast<std::function<void()>*>(arg);
  (*f)();
  delete f;
}
void spawn(std::function<void()> f, int stack = 0) { begin_lwt(run_fn, stack, new std::function<void()>(std::move(f)), 0); }

TEST(Lwt, CountedTakesDoNotParkTheThirdDoes) {
  in_child([] {
    start_carriers();
    static LSema s;
    init_lsema(s, 2);
    std::atomic<int> step{0};
    std::atomic<int> third{-1};
    spawn([&] {
      int a = dec_lsema(s), b = dec_lsema(s);
      step = (a == LWT_POSTED && b == LWT_POSTED) ? 2 : -1;
      third = dec_lsema(s);
      step = 3;
    });
    ASSERT_TRUE(eventually([&] { return step.load() != 0; }));
    EXPECT_EQ(step.load(), 2);
    usleep(50000);
    EXPECT_EQ(step.load(), 2) << "the third take parks";
    inc_lsema(s);
    ASSERT_TRUE(eventually([&] { return step.load() == 3; }));
    EXPECT_EQ(third.load(), LWT_POSTED);
  });
}

TEST(Lwt, TimedWaitExpiresAndALaterPostCounts) {
  in_child([] {
    start_carriers();
    static LSema s;
    init_lsema(s, 0);
    std::atomic<int> first{-1}, second{-1}, slept{-1};
    spawn([&] {
      first = dec_lsema(s, 30);
      slept = lwt_sleep(10);
    });
    ASSERT_TRUE(eventually([&] { return first.load() >= 0 && slept.load() >= 0; }));
    EXPECT_EQ(first.load(), LWT_TIMED_OUT);
    EXPECT_EQ(slept.load(), LWT_TIMED_OUT);
    inc_lsema(s);  // nobody waits any more: the count goes up
    spawn([&] { second = dec_lsema(s, 60000); });
    ASSERT_TRUE(eventually([&] { return second.load() >= 0; }));
    EXPECT_EQ(second.load(), LWT_POSTED);
  });
}

TEST(Lwt, DefaultStackOwnWordAndCarrierSignals) {
  in_child([] {
    start_carriers();
    std::atomic<int> stack{-1}, value{-1}, blocked{-1};
    struct Arg {
      std::atomic<int>* stack;
      std::atomic<int>* value;
      std::atomic<int>* blocked;
    } arg{&stack, &value, &blocked};
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);  // the creator blocks nothing
    begin_lwt(
        [](void* p) {
          auto* a = static_cast<Arg*>(p);
          *a->value = lwt_value(curr_lwt());
          sigset_t cur;
          pthread_sigmask(SIG_BLOCK, nullptr, &cur);
          *a->blocked = sigismember(&cur, SIGINT) + sigismember(&cur, SIGPIPE) + sigismember(&cur, SIGALRM);
          *a->stack = lwt_stack_size(curr_lwt());
        },
        0, &arg, 42);
    ASSERT_TRUE(eventually([&] { return stack.load() >= 0; }));
    EXPECT_EQ(stack.load(), LWT_DEFAULT_STACK);
    EXPECT_EQ(value.load(), 42);
    EXPECT_EQ(blocked.load(), 3) << "SIGINT, SIGPIPE and SIGALRM stay blocked on the carrier";
  });
}

TEST(Lwt, TenThousandThreadsPingPongWithoutALostWakeUp) {
  in_child([] {
    start_carriers();
    constexpr int kPairs = 5000, kRounds = 20;
    struct Pair {
      LSema ping, pong;
    };
    static Pair pairs[kPairs];
    std::atomic<int> done{0};
    for (Pair& p : pairs) {
      init_lsema(p.ping, 0);
      init_lsema(p.pong, 0);
    }
    for (Pair& p : pairs) {
      spawn(
          [&p, &done] {
            for (int r = 0; r < kRounds; r++) {
              inc_lsema(p.ping);
              dec_lsema(p.pong);
            }
            done++;
          },
          32768);
      spawn(
          [&p, &done] {
            for (int r = 0; r < kRounds; r++) {
              dec_lsema(p.ping);
              inc_lsema(p.pong);
            }
            done++;
          },
          32768);
    }
    EXPECT_TRUE(eventually([&] { return done.load() == 2 * kPairs; })) << done.load();
  });
}

}  // namespace
