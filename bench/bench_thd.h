// A server thread context for a benchmark thread: a zeroed Thd with its
// semaphore, an empty cleanup list (work areas and spill files go on it),
// its own 64 KB memory context and its own transaction block,
// bound as current for the object's lifetime.
// REQUIRES: the transaction manager is initialised (init_trans_mgr).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "server/mem.h"
#include "server/thd.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

struct BenchThd {
  Thd thd;
  BenchThd() {
    memset(static_cast<void*>(&thd), 0, sizeof thd);
    sem_init(&thd.wait_sema, 0, 0);
    thd.os_tid = static_cast<int32_t>(syscall(SYS_gettid));
    set_wait_state(&thd, WAIT_RUNNING);
    thd.cleanup_list.next = thd.cleanup_list.prev = &thd.cleanup_list;
    pthread_setspecific(_curr_thd_key, &thd);
    init_bin_mem(&thd.thd_mem, 64 * 1024, false, nullptr);
    thd.cur_mem = &thd.thd_mem.head;
    thd.own_trans = take_trans_ctl();
    bind_trans(thd.own_trans);
  }
  ~BenchThd() {
    clean_trans(thd.own_trans);
    give_back_trans_ctl(thd.own_trans);
    thd.thd_mem.head.clear(&thd.thd_mem.head);
    sem_destroy(&thd.wait_sema);
    pthread_setspecific(_curr_thd_key, nullptr);
  }
};
