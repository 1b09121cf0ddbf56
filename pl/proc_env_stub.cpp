// Temporary interpreter stack sizes, so that threads start before the
// procedural runtime lands. Replaced by the real implementation.
#include "pl/proc_env.h"

int32_t g_max_call_level = 128;
int32_t g_max_except_level = 128;
int32_t g_func_stack_size = 1024;
