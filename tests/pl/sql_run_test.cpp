// SQL run by the interpreter over table T. The plan cache of a routine's
// SQL constant records: one plan for every use of an INSERT ... VALUES, a
// new plan every 300 uses of a query, one plan shared by two threads, each
// holding its own reference, none freed under the other. Cursor and
// dynamic SQL instructions assembled by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/builtin/bldin.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_plan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/pl/pl_fixture.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/pls_coll.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "pl/compile/pl_opcodes.h"
#include "stmt/qv_cursor.h"
#include "query/stmt_param.h"

namespace {

class PlanCacheTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    tabrows::TableRow t = pltest::table_t();
    write_table(t);
    run_as_internal_user();
    Thd* th = curr_thd();
    saved_dbc_ = th->dbc;
    dbc_.kind = DBC_INTERNAL;
    dbc_.cursor_quota = -1;
    th->dbc = &dbc_;
    th->value_stack = mc_alloc0(curr_mem(), uint64_t(g_func_stack_size) * 24 + 1024);
    th->call_stack = mc_alloc0(curr_mem(), (uint64_t(g_max_call_level) + 10) * 168);
    th->value_top = 0;
    begin_command(false);
  }
  void TearDown() override {
    Thd* t = curr_thd();
    end_command();
    t->dbc = saved_dbc_;
    t->value_stack = t->call_stack = nullptr;
    t->parse_errors = nullptr;
    TableRowsTest::TearDown();
  }

  Procedure* block(const char* text) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
    return make_procedure(curr_mem(), reinterpret_cast<ProcDef*>(n), text);
  }
  // Runs the block; the plannings of SQL constant records it caused.
  int64_t plannings_of_run(Procedure* p) {
    int64_t before = pl_const_sql_plannings();
    call_user_func(p, nullptr, PL_RUN_BY_MODE);
    return pl_const_sql_plannings() - before;
  }

  DBC dbc_{};
  DBC* saved_dbc_ = nullptr;
};

TEST_F(PlanCacheTest, ValuesAreKeptAndQueriesPlannedAgainEvery300Uses) {
  Procedure* ins = block(
      "DECLARE n INTEGER := 0; BEGIN WHILE n < 1000 LOOP n := n + 1; INSERT INTO T VALUES (n, 'r'); END LOOP; END");
  EXPECT_EQ(plannings_of_run(ins), 1);
  EXPECT_EQ(plannings_of_run(ins), 0) << "the record keeps its plan across runs";
  pl_free_proc_plans(ins);
  // Look-ups 1, 301, 601 and 901 plan; the others reuse.
  Procedure* sel = block("DECLARE v INTEGER; BEGIN FOR i IN 1 .. 1000 LOOP SELECT A INTO v FROM T WHERE A = i; END LOOP; END");
  EXPECT_EQ(plannings_of_run(sel), 4);
  EXPECT_EQ(dbc_.row_count, 2) << "the INSERT block ran twice: each key is there twice";
  pl_free_proc_plans(sel);
}

// A change that fails partway is undone whole before the block's handler
// takes its error; the block's statement before it stays.
TEST_F(PlanCacheTest, FailedChangeIsUndoneBeforeTheHandler) {
  auto run = [](Procedure* p) {
    call_user_func(p, nullptr, PL_RUN_BY_MODE);
    pl_free_proc_plans(p);
  };
  run(block("BEGIN INSERT INTO T VALUES (1, 'r'); INSERT INTO T VALUES (2, 'r'); INSERT INTO T VALUES (3, 'r'); END"));
  run(block("BEGIN INSERT INTO T VALUES (4, 'kept'); UPDATE T SET B = CASE WHEN A = 3 THEN NULL ELSE 'u' END; "
            "EXCEPTION WHEN OTHERS THEN NULL; END"));
  auto rows_with = [&](const std::string& b) {
    run(block(("BEGIN UPDATE T SET B = B WHERE B = '" + b + "'; END").c_str()));
    return dbc_.row_count;
  };
  EXPECT_EQ(rows_with("u"), 0) << "the rows updated before the failing one are undone";
  EXPECT_EQ(rows_with("r"), 3);
  EXPECT_EQ(rows_with("kept"), 1);
}

TEST_F(PlanCacheTest, PlansAreSharedAndFreedByTheirLastHolder) {
  Procedure* p = block("DECLARE v INTEGER; BEGIN SELECT A INTO v FROM T WHERE A = 1; END");
  // The SELECT's record is the one CONST_DML names.
  int32_t off = -1;
  for (int32_t ip = 1; ip < p->code_len; ip += pl_op_words(p->code[ip])) {
    if (p->code[ip] == OPC_CONST_DML) {
      off = p->code[ip + 1];
      break;
    }
  }
  ASSERT_GE(off, 0);
  auto* a = static_cast<DMLNode*>(pl_load_const_sql(p, p->consts, off));
  auto* b = static_cast<DMLNode*>(pl_load_const_sql(p, p->consts, off));
  ASSERT_EQ(a->tag, T_SelectNode);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->use_count, 3) << "the record's reference and two holders";
  // Uses 3 .. 300 reuse it; the 301st look-up retires it: a new plan, the
  // old one alive while a and b hold it.
  for (int i = 3; i <= 300; ++i) pl_release_plan(static_cast<DMLNode*>(pl_load_const_sql(p, p->consts, off)));
  auto* c = static_cast<DMLNode*>(pl_load_const_sql(p, p->consts, off));
  EXPECT_NE(c, a);
  EXPECT_EQ(a->use_count, 2);
  pl_release_plan(a);
  EXPECT_EQ(b->use_count, 1);
  pl_release_plan(b);  // frees the retired plan
  pl_release_plan(c);

  // Two threads look the record up and run nothing else: 1000 look-ups in
  // all plan four times whatever their order, and every plan a thread
  // holds is whole while it holds it.
  int64_t before = pl_const_sql_plannings();
  std::atomic<int> bad{0};
  Thd* main = curr_thd();
  auto worker = [&] {
    qvtest::ThdScope s;
    Thd* t = &s.thd();
    TransCtl* ctl = take_trans_ctl();
    t->own_trans = ctl;
    bind_trans(ctl);
    t->db_id = main->db_id;
    t->user_id = main->user_id;
    t->schema_id = main->schema_id;
    t->cset = main->cset;
    for (int i = 0; i < 500; ++i) {
      auto* got = static_cast<DMLNode*>(pl_load_const_sql(p, p->consts, off));
      if (got->tag != T_SelectNode || __atomic_load_n(&got->use_count, __ATOMIC_ACQUIRE) < 1) bad++;
      pl_release_plan(got);
    }
    clean_trans(ctl);
    give_back_trans_ctl(ctl);
  };
  // The record holds a plan now: hand the first look-up to the threads.
  pl_free_proc_plans(p);
  memset(p->consts + off + 8, 0, 16);
  std::thread one(worker);
  std::thread two(worker);
  one.join();
  two.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(pl_const_sql_plannings() - before, 4);
  pl_free_proc_plans(p);
}


// Code words and a constant area as the compiler lays them out.
struct Code {
  std::vector<int32_t> w{0};
  std::string consts;
  int ip() const { return static_cast<int>(w.size()); }
  Code& op(std::initializer_list<int32_t> words) {
    w.insert(w.end(), words);
    return *this;
  }
  int align() {
    while (consts.size() % 4) consts.push_back('\0');
    return static_cast<int>(consts.size());
  }
  // A text constant: length word, bytes, two zero bytes.
  int text(const std::string& t) {
    int off = align();
    int32_t n = static_cast<int32_t>(t.size());
    consts.append(reinterpret_cast<const char*>(&n), 4);
    consts.append(t);
    consts.append(2, '\0');
    return off;
  }
  // A SQL constant record: tag, spare, plan, uses, length, flag, text.
  int sql(const std::string& t) {
    int off = align();
    int32_t tag = 877, n = static_cast<int32_t>(t.size());
    std::string rec(29, '\0');
    memcpy(&rec[0], &tag, 4);
    memcpy(&rec[24], &n, 4);
    consts.append(rec);
    consts.append(t);
    consts.append(11, '\0');
    return off;
  }
  Code& i(int32_t v) { return op({OPC_CONST_I, v}); }
  Code& s(const std::string& t) { return op({OPC_CONST_STR, text(t)}); }
  // OPEN of slot `var` over a SELECT without parameters.
  Code& open(int var, const std::string& select) { return op({OPC_CONST_CURSOR, -1, sql(select), var, 0}); }
};

class SqlRunTest : public PlanCacheTest {
 protected:
  void SetUp() override {
    PlanCacheTest::SetUp();
    if (HasFatalFailure()) return;
    Procedure* ins = block("BEGIN FOR n IN 1 .. 5 LOOP INSERT INTO T VALUES (n, 'r' || n); END LOOP; END");
    call_user_func(ins, nullptr, PL_RUN_BY_MODE);
    pl_free_proc_plans(ins);
  }
  void TearDown() override {
    close_proc_cursors(&dbc_);
    PlanCacheTest::TearDown();
  }
  Procedure* unit(const Code& c, int32_t params = 0) {
    auto* p = static_cast<Procedure*>(mc_alloc0(curr_mem(), sizeof(Procedure)));
    p->name = mc_strdup(curr_mem(), "P");
    p->valid = 1;
    p->code_len = c.ip();
    p->code = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * c.w.size()));
    memcpy(p->code, c.w.data(), sizeof(int32_t) * c.w.size());
    p->consts = static_cast<char*>(mc_alloc0(curr_mem(), c.consts.size() + 8));
    memcpy(p->consts, c.consts.data(), c.consts.size());
    p->const_len = static_cast<int32_t>(c.consts.size());
    p->owner_id = curr_thd()->user_id;
    p->schema_id = curr_thd()->schema_id;
    p->rights = PL_RIGHTS_DEFINER;
    p->param_num = params;
    return p;
  }
  // The value the unit returns ("NULL", an INTEGER as a number, a Boolean
  // as T/F/U, else the bytes), or "E<number>" for an error it let out.
  std::string run(const Code& c, QVVar* by_ref = nullptr) {
    Procedure* p = unit(c, by_ref ? 1 : 0);
    Thd* t = curr_thd();
    int32_t top = t->value_top;
    if (by_ref) {
      QVVar* cell = &static_cast<QVVar*>(t->value_stack)[t->value_top++];
      memset(cell, 0, sizeof *cell);
      cell->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
      cell->data.ptr = by_ref;
    }
    QVVar r{};
    std::string out;
    try {
      call_user_func(p, &r, PL_RUN_BY_MODE);
      if (!var_present(&r)) out = "NULL";
      else if (var_len(&r) == 4) out = std::to_string(r.data.i4);
      else if (var_len(&r) == 1) out = r.data.i1 > 0 ? "T" : r.data.i1 == 0 ? "F" : "U";
      else out = std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r));
    } catch (const QVEx& e) {
      out = "E" + std::to_string(e.err_no);
    }
    var_release(&r);
    t->value_top = top;
    pl_free_proc_plans(p);
    return out;
  }
};

TEST_F(SqlRunTest, CursorInstructions) {
  const char* q = "SELECT A FROM T ORDER BY A";
  struct Case {
    const char* what;
    Code code;
    const char* expected;
  };
  auto fetch0 = [](Code& c) -> Code& { return c.op({OPC_LOAD_VAR, 0}).op({OPC_FETCH, 0, TYPE_INTEGER, -1}); };
  std::vector<Case> cases;
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).open(0, q).op({OPC_GET_CUR_ATTR, 0, 0}).op({OPC_RET, 1});
    cases.push_back({"FOUND before a fetch", c, "NULL"});
  }
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).op({OPC_GET_CUR_ATTR, 0, 2}).op({OPC_RET, 1});
    cases.push_back({"ISOPEN never opened", c, "F"});
  }
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).op({OPC_GET_CUR_ATTR, 0, 3}).op({OPC_RET, 1});
    cases.push_back({"ROWCOUNT never opened", c, "E13"});
  }
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).open(0, q).op({OPC_CURSOR_NEXT, 0});
    fetch0(c).op({OPC_RET, 1});
    cases.push_back({"first row", c, "1"});
  }
  // Every row fetched, then one fetch more: NULL targets, NOTFOUND true,
  // ROWCOUNT the rows delivered.
  for (int attr : {-1, 1, 3}) {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).open(0, q);
    int loop = c.ip();
    c.op({OPC_CURSOR_NEXT, 0}).op({OPC_JZ, 0});
    int jz = c.ip() - 1;
    c.op({OPC_JMP, loop});
    c.w[jz] = c.ip();
    c.op({OPC_CURSOR_NEXT, 0});
    if (attr < 0) fetch0(c);
    else c.op({OPC_GET_CUR_ATTR, 0, attr});
    c.op({OPC_RET, 1});
    cases.push_back({"after the last row", c, attr < 0 ? "NULL" : attr == 1 ? "T" : "5"});
  }
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).open(0, "SELECT A, B FROM T").op({OPC_CONST_I, TYPE_INTEGER}).op({OPC_CONST_I, -1});
    c.op({OPC_FETCH_REC, 0, 1}).op({OPC_RET, 1});
    cases.push_back({"FETCH into a record of fewer fields", c, "E1072"});
  }
  {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).op({OPC_CURSOR_NEXT, 0}).op({OPC_JZ, 0});
    int jz = c.ip() - 1;
    c.i(1).op({OPC_RET, 1});
    c.w[jz] = c.ip();
    c.op({OPC_GET_SQL_ATTR, 0}).op({OPC_RET, 1});
    cases.push_back({"a loop over no cursor ends at once", c, "F"});
  }
  {
    // A plan that hangs on its parameter: planned at the OPEN, per cursor.
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).i(3).i(TYPE_INTEGER);
    c.op({OPC_CONST_CURSOR, -1, c.sql("SELECT A FROM T WHERE A >= :1 ORDER BY A"), 0, 1}).op({OPC_CURSOR_NEXT, 0});
    fetch0(c).op({OPC_RET, 1});
    cases.push_back({"a parameter copied into the cursor", c, "3"});
  }
  for (Case& k : cases) EXPECT_EQ(run(k.code), k.expected) << k.what;

  // OPEN of an open variable closes the old cursor first.
  int32_t before = dbc_.cursor_num;
  Code twice;
  twice.op({OPC_ADJ_SP, 1, 0}).open(0, q).open(0, q).op({OPC_RET_NULL, 1});
  EXPECT_EQ(run(twice), "NULL");
  EXPECT_EQ(dbc_.cursor_num, before + 1);

  // A cursor variable reached through a reference (an OUT argument) is
  // opened and fetched through it.
  QVVar out{};
  Code by_ref;
  by_ref.op({OPC_ADJ_SP, 0, 1}).open(0, q).op({OPC_CURSOR_NEXT, 0}).op({OPC_CURSOR_NEXT, 0});
  fetch0(by_ref).op({OPC_RET, 1});
  EXPECT_EQ(run(by_ref, &out), "2");
  EXPECT_TRUE(var_present(&out)) << "the caller's variable holds the cursor";

  // Bulk fetches into a nested table: at most LIMIT rows a fetch (a
  // constant operand, or -1 with the limit's value above the targets), the
  // collection emptied first; a target that is no collection is 1060.
  struct Bulk {
    const char* what;
    int32_t limit;       // operand
    int32_t limit_cell;  // value pushed when the operand is -1
    int fetches;
    const char* expected;  // COUNT after the last fetch
  };
  const Bulk bulks[] = {
      {"no limit takes every row", 0, 0, 1, "5"},
      {"a constant limit", 2, 0, 1, "2"},
      {"a limit given by a value", -1, 3, 1, "3"},
      {"the third fetch of two rows finds one", 2, 0, 3, "1"},
      {"a fetch past the end leaves an empty table", 5, 0, 2, "0"},
  };
  for (const Bulk& b : bulks) {
    Code c;
    c.op({OPC_ADJ_SP, 2, 0}).op({OPC_INIT_TAB, 1, TYPE_INTEGER}).open(0, q);
    for (int f = 0; f < b.fetches; ++f) {
      c.op({OPC_L_REF, 1}).i(TYPE_NESTED_TABLE).i(TYPE_INTEGER).i(-1);
      if (b.limit < 0) c.i(b.limit_cell);
      c.op({OPC_FETCH_BULK, 0, 1, b.limit});
    }
    c.op({OPC_LOAD_VAR, 1}).op({OPC_TAB_COUNT}).op({OPC_RET, 1});
    EXPECT_EQ(run(c), b.expected) << b.what;
  }
  Code bulk;
  bulk.op({OPC_ADJ_SP, 1, 0}).open(0, q).op({OPC_L_REF, 0}).i(1005).i(TYPE_INTEGER).i(-1);
  bulk.op({OPC_FETCH_BULK, 0, 1, 2}).op({OPC_RET_NULL, 1});
  EXPECT_EQ(run(bulk), "E1060");
}

TEST_F(SqlRunTest, DynamicSql) {
  // INTO v: (reference, type id, precision) after the pairs.
  auto into_int = [](Code& c, int var) -> Code& { return c.op({OPC_L_REF, var}).i(TYPE_INTEGER).i(-1); };
  auto dyn_into = [&](const char* text, std::initializer_list<int32_t> using_ints) {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).i(-7).op({OPC_STO, 0}).s(text);
    for (int32_t v : using_ints) c.i(v).i(TYPE_INTEGER);
    into_int(c, 0).op({OPC_DYNSQL_INTO, 1, static_cast<int32_t>(using_ints.size())}).op({OPC_LOAD_VAR, 0});
    c.op({OPC_RET, 1});
    return c;
  };
  StmtParam sentinel[1]{};
  Thd* t = curr_thd();
  t->params = sentinel;
  t->param_num = 1;
  EXPECT_EQ(run(dyn_into("SELECT A * 10 FROM T WHERE A = :1", {4})), "40");
  EXPECT_EQ(run(dyn_into("SELECT A FROM T WHERE 1 = 0", {})), "-7") << "no row: unchanged, nothing raised";
  EXPECT_EQ(run(dyn_into("CREATE TABLE U (X INTEGER)", {})), "-7") << "not a query: nothing runs";
  EXPECT_EQ(run(dyn_into("SELECT A FROM NOSUCH", {})), "E191");
  EXPECT_EQ(t->params, sentinel) << "the enclosing statement's parameters, after an error too";
  EXPECT_EQ(t->param_num, 1);

  // EXECUTE IMMEDIATE text USING 5 binds one INTEGER; a second statement
  // of the text does not run.
  Code upd;
  upd.op({OPC_ADJ_SP, 0, 0}).s("UPDATE T SET A = A + :1 WHERE A = 1").i(5).i(TYPE_INTEGER).op({OPC_DYNA_SQL, 1});
  upd.s("DELETE FROM T WHERE A = 2; DELETE FROM T").op({OPC_DYNA_SQL, 0}).op({OPC_RET_NULL, 1});
  EXPECT_EQ(run(upd), "NULL");
  EXPECT_EQ(run(dyn_into("SELECT COUNT(*) FROM T", {})), "4");
  EXPECT_EQ(run(dyn_into("SELECT MAX(A) FROM T", {})), "6");
  EXPECT_EQ(t->params, sentinel);
  t->params = nullptr;
  t->param_num = 0;
}

// A second-dialect unit's query without INTO sends its rows where the
// thread's sink says: nowhere by default, into the sink's table under
// INSERT ... EXECUTE (a query whose columns do not fit fails with the
// INSERT's error); a first-dialect unit's query never.
TEST_F(SqlRunTest, QueryRowsGoWhereTheSinkSays) {
  auto count = [&] {
    Code c;
    c.op({OPC_ADJ_SP, 1, 0}).s("SELECT COUNT(*) FROM T").op({OPC_L_REF, 0}).i(TYPE_INTEGER).i(-1);
    c.op({OPC_DYNSQL_INTO, 1, 0}).op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
    return run(c);
  };
  Procedure* p = block("BEGIN SELECT A + 100, B FROM T WHERE A <= 3; END");
  p->language = PL_LANG_TSQL;
  auto run_p = [&](PlRowsTo to, const char* target) -> std::string {
    PlRowsScope sink(to, target);
    try {
      call_user_func(p, nullptr, PL_RUN_BY_MODE);
    } catch (const QVEx& e) {
      return "E" + std::to_string(e.err_no);
    }
    return "ok";
  };
  ASSERT_EQ(count(), "5");
  EXPECT_EQ(run_p(PL_ROWS_DROP, nullptr), "ok");
  EXPECT_EQ(count(), "5");
  EXPECT_EQ(run_p(PL_ROWS_TABLE, "\"T\""), "ok");
  EXPECT_EQ(count(), "8") << "three rows taken";
  EXPECT_EQ(pl_row_sink().to, PL_ROWS_DROP) << "the scope put the sink back";
  Procedure* one = block("BEGIN SELECT A + 100 FROM T WHERE A <= 3; END");
  one->language = PL_LANG_TSQL;
  std::swap(p, one);
  EXPECT_EQ(run_p(PL_ROWS_TABLE, "\"T\""), "E" + std::to_string(err::VAL_NUM));
  std::swap(p, one);
  pl_free_proc_plans(one);
  EXPECT_EQ(count(), "8");
  p->language = PL_LANG_PLSQL;
  EXPECT_EQ(run_p(PL_ROWS_TABLE, "\"T\""), "ok");
  EXPECT_EQ(count(), "8") << "a first-dialect query sends nothing";
  pl_free_proc_plans(p);
}

// An invoker-rights routine caches no plan: a second caller's names and
// rights are its own.
TEST_F(SqlRunTest, InvokerRightsPlansAreNotShared) {
  Procedure* p = block("DECLARE v INTEGER; BEGIN SELECT A INTO v FROM T WHERE A = 1; END");
  p->rights = PL_RIGHTS_INVOKER;
  int64_t before = pl_const_sql_plannings();
  call_user_func(p, nullptr, PL_RUN_BY_MODE);
  call_user_func(p, nullptr, PL_RUN_BY_MODE);
  EXPECT_EQ(pl_const_sql_plannings(), before) << "planned per run, outside the cache";
  EXPECT_EQ(p->plans, nullptr);
}

}  // namespace

namespace {

// Calls a built-in handler on cells: the result as an INTEGER, or -1000 -
// the error number when it raises.
int32_t call_i4(BldinFn h, QVVar* args) {
  QVVar r{};
  try {
    h(args, &r);
  } catch (const QVEx& e) {
    var_release(&r);
    return -1000 - e.err_no;
  }
  int32_t v = var_present(&r) ? r.data.i4 : -999;
  var_release(&r);
  return v;
}

QVVar text_cell(const char* s) {
  QVVar c{};
  var_write(&c, s, static_cast<uint32_t>(strlen(s)));
  return c;
}
QVVar i4_cell(int32_t v) {
  QVVar c{};
  var_set<int32_t>(&c, v);
  return c;
}
QVVar ref_to(QVVar* target) {
  QVVar c{};
  c.len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
  c.data.ptr = target;
  return c;
}
std::string text_of(const QVVar& c) {
  if (!var_present(&c)) return "NULL";
  return std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c));
}

}  // namespace

// Statement handles over table T: PARSE describes parameters and columns,
// BIND sets values that EXECUTE plans with (never spliced into the text),
// FETCH and GET read a query; forged, closed and other sessions' handles
// name nothing.
TEST_F(PlanCacheTest, StatementHandles) {
  dbc_.session_id = 7;
  // What the statements send (row addresses) goes nowhere.
  dbc_.send = [](DBC*, const void*, int n) { return n; };
  dbc_.flush = [](DBC*) { return 0; };
  QVVar handle{}, ptab{}, ctab{};
  auto parse = [&](const char* sql) {
    QVVar args[4] = {sql ? text_cell(sql) : QVVar{}, ref_to(&handle), ref_to(&ptab), ref_to(&ctab)};
    int32_t k = call_i4(dbms_parse, args);
    var_release(&args[0]);
    return k;
  };
  auto on_handle = [&](BldinFn h, std::vector<QVVar> rest = {}) {
    std::vector<QVVar> args{handle};
    args[0].buf = nullptr;
    args[0].cap = 0;
    for (QVVar& v : rest) args.push_back(v);
    args.resize(4);
    int32_t k = call_i4(h, args.data());
    for (size_t i = 1; i < args.size(); ++i) var_release(&args[i]);
    return k;
  };

  // An INSERT with two parameters, run twice with bound values; a value
  // that looks like SQL stays a value.
  EXPECT_EQ(parse("INSERT INTO T VALUES (?, ?)"), 3);
  EXPECT_EQ(var_len(&handle), 16u);
  EXPECT_EQ(text_of(handle), "0000000700000001");
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(0), i4_cell(TYPE_INTEGER), i4_cell(1)}), -1);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(3), i4_cell(TYPE_INTEGER), i4_cell(1)}), -1);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(1), i4_cell(TYPE_INTEGER), i4_cell(5)}), 0);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(2), i4_cell(TYPE_CHAR), text_cell("x' OR '1")}), 0);
  EXPECT_EQ(on_handle(dbms_execute), 1);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(1), i4_cell(TYPE_INTEGER), i4_cell(9)}), 0);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(2), i4_cell(TYPE_CHAR), text_cell("nine")}), 0);
  EXPECT_EQ(on_handle(dbms_execute), 1);
  EXPECT_EQ(on_handle(dbms_fetch), -1000 - 811) << "FETCH of an INSERT";
  EXPECT_EQ(on_handle(dbms_close_stmt), 1);
  EXPECT_EQ(on_handle(dbms_close_stmt), -1000 - 1124) << "closed";

  // A query with a named and a positional parameter: the numbered marker
  // takes position 1, the name the next free one.
  EXPECT_EQ(parse("SELECT A, B FROM T WHERE B = ? OR A > :X"), 1);
  ASSERT_TRUE(var_present(&ptab) && var_present(&ctab));
  auto* pt = static_cast<PlsTab*>(ptab.data.ptr);
  auto* ct = static_cast<PlsTab*>(ctab.data.ptr);
  ASSERT_EQ(pt->count, 2);
  EXPECT_EQ(ct->count, 2);
  auto* p1 = static_cast<Record*>(nth_tab_member(pt, 1)->data.ptr);
  auto* p2 = static_cast<Record*>(nth_tab_member(pt, 2)->data.ptr);
  EXPECT_EQ(text_of(p1->cells[0]), ":1");
  EXPECT_EQ(text_of(p2->cells[0]), ":X");
  EXPECT_EQ(p2->cells[1].data.i4, 2);
  EXPECT_EQ(on_handle(dbms_bind_by_name, {text_cell(":x"), i4_cell(TYPE_INTEGER), i4_cell(6)}), 0);
  EXPECT_EQ(on_handle(dbms_bind_by_name, {text_cell("nosuch"), i4_cell(TYPE_INTEGER), i4_cell(6)}), -1);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(1), i4_cell(TYPE_CHAR), text_cell("x' OR '1")}), 0);
  EXPECT_EQ(on_handle(dbms_define_column, {i4_cell(1), i4_cell(TYPE_BIGINT), i4_cell(-1)}), 1);
  EXPECT_EQ(on_handle(dbms_define_column, {i4_cell(3), i4_cell(TYPE_BIGINT), i4_cell(-1)}), -1000 - 1069);
  EXPECT_EQ(on_handle(dbms_execute), 0);
  int rows = 0;
  int64_t sum = 0;
  while (on_handle(dbms_fetch) == 1) {
    ++rows;
    sum += on_handle(dbms_get, {i4_cell(1), i4_cell(TYPE_INTEGER), i4_cell(-1)});
  }
  EXPECT_EQ(rows, 2) << "the row with 9 and the one whose B is the bound text";
  EXPECT_EQ(sum, 14);
  EXPECT_EQ(on_handle(dbms_get, {i4_cell(0), i4_cell(TYPE_INTEGER), i4_cell(-1)}), -1000 - 1069);
  EXPECT_EQ(on_handle(dbms_close_stmt), 1);

  // A name written before the "?": positions follow the written order, and
  // the values reach the markers they were bound to.
  EXPECT_EQ(parse("SELECT A, B FROM T WHERE A > :X OR B = ?"), 1);
  ASSERT_TRUE(var_present(&ptab));
  pt = static_cast<PlsTab*>(ptab.data.ptr);
  ASSERT_EQ(pt->count, 2);
  p1 = static_cast<Record*>(nth_tab_member(pt, 1)->data.ptr);
  p2 = static_cast<Record*>(nth_tab_member(pt, 2)->data.ptr);
  EXPECT_EQ(text_of(p1->cells[0]), ":X");
  EXPECT_EQ(text_of(p2->cells[0]), ":2");
  EXPECT_EQ(p2->cells[1].data.i4, 2);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(1), i4_cell(TYPE_INTEGER), i4_cell(6)}), 0);
  EXPECT_EQ(on_handle(dbms_bind, {i4_cell(2), i4_cell(TYPE_CHAR), text_cell("x' OR '1")}), 0);
  EXPECT_EQ(on_handle(dbms_execute), 0);
  rows = 0;
  sum = 0;
  while (on_handle(dbms_fetch) == 1) {
    ++rows;
    sum += on_handle(dbms_get, {i4_cell(1), i4_cell(TYPE_INTEGER), i4_cell(-1)});
  }
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(sum, 14);
  EXPECT_EQ(on_handle(dbms_close_stmt), 1);

  // Kinds that are not kept, NULL, and a text of two statements.
  var_release(&handle);
  EXPECT_EQ(parse(nullptr), -1);
  EXPECT_EQ(parse("CREATE TABLE T2 (A INT)"), 0);
  EXPECT_FALSE(var_present(&handle)) << "left as it was";
  EXPECT_EQ(parse("UPDATE T SET A = A + 1 WHERE A = 5; DELETE FROM T"), 2);
  EXPECT_FALSE(var_present(&ptab)) << "no parameters";
  EXPECT_EQ(on_handle(dbms_execute), 1);
  EXPECT_EQ(on_handle(dbms_close_stmt), 1);

  // Forged and foreign handles.
  QVVar forged[4] = {text_cell("00000007000000FF")};
  EXPECT_EQ(call_i4(dbms_execute, forged), -1000 - 1124);
  var_release(&forged[0]);
  QVVar bad[4] = {text_cell("not a handle at all")};
  EXPECT_EQ(call_i4(dbms_execute, bad), -1000 - 1124);
  var_release(&bad[0]);
  EXPECT_EQ(parse("SELECT A FROM T"), 1);
  dbc_.session_id = 8;
  EXPECT_EQ(parse("SELECT A FROM T"), 1);
  QVVar other[4] = {text_cell(("00000007" + text_of(handle).substr(8)).c_str())};
  EXPECT_EQ(call_i4(dbms_execute, other), -1000 - 1124) << "a handle of session 7";
  var_release(&other[0]);
  g_forget_dyn_stmts(&dbc_);
  EXPECT_EQ(dbc_.dyn_stmts, nullptr);
  var_release(&handle);
  var_release(&ptab);
  var_release(&ctab);
}
