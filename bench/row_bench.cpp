// Rows inserted through the row layer (insert_table_row) into a heap table
// with one unique B-tree index, 1,000,000 of them (or QV_BENCH_ROWS) in one
// transaction committed and flushed at the end, beside SQLite inserting the
// same rows into a table with a unique index in one transaction (WAL,
// synchronous=FULL) in the same run; the redo files have the server's default
// size. Each side's figure is rows per second; ours prints its ratio to
// SQLite's as over_sqlite and the checkpoints taken meanwhile. The databases
// live in a fresh folder, removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/bench_node.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_table.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "tests/support/node_db.h"
#include "tests/support/test_index.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/ttype.h"
#include "types/value_obj.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

int n_rows = 1000000;  // QV_BENCH_ROWS when set
std::string bench_dir;
double sqlite_rate = 0;
uint32_t next_table_id = 100;

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("row_bench");
    if (const char* n = getenv("QV_BENCH_ROWS")) n_rows = std::max(1000, atoi(n));
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 1024;
    kind.redo_mb = 500;  // the server's default redo file size
    kind.lock_table = 8192;
    kind.redo_buff_mb = 32;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    bench_node::start_maintenance();
    bench_node::remove_at_exit(bench_dir);
  });
}

// The payload of row k: 20 bytes of text.
void payload(int64_t k, char* out) { snprintf(out, 21, "row-%016lld", static_cast<long long>(k)); }

// Keys spread over the range so the index is not filled in order.
int64_t key_of(int i) { return (static_cast<int64_t>(i) * 7919) % n_rows; }

Field fields[2];

// A heap table (K BIGINT NOT NULL, V VARCHAR(32)) with a valid unique index
// on K, living for the whole run as the catalog cache's would.
Table* new_table() {
  fields[0].name = "K";
  fields[0].type = sys_dtypes[TYPE_BIGINT];
  fields[0].NOT_NULL = 1;
  fields[0].ts_kind = 'n';
  fields[1].name = "V";
  fields[1].type = sys_dtypes[TYPE_CHAR];
  fields[1].VARYING = 1;
  fields[1].SCALE = 32;
  fields[1].ts_kind = 'n';
  auto* t = new Table{};
  t->name = const_cast<char*>("T");
  t->db_id = 1;
  t->obj_id = next_table_id++;
  t->fields = fields;
  t->field_num = 2;
  t->acl_mask = 15;
  t->HOTSPOT_NUM = 1;
  t->SUBPARTI_NUM = 1;
  begin_trans(false);
  t->first_gstore = create_gstore(uint64_t{1} << 32 | t->obj_id, 1, 0);
  uint32_t head = create_gstore(uint64_t{1} << 32 | t->obj_id, 1, 0);
  commit_trans(nullptr);
  Index* x = qvtest::make_test_index(g_mem, t, 1, "UK_ROW", true, {{0, TYPE_BIGINT}}).release();
  if (open_btidx_parti(x, 0, head) != 1) {
    fprintf(stderr, "the index's tablet list did not load\n");
    abort();
  }
  x->valid = true;
  t->indexes = qvtest::index_list(g_mem, {x});
  return t;
}

void BM_SqliteIndexedInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  double secs = 0;
  for (auto _ : state) {
    std::string path = bench_dir + "/sqlite.db";
    remove(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE t(k INTEGER NOT NULL, v VARCHAR(32)); CREATE UNIQUE INDEX tk ON t(k)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    char v[24];
    auto t0 = std::chrono::steady_clock::now();
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; i < n_rows && ok; i++) {
      payload(key_of(i), v);
      sqlite3_bind_int64(ins, 1, key_of(i));
      sqlite3_bind_text(ins, 2, v, 20, SQLITE_STATIC);
      ok = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_finalize(ins);
    sqlite3_close(db);
    if (!ok) state.SkipWithError("an insert failed");
    secs += s;
    state.SetIterationTime(s);
  }
  sqlite_rate = static_cast<double>(state.iterations()) * n_rows / secs;
  state.SetItemsProcessed(state.iterations() * n_rows);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteIndexedInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RowLayerIndexedInsert(benchmark::State& state) {
  init_once();
  NodeThd bt;
  double secs = 0;
  for (auto _ : state) {
    Table* t = new_table();
    alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
    Record* r = reinterpret_cast<Record*>(mem);
    r->kind = TYPE_RECORD;
    r->count = 2;
    char v[24];
    bool ok = true;
    auto t0 = std::chrono::steady_clock::now();
    try {
      begin_trans(false);
      bt.thd->own_trans->cmd_no++;
      begin_command(false);
      for (int i = 0; i < n_rows; i++) {
        int64_t k = key_of(i);
        var_set<int64_t>(&r->cells[0], k);
        payload(k, v);
        var_write(&r->cells[1], v, 20);
        insert_table_row(t, r, 0);
      }
      end_command();
      commit_trans(nullptr);
      flush_redo_log(0);
    } catch (QVEx&) {
      fprintf(stderr, "insert raised %d: %s\n", bt.thd->err_no, bt.thd->err_text);
      ok = false;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    var_release(&r->cells[1]);
    if (!ok) state.SkipWithError("an insert failed");
    secs += s;
    state.SetIterationTime(s);
  }
  double rate = static_cast<double>(state.iterations()) * n_rows / secs;
  if (sqlite_rate > 0) state.counters["over_sqlite"] = rate / sqlite_rate;
  state.counters["checkpoints"] = static_cast<double>(bench_node::checkpoints.load());
  state.SetItemsProcessed(state.iterations() * n_rows);
}
BENCHMARK(BM_RowLayerIndexedInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
