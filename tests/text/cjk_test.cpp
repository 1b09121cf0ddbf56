// East Asian charsets (big5, gbk, gb2312, euckr, sjis, cp932, gb18030): decoding,
// encoding, well-formedness, the mapped counts, collations, sort keys, LIKE and
// LIKE ranges, case mapping and conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"
#include "tests/text/cs_test_util.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

using cstest::cs_of;
using cstest::hex;
using cstest::WellFormedCase;
using cstest::check_well_formed;

// Here the ids come out the same way as in the registry tests: gb18030 gives record 2, and letters
// in a name match in either case.
TEST(Cjk, DefaultCharsetLoads) {
  ASSERT_NE(load_charset("GBK"), nullptr);
  EXPECT_EQ(check_charset("gbk"), 1);
  EXPECT_EQ(find_charset("gbk_chinese_ci"), qv_charset_gbk_chinese_ci);
  EXPECT_EQ(load_charset("gb18030")->registry_id, 2u);
  for (const char* n : {"big5", "gb2312", "euckr", "sjis", "cp932", "gb18030_chinese_ci",
                        "cp932_bin", "sjis_japanese_ci", "euckr_korean_ci"})
    EXPECT_NE(load_charset(n), nullptr) << n;
  // The flag is set for cp932 and clear for sjis, so code that tests it must not treat the two
  // sets as one.
  EXPECT_EQ(qv_charset_cp932_bin->escape_with_backslash_is_dangerous, 1);
  EXPECT_EQ(qv_charset_sjis_bin->escape_with_backslash_is_dangerous, 0);
}

// ret is the length of the character when positive. Otherwise -101 and -102 mean that the input
// ends too soon, and -2 that two bytes are there but have no mapping.
struct DecodeCase {
  const char* cs;
  std::string in;
  int ret;
  uint64_t wc;  // checked when ret > 0
};

TEST(Cjk, Decode) {
  // Above the BMP the four-byte codes of gb18030 count straight on from 90 30 81 30, which is
  // 0x10000. For E3 32 9A 35 the steps are 83 times 12600, 2 times 1260, 25 times 10 and 5, in sum
  // 1048575, which gives 0x10FFFF. A four-byte code that is cut or has a bad third byte gives
  // -102, the same as a lone lead byte.
  const DecodeCase cases[] = {
      {"gbk", "\x81\x40", 2, 0x4E02},
      {"gbk", "\xB0\xA1", 2, 0x554A},
      {"gbk", "\x81", -102, 0},
      {"gbk", "\xA1\x20", -2, 0},
      {"gbk", "", -101, 0},
      {"big5", "\xA1\x40", 2, 0x3000},
      {"big5", "\xA4\x40", 2, 0x4E00},
      {"big5", "\xA4", -102, 0},
      {"big5", "\xA1\x5A", 2, 0xFFFD},
      {"big5", "\xF9\xD6", 2, 0x7881},
      {"big5", "\xC8\x40", -2, 0},
      {"gb2312", "\xB0\xA1", 2, 0x554A},
      {"gb2312", "\xB0\x21", 2, 0x554A},
      {"gb2312", "\xAA\xA1", -2, 0},
      {"euckr", "\xB0\xA1", 2, 0xAC00},
      {"euckr", "\x81\x41", 2, 0xAC02},
      {"euckr", "\xC9\xA1", -2, 0},
      {"sjis", "\xB1", 1, 0xFF71},
      {"sjis", "\x81\x5F", 2, 0x5C},
      {"sjis", "\x82\xA0", 2, 0x3042},
      {"sjis", "\x87\x40", -2, 0},
      {"cp932", "\x81\x5F", 2, 0xFF3C},
      {"cp932", "\x87\x40", 2, 0x2460},
      {"cp932", "\xF0\x40", 2, 0xE000},
      {"cp932", "\xF9\xFC", 2, 0xE757},
      {"cp932", "\xFA\xD7", 2, 0x6659},
      {"gb18030", "\x81\x40", 2, 0x4E02},
      {"gb18030", std::string("\x81\x30\x81\x30", 4), 4, 0x80},
      {"gb18030", "\x82\x35\x8F\x33", 4, 0x9FA6},
      {"gb18030", "\x84\x31\xA4\x39", 4, 0xFFFF},
      {"gb18030", "\x90\x30\x81\x30", 4, 0x10000},
      {"gb18030", "\xE3\x32\x9A\x35", 4, 0x10FFFF},
      {"gb18030", "\x84\x31\xA5\x30", -2, 0},
      {"gb18030", "\x81\x30\x20\x30", -102, 0},
      {"gb18030", "\x81\x30\x81", -102, 0},
      {"gb18030", "\x81\x20", -2, 0},
      {"gb18030", "\x80\x40", -2, 0},
      {"gb18030", "\xFF\x40", -2, 0},
      {"gb18030", "\x81", -102, 0},
      {"gb18030", "\xA8\xBC", 2, 0x1E3F},
      {"gb18030", "\x81\x35\xF4\x37", 4, 0xE7C7},
      {"gb18030", "\xA2\xE3", 2, 0x20AC},
      {"gb18030", "\xFE\x51", 2, 0xE816},
      {"gb18030", "\xA6\xD9", 2, 0xE78D},
      {"gb18030", "\xFE\xFE", 2, 0xE4C5},
  };
  for (const DecodeCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    uint64_t wc = 0;
    int r = cs->cset->mb_wc(cs, &wc, c.in.data(), c.in.data() + c.in.size());
    EXPECT_EQ(r, c.ret) << c.cs << " " << hex(c.in);
    if (c.ret > 0) {
      EXPECT_EQ(wc, c.wc) << c.cs << " " << hex(c.in);
    }
  }
}

// room is the number of bytes offered to the encoder. A ret of 0 means that the set lacks the
// character, however much room there is; -101 and -102 mean that it exists but does not fit.
struct EncodeCase {
  const char* cs;
  uint64_t wc;
  int room;
  int ret;
  std::string out;  // checked when ret > 0
};

TEST(Cjk, Encode) {
  // The backslash 0x5C shows that sjis and cp932 are not interchangeable: sjis writes it as the
  // two bytes 81 5F and so fails with one byte of room, while cp932 keeps it as one byte. In
  // gb18030 a four-byte character with three bytes of room still reports -102, so the code does
  // not tell how many bytes are needed.
  const EncodeCase cases[] = {
      {"gbk", 0x4E02, 2, 2, "\x81\x40"},
      {"gbk", 0x41, 1, 1, "A"},
      {"gbk", 0xE000, 2, 0, ""},
      {"gbk", 0x1F600, 4, 0, ""},
      {"big5", 0xFFFD, 2, 2, "\xA2\xCE"},
      {"big5", 0x5341, 2, 2, "\xA4\x51"},
      {"big5", 0x2574, 2, 0, ""},
      {"gb2312", 0x554A, 2, 2, "\xB0\xA1"},
      {"euckr", 0xAC02, 2, 2, "\x81\x41"},
      {"sjis", 0x5C, 2, 2, "\x81\x5F"},
      {"sjis", 0x5C, 1, -102, ""},
      {"sjis", 0xA5, 2, 0, ""},
      {"sjis", 0x203E, 2, 0, ""},
      {"sjis", 0xFF71, 1, 1, "\xB1"},
      {"cp932", 0x5C, 1, 1, "\\"},
      {"cp932", 0x2252, 2, 2, "\x81\xE0"},
      {"cp932", 0x2460, 2, 2, "\x87\x40"},
      {"cp932", 0x2170, 2, 2, "\xFA\x40"},
      {"cp932", 0x6661, 2, 2, "\xFA\xD7"},
      {"cp932", 0x3042, 1, -102, ""},
      {"cp932", 0x3042, 0, -101, ""},
      {"gb18030", 0x80, 4, 4, std::string("\x81\x30\x81\x30", 4)},
      {"gb18030", 0x10000, 4, 4, "\x90\x30\x81\x30"},
      {"gb18030", 0x10FFFF, 4, 4, "\xE3\x32\x9A\x35"},
      {"gb18030", 0xE7C7, 4, 4, "\x81\x35\xF4\x37"},
      {"gb18030", 0x1E3F, 2, 2, "\xA8\xBC"},
      {"gb18030", 0xFFFF, 4, 0, ""},
      {"gb18030", 0xD800, 4, 0, ""},
      {"gb18030", 0x10000, 3, -102, ""},
      {"gb18030", 0x80, 3, -102, ""},
      {"gb18030", 0x20AC, 1, -102, ""},
      // The last four-byte code has lead 0xFE; beyond it nothing is representable.
      {"gb18030", 0x10000 + 111 * 12600 - 1, 4, 4, "\xFE\x39\xFE\x39"},
      {"gb18030", 0x10000 + 111 * 12600, 4, 0, ""},
  };
  for (const EncodeCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    char buf[8] = {};
    int r = cs->cset->wc_mb(cs, c.wc, buf, buf + c.room);
    EXPECT_EQ(r, c.ret) << c.cs << " U+" << std::hex << c.wc;
    if (c.ret > 0) {
      EXPECT_EQ(std::string(buf, r), c.out) << c.cs << " U+" << std::hex << c.wc;
    }
  }
}

// Every double-byte code: the decodable count, and encoding what decodes gives
// back the code except where the set maps several codes to one code point.
struct SweepCase {
  const char* cs;
  int one_byte;  // decodable bytes 0x80-0xFF
  int two_byte;
  int not_back;  // decodable codes whose code point encodes to another code
};

TEST(Cjk, MappedCountsAndRoundTrips) {
  const SweepCase cases[] = {
      {"big5", 0, 13717, 6},  // seven codes decode to U+FFFD, which encodes as 0xA2CE
      {"gbk", 0, 21791, 0},
      {"gb2312", 0, 7445, 0},
      {"euckr", 0, 17047, 0},  // 17,046 and the euro sign 0xA2E6
      {"sjis", 63, 6879, 0},
      {"cp932", 63, 9604, 398},
  };
  for (const SweepCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    int one = 0, two = 0, not_back = 0;
    for (int b = 0x80; b < 0x100; b++) {
      char in[1] = {static_cast<char>(b)};
      uint64_t wc;
      // A lead byte on its own asks for more input and is not counted; only a byte that is a whole
      // character returns 1.
      if (cs->cset->mb_wc(cs, &wc, in, in + 1) == 1) one++;
    }
    for (int code = 0x8000; code < 0x10000; code++) {
      char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      uint64_t wc;
      // Bytes that are characters by themselves, such as 0xB1 in sjis, return 1 here even with a
      // second byte behind them, so they do not enter the double-byte count.
      if (cs->cset->mb_wc(cs, &wc, in, in + 2) != 2) continue;
      // The gb2312 decoder takes a trail byte with or without its high bit: B0 21 and B0 A1 give
      // the same character. Without this line such characters would be counted twice and the total
      // would not be 7445.
      if (std::string(c.cs) == "gb2312" && (code & 0xFF) < 0x80) continue;  // 7-bit trail
      two++;
      char out[4];
      int w = cs->cset->wc_mb(cs, wc, out, out + 4);
      ASSERT_GT(w, 0) << c.cs << " " << std::hex << code;
      uint64_t back;
      // The encoder's output must be read back in full, so a wrong length is caught here even when
      // the first bytes are right.
      ASSERT_EQ(cs->cset->mb_wc(cs, &back, out, out + w), w);
      // A different code is allowed as long as it stands for the same character, as with the
      // repeated characters of cp932.
      if (std::string(out, w) != std::string(in, 2)) {
        not_back++;
        if (std::string(c.cs) != "big5") {
          EXPECT_EQ(back, wc) << c.cs << " " << std::hex << code;
        }
      }
    }
    EXPECT_EQ(one, c.one_byte) << c.cs;
    EXPECT_EQ(two, c.two_byte) << c.cs;
    EXPECT_EQ(not_back, c.not_back) << c.cs;
  }
}

TEST(Cjk, Gb18030CoversTheBmpBothWays) {
  CharSet* cs = cs_of("gb18030_chinese_ci");
  int four = 0;
  // The loop visits each code point from 0x80 to 0xFFFF, so both the two-byte table and the
  // four-byte ranges that fill its gaps are walked without a hole.
  for (uint32_t cp = 0x80; cp < 0x10000; cp++) {
    char out[4];
    int w = cs->cset->wc_mb(cs, cp, out, out + 4);
    // The surrogates and U+FFFF have no encoding in this set, and the loop must leave them out of
    // the round trip, as there are no bytes to decode.
    if (cp == 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      EXPECT_EQ(w, 0) << std::hex << cp;
      continue;
    }
    ASSERT_TRUE(w == 2 || w == 4) << std::hex << cp;
    four += w == 4;
    uint64_t back;
    ASSERT_EQ(cs->cset->mb_wc(cs, &back, out, out + w), w) << std::hex << cp;
    ASSERT_EQ(back, cp);
  }
  // With U+FFFF taken off, 39419 code points are left that take four bytes; a code moved between
  // the two-byte and the four-byte part changes this count.
  EXPECT_EQ(four, 39420 - 1);  // U+FFFF decodes but is not representable
  for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu}) {
    char out[4];
    uint64_t back;
    ASSERT_EQ(cs->cset->wc_mb(cs, cp, out, out + 4), 4);
    ASSERT_EQ(cs->cset->mb_wc(cs, &back, out, out + 4), 4);
    EXPECT_EQ(back, cp);
  }
}

TEST(Cjk, WellFormedLengthAndCells) {
  // Being well formed and being decodable are separate questions. The gb18030 bytes 81 30 FF FF
  // pass here although the third byte is no valid one, while euckr 81 41 and gb2312 B0 21 fail
  // here although the decoder accepts both. A change to one check must not be carried over to the
  // other.
  const WellFormedCase cases[] = {
      {"gbk", "\x81\x40", 2, 0},        {"gbk", "\x81\x7F", 0, 1},
      {"gbk", "a\xB0\xA1\xB0", 3, 1},   {"big5", "\xA4\x80", 0, 1},
      {"sjis", "\xB1\x41", 2, 0},       {"sjis", "\x82\xA0", 2, 0},
      {"cp932", "\xA0", 0, 1},          {"euckr", "\x81\x41", 0, 1},
      {"euckr", "\xB0\xA1", 2, 0},      {"gb2312", "\xB0\x21", 0, 1},
      {"gb18030", "\x81\x40", 2, 0},    {"gb18030", "\x81\x30\xFF\xFF", 4, 0},
      {"gb18030", "\x81\x30\x81", 0, 1}, {"gb18030", "\x81\x20", 0, 1},
      {"gb18030", "a\x81", 1, 1},
  };
  for (const WellFormedCase& c : cases) check_well_formed(c);
  CharSet* sjis = cs_of("sjis");
  const std::string kana_and_kanji = "\xB1\x82\xA0";
  // The half-width kana B1 takes one cell and the double-byte character two, which makes three
  // cells for two characters.
  EXPECT_EQ(sjis->cset->numcells(sjis, kana_and_kanji.data(), kana_and_kanji.data() + 3), 3u);
  EXPECT_EQ(sjis->cset->numchars(sjis, kana_and_kanji.data(), kana_and_kanji.data() + 3), 2u);
  CharSet* gb = cs_of("gb18030_chinese_ci");
  const std::string mixed = "a\x81\x30\x81\x30\xB0\xA1";
  EXPECT_EQ(gb->cset->numchars(gb, mixed.data(), mixed.data() + mixed.size()), 3u);
  // Character 2, counted from 0, starts behind the one-byte a and the four-byte character: at byte
  // 5.
  EXPECT_EQ(gb->cset->charpos(gb, mixed.data(), mixed.data() + mixed.size(), 2), 5u);
}

TEST(Cjk, CaseMappingLeavesDoubleByteCharacters) {
  // 0x82 0x61 and 0x82 0x7A have lowercase-letter trail bytes.
  for (const char* name : {"sjis", "cp932", "gbk", "big5", "gb18030"}) {
    CharSet* cs = cs_of(name);
    // Both pairs end in a byte that is also a small letter, 0x61 and 0x7A. Mapping byte by byte
    // would turn them into other characters, so the mapping has to step over whole pairs.
    char s[] = "a\x82\x61z\x82\x7A";
    std::string in = s;
    cs->cset->caseup_str(cs, s);
    std::string want = in;
    want[0] = 'A';
    want[3] = 'Z';
    // For big5 the byte 0x82 stands alone, so the letters behind it are real letters and are
    // mapped as well.
    if (std::string(name) == "big5") want = "A\x82" "AZ\x82Z";  // 0x82 is no big5 lead byte
    EXPECT_EQ(hex(s), hex(want)) << name;
    std::string t = want;
    // Source and destination are the same buffer; the mapping keeps the length, so nothing is
    // overwritten before it is read.
    EXPECT_EQ(cs->cset->casedn(cs, t.data(), t.size(), t.data(), t.size()), t.size());
    if (std::string(name) != "big5") {
      EXPECT_EQ(hex(t), hex(in)) << name;
    }
  }
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  EXPECT_EQ(gbk->coll->strcasecmp(gbk, "ab\xB0\xA1", "AB\xB0\xA1"), 0);
  EXPECT_NE(gbk->coll->strcasecmp(gbk, "ab\xB0\xA1", "AB\xB0\xA2"), 0);
  // The result is the next byte of the longer text, positive although the first text is the
  // shorter one. The value tells equal from different and is not an order.
  EXPECT_EQ(gbk->coll->strcasecmp(gbk, "ab", "abc"), 'c');
  EXPECT_NE(gbk->coll->strcasecmp(gbk, "\xB0\xA1", "\xB0"), 0);
  EXPECT_NE(gbk->coll->strcasecmp(gbk, "a", "\xB0\xA1"), 0);
}

// With exact set, sp is the returned number itself and not only its sign.
struct CollCase {
  const char* coll;
  std::string a, b;
  int sp;   // strnncollsp result (exact when `exact`, else sign)
  int nsp;  // strnncoll sign
  bool exact = false;
};

TEST(Cjk, Compare) {
  // gbk_chinese_ci orders by weight and not by code: B0 A2 comes before B0 A1 because its weight
  // is 84 53 against 84 54, as the sort keys below show. gbk_bin compares the codes and gives the
  // opposite order. The exact rows pin the size of the result: for the same texts cp932 returns 22
  // and 66 where sjis returns 1.
  const CollCase cases[] = {
      {"gbk_chinese_ci", "\xB0\xA2", "\xB0\xA1", -1, -1},
      {"gbk_chinese_ci", "\xB6\xA1", "\xD2\xBB", -1, -1},
      {"gbk_chinese_ci", "ab", "AB", 0, 0},
      {"gbk_chinese_ci", "a", "a  ", 0, -1},
      {"gbk_chinese_ci", "a", "a\t", 1, -1},
      {"gbk_chinese_ci", "[", "]", 1, 1},
      {"gbk_bin", "a", "A", 1, 1},
      {"gbk_bin", "\xB0\xA2", "\xB0\xA1", 1, 1},
      {"big5_chinese_ci", "\xA4\x40", "\xA4\x41", -1, -1},
      {"big5_chinese_ci", "`", "F", -1, -1},
      {"cp932_japanese_ci", "a", "a\t", 22, -1, true},
      {"cp932_japanese_ci", "ab", "a", 66, 1, true},
      {"sjis_japanese_ci", "a", "a\t", 1, -1, true},
      {"sjis_japanese_ci", "ab", "a", 1, 1, true},
      {"sjis_japanese_ci", "\x82\xA0", "\x82\xA2", -1, -1},
      {"sjis_japanese_ci", "Ab\x82\xA0", "aB\x82\xA0", 0, 0},
      {"gb2312_chinese_ci", "Ab", "aB", 0, 0},
      {"euckr_korean_ci", "\xB0\xA1", "\xB0\xA2", -1, -1},
      {"gb18030_chinese_ci", "ab", "Ac", -1, -1},
      {"gb18030_chinese_ci", "ab", "AB", 0, 0},
      {"gb18030_chinese_ci", "z", "\xB0\xA1", -1, -1},
      {"gb18030_chinese_ci", "\x7F\x7F", "\x81\x40", -1, -1},
      // Compared with each text's own end: a longer four-byte character still counts.
      {"gb18030_chinese_ci", "\x82\xA0", "\x90\x30\x81\x30", -1, -1},
      {"gb18030_chinese_ci", "\x90\x30\x81\x30", "\xB0\xA1", -1, -1},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30", "\x81\x30\x81\x31", -1, -1},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30", "\x81\x40", -1, -1},
      {"gb18030_chinese_ci", "a", "a \x01", 1, -1},
  };
  for (const CollCase& c : cases) {
    CharSet* cs = cs_of(c.coll);
    int sp = cs->coll->strnncollsp(cs, c.a.data(), c.a.size(), c.b.data(), c.b.size());
    int nsp = cs->coll->strnncoll(cs, c.a.data(), c.a.size(), c.b.data(), c.b.size(), false);
    EXPECT_EQ(c.exact ? sp : sign(sp), c.sp) << c.coll << " " << hex(c.a) << "| " << hex(c.b);
    EXPECT_EQ(sign(nsp), c.nsp) << c.coll << " " << hex(c.a) << "| " << hex(c.b);
  }
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  // The last argument makes the second text a prefix: the comparison ends after AB, so the c that
  // follows does not count.
  EXPECT_EQ(gbk->coll->strnncoll(gbk, "abc", 3, "AB", 2, true), 0);
}

// dstlen is the room given for the key, and key is what must stand in it, padding included.
struct KeyCase {
  const char* coll;
  std::string src;
  size_t dstlen;
  std::string key;
};

// Sort keys; a destination shorter than the text gets a prefix of the key and
// nothing is written past it (the sanitizer checks the bound).
TEST(Cjk, SortKeys) {
  // For the first row the weights take 2, 1 and 2 bytes and two spaces fill the rest of the 7.
  // With room for 4 the last weight is cut after its first byte, 84, so a short key may end inside
  // a character. The four-byte characters of gb18030 are cut the same way.
  const KeyCase cases[] = {
      {"gbk_chinese_ci", "\xB0\xA1" "a\xB0\xA2", 7, "\x84\x54\x41\x84\x53  "},
      {"gbk_chinese_ci", "\xB0\xA1" "a\xB0\xA2", 4, "\x84\x54\x41\x84"},
      {"gbk_chinese_ci", "\xB0\xA1", 1, "\x84"},
      {"big5_chinese_ci", "\xA4\x41" "a", 5, "\xA4\x40" "A  "},
      {"big5_chinese_ci", "\xA2\x60", 1, "\xA8"},
      {"sjis_japanese_ci", "a\x82\xA0", 2, "A\x82"},
      {"cp932_japanese_ci", "\x82\xA0", 3, "\x82\xA0 "},
      {"gb18030_chinese_ci", "a\x81\x30\x81\x30", 6, std::string("A\x81\x30\x81\x30 ", 6)},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30", 2, "\x81\x30"},
      {"gb2312_chinese_ci", "a~", 3, "AY "},
  };
  for (const KeyCase& c : cases) {
    CharSet* cs = cs_of(c.coll);
    // Four extra bytes hold 0xEE, so a write just past the key shows up in the check of the first
    // of them.
    std::vector<uint8_t> buf(c.dstlen + 4, 0xEE);
    size_t n = cs->coll->strnxfrm(cs, buf.data(), c.dstlen, c.src.data(), c.src.size());
    EXPECT_EQ(n, c.dstlen) << c.coll;
    std::string got(buf.begin(), buf.begin() + c.dstlen);
    EXPECT_EQ(hex(got), hex(c.key)) << c.coll << " " << hex(c.src);
    EXPECT_EQ(buf[c.dstlen], 0xEE) << c.coll << " wrote past the destination";
  }
  CharSet* big5 = qv_charset_big5_chinese_ci;
  uint8_t k1[2], k2[2];
  // A1 40 and A3 BF are different characters with the same key, so equal keys do not prove equal
  // texts.
  big5->coll->strnxfrm(big5, k1, 2, "\xA1\x40", 2);
  big5->coll->strnxfrm(big5, k2, 2, "\xA3\xBF", 2);
  EXPECT_EQ(memcmp(k1, k2, 2), 0) << "the Big5 symbols share one weight";
}

// Where the collation's comparison and its keys agree, key order is compare order.
TEST(Cjk, KeyOrderFollowsComparison) {
  // The list mixes the lengths one, two and four with texts that are not valid, such as FF alone
  // and 81 before a space. Broken input must sort in the same way by key and by comparison too.
  const std::vector<std::string> texts = {
      "", "a", "A ", "ab", "a\t", "z", "\x82\xA0", "\x82\xA2", "\xB0\xA1", "\x81\x40",
      "\x81\x30\x81\x30", "\x90\x30\x81\x30", "a\x81\x30\x81\x31", "\xA2\xE3", "~", "[",
      "\xFF", "\x81 ", "\x7F"};
  for (const char* coll : {"gb18030_chinese_ci", "sjis_japanese_ci", "cp932_japanese_ci"}) {
    CharSet* cs = cs_of(coll);
    for (const std::string& a : texts)
      for (const std::string& b : texts) {
        // The longest text has five bytes, so 16 bytes hold each key in full and no difference is
        // lost by cutting.
        uint8_t ka[16], kb[16];
        cs->coll->strnxfrm(cs, ka, 16, a.data(), a.size());
        cs->coll->strnxfrm(cs, kb, 16, b.data(), b.size());
        // Each pair is met in both orders, and each text also meets itself, so a comparison that
        // is not symmetric fails here.
        int c = sign(cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size()));
        EXPECT_EQ(sign(memcmp(ka, kb, 16)), c) << coll << " " << hex(a) << "| " << hex(b);
      }
  }
}

// min and max are the bounds with their fill, both len bytes long; min_len and max_len are the
// lengths reported for them, which can be shorter.
struct RangeCase {
  const char* coll;
  std::string pattern;
  size_t len;
  std::string min, max;
  size_t min_len, max_len;
};

TEST(Cjk, LikeRanges) {
  const std::string z4(4, '\0'), f4(4, '\xFF');
  // An underscore stands for one byte in the bounds, 00 below and FF above, and spaces follow it,
  // so only three bytes count; a % fills the bounds to their end. The reported lower length
  // depends on the collation: for the same pattern it is 6 in gbk_chinese_ci and 2 in gbk_bin. An
  // escaped % is plain text and gives two equal bounds. In sjis the 5F behind 81 is part of a
  // character and not a wildcard.
  const RangeCase cases[] = {
      {"gbk_chinese_ci", "\xB0\xA2%", 6, "\xB0\xA2" + z4, "\xB0\xA2" + f4, 6, 6},
      {"gbk_bin", "\xB0\xA2%", 6, "\xB0\xA2" + z4, "\xB0\xA2" + f4, 2, 6},
      {"gbk_chinese_ci", "\xB0\xA2_", 6, std::string("\xB0\xA2\0   ", 6),
       "\xB0\xA2\xFF   ", 3, 3},
      {"sjis_japanese_ci", "\\%", 4, "%   ", "%   ", 1, 1},
      {"sjis_japanese_ci", "\x81\x5F%", 4, std::string("\x81\x5F\0\0", 4), "\x81\x5F\xFF\xFF",
       4, 4},
      {"cp932_japanese_ci", "a%", 4, std::string("a\0\0\0", 4), "a\xFF\xFF\xFF", 1, 4},
      {"big5_chinese_ci", "abc", 4, "ab  ", "ab  ", 2, 2},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30" "A%", 10,
       std::string("\x81\x30\x81\x30" "A\0\0\0\0\0", 10), "\x81\x30\x81\x30" "A\xFF\xFF\xFF\xFF\xFF",
       10, 10},
      // A four-byte character that does not fit leaves the range open.
      {"gb18030_chinese_ci", "a\x81\x30\x81\x30", 4, std::string("a\0\0\0", 4),
       "a\xFF\xFF\xFF", 4, 4},
  };
  for (const RangeCase& c : cases) {
    CharSet* cs = cs_of(c.coll);
    // Two extra # characters stand behind the range, and the check below finds a lower bound
    // written past len. The lengths start at 99, which no row expects, so a length left unset is
    // noticed.
    std::string mn(c.len + 2, '#'), mx(c.len + 2, '#');
    size_t mnl = 99, mxl = 99;
    cs->coll->like_range(cs, c.pattern.data(), c.pattern.size(), '\\', '_', '%', c.len,
                         mn.data(), mx.data(), &mnl, &mxl);
    EXPECT_EQ(hex(mn.substr(0, c.len)), hex(c.min)) << c.coll << " " << hex(c.pattern);
    EXPECT_EQ(hex(mx.substr(0, c.len)), hex(c.max)) << c.coll << " " << hex(c.pattern);
    EXPECT_EQ(mn.substr(c.len), "##") << c.coll;
    EXPECT_EQ(mnl, c.min_len) << c.coll << " " << hex(c.pattern);
    EXPECT_EQ(mxl, c.max_len) << c.coll << " " << hex(c.pattern);
  }
}

// match is plain yes or no, as these rows do not tell the two kinds of mismatch apart.
struct LikeCase {
  const char* coll;
  std::string str, pattern;
  bool match;
};

TEST(Cjk, LikeMatchesWholeCharacters) {
  const LikeCase cases[] = {
      {"gbk_chinese_ci", "\xB0\xA1" "b", "%B", true},
      {"gbk_chinese_ci", "\xB0\xA1", "_", true},
      {"gbk_chinese_ci", "\xB0\xA1", "__", false},
      {"gbk_chinese_ci", "x\xB0\xA1y", "X_Y", true},
      {"gbk_bin", "\xB0\xA1" "b", "%B", false},
      // 0x81 0x5F is one character: its trail byte is no wildcard.
      {"sjis_japanese_ci", "\x81\x5F", "\x81_", true},
      {"sjis_japanese_ci", "\x81\x60", "\x81_", false},
      {"sjis_japanese_ci", "a\x81\x60", "%\x81\x60", true},
      // A trail byte equal to a searched single byte is not a match.
      {"gbk_chinese_ci", "\xB0\x41", "%A", false},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30z", "_Z", true},
      {"gb18030_chinese_ci", "\x81\x30\x81\x30", "%\x81\x30\x81\x30", true},
  };
  for (const LikeCase& c : cases) {
    CharSet* cs = cs_of(c.coll);
    int r = cs->coll->wildcmp(cs, c.str.data(), c.str.data() + c.str.size(), c.pattern.data(),
                              c.pattern.data() + c.pattern.size(), '\\', '_', '%');
    // Only 0 is a match; 1 and -1 both count as none.
    EXPECT_EQ(r == 0, c.match) << c.coll << " " << hex(c.str) << "LIKE " << hex(c.pattern);
  }
  // instr steps by characters: a byte match across two characters is no hit.
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  MatchInfo m[2];
  // The bytes A1 B0 do occur at offset 1, but they are the end of one character and the start of
  // the next.
  EXPECT_EQ(gbk->coll->instr(gbk, "\xB0\xA1\xB0\xA2", 4, "\xA1\xB0", 2, m, 2), 0u);
  EXPECT_EQ(gbk->coll->instr(gbk, "\xB0\xA1\xA1\xB0", 4, "\xA1\xB0", 2, m, 2), 2u);
  // The first entry describes the text before the hit: B0 A1, which is two bytes and one
  // character.
  EXPECT_EQ(m[0].end, 2u);
  EXPECT_EQ(m[0].mb_len, 1u);
}

TEST(Cjk, ConversionKeepsEveryCharacter) {
  init_charsets();
  CharSet* u8 = qv_charset_utf8_general_ci;
  CharSet* gbk = qv_charset_gbk_chinese_ci;
  CharSet* gb = qv_charset_gb18030_chinese_ci;
  char buf[256];
  int len;
  // The input is 1 + 3 + 3 bytes long, and each ideograph shrinks from three bytes to two.
  const char* r = strconv(u8, gbk, "a\xE5\x95\x8A\xE9\x98\xBF", 7, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(r, len), "a\xB0\xA1\xB0\xA2");
  // Most Latin-1 letters take four bytes in GB18030; the output area holds them all.
  std::string l1(10, '\xC4');
  r = strconv(qv_charset_latin1, gb, l1.data(), 10, buf, sizeof buf, &len);
  // Ten letters at four bytes each make 40, and the way back needs this length as its input
  // length.
  ASSERT_EQ(len, 40);
  // The text is copied out first, because r may point into buf, which the next conversion writes
  // to.
  std::string g(r, len);
  r = strconv(gb, qv_charset_latin1, g.data(), len, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(r, len), l1);
}

}  // namespace
