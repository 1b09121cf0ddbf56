// Temporary stand-ins for remote commits and the server clock, so that the
// transaction layer runs before their owners land. Weak: the owners' definitions win.
#include <ctime>

#include "server/log.h"
#include "trans/trans_deps.h"
#include "trans/undo_log.h"

__attribute__((weak)) void on_rtrans_commited(TransCtl*) {}
__attribute__((weak)) int64_t get_sys_time() { return time(nullptr); }
