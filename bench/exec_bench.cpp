// Sequential scans with a simple filter over 1,000,000 rows (INT key,
// VARCHAR(40) value): the executor's SeqScan over one heap table, both
// columns computed for every row that passes and then dropped, beside SQLite
// running "SELECT k, v FROM t WHERE k < ?" over the same rows read column by
// column, in the same run, warm (both databases fit their caches). Filters
// of 1% and 50% selectivity; the ratios are SQLite's time over ours (above
// 1: faster), by wall time (over_sqlite) and by thread CPU time
// (over_sqlite_cpu). Both databases live in a fresh folder under the
// working directory, removed at exit.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "tests/support/node_db.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/ttype.h"
#include "types/value_obj.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int64_t kRows = 1000000;
constexpr int kValueLen = 40;

std::string bench_dir;
Table table{};
Field fields[2]{};
// Seconds per scan of SQLite by the filter's bound, wall and thread CPU,
// for the ratios.
double sqlite_secs[2] = {};
double sqlite_cpu[2] = {};

double thread_cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void value_of(int64_t k, char* out) {
  int n = snprintf(out, kValueLen + 1, "row-%lld-", static_cast<long long>(k));
  for (int i = n; i < kValueLen; i++) out[i] = static_cast<char>('a' + (k + i) % 26);
}

// Keys are a permutation of 0..N-1, so "k < bound" picks bound rows spread
// over the whole table.
int64_t key_at(int64_t i) { return (i * 7919) % kRows; }

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("exec_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 1024;
    kind.redo_mb = 500;
    kind.lock_table = 8192;
    kind.groups = 32;
    kind.redo_buff_mb = 32;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      fields[0].name = "K";
      fields[0].type = sys_dtypes[TYPE_INTEGER];
      fields[1].name = "V";
      fields[1].type = sys_dtypes[TYPE_CHAR];
      table.name = const_cast<char*>("T");
      table.fields = fields;
      table.field_num = 2;
      table.HOTSPOT_NUM = 1;
      begin_trans(false);
      table.first_gstore = create_gstore(21, 1, 0);
      commit_trans(nullptr);
      char value[kValueLen + 1];
      alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
      Record* rec = reinterpret_cast<Record*>(mem);
      rec->kind = TYPE_RECORD;
      rec->count = 2;
      rec->cells[0].len = VAR_PRESENT | 4;
      rec->cells[1].data.ptr = value;
      rec->cells[1].len = VAR_PRESENT | VAR_OUTLINE | kValueLen;
      for (int64_t i = 0; i < kRows;) {
        begin_trans(false);
        for (int64_t end = i + 100000; i < end; i++) {
          rec->cells[0].data.i4 = static_cast<int32_t>(key_at(i));
          value_of(key_at(i), value);
          insert_heap_table(&table, rec, 0);
        }
        commit_trans(nullptr);
      }
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::start_maintenance();
    bench_node::remove_at_exit(bench_dir);
  });
}

#ifdef QV_HAVE_SQLITE
sqlite3* sqlite_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    std::string path = bench_dir + "/sqlite.db";
    if (sqlite3_open(path.c_str(), &d) != SQLITE_OK) abort();
    sqlite3_exec(d, "CREATE TABLE t(k INTEGER, v VARCHAR(40))", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "PRAGMA cache_size=-1048576", nullptr, nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    char value[kValueLen + 1];
    for (int64_t i = 0; i < kRows; i++) {
      value_of(key_at(i), value);
      sqlite3_bind_int(ins, 1, static_cast<int32_t>(key_at(i)));
      sqlite3_bind_text(ins, 2, value, kValueLen, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}
#endif

// One iteration: one whole scan, rows with k < bound fetched and dropped.
void BM_SqliteScan(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  sqlite3* db = sqlite_db();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT k, v FROM t WHERE k < ?", -1, &q, nullptr);
  const int64_t bound = state.range(0);
  int64_t rows = 0, bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  for (auto _ : state) {
    sqlite3_bind_int64(q, 1, bound);
    while (sqlite3_step(q) == SQLITE_ROW) {
      rows += sqlite3_column_int(q, 0);
      bytes += sqlite3_column_bytes(q, 1) + (sqlite3_column_text(q, 1) != nullptr);
    }
    sqlite3_reset(q);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sqlite_secs[bound == kRows / 100 ? 0 : 1] = secs / static_cast<double>(state.iterations());
  sqlite_cpu[bound == kRows / 100 ? 0 : 1] = (thread_cpu() - c0) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(rows + bytes);
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * kRows);
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
#endif
}
BENCHMARK(BM_SqliteScan)->ArgNames({"bound"})->Arg(kRows / 100)->Arg(kRows / 2)->Unit(benchmark::kMillisecond);

void BM_SeqScan(benchmark::State& state) {
  init_once();
  NodeThd nt;
  const int64_t bound = state.range(0);
  MemCtx* plan_mem = reinterpret_cast<MemCtx*>(create_link_mem(curr_mem(), false));
  Thd* thd = curr_thd();
  thd->ws_counter = 0;
  Eval* targets[2] = {make_field_val(plan_mem, &table, 0, 0, 0), make_field_val(plan_mem, &table, 1, 0, 0)};
  QVVar b{};
  var_set<int32_t>(&b, static_cast<int32_t>(bound));
  Operator* lt = get_operator("<", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]);
  Eval* filter = make_oper_node(plan_mem, lt, make_field_val(plan_mem, &table, 0, 0, 0),
                                make_const_node(plan_mem, &b, TYPE_INTEGER), nullptr);
  SeqScan* scan = new_scan<SeqScan>(plan_mem, &table, targets, 2, filter, static_cast<Eval*>(nullptr), false, false);
  std::vector<char> ws(thd->ws_counter);
  int64_t rows = 0, bytes = 0;
  begin_trans(true);
  auto t0 = std::chrono::steady_clock::now();
  double c0 = thread_cpu();
  try {
    for (auto _ : state) {
      std::fill(ws.begin(), ws.end(), 0);
      scan->init(ws.data());
      if (scan->begin(ws.data())) {
        while (scan->next(ws.data())) {
          QVVar* out = scan->region(ws.data())->out_row;
          rows += out[0].data.i4;
          bytes += var_len(&out[1]);
        }
        scan->stop(ws.data());
      }
      scan->clean(ws.data());
    }
  } catch (QVEx&) {
    state.SkipWithError(("scan raised " + std::to_string(thd->err_no) + ": " + thd->err_text).c_str());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = thread_cpu() - c0;
  commit_trans(nullptr);
  benchmark::DoNotOptimize(rows + bytes);
  double per_scan = secs / static_cast<double>(state.iterations());
  double peer = sqlite_secs[bound == kRows / 100 ? 0 : 1];
  if (peer > 0) state.counters["over_sqlite"] = peer / per_scan;
  // The same by thread CPU time, steadier on a shared machine.
  double peer_cpu = sqlite_cpu[bound == kRows / 100 ? 0 : 1];
  if (peer_cpu > 0) state.counters["over_sqlite_cpu"] = peer_cpu / (cpu / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SeqScan)->ArgNames({"bound"})->Arg(kRows / 100)->Arg(kRows / 2)->Unit(benchmark::kMillisecond);

}  // namespace
