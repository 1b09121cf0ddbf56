// The runtime's small service threads: the clock step, the task check, the
// dead-node helper. The task check and the dead-node helper run for the
// life of the process; the clock stops once the shutdown has begun.
#include "boot/runtime_thds.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "cluster/clu_detect.h"
#include "cluster/node_dead.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "server/task_pool.h"
#include "server/thread.h"
#include "server/thd.h"
#include "storage/store_drop.h"

namespace {
constexpr int64_t kMinuteMs = 60000;
constexpr int kStepMs = 1000;  // the clock words need no tick: only the wheel
}  // namespace

int64_t clock_tick(int64_t seen) {
  int64_t minute = my_sys_tick.load() / kMinuteMs;
  if (seen < 0 || minute <= seen) return minute;
  for (int64_t m = std::max(seen + 1, minute - DELAY_DROP_SLOTS + 1); m <= minute; ++m)
    __atomic_store_n(&delay_drop_slots[(m + g_store_drop_delay + 1) % DELAY_DROP_SLOTS], 0, __ATOMIC_RELAXED);
  return minute;
}

void clock_maint_daem(Thd* thd) {
  int64_t seen = -1;
  while (!g_b_exiting) {
    thd->thd_state = 1;
    seen = clock_tick(seen);
    thd->thd_state = 0;
    usleep(kStepMs * 1000);
    thd->loop_num++;
  }
}

// The task pool's growth check joins this loop when the pool is linked in.
void task_handle_check_daem(Thd* thd) {
  for (;;) {
    sleep(1);
    thd->loop_num++;
    check_task_handle_thds();
  }
}

// Sleeps until a node is dying (a second at most), then helps every 20 ms
// while one is.
void dead_proc_aux_daem(Thd* thd) {
  for (;;) {
    if (!wait_deading(1000)) {
      thd->loop_num++;
      continue;
    }
    usleep(20 * 1000);
    thd->loop_num++;
    if (__atomic_load_n(&deading_num, __ATOMIC_RELAXED) != 0) {
      thd->thd_state = 1;
      node_dead_proc_aux();
      thd->thd_state = 0;
    }
  }
}
