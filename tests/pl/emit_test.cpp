// Instruction words and the constant area: exact encodings, growth that keeps
// what was written, and the alignment of constant entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/pl/pl_fixture.h"
#include "types/decimal.h"

namespace {

using pltest::listing;
using pltest::words;

class EmitTest : public pltest::PlTest {};

TEST_F(EmitTest, CodeGrowsBeforeTheInstructionThatWouldNotFit) {
  Compiler c = unit();
  // 2552 words (10240 - 32 bytes) fit the first area.
  for (int i = 0; i < 1276; ++i) emit_instr(&c, OPC_CONST_I, PlOpImm{.value = i});
  EXPECT_EQ(c.code_len, 2552);
  EXPECT_EQ(c.code_cap, 10240);
  emit_instr(&c, OPC_RET_NULL, PlOpRet{.frames = 1});
  EXPECT_EQ(c.code_cap, 20480);
  for (int i = 0; i < 1276; ++i) ASSERT_EQ(c.code[2 * i + 1], i) << i;
  EXPECT_EQ(words(c, 2552), "74 1");
  // Words reserved and never written read 0 after a growth too.
  for (int i = c.code_len; i < c.code_cap / 4; ++i) ASSERT_EQ(c.code[i], 0) << i;
}

TEST_F(EmitTest, SixtyFourBitOperandsTakeTwoUnalignedWords) {
  Compiler c = unit();
  emit_op(&c, OPC_NULLOP);
  emit_instr(&c, OPC_CONST_L, PlOpLong{PlWord64::of(1)});
  double d = 0.1;
  int64_t bits;
  memcpy(&bits, &d, 8);
  emit_instr(&c, OPC_CONST_D, PlOpDouble{PlWord64::of(bits)});
  emit_instr(&c, OPC_SYS_CALL, PlOpSysCall{.entry = PlWord64::of(INT64_C(0x1122334455667788)), .argc = 2, .result_type = 5});
  int64_t one = 1;
  int32_t w[2];
  memcpy(w, &one, 8);
  EXPECT_EQ(words(c, 0, 4), "0 17 " + std::to_string(w[0]) + " " + std::to_string(w[1]));
  EXPECT_EQ(listing(c, 0), "NULLOP; CONST_L 1; CONST_D 0.10000000000000001; SYS_CALL " +
                               std::to_string(c.code[8]) + " " + std::to_string(c.code[9]) + " 2 5");
  int64_t back;
  memcpy(&back, c.code + 8, 8);
  EXPECT_EQ(back, INT64_C(0x1122334455667788));
}

TEST_F(EmitTest, TextEntries) {
  Compiler c = unit();
  // An empty text still gets its length word and two zero bytes.
  EXPECT_EQ(make_const_str(&c, ""), 0);
  EXPECT_EQ(c.const_len, 6);
  EXPECT_EQ(make_const_utfstr(&c, "ab\0cd", 5), 8);
  EXPECT_EQ(c.const_len, 8 + 4 + 5 + 2);
  EXPECT_EQ(std::string(c.consts + 12, 7), std::string("ab\0cd\0\0", 7));
  // A length below 1 reads up to the zero byte; equal texts are not shared.
  EXPECT_EQ(make_const_utfstr(&c, "xyz", 0), 20);
  EXPECT_EQ(make_const_str(&c, "xyz"), 32);
}

TEST_F(EmitTest, EntryAfterANumericStartsAtTheNextWord) {
  Compiler c = unit();
  uint8_t dec[5] = {2, 1, 2, 3, 4};
  EXPECT_EQ(make_const_num(&c, dec, 5), 0);
  EXPECT_EQ(c.const_len, 11);
  EXPECT_EQ(make_const_str(&c, "t"), 12);
}

TEST_F(EmitTest, ConstantAreaGrowth) {
  struct {
    int first_len;
    int cap_after;
  } cases[] = {
      {4079, 4096},
      {4080, 4096 + 4080 + 4096},
  };
  for (const auto& k : cases) {
    Compiler c = unit();
    std::string text(static_cast<size_t>(k.first_len), 'q');
    EXPECT_EQ(make_const_str(&c, text.c_str()), 0);
    EXPECT_EQ(c.const_cap, k.cap_after) << k.first_len;
    EXPECT_EQ(std::string(c.consts + 4, text.size()), text);
  }
  // What was there survives the growth.
  Compiler c = unit();
  make_const_str(&c, "keep");
  std::string big(5000, 'z');
  int off = make_const_str(&c, big.c_str());
  EXPECT_EQ(off, 12);
  EXPECT_EQ(std::string(c.consts + 4, 4), "keep");
  EXPECT_EQ(std::string(c.consts + off + 4, big.size()), big);
  EXPECT_EQ(c.const_len, off + 5006);
}

}  // namespace
