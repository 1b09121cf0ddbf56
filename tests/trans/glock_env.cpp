/*
 * Sets up the global lock manager and deadlock checker once per process, while each fixture starts
 * and stops its own pair of threads.
 */
#include "tests/trans/glock_env.h"

#include <cstring>
#include <mutex>

#include "server/boot.h"
#include "server/config.h"
#include "trans/lock_mgr.h"
#include "trans/dlock.h"
#include "trans/glock_centre.h"
#include "trans/glock_msg.h"

GlockThreads::GlockThreads(int check_delay_ms) {
  ensure_trans_runtime();
  static std::once_flag once;
  std::call_once(once, [] {
    init_glock_mgr(64);
    init_global_dead_lock_checker(64);
  });
  // Set before the check thread starts, so its first pass already sees this delay.
  g_dlock_check_delay = check_delay_ms;
  __atomic_store_n(&sys_state, 1, __ATOMIC_RELEASE);
  start_glock_msg_thd();
  start_dlock_check_thd();
}

GlockThreads::~GlockThreads() {
  stop_dlock_check_thd();
  stop_glock_msg_thd();
}

void drain_glock_msgs() {
  MsgHead h;
  memset(&h, 0, sizeof h);
  h.length = sizeof h;
  deliver_glock_msg(&h);
  // Read after the delivery, so the target count covers the header-only message just sent as well
  // as those before it.
  uint64_t queued = glock_msgs_delivered();
  eventually([&] { return glock_msgs_handled() >= queued; });
}
