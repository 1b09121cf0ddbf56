// Temporary silent logs, so that the first layers build and run before
// their owner lands. Replaced by the real implementation.
#include "server/log.h"

void init_err_mgr() {}
void reg_err_log(int, int, int, const char*) {}
extern "C" void reg_sys_event(const char*, const char*, const char*, const char*, ...) {}
extern "C" void reg_sys_trace(const char*, const char*, ...) {}
void debug_printf(const char*, const char*, ...) {}
