// Literals and the expression entry: SQL text or a literal node in, the
// analysed constant (type, value, modifier) or the error out.
#include <cstring>

#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "server/thd.h"
#include "tests/query/query_fixture.h"

namespace {

// Feeds single expressions and hand-built literal nodes to the expression analyser and compares
// the printed constant or the error with an expected string. SQL text goes in through analyse or
// raw_expr, typed literals are built by literal and sent to parse_const, and negated ones go to
// parse_neg_const. The closing tests look at the thread instead: which source position is left
// after success or failure, and whether an old recorded error leaks into a new one.
struct Case {
  const char* text;
  const char* result;
};

class ExprEntryTest : public qtest::QueryTest {
 protected:
  // A literal node as DDL and the procedural compiler hand them over.
  Node* literal(int kind, const char* text, const char* type_name = nullptr, int typmod = -1) {
    // The node points at the caller's text and type name without copying them. With the defaults
    // it is an untyped literal with no modifier.
    auto* c = make_node<ConstNode>(T_ConstNode);
    c->val_kind = kind;
    c->val.str = const_cast<char*>(text);
    c->type_name = const_cast<char*>(type_name);
    c->typmod = typmod;
    return reinterpret_cast<Node*>(c);
  }
  std::string typed(const char* type, const char* text) {
    // The case text runs inside attempt, so a raised error comes back as a string to compare, like
    // a result.
    return attempt([&] { return parse_const(nullptr, literal(T_String, text, type)); });
  }
  std::string typed_hex(const char* type, const char* digits) {
    // The digits come bare, without the X'...' around them.
    return attempt([&] { return parse_const(nullptr, literal(T_BitString, digits, type)); });
  }
  std::string neg(const char* text) {
    // The text is the literal without its minus sign: "128" is expected to give -128.
    return attempt([&] { return parse_neg_const(nullptr, raw_expr(text)); });
  }
};

// Untyped literals as the grammar makes them.
TEST_F(ExprEntryTest, LiteralsTakeTheNarrowestType) {
  // Each integer case sits at a type's limit: 127 fits TINYINT, 128 needs SMALLINT, 32768 needs
  // INTEGER, and 2147483648 goes to NUMERIC, not BIGINT. The modifier is two more than the digits
  // or characters: 'abc' gives 5, and 12.50 has four digits and scale 2, so 6,2. Its value prints
  // as 12.5, but the scale stays 2.
  const Case cases[] = {
      {"127", "(Const TINYINT 127)"},
      {"128", "(Const SMALLINT 128)"},
      {"32767", "(Const SMALLINT 32767)"},
      {"32768", "(Const INTEGER 32768)"},
      {"2147483648", "(Const NUMERIC 2147483648/0 len=5 mod=12,0)"},
      {"0.0", "(Const NUMERIC 0/1 len=2 mod=3,1)"},
      {"12.50", "(Const NUMERIC 12.5/2 len=3 mod=6,2)"},
      {"1.5e3", "(Const NUMERIC 1500/0 len=3 mod=6,0)"},
      {"1e100", "(Const DOUBLE 1e+100)"},
      {"1e400", "E73 数值超界"},
      {"'abc'", "(Const CHAR 'abc' mod=5)"},
      {"''", "(Const CHAR '' mod=2)"},
      {"X'0a1B'", "(Const BINARY x'0A1B')"},
      {"X''", "(Const BINARY x'')"},
      {"X'ABC'", "E303 常数不正确"},
      {"TRUE", "(Const BOOLEAN TRUE)"},
      {"FALSE", "(Const BOOLEAN FALSE)"},
      {"NULL", "(Const NULL null)"},
      {"INTERVAL '5' DAY", "(Const INTERVAL DAY 5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyse(c.text), c.result) << c.text;
}

TEST_F(ExprEntryTest, TypedStringLiterals) {
  // A zone is subtracted to reach UTC: 01:00 at +08:00 is 17:00 the day before, 61200000 ms, with
  // the zone kept as 480 minutes; at -02:00 it is 03:00, 10800000 ms. DATE counts days from
  // 1970-01-01, so the 2nd is 1, and DATETIME counts microseconds. Not every odd text is an error:
  // BOOLEAN 'yes' reads as FALSE and the GUID text gives null.
  const struct {
    const char* type;
    const char* text;
    const char* result;
  } cases[] = {
      {"BOOLEAN", "t", "(Const BOOLEAN TRUE)"},
      {"BOOLEAN", "True", "(Const BOOLEAN TRUE)"},
      {"BOOLEAN", "yes", "(Const BOOLEAN FALSE)"},
      {"TINYINT", "-128", "(Const TINYINT -128)"},
      {"TINYINT", "300", "E73 数值超界"},
      {"INTEGER", "12x", "E71 数据格式错"},
      {"BIGINT", "9223372036854775807", "(Const BIGINT 9223372036854775807)"},
      // The type modifier of a typed NUMERIC stays unset; a text that is no
      // number is refused.
      {"NUMERIC", "-1.25", "(Const NUMERIC -1.25/2 len=2)"},
      {"NUMERIC", "abc", "E71 数据格式错"},
      {"DOUBLE", "2.5", "(Const DOUBLE 2.5)"},
      {"DOUBLE", "two", "E71 数据格式错"},
      {"DOUBLE", "1e999", "E73 数值超界"},
      {"FLOAT", "0.5", "(Const FLOAT 0.5)"},
      {"DATE", "1970-01-02", "(Const DATE 1)"},
      {"TIME", "01:00:00", "(Const TIME 3600000)"},
      // A zone written makes TIME WITH TIME ZONE: UTC milliseconds of the
      // day and the zone.
      {"TIME", "01:00:00 +08:00", "(Const TIME WITH TIME ZONE 61200000@480)"},
      {"TIME WITH TIME ZONE", "01:00:00", "(Const TIME WITH TIME ZONE 3600000@0)"},
      {"TIME WITH TIME ZONE", "01:00:00 -02:00", "(Const TIME WITH TIME ZONE 10800000@-120)"},
      {"DATETIME", "1970-01-01 00:00:01", "(Const DATETIME 1000000)"},
      {"DATETIME", "1970-01-01 08:00:00 +08:00", "(Const DATETIME WITH TIME ZONE 0@480 len=10)"},
      {"DATETIME WITH TIME ZONE", "1970-01-01 00:00:01", "(Const DATETIME WITH TIME ZONE 1000000@0 len=10)"},
      {"DATETIME", "not a time", "E608 时间值常数错误"},
      {"CHAR", "xy", "(Const CHAR 'xy' mod=4)"},
      {"GUID", "anything", "(Const GUID null)"},
      {"NOSUCH", "1", "E70 数据类型NOSUCH不存在"},
  };
  // The message shows type and text, since the same text appears under several types.
  for (const auto& c : cases) EXPECT_EQ(typed(c.type, c.text), c.result) << c.type << " '" << c.text << "'";
}

TEST_F(ExprEntryTest, TypedHexLiterals) {
  // The digits must fill the type exactly: 16 for DOUBLE, 8 for FLOAT. 0000803F read little-endian
  // is 0x3F800000, which is 1.0. CHAR takes any whole number of bytes, so 6162 is 'ab' but 616 is
  // refused, and INTEGER refuses the hex form.
  const struct {
    const char* type;
    const char* digits;
    const char* result;
  } cases[] = {
      // The bytes of the stored image in the order written (little-endian).
      {"DOUBLE", "000000000000F03F", "(Const DOUBLE 1)"},
      {"DOUBLE", "00000000F03F", "E303 常数不正确"},
      {"FLOAT", "0000803F", "(Const FLOAT 1)"},
      {"FLOAT", "0000803", "E303 常数不正确"},
      {"CHAR", "6162", "(Const CHAR 'ab' mod=4)"},
      {"CHAR", "616", "E303 常数不正确"},
      {"INTEGER", "01", "E303 常数不正确"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_hex(c.type, c.digits), c.result) << c.type << " " << c.digits;
}

TEST_F(ExprEntryTest, NegatedLiteralsAreNeverNarrowed) {
  // Without the minus 1 would be TINYINT, and -128 would fit there too, yet both come out as
  // INTEGER. NUMERIC keeps its scale but no modifier, and zero gets no sign. Only numbers can be
  // negated; a string or TRUE gives E303.
  const Case cases[] = {
      {"128", "(Const INTEGER -128)"},
      {"1", "(Const INTEGER -1)"},
      {"2.5", "(Const NUMERIC -2.5/1 len=2)"},
      {"0.0", "(Const NUMERIC 0/1 len=2)"},
      {"1e100", "(Const DOUBLE -1e+100)"},
      {"1e400", "E73 数值超界"},
      {"'a'", "E303 常数不正确"},
      {"TRUE", "E303 常数不正确"},
  };
  for (const Case& c : cases) EXPECT_EQ(neg(c.text), c.result) << c.text;
}

TEST_F(ExprEntryTest, EntryDispatch) {
  // AND and CASE over constants are computed away, but IS NULL over a constant stays as a node.
  const Case cases[] = {
      {"NULL IS NULL", "(IsNull (Const NULL null))"},
      {"'a' IS NOT NULL", "(NotNull (Const CHAR 'a' mod=3))"},
      // Names resolve to nothing until columns and variables can be found.
      {"nosuch", "E624 字段变量或函数NOSUCH不存在"},
      {"t.nosuch", "E624 字段变量或函数T.NOSUCH不存在"},
      {"TRUE AND FALSE", "(Const BOOLEAN FALSE)"},
      {"CASE WHEN TRUE THEN 1 END", "(Const TINYINT 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyse(c.text), c.result) << c.text;
}

TEST_F(ExprEntryTest, NullTestsAreBoolean) {
  auto* e = parse_expr(nullptr, raw_expr("1 IS NULL"));
  // The printed form of a null test does not show its type, so it is checked here, by comparing
  // with the shared type object.
  EXPECT_EQ(e->type, SysTypeBool);
}

TEST_F(ExprEntryTest, SourcePositionFollowsTheNode) {
  Thd& thd = scope_.thd();
  const int32_t before[4] = {7, 8, 9, 10};
  Node* ok = raw_expr("1 IS NULL");
  // Set after the text is parsed, so that only parse_expr can change the position from here on.
  memcpy(thd.parse_pos, before, sizeof before);
  parse_expr(nullptr, ok);
  EXPECT_EQ(0, memcmp(thd.parse_pos, before, sizeof before)) << "restored after success";

  Node* n = raw_expr("1 IS NULL OR\n  nosuch IS NULL");
  // The right side of the OR is the IS NULL test, and its operand is the name that fails.
  auto* bad = reinterpret_cast<OpNode*>(reinterpret_cast<OpNode*>(n)->rexpr)->lexpr;
  memcpy(thd.parse_pos, before, sizeof before);
  EXPECT_ANY_THROW(parse_expr(nullptr, reinterpret_cast<OpNode*>(n)->rexpr));
  // On failure the position is not restored: it stays at the innermost node reached, the name, not
  // at the IS NULL around it, so the error can point at the right place.
  EXPECT_EQ(thd.parse_pos[2], reinterpret_cast<RawNode*>(bad)->loc.start_pos) << "left at the failing name";
}

TEST_F(ExprEntryTest, StaleRecordedErrorIsNotRaisedForAName) {
  // Only an error recorded while the name is resolved is raised again.
  Thd& thd = scope_.thd();
  // Plants an error as if an earlier step had recorded it; the name must still fail with its own
  // E624 and not with 1.
  thd.err_level = 3;
  thd.err_no = 1;
  EXPECT_EQ(analyse("nosuch").substr(0, 4), "E624");
}

}  // namespace
