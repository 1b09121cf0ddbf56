// Column histograms: building from a sample and reading range shares.
#include "query/col_histogram.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "types/decimal.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

// References are followed first. NULL and values shorter than their type's width give false and
// leave the output untouched. The 8-byte integers are rounded when they exceed the 53 bits of
// precision a double has.
bool stat_value_double(int32_t type_id, const QVVar* v, double* out) {
  v = var_deref(v);
  const void* b = var_bytes(v);
  if (!b) return false;
  uint32_t n = var_len(v);
  switch (type_id) {
    case TYPE_TINYINT: *out = *static_cast<const int8_t*>(b); return true;
    case TYPE_SMALLINT: {
      if (n < 2) return false;
      int16_t x;
      memcpy(&x, b, sizeof x);
      *out = x;
      return true;
    }
    case TYPE_INTEGER: case TYPE_DATE: case TYPE_TIME:
    case TYPE_INTERVAL_Y: case TYPE_INTERVAL_Y2M: case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D:
    case TYPE_INTERVAL_D2H: case TYPE_INTERVAL_H: case TYPE_INTERVAL_D2M: case TYPE_INTERVAL_H2M:
    case TYPE_INTERVAL_MI: case TYPE_TIMEZ: {
      if (n < 4) return false;
      int32_t x;
      memcpy(&x, b, sizeof x);
      *out = x;
      return true;
    }
    case TYPE_BIGINT: case TYPE_DATETIME: case TYPE_INTERVAL_D2S: case TYPE_INTERVAL_H2S:
    case TYPE_INTERVAL_M2S: case TYPE_INTERVAL_S: case TYPE_DATETIMEZ: {
      if (n < 8) return false;
      int64_t x;
      memcpy(&x, b, sizeof x);
      *out = static_cast<double>(x);
      return true;
    }
    case TYPE_NUMERIC: *out = numeric2r8(static_cast<const uint8_t*>(b), static_cast<int>(n)); return true;
    case TYPE_FLOAT: {
      if (n < 4) return false;
      float x;
      memcpy(&x, b, sizeof x);
      *out = x;
      return true;
    }
    case TYPE_DOUBLE: {
      if (n < 8) return false;
      double x;
      memcpy(&x, b, sizeof x);
      *out = x;
      return true;
    }
    default: return false;
  }
}

namespace {

// Seventeen significant digits let each double be read back exactly. Bounds 1 and 2.5 give
// 2[1,2.5].
std::string histogram_text(const std::vector<double>& v) {
  std::string out = std::to_string(v.size()) + "[";
  char buf[40];
  for (size_t i = 0; i < v.size(); i++) {
    snprintf(buf, sizeof buf, "%s%.17g", i ? "," : "", v[i]);
    out += buf;
  }
  return out + "]";
}

}  // namespace

std::string build_bound_histogram(std::vector<double>& vals) {
  if (vals.empty()) return {};
  std::sort(vals.begin(), vals.end());
  size_t n = vals.size();
  // The number of buckets: one less than the values, at most 63. A single value still gets one
  // bucket, with both bounds equal, so the division below never meets zero.
  size_t m = std::min<size_t>(kHistoBounds - 1, n > 1 ? n - 1 : 1);
  std::vector<double> bounds(m + 1);
  // Picks evenly spaced positions, rounded to the nearest. With 100 values and 63 buckets, bound 1
  // is vals[(99 + 31) / 63] = vals[2] and bound 2 is vals[(198 + 31) / 63] = vals[3].
  for (size_t i = 0; i <= m; i++) bounds[i] = vals[std::min(n - 1, (i * (n - 1) + m / 2) / m)];
  bounds[0] = vals.front();
  bounds[m] = vals.back();
  return histogram_text(bounds);
}

std::string build_prefix_histogram(std::vector<std::string>& vals) {
  // The views borrow the strings, so no text is copied; the sort below reorders the views and
  // leaves the caller's vector as it was.
  std::vector<std::string_view> views(vals.begin(), vals.end());
  return build_prefix_histogram(views);
}

std::string build_prefix_histogram(std::vector<std::string_view>& vals) {
  size_t n = vals.size();
  if (n < 2) return {};
  // Sorting puts texts with a common prefix next to each other, so comparing neighbours is enough
  // to find every group.
  std::sort(vals.begin(), vals.end());
  // lcp[i]: common prefix of vals[i-1] and vals[i]. Rows sharing k + 1
  // characters form runs whose inner lcps are all at least k + 1; a run of c
  // rows holds c(c - 1) ordered pairs.
  std::vector<uint32_t> lcp(n, 0);
  size_t longest = 0;
  for (size_t i = 1; i < n; i++) {
    std::string_view a = vals[i - 1];
    std::string_view b = vals[i];
    size_t k = 0, e = std::min(a.size(), b.size());
    while (k < e && a[k] == b[k]) k++;
    lcp[i] = static_cast<uint32_t>(k);
    longest = std::max(longest, k);
  }
  // Entries past the longest shared prefix would all be zero and are left out, but one entry is
  // kept even when nothing is shared.
  size_t len = std::min<size_t>(kPrefixHistoLen, std::max<size_t>(longest, 1));
  std::vector<double> share(len, 0);
  double pairs = static_cast<double>(n) * static_cast<double>(n - 1);
  // For ab, ac and b the inner lcps are 1 and 0. At k = 0 the first two form a run of 2, giving 2
  // ordered pairs out of 3 * 2 = 6, a share of 1/3.
  for (size_t k = 0; k < len; k++) {
    double same = 0, run = 1;
    for (size_t i = 1; i < n; i++) {
      if (lcp[i] >= k + 1) {
        run++;
      } else {
        same += run * (run - 1);
        run = 1;
      }
    }
    // The last run has no following break to close it, so it is added here.
    same += run * (run - 1);
    share[k] = same / pairs;
  }
  return histogram_text(share);
}

namespace {

// The share of rows at or below x (inclusive) or below x (exclusive) by
// linear interpolation through the points (bound i, i / m).
double cdf(const double* b, int32_t cnt, double x, bool inclusive) {
  // With bounds 0, 10, 20, 40 there are 3 buckets; x = 15 lies halfway through the second, so the
  // result is (1 + 0.5) / 3 = 0.5.
  int32_t m = cnt - 1;
  if (inclusive) {
    const double* it = std::upper_bound(b, b + cnt, x);
    int32_t j = static_cast<int32_t>(it - b) - 1;  // last bound <= x
    if (j < 0) return 0;
    if (j >= m) return 1;
    double w = b[j + 1] > b[j] ? (x - b[j]) / (b[j + 1] - b[j]) : 0;
    return (j + w) / m;
  }
  const double* it = std::lower_bound(b, b + cnt, x);
  int32_t i = static_cast<int32_t>(it - b);  // first bound >= x
  if (i == 0) return 0;
  if (i > m) return 1;
  double w = b[i] > b[i - 1] ? (x - b[i - 1]) / (b[i] - b[i - 1]) : 1;
  return (i - 1 + w) / m;
}

}  // namespace

double histogram_range_share(const void* histo, const double* low, const double* high) {
  if (!histo) return -1;
  int32_t cnt;
  memcpy(&cnt, histo, sizeof cnt);
  if (cnt < 2) return -1;
  const auto* b = reinterpret_cast<const double*>(static_cast<const char*>(histo) + 8);
  // The upper end counts rows equal to it and the lower end does not, so a repeated bound gives an
  // equality range its weight. For bounds 1, 5, 5, 9 and the range 5 to 5 this is 2/3 - 1/3 = 1/3.
  double hi = high ? cdf(b, cnt, *high, true) : 1;
  double lo = low ? cdf(b, cnt, *low, false) : 0;
  // A range whose low end lies above its high end would come out negative and is reported as 0.
  return std::clamp(hi - lo, 0.0, 1.0);
}

double estimate_distinct(double n, double d, double f1, double total) {
  if (n <= 0 || d <= 0) return 0;
  if (total <= n) return d;
  // Haas and Stokes' estimator, bounded by the sample's and the table's.
  double denom = n - f1 + f1 * n / total;
  double est = denom > 0 ? n * d / denom : d;
  return std::clamp(est, d, total);
}
