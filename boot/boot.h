// Start-up and shutdown of the server process: boot_system runs the start-up
// table on the main thread and then polls the exit flag; exit_system is the
// orderly shutdown. The flags and the step registry are in server/boot.h.
#pragma once

#include "server/boot.h"

// The server: home is the executable's folder, work_dir the directory to
// change to (either may be null). Returns only when the shutdown found the
// system already exiting; normally the process ends in exit_system.
void boot_system(const char* home, const char* work_dir);
// Orderly shutdown; does nothing when already exiting, else ends the process.
void exit_system(int state);
