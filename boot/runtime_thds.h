// The runtime's small service threads: the clock thread (type 28, a 5 ms
// tick of the words in server/clock.h), the task check thread (type 30) and
// the dead-node auxiliary thread (type 31).
#pragma once

struct Thd;

// One clock tick: set_sys_clock, my_sys_tick += 5 and, when a new minute of
// my_sys_tick begins, empties the delayed-drop wheel slot
// (minute + store_drop_delay + 1) mod 120, which receives the next minute's
// delayed drops.
void clock_tick();

// Thread bodies, registered with set_thd_body by boot_system.
void clock_maint_daem(Thd* thd);         // ticks every 5 ms until g_b_exiting
void task_handle_check_daem(Thd* thd);   // pool growth check once a second
void dead_proc_aux_daem(Thd* thd);       // dead-node help every 20 ms while a node dies
