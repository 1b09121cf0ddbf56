// utf8_unicode_ci sort keys and ordering, REGEXP_LIKE per value and VAR over
// 10^6 values, beside PostgreSQL 15 doing the same in the same run (ICU
// collation "und-x-icu", the ~ operator, var_samp). PostgreSQL runs in a
// temporary cluster on a Unix socket in a temporary directory; its times are
// the server's execution times of EXPLAIN ANALYZE, so loading the data is not
// counted on either side. Without PostgreSQL the comparison is skipped.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "types/real_aggr.h"
#include "types/regexp.h"

namespace {

// Times three library operations over generated data and sets each beside a PostgreSQL query on
// the same data. A benchmark builds its input, asks pg() for the server's time, measures its own
// loop with seconds() and passes both to report(). The first call of pg() starts the server and
// loads tables t and d, which the later benchmarks reuse. The C++ generators and the SQL texts
// state the same rules twice and must be changed together, N and the series' upper bound included.
constexpr int N = 1000000;
// Used on both sides. Only even rows can match, as the odd ones hold no "an ", and at least one
// digit must precede the final 7: row 130 gives "Élan 29467", a match.
const char* PATTERN = "an [0-9]+7$";

void install_thd() {
  // Static, because the thread key keeps a bare pointer to it after the return.
  static Thd thd{};
  thd.cur_mem = g_mem;
  pthread_setspecific(_curr_thd_key, &thd);
}

// The i-th string: Latin text with accents or two CJK ideographs, and a
// number. The same rule is written in SQL below.
std::string text_of(int i) {
  // The LL is needed: i * 7919 reaches about 7.9 billion, beyond an int. Row 2 gives "Élan 15838".
  if (i % 2 == 0) return "\xC3\x89lan " + std::to_string(i * 7919LL % 1000003);
  std::string s;
  // The code points run from 0x4E00 to 0x9FA5, so three UTF-8 bytes always suffice. Row 1 takes
  // 0x4E01 and 0x4E1F; the first is encoded as E4 B8 81.
  for (int cp : {0x4E00 + i % 20902, 0x4E00 + (i * 31) % 20902}) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s + std::to_string(i);
}
const char* SQL_TEXTS =
    "CREATE TABLE t AS SELECT CASE WHEN i % 2 = 0 THEN 'Élan ' || (i::bigint * 7919 % 1000003) "
    "ELSE chr(19968 + i % 20902) || chr(19968 + (i * 31) % 20902) || i END AS s "
    "FROM generate_series(0, 999999) i;";
// Values lie between 0 and 999.99, and the product stays within an int. Row 3000 gives 111000 %
// 100000 = 11000, so 110.0.
double value_of(int i) { return (i * 37 % 100000) / 100.0; }
const char* SQL_VALUES =
    "CREATE TABLE d AS SELECT (i * 37 % 100000) / 100.0::float8 AS x "
    "FROM generate_series(0, 999999) i;";

// Returns what the command wrote to its standard output, or an empty string when it could not be
// started. The exit status is dropped, so callers judge success by the text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A throw-away PostgreSQL 15 cluster, or none.
struct Pg {
  std::string dir, bin = "/usr/lib/postgresql/15/bin/", as;
  bool up = false;
  Pg() {
    if (access((bin + "initdb").c_str(), X_OK) != 0) return;
    char tmpl[] = "/tmp/qv_pgbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    if (geteuid() == 0) {  // the server refuses to run as root
      as = "runuser -u postgres -- ";
      // The directory was made by root with access for its owner alone, so postgres must own it
      // before initdb can write there.
      run("chown postgres " + dir);
    }
    run(as + bin + "initdb -D " + dir + "/data -U postgres --no-sync >/dev/null 2>&1");
    // -w waits until the server accepts connections; the empty listen_addresses leaves only the
    // Unix socket in dir.
    run(as + bin + "pg_ctl -D " + dir + "/data -w -l " + dir + "/log -o \"-k " + dir +
        " -c listen_addresses='' -c fsync=off\" start >/dev/null 2>&1");
    // The output of the start was discarded, so a trial query decides whether the server is
    // usable.
    up = sql("SELECT 1").find('1') != std::string::npos;
    if (up) sql(std::string(SQL_TEXTS) + SQL_VALUES + " ANALYZE;");
  }
  ~Pg() {
    // dir is set as soon as the directory exists, so a cluster that failed to start is cleaned up
    // too.
    if (dir.empty()) return;
    run(as + bin + "pg_ctl -D " + dir + "/data -m immediate stop >/dev/null 2>&1");
    run("rm -rf " + dir);
  }
  std::string sql(const std::string& q) {
    // A file spares the query's quotes from the shell. Under root it is written by root but read
    // by psql as postgres, hence the chmod.
    std::string path = dir + "/q.sql";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fputs(q.c_str(), f);
    fclose(f);
    run("chmod 644 " + path);
    return run(as + bin + "psql -X -q -t -h " + dir + " -U postgres -f " + path + " 2>&1");
  }
  // Execution time in seconds of a query, or -1.
  double time(const std::string& q) {
    // TIMING OFF leaves out the clock reads per plan node, which would inflate the total.
    std::string out = sql("EXPLAIN (ANALYZE, TIMING OFF) " + q);
    size_t at = out.find("Execution Time: ");
    // 16 is the length of the label, and the server prints milliseconds: "Execution Time: 1234.5
    // ms" becomes 1.2345. An error message lacks the label and gives -1.
    return at == std::string::npos ? -1 : atof(out.c_str() + at + 16) / 1000;
  }
};
Pg& pg() {
  static Pg p;
  return p;
}

template <class Fn>
double seconds(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& st, double ours, double theirs) {
  st.SetIterationTime(ours);
  st.counters["pg_s"] = theirs;
  // Below 1 means this library was faster. Without a server time pg_s shows -1 and the ratio is
  // left out.
  if (theirs > 0) st.counters["ratio_vs_pg"] = ours / theirs;
}

void BM_unicode_ci_sort_keys_and_order(benchmark::State& st) {
  init_charsets();
  const CharSet* cs = load_charset("utf8_unicode_ci");
  std::vector<std::string> texts;
  for (int i = 0; i < N; i++) texts.push_back(text_of(i));
  double theirs = pg().up ? pg().time("SELECT s COLLATE \"und-x-icu\" FROM t ORDER BY 1") : -1;
  for (auto _ : st) {
    double ours = seconds([&] {
      std::vector<std::string> keys(N);
      for (int i = 0; i < N; i++) {
        // Eight key bytes are reserved per text byte, so the 11 bytes of "Élan 15838" get 88.
        // resize zeroes them, and the key keeps that full length.
        keys[i].resize(texts[i].size() * 8);
        cs->coll->strnxfrm(cs, reinterpret_cast<uint8_t*>(keys[i].data()), keys[i].size(),
                           texts[i].data(), texts[i].size());
      }
      // std::string compares its bytes as unsigned values, which is the order binary sort keys
      // need.
      std::sort(keys.begin(), keys.end());
      benchmark::DoNotOptimize(keys.data());
    });
    report(st, ours, theirs);
  }
}

void BM_regexp_like_per_value(benchmark::State& st) {
  install_thd();
  init_charsets();
  std::vector<QVVar> cells(2 * N);
  std::vector<std::string> texts;
  for (int i = 0; i < N; i++) texts.push_back(text_of(i));
  double theirs = pg().up ? pg().time(std::string("SELECT count(*) FROM t WHERE s ~ '") +
                                      PATTERN + "'") : -1;
  for (auto _ : st) {
    int64_t hits = 0;
    double ours = seconds([&] {
      QVVar args[3]{}, out{};
      for (int i = 0; i < N; i++) {
        // The len word carries the flags together with the byte length, and the cell only points
        // at the text, so texts must outlive the call. The third argument stays zeroed, without
        // VAR_PRESENT.
        args[0].len = VAR_PRESENT | VAR_OUTLINE | uint32_t(texts[i].size());
        args[0].data.ptr = texts[i].data();
        args[1].len = VAR_PRESENT | VAR_OUTLINE | uint32_t(strlen(PATTERN));
        args[1].data.ptr = const_cast<char*>(PATTERN);
        regexp_like3(args, &out);
        hits += out.data.bytes[0] == 1;
      }
    });
    benchmark::DoNotOptimize(hits);
    report(st, ours, theirs);
  }
}

void BM_var_over_doubles(benchmark::State& st) {
  install_thd();
  double theirs = pg().up ? pg().time("SELECT var_samp(x) FROM d") : -1;
  const Aggre& var = double_aggrs[4];
  for (auto _ : st) {
    double ours = seconds([&] {
      // Each iteration starts from a zeroed state; the values go in one by one, then final must
      // run before result reads it.
      alignas(8) uint8_t s[AGG_STATE_MAX] = {};
      QVVar c{};
      for (int i = 0; i < N; i++) {
        var_set<double>(&c, value_of(i));
        var.accumulate(s, &c);
      }
      var.final(s);
      QVVar out{};
      var.result(s, &out);
      benchmark::DoNotOptimize(out.data.r8);
    });
    report(st, ours, theirs);
  }
}

}  // namespace

// Manual time makes the library use what report() sets, so building the input and running
// PostgreSQL do not count.
BENCHMARK(BM_unicode_ci_sort_keys_and_order)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_regexp_like_per_value)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_var_over_doubles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
