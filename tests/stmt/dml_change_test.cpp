// UPDATE and DELETE run over catalog tables: the rows each statement
// changes (each once, also when a join delivers it twice or its row grew), the counts answered, the errors of values, protected tables and
// the transaction's change limit, and a refused statement leaving the table
// as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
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
#include "stmt/dml_change.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/support/cells.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/conv_table.h"
#include "types/type_ids.h"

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
  int run(const char* sql) {
    ctl_->cmd_no++;
    begin_command(false);
    int e = cells::raised([&] {
      auto* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
      if (n->tag == T_UpdateStmt) exec_update(n);
      else exec_delete(n);
      end_command();
    });
    if (e) rollback_cmd(ctl_->cmd_no);
    return e;
  }

  // The rows of "SELECT a, b, c FROM t" ordered by a, as "a,b,c".
  std::vector<std::string> rows() {
    ctl_->cmd_no++;
    begin_command(true);
    auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment("SELECT a, b, LENGTH(c) FROM t ORDER BY a", 0)));
    Query* q = parse_select(nullptr, s, QMODE_DIRECT, nullptr);
    auto* node = static_cast<SelectNode*>(plan(curr_mem(), q));
    std::vector<char> ws(static_cast<size_t>(node->workspace_size) + 8);
    std::vector<std::string> out;
    Scan* top = node->top;
    top->init(ws.data());
    if (top->begin(ws.data())) {
      while (top->next(ws.data())) {
        std::string r;
        for (int i = 0; i < node->target_num; i++) {
          QVVar c{};
          compute_expr(node->targets[i].eval, &c, ws.data());
          const QVVar* v = var_deref(&c);
          std::string text = "NULL";
          if (var_present(v)) text = node->targets[i].type_id == TYPE_INTEGER ? std::to_string(v->data.i4)
                                                                            : std::to_string(v->data.i8);
          r += (i ? "," : "") + text;
        }
        out.push_back(r);
      }
    }
    top->stop(ws.data());
    top->clean(ws.data());
    end_command();
    return out;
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
    if (c.text) EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << ": " << text;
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

}  // namespace
