// The server clock words, computed when read.
#include "server/clock.h"

#include <time.h>

#include "server/config.h"
#include "server/dbc.h"
#include "server/thd.h"

namespace {
int64_t coarse_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

int64_t live_time_us() { return coarse_ns(CLOCK_REALTIME_COARSE) / 1000 + int64_t{g_sys_timez} * 1'000'000; }
// The cast keeps the low 32 bits, so the value wraps to 0 about every 49.7 days.
uint32_t live_clock_ms() { return static_cast<uint32_t>(live_time_us() / 1000); }
int64_t live_time_s() { return live_time_us() / 1'000'000; }
int64_t live_tick_ms() {
  // Set once, by the first call, which therefore returns about 0; later calls count from there.
  static const int64_t base = coarse_ns(CLOCK_MONOTONIC_COARSE);
  return (coarse_ns(CLOCK_MONOTONIC_COARSE) - base) / 1'000'000;
}

ClockWord<int64_t, live_time_us> sys_time_us;
ClockWord<uint32_t, live_clock_ms> sys_clock;
ClockWord<int64_t, live_time_s> sys_time;
ClockWord<int64_t, live_tick_ms> my_sys_tick;

int64_t local_time_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t{ts.tv_sec} + g_sys_timez) * 1'000'000 + ts.tv_nsec / 1000;
}

// A thread without a Thd or connection gets the server's zone.
int32_t session_timez() {
  Thd* thd = curr_thd();
  DBC* conn = thd ? thd->dbc : nullptr;
  return conn && conn->own_timez ? conn->timez_sec : g_sys_timez;
}

// local_time_us already includes g_sys_timez, so only the difference is added: server 28800,
// session 32400 adds 3600 s.
int64_t session_time_us() { return local_time_us() + (int64_t{session_timez()} - g_sys_timez) * 1'000'000; }

// my_sys_tick is not thawed here.
void set_sys_clock() {
  sys_time_us.thaw();
  sys_clock.thaw();
  sys_time.thaw();
}
