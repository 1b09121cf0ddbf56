// Full-text search against PostgreSQL 15 in one run, both durable
// (bench/count_pair.h), both serial (PostgreSQL with
// max_parallel_workers_per_gather and max_parallel_maintenance_workers 0).
//
// Two sets of QV_FT_DOCS documents each (default 1,000,000) of about 200
// bytes, words drawn with a Zipf-like spread from a fixed generated
// vocabulary of 4,000 words: the Latin set (doc) has words of 3 to 10
// letters, the first word of each document capitalised; the CJK set (cdoc)
// has words of two ideographs separated by spaces, so that PostgreSQL's
// parser (which keeps a CJK run whole) and our groups of two split the same
// words. QV_FT_SETS=latin or cjk runs one set. The generator is
// deterministic, so both sides hold the same text. Ours: a full-text index
// of the length splitter with groups of two; PostgreSQL: a GIN index on
// to_tsvector('simple', body). Both indexes are built on the filled table,
// after a checkpoint on each side, and timed.
//
// Then QV_FT_QUERIES searches (default 1,000) of each kind, one word,
// two-word AND and two-word OR, each counting its rows; the search words
// are vocabulary words that are no prefix of another one (ours matches by
// prefix), drawn uniformly by rank, so rare and frequent words both occur.
// Every count is compared between the sides in one untimed round first.
// Then the kinds run interleaved, QV_FT_ROUNDS rounds (default 3); medians
// of a whole batch are printed with the ratios PostgreSQL's time / ours
// (>= 1: as fast or faster). QV_FT_KINDS (one, and, or) runs some kinds only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/count_pair.h"

namespace {

using namespace count_pair;

int64_t doc_count() { return env_count("QV_FT_DOCS", 1000000); }
int query_count() { return static_cast<int>(env_count("QV_FT_QUERIES", 1000)); }
int rounds() { return static_cast<int>(env_count("QV_FT_ROUNDS", 3)); }

constexpr int kVocabSize = 4000;
constexpr size_t kDocBytes = 200;

// One document set: its table, its words and its search words.
struct DocSet {
  const char* name;
  const char* table;
  bool cjk;
  std::vector<std::string> vocab;   // by rank
  std::vector<std::string> search;  // words that are no prefix of another, by rank
};

void put_utf8(std::string& s, uint32_t cp) {
  s += static_cast<char>(0xE0 | cp >> 12);
  s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
}

// The vocabulary: distinct lower-case words of 3 to 10 letters, or of two
// ideographs of the unified block.
std::vector<std::string> make_vocab(bool cjk) {
  std::mt19937_64 rng(cjk ? 54321 : 12345);
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < kVocabSize) {
    std::string w;
    if (cjk) {
      for (int i = 0; i < 2; ++i) put_utf8(w, 0x4E00 + static_cast<uint32_t>(rng() % (0x9FA5 - 0x4E00 + 1)));
    } else {
      int len = 3 + static_cast<int>(rng() % 8);
      for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 26);
    }
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

// Vocabulary words that are no prefix of another word, in rank order.
std::vector<std::string> search_words(const std::vector<std::string>& v) {
  std::vector<std::string> sorted = v, out;
  std::sort(sorted.begin(), sorted.end());
  std::set<std::string> prefixes;
  for (size_t i = 0; i + 1 < sorted.size(); ++i)
    if (sorted[i + 1].compare(0, sorted[i].size(), sorted[i]) == 0) prefixes.insert(sorted[i]);
  for (const std::string& w : v)
    if (!prefixes.count(w)) out.push_back(w);
  return out;
}

DocSet make_set(bool cjk) {
  DocSet d{cjk ? "CJK" : "Latin", cjk ? "cdoc" : "doc", cjk, make_vocab(cjk), {}};
  d.search = search_words(d.vocab);
  return d;
}

// Draws word ranks with probability proportional to 1 / (rank + 1).
struct Zipf {
  std::vector<double> cdf;
  Zipf() {
    double sum = 0;
    for (int r = 0; r < kVocabSize; ++r) cdf.push_back(sum += 1.0 / (r + 1));
    for (double& c : cdf) c /= sum;
  }
  int draw(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin()) % kVocabSize;
  }
};

// Document i of a set, the same on every call.
std::string make_doc(const DocSet& set, int64_t i) {
  static const Zipf zipf;
  std::mt19937_64 rng(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1);
  std::string d;
  while (d.size() < kDocBytes) {
    if (!d.empty()) d += ' ';
    size_t at = d.size();
    d += set.vocab[zipf.draw(rng)];
    if (at == 0 && !set.cjk) d[0] = static_cast<char>(d[0] - 'a' + 'A');
  }
  return d;
}

enum { kOne, kAnd, kOr };

// The searches of one kind, each counting its rows on both sides.
Kind searches(const DocSet& set, int k) {
  const std::vector<std::string>& words = set.search;
  std::mt19937_64 rng(777 + k);
  static const char* const names[] = {"one word", "two-word AND", "two-word OR"};
  Kind out{std::string(set.name) + " " + names[k], {}, {}, {}, 0};
  std::string t = set.table;
  for (int q = 0; q < query_count(); ++q) {
    std::string pat = words[rng() % words.size()];
    if (k != kOne) pat += (k == kAnd ? " & " : " | ") + words[rng() % words.size()];
    out.ours.push_back("SELECT COUNT(*) FROM " + t + " WHERE CONTAINS(body, '" + pat + "')");
    out.pg.push_back("SELECT COUNT(*) FROM " + t + " WHERE to_tsvector('simple', body) @@ to_tsquery('simple', '" +
                     pat + "')");
  }
  return out;
}

// What one set measured.
struct SetRun {
  DocSet set;
  double build_ours = 0, build_pg = 0;
  Kind kinds[3];
};

struct Bench : Loaded {
  std::vector<SetRun> sets;
};

// Whether a kind runs: QV_FT_KINDS lists some of one, and, or (all by
// default), so that a profile can watch one kind.
bool kind_chosen(int k) {
  const char* v = getenv("QV_FT_KINDS");
  static const char* const names[] = {"one", "and", "or"};
  return !v || !*v || strstr(v, names[k]) != nullptr;
}

// The sets QV_FT_SETS names (latin, cjk; both by default).
std::vector<bool> chosen_sets() {
  const char* v = getenv("QV_FT_SETS");
  std::string s = v ? v : "";
  if (s == "latin") return {false};
  if (s == "cjk") return {true};
  return {false, true};
}

// Documents into ours as parameter arrays, 1,000 rows a request.
bool load_ours_docs(RDBC* c, const DocSet& set, int64_t n) {
  const int64_t per = 1000;
  std::vector<int64_t> ids;
  std::vector<std::string> texts;
  std::vector<DlParam> values;
  for (int64_t first = 0; first < n; first += per) {
    int64_t rows = std::min(per, n - first);
    ids.resize(rows);
    texts.resize(rows);
    values.clear();
    for (int64_t r = 0; r < rows; ++r) {
      ids[r] = first + r;
      texts[r] = make_doc(set, first + r);
      values.push_back({TYPE_BIGINT, 8, &ids[r]});
      values.push_back({TYPE_CHAR, static_cast<int32_t>(texts[r].size()), texts[r].data()});
    }
    ReplyMem mem;
    try {
      DBLkResult* res =
          dl_execute_params(c, (std::string("INSERT INTO ") + set.table + " VALUES (?, ?)").c_str(), 2,
                            static_cast<int32_t>(rows), values.data());
      int64_t done = res->kind == DL_INSERT ? res->insert_count : res->update_count;
      if (!res->success || done != rows) {
        fprintf(stderr, "qova: load: %lld of %lld rows: %s\n", static_cast<long long>(done),
                static_cast<long long>(rows), res->err_text ? res->err_text : "");
        return false;
      }
    } catch (QVEx&) {
      fprintf(stderr, "qova: load: %s\n", curr_thd()->err_text);
      return false;
    }
  }
  return true;
}

bool load(Bench& b) {
  Pair& p = b.p;
  int64_t n = doc_count();
  fprintf(stderr, "qova pid %d\n", static_cast<int>(p.qova.pid));
  for (SetRun& s : b.sets) {
    std::string t = s.set.table;
    if (!qv_load(p.qv, {"CREATE TABLE " + t + " (id BIGINT PRIMARY KEY, body VARCHAR(300))"},
                 [&] { return load_ours_docs(p.qv, s.set, n); }))
      return false;
    fprintf(stderr, "ours: building the %s index\n", s.set.name);
    if (!qv_timed_build(p.qv, "CREATE INDEX " + t + "_ft ON " + t + " (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE",
                        &s.build_ours))
      return false;
  }
  fprintf(stderr, "ours: indexes built\n");
  for (SetRun& s : b.sets) {
    std::string t = s.set.table;
    const DocSet& set = s.set;
    if (!pg_load(p.pgc, {"CREATE TABLE " + t + " (id BIGINT PRIMARY KEY, body VARCHAR(300))"}, t, [&] {
          return pg_copy_lines(p.pgc, t, n, [&set](int64_t i) { return std::to_string(i) + "\t" + make_doc(set, i); });
        }))
      return false;
    pg_timed_build(p.pgc, "CREATE INDEX " + t + "_ft ON " + t + " USING gin (to_tsvector('simple', body))", t,
                   &s.build_pg);
  }
  return true;
}

Bench& bench() {
  return loaded_once<Bench>(
      [](Bench& b) {
        for (bool cjk : chosen_sets()) {
          b.sets.emplace_back();
          SetRun& s = b.sets.back();
          s.set = make_set(cjk);
          for (int k = 0; k < 3; ++k) s.kinds[k] = searches(s.set, k);
        }
      },
      load);
}

void BM_FtSearch(benchmark::State& state) {
  Bench& b = bench();
  std::vector<Kind*> kinds;
  for (SetRun& s : b.sets)
    for (int k = 0; k < 3; ++k)
      if (kind_chosen(k)) kinds.push_back(&s.kinds[k]);
  if (!time_kinds(state, b.p, b.ok, kinds, rounds(), "search")) return;
  printf("\nft_pg_bench, %lld documents a set, %d searches a kind, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(doc_count()), query_count(), rounds());
  for (SetRun& s : b.sets) {
    std::string pre = s.set.cjk ? "cjk_" : "";
    static const char* const names[] = {"one_ratio", "and_ratio", "or_ratio"};
    state.counters[pre + "build_ratio"] = s.build_ours > 0 ? s.build_pg / s.build_ours : 0;
    for (int k = 0; k < 3; ++k)
      if (kind_chosen(k)) state.counters[pre + names[k]] = s.kinds[k].ratio();
    printf("  %s index build: ours %.2f s, PostgreSQL %.2f s, ratio PostgreSQL / ours %.2f\n", s.set.name,
           s.build_ours, s.build_pg, s.build_ours > 0 ? s.build_pg / s.build_ours : 0);
  }
  print_kinds(kinds);
  stop_pair(b.p);
}

BENCHMARK(BM_FtSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
