// The logs ERROR.LOG, EVENT.LOG and TRACE.LOG in ./QVLOG. Writers never raise
// and never throw, so they can be called from the error path itself.
#pragma once

#include <cstdint>

void init_err_mgr();
void reg_err_log(int level, int err_no, int err_code, const char* msg);

extern "C" {
void reg_sys_event(const char* kind, const char* origin, const char* object, const char* fmt, ...);
void reg_sys_trace(const char* name, const char* fmt, ...);
}
void debug_printf(const char* name, const char* fmt, ...);
