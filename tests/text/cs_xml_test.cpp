// The XML charset-definition reader: a definition's records and tables, the
// flags and rules, the parser's errors with their places, and bounded
// copies under malformed and mutated input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/cs_xml.h"

namespace {

// Each test hands a definition text to qv_parse_charset_xml through a CharsetLoader and judges the
// return value, the error text and the records delivered. The loader passes a record to collect,
// which copies it into a Loaded at the end of the caller's vector, so the checks work on copies
// once the parse is over. The full definition from sample() serves the loading test, the refusal
// test and, with random edits, the bounds test. The rule and error tests build small texts of
// their own.
struct Loaded {
  std::string charset, collation, comment, tailoring;
  uint32_t number = 0, state = 0, registry_id = 0, binary_number = 0;
  std::vector<int> ctype, upper, sort_order;
  std::vector<int> to_uni;
};

// The argument must point to a std::vector<Loaded>. A null name or table becomes an empty string
// or vector, which is how a test sees that the record had none. Returning 0 lets the parse go on;
// CallbackRefusalStops shows what 1 does.
int collect(const CharSet* cs, void* arg) {
  Loaded l;
  l.charset = cs->charset_name ? cs->charset_name : "";
  l.collation = cs->collate_name ? cs->collate_name : "";
  l.comment = cs->comment ? cs->comment : "";
  l.tailoring = cs->tailoring ? cs->tailoring : "";
  l.number = cs->number;
  l.state = cs->state;
  l.registry_id = cs->registry_id;
  l.binary_number = cs->binary_number;
  // The ctype copy takes 257 entries, one more than the other tables, so the lengths here must not
  // be made uniform.
  if (cs->ctype) l.ctype.assign(cs->ctype, cs->ctype + 257);
  if (cs->to_upper) l.upper.assign(cs->to_upper, cs->to_upper + 256);
  if (cs->sort_order) l.sort_order.assign(cs->sort_order, cs->sort_order + 256);
  if (cs->to_uni) l.to_uni.assign(cs->to_uni, cs->to_uni + 256);
  static_cast<std::vector<Loaded>*>(arg)->push_back(l);
  return 0;
}

// A line ends after sixteen values, as i % 16 is 15 at 15, 31 and so on, so the maps built here
// also hold line breaks. A value up to FF with its separator and the null takes four bytes of b.
std::string hex_map(int n, int (*f)(int)) {
  std::string s;
  char b[8];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X%c", f(i), i % 16 == 15 ? '\n' : ' ');
    s += b;
  }
  return s;
}

// The second collation has only a flag, so any table or rule it shows must come from the charset
// or be left over from the first one. The ctype and unicode maps are short, while the upper and
// collation maps give all 256 values.
std::string sample() {
  return "<?xml version='1.0' encoding=\"us-ascii\"?>\n"
         "<!-- a test set -->\n"
         "<charsets max-id='99'>\n"
         "<charset name=\"test8\" primary-id='90' binary-id=\"91\">\n"
         "  <family>Test</family>\n"
         "  <description>A test set</description>\n"
         "  <ctype><map>00 20 20\n 28</map></ctype>\n"
         "  <upper><map>\n" + hex_map(256, [](int i) { return i >= 'a' && i <= 'z' ? i - 32 : i; }) +
         "</map></upper>\n"
         "  <unicode><map>0000 0001 00E9</map></unicode>\n"
         "  <collation name=\"test8_general_ci\" id=\"90\">\n"
         "    <flag>primary</flag><flag>compiled</flag><flag>odd</flag>\n"
         "    <map>" + hex_map(256, [](int i) { return 255 - i; }) + "</map>\n"
         "    <rules><reset>a</reset><p>b</p><s>c</s><t>d</t></rules>\n"
         "  </collation>\n"
         "  <collation name='test8_bin' id='91'><flag>binary</flag></collation>\n"
         "</charset>\n"
         "</charsets>\n";
}

TEST(CharsetXml, LoadsRecordsAndTables) {
  std::vector<Loaded> out;
  CharsetLoader l{collect, &out, {}};
  std::string text = sample();
  ASSERT_EQ(qv_parse_charset_xml(text.data(), text.size(), &l), 0) << l.error;
  ASSERT_EQ(out.size(), 2u);
  const Loaded& ci = out[0];
  EXPECT_EQ(ci.charset, "test8");
  EXPECT_EQ(ci.collation, "test8_general_ci");
  EXPECT_EQ(ci.comment, "A test set");
  EXPECT_EQ(ci.registry_id, 90u);
  EXPECT_EQ(ci.binary_number, 91u);
  EXPECT_EQ(ci.number, 90u);
  EXPECT_EQ(ci.state, 0x21u);  // primary and compiled; other words nothing
  ASSERT_EQ(ci.ctype.size(), 257u);
  // The map gives four values, 00 20 20 28, across a line break; the fifth entry is past its end
  // and must read as zero.
  EXPECT_EQ((std::vector<int>(ci.ctype.begin(), ci.ctype.begin() + 5)), (std::vector<int>{0, 0x20, 0x20, 0x28, 0}));
  EXPECT_EQ(ci.upper['a'], 'A');
  EXPECT_EQ(ci.sort_order[0], 255);
  EXPECT_EQ(ci.to_uni[2], 0xE9);
  // Each rule element adds its own sign before its text: reset gives " & a", p " < b", s " << c"
  // and t " <<< d", joined in document order.
  EXPECT_EQ(ci.tailoring, " & a < b << c <<< d");
  EXPECT_EQ(out[1].collation, "test8_bin");
  EXPECT_EQ(out[1].state, 0x10u);  // nothing of the first collation carries over
  EXPECT_EQ(out[1].tailoring, "");
  EXPECT_TRUE(out[1].sort_order.empty());
  EXPECT_EQ(out[1].upper['a'], 'A');  // the charset's tables stay
}

// A rule x0 to x9 takes five bytes as " < x0" and a later one six, so the forty need 50 + 180 =
// 230 bytes, well over the limit of 127 checked below. The parse must still succeed and keep the
// first rules whole; the forty-letter rule at the end arrives when the room is long used up.
TEST(CharsetXml, RulesBeyondTheTextAreDropped) {
  std::string rules;
  for (int i = 0; i < 40; i++) rules += "<p>x" + std::to_string(i) + "</p>";
  std::string text = "<charsets><charset name='t'><collation name='t_ci'><rules>" + rules +
                     "<p>" + std::string(40, 'y') + "</p></rules></collation></charset></charsets>";
  std::vector<Loaded> out;
  CharsetLoader l{collect, &out, {}};
  ASSERT_EQ(qv_parse_charset_xml(text.data(), text.size(), &l), 0) << l.error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_LT(out[0].tailoring.size(), 128u);
  EXPECT_EQ(out[0].tailoring.rfind(" < x0 < x1", 0), 0u);
}

struct ErrorCase {
  std::string text;
  std::string error;  // expected start of the error text
};

TEST(CharsetXml, ErrorsStopWithTheirPlace) {
  const ErrorCase cases[] = {
      {"<charsets>\n  <charset>\n  </charsets>", "'</charsets>' unexpected ('</charset>' wanted) at line 2 pos 12"},
      {"<a></a></b>", "'</b>' unexpected (END-OF-INPUT wanted)"},
      {"<" + std::string(200, 'a') + ">", "To deep XML"},
      {"<a><" + std::string(130, 'b') + "/></a>", "To deep XML"},
      {"<=>", "3: '=' unexpected (ident or '/' wanted)"},
      {"</>", "1: '>' unexpected (ident wanted)"},
      {"<a b=>", "4: '>' unexpected (ident or string wanted)"},
      {"<a /b>", "5: IDENT unexpected ('>' wanted)"},
      {"<?xml version='1'>", "6: '>' unexpected ('?' wanted)"},
      {"<a><!-- never closed", "unterminated comment"},
      {"<a b='never closed>", "unterminated string"},
      {"<charsets><charset><name>" + std::string(40, 'n') + "</name></charset></charsets>",
       "charset name longer than 31 bytes"},
      {"<charsets><charset><description>" + std::string(70, 'd') + "</description></charset></charsets>",
       "description longer than 63 bytes"},
      {"<charsets><charset><collation><name>" + std::string(32, 'n') + "</name></collation></charset></charsets>",
       "collation name longer than 31 bytes"},
      {"<charsets><charset><upper><map>" + hex_map(257, [](int) { return 1; }) + "</map></upper></charset></charsets>",
       "more than 256 map values"},
      {"<charsets><charset><unicode><map>zz</map></unicode></charset></charsets>", "bad map value"},
  };
  for (const ErrorCase& c : cases) {
    std::vector<Loaded> out;
    CharsetLoader l{collect, &out, {}};
    EXPECT_EQ(qv_parse_charset_xml(c.text.data(), c.text.size(), &l), 1) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and a case may leave out the place that follows the message.
    EXPECT_EQ(std::string(l.error).rfind(c.error, 0), 0u) << c.text << "\n got: " << l.error;
  }
}

TEST(CharsetXml, CallbackRefusalStops) {
  // The callback never touches its argument, so null will do. The error must name the collation
  // that was refused, here the first one delivered.
  CharsetLoader l{[](const CharSet*, void*) { return 1; }, nullptr, {}};
  std::string text = sample();
  EXPECT_EQ(qv_parse_charset_xml(text.data(), text.size(), &l), 1);
  EXPECT_NE(std::string(l.error).find("test8_general_ci"), std::string::npos) << l.error;
}

// Mutated definitions never read or write out of bounds (the sanitizers
// watch); the result is 0 or 1.
TEST(CharsetXml, MutatedInputIsSafe) {
  // A fixed seed gives the same edits on each run, so a failing round can be repeated.
  std::mt19937 rng(20261215);
  std::string base = sample();
  const char alphabet[] = "<>/?!='\" \n-abcmap0123456789ABCDEF";
  for (int round = 0; round < 3000; round++) {
    std::string t = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; e++) {
      // The position may equal the length, which is valid for an insertion at the end; erasing and
      // replacing check for it. Adding one also keeps the modulus above zero when the text has
      // become empty.
      size_t at = rng() % (t.size() + 1);
      switch (rng() % 3) {
        case 0: t.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < t.size()) t.erase(at, 1 + rng() % 16); break;
        default: if (at < t.size()) t[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
      }
    }
    // About one round in four also cuts the text at a random length, possibly to nothing, so that
    // it can end inside a tag, a string or a map.
    if (rng() % 4 == 0) t.resize(rng() % (t.size() + 1));
    std::vector<Loaded> out;
    CharsetLoader l{collect, &out, {}};
    // A heap copy of exactly the text's bytes: any overread leaves it.
    std::vector<char> bytes(t.begin(), t.end());
    int r = qv_parse_charset_xml(bytes.data(), bytes.size(), &l);
    EXPECT_TRUE(r == 0 || r == 1);
  }
}

}  // namespace
