// UTF-8 rules for the scanners' character-set operations; the registry's
// handlers replace the bodies once character sets are linked in.
#include "parser/scan_charset.h"

#include <cstring>

#include "server/mem.h"

int scan_mbcharlen(const CharSet*, const unsigned char* p) {
  unsigned c = p[0];
  int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;  // stops at the NUL byte too
  return n;
}

bool scan_cs_multibyte(const CharSet*) { return true; }

int scan_well_formed_len(const CharSet* cs, const char* p, int len, int max) {
  int n = 0;
  while (n < len) {
    int h = scan_mbcharlen(cs, reinterpret_cast<const unsigned char*>(p + n));
    if (h == 0) h = 1;
    if (n + h > max) break;
    n += h;
  }
  return n;
}

char* scan_to_utf8(const CharSet*, const char* p, int len, bool upper) {
  char* s = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(len) + 1));
  memcpy(s, p, static_cast<size_t>(len));
  s[len] = 0;
  if (upper)
    for (char* q = s; *q; ++q)
      if (*q >= 'a' && *q <= 'z') *q = static_cast<char>(*q - 32);
  return s;
}

char* scan_to_thread_cs(const CharSet*, char* text, int) { return text; }
