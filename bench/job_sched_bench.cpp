// The job queue: the cost of queueing 10^4 jobs into the sorted list
// against a plain binary heap of the same entries (both parse the rule),
// and the start lateness (due second to the start of the run) of 1,000
// one-second jobs served by the scheduler pass loop on the real clock.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <queue>
#include <random>
#include <vector>

#include "pl/job/job_rule.h"
#include "pl/job/job_sched.h"

namespace {

constexpr int kJobs = 10000;
constexpr const char* kRule = "FREQ=SECONDLY;INTERVAL=60";

int64_t fixed_now() { return 1000; }

std::vector<int64_t> begin_times() {
  std::mt19937_64 rng(42);
  std::vector<int64_t> v(kJobs);
  for (int64_t& t : v) t = (1000 + static_cast<int64_t>(rng() % 86400)) * 1000000;
  return v;
}

void BM_SortedQueueInsert(benchmark::State& state) {
  JobSchedHooks saved = g_job_sched_hooks;
  g_job_sched_hooks.now = fixed_now;
  std::vector<int64_t> begins = begin_times();
  for (auto _ : state) {
    state.PauseTiming();
    init_job_scheduler();
    state.ResumeTiming();
    for (int i = 0; i < kJobs; ++i)
      sched_queue_add_job(1, i + 1, nullptr, nullptr, begins[i], -1, kRule, true, true, false);
  }
  init_job_scheduler();
  g_job_sched_hooks = saved;
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_SortedQueueInsert)->Unit(benchmark::kMillisecond);

struct HeapItem {
  int64_t next;
  int64_t seq;
  JobSchedule* s;
  bool operator>(const HeapItem& o) const { return next != o.next ? next > o.next : seq > o.seq; }
};

void BM_BinaryHeapInsert(benchmark::State& state) {
  std::vector<int64_t> begins = begin_times();
  for (auto _ : state) {
    std::vector<JobSchedule> schedules(kJobs);
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap;
    for (int i = 0; i < kJobs; ++i) {
      parse_job_sched_str(kRule, &schedules[i]);
      heap.push({compute_next_runtime(begins[i] / 1000000, schedules[i], 1000), i, &schedules[i]});
    }
    benchmark::DoNotOptimize(heap.top());
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_BinaryHeapInsert)->Unit(benchmark::kMillisecond);

int64_t wall_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

std::vector<int64_t> lateness_us;

// 1,000 jobs due every second, served for three seconds by the pass loop
// (as the scheduler thread runs it, without its semaphore waits: the loop
// sleeps 1 ms when nothing is due). Reports the mean and the worst start
// lateness after each due second.
void BM_StartLateness(benchmark::State& state) {
  JobSchedHooks saved = g_job_sched_hooks;
  g_job_sched_hooks.now = [] { return wall_us() / 1000000; };
  g_job_sched_hooks.running_state = [] { return true; };
  g_job_sched_hooks.run_inline = [](QVJob* j) {
    lateness_us.push_back(wall_us() - (j->next_runtime - 1) * 1000000);
  };
  for (auto _ : state) {
    init_job_scheduler();
    lateness_us.clear();
    int64_t begin = wall_us();
    for (int i = 0; i < 1000; ++i) sched_queue_add_job(1, i + 1, nullptr, nullptr, begin, -1, "FREQ=SECONDLY;INTERVAL=1", false, false, false);
    int64_t until = wall_us() + 3100000;
    while (wall_us() < until) {
      int64_t wait = job_sched_pass(g_job_sched_hooks.now());
      if (wait > 0) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
      }
    }
  }
  init_job_scheduler();
  g_job_sched_hooks = saved;
  double sum = 0;
  for (int64_t v : lateness_us) sum += static_cast<double>(v);
  state.counters["runs"] = static_cast<double>(lateness_us.size());
  state.counters["mean_late_us"] = lateness_us.empty() ? 0 : sum / static_cast<double>(lateness_us.size());
  state.counters["max_late_us"] =
      lateness_us.empty() ? 0 : static_cast<double>(*std::max_element(lateness_us.begin(), lateness_us.end()));
}
BENCHMARK(BM_StartLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
