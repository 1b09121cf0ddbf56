// Byte-wise stand-ins of the collation operations until the character-set
// registry lands: binary order with trailing spaces ignored, and a wildcard
// match over bytes. The thread's CharSet replaces them.
#include <cstring>

#include "types/char_coll.h"

namespace charcoll {

int strnncollsp(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  while (alen && a[alen - 1] == ' ') --alen;
  while (blen && b[blen - 1] == ' ') --blen;
  uint32_t n = alen < blen ? alen : blen;
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

int wildcmp(const char* s, const char* se, const char* w, const char* we, char escape) {
  // Iterative match with one backtrack point per '%'.
  const char *star = nullptr, *star_s = nullptr;
  while (s < se) {
    if (w < we && *w == '%') {
      star = ++w;
      star_s = s;
      continue;
    }
    if (w < we) {
      const char* wc = w;
      bool lit = escape && *w == escape && w + 1 < we;
      if (lit) ++wc;
      if ((!lit && *w == '_') || *wc == *s) {
        w = wc + 1;
        ++s;
        continue;
      }
    }
    if (!star) return 1;
    w = star;
    s = ++star_s;
  }
  while (w < we && *w == '%') ++w;
  return w == we ? 0 : 1;
}

uint32_t charpos(const char*, uint32_t len, uint32_t n) { return n < len ? n : len; }

}  // namespace charcoll
