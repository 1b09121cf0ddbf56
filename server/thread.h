// Server threads: the common entry service_proc_entry, the launchers of each
// thread type, the global thread list, the striped mutexes, the crash handler
// and the held-resource stack of a thread. Every server thread is started
// detached through service_proc_entry with its type code and runs the body
// registered for that type; a type without a body ends at once.
#pragma once

#include <pthread.h>
#include <csignal>

#include "server/thd.h"

// A pause in a spin loop: tells the core that the loop waits on memory.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls s for a post: 5 us without leaving the processor, then yielding it
// between polls up to 200 us; true when a post was taken. A short wait (a
// latch or lock held across one row change, a commit's write) then ends
// without the sleeper's wake-up, a context switch per hand-over.
bool poll_sema(sem_t* s);
// Monotonic clock in nanoseconds.
int64_t mono_ns();

// Sleeps on t's semaphore until a waker has taken t out of wait state `why`
// (read under t->wait_mutex; wakers set the state there, then post). Polls
// the semaphore briefly first. The semaphore serves every kind of wait, and
// a waker that posts after setting the state can leave a post behind: such
// a post only wakes the thread to sleep again, never passes for its grant.
void sleep_until(Thd* t, WaitState why);
// sleep_until for at most ms milliseconds: false when the time ran out with
// t still in state `why` (the caller takes it out of it).
bool sleep_until_ms(Thd* t, WaitState why, int ms);

// Thread-specific keys, created once by init_thd_keys (no destructors).
extern pthread_key_t _idle_fiber_key, _curr_lwt_key, _last_lwt_key;
void init_thd_keys();
// When the running executable was built ("YYYY-MM-DD hh:mm:ss", local time),
// empty when unknown. The first call fills it; the fault report reads it.
const char* program_build_time();

// All contexts linked by Thd::thd_link; guarded by thd_que_lock (also held by
// every walk over it and by readers of the published Thd fields).
extern ThdLink thd_list;
extern pthread_mutex_t thd_que_lock;
void init_thd_mgr();

// Striped mutexes for other subsystems: stripe = key & 127.
extern pthread_mutex_t __op_mutex1[128];
extern pthread_mutex_t __op_mutex2[128];
void init_spins();

// What a new thread gets from the folders above the runtime; filled by their
// register functions before any thread starts, read without a lock.
struct CharSet;
struct ThdHooks {
  // Gives thd its own transaction context from the pool and links it into the
  // context's thread list (trans/). May raise error 64.
  void (*take_trans)(Thd* thd);
  // Puts a thread's own context back into the pool at its end (trans/).
  void (*give_back_trans)(TransCtl* ctl);
  CharSet* text_cset;  // charset of a new thread's text (text/)
};
extern ThdHooks g_thd_hooks;

// Gives a thread its own transaction context (g_thd_hooks.take_trans).
void take_thd_trans(Thd* thd);
// Links a built context into thd_list (takes thd_que_lock).
void link_thd(Thd* thd);

// Body of a thread type. It receives the thread's own Thd; bodies that need
// other input (the listener's port) read it from their subsystem.
using ThdBody = void (*)(Thd* thd);
constexpr int THD_TYPE_MAX = 32;
// Registers the body of a thread type (1..THD_TYPE_MAX); owners call this
// from their manager's initialisation, before the thread is launched.
void set_thd_body(int type, ThdBody body);

// Thread entry: pthread start routine whose argument is the type code
// (intptr_t). Builds the Thd on its stack, runs the body, takes it down.
void* service_proc_entry(void* type);
// The same on a thread that is not the context's own (a light-weight thread
// on its carrier): no detaching, no signal set-up; bind makes the context
// current where the caller runs it (and null at the end).
void run_service_in(int type, void (*bind)(Thd* thd));
// Runs fn(arg) on the calling thread (one the server did not start: a
// helper of a statement) inside a fresh context of type THD_TASK with its
// own transaction block and memory, taken down after fn returns. fn catches
// its own errors; false when the context could not be built.
bool run_with_thd(void (*fn)(void* arg), void* arg);

// Launchers. Failures to create a thread are ignored except by
// make_task_thds, which returns the number of threads started.
void make_net_proc_thd();
void make_sys_maint_thd();
void make_udp_send_thd(int n);
void make_udp_recv_thd(int n);
void make_udp_maint_thd(int n);
void make_ib_listen_thd(int n);
void make_ib_cq_proc_thd(int n);
int make_task_thds(int n);
void start_buff_thds();
void start_job_schedule();
void start_tcp_listen();
void make_arch_thd();
void make_clu_maint_thd();
void start_glock_server_thd();
void make_store_maint_thd();
void make_rtrans_thd(int n);
void make_dsync_thd(int n);
void make_modi_srv_thds(int n);
void start_dlchk_server_thd();
void start_xlog_wrt_thd();
void start_undo_maint_thd();
void start_clock_maint_thd();
void make_imme_ana_thd();
void make_task_chk_thd();
void make_modi_wlock_maint_thd();

// Arms the crash handler for the calling thread: unblocks SIGSEGV, SIGBUS,
// SIGILL and SIGFPE and, unless core_dump is set, installs exception_handle.
void set_signal_handler();
// Crash handler (async-signal-safe): appends a stack trace to
// ./qova_stack.trc. Inside a fault fence (server/fault.h) of a thread that
// holds nothing shared it jumps back to the fence, which raises a level-7
// error; everywhere else it adds the signal and thread type to the trace and
// ends the process with status 1, for the watchdog to restart it and recovery
// to repair what the thread held.
void exception_handle(int sig);

// Held-resource stack. push_held raises error 64 at level 7 when all
// THD_HELD_MAX entries are in use; pop_held removes the newest entry naming
// obj and returns false when there is none.
void push_held(Thd* thd, int kind, void* obj);
bool pop_held(Thd* thd, void* obj);
// Releases every held resource, newest first: mutexes are unlocked, buffers
// released through release_held_buffer.
void FreeAllRs(Thd* thd);
// Set by the buffer manager: releases one latch of a buffer without
// consulting the stack (large or normal buffer by its own flag).
extern void (*release_held_buffer)(Buffer* buffer);
