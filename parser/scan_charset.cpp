// The scanners' character-set operations over the registry: multi-byte
// lengths from the text's set, identifiers converted to UTF-8 and upper-cased
// with the UTF-8 collation's case mapping, literals converted to the thread's
// set. A null set stands for UTF-8.
#include "parser/scan_charset.h"

#include <cstring>

#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"

namespace {

const CharSet* or_utf8(const CharSet* cs) { return cs ? cs : qv_charset_utf8_general_ci; }

bool same_encoding(const CharSet* a, const CharSet* b) {
  return a == b || strcmp(a->charset_name, b->charset_name) == 0;
}

}  // namespace

int scan_mbcharlen(const CharSet* cs, const unsigned char* p) {
  // Client sets are ASCII-compatible: no multi-byte character starts below 0x80.
  if (p[0] < 0x80) return 0;
  cs = or_utf8(cs);
  if (!cs->cset->ismbchar) return 0;
  // The text ends at its NUL byte: never look past it.
  const char* s = reinterpret_cast<const char*>(p);
  const char* e = s + 1;
  while (e < s + cs->max_bytes && *e) ++e;
  return static_cast<int>(cs->cset->ismbchar(cs, s, e));
}

bool scan_cs_multibyte(const CharSet* cs) { return cs_is_mb(or_utf8(cs)); }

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

char* scan_to_utf8(const CharSet* cs, const char* p, int len, bool upper) {
  init_charsets();
  const CharSet* utf8 = qv_charset_utf8_general_ci;
  char* s;
  if (len == 0) {
    s = static_cast<char*>(mc_alloc(curr_mem(), 1));
    s[0] = 0;
  } else {
    s = strconv(curr_mem(), or_utf8(cs), utf8, p, len, nullptr);
  }
  if (upper) utf8->cset->caseup_str(utf8, s);
  return s;
}

char* scan_to_thread_cs(const CharSet* cs, char* text, int len) {
  const CharSet* from = or_utf8(cs);
  const CharSet* to = or_utf8(curr_thd()->cset);
  if (len == 0 || same_encoding(from, to)) return text;
  return strconv(curr_mem(), from, to, text, len, nullptr);
}
