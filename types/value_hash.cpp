#include "types/value_hash.h"

#include <cstdint>
#include <cstring>

#include "types/decimal.h"
#include "types/ttype.h"

namespace {
constexpr int32_t kTagHashPrime = 1048583;
constexpr int kNumHashScale = 9;
constexpr int kNumHashWords = 5;
}  // namespace

int tag_hash(int seed, const void* data, int length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t h = static_cast<uint32_t>(seed);
  int at = 0;
  for (; length - at >= 4; at += 4) {
    uint32_t word = static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                    static_cast<uint32_t>(bytes[at + 2]) << 16 |
                    static_cast<uint32_t>(bytes[at + 3]) << 24;
    h = h * 37u ^ word;
  }
  for (; at < length; at++) h = h * 37u ^ bytes[at];
  return static_cast<int32_t>(h) % kTagHashPrime;
}

int value_hash(int seed, int32_t type_id, const void* data, int length) {
  const TType* t = data && length > 0 ? value_keyed_type(type_id) : nullptr;
  return t ? t->hash(seed, data, length) : tag_hash(seed, data, length);
}

int num_hash(int seed, const char* data, int length) {
  uint32_t words[kNumHashWords] = {};
  int magnitude_len = length - 1;
  if (magnitude_len > 16) magnitude_len = 16;
  if (magnitude_len > 0) std::memcpy(words, data + 1, static_cast<size_t>(magnitude_len));
  int scale = static_cast<uint8_t>(data[0]) & 0x7F;
  int shift = kNumHashScale - scale;
  if (shift != 0) ldigit_shift10(words, kNumHashWords, shift);
  int top = 0;
  for (int i = kNumHashWords - 1; i >= 1; i--) {
    if (words[i] != 0) {
      top = i;
      break;
    }
  }
  uint8_t buffer[kNumHashWords * 4];
  for (int i = 0; i <= top; i++) {
    buffer[i * 4] = static_cast<uint8_t>(words[i]);
    buffer[i * 4 + 1] = static_cast<uint8_t>(words[i] >> 8);
    buffer[i * 4 + 2] = static_cast<uint8_t>(words[i] >> 16);
    buffer[i * 4 + 3] = static_cast<uint8_t>(words[i] >> 24);
  }
  return tag_hash(seed, buffer, 4 * (top + 1));
}

int RSHash(const char* data, int length) {
  uint32_t a = 63689, h = 0;
  for (int i = 0; i < length; i++) {
    h = h * a + static_cast<uint8_t>(data[i]);
    a *= 378551u;
  }
  return static_cast<int32_t>(h);
}
