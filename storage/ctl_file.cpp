// Control file QOVA.CTL: header and tablespace list. Every write goes through
// the fault-injectable file calls and is checked, then synced; the mutex
// serialises header saves with list rewrites so they never interleave.
#include "storage/ctl_file.h"
#include "server/err_no.h"
#include "storage/redo_ctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/clock.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

const char* const CTL_BANNER = "Qova SQL Server 11.0.0";
// A new control file starts the transaction counter at 1.
CtlVar g_ctl_var = [] {
  CtlVar h{};
  h.trans_id = 1;
  return h;
}();

namespace {

constexpr uint8_t ITEM_STR = 0x53;

std::mutex ctl_mutex;  // every write of the file, and close_ctl
int ctl_fd = -1;
bool ctl_opened = false;
// The list as read by ctl_seek_space_info, consumed by load_space_info (start-up only).
std::string list_buf;
size_t list_at = 0;

int64_t now_sec() { return sys_time.load(); }

[[noreturn]] void save_failed(const char* what, int err) {
  reg_sys_event("CTL_ERR", "SYSTEM", "QOVA.CTL", "control file %s failed: %s", what, strerror(err));
  qv_raise(ERR_ERROR, err::DISK_SPACE);
  __builtin_unreachable();
}

void write_all(const void* data, size_t n, off_t pos, const char* what) {
  errno = 0;
  ssize_t w = qv_pwrite(ctl_fd, data, n, pos);
  if (w != static_cast<ssize_t>(n)) save_failed(what, errno ? errno : EIO);
}

void sync_ctl() {
  if (qv_fdatasync(ctl_fd) != 0) save_failed("sync", errno ? errno : EIO);
}

void put_str(std::string& out, const char* text) {
  uint32_t n = static_cast<uint32_t>(strlen(text));
  out.push_back(static_cast<char>(ITEM_STR));
  out.append(reinterpret_cast<const char*>(&n), 4);
  out.append(text, n);
}
template <class T>
void put_raw(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A space failed in this run stays listed: the next start opens it again
// (its data has no other copy), and a transient error drops nothing.
bool listed(const Tablespace* ts) { return ts && ts->kind != GSYS_SPACE; }

// The whole list in its tagged form.
std::string space_infos() {
  std::string out;
  put_str(out, "<TABLESPACES>");
  for (int i = 1; i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!listed(ts)) continue;
    put_str(out, "<TABLESPACE>");
    put_raw<uint32_t>(out, ts->space_id);
    put_raw<uint32_t>(out, ts->kind);
    put_str(out, ts->name ? ts->name : "");
    for (DataFile* f = ts->datafiles; f; f = f->next) {
      put_str(out, "<FILE>");
      put_str(out, f->path);
      put_raw<int64_t>(out, f->curr_size);
      put_raw<int64_t>(out, f->max_size);
      put_raw<int64_t>(out, f->step);
      put_str(out, "</FILE>");
    }
    put_str(out, "</TABLESPACE>");
  }
  put_str(out, "</TABLESPACES>");
  return out;
}

void stamp_save_time() {
  int64_t t = now_sec();
  if (g_ctl_var.last_t < t) g_ctl_var.last_t = t;
}

// Writes the list at byte 128 and cuts the file after it. REQUIRES: ctl_mutex.
void write_space_infos() {
  std::string list = space_infos();
  write_all(list.data(), list.size(), CTL_HEAD_SIZE, "write");
  if (qv_ftruncate(ctl_fd, CTL_HEAD_SIZE + static_cast<off_t>(list.size())) != 0)
    save_failed("truncate", errno ? errno : EIO);
}

void require_open() {
  if (ctl_fd < 0) save_failed("write", EBADF);
}

// Next string item of the list; false (nothing consumed) when the next byte
// is not a string tag or the list ends.
bool read_item(std::string& item) {
  if (list_at >= list_buf.size() || static_cast<uint8_t>(list_buf[list_at]) != ITEM_STR) return false;
  uint32_t n = 0;
  if (list_at + 5 <= list_buf.size()) memcpy(&n, list_buf.data() + list_at + 1, 4);
  size_t start = list_at + 5;
  if (start > list_buf.size()) start = list_buf.size();
  size_t len = std::min<size_t>(n, list_buf.size() - start);
  item.assign(list_buf.data() + start, len);
  list_at = start + len;
  return true;
}
template <class T>
T read_raw() {
  T v{};
  if (list_at + sizeof v <= list_buf.size()) memcpy(&v, list_buf.data() + list_at, sizeof v);
  list_at = std::min(list_buf.size(), list_at + sizeof v);
  return v;
}

}  // namespace

void init_ctl_mgr() {
  ctl_fd = -1;
  ctl_opened = false;
}

const char* ctl_db_path() { return "/CATA/QOVA.CTL"; }

bool ctl_is_open() { return ctl_fd >= 0; }

namespace {

// The header of a control file no database has used yet.
void fresh_header(CtlVar& h) {
  memset(&h, 0, sizeof h);
  h.magic = CTL_MAGIC;
  strncpy(h.banner, CTL_BANNER, sizeof h.banner - 1);
  h.trans_id = 1;
  h.first_t = h.last_t = now_sec();
}

}  // namespace

void create_ctl(const char* os_path) {
  // The header is made whole under a side name and then put in place, so
  // that a start killed midway never leaves a control file without one.
  std::string side = std::string(os_path) + ".NEW";
  int fd = open_noatime(side.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660);
  if (fd < 0) qv_raise(ERR_ERROR, err::CRE_FILE, os_path);
  CtlVar h;
  fresh_header(h);
  int err = 0;
  if (qv_pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) err = errno ? errno : EIO;
  else if (qv_fdatasync(fd) != 0) err = errno ? errno : EIO;
  close(fd);
  if (err) {
    unlink(side.c_str());
    save_failed("create", err);
  }
  // Never over a file that appeared meanwhile.
  int moved = renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, os_path, RENAME_NOREPLACE);
  // A file system without that rename: a link never replaces either.
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) moved = link(side.c_str(), os_path);
  if (moved != 0) {
    err = errno;
    unlink(side.c_str());
    qv_raise(ERR_ERROR, err == EEXIST ? err::FILE_EXIST : err::CRE_FILE, os_path);
  }
  unlink(side.c_str());  // left only after a link
  sync_dir_of(os_path);
}

namespace {

// The header's fields that other threads read or set while the header is
// loaded or written out (the transaction-id counter, the redo start and the
// redo file number) are copied atomically, the rest as bytes.
template <class T>
void copy_field(T* to, const T* from) {
  __atomic_store_n(to, __atomic_load_n(from, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}

void copy_header(CtlVar& to, const CtlVar& from) {
  auto* d = reinterpret_cast<char*>(&to);
  const auto* s = reinterpret_cast<const char*>(&from);
  memcpy(d, s, offsetof(CtlVar, trans_id));
  copy_field(&to.trans_id, &from.trans_id);
  copy_field(&to.chkpt_xpos, &from.chkpt_xpos);
  constexpr size_t mid = offsetof(CtlVar, chkpt_xpos) + sizeof(uint64_t);
  memcpy(d + mid, s + mid, offsetof(CtlVar, last_xfn) - mid);
  copy_field(&to.last_xfn, &from.last_xfn);
  constexpr size_t rest = offsetof(CtlVar, last_xfn) + sizeof(int32_t);
  memcpy(d + rest, s + rest, sizeof(CtlVar) - rest);
}

// The header as a save writes it. REQUIRES: ctl_mutex.
void write_header() {
  CtlVar h;
  copy_header(h, g_ctl_var);
  write_all(&h, sizeof h, 0, "write");
}

}  // namespace

bool load_ctl() {
  if (ctl_fd < 0) {
    char* os = db_path_to_os_path(ctl_db_path());
    if (!os) qv_raise(ERR_ERROR, err::PATH);
    int fd = open_noatime(os, O_RDWR | O_NOFOLLOW, 0660);
    if (fd < 0 && errno == ENOENT) {
      try {
        create_ctl(os);
      } catch (QVEx&) {
        mc_free(os);
        throw;
      }
      fd = open_noatime(os, O_RDWR | O_NOFOLLOW, 0660);
    }
    if (fd < 0) {
      int err = errno;
      mc_free(os);
      reg_sys_event("CTL_ERR", "SYSTEM", "QOVA.CTL", "control file open failed: %s", strerror(err));
      qv_raise(ERR_ERROR, err::CRE_FILE);
    }
    CtlVar h;
    ssize_t n = qv_pread(fd, &h, sizeof h, 0);
    if (n != static_cast<ssize_t>(sizeof h) || h.magic != CTL_MAGIC) {
      close(fd);
      reg_sys_event("CTL_ERR", "SYSTEM", "QOVA.CTL", "%s is not a control file", os);
      try {
        qv_raise(ERR_ERROR, err::FILE_HEAD, ctl_db_path());
      } catch (QVEx&) {
        mc_free(os);
        throw;
      }
    }
    mc_free(os);
    copy_header(g_ctl_var, h);
    ctl_fd = fd;
    ctl_opened = true;
  }
  return g_ctl_var.run_state != CTL_NO_DB;
}

void reset_ctl_header() {
  CtlVar h;
  fresh_header(h);
  std::lock_guard<std::mutex> g(ctl_mutex);
  copy_header(g_ctl_var, h);
}

void save_ctl() {
  std::lock_guard<std::mutex> g(ctl_mutex);
  require_open();
  stamp_save_time();
  write_header();
  sync_ctl();
}

void save_ctl_all() {
  std::lock_guard<std::mutex> g(ctl_mutex);
  require_open();
  stamp_save_time();
  write_header();
  write_space_infos();
  sync_ctl();
}

void ctl_save_space_infos() {
  std::lock_guard<std::mutex> g(ctl_mutex);
  require_open();
  write_space_infos();
  sync_ctl();
}

void ctl_seek_space_info() {
  list_buf.clear();
  list_at = 0;
  if (ctl_fd < 0) return;
  char buf[8192];
  for (off_t pos = CTL_HEAD_SIZE;;) {
    ssize_t n = qv_pread(ctl_fd, buf, sizeof buf, pos);
    if (n <= 0) break;
    list_buf.append(buf, static_cast<size_t>(n));
    pos += n;
  }
}

std::vector<CtlSpaceInfo> parse_space_infos(const std::string& list) {
  std::string saved = std::move(list_buf);
  size_t saved_at = list_at;
  list_buf = list;
  list_at = 0;
  std::vector<CtlSpaceInfo> out;
  CtlSpaceInfo info;
  while (load_space_info(info)) out.push_back(std::move(info));
  list_buf = std::move(saved);
  list_at = saved_at;
  return out;
}

bool load_space_info(CtlSpaceInfo& out) {
  out = CtlSpaceInfo{};
  std::string item;
  for (;;) {
    if (!read_item(item)) return false;
    if (item == "<TABLESPACE>") break;
  }
  out.id = static_cast<int>(read_raw<uint32_t>());
  out.kind = static_cast<int>(read_raw<uint32_t>());
  if (read_item(item)) out.name = item;
  while (read_item(item) && item == "<FILE>") {
    CtlFileInfo f;
    read_item(f.path);
    f.size = read_raw<int64_t>();
    f.max_size = read_raw<int64_t>();
    f.step = read_raw<int64_t>();
    read_item(item);  // "</FILE>"
    out.files.push_back(std::move(f));
  }
  return !out.files.empty();
}

void close_ctl() {
  // The run state is the redo log's to set: it marks the database closed
  // cleanly only when every change reached the log (close_redo_log).
  g_ctl_var.last_t = now_sec();
  save_ctl();
  std::lock_guard<std::mutex> g(ctl_mutex);
  int rc = qv_fdatasync(ctl_fd);
  int err = errno;
  close(ctl_fd);
  ctl_fd = -1;
  ctl_opened = false;
  if (rc != 0) save_failed("sync", err ? err : EIO);
}

// The redo log's fields: its start (the checkpoint position, byte 40), the
// file being filled (byte 72) and the run state (byte 76). The first two are
// read by the redo writer and readers while a checkpoint or a flusher sets them.
uint64_t ctl_redo_start() { return __atomic_load_n(&g_ctl_var.chkpt_xpos, __ATOMIC_RELAXED); }
void ctl_set_redo_start(uint64_t pos) { __atomic_store_n(&g_ctl_var.chkpt_xpos, pos, __ATOMIC_RELAXED); }
int32_t ctl_redo_file_no() { return __atomic_load_n(&g_ctl_var.last_xfn, __ATOMIC_RELAXED); }
void ctl_set_redo_file_no(int32_t file_no) { __atomic_store_n(&g_ctl_var.last_xfn, file_no, __ATOMIC_RELAXED); }
int32_t ctl_run_state() { return g_ctl_var.run_state; }
void ctl_set_run_state(int32_t state) { g_ctl_var.run_state = state; }

// The transaction manager's next-id counter lives in the header (byte 32).
int64_t get_trans_id_base() { return static_cast<int64_t>(__atomic_load_n(&g_ctl_var.trans_id, __ATOMIC_RELAXED)); }
void save_trans_id_base(int64_t next) {
  __atomic_store_n(&g_ctl_var.trans_id, static_cast<uint64_t>(next), __ATOMIC_RELAXED);
}
