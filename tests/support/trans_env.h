// Test fixture pieces for the transaction layer: the runtime and the lock and
// transaction managers brought up once per program, and a server thread
// context (Thd with its own transaction block) for the calling thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "server/thd.h"
#include "tests/support/test_redo.h"
#include "tests/support/test_thd.h"
#include "trans/trans_ctl.h"

// Also starts the shared redo log (tests/support/test_redo.h), since
// transactions register redo.
void ensure_trans_runtime();

// Makes the calling thread a server thread for its lifetime: a zeroed Thd
// with its semaphore, memory context and own transaction block, bound as
// current. The destructor ends any transaction left active.
class ThdScope {
 public:
  ThdScope();
  ~ThdScope();
  ThdScope(const ThdScope&) = delete;
  ThdScope& operator=(const ThdScope&) = delete;
  Thd* thd() { return &thd_; }
  TransCtl* trans() { return thd_.own_trans; }

 private:
  Thd thd_;
};

// Runs fn on a new thread that has its own ThdScope.
std::thread server_thread(std::function<void(ThdScope&)> fn);

// A thread bound to a transaction block as a parallel task is: it lets go
// when told, or, when `heeds_interrupt`, once a kill interrupts it
// (`interrupted` records that it saw the interrupt either way).
struct BoundTask {
  std::atomic<bool> bound{false}, leave{false}, interrupted{false};
  std::thread t;
  BoundTask(TransCtl* ctl, bool heeds_interrupt);
  ~BoundTask() { let_go(); }
  BoundTask(const BoundTask&) = delete;
  BoundTask& operator=(const BoundTask&) = delete;
  void let_go();
};

// Short limits on waits for a block to be free, for the scope of a test.
struct ShortBoundLimits {
  int saved_nudge, saved_wait, saved_kill;
  ShortBoundLimits();
  ~ShortBoundLimits();
};

// Threads in the lock manager's wait queue, read under its mutex.
int lock_waiters();

using qvtest::eventually;
