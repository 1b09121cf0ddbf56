// Logical directories: the mount map of SETUP/mount.ini, which places every
// logical path ("/CATA", "/DATA", ...) in an operating-system folder, the
// standard logical directories of a data home, and the listing of a logical
// directory. Files are named by logical paths and translated through
// db_path_to_os_path (storage/runtime_hooks.h, filled from here) just before
// they are touched.
//
// Thread safety: the map has internal synchronisation (mount_lock). A reload
// swaps in a whole new map and frees the old one under the lock, and every
// reader copies what it returns, so no caller ever holds an entry of the map.
#pragma once

#include <cstdint>
#include <string>

struct List;

// One listed directory entry (and the layout of one mapping).
struct DirEntry {
  DirEntry* next;  // next mapping of the map; null in a listing
  char* db_path;   // logical path; null when no mapping covers os_path
  char* os_path;
  uint8_t is_dir;  // 1: a directory
};

// A standard logical directory and the folder it gets, relative to the
// working directory, when mount.ini does not place it.
struct StdDir {
  const char* db_path;
  const char* default_folder;
};
// In the order a fresh mount.ini lists them: /QVLOG, /CATA, /DATA, /TEMP,
// /REDO, /BACKUP, /ARCH, /UNDO (start-up adds it only with use_undo_space),
// then /MODI (added when the modification logs open).
extern const StdDir kStdDirs[];
extern const int kStdDirNum;

// Fixes the path of mount.ini (folder + "/../SETUP/mount.ini"; without a
// folder the path fixed before, else "../SETUP/mount.ini") and reloads the
// map from it. A missing file is created empty (0660) and an unreadable one
// leaves the map as it was. Raises 64 (level 9) when memory runs out.
void load_mount_info(const char* folder);

// The folder of mount.ini: the SETUP folder with the settings and the
// built-in accounts' first passwords (a path as load_mount_info fixed it).
std::string setup_folder();

// Appends a mapping to the map and the line "\r\n<db>      <os>" to the end
// of mount.ini. False, changing nothing, before the first load_mount_info or
// for an empty path or one holding a blank, tab, CR or LF (the file could not
// give it back); a file that cannot be opened keeps the mapping in memory.
bool add_mount(const char* db_path, const char* os_path);

// The operating-system path of the first mapping whose logical path equals
// db_path byte for byte, as a new text in curr_mem(); null when none.
char* find_path_map(const char* db_path);

// The logical path of an operating-system path: the first mapping whose
// folder prefixes it (ASCII case folded) at a "/" or "\" or its end. A new
// text in curr_mem(), or null.
char* os_path_to_db_path(const char* os_path);

// The entries of a logical directory, as a List (in curr_mem()) of DirEntry
// copies in curr_mem(); "/" (also "/." and "/a/..") lists the map itself.
// Null for a path not starting with "/", "/..", an unmapped path or a folder
// that cannot be opened. Reloads the map first.
List* get_dirs(const char* db_path);

// Makes sure a standard logical directory exists: when the map places it,
// its folder is made if missing; otherwise its default folder is made and
// the mapping added. False when the folder is not there afterwards.
bool ensure_std_dir(const char* db_path);

// The start-up step: loads mount.ini from the SETUP folder beside `home`
// (the program's folder) and ensures the standard directories of start-up.
void mount_logical_dirs(const char* home);

// The mapping function storage calls (CatalogHooks::db_path_to_os_path):
// the first mapping whose logical path prefixes `path` (ASCII case folded)
// at a "/" or the path's end, followed by the rest unchanged. Null when none
// applies, or when the rest has a "." or ".." component or, where it exists
// on disk, resolves through a symbolic link outside the mapped folder.
char* mount_db_to_os_path(const char* path);

// Creates the folder of a logical path with mode 0770 (CREATE DIRECTORY and
// its remote side): 0 when made; else the error number: 336 when the path
// does not map inside a mount folder, 496 when the folder exists, 494 when
// its parent is missing, 43 when it cannot be made otherwise.
int create_db_dir(const char* db_path);

// The canonical form of an operating-system path (every link resolved; a
// part that does not exist yet may hold no "." or ".." component) when it
// lies inside the folder of a mapping, as a new text in curr_mem(); else
// null. The file functions use it for their OS paths.
char* confine_os_path(const char* os_path);

// Fills the file functions' hooks (types/file_func.h).
void register_file_hooks();
