// The clock of transaction begins, commands and lock waits: the server's,
// so that the times they show (SYS_TRANS, SYS_SESSIONS) are in the zone of
// every other time the server keeps.
#include "server/clock.h"
#include "trans/trans_deps.h"

int64_t get_sys_time() { return sys_time.load(std::memory_order_relaxed); }
