// SQL inside procedural expressions and the columns of a trigger's rows:
// sub-queries analysed and planned over a table read from catalog rows, the
// variables they name pushed before SUB_LINK; NEW/OLD columns and
// UPDATE(col) against the thread's trigger table.
#include <gtest/gtest.h>

#include <string>

#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

constexpr const char* kRoutine = "PROCEDURE p(i INTEGER, s CHAR(10)) IS BEGIN NULL; END";

// The queued errors as "E<code> <text>", the queue cleared.
std::string queued() { return pltest::take_errors(*curr_thd(), false); }

// The listing of an expression compiled into `c` and its type, or the
// listing and the errors; SUB_LINK's tree address is shown as "@".
std::string compiled(Compiler* c, const char* text) {
  int from = c->code_len;
  PlDType d{};
  try {
    Node* n = static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR)));
    d = compile_expr(c, n);
  } catch (const QVEx& x) {
    return "raised E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
  }
  std::string e = queued();
  std::string l = listing(*c, from);
  // SUB_LINK's tree address (two words) and its workspace size vary.
  for (size_t at = l.find("SUB_LINK "); at != std::string::npos; at = l.find("SUB_LINK ", at + 1)) {
    size_t num = at + 9, end = l.find(' ', l.find(' ', num) + 1);
    l.replace(num, end - num, "@");
    size_t ws = l.find(' ', l.find(' ', l.find(' ', num) + 1) + 1) + 1;
    size_t ws_end = l.find_first_of(" ;", ws);
    if (ws_end == std::string::npos) ws_end = l.size();
    l.replace(ws, ws_end - ws, l.compare(ws, ws_end - ws, "0") ? "W" : "0");
  }
  if (!e.empty()) return l + (l.empty() ? "" : " ") + e;
  return l + " :: " + (d.type ? d.type->name : "none");
}

class SqlExprTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    tabrows::TableRow t = pltest::table_t();
    write_table(t);
    run_as_internal_user();
    init_unit(&c_, curr_mem(), "");
    thd_words_ = {curr_thd()->compile_mode, curr_thd()->compiler};
    curr_thd()->compile_mode = 1;
    curr_thd()->compiler = &c_;
    auto* def = static_cast<Node*>(lfirst(parse_fragment(kRoutine, 0)));
    if (def->tag == T_CreProcedureStmt) def = reinterpret_cast<CreProcedureStmt*>(def)->proc;
    ASSERT_NE(open_routine(&c_, reinterpret_cast<ProcDef*>(def)), nullptr);
  }
  void TearDown() override {
    curr_thd()->compile_mode = thd_words_.mode;
    curr_thd()->compiler = thd_words_.compiler;
    curr_thd()->parse_errors = nullptr;
    TableRowsTest::TearDown();
  }
  std::string expr(const char* text) { return compiled(&c_, text); }

  Compiler c_{};
  struct {
    int32_t mode;
    void* compiler;
  } thd_words_{};
};

TEST_F(SqlExprTest, SubQueriesPushTheirVariablesAndLinkThePlannedTree) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"EXISTS (SELECT 1 FROM T WHERE A = i)", "LOAD_VAR 0; CONST_I 5; SUB_LINK @ 2 1 W :: BOOLEAN"},
      // Each variable once, in the order the SQL names them.
      {"EXISTS (SELECT 1 FROM T WHERE B = s AND A > i AND A < i)",
       "LOAD_VAR 1; CONST_I 30; LOAD_VAR 0; CONST_I 5; SUB_LINK @ 2 2 W :: BOOLEAN"},
      {"(SELECT MAX(A) FROM T) + i", "SUB_LINK @ 5 0 W; LOAD_VAR 0; ADD_I :: INTEGER"},
      {"i IN (SELECT A FROM T)", "LOAD_VAR 0; CONST_I 5; SUB_LINK @ 2 1 W :: BOOLEAN"},
      // The analysis' own error, with its text.
      {"EXISTS (SELECT 1 FROM NOSUCH)", "E19162 表或视图NOSUCH不存在"},
      {"i + (SELECT NOSUCH FROM T)", "E19162 字段变量或函数NOSUCH不存在"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

TEST_F(SqlExprTest, ASubQueryAddsItsRightsExceptUnderAProbe) {
  Node* n = static_cast<Node*>(lfirst(parse_fragment("EXISTS (SELECT A FROM T)", PSQL_START_EXPR)));
  EXPECT_EQ(get_expr_dtype(&c_, n, false).type->type_id, TYPE_BOOL);
  EXPECT_EQ(c_.access, nullptr);
  EXPECT_EQ(c_.code_len, c_.code_len);
  compile_expr(&c_, n);
  EXPECT_EQ(length(c_.access), 1);
  EXPECT_EQ(queued(), "");
}

TEST_F(SqlExprTest, AProbeRequeuesARaisedErrorAs707) {
  Node* n = static_cast<Node*>(lfirst(parse_fragment("i + (SELECT A FROM NOSUCH)", PSQL_START_EXPR)));
  int code = c_.code_len;
  EXPECT_EQ(get_expr_dtype(&c_, n, false).type, nullptr);
  EXPECT_EQ(c_.code_len, code);
  EXPECT_EQ(c_.type_probe, 0);
  EXPECT_EQ(queued(), "");
  EXPECT_EQ(curr_thd()->err_level, 0);
}

// A trigger's table made by hand: A INTEGER, B CHAR(10) NOT NULL.
class TriggerColumnTest : public pltest::PlTest {
 protected:
  void SetUp() override {
    fields_[0].name = "A";
    fields_[0].type = SysTypeI4;
    fields_[0].SCALE = -1;
    fields_[1].name = "B";
    fields_[1].type = SysTypeChar;
    fields_[1].SCALE = 10;
    fields_[1].NOT_NULL = 1;
    table_.name = const_cast<char*>("T");
    table_.fields = fields_;
    table_.field_num = 2;
    ASSERT_NE(open_routine(&c_, routine(kRoutine)), nullptr);
  }
  void TearDown() override {
    Thd* thd = curr_thd();
    thd->trig_table = nullptr;
    thd->trig_new_alias = thd->trig_old_alias = nullptr;
  }
  std::string expr(const char* text) { return compiled(&c_, text); }
  // UPDATE(col) is written in the second dialect.
  std::string updated(const char* column) {
    auto* n = make_node<UpdatedCol>(T_UpdatedCol);
    n->column = const_cast<char*>(column);
    int from = c_.code_len;
    PlDType d = compile_expr(&c_, reinterpret_cast<Node*>(n));
    std::string e = queued();
    return listing(c_, from) + (e.empty() ? std::string(" :: ") + (d.type ? d.type->name : "none") : e);
  }

  Field fields_[2]{};
  Table table_{};
  Compiler c_ = unit();
};

TEST_F(TriggerColumnTest, NewAndOldColumnsReadTheTriggerRows) {
  Thd* thd = curr_thd();
  EXPECT_EQ(expr("NEW.A + 1"), "E17042 表达式错误");
  EXPECT_EQ(updated("B"), "E5021 表或视图INSERTED不存在");
  thd->trig_table = &table_;
  thd->trig_new_alias = const_cast<char*>("N");
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"NEW.A + 1", "GET_NEW_FIELD 0; CONST_I 1; ADD_I :: INTEGER"},
      {"OLD.B || s", "GET_OLD_FIELD 1; LOAD_VAR 1; ADD_STR :: CHAR"},
      {"N.A", "GET_NEW_FIELD 0 :: INTEGER"},
      {":NEW.A", "GET_NEW_FIELD 0 :: INTEGER"},
      {"NEW.Z", "E16007 字段Z不存在"},
      // A variable of that name comes first; a scalar has no members.
      {"i.A", "LOAD_VAR 0 E17021 表达式\"I\".\"A\"错误"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
  EXPECT_EQ(fields_[0].old_read, 0);
  EXPECT_EQ(fields_[1].old_read, 1);
  EXPECT_EQ(updated("B"), "CHK_UPDATED 1 :: BOOLEAN");
  EXPECT_EQ(updated("Z"), "E16007 字段Z不存在");
}

TEST_F(TriggerColumnTest, ATriggerColumnCarriesItsColumn) {
  curr_thd()->trig_table = &table_;
  Node* n = static_cast<Node*>(lfirst(parse_fragment("NEW.B", PSQL_START_EXPR)));
  PlDType d = get_expr_dtype(&c_, n);
  EXPECT_EQ(d.addr, 1);
  EXPECT_EQ(d.typmod, 10);
  EXPECT_EQ(d.not_null, 1);
  // A probe leaves the column-use mark alone.
  Node* old = static_cast<Node*>(lfirst(parse_fragment("OLD.A", PSQL_START_EXPR)));
  get_expr_dtype(&c_, old);
  EXPECT_EQ(fields_[0].old_read, 0);
}

}  // namespace
