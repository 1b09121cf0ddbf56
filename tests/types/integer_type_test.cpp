// The INTEGER type through its entry tables: result types of the operators
// (+ and * widen to BIGINT, / gives DOUBLE), errors, bit and session
// functions, aggregates, conversions into INTEGER and both wire forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "tests/types/type_test_util.h"
#include "types/integer.h"

namespace {

using typetest::cell;
using typetest::raised;

// Fills a cell that cell() leaves empty; the tests below use a bare cell() as their NULL operand.
QVVar i4v(int32_t x) {
  QVVar v = cell();
  var_set<int32_t>(&v, x);
  return v;
}


// Minus exists both between two operands and as a prefix, so the symbol is not enough. An entry
// with an empty left_name is the prefix form, and prefix has to agree with that.
OpFn op(const std::string& sym, bool prefix = false) {
  for (int i = 0; i < int_op_count; i++)
    if (sym == int_ops[i].name && prefix == (int_ops[i].left_name[0] == 0)) return int_ops[i].fn;
  ADD_FAILURE() << "no operator " << sym;
  return nullptr;
}
// Name and argument count must both match. The whole entry is returned, not just its function,
// because result_name tells the caller how to read the result.
const Method* method(const std::string& name, int argc) {
  for (int i = 0; i < int_mthd_count; i++)
    if (name == int_mthds[i].name && argc == int_mthds[i].argc) return &int_mthds[i];
  ADD_FAILURE() << "no method " << name;
  return nullptr;
}

// The value of a result cell as text with its width: "i8:2147483648".
std::string shown(const QVVar& r, const char* result_type) {
  // Absence is tested before the value is read. An unknown BOOLEAN is a present cell holding 255,
  // so it prints as "b:255" and not as "NULL".
  if (!var_present(&r)) return "NULL";
  std::string t = result_type;
  if (t == "BIGINT") return "i8:" + std::to_string(r.data.i8);
  if (t == "DOUBLE") {
    char buf[32];
    snprintf(buf, sizeof buf, "r8:%g", r.data.r8);
    return buf;
  }
  if (t == "BOOLEAN") return "b:" + std::to_string(r.data.bytes[0]);
  // Other result names end up here and must be 4 bytes wide. EXPECT is used because ASSERT can
  // only return from a void function.
  EXPECT_EQ(var_len(&r), 4u);
  return "i4:" + std::to_string(r.data.i4);
}

// Sums and products widen, so 2147483647 + 1 gives the BIGINT 2147483648. A difference stays
// INTEGER, so 2147483647 - -1 needs the same number and raises 73. The remainder follows the sign
// of the dividend, and INT32_MIN % -1 is 0 although the matching quotient would not fit.
TEST(IntegerType, OperatorResultTypesAndErrors) {
  struct {
    const char* sym;
    int32_t a, b;
    std::string expect;  // or "E<n>" for an error
  } cases[] = {
      {"+", 2147483647, 1, "i8:2147483648"},
      {"-", 2147483647, -1, "E73"},
      {"-", -2147483647, 1, "i4:-2147483648"},
      {"*", 65536, 65536, "i8:4294967296"},
      {"/", 7, 2, "r8:3.5"},
      {"/", 7, 0, "E5"},
      {"%", 7, -2, "i4:1"},
      {"%", -7, 2, "i4:-1"},
      {"%", INT32_MIN, -1, "i4:0"},
      {"%", 1, 0, "E5"},
      {"<", 1, 2, "b:1"},
      {">=", 1, 2, "b:0"},
  };
  for (auto& c : cases) {
    const Operator* entry = nullptr;
    // Requiring a left_name keeps the prefix minus from being picked for a row with two operands.
    for (int i = 0; i < int_op_count; i++)
      if (c.sym == std::string(int_ops[i].name) && int_ops[i].left_name[0]) entry = &int_ops[i];
    // Stops the test before the entry is used through a null pointer.
    ASSERT_NE(entry, nullptr);
    QVVar args[2] = {i4v(c.a), i4v(c.b)};
    QVVar r = cell();
    int err = raised([&] { entry->fn(args, &r); });
    // Error and value share one string form, so a single expect column serves both and a wrong
    // result type shows up as a wrong prefix.
    std::string got = err ? "E" + std::to_string(err) : shown(r, entry->result_name);
    EXPECT_EQ(got, c.expect) << c.a << " " << c.sym << " " << c.b;
  }
  // The same NULL operand has two outcomes: the comparison gives a present BOOLEAN of 0xFF, the
  // sum gives an absent cell.
  QVVar args[2] = {i4v(5), cell()};
  QVVar r = cell();
  op("<")(args, &r);
  EXPECT_EQ(r.data.bytes[0], 0xFF);
  op("+")(args, &r);
  EXPECT_FALSE(var_present(&r));
  // A difference or negation that does not fit 32 bits raises, never wraps.
  QVVar minv[1] = {i4v(INT32_MIN)};
  EXPECT_EQ(raised([&] { op("-", true)(minv, &r); }), 73);
}

// Bit numbers and shift counts use their low five bits: 33 acts as 1, so SHL of 1 gives 2, and 34
// acts as 2, the bit that is set in 4. POWER gives NULL when the result is too big for a double,
// as with 10 to the 400. SLEEP answers 0 for NULL and hands -5 back unchanged.
TEST(IntegerType, FunctionsWithTheirEdgeCases) {
  struct {
    const char* name;
    std::vector<QVVar> args;
    std::string expect;
  } cases[] = {
      {"ABS", {i4v(-5)}, "i4:5"},
      {"ABS", {i4v(INT32_MIN)}, "E73"},
      {"SIGN", {i4v(-9)}, "i4:-1"},
      {"POWER", {i4v(2), i4v(10)}, "r8:1024"},
      {"POWER", {i4v(10), i4v(400)}, "NULL"},
      {"SHL", {i4v(1), i4v(33)}, "i4:2"},
      {"SHR", {i4v(-8), i4v(1)}, "i4:-4"},
      {"BIT_SET", {i4v(0), i4v(31)}, "i4:-2147483648"},
      {"BIT_CLR", {i4v(7), i4v(1)}, "i4:5"},
      {"BIT_TEST", {i4v(4), i4v(34)}, "i4:1"},
      {"BIT_NOT", {i4v(0)}, "i4:-1"},
      {"BIT_XOR", {i4v(6), i4v(3)}, "i4:5"},
      {"BETWEEN10", {i4v(5), i4v(5), i4v(6)}, "b:1"},
      {"BETWEEN01", {i4v(5), i4v(5), i4v(6)}, "b:0"},
      {"BETWEEN11", {cell(), i4v(1), i4v(2)}, "b:255"},
      {"SLEEP", {cell()}, "i4:0"},
      {"SLEEP", {i4v(-5)}, "i4:-5"},
      {"SRAND", {i4v(42)}, "i4:42"},
  };
  for (auto& c : cases) {
    // The number of arguments in the row selects the overload, so a row must list exactly what the
    // method takes.
    const Method* m = method(c.name, static_cast<int>(c.args.size()));
    ASSERT_NE(m, nullptr);
    QVVar r = cell();
    int err = raised([&] { m->fn(c.args.data(), &r); });
    std::string got = err ? "E" + std::to_string(err) : shown(r, m->result_name);
    EXPECT_EQ(got, c.expect) << c.name;
  }
  QVVar r = cell();
  // A kill of the session ends a long SLEEP at its next slice.
  curr_thd()->intr_code = 101;
  // The wait is so long that the test can only finish in time if the code set above is noticed.
  QVVar long_wait[1] = {i4v(INT32_MAX)};
  int killed = raised([&] { method("SLEEP", 1)->fn(long_wait, &r); });
  // The code belongs to the current session, so it must be cleared before other calls on this
  // thread see it.
  curr_thd()->intr_code = 0;
  EXPECT_EQ(killed, err::ABORT);
  QVVar minv[1] = {i4v(INT32_MIN)};
  method("TO_CHAR", 1)->fn(minv, &r);
  // The text is built from pointer and length, so it does not depend on a terminating zero.
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r)), "-2147483648");
  var_release(&r);

  QVVar raise_args[2] = {i4v(20001), cell()};
  var_write(&raise_args[1], "custom failure", 14);
  // Caught by hand because the level is checked as well as the number, and raised() returns only
  // the number.
  try {
    method("RAISE_APPLICATION_ERROR", 2)->fn(raise_args, &r);
    ADD_FAILURE() << "nothing raised";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.level, 2);
    EXPECT_EQ(e.err_no, 20001);
  }
  // Once the message is given up, the same call no longer raises but returns true.
  var_release(&raise_args[1]);
  method("RAISE_APPLICATION_ERROR", 2)->fn(raise_args, &r);
  EXPECT_EQ(r.data.bytes[0], 1);
}

// At most n characters are compared, ignoring case. "p" with n = 1 therefore matches PROC, and n =
// 0 matches anything. If one string ends within n characters the shorter one is smaller: "db"
// against DBLINK with n = 3 gives -1, "tabx" against TAB with n = 4 gives 1.
TEST(IntegerType, KeywordPrefixCompare) {
  struct {
    const char* s;
    const char* t;
    int n, expect;
  } cases[] = {{"p", "PROC", 1, 0}, {"tabx", "TAB", 4, 1}, {"", "TAB", 0, 0},
               {"Schema", "SCHEMA", 6, 0}, {"db", "DBLINK", 3, -1}, {"tac", "TAB", 3, 1}};
  for (auto& c : cases) EXPECT_EQ(astrnicmp(c.s, c.t, c.n), c.expect) << c.s << " vs " << c.t;
}

TEST(IntegerType, ConversionsIntoInteger) {
  auto text = [](const char* t) {
    QVVar v = cell();
    var_write(&v, t, static_cast<uint32_t>(strlen(t)));
    return v;
  };
  // Turns one conversion into "E<n>", "NULL" or the number. It releases the source, so each row
  // can be run only once.
  auto run = [](ConvFn fn, QVVar src) {
    QVVar dst = cell();
    int err = raised([&] { fn(&src, -1, &dst); });
    var_release(&src);
    if (err) return "E" + std::to_string(err);
    return var_present(&dst) ? std::to_string(dst.data.i4) : std::string("NULL");
  };
  // Scratch cell for the rows below: each comma expression sets d and then copies it into the row.
  // Braced lists are evaluated from left to right, so a later row cannot disturb an earlier one.
  QVVar d = cell();
  // A DOUBLE is range-checked before truncation, so 2147483647.5 raises while -2.7 becomes -2. The
  // helper text() measures with strlen, so "\x01\x00\x00\x00" arrives as one byte and fails with
  // 71; the row for 42 passes its length of 4 explicitly.
  struct {
    ConvFn fn;
    QVVar src;
    std::string expect;
  } cases[] = {
      {str_to_i4, text("  +12"), "12"},
      {str_to_i4, text(""), "NULL"},
      {str_to_i4, text("abc"), "E71"},
      {str_to_i4, text("3000000000"), "E73"},
      {str_to_i4, text("1234567890123456789012345678901234567890"), "E73"},
      {str_to_i4, text("0000000000000000000000000000042xyz"), "E71"},
      {str_to_i4, text("00000000000000000000000000000000042 "), "42"},
      {r8_to_i4, (var_set<double>(&d, 2147483647.5), d), "E73"},
      {r8_to_i4, (var_set<double>(&d, -2.7), d), "-2"},
      {r8_to_i4, (var_set<double>(&d, NAN), d), "0"},
      {i8_to_i4, (var_set<int64_t>(&d, 2147483648LL), d), "E73"},
      {i8_to_i4, (var_set<int64_t>(&d, -2147483648LL), d), "-2147483648"},
      {bin_to_i4, text("\x01\x00\x00\x00"), "E71"},
      {bin_to_i4, (var_write(&d, "\x2a\0\0\0", 4), d), "42"},
      {num_to_i4, cell(), "NULL"},
  };
  for (auto& c : cases) EXPECT_EQ(run(c.fn, c.src), c.expect);
}

TEST(IntegerType, AggregatesAndComparators) {
  alignas(8) uint8_t a[AGG_STATE_MAX] = {}, b[AGG_STATE_MAX] = {};
  const Aggre& mx = int_aggrs[0];
  const Aggre& mn = int_aggrs[1];
  ASSERT_STREQ(mx.name, "MAX");
  QVVar none = cell(), out = cell();
  // A NULL alone must leave MAX without a value, also after final.
  mx.accumulate(a, &none);
  mx.final(a);
  mx.result(a, &out);
  EXPECT_FALSE(var_present(&out));
  // Negative values make sure the zeroed state is not mistaken for a value of 0, which would beat
  // both -3 and -7.
  for (int32_t v : {-3, -7}) {
    QVVar c = i4v(v);
    mx.accumulate(a, &c);
  }
  QVVar c = i4v(-5);
  mx.accumulate(b, &c);
  mx.merge(a, b);
  mx.result(a, &out);
  EXPECT_EQ(out.data.i4, -3);
  // MIN merges a state that MAX filled, so the two must share one state layout. Merging into an
  // empty state takes over the other side's -5.
  memset(a, 0, sizeof a);
  mn.merge(a, b);
  mn.result(a, &out);
  EXPECT_EQ(out.data.i4, -5);

  alignas(8) uint8_t cnt[AGG_STATE_MAX] = {};
  agg_int_count.result(cnt, &out);
  EXPECT_EQ(out.data.i8, 0);
  agg_int_count.accumulate(cnt, &c);
  agg_int_count.result(cnt, &out);
  EXPECT_EQ(out.data.i8, 1);

  int32_t x = 5;
  int64_t y = 5;
  int8_t z = -1;
  // NULL sorts last here as well, this time with a length of 0.
  EXPECT_EQ(int_cmp(nullptr, 0, &x, 4), 1);
  EXPECT_EQ(int_cmp(&x, 4, nullptr, 0), -1);
  EXPECT_EQ(int_cmp(nullptr, 0, nullptr, 0), 0);
  // The lengths tell the widths of the operands, so a 4-byte 5 equals an 8-byte 5. The one-byte -1
  // must keep its sign, or it would compare as 255.
  EXPECT_EQ(w_int_cmp_int_op(&x, 4, &y, 8), 0);
  EXPECT_EQ(w_int_cmp_int_op(&z, 1, &x, 4), -1);
}


TEST(IntegerType, WireFormsBinaryAndText) {
  cells::Wire cap;
  QVVar v = i4v(INT32_MIN), none = cell();
  int_output(&v, cap.conn());
  int_output(&none, cap.conn());
  // The value is sent as length 4 and 80 00 00 00, the NULL as length 0 only, 12 bytes in all. The
  // size is given explicitly because the string contains zero bytes.
  EXPECT_EQ(cap.sent(), std::string("\0\0\0\4\x80\0\0\0\0\0\0\0", 12));
  // Output piles up in the same buffer, so the binary bytes are dropped before switching the
  // connection to text mode.
  cap.bytes.clear();
  cap.dbc.text_flag = 1;
  int_output(&v, cap.conn());
  // The length 0x0b is the 11 characters of -2147483648, sign included; with the 4 length bytes
  // that makes 15.
  EXPECT_EQ(cap.sent(), std::string("\0\0\0\x0b-2147483648", 15));
  TType* t = make_type_integer();
  EXPECT_EQ(t->type_id, TYPE_INTEGER);
  EXPECT_EQ(t->compare, int_cmp);
}

}  // namespace
