// Declarations and assignments compiled in whole routines: the words after
// the routine's header word, or the errors they queue.
#include <gtest/gtest.h>

#include <string>

#include "parser/pl_nodes.h"
#include "query/stmt_param.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

// Turns a routine's text into one comparable string and checks declarations and assignments
// through it. unit_text parses, compiles and lists, then appends the queued errors with their line
// and column. Two tests go below that level: they open a routine themselves and feed single
// declarations or statements to the compiler, to see block slots and request parameters directly.
// Rejected code keeps the words emitted before its error, so an expected text can hold both.
class DeclTest : public pltest::PlTest {
 protected:
  // "listing" after the header word, then " | errors" when any.
  std::string unit_text(const char* text, const char* language = nullptr) {
    Compiler c;
    // Compilation reports in two ways: it queues errors and goes on, or it raises. After a raise
    // there is no finished Compiler to list, so the result holds only the error number and the
    // queue.
    try {
      ProcDef* def = routine(text);
      // Must be set before compile, where the language decides whether an IN parameter can be
      // assigned.
      if (language) def->ext_language = const_cast<char*>(language);
      c = compile(curr_mem(), def, text);
    } catch (const QVEx& x) {
      return "raised E" + std::to_string(x.err_no) + " " + errors();
    }
    std::string e = errors();
    return listing(c, 1) + (e.empty() ? "" : " | " + e);
  }
};

TEST_F(DeclTest, Declarations) {
  // Columns count from 1: in the first row the second x is character 27, hence C27. STO_N packs
  // precision and scale into one word, so NUMERIC(10,2) gives 10 * 65536 + 2 = 655362. The x of
  // unknown type takes no slot and y gets slot 0, whereas d, whose type is good but whose initial
  // value is not, keeps its slot and lacks only the store. An initial value of NULL emits no store
  // at all.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"PROCEDURE p(x INTEGER) IS x INTEGER; BEGIN NULL; END",
       "ADJ_SP 0 1; RET_NULL 1 | E19173 L1 C27 同名变量X已定义"},
      {"PROCEDURE p IS x nosuch; y INTEGER := 1; BEGIN NULL; END",
       "ADJ_SP 1 0; CONST_I 1; STO 0; RET_NULL 1 | E15015 L1 C16 变量X类型错误"},
      {"PROCEDURE p(i INTEGER) IS d BINARY := i + 1; BEGIN NULL; END",
       "ADJ_SP 1 1; LOAD_VAR 0; CONST_I 1; ADD_I; RET_NULL 1 | E17075 L1 C27 变量D与初始值类型不兼容"},
      {"PROCEDURE p IS TYPE nums IS VARRAY(10) OF INTEGER; v nums; BEGIN NULL; END",
       "ADJ_SP 1 0; INIT_VARRAY 0 10 5; RET_NULL 1"},
      {"PROCEDURE p IS TYPE r IS RECORD (a INTEGER, b INTEGER DEFAULT 7, c CHAR(3)); v r; BEGIN NULL; END",
       "ADJ_SP 1 0; INIT_REC 0 3; LOAD_VAR 0; CONST_I 7; SET_OBJ_MEMBER 1; RET_NULL 1"},
      {"PROCEDURE p(i INTEGER) IS TYPE r IS RECORD (a INTEGER DEFAULT i); v r; BEGIN NULL; END",
       "ADJ_SP 1 1; INIT_REC 1 1; RET_NULL 1 | E10101 L1 C67 变量A初值不是常数"},
      {"PROCEDURE p IS TYPE t IS TABLE OF CHAR(10) INDEX BY INTEGER; v t; w TABLE OF DATE; BEGIN NULL; END",
       "ADJ_SP 2 0; INIT_ITAB 0 30 5; INIT_TAB 1 10; RET_NULL 1"},
      {"PROCEDURE p IS x INTEGER := NULL; BEGIN NULL; END", "ADJ_SP 1 0; RET_NULL 1"},
      {"PROCEDURE p IS s CHAR(10) := 'abc'; n NUMERIC(10,2) := 5; BEGIN NULL; END",
       "ADJ_SP 2 0; CONST_STR 'abc'; STO_STR 0 10; CONST_N 5 s2/17; STO_N 1 655362; RET_NULL 1"},
  };
  for (const auto& k : cases) EXPECT_EQ(unit_text(k.text), k.expected) << k.text;
}

TEST_F(DeclTest, NestedBlocksHideParametersAndTakeTheirOwnSlots) {
  Compiler c = unit();
  ASSERT_NE(open_routine(&c, routine("PROCEDURE p(x INTEGER) IS BEGIN NULL; END")), nullptr);
  auto block_var = [&](const char* text) {
    // Parsed as a routine only to obtain a VarDef; the scope it is declared in belongs to the
    // StmtBlock built below.
    ProcDef* b = routine(text);
    StmtBlock block{};
    block.h.tag = T_StmtBlock;
    open_scope(&c, reinterpret_cast<Node*>(&block));
    compile_vardef(&c, static_cast<VarDef*>(lfirst(b->decls)));
    // Looked up while the scope is open, since after close_scope the name X means the parameter
    // again.
    int32_t slot = get_var_dtype(&c, "X").addr;
    close_scope(&c);
    return slot;
  };
  EXPECT_EQ(block_var("DECLARE x CHAR(3); BEGIN NULL; END"), 1);
  // Slot 2, not 1 again: closing a scope hides its names but does not give its slots to the next
  // block.
  EXPECT_EQ(block_var("DECLARE x CHAR(3); BEGIN NULL; END"), 2);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(get_var_dtype(&c, "X").addr, 0);
}

TEST_F(DeclTest, Assignments) {
  // Constants are converted while compiling, so c := 1 stores the text '1' without a TYPE_CONVERT.
  // An element store pushes the object, the index and then the value; a record field is given by
  // its zero-based number, 1 for k. Where the target fails at its last part, as in x.f or v.z, the
  // LOAD_OBJ already emitted stays and no value follows it.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"PROCEDURE p(i INTEGER) IS BEGIN i := 1; END", "ADJ_SP 0 1; RET_NULL 1 | E19174 L1 C33 变量I不可赋值"},
      {"PROCEDURE p(i OUT INTEGER) IS BEGIN i := 1; END", "ADJ_SP 0 1; CONST_I 1; STO 0; RET_NULL 1"},
      {"PROCEDURE p IS c CHAR(5); n NUMERIC(10,2); t TIME WITH TIME ZONE; BEGIN c := 1; n := 2.5; t := NULL; END",
       "ADJ_SP 3 0; CONST_STR '1'; STO_STR 0 5; CONST_N 2.5 s2/17; STO_N 1 655362; CONST_NULL; STO_OBJ 2; RET_NULL 1"},
      {"PROCEDURE p(i INTEGER) IS b BINARY; BEGIN b := i + 1; END",
       "ADJ_SP 1 1; LOAD_VAR 0; CONST_I 1; ADD_I; RET_NULL 1 | E17076 L1 C43 赋值语句类型不兼容"},
      {"PROCEDURE p(i INTEGER) IS x INTEGER; BEGIN x.f := 1; END",
       "ADJ_SP 1 1; LOAD_OBJ 1; RET_NULL 1 | E17021 L1 C44 表达式X.F错误"},
      {"PROCEDURE p IS TYPE r IS RECORD (a INTEGER, k CHAR(4)); v r; BEGIN v.k := 'x'; v.z := 1; END",
       "ADJ_SP 1 0; INIT_REC 0 2; LOAD_OBJ 0; CONST_STR 'x'; SET_OBJ_MEMBER 1; LOAD_OBJ 0; RET_NULL 1 | "
       "E15010 L1 C80 记录类型R不含字段Z"},
      {"PROCEDURE p(i INTEGER) IS TYPE t IS VARRAY(3) OF NUMERIC(8,1); v t; BEGIN v(i) := 2; END",
       "ADJ_SP 1 1; INIT_VARRAY 1 3 7; LOAD_OBJ 1; LOAD_VAR 0; CONST_N 2 s1/17; SET_VARRAY_MEMBER; RET_NULL 1"},
      {"PROCEDURE p IS BEGIN nosuch := 1; END", "ADJ_SP 0 0; RET_NULL 1 | E19156 L1 C22 变量NOSUCH未定义"},
  };
  for (const auto& k : cases) EXPECT_EQ(unit_text(k.text), k.expected) << k.text;
  // A second-dialect routine may write its IN parameters.
  EXPECT_EQ(unit_text("PROCEDURE p(i INTEGER) IS BEGIN i := 1; END", "TSQL"), "ADJ_SP 0 1; CONST_I 1; STO 0; RET_NULL 1");
}

TEST_F(DeclTest, RequestParametersAsTargets) {
  StmtParam params[2]{};
  params[0].type_id = TYPE_BIGINT;
  params[1].type_id = TYPE_CHAR;
  params[1].name = "NM";
  Thd* thd = curr_thd();
  Compiler c = unit();
  // Asserted before the request parameters are installed, so an early return leaves no pointer to
  // the local array in the session.
  ASSERT_NE(open_routine(&c, routine("BEGIN NULL; END")), nullptr);
  thd->params = params;
  thd->param_num = 2;
  auto assign = [&](const char* text) {
    ProcDef* b = routine(text);
    // The assignments share one Compiler; listing from here leaves out the words of earlier ones.
    int from = c.code_len;
    compile_stmt(&c, static_cast<Node*>(lfirst(b->body)));
    std::string e = errors();
    return listing(c, from) + (e.empty() ? "" : " | " + e);
  };
  // Markers count from 1 but SET_PARAM counts from 0. Its second operand is the parameter's type,
  // 6 for BIGINT, and the constant is converted to that type first.
  EXPECT_EQ(assign("BEGIN :1 := 5; END"), "CONST_L 5; SET_PARAM 0 6");
  // The lower-case :nm finds the entry named NM, and the value becomes text to suit its CHAR type.
  EXPECT_EQ(assign("BEGIN :nm := 5; END"), "CONST_STR '5'; SET_PARAM 1 30");
  EXPECT_EQ(assign("BEGIN :3 := 5; END"), " | E10084 L1 C7 参数(序号=3)未定义");
  EXPECT_EQ(assign("BEGIN :zz := 5; END"), " | E10082 L1 C7 参数ZZ未定义");
  // The array is local to this test, so the session must stop pointing at it before the test
  // returns.
  thd->params = nullptr;
  thd->param_num = 0;
}

}  // namespace
