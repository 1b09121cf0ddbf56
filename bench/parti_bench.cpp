// Partition routing per row: get_parti_no of a table partitioned by RANGE
// into 1,000 partitions (binary search over the bounds) and by HASH into 64,
// for a record being inserted and for a stored heap row, in ns per row.
// There is no routing call a user would pick instead; beside it, in the same
// run, a heap row read by its address (the current image copied out of a
// cached block), and the ratio to it is printed as a counter. The heap lives
// in a fresh folder under the working directory, removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "catalog/cata_type.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/table_parti.h"
#include "tests/support/node_db.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr int kRows = 20000;
constexpr int kRangeParts = 1000;
constexpr int kHashParts = 64;

std::string bench_dir;
Store* row_store = nullptr;
std::vector<int64_t> row_pos;
double heap_ns = 0;  // per read, the heap case run first

// Rows of an INTEGER key spread over the range bounds and a CHAR column.
std::vector<Record*> records;
std::vector<Row*> rows;
Field fields[2]{};
int16_t key_int[1] = {0};
int16_t key_char[1] = {1};
Table range_table{}, hash_table{}, char_hash_table{};
std::vector<Key*> bounds;

Record* make_record(int32_t k, const char* text) {
  auto* r = static_cast<Record*>(mc_alloc0(g_mem, sizeof(Record) + 2 * sizeof(QVVar)));
  r->kind = TYPE_RECORD;
  r->count = 2;
  r->cells[0].data.i4 = k;
  r->cells[0].len = VAR_PRESENT | 4;
  char* copy = mc_strdup(g_mem, text);
  r->cells[1].data.ptr = copy;
  r->cells[1].len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(strlen(text));
  return r;
}

void partition(Table* t, int type, int num, const int16_t* keys, Key** b) {
  t->fields = fields;
  t->field_num = 2;
  t->PARTI_TYPE = type;
  t->PARTI_NUM = num;
  t->parti_key_num = 1;
  t->parti_keys = keys;
  t->parti_bounds = b;
  t->SUBPARTI_NUM = 1;
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("parti_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 256;
    kind.lock_table = 8192;
    kind.redo_mb = 64;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      init_dtype_tab();
      init_converts_map();
      fields[0].type = SysTypeI4;
      fields[1].type = SysTypeChar;
      // RANGE bounds 1000, 2000, ... and MAXVALUES last.
      for (int p = 0; p < kRangeParts; p++) {
        auto* k = static_cast<Key*>(mc_alloc0(g_mem, sizeof(Key) + sizeof(KeyItem)));
        k->count = 1;
        k->items[0].type_id = TYPE_INTEGER;
        if (p == kRangeParts - 1) k->items[0].bound = 1;
        else var_set<int32_t>(&k->items[0].val, (p + 1) * 1000);
        bounds.push_back(k);
      }
      partition(&range_table, 1, kRangeParts, key_int, bounds.data());
      partition(&hash_table, 3, kHashParts, key_int, nullptr);
      partition(&char_hash_table, 3, kHashParts, key_char, nullptr);

      begin_trans(false);
      Table t{};
      t.HOTSPOT_NUM = 1;
      t.first_gstore = create_gstore(21, 1, 0);
      char value[41];
      uint32_t x = 12345;
      for (int k = 0; k < kRows; ++k) {
        x = x * 1103515245u + 12345u;
        snprintf(value, sizeof value, "row-%08d-aaaaaaaaaaaaaaaaaaaaaaaaaaa", k);
        Record* rec = make_record(static_cast<int32_t>(x % (kRangeParts * 1000)), value);
        records.push_back(rec);
        rows.push_back(make_heap_row(g_mem, rec));
        row_pos.push_back(insert_heap_table(&t, rec, 0).pos);
      }
      commit_trans(nullptr);
      uint16_t node;
      uint32_t no, split;
      get_major_info(static_cast<uint32_t>(static_cast<uint64_t>(row_pos[0]) >> 32), node, no, split);
      row_store = get_store(no);
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::remove_at_exit(bench_dir);
  });
}

template <typename Fn>
void run(benchmark::State& state, bool is_heap, Fn probe) {
  init_once();
  NodeThd bt(false);
  size_t i = 0;
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      probe(i);
      if (++i == kRows) i = 0;
    }
  } catch (QVEx&) {
    state.SkipWithError(("raised " + std::to_string(bt.thd->err_no)).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double ns = secs * 1e9 / static_cast<double>(state.iterations());
  state.counters["ns_per_row"] = ns;
  if (is_heap) heap_ns = ns;
  else if (heap_ns > 0) state.counters["over_heap_read"] = ns / heap_ns;
}

void BM_HeapRowReadByAddress(benchmark::State& state) {
  QVVar cell{};
  run(state, true, [&](size_t i) {
    int64_t pos = row_pos[i];
    copy_ai_row(row_store, static_cast<int16_t>(pos >> 16), static_cast<int16_t>(pos), &cell);
    benchmark::DoNotOptimize(cell.len);
  });
}

void BM_Range1000Record(benchmark::State& state) {
  run(state, false, [](size_t i) { benchmark::DoNotOptimize(get_parti_no(&range_table, records[i])); });
}
void BM_Range1000HeapRow(benchmark::State& state) {
  run(state, false, [](size_t i) { benchmark::DoNotOptimize(get_parti_no(&range_table, rows[i])); });
}
void BM_Hash64IntRecord(benchmark::State& state) {
  run(state, false, [](size_t i) { benchmark::DoNotOptimize(get_parti_no(&hash_table, records[i])); });
}
void BM_Hash64CharRecord(benchmark::State& state) {
  run(state, false, [](size_t i) { benchmark::DoNotOptimize(get_parti_no(&char_hash_table, records[i])); });
}
void BM_Hash64CharHeapRow(benchmark::State& state) {
  run(state, false, [](size_t i) { benchmark::DoNotOptimize(get_parti_no(&char_hash_table, rows[i])); });
}

// The heap read first: the routing cases divide by it.
BENCHMARK(BM_HeapRowReadByAddress)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Range1000Record)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Range1000HeapRow)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Hash64IntRecord)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Hash64CharRecord)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Hash64CharHeapRow)->UseRealTime()->MinTime(1.0);

}  // namespace
