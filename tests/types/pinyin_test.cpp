// Pinyin readings over raw GB and BIG5 bytes: which bytes form a code, what
// passes unchanged, and where PINYIN1 puts its blanks.
#include <gtest/gtest.h>

#include <string>

#include "server/thd.h"
#include "tests/types/type_test_util.h"
#include "text/charset.h"
#include "types/pinyin.h"

namespace {

TEST(Pinyin, ConvertsByteStringsOfEachTable) {
  struct {
    PinyinTable table;
    std::string in;
    const char* joined;
    const char* spaced;
  } cases[] = {
      {PY_GB, "\xD6\xD0\xCE\xC4", "zhongwen", "zhong wen "},
      {PY_GB, "ab\xD6\xD0", "abzhong", "ab zhong "},
      {PY_GB, "\xD6\xD0" "ab", "zhongab", "zhong ab"},
      {PY_GB, "\xB0\xA1\xB0\xC5", "aba", "a ba "},
      {PY_GB, "\xA1\xA1", "\xA1\xA1", "\xA1\xA1"},                        // a code without a reading
      {PY_GB, "\xA1\xA1\xD6\xD0", "\xA1\xA1zhong", "\xA1\xA1 zhong "},
      {PY_GB, "\x81\x30\x81\x30\xD6\xD0", "\x81\x30\x81\x30zhong", "\x81\x30\x81\x30 zhong "},  // four-byte GB18030
      {PY_GB, "a\xD6", "a\xD6", "a\xD6"},                                // a lead byte at the end
      {PY_GB, "\xD6\x7F", "\xD6\x7F", "\xD6\x7F"},                        // 0x7F is no trail byte
      {PY_GB, "", "", ""},
      {PY_BIG5, "\xA4\x7E", "cai", "cai "},
      {PY_BIG5, "\xA4\x5C\xA4\x40", "meyi", "me yi "},
      {PY_BIG5, "\xA4\xA1x", "choux", "chou x"},
      {PY_BIG5, "\xD6\x30", "\xD6\x30", "\xD6\x30"},                      // trail outside both ranges
      {PY_BIG5, "\x81\x40", "\x81\x40", "\x81\x40"},                      // a GB-only lead byte
  };
  for (auto& c : cases) {
    EXPECT_EQ(to_pinyin(c.table, c.in.data(), c.in.size(), false), c.joined) << c.in;
    EXPECT_EQ(to_pinyin(c.table, c.in.data(), c.in.size(), true), c.spaced) << c.in;
  }
}

TEST(Pinyin, SessionSetChoosesTheTable) {
  struct {
    const char* name;
    PinyinTable table;
  } cases[] = {{"GBK", PY_GB},        {"gb18030", PY_GB}, {"GB2312", PY_GB}, {"big5", PY_BIG5},
               {"UTF8", PY_NONE},     {"latin1", PY_NONE}, {"GB", PY_NONE},  {nullptr, PY_NONE}};
  for (auto& c : cases) EXPECT_EQ(pinyin_table_of(c.name), c.table) << (c.name ? c.name : "null");
}

// The entries follow the calling thread's character set: GB and BIG5 sets
// convert, others give the argument back; NULL stays NULL.
TEST(Pinyin, EntriesFollowTheThreadCharacterSet) {
  struct {
    const char* cset;
    std::string in;
    const char* joined;
    const char* spaced;
  } cases[] = {
      {"gbk_chinese_ci", "\xD6\xD0\xCE\xC4", "zhongwen", "zhong wen "},
      {"gb18030_chinese_ci", "ab\xD6\xD0", "abzhong", "ab zhong "},
      {"big5_chinese_ci", "\xA4\x7E", "cai", "cai "},
      {"utf8_general_ci", "\xE4\xB8\xAD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"latin1_swedish_ci", "\xD6\xD0", "\xD6\xD0", "\xD6\xD0"},
  };
  init_charsets();
  Thd* thd = curr_thd();
  CharSet* saved = thd->cset;
  for (auto& c : cases) {
    thd->cset = load_charset(c.cset);
    ASSERT_NE(thd->cset, nullptr) << c.cset;
    QVVar arg = typetest::cell(), out = typetest::cell();
    var_write(&arg, c.in.data(), static_cast<uint32_t>(c.in.size()));
    str_to_py(&arg, &out);
    EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&out)), var_len(&out)), c.joined) << c.cset;
    str_to_py1(&arg, &out);
    EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&out)), var_len(&out)), c.spaced) << c.cset;
    var_release(&arg);
    arg = typetest::cell();
    str_to_py(&arg, &out);
    EXPECT_FALSE(var_present(&out)) << c.cset;
    var_release(&out);
  }
  thd->cset = saved;
}

}  // namespace
