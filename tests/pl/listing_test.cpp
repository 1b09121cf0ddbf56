// Instruction listings: the listing table against the emitter's, and whole
// listings of small routines (branches, a loop, handlers, dead code).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pl/compile/pl_opcodes.h"
#include "pl/debug/pl_listing.h"
#include "pl/procedure.h"
#include "server/mem.h"
#include "tests/pl/pl_fixture.h"

namespace {

// The emitter's mnemonic without its trailing "(...)" note.
std::string stem(const char* name) {
  std::string s = name;
  size_t at = s.find(" (");
  return at == std::string::npos ? s : s.substr(0, at);
}

TEST(ListingTable, EveryOpcodeHasTheEmittersNameAndLength) {
  for (int op = 0; op < PL_OP_COUNT; ++op) {
    SCOPED_TRACE(op);
    EXPECT_EQ(listing_op_words(op), pl_op_words(op));
    const char* mine = listing_op_name(op);
    const char* emitted = pl_op_name(op);
    ASSERT_EQ(mine == nullptr, emitted == nullptr);
    if (mine) {
      EXPECT_EQ(std::string(mine), stem(emitted));
    }
  }
  EXPECT_EQ(listing_op_name(PL_OP_COUNT), nullptr);
  EXPECT_EQ(listing_op_name(-1), nullptr);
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

}  // namespace
