// The table of built-in routines that routines of language "C" bind to.
#pragma once

// The entry of the built-in routine of that name in the table of
// builtin/bldin.h, null when there is none.
const void* get_buildin_func(const char* name);
