// Helpers shared by the allocators of server/: the memory error numbers and
// the raw block source of a context (its parent, or the capped heap).
#pragma once

#include <cstdint>

#include "server/mem.h"


// Raises error 569 (level 7) naming max_malloc_once. Used for every request
// above the cap and for sizes that do not fit the 32-bit operation slots.
[[noreturn]] void refuse_oversize();

// Raw blocks of a context come from its parent's operations, or from the
// heap through top_mem_* for a parentless one. Sizes are 64-bit so that
// header arithmetic cannot wrap before the check.
inline void* parent_alloc(MemCtx* parent, uint64_t size) {
  if (!parent) return top_mem_alloc(size);
  if (size > UINT32_MAX) refuse_oversize();
  return parent->alloc(parent, static_cast<uint32_t>(size));
}
inline void* parent_realloc(MemCtx* parent, void* block, uint64_t size) {
  if (!parent) return top_mem_realloc(block, size);
  if (size > UINT32_MAX) refuse_oversize();
  return parent->realloc(parent, block, static_cast<uint32_t>(size));
}
inline void parent_free(MemCtx* parent, void* block) {
  if (parent) parent->free(parent, block);
  else qv_free(block);
}
