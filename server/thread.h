// Thread launchers and held-resource release of the thread framework, as far
// as the task pool uses them.
#pragma once

struct Thd;

// Starts n task workers (thread type 9); returns the number started, which
// stops at the first failed creation. Does not raise.
int make_task_thds(int n);
// Releases every held resource of the context, newest first.
void FreeAllRs(Thd* thd);
// Unblocks the fault signals of the calling thread and re-arms the crash handler.
void set_signal_handler();
