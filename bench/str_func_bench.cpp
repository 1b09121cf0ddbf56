// CHAR functions over 10^6 UTF-8 strings against SQLite's own on the same
// strings: SUBSTR, INSTR, REPLACE, UPPER and LPAD (SQLite: printf padding).
// Each Qova case calls the routine the evaluator calls once per string; each
// SQLite case steps SELECT f(s) FROM t over an in-memory table of the same
// strings and reads every result. Compare the times of a pair side by side.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/mem.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "types/qvvar.h"
#include "types/str_func.h"
#include "types/ttype.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Builds one deterministic list of strings and feeds it to two families of benchmarks, one calling
// string routines directly and one running the equivalent SQL in SQLite. Both data sets come from
// strings() and are built on first use, then kept in function statics, so later runs reuse them.
// Setup stays outside the timed loops, and each iteration covers all ROWS strings, which makes the
// items-per-second figures of a pair comparable.
constexpr int ROWS = 1000000;

// Words of ASCII and of three-byte characters, 12 to 30 characters a string.
const std::vector<std::string>& strings() {
  static const std::vector<std::string> all = [] {
    const char* words[] = {"qova", "table", "\xE4\xB8\xAD\xE6\x96\x87", "index", "caf\xC3\xA9",
                           "\xE6\x95\xB0\xE6\x8D\xAE", "row", "page"};
    // The fixed seed gives the same strings in every run, so results from separate runs can be
    // compared.
    std::mt19937 rng(7);
    std::vector<std::string> v(ROWS);
    for (std::string& s : v) {
      // Gives 3 to 6 words. Each is followed by a space, so picks of row, page and qova make "row
      // page qova " with the trailing space kept.
      int n = 3 + static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) s += std::string(words[rng() % 8]) + " ";
    }
    return v;
  }();
  return all;
}

std::vector<QVVar>& string_cells() {
  static std::vector<QVVar> all = [] {
    std::vector<QVVar> v(ROWS);
    for (int i = 0; i < ROWS; ++i) v[i] = cells::text(strings()[i]);
    return v;
  }();
  return all;
}

using cells::of;
using cells::text;

// Runs fn over every string with the extra arguments after it.
void run_qova(benchmark::State& state, OpFn fn, std::vector<QVVar> extra) {
  init_charsets();
  Thd thd;
  // Must come before init_bin_mem, since zeroing thd afterwards would wipe the memory context that
  // cur_mem points into.
  memset(static_cast<void*>(&thd), 0, sizeof thd);
  init_bin_mem(&thd.thd_mem, 64 * 1024, false, nullptr);
  thd.cur_mem = &thd.thd_mem.head;
  pthread_setspecific(_curr_thd_key, &thd);
  // Slot 0 is refilled with the current string on each call, while the fixed arguments sit behind
  // it: for replace the array is {string, "row", "line"}.
  std::vector<QVVar> args(1 + extra.size());
  for (size_t k = 0; k < extra.size(); ++k) args[k + 1] = extra[k];
  QVVar r;
  // One result cell serves all calls, so it starts zeroed instead of holding stack garbage, and is
  // released once after the loop.
  memset(&r, 0, sizeof r);
  std::vector<QVVar>& in = string_cells();
  for (auto _ : state) {
    for (int i = 0; i < ROWS; ++i) {
      args[0] = in[i];
      fn(args.data(), &r);
      benchmark::DoNotOptimize(r.len);
    }
  }
  var_release(&r);
  // thd is a local, so the thread key must not keep pointing at it after the return.
  pthread_setspecific(_curr_thd_key, nullptr);
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void qova_substr(benchmark::State& s) { run_qova(s, str_substr3, {of<int32_t>(3), of<int32_t>(5)}); }
void qova_instr(benchmark::State& s) { run_qova(s, str_str_p2, {text("\xE6\x95\xB0")}); }
void qova_replace(benchmark::State& s) { run_qova(s, str_replace, {text("row"), text("line")}); }
void qova_upper(benchmark::State& s) { run_qova(s, str_upper, {}); }
void qova_lpad(benchmark::State& s) { run_qova(s, str_lpad2, {of<int32_t>(40)}); }
BENCHMARK(qova_substr)->Unit(benchmark::kMillisecond);
BENCHMARK(qova_instr)->Unit(benchmark::kMillisecond);
BENCHMARK(qova_replace)->Unit(benchmark::kMillisecond);
BENCHMARK(qova_upper)->Unit(benchmark::kMillisecond);
BENCHMARK(qova_lpad)->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_SQLITE
sqlite3* sqlite_table() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    // The open BEGIN puts all inserts into one transaction, instead of one per row.
    sqlite3_exec(d, "CREATE TABLE t(s TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
    for (const std::string& s : strings()) {
      // SQLITE_STATIC makes SQLite use the bytes without copying them, which holds because
      // strings() lives until the program ends.
      sqlite3_bind_text(ins, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void run_sqlite(benchmark::State& state, const char* sql) {
  sqlite3* db = sqlite_table();
  sqlite3_stmt* q = nullptr;
  // Prepared once, so parsing and planning stay out of the measured time.
  if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) return state.SkipWithError(sqlite3_errmsg(db));
  for (auto _ : state) {
    while (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(q, 0));
    // Rewinds the statement so that the next iteration scans the table from its first row.
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(state.iterations() * ROWS);
}

// Positions count from 1 in characters: "qova table " gives "va ta".
void sqlite_substr(benchmark::State& s) { run_sqlite(s, "SELECT substr(s, 3, 5) FROM t"); }
void sqlite_instr(benchmark::State& s) { run_sqlite(s, "SELECT instr(s, '\xE6\x95\xB0') FROM t"); }
void sqlite_replace(benchmark::State& s) { run_sqlite(s, "SELECT replace(s, 'row', 'line') FROM t"); }
void sqlite_upper(benchmark::State& s) { run_sqlite(s, "SELECT upper(s) FROM t"); }
// Pads on the left with spaces up to width 40; a longer string is not cut.
void sqlite_lpad(benchmark::State& s) { run_sqlite(s, "SELECT printf('%40s', s) FROM t"); }
BENCHMARK(sqlite_substr)->Unit(benchmark::kMillisecond);
BENCHMARK(sqlite_instr)->Unit(benchmark::kMillisecond);
BENCHMARK(sqlite_replace)->Unit(benchmark::kMillisecond);
BENCHMARK(sqlite_upper)->Unit(benchmark::kMillisecond);
BENCHMARK(sqlite_lpad)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
