// The NUMERIC type over value cells, reached through its entry tables:
// operators with their errors, functions, aggregates with merging,
// conversions into NUMERIC, the wire form and the range comparators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/dbc.h"
#include "server/error.h"
#include "tests/support/cells.h"
#include "tests/types/type_test_util.h"
#include "server/mem.h"
#include "types/decimal.h"
#include "types/numeric.h"

namespace {

using typetest::cell;
using typetest::raised;


// Builds NUMERIC cells from text and runs them through the type's operator, method and aggregate
// tables, looking entries up by name as a caller of the type would. An entry gets an array of
// argument cells and a result cell; raised turns what it throws into an error number, with 0 for
// success. Results are compared as text, which drops trailing zeros, so the scale is read
// separately from the first byte where it matters. Cells may own buffers, so they are either held
// in a Cells, which releases them, or released by hand.
QVVar num(const std::string& text) {
  QVVar src = cell(), dst = cell();
  var_write(&src, text.data(), static_cast<uint32_t>(text.size()));
  str_to_n(&src, -1, &dst);
  var_release(&src);
  return dst;
}

QVVar absent() { return cell(); }

// The largest magnitude, 2^128 - 1, which text cannot reach (39 digits).
QVVar max_magnitude() {
  uint8_t b[DEC_MAX_LEN];
  memset(b, 0xFF, sizeof b);
  // Byte 0 holds the scale, the sign and the overflow flag, so it is cleared: a positive whole
  // number. The bytes after it are the magnitude, and as they are all 0xFF their order does not
  // matter.
  b[0] = 0;
  QVVar v = cell();
  var_write(&v, b, sizeof b);
  return v;
}

std::string text(const QVVar& v) {
  if (!var_present(&v)) return "NULL";
  char buf[80];
  numeric2str(static_cast<const uint8_t*>(var_bytes(&v)), static_cast<int>(var_len(&v)), buf);
  return buf;
}

int scale(const QVVar& v) { return static_cast<const uint8_t*>(var_bytes(&v))[0] & DEC_SCALE_MASK; }

// A prefix operator is recognised by its empty left type name, which tells the one-argument "-"
// from the subtraction of the same name.
OpFn op(const std::string& sym, bool prefix = false) {
  for (int i = 0; i < num_op_count; i++)
    if (sym == num_ops[i].name && prefix == (num_ops[i].left_name[0] == 0)) return num_ops[i].fn;
  ADD_FAILURE() << "no operator " << sym;
  return nullptr;
}

// Name and argument count do not always settle the entry, so the type of the first argument is
// compared too; TO_NUMBER is looked up with "CHAR". The types of further arguments are not
// checked.
OpFn method(const std::string& name, int argc, const char* first = "NUMERIC") {
  for (int i = 0; i < num_mthd_count; i++)
    if (name == num_mthds[i].name && argc == num_mthds[i].argc &&
        strcmp(num_mthds[i].args->type_name, first) == 0)
      return num_mthds[i].fn;
  ADD_FAILURE() << "no method " << name;
  return nullptr;
}

// Runs fn and returns the error number it raised, 0 when none.

struct Cells {
  std::vector<QVVar> v;
  // Releases each cell once at the end of the scope. A cell whose content belongs to someone else
  // must be replaced by an empty one before that.
  ~Cells() {
    for (QVVar& c : v) var_release(&c);
  }
};

// Error 5 is a zero divisor and 73 a result out of range: the last product is near 10^40, while
// 128 bits end at about 3.4 * 10^38. The two divisions by 3 differ only in the dividend's scale,
// which gives the quotient one more place.
TEST(NumericType, OperatorsWriteTrimmedResultsOrRaise) {
  struct {
    const char* sym;
    std::string a, b, expect;
    int err;
  } cases[] = {
      {"+", "2.50", "1", "3.5", 0},
      {"/", "1", "3", "0.333333", 0},
      {"/", "1.00", "3", "0.3333333", 0},
      {"%", "10.5", "3", "1.5", 0},
      {"*", "-1.5", "-2", "3", 0},
      {"-", "5", "7.25", "-2.25", 0},
      {"+", "99999999999999999999999999999999999999", "1",
       "100000000000000000000000000000000000000", 0},
      {"/", "1", "0", "", 5},
      {"%", "1", "0", "", 5},
      {"*", "99999999999999999999", "99999999999999999999", "", 73},
  };
  for (auto& c : cases) {
    Cells t;
    t.v = {num(c.a), num(c.b), cell()};
    // Arguments and result sit in one vector: the entry reads the cells from data() on and writes
    // to the one after them.
    int err = raised([&] { op(c.sym)(t.v.data(), &t.v[2]); });
    EXPECT_EQ(err, c.err) << c.a << " " << c.sym << " " << c.b;
    if (!c.err) {
      EXPECT_EQ(text(t.v[2]), c.expect) << c.a << " " << c.sym << " " << c.b;
    }
  }
  Cells m;
  m.v = {max_magnitude(), num("1"), cell()};
  EXPECT_EQ(raised([&] { op("+")(m.v.data(), &m.v[2]); }), 73);
  // The result is written with its overflow flag before the error is raised, so the cell can still
  // be inspected.
  EXPECT_TRUE(static_cast<const uint8_t*>(var_bytes(&m.v[2]))[0] & DEC_OVERFLOW);

  Cells t;
  t.v = {num("2.50"), num("1"), cell()};
  op("+")(t.v.data(), &t.v[2]);
  // 3.50 is stored as the magnitude 350 with scale 2. 350 needs two bytes, and the leading byte
  // makes three; the trailing zero goes only when the value is printed.
  EXPECT_EQ(var_len(&t.v[2]), 3u);
  EXPECT_EQ(scale(t.v[2]), 2);

  // An absent operand gives an absent result that keeps its buffer.
  t.v[1] = absent();
  // The buffer is planted by hand, with cap set to its real size, so the test can tell an entry
  // that only marks the result absent from one that frees or replaces its buffer.
  char* buf = t.v[2].buf = static_cast<char*>(mc_alloc(curr_mem(), 32));
  t.v[2].cap = 32;
  op("*")(t.v.data(), &t.v[2]);
  EXPECT_FALSE(var_present(&t.v[2]));
  EXPECT_EQ(t.v[2].buf, buf);
}

// Operands held in their cells take a shorter road through +, - and *: the
// result's bytes must be those of the Decimal routine, whatever the scales,
// signs and magnitudes (up to 2^56 - 1, products and aligned sums past 64
// bits, scale gaps on both sides of 19).
TEST(NumericType, InlineOperandsGiveTheDecimalRoutinesBytes) {
  // 72057594037927935 is 2^56 - 1, the largest magnitude held inside a cell. The tiny values have
  // scales 19, 20 and 23: 10^19 still fits in 64 bits and 10^20 does not, so aligning a whole
  // number with them falls on both sides of that limit.
  const std::string values[] = {"0",    "-0.00", "1",   "-1",  "0.05", "2.5",  "-7.25", "72057594037927935",
                                "-72057594037927935", "720575940379.27935", "0.0000000000000000001",
                                "0.00000000000000000001", "99999999.99", "0.00000000000000000000001"};
  using BinFn = int (*)(const uint8_t*, int, const uint8_t*, int, uint8_t*);
  struct {
    const char* sym;
    BinFn fn;
  } ops[] = {{"+", numeric_add}, {"-", numeric_sub}, {"*", numeric_mul}};
  for (const std::string& at : values) {
    for (const std::string& bt : values) {
      Cells t;
      // One result cell serves the three operators, so a short result may follow one that needed a
      // buffer, and the outline flag has to be right each time.
      t.v = {num(at), num(bt), cell()};
      for (auto& o : ops) {
        op(o.sym)(t.v.data(), &t.v[2]);
        uint8_t r[DEC_MAX_LEN];
        o.fn(static_cast<const uint8_t*>(var_bytes(&t.v[0])), static_cast<int>(var_len(&t.v[0])),
             static_cast<const uint8_t*>(var_bytes(&t.v[1])), static_cast<int>(var_len(&t.v[1])), r);
        std::string label = at + " " + o.sym + " " + bt;
        // The routine fills a full-length value while the cell holds a trimmed one, so its length
        // is trimmed before the bytes are compared.
        ASSERT_EQ(var_len(&t.v[2]), static_cast<uint32_t>(numeric_trim_len(r))) << label;
        EXPECT_EQ(memcmp(var_bytes(&t.v[2]), r, var_len(&t.v[2])), 0) << label;
        EXPECT_EQ((t.v[2].len & VAR_OUTLINE) != 0, var_len(&t.v[2]) > VAR_INLINE_MAX) << label;
      }
    }
  }
}

// The length is one leading byte plus the magnitude's bytes: 255 takes 1 + 1, 256 takes 1 + 2,
// 2^56 - 1 takes 1 + 7 and still fits, and 2^56 takes 1 + 8 and moves to a buffer. Zero keeps one
// magnitude byte.
TEST(NumericType, CellsAreInlineUpTo56BitMagnitudes) {
  struct {
    std::string v;
    uint32_t len;
    bool outline;
  } cases[] = {{"255", 2, false}, {"256", 3, false}, {"72057594037927935", 8, false},
               {"72057594037927936", 9, true}, {"0", 2, false}};
  for (auto& c : cases) {
    QVVar v = num(c.v);
    EXPECT_EQ(var_len(&v), c.len) << c.v;
    EXPECT_EQ((v.len & VAR_OUTLINE) != 0, c.outline) << c.v;
    EXPECT_EQ(text(v), c.v);
    var_release(&v);
  }
}

TEST(NumericType, NegatedZeroComparesAsZero) {
  Cells t;
  t.v = {num("0"), cell(), cell()};
  op("-", true)(t.v.data(), &t.v[1]);
  // Negation sets the sign bit even on zero, so printing and comparing must each treat a signed
  // zero as plain zero.
  EXPECT_TRUE(static_cast<const uint8_t*>(var_bytes(&t.v[1]))[0] & DEC_SIGN);
  EXPECT_EQ(text(t.v[1]), "0");
  // These are copies of cells that t still owns, so the array is not released.
  QVVar args[2] = {t.v[1], t.v[0]};
  op("=")(args, &t.v[2]);
  EXPECT_EQ(t.v[2].data.bytes[0], 1);

  QVVar cmp_args[2] = {num("5"), absent()};
  op("<")(cmp_args, &t.v[2]);
  // A comparison with an absent operand gives a present cell holding BOOL_UNKNOWN, unlike
  // arithmetic, whose result is absent.
  EXPECT_TRUE(var_present(&t.v[2]));
  EXPECT_EQ(t.v[2].data.bytes[0], BOOL_UNKNOWN);
  var_release(&cmp_args[0]);
}

TEST(NumericType, BetweenBoundsAndUnknown) {
  struct {
    const char* name;
    std::string v, lo, hi;
    int expect;  // 0, 1, or 0xFF unknown
  } cases[] = {
      {"BETWEEN00", "5", "5", "10", 0},  {"BETWEEN10", "5", "5", "10", 1},
      {"BETWEEN01", "10", "5", "10", 1}, {"BETWEEN00", "10", "5", "10", 0},
      {"BETWEEN11", "5", "", "10", 0xFF}, {"BETWEEN11", "7.50", "7.5", "7.500", 1},
  };
  for (auto& c : cases) {
    Cells t;
    t.v = {num(c.v), c.lo.empty() ? absent() : num(c.lo), num(c.hi), cell()};
    method(c.name, 3)(t.v.data(), &t.v[3]);
    EXPECT_EQ(t.v[3].data.bytes[0], c.expect) << c.name << "(" << c.v << ", " << c.lo << ", " << c.hi << ")";
  }
}

// Results keep the argument's scale even when the fraction is gone: ROUND of 2.5 is 3.0 with scale
// 1, which prints as "3". Halves round away from zero, so -2.5 gives -3.
TEST(NumericType, FunctionsKeepScaleAndSign) {
  struct {
    const char* name;
    std::vector<std::string> args;  // "NULL" for an absent argument
    std::string expect;             // text, or the exact digits for scale checks
    int expect_scale;
  } cases[] = {
      {"ROUND", {"2.5"}, "3", 1},
      {"ROUND", {"-2.5"}, "-3", 1},
      {"FLOOR", {"-1.49"}, "-2", 2},
      {"CEIL", {"-1.5"}, "-1", 1},
      {"TRUNC", {"-0.4"}, "0", 1},
      {"ABS", {"-2.50"}, "2.5", 2},
      {"TO_CHAR", {"123.450"}, "", -1},
      {"MOD", {"-10", "3"}, "-1", 0},
  };
  for (auto& c : cases) {
    Cells t;
    for (auto& a : c.args) t.v.push_back(num(a));
    t.v.push_back(cell());
    // The pointers are taken only after the last push_back, because growing the vector moves its
    // cells.
    method(c.name, static_cast<int>(c.args.size()))(t.v.data(), &t.v.back());
    QVVar& r = t.v.back();
    // A negative scale marks TO_CHAR, whose result is characters and must not be decoded as a
    // NUMERIC.
    if (c.expect_scale < 0) {
      EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&r)), var_len(&r)), "123.45");
      continue;
    }
    EXPECT_EQ(text(r), c.expect) << c.name << "(" << c.args[0] << ")";
    EXPECT_EQ(scale(r), c.expect_scale) << c.name << "(" << c.args[0] << ")";
  }

  // ROUND and TRUNC with a digit count; an absent count gives an absent result.
  auto with_k = [](OpFn fn, const std::string& v, const QVVar& k) {
    Cells t;
    t.v = {num(v), k, cell()};
    fn(t.v.data(), &t.v[2]);
    std::string r = text(t.v[2]);
    t.v[1] = cell();  // k is a plain integer cell owned by the caller
    return r;
  };
  QVVar k = cell();
  // A negative count rounds to the left of the point: with -2, 1250 is 12.5 hundreds and becomes
  // 1300, while 1234.5 becomes 1200.
  var_set<int32_t>(&k, -2);
  EXPECT_EQ(with_k(method("ROUND", 2), "1250", k), "1300");
  EXPECT_EQ(with_k(method("ROUND", 2), "1234.5", k), "1200");
  var_set<int32_t>(&k, 2);
  EXPECT_EQ(with_k(method("TRUNC", 2), "1234.5678", k), "1234.56");
  EXPECT_EQ(with_k(method("ROUND", 2), "1234.5", absent()), "NULL");

  struct {
    std::string v;
    int32_t sign;
  } signs[] = {{"0.00", 0}, {"-0.5", -1}, {"3", 1}};
  for (auto& s : signs) {
    Cells t;
    t.v = {num(s.v), cell()};
    method("SIGN", 1)(t.v.data(), &t.v[1]);
    // SIGN returns a plain integer, so it is read from the cell directly and not through text().
    EXPECT_EQ(t.v[1].data.i4, s.sign) << s.v;
  }
}

TEST(NumericType, ToNumberFromText) {
  // The result cell belongs to the caller and is kept from call to call, so a value left over from
  // an earlier call would show up in the next check.
  auto to_number = [](const std::vector<std::string>& args, QVVar* result) {
    Cells t;
    for (auto& a : args) {
      QVVar c = cell();
      if (a != "NULL") var_write(&c, a.data(), static_cast<uint32_t>(a.size()));
      t.v.push_back(c);
    }
    return raised([&] {
      method("TO_NUMBER", static_cast<int>(args.size()), "CHAR")(t.v.data(), result);
    });
  };
  QVVar r = cell();
  EXPECT_EQ(to_number({" 12.5 "}, &r), 0);
  EXPECT_EQ(text(r), "12.5");
  EXPECT_EQ(to_number({"12.50"}, &r), 0);
  EXPECT_EQ(scale(r), 2);
  EXPECT_EQ(to_number({""}, &r), 0);
  EXPECT_FALSE(var_present(&r));
  // 71 stands for text that is no number and 73 for a number out of range: 1e38 needs 39 digits.
  EXPECT_EQ(to_number({"12a"}, &r), 71);
  EXPECT_EQ(to_number({"1e38"}, &r), 73);

  // With a format the text is read under it, never left over from the
  // previous row.
  EXPECT_EQ(to_number({"99", "99"}, &r), 0);
  EXPECT_EQ(to_number({"12", "99"}, &r), 0);
  EXPECT_EQ(text(r), "12");
  EXPECT_EQ(to_number({"NULL", "99"}, &r), 0);
  EXPECT_FALSE(var_present(&r));
  EXPECT_EQ(to_number({"1,234", "9,999"}, &r), 0);
  EXPECT_EQ(text(r), "1234");
  EXPECT_EQ(to_number({"1,234", "999"}, &r), 71);
  var_release(&r);
}

// Runs an aggregate over values ("NULL" absent) split into two partial
// states at `split`, merges them, and returns the result cell.
QVVar aggregate(const char* name, const std::vector<std::string>& values, size_t split) {
  const Aggre* ag = nullptr;
  for (int i = 0; i < num_aggr_count; i++)
    if (strcmp(num_aggrs[i].name, name) == 0) ag = &num_aggrs[i];
  EXPECT_NE(ag, nullptr);
  // Both states start zeroed and aligned to eight bytes, at the largest state size, so one
  // function can serve each aggregate in the table.
  alignas(8) uint8_t s1[AGG_STATE_MAX] = {}, s2[AGG_STATE_MAX] = {};
  ag->ini(s1);
  ag->ini(s2);
  for (size_t i = 0; i < values.size(); i++) {
    QVVar v = values[i] == "NULL" ? absent() : num(values[i]);
    // A split of 0 sends the values to s2, so s1 is merged while still fresh; a split at or past
    // the end leaves s2 empty instead.
    ag->accumulate(i < split ? s1 : s2, &v);
    // The value is released straight after it is accumulated, so a state must keep its own copy,
    // notably for MAX and MIN over values that live in a buffer.
    var_release(&v);
  }
  ag->merge(s1, s2);
  // Only s1 is finished and read, as the merge has brought s2 into it.
  ag->final(s1);
  QVVar out = cell();
  ag->result(s1, &out);
  return out;
}

// 300 times 72057594037927935 is 21617278211378380500, above 2^64, so the sum must widen on its
// way. MAX over 1.0 and 1.00 expects scale 1: on a tie the first value stays.
TEST(NumericType, AggregatesWithPartialStates) {
  struct {
    const char* name;
    std::vector<std::string> values;
    size_t split;
    std::string expect;
    int expect_scale;
  } cases[] = {
      {"SUM", {"1.5", "2.25"}, 1, "3.75", 2},
      {"SUM", {"1.5", "NULL", "2.25", "-4"}, 4, "-0.25", 2},
      {"SUM", {}, 0, "NULL", -1},
      {"SUM", {"NULL", "NULL"}, 1, "NULL", -1},
      {"AVG", {"1", "2"}, 1, "1.5", 6},
      {"AVG", {"1", "2"}, 0, "1.5", 6},
      {"AVG", {"1.00", "2.00", "4.00"}, 2, "2.3333333", 7},
      {"AVG", {"NULL"}, 1, "NULL", -1},
      {"MAX", {"1.0", "1.00"}, 2, "1", 1},
      {"MAX", {"-3", "NULL", "72057594037927936", "5"}, 2, "72057594037927936", 0},
      {"MIN", {"72057594037927936", "0.5"}, 1, "0.5", 1},
      {"MIN", {"0.5", "72057594037927936"}, 1, "0.5", 1},
      {"MIN", {"-72057594037927936", "-0.5", "3"}, 1, "-72057594037927936", 0},
      // Sums of inline values: past 64 bits, through a sign change and a
      // negated zero, with a scale that differs from the first value's.
      {"SUM", std::vector<std::string>(300, "72057594037927935"), 150, "21617278211378380500", 0},
      {"SUM", {"0.05", "-0.05", "0.10", "-0.20", "-0.30"}, 5, "-0.4", 2},
      {"SUM", {"-1.5", "-2.25", "3.125"}, 3, "-0.625", 3},
      {"AVG", {"-0.50", "-0.25", "0.05"}, 3, "-0.2333333", 7},
  };
  for (auto& c : cases) {
    QVVar out = aggregate(c.name, c.values, c.split);
    std::string label = std::string(c.name) + " split " + std::to_string(c.split);
    EXPECT_EQ(text(out), c.expect) << label;
    // Cases with an absent result carry -1, as there is no scale byte to read.
    if (c.expect_scale >= 0) {
      EXPECT_EQ(scale(out), c.expect_scale) << label;
    }
    var_release(&out);
  }
  // A sum beyond 128 bits raises 73.
  const std::string big = "200000000000000000000000000000000000000";
  EXPECT_EQ(raised([&] { QVVar o = aggregate("SUM", {big, big}, 2); var_release(&o); }), 73);
  EXPECT_EQ(raised([&] { QVVar o = aggregate("AVG", {big, big}, 1); var_release(&o); }), 73);
}

TEST(NumericType, ConversionsIntoNumeric) {
  // The parameter packs the precision into the upper 16 bits and the scale into the lower: (10 <<
  // 16) | 2 means ten digits, two of them after the point. -1 means no limit.
  const int p10_2 = (10 << 16) | 2, p5_2 = (5 << 16) | 2, p10_1 = (10 << 16) | 1;
  // conv releases the source it is given, so a cell that owns a buffer can be passed once only.
  // The double d is passed twice, which works because it owns none.
  auto conv = [](ConvFn fn, QVVar src, int param, std::string* out) {
    QVVar dst = cell();
    int err = raised([&] { fn(&src, param, &dst); });
    *out = text(dst);
    var_release(&dst);
    var_release(&src);
    return err;
  };
  QVVar d = cell();
  var_set<double>(&d, 123.456);
  QVVar i = cell();
  var_set<int32_t>(&i, 12345);
  QVVar big = cell();
  var_set<int64_t>(&big, INT64_MIN);
  QVVar s = cell();
  var_write(&s, "123.456", 7);
  std::string out;
  EXPECT_EQ(conv(r8_to_num, d, -1, &out), 0);
  EXPECT_EQ(out, "123.456");
  // Surplus fraction digits are cut, not rounded: 123.456 becomes 123.45, not 123.46.
  EXPECT_EQ(conv(r8_to_num, d, p10_2, &out), 0);
  EXPECT_EQ(out, "123.45");
  EXPECT_EQ(conv(str_to_n, s, p5_2, &out), 0);
  EXPECT_EQ(out, "123.45");
  // Five digits with two after the point leave three for the whole part, and 12345 needs five.
  EXPECT_EQ(conv(i4_to_num, i, p5_2, &out), 73);
  // The magnitude of INT64_MIN is 2^63, one more than the largest int64_t, so it cannot be had by
  // negating in the signed type.
  EXPECT_EQ(conv(i8_to_num, big, -1, &out), 0);
  EXPECT_EQ(out, "-9223372036854775808");
  EXPECT_EQ(conv(num_to_n, num("1.29"), p10_1, &out), 0);
  EXPECT_EQ(out, "1.2");
  EXPECT_EQ(conv(num_to_n, num("99999999999999999999999999999999999999"), (38 << 16) | 2, &out), 73);
  // dst was never written because the conversion raised, so it still reads as absent.
  EXPECT_EQ(out, "NULL");
  QVVar bad = cell();
  var_write(&bad, "1x", 2);
  EXPECT_EQ(conv(str_to_n, bad, -1, &out), 71);
  EXPECT_EQ(conv(r4_to_num, absent(), -1, &out), 0);
  EXPECT_EQ(out, "NULL");
}


TEST(NumericType, WireFormIsText) {
  cells::Wire cap;
  QVVar one = num("1.00"), neg = num("-123.450"), none = absent();
  numeric_output(&one, cap.conn());
  numeric_output(&neg, cap.conn());
  numeric_output(&none, cap.conn());
  // Each value is a four-byte length, high byte first, and then its text; an absent one has length
  // 0 and no text. That makes 5 + 11 + 4 = 20 bytes, a size given explicitly because the literal
  // contains zero bytes.
  EXPECT_EQ(cap.sent(), std::string("\0\0\0\1" "1" "\0\0\0\7" "-123.45" "\0\0\0\0", 20));
  var_release(&one);
  var_release(&neg);
  TType* t = make_type_numeric();
  EXPECT_EQ(t->type_id, TYPE_NUMERIC);
  EXPECT_EQ(t->fixed_len, 9);
  EXPECT_STREQ(t->name, "NUMERIC");
}

TEST(NumericType, RangeComparatorsAgainstIntegersAndFloats) {
  QVVar tenth = num("0.1"), five = num("5");
  const void* a = var_bytes(&tenth);
  int alen = static_cast<int>(var_len(&tenth));
  double d = 0.1;
  float f = 0.1f;
  EXPECT_EQ(w_numeric_cmp_r_op(a, alen, &d, 8), 0);
  // The length argument tells a float from a double. 0.1f widened to a double is not 0.1, yet it
  // must compare equal to the decimal 0.1.
  EXPECT_EQ(w_numeric_cmp_r_op(a, alen, &f, 4), 0);
  double inf = 1.0 / 0.0;
  EXPECT_EQ(w_numeric_cmp_r_op(a, alen, &inf, 8), -1);
  // With the operands swapped the sign of the result turns too, so infinity stays above the number
  // in both directions.
  EXPECT_EQ(w_r_cmp_numeric_op(&inf, 8, a, alen), 1);
  int16_t s = 6;
  int8_t b = 5;
  int64_t l = -1;
  const void* fb = var_bytes(&five);
  int flen = static_cast<int>(var_len(&five));
  // The byte length selects the integer's width, so 2, 1 and 8 here must match the variables
  // pointed to.
  EXPECT_EQ(w_numeric_cmp_int_op(fb, flen, &s, 2), -1);
  EXPECT_EQ(w_numeric_cmp_int_op(fb, flen, &b, 1), 0);
  EXPECT_EQ(w_int_cmp_numeric_op(&l, 8, fb, flen), -1);
  // A null left operand sorts after a present value in both comparators, whichever side holds the
  // NUMERIC.
  EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, &s, 2), 1);
  EXPECT_EQ(w_int_cmp_numeric_op(nullptr, 2, fb, flen), 1);
  var_release(&tenth);
  var_release(&five);
}

}  // namespace
