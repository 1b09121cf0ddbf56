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
    if (mine) EXPECT_EQ(std::string(mine), stem(emitted));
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
  Procedure* unit(const char* text) { return make_procedure(&owner_->head, routine(text), text); }

 private:
  BinMem* owner_;
};

TEST_F(ListingTest, Listings) {
  // Filled in from the printed listings once checked by hand.
  const char* texts[] = {
      "PROCEDURE p(a INTEGER) IS x INTEGER; BEGIN IF a > 1 THEN x := 1; ELSE x := 2; END IF; END",
      "PROCEDURE p IS i INTEGER := 0; BEGIN LOOP i := i + 1; EXIT WHEN i > 3; END LOOP; END",
      "PROCEDURE p IS x INTEGER; BEGIN x := 1; EXCEPTION WHEN ZERO_DIVIDE THEN x := 2; WHEN OTHERS THEN x := 3; END",
      "PROCEDURE p IS b BOOLEAN; BEGIN b := NULL; RETURN; b := TRUE; END",
  };
  for (const char* t : texts) printf("=====\n%s\n", listing(t).c_str());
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
