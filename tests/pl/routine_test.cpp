// Stored routines over catalog rows: compiled on first open and cached,
// found by plain and schema-qualified names, called from other units,
// invalidated through a dependency and compiled again, opened invalid when
// they do not compile, and replaced without touching a record in use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_sequence.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/pl_routines.h"
#include "pl/procedure.h"
#include "query/qv_parse_func.h"
#include "server/config.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/pl/pl_fixture.h"
#include "types/auth_check.h"

namespace {

using pltest::listing;

class RoutineTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    if (HasFatalFailure()) return;
    tabrows::TableRow t;
    t.id = 6101;
    t.name = "T";
    t.cols = {{"A"}};
    write_table(t);
    run_as_internal_user();
    add_schema(1, 1, "S1");
    schema_ = 1;
  }
  void TearDown() override {
    for (int32_t id : {7001, 7002, 7003})
      if (auto* o = static_cast<QVDBObj*>(cache_get_obj(1, id))) close_obj(o, 0);
    curr_thd()->parse_errors = nullptr;
    TableRowsTest::TearDown();
  }
  void reg(int32_t id, const char* name, const char* define) {
    ProcReg r;
    r.db = 1;
    r.schema = schema_;
    r.owner = 1;
    r.id = id;
    r.name = name;
    r.define = define;
    register_proc(r);
  }
  // A unit's statement compiled: its listing from the first statement, the
  // header ip and CALL's address hidden, then the errors.
  std::string unit(const char* text, Compiler* out = nullptr) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
    if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
    Compiler c = compile(curr_mem(), reinterpret_cast<ProcDef*>(n), text);
    std::string e;
    for (List* cell = curr_thd()->parse_errors; cell; cell = lnext(cell))
      e += std::string(e.empty() ? "" : " | ") + "E" + std::to_string(static_cast<ParseErr*>(lfirst(cell))->code);
    curr_thd()->parse_errors = nullptr;
    std::string l = listing(c, 4);
    for (size_t at = l.find("CALL "); at != std::string::npos; at = l.find("CALL ", at + 1)) {
      size_t end = l.find_first_of(";", at);
      l.replace(at + 5, end - at - 5, "@");
    }
    if (out) *out = c;
    return e.empty() ? l : l + " | " + e;
  }

  int32_t schema_ = 0;
};

constexpr const char* kF = "CREATE FUNCTION f(a INTEGER, b INTEGER DEFAULT 5) RETURN INTEGER IS BEGIN NULL; END";

TEST_F(RoutineTest, CompiledOnFirstOpenAndFoundByBothNames) {
  reg(7001, "F", kF);
  StoredProc* f = open_procedure(1, schema_, "F", LOCK_S);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->valid);
  ASSERT_NE(f->proc, nullptr);
  EXPECT_GT(f->proc->code_len, 0);
  EXPECT_EQ(f->proc->ret_type->type_id, TYPE_INTEGER);
  EXPECT_EQ(open_procedure(1, 0, "S1.F", LOCK_S), f);
  EXPECT_EQ(open_procedure(1, 0, "F", LOCK_S), f);
  EXPECT_EQ(open_procedure(1, 0, "NOSUCH", LOCK_S), nullptr);
  // What the analysis reads: the formals with their defaults' absence.
  RoutineDesc* d = g_routine_hooks.open_procedure(1, 0, "F");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(length(d->params), 2);
}

TEST_F(RoutineTest, CallsBindTheFormalsAndRecordTheDependency) {
  reg(7001, "F", kF);
  Compiler c{};
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := f(1); x := S1.f(2, 3); END", &c),
            "CONST_I 1; CONST_I 5; CALL @; STO 0; CONST_I 2; CONST_I 3; CALL @; STO 0; RET_NULL 1");
  bool found = false;
  for (List* cell = c.access; cell; cell = lnext(cell)) {
    auto* a = static_cast<AuthChk*>(lfirst(cell));
    if (a->obj_id == 7001 && a->obj_type == OBJ_PROCEDURE) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := f(); END"), "RET_NULL 1 | E9031");
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := f(b => 1, a => 2); END"), "RET_NULL 1 | E10082");
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := f(1, b => 2); END"), "RET_NULL 1 | E9030");
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := f(1, 2, 3); END"), "CONST_I 1; CONST_I 2; RET_NULL 1 | E10019");
}

TEST_F(RoutineTest, AnInvalidatedRoutineCompilesAgain) {
  reg(7002, "G", "CREATE PROCEDURE g IS x INTEGER; BEGIN x := (SELECT MAX(A) FROM T); END");
  StoredProc* g = open_procedure(1, 0, "G", LOCK_S);
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->valid);
  ASSERT_NE(cache_get_obj(1, 7002), nullptr);
  // The table it reads changes: the cached record goes.
  invalidate_depend_objs(1, OBJ_TABLE, 6101, g_ddl_timeout, true, false);
  EXPECT_EQ(cache_get_obj(1, 7002), nullptr);
  StoredProc* again = open_procedure(1, 0, "G", LOCK_S);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->valid);
  EXPECT_EQ(cache_get_obj(1, 7002), again);
}

TEST_F(RoutineTest, ARoutineThatDoesNotCompileOpensInvalid) {
  reg(7003, "BAD", "CREATE FUNCTION bad RETURN INTEGER IS BEGIN nosuch := 1; END");
  EXPECT_EQ(curr_thd()->parse_errors, nullptr);
  StoredProc* bad = open_procedure(1, 0, "BAD", LOCK_S);
  ASSERT_NE(bad, nullptr);
  EXPECT_FALSE(bad->valid);
  EXPECT_EQ(unit("PROCEDURE p IS x INTEGER; BEGIN x := bad(); END"), "RET_NULL 1 | E10093");
  int raised = 0;
  try {
    g_routine_hooks.open_procedure(1, 0, "BAD");
  } catch (const QVEx1& e) {
    raised = e.err_no;
  }
  EXPECT_EQ(raised, 794);
  curr_thd()->err_level = 0;
}

// Routines calling each other: the one compiled second finds the first
// still compiling and opens invalid, so does the first; the cycle ends.
TEST_F(RoutineTest, ACycleOfRoutinesEnds) {
  reg(7002, "G", "CREATE FUNCTION g RETURN INTEGER IS x INTEGER; BEGIN x := h(); END");
  reg(7003, "H", "CREATE FUNCTION h RETURN INTEGER IS x INTEGER; BEGIN x := g(); END");
  close_obj(static_cast<QVDBObj*>(cache_get_obj(1, 7002)), 0);
  close_obj(static_cast<QVDBObj*>(cache_get_obj(1, 7003)), 0);
  StoredProc* g = open_procedure(1, 0, "G", LOCK_S);
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->valid);
  EXPECT_FALSE(open_procedure(1, 0, "H", LOCK_S)->valid);
  EXPECT_EQ(curr_thd()->open_objs, nullptr);
}

TEST_F(RoutineTest, NextvalOfASequence) {
  SequenceDef d;
  d.db = 1;
  d.schema = 1;
  d.owner = 1;
  d.id = 7101;
  d.name = "SQ";
  create_sequence(d);
  Compiler c{};
  std::string l = unit("PROCEDURE p IS x BIGINT; BEGIN x := sq.NEXTVAL; x := S1.sq.nextval; END", &c);
  EXPECT_EQ(l, "CONST_I 1; CONST_I 7101; SYS_CALL @; STO 0; CONST_I 1; CONST_I 7101; SYS_CALL @; STO 0; RET_NULL 1");
  // Two arguments, BIGINT.
  int call = 4 + 2 + 2;  // after the header word, ADJ_SP and the two constants
  EXPECT_EQ(c.code[call + 3], 2);
  EXPECT_EQ(c.code[call + 4], TYPE_BIGINT);
  bool found = false;
  for (List* cell = c.access; cell; cell = lnext(cell))
    if (static_cast<AuthChk*>(lfirst(cell))->obj_id == 7101) found = true;
  EXPECT_TRUE(found);
  close_obj(static_cast<QVDBObj*>(cache_get_obj(1, 7101)), 0);
}

TEST_F(RoutineTest, AReplacementLeavesTheRecordInUse) {
  reg(7001, "F", kF);
  StoredProc* old = acquire_procedure(open_procedure(1, 0, "F", LOCK_S));
  ProcReg r;
  r.db = 1;
  r.schema = schema_;
  r.owner = 1;
  r.id = 7001;
  r.name = "F";
  r.define = "CREATE FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN NULL; END";
  replace_proc(r);
  StoredProc* now = open_procedure(1, 0, "F", LOCK_S);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, old);
  EXPECT_EQ(length(now->desc.params), 1);
  // The old record is whole until its user lets it go.
  EXPECT_EQ(length(old->desc.params), 2);
  EXPECT_STREQ(old->name, "F");
  release_procedure(old);
}

// A unit compiled against a routine holds it: replaced, dropped or
// invalidated through a table it reads, the routine's old record stays
// while a caller compiled against it is in use (an activation's reference),
// and both go with the caller's last reference.
TEST_F(RoutineTest, ACallerHoldsTheRoutineItCallsUntilItGoes) {
  struct Change {
    const char* what;
    void (*run)(int32_t schema);
    int64_t during;  // records live while the caller is held, against before
    int64_t after;   // and once it is let go
  } changes[] = {
      {"replaced",
       [](int32_t schema) {
         ProcReg r;
         r.db = 1;
         r.schema = schema;
         r.owner = 1;
         r.id = 7001;
         r.name = "F";
         r.define = "CREATE FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN RETURN a + 1; END";
         replace_proc(r);
       },
       1, -1},
      {"dropped", [](int32_t) { drop_obj(1, 7001); }, 0, -2},
      {"invalidated by its table",
       [](int32_t) { invalidate_depend_objs(1, OBJ_TABLE, 6101, g_ddl_timeout, true, false); }, 0, -2},
  };
  for (const Change& ch : changes) {
    SCOPED_TRACE(ch.what);
    reg(7001, "F", "CREATE FUNCTION f(a INTEGER) RETURN INTEGER IS x INTEGER; BEGIN x := (SELECT MAX(A) FROM T); RETURN a; END");
    reg(7002, "G", "CREATE PROCEDURE g IS x INTEGER; BEGIN x := f(1); END");
    StoredProc* f = open_procedure(1, 0, "F", LOCK_S);
    ASSERT_TRUE(f && f->valid);
    Procedure* callee = f->proc;
    // A session running G.
    StoredProc* g = acquire_procedure(open_procedure(1, 0, "G", LOCK_S));
    ASSERT_TRUE(g && g->valid);
    bool calls_f = false;
    for (int32_t i = 1; i + 2 <= g->proc->code_len; ++i)
      calls_f |= g->proc->code[i - 1] == OPC_CALL && !memcmp(&g->proc->code[i], &callee, sizeof callee);
    ASSERT_TRUE(calls_f);
    const int64_t before = live_unit_records();
    ch.run(schema_);
    EXPECT_EQ(cache_get_obj(1, 7002), nullptr) << "the caller was closed";
    EXPECT_EQ(live_unit_records(), before + ch.during);
    // What G's CALL reaches is the old routine, whole.
    EXPECT_STREQ(callee->name, "F");
    EXPECT_EQ(callee->param_num, 1);
    release_procedure(g);
    EXPECT_EQ(live_unit_records(), before + ch.after);
    for (int32_t id : {7001, 7002})
      if (get_obj_info(1, id).obj_type) drop_obj(1, id);
  }
}

// DROP reaches the routine kind's drop: the row and the registry entry go,
// and a routine calling it opens invalid.
TEST_F(RoutineTest, ADroppedRoutineIsGoneAndItsCallersOpenInvalid) {
  reg(7001, "F", kF);
  reg(7002, "G", "CREATE PROCEDURE g IS x INTEGER; BEGIN x := f(1); END");
  ASSERT_TRUE(open_procedure(1, 0, "G", LOCK_S)->valid);
  drop_obj(1, 7001);
  EXPECT_EQ(open_procedure(1, 0, "F", LOCK_S), nullptr);
  EXPECT_EQ(get_obj_info(1, 7001).obj_type, 0);
  EXPECT_EQ(cache_get_obj(1, 7002), nullptr) << "the caller was closed";
  StoredProc* g = open_procedure(1, 0, "G", LOCK_S);
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->valid);
}

// A routine that did not compile is compiled again once a DDL statement
// committed since (the table it reads may exist now), not before.
TEST_F(RoutineTest, AnInvalidRoutineCompilesAgainAfterADdl) {
  reg(7003, "R", "CREATE FUNCTION r RETURN INTEGER IS x INTEGER; BEGIN x := (SELECT MAX(B) FROM T2); RETURN x; END");
  StoredProc* first = open_procedure(1, 0, "R", LOCK_S);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->valid);
  EXPECT_EQ(open_procedure(1, 0, "R", LOCK_S), first) << "nothing changed: the record stays";
  tabrows::TableRow t;
  t.id = 6102;
  t.name = "T2";
  t.cols = {{"B"}};
  write_table(t);
  g_ddl_commits.fetch_add(1);
  StoredProc* again = open_procedure(1, 0, "R", LOCK_S);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->valid);
}

}  // namespace
