// Datafiles: the operating-system files that hold a tablespace's blocks.
// Creation writes the whole size out in 64 MB units, growth goes by the
// file's step up to its maximum, and every size is handled in bytes. Paths
// are database paths, mapped through the catalog's logical directories.
// Nothing here locks: callers serialise work on a space's files with the
// tablespace mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t QV_MB = 1048576;
constexpr int64_t DATAFILE_UNIT = 64 * QV_MB;  // creation and step unit

// One open datafile; record and path live in cata_mem.
struct DataFile {
  DataFile* next;     // next file of the same tablespace
  char* path;         // database path
  int fd;
  int64_t curr_size;  // bytes, as last read back from the file
  int64_t max_size;   // bytes; -1 unlimited
  int64_t step;       // growth step, bytes
  int32_t blk_num;    // curr_size / block size
  uint64_t synced_changes;  // io_change_count(fd) before the last sync that succeeded, plus 1; 0 none yet
  bool sync_failed;         // a sync failed in this run: no later sync makes its writes durable
};

// A datafile to create or change. Negative sizes and steps take the defaults;
// a negative maximum is unlimited.
struct TFile {
  char* path;
  int64_t max_size;
  int64_t init_size;
  int64_t step;
};

void init_datafile_mgr();

// Syncs the folder of os_path, so that a creation or removal in it is durable.
void sync_dir_of(const char* os_path);

// Creates n files of specs in order (O_CREAT|O_EXCL|O_NOFOLLOW; a path with
// a ".." component is refused with 336), rounding sizes and steps to 64 MB units
// (written back into specs). Raises at level 3: 335 a maximum below one unit,
// 336 unmappable path, 41 file exists, 42 cannot create, 47 no disk space;
// on any raise the files this call created are removed. Returns n.
int create_data_files(TFile* specs, int n);
// Removes the files of the first n specs.
void delete_files(TFile* specs, int n);

// The creation list of a new database ("/CATA/CREATE.LST"): while it is open,
// create_data_files writes each file's operating-system path into it, synced,
// before the file exists, so that an interrupted creation can be undone
// exactly, touching no file it did not make. It exists only while a creation
// is incomplete.
// True when an interrupted creation left its list.
bool creation_list_left();
// Removes every file the left list names, then the list. Raises 47 when one
// cannot be removed (the list is kept).
void undo_left_creation();
// Starts a new, empty list. Raises 42 when it cannot be made.
void begin_creation_list();
// True from begin_creation_list until end_creation_list in this run.
bool creation_list_open();
// True from begin_creation_list until guard_new_db (or the list's end): a
// crash meanwhile leaves the list, and the next start makes the database
// again from nothing, so nothing written meanwhile needs protecting. Its
// blocks then go without double-write entries, its catalog blocks are not
// written through, and its commits do not wait for the disk; whoever ends
// it writes and syncs every block before the list goes.
bool making_new_db();
void guard_new_db();
// The creation is complete: the list is removed. Raises 47 when it cannot be.
void end_creation_list();

// The same list for the datafiles of one tablespace statement
// ("/CATA/SPACE.LST"): opened before the first file is made, removed once the
// control file names them (or the statement removed them again). A start
// that finds it removes the files it names that the control file does not
// list (settle_space_files, storage/space_mgr.h). begin raises 42 and does
// nothing while a list is open already (the first start's), answering
// whether it opened one; end never raises (a list left behind only names
// files that the control file lists or that are gone).
bool begin_space_files();
void end_space_files();
bool space_files_left();
// The operating-system paths the left list names.
std::vector<std::string> read_space_files();
// Removes the left list.
void drop_space_files_list();
// Writes a file about to be created into the open list, synced; true when
// no list is open. False when it could not be written.
bool note_created(const char* os_path);

// Opens an existing file (flags | O_RDWR | O_NOATIME); null when it cannot.
DataFile* open_data_file(const char* path, int64_t max_size, int64_t step, int flags);
// Creates a file of `size` bytes without writing zeros and opens it; null on failure.
DataFile* create_data_file(const char* path, int64_t size, int64_t max_size, int64_t step, int flags);
void close_data_file(DataFile* f);
void delete_data_file(DataFile* f);
// Grows by mb MB, or by the step when mb is 0, never past a positive maximum.
// Returns the bytes grown; never raises (a short growth is traced).
int64_t append_data_file(DataFile* f, int mb);
void trunc_data_file(DataFile* f, int mb);
int chg_data_file_attr(DataFile* f, const TFile* spec);
// Extends fd to length bytes with zeros (or by size alone, see
// data_file_append_mode); 0 or -1.
int qv_append_file(int fd, int64_t length);

// False for an empty path or one with a ".." component: database paths from
// DDL stay inside the logical directories they name.
bool db_path_confined(const char* path);
// Makes the folder when missing (one level, 0770); true when a folder is there.
bool check_dir(const char* os_path);
bool check_db_dir(const char* path);  // raises 336 when unmappable
int check_path(const char* path);        // -2 unmappable or not creatable, -1 exists, 1 free
int check_path_error(const char* path);  // -2 unmappable, 0 exists, -1 missing

// Opens with O_NOATIME, retrying without it when the kernel refuses (EPERM:
// the caller does not own the file).
int open_noatime(const char* os_path, int flags, int mode);
