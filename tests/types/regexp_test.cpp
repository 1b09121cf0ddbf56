// Regular-expression functions: one table per function, option letters,
// the replacement syntax, argument errors, multi-byte character sets and the
// match limits that stop a runaway pattern.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/thd.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "types/regexp.h"
#include "server/err_no.h"

using namespace cells;

namespace {

// An argument: text, integer or absent.
struct Arg {
  // Selects which of s and i is meaningful; cell() looks at no other field to choose the cell
  // type.
  enum { TEXT, INT, NONE } kind;
  std::string s;
  int32_t i = 0;
  // A null pointer becomes an absent argument. A literal 0 still picks the int constructor, as the
  // exact match.
  Arg(const char* t) : kind(t ? TEXT : NONE), s(t ? t : "") {}
  Arg(std::string t) : kind(TEXT), s(std::move(t)) {}
  Arg(int v) : kind(INT), i(v) {}
  QVVar cell() const { return kind == TEXT ? text(s) : kind == INT ? of<int32_t>(i) : absent(); }
};

// Returns a reference, so a missing entry has to yield something: the failure is recorded and the
// first entry stands in.
const Method& method(const char* name, int argc) {
  for (int i = 0; i < regexp_method_count; i++)
    if (strcmp(regexp_methods[i].name, name) == 0 && regexp_methods[i].argc == argc)
      return regexp_methods[i];
  ADD_FAILURE() << name << "/" << argc;
  return regexp_methods[0];
}

// Calls name(args...); the result cell (caller releases) or the error number.
struct Call {
  // Zeroed at the start, so the destructor can release it even when the call raised an error. Do
  // not copy a Call, since both copies would release the same buffer.
  QVVar out{};
  int err = 0;
  Call(const char* name, const std::vector<Arg>& args) {
    std::vector<QVVar> cells;
    for (auto& a : args) cells.push_back(a.cell());
    const Method& m = method(name, static_cast<int>(args.size()));
    // raised turns an exception into its error number, so control comes back here and the argument
    // cells are released after a failure as well.
    err = raised([&] { m.fn(cells.data(), &out); });
    for (auto& c : cells) var_release(&c);
  }
  ~Call() { var_release(&out); }
  std::optional<std::string> text() const {
    // An absent result becomes nullopt, which keeps it distinct from an empty string in the
    // comparisons.
    if (!var_present(&out)) return std::nullopt;
    return str(out);
  }
};

const char* NUL = nullptr;

TEST(Regexp, Like) {
  // Leaving the options out differs from passing them empty or absent: the dot matches a newline
  // only in the latter two cases. Letters apply from left to right and the last one wins, so "ic"
  // is case-sensitive and "ci" is not. An absent text or pattern gives the unknown value 0xFF.
  struct Case { std::vector<Arg> args; int expect; } cases[] = {
      {{"a\nb", "a.b"}, 0},       {{"a\nb", "a.b", ""}, 1},   {{"a\nb", "a.b", "n"}, 0},
      {{"a\nb", "a.b", NUL}, 1},  {{"ABC", "abc", "i"}, 1},   {{"ABC", "abc", "ic"}, 0},
      {{"ABC", "abc", "ci"}, 1},  {{"x\nab", "^ab", "m"}, 1}, {{"x\nab", "^ab"}, 0},
      {{"abc", "a b c", "x"}, 1}, {{NUL, "a"}, 0xFF},         {{"a", NUL, "i"}, 0xFF}};
  for (auto& c : cases) {
    Call r("REGEXP_LIKE", c.args);
    ASSERT_EQ(r.err, 0) << c.args[1].s;
    EXPECT_EQ(boolean(r.out), c.expect) << c.args[0].s << " ~ " << c.args[1].s;
  }
}

TEST(Regexp, InstrAndSubstr) {
  // Positions count from 1 at the beginning of the text, whatever the start: searching "abcabc"
  // for b from 3 gives 5. A start of 0 or an absent start behaves like 1, and a start past the end
  // finds nothing.
  struct Instr { std::vector<Arg> args; std::optional<int> expect; } instrs[] = {
      {{"abcabc", "b", 1, 2}, 5}, {{"abc", "x"}, 0},         {{"abc", "b", 0}, 2},
      {{"abcabc", "b", 3}, 5},    {{"abc", "b", 9}, 0},      {{"abc", "B", 1, 1, "i"}, 2},
      {{NUL, "a"}, std::nullopt}, {{"abc", "b", NUL}, 2},    {{"aaa", "x*", 1, 3}, 1}};
  for (auto& c : instrs) {
    Call r("REGEXP_INSTR", c.args);
    ASSERT_EQ(r.err, 0);
    // Must stop the test on a mismatch, because the next step dereferences expect.
    ASSERT_EQ(var_present(&r.out), c.expect.has_value()) << c.args[0].s << " / " << c.args[1].s;
    if (c.expect) {
      EXPECT_EQ(get<int32_t>(r.out), *c.expect) << c.args[0].s << " / " << c.args[1].s;
    }
  }
  // An empty match gives an absent result, just like no match at all. A start of 5 falls inside
  // "123", so the match begins there and is "23".
  struct Substr { std::vector<Arg> args; std::optional<std::string> expect; } substrs[] = {
      {{"abc123def456", "[0-9]+", 1, 2}, "456"}, {{"abc", "x*"}, std::nullopt},
      {{"abc", "b."}, "bc"},                     {{"abc123", "[0-9]+", 5}, "23"},
      {{"abc", "z"}, std::nullopt},              {{NUL, "a"}, std::nullopt}};
  for (auto& c : substrs) {
    Call r("REGEXP_SUBSTR", c.args);
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.text(), c.expect) << c.args[0].s << " / " << c.args[1].s;
  }
}

TEST(Regexp, Replace) {
  // Occurrence 0 replaces all matches and 2 only the second. A group that took no part inserts
  // nothing, while \0 and a trailing backslash stay as written. Text before the start is kept:
  // "aXbX" from 3 becomes "aXb-". Start and occurrence are checked before absent text, so a bad
  // start raises even with NULL input. Unlike REGEXP_INSTR, a start of 0 or NULL is refused.
  struct Case { std::vector<Arg> args; std::optional<std::string> expect; int err; } cases[] = {
      {{"aaa", "a", "b"}, "bbb", 0},
      {{"aaa", "a", "b", 1, 2}, "aba", 0},
      {{"abc", "b"}, "ac", 0},
      {{"abc", "x*", "-"}, "-a-b-c-", 0},
      {{"John Smith", "(\\w+) (\\w+)", "\\2, \\1"}, "Smith, John", 0},
      {{"a", "a", "\\\\"}, "\\", 0},
      {{"a", "a", "\\0"}, "\\0", 0},
      {{"a", "(a)|(b)", "[\\2]"}, "[]", 0},
      {{"a", "a", "x\\"}, "x\\", 0},
      {{"aXbX", "x", "-", 3, 0, "i"}, "aXb-", 0},
      {{"abc", "b", "x", 0}, std::nullopt, err::BAD_PARAM},
      {{NUL, "b", "x", 0}, std::nullopt, err::BAD_PARAM},
      {{"abc", "b", "x", 1, -1}, std::nullopt, err::BAD_PARAM},
      {{"abc", "b", "x", NUL, 0}, std::nullopt, err::BAD_PARAM},
      {{"abc", "b", NUL}, std::nullopt, 0},
      {{"", "b", "x"}, std::nullopt, 0},
      {{"abc", "(", "x"}, std::nullopt, err::REGEXP}};
  for (auto& c : cases) {
    Call r("REGEXP_REPLACE", c.args);
    EXPECT_EQ(r.err, c.err) << c.args[0].s << " / " << c.args[1].s;
    if (!c.err) {
      EXPECT_EQ(r.text(), c.expect) << c.args[0].s << " / " << c.args[1].s;
    }
  }
}

TEST(Regexp, BadPatternsAndRunawayMatchesRaise1075) {
  for (const char* fn : {"REGEXP_LIKE", "REGEXP_INSTR", "REGEXP_SUBSTR"}) {
    Call r(fn, {"abc", "("});
    EXPECT_EQ(r.err, err::REGEXP) << fn;
  }
  // The thread keeps the text of its latest error, so this has to be read before another call
  // raises.
  EXPECT_NE(std::string(curr_thd()->err_text).find("missing )"), std::string::npos)
      << curr_thd()->err_text;
  // The 30 letters can be split between the nested repeats in 2^29 ways, and the final b makes
  // each fail at $, so without a limit the match would try them all.
  std::string runaway = std::string(30, 'a') + "b";
  for (const char* fn : {"REGEXP_LIKE", "REGEXP_INSTR", "REGEXP_REPLACE"}) {
    Call r(fn, {runaway, "(a+)+$"});
    EXPECT_EQ(r.err, err::REGEXP) << fn;
  }
  EXPECT_NE(std::string(curr_thd()->err_text).find("limit"), std::string::npos)
      << curr_thd()->err_text;
  // Deep nesting stops at the recursion limit, well inside a thread's stack.
  Call deep("REGEXP_LIKE", {std::string(20000, 'a'), "(a|b)*c"});
  EXPECT_EQ(deep.err, err::REGEXP);
  EXPECT_NE(std::string(curr_thd()->err_text).find("recursion limit"), std::string::npos)
      << curr_thd()->err_text;
}

// Swaps the thread's character set for one scope and puts it back in the destructor, also when the
// scope is left early.
struct WithCset {
  CharSet* saved;
  explicit WithCset(CharSet* cs) : saved(curr_thd()->cset) { curr_thd()->cset = cs; }
  ~WithCset() { curr_thd()->cset = saved; }
};

TEST(Regexp, MultiByteSetsMatchInUtf8AndCountCharacters) {
  // 中文中 in GBK and UTF-8
  const std::string gbk = "\xD6\xD0\xCE\xC4\xD6\xD0", utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD";
  const std::string wen_gbk = "\xCE\xC4", wen_utf8 = "\xE6\x96\x87";
  struct Case { const char* cs; std::string text, wen; } sets[] = {{"gbk", gbk, wen_gbk},
                                                                     {"utf8", utf8, wen_utf8}};
  for (auto& c : sets) {
    // Has to precede the calls, since they interpret their text by the thread's current set.
    WithCset w(load_charset(c.cs));
    Call pos("REGEXP_INSTR", {c.text, c.wen});
    // The expected 2 counts characters; a byte position would be 3 in GBK and 4 in UTF-8.
    EXPECT_EQ(get<int32_t>(pos.out), 2) << c.cs;
    Call third("REGEXP_INSTR", {c.text, ".", 1, 3});
    EXPECT_EQ(get<int32_t>(third.out), 3) << c.cs;
    Call sub("REGEXP_SUBSTR", {c.text, c.wen + "."});
    // The character after the matched one equals the first of the text, so its bytes, two or
    // three, are taken from the front.
    EXPECT_EQ(sub.text(), c.wen + c.text.substr(0, c.wen.size() == 2 ? 2 : 3)) << c.cs;
    // x* matches empty at every position, so the scan must advance by whole characters; a dash
    // inside a multi-byte character would break it.
    Call rep("REGEXP_REPLACE", {c.text, "x*", "-"});
    std::string one = c.text.substr(0, c.wen.size());
    EXPECT_EQ(rep.text(), "-" + one + "-" + c.wen + "-" + one + "-") << c.cs;
    // The start counts characters too: the first is copied unchanged and the other two become one
    // x each.
    Call from("REGEXP_REPLACE", {c.text, ".", "x", 2});
    EXPECT_EQ(from.text(), one + "xx") << c.cs;
  }
}

}  // namespace
