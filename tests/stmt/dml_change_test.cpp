// UPDATE and DELETE run over catalog tables: the rows each statement
// changes (each once, also when a join delivers it twice or its row grew), the counts answered, the errors of values, protected tables and
// the transaction's change limit, and a refused statement leaving the table
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/parse.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "query/qv_parse_dml.h"
#include "query/stmt_param.h"
#include "stmt/dml_change.h"
#include "stmt/dml_into.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_cursor.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/stmt/dml_script.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

using tabrows::ColumnRow;
using tabrows::IndexRow;
using tabrows::TableRow;

constexpr int32_t kT = 6301, kU = 6302;

// The "U" and "D" answers a statement gave.
std::vector<std::string> g_answers;

class DmlChangeTest : public tabrows::TableRowsTest {
 protected:
  DmlChangeTest() { cattest::start_type_tables(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    run_as_internal_user();
    // T(A unique, B, C): (i, 10 * i, NULL) for i = 1 .. 10; U(D): 3, 4, 3.
    TableRow t;
    t.id = kT;
    t.name = "T";
    t.cols = {ColumnRow{"A"}, ColumnRow{"B"}, ColumnRow{"C", "CHAR", 2000, true}};
    t.record_num = 10;
    write_table(t);
    IndexRow x;
    x.table = kT;
    x.id = kT * 10 + 1;
    x.name = "I_T_A";
    x.keys = "\"A\"";
    x.unique = true;
    write_index(x);
    TableRow u;
    u.id = kU;
    u.name = "U";
    u.cols = {ColumnRow{"D"}};
    u.record_num = 3;
    write_table(u);
    Table* tt = open_table(1, kT, LOCK_IX);
    ASSERT_NE(tt, nullptr) << curr_thd()->err_no << " " << curr_thd()->err_text;
    for (int i = 1; i <= 10; i++) {
      std::vector<QVVar> cells = {cells::int_cell(i), cells::int_cell(10 * i), QVVar{}};
      insert_table_row(tt, cells::record_of(cells), 0);
    }
    Table* ut = open_table(1, kU, LOCK_IX);
    ASSERT_NE(ut, nullptr);
    for (int d : {3, 4, 3}) {
      std::vector<QVVar> cells = {cells::int_cell(d)};
      insert_table_row(ut, cells::record_of(cells), 0);
    }
    end_command();
    ctl_ = curr_thd()->curr_trans;
    saved_writers_ = g_result_writers;
    g_result_writers.change_count = [](DBC*, char tag, int32_t rows) {
      g_answers.push_back(std::string(1, tag) + std::to_string(rows));
    };
    saved_dbc_ = curr_thd()->dbc;
    curr_thd()->dbc = &dbc_;
    g_answers.clear();
  }
  void TearDown() override {
    g_result_writers = saved_writers_;
    curr_thd()->dbc = saved_dbc_;
    begin_command(false);
    TableRowsTest::TearDown();
  }

  // One statement as the dispatcher runs it; a raised error rolls it back.
  int run(const char* sql) { return dml_script::run(ctl_, sql); }

  // The rows of "SELECT a, b, c FROM t" ordered by a, as "a,b,c".
  std::vector<std::string> rows() {
    return dml_script::rows(ctl_, "SELECT a, b, LENGTH(c) FROM t ORDER BY a", [](const QVVar* v, int32_t type) {
      if (!v) return std::string("NULL");
      return type == TYPE_INTEGER ? std::to_string(v->data.i4) : std::to_string(v->data.i8);
    });
  }
  // The table when every row i has B = b(i) and C of length c(i).
  static std::vector<std::string> expect(const std::function<std::string(int)>& row, int from = 1, int to = 10) {
    std::vector<std::string> r;
    for (int i = from; i <= to; i++) r.push_back(std::to_string(i) + "," + row(i));
    return r;
  }

  TransCtl* ctl_ = nullptr;
  DBC dbc_{};
  DBC* saved_dbc_ = nullptr;
  ResultWriters saved_writers_{};
};

TEST_F(DmlChangeTest, UpdateChangesEachChosenRowOnce) {
  std::string wide(600, 'x');
  std::string grow = "UPDATE t SET c = '" + wide + "' WHERE a <= 5";
  struct Step {
    std::string sql;
    int32_t count;
    std::function<std::string(int)> row;  // B and LENGTH(C) of row i afterwards
  };
  const Step steps[] = {
      {"UPDATE t SET b = b + 1", 10, [](int i) { return std::to_string(10 * i + 1) + ",NULL"; }},
      // The rows grow where they are.
      {grow, 5, [](int i) { return std::to_string(10 * i + 1) + "," + (i <= 5 ? "600" : "NULL"); }},
      // Rows changed already are not changed again: every B grows by exactly 1.
      {"UPDATE t SET b = b + 1", 10, [](int i) { return std::to_string(10 * i + 2) + "," + (i <= 5 ? "600" : "NULL"); }},
      {"UPDATE t SET b = NULL, c = NULL WHERE a = 10 OR a = 5",
       2, [](int i) { return (i == 10 || i == 5) ? std::string("NULL,NULL") : std::to_string(10 * i + 2) + "," + (i < 5 ? "600" : "NULL"); }},
      // U delivers 3 twice: row 3 changes once.
      {"UPDATE t SET b = 0 - d FROM t, u WHERE t.a = u.d",
       2, [](int i) {
         if (i == 3 || i == 4) return std::to_string(-i) + ",600";
         return (i == 10 || i == 5) ? std::string("NULL,NULL") : std::to_string(10 * i + 2) + "," + (i < 5 ? "600" : "NULL");
       }},
      {"UPDATE t SET b = 7 WHERE a > 100", 0, nullptr},
  };
  std::vector<std::string> want;
  for (const Step& s : steps) {
    std::string what = s.sql.substr(0, 60);
    g_answers.clear();
    dbc_.row_count = -1;
    ASSERT_EQ(run(s.sql.c_str()), 0) << what << " " << curr_thd()->err_text;
    EXPECT_EQ(dbc_.row_count, s.count) << what;
    EXPECT_EQ(dbc_.row_found, s.count > 0) << what;
    EXPECT_EQ(g_answers, std::vector<std::string>{"U" + std::to_string(s.count)}) << what;
    if (s.row) want = expect(s.row);
    EXPECT_EQ(rows(), want) << what;
  }
}

TEST_F(DmlChangeTest, DeleteRemovesChosenRows) {
  struct Step {
    const char* sql;
    int32_t count;
    std::vector<int> left;  // values of A afterwards
  };
  const Step steps[] = {
      {"DELETE FROM t WHERE a > 7", 3, {1, 2, 3, 4, 5, 6, 7}},
      // U delivers 3 twice: it goes once.
      {"DELETE FROM t FROM u WHERE t.a = u.d", 2, {1, 2, 5, 6, 7}},
      {"DELETE FROM t WHERE 1 = 0", 0, {1, 2, 5, 6, 7}},
      {"DELETE FROM t", 5, {}},
  };
  for (const Step& s : steps) {
    g_answers.clear();
    dbc_.row_count = -1;
    ASSERT_EQ(run(s.sql), 0) << s.sql << " " << curr_thd()->err_text;
    EXPECT_EQ(dbc_.row_count, s.count) << s.sql;
    EXPECT_EQ(dbc_.row_found, s.count > 0) << s.sql;
    EXPECT_EQ(g_answers, std::vector<std::string>{"D" + std::to_string(s.count)}) << s.sql;
    std::vector<std::string> want;
    for (int a : s.left) want.push_back(std::to_string(a) + "," + std::to_string(10 * a) + ",NULL");
    EXPECT_EQ(rows(), want) << s.sql;
  }
  // Inside a routine call no count goes to the client.
  g_answers.clear();
  curr_thd()->call_level = 1;
  int e = run("DELETE FROM u");
  curr_thd()->call_level = 0;
  EXPECT_EQ(e, 0);
  EXPECT_EQ(dbc_.row_count, 3);
  EXPECT_TRUE(g_answers.empty());
}

TEST_F(DmlChangeTest, RefusedStatementsLeaveTheTable) {
  Table* t = open_table(1, kT, LOCK_IX);
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* sql;
    int err;
    const char* text;  // part of the message, or null
    std::function<void()> before;
    std::function<void()> after;
  };
  int32_t saved_limit = g_max_trans_modify;
  const Case cases[] = {
      {"UPDATE t SET b = b / (a - 4)", err::FIELD_VALUE_ERR, "col_no:1,col_name:B", nullptr, nullptr},
      {"UPDATE t SET b = 'x'", err::FIELD_VALUE_ERR, "col_no:1,col_name:B", nullptr, nullptr},
      // Unique A: 1 becomes 2 while 2 is still there.
      {"UPDATE t SET a = 3 - a WHERE a IN (1, 2)", err::DUP_VAL_ON_INDEX, nullptr, nullptr, nullptr},
      {"UPDATE t SET b = 1", err::MODI_SYS_TAB, "T", [t] { t->is_sys = 1; }, [t] { t->is_sys = 0; }},
      {"DELETE FROM t", err::DEL_SYS_TAB, "T", [t] { t->is_sys = 1; }, [t] { t->is_sys = 0; }},
      {"UPDATE t SET b = 1", err::TRANS_MODIFY_MAX, nullptr,
       [this] {
         g_max_trans_modify = 3;
         ctl_->modify_count = 0;
       },
       [saved_limit] { g_max_trans_modify = saved_limit; }},
      {"DELETE FROM t WHERE a > 2", err::TRANS_MODIFY_MAX, nullptr,
       [this] {
         g_max_trans_modify = 3;
         ctl_->modify_count = 0;
       },
       [saved_limit] { g_max_trans_modify = saved_limit; }},
      {"UPDATE t SET b = 1 WHERE CURRENT OF k", err::NO_SUPPORT, nullptr, nullptr, nullptr},
  };
  std::vector<std::string> whole = expect([](int i) { return std::to_string(10 * i) + ",NULL"; });
  for (const Case& c : cases) {
    if (c.before) c.before();
    int e = run(c.sql);
    std::string text = curr_thd()->err_text;
    if (c.after) c.after();
    EXPECT_EQ(e, c.err) << c.sql;
    if (c.text) {
      EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << ": " << text;
    }
    EXPECT_EQ(rows(), whole) << c.sql;
  }
}


TEST_F(DmlChangeTest, UniqueKeysFollowChangedRows) {
  // Each step in a command of its own: a key a row left is free again, a key
  // a row took is refused to another, a deleted row's key is free.
  const std::pair<const char*, int> steps[] = {
      {"UPDATE t SET a = a + 100 WHERE a <= 2", 0},
      {"UPDATE t SET a = 1 WHERE a = 3", 0},
      {"UPDATE t SET a = 3 WHERE a = 101", 0},
      {"UPDATE t SET a = 4 WHERE a = 102", err::DUP_VAL_ON_INDEX},
      {"DELETE FROM t WHERE a = 4", 0},
      {"UPDATE t SET a = 4 WHERE a = 102", 0},
  };
  for (const auto& [sql, err] : steps) EXPECT_EQ(run(sql), err) << sql << " " << curr_thd()->err_text;
  std::vector<std::string> want = {"1,30,NULL", "3,10,NULL", "4,20,NULL"};
  for (int i = 5; i <= 10; i++) want.push_back(std::to_string(i) + "," + std::to_string(10 * i) + ",NULL");
  EXPECT_EQ(rows(), want);
}

// A planned UPDATE or DELETE run directly, as the procedural runtime and the
// positioned roads run theirs.
class DmlRunTest : public DmlChangeTest {
 protected:
  void TearDown() override {
    Thd* thd = curr_thd();
    thd->params = nullptr;
    thd->param_num = thd->param_rows = 0;
    thd->into_ctl = nullptr;
    DmlChangeTest::TearDown();
  }
  static DMLNode* plan_of(const char* sql) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
    Query* q = n->tag == T_UpdateStmt ? parse_update(reinterpret_cast<UpdateStmt*>(n), QMODE_DIRECT, nullptr)
                                      : parse_delete(reinterpret_cast<DeleteStmt*>(n), QMODE_DIRECT, nullptr);
    return plan(curr_mem(), q);
  }
  // Runs a plan as one command; 0 or the error (the command rolled back).
  int run_plan(const std::function<DMLNode*()>& make, DMLIntoCtl* into = nullptr) {
    ctl_->cmd_no++;
    begin_command(false);
    g_answers.clear();
    int e = cells::raised([&] {
      DMLNode* p = make();
      curr_thd()->into_ctl = into;
      if (p->tag == T_UpdateNode) do_update(static_cast<UpdateNode*>(p));
      else do_delete(static_cast<DeleteNode*>(p));
      end_command();
    });
    curr_thd()->into_ctl = nullptr;
    if (e) rollback_cmd(ctl_->cmd_no);
    return e;
  }
  // Parameter rows of one INTEGER each.
  void bind_rows(const std::vector<std::vector<int32_t>>& rows) {
    params_.clear();
    for (const auto& r : rows)
      for (int32_t v : r) params_.push_back({TYPE_INTEGER, nullptr, cells::int_cell(v)});
    Thd* thd = curr_thd();
    thd->params = params_.data();
    thd->param_num = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    thd->param_rows = static_cast<int32_t>(rows.size());
  }
  std::vector<StmtParam> params_;
};

TEST_F(DmlRunTest, PositionedChangesReachTheCursorsRow) {
  begin_command(false);
  auto declare = [](const char* sql) {
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
    Cursor* c = create_cursor("K", s, nullptr);
    open_cursor(c);
    return c;
  };
  Cursor* upd = declare("SELECT a, b FROM t WHERE a > 7 FOR UPDATE");
  Cursor* ro = declare("SELECT a, b FROM t WHERE a > 7");
  auto positioned = [](const char* sql, Cursor* c) {
    return [sql, c] {
      DMLNode* p = plan_of(sql);
      p->top = nullptr;
      if (p->tag == T_UpdateNode) static_cast<UpdateNode*>(p)->cursor = c;
      else static_cast<DeleteNode*>(p)->cursor = c;
      return p;
    };
  };
  // Before the first fetch nothing changes and 0 is answered.
  EXPECT_EQ(run_plan(positioned("UPDATE t SET b = b + 1", upd)), 0);
  EXPECT_EQ(g_answers, std::vector<std::string>{"U0"});
  EXPECT_EQ(run_plan(positioned("DELETE FROM t", upd)), 0);
  EXPECT_EQ(g_answers, std::vector<std::string>{"D0"});
  ASSERT_TRUE(cursor_next(upd, true));
  ASSERT_TRUE(cursor_next(ro, true));
  // Twice on the same row, which grows (and may move) the first time.
  for (const char* sql : {"UPDATE t SET b = 81, c = 'x'", "UPDATE t SET b = 82"}) {
    EXPECT_EQ(run_plan(positioned(sql, upd)), 0) << sql << " " << curr_thd()->err_text;
    EXPECT_EQ(g_answers, std::vector<std::string>{"U1"});
    EXPECT_EQ(dbc_.row_count, 1);
  }
  // A cursor without FOR UPDATE locates no row.
  EXPECT_EQ(run_plan(positioned("UPDATE t SET b = 0", ro)), err::UPDATE_NO_ROW);
  EXPECT_EQ(run_plan(positioned("DELETE FROM t", ro)), err::DELETE_NO_ROW);
  ASSERT_TRUE(cursor_next(upd, true));
  EXPECT_EQ(run_plan(positioned("DELETE FROM t", upd)), 0) << curr_thd()->err_text;
  EXPECT_EQ(g_answers, std::vector<std::string>{"D1"});
  // The row is gone: neither change finds it again.
  EXPECT_EQ(run_plan(positioned("DELETE FROM t", upd)), err::DELETE_NO_ROW);
  EXPECT_EQ(run_plan(positioned("UPDATE t SET b = 0", upd)), err::UPDATE_NO_ROW);
  std::vector<std::string> want = expect([](int i) {
    return i == 8 ? std::string("82,1") : std::to_string(10 * i) + ",NULL";
  });
  want.erase(want.begin() + 8);
  EXPECT_EQ(rows(), want);
  close_cursor(nullptr, upd);
  close_cursor(nullptr, ro);
}

TEST_F(DmlRunTest, ArrayRequestsRunOncePerParameterRow) {
  struct Case {
    const char* sql;
    std::vector<std::vector<int32_t>> rows;
    int err;
    std::vector<std::string> answers;
    std::function<std::string(int)> row;  // B and LENGTH(C) of row i afterwards; null: row i gone
    std::vector<int> gone;
  } cases[] = {
      {"UPDATE t SET b = ? WHERE a = ?", {{5, 1}, {6, 2}, {7, 100}}, 0, {"U3"},
       [](int i) { return (i <= 2 ? std::to_string(i + 4) : std::to_string(10 * i)) + ",NULL"; }, {}},
      // The second row fails (a duplicate key): the first stays done in the
      // statement, which is then rolled back whole.
      {"UPDATE t SET a = ? WHERE a = ?", {{20, 1}, {3, 2}, {30, 4}}, err::DUP_VAL_ON_INDEX, {"U1"},
       [](int i) { return std::to_string(10 * i) + ",NULL"; }, {}},
      {"UPDATE t SET b = ? WHERE a = ? RETURNING b", {{1, 1}, {2, 2}}, err::NO_SUPPORT, {},
       [](int i) { return std::to_string(10 * i) + ",NULL"; }, {}},
      {"DELETE FROM t WHERE a = ?", {{2}, {4}, {100}}, 0, {"D3"},
       [](int i) { return std::to_string(10 * i) + ",NULL"; }, {2, 4}},
      {"DELETE FROM t WHERE a = ? RETURNING a", {{2}, {4}}, err::NO_SUPPORT, {},
       [](int i) { return std::to_string(10 * i) + ",NULL"; }, {}},
  };
  for (const Case& c : cases) {
    bind_rows(c.rows);
    EXPECT_EQ(run_plan([&] { return plan_of(c.sql); }), c.err) << c.sql << " " << curr_thd()->err_text;
    EXPECT_EQ(g_answers, c.answers) << c.sql;
    EXPECT_EQ(curr_thd()->params, params_.data()) << c.sql;
    bind_rows({});
    std::vector<std::string> want;
    for (int i = 1; i <= 10; i++)
      if (std::find(c.gone.begin(), c.gone.end(), i) == c.gone.end()) want.push_back(std::to_string(i) + "," + c.row(i));
    EXPECT_EQ(rows(), want) << c.sql;
    if (!c.err) {
      // Put the table back for the next case.
      ASSERT_EQ(run("DELETE FROM t"), 0);
      Table* tt = open_table(1, kT, LOCK_IX);
      ctl_->cmd_no++;
      begin_command(false);
      for (int i = 1; i <= 10; i++) {
        std::vector<QVVar> cs = {cells::int_cell(i), cells::int_cell(10 * i), QVVar{}};
        insert_table_row(tt, cells::record_of(cs), 0);
      }
      end_command();
    }
  }
}

QVVar ref_to(QVVar* var) {
  QVVar r{};
  r.len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
  r.data.ptr = var;
  return r;
}
QVVar int_word(int32_t v) {
  QVVar c{};
  var_set<int32_t>(&c, v);
  return c;
}

TEST_F(DmlRunTest, ReturningIntoBindsTheChangedRow) {
  QVVar a{}, b{}, old_b{};
  std::vector<QVVar> d = {ref_to(&a), int_word(TYPE_INTEGER), int_word(-1), ref_to(&b), int_word(TYPE_INTEGER),
                          int_word(-1)};
  auto bound = [&](const char* sql, std::vector<QVVar>& descri, DMLIntoCtl& ctl) {
    return [&, sql] {
      DMLNode* p = plan_of(sql);
      set_dml_into(&ctl, p, curr_mem(), descri.data(), static_cast<int>(descri.size() / 3), INTO_SCALARS, -1);
      return p;
    };
  };
  DMLIntoCtl ctl{};
  // UPDATE binds the new values.
  ASSERT_EQ(run_plan(bound("UPDATE t SET b = b + 5 WHERE a = 3 RETURNING a, b INTO x, y", d, ctl), &ctl), 0)
      << curr_thd()->err_text;
  EXPECT_EQ(var_deref(&a)->data.i4, 3);
  EXPECT_EQ(var_deref(&b)->data.i4, 35);
  // DELETE binds the row as it was before the delete.
  std::vector<QVVar> d2 = {ref_to(&old_b), int_word(TYPE_INTEGER), int_word(-1)};
  DMLIntoCtl ctl2{};
  ASSERT_EQ(run_plan(bound("DELETE FROM t WHERE a = 4 RETURNING b INTO y", d2, ctl2), &ctl2), 0)
      << curr_thd()->err_text;
  EXPECT_EQ(var_deref(&old_b)->data.i4, 40);
  EXPECT_EQ(g_answers, std::vector<std::string>{"D1"});
  // INTO variables with nothing bound to deliver into are refused.
  EXPECT_EQ(run("UPDATE t SET b = 0 RETURNING b INTO y"), err::NO_SUPPORT);
  EXPECT_EQ(run("DELETE FROM t RETURNING b INTO y"), err::NO_SUPPORT);
  std::vector<std::string> want = expect([](int i) { return std::to_string(i == 3 ? 35 : 10 * i) + ",NULL"; });
  want.erase(want.begin() + 3);
  EXPECT_EQ(rows(), want);
  for (QVVar* v : {&a, &b, &old_b}) var_release(v);
}

TEST_F(DmlRunTest, ViewConditionRefusesTheNewRow) {
  Table* t = open_table(1, kT, LOCK_IX);
  ASSERT_NE(t, nullptr);
  auto checked = [t](const char* sql) {
    return [t, sql] {
      auto* p = static_cast<UpdateNode*>(plan_of(sql));
      auto* g = static_cast<UpdGroup*>(lfirst(p->groups));
      g->check = parse_check_val(p->plan_mem, t, "B < 100");
      return static_cast<DMLNode*>(p);
    };
  };
  EXPECT_EQ(run_plan(checked("UPDATE t SET b = b + 5 WHERE a < 3")), 0);
  EXPECT_EQ(g_answers, std::vector<std::string>{"U2"});
  // Row 9 would leave the view: nothing of the statement stays.
  EXPECT_EQ(run_plan(checked("UPDATE t SET b = b + 5 WHERE a > 7")), err::VIEW_COND_VIOLATED);
  EXPECT_EQ(run_plan(checked("UPDATE t SET b = NULL WHERE a = 1")), err::VIEW_COND_VIOLATED);
  EXPECT_EQ(rows(), expect([](int i) { return std::to_string(i < 3 ? 10 * i + 5 : 10 * i) + ",NULL"; }));
}

TEST_F(DmlRunTest, ViewRowsNeedAnInsteadOfTrigger) {
  // A view item with no INSTEAD OF trigger to take its rows changes nothing
  // and says so.
  View v{};
  auto through_view = [&v](const char* sql) {
    return [&v, sql] {
      DMLNode* p = plan_of(sql);
      if (p->tag == T_DeleteNode) {
        auto* d = static_cast<DeleteNode*>(p);
        d->table = nullptr;
        d->table_id = 0;
        d->view = &v;
      } else {
        auto* g = static_cast<UpdGroup*>(lfirst(static_cast<UpdateNode*>(p)->groups));
        g->table = nullptr;
        g->table_id = 0;
        g->view = &v;
      }
      return p;
    };
  };
  EXPECT_EQ(run_plan(through_view("UPDATE t SET b = 1 WHERE a = 1")), err::NO_SUPPORT);
  EXPECT_EQ(run_plan(through_view("DELETE FROM t WHERE a = 1")), err::NO_SUPPORT);
  EXPECT_EQ(run_plan(through_view("DELETE FROM t WHERE a > 100")), 0);
  EXPECT_EQ(g_answers, std::vector<std::string>{"D0"});
  EXPECT_EQ(rows(), expect([](int i) { return std::to_string(10 * i) + ",NULL"; }));
}

TEST_F(DmlRunTest, DeleteThroughAViewInsideAFunctionIsRefused) {
  View v{};
  auto through_view = [&v](const char* sql) {
    return [&v, sql] {
      auto* d = static_cast<DeleteNode*>(plan_of(sql));
      d->table = nullptr;
      d->table_id = 0;
      d->view = &v;
      return static_cast<DMLNode*>(d);
    };
  };
  auto on_table = [](const char* sql) { return [sql] { return plan_of(sql); }; };
  struct InFunction {
    InFunction() { curr_thd()->in_func = 1; }
    ~InFunction() { curr_thd()->in_func = 0; }
  };
  {
    InFunction mark;
    // Refused before any row is read, whether rows match or not, and for
    // array requests as well; a table of its own is not a view.
    EXPECT_EQ(run_plan(through_view("DELETE FROM t WHERE a > 100")), err::DML_IN_FUNC);
    bind_rows({{1}, {2}});
    EXPECT_EQ(run_plan(through_view("DELETE FROM t WHERE a = ?")), err::DML_IN_FUNC);
    bind_rows({});
    EXPECT_EQ(run_plan(on_table("DELETE FROM t WHERE a = 10")), 0);
  }
  EXPECT_EQ(run_plan(through_view("DELETE FROM t WHERE a > 100")), 0);
  EXPECT_EQ(rows(), expect([](int i) { return std::to_string(10 * i) + ",NULL"; }, 1, 9));
}

}  // namespace
