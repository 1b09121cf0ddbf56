// Temporary stand-in for the catalog's creation of the undo spaces of a
// database that has none: UNDO_SYS (/CATA/UNDO.SYS, 64 MB) and
// init_undo_space_num spaces UNDO%d (/UNDO/UNDO%d.DBF, def_undo_space_size
// MB, step def_file_step_size MB).
#include <cstdio>

#include "catalog/stand_ins.h"
#include "server/config.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "trans/undo_space.h"

namespace {
void create_one(const char* name, const char* path, int kind, int64_t size, int64_t step) {
  // An existing file is not adopted: creation raises 41 naming it (the
  // files of an interrupted creation were removed before).
  TFile f{const_cast<char*>(path), -1, size, step};
  create_tablespace(name, &f, 1, kind);
}
}  // namespace

void stand_in_create_undo_tablespaces() {
  int64_t step = int64_t{g_def_file_step_size} * QV_MB;
  if (!undo_sys_space) create_one("UNDO_SYS", "/CATA/UNDO.SYS", USYS_SPACE, 64 * QV_MB, 64 * QV_MB);
  char name[32], path[64];
  for (int i = undo_space_num + 1; i <= g_init_undo_space_num; i++) {
    snprintf(name, sizeof name, "UNDO%d", i);
    snprintf(path, sizeof path, "/UNDO/UNDO%d.DBF", i);
    create_one(name, path, UNDO_SPACE, int64_t{g_def_undo_space_size} * QV_MB, step);
  }
}
