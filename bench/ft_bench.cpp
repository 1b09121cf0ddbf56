// Word splitting of 100 MB of mixed text (English words from
// /work/shared/data/turing.txt when present, else generated ones, and runs
// of CJK ideographs; QV_BENCH_FT_MB changes the size) cut into 4 KB
// documents: the length splitter (groups of 2), the vocabulary splitter
// (mode 4 over a vocabulary of the text's own frequent words and CJK pairs)
// and, in the same run, a plain C++ baseline tokenizer (whitespace runs and
// CJK bigrams counted in a hash map, no look-up). Bytes per second each.
// Then 10^6 (word, position) items (QV_BENCH_FT_ITEMS) inserted into one
// full-text tablet, 1,000 distinct words of a Zipf-like spread, and prefix
// look-ups of whole words: items and look-ups per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_node.h"
#include "server/config.h"
#include "server/mem.h"
#include "storage/ft_split.h"
#include "storage/ft_voc.h"
#include "storage/ftlet.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/support/node_db.h"
#include "text/charset.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"

namespace {

constexpr size_t kDoc = 4096;
std::string g_text;
std::vector<std::string> g_cjk_pairs;
VocableTable g_voc;

std::string utf8_of(uint32_t cp) {
  return {char(0xE0 | cp >> 12), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
}

void make_text() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_charsets();
    size_t mb = 100;
    if (const char* e = getenv("QV_BENCH_FT_MB")) mb = std::max(1, atoi(e));
    std::vector<std::string> latin;
    std::ifstream in("/work/shared/data/turing.txt");
    for (std::string w; in >> w && latin.size() < 200000;) latin.push_back(w);
    std::mt19937 rng(3);
    if (latin.empty())
      for (int i = 0; i < 5000; i++) latin.push_back("word" + std::to_string(rng() % 3000));
    std::vector<std::string> han;
    for (int i = 0; i < 400; i++) han.push_back(utf8_of(0x4E00 + static_cast<uint32_t>(rng() % 3000)));
    size_t want = mb << 20;
    g_text.reserve(want + 64);
    size_t li = 0;
    while (g_text.size() < want) {
      if (rng() % 3) {
        for (int k = 0; k < 12; k++) g_text += latin[li++ % latin.size()] + " ";
      } else {
        int n = 4 + static_cast<int>(rng() % 20);
        for (int k = 0; k < n; k++) g_text += han[rng() % 40 == 0 ? rng() % han.size() : rng() % 60];
        g_text += "，";
      }
    }
    // The vocabulary: frequent Latin words and the CJK pairs of the first 60.
    std::string src;
    for (size_t i = 0; i < latin.size() && i < 20000; i++) src += latin[i] + "\n";
    for (int a = 0; a < 60; a++)
      for (int b = 0; b < 60; b += 3) src += han[a] + han[b] + "\n";
    if (voc_read_image(voc_compile_image(src.data(), src.size()), g_voc) != 0) abort();
  });
}

template <class F>
void over_docs(benchmark::State& state, F split) {
  make_text();
  size_t words = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < g_text.size(); at += kDoc) {
      size_t n = std::min(kDoc, g_text.size() - at);
      words += split(g_text.data() + at, static_cast<int>(n));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_text.size()));
  state.counters["words"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}

void BM_SplitByLen(benchmark::State& state) {
  over_docs(state, [](const char* p, int n) {
    return split_text_by_len(p, n, 2, qv_charset_utf8_general_ci).words.size();
  });
}
BENCHMARK(BM_SplitByLen)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SplitByVoc(benchmark::State& state) {
  over_docs(state, [](const char* p, int n) {
    return split_text_by_voc_tab(p, n, &g_voc, VOC_INDEX_MODE, true, qv_charset_utf8_general_ci).words.size();
  });
}
BENCHMARK(BM_SplitByVoc)->Unit(benchmark::kMillisecond)->Iterations(1);

// Whitespace-separated runs and CJK bigrams, counted per document.
size_t baseline(const char* p, int n) {
  std::unordered_map<std::string_view, int> m;
  const char* e = p + n;
  for (const char* q = p; q < e;) {
    auto c = static_cast<unsigned char>(*q);
    if (c < 0x80) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        q++;
        continue;
      }
      const char* s = q;
      while (q < e && static_cast<unsigned char>(*q) < 0x80 && *q != ' ' && *q != '\n' && *q != '\t' && *q != '\r')
        q++;
      m[std::string_view(s, static_cast<size_t>(q - s))]++;
    } else {
      int w = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (q + w > e) break;
      const char* nx = q + w;
      int w2 = 0;
      if (nx < e && static_cast<unsigned char>(*nx) >= 0x80) {
        auto c2 = static_cast<unsigned char>(*nx);
        w2 = c2 >= 0xF0 ? 4 : c2 >= 0xE0 ? 3 : 2;
        if (nx + w2 > e) w2 = 0;
      }
      m[std::string_view(q, static_cast<size_t>(w + w2))]++;
      q = nx;
    }
  }
  return m.size();
}

void BM_SplitBaseline(benchmark::State& state) { over_docs(state, baseline); }
BENCHMARK(BM_SplitBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The tablet.

int n_items = 1000000;
Store* g_tablet = nullptr;
std::vector<std::string> g_words;

void init_db() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* e = getenv("QV_BENCH_FT_ITEMS")) n_items = std::max(1000, atoi(e));
    std::string dir = bench_node::make_dir("ft_bench");
    NodeDbKind kind;
    kind.heap = true;
    kind.buffer_mb = 1024;
    kind.redo_mb = 128;
    kind.lock_table = 8192;
    // Room for 10^6 items in one tablet; the set-up sizes DATA1 to the 8
    // chunks a data space needs (1 GB).
    g_chunk_size = 16384 * 8192;
    try {
      recover_node_db(open_node_db(dir, kind), kind);
    } catch (QVEx&) {
      fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
      abort();
    }
    bench_node::start_maintenance();
    bench_node::remove_at_exit(dir);
    for (int i = 0; i < 1000; i++) g_words.push_back("term" + std::to_string(i * 7919 % 100000));
  });
}

void BM_TabletInsert(benchmark::State& state) {
  init_db();
  NodeThd t;
  std::mt19937 rng(1);
  std::vector<int> pick(static_cast<size_t>(n_items));
  for (int& p : pick) p = static_cast<int>(std::min<double>(999, std::exp(std::uniform_real_distribution<double>(0, 6.9)(rng)) - 1));
  int errors = 0;
  for (auto _ : state) {
    begin_trans(false);
    g_tablet = create_store(1000 + static_cast<uint32_t>(state.iterations()), 0, STO_MAJOR, 0, 0, -1);
    mc_free(get_ftlet_info(0, store_number(g_tablet)));
    commit_trans(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n_items;) {
      begin_trans(false);
      for (int j = 0; j < 1000 && i < n_items; j++, i++) {
        const std::string& w = g_words[static_cast<size_t>(pick[static_cast<size_t>(i)])];
        Word x{w.data(), static_cast<uint32_t>(w.size()), 1};
        if (ftlet_insert_item(g_tablet, &x, 1 + i) != 0) errors++;
      }
      commit_trans(nullptr);
      flush_redo_log(0);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (errors) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * n_items);
}
BENCHMARK(BM_TabletInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TabletLookup(benchmark::State& state) {
  init_db();
  NodeThd t;
  if (!g_tablet) {
    state.SkipWithError("no tablet");
    return;
  }
  size_t found = 0, i = 0;
  for (auto _ : state) {
    const std::string& w = g_words[i++ % g_words.size()];
    XVector1K<long long> out;
    ftlet_get_rowposs(g_tablet, w.data(), static_cast<int>(w.size()), out);
    found += static_cast<size_t>(out.count);
    out.clear();
  }
  state.counters["rows"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TabletLookup)->MinTime(1.0);

}  // namespace
