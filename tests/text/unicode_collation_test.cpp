// UCS-2 and the Unicode collations: decoding and number parsing over units,
// ucs2_general_ci and ucs2_bin, the default Unicode weights over UCS-2 and
// UTF-8, sort keys, LIKE, and the language tailorings built at init.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"

namespace {

// Comparisons promise a sign and not a magnitude, so results are reduced to -1, 0 or 1 before they
// are matched.
int sign(int v) { return (v > 0) - (v < 0); }

// The check is non-fatal because a fatal one cannot be used in a function that returns a value. An
// unknown name is reported and null is handed back.
CharSet* cs_of(const char* name) {
  CharSet* cs = load_charset(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

// UTF-8 text re-encoded for a record: UCS-2 units or UTF-8 as is.
std::string enc(const CharSet* cs, const std::string& utf8) {
  if (cs->min_bytes != 2) return utf8;
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint64_t wc;
    // The return value is the number of bytes the character took, which moves the index on; zero
    // or less would mean the literal is not valid UTF-8.
    int r = qv_charset_utf8_general_ci->cset->mb_wc(qv_charset_utf8_general_ci, &wc,
                                                     utf8.data() + i, utf8.data() + utf8.size());
    EXPECT_GT(r, 0);
    i += r;
    // High byte first, so U+4E2D becomes 4E 2D. One unit holds code points up to U+FFFF, and the
    // UCS-2 texts here stay within that.
    out += char(wc >> 8);
    out += char(wc & 0xFF);
  }
  return out;
}

std::string key(const CharSet* cs, const std::string& s, size_t n) {
  // Filled with 0x55 so that bytes the key function leaves unwritten show up in the comparison.
  // The requested size is also the size compared, padding included.
  std::string k(n, '\x55');
  cs->coll->strnxfrm(cs, reinterpret_cast<uint8_t*>(k.data()), n, s.data(), s.size());
  return k;
}
std::string hex(const std::string& s) {
  std::string h;
  char b[4];
  // The loop variable must be unsigned: a negative char would be widened and print as more than
  // two digits.
  for (unsigned char c : s) snprintf(b, sizeof b, "%02X", c), h += b;
  return h;
}

TEST(Ucs2, CharsetOperationsWorkOnWholeUnits) {
  CharSet* cs = cs_of("ucs2");
  // One whole unit, the letter A, followed by half of another. The half is not counted as a
  // character, and the well-formed length stops before it without reporting an error.
  const char t[] = {0x00, 0x41, 0x00};
  EXPECT_EQ(cs->cset->numchars(cs, t, t + 3), 1u);
  int err = 1;
  EXPECT_EQ(cs->cset->well_formed_len(cs, t, t + 3, 5, &err), 2u);
  EXPECT_EQ(err, 0);
  uint64_t wc;
  // One byte where a unit needs two gives a negative code and not a character.
  EXPECT_EQ(cs->cset->mb_wc(cs, &wc, t + 2, t + 3), -102);
  char out[2];
  // U+1F600 does not fit one 16-bit unit, so nothing is written and 0 is returned.
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x1F600, out, out + 2), 0);
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x4E2D, out, out + 2), 2);
  EXPECT_EQ(std::string(out, 2), std::string("\x4E\x2D", 2));
  std::string sp = enc(cs, "ab  ");
  // Two letters and two spaces are 8 bytes. Trailing spaces are dropped as whole units, which
  // leaves 4.
  EXPECT_EQ(cs->cset->lengthsp(cs, sp.data(), sp.size()), 4u);
  std::string up = enc(cs, "aßé");
  // Converted in place, source and target being the same buffer. ß has no one-character capital
  // here and stays as it is, so the length does not change.
  cs->cset->caseup(cs, up.data(), up.size(), up.data(), up.size());
  EXPECT_EQ(up, enc(cs, "AßÉ"));
  // Conversion goes through whole units both ways (no byte is taken for ASCII).
  const std::string utf8 = "ab\xC3\xA9\xE4\xB8\xAD";
  char buf[64];
  int n = 0;
  char* u2 = strconv(qv_charset_utf8_general_ci, cs, utf8.data(), int(utf8.size()), buf,
                     sizeof buf, &n);
  EXPECT_EQ(std::string(u2, n), enc(cs, utf8));
  char back[64];
  char* u8 = strconv(cs, qv_charset_utf8_general_ci, u2, n, back, sizeof back, &n);
  EXPECT_EQ(std::string(u8, n), utf8);
}

TEST(Ucs2, NumbersParseOverUnits) {
  CharSet* cs = cs_of("ucs2");
  // The ends are byte offsets. The unit that stops the scan counts as read, so "12x" ends at 6 and
  // not 4. Repeated signs are accepted and each minus flips the result: "--5" is 5 and " +-7" is
  // -7.
  struct Case { const char* text; int64_t value; size_t end; int err; } cases[] = {
      {"--5", 5, 6, 0}, {"12x", 12, 6, 0}, {" +-7", -7, 8, 0}, {"x", 0, 2, 33},
      {"99999999999", INT32_MAX, 22, 34}};
  for (auto& c : cases) {
    std::string s = enc(cs, c.text);
    char* end = nullptr;
    int err = -1;
    int32_t v = cs->cset->strntol(cs, s.data(), s.size(), 10, &end, &err);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    // The end is compared where digits were found, overflow included; the row without digits
    // leaves it open.
    if (!c.err || c.err == 34) {
      EXPECT_EQ(size_t(end - s.data()), c.end) << c.text;
    }
  }
  std::string d = enc(cs, "1.5z");
  char* end = nullptr;
  int err = 0;
  EXPECT_DOUBLE_EQ(cs->cset->strntod(cs, d.data(), d.size(), &end, &err), 1.5);
  // Unlike the integer parser, this one stops in front of the z: three units, 6 bytes.
  EXPECT_EQ(end - d.data(), 6);
  std::string n = enc(cs, " -123");
  // The end has to be set first, as it bounds the input; after the call it marks where parsing
  // stopped.
  end = n.data() + n.size();
  EXPECT_EQ(cs->cset->strtoll10(cs, n.data(), &end, &err), -123);
  EXPECT_EQ(end, n.data() + n.size());
  char buf[64];
  // The format and its string argument are plain bytes, and the output is widened to units. The
  // returned length is in bytes, 8 for "n=-4".
  size_t len = cs->cset->snprintf(cs, buf, sizeof buf, "%s=%d", "n", -4);
  EXPECT_EQ(std::string(buf, len), enc(cs, "n=-4"));
  len = cs->cset->long10_to_str(cs, buf, sizeof buf, -10, -42);
  EXPECT_EQ(std::string(buf, len), enc(cs, "-42"));
}

TEST(Ucs2, GeneralAndBinaryCollations) {
  CharSet* ci = cs_of("ucs2_general_ci");
  CharSet* bin = cs_of("ucs2_bin");
  // The sp column pads the shorter text with spaces, the nsp column does not. So "a" equals "a  "
  // in the first and sorts before it in the second, and "a" followed by a tab goes below "a" when
  // padded, since a tab is less than a space, but above it otherwise.
  struct Case { CharSet* cs; const char* a; const char* b; int sp, nsp; } cases[] = {
      {ci, "a", "A", 0, 0},       {ci, "a", "a  ", 0, -1},  {ci, "é", "E", 0, 0},
      {ci, "a", "b", -1, -1},     {ci, "a\t", "a", -1, 1},  {ci, "aé", "a", 1, 1},
      {bin, "a", "A", 1, 1},      {bin, "a", "a  ", 0, -1}, {bin, "b", "a", 1, 1}};
  for (auto& c : cases) {
    std::string a = enc(c.cs, c.a), b = enc(c.cs, c.b);
    EXPECT_EQ(sign(c.cs->coll->strnncollsp(c.cs, a.data(), a.size(), b.data(), b.size())), c.sp)
        << c.cs->collate_name << " " << c.a << " / " << c.b;
    EXPECT_EQ(sign(c.cs->coll->strnncoll(c.cs, a.data(), a.size(), b.data(), b.size(), false)),
              c.nsp)
        << c.cs->collate_name << " " << c.a << " / " << c.b;
  }
  // The case-insensitive key of either letter is 0041, filled up with space units. With an odd
  // size of 5 the last byte is 00. The binary key keeps 0061.
  EXPECT_EQ(hex(key(ci, enc(ci, "A"), 6)), "004100200020");
  EXPECT_EQ(hex(key(ci, enc(ci, "a"), 5)), "0041002000");
  EXPECT_EQ(hex(key(bin, enc(bin, "a"), 4)), "00610020");

  char mn[8], mx[8];
  size_t mnl = 0, mxl = 0;
  std::string pat = enc(ci, "a%");
  // The bounds hold the characters as written and not their weights. After the wildcard the lower
  // bound is filled with 0000 and the upper with FFFF, so strings starting with the prefix fall
  // between them.
  ci->coll->like_range(ci, pat.data(), pat.size(), '\\', '_', '%', 8, mn, mx, &mnl, &mxl);
  EXPECT_EQ(hex(std::string(mn, 8)), "0061000000000000");
  EXPECT_EQ(hex(std::string(mx, 8)), "0061FFFFFFFFFFFF");
  EXPECT_EQ(mnl, 8u);
  pat = enc(ci, "ab");
  // Without a wildcard the lower bound is padded with spaces, and its length is that of the text,
  // 4 bytes, not the full 8.
  ci->coll->like_range(ci, pat.data(), pat.size(), '\\', '_', '%', 8, mn, mx, &mnl, &mxl);
  EXPECT_EQ(hex(std::string(mn, 8)), "0061006200200020");
  EXPECT_EQ(mnl, 4u);

  struct Like { CharSet* cs; const char* s; const char* p; int r; } likes[] = {
      {ci, "Abc", "a%", 0}, {ci, "abc", "_B_", 0}, {ci, "abc", "a_", 1},
      {bin, "Abc", "a%", 1}, {bin, "a%c", "a\\%c", 0}};
  for (auto& l : likes) {
    std::string s = enc(l.cs, l.s), p = enc(l.cs, l.p);
    // Zero means a match. Other results are told apart from zero but not from one another, so the
    // rows' 1 stands for any mismatch.
    EXPECT_EQ(l.cs->coll->wildcmp(l.cs, s.data(), s.data() + s.size(), p.data(),
                                  p.data() + p.size(), '\\', '_', '%') != 0, l.r != 0)
        << l.s << " LIKE " << l.p;
  }
}

// The same relations hold over UCS-2 and UTF-8.
TEST(UnicodeCollation, DefaultWeightsOrderBothFamilies) {
  // Accents and case carry no weight at this level, and ß expands to two weights equal to "ss". ä
  // weighs as a, which puts z after it. A tab weighs less than the space used for padding, so
  // "abc" with a tab sorts before "abc".
  struct Case { const char* a; const char* b; int sp; } cases[] = {
      {"a", "A", 0},        {"á", "Á", 0},          {"a", "á", 0},
      {"ß", "ss", 0},       {"straße", "STRASSE", 0}, {"\t", " ", -1},
      {"abc\t", "abc", -1}, {"abc", "abc  ", 0},    {"a", "b", -1},
      {"z", "ä", 1},        {"Æ", "ae", 0},         {"9", "a", -1},
      {"\xE4\xB8\x80", "\xE4\xB8\x81", -1},  // U+4E00 < U+4E01
      {"z", "\xE4\xB8\x80", -1}};
  for (const char* name : {"ucs2_unicode_ci", "utf8_unicode_ci"}) {
    CharSet* cs = cs_of(name);
    for (auto& c : cases) {
      std::string a = enc(cs, c.a), b = enc(cs, c.b);
      EXPECT_EQ(sign(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size())), c.sp)
          << name << ": " << c.a << " / " << c.b;
      // Sort keys order as the comparison does.
      std::string ka = key(cs, a, 32), kb = key(cs, b, 32);
      // String comparison treats bytes as unsigned, which is what makes the key bytes sort by
      // weight. 32 bytes hold 16 weights, enough for the longest row without cutting it.
      EXPECT_EQ(sign(ka.compare(kb)), c.sp) << name << ": key " << c.a << " / " << c.b;
      // Texts that compare equal must hash equally, or a hash lookup would miss them. This
      // includes "abc" and "abc  ", so trailing spaces must not affect the hash. Both sides start
      // from the same seeds.
      if (c.sp == 0) {
        uint64_t h1a = 1, h2a = 4, h1b = 1, h2b = 4;
        cs->coll->hash_sort(cs, a.data(), a.size(), &h1a, &h2a);
        cs->coll->hash_sort(cs, b.data(), b.size(), &h1b, &h2b);
        EXPECT_EQ(h1a, h1b) << name << ": hash " << c.a << " / " << c.b;
      }
    }
    std::string abc = enc(cs, "abc"), ab = enc(cs, "ab");
    // With the last argument true, the second text is matched as a prefix and the rest of the
    // first is ignored.
    EXPECT_EQ(cs->coll->strnncoll(cs, abc.data(), abc.size(), ab.data(), ab.size(), true), 0);
    EXPECT_GT(cs->coll->strnncoll(cs, abc.data(), abc.size(), ab.data(), ab.size(), false), 0);
  }
}

TEST(UnicodeCollation, SortKeysAndImplicitWeights) {
  CharSet* u8 = cs_of("utf8_unicode_ci");
  CharSet* u2 = cs_of("ucs2_unicode_ci");
  // Keys are two-byte weights padded with the space weight 0209; an odd last byte is 00. A
  // character without a table entry gets two computed weights: a base plus the code point shifted
  // right by 15, then its low 15 bits with the top bit set. For U+AC00 that is FBC0 + 1 = FBC1,
  // then 2C00 + 8000 = AC00.
  struct Case { const char* text; size_t n; const char* key; } cases[] = {
      {"a", 7, "1FA20209020900"},
      {"\t", 4, "02010209"},
      {"\xE4\xB8\x80", 4, "FB40CE00"},  // U+4E00
      {"\xE3\x90\x80", 4, "FB80B400"},  // U+3400
      {"\xEA\xB0\x80", 4, "FBC1AC00"},  // U+AC00, a page without a table
      {"ß", 6, "21D221D20209"},
      {"\xC2\xAD" "a", 4, "1FA20209"},  // soft hyphen is ignorable
  };
  for (CharSet* cs : {u8, u2})
    for (auto& c : cases)
      EXPECT_EQ(hex(key(cs, enc(cs, c.text), c.n)), c.key) << cs->collate_name << " " << c.text;
  // A supplementary character takes implicit weights too.
  EXPECT_EQ(hex(key(u8, "\xF0\x9F\x98\x80", 4)), "FBC3F600");
}

TEST(UnicodeCollation, LikeMatchesByWeight) {
  // The underscore stands for one character and not one weight: it matches ß, although that
  // expands to two weights.
  struct Case { const char* s; const char* p; bool match; } cases[] = {
      {"Ábc", "ab%", true}, {"straße", "STRA_E", true}, {"abc", "a_", false},
      {"a%c", "a\\%c", true}, {"abc", "%C", true}, {"abd", "%C", false}};
  for (const char* name : {"ucs2_unicode_ci", "utf8_unicode_ci"}) {
    CharSet* cs = cs_of(name);
    for (auto& c : cases) {
      std::string s = enc(cs, c.s), p = enc(cs, c.p);
      int r = cs->coll->wildcmp(cs, s.data(), s.data() + s.size(), p.data(), p.data() + p.size(),
                                '\\', '_', '%');
      EXPECT_EQ(r == 0, c.match) << name << ": " << c.s << " LIKE " << c.p;
    }
  }
}

// A contraction gives two letters one place of their own. In spanish2 "ch" follows "cz" and
// precedes "d"; in spanish the same letters are weighed singly, so "ch" comes before "cz". The
// unicode row shows the order without tailoring, where å counts as a and sorts before z.
TEST(UnicodeCollation, TailoringsMoveLettersAndAddContractions) {
  struct Case { const char* lang; const char* a; const char* b; int order; } cases[] = {
      {"spanish2", "c", "ch", -1}, {"spanish2", "ch", "d", -1},  {"spanish2", "cz", "ch", -1},
      {"spanish2", "CH", "ch", 0}, {"spanish2", "l", "ll", -1},  {"spanish2", "ll", "m", -1},
      {"spanish", "n", "ñ", -1},   {"spanish", "ñ", "o", -1},    {"spanish", "ch", "cz", -1},
      {"swedish", "z", "å", -1},   {"swedish", "å", "ä", -1},    {"swedish", "ä", "æ", 0},
      {"swedish", "Ä", "ä", 0},    {"swedish", "ä", "ö", -1},    {"swedish", "y", "ü", 0},
      {"danish", "aa", "å", 0},    {"danish", "AA", "å", 0},     {"danish", "z", "aa", -1},
      {"danish", "ab", "ac", -1},  {"czech", "h", "ch", -1},     {"czech", "ch", "i", -1},
      {"turkish", "h", "ı", -1},   {"turkish", "ı", "i", -1},    {"roman", "i", "j", 0},
      {"polish", "z", "ź", -1},    {"polish", "ź", "ż", -1},     {"hungarian", "ö", "ő", 0},
      {"unicode", "z", "å", 1},    {"estonian", "š", "z", -1},   {"estonian", "z", "ž", -1}};
  for (const char* family : {"ucs2_", "utf8_"}) {
    for (auto& c : cases) {
      std::string name = std::string(family) + c.lang + "_ci";
      CharSet* cs = cs_of(name.c_str());
      // The lookup has already recorded the failure, so the remaining rows can still run.
      if (!cs) continue;
      std::string a = enc(cs, c.a), b = enc(cs, c.b);
      EXPECT_EQ(sign(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size())), c.order)
          << name << ": " << c.a << " / " << c.b;
      // The key must follow the tailored order too, contractions included; 16 bytes leave room for
      // eight weights.
      EXPECT_EQ(sign(key(cs, a, 16).compare(key(cs, b, 16))), c.order)
          << name << ": key " << c.a << " / " << c.b;
    }
  }
  // Every language record builds.
  for (int i = 0; i < CHARSET_COUNT; i++) {
    const char* n = sys_charsets[i]->collate_name;
    // Goes by name prefix over the whole table, so records that have no row above are checked as
    // well.
    if (std::string(n).find("ucs2_") == 0 || std::string(n).find("utf8_") == 0) {
      EXPECT_TRUE(charset_usable(sys_charsets[i])) << n;
    }
  }
}

// Tables built by the tests' init calls, freed at the end of the test.
std::vector<void*> built;
// Init takes a plain function pointer, which cannot carry state, so the blocks are noted in a
// file-level list.
void* test_alloc(size_t n) { return built.emplace_back(malloc(n)); }
struct FreeBuilt {
  // Runs on leaving the test by any return, including a failed fatal check. Clearing the list
  // keeps a repeated run from freeing the same blocks twice.
  ~FreeBuilt() {
    for (void* p : built) free(p);
    built.clear();
  }
};

TEST(UnicodeCollation, RuleTextThatDoesNotBuildLeavesTheRecordWithoutTables) {
  FreeBuilt guard;
  const CharSet* model = cs_of("utf8_unicode_ci");
  std::string many = "& a";
  // 129 shifts are more than one tailoring may hold.
  for (int i = 0; i < 129; i++) many += " < b";
  // In order: no text, no leading reset, a character that is not accepted, a reset without a
  // letter, a shift without a letter, and too many shifts; the last two break the limits on
  // contractions.
  const char* bad[] = {nullptr, "a < b", "& a < ?", "& < b", "& a <", many.c_str(),
                       "& \\u00C6 < ab",  // contraction base with two weights
                       "& a < \\u00E9x"}; // contraction outside 0x40..0x7F
  for (const char* text : bad) {
    // A copy, so the shared record stays intact. Its table pointers are cleared because the copy
    // would otherwise carry the model's tables, and a failed init could not be seen to leave them
    // null.
    CharSet cs = *model;
    cs.tailoring = text;
    cs.sort_order = nullptr;
    cs.weight_pages = nullptr;
    cs.contractions = nullptr;
    EXPECT_EQ(cs.coll->init(&cs, test_alloc), 1) << (text ? text : "null");
    EXPECT_EQ(cs.sort_order, nullptr);
    EXPECT_EQ(cs.weight_pages, nullptr);
  }
  CharSet cs = *model;
  // Moves a to just after b, giving the order b, a, c: a compares above b yet still below c.
  cs.tailoring = "& b < a";
  ASSERT_EQ(cs.coll->init(&cs, test_alloc), 0);
  EXPECT_GT(cs.coll->strnncollsp(&cs, "a", 1, "b", 1), 0);
  EXPECT_LT(cs.coll->strnncollsp(&cs, "a", 1, "c", 1), 0);
}

}  // namespace
