// The interpreter: instruction words assembled by hand and routines compiled
// from text, run by call_user_func on the test thread's stacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "net/session.h"
#include "pl/compile/pl_builtin.h"
#include "pl/compile/pl_opcodes.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"
#include "types/decimal.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

namespace {

// Code words and a constant area, laid out as the compiler lays them out.
struct Asm {
  std::vector<int32_t> code{0};  // the header word: no exception table
  std::string consts;

  int ip() const { return static_cast<int>(code.size()); }
  Asm& op(std::initializer_list<int32_t> words) {
    code.insert(code.end(), words);
    return *this;
  }
  int add_const(const void* bytes, int32_t n, bool text) {
    while (consts.size() % 4) consts.push_back('\0');
    int off = static_cast<int>(consts.size());
    consts.append(reinterpret_cast<const char*>(&n), 4);
    consts.append(static_cast<const char*>(bytes), static_cast<size_t>(n));
    if (text) consts.append(2, '\0');
    return off;
  }
  Asm& i(int32_t v) { return op({OPC_CONST_I, v}); }
  Asm& l(int64_t v) {
    int32_t w[2];
    memcpy(w, &v, 8);
    return op({OPC_CONST_L, w[0], w[1]});
  }
  Asm& d(double v) {
    int32_t w[2];
    memcpy(w, &v, 8);
    return op({OPC_CONST_D, w[0], w[1]});
  }
  Asm& f(float v) {
    int32_t w;
    memcpy(&w, &v, 4);
    return op({OPC_CONST_F, w});
  }
  Asm& null() { return op({OPC_CONST_NULL}); }
  Asm& s(const std::string& t) { return op({OPC_CONST_STR, add_const(t.data(), static_cast<int32_t>(t.size()), true)}); }
  Asm& n(const char* text) {
    uint8_t r[DEC_MAX_LEN];
    EXPECT_EQ(str2numeric(text, static_cast<int>(strlen(text)), r, -1), 0) << text;
    return op({OPC_CONST_N, add_const(r, numeric_trim_len(r), false)});
  }
  Asm& b(int v) { return op({OPC_CONST_BOOL, v}); }
  // An exception table at the end of the code: {code, handler} pairs.
  int table(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
    int at = ip();
    code.push_back(static_cast<int32_t>(entries.size()));
    for (auto& e : entries) op({e.first, e.second});
    return at;
  }
};

// A Session whose sent bytes are kept, so that 'M' lines can be read back.
struct CaptureSession : Session {
  std::string sent;
};

int capture_send(DBC* conn, const void* bytes, int length) {
  static_cast<CaptureSession*>(conn)->sent.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
  return length;
}
int capture_flush(DBC*) { return 0; }

// The texts of the 'M' lines in a captured byte stream.
std::vector<std::string> m_lines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t p = 0; p + 5 <= s.size();) {
    char tag = s[p];
    uint32_t n = (uint32_t(uint8_t(s[p + 1])) << 24) | (uint32_t(uint8_t(s[p + 2])) << 16) |
                 (uint32_t(uint8_t(s[p + 3])) << 8) | uint8_t(s[p + 4]);
    if (tag == 'M') out.push_back(s.substr(p + 5, n));
    p += 5 + n;
  }
  return out;
}

// Observes the thread while a routine runs: loading package variable 4096
// calls it.
struct Seen {
  int32_t user = -1, schema = -1;
  int8_t in_func = -1;
  int calls = 0;
};
Seen g_seen;
QVVar g_pkg_cells[16];
QVVar* observe_pkg_var(int32_t operand) {
  Thd* thd = curr_thd();
  g_seen = {thd->user_id, thd->schema_id, thd->in_func, g_seen.calls + 1};
  return &g_pkg_cells[operand & 15];
}

class RunTest : public pltest::PlTest {
 protected:
  RunTest() {
    Thd& t = scope_.thd();
    t.value_stack = mc_alloc0(curr_mem(), uint64_t(g_func_stack_size) * 24 + 1024);
    t.call_stack = mc_alloc0(curr_mem(), (uint64_t(g_max_call_level) + 10) * 168);
    t.value_top = 0;
    t.user_id = 5;
    t.schema_id = 6;
    g_pl_package_var = observe_pkg_var;
    g_seen = {};
    memset(g_pkg_cells, 0, sizeof g_pkg_cells);
  }
  ~RunTest() override {
    Thd& t = scope_.thd();
    t.value_stack = nullptr;
    t.call_stack = nullptr;
    t.dbc = nullptr;
    g_pl_package_var = nullptr;
    g_max_loop_num = 100000;
  }

  Procedure* unit(const Asm& a) {
    auto* p = static_cast<Procedure*>(mc_alloc0(curr_mem(), sizeof(Procedure)));
    p->name = mc_strdup(curr_mem(), "P");
    p->valid = 1;
    p->code_len = a.ip();
    p->code = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * a.code.size()));
    memcpy(p->code, a.code.data(), sizeof(int32_t) * a.code.size());
    p->consts = static_cast<char*>(mc_alloc(curr_mem(), a.consts.size() + 8));
    memcpy(p->consts, a.consts.data(), a.consts.size());
    p->const_len = static_cast<int32_t>(a.consts.size());
    p->owner_id = 77;
    p->schema_id = 78;
    p->rights = PL_RIGHTS_DEFINER;
    return p;
  }

  // Runs the unit with `args` pushed (references when by_ref) and returns
  // its result as text, or "E<number> <text>" for an error it let out.
  std::string run(Procedure* p, std::vector<QVVar*> args = {}, int32_t rights = PL_RUN_BY_MODE) {
    Thd& t = scope_.thd();
    int32_t top = t.value_top;
    auto* stack = static_cast<QVVar*>(t.value_stack);
    for (QVVar* a : args) {
      QVVar* c = &stack[t.value_top++];
      memset(c, 0, sizeof *c);
      c->len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
      c->data.ptr = a;
    }
    QVVar r{};
    std::string out;
    try {
      call_user_func(p, &r, rights);
      out = show(&r);
    } catch (const QVEx& e) {
      out = "E" + std::to_string(e.err_no) + " " + t.err_text;
    }
    var_release(&r);
    EXPECT_EQ(t.value_top, top) << "stack top after the call";
    t.value_top = top;
    return out;
  }
  std::string run(const Asm& a) { return run(unit(a)); }

  static std::string show(const QVVar* v) {
    if (!var_present(v)) return "NULL";
    uint32_t n = var_len(v);
    const char* b = static_cast<const char*>(var_bytes(v));
    return std::to_string(n) + ":" + std::string(b, n);
  }
};

// The value of a result as the test expects it: the bytes of a value of
// the family's width.
template <class T>
std::string as(T v) {
  return std::to_string(sizeof v) + ":" + std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string boolean(int8_t v) { return as<int8_t>(v); }
std::string dec(const char* text) {
  uint8_t r[DEC_MAX_LEN];
  str2numeric(text, static_cast<int>(strlen(text)), r, -1);
  int n = numeric_trim_len(r);
  return std::to_string(n) + ":" + std::string(reinterpret_cast<const char*>(r), static_cast<size_t>(n));
}

std::string num_text(const QVVar* v) {
  if (!var_present(v)) return "NULL";
  char buf[80];
  numeric2str(static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(var_len(v)), buf);
  return buf;
}

constexpr int32_t kMinI = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxI = std::numeric_limits<int32_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Operand pushes, one instruction, RET: the value or the error it raises.
TEST_F(RunTest, OperatorInstructions) {
  struct Case {
    const char* what;
    Asm code;
    std::string want;
  };
  auto with = [](Asm a, std::initializer_list<int32_t> ops) {
    for (int32_t o : ops) a.op({o});
    return a;
  };
  std::vector<Case> cases = {
      {"ADD_I past the range", with(Asm().i(kMaxI).i(1), {OPC_ADD_I}), "E73 数值超界"},
      {"SUB_I to the minimum", with(Asm().i(-kMaxI).i(1), {OPC_SUB_I}), as<int32_t>(kMinI)},
      {"DIV_I min by -1", with(Asm().i(kMinI).i(-1), {OPC_DIV_I}), "E73 数值超界"},
      {"DIV_I 7 by -1", with(Asm().i(7).i(-1), {OPC_DIV_I}), as<int32_t>(-7)},
      {"MOD_I -7 3", with(Asm().i(-7).i(3), {OPC_MOD_I}), as<int32_t>(-1)},
      {"MOD_I 7 -3", with(Asm().i(7).i(-3), {OPC_MOD_I}), as<int32_t>(1)},
      {"MOD_L min by -1", with(Asm().l(std::numeric_limits<int64_t>::min()).l(-1), {OPC_MOD_L}), as<int64_t>(0)},
      {"MUL_L past the range", with(Asm().l(std::numeric_limits<int64_t>::max()).l(2), {OPC_MUL_L}), "E73 数值超界"},
      {"DIV_I by 0", with(Asm().i(1).i(0), {OPC_DIV_I}), "E5 除数为0"},
      {"DIV_I NULL by 0", with(Asm().null().i(0), {OPC_DIV_I}), "NULL"},
      {"DIV_D by -0.0", with(Asm().d(1.0).d(-0.0), {OPC_DIV_D}), "E5 除数为0"},
      {"DIV_F by 0", with(Asm().f(1.0f).f(0.0f), {OPC_DIV_F}), "E5 除数为0"},
      {"DIV_N by 0", with(Asm().n("1").n("0.00"), {OPC_DIV_N}), "E5 除数为0"},
      {"DIV_N NULL by 0", with(Asm().null().n("0"), {OPC_DIV_N}), "NULL"},
      {"ADD_N", with(Asm().n("1.5").n("2.25"), {OPC_ADD_N}), dec("3.75")},
      {"MUL_N overflow", with(Asm().n("99999999999999999999999999999999999999").n("10"), {OPC_MUL_N}), "E73 数值超界"},
      {"NEG_I", with(Asm().i(5), {OPC_NEG_I}), as<int32_t>(-5)},
      {"NEG_I NULL", with(Asm().null(), {OPC_NEG_I}), "NULL"},
      {"NEG_N", with(Asm().n("2.5"), {OPC_NEG_N}), dec("-2.5")},
      {"concat NULL right", with(Asm().s("ab").null(), {OPC_ADD_STR}), "2:ab"},
      {"concat NULL left", with(Asm().null().s("ab"), {OPC_ADD_STR}), "2:ab"},
      {"concat NULL both", with(Asm().null().null(), {OPC_ADD_STR}), "NULL"},
      {"concat inline", with(Asm().s("abc").s("def"), {OPC_ADD_STR}), "6:abcdef"},
      {"concat long", with(Asm().s("abcd").s("efghijkl"), {OPC_ADD_STR}), "12:abcdefghijkl"},
      {"CMPEI NULL", with(Asm().i(1).null(), {OPC_CMPEI}), boolean(-1)},
      {"CMPGI", with(Asm().i(2).i(1), {OPC_CMPGI}), boolean(1)},
      {"CMPLEL", with(Asm().l(2).l(1), {OPC_CMPLEL}), boolean(0)},
      {"CMPNED NaN", with(Asm().d(kNaN).d(1), {OPC_CMPNED}), boolean(1)},
      {"CMPED NaN", with(Asm().d(kNaN).d(kNaN), {OPC_CMPED}), boolean(0)},
      {"CMPGD NaN", with(Asm().d(kNaN).d(1), {OPC_CMPGD}), boolean(0)},
      {"CMPEN scales", with(Asm().n("1.0").n("1.00"), {OPC_CMPEN}), boolean(1)},
      {"CMPLS", with(Asm().s("a").s("b"), {OPC_CMPLS}), boolean(1)},
      {"LEAST with NULL", with(Asm().i(3).null().i(1), {OPC_MIN_I, OPC_MIN_I}), "NULL"},
      {"LEAST", with(Asm().i(2).i(1).i(3), {OPC_MIN_I, OPC_MIN_I}), as<int32_t>(1)},
      {"GREATEST strings", with(Asm().s("b").s("a"), {OPC_MAX_STR}), "1:b"},
      {"GREATEST NUMERIC", with(Asm().n("1.5").n("2"), {OPC_MAX_NUM}), dec("2")},
      {"MIN_D NaN first", with(Asm().d(kNaN).d(1), {OPC_MIN_D}), as<double>(kNaN)},
      {"MIN_D NaN second", with(Asm().d(1).d(kNaN), {OPC_MIN_D}), as<double>(1)},
      {"AND unknown", with(Asm().b(1).b(-1), {OPC_AND}), boolean(-1)},
      {"AND false", with(Asm().b(0).b(-1), {OPC_AND}), boolean(0)},
      {"OR unknown", with(Asm().b(1).null(), {OPC_OR}), boolean(1)},
      {"NOT unknown", with(Asm().b(-1), {OPC_NOT}), boolean(-1)},
      {"NOT false", with(Asm().b(0), {OPC_NOT}), boolean(1)},
      {"TEST IN match", Asm().i(3).i(1).i(3).i(3).op({OPC_TEST_IN, 3, TYPE_INTEGER}), boolean(1)},
      {"TEST IN no match", Asm().i(4).i(1).i(2).op({OPC_TEST_IN, 2, TYPE_INTEGER}), boolean(0)},
      {"TEST IN NULL entry", Asm().i(5).i(1).null().op({OPC_TEST_IN, 2, TYPE_INTEGER}), boolean(-1)},
      {"TEST IN NULL value", Asm().null().i(0).op({OPC_TEST_IN, 1, TYPE_INTEGER}), boolean(-1)},
      {"TEST IN empty", Asm().i(1).op({OPC_TEST_IN, 0, TYPE_INTEGER}), boolean(0)},
      {"CONST_CLOB",
       [] {
         Asm a;
         a.op({OPC_CONST_CLOB, a.add_const("clob", 4, true)});
         return a.op({OPC_TYPE_CONVERT, TYPE_CLOB, 0, TYPE_CHAR, 100});
       }(),
       "4:clob"},
      {"TYPE_CONVERT NULL", Asm().null().op({OPC_TYPE_CONVERT, TYPE_INTEGER, 0, TYPE_CHAR, 10}), "NULL"},
      {"TYPE_CONVERT", Asm().i(42).op({OPC_TYPE_CONVERT, TYPE_INTEGER, 0, TYPE_BIGINT, -1}), as<int64_t>(42)},
  };
  for (Case& c : cases) {
    c.code.op({OPC_RET, 1});
    EXPECT_EQ(run(c.code), c.want) << c.what;
  }
}

// Fused compare-and-jumps and the NULL tests: which target is taken.
TEST_F(RunTest, ConditionalJumps) {
  struct Case {
    const char* what;
    Asm operands;
    int32_t op;
    bool then;
  };
  std::vector<Case> cases = {
      {"CMPJGI NULL", Asm().null().i(1), OPC_CMPJGI, false},
      {"CMPJNEI NULL", Asm().i(1).null(), OPC_CMPJNEI, false},
      {"CMPJLEI", Asm().i(1).i(1), OPC_CMPJLEI, true},
      {"CMPJEF NaN", Asm().f(std::nanf("")).f(1), OPC_CMPJEF, false},
      {"CMPJNEF NaN", Asm().f(std::nanf("")).f(1), OPC_CMPJNEF, true},
      {"CMPJGED NaN", Asm().d(kNaN).d(1), OPC_CMPJGED, false},
      {"CMPJES trailing zeros", Asm().s("ab").s(std::string("ab\0\0", 4)), OPC_CMPJES, true},
      {"CMPJEN scales", Asm().n("1.0").n("1.00"), OPC_CMPJEN, true},
      {"CMPJGL", Asm().l(3).l(2), OPC_CMPJGL, true},
      {"JTRUE unknown", Asm().b(-1), OPC_JTRUE, false},
      {"JTRUE true", Asm().b(1), OPC_JTRUE, true},
      {"JTRUE on CMPEI with NULL", Asm().i(1).null().op({OPC_CMPEI}), OPC_JTRUE, false},
      {"IF NULL", Asm().null(), OPC_IF_NULL, true},
      {"IF NULL empty string", Asm().s(""), OPC_IF_NULL, false},
      {"IF NOTNULL", Asm().i(0), OPC_IF_NOTNULL, true},
  };
  for (Case& c : cases) {
    Asm a = c.operands;
    int at = a.ip();
    a.op({c.op, at + 3, at + 6});
    a.i(1).op({OPC_RET, 1});  // then: at + 3
    a.i(0).op({OPC_RET, 1});  // else: at + 7
    a.code[at + 2] = at + 7;
    EXPECT_EQ(run(a), as<int32_t>(c.then ? 1 : 0)) << c.what;
  }
  // IF NULL (NO POP) leaves the value for the code after it.
  Asm keep = Asm().i(7);
  int at = keep.ip();
  keep.op({OPC_IF_NULL_KEEP, at + 3, at + 3}).op({OPC_RET, 1});
  EXPECT_EQ(run(keep), as<int32_t>(7));
}

// Stores through a reference argument, so that the variable's storage can be
// looked at after the run.
TEST_F(RunTest, StoresKeepTheirStorageRules) {
  auto store_str = [&](QVVar* var, const std::string& value, int32_t max_chars) {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 1}).s(value).op({OPC_STO_STR, 0, max_chars}).op({OPC_RET_NULL, 1});
    return run(unit(a), {var});
  };
  QVVar v{};
  EXPECT_EQ(store_str(&v, "abcdef", 0), "NULL");
  EXPECT_EQ(show(&v), "6:abcdef");
  EXPECT_FALSE(v.len & VAR_OUTLINE);
  EXPECT_EQ(v.buf, nullptr);
  store_str(&v, "abcdefg", 0);
  EXPECT_EQ(show(&v), "7:abcdefg");
  EXPECT_EQ(var_cap(&v), 9u);
  store_str(&v, "abcdefghij", 0);
  EXPECT_EQ(var_cap(&v), 24u) << "grown to 2 x (n + 2)";
  char* kept = v.buf;
  store_str(&v, "abcdefgh", 0);
  EXPECT_EQ(v.buf, kept) << "a shorter value reuses the buffer";
  EXPECT_EQ(std::string(v.buf, 10), std::string("abcdefgh\0\0", 10));
  // Ten characters of three bytes each.
  std::string wide;
  for (int i = 0; i < 12; ++i) wide += "\xE4\xB8\xAD";
  store_str(&v, wide, 10);
  EXPECT_EQ(var_len(&v), 30u);
  var_release(&v);

  // NUMERIC rescaled to the variable's scale; overflow is 73, which a
  // handler of the routine catches.
  auto store_n = [&](QVVar* var, const char* value, int32_t scale) {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 1}).n(value).op({OPC_STO_N, 0, scale}).i(0).op({OPC_RET, 1});
    int h = a.ip();
    a.i(73).op({OPC_RET, 1});
    a.code[0] = a.table({{17005, h}});
    return run(unit(a), {var});
  };
  EXPECT_EQ(store_n(&v, "1.2345", 2), as<int32_t>(0));
  EXPECT_EQ(var_len(&v), 17u);
  EXPECT_EQ(num_text(&v), "1.23");
  EXPECT_EQ(store_n(&v, "99999999999999999999999999999999999999", 2), as<int32_t>(73));
  EXPECT_EQ(store_n(&v, "7.50", 2), as<int32_t>(0));
  EXPECT_EQ(num_text(&v), "7.5");
  var_release(&v);

  // INC_I past the largest value leaves the counter NULL (the loop head
  // then ends the loop); STO of a fixed-width value.
  Asm inc;
  inc.op({OPC_ADJ_SP, 1, 0}).i(kMaxI).op({OPC_STO, 0}).op({OPC_INC_I, 0}).op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
  EXPECT_EQ(run(inc), "NULL");
  Asm dec;
  dec.op({OPC_ADJ_SP, 1, 0}).i(kMinI + 1).op({OPC_STO, 0}).op({OPC_DEC_I, 0}).op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
  EXPECT_EQ(run(dec), as<int32_t>(kMinI));
}

// A returned CHAR value is a copy: the variable it came from is released
// with the frame.
TEST_F(RunTest, ReturnCopiesTheValue) {
  Asm a;
  a.op({OPC_ADJ_SP, 1, 0}).s("a longer text").op({OPC_STO_STR, 0, 0}).op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
  EXPECT_EQ(run(a), "13:a longer text");
  scope_.thd().err_level = ERR_NOTICE;
  Asm b;
  b.null().op({OPC_RET, 1});
  EXPECT_EQ(run(b), "NULL");
  EXPECT_EQ(scope_.thd().err_level, 0) << "the recorded level after a return";
}

// Handler search: innermost frame first, a frame whose handler runs is
// skipped, block frames give back only their own cells, notices go on.
TEST_F(RunTest, ErrorsReachTheRightHandler) {
  // An error in a block goes to the routine's handler; the routine's
  // variable keeps its value.
  {
    Asm a;
    a.op({OPC_ADJ_SP, 1, 0}).i(42).op({OPC_STO, 0});
    a.op({OPC_PUSH_FRAME, 0}).i(9).i(1).i(0).op({OPC_DIV_I}).op({OPC_POP_FRAME}).i(0).op({OPC_RET, 1});
    int h = a.ip();
    a.op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
    a.code[0] = a.table({{-1, h}});
    EXPECT_EQ(run(a), as<int32_t>(42));
  }
  // An error inside the block's handler goes to the routine's.
  {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0});
    int push = a.ip();
    a.op({OPC_PUSH_FRAME, 0}).i(1).i(0).op({OPC_DIV_I}).op({OPC_POP_FRAME}).i(0).op({OPC_RET, 2});
    int inner = a.ip();
    a.i(1).i(0).op({OPC_DIV_I}).i(1).op({OPC_RET, 2});
    int outer = a.ip();
    a.i(2).op({OPC_RET, 1});
    a.code[push + 1] = a.table({{19005, inner}});
    a.code[0] = a.table({{19005, outer}});
    EXPECT_EQ(run(a), as<int32_t>(2));
  }
  // A notice without a handler is dropped; one raised in a running handler
  // is not offered to that handler again.
  {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).s("note").i(1).i(50001).op({OPC_RAISE_S, 0}).i(7).op({OPC_RET, 1});
    EXPECT_EQ(run(a), as<int32_t>(7));
    EXPECT_EQ(scope_.thd().err_level, 0);
    Asm b;
    b.op({OPC_ADJ_SP, 0, 0}).i(1).i(0).op({OPC_DIV_I}).i(0).op({OPC_RET, 1});
    int h = b.ip();
    b.s("again").i(1).i(50001).op({OPC_RAISE_S, 0}).i(9).op({OPC_RET, 1});
    b.code[0] = b.table({{-1, h}});
    EXPECT_EQ(run(b), as<int32_t>(9));
  }
  // THROW without text reports the error recorded last; a bare re-raise
  // with nothing recorded does nothing.
  {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).i(1).i(0).op({OPC_DIV_I}).i(0).op({OPC_RET, 1});
    int h = a.ip();
    a.null().op({OPC_THROW, 50001});
    a.code[0] = a.table({{-1, h}});
    EXPECT_EQ(run(a), "E50001 除数为0");
    EXPECT_EQ(scope_.thd().err_code, 50001);
    Asm b;
    b.op({OPC_ADJ_SP, 0, 0}).null().op({OPC_THROW, 0}).i(3).op({OPC_RET, 1});
    EXPECT_EQ(run(b), as<int32_t>(3));
    Asm c;
    c.op({OPC_ADJ_SP, 0, 0}).s("own text").op({OPC_THROW, 50002});
    EXPECT_EQ(run(c), "E50002 own text");
  }
  // RAISE_T of a table error with an argument.
  {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).i(789).i(3).i(0).i(4).i(TYPE_INTEGER).op({OPC_RAISE_T, 1});
    EXPECT_EQ(run(a), "E789 参数4不存在");
  }
}

// The limits: value stack, frame stack, parameters, units that cannot run.
TEST_F(RunTest, LimitsAndRefusals) {
  // Pushing without end fails at the limit; the routine's handler takes it.
  Asm a;
  a.op({OPC_ADJ_SP, 0, 0});
  int loop = a.ip();
  a.i(1).op({OPC_JMP, loop});
  int h = a.ip();
  a.i(6).op({OPC_RET, 1});
  a.code[0] = a.table({{19006, h}});
  EXPECT_EQ(run(a), as<int32_t>(6));
  Asm locals;
  locals.op({OPC_ADJ_SP, g_func_stack_size, 0}).i(0).op({OPC_RET, 1});
  EXPECT_EQ(run(locals), "E6 运行栈溢出");
  // Frames without end.
  Asm f;
  f.op({OPC_ADJ_SP, 0, 0});
  int fl = f.ip();
  f.op({OPC_PUSH_FRAME, 0}).op({OPC_JMP, fl});
  int fh = f.ip();
  f.i(7).op({OPC_RET, 1});
  f.code[0] = f.table({{19007, fh}});
  EXPECT_EQ(run(f), as<int32_t>(7));
  // A statement parameter that does not exist.
  Asm p;
  p.op({OPC_ADJ_SP, 0, 0}).op({OPC_PARA_REF, 2}).op({OPC_RET_NULL, 1});
  EXPECT_EQ(run(p), "E789 参数3不存在");
  // Numbers that are no instruction end the activation without a value;
  // a call without a callee is refused.
  for (int32_t op : {11, 23, 42, 200, 207, 291, 292, 322, 1000}) {
    Asm n;
    n.op({OPC_ADJ_SP, 1, 0}).i(5).op({op});
    EXPECT_EQ(run(n), "NULL") << op;
  }
  Asm sql;
  sql.op({OPC_ADJ_SP, 0, 0}).op({OPC_CALL, 0, 0});
  EXPECT_EQ(run(sql), "E792 无效的过程函数指针");
  // A unit that is not valid, before anything else.
  Procedure* bad = unit(Asm().op({OPC_RET_NULL, 1}));
  bad->valid = 0;
  EXPECT_EQ(run(bad), "E870 存贮过程或函数P不可用");
}

// Code that no compiler made: every operand is checked where it is read,
// and a bad one fails with 3 instead of reaching past the routine's code,
// constants or frame.
TEST_F(RunTest, BadOperandsFailWithANumberedError) {
  struct Case {
    const char* what;
    Asm code;
  };
  auto ret = [](Asm a) { return a.op({OPC_RET, 1}); };
  Asm bad_table;
  bad_table.op({OPC_ADJ_SP, 0, 0}).op({OPC_PUSH_FRAME, 5000}).i(1).i(0).op({OPC_DIV_I}).op({OPC_RET, 2});
  std::vector<Case> cases = {
      {"TEST IN counting past the frame", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(5).op({OPC_TEST_IN, 7, TYPE_INTEGER}))},
      {"TEST IN with a negative count", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(5).op({OPC_TEST_IN, -3, TYPE_INTEGER}))},
      {"TEST IN with the type id in the count's place",
       ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(5).i(1).i(2).op({OPC_TEST_IN, TYPE_INTEGER, 2}))},
      {"a jump past the code", Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_GOTO, 9999, 0})},
      {"a jump before the code", Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_JMP, -4})},
      {"a compare-and-jump past the code", Asm().op({OPC_ADJ_SP, 0, 0}).i(2).i(1).op({OPC_CMPJGI, 1 << 30, 2})},
      {"an instruction cut off by the code's end", Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_CONST_L, 1})},
      {"a constant past the constant area", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_CONST_STR, 4000}))},
      {"a negative constant offset", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_CONST_N, -8}))},
      {"a slot past the frame", ret(Asm().op({OPC_ADJ_SP, 1, 0}).op({OPC_LOAD_VAR, 40}))},
      {"a negative slot", ret(Asm().op({OPC_ADJ_SP, 1, 0}).op({OPC_LOAD_VAR, -2}))},
      {"a store to a slot past the frame", ret(Asm().op({OPC_ADJ_SP, 1, 0}).i(1).op({OPC_STO, 3}).i(0))},
      {"an operator without operands", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_ADD_I}))},
      {"a comparison with one operand", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_CMPEI}))},
      {"a return leaving no frame", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_RET, 0}))},
      {"a return leaving frames of the caller", Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_RET, 9})},
      {"a GOTO leaving the routine's own frame", Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_GOTO, 1, 1})},
      {"RAISE_S with more arguments than cells", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_RAISE_S, 100}))},
      {"SYS_CALL with more arguments than cells", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_SYS_CALL, 0, 0, 4, 5}))},
      {"BUILD_TAB of more members than cells", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_BUILD_TAB, 9, TYPE_INTEGER}))},
      {"INIT_REC of a negative field count", ret(Asm().op({OPC_ADJ_SP, 1, 0}).op({OPC_INIT_REC, 0, -5}).i(0))},
      {"ADJ_SP taking more arguments than were pushed", ret(Asm().op({OPC_ADJ_SP, 0, 3}).i(0))},
      {"ADJ_SP with negative locals", ret(Asm().op({OPC_ADJ_SP, -4, 0}).i(0))},
      {"TYPE_CONVERT to no type", ret(Asm().op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_TYPE_CONVERT, TYPE_INTEGER, -1, 9999, -1}))},
      {"EXE_DML on a slot past the frame", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_EXE_DML, 30, 0}).i(0))},
      {"an exception table past the code", bad_table},
      {"L_REF0 on an empty frame", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_L_REF0}))},
      {"DYNA_UTFSQL without its text", ret(Asm().op({OPC_ADJ_SP, 0, 0}).op({OPC_DYNA_UTFSQL}))},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.code), "E3 非法指令") << c.what;
}

// Whose identity a unit runs under, and that every exit gives the caller's
// back.
TEST_F(RunTest, IdentityAndFunctionFlag) {
  Thd& t = scope_.thd();
  auto observe = [](bool fail) {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).op({OPC_LOAD_VAR, 4096}).op({OPC_POP});
    if (fail) a.i(1).i(0).op({OPC_DIV_I});
    a.op({OPC_RET_NULL, 1});
    return a;
  };
  struct Case {
    int32_t rights_mode;
    int32_t rights_arg;
    bool function;
    bool fail;
    int32_t user, schema;
  };
  const Case cases[] = {
      {PL_RIGHTS_DEFINER, PL_RUN_BY_MODE, false, false, 77, 78},
      {PL_RIGHTS_DEFINER, PL_RUN_BY_MODE, true, true, 77, 78},
      {PL_RIGHTS_INVOKER, PL_RUN_BY_MODE, false, false, 5, 6},
      {PL_RIGHTS_INVOKER, PL_RUN_AS_OWNER, false, true, 77, 78},
      {PL_RIGHTS_DEFINER, 2, true, false, 5, 6},
  };
  for (const Case& c : cases) {
    Procedure* p = unit(observe(c.fail));
    p->rights = c.rights_mode;
    if (c.function) p->ret_type = reinterpret_cast<TType*>(p);  // only its presence counts
    t.in_func = 0;
    t.call_level = 0;
    std::string r = run(p, {}, c.rights_arg);
    EXPECT_EQ(r, c.fail ? "E5 除数为0" : "NULL");
    EXPECT_EQ(g_seen.user, c.user);
    EXPECT_EQ(g_seen.schema, c.schema);
    EXPECT_EQ(g_seen.in_func, c.function ? 1 : 0);
    EXPECT_EQ(t.user_id, 5);
    EXPECT_EQ(t.schema_id, 6);
    EXPECT_EQ(t.in_func, 0);
    EXPECT_EQ(t.call_level, 0);
  }
  // A function called with the flag set leaves it set.
  Asm at;
  at.op({OPC_ADJ_SP, 0, 0}).op({OPC_LOAD_VAR, 4096}).op({OPC_POP}).op({OPC_RET_NULL, 1});
  Procedure* p = unit(at);
  p->ret_type = reinterpret_cast<TType*>(p);
  t.in_func = 1;
  run(p);
  EXPECT_EQ(g_seen.in_func, 1);
  EXPECT_EQ(t.in_func, 1);
  t.in_func = 0;
}

// The global variables a new session reads, and ERROR after a handled
// user error and after CLR_EX.
TEST_F(RunTest, GlobalVariables) {
  Thd& t = scope_.thd();
  CaptureSession conn{};
  conn.send = capture_send;
  conn.flush = capture_flush;
  conn.kind = DBC_SOCKET;
  conn.alive = 1;
  t.dbc = &conn;
  auto read = [&](int32_t id) {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).op({OPC_LOAD_GVAR, id}).op({OPC_RET, 1});
    return run(a);
  };
  EXPECT_EQ(read(3), as<int32_t>(-1)) << "FETCH_STATUS";
  EXPECT_EQ(read(2), as<int32_t>(0)) << "ROWCOUNT";
  EXPECT_EQ(read(9), "NULL");
  Asm set;
  set.op({OPC_ADJ_SP, 0, 0}).i(12).op({OPC_STO_GVAR, 2}).i(13).op({OPC_STO_GVAR, 1}).op({OPC_LOAD_GVAR, 2});
  set.op({OPC_RET, 1});
  EXPECT_EQ(run(set), as<int32_t>(12));
  // ERROR in a handler of a user error, then after CLR_EX.
  Asm err;
  err.op({OPC_ADJ_SP, 1, 0}).s("mine").op({OPC_THROW, 50001}).i(0).op({OPC_RET, 1});
  int h = err.ip();
  err.op({OPC_LOAD_GVAR, 1}).op({OPC_STO, 0}).op({OPC_CLR_EX}).op({OPC_LOAD_VAR, 0}).op({OPC_LOAD_GVAR, 1});
  err.op({OPC_ADD_I}).op({OPC_RET, 1});
  err.code[0] = err.table({{50001, h}});
  EXPECT_EQ(run(err), as<int32_t>(50001));
}

// An error of a compiled routine is reported at its statement.
TEST_F(RunTest, ErrorsCarryTheStatementPosition) {
  const char* text = "PROCEDURE p IS x INTEGER; BEGIN\n  x := 0;\n  x := 1 / x;\nEND";
  Procedure* p = make_procedure(curr_mem(), routine(text), text);
  scope_.thd().parse_pos[2] = 0;
  EXPECT_EQ(run(p), "E5 除数为0");
  EXPECT_EQ(scope_.thd().parse_pos[2], 2 << 16 | 2) << "line 3, column 3";
}

// Package variables keep their values in the global procedure memory;
// without the package runtime they cannot be opened.
TEST_F(RunTest, PackageVariables) {
  BinMem* gmem = create_bin_mem(nullptr, 8192, true);
  MemCtx* saved = proc_gmem;
  proc_gmem = &gmem->head;
  Asm a;
  a.op({OPC_ADJ_SP, 0, 0}).s("a text longer than a cell").op({OPC_STO_STR, 4096, 0});
  a.n("12.345").op({OPC_STO_N, 4097, 1}).op({OPC_RET_NULL, 1});
  EXPECT_EQ(run(a), "NULL");
  EXPECT_EQ(show(&g_pkg_cells[0]), "25:a text longer than a cell");
  EXPECT_EQ(mc_owner(g_pkg_cells[0].buf), &gmem->head);
  EXPECT_EQ(num_text(&g_pkg_cells[1]), "12.3");
  EXPECT_EQ(mc_owner(g_pkg_cells[1].buf), &gmem->head);
  EXPECT_TRUE(g_pkg_cells[1].cap & CAP_GLOBAL) << "the NUMERIC store marks the variable";
  var_release(&g_pkg_cells[0]);
  var_release(&g_pkg_cells[1]);
  proc_gmem = saved;
  gmem->head.clear(&gmem->head);
  mc_free(gmem);
  g_pl_package_var = nullptr;
  Asm b;
  b.op({OPC_ADJ_SP, 0, 0}).op({OPC_LOAD_VAR, (3 << 12) | 5}).op({OPC_RET, 1});
  EXPECT_EQ(run(b), "E787 打开包(ID=3)失败");
}

// GOTO out of nested blocks leaves their frames: a RETURN of one frame
// afterwards ends the routine.
TEST_F(RunTest, GotoLeavesBlocks) {
  Asm a;
  a.op({OPC_ADJ_SP, 1, 0}).i(4).op({OPC_STO, 0});
  a.op({OPC_PUSH_FRAME, 0}).i(1).op({OPC_PUSH_FRAME, 0}).i(2);
  int g = a.ip();
  a.op({OPC_GOTO, g + 7, 2}).i(9).op({OPC_RET, 3});
  a.op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
  EXPECT_EQ(run(a), as<int32_t>(4));
  // POP_FRAME gives back only what the block pushed.
  Asm b;
  b.op({OPC_ADJ_SP, 1, 0}).i(6).op({OPC_STO, 0}).op({OPC_PUSH_FRAME, 0}).i(1).i(2).op({OPC_POP_FRAME});
  b.op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
  EXPECT_EQ(run(b), as<int32_t>(6));
}

// Loops: the progress lines, the limit and the client going away.
TEST_F(RunTest, LoopLimits) {
  Thd& t = scope_.thd();
  CaptureSession conn{};
  conn.send = capture_send;
  conn.flush = capture_flush;
  conn.kind = DBC_SOCKET;
  conn.alive = 1;
  t.dbc = &conn;
  auto endless = [] {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0});
    int l = a.ip();
    a.op({OPC_REP, l});
    int h = a.ip();
    a.i(0).op({OPC_RET, 1});
    a.code[0] = a.table({{-1, h}});
    return a;
  };
  g_max_loop_num = 100000;
  EXPECT_EQ(run(endless()), "E1200 超过存储过程最大循环次数100000");
  std::vector<std::string> lines = m_lines(conn.sent);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "LOOP_NUM(10000)");
  EXPECT_EQ(lines.back(), "LOOP_NUM(100000)");

  // Two loops of 60000 in one activation: the second fails.
  auto counted = [](int loops, int32_t count) {
    Asm a;
    a.op({OPC_ADJ_SP, 1, 0});
    for (int k = 0; k < loops; ++k) {
      a.i(0).op({OPC_STO, 0});
      int body = a.ip();
      a.op({OPC_INC_I, 0}).op({OPC_LOAD_VAR, 0}).i(count);
      int j = a.ip();
      a.op({OPC_CMPJLI, j + 3, j + 5}).op({OPC_REP, body});
    }
    a.op({OPC_LOAD_VAR, 0}).op({OPC_RET, 1});
    return a;
  };
  EXPECT_EQ(run(counted(1, 60000)), as<int32_t>(60000));
  EXPECT_EQ(run(counted(2, 60000)), "E1200 超过存储过程最大循环次数100000");
  // No limit at 0.
  g_max_loop_num = 0;
  conn.sent.clear();
  EXPECT_EQ(run(counted(1, 150000)), as<int32_t>(150000));
  EXPECT_EQ(m_lines(conn.sent).size(), 14u);
  // A client gone ends the loop at the next check.
  conn.alive = 0;
  conn.sent.clear();
  EXPECT_EQ(run(endless()), "E1200 超过存储过程最大循环次数0");
  EXPECT_TRUE(m_lines(conn.sent).empty());
}

// Routines compiled from text and run: the compiler's code and the
// interpreter agree.
TEST_F(RunTest, CompiledAssignments) {
  struct Case {
    const char* type;
    const char* body;
    std::string want;      // r afterwards
    std::string outcome;   // what the run gives
  };
  const Case cases[] = {
      {"INTEGER", "x := 2147483646; x := x + 1", as<int32_t>(kMaxI), "NULL"},
      {"INTEGER", "x := 2147483647 + 1", "NULL", "E73 数值超界"},
      {"INTEGER", "x := LEAST(3, NULL, 1)", "NULL", "NULL"},
      {"INTEGER", "x := GREATEST(2, 7, 3)", as<int32_t>(7), "NULL"},
      {"INTEGER", "x := -7; x := x / 0", "NULL", "E5 除数为0"},
      {"CHAR(10)", "x := 'ab' || NULL", "2:ab", "NULL"},
      {"CHAR(10)", "x := NULL || NULL", "NULL", "NULL"},
      {"NUMERIC(10,2)", "x := 1.2345", "N:1.23", "NULL"},
      {"NUMERIC(38,30)", "x := 100000000000000000000 + 0", "NULL", "E73 数值超界"},
      // The precision bounds the integer digits, whatever the value's scale.
      {"NUMERIC(4,1)", "x := 999.96 + 0", "N:999.9", "NULL"},
      {"NUMERIC(4,1)", "x := 12345.6 + 0", "NULL", "E73 数值超界"},
      {"NUMERIC(4,1)", "x := 1000.0 + 0", "NULL", "E73 数值超界"},
      {"NUMERIC(4,1)", "x := CAST(12345 AS INTEGER)", "NULL", "E73 数值超界"},
      {"BIGINT", "x := -9223372036854775807 - 1", as<int64_t>(std::numeric_limits<int64_t>::min()), "NULL"},
      // IN lists: the compiler's operands are the ones the interpreter reads.
      {"INTEGER", "x := 0; IF 5 NOT IN (1, 2) THEN x := 1; END IF", as<int32_t>(1), "NULL"},
      {"INTEGER", "x := 0; IF 5 NOT IN (1, NULL) THEN x := 1; ELSE x := 2; END IF", as<int32_t>(2), "NULL"},
      {"INTEGER", "x := 0; IF 2 IN (1, 2, 3, 4) THEN x := 3; END IF", as<int32_t>(3), "NULL"},
      {"CHAR(10)", "IF 'b' IN ('a', 'b') THEN x := 'in'; END IF", "2:in", "NULL"},
  };
  for (const Case& c : cases) {
    std::string text =
        std::string("PROCEDURE p(r OUT ") + c.type + ") IS x " + c.type + "; BEGIN " + c.body + "; r := x; END";
    Procedure* p = nullptr;
    try {
      p = make_procedure(curr_mem(), routine(text.c_str()), text.c_str());
    } catch (const QVEx&) {
      ADD_FAILURE() << text << ": " << errors();
      continue;
    }
    QVVar r{};
    EXPECT_EQ(run(p, {&r}), c.outcome) << text;
    std::string value = strncmp(c.type, "NUMERIC", 7) == 0 ? "N:" + num_text(&r) : show(&r);
    if (value == "N:NULL") value = "NULL";
    EXPECT_EQ(value, c.want) << text;
    var_release(&r);
  }
}

// Collections and records in compiled code: members, methods and their
// errors (806 and 1042 leave the routine past an OTHERS handler; 807 and
// NO_DATA_FOUND reach it).
TEST_F(RunTest, CollectionsInCompiledCode) {
  struct Case {
    const char* decls;
    const char* body;
    std::string want;     // r afterwards
    std::string outcome;  // what the run gives
  };
  const char* nt = "TYPE nt IS TABLE OF INTEGER; t nt := nt(10, 20, 30, 40, 50); ";
  const char* va = "TYPE va IS VARRAY(3) OF INTEGER; v va := va(); ";
  const char* it = "TYPE it IS TABLE OF VARCHAR(20) INDEX BY INTEGER; a it; ";
  const Case cases[] = {
      {nt, "t.DELETE(2); r := t.COUNT || ',' || t.LAST || ',' || t.NEXT(4) || ',' || t.PRIOR(3)", "7:4,5,5,1",
       "NULL"},
      {nt, "t.DELETE(2); r := t(2)", "NULL", "E806 表成员2数据无效"},
      {nt, "BEGIN r := t(2 - 2); EXCEPTION WHEN OTHERS THEN r := 'caught'; END", "NULL", "E1042 下标0超界"},
      {nt, "t.TRIM(5); r := t.COUNT || ',' || NVL(TO_CHAR(t.FIRST), '-') || NVL(TO_CHAR(t.LAST), '-')", "4:0,--",
       "NULL"},
      {nt, "t.DELETE(0); t.EXTEND(2); t(2) := 7; r := t.COUNT || ',' || NVL(TO_CHAR(t(1)), '-') || t(2)", "4:2,-7",
       "NULL"},
      {va, "v.EXTEND(3); v(3) := 9; r := v.LIMIT || ',' || v(3); v.EXTEND", "3:3,9",
       "E810 数组扩展失败(超过数组最大容量)"},
      {va, "v.EXTEND; BEGIN r := v(2); EXCEPTION WHEN OTHERS THEN r := 'caught ' || SQLCODE; END",
       "10:caught 807", "NULL"},
      {it, "a(3) := 'c'; a(1) := 'a'; a(2) := 'b'; r := a.FIRST || a(a.NEXT(a.FIRST)) || NVL(TO_CHAR(a.NEXT(3)), '-')",
       "3:1b-", "NULL"},
      {it, "BEGIN r := a(5); EXCEPTION WHEN ERR_NO_DATA_FOUND THEN r := 'none'; END", "4:none", "NULL"},
      {"TYPE rc IS RECORD (x INTEGER, y VARCHAR(20)); TYPE rt IS TABLE OF rc INDEX BY INTEGER; q rt; ",
       "q(4).x := 4; q(4).y := 'four, longer than 8'; r := q(4).y || q.COUNT", "20:four, longer than 81", "NULL"},
      // Fields and elements keep what a variable of their type keeps: the
      // declared length's characters, the declared scale.
      {"TYPE rc IS RECORD (s VARCHAR(5), n NUMERIC(6,1)); q rc; ",
       "q.s := 'abcdefgh'; q.n := 1.26 + 0; r := q.s || '|' || q.n", "9:abcde|1.2", "NULL"},
      {"TYPE i5 IS TABLE OF VARCHAR(5) INDEX BY INTEGER; a5 i5; TYPE n5 IS TABLE OF VARCHAR(5); t5 n5 := n5('x'); "
       "TYPE v5 IS VARRAY(2) OF CHAR(5); w5 v5 := v5('x'); ",
       "a5(1) := UPPER('abcdefgh'); t5(1) := 'abcdefgh'; w5(1) := 'abcdefgh' || 'x'; r := a5(1) || t5(1) || w5(1)",
       "15:ABCDEabcdeabcde", "NULL"},
      {"TYPE rn IS RECORD (n NUMERIC(38,30)); q rn; ", "q.n := 100000000000000000000 + 0", "NULL", "E73 数值超界"},
      {"TYPE rn IS RECORD (n NUMERIC(4,1)); q rn; ", "q.n := 12345.6 + 0", "NULL", "E73 数值超界"},
      {"TYPE n4 IS TABLE OF NUMERIC(4,1) INDEX BY INTEGER; a4 n4; ", "a4(1) := 1000.0 + 0", "NULL", "E73 数值超界"},
  };
  for (const Case& c : cases) {
    std::string text =
        std::string("PROCEDURE p(r OUT VARCHAR(60)) IS ") + c.decls + "BEGIN " + c.body + "; END";
    Procedure* p = nullptr;
    try {
      p = make_procedure(curr_mem(), routine(text.c_str()), text.c_str());
    } catch (const QVEx&) {
      ADD_FAILURE() << text << ": " << errors();
      continue;
    }
    QVVar r{};
    EXPECT_EQ(run(p, {&r}), c.outcome) << text;
    EXPECT_EQ(show(&r), c.want) << text;
    var_release(&r);
  }
}

}  // namespace

namespace {

// The two words of a 64-bit operand.
std::pair<int32_t, int32_t> words64(const void* p) {
  int64_t v = reinterpret_cast<int64_t>(p);
  int32_t w[2];
  memcpy(w, &v, 8);
  return {w[0], w[1]};
}

// A built-in of two INTEGER arguments: their sum.
void add_two(QVVar* args, QVVar* result) {
  int32_t s = args[0].data.i4 + args[1].data.i4;
  memset(result, 0, sizeof *result);
  result->len = VAR_PRESENT | 4;
  result->data.i4 = s;
}

}  // namespace

// Calls stay in the running loop: arguments become the callee's slots, the
// value comes back in place of them, identities follow the rights mode.
TEST_F(RunTest, CallsRunInTheLoop) {
  Thd& t = scope_.thd();
  // callee(x) = x + 1, run as its owner 90: it reads package variable 4096,
  // which records the identity it runs under.
  Asm callee;
  callee.op({OPC_ADJ_SP, 0, 1}).op({OPC_LOAD_VAR, 4096}).op({OPC_POP}).op({OPC_LOAD_VAR, 0}).i(1).op({OPC_ADD_I});
  callee.op({OPC_RET, 1});
  Procedure* c = unit(callee);
  c->owner_id = 90;
  c->schema_id = 91;
  auto [lo, hi] = words64(c);
  Asm caller;
  caller.op({OPC_ADJ_SP, 0, 0}).i(41).op({OPC_CALL, lo, hi}).op({OPC_LOAD_VAR, 4097}).op({OPC_POP}).op({OPC_RET, 1});
  g_seen = {};
  g_pl_package_var = [](int32_t operand) -> QVVar* {
    if (operand == 4096) g_seen.calls = curr_thd()->user_id;  // the callee's user
    else g_seen.user = curr_thd()->user_id;                     // the caller's, after the return
    return &g_pkg_cells[0];
  };
  EXPECT_EQ(run(unit(caller)), as<int32_t>(42));
  EXPECT_EQ(g_seen.calls, 90);
  EXPECT_EQ(g_seen.user, 77);
  EXPECT_EQ(t.user_id, 5);
  g_pl_package_var = observe_pkg_var;

  // An invoker-rights callee keeps the caller's identity.
  c->rights = PL_RIGHTS_INVOKER;
  g_seen = {};
  g_pl_package_var = [](int32_t operand) -> QVVar* {
    if (operand == 4096) g_seen.calls = curr_thd()->user_id;
    return &g_pkg_cells[0];
  };
  EXPECT_EQ(run(unit(caller)), as<int32_t>(42));
  EXPECT_EQ(g_seen.calls, 77);
  g_pl_package_var = observe_pkg_var;

  // A callee made invalid after the caller was built: 794, which the
  // caller's handler does not take; the identity is the entry's again.
  c->rights = PL_RIGHTS_DEFINER;
  c->valid = 0;
  Asm guarded;
  guarded.op({OPC_ADJ_SP, 0, 0}).i(41).op({OPC_CALL, lo, hi}).op({OPC_RET, 1});
  int h = guarded.ip();
  guarded.i(-1).op({OPC_RET, 1});
  guarded.code[0] = guarded.table({{-1, h}});
  EXPECT_EQ(run(unit(guarded)), "E794 过程函数P不可用");
  EXPECT_EQ(t.user_id, 5);
  EXPECT_EQ(t.schema_id, 6);
  c->valid = 1;

  // An error inside the callee reaches the caller's handler like its own.
  Asm failing;
  failing.op({OPC_ADJ_SP, 0, 1}).i(1).i(0).op({OPC_DIV_I}).op({OPC_RET, 1});
  Procedure* f = unit(failing);
  f->owner_id = 90;
  auto [flo, fhi] = words64(f);
  Asm catcher;
  catcher.op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_CALL, flo, fhi}).op({OPC_RET, 1});
  int ch = catcher.ip();
  catcher.op({OPC_LOAD_VAR, 4096}).op({OPC_POP}).i(5).op({OPC_RET, 1});
  catcher.code[0] = catcher.table({{19005, ch}});
  g_seen = {};
  EXPECT_EQ(run(unit(catcher)), as<int32_t>(5));
  EXPECT_EQ(g_seen.user, 77) << "the handler runs as the caller";
}

// The call depth: the entry routine is depth 1, the 127th nested call
// (depth 128) fails with 7, which a handler of the calling frame takes.
TEST_F(RunTest, CallDepthIsLimited) {
  Asm r;
  r.op({OPC_ADJ_SP, 0, 0}).op({OPC_LOAD_VAR, 4096}).op({OPC_POP}).op({OPC_LCALL, 0}).op({OPC_RET, 1});
  int h = r.ip();
  r.i(7).op({OPC_RET, 1});
  r.code[0] = r.table({{19007, h}});
  g_seen = {};
  EXPECT_EQ(run(unit(r)), as<int32_t>(7));
  EXPECT_EQ(g_seen.calls, 127) << "routines that started";
}

// SYS_CALL replaces its n argument cells by the result; CALL_INTO runs a
// procedure in a nested activation and takes its arguments and the target.
TEST_F(RunTest, BuiltinAndNestedCalls) {
  auto [hlo, hhi] = words64(reinterpret_cast<void*>(&add_two));
  Asm b;
  b.op({OPC_ADJ_SP, 0, 0}).i(9).i(40).i(2).op({OPC_SYS_CALL, hlo, hhi, 2, TYPE_INTEGER}).op({OPC_ADD_I}).op({OPC_RET, 1});
  EXPECT_EQ(run(unit(b)), as<int32_t>(51));

  Asm proc;
  proc.op({OPC_ADJ_SP, 0, 3}).op({OPC_LOAD_VAR, 4096}).op({OPC_POP}).op({OPC_RET_NULL, 1});
  Procedure* p = unit(proc);
  p->param_num = 3;
  p->rights = PL_RIGHTS_INVOKER;  // runs as the caller: the target is taken as written
  auto [plo, phi] = words64(p);
  Asm into;
  into.op({OPC_ADJ_SP, 0, 0}).i(9).i(1).i(2).i(3).s("\"t\"").op({OPC_CALL_INTO, plo, phi}).op({OPC_RET, 1});
  g_seen = {};
  EXPECT_EQ(run(unit(into)), as<int32_t>(9)) << "four cells taken";
  EXPECT_EQ(g_seen.calls, 1);
}

namespace {
void raise_abort(QVVar*, QVVar*) { qv_raise(ERR_ABORT, err::BAD_PARAM); }
}  // namespace

// Built-in routines of the table through SYS_CALL: n argument cells become
// one, a result never written is NULL, a level-3 refusal reaches the
// routine's handler and a level-4 error leaves it.
TEST_F(RunTest, BuiltinTableCalls) {
  auto sys_call = [](Asm& a, const char* name, int32_t n, int32_t type) {
    const void* h = get_buildin_func(name);
    EXPECT_NE(h, nullptr) << name;
    auto [lo, hi] = words64(h);
    a.op({OPC_SYS_CALL, lo, hi, n, type});
  };
  auto raw = [](Asm& a, const std::string& bytes) { a.s(bytes); };
  {
    // 9 + COMPARE(0102, 01020000, FF) = 12: the three cells left one.
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).i(9);
    raw(a, std::string("\x01\x02", 2));
    raw(a, std::string("\x01\x02\x00\x00", 4));
    raw(a, "\xFF");
    sys_call(a, "BLDIN_RAW_COMPARE", 3, TYPE_INTEGER);
    a.op({OPC_ADD_I}).op({OPC_RET, 1});
    EXPECT_EQ(run(a), as<int32_t>(12));
  }
  {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).s("x");
    sys_call(a, "BLDIN_CLOB_TRIM", 1, TYPE_CLOB);
    a.op({OPC_RET, 1});
    EXPECT_EQ(run(a), "NULL");
  }
  {
    // SUBSTR from 0 refuses with 578 at level 3: OTHERS takes it.
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).s("abc").i(0).null();
    sys_call(a, "BLDIN_RAW_SUBSTR", 3, TYPE_BINARY);
    a.op({OPC_RET, 1});
    int h = a.ip();
    a.i(7).op({OPC_RET, 1});
    a.code[0] = a.table({{-1, h}});
    EXPECT_EQ(run(a), as<int32_t>(7));
  }
  {
    auto [lo, hi] = words64(reinterpret_cast<void*>(&raise_abort));
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0}).i(1).op({OPC_SYS_CALL, lo, hi, 1, TYPE_INTEGER}).op({OPC_RET, 1});
    int h = a.ip();
    a.i(7).op({OPC_RET, 1});
    a.code[0] = a.table({{-1, h}});
    EXPECT_EQ(run(a).substr(0, 5), "E578 ");
  }
  // PUT_LINE: 'M', the length and the text; NULL as "NULL"; result 1.
  Thd& t = scope_.thd();
  CaptureSession conn{};
  conn.send = capture_send;
  conn.flush = capture_flush;
  conn.kind = DBC_SOCKET;
  conn.alive = 1;
  t.dbc = &conn;
  for (const char* text : std::vector<const char*>{"", "hello", nullptr}) {
    Asm a;
    a.op({OPC_ADJ_SP, 0, 0});
    if (text) a.s(text);
    else
      a.null();
    sys_call(a, "BLDIN_PUTLINE", 1, TYPE_TINYINT);
    a.op({OPC_RET, 1});
    EXPECT_EQ(run(a), as<int8_t>(1));
  }
  EXPECT_EQ(m_lines(conn.sent), (std::vector<std::string>{"", "hello", "NULL"}));
  EXPECT_EQ(conn.sent.substr(0, 5), std::string("M\0\0\0\0", 5));
  t.dbc = nullptr;
}
