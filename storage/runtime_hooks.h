// Services of the runtime, the catalog and the redo log that the storage
// foundation calls. Their owners declare them in their own headers once they
// land; until then the catalog's stand-ins live in catalog/catalog_hooks_stub.cpp.
#pragma once

#include <cstdint>

// The clock (sys_clock), the event centre (report_space_error,
// report_store_error), the system global area (borrow_sga_blk) and the node
// count (g_node_num) come from the runtime.
#include "server/config.h"
#include "server/event_center.h"
#include "server/runtime_thds.h"
#include "server/sga.h"

// The redo log: reg_redo_item registers one record and returns its position;
// flush_redo_log(lsn) returns once the log is on disk up to lsn (raises 855).
#include "trans/redo_item.h"
#include "trans/redo_log.h"

// Operating-system path of a database path, allocated in the current memory
// context (freed by the caller with mc_free); null when it cannot be mapped.
char* db_path_to_os_path(const char* path);
// New database: creates the basic tablespaces (catalog). Raises like
// create_tablespace.
void create_basic_tablespaces();
// Storage scrambling key (at least 340 bytes) of a key number, or null.
const char* get_encrypt_key(unsigned key_no);
