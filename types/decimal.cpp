// NUMERIC arithmetic on the stored Decimal form: add, subtract, multiply,
// divide, remainder, compare, rescale, trunc/round/ceil/floor, precision test.
// Magnitudes are handled as 128-bit integers with 256-bit intermediates; the
// multi-word ldigit_ routines serve long division. Nothing allocates or
// raises. Results never carry a scale above 38: the scale field is 6 bits and
// the power tables stop at 10^38, so lower digits are dropped (truncated).
#include "types/decimal.h"

#include "types/decimal_impl.h"

namespace {

// Valid for k up to 38: 10^38 is below 2^128, about 3.4e38, while 10^39 would wrap.
constexpr u128 pow10_u128(int k) {
  u128 v = 1;
  for (int i = 0; i < k; i++) v *= 10;
  return v;
}

// Stops at 10^9, the largest power of ten that fits in 32 bits.
constexpr uint32_t e10ui[10] = {1,      10,      100,      1000,      10000,
                                100000, 1000000, 10000000, 100000000, 1000000000};

}  // namespace

#define E10(k) pow10_u128(k)
// The index may not exceed 38, so callers cap or test the exponent before they look it up.
const u128 e10n[39] = {
    E10(0),  E10(1),  E10(2),  E10(3),  E10(4),  E10(5),  E10(6),  E10(7),  E10(8),  E10(9),
    E10(10), E10(11), E10(12), E10(13), E10(14), E10(15), E10(16), E10(17), E10(18), E10(19),
    E10(20), E10(21), E10(22), E10(23), E10(24), E10(25), E10(26), E10(27), E10(28), E10(29),
    E10(30), E10(31), E10(32), E10(33), E10(34), E10(35), E10(36), E10(37), E10(38)};
#undef E10

// Indexed by a byte count, gives the decimal digits of the largest magnitude of that size: one
// byte reaches 255, so 3; two reach 65535, so 5. numeric_div uses it to estimate the divisor's
// digits.
const int32_t byte_num_prec_tab[17] = {0,  3,  5,  8,  10, 13, 15, 17, 20,
                                       22, 25, 27, 29, 32, 34, 37, 39};
// The other direction, the bytes needed for a number of digits: 99 fits in one byte, 999 needs
// two.
const int32_t prec_byte_num_tab[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                       6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                       11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

// ---------------------------------------------------------------- 256-bit helpers

U256 u256_mul(u128 a, u128 b) {
  // Schoolbook multiplication on 64-bit halves. The four partial products are added column by
  // column, and each column sum is held in 128 bits so that its carry is not lost.
  uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  u128 p00 = static_cast<u128>(a0) * b0;
  u128 p01 = static_cast<u128>(a0) * b1;
  u128 p10 = static_cast<u128>(a1) * b0;
  u128 p11 = static_cast<u128>(a1) * b1;
  U256 r;
  r.w[0] = static_cast<uint64_t>(p00);
  u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  r.w[1] = static_cast<uint64_t>(mid);
  u128 hi = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<uint64_t>(p11);
  r.w[2] = static_cast<uint64_t>(hi);
  r.w[3] = static_cast<uint64_t>((hi >> 64) + static_cast<uint64_t>(p11 >> 64));
  return r;
}

// The product is kept modulo 2^256: carries beyond the top word are dropped, so the caller must
// know that it fits.
U256 u256_mul_u128(const U256& x, u128 m) {
  uint64_t mw[2] = {static_cast<uint64_t>(m), static_cast<uint64_t>(m >> 64)};
  U256 r{{0, 0, 0, 0}};
  for (int j = 0; j < 2; j++) {
    if (mw[j] == 0) continue;
    u128 carry = 0;
    for (int i = 0; i + j < 4; i++) {
      // This cannot overflow: (2^64-1)^2 plus two more values of at most 2^64-1 is exactly
      // 2^128-1.
      u128 t = static_cast<u128>(x.w[i]) * mw[j] + r.w[i + j] + carry;
      r.w[i + j] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
  }
  return r;
}

// Divides x in place from the top word down and returns the remainder; d must not be zero. As rem
// stays below d, each partial quotient fits in one word.
uint64_t u256_div_small(U256& x, uint64_t d) {
  u128 rem = 0;
  for (int i = 3; i >= 0; i--) {
    u128 cur = (rem << 64) | x.w[i];
    x.w[i] = static_cast<uint64_t>(cur / d);
    rem = cur % d;
  }
  return static_cast<uint64_t>(rem);
}

void u256_div_pow10(U256& x, int k) {
  while (k >= 19) {
    // 10^19 is the largest power of ten in 64 bits. Truncating in steps gives the same quotient as
    // one division: k = 40 takes two passes by 10^19 and one by 10^2.
    u256_div_small(x, 10000000000000000000ULL);
    k -= 19;
  }
  if (k > 0) u256_div_small(x, static_cast<uint64_t>(e10n[k]));
}

// Takes the cheapest path that fits: native 128-bit division, a one-word divisor, or long
// division. The divisor must be non-zero, which numeric_div and numeric_mod test beforehand.
void u256_divmod(const U256& x, u128 d, U256* q, u128* rem) {
  if (u256_fits128(x)) {
    u128 v = u256_lo(x);
    *q = u256_of(v / d);
    *rem = v % d;
    return;
  }
  if ((d >> 64) == 0) {
    *q = x;
    *rem = u256_div_small(*q, static_cast<uint64_t>(d));
    return;
  }
  // quot and r start as zero because ldigit_div writes only the words it computes. Reading the
  // 64-bit words as pairs of 32-bit words relies on little-endian order.
  uint32_t divisor[4], quot[8] = {}, r[4] = {};
  memcpy(divisor, &d, 16);
  ldigit_div(reinterpret_cast<const uint32_t*>(x.w), divisor, quot, r);
  memcpy(q->w, quot, 32);
  memcpy(rem, r, 16);
}

// The position of the highest set bit counted from 1, or 0 for zero: a value of 2^64 gives 65.
int u256_bits(const U256& x) {
  for (int i = 3; i >= 0; i--)
    if (x.w[i]) return i * 64 + 64 - std::countl_zero(x.w[i]);
  return 0;
}

void u256_shl(U256& x, int n) {
  int words = n / 64, bits = n % 64;
  // Runs from the top word down, so each source word is read before it is overwritten. A shift of
  // 256 or more leaves zero.
  for (int i = 3; i >= 0; i--) {
    uint64_t v = 0;
    int src = i - words;
    if (src >= 0) {
      v = x.w[src] << bits;
      // With bits = 0 the counter-shift would be by 64, which is undefined, hence the guard.
      if (bits && src > 0) v |= x.w[src - 1] >> (64 - bits);
    }
    x.w[i] = v;
  }
}

void u256_shr(U256& x, int n) {
  int words = n / 64, bits = n % 64;
  // The mirror of u256_shl: a right shift reads from higher words, so it has to run upward.
  for (int i = 0; i < 4; i++) {
    uint64_t v = 0;
    int src = i + words;
    if (src < 4) {
      v = x.w[src] >> bits;
      if (bits && src < 3) v |= x.w[src + 1] << (64 - bits);
    }
    x.w[i] = v;
  }
}

void u256_add1(U256& x) {
  // The carry goes on only while a word wraps to zero.
  for (int i = 0; i < 4; i++)
    if (++x.w[i] != 0) break;
}

// ---------------------------------------------------------------- multi-word routines

void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* product) {
  for (int i = 0; i < 4; i++) {
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (int j = 0; j < 4; j++) {
      uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    for (int k = i + 4; carry && k < 8; k++) {
      uint64_t t = static_cast<uint64_t>(product[k]) + carry;
      product[k] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
}

// Divides 8 words by 4, lowest word first. Returns 2 for a zero divisor, else 0. Quotient and
// remainder words that are not reached stay untouched, so callers zero both arrays beforehand;
// remainder may be null.
int ldigit_div(const uint32_t* dividend, const uint32_t* divisor, uint32_t* quotient,
               uint32_t* remainder) {
  int n = 4;
  while (n > 0 && divisor[n - 1] == 0) n--;
  if (n == 0) return 2;
  int m = 8;
  while (m > 0 && dividend[m - 1] == 0) m--;
  if (m == 0) return 0;
  if (m < n) {
    if (remainder) memcpy(remainder, dividend, m * 4);
    return 0;
  }
  // A one-word divisor needs its own path, as the estimate below reads the divisor's
  // second-highest word.
  if (n == 1) {
    uint64_t w = divisor[0], rem = 0;
    for (int i = m - 1; i >= 0; i--) {
      uint64_t cur = (rem << 32) | dividend[i];
      quotient[i] = static_cast<uint32_t>(cur / w);
      rem = cur % w;
    }
    if (remainder) remainder[0] = static_cast<uint32_t>(rem);
    return 0;
  }
  // Knuth's algorithm D: normalise so that the divisor's top bit is set.
  int shift = std::countl_zero(divisor[n - 1]);
  // u has a ninth word for the bits that the normalising shift pushes out of the dividend.
  uint32_t v[4], u[9];
  for (int i = n - 1; i > 0; i--)
    v[i] = (divisor[i] << shift) | (shift ? divisor[i - 1] >> (32 - shift) : 0);
  v[0] = divisor[0] << shift;
  u[m] = shift ? dividend[m - 1] >> (32 - shift) : 0;
  for (int i = m - 1; i > 0; i--)
    u[i] = (dividend[i] << shift) | (shift ? dividend[i - 1] >> (32 - shift) : 0);
  u[0] = dividend[0] << shift;
  const uint64_t base = 1ULL << 32;
  for (int j = m - n; j >= 0; j--) {
    // Estimates a quotient digit from the top two words and corrects it with the next one. Once
    // rhat reaches 2^32 the comparison would no longer fit in 64 bits, and no further correction
    // is needed.
    uint64_t num = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    while (qhat >= base || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
      qhat--;
      rhat += v[n - 1];
      if (rhat >= base) break;
    }
    // Subtracts qhat times the divisor from the current window of u. carry belongs to the product,
    // borrow to the subtraction.
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = static_cast<int64_t>(u[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
      u[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = static_cast<int64_t>(u[j + n]) - borrow - static_cast<int64_t>(carry);
    u[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {  // estimate one too large: add the divisor back
      qhat--;
      uint64_t c = 0;
      for (int i = 0; i < n; i++) {
        uint64_t s = static_cast<uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      // The carry out of the addition cancels the borrow left by the subtraction.
      u[j + n] += static_cast<uint32_t>(c);
    }
    quotient[j] = static_cast<uint32_t>(qhat);
  }
  if (remainder) {
    // The remainder is still shifted by the normalisation, so it is moved back here.
    for (int i = 0; i < n; i++)
      remainder[i] = (u[i] >> shift) | (shift ? u[i + 1] << (32 - shift) : 0);
  }
  return 0;
}

// Multiplies by 10^k in place for positive k; for negative k divides by 10^-k and drops the
// remainder.
void ldigit_shift10(uint32_t* words, int n, int k) {
  if (k == 0) return;
  if (k >= 10) {
    uint32_t p[4], prod[8] = {};
    memcpy(p, &e10n[k > 38 ? 38 : k], 16);
    uint32_t low[4] = {};
    memcpy(low, words, (n < 4 ? n : 4) * 4);
    ldigit_mul(low, p, prod);
    memcpy(words, prod, (n < 5 ? 4 : n == 5 ? 5 : 8) * 4);
    return;
  }
  if (k > 0) {
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
      uint64_t t = static_cast<uint64_t>(words[i]) * e10ui[k] + carry;
      words[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    return;
  }
  int d = -k;
  auto div_by = [&](uint32_t w) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; i--) {
      uint64_t cur = (rem << 32) | words[i];
      words[i] = static_cast<uint32_t>(cur / w);
      rem = cur % w;
    }
  };
  if (d <= 9) {
    div_by(e10ui[d]);
    return;
  }
  // Large divisors are split into 32-bit steps: d = 20 divides twice by 10^8 and once by 10^4.
  for (int i = 0; i < d / 8; i++) div_by(100000000);
  if (d % 8) div_by(e10ui[d % 8]);
}

// ---------------------------------------------------------------- Decimal arithmetic

namespace {

// An operand: magnitude, scale (at most 38) and sign.
struct Num {
  u128 m;
  int s;
  bool neg;
};

inline Num load(const uint8_t* a, int alen) {
  Num n{dec_mag(a, alen), dec_scale(a), dec_neg(a)};
  if (n.s > DEC_MAX_SCALE) {  // only foreign or damaged input has these
    n.m = u128_div_pow10(n.m, n.s - DEC_MAX_SCALE);
    n.s = DEC_MAX_SCALE;
  }
  return n;
}

// Writes a 256-bit result: digits below scale 38 are dropped, then digits
// while it does not fit in 128 bits; code 2 with the mark when it never fits.
int put_wide(uint8_t* r, bool neg, int s, U256 p) {
  if (s > DEC_MAX_SCALE) {
    u256_div_pow10(p, s - DEC_MAX_SCALE);
    s = DEC_MAX_SCALE;
  }
  // Gives up fraction digits one at a time until the magnitude fits. At scale 0 only integer
  // digits are left, so a value still too wide is an overflow.
  while (!u256_fits128(p) && s > 0) {
    u256_div_small(p, 10);
    s--;
  }
  bool overflow = !u256_fits128(p);
  dec_put(r, neg, s, u256_lo(p), overflow);
  return overflow ? NUM_OVERFLOW : NUM_OK;
}

int add_signed(Num x, Num y, uint8_t* r) {
  int s = x.s;
  if (x.s != y.s) {
    // Align the operand of smaller scale; when it no longer fits, drop digits
    // from both instead.
    Num& lo = x.s < y.s ? x : y;
    // x and y are copies, so aligning them through these references leaves the caller's operands
    // alone. For 1.5 + 0.25, 15 becomes 150 at scale 2 and the sum is 175, that is 1.75.
    Num& hi = x.s < y.s ? y : x;
    int d = hi.s - lo.s;
    if (d <= 19 && (lo.m >> 64) == 0) {
      // Below 2^64 x 10^19 < 2^128: the common case needs no division.
      lo.m *= e10n[d];
      s = hi.s;
    } else {
      // Finds the largest j by which lo can still be scaled up. The remaining d - j digits are cut
      // from hi, which brings both to scale lo.s + j.
      int j = d;
      while (j > 0 && lo.m > U128_MAX / e10n[j]) j--;
      lo.m *= e10n[j];
      if (d > j) hi.m /= e10n[d - j];
      s = hi.s - (d - j);
    }
  }
  if (x.neg == y.neg) {
    u128 sum = x.m + y.m;
    // An unsigned sum that wrapped is smaller than either operand.
    bool overflow = sum < x.m;
    dec_put(r, x.neg, s, sum, overflow);
    return overflow ? NUM_OVERFLOW : NUM_OK;
  }
  // x + (-x) takes the sign of the second operand.
  if (x.m > y.m)
    dec_put(r, x.neg, s, x.m - y.m);
  else
    dec_put(r, y.neg, s, y.m - x.m);
  return NUM_OK;
}

int mul_by(const uint8_t* a, int alen, u128 k, bool kneg, uint8_t* r) {
  Num x = load(a, alen);
  bool neg = x.neg != kneg;
  U256 p = u256_mul(x.m, k);
  if (u256_fits128(p)) {
    dec_put(r, neg, x.s, u256_lo(p));
    return NUM_OK;
  }
  return put_wide(r, neg, x.s, p);
}

// |x| + R' where the dropped part R is replaced by 0 or by a whole 10^d.
int drop_digits(const uint8_t* a, int alen, int k, uint8_t* r, int mode) {
  // The order must match the mode numbers 0 to 3 that the four wrappers at the end pass in.
  enum { TRUNC, ROUND, CEIL, FLOOR };
  u128 m = dec_mag(a, alen);
  int sa = dec_scale(a);
  bool neg = dec_neg(a);
  // There are no digits to drop, so the head byte with sign, scale and mark is copied unchanged.
  if (k >= sa) {
    r[0] = a[0];
    memcpy(r + 1, &m, 16);
    return NUM_OK;
  }
  // In 64 bits: k may be as low as INT32_MIN. Every magnitude is below 10^39:
  // with d > 38 all digits are dropped and a whole unit of 10^d cannot be held.
  int64_t d = static_cast<int64_t>(sa) - k;
  // A negative k cuts left of the decimal point and the scale stays as it was: 1234.5 with k = -2
  // has d = 3, rem = 345 and base = 12000, which reads 1200.0.
  u128 rem = d > 38 ? m : m % e10n[d];
  u128 base = m - rem;
  bool up = false;
  switch (mode) {
    // Works on the magnitude, so halves go away from zero. With d > 38 it never rounds up: half of
    // 10^39 is 5e38, more than 128 bits hold.
    case ROUND: up = d <= 38 && rem >= e10n[d] / 2; break;
    case CEIL: up = rem != 0 && !neg; break;
    case FLOOR: up = rem != 0 && neg; break;
    default: break;
  }
  if (up) {
    if (d > 38 || base > U128_MAX - e10n[d]) {
      dec_put(r, neg, sa, base, true);
      return NUM_OVERFLOW;
    }
    base += e10n[d];
  }
  r[0] = a[0] & static_cast<uint8_t>(~DEC_OVERFLOW);
  memcpy(r + 1, &base, 16);
  return NUM_OK;
}

}  // namespace

int numeric_add(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r) {
  return add_signed(load(a, alen), load(b, blen), r);
}

int numeric_sub(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r) {
  Num y = load(b, blen);
  // Subtraction is addition with the second sign flipped, so 5 - 5 gives a zero with the minus
  // sign set; numeric_cmp and numeric_canonical allow for that.
  y.neg = !y.neg;
  return add_signed(load(a, alen), y, r);
}

int numeric_mul(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r) {
  Num x = load(a, alen), y = load(b, blen);
  bool neg = x.neg != y.neg;
  int s = x.s + y.s;
  U256 p = u256_mul(x.m, y.m);
  if (u256_fits128(p) && s <= DEC_MAX_SCALE) {
    dec_put(r, neg, s, u256_lo(p));
    return NUM_OK;
  }
  return put_wide(r, neg, s, p);
}

int numeric_mul_int64(const uint8_t* a, int alen, int64_t k, uint8_t* r) {
  // Widened to 128 bits before negation, because the smallest int64_t has no positive counterpart
  // in 64 bits.
  u128 mk = k < 0 ? static_cast<u128>(-(static_cast<__int128>(k))) : static_cast<u128>(k);
  return mul_by(a, alen, mk, k < 0, r);
}

int numeric_mul_int32(const uint8_t* a, int alen, int32_t k, uint8_t* r) {
  return numeric_mul_int64(a, alen, k, r);
}

int numeric_div(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r) {
  Num x = load(a, alen), y = load(b, blen);
  bool neg = x.neg != y.neg;
  if (y.m == 0) {
    dec_put(r, neg, 0, 0, true);
    return NUM_DIV_ZERO;
  }
  int nb = 16;
  while (nb > 0 && static_cast<uint8_t>(y.m >> ((nb - 1) * 8)) == 0) nb--;
  // Scales the dividend by the divisor's estimated digits or its scale, whichever is larger, plus
  // 2, within the limit of the power table.
  int c = (byte_num_prec_tab[nb] > y.s ? byte_num_prec_tab[nb] : y.s) + 2;
  if (c > 38) c = 38;
  int s, up;
  // The other branch keeps six digits for small cases. For 1 / 3, c is 5 and x.s is 0, so up = 6
  // and s = 6: 1000000 / 3 gives 333333, that is 0.333333.
  if (x.s + c > 5) {
    up = c;
    s = x.s + c - y.s;
  } else {
    up = 6 - x.s;
    s = 6 - y.s;
  }
  U256 q;
  u128 rem;
  U256 dividend = u256_mul(x.m, e10n[up]);
  u256_divmod(dividend, y.m, &q, &rem);
  // Compares rem with y.m - rem because doubling rem could overflow. For 2 / 3 the remainder is 2
  // and 2 >= 1, so 666666 becomes 666667.
  if (rem >= y.m - rem) u256_add1(q);  // half away from zero
  if (s < 0) {
    q = u256_mul_u128(q, e10n[-s > 38 ? 38 : -s]);
    s = 0;
  }
  return put_wide(r, neg, s, q);
}

int numeric_mod(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r) {
  Num x = load(a, alen), y = load(b, blen);
  if (y.m == 0) {
    dec_put(r, x.neg, 0, 0, true);
    return NUM_DIV_ZERO;
  }
  // The result has the larger scale and the dividend's sign: -7.5 mod 2 aligns to 75 and 20,
  // leaves 15 and gives -1.5.
  int s = x.s > y.s ? x.s : y.s;
  u128 rem;
  if (x.s >= y.s) {
    U256 yb = u256_mul(y.m, e10n[x.s - y.s]);
    if (!u256_fits128(yb)) {
      rem = x.m;  // |a| < 2^128 <= aligned |b|
    } else {
      rem = x.m % u256_lo(yb);
    }
  } else {
    U256 q;
    // The scaled dividend may need 256 bits, but the remainder is below y.m and fits in 128.
    u256_divmod(u256_mul(x.m, e10n[y.s - x.s]), y.m, &q, &rem);
  }
  dec_put(r, x.neg, s, rem);
  return NUM_OK;
}

// Gives equal values one form: 1.500 becomes 15 at scale 1, and a zero loses its scale and sign.
// Zeros left of the decimal point stay, as the loop stops at scale 0.
void numeric_canonical(const uint8_t* a, int alen, uint8_t* r) {
  Num x = load(a, alen);
  while (x.s > 0 && x.m % 10 == 0) {
    x.m /= 10;
    x.s--;
  }
  if (x.m == 0) x = Num{0, 0, false};
  dec_put(r, x.neg, x.s, x.m);
}

int numeric_cmp(const void* pa, int alen, const void* pb, int blen) {
  // A null pointer sorts after any value, and two nulls are equal.
  if (!pa) return pb ? 1 : 0;
  if (!pb) return -1;
  Num x = load(static_cast<const uint8_t*>(pa), alen);
  Num y = load(static_cast<const uint8_t*>(pb), blen);
  if (x.neg != y.neg) {
    // Zeros of opposite sign must compare equal.
    if (x.m == 0 && y.m == 0) return 0;
    return x.neg ? -1 : 1;
  }
  int order;
  if (x.s == y.s) {
    order = x.m < y.m ? -1 : x.m > y.m ? 1 : 0;
  } else {
    Num& lo = x.s < y.s ? x : y;
    Num& hi = x.s < y.s ? y : x;
    // Scales the operand with fewer fraction digits up to the other. If that exceeds 128 bits it
    // is the larger one, since the other fits.
    U256 al = u256_mul(lo.m, e10n[hi.s - lo.s]);
    int lo_vs_hi;
    if (!u256_fits128(al)) {
      lo_vs_hi = 1;
    } else {
      u128 v = u256_lo(al);
      lo_vs_hi = v < hi.m ? -1 : v > hi.m ? 1 : 0;
    }
    // The comparison was lo against hi; it is turned round when x was hi, and once more below for
    // negative values, where the larger magnitude is the smaller number.
    order = x.s < y.s ? lo_vs_hi : -lo_vs_hi;
  }
  return x.neg ? -order : order;
}

int numeric_adj_scale(const uint8_t* a, int alen, int param, uint8_t* r) {
  u128 m = dec_mag(a, alen);
  // The low 16 bits of param are the target scale, and 0xFFFF leaves the value as it is. Raising
  // the scale appends zeros, 1.5 at scale 3 becoming 1500; lowering it truncates, 1.239 at scale 2
  // becoming 1.23.
  int t = param & 0xFFFF;
  // An overflow mark already on the input is carried over to the result.
  uint8_t keep = a[0] & (DEC_SIGN | DEC_OVERFLOW);
  if (t == 0xFFFF) {
    r[0] = a[0];
    memcpy(r + 1, &m, 16);
    return NUM_OK;
  }
  int sa = dec_scale(a);
  if (t > DEC_MAX_SCALE) {
    dec_put(r, dec_neg(a), sa, m, true);
    return NUM_OVERFLOW;
  }
  bool overflow = false;
  if (t > sa) {
    U256 p = u256_mul(m, e10n[t - sa]);
    overflow = !u256_fits128(p);
    m = u256_lo(p);
  } else if (t < sa) {
    m = u128_div_pow10(m, sa - t);
  }
  r[0] = static_cast<uint8_t>(keep | t | (overflow ? DEC_OVERFLOW : 0));
  memcpy(r + 1, &m, 16);
  return overflow ? NUM_OVERFLOW : NUM_OK;
}

int numeric_trunc(const uint8_t* a, int alen, int k, uint8_t* r) { return drop_digits(a, alen, k, r, 0); }
int numeric_round(const uint8_t* a, int alen, int k, uint8_t* r) { return drop_digits(a, alen, k, r, 1); }
int numeric_ceil(const uint8_t* a, int alen, int k, uint8_t* r) { return drop_digits(a, alen, k, r, 2); }
int numeric_floor(const uint8_t* a, int alen, int k, uint8_t* r) { return drop_digits(a, alen, k, r, 3); }

int check_numeric(const uint8_t* a, int alen, int param) {
  if (param < 0x10000) return NUM_OK;  // no precision declared
  // The precision sits above the 16 scale bits. The test counts all stored digits, so the value
  // should already have its declared scale: with precision 5 and scale 2, 999.99 is 99999 and
  // passes, while 1000.00 is 100000 and overflows.
  int p = param >> 16;
  if (p > 38) return NUM_OK;
  return dec_mag(a, alen) >= e10n[p] ? NUM_OVERFLOW : NUM_OK;
}

int numeric_is_integer(const uint8_t* a, int alen) {
  int s = dec_scale(a);
  u128 m = dec_mag(a, alen);
  if (s == 0) return 1;
  // Guards the table index: beyond scale 38 only zero counts as an integer.
  if (s > 38) return m == 0;
  return m % e10n[s] == 0;
}

// Drops the zero bytes at the high end of the magnitude, which is stored lowest byte first after
// the head byte. At least one magnitude byte stays, so the length is 2 to 17.
int numeric_trim_len(const uint8_t* r) {
  int n = 16;
  while (n > 1 && r[n] == 0) n--;
  return n + 1;
}
