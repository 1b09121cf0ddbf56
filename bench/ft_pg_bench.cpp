// Full-text search against PostgreSQL 15 in one run, both durable
// (bench/sql_pair.h), both serial (PostgreSQL with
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/test_thd.h"

namespace {

using namespace sql_pair;
using Clock = std::chrono::steady_clock;

int64_t env_count(const char* name, int64_t fallback) {
  const char* v = getenv(name);
  int64_t n = v ? atoll(v) : 0;
  return n > 0 ? n : fallback;
}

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

enum Kind { kOne, kAnd, kOr };
const char* const kKindNames[] = {"one word", "two-word AND", "two-word OR"};

// The patterns of one kind (the same text for both sides).
std::vector<std::string> patterns(const DocSet& set, Kind k) {
  const std::vector<std::string>& words = set.search;
  std::mt19937_64 rng(777 + k);
  std::vector<std::string> out;
  for (int q = 0; q < query_count(); ++q) {
    const std::string& a = words[rng() % words.size()];
    if (k == kOne) {
      out.push_back(a);
      continue;
    }
    const std::string& b = words[rng() % words.size()];
    out.push_back(a + (k == kAnd ? " & " : " | ") + b);
  }
  return out;
}

// The steps of a round, in the order they run.
struct Step {
  const char* name;
  bool ours;
  Kind kind;
};
const Step kSteps[] = {
    {"ours one word", true, kOne},   {"PostgreSQL one word", false, kOne}, {"ours AND", true, kAnd},
    {"PostgreSQL AND", false, kAnd}, {"ours OR", true, kOr},               {"PostgreSQL OR", false, kOr},
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// What one set measured.
struct SetRun {
  DocSet set;
  double build_ours = 0, build_pg = 0;
  std::vector<std::string> pats[3];
  std::vector<double> secs[kStepCount];
  int64_t rows_found[3] = {0, 0, 0};
};

struct Bench {
  Pair p;
  bool ok = false;
  std::vector<SetRun> sets;
};

// Whether a kind runs: QV_FT_KINDS lists some of one, and, or (all by
// default), so that a profile can watch one kind.
bool kind_chosen(Kind k) {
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

bool load_pg_docs(PGconn* c, const DocSet& set, int64_t n) {
  PGresult* r = PQexec(c, (std::string("COPY ") + set.table + " FROM STDIN").c_str());
  bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  PQclear(r);
  if (!ok) return false;
  std::string buf;
  for (int64_t i = 0; i < n; ++i) {
    buf += std::to_string(i) + "\t" + make_doc(set, i) + "\n";
    if (buf.size() > (1 << 20) || i == n - 1) {
      if (PQputCopyData(c, buf.data(), static_cast<int>(buf.size())) != 1) return false;
      buf.clear();
    }
  }
  if (PQputCopyEnd(c, nullptr) != 1) return false;
  r = PQgetResult(c);
  ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  while ((r = PQgetResult(c))) PQclear(r);
  return ok;
}

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool load(Bench& b, int64_t n) {
  Pair& p = b.p;
  if (!start_qova(p.qova,
                  "init_data_space_num = 1;\ninit_temp_space_num = 1;\ndef_data_space_size = 1024;\n"
                  "def_temp_space_size = 256;\ninit_undo_space_num = 1;\ndef_undo_space_size = 512;\n"
                  "data_buff_mem = 256;\n"))
    return false;
  fprintf(stderr, "qova pid %d\n", static_cast<int>(p.qova.pid));
  p.qv = connect_qova(p.qova);
  if (!p.qv) return false;
  for (SetRun& s : b.sets) {
    std::string t = s.set.table;
    if (!qv_ok(p.qv, "CREATE TABLE " + t + " (id BIGINT PRIMARY KEY, body VARCHAR(300))") ||
        !qv_ok(p.qv, "SET AUTO_COMMIT TO OFF") || !load_ours_docs(p.qv, s.set, n) || !qv_ok(p.qv, "COMMIT") ||
        !qv_ok(p.qv, "SET AUTO_COMMIT TO ON") || !qv_ok(p.qv, "CHECKPOINT"))
      return false;
    fprintf(stderr, "ours: building the %s index\n", s.set.name);
    auto t0 = Clock::now();
    if (!qv_ok(p.qv, "CREATE INDEX " + t + "_ft ON " + t + " (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"))
      return false;
    s.build_ours = secs_since(t0);
  }
  fprintf(stderr, "ours: indexes built\n");

  start_pg(p.pg, "-c max_parallel_workers_per_gather=0 -c max_parallel_maintenance_workers=0");
  if (!p.pg.up) return false;
  p.pgc = pg_cluster::connect(p.pg, kPassword);
  if (!p.pgc) return false;
  for (SetRun& s : b.sets) {
    std::string t = s.set.table;
    pg_cluster::exec(p.pgc, "CREATE TABLE " + t + " (id BIGINT PRIMARY KEY, body VARCHAR(300))");
    if (!load_pg_docs(p.pgc, s.set, n)) return false;
    pg_cluster::exec(p.pgc, "VACUUM ANALYZE " + t);
    pg_cluster::exec(p.pgc, "CHECKPOINT");
    auto t0 = Clock::now();
    pg_cluster::exec(p.pgc, "CREATE INDEX " + t + "_ft ON " + t + " USING gin (to_tsvector('simple', body))");
    s.build_pg = secs_since(t0);
    pg_cluster::exec(p.pgc, "ANALYZE " + t);
    pg_cluster::exec(p.pgc, "CHECKPOINT");
  }
  return true;
}

Bench& bench() {
  static Bench* b = [] {
    auto* b = new Bench;
    static qvtest::ThdScope thd;
    g_nio_timeout = 0;  // the index build may outlast the reply timeout
    for (bool cjk : chosen_sets()) {
      b->sets.emplace_back();
      SetRun& s = b->sets.back();
      s.set = make_set(cjk);
      for (int k = 0; k < 3; ++k) s.pats[k] = patterns(s.set, static_cast<Kind>(k));
    }
    b->ok = load(*b, doc_count());
    if (!b->ok) fprintf(stderr, "%s\n", qova_output_tail(b->p.qova).c_str());
    return b;
  }();
  return *b;
}

// The count of one search; -1 on an error.
int64_t count_of(Pair& p, const DocSet& set, bool ours, const std::string& pat) {
  std::string t = set.table;
  if (ours) {
    ReplyMem mem;
    qvclient::Outcome o = qvclient::run(p.qv, "SELECT COUNT(*) FROM " + t + " WHERE CONTAINS(body, '" + pat + "')");
    if (!o.ok || o.rows.size() != 1) {
      fprintf(stderr, "qova: %s\n%s\n", pat.c_str(), o.error.c_str());
      return -1;
    }
    return atoll(o.rows[0][0].c_str());
  }
  std::string sql =
      "SELECT COUNT(*) FROM " + t + " WHERE to_tsvector('simple', body) @@ to_tsquery('simple', '" + pat + "')";
  PGresult* r = PQexec(p.pgc, sql.c_str());
  int64_t n = -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
    n = atoll(PQgetvalue(r, 0, 0));
  else
    fprintf(stderr, "PostgreSQL: %s\n%s", sql.c_str(), PQerrorMessage(p.pgc));
  PQclear(r);
  return n;
}

// Runs one step's searches; their counts into *counts.
bool run_step(Bench& b, SetRun& s, const Step& st, std::vector<int64_t>* counts) {
  counts->clear();
  for (const std::string& pat : s.pats[st.kind]) {
    int64_t n = count_of(b.p, s.set, st.ours, pat);
    if (n < 0) return false;
    counts->push_back(n);
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print_note(Bench& b) {
  printf("\nft_pg_bench, %lld documents a set, %d searches a kind, %d interleaved rounds (medians, ranges):\n",
         static_cast<long long>(doc_count()), query_count(), rounds());
  for (SetRun& s : b.sets) {
    double m[kStepCount];
    printf(" %s set:\n", s.set.name);
    printf("  index build: ours %.2f s, PostgreSQL %.2f s, ratio PostgreSQL / ours %.2f\n", s.build_ours, s.build_pg,
           s.build_ours > 0 ? s.build_pg / s.build_ours : 0);
    for (int i = 0; i < kStepCount; ++i) {
      m[i] = median(s.secs[i]);
      if (s.secs[i].empty()) continue;
      auto [lo, hi] = std::minmax_element(s.secs[i].begin(), s.secs[i].end());
      printf("  %-22s %9.1f ms (%.1f-%.1f)\n", kSteps[i].name, m[i] * 1e3, *lo * 1e3, *hi * 1e3);
    }
    for (int k = 0; k < 3; ++k)
      if (kind_chosen(static_cast<Kind>(k)))
        printf("  %-13s rows found in all searches %lld, ratio PostgreSQL / ours %.2f\n", kKindNames[k],
             static_cast<long long>(s.rows_found[k]), m[2 * k] > 0 ? m[2 * k + 1] / m[2 * k] : 0);
  }
  fflush(stdout);
}

// The untimed round: every count must agree between the sides.
bool counts_agree(Bench& b, SetRun& s) {
  std::vector<int64_t> ours, theirs;
  for (int k = 0; k < 3; ++k) {
    if (!kind_chosen(static_cast<Kind>(k))) continue;
    if (!run_step(b, s, kSteps[2 * k], &ours) || !run_step(b, s, kSteps[2 * k + 1], &theirs)) return false;
    for (size_t q = 0; q < ours.size(); ++q) {
      s.rows_found[k] += ours[q];
      if (ours[q] != theirs[q]) {
        fprintf(stderr, "%s '%s': ours %lld, PostgreSQL %lld\n", s.set.name, s.pats[k][q].c_str(),
                static_cast<long long>(ours[q]), static_cast<long long>(theirs[q]));
        return false;
      }
    }
  }
  return true;
}

void BM_FtSearch(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) {
    state.SkipWithError("servers did not start or load");
    return;
  }
  for (SetRun& s : b.sets)
    if (!counts_agree(b, s)) {
      state.SkipWithError("search failed or counts differ");
      return;
    }
  double total = 0;
  std::vector<int64_t> counts;
  for (auto _ : state) {
    for (int r = 0; r < rounds(); ++r)
      for (SetRun& s : b.sets)
        for (int i = 0; i < kStepCount; ++i) {
          if (!kind_chosen(kSteps[i].kind)) continue;
          auto t0 = Clock::now();
          if (!run_step(b, s, kSteps[i], &counts)) {
            state.SkipWithError("search failed");
            return;
          }
          double secs = secs_since(t0);
          s.secs[i].push_back(secs);
          total += secs;
        }
    state.SetIterationTime(total);
  }
  for (SetRun& s : b.sets) {
    std::string pre = s.set.cjk ? "cjk_" : "";
    static const char* const names[] = {"one_ratio", "and_ratio", "or_ratio"};
    state.counters[pre + "build_ratio"] = s.build_ours > 0 ? s.build_pg / s.build_ours : 0;
    for (int k = 0; k < 3; ++k)
      if (kind_chosen(static_cast<Kind>(k)))
        state.counters[pre + names[k]] = median(s.secs[2 * k + 1]) / median(s.secs[2 * k]);
  }
  print_note(b);
  stop_pair(b.p);
}

BENCHMARK(BM_FtSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
