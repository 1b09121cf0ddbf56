// Process entry of the server executable: banner, folders, command line,
// daemon mode and the watchdog that restarts the server child.
#pragma once

// Compares two zero-terminated strings with ASCII letters folded to upper
// case, bytes unsigned: 0 equal, -1 a smaller (or a proper prefix of b), 1
// greater.
int astricmp(const char* a, const char* b);

// The whole entry; returns the process status (the server child returns
// here when boot_system returns).
int qova_main(int argc, char** argv);
