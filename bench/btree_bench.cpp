// B-tree tablet inserts and equality look-ups of BIGINT keys (100,000, or
// QV_BENCH_KEYS), random and sequential, from 1 and 8 threads into one
// tablet, beside SQLite doing the same on an indexed table (same keys,
// transactions of 1,000 inserts, WAL) in the same run. Then rows inserted
// into a heap table through its unique B-tree index and point look-ups
// through that index, beside SQLite with a unique index (WAL,
// synchronous=FULL), the ratio printed as a counter. Also the sort and union
// of 10^6 row positions beside std::sort and std::set_union. And rows of an
// index-organised tablet (BIGINT key, 100-byte value), in key order and
// shuffled, then point reads by key, beside SQLite on a WITHOUT ROWID table.
// Each side's
// figure is keys (or positions) per second; the databases live in a fresh
// folder, removed at exit. Last, a low-cardinality column (10^6 rows, or
// QV_BENCH_BMP_ROWS, of 16 values in position order) into bitmap tablets
// and B-tree tablets in the same run: inserts per second, entries per row,
// redo bytes per insert, blocks, and the read of one value's rows.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/bitmap.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/iot.h"
#include "storage/pos_list.h"
#include "storage/store.h"
#include "bench/bench_node.h"
#include "tests/support/node_db.h"
#include "tests/support/test_index.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/int_types.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Times storage operations of the node database and the same work on SQLite or the standard
// library, counting wrong or failed answers so that a bad run is reported as an error and not as a
// figure. init_once opens the database and fills the key vectors, so it comes before anything that
// reads them. In the threaded cases run_threads cuts the keys into ranges, and each worker binds
// its own node context or opens its own SQLite connection. Some results pass between benchmarks
// through globals: SQLite's unique-index rates go to set_ratio, and the tablets of the last
// low-cardinality fill go to the read benchmark. Registration order therefore matters.
int n_keys = 100000;  // QV_BENCH_KEYS when set
constexpr int kPerCommit = 1000;
// The key's column types, one entry per column; the calls that take this array also take the
// column count 1, and the two must agree.
const uint8_t kTypes[] = {TYPE_BIGINT};

std::string bench_dir;
// Filled once in init_once and only read afterwards, so the worker threads share them without a
// lock.
std::vector<int64_t> random_keys, sequential_keys;
// A plain counter, not an atomic: stores are created on the benchmark's own thread while no worker
// runs. Each store takes a fresh number, so a later pass never meets the entries of an earlier
// one.
uint32_t next_gsto = 100;

// Runs its body once per process, however often the library enters the benchmarks. The key count
// has to be settled before the vectors are built from it.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("btree_bench");
    // atoi gives 0 for text that is not a number, so such a setting, like any below 1000, ends up
    // as 1000 keys.
    if (const char* n = getenv("QV_BENCH_KEYS")) n_keys = std::max(1000, atoi(n));
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 1024;
    kind.redo_mb = 128;
    kind.lock_table = 8192;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    // Set only when the slot is still empty; this set-up does not call start_catalog_tables
    // itself.
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    // Multiples of 7 leave gaps between the keys and let a key be turned back into its index by
    // dividing: key 35 is index 5. BM_UniqueIndexLookup relies on this, so the factor must change
    // in both places.
    for (int64_t k = 0; k < n_keys; k++) sequential_keys.push_back(k * 7);
    random_keys = sequential_keys;
    // The fixed seed gives the same shuffle in every run, so figures of separate runs are over the
    // same insert order.
    std::shuffle(random_keys.begin(), random_keys.end(), std::mt19937_64(42));
    bench_node::start_maintenance();
    // Registers the handler that first joins the maintenance thread and then deletes the folder,
    // so no checkpoint is being written to files that are going away.
    bench_node::remove_at_exit(bench_dir);
  });
}

using BenchThd = NodeThd;

// One B-tree entry as raw bytes: the row position in bytes 0-7, the total length 20 in 8-9, the
// offset 12 of the key in 10-11, and the key in 12-19. Key 7 is stored with position 8. The
// position is always key + 1, which lets a look-up check its answer from the key alone. memcpy is
// used because the key does not lie on an 8-byte boundary within the entry.
struct Entry {
  uint8_t b[20];
  void set(int64_t k) {
    uint64_t pos = static_cast<uint64_t>(k) + 1;
    int16_t len = 20, off = 12;
    memcpy(b, &pos, 8);
    memcpy(b + 8, &len, 2);
    memcpy(b + 10, &off, 2);
    memcpy(b + 12, &k, 8);
  }
  // Points into this object, so the entry must stay alive and unchanged until the insert that
  // takes it returns.
  const BtLRow* row() const { return reinterpret_cast<const BtLRow*>(b); }
};

// A search key of one BIGINT, built in place with room for a single item behind the Key header.
// The type and length are set once and set() changes only the value, which keeps the look-up loops
// free of set-up work. Do not copy an object: the copy's key pointer would still lead to the
// original's memory.
struct OneKey {
  alignas(Key) uint8_t mem[sizeof(Key) + sizeof(KeyItem)] = {};
  Key* key = reinterpret_cast<Key*>(mem);
  OneKey() {
    key->count = 1;
    key->items[0].type_id = TYPE_BIGINT;
    key->items[0].val.len = VAR_PRESENT | 8;
  }
  void set(int64_t k) { key->items[0].val.data.i8 = k; }
};

// The argument is the benchmark's "random" value: 1 picks the shuffled keys, 0 the ascending ones.
// Both hold the same set.
const std::vector<int64_t>& keys_of(int random) { return random ? random_keys : sequential_keys; }

// Runs body(thread, first, last) on `threads` threads over the key range;
// returns the wall time in seconds.
template <class F>
double run_threads(int threads, F body) {
  // The clock covers starting and joining the threads as well as what each body sets up, such as a
  // context or a SQLite connection. Both sides are timed this way.
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  // Neighbouring ranges share their bound, so each index is handled exactly once even when the
  // division leaves a remainder: 1001 keys on 8 threads start 0-125, 125-250 and end with
  // 875-1001. t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < threads; t++)
    ts.emplace_back([&, t] { body(t, n_keys * t / threads, n_keys * (t + 1) / threads); });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Creates an empty store and has get_btlet_info called on it before the first insert. The info
// block it returns is not needed here and is freed at once.
Store* new_tablet() {
  Store* s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, -1);
  Btlet* d = get_btlet_info(0, store_number(s), 1);
  mc_free(d);
  return s;
}

// Inserts keys[first, last) in transactions of kPerCommit entries. A non-zero return code is
// counted and the loop goes on, while a raised error is counted once and ends this thread's range.
// With 100,000 keys on 8 threads each worker has 12,500 keys, thus 13 transactions, the last of
// 500.
void insert_range(Store* s, const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  // The current context belongs to the thread, so each worker needs its own, with its own
  // transaction block, before it can begin a transaction.
  BenchThd bt;
  Entry e;
  try {
    for (int i = first; i < last;) {
      begin_trans(false);
      // i moves only here; the outer loop merely opens the next transaction. The second test ends
      // the last batch early when the range is not a multiple of kPerCommit.
      for (int j = 0; j < kPerCommit && i < last; j++, i++) {
        e.set(keys[i]);
        if (btlet_insert(s, e.row(), kTypes, 1) != 0) errors++;
      }
      commit_trans(nullptr);
      // The flush after each commit is inside the measured time, as are SQLite's commits on the
      // other side.
      flush_redo_log(0);
    }
  } catch (QVEx&) {
    errors++;
  }
}

// Args: random (0/1), threads.
void BM_BtreeInsert(benchmark::State& state) {
  init_once();
  BenchThd main;
  const auto& keys = keys_of(static_cast<int>(state.range(0)));
  int threads = static_cast<int>(state.range(1));
  std::atomic<int> errors{0};
  for (auto _ : state) {
    // Each pass starts on an empty tablet, made before the clock starts, so later passes do not
    // insert keys that are already there.
    Store* s = new_tablet();
    state.SetIterationTime(
        run_threads(threads, [&](int, int first, int last) { insert_range(s, keys, first, last, errors); }));
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * n_keys);
}
// With manual time only what SetIterationTime receives counts. The fixed three iterations bound
// the number of tablets that a case leaves behind.
BENCHMARK(BM_BtreeInsert)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->Iterations(3);

// Built by the first look-up run and shared by all argument pairs, which only read it.
Store* lookup_tablet = nullptr;

void BM_BtreeLookup(benchmark::State& state) {
  init_once();
  BenchThd main;
  // The library enters this function for each argument pair and may enter it again with more
  // iterations; the static flag keeps those entries from building the tablet again.
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    lookup_tablet = new_tablet();
    // Loaded in shuffled order by a single worker whatever the arguments are, so all the cases
    // read the same tree.
    run_threads(1, [&](int, int first, int last) { insert_range(lookup_tablet, random_keys, first, last, errors); });
  });
  const auto& keys = keys_of(static_cast<int>(state.range(0)));
  int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.SetIterationTime(run_threads(threads, [&](int, int first, int last) {
      BenchThd bt;
      OneKey k;
      XVector1K<long long> out;
      try {
        for (int i = first; i < last; i++) {
          k.set(keys[i]);
          // The look-up's results go into a list that is reused; without the reset the count would
          // grow from key to key and the check below would fail on the second one.
          out.count = 0;
          btlet_get_rowposs(lookup_tablet, k.key, 1, -1, out);
          // Exactly one position must come back, and it must be the one Entry::set stored: for key
          // 21 that is 22.
          if (out.count != 1 || out[0] != keys[i] + 1) errors++;
        }
      } catch (QVEx&) {
        errors++;
      }
      // Placed after the try block so that the list is emptied after a raised error too, while bt
      // is still bound.
      out.clear();
    }));
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * n_keys);
}
BENCHMARK(BM_BtreeLookup)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->MinTime(1.0);

#ifdef QV_HAVE_SQLITE
// Opens a connection for one thread, or returns null. The 60-second busy timeout makes a
// connection wait for the write lock where it would otherwise fail at once when several threads
// insert. The synchronous setting stays at the library's default, unlike in open_sqlite_uk.
sqlite3* open_sqlite() {
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return db;
}

// Inserts keys[first, last) (the key and key + 1) through sql, in
// transactions of kPerCommit, on a connection of open.
void sqlite_insert_keys(sqlite3* (*open)(), const char* sql, const std::vector<int64_t>& keys, int first, int last,
                        std::atomic<int>& errors) {
  // The opener decides the database file and its settings, so one loop serves both the plain and
  // the unique-index comparison.
  sqlite3* db = open();
  sqlite3_stmt* ins = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql, -1, &ins, nullptr) != SQLITE_OK) {
    errors++;
    // Covers both failures: sqlite3_close accepts a null handle and then does nothing.
    sqlite3_close(db);
    return;
  }
  for (int i = first; i < last;) {
    // IMMEDIATE takes the write lock at the start. SQLite allows one writer at a time, so the
    // other threads wait here, under the busy timeout, and not at their first insert.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
    for (int j = 0; j < kPerCommit && i < last; j++, i++) {
      sqlite3_bind_int64(ins, 1, keys[i]);
      sqlite3_bind_int64(ins, 2, keys[i] + 1);
      if (sqlite3_step(ins) != SQLITE_DONE) errors++;
      // A statement that has been stepped must be reset before new values can be bound to it;
      // without this the next bind is refused.
      sqlite3_reset(ins);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
  }
  // Finalized before the close, because sqlite3_close refuses to close a connection that still has
  // a prepared statement.
  sqlite3_finalize(ins);
  sqlite3_close(db);
}

void sqlite_insert_range(const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  sqlite_insert_keys(open_sqlite, "INSERT INTO t VALUES(?, ?)", keys, first, last, errors);
}
#endif

void BM_SqliteInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  const auto& keys = keys_of(static_cast<int>(state.range(0)));
  int threads = static_cast<int>(state.range(1));
  std::atomic<int> errors{0};
  for (auto _ : state) {
    // The table is dropped and made anew outside the timed part, on a connection that is closed
    // before the workers open theirs.
    sqlite3* db = open_sqlite();
    sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER, p INTEGER); CREATE INDEX tk ON t(k)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state.SetIterationTime(
        run_threads(threads, [&](int, int first, int last) { sqlite_insert_range(keys, first, last, errors); }));
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * n_keys);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteInsert)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->Iterations(3);

void BM_SqliteLookup(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    sqlite3* db = open_sqlite();
    sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER, p INTEGER); CREATE INDEX tk ON t(k)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Loaded in shuffled order on the calling thread, as the B-tree look-up tablet is, and outside
    // the timed part.
    sqlite_insert_range(random_keys, 0, n_keys, errors);
  });
  const auto& keys = keys_of(static_cast<int>(state.range(0)));
  int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.SetIterationTime(run_threads(threads, [&](int, int first, int last) {
      sqlite3* db = open_sqlite();
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "SELECT p FROM t WHERE k = ?", -1, &q, nullptr);
      for (int i = first; i < last; i++) {
        sqlite3_bind_int64(q, 1, keys[i]);
        // Column p holds key + 1, so this is the same check as on the B-tree side.
        if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int64(q, 0) != keys[i] + 1) errors++;
        sqlite3_reset(q);
      }
      sqlite3_finalize(q);
      sqlite3_close(db);
    }));
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * n_keys);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteLookup)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->MinTime(1.0);

// ---- Table inserts through a unique B-tree index, and look-ups through it.
// SQLite runs first (registered first), so each of ours prints its ratio.
double sqlite_idx_rate[2][2][2] = {};  // [insert 0 / look-up 1][random][8 threads]
// Goes into the low half of the table's space number, below the database id 1: table 100 uses (1
// << 32) | 100 = 4294967396. Taking a new id for each table keeps their stores apart.
uint32_t next_table_id = 100;

// A heap table (BIGINT key, BIGINT payload) with a valid unique index on
// the key; both live for the whole run, as the catalog cache's would.
Table* new_indexed_table() {
  auto* t = new Table{};
  t->db_id = 1;
  t->obj_id = next_table_id++;
  t->HOTSPOT_NUM = 1;
  // Both stores, the heap's and the index's, are created in one transaction, which is committed
  // before the index is opened on its store. The caller must have a context with a transaction
  // block bound.
  begin_trans(false);
  t->first_gstore = create_gstore(uint64_t{1} << 32 | t->obj_id, 1, 0);
  uint32_t head = create_gstore(uint64_t{1} << 32 | t->obj_id, 1, 0);
  commit_trans(nullptr);
  // release() gives up ownership, as the index has to outlive this function; the table's index
  // list then points to it.
  Index* x = qvtest::make_test_index(g_mem, t, 1, "UK_BENCH", true, {{0, TYPE_BIGINT}}).release();
  if (open_btidx_parti(x, 0, head) != 1) {
    fprintf(stderr, "the index's tablet list did not load\n");
    abort();
  }
  // Marked valid only after its tablet list has loaded and before the table is given the index, so
  // inserts meet it ready for use.
  x->valid = true;
  t->indexes = qvtest::index_list(g_mem, {x});
  return t;
}

// A record of two BIGINT cells, the key and key + 1, in the object's own memory. Lengths are set
// once and set() rewrites just the values. As with OneKey, a copy's rec would point into the
// original.
struct BigintRow {
  alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
  Record* rec = reinterpret_cast<Record*>(mem);
  BigintRow() {
    rec->kind = TYPE_RECORD;
    rec->count = 2;
    rec->cells[0].len = rec->cells[1].len = VAR_PRESENT | 8;
  }
  void set(int64_t k) {
    rec->cells[0].data.i8 = k;
    rec->cells[1].data.i8 = k + 1;
  }
};

// One statement per row, a commit (flushed) every kPerCommit rows; the row
// positions go to pos[key index] when given.
void insert_rows(Table* t, const std::vector<int64_t>& keys, int first, int last, std::vector<long long>* pos,
                 std::atomic<int>& errors) {
  BenchThd bt;
  BigintRow r;
  // The block that bt bound to this thread; its command number is advanced by hand below, since no
  // statement layer does it here.
  TransCtl* ctl = bt.thd->own_trans;
  try {
    for (int i = first; i < last;) {
      begin_trans(false);
      for (int j = 0; j < kPerCommit && i < last; j++, i++) {
        r.set(keys[i]);
        // Each row counts as a statement of its own: the number goes up before begin_command, and
        // the insert runs between begin_command and end_command. Their cost is thus part of the
        // figure per row.
        ctl->cmd_no++;
        begin_command(false);
        ROWID rid = insert_heap_table(t, r.rec, 0);
        end_command();
        // Indexed by the position in keys, not by the key itself. Ranges of different threads do
        // not overlap, so no two would write the same element.
        if (pos) (*pos)[i] = rid.pos;
      }
      commit_trans(nullptr);
      flush_redo_log(0);
    }
  } catch (QVEx&) {
    // Printed here because the error number and text live in the worker's context, which goes when
    // bt is destroyed; the benchmark's thread sees just the count.
    fprintf(stderr, "insert raised %d: %s\n", bt.thd->err_no, bt.thd->err_text);
    errors++;
  }
}

// Adds the rate relative to SQLite for the same case; kind is 0 for inserts and 1 for look-ups.
// Three passes over 100,000 keys in 1.5 s are 200,000 keys per second, which against a stored
// 50,000 gives 4. When SQLite's case has not run, because of a filter or a build without it, the
// stored rate is 0 and the counter is left out.
void set_ratio(benchmark::State& state, int kind, double secs) {
  double rate = static_cast<double>(state.iterations()) * n_keys / secs;
  int random = static_cast<int>(state.range(0)), many = state.range(1) > 1;
  if (sqlite_idx_rate[kind][random][many] > 0) state.counters["over_sqlite"] = rate / sqlite_idx_rate[kind][random][many];
}

#ifdef QV_HAVE_SQLITE
// Uses a file of its own, so these tables do not mix with those of open_sqlite. With
// synchronous=FULL in WAL mode SQLite syncs the log at each commit, the counterpart of the redo
// flush in insert_rows.
sqlite3* open_sqlite_uk() {
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite_uk.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

// Starts from an empty table each time; with the old rows still there, the unique index would
// reject the same keys.
void sqlite_uk_table() {
  sqlite3* db = open_sqlite_uk();
  sqlite3_exec(db, "DROP TABLE IF EXISTS u; CREATE TABLE u(k INTEGER, p INTEGER); CREATE UNIQUE INDEX uk ON u(k)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void sqlite_uk_insert(const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  sqlite_insert_keys(open_sqlite_uk, "INSERT INTO u VALUES(?, ?)", keys, first, last, errors);
}
#endif

// Args: random (0/1), threads.
void BM_SqliteUniqueInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  int random = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const auto& keys = keys_of(random);
  std::atomic<int> errors{0};
  double secs = 0;
  for (auto _ : state) {
    sqlite_uk_table();
    double s = run_threads(threads, [&](int, int first, int last) { sqlite_uk_insert(keys, first, last, errors); });
    secs += s;
    state.SetIterationTime(s);
  }
  if (errors) state.SkipWithError("an insert failed");
  // Kept for set_ratio, which is why this benchmark must be registered before
  // BM_UniqueIndexInsert. The last subscript is 1 for the case with more than one thread.
  sqlite_idx_rate[0][random][threads > 1] = static_cast<double>(state.iterations()) * n_keys / secs;
  state.SetItemsProcessed(state.iterations() * n_keys);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteUniqueInsert)
    ->ArgNames({"random", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1);

// Point selects of the row id through the unique index (covered: the index
// holds it), every key once per pass.
void BM_SqliteUniqueLookup(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    sqlite_uk_table();
    sqlite_uk_insert(random_keys, 0, n_keys, errors);
  });
  int random = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const auto& keys = keys_of(random);
  double secs = 0;
  for (auto _ : state) {
    double s = run_threads(threads, [&](int, int first, int last) {
      sqlite3* db = open_sqlite_uk();
      sqlite3_stmt* q = nullptr;
      // An index entry in SQLite carries the rowid, so the answer comes from the index without a
      // visit to the table.
      sqlite3_prepare_v2(db, "SELECT rowid FROM u WHERE k = ?", -1, &q, nullptr);
      for (int i = first; i < last; i++) {
        sqlite3_bind_int64(q, 1, keys[i]);
        // Automatically assigned rowids start at 1, so a positive value shows that a row was
        // found.
        if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int64(q, 0) <= 0) errors++;
        sqlite3_reset(q);
      }
      sqlite3_finalize(q);
      sqlite3_close(db);
    });
    secs += s;
    state.SetIterationTime(s);
  }
  if (errors) state.SkipWithError("a look-up failed");
  // The library may enter the function several times while it settles the iteration count; each
  // entry overwrites the rate, so the last one stays.
  sqlite_idx_rate[1][random][threads > 1] = static_cast<double>(state.iterations()) * n_keys / secs;
  state.SetItemsProcessed(state.iterations() * n_keys);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteUniqueLookup)
    ->ArgNames({"random", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->UseManualTime()
    ->MinTime(1.0);

void BM_UniqueIndexInsert(benchmark::State& state) {
  init_once();
  BenchThd main;
  int random = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const auto& keys = keys_of(random);
  std::atomic<int> errors{0};
  double secs = 0;
  for (auto _ : state) {
    // A new table and index for each pass, made outside the timed part: the same keys a second
    // time would break uniqueness.
    Table* t = new_indexed_table();
    double s = run_threads(threads, [&](int, int first, int last) { insert_rows(t, keys, first, last, nullptr, errors); });
    secs += s;
    state.SetIterationTime(s);
  }
  if (errors) state.SkipWithError("an insert failed");
  set_ratio(state, 0, secs);
  state.SetItemsProcessed(state.iterations() * n_keys);
}
BENCHMARK(BM_UniqueIndexInsert)
    ->ArgNames({"random", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1);

// The index's tablets that may hold the key, searched in order; the row
// position found must be the one the insert answered.
void BM_UniqueIndexLookup(benchmark::State& state) {
  init_once();
  BenchThd main;
  static std::once_flag built;
  static Table* t = nullptr;
  static std::vector<long long> pos;  // by index in random_keys
  static std::vector<long long> pos_of_seq;
  std::atomic<int> errors{0};
  // Loads the table once and keeps where each row went. The positions come from the heap and
  // cannot be computed from the key as in BM_BtreeLookup, so they have to be recorded.
  std::call_once(built, [&] {
    t = new_indexed_table();
    pos.assign(n_keys, 0);
    insert_rows(t, random_keys, 0, n_keys, &pos, errors);
    pos_of_seq.assign(n_keys, 0);
    // Reorders the positions for the ascending keys: if random_keys[i] is 35, its position goes to
    // element 5, where sequential_keys holds 35. want[i] then belongs to keys[i] for either order.
    for (int i = 0; i < n_keys; i++) pos_of_seq[random_keys[i] / 7] = pos[i];
  });
  // new_indexed_table gives the table a single index, so the first list cell is the one wanted.
  Index* x = static_cast<Index*>(lfirst(t->indexes));
  int random = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  const auto& keys = keys_of(random);
  const auto& want = random ? pos : pos_of_seq;
  double secs = 0;
  for (auto _ : state) {
    double s = run_threads(threads, [&](int, int first, int last) {
      BenchThd bt;
      OneKey k;
      XVector1K<long long> out;
      try {
        for (int i = first; i < last; i++) {
          k.set(keys[i]);
          out.count = 0;
          // The list is not reset between tablets, so the check below sees the matches of all of
          // them together; a key found in two tablets would be counted as an error.
          for (const Tablet& tl : pick_btlets(x, 0, k.key, 0, true)) btlet_get_rowposs(get_store(tl.store), k.key, 1, -1, out);
          if (out.count != 1 || out[0] != want[i]) errors++;
        }
      } catch (QVEx&) {
        errors++;
      }
      out.clear();
    });
    secs += s;
    state.SetIterationTime(s);
  }
  if (errors) state.SkipWithError("a look-up failed");
  set_ratio(state, 1, secs);
  state.SetItemsProcessed(state.iterations() * n_keys);
}
BENCHMARK(BM_UniqueIndexLookup)
    ->ArgNames({"random", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->UseManualTime()
    ->MinTime(1.0);

// ---- Row-position lists.
constexpr int kPositions = 1000000;

std::vector<long long> random_positions(int seed) {
  std::mt19937_64 rng(seed);
  std::vector<long long> v(kPositions);
  // The shift leaves 60 random bits, so the signed value is never negative. A given seed yields
  // the same list each time, which gives both sides of a comparison equal input.
  for (auto& x : v) x = static_cast<long long>(rng() >> 4);
  return v;
}

// Overwrites the list from the start, so one list can be refilled for each iteration.
void fill(XVector1K<long long>& l, const std::vector<long long>& v) {
  l.count = 0;
  for (long long x : v) l.add(x);
}

void BM_SortRowpos(benchmark::State& state) {
  init_once();
  BenchThd bt;
  auto v = random_positions(1);
  XVector1K<long long> l;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting works in place, so the unsorted input is restored before each iteration, with the
    // clock stopped; otherwise later iterations would sort sorted data.
    fill(l, v);
    state.ResumeTiming();
    sort_rowpos_tab(l);
  }
  l.clear();
  state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_SortRowpos);

void BM_StdSort(benchmark::State& state) {
  // Seed 1, as in BM_SortRowpos, so both sort the same values.
  auto v = random_positions(1);
  std::vector<long long> w;
  for (auto _ : state) {
    state.PauseTiming();
    w = v;
    state.ResumeTiming();
    std::sort(w.begin(), w.end());
  }
  state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_StdSort);

void BM_MergeRowpos(benchmark::State& state) {
  init_once();
  BenchThd bt;
  auto a = random_positions(1), b = random_positions(2);
  // Both inputs are sorted beforehand, so the loop times the union alone. The items processed
  // count the positions of both inputs.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (auto _ : state) {
    state.PauseTiming();
    XVector1K<long long> la, lb;
    fill(la, a);
    fill(lb, b);
    state.ResumeTiming();
    XVector1K<long long> u = merge_rowpos_tab(la, lb);
    benchmark::DoNotOptimize(u.count);
    // The result is released with the clock stopped, so its clean-up does not count.
    state.PauseTiming();
    u.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPositions);
}
BENCHMARK(BM_MergeRowpos);

void BM_StdSetUnion(benchmark::State& state) {
  auto a = random_positions(1), b = random_positions(2);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (auto _ : state) {
    std::vector<long long> u;
    // Reserves for the case without common values, the largest result possible, so the output
    // never regrows. Allocating and freeing the vector stay inside the measured time.
    u.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
    benchmark::DoNotOptimize(u.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPositions);
}
BENCHMARK(BM_StdSetUnion);

// ---- A low-cardinality column: bitmap tablet beside B-tree tablet.

int low_card_rows() {
  // Read anew at each call, with the same lower bound of 1000 as the key count.
  const char* n = getenv("QV_BENCH_BMP_ROWS");
  return n ? std::max(1000, atoi(n)) : 1000000;
}
constexpr int kLowCardValues = 16;
// Spreads the 16 values over the rows in a fixed, scattered way: rows 0, 1, 2 and 3 get 0, 3, 6
// and 10. The product is taken in 64 bits, so it does not wrap before the shift.
int64_t low_card_value(int row) {
  return static_cast<int64_t>(((static_cast<uint64_t>(row) * 2654435761u) >> 7) % kLowCardValues);
}

// The tablets of one kind filled with the rows: a tablet that answers full
// (a chunk holds some 250,000 B-tree entries of this width) is followed by
// a new one, as an index appends tablets, without moving entries.
struct LowCardTablets {
  // In order of creation; inserts go to the last one, and a read has to visit them all.
  std::vector<Store*> s;
  double seconds = 0;
  uint64_t redo_bytes = 0;
};

// Makes a store and calls the info routine of the wanted kind on it, freeing the block it returns.
// The kind must match the insert routine used later.
Store* new_low_card_tablet(bool bitmap) {
  Store* s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, -1);
  if (bitmap) mc_free(get_bmplet_info(0, store_number(s), 1));
  else mc_free(get_btlet_info(0, store_number(s), 1));
  return s;
}

LowCardTablets fill_low_card(bool bitmap, std::atomic<int>& errors) {
  LowCardTablets t;
  t.s.push_back(new_low_card_tablet(bitmap));
  int rows = low_card_rows();
  // Taken after the first tablet is made, so its creation is left out of the redo figure, while
  // commits and any further tablets are included. The difference covers everything put into the
  // log meanwhile, whichever thread put it there.
  uint64_t redo0 = xlog_put_pos.load();
  auto t0 = std::chrono::steady_clock::now();
  // Sized for the bitmap entry of 28 bytes; a B-tree entry uses the first 20.
  uint8_t e[28];
  try {
    for (int i = 0; i < rows;) {
      begin_trans(false);
      for (int j = 0; j < kPerCommit && i < rows; j++, i++) {
        int64_t v = low_card_value(i);
        uint64_t pos = static_cast<uint64_t>(i);
        int rc;
        // At most two rounds: if the first answers that the tablet is full, a new tablet is
        // appended and the same row is tried there. Any code left after that, a second "full"
        // included, counts as an error.
        for (int tries = 0;; tries++) {
          // The bitmap insert rewrites its entry: built afresh each time.
          memcpy(e, &pos, 8);
          if (bitmap) {
            // The bitmap entry has 8 more bytes than the B-tree one, set to zero, between the
            // position and the length. Hence the key begins at 20 and the entry ends at 28,
            // against 12 and 20 below.
            int16_t len = 28, off = 20;
            memset(e + 8, 0, 8);
            memcpy(e + 16, &len, 2);
            memcpy(e + 18, &off, 2);
            memcpy(e + 20, &v, 8);
            rc = bmplet_insert(t.s.back(), reinterpret_cast<BmpLRow*>(e), kTypes, 1);
          } else {
            int16_t len = 20, off = 12;
            memcpy(e + 8, &len, 2);
            memcpy(e + 10, &off, 2);
            memcpy(e + 12, &v, 8);
            rc = btlet_insert(t.s.back(), reinterpret_cast<const BtLRow*>(e), kTypes, 1);
          }
          if (rc != err::DISK_SPACE || tries) break;
          t.s.push_back(new_low_card_tablet(bitmap));
        }
        if (rc) errors++;
      }
      commit_trans(nullptr);
      flush_redo_log(0);
    }
  } catch (QVEx&) {
    errors++;
  }
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.redo_bytes = xlog_put_pos.load() - redo0;
  return t;
}

// The last fill of each kind, read by BM_LowCardRead.
LowCardTablets low_card_made[2];

// Arg: 1 bitmap, 0 B-tree.
void BM_LowCardInsert(benchmark::State& state) {
  init_once();
  BenchThd main;
  bool bitmap = state.range(0) != 0;
  std::atomic<int> errors{0};
  // Keeps the tablets of the last pass only, so the counters below describe one fill and are
  // divided by the rows of one fill.
  LowCardTablets t;
  for (auto _ : state) {
    t = fill_low_card(bitmap, errors);
    state.SetIterationTime(t.seconds);
  }
  if (errors) state.SkipWithError("an insert failed");
  int rows = low_card_rows();
  long long entries = 0, blocks = 0;
  for (Store* s : t.s) {
    entries += bitmap ? bmplet_get_irow_num(s) : btlet_get_irow_num(s);
    blocks += store_hot_blk(s) + 1;
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["entries_per_row"] = static_cast<double>(entries) / rows;
  state.counters["redo_bytes_per_insert"] = static_cast<double>(t.redo_bytes) / rows;
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["tablets"] = static_cast<double>(t.s.size());
  // The bool serves as the index: 0 holds the B-tree tablets, 1 the bitmap ones. BM_LowCardRead
  // then reads them without a fill of its own.
  low_card_made[bitmap] = t;
}
BENCHMARK(BM_LowCardInsert)->ArgNames({"bitmap"})->Arg(0)->Arg(1)->UseManualTime()->Iterations(2);

// Positions of one value: a range read over the bitmap tablets, an equality
// look-up over the B-tree tablets. Items: positions found. Arg: 1 bitmap,
// 0 B-tree.
void BM_LowCardRead(benchmark::State& state) {
  init_once();
  BenchThd main;
  bool bitmap = state.range(0) != 0;
  std::atomic<int> errors{0};
  // Needed when a filter leaves out the insert benchmark. A fill has at least one tablet, so an
  // empty vector means that none has been made.
  if (low_card_made[bitmap].s.empty()) low_card_made[bitmap] = fill_low_card(bitmap, errors);
  OneKey k;
  XVector1K<long long> out;
  long long found = 0;
  int64_t v = 0;
  for (auto _ : state) {
    k.set(v);
    out.count = 0;
    try {
      for (Store* s : low_card_made[bitmap].s) {
        // A range whose two ends are the same key, which amounts to an equality search. Matches
        // from all tablets collect in out.
        if (bitmap) bmplet_get_rowposs(s, k.key, k.key, 1, out);
        else btlet_get_rowposs(s, k.key, 1, -1, out);
      }
    } catch (QVEx&) {
      errors++;
    }
    found += out.count;
    // Cycles through 0 to 15, so that the time is an average over all the values and not that of
    // one.
    v = (v + 1) % kLowCardValues;
  }
  out.clear();
  if (errors) state.SkipWithError("a read failed");
  state.SetItemsProcessed(found);
}
BENCHMARK(BM_LowCardRead)->ArgNames({"bitmap"})->Arg(0)->Arg(1);

}  // namespace

// ---- Index-organised tablets: rows of (BIGINT key, 100-byte value) into one
// tablet (20,000 of the keys: what one tablet's chunk holds; the table level
// splits tablets beyond), keys in order or shuffled, transactions of 1,000 rows, then point
// reads by key (the key check's descent to the row), beside SQLite doing the
// same on a WITHOUT ROWID table (WAL). Each side's figure is rows per second.

// One tablet is one chunk: at most this many such rows, on both sides.
constexpr int kIotRows = 20000;
// init_once must have run before the first call, because the vectors are copied from random_keys
// once and kept. With 100,000 keys the ascending list is a sorted sample with uneven gaps, not the
// first 20,000 multiples of 7; with fewer than kIotRows keys it holds them all.
const std::vector<int64_t>& iot_keys(int random) {
  static std::vector<int64_t> k[2];
  static std::once_flag once;
  std::call_once(once, [] {
    // The same keys both ways: shuffled, and in key order.
    k[1].assign(random_keys.begin(), random_keys.begin() + std::min<size_t>(random_keys.size(), kIotRows));
    k[0] = k[1];
    std::sort(k[0].begin(), k[0].end());
  });
  return k[random];
}

// Builds each row from a two-cell record, inserts it and frees it, with the same batches and
// flushes as insert_range. Building the row is part of the measured time.
void iot_insert_range(Store* s, const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  BenchThd bt;
  // The value cell points to this text instead of holding it, so it must outlive the record; being
  // static, it also serves all calls.
  static const std::string val(100, 'v');
  auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(QVVar)));
  rec->kind = TYPE_RECORD;
  rec->count = 2;
  try {
    for (int i = first; i < last;) {
      begin_trans(false);
      for (int j = 0; j < kPerCommit && i < last; j++, i++) {
        // Both cells are cleared and set again for each row, so nothing depends on what the
        // previous round left in them.
        rec->cells[0] = QVVar{};
        memcpy(rec->cells[0].data.bytes, &keys[i], 8);
        rec->cells[0].len = VAR_PRESENT | 8;
        rec->cells[1] = QVVar{};
        rec->cells[1].data.ptr = const_cast<char*>(val.data());
        // The flag goes with data.ptr: the 100 bytes lie outside the cell, whereas the key's 8
        // bytes are inside it.
        rec->cells[1].len = VAR_PRESENT | VAR_OUTLINE | 100;
        BRow* r = make_iot_row(curr_mem(), rec);
        ROWID out;
        if (insert_iot_row(s, r, kTypes, 1, out, 0) != 0) errors++;
        // Freed for each row; otherwise up to 20,000 built rows would pile up in the thread's
        // memory during one pass.
        mc_free(r);
      }
      commit_trans(nullptr);
      flush_redo_log(0);
    }
  } catch (QVEx&) {
    errors++;
  }
  mc_free(rec);
}

// Args: random (0/1).
void BM_IotInsert(benchmark::State& state) {
  init_once();
  BenchThd main;
  const auto& keys = iot_keys(static_cast<int>(state.range(0)));
  std::atomic<int> errors{0};
  for (auto _ : state) {
    Store* s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, -1);
    auto t0 = std::chrono::steady_clock::now();
    // Runs on this thread, not on a worker. The function binds a second context over main, and its
    // destructor puts main's back.
    iot_insert_range(s, keys, 0, static_cast<int>(keys.size()), errors);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_IotInsert)->ArgNames({"random"})->Arg(0)->Arg(1)->UseManualTime()->Iterations(3);

void BM_IotLookup(benchmark::State& state) {
  init_once();
  BenchThd main;
  static Store* tablet = nullptr;
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    tablet = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, -1);
    // Loaded in shuffled order, outside the timed part, and shared by both key orders.
    iot_insert_range(tablet, iot_keys(1), 0, static_cast<int>(iot_keys(1).size()), errors);
  });
  const auto& keys = iot_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The bounds that run_threads passes are cut from n_keys, not from this shorter list, so the
    // body ignores them and walks all of keys on its one thread.
    state.SetIterationTime(run_threads(1, [&](int, int, int) {
      BenchThd bt;
      OneKey k;
      try {
        // One transaction spans the whole pass, so its begin and commit are spread over all the
        // look-ups.
        begin_trans(true);
        for (size_t i = 0; i < keys.size(); i++) {
          k.set(keys[i]);
          if (iot_check_ukey(tablet, k.key, 1) != 1) errors++;
        }
        commit_trans(nullptr);
      } catch (QVEx&) {
        errors++;
      }
    }));
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_IotLookup)->ArgNames({"random"})->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0);

#ifdef QV_HAVE_SQLITE
// Like sqlite_insert_keys but on one connection, with the 100-byte text as the second column.
void sqlite_rows_insert(const std::vector<int64_t>& keys, std::atomic<int>& errors) {
  static const std::string val(100, 'v');
  sqlite3* db = open_sqlite();
  sqlite3_stmt* ins = nullptr;
  if (!db || sqlite3_prepare_v2(db, "INSERT INTO w VALUES(?, ?)", -1, &ins, nullptr) != SQLITE_OK) {
    errors++;
    sqlite3_close(db);
    return;
  }
  for (size_t i = 0; i < keys.size();) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
    for (int j = 0; j < kPerCommit && i < keys.size(); j++, i++) {
      sqlite3_bind_int64(ins, 1, keys[i]);
      // SQLITE_STATIC tells SQLite that the text stays valid and need not be copied, which holds
      // because val is static.
      sqlite3_bind_text(ins, 2, val.data(), 100, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) errors++;
      sqlite3_reset(ins);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
  }
  sqlite3_finalize(ins);
  sqlite3_close(db);
}
void sqlite_rows_table() {
  sqlite3* db = open_sqlite();
  // WITHOUT ROWID stores the row in the primary key's own tree, so a read by key needs one
  // descent, as in an index-organised tablet.
  sqlite3_exec(db, "DROP TABLE IF EXISTS w; CREATE TABLE w(k INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
}
#endif

void BM_SqliteRowsInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  const auto& keys = iot_keys(static_cast<int>(state.range(0)));
  std::atomic<int> errors{0};
  for (auto _ : state) {
    sqlite_rows_table();
    // The clock starts after the table is made, but it includes opening the connection, preparing
    // the statement and closing.
    auto t0 = std::chrono::steady_clock::now();
    sqlite_rows_insert(keys, errors);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteRowsInsert)->ArgNames({"random"})->Arg(0)->Arg(1)->UseManualTime()->Iterations(3);

void BM_SqliteRowsLookup(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    sqlite_rows_table();
    // Rebuilds the table from the shuffled keys, whatever the insert benchmark left in it.
    sqlite_rows_insert(iot_keys(1), errors);
  });
  const auto& keys = iot_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = open_sqlite();
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT v FROM w WHERE k = ?", -1, &q, nullptr);
    for (int64_t k : keys) {
      sqlite3_bind_int64(q, 1, k);
      // Checks only that the key has a row; the value is selected but not compared.
      if (sqlite3_step(q) != SQLITE_ROW) errors++;
      sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteRowsLookup)->ArgNames({"random"})->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0);
