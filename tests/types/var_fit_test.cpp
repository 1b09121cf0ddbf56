// What a variable of a declared CHAR(n) or NUMERIC(p,s) type keeps of a
// value: texts cut by characters, NUMERIC values brought to the scale by
// dropping digits and refused past the precision, cells shaped in place.
#include <gtest/gtest.h>

#include <string>

#include "tests/types/type_test_util.h"
#include "types/var_fit.h"

namespace {

using typetest::cell;
using typetest::fixed;
using typetest::raised;

constexpr int32_t decl(int p, int s) { return (p << 16) | s; }

TEST(VarFit, NumericIsBroughtToTheScaleAndRefusedPastThePrecision) {
  struct Case {
    const char* value;
    int32_t typmod;
    const char* kept;  // nullptr: refused
    bool rescaled;
  } cases[] = {
      {"999.96", decl(4, 1), "999.9", true},
      {"-999.99", decl(4, 1), "-999.9", true},
      {"999.9", decl(4, 1), "999.9", false},
      {"1000.0", decl(4, 1), nullptr, false},  // same scale, one digit too many
      {"12345.6", decl(4, 1), nullptr, false},
      {"12345.678", decl(4, 1), nullptr, false},
      {"12.5", decl(6, 2), "12.50", true},
      {"12345.6", decl(38, 0xFFFF), "12345.6", false},  // no scale declared
      {"12345.6", 2, "12345.60", true},                  // no precision declared
      {"12345.6", -1, "12345.6", false},
  };
  for (const Case& c : cases) {
    uint8_t a[DEC_MAX_LEN] = {};
    ASSERT_EQ(str2numeric(c.value, static_cast<int>(strlen(c.value)), a, -1), NUM_OK) << c.value;
    uint8_t r[DEC_MAX_LEN] = {};
    bool rescaled = false;
    int rc = fit_numeric(a, numeric_trim_len(a), c.typmod, r, &rescaled);
    SCOPED_TRACE(std::string(c.value) + " typmod " + std::to_string(c.typmod));
    if (!c.kept) {
      EXPECT_EQ(rc, NUM_OVERFLOW);
      continue;
    }
    EXPECT_EQ(rc, NUM_OK);
    EXPECT_EQ(rescaled, c.rescaled);
    EXPECT_EQ(fixed(rescaled ? r : a), c.kept);
  }
}

TEST(VarFit, TextIsCutByCharacters) {
  const std::string s = "ab\xE4\xB8\xAD\xE6\x96\x87";  // "ab" and two 3-byte characters
  const uint32_t n = static_cast<uint32_t>(s.size());
  EXPECT_EQ(fit_text_len(s.data(), n, 3), 5u);
  EXPECT_EQ(fit_text_len(s.data(), n, 4), n);
  EXPECT_EQ(fit_text_len(s.data(), n, 10), n);
  EXPECT_EQ(fit_text_len(s.data(), n, 0), n);
  EXPECT_EQ(fit_text_len(s.data(), n, -1), n);
}

TEST(VarFit, CellsAreShapedInPlaceOrLeftUntouchedOnError) {
  QVVar t = cell();
  var_write(&t, "abcdefgh", 8);
  EXPECT_FALSE(fits_declared(&t, TYPE_CHAR, 5));
  fit_declared(&t, TYPE_CHAR, 5);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&t)), var_len(&t)), "abcde");
  EXPECT_TRUE(fits_declared(&t, TYPE_CHAR, 5));

  uint8_t a[DEC_MAX_LEN] = {};
  ASSERT_EQ(str2numeric("12.3456", 7, a, -1), NUM_OK);
  QVVar n = cell();
  var_write(&n, a, numeric_trim_len(a));
  EXPECT_FALSE(fits_declared(&n, TYPE_NUMERIC, decl(6, 2)));
  fit_declared(&n, TYPE_NUMERIC, decl(6, 2));
  EXPECT_EQ(fixed(static_cast<const uint8_t*>(var_bytes(&n))), "12.34");
  EXPECT_TRUE(fits_declared(&n, TYPE_NUMERIC, decl(6, 2)));
  EXPECT_FALSE(fits_declared(&n, TYPE_NUMERIC, decl(3, 2)));
  EXPECT_EQ(raised([&] { fit_declared(&n, TYPE_NUMERIC, decl(3, 2)); }), 73);
  EXPECT_EQ(fixed(static_cast<const uint8_t*>(var_bytes(&n))), "12.34");

  // Absent values and other types are left alone.
  QVVar absent = cell();
  fit_declared(&absent, TYPE_NUMERIC, decl(1, 0));
  EXPECT_FALSE(var_present(&absent));
  QVVar i = cell();
  var_set<int32_t>(&i, 123456);
  EXPECT_TRUE(fits_declared(&i, TYPE_INTEGER, decl(2, 0)));
  var_release(&t);
  var_release(&n);
}

}  // namespace
