// Unique and foreign keys of tables opened through the catalog: the row
// layer refuses violations before storing, checks deferred keys at commit
// (a violation fails the commit) and a refused statement or transaction
// leaves nothing behind.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/qvvar.h"

namespace {

using cells::int_cell;
using cells::raised;
using tabrows::ColumnRow;
using tabrows::ConstraintRow;
using tabrows::IndexRow;
using tabrows::TableRow;

constexpr int32_t kParent = 6001, kChild = 6002, kLate = 6003, kPair = 6004, kFull = 6005, kPartial = 6006,
                  kSelf = 6007;

// A cell for a column: a value, or NULL.
struct V {
  bool null;
  int32_t v;
};
constexpr V N{true, 0};
V I(int32_t v) { return {false, v}; }

class ConsTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    // PARENT(ID primary, A); CHILD(ID primary, PID -> PARENT.ID, X);
    // LATE(ID primary, PID -> PARENT.ID deferred to commit);
    // PAIR(A, B unique together); FULL and PARTIAL(A, B -> PAIR) by match;
    // SELF(ID primary, BOSS -> SELF.ID).
    table(kParent, "PARENT", {"ID", "A"});
    key(kParent, 1, "PK_PARENT", "\"ID\"");
    table(kChild, "CHILD", {"ID", "PID", "X"});
    key(kChild, 1, "PK_CHILD", "\"ID\"");
    fkey(kChild, "FK_CHILD", "(\"PID\")(\"ID\")", kParent, nullptr, false);
    table(kLate, "LATE", {"ID", "PID"});
    key(kLate, 1, "PK_LATE", "\"ID\"");
    fkey(kLate, "FK_LATE", "(\"PID\")(\"ID\")", kParent, nullptr, true);
    table(kPair, "PAIR", {"A", "B"});
    key(kPair, 1, "UK_PAIR", "\"A\",\"B\"", 2, "U");
    table(kFull, "FULLM", {"A", "B"});
    fkey(kFull, "FK_FULL", "(\"A\",\"B\")(\"A\",\"B\")", kPair, "F", false);
    table(kPartial, "PARTM", {"A", "B"});
    fkey(kPartial, "FK_PART", "(\"A\",\"B\")(\"A\",\"B\")", kPair, "P", false);
    table(kSelf, "SELF", {"ID", "BOSS"});
    key(kSelf, 1, "PK_SELF", "\"ID\"");
    fkey(kSelf, "FK_SELF", "(\"BOSS\")(\"ID\")", kSelf, nullptr, false);
    end_command();
    commit_trans(ctl_);
    begin_trans(false);
  }
  void TearDown() override {
    begin_command(false);
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<std::string> cols) {
    TableRow d;
    d.id = id;
    d.name = name;
    for (auto& c : cols) d.cols.push_back(ColumnRow{c});
    write_table(d);
  }
  void key(int32_t table, int32_t idx, const char* name, const char* keys, int n = 1, const char* letter = "P") {
    IndexRow x;
    x.table = table;
    x.id = table * 10 + idx;
    x.name = std::string("I_") + name;
    x.keys = keys;
    x.field_num = n;
    x.unique = true;
    x.primary = letter[0] == 'P';
    write_index(x);
    ConstraintRow c;
    c.table = table;
    c.name = name;
    c.type = letter;
    c.define = keys;
    write_constraint(c);
  }
  static void fkey(int32_t table, const char* name, const char* define, int32_t ref, const char* match,
                   bool deferred) {
    ConstraintRow c;
    c.table = table;
    c.name = name;
    c.type = "F";
    c.define = define;
    c.ref_table = ref;
    c.match = match;
    c.deferrable = c.initdeferred = deferred;
    write_constraint(c);
  }

  static Table* tab(int32_t id) {
    Table* t = open_table(1, id, LOCK_IX);
    EXPECT_NE(t, nullptr) << id;
    return t;
  }
  static Record* row(const std::vector<V>& vals, bool assigned = false) {
    std::vector<QVVar> cells;
    for (const V& v : vals) {
      QVVar c = v.null ? QVVar{} : int_cell(v.v);
      if (assigned) c.cap |= CAP_MODIFIED;
      cells.push_back(c);
    }
    return cells::record_of(cells);
  }

  // One command; a raised error rolls it back and is answered (0: none).
  int statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    int e = raised([&] {
      fn();
      end_command();
    });
    if (e) rollback_cmd(ctl_->cmd_no);
    return e;
  }
  int insert(int32_t table, const std::vector<V>& vals, ROWID* rid = nullptr) {
    return statement([&] {
      ROWID r = insert_table_row(tab(table), row(vals), 0);
      if (rid) *rid = r;
    });
  }
  // Rewrites the row at rid from old to the cells of now that are given
  // (a column left out of now keeps its value and is not assigned).
  int update(int32_t table, ROWID rid, const std::vector<V>& old, const std::vector<std::pair<int, V>>& now) {
    return statement([&] {
      std::vector<QVVar> cells(old.size());
      for (auto& [c, v] : now) {
        cells[c] = v.null ? QVVar{} : int_cell(v.v);
        cells[c].cap |= CAP_MODIFIED;
      }
      update_table_row(tab(table), rid, row(old), cells::record_of(cells), true, 0);
    });
  }
  bool visible(int32_t table, ROWID rid) {
    QVVar img{};
    load_table_vi_row(tab(table), rid, &img);
    bool there = var_present(&img);
    var_release(&img);
    return there;
  }
  // Commits; a refused commit is rolled back. The error, or 0.
  int commit() {
    int e = raised([&] { commit_trans(ctl_); });
    if (e) abort_trans(ctl_);
    begin_trans(false);
    return e;
  }
};

TEST_F(ConsTest, UniqueKeysRefuseADuplicateAndARefusedRowLeavesNothing) {
  ROWID one, two;
  ASSERT_EQ(insert(kParent, {I(1), I(10)}, &one), 0);
  ASSERT_EQ(insert(kParent, {I(2), I(20)}, &two), 0);
  for (int mode : {2, 1}) {
    int saved = g_check_unique_mode;
    g_check_unique_mode = mode;
    EXPECT_EQ(insert(kParent, {I(1), I(30)}), err::DUP_VAL_ON_INDEX) << mode;
    EXPECT_EQ(update(kParent, two, {I(2), I(20)}, {{0, I(1)}}), err::DUP_VAL_ON_INDEX) << mode;
    g_check_unique_mode = saved;
  }
  // A key assigned its old value, or a row whose key is not assigned.
  EXPECT_EQ(update(kParent, one, {I(1), I(10)}, {{0, I(1)}, {1, I(11)}}), 0);
  EXPECT_EQ(update(kParent, two, {I(2), I(20)}, {{1, I(21)}}), 0);
  // Two unique columns together: one equal column is no duplicate.
  ASSERT_EQ(insert(kPair, {I(1), I(1)}), 0);
  EXPECT_EQ(insert(kPair, {I(1), I(2)}), 0);
  EXPECT_EQ(insert(kPair, {I(1), I(1)}), err::DUP_VAL_ON_INDEX);
  EXPECT_EQ(commit(), 0);
  EXPECT_EQ(insert(kParent, {I(3), I(30)}), 0);
}

TEST_F(ConsTest, AnInsertedKeyMeetsEveryHolderInItsIndex) {
  // The unique index of a stored row checks its key: against committed
  // rows, rows of the running transaction, a row of the same statement, and
  // not against a key the transaction moved away.
  ROWID two;
  ASSERT_EQ(insert(kParent, {I(1), I(10)}), 0);
  ASSERT_EQ(insert(kParent, {I(2), I(20)}, &two), 0);
  ASSERT_EQ(commit(), 0);
  ASSERT_EQ(insert(kParent, {I(3), I(30)}), 0);
  ASSERT_EQ(update(kParent, two, {I(2), I(20)}, {{0, I(5)}}), 0);
  struct Case {
    std::vector<int32_t> keys;  // inserted by one statement
    int err;
  } cases[] = {
      {{1}, err::DUP_VAL_ON_INDEX},     // committed
      {{3}, err::DUP_VAL_ON_INDEX},     // this transaction's
      {{5}, err::DUP_VAL_ON_INDEX},     // a key the update gave
      {{7, 8, 7}, err::DUP_VAL_ON_INDEX},  // the statement's own row
      {{2}, 0},                         // moved away by the update
  };
  for (const Case& c : cases) {
    int e = statement([&] {
      for (int32_t k : c.keys) insert_table_row(tab(kParent), row({I(k), I(0)}), 0);
    });
    EXPECT_EQ(e, c.err) << c.keys[0];
  }
  // A refused statement left neither its rows nor their entries.
  EXPECT_EQ(insert(kParent, {I(7), I(0)}), 0);
  EXPECT_EQ(insert(kParent, {I(8), I(0)}), 0);
  EXPECT_EQ(insert(kParent, {I(2), I(0)}), err::DUP_VAL_ON_INDEX);
  EXPECT_EQ(commit(), 0);
}

TEST_F(ConsTest, DelayedUniqueKeysAreCheckedWhenTheCommandEnds) {
  // UPDATE parent SET id = 3 - id WHERE id IN (1, 2), row by row in one
  // command: a swap passes only when the keys are checked at its end, and a
  // real duplicate still fails the command there.
  struct Row {
    ROWID rid;
    int32_t key;
  } rows[2] = {{{}, 1}, {{}, 2}};
  for (Row& r : rows) ASSERT_EQ(insert(kParent, {I(r.key), I(0)}, &r.rid), 0);
  // Gives the rows the keys in one command; the rows move only when it passes.
  auto set_keys = [&](std::vector<int32_t> keys) {
    ROWID moved[2];
    int e = statement([&] {
      for (size_t i = 0; i < keys.size(); i++) {
        std::vector<QVVar> cs(2);
        cs[0] = int_cell(keys[i]);
        cs[0].cap |= CAP_MODIFIED;
        moved[i] = update_table_row(tab(kParent), rows[i].rid, row({I(rows[i].key), I(0)}), cells::record_of(cs),
                                    true, 0);
      }
    });
    if (e == 0)
      for (size_t i = 0; i < keys.size(); i++) rows[i] = {moved[i], keys[i]};
    return e;
  };
  bool saved = g_delay_check_unique;
  struct Case {
    bool delay;
    std::vector<int32_t> keys;
    int want;
  } cases[] = {
      {false, {2, 1}, err::DUP_VAL_ON_INDEX},
      {true, {2, 1}, 0},
      {true, {1}, err::DUP_VAL_ON_INDEX},  // after the swap, row 0 holds 2 and row 1 holds 1
  };
  for (const Case& c : cases) {
    g_delay_check_unique = c.delay;
    EXPECT_EQ(set_keys(c.keys), c.want) << c.delay << " " << c.keys.size();
  }
  g_delay_check_unique = saved;
  EXPECT_EQ(commit(), 0);
}

TEST_F(ConsTest, ForeignKeysNeedTheReferencedKey) {
  ASSERT_EQ(insert(kParent, {I(1), I(0)}), 0);
  ROWID c;
  EXPECT_EQ(insert(kChild, {I(1), I(9), I(0)}), err::FK);
  // The refused row left nothing: its key is free.
  ASSERT_EQ(insert(kChild, {I(1), I(1), I(0)}, &c), 0);
  EXPECT_EQ(insert(kChild, {I(2), N, I(0)}), 0);
  EXPECT_EQ(update(kChild, c, {I(1), I(1), I(0)}, {{1, I(9)}}), err::FK);
  EXPECT_EQ(update(kChild, c, {I(1), I(1), I(0)}, {{1, I(1)}, {2, I(5)}}), 0);
  // A row may reference itself; another missing boss is refused.
  EXPECT_EQ(insert(kSelf, {I(7), I(7)}), 0);
  EXPECT_EQ(insert(kSelf, {I(8), I(7)}), 0);
  EXPECT_EQ(insert(kSelf, {I(9), I(6)}), err::FK);
  EXPECT_EQ(commit(), 0);
}

TEST_F(ConsTest, MatchRulesForNullsInAKey) {
  ASSERT_EQ(insert(kPair, {I(1), I(5)}), 0);
  struct Case {
    int32_t table;
    V a, b;
    int want;
  } cases[] = {
      {kFull, I(1), I(5), 0},     {kFull, N, I(5), err::FK},      {kFull, I(1), N, err::FK},
      {kFull, I(2), I(5), err::FK}, {kPartial, N, I(5), 0},      {kPartial, N, N, 0},
      {kPartial, I(2), I(5), err::FK},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insert(c.table, {c.a, c.b}), c.want)
        << c.table << " " << (c.a.null ? -1 : c.a.v) << "," << (c.b.null ? -1 : c.b.v);
}

TEST_F(ConsTest, DeferredKeysAreCheckedAtCommit) {
  ASSERT_EQ(insert(kParent, {I(1), I(0)}), 0);
  ASSERT_EQ(commit(), 0);
  // An orphan is accepted by the statement and refuses the commit.
  ROWID refused;
  EXPECT_EQ(insert(kLate, {I(1), I(9)}, &refused), 0);
  EXPECT_EQ(commit(), err::FK);
  EXPECT_FALSE(visible(kLate, refused)) << "the refused transaction is rolled back";

  // The parent arriving later in the transaction, a deleted orphan, and a
  // row updated to a missing key.
  ROWID orphan, late;
  EXPECT_EQ(insert(kLate, {I(2), I(7)}), 0);
  EXPECT_EQ(insert(kParent, {I(7), I(0)}), 0);
  EXPECT_EQ(insert(kLate, {I(3), I(8)}, &orphan), 0);
  EXPECT_EQ(statement([&] { delete_table_row(tab(kLate), orphan, row({I(3), I(8)}), 0); }), 0);
  EXPECT_EQ(commit(), 0);
  EXPECT_EQ(insert(kLate, {I(4), I(1)}, &late), 0);
  EXPECT_TRUE(visible(kLate, late));
  EXPECT_EQ(commit(), 0);
  EXPECT_EQ(update(kLate, late, {I(4), I(1)}, {{1, I(99)}}), 0);
  EXPECT_EQ(commit(), err::FK);
  EXPECT_TRUE(visible(kLate, late));  // the committed row stays
}

}  // namespace


// ---- CHECK conditions, view conditions and referential actions ----


namespace {

using cells::int_cell;
using cells::raised;
using tabrows::ColumnRow;
using tabrows::ConstraintRow;
using tabrows::IndexRow;
using tabrows::TableRow;

// One table's rows as the transaction sees them: each row's integer cells,
// -1 for NULL, in storage order.
using Rows = std::vector<std::vector<int32_t>>;

class RowRulesTest : public tabrows::TableRowsTest {
 protected:
  void TearDown() override {
    begin_command(false);
    TableRowsTest::TearDown();
  }
  void table(int32_t id, const char* name, std::vector<std::string> cols) {
    TableRow d;
    d.id = id;
    d.name = name;
    for (auto& c : cols) d.cols.push_back(ColumnRow{c});
    write_table(d);
  }
  void index(int32_t table, int32_t idx, const char* keys, bool unique, const char* cons = nullptr) {
    IndexRow x;
    x.table = table;
    x.id = table * 10 + idx;
    x.name = "I_" + std::to_string(x.id);
    x.keys = keys;
    x.unique = unique;
    x.primary = cons != nullptr;
    write_index(x);
    if (!cons) return;
    ConstraintRow c;
    c.table = table;
    c.name = cons;
    c.type = "P";
    c.define = keys;
    write_constraint(c);
  }
  static void check(int32_t table, const char* name, const char* text) {
    ConstraintRow c;
    c.table = table;
    c.name = name;
    c.type = "C";
    c.define = text;
    write_constraint(c);
  }
  static void fkey(int32_t table, const char* name, const char* define, int32_t ref, const char* on_delete,
                   const char* on_update) {
    ConstraintRow c;
    c.table = table;
    c.name = name;
    c.type = "F";
    c.define = define;
    c.ref_table = ref;
    c.delete_action = on_delete;
    c.update_action = on_update;
    write_constraint(c);
  }
  void ready() {
    end_command();
    commit_trans(ctl_);
    begin_trans(false);
  }

  static Table* tab(int32_t id) {
    Table* t = open_table(1, id, LOCK_IX);
    EXPECT_NE(t, nullptr) << id;
    return t;
  }
  static Record* row(const std::vector<int32_t>& vals) {
    std::vector<QVVar> cs;
    for (int32_t v : vals) cs.push_back(v < 0 ? QVVar{} : int_cell(v));
    return cells::record_of(cs);
  }
  int statement(const std::function<void()>& fn) {
    ctl_->cmd_no++;
    begin_command(false);
    int e = raised([&] {
      fn();
      end_command();
    });
    if (e) rollback_cmd(ctl_->cmd_no);
    return e;
  }
  int insert(int32_t table, const std::vector<int32_t>& vals, ROWID* rid = nullptr) {
    return statement([&] {
      ROWID r = insert_table_row(tab(table), row(vals), 0);
      if (rid) *rid = r;
    });
  }
  // Assigns the given columns of the row at rid (old: the row as stored);
  // -1 assigns NULL.
  int update(int32_t table, ROWID rid, const std::vector<int32_t>& old, const std::vector<std::pair<int, int32_t>>& now) {
    return statement([&] {
      std::vector<QVVar> cs(old.size());
      for (auto& [c, v] : now) {
        cs[c] = v < 0 ? QVVar{} : int_cell(v);
        cs[c].cap |= CAP_MODIFIED;
      }
      update_table_row(tab(table), rid, row(old), cells::record_of(cs), true, 0);
    });
  }
  int remove(int32_t table, ROWID rid, const std::vector<int32_t>& old) {
    return statement([&] { delete_table_row(tab(table), rid, row(old), 0); });
  }
  // Every row of the table in the transaction's view, sorted.
  static Rows rows(int32_t id) {
    Rows out;
    Table* t = tab(id);
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    int32_t saved = thd->ws_counter;
    thd->ws_counter = 0;
    std::vector<Eval*> ev;
    for (int c = 0; c < t->field_num; c++) ev.push_back(make_field_val(m, t, c, t->charset_id, t->charset_id));
    Scan* s = new_scan<SeqScan>(m, t, ev.data(), t->field_num, static_cast<Eval*>(nullptr),
                                static_cast<Eval*>(nullptr), false, false);
    std::vector<char> ws(static_cast<size_t>(thd->ws_counter) + 8);
    thd->ws_counter = saved;
    s->init(ws.data());
    if (s->begin(ws.data())) {
      while (s->next(ws.data())) {
        std::vector<int32_t> r;
        QVVar* cellv = s->region(ws.data())->out_row;
        for (int c = 0; c < t->field_num; c++) {
          const QVVar* v = var_deref(&cellv[c]);
          r.push_back(var_present(v) ? cells::get<int32_t>(*v) : -1);
        }
        out.push_back(r);
      }
    }
    s->stop(ws.data());
    s->clean(ws.data());
    std::sort(out.begin(), out.end());
    return out;
  }
};

constexpr int32_t kChecked = 6101;

TEST_F(RowRulesTest, CheckConditionsHoldOnlyWhenTrue) {
  // CHECKED(A, B, C): A > 0 and A < B; a text that is no condition and one
  // that does not parse load invalid with notice 1050 and check nothing.
  table(kChecked, "CHECKED", {"A", "B", "C"});
  check(kChecked, "CK_POS", R"("A" > 0)");
  check(kChecked, "CK_LESS", R"("A" < "B")");
  check(kChecked, "CK_SUM", R"("A" + 1)");
  check(kChecked, "CK_JUNK", R"("A" >> )");
  ready();
  curr_thd()->err_no = 0;
  Table* t = tab(kChecked);
  EXPECT_EQ(curr_thd()->err_no, err::CHECK_EXPR_ERR);
  int checks = 0;
  for (List* l = t->constraints; l; l = lnext(l)) checks += static_cast<Constraint*>(lfirst(l))->kind == CONS_CHECK;
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(t->fields[0].key_col && t->fields[1].key_col) << "the columns a check reads are fetched for updates";
  EXPECT_FALSE(t->fields[2].key_col);

  struct Case {
    std::vector<int32_t> vals;
    int want;
  } inserts[] = {
      {{1, 5, 0}, 0}, {{0, 5, 0}, err::CHECK_VIOLATED}, {{-1, 5, 0}, err::CHECK_VIOLATED},
      {{3, 3, 0}, err::CHECK_VIOLATED}, {{3, -1, 0}, err::CHECK_VIOLATED}, {{2, 9, -1}, 0},
  };
  for (const Case& c : inserts) EXPECT_EQ(insert(kChecked, c.vals), c.want) << c.vals[0] << "," << c.vals[1];

  ROWID r;
  ASSERT_EQ(insert(kChecked, {1, 5, 0}, &r), 0);
  struct Upd {
    std::vector<int32_t> old;
    std::vector<std::pair<int, int32_t>> now;
    int want;
  } updates[] = {
      // Only the assigned column changes; the others keep the old values.
      {{1, 5, 0}, {{1, 3}}, 0},
      {{1, 5, 0}, {{1, 1}}, err::CHECK_VIOLATED},
      {{1, 5, 0}, {{0, 7}}, err::CHECK_VIOLATED},
      {{1, 5, 0}, {{0, -1}}, err::CHECK_VIOLATED},
      // A column no check reads: the checks are not evaluated, even over an
      // old row that would fail them.
      {{0, 0, 0}, {{2, 4}}, 0},
  };
  for (const Upd& u : updates)
    EXPECT_EQ(update(kChecked, r, u.old, u.now), u.want) << u.now[0].first << "=" << u.now[0].second;
}

TEST_F(RowRulesTest, ViewConditionRefusesANewRowItDoesNotHold) {
  table(kChecked, "CHECKED", {"A", "B", "C"});
  ready();
  Table* t = tab(kChecked);
  Eval* cond = parse_check_val(curr_mem(), t, R"("A" > "B")");
  ASSERT_NE(cond, nullptr);
  EXPECT_EQ(raised([&] { check_view_cond(t, cond, row({2, 1, 0})); }), 0);
  EXPECT_EQ(raised([&] { check_view_cond(t, cond, row({1, 2, 0})); }), err::VIEW_COND_VIOLATED);
  EXPECT_EQ(raised([&] { check_view_cond(t, cond, row({-1, 2, 0})); }), err::VIEW_COND_VIOLATED);
}

TEST_F(RowRulesTest, ATableNameNeverChangesWhatACheckSays) {
  // The name is quoted into the text the check is read from: quotes and
  // blanks in it stay part of the name.
  const int32_t odd = 6102;
  table(odd, R"(ODD" WHERE 1 = 1 OR ")", {"A"});
  check(odd, "CK_ODD", R"("A" > 0)");
  ready();
  curr_thd()->err_no = 0;
  tab(odd);
  EXPECT_NE(curr_thd()->err_no, err::CHECK_EXPR_ERR);
  EXPECT_EQ(insert(odd, {1}), 0);
  EXPECT_EQ(insert(odd, {0}), err::CHECK_VIOLATED);
}


// A parent P(ID key, A) with rows 1 and 2 and a child C(ID key, PID -> P.ID,
// X) with rows (10, 1), (11, 1), (12, 2), per case of actions; the child's
// key column indexed or not (the referencing rows are then found by a
// filtered sequential scan).
struct ActionCase {
  const char* on_delete;
  const char* on_update;
  bool indexed;
  int32_t def;      // the child key's default (-1: none)
  bool change_key;  // the parent's key 1 becomes 5, else row 1 is deleted
  int want;
  Rows children;
};

TEST_F(RowRulesTest, ReferentialActionsOnTheReferencingRows) {
  const Rows kept{{10, 1, 0}, {11, 1, 0}, {12, 2, 0}};
  const ActionCase cases[] = {
      {"n", "n", true, -1, false, err::KEY_REFERENCED, kept},
      {"r", "n", false, -1, false, err::KEY_REFERENCED, kept},
      {"c", "n", true, -1, false, 0, {{12, 2, 0}}},
      {"c", "n", false, -1, false, 0, {{12, 2, 0}}},
      {"u", "n", true, -1, false, 0, {{10, -1, 0}, {11, -1, 0}, {12, 2, 0}}},
      {"d", "n", false, 2, false, 0, {{10, 2, 0}, {11, 2, 0}, {12, 2, 0}}},
      // A default no parent holds would leave orphans.
      {"d", "n", true, 9, false, err::FK, kept},
      {"x", "x", true, -1, false, 0, kept},
      {"n", "n", false, -1, true, err::KEY_REFERENCED, kept},
      {"n", "r", true, -1, true, 0, {{10, 5, 0}, {11, 5, 0}, {12, 2, 0}}},
      {"n", "c", false, -1, true, 0, {{10, 5, 0}, {11, 5, 0}, {12, 2, 0}}},
      {"n", "u", true, -1, true, 0, {{10, -1, 0}, {11, -1, 0}, {12, 2, 0}}},
      {"n", "d", true, 2, true, 0, {{10, 2, 0}, {11, 2, 0}, {12, 2, 0}}},
  };
  int n = 0;
  for (const ActionCase& c : cases) {
    int32_t parent = 6200 + 10 * n, child = parent + 1;
    std::string pn = "P" + std::to_string(n), cn = "C" + std::to_string(n), fk = "FK_" + cn;
    n++;
    table(parent, pn.c_str(), {"ID", "A"});
    index(parent, 1, "\"ID\"", true, ("PK_" + pn).c_str());
    table(child, cn.c_str(), {"ID", "PID", "X"});
    index(child, 1, "\"ID\"", true, ("PK_" + cn).c_str());
    if (c.indexed) index(child, 2, "\"PID\"", false);
    fkey(child, fk.c_str(), "(\"PID\")(\"ID\")", parent, c.on_delete, c.on_update);
  }
  ready();
  n = 0;
  for (const ActionCase& c : cases) {
    int32_t parent = 6200 + 10 * n, child = parent + 1;
    n++;
    SCOPED_TRACE(testing::Message() << "delete " << c.on_delete << " update " << c.on_update << " indexed "
                                    << c.indexed << (c.change_key ? " key changed" : " row deleted"));
    if (c.def >= 0) {
      Table* ct = tab(child);
      QVVar d = int_cell(c.def);
      const_cast<Field*>(ct->fields)[1].def_val = make_const_node(ct->mem, &d, TYPE_INTEGER);
    }
    ROWID one;
    ASSERT_EQ(insert(parent, {1, 0}, &one), 0);
    ASSERT_EQ(insert(parent, {2, 0}), 0);
    for (auto& r : kept) ASSERT_EQ(insert(child, r), 0);
    // A key assigned its old value acts on nothing.
    EXPECT_EQ(update(parent, one, {1, 0}, {{0, 1}, {1, 3}}), 0);
    int got = c.change_key ? update(parent, one, {1, 3}, {{0, 5}}) : remove(parent, one, {1, 3});
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(rows(child), c.children);
    EXPECT_EQ(rows(parent).size(), c.change_key || c.want ? 2u : 1u);
  }
}

TEST_F(RowRulesTest, ActionsReachATableReferencingTheChangedOne) {
  // A(ID) <- B(AID key, cascading) <- C(ID, BAID -> B.AID, cascading); the
  // rewrite of B's key by A's cascade runs B's own actions on C.
  const int32_t a = 6301, b = 6302, c = 6303;
  table(a, "TA", {"ID"});
  index(a, 1, "\"ID\"", true, "PK_TA");
  table(b, "TB", {"AID", "V"});
  index(b, 1, "\"AID\"", true, "PK_TB");
  fkey(b, "FK_TB", "(\"AID\")(\"ID\")", a, "c", "c");
  table(c, "TC", {"ID", "BAID"});
  index(c, 1, "\"ID\"", true, "PK_TC");
  fkey(c, "FK_TC", "(\"BAID\")(\"AID\")", b, "c", "c");
  ready();
  ROWID one, two;
  ASSERT_EQ(insert(a, {1}, &one), 0);
  ASSERT_EQ(insert(a, {2}, &two), 0);
  ASSERT_EQ(insert(b, {1, 0}), 0);
  ASSERT_EQ(insert(b, {2, 0}), 0);
  for (int32_t id : {20, 21}) ASSERT_EQ(insert(c, {id, 1}), 0);
  ASSERT_EQ(insert(c, {22, 2}), 0);

  ASSERT_EQ(update(a, one, {1}, {{0, 7}}), 0);
  EXPECT_EQ(rows(b), (Rows{{2, 0}, {7, 0}}));
  EXPECT_EQ(rows(c), (Rows{{20, 7}, {21, 7}, {22, 2}}));

  ASSERT_EQ(remove(a, two, {2}), 0);
  EXPECT_EQ(rows(b), (Rows{{7, 0}}));
  EXPECT_EQ(rows(c), (Rows{{20, 7}, {21, 7}}));
  // Nothing is left referencing a missing row, and the changes commit.
  end_command();
  EXPECT_EQ(raised([&] { commit_trans(ctl_); }), 0);
  begin_trans(false);
  begin_command(false);
  EXPECT_EQ(rows(c), (Rows{{20, 7}, {21, 7}}));
}

TEST_F(RowRulesTest, ARowReferencingItsOwnTableCascades) {
  // SELF(ID key, BOSS -> SELF.ID on delete cascade): deleting the root
  // removes its whole tree, including a row that is its own boss.
  const int32_t self = 6401;
  table(self, "SELFC", {"ID", "BOSS"});
  index(self, 1, "\"ID\"", true, "PK_SELFC");
  fkey(self, "FK_SELFC", "(\"BOSS\")(\"ID\")", self, "c", "n");
  ready();
  ROWID root;
  ASSERT_EQ(insert(self, {1, 1}, &root), 0);
  ASSERT_EQ(insert(self, {2, 1}), 0);
  ASSERT_EQ(insert(self, {3, 2}), 0);
  ASSERT_EQ(insert(self, {4, -1}), 0);
  ASSERT_EQ(remove(self, root, {1, 1}), 0);
  EXPECT_EQ(rows(self), (Rows{{4, -1}}));
}

TEST_F(RowRulesTest, ARowDeletedThroughAnotherPathIsPassedOver) {
  // MENTORED(ID key, BOSS -> ID, MENTOR -> ID, both cascading): rows 2 and 3
  // report to 1 and 3 is mentored by 2, so deleting 1 reaches 3 twice.
  const int32_t m = 6402;
  table(m, "MENTORED", {"ID", "BOSS", "MENTOR"});
  index(m, 1, "\"ID\"", true, "PK_MENTORED");
  fkey(m, "FK_BOSS", "(\"BOSS\")(\"ID\")", m, "c", "n");
  fkey(m, "FK_MENTOR", "(\"MENTOR\")(\"ID\")", m, "c", "n");
  ready();
  ROWID root;
  ASSERT_EQ(insert(m, {1, -1, -1}, &root), 0);
  ASSERT_EQ(insert(m, {2, 1, -1}), 0);
  ASSERT_EQ(insert(m, {3, 1, 2}), 0);
  ASSERT_EQ(insert(m, {5, -1, -1}), 0);
  EXPECT_EQ(remove(m, root, {1, -1, -1}), 0);
  EXPECT_EQ(rows(m), (Rows{{5, -1, -1}}));
}

}  // namespace
