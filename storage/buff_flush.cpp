// Flushers, the pacing thread and store preloading over the cache's groups.
// A buffer taken by one flusher is clean and off the dirty list, so flushers
// running at the same time skip each other's buffers.
#include "storage/buff_flush.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thread.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_internal.h"
#include "storage/datafile.h"
#include "storage/dblwr.h"
#include "storage/io_fault.h"
#include "storage/media_error.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"

namespace {

std::atomic<bool> maint_stop{false}, maint_stopped{false};

Buffer* from_dirty(BufLink* l) {
  return reinterpret_cast<Buffer*>(reinterpret_cast<char*>(l) - offsetof(Buffer, dirty_link));
}

// Writes one dirty buffer for a flusher (g locked; may unlock and relock).
// wait_x: wait for an X holder first (the pacing thread's stop path does not).
// False when b was left as it was, g locked throughout.
bool flush_one(BuffGrp* g, Buffer* b, const char* who, bool wait_x) {
  if (take_write_hold(b)) {
    start_write(g, b);
    return true;
  }
  if (!wait_x) return false;
  // Held X: queue behind the holder. An X hold may be released without the
  // mutex, so the wait is set up by the swap that finds it held (try_hold),
  // which grants at once when the holder went meanwhile.
  if (!try_hold(g, b, LOCK_S)) {
    wait_latch(g, b, LOCK_S);
    pthread_mutex_lock(&g->mutex);
  }
  if (b->state & BS_DIRTY) {
    start_write(g, b);  // the granted hold is the write's
  } else {
    Wakeups wk;
    release_hold(g, b, buff_cls(b), wk);
    if (wk.n > 0) {
      pthread_mutex_unlock(&g->mutex);
      reg_sys_trace(who, "flush buff wakeup thd space_id:%d,blk_sn:%d,state:%d,ref:%d", b->space_id,
                    b->blk_no, b->state, buff_holders(b));
      wk.post();
      pthread_mutex_lock(&g->mutex);
    }
  }
  return true;
}

// Buffers taken for writing (each off its dirty list, held for its write),
// written in runs of consecutive blocks of one datafile.
constexpr int BATCH_PER_GROUP = 64;

struct WriteBatch {
  std::vector<Buffer*> bufs;
  WbClaim claim;  // open from the first buffer taken until all are written

  // Sorts by block and writes in sets of DW_MAX_RUN: each set's
  // double-write entries share one sync, and its runs of consecutive blocks
  // go in one write each. The batch is empty after.
  void write() {
    std::sort(bufs.begin(), bufs.end(), [](const Buffer* a, const Buffer* b) {
      return a->space_id != b->space_id ? a->space_id < b->space_id : a->blk_no < b->blk_no;
    });
    for (size_t k = 0; k < bufs.size(); k += DW_MAX_RUN)
      write_buffs(&bufs[k], static_cast<int>(std::min(bufs.size() - k, size_t{DW_MAX_RUN})), false);
    bufs.clear();
    close_wb_claim(claim);
  }
};

// Takes b (g locked, not held X) for the batch: as start_write, without the write.
void take_for_batch(BuffGrp* g, Buffer* b, WriteBatch& batch) {
  open_wb_claim(batch.claim);
  forget_dirty(g, b);
  b->state |= BS_WRITING;
  g->writes++;
  batch.bufs.push_back(b);
}

// The buffers at the heads of the dirty lists that keep(buffer) takes.
template <class Keep>
int64_t count_kept(Keep& keep) {
  int64_t n = 0;
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    for (BufLink* l = g->dirty_list.next; l != &g->dirty_list && keep(from_dirty(l)); l = l->next) n++;
    pthread_mutex_unlock(&g->mutex);
  }
  return n;
}

// The slowest pace: a flush with little to write is not drawn out.
constexpr double PACE_MIN_BYTES_PER_SEC = 16.0 * QV_MB;

// A paced flusher's stop after writing done of the total buffers it began
// with at t0 (mono_ns).
void keep_pace(const FlushPace& pace, int64_t done, int64_t total, int64_t t0) {
  start_spaces_writeback();
  if (total <= 0) return;
  double floor_ns = static_cast<double>(total) * g_blk_size / PACE_MIN_BYTES_PER_SEC * 1e9;
  for (;;) {
    double due = std::max(pace.due(pace.arg), static_cast<double>(mono_ns() - t0) / floor_ns);
    if (due >= 1.0 || static_cast<double>(done) / static_cast<double>(total) <= due) return;
    usleep(10000);
  }
}

// Writes the oldest dirty buffers of every group while keep(buffer) holds:
// each round takes up to BATCH_PER_GROUP of every group, then writes them in
// runs. Before waiting for an X holder the batch is written, so that the
// holder never waits for a write this flusher has not issued; the wait
// itself comes with the mutex held since the buffer was found. With pace,
// the batch is written every PACE_STEP buffers and the flusher keeps pace.
template <class Keep>
int flush_groups(const char* who, bool wait_x, Keep keep, const FlushPace* pace = nullptr) {
  int n = 0;
  int64_t t0 = mono_ns();
  int64_t total = pace ? count_kept(keep) : 0;
  // A write refused for its redo puts its buffer back at the end of the
  // list: the buffers there at the start are each taken once at most.
  std::vector<int> budget(static_cast<size_t>(buff_grp_num), -1);  // -1: not yet visited
  std::vector<char> done(static_cast<size_t>(buff_grp_num), 0);
  WriteBatch batch;
  batch.bufs.reserve(static_cast<size_t>(buff_grp_num) * BATCH_PER_GROUP);
  for (bool left = true; left;) {
    left = false;
    for (int i = 0; i < buff_grp_num; i++) {
      if (done[i]) continue;
      BuffGrp* g = &buff_grps[i];
      pthread_mutex_lock(&g->mutex);
      int& left_here = budget[i];
      if (left_here < 0) left_here = g->dirty;
      int taken = 0;
      BufLink* l = g->dirty_list.next;
      while (l != &g->dirty_list && left_here > 0 && taken < BATCH_PER_GROUP) {
        Buffer* b = from_dirty(l);
        if (!keep(b)) {
          l = &g->dirty_list;
          break;
        }
        BufLink* next = l->next;
        if (take_write_hold(b)) {
          take_for_batch(g, b, batch);
          taken++;
          l = next;
        } else if (!wait_x) {
          l = next;  // held X: left to its holder
          continue;
        } else if (!batch.bufs.empty()) {
          // b may be gone once the mutex is released: found again, if
          // still dirty, from the head.
          pthread_mutex_unlock(&g->mutex);
          batch.write();
          pthread_mutex_lock(&g->mutex);
          l = g->dirty_list.next;
          continue;
        } else {
          flush_one(g, b, who, true);
          taken++;
          l = g->dirty_list.next;  // the mutex was released: from the head again
        }
        n++;
        left_here--;
      }
      if (l == &g->dirty_list || left_here <= 0) done[i] = 1;
      else left = true;
      pthread_mutex_unlock(&g->mutex);
      if (pace && batch.bufs.size() >= static_cast<size_t>(PACE_STEP)) {
        batch.write();
        keep_pace(*pace, n, total, t0);
      }
    }
    batch.write();
    if (pace && left) keep_pace(*pace, n, total, t0);
  }
  return n;
}

// The dirty buffers of blocks [first, first + n) of a space.
void flush_range(int space, int first, int n, const char* who) {
  WriteBatch batch;
  for (int i = first; i < first + n; i++) {
    uint32_t bucket;
    BuffGrp* g = buff_group(space, i, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer* b = find_buff(g, bucket, space, i);
    if (b && (b->state & BS_DIRTY)) {
      if (take_write_hold(b)) {
        take_for_batch(g, b, batch);
      } else {
        // Held X: the batch goes first (see flush_groups), then b is found
        // again and waited for.
        pthread_mutex_unlock(&g->mutex);
        batch.write();
        pthread_mutex_lock(&g->mutex);
        b = find_buff(g, bucket, space, i);
        if (b && (b->state & BS_DIRTY)) flush_one(g, b, who, true);
      }
    }
    pthread_mutex_unlock(&g->mutex);
    if (batch.bufs.size() >= static_cast<size_t>(DW_MAX_RUN)) batch.write();
  }
  batch.write();
}

int64_t age_limit() { return int64_t{g_checkpoint_delay} * 60000 - 30000; }

}  // namespace

namespace {

bool flush_upto(uint32_t tick, const FlushPace* pace) {
  flush_groups(
      "flush_buffs", true, [tick](Buffer* b) { return static_cast<int32_t>(b->tick - tick) <= 0; }, pace);
  wait_wb_finish();
  // A block whose write failed may sit behind younger ones: after a failure
  // every dirty block is tried, so that none is left for its age alone.
  if (failed_write_buffs() > 0) {
    flush_groups("flush_buffs", true, [](Buffer*) { return true; });
    wait_wb_finish();
  }
  bool synced = flush_all_spaces();
  return synced && failed_write_buffs() == 0;
}

}  // namespace

bool flush_buffs(uint32_t tick) { return flush_upto(tick, nullptr); }

bool flush_buffs_paced(uint32_t tick, const FlushPace& pace) { return flush_upto(tick, &pace); }

bool flush_all_buffs() {
  flush_groups("flush_all_buffs", true, [](Buffer*) { return true; });
  wait_wb_finish();
  bool synced = flush_all_spaces();
  return synced && failed_write_buffs() == 0;
}

bool flush_space_buffs(Tablespace* ts) {
  flush_range(ts->space_id, 0, blks_per_chunk() * ts->chunk_num, "flush_space_buffs");
  wait_wb_finish();
  bool synced = sync_space_files(ts);
  return synced && failed_write_buffs() == 0;
}

bool data_writes_settled() { return failed_write_buffs() == 0 && !any_sync_failed() && !media_failed_in_run(); }

bool flush_store_buffs(int space, int chunk_no) {
  int first = chunk_no * blks_per_chunk();
  flush_range(space, first, blks_per_chunk(), "flush_store_buffs");
  wait_wb_finish();
  // A block whose write failed is dirty again.
  bool clean = true;
  for (int i = first; i < first + blks_per_chunk() && clean; i++) {
    uint32_t bucket;
    BuffGrp* g = buff_group(space, i, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer* b = find_buff(g, bucket, space, i);
    clean = !b || !(b->state & BS_DIRTY);
    pthread_mutex_unlock(&g->mutex);
  }
  return clean;
}

int buff_maint_pass() {
  Thd* t = curr_thd();
  if (t) {
    t->loop_num++;
    set_wait_state(t, WAIT_RUNNING);
  }
  // Ages are signed like flush_buffs' ticks: a buffer dirtied after the clock
  // was read here is young, not 2^32 ms old.
  uint32_t now = sys_clock;
  int64_t limit = age_limit();
  return flush_groups("buff_maint_daem", true,
                      [now, limit](Buffer* b) { return static_cast<int32_t>(now - b->tick) > limit; });
}

void buff_maint_daem() {
  maint_stopped = false;
  Thd* t = curr_thd();
  while (!maint_stop) {
    uint64_t failed = __atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED);
    if (buff_maint_pass() > 0 && __atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED) == failed) continue;
    if (t) set_wait_state(t, WAIT_SLEEPING);
    // Blocks whose writes fail come back to the head of their lists: they
    // are tried again after a pause, not in a loop against the disk.
    usleep(__atomic_load_n(&disk_w_failed, __ATOMIC_RELAXED) != failed ? 1000000 : 100000);
  }
  flush_groups("buff_maint_daem", false, [](Buffer*) { return true; });
  wait_wb_finish();
  flush_all_spaces();
  maint_stopped = true;
}

void stop_buff_thds() {
  maint_stop = true;
  while (!maint_stopped) usleep(10000);
  buff_mem_stop = true;
  sem_post(&buff_mem_sema);
  while (!buff_mem_stopped) usleep(10000);
}

void load_store_buffs(int space, int first_blk, int used_blks, uint32_t store_no) {
  int batch = static_cast<int>(QV_MB / g_blk_size);
  int chunk_end = first_blk + blks_per_chunk();
  char* stage = static_cast<char*>(mc_alloc(curr_mem(), QV_MB));
  Buffer** claimed = static_cast<Buffer**>(mc_alloc0(curr_mem(), sizeof(Buffer*) * batch));
  for (int start = first_blk; start < first_blk + used_blks; start += batch) {
    int n = std::min(batch, chunk_end - start);
    int first_claimed = -1;
    for (int k = 0; k < n; k++) {
      claimed[k] = nullptr;
      uint32_t bucket;
      BuffGrp* g = buff_group(space, start + k, &bucket);
      pthread_mutex_lock(&g->mutex);
      Buffer* b = find_buff(g, bucket, space, start + k);
      if (b) {
        lru_relink(g, b, REUSE_LATER);
      } else {
        b = alloc_free_buff(g, bucket, space, start + k);
        set_hold(b, LOCK_X, 1);
        g->reads++;
        claimed[k] = b;
        if (first_claimed < 0) first_claimed = k;
      }
      pthread_mutex_unlock(&g->mutex);
    }
    if (first_claimed < 0) continue;
    int len = (n - first_claimed) * g_blk_size;
    bool ok = read_blk(space, start + first_claimed, stage, len);
    for (int k = first_claimed; k < n; k++) {
      Buffer* b = claimed[k];
      if (!b) continue;
      if (!ok) {
        uint32_t bucket;
        BuffGrp* g = buff_group(space, start + k, &bucket);
        Wakeups wk;
        pthread_mutex_lock(&g->mutex);
        fail_load(g, b, wk);
        pthread_mutex_unlock(&g->mutex);
        wk.post();
        continue;
      }
      memcpy(b->block, stage + static_cast<int64_t>(k - first_claimed) * g_blk_size, g_blk_size);
      if (blk_bytes(b->block)[BLK_KEYNO] != 0) decrypt_blk(b->block);
      nochk_unlock_buff(b, REUSE_FIRST);
    }
    if (!ok) {
      mc_free(stage);
      mc_free(claimed);
      // The global-store number is not known at this level yet.
      report_store_error(0, store_no, static_cast<int16_t>(start + first_claimed));
      qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, store_no, start + first_claimed);
    }
  }
  mc_free(stage);
  mc_free(claimed);
}
