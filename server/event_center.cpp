// The event queue (singly linked, under event_spin, counted by maint_sema)
// and the system maintenance thread that drains it once a second or as soon
// as an event arrives, with its periodic resend and checkpoint duties.
#include "server/event_center.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"

EventHooks g_event_hooks = {};

namespace {

pthread_mutex_t event_spin = PTHREAD_MUTEX_INITIALIZER;  // guards events_head/tail
Event* events_head = nullptr;
Event* events_tail = nullptr;
sem_t maint_sema;

// The payload must fit the 16 bytes in Event. Allocation comes before the lock, so a failure
// raises with the mutex free and the queue unchanged. The next link is not set here, so the block
// has to arrive zero-filled.
void post_event(int32_t kind, const void* payload, size_t len) {
  Event* ev = static_cast<Event*>(mc_alloc0(cata_mem, sizeof(Event)));
  ev->kind = kind;
  if (len) memcpy(ev->payload, payload, len);
  pthread_mutex_lock(&event_spin);
  if (events_tail) events_tail->next = ev;
  else events_head = ev;
  events_tail = ev;
  pthread_mutex_unlock(&event_spin);
  // Posted after the event is linked and the mutex released, so the woken thread finds it in the
  // queue.
  sem_post(&maint_sema);
}

void post_space_block(int32_t kind, int space, int block) {
  int32_t p[2] = {space, block};
  post_event(kind, p, sizeof p);
}

void handle_event(const Event* ev) {
  // The range test keeps an unknown kind from indexing outside the nine handler slots.
  EventHandler fn = ev->kind >= 1 && ev->kind <= 8 ? g_event_hooks.handlers[ev->kind] : nullptr;
  if (fn) fn(ev);
  else if (ev->kind != EV_UNUSED) reg_sys_event("EVENT", "SYSTEM", "", "No handler for event kind %d, dropped.", ev->kind);
}

}  // namespace

void init_event_center() {
  pthread_mutex_init(&event_spin, nullptr);
  sem_init(&maint_sema, 0, 0);
}

void report_node_dead(uint16_t node) {
  if (g_event_hooks.node_dead_notice) g_event_hooks.node_dead_notice(node);
  post_event(EV_NODE_DEAD, &node, sizeof node);
}

void report_space_error(int space, int block) {
  const char* path = nullptr;
  // Without the locating hook, or when it finds no file for the block, the report is dropped.
  if (!g_event_hooks.locate_block_file || g_event_hooks.locate_block_file(space, block, &path) != 0) return;
  int32_t chunk = g_event_hooks.chunk_blocks ? g_event_hooks.chunk_blocks() : 0;
  // With chunks of 16 blocks, an error in block 5 counts against the whole space, while one in
  // block 40 does so only in report mode or when the path check fails.
  bool space_wide = g_ioerr_report_mode != 0 || block < chunk ||
                    (g_event_hooks.check_path_error && g_event_hooks.check_path_error(path) != 0);
  post_space_block(space_wide ? EV_SPACE_ERROR : EV_BLOCK_ERROR, space, block);
}

void report_block_error(int space, int block) { post_space_block(EV_BLOCK_ERROR, space, block); }

void report_store_error(uint32_t gstore, uint32_t store, int16_t code) {
  // Packed by hand at offsets 0, 4 and 8, ten bytes without padding; a handler must read the same
  // offsets.
  unsigned char p[10];
  memcpy(p, &gstore, 4);
  memcpy(p + 4, &store, 4);
  memcpy(p + 8, &code, 2);
  post_event(EV_STORE_ERROR, p, sizeof p);
}

void report_dsync_error(uint32_t gstore, uint32_t store, int32_t a, int32_t b) {
  uint32_t p[4] = {gstore, store, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
  post_event(EV_DSYNC_ERROR, p, sizeof p);
}

void report_xlog_rewind() { post_event(EV_XLOG_REWIND, nullptr, 0); }

void report_checkpoint_due() {
  unsigned char why = CKPT_ASK_EARLY;
  post_event(EV_XLOG_REWIND, &why, 1);
}

void report_drops_due() {
  unsigned char why = CKPT_ASK_DROPS;
  post_event(EV_XLOG_REWIND, &why, 1);
}

void report_old_trans(uint64_t trans) { post_event(EV_OLD_TRANS, &trans, sizeof trans); }

void report_index_invalid(int32_t db, int32_t index_id) {
  // Without the task pool (a program that opens tables without the
  // server's start-up) the descriptor's own mark is all there is.
  if (task_thds_started() <= 0) return;
  auto* rec = static_cast<ValidityRec*>(mc_alloc0(cata_mem, sizeof(ValidityRec)));
  rec->kind = VK_INDEX;
  rec->db = db;
  rec->object = index_id;
  try {
    add_task(TASK_VALIDITY, rec, TASK_PRIO_HEAD);
  } catch (...) {
    // The record passes to the task once queued; if queuing raises, it is still owned here.
    mc_free(rec);
    throw;
  }
}

void process_events() {
  pthread_mutex_lock(&event_spin);
  while (Event* ev = events_head) {
    events_head = ev->next;
    if (!events_head) events_tail = nullptr;
    // The mutex is dropped while a handler runs, so the handler may post events itself; this same
    // loop then drains them. It also means that an exception leaves with the mutex free and the
    // queue consistent.
    pthread_mutex_unlock(&event_spin);
    // The event is released whether or not its handler succeeds; a failed
    // event is not retried.
    try {
      handle_event(ev);
    } catch (...) {
      mc_free(ev);
      throw;
    }
    mc_free(ev);
    pthread_mutex_lock(&event_spin);
  }
  pthread_mutex_unlock(&event_spin);
}

void system_maint_round(uint32_t round, int wait_ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += (wait_ms % 1000) * 1000000L;
  // Carries into seconds, as nanoseconds must stay below one billion: 1500 ms added to 10 s
  // 700000000 ns gives 12 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so retrying after a signal does not lengthen the wait.
  while (sem_timedwait(&maint_sema, &deadline) != 0 && errno == EINTR) {
  }
  try {
    // One wait takes one semaphore count, but this drains the whole queue, so later rounds may
    // wake at once and find nothing. The duties below therefore follow rounds, not seconds, and a
    // raising handler skips them for its round.
    process_events();
    if (round % 3 == 0 && g_event_hooks.resend_stats) g_event_hooks.resend_stats();
    if (round % 60 == 0 && g_event_hooks.smooth_checkpoint) g_event_hooks.smooth_checkpoint();
  } catch (QVEx&) {
    // Already recorded and logged by qv_raise; the next round goes on.
  }
}

void system_maint_daem(Thd* thd) {
  for (uint32_t round = 1;; round++) {
    if (thd) thd->thd_state = 0;
    system_maint_round(round, 1000);
    // Empties the thread's memory after each round, so nothing allocated there may be kept for the
    // next.
    if (thd) thd->thd_mem.head.reset(&thd->thd_mem.head);
  }
}
