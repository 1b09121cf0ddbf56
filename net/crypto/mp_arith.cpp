// Fixed-length multiple-precision arithmetic on 32-bit digits: schoolbook
// multiplication, Knuth's long division, binary modular exponentiation, the
// extended Euclidean inverse and the Miller-Rabin test. Double-digit steps use
// 64-bit arithmetic. Key material passes through the temporaries, so each is
// wiped before the function returns. Random digits come from the operating
// system (getrandom, then OpenSSL), never from a seeded library generator.
#include "net/crypto/mp_arith.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "server/qv_assert.h"

static_assert(std::endian::native == std::endian::little, "digit arrays are the wire's little-endian integers");

namespace {

constexpr size_t MP_MAX_LONG = 2 * MP_MAX_DIGITS;
constexpr uint64_t LOW = 0xFFFFFFFFu;
// Odd primes for trial division before the probabilistic test.
constexpr Digit kSmallPrimes[] = {3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47,
                                  53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107};

// Wipes the first n digits of a temporary that may have held key material
// (only those were written: wiping the whole working limit would cost more
// than the arithmetic on small numbers).
void wipe(Digit* a, size_t n) { explicit_bzero(a, n * sizeof(Digit)); }

}  // namespace

void mpSetZero(Digit* a, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = 0;
}

void mpSetDigit(Digit* a, Digit d, size_t n) {
  if (n == 0) return;
  mpSetZero(a, n);
  a[0] = d;
}

void mpSetEqual(Digit* a, const Digit* b, size_t n) {
  if (a != b) memmove(a, b, n * sizeof(Digit));
}

Digit mpIsZero(const Digit* a, size_t n) {
  if (n == 0) return MP_ALL_ONES;
  for (size_t i = 0; i < n; ++i)
    if (a[i]) return 0;
  return 1;
}

size_t mpSizeof(const Digit* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int mpCompare(const Digit* a, const Digit* b, size_t n) {
  while (n-- > 0) {
    if (a[n] > b[n]) return 1;
    if (a[n] < b[n]) return -1;
  }
  return 0;
}

int mpShortCmp(const Digit* a, Digit d, size_t n) {
  if (n == 0) return 0;
  for (size_t i = 1; i < n; ++i)
    if (a[i]) return 1;
  return a[0] > d ? 1 : a[0] < d ? -1 : 0;
}

Digit mpAdd(Digit* w, const Digit* u, const Digit* v, size_t n) {
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) + v[i] + carry;
    w[i] = static_cast<Digit>(t);
    carry = t >> 32;
  }
  return static_cast<Digit>(carry);
}

Digit mpSubtract(Digit* w, const Digit* u, const Digit* v, size_t n) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) - v[i] - borrow;
    w[i] = static_cast<Digit>(t);
    borrow = t >> 63;
  }
  return static_cast<Digit>(borrow);
}

Digit mpShortAdd(Digit* w, const Digit* u, Digit d, size_t n) {
  uint64_t carry = d;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) + carry;
    w[i] = static_cast<Digit>(t);
    carry = t >> 32;
  }
  return static_cast<Digit>(carry);
}

Digit mpShortSub(Digit* w, const Digit* u, Digit d, size_t n) {
  uint64_t borrow = d;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) - borrow;
    w[i] = static_cast<Digit>(t);
    borrow = t >> 63;
  }
  return static_cast<Digit>(borrow);
}

Digit mpShiftLeft(Digit* a, const Digit* b, unsigned s, size_t n) {
  if (s >= 32) return 0;
  if (s == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  Digit carry = 0;
  for (size_t i = 0; i < n; ++i) {
    Digit next = b[i] >> (32 - s);
    a[i] = (b[i] << s) | carry;
    carry = next;
  }
  return carry;
}

Digit mpShiftRight(Digit* a, const Digit* b, unsigned s, size_t n) {
  if (s >= 32) return 0;
  if (s == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  Digit carry = 0;
  for (size_t i = n; i-- > 0;) {
    Digit next = b[i] << (32 - s);
    a[i] = (b[i] >> s) | carry;
    carry = next;
  }
  return carry;
}

void spMultiply(Digit p[2], Digit x, Digit y) {
  uint64_t t = static_cast<uint64_t>(x) * y;
  p[0] = static_cast<Digit>(t);
  p[1] = static_cast<Digit>(t >> 32);
}

Digit spDivide(Digit* q, Digit* r, const Digit u[2], Digit v) {
  if (!(v & 0x80000000u)) {
    *q = *r = 0;
    return MP_ALL_ONES;
  }
  uint64_t num = static_cast<uint64_t>(u[1]) << 32 | u[0];
  uint64_t quot = num / v;  // below 2^33: v has its top bit set
  *q = static_cast<Digit>(quot);
  *r = static_cast<Digit>(num % v);
  return static_cast<Digit>(quot >> 32);
}

void mpMultiply(Digit* w, const Digit* u, const Digit* v, size_t n) {
  mpSetZero(w, 2 * n);
  for (size_t j = 0; j < n; ++j) {
    if (v[j] == 0) continue;
    uint64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t t = static_cast<uint64_t>(u[i]) * v[j] + w[i + j] + k;
      w[i + j] = static_cast<Digit>(t);
      k = t >> 32;
    }
    w[j + n] = static_cast<Digit>(k);
  }
}

Digit mpShortDiv(Digit* q, const Digit* u, Digit d, size_t n) {
  if (d == 0 || n == 0) return 0;
  uint64_t rem = 0;
  for (size_t j = n; j-- > 0;) {
    uint64_t num = rem << 32 | u[j];
    q[j] = static_cast<Digit>(num / d);
    rem = num % d;
  }
  return static_cast<Digit>(rem);
}

Digit mpShortMod(const Digit* u, Digit d, size_t n) {
  if (d == 0) return 0;
  uint64_t rem = 0;
  for (size_t j = n; j-- > 0;) rem = (rem << 32 | u[j]) % d;
  return static_cast<Digit>(rem);
}

int mpDivide(Digit* q, Digit* r, const Digit* u, size_t udigits, const Digit* v, size_t vdigits) {
  QV_ASSERT(udigits <= MP_MAX_LONG && vdigits <= MP_MAX_LONG);
  mpSetZero(q, udigits);
  mpSetZero(r, udigits);
  size_t n = mpSizeof(v, vdigits);
  size_t m = mpSizeof(u, udigits);
  if (n == 0) return -1;
  if (n == 1) {
    r[0] = mpShortDiv(q, u, v[0], udigits);
    return 0;
  }
  if (m < n) {
    mpSetEqual(r, u, udigits);
    return 0;
  }
  if (m == n) {
    int c = mpCompare(u, v, n);
    if (c < 0) {
      mpSetEqual(r, u, udigits);
      return 0;
    }
    if (c == 0) {
      q[0] = 1;
      return 0;
    }
  }
  // Normalise so that the divisor's top digit has its top bit set; the
  // shifted copies keep u and v as they were. v's top digit is not zero, so
  // the shift is below 32 and fills vn; the compiler cannot see that.
  Digit vn[MP_MAX_LONG] = {}, un[MP_MAX_LONG + 1];
  unsigned s = static_cast<unsigned>(std::countl_zero(v[n - 1]));
  mpShiftLeft(vn, v, s, n);
  un[m] = mpShiftLeft(un, u, s, m);
  const uint64_t top = vn[n - 1], next = vn[n - 2];
  for (size_t j = m - n + 1; j-- > 0;) {
    uint64_t num = static_cast<uint64_t>(un[j + n]) << 32 | un[j + n - 1];
    uint64_t qhat = num / top, rhat = num % top;
    while (qhat > LOW || qhat * next > (rhat << 32 | un[j + n - 2])) {
      --qhat;
      rhat += top;
      if (rhat > LOW) break;
    }
    uint64_t carry = 0, borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      uint64_t t = static_cast<uint64_t>(un[i + j]) - (p & LOW) - borrow;
      un[i + j] = static_cast<Digit>(t);
      borrow = t >> 63;
    }
    uint64_t t = static_cast<uint64_t>(un[j + n]) - carry - borrow;
    un[j + n] = static_cast<Digit>(t);
    if (t >> 63) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<Digit>(sum);
        c = sum >> 32;
      }
      un[j + n] += static_cast<Digit>(c);
    }
    q[j] = static_cast<Digit>(qhat);
  }
  // The remainder is below the divisor: n digits, shifted back.
  mpShiftRight(r, un, s, n);
  wipe(vn, n);
  wipe(un, m + 1);
  return 0;
}

int mpModulo(Digit* r, const Digit* u, size_t udigits, const Digit* v, size_t vdigits) {
  QV_ASSERT(udigits <= MP_MAX_LONG && vdigits <= udigits);
  Digit qq[MP_MAX_LONG], rr[MP_MAX_LONG];
  int rc = mpDivide(qq, rr, u, udigits, v, vdigits);
  mpSetEqual(r, rr, vdigits);
  wipe(qq, udigits);
  wipe(rr, udigits);
  return rc;
}

int mpModMult(Digit* a, const Digit* x, const Digit* y, const Digit* m, size_t n) {
  QV_ASSERT(n <= MP_MAX_DIGITS);
  Digit t[MP_MAX_LONG];
  mpMultiply(t, x, y, n);
  mpModulo(a, t, 2 * n, m, n);
  wipe(t, 2 * n);
  return 0;
}

int mpModExp(Digit* y, const Digit* x, const Digit* e, const Digit* m, size_t n) {
  if (n == 0) return -1;
  QV_ASSERT(n <= MP_MAX_DIGITS && y != x);
  size_t top = mpSizeof(e, n);
  if (top == 0) {
    Digit one[MP_MAX_DIGITS];
    mpSetDigit(one, 1, n);
    mpModulo(y, one, n, m, n);
    return 0;
  }
  Digit bit = Digit{1} << (31 - std::countl_zero(e[top - 1]));
  mpSetEqual(y, x, n);
  // Every bit below the highest set one, from high to low.
  for (size_t i = top; i-- > 0;) {
    for (bit = (i == top - 1) ? bit >> 1 : 0x80000000u; bit; bit >>= 1) {
      mpModMult(y, y, y, m, n);
      if (e[i] & bit) mpModMult(y, y, x, m, n);
    }
  }
  return 0;
}

void mpGcd(Digit* g, const Digit* x, const Digit* y, size_t n) {
  QV_ASSERT(n <= MP_MAX_DIGITS);
  Digit a[MP_MAX_DIGITS], b[MP_MAX_DIGITS], t[MP_MAX_DIGITS];
  mpSetEqual(b, x, n);
  mpSetEqual(a, y, n);
  mpSetEqual(t, a, n);
  while (mpIsZero(b, n) == 0) {
    mpSetEqual(t, b, n);
    mpModulo(b, a, n, b, n);
    mpSetEqual(a, t, n);
  }
  mpSetEqual(g, t, n);
  wipe(a, n);
  wipe(b, n);
  wipe(t, n);
}

void mpModInv(Digit* inv, const Digit* u, const Digit* v, size_t n) {
  QV_ASSERT(n <= MP_MAX_DIGITS);
  Digit u1[MP_MAX_DIGITS], u3[MP_MAX_DIGITS], v1[MP_MAX_DIGITS], v3[MP_MAX_DIGITS];
  Digit t1[MP_MAX_DIGITS], t3[MP_MAX_DIGITS], q[MP_MAX_DIGITS], w[MP_MAX_LONG];
  // Only magnitudes are kept; the parity of the steps gives the sign of u1.
  int sign = 1;
  mpSetDigit(u1, 1, n);
  mpSetEqual(u3, u, n);
  mpSetZero(v1, n);
  mpSetEqual(v3, v, n);
  while (mpIsZero(v3, n) == 0) {
    mpDivide(q, t3, u3, n, v3, n);
    mpMultiply(w, q, v1, n);
    mpAdd(t1, u1, w, n);
    mpSetEqual(u1, v1, n);
    mpSetEqual(v1, t1, n);
    mpSetEqual(u3, v3, n);
    mpSetEqual(v3, t3, n);
    sign = -sign;
  }
  if (sign < 0)
    mpSubtract(inv, v, u1, n);
  else
    mpSetEqual(inv, u1, n);
  for (Digit* a : {u1, u3, v1, v3, t1, t3, q}) wipe(a, n);
  wipe(w, 2 * n);
}

int mpIsPrime(const Digit* w, size_t n, int t) {
  QV_ASSERT(n <= MP_MAX_DIGITS);
  if (n == 0 || !(w[0] & 1)) return 0;
  for (Digit p : kSmallPrimes)
    if (mpShortMod(w, p, n) == 0) return 0;
  // 1 is odd and has no small factor, but it is no prime (and w - 1 = 0
  // has no odd part to find).
  if (mpShortCmp(w, 1, n) == 0) return 0;
  Digit wm1[MP_MAX_DIGITS] = {}, m[MP_MAX_DIGITS] = {}, b[MP_MAX_DIGITS] = {}, z[MP_MAX_DIGITS] = {};
  mpShortSub(wm1, w, 1, n);
  mpSetEqual(m, wm1, n);
  int a = 0;
  while (!(m[0] & 1)) {
    mpShiftRight(m, m, 1, n);
    ++a;
  }
  const bool one_digit = mpSizeof(w, n) == 1;
  int result = 1;
  for (int round = 0; round < t && result; ++round) {
    // A base in 2 .. w - 2: a base of 0 or 1 would prove nothing, and for a
    // one-digit w a draw of whole digits could take billions of tries.
    mpSetZero(b, n);
    if (one_digit) {
      b[0] = 2 + spPseudoRand(0, w[0] - 4);
    } else {
      do b[0] = spPseudoRand(2, MP_ALL_ONES);
      while (b[0] < 2);
    }
    mpModExp(z, b, m, w, n);
    for (int j = 0;;) {
      if ((j == 0 && mpShortCmp(z, 1, n) == 0) || mpCompare(z, wm1, n) == 0) break;
      if (j > 0 && mpShortCmp(z, 1, n) == 0) {
        result = 0;
        break;
      }
      if (++j >= a) {
        result = 0;
        break;
      }
      mpModMult(z, z, z, w, n);
    }
  }
  for (Digit* a : {wm1, m, b, z}) wipe(a, n);
  return result;
}

bool mp_random_bytes(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(p + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done == n) return true;
  return RAND_bytes(p, static_cast<int>(n)) == 1;
}

Digit spPseudoRand(Digit lower, Digit upper) {
  Digit r = 0;
  // Neither source answering leaves r = 0: the caller gets `lower`, still a
  // value of the range.
  if (!mp_random_bytes(&r, sizeof r)) r = 0;
  Digit v = upper == MP_ALL_ONES ? r : r % (upper + 1);
  return lower + v;
}
