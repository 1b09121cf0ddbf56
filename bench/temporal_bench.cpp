// Date-time text over 10^6 DATETIME values, side by side with what a user
// would pick instead on the same values: printing (dt2tm + tm2str against
// glibc gmtime_r + strftime and SQLite strftime) and parsing (str2tm + tm2dt
// against glibc strptime + timegm and SQLite julianday). The SQLite cases
// run one prepared statement per value, as a query over a column would.
// Beside them the DATETIME wire text (the output routine in text mode) and
// ADD_MONTHS against SQLite strftime and date(x, '+1 month').
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "server/dbc.h"
#include "types/calendar.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Two function-local tables feed all the cases: a million pseudo-random whole-second timestamps in
// microseconds, and the texts printed from them. Each case fetches its table before its timed
// loop, so building it is not measured. An iteration then walks the whole table, and the item
// count is iterations times ROWS, which makes the rates comparable per value. The SQLite cases
// share one driver that binds, steps and resets a statement for each value; without SQLite, stubs
// of the same names report a skip.
constexpr int ROWS = 1000000;
constexpr const char* MASK = "YYYY-MM-DD HH24:MI:SS";

// Whole seconds from 1970 to 2037, as DATETIME microseconds.
const std::vector<int64_t>& values() {
  static const std::vector<int64_t> v = [] {
    std::vector<int64_t> out(ROWS);
    std::mt19937_64 rng(42);
    // The fixed seed gives the same values on every run. The modulus is 24472 days in seconds, so
    // the latest possible value is 2036-12-31 23:59:59.
    for (int64_t& x : out) x = static_cast<int64_t>(rng() % 2114380800ULL) * 1000000;
    return out;
  }();
  return v;
}

// Built from values() with our own printer, so index i is the same moment in both tables and all
// three parsers read identical text.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    out.reserve(ROWS);
    char buf[64];
    for (int64_t v : values()) {
      tagDateTime tm{};
      dt2tm(v, &tm);
      tm2str(tm, buf, sizeof buf, MASK, TM_DATETIME);
      out.emplace_back(buf);
    }
    return out;
  }();
  return t;
}

void print_qova(benchmark::State& state) {
  const auto& v = values();
  char buf[64];
  for (auto _ : state) {
    for (int64_t x : v) {
      tagDateTime tm{};
      dt2tm(x, &tm);
      benchmark::DoNotOptimize(tm2str(tm, buf, sizeof buf, MASK, TM_DATETIME));
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void print_glibc(benchmark::State& state) {
  const auto& v = values();
  char buf[64];
  for (auto _ : state) {
    for (int64_t x : v) {
      // The division loses nothing because the values are whole seconds: 86400000000 becomes
      // 86400, printed as 1970-01-02 00:00:00.
      time_t t = static_cast<time_t>(x / 1000000);
      struct tm tm;
      gmtime_r(&t, &tm);
      benchmark::DoNotOptimize(strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void parse_qova(benchmark::State& state) {
  const auto& t = texts();
  for (auto _ : state) {
    for (const std::string& s : t) {
      tagDateTime tm{};
      str2tm(s.c_str(), MASK, 6, tm);
      benchmark::DoNotOptimize(tm2dt(&tm));
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void parse_glibc(benchmark::State& state) {
  const auto& t = texts();
  for (auto _ : state) {
    for (const std::string& s : t) {
      // Zeroed for each value, since strptime sets only the fields its format names and timegm
      // reads the rest of the date and time fields too.
      struct tm tm{};
      strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
      // timegm takes the fields as UTC, the inverse of gmtime_r; mktime would apply the local time
      // zone.
      benchmark::DoNotOptimize(timegm(&tm));
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

// A connection whose send only counts the bytes.
struct CountingConn {
  // Must stay the first member: send gets only the DBC pointer and casts it back to the enclosing
  // CountingConn.
  DBC dbc{};
  int64_t bytes = 0;
  CountingConn() {
    dbc.send = [](DBC* c, const void*, int n) {
      reinterpret_cast<CountingConn*>(c)->bytes += n;
      // Returning n reports the whole buffer as sent.
      return n;
    };
    dbc.text_flag = true;
  }
};

void output_qova(benchmark::State& state) {
  const auto& v = values();
  CountingConn conn;
  QVVar cell{};
  for (auto _ : state) {
    for (int64_t x : v) {
      var_set<int64_t>(&cell, x);
      datetime_output(&cell, &conn.dbc);
    }
  }
  benchmark::DoNotOptimize(conn.bytes);
  state.SetItemsProcessed(state.iterations() * ROWS);
}

// Finds the method by a linear search on its name; nullptr means no entry matched. The caller does
// this once, outside the timed loop, so only the call through the pointer is measured.
OpFn add_months_fn() {
  for (int i = 0; i < datetime_mthd_count; ++i)
    if (strcmp(datetime_mthds[i].name, "ADD_MONTHS") == 0) return datetime_mthds[i].fn;
  return nullptr;
}

void add_months_qova(benchmark::State& state) {
  const auto& v = values();
  OpFn add = add_months_fn();
  QVVar args[2] = {}, out{};
  var_set<int32_t>(&args[1], 1);
  for (auto _ : state) {
    for (int64_t x : v) {
      var_set<int64_t>(&args[0], x);
      add(args, &out);
      benchmark::DoNotOptimize(out.data.i8);
    }
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

#ifdef QV_HAVE_SQLITE
// Runs one statement per value; bind fills its parameter.
template <class Bind>
void sqlite_each(benchmark::State& state, const char* sql, Bind bind) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is read before the close.
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < ROWS; ++i) {
      bind(st, i);
      sqlite3_step(st);
      // The text must be fetched before the reset, which invalidates the pointer.
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      // Without the reset, the next bind would be refused with SQLITE_MISUSE, because the
      // statement has already been stepped.
      sqlite3_reset(st);
    }
  }
  // The statement goes first: sqlite3_close fails with SQLITE_BUSY while one is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void print_sqlite(benchmark::State& state) {
  const auto& v = values();
  // The 'unixepoch' modifier makes SQLite read the number as seconds since 1970 and not as a
  // Julian day.
  sqlite_each(state, "SELECT strftime('%Y-%m-%d %H:%M:%S', ?1, 'unixepoch')",
              [&](sqlite3_stmt* st, int i) { sqlite3_bind_int64(st, 1, v[i] / 1000000); });
}

void parse_sqlite(benchmark::State& state) {
  const auto& t = texts();
  sqlite_each(state, "SELECT julianday(?1)", [&](sqlite3_stmt* st, int i) {
    // SQLITE_STATIC makes SQLite use the string in place without copying it, which holds because
    // texts() lives until the program exits.
    sqlite3_bind_text(st, 1, t[i].data(), static_cast<int>(t[i].size()), SQLITE_STATIC);
  });
}

void output_sqlite(benchmark::State& state) {
  const auto& v = values();
  // %f prints seconds with three decimals, so 5 seconds comes out as 05.000.
  sqlite_each(state, "SELECT strftime('%Y-%m-%d %H:%M:%f', ?1, 'unixepoch')",
              [&](sqlite3_stmt* st, int i) { sqlite3_bind_int64(st, 1, v[i] / 1000000); });
}

void add_months_sqlite(benchmark::State& state) {
  const auto& v = values();
  // The result is formatted as text, so this time includes printing, while add_months_qova reads
  // back an integer.
  sqlite_each(state, "SELECT datetime(?1, 'unixepoch', '+1 month')",
              [&](sqlite3_stmt* st, int i) { sqlite3_bind_int64(st, 1, v[i] / 1000000); });
}
#else
void print_sqlite(benchmark::State& state) { state.SkipWithError("built without SQLite"); }
void parse_sqlite(benchmark::State& state) { state.SkipWithError("built without SQLite"); }
void output_sqlite(benchmark::State& state) { state.SkipWithError("built without SQLite"); }
void add_months_sqlite(benchmark::State& state) { state.SkipWithError("built without SQLite"); }
#endif

}  // namespace

// One iteration covers 1,000,000 values, so a reported millisecond equals one nanosecond per
// value.
BENCHMARK(print_qova)->Unit(benchmark::kMillisecond);
BENCHMARK(print_glibc)->Unit(benchmark::kMillisecond);
BENCHMARK(print_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_qova)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_glibc)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(output_qova)->Unit(benchmark::kMillisecond);
BENCHMARK(output_sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(add_months_qova)->Unit(benchmark::kMillisecond);
BENCHMARK(add_months_sqlite)->Unit(benchmark::kMillisecond);
