// Temporary stand-in for the catalog's creation of the basic tablespaces of a
// new database, so that the server opens a database before the catalog
// lands: the global system spaces of this node's master groups, LSYS1, then the configured number of data and temporary spaces with
// their default files and sizes. Undo spaces are the undo manager's.
#include <cstdio>

#include "storage/remote_call.h"
#include "server/config.h"
#include "storage/datafile.h"
#include "catalog/stand_ins.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_mgr.h"

namespace {
void create_one(const char* name, const char* path, int kind, int64_t size, int64_t step) {
  // An existing file is not adopted: creation raises 41 naming it (the
  // files of an interrupted creation were removed before).
  TFile f{const_cast<char*>(path), -1, size, step};
  create_tablespace(name, &f, 1, kind);
}
}  // namespace

void stand_in_create_basic_tablespaces() {
  check_db_dir("/CATA");
  // The global system spaces of this node's master groups take ids 1..G.
  char gname[32], gpath[64];
  for (int g = 1; g <= master_grp_num; g++) {
    if (!serves_group(g)) continue;
    snprintf(gname, sizeof gname, "GSYS%d", g);
    snprintf(gpath, sizeof gpath, "/CATA/GSYS%d.SYS", g);
    all_space_num = g;
    create_one(gname, gpath, GSYS_SPACE, 64 * QV_MB, 64 * QV_MB);
  }
  all_space_num = 258;
  create_one("LSYS1", "/CATA/LSYS1.SYS", LSYS_SPACE, 64 * QV_MB, 64 * QV_MB);
  char name[32], path[64];
  int64_t step = int64_t{g_def_file_step_size} * QV_MB;
  for (int i = 1; i <= g_init_data_space_num; i++) {
    snprintf(name, sizeof name, "DATA%d", i);
    snprintf(path, sizeof path, "/DATA/DATA%d.DBF", i);
    create_one(name, path, DATA_SPACE, int64_t{g_def_data_space_size} * QV_MB, step);
  }
  for (int i = 1; i <= g_init_temp_space_num; i++) {
    snprintf(name, sizeof name, "TEMP%d", i);
    snprintf(path, sizeof path, "/TEMP/TEMP%d.DBF", i);
    create_one(name, path, TEMP_SPACE, int64_t{g_def_temp_space_size} * QV_MB, step);
  }
}
