// File calls behind the fault table. A short fault transfers half of the
// bytes asked for (at least one), as a torn write or read would.
#include "storage/io_fault.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "storage/space.h"

namespace {

// The mutex guards the vector and the countdown of each entry. any_fault lets a call with an empty
// table pass without the lock, and fault_hits is atomic because io_fault_hits reads it unlocked.
pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<IoFault> faults;  // guarded by fault_lock
std::atomic<bool> any_fault{false};
std::atomic<int> fault_hits{0};

// Takes the first entry, in the order added, that fits the call, and uses up one of its times. A
// result of -1 tells the caller to go on with the real call. The write observer runs before the
// table is looked at, so it sees writes even when no fault is set.
int take(IoOp op, int fd, const char* path, off_t pos, size_t n) {
  if (op == IO_WRITE && io_write_observer) io_write_observer(fd, pos);
  if (!any_fault.load(std::memory_order_relaxed)) return -1;
  int kind = -1, delay = 0;
  pthread_mutex_lock(&fault_lock);
  for (IoFault& f : faults) {
    if (f.op != op || f.times == 0) continue;
    if (op == IO_OPEN) {
      if (f.path && (!path || !strstr(path, f.path))) continue;
    } else {
      if (f.fd != -1 && f.fd != fd) continue;
      // A block matches when its first byte lies in the transfer. With 8192-byte blocks, block 3
      // starts at 24576: a transfer of 16384 bytes at 16384 hits it, one starting at 24577 does
      // not. Zero length counts as one byte, so sync and truncate, which pass position 0, match
      // block 0 or -1.
      if (f.block != -1) {
        off_t at = static_cast<off_t>(f.block) * g_blk_size;
        if (at < pos || at >= pos + static_cast<off_t>(n ? n : 1)) continue;
      }
    }
    // A negative count is left alone and so never runs out; an entry that reaches 0 stays in the
    // vector and is skipped.
    if (f.times > 0) f.times--;
    kind = f.kind;
    delay = f.delay_ms;
    fault_hits++;
    break;
  }
  pthread_mutex_unlock(&fault_lock);
  // Sleeping after the unlock keeps a delayed call from holding up other threads at the table. Any
  // kind may carry a delay, but FAULT_DELAY then lets the real call run.
  if (delay) usleep(delay * 1000);
  return kind == FAULT_DELAY ? -1 : kind;
}

int fault_errno(int kind) {
  switch (kind) {
    case FAULT_ENOSPC: return ENOSPC;
    case FAULT_EPERM: return EPERM;
    case FAULT_EOPNOTSUPP: return EOPNOTSUPP;
    default: return EIO;
  }
}

}  // namespace

void (*io_write_observer)(int fd, off_t pos);

void io_fault_add(const IoFault& f) {
  pthread_mutex_lock(&fault_lock);
  faults.push_back(f);
  any_fault = true;
  pthread_mutex_unlock(&fault_lock);
}

void io_fault_clear() {
  pthread_mutex_lock(&fault_lock);
  faults.clear();
  any_fault = false;
  fault_hits = 0;
  pthread_mutex_unlock(&fault_lock);
}

int io_fault_hits() { return fault_hits; }

int io_fault_take(IoOp op, int fd, off_t pos, size_t n) { return take(op, fd, nullptr, pos, n); }

int qv_open(const char* path, int flags, int mode) {
  int k = take(IO_OPEN, -1, path, 0, 0);
  // open(2) answers EPERM for O_NOATIME on a file the caller does not own, so this kind fails just
  // such opens. Other opens go through, though the entry has been counted down.
  if (k >= 0 && (k != FAULT_EPERM || (flags & O_NOATIME))) {
    errno = fault_errno(k);
    return -1;
  }
  return open(path, flags, mode);
}

ssize_t qv_pread(int fd, void* buf, size_t n, off_t pos) {
  int k = take(IO_READ, fd, nullptr, pos, n);
  // One byte is not halved: a result of 0 would read as the end of the file.
  if (k == FAULT_SHORT) return pread(fd, buf, n > 1 ? n / 2 : n, pos);
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return pread(fd, buf, n, pos);
}

ssize_t qv_preadv(int fd, const struct iovec* iov, int cnt, off_t pos) {
  size_t n = 0;
  for (int i = 0; i < cnt; i++) n += iov[i].iov_len;
  int k = take(IO_READ, fd, nullptr, pos, n);
  // The cut is made in iovecs, not bytes: of 5 the first 2 are read, and a single one is read
  // whole.
  if (k == FAULT_SHORT) return preadv(fd, iov, cnt > 1 ? cnt / 2 : cnt, pos);
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return preadv(fd, iov, cnt, pos);
}

namespace {

constexpr int kChangeFds = 1 << 16;
std::atomic<uint64_t> change_counts[kChangeFds];
std::atomic<uint64_t> untracked_changes{0};

// Counted after the call returned, whatever it answered: a sync that began
// before then cannot have covered it.
template <class T>
T counted(int fd, T rc) {
  io_note_change(fd);
  return rc;
}

}  // namespace

uint64_t io_change_count(int fd) {
  if (fd >= 0 && fd < kChangeFds) return change_counts[fd].load(std::memory_order_acquire);
  // Each call gives a new number, so two readings for an untracked descriptor never agree and a
  // caller comparing them sees a change.
  return untracked_changes.fetch_add(1, std::memory_order_relaxed) + 1;
}

void io_note_change(int fd) {
  if (fd >= 0 && fd < kChangeFds) change_counts[fd].fetch_add(1, std::memory_order_release);
}

ssize_t qv_pwrite(int fd, const void* buf, size_t n, off_t pos) {
  int k = take(IO_WRITE, fd, nullptr, pos, n);
  if (k == FAULT_SHORT) return counted(fd, pwrite(fd, buf, n > 1 ? n / 2 : n, pos));
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return counted(fd, pwrite(fd, buf, n, pos));
}

ssize_t qv_pwritev(int fd, const struct iovec* iov, int cnt, off_t pos) {
  size_t n = 0;
  for (int i = 0; i < cnt; i++) n += iov[i].iov_len;
  int k = take(IO_WRITE, fd, nullptr, pos, n);
  // At most the first iovec is written, capped at half the total: lengths 4096 and 12288 give
  // min(4096, 8192) = 4096 bytes.
  if (k == FAULT_SHORT)
    return counted(fd, n > 1 ? pwrite(fd, iov[0].iov_base, std::min(iov[0].iov_len, n / 2), pos) : pwritev(fd, iov, cnt, pos));
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return counted(fd, pwritev(fd, iov, cnt, pos));
}

bool qv_pread_full(int fd, void* buf, size_t n, off_t pos) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    // Each pass goes through the fault table again, so a one-time short fault is made good by the
    // next pass, while a lasting error ends the loop.
    ssize_t r = qv_pread(fd, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    pos += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool qv_pwrite_full(int fd, const void* buf, size_t n, off_t pos) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t w = qv_pwrite(fd, p, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    pos += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int qv_fdatasync(int fd) {
  int k = take(IO_SYNC, fd, nullptr, 0, 0);
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return fdatasync(fd);
}

int qv_fallocate(int fd, off_t pos, off_t n) {
  int k = take(IO_WRITE, fd, nullptr, pos, static_cast<size_t>(n));
  if (k >= 0) {
    // An allocation has no partial result to return, so a short fault is reported as a full disk.
    errno = k == FAULT_SHORT ? ENOSPC : fault_errno(k);
    return -1;
  }
  return counted(fd, fallocate(fd, 0, pos, n));
}

int qv_ftruncate(int fd, off_t len) {
  int k = take(IO_TRUNC, fd, nullptr, 0, 0);
  if (k >= 0) {
    errno = fault_errno(k);
    return -1;
  }
  return counted(fd, ftruncate(fd, len));
}
