// The runtime pieces every test and benchmark program brings up before its
// first thread context: thread keys, the thread list, the striped mutexes and
// the global memory contexts, and for programs that take locks or begin
// transactions the transaction manager and the lock table.
#pragma once

namespace qvtest {

// Brings the pieces up now (a forked child that sets up its own database).
void init_runtime();
void init_lock_runtime(int lock_slots);

// The same, once per program; later calls do nothing (the first call's lock
// table size holds).
void start_runtime();
void start_lock_runtime(int lock_slots = 64);

}  // namespace qvtest
