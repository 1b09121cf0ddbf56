// CHAR through the thread's character set: collation order, LIKE over
// multi-byte characters (a GBK trail byte may equal '_' or '%'), truncation
// by characters with warning or error 963, client-charset output, the key hash
// of the in-memory hash operators, and the procedural argument fetchers
// behind qv_strfmt.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "server/config.h"
#include "server/error.h"
#include "types/proc_error.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "text/charset.h"
#include "types/char_type.h"
#include "types/numeric.h"
#include "types/ttype.h"
#include "types/value_hash.h"

using namespace cells;

namespace {

// Runs the test body with the thread's character set switched to `cs`.
struct WithCset {
  CharSet* saved;
  explicit WithCset(CharSet* cs) : saved(curr_thd()->cset) { curr_thd()->cset = cs; }
  ~WithCset() { curr_thd()->cset = saved; }
};

CharSet* cs_named(const char* name) {
  CharSet* cs = load_charset(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

TEST(CharCollation, CompareFollowsTheThreadsCollation) {
  struct Case { const char *cs, *a, *b; int want; } cases[] = {
      {"utf8_general_ci", "abc", "ABC", 0},        {"utf8_general_ci", "a", "b", -1},
      {"utf8_general_ci", "\xC3\xA9", "E", 0},     {"utf8_general_ci", "ab", "ab  ", 0},
      {"utf8_bin", "abc", "ABC", 1},               {"utf8_bin", "ab", "ab  ", 0},
      {"gbk_chinese_ci", "a\xD6\xD0", "A\xD6\xD0", 0},
      {"gbk_bin", "\xD6\xD0", "\xCE\xC4", 1},      {"gbk_bin", "a", "A", 1},
  };
  for (const auto& c : cases) {
    WithCset scope(cs_named(c.cs));
    int got = str_cmp(c.a, static_cast<int>(strlen(c.a)), c.b, static_cast<int>(strlen(c.b)));
    EXPECT_EQ(got, c.want) << c.cs << ": '" << c.a << "' vs '" << c.b << "'";
    QVVar args[2] = {text(c.a), text(c.b)}, r{};
    char_ops[0].fn(args, &r);  // "="
    EXPECT_EQ(boolean(r), c.want == 0 ? 1 : 0) << c.cs << ": '" << c.a << "' = '" << c.b << "'";
  }
}

// The in-memory hash operators hash text as its compare matches, so that a
// hash join, grouping or DISTINCT agrees with "=": texts equal under the
// collation hash alike. The stored and routed hash (value_hash) stays that
// of the bytes, and so does the operators' hash under the binary collation.
TEST(CharCollation, KeyHashFollowsTheCompare) {
  struct Case { const char* cs; std::string a, b; } cases[] = {
      {"utf8_general_ci", "b", "B"},
      {"utf8_general_ci", "b", "B  "},
      {"utf8_general_ci", "\xC3\xA9", "E"},
      {"utf8_general_ci", "b", std::string("b \0", 3)},
      {"utf8_bin", "ab", "ab  "},
      {"utf8_unicode_ci", "ab", "AB "},
      {"latin1_swedish_ci", "b", "B "},
      {"latin1_bin", "b", "b "},
      {"gbk_chinese_ci", "a\xD6\xD0", "A\xD6\xD0 "},
      {"gb18030_chinese_ci", "b", "B "},
  };
  auto len = [](const std::string& s) { return static_cast<int>(s.size()); };
  for (const auto& c : cases) {
    WithCset scope(cs_named(c.cs));
    ASSERT_EQ(str_cmp(c.a.data(), len(c.a), c.b.data(), len(c.b)), 0) << c.cs << ": '" << c.a << "'";
    EXPECT_EQ(str_key_hash(7, c.a.data(), len(c.a)), str_key_hash(7, c.b.data(), len(c.b)))
        << c.cs << ": '" << c.a << "' vs '" << c.b << "'";
    EXPECT_NE(str_key_hash(7, "b", 1), str_key_hash(7, "c", 1)) << c.cs;
    const TType* k = op_keyed_type(TYPE_CHAR);
    ASSERT_NE(k, nullptr) << c.cs;
    EXPECT_EQ(k->compare, str_cmp);
    EXPECT_EQ(op_value_hash(7, TYPE_CHAR, c.a.data(), len(c.a)), str_key_hash(7, c.a.data(), len(c.a)));
    EXPECT_EQ(value_hash(7, TYPE_CHAR, c.a.data(), len(c.a)), tag_hash(7, c.a.data(), len(c.a))) << c.cs;
  }
  WithCset scope(cs_named("binary"));
  EXPECT_EQ(op_keyed_type(TYPE_CHAR), nullptr);
  for (const char* s : {"b", "B", "b "})
    EXPECT_EQ(str_key_hash(7, s, static_cast<int>(strlen(s))), tag_hash(7, s, static_cast<int>(strlen(s)))) << s;
  // The binary collation keeps case and blanks, but str_cmp drops trailing
  // zero bytes under every collation: so does the hash.
  const std::pair<std::string, std::string> zeros[] = {
      {"b", std::string("b\0", 2)}, {"b ", std::string("b \0\0", 4)}, {"", std::string("\0", 1)}};
  for (const auto& [a, b] : zeros) {
    ASSERT_EQ(str_cmp(a.data(), len(a), b.data(), len(b)), 0) << "'" << a << "'";
    EXPECT_EQ(str_key_hash(7, a.data(), len(a)), str_key_hash(7, b.data(), len(b))) << "'" << a << "'";
  }
  EXPECT_NE(str_cmp("b", 1, "b ", 2), 0);
}

TEST(CharCollation, LikeMatchesWholeCharacters) {
  struct Case { const char *cs, *s, *p, *e; int want; } cases[] = {
      {"utf8_general_ci", "\xE4\xB8\xAD\xE6\x96\x87", "_\xE6\x96\x87", nullptr, 1},
      {"utf8_general_ci", "\xE4\xB8\xAD\xE6\x96\x87", "__\xE6\x96\x87", nullptr, 0},
      {"utf8_general_ci", "ABC", "a%", nullptr, 1},
      {"utf8_bin", "ABC", "a%", nullptr, 0},
      {"gbk_chinese_ci", "\xD6\xD0\xCE\xC4", "_\xCE\xC4", nullptr, 1},
      // 0x5F is the trail byte of the pattern's character, not a wildcard.
      {"gbk_chinese_ci", "\x81\x41", "\x81\x5F", nullptr, 0},
      {"gbk_chinese_ci", "\x81\x5F", "\x81\x5F", nullptr, 1},
      {"gbk_chinese_ci", "\xD6\xD0%", "\xD6\xD0!%", "!", 1},
      {"gbk_chinese_ci", "\xD6\xD0x", "\xD6\xD0!%", "!", 0},
  };
  for (const auto& c : cases) {
    WithCset scope(cs_named(c.cs));
    QVVar args[3] = {text(c.s), text(c.p), c.e ? text(c.e) : absent()}, r{};
    str_like(args, &r);
    EXPECT_EQ(boolean(r), c.want) << c.cs << ": '" << c.s << "' LIKE '" << c.p << "'";
    str_notlike(args, &r);
    EXPECT_EQ(boolean(r), 1 - c.want) << c.cs << ": '" << c.s << "' NOT LIKE '" << c.p << "'";
  }
}

TEST(CharCollation, TruncationCountsCharactersAndWarnsOrFails) {
  struct Case { const char *cs, *in; int param; const char* want; bool cut; } cases[] = {
      {"utf8_general_ci", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 2, "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"utf8_general_ci", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 3, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", false},
      {"gbk_chinese_ci", "\xD6\xD0\xCE\xC4\xD7\xD6", 2, "\xD6\xD0\xCE\xC4", true},
      {"gbk_chinese_ci", "\xD6\xD0\xCE\xC4\xD7\xD6", 6, "\xD6\xD0\xCE\xC4\xD7\xD6", false},
      {"latin1_swedish_ci", "abcd", 2, "ab", true},
  };
  Thd* thd = curr_thd();
  for (const auto& c : cases) {
    WithCset scope(cs_named(c.cs));
    QVVar src = text(c.in), r{};
    thd->err_no = 0;
    EXPECT_EQ(raised([&] { str_to_str(&src, c.param, &r); }), 0) << c.in;
    EXPECT_EQ(str(r), c.want) << c.cs << " CHAR(" << c.param << ")";
    EXPECT_EQ(thd->err_no, c.cut ? 963 : 0) << c.cs << " CHAR(" << c.param << ")";
    if (c.cut) {
      EXPECT_EQ(thd->err_level, 1);
    }
    g_str_trunc_warning = false;
    EXPECT_EQ(raised([&] { str_to_str(&src, c.param, &r); }), c.cut ? 963 : 0) << c.in;
    g_str_trunc_warning = true;
  }
}

TEST(CharCollation, OutputConvertsToTheClientSet) {
  struct Case { const char* thread; const char* client; std::string in; std::string want; } cases[] = {
      {"utf8_general_ci", "gbk_chinese_ci", "ab\xE4\xB8\xAD", std::string("\0\0\0\4ab\xD6\xD0", 8)},
      {"gbk_chinese_ci", "utf8_general_ci", "\xD6\xD0", std::string("\0\0\0\3\xE4\xB8\xAD", 7)},
      // Same handler table: the bytes go out unchanged.
      {"utf8_general_ci", "utf8_bin", "\xE4\xB8\xAD", std::string("\0\0\0\3\xE4\xB8\xAD", 7)},
      {"gbk_chinese_ci", "gbk_chinese_ci", "", std::string("\0\0\0\1\0", 5)},
  };
  for (const auto& c : cases) {
    WithCset scope(cs_named(c.thread));
    Wire w;
    w.dbc.client_cset = cs_named(c.client);
    QVVar v = text(c.in);
    str_output(&v, w.conn());
    EXPECT_EQ(w.sent(), c.want) << c.thread << " -> " << c.client;
  }
}

QVVar type_cell(int32_t id) {
  QVVar t{};
  t.data.i4 = id;
  return t;
}

TEST(ProcArgs, StrfmtFetchesThroughTheConversions) {
  WithCset scope(cs_named("gbk_chinese_ci"));
  QVVar num{}, numtext = text("-12.9");
  str_to_n(&numtext, -1, &num);
  QVVar args[] = {
      num, type_cell(TYPE_NUMERIC),
      of<double>(1e12), type_cell(TYPE_DOUBLE),
      text("\xD6\xD0"), type_cell(TYPE_CHAR),
      of<int32_t>(7), type_cell(TYPE_INTEGER),
      text("x1"), type_cell(TYPE_CHAR),
  };
  char buf[64];
  // CHAR text comes out in UTF-8, other types as ""; a text that is no
  // number, and a missing argument, print as 0.
  qv_strfmt(buf, sizeof buf, "%d|%ld|%s|%s|%d|%d", args, 5);
  EXPECT_STREQ(buf, "-12|1000000000000|\xE4\xB8\xAD||0|0");
  qv_strfmt(buf, sizeof buf, "%d|%s", args + 8, 1);
  EXPECT_STREQ(buf, "0|(null)");
}

}  // namespace
