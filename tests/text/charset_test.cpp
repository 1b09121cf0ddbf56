// Registry lookups, single-byte and UTF-8 collations, LIKE and LIKE ranges,
// sort keys, decoding and conversion between character sets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/error.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"
#include "text/strconv.h"

namespace {

// Collations return differences of different sizes, so the tests compare signs.
int sign(int v) { return (v > 0) - (v < 0); }

// An ASSERT cannot be used in a function that returns a value, so a failed load is recorded as a
// test failure and the null pointer still goes back to the caller.
CharSet* cs_of(const char* name) {
  CharSet* cs = load_charset(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

// A name may be a character set, a collation or both joined by a dot, in either case of letters. A
// bare set name need not give its _ci collation: gbk gives 4 while gbk_chinese_ci is 3, and utf8
// gives 46 just as UTF8_BIN does.
TEST(Registry, NamesResolveToRegistryIds) {
  struct Case { const char* name; uint32_t id; } cases[] = {
      {"gbk", 4}, {"GbK", 4}, {"gbk_chinese_ci", 3}, {"GBK.GBK_CHINESE_CI", 3},
      {"utf8", 46}, {"ucs2", 25}, {"latin1", 18}, {"binary", 9}, {"gb18030", 2},
      {"latin1_german2_ci", 19}, {"UTF8_BIN", 46}, {"cp1250_czech_cs", 68},
      {"latin1_spanish_ci", 128}};
  for (auto& c : cases) {
    CharSet* cs = find_charset(c.name);
    ASSERT_NE(cs, nullptr) << c.name;
    EXPECT_EQ(cs->registry_id, c.id) << c.name;
  }
  // Both halves of a dotted name must be present and belong together: gbk.utf8_bin fails although
  // gbk and utf8_bin both exist.
  for (const char* bad : {"gbk.utf8_bin", "gbk.", ".gbk_bin", "utf8-bin", "", "nosuch"})
    EXPECT_EQ(find_charset(bad), nullptr) << bad;
  EXPECT_EQ(find_charset(std::string(200, 'a').c_str()), nullptr);
  EXPECT_EQ(find_charset(nullptr), nullptr);
}

// Such a record can still be found by name, as the last check relies on, but load_charset,
// check_charset and charset_by_id turn it down. A caller that means to use the record therefore
// has to go through one of these and not through find_charset alone.
TEST(Registry, RecordsWithoutOperationsAreRefused) {
  for (const char* name : {"keybcs2", "geostd8_bin"}) {
    EXPECT_EQ(load_charset(name), nullptr) << name;
    EXPECT_EQ(check_charset(name), 0) << name;
  }
  for (const char* name : {"utf8", "utf8_general_ci", "ucs2", "utf8_unicode_ci", "latin1", "binary", "cp1251", "koi8r",
                           "latin1_german2_ci", "swe7_bin", "greek_general_ci"})
    EXPECT_NE(load_charset(name), nullptr) << name;
  EXPECT_EQ(check_charset("latin1"), 1);
  EXPECT_EQ(charset_by_id(129), nullptr);
  EXPECT_EQ(charset_by_id(45), qv_charset_utf8_general_ci);
  EXPECT_EQ(charset_by_id(find_charset("keybcs2")->registry_id), nullptr);
}

TEST(Registry, EveryRecordIsConsistentAndInitialised) {
  init_charsets();
  int usable = 0;
  for (int i = 0; i < CHARSET_COUNT; i++) {
    CharSet* cs = sys_charsets[i];
    ASSERT_NE(cs, nullptr);
    // A record's id is its index plus one, so a new record can only go where the two still agree.
    EXPECT_EQ(cs->registry_id, uint32_t(i + 1));
    if (!charset_usable(cs)) continue;
    usable++;
    // A usable single-byte table record has its reverse index built by init.
    if (cs->cset->init && !cs_is_mb(cs)) {
      EXPECT_NE(cs->from_uni, nullptr) << cs->collate_name;
    }
  }
  // A null pointer closes the table, one slot after the last record.
  EXPECT_EQ(sys_charsets[CHARSET_COUNT], nullptr);
  // binary, latin1 x3, utf8 x2; table sets less keybcs2/geostd8; East Asian x18;
  // UCS-2 and Unicode collations x40; Czech x2 and Thai x2
  EXPECT_EQ(usable, 6 + 56 + 18 + 40 + 4);
}

// The two results part where one text is the other plus trailing characters. For abc against abc
// and a tab, sp is 1, because the missing character counts as a space (0x20) and that outranks the
// tab (0x09), while nsp is -1, because the shorter text comes first.
struct CollCase {
  const char* coll;
  std::string a, b;
  int sp;    // strnncollsp sign
  int nsp;   // strnncoll sign
};

TEST(Collation, CompareTables) {
  // The sharp s shows how the collations differ: latin1_german2_ci makes it equal to ss, while
  // utf8_general_ci gives it one weight above that of s, so the word with it sorts after strasse.
  const CollCase cases[] = {
      {"latin1_swedish_ci", "a", "A", 0, 0},
      {"latin1_swedish_ci", "\xC4", "Z", 1, 1},        // Ä after Z
      {"latin1_swedish_ci", "\xC4", "\xD6", -1, -1},   // Ä before Ö
      {"latin1_swedish_ci", "abc", "abc  ", 0, -1},
      {"latin1_swedish_ci", "abc", "abc\t", 1, -1},
      {"latin1_german2_ci", "\xC4pfel", "Aepfel", 0, 0},
      {"latin1_german2_ci", "\xDF", "ss", 0, 0},
      {"latin1_german2_ci", "Stra\xDF" "e", "STRASSE", 0, 0},
      {"latin1_bin", "a", "A", 1, 1},
      {"binary", "abc", "abc ", -1, -1},
      {"utf8_general_ci", "r\xC3\xA9sum\xC3\xA9", "RESUME", 0, 0},
      {"utf8_general_ci", "stra\xC3\x9F" "e", "strasse", 1, 1},
      {"utf8_general_ci", "abc", "abc  ", 0, -1},
      {"utf8_general_ci", "\xC3\xBF", "Y", 0, 0},       // ÿ weighs Y
      {"utf8_bin", "a", "a  ", 0, -1},
  };
  for (auto& c : cases) {
    CharSet* cs = cs_of(c.coll);
    int sp = cs->coll->strnncollsp(cs, c.a.data(), c.a.size(), c.b.data(), c.b.size());
    int nsp = cs->coll->strnncoll(cs, c.a.data(), c.a.size(), c.b.data(), c.b.size(), false);
    EXPECT_EQ(sign(sp), c.sp) << c.coll << " sp '" << c.a << "' '" << c.b << "'";
    EXPECT_EQ(sign(nsp), c.nsp) << c.coll << " '" << c.a << "' '" << c.b << "'";
    // Sort keys order like strnncollsp.
    uint8_t ka[64], kb[64];
    cs->coll->strnxfrm(cs, ka, sizeof ka, c.a.data(), c.a.size());
    cs->coll->strnxfrm(cs, kb, sizeof kb, c.b.data(), c.b.size());
    // The whole buffers are compared, so the fill behind the text counts too. It has to act as
    // spaces where abc equals abc with spaces, but for binary it must be lower than a space, since
    // there abc sorts before abc and one space.
    EXPECT_EQ(sign(memcmp(ka, kb, sizeof ka)), c.sp) << c.coll << " keys '" << c.a << "'";
  }
}

TEST(Collation, HashAgreesWithPaddedEqualityOnlyForWeightedCollations) {
  auto hash = [](CharSet* cs, const std::string& s) {
    // hash_sort updates both numbers in place, so each text must start from the same pair for the
    // results to be comparable.
    uint64_t n1 = 1, n2 = 4;
    cs->coll->hash_sort(cs, s.data(), s.size(), &n1, &n2);
    return n1;
  };
  for (const char* name : {"latin1_swedish_ci", "utf8_general_ci", "latin1_german2_ci"}) {
    CharSet* cs = cs_of(name);
    EXPECT_EQ(hash(cs, "Abc"), hash(cs, "abc   ")) << name;
  }
  CharSet* bin = cs_of("utf8_bin");
  EXPECT_EQ(bin->coll->strnncollsp(bin, "a", 1, "a  ", 3), 0);
  // Under utf8_bin two texts can be equal with padding and still hash differently. A hash lookup
  // that is to follow padded equality cannot rely on this collation's hash without treating
  // trailing spaces itself.
  EXPECT_NE(hash(bin, "a"), hash(bin, "a  "));
}

TEST(Collation, Utf8SortKey) {
  CharSet* cs = qv_charset_utf8_general_ci;
  uint8_t key[5];
  EXPECT_EQ(cs->coll->strnxfrm(cs, key, 5, "A", 1), 5u);
  // Each character gives two bytes, high byte first: 00 41 for A, then 00 20 for a padding space.
  // The fifth byte is the first half of another space, so an odd length cuts a weight in two and
  // is still filled to the end.
  const uint8_t want[5] = {0x00, 0x41, 0x00, 0x20, 0x00};
  EXPECT_EQ(memcmp(key, want, 5), 0);
}

TEST(Like, Matching) {
  // wildcmp returns 0 for a match and one of two values otherwise: 1 for a plain mismatch, and -1
  // in the rows where the text runs out while the part behind a % is still being looked for. A
  // test for a match must therefore compare with 0 and not look at the sign.
  struct Case { const char* coll; std::string text, pattern; int want; } cases[] = {
      {"latin1_swedish_ci", "ABC", "a%", 0},
      {"latin1_swedish_ci", "a%b", "a\\%b", 0},
      {"latin1_swedish_ci", "axb", "a\\%b", 1},
      {"latin1_swedish_ci", "abc", "_b_", 0},
      {"latin1_swedish_ci", "abcd", "%c", -1},
      {"latin1_bin", "ABC", "a%", 1},
      {"utf8_general_ci", "R\xC3\xA9sum\xC3\xA9", "resu%", 0},
      {"utf8_general_ci", "\xE4\xB8\xAD" "x", "_x", 0},
      {"utf8_general_ci", "abc", "%z", -1},
      {"utf8_bin", "\xE4\xB8\xAD" "x", "_x", 0},
      {"utf8_bin", "AbC", "a%", 1},
  };
  for (auto& c : cases) {
    CharSet* cs = cs_of(c.coll);
    const char* t = c.text.data();
    const char* p = c.pattern.data();
    EXPECT_EQ(cs->coll->wildcmp(cs, t, t + c.text.size(), p, p + c.pattern.size(), '\\', '_',
                                '%'),
              c.want)
        << c.coll << " '" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST(Like, RangeKeys) {
  // The buffers have room for 12 bytes, the longest range asked for below; like_range fills as
  // many bytes as its length argument says.
  char mn[12], mx[12];
  size_t mnl, mxl;
  CharSet* ci = cs_of("latin1_swedish_ci");
  ci->coll->like_range(ci, "ab%", 3, '\\', '_', '%', 10, mn, mx, &mnl, &mxl);
  // The % turns into the lowest bytes in the lower bound and the highest in the upper one, so any
  // text that begins with ab falls between them.
  EXPECT_EQ(std::string(mn, 10), std::string("ab") + std::string(8, '\0'));
  EXPECT_EQ(std::string(mx, 10), std::string("ab") + std::string(8, '\xFF'));
  EXPECT_EQ(mnl, 10u);
  EXPECT_EQ(mxl, 10u);
  CharSet* bin = cs_of("latin1_bin");
  bin->coll->like_range(bin, "ab%", 3, '\\', '_', '%', 10, mn, mx, &mnl, &mxl);
  // The binary collation reports only the two literal bytes as the length of the lower bound,
  // where latin1_swedish_ci reports the full 10 for the same pattern.
  EXPECT_EQ(mnl, 2u);
  // UTF-8: max_sort_char U+FFFF encodes in 3 bytes; whole copies, the rest spaces.
  CharSet* u = qv_charset_utf8_general_ci;
  u->coll->like_range(u, "ab%", 3, '\\', '_', '%', 12, mn, mx, &mnl, &mxl);
  // After ab ten bytes are left. Three copies of the three-byte character use nine, and as a
  // fourth would be cut, the last byte is a space.
  EXPECT_EQ(std::string(mx, 12),
            std::string("ab") + std::string(3 * 3, '\0').replace(0, 9, "\xEF\xBF\xBF\xEF\xBF\xBF\xEF\xBF\xBF") + " ");
  // No wildcard: the pattern padded with spaces.
  ci->coll->like_range(ci, "ab", 2, '\\', '_', '%', 4, mn, mx, &mnl, &mxl);
  EXPECT_EQ(std::string(mn, 4), "ab  ");
  // The reported length leaves out the padding: 2 of the 4 bytes.
  EXPECT_EQ(mnl, 2u);
}

TEST(Utf8, Decode) {
  // A positive result is the number of bytes read, 0 means the bytes are no character, and -100
  // minus n means that n bytes are needed but the input ended: a lone E4 opens a three-byte
  // character and gives -103. Overlong forms such as C0 80 are refused, while the surrogate D800
  // is decoded.
  struct Case { std::string in; int ret; uint64_t wc; } cases[] = {
      {"A", 1, 'A'},
      {"\xC0\x80", 0, 0},
      {"\xE0\x80\x80", 0, 0},
      {"\xED\xA0\x80", 3, 0xD800},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xE4", -103, 0},
      {"\xC3", -102, 0},
      {"\xFE", 0, 0},
      {"\xC3\x28", 0, 0},
  };
  CharSet* cs = qv_charset_utf8_general_ci;
  for (auto& c : cases) {
    uint64_t wc = 0;
    int r = cs->cset->mb_wc(cs, &wc, c.in.data(), c.in.data() + c.in.size());
    EXPECT_EQ(r, c.ret) << "bytes of length " << c.in.size() << " lead " << int(uint8_t(c.in[0]));
    if (r > 0) {
      EXPECT_EQ(wc, c.wc);
    }
  }
  uint64_t wc;
  EXPECT_EQ(cs->cset->mb_wc(cs, &wc, "", ""), -101);
  EXPECT_EQ(cs->cset->ismbchar(cs, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" + 4), 4u);
  // Encoder round trip over the forms and their room errors.
  for (uint64_t c : {0x41ULL, 0x7FFULL, 0xFFFFULL, 0x10FFFFULL, 0x3FFFFFFULL, 0x7FFFFFFFULL}) {
    char buf[8];
    int n = cs->cset->wc_mb(cs, c, buf, buf + 8);
    ASSERT_GT(n, 0);
    // With one byte too few the encoder answers with the size it needs: -102 for a two-byte
    // character, -106 for a six-byte one. A one-byte character is left with no room at all, hence
    // -101.
    EXPECT_EQ(cs->cset->wc_mb(cs, c, buf, buf + n - 1), n == 1 ? -101 : -(100 + n));
    uint64_t back;
    EXPECT_EQ(cs->cset->mb_wc(cs, &back, buf, buf + n), n);
    EXPECT_EQ(back, c);
  }
  char buf[8];
  // This value has a 32nd bit, so no form can hold it; that gives 0 and not a room error.
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x80000000ULL, buf, buf + 8), 0);
}

TEST(Utf8, MeasuringAndCase) {
  CharSet* cs = qv_charset_utf8_general_ci;
  const char cut[] = "ab\xE4";
  int err = 0;
  // The result is the length in bytes of the valid beginning. The cut character at the end is left
  // out and sets err.
  EXPECT_EQ(cs->cset->well_formed_len(cs, cut, cut + 3, 100, &err), 2u);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(strwlen(cs, cut, 3), 2);
  const char two[] = "\xE4\xB8\xAD\xE6\x96\x87";  // two ideographs
  // The limit counts characters and the result counts bytes: one ideograph is 3 bytes, and a limit
  // of 5 on a text of two characters gives the whole 6.
  EXPECT_EQ(strnlen(cs, two, 6, 1), 3);
  EXPECT_EQ(strnlen(cs, two, 6, 5), 6);
  // The text has two characters, so position 3 does not exist. The answer is then 8, past the 6
  // bytes of the text, and a caller must compare it with the length before using it as an offset.
  EXPECT_EQ(cs->cset->charpos(cs, two, two + 6, 3), 8u);
  // An ideograph takes two cells and the letter one.
  EXPECT_EQ(cs->cset->numcells(cs, "\xE4\xB8\xAD" "a", "\xE4\xB8\xAD" "a" + 4), 3u);
  EXPECT_EQ(cs->cset->numchars(cs, two, two + 6), 2u);
  char up[32] = "r\xC3\xA9sum\xC3\xA9 \xC4\xB1";
  char out[32];
  size_t n = cs->cset->caseup(cs, up, strlen(up), out, sizeof out);
  EXPECT_EQ(std::string(out, n), "R\xC3\x89SUM\xC3\x89 I");
  char bad[] = "ab\xFF" "cd";
  // Case mapping stops at the first byte it cannot decode: ab is written, and the cd behind the
  // bad byte is not reached.
  EXPECT_EQ(cs->cset->caseup(cs, bad, 5, out, sizeof out), 2u);
  EXPECT_EQ(cs->coll->strcasecmp(cs, "R\xC3\xA9sum\xC3\xA9", "r\xC3\x89SUM\xC3\x89"), 0);
  EXPECT_NE(cs->coll->strcasecmp(cs, "abc", "abd"), 0);
}

TEST(Strconv, ConvertsBetweenSets) {
  CharSet* l1 = qv_charset_latin1;
  CharSet* u8 = qv_charset_utf8_general_ci;
  CharSet* koi = cs_of("koi8r");
  char buf[256];
  int len = -1;
  // latin1 -> UTF-8 in the caller's buffer.
  const char* r = strconv(l1, u8, "caf\xE9 \x80", 6, buf, sizeof buf, &len);
  EXPECT_EQ(r, buf);
  EXPECT_EQ(std::string(r, len), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(r[len], 0);
  EXPECT_EQ(r[len + 1], 0);
  // UTF-8 -> koi8r through the init-built reverse index; unrepresentable dropped.
  r = strconv(u8, koi, "\xD0\x94\xC3\xA9x", 5, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(r, len), "\xE4x");
  // Same set, non-zero size: the source itself.
  const char* src = "abc";
  // No copy is made here, so the result is not in buf and lives only as long as the source does.
  EXPECT_EQ(strconv(u8, u8, src, 3, buf, sizeof buf, &len), src);
  EXPECT_EQ(len, 3);
  // Empty NUL-terminated source.
  r = strconv(l1, u8, "", 0, buf, sizeof buf, &len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(r, buf);
  // Undecodable UTF-8 bytes are stepped over.
  r = strconv(u8, l1, "a\xFF" "b", 3, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(r, len), "ab");
  // The area is the worst case plus four bytes: ten UTF-8 bytes give at most ten latin1 bytes, so
  // 14.
  EXPECT_EQ(strconv_area(u8, l1, 10), 14u);
}

// Long texts whose ASCII runs are longer than eight bytes and end at every
// offset come out as the character-by-character conversion through the two
// sets' own decoder and encoder gives them, GBK trail bytes below 0x80 and
// undecodable bytes included.
TEST(Strconv, AsciiRunsConvertAsEachCharacterDoes) {
  init_charsets();
  CharSet* l1 = qv_charset_latin1;
  CharSet* u8 = qv_charset_utf8_general_ci;
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  // The slow reference: a byte that cannot be decoded is stepped over alone, and a character the
  // target set lacks is dropped whole.
  auto by_char = [](const CharSet* from, const CharSet* to, const std::string& in) {
    std::string out;
    const char* s = in.data();
    const char* se = s + in.size();
    while (s < se) {
      uint64_t wc = 0;
      int r = from->cset->mb_wc(from, &wc, s, se);
      if (r <= 0) {
        s++;
        continue;
      }
      char b[8];
      int w = to->cset->wc_mb(to, wc, b, b + sizeof b);
      if (w > 0) out.append(b, w);
      s += r;
    }
    return out;
  };
  struct Case {
    const char* what;
    const CharSet* from;
    const CharSet* to;
    std::string unit;  // repeated with growing ASCII runs between copies
  };
  // The GBK unit ends in the lead byte 0x81, which takes the first letter of the next run as its
  // trail byte. A fast path for ASCII must not begin its run at that letter.
  const Case cases[] = {
      {"latin1 to UTF-8", l1, u8, "caf\xE9 \x80\xFF"},
      {"UTF-8 to latin1", u8, l1, "caf\xC3\xA9 \xE2\x82\xAC\xFF"},
      {"GBK to UTF-8", gbk, u8, "\xB0\xA1\x81\x40\xFE\x7E\x81"},
      {"UTF-8 to GBK", u8, gbk, "\xE5\x95\x8A\xE4\xB8\x82\xC3\xA9"},
  };
  qvtest::ThdScope scope;
  for (const Case& c : cases) {
    std::string in;
    for (int run = 0; run < 40; run++) in += std::string(run, static_cast<char>('a' + run % 26)) + c.unit;
    std::vector<char> buf(strconv_area(c.from, c.to, in.size()));
    int len = -1;
    const char* r = strconv(c.from, c.to, in.data(), static_cast<int>(in.size()), buf.data(),
                            static_cast<int>(buf.size()), &len);
    EXPECT_EQ(std::string(r, len), by_char(c.from, c.to, in)) << c.what;
  }
}

// Random texts (ASCII runs, valid characters of the source set, stray and
// truncated bytes) convert exactly as the characters' own operations do one
// by one, also when the output area runs out part way.
TEST(Strconv, RandomTextsConvertAsTheOperationsDoOneByOne) {
  init_charsets();
  CharSet* l1 = qv_charset_latin1;
  CharSet* u8 = qv_charset_utf8_general_ci;
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  // Two bytes of the area are held back for the zeros that end the result. A character that no
  // longer fits ends the conversion, while one the target lacks gives 0 bytes and is passed over.
  auto reference = [](const CharSet* from, const CharSet* to, const std::string& in, size_t cap) {
    std::vector<char> out(cap);
    const char* s = in.data();
    const char* se = s + in.size();
    char* o = out.data();
    char* oe = o + cap - 2;
    while (s < se) {
      uint64_t wc = 0;
      int r = from->cset->mb_wc(from, &wc, s, se);
      if (r <= 0) {
        s++;
        continue;
      }
      int w = to->cset->wc_mb(to, wc, o, oe);
      if (w < 0) break;
      o += w;
      s += r;
    }
    return std::string(out.data(), o);
  };
  const char* pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xE5\x95\x8A", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
                          "\xE0\x80\xAF", "\xC0\xAF", "\xB0\xA1", "\x81\x40", "\xA1\xA1", "\xFE\xFE", "\x80",
                          "\xFF", "\xE5\x95", "\xC3"};
  const CharSet* sets[] = {l1, u8, gbk};
  // The fixed seed makes a failing round come back with the same text on the next run.
  std::mt19937 rnd(46);
  qvtest::ThdScope scope;
  for (int round = 0; round < 600; round++) {
    const CharSet* from = sets[round % 3];
    // The target moves on every three rounds: round 0 goes from latin1 to UTF-8 and round 3 from
    // latin1 to GBK. Round 6 would pick latin1 twice, so the next line takes the following set,
    // UTF-8.
    const CharSet* to = sets[(round / 3 + 1 + round % 3) % 3];
    if (from == to) to = sets[(round + 1) % 3];
    std::string in;
    int parts = 1 + static_cast<int>(rnd() % 40);
    for (int i = 0; i < parts; i++) {
      switch (rnd() % 4) {
        case 0: in += std::string(rnd() % 20, static_cast<char>('a' + rnd() % 26)); break;
        case 1: in += pieces[rnd() % (sizeof pieces / sizeof *pieces)]; break;
        case 2: in += static_cast<char>(0x80 + rnd() % 0x80); break;
        default: {
          // A character of the source set, by encoding a random code point.
          char b[8];
          // The code points run from 0x80 to 0x9FFF. One that the source set lacks adds nothing to
          // the text.
          int w = from->cset->wc_mb(from, 0x80 + rnd() % 0x9F80, b, b + sizeof b);
          if (w > 0) in.append(b, w);
        }
      }
    }
    size_t area = strconv_area(from, to, in.size());
    // Each text is converted twice, with the full area and with a random one of 2 bytes or more.
    // Two is the least that works, as the closing zeros need it; the converted text is then empty.
    for (size_t cap : {area, static_cast<size_t>(2 + rnd() % (area - 1))}) {
      std::vector<char> buf(cap);
      size_t n = strconv_into(from, to, in.data(), in.size(), buf.data(), cap);
      ASSERT_EQ(std::string(buf.data(), n), reference(from, to, in, cap))
          << from->charset_name << " to " << to->charset_name << ", round " << round << ", room " << cap;
      EXPECT_EQ(buf[n], 0);
      EXPECT_EQ(buf[n + 1], 0);
    }
  }
}

TEST(Strconv, OutputAreaIsSizedIn64BitsAndRefusedAboveIntRange) {
  init_charsets();
  const CharSet* u8 = qv_charset_utf8_general_ci;
  const CharSet* l1 = qv_charset_latin1;
  // 0x60000000 latin1 bytes need 0x120000004 UTF-8 bytes: no 32-bit wrap.
  EXPECT_EQ(strconv_area(l1, u8, 0x60000000u), 0x120000004ull);
  // The area is checked before the text is read or a buffer is allocated.
  qvtest::ThdScope scope;
  char buf[16];
  int err = 0;
  try {
    // The length claims far more than the literal holds, so the size check has to come before the
    // first read.
    strconv(l1, u8, "x", 0x60000000, buf, sizeof buf, nullptr);
  } catch (const QVEx& e) {
    err = e.err_no;
  }
  EXPECT_EQ(err, 64);
}

TEST(SingleByte, CodePagesAndCase) {
  // These sets answer -1 for a byte without a character, where the UTF-8 decoder answers 0. latin1
  // has no such gap at 0x81: that byte stands for the code point of the same value.
  struct Case { const char* cs; uint8_t byte; uint64_t wc; int ret; } cases[] = {
      {"cp866", 0xFC, 0x207F, 1}, {"cp866", 0xFD, 0xB2, 1}, {"koi8u", 0x95, 0x2022, 1},
      {"greek", 0xA1, 0x02BD, 1}, {"greek", 0xA4, 0, -1},   {"hebrew", 0xAF, 0x203E, 1},
      {"hebrew", 0xFD, 0, -1},    {"ascii", 0x7F, 0, -1},   {"cp1251", 0x88, 0, -1},
      {"swe7", 0x80, 0, -1},      {"latin1", 0x81, 0x81, 1}, {"latin1", 0x80, 0x20AC, 1},
  };
  for (auto& c : cases) {
    CharSet* cs = cs_of(c.cs);
    char b = static_cast<char>(c.byte);
    uint64_t wc = 0;
    EXPECT_EQ(cs->cset->mb_wc(cs, &wc, &b, &b + 1), c.ret) << c.cs << " " << int(c.byte);
    if (c.ret > 0) {
      EXPECT_EQ(wc, c.wc) << c.cs << " " << int(c.byte);
      char back = 0;
      EXPECT_EQ(cs->cset->wc_mb(cs, wc, &back, &back + 1), 1);
      EXPECT_EQ(static_cast<uint8_t>(back), c.byte) << c.cs;
    }
  }
  CharSet* cs = cs_of("cp1251_general_ci");
  // casedn_str works in place, so the text must be a writable array. The first byte is a capital
  // and changes; the second is already small and stays.
  char t[] = "\xC0\xE0";  // А а
  cs->cset->casedn_str(cs, t);
  EXPECT_EQ(std::string(t), "\xE0\xE0");
}

}  // namespace
