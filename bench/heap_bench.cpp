// Rows inserted per second into one heap table through insert_heap_table:
// one thread and 8 threads, each thread in its own transaction committed
// (and its commit flushed to the redo files) every N rows; beside it SQLite
// inserting the same rows with the same durability (synchronous=FULL, its
// default journal and WAL) and the same transaction sizes, in the same run.
// The database runs on the server's default settings (redo buffer, redo
// files written through, buffer groups, lock table); the buffer cache is
// sized to hold the table so that no case measures evictions. Both databases
// live in a fresh folder under the working directory (not /tmp, which may
// live in memory), removed at exit.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/redo_ctl.h"
#include "bench/bench_node.h"
#include "tests/support/node_db.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kValueLen = 40;

std::string bench_dir;
// The layouts a benchmark inserts into (its second argument).
enum Layout : int { ONE_STORE = 0, HOTSPOT = 1, TABLE_PER_THREAD = 2 };
constexpr int kThreadsMax = 8;
Table table{};                      // one store list, inserts at its tail
Table hot_table{};                  // insert controls over 8 hotspot stores
InsertCtl hot_ctl{};
// Rows per second of the peers, [1000 or 100000 rows][journal, WAL], and of
// one thread into one table: the ratios are printed in the same run.
double sqlite_rate[2][2] = {};
double one_thread_rate = 0;
Table own_tables[kThreadsMax]{};    // one table per benchmark thread
std::atomic<int64_t> next_key{0};  // keys are handed out in batches

// The value column of key k: its digits, then filler up to kValueLen.
void value_of(int64_t k, char* out) {
  int n = snprintf(out, kValueLen + 1, "row-%lld-", static_cast<long long>(k));
  for (int i = n; i < kValueLen; i++) out[i] = static_cast<char>('a' + (k + i) % 26);
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("heap_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 2048;
    kind.redo_mb = 500;
    kind.lock_table = 8192;
    kind.groups = 32;
    kind.redo_buff_mb = 32;
    kind.redo_dsync = true;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      begin_trans(false);
      table.HOTSPOT_NUM = 1;
      table.first_gstore = create_gstore(21, 1, 0);
      hot_table.first_gstore = create_gstore(22, 1, 0);
      hot_table.HOTSPOT_NUM = kThreadsMax;
      hot_ctl.n = kThreadsMax;
      hot_ctl.gstores[0] = hot_table.first_gstore;
      for (int i = 1; i < kThreadsMax; i++)
        hot_ctl.gstores[i] = append_gstore(hot_table.first_gstore, hot_ctl.gstores[i - 1], nullptr);
      hot_table.ins_ctl = &hot_ctl;
      for (int i = 0; i < kThreadsMax; i++) {
        own_tables[i].HOTSPOT_NUM = 1;
        own_tables[i].first_gstore = create_gstore(23 + i, 1, 0);
      }
      commit_trans(nullptr);
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::start_maintenance();
    bench_node::remove_at_exit(bench_dir);
  });
}

// A benchmark thread's node context, the database set up first.
struct BenchThd : NodeThd {
  BenchThd() : NodeThd((init_once(), true)) {}
};

// Two cells (INT key, VARCHAR value) over the caller's value buffer.
struct BenchRow {
  char value[kValueLen + 1];
  alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)];
  Record* rec = reinterpret_cast<Record*>(mem);
  BenchRow() {
    memset(mem, 0, sizeof mem);
    rec->kind = TYPE_RECORD;
    rec->count = 2;
    rec->cells[0].len = VAR_PRESENT | 4;
    rec->cells[1].data.ptr = value;
    rec->cells[1].len = VAR_PRESENT | VAR_OUTLINE | kValueLen;
  }
  void set(int64_t k) {
    rec->cells[0].data.i4 = static_cast<int32_t>(k);
    value_of(k, value);
  }
};

// One iteration: N of the same rows inserted into SQLite in one transaction,
// synchronous=FULL so that each commit reaches the disk; journal mode from
// the second argument (0 its default rollback journal, 1 WAL).
void BM_SqliteInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  const int64_t n = state.range(0);
  const bool wal = state.range(1) != 0;
  sqlite3* db = nullptr;
  std::string path = bench_dir + (wal ? "/sqlite_wal.db" : "/sqlite.db");
  const char* setup = wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            "CREATE TABLE IF NOT EXISTS t(k INTEGER, v VARCHAR(40))"
                          : "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS t(k INTEGER, v VARCHAR(40))";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(db ? sqlite3_errmsg(db) : "sqlite3_open failed");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  char value[kValueLen + 1];
  static int64_t k = 0;
  bool ok = ins != nullptr;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!ok) break;
    ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int64_t i = 0; ok && i < n; i++, k++) {
      value_of(k, value);
      sqlite3_bind_int(ins, 1, static_cast<int32_t>(k));
      sqlite3_bind_text(ins, 2, value, kValueLen, SQLITE_STATIC);
      ok = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (ok) sqlite_rate[n == 1000 ? 0 : 1][wal ? 1 : 0] = static_cast<double>(state.iterations() * n) / secs;
  if (!ok) state.SkipWithError(sqlite3_errmsg(db));
  sqlite3_finalize(ins);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
#endif
}
BENCHMARK(BM_SqliteInsert)
    ->ArgNames({"rows_per_commit", "wal"})
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->UseRealTime()
    ->MinTime(2.0);

// One iteration: N rows in one transaction, committed and flushed.
void BM_HeapInsert(benchmark::State& state) {
  BenchThd bt;
  BenchRow row;
  const int64_t n = state.range(0);
  const int layout = static_cast<int>(state.range(1));
  Table* t = layout == HOTSPOT ? &hot_table : layout == TABLE_PER_THREAD ? &own_tables[state.thread_index()] : &table;
  uint64_t redo_from = xlog_put_pos.load();
  bench_node::CheckpointCounters ckpt;
  ckpt.start();
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      int64_t k = next_key.fetch_add(n);
      begin_trans(false);
      for (int64_t i = 0; i < n; i++) {
        row.set(k + i);
        insert_heap_table(t, row.rec, 0);
      }
      commit_trans(nullptr);
      flush_redo_log(0);
    }
  } catch (QVEx&) {
    state.SkipWithError(("insert raised " + std::to_string(bt.thd->err_no) + ": " + bt.thd->err_text).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations() * n);
  if (state.thread_index() == 0) {  // log-wide figures and ratios, counted once
    double rate = static_cast<double>(state.iterations() * n * state.threads()) / secs;
    if (state.threads() == 1) {
      int size = n == 1000 ? 0 : 1;
      if (size == 0) one_thread_rate = rate;
      if (sqlite_rate[size][0] > 0) state.counters["over_sqlite_journal"] = rate / sqlite_rate[size][0];
      if (sqlite_rate[size][1] > 0) state.counters["over_sqlite_wal"] = rate / sqlite_rate[size][1];
    } else if (one_thread_rate > 0) {
      state.counters["over_one_thread"] = rate / one_thread_rate;
    }
    double rows = static_cast<double>(state.iterations() * n * state.threads());
    state.counters["redo_bytes_per_row"] = static_cast<double>(xlog_put_pos.load() - redo_from) / rows;
    ckpt.report(state);
  }
}
// layout 0: one table with one store list; 1: one table with insert
// controls over 8 hotspot stores; 2: a table per thread.
BENCHMARK(BM_HeapInsert)
    ->ArgNames({"rows_per_commit", "layout"})
    ->Args({1000, ONE_STORE})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_HeapInsert)
    ->ArgNames({"rows_per_commit", "layout"})
    ->Args({1000, HOTSPOT})
    ->Args({1000, TABLE_PER_THREAD})
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0);
// The same transaction size as the SQLite case, one thread.
BENCHMARK(BM_HeapInsert)->ArgNames({"rows_per_commit", "layout"})->Args({100000, ONE_STORE})->UseRealTime()->MinTime(2.0);

// Single-row commits while a checkpoint writes the blocks of 1,000,000 rows
// (some 60 MB) inserted untimed before it: flat out, as a forced checkpoint
// writes (paced 0), or paced, as an early or periodic one (paced 1); beside
// no checkpoint for 2 s (paced 2), the disk's own pace. The time is the
// checkpoint's; counters: the commits made meanwhile, their mean and
// 99th-percentile latency in ms.
void BM_CommitBesideCheckpoint(benchmark::State& state) {
  BenchThd bt;
  BenchRow row;
  const int mode = static_cast<int>(state.range(0));
  const bool paced = mode == 1;
  std::vector<double> lat;
  try {
    for (auto _ : state) {
      for (int c = 0; c < 1000; c++) {
        int64_t k = next_key.fetch_add(1000);
        begin_trans(false);
        for (int i = 0; i < 1000; i++) {
          row.set(k + i);
          insert_heap_table(&table, row.rec, 0);
        }
        commit_trans(nullptr);
      }
      flush_redo_log(0);
      int64_t early_before = g_ckpt_stats.early_done.load();
      std::atomic<bool> done{false};
      auto t0 = std::chrono::steady_clock::now();
      std::thread ck([&] {
        Thd* t = bind_node_thd();
        if (mode == 2) {
          usleep(2000000);
        } else if (paced) {
          note_redo_fill(ctl_redo_start(), ctl_redo_start() + x_file_size);
          early_checkpoint();  // or the maintenance thread takes it
          while (g_ckpt_stats.early_done.load() == early_before) usleep(1000);
        } else {
          forcibly_checkpoint(true);
        }
        release_node_thd(t);
        done = true;
      });
      while (!done.load()) {
        auto c0 = std::chrono::steady_clock::now();
        begin_trans(false);
        row.set(next_key.fetch_add(1));
        insert_heap_table(&table, row.rec, 0);
        commit_trans(nullptr);
        flush_redo_log(0);
        lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
      }
      ck.join();
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(bt.thd->err_no) + ": " + bt.thd->err_text).c_str());
    return;
  }
  std::sort(lat.begin(), lat.end());
  double sum = 0;
  for (double v : lat) sum += v;
  state.counters["commits"] = static_cast<double>(lat.size());
  state.counters["commit_ms"] = lat.empty() ? 0 : sum / static_cast<double>(lat.size());
  state.counters["commit_p99_ms"] = lat.empty() ? 0 : lat[lat.size() * 99 / 100];
}
BENCHMARK(BM_CommitBesideCheckpoint)->ArgName("paced")->Arg(2)->Arg(0)->Arg(1)->Arg(2)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime();

}  // namespace
