// Temporary stand-ins for the catalog services the storage foundation calls
// (logical-directory mapping, storage keys), so that it builds and runs before
// the catalog lands: the logical folders map to their default folders (as
// start-up creates them), other paths to themselves, and no storage key
// exists. Replaced by the real implementation.
#include <cstdio>
#include <cstring>

#include "server/mem.h"
#include "storage/runtime_hooks.h"

char* db_path_to_os_path(const char* path) {
  if (!path || !*path) return nullptr;
  static const char* const kHomeDirs[] = {"/CATA", "/DATA", "/TEMP", "/REDO", "/BACKUP", "/ARCH", "/UNDO"};
  for (const char* d : kHomeDirs) {
    size_t n = strlen(d);
    if (strncmp(path, d, n) != 0 || (path[n] != '\0' && path[n] != '/')) continue;
    size_t len = strlen(path) + 8;
    char* os = static_cast<char*>(mc_alloc(curr_mem(), len));
    snprintf(os, len, "./QHOME%s", path);
    return os;
  }
  return mc_strdup(curr_mem(), path);
}

const char* get_encrypt_key(unsigned) { return nullptr; }
