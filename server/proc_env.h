// Sizes of the procedural interpreter's per-thread stacks, which every server
// thread allocates at start (call frames, values, exception handlers). Kept
// by the runtime, which sizes the stacks; the interpreter reads them.
#pragma once

#include <cstdint>

extern int32_t g_max_call_level;    // call frames (168 bytes each, plus 10)
extern int32_t g_max_except_level;  // nested exception handlers
extern int32_t g_func_stack_size;   // value slots (24 bytes each)
