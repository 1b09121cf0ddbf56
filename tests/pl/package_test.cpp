// Packages compiled from parse trees: the package head's pre-pass
// (duplicates, overloads), "$INIT", private routines, variable numbering up
// to 4095, the tolerate flag, cursors of the package head, and the
// thread's context around a compile.
#include <gtest/gtest.h>

#include <string>

#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_package.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/pl/pl_fixture.h"

namespace {

using pltest::listing;

// The id forms the upper bits of each package variable number: the first variable is 700 << 12 =
// 2867200, leaving 12 bits to count within the package.
constexpr int32_t kPackId = 700;

// One package object serves a whole test: spec() fills it from a head, body() adds the routine
// bodies, and either may be repeated on it. The other helpers print what the last compile left
// there.
class PackageTest : public pltest::SqlUnitTest {
 protected:
  void SetUp() override {
    SqlUnitTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before the thread is used.
    if (HasFatalFailure()) return;
    Thd* thd = curr_thd();
    pkg_ = new_package(curr_mem(), kPackId, thd->db_id, thd->schema_id, thd->user_id, "PK", false);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the package was made after the base was set up and goes
    // before it is taken down.
    free_package(pkg_);
    SqlUnitTest::TearDown();
  }
  template <class T>
  static T* node(const char* text) {
    // The first tree of the text is cast without a look at its tag, so T must fit the statement:
    // PackDecl for a head, PackBody for a body.
    return reinterpret_cast<T*>(lfirst(parse_fragment(text, 0)));
  }
  // The package head compiled: "ok", or the raised error, then the
  // queued errors.
  std::string spec(const char* text) {
    bool ok = false;
    try {
      ok = compile_pack_spec(pkg_, text, node<PackDecl>(text));
    } catch (const QVEx& x) {
      // Errors queued before the exception are dropped, or the next compile on this thread would
      // report them as its own.
      curr_thd()->parse_errors = nullptr;
      return "raised E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
    }
    std::string e = pltest::take_errors(*curr_thd(), false);
    // A failure can leave the queue empty and report through the thread's err_no alone, as the
    // duplicate checks do; hence the number in this text.
    std::string out = ok ? "ok" : "failed E" + std::to_string(curr_thd()->err_no);
    return e.empty() ? out : out + " | " + e;
  }
  // Unlike spec(), a plain failure shows no number here, so a test has to read the thread's err_no
  // itself.
  std::string body(const char* text, bool tolerate = false) {
    bool ok = false;
    try {
      ok = compile_pack_body(pkg_, text, node<PackBody>(text), tolerate);
    } catch (const QVEx& x) {
      curr_thd()->parse_errors = nullptr;
      return "raised E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
    }
    std::string e = pltest::take_errors(*curr_thd(), false);
    return std::string(ok ? "ok" : "failed") + (e.empty() ? "" : " | " + e);
  }
  // The member routines as "name[#index][ private][ compiled]".
  std::string routines() const {
    std::string out;
    for (List* cell = pkg_->routines; cell; cell = lnext(cell)) {
      auto* r = static_cast<PackRoutine*>(lfirst(cell));
      out += (out.empty() ? "" : ", ") + std::string(r->proc.name) + "#" + std::to_string(r->index) +
             (r->is_private ? " private" : "") + (r->compiled ? " compiled" : "");
    }
    return out;
  }
  // The listing of the package's code from `ip`.
  std::string code_from(int32_t ip) const {
    // listing() takes a Compiler but reads only these four fields of it, so an otherwise empty one
    // can stand over the package's code and constants.
    Compiler c{};
    c.code = pkg_->code;
    c.code_len = pkg_->code_len;
    c.consts = pkg_->consts;
    c.const_len = pkg_->const_len;
    return listing(c, ip);
  }
  // Counts from 0 in the order that routines() prints, private routines after those of the head.
  PackRoutine* routine(int n) const { return static_cast<PackRoutine*>(nth(n, pkg_->routines)); }

  PLPackage* pkg_ = nullptr;
};

TEST_F(PackageTest, PackageHeadPrePass) {
  EXPECT_EQ(spec("CREATE PACKAGE pk IS v INTEGER; w CHAR(3); v DATE; END"), "failed E511");
  EXPECT_EQ(curr_thd()->err_text, std::string("包变量V已定义"));
  // Both signatures take one INTEGER; the parameter's name doesn't tell them apart.
  EXPECT_EQ(spec("CREATE PACKAGE pk IS PROCEDURE p(a INTEGER); PROCEDURE p(b INTEGER); END"), "failed E512");
  EXPECT_EQ(curr_thd()->err_text, std::string("过程P已声明"));
  // Two signatures of one name are overloads.
  EXPECT_EQ(spec("CREATE PACKAGE pk IS PROCEDURE p(a INTEGER); PROCEDURE p(a CHAR); FUNCTION f RETURN INTEGER; END"),
            "ok");
  EXPECT_EQ(routines(), "P#0, P#1, F#2");
  // Without variables there is nothing to initialise.
  EXPECT_EQ(pkg_->init, nullptr);
  // Literal initial values are set by "$INIT" too, so that a head without a
  // body reads them.
  EXPECT_EQ(spec("CREATE PACKAGE pk IS v INTEGER := 1; x INTEGER; END"), "ok");
  ASSERT_NE(pkg_->init, nullptr);
  // Only v is stored: x has no initial value and gets no instruction. The listing starts at 1,
  // behind the header word.
  EXPECT_EQ(code_from(1), "ADJ_SP 0 0; CONST_I 1; STO " + std::to_string(pack_var_number(pkg_, 0)) + "; RET_NULL 1");
  EXPECT_EQ(spec("CREATE PACKAGE pk IS v INTEGER := 1; w INTEGER := v + 1; END"), "ok");
  ASSERT_NE(pkg_->init, nullptr);
  EXPECT_STREQ(pkg_->init->proc.name, "$INIT");
  int32_t v = pack_var_number(pkg_, 0), w = pack_var_number(pkg_, 1);
  EXPECT_EQ(v, kPackId << 12);
  // Initial values are computed in the order of declaration, so w can load the v stored just
  // before it.
  EXPECT_EQ(code_from(1), "ADJ_SP 0 0; CONST_I 1; STO " + std::to_string(v) + "; LOAD_VAR " + std::to_string(v) +
                              "; CONST_I 1; ADD_I; STO " + std::to_string(w) + "; RET_NULL 1");
}

TEST_F(PackageTest, BodyRoutinesAndPrivateOnes) {
  ASSERT_EQ(spec("CREATE PACKAGE pk IS tot INTEGER; PROCEDURE addv(a INTEGER); PROCEDURE addv(a CHAR); "
                 "FUNCTION getv RETURN INTEGER; END"),
            "ok");
  // helper and the addv taking a DATE are missing from the head, which makes them private although
  // the name ADDV is declared there.
  EXPECT_EQ(body("CREATE PACKAGE BODY pk IS PROCEDURE helper(x INTEGER) IS BEGIN tot := tot + x; END; "
                 "PROCEDURE addv(a INTEGER) IS BEGIN helper(a); END; "
                 "PROCEDURE addv(a CHAR) IS BEGIN addv(CAST(a AS INTEGER)); END; "
                 "FUNCTION getv RETURN INTEGER IS BEGIN RETURN tot; END; "
                 "PROCEDURE addv(a DATE) IS BEGIN NULL; END; END"),
            "ok");
  // Private routines have a numbering of their own, so HELPER starts again at 0 behind GETV#2.
  EXPECT_EQ(routines(), "ADDV#0 compiled, ADDV#1 compiled, GETV#2 compiled, HELPER#0 private compiled, "
                        "ADDV#1 private compiled");
  // The overload taking CHAR calls the one taking INTEGER.
  PackRoutine* by_char = routine(1);
  std::string l = code_from(by_char->proc.entry + 1);
  // PACK_CALL carries the address of the called PackRoutine as two words, the low half first, each
  // printed as a signed number: 0x7F0080000010 would show as -2147483632 32512. The object must
  // therefore stay where it is while the code is in use.
  auto target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(routine(0)));
  std::string call = "PACK_CALL " + std::to_string(static_cast<int32_t>(target & 0xFFFFFFFFu)) + " " +
                     std::to_string(static_cast<int32_t>(target >> 32));
  EXPECT_NE(l.find(call), std::string::npos) << l;
  // Routines of a package share its one code array and differ in their entry offset.
  EXPECT_EQ(by_char->proc.code, pkg_->code);
  // A body compiled again drops the private routines of the last one.
  EXPECT_EQ(body("CREATE PACKAGE BODY pk IS FUNCTION getv RETURN INTEGER IS BEGIN RETURN 1; END; END"), "ok");
  EXPECT_EQ(routines(), "ADDV#0, ADDV#1, GETV#2 compiled");
  // A routine of the head that the new body leaves out keeps its place in the list but loses its
  // code, so nothing of the former body can run.
  EXPECT_EQ(routine(0)->proc.code, nullptr);
}

TEST_F(PackageTest, TolerateFlag) {
  ASSERT_EQ(spec("CREATE PACKAGE pk IS PROCEDURE a; PROCEDURE b; END"), "ok");
  const char* text =
      "CREATE PACKAGE BODY pk IS PROCEDURE a IS BEGIN x := 1; END; PROCEDURE b IS BEGIN NULL; END; END";
  // Tolerating errors doesn't turn the result into a success: the call still fails and queues the
  // error. The flag also changes nothing in which routines get compiled, as the second call with
  // false shows.
  EXPECT_EQ(body(text, true), "failed | E19156 变量X未定义");
  EXPECT_EQ(routines(), "A#0, B#1 compiled");
  EXPECT_EQ(body(text, false), "failed | E19156 变量X未定义");
  EXPECT_EQ(routines(), "A#0, B#1 compiled");
}

TEST_F(PackageTest, PackageHeadCursorsOpenFromRoutines) {
  ASSERT_EQ(spec("CREATE PACKAGE pk IS CURSOR c(k INTEGER) IS SELECT A FROM T WHERE A > k; PROCEDURE p; END"), "ok");
  EXPECT_EQ(body("CREATE PACKAGE BODY pk IS PROCEDURE p IS v INTEGER; BEGIN OPEN c(1); FETCH c INTO v; CLOSE c; "
                 "END; END"),
            "ok");
  int32_t c = pack_var_number(pkg_, 0);
  std::string l = code_from(routine(0)->proc.entry + 1);
  // The cursor, declared in the head, is addressed by its package variable number, while the local
  // v is stored under 0, its number within the routine.
  EXPECT_NE(l.find("CURSOR_NEXT " + std::to_string(c) + "; LOAD_VAR " + std::to_string(c) + "; FETCH 0 5 -1; STO 0"),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("CLOSE_CURSOR " + std::to_string(c)), std::string::npos) << l;
}

// Package head and body variables share 4095 numbers.
TEST_F(PackageTest, VariableLimit) {
  // Names carry their running number, so the body's variables starting at v4000 can't clash with
  // the head's v0 to v3999.
  auto declare = [](int from, int n) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += "v" + std::to_string(i) + " INTEGER; ";
    return s;
  };
  std::string s = "CREATE PACKAGE pk IS " + declare(0, 4000) + "END";
  ASSERT_EQ(spec(s.c_str()), "ok");
  // 4000 + 95 = 4095 variables, the last being v4094; assigning to it checks that the highest
  // number is usable in code.
  std::string b = "CREATE PACKAGE BODY pk IS " + declare(4000, 95) + "PROCEDURE p IS BEGIN v4094 := 1; END; END";
  EXPECT_EQ(body(b.c_str()), "ok");
  EXPECT_EQ(pkg_->var_count, 4095);
  // Compiled again, the body numbers its variables as before.
  EXPECT_EQ(body(b.c_str()), "ok");
  EXPECT_EQ(pkg_->var_count, 4095);
  // One more makes 4096 and is refused. The error isn't queued, so the text is a bare "failed" and
  // the number is read from the thread.
  std::string more = "CREATE PACKAGE BODY pk IS " + declare(4000, 96) + "PROCEDURE p IS BEGIN NULL; END; END";
  EXPECT_EQ(body(more.c_str()), "failed");
  EXPECT_EQ(curr_thd()->err_no, 1074);
}

TEST_F(PackageTest, ThreadContextKept) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
  CharSet* cset = thd->cset;
  // The package gets another schema and owner than the thread, because with equal ids a compile
  // that failed to restore them would go unnoticed. The three compiles below leave by different
  // ways: a refused head, a success, and a body with a queued error.
  pkg_->schema_id = schema + 7;
  pkg_->owner_id = user + 3;
  EXPECT_EQ(spec("CREATE PACKAGE pk IS v INTEGER; v INTEGER; END"), "failed E511");
  EXPECT_EQ(spec("CREATE PACKAGE pk IS v INTEGER; PROCEDURE p; END"), "ok");
  EXPECT_EQ(body("CREATE PACKAGE BODY pk IS PROCEDURE p IS BEGIN nosuch := 1; END; END"), "failed | E19156 变量NOSUCH未定义");
  EXPECT_EQ(thd->db_id, db);
  EXPECT_EQ(thd->schema_id, schema);
  EXPECT_EQ(thd->user_id, user);
  EXPECT_EQ(thd->cset, cset);
}

}  // namespace
