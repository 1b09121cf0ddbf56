// One-time runtime set-up of test and benchmark programs.
#include "tests/support/runtime.h"

#include <mutex>

#include "server/mem.h"
#include "server/thread.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace qvtest {

void init_runtime() {
  init_thd_keys();
  init_thd_mgr();
  init_spins();
  init_mem_mgr();
}

void init_lock_runtime(int lock_slots) {
  init_runtime();
  init_trans_mgr(0);
  init_lock_mgr(lock_slots);
}

void start_runtime() {
  static std::once_flag once;
  std::call_once(once, [] { init_runtime(); });
}

void start_lock_runtime(int lock_slots) {
  static std::once_flag once;
  std::call_once(once, [lock_slots] {
    start_runtime();
    init_trans_mgr(0);
    init_lock_mgr(lock_slots);
  });
}

}  // namespace qvtest
