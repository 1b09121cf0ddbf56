// Literals in their own type and converted at compile time to the type the
// context needs.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "parser/exp_nodes.h"
#include "server/mem.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

// Both helpers compile one literal into a new unit and turn the outcome into a single string:
// own() without a target type, as() with one. Since the tests run many rows in a loop, errors()
// has to empty the queue each time, or one row's error would appear in the next.
class ConstTest : public pltest::PlTest {
 protected:
  // A literal as the parser makes it; a leading minus (which the parser
  // makes an operator) folded in as the expression compiler will.
  Node* lit(const char* text) {
    if (text[0] != '-') return literal(text);
    auto* n = reinterpret_cast<ConstNode*>(literal(text + 1));
    // An integer literal holds its value in ival and can be negated there. Other numbers are held
    // as text, so the sign goes in by replacing the text with the whole input, minus included.
    if (n->val_kind == T_Integer) {
      n->val.ival = -n->val.ival;
    } else {
      std::string neg = text;
      // The copy is needed because neg is destroyed at the end of this block, while the node is
      // compiled later.
      n->val.str = mc_strdup(curr_mem(), neg.c_str());
    }
    return reinterpret_cast<Node*>(n);
  }
  // "listing :: TYPE" of compile_const, or the errors.
  std::string own(const char* text) {
    Compiler c = unit();
    PlDType d = compile_const(&c, lit(text));
    std::string e = errors();
    if (!e.empty()) return listing(c, 0) + " " + e;
    // A literal that yields neither code nor type, such as X'4142', gives " :: none" and is not
    // reported as an error.
    return listing(c, 0) + " :: " + (d.type ? d.type->name : "none");
  }
  // The listing of compile_const_as, then the errors.
  std::string as(const char* type_text, const char* text) {
    PlDType target = type(type_text);
    Compiler c = unit();
    compile_const_as(&c, lit(text), target);
    std::string e = errors();
    // The blank is added only when code was emitted, so a refused conversion reads as the bare
    // error text, and an instruction left behind before an error would show up in front of it.
    return e.empty() ? listing(c, 0) : listing(c, 0) + (c.code_len ? " " : "") + e;
  }
};

// The target type is written as in a declaration; expected is either the listing or the error
// text, as returned by as().
struct Case {
  const char* type;
  const char* literal;
  const char* expected;
};

// In the NUMERIC rows the part after s is the scale and the length of the entry: 1.5 has one
// decimal and a 2-byte entry, hence s1/2.
TEST_F(ConstTest, InTheirOwnType) {
  const struct {
    const char* literal;
    const char* expected;
  } cases[] = {
      {"127", "CONST_I 127 :: INTEGER"},
      {"70000", "CONST_I 70000 :: INTEGER"},
      {"TRUE", "CONST_BOOL 1 :: BOOLEAN"},
      {"FALSE", "CONST_BOOL 0 :: BOOLEAN"},
      {"NULL", "CONST_NULL :: NULL"},
      {"'abc'", "CONST_STR 'abc' :: CHAR"},
      {"''", "CONST_STR '' :: CHAR"},
      // A number text: NUMERIC with an entry of the value's own length.
      {"1.5", "CONST_N 1.5 s1/2 :: NUMERIC"},
      {"123456789012345.25", "CONST_N 123456789012345.25 s2/8 :: NUMERIC"},
      {"1e300", "CONST_D 1.0000000000000001e+300 :: DOUBLE"},
      // A typed literal of 3000 seconds keeps its 64-bit microseconds.
      {"INTERVAL '3000' SECOND", "CONST_L 3000000000 :: INTERVAL SECOND"},
      {"INTERVAL '2' DAY", "CONST_I 2 :: INTERVAL DAY"},
      {"X'4142'", " :: none"},
  };
  for (const auto& k : cases) EXPECT_EQ(own(k.literal), k.expected) << k.literal;
}

// Fractions are not treated alike. For INTEGER and the smaller types they go down to the next
// lower whole number: -7.5 gives -8, and -128.5 leaves the TINYINT range as -129. BIGINT cuts
// towards zero, so -1.9 gives -1. NUMERIC(10,2) cuts surplus decimals, so 99999999.999 stays in
// range as 99999999.99, while 999999999 has nine whole digits where eight fit.
TEST_F(ConstTest, ConvertedToTheTargetType) {
  // A whole-number literal gets the instruction of the target's width (CONST_I1 for -128), but one
  // with a fraction gets CONST_I, as 127.9 shows. Text is accepted for the integer types and
  // NUMERIC but not for DOUBLE. BOOLEAN takes -1 and 1 but neither 2 nor 1.0. The refused GUID
  // text has 31 hex digits, one short of 32.
  const Case cases[] = {
      {"TINYINT", "127.9", "CONST_I 127"},
      {"TINYINT", "-128.5", "E17005 数值超界"},
      {"TINYINT", "-128", "CONST_I1 -128"},
      {"TINYINT", "128", "E17005 数值超界"},
      {"TINYINT", "'12'", "CONST_I1 12"},
      {"TINYINT", "'1x'", "E17003 数据格式错"},
      {"TINYINT", "'300'", "E17005 数值超界"},
      {"TINYINT", "TRUE", "E19076 常数不正确"},
      {"SMALLINT", "40000", "E17005 数值超界"},
      {"SMALLINT", "-32768.2", "E17005 数值超界"},
      {"SMALLINT", "7", "CONST_I2 7"},
      {"INTEGER", "2147483647.5", "CONST_I 2147483647"},
      {"INTEGER", "2147483648", "E17005 数值超界"},
      {"INTEGER", "-7.5", "CONST_I -8"},
      {"INTEGER", "1e20", "E17005 数值超界"},
      {"BOOLEAN", "'unknow'", "CONST_BOOL 0"},
      {"BOOLEAN", "'t'", "CONST_BOOL 1"},
      {"BOOLEAN", "'False'", "CONST_BOOL 0"},
      {"BOOLEAN", "'yes'", "E19076 常数不正确"},
      {"BOOLEAN", "-1", "CONST_BOOL -1"},
      {"BOOLEAN", "1", "CONST_BOOL 1"},
      {"BOOLEAN", "2", "E19076 常数不正确"},
      {"BOOLEAN", "1.0", "E19076 常数不正确"},
      {"BIGINT", "'9223372036854775807'", "CONST_L 9223372036854775807"},
      {"BIGINT", "'9223372036854775808'", "E17005 数值超界"},
      {"BIGINT", "12", "CONST_L 12"},
      {"BIGINT", "-1.9", "CONST_L -1"},
      {"BIGINT", "1e300", "E17005 数值超界"},
      {"BIGINT", "TRUE", "E19076 常数不正确"},
      {"NUMERIC(10,2)", "1.005", "CONST_N 1 s2/17"},
      {"NUMERIC(10,2)", "7", "CONST_N 7 s2/17"},
      {"NUMERIC(10,2)", "'2.5'", "CONST_N 2.5 s2/17"},
      {"NUMERIC(10,2)", "99999999.999", "CONST_N 99999999.99 s2/17"},
      {"NUMERIC(10,2)", "999999999", "E17005 数值超界"},
      {"NUMERIC(10,2)", "'2.x'", "E17003 数据格式错"},
      {"NUMERIC(3,1)", "123.4", "E17005 数值超界"},
      {"DOUBLE", "2.5", "CONST_D 2.5"},
      {"DOUBLE", "3", "CONST_D 3"},
      {"DOUBLE", "'3'", "E19076 常数不正确"},
      {"FLOAT", "0.1", "CONST_F 0.100000001"},
      {"CHAR(10)", "300", "CONST_STR '300'"},
      {"CHAR(10)", "-2.50", "CONST_STR '-2.5'"},
      {"CHAR(10)", "'x'", "CONST_STR 'x'"},
      {"CHAR(10)", "1e300", "CONST_STR '1e+300'"},
      {"CHAR(10)", "FALSE", "E19076 常数不正确"},
      {"CLOB", "300", "CONST_CLOB '300'"},
      {"CLOB", "''", "CONST_CLOB ''"},
      {"INTEGER", "NULL", "CONST_NULL"},
      {"GUID", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'",
       "CONST_STR '6F9619FF-8B86-D011-B42D-00C04FC964FF'; TYPE_CONVERT 30 36 29 -1"},
      {"GUID", "'6F9619FF8B86D011B42D00C04FC964F'", "E17003 数据格式错"},
      {"GUID", "5", "E19076 常数不正确"},
      {"INTERVAL SECOND", "'3000'", "CONST_L 3000000000"},
      {"TIME WITH TIME ZONE", "'10:00:00'", "E17070 不支持TIME WITH TIME ZONE类型的常数"},
      {"ROWVERSION", "1", "E17070 不支持ROWVERSION类型的常数"},
      {"BLOB", "'a'", "E17070 不支持BLOB类型的常数"},
  };
  for (const auto& k : cases) EXPECT_EQ(as(k.type, k.literal), k.expected) << k.type << " " << k.literal;
}

TEST_F(ConstTest, ClobFromSmallintLiteral) {
  // 300 is read as a SMALLINT literal; its text is written out in decimal.
  EXPECT_EQ(own("300"), "CONST_I 300 :: INTEGER");
  EXPECT_EQ(as("CLOB", "300"), "CONST_CLOB '300'");
}

TEST_F(ConstTest, TemporalTargetsTakeTheAnalysedValue) {
  // The value converted to the target equals the typed literal's own.
  Compiler typed = unit();
  compile_const(&typed, literal("DATE '2020-02-29'"));
  Compiler converted = unit();
  compile_const_as(&converted, literal("'2020-02-29'"), type("DATE"));
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(pltest::words(converted), pltest::words(typed));
  // Equal words would also be found if neither unit had emitted anything; this makes sure there is
  // an instruction.
  EXPECT_EQ(converted.code[0], OPC_CONST_I);
  // 2020 is a leap year, so the 29th exists and the 30th does not. Only the presence of an error
  // is tested, not its number.
  EXPECT_NE(as("DATE", "'2020-02-30'").find("E"), std::string::npos);
}

TEST_F(ConstTest, NumericWithoutModifierKeepsTheLiteral) {
  // A target whose modifier is not known takes the literal as written.
  PlDType target{};
  // Filled in by hand because a type made from the text "NUMERIC" already carries a default
  // modifier, as the last check shows; -1 marks it as not known.
  target.type = SysTypeNum;
  target.typmod = -1;
  Compiler c = unit();
  compile_const_as(&c, literal("1.005"), target);
  // All three decimals of 1.005 survive and the entry has the literal's own length, 3, instead of
  // the 17 seen with a declared type.
  EXPECT_EQ(listing(c, 0), "CONST_N 1.005 s3/3");
  // A declared NUMERIC has the default precision and scale 0.
  EXPECT_EQ(as("NUMERIC", "1.005"), "CONST_N 1 s0/17");
}

TEST_F(ConstTest, NonScalarTargets) {
  // A record type made up on the stack, with just its kind and name set; the name is what the
  // error text quotes.
  TType record{};
  record.type_id = TYPE_RECORD;
  record.name = "R";
  PlDType target{};
  target.type = &record;
  target.typmod = -1;
  Compiler c = unit();
  compile_const_as(&c, literal("1"), target);
  // The refusal must come before any instruction is emitted, so the unit stays empty.
  EXPECT_EQ(c.code_len, 0);
  EXPECT_EQ(errors(), "E17069 常数不能转化为非基础类型R");
}

}  // namespace
