// Private helpers of the NUMERIC routines (decimal.cpp, numeric_conv.cpp):
// 128-bit magnitudes, a 256-bit intermediate and the powers of ten.
// Assumes a little-endian host, as the stored magnitude does.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "types/decimal.h"

static_assert(std::endian::native == std::endian::little, "Decimal magnitudes are little-endian");

using u128 = unsigned __int128;

constexpr u128 U128_MAX = ~static_cast<u128>(0);

// 10^k for k = 0..38.
extern const u128 e10n[39];

inline int dec_scale(const uint8_t* a) { return a[0] & DEC_SCALE_MASK; }
inline bool dec_neg(const uint8_t* a) { return (a[0] & DEC_SIGN) != 0; }

// The magnitude; bytes beyond alen count as zero.
inline u128 dec_mag(const uint8_t* a, int alen) {
  u128 m = 0;
  int n = alen - 1;
  if (n > 16) n = 16;
  if (n > 0) memcpy(&m, a + 1, n);
  return m;
}

// Writes all 17 bytes of a result.
inline void dec_put(uint8_t* r, bool neg, int scale, u128 m, bool overflow = false) {
  r[0] = static_cast<uint8_t>((neg ? DEC_SIGN : 0) | (overflow ? DEC_OVERFLOW : 0) |
                              (scale & DEC_SCALE_MASK));
  memcpy(r + 1, &m, 16);
}

// Number of decimal digits of m (0 for zero).
inline int u128_digits(u128 m) {
  int n = 0;
  while (n < 39 && m >= e10n[n]) n++;
  return n;
}

// m / 10^k for any k >= 0, truncating.
inline u128 u128_div_pow10(u128 m, int k) {
  if (k > 38) return 0;
  return m / e10n[k];
}

// Unsigned 256-bit integer, 64-bit limbs, least significant first. Its memory
// is also the 8-word form the ldigit_ routines take.
struct U256 {
  uint64_t w[4];
};

inline U256 u256_of(u128 m) {
  return U256{{static_cast<uint64_t>(m), static_cast<uint64_t>(m >> 64), 0, 0}};
}
inline bool u256_fits128(const U256& x) { return (x.w[2] | x.w[3]) == 0; }
inline u128 u256_lo(const U256& x) { return (static_cast<u128>(x.w[1]) << 64) | x.w[0]; }
inline bool u256_is_zero(const U256& x) { return (x.w[0] | x.w[1] | x.w[2] | x.w[3]) == 0; }

U256 u256_mul(u128 a, u128 b);
// x * m, truncated to 256 bits.
U256 u256_mul_u128(const U256& x, u128 m);
// x /= d, returning the remainder. REQUIRES: d != 0.
uint64_t u256_div_small(U256& x, uint64_t d);
// x /= 10^k, truncating, any k >= 0.
void u256_div_pow10(U256& x, int k);
// q = x / d, rem = x % d. REQUIRES: d != 0.
void u256_divmod(const U256& x, u128 d, U256* q, u128* rem);
int u256_bits(const U256& x);
void u256_shl(U256& x, int n);  // n < 256
void u256_shr(U256& x, int n);  // n < 256
void u256_add1(U256& x);
