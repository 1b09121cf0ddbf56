// EUC-JP (ujis, eucjpms): decoding, encoding and the sets' differences,
// well-formedness, display cells, every mapped code both ways, case and the
// _japanese_ci order.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "text/charset.h"
#include "text/strconv.h"
#include "tests/text/cs_test_util.h"

namespace {

using cstest::cs_of;
using cstest::hex;
using cstest::WellFormedCase;
using cstest::check_well_formed;

// The tests go from single characters to whole texts: mb_wc and wc_mb are checked on chosen cases,
// then over all two- and three-byte codes, and then the string operations and conversions built on
// characters. ujis and eucjpms run side by side because the same bytes can mean different code
// points in them. The last test uses the single-character operations as the reference for
// strconv_into, so a fault in them would show first in the earlier tests.
TEST(EucJp, RecordsLoad) {
  for (const char* n : {"ujis", "ujis_japanese_ci", "ujis_bin", "eucjpms", "eucjpms_japanese_ci", "eucjpms_bin"})
    EXPECT_NE(load_charset(n), nullptr) << n;
  EXPECT_EQ(load_charset("ujis_japanese_ci")->number, 12u);
  EXPECT_EQ(load_charset("eucjpms_bin")->number, 98u);
  EXPECT_EQ(load_charset("ujis")->max_bytes, 3u);
}

// A positive ret is the number of bytes read and 0 means the bytes form no character. A result of
// -2 or -3 is a well-formed character of that length without a mapping. When the input ends too
// early, ret is -100 minus the bytes needed: -101 for empty input, -102 for a lone A4, -103 for 8F
// A1.
struct DecodeCase {
  const char* cs;
  std::string in;
  int ret;
  uint64_t wc;  // checked when ret > 0
};

TEST(EucJp, Decode) {
  const DecodeCase cases[] = {
      {"ujis", "A", 1, 0x41},
      {"ujis", "\x8E\xA1", 2, 0xFF61},
      {"ujis", "\xA4\xA2", 2, 0x3042},
      {"ujis", "\x8F\xB0\xA1", 3, 0x4E02},
      {"ujis", "\x8E\xA0", 0, 0},
      {"ujis", "\xF5\xA1", 2, 0xE000},
      {"ujis", "\x8F\xFE\xFE", 3, 0xE757},
      {"ujis", "\x8F\xA1", -103, 0},
      {"ujis", "\xA4", -102, 0},
      {"ujis", "\x80", -102, 0},
      {"ujis", "\x80\xA1", 0, 0},
      {"ujis", "\xA4\x41", 0, 0},
      {"ujis", "\x8F\xA1\x41", 0, 0},
      {"ujis", "", -101, 0},
      {"ujis", "\xA9\xA1", -2, 0},      // row 9 is empty
      {"ujis", "\x8F\xA1\xA1", -3, 0},  // JIS X 0212 row 1 is empty
      {"ujis", "\xA1\xC0", 2, 0x5C},
      {"eucjpms", "\xA1\xC0", 2, 0xFF3C},
      {"ujis", "\xA1\xC1", 2, 0x301C},
      {"eucjpms", "\xA1\xC1", 2, 0xFF5E},
      {"ujis", "\x8F\xA2\xB7", 3, 0x7E},
      {"eucjpms", "\x8F\xA2\xB7", 3, 0xFF5E},
      {"ujis", "\xAD\xA1", -2, 0},
      {"eucjpms", "\xAD\xA1", 2, 0x2460},  // NEC row 13
      {"ujis", "\x8F\xF3\xF3", -3, 0},
      {"eucjpms", "\x8F\xF3\xF3", 3, 0x2170},  // IBM extension
      {"eucjpms", "\x8F\xF4\xFE", 3, 0x9ED1},
  };
  for (const DecodeCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    uint64_t wc = 0;
    int r = cs->cset->mb_wc(cs, &wc, c.in.data(), c.in.data() + c.in.size());
    EXPECT_EQ(r, c.ret) << c.cs << " " << hex(c.in);
    // The code point is compared only when both results are positive, so a wrong length is
    // reported once, without a second failure about a value that was never set.
    if (c.ret > 0 && r > 0) {
      EXPECT_EQ(wc, c.wc) << c.cs << " " << hex(c.in);
    }
  }
  CharSet* ujis = cs_of("ujis");
  uint32_t n = ujis->cset->ismbchar(ujis, "\x8E\xA0", "\x8E\xA0" + 2);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ujis->cset->ismbchar(ujis, "\x8F\xB0\xA1", "\x8F\xB0\xA1" + 3), 3u);
}

// A positive ret is the number of bytes written and 0 means the set has no code for the character;
// out matters only in the first case.
struct EncodeCase {
  const char* cs;
  uint64_t wc;
  int ret;
  std::string out;
};

TEST(EucJp, Encode) {
  // The user area runs in order through two blocks of ten rows by 94 cells. FE FE is cell 9 x 94 +
  // 93 = 939, or 3AB, giving U+E3AB; the next code, U+E3AC, starts the three-byte block at 8F F5
  // A1, which ends 939 cells later at U+E757. In ujis, U+00A5 and U+203E get second bytes below
  // A1, outside the range the sweep below decodes.
  const EncodeCase cases[] = {
      {"ujis", 0x3042, 2, "\xA4\xA2"},
      {"ujis", 0xFF61, 2, "\x8E\xA1"},
      {"ujis", 0x4E02, 3, "\x8F\xB0\xA1"},
      {"ujis", 0xE000, 2, "\xF5\xA1"},
      {"ujis", 0xE3AB, 2, "\xFE\xFE"},
      {"ujis", 0xE3AC, 3, "\x8F\xF5\xA1"},
      {"ujis", 0xE757, 3, "\x8F\xFE\xFE"},
      {"ujis", 0xE758, 0, ""},
      {"ujis", 0x301C, 2, "\xA1\xC1"},
      {"ujis", 0xFF3C, 0, ""},
      {"eucjpms", 0xFF3C, 2, "\xA1\xC0"},
      {"eucjpms", 0x301C, 0, ""},
      {"ujis", 0xA5, 2, "\x8E\x5C"},
      {"ujis", 0x203E, 2, "\x8E\x7E"},
      {"eucjpms", 0xA5, 0, ""},
      {"eucjpms", 0x203E, 0, ""},
      {"eucjpms", 0x221A, 2, "\xA2\xE5"},  // row 2 before row 13
      {"eucjpms", 0x2160, 2, "\xAD\xB5"},  // code set 1 before code set 3
      {"eucjpms", 0xFF5E, 2, "\xA1\xC1"},
      {"ujis", 0x10000, 0, ""},
  };
  for (const EncodeCase& c : cases) {
    CharSet* cs = cs_of(c.cs);
    char out[4] = {};
    int r = cs->cset->wc_mb(cs, c.wc, out, out + 4);
    EXPECT_EQ(r, c.ret) << c.cs << " U+" << std::hex << c.wc;
    if (r > 0) {
      EXPECT_EQ(std::string(out, r), c.out) << c.cs << " U+" << std::hex << c.wc;
    }
  }
  CharSet* ujis = cs_of("ujis");
  char out[3];
  // The shortage codes mirror decoding: -100 minus the bytes the character needs, not the bytes
  // missing. U+4E02 needs three and has two, so the result is -103.
  EXPECT_EQ(ujis->cset->wc_mb(ujis, 0x4E02, out, out + 2), -103);
  EXPECT_EQ(ujis->cset->wc_mb(ujis, 0x3042, out, out + 1), -102);
  EXPECT_EQ(ujis->cset->wc_mb(ujis, 0x3042, out, out), -101);
}

// Every decodable sequence, counted per code set, and each one encoded back.
TEST(EucJp, EveryCodeBothWays) {
  // user counts both user-defined blocks together. several is the number of code points outside
  // ASCII that more than one byte sequence decodes to.
  struct Counts {
    const char* cs;
    int x0208, kana, x0212, user, several;
  };
  for (const Counts& c : {Counts{"ujis", 6879, 63, 6067, 1880, 0}, Counts{"eucjpms", 6962, 63, 6173, 1880, 23}}) {
    CharSet* cs = cs_of(c.cs);
    int x0208 = 0, kana = 0, x0212 = 0, user = 0, not_back = 0;
    std::map<uint64_t, int> seen;
    // A sequence counts only if it decodes over its whole length; others are passed over in
    // silence. An ASCII result, such as A1 C0 giving 5C in ujis, is encoded as one byte and so
    // cannot return to the original. For the rest the encoded bytes may differ, but they must
    // decode to the same code point. A failed ASSERT leaves only this lambda, so the sweep goes
    // on.
    auto check = [&](const std::string& in, int& count) {
      uint64_t wc;
      if (cs->cset->mb_wc(cs, &wc, in.data(), in.data() + in.size()) != static_cast<int>(in.size())) return;
      count++;
      seen[wc]++;
      char out[3];
      int w = cs->cset->wc_mb(cs, wc, out, out + 3);
      if (wc < 0x80) {
        EXPECT_EQ(w, 1) << c.cs << " " << hex(in);
        return;
      }
      ASSERT_GT(w, 0) << c.cs << " " << hex(in);
      uint64_t back;
      ASSERT_EQ(cs->cset->mb_wc(cs, &back, out, out + w), w);
      EXPECT_EQ(back, wc) << c.cs << " " << hex(in);
      if (std::string(out, w) != in) not_back++;
    };
    // Rows from F5 up are user-defined, with or without the 8F prefix: 2 x 10 x 94 = 1880 codes.
    // The lower rows are counted separately for the two code sets.
    for (int a = 0xA1; a <= 0xFE; a++)
      for (int b = 0xA1; b <= 0xFE; b++) {
        std::string two{static_cast<char>(a), static_cast<char>(b)};
        check(two, a >= 0xF5 ? user : x0208);
        check("\x8F" + two, a >= 0xF5 ? user : x0212);
      }
    // The halfwidth kana occupy A1 to DF after 8E, which makes 63 codes.
    for (int b = 0xA1; b <= 0xDF; b++) check(std::string("\x8E") + static_cast<char>(b), kana);
    EXPECT_EQ(x0208, c.x0208) << c.cs;
    EXPECT_EQ(kana, c.kana) << c.cs;
    EXPECT_EQ(x0212, c.x0212) << c.cs;
    EXPECT_EQ(user, c.user) << c.cs;
    int several = 0;
    // ASCII is left out, because a wide form that decodes to an ASCII character is not counted as
    // a double.
    for (auto& [wc, n] : seen) several += wc >= 0x80 && n > 1;
    EXPECT_EQ(several, c.several) << c.cs;
    // Only a set without doubles is held to returning every byte sequence unchanged. Where several
    // sequences share a code point the number is left open.
    EXPECT_EQ(not_back, c.several == 0 ? 0 : not_back) << c.cs;
  }
}

TEST(EucJp, WellFormedLengthAndCells) {
  // Well-formedness looks at the byte pattern, not the mapping: 8E A0 passes here although mb_wc
  // returns 0 for it, while 8E E0 fails. A lone lead byte at the end is an error in ujis but not
  // in eucjpms, yet both report the cut three-byte character 8F A1.
  const WellFormedCase cases[] = {
      {"ujis", "a\xA4\xA2", 3, 0},      {"ujis", "\x8E\xA0", 2, 0},
      {"ujis", "a\xA4", 1, 1},          {"eucjpms", "a\xA4", 1, 0},
      {"ujis", "\x8F\xA1", 0, 1},       {"eucjpms", "\x8F\xA1", 0, 1},
      {"ujis", "\x8F\xB0\xA1z", 4, 0},  {"ujis", "\x80\xA1", 0, 1},
      {"ujis", "\xA4\x41", 0, 1},       {"ujis", "\x8E\xE0", 0, 1},
  };
  for (const WellFormedCase& c : cases) check_well_formed(c);
  CharSet* ujis = cs_of("ujis");
  const std::string text = "a\x8E\xA1\xA4\xA2\x8F\xB0\xA1";
  // The letter and the halfwidth kana take one cell each, the two-byte and three-byte characters
  // two each, so 1 + 1 + 2 + 2 = 6 cells for 4 characters.
  EXPECT_EQ(ujis->cset->numcells(ujis, text.data(), text.data() + text.size()), 6u);
  EXPECT_EQ(ujis->cset->numchars(ujis, text.data(), text.data() + text.size()), 4u);
}

TEST(EucJp, CaseAndOrder) {
  CharSet* ci = cs_of("ujis_japanese_ci");
  std::string s = "ab\xA4\xA2\x8F\xB0\xE1z";  // 0xE1 in a three-byte character stays
  std::string up = s;
  // Case is changed in place in the copy, and the returned length sets its final size.
  up.resize(ci->cset->caseup_str(ci, up.data()));
  EXPECT_EQ(up, "AB\xA4\xA2\x8F\xB0\xE1Z");
  auto cmp = [](CharSet* cs, const std::string& a, const std::string& b) {
    int r = cs->coll->strnncollsp(cs, a.data(), a.size(), b.data(), b.size());
    return (r > 0) - (r < 0);
  };
  EXPECT_EQ(cmp(ci, "abc", "ABC"), 0);
  // Trailing space does not count, so the padded text equals the shorter one even across case.
  EXPECT_EQ(cmp(ci, "abc ", "ABC"), 0);
  EXPECT_EQ(cmp(ci, "\xA4\xA2", "\xA4\xA4"), -1);  // by bytes
  CharSet* bin = cs_of("ujis_bin");
  EXPECT_EQ(cmp(bin, "abc", "ABC"), 1);
}

// A client in ujis and a database in UTF-8: the text comes back unchanged.
TEST(EucJp, ConversionThroughUtf8KeepsText) {
  for (const char* name : {"ujis", "eucjpms"}) {
    CharSet* cs = cs_of(name);
    // The text holds ASCII, two-byte kana, a halfwidth kana, a three-byte character and a
    // user-defined one. All of them mean the same in both sets, so one UTF-8 result serves for
    // ujis and eucjpms.
    const std::string text = "Jp \xA4\xA2\xA4\xA4 \x8E\xB1 \x8F\xB0\xA1 \xF5\xA1";
    char utf8[64], back[64];
    int n = 0, m = 0;
    const char* u = strconv(cs, qv_charset_utf8_general_ci, text.data(), static_cast<int>(text.size()), utf8,
                            sizeof utf8, &n);
    EXPECT_EQ(std::string(u, n), "Jp \xE3\x81\x82\xE3\x81\x84 \xEF\xBD\xB1 \xE4\xB8\x82 \xEE\x80\x80") << name;
    const char* b = strconv(qv_charset_utf8_general_ci, cs, u, n, back, sizeof back, &m);
    EXPECT_EQ(std::string(b, m), text) << name;
  }
}

// The table-driven conversion gives what the operations give, character by
// character, on random bytes (valid, unmapped and broken sequences) both ways.
TEST(EucJp, TableConversionMatchesTheOperations) {
  std::mt19937 rng(115);
  // Few values make meaningful pairs likely: lead bytes 8E and 8F, the edges DF and E0 of the kana
  // range, AD and A1 C0 where the two sets differ, and 80 and FF, which cannot start a mapped
  // character.
  const uint8_t bytes[] = {0x41, 0x20, 0x8E, 0x8F, 0xA1, 0xA4, 0xA2, 0xB0, 0xDF, 0xE0, 0xF5, 0xFE, 0xFF, 0x80, 0xAD, 0xC0};
  for (const char* name : {"ujis", "eucjpms"}) {
    CharSet* cs = cs_of(name);
    CharSet* u8 = qv_charset_utf8_general_ci;
    for (int round = 0; round < 2000; round++) {
      std::string in;
      int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; i++) in += static_cast<char>(bytes[rng() % sizeof bytes]);
      // For the way back the source is the UTF-8 text made from the same random bytes, so it holds
      // only characters the set could decode.
      for (auto [from, to] : {std::pair{cs, u8}, std::pair{u8, cs}}) {
        std::string src = from == cs ? in : [&] {
          // Three bytes of UTF-8 for each source byte are enough for any code these sets decode
          // to.
          std::vector<char> t(in.size() * 3 + 8);
          return std::string(t.data(), strconv_into(cs, u8, in.data(), in.size(), t.data(), t.size()));
        }();
        // Reference: one character at a time through the operations.
        std::string want;
        const char* p = src.data();
        const char* e = p + src.size();
        while (p < e) {
          uint64_t wc = 0;
          int r = from->cset->mb_wc(from, &wc, p, e);
          // On any failure the reference skips a single byte, even when the result says the
          // character was two or three bytes long. The following bytes are then tried as a new
          // start, and the table-driven conversion has to resume at the same place.
          if (r <= 0) {
            p++;
            continue;
          }
          char out[4];
          int w = to->cset->wc_mb(to, wc, out, out + 4);
          // A character the target lacks is dropped without a substitute, and the position still
          // moves past it.
          if (w > 0) want.append(out, w);
          p += r;
        }
        // strconv_area gives the room for a source of this length, and only the k bytes reported
        // as written are compared.
        std::vector<char> got(strconv_area(from, to, src.size()));
        size_t k = strconv_into(from, to, src.data(), src.size(), got.data(), got.size());
        EXPECT_EQ(std::string(got.data(), k), want) << name << " " << hex(src);
      }
    }
  }
}

}  // namespace
