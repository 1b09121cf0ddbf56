// The runtime's small service threads: the clock thread (type 28, a step a
// second for the delayed-drop wheel; the words of server/clock.h need no
// tick), the task check thread (type 30) and the dead-node auxiliary thread
// (type 31).
#pragma once

#include <cstdint>

struct Thd;

// One clock step: for each minute of my_sys_tick begun since minute `seen`
// (the previous step's result; -1 at the first step, which only reads the
// clock), empties the delayed-drop wheel slot (minute + store_drop_delay + 1)
// mod 120, which receives the next minute's delayed drops. Returns the
// current minute.
int64_t clock_tick(int64_t seen);

// Thread bodies, registered with set_thd_body by boot_system.
void clock_maint_daem(Thd* thd);         // steps once a second until g_b_exiting
void task_handle_check_daem(Thd* thd);   // pool growth check once a second
void dead_proc_aux_daem(Thd* thd);       // dead-node help every 20 ms while a node dies
