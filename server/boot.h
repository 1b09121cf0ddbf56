// Process state and the registry of start-up and shutdown work. The flags are
// written by signal handlers and other threads, read by the main thread's
// poll and by service loops without a lock. The ordered tables of steps live
// in boot/boot.cpp; each folder fills the named steps it owns with
// set_boot_step/set_exit_step from its register function (boot/layers.cpp),
// so the tables include no manager.
#pragma once

#include <csignal>

extern volatile sig_atomic_t exit_signal;  // 1: the main thread shall shut down
extern volatile sig_atomic_t exit_state;   // status of that shutdown: 3 stop, 1 restart
extern volatile sig_atomic_t g_b_exiting;  // 1 once the shutdown has begun
extern volatile sig_atomic_t sys_state;    // 0 starting, 5 repairing, 1 all services started
extern volatile sig_atomic_t exit_quick;   // 1: that shutdown skips the closing checkpoint
// The executable's folder given to the start-up (SETUP is under its parent);
// null when none was given. Set before the first step runs.
extern const char* g_boot_home;
// "-restore FILE" of the command line: a system backup file (an operating-
// system path) that the start restores before it opens the database; null
// when none was given.
extern const char* g_boot_restore;

// A stop asked for before the server ever served: waits on other nodes end
// at once (a start-up that waits on a master that never answers would
// otherwise hold the stop), and the start-up stops at its step.
inline bool start_up_stopping() { return exit_signal && sys_state != 1; }

// Asks the main thread to shut down with the given exit status.
void signal_exit(int state);
// The same, leaving the files as a crash would (a system restore replaces
// them at the next start): no checkpoint, no block written; the redo is
// flushed once the connections had their grace.
void signal_quick_exit(int state);
// Ends the process at once with stdio flushed, without static destructors or
// exit handlers, so that threads still running never see them.
[[noreturn]] void sys_exit(int status);

using BootFn = void (*)();
// Adds fn to the start-up (set_boot_step) or shutdown (set_exit_step) step
// `name`; a step runs its functions in the order they were added, after the
// step's own work in boot/boot.cpp. Called before start-up only (not
// thread-safe). A name the table does not hold stops the start with an error.
void set_boot_step(const char* name, BootFn fn);
void set_exit_step(const char* name, BootFn fn);

struct BootSlot {
  const char* name;
  BootFn fns[4];
};
// The registered steps, in registration order; count in *n.
const BootSlot* boot_slots(int* n);
const BootSlot* exit_slots(int* n);
