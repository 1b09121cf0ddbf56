// Base64 round trips, lenient decoding and malformed ends; the 64-bit MD5
// digest against its stored reference values.
#include <gtest/gtest.h>

#include <string>

#include "server/mem.h"
#include "tests/support/test_thd.h"
#include "text/base64.h"
#include "text/md5.h"

namespace {

std::string hex(const uint8_t* d, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

TEST(Base64, EncodesWithPadding) {
  // The last input holds a zero byte, so its length is given. FF 00 FE splits into the six-bit
  // values 63, 48, 3 and 62, which are the characters / w D +.
  struct Case { std::string in, out; } cases[] = {
      {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="},
      {std::string("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& c : cases) {
    char out[32];
    int n = base64_encode(c.in.data(), static_cast<int>(c.in.size()), out);
    EXPECT_EQ(std::string(out, n), c.out) << "input " << c.in;
    // The encoder adds a terminating zero that n does not count.
    EXPECT_EQ(out[n], 0);
  }
}

TEST(Base64, DecodesSkippingForeignCharactersAndRejectsEarlyPadding) {
  struct Case { const char* in; int len; std::string bytes; } cases[] = {
      {"QQ==", 1, "A"}, {"QUI=", 2, "AB"}, {"QUJD", 3, "ABC"}, {"QU\nJD", 3, "ABC"},
      {"Q U J D", 3, "ABC"}, {"Q=", 0, ""}, {"=", 0, ""}, {"QUJDRA", 4, "ABCD"}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    // With length 0 the text is decoded up to its terminating zero.
    int n = base64_decode(c.in, 0, out);
    EXPECT_EQ(n, c.len) << "input '" << c.in << "'";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << "input '" << c.in << "'";
  }
}

TEST(Base64, AllocatingFormsRoundTripAndReturnNullWhenMalformed) {
  qvtest::ThdScope scope;
  std::string bytes;
  // The 256 byte values make 85 groups of three and one byte over, so 86 groups of four
  // characters: 344.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  int elen = -1;
  char* text = base64_encode(bytes.data(), 256, &elen);
  EXPECT_EQ(elen, 344);
  int dlen = -1;
  uint8_t* back = base64_decode(text, elen, &dlen);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), dlen), bytes);
  mc_free(back);
  mc_free(text);
  dlen = -1;
  // The R stands alone in its group when the padding comes, so the text is malformed; the length
  // variable then keeps its old value.
  EXPECT_EQ(base64_decode("QUJDR=", 0, &dlen), nullptr);
  EXPECT_EQ(dlen, -1);
  // An unpadded tail needs room for the partial byte and the terminator.
  uint8_t* tail = base64_decode("QUJDRA", 0, &dlen);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(dlen, 4);
  mc_free(tail);
}

TEST(PasswordDigest, MatchesStoredReferenceValues) {
  // These are not the standard MD5 digests (abc would give 900150983cd24fb0d6963f7d28e17f72), so a
  // library MD5 cannot stand in for str_md5.
  struct Case { std::string in, digest; } cases[] = {
      {"", "e4c23762ed2823a27e62a64b95c024e7"},
      {"abc", "7999dc75e8da648c6727e137c5b77803"},
      {std::string(100, 'a'), "7324753e21e405daf20e8c86033b0d40"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    str_md5(c.in.data(), static_cast<uint32_t>(c.in.size()), d);
    EXPECT_EQ(hex(d, 16), c.digest) << "input of " << c.in.size() << " bytes";
  }
}

TEST(PasswordDigest, StepwiseUpdatesEqualOneShot) {
  std::string text(200, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  uint8_t one[16], parts[16];
  str_md5(text.data(), 200, one);
  MD5Context ctx;
  MD5Init(&ctx);
  // The pieces hit the edges of the 64-byte block: 1 and 63 fill the first exactly, 100 fills the
  // second and leaves 36 bytes waiting, and the last 36 complete the third with 8 left for
  // MD5Final.
  MD5Update(&ctx, text.data(), 1);
  MD5Update(&ctx, text.data() + 1, 63);
  MD5Update(&ctx, text.data() + 64, 100);
  MD5Update(&ctx, text.data() + 164, 36);
  MD5Final(parts, &ctx);
  EXPECT_EQ(hex(one, 16), hex(parts, 16));
  EXPECT_EQ(ctx.state[0], 0u);  // the context is cleared
}

}  // namespace
