// Allocation hooks of the regular-expression library (PCRE): compiled patterns,
// study data and match work space come from the calling thread's current
// memory context, so a pattern compiled in a statement context is released
// when that context is reset. Blocks carry the mc_* owner header.
#pragma once

#include <cstddef>

extern "C" {
// size bytes from curr_mem() with the owner header; the first 8 bytes (fewer
// for a smaller block) cleared. Returns null when memory runs out (error 64 is
// then recorded in the calling thread's Thd): the library reports that as its
// own out-of-memory result, and the caller raises. Never throws, since the
// library's C frames cannot be unwound.
void* LocalPcreMalloc(size_t size);
// Ignores null; frees the block to its owner context whichever is current.
void LocalPcreFree(void* block);
}

// Points pcre_malloc, pcre_free, pcre_stack_malloc and pcre_stack_free at the
// hooks. Idempotent and thread-safe; called at start-up before any pattern is
// compiled (patterns made before it came from malloc and must not be freed after).
void install_pcre_hooks();
