/*
 * Answers each lookup of a built-in routine with null, whatever the name.
 */
#include "pl/compile/pl_builtin.h"

const void* get_buildin_func(const char*) { return nullptr; }
