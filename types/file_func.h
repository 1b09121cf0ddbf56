// The built-in file functions (entered in char_methods): look at, measure,
// rename and delete files of the server's machine, and tell what kind of
// dump or backup file a path holds. A logical path ("/DATA/x") is mapped
// through the mount folders; an OS path must lie inside one of them. The
// catalog fills g_file_hooks when it registers; until then no path maps.
#pragma once

struct QVVar;

// An opened dump or backup file: the entries of its container.
struct BackupFile;

struct FileHooks {
  // The OS path of a logical path, inside its mount folder ("." and ".."
  // refused, links out of the folder refused), in curr_mem(); null when none.
  char* (*db_to_os_path)(const char* db_path);
  // The canonical form of an OS path (links resolved) when it lies inside a
  // mount folder, in curr_mem(); else null.
  char* (*confine_os_path)(const char* os_path);
  // Dump and backup containers: null while that format is not installed.
  BackupFile* (*open_backup)(const char* db_path);
  const char* (*first_entry)(BackupFile* f);  // null when none
  int (*read_entry)(BackupFile* f, void* buf, int n);  // bytes read
  bool (*to_entry)(BackupFile* f, const char* name);
  void (*close_backup)(BackupFile* f);
};
extern FileHooks g_file_hooks;

// The routines, called as fn(args, result). Paths come in the session's
// character set and are used as UTF-8. DROP_ and RENAME_ raise 168 for any
// user but the administrator (before looking at the arguments) and 996 for
// a system file (".SYS", ".DBF", ".CTL", ".LOG" anywhere in the upper-cased
// path); the OS variants raise 336 for a path outside the mount folders.
// Every other failure gives false, NULL (OS_PATH, FILELEN) or 'unknown'.
void os_file_exists(QVVar* args, QVVar* result);
void file_exists(QVVar* args, QVVar* result);
void dir_exists(QVVar* args, QVVar* result);
void get_os_path(QVVar* args, QVVar* result);
void file_len(QVVar* args, QVVar* result);
void drop_file(QVVar* args, QVVar* result);
void drop_os_file(QVVar* args, QVVar* result);
void move_file(QVVar* args, QVVar* result);
void move_os_file(QVVar* args, QVVar* result);
void test_backf_type(QVVar* args, QVVar* result);
