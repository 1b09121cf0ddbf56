// Catalog cache probes per second: an object by name and by id among 20000
// cached objects, a cached operator look-up, and method look-ups that hit
// the cache (SUBSTR(CHAR, INTEGER)) or miss it (NOW with an argument, and
// TO_CHAR(INTEGER) asked with allow_ambiguous: the bisection and scoring
// every time), from 1 and 8 threads, the misses also over the hit;
// beside them, in the same run, a heap row read by its address (the current
// image copied out of a cached block), which is what a statement does next
// with what the catalog found. The ratios to the heap read are printed as
// counters. The heap lives in a fresh folder under the working directory,
// removed at exit.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "bench/bench_node.h"
#include "tests/support/node_db.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int kObjects = 20000;
constexpr int kRows = 20000;
constexpr int kDb = 3;
constexpr int kSchema = 11;

std::string bench_dir;
std::vector<std::string> names;
bench_node::HeapRefRows ref_rows;
// Probes per second of the heap read and of the cached method look-up, by
// thread count (1, 8).
double heap_rate[2] = {};
double method_hit_rate[2] = {};

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("cata_cache_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 256;
    kind.lock_table = 8192;
    kind.redo_mb = 64;  // the rows' redo fits without a checkpoint
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      begin_trans(false);
      ref_rows = bench_node::insert_heap_ref_rows(kRows);
      commit_trans(nullptr);
      for (int i = 0; i < kObjects; ++i) {
        names.push_back("TABLE_" + std::to_string(i));
        auto* o = static_cast<QVDBObj*>(mc_alloc0(cata_mem, sizeof(QVDBObj)));
        o->db_id = kDb;
        o->schema_id = kSchema;
        o->obj_id = 1000 + i;
        o->name = mc_strdup(cata_mem, names.back().c_str());
        o->obj_type = 5;
        cache_add_obj(kDb, kSchema, o->name, o);
      }
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::remove_at_exit(bench_dir);
  });
}

// A benchmark thread's node context without a transaction, the database
// set up first.
struct BenchThd : NodeThd {
  BenchThd() : NodeThd((init_once(), false)) {}
};

// What a run is, for its ratios: the heap read, a probe, the cached method
// look-up (a probe the misses are divided by), a method miss.
enum Kind { HEAP, PROBE, METHOD_HIT, METHOD_MISS };

// Rates and ratios, counted once per run by thread 0.
void report(benchmark::State& state, double secs, Kind kind) {
  if (state.thread_index() != 0) return;
  double rate = static_cast<double>(state.iterations() * state.threads()) / secs;
  int slot = state.threads() == 1 ? 0 : 1;
  if (kind == HEAP) {
    heap_rate[slot] = rate;
    return;
  }
  if (heap_rate[slot] > 0) state.counters["over_heap_read"] = rate / heap_rate[slot];
  if (kind == METHOD_HIT) method_hit_rate[slot] = rate;
  if (kind == METHOD_MISS && method_hit_rate[slot] > 0)
    state.counters["over_method_hit"] = rate / method_hit_rate[slot];
}

template <typename Fn>
void run(benchmark::State& state, Kind kind, Fn probe) {
  BenchThd bt;
  double secs = bench_node::timed_probes(state, kObjects, probe);
  report(state, secs, kind);
}

void BM_HeapRowReadByAddress(benchmark::State& state) {
  QVVar cell{};
  run(state, HEAP, [&](int i) {
    bench_node::read_heap_ref_row(ref_rows, static_cast<size_t>(i), &cell);
    benchmark::DoNotOptimize(cell.len);
  });
}

void BM_CacheObjByName(benchmark::State& state) {
  run(state, PROBE, [](int i) { benchmark::DoNotOptimize(cache_get_obj(kDb, kSchema, names[static_cast<size_t>(i)].c_str())); });
}

void BM_CacheObjById(benchmark::State& state) {
  run(state, PROBE, [](int i) { benchmark::DoNotOptimize(cache_get_obj(kDb, 1000 + i)); });
}

void BM_CachedOperator(benchmark::State& state) {
  run(state, PROBE, [](int) { benchmark::DoNotOptimize(get_operator("+", SysTypeI4, SysTypeI4)); });
}

// The argument lists are made in the benchmark thread's own context, once
// run() has bound it.
void BM_MethodLookUpHit(benchmark::State& state) {
  List* call = nullptr;
  run(state, METHOD_HIT, [&](int) {
    if (!call) call = lappend(lappend(nullptr, SysTypeChar), SysTypeI4);
    benchmark::DoNotOptimize(get_method("SUBSTR", call, false));
  });
}

void BM_MethodLookUpMiss(benchmark::State& state) {
  List* call = nullptr;
  run(state, METHOD_MISS, [&](int) {
    if (!call) call = lappend(nullptr, SysTypeI4);
    benchmark::DoNotOptimize(get_method("NOW", call, false));
  });
}

// Never cached: every call scores the 36 entries of TO_CHAR.
void BM_MethodLookUpUncachedOverloaded(benchmark::State& state) {
  List* call = nullptr;
  run(state, METHOD_MISS, [&](int) {
    if (!call) call = lappend(nullptr, SysTypeI4);
    benchmark::DoNotOptimize(get_method("TO_CHAR", call, true));
  });
}

// The heap read first: the probes divide by its rate.
BENCHMARK(BM_HeapRowReadByAddress)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CacheObjByName)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CacheObjById)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CachedOperator)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MethodLookUpHit)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MethodLookUpMiss)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MethodLookUpUncachedOverloaded)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

}  // namespace
