// Buffer cache throughput: latched hits per second from 1 and 8 threads (S
// hits, and X hits with an X-S-X conversion as a change makes them), and a
// sequential scan of a datafile through the cache against a plain
// sequential read of the same file into fresh memory (reported as the ratio
// cache/plain).
//
// The hit rate of a run (hit_rate, over_one) is the hits of all its threads
// over the wall time from their common start to the end of the last thread:
// the threads meet at a barrier after their warm-up, each reads the clock,
// and the earliest reading is the start; thread 0 reads the end after the
// framework's closing barrier, which every thread reaches only when its own
// hits are done. One thread is measured the same way. The framework's own
// items_per_second divides by the threads' mean time, which flatters a run
// where some threads finish late. The same threads then run a plain loop of
// the same shape on private descriptors (a key compare, a swap to hold and
// one to release on a word of their own), timed the same way: its ratio
// (plain_over_one) is what this host gives such a loop at that thread count,
// the ceiling of over_one in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/block_io.h"
#include "storage/buffer_cache.h"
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

// The threads of one run wait here for each other.
std::atomic<int> barrier_waiting{0}, barrier_gen{0};
void run_barrier(int threads) {
  int gen = barrier_gen.load(std::memory_order_acquire);
  if (barrier_waiting.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
    barrier_waiting.store(0, std::memory_order_relaxed);
    barrier_gen.fetch_add(1, std::memory_order_release);
    return;
  }
  while (barrier_gen.load(std::memory_order_acquire) == gen) sched_yield();
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int64_t> run_start{0};  // earliest start of the run's threads

// Takes the earliest of the threads' start readings.
void note_start(int64_t t0) {
  int64_t seen = run_start.load(std::memory_order_relaxed);
  while (t0 < seen && !run_start.compare_exchange_weak(seen, t0, std::memory_order_relaxed)) {
  }
}

// One descriptor of the plain loop, a line of its own as the cache's are.
struct alignas(64) PlainDesc {
  std::atomic<uint64_t> key;
  std::atomic<uint32_t> word;
};

// The plain loop over 64 private descriptors; returns its wall rate over all
// threads (thread 0 only, else 0).
double plain_loop_rate(benchmark::State& state) {
  constexpr int64_t N = 4000000;
  std::vector<PlainDesc> descs(64);
  for (int i = 0; i < 64; i++) descs[i].key.store(static_cast<uint64_t>(i), std::memory_order_relaxed);
  void* held[8];
  int held_num = 0;
  if (state.thread_index() == 0) run_start.store(INT64_MAX, std::memory_order_relaxed);
  run_barrier(state.threads());
  note_start(now_ns());
  for (int64_t i = 0; i < N; i++) {
    PlainDesc* d = &descs[i & 63];
    if (d->key.load(std::memory_order_acquire) != static_cast<uint64_t>(i & 63)) abort();
    uint32_t w = d->word.load(std::memory_order_relaxed);
    while (!d->word.compare_exchange_weak(w, w + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    }
    held[held_num++ & 7] = d;
    benchmark::DoNotOptimize(held);
    held_num--;
    w = d->word.load(std::memory_order_relaxed);
    while (!d->word.compare_exchange_weak(w, w - 1, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  run_barrier(state.threads());
  if (state.thread_index() != 0) return 0;
  double secs = static_cast<double>(now_ns() - run_start.load(std::memory_order_relaxed)) * 1e-9;
  return static_cast<double>(N) * state.threads() / secs;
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
  for (int i = 0; i < 64; i++) unlock_buff(lock_space_buff(SPACE, base + i, change ? LOCK_X : LOCK_S, 0), REUSE_LATER, false);
  if (state.thread_index() == 0) run_start.store(INT64_MAX, std::memory_order_relaxed);
  run_barrier(state.threads());
  note_start(now_ns());
  double cpu0 = thread_cpu_seconds();
  int i = 0;
  for (auto _ : state) {
    if (change) {
      Buffer* b = lock_space_buff(SPACE, base + (i++ & 63), LOCK_X, 0);
      chg_buff_lock(b, LOCK_S);
      chg_buff_lock(b, LOCK_X);
      unlock_buff(b, REUSE_LATER, false);
    } else {
      Buffer* b = lock_space_buff(SPACE, base + (i++ & 63), LOCK_S, 0);
      unlock_buff(b, REUSE_LATER, false);
    }
  }
  int64_t end = now_ns();
  double cpu_per_hit = (thread_cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  double hit_start = static_cast<double>(run_start.load(std::memory_order_relaxed));
  double plain = plain_loop_rate(state);  // after the timed loop
  if (state.thread_index() == 0) {
    double secs = (static_cast<double>(end) - hit_start) * 1e-9;
    double rate = static_cast<double>(state.iterations()) * state.threads() / secs;
    if (state.threads() == 1) one = OneThread{rate, cpu_per_hit, plain};
    state.counters["hit_rate"] = rate;
    if (one.rate > 0) state.counters["over_one"] = rate / one.rate;
    // The same from the processor time each hit of thread 0 took: what the
    // threads give with a core each, where a host busy with other jobs hides
    // it from the wall clock. Time asleep on a mutex is not counted here.
    if (one.cpu > 0) state.counters["over_one_cpu"] = state.threads() * one.cpu / cpu_per_hit;
    state.counters["cpu_ns_per_hit"] = cpu_per_hit * 1e9;
    if (one.plain > 0) state.counters["plain_over_one"] = plain / one.plain;
  }
}

OneThread hit_one, change_one;
void BM_BufferHit(benchmark::State& state) { run_hits(state, false, hit_one); }
void BM_BufferChange(benchmark::State& state) { run_hits(state, true, change_one); }
BENCHMARK(BM_BufferHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BufferChange)->Threads(1)->Threads(8)->UseRealTime();

// One run: cold scan through the cache (every block loaded once) and a plain
// sequential read of the same file with the page cache dropped for it.
void BM_ScanVsPlainRead(benchmark::State& state) {
  pthread_once(&once, setup);
  thread_thd();
  int blocks = static_cast<int>(FILE_MB * QV_MB / g_blk_size);
  for (auto _ : state) {
    for (int i = 0; i < blocks; i++) yield_buff(SPACE, i);
    int fd = all_spaces[SPACE]->datafiles->fd;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; i++) unlock_buff(lock_space_buff(SPACE, i, LOCK_S, 0), REUSE_FIRST, false);
    auto t1 = std::chrono::steady_clock::now();
    double cache_s = std::chrono::duration<double>(t1 - t0).count();
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // Each block into its own place of memory populated beforehand, as the
    // cache's own memory is: one reused buffer would stay in the processor
    // cache and flatter the plain read.
    size_t bytes = static_cast<size_t>(blocks) * g_blk_size;
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (area == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    char* mem = static_cast<char*>(area);
    t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; i++)
      benchmark::DoNotOptimize(pread(fd, mem + int64_t{i} * g_blk_size, g_blk_size, int64_t{i} * g_blk_size));
    auto t2 = std::chrono::steady_clock::now();
    munmap(area, bytes);
    double plain_s = std::chrono::duration<double>(t2 - t1).count();
    state.counters["cache_MBps"] = FILE_MB / cache_s;
    state.counters["plain_MBps"] = FILE_MB / plain_s;
    state.counters["cache_over_plain"] = plain_s / cache_s;
  }
}
BENCHMARK(BM_ScanVsPlainRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
