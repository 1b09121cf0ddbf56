// Instruction listings: the listing table against the emitter's, and whole
// listings of small routines (branches, a loop, handlers, dead code).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <span>
#include <string>

#include "pl/compile/pl_opcodes.h"
#include "pl/debug/pl_listing.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/procedure.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

// Every row of the instruction table: its listing line names only operands
// of its layout, a row that jumps has a target, and its length is its
// layout's words.
TEST(InstructionTable, EveryRowListsOperandsOfItsOwnLayout) {
  int rows = 0;
  for (int op = 0; op < PL_OP_COUNT; ++op) {
    SCOPED_TRACE(op);
    if (!pl_op_valid(op)) {
      EXPECT_EQ(pl_op_name(op), nullptr);
      EXPECT_EQ(pl_op_words(op), 0);
      continue;
    }
    ++rows;
    const PlOpInfo& row = kPlOps[static_cast<size_t>(op)];
    ASSERT_NE(row.name, nullptr);
    ASSERT_NE(row.listing, nullptr);
    std::span<const PlOperand> fields = pl_layout_fields(row.layout);
    int words = 1;
    bool has_target = false;
    for (const PlOperand& f : fields) {
      words += pl_kind_words(f.kind);
      has_target |= f.kind == PlKind::TARGET;
    }
    EXPECT_EQ(pl_op_words(op), words);
    EXPECT_LE(words, PL_OP_MAX_WORDS);
    if (row.flow == PlFlow::JUMP) {
      EXPECT_TRUE(has_target) << row.name;
    }
    for (const char* t = strchr(row.listing, '{'); t; t = strchr(t + 1, '{')) {
      const char* close = strchr(t, '}');
      ASSERT_NE(close, nullptr) << row.listing;
      std::string name(t + 1, static_cast<size_t>(close - t - 1));
      bool known = false;
      for (const PlOperand& f : fields) known |= name == f.name;
      EXPECT_TRUE(known) << row.listing << ": " << name;
    }
  }
  EXPECT_EQ(rows, 309);
  EXPECT_EQ(pl_op_name(PL_OP_COUNT), nullptr);
  EXPECT_EQ(pl_op_name(-1), nullptr);
}

class ListingTest : public pltest::PlTest {
 protected:
  ListingTest() : owner_(create_bin_mem(nullptr, 8192, false)) {}
  ~ListingTest() override {
    owner_->head.clear(&owner_->head);
    mc_free(owner_);
  }
  std::string listing(const char* text) {
    Procedure* p = make_procedure(&owner_->head, routine(text), text);
    return disassemble_proc(p);
  }

 private:
  BinMem* owner_;
};

TEST_F(ListingTest, WholeListings) {
  const pltest::Case cases[] = {
      // Both branches once; the join after them once.
      {"PROCEDURE p(a INTEGER) IS x INTEGER; BEGIN IF a > 1 THEN x := 1; ELSE x := 2; END IF; END",
       "\r\n"
       "Procedure P \r\n"
       "Varriables:\r\n"
       "\t1\tX\r\n"
       "\t0\tA\r\n"
       "Codes:\r\n"
       "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(1)\r\n"
       "\t4\tLOAD_VAR 0\r\n"
       "\t6\tCONST_I 1\r\n"
       "\t8\tCMPJGI 11 ELSE 18\r\n"
       "\t11\tCONST_I 1\r\n"
       "\t13\tSTO 1\r\n"
       "\t15\tGOTO 22 0\r\n"
       "\t18\tCONST_I 2\r\n"
       "\t20\tSTO 1\r\n"
       "\t22\tRET_NULL(1)\r\n"},
      // The loop's REP back to a listed index adds nothing.
      {"PROCEDURE p IS i INTEGER := 0; BEGIN LOOP i := i + 1; EXIT WHEN i > 3; END LOOP; END",
       "\r\n"
       "Procedure P \r\n"
       "Varriables:\r\n"
       "\t0\tI\r\n"
       "Codes:\r\n"
       "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
       "\t4\tCONST_I 0\r\n"
       "\t6\tSTO 0\r\n"
       "\t8\tLOAD_VAR 0\r\n"
       "\t10\tCONST_I 1\r\n"
       "\t12\tADD_I\r\n"
       "\t13\tSTO 0\r\n"
       "\t15\tLOAD_VAR 0\r\n"
       "\t17\tCONST_I 3\r\n"
       "\t19\tCMPJGI 22 ELSE 25\r\n"
       "\t22\tGOTO 27 0\r\n"
       "\t25\tREP 8\r\n"
       "\t27\tRET_NULL(1)\r\n"},
      // The routine's own exception table: one line per entry, OTHERS as -1,
      // each handler walked.
      {"PROCEDURE p IS x INTEGER; e EXCEPTION; BEGIN x := 1; EXCEPTION WHEN e THEN x := 2; WHEN OTHERS THEN x := 3; END",
       "\r\n"
       "Procedure P \r\n"
       "Varriables:\r\n"
       "\t0\tX\r\n"
       "Codes:\r\n"
       "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
       "\t4\tCONST_I 1\r\n"
       "\t6\tSTO 0\r\n"
       "\t8\tRET_NULL(1)\r\n"
       "\t10\tEXTAB: SIZE(2)\r\n"
       "\t11\tWHEN EX 50001 THEN 15\r\n"
       "\t13\tWHEN EX -1 THEN 22\r\n"
       "\t15\tCONST_I 2\r\n"
       "\t17\tSTO 0\r\n"
       "\t19\tGOTO 29 0\r\n"
       "\t22\tCONST_I 3\r\n"
       "\t24\tSTO 0\r\n"
       "\t26\tGOTO 29 0\r\n"
       "\t29\tCLR_EX\r\n"
       "\t30\tRET_NULL(1)\r\n"},
      // A block's handlers: its GOTO past them ends the straight run, so
      // the table's words are listed as the table, not as instructions.
      {"PROCEDURE p IS x INTEGER; BEGIN BEGIN x := 1; EXCEPTION WHEN OTHERS THEN x := 2; END; END",
       "\r\n"
       "Procedure P \r\n"
       "Varriables:\r\n"
       "\t0\tX\r\n"
       "Codes:\r\n"
       "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
       "\t4\tPUSH_FRAME XP(13)\r\n"
       "\t6\tCONST_I 1\r\n"
       "\t8\tSTO 0\r\n"
       "\t10\tGOTO 24 0\r\n"
       "\t13\tEXTAB: SIZE(1)\r\n"
       "\t14\tWHEN EX -1 THEN 16\r\n"
       "\t16\tCONST_I 2\r\n"
       "\t18\tSTO 0\r\n"
       "\t20\tGOTO 23 0\r\n"
       "\t23\tCLR_EX\r\n"
       "\t24\tPOP_FRAME\r\n"
       "\t25\tRET_NULL(1)\r\n"},
      // Nothing after the RETURN is listed.
      {"PROCEDURE p IS b BOOLEAN; BEGIN b := NULL; RETURN; b := TRUE; END",
       "\r\n"
       "Procedure P \r\n"
       "Varriables:\r\n"
       "\t0\tB\r\n"
       "Codes:\r\n"
       "\t1\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
       "\t4\tCONST_NULL\r\n"
       "\t5\tSTO 0\r\n"
       "\t7\tRET_NULL(1)\r\n"},
  };
  for (const pltest::Case& c : cases) EXPECT_EQ(listing(c.text), c.expected) << c.text;
}

TEST_F(ListingTest, InvalidAndCodeless) {
  Procedure p{};
  p.name = const_cast<char*>("Q");
  EXPECT_EQ(disassemble_proc(&p), "\r\nProcedure Q: Invalid\r\n");
  p.valid = 1;
  EXPECT_EQ(disassemble_proc(&p), "\r\nProcedure Q: No code\r\n");
  p.name = nullptr;
  EXPECT_EQ(disassemble_proc(&p), "\r\nProcedure: No code\r\n");
}

// A hand-made unit: a jump over dead code to a loop of JMPs that never
// lists, an unknown opcode skipped, CONST_BOOL's three values.
TEST_F(ListingTest, HandMadeCodeStaysInsideItsArrays) {
  int32_t code[] = {0, OPC_CONST_BOOL, -1, OPC_CONST_BOOL, 0, OPC_JMP, 9, OPC_CONST_BOOL, 1, 999,
                    OPC_CONST_BOOL, 1, OPC_JMP, 12};
  CodeSrcPos pos[] = {{1, 13, 0, 0}};
  Procedure p{};
  p.valid = 1;
  p.name = const_cast<char*>("H");
  p.code = code;
  p.code_len = 14;
  p.pos = pos;
  p.pos_num = 1;
  EXPECT_EQ(disassemble_proc(&p),
            "\r\nProcedure H \r\nVarriables:\r\nCodes:\r\n\t1\tCONST_BOOL UNKNOW\r\n\t3\tCONST_BOOL FALSE\r\n"
            "\t10\tCONST_BOOL TRUE\r\n");
}


// The round trip over a corpus of routines: every instruction the walk
// lists reads back to the code's words through its layout's description,
// and every operand holds what its kind says (jumps land on listed
// instructions, constants and statement records lie in the constant area,
// calls name their callee or function). The corpus reaches the layouts
// below; a unit the checked builds compile anywhere else gets the same
// check in make_procedure.
class ListingCorpusTest : public pltest::SqlUnitTest {
 protected:
  Procedure* unit_of(const char* text) {
    auto* n = static_cast<Node*>(lfirst(parse_fragment(text, 0)));
    if (n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
    return make_procedure(curr_mem(), reinterpret_cast<ProcDef*>(n), text);
  }
};

TEST_F(ListingCorpusTest, EveryListedInstructionReadsBackAndItsOperandsHold) {
  const char* corpus[] = {
      "PROCEDURE p(a INTEGER, u CHAR(10)) IS s CHAR(20); x INTEGER := 0; b BIGINT := 5000000000; d DOUBLE := 0.1; "
      "f FLOAT := 1.5; n NUMERIC(10,2) := 3.25; t BOOLEAN := TRUE; "
      "BEGIN IF a IN (1, 2, 3) THEN x := -a; ELSIF a IS NULL THEN x := 2; ELSE x := a * 2 / 3; END IF; "
      "WHILE x < 10 LOOP x := x + 1; EXIT WHEN x = 7; END LOOP; FOR i IN REVERSE 1 .. 3 LOOP x := x + i; END LOOP; "
      "s := UPPER(u) || 'x'; n := n * 2; d := d + f; IF NOT t OR x > 1 AND b < 2 THEN x := 0; END IF; END",
      "FUNCTION f(a INTEGER) RETURN INTEGER IS e EXCEPTION; BEGIN IF a > 1 THEN RAISE e; END IF; RETURN a; "
      "EXCEPTION WHEN e THEN RETURN 0; WHEN OTHERS THEN RETURN -1; END",
      "PROCEDURE p IS x INTEGER; BEGIN BEGIN x := 1 / 0; EXCEPTION WHEN OTHERS THEN x := 2; END; "
      "CASE x WHEN 1 THEN x := 5; WHEN 2 THEN NULL; ELSE x := 0; END CASE; "
      "x := CASE WHEN x = 1 THEN 2 ELSE 3 END; SAVEPOINT sp; ROLLBACK TO sp; COMMIT; END",
      "PROCEDURE p(k INTEGER) IS v INTEGER; w CHAR(10); r T%ROWTYPE; CURSOR c(m INTEGER) IS SELECT A, B FROM T WHERE A > m; "
      "BEGIN SELECT A INTO v FROM T WHERE A = k; UPDATE T SET A = v WHERE B = w; DELETE FROM T WHERE A = k; "
      "OPEN c(k); FETCH c INTO v, w; FETCH c INTO r; IF c%NOTFOUND OR SQL%ROWCOUNT > 1 THEN CLOSE c; END IF; "
      "FOR row IN c(2) LOOP v := row.A; END LOOP; END",
      "PROCEDURE p(x INTEGER) IS TYPE rt IS REF CURSOR; rc rt; v INTEGER; "
      "BEGIN OPEN rc FOR SELECT A FROM T WHERE A = x; FETCH rc INTO v; CLOSE rc; OPEN rc FOR 'SELECT A FROM T'; CLOSE rc; "
      "EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = :1' USING x; EXECUTE IMMEDIATE 'SELECT A FROM T' INTO v; END",
      "PROCEDURE p IS TYPE tt IS TABLE OF INTEGER; TYPE it IS TABLE OF CHAR(10) INDEX BY INTEGER; "
      "TYPE vt IS VARRAY(5) OF INTEGER; t tt := tt(1, 2); m it; v vt := vt(3); n INTEGER; "
      "BEGIN t.EXTEND; t(3) := 4; m(1) := 'a'; v.EXTEND; v(2) := t(1) + v(1); n := t.COUNT + m.COUNT + v.LIMIT; "
      "IF t.EXISTS(2) THEN t.DELETE(2); END IF; n := t.FIRST; n := t.NEXT(n); m.DELETE; v.TRIM; "
      "SELECT A BULK COLLECT INTO t FROM T; FORALL i IN 1 .. 2 DELETE FROM T WHERE A = t(i); END",
      "PROCEDURE p IS TYPE rec IS RECORD (a INTEGER, b CHAR(5)); r rec; s rec; BEGIN r.a := 1; r.b := 'x'; s := r; "
      "s.a := r.a + 1; END",
      "PROCEDURE p(a INTEGER) IS BEGIN IF a > 0 THEN p(a - 1); END IF; END",
  };
  std::set<PlLayout> reached;
  for (const char* text : corpus) {
    SCOPED_TRACE(text);
    Procedure* p = nullptr;
    try {
      p = unit_of(text);
    } catch (const QVEx&) {
      ADD_FAILURE() << pltest::take_errors(*curr_thd(), true);
      continue;
    }
    EXPECT_EQ(check_listed_code(p), "") << disassemble_proc(p);
    std::vector<ListedInstr> listed = list_instructions(p);
    ASSERT_FALSE(listed.empty());
    for (const ListedInstr& l : listed) {
      reached.insert(pl_op_layout(l.op));
      // A built-in function's call names it.
      if (l.op == OPC_SYS_CALL) {
        EXPECT_EQ(l.line.find("SYS_CALL  "), std::string::npos) << l.line;
      }
    }
  }
  const PlLayout must[] = {
      PlLayout::TEXT,      PlLayout::PUSH_FRAME, PlLayout::BOOL,       PlLayout::IMM,         PlLayout::FLOAT,
      PlLayout::NUMERIC,   PlLayout::VAR,        PlLayout::RET,        PlLayout::JUMP,        PlLayout::LOCAL_CALL,
      PlLayout::THROW,     PlLayout::LONG,       PlLayout::DOUBLE,     PlLayout::JUMP2,       PlLayout::GOTO,
      PlLayout::ADJ_SP,    PlLayout::TEST_IN,    PlLayout::STO_FIT,    PlLayout::TYPE_CONVERT, PlLayout::INIT_TAB,
      PlLayout::INIT_REC,  PlLayout::INIT_ITAB,  PlLayout::INIT_VARRAY, PlLayout::BUILD_TAB,  PlLayout::BUILD_VARRAY,
      PlLayout::FETCH_REC, PlLayout::CONST_CURSOR, PlLayout::DYNA_CURSOR, PlLayout::CUR_ATTR, PlLayout::CONST_DML,
      PlLayout::EXE_DML,   PlLayout::EXE_DML_INTO, PlLayout::DYNSQL_INTO, PlLayout::NPARAMS,  PlLayout::SYS_CALL,
      PlLayout::FIELD,     PlLayout::SQL_ATTR,
  };
  for (PlLayout l : must) EXPECT_TRUE(reached.count(l)) << static_cast<int>(l);
}

// The check finds operands that do not hold: a jump into an instruction's
// operands, a text offset past the constants, a cursor whose statement
// offset is a text constant, a call of an entry that names no function.
TEST_F(ListingTest, TheCheckFindsOperandsThatDoNotHold) {
  char consts[64] = {};
  int32_t two = 2;
  memcpy(consts, &two, 4);
  memcpy(consts + 4, "ab", 3);
  CodeSrcPos pos[] = {{1, 20, 0, 0}};
  struct Bad {
    std::vector<int32_t> code;
    const char* fault;
  };
  const int64_t nowhere = 0x10;
  int32_t nw[2];
  memcpy(nw, &nowhere, 8);
  const Bad cases[] = {
      {{0, OPC_CONST_I, 7, OPC_JMP, 2, OPC_RET_NULL, 1}, "1 CONST_I: an instruction listed at 2 inside it"},
      {{0, OPC_CONST_STR, 0, OPC_CONST_STR, 60, OPC_RET_NULL, 1}, "3 CONST_STR text=60: a constant outside the constant area"},
      {{0, OPC_CONST_CURSOR, -1, 0, 0, 0, OPC_RET_NULL, 1}, "1 CONST_CURSOR sql=0: a statement record without its tag"},
      {{0, OPC_SYS_CALL, nw[0], nw[1], 0, 5, OPC_RET_NULL, 1}, "1 SYS_CALL entry=16: a call of an unnamed function"},
      {{0, OPC_PUSH_FRAME, 40, OPC_RET_NULL, 1}, "1 PUSH_FRAME extab=40: an exception table outside the code"},
      {{0, OPC_JMP, 9, OPC_RET_NULL, 1}, "1 JMP target=9: a jump not onto an instruction"},
      {{0, OPC_CONST_I, 7, OPC_RET_NULL, 1}, ""},
  };
  for (const Bad& b : cases) {
    std::vector<int32_t> code = b.code;
    Procedure p{};
    p.valid = 1;
    p.code = code.data();
    p.code_len = static_cast<int32_t>(code.size());
    p.consts = consts;
    p.const_len = 40;
    p.pos = pos;
    p.pos_num = 1;
    EXPECT_EQ(check_listed_code(&p), b.fault);
  }
}

}  // namespace
