// The tables through which storage reaches the layers above it; each is
// filled by its owner's register function before start-up.
#include "storage/runtime_hooks.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

#include <unistd.h>

#include "server/thd.h"

CatalogHooks g_catalog_hooks;
WalHooks g_wal;
std::atomic<int32_t> xlog_barriar{0};
std::atomic<int64_t> xlog_barrier_sleeps{0};

void wait_redo_barrier() {
  Thd* t = curr_thd();
  while (xlog_barriar.load(std::memory_order_acquire) && t->intr_code == 0 && t->err_no == 0) {
    xlog_barrier_sleeps.fetch_add(1, std::memory_order_relaxed);
    usleep(10000);
  }
}
TransHooks g_trans_hooks;
uint8_t act_trans_masks[TRANS_MASK_BYTES];
