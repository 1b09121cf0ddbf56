// CHAR: collation compare and trailing blanks, LIKE with ESCAPE and its two
// errors, truncation warning or error 963, conversions into CHAR, wire form
// and the text writers' size checks.
#include <gtest/gtest.h>

#include "server/config.h"
#include "tests/support/cells.h"
#include "types/char_type.h"

using namespace cells;

namespace {

// A null text sorts after a present one, hence 1 with it on the left and -1 on the right. An
// absent operand makes an operator return 0xFF, neither true nor false.
TEST(Char, CompareIgnoresTrailingBlanksAndZeroBytes) {
  EXPECT_EQ(str_cmp("abc", 3, "abc\0", 4), 0);
  EXPECT_EQ(str_cmp("abc", 3, "abc  ", 5), 0);
  EXPECT_EQ(str_cmp(nullptr, 0, "a", 1), 1);
  EXPECT_EQ(str_cmp("a", 1, nullptr, 0), -1);
  QVVar args[2] = {text("abc"), text("abc ")}, r{};
  char_ops[0].fn(args, &r);
  EXPECT_EQ(boolean(r), 1);
  args[1] = absent();
  char_ops[2].fn(args, &r);
  EXPECT_EQ(boolean(r), 0xFF);
  struct Case { int method; int want; } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  for (const auto& c : cases) {
    QVVar b[3] = {text("b"), text("a"), text("b")};
    char_methods[c.method].fn(b, &r);
    EXPECT_EQ(boolean(r), c.want) << char_methods[c.method].name;
  }
}

TEST(Char, LikeWithEscape) {
  // Error 973 covers an escape before an ordinary character and one that ends the pattern; 962
  // covers an escape of two characters. The result cell starts at zero, so 0xFF shows that
  // str_like sets it before raising. With no escape given, a backslash is an ordinary character.
  struct Case { const char *s, *p, *e; int want, err; } cases[] = {
      {"a%", "a!%", "!", 1, 0},  {"ab", "a!%", "!", 0, 0},    {"a", "a!b", "!", 0xFF, 973},
      {"a", "a!", "!", 0xFF, 973}, {"a", "a", "!!", 0xFF, 962}, {"a\\%", "a\\%", nullptr, 1, 0},
      {"xxabcxx", "%a_c%", nullptr, 1, 0}, {"abc", "a%d", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    QVVar args[3] = {text(c.s), text(c.p), c.e ? text(c.e) : absent()}, r{};
    EXPECT_EQ(raised([&] { str_like(args, &r); }), c.err) << c.s << " LIKE " << c.p;
    EXPECT_EQ(boolean(r), c.want) << c.s << " LIKE " << c.p;
  }
}

TEST(Char, CastTrimsSourceAndTruncatesWithWarningOrError) {
  QVVar src = text("abc   "), r{};
  str_to_str(&src, 10, &r);
  EXPECT_EQ(str(r), "abc");
  // str_to_str shortens the source cell itself, so a caller must not count on its trailing blanks
  // afterwards.
  EXPECT_EQ(var_len(&src), 3u);
  QVVar longer = text("abcdef");
  EXPECT_EQ(raised([&] { str_to_str(&longer, 2, &r); }), 0);
  EXPECT_EQ(str(r), "ab");
  // The flag is global. raised() catches the error, so the line that turns the flag back on is
  // reached and later tests see warnings again.
  g_str_trunc_warning = false;
  EXPECT_EQ(raised([&] { str_to_str(&longer, 2, &r); }), 963);
  g_str_trunc_warning = true;
}

TEST(Char, ConversionsIntoChar) {
  // A param of -1 sets no limit, while 3 cuts 12345 to its first three digits. Binary prints as
  // two upper-case hex digits per byte.
  struct Case { ConvFn fn; QVVar src; int param; const char* want; } cases[] = {
      {i4_to_str, of<int32_t>(12345), 3, "123"},
      {i4_to_str, of<int32_t>(INT32_MIN), -1, "-2147483648"},
      {bin_to_str, text("\x0a\xff"), -1, "0AFF"},
      {r8_to_str, of<double>(0.1), -1, "0.1"},
      {r8_to_str, of<double>(1e20), -1, "1e+20"},
      {r4_to_str, of<float>(0.1f), -1, "0.1"},
  };
  for (auto& c : cases) {
    QVVar r{};
    c.fn(&c.src, c.param, &r);
    EXPECT_EQ(str(r), c.want);
    var_release(&r);
  }
  // Temporal values print by the session format, cut to the length.
  QVVar date = of<int32_t>(1), r{};
  date_to_str(&date, -1, &r);
  EXPECT_EQ(str(r), "1970-01-02 00:00:00");
  date_to_str(&date, 10, &r);
  EXPECT_EQ(str(r), "1970-01-02");
  var_release(&r);
}

TEST(Char, WireForms) {
  // An empty text goes out as length 1 with a zero byte, because length 0 already stands for an
  // absent value.
  struct Case { QVVar v; std::vector<uint8_t> bytes; } cases[] = {
      {text(""), {0, 0, 0, 1, 0}}, {absent(), {0, 0, 0, 0}}, {text("ab"), {0, 0, 0, 2, 'a', 'b'}},
  };
  for (auto& c : cases) {
    Wire w;
    str_output(&c.v, w.conn());
    EXPECT_EQ(w.bytes, c.bytes);
  }
}

TEST(Char, TextWritersRefuseSizesBeyondTheCellLimit) {
  QVVar c = text("abc");
  appendStr(&c, "defghij", 7);
  EXPECT_EQ(str(c), "abcdefghij");
  SetStr(&c, "xy", 2);
  EXPECT_EQ(str(c), "xy");
  // Sizes that would wrap a 32-bit computation are refused, not truncated.
  EXPECT_EQ(raised([&] { appendStr(&c, "z", int64_t(VAR_MAX_LEN)); }), 73);
  // Cut to 32 bits this length would be 0. The source holds far less than the claimed size, so the
  // refusal has to come before any copying, and the cell keeps "xy".
  EXPECT_EQ(raised([&] { SetStr(&c, "z", int64_t(1) << 32); }), 73);
  EXPECT_EQ(str(c), "xy");
  var_release(&c);
}

}  // namespace
