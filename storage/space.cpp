// The table of tablespaces and the mapping of block numbers onto the
// concatenation of a space's datafiles. A transfer counts as done only when
// every byte moved: a partial write is a failed write, like a short read.
#include "storage/space.h"
#include "storage/block_io.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"

Tablespace* all_spaces[MAX_SPACE_NUM];
int32_t all_space_num = 1;
pthread_mutex_t space_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t data_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t temp_cata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t undo_cata_lock = PTHREAD_MUTEX_INITIALIZER;
Tablespace* data_spaces[512];
int32_t data_space_num;
Tablespace* temp_spaces[256];
int32_t temp_space_num;
Tablespace* undo_spaces[256];
int32_t undo_space_num;
Tablespace* sys_space;
int32_t sys_space_id;
Tablespace* undo_sys_space;
int32_t g_blk_size = 8192;
int32_t g_chunk_size = 8388608;
uint64_t g_space_io_errors;

namespace {

// The file holding block blk of a usable space, with the block's position; null when none.
DataFile* locate(int space, SpaceBlkNo blk, int64_t& pos) {
  if (space <= 0 || space >= MAX_SPACE_NUM || blk < 0) return nullptr;
  Tablespace* ts = all_spaces[space];
  if (!ts || ts->media_error) return nullptr;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    if (blk < f->blk_num) {
      pos = static_cast<int64_t>(blk) * g_blk_size;
      return f;
    }
    blk -= f->blk_num;
  }
  return nullptr;
}

}  // namespace

void init_space_mgr() {
  pthread_mutex_init(&space_cata_lock, nullptr);
  pthread_mutex_init(&data_cata_lock, nullptr);
  pthread_mutex_init(&temp_cata_lock, nullptr);
  pthread_mutex_init(&undo_cata_lock, nullptr);
  g_blk_size = g_block_size;
}

Tablespace* find_tablespace(const char* name) {
  for (int i = 1; i < all_space_num && i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!ts || !ts->name) continue;
    if (g_cata_caps ? strcasecmp(ts->name, name) == 0 : strcmp(ts->name, name) == 0) return ts;
  }
  return nullptr;
}

bool io_err_is_full(int err) { return err == ENOSPC || err == EDQUOT; }

void space_io_error(int space, SpaceBlkNo blk, int err) {
  if (io_err_is_full(err)) return;
  __atomic_add_fetch(&g_space_io_errors, 1, __ATOMIC_RELAXED);
  report_space_error(space, blk);
}

void raise_write_failed(int space, SpaceBlkNo blk, int err) {
  if (io_err_is_full(err)) qv_raise(ERR_ERROR, err::DISK_SPACE);
  Tablespace* ts = space > 0 && space < MAX_SPACE_NUM ? all_spaces[space] : nullptr;
  qv_raise(ERR_ERROR, err::DATAFILE_WRITE, ts && ts->name ? ts->name : "?", static_cast<int>(blk));
}

namespace {

// The errno of a transfer that moved n of len bytes.
int transfer_errno(ssize_t n) { return n < 0 ? errno : EIO; }

}  // namespace

int read_blk(int space, SpaceBlkNo blk, void* buf, int len) {
  int64_t pos;
  DataFile* f = locate(space, blk, pos);
  if (!f) {
    errno = EIO;
    return 0;
  }
  ssize_t n = qv_pread(f->fd, buf, len, pos);
  if (n < len) {
    int err = transfer_errno(n);
    space_io_error(space, blk, err);
    errno = err;
    return 0;
  }
  return 1;
}

int read_blk_run(int space, SpaceBlkNo blk, void* const* bufs, int n) {
  int64_t pos;
  DataFile* f = locate(space, blk, pos);
  if (!f || n <= 0 || n > IOV_MAX) return 0;
  iovec iov[IOV_MAX];
  for (int i = 0; i < n; i++) iov[i] = iovec{bufs[i], static_cast<size_t>(g_blk_size)};
  return qv_preadv(f->fd, iov, n, pos) == static_cast<ssize_t>(n) * g_blk_size;
}

int blks_in_file(int space, SpaceBlkNo blk) {
  int64_t pos;
  DataFile* f = locate(space, blk, pos);
  return f ? f->blk_num - static_cast<int>(pos / g_blk_size) : 0;
}

int write_blk(int space, SpaceBlkNo blk, const void* data, int len) {
  int64_t pos;
  DataFile* f = locate(space, blk, pos);
  if (!f) {
    errno = EIO;
    return 0;
  }
  note_blk_write_begin();
  ssize_t n = qv_pwrite(f->fd, data, len, pos);
  note_blk_write_end();
  if (n != len) {
    int err = transfer_errno(n);
    space_io_error(space, blk, err);
    errno = err;
    return 0;
  }
  return 1;
}

int64_t get_blk_fpos(int space, SpaceBlkNo blk, int& fd) {
  int64_t pos;
  DataFile* f = locate(space, blk, pos);
  if (!f) {
    fd = -1;
    return 0;
  }
  fd = f->fd;
  return pos;
}

namespace {

// REQUIRES: space_cata_lock held (the datafile chain stays). A first
// failure of a file sets *failed_err to its errno; the caller reports it
// once the lock is released (the report locates the block under it).
bool sync_files(Tablespace* ts, bool pause, int* failed_err) {
  // A failed space is offline: its changes are kept in the redo log, not
  // vouched for by its files.
  if (ts->media_error) return true;
  bool trace = ts->kind == DATA_SPACE && (g_trace_print & 2);
  bool ok = true;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    // A file nothing reached since its last sync has nothing to make durable.
    uint64_t changes = io_change_count(f->fd);
    if (f->sync_failed) ok = false;
    if (f->synced_changes == changes + 1) continue;
    if (trace) reg_sys_trace("FLUSH", "flush %s begin...", f->path);
    if (qv_fdatasync(f->fd) == 0) {
      f->synced_changes = changes + 1;
    } else if (!f->sync_failed) {
      int err = errno;
      reg_sys_event("MEDIA_ERR", "SYSTEM", "", "Sync of datafile %s failed: %s.", f->path, strerror(err));
      f->sync_failed = true;
      *failed_err = err;
    }
    if (f->sync_failed) ok = false;
    if (trace) reg_sys_trace("FLUSH", "flush end");
    // The pause lets sessions' reads through a checkpoint's syncs; while
    // the server starts nobody waits behind them.
    if (pause && sys_state == 1) usleep(5000);
  }
  return ok;
}

// A full disk leaves the space in service; either way no later checkpoint
// of this run passes the file's writes, and the next start replays them
// from the redo log.
void report_sync_failure(int space, int err) {
  if (err) space_io_error(space, 0, err);
}

}  // namespace

bool sync_space_files(Tablespace* ts) {
  int err = 0;
  bool ok;
  {
    MutexGuard l(&space_cata_lock);
    ok = sync_files(ts, false, &err);
  }
  report_sync_failure(ts->space_id, err);
  return ok;
}

void start_spaces_writeback() {
  MutexGuard l(&space_cata_lock);
  for (int i = 1; i < all_space_num && i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (!ts || ts->media_error || ts->kind == TEMP_SPACE) continue;
    for (DataFile* f = ts->datafiles; f; f = f->next) sync_file_range(f->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

bool any_sync_failed() {
  MutexGuard l(&space_cata_lock);
  for (int i = 1; i < all_space_num && i < MAX_SPACE_NUM; i++) {
    Tablespace* ts = all_spaces[i];
    if (ts && ts->media_error) continue;
    for (DataFile* f = ts ? ts->datafiles : nullptr; f; f = f->next)
      if (f->sync_failed) return true;
  }
  return false;
}

bool flush_all_spaces() {
  int errs[MAX_SPACE_NUM] = {};
  bool ok = true;
  {
    MutexGuard l(&space_cata_lock);
    for (int i = 1; i < all_space_num && i < MAX_SPACE_NUM; i++) {
      Tablespace* ts = all_spaces[i];
      if (ts && !sync_files(ts, true, &errs[i])) ok = false;
    }
  }
  for (int i = 1; i < MAX_SPACE_NUM; i++) report_sync_failure(i, errs[i]);
  return ok;
}
