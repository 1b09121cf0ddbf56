#include "storage/media_error.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <unordered_set>

#include "server/boot.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mutex_guard.h"
#include "storage/datafile.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/wal.h"

namespace {

// Spaces and stores failed in this run; raised with every mark, so that the
// latch path pays one load while nothing failed.
std::atomic<int32_t> failures{0};
pthread_mutex_t failed_lock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_set<uint32_t> failed_stores;  // under failed_lock
std::unordered_set<uint64_t> reported_copies;  // (global store, store) traced; under failed_lock

// Name of a space, copied under space_cata_lock; false when absent.
bool space_name(int space, char* out, size_t n, uint32_t* kind) {
  MutexGuard l(&space_cata_lock);
  Tablespace* ts = all_spaces[space];
  if (!ts) return false;
  snprintf(out, n, "%s", ts->name ? ts->name : "");
  *kind = ts->kind;
  return true;
}

[[noreturn]] void end_for_sys_space(const char* name) {
  reg_sys_event("MEDIA_ERR", "SYSTEM", name, "System tablespace %s cannot be read or written: the server stops.", name);
  sys_exit(3);
}

// Called by the thread whose transfer failed, which may hold the tablespace
// catalog lock: reads the table as the block transfers do, without it.
int locate_block_file(int space, int block, const char** path) {
  if (space <= 0 || space >= MAX_SPACE_NUM || block < 0) return -1;
  Tablespace* ts = all_spaces[space];
  if (!ts || ts->media_error) return -1;
  for (DataFile* f = ts->datafiles; f; f = f->next) {
    if (block < f->blk_num) {
      *path = f->path;
      return 0;
    }
    block -= f->blk_num;
  }
  return -1;
}

}  // namespace

void on_space_error_batch(int space, int block) {
  (void)block;
  if (space <= 0 || space >= MAX_SPACE_NUM) return;
  char name[256];
  uint32_t kind;
  {
    MutexGuard l(&space_cata_lock);
    Tablespace* ts = all_spaces[space];
    if (!ts || ts->media_error) return;
    ts->media_error = 1;
    snprintf(name, sizeof name, "%s", ts->name ? ts->name : "");
    kind = ts->kind;
  }
  failures.fetch_add(1, std::memory_order_relaxed);
  reg_sys_trace("MEDIA_ERR", "%s media error.", name);
  if (kind == GSYS_SPACE || kind == LSYS_SPACE) end_for_sys_space(name);
  reg_sys_event("MEDIA_ERR", "SYSTEM", name,
                "Tablespace %s failed: a datafile could not be read or written. Its tables are out of service until "
                "the next start, which opens it again and replays its unwritten changes from the redo log, kept "
                "from the recovery start on.",
                name);
  // The other spaces' blocks go to their files; the failed space's dirty
  // blocks leave the cache as their writes fail, and the saved recovery
  // start stays with the redo kept from it.
  try {
    if (g_wal.force_checkpoint) g_wal.force_checkpoint();
  } catch (QVEx&) {
  }
}

void on_block_error(int space, int block) {
  if (space <= 0 || space >= MAX_SPACE_NUM || block < 0) return;
  char name[256];
  uint32_t kind;
  if (!space_name(space, name, sizeof name, &kind)) return;
  reg_sys_trace("MEDIA_ERR", "space %s,blk:%d media error.", name, block);
  if (kind == GSYS_SPACE || kind == LSYS_SPACE) end_for_sys_space(name);
  int32_t chunk = block / blks_per_chunk();
  Store* hit = nullptr;
  {
    MutexGuard l(&failed_lock);
    for (uint32_t no = 0; no < store_batch_num * STO_BATCH && !hit; no++) {
      Store* s = get_store(no);
      // Only a record in use owns the chunk: free and dropped ones keep
      // their chunk numbers for reuse.
      if (s && s->space_id == space && s->chunk_no == chunk && (store_is_major(s) || store_state(s) == STO_REPLICA) &&
          !(s->flags2 & STO_MEDIA_ERROR) && !failed_stores.count(no))
        hit = s;
    }
    if (!hit) return;
    reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", name, block,
                  static_cast<int>(hit->gsto_no), static_cast<int>(hit->store_no), chunk);
    if (hit->gsto_no != 0) {
      failed_stores.insert(hit->store_no);
      failures.fetch_add(1, std::memory_order_relaxed);
      reg_sys_event("MEDIA_ERR", "SYSTEM", name,
                    "Store %u of tablespace %s failed at block %d: out of service until the next start.",
                    hit->store_no, name, block);
      return;
    }
  }
  // Overflow and spill stores belong to no global store: their space fails.
  on_space_error_batch(space, block);
}

void on_store_error(uint32_t gstore, uint32_t store, int block) {
  {
    MutexGuard l(&failed_lock);
    if (!reported_copies.insert(static_cast<uint64_t>(gstore) << 32 | store).second) return;
  }
  reg_sys_trace("MEDIA_ERR", "store(%u,%u) blk:%d cannot be had.", gstore, store, block);
  // The master invalidates a copy only for another valid one to serve; the
  // copy here is the only one, so it stays registered, its readers get the
  // block error and the next start reads it again.
  reg_sys_event("MEDIA_ERR", "SYSTEM", "",
                "Store %u of global store %u: block %d cannot be read; it is the only copy and stays in place.",
                store, gstore, block);
}

bool fail_store_for_run(const Store* s) {
  {
    MutexGuard l(&failed_lock);
    if (!failed_stores.insert(s->store_no).second) return false;
  }
  failures.fetch_add(1, std::memory_order_relaxed);
  reg_sys_trace("MEDIA_ERR", "store(%u,%u) out of service until the next start.", s->gsto_no, s->store_no);
  return true;
}

bool store_media_failed(const Store* s) {
  if (failures.load(std::memory_order_relaxed) == 0) return false;
  int space = store_space(s);
  if (space > 0 && space < MAX_SPACE_NUM) {
    Tablespace* ts = all_spaces[space];
    if (ts && ts->media_error) return true;
  }
  MutexGuard l(&failed_lock);
  return failed_stores.count(s->store_no) != 0;
}

bool space_media_failed(int space) {
  if (failures.load(std::memory_order_relaxed) == 0 || space <= 0 || space >= MAX_SPACE_NUM) return false;
  Tablespace* ts = all_spaces[space];
  return ts && ts->media_error;
}

bool media_failed_in_run() { return failures.load(std::memory_order_relaxed) != 0; }

void init_media_error() {
  g_event_hooks.handlers[EV_SPACE_ERROR] = [](const Event* ev) {
    int32_t p[2];
    memcpy(p, ev->payload, sizeof p);
    on_space_error_batch(p[0], p[1]);
  };
  g_event_hooks.handlers[EV_BLOCK_ERROR] = [](const Event* ev) {
    int32_t p[2];
    memcpy(p, ev->payload, sizeof p);
    on_block_error(p[0], p[1]);
  };
  g_event_hooks.handlers[EV_STORE_ERROR] = [](const Event* ev) {
    uint32_t gs, st;
    int16_t code;
    memcpy(&gs, ev->payload, 4);
    memcpy(&st, ev->payload + 4, 4);
    memcpy(&code, ev->payload + 8, 2);
    on_store_error(gs, st, code);
  };
  // A copy the data-sync thread could not bring up to date is marked
  // invalid by its master; without a cluster it is broken as a copy whose
  // block failed, without a block to name.
  g_event_hooks.handlers[EV_DSYNC_ERROR] = [](const Event* ev) {
    uint32_t gs, st;
    memcpy(&gs, ev->payload, 4);
    memcpy(&st, ev->payload + 4, 4);
    if (!g_remote.rnt_invalid_copy) return on_store_error(gs, st, -1);
    try {
      g_remote.rnt_invalid_copy(gs, my_node_id(), st);
    } catch (const QVEx&) {
      // No master to tell: the copy stays local state 3, which the switch
      // after the death reads, and is traced as a broken copy.
      on_store_error(gs, st, -1);
    }
  };
  g_event_hooks.locate_block_file = locate_block_file;
  g_event_hooks.chunk_blocks = [] { return static_cast<int32_t>(blks_per_chunk()); };
  g_event_hooks.check_path_error = check_path_error;
}

void reset_media_errors() {
  MutexGuard l(&failed_lock);
  failed_stores.clear();
  reported_copies.clear();
  failures = 0;
}
