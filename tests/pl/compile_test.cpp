// The compiler driver: routine layout, statement dispatch, the errors it
// queues, nesting and the thread words it switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "parser/pl_nodes.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::listing;
using pltest::positions;
using pltest::words;

struct Case {
  const char* source;
  const char* words;
  const char* errors;
};

class CompileTest : public pltest::PlTest {
 protected:
  void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      Compiler c;
      try {
        c = compile_text(cases[i].source);
      } catch (const QVEx&) {
        ADD_FAILURE() << cases[i].source << ": " << scope_.thd().err_text << " " << errors();
        continue;
      }
      EXPECT_EQ(words(c), cases[i].words) << cases[i].source;
      EXPECT_EQ(errors(), cases[i].errors) << cases[i].source;
    }
  }
};

TEST_F(CompileTest, RoutineLayout) {
  const Case cases[] = {
      // Header word, ADJ_SP locals params, body, RET_NULL with the frame count.
      {"PROCEDURE p IS BEGIN NULL; END", "0 237 0 0 74 1", ""},
      {"PROCEDURE p(a INTEGER, b OUT CHAR(10), c IN OUT NUMERIC(5,1)) IS BEGIN NULL; END", "0 237 0 3 74 1", ""},
      {"FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN NULL; END", "0 237 0 1 74 1", ""},
      {"BEGIN NULL; END", "0 237 0 0 74 1", ""},
      // Locals take the slots after the parameters; ADJ_SP counts them.
      {"PROCEDURE p(a INTEGER) IS x INTEGER; y NUMERIC(10,2); z CHAR(3); BEGIN NULL; END", "0 237 3 1 74 1", ""},
      {"PROCEDURE p IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN NULL; END", "0 237 0 0 6 3 7 74 1", ""},
      {"PROCEDURE p IS PRAGMA autonomous; PRAGMA other; BEGIN NULL; END", "0 237 0 0 6 3 7 74 1", ""},
      // With an exception section the header word holds the ip of its table
      // (after the first exit), and the exit is repeated after the handlers:
      // size 1, pair (OTHERS, 12), the handler's jump to CLR_EX.
      {"PROCEDURE p IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; END",
       "9 237 0 0 6 3 7 74 1 1 -1 12 232 15 0 10 3 7 74 1", ""},
      // Language names in any case; the parameters are compiled first.
      {"PROCEDURE p(a INTEGER) IS LANGUAGE \"plsql\" NAME x", "0 237 0 1 74 1", ""},
      {"PROCEDURE p IS LANGUAGE \"tSql\" NAME x", "0 237 0 0 74 1", ""},
  };
  check(cases, std::size(cases));
}

TEST_F(CompileTest, TransactionStatements) {
  Compiler c = compile_text("BEGIN BEGIN TRANSACTION; COMMIT; ROLLBACK; SAVEPOINT s1; ROLLBACK TO s1; END");
  EXPECT_EQ(listing(c, 1), "ADJ_SP 0 0; TRANS_BEGIN; TRANS_COMMIT; TRANS_ABORT; TRANS_SAVEPOINT 'S1'; "
                           "TRANS_RB_TO 'S1'; RET_NULL 1");
  // Two entries, not shared: the second starts after the first's 4 + 2 + 2 bytes.
  EXPECT_EQ(words(c, 7, 11), "5 0 4 8");
  EXPECT_EQ(positions(c), "");
  EXPECT_EQ(errors(), "");
}

TEST_F(CompileTest, DriverErrorsAreAllQueued) {
  const Case cases[] = {
      // Duplicate parameters end the routine after its header word.
      {"PROCEDURE p(A INTEGER, b INTEGER, \"a\" CHAR(2)) IS BEGIN x := 1; END", "0",
       "E10058 L1 C35 过程(函数)P的参数出现重名"},
      {"PROCEDURE p(\"A\" INTEGER, \"a\" INTEGER) IS BEGIN NULL; END", "0", "E10058 L1 C26 过程(函数)P的参数出现重名"},
      // Errors of the routine itself are at its start (line 2 here).
      {"\nPROCEDURE p IS LANGUAGE \"SQL\" NAME x", "0", "E10061 L2 C1 不支持(SQL)语言存贮过程"},
      {"\nPROCEDURE p(a INTEGER) IS LANGUAGE C NAME nosuch LIBRARY lib PARAMETERS (CONTEXT)", "0",
       "E10059 L2 C1 暂不支持外部库函数存贮过程"},
      {"\nPROCEDURE p(a INTEGER) IS LANGUAGE C NAME nosuch", "0", "E10060 L2 C1 本地函数NOSUCH未定义"},
      // Each statement queues its own errors and the compilation goes on.
      {"BEGIN x := 1;\n  NULL;\n  CLOSE c; END", "0 237 0 0 74 1",
       "E19156 L1 C7 变量X未定义 | E19156 L3 C3 变量C未定义"},
      {"DECLARE x INTEGER := 5; BEGIN NULL; END", "0 237 1 0 16 5 34 0 74 1", ""},
      // A parameter whose type fails still counts.
      {"PROCEDURE p(r nosuch%TYPE) IS BEGIN NULL; END", "0 237 0 1 74 1", "E17054 L1 C13 类型模板NOSUCH不存在"},
  };
  check(cases, std::size(cases));
}

TEST_F(CompileTest, EmptyLanguageName) {
  ProcDef* def = routine("\nPROCEDURE p IS LANGUAGE x NAME y");
  def->ext_language = const_cast<char*>("");
  EXPECT_EQ(words(compile(curr_mem(), def, "")), "0");
  EXPECT_EQ(errors(), "E10061 L2 C1 不支持()语言存贮过程");
}

TEST_F(CompileTest, ParameterWithoutType) {
  ProcDef* def = routine("PROCEDURE p(a INTEGER, b INTEGER, c INTEGER) IS BEGIN x := 1; END");
  static_cast<FuncArg*>(nth(1, def->args))->type_name = nullptr;
  static_cast<FuncArg*>(nth(2, def->args))->type_name = nullptr;
  Compiler c = compile(curr_mem(), def, "");
  // Counted as parameters, given no slot; one compilation reports every error.
  EXPECT_EQ(words(c), "0 237 -2 3 74 1");
  EXPECT_EQ(errors(),
            "E10025 L1 C24 参数B类型错误 | E10025 L1 C35 参数C类型错误 | E19156 L1 C55 变量X未定义");
}

TEST_F(CompileTest, PositionTable) {
  Compiler c = compile_text("BEGIN NULL;\n COMMIT;\n x := 1; COMMIT; NULL;\nEND");
  // An empty statement covers no instruction: its last ip is its first - 1.
  // COMMIT gets no entry; the unsupported assignment one like NULL's.
  EXPECT_EQ(positions(c), "4..3 L1 C7; 5..4 L3 C2; 6..5 L3 C18");
  errors();
}

TEST_F(CompileTest, PositionSortKeepsEveryEntry) {
  const std::vector<std::vector<int>> cases = {
      {5, 3, 9, 1, 7}, {1, 2, 3, 4, 5, 6}, {9, 8, 7, 6, 5, 4, 3}, {4, 4, 2, 2, 8, 8, 1},
      {3, 1, 2}, {2, 1}, {7, 7, 7, 7, 7}, {10, 0, 5, 15, 3, 12, 8, 1, 14, 6, 2, 9, 11, 4, 13},
  };
  for (const auto& firsts : cases) {
    std::vector<CodeSrcPos> t;
    for (int f : firsts) t.push_back(CodeSrcPos{f, f + 100, f * 7, 0});
    sort_code_positions(t.data(), static_cast<int32_t>(t.size()));
    std::vector<int> sorted = firsts;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].first_ip, sorted[i]);
      // Entries move whole.
      EXPECT_EQ(t[i].last_ip, t[i].first_ip + 100);
      EXPECT_EQ(t[i].start_pos, t[i].first_ip * 7);
    }
  }
}

class NestingTest : public CompileTest {
 protected:
  // `depth` routines, each holding the next in its statement list.
  ProcDef* nest(int depth) {
    ProcDef* outer = routine("PROCEDURE p0 IS BEGIN NULL; END");
    ProcDef* cur = outer;
    for (int i = 1; i < depth; ++i) {
      ProcDef* inner = routine("PROCEDURE q IS BEGIN NULL; END");
      cur->body = lappend(cur->body, inner);
      cur = inner;
    }
    return outer;
  }
};

TEST_F(NestingTest, NestedRoutinesFollowTheirContainer) {
  Compiler c = compile(curr_mem(), nest(3), "");
  EXPECT_EQ(words(c), "0 237 0 0 74 1 0 237 0 0 74 1 0 237 0 0 74 1");
  EXPECT_EQ(positions(c), "4..3 L1 C23; 10..9 L1 C22; 16..15 L1 C22");
  EXPECT_EQ(errors(), "");
}

TEST_F(NestingTest, HundredScopesAndNoMore) {
  Compiler ok = compile(curr_mem(), nest(100), "");
  EXPECT_EQ(ok.code_len, 600);
  EXPECT_EQ(ok.scope_depth, 0);
  Thd& thd = scope_.thd();
  int marker = 0;
  thd.params = reinterpret_cast<StmtParam*>(&marker);
  thd.param_num = 7;
  thd.compile_mode = 3;
  thd.compiler = &marker;
  try {
    compile(curr_mem(), nest(101), "");
    ADD_FAILURE() << "101 nested routines compiled";
  } catch (const QVEx1& e) {
    EXPECT_EQ(e.err_no, 266);
    EXPECT_STREQ(thd.err_text, "过程嵌套级数不能超过100级");
  }
  // Restored after the error as after success.
  EXPECT_EQ(thd.params, reinterpret_cast<StmtParam*>(&marker));
  EXPECT_EQ(thd.param_num, 7);
  EXPECT_EQ(thd.compile_mode, 3);
  EXPECT_EQ(thd.compiler, &marker);
  compile_text("BEGIN NULL; END");
  EXPECT_EQ(thd.compiler, &marker);
  EXPECT_EQ(thd.compile_mode, 3);
  thd.params = nullptr;
  thd.param_num = 0;
  thd.compile_mode = 0;
  thd.compiler = nullptr;
  thd.err_level = 0;
}

}  // namespace
