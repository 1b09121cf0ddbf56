// Throughput of conversion between character sets (against iconv on the same
// text: UTF-8 and Latin-1, UTF-8 and GBK) and of utf8_general_ci comparison and
// sort keys.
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

std::string sample_latin1() {
  std::string src(64 * 1024, '\0');
  for (size_t i = 0; i < src.size(); i++) src[i] = char(0x20 + i % 0xC0);
  return src;
}

void run_strconv(benchmark::State& st, CharSet* from, CharSet* to, const std::string& src) {
  std::vector<char> out(strconv_area(from, to, uint32_t(src.size())));
  for (auto _ : st) {
    int len;
    benchmark::DoNotOptimize(
        strconv(from, to, src.data(), int(src.size()), out.data(), int(out.size()), &len));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * src.size());
}
void run_iconv(benchmark::State& st, const char* to, const char* from, std::string src) {
  std::vector<char> out(src.size() * 4 + 8);
  iconv_t cd = iconv_open(to, from);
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

void BM_strconv_utf8_to_latin1(benchmark::State& st) {
  init_charsets();
  run_strconv(st, qv_charset_utf8_general_ci, qv_charset_latin1, sample_utf8());
}
void BM_iconv_utf8_to_latin1(benchmark::State& st) {
  run_iconv(st, "WINDOWS-1252//IGNORE", "UTF-8", sample_utf8());
}
void BM_strconv_latin1_to_utf8(benchmark::State& st) {
  init_charsets();
  run_strconv(st, qv_charset_latin1, qv_charset_utf8_general_ci, sample_latin1());
}
void BM_iconv_latin1_to_utf8(benchmark::State& st) {
  run_iconv(st, "UTF-8", "ISO-8859-1", sample_latin1());
}

// Chinese prose with some ASCII, about 64 KB.
std::string sample_chinese_utf8() {
  std::string s;
  while (s.size() < 64 * 1024)
    s += "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8 Qova "
         "\xE6\x94\xAF\xE6\x8C\x81\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6"
         "\xE9\x9B\x86\xEF\xBC\x8C\xE5\x8C\x85\xE6\x8B\xAC GBK \xE5\x92\x8C "
         "GB18030\xE3\x80\x82 ";
  return s;
}
std::string sample_chinese_gbk() {
  init_charsets();
  std::string u = sample_chinese_utf8();
  std::vector<char> out(u.size() + 8);
  int len;
  const char* r = strconv(qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, u.data(),
                          int(u.size()), out.data(), int(out.size()), &len);
  return std::string(r, len);
}

void BM_strconv_gbk_to_utf8(benchmark::State& st) {
  run_strconv(st, qv_charset_gbk_chinese_ci, qv_charset_utf8_general_ci, sample_chinese_gbk());
}
void BM_iconv_gbk_to_utf8(benchmark::State& st) {
  run_iconv(st, "UTF-8", "GBK", sample_chinese_gbk());
}
void BM_strconv_utf8_to_gbk(benchmark::State& st) {
  init_charsets();
  run_strconv(st, qv_charset_utf8_general_ci, qv_charset_gbk_chinese_ci, sample_chinese_utf8());
}
void BM_iconv_utf8_to_gbk(benchmark::State& st) {
  run_iconv(st, "GBK", "UTF-8", sample_chinese_utf8());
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
BENCHMARK(BM_strconv_gbk_to_utf8);
BENCHMARK(BM_iconv_gbk_to_utf8);
BENCHMARK(BM_strconv_utf8_to_gbk);
BENCHMARK(BM_iconv_utf8_to_gbk);
BENCHMARK(BM_utf8_general_ci_compare);
BENCHMARK(BM_utf8_general_ci_sort_key);
