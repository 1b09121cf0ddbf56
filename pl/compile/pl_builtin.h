// The table of built-in routines that routines of language "C" bind to.
#pragma once

// The entry of the built-in routine of that name, null when there is none.
// The table is empty until the built-in packages are built: every name
// answers none.
const void* get_buildin_func(const char* name);
