// Transaction control: id allocation from the control file's counter, the
// active set (bitmap of ids modulo 2^23, list, hash), snapshots taken at
// begin, the visibility rule, thread binding, begin/upgrade/end of a
// transaction and the SYS_TRANS rows. A snapshot is copied while
// trans_act_lock is held, so no transaction ends between taking the oldest id
// and copying the bits.
#include "trans/transaction.h"

#include "trans/trans_proxy.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "server/clock.h"
#include "server/dlist.h"
#include "server/config.h"
#include "server/lock_wait.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/task_pool.h"
#include "trans/lock_mgr.h"
#include "trans/redo_item.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"
#include "trans/trans_row_num.h"
#include "trans/tx.h"

QvMutex trans_act_lock;
int32_t act_trans_num = 0;
uint64_t min_act_trans_id = 0;
MemLink active_trans_list = {&active_trans_list, &active_trans_list};
pthread_mutex_t trans_maint_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t stub_pool_spin = PTHREAD_MUTEX_INITIALIZER;
int32_t trans_para_num = 32;

namespace {

// The hold of new writers (enable_new_trans): the thread that holds them,
// null while none is held. Set under trans_act_lock and tested under it
// where a transaction turns writer, so that a holder that then finds no
// writer active has none to come; the waits read it without the mutex.
std::atomic<Thd*> writers_held_by{nullptr};
// Woken when the hold ends.
std::mutex hold_mu;
std::condition_variable hold_cv;
constexpr int HOLD_POLL_MS = 20;

MemLink trans_hash_tab[TRANS_HASH_SIZE];
QvMutex trans_hash_lock[TRANS_STRIPE_MAX];
struct alignas(64) TransOpLock {
  QvMutex mu;
};
TransOpLock trans_op_lock[256];


TransCtl* ctl_of_act(MemLink* l) {
  return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
}
TransCtl* ctl_of_hash(MemLink* l) {
  return reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, hash_link));
}

void unlink(MemLink* l) { dl_remove(l); }
void link_front(MemLink* head, MemLink* l) { dl_push_front(head, l); }

uint32_t mask_byte(uint64_t id) { return static_cast<uint32_t>((id >> 3) & 0xFFFFF); }
uint8_t mask_bit(uint64_t id) { return static_cast<uint8_t>(1u << (id & 7)); }
bool bit_set(uint64_t id) { return __atomic_load_n(&act_trans_masks[mask_byte(id)], __ATOMIC_ACQUIRE) & mask_bit(id); }
// Writers hold trans_act_lock; readers of rule 3 read without it.
void set_bit(uint64_t id) { __atomic_fetch_or(&act_trans_masks[mask_byte(id)], mask_bit(id), __ATOMIC_RELEASE); }
void clear_bit(uint64_t id) {
  __atomic_fetch_and(&act_trans_masks[mask_byte(id)], static_cast<uint8_t>(~mask_bit(id)), __ATOMIC_RELEASE);
}

MemLink* bucket_of(uint64_t id) { return &trans_hash_tab[id % TRANS_HASH_SIZE]; }
pthread_mutex_t* stripe_of(uint64_t id) { return trans_hash_stripe(id).native(); }

// REQUIRES: the stripe of id is held.
TransCtl* find_in_bucket(uint64_t id) {
  MemLink* head = bucket_of(id);
  for (MemLink* l = head->next; l != head; l = l->next)
    if (ctl_of_hash(l)->id == id) return ctl_of_hash(l);
  return nullptr;
}

void end_count_spans(TransCtl* ctl) {
  if (!ctl->counted) return;
  leave_count_spans(ctl->counted);
  ctl->counted = nullptr;
}

void free_snapshot(TransCtl* ctl) {
  if (ctl->snap && ctl->snap != ctl->snap_buf) mc_free(ctl->snap);
  ctl->snap = nullptr;
  ctl->snap_len = 0;
}

uint32_t snapshot_len(uint64_t low, uint64_t id) { return (static_cast<uint32_t>(id - low) >> 3) + 2; }

// The bits of ids low..high. REQUIRES: snap has room for snapshot_len bytes.
void copy_snapshot(TransCtl* ctl, uint8_t* snap, uint64_t low, uint64_t high) QV_REQUIRES(trans_act_lock) {
  uint32_t len = snapshot_len(low, high);
  uint32_t first = static_cast<uint32_t>(low >> 3);
  for (uint32_t k = 0; k < len; ++k) snap[k] = act_trans_masks[(first + k) & 0xFFFFF];
  ctl->snap = snap;
  ctl->snap_len = len;
  ctl->snap_low = low;
}

void free_sp_names(TransCtl* ctl) QV_REQUIRES(trans_op_lock_of(ctl)) {
  if (!ctl->sp_names) return;
  for (int32_t p = 0; p < ctl->sp_cap / 256; ++p) {
    char** page = reinterpret_cast<char***>(ctl->sp_names)[p];
    if (!page) continue;
    for (int i = 0; i < 256; ++i)
      if (page[i]) mc_free(page[i]);
    mc_free(page);
  }
  mc_free(ctl->sp_names);
  ctl->sp_names = nullptr;
  ctl->sp_cap = 0;
}

// Redo record 79: begin time in microseconds, root node, root id, id.
void write_begin_redo(TransCtl* ctl) {
  XTransBegin rec{};
  rec.h.type = XT_TRANS_BEGIN;
  rec.begin_us = local_time_us();
  rec.root_node = ctl->root_node;
  rec.root_id = ctl->root_id;
  rec.id = ctl->id;
  reg_redo_item(&rec, sizeof rec);
  ctl->quiet_xend = ctl->last_xpos;
}

// Whether the hold of new writers stops ctl from turning writer: a
// transaction of this node not on the holder's thread, nor a proxy (its root
// transaction runs elsewhere), nor an autonomous one whose outer levels
// hold a writer (which the holder waits for).
bool held_from_writing(const TransCtl* ctl) {
  Thd* holder = writers_held_by.load(std::memory_order_acquire);
  if (!holder || holder == curr_thd() || ctl->root_node != static_cast<uint16_t>(g_my_node_id)) return false;
  // The levels are the calling thread's own and do not change meanwhile.
  for (const TransCtl* o = ctl->outer; o; o = o->outer)
    if (o->active && !o->read_only) return false;
  return true;
}

// Waits while new writers are held, at most the session's lock time-out:
// raises 33 when that passes first, 1 (abort) on a kill or cancel.
void wait_writers_hold(const TransCtl* ctl) {
  if (!held_from_writing(ctl)) return;
  using Clock = std::chrono::steady_clock;
  Thd* thd = curr_thd();
  int limit_ms = row_lock_wait_ms();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0));
  TaskWaitScope pool_wait;
  std::unique_lock<std::mutex> g(hold_mu);
  while (held_from_writing(ctl)) {
    if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == INTR_KILLED) {
      g.unlock();
      qv_raise(ERR_ABORT, err::ABORT);
    }
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(HOLD_POLL_MS);
    if (limit_ms > 0) {
      if (Clock::now() >= deadline) {
        g.unlock();
        qv_raise(ERR_ERROR, err::LOCK_TIMEOUT);
      }
      wake = std::min(wake, deadline);
    }
    hold_cv.wait_until(g, wake);
  }
}

// A begun read-only transaction's first change: first past a hold of new
// writers, then its row-lock id in X and its begin record.
void turn_read_write(TransCtl* ctl) {
  for (;;) {
    wait_writers_hold(ctl);
    MutexGuard act(trans_act_lock);
    if (!held_from_writing(ctl)) {
      ctl->read_only = 0;
      break;
    }
  }
  lock(trans_row_lock_id(ctl->id), LOCK_X, -1);
  write_begin_redo(ctl);
}

}  // namespace

QvMutex& trans_op_lock_of(const TransCtl* ctl) { return trans_op_lock[ctl->ctl_no & 0xFF].mu; }
QvMutex& trans_hash_stripe(uint64_t id) {
  return trans_hash_lock[(id % TRANS_HASH_SIZE) % static_cast<uint32_t>(trans_para_num)];
}
pthread_mutex_t* tx::trans_op_mutex(const TransCtl* ctl) { return trans_op_lock_of(ctl).native(); }
uint64_t tx::trans_id(const TransCtl* ctl) { return ctl->id; }
int tx::trans_iso_level(const TransCtl* ctl) { return ctl->iso_level; }
uint32_t tx::trans_cmd_no(const TransCtl* ctl) { return ctl->cmd_no; }

// Start-up, before any other thread uses the tables.
void init_trans_mgr(int) QV_NO_THREAD_SAFETY_ANALYSIS {
  trans_para_num = std::clamp(g_cata_parti_num, 1, TRANS_STRIPE_MAX);
  pthread_mutex_init(trans_act_lock.native(), nullptr);
  pthread_mutex_init(&trans_pool_spin, nullptr);
  pthread_mutex_init(&stub_pool_spin, nullptr);
  pthread_mutex_init(&trans_maint_lock, nullptr);
  for (auto& m : trans_hash_lock) pthread_mutex_init(m.native(), nullptr);
  for (auto& m : trans_op_lock) pthread_mutex_init(m.mu.native(), nullptr);
  for (auto& b : trans_hash_tab) b.next = b.prev = &b;
  active_trans_list.next = active_trans_list.prev = &active_trans_list;
  free_trans_list.next = free_trans_list.prev = &free_trans_list;
  free_ctl_num = 0;
  memset(act_trans_masks, 0, sizeof act_trans_masks);
  act_trans_num = 0;
  min_act_trans_id = 0;
  writers_held_by.store(nullptr);
}

void tx::advance_trans_ids_at_start() {
  MutexGuard act(trans_act_lock);
  save_trans_id_base(get_trans_id_base() + 1000);
}

namespace {

// A writer that new writers' hold stops begins as a reader and waits at its
// first change, where a kill or a cancel of the statement reaches it by its
// id; it ends again when the wait fails.
void begin_held_writer(TransCtl* ctl) {
  init_trans(ctl, true);
  try {
    turn_read_write(ctl);
  } catch (...) {
    clean_trans(ctl);
    throw;
  }
  ctl->cmd_read_only = 0;
}

}  // namespace

void init_trans(TransCtl* ctl, bool read_only) {
  QV_ASSERT(!ctl->active);
  bool snapshot = ctl->iso_level != ISO_READ_COMMITTED;
  free_snapshot(ctl);
  if (!read_only && held_from_writing(ctl)) {
    begin_held_writer(ctl);
    return;
  }
  MutexGuard act(trans_act_lock);
  if (!read_only && held_from_writing(ctl)) {
    act.release();  // held meanwhile
    begin_held_writer(ctl);
    return;
  }
  uint64_t id = static_cast<uint64_t>(get_trans_id_base());
  // With nothing active the new transaction is the oldest, even when the
  // counter was raised (start-up, recovery) after the last one ended.
  if (min_act_trans_id == 0 || act_trans_num == 0) {
    min_act_trans_id = id;
  } else if (snapshot && id - min_act_trans_id > TRANS_MAX_SPAN) {
    uint64_t oldest = min_act_trans_id;
    act.release();
    qv_raise(6, err::OLD_TRANS, static_cast<long>(oldest));
    return;
  }
  if (bit_set(id)) {
    uint64_t first = id;
    do ++id;
    while (bit_set(id));
    reg_sys_trace("TRANS_WRAP", "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld",
                  static_cast<long>(first), static_cast<long>(id), static_cast<long>(id - first));
  }
  uint64_t low = snapshot ? min_act_trans_id & ~uint64_t{7} : min_act_trans_id;
  uint8_t* snap = ctl->snap_buf;
  if (snapshot && snapshot_len(low, id) > TRANS_SNAP_INLINE) {
    // Allocated under the mutex: the bits must be copied before any
    // transaction below id can end. The block's own context is a leaf.
    snap = static_cast<uint8_t*>(mc_alloc0(&ctl->mem.head, snapshot_len(low, id)));
  }
  save_trans_id_base(static_cast<int64_t>(id + 1));
  set_bit(id);
  ctl->id = id;
  ctl->first_xpos = ctl->last_xpos = get_redo_put_pos();
  // A writer from the moment it is linked: other_writing_trans_active counts it.
  ctl->read_only = read_only ? 1 : 0;
  QV_ASSERT(!ctl->act_link.next);  // linked twice, the list would loop through the block
  link_front(&active_trans_list, &ctl->act_link);
  ++act_trans_num;
  if (snapshot) copy_snapshot(ctl, snap, low, id);
  else ctl->snap_low = low;
  act.release();

  {
    MutexGuard g(trans_hash_stripe(ctl->id));
    link_front(bucket_of(ctl->id), &ctl->hash_link);
  }

  ctl->snap_high = ctl->id;
  if (ctl->root_node == static_cast<uint16_t>(g_my_node_id)) ctl->root_id = ctl->id;
  ctl->active = 1;
  ctl->read_only = ctl->cmd_read_only = read_only ? 1 : 0;
  ctl->last_undo = ~uint64_t{0};
  ctl->begin_time = ctl->cmd_time = get_sys_time();
  ctl->sp_num = 0;
  {
    MutexGuard g(trans_op_lock_of(ctl));
    free_sp_names(ctl);
  }
  if (!read_only) {
    lock(trans_row_lock_id(ctl->id), LOCK_X, -1);
    write_begin_redo(ctl);
  }
}

void set_trans_iso_level(TransCtl* ctl, int32_t level) {
  bool had = ctl->iso_level != ISO_READ_COMMITTED;
  bool wants = level != ISO_READ_COMMITTED;
  if (!ctl->active || had == wants) {
    ctl->iso_level = level;
    return;
  }
  if (!wants) {
    // The live state decides from now on.
    ctl->iso_level = level;
    return;
  }
  // A snapshot of now: what committed so far is seen, what is still active
  // or begins later is not.
  free_snapshot(ctl);
  MutexGuard act(trans_act_lock);
  uint64_t low = min_act_trans_id & ~uint64_t{7};
  uint64_t high = std::max(static_cast<uint64_t>(get_trans_id_base()) - 1, ctl->id);
  if (high - min_act_trans_id > TRANS_MAX_SPAN) {
    uint64_t oldest = min_act_trans_id;
    act.release();
    qv_raise(6, err::OLD_TRANS, static_cast<long>(oldest));
    return;
  }
  uint8_t* snap = ctl->snap_buf;
  if (snapshot_len(low, high) > TRANS_SNAP_INLINE)
    snap = static_cast<uint8_t*>(mc_alloc0(&ctl->mem.head, snapshot_len(low, high)));
  copy_snapshot(ctl, snap, low, high);
  ctl->snap_high = high;
  ctl->iso_level = level;
}

void begin_trans(bool read_only, bool) {
  TransCtl* ctl = curr_thd()->curr_trans;
  if (ctl->active) {
    if (ctl->read_only > (read_only ? 1 : 0)) turn_read_write(ctl);
    return;
  }
  init_trans(ctl, ctl->iso_level < ISO_REPEATABLE_READ ? read_only : false);
  if (ctl->iso_level == ISO_READ_ONLY) ctl->ro_trans = 1;
  ctl->implicit = 1;
}

void inactive_trans(TransCtl* ctl) {
  {
    MutexGuard g(trans_hash_stripe(ctl->id));
    if (ctl->hash_link.next) unlink(&ctl->hash_link);
  }

  MutexGuard act(trans_act_lock);
  if (bit_set(ctl->id)) {
    clear_bit(ctl->id);
    --act_trans_num;
  }
  if (ctl->act_link.next) unlink(&ctl->act_link);
  if (ctl->id == min_act_trans_id) {
    min_act_trans_id = active_trans_list.prev != &active_trans_list
                           ? ctl_of_act(active_trans_list.prev)->id
                           : static_cast<uint64_t>(get_trans_id_base());
  }
  ctl->active = 0;
  end_count_spans(ctl);
}

uint64_t oldest_trans_but(uint64_t self) {
  MutexGuard act(trans_act_lock);
  // Ids are handed out under the mutex and linked at the front: the list
  // runs from the newest id to the oldest.
  for (MemLink* l = active_trans_list.prev; l != &active_trans_list; l = l->prev)
    if (ctl_of_act(l)->id != self) return ctl_of_act(l)->id;
  return static_cast<uint64_t>(get_trans_id_base());
}

void reset_trans_ctl(TransCtl* ctl) {
  ctl->ro_trans = 0;
  ctl->read_only = 1;
  ctl->cmd_read_only = 0;
  ctl->proxy_dead = 0;
  ctl->id = 0;
  ctl->cmd_no = 0;
  ctl->snap = nullptr;  // a long snapshot goes with the memory reset below
  ctl->snap_len = 0;
  ctl->sp_num = 0;
  ctl->row_nums = nullptr;
  end_count_spans(ctl);
  __atomic_store_n(&ctl->count_xpos, uint64_t{0}, __ATOMIC_SEQ_CST);
  ctl->on_commit = ctl->on_abort = ctl->on_check = ctl->on_cmd_ok = ctl->on_cmd_end = ctl->on_idx_delay = nullptr;
  ctl->on_ended = nullptr;
  ctl->idx_pending = nullptr;
  {
    MutexGuard g(trans_op_lock_of(ctl));
    free_rtrans_stubs(ctl);
    if (ctl->undo) delay_drop_undo(ctl->undo);
    ctl->undo = nullptr;
    free_sp_names(ctl);
    ctl->mem.head.reset(&ctl->mem.head);
    // A proxy's acknowledgement may still arrive: the counters it reads
    // are cleared under the same mutex.
    ctl->ctl_acked = 0;
    ctl->ctl_sent = ctl->want_sync = ctl->done_sync = 0;
    ctl->modi_acked = ctl->modi_sent = 0;
    for (uint64_t& w : ctl->plain_sync) w = 0;
  }
  ctl->ack_err = 0;
  ctl->commit_err_seen = 0;
  ctl->modify_count = 0;
  ctl->inner = nullptr;
  ctl->done_del_idx = 0;
}

void clean_trans(TransCtl* ctl) {
  free_trans_locks(ctl);
  if (ctl->active) inactive_trans(ctl);
  reset_trans_ctl(ctl);
}

void enable_new_trans(bool on) {
  {
    MutexGuard act(trans_act_lock);
    writers_held_by.store(on ? nullptr : curr_thd(), std::memory_order_release);
  }
  if (!on) return;
  std::lock_guard<std::mutex> g(hold_mu);
  hold_cv.notify_all();
}

TransCtl* find_active_trans(uint64_t id) { return find_in_bucket(id); }

TransCtl* tx::get_trans_ctl(uint64_t id) {
  pthread_mutex_t* stripe = stripe_of(id);
  pthread_mutex_lock(stripe);
  TransCtl* ctl = find_in_bucket(id);
  pthread_mutex_unlock(stripe);
  return ctl;
}

uint16_t get_org_trans_info(uint64_t& id, int& sp_num, uint32_t& cmd_no, int& iso_level) {
  pthread_mutex_t* stripe = stripe_of(id);
  pthread_mutex_lock(stripe);
  TransCtl* ctl = find_in_bucket(id);
  uint16_t node = 0;
  if (ctl) {
    node = ctl->root_node;
    sp_num = ctl->sp_num;
    cmd_no = ctl->cmd_no;
    iso_level = ctl->iso_level;
    if (node != static_cast<uint16_t>(g_my_node_id)) id = ctl->root_id;
  }
  pthread_mutex_unlock(stripe);
  return node;
}

int64_t get_trans_min_xpos(int64_t& begin_time) {
  int64_t pos = -1;
  MutexGuard act(trans_act_lock);
  if (active_trans_list.prev != &active_trans_list) {
    TransCtl* oldest = ctl_of_act(active_trans_list.prev);
    pos = static_cast<int64_t>(oldest->first_xpos);
    begin_time = oldest->begin_time;
  }
  return pos;
}

uint64_t commit_count_xpos() {
  uint64_t low = 0;
  MutexGuard act(trans_act_lock);
  for (MemLink* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
    uint64_t p = __atomic_load_n(&ctl_of_act(l)->count_xpos, __ATOMIC_SEQ_CST);
    if (p && (!low || p < low)) low = p;
  }
  return low;
}

bool writing_trans_active() { return other_writing_trans_active(nullptr); }

bool other_writing_trans_active(const TransCtl* self) {
  MutexGuard act(trans_act_lock);
  for (MemLink* l = active_trans_list.next; l != &active_trans_list; l = l->next) {
    const TransCtl* c = ctl_of_act(l);
    // Linked and not read-only: also one that init_trans has not yet
    // marked active.
    if (!c->read_only && c != self) return true;
  }
  return false;
}

namespace {

// Takes the calling thread out of its current transaction's thread list.
Thd* unbind_curr() {
  Thd* thd = curr_thd();
  if (TransCtl* cur = thd->curr_trans) {
    MutexGuard g(trans_op_lock_of(cur));
    if (thd->trans_link.next) dl_remove(&thd->trans_link);
    thd->curr_trans = nullptr;
  }
  return thd;
}

// REQUIRES: the thread bound to none.
void link_thd(Thd* thd, TransCtl* ctl) QV_REQUIRES(trans_op_lock_of(ctl)) {
  dl_push_front(&ctl->thd_list, &thd->trans_link);
  thd->curr_trans = ctl;
}

}  // namespace

void bind_trans(TransCtl* ctl) {
  if (curr_thd()->curr_trans == ctl) return;
  Thd* thd = unbind_curr();
  if (!ctl) return;
  MutexGuard g(trans_op_lock_of(ctl));
  link_thd(thd, ctl);
}

TransAloneLimits trans_alone_limits = TRANS_ALONE_LIMITS;

namespace {

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

struct BoundThd {
  int os_tid;
  WaitState state;
};

// One wait for a block to be free of other threads: its clock, which runs
// only while a thread other than a killer at work holds the block, and the
// one nudge of those threads.
class AloneWait {
 public:
  explicit AloneWait(TransCtl* ctl) : ctl_(ctl), nudge_ms_(trans_alone_limits.nudge_ms) {}

  // Whether the threads found by the last look are to be interrupted now.
  bool nudge_due() const { return !nudged_ && timed_ms_ >= nudge_ms_; }

  // After a look that found `timed` threads to wait for (`woken` of them
  // interrupted): false once the wait is over its limit.
  bool go_on(int timed, const std::vector<BoundThd>& woken) {
    if (!woken.empty()) {
      nudged_ = true;
      uint64_t id = __atomic_load_n(&ctl_->id, __ATOMIC_ACQUIRE);
      reg_sys_trace("TRANS", "id %d,trans %ld: %d bound threads interrupted", static_cast<int>(ctl_->ctl_no),
                    static_cast<long>(id), static_cast<int>(woken.size()));
      for (const BoundThd& b : woken) wake_trans_waiter(b.os_tid, b.state, id);
    }
    int64_t now = mono_ms();
    if (timed > 0 && last_ms_ != 0) timed_ms_ += now - last_ms_;
    last_ms_ = now;
    if (timed > 0 && timed_ms_ >= trans_alone_limits.wait_ms) {
      reg_sys_trace("TRANS", "id %d,trans %ld still bound by %d threads after %d ms, given up",
                    static_cast<int>(ctl_->ctl_no), static_cast<long>(ctl_->id), timed,
                    static_cast<int>(timed_ms_));
      return false;
    }
    if (++rounds_ % 5000 == 0)
      reg_sys_trace("TRANS", "id %d,trans %ld still bound by other threads", static_cast<int>(ctl_->ctl_no),
                    static_cast<long>(ctl_->id));
    usleep(1000);
    return true;
  }

 private:
  TransCtl* ctl_;
  int nudge_ms_;
  bool nudged_ = false;
  int64_t timed_ms_ = 0;
  int64_t last_ms_ = 0;
  int rounds_ = 0;
};

// One look at the threads bound to ctl, under its operation mutex: whether
// one holds it (not self, nor with pass_own a thread whose own block it
// is); how many of those the wait is timed for (not a killer at work);
// with `nudge`, those are interrupted and their waits go to `woken`.
bool look_bound(TransCtl* ctl, const Thd* self, bool pass_own, bool nudge, int* timed, std::vector<BoundThd>* woken)
    QV_REQUIRES(trans_op_lock_of(ctl)) {
  bool held = false;
  *timed = 0;
  for (ThdLink* l = ctl->thd_list.next; l != &ctl->thd_list; l = l->next) {
    Thd* t = reinterpret_cast<Thd*>(reinterpret_cast<char*>(l) - offsetof(Thd, trans_link));
    if (t == self || (pass_own && t->own_trans == ctl)) continue;
    held = true;
    if (t == ctl->killer) continue;
    ++*timed;
    if (!nudge) continue;
    __atomic_store_n(&t->intr_code, INTR_KILLED, __ATOMIC_RELEASE);
    woken->push_back({t->os_tid, wait_state_of(t)});
  }
  return held;
}

// Waits, bounded, until no thread but self (see look_bound) holds ctl; with
// `link` self is linked to ctl under the same mutex as the last look.
bool wait_alone(TransCtl* ctl, Thd* self, bool pass_own, bool link) {
  AloneWait wait(ctl);
  for (;;) {
    int timed = 0;
    std::vector<BoundThd> woken;
    {
      MutexGuard g(trans_op_lock_of(ctl));
      if (!look_bound(ctl, self, pass_own, wait.nudge_due(), &timed, &woken)) {
        if (link) link_thd(self, ctl);
        return true;
      }
    }
    if (!wait.go_on(timed, woken)) return false;
  }
}

}  // namespace

bool bind_trans_alone(TransCtl* ctl) {
  if (curr_thd()->curr_trans == ctl) return true;
  // The look and the link under one mutex: a killer binds under it too.
  return wait_alone(ctl, unbind_curr(), false, true);
}

bool try_bind_trans_alone(TransCtl* ctl) {
  Thd* thd = curr_thd();
  TransCtl* saved = thd->curr_trans;
  const bool had = saved == ctl;
  if (!had) unbind_curr();
  {
    MutexGuard g(trans_op_lock_of(ctl));
    ThdLink* first = ctl->thd_list.next;
    bool alone = had ? first == &thd->trans_link && first->next == &ctl->thd_list : dl_empty(&ctl->thd_list);
    if (alone) {
      if (!had) link_thd(thd, ctl);
      return true;
    }
  }
  if (!had) bind_trans(saved);
  return false;
}

bool wait_trans_unbound(TransCtl* ctl, bool pass_own) { return wait_alone(ctl, curr_thd(), pass_own, false); }

bool tx::trans_sees(const TransCtl* reader, uint64_t writer) {
  if (writer == reader->id) return true;
  if (reader->iso_level != ISO_READ_COMMITTED) {
    if (writer < reader->snap_low) return true;
    if (writer > reader->snap_high) return false;
    uint32_t k = static_cast<uint32_t>(writer - (reader->snap_low & ~uint64_t{7})) >> 3;
    return k >= reader->snap_len || !(reader->snap[k] & mask_bit(writer));
  }
  if (!bit_set(writer)) return true;
  pthread_mutex_t* stripe = stripe_of(writer);
  pthread_mutex_lock(stripe);
  bool active = find_in_bucket(writer) != nullptr;
  pthread_mutex_unlock(stripe);
  return !active;
}

int sys_trans_rows_maker(MemCtx* mem, SysTransRow** rows) {
  *rows = nullptr;
  int n = 0, cap = 0;
  MutexGuard g(trans_act_lock);
  for (MemLink* l = active_trans_list.prev; l != &active_trans_list; l = l->prev) {
    TransCtl* c = ctl_of_act(l);
    if (!c->active) continue;
    if (n == cap) {
      cap = cap ? cap * 2 : 16;
      *rows = static_cast<SysTransRow*>(mc_realloc(mem, *rows, sizeof(SysTransRow) * cap));
    }
    SysTransRow& r = (*rows)[n++];
    r = SysTransRow{};
    r.node_id = g_my_node_id;
    r.tran_id = static_cast<int64_t>(c->id);
    r.start_t = c->begin_time * 1000000;
    {
      MutexGuard g(trans_op_lock_of(c));
      size_t len = 0;
      for (TransStub* s = c->stubs; s; s = s->next) {
        char piece[16];
        int k = snprintf(piece, sizeof piece, s->next ? "%d," : "%d", s->node);
        if (len + k > 249) continue;  // a later, shorter one may still fit
        memcpy(r.rstubs + len, piece, k);
        len += k;
      }
      r.rstubs[len] = '\0';
      r.want_sync = c->want_sync;
      r.done_sync = c->done_sync;
    }
    r.is_proxy = c->root_node != static_cast<uint16_t>(g_my_node_id);
    r.r_node = c->root_node;
    r.r_transid = static_cast<int64_t>(c->root_id);
    r.done_del_idx = c->done_del_idx;
    r.modify_count = c->modify_count;
    r.curr_cid = static_cast<int32_t>(c->cmd_no);
  }
  return n;
}
