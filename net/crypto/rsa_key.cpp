// RSA key generation over two random 128-bit primes and the block decryption
// of the encrypted handshake. The candidates start from the operating
// system's random source; p, q and their products are wiped before return.
#include "net/crypto/rsa_key.h"

#include <cstring>

namespace {

constexpr Digit kExponents[] = {3, 5, 17, 257, 65537};
constexpr int kPrimeRounds = 10;
constexpr Digit kTopTwoBits = 0xC0000000u;
constexpr Digit kTopBit = 0x80000000u;

// A prime p of RSA_PRIME_DIGITS digits with gcd(p - 1, e) = 1; false when
// the search failed.
bool prime_for(Digit* p, const Digit* e) {
  Digit pm1[RSA_PRIME_DIGITS], g[RSA_PRIME_DIGITS];
  bool ok = true;
  for (;;) {
    if (GenRsaPrime(p, RSA_PRIME_DIGITS) != 0) {
      ok = false;
      break;
    }
    mpShortSub(pm1, p, 1, RSA_PRIME_DIGITS);
    mpGcd(g, pm1, e, RSA_PRIME_DIGITS);
    if (mpShortCmp(g, 1, RSA_PRIME_DIGITS) == 0) break;
  }
  explicit_bzero(pm1, sizeof pm1);
  explicit_bzero(g, sizeof g);
  return ok;
}

}  // namespace

int GenRsaPrime(Digit* p, size_t k) {
  if (!mp_random_bytes(p, k * sizeof(Digit))) {
    mpSetZero(p, k);
    return -1;
  }
  p[k - 1] |= kTopTwoBits;
  p[0] |= 1;
  while (!mpIsPrime(p, k, kPrimeRounds)) {
    mpShortAdd(p, p, 2, k);
    if (!(p[k - 1] & kTopBit)) {
      explicit_bzero(p, k * sizeof(Digit));
      return -1;
    }
  }
  return 0;
}

int GenerateRSAKeys(Digit n[RSA_DIGITS], Digit e[RSA_DIGITS], Digit d[RSA_DIGITS], int exp_index) {
  int idx = exp_index < 0 || exp_index > RSA_EXP_65537 ? RSA_EXP_65537 : exp_index;
  mpSetDigit(e, kExponents[idx], RSA_DIGITS);
  // p and q as 8-digit numbers whose upper half stays zero.
  Digit p[RSA_DIGITS] = {}, q[RSA_DIGITS] = {}, pm1[RSA_DIGITS], qm1[RSA_DIGITS];
  Digit prod[2 * RSA_DIGITS];
  int rc = -1;
  if (prime_for(p, e) && prime_for(q, e)) {
    mpMultiply(prod, p, q, RSA_DIGITS);
    mpSetEqual(n, prod, RSA_DIGITS);
    mpShortSub(pm1, p, 1, RSA_DIGITS);
    mpShortSub(qm1, q, 1, RSA_DIGITS);
    mpMultiply(prod, pm1, qm1, RSA_DIGITS);  // phi, below 2^256
    mpModInv(d, e, prod, RSA_DIGITS);
    rc = 0;
  }
  explicit_bzero(p, sizeof p);
  explicit_bzero(q, sizeof q);
  explicit_bzero(pm1, sizeof pm1);
  explicit_bzero(qm1, sizeof qm1);
  explicit_bzero(prod, sizeof prod);
  return rc;
}

void rsa_decrypt_bytes(const Digit d[RSA_DIGITS], const Digit n[RSA_DIGITS], uint8_t* bytes, size_t length) {
  Digit x[RSA_DIGITS], y[RSA_DIGITS];
  for (size_t at = 0; at < length; at += RSA_BLOCK) {
    size_t r = length - at < RSA_BLOCK ? length - at : RSA_BLOCK;
    memset(x, 0, sizeof x);
    memcpy(x, bytes + at, r);
    mpModExp(y, x, d, n, RSA_DIGITS);
    memcpy(bytes + at, y, r);
  }
  explicit_bzero(x, sizeof x);
  explicit_bzero(y, sizeof y);
}
