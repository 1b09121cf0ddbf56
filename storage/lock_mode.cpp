// The constant mode tables and the name hash of lock ids. The tables are a
// contract shared with other nodes (global locks, deadlock reports): changing
// a cell changes what the cluster grants.
#include "storage/lock_mode.h"

const char* const lockt_names[LOCK_MODE_NUM] = {"S", "X", "IS", "IX", "SIX"};

const uint8_t lock_compatible_tab[LOCK_MODE_NUM][LOCK_MODE_NUM] = {
    //  S  X IS IX SIX
    {1, 0, 1, 0, 0},  // S
    {0, 0, 0, 0, 0},  // X
    {1, 0, 1, 1, 1},  // IS
    {0, 0, 1, 1, 0},  // IX
    {0, 0, 1, 0, 0},  // SIX
};

const uint8_t lock_ge_tab[LOCK_MODE_NUM + 1][LOCK_MODE_NUM + 1] = {
    // none S  X IS IX SIX
    {1, 0, 0, 0, 0, 0},  // none
    {1, 1, 0, 1, 0, 0},  // S
    {1, 1, 1, 1, 1, 1},  // X
    {1, 0, 0, 1, 0, 0},  // IS
    {1, 0, 0, 1, 1, 0},  // IX
    {1, 1, 0, 1, 1, 1},  // SIX
};

const int32_t lock_merge_tab[LOCK_MODE_NUM][LOCK_MODE_NUM] = {
    //  S        X       IS        IX        SIX
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},      // S
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},          // X
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},      // IS
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},    // IX
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},  // SIX
};

uint32_t lock_name_hash(const char* name) {
  uint32_t h = 0;  // arithmetic wraps at 32 bits; read as signed below
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    uint32_t c = *p;
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (h * 37u) ^ c;
  }
  // Truncating remainder keeps the sign of h; the negative result is then
  // taken as unsigned, which other nodes rely on.
  return static_cast<uint32_t>(static_cast<int32_t>(h) % 1048583);
}
