// The runtime pieces every test and benchmark program brings up before its
// first thread context: thread keys, the thread list, the striped mutexes and
// the global memory contexts, and for programs that take locks or begin
// transactions the transaction manager and the lock table.
#pragma once

#include <string>

namespace qvtest {

// Brings the pieces up now (a forked child that sets up its own database).
void init_runtime();
void init_lock_runtime(int lock_slots);

// The same, once per program; later calls do nothing (the first call's lock
// table size holds).
void start_runtime();
void start_lock_runtime(int lock_slots = 64);

// The program's mount map (init_runtime loads it): the standard logical
// directories at their default folders, relative to whatever directory a
// test works in. No mount.ini is left behind.
void load_test_mounts();
// Maps a folder as a logical directory named by the folder's own absolute
// path, so that files under it are named by their operating-system paths;
// returns that path (lives as long as the program). Loads the map first when
// no map was loaded.
const char* mount_dir(const std::string& folder);

}  // namespace qvtest
