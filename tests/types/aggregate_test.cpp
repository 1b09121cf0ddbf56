// DOUBLE, FLOAT and CHAR aggregates: state tables (accumulate, pack, merge,
// result), the 60000-byte limit of WM_CONCAT, and partials merged after the
// memory of the worker that built them was reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "server/mem.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "types/char_aggr.h"
#include "types/real_aggr.h"
#include "server/err_no.h"

using namespace cells;

namespace {

// A zeroed, 8-byte aligned buffer large enough for the state of an aggregate. The zero fill
// matters: the partial tests accumulate into it without calling ini, so all-zero bytes have to
// count as an empty state. It has no destructor, so it suits states that own nothing.
struct State {
  alignas(8) uint8_t b[AGG_STATE_MAX] = {};
};

// A miss records a failure yet still returns the first entry to keep the reference valid, so the
// table must not be empty.
const Aggre& find(Aggre* tab, int n, const char* name) {
  for (int i = 0; i < n; i++)
    if (strcmp(tab[i].name, name) == 0) return tab[i];
  ADD_FAILURE() << name;
  return tab[0];
}

// Runs an aggregate over values (nullopt: absent); the result or nullopt.
template <class T>
std::optional<T> run(const Aggre& ag, const std::vector<std::optional<T>>& values) {
  State s;
  ag.ini(s.b);
  for (auto& v : values) {
    // A missing value goes in as an absent variable instead of being skipped, so the aggregate's
    // own null handling is what gets tested.
    QVVar c = v ? of<T>(*v) : absent();
    ag.accumulate(s.b, &c);
  }
  ag.final(s.b);
  QVVar out{};
  ag.result(s.b, &out);
  // Presence is checked first because an absent result has no bytes to read as T.
  if (!var_present(&out)) return std::nullopt;
  EXPECT_EQ(var_len(&out), sizeof(T));
  return get<T>(out);
}

// Expected variances can be worked by hand: 1, 2, 3, 4 have mean 2.5 and squared deviations
// summing to 5, so VAR is 5/3 and VARP is 5/4. A single value gives 0 for both, while no present
// value gives an absent result.
TEST(RealAggregates, ResultsOverValueTables) {
  using V = std::vector<std::optional<double>>;
  const double nan = std::nan("");
  struct Case { const char* name; V values; std::optional<double> expect; } cases[] = {
      {"SUM", {}, std::nullopt},          {"SUM", {std::nullopt}, std::nullopt},
      {"SUM", {1.5, std::nullopt, 2}, 3.5}, {"AVG", {}, std::nullopt},
      {"AVG", {1, 2, std::nullopt}, 1.5}, {"MIN", {}, std::nullopt},
      {"MIN", {3, -1, 2}, -1},            {"MAX", {3, -1, 2}, 3},
      {"MAX", {1, nan}, 1},               {"VAR", {}, std::nullopt},
      {"VAR", {5}, 0},                    {"VAR", {1, 2, 3, 4}, 1.6666666666666667},
      {"VARP", {1, 2, 3, 4}, 1.25},       {"VARP", {7}, 0},
      {"VARP", {std::nullopt}, std::nullopt}};
  for (auto& c : cases) {
    auto r = run<double>(find(double_aggrs, double_aggr_count, c.name), c.values);
    // Stops the test on a mismatch, so that neither optional is dereferenced while empty.
    ASSERT_EQ(r.has_value(), c.expect.has_value()) << c.name;
    if (r) {
      EXPECT_DOUBLE_EQ(*r, *c.expect) << c.name;
    }
  }
  // NaN makes MAX depend on order: comparisons with it are false, so the first value stays. The
  // table's {1, nan} yields 1, and this reversed input yields NaN.
  EXPECT_TRUE(std::isnan(*run<double>(find(double_aggrs, double_aggr_count, "MAX"), {nan, 1.0})));
  EXPECT_DOUBLE_EQ(*run<double>(double_stddev, {1.0, 2.0, 3.0, 4.0}), std::sqrt(5.0 / 3));
  EXPECT_DOUBLE_EQ(*run<double>(double_stddevp, {1.0, 2.0, 3.0, 4.0}), std::sqrt(1.25));
  EXPECT_EQ(run<double>(double_stddev, {}), std::nullopt);
}

TEST(RealAggregates, FloatStaysInBinary32) {
  using V = std::vector<std::optional<float>>;
  // Above 2^24 neighbouring floats are 2 apart, so 16777217 is a tie and rounds to the even
  // 16777216.
  EXPECT_EQ(*run<float>(find(float_aggrs, float_aggr_count, "SUM"), V{16777216.0f, 1.0f}),
            16777216.0f);
  EXPECT_EQ(*run<float>(find(float_aggrs, float_aggr_count, "AVG"), V{1.0f, 2.0f}), 1.5f);
  EXPECT_FLOAT_EQ(*run<float>(find(float_aggrs, float_aggr_count, "VAR"), V{1, 2, 3, 4}),
                  5.0f / 3);
  EXPECT_EQ(*run<float>(find(float_aggrs, float_aggr_count, "MIN"), V{2.5f, -1.0f}), -1.0f);
  EXPECT_FLOAT_EQ(*run<float>(float_stddevp, V{1, 2, 3, 4}), std::sqrt(1.25f));
}

// A worker's partial is packed while its memory lives; merged after that
// memory was reset, the target's result is that of one serial state.
TEST(RealAggregates, PackedPartialSurvivesItsWorkerMemory) {
  for (const char* name : {"VAR", "VARP", "SUM", "AVG", "MAX"}) {
    const Aggre& ag = find(double_aggrs, double_aggr_count, name);
    // The target holds 3 and 4, the worker adds 1, 2 and 10, and the serial state takes all five.
    // Their mean is 4 and their squared deviations sum to 50, so VAR is 12.5 and VARP is 10 on
    // either path.
    State target, serial;
    for (double x : {3.0, 4.0}) {
      QVVar c = of<double>(x);
      ag.accumulate(target.b, &c);
    }
    QVVar packed{};
    State worker;
    {
      Thd* thd = curr_thd();
      MemCtx* saved = thd->cur_mem;
      BinMem* wmem = create_bin_mem(nullptr, 4096, false);
      thd->cur_mem = &wmem->head;
      for (double x : {1.0, 2.0, 10.0}) {
        QVVar c = of<double>(x);
        ag.accumulate(worker.b, &c);
      }
      // Restored before packing, so that whatever to_var takes from the current context is not
      // lost in the reset below.
      thd->cur_mem = saved;
      if (ag.to_var) ag.to_var(worker.b, &packed);
      wmem->head.reset(&wmem->head);
      // Aggregates without to_var merge the raw state, which therefore must not point into the
      // worker memory just reset.
      if (ag.to_var) ag.merge(target.b, &packed);
      else ag.merge(target.b, worker.b);
      // The context is cleared through its own function pointer, so this has to precede freeing
      // the structure that holds it.
      wmem->head.clear(&wmem->head);
      mc_free(wmem);
    }
    for (double x : {3.0, 4.0, 1.0, 2.0, 10.0}) {
      QVVar c = of<double>(x);
      ag.accumulate(serial.b, &c);
    }
    QVVar a{}, b{};
    ag.final(target.b);
    ag.result(target.b, &a);
    ag.final(serial.b);
    ag.result(serial.b, &b);
    EXPECT_DOUBLE_EQ(get<double>(a), get<double>(b)) << name;
    var_release(&packed);
  }
  // An empty partial changes nothing.
  const Aggre& var = find(double_aggrs, double_aggr_count, "VAR");
  // Merging empty into empty must stay absent; a result of 0 would mean that a value had been
  // counted.
  State empty, t;
  QVVar packed{};
  var.to_var(empty.b, &packed);
  var.merge(t.b, &packed);
  QVVar out{};
  var.final(t.b);
  var.result(t.b, &out);
  EXPECT_FALSE(var_present(&out));
  var_release(&packed);
}

// CHAR aggregates -----------------------------------------------------------

struct StrState {
  // Must be zeroed before the constructor body runs, since ini releases whatever buffer the state
  // already holds.
  alignas(8) uint8_t b[AGG_STATE_MAX] = {};
  const Aggre& ag;
  explicit StrState(const Aggre& a) : ag(a) { ag.ini(b); }
  // The state begins with a QVVar that owns the text, so releasing that variable frees it.
  ~StrState() { var_release(reinterpret_cast<QVVar*>(b)); }
  // A null pointer adds an absent value, whereas "" adds a present, empty string.
  void add(const char* v) {
    QVVar c = v ? text(v) : absent();
    ag.accumulate(b, &c);
    var_release(&c);
  }
  // May be called repeatedly on one state, as the limit test does, so final has to leave the
  // accumulated text intact. The text is copied into a std::string before the variable is
  // released.
  std::optional<std::string> result() {
    QVVar out{};
    ag.final(b);
    ag.result(b, &out);
    std::optional<std::string> r;
    if (var_present(&out)) r = str(out);
    var_release(&out);
    return r;
  }
};

// These are bound by position, so reordering char_aggrs would silently swap the aggregates under
// test.
const Aggre& wm_concat = char_aggrs[0];
const Aggre& str_max = char_aggrs[1];
const Aggre& str_min = char_aggrs[2];

TEST(CharAggregates, ResultsOverValueTables) {
  using V = std::vector<const char*>;
  // An empty string still earns its comma in WM_CONCAT, while a null adds nothing but the warning.
  // "a" and "a " compare equal, so MIN and MAX keep whichever came first.
  struct Case { const Aggre& ag; V values; std::optional<std::string> expect; bool warned; } cases[] = {
      {wm_concat, {"a", "b", "c"}, "a,b,c", false},
      {wm_concat, {"a", nullptr, "c"}, "a,c", true},
      {wm_concat, {nullptr, nullptr}, std::nullopt, true},
      {wm_concat, {"", "x"}, ",x", false},
      {wm_concat, {"x", ""}, "x,", false},
      {str_max, {"abc", "abd", "ab"}, "abd", false},
      {str_min, {"abc", "abd", "ab"}, "ab", false},
      {str_min, {"a ", "a"}, "a ", false},
      {str_max, {"a", "a "}, "a", false},
      {str_min, {}, std::nullopt, false}};
  for (auto& c : cases) {
    // Cleared for each case, or a warning left by an earlier one would be mistaken for this one's.
    curr_thd()->err_no = 0;
    StrState s(c.ag);
    for (const char* v : c.values) s.add(v);
    EXPECT_EQ(s.result(), c.expect) << c.ag.name << " " << c.values.size();
    EXPECT_EQ(curr_thd()->err_no == err::NULL_IGNORED, c.warned) << c.ag.name;
  }
}

TEST(CharAggregates, ConcatLimitHoldsInAccumulateAndMerge) {
  // 59989 bytes, a comma and 10 digits make exactly 60000, which is accepted; starting from 59990
  // makes 60001, which is refused.
  std::string big(59989, 'x');
  {
    StrState s(wm_concat);
    s.add(big.c_str());
    s.add("0123456789");
    EXPECT_EQ(s.result()->size(), 60000u);
  }
  std::string bigger(59990, 'x');
  StrState s(wm_concat);
  s.add(bigger.c_str());
  EXPECT_EQ(raised([&] { s.add("0123456789"); }), err::REC_LEN);
  EXPECT_EQ(s.result()->size(), 59990u);  // the state before the failing row
  // A parallel plan refuses what a serial one does.
  StrState part(wm_concat);
  part.add("0123456789");
  QVVar packed{};
  wm_concat.to_var(part.b, &packed);
  EXPECT_EQ(raised([&] { wm_concat.merge(s.b, &packed); }), err::REC_LEN);
  EXPECT_EQ(s.result()->size(), 59990u);
  var_release(&packed);
}

TEST(CharAggregates, PackedPartialsAndMerge) {
  StrState src(wm_concat);
  src.add("abc");
  QVVar packed{};
  wm_concat.to_var(src.b, &packed);
  // A packed partial is a 4-byte length followed by the text: 4 + 3 = 7 for "abc".
  ASSERT_EQ(var_len(&packed), 7u);
  int32_t n;
  memcpy(&n, var_bytes(&packed), 4);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(str(packed).substr(4), "abc");
  StrState absent_state(wm_concat);
  QVVar empty{};
  wm_concat.to_var(absent_state.b, &empty);
  EXPECT_EQ(str(empty), std::string(4, '\0'));

  // Unlike accumulating "", merging a partial built from "" changes nothing: WM_CONCAT gains no
  // comma, and MIN keeps "b" although "" sorts lower. On a tie such as "b" and "b " the target's
  // value stays.
  struct Case { const Aggre& ag; const char* state; const char* partial; std::optional<std::string> expect; } cases[] = {
      {wm_concat, "x", "abc", "x,abc"}, {wm_concat, nullptr, "abc", "abc"},
      {wm_concat, "x", "", "x"},        {str_min, "b", "", "b"},
      {str_min, nullptr, "b", "b"},     {str_min, "b", "a", "a"},
      {str_max, "b", "a", "b"},         {str_max, "b", "b ", "b"}};
  for (auto& c : cases) {
    StrState p(c.ag), s(c.ag);
    p.add(c.partial);
    if (c.state) s.add(c.state);
    QVVar pk{};
    c.ag.to_var(p.b, &pk);
    c.ag.merge(s.b, &pk);
    EXPECT_EQ(s.result(), c.expect) << c.ag.name << " " << (c.state ? c.state : "-") << " + " << c.partial;
    var_release(&pk);
  }
  var_release(&packed);
  var_release(&empty);
}

TEST(CharAggregates, ResultOwnsItsBytes) {
  QVVar out{};
  {
    StrState s(wm_concat);
    s.add("a long enough value");
    s.add("another");
    wm_concat.result(s.b, &out);
    wm_concat.ini(s.b);  // releases the state's buffer
    // Fresh text after the release may reuse the old memory, so a result still pointing there
    // would show up as changed bytes.
    s.add("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
  }
  EXPECT_EQ(str(out), "a long enough value,another");
  var_release(&out);
}

}  // namespace
