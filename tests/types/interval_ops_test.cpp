// Interval operators, methods and aggregates through their entry tables: one
// operator table run over all thirteen members, the overflow and -1 divisor
// faults in both widths, field extraction and the aggregates.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "tests/support/cells.h"
#include "types/interval_ops.h"

namespace {

using cells::raised;

// v is the raw count in the kind's unit, so one number can be tried on all members without
// conversion.
QVVar count_cell(IntervalKind k, int64_t v) {
  QVVar c{};
  set_interval(k, &c, v);
  return c;
}

// The table holds a block of IV_OPS_PER_MEMBER entries for each kind, in kind order, so only block
// k is searched. The right type is needed because "/" appears with INTEGER, DOUBLE and the member
// itself.
const Operator& op(IntervalKind k, const char* sym, const char* right) {
  for (int i = k * IV_OPS_PER_MEMBER; i < (k + 1) * IV_OPS_PER_MEMBER; ++i)
    if (std::string(interval_ops[i].name) == sym && std::string(interval_ops[i].right_name) == right)
      return interval_ops[i];
  ADD_FAILURE() << "no operator " << sym << " " << right;
  // The function returns a reference, so it needs some entry to return; the failure is already
  // recorded.
  return interval_ops[0];
}
// Methods are searched through the whole table and matched on the type of their first argument, as
// EXTRACT_HOUR and others exist for several members. One side is a std::string so that the text is
// compared and not the pointers.
const Method& method(IntervalKind k, const char* name) {
  for (int i = 0; i < interval_mthd_count; ++i)
    if (std::string(interval_mthds[i].name) == name && interval_mthds[i].args->type_name == std::string(interval_info[k].name))
      return interval_mthds[i];
  ADD_FAILURE() << "no method " << name << " of " << interval_info[k].name;
  return interval_mthds[0];
}

// Every member: the result of an operator as text ("E73", "NULL", a count).
std::string run(IntervalKind k, const char* sym, const char* right, QVVar a, QVVar b) {
  const Operator& o = op(k, sym, right);
  QVVar args[2] = {a, b};
  QVVar r{};
  int err = raised([&] { o.fn(args, &r); });
  if (err) return "E" + std::to_string(err);
  if (!var_present(&r)) return "NULL";
  // The declared result type decides which field to read: comparisons give BOOLEAN, an interval
  // divided by an interval gives INTEGER, and the rest give the member itself.
  std::string res = o.result_name;
  if (res == "BOOLEAN") return "b" + std::to_string(r.data.bytes[0]);
  if (res == "INTEGER") return "i" + std::to_string(r.data.i4);
  // Wide members store 8 bytes and the others 4; a wrong width could still show the right small
  // number, so it is checked separately.
  EXPECT_EQ(var_len(&r), interval_info[k].wide ? 8u : 4u);
  return std::to_string(interval_count(k, &r));
}

// The counts are small enough for both widths, so one table fits all members. Fractions are cut
// towards zero: -10 / 3 is -3 and 1 * 1.5 is 1. A divisor of -0.0 counts as zero and raises 5, and
// a NaN product raises 73.
TEST(IntervalOps, OneOperatorTableOverAllMembers) {
  struct {
    const char* sym;
    const char* right;  // "T" the member itself
    int64_t a;
    double b;           // count, INTEGER or DOUBLE by `right`
    const char* want;
  } cases[] = {
      {"+", "T", 2, 3, "5"},         {"-", "T", 42, 7, "35"},      {"*", "INTEGER", 7, -3, "-21"},
      {"*", "DOUBLE", 10, 1.5, "15"}, {"*", "DOUBLE", 1, 1.5, "1"}, {"/", "INTEGER", -10, 3, "-3"},
      {"/", "DOUBLE", 10, 4, "2"},    {"/", "T", 7, 2, "i3"},       {"/", "T", -7, 2, "i-3"},
      {"/", "INTEGER", 10, 0, "E5"},  {"/", "DOUBLE", 10, -0.0, "E5"}, {"/", "T", 10, 0, "E5"},
      {"=", "T", 14, 14, "b1"},       {"<>", "T", 14, 14, "b0"},    {"<", "T", -1, 1, "b1"},
      {">", "T", -1, 1, "b0"},        {"<=", "T", 3, 3, "b1"},      {">=", "T", 2, 3, "b0"},
      {"*", "DOUBLE", 1, NAN, "E73"},
  };
  for (int k = 0; k < IV_COUNT; ++k) {
    IntervalKind kind = static_cast<IntervalKind>(k);
    const char* tname = interval_info[k].name;
    for (const auto& c : cases) {
      // "T" stands for a name that changes with each member, so it is replaced before the lookup.
      bool self = std::string(c.right) == "T";
      const char* right = self ? tname : c.right;
      // The cell must have the type the operator expects on its right: a count, an INTEGER or a
      // DOUBLE.
      QVVar b = self ? count_cell(kind, static_cast<int64_t>(c.b))
                : std::string(c.right) == "INTEGER" ? cells::of<int32_t>(static_cast<int32_t>(c.b))
                                                     : cells::of<double>(c.b);
      EXPECT_EQ(run(kind, c.sym, right, count_cell(kind, c.a), b), c.want)
          << tname << " " << c.a << " " << c.sym << " " << c.b;
      // A null operand: unknown for comparisons, null otherwise, never an error.
      std::string want_null = std::string(op(kind, c.sym, right).result_name) == "BOOLEAN" ? "b255" : "NULL";
      // In the division rows this also shows that a null divisor is not treated as zero.
      EXPECT_EQ(run(kind, c.sym, right, count_cell(kind, c.a), cells::absent()), want_null) << tname;
    }
  }
}

// INT64_MAX * 1.0 raises because INT64_MAX becomes 2^63 as a double, one past the limit. Dividing
// two intervals gives an INTEGER even for wide members, so 2^40 / 1 raises too. The minimum
// divided by -1 is one more than the maximum in either width.
TEST(IntervalOps, OverflowRaises73InBothWidths) {
  struct {
    IntervalKind k;
    const char* sym;
    const char* right;
    int64_t a;
    double b;
  } cases[] = {
      {IV_D, "+", "T", INT32_MAX, 1},         {IV_D, "-", "T", INT32_MIN, 1},
      {IV_D, "*", "INTEGER", 65536, 65536},  {IV_D, "*", "DOUBLE", INT32_MAX, 2},
      {IV_D, "/", "INTEGER", INT32_MIN, -1}, {IV_D, "/", "T", INT32_MIN, -1},
      {IV_D, "/", "DOUBLE", 1, 1e-300},      {IV_DS, "+", "T", INT64_MAX, 1},
      {IV_DS, "-", "T", INT64_MIN, 1},       {IV_DS, "*", "INTEGER", INT64_MAX / 2, 3},
      {IV_DS, "*", "DOUBLE", INT64_MAX, 1.0},{IV_DS, "/", "INTEGER", INT64_MIN, -1},
      {IV_DS, "/", "T", INT64_MIN, -1},      {IV_S, "/", "T", int64_t{1} << 40, 1},
      {IV_S, "*", "DOUBLE", 1, INFINITY},
  };
  // b is a double for all rows, so interval and INTEGER operands have to be values it holds
  // exactly.
  for (const auto& c : cases) {
    bool self = std::string(c.right) == "T";
    const char* right = self ? interval_info[c.k].name : c.right;
    QVVar b = self ? count_cell(c.k, static_cast<int64_t>(c.b))
              : std::string(c.right) == "INTEGER" ? cells::of<int32_t>(static_cast<int32_t>(c.b))
                                                   : cells::of<double>(c.b);
    EXPECT_EQ(run(c.k, c.sym, right, count_cell(c.k, c.a), b), "E73")
        << interval_info[c.k].name << " " << c.a << " " << c.sym << " " << c.b;
  }
  // Just inside the widths.
  EXPECT_EQ(run(IV_D, "/", "INTEGER", count_cell(IV_D, INT32_MIN + 1), cells::of<int32_t>(-1)),
            "2147483647");
  // The minimum itself is a valid dividend; only the divisor -1 makes it overflow.
  EXPECT_EQ(run(IV_DS, "/", "INTEGER", count_cell(IV_DS, INT64_MIN), cells::of<int32_t>(1)),
            std::to_string(INT64_MIN));
}

// Each field carries the sign of the interval, so -(1 day 01:30) gives -1, -1 and -30. The leading
// field takes in everything above it: the same v has 26 hours as HOUR TO SECOND and 1563 minutes
// as MINUTE TO SECOND. Lower fields keep only their remainder, so -47 months are -3 years and -11
// months.
TEST(IntervalOps, FieldExtraction) {
  constexpr int64_t SEC = 1000000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;
  const int64_t neg = -(DAY + HOUR + 30 * MIN);  // '-1 01:30:00'
  // This is 93784.5 seconds, hence 93784500 from UNIX_TIMESTAMP, which counts milliseconds.
  const int64_t v = DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 500000;
  struct {
    IntervalKind k;
    const char* name;
    int64_t count;
    double want;
  } cases[] = {
      {IV_DS, "EXTRACT_DAY", neg, -1},      {IV_DS, "EXTRACT_HOUR", neg, -1},
      {IV_DS, "EXTRACT_MINUTE", neg, -30},  {IV_DS, "EXTRACT_SECOND", neg, 0},
      {IV_DS, "UNIX_TIMESTAMP", v, 93784500}, {IV_DS, "EXTRACT_SECOND", v, 4.5},
      {IV_HS, "EXTRACT_HOUR", v, 26},       {IV_HS, "EXTRACT_MINUTE", v, 3},
      {IV_MS, "EXTRACT_MINUTE", v, 1563},   {IV_S, "EXTRACT_SECOND", v, 93784.5},
      {IV_YM, "EXTRACT_YEAR", -47, -3},     {IV_YM, "EXTRACT_MONTH", -47, -11},
      {IV_DH, "EXTRACT_DAY", 53, 2},        {IV_DH, "EXTRACT_HOUR", 53, 5},
      {IV_DM, "EXTRACT_HOUR", 3064, 3},     {IV_DM, "EXTRACT_MINUTE", 3064, 4},
      {IV_HM, "EXTRACT_HOUR", 605, 10},     {IV_Y, "EXTRACT_YEAR", 7, 7},
  };
  for (const auto& c : cases) {
    const Method& m = method(c.k, c.name);
    QVVar a = count_cell(c.k, c.count), r{};
    m.fn(&a, &r);
    std::string res = m.result_name;
    // The declared result type picks the field; all become double for the comparison, which is
    // exact for numbers this small.
    double got = res == "DOUBLE" ? r.data.r8 : res == "BIGINT" ? r.data.i8 : r.data.i4;
    EXPECT_EQ(got, c.want) << interval_info[c.k].name << " " << c.name;
    QVVar null = cells::absent();
    // r still holds the field just checked, so the method has to clear it.
    m.fn(&null, &r);
    EXPECT_FALSE(var_present(&r));
  }
  // All the hours of a huge HOUR TO SECOND do not fit an INTEGER.
  QVVar huge = count_cell(IV_HS, INT64_MAX), r{};
  // INT64_MAX microseconds are about 2562047788 hours, above the INTEGER limit of 2147483647.
  EXPECT_EQ(raised([&] { method(IV_HS, "EXTRACT_HOUR").fn(&huge, &r); }), 73);
  // The value equals the lower bound, so the first digit of the name decides: 0 excludes it, 1
  // includes it.
  QVVar between[3] = {count_cell(IV_D, 5), count_cell(IV_D, 5), count_cell(IV_D, 9)};
  method(IV_D, "BETWEEN00").fn(between, &r);
  EXPECT_EQ(cells::boolean(r), 0);
  method(IV_D, "BETWEEN10").fn(between, &r);
  EXPECT_EQ(cells::boolean(r), 1);
}

TEST(IntervalOps, Aggregates) {
  // Runs one aggregate as two partial states: the first split values go into s1, the rest into s2,
  // and s2 is then merged into s1. A split of 0 merges into an empty state; a split equal to the
  // number of values merges an empty one in.
  auto aggregate = [](IntervalKind k, const char* name, std::vector<QVVar> vals, size_t split) {
    const Aggre* a = nullptr;
    // Each kind has four consecutive entries in the table, in kind order, so k * 4 is where its
    // block starts.
    for (int i = k * 4; i < k * 4 + 4; ++i)
      if (std::string(interval_aggrs[i].name) == name) a = &interval_aggrs[i];
    EXPECT_NE(a, nullptr);
    alignas(8) uint8_t s1[AGG_STATE_MAX] = {}, s2[AGG_STATE_MAX] = {};
    std::string out;
    // The whole chain is wrapped because an overflow may show up while accumulating, while merging
    // or when the result is formed.
    int err = raised([&] {
      for (size_t i = 0; i < vals.size(); ++i) a->accumulate(i < split ? s1 : s2, &vals[i]);
      a->merge(s1, s2);
      a->final(s1);
      QVVar r{};
      a->result(s1, &r);
      out = var_present(&r) ? std::to_string(interval_count(k, &r)) : "NULL";
    });
    return err ? "E" + std::to_string(err) : out;
  };
  auto days = [](std::initializer_list<int64_t> xs) {
    std::vector<QVVar> v;
    for (int64_t x : xs) v.push_back(count_cell(IV_D, x));
    return v;
  };
  // The result must not depend on how the rows are divided. AVG is 5 / 3 cut to 1.
  for (size_t split : {size_t{0}, size_t{1}, size_t{3}}) {
    EXPECT_EQ(aggregate(IV_D, "AVG", days({1, 2, 2}), split), "1");
    EXPECT_EQ(aggregate(IV_D, "SUM", days({1, 2, 2}), split), "5");
    EXPECT_EQ(aggregate(IV_D, "MIN", days({4, -2, 9}), split), "-2");
    EXPECT_EQ(aggregate(IV_D, "MAX", days({4, -2, 9}), split), "9");
  }
  // Only NULLs and no rows at all must both end as NULL, even for SUM.
  std::vector<QVVar> nulls = {cells::absent(), cells::absent()};
  for (const char* name : {"SUM", "AVG", "MIN", "MAX"}) {
    EXPECT_EQ(aggregate(IV_DS, name, nulls, 1), "NULL") << name;
    EXPECT_EQ(aggregate(IV_D, name, {}, 0), "NULL") << name;
  }
  // With a split of 1 the two values first meet in the merge; the wide SUM below uses a split of
  // 2, so they meet while accumulating.
  EXPECT_EQ(aggregate(IV_D, "SUM", days({INT32_MAX, 1}), 1), "E73");
  std::vector<QVVar> wide = {count_cell(IV_DS, INT64_MAX), count_cell(IV_DS, 1)};
  EXPECT_EQ(aggregate(IV_DS, "SUM", wide, 2), "E73");
  // AVG raises as well, although the average itself would fit, because the sum goes past 64 bits.
  EXPECT_EQ(aggregate(IV_DS, "AVG", wide, 1), "E73");
  // Here the sum is INT64_MAX - 3 and fits, and the expected half is 4611686018427387902. Going
  // through a double would lose its last digits.
  std::vector<QVVar> avg64 = {count_cell(IV_DS, INT64_MAX), count_cell(IV_DS, -3)};
  EXPECT_EQ(aggregate(IV_DS, "AVG", avg64, 1), std::to_string((INT64_MAX - 3) / 2));
}

}  // namespace
