// MD5 steps (constants, round functions, shifts, padding) computed in 64-bit
// words. The upper halves take part in every step, including the rotates,
// whose bits shifted beyond bit 63 are lost; the digest is the low 32 bits of
// each state word.
#include "text/md5.h"

#include <cstring>

namespace {

// The first byte is the mark bit and the rest are zero. 64 bytes are enough, as MD5Final never
// asks for more.
const uint8_t PADDING[64] = {0x80};

inline uint64_t F(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (~x & z); }
inline uint64_t G(uint64_t x, uint64_t y, uint64_t z) { return (x & z) | (y & ~z); }
inline uint64_t H(uint64_t x, uint64_t y, uint64_t z) { return x ^ y ^ z; }
// The complement sets upper bits of a 64-bit word even when the inputs fit 32 bits, so the upper
// halves do not stay zero.
inline uint64_t I(uint64_t x, uint64_t y, uint64_t z) { return y ^ (x | ~z); }
// The right shift is that of a 32-bit rotate, but on a 64-bit word it also brings upper bits down:
// 0x100000000 rotated by 7 gets 0x80 in its low half, where a 32-bit word would hold 0. Narrowing
// the type or masking the result would therefore change digests.
inline uint64_t rotl(uint64_t a, int s) { return (a << s) | (a >> (32 - s)); }

template <uint64_t (*Fn)(uint64_t, uint64_t, uint64_t)>
inline void step(uint64_t& a, uint64_t b, uint64_t c, uint64_t d, uint64_t x, int s, uint64_t t) {
  a += Fn(b, c, d) + x + t;
  a = rotl(a, s);
  a += b;
}

void transform(uint64_t state[4], const uint8_t block[64]) {
  // Words are read low byte first whatever the host's byte order: bytes 01 02 03 04 give
  // 0x04030201. The upper halves start at zero.
  uint64_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint64_t(block[4 * i]) | uint64_t(block[4 * i + 1]) << 8 |
           uint64_t(block[4 * i + 2]) << 16 | uint64_t(block[4 * i + 3]) << 24;
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];

  step<F>(a, b, c, d, x[0], 7, 0xd76aa478); step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  step<F>(c, d, a, b, x[2], 17, 0x242070db); step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  step<F>(a, b, c, d, x[4], 7, 0xf57c0faf); step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  step<F>(c, d, a, b, x[6], 17, 0xa8304613); step<F>(b, c, d, a, x[7], 22, 0xfd469501);
  step<F>(a, b, c, d, x[8], 7, 0x698098d8); step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  step<F>(c, d, a, b, x[10], 17, 0xffff5bb1); step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  step<F>(a, b, c, d, x[12], 7, 0x6b901122); step<F>(d, a, b, c, x[13], 12, 0xfd987193);
  step<F>(c, d, a, b, x[14], 17, 0xa679438e); step<F>(b, c, d, a, x[15], 22, 0x49b40821);

  // The second round takes word (1 + 5i) mod 16 at step i: 1, 6, 11, 0 and so on.
  step<G>(a, b, c, d, x[1], 5, 0xf61e2562); step<G>(d, a, b, c, x[6], 9, 0xc040b340);
  step<G>(c, d, a, b, x[11], 14, 0x265e5a51); step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  step<G>(a, b, c, d, x[5], 5, 0xd62f105d); step<G>(d, a, b, c, x[10], 9, 0x02441453);
  step<G>(c, d, a, b, x[15], 14, 0xd8a1e681); step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  step<G>(a, b, c, d, x[9], 5, 0x21e1cde6); step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  step<G>(c, d, a, b, x[3], 14, 0xf4d50d87); step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  step<G>(a, b, c, d, x[13], 5, 0xa9e3e905); step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  step<G>(c, d, a, b, x[7], 14, 0x676f02d9); step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // The third round takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1.
  step<H>(a, b, c, d, x[5], 4, 0xfffa3942); step<H>(d, a, b, c, x[8], 11, 0x8771f681);
  step<H>(c, d, a, b, x[11], 16, 0x6d9d6122); step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  step<H>(a, b, c, d, x[1], 4, 0xa4beea44); step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60); step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  step<H>(a, b, c, d, x[13], 4, 0x289b7ec6); step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  step<H>(c, d, a, b, x[3], 16, 0xd4ef3085); step<H>(b, c, d, a, x[6], 23, 0x04881d05);
  step<H>(a, b, c, d, x[9], 4, 0xd9d4d039); step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8); step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

  // The fourth round takes word 7i mod 16: 0, 7, 14, 5, 12.
  step<I>(a, b, c, d, x[0], 6, 0xf4292244); step<I>(d, a, b, c, x[7], 10, 0x432aff97);
  step<I>(c, d, a, b, x[14], 15, 0xab9423a7); step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  step<I>(a, b, c, d, x[12], 6, 0x655b59c3); step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  step<I>(c, d, a, b, x[10], 15, 0xffeff47d); step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f); step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  step<I>(c, d, a, b, x[6], 15, 0xa3014314); step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  step<I>(a, b, c, d, x[4], 6, 0xf7537e82); step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb); step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // The sums keep their upper halves, which carry over into the next block.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Writes the low 32 bits, low byte first; this is where the upper half is finally dropped.
void put_le32(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void MD5Init(MD5Context* ctx) {
  // The buffer needs no clearing, since the count tells how many of its bytes are valid.
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5Update(MD5Context* ctx, const void* data, uint32_t n) {
  const auto* in = static_cast<const uint8_t*>(data);
  // The count is in bits, so this is the number of bytes waiting in the buffer, 0 to 63. It must
  // be read before the count is raised.
  uint32_t index = static_cast<uint32_t>((ctx->count[0] >> 3) & 0x3F);
  // 64-bit counters never carry; the length field takes the low 32 bits of
  // the first and the second as it is, as stored digests were made.
  ctx->count[0] += uint64_t(n) << 3;
  ctx->count[1] += uint64_t(n) >> 29;
  uint32_t part = 64 - index;
  uint32_t i = 0;
  // With 60 bytes waiting and n = 100, 4 bytes complete the buffer, one block is hashed straight
  // from the input, and the last 32 are kept for the next call.
  if (n >= part) {
    std::memcpy(&ctx->buffer[index], in, part);
    transform(ctx->state, ctx->buffer);
    for (i = part; i + 63 < n; i += 64) transform(ctx->state, &in[i]);
    index = 0;
  }
  std::memcpy(&ctx->buffer[index], &in[i], n - i);
}

void MD5Final(uint8_t digest[16], MD5Context* ctx) {
  uint8_t bits[8];
  // The length is saved first because the padding goes through MD5Update and raises the count.
  put_le32(bits, ctx->count[0]);
  put_le32(bits + 4, ctx->count[1]);
  uint32_t index = static_cast<uint32_t>((ctx->count[0] >> 3) & 0x3f);
  // Pads to 56 bytes modulo 64, leaving 8 for the length. 3 waiting bytes get 53; 60 get 60, which
  // fills this block and 56 bytes of another. At least one byte is added, and 56 waiting bytes
  // need the most, 64.
  uint32_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(ctx, PADDING, pad);
  MD5Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) put_le32(digest + 4 * i, ctx->state[i]);
  // The context is wiped, including the start values, so it needs MD5Init before another use.
  std::memset(ctx, 0, sizeof *ctx);
}

void str_md5(const void* data, uint32_t n, uint8_t digest[16]) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, data, n);
  MD5Final(digest, &ctx);
}
