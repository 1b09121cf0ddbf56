// B-tree tablet inserts and equality look-ups of 100,000 BIGINT keys, random
// and sequential, from 1 and 8 threads into one tablet, beside SQLite doing
// the same on an indexed table (same keys, transactions of 1,000 inserts,
// WAL) in the same run. Also the sort and union of 10^6 row positions beside
// std::sort and std::set_union. Each side's figure is keys (or positions)
// per second; the databases live in a fresh folder, removed at exit.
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

#include "server/error.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/index_key.h"
#include "storage/pos_list.h"
#include "storage/store.h"
#include "tests/support/node_db.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/int_types.h"
#include "types/ttype.h"
#include "types/type_ids.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kKeys = 100000;
constexpr int kPerCommit = 1000;
const uint8_t kTypes[] = {TYPE_BIGINT};

std::string bench_dir;
std::atomic<bool> maint_run{false};
std::thread maint;
std::vector<int64_t> random_keys, sequential_keys;
uint32_t next_gsto = 100;

void maintenance() {
  Thd* t = bind_node_thd();
  while (maint_run.load()) {
    if (xlog_barriar.load()) forcibly_checkpoint(true);
    usleep(10000);
  }
  release_node_thd(t);
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "./btree_bench.XXXXXX";
    char* made = mkdtemp(tmpl);
    char abs[PATH_MAX];
    if (!made || !realpath(made, abs)) abort();
    bench_dir = abs;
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
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    for (int64_t k = 0; k < kKeys; k++) sequential_keys.push_back(k * 7);
    random_keys = sequential_keys;
    std::shuffle(random_keys.begin(), random_keys.end(), std::mt19937_64(42));
    maint_run = true;
    maint = std::thread(maintenance);
    atexit([] {
      maint_run = false;
      maint.join();
      std::error_code ec;
      std::filesystem::remove_all(bench_dir, ec);
    });
  });
}

struct BenchThd {
  Thd* saved;
  Thd* thd;
  BenchThd() {
    saved = curr_thd();
    thd = bind_node_thd();
    thd->own_trans = take_trans_ctl();
    bind_trans(thd->own_trans);
  }
  ~BenchThd() {
    give_back_trans_ctl(thd->own_trans);
    release_node_thd(thd);
    pthread_setspecific(_curr_thd_key, saved);
  }
};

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
  const BtLRow* row() const { return reinterpret_cast<const BtLRow*>(b); }
};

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

const std::vector<int64_t>& keys_of(int random) { return random ? random_keys : sequential_keys; }

// Runs body(thread, first, last) on `threads` threads over the key range;
// returns the wall time in seconds.
template <class F>
double run_threads(int threads, F body) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++)
    ts.emplace_back([&, t] { body(t, kKeys * t / threads, kKeys * (t + 1) / threads); });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Store* new_tablet() {
  Store* s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, -1);
  Btlet* d = get_btlet_info(0, store_number(s), 1);
  mc_free(d);
  return s;
}

void insert_range(Store* s, const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  BenchThd bt;
  Entry e;
  try {
    for (int i = first; i < last;) {
      begin_trans(false);
      for (int j = 0; j < kPerCommit && i < last; j++, i++) {
        e.set(keys[i]);
        if (btlet_insert(s, e.row(), kTypes, 1) != 0) errors++;
      }
      commit_trans(nullptr);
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
    Store* s = new_tablet();
    state.SetIterationTime(
        run_threads(threads, [&](int, int first, int last) { insert_range(s, keys, first, last, errors); }));
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BtreeInsert)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->Iterations(3);

Store* lookup_tablet = nullptr;

void BM_BtreeLookup(benchmark::State& state) {
  init_once();
  BenchThd main;
  static std::once_flag built;
  std::atomic<int> errors{0};
  std::call_once(built, [&] {
    lookup_tablet = new_tablet();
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
          out.count = 0;
          btlet_get_rowposs(lookup_tablet, k.key, 1, -1, out);
          if (out.count != 1 || out[0] != keys[i] + 1) errors++;
        }
      } catch (QVEx&) {
        errors++;
      }
      out.clear();
    }));
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BtreeLookup)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->MinTime(1.0);

#ifdef QV_HAVE_SQLITE
sqlite3* open_sqlite() {
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return db;
}

void sqlite_insert_range(const std::vector<int64_t>& keys, int first, int last, std::atomic<int>& errors) {
  sqlite3* db = open_sqlite();
  sqlite3_stmt* ins = nullptr;
  if (!db || sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr) != SQLITE_OK) {
    errors++;
    sqlite3_close(db);
    return;
  }
  for (int i = first; i < last;) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
    for (int j = 0; j < kPerCommit && i < last; j++, i++) {
      sqlite3_bind_int64(ins, 1, keys[i]);
      sqlite3_bind_int64(ins, 2, keys[i] + 1);
      if (sqlite3_step(ins) != SQLITE_DONE) errors++;
      sqlite3_reset(ins);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) errors++;
  }
  sqlite3_finalize(ins);
  sqlite3_close(db);
}
#endif

void BM_SqliteInsert(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  const auto& keys = keys_of(static_cast<int>(state.range(0)));
  int threads = static_cast<int>(state.range(1));
  std::atomic<int> errors{0};
  for (auto _ : state) {
    sqlite3* db = open_sqlite();
    sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(k INTEGER, p INTEGER); CREATE INDEX tk ON t(k)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    state.SetIterationTime(
        run_threads(threads, [&](int, int first, int last) { sqlite_insert_range(keys, first, last, errors); }));
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * kKeys);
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
    sqlite_insert_range(random_keys, 0, kKeys, errors);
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
        if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int64(q, 0) != keys[i] + 1) errors++;
        sqlite3_reset(q);
      }
      sqlite3_finalize(q);
      sqlite3_close(db);
    }));
  }
  if (errors) state.SkipWithError("a look-up failed");
  state.SetItemsProcessed(state.iterations() * kKeys);
#else
  state.SkipWithError("built without SQLite");
#endif
}
BENCHMARK(BM_SqliteLookup)->ArgNames({"random", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->UseManualTime()->MinTime(1.0);

// ---- Row-position lists.
constexpr int kPositions = 1000000;

std::vector<long long> random_positions(int seed) {
  std::mt19937_64 rng(seed);
  std::vector<long long> v(kPositions);
  for (auto& x : v) x = static_cast<long long>(rng() >> 4);
  return v;
}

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
    fill(l, v);
    state.ResumeTiming();
    sort_rowpos_tab(l);
  }
  l.clear();
  state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_SortRowpos);

void BM_StdSort(benchmark::State& state) {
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
    u.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
    benchmark::DoNotOptimize(u.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPositions);
}
BENCHMARK(BM_StdSetUnion);

}  // namespace
