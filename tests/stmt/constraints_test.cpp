// Unique and foreign keys of tables opened through the catalog: the row
// layer refuses violations before storing, checks deferred keys at commit
// (a violation fails the commit) and a refused statement or transaction
// leaves nothing behind.
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_tab_open.h"
#include "server/config.h"
#include "server/err_no.h"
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

