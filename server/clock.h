// The server clock: words read from the system's coarse clocks on each read
// (a few nanoseconds through the vDSO, at the kernel tick's resolution), so
// that no thread has to tick them. A test may freeze a word at a value of
// its own (store, =, +=, exchange); set_sys_clock makes the three time words
// follow the system clock again.
#pragma once

#include <atomic>
#include <cstdint>

// A clock word: Live() on each read, or the value last stored.
template <typename T, T (*Live)()>
struct ClockWord {
  std::atomic<bool> frozen{false};
  std::atomic<T> value{0};

  T load(std::memory_order = std::memory_order_seq_cst) const {
    return frozen.load(std::memory_order_acquire) ? value.load(std::memory_order_relaxed) : Live();
  }
  operator T() const { return load(); }
  void store(T v, std::memory_order = std::memory_order_seq_cst) {
    value.store(v, std::memory_order_relaxed);
    frozen.store(true, std::memory_order_release);
  }
  T operator=(T v) {
    store(v);
    return v;
  }
  T exchange(T v) {
    T old = load();
    store(v);
    return old;
  }
  T fetch_add(T d, std::memory_order = std::memory_order_seq_cst) {
    T old = load();
    store(static_cast<T>(old + d));
    return old;
  }
  T operator+=(T d) { return static_cast<T>(fetch_add(d) + d); }
  void thaw() { frozen.store(false, std::memory_order_release); }
};

int64_t live_time_us();
uint32_t live_clock_ms();
int64_t live_time_s();
int64_t live_tick_ms();

// Microseconds since 1970-01-01 plus the time-zone offset g_sys_timez.
extern ClockWord<int64_t, live_time_us> sys_time_us;
// The low 32 bits of the same instant in milliseconds.
extern ClockWord<uint32_t, live_clock_ms> sys_clock;
// The same instant in seconds.
extern ClockWord<int64_t, live_time_s> sys_time;
// Milliseconds since the process started, from the monotonic clock.
extern ClockWord<int64_t, live_tick_ms> my_sys_tick;

// Makes sys_time_us, sys_clock and sys_time follow the system time again.
void set_sys_clock();

// Every wall-clock time the server stores, shows or logs is in one zone:
// the server's (def_timezone, g_sys_timez), or for the SQL times of a
// session that logged in with a time zone of its own, that zone.

// The system clock to the microsecond, as microseconds since 1970-01-01 in
// the server's zone (sys_time_us at full resolution, never frozen).
int64_t local_time_us();
// The time-zone offset, seconds east of Greenwich, of the calling thread's
// session: the zone it logged in with, else the server's g_sys_timez.
int32_t session_timez();
// local_time_us in the calling session's zone (NOW, SYSDATE and the like).
int64_t session_time_us();
