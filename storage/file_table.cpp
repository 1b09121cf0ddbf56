// Heap-file rows of external tables: the append of one framed row and the
// read of one frame, with the check that a frame read back holds a
// well-formed row, so a damaged or foreign file gives error 71 instead of
// being decoded. Files are opened without following a symbolic link.
#include "storage/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/io_fault.h"
#include "storage/row_image.h"
#include "storage/runtime_hooks.h"
#include "types/value_obj.h"

namespace {

// Frees a block of curr_mem() on every way out.
struct BlockGuard {
  void* p;
  ~BlockGuard() {
    if (p) mc_free(p);
  }
};

struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
};

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

const char* shown_path(const FileTable* t) {
  if (t->db_path) return t->db_path;
  return t->os_path ? t->os_path : "";
}

}  // namespace

bool srow_image_ok(const uint8_t* p, int len, int col_num) {
  if (len < 2 || col_num < 1) return false;
  uint16_t head = get_u16(p);
  int n = head >> 6;
  if (n != col_num) return false;
  int w = (head & SROW_WIDE) ? 2 : 1;
  int h = srow_header_len(n, w);
  if (h > len) return false;
  auto entry = [&](int i) { return w == 2 ? (p[2 + srow_null_bytes(n) + 2 * i] << 8 | p[3 + srow_null_bytes(n) + 2 * i]) : p[2 + srow_null_bytes(n) + i]; };
  int d = entry(0);
  if (h + d != len || (w == 2) != (d > 255)) return false;
  int prev = 0;
  for (int i = 1; i < n; i++) {
    int e = entry(i);
    if (e < prev || e > d) return false;
    prev = e;
  }
  return true;
}

char* file_table_os_path(const FileTable* t) {
  if (t->db_path) return db_path_to_os_path(t->db_path);
  if (!t->os_path) return nullptr;
  size_t n = strlen(t->os_path) + 1;
  auto* s = static_cast<char*>(mc_alloc(curr_mem(), n));
  memcpy(s, t->os_path, n);
  return s;
}

int open_file_table(const FileTable* t, int flags, unsigned mode) {
  char* os = file_table_os_path(t);
  if (!os) {
    errno = ENOENT;
    return -1;
  }
  BlockGuard g{os};
  // Non-blocking, so that a FIFO in the folder cannot hold the open.
  int fd = open(os, flags | O_NOFOLLOW | O_NOATIME | O_CLOEXEC | O_NONBLOCK, mode);
  // O_NOATIME is refused on files of another owner.
  if (fd < 0 && errno == EPERM) fd = open(os, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ROWID insert_file_table(FileTable* t, const Record* row) {
  SRow* image = make_srow(curr_mem(), row);
  BlockGuard g{image};
  int len = srow_len(image);
  if (len > HeapFileFrame::MAX_ROW) qv_raise(ERR_ERROR, err::REC_LEN);
  // O_APPEND: two sessions appending at once each get a frame of their own.
  FdGuard fd{open_file_table(t, O_RDWR | O_APPEND, 0)};
  if (fd.fd < 0 && errno == ENOENT) fd.fd = open_file_table(t, O_RDWR | O_APPEND | O_CREAT, 0660);
  if (fd.fd < 0) qv_raise(ERR_ERROR, err::EXT_FILE_NO_EXIST, shown_path(t));
  size_t total = static_cast<size_t>(len) + HeapFileFrame::overhead();
  auto* frame = static_cast<uint8_t*>(mc_alloc(curr_mem(), total));
  BlockGuard fg{frame};
  put_u16(frame, static_cast<uint16_t>(len));
  memcpy(frame + HeapFileFrame::LEN_BYTES, image, static_cast<size_t>(len));
  put_u16(frame + HeapFileFrame::LEN_BYTES + len, static_cast<uint16_t>(len));
  // One write; a short one is cut back so that readers never meet a half
  // frame.
  ssize_t k;
  do k = write(fd.fd, frame, total);
  while (k < 0 && errno == EINTR);
  off_t after = lseek(fd.fd, 0, SEEK_CUR);
  if (k != static_cast<ssize_t>(total)) {
    if (k > 0 && after >= k) (void)!ftruncate(fd.fd, after - k);
    qv_raise(ERR_ERROR, err::DATA_FORMAT);
  }
  return ROWID{static_cast<int64_t>(after) - static_cast<int64_t>(total), 0};
}

SRow* read_heap_frame(int fd, int64_t* pos, int col_num) {
  uint8_t lb[HeapFileFrame::LEN_BYTES];
  ssize_t k;
  do k = pread(fd, lb, sizeof lb, static_cast<off_t>(*pos));
  while (k < 0 && errno == EINTR);
  if (k == 0) return nullptr;
  if (k != static_cast<ssize_t>(sizeof lb)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  uint16_t len = get_u16(lb);
  if (len == 0) return nullptr;
  auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(len) + HeapFileFrame::LEN_BYTES));
  BlockGuard g{buf};
  if (!qv_pread_full(fd, buf, static_cast<size_t>(len) + HeapFileFrame::LEN_BYTES, static_cast<off_t>(*pos + HeapFileFrame::LEN_BYTES)) ||
      get_u16(buf + len) != len || !srow_image_ok(buf, len, col_num))
    qv_raise(ERR_ERROR, err::DATA_FORMAT);
  *pos += len + HeapFileFrame::overhead();
  g.p = nullptr;
  return reinterpret_cast<SRow*>(buf);
}
