// Services of the runtime, the catalog and the redo log that the storage
// foundation calls. The catalog's come through g_catalog_hooks, which the
// catalog fills (its stand-ins until it lands: catalog/*_stub.cpp).
#pragma once

#include <cstdint>

// The clock (sys_clock), the event centre (report_space_error,
// report_store_error), the system global area (borrow_sga_blk) and the node
// count (g_node_num) come from the runtime.
#include "server/config.h"
#include "server/event_center.h"
#include "server/clock.h"
#include "server/sga.h"

// The redo log: reg_redo_item registers one record and returns its position;
// flush_redo_log(lsn) returns once the log is on disk up to lsn (raises 855).
#include "storage/wal.h"

// Services of the catalog, filled by its register function before start-up
// (catalog/catalog_layer.h).
struct CatalogHooks {
  // Operating-system path of a database path, allocated in the current memory
  // context (freed by the caller with mc_free); null when it cannot be mapped.
  char* (*db_path_to_os_path)(const char* path);
  // New database: creates the basic tablespaces. Raises like create_tablespace.
  void (*create_basic_tablespaces)();
  // Storage scrambling key (at least 340 bytes) of a key number, or null.
  const char* (*get_encrypt_key)(unsigned key_no);
  // Creates the undo spaces a database lacks: UNDO_SYS when there is none and
  // up to init_undo_space_num UNDO spaces. Raises like create_tablespace.
  void (*create_undo_tablespaces)();
  // The node's next record id (a logged counter).
  uint64_t (*next_rec_id)();
};
extern CatalogHooks g_catalog_hooks;

inline char* db_path_to_os_path(const char* path) { return g_catalog_hooks.db_path_to_os_path(path); }
inline void create_basic_tablespaces() { g_catalog_hooks.create_basic_tablespaces(); }
inline const char* get_encrypt_key(unsigned key_no) { return g_catalog_hooks.get_encrypt_key(key_no); }
inline void create_undo_tablespaces() { g_catalog_hooks.create_undo_tablespaces(); }
inline uint64_t next_rec_id() { return g_catalog_hooks.next_rec_id(); }
