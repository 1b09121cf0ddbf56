// The server clock and the runtime's small service threads. The clock words
// are plain atomics written by one thread; readers take whatever tick they
// see. The task check and the dead-node helper run for the life of the
// process; the clock stops once the shutdown has begun.
#include "server/runtime_thds.h"

#include <sys/time.h>
#include <unistd.h>

#include "cluster/node_dead.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "storage/store_drop.h"

std::atomic<int64_t> sys_time_us{0};
std::atomic<uint32_t> sys_clock{0};
std::atomic<int64_t> sys_time{0};
std::atomic<int64_t> my_sys_tick{0};

namespace {
constexpr int64_t kTickMs = 5;
constexpr int64_t kMinuteMs = 60000;
}  // namespace

void set_sys_clock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t us = (int64_t{tv.tv_sec} + g_sys_timez) * 1000000 + tv.tv_usec;
  sys_time_us.store(us, std::memory_order_relaxed);
  sys_clock.store(static_cast<uint32_t>(us / 1000), std::memory_order_relaxed);
  sys_time.store(us / 1000000, std::memory_order_relaxed);
}

void clock_tick() {
  set_sys_clock();
  int64_t before = my_sys_tick.fetch_add(kTickMs, std::memory_order_relaxed);
  int64_t minute = (before + kTickMs) / kMinuteMs;
  if (minute != before / kMinuteMs)
    __atomic_store_n(&delay_drop_slots[(minute + g_store_drop_delay + 1) % DELAY_DROP_SLOTS], 0, __ATOMIC_RELAXED);
}

void clock_maint_daem(Thd* thd) {
  while (!g_b_exiting) {
    thd->thd_state = 1;
    clock_tick();
    thd->thd_state = 0;
    usleep(kTickMs * 1000);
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

void dead_proc_aux_daem(Thd* thd) {
  for (;;) {
    usleep(20 * 1000);
    thd->loop_num++;
    if (__atomic_load_n(&deading_num, __ATOMIC_RELAXED) != 0) {
      thd->thd_state = 1;
      node_dead_proc_aux();
      thd->thd_state = 0;
    }
  }
}
