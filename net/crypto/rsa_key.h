// The small RSA key pair made for each encrypted client connection and the
// block operation of the handshake. Numbers are 8 digits (256 bits) in the
// digit layout of mp_arith.h, which is also their wire form: 32 bytes, the
// integer in little-endian byte order. No padding is applied; the sender
// keeps every block below n.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/crypto/mp_arith.h"

constexpr size_t RSA_DIGITS = 8;
constexpr size_t RSA_PRIME_DIGITS = 4;
constexpr size_t RSA_BLOCK = RSA_DIGITS * sizeof(Digit);  // 32 bytes on the wire
constexpr int RSA_EXP_65537 = 4;                          // index of e = 65537

// A probable prime of ndigits digits with its two top bits and its low bit
// set: 0, or -1 when the search from the random start passed 2^(32 ndigits)
// (p is then wiped). REQUIRES: 1 <= ndigits <= MP_MAX_DIGITS.
int GenRsaPrime(Digit* p, size_t ndigits);
// A fresh key pair: e from the exponent table (0: 3, 1: 5, 2: 17, 3: 257,
// any other index: 65537), n = p q with its top bit set, d = e^-1 mod (p-1)(q-1).
// Returns 0, or -1 when no prime was found (e set, n and d not written).
// The primes never leave the call.
int GenerateRSAKeys(Digit n[RSA_DIGITS], Digit e[RSA_DIGITS], Digit d[RSA_DIGITS], int exp_index);
// bytes = bytes^d mod n, 32 bytes at a time in place; a last short block of
// r bytes is taken as zero-padded to 32 and only its first r bytes written
// back.
void rsa_decrypt_bytes(const Digit d[RSA_DIGITS], const Digit n[RSA_DIGITS], uint8_t* bytes, size_t length);
