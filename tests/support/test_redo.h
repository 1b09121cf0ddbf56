// A redo log for test programs whose code registers redo: created once in a
// temporary folder that lives as long as the program, writer running.
#pragma once

// Sets up the runtime pieces the log needs and starts it (once per program);
// start_shared_redo starts it again after a test closed it.
void ensure_shared_redo();
void start_shared_redo();
