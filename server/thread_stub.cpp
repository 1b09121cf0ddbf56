// Temporary thread framework for the task workers, so that the task pool runs
// before its owner lands: a detached thread with a zeroed Thd on its stack
// runs task_handle_daem. Replaced by the real implementation.
#include <pthread.h>

#include <cstring>

#include "server/task_pool.h"
#include "server/thd.h"
#include "server/thread.h"

namespace {

// The server creates the key at start-up; a test binary's first launch does.
pthread_once_t key_once = PTHREAD_ONCE_INIT;
void make_key() { pthread_key_create(&_curr_thd_key, nullptr); }

void* worker_entry(void*) {
  Thd thd;
  std::memset(&thd, 0, sizeof thd);
  pthread_setspecific(_curr_thd_key, &thd);
  pthread_mutex_init(&thd.wait_mutex, nullptr);
  sem_init(&thd.wait_sema, 0, 0);
  thd.thd_type = THD_TASK;
  thd.msg_lane = 1;
  thd.cleanup_list.next = thd.cleanup_list.prev = &thd.cleanup_list;
  init_bin_mem(&thd.thd_mem, 65536, false, nullptr);
  thd.cur_mem = &thd.thd_mem.head;
  thd.thd_state = 1;
  task_handle_daem(&thd);
  FreeAllRs(&thd);
  thd.thd_mem.head.clear(&thd.thd_mem.head);
  return nullptr;
}

}  // namespace

int make_task_thds(int n) {
  pthread_once(&key_once, make_key);
  int started = 0;
  for (; started < n; ++started) {
    pthread_t tid{};
    if (pthread_create(&tid, nullptr, worker_entry, nullptr) != 0 || tid == 0) break;
    pthread_detach(tid);
  }
  return started;
}

void FreeAllRs(Thd* thd) {
  while (thd->held_num > 0) {
    HeldRes& r = thd->held[--thd->held_num];
    if (r.kind == HELD_MUTEX) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(r.obj));
    r.kind = HELD_NONE;
    r.obj = nullptr;
  }
}

void set_signal_handler() {}
