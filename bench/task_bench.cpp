// Task pool throughput (tasks per second for bursts of empty tasks) and queue
// latency (from add_task to the handler starting, one task in flight and
// under a burst) with 4 to 64 workers. The pool only grows, so the cases run
// in increasing worker counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "server/config.h"
#include "server/task_pool.h"
#include "server/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::mutex done_m;
std::condition_variable done_cv;
std::atomic<int64_t> remaining{0};
std::atomic<int64_t> latency_sum{0};

void finish_one() {
  if (remaining.fetch_sub(1) == 1) {
    std::lock_guard<std::mutex> l(done_m);
    done_cv.notify_all();
  }
}

void timed_task(void* data) {
  latency_sum += now_ns() - *static_cast<int64_t*>(data);
  finish_one();
}

void wait_all() {
  std::unique_lock<std::mutex> l(done_m);
  done_cv.wait(l, [] { return remaining.load() == 0; });
}

int workers = 0;
void ensure_workers(int n) {
  if (workers == 0) {
    g_task_thd_num = 4;
    init_task_pool();
    set_task_handler(TASK_IMPORT, timed_task);
    workers = 4;
  }
  if (n > workers) workers += make_task_thds(n - workers);
}

void BM_TaskThroughput(benchmark::State& state) {
  ensure_workers(static_cast<int>(state.range(0)));
  constexpr int kBurst = 10000;
  std::vector<int64_t> stamps(kBurst);
  int64_t tasks = 0, lat = 0;
  for (auto _ : state) {
    remaining = kBurst;
    latency_sum = 0;
    for (int i = 0; i < kBurst; ++i) {
      stamps[i] = now_ns();
      add_task(TASK_IMPORT, &stamps[i], TASK_PRIO_TAIL);
    }
    wait_all();
    tasks += kBurst;
    lat += latency_sum;
  }
  state.SetItemsProcessed(tasks);
  state.counters["latency_us"] = tasks ? static_cast<double>(lat) / tasks / 1000.0 : 0;
}

void BM_TaskLatencyOneInFlight(benchmark::State& state) {
  ensure_workers(static_cast<int>(state.range(0)));
  int64_t stamp = 0, tasks = 0, lat = 0;
  for (auto _ : state) {
    remaining = 1;
    latency_sum = 0;
    stamp = now_ns();
    add_task(TASK_IMPORT, &stamp, TASK_PRIO_TAIL);
    wait_all();
    ++tasks;
    lat += latency_sum;
  }
  state.SetItemsProcessed(tasks);
  state.counters["latency_us"] = tasks ? static_cast<double>(lat) / tasks / 1000.0 : 0;
}

// Registered in increasing worker counts, both cases per count.
[[maybe_unused]] const bool registered = [] {
  for (int n : {4, 8, 16, 32, 64}) {
    benchmark::RegisterBenchmark("BM_TaskThroughput", BM_TaskThroughput)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_TaskLatencyOneInFlight", BM_TaskLatencyOneInFlight)
        ->Arg(n)->UseRealTime();
  }
  return true;
}();

}  // namespace
