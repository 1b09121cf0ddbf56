// Temporary stand-ins for the runtime services the storage foundation calls
// (clock, error events, system global area), so that it builds and runs before
// their owners land. Replaced by the real implementation.
#include <cstdint>

#include "storage/runtime_hooks.h"

volatile uint32_t sys_clock = 0;
int32_t g_node_num = 1;

void report_space_error(int, int) {}
void report_store_error(uint32_t, short) {}
void* borrow_sga_blk() { return nullptr; }
