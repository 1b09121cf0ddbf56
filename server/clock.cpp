// The server clock words. Plain atomics written by one thread; readers take
// whatever tick they see.
#include "server/clock.h"

#include <sys/time.h>

#include "server/config.h"

std::atomic<int64_t> sys_time_us{0};
std::atomic<uint32_t> sys_clock{0};
std::atomic<int64_t> sys_time{0};
std::atomic<int64_t> my_sys_tick{0};

void set_sys_clock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t us = (int64_t{tv.tv_sec} + g_sys_timez) * 1000000 + tv.tv_usec;
  sys_time_us.store(us, std::memory_order_relaxed);
  sys_clock.store(static_cast<uint32_t>(us / 1000), std::memory_order_relaxed);
  sys_time.store(us / 1000000, std::memory_order_relaxed);
}
