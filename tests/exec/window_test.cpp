// Window over the in-memory child operator: every function against a naive
// per-row frame computation over random partitions with NULLs and ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "exec/sort.h"
#include "exec/window.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/thd.h"
#include "tests/exec/op_rows.h"
#include "tests/support/cells.h"
#include "types/ttype.h"

namespace {

using Opt = std::optional<int64_t>;

// Runs the window operator over rows held in memory and checks its output against results computed
// separately. window turns a list of Fn descriptions into one group of a plan;
// check_against_reference sends random rows through that plan, and reference recomputes each cell
// from the drained rows themselves. The remaining tests use small fixed inputs, two groups joined
// by hand, CHAR keys, and the check on ROWS offsets. Plans are built in ctx_, and one that is run
// goes through init, then a drain or begin, then stop, then clean.
Opt num(const Val& v) {
  if (!v) return std::nullopt;
  // The width of the cell picks the reading: eight bytes are copied out as a 64-bit integer, other
  // widths go to as_int. A DOUBLE is eight bytes too and would come back as its bit pattern, so
  // value_of converts SUM results itself.
  if (v->size() == 8) {
    int64_t x;
    memcpy(&x, v->data(), 8);
    return x;
  }
  return as_int(v);
}

void add_i4(QVVar* a, QVVar* r) {
  int32_t x, y;
  memcpy(&x, var_bytes(&a[0]), 4);
  memcpy(&y, var_bytes(&a[1]), 4);
  var_set(r, x + y);
}
void sub_i4(QVVar* a, QVVar* r) {
  int32_t x, y;
  memcpy(&x, var_bytes(&a[0]), 4);
  memcpy(&y, var_bytes(&a[1]), 4);
  var_set(r, x - y);
}

// Frame description of the reference.
enum class Unit { Rows, Range, Whole };
// Describes one window function for both sides of the comparison: window translates it into a
// WindFun, reference evaluates it directly. lo counts backwards from the current row and hi
// forwards, so under ROWS a negative value crosses over: lo = -1 starts one row after the current
// row, hi = -1 ends one row before it.
struct Fn {
  int kind;
  const char* aggr = nullptr;  // WK_AGGR
  Unit unit = Unit::Whole;
  // Offsets: frame [i - lo, i + hi] (ROWS) or the key range (RANGE).
  bool lo_unb = false;
  int64_t lo = 0;
  bool hi_unb = false;
  int64_t hi = 0;
  bool peers = false;
  int lag = 1;
  Opt dflt{};
  int buckets = 1;
  bool distinct = false;
};

bool is_sum(const Fn& f) { return f.aggr && std::string(f.aggr) == "SUM"; }
// A value of function f: SUM gives a DOUBLE.
Opt value_of(const Fn& f, const Val& v) {
  if (is_sum(f) && v) return static_cast<int64_t>(as_double(v));
  return num(v);
}

class WindowTest : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    static bool once = (init_buildin_aggrs(), true);
    (void)once;
  }

  Eval* const_i4(int32_t v) {
    QVVar c{};
    var_set(&c, v);
    return make_const_node(ctx_, &c, TYPE_INTEGER);
  }
  Eval* oper(OpFn fn, Eval* a, Eval* b) {
    auto* n = static_cast<OperNode*>(mc_alloc0(ctx_, sizeof(OperNode)));
    n->tag = EV_OPER;
    n->type = TYPE_INTEGER;
    n->fn = fn;
    n->args[0] = a;
    n->args[1] = b;
    return n;
  }
  // Builds the sort keys as a linked list, first pair at the head. Column numbers count from 1
  // over the group's expressions, and the flag affects only descending keys: {1, 1}, {2, -1} with
  // it set puts NULL partitions last and NULL keys first.
  CmpItem* keys(std::vector<std::pair<int, int>> cols, bool desc_nulls_first) {
    CmpItem* head = nullptr;
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
      auto* k = static_cast<CmpItem*>(mc_alloc0(ctx_, sizeof(CmpItem)));
      k->column = it->first;
      k->direction = it->second;
      k->type_id = TYPE_INTEGER;
      k->compare = sys_dtypes[TYPE_INTEGER]->compare;
      k->nulls_first = it->second < 0 && desc_nulls_first;
      k->next = head;
      head = k;
    }
    return head;
  }

  // Input (p, k, x, id): PARTITION BY p ORDER BY k (dir), the functions'
  // argument x; one group. Output: the functions, then p, k, x, id.
  Window* window(Scan* child, const std::vector<Fn>& fns, int dir, bool with_parti = true) {
    Eval** in = columns(child, {TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER});
    int P = with_parti ? 1 : 0;
    auto* g = static_cast<WindGrp*>(mc_alloc0(ctx_, sizeof(WindGrp)));
    // With a partition the expressions are p, k, x and x as DOUBLE, numbered 1 to 4; without one
    // they are k, x and x as DOUBLE, numbered 1 to 3. Hence the column numbers below: P + 1 for
    // the key, P + 2 for x, P + 3 for the cast.
    g->expr_num = P + 3;
    g->exprs = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * 4));
    int e = 0;
    if (with_parti) g->exprs[e++] = in[0];
    g->exprs[e++] = in[1];
    g->exprs[e++] = in[2];
    g->exprs[e++] = make_cast_node(ctx_, in[2], TYPE_INTEGER, TYPE_DOUBLE, -1);  // SUM's argument
    g->parti_num = P;
    g->key_num = P + 1;
    std::vector<std::pair<int, int>> kc;
    if (with_parti) kc.push_back({1, 1});
    kc.push_back({P + 1, dir});
    g->keys = keys(kc, true);
    g->fun_num = static_cast<int>(fns.size());
    g->funs = static_cast<WindFun*>(mc_alloc0(ctx_, sizeof(WindFun) * fns.size()));
    Eval* key_col = in[1];
    for (size_t j = 0; j < fns.size(); j++) {
      const Fn& s = fns[j];
      WindFun* f = &g->funs[j];
      f->kind = s.kind;
      f->arg_col = P + 2;
      f->first_order_col = P + 1;
      f->lag_off = s.lag;
      f->buckets = s.buckets;
      f->distinct = s.distinct;
      f->peers = s.peers;
      if (s.dflt) var_set(&f->lag_default, static_cast<int32_t>(*s.dflt));
      if (s.aggr && is_sum(s)) {
        f->aggr_no = find_buildin_aggr(s.aggr, sys_dtypes[TYPE_DOUBLE])->number;
        f->arg_col = P + 3;
      } else if (s.aggr) {
        f->aggr_no = find_buildin_aggr(s.aggr, sys_dtypes[TYPE_INTEGER])->number;
      }
      // Both ends start out open. ROWS narrows them with offsets below, while RANGE leaves them
      // alone and states its bounds through flags and expressions.
      f->start_off = -WIND_UNBOUNDED;
      f->end_off = WIND_UNBOUNDED;
      if (s.unit == Unit::Rows) {
        f->frame = WF_ROWS;
        if (!s.lo_unb) f->start_off = static_cast<int32_t>(s.lo);
        if (!s.hi_unb) f->end_off = static_cast<int32_t>(s.hi);
        if (!s.lo_unb && s.lo == 0) f->frame |= WF_START_CURRENT;
        if (!s.hi_unb && s.hi == 0) f->frame |= WF_END_CURRENT;
      } else if (s.unit == Unit::Range) {
        f->frame = WF_RANGE;
        f->frame |= s.lo_unb ? WF_START_UNBOUNDED : (s.lo == 0 ? WF_START_CURRENT : WF_START_PRECEDING);
        f->frame |= s.hi_unb ? WF_END_UNBOUNDED : (s.hi == 0 ? WF_END_CURRENT : WF_END_FOLLOWING);
        // n PRECEDING subtracts on an ascending key, adds on a descending
        // one; a descending key's expressions are stored exchanged.
        Eval* lo = s.lo ? oper(dir > 0 ? sub_i4 : add_i4, key_col, const_i4(static_cast<int32_t>(s.lo))) : nullptr;
        Eval* hi = s.hi ? oper(dir > 0 ? add_i4 : sub_i4, key_col, const_i4(static_cast<int32_t>(s.hi))) : nullptr;
        // With positive offsets start_expr gets the smaller value in both directions. For key 4
        // and lo = hi = 1, ascending gives 3 and 5 directly; descending computes lo = 5 and hi =
        // 3, and the exchange stores 3 as start and 5 as end.
        f->start_expr = dir > 0 ? lo : hi;
        f->end_expr = dir > 0 ? hi : lo;
      }
    }
    auto** ex = columns(child, {TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER});
    return new_scan<Window>(ctx_, child, 4, ex, 1, g, uint16_t{0}, uint8_t{0});
  }

  // Naive reference for the rows in the operator's output order.
  static std::vector<Opt> reference(const Rows& out, int fcount, size_t r, const Fn& s, int dir, bool with_parti) {
    // Without a partition this yields an empty value for each row, so the whole output counts as
    // one partition. Empty optionals compare equal, which also gathers the NULL values of p in one
    // partition.
    auto P = [&](size_t i) { return with_parti ? num(out[i][fcount]) : Opt(); };
    auto K = [&](size_t i) { return num(out[i][fcount + 1]); };
    auto X = [&](size_t i) { return num(out[i][fcount + 2]); };
    // f and l become the first and last row of r's partition. Growing outwards from r works only
    // because rows of one partition are adjacent in the output.
    size_t f = r, l = r;
    while (f > 0 && P(f - 1) == P(r)) f--;
    while (l + 1 < out.size() && P(l + 1) == P(r)) l++;
    std::vector<size_t> frame;
    if (s.unit == Unit::Range) {
      // First row meeting the start bound, last meeting the end bound; a
      // NULL key bounds to the NULL rows.
      Opt c = K(r);
      // Measures distance in sort direction, so one test serves both orders. With dir = -1 and
      // current key 2, key 4 has distance -2 and fails a start offset of 1, while key 1 has
      // distance 1 and meets an end offset of 1.
      auto meets = [&](size_t i, int64_t off, bool upper) {
        Opt a = K(i);
        if (!c || !a) return !c && !a;
        int64_t d = (*a - *c) * dir;
        return upper ? d <= off : d >= -off;
      };
      // s0 = l + 1 stands for no start found yet. Take keys 4, 2, 1 descending with offsets of 1,
      // at the row with key 2: the start is found at key 2, the end advances to key 1, and the
      // frame is {2, 1}.
      size_t s0 = l + 1, e0 = f;
      bool any_e = false;
      for (size_t i = f; i <= l; i++) {
        if (s0 == l + 1 && (s.lo_unb || meets(i, s.lo, false))) s0 = i;
        if (s.hi_unb || meets(i, s.hi, true)) {
          e0 = i;
          any_e = true;
        }
      }
      if (s.lo_unb) s0 = f;
      if (s.hi_unb) e0 = l;
      // e0 begins at f, the value it also has when row f alone meets the end, so any_e is needed
      // to tell an empty frame from one that ends at the first row.
      if (any_e || s.hi_unb)
        for (size_t i = s0; i <= e0 && i <= l; i++) frame.push_back(i);
    } else {
      for (size_t i = f; i <= l; i++) {
        int64_t d = static_cast<int64_t>(i) - static_cast<int64_t>(r);
        // d is the row distance from r. With lo = -1 and hi = -1 a row would need d >= 1 and d <=
        // -1 at once, so nothing remains; Unit::Whole skips the test and keeps the whole
        // partition.
        if (s.unit == Unit::Rows && ((!s.lo_unb && d < -s.lo) || (!s.hi_unb && d > s.hi))) continue;
        frame.push_back(i);
      }
    }
    // For keys 3, 5, 5 and a frame ending at the first 5, the second 5 is added, so tied rows
    // share one running total.
    if (s.peers) {
      // The frame end moves over its peers.
      size_t e = frame.empty() ? r : frame.back();
      while (e + 1 <= l && K(e + 1) == K(e)) frame.push_back(++e);
    }
    Opt v;
    switch (s.kind) {
      case WK_ROW_NUMBER:
        v = static_cast<int64_t>(r - f + 1);
        break;
      // Steps back to the first row with an equal key: keys 3, 5, 5, 7 rank 1, 2, 2, 4.
      case WK_RANK: {
        size_t i = r;
        while (i > f && K(i - 1) == K(r)) i--;
        v = static_cast<int64_t>(i - f + 1);
        break;
      }
      // Counts key changes instead of rows, so the same 3, 5, 5, 7 give 1, 2, 2, 3.
      case WK_DENSE_RANK: {
        int64_t d = 1;
        for (size_t i = f + 1; i <= r; i++)
          if (K(i) != K(i - 1)) d++;
        v = d;
        break;
      }
      case WK_NTILE: {
        // The first rem buckets take one extra row. Ten rows in three buckets split 4, 3, 3, and
        // position 4 lands in bucket 2 because the running end goes 4, 7. With more buckets than
        // rows q is 0 and each row has a bucket to itself.
        int64_t n = static_cast<int64_t>(l - f + 1), b = s.buckets, q = n / b, rem = n % b;
        int64_t pos = static_cast<int64_t>(r - f), at = 0;
        for (int64_t k = 1; k <= b; k++) {
          at += q + (k <= rem ? 1 : 0);
          if (pos < at) {
            v = k;
            break;
          }
        }
        break;
      }
      case WK_LAG:
      case WK_LEAD: {
        int64_t at = static_cast<int64_t>(r) + (s.kind == WK_LEAD ? s.lag : -s.lag);
        // The default applies only outside the partition; a NULL x found inside it is returned as
        // NULL.
        v = (at >= static_cast<int64_t>(f) && at <= static_cast<int64_t>(l)) ? X(static_cast<size_t>(at)) : s.dflt;
        break;
      }
      case WK_FIRST_VALUE:
        if (!frame.empty()) v = X(frame.front());
        break;
      case WK_LAST_VALUE:
        if (!frame.empty()) v = X(frame.back());
        break;
      // Aggregates skip NULL arguments. When nothing is left COUNT gives 0, while SUM, MAX and MIN
      // stay NULL.
      default: {
        std::vector<int64_t> xs;
        for (size_t i : frame)
          if (X(i)) xs.push_back(*X(i));
        if (s.distinct) {
          std::sort(xs.begin(), xs.end());
          xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        }
        std::string a = s.aggr;
        if (a == "COUNT") v = static_cast<int64_t>(xs.size());
        else if (!xs.empty() && a == "SUM") {
          int64_t t = 0;
          for (int64_t x : xs) t += x;
          v = t;
        } else if (!xs.empty() && a == "MAX") {
          v = *std::max_element(xs.begin(), xs.end());
        } else if (!xs.empty() && a == "MIN") {
          v = *std::min_element(xs.begin(), xs.end());
        }
      }
    }
    return {v};
  }

  void check_against_reference(const std::vector<Fn>& fns, int dir, bool with_parti, unsigned seed) {
    std::mt19937 rng(seed);
    Rows in;
    // Between 20 and 79 rows. Few distinct values for p (0 to 3) and k (0 to 9) make ties
    // frequent, and p, k and x are sometimes NULL; id stays unique.
    int n = 20 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; i++)
      in.push_back({rng() % 8 == 0 ? N : I(static_cast<int32_t>(rng() % 4)),
                    rng() % 7 == 0 ? N : I(static_cast<int32_t>(rng() % 10)),
                    rng() % 6 == 0 ? N : I(static_cast<int32_t>(rng() % 50) - 10), I(i)});
    RowsScan src(ctx_, &in, 4);
    Window* w = window(&src, fns, dir, with_parti);
    char* ws = workspace();
    w->init(ws);
    Rows out = drain(w, ws);
    w->stop(ws);
    w->clean(ws);
    ASSERT_EQ(out.size(), in.size());
    int fc = static_cast<int>(fns.size());
    // Sorted by partition (nulls last) then key in its direction.
    std::set<int32_t> ids;
    for (size_t r = 0; r < out.size(); r++) {
      ids.insert(as_int(out[r][fc + 3]));
      if (r > 0 && with_parti) {
        Opt a = num(out[r - 1][fc]), b = num(out[r][fc]);
        ASSERT_TRUE(a == b || (a && (!b || *a < *b))) << "partition order at " << r;
      }
      for (int j = 0; j < fc; j++) {
        // Computed from out, not in: ROWS frames and row numbers depend on the order the operator
        // chose among tied rows.
        Opt want = reference(out, fc, r, fns[static_cast<size_t>(j)], dir, with_parti)[0];
        EXPECT_EQ(value_of(fns[static_cast<size_t>(j)], out[r][j]), want) << "seed " << seed << " fn " << j << " row " << r;
      }
    }
    // Together with the equal row counts, as many distinct ids as input rows means that no row was
    // lost or returned twice.
    EXPECT_EQ(ids.size(), in.size());
  }
};

TEST_F(WindowTest, FunctionsMatchANaiveFramePerRow) {
  std::vector<Fn> fns = {
      {WK_ROW_NUMBER},
      {WK_RANK},
      {WK_DENSE_RANK},
      {.kind = WK_NTILE, .buckets = 3},
      {.kind = WK_NTILE, .buckets = 7},
      {.kind = WK_LAG, .lag = 2, .dflt = 0},
      {.kind = WK_LEAD},
      {.kind = WK_FIRST_VALUE, .unit = Unit::Rows, .lo = 1, .hi = 1},
      {.kind = WK_LAST_VALUE, .unit = Unit::Rows, .lo = 2, .hi = -1},
      // Default frame of an aggregate with ORDER BY: up to the current row,
      // extended over its peers.
      {.kind = WK_AGGR, .aggr = "SUM", .unit = Unit::Rows, .lo_unb = true, .hi = 0, .peers = true},
      {.kind = WK_AGGR, .aggr = "SUM", .unit = Unit::Rows, .lo_unb = true, .hi = 0},
      {.kind = WK_AGGR, .aggr = "COUNT", .unit = Unit::Rows, .lo = 2, .hi = 0},
      // ROWS 1 FOLLOWING .. 1 PRECEDING: always empty.
      {.kind = WK_AGGR, .aggr = "COUNT", .unit = Unit::Rows, .lo = -1, .hi = -1},
      {.kind = WK_AGGR, .aggr = "MAX", .unit = Unit::Rows, .lo = -1, .hi_unb = true},
      {.kind = WK_AGGR, .aggr = "COUNT", .distinct = true},
      {.kind = WK_AGGR, .aggr = "SUM", .unit = Unit::Range, .lo = 1, .hi = 1},
      {.kind = WK_AGGR, .aggr = "MIN", .unit = Unit::Range, .lo = 0, .hi = 2},
      {.kind = WK_AGGR, .aggr = "COUNT", .unit = Unit::Range, .lo = 3, .hi = 0},
  };
  // Seeds 8 to 43 in steps of 7 go with ascending keys, 7 to 42 with descending ones. Runs with
  // and without a partition share seeds, so they see the same rows.
  for (int dir : {1, -1})
    for (bool parti : {true, false})
      for (unsigned seed = 1; seed <= 6; seed++) check_against_reference(fns, dir, parti, seed * 7 + (dir > 0));
}

// get_rows_offset must turn a typed value into a 32-bit row count or raise. The NULL integer and
// the negative number have error codes of their own; a fraction, a value past 2147483647 or a
// CHAR, even one that reads as a number, raises WINDOW_FRAME. The whole DOUBLE 3.0 is accepted as
// 3.
TEST_F(WindowTest, OffsetsAreCheckedAsRowCounts) {
  double half = 1.5, whole = 3.0;
  float big = 3e9f;
  int64_t huge = 3000000000LL, neg = -1;
  int32_t three = 3;
  struct Case {
    TypeID type;
    QVVar v;
    int32_t want_err;
    int32_t want;
  } cases[] = {
      {TYPE_INTEGER, {}, err::WINDOW_5259, 0},
      {TYPE_BIGINT, {}, err::WINDOW_FRAME, 0},
      {TYPE_BIGINT, {}, err::WINDOW_5258, 0},
      {TYPE_DOUBLE, {}, err::WINDOW_FRAME, 0},
      {TYPE_DOUBLE, {}, 0, 3},
      {TYPE_FLOAT, {}, err::WINDOW_FRAME, 0},
      {TYPE_INTEGER, {}, 0, 3},
      {TYPE_CHAR, {}, err::WINDOW_FRAME, 0},
  };
  var_set(&cases[1].v, huge);
  var_set(&cases[2].v, neg);
  var_set(&cases[3].v, half);
  var_set(&cases[4].v, whole);
  var_set(&cases[5].v, big);
  var_set(&cases[6].v, three);
  var_set_view(&cases[7].v, "3", 1);
  for (auto& c : cases) {
    int32_t got = -1;
    EXPECT_EQ(raised([&] { got = get_rows_offset(c.type, &c.v); }), c.want_err) << c.type;
    if (!c.want_err) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(WindowTest, SmallCasesAndErrors) {
  // NTILE(5) over 3 rows; RANGE 1 PRECEDING .. 1 FOLLOWING over a descending
  // key 4, 2, 1 frames {4}, {2, 1}, {2, 1}.
  Rows in = {{I(0), I(2), I(20), I(0)}, {I(0), I(4), I(40), I(1)}, {I(0), I(1), I(10), I(2)}};
  curr_thd()->ws_counter = 0;
  auto* src = new_scan<RowsScan>(ctx_, &in, 4);
  Window* w = window(src,
                     {{.kind = WK_NTILE, .buckets = 5},
                      {.kind = WK_AGGR, .aggr = "SUM", .unit = Unit::Range, .lo = 1, .hi = 1}},
                     -1);
  char* ws = workspace();
  w->init(ws);
  Rows out = drain(w, ws);
  ASSERT_EQ(out.size(), 3u);
  // Sorted descending, the keys 4, 2, 1 carry x 40, 20, 10. Key 4 has no neighbour within 1 and
  // sums to 40; keys 2 and 1 reach each other, so both rows sum to 30.
  int64_t want_sum[] = {40, 30, 30};
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(num(out[r][0]), r + 1);
    EXPECT_EQ(static_cast<int64_t>(as_double(out[r][1])), want_sum[r]);
  }
  // A begin again computes the same rows.
  EXPECT_EQ(drain(w, ws), out);
  w->stop(ws);
  w->clean(ws);

  // A negative RANGE offset; a kill while frames are computed.
  curr_thd()->ws_counter = 0;
  src = new_scan<RowsScan>(ctx_, &in, 4);
  // With lo = -1 the start expression is the key plus 1 and the end is the key itself, so the
  // start lies beyond the end. The error comes from begin; init still succeeds.
  w = window(src, {{.kind = WK_AGGR, .aggr = "SUM", .unit = Unit::Range, .lo = -1, .hi = 0}}, 1);
  ws = workspace();
  w->init(ws);
  EXPECT_EQ(raised([&] { w->begin(ws); }), err::WINDOW_FRAME);
  w->stop(ws);
  w->clean(ws);
  curr_thd()->ws_counter = 0;
  src = new_scan<RowsScan>(ctx_, &in, 4);
  w = window(src, {{WK_ROW_NUMBER}}, 1);
  ws = workspace();
  w->init(ws);
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { w->begin(ws); }), err::ABORT);
  EXPECT_EQ(curr_thd()->intr_code, 101);
  // Has to be cleared before the plan is used again. The stop after the aborted begin must leave
  // the operator reusable: the drain that follows gets its three rows.
  curr_thd()->intr_code = 0;
  w->stop(ws);
  EXPECT_EQ(drain(w, ws).size(), 3u);
  w->stop(ws);
  w->clean(ws);
}

TEST_F(WindowTest, TwoGroupsKeepTheChildOrder) {
  Rows in;
  // Multiples of 5 have a NULL key, and the others repeat after 11 rows, so rows 1 and 12 both get
  // 7 and test the arrival-order rule.
  for (int i = 0; i < 30; i++) in.push_back({I(i % 3), i % 5 == 0 ? N : I((i * 7) % 11), I(i), I(i)});
  curr_thd()->ws_counter = 0;
  auto* src = new_scan<RowsScan>(ctx_, &in, 4);
  Window* a = window(src, {{WK_ROW_NUMBER}}, 1, false);
  Window* b = window(src, {{WK_ROW_NUMBER}, {WK_RANK}}, -1, true);
  auto* g = static_cast<WindGrp*>(mc_alloc0(ctx_, sizeof(WindGrp) * 2));
  // The two helper plans are never run; they only supply one ready-built group each, copied
  // together with the pointers inside it.
  g[0] = a->grps[0];
  g[1] = b->grps[0];
  Window* w = new_scan<Window>(ctx_, src, 4, a->in_exprs, 2, g, uint16_t{0}, uint8_t{0});
  char* ws = workspace();
  w->init(ws);
  Rows out = drain(w, ws);
  ASSERT_EQ(out.size(), in.size());
  // Key order of each group, ties by arrival.
  auto key = [&](size_t i) { return in[i][1] ? std::optional<int32_t>(as_int(in[i][1])) : std::nullopt; };
  for (size_t r = 0; r < out.size(); r++) {
    // One function of the first group and two of the second come first, so p, k, x, id sit in
    // columns 3 to 6. An id equal to r shows that the output is back in the child's order, which
    // lets in[r] stand for row r below.
    EXPECT_EQ(as_int(out[r][6]), static_cast<int32_t>(r));
    int64_t before = 1, before_p = 1, rank = 1;
    for (size_t i = 0; i < in.size(); i++) {
      auto ki = key(i), kr = key(r);
      bool less_asc = ki && (!kr || *ki < *kr);
      bool eq = ki == kr;
      if (less_asc || (eq && i < r)) before++;
      if (as_int(in[i][0]) != as_int(in[r][0])) continue;
      bool less_desc = kr && (!ki || *ki > *kr);  // descending: NULLs first
      if (less_desc || (eq && i < r)) before_p++;
      if (less_desc) rank++;
    }
    EXPECT_EQ(num(out[r][0]), before) << r;
    EXPECT_EQ(num(out[r][1]), before_p) << r;
    EXPECT_EQ(num(out[r][2]), rank) << r;
  }
  w->stop(ws);
  w->clean(ws);
  // An empty input: begin true, no rows.
  Rows none;
  curr_thd()->ws_counter = 0;
  auto* empty = new_scan<RowsScan>(ctx_, &none, 4);
  Window* e = window(empty, {{WK_ROW_NUMBER}}, 1);
  char* ws2 = workspace();
  e->init(ws2);
  EXPECT_TRUE(e->begin(ws2));
  EXPECT_FALSE(e->next(ws2));
  e->stop(ws2);
  e->clean(ws2);
}

// Sort keys of every shape: CHAR keys shorter and longer than 8 bytes with
// shared prefixes, NULLs first and last, ascending and descending, and a
// third key deciding ties of the first two.
TEST_F(WindowTest, OrdersByKeysOfEveryLength) {
  std::mt19937 rng(7);
  // The words crowd around eight bytes: abcdefgh is a prefix of abcdefghi, and abcdefgz differs
  // from abcdefgh only in the eighth byte.
  const char* words[] = {"", "a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghij", "abcdefgz", "b",
                         "abcdefghijklmnop"};
  Rows in;
  for (int i = 0; i < 400; i++)
    in.push_back({rng() % 9 == 0 ? N : S(words[rng() % 10]), rng() % 7 == 0 ? N : S(words[rng() % 10]),
                  rng() % 8 == 0 ? N : I(static_cast<int32_t>(rng() % 5)), I(i)});
  curr_thd()->ws_counter = 0;
  auto* src = new_scan<RowsScan>(ctx_, &in, 4);
  Eval** cols = columns(src, {TYPE_CHAR, TYPE_CHAR, TYPE_INTEGER, TYPE_INTEGER});
  auto* g = static_cast<WindGrp*>(mc_alloc0(ctx_, sizeof(WindGrp)));
  g->expr_num = 3;
  // Four column nodes, but expr_num is 3: id stays out of the sort, so it can reveal how ties were
  // settled.
  g->exprs = cols;
  g->key_num = 3;
  g->keys = static_cast<CmpItem*>(mc_alloc0(ctx_, sizeof(CmpItem) * 3));
  // s1 ascending, NULLs last; s2 descending, NULLs first; n ascending.
  g->keys[0] = CmpItem{&g->keys[1], 1, 1, TYPE_CHAR, sys_dtypes[TYPE_CHAR]->compare, 0};
  g->keys[1] = CmpItem{&g->keys[2], 2, -1, TYPE_CHAR, sys_dtypes[TYPE_CHAR]->compare, 1};
  g->keys[2] = CmpItem{nullptr, 3, 1, TYPE_INTEGER, sys_dtypes[TYPE_INTEGER]->compare, 0};
  g->fun_num = 1;
  g->funs = static_cast<WindFun*>(mc_alloc0(ctx_, sizeof(WindFun)));
  g->funs[0].kind = WK_ROW_NUMBER;
  g->funs[0].first_order_col = 1;
  g->funs[0].start_off = -WIND_UNBOUNDED;
  g->funs[0].end_off = WIND_UNBOUNDED;
  auto* w = new_scan<Window>(ctx_, src, 4, columns(src, {TYPE_CHAR, TYPE_CHAR, TYPE_INTEGER, TYPE_INTEGER}), 1, g,
                             uint16_t{0}, uint8_t{0});
  char* ws = workspace();
  w->init(ws);
  Rows out = drain(w, ws);
  // The model: NULL placed by its key's null order, values by bytes (no
  // trailing blanks here), ties in arrival order.
  auto cmp_val = [](const Val& a, const Val& b, bool desc, bool nulls_first) {
    // NULL placement is settled before desc is looked at, so nulls_first is not reversed for a
    // descending key.
    if (!a || !b) return !a && !b ? 0 : (!a == nulls_first ? -1 : 1);
    int r = *a < *b ? -1 : *a > *b ? 1 : 0;
    return desc ? -r : r;
  };
  Rows want = in;
  // A stable sort keeps the arrival order of rows that are equal in the three keys; since ids are
  // compared row by row, the operator has to keep it as well.
  std::stable_sort(want.begin(), want.end(), [&](const std::vector<Val>& a, const std::vector<Val>& b) {
    int r = cmp_val(a[0], b[0], false, false);
    if (!r) r = cmp_val(a[1], b[1], true, true);
    if (!r) {
      auto n = [](const Val& v) { return v ? std::optional<int32_t>(as_int(v)) : std::nullopt; };
      auto x = n(a[2]), y = n(b[2]);
      r = x == y ? 0 : !x ? 1 : !y ? -1 : *x < *y ? -1 : 1;
    }
    return r < 0;
  });
  ASSERT_EQ(out.size(), want.size());
  for (size_t r = 0; r < out.size(); r++) {
    EXPECT_EQ(num(out[r][0]), static_cast<int64_t>(r + 1));
    EXPECT_EQ(out[r][4], want[r][3]) << r;
  }
  w->stop(ws);
  w->clean(ws);
}
}  // namespace
