// The fixed-length arithmetic against OpenSSL's big numbers on random
// operands (fixed seed), and the edge cases of the digit-level contract.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/crypto/mp_arith.h"

namespace {

using Num = std::vector<Digit>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Digits lie least significant first, so on a little-endian host the vector's memory is already
// the byte string BN_lebin2bn expects: {5, 1} reads as 2^32 + 5.
BnPtr bn(const Num& a) {
  return BnPtr(BN_lebin2bn(reinterpret_cast<const unsigned char*>(a.data()), static_cast<int>(a.size() * 4), nullptr),
               BN_free);
}
BnPtr bn_new() { return BnPtr(BN_new(), BN_free); }

// The value of a big number in n digits (its low 32n bits).
Num num(const BIGNUM* b, size_t n) {
  Num out(n);
  BnPtr t(BN_dup(b), BN_free);
  // BN_bn2lebinpad fails when the value needs more than 4n bytes, so the copy is cut to 32n bits
  // first. With n = 1, a sum of 2^32 + 7 comes out as {7}.
  BN_mask_bits(t.get(), static_cast<int>(32 * n));
  BN_bn2lebinpad(t.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n * 4));
  return out;
}

std::string hex(const Num& a) {
  BnPtr b = bn(a);
  char* h = BN_bn2hex(b.get());
  std::string s(h);
  OPENSSL_free(h);
  return s;
}

struct Rand {
  // Each test makes its own Rand, so its operands do not depend on which tests ran before it.
  std::mt19937_64 gen{0x5eed};
  Digit digit() { return static_cast<Digit>(gen()); }
  size_t below(size_t n) { return static_cast<size_t>(gen() % n); }
  // n digits of which the lowest `sig` are random (the top one non-zero).
  Num number(size_t n, size_t sig) {
    Num a(n, 0);
    for (size_t i = 0; i < sig; ++i) a[i] = digit();
    // Setting bit 0 or bit 31 keeps the top digit non-zero, so the number has exactly `sig`
    // significant digits. With sig = 0 the value is zero.
    if (sig) a[sig - 1] |= digit() % 2 ? 1u : 0x80000000u;
    return a;
  }
};

BN_CTX* ctx() {
  static BN_CTX* c = BN_CTX_new();
  return c;
}

}  // namespace

TEST(MpArith, AddSubtractMultiplyMatchReference) {
  Rand r;
  for (int i = 0; i < 300; ++i) {
    size_t n = 1 + r.below(16);
    Num u = r.number(n, 1 + r.below(n)), v = r.number(n, 1 + r.below(n));
    BnPtr bu = bn(u), bv = bn(v), want = bn_new();
    Num w(n), p(2 * n);
    Digit carry = mpAdd(w.data(), u.data(), v.data(), n);
    BN_add(want.get(), bu.get(), bv.get());
    EXPECT_EQ(w, num(want.get(), n)) << hex(u) << " + " << hex(v);
    // The sum is below 2^(32n+1), so the carry is 1 exactly when it needs more than 32n bits. For
    // n = 1, 0xFFFFFFFF + 1 takes 33 bits.
    EXPECT_EQ(carry, BN_num_bits(want.get()) > static_cast<int>(32 * n) ? 1u : 0u);
    Digit borrow = mpSubtract(w.data(), u.data(), v.data(), n);
    EXPECT_EQ(borrow, BN_cmp(bu.get(), bv.get()) < 0 ? 1u : 0u);
    // If u < v the difference wraps by 2^(32n), and adding v back carries out that same amount.
    // With n = 1, 3 - 5 gives 0xFFFFFFFE and borrow 1; adding 5 gives 3 and carry 1. The output is
    // also an input here, so working in place is covered too.
    EXPECT_EQ(mpAdd(w.data(), w.data(), v.data(), n), borrow) << "u - v + v wraps back to u";
    EXPECT_EQ(w, u);
    mpMultiply(p.data(), u.data(), v.data(), n);
    BN_mul(want.get(), bu.get(), bv.get(), ctx());
    EXPECT_EQ(p, num(want.get(), 2 * n)) << hex(u) << " * " << hex(v);
  }
}

TEST(MpArith, DivisionMatchesReferenceAndLeavesDivisor) {
  Rand r;
  for (int i = 0; i < 500; ++i) {
    // The divisor has at most as many digits as the dividend and is never zero, while the dividend
    // may be zero.
    size_t ud = 1 + r.below(16), vd = 1 + r.below(ud);
    Num u = r.number(ud, r.below(ud + 1)), v = r.number(vd, 1 + r.below(vd));
    // Divisors with a high digit that forces the estimate corrections.
    if (i % 5 == 0) v[mpSizeof(v.data(), vd) - 1] = 0xFFFFFFFF;
    // Puts the divisor into the dividend's top vd digits, so the leading digits of both are equal.
    // With ud = 4 and vd = 2, u is v * 2^64 plus its old low half.
    if (i % 7 == 0 && vd <= ud) std::copy(v.begin(), v.end(), u.begin() + static_cast<long>(ud - vd));
    Num v_before = v, q(ud), rem(ud);
    ASSERT_EQ(mpDivide(q.data(), rem.data(), u.data(), ud, v.data(), vd), 0);
    EXPECT_EQ(v, v_before);
    BnPtr bq = bn_new(), br = bn_new();
    BN_div(bq.get(), br.get(), bn(u).get(), bn(v).get(), ctx());
    // Quotient and remainder are both written over the full ud digits, with zeros above the value;
    // mpModulo below fills just vd.
    EXPECT_EQ(q, num(bq.get(), ud)) << hex(u) << " / " << hex(v);
    EXPECT_EQ(rem, num(br.get(), ud)) << hex(u) << " % " << hex(v);
    Num m(vd);
    mpModulo(m.data(), u.data(), ud, v.data(), vd);
    EXPECT_EQ(m, num(br.get(), vd));
    // The low digit of v can be zero, so bit 0 is set to keep the short divisor valid.
    Digit d = v[0] | 1;
    Num sq(ud);
    Digit sr = mpShortDiv(sq.data(), u.data(), d, ud);
    EXPECT_EQ(sr, mpShortMod(u.data(), d, ud));
    EXPECT_EQ(sr, BN_mod_word(bn(u).get(), d));
  }
}

TEST(MpArith, ModularOperationsMatchReference) {
  Rand r;
  for (int i = 0; i < 120; ++i) {
    size_t n = 1 + r.below(8);
    Num m = r.number(n, 1 + r.below(n));
    // A modulus of 1 leaves no useful residues. When m compares as at most 1, its higher digits
    // are zero, so setting m[0] makes it exactly 3.
    if (mpShortCmp(m.data(), 1, n) <= 0) m[0] = 3;
    Num x = r.number(n, r.below(n + 1)), e = r.number(n, 1 + r.below(n));
    // x below m, as the handshake's blocks are.
    Num xr(n);
    mpModulo(xr.data(), x.data(), n, m.data(), n);
    BnPtr bx = bn(xr), bm = bn(m), want = bn_new();
    Num y(n);
    ASSERT_EQ(mpModExp(y.data(), xr.data(), e.data(), m.data(), n), 0);
    BN_mod_exp(want.get(), bx.get(), bn(e).get(), bm.get(), ctx());
    EXPECT_EQ(y, num(want.get(), n)) << hex(xr) << " ^ " << hex(e) << " mod " << hex(m);
    Num a(n);
    mpModMult(a.data(), xr.data(), y.data(), m.data(), n);
    BN_mod_mul(want.get(), bx.get(), bn(y).get(), bm.get(), ctx());
    EXPECT_EQ(a, num(want.get(), n));
    Num g(n);
    // This takes the unreduced x, which can be zero or larger than m. Since gcd(x, m) = gcd(x mod
    // m, m), a result of 1 also means that xr has an inverse.
    mpGcd(g.data(), x.data(), m.data(), n);
    BN_gcd(want.get(), bn(x).get(), bm.get(), ctx());
    EXPECT_EQ(g, num(want.get(), n)) << "gcd " << hex(x) << ", " << hex(m);
    if (BN_is_one(want.get()) && mpShortCmp(xr.data(), 0, n) > 0) {
      Num inv(n), one(n);
      mpModInv(inv.data(), xr.data(), m.data(), n);
      mpModMult(one.data(), inv.data(), xr.data(), m.data(), n);
      EXPECT_EQ(mpShortCmp(one.data(), 1, n), 0) << "inverse of " << hex(xr) << " mod " << hex(m);
      // The product check alone would accept an inverse plus a multiple of m. For xr = 3 and m = 7
      // both 5 and 12 give 1, but only 5 is below m.
      EXPECT_LT(mpCompare(inv.data(), m.data(), n), 0);
    }
  }
}

TEST(MpArith, PrimalityAgreesWithReference) {
  Rand r;
  for (int i = 0; i < 200; ++i) {
    size_t n = 1 + r.below(4);
    Num w = r.number(n, n);
    w[0] |= 1;
    bool small_factor = false;
    // mpIsPrime reports 0 for a multiple of one of these primes, including the prime itself, so
    // the expected value must do the same. 2 is left out because w is odd.
    for (Digit p : {3u, 5u, 7u, 11u, 13u, 17u, 19u, 23u, 29u, 31u, 37u, 41u, 43u, 47u, 53u, 59u, 61u, 67u, 71u, 73u,
                    79u, 83u, 89u, 97u, 101u, 103u, 107u})
      small_factor = small_factor || mpShortMod(w.data(), p, n) == 0;
    int want = !small_factor && BN_check_prime(bn(w).get(), ctx(), nullptr) == 1;
    EXPECT_EQ(mpIsPrime(w.data(), n, 10), want) << hex(w);
  }
  // A 128-bit prime with its top two bits set passes for any round count.
  BnPtr p = bn_new();
  BN_set_word(p.get(), 1);
  BN_lshift(p.get(), p.get(), 128);
  BN_sub_word(p.get(), 159);  // 2^128 - 159 is prime
  Num pn = num(p.get(), 4);
  for (int t : {1, 10, 40}) EXPECT_EQ(mpIsPrime(pn.data(), 4, t), 1) << t;
}

TEST(MpArith, EdgeCasesOfTheContract) {
  // The outputs start as nines, so the zero checks below show that the failed division really
  // cleared them.
  Digit q[4] = {9, 9, 9, 9}, r[4] = {9, 9, 9, 9};
  const Digit u[4] = {5, 6, 7, 8}, zero[4] = {};
  EXPECT_EQ(mpDivide(q, r, u, 4, zero, 4), -1);
  EXPECT_EQ(mpIsZero(q, 4), 1u);
  EXPECT_EQ(mpIsZero(r, 4), 1u);
  const Digit big[4] = {5, 6, 7, 9};
  mpDivide(q, r, u, 4, big, 4);  // u < v
  EXPECT_EQ(mpIsZero(q, 4), 1u);
  EXPECT_EQ(mpCompare(r, u, 4), 0);
  mpDivide(q, r, u, 4, u, 4);  // u = v
  EXPECT_EQ(mpShortCmp(q, 1, 4), 0);
  EXPECT_EQ(mpIsZero(r, 4), 1u);
  const Digit seven[4] = {7};
  mpDivide(q, r, u, 4, seven, 4);  // one-digit divisor: only r[0] is set
  EXPECT_EQ(r[1] | r[2] | r[3], 0u);
  EXPECT_EQ(r[0], mpShortMod(u, 7, 4));

  // e = 1 copies x without reducing it; n = 0 writes nothing.
  const Digit one[2] = {1, 0}, m[2] = {3, 0}, x[2] = {10, 0};
  Digit y[2] = {0, 0};
  EXPECT_EQ(mpModExp(y, x, one, m, 2), 0);
  EXPECT_EQ(y[0], 10u);
  y[0] = 42;
  EXPECT_EQ(mpModExp(y, x, one, m, 0), -1);
  EXPECT_EQ(y[0], 42u);

  // For n = 0 the answer is MP_ALL_ONES, not the 1 given for a zero number, so comparing with 1
  // does not cover an empty operand.
  EXPECT_EQ(mpIsZero(u, 0), MP_ALL_ONES);
  EXPECT_EQ(mpShortCmp(u, 1, 0), 0);
  Digit s[4] = {1, 2, 3, 4};
  // Shift counts of 32 and more are refused: the result is 0 and the digits stay, as the sum 1 + 2
  // + 3 + 4 shows.
  EXPECT_EQ(mpShiftLeft(s, s, 32, 4), 0u);
  EXPECT_EQ(mpShiftRight(s, s, 40, 4), 0u);
  EXPECT_EQ(s[0] + s[1] + s[2] + s[3], 10u);
  EXPECT_EQ(mpShiftLeft(s, s, 4, 4), 0u);
  EXPECT_EQ(mpShiftRight(s, s, 4, 4), 0u);
  EXPECT_EQ(s[3], 4u);

  Digit dq, dr;
  const Digit uu[2] = {0, 0x90000000};
  EXPECT_EQ(spDivide(&dq, &dr, uu, 0x7FFFFFFF), MP_ALL_ONES);  // divisor not normalised
  EXPECT_EQ(dq | dr, 0u);
  // The quotient has 33 bits: its top bit is the return value and dq gets the low 32.
  EXPECT_EQ(spDivide(&dq, &dr, uu, 0x80000000), 1u);  // quotient 0x1_2000_0000
  EXPECT_EQ(dq, 0x20000000u);
  EXPECT_EQ(dr, 0u);

  // 107 is prime but counts as a multiple of itself. 109 * 113 has no factor in the table, so the
  // later rounds must reject it.
  for (Digit w : {0u, 1u, 2u, 4u, 3u, 5u, 107u, 109u * 113u}) {
    Digit wn[2] = {w, 0};
    EXPECT_EQ(mpIsPrime(wn, 2, 10), 0) << w;
  }
  Digit p109[1] = {109};
  EXPECT_EQ(mpIsPrime(p109, 1, 10), 1);  // a one-digit prime past the table
}
