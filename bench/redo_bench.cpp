// Durability cost of commits: commits per second with 1, 8 and 32 concurrent
// committers that each wait for their commit record (write-through redo
// files, the default), beside the raw rate of the redo writer's own I/O
// pattern on the same file system: a file made like a redo file, opened
// O_DSYNC (and O_DIRECT where taken), its current page rewritten once per
// commit record. Group commit
// lets many committers share one write. Ratios: over_raw (one committer
// against the raw pattern) and over_one (N committers against one).
// Files go to a fresh folder under the working directory (not /tmp, which
// may live in memory).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/bench_thd.h"
#include "tests/support/runtime.h"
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
constexpr uint32_t kCommitFrame = 44;  // a commit record and its two length words
double raw_rate = 0;                   // items per second of BM_RawRedoPattern
double one_rate = 0;                   // commits per second of one committer

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    qvtest::start_lock_runtime(8192);
    char tmpl[] = "./redo_bench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    bench_dir = tmpl;
    g_redo_dir = qvtest::mount_dir(bench_dir);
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


// The writer's pattern for one committer: the page holding the new record
// written again with O_DSYNC, the position moving on by one record.
void BM_RawRedoPattern(benchmark::State& state) {
  init_once();
  std::string path = bench_dir + "/sync.dat";
  const off_t size = off_t{g_def_redo_file_size} << 20;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DSYNC, 0660);
  // Direct transfers where the file system takes them, as the redo files.
  if (int fl = fd >= 0 ? fcntl(fd, F_GETFL) : -1; fl >= 0) fcntl(fd, F_SETFL, fl | O_DIRECT);
  if (fd < 0 || ftruncate(fd, size) != 0) {
    state.SkipWithError("cannot make the file");
    if (fd >= 0) close(fd);
    return;
  }
  alignas(4096) static char page[4096];
  off_t pos = 8;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    off_t at = pos & ~off_t{4095};
    pos += kCommitFrame;
    if (pwrite(fd, page, sizeof page, at) != sizeof page) {
      state.SkipWithError("write failed");
      break;
    }
    if (pos + 4096 >= size) pos = 8;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(fd);
  state.SetItemsProcessed(state.iterations());
  raw_rate = static_cast<double>(state.iterations()) / secs;
}
BENCHMARK(BM_RawRedoPattern)->UseRealTime()->MinTime(2.0);

void BM_CommitWithWait(benchmark::State& state) {
  init_once();
  BenchThd t;
  TransCtl* ctl = t.thd.own_trans;
  ctl->id = ctl->root_id = 100 + static_cast<uint64_t>(state.thread_index());
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) xlog_reg_trans_commit(ctl, true);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    double rate = static_cast<double>(state.iterations()) * state.threads() / secs;
    if (state.threads() == 1) one_rate = rate;
    if (state.threads() == 1 && raw_rate > 0) state.counters["over_raw"] = rate / raw_rate;
    if (one_rate > 0) state.counters["over_one"] = rate / one_rate;
  }
}
BENCHMARK(BM_CommitWithWait)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

// Registration as row inserts drive it: per row, two records (a 64-byte row
// record and a 124-byte undo item, 196 framed bytes like a heap row), and a
// commit with wait every 1,000 rows. Argument: 0 registers the two records
// one by one, 1 in one reservation as a heap insert does. over_one_thread:
// the rows per second of all threads against one thread of the same kind;
// reg_ns_per_row: the processor time of the registrations alone per row
// (each thread's own clock around its 1,000 rows, commit waits left out),
// averaged over the threads: what a registration costs as writers are added.
double reg_one_rate[2] = {};
int64_t thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
void BM_RegisterRows(benchmark::State& state) {
  init_once();
  BenchThd t;
  TransCtl* ctl = t.thd.own_trans;
  ctl->id = ctl->root_id = 1000 + static_cast<uint64_t>(state.thread_index());
  const int grouped = static_cast<int>(state.range(0));
  alignas(8) uint8_t row[64] = {}, undo[124] = {};
  int16_t type = 5;  // a record type with no replay
  memcpy(row, &type, 2);
  memcpy(undo, &type, 2);
  void* recs[2] = {undo, row};
  uint32_t lens[2] = {sizeof undo, sizeof row};
  uint64_t at[2];
  int64_t reg_ns = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int64_t c0 = thread_cpu_ns();
    for (int i = 0; i < 1000; ++i) {
      if (grouped) {
        xlog_reg_items(recs, lens, 2, at);
      } else {
        reg_redo_item(undo, sizeof undo);
        reg_redo_item(row, sizeof row);
      }
    }
    reg_ns += thread_cpu_ns() - c0;
    xlog_reg_trans_commit(ctl, true);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["reg_ns_per_row"] = benchmark::Counter(
      static_cast<double>(reg_ns) / static_cast<double>(std::max<int64_t>(state.iterations(), 1) * 1000),
      benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    double rate = static_cast<double>(state.iterations()) * 1000 * state.threads() / secs;
    if (state.threads() == 1) reg_one_rate[grouped] = rate;
    if (reg_one_rate[grouped] > 0 && state.threads() > 1) state.counters["over_one_thread"] = rate / reg_one_rate[grouped];
  }
}
BENCHMARK(BM_RegisterRows)->ArgName("grouped")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace
