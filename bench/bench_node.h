// Set-up shared by the benchmarks that run over a node database
// (tests/support/node_db.h) in a folder of their own: the folder, the
// maintenance thread that stands in for the server's system thread, and a
// benchmark thread's node context.
#pragma once

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "tests/support/node_db.h"
#include "trans/checkpoint.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace bench_node {

// Makes "./<prefix>.XXXXXX" and returns its absolute path; aborts when it
// cannot.
inline std::string make_dir(const char* prefix) {
  std::string tmpl = std::string("./") + prefix + ".XXXXXX";
  char* made = mkdtemp(tmpl.data());
  char abs[PATH_MAX];
  if (!made || !realpath(made, abs)) abort();
  return abs;
}

// The catalog's process-wide tables: the cache, the type and conversion
// tables and the operators.
inline void start_catalog_tables() {
  init_catalog_cache(8192);
  init_dtype_tab();
  init_converts_map();
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
}

inline std::atomic<bool> maint_run{false};
inline std::atomic<int64_t> checkpoints{0};  // taken by the maintenance thread
inline std::thread maint;
inline std::string dir_to_remove;

// As the server's maintenance thread: the early checkpoint the redo writer
// asks for before its barrier, and a forced one whenever the barrier is up
// (which releases waiting writers).
inline void maintenance() {
  Thd* t = bind_node_thd();
  while (maint_run.load()) {
    if (xlog_barriar.load()) {
      forcibly_checkpoint(true);
      checkpoints++;
    } else if (early_checkpoint_wanted()) {
      early_checkpoint();
      checkpoints++;
    }
    usleep(10000);
  }
  release_node_thd(t);
}

// The checkpoint figures of the log since a run began (start()), as
// benchmark counters; peak_fill is the most redo seen past the recovery
// start, in redo file sizes.
struct CheckpointCounters {
  int64_t ckpts = 0, early = 0, raised = 0, sleeps = 0, ns = 0;
  void start() {
    ckpts = g_ckpt_stats.written.load();
    early = g_ckpt_stats.early_asked.load();
    raised = g_ckpt_stats.barrier_raised.load();
    sleeps = xlog_barrier_sleeps.load();
    ns = g_ckpt_stats.write_ns.load();
    g_ckpt_stats.peak_fill = 0;
  }
  void report(benchmark::State& state) const {
    state.counters["checkpoints"] = static_cast<double>(g_ckpt_stats.written.load() - ckpts);
    state.counters["early_asked"] = static_cast<double>(g_ckpt_stats.early_asked.load() - early);
    state.counters["barrier_raised"] = static_cast<double>(g_ckpt_stats.barrier_raised.load() - raised);
    state.counters["barrier_sleeps"] = static_cast<double>(xlog_barrier_sleeps.load() - sleeps);
    state.counters["ckpt_ms"] = static_cast<double>(g_ckpt_stats.write_ns.load() - ns) / 1e6;
    state.counters["peak_fill"] = static_cast<double>(g_ckpt_stats.peak_fill.load()) / static_cast<double>(x_file_size);
  }
};

inline void at_exit() {
  if (maint_run.exchange(false)) maint.join();
  std::error_code ec;
  std::filesystem::remove_all(dir_to_remove, ec);
}

// The folder goes at exit, after the maintenance thread, when started, stops.
inline void remove_at_exit(const std::string& dir) {
  dir_to_remove = dir;
  atexit(at_exit);
}

// Starts the maintenance thread; it stops at exit before the folder goes.
inline void start_maintenance() {
  maint_run = true;
  maint = std::thread(maintenance);
}

// The yardstick of the catalog benchmarks: rows (k, "row-<k>-aaa...") of a
// heap table, read back by address.
struct HeapRefRows {
  Store* store = nullptr;  // the store of the first row
  std::vector<int64_t> pos;
};

// Inserts n such rows into `into` (null: a fresh one-store table on space
// 21) in the caller's transaction.
inline HeapRefRows insert_heap_ref_rows(int n, Table* into = nullptr) {
  Table fresh{};
  if (!into) {
    fresh.HOTSPOT_NUM = 1;
    fresh.first_gstore = create_gstore(21, 1, 0);
    into = &fresh;
  }
  alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
  auto* rec = reinterpret_cast<Record*>(mem);
  rec->kind = TYPE_RECORD;
  rec->count = 2;
  char value[41];
  HeapRefRows rows;
  for (int k = 0; k < n; ++k) {
    snprintf(value, sizeof value, "row-%08d-aaaaaaaaaaaaaaaaaaaaaaaaaaa", k);
    var_set<int32_t>(&rec->cells[0], k);
    var_set_view(&rec->cells[1], value, 40);
    rows.pos.push_back(insert_heap_table(into, rec, 0).pos);
  }
  uint16_t node;
  uint32_t no, split;
  get_major_info(static_cast<uint32_t>(static_cast<uint64_t>(rows.pos[0]) >> 32), node, no, split);
  rows.store = get_store(no);
  return rows;
}

// Row i (modulo the count) into cell.
inline void read_heap_ref_row(const HeapRefRows& rows, size_t i, QVVar* cell) {
  int64_t pos = rows.pos[i % rows.pos.size()];
  copy_ai_row(rows.store, static_cast<int16_t>(pos >> 16), static_cast<int16_t>(pos), cell);
}

// Runs probe(i) once per iteration with i pseudo-random in [0, n), each
// thread its own sequence; items processed are counted. Returns the loop's
// wall-clock seconds; an error raised by a probe skips the run.
template <typename Fn>
double timed_probes(benchmark::State& state, int n, Fn probe) {
  uint32_t x = 12345u + static_cast<uint32_t>(state.thread_index()) * 7919u;
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      x = x * 1103515245u + 12345u;
      probe(static_cast<int>((x >> 8) % static_cast<uint32_t>(n)));
    }
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(curr_thd()->err_no)).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations());
  return secs;
}

}  // namespace bench_node

// A benchmark thread's node context, with its own transaction block unless
// asked otherwise; the context the thread had before comes back at the end.
struct NodeThd {
  Thd* saved;
  Thd* thd;
  bool own_trans;
  explicit NodeThd(bool with_trans = true) : own_trans(with_trans) {
    saved = curr_thd();
    thd = bind_node_thd();
    if (own_trans) {
      thd->own_trans = take_trans_ctl();
      bind_trans(thd->own_trans);
    }
  }
  ~NodeThd() {
    if (own_trans) give_back_trans_ctl(thd->own_trans);
    release_node_thd(thd);
    pthread_setspecific(_curr_thd_key, saved);
  }
  NodeThd(const NodeThd&) = delete;
  NodeThd& operator=(const NodeThd&) = delete;
};
