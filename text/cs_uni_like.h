// LIKE over decoded characters, shared by the UCS-2 and Unicode-collation
// records: Decode(s, e, &wc) gives the bytes of the next character (<= 0 at
// the end or on a bad sequence) and Eq(a, b) the character equality of the
// collation. Private to text/.
#pragma once

#include <cstdint>

// 0 match, 1 no match, -1 no match and no longer text could match.
template <class Decode, class Eq>
int wildcmp_chars(const char* str, const char* str_end, const char* wild, const char* wild_end,
                  int escape, int w_one, int w_many, const Decode& dec, const Eq& eq) {
  uint64_t sc, wc;
  int sr, wr;
  const uint64_t one = static_cast<uint64_t>(w_one), many = static_cast<uint64_t>(w_many),
                 esc = static_cast<uint64_t>(escape);
  while (wild != wild_end) {
    for (;;) {
      bool escaped = false;
      if ((wr = dec(wild, wild_end, &wc)) <= 0) return 1;
      if (wc == many) break;
      wild += wr;
      if (wc == esc && wild < wild_end) {
        if ((wr = dec(wild, wild_end, &wc)) <= 0) return 1;
        wild += wr;
        escaped = true;
      }
      if ((sr = dec(str, str_end, &sc)) <= 0) return 1;
      str += sr;
      if ((escaped || wc != one) && !eq(sc, wc)) return 1;
      if (wild == wild_end) return str != str_end;
    }
    for (;;) {  // after a many-char wildcard
      if (wild == wild_end) return 0;
      if ((wr = dec(wild, wild_end, &wc)) <= 0) return 1;
      if (wc == many) {
        wild += wr;
        continue;
      }
      if (wc == one) {
        wild += wr;
        if ((sr = dec(str, str_end, &sc)) <= 0) return -1;
        str += sr;
        continue;
      }
      break;
    }
    if (str == str_end) return -1;
    wild += wr;
    if (wc == esc && wild < wild_end) {
      if ((wr = dec(wild, wild_end, &wc)) <= 0) return 1;
      wild += wr;
    }
    for (;;) {
      if ((sr = dec(str, str_end, &sc)) <= 0) return -1;
      str += sr;
      if (eq(sc, wc)) {
        int r = wildcmp_chars(str, str_end, wild, wild_end, escape, w_one, w_many, dec, eq);
        if (r <= 0) return r;
      }
      if (str == str_end) return -1;
    }
  }
  return str != str_end ? 1 : 0;
}
