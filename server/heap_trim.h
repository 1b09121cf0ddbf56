// Giving the process's free heap back to the kernel. The heap keeps freed
// blocks for the next burst of work (heap_mem.cpp fixes glibc's thresholds);
// in idle moments they go back.
#pragma once

// Returns the free heap of every arena to the kernel (malloc_trim).
void give_back_free_heap();
