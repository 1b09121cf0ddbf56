// Throughput of conversion between character sets (against iconv on the same
// text) and of utf8_general_ci comparison and sort keys.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"

namespace {

std::string sample_utf8() {
  std::string s;
  while (s.size() < 64 * 1024) s += "Qova caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m ";
  return s;
}

void BM_strconv_utf8_to_latin1(benchmark::State& st) {
  std::string src = sample_utf8();
  std::vector<char> out(src.size() + 8);
  for (auto _ : st) {
    int len;
    benchmark::DoNotOptimize(strconv(qv_charset_utf8_general_ci, qv_charset_latin1, src.data(),
                                     int(src.size()), out.data(), int(out.size()), &len));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * src.size());
}

void BM_iconv_utf8_to_latin1(benchmark::State& st) {
  std::string src = sample_utf8();
  std::vector<char> out(src.size() + 8);
  iconv_t cd = iconv_open("WINDOWS-1252//IGNORE", "UTF-8");
  for (auto _ : st) {
    char* in = src.data();
    size_t inl = src.size(), outl = out.size();
    char* o = out.data();
    iconv(cd, &in, &inl, &o, &outl);
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
  st.SetBytesProcessed(int64_t(st.iterations()) * src.size());
}

void BM_strconv_latin1_to_utf8(benchmark::State& st) {
  std::string src(64 * 1024, '\0');
  for (size_t i = 0; i < src.size(); i++) src[i] = char(0x20 + i % 0xC0);
  std::vector<char> out(src.size() * 3 + 8);
  for (auto _ : st) {
    int len;
    benchmark::DoNotOptimize(strconv(qv_charset_latin1, qv_charset_utf8_general_ci, src.data(),
                                     int(src.size()), out.data(), int(out.size()), &len));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * src.size());
}

void BM_iconv_latin1_to_utf8(benchmark::State& st) {
  std::string src(64 * 1024, '\0');
  for (size_t i = 0; i < src.size(); i++) src[i] = char(0x20 + i % 0xC0);
  std::vector<char> out(src.size() * 3 + 8);
  iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
  for (auto _ : st) {
    char* in = src.data();
    size_t inl = src.size(), outl = out.size();
    char* o = out.data();
    iconv(cd, &in, &inl, &o, &outl);
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
  st.SetBytesProcessed(int64_t(st.iterations()) * src.size());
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

BENCHMARK(BM_strconv_utf8_to_latin1);
BENCHMARK(BM_iconv_utf8_to_latin1);
BENCHMARK(BM_strconv_latin1_to_utf8);
BENCHMARK(BM_iconv_latin1_to_utf8);
BENCHMARK(BM_utf8_general_ci_compare);
BENCHMARK(BM_utf8_general_ci_sort_key);
