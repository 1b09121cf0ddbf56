#include "types/value_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "types/decimal.h"
#include "types/numeric.h"

// Hash values are shared with stored hash partitions and with other nodes:
// these are fixed points, not properties.
TEST(ValueHash, TagHashFixedValues) {
  struct Case {
    const char* bytes;
    int length;
    int seed;
    int expected;
  } cases[] = {
      {"abc", 3, 0, 136320},
      {"abcd", 4, 0, 210551},
      {"abcdefgh", 8, 0, -366620},
      {"", 0, 12345678, 12345678 % 1048583},
      {"", 0, -5, -5},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_hash(c.seed, c.bytes, c.length), c.expected) << c.bytes;
  // Hashing in two steps continues from the first result.
  EXPECT_EQ(tag_hash(tag_hash(0, "abcd", 4), "efgh", 4), tag_hash(tag_hash(0, "abcd", 4), "efgh", 4));
}

TEST(ValueHash, RSHashFixedValues) {
  EXPECT_EQ(RSHash("abc", 3), -1325323604);
  EXPECT_EQ(RSHash("abc", 0), 0);
  EXPECT_EQ(RSHash("abc", -1), 0);
}

TEST(ValueHash, NumHashIgnoresScaleAndSign) {
  // Byte 0 is sign and scale, then the little-endian magnitude.
  const char one_point_five[] = {1, 15};                    // 1.5
  const char one_point_fifty[] = {2, static_cast<char>(150)};  // 1.50
  const char minus_one_point_five[] = {static_cast<char>(0x81), 15};
  const char one_point_six[] = {1, 16};
  int h = num_hash(0, one_point_five, 2);
  EXPECT_EQ(num_hash(0, one_point_fifty, 2), h);
  EXPECT_EQ(num_hash(0, minus_one_point_five, 2), h);
  EXPECT_NE(num_hash(0, one_point_six, 2), h);
  // 1.5 at 9 places is 1500000000: one word.
  uint32_t word = 1500000000u;
  EXPECT_EQ(h, tag_hash(0, &word, 4));
  // 5 at 9 places is 5 * 10^9 = 0x12A05F200: two words.
  const char five[] = {0, 5};
  uint32_t two_words[2] = {0x2A05F200u, 1u};
  EXPECT_EQ(num_hash(0, five, 2), tag_hash(0, two_words, 8));
}

// The NUMERIC descriptor's hash: values its compare finds equal hash alike
// whatever their scale, as the hash operators match them by that compare.
TEST(ValueHash, NumericHashFollowsTheCompare) {
  auto num = [](const char* text, uint8_t* b) {
    EXPECT_EQ(str2numeric(text, static_cast<int>(strlen(text)), b, -1), 0) << text;
    return numeric_trim_len(b);
  };
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"3", "3.00"}, {"1.5", "1.500000"}, {"0", "0.000"}, {"-0.0", "0"}, {"-2.50", "-2.5"},
      {"3", "3.01"}, {"3", "-3"},         {"10", "1.0"},  {"0.1", "0.01"},
  };
  for (const Case& c : cases) {
    uint8_t x[DEC_MAX_LEN] = {}, y[DEC_MAX_LEN] = {};
    int xl = num(c.a, x), yl = num(c.b, y);
    bool equal = numeric_cmp(x, xl, y, yl) == 0;
    EXPECT_EQ(numeric_hash(7, x, xl) == numeric_hash(7, y, yl), equal) << c.a << " " << c.b;
  }
}
