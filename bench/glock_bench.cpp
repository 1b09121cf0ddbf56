// Global locks on a single node beside the local lock manager in the same
// run: lock/unlock pairs through the global lock client (served from the
// node's cache of grants: S on one id, 1 and 8 threads) against the same
// pairs on the local manager, with their ratio; an X pair, which goes back
// to the centre at every release; and the time from a two-session deadlock
// forming to its victim's error.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/bench_thd.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "tests/support/runtime.h"
#include "trans/dlock.h"
#include "trans/glock.h"
#include "trans/glock_centre.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"

namespace {

using Clock = std::chrono::steady_clock;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvtest::start_lock_runtime(8192);
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    g_dlock_check_delay = 1000;
    sys_state = 1;
    start_glock_msg_thd();
    start_dlock_check_thd();
  });
}

constexpr int kBatch = 1000;

double ns_since(Clock::time_point t0) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// Each iteration: kBatch global pairs, then kBatch local pairs on an id of
// the same kind; counters give the cost of each and global / local.
void run_pairs(benchmark::State& state, LockT mode, uint64_t gid, uint64_t lid) {
  double g_ns = 0, l_ns = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      glock(gid, mode, -1);
      gunlock(gid, mode);
    }
    g_ns += ns_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      lock(lid, mode, -1);
      unlock(lid, mode);
    }
    l_ns += ns_since(t0);
  }
  double pairs = static_cast<double>(state.iterations()) * kBatch;
  state.SetItemsProcessed(static_cast<int64_t>(pairs));
  state.counters["glock_ns"] = benchmark::Counter(g_ns / pairs, benchmark::Counter::kAvgThreads);
  state.counters["lock_ns"] = benchmark::Counter(l_ns / pairs, benchmark::Counter::kAvgThreads);
  state.counters["glock/lock"] = benchmark::Counter(g_ns / l_ns, benchmark::Counter::kAvgThreads);
}

void BM_SharedPairsGlobalVsLocal(benchmark::State& state) {
  init_once();
  BenchThd t;
  run_pairs(state, LOCK_S, obj_lock_id(LK_CATA_OBJ, 1, 77), obj_lock_id(LK_CATA_OBJ, 1, 78));
}
BENCHMARK(BM_SharedPairsGlobalVsLocal)->Threads(1)->Threads(8)->UseRealTime();

void BM_ExclusivePairsGlobalVsLocal(benchmark::State& state) {
  init_once();
  BenchThd t;
  run_pairs(state, LOCK_X, obj_lock_id(LK_CATA_OBJ, 1, 79), obj_lock_id(LK_CATA_OBJ, 1, 80));
}
BENCHMARK(BM_ExclusivePairsGlobalVsLocal)->Threads(1)->UseRealTime();

// Two sessions each hold one lock and wait for the other's; the time runs
// from the second wait to the victim's error. With dlock_check_delay d the
// first report comes after more than 2d of waiting (whole seconds) and the
// jury chooses a report only once a later second has begun.
void BM_DeadlockToVictim(benchmark::State& state) {
  init_once();
  uint32_t round = 0;
  for (auto _ : state) {
    uint64_t ids[2] = {obj_lock_id(LK_TAB_DATA, 2, 2 * round), obj_lock_id(LK_TAB_DATA, 2, 2 * round + 1)};
    ++round;
    std::atomic<int> holding{0};
    std::atomic<int64_t> victim_ns{0};
    Clock::time_point formed{};
    std::mutex m;
    auto session = [&](int i) {
      BenchThd t;
      lock(ids[i], LOCK_X, -1);
      ++holding;
      while (holding < 2) std::this_thread::yield();
      {
        std::lock_guard<std::mutex> g(m);
        if (formed == Clock::time_point{}) formed = Clock::now();
      }
      try {
        lock(ids[1 - i], LOCK_X, -1);
      } catch (QVEx&) {
        std::lock_guard<std::mutex> g(m);
        victim_ns = static_cast<int64_t>(ns_since(formed));
      }
      free_trans_locks(curr_thd()->curr_trans);  // the victim's rollback
    };
    std::thread a(session, 0), b(session, 1);
    a.join();
    b.join();
    state.SetIterationTime(static_cast<double>(victim_ns) / 1e9);
    state.counters["victim_s"] = static_cast<double>(victim_ns) / 1e9;
    state.counters["check_delay_s"] = g_dlock_check_delay / 1000.0;
  }
}
BENCHMARK(BM_DeadlockToVictim)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
