// Identifiers, attributes and calls compiled inside one function: variables
// before built-ins, built-in methods, the function calling itself with its
// actuals bound to the formals, output formals passed by reference, request
// parameters, cursor attributes and values built from the unit's types.
#include <gtest/gtest.h>

#include <string>

#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "query/stmt_param.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

// The expected listings depend on the order of these declarations. Parameters a, b, o and now take
// slots 0 to 3, then v is 4, big 5, k 6, rec 7 and cur 8; types take none. The first hidden slot
// is therefore 9, and a new variable or parameter would shift the numbers in the cases below.
constexpr const char* kRoutine =
    "FUNCTION f(a INTEGER, b INTEGER DEFAULT 5, o OUT INTEGER DEFAULT NULL, now INTEGER DEFAULT 0) "
    "RETURN INTEGER IS "
    "TYPE rt IS RECORD (x INTEGER); TYPE rt2 IS RECORD (x INTEGER, y CHAR(3)); "
    "TYPE vt IS VARRAY(2) OF INTEGER; "
    "v INTEGER; big BIGINT; k CONSTANT INTEGER := 1; rec rt; cur SYS_REFCURSOR; "
    "BEGIN NULL; END";

// Compiles single expressions inside a routine that is opened but not finished, so its names,
// types and header are in scope. All expressions of one test append to the same compiler, so a
// case must not depend on absolute code positions.
class IdentTest : public pltest::PlTest {
 protected:
  // The two parameters get types only, INTEGER for :1 and CHAR for :2. They stay invisible to the
  // compiler until request_params() attaches them to the thread.
  void SetUp() override {
    params_[0].type_id = TYPE_INTEGER;
    params_[1].type_id = TYPE_CHAR;
    ASSERT_NE(open_routine(&c_, routine(kRoutine)), nullptr);
    ASSERT_EQ(errors(), "");
  }
  // The thread may still point at params_ or at an array local to a finished test body, so the
  // pointer and count are cleared before that storage can be used again.
  void TearDown() override {
    curr_thd()->params = nullptr;
    curr_thd()->param_num = 0;
  }
  // The listing and type with the header ip shown as "H", or the errors.
  std::string expr(const char* text) {
    // Remembers where this expression's code begins, so the listing leaves out what earlier
    // expressions appended.
    int from = c_.code_len;
    PlDType d{};
    try {
      d = compile_expr(&c_, literal(text));
    } catch (const QVEx1&) {
      return "raised " + errors();
    }
    std::string e = errors();
    std::string l = listing(c_, from);
    // The header's position depends on the code of the enclosing routine, so a recursive call is
    // shown as LCALL H. Only the first such call in a listing is rewritten.
    std::string hdr = "LCALL " + std::to_string(c_.scope_routine[0]->header_ip);
    if (size_t at = l.find(hdr); at != std::string::npos) l.replace(at, hdr.size(), "LCALL H");
    // A built-in's entry address varies.
    if (size_t at = l.find("SYS_CALL "); at != std::string::npos) {
      // Finds the end of the second operand, so that both words of the entry address become one
      // "@": SYS_CALL 12 34 1 5 would read SYS_CALL @ 1 5.
      size_t end = l.find(' ', l.find(' ', at + 9) + 1);
      l.replace(at + 9, end - at - 9, "@");
    }
    // On an error the code emitted so far is kept in front of it, which lets a case show how far
    // compilation got; the type is left out.
    if (!e.empty()) return l + (l.empty() ? "" : " ") + e;
    return l + " :: " + (d.type ? (d.type->name ? d.type->name : std::to_string(d.type->type_id)) : "none");
  }
  // A smaller n hides the later entries of params_ without changing them.
  void request_params(int n) {
    curr_thd()->params = params_;
    curr_thd()->param_num = n;
  }

  StmtParam params_[2]{};
  Compiler c_ = unit();
};

// In v.x the variable is loaded before the field lookup fails, so LOAD_VAR 4 stays ahead of the
// error. The unknown function fails before emitting anything.
TEST_F(IdentTest, NamesResolveInOrder) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // A parameter named like a built-in hides it.
      {"now + 1", "LOAD_VAR 3; CONST_I 1; ADD_I :: INTEGER"},
      {"ABS(v)", "LOAD_VAR 4; SYS_CALL @ 1 5 :: INTEGER"},
      {"rec.x", "LOAD_VAR 7; GET_OBJ_MEMBER 0 :: INTEGER"},
      {"nosuch(1)", "E17021 表达式\"NOSUCH\"(1)错误"},
      {"v.x", "LOAD_VAR 4 E17021 表达式\"V\".\"X\"错误"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

// Actuals are pushed in the order of the formals, with defaults filling the gaps: f(1) becomes 1,
// 5, NULL, 0. Named actuals must keep that order too, so b before a is refused at A. With five
// actuals the four formals are compiled first, and the count error then comes in place of LCALL.
TEST_F(IdentTest, ActualsBindToFormals) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"f(1)", "CONST_I 1; CONST_I 5; CONST_NULL; CONST_I 0; LCALL H :: INTEGER"},
      {"f(1, 2)", "CONST_I 1; CONST_I 2; CONST_NULL; CONST_I 0; LCALL H :: INTEGER"},
      {"f(a => v, now => 9)", "LOAD_VAR 4; CONST_I 5; CONST_NULL; CONST_I 9; LCALL H :: INTEGER"},
      {"f()", "E9031 存贮过程F调用参数A未指定值"},
      {"f(b => 1, a => 2)", "E10082 参数A未定义"},
      {"f(1, b => 2)", "E9030 存贮过程调用参数绑定方式不统一"},
      {"f(1, 2, v, 3, 4)", "CONST_I 1; CONST_I 2; LOAD_VAR 4; STO 9; L_REF 9; CONST_I 3 E10019 调用函数F实参数量与形参数量不一致"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

TEST_F(IdentTest, OutputFormalsTakeReferences) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // A scalar variable: a reference to its copy, stored into it after
      // the call (a failed call leaves it as it was); a field: itself.
      {"f(1, 2, v)", "CONST_I 1; CONST_I 2; LOAD_VAR 4; STO 9; L_REF 9; CONST_I 0; LCALL H; LOAD_VAR 9; STO 4 :: INTEGER"},
      {"f(1, 2, rec.x)", "CONST_I 1; CONST_I 2; LOAD_OBJ 7; GET_OBJ_MEMBER_PTR 0; L_REF0; CONST_I 0; LCALL H :: INTEGER"},
      {"f(1, 2, o)", "CONST_I 1; CONST_I 2; LOAD_VAR 2; STO 9; L_REF 9; CONST_I 0; LCALL H; LOAD_VAR 9; STO 2 :: INTEGER"},
      // Constants, IN parameters and expressions go by value.
      {"f(1, 2, k)", "CONST_I 1; CONST_I 2; LOAD_VAR 6; CONST_I 0; LCALL H :: INTEGER"},
      {"f(1, 2, a)", "CONST_I 1; CONST_I 2; LOAD_VAR 0; CONST_I 0; LCALL H :: INTEGER"},
      {"f(1, 2, v + 1)", "CONST_I 1; CONST_I 2; LOAD_VAR 4; CONST_I 1; ADD_I; CONST_I 0; LCALL H :: INTEGER"},
      {"f(1, 2, big)", "CONST_I 1; CONST_I 2 E10074 函数调用F的参数类型与定义不符"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
  // As an actual for an output formal a request parameter is passed by PARA_REF, whose operand
  // counts from 0. The CHAR parameter does not match the INTEGER formal and gives 10073, where a
  // variable of the wrong type gives 10074.
  request_params(2);
  EXPECT_EQ(expr("f(1, 2, :1)"), "CONST_I 1; CONST_I 2; PARA_REF 0; CONST_I 0; LCALL H :: INTEGER");
  EXPECT_EQ(expr("f(1, 2, :2)"), "CONST_I 1; CONST_I 2 E10073 命令参数与函数或过程的形式参数类型不一致");
  // With a count of 1, :2 is missing although params_ still holds it. Neither entry has a name, so
  // :zz cannot match.
  request_params(1);
  EXPECT_EQ(expr(":2 + 1"), "E10071 未提供参数(序号=2)");
  EXPECT_EQ(expr(":zz"), "E10070 未提供参数ZZ");
}

// Here the values are read while compiling and emitted as constants of the parameter's type.
// BINARY has no such form and is refused even though a value is present.
TEST_F(IdentTest, RequestParameterValuesBecomeConstants) {
  StmtParam p[6]{};
  p[0].type_id = TYPE_INTEGER;
  // The bytes are the integer's in-memory form, low byte first, so 07 00 00 00 is expected back as
  // CONST_I 7.
  var_write(&p[0].val, "\x07\0\0\0", 4);
  p[1].type_id = TYPE_CHAR;
  p[1].name = "NM";
  var_write(&p[1].val, "ab", 2);
  p[2].type_id = TYPE_BIGINT;  // absent: NULL of its type
  p[3].type_id = TYPE_DATE;
  var_write(&p[3].val, "\x01\0\0\0", 4);
  p[4].type_id = TYPE_BINARY;
  var_write(&p[4].val, "x", 1);
  p[5].type_id = TYPE_CHAR;
  var_write(&p[5].val, "", 0);
  curr_thd()->params = p;
  curr_thd()->param_num = 6;
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {":1 + 1", "CONST_I 7; CONST_I 1; ADD_I :: INTEGER"},
      {":nm || 'c'", "CONST_STR 'ab'; CONST_STR 'c'; ADD_STR :: CHAR"},
      {":3", "CONST_NULL :: BIGINT"},
      {":4", "CONST_I 1 :: DATE"},
      {":5", "E19067 系统不支持的操作"},
      {":6", "CONST_STR '' :: CHAR"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

// GET_CUR_ATTR takes the cursor's slot, 8, and the attribute, with NOTFOUND and NOFOUND sharing
// number 1. Constructors check their argument count before compiling any value, so rt2(1) and
// vt(1, 2, 3) leave no code. Accepted values are converted to the field's type, as the 2 for the
// CHAR field y is.
TEST_F(IdentTest, AttributesAndConstructors) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"cur%ROWCOUNT", "GET_CUR_ATTR 8 3 :: INTEGER"},
      {"cur%NOTFOUND", "GET_CUR_ATTR 8 1 :: BOOLEAN"},
      {"cur%NOFOUND", "GET_CUR_ATTR 8 1 :: BOOLEAN"},
      {"SQL%FOUND", "GET_SQL_ATTR 0 :: BOOLEAN"},
      {"v%FOUND", "E19156 变量V未定义"},
      {"rt(v)", "LOAD_VAR 4; BUILD_REC 1 :: RT"},
      {"rt2(1)", "E10075 构造函数参数个数与记录类型RT2的字段数不相等"},
      {"rt2(1, 2)", "CONST_I 1; CONST_I 2; TYPE_CONVERT 5 -1 30 -1; BUILD_REC 2 :: RT2"},
      {"vt(1, 2)", "CONST_I 1; CONST_I 2; BUILD_VARRAY 2 2 5 :: VT"},
      {"vt(1, 2, 3)", "E10079 构造参数个数大于数组类型VT的界限"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

}  // namespace
