// Temporary streaming of memory stores until the cluster transport lands: a
// single node has no other node to stream to, so every copy is refused.
#include "storage/mem_store.h"

__attribute__((weak)) uint32_t replicate_memory_store(MStore*, uint32_t, uint16_t, uint32_t) { return 0; }
