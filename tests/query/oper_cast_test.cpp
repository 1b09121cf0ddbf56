// Operators and casts over analysed operands: constants from SQL text, and
// columns of given types built by hand (names do not resolve yet).
#include <string>

#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "server/list.h"
#include "tests/query/query_fixture.h"
#include "types/ttype.h"

namespace {

struct Case {
  const char* text;
  const char* result;
};

class OperCastTest : public qtest::QueryTest {
 protected:
  Query outer_{};
  Query q_{};

  OperCastTest() {
    outer_.tag = q_.tag = T_Query;
    q_.parent = &outer_;
  }

  Expr* col(const char* name, TType* t, int32_t typmod = -1) {
    auto* a = new_qnode<ExprAttr>(T_ExprAttr);
    a->col_name = const_cast<char*>(name);
    a->owner = &q_;
    a->type = t;
    a->typmod = typmod;
    return a;
  }
  Expr* lit(const char* text) { return parse_expr(&q_, raw_expr(text)); }
  std::string oper(const char* op, Expr* l, Expr* r) {
    return attempt([&] { return typed_oper(&q_, op, l, r, nullptr); });
  }
  std::string cast(Expr* e, TType* t, int32_t typmod) {
    return attempt([&] { return cast_expr(&q_, e, t, typmod); });
  }
};

TEST_F(OperCastTest, ConstantsFoldDuringAnalysis) {
  const Case cases[] = {
      // The result type is that of the "+" the registry picks.
      {"1 + 2", "(Const BIGINT 3)"},
      {"'1' + 2", "(Const BIGINT 3)"},
      {"2.5 * 2", "(Const NUMERIC 5/1 len=2)"},
      {"7 > 3", "(Const BOOLEAN TRUE)"},
      {"'b' > 'a'", "(Const BOOLEAN TRUE)"},
      {"1 <> NULL", "(Const BOOLEAN UNKNOWN)"},
      {"'a%' LIKE 'a!%' ESCAPE '!'", "(Const BOOLEAN TRUE)"},
      {"'ab' LIKE 'a!%' ESCAPE '!'", "(Const BOOLEAN FALSE)"},
      {"'ab' LIKE 'a%'", "(Const BOOLEAN TRUE)"},
      {"'ab' || 'cd'", "(Const CHAR 'abcd')"},
      {"'n' || 1", "(Const CHAR 'n1')"},
      {"TRUE + 1", "E79 操纵符(BOOLEAN + TINYINT)不存在"},
      {"'x' + 1", "E71 数据格式错"},
      {"-(1 + 2)", "(Const BIGINT -3)"},
      {"-CAST('2.5' AS DOUBLE)", "(Const DOUBLE -2.5)"},
      {"-CAST(-127 AS TINYINT)", "(Const TINYINT 127)"},
  };
  for (const Case& c : cases) {
    std::string got = analyse(c.text);
    if (std::string(c.result) == "E") EXPECT_EQ(got.substr(0, 1), "E") << c.text;
    else EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST_F(OperCastTest, CastsInSqlText) {
  const Case cases[] = {
      {"CAST(NULL AS INTEGER)", "(Const INTEGER null)"},
      {"CAST('12' AS INTEGER)", "(Const INTEGER 12)"},
      {"CAST(1 AS NOSUCH)", "E70 数据类型NOSUCH不存在"},
      {"CAST(TRUE AS DATE)", "E75 不能实现类型BOOLEAN到类型DATE的转换"},
      {"CAST('abc' AS CHAR(2))", "(Const CHAR 'ab' mod=2)"},
      {"CAST('abc' AS CHAR(9))", "(Const CHAR 'abc' mod=5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyse(c.text), c.result) << c.text;
}

// A constant expression whose evaluation fails stays unfolded, so that its
// error is raised where it runs; nothing of the failure stays recorded.
// An operator or conversion that does not exist is still refused here.
TEST_F(OperCastTest, FailingConstantsAreLeftToRunTime) {
  const Case cases[] = {
      {"1 / 0", "(/ (Const INTEGER 1) (Const INTEGER 0))"},
      {"CAST('abc' AS INTEGER)", "(Cast INTEGER (Const CHAR 'abc' mod=5))"},
      {"CAST(300 AS TINYINT)", "(Cast TINYINT (Const SMALLINT 300))"},
      // What contains it is not folded either.
      {"1 + 1 / 0", "(+ (Const DOUBLE 1) (/ (Const INTEGER 1) (Const INTEGER 0)))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyse(c.text), c.result) << c.text;
    EXPECT_EQ(scope_.thd().err_level, 0) << c.text;
    EXPECT_EQ(scope_.thd().err_text[0], 0) << c.text;
  }
  EXPECT_EQ(analyse("CAST(TRUE AS DATE)"), "E75 不能实现类型BOOLEAN到类型DATE的转换");
  // The smallest value of a type has no negation in it; at run time the
  // negation would wrap, so it is refused here.
  EXPECT_EQ(analyse("-CAST(-128 AS TINYINT)"), "E73 数值超界");
  EXPECT_EQ(analyse("-CAST(-2147483648 AS INTEGER)"), "E73 数值超界");
  EXPECT_EQ(analyse("TRUE / 0"), "E79 操纵符(BOOLEAN / TINYINT)不存在");
}

TEST_F(OperCastTest, DateDifferenceAsMonths) {
  std::string months = analyse("CAST(CAST('2020-03-01' AS DATE) - CAST('2020-01-01' AS DATE) AS INTERVAL MONTH)");
  EXPECT_EQ(months.substr(0, 4), "(- (") << months;
  EXPECT_NE(months.find("DATETIME"), std::string::npos) << months;
  Expr* e = parse_expr(&q_, raw_expr("CAST(CAST('2020-03-01' AS DATE) - CAST('2020-01-01' AS DATE) AS INTERVAL MONTH)"));
  EXPECT_EQ(e->type, SysTypeMon);
  EXPECT_EQ(q_.pool, nullptr) << "not shared";
  // Without a temporal operand it is the ordinary cast of the difference.
  EXPECT_EQ(analyse("CAST(5 - 3 AS INTERVAL MONTH)").substr(0, 7), "(Const ");
}

TEST_F(OperCastTest, ComparisonAlignsConstantWithColumn) {
  Expr* c = col("C", SysTypeI4);
  EXPECT_EQ(oper("=", c, lit("'12'")), "(= (Attr C #0) (Const INTEGER 12))");
  EXPECT_EQ(oper("=", lit("'12'"), c), "(= (Const INTEGER 12) (Attr C #0))");
  EXPECT_EQ(oper("=", c, lit("'x'")), "E71 数据格式错");
  EXPECT_EQ(oper("=", c, lit("7")), "(= (Attr C #0) (Const INTEGER 7))");
  // A fraction or a wider constant is not squeezed into the column's type.
  EXPECT_EQ(oper(">", c, lit("5.5")), "(> (Cast NUMERIC mod=38,1 (Attr C #0)) (Const NUMERIC 5.5/1 len=2 mod=3,1))");
  EXPECT_EQ(oper("<", col("T", SysTypeI1), lit("1000")).substr(0, 4), "(< (");
  EXPECT_EQ(oper("=", col("B", SysTypeBool), col("D", SysTypeDate)), "E79 操纵符(BOOLEAN = DATE)不存在");
}

TEST_F(OperCastTest, NumericOperandsMeetAtCommonScale) {
  const char* n2 = "(Attr N2 #0)";
  EXPECT_EQ(oper("=", col("N2", SysTypeNum, make_prec_scale(10, 2)), col("N4", SysTypeNum, make_prec_scale(10, 4))),
            std::string("(= (Cast NUMERIC mod=38,4 ") + n2 + ") (Attr N4 #0))");
  // A NUMERIC without a modifier counts scale 6 and keeps its own digits.
  EXPECT_EQ(oper("=", col("N", SysTypeNum), col("N2", SysTypeNum, make_prec_scale(10, 2))),
            std::string("(= (Attr N #0) (Cast NUMERIC mod=38,6 ") + n2 + "))");
}

TEST_F(OperCastTest, EqualNodesAreSharedInABlock) {
  Expr* a = col("A", SysTypeI4);
  Expr* first = typed_oper(&q_, "+", a, lit("1"), nullptr);
  EXPECT_EQ(first, typed_oper(&q_, "+", a, lit("1"), nullptr));
  EXPECT_NE(first, typed_oper(&q_, "+", a, lit("2"), nullptr));
  EXPECT_NE(first, make_expr_op("+", a, lit("1"), nullptr)) << "no sharing outside a block";
  Expr* c1 = cast_expr(&q_, a, SysTypeI8, -1);
  EXPECT_EQ(c1, cast_expr(&q_, a, SysTypeI8, -1));
  EXPECT_NE(c1, cast_expr(&q_, a, SysTypeI8, make_prec_scale(10, 0)));
}

TEST_F(OperCastTest, UntypedParameterTakesTheOtherSide) {
  auto param = [&](int index) {
    auto* p = new_qnode<ExprParam>(T_ExprParam);
    p->type = SysTypeNull;
    p->index = index;
    return p;
  };
  ExprParam* p = param(1);
  Expr* e = typed_oper(&q_, "=", col("D", SysTypeDate), p, nullptr);
  EXPECT_EQ(p->type, SysTypeDate);
  EXPECT_EQ(static_cast<ExprOp*>(e)->right, p);
  EXPECT_FALSE(q_.limit_param);
  // Two untyped markers: the plan depends on the values.
  typed_oper(&q_, "+", param(2), param(3), nullptr);
  EXPECT_TRUE(q_.limit_param);
}

TEST_F(OperCastTest, OrderComparisonsMarkBlocksForReplanning) {
  Expr* a = col("A", SysTypeI4);
  typed_oper(&q_, "=", a, lit("5"), nullptr);
  EXPECT_FALSE(q_.limit_param);
  typed_oper(&q_, ">", a, lit("5"), nullptr);
  EXPECT_TRUE(q_.limit_param);
  EXPECT_TRUE(outer_.limit_param);
}

TEST_F(OperCastTest, CastDecisions) {
  Expr* ch = col("CH", SysTypeChar, 12);
  Expr* blob = col("BL", SysTypeBlob);
  EXPECT_EQ(cast(ch, SysTypeChar, 22), "(Attr CH #0)");
  EXPECT_EQ(cast(ch, SysTypeChar, 7), "(Cast CHAR mod=7 (Attr CH #0))");
  EXPECT_EQ(cast(col("U", SysTypeChar), SysTypeChar, 7), "(Cast CHAR mod=7 (Attr U #0))");
  EXPECT_EQ(cast(ch, SysTypeChar, -1), "(Attr CH #0)");
  EXPECT_EQ(cast(ch, SysTypeBin, -1), "(Attr CH #0)");
  EXPECT_EQ(cast(blob, SysTypeBin, -1), "(Cast BINARY (Attr BL #0))");
  EXPECT_EQ(cast(blob, SysTypeBlob, -1), "(Attr BL #0)");
  EXPECT_EQ(cast(col("I", SysTypeI4), SysTypeI8, -1), "(Cast BIGINT (Attr I #0))");
  EXPECT_EQ(cast(col("B", SysTypeBool), SysTypeDate, -1), "E75 不能实现类型BOOLEAN到类型DATE的转换");
  // An untyped NULL takes the type in place.
  Expr* null = lit("NULL");
  EXPECT_EQ(cast_expr(&q_, null, SysTypeI4, 4), null);
  EXPECT_EQ(null->type, SysTypeI4);
  EXPECT_EQ(null->typmod, 4);
}

}  // namespace
