// Histogram estimates against exact counts: skewed and uniform numbers,
// shared prefixes of texts, and the distinct-value estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "query/col_histogram.h"
#include "query/qv_path.h"
#include "server/mem.h"
#include "types/qvvar.h"

namespace {

struct Histo {
  std::vector<uint8_t> bytes;
  explicit Histo(const std::string& text) {
    // The catalog's reader: "n[v1,...]".
    MemCtx* m = g_mem;
    void* h = parse_histogram(m, text.c_str());
    int32_t n;
    memcpy(&n, h, sizeof n);
    bytes.assign(static_cast<uint8_t*>(h), static_cast<uint8_t*>(h) + 8 + 8 * n);
    mc_free(h);
  }
  const void* get() const { return bytes.data(); }
};

double q_error(double est, double exact) {
  est = std::max(est, 1.0);
  exact = std::max(exact, 1.0);
  return std::max(est / exact, exact / est);
}

}  // namespace

TEST(ColHistogram, RangeSharesFollowSkewedAndUniformData) {
  std::mt19937_64 rng(7);
  std::vector<double> skewed, uniform;
  for (int i = 0; i < 100000; i++) {
    skewed.push_back(rng() % 10 < 9 ? static_cast<double>(1 + rng() % 10) : static_cast<double>(11 + rng() % 1000000));
    uniform.push_back(static_cast<double>(rng() % 1000000));
  }
  struct Case {
    const char* name;
    std::vector<double>* data;
    double lo, hi;
    bool has_lo, has_hi;
  } cases[] = {
      {"skewed 1..10", &skewed, 1, 10, true, true},
      {"skewed > 500000", &skewed, 500000, 0, true, false},
      {"skewed < 100", &skewed, 0, 100, false, true},
      {"skewed 5..5", &skewed, 5, 5, true, true},
      {"uniform 1000..2000", &uniform, 1000, 2000, true, true},
      {"uniform > 900000", &uniform, 900000, 0, true, false},
  };
  // The histogram is built from a 1-in-16 sample, as level 2 draws.
  for (const Case& c : cases) {
    std::vector<double> sample;
    for (size_t i = 0; i < c.data->size(); i += 16) sample.push_back((*c.data)[i]);
    Histo h(build_bound_histogram(sample));
    double exact = 0;
    for (double v : *c.data)
      if ((!c.has_lo || v >= c.lo) && (!c.has_hi || v <= c.hi)) exact++;
    double share = histogram_range_share(h.get(), c.has_lo ? &c.lo : nullptr, c.has_hi ? &c.hi : nullptr);
    double est = share * static_cast<double>(c.data->size());
    EXPECT_LT(q_error(est, exact), 2.0) << c.name << ": estimated " << est << ", exact " << exact;
  }
  EXPECT_EQ(histogram_range_share(nullptr, nullptr, nullptr), -1);
}

TEST(ColHistogram, BoundsAreAtMost64WithTheExtremes) {
  std::vector<double> v;
  for (int i = 1000; i >= 1; i--) v.push_back(i);
  std::string text = build_bound_histogram(v);
  EXPECT_EQ(text.substr(0, 3), "64[");
  EXPECT_EQ(text.substr(text.size() - 6), ",1000]");
  std::vector<double> one{42};
  EXPECT_EQ(build_bound_histogram(one), "2[42,42]");
  std::vector<double> none;
  EXPECT_EQ(build_bound_histogram(none), "");
}

// Entry k: the share of row pairs sharing their first k + 1 characters,
// which the LIKE 'prefix%' estimate reads.
TEST(ColHistogram, PrefixSharesMatchLikeCounts) {
  std::mt19937_64 rng(3);
  // The histogram keeps one share per prefix length, not per prefix: it is
  // exact where the prefixes of a length are about equally common.
  const char* heads[] = {"ab", "ac", "ba", "bb", "cd", "ce", "xy", "xz"};
  std::vector<std::string> rows;
  for (int i = 0; i < 20000; i++) rows.push_back(std::string(heads[rng() % 8]) + std::to_string(rng() % 1000));
  std::vector<std::string> sample = rows;
  Histo h(build_prefix_histogram(sample));
  for (const char* pat : {"ab%", "a%", "ce%", "x%", "xz1%"}) {
    std::string prefix(pat, strlen(pat) - 1);
    double exact = 0;
    for (const std::string& r : rows) exact += r.compare(0, prefix.size(), prefix) == 0;
    QVVar p{};
    var_set_view(&p, pat, static_cast<uint32_t>(strlen(pat)));
    double est = compute_like_select_rate(h.get(), &p, &p) * static_cast<double>(rows.size());
    EXPECT_LT(q_error(est, exact), 1.5) << pat << ": estimated " << est << ", exact " << exact;
  }
}

TEST(ColHistogram, DistinctEstimate) {
  EXPECT_EQ(estimate_distinct(100, 40, 10, 100), 40);  // every row seen
  EXPECT_EQ(estimate_distinct(0, 0, 0, 10), 0);
  // A key column: every sampled value once, so the estimate is the table.
  EXPECT_NEAR(estimate_distinct(1000, 1000, 1000, 1e6), 1e6, 1);
  // Ten values, all seen many times: ten.
  EXPECT_NEAR(estimate_distinct(1000, 10, 0, 1e6), 10, 1e-9);
}
