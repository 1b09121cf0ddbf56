// Key pairs made by GenerateRSAKeys: a 256-bit modulus, the exponent of the
// table, and blocks that come back after encryption with e (done here with
// OpenSSL, as a client would) and the server's block decryption with d.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/crypto/rsa_key.h"

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr bn(const void* le, size_t n) {
  return BnPtr(BN_lebin2bn(static_cast<const unsigned char*>(le), static_cast<int>(n), nullptr), BN_free);
}

// The client's side: block^e mod n, 32 little-endian bytes.
void encrypt_block(const Digit* e, const Digit* n, uint8_t* block) {
  BN_CTX* ctx = BN_CTX_new();
  BnPtr out(BN_new(), BN_free);
  BN_mod_exp(out.get(), bn(block, RSA_BLOCK).get(), bn(e, RSA_BLOCK).get(), bn(n, RSA_BLOCK).get(), ctx);
  BN_bn2lebinpad(out.get(), block, RSA_BLOCK);
  BN_CTX_free(ctx);
}

}  // namespace

TEST(RsaKey, KeyPairsForEveryExponentIndex) {
  const Digit want_e[] = {3, 5, 17, 257, 65537, 65537, 65537};
  std::mt19937 gen(7);
  for (int idx = 0; idx < 7; ++idx) {
    int use = idx == 6 ? -1 : idx;
    Digit n[8], e[8], d[8];
    ASSERT_EQ(GenerateRSAKeys(n, e, d, use), 0) << use;
    EXPECT_EQ(e[0], want_e[idx]) << use;
    EXPECT_EQ(mpSizeof(e, 8), 1u);
    EXPECT_TRUE(n[7] & 0x80000000u) << "bit 255 of n";
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(n)[0], static_cast<uint8_t>(n[0])) << "n starts with its low byte";
    for (int k = 0; k < 5; ++k) {
      Digit x[8], c[8], back[8];
      for (Digit& v : x) v = gen();
      x[7] &= 0x7FFFFFFF;  // below n
      ASSERT_EQ(mpModExp(c, x, e, n, 8), 0);
      ASSERT_EQ(mpModExp(back, c, d, n, 8), 0);
      EXPECT_EQ(memcmp(back, x, sizeof x), 0) << "index " << use << " round " << k;
    }
  }
}

TEST(RsaKey, KeyMessageDecryptsBlockByBlock) {
  Digit n[8], e[8], d[8];
  ASSERT_EQ(GenerateRSAKeys(n, e, d, RSA_EXP_65537), 0);
  // A session key and two text blocks (30 bytes of text, then two bytes of
  // 7 that keep the block below n), encrypted as a client does.
  std::vector<uint8_t> plain(96);
  for (size_t i = 0; i < 32; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
  plain[31] = 0x11;
  for (size_t b = 1; b < 3; ++b) {
    for (size_t i = 0; i < 30; ++i) plain[32 * b + i] = static_cast<uint8_t>('a' + (b * 30 + i) % 26);
    plain[32 * b + 30] = plain[32 * b + 31] = 7;
  }
  std::vector<uint8_t> wire = plain;
  for (size_t at = 0; at < wire.size(); at += RSA_BLOCK) encrypt_block(e, n, wire.data() + at);
  EXPECT_NE(wire, plain);
  rsa_decrypt_bytes(d, n, wire.data(), wire.size());
  EXPECT_EQ(wire, plain);

  // A short last block is taken as zero-padded and only its bytes kept.
  uint8_t tail[40];
  memcpy(tail, plain.data(), 32);
  encrypt_block(e, n, tail);
  const uint8_t short_block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(tail + 32, short_block, 8);
  rsa_decrypt_bytes(d, n, tail, sizeof tail);
  EXPECT_EQ(memcmp(tail, plain.data(), 32), 0);
  uint8_t padded[32] = {};
  memcpy(padded, short_block, 8);
  Digit px[8], py[8];
  memcpy(px, padded, 32);
  mpModExp(py, px, d, n, 8);
  EXPECT_EQ(memcmp(tail + 32, py, 8), 0);
}
