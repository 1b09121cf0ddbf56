// Column histograms: built by the statistics analysis from a sample, kept as
// the text "n[v1,...,vn]" in SYS_COLUMNS.HISTOGRAM and read back by
// parse_histogram (8-byte head holding the int32 count n, then n doubles).
// Two kinds, told apart by the column's type:
//  - CHAR columns: entry k is the fraction of sampled rows that share their
//    first k + 1 characters with another random sampled row (the share a
//    prefix LIKE keeps);
//  - numbers, dates and times: up to kHistoBounds equi-depth bucket bounds,
//    the first the smallest and the last the largest sampled value.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct QVVar;

constexpr int kHistoBounds = 64;
constexpr int kPrefixHistoLen = 32;

// Whether a column type keeps the prefix kind (else the bucket kind, when
// its values read as numbers: stat_value_double).
inline bool histogram_is_prefix(int32_t type_id) { return type_id == 30; }

// The value of a column of type type_id as a double; false for a type the
// range estimates do not interpolate.
bool stat_value_double(int32_t type_id, const QVVar* v, double* out);

// The bucket kind from sampled values (sorted in place); empty for none.
std::string build_bound_histogram(std::vector<double>& vals);
// The prefix kind from sampled texts (sorted in place); empty for none.
// Texts cut after kPrefixHistoLen bytes give the same histogram.
std::string build_prefix_histogram(std::vector<std::string>& vals);
std::string build_prefix_histogram(std::vector<std::string_view>& vals);

// The share of rows in [low, high] read from a bucket histogram (a parsed
// one); a missing bound is open. -1 when the histogram holds no bounds.
double histogram_range_share(const void* histo, const double* low, const double* high);

struct Table;
// Share of the rows of column col of t in [low, high] (either may be null:
// open) from the column's sampled bucket histogram; 0.1 without one.
double compute_val_rate(Table* t, int col, const QVVar* low, const QVVar* high);

// Distinct values of a column of `total` non-null rows from a sample of n
// rows with d distinct values, f1 of them seen once (all rows sampled: d).
double estimate_distinct(double n, double d, double f1, double total);
