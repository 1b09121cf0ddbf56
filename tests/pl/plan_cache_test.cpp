// The plan cache of a routine's SQL constant records, run over table T:
// one plan for every use of an INSERT ... VALUES, a new plan every 300 uses
// of a query, and one plan shared by two threads, each holding its own
// reference, none freed under the other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "query/qv_plan.h"
#include "server/dbc.h"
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
#include "types/qvvar.h"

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

}  // namespace
