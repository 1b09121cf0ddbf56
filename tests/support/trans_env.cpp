// One-time runtime set-up and per-thread contexts for the transaction tests.
#include "tests/support/trans_env.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thread.h"
#include "server/config.h"
#include "tests/support/runtime.h"
#include "tests/support/test_redo.h"
#include "trans/lock_mgr.h"
#include "trans/redo_log.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"

void ensure_trans_runtime() {
  static std::once_flag once;
  // Both calls do their work once per program, so a lock table started earlier by the test keeps
  // its size.
  std::call_once(once, [] {
    qvtest::start_lock_runtime();
    ensure_shared_redo();
  });
}

ThdScope::ThdScope() {
  ensure_trans_runtime();
  // Must precede the semaphore and mutex set-up, which it would otherwise wipe.
  memset(static_cast<void*>(&thd_), 0, sizeof thd_);
  sem_init(&thd_.wait_sema, 0, 0);
  pthread_mutex_init(&thd_.wait_mutex, nullptr);
  thd_.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
  set_wait_state(&thd_, WAIT_RUNNING);
  // Installed before bind_trans, which is handed only the block and not the thread it is for.
  pthread_setspecific(_curr_thd_key, &thd_);
  init_bin_mem(&thd_.thd_mem, 64 * 1024, false, nullptr);
  thd_.cur_mem = &thd_.thd_mem.head;
  TransCtl* ctl = take_trans_ctl();
  thd_.own_trans = ctl;
  bind_trans(ctl);
}

ThdScope::~ThdScope() {
  TransCtl* ctl = thd_.own_trans;
  // The test may have left another block bound, so the thread's own is bound again before it is
  // cleaned and given back.
  bind_trans(ctl);
  clean_trans(ctl);
  give_back_trans_ctl(ctl);
  thd_.thd_mem.head.clear(&thd_.thd_mem.head);
  sem_destroy(&thd_.wait_sema);
  pthread_mutex_destroy(&thd_.wait_mutex);
  // Leaves the thread with no context rather than an earlier one, so these scopes do not nest on
  // one thread, unlike qvtest::ThdScope.
  pthread_setspecific(_curr_thd_key, nullptr);
}

std::thread server_thread(std::function<void(ThdScope&)> fn) {
  return std::thread([fn] {
    ThdScope scope;
    fn(scope);
  });
}

BoundTask::BoundTask(TransCtl* ctl, bool heeds_interrupt) {
  // The constructor spins until the new thread has bound ctl, so callers can count on the block
  // being in use once it returns.
  t = server_thread([this, ctl, heeds_interrupt](ThdScope& s) {
    bind_trans(ctl);
    bound = true;
    while (!leave) {
      if (__atomic_load_n(&s.thd()->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) {
        interrupted = true;
        // Without heeds_interrupt the kill is only recorded and the loop holds the block until
        // leave is set.
        if (heeds_interrupt) break;
      }
      std::this_thread::yield();
    }
    // Lets go of ctl before the scope's destructor ends the thread's own block.
    bind_trans(s.trans());
  });
  while (!bound) std::this_thread::yield();
}

void BoundTask::let_go() {
  leave = true;
  // The check allows an explicit let_go followed by the one in the destructor.
  if (t.joinable()) t.join();
}

ShortBoundLimits::ShortBoundLimits()
    : saved_nudge(trans_alone_limits.nudge_ms), saved_wait(trans_alone_limits.wait_ms), saved_kill(kill_wait_ms) {
  // Program-wide settings, already saved by the initializers above; the short values apply to
  // every thread until the destructor restores them.
  trans_alone_limits = {20, 200};
  kill_wait_ms = 200;
}

ShortBoundLimits::~ShortBoundLimits() {
  trans_alone_limits = {saved_nudge, saved_wait};
  kill_wait_ms = saved_kill;
}

int lock_waiters() {
  MutexGuard g(&wait_que_lock);
  return lock_wait_n;
}
