// Name lookup through scopes, parameters and package variables; global
// variables, exception names, labels, jump patch lists and dependencies.
#include <gtest/gtest.h>

#include <string>

#include "parser/pl_nodes.h"
#include "query/qv_pl_hooks.h"
#include "server/config.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "tests/pl/pl_fixture.h"
#include "types/auth_check.h"
#include "types/ttype.h"

namespace {

// Drives the compiler's name tables directly: a test opens a routine or block on c_, declares or
// looks up names, and compares the slot, type, error text or emitted words. GoogleTest builds a
// new fixture for each test, so scopes, package variables and code gathered in c_ do not carry
// over. The helpers turn a lookup into a short string, add a package variable without compiling a
// package, and parse a declaration out of a routine's text. Slots below 4096 belong to the
// routine's frame, while package variables are given addresses from 4096 up.
class ScopeTest : public pltest::PlTest {
 protected:
  Compiler c_ = unit();

  // "TYPE@address" of a name, "-" when it does not resolve.
  std::string find(const char* name) {
    // An unresolved name shows as a null type, so that is tested before the type's name is read.
    // An IN parameter in slot 0 reads "INTEGER@0 ro".
    PlDType d = get_var_dtype(&c_, name);
    if (!d.type) return "-";
    return std::string(d.type->name) + "@" + std::to_string(d.addr) + (d.read_only ? " ro" : "");
  }
  PlSymbol* pack_var(const char* name, TType* t, int32_t addr) {
    // The zeroed allocation leaves the fields not set here at 0 or null. Appending keeps
    // declaration order, which matters when two variables share a name.
    auto* s = static_cast<PlSymbol*>(mc_alloc0(curr_mem(), sizeof(PlSymbol)));
    s->name = name;
    s->kind = SYM_PACK_VAR;
    s->has_type = 1;
    s->type = t;
    s->typmod = -1;
    s->addr = addr;
    s->not_null = 1;
    c_.pack_vars = lappend(c_.pack_vars, s);
    return s;
  }
  // The first declaration of a routine's declaration section.
  VarDef* decl_of(const char* text) { return static_cast<VarDef*>(lfirst(routine(text)->decls)); }
};

TEST_F(ScopeTest, NamesFoldCaseOnlyWhileTheCatalogDoes) {
  // The quotes keep the parameter's name in mixed case, so with g_cata_caps off only the exact
  // spelling matches.
  ASSERT_NE(open_routine(&c_, routine("PROCEDURE p(\"Total\" INTEGER) IS BEGIN NULL; END")), nullptr);
  const struct {
    bool caps;
    const char* name;
    bool found;
  } cases[] = {
      {true, "Total", true},  {true, "TOTAL", true},  {true, "total", true},  {true, "Totals", false},
      {false, "Total", true}, {false, "TOTAL", false}, {false, "total", false}, {true, nullptr, false},
  };
  for (const auto& k : cases) {
    g_cata_caps = k.caps;
    EXPECT_EQ(get_var_dtype(&c_, k.name).type != nullptr, k.found) << k.caps << " " << (k.name ? k.name : "null");
    EXPECT_EQ(get_func_arg(&c_, k.name) != nullptr, k.found);
  }
  // g_cata_caps is a global that outlives the fixture, so the last case's value must not leak into
  // later tests.
  g_cata_caps = true;
}

TEST_F(ScopeTest, InnerNamesHideOuterOnes) {
  // Y is also the name of a parameter below and Z is not, so one lookup shows hiding and the other
  // the fall-through to the package.
  pack_var("Y", SysTypeR8, 4096 + 3);
  pack_var("Z", SysTypeR8, 4096 + 4);
  const char* text = "PROCEDURE p(x INTEGER, y CHAR(5), w OUT INTEGER) IS u NUMERIC(10,2); BEGIN NULL; END";
  ASSERT_NE(open_routine(&c_, routine(text)), nullptr);
  // A parameter hides a package variable.
  EXPECT_EQ(find("U"), "NUMERIC@3");
  // Parameters take slots 0 to 2 in order and the local u follows at 3. The IN parameters are
  // read-only; the OUT parameter w can be written.
  EXPECT_EQ(find("X"), "INTEGER@0 ro");
  EXPECT_EQ(find("Y"), "CHAR@1 ro");
  EXPECT_EQ(find("W"), "INTEGER@2");
  EXPECT_EQ(find("Z"), "DOUBLE@4100");
  EXPECT_EQ(get_fparam_dtype(&c_, "X").type->type_id, TYPE_INTEGER);
  EXPECT_TRUE(is_defined_var(&c_, "X"));
  EXPECT_TRUE(is_defined_var(&c_, "W"));
  // An inner block's variable hides a parameter until the block closes.
  StmtBlock block{};
  block.h.tag = T_StmtBlock;
  open_scope(&c_, reinterpret_cast<Node*>(&block));
  // is_defined_var looks at the innermost scope only, so x may be declared again here although
  // find would still reach the parameter.
  EXPECT_FALSE(is_defined_var(&c_, "X"));
  EXPECT_FALSE(is_defined_var(&c_, "W"));
  declare_var(&c_, decl_of("DECLARE x CHAR(9); BEGIN NULL; END"));
  // The block's variable continues the routine's slot numbering: 0 to 3 are taken, so it gets 4.
  EXPECT_EQ(find("X"), "CHAR@4");
  EXPECT_TRUE(is_defined_var(&c_, "X"));
  close_scope(&c_);
  EXPECT_EQ(find("X"), "INTEGER@0 ro");
  // A nested routine sees its own names and the package's only.
  ASSERT_NE(open_routine(&c_, routine("PROCEDURE q(v INTEGER) IS BEGIN NULL; END")), nullptr);
  EXPECT_EQ(find("X"), "-");
  EXPECT_EQ(get_var_node(&c_, "X"), nullptr);
  EXPECT_EQ(find("V"), "INTEGER@0 ro");
  EXPECT_EQ(find("Z"), "DOUBLE@4100");
  EXPECT_EQ(find("Y"), "DOUBLE@4099");
}

TEST_F(ScopeTest, PackageVariableLookupTakesTheLastOfAName) {
  pack_var("V", SysTypeI4, 4096 + 1);
  pack_var("V", SysTypeR8, 4096 + 2);
  PlDType d = get_pack_var_dt(&c_, c_.pack_vars, "v");
  EXPECT_EQ(d.addr, 4098);
  EXPECT_EQ(d.not_null, 1);
  EXPECT_EQ(get_pack_var_dt(&c_, c_.pack_vars, "W").type, nullptr);
}

TEST_F(ScopeTest, FrameSlotsStopBelowThePackageAddresses) {
  ASSERT_NE(open_routine(&c_, routine("PROCEDURE p(a INTEGER) IS BEGIN NULL; END")), nullptr);
  VarDef* v = decl_of("DECLARE x INTEGER; BEGIN NULL; END");
  // The parameter holds slot 0, so these 4095 declarations fill 1 to 4095, the last slots below
  // the package range.
  for (int i = 1; i < 4096; ++i) declare_var(&c_, v);
  EXPECT_EQ(errors(), "");
  // The 4097th slot would read as a package variable.
  for (int i = 0; i < 3; ++i) EXPECT_LT(declare_var(&c_, v)->addr, 4096);
  EXPECT_EQ(errors(), "E8018 包全局变量数不能超过4K");
}

TEST_F(ScopeTest, GlobalVariables) {
  const struct {
    const char* name;
    int number;
    int type;
  } cases[] = {
      {"rowcount", 2, TYPE_INTEGER}, {"ERROR", 1, TYPE_INTEGER},   {"Fetch_Status", 3, TYPE_INTEGER},
      {"identity", 4, TYPE_BIGINT},  {"TRANCOUNT", 5, TYPE_BIGINT}, {"VERSION", 0, 0},
      {"ROWCOUNTS", 0, 0},           {nullptr, 0, 0},
  };
  for (const auto& k : cases) {
    // Starting from a non-null type shows that an unknown or null name clears the output as well
    // as returning 0.
    TType* t = SysTypeBool;
    EXPECT_EQ(get_gvar_dtype(k.name, &t), k.number) << (k.name ? k.name : "null");
    EXPECT_EQ(t ? t->type_id : 0, k.type);
  }
}

TEST_F(ScopeTest, ExceptionNames) {
  ExceptionDef mine{};
  mine.name = const_cast<char*>("MY_ERR");
  mine.exc_code = 50002;
  ExceptionDef shadow{};
  shadow.name = const_cast<char*>("ERR_ABORT");
  shadow.exc_code = 50001;
  // The user's ERR_ABORT stands first in the list, yet the lookup gives 19001 and not 50001: a
  // built-in name wins over a user exception.
  c_.user_excepts = lappend(lappend(nullptr, &shadow), &mine);
  EXPECT_EQ(get_except_id(&c_, "err_abort"), 19001);
  EXPECT_EQ(get_except_id(&c_, "ERR_ABORT"), 19001);
  EXPECT_EQ(get_except_id(&c_, "my_err"), 50002);
  EXPECT_EQ(get_except_id(&c_, "nothing"), -1);
  EXPECT_EQ(get_except_id(&c_, nullptr), -1);
}

TEST_F(ScopeTest, LabelsCountTheFramesAJumpLeaves) {
  ProcDef* def = routine("BEGIN <<l>> NULL; BEGIN <<m>> NULL; BEGIN NULL; END; END; END");
  ASSERT_NE(open_routine(&c_, def), nullptr);
  auto* outer = static_cast<StmtBlock*>(nth(1, def->body));
  auto* inner = static_cast<StmtBlock*>(nth(1, outer->stmts));
  // Each block with handlers holds one exception frame.
  open_scope(&c_, reinterpret_cast<Node*>(outer));
  // The parsed blocks have no handlers, so the depth is set by hand, after each scope is opened.
  c_.frame_depth = 1;
  open_scope(&c_, reinterpret_cast<Node*>(inner));
  c_.frame_depth = 2;
  int32_t frames = -1;
  LabelStmt* l = get_label(&c_, "L", &frames);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l, nth(0, def->body));
  // L lies outside both blocks, so a jump from the inner one leaves 2 frames. m lies in the outer
  // block, so only the inner frame is left.
  EXPECT_EQ(frames, 2);
  EXPECT_NE(get_label(&c_, "m", &frames), nullptr);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(get_label(&c_, "N", &frames), nullptr);
  EXPECT_EQ(errors(), "");
}

TEST_F(ScopeTest, ALabelTwiceInOneList) {
  ProcDef* def = routine("BEGIN <<l>> NULL; <<L>> NULL; END");
  ASSERT_NE(open_routine(&c_, def), nullptr);
  int32_t frames = -1;
  // Both spellings fold to the same name; the first label is returned even though the duplicate is
  // reported.
  EXPECT_EQ(get_label(&c_, "L", &frames), nth(0, def->body));
  EXPECT_EQ(errors(), "E10068 标号L重复出现在同一过程或函数中");
}

TEST_F(ScopeTest, LoopsAreNamedByTheirLabel) {
  ProcDef* def = routine("BEGIN <<lp>> LOOP NULL; END LOOP; END");
  compile(curr_mem(), def, "");
  errors();
  auto* loop = reinterpret_cast<Node*>(static_cast<LabelStmt*>(nth(0, def->body))->stmt);
  // The lookup runs on a separate Compiler, with the routine's scope opened first and the loop's
  // inside it.
  Compiler c = unit();
  open_scope(&c, reinterpret_cast<Node*>(def));
  open_scope(&c, loop);
  EXPECT_EQ(get_label_loop(&c, "LP"), loop);
  EXPECT_EQ(get_label_loop(&c, "INNER"), nullptr);
}

TEST_F(ScopeTest, EachJumpWordIsPatchedOnce) {
  emit_instr(&c_, OPC_CMPJEI, PlOpJump2{});
  // The list is made right after the emit, when code_len is the end of the instruction whose two
  // trailing words are the jump targets.
  List* wb = make_write_back_list(&c_, c_.code_len);
  write_back_true(&c_, wb, 10);
  write_back_true(&c_, wb, 20);
  write_back_false(&c_, wb, 30);
  // Opcode, true exit, false exit: the second true target, 20, is dropped because 10 already fills
  // that word.
  EXPECT_EQ(pltest::words(c_), "164 10 30");
  // A negated condition swaps its exits.
  emit_instr(&c_, OPC_CMPJNEI, PlOpJump2{});
  List* neg = make_write_back_list(&c_, c_.code_len);
  for (List* cell = neg; cell; cell = lnext(cell)) static_cast<WriteBack*>(lfirst(cell))->negated = 1;
  write_back_true(&c_, neg, 40);
  // Negated, the true target 40 went into the last word. Here 50 finds that word filled and is
  // dropped, while 60 fills the middle one.
  write_back_cond(&c_, static_cast<WriteBack*>(lfirst(neg)), 50, 60);
  EXPECT_EQ(pltest::words(c_, 3), "175 60 40");
}

TEST_F(ScopeTest, OneDependencyPerObject) {
  // The group entry names the same object as the first call but does not count as its dependency,
  // so that call still adds an item.
  AuthChk group{AUTH_ALL_OF, 77, 1, 2, 7, nullptr, nullptr};
  c_.access = lappend(nullptr, &group);
  add_depend_item(&c_, 1, 2, 77, 7, 4);
  // Same object, another action: nothing is added and the first action, 4, stays. A different type
  // or owner, as in the next two calls, makes a new item.
  add_depend_item(&c_, 1, 2, 77, 7, 2);
  add_depend_item(&c_, 1, 2, 77, 18, 4);
  add_depend_item(&c_, 1, 3, 77, 7, 4);
  std::string out;
  for (List* cell = c_.access; cell; cell = lnext(cell)) {
    auto* a = static_cast<AuthChk*>(lfirst(cell));
    out += std::to_string(a->action) + ":" + std::to_string(a->obj_id) + "/" + std::to_string(a->schema_id) + "/" +
           std::to_string(a->owner_id) + "/" + std::to_string(a->obj_type) + " ";
  }
  EXPECT_EQ(out, "57:77/1/2/7 4:77/1/2/7 4:77/1/2/18 4:77/1/3/7 ");
}

TEST_F(ScopeTest, TheAnalysisReachesTheUnitThroughItsHooks) {
  ASSERT_NE(open_routine(&c_, routine("PROCEDURE p(a NUMERIC(8,3)) IS BEGIN NULL; END")), nullptr);
  TType* t = nullptr;
  int32_t typmod = 0;
  EXPECT_TRUE(pl_get_var_dtype(&c_, "A", &t, &typmod));
  EXPECT_EQ(t->type_id, TYPE_NUMERIC);
  EXPECT_EQ(typmod, make_prec_scale(8, 3));
  EXPECT_FALSE(pl_get_var_dtype(&c_, "B", &t, &typmod));
  pl_add_depend_item(&c_, 1, 2, 3, 8, 2);
  ASSERT_EQ(length(c_.access), 1);
  EXPECT_EQ(pl_compiling_package(&c_), nullptr);
  int pkg = 0;
  // Only the pointer is compared, so any address will do. It is cleared at the end because pkg
  // dies before the fixture's c_.
  c_.package = reinterpret_cast<PLPackage*>(&pkg);
  EXPECT_EQ(pl_compiling_package(&c_), &pkg);
  c_.package = nullptr;
}

}  // namespace
