// Process entry of the server executable: banner, folders, command line,
// daemon mode and the watchdog that restarts the server child.
#pragma once

// The whole entry; returns the process status (the server child returns
// here when boot_system returns).
int qova_main(int argc, char** argv);
