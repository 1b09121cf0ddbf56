// The redo log stream: the 32 KB buffer pool, reservation and copying of
// frames, the two redo files, the writer thread and group commit, the
// archiver, reading back, flushing, resizing, opening and closing. The
// flusher (a committer or the writer thread) copies buffers to the files
// without a lock: it writes only below the lowest position still being
// copied, and those bytes never change.
// A failed write or sync stops the log for good (xlog_io_err): waiters get
// error 855, or the server ends with status 3 when exit_when_redo_err is set.
// Registration goes on after it: the writer gives buffers up unwritten to
// the threads waiting for one, and nothing more reaches the files.
#include "trans/redo_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/boot.h"
#include "server/config.h"
#include "server/dlist.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/buff_flush.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/redo_ctl.h"
#include "trans/checkpoint.h"
#include "trans/redo_internal.h"
#include "trans/redo_types.h"
#include "trans/trans_ctl.h"
#include "trans/trans_proxy.h"
#include "trans/trans_deps.h"
#include "trans/transaction.h"

namespace {
// A position alone in a 128-byte block: no other field shares its line or
// the line fetched with it.
struct alignas(128) XPosBlock {
  std::atomic<uint64_t> pos{0};
};
XPosBlock put_block;
XPosBlock wrt_block;
}  // namespace
std::atomic<uint64_t>& xlog_put_pos = put_block.pos;
std::atomic<uint64_t>& xlog_wrt_pos = wrt_block.pos;
std::atomic<uint8_t> xthd_state{0};
std::atomic<int64_t> archiving_fn{-1};
std::atomic<int32_t> xlog_io_err{0};
uint64_t x_file_size = 0;
const char* g_redo_dir = "/REDO";
const char* g_arch_dir = "/ARCH";

namespace {

// Lock order: copy slots (as held by set_curr_xpos, set_redo_size and the
// close), x_fill_lock, x_buff_lock; flush_st.lock innermost. group_ids.lock is
// taken alone, by a registration holding its slot.
// x_buff_lock guards the buffer pool, its hash and lists and the wait lists.
pthread_mutex_t x_buff_lock = PTHREAD_MUTEX_INITIALIZER;

constexpr uint32_t CP_BUFF_SIZE = 1 << 20;

// Wait-state codes of threads waiting on the log.

enum XBuffState : int32_t { XB_LOADING = 0, XB_FREE = 1, XB_USED = 2 };

struct XBuff {
  XBuff* next;       // LRU queue or write list (circular, with sentinels)
  XBuff* prev;
  XBuff* hash_next;
  ThdLink waiters;   // threads waiting for the load to end
  uint64_t number;
  int32_t pin;
  int32_t state;     // XBuffState
  uint8_t* data;
  bool hashed;
};

// All guarded by x_buff_lock.
uint8_t* pool_data;          // page-aligned, xbuff_num * 32 KB
uint64_t pool_bytes;         // set once by init_redo_mgr
XBuff* pool_descs;           // one per data buffer
XBuff** xhash_tab;
uint32_t xhash_size;
XBuff xlru_queue;            // sentinel
XBuff xwrt_list;             // sentinel: buffers not completely written, stream order
XBuff* free_xbufs;           // descriptors without data, through next
ThdLink free_waiters;        // threads waiting for a data buffer (WAIT_XBUFF)
MemLink commit_queue;        // TransCtl::commit_link, remote commits

// Copy slots. A registration claims a free slot, reserves its bytes with one
// atomic add on xlog_put_pos and copies them outside any lock; the slot holds
// the position up to which its copies are done (its reservation start, or the
// start of the frame it waits to copy), always a frame boundary. Every byte
// below the lowest slot position and below the put position is copied. A
// thread tries its home slot first, so a slot's block is mostly written by
// one thread and read only by a scan (a flusher's or a reader's wait for copies, a
// transaction start, a checkpoint); each scan costs every busy owner one
// transfer of its line, so waits poll one slot between scans.
constexpr int COPY_SLOTS = 32;
constexpr uint64_t SLOT_FREE = UINT64_MAX;
constexpr uint64_t SLOT_HELD = UINT64_MAX - 1;  // held by hold_all_slots: copies nothing
struct alignas(128) CopySlot {
  std::atomic<uint64_t> upto{SLOT_FREE};
};
CopySlot copy_slots[COPY_SLOTS];
std::atomic<uint32_t> slot_homes{0};
thread_local int home_slot = -1;
// Orders group numbers as their reservations. Each shared group of fields
// below has lines of its own: registration's fields are not invalidated by
// a flush, a post of the writer or a group number.
struct alignas(64) GroupIds {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  uint32_t next = 0;  // from 0 at each start
};
GroupIds group_ids;

// The buffers that take new stream bytes, by number mod xbuff_num: a tag of
// number + 1 says the entry's data is buffer `number`. Buffers are made in
// stream order (the write list's order) by one thread at a time under
// x_fill_lock; an entry is read without a lock by a registration whose slot
// keeps the buffer from being written and freed.
struct FillEntry {
  std::atomic<uint64_t> tag{0};
  std::atomic<uint8_t*> data{nullptr};
};
// Read by every registration, set at start-up only.
struct alignas(64) PoolShape {
  FillEntry* fill_tab;
  uint32_t xbuff_num;  // 32 KB buffers in the pool
};
PoolShape pool_shape;
pthread_mutex_t x_fill_lock = PTHREAD_MUTEX_INITIALIZER;
uint64_t xfill_end;  // guarded by x_fill_lock: every buffer below it was made
// After a failed write: the end of the buffers the writer gave up unwritten
// (set under x_buff_lock before each is given up). Bytes from xlog_wrt_pos
// below it are gone; a frame read that touches them reads as the end of the
// log, even when some of its bytes were read before the buffer went.
std::atomic<uint64_t> given_up_end{0};

// Group commit. One thread at a time, the flusher, writes and syncs all that
// is registered: the first thread that needs bytes on disk while no write is
// in flight (a committer writes its own record when the log is idle), or the
// writer thread. A thread needing a position meanwhile spins for
// kFlushSpinNs on the write position (a short write in flight ends without
// a sleep on either side), then sleeps on flush_st.waiters: the flusher
// wakes exactly the sleepers its write covered and hands the flush to the
// oldest of the rest, which writes all that arrived during the write. A
// sleeper looks again every kFlushRecheckMs whether it still waits for
// something, so that no wait lasts past the state that ends it.
enum : uint32_t { kFlushWaiting = 0, kFlushCovered = 1, kFlushLead = 2 };
struct FlushWaiter {
  DLink link;        // in flush_st.waiters, oldest first
  uint64_t target;   // last byte it needs on disk
  bool listed;       // in flush_st.waiters; under flush_st.lock
  // kFlushWaiting until its waker sets it, after taking it out of the list
  // under the lock; the waiter leaves only once it is set (or it took
  // itself out), so the waker never touches a waiter that has gone.
  std::atomic<uint32_t> state;
};
struct alignas(64) FlushState {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // busy and waiters; innermost
  // A flusher is at work or handed the flush. Written under lock; read
  // without it by committers spinning on the write in flight.
  std::atomic<bool> busy{false};
  DLink waiters;
};
FlushState flush_st;
constexpr int64_t kFlushSpinNs = 20'000;
constexpr int kFlushRecheckMs = 100;

long futex_op(std::atomic<uint32_t>* word, int op, uint32_t val, const timespec* rel) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, val, rel, nullptr, 0);
}
// Sleeps while *word is val, at most ns; returns at once when it is not.
void futex_wait_for(std::atomic<uint32_t>* word, uint32_t val, int64_t ns) {
  timespec rel{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  futex_op(word, FUTEX_WAIT, val, &rel);
}
void futex_wake_all(std::atomic<uint32_t>* word) { futex_op(word, FUTEX_WAKE, INT_MAX, nullptr); }

// Committers gathered for the next write. The threads a write releases
// commit again within microseconds when they commit in a loop; a next write
// started at once would carry none of them, and the committers would split
// into groups writing in turn, each commit waiting for two writes. So a
// flusher that follows straight on a write that released waiters first waits
// for as many to come back, for at most half that write's time, and no
// longer than kGatherIdleNs after the last one came.
struct alignas(64) FlushCrowd {
  std::atomic<int32_t> waiting{0};    // threads other than the writer in flush_upto, needing a write
  std::atomic<uint32_t> arrivals{0};  // their entries; a gathering flusher sleeps on it
  // The arrivals count a gathering flusher waits for (its sleep ends when
  // an entry reaches it), or 0.
  std::atomic<uint32_t> wake_at{0};
};
FlushCrowd crowd;
constexpr int64_t kGatherIdleNs = 30'000;
constexpr int64_t kGatherMaxNs = 500'000;
// The last write, kept by the flusher and passed on with the flush (under
// flush_st.lock).
struct LastWrite {
  int64_t end_ns = 0;
  int64_t took_ns = 0;
  uint32_t arrivals = 0;  // crowd.arrivals when it ended
  // Waiters it released: those waiting when it ended but the ones that came
  // after its snapshot, whose records it mostly did not carry.
  int32_t released = 0;
};
LastWrite last_write;

int xlog_hfile[2] = {-1, -1};
alignas(64) sem_t x_sema;
bool mgr_ready;
// Archiver: file kept open for reading back, guarded by x_buff_lock's
// loaders taking arch_read_lock.
pthread_mutex_t arch_read_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t curr_arch_fn = -1;
int curr_arch_hfile = -1;
uint8_t* cp_buff;
// The barrier: the recovery start its last checkpoint request was made at.
// Writer only.
uint64_t rewind_asked_at = UINT64_MAX;
// A registration ending past this position (the recovery start plus 4/3 of
// a file) raises the barrier at once; the writer checks it once per cycle
// only, and lowers it.
alignas(128) std::atomic<uint64_t> barrier_limit{UINT64_MAX};
std::atomic<bool> barrier_held{false};
std::atomic<uint64_t> redo_pin_pos{UINT64_MAX};

// Where the redo that must stay begins: the recovery start, or an online
// backup's start when older.
uint64_t redo_pin_start() { return std::min(redo_space_start(), redo_pin_pos.load()); }

void trip_barrier() {
  if (barrier_held.load() || xlog_barriar.load(std::memory_order_relaxed) || xlog_io_err.load()) return;
  xlog_barriar = 1;
  sem_post(&x_sema);
}

void list_init(XBuff* s) { dl_init(s); }
void list_unlink(XBuff* b) { dl_remove(b); }
void list_append(XBuff* s, XBuff* b) { dl_push_back(s, b); }
void thd_list_init(ThdLink* s) { dl_init(s); }
void thd_append(ThdLink* s, ThdLink* l) { dl_push_back(s, l); }
// A waiter taken out is left self-linked: its owner tests it for membership.
void thd_unlink(ThdLink* l) {
  dl_unlink(l);
  dl_init(l);
}
Thd* thd_of(ThdLink* l) {
  return reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, waiter_link));
}

// The waker's side of every wait on the log (the sleeper's is sleep_until).
void wake(Thd* t) {
  pthread_mutex_lock(&t->wait_mutex);
  set_wait_state(t, WAIT_RUNNING);
  pthread_mutex_unlock(&t->wait_mutex);
  sem_post(&t->wait_sema);
}
void wake_all(ThdLink* s) {
  while (s->next != s) {
    ThdLink* l = s->next;
    thd_unlink(l);
    wake(thd_of(l));
  }
}
// Joins list s with wait code `code` and releases x_buff_lock; the caller
// then sleeps until a waker sets the state back to running.
void sleep_on(ThdLink* s, WaitState code) {
  Thd* t = curr_thd();
  set_wait_state(t, code);
  thd_append(s, &t->waiter_link);
  pthread_mutex_unlock(&x_buff_lock);
}

uint32_t hash_of(uint64_t number) { return static_cast<uint32_t>(number % xhash_size); }
void hash_remove(XBuff* b) {
  if (!b->hashed) return;
  XBuff** p = &xhash_tab[hash_of(b->number)];
  while (*p != b) p = &(*p)->hash_next;
  *p = b->hash_next;
  b->hash_next = nullptr;
  b->hashed = false;
}
void hash_insert(XBuff* b) {
  uint32_t h = hash_of(b->number);
  b->hash_next = xhash_tab[h];
  xhash_tab[h] = b;
  b->hashed = true;
}
XBuff* hash_find(uint64_t number) {
  for (XBuff* b = xhash_tab[hash_of(number)]; b; b = b->hash_next)
    if (b->number == number) return b;
  return nullptr;
}

// A buffer for `number` with pin 1, hashed: the least recently used free
// one, or with `newest` the most recently freed, whose lines are likely still
// in the processor's caches (a buffer for new bytes is written, not read).
// REQUIRES: x_buff_lock, which may be released while waiting for a data
// buffer; held again on return.
XBuff* take_xbuff(uint64_t number, int32_t state, bool newest = false) {
  XBuff* b;
  if (xlru_queue.next != &xlru_queue) {
    b = newest ? xlru_queue.prev : xlru_queue.next;
    list_unlink(b);
    hash_remove(b);
  } else {
    b = free_xbufs;
    if (b) {
      free_xbufs = b->next;
    } else {
      // Bounded by the number of threads waiting at once; kept for reuse.
      b = static_cast<XBuff*>(mc_alloc0(g_mem, sizeof(XBuff)));
    }
    thd_list_init(&b->waiters);
    b->data = nullptr;
    b->next = b->prev = nullptr;
    Thd* t = curr_thd();
    t->hand_over = nullptr;
    sem_post(&x_sema);  // the writer frees buffers
    sleep_on(&free_waiters, WAIT_XBUFF);
    sleep_until(curr_thd(), WAIT_XBUFF);
    pthread_mutex_lock(&x_buff_lock);
    b->data = static_cast<uint8_t*>(t->hand_over);
  }
  b->number = number;
  b->pin = 1;
  b->state = state;
  hash_insert(b);
  return b;
}

// REQUIRES: x_buff_lock. Drops one pin; the last one frees the buffer to the
// oldest thread waiting for data, else to the LRU queue.
void release_xbuff(XBuff* b) {
  if (--b->pin > 0) return;
  if (free_waiters.next != &free_waiters) {
    ThdLink* l = free_waiters.next;
    thd_unlink(l);
    hash_remove(b);
    b->state = XB_LOADING;
    Thd* t = thd_of(l);
    t->hand_over = b->data;
    b->data = nullptr;
    b->next = free_xbufs;
    free_xbufs = b;
    wake(t);
    return;
  }
  b->state = XB_FREE;
  list_append(&xlru_queue, b);
}

char* redo_file_path(const char* dir, const char* name) {
  char* os_dir = db_path_to_os_path(dir);
  if (!os_dir) return nullptr;
  size_t n = strlen(os_dir) + strlen(name) + 2;
  char* p = static_cast<char*>(mc_alloc(curr_mem(), n));
  snprintf(p, n, "%s/%s", os_dir, name);
  mc_free(os_dir);
  return p;
}
char* form_xpath(int index) {
  char name[24];
  snprintf(name, sizeof name, "REDO%d.LOG", index + 1);
  return redo_file_path(g_redo_dir, name);
}
char* build_arch_path(int mode, int64_t file_no) {
  char name[64];
  snprintf(name, sizeof name, "REDO_M%d_N%03d_%05ld.ARH", mode, g_my_node_id, static_cast<long>(file_no));
  return redo_file_path(g_arch_dir, name);
}

// A file kept for a recovery start the checkpoint could not move (see
// keep_redo_from): named apart from the archives of log_archive_mode, which
// are the administrator's and never removed here.
char* build_keep_path(int64_t file_no) {
  char name[64];
  snprintf(name, sizeof name, "REDO_K_N%03d_%05ld.ARH", g_my_node_id, static_cast<long>(file_no));
  return redo_file_path(g_arch_dir, name);
}

int open_file(const char* path, int flags, int mode = 0) {
  int fd = qv_open(path, flags | O_NOATIME, mode);
  if (fd < 0 && errno == EPERM) fd = qv_open(path, flags, mode);
  return fd;
}

// A live redo file, with the redo files' open flags. Files written through
// (synchronous data writes, page-rounded and page-aligned from page-aligned
// buffers) also bypass the page cache where the file system accepts it: the
// kernel then takes the bytes from the pool itself instead of copying them.
int open_redo_file(const char* path, int flags, int mode = 0) {
  int fd = open_file(path, flags | g_redofile_flag, mode);
  if (fd >= 0 && g_redo_write_through && (g_redofile_flag & O_DSYNC)) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_DIRECT);  // refused: the page cache it is
  }
  return fd;
}

// Rewrites of pages a synchronous write already allocated. Each write
// through a file opened for synchronous data writes updates the file's
// modification time, so on ext4 without forced-unit-access writes each
// commit waits for the data, the file's inode block and the cache flush.
// A page the file already holds needs no metadata to be read back, so its
// rewrite goes through a second descriptor (direct, not synchronous) and
// the device's cache is flushed by syncing the redo directory, whose inode
// stays clean: two waits. allocated_to[i] is the offset below which every
// page of file i is allocated and durably so; pages past it take the
// synchronous descriptor. Writer only, but for the archiver's reopening of
// a file the writer does not enter meanwhile.
struct Rewrites {
  int fd[2] = {-1, -1};  // direct, not synchronous; -1: file i is written synchronously only
  uint64_t allocated_to[2] = {0, 0};
  int dir_fd = -1;
  bool flush_due = false;  // a rewrite went out since the last flush
};
Rewrites rewrites;

// Whether the device holding st_dev writes through its cache on request:
// synchronous writes then cost one wait, which a rewrite would not beat.
// Unknown counts as yes.
bool device_has_fua(dev_t dev) {
  char path[96];
  for (const char* up : {"", "/.."}) {
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u%s/queue/fua", major(dev), minor(dev), up);
    if (FILE* f = fopen(path, "r")) {
      int c = fgetc(f);
      fclose(f);
      return c != '0';
    }
  }
  return true;
}

void close_rewrite_fd(int i) {
  if (rewrites.fd[i] >= 0) close(rewrites.fd[i]);
  rewrites.fd[i] = -1;
  rewrites.allocated_to[i] = 0;
}

// Sets up rewrites of redo file i (index 0 or 1), just opened as path.
void open_rewrites(int i, const char* path) {
  close_rewrite_fd(i);
  int sync_fd = xlog_hfile[i];
  if (!path || sync_fd < 0 || !g_redo_write_through || !(g_redofile_flag & O_DSYNC)) return;
  constexpr long kExt4Magic = 0xEF53;
  struct statfs fs;
  struct stat st, dir_st;
  if (fstatfs(sync_fd, &fs) != 0 || fs.f_type != kExt4Magic || fstat(sync_fd, &st) != 0 || device_has_fua(st.st_dev))
    return;
  if (rewrites.dir_fd < 0) {
    char* dir = db_path_to_os_path(g_redo_dir);
    if (dir) rewrites.dir_fd = open_file(dir, O_RDONLY | O_DIRECTORY);
    if (dir) mc_free(dir);
  }
  // The directory's flush must not write the file's inode block too. Taken
  // with the smallest inode size a block holds the most inodes, and its
  // blocks are unions of those of any larger size: two inodes apart under
  // that count are apart under every inode size.
  constexpr long kSmallestInode = 128;
  const ino_t inodes_per_block = static_cast<ino_t>(fs.f_bsize > kSmallestInode ? fs.f_bsize / kSmallestInode : 1);
  if (rewrites.dir_fd < 0 || fstat(rewrites.dir_fd, &dir_st) != 0 || dir_st.st_dev != st.st_dev ||
      (dir_st.st_ino - 1) / inodes_per_block == (st.st_ino - 1) / inodes_per_block)
    return;
  // Pages a write of a stopped run allocated become durable before they
  // count as such.
  off_t hole = lseek(sync_fd, 0, SEEK_HOLE);
  if (hole < 0 || qv_fdatasync(sync_fd) != 0) return;
  int fd = open_file(path, O_RDWR | O_DIRECT);
  int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (fl < 0 || !(fl & O_DIRECT) || (fl & O_DSYNC)) {
    if (fd >= 0) close(fd);
    return;
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  rewrites.fd[i] = fd;
  rewrites.allocated_to[i] = static_cast<uint64_t>(hole) & ~(page - 1);
}

void close_rewrites() {
  close_rewrite_fd(0);
  close_rewrite_fd(1);
  if (rewrites.dir_fd >= 0) close(rewrites.dir_fd);
  rewrites.dir_fd = -1;
  rewrites.flush_due = false;
}

// Drops direct transfers from fd after a transfer they refused (EINVAL);
// false when fd had none or keeps them.
bool drop_direct(int fd) {
  if (errno != EINVAL) return false;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || !(fl & O_DIRECT) || fcntl(fd, F_SETFL, fl & ~O_DIRECT) != 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Whole positioned transfers; false on error or end of file.
bool pread_all(int fd, uint8_t* buf, size_t n, off_t pos) {
  while (n > 0) {
    ssize_t r = qv_pread(fd, buf, n, pos);
    if (r <= 0) {
      if (r < 0 && (errno == EINTR || drop_direct(fd))) continue;
      return false;
    }
    buf += r, n -= r, pos += r;
  }
  return true;
}
bool pwrite_all(int fd, const uint8_t* buf, size_t n, off_t pos) {
  while (n > 0) {
    ssize_t r = qv_pwrite(fd, buf, n, pos);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) errno = EIO;
      return false;
    }
    buf += r, n -= r, pos += r;
  }
  return true;
}

// pwrite_all over iovecs; iov is consumed.
bool pwritev_once(int fd, iovec* iov, int n, off_t pos) {
  while (n > 0) {
    ssize_t r = qv_pwritev(fd, iov, n, pos);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) errno = EIO;
      return false;
    }
    pos += r;
    size_t left = static_cast<size_t>(r);
    for (; n > 0 && left >= iov->iov_len; ++iov, --n) left -= iov->iov_len;
    if (n > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}
// The same, written again whole through the page cache when a direct
// transfer is refused. At most kMaxIov vectors.
constexpr int kMaxIov = 257;
bool pwritev_all(int fd, iovec* iov, int n, off_t pos) {
  iovec again[kMaxIov];
  std::copy(iov, iov + n, again);
  if (pwritev_once(fd, iov, n, pos)) return true;
  return drop_direct(fd) && pwritev_once(fd, again, n, pos);
}

// Loads buffer `number` from the live file, or from the archive of an older
// file; zeros when no file can supply it. REQUIRES: no lock.
void load_xbuff(XBuff* b) {
  uint64_t at = b->number << XBUFF_SHIFT;
  int64_t file_no = static_cast<int64_t>(at / x_file_size);
  off_t off = static_cast<off_t>(at % x_file_size);
  int64_t curr = ctl_redo_file_no();
  bool ok = false;
  bool live = file_no == curr || file_no + 1 == curr;
  if (!live && g_log_archive_mode == 0) {
    // Without archiving an older file is read from the kept copy, when the
    // checkpoint kept one; else from the live file its number shares.
    while (archiving_fn.load() == file_no) usleep(1000);
    char* path = build_keep_path(file_no);
    live = !path || access(path, F_OK) != 0;
    if (path) mc_free(path);
  }
  if (live) {
    int fd = xlog_hfile[file_no & 1];
    ok = fd >= 0 && pread_all(fd, b->data, XBUFF_SIZE, off);
  } else {
    while (archiving_fn.load() == file_no) usleep(1000);
    pthread_mutex_lock(&arch_read_lock);
    if (curr_arch_fn != file_no) {
      if (curr_arch_hfile >= 0) close(curr_arch_hfile);
      curr_arch_fn = -1;
      char* path = g_log_archive_mode ? build_arch_path(g_log_archive_mode, file_no) : build_keep_path(file_no);
      curr_arch_hfile = path ? open_file(path, O_RDONLY) : -1;
      if (path) mc_free(path);
      if (curr_arch_hfile < 0) {
        path = build_keep_path(file_no);
        curr_arch_hfile = path ? open_file(path, O_RDONLY) : -1;
        if (path) mc_free(path);
      }
      if (curr_arch_hfile < 0) {
        char name[24];
        snprintf(name, sizeof name, "REDO%d.LOG", static_cast<int>(file_no % 2) + 1);
        path = redo_file_path(g_arch_dir, name);
        curr_arch_hfile = path ? open_file(path, O_RDONLY) : -1;
        if (path) mc_free(path);
      }
      if (curr_arch_hfile >= 0) curr_arch_fn = file_no;
    }
    ok = curr_arch_hfile >= 0 && pread_all(curr_arch_hfile, b->data, XBUFF_SIZE, off);
    pthread_mutex_unlock(&arch_read_lock);
  }
  if (!ok) {
    reg_sys_trace("ARCH_ERR", "read archive file failed(file=%ld pos=%ld curr_file=%ld)", static_cast<long>(file_no),
                  static_cast<long>(at), static_cast<long>(curr));
    memset(b->data, 0, XBUFF_SIZE);
  }
}

// A buffer holding existing stream bytes, loaded when needed. REQUIRES: no
// log lock held.
XBuff* pin_xbuff(uint64_t number) {
  pthread_mutex_lock(&x_buff_lock);
  XBuff* b = hash_find(number);
  if (b) {
    b->pin++;
    if (b->state == XB_FREE) {
      list_unlink(b);
      b->state = XB_USED;
    } else if (b->state == XB_LOADING) {
      sleep_on(&b->waiters, WAIT_XBUFF);
      sleep_until(curr_thd(), WAIT_XBUFF);
      return b;
    }
    pthread_mutex_unlock(&x_buff_lock);
    return b;
  }
  b = take_xbuff(number, XB_LOADING);
  pthread_mutex_unlock(&x_buff_lock);
  load_xbuff(b);
  pthread_mutex_lock(&x_buff_lock);
  b->state = XB_USED;
  wake_all(&b->waiters);
  pthread_mutex_unlock(&x_buff_lock);
  return b;
}

void unpin_xbuff(XBuff* b) {
  pthread_mutex_lock(&x_buff_lock);
  release_xbuff(b);
  pthread_mutex_unlock(&x_buff_lock);
}

// Claims a free copy slot, publishing `from`, a position at or below the
// reservation to come.
int claim_slot(uint64_t from) {
  if (home_slot < 0) home_slot = static_cast<int>(slot_homes.fetch_add(1, std::memory_order_relaxed) % COPY_SLOTS);
  for (;;) {
    for (int i = 0; i < COPY_SLOTS; ++i) {
      CopySlot& s = copy_slots[(home_slot + i) % COPY_SLOTS];
      uint64_t free = SLOT_FREE;
      if (s.upto.load(std::memory_order_relaxed) == SLOT_FREE && s.upto.compare_exchange_strong(free, from))
        return (home_slot + i) % COPY_SLOTS;
    }
    sched_yield();
  }
}

// Every byte below the result is copied into the buffers: the put position
// (read first), lowered to the lowest slot position. *low: the slot holding
// the result, null when it is the put position.
uint64_t copied_upto(CopySlot** low = nullptr) {
  uint64_t end = xlog_put_pos.load();
  CopySlot* at = nullptr;
  for (CopySlot& s : copy_slots) {
    uint64_t v = s.upto.load();
    if (v < end) end = v, at = &s;
  }
  if (low) *low = at;
  return end;
}

// Waits a little for the copies up to and including target; returns the
// position below which every byte is copied, target or not. Between scans it
// polls only the slot that held the result back, until that slot moves.
uint64_t wait_copies(uint64_t target) {
  constexpr int kSpins = 200, kTries = 2000;
  for (int i = 0;;) {
    CopySlot* low;
    uint64_t done = copied_upto(&low);
    if (done > target || !low || i >= kTries) return done;
    for (; i < kTries && low->upto.load(std::memory_order_relaxed) == done; ++i) {
      if (i < kSpins)
        cpu_relax();
      else
        sched_yield();
    }
  }
}

// Keeps registration out while held: every slot is claimed (copying nothing).
struct AllSlotsHeld {
  AllSlotsHeld() {
    for (CopySlot& s : copy_slots)
      for (uint64_t free = SLOT_FREE; !s.upto.compare_exchange_weak(free, SLOT_HELD); free = SLOT_FREE) sched_yield();
  }
  ~AllSlotsHeld() {
    for (CopySlot& s : copy_slots) s.upto.store(SLOT_FREE);
  }
  AllSlotsHeld(const AllSlotsHeld&) = delete;
  AllSlotsHeld& operator=(const AllSlotsHeld&) = delete;
};

// Makes the buffers up to `number` in stream order, appending each to the
// write list. Waiting for a data buffer cannot deadlock with the slots: every
// registration publishes the start of the frame it copies before it waits
// here, and a frame spans at most three buffers, so the writer can write and
// free all buffers but the last three made. A registration whose buffer
// another thread made meanwhile goes on without the lock: that maker may be
// waiting for a buffer that only this registration's copy lets the writer
// free (the entry cannot be taken for a later buffer before then).
void make_fill_buffers(uint64_t number) {
  const FillEntry& want = pool_shape.fill_tab[number % pool_shape.xbuff_num];
  for (int i = 0;; ++i) {
    if (want.tag.load(std::memory_order_acquire) == number + 1) return;
    if (pthread_mutex_trylock(&x_fill_lock) == 0) break;
    if (i < 100)
      cpu_relax();
    else if (i < 1000)
      sched_yield();
    else
      usleep(20);
  }
  MutexGuard g(&x_fill_lock, std::adopt_lock);
  while (xfill_end <= number) {
    uint64_t n = xfill_end;
    pthread_mutex_lock(&x_buff_lock);
    XBuff* b = take_xbuff(n, XB_USED, true);
    list_append(&xwrt_list, b);
    pthread_mutex_unlock(&x_buff_lock);
    FillEntry& e = pool_shape.fill_tab[n % pool_shape.xbuff_num];
    e.data.store(b->data, std::memory_order_relaxed);
    e.tag.store(n + 1, std::memory_order_release);
    xfill_end = n + 1;
    // Write ahead: the writer starts once 1 MB (or a quarter of the pool)
    // waits, so that a long transaction's commit finds little left to write
    // and registration never waits for a buffer while the writer sleeps.
    uint64_t written = xlog_wrt_pos.load() >> XBUFF_SHIFT;
    if (n >= written && n - written >= std::min<uint64_t>(32, std::max<uint64_t>(pool_shape.xbuff_num / 4, 1))) sem_post(&x_sema);
  }
}

// Copies n bytes at ins.pos, advancing it.
void put_bytes(XInsert& ins, const uint8_t* src, uint32_t n, uint64_t frame) {
  while (n > 0) {
    uint64_t number = ins.pos >> XBUFF_SHIFT;
    if (number != ins.buff_no) {
      FillEntry& e = pool_shape.fill_tab[number % pool_shape.xbuff_num];
      if (e.tag.load(std::memory_order_acquire) != number + 1) {
        // Everything before this frame is copied: the writer may write it
        // (and free buffers) while this registration waits.
        copy_slots[ins.slot].upto.store(frame, std::memory_order_release);
        make_fill_buffers(number);
        QV_ASSERT(e.tag.load(std::memory_order_acquire) == number + 1);
      }
      ins.buff_no = number;
      ins.buff_data = e.data.load(std::memory_order_relaxed);
    }
    uint32_t off = static_cast<uint32_t>(ins.pos & (XBUFF_SIZE - 1));
    uint32_t k = std::min(n, XBUFF_SIZE - off);
    memcpy(ins.buff_data + off, src, k);
    ins.pos += k, src += k, n -= k;
  }
}

// Forgets the fill table; the next buffer made is `next`. REQUIRES: no
// registration runs.
void clear_fill_tab(uint64_t next) {
  for (uint32_t i = 0; i < pool_shape.xbuff_num; ++i) {
    pool_shape.fill_tab[i].tag.store(0, std::memory_order_relaxed);
    pool_shape.fill_tab[i].data.store(nullptr, std::memory_order_relaxed);
  }
  xfill_end = next;
}

// Empties the write list and forgets every cached buffer. REQUIRES: no
// reader or registration runs; x_buff_lock.
void reset_pool() {
  list_init(&xwrt_list);
  list_init(&xlru_queue);
  memset(xhash_tab, 0, sizeof(XBuff*) * xhash_size);
  // Descriptors made for waiters are dropped: every data buffer goes back to
  // its own descriptor.
  free_xbufs = nullptr;
  for (uint32_t i = 0; i < pool_shape.xbuff_num; ++i) {
    XBuff* b = &pool_descs[i];
    b->data = pool_data + static_cast<uint64_t>(i) * XBUFF_SIZE;
    thd_list_init(&b->waiters);
    b->hashed = false;
    b->hash_next = nullptr;
    b->pin = 0;
    b->state = XB_FREE;
    list_append(&xlru_queue, b);
  }
  clear_fill_tab(xlog_put_pos.load() >> XBUFF_SHIFT);
}

void close_files() {
  for (int& fd : xlog_hfile) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  close_rewrites();
}

void start_writer() {
  xlog_io_err = 0;
  given_up_end = 0;
  xthd_state = 1;
  start_xlog_wrt_thd();
  usleep(10 * 1000);
}

// A failed write or sync of a redo file. Nothing written after it counts.
void redo_io_failed(int err, int64_t file_no, uint64_t pos) {
  int32_t none = 0;
  if (!xlog_io_err.compare_exchange_strong(none, err ? err : EIO)) return;
  reg_sys_event("REDO_ERR", "", "", "write redo file failed(file=%ld pos=%lu errno=%d)", static_cast<long>(file_no),
                static_cast<unsigned long>(pos), err);
  if (g_exit_when_redo_err) sys_exit(3);
}

// Saves the control-file header from the writer or the close, where an error
// must not end the thread: the control file posts its own event (CTL_ERR),
// and a header not saved only makes the next start replay more.
void save_ctl_quietly() {
  try {
    save_ctl();
  } catch (const QVEx&) {
  }
}

// First file of the log kept for a saved recovery start that stays behind
// (-1: none), and whether the next start may find kept files to remove.
std::atomic<int64_t> keep_from_fn{-1};
bool keep_swept;

// Takes the one archiving turn for file_no: the copies of a file and the
// writer's next switch wait for each other.
void claim_archiving(int64_t file_no) {
  for (int64_t none = -1; !archiving_fn.compare_exchange_weak(none, file_no); none = -1) usleep(1000);
}

// The writer reached the end of file_no: record the switch and archive it
// (without log_archive_mode, only a file kept for the recovery start). The
// writer enters file_no + 1 only after the copy of file_no - 1 ended, so it
// never overwrites a file before its copy is made.
void switch_file(int64_t file_no) {
  ctl_set_redo_file_no(static_cast<int32_t>(file_no + 1));
  // A failure leaves the file number to the next header write.
  save_ctl_quietly();
  if (g_log_archive_mode == 0) {
    int64_t keep = keep_from_fn.load();
    if (keep < 0 || file_no < keep) return;
  }
  claim_archiving(file_no);
  make_arch_thd();
}

// Copies the bytes of the live file of file_no from byte `from` on into
// path, synced. Holds the archiving turn (cp_buff is its buffer).
bool copy_live_file(int64_t file_no, off_t from, const char* path) {
  int out = path ? open_file(path, O_RDWR | O_CREAT, 0660) : -1;
  if (out < 0 || fchmod(out, 0660) != 0) {
    reg_sys_trace("ARCH_ERR", "create archive file %s failed", path ? path : "");
    if (out >= 0) close(out);
    return false;
  }
  int in = xlog_hfile[file_no & 1];
  off_t size = static_cast<off_t>(x_file_size);
  bool ok = in >= 0;
  for (off_t at = from; ok && at < size;) {
    size_t k = static_cast<size_t>(std::min<off_t>(CP_BUFF_SIZE, size - at));
    if (!pread_all(in, cp_buff, k, at) || !pwrite_all(out, cp_buff, k, at)) {
      reg_sys_trace("ARCH_ERR", "copy to archive file %s failed at %ld", path, static_cast<long>(at));
      ok = false;
      break;
    }
    at += static_cast<off_t>(k);
  }
  if (ok && qv_fdatasync(out) != 0) {
    reg_sys_trace("ARCH_ERR", "sync archive file %s failed", path);
    ok = false;
  }
  close(out);
  return ok;
}

// The last page of a page-rounded write. Registration may be filling its
// buffer past the put-position snapshot while the write runs, so the write
// never reads the buffer there: the bytes below the snapshot are copied from
// the buffer, the rest from the file itself, so that the write leaves the
// frames of the older lap that readers may still reach as they were. The
// page is written again, complete, by a later cycle. Flusher only; one page,
// made with the pool. tail_page_at is the stream position of the page it
// holds as the file has it after the last write, UINT64_MAX when none: the
// next write ending in the same page reads nothing from the file.
uint8_t* tail_page;
uint64_t tail_page_at = UINT64_MAX;

// A page of zeros, aligned for direct transfers: the source of the pages a
// run into a file's never-written part allocates ahead.
uint8_t* zero_page;
// Pages of zeros a synchronous run into a file's never-written part takes
// along, so that the commits that follow rewrite pages the file holds: a
// synchronous write into holes also waits for the file's block map.
constexpr int kAheadPages = 64;

// The zero pages that follow a synchronous run of file i ending at end,
// appended to iov: up to kAheadPages past allocated_to[i], within the file
// and the vector, and over holes only (pages a crashed run wrote past the
// end are left as they are). Returns the end of the zeros.
uint64_t zeros_ahead(int i, uint64_t end, iovec* iov, int& iov_n) {
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t to = std::min(x_file_size, rewrites.allocated_to[i] + kAheadPages * page);
  to = std::min(to, end + static_cast<uint64_t>(kMaxIov - iov_n) * page);
  if (to <= end || end % page != 0) return end;
  off_t data = lseek(xlog_hfile[i], static_cast<off_t>(end), SEEK_DATA);
  if (data >= 0) to = std::min(to, static_cast<uint64_t>(data) & ~(page - 1));
  else if (errno != ENXIO) return end;
  for (uint64_t at = end; at < to; at += page) iov[iov_n++] = iovec{zero_page, page};
  return std::max(to, end);
}

// Writes one run of n bytes at file offset off of file_no: a rewrite of
// allocated pages through the rewrite descriptor (the caller then flushes
// the device's cache), else through the file's own descriptor, whose
// synchronous writes extend the allocated pages.
bool write_run(int64_t file_no, iovec* iov, int iov_n, uint64_t off, uint64_t n, bool through) {
  int i = static_cast<int>(file_no & 1);
  if (through && rewrites.fd[i] >= 0 && off + n <= rewrites.allocated_to[i]) {
    iovec again[kMaxIov];
    std::copy(iov, iov + iov_n, again);
    if (pwritev_once(rewrites.fd[i], iov, iov_n, static_cast<off_t>(off))) {
      rewrites.flush_due = true;
      return true;
    }
    if (errno != EINVAL) return false;
    close_rewrite_fd(i);  // refused direct transfers: the synchronous one it is
    iov = again;
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  bool extends = through && off <= rewrites.allocated_to[i] && rewrites.fd[i] >= 0;
  uint64_t end = off + n;
  iovec with_zeros[kMaxIov];
  if (extends) {
    std::copy(iov, iov + iov_n, with_zeros);
    iov = with_zeros;
    end = zeros_ahead(i, off + n, iov, iov_n);
  }
  if (!pwritev_all(xlog_hfile[i], iov, iov_n, static_cast<off_t>(off))) return false;
  if (extends) rewrites.allocated_to[i] = std::max(rewrites.allocated_to[i], end & ~(page - 1));
  return true;
}

// Flushes the device's cache after rewrites; false after a failure.
bool flush_rewrites(int64_t file_no, uint64_t pos) {
  if (!rewrites.flush_due) return true;
  rewrites.flush_due = false;
  if (qv_fdatasync(rewrites.dir_fd) == 0) return true;
  redo_io_failed(errno, file_no, pos);
  return false;
}

// Writes [from, to) from the write list, each run of buffers that lies in
// one file in one call: a write-through file then pays one synchronous write
// per cycle, not one per buffer. Returns false after a failure. Writer only.
bool write_range(uint64_t from, uint64_t to, bool through) {
  constexpr int kMaxRun = kMaxIov - 1;
  uint64_t end = to;
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t tail = to & ~(page - 1);  // start of the page holding to, when the write ends past to
  if (through) {
    from &= ~(page - 1);
    end = (to + page - 1) & ~(page - 1);
  }
  pthread_mutex_lock(&x_buff_lock);
  XBuff* b = xwrt_list.next;
  pthread_mutex_unlock(&x_buff_lock);
  uint64_t pos = from;
  while (pos < end && b != &xwrt_list) {
    int64_t file_no = static_cast<int64_t>(pos / x_file_size);
    uint64_t stop = std::min(end, static_cast<uint64_t>(file_no + 1) * x_file_size);
    iovec iov[kMaxRun + 1];
    XBuff* run[kMaxRun];
    int iov_n = 0;
    const uint8_t* tail_src = nullptr;
    int n = 0;
    uint64_t p = pos;
    XBuff* next = b;
    bool keep_last = false;  // the run's last buffer stays at the head
    pthread_mutex_lock(&x_buff_lock);
    while (p < stop && next != &xwrt_list && n < kMaxRun) {
      uint64_t bstart = next->number << XBUFF_SHIFT, bend = bstart + XBUFF_SIZE;
      uint64_t piece_end = std::min(stop, bend);
      if (piece_end > to) {
        // The page past the snapshot comes from tail_page (p <= tail: both
        // are page-aligned and the page lies in this buffer).
        if (tail > p) iov[iov_n++] = iovec{next->data + (p - bstart), tail - p};
        tail_src = next->data + (tail - bstart);
        iov[iov_n++] = iovec{tail_page, piece_end - tail};
      } else {
        iov[iov_n++] = iovec{next->data + (p - bstart), piece_end - p};
      }
      run[n++] = next;
      p = piece_end;
      next = next->next;
      // A page-rounded write that reached the buffer end while registration
      // is still filling it keeps the buffer at the head.
      if (piece_end < bend || to < bend) {
        keep_last = true;
        break;
      }
    }
    pthread_mutex_unlock(&x_buff_lock);
    int fd = xlog_hfile[file_no & 1];
    if (tail_src) {
      // The file's page is read whole (direct transfers take whole pages),
      // then its start replaced by the buffer's bytes.
      size_t done = to - tail;
      if (tail_page_at != tail &&
          (fd < 0 || !pread_all(fd, tail_page, page, static_cast<off_t>(tail % x_file_size))))
        memset(tail_page, 0, page);
      memcpy(tail_page, tail_src, done);
      tail_page_at = tail;
    }
    if (fd < 0 || !write_run(file_no, iov, iov_n, pos % x_file_size, p - pos, through)) {
      tail_page_at = UINT64_MAX;
      redo_io_failed(fd < 0 ? EBADF : errno, file_no, pos);
      return false;
    }
    if (p % x_file_size == 0) switch_file(file_no);
    pos = p;
    pthread_mutex_lock(&x_buff_lock);
    for (int i = 0; i < n - (keep_last ? 1 : 0); ++i) {
      list_unlink(run[i]);
      release_xbuff(run[i]);
    }
    pthread_mutex_unlock(&x_buff_lock);
    if (keep_last) break;
    b = next;
  }
  return true;
}

bool sync_file(int64_t file_no, uint64_t pos) {
  int fd = xlog_hfile[file_no & 1];
  if (fd >= 0 && qv_fdatasync(fd) == 0) return true;
  redo_io_failed(fd < 0 ? EBADF : errno, file_no, pos);
  return false;
}

// Up while the registered bytes reach past the recovery start plus 4/3 of
// a file, whoever raised it: lowered only once a checkpoint moved the start
// far enough for all registered by now, as writers that do not wait for it
// (commits, system changes) go on meanwhile. The checkpoint is asked for
// once per recovery start. Once the log failed nothing reaches the files
// any more, so there is no older lap to keep, and no checkpoint can move the
// start: the barrier stays down, or every block change would wait for good.
void check_barrier() {
  if (barrier_held.load() || xlog_io_err.load()) {
    xlog_barriar = 0;
    return;
  }
  uint64_t start = redo_pin_start();
  uint64_t limit = start + x_file_size * 4 / 3;
  barrier_limit.store(limit, std::memory_order_relaxed);
  uint64_t put = xlog_put_pos;
  note_redo_fill(start, put);
  if (put > limit) {
    xlog_barriar = 1;
    if (rewind_asked_at != start) {
      rewind_asked_at = start;
      g_ckpt_stats.barrier_raised++;
      report_xlog_rewind();
    }
  } else if (xlog_barriar) {
    xlog_barriar = 0;
  }
}

}  // namespace

void redo_start_moved() {
  barrier_limit.store(redo_pin_start() + x_file_size * 4 / 3, std::memory_order_relaxed);
}

void pin_redo_from(uint64_t pos) {
  redo_pin_pos = pos;
  redo_start_moved();
}

void hold_redo_barrier(bool held) {
  barrier_held = held;
  if (held) xlog_barriar = 0;
}

namespace {

void* mem_link_owner(MemLink* l) {
  return reinterpret_cast<char*>(l) - offsetof(TransCtl, commit_link);
}

// Waits, after a write that released waiters, until as many wait again (see
// FlushCrowd), asleep: the arrival that completes the count wakes it, and
// it looks again after kGatherIdleNs. True when it waited.
bool gather_committers() {
  const LastWrite lw = last_write;
  int64_t limit = lw.end_ns + std::min(lw.took_ns / 2, kGatherMaxNs);
  int64_t now = mono_ns(), last_arrival = lw.end_ns;
  uint32_t want = lw.arrivals + static_cast<uint32_t>(lw.released);
  uint32_t seen = crowd.arrivals.load();
  if (lw.released <= 0 || now >= limit || static_cast<int32_t>(seen - lw.arrivals) >= lw.released) return false;
  crowd.wake_at.store(want == 0 ? 1 : want);
  for (;;) {
    uint32_t a = crowd.arrivals.load();
    if (static_cast<int32_t>(a - lw.arrivals) >= lw.released) break;
    if (a != seen) seen = a, last_arrival = now;
    if (now >= limit || now - last_arrival >= kGatherIdleNs) break;
    futex_wait_for(&crowd.arrivals, a, std::min(limit - now, kGatherIdleNs));
    now = mono_ns();
  }
  crowd.wake_at.store(0);
  return true;
}

// Writes and syncs all that is copied, from xlog_wrt_pos, until target is
// written: each round waits for the copies up to target, then writes what is
// copied by then, which may stop short of target while a registration waits
// for a buffer that only this write frees. The write position is always a
// frame boundary. The caller holds the flush. False once the log has failed.
bool write_registered(uint64_t target) {
  // Page-rounded writes only where the files were opened for synchronous
  // data writes; otherwise each write is followed by a sync.
  bool through = g_redo_write_through && (g_redofile_flag & O_DSYNC);
  for (;;) {
    if (xlog_io_err.load() != 0) return false;
    uint64_t from = xlog_wrt_pos;
    if (from > target) return true;
    // Gathered committers' records are written too, once their copies end.
    uint64_t snap = wait_copies(gather_committers() ? std::max(target, xlog_put_pos.load() - 1) : target);
    uint32_t arrivals_at_snap = crowd.arrivals.load(std::memory_order_relaxed);
    if (snap > from) {
      int64_t t0 = mono_ns();
      bool ok = write_range(from, snap, through) && flush_rewrites(static_cast<int64_t>(from / x_file_size), from);
      if (ok && !through) {
        int64_t f0 = static_cast<int64_t>(from / x_file_size), f1 = static_cast<int64_t>((snap - 1) / x_file_size);
        ok = sync_file(f0, from) && (f1 == f0 || sync_file(f1, snap));
      }
      if (!ok) return false;
      last_write.end_ns = mono_ns();
      last_write.took_ns = last_write.end_ns - t0;
      last_write.arrivals = crowd.arrivals.load(std::memory_order_relaxed);
      last_write.released = crowd.waiting.load(std::memory_order_relaxed) -
                            static_cast<int32_t>(last_write.arrivals - arrivals_at_snap);
      xlog_wrt_pos = snap;
    } else if (snap <= target) {
      usleep(50);  // a copy below target is slow (its thread is off the processor)
    }
  }
}

// Wakes a waiter already taken out of the list: after the store the waiter
// may leave, so its word is not read again (a late wake of the address finds
// nobody, or a later wait of the same thread, which looks again).
void wake_waiter(FlushWaiter* w, uint32_t state) {
  w->state.store(state, std::memory_order_release);
  futex_wake_all(&w->state);
}

// The flusher is done: wakes the waiters its write covered (all of them once
// the log has failed) and hands the flush to the oldest other waiter, or
// frees it. The wakes run outside the lock.
void end_flush() {
  DLink woken;
  dl_init(&woken);
  FlushWaiter* next = nullptr;
  pthread_mutex_lock(&flush_st.lock);
  uint64_t done = xlog_wrt_pos;
  bool failed = xlog_io_err.load() != 0;
  for (DLink* l = flush_st.waiters.next; l != &flush_st.waiters;) {
    FlushWaiter* w = reinterpret_cast<FlushWaiter*>(l);
    l = l->next;
    if (failed || w->target < done) {
      dl_unlink(&w->link);
      w->listed = false;
      dl_push_back(&woken, &w->link);
    } else if (!next) {
      dl_unlink(&w->link);
      w->listed = false;
      next = w;
    }
  }
  flush_st.busy = next != nullptr;
  pthread_mutex_unlock(&flush_st.lock);
  // The next flusher first: its write runs while the others are woken.
  if (next) wake_waiter(next, kFlushLead);
  while (woken.next != &woken) {
    FlushWaiter* w = reinterpret_cast<FlushWaiter*>(woken.next);
    dl_unlink(&w->link);
    wake_waiter(w, kFlushCovered);
  }
}

struct FlushHold {
  ~FlushHold() { end_flush(); }
};

// Spins, on the processor, up to kFlushSpinNs for the write in flight to
// cover target or for the flush to fall free. True once target is written.
bool spin_flush(uint64_t target) {
  int64_t start = 0;
  for (int i = 0;; ++i) {
    if (xlog_wrt_pos.load() > target) return true;
    if (!flush_st.busy.load()) return false;
    cpu_relax();
    if ((i & 63) == 63) {
      int64_t now = mono_ns();
      if (start == 0) start = now;
      if (now - start >= kFlushSpinNs) return false;
    }
  }
}

// Sleeps as a listed waiter until woken; returns the state it was woken
// with, or kFlushWaiting when it took itself out of the list because it
// found nothing left to wait for (target written, the log failed, the flush
// free).
uint32_t sleep_on_flush(FlushWaiter& w) {
  for (;;) {
    uint32_t st = w.state.load(std::memory_order_acquire);
    if (st != kFlushWaiting) return st;
    futex_wait_for(&w.state, kFlushWaiting, int64_t{kFlushRecheckMs} * 1'000'000);
    if (w.state.load(std::memory_order_acquire) != kFlushWaiting) continue;
    // A busy flusher wakes every listed waiter when it ends.
    if (xlog_wrt_pos.load() <= w.target && !xlog_io_err.load() && flush_st.busy.load()) continue;
    MutexGuard g(&flush_st.lock);
    if (w.listed) {
      dl_unlink(&w.link);
      w.listed = false;
      return kFlushWaiting;
    }
    // Taken out by a waker that is about to set the state.
  }
}

// Counts a thread other than the writer in crowd.waiting while it waits.
struct CrowdMember {
  bool counted;
  CrowdMember() : counted(!curr_thd() || curr_thd()->thd_type != THD_REDO_WRITER) {
    if (!counted) return;
    crowd.waiting.fetch_add(1, std::memory_order_relaxed);
    uint32_t n = crowd.arrivals.fetch_add(1) + 1;
    if (crowd.wake_at.load() == n) futex_wake_all(&crowd.arrivals);
  }
  ~CrowdMember() {
    if (counted) crowd.waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  CrowdMember(const CrowdMember&) = delete;
  CrowdMember& operator=(const CrowdMember&) = delete;
};

// Waits until every byte up to and including target is in the files, as
// the flusher when no write is in flight, else spinning briefly on the
// flusher's write, then as a sleeping waiter of the flusher. False when the
// log failed or the writer stopped before target was written.
bool flush_upto(uint64_t target, WaitState code) {
  if (xlog_wrt_pos.load() > target) return true;
  CrowdMember member;
  bool spun = false;
  for (;;) {
    if (xlog_wrt_pos.load() > target) return true;
    if (xlog_io_err.load() || !(xthd_state.load() & 1)) return false;
    if (!spun && flush_st.busy.load()) {
      spun = true;
      if (spin_flush(target)) return true;
      continue;
    }
    pthread_mutex_lock(&flush_st.lock);
    if (xlog_wrt_pos.load() > target) {
      pthread_mutex_unlock(&flush_st.lock);
      return true;
    }
    if (flush_st.busy) {
      FlushWaiter w{{nullptr, nullptr}, target, true, {kFlushWaiting}};
      dl_push_back(&flush_st.waiters, &w.link);
      pthread_mutex_unlock(&flush_st.lock);
      Thd* t = curr_thd();
      if (t) set_wait_state(t, code);
      uint32_t st = sleep_on_flush(w);
      if (t) set_wait_state(t, WAIT_RUNNING);
      if (st != kFlushLead) continue;
    } else if (!(xthd_state.load() & 1)) {
      pthread_mutex_unlock(&flush_st.lock);
      return false;  // closing: the files may be gone
    } else {
      flush_st.busy = true;
      pthread_mutex_unlock(&flush_st.lock);
    }
    FlushHold hold;
    if (!write_registered(target)) return false;
  }
}

// After a failed write the write list is never written, so its buffers would
// never be freed and every registration would end up waiting for one for
// good. Gives the oldest buffers whose copies are done to the threads waiting
// for a buffer, unwritten: xlog_wrt_pos stays where the last write ended,
// and the bytes given up read from the files afterwards, where their stamp
// does not match (the end of the log). Only as many as are waited for: the
// rest stay readable from the pool, such as the undo items of a rollback
// after the failure. A buffer a reader holds pinned goes once unpinned.
// Writer only; takes the flush, so that it never runs beside a write.
void give_up_unwritten() {
  {
    MutexGuard g(&flush_st.lock);
    if (flush_st.busy) return;  // the failed flusher is ending: the next cycle
    flush_st.busy = true;
  }
  FlushHold hold;
  MutexGuard g(&x_buff_lock);
  uint64_t copied = copied_upto();
  while (free_waiters.next != &free_waiters && xwrt_list.next != &xwrt_list) {
    XBuff* b = xwrt_list.next;
    if (((b->number + 1) << XBUFF_SHIFT) > copied) break;
    given_up_end.store((b->number + 1) << XBUFF_SHIFT);
    list_unlink(b);
    release_xbuff(b);
  }
}

}  // namespace

uint64_t xlog_copied_upto() { return copied_upto(); }

void init_redo_mgr() {
  if (mgr_ready) return;
  check_redo_types();
  sem_init(&x_sema, 0, 0);
  xthd_state = 0;
  archiving_fn = -1;
  uint64_t bytes = static_cast<uint64_t>(std::max(g_xlog_buff_mem, 1)) << 20;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Mapped zeroed, aligned for huge pages: nothing is written now. The
  // writer takes its pages once the server is open (populate_pool), so
  // that registration never takes the page faults of a first copy into a
  // buffer; nothing gives the pool back.
  constexpr size_t huge = size_t{2} << 20;
  auto* raw = static_cast<uint8_t*>(map_zeroed_area(bytes + huge));
  uint8_t* data = raw + ((huge - reinterpret_cast<uintptr_t>(raw) % huge) % huge);
  pool_bytes = bytes;
  if (posix_memalign(reinterpret_cast<void**>(&cp_buff), 4096, CP_BUFF_SIZE) != 0 ||
      posix_memalign(reinterpret_cast<void**>(&tail_page), std::max<size_t>(page, 4096), page) != 0 ||
      posix_memalign(reinterpret_cast<void**>(&zero_page), std::max<size_t>(page, 4096), page) != 0) {
    qv_raise(ERR_MEMER, err::MEM_ALLOC);
  }
  memset(zero_page, 0, page);
  pool_data = data;
  pool_shape.xbuff_num = static_cast<uint32_t>(bytes >> XBUFF_SHIFT);
  xhash_size = static_cast<uint32_t>(std::max<uint64_t>(bytes >> 16, 1));
  xhash_tab = static_cast<XBuff**>(mc_alloc0(g_mem, sizeof(XBuff*) * xhash_size));
  pool_descs = static_cast<XBuff*>(mc_alloc0(g_mem, sizeof(XBuff) * pool_shape.xbuff_num));
  pool_shape.fill_tab = new FillEntry[pool_shape.xbuff_num];
  thd_list_init(&free_waiters);
  dl_init(&flush_st.waiters);
  commit_queue.next = commit_queue.prev = &commit_queue;
  reset_pool();
  curr_arch_hfile = -1;
  set_thd_body(THD_REDO_WRITER, xlog_wrt_daem);
  set_thd_body(THD_REDO_ARCH, xlog_arch_daem);
  mgr_ready = true;
}

void xlog_create() {
  x_file_size = static_cast<uint64_t>(g_def_redo_file_size) << 20;
  char* paths[2] = {form_xpath(0), form_xpath(1)};
  int i = 0;
  for (; i < 2; ++i) {
    xlog_hfile[i] = paths[i] ? open_redo_file(paths[i], O_RDWR | O_CREAT | O_TRUNC, 0660) : -1;
    if (xlog_hfile[i] < 0) break;
    if (fchmod(xlog_hfile[i], 0660) != 0 || qv_ftruncate(xlog_hfile[i], static_cast<off_t>(x_file_size)) != 0) {
      close(xlog_hfile[i]);
      xlog_hfile[i] = -1;
      unlink(paths[i]);
      break;
    }
    open_rewrites(i, paths[i]);
  }
  if (i < 2) {
    for (int k = 0; k < i; ++k) unlink(paths[k]);
    close_files();
    for (char* p : paths)
      if (p) mc_free(p);
    qv_raise(ERR_ERROR, err::CRE_FILE);
  }
  for (char* p : paths) mc_free(p);
  ctl_set_redo_file_no(0);
  ctl_set_redo_start(XLOG_FIRST_POS);
  set_curr_xpos(XLOG_FIRST_POS);
  start_writer();
}

void xlog_open(uint64_t pos) {
  for (int i = 0; i < 2; ++i) {
    char* path = form_xpath(i);
    xlog_hfile[i] = path ? open_redo_file(path, O_RDWR) : -1;
    if (xlog_hfile[i] >= 0) open_rewrites(i, path);
    if (path) mc_free(path);
    if (xlog_hfile[i] < 0) {
      close_files();
      qv_raise(ERR_SYSEX, err::REDO_OPEN);
    }
    struct stat st;
    uint64_t size = fstat(xlog_hfile[i], &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (x_file_size == 0) x_file_size = size;
    if (size != x_file_size || size == 0 || size % XBUFF_SIZE != 0) {
      close_files();
      qv_raise(ERR_SYSEX, err::REDO_SIZE);
    }
  }
  set_curr_xpos(pos);
  start_writer();
}

void set_curr_xpos(uint64_t pos) {
  AllSlotsHeld held;
  MutexGuard g(&x_fill_lock);
  pthread_mutex_lock(&x_buff_lock);
  while (xwrt_list.next != &xwrt_list) {
    XBuff* b = xwrt_list.next;
    list_unlink(b);
    release_xbuff(b);
  }
  pthread_mutex_unlock(&x_buff_lock);
  // The bytes before pos in its buffer are rewritten by page-rounded writes,
  // so the buffer holds the file's bytes.
  uint64_t number = pos >> XBUFF_SHIFT;
  XBuff* b = pin_xbuff(number);
  pthread_mutex_lock(&x_buff_lock);
  list_append(&xwrt_list, b);
  pthread_mutex_unlock(&x_buff_lock);
  clear_fill_tab(number + 1);
  pool_shape.fill_tab[number % pool_shape.xbuff_num].data.store(b->data, std::memory_order_relaxed);
  pool_shape.fill_tab[number % pool_shape.xbuff_num].tag.store(number + 1, std::memory_order_release);
  tail_page_at = UINT64_MAX;
  xlog_put_pos = pos;
  xlog_wrt_pos = pos;
}

XInsert begin_xinsert(uint32_t bytes, uint32_t* group_id) {
  XInsert ins{};
  // The slot first publishes the write position, which lies at or below any
  // reservation to come and whose line is written once per flush only: the
  // put position's line is touched once, by the add. The reservation's start
  // replaces it at once.
  ins.slot = claim_slot(xlog_wrt_pos.load());
  if (group_id) {
    MutexGuard g(&group_ids.lock);
    *group_id = group_ids.next++;
    ins.pos = xlog_put_pos.fetch_add(bytes);
  } else {
    ins.pos = xlog_put_pos.fetch_add(bytes);
  }
  copy_slots[ins.slot].upto.store(ins.pos, std::memory_order_release);
  ins.end = ins.pos + bytes;
  ins.buff_no = UINT64_MAX;
  if (ins.end > barrier_limit.load(std::memory_order_relaxed)) trip_barrier();
  return ins;
}

void put_xdata(XInsert& ins, const void* bytes, uint32_t len) {
  uint64_t frame = ins.pos;
  uint8_t word[2] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
  uint64_t number = frame >> XBUFF_SHIFT;
  if (number != ins.buff_no) {
    FillEntry& e = pool_shape.fill_tab[number % pool_shape.xbuff_num];
    if (e.tag.load(std::memory_order_acquire) == number + 1) {
      ins.buff_no = number;
      ins.buff_data = e.data.load(std::memory_order_relaxed);
    }
  }
  uint32_t off = static_cast<uint32_t>(frame & (XBUFF_SIZE - 1));
  if (number == ins.buff_no && off + len + 4 <= XBUFF_SIZE) {
    // The whole frame lies in the buffer last copied into.
    uint8_t* d = ins.buff_data + off;
    memcpy(d, word, 2);
    memcpy(d + 2, bytes, len);
    memcpy(d + 2 + len, word, 2);
    ins.pos += len + 4;
    return;
  }
  put_bytes(ins, word, 2, frame);
  put_bytes(ins, static_cast<const uint8_t*>(bytes), len, frame);
  put_bytes(ins, word, 2, frame);
}

void end_xinsert(XInsert& ins) {
  QV_ASSERT(ins.pos == ins.end);
  copy_slots[ins.slot].upto.store(SLOT_FREE, std::memory_order_release);
}

void wake_xlog_writer() { sem_post(&x_sema); }

void wait_xlog_written(uint64_t target, WaitState code) {
  TaskWaitScope pool_wait;
  if (!flush_upto(target, code)) qv_raise(ERR_SYSEX, err::REDO_WRITE);
}

void queue_rtrans_commit(TransCtl* ctl) {
  pthread_mutex_lock(&x_buff_lock);
  dl_push_back(&commit_queue, &ctl->commit_link);
  pthread_mutex_unlock(&x_buff_lock);
}

void xlog_flush(uint64_t pos) {
  uint64_t put = xlog_put_pos;
  if (put == 0) return;  // nothing registered
  // A position at or past the end can only mean everything registered.
  uint64_t target = pos == 0 || pos >= put ? put - 1 : pos;
  if (target < xlog_wrt_pos.load()) return;
  wait_xlog_written(target, WAIT_REDO_FLUSH);
}

void read_xbytes(int dir, uint32_t count, uint64_t& pos, void* buffer) {
  uint64_t at = dir > 0 ? pos : pos - count;
  // Registered bytes are read once their copies are done.
  uint64_t need = std::min(at + count, xlog_put_pos.load());
  if (need > xlog_wrt_pos.load())
    while (wait_copies(need - 1) < need) {
    }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    XBuff* b = pin_xbuff(at >> XBUFF_SHIFT);
    uint32_t off = static_cast<uint32_t>(at & (XBUFF_SIZE - 1));
    uint32_t k = std::min(count - done, XBUFF_SIZE - off);
    memcpy(out + done, b->data + off, k);
    unpin_xbuff(b);
    done += k, at += k;
  }
  pos = dir > 0 ? pos + count : pos - count;
}

XData* read_xdata(int dir, uint64_t& pos) {
  uint64_t p = pos;
  uint16_t len = 0, other = 0;
  if (dir <= 0 && p < 4) return nullptr;
  read_xbytes(dir, 2, p, &len);
  if (len == 0 || (dir <= 0 && p < len + 2u)) return nullptr;
  XData* x = static_cast<XData*>(mc_alloc(curr_mem(), sizeof(XData) + len));
  x->length = len;
  read_xbytes(dir, len, p, x->bytes);
  read_xbytes(dir, 2, p, &other);
  uint64_t start = dir > 0 ? pos : p, end = dir > 0 ? p : pos;
  uint32_t stamp;
  memcpy(&stamp, x->bytes + 4, 4);
  // Checked after the bytes were read: a frame whose buffer went meanwhile
  // is gone too.
  bool gone = xlog_io_err.load() && end > xlog_wrt_pos.load() && start < given_up_end.load();
  if (gone || other != len || len < 8 || (dir != 0 && stamp != xpos_stamp(start))) {
    mc_free(x);
    return nullptr;
  }
  pos = p;
  return x;
}

void* read_x(int dir, uint64_t& pos) {
  XData* x = read_xdata(dir, pos);
  if (!x) return nullptr;
  void* rec = mc_alloc(curr_mem(), x->length);
  memcpy(rec, x->bytes, x->length);
  mc_free(x);
  return rec;
}

namespace {

// Takes the next piece of the pool's pages (in place, without writing them:
// safe beside registrations); a piece a cycle once the server is open, so
// that the start never waits for the pool's memory. Returns the bytes done.
uint64_t populate_pool(uint64_t done) {
  constexpr uint64_t PIECE = uint64_t{2} << 20;
  if (done >= pool_bytes || __atomic_load_n(&sys_state, __ATOMIC_ACQUIRE) != 1) return done;
  uint64_t n = std::min(PIECE, pool_bytes - done);
  // Refused by kernels without the advice: their first copies fault instead.
  if (madvise(pool_data + done, n, MADV_POPULATE_WRITE) != 0) return pool_bytes;
  return done + n;
}

}  // namespace

void xlog_wrt_daem(Thd*) {
  xthd_state |= 1;
  int stop_cycles = 0;
  uint64_t populated = 0;
  uint64_t cycle_wrt_pos = 0;  // the write position at the previous cycle
  // Cycles of a log nobody touches, or that its committers write themselves,
  // are ten times longer: whatever needs the writer sooner (a commit that
  // does not wait, full buffers, the barrier) posts it, and the barrier,
  // which only a moved checkpoint lowers, keeps the short cycle.
  bool quiet = false;
  for (;;) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += (quiet ? 100 : 10) * 1000L * 1000;
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    int r;
    while ((r = sem_timedwait(&x_sema, &ts)) != 0 && errno == EINTR) {
    }
    bool posted = r == 0;
    // One cycle writes all that was registered before it: the posts made
    // meanwhile are spent.
    while (sem_trywait(&x_sema) == 0) posted = true;
    populated = populate_pool(populated);
    MemLink commits;
    pthread_mutex_lock(&x_buff_lock);
    dl_take_all(&commits, &commit_queue);
    pthread_mutex_unlock(&x_buff_lock);
    uint64_t snap = xlog_put_pos;
    // Woken by its timer only, the writer leaves the log to committers that
    // wrote since its last cycle or are writing now: writing the records of
    // a statement still running would make that statement's commit wait for
    // this write and then write the same page again. A log nobody wrote for
    // a whole cycle is written as before.
    uint64_t wrt = xlog_wrt_pos.load();
    bool committers_write = !posted && dl_empty(&commits) && !(xthd_state.load() & 0x80) &&
                            (wrt != cycle_wrt_pos || flush_st.busy.load());
    bool had_commits = !dl_empty(&commits);
    bool moved = wrt != cycle_wrt_pos;
    cycle_wrt_pos = wrt;
    bool ok = snap == 0 || committers_write || flush_upto(snap - 1, WAIT_REDO_FLUSH);
    // Its own write is not the committers': the next cycle would leave the
    // log to them and sleep long.
    if (snap != 0 && !committers_write) cycle_wrt_pos = xlog_wrt_pos.load();
    if (!ok && xlog_io_err.load()) give_up_unwritten();
    check_barrier();
    while (commits.next != &commits) {
      MemLink* l = commits.next;
      dl_unlink_self(l);
      // A remote commit whose record is not on disk is not finished: it stays
      // unacknowledged and its root learns nothing false.
      if (ok) on_rtrans_commited(static_cast<TransCtl*>(mem_link_owner(l)));
    }
    // Committers that write the log themselves need no short cycle either.
    quiet = !posted && !had_commits && !xlog_barriar.load() && !(xthd_state.load() & 0x80) &&
            (committers_write || (!moved && xlog_put_pos == snap && xlog_wrt_pos.load() == wrt));
    if ((xthd_state.load() & 0x80) && ++stop_cycles >= 3) {
      xthd_state = 0;
      return;
    }
  }
}

void xlog_arch_daem(Thd*) {
  int64_t file_no = archiving_fn;
  int index = static_cast<int>(file_no % 2);
  if (g_log_archive_mode == 0) {
    // A kept file: the redo since the saved recovery start exists nowhere
    // else, so the writer (waiting for this turn before it enters the file
    // after the next) waits until the copy is made, or the log stops.
    char* path = build_keep_path(file_no);
    bool said = false;
    while (!copy_live_file(file_no, 0, path) && !(xthd_state.load() & 0x80)) {
      if (!said)
        reg_sys_event("ARCH_ERR", "SYSTEM", "",
                      "Redo file %ld kept for the recovery start could not be copied; the log waits for it.",
                      static_cast<long>(file_no));
      said = true;
      sleep(1);
    }
    if (path) mc_free(path);
    archiving_fn = -1;
    return;
  }
  char* arch = build_arch_path(g_log_archive_mode, file_no);
  char* live = form_xpath(index);
  if (g_log_archive_mode == 1) {
    int out = arch ? open_file(arch, O_RDWR | O_CREAT | O_TRUNC, 0660) : -1;
    if (out < 0 || fchmod(out, 0660) != 0) {
      reg_sys_trace("ARCH_ERR", "create archive file %s failed", arch ? arch : "");
    } else {
      int in = xlog_hfile[index];
      struct stat st;
      off_t size = in >= 0 && fstat(in, &st) == 0 ? st.st_size : 0;
      for (off_t at = 0; at < size;) {
        size_t k = static_cast<size_t>(std::min<off_t>(CP_BUFF_SIZE, size - at));
        if (!pread_all(in, cp_buff, k, at) || !pwrite_all(out, cp_buff, k, at)) {
          reg_sys_trace("ARCH_ERR", "copy to archive file %s failed at %ld", arch, static_cast<long>(at));
          break;
        }
        at += static_cast<off_t>(k);
      }
      if (qv_fdatasync(out) != 0) reg_sys_trace("ARCH_ERR", "sync archive file %s failed", arch);
    }
    if (out >= 0) close(out);
  } else if (g_log_archive_mode == 2 && arch && live) {
    close(xlog_hfile[index]);
    xlog_hfile[index] = -1;
    close_rewrite_fd(index);
    if (rename(live, arch) != 0) {
      reg_sys_trace("ARCH_ERR", "rename %s to archive file %s failed", live, arch);
    } else {
      int fd = open_file(live, O_RDWR | O_CREAT | O_EXCL, 0660);
      if (fd < 0) {
        rename(arch, live);
      } else if (fchmod(fd, 0660) != 0 || qv_ftruncate(fd, static_cast<off_t>(x_file_size)) != 0) {
        close(fd);
        unlink(live);
        rename(arch, live);
      } else {
        close(fd);
      }
    }
    xlog_hfile[index] = open_redo_file(live, O_RDWR);
    open_rewrites(index, live);
  }
  if (arch) mc_free(arch);
  if (live) mc_free(live);
  archiving_fn = -1;
}

bool keep_redo_from(uint64_t floor) {
  if (g_log_archive_mode != 0) return true;  // every file is archived already
  int64_t first = static_cast<int64_t>(floor / x_file_size);
  int64_t kept = keep_from_fn.load();
  if (kept >= 0 && kept <= first) return true;
  // From here on each switch copies the file it ends; the files ended
  // before are copied now, while the live log still holds them: the writer
  // cannot wrap over the start, which has not moved yet, and its next
  // switch waits for the archiving turn held here.
  keep_from_fn = first;
  keep_swept = false;
  if (char* dir = db_path_to_os_path(g_arch_dir)) {
    mkdir(dir, 0770);  // a home made without it
    mc_free(dir);
  }
  int64_t curr = ctl_redo_file_no();
  for (int64_t f = first; f < curr; f++) {
    off_t from = f == first ? static_cast<off_t>((floor & ~uint64_t{XBUFF_SIZE - 1}) % x_file_size) : 0;
    char* path = build_keep_path(f);
    claim_archiving(f);
    bool ok = copy_live_file(f, from, path);
    archiving_fn = -1;
    if (path) mc_free(path);
    if (!ok) {
      keep_from_fn = kept;
      return false;
    }
  }
  reg_sys_event("REDO_KEEP", "SYSTEM", "",
                "The redo log from %ld (file %ld) is kept in the archive folder until the datafiles hold its changes.",
                static_cast<long>(floor), static_cast<long>(first));
  return true;
}

bool redo_kept() { return keep_from_fn.load() >= 0; }

void end_redo_keep() {
  if (keep_from_fn.load() < 0 && keep_swept) return;
  keep_from_fn = -1;
  keep_swept = true;
  char* dir = db_path_to_os_path(g_arch_dir);
  DIR* d = dir ? opendir(dir) : nullptr;
  char prefix[32];
  snprintf(prefix, sizeof prefix, "REDO_K_N%03d_", g_my_node_id);
  size_t plen = strlen(prefix);
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (strncmp(e->d_name, prefix, plen) != 0) continue;
    long f = atol(e->d_name + plen);
    // The copy in progress ends by itself; the next sweep takes its file.
    // A file the saved start still needs (past it, no longer live) stays.
    int64_t start_fn = static_cast<int64_t>(ctl_redo_start() / x_file_size);
    if (f == archiving_fn.load() || (f >= start_fn && f + 1 < ctl_redo_file_no())) {
      keep_swept = false;
      continue;
    }
    std::string path = std::string(dir) + "/" + e->d_name;
    unlink(path.c_str());
  }
  if (d) closedir(d);
  if (dir) mc_free(dir);
}

bool redo_rewrites_skip_sync(int index) { return rewrites.fd[index & 1] >= 0; }

void set_redo_size(int megabytes) {
  uint64_t size = static_cast<uint64_t>(megabytes) << 20;
  if (size == x_file_size || megabytes <= 0) return;
  // Kept files are numbered by the size they were written with.
  if (redo_kept() || !data_writes_settled()) qv_raise(ERR_ERROR, err::CKPT_FAILED);
  AllSlotsHeld held;
  uint64_t put = xlog_put_pos;
  if (put) wait_xlog_written(put - 1, WAIT_REDO_FLUSH);
  x_file_size = size;
  tail_page_at = UINT64_MAX;  // file offsets move
  for (int fd : xlog_hfile)
    if (fd >= 0 && qv_ftruncate(fd, static_cast<off_t>(size)) != 0)
      reg_sys_trace("REDO_ERR", "set redo file size to %d MB failed", megabytes);
  for (uint64_t& to : rewrites.allocated_to) to = std::min(to, size);  // a shrink frees the pages past it
  forcibly_checkpoint(true);
}

void close_redo_log() {
  if (!(xthd_state.load() & 1)) return;
  xthd_state |= 0x80;
  sem_post(&x_sema);
  while (xthd_state.load() & 0x0F) usleep(10 * 1000);
  // A committer that took the flush before the writer stopped finishes it.
  for (;;) {
    pthread_mutex_lock(&flush_st.lock);
    bool busy = flush_st.busy.load();
    pthread_mutex_unlock(&flush_st.lock);
    if (!busy) break;
    usleep(1000);
  }
  while (archiving_fn.load() != -1) usleep(10 * 1000);
  for (int fd : xlog_hfile)
    if (fd >= 0) qv_ftruncate(fd, static_cast<off_t>(x_file_size));
  close_files();
  pthread_mutex_lock(&arch_read_lock);
  if (curr_arch_hfile >= 0) close(curr_arch_hfile);
  curr_arch_hfile = -1;
  curr_arch_fn = -1;
  pthread_mutex_unlock(&arch_read_lock);
  // A log that could not be written is not closed cleanly: the next start
  // must replay what reached the files. Nor is one whose changes did not
  // all reach the datafiles: the next start replays them from the log. Nor
  // is one while a transaction is still active (a rollback the stop did not
  // wait out): the next start's recovery undoes it, else its rows would
  // read as committed.
  if (xlog_io_err.load() == 0 && data_writes_settled() && !writing_trans_active()) {
    ctl_set_run_state(3);
    ctl_set_redo_start(xlog_put_pos);
    // A failure keeps the saved run state open: the next start replays.
    save_ctl_quietly();
  }
  xthd_state = 0;
  AllSlotsHeld held;
  MutexGuard g(&x_fill_lock);
  pthread_mutex_lock(&x_buff_lock);
  reset_pool();
  pthread_mutex_unlock(&x_buff_lock);
}
