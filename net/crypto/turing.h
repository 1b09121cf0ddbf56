// The Turing stream cipher with its state in a per-connection record, and the
// keystream rule the client connections apply to every byte of an encrypted
// connection: byte i of a run is XORed with block[position mod 340], and a new
// 340-byte block is generated after every 3400 bytes. Peers follow the same
// rule, so it must not change. A state is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TURING_MAX_KEY = 32;       // bytes
constexpr int TURING_MAX_KIV = 48;       // key and IV bytes together
constexpr int TURING_LFSR_LEN = 17;      // register words
constexpr int TURING_BLOCK = 340;        // keystream bytes per generator call
constexpr int TURING_BLOCK_USES = 3400;  // bytes served by one block

struct TuringState {
  int32_t keylen;       // key words loaded (0..8)
  uint32_t K[8];
  uint32_t R[TURING_LFSR_LEN];
  uint32_t S0[256], S1[256], S2[256], S3[256];
  int32_t position;     // bytes processed since the block was made
  uint8_t block[TURING_BLOCK];
};

// Loads a key: a length above 32 is cut to 32, other lengths are rounded down
// to a multiple of 4 (below 4 no key word is loaded).
void turing_key(TuringState* st, const uint8_t* key, int length);
// Loads the register from the key and an IV. Returns false, changing nothing,
// when the IV length is not a multiple of 4 or key and IV exceed 48 bytes.
bool turing_iv(TuringState* st, const uint8_t* iv, int length);
// Writes the next 340 keystream bytes to out; returns 340.
int turing_gen(TuringState* st, uint8_t* out);

// Readies a connection direction: key (32 bytes, no IV), first block,
// position 0.
void turing_setup(TuringState* st, const uint8_t key[TURING_MAX_KEY]);
// XORs n bytes in place with the keystream of st, in order.
void turing_apply(TuringState* st, uint8_t* bytes, size_t n);
