// Temporary stand-ins for the catalog services the storage foundation calls
// (logical-directory mapping, storage keys), so that it builds and runs before
// the catalog lands: the standard logical directories map to their default
// folders under the working directory, other paths map to themselves, and
// no storage key exists. Replaced by the real implementation.
#include <strings.h>

#include <cstring>
#include <string>

#include "server/mem.h"
#include "catalog/stand_ins.h"
#include "storage/runtime_hooks.h"

namespace {
struct Mount {
  const char* logical;
  const char* os;
};
const Mount kMounts[] = {
    {"/CATA", "./QHOME/CATA"}, {"/DATA", "./QHOME/DATA"},     {"/TEMP", "./QHOME/TEMP"},
    {"/REDO", "./QHOME/REDO"}, {"/BACKUP", "./QHOME/BACKUP"}, {"/ARCH", "./QHOME/ARCH"},
    {"/UNDO", "./QHOME/UNDO"}, {"/QVLOG", "./QVLOG"},
};
}  // namespace

char* stand_in_db_path_to_os_path(const char* path) {
  if (!path || !*path) return nullptr;
  for (const Mount& m : kMounts) {
    size_t n = strlen(m.logical);
    if (strncasecmp(path, m.logical, n) == 0 && (path[n] == 0 || path[n] == '/'))
      return mc_strdup(curr_mem(), (std::string(m.os) + (path + n)).c_str());
  }
  return mc_strdup(curr_mem(), path);
}

const char* stand_in_get_encrypt_key(unsigned) { return nullptr; }
