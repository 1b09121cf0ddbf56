// Update checks of new column values: CHAR trimming, cutting and padding,
// the truncation notice or error, NUMERIC rescaling and range, NULLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/row_image.h"
#include "storage/update_check.h"
#include "tests/storage/storage_fixture.h"
#include "types/decimal.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

// Drives check_update_record over hand-built records and inspects the cells it rewrites, its
// return value and the errors it raises. Each test builds a Cells record, whose cells pair by
// index with the fixture's four column descriptors; a record may hold fewer cells than there are
// columns. The descriptors only point at these shared type objects, so SetUp can fill in the type
// ids after the fixture's fields are built.
TType char_t{}, num_t{}, int_t{};

struct Cells {
  std::vector<uint8_t> mem;
  Record* rec;
  // The vector zero-fills the header and the n trailing cells, so a cell that was not set is a
  // NULL without a buffer, which the destructor skips.
  explicit Cells(int n) : mem(sizeof(Record) + sizeof(QVVar) * n) {
    rec = reinterpret_cast<Record*>(mem.data());
    rec->kind = TYPE_RECORD;
    rec->count = static_cast<int16_t>(n);
  }
  ~Cells() {
    for (int i = 0; i < rec->count; i++)
      if (rec->cells[i].buf) var_release(&rec->cells[i]);
  }
  QVVar* set(int i, const std::string& bytes) {
    QVVar* v = &rec->cells[i];
    var_write(v, bytes.data(), static_cast<uint32_t>(bytes.size()));
    v->cap |= CAP_MODIFIED;
    return v;
  }
  std::string get(int i) {
    QVVar* v = &rec->cells[i];
    return std::string(static_cast<const char*>(var_bytes(v)), var_len(v));
  }
};

// Gives the NUMERIC image cut to its trimmed length, so a cell can start shorter than the 9 bytes
// of the column.
std::string number(const char* text) {
  uint8_t r[17] = {};
  EXPECT_EQ(str2numeric(text, static_cast<int>(strlen(text)), r, -1), 0) << text;
  return std::string(reinterpret_cast<char*>(r), numeric_trim_len(r));
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char_t.type_id = TYPE_CHAR;
    num_t.type_id = TYPE_NUMERIC;
    int_t.type_id = TYPE_INTEGER;
    saved_ = g_str_trunc_warning;
  }
  // The flag is global and one test flips it, so the value saved in SetUp goes back even after a
  // failed check.
  void TearDown() override { g_str_trunc_warning = saved_; }
  ThdScope thd_;
  bool saved_ = true;
  // CHAR(5), VARCHAR(5), NUMERIC(5,2) of 9 bytes, INTEGER NOT NULL.
  static Field col(const char* name, const TType* type, int varying, int not_null, int32_t scale, int32_t len) {
    Field f{};
    f.name = name;
    f.type = type;
    f.VARYING = static_cast<uint8_t>(varying);
    f.NOT_NULL = static_cast<uint8_t>(not_null);
    f.SCALE = scale;
    f.fixed_len = len;
    return f;
  }
  Field fields_[4] = {
      col("C", &char_t, 0, 0, 5, 5),
      col("V", &char_t, 1, 0, 5, 0),
      col("N", &num_t, 0, 0, make_prec_scale(5, 2), 9),
      col("I", &int_t, 0, 1, -1, 4),
  };
};

TEST_F(UpdateCheckTest, CharValuesAreTrimmedAndPaddedToTheColumn) {
  Cells c(2);
  c.set(0, "ab   ");
  c.set(1, "xy  ");
  EXPECT_FALSE(check_update_record(fields_, 4, c.rec)) << "CHAR changes are not in place";
  // The explicit length 5 matters: built from the literal alone, the expected string would end at
  // the first zero byte.
  EXPECT_EQ(c.get(0), std::string("ab\0\0\0", 5));
  EXPECT_EQ(c.get(1), "xy");
}

TEST_F(UpdateCheckTest, OverlongCharIsCutWithANoticeOrRefused) {
  g_str_trunc_warning = true;
  Cells c(1);
  c.set(0, "abcdefg");
  // Cleared first, so that the number read after the call can only come from this update.
  curr_thd()->err_no = 0;
  check_update_record(fields_, 4, c.rec);
  EXPECT_EQ(c.get(0), "abcde");
  EXPECT_EQ(curr_thd()->err_no, err::STR_TOO_LONG);
  g_str_trunc_warning = false;
  // A new record is needed, since the first one's value is already cut to five bytes and would
  // fit.
  Cells d(1);
  d.set(0, "abcdefg");
  EXPECT_EQ(raised([&] { check_update_record(fields_, 4, d.rec); }), err::STR_TOO_LONG);
}

TEST_F(UpdateCheckTest, NumericIsRescaledOrRefusedOutOfRange) {
  struct Case {
    const char* in;
    const char* stored;  // "" when refused with 1212
  };
  // NUMERIC(5,2) leaves three integer digits: 123.456 loses its last digit without rounding up to
  // 123.46, 12345.6 has five integer digits and is refused, and -999.99 is the lowest value that
  // fits.
  for (const Case& k : {Case{"123.456", "123.45"}, Case{"1.5", "1.5"}, Case{"12345.6", ""}, Case{"-999.99", "-999.99"}}) {
    Cells c(3);
    c.set(2, number(k.in));
    if (!*k.stored) {
      EXPECT_EQ(raised([&] { check_update_record(fields_, 4, c.rec); }), err::COL_DATA_LEN) << k.in;
      continue;
    }
    EXPECT_TRUE(check_update_record(fields_, 4, c.rec)) << k.in;
    std::string got = c.get(2);
    ASSERT_EQ(got.size(), 9u) << k.in;
    char text[80];
    numeric2str(reinterpret_cast<const uint8_t*>(got.data()), static_cast<int>(got.size()), text);
    EXPECT_STREQ(text, k.stored) << "input " << k.in;
    // The low six bits of the first byte hold the scale. It is 2 even for 1.5, whose text shows
    // one decimal.
    EXPECT_EQ(got[0] & 0x3F, 2) << "scale of " << k.in;
  }
}

TEST_F(UpdateCheckTest, NullsTakeThePresetLengthAndRespectNotNull) {
  Cells c(4);
  c.rec->cells[2].cap |= CAP_MODIFIED;  // NULL into a nullable NUMERIC
  EXPECT_TRUE(check_update_record(fields_, 4, c.rec));
  EXPECT_EQ(var_len(&c.rec->cells[2]), 9u);
  EXPECT_EQ(var_len(&c.rec->cells[0]), 5u) << "unchanged NULL cells too";
  // Cell 3 was NULL in the passing call above too; NOT NULL is enforced only once the cell is
  // marked as modified.
  c.rec->cells[3].cap |= CAP_MODIFIED;
  EXPECT_EQ(raised([&] { check_update_record(fields_, 4, c.rec); }), err::NULL_VAL);
}

}  // namespace
