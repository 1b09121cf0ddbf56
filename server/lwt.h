// Light-weight threads: cooperative coroutines (libpcl) run by a few carrier
// threads, with a ready queue, counting semaphores a light-weight thread
// parks on without blocking its carrier, timed waits and sleeps.
//
// A light-weight thread leaves its carrier only inside dec_lsema, lwt_sleep
// and end_lwt, and may come back on another carrier. Whatever runs next on
// the carrier it left first finishes what the switch left pending (the
// waiting mutex of a parked thread is released only once it is off its
// stack; an ended thread's coroutine is deleted there), so a post can never
// resume a thread whose stack is still in use.
//
// Nothing in the server runs on them yet; the scheduler is complete and
// tested on its own.
#pragma once

#include <cstdint>

#include "server/dlist.h"

struct Lwt;

// A light-weight counting semaphore. Guarded by the one waiting mutex of
// the scheduler.
struct LSema {
  int32_t count;
  DLink waiters;  // parked Lwt records, longest waiting first
};

// Result of a wait: taken or posted to, or the time ran out.
enum LwtWake : int { LWT_POSTED = 0, LWT_TIMED_OUT = 1 };

constexpr int LWT_DEFAULT_STACK = 262144;

// Starts n detached carrier threads (once per process; later calls add
// carriers). An idle carrier looks at the timers every few milliseconds.
void init_lwt_system(int n);
// Queues a new light-weight thread running fn(data) on a stack of
// stack_size bytes (LWT_DEFAULT_STACK when 0). value is the thread's own
// word (lwt_value). Raises 64 when memory runs out.
void begin_lwt(void (*fn)(void*), int stack_size, void* data, int value);
// Ends the running light-weight thread. REQUIRES: called by one.
[[noreturn]] void end_lwt();

void init_lsema(LSema& s, int count);
void inc_lsema(LSema& s);
// REQUIRES (waits and sleep): called by a light-weight thread.
int dec_lsema(LSema& s);
int dec_lsema(LSema& s, int timeout_ms);
int lwt_sleep(int ms);
// Makes every thread whose wake-up time (sys_clock) has come ready again,
// with result LWT_TIMED_OUT.
void wakeup_expire_lwts();

// The oldest ready thread, or null; appending one posts the ready semaphore.
Lwt* get_ready_lwt();
void add_ready_queue(Lwt* l);

// The running light-weight thread (null on an ordinary thread), its word
// and the stack size it was given.
Lwt* curr_lwt();
int32_t lwt_value(const Lwt* l);
int32_t lwt_stack_size(const Lwt* l);

// Makes thd the context of the running light-weight thread (null: none): it
// becomes curr_thd() now and whenever the thread is resumed, on any carrier.
struct Thd;
void lwt_bind_thd(Thd* thd);

// Coroutine body that runs a service thread type (data: the type code as an
// intptr_t; the types that may run there, else nothing) inside a
// light-weight thread, as service_proc_entry does on an ordinary thread: its
// own Thd, listed in thd_list, made current whenever the thread runs.
void lwt_service_entry(void* data);
