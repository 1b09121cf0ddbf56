// The checkpoint ring and the periodic and forced checkpoints. All of it runs
// under chkpt_op_lock, flushes included, so checkpoints of a node never
// overlap and the ring changes in one thread at a time.
#include "trans/checkpoint.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "server/config.h"
#include "server/thread.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/clock.h"
#include "server/mutex_guard.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/media_error.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_drop.h"
#include "storage/redo_ctl.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"

CheckpointStats g_ckpt_stats;

namespace {

pthread_mutex_t chkpt_op_lock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by chkpt_op_lock.
ChkptCtl chkpt_ctls[CHKPT_RING];
uint32_t min_chk_no = 1, max_chk_no = 1;
uint64_t chkpt_hold;  // 0: none
// Where the last checkpoint put the recovery start as far as redo space is
// concerned; the saved one stays behind it while changes it passed are not
// in the datafiles (their redo is kept from the saved start on).
std::atomic<uint64_t> space_start{0};
// The recovery start an early request was made at (redo writer only), and
// whether that request is still to be served.
std::atomic<uint64_t> early_asked_at{UINT64_MAX};
std::atomic<bool> early_pending{false};

ChkptCtl& rec(uint32_t n) { return chkpt_ctls[n % CHKPT_RING]; }

// Forced checkpoints waiting or running: a paced one under way writes flat
// out meanwhile.
std::atomic<int> hurry_asks{0};

struct HurryAsk {
  HurryAsk() { hurry_asks++; }
  ~HurryAsk() { hurry_asks--; }
  HurryAsk(const HurryAsk&) = delete;
  HurryAsk& operator=(const HurryAsk&) = delete;
};

// A periodic or early checkpoint spreads its writes so that commits do not
// queue behind them at the disk. It is due by CKPT_PACE_SHARE of the time to
// the next periodic checkpoint, or once the redo written since it began
// reaches CKPT_PACE_SHARE of the room left before the barrier, whichever
// comes first; at once while a forced checkpoint waits or the barrier is up.
constexpr double CKPT_PACE_SHARE = 0.5;
constexpr int64_t CKPT_PERIOD_NS = 60'000'000'000;

struct PaceClock {
  int64_t t0;
  uint64_t put0;
  uint64_t room;  // redo bytes it may take
};

double pace_due(void* arg) {
  const PaceClock* p = static_cast<const PaceClock*>(arg);
  if (hurry_asks.load() > 0 || xlog_barriar.load(std::memory_order_relaxed)) return 1.0;
  double by_time = static_cast<double>(mono_ns() - p->t0) / (CKPT_PACE_SHARE * CKPT_PERIOD_NS);
  uint64_t put = get_redo_put_pos();
  double by_redo = p->room == 0 ? 1.0 : static_cast<double>(put > p->put0 ? put - p->put0 : 0) / p->room;
  return std::max(by_time, by_redo);
}

void apply(uint32_t n, uint64_t& pos, uint32_t& clock) {
  ChkptCtl& r = rec(n);
  if (r.xpos > pos) pos = r.xpos;
  if (r.clock > clock) clock = r.clock;
  memset(&r, 0, sizeof r);
}

// The oldest open transaction's first position and clock; false when none.
// Its begin time is in whole seconds: the clock is the end of that second,
// so that a block first changed earlier in it, whose change lies before the
// position, is flushed with the others.
bool oldest_trans(uint64_t& pos, uint32_t& clock) {
  int64_t begin = 0;
  int64_t p = get_trans_min_xpos(begin);
  if (p < 0) return false;
  pos = static_cast<uint64_t>(p);
  clock = static_cast<uint32_t>((begin + 1) * 1000);
  return true;
}

void write_checkpoint(uint64_t pos, uint32_t clock, bool forced, bool paced) {
  if (chkpt_hold && pos > chkpt_hold) pos = chkpt_hold;
  // Not past the row-count records of a commit whose commit record is not
  // registered yet: the saved counts hold them.
  if (uint64_t span = commit_count_xpos(); span && pos > span) pos = span;
  // Also at or below the start redo space counts from: the flush may find
  // the unwritten blocks written (or dropped with an offline space) and
  // the saved start catch up.
  if (pos <= ctl_redo_start()) {
    // The start-up's recovery may have saved the start past the files an
    // earlier run kept.
    if (!redo_kept()) end_redo_keep();
    return;
  }
  if (forced) {
    reg_sys_event("CKPT", "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d",
                  static_cast<long>(pos), clock, min_chk_no, max_chk_no);
  } else {
    reg_sys_event("CKPT1", "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d",
                  static_cast<long>(pos), clock, min_chk_no, max_chk_no);
  }
  // Store LSN counters raised since their last save go to their blocks, and
  // those blocks are written first whatever their age, so no block reaches
  // disk with an LSN above its store's saved counter. The redo flush first keeps
  // the write-ahead rule cheap.
  int64_t t0 = mono_ns();
  save_dirty_stores();
  flush_redo_log(0);
  // The second flush answers for both: it counts every block left unwritten
  // and every failed sync of the run.
  if (sys_space) flush_space_buffs(sys_space);
  bool written;
  if (paced) {
    uint64_t put = get_redo_put_pos(), barrier = redo_space_start() + x_file_size * 4 / 3;
    PaceClock pc{mono_ns(), put, barrier > put ? static_cast<uint64_t>((barrier - put) * CKPT_PACE_SHARE) : 0};
    written = flush_buffs_paced(clock, FlushPace{pace_due, &pc});
  } else {
    written = flush_buffs(clock);
  }
  // A block whose write failed is still dirty, a sync failed or a space went
  // offline: those changes are only in the log, so the saved recovery start
  // stays where it is, and the log from there is kept while the checkpoint
  // moves on for the rest, so that the log does not fill and stop the
  // spaces in service. Failed blocks of spaces in service are said with
  // 1300; an offline space is the media error's to say.
  if (!written || media_failed_in_run()) {
    bool kept = keep_redo_from(ctl_redo_start());
    if (kept) {
      space_start = pos;
      redo_start_moved();
      g_ckpt_stats.kept++;
    }
    if (!written || !kept) {
      g_ckpt_stats.failed++;
      reg_sys_event("CKPT", "SYSTEM", "",
                    "Checkpoint(%ld) failed: datafile writes or syncs failed (%ld blocks unwritten, %s); recovery start "
                    "kept at %ld%s",
                    static_cast<long>(pos), static_cast<long>(failed_write_buffs()),
                    any_sync_failed() ? "a sync failed" : "no sync failed", static_cast<long>(ctl_redo_start()),
                    kept ? " with the redo from there" : "");
      qv_raise(ERR_ERROR, err::CKPT_FAILED);
    }
    reg_sys_event("CKPT", "SYSTEM", "",
                  "Checkpoint(%ld) for the spaces in service; recovery start kept at %ld with the redo from there for "
                  "an offline space",
                  static_cast<long>(pos), static_cast<long>(ctl_redo_start()));
    g_ckpt_stats.write_ns += mono_ns() - t0;
    return;
  }
  ctl_set_redo_start(pos);
  save_ctl();
  space_start = pos;
  redo_start_moved();
  end_redo_keep();
  g_ckpt_stats.written++;
  g_ckpt_stats.write_ns += mono_ns() - t0;
  // Released only now: a store dropped behind the saved start has no record
  // left that a replay could apply to the store that reuses its number.
  free_droped_stores(false);
}

}  // namespace

void init_checkpoint() {
  MutexGuard l(&chkpt_op_lock);
  memset(chkpt_ctls, 0, sizeof chkpt_ctls);
  min_chk_no = max_chk_no = 1;
  chkpt_hold = 0;
  space_start = 0;
  early_asked_at = UINT64_MAX;
  early_pending = false;
  // The redo writer asks for this when its barrier goes up: block changes
  // wait until the recovery start moves, so the request is served by the
  // maintenance thread's next round, not by the periodic checkpoint a
  // minute later.
  // The early request (payload byte 1) comes before the barrier, so that
  // writers normally never meet it.
  g_event_hooks.handlers[EV_XLOG_REWIND] = [](const Event* ev) {
    switch (ev->payload[0]) {
      case CKPT_ASK_EARLY: return early_checkpoint();
      case CKPT_ASK_DROPS: return drops_checkpoint();
      default: return forcibly_checkpoint(false);
    }
  };
}

uint32_t get_min_chk_no() { return __atomic_load_n(&min_chk_no, __ATOMIC_RELAXED); }
uint32_t checkpoint_max_no() { return __atomic_load_n(&max_chk_no, __ATOMIC_RELAXED); }

uint64_t redo_space_start() {
  uint64_t saved = ctl_redo_start(), moved = space_start.load(std::memory_order_relaxed);
  return moved > saved ? moved : saved;
}

void hold_checkpoint_at(uint64_t pos) {
  MutexGuard l(&chkpt_op_lock);
  chkpt_hold = pos;
}

void smoothly_checkpoint() {
  MutexGuard l(&chkpt_op_lock);
  uint32_t now = static_cast<uint32_t>(sys_time.load() / 60);
  uint64_t pos = redo_space_start();
  uint64_t put = get_redo_put_pos();
  uint32_t clock = 0;
  while (min_chk_no < max_chk_no && now >= static_cast<uint32_t>(g_checkpoint_delay) + rec(min_chk_no).minute)
    apply(min_chk_no++, pos, clock);
  if (max_chk_no - min_chk_no >= 2) {
    uint64_t step = rec(max_chk_no - 1).xpos - rec(max_chk_no - 2).xpos;
    while (min_chk_no < max_chk_no && put + step > pos + x_file_size) apply(min_chk_no++, pos, clock);
  }
  if (pos > redo_space_start()) write_checkpoint(pos, clock, false, true);
  // A full ring (a delay of 120 minutes or more): the oldest record is
  // applied rather than overwritten, keeping the recovery start behind it.
  if (max_chk_no - min_chk_no >= CHKPT_RING) {
    uint64_t p = redo_space_start();
    uint32_t c = 0;
    apply(min_chk_no++, p, c);
    write_checkpoint(p, c, false, true);
  }
  ChkptCtl& r = rec(max_chk_no);
  uint64_t tpos;
  uint32_t tclock;
  if (!g_use_undo_space && oldest_trans(tpos, tclock)) {
    r.xpos = tpos;
    r.clock = tclock;
  } else {
    r.xpos = g_use_undo_space ? get_redo_put_pos() : put;
    r.clock = sys_clock.load() + 50;
  }
  r.minute = static_cast<uint32_t>(sys_time.load() / 60);
  ++max_chk_no;
}

__attribute__((weak)) void kill_old_transs(uint64_t) {}

void forcibly_checkpoint(bool now) {
  HurryAsk hurry;
  MutexGuard l(&chkpt_op_lock);
  uint64_t put = get_redo_put_pos();
  uint64_t pos, limit;
  uint32_t clock = 0;
  if (now) {
    if (g_use_undo_space || !oldest_trans(pos, clock)) {
      pos = put;
      clock = sys_clock.load();
    }
    while (min_chk_no < max_chk_no) memset(&rec(min_chk_no++), 0, sizeof(ChkptCtl));
    limit = pos + x_file_size;
  } else {
    pos = redo_space_start();
    limit = pos + x_file_size;
    if (min_chk_no < max_chk_no) {
      apply(min_chk_no++, pos, clock);
      limit = pos + x_file_size;
      for (;;) {
        if (put < limit) {
          if (min_chk_no < max_chk_no) {
            apply(min_chk_no++, pos, clock);
            limit = pos + x_file_size;
          }
          break;
        }
        if (min_chk_no >= max_chk_no) break;
        apply(min_chk_no++, pos, clock);
        limit = pos + x_file_size;
      }
    }
  }
  if (limit < put) {
    if (g_use_undo_space) {
      pos = put;
      clock = sys_clock.load();
    } else {
      auto take = [&] {
        uint32_t c;
        if (!oldest_trans(pos, c)) {
          pos = put;
          c = sys_clock.load();
        }
        if (!now) clock = c;
      };
      take();
      if (pos + x_file_size < put) {
        kill_old_transs(put - (x_file_size / 4) * 3);
        take();
      }
    }
  }
  write_checkpoint(pos, clock, true, false);
}

void note_redo_fill(uint64_t start, uint64_t put) {
  uint64_t fill = put > start ? put - start : 0;
  if (fill > g_ckpt_stats.peak_fill.load(std::memory_order_relaxed)) g_ckpt_stats.peak_fill = fill;
  if (fill <= x_file_size / CKPT_EARLY_DEN * CKPT_EARLY_NUM || early_asked_at == start) return;
  early_asked_at = start;
  early_pending = true;
  g_ckpt_stats.early_asked++;
  report_checkpoint_due();
}

bool early_checkpoint_wanted() { return early_pending.load(); }

namespace {

// A checkpoint up to the current end of the log (or the oldest open
// transaction's first record without undo spaces), taking the ring records
// it passes. Caller holds chkpt_op_lock.
void checkpoint_to_now(bool paced) {
  uint64_t pos;
  uint32_t clock;
  if (g_use_undo_space || !oldest_trans(pos, clock)) {
    pos = get_redo_put_pos();
    clock = sys_clock.load();
  }
  uint32_t c = clock;  // records passed add their clocks
  while (min_chk_no < max_chk_no && rec(min_chk_no).xpos <= pos) apply(min_chk_no++, pos, c);
  write_checkpoint(pos, c, true, paced);
}

}  // namespace

void early_checkpoint() {
  MutexGuard l(&chkpt_op_lock);
  if (!early_pending.exchange(false)) return;
  checkpoint_to_now(true);
  g_ckpt_stats.early_done++;
}

// Not paced: a pass over few dirty blocks that frees space the next
// creations wait for.
void drops_checkpoint() {
  MutexGuard l(&chkpt_op_lock);
  checkpoint_to_now(false);
}

void sys_checkpoint() { forcibly_checkpoint(true); }
