// The conversion table: which pairs have a converter, values carried through
// it and back, implicit-conversion scores, the ALTER check, and the common
// type of two types, of a list and with lengths.
#include <gtest/gtest.h>

#include <string>

#include "server/list.h"
#include "tests/support/cells.h"
#include "types/boolean.h"
#include "types/char_type.h"
#include "types/conv_table.h"
#include "types/geometry.h"
#include "types/guid.h"
#include "types/interval.h"
#include "types/interval_conv.h"
#include "types/temporal.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/lob.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/rowid.h"

using namespace cells;

namespace {

// The cross-pair and round-trip tests run over every pairing of this list, so a type added here
// needs a routine to and from each other member. CLOB and BLOB are built in SetUp but stay out, as
// no converter joins them.
constexpr int32_t kBuilt[] = {TYPE_TINYINT, TYPE_SMALLINT, TYPE_INTEGER, TYPE_BIGINT,
                              TYPE_NUMERIC, TYPE_FLOAT,    TYPE_DOUBLE,  TYPE_CHAR};

// The descriptors the catalog registers at start-up: the built types with
// their routines, the others as bare stand-ins.
class ConvTable : public ::testing::Test {
 protected:
  // sys_dtypes is shared by the whole process, so its old slots are copied out before the first
  // write and TearDown puts them back. Slots not filled here keep what they held. The conversion
  // map is set up last, when the descriptors are in place.
  void SetUp() override {
    std::copy(std::begin(sys_dtypes), std::end(sys_dtypes), saved_);
    // Being static, the descriptors are made in the first SetUp only; later tests install the same
    // pointers again.
    static TType* built[] = {make_type_tinyint(), make_type_smallint(), make_type_integer(),
                             make_type_bigint(),  make_type_numeric(),  make_type_float(),
                             make_type_double(),  make_type_char(),     make_type_clob(),
                             make_type_blob()};
    static TType* others[] = {
        make_builtin_type(TYPE_NULL, "NULL", 0, nullptr, nullptr),
        make_builtin_type(TYPE_BOOL, "BOOLEAN", 1, nullptr, nullptr),
        make_builtin_type(TYPE_DATE, "DATE", 4, nullptr, nullptr),
        make_builtin_type(TYPE_TIME, "TIME", 4, nullptr, nullptr),
        make_builtin_type(TYPE_BINARY, "BINARY", -1, nullptr, nullptr),
        make_builtin_type(TYPE_GEOMETRY, "GEOMETRY", -1, nullptr, nullptr),
        make_builtin_type(TYPE_POLYLINE, "POLYLINE", -1, nullptr, nullptr),
        make_builtin_type(TYPE_POLYGON, "POLYGON", -1, nullptr, nullptr)};
    for (TType* t : built) sys_dtypes[t->type_id] = t;
    for (TType* t : others) sys_dtypes[t->type_id] = t;
    init_converts_map();
  }
  void TearDown() override { std::copy(std::begin(saved_), std::end(saved_), sys_dtypes); }

  // The id indexes the table unchecked, so a caller with a doubtful id asks sys_type_by_id first,
  // as CanConvertByIdAndDescriptor does.
  static TType* t(int32_t id) { return sys_dtypes[id]; }
  // Some types in the tables, such as the intervals, are not registered by SetUp; an empty slot
  // gives "id N" instead of a null dereference in a trace.
  static std::string name(int32_t id) {
    return sys_dtypes[id] ? sys_dtypes[id]->name : "id " + std::to_string(id);
  }

 private:
  TType* saved_[SYS_DTYPE_SLOTS];
};

// Function pointers are compared, not results, so a pair wired to the wrong routine is caught even
// where both routines would give the same value.
TEST_F(ConvTable, PairsMapToTheirConverterOrToNone) {
  struct Case {
    int32_t from, to;
    ConvFn fn;  // null: no entry
  } cases[] = {
      {TYPE_INTEGER, TYPE_SMALLINT, i4_to_i2}, {TYPE_SMALLINT, TYPE_INTEGER, i2_to_i4},
      {TYPE_INTEGER, TYPE_TINYINT, i4_to_i1},  {TYPE_BIGINT, TYPE_NUMERIC, i8_to_num},
      {TYPE_NUMERIC, TYPE_TINYINT, num_to_i1}, {TYPE_NUMERIC, TYPE_BIGINT, num_to_i8},
      {TYPE_NUMERIC, TYPE_FLOAT, num_to_r4},   {TYPE_NUMERIC, TYPE_CHAR, num_to_str},
      {TYPE_NUMERIC, TYPE_NUMERIC, num_to_n},  {TYPE_CHAR, TYPE_CHAR, str_to_str},
      {TYPE_CHAR, TYPE_NUMERIC, str_to_n},     {TYPE_CHAR, TYPE_DOUBLE, str_to_r8},
      {TYPE_FLOAT, TYPE_DOUBLE, r4_to_r8},     {TYPE_DOUBLE, TYPE_FLOAT, r8_to_r4},
      {TYPE_BINARY, TYPE_SMALLINT, bin_to_i2}, {TYPE_BINARY, TYPE_CHAR, bin_to_str},
      {TYPE_DATE, TYPE_CHAR, date_to_str},     {TYPE_CHAR, TYPE_CLOB, str2clob},
      {TYPE_CLOB, TYPE_CHAR, clob2str},        {TYPE_BLOB, TYPE_BINARY, lob2bin},
      {TYPE_TINYINT, TYPE_BOOL, i1_to_bool},   {TYPE_CHAR, TYPE_GUID, str2guid},
      {TYPE_BINARY, TYPE_GUID, bin_to_guid},   {TYPE_CHAR, TYPE_ROWID, str_to_rowid},
      // Never converted by routine: same type without a length, or no pair.
      {TYPE_INTEGER, TYPE_INTEGER, nullptr},   {TYPE_BIGINT, TYPE_BOOL, nullptr},
      {TYPE_BINARY, TYPE_TINYINT, nullptr},    {TYPE_DATE, TYPE_TIME, nullptr},
      {TYPE_NULL, TYPE_INTEGER, nullptr},      {TYPE_INTERVAL_Y, TYPE_INTERVAL_Y, nullptr},
      {TYPE_INTERVAL_D2S, TYPE_INTERVAL_D, nullptr}, {TYPE_INTERVAL_MON, TYPE_INTERVAL_D, nullptr},
      // The geometric rows: text to POINT, checked bytes to the variable kinds.
      {TYPE_CHAR, TYPE_POINT, str_to_p},       {TYPE_BINARY, TYPE_GEOMETRY, bin2geom},
      {TYPE_BINARY, TYPE_POLYGON, bin2geom},   {TYPE_POINT, TYPE_CHAR, nullptr},
      // Temporal and interval rows.
      {TYPE_CHAR, TYPE_DATE, str_to_date},     {TYPE_CHAR, TYPE_TIMEZ, str_to_timez},
      {TYPE_DATE, TYPE_DATETIME, date_to_dt},  {TYPE_INTERVAL_D2M, TYPE_INTERVAL_M2S, tlmi_to_tlms},
      {TYPE_INTERVAL_D2H, TYPE_INTERVAL_D2M, tldh_to_tldm}, {TYPE_CHAR, TYPE_INTERVAL_S, str_to_tls},
  };
  for (const Case& c : cases) {
    const ConvEntry* e = convertor_tab[c.from][c.to];
    SCOPED_TRACE(name(c.from) + " -> " + name(c.to));
    if (!c.fn) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    // A missing entry ends the test here, as the checks below dereference it.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fn, c.fn);
    // An entry repeats its own pair; the two checks catch one stored under the wrong row or
    // column.
    EXPECT_EQ(e->from, c.from);
    EXPECT_EQ(e->to, c.to);
  }
  // Among the built types every cross pair has a routine; of the same-type
  // pairs only those that apply a length.
  for (int32_t a : kBuilt)
    for (int32_t b : kBuilt) {
      // Of the 64 pairs, 58 must have a routine. The other six are same-type pairs like INTEGER to
      // INTEGER, while NUMERIC and CHAR need one to apply a new precision or length.
      bool want = a != b || a == TYPE_NUMERIC || a == TYPE_CHAR;
      EXPECT_EQ(convertor_tab[a][b] != nullptr, want) << name(a) << " -> " << name(b);
    }
}

TEST_F(ConvTable, CanConvertByIdAndDescriptor) {
  // NULL converts to everything; nothing but NULL converts to NULL.
  for (int32_t id = 1; id <= CONV_MAX_ID; ++id) {
    EXPECT_TRUE(can_convert(TYPE_NULL, -1, id, -1)) << id;
    EXPECT_EQ(can_convert(id, -1, TYPE_NULL, -1), id == TYPE_NULL) << id;
    // A type converts to itself even where the table has no entry, so a null entry alone does not
    // mean that a conversion is refused.
    EXPECT_TRUE(can_convert(id, -1, id, -1)) << id;
  }
  // The geometric pairs go one way: POLYLINE passes as GEOMETRY but GEOMETRY not as POLYLINE. Ids
  // 0, 47, -3 and 2000 name no usable type and must give false instead of reading outside the
  // table.
  struct Case {
    int32_t from, to;
    bool want;
  } cases[] = {
      {TYPE_INTEGER, TYPE_DOUBLE, true},   {TYPE_CHAR, TYPE_BIGINT, true},
      {TYPE_POLYLINE, TYPE_GEOMETRY, true}, {TYPE_GEOMETRY, TYPE_POLYLINE, false},
      {TYPE_CLOB, TYPE_BLOB, true},        {TYPE_POLYGON, TYPE_BLOB, true},
      {TYPE_BLOB, TYPE_CLOB, false},       {TYPE_DATE, TYPE_TIME, false},
      {TYPE_INTEGER, TYPE_BOOL, true},     {TYPE_INTEGER, 0, false},
      {0, TYPE_INTEGER, false},            {TYPE_INTEGER, 47, false},
      {-3, TYPE_CHAR, false},              {TYPE_CHAR, 2000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_convert(c.from, -1, c.to, -1), c.want) << name(c.from) << " -> " << name(c.to);
    // The descriptor form can be asked only when both ids have a descriptor. The test also keeps
    // t() from indexing with -3 or 2000.
    if (sys_type_by_id(c.from) && sys_type_by_id(c.to)) {
      EXPECT_EQ(can_convert(t(c.from), t(c.to)), c.want) << name(c.from) << " -> " << name(c.to);
    }
  }
  EXPECT_FALSE(can_convert(nullptr, t(TYPE_INTEGER)));
  EXPECT_FALSE(can_convert(t(TYPE_INTEGER), nullptr));
}

// Every pair of built types that holds a value carries it there and back
// unchanged; the values tell the integer widths apart.
TEST_F(ConvTable, ValuesRoundTripBetweenBuiltTypes) {
  struct Case {
    const char* text;
    // Compared by id in holds(), which depends on the integer type ids rising with their width
    // from TINYINT to BIGINT.
    int32_t narrowest_int;  // 0: no integer type holds it
    // FLOAT has 24 significant bits, so 5000000001, an odd number of 33 bits, would come back
    // changed.
    bool in_float;          // FLOAT holds it exactly
  } values[] = {{"0", TYPE_TINYINT, true},      {"-7", TYPE_TINYINT, true},
                {"127", TYPE_TINYINT, true},    {"1000", TYPE_SMALLINT, true},
                {"-40000", TYPE_INTEGER, true}, {"5000000001", TYPE_BIGINT, false},
                {"12.5", 0, true},              {"-0.25", 0, true}};
  for (const Case& v : values) {
    // Decides which types take part for a value. "1000" skips TINYINT, and "12.5" with a
    // narrowest_int of 0 skips all four integer types; NUMERIC, DOUBLE and CHAR take part for each
    // value.
    auto holds = [&](int32_t id) {
      if (id == TYPE_FLOAT) return v.in_float;
      bool integer = id >= TYPE_TINYINT && id <= TYPE_BIGINT;
      return !integer || (v.narrowest_int != 0 && id >= v.narrowest_int);
    };
    for (int32_t a : kBuilt) {
      if (!holds(a)) continue;
      // Every value starts as text, so the table's own CHAR row produces the first cell of type a.
      QVVar src = text(v.text), orig{};
      ASSERT_TRUE(convert_data(&src, TYPE_CHAR, &orig, a, -1));
      for (int32_t b : kBuilt) {
        if (!holds(b)) continue;
        QVVar there{}, back{};
        ASSERT_TRUE(convert_data(&orig, a, &there, b, -1));
        ASSERT_TRUE(convert_data(&there, b, &back, a, -1));
        const TType* ta = t(a);
        // Equality is judged by the compare routine of the starting type, where 0 means equal, and
        // not by the bytes of the cells.
        EXPECT_EQ(ta->compare(var_bytes(&orig), var_len(&orig), var_bytes(&back), var_len(&back)), 0)
            << v.text << ": " << name(a) << " -> " << name(b) << " -> " << name(a);
        var_release(&there);
        var_release(&back);
      }
      var_release(&src);
      var_release(&orig);
    }
  }
}

TEST_F(ConvTable, ConvertDataRaisesMovesOrRefuses) {
  // Converters raise their own errors through the table.
  QVVar big = text("300"), num{}, out{};
  ASSERT_TRUE(convert_data(&big, TYPE_CHAR, &num, TYPE_NUMERIC, -1));
  // 300 is a valid NUMERIC but lies above the TINYINT limit of 127, so the error comes from the
  // second step. Out of range raises 73; text that is no number raises 71.
  EXPECT_EQ(raised([&] { convert_data(&num, TYPE_NUMERIC, &out, TYPE_TINYINT, -1); }), 73);
  QVVar abc = text("abc");
  EXPECT_EQ(raised([&] { convert_data(&abc, TYPE_CHAR, &out, TYPE_INTEGER, -1); }), 71);
  QVVar bin2 = text("\x01\x02"), bin3 = text("\x01\x02\x03"), bin4 = text("\x01\x02\x03\x04");
  ASSERT_TRUE(convert_data(&bin2, TYPE_BINARY, &out, TYPE_SMALLINT, -1));
  // The first byte is the lowest: 01 02 reads as 0x0201. The length has to suit the target as
  // well, so three bytes for a four-byte INTEGER raise 71 below.
  EXPECT_EQ(get<int16_t>(out), 0x0201);
  ASSERT_TRUE(convert_data(&bin4, TYPE_BINARY, &out, TYPE_INTEGER, -1));
  EXPECT_EQ(get<int32_t>(out), 0x04030201);
  EXPECT_EQ(raised([&] { convert_data(&bin3, TYPE_BINARY, &out, TYPE_INTEGER, -1); }), 71);

  // A same-type entry applies the target precision and scale.
  QVVar frac = text("12.345"), n{}, scaled{};
  ASSERT_TRUE(convert_data(&frac, TYPE_CHAR, &n, TYPE_NUMERIC, -1));
  // Scale 2 drops the last digit, so 12.345 becomes 12.34 and is not rounded up to 12.35.
  ASSERT_TRUE(convert_data(&n, TYPE_NUMERIC, &scaled, TYPE_NUMERIC, make_prec_scale(10, 2)));
  QVVar shown{};
  ASSERT_TRUE(convert_data(&scaled, TYPE_NUMERIC, &shown, TYPE_CHAR, -1));
  EXPECT_EQ(str(shown), "12.34");

  // Without an entry the same type, or a derived source, moves the cell.
  QVVar long_text = text("a text longer than a cell"), moved{};
  // Remembered before the call to prove that the buffer itself changes hands. The source must then
  // give up its pointer, or the releases at the end would free one buffer twice.
  char* buf = long_text.buf;
  ASSERT_TRUE(convert_data(&long_text, TYPE_POLYLINE, &moved, TYPE_GEOMETRY, -1));
  EXPECT_EQ(moved.buf, buf);
  EXPECT_EQ(long_text.buf, nullptr);
  EXPECT_EQ(str(moved), "a text longer than a cell");
  QVVar i = of<int32_t>(9), j{};
  ASSERT_TRUE(convert_data(&i, TYPE_INTEGER, &j, TYPE_INTEGER, -1));
  EXPECT_EQ(get<int32_t>(j), 9);

  // Text into a large object and back.
  QVVar words = text("large object text"), lob{}, again{};
  ASSERT_TRUE(convert_data(&words, TYPE_CHAR, &lob, TYPE_CLOB, -1));
  ASSERT_TRUE(convert_data(&lob, TYPE_CLOB, &again, TYPE_CHAR, -1));
  EXPECT_EQ(str(again), "large object text");

  // A NULL value converts to an absent value of any type.
  QVVar null_cell{}, target = of<int32_t>(5);
  // The target held 5 before; the conversion succeeds and must wipe that old value, so success
  // does not imply that a value is present.
  ASSERT_TRUE(convert_data(&null_cell, TYPE_NULL, &target, TYPE_INTEGER, -1));
  EXPECT_FALSE(var_present(&target));

  // No conversion: false, both cells untouched.
  QVVar d = of<int32_t>(100), tm = of<int32_t>(7);
  EXPECT_FALSE(convert_data(&d, TYPE_DATE, &tm, TYPE_TIME, -1));
  // An id beyond the table is refused like an unknown pair, by returning false and not by raising.
  EXPECT_FALSE(convert_data(&d, 2000, &tm, TYPE_TIME, -1));
  EXPECT_EQ(get<int32_t>(d), 100);
  EXPECT_EQ(get<int32_t>(tm), 7);

  // Lists the cells that may own a buffer. The plain int32_t cells made by of() or moved from one
  // are left out.
  for (QVVar* c : {&big, &num, &out, &abc, &bin2, &bin3, &bin4, &frac, &n, &scaled, &shown, &long_text, &moved,
                  &words, &lob, &again})
    var_release(c);
}

TEST_F(ConvTable, ImplicitConversionScores) {
  // 25 is the score of an exact match, and lower scores are worse. Text to a number scores above
  // it, 28 for TINYINT up to 34 for DOUBLE, so that among several candidates the wider type wins.
  struct Case {
    int32_t from, to;
    int score;  // 0: refused
  } cases[] = {
      // Text prefers the larger numeric type: DOUBLE over INTEGER.
      {TYPE_CHAR, TYPE_DOUBLE, 34},     {TYPE_CHAR, TYPE_INTEGER, 30},   {TYPE_CHAR, TYPE_TINYINT, 28},
      {TYPE_TINYINT, TYPE_SMALLINT, 24}, {TYPE_INTEGER, TYPE_BIGINT, 24}, {TYPE_INTEGER, TYPE_FLOAT, 24},
      {TYPE_INTEGER, TYPE_TINYINT, 19}, {TYPE_BIGINT, TYPE_NUMERIC, 25}, {TYPE_NUMERIC, TYPE_INTEGER, 19},
      {TYPE_FLOAT, TYPE_DOUBLE, 25},    {TYPE_DOUBLE, TYPE_NUMERIC, 24}, {TYPE_DOUBLE, TYPE_TINYINT, 15},
      {TYPE_INTEGER, TYPE_CHAR, 15},    {TYPE_NUMERIC, TYPE_CHAR, 15},   {TYPE_DATE, TYPE_CHAR, 15},
      {TYPE_BINARY, TYPE_SMALLINT, 25}, {TYPE_BINARY, TYPE_CHAR, 25},
      {TYPE_INTEGER, TYPE_INTEGER, 25}, {TYPE_NULL, TYPE_DATE, 25},
      {TYPE_INTEGER, TYPE_NULL, 0},     {TYPE_INTEGER, TYPE_BOOL, 25},   {TYPE_DATE, TYPE_TIME, 0},
      {TYPE_CHAR, TYPE_CLOB, 25},       {TYPE_CLOB, TYPE_CHAR, 22},      {TYPE_CLOB, TYPE_BINARY, 22},
      {TYPE_BLOB, TYPE_BINARY, 25},     {TYPE_BINARY, TYPE_BLOB, 25},
      {TYPE_CHAR, TYPE_BINARY, 25},
      // A line or an area stands for GEOMETRY in look-ups, never the reverse.
      {TYPE_POLYLINE, TYPE_GEOMETRY, 24}, {TYPE_GEOMETRY, TYPE_POLYLINE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_conver_core(t(c.from), t(c.to)), c.score) << name(c.from) << " -> " << name(c.to);
    // Preset to a value no row expects, so that a refused pair proves the penalty is written as 0
    // and not left alone.
    int penalty = 99;
    EXPECT_EQ(can_convert_imp(t(c.from), t(c.to), &penalty), c.score != 0);
    // The penalty is the distance below 25: INTEGER to TINYINT scores 19 and costs 6. It turns
    // negative for favoured pairs, as CHAR to DOUBLE with 34 gives -9, so callers must not take it
    // as unsigned.
    EXPECT_EQ(penalty, c.score ? 25 - c.score : 0);
  }
  // A prefix operator has no left operand on either side.
  EXPECT_EQ(get_conver_core(nullptr, nullptr), 25);
  // Null matches only null. One missing operand against a real type is refused, whichever side it
  // is on.
  EXPECT_EQ(get_conver_core(nullptr, t(TYPE_INTEGER)), 0);
  EXPECT_EQ(get_conver_core(t(TYPE_INTEGER), nullptr), 0);
}

// This check is stricter than can_convert: INTEGER to CHAR and CHAR to INTEGER have routines, yet
// both are refused here. The lengths count too, so one pair of types can give different answers.
TEST_F(ConvTable, AlterColumnTypeCheck) {
  // Stands for no length given. A length of 0 is treated alike in the rows below: CHAR with either
  // one into CHAR(10) gives 2.
  const int32_t none = -1;
  auto ps = make_prec_scale;
  struct Case {
    int32_t from, from_len, to, to_len;
    // 0 is a refusal, 1 goes with widening and 2 with possible loss: CHAR(10) to CHAR(20) gives 1
    // and the reverse 2. For NUMERIC the digits before the point count as well as the scale.
    // INTEGER needs ten of them, so NUMERIC(12,2) gives 1 and NUMERIC(8,0) gives 2; going from
    // (10,2) to (10,3) leaves seven instead of eight and gives 2.
    int want;
  } cases[] = {
      {TYPE_NUMERIC, ps(12, 2), TYPE_INTEGER, none, 0},   // scale not 0
      {TYPE_NUMERIC, ps(9, 0), TYPE_INTEGER, none, 1},
      {TYPE_NUMERIC, ps(10, 0), TYPE_INTEGER, none, 0},
      {TYPE_NUMERIC, ps(19, 0), TYPE_BIGINT, none, 1},
      {TYPE_NUMERIC, none, TYPE_INTEGER, none, 0},
      {TYPE_NUMERIC, 0, TYPE_INTEGER, none, 0},           // unspecified precision may not fit
      {TYPE_NUMERIC, ps(7, 2), TYPE_FLOAT, none, 1},
      {TYPE_NUMERIC, ps(17, 0), TYPE_DOUBLE, none, 2},
      {TYPE_NUMERIC, 0, TYPE_DOUBLE, none, 2},
      {TYPE_INTEGER, none, TYPE_NUMERIC, ps(8, 0), 2},
      {TYPE_INTEGER, none, TYPE_NUMERIC, ps(12, 2), 1},
      {TYPE_INTEGER, none, TYPE_NUMERIC, none, 1},
      {TYPE_TINYINT, none, TYPE_NUMERIC, ps(4, 2), 2},
      {TYPE_BIGINT, none, TYPE_NUMERIC, ps(20, 0), 1},
      {TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(12, 2), 1},
      {TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(10, 3), 2},
      {TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(12, 1), 2},
      {TYPE_NUMERIC, 0, TYPE_NUMERIC, ps(10, 2), 2},
      {TYPE_CHAR, 10, TYPE_CHAR, 20, 1},
      {TYPE_CHAR, 20, TYPE_CHAR, 10, 2},
      {TYPE_CHAR, none, TYPE_CHAR, 10, 2},                // unlimited into limited
      {TYPE_CHAR, 0, TYPE_CHAR, 10, 2},
      {TYPE_CHAR, 10, TYPE_CHAR, none, 1},
      {TYPE_SMALLINT, none, TYPE_TINYINT, none, 2},
      {TYPE_SMALLINT, none, TYPE_DOUBLE, none, 1},
      {TYPE_INTEGER, none, TYPE_FLOAT, none, 2},
      {TYPE_INTEGER, none, TYPE_BIGINT, none, 1},
      {TYPE_BIGINT, none, TYPE_DOUBLE, none, 2},
      {TYPE_FLOAT, none, TYPE_DOUBLE, none, 1},
      {TYPE_FLOAT, none, TYPE_NUMERIC, none, 2},
      {TYPE_DOUBLE, none, TYPE_FLOAT, none, 2},
      {TYPE_INTEGER, none, TYPE_CHAR, 20, 0},
      {TYPE_CHAR, 20, TYPE_INTEGER, none, 0},
      {TYPE_DATE, none, TYPE_TIME, none, 0},
      {TYPE_CHAR, 20, TYPE_CLOB, none, 1},
      {TYPE_CLOB, none, TYPE_BLOB, none, 0},              // no converter between them
      {TYPE_INTEGER, none, TYPE_INTEGER, none, 1},
      {TYPE_NULL, none, TYPE_INTEGER, none, 1},
      {TYPE_INTEGER, none, TYPE_NULL, none, 0},
      {TYPE_INTEGER, none, 47, none, 0},
      {0, none, TYPE_INTEGER, none, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(can_convert_alt(c.from, c.from_len, c.to, c.to_len), c.want)
        << name(c.from) << "(" << c.from_len << ") -> " << name(c.to) << "(" << c.to_len << ")";
}

TEST_F(ConvTable, CommonTypeOfTwoAndOfAList) {
  struct Case {
    int32_t a, b, want;  // 0: none
  } cases[] = {
      {TYPE_NUMERIC, TYPE_INTEGER, TYPE_NUMERIC}, {TYPE_CHAR, TYPE_INTEGER, TYPE_BIGINT},
      {TYPE_CHAR, TYPE_TINYINT, TYPE_BIGINT},     {TYPE_CHAR, TYPE_NUMERIC, TYPE_NUMERIC},
      {TYPE_CHAR, TYPE_DOUBLE, TYPE_DOUBLE},      {TYPE_CHAR, TYPE_NULL, TYPE_CHAR},
      {TYPE_DATE, TYPE_TIME, 0},                  {TYPE_POLYLINE, TYPE_POLYGON, TYPE_GEOMETRY},
      {TYPE_POLYLINE, TYPE_GEOMETRY, TYPE_GEOMETRY}, {TYPE_NULL, TYPE_DATE, TYPE_DATE},
      {TYPE_BOOL, TYPE_INTEGER, TYPE_BOOL},       {TYPE_BOOL, TYPE_BIGINT, 0},
      {TYPE_INTEGER, TYPE_DOUBLE, TYPE_DOUBLE},   {TYPE_SMALLINT, TYPE_BIGINT, TYPE_BIGINT},
      {TYPE_INTEGER, TYPE_DATE, 0},
  };
  for (const Case& c : cases) {
    // The common type must not depend on the order of the operands, so each row runs both ways.
    for (bool swap : {false, true}) {
      TType* x = t(swap ? c.b : c.a);
      TType* y = t(swap ? c.a : c.b);
      TType* got = get_common_type(x, y);
      EXPECT_EQ(got ? got->type_id : 0, c.want) << x->name << " with " << y->name;
    }
  }
  // A missing descriptor puts no demand on the result, and the other type comes back as it is.
  EXPECT_EQ(get_common_type(nullptr, t(TYPE_DATE)), t(TYPE_DATE));

  // The id form takes the other type for CHAR.
  EXPECT_EQ(get_common_type(TYPE_CHAR, TYPE_INTEGER), TYPE_INTEGER);
  EXPECT_EQ(get_common_type(TYPE_INTEGER, TYPE_CHAR), TYPE_INTEGER);
  EXPECT_EQ(get_common_type(TYPE_CHAR, TYPE_NULL), TYPE_CHAR);
  EXPECT_EQ(get_common_type(TYPE_POLYGON, TYPE_POLYLINE), TYPE_GEOMETRY);
  EXPECT_EQ(get_common_type(TYPE_DATE, TYPE_TIME), 0);

  // Lists fold pair by pair; every member must convert to the result.
  auto common_of = [&](std::initializer_list<int32_t> ids) {
    // The list is chained by hand on the stack: each cell holds a descriptor, and the head also
    // points to the last cell. There is room for four ids, and an empty list is passed as null.
    List cells[4]{};
    int n = 0;
    for (int32_t id : ids) {
      cells[n].datum.ptr = t(id);
      if (n) cells[n - 1].next = &cells[n];
      ++n;
    }
    if (n) cells[0].last = &cells[n - 1];
    // The cast gives the null a type, which the conditional and the choice among the overloads
    // need.
    TType* r = get_common_type(n ? &cells[0] : static_cast<List*>(nullptr));
    return r ? r->type_id : 0;
  };
  EXPECT_EQ(common_of({TYPE_INTEGER, TYPE_SMALLINT, TYPE_NUMERIC}), TYPE_NUMERIC);
  // CHAR with INTEGER first gives BIGINT, and the DOUBLE then takes over. The result is thus not
  // limited to what the first pair settled on.
  EXPECT_EQ(common_of({TYPE_CHAR, TYPE_INTEGER, TYPE_DOUBLE}), TYPE_DOUBLE);
  // The first two members agree on NUMERIC, but a single DATE leaves the whole list without a
  // common type.
  EXPECT_EQ(common_of({TYPE_INTEGER, TYPE_NUMERIC, TYPE_DATE}), 0);
  EXPECT_EQ(common_of({TYPE_DATE}), TYPE_DATE);
  EXPECT_EQ(common_of({}), 0);
}

TEST_F(ConvTable, CommonTypeWithPrecisionScaleOrLength) {
  const int32_t none = -1;
  auto ps = make_prec_scale;
  struct Case {
    int32_t a, alen, b, blen;
    // A NUMERIC result has precision 38 and the larger scale: (10,2) with (8,4) gives (38,4). A
    // NUMERIC without a length counts as scale 6. For two CHARs the longer length wins, and -1 or
    // 0 on either side makes the result unlimited. CHAR with NULL gets at least 32. A length can
    // come back even when there is no type, as for DATE with TIME, so test the type first.
    int32_t want, want_len;  // want 0: none
  } cases[] = {
      {TYPE_NUMERIC, ps(10, 2), TYPE_INTEGER, none, TYPE_NUMERIC, ps(38, 2)},
      {TYPE_INTEGER, none, TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(38, 2)},
      // An integer's length word is no scale.
      {TYPE_NUMERIC, ps(10, 2), TYPE_INTEGER, 4, TYPE_NUMERIC, ps(38, 2)},
      {TYPE_NUMERIC, ps(10, 2), TYPE_CHAR, 12, TYPE_NUMERIC, ps(38, 2)},
      {TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(8, 4), TYPE_NUMERIC, ps(38, 4)},
      {TYPE_NUMERIC, none, TYPE_NUMERIC, ps(10, 2), TYPE_NUMERIC, ps(38, 6)},
      {TYPE_NUMERIC, ps(20, 9), TYPE_NULL, none, TYPE_NUMERIC, ps(38, 9)},
      {TYPE_CHAR, 10, TYPE_NULL, none, TYPE_CHAR, 32},
      {TYPE_CHAR, 40, TYPE_NULL, none, TYPE_CHAR, 40},
      {TYPE_CHAR, 10, TYPE_CHAR, 5, TYPE_CHAR, 10},
      {TYPE_CHAR, none, TYPE_CHAR, 5, TYPE_CHAR, -1},
      {TYPE_CHAR, 5, TYPE_CHAR, 0, TYPE_CHAR, -1},
      {TYPE_CHAR, 10, TYPE_INTEGER, none, TYPE_BIGINT, 10},
      {TYPE_DATE, none, TYPE_TIME, 3, 0, 3},
  };
  for (const Case& c : cases) {
    for (bool swap : {false, true}) {
      // The length travels beside the descriptor, so two columns of one type share the same TType
      // and differ only in len.
      DType a{0, t(c.a), c.alen}, b{0, t(c.b), c.blen};
      DType r = swap ? get_common_dtype(b, a) : get_common_dtype(a, b);
      SCOPED_TRACE(name(c.a) + "(" + std::to_string(c.alen) + ") with " + name(c.b) + "(" +
                   std::to_string(c.blen) + (swap ? ") swapped" : ")"));
      EXPECT_EQ(r.head, 0);
      // No common type shows as a null type in the returned DType; nothing is raised.
      EXPECT_EQ(r.type ? r.type->type_id : 0, c.want);
      EXPECT_EQ(r.len, c.want_len) << "precision " << prec_of(r.len) << " scale " << scale_of(r.len);
    }
  }
}

}  // namespace
