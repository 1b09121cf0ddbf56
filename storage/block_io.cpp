// Block reads, CRC-16 and write-back. Requests are recycled through a free
// list; the in-flight list with its waiter slots lets wait_wb_finish wait for
// exactly the writes in flight at its call. Asynchronous threads share one
// libaio context and poll with a time-out so they notice the stop flag.
#include "storage/block_io.h"
#include "storage/lbuff.h"

#include <libaio.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <sys/uio.h>

#include <cassert>
#include <climits>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/dlist.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/dblwr.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

uint64_t disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes, disk_w_failed;

// A request passes through the kernel from io_submit to io_getevents, where
// ThreadSanitizer cannot see the hand-over; these tell it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_acquire(void* addr);
inline void aio_hand_over(void* r) { __tsan_release(r); }
inline void aio_take_over(void* r) { __tsan_acquire(r); }
#else
inline void aio_hand_over(void*) {}
inline void aio_take_over(void*) {}
#endif

namespace {

struct WbReq {
  WbReq* prev;    // in-flight list or free list
  WbReq* next;
  WbReq* q_next;  // queue of synchronous writes (while also in flight)
  uint64_t mask;  // bit i: waiter slot i counts this write
  int fd;
  int dw_slot;  // the block's double-write slot; -1 none
  Buffer* buf;
  size_t size;
  int64_t pos;
  iocb cb;
};

struct WaitSlot {
  Thd* thd;
  int expected;
  int count;
};

constexpr int WAIT_SLOTS = 64;

uint16_t crctttab[256];

pthread_mutex_t free_lock = PTHREAD_MUTEX_INITIALIZER;
WbReq free_head;      // under free_lock
pthread_mutex_t inflight_lock = PTHREAD_MUTEX_INITIALIZER;
WbReq inflight_head;  // under inflight_lock, with inflight_num and wait_slots
int inflight_num;
WaitSlot wait_slots[WAIT_SLOTS];
// Open write claims counted by epoch parity: a claim counts in the parity of
// the epoch it saw both before and after counting itself. A waiter moves the
// epoch on and waits for the old parity to drain: every claim opened before
// the move counts there, later ones count in the other parity. Waiters take
// claim_wait_lock, so the parity one drains took no claim since the waiter
// before drained it (a claim that saw a stale epoch counts only briefly).
std::atomic<uint64_t> claim_epoch{0};
std::atomic<int64_t> open_claims[2];
pthread_mutex_t claim_wait_lock = PTHREAD_MUTEX_INITIALIZER;

pthread_mutex_t syncq_lock = PTHREAD_MUTEX_INITIALIZER;
WbReq* syncq_first;   // under syncq_lock, with syncq_last
WbReq* syncq_last;
sem_t inflight_sema;  // free places for writes in flight
sem_t wb_wake_sema;
io_context_t aio_ctx;
std::atomic<bool> wb_stop{false};
std::atomic<int> sync_wb_running{0};

void rlist_init(WbReq* h) { dl_init(h); }
void rlist_append(WbReq* h, WbReq* r) { dl_push_back(h, r); }
void rlist_remove(WbReq* r) { dl_remove(r); }

std::atomic<uint64_t> blk_writes_begun{0}, blk_writes_ended{0};

void make_crc_table() {
  for (int i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; k++) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    crctttab[i] = c;
  }
}

uint16_t crc_update(uint16_t crc, const uint8_t* p, int n) {
  for (int i = 0; i < n; i++) crc = static_cast<uint16_t>(crctttab[(crc >> 8) ^ p[i]] ^ (crc << 8));
  return crc;
}

// Checksum over the kind's coverage with bytes 8-9 counted as zero; -1 when
// the header is inconsistent (a slotted row area ending before the header,
// a fixed-entry count that does not fill the used space).
int block_checksum(Block* b) {
  const uint8_t* p = blk_bytes(b);
  uint16_t saved = blk_get<uint16_t>(b, BLK_CRC);
  blk_put<uint16_t>(b, BLK_CRC, 0);
  int kind = blk_kind(b), size = g_blk_size, count = blk_count(b), free = blk_free(b);
  int crc;
  if (blk_is_slotted(kind)) {
    int dir = size - 4 * count, end = dir - free;
    crc = end < BLK_HEAD_SIZE || dir > size ? -1 : crc_update(crc_update(0, p, end), p + dir, size - dir);
  } else if (kind == 14 || kind == 15) {
    int entry = kind == 14 ? 40 : 34;
    crc = count * entry != size - free - BLK_HEAD_SIZE ? -1 : crc_update(0, p, size - free);
  } else {
    crc = crc_update(0, p, size);
  }
  blk_put<uint16_t>(b, BLK_CRC, saved);
  return crc;
}

WbReq* take_req() {
  pthread_mutex_lock(&free_lock);
  WbReq* r = nullptr;
  if (free_head.next != &free_head) {
    r = free_head.next;
    rlist_remove(r);
  }
  pthread_mutex_unlock(&free_lock);
  if (!r) {
    r = static_cast<WbReq*>(calloc(1, sizeof(WbReq)));
    if (!r) raise_mem_err(64);
  }
  return r;
}

void give_req(WbReq* r) {
  pthread_mutex_lock(&free_lock);
  rlist_append(&free_head, r);
  pthread_mutex_unlock(&free_lock);
  sem_post(&inflight_sema);
}

// Takes an ended request off the in-flight list and settles its waiter bits.
void settle(WbReq* r) {
  pthread_mutex_lock(&inflight_lock);
  rlist_remove(r);
  inflight_num--;
  for (int i = 0; i < WAIT_SLOTS && r->mask; i++) {
    if (!(r->mask & (1ull << i))) continue;
    r->mask &= ~(1ull << i);
    WaitSlot& s = wait_slots[i];
    if (++s.count == s.expected) {
      set_wait_state(s.thd, WAIT_RUNNING);
      s.thd->wait_blk = 0;
      sem_post(&s.thd->wait_sema);
    }
  }
  pthread_mutex_unlock(&inflight_lock);
}

// The completion routine of the pool the buffer belongs to. A cache block
// whose write failed stays dirty: its change is only in the redo log.
void wb_end(Buffer* b, bool ok) {
  if (b->large) on_lbuff_wb_end(b, ok);
  else if (ok) on_buff_wb_end(b);
  else on_buff_wb_failed(b);
}

// Completion of one request: err 0 done, else the errno of the failure,
// which goes to space_io_error. The buffer's pool sees the end before any
// waiter of wait_wb_finish wakes, so a waiter finds the buffer settled
// (dropped, on its LRU list, granted) and may free the pool.
void finish(WbReq* r, int err) {
  note_blk_write_end();
  Buffer* b = r->buf;
  if (err) {
    __atomic_add_fetch(&disk_w_failed, 1, __ATOMIC_RELAXED);
    space_io_error(b->space_id, b->blk_no, err);
  }
  end_dblwr(r->dw_slot, err == 0);
  wb_end(b, err == 0);
  settle(r);
  give_req(r);
}

// The errno a fault of the table stands for.
int fault_errno(int fault) {
  switch (fault) {
    case FAULT_ENOSPC: return ENOSPC;
    case FAULT_EPERM: return EPERM;
    default: return EIO;
  }
}

void sem_wait_all(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void sem_wait_ms(sem_t* s, int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(ms) * 1000000;
  ts.tv_sec += ts.tv_nsec / 1000000000;
  ts.tv_nsec %= 1000000000;
  sem_timedwait(s, &ts);
}

}  // namespace

void init_buff_io() {
  make_crc_table();
  rlist_init(&free_head);
  rlist_init(&inflight_head);
  syncq_first = syncq_last = nullptr;
  inflight_num = 0;
  memset(wait_slots, 0, sizeof wait_slots);
  wb_stop = false;
  sem_init(&inflight_sema, 0, g_max_write_back_num);
  sem_init(&wb_wake_sema, 0, 0);
  aio_ctx = nullptr;
  // The kernel's asynchronous I/O contexts are counted machine-wide
  // (fs.aio-max-nr); without one, blocks go through the synchronous writer
  // rather than failing every write.
  int rc = g_datafile_use_aio ? io_setup(g_max_write_back_num, &aio_ctx) : 0;
  if (rc != 0) {  // libaio answers -errno
    aio_ctx = nullptr;
    g_datafile_use_aio = false;
    reg_sys_trace("BUFF_IO", "io_setup(%d) failed (%s): datafiles are written synchronously", g_max_write_back_num,
                  strerror(-rc));
  }
  for (int i = 0; i < g_max_write_back_num + 16; i++) {
    WbReq* r = static_cast<WbReq*>(calloc(1, sizeof(WbReq)));
    if (!r) raise_mem_err(64);
    rlist_append(&free_head, r);
  }
}

void exit_buff_io() {
  while (free_head.next != &free_head) {
    WbReq* r = free_head.next;
    rlist_remove(r);
    free(r);
  }
  if (aio_ctx) io_destroy(aio_ctx);
  aio_ctx = nullptr;
  sem_destroy(&inflight_sema);
  sem_destroy(&wb_wake_sema);
}

BlkWriteCount blk_write_count() {
  // Begun first: a write that begins after it is seen by the next count.
  uint64_t begun = blk_writes_begun.load();
  return BlkWriteCount{begun, blk_writes_ended.load()};
}

void note_blk_write_begin() { blk_writes_begun.fetch_add(1); }
void note_blk_write_end() { blk_writes_ended.fetch_add(1); }

void block_crc(Block* b) {
  int crc = block_checksum(b);
  blk_put<uint16_t>(b, BLK_CRC, static_cast<uint16_t>(crc < 0 ? 0 : crc));
}

bool verify_block_crc(Block* b) {
  uint16_t stored = blk_get<uint16_t>(b, BLK_CRC);
  blk_put<uint16_t>(b, BLK_CRC, 0);
  int crc = block_checksum(b);
  return crc >= 0 && crc == stored;
}

namespace {

void count_reads(int n, int64_t bytes) {
  __atomic_add_fetch(&disk_r_n, n, __ATOMIC_RELAXED);
  __atomic_add_fetch(&disk_r_bytes, bytes, __ATOMIC_RELAXED);
}

// Unscrambles and verifies a read image.
bool settle_read(Buffer* b) {
  if (blk_bytes(b->block)[BLK_KEYNO] != 0) decrypt_blk(b->block);
  return !g_block_data_crc || verify_block_crc(b->block);
}

}  // namespace

bool read_buff(Buffer* b, bool raw) {
  int size = b->large ? g_lblk_size : g_blk_size;
  if (!read_blk(b->space_id, b->blk_no, b->block, size)) return false;
  count_reads(1, size);
  return raw || b->large || settle_read(b);
}

void read_buff_run(Buffer* const* bufs, int n, bool* ok) {
  void* images[IOV_MAX];
  for (int i = 0; i < n; i++) images[i] = bufs[i]->block;
  if (n < 2 || !read_blk_run(bufs[0]->space_id, bufs[0]->blk_no, images, n)) {
    for (int i = 0; i < n; i++) ok[i] = read_buff(bufs[i], false);
    return;
  }
  count_reads(n, int64_t{n} * g_blk_size);
  // The kernel's copy leaves the images out of the processor cache: their
  // headers are fetched together rather than one miss after another.
  for (int i = 0; i < n; i++) __builtin_prefetch(blk_bytes(bufs[i]->block) + BLK_KEYNO);
  for (int i = 0; i < n; i++) ok[i] = settle_read(bufs[i]);
}

namespace {

// Queues b's write at pos of fd; dw_slot is its double-write entry (-1: none).
void submit_write(Buffer* b, int fd, int64_t pos, size_t size, int dw_slot) {
  sem_wait_all(&inflight_sema);
  note_blk_write_begin();
  WbReq* r = take_req();
  r->fd = fd;
  r->dw_slot = dw_slot;
  r->buf = b;
  r->mask = 0;
  r->size = size;
  r->pos = pos;
  pthread_mutex_lock(&inflight_lock);
  rlist_append(&inflight_head, r);
  inflight_num++;
  pthread_mutex_unlock(&inflight_lock);
  if (g_datafile_use_aio) {
    size_t n = size;
    int fault = io_fault_take(IO_WRITE, fd, pos, size);
    if (fault == FAULT_SHORT) n = size / 2;  // completes short: a torn write
    io_prep_pwrite(&r->cb, fd, b->block, n, pos);
    r->cb.data = r;
    aio_hand_over(r);
    iocb* cbs[1] = {&r->cb};
    if (fault >= 0 && fault != FAULT_SHORT) {
      finish(r, fault_errno(fault));
      return;
    }
    int rc = io_submit(aio_ctx, 1, cbs);
    if (rc != 1) {
      finish(r, rc < 0 ? -rc : EIO);  // libaio answers -errno
      return;
    }
  } else {
    r->q_next = nullptr;
    pthread_mutex_lock(&syncq_lock);
    (syncq_last ? syncq_last->q_next : syncq_first) = r;
    syncq_last = r;
    pthread_mutex_unlock(&syncq_lock);
  }
  sem_post(&wb_wake_sema);
  __atomic_add_fetch(&disk_w_n, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&disk_w_bytes, size, __ATOMIC_RELAXED);
}

}  // namespace

bool write_buff(Buffer* b, bool no_crc) { return write_buffs(&b, 1, no_crc) == 0; }

namespace {

// One datafile write of the n (>= 2) cache buffers of consecutive blocks at
// pos of fd, from the calling thread, in flight as one request so that
// wait_wb_finish callers wait for it; on success each ends in
// on_buff_wb_end. Double-write slots are the caller's.
bool write_joint(Buffer* const* bufs, int n, int fd, int64_t pos) {
  sem_wait_all(&inflight_sema);
  WbReq* r = take_req();
  r->buf = nullptr;
  r->dw_slot = -1;
  r->mask = 0;
  pthread_mutex_lock(&inflight_lock);
  rlist_append(&inflight_head, r);
  inflight_num++;
  pthread_mutex_unlock(&inflight_lock);
  iovec iov[DW_MAX_RUN];
  for (int i = 0; i < n; i++) iov[i] = {bufs[i]->block, static_cast<size_t>(g_blk_size)};
  ssize_t want = static_cast<ssize_t>(n) * g_blk_size;
  note_blk_write_begin();
  bool ok = qv_pwritev(fd, iov, n, pos) == want;
  note_blk_write_end();
  if (ok) {
    __atomic_add_fetch(&disk_w_n, n, __ATOMIC_RELAXED);
    __atomic_add_fetch(&disk_w_bytes, want, __ATOMIC_RELAXED);
    for (int i = 0; i < n; i++) on_buff_wb_end(bufs[i]);
  }
  settle(r);
  give_req(r);
  return ok;
}

}  // namespace

int write_buffs(Buffer* const* bufs, int n, bool no_crc) {
  static_assert(DW_MAX_RUN <= IOV_MAX);
  assert(n >= 1 && n <= DW_MAX_RUN);
  struct Item {
    Buffer* b;
    int fd;
    int64_t pos;
    size_t size;
    int dw_slot;
  };
  Item items[DW_MAX_RUN];
  int m = 0;
  uint64_t lsn = 0;
  for (int i = 0; i < n; i++) {
    Buffer* b = bufs[i];
    if (g_block_data_crc && !no_crc && !b->large) block_crc(b->block);
    int fd;
    int64_t pos = get_blk_fpos(b->space_id, b->blk_no, fd);
    if (fd < 0) {
      // A failed space: reported when it failed, the block waits dirty.
      __atomic_add_fetch(&disk_w_failed, 1, __ATOMIC_RELAXED);
      wb_end(b, false);
      continue;
    }
    if (!b->large) lsn = std::max(lsn, b->lsn);
    items[m++] = Item{b, fd, pos, b->large ? static_cast<size_t>(g_lblk_size) : static_cast<size_t>(g_blk_size), -1};
  }
  // Write-ahead: blocks whose redo cannot reach the disk are not written.
  bool redo_ok = true;
  try {
    if (lsn) flush_redo_log(lsn);
  } catch (QVEx&) {
    redo_ok = false;
  }
  // Nor those whose double-write entries cannot: one entry run, one sync.
  if (redo_ok) {
    DwBlock d[DW_MAX_RUN];
    int of[DW_MAX_RUN];
    int k = 0;
    for (int j = 0; j < m; j++)
      if (!items[j].b->large && dblwr_covers(items[j].b->space_id)) {
        d[k] = DwBlock{items[j].b->space_id, items[j].b->blk_no, items[j].b->block};
        of[k++] = j;
      }
    int slots[DW_MAX_RUN];
    if (k > 0 && (redo_ok = save_dblwr(d, k, slots)))
      for (int x = 0; x < k; x++) items[of[x]].dw_slot = slots[x];
  }
  if (!redo_ok) {
    __atomic_add_fetch(&disk_w_failed, m, __ATOMIC_RELAXED);
    for (int j = 0; j < m; j++) on_buff_wb_refused(items[j].b);
    return m;
  }
  // Cache blocks that follow each other in one file (callers sort them) go
  // in one write; a joint write that failed is tried again block by block
  // with the same double-write entries, so that a fault stays with its block.
  for (int j = 0; j < m;) {
    int e = j + 1;
    if (!items[j].b->large)
      while (e < m && !items[e].b->large && items[e].fd == items[j].fd &&
             items[e].pos == items[e - 1].pos + static_cast<int64_t>(items[e - 1].size))
        e++;
    Buffer* run[DW_MAX_RUN];
    for (int x = j; x < e; x++) run[x - j] = items[x].b;
    if (e - j >= 2 && write_joint(run, e - j, items[j].fd, items[j].pos)) {
      for (int x = j; x < e; x++) end_dblwr(items[x].dw_slot, true);
    } else {
      for (int x = j; x < e; x++)
        submit_write(items[x].b, items[x].fd, items[x].pos, items[x].size, items[x].dw_slot);
    }
    j = e;
  }
  return 0;
}

void open_wb_claim(WbClaim& c) {
  if (c.parity >= 0) return;
  for (;;) {
    uint64_t e = claim_epoch.load();
    open_claims[e & 1].fetch_add(1);
    if (claim_epoch.load() == e) {
      c.parity = static_cast<int>(e & 1);
      return;
    }
    open_claims[e & 1].fetch_sub(1);
  }
}

void close_wb_claim(WbClaim& c) {
  if (c.parity < 0) return;
  open_claims[c.parity].fetch_sub(1);
  c.parity = -1;
}

namespace {

// Waits until every claim opened before the call has closed. A claim lasts
// one redo flush and one queueing of a write at most, so the wait polls.
void wait_wb_claims() {
  pthread_mutex_lock(&claim_wait_lock);
  uint64_t e = claim_epoch.fetch_add(1);
  if (open_claims[e & 1].load() != 0) {
    Thd* t = curr_thd();
    WaitState was = t ? wait_state_of(t) : WAIT_RUNNING;
    if (t) set_wait_state(t, WAIT_WRITE_BACK);
    for (int spins = 0; open_claims[e & 1].load() != 0; spins++) {
      if (spins < 100) sched_yield();
      else usleep(100);
    }
    if (t) set_wait_state(t, was);
  }
  pthread_mutex_unlock(&claim_wait_lock);
}

}  // namespace

void wait_wb_finish() {
  // A buffer another thread took off its dirty list before this caller's
  // flush pass went by is in neither the lists nor the writes in flight
  // until its taker queues the write.
  wait_wb_claims();
  Thd* t = curr_thd();
  int slot = -1;
  for (;;) {
    pthread_mutex_lock(&inflight_lock);
    for (int i = 0; i < WAIT_SLOTS; i++) {
      if (!wait_slots[i].thd) {
        slot = i;
        break;
      }
    }
    if (slot >= 0) break;
    pthread_mutex_unlock(&inflight_lock);
    usleep(5000);
  }
  WaitSlot& s = wait_slots[slot];
  s.thd = t;
  s.count = 0;
  int expected = 0;
  for (WbReq* r = inflight_head.next; r != &inflight_head; r = r->next) {
    r->mask |= 1ull << slot;
    expected++;
  }
  s.expected = expected;
  if (expected) set_wait_state(t, WAIT_WRITE_BACK);
  pthread_mutex_unlock(&inflight_lock);
  // The semaphore is shared with other waits whose wakers may post late:
  // only the count says the writes ended.
  for (bool ended = expected == 0; !ended;) {
    sem_wait_all(&t->wait_sema);
    pthread_mutex_lock(&inflight_lock);
    ended = s.count == s.expected;
    pthread_mutex_unlock(&inflight_lock);
  }
  pthread_mutex_lock(&inflight_lock);
  s = WaitSlot{nullptr, 0, 0};
  pthread_mutex_unlock(&inflight_lock);
}

int async_wb_step(int timeout_ms) {
  io_event events[8];
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  int n = io_getevents(aio_ctx, 1, 8, events, &ts);
  if (n < 0) {
    sem_wait_ms(&wb_wake_sema, 5);
    return 0;
  }
  for (int i = 0; i < n; i++) {
    WbReq* r = static_cast<WbReq*>(events[i].data);
    aio_take_over(r);
    io_note_change(r->fd);
    // Only a completion that moved the whole block counts as written.
    auto res = static_cast<long>(events[i].res);
    int err = events[i].res2 == 0 && res == static_cast<long>(r->size) ? 0 : res < 0 ? static_cast<int>(-res) : EIO;
    finish(r, err);
  }
  return n;
}

int sync_wb_step(int timeout_ms) {
  pthread_mutex_lock(&syncq_lock);
  WbReq* r = syncq_first;
  if (r) {
    syncq_first = r->q_next;
    if (!syncq_first) syncq_last = nullptr;
  }
  pthread_mutex_unlock(&syncq_lock);
  if (!r) {
    sem_wait_ms(&wb_wake_sema, timeout_ms);
    return 0;
  }
  ssize_t n = qv_pwrite(r->fd, r->buf->block, r->size, r->pos);
  finish(r, n == static_cast<ssize_t>(r->size) ? 0 : n < 0 ? errno : EIO);
  return 1;
}

void async_wb_daem() {
  Thd* t = curr_thd();
  if (t) set_wait_state(t, WAIT_RUNNING);
  while (!wb_stop) {
    if (t) t->loop_num++;
    async_wb_step(100);
  }
}

void sync_wb_daem() {
  Thd* t = curr_thd();
  sync_wb_running++;
  if (t) set_wait_state(t, WAIT_RUNNING);
  for (;;) {
    if (t) t->loop_num++;
    if (sync_wb_step(10) == 0 && wb_stop) {
      pthread_mutex_lock(&syncq_lock);
      bool empty = syncq_first == nullptr;
      pthread_mutex_unlock(&syncq_lock);
      if (empty) break;
    }
  }
  sync_wb_running--;
}

void stop_wb_thds() {
  wb_stop = true;
  sem_post(&wb_wake_sema);
  while (sync_wb_running > 0) usleep(10000);
}
