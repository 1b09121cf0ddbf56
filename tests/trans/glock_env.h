// The global lock centre, the deadlock jury and their two threads for the
// transaction tests: started by the fixture's constructor, stopped by its
// destructor; messages between them are drained on demand.
#pragma once

#include <cstdint>

#include "server/error.h"
#include "tests/support/trans_env.h"

class GlockThreads {
 public:
  // check_delay_ms: dlock_check_delay for the check thread's passes.
  explicit GlockThreads(int check_delay_ms = 100);
  ~GlockThreads();
  GlockThreads(const GlockThreads&) = delete;
  GlockThreads& operator=(const GlockThreads&) = delete;
};

// Waits until the message thread has handled everything queued before.
void drain_glock_msgs();

// Runs fn and returns the error number it raised at `level`, 0 when none
// (another level fails the test).
template <class F>
int error_of(F fn, int level) {
  try {
    fn();
  } catch (QVEx& e) {
    if (e.level != level) return -e.err_no;
    return e.err_no;
  }
  return 0;
}
