// Point look-ups on SYS_TABLES holding 10,000 rows of one database (or
// QV_BENCH_ROWS), by (DB_ID, TABLE_NAME) through the catalog scan over
// TAB_IDX1 and by TABLE_ID through a sequential catalog scan, beside SQLite
// selecting the row of an equivalent table (the same 49 columns, an index on
// (DB_ID, TABLE_NAME), WAL, synchronous=FULL) in the same run. SQLite runs
// first; each of ours prints its look-up rate over SQLite's as over_sqlite.
// Every look-up builds its scan, reads the row's TABLE_ID and frees the
// scan; ours run inside one read transaction, SQLite's in autocommit. The
// databases live in a fresh folder, removed at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_type.h"
#include "catalog/row_layer_hooks.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "types/conv_table.h"
#include "types/value_obj.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

int n_rows = 10000;  // QV_BENCH_ROWS when set
constexpr int32_t kDb = 5;
constexpr int kPerCommit = 1000;
constexpr int kSeqLookups = 50;  // sequential look-ups per pass (each reads every row)
std::string bench_dir;
std::vector<int> order;  // row numbers in look-up order
double sqlite_rate = 0;

std::string name_of(int i) { return "TABLE_" + std::to_string(i); }

void fill_sys_tables() {
  Table* t = sys_tables[kSysTables];
  Thd* thd = curr_thd();
  for (int i = 0; i < n_rows;) {
    begin_trans(false);
    for (int j = 0; j < kPerCommit && i < n_rows; j++, i++) {
      Record* r = new_cata_record(t);
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "TABLE_ID", 0x100000 + i);
      set_field_str(r, t, "TABLE_NAME", name_of(i).c_str());
      set_field_i4(r, t, "USER_ID", 1);
      set_field_i4(r, t, "SCHEMA_ID", 1);
      set_field_i4(r, t, "FIELD_NUM", 3);
      set_field_bool(r, t, "ONLINE", true);
      thd->curr_trans->cmd_no++;
      begin_command(false);
      g_row_layer.insert_table_row(t, r, 0);
      end_command();
      for (int k = 0; k < r->count; k++) var_release(&r->cells[k]);
      mc_free(r);
    }
    commit_trans(nullptr);
    flush_redo_log(0);
  }
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("cata_scan_bench");
    if (const char* n = getenv("QV_BENCH_ROWS")) n_rows = std::max(100, atoi(n));
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 512;
    kind.redo_mb = 128;
    kind.lock_table = 8192;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      bench_node::start_catalog_tables();
      bench_node::start_maintenance();
      NodeThd bt;
      begin_trans(false);
      open_system_tables();
      commit_trans(nullptr);
      fill_sys_tables();
    } catch (QVEx&) {
      fprintf(stderr, "set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    for (int i = 0; i < n_rows; i++) order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    bench_node::remove_at_exit(bench_dir);
  });
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Look-ups per second of `done` look-ups since `start`; ours also over SQLite's.
double report(benchmark::State& state, int64_t done, double start) {
  double rate = static_cast<double>(done) / (now_s() - start);
  state.counters["lookups_per_s"] = rate;
  if (sqlite_rate > 0) state.counters["over_sqlite"] = rate / sqlite_rate;
  state.SetItemsProcessed(done);
  return rate;
}

void BM_SqliteIndexedPointSelect(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("no SQLite database");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // The same columns as SYS_TABLES.
  const SysTableDef& d = sys_tab_defs[kSysTables];
  std::string create = "DROP TABLE IF EXISTS sys_tables; CREATE TABLE sys_tables(";
  for (int i = 0; i < d.field_num; i++) {
    std::string type = d.fields[i].type_name;
    if (type == "VARCHAR") type = "TEXT";
    create += std::string(i ? ", " : "") + d.fields[i].name + " " + type;
  }
  create += "); CREATE INDEX tab_idx1 ON sys_tables(DB_ID, TABLE_NAME)";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO sys_tables(DB_ID, TABLE_ID, TABLE_NAME, USER_ID, SCHEMA_ID, FIELD_NUM, ONLINE) "
                     "VALUES(?, ?, ?, 1, 1, 3, 1)",
                     -1, &ins, nullptr);
  for (int i = 0; i < n_rows;) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int j = 0; j < kPerCommit && i < n_rows; j++, i++) {
      std::string name = name_of(i);
      sqlite3_bind_int(ins, 1, kDb);
      sqlite3_bind_int(ins, 2, 0x100000 + i);
      sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(ins);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM sys_tables WHERE DB_ID = ? AND TABLE_NAME = ?", -1, &q, nullptr);
  int errors = 0;
  int64_t done = 0;
  sqlite_rate = 0;
  double start = now_s();
  for (auto _ : state) {
    for (int i : order) {
      std::string name = name_of(i);
      sqlite3_bind_int(q, 1, kDb);
      sqlite3_bind_text(q, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int(q, 3) != 0x100000 + i) errors++;
      sqlite3_reset(q);
    }
    done += n_rows;
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  double rate = report(state, done, start);
  if (errors) return state.SkipWithError("a look-up failed");
  sqlite_rate = rate;
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteIndexedPointSelect)->MinTime(1.0);

// Through TAB_IDX1: the scan keyed by database and name.
void BM_TabIdx1Lookup(benchmark::State& state) {
  init_once();
  NodeThd bt;
  int errors = 0;
  int64_t done = 0;
  begin_trans(false);
  QVVar name{};
  double start = now_s();
  for (auto _ : state) {
    for (int i : order) {
      std::string n = name_of(i);
      var_write(&name, n.c_str(), static_cast<uint32_t>(n.size()));
      CScanRef s(new_cscan(kDb, sys_tables[kSysTables], "TABLE_NAME", &name, false));
      if (!s->index || !s->begin() || !s->next() || get_field_i4(s.get(), "TABLE_ID") != 0x100000 + i) errors++;
    }
    done += n_rows;
  }
  report(state, done, start);
  var_release(&name);
  commit_trans(nullptr);
  if (errors) state.SkipWithError("a look-up failed");
}
BENCHMARK(BM_TabIdx1Lookup)->MinTime(1.0);

// A sequential scan of the whole table for one TABLE_ID (no database key,
// so no index leads with it).
void BM_SeqScanLookup(benchmark::State& state) {
  init_once();
  NodeThd bt;
  int errors = 0;
  int64_t done = 0;
  begin_trans(false);
  QVVar id{};
  double start = now_s();
  for (auto _ : state) {
    for (int k = 0; k < kSeqLookups; k++) {
      int i = order[static_cast<size_t>(k) % order.size()];
      var_set<int32_t>(&id, 0x100000 + i);
      CScanRef s(new_cscan(0, sys_tables[kSysTables], "TABLE_ID", &id, false));
      if (s->index || !s->begin() || !s->next() || get_field_i4(s.get(), "TABLE_ID") != 0x100000 + i) errors++;
    }
    done += kSeqLookups;
  }
  report(state, done, start);
  commit_trans(nullptr);
  if (errors) state.SkipWithError("a look-up failed");
}
BENCHMARK(BM_SeqScanLookup)->MinTime(1.0);

}  // namespace
