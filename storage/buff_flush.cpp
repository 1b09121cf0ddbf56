// Flushers, the pacing thread and store preloading over the cache's groups.
// A buffer taken by one flusher is clean and off the dirty list, so flushers
// running at the same time skip each other's buffers.
#include "storage/buff_flush.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_internal.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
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

// Writes the oldest dirty buffers of every group while keep(buffer) holds.
template <class Keep>
int flush_groups(const char* who, bool wait_x, Keep keep) {
  int n = 0;
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp* g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    // A write refused for its redo puts its buffer back at the end of the
    // list: the buffers there at the start are each taken once at most.
    int budget = g->dirty;
    BufLink* l = g->dirty_list.next;
    while (l != &g->dirty_list && budget > 0) {
      Buffer* b = from_dirty(l);
      if (!keep(b)) break;
      if (!flush_one(g, b, who, wait_x)) {
        l = l->next;  // held X: left to its holder
        continue;
      }
      n++;
      budget--;
      l = g->dirty_list.next;
    }
    pthread_mutex_unlock(&g->mutex);
  }
  return n;
}

// The dirty buffers of blocks [first, first + n) of a space.
void flush_range(int space, int first, int n, const char* who) {
  for (int i = first; i < first + n; i++) {
    uint32_t bucket;
    BuffGrp* g = buff_group(space, i, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer* b = find_buff(g, bucket, space, i);
    if (b && (b->state & BS_DIRTY)) flush_one(g, b, who, true);
    pthread_mutex_unlock(&g->mutex);
  }
}

int64_t age_limit() { return int64_t{g_checkpoint_delay} * 60000 - 30000; }

}  // namespace

void flush_buffs(uint32_t tick) {
  flush_groups("flush_buffs", true,
               [tick](Buffer* b) { return static_cast<int32_t>(b->tick - tick) <= 0; });
  wait_wb_finish();
  flush_all_spaces();
}

void flush_all_buffs() {
  flush_groups("flush_all_buffs", true, [](Buffer*) { return true; });
  wait_wb_finish();
  flush_all_spaces();
}

void flush_space_buffs(Tablespace* ts) {
  flush_range(ts->space_id, 0, blks_per_chunk() * ts->chunk_num, "flush_space_buffs");
  wait_wb_finish();
  for (DataFile* f = ts->datafiles; f; f = f->next) qv_fdatasync(f->fd);
}

void flush_store_buffs(int space, int chunk_no) {
  flush_range(space, chunk_no * blks_per_chunk(), blks_per_chunk(), "flush_store_buffs");
  wait_wb_finish();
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
    if (buff_maint_pass() > 0) continue;
    if (t) set_wait_state(t, WAIT_SLEEPING);
    usleep(10000);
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
