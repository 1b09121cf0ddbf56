// Writing and reading one 100 MB large object in 1 MB pieces: through the
// LOB interface (appending writes, the length saved and the transaction
// committed with its redo on disk), beside SQLite storing the same bytes as
// a BLOB through incremental blob I/O (synchronous=FULL, one transaction),
// and beside the file system writing the same bytes sequentially and syncing
// them, in the same run; the ratios are printed as counters. All three live
// in a fresh folder under the working directory, removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "storage/lob.h"
#include "storage/store.h"
#include "bench/bench_node.h"
#include "tests/support/node_db.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kPiece = 1 << 20;
constexpr int kPieces = 100;
constexpr int64_t kTotal = int64_t{kPiece} * kPieces;

std::string bench_dir;
uint32_t lob_head = 0;
int64_t last_lob = 0;
std::vector<char> piece(kPiece);
// MB per second of the peers, for the ratios.
double file_write_rate = 0, sqlite_write_rate = 0, sqlite_read_rate = 0;
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_dir = bench_node::make_dir("lob_bench");
    for (int i = 0; i < kPiece; i++) piece[i] = static_cast<char>(i * 31 + i / 4096);
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 512;
    kind.redo_mb = 500;
    kind.groups = 32;
    kind.redo_buff_mb = 32;
    kind.redo_dsync = true;
    try {
      recover_node_db(open_node_db(bench_dir, kind), kind);
      begin_trans(false);
      lob_head = create_gstore(21, 1, STO_TYPE_LOB);
      commit_trans(nullptr);
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::start_maintenance();
    bench_node::remove_at_exit(bench_dir);
  });
}

double mb_per_s(int64_t bytes, std::chrono::steady_clock::time_point t0) {
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(bytes) / (1 << 20) / secs;
}

// One iteration: 100 MB written to a new file in 1 MB pieces and synced.
void BM_FileWrite(benchmark::State& state) {
  init_once();
  std::string path = bench_dir + "/plain.bin";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0;
    for (int i = 0; ok && i < kPieces; i++) ok = write(fd, piece.data(), kPiece) == kPiece;
    ok = ok && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok) state.SkipWithError("file write failed");
  }
  file_write_rate = mb_per_s(state.iterations() * kTotal, t0);
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_FileWrite)->Iterations(3)->UseRealTime();

#ifdef QV_HAVE_SQLITE
sqlite3* open_sqlite() {
  sqlite3* db = nullptr;
  std::string path = bench_dir + "/sqlite.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, b BLOB)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}
#endif

// One iteration: a 100 MB BLOB row made with zeroblob, filled in 1 MB
// pieces through sqlite3_blob_write and committed.
void BM_SqliteBlobWrite(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  sqlite3* db = open_sqlite();
  if (!db) return state.SkipWithError("sqlite set-up failed");
  bool ok = true;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ok = sqlite3_exec(db, "BEGIN; DELETE FROM t; INSERT INTO t VALUES(1, zeroblob(104857600))", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
    sqlite3_blob* b = nullptr;
    ok = ok && sqlite3_blob_open(db, "main", "t", "b", 1, 1, &b) == SQLITE_OK;
    for (int i = 0; ok && i < kPieces; i++) ok = sqlite3_blob_write(b, piece.data(), kPiece, i * kPiece) == SQLITE_OK;
    if (b) sqlite3_blob_close(b);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) break;
  }
  if (ok) sqlite_write_rate = mb_per_s(state.iterations() * kTotal, t0);
  else state.SkipWithError(sqlite3_errmsg(db));
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * kTotal);
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
#endif
}
BENCHMARK(BM_SqliteBlobWrite)->Iterations(3)->UseRealTime();

// One iteration: the 100 MB BLOB read in 1 MB pieces through sqlite3_blob_read.
void BM_SqliteBlobRead(benchmark::State& state) {
#ifdef QV_HAVE_SQLITE
  init_once();
  sqlite3* db = open_sqlite();
  if (!db) return state.SkipWithError("sqlite set-up failed");
  std::vector<char> buf(kPiece);
  bool ok = true;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sqlite3_blob* b = nullptr;
    ok = sqlite3_blob_open(db, "main", "t", "b", 1, 0, &b) == SQLITE_OK;
    for (int i = 0; ok && i < kPieces; i++) ok = sqlite3_blob_read(b, buf.data(), kPiece, i * kPiece) == SQLITE_OK;
    if (b) sqlite3_blob_close(b);
    if (!ok) break;
  }
  if (ok) sqlite_read_rate = mb_per_s(state.iterations() * kTotal, t0);
  else state.SkipWithError(sqlite3_errmsg(db));
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * kTotal);
#else
  state.SkipWithError("built without SQLite (libsqlite3-dev missing)");
#endif
}
BENCHMARK(BM_SqliteBlobRead)->Iterations(3)->UseRealTime();

// One iteration: a new empty LOB, 100 writes of 1 MB appended at its end,
// its length saved, the transaction committed and its redo flushed.
void BM_LobWrite(benchmark::State& state) {
  init_once();
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      begin_trans(false);
      LobCtl ctl{};
      create_lob(ctl, lob_head, nullptr, 0, 0);
      for (int i = 0; i < kPieces; i++) write_lob(ctl, 0xFFFFFFFFu, piece.data(), kPiece, 0);
      trunc_lob(ctl, static_cast<uint32_t>(kTotal), 0);
      commit_trans(nullptr);
      flush_redo_log(0);
      if (last_lob) {  // the previous one goes once its replacement committed
        begin_trans(false);
        delete_lob(last_lob);
        commit_trans(nullptr);
      }
      last_lob = lob_id(ctl);
    }
  } catch (QVEx&) {
    state.SkipWithError(("LOB write raised " + std::to_string(curr_thd()->err_no)).c_str());
    return;
  }
  double rate = mb_per_s(state.iterations() * kTotal, t0);
  state.SetBytesProcessed(state.iterations() * kTotal);
  if (sqlite_write_rate > 0) state.counters["over_sqlite_blob"] = rate / sqlite_write_rate;
  if (file_write_rate > 0) state.counters["over_file_write"] = rate / file_write_rate;
}
BENCHMARK(BM_LobWrite)->Iterations(3)->UseRealTime();

// One iteration: the last LOB written read in 1 MB pieces.
void BM_LobRead(benchmark::State& state) {
  init_once();
  std::vector<char> buf(kPiece);
  auto t0 = std::chrono::steady_clock::now();
  try {
    for (auto _ : state) {
      begin_trans(false);
      LobCtl ctl{};
      open_lob(ctl, last_lob, false);
      for (int i = 0; i < kPieces; i++) read_lob(ctl, static_cast<uint32_t>(i) * kPiece, buf.data(), kPiece);
      commit_trans(nullptr);
    }
  } catch (QVEx&) {
    state.SkipWithError(("LOB read raised " + std::to_string(curr_thd()->err_no)).c_str());
    return;
  }
  double rate = mb_per_s(state.iterations() * kTotal, t0);
  state.SetBytesProcessed(state.iterations() * kTotal);
  if (sqlite_read_rate > 0) state.counters["over_sqlite_blob"] = rate / sqlite_read_rate;
  if (memcmp(buf.data(), piece.data(), kPiece) != 0) state.SkipWithError("the last piece read back differs");
}
BENCHMARK(BM_LobRead)->Iterations(5)->UseRealTime();

}  // namespace
