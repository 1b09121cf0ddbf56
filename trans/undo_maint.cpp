// The delayed-free queue of undo unit chains and the undo maintenance thread.
// delay_undo_spin guards the list, its count and the maxima; units are freed
// without it.
#include "trans/undo_maint.h"

#include <pthread.h>
#include <unistd.h>

#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/clock.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/buffer_cache.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

namespace {

struct DelayUndo {
  int32_t unit;  // newest unit of the chain
  int64_t queued_ms;
  DelayUndo* next;  // newer to older
  DelayUndo* prev;
};

pthread_spinlock_t delay_undo_spin;
pthread_once_t spin_once = PTHREAD_ONCE_INIT;
DelayUndo* delay_head;  // newest
DelayUndo* delay_tail;  // oldest
int delay_undo_num;
int32_t max_unit_no, max_head_no;
MemCtx* undo_delay_mem;

void init_spin() { pthread_spin_init(&delay_undo_spin, PTHREAD_PROCESS_PRIVATE); }

void queue(int32_t unit, int32_t head) {
  DelayUndo* e = static_cast<DelayUndo*>(mc_alloc0(undo_delay_mem ? undo_delay_mem : g_mem, sizeof(DelayUndo)));
  e->unit = unit;
  e->queued_ms = my_sys_tick.load();
  pthread_once(&spin_once, init_spin);
  pthread_spin_lock(&delay_undo_spin);
  e->next = delay_head;
  if (delay_head) delay_head->prev = e;
  delay_head = e;
  if (!delay_tail) delay_tail = e;
  ++delay_undo_num;
  if (unit > max_unit_no) max_unit_no = unit;
  if (head > max_head_no) max_head_no = head;
  pthread_spin_unlock(&delay_undo_spin);
}

}  // namespace

void start_undo_maint() {
  if (!g_use_undo_space) return;
  pthread_once(&spin_once, init_spin);
  if (!undo_delay_mem) undo_delay_mem = &create_bin_mem(g_mem, 2 * 1024 * 1024, true)->head;
  set_thd_body(THD_UNDO_MAINT, undo_maint_daem);
  start_undo_maint_thd();
}

void delay_drop_undo(UndoLog* log) {
  // Every caller lets the log go after this (the transaction control
  // drops its pointer), so a head kept for reuse would never come back: the
  // log is given up whole.
  delay_free_undo(log);
}

void delay_free_undo(UndoLog* log) {
  if (g_undo_delay_free < 1) {
    destroy_undo_log(log);
    return;
  }
  int32_t head = log->head < 0 ? -log->head : log->head;
  int32_t unit = give_up_undo_log(log);
  if (unit) queue(unit, head);
}

int delay_undo_count() {
  pthread_once(&spin_once, init_spin);
  pthread_spin_lock(&delay_undo_spin);
  int n = delay_undo_num;
  pthread_spin_unlock(&delay_undo_spin);
  return n;
}

int undo_maint_pass(int64_t now_ms) {
  pthread_once(&spin_once, init_spin);
  DelayUndo* due = nullptr;  // oldest first
  int n = 0;
  pthread_spin_lock(&delay_undo_spin);
  while (delay_tail && delay_tail->queued_ms + g_undo_delay_free <= now_ms) {
    DelayUndo* e = delay_tail;
    delay_tail = e->prev;
    if (delay_tail) delay_tail->next = nullptr;
    else delay_head = nullptr;
    e->prev = nullptr;
    e->next = due;
    due = e;
    --delay_undo_num;
    ++n;
  }
  pthread_spin_unlock(&delay_undo_spin);
  // due is newest first now; free oldest first.
  DelayUndo* rev = nullptr;
  while (due) {
    DelayUndo* nx = due->next;
    due->next = rev;
    rev = due;
    due = nx;
  }
  Thd* thd = curr_thd();
  for (DelayUndo* e = rev; e;) {
    int32_t u = e->unit;
    try {
      if (u > 0) free_undo_chain(u, true);
    } catch (QVEx&) {
      if (thd) {
        FreeAllRs(thd);
        reg_sys_trace("UNDO_ERR", "free undo unit(%d) error errno:%d", u, thd->err_no);
        thd->err_no = 0;
      }
    }
    DelayUndo* nx = e->next;
    mc_free(e);
    e = nx;
  }
  return n;
}

void undo_maint_daem(Thd*) {
  for (int64_t cycle = 0;; ++cycle) {
    while (sys_state != 1) usleep(10 * 1000);
    int before = delay_undo_count();
    int n = undo_maint_pass(my_sys_tick.load());
    if (cycle % 864000 == 864000 - 1)
      reg_sys_trace("UndoMaint",
                    "old_delay_num:%d,new_delay_num:%d, drop_num:%d, max_head_no:%d,max_unit_no:%d curr_t:%ld",
                    before, delay_undo_count(), n, max_head_no, max_unit_no, static_cast<long>(my_sys_tick.load()));
    usleep(50 * 1000);
  }
}
