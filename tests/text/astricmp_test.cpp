// Case-insensitive comparison of option words.
#include <gtest/gtest.h>

#include "text/str_util.h"

// Letters fold to upper case: [ (0x5B) lies above A (0x41) but below a (0x61). Byte 0xE9 must
// compare as unsigned.
TEST(Astricmp, FoldsAsciiLettersAndOrdersPrefixes) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {{"abc", "ABD", -1}, {"ab", "a", 1}, {"a", "ab", -1}, {"", "", 0},
               {"-Console", "-CONSOLE", 0}, {"\xe9", "a", 1}, {"[", "a", 1}};
  for (const Case& c : cases) EXPECT_EQ(astricmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
