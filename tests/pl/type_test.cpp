// Type names of procedural source resolved against one routine's
// declarations and a table read from catalog rows: composite types, the
// unit's TYPE definitions, %ROWTYPE and %TYPE, and record members read in
// expressions.
#include <gtest/gtest.h>

#include <string>

#include "parser/exp_nodes.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_types.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "tests/catalog/table_rows_fixture.h"
#include "tests/pl/pl_fixture.h"
#include "types/ttype.h"

namespace {

using pltest::listing;

// Only the declarations matter here, as the body is NULL. Variables take slots in order after the
// parameter: i is 0, rec 1, v 2, m 3. The LOAD_VAR numbers expected by RecordMembersAreRead depend
// on this, so a variable inserted before rec or v changes them.
constexpr const char* kRoutine =
    "PROCEDURE p(i INTEGER) IS "
    "TYPE inner_t IS RECORD (f NUMERIC(10,2), h INTEGER DEFAULT 7); "
    "TYPE outer_t IS RECORD (g inner_t, k CHAR(5)); "
    "TYPE nums_t IS VARRAY(10) OF INTEGER; "
    "TYPE myint IS INTEGER; "
    "rec outer_t; v nums_t; m myint; "
    "BEGIN NULL; END";

std::string queued() { return pltest::take_errors(*curr_thd(), false); }

// "id", "id(typmod)", records as "{name type, ...}", collections as
// "id<elem>" with the limit or key type id.
std::string describe(const TType* t, int32_t typmod) {
  // A name that resolves to no type still gives printable text, so a failed case shows a mismatch
  // instead of a crash.
  if (!t) return "none";
  std::string out = std::to_string(t->type_id);
  if (t->type_id == TYPE_RECORD) {
    auto* r = static_cast<const PlRecordType*>(t);
    out += "{";
    // Nested records recurse, each field with its own typmod: rec%ROWTYPE gives "1003{G 1003{F
    // 7(655362), H 5}, K 30(5)}". The return below skips the record's own typmod.
    for (int32_t i = 0; i < r->nfields; ++i)
      out += std::string(i ? ", " : "") + r->fields[i].name + " " + describe(r->fields[i].type, r->fields[i].typmod);
    return out + "}";
  }
  if (t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TABLE || t->type_id == TYPE_INDEX_TABLE) {
    auto* c = static_cast<const PlCollType*>(t);
    // The element's typmod is kept in the collection type, not in the typmod passed in: TABLE OF
    // CHAR(10) INDEX BY INTEGER prints "1006<30(10)> key 5".
    out += "<" + describe(c->elem, c->elem_typmod) + ">";
    if (t->type_id == TYPE_VARRAY) out += " limit " + std::to_string(c->limit);
    if (t->type_id == TYPE_INDEX_TABLE) out += " key " + std::to_string(c->key_type_id);
    return out;
  }
  // A negative typmod means none and is left out, while 0 would be printed. NUMERIC(10,2) shows as
  // 7(655362), which is 10 * 65536 + 2.
  return typmod >= 0 ? out + "(" + std::to_string(typmod) + ")" : out;
}

// Each test gets a fresh compiler with kRoutine left open, so that type() and expr() compile their
// fragments in the scope of its declarations.
class TypeTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be tested
    // for here.
    if (HasFatalFailure()) return;
    tabrows::TableRow t = pltest::table_t();
    // T must be in the catalog before a test resolves T%ROWTYPE or T.B%TYPE.
    write_table(t);
    init_unit(&c_, curr_mem(), "");
    auto* def = static_cast<Node*>(lfirst(parse_fragment(kRoutine, 0)));
    // The parser may hand back the routine wrapped in a CREATE statement; open_routine takes the
    // ProcDef inside.
    if (def->tag == T_CreProcedureStmt) def = reinterpret_cast<CreProcedureStmt*>(def)->proc;
    ASSERT_NE(open_routine(&c_, reinterpret_cast<ProcDef*>(def)), nullptr);
    // An error left by the declarations would otherwise turn up in the result of the first case.
    ASSERT_EQ(queued(), "");
  }
  void TearDown() override {
    curr_thd()->parse_errors = nullptr;
    TableRowsTest::TearDown();
  }
  // Compilation can fail in two ways: by queuing errors, which then replace the description, or by
  // raising QVEx, reported as "raised E" with its number and text.
  std::string type(const char* text) {
    try {
      auto* t = static_cast<Typenam*>(lfirst(parse_fragment(text, PSQL_START_TYPE)));
      PlDType d = compile_typenam(&c_, t);
      std::string e = queued();
      return e.empty() ? describe(d.type, d.typmod) : e;
    } catch (const QVEx& x) {
      // The raise skipped queued(), so errors already in the queue are dropped here, or the next
      // case of the same test would report them.
      curr_thd()->parse_errors = nullptr;
      return "raised E" + std::to_string(x.err_no) + " " + curr_thd()->err_text;
    }
  }
  std::string expr(const char* text) {
    // Code from earlier cases stays in the shared compiler; listing from this position shows this
    // expression's instructions alone.
    int from = c_.code_len;
    PlDType d = compile_expr(&c_, static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR))));
    std::string e = queued();
    std::string l = listing(c_, from);
    // Instructions emitted before the error stay in the result, so a case also pins how far
    // compilation got: rec.g.nosuch loads rec and reads g before it fails.
    if (!e.empty()) return l + (l.empty() ? "" : " ") + e;
    return l + " :: " + describe(d.type, d.typmod);
  }

  Compiler c_{};
};

TEST_F(TypeTest, TypeNamesResolve) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"TABLE OF CHAR(10) INDEX BY INTEGER", "1006<30(10)> key 5"},
      {"TABLE OF INTEGER INDEX BY BLOB", "E12019 Index by BLOB类型不存在"},
      {"TABLE OF inner_t", "1005<1003{F 7(655362), H 5}>"},
      // 674 follows at the same position, where the queue keeps one error.
      {"TABLE OF nosuch", "E17002 数据类型NOSUCH不存在"},
      {"VARRAY(3) OF nosuch", "E17002 数据类型NOSUCH不存在"},
      {"RECORD (x INTEGER, y myint)", "1003{X 5, Y 5}"},
      {"T%ROWTYPE", "1003{A 5, B 30(10)}"},
      {"nosuch.T%ROWTYPE", "E4002 模式NOSUCH不存在"},
      {"a.b.T%ROWTYPE", "E5043 对象名A错误"},
      {"i%ROWTYPE", "E17054 类型模板I不存在"},
      {"rec%ROWTYPE", "1003{G 1003{F 7(655362), H 5}, K 30(5)}"},
      {"T.B%TYPE", "30(10)"},
      {"rec.g.f%TYPE", "7(655362)"},
      {"rec.k%TYPE", "30(5)"},
      {"rec.g.nosuch%TYPE", "E17054 类型模板REC.G.NOSUCH不存在"},
      {"T.nosuch%TYPE", "E17054 类型模板T.NOSUCH不存在"},
      {"i%TYPE", "5"},
  };
  for (const auto& k : cases) EXPECT_EQ(type(k.text), k.expected) << k.text;
}

TEST_F(TypeTest, ADefinitionIsACopyOfItsType) {
  PlDType m = get_var_dtype(&c_, "M");
  ASSERT_NE(m.type, nullptr);
  // If the definition shared the built-in type object, naming it MYINT would rename INTEGER for
  // every other user, which the last check rules out.
  EXPECT_NE(m.type, SysTypeI4);
  EXPECT_STREQ(m.type->name, "MYINT");
  EXPECT_STREQ(SysTypeI4->name, "INTEGER");
  // A row type is built anew at each %ROWTYPE: nothing is shared.
  auto* a = static_cast<Typenam*>(lfirst(parse_fragment("T%ROWTYPE", PSQL_START_TYPE)));
  auto* b = static_cast<Typenam*>(lfirst(parse_fragment("T%ROWTYPE", PSQL_START_TYPE)));
  EXPECT_NE(compile_typenam(&c_, a).type, compile_typenam(&c_, b).type);
  // The record default is the unit's own copy of the tree.
  PlDType rec = get_var_dtype(&c_, "REC");
  // Field 0 of outer_t is g, an inner_t, whose field 1 is h, declared with DEFAULT 7.
  auto* inner = static_cast<PlRecordType*>(static_cast<PlRecordType*>(rec.type)->fields[0].type);
  EXPECT_NE(inner->fields[1].dflt, nullptr);
}

// A parameter's type name is compiled again with each routine that takes
// it: a stored type found the first time stays that type (its node then
// carries the type's id as its kind), and two copies of it match.
TEST_F(TypeTest, AStoredTypeNameCompiledAgainKeepsItsType) {
  PlRecordType* stored = new_record_type(curr_mem(), 2);
  stored->name = "PT";
  stored->db_id = 1;
  stored->schema_id = 150;
  stored->fields[0] = PlField{};
  stored->fields[0].name = "X";
  stored->fields[0].type = SysTypeI4;
  stored->fields[1] = PlField{};
  stored->fields[1].name = "Y";
  stored->fields[1].type = SysTypeI4;
  auto* t = static_cast<Typenam*>(lfirst(parse_fragment("pt", PSQL_START_TYPE)));
  // These two assignments put the node in the state a first compilation leaves. kRoutine declares
  // no pt, so the type has to come from the node.
  t->resolved = stored;
  t->kind = TYPE_RECORD;
  PlDType d = compile_typenam(&c_, t);
  EXPECT_EQ(d.type, stored);
  EXPECT_EQ(queued(), "");
  TType* copy = clone_pl_type(curr_mem(), stored);
  EXPECT_NE(copy, stored);
  EXPECT_TRUE(same_composite(copy, stored));
  // Changing the second field of the copy alone shows that the comparison goes past the first
  // field, and that the clone has its own field array: with a shared one both would change and
  // still match.
  static_cast<PlRecordType*>(copy)->fields[1].type = SysTypeI8;
  EXPECT_FALSE(same_composite(copy, stored));
}

// GET_OBJ_MEMBER takes the field's position from 0, so rec.k reads member 1 and rec.g.f reads
// member 0 twice. In the sum, the typmod 2490370 is 38 * 65536 + 2, keeping the scale of f.
TEST_F(TypeTest, RecordMembersAreRead) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"rec.g.f + 1", "LOAD_VAR 1; GET_OBJ_MEMBER 0; GET_OBJ_MEMBER 0; CONST_N 1 s0/17; ADD_N :: 7(2490370)"},
      {"rec.k", "LOAD_VAR 1; GET_OBJ_MEMBER 1 :: 30(5)"},
      {"rec.g.nosuch", "LOAD_VAR 1; GET_OBJ_MEMBER 0 E15009 记录INNER_T不含字段NOSUCH"},
      {"v.x", "LOAD_VAR 2 E17021 表达式\"V\".\"X\"错误"},
      {"i.x", "LOAD_VAR 0 E17021 表达式\"I\".\"X\"错误"},
  };
  for (const auto& k : cases) EXPECT_EQ(expr(k.text), k.expected) << k.text;
}

}  // namespace
