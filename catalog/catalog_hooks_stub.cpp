// Temporary stand-ins for the catalog services the storage foundation calls
// (logical-directory mapping, storage keys), so that it builds and runs before
// the catalog lands: paths map to themselves and no storage key exists.
// Replaced by the real implementation.
#include "server/mem.h"
#include "storage/runtime_hooks.h"

char* db_path_to_os_path(const char* path) {
  if (!path || !*path) return nullptr;
  return mc_strdup(curr_mem(), path);
}

const char* get_encrypt_key(unsigned) { return nullptr; }
