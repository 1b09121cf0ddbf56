/*
 * Turns values into hash numbers so that values which compare as equal get the same number.
 * tag_hash does the mixing for everything here except RSHash: value_hash prefers a type's own hash
 * and falls back to it, op_value_hash first diverts CHAR to a hash that follows the thread's
 * collation, and num_hash and str_key_hash normalise their input before handing it on. The seeded
 * functions can be chained over several columns by passing one result as the next seed.
 */
#include "types/value_hash.h"

#include <cstdint>
#include <cstring>

#include "text/charset.h"
#include "types/char_coll.h"
#include "types/char_type.h"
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
  // Null and empty values must not reach a type's own hash, which may read the first byte
  // unchecked as num_hash does with data[0].
  const TType* t = data && length > 0 ? value_keyed_type(type_id) : nullptr;
  return t ? t->hash(seed, data, length) : tag_hash(seed, data, length);
}

int op_value_hash(int seed, int32_t type_id, const void* data, int length) {
  if (type_id == TYPE_CHAR && data) return str_key_hash(seed, data, length);
  return value_hash(seed, type_id, data, length);
}

namespace {
// The binary collation alone compares bytes as they are: the others fold
// case, or pad the shorter text with blanks.
bool coll_bytewise(const CharSet* cs) { return cs->coll == qv_charset_bin->coll; }
}  // namespace

bool str_cmp_bytewise() { return coll_bytewise(charcoll::thd_cset()); }

int str_key_hash(int seed, const void* a, int alen) {
  const CharSet* cs = charcoll::thd_cset();
  // The form str_cmp compares: no trailing zero bytes, then no trailing pad.
  const char* x = static_cast<const char*>(a);
  while (alen > 0 && x[alen - 1] == 0) --alen;
  // Blanks still count here: under a bytewise collation "a" and "a " are different texts, so only
  // the zero bytes were cut.
  if (coll_bytewise(cs)) return tag_hash(seed, x, alen);
  size_t n = cs->cset->lengthsp(cs, x, static_cast<size_t>(alen));
  // hash_sort updates n1 and n2 in place, so equal texts agree only if both start from the same
  // constants. The seed enters afterwards, when the 8 bytes of n1 go through tag_hash.
  uint64_t n1 = 1, n2 = 4;
  cs->coll->hash_sort(cs, x, n, &n1, &n2);
  return tag_hash(seed, &n1, sizeof n1);
}

const TType* str_key_type() {
  static const TType t = [] {
    TType k{};
    k.name = "CHAR";
    k.type_id = TYPE_CHAR;
    k.fixed_len = -1;
    k.compare = str_cmp;
    k.output = str_output;
    k.hash = str_key_hash;
    return k;
  }();
  return &t;
}

const TType* op_keyed_type(int32_t id) {
  // Null means the bytes themselves serve as the key, so no descriptor is needed.
  if (id == TYPE_CHAR) return str_cmp_bytewise() ? nullptr : str_key_type();
  return value_keyed_type(id);
}

int num_hash(int seed, const char* data, int length) {
  // Brings equal values of different scale to one magnitude. 1.5 (magnitude 15, scale 1) is
  // shifted by 8 and 1.50 (150, scale 2) by 7, and both become 1500000000. Five words suffice: a
  // 16-byte magnitude times 10^9 stays below 2^160.
  uint32_t words[kNumHashWords] = {};
  int magnitude_len = length - 1;
  if (magnitude_len > 16) magnitude_len = 16;
  if (magnitude_len > 0) std::memcpy(words, data + 1, static_cast<size_t>(magnitude_len));
  int scale = static_cast<uint8_t>(data[0]) & 0x7F;
  int shift = kNumHashScale - scale;
  if (shift != 0) ldigit_shift10(words, kNumHashWords, shift);
  // Leading zero words are left out of the hash, but word 0 stays, so zero hashes as four zero
  // bytes.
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
