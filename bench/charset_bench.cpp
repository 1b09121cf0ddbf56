// Throughput of conversion between character sets beside iconv on the same
// text in the same run (UTF-8 and Latin-1, UTF-8 and GBK, each way, mostly
// ASCII and mostly not; EUC-JP to UTF-8 over 100 MB), of utf8_general_ci
// comparison and sort keys, and the sort of 10^6 Czech words by their
// latin2_czech_cs keys beside PostgreSQL's ORDER BY with ICU's Czech
// collation (QV_CZECH_WORDS sets the count).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/pg_cluster.h"
#include "text/charset.h"
#include "text/strconv.h"

namespace {

// ---- Conversion beside iconv: each case converts the same 64 KB text with
// strconv and with iconv in every iteration, each timed by the thread's CPU
// clock; the counters give both rates (MB/s of source text) and their ratio
// (above 1: faster).

constexpr size_t kTextBytes = 64 * 1024;

// Appends whole units, so the text may pass 64 KB by up to one unit less a byte but never ends
// inside a multi-byte character. The unit must not be empty, or the loop would not end.
std::string repeat(const std::string& unit) {
  std::string s;
  while (s.size() < kTextBytes) s += unit;
  return s;
}

// Latin-1 (Windows-1252) texts: English prose with a few accented letters,
// and French-looking text made mostly of letters 0xC0-0xFF.
std::string latin1_ascii() { return repeat("The caf\xE9 served a na\xEFve r\xE9sum\xE9 of the day's news. "); }
std::string latin1_accents() {
  std::string u;
  // 7 and 0x40 share no factor, so every 64 steps visit each letter 0xC0-0xFF once, in a scattered
  // order: i = 0, 1, 9, 10 give 0xC0, 0xC7, 0xFF, 0xC6. The 512 steps make eight such rounds.
  for (int i = 0; i < 512; i++) u += static_cast<char>(0xC0 + (i * 7) % 0x40);
  return repeat(u + " ");
}
// GBK texts: English with a few Chinese words, and Chinese prose.
std::string utf8_zh_ascii() {
  return repeat("The server supports the \xE4\xB8\xAD\xE6\x96\x87 character set and GBK text in its tables. ");
}
std::string utf8_zh() {
  return repeat(
      "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE6\x94\xAF\xE6\x8C\x81"
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE9\x9B\x86\xEF\xBC\x8C\xE5\x8C\x85\xE6\x8B\xAC"
      "\xE5\x92\x8C\xE3\x80\x82");
}

// Prepares source texts outside the timed loops. The buffer takes the size strconv_area gives for
// the source length, and the count strconv_into returns cuts the result to what was written.
std::string convert(CharSet* from, CharSet* to, const std::string& src) {
  std::vector<char> out(strconv_area(from, to, src.size()));
  size_t n = strconv_into(from, to, src.data(), src.size(), out.data(), out.size());
  return std::string(out.data(), n);
}

// The iconv names come target first, as iconv_open takes them, while the CharSet pair comes source
// first; a swapped pair would time two different conversions. src is taken by value because iconv
// wants a non-const input pointer.
void compare(benchmark::State& st, CharSet* from, CharSet* to, const char* iconv_to, const char* iconv_from,
             std::string src) {
  std::vector<char> out(strconv_area(from, to, src.size()));
  // Four output bytes per source byte, plus 8, cover the growth of these conversions; a
  // Windows-1252 byte, for one, becomes at most three bytes of UTF-8.
  std::vector<char> iout(src.size() * 4 + 8);
  iconv_t cd = iconv_open(iconv_to, iconv_from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    st.SkipWithError("iconv_open failed");
    return;
  }
  // Thread CPU time: a loaded machine's preemptions fall on neither side.
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  // Both sums grow within the same iterations, so the time the library itself reports covers the
  // two conversions together; only the counters tell them apart.
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    double t0 = now();
    benchmark::DoNotOptimize(strconv_into(from, to, src.data(), src.size(), out.data(), out.size()));
    // One reading ends our share and starts iconv's, so resetting the pointers and the iconv state
    // counts on iconv's side.
    double t1 = now();
    // iconv moves these pointers and lowers the counts as it goes, so they are set again in each
    // iteration; otherwise the second one would find no input left.
    char* in = src.data();
    size_t inl = src.size(), outl = iout.size();
    char* o = iout.data();
    // A call without input puts the descriptor back in its initial state, so nothing carries over
    // from the previous iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &in, &inl, &o, &outl);
    benchmark::DoNotOptimize(o);
    double t2 = now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  iconv_close(cd);
  double mb = static_cast<double>(st.iterations()) * static_cast<double>(src.size()) / 1e6;
  st.counters["qova_MBps"] = mb / ours;
  st.counters["iconv_MBps"] = mb / theirs;
  // Both sides convert the same bytes, so the ratio of rates is the inverse ratio of times: 0.5 s
  // against 1.0 s gives 2.
  st.counters["ratio"] = theirs / ours;
}

void BM_latin1_to_utf8_mostly_ascii(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_latin1, qv_charset_utf8_general_ci, "UTF-8", "WINDOWS-1252", latin1_ascii());
}
void BM_latin1_to_utf8_mostly_accents(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_latin1, qv_charset_utf8_general_ci, "UTF-8", "WINDOWS-1252", latin1_accents());
}
void BM_utf8_to_latin1_mostly_ascii(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_utf8_general_ci, qv_charset_latin1, "WINDOWS-1252", "UTF-8",
          convert(qv_charset_latin1, qv_charset_utf8_general_ci, latin1_ascii()));
}
void BM_utf8_to_latin1_mostly_accents(benchmark::State& st) {
  init_charsets();
  // The source is the Latin-1 text converted, so both directions carry the same characters. Each
  // accented letter takes two bytes in UTF-8: a unit of 513 bytes becomes 1,025, and the MB/s here
  // count the longer form.
  compare(st, qv_charset_utf8_general_ci, qv_charset_latin1, "WINDOWS-1252", "UTF-8",
          convert(qv_charset_latin1, qv_charset_utf8_general_ci, latin1_accents()));
}
void BM_gbk_to_utf8_mostly_ascii(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_gbk_chinese_ci, qv_charset_utf8_general_ci, "UTF-8", "GBK",
          convert(qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, utf8_zh_ascii()));
}
void BM_gbk_to_utf8_mostly_chinese(benchmark::State& st) {
  init_charsets();
  // The GBK source is shorter than the UTF-8 text it comes from, since these three-byte characters
  // take two bytes each in GBK.
  compare(st, qv_charset_gbk_chinese_ci, qv_charset_utf8_general_ci, "UTF-8", "GBK",
          convert(qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, utf8_zh()));
}
void BM_utf8_to_gbk_mostly_ascii(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, "GBK", "UTF-8", utf8_zh_ascii());
}
void BM_utf8_to_gbk_mostly_chinese(benchmark::State& st) {
  init_charsets();
  compare(st, qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, "GBK", "UTF-8", utf8_zh());
}

// Japanese prose with some ASCII, in UTF-8.
std::string utf8_ja() {
  return repeat(
      "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x83\x99\xE3\x83\xBC\xE3\x82\xB9\xE3\x81\xAF"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE5\xAD\x97\xE3\x82\x92"
      "\xE6\x89\xB1\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99 (EUC-JP) \xEF\xBD\xB1\xEF\xBD\xB2 ");
}
// 100 MB of source text over the iterations.
constexpr int kEucJpIterations = static_cast<int>(100 * 1000 * 1000 / kTextBytes);
void BM_eucjp_to_utf8(benchmark::State& st) {
  init_charsets();
  CharSet* ujis = load_charset("ujis_japanese_ci");
  compare(st, ujis, qv_charset_utf8_general_ci, "UTF-8", "EUC-JP", convert(qv_charset_utf8_general_ci, ujis, utf8_ja()));
}

// Pseudo-Czech words in UTF-8: syllables with the letters that order apart
// in Czech (ch, č, ř, š, ž and the accented vowels).
std::vector<std::string> czech_words() {
  const char* env = getenv("QV_CZECH_WORDS");
  long n = env ? atol(env) : 0;
  // An unset variable, zero, a negative number or text that atol reads as 0 all lead to the
  // default of a million.
  if (n <= 0) n = 1000000;
  // A hex escape takes every hex digit that follows, so a literal is split before a letter such as
  // "a" or "e"; joined, \x8D and a would read as one number too large for a char.
  const char* syl[] = {"cha", "ch\xC5\xAF", "\xC4\x8D" "a", "\xC5\x99" "e", "\xC5\xA1" "i", "\xC5\xBE" "o",
                       "ka", "pr", "hra", "c\xC3\xAD", "du", "Ch", "\xC3\xA1", "no", "ve", "l\xC3\xA9", "st",
                       "\xC3\xBD", "ma", "ti"};
  // The fixed seed gives the same words in the same order on each call, so both sorts get equal
  // input.
  std::mt19937 rng(7);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; i++) {
    std::string w;
    int k = 2 + static_cast<int>(rng() % 4);
    // The 20 must stay equal to the number of entries in syl. Words have 2 to 5 syllables, and
    // short ones recur often: there are only 400 pairs.
    for (int j = 0; j < k; j++) w += syl[rng() % 20];
    out.push_back(w);
  }
  return out;
}

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Mean seconds per run, each set at the end of its own benchmark and read at exit. Zero means that
// benchmark has no result, and then no ratio is printed.
double g_czech_ours = 0, g_czech_pg = 0;

void print_czech_ratio() {
  if (g_czech_ours > 0 && g_czech_pg > 0)
    printf("\nCzech sort: qova keys + sort %.1f ms, PostgreSQL ORDER BY (ICU cs) %.1f ms, pg/qova %.2f\n",
           g_czech_ours * 1e3, g_czech_pg * 1e3, g_czech_pg / g_czech_ours);
}

// Sort keys of every word in latin2_czech_cs, then the keys sorted.
void BM_czech_sort_keys(benchmark::State& st) {
  init_charsets();
  CharSet* cs = load_charset("latin2_czech_cs");
  std::vector<std::string> words;
  // The words are brought into the collation's character set before the clock starts, so the timed
  // part is making the keys and sorting them.
  for (const std::string& w : czech_words()) words.push_back(convert(qv_charset_utf8_general_ci, cs, w));
  double secs = 0;
  for (auto _ : st) {
    double t0 = cpu_now();
    std::vector<std::string> keys(words.size());
    for (size_t i = 0; i < words.size(); i++) {
      // The key keeps this full length, as the result of strnxfrm is not used to shorten it; bytes
      // strnxfrm leaves alone stay zero from resize.
      keys[i].resize(cs->coll->strnxfrmlen(cs, words[i].size()) + 4);
      cs->coll->strnxfrm(cs, reinterpret_cast<uint8_t*>(keys[i].data()), keys[i].size(), words[i].data(),
                         words[i].size());
    }
    // std::string compares chars as unsigned bytes, the order binary sort keys need. Only the keys
    // are sorted; nothing leads back from a key to its word.
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
    // Read before keys goes out of scope, so allocating the keys counts in the sum but freeing
    // them does not.
    secs += cpu_now() - t0;
  }
  g_czech_ours = secs / static_cast<double>(st.iterations());
  st.counters["words"] = static_cast<double>(words.size());
}

void BM_pg_czech_order_by(benchmark::State& st) {
  static pg_cluster::Cluster pg;
  static PGconn* conn = nullptr;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a server that failed to start is not tried again if the library
    // calls this function once more.
    tried = true;
    pg_cluster::start(pg, "bench", "");
    if (pg.up) conn = pg_cluster::connect(pg, "bench");
    // Registered after pg was constructed, so it runs before pg is destroyed. The lambda captures
    // nothing, as atexit needs a plain function pointer; it reaches pg and conn because they are
    // static.
    atexit([] {
      print_czech_ratio();
      if (conn) PQfinish(conn);
      pg_cluster::stop(pg);
    });
    if (conn) {
      pg_cluster::exec(conn, "CREATE TABLE cz (w text)");
      PGresult* r = PQexec(conn, "COPY cz FROM STDIN");
      PQclear(r);
      std::string buf;
      std::vector<std::string> words = czech_words();
      for (size_t i = 0; i < words.size(); i++) {
        // COPY's text format ends a row at the newline; the syllables hold no tab, backslash or
        // newline, so no escaping is needed.
        buf += words[i] + "\n";
        // Sends a block once it passes 1 MiB; the second condition sends the remainder with the
        // last word.
        if (buf.size() > (1 << 20) || i + 1 == words.size()) {
          PQputCopyData(conn, buf.data(), static_cast<int>(buf.size()));
          buf.clear();
        }
      }
      PQputCopyEnd(conn, nullptr);
      // libpq takes the next command only after PQgetResult has returned null, so every result is
      // read and cleared, and a failed COPY shows up here.
      while ((r = PQgetResult(conn)) != nullptr) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) fprintf(stderr, "COPY cz: %s", PQerrorMessage(conn));
        PQclear(r);
      }
      pg_cluster::exec(conn, "VACUUM ANALYZE cz");
      PGresult* c = PQexec(conn, "SELECT count(*) FROM cz");
      // -1 stands for a failed query and can match no word count.
      long rows = PQresultStatus(c) == PGRES_TUPLES_OK ? atol(PQgetvalue(c, 0, 0)) : -1;
      PQclear(c);
      if (rows != static_cast<long>(words.size())) {
        fprintf(stderr, "cz holds %ld rows of %zu\n", rows, words.size());
        PQfinish(conn);
        conn = nullptr;
      }
      // Raises what a sort may hold in memory before it spills to disk, for this session only.
      pg_cluster::exec(conn, "SET work_mem = '1GB'");
    }
  }
  if (!conn) return st.SkipWithError("PostgreSQL is not available");
  double secs = 0;
  for (auto _ : st) {
    double s = pg_cluster::exec_secs(conn, "SELECT w FROM cz ORDER BY w COLLATE \"cs-x-icu\"");
    // The registration below uses UseManualTime, so the library reports this value and not its own
    // clock.
    st.SetIterationTime(s);
    secs += s;
  }
  g_czech_pg = secs / static_cast<double>(st.iterations());
}

std::string sample_utf8() {
  std::string s;
  while (s.size() < 64 * 1024) s += "Qova caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m ";
  return s;
}

void BM_utf8_general_ci_compare(benchmark::State& st) {
  CharSet* cs = qv_charset_utf8_general_ci;
  std::string a = sample_utf8().substr(0, 256), b = a;
  // The strings differ only in their last byte, so the comparison has 255 equal bytes to get
  // through first.
  b.back() = 'Z';
  for (auto _ : st)
    benchmark::DoNotOptimize(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size()));
  // Counts one operand: 256 bytes per comparison, not 512.
  st.SetBytesProcessed(int64_t(st.iterations()) * a.size());
}

void BM_utf8_general_ci_sort_key(benchmark::State& st) {
  CharSet* cs = qv_charset_utf8_general_ci;
  std::string a = sample_utf8().substr(0, 256);
  // Allocated once outside the loop, so the timing covers writing the key and not getting its
  // memory.
  std::vector<uint8_t> key(cs->coll->strnxfrmlen(cs, a.size()) * 3);
  for (auto _ : st)
    benchmark::DoNotOptimize(cs->coll->strnxfrm(cs, key.data(), key.size(), a.data(), a.size()));
  st.SetBytesProcessed(int64_t(st.iterations()) * a.size());
}

}  // namespace

BENCHMARK(BM_latin1_to_utf8_mostly_ascii);
BENCHMARK(BM_latin1_to_utf8_mostly_accents);
BENCHMARK(BM_utf8_to_latin1_mostly_ascii);
BENCHMARK(BM_utf8_to_latin1_mostly_accents);
BENCHMARK(BM_gbk_to_utf8_mostly_ascii);
BENCHMARK(BM_gbk_to_utf8_mostly_chinese);
BENCHMARK(BM_utf8_to_gbk_mostly_ascii);
BENCHMARK(BM_utf8_to_gbk_mostly_chinese);
// 100,000,000 / 65,536 gives 1,525 iterations; a fixed count also keeps the library from choosing
// its own.
BENCHMARK(BM_eucjp_to_utf8)->Iterations(kEucJpIterations);
BENCHMARK(BM_czech_sort_keys)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pg_czech_order_by)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_utf8_general_ci_compare);
BENCHMARK(BM_utf8_general_ci_sort_key);
