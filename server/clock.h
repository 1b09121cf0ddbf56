// The server clock: words written by the clock thread only (and once by
// set_sys_clock at start-up) and read by any thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

// Microseconds since 1970-01-01 plus the time-zone offset g_sys_timez.
extern std::atomic<int64_t> sys_time_us;
// The low 32 bits of the same instant in milliseconds.
extern std::atomic<uint32_t> sys_clock;
// The same instant in seconds.
extern std::atomic<int64_t> sys_time;
// Milliseconds counted by the clock thread, +5 per tick.
extern std::atomic<int64_t> my_sys_tick;

// Sets sys_time_us, sys_clock and sys_time from the system time.
void set_sys_clock();
