// Datafile creation, opening, growth and path checks. A failed creation
// removes every file the same call made, so a failed CREATE TABLESPACE leaves
// nothing behind; growth reports a shortfall through its result and a trace.
#include "storage/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

namespace {

pthread_mutex_t datafile_lock;

// Operating-system path of a database path, owned by the caller; null when unmappable.
struct OsPath {
  char* p;
  explicit OsPath(const char* db) : p(db ? db_path_to_os_path(db) : nullptr) {}
  ~OsPath() { if (p) mc_free(p); }
  OsPath(const OsPath&) = delete;
};

// Both lists share the one descriptor creation_fd, so they are never open together; each path
// exists on disk only while its kind of creation is unfinished.
const char* const CREATION_LIST = "/CATA/CREATE.LST";
const char* const SPACE_LIST = "/CATA/SPACE.LST";
// The open creation or space list; one creation runs at a time (the first
// start, or a tablespace statement under space_ddl_lock).
int creation_fd = -1;
bool creating_db = false;  // creation_fd is the creation list of the database
// Kept apart from creating_db because guard_new_db can clear it while the creation list is still
// open. The release stores pair with the acquire load in making_new_db.
std::atomic<bool> unguarded{false};  // see making_new_db

// A failed fstat reads as length 0, the same as an empty file.
int64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// stat follows links, and a failure of whatever kind counts as missing. In create_data_files the
// exclusive open still has the last word.
bool exists(const char* os_path) {
  struct stat st;
  return stat(os_path, &st) == 0;
}

// Gives [from, to) real blocks that read as zeros: allocated by the file
// system where it can (no data written, so growth costs no I/O in the
// caller's thread), else zeros written in 1 MB pieces. false when the space
// could not be had.
bool write_zeros(int fd, int64_t from, int64_t to) {
  // An empty or backward range succeeds untouched, so qv_append_file never shortens a file that is
  // already long enough.
  if (from >= to) return true;
  if (qv_fallocate(fd, from, to - from) == 0) return true;
  // Only a file system without allocation support falls through to writing zeros; other errors,
  // such as a full disk, end the attempt here.
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  constexpr int64_t kPiece = 1 << 20;
  char* zero = static_cast<char*>(mc_alloc0(curr_mem(), kPiece));
  bool ok = true;
  for (int64_t pos = from; pos < to; pos += kPiece) {
    // The last piece is cut to fit: 2.5 MB goes out as 1 MB, 1 MB and 0.5 MB.
    size_t n = static_cast<size_t>(std::min<int64_t>(kPiece, to - pos));
    if (qv_pwrite(fd, zero, n, pos) < static_cast<ssize_t>(n)) {
      ok = false;
      break;
    }
  }
  mc_free(zero);
  return ok;
}

// Rounds down to whole units, but never below one: 10 MB becomes 64 MB, 100 MB becomes 64 MB and
// 130 MB becomes 128 MB.
int64_t round_unit(int64_t bytes) {
  return bytes < DATAFILE_UNIT ? DATAFILE_UNIT : bytes / DATAFILE_UNIT * DATAFILE_UNIT;
}

// Must follow every change of curr_size. The division drops a partial block at the end of the
// file.
void set_blk_num(DataFile* f) { f->blk_num = static_cast<int32_t>(f->curr_size / g_blk_size); }

// The zeroed allocation leaves next null and the sync fields at "none yet". With fd at -1 the
// record can be closed before a file has been opened for it.
DataFile* new_record(const char* path, int64_t max_size, int64_t step) {
  DataFile* f = static_cast<DataFile*>(mc_alloc0(cata_mem, sizeof(DataFile)));
  f->path = mc_strdup(cata_mem, path);
  f->fd = -1;
  f->max_size = max_size;
  f->step = step;
  return f;
}

// Frees memory only; a descriptor still in the record must be closed first.
void free_record(DataFile* f) {
  mc_free(f->path);
  mc_free(f);
}

}  // namespace

void sync_dir_of(const char* os_path) {
  std::string dir(os_path);
  size_t cut = dir.find_last_of('/');
  // The folder of "/a/b" is "/a", that of "/b" is "/", and a bare "b" belongs to the current
  // folder.
  dir = cut == std::string::npos ? "." : cut == 0 ? "/" : dir.substr(0, cut);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Must succeed before the file is made: a listed path without a file is harmless to the undo,
// while a file without a listed path would be left behind. A short write counts as failure.
bool note_created(const char* os_path) {
  if (creation_fd < 0) return true;
  std::string line = std::string(os_path) + "\n";
  return write(creation_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
         qv_fdatasync(creation_fd) == 0;
}

bool db_path_confined(const char* path) {
  if (!path || !*path) return false;
  for (const char* p = path; *p;) {
    const char* e = p;
    while (*e && *e != '/' && *e != '\\') e++;
    // Only a component of exactly two dots is refused, with either slash as separator:
    // "/CATA/../x" fails, while "/CATA/a..b" passes.
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *e ? e + 1 : e;
  }
  return true;
}

int open_noatime(const char* os_path, int flags, int mode) {
  int fd = qv_open(os_path, flags | O_NOATIME, mode);
  if (fd < 0 && errno == EPERM) fd = qv_open(os_path, flags & ~O_NOATIME, mode);
  return fd;
}

void init_datafile_mgr() { pthread_mutex_init(&datafile_lock, nullptr); }

int create_data_files(TFile* specs, int n) {
  for (int i = 0; i < n; i++) {
    TFile& s = specs[i];
    int64_t size = s.init_size < 0 ? g_def_data_space_size * QV_MB : s.init_size;
    // Refused because rounding up would break the limit: 10 MB with a maximum of 32 MB would
    // become a 64 MB file. A maximum of zero or less skips this test.
    if (size < DATAFILE_UNIT && s.max_size >= 1 && s.max_size < DATAFILE_UNIT) {
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::FILE_TOO_SMALL, s.path);
    }
    s.init_size = round_unit(size);
    s.step = round_unit(s.step < 0 ? g_def_file_step_size * QV_MB : s.step);

    OsPath os(db_path_confined(s.path) ? s.path : nullptr);
    if (!os.p) {
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::PATH);
    }
    if (exists(os.p)) {
      // Passing i removes just the files made before this one; the file found at this path is not
      // ours and stays.
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::FILE_EXIST, s.path);
    }
    if (!note_created(os.p)) {
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::CRE_FILE, s.path);
    }
    // O_EXCL|O_NOFOLLOW: never adopt or follow a file someone else placed.
    int fd = open_noatime(os.p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
    if (fd < 0) {
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::CRE_FILE, s.path);
    }
    // The length is set first, then real blocks are obtained, so a full disk shows up now and not
    // at a later block write.
    bool ok = qv_ftruncate(fd, s.init_size) == 0 && write_zeros(fd, 0, s.init_size) &&
              qv_fdatasync(fd) == 0;
    close(fd);
    if (!ok) {
      // This file now exists through our own open, and delete_files stops before index i, so it is
      // removed separately.
      unlink(os.p);
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::DISK_SPACE);
    }
  }
  return n;
}

bool creation_list_left() {
  OsPath os(CREATION_LIST);
  return os.p && exists(os.p);
}

void undo_left_creation() {
  OsPath os(CREATION_LIST);
  if (!os.p) qv_raise(ERR_ERROR, err::PATH);
  std::ifstream in(os.p);
  for (std::string path; std::getline(in, path);) {
    // ENOENT is fine: the path may have been listed just before the crash, or removed by an
    // earlier undo that stopped midway. This lets the undo be repeated.
    if (path.empty() || unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    reg_sys_event("SYS_START", "SYSTEM", "", "file %s of an interrupted creation cannot be removed", path.c_str());
    qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  in.close();
  // The list goes last, so a failure above keeps it for another attempt.
  if (unlink(os.p) != 0 && errno != ENOENT) qv_raise(ERR_ERROR, err::DISK_SPACE);
  sync_dir_of(os.p);
}

void begin_creation_list() {
  OsPath os(CREATION_LIST);
  // Truncation discards the names in an older list, so undo_left_creation has to run before this.
  int fd = os.p ? open(os.p, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0660) : -1;
  if (fd < 0) qv_raise(ERR_ERROR, err::CRE_FILE, CREATION_LIST);
  if (qv_fdatasync(fd) != 0) {
    close(fd);
    unlink(os.p);
    qv_raise(ERR_ERROR, err::CRE_FILE, CREATION_LIST);
  }
  // Makes the list's own name durable before a datafile can be created under its protection.
  sync_dir_of(os.p);
  creation_fd = fd;
  creating_db = true;
  unguarded.store(true, std::memory_order_release);
}

bool creation_list_open() { return creating_db; }

bool making_new_db() { return unguarded.load(std::memory_order_acquire); }

void guard_new_db() { unguarded.store(false, std::memory_order_release); }

bool begin_space_files() {
  // The caller must call end_space_files only after a true result, because that function closes
  // whichever list is open.
  if (creation_fd >= 0) return false;
  OsPath os(SPACE_LIST);
  int fd = os.p ? open(os.p, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW, 0660) : -1;
  if (fd < 0) qv_raise(ERR_ERROR, err::CRE_FILE, SPACE_LIST);
  if (qv_fdatasync(fd) != 0) {
    close(fd);
    unlink(os.p);
    qv_raise(ERR_ERROR, err::CRE_FILE, SPACE_LIST);
  }
  sync_dir_of(os.p);
  creation_fd = fd;
  return true;
}

void end_space_files() {
  if (creation_fd >= 0) close(creation_fd);
  creation_fd = -1;
  drop_space_files_list();
}

bool space_files_left() {
  OsPath os(SPACE_LIST);
  return os.p && exists(os.p);
}

std::vector<std::string> read_space_files() {
  std::vector<std::string> paths;
  OsPath os(SPACE_LIST);
  if (!os.p) return paths;
  std::ifstream in(os.p);
  // A missing list and an empty one both give an empty vector; space_files_left tells them apart.
  for (std::string path; std::getline(in, path);)
    if (!path.empty()) paths.push_back(path);
  return paths;
}

void drop_space_files_list() {
  OsPath os(SPACE_LIST);
  if (os.p && unlink(os.p) == 0) sync_dir_of(os.p);
}

void end_creation_list() {
  if (creation_fd < 0) return;
  close(creation_fd);
  creation_fd = -1;
  creating_db = false;
  // Protection returns before the list is removed: once the list is gone, a crash no longer leads
  // to the database being made again from nothing.
  guard_new_db();
  OsPath os(CREATION_LIST);
  if (!os.p || unlink(os.p) != 0) qv_raise(ERR_ERROR, err::DISK_SPACE);
  sync_dir_of(os.p);
}

// Best effort: a file that is missing or cannot be removed does not stop the loop.
void delete_files(TFile* specs, int n) {
  for (int i = 0; i < n; i++) {
    OsPath os(specs[i].path);
    if (os.p) unlink(os.p);
  }
}

DataFile* open_data_file(const char* path, int64_t max_size, int64_t step, int flags) {
  DataFile* f = new_record(path, max_size, step);
  OsPath os(path);
  int fd = os.p ? open_noatime(os.p, flags | O_RDWR, 0660) : -1;
  if (fd < 0) {
    free_record(f);
    return nullptr;
  }
  f->fd = fd;
  f->curr_size = file_size(fd);
  set_blk_num(f);
  return f;
}

// Without O_EXCL an existing file is taken over and set to the given size. The caller's flags
// apply only to the second open, after sizing. A failure past the first open removes the file.
DataFile* create_data_file(const char* path, int64_t size, int64_t max_size, int64_t step, int flags) {
  DataFile* f = new_record(path, max_size, step);
  OsPath os(path);
  int fd = os.p ? open_noatime(os.p, O_RDWR | O_CREAT, 0660) : -1;
  if (fd < 0) {
    free_record(f);
    return nullptr;
  }
  bool sized = qv_ftruncate(fd, size) == 0;
  close(fd);
  fd = sized ? open_noatime(os.p, flags | O_RDWR | O_CREAT, 0660) : -1;
  if (fd < 0) {
    unlink(os.p);
    free_record(f);
    return nullptr;
  }
  f->fd = fd;
  f->curr_size = file_size(fd);
  set_blk_num(f);
  return f;
}

// The record is freed as well, so the caller must already have taken it off its tablespace's
// chain.
void close_data_file(DataFile* f) {
  if (f->fd >= 0) close(f->fd);
  free_record(f);
}

void delete_data_file(DataFile* f) {
  if (f->fd >= 0) close(f->fd);
  OsPath os(f->path);
  if (os.p) unlink(os.p);
  free_record(f);
}

int qv_append_file(int fd, int64_t length) {
  int64_t size = file_size(fd);
  // With mode 1, growing 1000 MB to 1200 MB only sets the length and leaves the blocks
  // unallocated; growth of exactly 128 MB or less still gets real blocks.
  if (length - size > 128 * QV_MB && g_data_file_append_mode == 1)
    return qv_ftruncate(fd, length) == 0 ? 0 : -1;
  return write_zeros(fd, size, length) ? 0 : -1;
}

int64_t append_data_file(DataFile* f, int mb) {
  int64_t s = file_size(f->fd);
  // A nonzero mb is the length to reach, counted from the start of the file; zero means the
  // present size plus one step.
  int64_t t = mb != 0 ? mb * QV_MB : s + f->step;
  if (f->max_size > 0) {
    if (f->curr_size >= f->max_size) return 0;
    // With 64 MB used, a 64 MB step and a maximum of 100 MB, the target of 128 MB is cut to 100
    // MB, so 36 MB is gained and the shortfall is traced.
    t = std::min(t, f->max_size);
  }
  qv_append_file(f->fd, t);
  // The size is read back from the file, so the result reflects what was really gained, even after
  // a partial or failed extension.
  f->curr_size = file_size(f->fd);
  set_blk_num(f);
  qv_fdatasync(f->fd);
  int64_t grown = f->curr_size - s;
  if (grown < f->step)
    reg_sys_trace("APPEND_FILE", "datafile:%s append insufficient  extended size %ld", f->path,
                  static_cast<long>(grown));
  return grown;
}

void trunc_data_file(DataFile* f, int mb) {
  qv_ftruncate(f->fd, mb * QV_MB);
  f->curr_size = file_size(f->fd);
  set_blk_num(f);
  qv_fdatasync(f->fd);
}

// Growth comes first because the new maximum is held to at least the size then reached: a 128 MB
// file given a maximum of 100 MB gets 128 MB. A smaller init_size never shrinks the file, a zero
// maximum keeps the present limit, and a negative step keeps the present step.
int chg_data_file_attr(DataFile* f, const TFile* spec) {
  if (spec->init_size > f->curr_size) {
    qv_append_file(f->fd, spec->init_size);
    f->curr_size = file_size(f->fd);
    set_blk_num(f);
  }
  if (spec->max_size < 0)
    f->max_size = -1;
  else if (spec->max_size > 0)
    f->max_size = std::max(spec->max_size, f->curr_size);
  else if (f->max_size > 0)
    f->max_size = std::max(f->max_size, f->curr_size);
  if (spec->step >= 0) f->step = spec->step;
  return 1;
}

bool check_dir(const char* os_path) {
  char* p = mc_strdup(g_mem, os_path);
  size_t n = strlen(p);
  // Drops one trailing separator; the length test keeps the root "/" from becoming an empty path.
  if (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[n - 1] = 0;
  struct stat st;
  // A file of that name is no folder to put files in.
  bool ok = mkdir(p, 0770) == 0 || (stat(p, &st) == 0 && S_ISDIR(st.st_mode));
  mc_free(p);
  return ok;
}

bool check_db_dir(const char* path) {
  OsPath os(path);
  if (!os.p) qv_raise(ERR_ERROR, err::PATH);
  return check_dir(os.p);
}

// Really creates and removes the file, since only that proves the folder is writable. If another
// process makes the file in between, O_EXCL turns it into -2 and that file is left alone.
int check_path(const char* path) {
  OsPath os(path);
  if (!os.p) return -2;
  if (exists(os.p)) return -1;
  // The probe is listed first: a creation killed before the unlink must not
  // leave a file the next attempt takes for one it should skip.
  if (!note_created(os.p)) return -2;
  int fd = open_noatime(os.p, O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd < 0) return -2;
  close(fd);
  unlink(os.p);
  return 1;
}

// Looks without creating anything, for callers that expect the file to be there; note that -1
// means missing here but existing in check_path.
int check_path_error(const char* path) {
  OsPath os(path);
  if (!os.p) return -2;
  return exists(os.p) ? 0 : -1;
}
