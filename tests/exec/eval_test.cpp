// Evaluation nodes and the evaluator: values copied into nodes, IN lists
// with NULL items, the tree walker's rule per kind, three-valued logic with
// its short cuts, CASE, LEAST ties, parameters, stored-routine calls, ROWID,
// column reads of operators whose row is absent, and attributes and VARRAY
// elements of stored (packed) object values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "types/conv_table.h"
#include "types/decimal.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/udt_pack.h"
#include "types/value_obj.h"

namespace {

using cells::raised;

// Each test gets a fresh fixture and so a fresh thread context in thd_. The helpers build nodes in
// curr_mem() and do not free them one by one; only value cells are released by hand.
class EvalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A function-local static runs its initializer once per process, so the type, conversion,
    // operator and method tables are not filled again when the suite is set up a second time, as
    // under --gtest_repeat.
    static bool done = [] {
      qvtest::start_lock_runtime();
      init_dtype_tab();
      init_converts_map();
      init_buildin_ops();
      init_buildin_mthds();
      return true;
    }();
    (void)done;
  }
  MemCtx* mem() { return curr_mem(); }
  Eval* i4(int32_t v) {
    QVVar c = cells::of<int32_t>(v);
    return make_const_node(mem(), &c, TYPE_INTEGER);
  }
  // A null value pointer makes the constant an absent cell that still carries its type.
  Eval* null_of(TypeID t) { return make_const_node(mem(), nullptr, t); }
  // A negative b stands for SQL NULL, an absent cell; 0 and 1 become a present one-byte value.
  Eval* boolean(int8_t b) {
    if (b < 0) return null_of(TYPE_BOOL);
    QVVar c = cells::of<uint8_t>(static_cast<uint8_t>(b));
    return make_const_node(mem(), &c, TYPE_BOOL);
  }
  // A node that raises 534 whenever it is computed.
  Eval* poison() { return make_param_node(mem(), TYPE_BOOL, nullptr, -1); }
  // "T", "F", "U" (present unknown) or "NULL".
  std::string truth(Eval* e) {
    QVVar r{};
    compute_expr(e, &r, nullptr);
    // Unknown has two forms that must stay apart: a cell that is not present prints "NULL", while
    // a present cell whose byte is neither 0 nor 1 prints "U". AND, OR, NOT and the IN nodes are
    // expected to answer with the second form.
    std::string s = !var_present(&r) ? "NULL" : r.data.bytes[0] == 1 ? "T" : r.data.bytes[0] == 0 ? "F" : "U";
    var_release(&r);
    return s;
  }
  qvtest::ThdScope thd_;
};

// Eight bytes is the edge between the two layouts: "12345678" stays inside the cell, and with one
// more byte "123456789" needs VAR_OUTLINE.
TEST_F(EvalTest, ConstantsAreCopiedInlineUpToEightBytes) {
  struct Case {
    std::string text;
    bool out_of_line;
  };
  for (const Case& c : {Case{"12345678", false}, Case{"123456789", true}}) {
    QVVar src = cells::text(c.text);
    auto* n = static_cast<ConstEval*>(make_const_node(mem(), &src, TYPE_CHAR));
    var_release(&src);  // the node keeps its own copy
    EXPECT_EQ((n->value.len & VAR_OUTLINE) != 0, c.out_of_line) << c.text;
    EXPECT_EQ(cells::str(n->value), c.text);
    // Releasing a cell must not free the node's bytes, so the constant's cell may not carry
    // CAP_OWNED, whether the value is inline or out of line.
    EXPECT_EQ(n->value.cap & CAP_OWNED, 0u);
  }
  EXPECT_FALSE(var_present(&static_cast<ConstEval*>(null_of(TYPE_CHAR))->value));
}

// NULL items are not stored; they leave only the has_null flag. For (1, NULL, 2) that means two
// stored items and the flag set, and for (NULL, NULL) no items at all but still the flag.
TEST_F(EvalTest, InListKeepsItsValuesAndRemembersNull) {
  struct Case {
    std::vector<QVVar> items;
    int stored;
    bool has_null;
  };
  std::vector<Case> cases = {
      {{cells::of<int32_t>(1), cells::absent(), cells::of<int32_t>(2)}, 2, true},
      {{cells::absent(), cells::absent()}, 0, true},
      {{cells::of<int32_t>(7)}, 1, false},
  };
  for (const Case& c : cases) {
    auto* n = static_cast<InNode*>(make_in(mem(), i4(0), c.items.data(), static_cast<int>(c.items.size()), false));
    int stored = 0;
    // The items hang in chains off a bucket array, so counting them means walking every bucket to
    // the end of its chain. The tested value 0 plays no part, because the node is never computed
    // here.
    for (int b = 0; b < n->bucket_num; b++)
      for (InItem* it = n->buckets[b]; it; it = it->next) stored++;
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(n->has_null != 0, c.has_null);
  }
}

// A match settles the answer even when the list holds a NULL, so 1 IN (1, NULL) is true. Without a
// match a NULL item makes the result unknown: 3 NOT IN (1, NULL) is "U", since the negation of
// unknown is unknown. A NULL on the left is unknown against each of these lists.
TEST_F(EvalTest, InListThreeValuedResults) {
  struct Case {
    const char* what;
    Eval* tested;
    std::vector<QVVar> items;
    bool not_in;
    const char* expect;
  };
  // These cells hold four-byte values or nothing, so copying them into several item vectors shares
  // no buffer and none needs a release.
  QVVar one = cells::of<int32_t>(1), two = cells::of<int32_t>(2), null = cells::absent();
  std::vector<Case> cases = {
      {"NULL IN (1, 2)", null_of(TYPE_INTEGER), {one, two}, false, "U"},
      {"NULL NOT IN (1, 2)", null_of(TYPE_INTEGER), {one, two}, true, "U"},
      {"NULL IN (1, NULL)", null_of(TYPE_INTEGER), {one, null}, false, "U"},
      {"NULL NOT IN (1, NULL)", null_of(TYPE_INTEGER), {one, null}, true, "U"},
      {"3 IN (1, NULL)", i4(3), {one, null}, false, "U"},
      {"3 NOT IN (1, NULL)", i4(3), {one, null}, true, "U"},
      {"1 IN (1, NULL)", i4(1), {one, null}, false, "T"},
      {"1 NOT IN (1, NULL)", i4(1), {one, null}, true, "F"},
      {"2 IN (1, 2)", i4(2), {one, two}, false, "T"},
      {"2 NOT IN (1, 2)", i4(2), {one, two}, true, "F"},
      {"3 NOT IN (1, 2)", i4(3), {one, two}, true, "T"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(truth(make_in(mem(), c.tested, c.items.data(), static_cast<int>(c.items.size()), c.not_in)), c.expect)
        << c.what;
}

// One pair of unequal columns makes a row comparison false whatever the NULLs beside it: (NULL, 2)
// against (1, 3) fails on 2 <> 3 and gives "F", but against (1, 2) it stays unknown. A later row
// that matches still wins over an earlier unknown one, as in (1, 2) IN ((NULL, 2), (1, 2)).
TEST_F(EvalTest, RowInListThreeValuedResults) {
  struct Case {
    const char* what;
    std::vector<int> left;                // -1 for NULL
    std::vector<std::vector<int>> rows;  // -1 for NULL
    bool not_in;
    const char* expect;
  };
  std::vector<Case> cases = {
      {"(1, 2) IN ((1, 2))", {1, 2}, {{1, 2}}, false, "T"},
      {"(1, 2) IN ((1, 3), (2, 2))", {1, 2}, {{1, 3}, {2, 2}}, false, "F"},
      {"(1, 2) NOT IN ((1, 3))", {1, 2}, {{1, 3}}, true, "T"},
      {"(NULL, 2) IN ((1, 2))", {-1, 2}, {{1, 2}}, false, "U"},
      {"(NULL, 2) IN ((1, 3))", {-1, 2}, {{1, 3}}, false, "F"},
      {"(NULL, 2) NOT IN ((1, 2))", {-1, 2}, {{1, 2}}, true, "U"},
      {"(1, 2) IN ((NULL, 2), (1, 2))", {1, 2}, {{-1, 2}, {1, 2}}, false, "T"},
      {"(1, 2) NOT IN ((NULL, 2), (1, 2))", {1, 2}, {{-1, 2}, {1, 2}}, true, "F"},
      {"(1, 2) NOT IN ((NULL, 3))", {1, 2}, {{-1, 3}}, true, "T"},
  };
  // Since any negative number turns into NULL here, the table can hold only values from 0 up.
  auto cell = [&](int v) { return v < 0 ? null_of(TYPE_INTEGER) : i4(v); };
  for (const Case& c : cases) {
    std::vector<Eval*> left;
    for (int v : c.left) left.push_back(cell(v));
    std::vector<std::vector<Eval*>> rows;
    std::vector<Eval**> lists;
    for (const auto& r : c.rows) {
      rows.emplace_back();
      for (int v : r) rows.back().push_back(cell(v));
    }
    // The row pointers are taken only after all rows are filled, because push_back may move a
    // row's elements and leave an earlier data() pointer dangling.
    for (auto& r : rows) lists.push_back(r.data());
    Eval* n = make_vin(mem(), left.data(), static_cast<int>(left.size()), lists.data(), static_cast<int>(lists.size()),
                       c.not_in);
    EXPECT_EQ(truth(n), c.expect) << c.what;
  }
}

// Records the nodes the walker shows the callback.
int8_t record_node(Eval* e, void* a, void*) {
  static_cast<std::vector<Eval*>*>(a)->push_back(e);
  // -1 means "no answer yet" and lets the walk go on, so the vector ends up with the visited nodes
  // in visiting order.
  return -1;
}

// Constants directly under AND or NOT are shown to the callback, but an argument of a routine call
// is shown only if it is itself a call: x is missing from the f(g(x)) list and present under NOT.
// A cast is passed over silently while its operand is still walked.
TEST_F(EvalTest, WalkerShowsCallsAndOperatorsButNotTheirLeavesOrCasts) {
  Eval* x = i4(1);
  Eval* gargs[] = {x};
  // The trees are only walked and never computed, so zeroed methods are enough.
  Method g{}, f{};
  Eval* g_call = make_funcall_node(mem(), &g, gargs, 1, 0);
  Eval* fargs[] = {g_call};
  Eval* f_call = make_funcall_node(mem(), &f, fargs, 1, 0);
  Eval* cast = make_cast_node(mem(), f_call, TYPE_INTEGER, TYPE_BIGINT, -1);
  struct Case {
    const char* what;
    Eval* tree;
    std::vector<Eval*> seen;
  };
  Eval* a = i4(1);
  Eval* b = i4(2);
  Eval* and_node = make_bool_and(mem(), a, b);
  std::vector<Case> cases = {
      {"f(g(x))", f_call, {f_call, g_call}},
      {"CAST(f(g(x)))", cast, {f_call, g_call}},
      {"a AND b", and_node, {and_node, a, b}},
      {"NOT CAST(x)", make_bool_not(mem(), make_cast_node(mem(), x, TYPE_INTEGER, TYPE_BIGINT, -1)), {}},
      {"null tree", nullptr, {}},
  };
  // The NOT node is created inside the table's initializer, so its expected list can be filled in
  // only once the table exists.
  cases[3].seen = {cases[3].tree, x};
  for (const Case& c : cases) {
    std::vector<Eval*> seen;
    EXPECT_EQ(traver_check_eval(c.tree, record_node, &seen, nullptr), -1) << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
  }
  // An answer ends the walk at once.
  auto stop_at_b = [](Eval* e, void* a, void*) -> int8_t { return e == a ? 1 : -1; };
  // The callback sees the AND node, then a, then b, and answers 1 at b; the walker hands that
  // answer back to its caller in place of -1.
  EXPECT_EQ(traver_check_eval(and_node, stop_at_b, b, nullptr), 1);
}

// The type comes from the pseudo-column code alone; no table is given.
TEST_F(EvalTest, PseudoColumnTypes) {
  EXPECT_EQ(make_field_val(mem(), nullptr, PC_ROWID, 0, 0)->type, TYPE_ROWID);
  EXPECT_EQ(make_field_val(mem(), nullptr, PC_ROWPOS, 0, 0)->type, TYPE_BIGINT);
}

// The left operand is computed first and can settle the result: false for AND, true for OR. An
// unknown left operand settles nothing, so the right one is still needed: NULL AND F is false, but
// NULL AND T is unknown.
TEST_F(EvalTest, AndOrNotAreThreeValuedAndShortCut) {
  struct Case {
    const char* what;
    Eval* tree;
    const char* expect;
  };
  // Building the table computes nothing, so poison() can sit in a tree harmlessly; it raises only
  // if the evaluator reaches it.
  std::vector<Case> cases = {
      {"F AND (raises)", make_bool_and(mem(), boolean(0), poison()), "F"},
      {"T OR (raises)", make_bool_or(mem(), boolean(1), poison()), "T"},
      {"NULL AND F", make_bool_and(mem(), boolean(-1), boolean(0)), "F"},
      {"NULL AND T", make_bool_and(mem(), boolean(-1), boolean(1)), "U"},
      {"T AND T", make_bool_and(mem(), boolean(1), boolean(1)), "T"},
      {"NULL OR T", make_bool_or(mem(), boolean(-1), boolean(1)), "T"},
      {"NULL OR F", make_bool_or(mem(), boolean(-1), boolean(0)), "U"},
      {"F OR F", make_bool_or(mem(), boolean(0), boolean(0)), "F"},
      {"NOT (NULL AND T)", make_bool_not(mem(), make_bool_and(mem(), boolean(-1), boolean(1))), "U"},
      {"NOT F", make_bool_not(mem(), boolean(0)), "T"},
  };
  for (const Case& c : cases) EXPECT_EQ(truth(c.tree), c.expect) << c.what;
  // The counterpart of the short cut: with a true left operand AND must compute the right one, and
  // the error proves that it did.
  EXPECT_EQ(raised([&] { truth(make_bool_and(mem(), boolean(1), poison())); }), err::PARAM_NO_NOT_GIVEN);
}

// Comparisons and ranges of a column of the current stored row with
// constants are made on the row's bytes in place; each answers what the
// routine answers through value cells (the same node with its form
// cleared), in a value and in a filter, NULLs and padded NUMERIC bytes
// included. Another shape keeps the call.
TEST_F(EvalTest, ColumnComparisonsWithConstantsAnswerAsTheirRoutines) {
  // With stored_len 0 the cell holds just the trimmed bytes, as a constant does; a larger
  // stored_len includes zero bytes from the cleared buffer b. The caller releases the cell.
  auto numeric = [](const char* text, int stored_len) {
    uint8_t b[DEC_MAX_LEN] = {};
    EXPECT_EQ(str2numeric(text, static_cast<int>(strlen(text)), b, -1), 0);
    QVVar v{};
    // Stored padded with zeros past the value's bytes, as a column keeps it.
    var_write(&v, b, static_cast<uint32_t>(stored_len > 0 ? stored_len : numeric_trim_len(b)));
    return v;
  };
  // A column node filled in by hand: the zeroed block leaves every field other than the tag, type
  // and column number at zero. Its value comes from the thread's cur_srow when the node is
  // computed.
  auto col = [&](int column, TypeID type) {
    auto* f = static_cast<FieldVal*>(mc_alloc0(mem(), sizeof(FieldVal)));
    f->tag = EV_FIELD;
    f->type = type;
    f->column = column;
    return static_cast<Eval*>(f);
  };
  auto num = [&](const char* text) {
    QVVar v = numeric(text, 0);
    Eval* e = make_const_node(mem(), &v, TYPE_NUMERIC);
    var_release(&v);
    return e;
  };
  // Both operands must already have the given type, because the operator is looked up with that
  // type on both sides and no cast is added. The node's form is settled by the time make_oper_node
  // returns.
  auto cmp = [&](const char* op, TType* type, Eval* a, Eval* b) {
    int score = 0;
    Operator* o = find_buildin_operator(op, type, type, &score);
    EXPECT_NE(o, nullptr) << op;
    return make_oper_node(mem(), o, a, b, nullptr);
  };
  // The built-in range routine of that name over three operands of the type.
  auto range = [&](const char* name, TType* type, Eval* v, Eval* lo, Eval* hi) {
    // The two digits in the name say whether the low and the high end belong to the range:
    // BETWEEN10 over 7 and 9 accepts 7, while BETWEEN10 over 1 and 7 refuses it.
    Method* m = nullptr;
    // Method numbers start at 1, so the count itself is a valid number. The name alone is not
    // enough for a match: the argument count and the first argument's type must agree too.
    for (int k = 1; k <= buildin_mthd_count() && !m; k++) {
      Method* c = get_method(k);
      if (strcmp(c->name, name) == 0 && c->argc == 3 && strcmp(c->args->type_name, type->name) == 0) m = c;
    }
    EXPECT_NE(m, nullptr) << name;
    Eval* args[3] = {v, lo, hi};
    return make_funcall_node(mem(), m, args, 3, 0);
  };
  // The row: INTEGER 7, NUMERIC 0.06 stored in 9 bytes, a NULL INTEGER.
  QVVar vals[3] = {cells::of<int32_t>(7), numeric("0.06", 9), QVVar{}};
  int len = 0;
  SRow* row = make_srow(vals, 3, len);
  // The stored row has its own copy of the bytes by now, so the NUMERIC cell can go.
  var_release(&vals[1]);
  Thd& t = thd_.thd();
  // From here on the column nodes read this row.
  t.cur_srow = row;
  Eval *i = col(0, TYPE_INTEGER), *n = col(1, TYPE_NUMERIC), *null_col = col(2, TYPE_INTEGER);
  Eval* past = col(5, TYPE_INTEGER);  // a column the row does not reach reads as NULL
  struct Case {
    const char* what;
    Eval* tree;
    const char* expect;
  };
  // The table covers a constant on the left (8 < i must not be taken as i < 8), both range ends,
  // and NULL in the column, in the constant and in one bound. The NUMERIC rows compare a value
  // stored in 9 bytes with trimmed constants, so padding must not count: n < 0.06 and n in (0.06,
  // 0.07] are both false for 0.06.
  std::vector<Case> cases = {
      {"i < 8", cmp("<", SysTypeI4, i, i4(8)), "T"},
      {"8 < i", cmp("<", SysTypeI4, i4(8), i), "F"},
      {"i >= 7", cmp(">=", SysTypeI4, i, i4(7)), "T"},
      {"i <> 7", cmp("<>", SysTypeI4, i, i4(7)), "F"},
      {"i = NULL", cmp("=", SysTypeI4, i, null_of(TYPE_INTEGER)), "U"},
      {"null_col < 8", cmp("<", SysTypeI4, null_col, i4(8)), "U"},
      {"past < 8", cmp("<", SysTypeI4, past, i4(8)), "U"},
      {"i in [7, 9)", range("BETWEEN10", SysTypeI4, i, i4(7), i4(9)), "T"},
      {"i in (7, 9)", range("BETWEEN00", SysTypeI4, i, i4(7), i4(9)), "F"},
      {"i in [1, 7]", range("BETWEEN11", SysTypeI4, i, i4(1), i4(7)), "T"},
      {"i in [1, 7)", range("BETWEEN10", SysTypeI4, i, i4(1), i4(7)), "F"},
      {"i in [1, NULL]", range("BETWEEN11", SysTypeI4, i, i4(1), null_of(TYPE_INTEGER)), "U"},
      {"null_col in [1, 9]", range("BETWEEN11", SysTypeI4, null_col, i4(1), i4(9)), "U"},
      {"n in [0.05, 0.07]", range("BETWEEN11", SysTypeNum, n, num("0.05"), num("0.07")), "T"},
      {"n in (0.06, 0.07]", range("BETWEEN01", SysTypeNum, n, num("0.06"), num("0.07")), "F"},
      {"n < 0.06", cmp("<", SysTypeNum, n, num("0.06")), "F"},
      {"n >= 0.060", cmp(">=", SysTypeNum, n, num("0.060")), "T"},
      {"n = 0.06", cmp("=", SysTypeNum, n, num("0.06")), "T"},
  };
  // Clearing the form sends the same node down the routine call. The form is put back afterwards
  // because the tree is used again, by check_filter.
  auto through_cells = [&](Eval* e) {
    const CmpForm** form =
        e->tag == EV_OPER ? &static_cast<OperNode*>(e)->form : &static_cast<FunCall*>(e)->form;
    const CmpForm* kept = *form;
    *form = nullptr;
    std::string r = truth(e);
    *form = kept;
    return r;
  };
  for (const Case& c : cases) {
    const CmpForm* form =
        c.tree->tag == EV_OPER ? static_cast<OperNode*>(c.tree)->form : static_cast<FunCall*>(c.tree)->form;
    // Without this check a node that never got a form would take the routine path both times, and
    // the comparison of the two paths would prove nothing.
    EXPECT_NE(form, nullptr) << c.what;
    EXPECT_EQ(truth(c.tree), c.expect) << c.what;
    EXPECT_EQ(through_cells(c.tree), c.expect) << c.what;
    // A filter lets a row through only on true, so the "U" rows of the table must be refused just
    // like the "F" ones.
    EXPECT_EQ(check_filter(c.tree, nullptr), std::string(c.expect) == "T") << c.what;
  }
  // In a filter's AND and OR: an unknown operand never passes, a false one
  // settles AND without the other operand.
  Eval* unknown = cmp("<", SysTypeI4, null_col, i4(8));
  // With i = 7, "yes" is true and "no" is false; "unknown" compares the NULL column. Together with
  // poison() they show which operands the filter really looks at.
  Eval* yes = cmp("<", SysTypeI4, i, i4(8));
  Eval* no = cmp(">", SysTypeI4, i, i4(8));
  EXPECT_FALSE(check_filter(make_bool_and(mem(), unknown, yes), nullptr));
  EXPECT_TRUE(check_filter(make_bool_or(mem(), unknown, yes), nullptr));
  EXPECT_FALSE(check_filter(make_bool_and(mem(), no, poison()), nullptr));
  EXPECT_TRUE(check_filter(make_bool_and(mem(), yes, make_bool_not(mem(), no)), nullptr));
  EXPECT_EQ(raised([&] { check_filter(make_bool_and(mem(), yes, poison()), nullptr); }), err::PARAM_NO_NOT_GIVEN);

  // Two columns, or a character column, keep the routine call.
  EXPECT_EQ(static_cast<OperNode*>(cmp("<", SysTypeI4, i, i))->form, nullptr);
  // The constant's value does not matter: the form is refused for the character column, before
  // anything is computed.
  Eval* text = make_const_node(mem(), nullptr, TYPE_CHAR);
  EXPECT_EQ(static_cast<OperNode*>(cmp("<", SysTypeChar, col(0, TYPE_CHAR), text))->form, nullptr);
  // Without a stored current row (a row being inserted) the routine answers.
  t.cur_srow = nullptr;
  // "yes" still carries its form and was true a moment ago; with no stored row the column reads as
  // NULL, so the comparison is unknown.
  EXPECT_EQ(truth(yes), "U");
}

TEST_F(EvalTest, IsNullOfAnEmptyStringFollowsTheSetting) {
  QVVar empty{};
  // Present with a length of zero: an empty string, not a NULL.
  empty.len = VAR_PRESENT;
  Eval* n = make_isnul(mem(), make_const_node(mem(), &empty, TYPE_CHAR));
  EXPECT_EQ(truth(n), "F");
  // The same node changes its answer, so the setting is read when the node is computed, not when
  // it is built. It is global and must be switched back before other tests run.
  g_empty_str_as_null = true;
  EXPECT_EQ(truth(n), "T");
  g_empty_str_as_null = false;
  EXPECT_EQ(truth(make_notnul(mem(), null_of(TYPE_CHAR))), "F");
}

TEST_F(EvalTest, CaseSkipsAnUnknownBranch) {
  // The branches form a linked list through their first member, so the last one has to be built
  // first. The first branch's condition is NULL and is skipped; the second is true and gives 2, so
  // the ELSE value 3 is not used.
  WhenNode second{nullptr, boolean(1), i4(2)};
  WhenNode first{&second, boolean(-1), i4(1)};
  QVVar r{};
  compute_expr(make_case_node(mem(), &first, i4(3)), &r, nullptr);
  EXPECT_EQ(cells::get<int32_t>(r), 2);
  // This condition is a present unknown rather than an absent cell, and it must be skipped as
  // well. With no ELSE the result is NULL, which has to replace the 2 still held in r.
  WhenNode unknown{nullptr, make_bool_and(mem(), boolean(-1), boolean(1)), i4(1)};
  compute_expr(make_case_node(mem(), &unknown, nullptr), &r, nullptr);
  EXPECT_FALSE(var_present(&r));
}

// Orders by the first byte only, so equal values can be told apart.
int first_byte_cmp(const void* a, int, const void* b, int) {
  // The lengths are ignored, so each argument needs at least one byte.
  return static_cast<const char*>(a)[0] - static_cast<const char*>(b)[0];
}

// "1b" and "1c" are equal to the comparison, so only keeping the earlier argument gives "1b"; an
// implementation that replaced on ties would return "1c". GREATEST is tested the same way with
// "3b" and "3c".
TEST_F(EvalTest, LeastAndGreatestKeepTheEarlierOfTies) {
  auto text = [&](const char* s) {
    QVVar c = cells::bytes_cell(s);
    return make_const_node(mem(), &c, TYPE_CHAR);
  };
  struct Case {
    bool least;
    std::vector<const char*> args;
    const char* expect;
  };
  for (const Case& c : {Case{true, {"2a", "1b", "1c"}, "1b"}, Case{false, {"1a", "3b", "3c", "2d"}, "3b"},
                        Case{true, {"5a"}, "5a"}}) {
    std::vector<Eval*> args;
    for (const char* a : c.args) args.push_back(text(a));
    Eval* n = c.least ? make_least(mem(), TYPE_CHAR, first_byte_cmp, args.data(), static_cast<int>(args.size()))
                      : make_greatest(mem(), TYPE_CHAR, first_byte_cmp, args.data(), static_cast<int>(args.size()));
    QVVar r{};
    compute_expr(n, &r, nullptr);
    EXPECT_EQ(cells::str(r), c.expect);
    var_release(&r);
  }
}

TEST_F(EvalTest, ParametersByNameOrNumber) {
  // The second parameter has no name and a NULL value, so it can be reached only by number.
  // Numbers count from 0: number 1 finds it, and number 2, just past the end, reads as NULL
  // without an error.
  StmtParam params[] = {{TYPE_INTEGER, "A", cells::of<int32_t>(5)}, {TYPE_INTEGER, nullptr, cells::absent()}};
  Thd& t = thd_.thd();
  t.params = params;
  t.param_num = 2;
  struct Case {
    const char* name;
    int number;
    TypeID type;
    int err;
    const char* expect;  // decimal text of the value, or "NULL"
  };
  // A name decides before the number does: "a" finds the parameter "A" although 7 is out of range.
  // An unknown name and a negative number raise different errors.
  std::vector<Case> cases = {
      {"A", -1, TYPE_INTEGER, 0, "5"},
      {"a", 7, TYPE_BIGINT, 0, "5"},  // names fold case; converted to the node's type
      {nullptr, 1, TYPE_INTEGER, 0, "NULL"},
      {nullptr, 2, TYPE_INTEGER, 0, "NULL"},
      {"B", -1, TYPE_INTEGER, err::PARAM_NOT_GIVEN, ""},
      {nullptr, -1, TYPE_INTEGER, err::PARAM_NO_NOT_GIVEN, ""},
  };
  bool caps = g_cata_caps;
  // Folding "a" to "A" depends on this global setting, so it is forced on for the loop and put
  // back after it.
  g_cata_caps = true;
  for (const Case& c : cases) {
    QVVar r{};
    Eval* n = make_param_node(mem(), c.type, c.name, c.number);
    int e = raised([&] { compute_expr(n, &r, nullptr); });
    EXPECT_EQ(e, c.err) << (c.name ? c.name : "#") << c.number;
    if (!e) {
      std::string got = !var_present(&r) ? "NULL"
                        : c.type == TYPE_BIGINT ? std::to_string(cells::get<int64_t>(r))
                                                : std::to_string(cells::get<int32_t>(r));
      EXPECT_EQ(got, c.expect) << (c.name ? c.name : "#") << c.number;
    }
    var_release(&r);
  }
  g_cata_caps = caps;
  // The message counts from 1, so number -1 is reported as 0. This reads the text of the last
  // error raised, so the failing nameless case must stay the last failing one in the table.
  EXPECT_NE(std::string(thd_.thd().err_text).find("参数(序号=0)未传入"), std::string::npos);
  // The array lives on this test's stack, so the thread must let go of it before the test returns.
  t.params = nullptr;
  t.param_num = 0;
}

// The value is two 8-byte words, the row position and then the second row id, and it is too long
// to sit inside the cell.
TEST_F(EvalTest, RowidIsSixteenBytesInTheResultsOwnBuffer) {
  Thd& t = thd_.thd();
  t.cur_rowpos = 0x0000000700010002;
  t.cur_rowid2 = 42;
  Eval* n = make_field_val(mem(), nullptr, PC_ROWID, 0, 0);
  // A fresh cell, and one whose buffer is too small.
  QVVar fresh{}, small{};
  // Eight bytes cannot hold the sixteen-byte result, so the evaluator has to replace this buffer;
  // its capacity ends at 32, while the fresh cell gets exactly 16.
  small.buf = static_cast<char*>(mc_alloc(mem(), 8));
  small.cap = 8;
  for (QVVar* r : {&fresh, &small}) {
    compute_expr(n, r, nullptr);
    ASSERT_EQ(var_len(r), 16u);
    EXPECT_TRUE(r->len & VAR_OUTLINE);
    // The result points at the cell's own buffer and not into the thread, so later changes of the
    // current row cannot alter it.
    EXPECT_EQ(r->data.ptr, r->buf);
    int64_t words[2];
    memcpy(words, r->buf, 16);
    EXPECT_EQ(words[0], t.cur_rowpos);
    EXPECT_EQ(words[1], 42);
  }
  EXPECT_EQ(var_cap(&fresh), 16u);
  EXPECT_EQ(var_cap(&small), 32u);
  var_release(&fresh);
  var_release(&small);
}

// A stored routine runtime with one invalid routine and one that reads the
// current row slots it finds and changes them.
struct FakeRoutines {
  // The callbacks are lambdas without captures, so what they share with the test has to be static.
  static inline bool valid = false;
  static inline SRow* seen_row = nullptr;
  // Installing is kept apart from the constructor, which leaves an empty runtime, so that a test
  // can first see what a call does with no runtime at all.
  static void install() {
    g_routine_calls.valid = [](Procedure*) { return valid; };
    g_routine_calls.name = [](Procedure*) { return "F1"; };
    g_routine_calls.package = [](Procedure*) -> const char* { return nullptr; };
    g_routine_calls.member_count = [](TType*) { return 2; };
    // The routine notes the row it was given and then spoils the thread's row slots on purpose, so
    // the test can tell whether the evaluator restores them.
    g_routine_calls.call = [](Procedure*, QVVar* r, int) {
      seen_row = curr_thd()->cur_srow;
      curr_thd()->cur_srow = nullptr;
      curr_thd()->cur_rowpos = -7;
      var_set<int32_t>(r, 9);
    };
  }
  // The runtime the program registered goes aside for the test and comes back.
  FakeRoutines() : saved_(g_routine_calls) { g_routine_calls = RoutineCalls{}; }
  ~FakeRoutines() { g_routine_calls = saved_; }
  RoutineCalls saved_;
};

TEST_F(EvalTest, StoredRoutinesCheckValidityAndLeaveTheCurrentRowAlone) {
  FakeRoutines fake;
  // Just a non-null handle: the callbacks above ignore the pointer, so it need not point at a real
  // routine.
  auto* proc = reinterpret_cast<Procedure*>(&fake);
  Eval* args[] = {i4(1)};
  Eval* call = make_funcall_node(mem(), proc, args, 1, 1);
  // Room on the thread's value stack for the call to work in; a call that fails must leave
  // value_top at 0 again.
  QVVar stack[4]{};
  Thd& t = thd_.thd();
  t.value_stack = stack;
  EXPECT_EQ(raised([&] {
              QVVar r{};
              compute_expr(call, &r, nullptr);
            }),
            err::NO_SUPPORT)
      << "without a runtime the call raises 245";
  FakeRoutines::install();
  QVVar r{};
  EXPECT_EQ(raised([&] { compute_expr(call, &r, nullptr); }), err::PROC_INVALID);
  EXPECT_NE(std::string(t.err_text).find("过程函数F1不可用"), std::string::npos);
  EXPECT_EQ(t.value_top, 0);

  TType otype{};
  otype.type_id = TYPE_UDT_FIRST;
  Eval* ctor = make_constructor(mem(), &otype, proc, 0, nullptr, 0);
  // Puts a value in the cell first, so that NULL afterwards shows the constructor node wrote its
  // result rather than left the cell alone.
  var_set<int32_t>(&r, 3);
  compute_expr(ctor, &r, nullptr);
  EXPECT_FALSE(var_present(&r)) << "an invalid constructor yields NULL";

  FakeRoutines::valid = true;
  // Serves only as a recognizable address. The call's one argument is a constant, so nothing reads
  // it as a row.
  SRow* row = reinterpret_cast<SRow*>(stack);
  t.cur_srow = row;
  t.cur_rowpos = 11;
  compute_expr(call, &r, nullptr);
  EXPECT_EQ(cells::get<int32_t>(r), 9);
  EXPECT_EQ(FakeRoutines::seen_row, row);
  EXPECT_EQ(t.cur_srow, row) << "the routine's changes to the row slots are undone";
  EXPECT_EQ(t.cur_rowpos, 11);
  t.cur_srow = nullptr;
  t.value_stack = nullptr;
}

// An operator with no overrides and its region.
class NoRows : public Scan {
 public:
  // The last argument is the size of the operator's region in the workspace; new_scan moves the
  // thread's ws_counter on by it, which puts b right behind a.
  explicit NoRows(MemCtx*, int cols) : Scan(900, nullptr, cols, sizeof(ScanWksp)) {}
};

TEST_F(EvalTest, OperatorBaseDefaultsAndAbsentRows) {
  Thd& t = thd_.thd();
  // The counter belongs to the thread, so its old value is kept and put back once the offsets are
  // checked.
  int32_t saved = t.ws_counter;
  t.ws_counter = 0;
  NoRows* a = new_scan<NoRows>(mem(), 2);
  NoRows* b = new_scan<NoRows>(mem(), 2);
  EXPECT_EQ(a->wksp_off, 0);
  EXPECT_EQ(b->wksp_off, static_cast<int32_t>(sizeof(ScanWksp)));
  t.ws_counter = 0;
  EXPECT_EQ(new_scan<NoRows>(mem(), 1)->wksp_off, 0) << "each plan's offsets start at 0";
  t.ws_counter = saved;

  // One zeroed region each for a and b. Zeroes also mean "never begun": out_row is null, and
  // column reads give NULL.
  std::vector<char> ws(2 * sizeof(ScanWksp), 0);
  XVector<EjeNode> ejes{};
  EXPECT_FALSE(a->begin(ws.data()));
  EXPECT_FALSE(a->marked(ws.data()));
  EXPECT_FALSE(a->is_tab_scan());
  // An operator without a parallel form refuses to run as ejectors.
  int err = 0;
  try {
    a->run(ws.data(), 0, 0, 1, 0, PE{}, 6, 0, nullptr, ejes, nullptr, 1);
  } catch (const QVEx& e) {
    err = e.err_no;
  }
  EXPECT_EQ(err, err::NO_SUPPORT);
  // The refusal must come before any ejector node is added.
  EXPECT_EQ(ejes.count, 0);

  QVVar out[2] = {cells::of<int32_t>(4), cells::of<int32_t>(5)};
  Eval* col = make_scan_data(mem(), a, 1, TYPE_INTEGER);
  QVVar r{};
  compute_expr(col, &r, ws.data());
  EXPECT_FALSE(var_present(&r)) << "never begun";
  a->region(ws.data())->out_row = out;
  compute_expr(col, &r, ws.data());
  EXPECT_EQ(cells::get<int32_t>(r), 5);
  // The flag wins over out_row, which still points at valid cells.
  a->region(ws.data())->null_row = 1;
  compute_expr(col, &r, ws.data());
  EXPECT_FALSE(var_present(&r)) << "null-row flag";
  // The row number is kept in 64 bits but ROWNUM is read as a 32-bit INTEGER: 0x100000003 leaves 3
  // in the low half. The null-row flag is still set and does not affect it.
  a->region(ws.data())->row_num = 0x100000003;
  compute_expr(make_rownum_node(mem(), a), &r, ws.data());
  EXPECT_EQ(cells::get<int32_t>(r), 3);
}

// A stored column value: the packed bytes of obj in a constant node.
Eval* packed_const(MemCtx* m, const void* obj) {
  const auto* o = static_cast<const PlsObj*>(obj);
  // pack_udt_data gets no size, so the buffer must be sized by get_udt_len for the same object.
  std::vector<uint8_t> bytes(get_udt_len(o));
  pack_udt_data(o, bytes.data());
  QVVar c{};
  var_write(&c, bytes.data(), static_cast<uint32_t>(bytes.size()));
  Eval* e = make_const_node(m, &c, TYPE_BINARY);
  var_release(&c);
  return e;
}

// Makes a cell refer to an object in memory: its 8 bytes are the pointer, and VAR_OBJECT marks
// them as such. The cap word is not touched, so the cell takes no ownership.
void put_object(QVVar* c, void* obj) {
  c->len = 8 | VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT;
  c->data.ptr = obj;
}

TEST_F(EvalTest, MembersOfStoredValuesAreReadFromTheirBytes) {
  // (id INTEGER, name VARCHAR, inner (x INTEGER, y INTEGER), absent)
  Record* inner = make_record(2, false);
  inner->cells[0] = cells::of<int32_t>(7);
  inner->cells[1] = cells::of<int32_t>(8);
  // The fourth cell is never filled and stays NULL, which field(obj, 3) checks; index 4 lies past
  // the end and must read alike.
  Record* rec = make_record(4, false);
  rec->cells[0] = cells::of<int32_t>(41);
  std::string name(300, 'n');
  var_write(&rec->cells[1], name.data(), static_cast<uint32_t>(name.size()));
  put_object(&rec->cells[2], inner);
  Eval* obj = packed_const(mem(), rec);
  auto field = [&](Eval* base, int i) {
    QVVar r{};
    compute_expr(make_rec_member(mem(), base, i), &r, nullptr);
    std::string s = var_present(&r) ? std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r)) : "NULL";
    var_release(&r);
    return s;
  };
  // Turns four raw bytes into decimal text. The word "NULL" is four bytes long as well and would
  // come out as a number, so this is for fields expected to hold a value.
  auto i4_of = [](const std::string& s) {
    int32_t v = 0;
    if (s.size() == 4) memcpy(&v, s.data(), 4);
    return s.size() == 4 ? std::to_string(v) : s;
  };
  EXPECT_EQ(i4_of(field(obj, 0)), "41");
  EXPECT_EQ(field(obj, 1), name) << "a long field is copied out of the bytes";
  EXPECT_EQ(i4_of(field(make_rec_member(mem(), obj, 2), 1)), "8") << "an object inside an object";
  EXPECT_EQ(field(obj, 3), "NULL");
  EXPECT_EQ(field(obj, 4), "NULL") << "past the last attribute";
  EXPECT_EQ(field(null_of(TYPE_BINARY), 0), "NULL");

  // A VARRAY of three with the second deleted, read by position from 1.
  PlsVarray* va = make_pls_varray(5, false, TYPE_INTEGER);
  for (int i = 0; i < 3; ++i) va->cells[i] = cells::of<int32_t>(10 * (i + 1));
  // A deleted element keeps its cell and is only marked, so the third element stays at position 3.
  // Hence count is 2, the live elements, while last is 3, the highest position in use.
  va->cells[1].cap |= CAP_DELETED;
  va->count = 2;
  va->last = 3;
  Eval* arr = packed_const(mem(), va);
  auto elem = [&](Eval* base, int32_t i) {
    QVVar r{};
    compute_expr(make_varray_member(mem(), base, i4(i)), &r, nullptr);
    std::string s = var_present(&r) && var_len(&r) == 4 ? std::to_string(cells::get<int32_t>(r)) : "NULL";
    var_release(&r);
    return s;
  };
  EXPECT_EQ(elem(arr, 1), "10");
  EXPECT_EQ(elem(arr, 2), "NULL") << "deleted";
  EXPECT_EQ(elem(arr, 3), "30");
  // Position 4 is past last although the array was made with 5; 0 and -1 lie before the first
  // position.
  for (int32_t i : {0, 4, -1}) EXPECT_EQ(elem(arr, i), "NULL") << i;
  // The same value in memory answers alike.
  QVVar held{};
  put_object(&held, va);
  // Here the cell holds a pointer to the live array instead of packed bytes, and the same member
  // node has to handle both.
  Eval* live = make_const_node(mem(), &held, TYPE_VARRAY);
  EXPECT_EQ(elem(live, 3), "30");
  EXPECT_EQ(elem(live, 2), "NULL");

  // Damaged bytes read as NULL, never past the value.
  QVVar bad{};
  const uint8_t junk[][6] = {{0x03, 0x70, 9, 9, 9, 9}, {0x03, 0x10, 0xFF, 1, 2, 3}, {0xFF, 0xFF, 0, 0, 0, 0}};
  // Each value is read both as a record and as an array, since the reader has only the bytes to go
  // by.
  for (const auto& j : junk) {
    var_write(&bad, j, sizeof j);
    Eval* b = make_const_node(mem(), &bad, TYPE_BINARY);
    EXPECT_EQ(field(b, 1), "NULL");
    EXPECT_EQ(elem(b, 1), "NULL");
  }
  var_release(&bad);
}

// Key columns of the index leaf row under test: a CHAR key loses its
// trailing blanks, a NULL key column is NULL (so that no condition passes on
// the entry that would fail on the row), a fixed one is copied inline; no
// row, or a column past the key, gives NULL.
TEST_F(EvalTest, IndexKeyColumnsOfTheCurrentLeafRow) {
  // Row position, total length, three start offsets (the NULL one negated),
  // then the key bytes.
  uint8_t row[24] = {};
  // Writes in the machine's own byte order; memcpy avoids any demand on alignment.
  auto put16 = [&](int at, int16_t v) { memcpy(row + at, &v, 2); };
  put16(8, 24);
  // A column ends where the next one starts. The first runs from 16 to 20, the NULL one takes no
  // bytes, and its -20 still marks that end by its magnitude; the last runs from 20 to the total
  // length, 24.
  put16(10, 16);
  put16(12, -20);
  put16(14, 20);
  memcpy(row + 16, "ab  ", 4);
  int32_t seven = 7;
  memcpy(row + 20, &seven, 4);
  auto key = [&](int col, TypeID type) {
    auto* n = static_cast<IdxKeyData*>(mc_alloc0(mem(), sizeof(IdxKeyData)));
    n->tag = EV_IDX_KEY;
    n->type = type;
    // Three key columns, so number 3 in the table below is the first one past the key.
    n->key_num = 3;
    n->key_col = static_cast<int16_t>(col);
    return n;
  };
  Thd& t = thd_.thd();
  void* saved = t.cur_irow;
  t.cur_irow = row;
  struct Case {
    int col;
    TypeID type;
    bool present;
    std::string bytes;
  } cases[] = {
      {0, TYPE_CHAR, true, "ab"},
      {1, TYPE_INTEGER, false, ""},
      {2, TYPE_INTEGER, true, std::string(reinterpret_cast<char*>(&seven), 4)},
      {3, TYPE_INTEGER, false, ""},
  };
  for (const Case& c : cases) {
    QVVar r{};
    compute_expr(key(c.col, c.type), &r, nullptr);
    EXPECT_EQ(var_present(&r), c.present) << c.col;
    if (c.present) {
      EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r)), c.bytes) << c.col;
    }
    var_release(&r);
  }
  t.cur_irow = nullptr;
  QVVar r{};
  compute_expr(key(0, TYPE_CHAR), &r, nullptr);
  EXPECT_FALSE(var_present(&r)) << "no current index row";
  // The row is a local array, so the thread may not keep pointing at it.
  t.cur_irow = saved;
}

}  // namespace
