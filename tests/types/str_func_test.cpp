// The built-in CHAR functions: characters versus bytes in UTF-8, GBK and
// latin1, the empty_str_as_null switch, the numbered errors, and results
// beyond the cell limit refused before any buffer is sized.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "text/md5.h"
#include "types/char_type.h"
#include "types/str_func.h"

using namespace cells;

namespace {

// Holds another charset on the current thread for one scope. The member initializer saves the old
// pointer before the body overwrites it, and the destructor puts it back however the scope ends,
// so one table of cases can't leak its charset into the next.
struct WithCset {
  CharSet* saved;
  explicit WithCset(const char* name) : saved(curr_thd()->cset) {
    curr_thd()->cset = load_charset(name);
    EXPECT_NE(curr_thd()->cset, nullptr) << name;
  }
  ~WithCset() { curr_thd()->cset = saved; }
};

// The destructor sets the switch to false instead of an earlier value, so these guards must not be
// nested: leaving an inner one would turn the switch off for the outer one too.
struct EmptyAsNull {
  explicit EmptyAsNull(bool on) { g_empty_str_as_null = on; }
  ~EmptyAsNull() { g_empty_str_as_null = false; }
};

// An argument: text, integer (32 bits, or 64 for CHR) or absent.
struct Arg {
  char kind;  // 's', 'i', 'l', 'n'
  std::string s;
  int64_t v = 0;
};
Arg s(const std::string& t) { return {'s', t}; }
Arg i(int64_t v) { return {'i', "", v}; }
Arg l(int64_t v) { return {'l', "", v}; }
const Arg null{'n', ""};

// Only the field that kind selects is read. 'i' narrows to 32 bits, so a wider value needs 'l',
// and an unlisted letter becomes an absent cell.
QVVar cell_of(const Arg& a) {
  switch (a.kind) {
    case 's': return text(a.s);
    case 'i': return of<int32_t>(static_cast<int32_t>(a.v));
    case 'l': return of<int64_t>(a.v);
    default: return absent();
  }
}

// The result as text: "NULL", the text itself, or the number ('i' 'l' 'd'),
// or "E<number>" when the call raised.
std::string call(OpFn fn, const std::vector<Arg>& args, char result = 's') {
  std::vector<QVVar> cells;
  for (const Arg& a : args) cells.push_back(cell_of(a));
  QVVar r{};
  // The raised number is looked at before r, because a call that stopped midway need not have
  // written its result.
  int err = raised([&] { fn(cells.data(), &r); });
  if (err) return "E" + std::to_string(err);
  if (!var_present(&r)) return "NULL";
  // The letter must match the type the function writes, since get<> only reinterprets the cell. It
  // plays no part in NULL and error outcomes, which have already returned.
  switch (result) {
    case 'i': return std::to_string(get<int32_t>(r));
    case 'l': return std::to_string(get<int64_t>(r));
    // std::to_string prints a double with six decimals, which is why the ATOF case expects
    // "1500.000000".
    case 'd': return std::to_string(get<double>(r));
    // The unknown value 0xFF is nonzero, so it has to be tested before the plain truth test or it
    // would print as TRUE.
    case 'b': return boolean(r) == 0xFF ? "UNKNOWN" : boolean(r) ? "TRUE" : "FALSE";
    default: return str(r);
  }
}

// One row of a table: run() compares want with the text that call() makes of the outcome. The
// result letter can stay at its default for text functions and for rows that expect "E<number>".
struct Case {
  const char* what;
  OpFn fn;
  std::vector<Arg> args;
  std::string want;
  char result = 's';
};

// All rows share one charset scope. EXPECT_EQ doesn't stop at a mismatch, so one run reports every
// failing row, named by charset and label.
void run(const char* cs, const std::vector<Case>& cases) {
  WithCset scope(cs);
  for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args, c.result), c.want) << cs << ": " << c.what;
}

// 中 文 字 in each multi-byte set.
const std::string U_ZHONG = "\xE4\xB8\xAD", U_WEN = "\xE6\x96\x87", U_ZI = "\xE5\xAD\x97";
const std::string G_ZHONG = "\xD6\xD0", G_WEN = "\xCE\xC4", G_ZI = "\xD7\xD6";

// Builds one table that holds for characters of any width. The arguments must be three different
// single characters, none of them 'x', 'X' or a comma. Character positions are written as
// literals, while byte results come from the sizes: LENGTHB is 9 in UTF-8, 6 in GBK and 3 in
// latin1, and INSTRB of the third character is 7, 5 and 3.
std::vector<Case> counted_cases(const std::string& a, const std::string& b, const std::string& c) {
  std::string abc = a + b + c;
  // In TRANSLATE, b maps to c, a has no counterpart and is dropped, and c stays, giving c twice.
  // The backward INSTR over abcabc meets b at character 5 first. The forward one starts at
  // character 2, past the a at 1, and so answers 4.
  return {
      {"LENGTH", str_len, {s(abc)}, "3", 'i'},
      {"LENGTHB", str_blen, {s(abc)}, std::to_string(abc.size()), 'i'},
      {"SUBSTR by characters", str_substr3, {s(abc), i(2), i(1)}, b},
      {"SUBSTR from the end", str_substr2, {s(abc), i(-2)}, b + c},
      {"TAILING", str_right, {s(abc), i(2)}, b + c},
      {"HEADING", str_left, {s(abc), i(2)}, a + b},
      {"LEFTB counts bytes", str_leftb, {s(abc), i(1)}, abc.substr(0, 1)},
      {"REVERSE keeps characters whole", str_reverse, {s(a + "x" + b)}, b + "x" + a},
      {"TRIM of a multi-byte character", str_trim2, {s(a + a + "x" + a), s(a)}, "x"},
      {"RTRIM with a set", str_rtrim2, {s("x" + a + b + a), s(b + a)}, "x"},
      {"RPAD with a multi-byte pad", str_rpad3, {s(a), i(4), s(b + c)}, a + b + c + b},
      {"LPAD cut by characters", str_lpad2, {s(abc), i(2)}, a + b},
      {"INSTR backwards", str_str_p3, {s(abc + abc), s(b), i(-1)}, "5", 'i'},
      {"INSTR forwards from 3", str_str_p3, {s(abc + abc), s(a), i(2)}, "4", 'i'},
      {"INSTRB in bytes", strb_str_p2, {s(abc), s(c)}, std::to_string(a.size() + b.size() + 1), 'i'},
      {"STUFF by characters", str_stuff, {s(abc), i(2), i(1), s("X")}, a + "X" + c},
      {"TRANSLATE characters", str_translate, {s(abc), s(b + a), s(c)}, c + c},
      {"FIND_IN_SET", find_in_set, {s(b), s(a + "," + b)}, "2", 'i'},
  };
}

TEST(StrFunc, CharacterFunctionsCountCharactersBytesFunctionsBytes) {
  run("utf8_general_ci", counted_cases(U_ZHONG, U_WEN, U_ZI));
  run("gbk_chinese_ci", counted_cases(G_ZHONG, G_WEN, G_ZI));
  run("latin1_swedish_ci", counted_cases("\xE9", "\xE8", "\xEA"));
  // 0xB0A1 is 176 * 256 + 161 = 45217. In the "false hit" row, the bytes A1 B0 first occur across
  // characters 1 and 2. The search must go on past that and report the real match, which is
  // character 3.
  run("gbk_chinese_ci", {
      {"ASCII of a double-byte character", char_ascii, {s("\xB0\xA1")}, "45217", 'i'},
      {"CHR of a double-byte character", int_to_char, {l(0xB0A1)}, "\xB0\xA1"},
      // 啊啊 holds A1 B0 across its two characters: never reported.
      {"INSTRB only at character starts", strb_str_p2, {s("\xB0\xA1\xB0\xA1"), s("\xA1\xB0")}, "0", 'i'},
      {"INSTR only at character starts", str_str_p2, {s("\xB0\xA1\xB0\xA1"), s("\xA1\xB0")}, "0", 'i'},
      {"INSTR of a lone lead byte", str_str_p2, {s("\xB0\xA1"), s("\xB0")}, "0", 'i'},
      {"INSTR after a false hit", str_str_p2, {s("\xB0\xA1\xB0\xA1\xA1\xB0"), s("\xA1\xB0")}, "3", 'i'},
  });
  // The same kind of code that is one character in GBK raises 578 here, because a latin1 character
  // is a single byte.
  run("latin1_swedish_ci", {
      {"ASCII of a single byte", char_ascii, {s("\xE9")}, "233", 'i'},
      {"CHR above a byte", int_to_char, {l(0xE9E9)}, "E578"},
  });
  run("utf8_general_ci", {
      {"UPPER maps non-ASCII letters", str_upper, {s("\xC3\xA9t\xC3\xA9")}, "\xC3\x89T\xC3\x89"},
      {"LOWER", str_lower, {s("AbC")}, "abc"},
      {"CHR of bytes that are not one character", int_to_char, {l(0x4142)}, "E578"},
  });
}

TEST(StrFunc, SubstringsTrimmingAndPadding) {
  // Neighbouring rows differ on purpose. A start past either end gives '', but a negative length
  // gives NULL. HEADING and REPLICATE of 0 give NULL, but LPAD to 0 gives ''. TRIM accepts one
  // character and raises 978 for two, whereas RTRIM takes a set: from "xyxabcyyx" it strips x, y,
  // y and stops at c. LPAD to 7 fills four places with "xyxy", and with an empty pad it returns
  // the text uncut even at width 1.
  run("utf8_general_ci", {
      {"SUBSTR from 0", str_substr3, {s("abcdef"), i(0), i(2)}, "ab"},
      {"SUBSTR past the end", str_substr2, {s("abc"), i(5)}, ""},
      {"SUBSTR negative length", str_substr3, {s("abc"), i(2), i(-1)}, "NULL"},
      {"SUBSTR before the start", str_substr3, {s("abc"), i(-5), i(2)}, ""},
      {"SUBSTR of NULL", str_substr2, {null, i(1)}, "NULL"},
      {"HEADING of 0", str_left, {s("abc"), i(0)}, "NULL"},
      {"HEADING of ''", str_left, {s(""), i(3)}, "NULL"},
      {"HEADING beyond", str_left, {s("abc"), i(10)}, "abc"},
      {"RIGHTB", str_rightb, {s("abc"), i(2)}, "bc"},
      {"TRIM spaces only", str_trim, {s("  a b  ")}, "a b"},
      {"TRIM keeps tabs", str_trim, {s("\ta ")}, "\ta"},
      {"TRIM of two characters", str_trim2, {s("xabx"), s("ab")}, "E978"},
      {"RTRIM set in any order", str_rtrim2, {s("xyxabcyyx"), s("xy")}, "xyxabc"},
      {"LTRIM all", str_ltrim2, {s("aaa"), s("a")}, ""},
      {"LTRIM spaces", str_ltrim, {s("  a ")}, "a "},
      {"LPAD spaces", str_lpad2, {s("abc"), i(5)}, "  abc"},
      {"RPAD cut", str_rpad2, {s("abc"), i(2)}, "ab"},
      {"LPAD 0", str_lpad2, {s("abc"), i(0)}, ""},
      {"LPAD pad repeated", str_lpad3, {s("abc"), i(7), s("xy")}, "xyxyabc"},
      {"LPAD empty pad", str_lpad3, {s("abc"), i(1), s("")}, "abc"},
      {"REPLICATE", str_replicate, {s("ab"), i(3)}, "ababab"},
      {"REPLICATE 0", str_replicate, {s("ab"), i(0)}, "NULL"},
      {"HEX", vc2hex, {s("AZ")}, "415A"},
      {"CONCAT with NULL", str_link, {s("a"), null}, "a"},
      {"CONCAT of NULLs", str_link, {null, null}, "NULL"},
      {"+", str_link, {s("a"), s("b")}, "ab"},
      {"ATOL", str_to_i4, {s("42")}, "42", 'l'},
      {"ATOL not a number", str_to_i4, {s("12x")}, "E71"},
      {"ATOL beyond 64 bits", str_to_i4, {s("99999999999999999999")}, "E73"},
      {"ATOF", str_to_r4, {s("1.5e3")}, "1500.000000", 'd'},
      {"CHR", int_to_char, {l(65)}, "A"},
      {"CHR negative", int_to_char, {l(-1)}, "E578"},
      {"ASCII of ''", char_ascii, {s("")}, "NULL", 'i'},
  });
  // MD5 is the digest stored passwords use, in upper-case hexadecimal.
  uint8_t d[16];
  // The expected digest is computed here instead of written out, so the case checks the formatting
  // and the call, not the MD5 algorithm itself.
  str_md5("", 0, d);
  char hex[33];
  // Each snprintf writes two digits and a terminator that the next one overwrites. The last starts
  // at 30 and ends at 32, which is why hex has 33 bytes.
  for (int k = 0; k < 16; ++k) snprintf(hex + 2 * k, 3, "%02X", d[k]);
  EXPECT_EQ(call(str_to_md5, {s("")}), hex);
}

TEST(StrFunc, EmptyStringAsNullOnlyWhereTheRulesSay) {
  // Each row carries both expected results, one for each state of the switch. Rows with equal
  // columns pin functions that must ignore it: TRIM of two spaces stays '' and INSTRB of '' stays
  // 1, while INSTR of '' goes from 1 to NULL.
  struct Row {
    const char* what;
    OpFn fn;
    std::vector<Arg> args;
    std::string off, on;
    char result = 's';
  } rows[] = {
      {"LPAD to 0", str_lpad2, {s("abc"), i(0)}, "", "NULL"},
      {"LPAD of ''", str_lpad2, {s(""), i(3)}, "   ", "NULL"},
      {"LTRIM of ''", str_ltrim, {s("")}, "", "NULL"},
      {"RTRIM with an empty set", str_rtrim2, {s("ab"), s("")}, "ab", "NULL"},
      {"TRIM is not affected", str_trim, {s("  ")}, "", ""},
      {"INSTR of ''", str_str_p2, {s("abc"), s("")}, "1", "NULL", 'i'},
      {"INSTR in ''", str_str_p2, {s(""), s("a")}, "0", "NULL", 'i'},
      {"INSTRB is not affected", strb_str_p2, {s("abc"), s("")}, "1", "1", 'i'},
  };
  WithCset scope("utf8_general_ci");
  for (bool on : {false, true}) {
    // Built anew in each pass, so the switch is false again before the next pass and after the
    // loop, even when a row fails.
    EmptyAsNull esn(on);
    for (const Row& r : rows) EXPECT_EQ(call(r.fn, r.args, r.result), on ? r.on : r.off) << r.what << " on=" << on;
  }
}

TEST(StrFunc, SearchAndReplace) {
  // Positions count from the start of the text, not of the search: "bc" sought from 3 in "abcabc"
  // is at 5. INSTR lets occurrences overlap, so the second "aa" in "aaaa" is at 2, but INSTRB
  // moves past the whole match and says 3. STUFF with count 0 inserts nothing, and a count past
  // the end is clipped. CONTAINS needs a real character for '_', so "b_" fails on "ab".
  run("utf8_general_ci", {
      {"INSTR backwards", str_str_p3, {s("abcabc"), s("bc"), i(-1)}, "5", 'i'},
      {"INSTR from 3", str_str_p3, {s("abcabc"), s("bc"), i(3)}, "5", 'i'},
      {"INSTR position 0", str_str_p3, {s("abc"), s("c"), i(0)}, "0", 'i'},
      {"INSTR beyond", str_str_p3, {s("abc"), s("c"), i(4)}, "0", 'i'},
      {"INSTR overlapping", str_str_p4, {s("aaaa"), s("aa"), i(1), i(2)}, "2", 'i'},
      {"INSTR by bytes", str_str_p2, {s("aabaabaaab"), s("aaab")}, "7", 'i'},
      {"INSTR KMP fallback", str_str_p4, {s("aabaabaaab aaab"), s("aaab"), i(1), i(2)}, "12", 'i'},
      {"INSTR occurrence 0", str_str_p4, {s("a"), s("a"), i(1), i(0)}, "E578"},
      {"INSTRB not overlapping", strb_str_p4, {s("aaaa"), s("aa"), i(1), i(2)}, "3", 'i'},
      {"REPLACE ignores ASCII case", str_replace, {s("aXbxc"), s("x"), s("-")}, "a-b-c"},
      {"REPLACE NULL search", str_replace, {s("abc"), null, s("z")}, "abc"},
      {"REPLACE not overlapping", str_replace, {s("aaa"), s("aa"), s("b")}, "ba"},
      {"REPLACE two arguments", str_replace2, {s("abc"), s("b")}, "ac"},
      {"REPLACE longer", str_replace, {s("abab"), s("b"), s("xyz")}, "axyzaxyz"},
      {"TRANSLATE drops", str_translate, {s("abcd"), s("abc"), s("x")}, "xd"},
      {"TRANSLATE empty to", str_translate, {s("abc"), s("a"), s("")}, "NULL"},
      {"STUFF", str_stuff, {s("abcdef"), i(2), i(3), s("XY")}, "aXYef"},
      {"STUFF count 0", str_stuff, {s("abc"), i(2), i(0), s("X")}, "abc"},
      {"STUFF beyond", str_stuff, {s("abc"), i(9), i(1), s("X")}, "abc"},
      {"STUFF to the end", str_stuff, {s("abc"), i(2), i(9), s("X")}, "aX"},
      {"FIND_IN_SET case", find_in_set, {s("B"), s("a,b,c")}, "2", 'i'},
      {"FIND_IN_SET empty item", find_in_set, {s(""), s("a,,b")}, "2", 'i'},
      {"FIND_IN_SET missing", find_in_set, {s("d"), s("a,b")}, "0", 'i'},
      {"FIND_IN_SET empty list", find_in_set, {s("a"), s("")}, "0", 'i'},
      {"CONTAINS wildcard", str_contains, {s("abc"), s("b_")}, "TRUE", 'b'},
      {"CONTAINS wildcard at the end", str_contains, {s("ab"), s("b_")}, "FALSE", 'b'},
      {"CONTAINS ''", str_contains, {s("ab"), s("")}, "TRUE", 'b'},
      {"CONTAINS NULL", str_contains, {null, s("a")}, "UNKNOWN", 'b'},
  });
}

TEST(StrFunc, ResultsBeyondTheCellLimitRaise73) {
  // One MiB of input is enough, since only the computed result is too large: 256 copies make
  // 268435456 bytes, and replacing each 'a' by 300 bytes makes 314572800. The refusal has to come
  // from the size arithmetic, which must not wrap at INT32_MAX.
  std::string mb(1 << 20, 'a');
  run("utf8_general_ci", {
      {"REPLICATE", str_replicate, {s(mb), i(256)}, "E73"},
      {"LPAD spaces", str_lpad2, {s("a"), i(INT32_MAX)}, "E73"},
      {"RPAD with a pad", str_rpad3, {s("a"), i(INT32_MAX), s("xy")}, "E73"},
      {"REPLACE growing", str_replace, {s(mb), s("a"), s(std::string(300, 'b'))}, "E73"},
  });
}

}  // namespace
