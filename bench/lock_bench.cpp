// Lock/unlock pairs per second on the local lock manager: one thread on its
// own id (uncontended) and 8 threads taking X on one id; the locks of one
// inserted row (the store's IX, held, asked again; the rows lock taken and
// let go), one thread per store.
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "bench/bench_thd.h"
#include "tests/support/runtime.h"
#include "server/mem.h"
#include "server/thread.h"
#include "trans/lock_mgr.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvtest::start_lock_runtime(8192);
  });
}


void BM_LockUnlockUncontended(benchmark::State& state) {
  init_once();
  BenchThd t;
  uint64_t id = obj_lock_id(LK_CATA_OBJ, 1, 1000 + static_cast<uint32_t>(state.thread_index()));
  for (auto _ : state) {
    lock(id, LOCK_S, -1);
    unlock(id, LOCK_S);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockUncontended);

void BM_LockUnlockOneIdEightThreads(benchmark::State& state) {
  init_once();
  BenchThd t;
  uint64_t id = obj_lock_id(LK_CATA_OBJ, 1, 7);
  for (auto _ : state) {
    lock(id, LOCK_X, -1);
    unlock(id, LOCK_X);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockOneIdEightThreads)->Threads(8)->UseRealTime();

void BM_RowInsertLocks(benchmark::State& state) {
  init_once();
  BenchThd t;
  uint32_t store = 5000 + static_cast<uint32_t>(state.thread_index());
  uint64_t struct_id = make_lock_id(LK_STORE_STRUCT, store), rows_id = make_lock_id(LK_STORE_ROWS, store);
  // A transaction holding a few other locks, as one inserting into a table does.
  for (uint32_t k = 0; k < 6; ++k) lock(obj_lock_id(LK_CATA_OBJ, 2, store * 8 + k), LOCK_IS, -1);
  lock(struct_id, LOCK_IX, -1);
  for (auto _ : state) {
    lock(struct_id, LOCK_IX, -1);
    lock(rows_id, LOCK_X, -1);
    unlock(rows_id, LOCK_X);
  }
  free_trans_locks(curr_thd()->curr_trans);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowInsertLocks)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
