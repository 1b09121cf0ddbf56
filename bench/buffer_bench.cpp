// Buffer cache throughput: latched hits per second from 1 and 8 threads (S
// hits, and X hits with an X-S-X conversion as a change makes them), and a
// sequential scan of a datafile through the cache against a plain
// sequential read of the same file into fresh memory (reported as the ratio
// cache/plain).
//
// The hit rate of a run (hit_rate, over_one) is the hits of all its threads
// over one window of wall time in which every thread hits until thread 0
// ends it (run_window). over_one_cpu is the same ratio from the mean
// processor time of a hit, and on_cpu the share of the window the threads
// were on a processor. The same threads then run a plain loop of the
// same shape on private descriptors (a key compare, a swap to hold and one to
// release on a word of their own) over a window of its own: its ratio
// (plain_over_one) is what this host gives such a loop at that thread count,
// the ceiling of over_one in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
#include "storage/buffer_internal.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "tests/support/runtime.h"

namespace {

constexpr int SPACE = 3;
constexpr int FILE_MB = 256;
std::string bench_dir, file_path;
pthread_once_t once = PTHREAD_ONCE_INIT;

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void thread_thd() {
  if (curr_thd()) return;
  Thd* t = static_cast<Thd*>(calloc(1, sizeof(Thd)));
  init_bin_mem(&t->thd_mem, 64 * 1024, false, nullptr);
  t->cur_mem = &t->thd_mem.head;
  pthread_mutex_init(&t->wait_mutex, nullptr);
  sem_init(&t->wait_sema, 0, 0);
  pthread_setspecific(_curr_thd_key, t);
}

void setup() {
  qvtest::start_lock_runtime(64);
  thread_thd();
  g_cata_parti_num = 32;
  // Datafile paths are database paths: the folder is mapped under its own name.
  char tmpl[] = "/tmp/qv_buffer_bench.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  bench_dir = qvtest::mount_dir(tmpl);
  file_path = bench_dir + "/scan.dbf";
  atexit([] {
    unlink(file_path.c_str());
    rmdir(bench_dir.c_str());
  });
  DataFile* f = create_data_file(file_path.c_str(), FILE_MB * QV_MB, -1, DATAFILE_UNIT, 0);
  if (!f) abort();
  // Blocks of ones with the key-number byte 0, as unencrypted blocks have:
  // otherwise every load through the cache would also decrypt its block.
  std::vector<char> ones(1 << 20, 1);
  for (size_t at = 0; at < ones.size(); at += g_blk_size) ones[at + BLK_KEYNO] = 0;
  for (int i = 0; i < FILE_MB; i++) pwrite(f->fd, ones.data(), ones.size(), int64_t{i} << 20);
  fdatasync(f->fd);
  Tablespace* ts = static_cast<Tablespace*>(calloc(1, sizeof(Tablespace)));
  ts->space_id = SPACE;
  ts->datafiles = f;
  all_spaces[SPACE] = ts;
  all_space_num = SPACE + 1;
  init_buff_mgr(FILE_MB + 64);
  init_buff_io();
}

// The threads of one run wait here for each other; the last one in reads
// the clock into *opened before it lets the others go.
std::atomic<int> barrier_waiting{0}, barrier_gen{0};
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void run_barrier(int threads, int64_t* opened = nullptr) {
  int gen = barrier_gen.load(std::memory_order_acquire);
  if (barrier_waiting.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
    if (opened) *opened = now_ns();
    barrier_waiting.store(0, std::memory_order_relaxed);
    barrier_gen.fetch_add(1, std::memory_order_release);
    return;
  }
  while (barrier_gen.load(std::memory_order_acquire) == gen) sched_yield();
}

// One window of a run: every thread calls the loop body from the moment the
// last thread reached the start until thread 0 has seen WINDOW_NS pass, so
// all threads are counted over the same window. (Giving each thread the same
// number of calls, as the framework does, ends the window with the slowest
// thread: on a host with other jobs, a thread that lost its core for a while
// stretches the window while the others sit at the closing barrier, and the
// rate falls below what the threads did together.) A thread notices the end
// within one batch: the calls made past it are at most a batch per thread,
// a few thousand of millions.
constexpr int64_t WINDOW_NS = 400'000'000;
constexpr int BATCH = 256;
struct Window {
  int64_t opened = 0, closed = 0;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0}, cpu_ns{0};
};
Window window;

// Rate over the window (calls per second, all threads) and mean processor
// time of a call; both are thread 0's to read once run_window returned.
struct WindowRates {
  double rate = 0, cpu = 0, on_cpu = 0;  // on_cpu: share of the window the threads ran
};

template <class Body>
WindowRates run_window(benchmark::State& state, Body body) {
  int threads = state.threads();
  bool first = state.thread_index() == 0;
  if (first) {
    window.stop.store(false, std::memory_order_relaxed);
    window.calls.store(0, std::memory_order_relaxed);
    window.cpu_ns.store(0, std::memory_order_relaxed);
  }
  run_barrier(threads);  // the reset is seen before anyone counts
  run_barrier(threads, &window.opened);
  double cpu0 = thread_cpu_seconds();
  int64_t calls = 0, until = window.opened + WINDOW_NS;
  for (;;) {
    for (int k = 0; k < BATCH; k++) body();
    calls += BATCH;
    if (first) {
      int64_t now = now_ns();
      if (now >= until) {
        window.closed = now;
        window.stop.store(true, std::memory_order_release);
        break;
      }
    } else if (window.stop.load(std::memory_order_acquire)) {
      break;
    }
  }
  window.calls.fetch_add(calls, std::memory_order_relaxed);
  window.cpu_ns.fetch_add(static_cast<int64_t>((thread_cpu_seconds() - cpu0) * 1e9), std::memory_order_relaxed);
  state.SetItemsProcessed(calls);
  run_barrier(threads);
  if (!first) return {};
  double total = static_cast<double>(window.calls.load(std::memory_order_relaxed));
  double secs = static_cast<double>(window.closed - window.opened) * 1e-9;
  double cpu_secs = static_cast<double>(window.cpu_ns.load(std::memory_order_relaxed)) * 1e-9;
  return {total / secs, cpu_secs / total, cpu_secs / (secs * threads)};
}

// One descriptor of the plain loop, a line of its own as the cache's are.
struct alignas(64) PlainDesc {
  std::atomic<uint64_t> key;
  std::atomic<uint32_t> word;
};

// The plain loop over 64 private descriptors.
WindowRates plain_loop_rate(benchmark::State& state) {
  std::vector<PlainDesc> descs(64);
  for (int i = 0; i < 64; i++) descs[i].key.store(static_cast<uint64_t>(i), std::memory_order_relaxed);
  void* held[8];
  int held_num = 0;
  uint64_t i = 0;
  return run_window(state, [&] {
    PlainDesc* d = &descs[i & 63];
    if (d->key.load(std::memory_order_acquire) != (i & 63)) abort();
    i++;
    uint32_t w = d->word.load(std::memory_order_relaxed);
    while (!d->word.compare_exchange_weak(w, w + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    }
    held[held_num++ & 7] = d;
    benchmark::DoNotOptimize(held);
    held_num--;
    w = d->word.load(std::memory_order_relaxed);
    while (!d->word.compare_exchange_weak(w, w - 1, std::memory_order_release, std::memory_order_relaxed)) {
    }
  });
}

// One thread's figures of a hit case, the base of its ratios.
struct OneThread {
  double rate = 0, cpu = 0, plain = 0;
};

// The hit loop of BM_BufferHit, or with change that of BM_BufferChange: an
// X hit on a dirty block turned S and back to X before its release, as the
// insert of a row latches its block and the undo writer its undo block.
void run_hits(benchmark::State& state, bool change, OneThread& one) {
  pthread_once(&once, setup);
  thread_thd();
  int base = static_cast<int>(state.thread_index()) * 64 + (change ? 4096 : 0);
  for (int i = 0; i < 64; i++) unlock_buff(lock_space_buff(SPACE, base + i, change ? LOCK_X : LOCK_S, 0), REUSE_LATER);
  for (auto _ : state) {
    int i = 0;
    WindowRates hits = run_window(state, [&] {
      if (change) {
        Buffer* b = lock_space_buff(SPACE, base + (i++ & 63), LOCK_X, 0);
        chg_buff_lock(b, LOCK_S);
        chg_buff_lock(b, LOCK_X);
        unlock_buff(b, REUSE_LATER);
      } else {
        Buffer* b = lock_space_buff(SPACE, base + (i++ & 63), LOCK_S, 0);
        unlock_buff(b, REUSE_LATER);
      }
    });
    WindowRates plain = plain_loop_rate(state);
    if (state.thread_index() != 0) continue;
    if (state.threads() == 1) one = OneThread{hits.rate, hits.cpu, plain.rate};
    state.counters["hit_rate"] = hits.rate;
    if (one.rate > 0) state.counters["over_one"] = hits.rate / one.rate;
    // The same from the mean processor time of a hit: what the threads give
    // with a core each, where a host busy with other jobs hides it from the
    // wall clock. Time asleep on a mutex is not counted here.
    if (one.cpu > 0) state.counters["over_one_cpu"] = state.threads() * one.cpu / hits.cpu;
    state.counters["cpu_ns_per_hit"] = hits.cpu * 1e9;
    // Below 1 when other jobs of the host took the threads' cores: over_one
    // is about over_one_cpu times this share over one thread's.
    state.counters["on_cpu"] = hits.on_cpu;
    if (one.plain > 0) state.counters["plain_over_one"] = plain.rate / one.plain;
  }
}

OneThread hit_one, change_one;
void BM_BufferHit(benchmark::State& state) { run_hits(state, false, hit_one); }
void BM_BufferChange(benchmark::State& state) { run_hits(state, true, change_one); }
BENCHMARK(BM_BufferHit)->Threads(1)->Threads(8)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BufferChange)->Threads(1)->Threads(8)->Iterations(1)->UseRealTime();

// A scan through the cache with nothing cached against a plain sequential
// read of the same file, both into fresh memory mapped as the cache maps its
// blocks (map_blk_area: huge pages where the kernel gives them, taken at
// the first touch), the cache built anew for each of its scans and
// the plain side's memory mapped anew for each read: on a host that maps
// memory lazily, memory never touched costs a fault per page on both sides
// alike. The plain read reads in the cache's largest read (1 MB).
// Arg 0 drops the file's pages from the page cache before each side (a cold
// scan: what the disk and the kernel's read path give); arg 1 reads each
// side once beforehand (the page cache warm: the cache's own processor cost
// against a copy out of the page cache); arg 2 is arg 0 through a cache a
// quarter of the file in two groups, its memory thread running (each group
// the size of a group of a 1 GB cache of 32 groups): every load past the
// first quarter takes memory the memory thread frees behind the scan.
// Three rounds alternate the sides and the best of each is kept, so that a
// burst of other load on the host weighs on neither side alone;
// cache_over_plain_cpu is the ratio of their processor times.
void BM_ScanVsPlainRead(benchmark::State& state) {
  pthread_once(&once, setup);
  thread_thd();
  bool warm = state.range(0) == 1, small = state.range(0) == 2;
  int blocks = static_cast<int>(FILE_MB * QV_MB / g_blk_size);
  size_t bytes = static_cast<size_t>(blocks) * g_blk_size;
  constexpr size_t READ = size_t{1} << 20;
  int fd = all_spaces[SPACE]->datafiles->fd;
  double cache_cpu = 1e9, plain_cpu = 1e9;  // processor time of each side, kernel's included
  auto scan_cache = [&] {
    // A cache built afresh: its block memory as fresh as the plain side's.
    exit_buff_mgr();
    g_cata_parti_num = small ? 2 : 32;
    init_buff_mgr(small ? FILE_MB / 4 : FILE_MB + 64);
    std::thread mem;
    if (small) {
      buff_mem_stop = false;
      mem = std::thread([] {
        thread_thd();
        buff_mem_maintd();
      });
    }
    if (!warm) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = thread_cpu_seconds();
    for (int i = 0; i < blocks; i++) unlock_buff(lock_space_buff(SPACE, i, LOCK_S, 0), REUSE_FIRST);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cache_cpu = std::min(cache_cpu, thread_cpu_seconds() - cpu0);
    if (small) {
      buff_mem_stop = true;
      mem.join();
      exit_buff_mgr();
      g_cata_parti_num = 32;
      init_buff_mgr(FILE_MB + 64);
    }
    return s;
  };
  auto read_plain = [&] {
    void* area = map_blk_area(bytes);
    if (!area) return -1.0;
    char* mem = static_cast<char*>(area);
    if (!warm) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    auto t0 = std::chrono::steady_clock::now();
    double cpu0 = thread_cpu_seconds();
    for (size_t at = 0; at < bytes; at += READ) benchmark::DoNotOptimize(pread(fd, mem + at, READ, static_cast<off_t>(at)));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    plain_cpu = std::min(plain_cpu, thread_cpu_seconds() - cpu0);
    munmap(area, bytes);
    return s;
  };
  for (auto _ : state) {
    if (warm) scan_cache();
    double cache_s = 1e9, plain_s = 1e9;
    for (int round = 0; round < 3; round++) {
      cache_s = std::min(cache_s, scan_cache());
      double s = read_plain();
      if (s < 0) {
        state.SkipWithError("no memory");
        return;
      }
      plain_s = std::min(plain_s, s);
    }
    state.counters["cache_MBps"] = FILE_MB / cache_s;
    state.counters["plain_MBps"] = FILE_MB / plain_s;
    state.counters["cache_over_plain"] = plain_s / cache_s;
    // The same by processor time, steadier on a host busy with other jobs;
    // it leaves out time spent waiting for the device, which both sides share.
    state.counters["cache_over_plain_cpu"] = plain_cpu / cache_cpu;
  }
}
BENCHMARK(BM_ScanVsPlainRead)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
