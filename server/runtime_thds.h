// The server clock and the runtime's small service threads: the clock thread
// (type 28, a 5 ms tick), the task check thread (type 30) and the dead-node
// auxiliary thread (type 31). The clock words are written by the clock thread
// only (and once by set_sys_clock at start-up) and read by any thread.
#pragma once

#include <atomic>
#include <cstdint>

struct Thd;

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
// One clock tick: set_sys_clock, my_sys_tick += 5 and, when a new minute of
// my_sys_tick begins, empties the delayed-drop wheel slot
// (minute + store_drop_delay + 1) mod 120, which receives the next minute's
// delayed drops.
void clock_tick();

// Thread bodies, registered with set_thd_body by boot_system.
void clock_maint_daem(Thd* thd);         // ticks every 5 ms until g_b_exiting
void task_handle_check_daem(Thd* thd);   // pool growth check once a second
void dead_proc_aux_daem(Thd* thd);       // dead-node help every 20 ms
