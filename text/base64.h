// Base64 codec over the standard alphabet with '=' padding and no line
// breaks. Encoding never fails; decoding skips characters outside the
// alphabet and rejects a text whose padding comes too early.
#pragma once

#include <cstdint>

// Encodes n bytes into out, which must hold 4 * ceil(n / 3) + 1 bytes; the
// text is NUL-terminated. Returns the encoded length 4 * ceil(n / 3).
int base64_encode(const void* data, int n, char* out);
// The same into a new block of curr_mem(); stores the encoded length in
// *out_len when out_len is non-null. Raises 64 (level 9) when memory runs out.
char* base64_encode(const void* data, int n, int* out_len);

// Decodes the NUL-terminated text (len is not used) into out, which must
// hold 3 * (strlen / 4) + 2 bytes. Returns the decoded length, or 0 when '='
// comes before the second character of a group.
int base64_decode(const char* text, int len, uint8_t* out);
// The same into a new block of curr_mem(); returns it, or null (the block
// freed) for a malformed text. Raises 64 (level 9) when memory runs out.
uint8_t* base64_decode(const char* text, int len, int* out_len);

// Bytes needed by the buffer form of base64_encode for n input bytes,
// computed in 64 bits.
inline uint64_t base64_encoded_size(uint64_t n) { return (n + 2) / 3 * 4 + 1; }
