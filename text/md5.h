// The password digest: the steps of the classic MD5 message digest with every
// word kept in 64-bit arithmetic and never reduced to 32 bits, so it differs
// from standard MD5 on every input. Stored password hashes depend on this
// exact algorithm; it must never be "corrected". No function here raises.
#pragma once

#include <cstdint>

struct MD5Context {
  uint64_t state[4];
  uint64_t count[2];  // bit count: low 32 bits, then the sum of length >> 29
  uint8_t buffer[64];
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, uint32_t n);
// Writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[16], MD5Context* ctx);

// The digest of n bytes into digest[16].
void str_md5(const void* data, uint32_t n, uint8_t digest[16]);
