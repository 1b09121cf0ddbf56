// The file calls of the storage foundation (open, positioned read and write,
// data sync, truncate) with a fault table in front of them, so that tests can
// make chosen calls fail with EIO, ENOSPC or EPERM or transfer only part of
// the bytes, per file and per block. With an empty table every call goes
// straight to the system. The table is guarded by its own mutex.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum IoOp : int { IO_OPEN = 0, IO_READ = 1, IO_WRITE = 2, IO_SYNC = 3, IO_TRUNC = 4 };
// DELAY: sleeps, then succeeds. EOPNOTSUPP: what a file system that cannot
// allocate without writing answers to fallocate.
enum IoFaultKind : int {
  FAULT_EIO = 0,
  FAULT_SHORT = 1,
  FAULT_ENOSPC = 2,
  FAULT_EPERM = 3,
  FAULT_DELAY = 4,
  FAULT_EOPNOTSUPP = 5
};

struct IoFault {
  IoOp op;
  IoFaultKind kind;
  int fd = -1;               // file it applies to; -1 any (ignored for IO_OPEN)
  const char* path = nullptr;  // IO_OPEN: paths containing this text; null any
  int64_t block = -1;        // block (file position / block size) it applies to; -1 any
  int times = -1;            // calls it still fails; -1 every call
  int delay_ms = 0;          // the call first sleeps this long
};

// Called with (fd, position) before every block write reaches the system.
extern void (*io_write_observer)(int fd, off_t pos);

void io_fault_add(const IoFault& f);
void io_fault_clear();
// Calls failed by the table since the last clear.
int io_fault_hits();
// The fault that applies to a transfer of n bytes at pos of fd, consumed; -1 none.
int io_fault_take(IoOp op, int fd, off_t pos, size_t n);

// Changes (writes, allocations, truncations) that reached a file through the
// calls below, by descriptor, counted once each has returned: a sync that
// finds the count it saw before its last success has nothing to make
// durable. Descriptors past the table's end always read as changed.
uint64_t io_change_count(int fd);
// Counts a change made outside these calls (an asynchronous write that
// completed).
void io_note_change(int fd);

int qv_open(const char* path, int flags, int mode);
ssize_t qv_pread(int fd, void* buf, size_t n, off_t pos);
ssize_t qv_pwrite(int fd, const void* buf, size_t n, off_t pos);
// Scattered read; the fault table sees one transfer of the iovecs' total bytes.
ssize_t qv_preadv(int fd, const struct iovec* iov, int cnt, off_t pos);
// Gathered write; the fault table sees one transfer of the iovecs' total bytes.
ssize_t qv_pwritev(int fd, const struct iovec* iov, int cnt, off_t pos);
// The whole n bytes at pos, finishing short transfers and retrying EINTR;
// false on failure (and, reading, at the end of the file).
bool qv_pread_full(int fd, void* buf, size_t n, off_t pos);
bool qv_pwrite_full(int fd, const void* buf, size_t n, off_t pos);
int qv_fdatasync(int fd);
int qv_ftruncate(int fd, off_t len);
// Allocates [pos, pos + n) of fd without writing it (fallocate, size grows).
// The fault table sees one write of n bytes at pos. -1 with errno set;
// EOPNOTSUPP when the file system cannot allocate so.
int qv_fallocate(int fd, off_t pos, off_t n);
