// The large-block pool and spill files beside what a program would do
// without them, in one run:
// - latching, filling and releasing 256 KB large blocks from 1 and 8
//   threads, beside malloc, fill and free of the same size (ratio
//   pool_over_malloc, above 1 when the pool is faster);
// - writing a spill file and reading it back, beside plain pwrite and pread
//   of the same bytes in the same pieces to a file of the same folder
//   (ratios spill_over_plain_write/_read). QV_SPILL_BENCH_MB sets the size
//   (default 256 MB; the closing figures are taken with 1024).
// Neither side syncs: spill data never needs to survive the process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/block_io.h"
#include "storage/datafile.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/tmp_store.h"
#include "storage/vfile.h"
#include "tests/support/node_db.h"

namespace {

constexpr int kPoolMb = 64;         // the server's default swap_buff_mem
constexpr int kBlocksPerThread = 16;  // 8 threads x 16 stay inside the 256 blocks
constexpr int kPiece = 64 * 1024;   // bytes per spill write or read call
constexpr int kExtraWriters = 3;    // write-back threads beside the node database's one

std::string bench_dir;
int temp_space = 0;
std::atomic<bool> maint_stop{false};
std::thread maint;
double malloc_rate[9];  // bytes per second of malloc/fill/free by thread count

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "./lbuff_bench.XXXXXX";
    char* made = mkdtemp(tmpl);
    char abs[PATH_MAX];
    if (!made || !realpath(made, abs)) abort();
    bench_dir = abs;
    NodeDbKind kind;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      g_max_temp_space_size = -1;
      TFile f{const_cast<char*>("/DATA/TEMP1.DBF"), -1, 64 * QV_MB, 64 * QV_MB};
      temp_space = create_tablespace("TEMP1", &f, 1, TEMP_SPACE)->space_id;
      init_lbuff_mgr(kPoolMb);
      init_tmp_store_mgr();
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    // The node database writes back on one thread; the server runs several.
    for (int i = 0; i < kExtraWriters; i++)
      std::thread([] {
        bind_node_thd();
        for (;;) sync_wb_step(20);
      }).detach();
    maint = std::thread([] {
      Thd* t = bind_node_thd();
      lbuff_maint_daem();
      release_node_thd(t);
    });
    atexit([] {
      stop_lbuff_thds();
      maint.join();
      std::error_code ec;
      std::filesystem::remove_all(bench_dir, ec);
    });
  });
}

// A thread context for the calling benchmark thread, released at scope end.
struct ThdScope {
  Thd* saved = curr_thd();
  Thd* thd = bind_node_thd();
  ~ThdScope() {
    release_node_thd(thd);
    pthread_setspecific(_curr_thd_key, saved);
  }
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rate over all threads, counted by thread 0 (each thread did as many).
double total_rate(const benchmark::State& state, double secs) {
  return static_cast<double>(state.iterations()) * g_lblk_size * state.threads() / secs;
}

void BM_MallocFillFree(benchmark::State& state) {
  auto t0 = std::chrono::steady_clock::now();
  int i = 0;
  for (auto _ : state) {
    char* p = static_cast<char*>(malloc(g_lblk_size));
    memset(p, i++, g_lblk_size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
  double secs = since(t0);
  state.SetBytesProcessed(state.iterations() * int64_t{g_lblk_size});
  if (state.thread_index() == 0) malloc_rate[state.threads()] = total_rate(state, secs);
}
BENCHMARK(BM_MallocFillFree)->Threads(1)->Threads(8)->UseRealTime();

// Each thread cycles over blocks of its own, as each spill file's writer
// does; the maintenance thread writes the dirtied blocks back meanwhile.
void BM_LargeBlockLatchFillRelease(benchmark::State& state) {
  init_once();
  ThdScope scope;
  int first = state.thread_index() * kBlocksPerThread;
  int per = g_lblk_size / g_blk_size;
  auto t0 = std::chrono::steady_clock::now();
  int i = 0;
  for (auto _ : state) {
    int blk = (first + i % kBlocksPerThread) * per;
    Buffer* b = lock_space_lbuff(temp_space, blk, LOCK_X, BUF_NEW);
    memset(b->block, i++, g_lblk_size);
    unlock_lbuff(b, REUSE_FIRST);
  }
  double secs = since(t0);
  state.SetBytesProcessed(state.iterations() * int64_t{g_lblk_size});
  if (state.thread_index() == 0 && malloc_rate[state.threads()] > 0)
    state.counters["pool_over_malloc"] = total_rate(state, secs) / malloc_rate[state.threads()];
}
BENCHMARK(BM_LargeBlockLatchFillRelease)->Threads(1)->Threads(8)->UseRealTime();

int64_t spill_bytes() {
  const char* v = getenv("QV_SPILL_BENCH_MB");
  int64_t mb = v ? atoll(v) : 256;
  return (mb > 0 ? mb : 256) * QV_MB;
}

// One run: a spill file written and read back in 64 KB pieces, then the same
// bytes with pwrite and pread on a file of the same folder.
void BM_SpillFileVsPlainFile(benchmark::State& state) {
  init_once();
  ThdScope scope;
  int64_t total = spill_bytes();
  std::vector<char> piece(kPiece), back(kPiece);
  for (int i = 0; i < kPiece; i++) piece[i] = static_cast<char>(i * 31 + 7);
  for (auto _ : state) {
    VFile* f = nullptr;
    double spill_w = 0, spill_r = 0;
    try {
      f = create_vfile(false);
      auto t0 = std::chrono::steady_clock::now();
      for (int64_t done = 0; done < total; done += kPiece) vf_write(f, piece.data(), kPiece);
      spill_w = since(t0);
      vf_seek(f, 0, 0);
      t0 = std::chrono::steady_clock::now();
      for (int64_t done = 0; done < total; done += kPiece) benchmark::DoNotOptimize(vf_read(f, back.data(), kPiece));
      spill_r = since(t0);
      delete_vfile(f);
    } catch (QVEx&) {
      state.SkipWithError("spill file raised");
      break;
    }
    if (memcmp(back.data(), piece.data(), kPiece) != 0) {
      state.SkipWithError("spill file read back other bytes");
      break;
    }

    std::string path = bench_dir + "/plain.dat";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("plain file cannot be made");
      break;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < total; done += kPiece) benchmark::DoNotOptimize(pwrite(fd, piece.data(), kPiece, done));
    double plain_w = since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int64_t done = 0; done < total; done += kPiece) benchmark::DoNotOptimize(pread(fd, back.data(), kPiece, done));
    double plain_r = since(t0);
    close(fd);
    unlink(path.c_str());

    double mb = static_cast<double>(total) / QV_MB;
    state.counters["MB"] = mb;
    state.counters["spill_write_MBps"] = mb / spill_w;
    state.counters["spill_read_MBps"] = mb / spill_r;
    state.counters["plain_write_MBps"] = mb / plain_w;
    state.counters["plain_read_MBps"] = mb / plain_r;
    state.counters["spill_over_plain_write"] = plain_w / spill_w;
    state.counters["spill_over_plain_read"] = plain_r / spill_r;
  }
}
BENCHMARK(BM_SpillFileVsPlainFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
