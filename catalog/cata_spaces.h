// The basic tablespaces of a fresh data home and the undo spaces a database
// lacks, from SETUP/datafile.ini or the qova.ini defaults. Both run on the
// start-up thread through storage's catalog hooks (create_basic_tablespaces,
// create_undo_tablespaces in storage/runtime_hooks.h).
#pragma once

#include <string>
#include <vector>

// The file paths datafile.ini lists per section, at most kMaxIniPaths each.
struct SpacePaths {
  std::vector<std::string> data, temp, undo;
};
constexpr int kMaxIniPaths = 32;

// Reads datafile.ini at `path`: tokens "#DATA_FILES", "#TEMP_FILES" and
// "#UNDO_FILES" (ASCII case ignored) start a section, every other token is
// a path of the current one (the data section before any header). A missing
// file gives empty lists.
SpacePaths read_datafile_ini(const char* path);

// First start: GSYS<g> of the master groups this node masters (ids g), then
// from id 258 LSYS1, UNDO_SYS and the data, temporary and undo spaces (the
// undo ones only with use_undo_space). A file that exists is skipped. Raises
// 42 (a file that cannot be created) and 43 (a folder that cannot be made)
// and the errors of create_tablespace; a GSYS folder or file that cannot be
// made ends the process with status 3 after the event INIT_MASTER.
void cata_create_basic_tablespaces();

// Undo spaces enabled but missing: maps /UNDO when unmapped, then creates
// UNDO_SYS and the undo spaces of datafile.ini (or init_undo_space_num)
// whose files are missing. Raises like cata_create_basic_tablespaces.
void cata_create_undo_tablespaces();
