// The Czech collations (latin2_czech_cs, cp1250_czech_cs) and TIS-620 with
// tis620_thai_ci: orders, sort keys, LIKE ranges and the Thai rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"

namespace {

// Words written in UTF-8 are turned into the bytes of a loaded set by in(), then compared through
// cmp() or turned into sort keys by key(). The Czech order table is checked both ways for
// latin2_czech_cs, since comparing two keys byte by byte must give the same order as comparing the
// texts. Exact key bytes and LIKE bounds pin down how levels, the ch letter and padding are laid
// out. The Thai test works on raw bytes, because the rewrite it checks depends on byte order
// within a syllable.
CharSet* cs_of(const char* name) {
  CharSet* cs = load_charset(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

// UTF-8 text in the record's single-byte set.
std::string in(CharSet* cs, const std::string& utf8) {
  char buf[256];
  int n = 0;
  const char* r = strconv(qv_charset_utf8_general_ci, cs, utf8.data(), static_cast<int>(utf8.size()), buf,
                          sizeof buf, &n);
  return std::string(r, n);
}

// Reduces the result to -1, 0 or 1, because the collations may return other magnitudes, such as
// the -2 that cp1250_czech_cs gives below.
int cmp(CharSet* cs, const std::string& a, const std::string& b) {
  int r = cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size());
  return (r > 0) - (r < 0);
}

// The call must report all n bytes, whether the key is shorter and padded or longer and cut. Ints
// make the bytes easy to compare with number lists.
std::vector<int> key(CharSet* cs, const std::string& s, size_t n) {
  std::vector<uint8_t> d(n);
  EXPECT_EQ(cs->coll->strnxfrm(cs, d.data(), n, s.data(), s.size()), n);
  return std::vector<int>(d.begin(), d.end());
}

struct OrderCase {
  const char* a;
  const char* b;
  int order;
};

TEST(Czech, Latin2Order) {
  CharSet* cs = cs_of("latin2_czech_cs");
  // The pairs separate the levels: ch is one letter after h and before i, č follows c whatever
  // comes next, lower case precedes upper, and an accent outweighs case, so A is before á.
  const OrderCase cases[] = {
      {"hrad", "chata", -1}, {"chata", "iglú", -1}, {"cena", "čas", -1}, {"a", "A", -1},
      {"A", "á", -1},        {"ab", "ab  ", 0},     {"Chata", "chata", 1}, {"ab", "ab", 0},
      {"a b", "ab", -1},  // words weigh first: a < ab
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(cmp(cs, in(cs, c.a), in(cs, c.b)), c.order) << c.a << " / " << c.b;
    // Keys order as the comparison does.
    auto ka = key(cs, in(cs, c.a), 40), kb = key(cs, in(cs, c.b), 40);
    // Vectors compare byte by byte from the front, as stored keys would. Forty bytes is the
    // strnxfrmlen answer for ten characters, twice the longest word here, so no key is cut.
    EXPECT_EQ((ka > kb) - (ka < kb), c.order) << c.a << " / " << c.b;
  }
  // A sorted word list.
  std::vector<std::string> words = {"iglú", "čas", "hrad", "chata", "cena", "Ab", "ab", "áb"};
  for (auto& w : words) w = in(cs, w);
  std::sort(words.begin(), words.end(), [&](const std::string& x, const std::string& y) { return cmp(cs, x, y) < 0; });
  std::vector<std::string> want = {"ab", "Ab", "áb", "cena", "čas", "hrad", "chata", "iglú"};
  for (auto& w : want) w = in(cs, w);
  EXPECT_EQ(words, want);
}

TEST(Czech, Latin2SortKeys) {
  CharSet* cs = cs_of("latin2_czech_cs");
  // Four levels are separated by 1 and closed by 0: 3 4, then 3 9, then 3 15 twice. The three 32s
  // are padding up to the requested 15 bytes.
  EXPECT_EQ(key(cs, "ab", 15), (std::vector<int>{3, 4, 1, 3, 9, 1, 3, 15, 1, 3, 15, 0, 32, 32, 32}));
  // The first two levels alternate word by word: 3 and 3 for a, 4 and 9 for b, with 2 after each
  // of a's weights. The third level counts the two spaces once, the fourth counts both.
  EXPECT_EQ(key(cs, "a  b", 17), (std::vector<int>{3, 2, 3, 2, 4, 1, 9, 1, 3, 2, 15, 1, 3, 2, 2, 15, 0}));
  EXPECT_EQ(key(cs, "ab", 4), (std::vector<int>{3, 4, 1, 3}));  // cut at the destination
  EXPECT_EQ(cs->coll->strnxfrmlen(cs, 10), 40u);
}

struct RangeCase {
  const char* cs;
  const char* pattern;
  size_t len;
  std::string min, max;
  int ret;
};

TEST(Czech, LikeRanges) {
  // In latin2_czech_cs a pattern starting with ch leaves no fixed prefix, so the bounds span
  // everything. In cp1250_czech_cs the upper bound for ach turns c into i, as ch sorts just below
  // i. A bare % there returns 1.
  const RangeCase cases[] = {
      {"latin2_czech_cs", "ab%", 5, "ab   ", "ab999", 0},
      {"latin2_czech_cs", "ch%", 5, "     ", "99999", 0},
      {"latin2_czech_cs", "a\\%b", 5, "ab   ", "ab999", 0},  // % weighs nothing on level 0
      {"cp1250_czech_cs", "ach%", 6, "ach   ", "aih\xFF\xFF\xFF", 0},
      {"cp1250_czech_cs", "%", 3, "   ", "\xFF\xFF\xFF", 1},
  };
  for (const RangeCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    // Filling with question marks exposes any byte the call leaves unwritten, as both bounds must
    // be padded to the full length.
    std::string mn(c.len, '?'), mx(c.len, '?');
    size_t ml = 0, xl = 0;
    int r = cs->coll->like_range(cs, c.pattern, strlen(c.pattern), '\\', '_', '%', c.len, mn.data(), mx.data(),
                                 &ml, &xl);
    EXPECT_EQ(r, c.ret) << c.cs << " " << c.pattern;
    EXPECT_EQ(mn, c.min) << c.cs << " " << c.pattern;
    EXPECT_EQ(mx, c.max) << c.cs << " " << c.pattern;
    EXPECT_EQ(ml, c.len);
    EXPECT_EQ(xl, c.len);
  }
}

TEST(Czech, Cp1250TwoLevels) {
  CharSet* cs = cs_of("cp1250_czech_cs");
  // The raw value is checked here, not its sign. CH comes before ch, the reverse of Chata and
  // chata in latin2_czech_cs.
  EXPECT_EQ(cs->coll->strnncoll(cs, "CH", 2, "ch", 2, false), -2);
  EXPECT_EQ(key(cs, "ch", 8), (std::vector<int>{173, 3, 0, 32, 32, 32, 32, 32}));
  const OrderCase cases[] = {{"hrad", "chata", -1}, {"chata", "iglú", -1}, {"cena", "čas", -1},
                             {"ab", "ab ", 0},      {"", "a", -1}};
  for (const OrderCase& c : cases) EXPECT_EQ(cmp(cs, in(cs, c.a), in(cs, c.b)), c.order) << c.a << " / " << c.b;
  // A key holds both walks and the end: at most 2 x length + 1 bytes.
  std::string word = in(cs, "Příliš žluťoučký kůň");
  // The word has 20 bytes, so the key may take 41; the four spare bytes let a longer key show up
  // instead of being cut.
  auto k = key(cs, word, 2 * word.size() + 5);
  auto end = std::find(k.begin(), k.end(), 0);
  ASSERT_NE(end, k.end());
  EXPECT_LE(static_cast<size_t>(end - k.begin()) + 1, 2 * word.size() + 1);
}

TEST(Thai, ConversionAndRewrite) {
  CharSet* cs = cs_of("tis620_thai_ci");
  uint64_t wc = 0;
  EXPECT_EQ(cs->cset->mb_wc(cs, &wc, "\xA0", "\xA0" + 1), 1);
  EXPECT_EQ(wc, 0xFFFDu);
  EXPECT_EQ(cs->cset->mb_wc(cs, &wc, "\xA1", "\xA1" + 1), 1);
  EXPECT_EQ(wc, 0x0E01u);
  char out[2];
  // U+FFFD is written as FF although A0 decodes to it, so this code does not come back to the byte
  // it came from.
  EXPECT_EQ(cs->cset->wc_mb(cs, 0xFFFD, out, out + 1), 1);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0xFF);
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x0E5B, out, out + 1), 1);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0xFB);
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x0E3B, out, out + 1), 0);
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x10000, out, out + 1), 0);
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x41, out, out), -101);

  EXPECT_EQ(cmp(cs, "\xE0\xA1", "\xA1\xE0"), 0);  // a leading vowel sorts after its consonant
  EXPECT_EQ(key(cs, "\xE0\xA1\x41", 4), (std::vector<int>{0xA1, 0xE0, 0x61, 0x20}));
  // The tone mark E8 leaves its place and goes to the end as F3. The next check follows from it:
  // A1 D2 is padded with 20, which is below F3.
  EXPECT_EQ(key(cs, "\xA1\xE8\xD2", 5), (std::vector<int>{0xA1, 0xD2, 0xF3, 0x20, 0x20}));
  EXPECT_EQ(cmp(cs, "\xA1\xD2", "\xA1\xE8\xD2"), -1);
  EXPECT_EQ(cmp(cs, "ABC", "abc"), 0);
  EXPECT_EQ(cmp(cs, "ab", "ab  "), 0);
  // A mark whose weight lands on another mark's code is not walked again.
  auto k = key(cs, "ab\xEC", 4);
  EXPECT_EQ(k, (std::vector<int>{'a', 'b', 0xE9, 0x20}));
  // Texts past the short buffer compare the same way.
  std::string longa(100, '\xA1'), longb = longa;
  // Only the last of 100 bytes differs, so the comparison has to reach the end to see it.
  longb[99] = '\xA2';
  EXPECT_EQ(cmp(cs, longa, longb), -1);
  CharSet* bin = cs_of("tis620_bin");
  EXPECT_EQ(cmp(bin, "ABC", "abc"), -1);
}

}  // namespace
