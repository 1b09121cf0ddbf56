// Base64 encoding and decoding (standard alphabet, '=' padding). The decoder
// is lenient about foreign characters, which it skips, and strict about
// padding that leaves a group with fewer than two characters.
#include "text/base64.h"

#include <cstring>

#include "server/mem.h"

namespace {

const char base64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int base64_encode(const void* data, int n, char* out) {
  const auto* in = static_cast<const uint8_t*>(data);
  char* p = out;
  int i = 0;
  for (; i + 3 <= n; i += 3) {
    *p++ = base64_table[in[i] >> 2];
    *p++ = base64_table[(in[i] & 3) << 4 | in[i + 1] >> 4];
    *p++ = base64_table[(in[i + 1] & 15) << 2 | in[i + 2] >> 6];
    *p++ = base64_table[in[i + 2] & 63];
  }
  if (n - i == 1) {
    *p++ = base64_table[in[i] >> 2];
    *p++ = base64_table[(in[i] & 3) << 4];
    *p++ = '=';
    *p++ = '=';
  } else if (n - i == 2) {
    *p++ = base64_table[in[i] >> 2];
    *p++ = base64_table[(in[i] & 3) << 4 | in[i + 1] >> 4];
    *p++ = base64_table[(in[i + 1] & 15) << 2];
    *p++ = '=';
  }
  *p = 0;
  return static_cast<int>(p - out);
}

char* base64_encode(const void* data, int n, int* out_len) {
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), base64_encoded_size(n < 0 ? 0 : n)));
  int len = base64_encode(data, n, out);
  if (out_len) *out_len = len;
  return out;
}

namespace {

// Returns the decoded length, or -1 for '=' in phase 0 or 1.
int decode(const char* text, uint8_t* out) {
  int i = 0;
  int phase = 0;
  for (const char* s = text; *s; ++s) {
    if (*s == '=') {
      if (phase < 2) return -1;
      break;
    }
    int v = value_of(static_cast<unsigned char>(*s));
    if (v < 0) continue;
    switch (phase) {
      case 0:
        out[i] = static_cast<uint8_t>(v << 2);
        break;
      case 1:
        out[i++] |= static_cast<uint8_t>(v >> 4);
        out[i] = static_cast<uint8_t>((v & 15) << 4);
        break;
      case 2:
        out[i++] |= static_cast<uint8_t>(v >> 2);
        out[i] = static_cast<uint8_t>((v & 3) << 6);
        break;
      default:
        out[i++] |= static_cast<uint8_t>(v);
        break;
    }
    phase = (phase + 1) & 3;
  }
  out[i] = 0;
  return i;
}

}  // namespace

int base64_decode(const char* text, int /*len*/, uint8_t* out) {
  int got = decode(text, out);
  return got < 0 ? 0 : got;
}

uint8_t* base64_decode(const char* text, int /*len*/, int* out_len) {
  // An unpadded tail writes one partial byte and the terminating zero past
  // the complete groups, so 3 * (n / 4) + 2 bytes are needed, not + 1.
  uint64_t n = std::strlen(text);
  auto* out = static_cast<uint8_t*>(mc_alloc(curr_mem(), 3 * (n / 4) + 2));
  int got = decode(text, out);
  if (got < 0) {
    mc_free(out);
    return nullptr;
  }
  if (out_len) *out_len = got;
  return out;
}
