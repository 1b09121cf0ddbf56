// Giving the process's free heap back to the kernel. The heap keeps freed
// blocks for the next burst of work (heap_mem.cpp fixes glibc's thresholds);
// in idle moments they go back.
#pragma once

// Returns the free heap of every arena to the kernel (malloc_trim).
void give_back_free_heap();
// At the end of a piece of work (a request, a task): give_back_free_heap
// when the calling thread freed at least 16 MB in blocks of 64 KB or more
// during the piece, so that what a large statement drew goes back when it
// ends; nothing (a compare) after small ones.
void give_back_after_large_frees();
// What give_back_after_large_frees calls (tests count the calls).
extern void (*g_trim_heap)();
