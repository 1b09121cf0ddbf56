// UCS-2: every character two bytes, high byte first, code points up to
// U+FFFF. The charset operations, ucs2_general_ci (weights from the unicase
// sort entries) and ucs2_bin (the unit is its own weight). Operations never
// read past the given end; a final odd byte is never taken for a character.
#include <cstdarg>
#include <cstring>

#include "text/cs_ops.h"
#include "text/cs_uni_like.h"
#include "text/str_util.h"

namespace {

// Supplies the function tables through which a two-byte character set and its two collations are
// reached. Text is read and written by unit and put_unit, which fix the byte order, and case
// mapping and the general_ci weight both come from case_entry. The main comparisons are templates
// over a weight function, so the two collations differ there only in the weight passed in. The
// integer parsers decode in place through scan_ucs2, while the floating-point and strtoll10
// parsers narrow units to bytes in a local buffer and double the stop position. Nothing is kept
// between calls.
inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
// Built from shifts, so the result does not depend on the byte order of the host: 01 02 gives
// 0x0102, which is 258. Two bytes must be readable at p.
inline uint32_t unit(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline void put_unit(uint8_t* p, uint32_t u) {
  p[0] = static_cast<uint8_t>(u >> 8);
  p[1] = static_cast<uint8_t>(u);
}

// Two-level lookup: the high byte picks a page and the low byte an entry in it, so U+0141 is entry
// 0x41 of page 1. Null means that the record has no pages or lacks this one, and callers then keep
// the character as it is. u must not exceed 0xFFFF, which holds for every value unit returns.
const UnicaseEntry* case_entry(const CharSet* cs, uint32_t u) {
  const UnicaseEntry* page = cs->unicase ? cs->unicase[u >> 8] : nullptr;
  return page ? &page[u & 0xFF] : nullptr;
}
uint32_t ci_weight(const CharSet* cs, uint32_t u) {
  const UnicaseEntry* e = case_entry(cs, u);
  return e ? e->sort : u;
}
uint32_t bin_weight(const CharSet*, uint32_t u) { return u; }

int qv_ucs2_uni(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  if (e - s < 2) return cs_toosmall(2);
  *wc = unit(U(s));
  return 2;
}
int qv_uni_ucs2(const CharSet*, uint64_t wc, char* s, char* e) {
  // Room is tested before range, so a code point that is too large is still reported as lack of
  // room when fewer than two bytes are left.
  if (e - s < 2) return cs_toosmall(2);
  if (wc > 0xFFFF) return CS_ILUNI;
  put_unit(reinterpret_cast<uint8_t*>(s), static_cast<uint32_t>(wc));
  return 2;
}

// A final odd byte is no character (0), so callers never step past the end.
uint32_t qv_ismbchar_ucs2(const CharSet*, const char* s, const char* e) {
  return e - s >= 2 ? 2 : 0;
}
size_t qv_numchars_ucs2(const CharSet*, const char* s, const char* e) { return (e - s) / 2; }
size_t qv_charpos_ucs2(const CharSet*, const char* s, const char* e, size_t n) {
  size_t len = e - s;
  // A position past the text yields an offset beyond its end, not a clipped one: with len 4, both
  // n = 3 and n = 9 give 6. Testing n against len first keeps 2 * n from wrapping for a huge n.
  return n > len ? len + 2 : 2 * n;
}
size_t qv_well_formed_len_ucs2(const CharSet*, const char* s, const char* e, size_t n,
                               int* error) {
  *error = 0;
  // Clearing the low bit drops a final odd byte, so 7 bytes count as 6. No unit value is rejected,
  // which is why *error stays 0 and only n or the number of whole units limits the result.
  // Comparing n with even / 2 avoids doubling a huge n.
  size_t even = (e - s) & ~static_cast<size_t>(1);
  return n < even / 2 ? 2 * n : even;
}
// Lengths are in bytes on both sides: 00 41 00 20 with len 4 gives 2.
size_t qv_lengthsp_ucs2(const CharSet*, const char* s, size_t len) {
  while (len >= 2 && s[len - 2] == 0 && s[len - 1] == ' ') len -= 2;
  return len;
}

size_t qv_case_str_ucs2(const CharSet*, char*) { return 0; }
// Works in place because a mapped unit goes back into the same two bytes. The length therefore
// never changes, an odd last byte is left alone, and the two wrappers below can ignore their
// destination arguments.
size_t case_ucs2(const CharSet* cs, char* src, size_t srclen, bool up) {
  auto* p = reinterpret_cast<uint8_t*>(src);
  for (size_t i = 0; i + 2 <= srclen; i += 2) {
    if (const UnicaseEntry* e = case_entry(cs, unit(p + i))) put_unit(p + i, up ? e->upper : e->lower);
  }
  return srclen;
}
size_t qv_caseup_ucs2(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
  return case_ucs2(cs, src, srclen, true);
}
size_t qv_casedn_ucs2(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
  return case_ucs2(cs, src, srclen, false);
}

// Only the low byte of fill is used, under a zero high byte, so a space becomes 00 20. An odd last
// byte is not written, which is why the sort key functions set that byte themselves.
void qv_fill_ucs2(const CharSet*, char* to, size_t len, int fill) {
  if (len < 2) return;
  auto* p = reinterpret_cast<uint8_t*>(to);
  for (size_t i = 0; i + 2 <= len; i += 2) put_unit(p + i, fill & 0xFF);
}
size_t qv_scan_ucs2(const CharSet*, const char* s, const char* e, int kind) {
  // Kind 2 measures a leading run of spaces; for other kinds nothing is skipped.
  if (kind != 2) return 0;
  const char* p = s;
  while (e - p >= 2 && p[0] == 0 && p[1] == ' ') p += 2;
  return p - s;
}

// Byte text encoded character by character while room remains.
size_t encode_text(const CharSet* cs, const char* text, size_t n, char* to, size_t room) {
  char* p = to;
  char* e = to + room;
  for (size_t i = 0; i < n; i++) {
    // The encoder refuses a character that no longer fits, so the output ends on a whole unit:
    // with 5 bytes of room, the text 123 yields two digits and returns 4.
    int r = cs->cset->wc_mb(cs, static_cast<uint8_t>(text[i]), p, e);
    if (r <= 0) break;
    p += r;
  }
  return p - to;
}
size_t qv_l10tostr_ucs2(const CharSet* cs, char* to, size_t n, int radix, long val) {
  char buf[32];
  // The helper gets -10 only when both radix and value are negative, otherwise 10. Digits are made
  // as bytes first and widened afterwards; the result counts bytes written to the target, and no
  // terminator is added there.
  char* e = int10_to_str(val, buf, radix < 0 && val < 0 ? -10 : 10);
  return encode_text(cs, buf, e - buf, to, n);
}
size_t qv_ll10tostr_ucs2(const CharSet* cs, char* to, size_t n, int radix, long long val) {
  char buf[32];
  char* e = longlong10_to_str(val, buf, radix < 0 && val < 0 ? -10 : 10);
  return encode_text(cs, buf, e - buf, to, n);
}

// Formatter into units: %s, %d, %u with flags, width and 'l' skipped.
size_t qv_snprintf_ucs2(const CharSet*, char* to, size_t n, const char* fmt, ...) {
  // With n = 0 there is no place even for the closing zero, and end would lie before the buffer.
  if (n == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  auto* p = reinterpret_cast<uint8_t*>(to);
  uint8_t* end = p + n - 1;  // the final zero byte
  auto put = [&](uint8_t c) {
    // Keeps p from passing end, so the closing zero byte has a place whatever the format produces.
    // With n = 6 there are 5 bytes before end: two units fit, the third is refused, and the
    // function returns 4.
    if (end - p < 2) return false;
    p[0] = 0;
    p[1] = c;
    p += 2;
    return true;
  };
  for (; *fmt; fmt++) {
    if (*fmt != '%') {
      if (!put(static_cast<uint8_t>(*fmt))) break;
      continue;
    }
    fmt++;
    while (*fmt && ((*fmt >= '0' && *fmt <= '9') || *fmt == '-' || *fmt == '.')) fmt++;
    if (*fmt == 'l') fmt++;
    // A format that ends inside a directive must stop here, because the loop increment would
    // otherwise step over its terminating zero.
    if (!*fmt) break;
    if (*fmt == 's') {
      const char* s = va_arg(ap, const char*);
      if (!s) s = "(null)";
      for (size_t k = 0; s[k] && put(static_cast<uint8_t>(s[k])); k++) {}
      continue;
    }
    if (*fmt == 'd' || *fmt == 'u') {
      // A number is written whole or not at all. A 32-bit value takes at most 11 characters with
      // its sign, so 22 bytes, and the results of put can be ignored below. Too little room ends
      // the output altogether.
      if (end - p < 32) break;
      char buf[16];
      if (*fmt == 'd') int10_to_str(va_arg(ap, int), buf, -10);
      else int10_to_str(va_arg(ap, unsigned), buf, 10);
      for (const char* q = buf; *q; q++) put(static_cast<uint8_t>(*q));
      continue;
    }
    // A doubled percent sign comes out as one, and no argument is taken from the list for it.
    if (!put('%')) break;
  }
  va_end(ap);
  *p = 0;
  return p - reinterpret_cast<uint8_t*>(to);
}

// Integer parse over decoded characters: any mix of space, tab and '+'
// first, each '-' toggling the sign; then digits of the base up to the
// first other character, which *end passes.
bool scan_ucs2(const CharSet* cs, const char* s, size_t len, int base, uint64_t limit,
               char** end, int* err, uint64_t* v, bool* neg, bool* over) {
  const char* p = s;
  const char* e = s + len;
  uint64_t wc;
  int r;
  *err = 0;
  *neg = false;
  *over = false;
  *v = 0;
  for (;;) {
    r = cs->cset->mb_wc(cs, &wc, p, e);
    // Text that ends before any character other than spaces and signs fails here, with *end at the
    // point reached and *v still 0.
    if (r <= 0) {
      if (end) *end = const_cast<char*>(p);
      *err = r == 0 ? 84 : 33;
      return false;
    }
    if (wc == ' ' || wc == '\t' || wc == '+') { p += r; continue; }
    if (wc == '-') { *neg = !*neg; p += r; continue; }
    break;
  }
  bool any = false;
  while ((r = cs->cset->mb_wc(cs, &wc, p, e)) > 0) {
    // Advancing before the character is judged is what puts *end behind the stopping character:
    // for 12x4 it lies 6 bytes in, not 4.
    p += r;
    int d = wc >= '0' && wc <= '9' ? static_cast<int>(wc - '0')
          : wc >= 'a' && wc <= 'z' ? static_cast<int>(wc - 'a' + 10)
          : wc >= 'A' && wc <= 'Z' ? static_cast<int>(wc - 'A' + 10) : 99;
    // The value 99 for characters that are no digits lies above every base these letters can serve
    // (up to 36), so one comparison refuses both them and digits too large for the base.
    if (d >= base) break;
    any = true;
    // Tests for overflow before multiplying. With base 10 and limit 4294967295, v = 429496729
    // accepts the digit 5, as 4294967290 / 10 is 429496729, but refuses 6, as 4294967289 / 10 is
    // 429496728. After an overflow the loop still runs on, so that *end passes the whole number.
    if (*v > (limit - d) / base) *over = true;
    else *v = *v * base + d;
  }
  if (end) *end = const_cast<char*>(p);
  // A zero decoder result fails the parse even after digits were read, while a negative one leaves
  // the number valid.
  if (r == 0) return *err = 84, false;
  if (!any) return *err = 33, false;
  return true;
}
int32_t qv_strntol_ucs2(const CharSet* cs, const char* s, size_t len, int base, char** end,
                        int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_ucs2(cs, s, len, base, UINT32_MAX, end, err, &v, &neg, &over)) return 0;
  // The scan limits only the unsigned magnitude, so the signed range is checked here. The negative
  // side reaches one further: 2147483648 with a minus is INT32_MIN, without it the result is
  // INT32_MAX and error 34. Negating the unsigned v avoids signed overflow at that lowest value.
  if (neg) {
    if (over || v > 2147483648ULL) return *err = 34, INT32_MIN;
    return static_cast<int32_t>(0 - v);
  }
  if (over || v > 2147483647ULL) return *err = 34, INT32_MAX;
  return static_cast<int32_t>(v);
}
uint32_t qv_strntoul_ucs2(const CharSet* cs, const char* s, size_t len, int base, char** end,
                          int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_ucs2(cs, s, len, base, UINT32_MAX, end, err, &v, &neg, &over)) return 0;
  if (over) return *err = 34, UINT32_MAX;
  // A minus sign wraps modulo 2^32 and is no error: -1 gives 4294967295 with *err still 0. Only a
  // magnitude above the limit sets the error.
  return neg ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
int64_t qv_strntoll_ucs2(const CharSet* cs, const char* s, size_t len, int base, char** end,
                         int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_ucs2(cs, s, len, base, UINT64_MAX, end, err, &v, &neg, &over)) return 0;
  if (neg) {
    // 1ULL << 63 is the magnitude of INT64_MIN, so it is accepted with a minus sign and refused
    // without one.
    if (over || v > (1ULL << 63)) return *err = 34, INT64_MIN;
    return static_cast<int64_t>(0 - v);
  }
  if (over || v > static_cast<uint64_t>(INT64_MAX)) return *err = 34, INT64_MAX;
  return static_cast<int64_t>(v);
}
uint64_t qv_strntoull_ucs2(const CharSet* cs, const char* s, size_t len, int base,
                           char** end, int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_ucs2(cs, s, len, base, UINT64_MAX, end, err, &v, &neg, &over)) return 0;
  if (over) return *err = 34, UINT64_MAX;
  // Wraps as in the 32-bit function, so UINT64_MAX is also the result for -1; *err tells this
  // apart from overflow.
  return neg ? 0 - v : v;
}

// Units 0x01..0x65 copied to bytes (at most 255) and parsed there.
double qv_strntod_ucs2(const CharSet* cs, char* s, size_t len, char** end, int* err) {
  char buf[256];
  size_t n = 0;
  const char* p = s;
  const char* e = s + len;
  uint64_t wc;
  int r;
  while (n < 255 && (r = cs->cset->mb_wc(cs, &wc, p, e)) > 0 && wc >= 1 && wc <= 0x65) {
    buf[n++] = static_cast<char>(wc);
    p += r;
  }
  // No terminator is written, so bend carries the end of the copied bytes in and the stop position
  // out. Each unit became exactly one byte, hence the doubling below: a stop after 3 bytes lies 6
  // bytes into the text.
  char* bend = buf + n;
  *err = 0;
  double d = qv_strtod(buf, &bend, err);
  *end = s + 2 * (bend - buf);
  return d;
}
int64_t qv_strtoll10_ucs2(const CharSet*, const char* s, char** end, int* err) {
  char buf[128];
  size_t n = 0;
  // *end is an input too: when set it bounds the text, and when it or end is null the text runs to
  // a unit of two zero bytes.
  const char* e = end ? *end : nullptr;
  // A unit with a nonzero high byte ends the copy, since it cannot be narrowed to one byte; so
  // does a full buffer.
  for (const char* p = s; n < sizeof buf && (e ? e - p >= 2 : (p[0] || p[1])) && p[0] == 0;
       p += 2)
    buf[n++] = p[1];
  char* bend = buf + n;
  int64_t v = qv_strtoll10(buf, &bend, err);
  if (end) *end = const_cast<char*>(s) + 2 * (bend - buf);
  return v;
}

// Units compared by weight; the rules of a text ending in an odd byte.
template <uint32_t (*W)(const CharSet*, uint32_t)>
int strnncoll_units(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl,
                    bool prefix) {
  const uint8_t *s = U(a), *se = s + al, *t = U(b), *te = t + bl;
  while (se - s >= 2 && te - t >= 2) {
    uint32_t ws = W(cs, unit(s)), wt = W(cs, unit(t));
    if (ws != wt) return ws > wt ? 1 : -1;
    s += 2;
    t += 2;
  }
  if (s < se && t < te) return static_cast<int>(*s) - static_cast<int>(*t);
  // With prefix set, a used-up b counts as equal however much of a is left: abc against ab gives
  // 0, ab against abc gives -2, the bytes still missing.
  return prefix ? -static_cast<int>(te - t) : static_cast<int>((se - s) - (te - t));
}
template <uint32_t (*W)(const CharSet*, uint32_t)>
int strnncollsp_units(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl) {
  // Both lengths are cut to whole units, so an odd last byte has no influence on the result.
  al &= ~static_cast<size_t>(1);
  bl &= ~static_cast<size_t>(1);
  const uint8_t *s = U(a), *t = U(b);
  size_t common = al < bl ? al : bl;
  for (size_t i = 0; i < common; i += 2) {
    uint32_t ws = W(cs, unit(s + i)), wt = W(cs, unit(t + i));
    if (ws != wt) return ws > wt ? 1 : -1;
  }
  if (al == bl) return 0;
  bool a_longer = al > bl;
  const uint8_t* rest = a_longer ? s : t;
  size_t end = a_longer ? al : bl;
  // The shorter text counts as padded with spaces, so the rest of the longer one is compared with
  // 00 20, by raw bytes and not by weight. The first unit that is not a space decides.
  for (size_t i = common; i < end; i += 2) {
    if (rest[i]) return a_longer ? 1 : -1;
    uint8_t c = rest[i + 1];
    if (c == ' ') continue;
    bool below = c < ' ';
    // Turns the verdict on the longer text into one on a: if b is longer and goes on with a tab, b
    // sorts lower and the result is 1.
    return (below == a_longer) ? -1 : 1;
  }
  return 0;
}

// Weights are stored high byte first, so comparing keys byte by byte follows the order of the
// weights. The key is filled to dl in every case, and dl is returned.
size_t qv_strnxfrm_ucs2(const CharSet* cs, uint8_t* d, size_t dl, const char* s, size_t sl) {
  size_t i = 0, j = 0;
  for (; dl - j >= 2 && sl - i >= 2; i += 2, j += 2) put_unit(d + j, ci_weight(cs, unit(U(s) + i)));
  qv_fill_ucs2(cs, reinterpret_cast<char*>(d + j), dl - j, ' ');
  if ((dl - j) & 1) d[dl - 1] = 0;  // an odd key byte is defined, not left as found
  return dl;
}
size_t qv_strnxfrm_ucs2_bin(const CharSet* cs, uint8_t* d, size_t dl, const char* s,
                            size_t sl) {
  // Units already sort by their bytes, so copying is enough. Cutting n to whole units lets the
  // padding start on a unit boundary: dl = 7 and sl = 4 give 4 copied bytes, one space unit and a
  // zero byte.
  size_t n = (dl < sl ? dl : sl) & ~static_cast<size_t>(1);
  memcpy(d, s, n);
  qv_fill_ucs2(cs, reinterpret_cast<char*>(d + n), dl - n, ' ');
  if ((dl - n) & 1) d[dl - 1] = 0;
  return dl;
}

void qv_hash_sort_ucs2(const CharSet* cs, const char* k, size_t len, uint64_t* n1,
                       uint64_t* n2) {
  // The collation's padded comparison ignores trailing spaces, so they must not reach the hash.
  len = qv_lengthsp_ucs2(cs, k, len);
  for (size_t i = 0; i + 2 <= len; i += 2) {
    uint32_t w = ci_weight(cs, unit(U(k) + i));
    hash_fold(n1, n2, w & 0xFF);
    hash_fold(n1, n2, w >> 8);
  }
}
void qv_hash_sort_ucs2_bin(const CharSet*, const char* k, size_t len, uint64_t* n1,
                           uint64_t* n2) {
  for (size_t i = 0; i < len; i++) hash_fold(n1, n2, U(k)[i]);
}

// Texts bounded by their own terminators (a unit of two zero bytes or a
// zero byte where a unit is cut), never read past the shorter one.
int qv_strcasecmp_ucs2(const CharSet* cs, const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  size_t i = 0;
  for (; la - i >= 2 && lb - i >= 2; i += 2) {
    uint32_t ua = unit(U(a) + i), ub = unit(U(b) + i);
    const UnicaseEntry* ea = case_entry(cs, ua);
    const UnicaseEntry* eb = case_entry(cs, ub);
    int wa = ea ? ea->lower : ua, wb = eb ? eb->lower : ub;
    if (wa != wb) return wa - wb;
  }
  if (i < la && i < lb) return U(a)[i] - U(b)[i];
  return static_cast<int>(la - i) - static_cast<int>(lb - i);
}

// Returns 0 for a cut unit, which wildcmp_chars takes as the end, so a lone odd byte cannot
// satisfy a one-character wildcard.
int decode_unit(const char* s, const char* e, uint64_t* wc) {
  if (e - s < 2) return 0;
  *wc = unit(U(s));
  return 2;
}
int qv_wildcmp_ucs2_ci(const CharSet* cs, const char* str, const char* str_end,
                       const char* wild, const char* wild_end, int escape, int w_one,
                       int w_many) {
  auto eq = [cs](uint64_t a, uint64_t b) {
    return ci_weight(cs, static_cast<uint32_t>(a)) == ci_weight(cs, static_cast<uint32_t>(b));
  };
  return wildcmp_chars(str, str_end, wild, wild_end, escape, w_one, w_many, decode_unit, eq);
}
int qv_wildcmp_ucs2_bin(const CharSet*, const char* str, const char* str_end,
                        const char* wild, const char* wild_end, int escape, int w_one,
                        int w_many) {
  auto eq = [](uint64_t a, uint64_t b) { return a == b; };
  return wildcmp_chars(str, str_end, wild, wild_end, escape, w_one, w_many, decode_unit, eq);
}

}  // namespace

int qv_like_range_ucs2(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                       char w_one, char w_many, size_t res_length, char* min_str,
                       char* max_str, size_t* min_length, size_t* max_length) {
  auto* mn = reinterpret_cast<uint8_t*>(min_str);
  auto* mx = reinterpret_cast<uint8_t*>(max_str);
  const uint8_t* p = U(ptr);
  const uint8_t* pe = p + ptr_length;
  // Counts pattern characters, not bytes: 10 bytes at 2 per character allow 5. A max_bytes of 0 is
  // taken as 1 to avoid dividing by zero.
  size_t budget = res_length / (cs->max_bytes ? cs->max_bytes : 1);
  size_t j = 0;
  auto low = [](uint32_t u, char c) { return u == static_cast<uint8_t>(c); };
  for (; pe - p >= 2 && budget > 0 && res_length - j >= 2; p += 2, budget--) {
    uint32_t u = unit(p);
    // Requiring 4 bytes ensures that a unit follows the escape. That unit is copied as it stands,
    // so an escaped wildcard becomes an ordinary character of both bounds; an escape at the very
    // end is tested like any other unit.
    if (u <= 0xFF && low(u, escape) && pe - p >= 4) {
      p += 2;
      put_unit(mn + j, unit(p));
      put_unit(mx + j, unit(p));
    } else if (u <= 0xFF && low(u, w_one)) {
      put_unit(mn + j, cs->min_sort_char);
      put_unit(mx + j, cs->max_sort_char);
    } else if (u <= 0xFF && low(u, w_many)) {
      *min_length = (cs->state & CS_BINSORT) ? j : res_length;
      *max_length = res_length;
      // Anything may follow from here, so the bounds are filled with the lowest and highest units
      // and the rest of the pattern is ignored. For ab% in 8 bytes, both begin with ab and then
      // hold two fill units each.
      for (; res_length - j >= 2; j += 2) {
        put_unit(mn + j, 0);
        put_unit(mx + j, cs->max_sort_char);
      }
      if (j < res_length) mn[j] = mx[j] = 0;
      return 0;
    } else {
      put_unit(mn + j, u);
      put_unit(mx + j, u);
    }
    j += 2;
  }
  // Reached only without a many-character wildcard. Trailing zero units in the lower bound, as a
  // one-character wildcard leaves when min_sort_char is 0, become spaces; the walk stops at the
  // first other unit. The lengths are set before the padding and so exclude it.
  for (size_t k = j; k >= 2 && unit(mn + k - 2) == 0; k -= 2) put_unit(mn + k - 2, ' ');
  *min_length = *max_length = j;
  for (; res_length - j >= 2; j += 2) {
    put_unit(mn + j, ' ');
    put_unit(mx + j, ' ');
  }
  if (j < res_length) mn[j] = mx[j] = 0;
  return 0;
}

// Initialised by position, so the order must follow the members of CharsetHandler. One function
// fills both slots for case change of terminated strings; it returns 0 and leaves the text alone.
const CharsetHandler qv_charset_ucs2_handler = {
    nullptr, qv_ismbchar_ucs2, qv_numchars_ucs2, qv_charpos_ucs2, qv_well_formed_len_ucs2,
    qv_lengthsp_ucs2, qv_numcells_mb, qv_ucs2_uni, qv_uni_ucs2, qv_case_str_ucs2,
    qv_case_str_ucs2, qv_caseup_ucs2, qv_casedn_ucs2, qv_snprintf_ucs2, qv_l10tostr_ucs2,
    qv_ll10tostr_ucs2, qv_fill_ucs2, qv_strntol_ucs2, qv_strntoul_ucs2, qv_strntoll_ucs2,
    qv_strntoull_ucs2, qv_strntod_ucs2, qv_strtoll10_ucs2, qv_scan_ucs2};

// Comparison, sort key, hash and LIKE all use ci_weight here; changing the weight in one alone
// would make them disagree on equal characters.
const CollationHandler qv_collation_ucs2_general_ci_handler = {
    nullptr, strnncoll_units<ci_weight>, strnncollsp_units<ci_weight>, qv_strnxfrm_ucs2,
    qv_strnxfrmlen_simple, qv_like_range_ucs2, qv_wildcmp_ucs2_ci, qv_strcasecmp_ucs2,
    qv_instr_mb, qv_hash_sort_ucs2, qv_propagate_simple};

const CollationHandler qv_collation_ucs2_bin_handler = {
    nullptr, strnncoll_units<bin_weight>, strnncollsp_units<bin_weight>, qv_strnxfrm_ucs2_bin,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_ucs2_bin, qv_strcasecmp_ucs2,
    qv_instr_mb, qv_hash_sort_ucs2_bin, qv_propagate_simple};
