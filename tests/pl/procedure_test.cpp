// The Procedure record: the unit copied into its owner's context, or 597
// with the compile errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pl/procedure.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

// Compiles small units with make_procedure into a separate memory context that the fixture owns,
// then checks the record field by field or the error it raises. Keeping that context apart from
// the thread's own lets mc_owner show that the record, code, constants and names were really
// copied.
class ProcedureTest : public pltest::PlTest {
 protected:
  ProcedureTest() : owner_(create_bin_mem(nullptr, 8192, false)) {}
  ~ProcedureTest() override {
    // Clearing releases what was allocated in the context; the context itself goes last, since
    // clear is called through it.
    owner_->head.clear(&owner_->head);
    mc_free(owner_);
  }
  MemCtx* owner() { return &owner_->head; }

 private:
  BinMem* owner_;
};

TEST_F(ProcedureTest, TheUnitIsCopiedIntoTheOwnersContext) {
  const char* text = "FUNCTION f(a INTEGER, b OUT CHAR(4)) RETURN NUMERIC(6,2) IS x INTEGER; BEGIN SAVEPOINT s; END";
  Procedure* p = make_procedure(owner(), routine(text), text);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mc_owner(p), owner());
  EXPECT_EQ(p->valid, 1);
  EXPECT_STREQ(p->name, "F");
  ASSERT_EQ(p->code_len, 8);
  EXPECT_EQ(mc_owner(p->code), owner());
  // Header word 0 means no exception table; ADJ_SP takes 1 local and 2 arguments, SAVEPOINT names
  // constant offset 0, and RET_NULL leaves 1 frame.
  int32_t expect[] = {0, OPC_ADJ_SP, 1, 2, OPC_TRANS_SAVEPOINT, 0, OPC_RET_NULL, 1};
  EXPECT_EQ(memcmp(p->code, expect, sizeof expect), 0);
  // A 4-byte length, the letter S and two zero bytes make 7.
  ASSERT_EQ(p->const_len, 7);
  EXPECT_EQ(mc_owner(p->consts), owner());
  EXPECT_EQ(std::string(p->consts + 4, 3), std::string("S\0\0", 3));
  ASSERT_EQ(p->pos_num, 0);
  // Locals before parameters, every name in the owner's context.
  ASSERT_EQ(p->var_num, 3);
  const char* names[] = {"X", "A", "B"};
  // Arguments fill slots 0 and 1, so the local X gets 2 although it is listed first.
  int slots[] = {2, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(p->vars[i].name, names[i]);
    EXPECT_EQ(mc_owner(p->vars[i].name), owner());
    EXPECT_EQ(p->vars[i].slot, slots[i]);
    EXPECT_EQ(p->vars[i].first_ip, 0);
    // The last word's index, code_len 8 less 1: the names hold for the whole routine.
    EXPECT_EQ(p->vars[i].last_ip, 7);
  }
  ASSERT_EQ(p->param_num, 2);
  EXPECT_EQ(p->params[1].mode, 2);
  EXPECT_EQ(p->params[1].type->type_id, TYPE_CHAR);
  EXPECT_EQ(p->ret_type->type_id, TYPE_NUMERIC);
  EXPECT_EQ(p->ret_typmod, make_prec_scale(6, 2));
  EXPECT_EQ(p->rights, PL_RIGHTS_DEFINER);
  EXPECT_EQ(errors(), "");
}

TEST_F(ProcedureTest, CompileErrorsRaise597AfterTheEarlierQueue) {
  Thd& thd = scope_.thd();
  add_parse_error(err::DATA_FORMAT);
  const char* text = "BEGIN\n  x := 1;\nEND";
  try {
    make_procedure(owner(), routine(text), text);
    ADD_FAILURE() << "compiled";
  } catch (const QVEx1& e) {
    EXPECT_EQ(e.err_no, 597);
    EXPECT_EQ(thd.err_level, ERR_ERROR);
    EXPECT_STREQ(thd.err_text, "代码编译错误");
  }
  std::string queued = errors();
  // The error queued beforehand stays first; x stands after two blanks on the second line, hence
  // L2 C3.
  EXPECT_EQ(queued, "E17003 数据格式错 | E19156 L2 C3 变量X未定义");
  thd.err_level = 0;
}

}  // namespace
