// Spill files of the modification-log server (see clu_modi_spill.h).
#include "cluster/clu_modi_spill.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "cluster/clu_modi_srv.h"
#include "server/log.h"
#include "storage/io_fault.h"

namespace {

// Keeps a run of items in one file per ModiSpill and hands them back in the order they were
// appended. len_ marks the end of the valid data: append writes there and moves it once the whole
// record is down, and the readers stop at it. Undo goes through drop_above, which picks a starting
// point from marks_, and compact, which slides the kept records down over the dropped ones. A
// failed rewrite sets broken_, after which append, read_each, drop_above and copy all refuse.
constexpr size_t kMarksMax = 1024;   // thinned to half beyond this
constexpr size_t kCopyChunk = 1 << 20;

std::mutex dir_mtx;
std::string spill_dir;  // under dir_mtx
std::atomic<uint64_t> next_no{0};
std::atomic<int64_t> open_files{0};
std::atomic<bool> create_failing{false};  // traced once until one succeeds

bool ends_with_spl(const char* name) {
  size_t n = strlen(name);
  return n > 4 && strcmp(name + n - 4, ".SPL") == 0;
}

// The size word of the record at off: false when it cannot be read or is
// not a record's.
bool record_size(int fd, int64_t off, int64_t end, int32_t* size) {
  if (end - off < static_cast<int64_t>(sizeof *size) || !qv_pread_full(fd, size, sizeof *size, off)) return false;
  int64_t s = *size;
  // The sum is done in 64 bits, so a garbage size cannot wrap past the check. With off 400 and end
  // 500, a size of 97 is refused because 400 + 4 + 97 passes the end.
  return s >= static_cast<int64_t>(sizeof(ModiData)) && off + static_cast<int64_t>(sizeof *size) + s <= end;
}

}  // namespace

bool modi_spill_reset(const std::string& dir) {
  if (dir.empty()) return false;
  if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
    reg_sys_trace("QMODI", "spill folder %s cannot be made (errno %d)", dir.c_str(), errno);
    return false;
  }
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (ends_with_spl(e->d_name)) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  // The folder is published after it was emptied, so the loop above cannot remove a file that
  // create has just made in it.
  std::lock_guard<std::mutex> g(dir_mtx);
  spill_dir = dir;
  return true;
}

int64_t modi_spill_files() { return open_files.load(); }

std::unique_ptr<ModiSpill> ModiSpill::create(const std::string& tag) {
  std::string dir;
  {
    std::lock_guard<std::mutex> g(dir_mtx);
    dir = spill_dir;
  }
  char no[24];
  snprintf(no, sizeof no, "_%08llX.SPL", static_cast<unsigned long long>(next_no.fetch_add(1)));
  std::string path = dir + "/" + tag + no;
  // Until modi_spill_reset has succeeded the folder name is empty; no open is tried then and the
  // caller gets null.
  int fd = dir.empty() ? -1 : qv_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) {
    if (!create_failing.exchange(true))
      reg_sys_trace("QMODI", "spill file %s cannot be made (errno %d)", path.c_str(), dir.empty() ? 0 : errno);
    return nullptr;
  }
  create_failing = false;
  return std::unique_ptr<ModiSpill>(new ModiSpill(path, fd));
}

ModiSpill::ModiSpill(std::string path, int fd)
    : path_(std::move(path)), fd_(fd), sp_max_(INT32_MIN), cmd_max_(INT32_MIN) {
  // This mark at offset 0 is true for any content, so drop_above has a place to start from.
  // Thinning keeps it, as index 0 is even.
  marks_.push_back(Mark{0, INT32_MIN, INT32_MIN});
  open_files.fetch_add(1);
}

ModiSpill::~ModiSpill() {
  close(fd_);
  unlink(path_.c_str());
  open_files.fetch_sub(1);
}

void ModiSpill::note(int64_t off, int32_t sp, int32_t cmd) {
  if (sp <= sp_max_ && cmd <= cmd_max_) return;
  // The mark stores the maxima from before this record. With savepoint 1 at offset 0, 2 at 200 and
  // 3 at 500, the marks at 200 and 500 carry 1 and 2.
  marks_.push_back(Mark{off, sp_max_, cmd_max_});
  if (sp > sp_max_) sp_max_ = sp;
  if (cmd > cmd_max_) cmd_max_ = cmd;
  if (marks_.size() <= kMarksMax) return;
  // Every mark stays true on its own: keeping every other one only makes
  // a rewrite start earlier.
  size_t k = 0;
  for (size_t i = 0; i < marks_.size(); i += 2) marks_[k++] = marks_[i];
  marks_.resize(k);
}

bool ModiSpill::append(const ModiData& d) {
  if (broken_) return false;
  ModiData h = d;
  h.prev = h.next = nullptr;
  int32_t size = static_cast<int32_t>(sizeof h) + d.head.length;
  iovec iov[3] = {{&size, sizeof size},
                  {&h, sizeof h},
                  {const_cast<uint8_t*>(d.payload()), static_cast<size_t>(d.head.length)}};
  size_t total = sizeof size + static_cast<size_t>(size);
  ssize_t w = qv_pwritev(fd_, iov, 3, static_cast<off_t>(len_));
  bool ok = w >= 0;
  if (ok && static_cast<size_t>(w) < total) {
    // A short write: the rest from where it stopped.
    size_t skip = static_cast<size_t>(w);
    int64_t at = len_ + w;
    for (const iovec& v : iov) {
      // skip counts the bytes already written. After a write of 10 bytes the 4-byte size word is
      // passed over, skip becomes 6, and the header goes on from its byte 6 at len_ + 10.
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      size_t n = v.iov_len - skip;
      if (!qv_pwrite_full(fd_, static_cast<const uint8_t*>(v.iov_base) + skip, n, at)) {
        ok = false;
        break;
      }
      skip = 0;
      at += static_cast<int64_t>(n);
    }
  }
  if (!ok) {
    // Cuts off the partial record. len_ has not moved, so a later append starts at the same
    // offset.
    qv_ftruncate(fd_, static_cast<off_t>(len_));
    return false;
  }
  note(len_, d.sp_no, d.cmd_no);
  len_ += static_cast<int64_t>(total);
  items_++;
  return true;
}

bool ModiSpill::read_each(const std::function<void(ModiData*)>& take) const {
  if (broken_) return false;
  for (int64_t off = 0; off < len_;) {
    int32_t size = 0;
    if (!record_size(fd_, off, len_, &size)) return false;
    ModiData* d = modi_new_item(static_cast<uint32_t>(size - static_cast<int32_t>(sizeof(ModiData))));
    int32_t want = d->head.length;
    // The read overwrites the whole block, head.length included, so the length derived from the
    // size word was saved in want. A mismatch means that header and size word do not belong
    // together.
    if (!qv_pread_full(fd_, d, static_cast<size_t>(size), off + static_cast<int64_t>(sizeof size)) ||
        d->head.length != want) {
      modi_free_item(d);
      return false;
    }
    d->prev = d->next = nullptr;
    off += static_cast<int64_t>(sizeof size) + size;
    take(d);
  }
  return true;
}

bool ModiSpill::compact(size_t from, const std::function<bool(int32_t, int32_t)>& drop) {
  const Mark start = marks_[from];
  // Marks behind the start describe offsets that are about to change. They are cut and the maxima
  // set back, and note rebuilds both from the records that stay.
  marks_.resize(from + 1);
  sp_max_ = start.sp_max;
  cmd_max_ = start.cmd_max;
  std::vector<uint8_t> rec;
  int64_t r = start.off, w = start.off;
  bool ok = true;
  while (ok && r < len_) {
    int32_t size = 0;
    ModiData h;
    ok = record_size(fd_, r, len_, &size) && qv_pread_full(fd_, &h, sizeof h, r + static_cast<int64_t>(sizeof size));
    if (!ok) break;
    size_t n = sizeof size + static_cast<size_t>(size);
    int64_t at = r;
    r += static_cast<int64_t>(n);
    if (drop(h.sp_no, h.cmd_no)) {
      items_--;
      continue;
    }
    // Records only move towards the start: a record is read whole before
    // anything is written over it.
    if (w != at) {
      rec.resize(n);
      ok = qv_pread_full(fd_, rec.data(), n, at) && qv_pwrite_full(fd_, rec.data(), n, w);
      if (!ok) break;
    }
    note(w, h.sp_no, h.cmd_no);
    w += static_cast<int64_t>(n);
  }
  if (!ok || qv_ftruncate(fd_, static_cast<off_t>(w)) != 0) {
    broken_ = true;
    reg_sys_trace("QMODI", "spill file %s cannot be rewritten: its items are lost", path_.c_str());
    return false;
  }
  len_ = w;
  return true;
}

bool ModiSpill::drop_above(bool by_sp, int32_t v) {
  if (broken_) return false;
  if ((by_sp ? sp_max_ : cmd_max_) < v) return true;
  // The last mark before which every number is below v.
  size_t from = 0;
  // Maxima do not fall from mark to mark, so the search runs backwards and takes the first fit.
  // For savepoint 2 and marks 0, 200 and 500 with maxima INT32_MIN, 1 and 2, the rewrite starts at
  // 200.
  for (size_t i = marks_.size(); i-- > 0;)
    if ((by_sp ? marks_[i].sp_max : marks_[i].cmd_max) < v) {
      from = i;
      break;
    }
  if (by_sp) return compact(from, [v](int32_t sp, int32_t) { return sp >= v; });
  return compact(from, [v](int32_t, int32_t cmd) { return cmd == v; });
}

bool ModiSpill::drop_from_savepoint(int32_t sp) { return drop_above(true, sp); }

bool ModiSpill::drop_statement(int32_t cmd) { return drop_above(false, cmd); }

std::unique_ptr<ModiSpill> ModiSpill::copy(const std::string& tag) const {
  if (broken_) return nullptr;
  std::unique_ptr<ModiSpill> c = create(tag);
  if (!c) return nullptr;
  std::vector<uint8_t> buf(kCopyChunk);
  for (int64_t off = 0; off < len_;) {
    size_t n = static_cast<size_t>(len_ - off < static_cast<int64_t>(kCopyChunk) ? len_ - off : kCopyChunk);
    if (!qv_pread_full(fd_, buf.data(), n, off) || !qv_pwrite_full(c->fd_, buf.data(), n, off)) return nullptr;
    off += static_cast<int64_t>(n);
  }
  // The bytes were copied without append, so the counters and marks are carried over by hand; they
  // fit because the offsets are the same in both files.
  c->len_ = len_;
  c->items_ = items_;
  c->sp_max_ = sp_max_;
  c->cmd_max_ = cmd_max_;
  c->marks_ = marks_;
  return c;
}
