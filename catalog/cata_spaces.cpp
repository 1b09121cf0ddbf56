// Creation of the basic tablespaces of a new data home and of missing undo
// spaces. Every space has one file, at the path datafile.ini gives or at its
// default name in the space kind's logical folder; a file that already
// exists is left alone and its space not created, so a creation never
// overwrites a file it did not make.
#include "catalog/cata_spaces.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/cata_dir.h"
#include "catalog/cata_type_map.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/datafile.h"
#include "storage/remote_call.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_mgr.h"

namespace {

const char kDatafileIni[] = "./SETUP/datafile.ini";
constexpr int64_t kSysSpaceSize = 64 * QV_MB;

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool same_folded(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// Makes sure the folder of a logical path exists; false when it is unmapped
// or cannot be made.
bool make_db_dir(const char* db_dir) {
  char* os = db_path_to_os_path(db_dir);
  if (!os) return false;
  bool ok = check_dir(os);
  mc_free(os);
  return ok;
}

std::string default_path(const char* folder, const char* file) {
  std::string p = folder;
  if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
  return p + file;
}

// One space of one file: `configured`, or `file` in `folder` once the folder
// exists. Raises 43 for the folder, 42 for a file that cannot be created.
void create_space(const char* name, int kind, const std::string* configured, const char* folder, const char* file,
                  int64_t size, int64_t step) {
  std::string path;
  if (configured) {
    path = *configured;
  } else {
    if (!make_db_dir(folder)) qv_raise(ERR_ERROR, err::CRE_DIR, folder);
    path = default_path(folder, file);
  }
  int probe = check_path(path.c_str());
  if (probe == -1) return;
  if (probe != 1) qv_raise(ERR_ERROR, err::CRE_FILE, path.c_str());
  TFile f{path.data(), -1, size, step};
  create_tablespace(name, &f, 1, kind);
}

// `count` spaces "<prefix><i>" from 1: the listed paths, else the default
// number of default files "<prefix><i>.DBF" in `folder`.
void create_numbered(const char* prefix, int kind, const std::vector<std::string>& paths, int def_count,
                     const char* folder, int size_mb) {
  int count = paths.empty() ? def_count : static_cast<int>(paths.size());
  int64_t step = int64_t{g_def_file_step_size} * QV_MB;
  char name[32], file[48];
  for (int i = 1; i <= count; i++) {
    snprintf(name, sizeof name, "%s%d", prefix, i);
    snprintf(file, sizeof file, "%s%d.DBF", prefix, i);
    create_space(name, kind, paths.empty() ? nullptr : &paths[i - 1], folder, file, int64_t{size_mb} * QV_MB, step);
  }
}

[[noreturn]] void master_init_failed(const char* fmt, const char* path) {
  reg_sys_event("INIT_MASTER", "SYSTEM", "SYSTEM", fmt, path);
  // A folder or file of the master's catalog that cannot be made fails every
  // start alike: 3 keeps the watchdog from restarting the process.
  sys_exit(3);
}

// GSYS<g> for every master group this node masters; GSYS<g> is space g.
void create_gsys_spaces() {
  char name[32], path[64];
  for (int g = 1; g <= master_grp_num; g++) {
    if (!serves_group(g)) continue;
    if (!make_db_dir("/CATA")) master_init_failed("Create dir(%s) failed", "/CATA");
    snprintf(name, sizeof name, "GSYS%d", g);
    snprintf(path, sizeof path, "/CATA/GSYS%d.SYS", g);
    int probe = check_path(path);
    if (probe == -1) continue;
    if (probe != 1) master_init_failed("Create file(%s) failed", path);
    all_space_num = g;
    TFile f{path, -1, kSysSpaceSize, kSysSpaceSize};
    create_tablespace(name, &f, 1, GSYS_SPACE);
  }
}

void create_undo_sys_space() {
  create_space("UNDO_SYS", USYS_SPACE, nullptr, "/CATA", "UNDO.SYS", kSysSpaceSize, kSysSpaceSize);
}

void create_undo_data_spaces(const std::vector<std::string>& paths) {
  create_numbered("UNDO", UNDO_SPACE, paths, g_init_undo_space_num, "/UNDO", g_def_undo_space_size);
}

}  // namespace

SpacePaths read_datafile_ini(const char* path) {
  SpacePaths p;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return p;
  std::vector<std::string>* section = &p.data;
  try {
    while (char* tok = read_text(fd)) {
      if (same_folded(tok, "#DATA_FILES"))
        section = &p.data;
      else if (same_folded(tok, "#TEMP_FILES"))
        section = &p.temp;
      else if (same_folded(tok, "#UNDO_FILES"))
        section = &p.undo;
      else if (section->size() < kMaxIniPaths)
        section->emplace_back(tok);
      mc_free(tok);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return p;
}

void cata_create_basic_tablespaces() {
  SpacePaths paths = read_datafile_ini(kDatafileIni);
  if (clu_nodes[my_node_id()].flags & NODE_MASTER) create_gsys_spaces();
  all_space_num = 258;
  create_space("LSYS1", LSYS_SPACE, nullptr, "/CATA", "LSYS1.SYS", kSysSpaceSize, kSysSpaceSize);
  if (g_use_undo_space) create_undo_sys_space();
  create_numbered("DATA", DATA_SPACE, paths.data, g_init_data_space_num, "/DATA", g_def_data_space_size);
  create_numbered("TEMP", TEMP_SPACE, paths.temp, g_init_temp_space_num, "/TEMP", g_def_temp_space_size);
  if (g_use_undo_space) create_undo_data_spaces(paths.undo);
}

void cata_create_undo_tablespaces() {
  ensure_std_dir("/UNDO");
  SpacePaths paths = read_datafile_ini(kDatafileIni);
  create_undo_sys_space();
  create_undo_data_spaces(paths.undo);
}
