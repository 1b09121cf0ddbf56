// Parameters, routine calls and the INSERT, UPDATE and DELETE statements,
// analysed over tables read from catalog rows: statement text to printed
// tree or "E<number> <message>".
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_func.h"
#include "query/qv_parse_param.h"
#include "query/qv_pl_hooks.h"
#include "query/qv_parse_select.h"
#include "query/stmt_param.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/query/query_fixture.h"
#include "tests/query/qtree_dump.h"
#include "types/type_ids.h"

namespace {

// Feeds SQL text through the parser and the statement analysers and compares the printed query
// tree, or the error number and message, with an expected string. SetUp writes tables T and U and
// installs a hook that answers for two stored routines; run parses a statement, picks the analyser
// by node tag and keeps the tree in last_, and check applies run to a list of cases. Bound values,
// compile mode and compiler reach the analysers through the current thread and global hooks, so
// TearDown has to clear them. Tests that care about node identity or list contents look into last_
// afterwards.
struct Case {
  const char* sql;
  const char* want;
};

// The cell points at the caller's text without copying it, so the text must outlive the cell; the
// string literals used here do. The length shares its word with the flags: "ab" gives 2 plus the
// two flag bits.
QVVar text_cell(const char* s) {
  QVVar v{};
  v.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(strlen(s));
  v.data.ptr = const_cast<char*>(s);
  return v;
}

// The value sits in the cell itself, and 4 is its size in bytes.
QVVar int_cell(int32_t i) {
  QVVar v{};
  v.len = VAR_PRESENT | 4;
  v.data.i4 = i;
  return v;
}

// Stored routines the catalog hook answers with: F(a, b, c DEFAULT 0) a
// function, P(a) a procedure.
RoutineDesc* g_f = nullptr;
RoutineDesc* g_p = nullptr;

// Both ids are ignored and case does not matter, so f and F find the same descriptor. Every lookup
// in a test gets that one shared object.
RoutineDesc* open_test_routine(int32_t, int32_t, const char* name) {
  if (!strcasecmp(name, "F")) return g_f;
  if (!strcasecmp(name, "P")) return g_p;
  return nullptr;
}

// A compiler scope with one record variable V of fields F INTEGER and G CHAR.
bool test_var(void*, const char* name, TType** type, int32_t* typmod) {
  *type = nullptr;
  *typmod = -1;
  // V counts as found although its type stays null; the types belong to its fields and come from
  // test_expr.
  return !strcasecmp(name, "V");
}

bool test_expr(void*, Ident* id, TType** type, int32_t* typmod) {
  *typmod = -1;
  // A name of one part is refused. The first part is not compared with V here, only the field
  // after it.
  if (!id->next || !id->next->name) return false;
  // Any other field, such as H, answers false with the type untouched, and the statement then
  // fails with E624 for V.H.
  if (!strcasecmp(id->next->name, "F")) *type = SysTypeI4;
  else if (!strcasecmp(id->next->name, "G")) *type = SysTypeChar;
  else return false;
  return true;
}

class DmlTest : public tabrows::TableRowsTest {
 protected:
  // Runs before SetUp, which already needs SysTypeI4 for the routines' formals.
  DmlTest() { qtest::start_types(); }
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this test the
    // rows would be written into a half-made fixture.
    if (HasFatalFailure()) return;
    // The column order gives the positions in the expected trees: T.A #0, T.B #1, T.C #2, U.A #0,
    // U.D #1. A exists in both tables and D only in U, which the UPDATE and DELETE cases rely on.
    table(6101, "T", {{"A"}, {"B"}, {"C", "CHAR", 10}});
    table(6102, "U", {{"A"}, {"D"}});
    // Index 2 gives the default to C, so f(1, 2) is a complete call. For P the null result makes
    // it a procedure, and -1 matches no formal, so it has no default.
    g_f = routine("F", SysTypeI4, {"A", "B", "C"}, 2);
    g_p = routine("P", nullptr, {"A"}, -1);
    g_routine_hooks.open_procedure = open_test_routine;
  }
  // The thread's params point into values_ and its compiler may point at this fixture, so both
  // must be cleared before the object goes away.
  void TearDown() override {
    g_routine_hooks.open_procedure = nullptr;
    g_pl_compile_hooks = {};
    Thd* thd = curr_thd();
    thd->compile_mode = 0;
    thd->compiler = nullptr;
    thd->params = nullptr;
    thd->param_num = thd->param_rows = 0;
    TableRowsTest::TearDown();
  }

  void table(int32_t id, const char* name, std::vector<tabrows::ColumnRow> cols) {
    tabrows::TableRow d;
    d.id = id;
    d.name = name;
    d.cols = std::move(cols);
    write_table(d);
  }

  // INTEGER formals; the one at `with_default` defaults to 0.
  RoutineDesc* routine(const char* name, TType* result, std::vector<const char*> formals, int with_default) {
    // Zeroed memory matters: params starts as a null list that lappend grows, and a formal without
    // a default keeps a null dflt.
    auto* r = static_cast<RoutineDesc*>(mc_alloc0(curr_mem(), sizeof(RoutineDesc)));
    r->name = const_cast<char*>(name);
    r->result = result;
    r->result_typmod = -1;
    int i = 0;
    for (const char* f : formals) {
      auto* p = static_cast<ProcParam*>(mc_alloc0(curr_mem(), sizeof(ProcParam)));
      p->name = const_cast<char*>(f);
      p->type = SysTypeI4;
      p->typmod = -1;
      p->mode = 1;
      // The index is compared before it is increased, so with_default counts from 0. The default
      // is stored as a raw parsed expression, not an analysed one.
      if (i++ == with_default) p->dflt = static_cast<Node*>(lfirst(parse_fragment("0", PSQL_START_EXPR)));
      r->params = lappend(r->params, p);
    }
    return r;
  }

  void bind(std::vector<StmtParam> values) {
    // The thread only borrows the array, so the values move into the fixture first. A second bind
    // replaces them and sets the pointer and count again.
    values_ = std::move(values);
    Thd* thd = curr_thd();
    thd->params = values_.data();
    thd->param_num = static_cast<int32_t>(values_.size());
    thd->param_rows = 1;
  }

  // The statement analysed and printed, or "E<number> <message>".
  std::string run(const char* sql, int8_t mode = QMODE_DIRECT) {
    // Parsing, analysis and printing are all inside the try, so a QVEx from any of them becomes
    // text. last_ is assigned only when an analyser returns; after an error it still holds the
    // tree of an earlier statement.
    try {
      Node* n = static_cast<Node*>(lfirst(parse_fragment(sql, 0)));
      // Any tag other than INSERT, UPDATE or DELETE is taken as a SELECT without a check, so pass
      // only these four kinds of statement.
      switch (n->tag) {
        case T_InsertStmt: last_ = parse_insert(reinterpret_cast<InsertStmt*>(n), mode, nullptr); break;
        case T_UpdateStmt: last_ = parse_update(reinterpret_cast<UpdateStmt*>(n), mode, nullptr); break;
        case T_DeleteStmt: last_ = parse_delete(reinterpret_cast<DeleteStmt*>(n), mode, nullptr); break;
        default: last_ = parse_select(nullptr, reinterpret_cast<SelectStmt*>(n), mode, nullptr);
      }
      return qvtest::dump_query(last_);
    } catch (const QVEx& e) {
      // The number comes from the exception but the message from the thread, so it must be read
      // before another statement runs.
      return "E" + std::to_string(e.err_no) + " " + curr_thd()->err_text;
    }
  }

  void check(const std::vector<Case>& cases, int8_t mode = QMODE_DIRECT) {
    // EXPECT lets the remaining cases run after a mismatch, and the SQL text names the one that
    // failed.
    for (const Case& c : cases) EXPECT_EQ(run(c.sql, mode), c.want) << c.sql;
  }

  std::vector<StmtParam> values_;
  Query* last_ = nullptr;
};

TEST_F(DmlTest, Markers) {
  bind({{TYPE_INTEGER, "X", int_cell(5)}, {TYPE_CHAR, nullptr, text_cell("ab")}});
  // Two values are bound, so a third ? has none. Numbers in the text count from 1 and indexes from
  // 0: :2 becomes Param 1, and :3 is past the end. Names ignore case, so :x finds X at index 0.
  check({
      {"SELECT ?, ? FROM t", "(Query 1 ((Param 0 INTEGER) (Param 1 CHAR)) from=((RTable T)))"},
      {"SELECT ?, ?, ? FROM t", "E604 实际参数个数太少"},
      {"SELECT :0 FROM t", "E606 参数序号不能小于1"},
      {"SELECT :3 FROM t", "E622 未传入参数3"},
      {"SELECT :x, :x FROM t", "(Query 1 ((Param 0 :X INTEGER) (Param 0 :X INTEGER)) from=((RTable T)))"},
      {"SELECT :y FROM t", "E605 未传入参数Y"},
      {"SELECT :2, :1 FROM t", "(Query 1 ((Param 1 CHAR) (Param 0 INTEGER)) from=((RTable T)))"},
  });
  // Numbered 2 before 1: the list ends in index order.
  ASSERT_EQ(run("SELECT :2, :1, :2 FROM t").substr(0, 6), "(Query");
  // Three markers name only two parameters, so the list holds two nodes.
  ASSERT_EQ(length(last_->param_exprs), 2);
  EXPECT_EQ(static_cast<ExprParam*>(nth(0, last_->param_exprs))->index, 0);
  EXPECT_EQ(static_cast<ExprParam*>(nth(1, last_->param_exprs))->index, 1);
  EXPECT_EQ(last_->param_count, 2);
  // Both uses of :2 are one shared node, so a change made through one target shows in the other.
  EXPECT_EQ(nth(0, last_->targets), nth(2, last_->targets));
}

TEST_F(DmlTest, MarkersOfAPreparedStatementWithoutValues) {
  // Nothing is bound, so the types print as NULL. The ? and :1 both mean index 0, while :n has no
  // value name to match and keeps index -1.
  check({{"SELECT ?, :n, :1 FROM t", "(Query 1 ((Param 0 NULL) (Param -1 :N NULL) (Param 0 NULL)) from=((RTable T)))"}},
        QMODE_PREPARED);
}

TEST_F(DmlTest, BoundValueAsConstant) {
  struct ConstCase {
    StmtParam value;
    const char* want;
  };
  // The parameter's type decides, not the value's: CHAR '12' for an INTEGER parameter becomes the
  // number 12, and 'x' cannot be converted.
  const ConstCase cases[] = {
      {{TYPE_CHAR, nullptr, text_cell("12")}, "(Const INTEGER 12)"},
      {{TYPE_CHAR, nullptr, text_cell("x")}, "E75"},
      {{TYPE_INTEGER, nullptr, int_cell(7)}, "(Const INTEGER 7)"},
  };
  // Each round binds a single value and uses a fresh parameter node, whose index is left unset and
  // reads the value at index 0.
  for (const ConstCase& c : cases) {
    bind({c.value});
    auto* p = new_qnode<ExprParam>(T_ExprParam);
    p->type = SysTypeI4;
    p->typmod = -1;
    std::string got;
    try {
      got = qvtest::dump_expr(param2const(p));
    } catch (const QVEx& e) {
      got = "E" + std::to_string(e.err_no);
    }
    EXPECT_EQ(got, c.want);
  }
  // Beyond the bound values the parameter stays; a name with no value and
  // no position cannot have one.
  auto* p = new_qnode<ExprParam>(T_ExprParam);
  // The last round left one value bound, so index 3 is out of range and the same node comes back.
  p->index = 3;
  EXPECT_EQ(param2const(p), p);
  p->index = -1;
  p->pname = const_cast<char*>("Z");
  // If nothing is raised err stays 0 and the comparison below fails.
  int err = 0;
  try {
    param2const(p);
  } catch (const QVEx& e) {
    err = e.err_no;
  }
  EXPECT_EQ(err, 533);
}

TEST_F(DmlTest, ProceduralVariables) {
  // Without a compiler the names do not resolve.
  EXPECT_EQ(run("SELECT v.f FROM t"), "E624 字段变量或函数V.F不存在");
  g_pl_compile_hooks.get_var_dtype = test_var;
  g_pl_compile_hooks.get_expr_dtype = test_expr;
  Thd* thd = curr_thd();
  // The hooks here ignore their void* argument, so the fixture's own address will do as compiler.
  thd->compiler = this;
  thd->compile_mode = 1;
  // One unknown field fails the whole statement, even though V.F and V.G before it resolve.
  EXPECT_EQ(run("SELECT v.f, v.g, v.f, v.h FROM t"), "E624 字段变量或函数V.H不存在");
  ASSERT_EQ(run("SELECT v.f, v.g, v.f FROM t"),
            "(Query 1 ((Param 0 INTEGER) (Param 1 CHAR) (Param 0 INTEGER)) from=((RTable T)))");
  // The second v.f reuses the node of the first, so three uses give two var_refs. None is a bound
  // marker, which is why param_exprs stays empty.
  EXPECT_EQ(nth(0, last_->targets), nth(2, last_->targets));
  EXPECT_EQ(length(last_->var_refs), 2);
  EXPECT_EQ(last_->param_exprs, nullptr);
}

TEST_F(DmlTest, CursorParametersAndFormalDeclarations) {
  auto cursor = [](const char* sql) { return reinterpret_cast<CursorDef*>(lfirst(parse_fragment(sql, 0))); };
  CursorDef* c = cursor("DECLARE k(x INTEGER, y CHAR(4)) CURSOR FOR SELECT y, y FROM t WHERE b = x");
  ASSERT_EQ(c->h.tag, T_CursorDef);
  Query* q = nullptr;
  try {
    // The formals are passed along with the query. Their index is their place in the declaration,
    // so x is 0 and y is 1 although y is used first.
    q = parse_select(nullptr, c->query, QMODE_COMPILE, c->params);
  } catch (const QVEx& e) {
    FAIL() << e.err_no << " " << curr_thd()->err_text;
  }
  EXPECT_EQ(qvtest::dump_query(q),
            "(Query 1 ((Param 1 :Y CHAR) (Param 1 :Y CHAR)) from=((RTable T)) where=(= (Attr T.B #1) (Param 0 :X "
            "INTEGER)))");
  // Every use of a cursor parameter is a node of its own.
  EXPECT_NE(nth(0, q->targets), nth(1, q->targets));

  c = cursor("DECLARE k(y NOSUCHTYPE) CURSOR FOR SELECT y FROM t");
  int err = 0;
  try {
    parse_select(nullptr, c->query, QMODE_COMPILE, c->params);
  } catch (const QVEx& e) {
    err = e.err_no;
  }
  EXPECT_EQ(err, 623);
  // The formal declaration as a routine parameter; an unknown type gives
  // none with 70 recorded.
  EXPECT_EQ(parse_fparam(curr_mem(), static_cast<FuncArg*>(lfirst(c->params))), nullptr);
  // Here the error is only recorded in the thread, whereas parse_select above raises 623 for the
  // same declaration.
  EXPECT_EQ(curr_thd()->err_no, 70);
  c = cursor("DECLARE k(y CHAR(4)) CURSOR FOR SELECT y FROM t");
  ProcParam* pp = parse_fparam(curr_mem(), static_cast<FuncArg*>(lfirst(c->params)));
  ASSERT_NE(pp, nullptr);
  // The parser folds unquoted names to upper case, so y is found as Y.
  EXPECT_STREQ(pp->name, "Y");
  EXPECT_EQ(pp->type->type_id, TYPE_CHAR);
}

TEST_F(DmlTest, StoredFunctionArguments) {
  // Arguments are put in the order of the formals and converted to their type: f(b => a, a => 1)
  // becomes 1, T.A and the default 0. A missing argument gives E548 when passed by position but
  // E1077 when passed by name, and mixing the two ways is refused.
  check({
      {"SELECT f(1, 2) FROM t",
       "(Query 1 ((Func F ((Const INTEGER 1) (Const INTEGER 2) (Const INTEGER 0)))) from=((RTable T)))"},
      {"SELECT f(b => a, a => 1) FROM t",
       "(Query 1 ((Func F ((Const INTEGER 1) (Attr T.A #0) (Const INTEGER 0)))) from=((RTable T)))"},
      {"SELECT f(1, 2, 3, 4) FROM t", "E548 形实参数个数不相等"},
      {"SELECT f(1) FROM t", "E548 形实参数个数不相等"},
      {"SELECT f(1, b => 2) FROM t", "E1076 存贮过程F调用参数绑定方式不统一"},
      {"SELECT f(a => 1) FROM t", "E1077 存贮过程F调用参数B未指定值"},
      {"SELECT f('x', 1) FROM t", "E545 参数A类型错误"},
      {"SELECT p(1) FROM t", "E1078 P不是函数,不能作为表达式"},
      {"SELECT f(1, 2).x FROM t", "E636 成员表达式\"X\"错误"},
  });
  // Two calls of a stored function are two nodes, and mark the block.
  run("SELECT f(1, 2), f(1, 2) FROM t");
  ASSERT_NE(last_, nullptr);
  // Unlike equal calls of a built-in function, these must stay apart, so that each call written is
  // a call of its own.
  EXPECT_NE(nth(0, last_->targets), nth(1, last_->targets));
  EXPECT_TRUE(last_->calls_routine);
}

TEST_F(DmlTest, BuiltInFunctions) {
  // A call on constants is computed during analysis, so UPPER('ab') leaves only 'AB'; with a
  // column argument the call stays.
  check({
      {"SELECT UPPER('ab') FROM t", "(Query 1 ((Const CHAR 'AB')) from=((RTable T)))"},
      {"SELECT upper(c) FROM t", "(Query 1 ((Func UPPER ((Attr T.C #2)))) from=((RTable T)))"},
      {"SELECT nosuch(a) FROM t", "E624 字段变量或函数NOSUCH不存在"},
  });
  run("SELECT UPPER(c), upper(c) FROM t");
  ASSERT_NE(last_, nullptr);
  // Equal built-in calls share one node, whatever the case of the name as written.
  EXPECT_EQ(nth(0, last_->targets), nth(1, last_->targets));
}

TEST_F(DmlTest, Update) {
  // DEFAULT leaves a null value beside its column, and a row subquery gives each column its own
  // MSubAttr by position. The updated table comes after the FROM tables unless FROM already names
  // it. In the join case the columns are A D from U, then A B C from T, so D is #1. In RETURNING a
  // plain column means the new row.
  check({
      {"UPDATE t SET a = 1, b = DEFAULT WHERE c = 'x'",
       "(Query 2 () from=((RTable T)) where=(= (Attr T.C #2) (Const CHAR 'x' mod=3)) set=((Attr T.A #0)=(Const "
       "TINYINT 1) (Attr T.B #1)=null))"},
      {"UPDATE t SET (a, b) = (SELECT a, d FROM u)",
       "(Query 2 () from=((RTable T)) set=((Attr T.A #0)=(MSubAttr 0)@1 (Attr T.B #1)=(MSubAttr 1)@2))"},
      {"UPDATE t SET (a, b) = (SELECT a, d, d FROM u)", "E1166 Update目标列数不匹配"},
      {"UPDATE t SET rowid = 1", "E223 字段ROWID不能被修改"},
      {"UPDATE t SET nosuch = 1", "E220 字段NOSUCH不存在"},
      {"UPDATE t SET t.a = 1", "E655 暂不支持更改结构"},
      {"UPDATE t SET a = 1 WHERE b", "E100 Where表达式必须是boolean型"},
      {"UPDATE t SET a = 1 WHERE CURRENT OF k", "E245 系统不支持的操作"},
      // SET columns come from the updated table only; values see FROM too.
      {"UPDATE t SET a = u.d FROM u WHERE t.b = u.a",
       "(Query 2 () from=((RTable U) (RTable T)) where=(= (Attr T.B #1) (Attr U.A #0)) set=((Attr T.A #0)=(Attr "
       "U.D #1)))"},
      {"UPDATE t SET d = 1 FROM u", "E220 字段D不存在"},
      // An updated table written in FROM is that relation, also inside a join.
      {"UPDATE t SET a = d FROM t, u", "(Query 2 () from=((RTable T) (RTable U)) set=((Attr T.A #0)=(Attr U.D #1)))"},
      {"UPDATE x SET a = d FROM u JOIN t x ON x.b = u.a",
       "(Query 2 () from=((RSubJoin null [A D A B C])) set=((Attr T.A #0)=(Attr D #1)))"},
      {"UPDATE t SET a = 1 RETURNING old.a, new.b, c",
       "(Query 2 () from=((RTable T)) set=((Attr T.A #0)=(Const TINYINT 1)) returning=((Old T.A #0) (New T.B #1) "
       "(New T.C #2)))"},
  });
}

TEST_F(DmlTest, InsertAndDelete) {
  // No values are bound, so the ? in the first case fails the whole INSERT. A VALUES row shorter
  // than the table is accepted here and keeps only the entries written. DELETE shows its table
  // both as target and in from, after any FROM tables.
  check({
      {"INSERT INTO t VALUES (1, DEFAULT), (?, 2)",
       "E604 实际参数个数太少"},
      {"INSERT INTO t VALUES (1, DEFAULT) RETURNING x.a",
       "(Query 3 () target=(RTable T) row=((Const TINYINT 1) null) returning=((New T.A #0)))"},
      {"INSERT INTO t SELECT a, d, d FROM u",
       "(Query 3 () target=(RTable T) source=(Query 1 ((Attr U.A #0) (Attr U.D #1) (Attr U.D #1)) from=((RTable "
       "U))))"},
      {"INSERT INTO t VALUES (1) RETURNING d", "E220 字段D不存在"},
      {"INSERT INTO nosuch VALUES (1)", "E191 表或视图NOSUCH不存在"},
      {"DELETE FROM t WHERE a = 1",
       "(Query 4 () from=((RTable T)) where=(= (Attr T.A #0) (Const INTEGER 1)) target=(RTable T))"},
      {"DELETE FROM t FROM u WHERE t.a = u.d",
       "(Query 4 () from=((RTable U) (RTable T)) where=(= (Attr T.A #0) (Attr U.D #1)) target=(RTable T))"},
      {"DELETE FROM t WHERE CURRENT OF k", "E245 系统不支持的操作"},
      {"DELETE FROM t WHERE a", "E100 Where表达式必须是boolean型"},
      {"DELETE FROM nosuch", "E191 表或视图NOSUCH不存在"},
      {"DELETE FROM a.b.c.d", "E279 对象名A错误"},
  });
  // The INSERT's target is not among the block's relations.
  run("INSERT INTO t SELECT a, d, d FROM u");
  ASSERT_NE(last_, nullptr);
  EXPECT_EQ(last_->rels, nullptr);
  // The source SELECT is a block of its own whose parent is the INSERT.
  EXPECT_EQ(last_->insert_query->parent, last_);
}

}  // namespace
