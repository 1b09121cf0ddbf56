// The stream cipher against the published keystream, its key-length rules and
// the connection's keystream rule (one block serves 3400 bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/crypto/turing.h"

namespace {

// The key must be set before the IV, and both before the first block. Whole blocks are generated,
// so n is rounded up and the excess cut off: with 340-byte blocks, 10019 bytes take 30 blocks, or
// 10200 bytes.
std::vector<uint8_t> keystream(const std::string& key, const std::vector<uint8_t>& iv, size_t n) {
  auto st = std::make_unique<TuringState>();
  turing_key(st.get(), reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()));
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_TRUE(turing_iv(st.get(), iv.data(), static_cast<int>(iv.size())));
  std::vector<uint8_t> out((n + TURING_BLOCK - 1) / TURING_BLOCK * TURING_BLOCK);
  for (size_t at = 0; at < out.size(); at += TURING_BLOCK) turing_gen(st.get(), out.data() + at);
  out.resize(n);
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

const uint8_t kKey32[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// After turing_setup the first block is already in st->block, so a turing_gen call on this state
// yields the second.
std::unique_ptr<TuringState> ready_state() {
  auto st = std::make_unique<TuringState>();
  turing_setup(st.get(), kKey32);
  return st;
}

}  // namespace

TEST(Turing, PublishedKeystreamVectors) {
  auto ks = keystream("test key 128bits", {0, 0, 0, 0}, 10019);
  EXPECT_EQ(hex(ks.data(), 20), "69 66 26 bb dc 6e 09 f6 da 9a ba b5 b5 6c 14 87 82 46 df 18");
  // Offset 9999 lies in the 30th block, so an error in any earlier state update would show here.
  EXPECT_EQ(hex(ks.data() + 9999, 20), "5d a8 8c ed 8a a6 55 ba 78 08 ef f8 cf 32 63 c0 75 e4 40 3c");
}

TEST(Turing, KeyLengthsAreCutAndRoundedDown) {
  std::string k33(33, 'k');
  // The extra byte differs from the rest, so the streams match only if it is ignored.
  k33[32] = 'x';
  EXPECT_EQ(keystream(k33, {}, 64), keystream(k33.substr(0, 32), {}, 64));
  // Seven bytes are cut to four, the last whole 4-byte word.
  EXPECT_EQ(keystream("abcdefg", {}, 64), keystream("abcd", {}, 64));
  auto st = std::make_unique<TuringState>();
  turing_key(st.get(), kKey32, 32);
  uint8_t iv[20] = {};
  EXPECT_FALSE(turing_iv(st.get(), iv, 20));  // 32 + 20 > 48
  // 32 + 3 is within the limit, so the refusal is for a length that is not a multiple of four.
  EXPECT_FALSE(turing_iv(st.get(), iv, 3));
}

TEST(Turing, ConnectionRuleReusesABlockForTenPasses) {
  auto st = ready_state();
  uint8_t first[TURING_BLOCK];
  memcpy(first, st->block, sizeof first);
  // Applying the cipher to zeros leaves the bare keystream, and the one extra byte forces a new
  // block.
  std::vector<uint8_t> zeros(TURING_BLOCK_USES + 1, 0);
  turing_apply(st.get(), zeros.data(), zeros.size());
  for (int pass = 0; pass < 10; ++pass)
    ASSERT_EQ(0, memcmp(zeros.data() + pass * TURING_BLOCK, first, TURING_BLOCK)) << "pass " << pass;
  // Byte 3400 takes the first byte of the next block.
  auto fresh = ready_state();
  uint8_t second[TURING_BLOCK];
  turing_gen(fresh.get(), second);
  EXPECT_EQ(zeros[TURING_BLOCK_USES], second[0]);
  EXPECT_EQ(st->position, 1);
}

TEST(Turing, SplitRunsMatchOneRunAndDecryptRestores) {
  std::vector<uint8_t> plain(4000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  auto one = ready_state();
  std::vector<uint8_t> a = plain;
  turing_apply(one.get(), a.data(), a.size());
  // Messages of 3000 and 1000 bytes: one regeneration, counter at 600.
  auto split = ready_state();
  std::vector<uint8_t> b = plain;
  turing_apply(split.get(), b.data(), 0);
  // 3000 is 8 * 340 + 280, so the next call has to resume in the middle of a block. Its first 400
  // bytes use up the 3400, and the other 600 set the counter.
  turing_apply(split.get(), b.data(), 3000);
  turing_apply(split.get(), b.data() + 3000, 1000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(split->position, 600);
  // Guards against a cipher that changes nothing, which would pass the other comparisons.
  EXPECT_NE(a, plain);
  auto peer = ready_state();
  turing_apply(peer.get(), b.data(), b.size());
  EXPECT_EQ(b, plain);
}
