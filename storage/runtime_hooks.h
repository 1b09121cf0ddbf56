// Services of the runtime, the catalog and the redo log that the storage
// foundation calls. Their owners declare them in their own headers once they
// land; until then the stand-ins live in server/storage_services_stub.cpp,
// catalog/catalog_hooks_stub.cpp and trans/redo_hooks_stub.cpp.
#pragma once

#include <cstdint>

// Milliseconds of the wall clock truncated to 32 bits, kept by the clock
// thread; it wraps, so compare ticks by signed difference.
extern volatile uint32_t sys_clock;
// Nodes in the cluster (1 on a single node).
extern int32_t g_node_num;

// Posts a tablespace I/O error to the system maintenance thread; never raises.
void report_space_error(int space, int block);
// Posts a store block error (store number, block) to the maintenance thread.
void report_store_error(uint32_t store_no, short block);
// One free block of the system global area lent to the buffer cache, or null.
void* borrow_sga_blk();

// Returns once the redo log is on disk at least up to lsn (0: all registered).
void flush_redo_log(uint64_t lsn);

// Operating-system path of a database path, allocated in the current memory
// context (freed by the caller with mc_free); null when it cannot be mapped.
char* db_path_to_os_path(const char* path);
// Storage scrambling key (at least 340 bytes) of a key number, or null.
const char* get_encrypt_key(unsigned key_no);
// Catalog names compare without ASCII case.
extern bool g_cata_caps;
