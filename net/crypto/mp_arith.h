// Unsigned integers of a caller-chosen, fixed number of 32-bit digits, least
// significant digit first: on this little-endian host a number of k digits
// is byte for byte the little-endian integer of 4k bytes, which the RSA
// numbers of the encrypted handshake rely on. Every call takes the digit
// count; nothing allocates, temporaries live on the caller's stack and are
// wiped before return (they may hold key material). All functions are
// reentrant. Unless a function says otherwise an output may be the same
// array as an input of the same length.
#pragma once

#include <cstddef>
#include <cstdint>

using Digit = uint32_t;

// Working limit of the functions with temporaries (1632 bits); the dividend
// of mpModulo may have twice as many digits.
constexpr size_t MP_MAX_DIGITS = 51;
constexpr Digit MP_ALL_ONES = 0xFFFFFFFFu;

void mpSetZero(Digit* a, size_t n);
void mpSetDigit(Digit* a, Digit d, size_t n);
void mpSetEqual(Digit* a, const Digit* b, size_t n);
// 1 when a = 0, else 0; MP_ALL_ONES when n = 0.
Digit mpIsZero(const Digit* a, size_t n);
// Index of the highest non-zero digit plus one (0 for zero).
size_t mpSizeof(const Digit* a, size_t n);
// 1, -1 or 0 as a is above, below or equal to b.
int mpCompare(const Digit* a, const Digit* b, size_t n);
// a against the one digit d (0 when n = 0).
int mpShortCmp(const Digit* a, Digit d, size_t n);

// w = u + v and w = u - v (modulo 2^(32n)); return the carry or borrow.
Digit mpAdd(Digit* w, const Digit* u, const Digit* v, size_t n);
Digit mpSubtract(Digit* w, const Digit* u, const Digit* v, size_t n);
Digit mpShortAdd(Digit* w, const Digit* u, Digit d, size_t n);
Digit mpShortSub(Digit* w, const Digit* u, Digit d, size_t n);
// a = b shifted by s bits (s < 32); returns the bits shifted out (in the low
// bits for a left shift, the high bits for a right shift). s >= 32 changes
// nothing and returns 0.
Digit mpShiftLeft(Digit* a, const Digit* b, unsigned s, size_t n);
Digit mpShiftRight(Digit* a, const Digit* b, unsigned s, size_t n);

// w (2n digits) = u * v. REQUIRES: w overlaps neither u nor v.
void mpMultiply(Digit* w, const Digit* u, const Digit* v, size_t n);
// q = u div v, r = u mod v, both of udigits digits. Returns 0, or -1 with q
// and r zero when v = 0. v is left as it was.
// REQUIRES: q and r overlap neither u nor v; udigits <= 2 * MP_MAX_DIGITS.
int mpDivide(Digit* q, Digit* r, const Digit* u, size_t udigits, const Digit* v, size_t vdigits);
// q = u div d; returns u mod d. d = 0 or n = 0: nothing, returns 0.
Digit mpShortDiv(Digit* q, const Digit* u, Digit d, size_t n);
// u mod d (0 when d = 0).
Digit mpShortMod(const Digit* u, Digit d, size_t n);
// r (vdigits digits) = u mod v; returns 0 (-1 when v = 0, r then zero).
// REQUIRES: udigits <= 2 * MP_MAX_DIGITS, vdigits <= udigits.
int mpModulo(Digit* r, const Digit* u, size_t udigits, const Digit* v, size_t vdigits);
// a = x * y mod m; returns 0. REQUIRES: n <= MP_MAX_DIGITS.
int mpModMult(Digit* a, const Digit* x, const Digit* y, const Digit* m, size_t n);
// y = x^e mod m, left-to-right binary; returns 0, or -1 when n = 0. With
// e = 1, y is a plain copy of x (not reduced); with e = 0, y = 1 mod m.
// REQUIRES: y does not share storage with x; n <= MP_MAX_DIGITS.
int mpModExp(Digit* y, const Digit* x, const Digit* e, const Digit* m, size_t n);
// inv = u^-1 mod v. Meaningful only when gcd(u, v) = 1.
void mpModInv(Digit* inv, const Digit* u, const Digit* v, size_t n);
// g = gcd(x, y).
void mpGcd(Digit* g, const Digit* x, const Digit* y, size_t n);
// 1 when w passes trial division by the odd primes 3..107 (so those primes
// themselves are reported composite) and t Miller-Rabin rounds with random
// bases, else 0.
int mpIsPrime(const Digit* w, size_t n, int t);

// p[0..1] = x * y, low digit first.
void spMultiply(Digit p[2], Digit x, Digit y);
// For u = (u[1], u[0]) and v with its top bit set: *q = low digit of u div v,
// *r = u mod v; returns the high digit of the quotient (0 or 1). A v whose
// top bit is clear gives *q = *r = 0 and MP_ALL_ONES.
Digit spDivide(Digit* q, Digit* r, const Digit u[2], Digit v);
// A random digit in lower .. lower + upper (modulo 2^32) from the operating
// system's random source.
Digit spPseudoRand(Digit lower, Digit upper);
// Fills n bytes from the operating system's random source (getrandom, then
// OpenSSL's generator); false when neither answers.
bool mp_random_bytes(void* out, size_t n);
