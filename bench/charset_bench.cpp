// Throughput of conversion between character sets beside iconv on the same
// text in the same run (UTF-8 and Latin-1, UTF-8 and GBK, each way, mostly
// ASCII and mostly not), and of utf8_general_ci comparison and sort keys.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <ctime>
#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"

namespace {

// ---- Conversion beside iconv: each case converts the same 64 KB text with
// strconv and with iconv in every iteration, each timed by the thread's CPU
// clock; the counters give both rates (MB/s of source text) and their ratio
// (above 1: faster).

constexpr size_t kTextBytes = 64 * 1024;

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

std::string convert(CharSet* from, CharSet* to, const std::string& src) {
  std::vector<char> out(strconv_area(from, to, src.size()));
  size_t n = strconv_into(from, to, src.data(), src.size(), out.data(), out.size());
  return std::string(out.data(), n);
}

void compare(benchmark::State& st, CharSet* from, CharSet* to, const char* iconv_to, const char* iconv_from,
             std::string src) {
  std::vector<char> out(strconv_area(from, to, src.size()));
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
  double ours = 0, theirs = 0;
  for (auto _ : st) {
    double t0 = now();
    benchmark::DoNotOptimize(strconv_into(from, to, src.data(), src.size(), out.data(), out.size()));
    double t1 = now();
    char* in = src.data();
    size_t inl = src.size(), outl = iout.size();
    char* o = iout.data();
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

std::string sample_utf8() {
  std::string s;
  while (s.size() < 64 * 1024) s += "Qova caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m ";
  return s;
}

void BM_utf8_general_ci_compare(benchmark::State& st) {
  CharSet* cs = qv_charset_utf8_general_ci;
  std::string a = sample_utf8().substr(0, 256), b = a;
  b.back() = 'Z';
  for (auto _ : st)
    benchmark::DoNotOptimize(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size()));
  st.SetBytesProcessed(int64_t(st.iterations()) * a.size());
}

void BM_utf8_general_ci_sort_key(benchmark::State& st) {
  CharSet* cs = qv_charset_utf8_general_ci;
  std::string a = sample_utf8().substr(0, 256);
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
BENCHMARK(BM_utf8_general_ci_compare);
BENCHMARK(BM_utf8_general_ci_sort_key);
