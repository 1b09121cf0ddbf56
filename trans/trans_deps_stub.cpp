// Temporary stand-ins for remote commits, global locks,
// the cluster deadlock checker and the server clock, so that the transaction
// layer runs before their owners land. Weak: the owners' definitions win.
#include <ctime>

#include "server/log.h"
#include "trans/trans_deps.h"
#include "trans/undo_log.h"

__attribute__((weak)) void on_rtrans_commited(TransCtl*) {}
__attribute__((weak)) void gunlock(uint64_t id, LockT mode) {
  reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", static_cast<long>(id), mode);
}
__attribute__((weak)) void gunlock(LockOwner*) {}
__attribute__((weak)) void cancel_gdl_check(int) {}
__attribute__((weak)) int64_t get_sys_time() { return time(nullptr); }
__attribute__((weak)) void truncate_trans_temp_tables(DBC*) {}
__attribute__((weak)) bool pop_autonomous_trans() { return false; }
