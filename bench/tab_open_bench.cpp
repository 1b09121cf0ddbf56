// Opening a cached table by name (open_table: name resolution through the
// catalog cache, the catalog-object lock held by the thread's transaction,
// the cached descriptor) with 1, 8 and 64 threads, beside a heap row read by
// address in the same run; each open prints its rate over the heap read's
// at the same thread count as over_heap_read. Every thread works inside one
// read transaction, as the statements of a transaction do. Also the first
// opens of 1,000 tables with none of them cached, as after a restart (each
// loaded from SYS_TABLES and SYS_COLUMNS; the catalog blocks stay in the
// buffer cache), in tables per second and over the single-thread heap read.
// The database lives in a fresh folder, removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/row_layer_hooks.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/glock_centre.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int32_t kDb = 1, kSchema = 1, kTableId = 0x100000;
constexpr int kRows = 20000;
const char* const kName = "BENCH_T";
constexpr int kColdTables = 1000;  // ids kTableId + 1 ..., names COLD_0000 ...

std::string bench_dir;
bench_node::HeapRefRows ref_rows;
std::map<int, double> heap_rate;  // by thread count
std::mutex rate_mutex;

std::string cold_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "COLD_%04d", i);
  return name;
}

void write_table_rows(int32_t id, const char* name) {
  Table* t = sys_tables[kSysTables];
  Record* r = new_cata_record(t);
  uint32_t store = create_gstore(uint64_t{kDb} << 32 | static_cast<uint32_t>(id), 1, 0);
  set_field_i4(r, t, "DB_ID", kDb);
  set_field_i4(r, t, "USER_ID", 1);
  set_field_i4(r, t, "SCHEMA_ID", kSchema);
  set_field_i4(r, t, "TABLE_ID", id);
  set_field_str(r, t, "TABLE_NAME", name);
  set_field_i4(r, t, "FIELD_NUM", 2);
  set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(store));
  set_field_i4(r, t, "HOTSPOT_NUM", 1);
  set_field_i4(r, t, "PCTFREE", 10);
  set_field_i4(r, t, "COPY_NUM", 1);
  set_field_bool(r, t, "ONLINE", true);
  g_row_layer.insert_table_row(t, r, 0);
  mc_free(r);
  Table* c = sys_tables[kSysColumns];
  const char* cols[2][2] = {{"ID", "INTEGER"}, {"NAME", "CHAR"}};
  for (int i = 0; i < 2; i++) {
    Record* cr = new_cata_record(c);
    set_field_i4(cr, c, "DB_ID", kDb);
    set_field_i4(cr, c, "TABLE_ID", id);
    set_field_i4(cr, c, "COL_NO", i);
    set_field_str(cr, c, "COL_NAME", cols[i][0]);
    set_field_str(cr, c, "TYPE_NAME", cols[i][1]);
    set_field_i4(cr, c, "SCALE", i ? 40 : -1);
    set_field_bool(cr, c, "VARYING", i == 1);
    g_row_layer.insert_table_row(c, cr, 0);
    mc_free(cr);
  }
  reg_obj_info(kDb, 1, kSchema, id, name, 5, false);
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("tab_open_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 256;
    kind.lock_table = 8192;
    kind.redo_mb = 64;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      init_glock_mgr(8192);
      init_table_mgr();
      NodeThd bt;
      bt.thd->db_id = kDb;
      bt.thd->schema_id = kSchema;
      begin_trans(false);
      open_system_tables();
      begin_command(false);
      write_table_rows(kTableId, kName);
      for (int i = 0; i < kColdTables; i++) write_table_rows(kTableId + 1 + i, cold_name(i).c_str());
      end_command();
      commit_trans(nullptr);
      begin_trans(false);
      Table* t = open_table(kDb, kName, LOCK_IS, 1000);
      if (!t) abort();
      ref_rows = bench_node::insert_heap_ref_rows(kRows, t);
      commit_trans(nullptr);
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::start_maintenance();
    bench_node::remove_at_exit(bench_dir);
  });
}

// Rates and ratios, counted once per run by thread 0.
void report(benchmark::State& state, double secs, bool is_heap) {
  if (state.thread_index() != 0) return;
  double rate = static_cast<double>(state.iterations() * state.threads()) / secs;
  std::lock_guard<std::mutex> g(rate_mutex);
  if (is_heap)
    heap_rate[state.threads()] = rate;
  else if (heap_rate[state.threads()] > 0)
    state.counters["over_heap_read"] = rate / heap_rate[state.threads()];
}

template <typename Fn>
void run(benchmark::State& state, bool is_heap, Fn probe) {
  init_once();
  NodeThd bt;
  bt.thd->db_id = kDb;
  bt.thd->schema_id = kSchema;
  uint32_t x = 12345u + static_cast<uint32_t>(state.thread_index()) * 7919u;
  auto t0 = std::chrono::steady_clock::now();
  try {
    begin_trans(false);
    for (auto _ : state) {
      x = x * 1103515245u + 12345u;
      probe(static_cast<int>((x >> 8) % kRows));
    }
    commit_trans(nullptr);
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(bt.thd->err_no)).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(state.iterations());
  report(state, secs, is_heap);
}

void BM_HeapRowReadByAddress(benchmark::State& state) {
  QVVar cell{};
  run(state, true, [&](int i) {
    int64_t pos = ref_rows.pos[static_cast<size_t>(i)];
    copy_vi_row(ref_rows.store, static_cast<int16_t>(pos >> 16), static_cast<int16_t>(pos), &cell);
    benchmark::DoNotOptimize(cell.len);
  });
  var_release(&cell);
}

void BM_OpenTableByName(benchmark::State& state) {
  run(state, false, [](int) { benchmark::DoNotOptimize(open_table(kDb, kName, LOCK_IS, 1000)); });
}

// Per iteration the 1,000 tables leave the cache (not timed), then each is
// opened by name in one transaction.
void BM_FirstOpensOf1000Tables(benchmark::State& state) {
  init_once();
  NodeThd bt;
  bt.thd->db_id = kDb;
  bt.thd->schema_id = kSchema;
  std::vector<std::string> names;
  for (int i = 0; i < kColdTables; i++) names.push_back(cold_name(i));
  double secs = 0;
  try {
    for (auto _ : state) {
      state.PauseTiming();
      for (int i = 0; i < kColdTables; i++)
        if (auto* t = static_cast<Table*>(cache_get_obj(kDb, kTableId + 1 + i))) close_table(t, 0);
      state.ResumeTiming();
      auto t0 = std::chrono::steady_clock::now();
      begin_trans(false);
      for (const std::string& n : names)
        if (!open_table(kDb, n.c_str(), LOCK_IS, 1000)) state.SkipWithError("a table did not open");
      commit_trans(nullptr);
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(bt.thd->err_no)).c_str());
  }
  double rate = secs > 0 ? static_cast<double>(state.iterations()) * kColdTables / secs : 0;
  state.counters["tables_per_s"] = rate;
  std::lock_guard<std::mutex> g(rate_mutex);
  if (heap_rate[1] > 0) state.counters["over_heap_read"] = rate / heap_rate[1];
}

// The heap read first: the opens divide by its rate.
BENCHMARK(BM_HeapRowReadByAddress)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OpenTableByName)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FirstOpensOf1000Tables)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
