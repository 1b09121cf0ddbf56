// The Turing stream cipher: fixed and keyed S-boxes, the 17-word register with
// its GF(2^8)-multiplication feedback, and the generator of 85 output words
// per call (17 rounds of five register steps, the register addressed by a
// rotating offset so that no word moves). The constant tables are generated
// from the published ones by scripts/gen_turing_tables.py.
#include "net/crypto/turing.h"

#include <cstring>

namespace {

#include "net/crypto/turing_tables.inc"

inline uint32_t rotl(uint32_t w, int r) {
  r &= 31;
  return r ? (w << r) | (w >> (32 - r)) : w;
}
inline uint32_t byte_of(uint32_t w, int i) { return (w >> (24 - 8 * i)) & 0xFF; }  // 0: most significant
inline uint32_t be_word(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Reversible per-byte substitution of a word through Sbox and Qbox.
uint32_t fixed_s(uint32_t w) {
  static constexpr uint32_t kKeep[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  for (int i = 0; i < 4; ++i) {
    uint32_t b = kTuringSbox[byte_of(w, i)];
    w = ((w ^ rotl(kTuringQbox[b], 8 * i)) & kKeep[i]) | (b << (24 - 8 * i));
  }
  return w;
}

// Pseudo-Hadamard transform of n words.
void mix_words(uint32_t* w, int n) {
  if (n <= 1) return;
  uint32_t sum = 0;
  for (int i = 0; i < n - 1; ++i) sum += w[i];
  w[n - 1] += sum;
  for (int i = 0; i < n - 1; ++i) w[i] += w[n - 1];
}

// The keyed S-boxes on a word rotated left by 8 * r bits.
inline uint32_t keyed_s(const TuringState* st, uint32_t w, int r) {
  return st->S0[byte_of(w, r & 3)] ^ st->S1[byte_of(w, (r + 1) & 3)] ^ st->S2[byte_of(w, (r + 2) & 3)] ^
         st->S3[byte_of(w, (r + 3) & 3)];
}

}  // namespace

void turing_key(TuringState* st, const uint8_t* key, int length) {
  if (length > TURING_MAX_KEY) length = TURING_MAX_KEY;
  if (length < 0) length = 0;
  length &= ~3;
  st->keylen = 0;
  for (int i = 0; i < length; i += 4) st->K[st->keylen++] = fixed_s(be_word(key + i));
  mix_words(st->K, st->keylen);
  uint32_t* tables[4] = {st->S0, st->S1, st->S2, st->S3};
  for (int b = 0; b < 4; ++b) {
    uint32_t keep = ~(0xFFu << (24 - 8 * b));
    for (uint32_t j = 0; j < 256; ++j) {
      uint32_t k = j, w = 0;
      for (int i = 0; i < st->keylen; ++i) {
        k = kTuringSbox[byte_of(st->K[i], b) ^ k];
        w ^= rotl(kTuringQbox[k], i + 8 * b);
      }
      tables[b][j] = (w & keep) | (k << (24 - 8 * b));
    }
  }
}

bool turing_iv(TuringState* st, const uint8_t* iv, int length) {
  if (length < 0 || (length & 3) || length + 4 * st->keylen > TURING_MAX_KIV) return false;
  int i = 0;
  for (int j = 0; j < length; j += 4) st->R[i++] = fixed_s(be_word(iv + j));
  for (int j = 0; j < st->keylen; ++j) st->R[i++] = st->K[j];
  st->R[i++] = 0x01020300u | static_cast<uint32_t>(st->keylen) << 4 | static_cast<uint32_t>(length >> 2);
  for (int j = 0; i < TURING_LFSR_LEN; ++i, ++j) st->R[i] = keyed_s(st, st->R[j] + st->R[i - 1], 0);
  mix_words(st->R, TURING_LFSR_LEN);
  return true;
}

int turing_gen(TuringState* st, uint8_t* out) {
  uint32_t* R = st->R;
  // Register word i after z steps is R[(z + i) mod 17]; a step overwrites the
  // oldest word, R[z], with the new one.
  int z = 0;
  auto at = [&](int i) -> uint32_t& { return R[(z + i) % TURING_LFSR_LEN]; };
  auto step = [&] {
    uint32_t r0 = at(0);
    at(0) = at(15) ^ at(4) ^ (r0 << 8) ^ kTuringMultab[r0 >> 24];
    z = (z + 1) % TURING_LFSR_LEN;
  };
  for (int round = 0; round < 17; ++round) {
    step();
    uint32_t w[5] = {at(16), at(13), at(6), at(1), at(0)};
    mix_words(w, 5);
    w[0] = keyed_s(st, w[0], 0);
    w[1] = keyed_s(st, w[1], 1);
    w[2] = keyed_s(st, w[2], 2);
    w[3] = keyed_s(st, w[3], 3);
    w[4] = keyed_s(st, w[4], 0);
    mix_words(w, 5);
    step();
    step();
    step();
    w[0] += at(14);
    w[1] += at(12);
    w[2] += at(8);
    w[3] += at(1);
    w[4] += at(0);
    step();
    for (int k = 0; k < 5; ++k) {
      uint8_t* p = out + round * 20 + k * 4;
      p[0] = static_cast<uint8_t>(w[k] >> 24);
      p[1] = static_cast<uint8_t>(w[k] >> 16);
      p[2] = static_cast<uint8_t>(w[k] >> 8);
      p[3] = static_cast<uint8_t>(w[k]);
    }
  }
  return TURING_BLOCK;
}

void turing_setup(TuringState* st, const uint8_t key[TURING_MAX_KEY]) {
  turing_key(st, key, TURING_MAX_KEY);
  turing_iv(st, nullptr, 0);
  turing_gen(st, st->block);
  st->position = 0;
}

void turing_apply(TuringState* st, uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bytes[i] ^= st->block[st->position % TURING_BLOCK];
    if (++st->position == TURING_BLOCK_USES) {
      turing_gen(st, st->block);
      st->position = 0;
    }
  }
}
