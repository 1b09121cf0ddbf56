// Durability cost of commits: commits per second with 1, 8 and 32 concurrent
// committers that each wait for their commit record (write-through redo
// files, the default), beside the raw rate of 4 KB write + fdatasync pairs on
// the same file system. Group commit lets many committers share one write.
// Files go to a fresh folder under the working directory (not /tmp, which
// may live in memory).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/bench_thd.h"
#include "server/config.h"
#include "server/mem.h"
#include "server/thread.h"
#include "trans/lock_mgr.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

std::string bench_dir;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_thd_keys();
    init_thd_mgr();
    init_spins();
    init_mem_mgr();
    init_trans_mgr(0);
    init_lock_mgr(8192);
    char tmpl[] = "./redo_bench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    bench_dir = tmpl;
    g_redo_dir = bench_dir.c_str();
    g_def_redo_file_size = 64;
    g_redo_write_through = true;
    g_redofile_flag = O_DSYNC;
    init_redo_mgr();
    create_redo_log();
    atexit([] {
      close_redo_log();
      for (const char* f : {"/REDO1.LOG", "/REDO2.LOG", "/sync.dat"}) unlink((bench_dir + f).c_str());
      rmdir(bench_dir.c_str());
    });
  });
}


void BM_CommitWithWait(benchmark::State& state) {
  init_once();
  BenchThd t;
  TransCtl* ctl = t.thd.own_trans;
  ctl->id = ctl->root_id = 100 + static_cast<uint64_t>(state.thread_index());
  for (auto _ : state) xlog_reg_trans_commit(ctl, true);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitWithWait)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

// The file system's own limit: one 4 KB write and one fdatasync per item.
void BM_RawFdatasync(benchmark::State& state) {
  init_once();
  std::string path = bench_dir + "/sync.dat";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
  char page[4096] = {1};
  off_t at = 0;
  for (auto _ : state) {
    if (pwrite(fd, page, sizeof page, at) != sizeof page || fdatasync(fd) != 0) {
      state.SkipWithError("write or fdatasync failed");
      break;
    }
    at = (at + 4096) % (64 << 20);
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFdatasync)->UseRealTime()->MinTime(2.0);

}  // namespace
