// Sublinks (subqueries inside expressions) against a naive evaluation, and
// the subquery operator of FROM.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "server/err_no.h"
#include "tests/exec/op_rows.h"
#include "tests/support/cells.h"

namespace {

using Set = std::vector<Val>;

// Each value becomes a one-column row, with order, duplicates and NULLs kept, so {2, 2, 3} gives
// three rows.
Rows rows_of(const Set& s) {
  Rows r;
  for (const Val& v : s) r.push_back({v});
  return r;
}

// A NULL on either side returns UNKNOWN before as_int is reached, so as_int sees present values
// here. The bool of a comparison turns into 1 or 0, which naive_quant and HashLinkTest::naive
// compare with EV_TRUE and EV_FALSE.
int8_t naive_cmp(int op, const Val& l, const Val& r) {
  if (!l || !r) return EV_UNKNOWN;
  int a = as_int(l), b = as_int(r);
  switch (op) {
    case ROP_EQ: return a == b;
    case ROP_GT: return a > b;
    case ROP_LT: return a < b;
    case ROP_GE: return a >= b;
    case ROP_LE: return a <= b;
    case ROP_NE: return a != b;
  }
  return 0;
}

// ANY: TRUE on any TRUE, else UNKNOWN on any UNKNOWN; ALL the dual.
int8_t naive_quant(bool all, int op, const Val& l, const Set& s) {
  // The starting value is also the answer over an empty set: ALL gives TRUE and ANY gives FALSE,
  // even for a NULL left value, because the loop then compares nothing.
  int8_t res = all ? EV_TRUE : EV_FALSE;
  for (const Val& v : s) {
    int8_t c = naive_cmp(op, l, v);
    // A deciding outcome returns at once and so overrides an UNKNOWN seen earlier. For 3 = ANY
    // (NULL, 3) the first row sets res to UNKNOWN, and the second returns TRUE.
    if (c == (all ? EV_FALSE : EV_TRUE)) return c;
    if (c == EV_UNKNOWN) res = EV_UNKNOWN;
  }
  return res;
}

// The planner's choice of mode for an uncorrelated ANY / ALL.
int quant_mode(bool all, int op) {
  // An ordering comparison needs one extreme of the set: 4 > ANY (2, 5) holds because 4 exceeds
  // the minimum 2, while 4 > ALL (2, 5) fails against the maximum 5. = ANY and <> ALL are IN and
  // NOT IN, which a hash lookup can answer; = ALL and <> ANY have modes of their own.
  switch (op) {
    case ROP_EQ: return all ? SLM_ALL_EQ : SLM_HASH;
    case ROP_GT: case ROP_GE: return all ? SLM_MAX : SLM_MIN;
    case ROP_LT: case ROP_LE: return all ? SLM_MIN : SLM_MAX;
    default: return all ? SLM_HASH : SLM_ANY_NE;
  }
}

// Fixture that builds sublinks over in-memory rows and reads back their three-valued result.
// HashLinkTest derives from it as well, for int_cmps and for the restored memory limit.
class SublinkTest : public OpTest {
 protected:
  void TearDown() override {
    // Some tests lower the global limit to 1. Without this step the tests run after them in the
    // same process would inherit it.
    g_max_hash_mem = saved_mem_;
    OpTest::TearDown();
  }

  Eval* int_const(const Val& v) {
    // An empty `v` leaves the zero-initialised variable as it is, and that is how the tests make a
    // NULL constant.
    QVVar c{};
    if (v) c = cells::of<int32_t>(as_int(v));
    return make_const_node(ctx_, &c, TYPE_INTEGER);
  }
  // The array comes from the memory context, so callers do not free it. All n columns get the
  // integer comparison, which means it fits integer columns alone.
  static CmpFn* int_cmps(MemCtx* ctx, int n) {
    auto** c = static_cast<CmpFn*>(mc_alloc(ctx, sizeof(CmpFn) * n));
    for (int i = 0; i < n; i++) c[i] = sys_dtypes[TYPE_INTEGER]->compare;
    return c;
  }

  // A sublink over the one-column rows `sub`, left value `left` (none for
  // kinds without a left side).
  struct Node {
    // The node owns the scan, while the sublink is given a raw pointer to it, so a Node has to
    // live as long as its sublink is evaluated. Returning a Node by value is fine: moving the
    // unique_ptr leaves the scan at the same address.
    std::unique_ptr<RowsScan> sub;
    SubLk* s;
  };
  // `left` has two levels of absence. std::nullopt means the kind has no left side, so ln is 0; an
  // optional that holds N means there is a left side and its value is NULL.
  Node node(const Rows* sub, int kind, int op, std::optional<Val> left, bool correlated, int mode, int cols = 1) {
    Node n;
    n.sub = std::make_unique<RowsScan>(ctx_, sub, cols);
    Eval** l = nullptr;
    int ln = left ? 1 : 0;
    if (left) {
      l = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
      l[0] = int_const(*left);
    }
    n.s = make_sublink(ctx_, kind, op, l, columns(n.sub.get(), std::vector<TypeID>(cols, TYPE_INTEGER)),
                       int_cmps(ctx_, cols), ln, cols, n.sub.get(), correlated, 0, mode);
    // A scalar sublink yields the subquery's own integer; the other kinds yield a truth value.
    n.s->type = kind == SUBLK_EXPR ? TYPE_INTEGER : TYPE_BOOL;
    return n;
  }

  // The Boolean (or -2 for NULL) of one evaluation.
  static int eval_bool(SubLk* s, char* ws) {
    QVVar r{};
    compute_expr(s, &r, ws);
    // The byte is read as signed so that an outcome stored as -1 comes out as -1, distinct from
    // the -2 used for an absent value. It is copied out before the variable is released.
    int out = var_present(&r) ? static_cast<int8_t>(r.data.bytes[0]) : -2;
    var_release(&r);
    return out;
  }

  // Initialised when the fixture is constructed, before a test body can change the limit.
  int32_t saved_mem_ = g_max_hash_mem;
};

TEST_F(SublinkTest, QuantifiedComparisonsMatchANaiveEvaluation) {
  // The sets cover the empty set, a lone NULL, NULL among values, duplicates, and an extreme value
  // in the middle, so a minimum or maximum taken from the first or last row would show up.
  const std::vector<Set> sets = {{},        {I(2)},        {I(2), I(3)},       {I(2), N},       {N},
                                 {I(2), I(2), I(3)}, {I(1), I(5), I(3)}, {I(3), N, I(1)}, {I(4), I(4)}};
  const std::vector<Val> lefts = {N, I(1), I(2), I(3), I(4), I(5), I(6)};
  for (const Set& set : sets) {
    Rows rows = rows_of(set);
    for (bool all : {false, true}) {
      // The loop walks the operator codes as integers, so it needs the six comparisons to lie in
      // one unbroken run that starts at ROP_EQ and ends at ROP_NE.
      for (int op = ROP_EQ; op <= ROP_NE; op++) {
        for (const Val& l : lefts) {
          int8_t want = naive_quant(all, op, l, set);
          for (bool correlated : {false, true}) {
            // The counter goes back to 0 before the nodes are built, and workspace() is called
            // once they exist. The other tests here keep the same order.
            curr_thd()->ws_counter = 0;
            Node n = node(&rows, all ? SUBLK_ALL : SUBLK_ANY, op, l, correlated,
                          correlated ? SLM_PLAIN : quant_mode(all, op));
            char* ws = workspace();
            SCOPED_TRACE(::testing::Message() << "set size " << set.size() << (all ? " ALL" : " ANY") << " op " << op
                                              << " left " << (l ? as_int(l) : -99) << " corr " << correlated);
            EXPECT_EQ(eval_bool(n.s, ws), want);
            // The second evaluation uses the same workspace, so it checks that state left by the
            // first one gives the same answer.
            EXPECT_EQ(eval_bool(n.s, ws), want);
            // Uncorrelated: the subquery ran once for both evaluations.
            EXPECT_EQ(n.sub->begins, correlated ? 2 : 1);
          }
        }
      }
    }
  }
}

TEST_F(SublinkTest, ExistenceAndSingleRowKinds) {
  const Rows empty, one = {{I(2)}}, two = {{I(2)}, {I(3)}};
  // Errors are shifted by 1000 to share one int table with the outcomes, which run from -2 to 2. A
  // value of 1000 or more is expected as an error, and subtracting 1000 gives back its code.
  const int T = 1, F = 0, NUL = -2, E960 = 1000 + err::SUBQRY_VALUES, E892 = 1000 + err::SUBQRY_ROWS;
  struct Case {
    int kind;
    int op;
    std::optional<Val> left;
    int want[3];       // uncorrelated over empty, one, two rows
    int want_corr[3];  // correlated
  };
  // The two columns of expectations differ on purpose. Over two rows SUBLK_ROW_CMP expects an
  // error uncorrelated but TRUE for 1 < 2 correlated, and over no rows UNKNOWN against FALSE.
  // SUBLK_EXPR raises a different error in each form, and SUBLK_UNIQUE raises one in the
  // uncorrelated form alone.
  const Case cases[] = {
      {SUBLK_EXISTS, ROP_NONE, std::nullopt, {F, T, T}, {F, T, T}},
      {SUBLK_NOT_EXISTS, ROP_NONE, std::nullopt, {T, F, F}, {T, F, F}},
      {SUBLK_ONE_ROW, ROP_NONE, std::nullopt, {F, T, E960}, {F, T, E960}},
      {SUBLK_SINGLE_CMP, ROP_EQ, I(2), {F, T, E960}, {F, T, E960}},
      {SUBLK_SINGLE_CMP, ROP_EQ, N, {F, EV_UNKNOWN, E960}, {F, EV_UNKNOWN, E960}},
      {SUBLK_ROW_CMP, ROP_LT, I(1), {EV_UNKNOWN, T, E892}, {F, T, T}},
      {SUBLK_EXPR, ROP_NONE, std::nullopt, {NUL, 2, E892}, {NUL, 2, E960}},
      {SUBLK_UNIQUE, ROP_NONE, std::nullopt, {T, T, E892}, {T, T, F}},
  };
  const Rows* sets[] = {&empty, &one, &two};
  for (const Case& c : cases) {
    for (int i = 0; i < 3; i++) {
      for (bool corr : {false, true}) {
        curr_thd()->ws_counter = 0;
        Node n = node(sets[i], c.kind, c.op, c.left, corr, !corr && c.kind == SUBLK_SINGLE_CMP ? SLM_ONE : SLM_PLAIN);
        char* ws = workspace();
        int want = corr ? c.want_corr[i] : c.want[i];
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " rows " << i << " corr " << corr);
        if (want >= 1000) {
          EXPECT_EQ(raised([&] { eval_bool(n.s, ws); }), want - 1000);
          continue;
        }
        int got;
        // eval_bool would read just the first byte of the value, so the scalar kind is read as a
        // whole integer.
        if (c.kind == SUBLK_EXPR) {
          QVVar r{};
          compute_expr(n.s, &r, ws);
          got = var_present(&r) ? int_at(static_cast<const char*>(var_bytes(&r))) : NUL;
          var_release(&r);
        } else {
          got = eval_bool(n.s, ws);
        }
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST_F(SublinkTest, ScalarOverNoRowsGivesZeroWhenAsked) {
  const Rows empty;
  for (bool corr : {false, true}) {
    curr_thd()->ws_counter = 0;
    Node n = node(&empty, SUBLK_EXPR, ROP_NONE, std::nullopt, corr, SLM_PLAIN);
    n.s->zero_if_empty = 1;
    char* ws = workspace();
    QVVar r{};
    compute_expr(n.s, &r, ws);
    // This has to stop the test on failure, since the checks below read the length and contents of
    // the value.
    ASSERT_TRUE(var_present(&r));
    // The zero is an 8-byte integer, although node() typed the sublink as TYPE_INTEGER and its
    // constants are built from int32_t. That is why the next check reads data.i8.
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(r.data.i8, 0);
  }
}

// IN over more rows than the memory context keeps: past max_hash_mem the
// statement fails with 1040, and a later execution works.
TEST_F(SublinkTest, LargeInTablesAndTheMemoryLimit) {
  Rows big;
  // 10,000 of the 70,000 rows are NULL. The others hold even numbers up to 139998, so no odd value
  // is stored, while 4 is stored by i = 2.
  for (int i = 0; i < 70000; i++) big.push_back({i % 7 == 3 ? N : I(i * 2)});
  g_max_hash_mem = 1;
  curr_thd()->ws_counter = 0;
  Node n = node(&big, SUBLK_ANY, ROP_EQ, I(4), false, SLM_HASH);
  char* ws = workspace();
  EXPECT_EQ(raised([&] { eval_bool(n.s, ws); }), err::SGA_MEM_FULL);

  g_max_hash_mem = 32;
  struct Case {
    int kind;
    int op;
    Val left;
    int want;
  };
  // 3 is odd: not stored, and NULL rows make IN UNKNOWN and NOT IN UNKNOWN.
  const Case cases[] = {{SUBLK_ANY, ROP_EQ, I(4), EV_TRUE},     {SUBLK_ANY, ROP_EQ, I(3), EV_UNKNOWN},
                        {SUBLK_ALL, ROP_NE, I(4), EV_FALSE},    {SUBLK_ALL, ROP_NE, I(3), EV_UNKNOWN},
                        {SUBLK_ANY, ROP_EQ, N, EV_UNKNOWN},     {SUBLK_ALL, ROP_NE, N, EV_UNKNOWN}};
  // A match settles the result despite the NULL rows: 4 makes IN TRUE and NOT IN FALSE. The raised
  // limit is in force before these fresh nodes are evaluated.
  for (const Case& c : cases) {
    curr_thd()->ws_counter = 0;
    Node m = node(&big, c.kind, c.op, c.left, false, SLM_HASH);
    char* ws2 = workspace();
    EXPECT_EQ(eval_bool(m.s, ws2), c.want);
  }
}

// NULL NOT IN a set of non-NULL rows is UNKNOWN whatever chain its hash
// picks: NOT over it must not turn into TRUE.
TEST_F(SublinkTest, NullLeftValueIsUnknownAgainstAnyStoredRow) {
  const Rows set = {{I(1)}, {I(2)}};
  for (int kind : {SUBLK_ANY, SUBLK_ALL}) {
    curr_thd()->ws_counter = 0;
    Node n = node(&set, kind, kind == SUBLK_ANY ? ROP_EQ : ROP_NE, N, false, SLM_HASH);
    Eval* neg = make_bool_not(ctx_, n.s);
    char* ws = workspace();
    // A filter passes rows on TRUE alone. If the NULL lookup met an empty chain and reported
    // FALSE, NOT would turn that into TRUE and the row would pass.
    EXPECT_FALSE(check_filter(neg, ws));
    // The filter check cannot tell UNKNOWN from TRUE, as NOT rejects both, so the raw outcome is
    // checked too.
    EXPECT_EQ(eval_bool(n.s, ws), EV_UNKNOWN);
  }
}

// Correlated lookups through a table of all subquery rows (mode 7) and the
// memo of TRUE outcomes (mode 8), against per-row evaluation.
TEST_F(SublinkTest, CorrelatedTableAndMemoMatchPerRowEvaluation) {
  // Rows (k, v); correlation by k.
  const Rows sub = {{I(1), I(10)}, {I(1), I(11)}, {I(2), I(20)}, {N, I(30)}, {I(3), N}};
  // Key 4 has no rows. The NULL key must find none either, not even the row whose own k is NULL.
  const std::vector<Val> keys = {I(1), I(2), I(3), I(4), N};
  struct Case {
    int kind;
    int op;
    bool left;
    int want[5];  // per key; 1000 + error
  };
  const int E960 = 1000 + err::SUBQRY_VALUES;
  // For = ANY with left 11, key 1 finds 10 and 11 and gives 1, key 2 finds 20 and gives 0, and key
  // 3 finds a lone NULL and gives -1. Keys 4 and NULL have no candidates, so ANY gives 0 and ALL
  // gives 1. Only key 1 has two rows, which is what fails SUBLK_ONE_ROW and SUBLK_UNIQUE.
  const Case cases[] = {
      {SUBLK_EXISTS, ROP_NONE, false, {1, 1, 1, 0, 0}},
      {SUBLK_NOT_EXISTS, ROP_NONE, false, {0, 0, 0, 1, 1}},
      {SUBLK_ONE_ROW, ROP_NONE, false, {E960, 1, 1, 0, 0}},
      {SUBLK_ANY, ROP_EQ, true, {1, 0, -1, 0, 0}},   // left 11
      {SUBLK_ALL, ROP_NE, true, {0, 1, -1, 1, 1}},   // left 11
      {SUBLK_UNIQUE, ROP_NONE, false, {0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < keys.size(); k++) {
      curr_thd()->ws_counter = 0;
      Node n = node(&sub, c.kind, c.op, c.left ? std::optional<Val>(I(11)) : std::nullopt, true, SLM_CORR_HASH, 2);
      // The left value is compared with column 1, v. Column 0 holds k, which the correlation key
      // is matched against.
      if (c.left) n.s->col_map[0] = 1;
      n.s->key_num = 1;
      n.s->key_evals = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
      n.s->key_evals[0] = int_const(keys[k]);
      n.s->key_cmps = int_cmps(ctx_, 1);
      char* ws = workspace();
      SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " key " << k);
      if (c.want[k] >= 1000) {
        EXPECT_EQ(raised([&] { eval_bool(n.s, ws); }), c.want[k] - 1000);
        continue;
      }
      EXPECT_EQ(eval_bool(n.s, ws), c.want[k]);
      EXPECT_EQ(eval_bool(n.s, ws), c.want[k]);
      // One begin for two evaluations, although the node is correlated: the rows are read into the
      // table once, and both lookups use it.
      EXPECT_EQ(n.sub->begins, 1);
    }
  }

  // Mode 8: EXISTS with the subquery filtered by a correlation value the
  // test changes between evaluations; TRUE outcomes are remembered.
  curr_thd()->ws_counter = 0;
  Rows one = {{I(5)}};
  Node m = node(&one, SUBLK_EXISTS, ROP_NONE, std::nullopt, true, SLM_MEMO);
  m.s->key_num = 1;
  m.s->key_evals = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
  m.s->key_evals[0] = int_const(I(7));
  m.s->key_cmps = int_cmps(ctx_, 1);
  char* ws = workspace();
  EXPECT_EQ(eval_bool(m.s, ws), 1);
  EXPECT_EQ(eval_bool(m.s, ws), 1);
  // The key is 7 in both evaluations, so the second is answered from the TRUE remembered by the
  // first and the subquery is not begun again.
  EXPECT_EQ(m.sub->begins, 1);
}

TEST_F(SublinkTest, CancelDuringPreparationStopsWithError1) {
  Rows big;
  for (int i = 0; i < 100; i++) big.push_back({I(i)});
  curr_thd()->ws_counter = 0;
  Node n = node(&big, SUBLK_ANY, ROP_EQ, I(4), false, SLM_HASH);
  char* ws = workspace();
  // Set after the node and workspace are ready, so the interruption is met while the sublink reads
  // its rows.
  curr_thd()->intr_code = 101;
  EXPECT_EQ(raised([&] { eval_bool(n.s, ws); }), err::ABORT);
  // Raising the error leaves the code in place, so it has to be cleared by hand before the next
  // evaluation.
  EXPECT_EQ(curr_thd()->intr_code, 101);
  curr_thd()->intr_code = 0;
  // The same node and workspace are used again. A table left half built by the cancelled run must
  // not pass for a finished one; 4 is among the stored values 0 to 99.
  EXPECT_EQ(eval_bool(n.s, ws), 1);
}

// ---- SubQry.

class SubQryTest : public OpTest {};

TEST_F(SubQryTest, StopConditionFilterAndConstantFilter) {
  const Rows in = {{I(1)}, {I(2)}, {I(3)}, {I(1)}, {I(2)}};
  // Builds `column 0 of s < v`. `s` has to be the scan whose current row the condition reads, here
  // the child and not the SubQry.
  auto lt = [&](Scan* s, int v) {
    QVVar c = cells::of<int32_t>(v);
    Eval* k = make_const_node(ctx_, &c, TYPE_INTEGER);
    return make_oper_node(ctx_, get_operator("<", sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]),
                          make_scan_data(ctx_, s, 0, TYPE_INTEGER), k, nullptr);
  };
  struct Case {
    int stop_below;   // stop condition x < n (0: none)
    int filter_below; // filter x < n (0: none)
    size_t want;
  };
  // The stop condition fails on the third row: two rows, though later ones pass.
  const Case cases[] = {{3, 0, 2}, {0, 2, 2}, {0, 0, 5}, {3, 2, 1}};
  // Over 1, 2, 3, 1, 2 a filter x < 2 skips rows and goes on, so it keeps both 1s. With stop
  // condition x < 3 as well, reading ends at the 3 and just the first 1 is left.
  for (const Case& c : cases) {
    curr_thd()->ws_counter = 0;
    RowsScan child(ctx_, &in, 1);
    Eval** t = columns(&child, {TYPE_INTEGER});
    auto* q = new_scan<SubQry>(ctx_, 1, t, static_cast<Scan*>(&child), (Eval*)nullptr, (Eval*)nullptr, uint16_t{0},
                               uint8_t{0});
    // Conditions read the child's row.
    if (c.stop_below) q->stop_cond = lt(&child, c.stop_below);
    if (c.filter_below) q->filter = lt(&child, c.filter_below);
    char* ws = workspace();
    q->init(ws);
    Rows out = drain(q, ws);
    EXPECT_EQ(out.size(), c.want);
    q->stop(ws);
  }
  // A constant filter that is not TRUE never begins the child.
  curr_thd()->ws_counter = 0;
  RowsScan child(ctx_, &in, 1);
  QVVar f = cells::of<uint8_t>(0);
  // The constant filter goes in through the constructor, unlike the per-row conditions, which are
  // assigned to the operator afterwards.
  auto* q = new_scan<SubQry>(ctx_, 1, columns(&child, {TYPE_INTEGER}), static_cast<Scan*>(&child),
                             make_const_node(ctx_, &f, TYPE_BOOL), (Eval*)nullptr, uint16_t{0}, uint8_t{0});
  char* ws = workspace();
  q->init(ws);
  EXPECT_TRUE(drain(q, ws).empty());
  // An empty result could also come from reading and rejecting the rows; zero begins shows that
  // the filter was tested first.
  EXPECT_EQ(child.begins, 0);
}

// A condition reading the operator's own row counter sees the number the
// candidate row would get: ROWNUM < 3 keeps two rows, ROWNUM = 2 none.
TEST_F(SubQryTest, RowCounterNumbersTheRowsPassing) {
  const Rows in = {{I(5)}, {I(6)}, {I(7)}, {I(8)}};
  struct Case {
    const char* op;
    int32_t value;
    size_t want;
  };
  // A row that fails does not use up its number. With ROWNUM = 2 the first candidate would be 1
  // and fails, so the next is 1 again, and no row reaches 2.
  for (const Case& c : {Case{"<", 3, 2}, Case{"=", 2, 0}, Case{"=", 1, 1}, Case{"<=", 9, 4}}) {
    curr_thd()->ws_counter = 0;
    RowsScan child(ctx_, &in, 1);
    auto* q = new_scan<SubQry>(ctx_, 1, columns(&child, {TYPE_INTEGER}), static_cast<Scan*>(&child),
                               (Eval*)nullptr, (Eval*)nullptr, uint16_t{0}, uint8_t{0});
    QVVar v = cells::of<int32_t>(c.value);
    // The filter is attached after construction because its row counter node refers to the
    // operator itself.
    q->filter = make_oper_node(ctx_, get_operator(c.op, sys_dtypes[TYPE_INTEGER], sys_dtypes[TYPE_INTEGER]),
                               make_rownum_node(ctx_, q), make_const_node(ctx_, &v, TYPE_INTEGER), nullptr);
    char* ws = workspace();
    q->init(ws);
    EXPECT_EQ(drain(q, ws).size(), c.want) << "ROWNUM " << c.op << " " << c.value;
    q->stop(ws);
  }
}

}  // namespace

namespace {

// ---- HashLink against a naive evaluation.

struct LinkCase {
  int kind;
  int op;
};

// Runs a HashLink and a nested-loop evaluation over the same rows and compares the outer rows that
// each returns.
class HashLinkTest : public SublinkTest {
 protected:
  // Outer rows (k, x) and inner rows (k, v): keys k = k, compared x op v;
  // `not_in_form`: x NOT IN (v), keyed by x itself.
  Rows run_link(const Rows& outer, const Rows& inner, int kind, int op, bool swapped, bool not_in_form,
                bool* spilled = nullptr) {
    curr_thd()->ws_counter = 0;
    RowsScan o(ctx_, &outer, 2), i(ctx_, &inner, 2);
    // These row counts are invented and do not follow the real input; they steer which side gets
    // stored. They must be set before the HashLink is constructed, because `swapped` is already
    // decided when it is checked right after. An outer of 1 against an inner of 1000 makes the
    // outer the stored side.
    o.result_num = swapped ? 1 : 100;
    i.result_num = swapped ? 1000 : 1;
    auto** left = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
    left[0] = make_scan_data(ctx_, &o, 1, TYPE_INTEGER);
    // In the NOT IN form the compared value x is also the hash key, so both roles share one array.
    Eval** keys = left;
    auto* map = static_cast<int32_t*>(mc_alloc(ctx_, sizeof(int32_t)));
    // Index of the inner column that x is compared with: column 0 holds the set in the NOT IN
    // form, column 1 holds v otherwise.
    map[0] = not_in_form ? 0 : 1;
    if (!not_in_form) {
      keys = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
      keys[0] = make_scan_data(ctx_, &o, 0, TYPE_INTEGER);
    }
    auto* h = new_scan<HashLink>(ctx_, kind, op, static_cast<Scan*>(&o), static_cast<Scan*>(&i), 1, left, map,
                                 (TypeID*)nullptr, int_cmps(ctx_, 1), 1, keys, (Eval*)nullptr, (Eval*)nullptr, 0, 0,
                                 not_in_form && kind == SUBLK_ALL, uint16_t{0}, uint8_t{0});
    EXPECT_EQ(h->swapped, swapped ? 1 : 0);
    char* ws = workspace();
    h->init(ws);
    Rows out = drain(h, ws);
    // Read after the rows are drained, when any spill has happened, and before stop and clean.
    if (spilled) *spilled = h->parti_mode(ws);
    h->stop(ws);
    h->clean(ws);
    // The order of the rows depends on the stored side and on partitioning, so both this result
    // and the naive one are sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

  static Rows naive(const Rows& outer, const Rows& inner, int kind, int op, bool not_in_form) {
    Rows out;
    bool inner_null = false;
    for (const auto& r : inner) inner_null |= !r[0];
    for (const auto& o : outer) {
      bool q;
      if (not_in_form) {
        // Emptiness is tested first, because a NULL left value does qualify over an empty
        // subquery.
        if (inner.empty()) q = true;
        else if (!o[1] || inner_null) q = false;
        else {
          q = true;
          for (const auto& r : inner) q &= as_int(r[0]) != as_int(o[1]);
        }
      } else {
        int cands = 0, trues = 0;
        for (const auto& r : inner) {
          // NULL keys match nothing, not even each other, so such an outer row has no candidates.
          if (!o[0] || !r[0] || as_int(o[0]) != as_int(r[0])) continue;
          cands++;
          trues += naive_cmp(op, o[1], r[1]) == EV_TRUE;
        }
        switch (kind) {
          case SUBLK_EXISTS: q = cands > 0; break;
          case SUBLK_NOT_EXISTS: q = cands == 0; break;
          // UNKNOWN is not counted in `trues`, so one NULL comparison is enough to fail ALL. With
          // no candidates 0 == 0 holds and the row is kept.
          case SUBLK_ALL: q = trues == cands; break;
          case SUBLK_ANY: q = trues > 0; break;
          // Reached for SUBLK_UNIQUE in these tests: an outer row qualifies with at most one
          // candidate.
          default: q = cands <= 1; break;
        }
      }
      if (q) out.push_back(o);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

Rows link_outer() {
  Rows o;
  // Crossed with the five keys this gives 25 rows, with NULL on either side, on both and on
  // neither.
  const Val xs[] = {N, I(1), I(2), I(3), I(5)};
  for (Val k : {N, I(1), I(2), I(3), I(4)})
    for (const Val& x : xs) o.push_back({k, x});
  return o;
}

TEST_F(HashLinkTest, KindsMatchANaiveEvaluationInBothOrientations) {
  const Rows outer = link_outer();
  const std::vector<Rows> inners = {
      {}, {{I(1), I(2)}}, {{I(1), I(2)}, {I(1), I(3)}, {I(2), N}, {N, I(1)}, {I(3), I(5)}, {I(3), I(5)}}};
  const LinkCase cases[] = {{SUBLK_EXISTS, ROP_NONE}, {SUBLK_NOT_EXISTS, ROP_NONE}, {SUBLK_ALL, ROP_GT},
                            {SUBLK_ALL, ROP_EQ},      {SUBLK_ANY, ROP_LE},          {SUBLK_ANY, ROP_EQ},
                            {SUBLK_UNIQUE, ROP_NONE}};
  for (const Rows& inner : inners)
    for (const LinkCase& c : cases)
      for (bool swapped : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " op " << c.op << " inner " << inner.size()
                                          << " swapped " << swapped);
        // In the largest inner set, outer row (1, 3) meets v = 2 and v = 3. ANY <= keeps it
        // because 3 <= 3, and ALL > drops it because 3 > 3 fails. Key 3 has two equal rows, which
        // SUBLK_UNIQUE rejects.
        EXPECT_EQ(run_link(outer, inner, c.kind, c.op, swapped, false), naive(outer, inner, c.kind, c.op, false));
      }
}

// NOT IN: a NULL in the subquery returns nothing; a NULL left value comes
// back only over an empty subquery.
TEST_F(HashLinkTest, NotInFollowsSqlNullRules) {
  const Rows outer = link_outer();
  // Column 0 is the NOT IN set, and column 1 is not used. {1, 3} leaves x = 2 and x = 5 under each
  // of five keys, 10 rows; {1, NULL} leaves none; the empty set returns all 25.
  const std::vector<Rows> inners = {{}, {{I(1), N}, {I(3), N}}, {{I(1), N}, {N, N}}, {{I(2), N}, {I(2), N}}};
  for (const Rows& inner : inners)
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "inner " << inner.size() << " swapped " << swapped);
      EXPECT_EQ(run_link(outer, inner, SUBLK_ALL, ROP_NE, swapped, true), naive(outer, inner, SUBLK_ALL, ROP_NE, true));
    }
}

TEST_F(HashLinkTest, SecondCandidateOfSingleRowKinds) {
  const Rows outer = {{I(1), I(2)}};
  const Rows inner = {{I(1), I(2)}, {I(1), I(2)}};
  // Both inner rows match key 1 and pass 2 = 2. An exact duplicate still counts as a second
  // candidate.
  for (int kind : {SUBLK_ONE_ROW, SUBLK_SINGLE_CMP, SUBLK_ROW_CMP})
    for (bool swapped : {false, true})
      EXPECT_EQ(raised([&] { run_link(outer, inner, kind, ROP_EQ, swapped, false); }), err::SUBQRY_VALUES);
  // Kind 6 counts matches, not passing comparisons: a first match that
  // compares FALSE still makes a second one an error, stored side or not.
  const Rows mixed = {{I(1), I(7)}, {I(1), I(2)}};
  for (bool swapped : {false, true})
    EXPECT_EQ(raised([&] { run_link(outer, mixed, SUBLK_ROW_CMP, ROP_EQ, swapped, false); }), err::SUBQRY_VALUES)
        << "swapped " << swapped;
}

TEST_F(HashLinkTest, SpillsToPartitionsAndStillMatches) {
  g_max_hash_mem = 1;
  init_sga_mgr(64);
  // Saved by hand, because the fixture restores only the hash memory limit.
  int32_t saved_parts = g_hash_parti_num;
  g_hash_parti_num = 4;
  // The existing buffer manager is shut down before one of the size this test wants is started.
  exit_lbuff_mgr();
  init_lbuff_mgr(16);
  Rows outer, inner;
  for (int k = 0; k < 48000; k++) inner.push_back({I(k), I(k % 5)});
  // The step of 97 gives 619 outer rows, which bounds the naive nested loop over 48,000 inner
  // rows. Every eleventh has a NULL key, and keys from 48015 up have no match, so NOT EXISTS has
  // rows to return.
  for (int k = 0; k < 60000; k += 97) outer.push_back({k % 11 == 0 ? N : I(k), I(2)});
  bool spilled = false;
  Rows got = run_link(outer, inner, SUBLK_NOT_EXISTS, ROP_NONE, false, false, &spilled);
  EXPECT_TRUE(spilled);
  EXPECT_EQ(got, naive(outer, inner, SUBLK_NOT_EXISTS, ROP_NONE, false));
  // Each outer x is 2 and the inner v is k % 5, so a key passes when k % 5 is 2: 97 does, while
  // 194 matches but compares 2 with 4.
  got = run_link(outer, inner, SUBLK_ANY, ROP_EQ, false, false, &spilled);
  EXPECT_TRUE(spilled);
  EXPECT_EQ(got, naive(outer, inner, SUBLK_ANY, ROP_EQ, false));
  // Swapped: the outer side is stored and spills.
  got = run_link(inner, outer, SUBLK_EXISTS, ROP_NONE, true, false, &spilled);
  EXPECT_TRUE(spilled);
  EXPECT_EQ(got, naive(inner, outer, SUBLK_EXISTS, ROP_NONE, false));
  g_hash_parti_num = saved_parts;
}

// A HashLink over another one: the upper reads the lower's rows, which it
// hands out in its outer's buffer (or its own before the first row), so
// both orientations of the upper must still return the outer's values.
TEST_F(HashLinkTest, StackedLinksReturnTheOuterRows) {
  const Rows outer = {{I(1), I(1)}, {I(2), I(3)}, {I(3), I(4)}};
  const Rows first = {{I(1), I(0)}, {I(2), I(0)}};
  const Rows second = {{I(2), I(0)}, {I(3), I(0)}};
  for (bool swapped : {false, true}) {
    curr_thd()->ws_counter = 0;
    RowsScan o(ctx_, &outer, 2), a(ctx_, &first, 2), b(ctx_, &second, 2);
    o.result_num = 100;
    a.result_num = 1;
    b.result_num = swapped ? 1000 : 1;
    auto** k1 = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
    k1[0] = make_scan_data(ctx_, &o, 0, TYPE_INTEGER);
    auto* map = static_cast<int32_t*>(mc_alloc(ctx_, sizeof(int32_t)));
    map[0] = 0;
    auto* lower = new_scan<HashLink>(ctx_, SUBLK_EXISTS, ROP_NONE, static_cast<Scan*>(&o), static_cast<Scan*>(&a), 1,
                                     k1, map, (TypeID*)nullptr, int_cmps(ctx_, 1), 1, k1, (Eval*)nullptr,
                                     (Eval*)nullptr, 0, 0, false, uint16_t{0}, uint8_t{0});
    // Set before the upper link is built, since it is the upper's outer estimate: 1 against 1000
    // swaps it, 1 against 1 does not.
    lower->result_num = 1;
    auto** k2 = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
    // The upper key reads column 0 through the lower link and not through `o`, so it depends on
    // the row the lower hands out.
    k2[0] = make_scan_data(ctx_, lower, 0, TYPE_INTEGER);
    auto* upper = new_scan<HashLink>(ctx_, SUBLK_EXISTS, ROP_NONE, static_cast<Scan*>(lower),
                                     static_cast<Scan*>(&b), 1, k2, map, (TypeID*)nullptr, int_cmps(ctx_, 1), 1, k2,
                                     (Eval*)nullptr, (Eval*)nullptr, 0, 0, false, uint16_t{0}, uint8_t{0});
    EXPECT_EQ(upper->swapped, swapped ? 1 : 0);
    char* ws = workspace();
    upper->init(ws);
    Rows got = drain(upper, ws);
    upper->stop(ws);
    upper->clean(ws);
    // The lower link keeps keys 1 and 2, and the upper keeps 2 and 3, so key 2 remains. Its second
    // value 3 shows that the outer's row came back, as the inner rows hold 0 there.
    EXPECT_EQ(got, (Rows{{I(2), I(3)}})) << "swapped " << swapped;
  }
}

// Rows compared by = and <>: a pair that differs decides even after a NULL
// pair; only when none differs does the NULL make the answer unknown.
TEST_F(HashLinkTest, RowEqualityLooksPastANullPair) {
  struct Case {
    Val x, y, v, w;
    bool eq_any, ne_all;  // (x, y) IN (v, w), (x, y) NOT IN (v, w)
  };
  // (3, 1) against (NULL, 3): the first pair is unknown, but 1 and 3 differ, so IN is FALSE and
  // NOT IN returns the row. (3, 3) against (NULL, 3) has no differing pair, stays unknown, and
  // neither form returns it.
  const Case cases[] = {
      {I(3), I(1), N, I(3), false, true},   {I(3), I(3), N, I(3), false, false},
      {N, I(1), I(2), I(3), false, true},   {I(2), I(3), I(2), I(3), true, false},
      {I(2), N, I(2), N, false, false},     {I(2), I(3), I(2), I(4), false, true},
  };
  for (const Case& c : cases)
    for (bool swapped : {false, true})
      for (bool all : {false, true}) {
        curr_thd()->ws_counter = 0;
        // Column 0 is the key, 1 on both sides, so there is exactly one candidate and the result
        // rests on the two compared pairs.
        const Rows outer = {{I(1), c.x, c.y}};
        const Rows inner = {{I(1), c.v, c.w}};
        RowsScan o(ctx_, &outer, 3), i(ctx_, &inner, 3);
        o.result_num = swapped ? 1 : 100;
        i.result_num = swapped ? 1000 : 1;
        auto** left = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*) * 2));
        left[0] = make_scan_data(ctx_, &o, 1, TYPE_INTEGER);
        left[1] = make_scan_data(ctx_, &o, 2, TYPE_INTEGER);
        auto** keys = static_cast<Eval**>(mc_alloc(ctx_, sizeof(Eval*)));
        keys[0] = make_scan_data(ctx_, &o, 0, TYPE_INTEGER);
        auto* map = static_cast<int32_t*>(mc_alloc(ctx_, sizeof(int32_t) * 2));
        // x is compared with v in column 1 and y with w in column 2; column 0 is left to the key.
        map[0] = 1;
        map[1] = 2;
        auto* h = new_scan<HashLink>(ctx_, all ? SUBLK_ALL : SUBLK_ANY, all ? ROP_NE : ROP_EQ, static_cast<Scan*>(&o),
                                     static_cast<Scan*>(&i), 2, left, map, (TypeID*)nullptr, int_cmps(ctx_, 2), 1,
                                     keys, (Eval*)nullptr, (Eval*)nullptr, 0, 0, false, uint16_t{0}, uint8_t{0});
        char* ws = workspace();
        h->init(ws);
        Rows got = drain(h, ws);
        h->stop(ws);
        h->clean(ws);
        bool want = all ? c.ne_all : c.eq_any;
        // There is one outer row, so the count alone says whether it was kept.
        EXPECT_EQ(got.size(), want ? 1u : 0u)
            << (all ? "NOT IN" : "IN") << " case " << (&c - cases) << " swapped " << swapped;
      }
}

}  // namespace
