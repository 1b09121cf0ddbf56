// Start-up and shutdown of the server process: boot_system runs the start-up
// sequence on the main thread and then polls the exit flag; exit_system is the
// orderly shutdown. The flags are written by signal handlers and other
// threads, read by the main thread's poll and by service loops without a lock.
#pragma once

#include <csignal>

extern volatile sig_atomic_t exit_signal;  // 1: the main thread shall shut down
extern volatile sig_atomic_t exit_state;   // status of that shutdown: 3 stop, 1 restart
extern volatile sig_atomic_t g_b_exiting;  // 1 once the shutdown has begun
extern volatile sig_atomic_t sys_state;    // 0 starting, 1 all services started

// The server: home is the executable's folder, work_dir the directory to
// change to (either may be null). Returns only when the shutdown found the
// system already exiting; normally the process ends in exit_system.
void boot_system(const char* home, const char* work_dir);
// Asks the main thread to shut down with the given exit status.
void signal_exit(int state);
// Ends the process at once with stdio flushed, without static destructors or
// exit handlers, so that threads still running never see them.
[[noreturn]] void sys_exit(int status);
// Orderly shutdown; does nothing when already exiting, else ends the process.
void exit_system(int state);
