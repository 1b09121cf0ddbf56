// Datafile creation, opening, growth and path checks. A failed creation
// removes every file the same call made, so a failed CREATE TABLESPACE leaves
// nothing behind; growth reports a shortfall through its result and a trace.
#include "storage/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

int64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

bool exists(const char* os_path) {
  struct stat st;
  return stat(os_path, &st) == 0;
}

// Writes zeros over [from, to) in block pieces; false when a write fails.
bool write_zeros(int fd, int64_t from, int64_t to) {
  char* zero = static_cast<char*>(mc_alloc0(curr_mem(), g_blk_size));
  bool ok = true;
  for (int64_t pos = from; pos < to; pos += g_blk_size) {
    size_t n = static_cast<size_t>(std::min<int64_t>(g_blk_size, to - pos));
    if (qv_pwrite(fd, zero, n, pos) < static_cast<ssize_t>(n)) {
      ok = false;
      break;
    }
  }
  mc_free(zero);
  return ok;
}

int64_t round_unit(int64_t bytes) {
  return bytes < DATAFILE_UNIT ? DATAFILE_UNIT : bytes / DATAFILE_UNIT * DATAFILE_UNIT;
}

void set_blk_num(DataFile* f) { f->blk_num = static_cast<int32_t>(f->curr_size / g_blk_size); }

DataFile* new_record(const char* path, int64_t max_size, int64_t step) {
  DataFile* f = static_cast<DataFile*>(mc_alloc0(cata_mem, sizeof(DataFile)));
  f->path = mc_strdup(cata_mem, path);
  f->fd = -1;
  f->max_size = max_size;
  f->step = step;
  return f;
}

void free_record(DataFile* f) {
  mc_free(f->path);
  mc_free(f);
}

}  // namespace

bool db_path_confined(const char* path) {
  if (!path || !*path) return false;
  for (const char* p = path; *p;) {
    const char* e = p;
    while (*e && *e != '/' && *e != '\\') e++;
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
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::FILE_EXIST, s.path);
    }
    // O_EXCL|O_NOFOLLOW: never adopt or follow a file someone else placed.
    int fd = open_noatime(os.p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
    if (fd < 0) {
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::CRE_FILE, s.path);
    }
    bool ok = qv_ftruncate(fd, s.init_size) == 0 && write_zeros(fd, 0, s.init_size) &&
              qv_fdatasync(fd) == 0;
    close(fd);
    if (!ok) {
      unlink(os.p);
      delete_files(specs, i);
      qv_raise(ERR_ERROR, err::DISK_SPACE);
    }
  }
  return n;
}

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
  if (fd <= 0) {
    free_record(f);
    return nullptr;
  }
  f->fd = fd;
  f->curr_size = file_size(fd);
  set_blk_num(f);
  return f;
}

DataFile* create_data_file(const char* path, int64_t size, int64_t max_size, int64_t step, int flags) {
  DataFile* f = new_record(path, max_size, step);
  OsPath os(path);
  int fd = os.p ? open_noatime(os.p, O_RDWR | O_CREAT, 0660) : -1;
  if (fd <= 0) {
    free_record(f);
    return nullptr;
  }
  bool sized = qv_ftruncate(fd, size) == 0;
  close(fd);
  fd = sized ? open_noatime(os.p, flags | O_RDWR | O_CREAT, 0660) : -1;
  if (fd <= 0) {
    unlink(os.p);
    free_record(f);
    return nullptr;
  }
  f->fd = fd;
  f->curr_size = file_size(fd);
  set_blk_num(f);
  return f;
}

void close_data_file(DataFile* f) {
  if (f->fd > 0) close(f->fd);
  free_record(f);
}

void delete_data_file(DataFile* f) {
  if (f->fd > 0) close(f->fd);
  OsPath os(f->path);
  if (os.p) unlink(os.p);
  free_record(f);
}

int qv_append_file(int fd, int64_t length) {
  int64_t size = file_size(fd);
  if (length - size > 128 * QV_MB && g_data_file_append_mode == 1)
    return qv_ftruncate(fd, length) == 0 ? 0 : -1;
  return write_zeros(fd, size, length) ? 0 : -1;
}

int64_t append_data_file(DataFile* f, int mb) {
  int64_t s = file_size(f->fd);
  int64_t t = mb != 0 ? mb * QV_MB : s + f->step;
  if (f->max_size > 0) {
    if (f->curr_size >= f->max_size) return 0;
    t = std::min(t, f->max_size);
  }
  qv_append_file(f->fd, t);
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
  if (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[n - 1] = 0;
  if (!exists(p)) mkdir(p, 0770);
  bool ok = exists(p);
  mc_free(p);
  return ok;
}

bool check_db_dir(const char* path) {
  OsPath os(path);
  if (!os.p) qv_raise(ERR_ERROR, err::PATH);
  return check_dir(os.p);
}

int check_path(const char* path) {
  OsPath os(path);
  if (!os.p) return -2;
  if (exists(os.p)) return -1;
  int fd = open_noatime(os.p, O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd < 0) return -2;
  close(fd);
  unlink(os.p);
  return 1;
}

int check_path_error(const char* path) {
  OsPath os(path);
  if (!os.p) return -2;
  return exists(os.p) ? 0 : -1;
}
