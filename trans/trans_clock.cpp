// Temporary stand-in for the server clock, so that the transaction layer
// runs before its owner lands. Weak: the owner's definition wins.
#include <ctime>

#include "server/log.h"
#include "trans/trans_deps.h"
#include "trans/undo_log.h"

__attribute__((weak)) int64_t get_sys_time() { return time(nullptr); }
