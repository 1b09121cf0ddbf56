// Preloaded into a server process by tests (LD_PRELOAD): once the file named
// by QV_FAIL_TRIGGER exists, calls on the files whose path contains
// QV_FAIL_MATCH fail with QV_FAIL_ERRNO ("EIO", the default, or "ENOSPC"):
// the kinds QV_FAIL_OPS names, 'w' positioned writes, 's' syncs, 'r'
// positioned reads (default "ws"). Without the trigger file every call goes
// straight through. Removing the file lifts the fault.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int fault_errno() {
  const char* e = getenv("QV_FAIL_ERRNO");
  return e && strcmp(e, "ENOSPC") == 0 ? ENOSPC : EIO;
}

// Whether a call of kind op ('w', 's', 'r') on fd fails now; errno is kept
// when it does not.
bool fails(int fd, char op) {
  const char* trigger = getenv("QV_FAIL_TRIGGER");
  const char* match = getenv("QV_FAIL_MATCH");
  const char* ops = getenv("QV_FAIL_OPS");
  if (!trigger || !match || !strchr(ops && *ops ? ops : "ws", op)) return false;
  int saved = errno;
  bool on = access(trigger, F_OK) == 0;
  if (on) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    on = n > 0 && (path[n] = 0, strstr(path, match) != nullptr);
  }
  errno = saved;
  return on;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t n, off_t pos) {
  static auto f = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (fails(fd, 'w')) return errno = fault_errno(), -1;
  return f(fd, buf, n, pos);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t pos) {
  static auto f = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (fails(fd, 'w')) return errno = fault_errno(), -1;
  return f(fd, buf, n, pos);
}

ssize_t pwritev(int fd, const iovec* iov, int cnt, off_t pos) {
  static auto f = real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
  if (fails(fd, 'w')) return errno = fault_errno(), -1;
  return f(fd, iov, cnt, pos);
}

ssize_t pwritev64(int fd, const iovec* iov, int cnt, off_t pos) {
  static auto f = real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev64");
  if (fails(fd, 'w')) return errno = fault_errno(), -1;
  return f(fd, iov, cnt, pos);
}

ssize_t pread(int fd, void* buf, size_t n, off_t pos) {
  static auto f = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (fails(fd, 'r')) return errno = fault_errno(), -1;
  return f(fd, buf, n, pos);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t pos) {
  static auto f = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (fails(fd, 'r')) return errno = fault_errno(), -1;
  return f(fd, buf, n, pos);
}

int fdatasync(int fd) {
  static auto f = real<int (*)(int)>("fdatasync");
  if (fails(fd, 's')) return errno = fault_errno(), -1;
  return f(fd);
}

int fsync(int fd) {
  static auto f = real<int (*)(int)>("fsync");
  if (fails(fd, 's')) return errno = fault_errno(), -1;
  return f(fd);
}

}  // extern "C"
