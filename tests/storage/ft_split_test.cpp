// Word splitting: tables of texts and their words for both splitters, and
// random texts (Latin, CJK, mixed, in UTF-8 and GB18030) split by both and
// compared with slow reference splitters written here over code points.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/mem.h"
#include "storage/ft_split.h"
#include "storage/ft_voc.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"
#include "text/strconv.h"

namespace {

// Checks the vocabulary splitter and the length splitter, first on tables of texts with their
// expected words, then on 300 random texts against reference splitters. The references work on
// code points, so they share no byte handling with the code under test. Random texts are also
// converted to GB18030, split there, and the words converted back to UTF-8 before the comparison.
// words_of keeps order and repeats, while counts_of is for merged lists, where a word may appear
// once. Each test opens a ThdScope first, as the conversions allocate from the current memory
// context.
const CharSet* utf8() {
  init_charsets();
  return qv_charset_utf8_general_ci;
}
const CharSet* gb() {
  init_charsets();
  return qv_charset_gb18030_chinese_ci;
}

// A vocabulary built in memory from its compiled image, as the loader reads it.
struct TestVoc {
  VocableTable t;
  // Joins the words one per line, as a source text would hold them, then compiles and reads the
  // image without touching a file. A result of 0 from the reader means success.
  explicit TestVoc(const std::vector<std::string>& words) {
    std::string src;
    for (auto& w : words) src += w + "\n";
    EXPECT_EQ(voc_read_image(voc_compile_image(src.data(), src.size()), t), 0);
  }
};

std::vector<std::string> words_of(const WordList& l) {
  std::vector<std::string> v;
  for (const Word& w : l.words) v.emplace_back(w.text, w.length);
  return v;
}
// A repeated word is reported as a failure before its count would overwrite the first one, so a
// splitter that forgets to merge cannot pass.
std::map<std::string, int> counts_of(const WordList& l) {
  std::map<std::string, int> m;
  for (const Word& w : l.words) {
    EXPECT_EQ(m.count(std::string(w.text, w.length)), 0u) << "merged words appear once";
    m[std::string(w.text, w.length)] = w.count;
  }
  return m;
}

TEST(FtSplit, VocabularyModesOnOneWalk) {
  qvtest::ThdScope thd;
  // 国人 catches a walk that moves on by one character after a match: no case expects it.
  TestVoc v({"一", "中国", "中国人", "国人"});
  const std::string text = "中国人";
  const struct {
    int mode;
    std::vector<std::string> want;
  } cases[] = {
      {4, {"中国人"}},          // the longest, then on after the shortest: 人 starts no word
      {0, {"中国人"}},          // the longest, on after it
      {2, {"中国", "中国人"}},  // the shortest at once, the longest after
      {1, {"中国"}},            // the first match ends the walk
      {6, {"中国", "中国人"}},
  };
  for (auto& c : cases)
    EXPECT_EQ(words_of(split_text_by_voc_tab(text.data(), int(text.size()), &v.t, c.mode, false, utf8())), c.want)
        << "mode " << c.mode;
}

TEST(FtSplit, VocabularyTextsAndWords) {
  qvtest::ThdScope thd;
  TestVoc v({"中国", "人民", "abc", "ab", "x9", "12", "123", "银行"});
  const struct {
    std::string text;
    int mode;
    std::vector<std::string> want;
  } cases[] = {
      {"abc_1.5 x", 8, {"abc_1.5", "x"}},       // letter runs taken whole, as written
      {"abc_1.5 x", 4, {"abc"}},                // looked up: abc ends before '_', no letter
      {"abcd_1 x", 4, {}},                      // abc is followed by a letter
      {"abc ab abd", 4, {"abc", "ab"}},         // abd: ab is followed by a letter
      {"ABC x9y x9 ", 4, {"ABC", "x9"}},        // a word is the text's own bytes
      {"123 12 1234 125", 4, {"123", "12"}},    // digits: whole runs only
      {"1234 5", 16, {"1234", "5"}},
      {"中国人民银行", 4, {"中国", "人民", "银行"}},
      {"", 4, {}},
      {"。中国！", 4, {"中国"}},                // other characters are passed by
  };
  for (auto& c : cases)
    EXPECT_EQ(words_of(split_text_by_voc_tab(c.text.data(), int(c.text.size()), &v.t, c.mode, false, utf8())), c.want)
        << c.text;
  // 13 bytes: six for 中国, one NUL and six for 人民. The length is passed along, yet the splitter
  // stops at the NUL, so 人民 is not found.
  std::string nul("中国\0人民", 13);
  EXPECT_EQ(words_of(split_text_by_voc_tab(nul.data(), int(nul.size()), &v.t, 4, false, utf8())),
            std::vector<std::string>{"中国"});
  // Merging counts repeated words.
  std::string rep = "中国中国人民中国";
  // This vocabulary lacks 中国人, so the text divides into 中国, 中国, 人民 and 中国 with no overlap.
  auto m = counts_of(split_text_by_voc_tab(rep.data(), int(rep.size()), &v.t, 4, true, utf8()));
  EXPECT_EQ(m, (std::map<std::string, int>{{"中国", 3}, {"人民", 1}}));
}

TEST(FtSplit, LengthSplitterTexts) {
  qvtest::ThdScope thd;
  const struct {
    std::string text;
    int group;
    std::map<std::string, int> want;
  } cases[] = {
      {"甲乙丙丁戊", 3, {{"甲乙丙", 1}, {"乙丙丁", 1}, {"丙丁戊", 1}, {"丁戊", 1}, {"戊", 1}}},
      {"甲乙丁甲乙", 2, {{"甲乙", 2}, {"乙丁", 1}, {"丁甲", 1}, {"乙", 1}}},
      {"数据库 Engine_2 v1.5, 12.5x", 2,
       {{"数据", 1}, {"据库", 1}, {"库", 1}, {"ENGINE_2", 1}, {"V1.5", 1}, {"12.5", 1}, {"X", 1}}},
      {"ＡＢ１。甲", 2, {{"ＡＢ", 1}, {"Ｂ１", 1}, {"１", 1}, {"甲", 1}}},  // full-width units; 。 is skipped
      {"×→가 甲", 2, {{"×→가", 1}, {"甲", 1}}},                           // other multi-byte runs are words
      {"ABC abc Abc 12 12", 2, {{"ABC", 3}, {"12", 2}}},  // one word whatever its case
      {"甲\xE0\x80\x80乙\xE4\xB8", 2, {{"甲", 1}, {"乙", 1}}},  // overlong and cut-off forms are skipped
      {"abc", 0, {}},
      {"", 2, {}},
      {"  ,,; ", 2, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(counts_of(split_text_by_len(c.text.data(), int(c.text.size()), c.group, utf8())), c.want) << c.text;
  // A very long run: one word, counted once; a long text of one repeated
  // group counts up and holds at 65535.
  std::string run(200000, 'q');
  // 200000 is more than 16 bits can hold, so a word length cut to that size would show here.
  auto m = counts_of(split_text_by_len(run.data(), int(run.size()), 2, utf8()));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->first, std::string(200000, 'Q'));
  std::string many;
  // 70000 repeats pass the limit of a 16-bit count; one that wrapped round would end at 4464
  // instead of holding at 65535.
  for (int i = 0; i < 70000; i++) many += "ab ";
  m = counts_of(split_text_by_len(many.data(), int(many.size()), 2, utf8()));
  EXPECT_EQ(m, (std::map<std::string, int>{{"AB", 65535}}));
}

// With the last argument true, the shorter groups at the end of a run are dropped when a full
// group already covers them: for 甲乙丙丁戊 in threes, 丁戊 and 戊 go because 丙丁戊 contains them. A run
// shorter than the group is kept once as a whole, so 甲乙 stays and 乙 goes.
TEST(FtSplit, SearchFormLeavesOutImpliedGroups) {
  qvtest::ThdScope thd;
  const struct {
    std::string text;
    int group;
    std::map<std::string, int> want;
  } cases[] = {
      {"甲乙丙丁戊", 3, {{"甲乙丙", 1}, {"乙丙丁", 1}, {"丙丁戊", 1}}},
      {"数据库", 2, {{"数据", 1}, {"据库", 1}}},
      {"数据", 2, {{"数据", 1}}},
      {"数", 2, {{"数", 1}}},
      {"甲乙", 3, {{"甲乙", 1}}},
      {"ab数据 甲乙丙 cd", 2, {{"AB", 1}, {"数据", 1}, {"甲乙", 1}, {"乙丙", 1}, {"CD", 1}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(counts_of(split_text_by_len(c.text.data(), int(c.text.size()), c.group, utf8(), true)), c.want)
        << c.text;
}

// ---- Random texts against reference splitters over code points.

struct Ch {
  // Characters are classed by code point, while words are put together from the bytes.
  uint32_t cp;
  std::string bytes;  // UTF-8
};
// Handles code points up to 0xFFFF, which covers the tables of random_text; a larger one would
// need a fourth byte. Example: 0x4E2D gives E4 B8 AD.
std::string utf8_of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) s += char(cp);
  else if (cp < 0x800) s += {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
  else s += {char(0xE0 | cp >> 12), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  return s;
}
// The underscore belongs to a letter run, but alpha leaves it out: it may continue a run and still
// does not stop a vocabulary word from ending before it.
bool letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool alpha(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The point counts as a digit, so 12.5 is one run.
bool digit(uint32_t c) { return (c >= '0' && c <= '9') || c == '.'; }
// Full-width digits and letters are grouped like ideographs, hence the three ranges from 0xFF10
// on.
bool cjk(uint32_t c) {
  return (c >= 0x4E00 && c <= 0x9FCF) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}
bool punct(uint32_t c) { return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F); }
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::vector<Ch> random_text(std::mt19937& rng, int kind, int n) {
  static const uint32_t latin[] = {'a', 'b', 'Z', '_', '1', '2', '.', ' ', ' ', ',', '-'};
  static const uint32_t han[] = {0x4E2D, 0x56FD, 0x4EBA, 0x6C11, 0x94F6, 0x884C, 0x6570, 0x636E, 0x5E93, 0x4E00};
  static const uint32_t other[] = {0x3002, 0xFF0C, 0xFF21, 0xFF11, 0x00D7, 0x2192, 0xAC00};
  std::vector<Ch> t;
  for (int i = 0; i < n; i++) {
    // Kind 0 is ASCII, kind 1 multi-byte, and kind 2 draws for each character, ASCII one time in
    // three. The seed is fixed, so an added or removed draw changes all texts after it.
    int k = kind == 2 ? int(rng() % 3) : kind;
    uint32_t cp = k == 0 ? latin[rng() % std::size(latin)]
                         : (rng() % 4 ? han[rng() % std::size(han)] : other[rng() % std::size(other)]);
    t.push_back({cp, utf8_of(cp)});
  }
  return t;
}

std::map<std::string, int> ref_by_len(const std::vector<Ch>& t, size_t n) {
  std::map<std::string, int> m;
  for (size_t i = 0; i < t.size();) {
    uint32_t c = t[i].cp;
    if (c >= 0x80 && cjk(c)) {
      std::string w;
      // A group takes up to n characters and ends early at one that is not cjk, but i moves on by
      // one only, so groups overlap: 数据库 with n = 2 gives 数据, 据库 and 库.
      for (size_t k = i; k < t.size() && k < i + n && cjk(t[k].cp); k++) w += t[k].bytes;
      m[w]++;
      i++;
    } else if (c >= 0x80 && punct(c)) {
      i++;
    } else if (c >= 0x80) {
      std::string w;
      for (; i < t.size() && t[i].cp >= 0x80 && !cjk(t[i].cp) && !punct(t[i].cp); i++) w += t[i].bytes;
      m[w]++;
    } else if (letter(c) || digit(c)) {
      // A run that starts with a letter takes letters and digits, one that starts with a digit
      // takes digits only. So 12.5x gives 12.5, and the next round starts a new run at x.
      bool lead = letter(c);
      std::string w;
      for (; i < t.size() && t[i].cp < 0x80 && (digit(t[i].cp) || (lead && letter(t[i].cp))); i++) w += t[i].bytes;
      m[upper(w)]++;
    } else {
      i++;
    }
  }
  return m;
}

// Mode 4 over words of multi-byte characters and ASCII words.
std::vector<std::string> ref_by_voc(const std::vector<Ch>& t, const std::vector<std::string>& voc) {
  auto is_word = [&](const std::string& s) { return std::find(voc.begin(), voc.end(), s) != voc.end(); };
  auto is_prefix = [&](const std::string& s) {
    for (auto& w : voc)
      if (w.compare(0, s.size(), s) == 0) return true;
    return false;
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size();) {
    uint32_t c = t[i].cp;
    if (c >= 0x80) {
      std::string s;
      // f is the length of the shortest word found at i, l that of the longest. The longest is put
      // out, but the walk goes on after the shortest, so words may overlap: in 中国人民, f = 2 and l =
      // 3 give 中国人, and the walk from 人 then finds 人民.
      size_t f = 0, l = 0;
      for (size_t k = i; k < t.size(); k++) {
        s += t[k].bytes;
        if (!is_prefix(s)) break;
        if (is_word(s)) {
          if (!f) f = k + 1 - i;
          l = k + 1 - i;
        }
      }
      if (!f) {
        i++;
        continue;
      }
      std::string w;
      for (size_t k = i; k < i + l; k++) w += t[k].bytes;
      out.push_back(w);
      i += f;
    } else if (letter(c) || digit(c)) {
      bool lead = letter(c);
      auto in_run = [&](size_t k) { return t[k].cp < 0x80 && (lead ? letter(t[k].cp) || digit(t[k].cp) : digit(t[k].cp)); };
      // A word must not be cut out of a longer one. After a letter run's word no letter may
      // follow, though a digit or underscore may; after a digit run's word neither digit nor point
      // may follow, so 12 is not found in 12.5.
      auto ends = [&](size_t k) { return k >= t.size() || t[k].cp >= 0x80 || !(lead ? alpha(t[k].cp) : digit(t[k].cp)); };
      std::string s;
      size_t k = i, l = 0;
      for (; k < t.size() && in_run(k); k++) {
        // Look-ups use the upper-case form, while s keeps the text's own bytes for the result.
        std::string u = upper(s + t[k].bytes);
        if (!is_prefix(u)) break;
        s += t[k].bytes;
        if (is_word(u) && ends(k + 1)) l = k + 1 - i;
      }
      if (l) {
        // s may run past the last word found, having followed a longer prefix. Cutting it by l
        // works because each character of the run is one byte.
        out.push_back(s.substr(0, l));
        i += l;
        continue;
      }
      // Without a word, the character where the walk stopped is passed over too, whatever it is:
      // in A中国 the walk from A stops at 中 and goes on at 国. The rest of the letters or digits is
      // then skipped, so no word is looked for in the middle of a run.
      i = k < t.size() ? k + 1 : k;
      if (lead) {
        while (i < t.size() && t[i].cp < 0x80 && alpha(t[i].cp)) i++;
      } else if (i < t.size() && t[i].cp < 0x80 && digit(t[i].cp)) {
        while (i < t.size() && t[i].cp < 0x80 && digit(t[i].cp)) i++;
      }
    } else {
      i++;
    }
  }
  return out;
}

std::string join(const std::vector<Ch>& t) {
  std::string s;
  for (auto& c : t) s += c.bytes;
  return s;
}
// The converted text is a block of the current memory context with its length in n; it is copied
// and then freed here.
std::string to_cs(const CharSet* from, const CharSet* to, const std::string& s) {
  int n = 0;
  char* p = strconv(curr_mem(), from, to, s.data(), int(s.size()), &n);
  std::string out(p, size_t(n));
  mc_free(p);
  return out;
}

TEST(FtSplit, RandomTextsMatchTheReferenceInUtf8AndGb18030) {
  qvtest::ThdScope thd;
  const std::vector<std::string> voc{"中国", "中国人", "人民", "银行", "数据", "数据库", "AB", "AB1", "Z_", "12", "1.2"};
  TestVoc v(voc);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    // The three kinds take turns, 100 rounds each, with 1 to 60 characters. Texts that short stay
    // far below the count limit of 65535, which the reference does not model.
    auto t = random_text(rng, round % 3, 1 + int(rng() % 60));
    std::string u = join(t), g = to_cs(utf8(), gb(), u);
    size_t group = 1 + rng() % 4;
    auto want = ref_by_len(t, group);
    EXPECT_EQ(counts_of(split_text_by_len(u.data(), int(u.size()), int(group), utf8())), want) << u;
    std::map<std::string, int> from_gb;
    for (auto& [w, n] : counts_of(split_text_by_len(g.data(), int(g.size()), int(group), gb())))
      from_gb[to_cs(gb(), utf8(), w)] = n;
    EXPECT_EQ(from_gb, want) << "GB18030: " << u;

    auto vwant = ref_by_voc(t, voc);
    // ref_by_voc follows mode 4, so this comparison holds as long as VOC_INDEX_MODE walks the same
    // way.
    EXPECT_EQ(words_of(split_text_by_voc_tab(u.data(), int(u.size()), &v.t, VOC_INDEX_MODE, false, utf8())), vwant)
        << u;
    std::vector<std::string> vg;
    for (auto& w : words_of(split_text_by_voc_tab(g.data(), int(g.size()), &v.t, VOC_INDEX_MODE, false, gb())))
      vg.push_back(to_cs(gb(), utf8(), w));
    EXPECT_EQ(vg, vwant) << "GB18030: " << u;
  }
}

}  // namespace
