// UTF-8: the decoder and encoder (forms of 1 to 6 bytes), Unicode case mapping
// through the record's unicase pages, and the utf8_general_ci collation whose
// weight is the upper-case letter without diacritics.
#include <algorithm>
#include <cstring>

#include "text/cs_ops.h"

namespace {
// Decodes, encodes, case-maps and compares variable-length text one code point at a time. Nearly
// everything rests on qv_utf8_uni, which returns the bytes used or a value of zero or less, on
// which callers stop or fall back to comparing bytes. Case mapping places a lookup by entry
// between a decode and an encode. Comparison, sort keys, hashes and LIKE take their weights from
// the same pages, so they agree on which letters are equal. The CharSet record must carry a
// unicase table, since entry indexes it directly.
inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
// Flipping the top bit moves 80..BF to 00..3F and every other byte to 40 or above, so one
// comparison tests both marker bits.
inline bool cont(uint8_t b) { return (b ^ 0x80) < 0x40; }

const UnicaseEntry* entry(const CharSet* cs, uint64_t wc) {
  // Pages are indexed by the high byte of a 16-bit value. Larger code points get no entry, so they
  // keep their case and weigh as themselves.
  if (wc > 0xFFFF) return nullptr;
  const UnicaseEntry* pg = cs->unicase[wc >> 8];
  return pg ? &pg[wc & 0xFF] : nullptr;
}
inline uint64_t weight(const CharSet* cs, uint64_t wc) {
  const UnicaseEntry* e = entry(cs, wc);
  return e ? e->sort : wc;
}
}  // namespace

static int qv_utf8_uni(const CharSet*, uint64_t* pwc, const char* sp, const char* ep) {
  const uint8_t* s = U(sp);
  const uint8_t* e = U(ep);
  if (s >= e) return CS_TOOSMALL;
  uint8_t c = s[0];
  if (c < 0x80) {
    *pwc = c;
    return 1;
  }
  // Bytes 80..BF cannot start a character, and C0 or C1 could only start an overlong two-byte
  // form, which is why the later overlong test begins at three bytes.
  if (c < 0xC2) return CS_ILSEQ;
  int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6 : 0;
  if (!n) return CS_ILSEQ;
  // Must come before the continuation bytes are read. A character cut by the end of the text is
  // reported as too short, not as malformed.
  if (e - s < n) return cs_toosmall(n);
  for (int i = 1; i < n; i++)
    if (!cont(s[i])) return CS_ILSEQ;
  // Overlong forms of 3 bytes and more.
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
      (c == 0xF8 && s[1] < 0x88) || (c == 0xFC && s[1] < 0x84))
    return CS_ILSEQ;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F
  // leaves 2; the loop then makes 0x82 and finally 0x20AC.
  uint64_t wc = c & (0x7F >> n);
  for (int i = 1; i < n; i++) wc = (wc << 6) | (s[i] & 0x3F);
  *pwc = wc;
  return n;
}

static int qv_uni_utf8(const CharSet*, uint64_t wc, char* sp, char* ep) {
  uint8_t* r = reinterpret_cast<uint8_t*>(sp);
  uint8_t* e = reinterpret_cast<uint8_t*>(ep);
  if (r >= e) return CS_TOOSMALL;
  int n;
  if (wc < 0x80) n = 1;
  else if (wc < 0x800) n = 2;
  else if (wc < 0x10000) n = 3;
  else if (wc < 0x200000) n = 4;
  else if (wc < 0x4000000) n = 5;
  else if (wc <= 0x7FFFFFFF) n = 6;
  else return CS_ILUNI;
  if (e - r < n) return cs_toosmall(n);
  if (n == 1) {
    r[0] = static_cast<uint8_t>(wc);
    return 1;
  }
  // Filled from the back, because the lowest six bits belong in the last byte; what remains of wc
  // afterwards fits the lead byte.
  for (int i = n - 1; i > 0; i--) {
    r[i] = static_cast<uint8_t>(0x80 | (wc & 0x3F));
    wc >>= 6;
  }
  // The shift leaves n one bits at the top of the low byte, and the cast drops the rest. For
  // 0x20AC, n = 3 gives 0x1FE0, so E0, and the remaining 2 makes it E2.
  r[0] = static_cast<uint8_t>((0xFF00 >> n) | wc);
  return n;
}

static uint32_t qv_ismbchar_utf8(const CharSet* cs, const char* s, const char* e) {
  uint64_t wc;
  int r = qv_utf8_uni(cs, &wc, s, e);
  // One-byte characters and undecodable text both give 0; only a real multibyte character reports
  // its length.
  return r > 1 ? r : 0;
}

namespace {
size_t case_utf8(const CharSet* cs, const char* src, size_t srclen, char* dst, size_t dstlen,
                 bool up) {
  const char* s = src;
  const char* se = src + srclen;
  char* d = dst;
  char* de = dst + dstlen;
  while (s < se) {
    uint64_t wc;
    int r = qv_utf8_uni(cs, &wc, s, se);
    // A character is fully decoded before anything is written, so dst may be src as long as no
    // mapping is longer than its source. A bad sequence or a full target ends the conversion, and
    // the result counts only the bytes written so far.
    if (r <= 0) break;
    if (const UnicaseEntry* e = entry(cs, wc)) wc = up ? e->upper : e->lower;
    int w = qv_uni_utf8(cs, wc, d, de);
    if (w <= 0) break;
    s += r;
    d += w;
  }
  return d - dst;
}
}  // namespace

static size_t qv_caseup_utf8(const CharSet* cs, char* src, size_t sl, char* dst, size_t dl) {
  return case_utf8(cs, src, sl, dst, dl, true);
}
static size_t qv_casedn_utf8(const CharSet* cs, char* src, size_t sl, char* dst, size_t dl) {
  return case_utf8(cs, src, sl, dst, dl, false);
}
// In place: the default case pages keep every code point's UTF-8 length, so
// the result never outgrows the text; a longer mapping stops the conversion.
static size_t qv_caseup_str_utf8(const CharSet* cs, char* s) {
  // n leaves out the terminator and w cannot exceed n, so the zero written below stays inside the
  // string. If conversion stops at a bad sequence, the string is cut there.
  size_t n = strlen(s);
  size_t w = case_utf8(cs, s, n, s, n, true);
  s[w] = 0;
  return w;
}
static size_t qv_casedn_str_utf8(const CharSet* cs, char* s) {
  size_t n = strlen(s);
  size_t w = case_utf8(cs, s, n, s, n, false);
  s[w] = 0;
  return w;
}

namespace {
// Compares by weights while both texts decode; fills *ra/*rb with the rest.
// Returns 2 when the comparison must continue with the rests.
int cmp_utf8_prefix(const CharSet* cs, const char*& a, const char* ae, const char*& b,
                    const char* be, bool* bad) {
  *bad = false;
  while (a < ae && b < be) {
    uint64_t wa = 0, wb = 0;
    int ra = qv_utf8_uni(cs, &wa, a, ae), rb = qv_utf8_uni(cs, &wb, b, be);
    if (ra <= 0 || rb <= 0) {
      *bad = true;
      return 0;
    }
    // Positions move only after equal weights. Since a and b are references, the caller finds them
    // at the first pair not yet settled, which is where it compares the rests or, after a bad
    // sequence, the raw bytes.
    uint64_t xa = weight(cs, wa), xb = weight(cs, wb);
    if (xa != xb) return xa > xb ? 1 : -1;
    a += ra;
    b += rb;
  }
  return 2;
}
int cmp_rest_bytes(const char* a, size_t al, const char* b, size_t bl) {
  if (int r = memcmp(a, b, std::min(al, bl))) return r;
  return static_cast<int>(al) - static_cast<int>(bl);
}
}  // namespace

static int qv_strnncoll_utf8(const CharSet* cs, const char* a, size_t al, const char* b,
                             size_t bl, bool prefix) {
  const char* ae = a + al;
  const char* be = b + bl;
  bool bad;
  int r = cmp_utf8_prefix(cs, a, ae, b, be, &bad);
  if (bad) return cmp_rest_bytes(a, ae - a, b, be - b);
  if (r != 2) return r;
  // Zero once b is used up, whatever is left of a; negative while part of b is unmatched.
  if (prefix) return -static_cast<int>(be - b);
  return static_cast<int>(ae - a) - static_cast<int>(be - b);
}
static int qv_strnncollsp_utf8(const CharSet* cs, const char* a, size_t al, const char* b,
                               size_t bl) {
  const char* ae = a + al;
  const char* be = b + bl;
  bool bad;
  int r = cmp_utf8_prefix(cs, a, ae, b, be, &bad);
  if (bad) return cmp_rest_bytes(a, ae - a, b, be - b);
  if (r != 2) return r;
  // After a result of 2 at most one text has bytes left. The flag tells the helper whether that
  // rest belongs to a; two texts that end together take the second call with length 0.
  if (ae - a > be - b) return cmp_trailing_spaces(U(a), ae - a, true);
  return cmp_trailing_spaces(U(b), be - b, false);
}
static size_t qv_strnxfrm_utf8(const CharSet* cs, uint8_t* d, size_t dl, const char* s,
                               size_t sl) {
  const char* se = s + sl;
  size_t i = 0;
  // Each weight takes two key bytes, high byte first. Decoding stops at a bad sequence, and the
  // remaining key is padded like a shorter text.
  while (dl - i >= 2 && s < se) {
    uint64_t wc;
    int r = qv_utf8_uni(cs, &wc, s, se);
    if (r <= 0) break;
    uint64_t w = weight(cs, wc);
    d[i++] = static_cast<uint8_t>(w >> 8);
    d[i++] = static_cast<uint8_t>(w & 0xFF);
    s += r;
  }
  while (dl - i >= 2) d[i++] = 0x00, d[i++] = 0x20;
  if (i < dl) d[i] = 0x00;
  return dl;
}
// Two key bytes for every three text bytes: len = 30, ten characters of three bytes, gives 62 / 3
// = 20.
static size_t qv_strnxfrmlen_utf8(const CharSet*, size_t len) { return (len + 1) * 2 / 3; }

static void qv_hash_sort_utf8(const CharSet* cs, const char* k, size_t len, uint64_t* n1,
                              uint64_t* n2) {
  while (len && k[len - 1] == ' ') len--;
  const char* e = k + len;
  while (k < e) {
    uint64_t wc;
    int r = qv_utf8_uni(cs, &wc, k, e);
    if (r <= 0) break;
    // Hashing the weight and not the code point gives letters that compare equal the same hash,
    // just as the trimming above does for trailing spaces.
    uint64_t w = weight(cs, wc);
    hash_fold(n1, n2, w & 0xFF);
    hash_fold(n1, n2, (w >> 8) & 0xFF);
    k += r;
  }
}

static int qv_strcasecmp_utf8(const CharSet* cs, const char* a, const char* b) {
  if (!*a || !*b) return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
  while (*a && *b) {
    uint64_t wa = 0, wb = 0;
    int ra, rb;
    auto lower = [cs](const char* p, uint64_t* wc) -> int {
      uint8_t c = static_cast<uint8_t>(*p);
      if (c < 0x80) {
        *wc = qv_unicase_default[0][c].lower;
        return 1;
      }
      // The decoder is offered at most three bytes, so a longer form counts as too short and the
      // caller falls back to strcmp from the current positions.
      const char* e = p + strnlen(p, 3);  // never past the NUL
      int r = qv_utf8_uni(cs, wc, p, e);
      if (r > 0)
        if (const UnicaseEntry* x = entry(cs, *wc)) *wc = x->lower;
      return r;
    };
    ra = lower(a, &wa);
    rb = lower(b, &wb);
    if (ra <= 0 || rb <= 0) return strcmp(a, b);
    if (wa != wb) return static_cast<int>(wa) - static_cast<int>(wb);
    a += ra;
    b += rb;
  }
  // At least one text has ended here, so the result is 0 only if both have.
  return static_cast<uint8_t>(*a) - static_cast<uint8_t>(*b);
}

// LIKE on code points compared by weight.
static int qv_wildcmp_utf8(const CharSet* cs, const char* str, const char* str_end,
                           const char* wild, const char* wild_end, int escape, int w_one,
                           int w_many) {
  int result = -1;
  uint64_t sc, wc;
  int sr, wr;
  // Returns 0 for a match, 1 for none, and -1 when the text ran out after a many-character
  // wildcard, so that starting later in the text cannot help either. The first inner loop matches
  // up to such a wildcard, the rest deals with what follows it.
  while (wild != wild_end) {
    for (;;) {
      bool escaped = false;
      if ((wr = qv_utf8_uni(cs, &wc, wild, wild_end)) <= 0) return 1;
      if (wc == static_cast<uint64_t>(w_many)) break;
      wild += wr;
      // An escape at the very end of the pattern stands for itself. Otherwise the next character
      // is taken literally, and the flag keeps an escaped one-character wildcard from matching
      // everything.
      if (wc == static_cast<uint64_t>(escape) && wild < wild_end) {
        if ((wr = qv_utf8_uni(cs, &wc, wild, wild_end)) <= 0) return 1;
        wild += wr;
        escaped = true;
      }
      if ((sr = qv_utf8_uni(cs, &sc, str, str_end)) <= 0) return 1;
      str += sr;
      if (!escaped && wc == static_cast<uint64_t>(w_one)) {
        result = 1;
      } else if (weight(cs, sc) != weight(cs, wc)) {
        return 1;
      }
      if (wild == wild_end) return str != str_end;
    }
    // many-char wildcard
    for (;;) {
      // A pattern ending in the wildcard accepts whatever text is left, without decoding it.
      if (wild == wild_end) return 0;
      if ((wr = qv_utf8_uni(cs, &wc, wild, wild_end)) <= 0) return 1;
      if (wc == static_cast<uint64_t>(w_many)) {
        wild += wr;
        continue;
      }
      if (wc == static_cast<uint64_t>(w_one)) {
        wild += wr;
        // A one-character wildcard after the many-character one still uses up a character, so the
        // text must have at least that many left.
        if ((sr = qv_utf8_uni(cs, &sc, str, str_end)) <= 0) return -1;
        str += sr;
        continue;
      }
      break;
    }
    if (str == str_end) return -1;
    wild += wr;
    if (wc == static_cast<uint64_t>(escape) && wild < wild_end) {
      if ((wr = qv_utf8_uni(cs, &wc, wild, wild_end)) <= 0) return 1;
      wild += wr;
    }
    // The first literal after the wildcard is weighed once, and each text character of the same
    // weight is tried as its match.
    uint64_t target = weight(cs, wc);
    for (;;) {
      if ((sr = qv_utf8_uni(cs, &sc, str, str_end)) <= 0) return sr == CS_TOOSMALL ? -1 : 1;
      str += sr;
      if (weight(cs, sc) == target) {
        // Matches the rest of the pattern from this start. For %ab on aab, the first a fails with
        // 1 and the search goes on; the second leads to 0. A -1 is passed straight up, which saves
        // outer wildcards from trying later starts in vain.
        int r = qv_wildcmp_utf8(cs, str, str_end, wild, wild_end, escape, w_one, w_many);
        if (r <= 0) return r;
      }
      if (str == str_end) return -1;
    }
  }
  (void)result;
  return str != str_end ? 1 : 0;
}

// Filled by position in the order of CharsetHandler. The 8-bit helpers serve for numbers, filling
// and scanning because ASCII characters are single bytes in UTF-8.
const CharsetHandler qv_charset_utf8_handler = {
    nullptr, qv_ismbchar_utf8, qv_numchars_mb, qv_charpos_mb, qv_well_formed_len_mb,
    qv_lengthsp_8bit, qv_numcells_mb, qv_utf8_uni, qv_uni_utf8, qv_caseup_str_utf8,
    qv_casedn_str_utf8, qv_caseup_utf8, qv_casedn_utf8, qv_snprintf_8bit,
    qv_long10_to_str_8bit, qv_longlong10_to_str_8bit, qv_fill_8bit, qv_strntol_8bit,
    qv_strntoul_8bit, qv_strntoll_8bit, qv_strntoull_8bit, qv_strntod_8bit,
    qv_strtoll10_8bit, qv_scan_8bit};

const CollationHandler qv_collation_utf8_general_ci_handler = {
    nullptr, qv_strnncoll_utf8, qv_strnncollsp_utf8, qv_strnxfrm_utf8, qv_strnxfrmlen_utf8,
    qv_like_range_mb, qv_wildcmp_utf8, qv_strcasecmp_utf8, qv_instr_mb, qv_hash_sort_utf8,
    qv_propagate_complex};
