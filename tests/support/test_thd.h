// A thread context for unit tests: a zeroed Thd installed as the calling
// thread's curr_thd() for the lifetime of the object, with its own 64 KB
// context (thd_mem) as current memory context.
#pragma once

#include <functional>

#include "server/thd.h"

namespace qvtest {

class ThdScope {
 public:
  ThdScope();
  ~ThdScope();
  ThdScope(const ThdScope&) = delete;
  ThdScope& operator=(const ThdScope&) = delete;
  Thd& thd() { return *thd_; }

 private:
  Thd* thd_;
  Thd* saved_;
};

// Polls until pred holds (10 s at most, for loaded and instrumented runs);
// returns whether it did. Tests wait on what they can observe, never for a
// fixed time.
bool eventually(const std::function<bool()>& pred);

// The thread's wait record state (Thd::wait_state), read under its
// wait_mutex: 2 waiting for a latch, 6-9 waiting in the lock manager.
int wait_state_of(Thd* t);

}  // namespace qvtest
