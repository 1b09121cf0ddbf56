// Temporary redo barrier flag until the redo log lands; never raised here.
#include "storage/heap_deps.h"

__attribute__((weak)) uint8_t xlog_barriar = 0;
