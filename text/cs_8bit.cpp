// Single-byte charsets (the table charsets, latin1, binary), their collations
// (table-driven, byte order, latin1_german2_ci) and the number parsing and
// printing operations that every byte-oriented charset shares. Weights come
// from the record's sort_order; conversion from to_uni/from_uni.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "text/cs_ops.h"
#include "text/cs_tables.h"
#include "text/str_util.h"

namespace {

// Views text as unsigned bytes. Where char is signed, a byte such as 0xE4 would otherwise be
// negative and index before the start of a 256-entry table.
inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

// ---- charset operations ---------------------------------------------------

size_t qv_numchars_8bit(const CharSet*, const char* s, const char* e) { return e - s; }
// The result is not limited to the text: a value above e - s tells the caller that fewer than n
// characters exist.
size_t qv_charpos_8bit(const CharSet*, const char*, const char*, size_t n) { return n; }
size_t qv_well_formed_len_8bit(const CharSet*, const char* s, const char* e, size_t n,
                               int* error) {
  *error = 0;
  // Any byte counts as well-formed in these charsets, so only n or the end of the text limits the
  // prefix and the error flag stays 0.
  return std::min(n, static_cast<size_t>(e - s));
}
size_t qv_lengthsp_8bit(const CharSet*, const char* s, size_t len) {
  while (len && s[len - 1] == ' ') len--;
  return len;
}
// Trailing spaces are data in binary, so nothing is stripped.
static size_t qv_lengthsp_binary(const CharSet*, const char*, size_t len) { return len; }
size_t qv_numcells_8bit(const CharSet*, const char* s, const char* e) { return e - s; }

// Decodes through to_uni. Code 0 there marks an unmapped byte, except for byte 0 itself, which
// really is code point 0; hence the extra test on b in the result.
static int qv_mb_wc_8bit(const CharSet* cs, uint64_t* wc, const char* s, const char* e) {
  if (s >= e) return CS_TOOSMALL;
  uint8_t b = *U(s);
  *wc = cs->to_uni[b];
  return (*wc == 0 && b != 0) ? -1 : 1;
}
// Walks the ranges of from_uni until one contains wc, ending at the entry with a null tab. A null
// from_uni, as before qv_cset_init_8bit has run, represents no character.
static int qv_wc_mb_8bit(const CharSet* cs, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  for (const UniIdx* idx = cs->from_uni; idx && idx->tab; idx++) {
    if (wc >= idx->from && wc <= idx->to) {
      uint8_t b = idx->tab[wc - idx->from];
      *s = static_cast<char>(b);
      // A range can have gaps, and a gap holds byte 0. That byte is a real result only for code
      // point 0.
      return (b || wc == 0) ? 1 : 0;
    }
  }
  return CS_ILUNI;
}
// In binary each byte is its own code point, so decoding cannot fail on non-empty input and
// encoding accepts only 0 to 255.
static int qv_mb_wc_bin(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  if (s >= e) return CS_TOOSMALL;
  *wc = *U(s);
  return 1;
}
static int qv_wc_mb_bin(const CharSet*, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  if (wc > 0xFF) return CS_ILUNI;
  *s = static_cast<char>(wc);
  return 1;
}

// Maps in place up to the NUL and returns the length. This works because the table gives one byte
// for one byte, so the text does not grow.
size_t qv_caseup_str_8bit(const CharSet* cs, char* s) {
  char* p = s;
  for (; *p; p++) *p = static_cast<char>(cs->to_upper[static_cast<uint8_t>(*p)]);
  return p - s;
}
size_t qv_casedn_str_8bit(const CharSet* cs, char* s) {
  char* p = s;
  for (; *p; p++) *p = static_cast<char>(cs->to_lower[static_cast<uint8_t>(*p)]);
  return p - s;
}
// The destination arguments are ignored and src itself is changed, which is why callers must pass
// dst equal to src.
size_t qv_caseup_8bit(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
  for (size_t i = 0; i < srclen; i++)
    src[i] = static_cast<char>(cs->to_upper[static_cast<uint8_t>(src[i])]);
  return srclen;
}
size_t qv_casedn_8bit(const CharSet* cs, char* src, size_t srclen, char*, size_t) {
  for (size_t i = 0; i < srclen; i++)
    src[i] = static_cast<char>(cs->to_lower[static_cast<uint8_t>(src[i])]);
  return srclen;
}
// Binary has no letter case: both directions leave the text alone and just report its length.
static size_t qv_case_str_bin(const CharSet*, char* s) { return strlen(s); }
static size_t qv_case_bin(const CharSet*, char*, size_t srclen, char*, size_t) {
  return srclen;
}

size_t qv_snprintf_8bit(const CharSet*, char* to, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t r = qv_vsnprintf(to, n, fmt, ap);
  va_end(ap);
  return r;
}

namespace {
// Decimal digits of magnitude `v`, cut to `room` bytes; sign handled by caller.
size_t put_decimal(char* to, size_t room, unsigned long long v) {
  // Digits are built from the end of the buffer backwards. The largest 64-bit value has 20 digits,
  // so 24 bytes are enough.
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  // A short buffer keeps the leading digits: 1234 with room for 2 gives "12". No NUL is written;
  // the caller uses the returned length.
  size_t n = std::min(room, static_cast<size_t>(buf + sizeof buf - p));
  memcpy(to, p, n);
  return n;
}
// Only the sign of radix matters, as the digits are decimal in either case: a negative radix
// prints val as signed, any other prints its 64 bits as unsigned. With radix -10, -5 becomes "-5"
// and the result is 2.
size_t signed_to_str(char* to, size_t n, int radix, long long val) {
  size_t sign = 0;
  unsigned long long mag = static_cast<unsigned long long>(val);
  if (radix < 0 && val < 0) {
    if (n == 0) return 0;
    *to++ = '-';
    n--;
    sign = 1;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit the signed type.
    mag = 0ULL - mag;
  }
  return put_decimal(to, n, mag) + sign;
}
}  // namespace

size_t qv_long10_to_str_8bit(const CharSet*, char* to, size_t n, int radix, long val) {
  // The cast goes through unsigned long first. Where long has 32 bits, -1 then prints as
  // 4294967295 and not as the widened 64-bit value.
  if (radix >= 0) return put_decimal(to, n, static_cast<unsigned long>(val));
  return signed_to_str(to, n, radix, val);
}
size_t qv_longlong10_to_str_8bit(const CharSet*, char* to, size_t n, int radix,
                                 long long val) {
  return signed_to_str(to, n, radix, val);
}
void qv_fill_8bit(const CharSet*, char* to, size_t len, int fill) { memset(to, fill, len); }

namespace {

// Shared scanner of the strnto* parsers: magnitude, sign, overflow against max.
// Returns false (error 33) when no digit was found.
bool scan_number(const CharSet* cs, const char* s, size_t len, int base, uint64_t max,
                 char** end, int* err, uint64_t* mag, bool* neg, bool* over) {
  // Skips leading white space, takes at most one sign, then reads digits. No prefix is recognised:
  // "0x1F" in base 16 gives 0 and stops at the x.
  const char* e = s + len;
  const char* p = s;
  *err = 0;
  *over = false;
  *neg = false;
  while (p < e && cs_is_space(cs, static_cast<uint8_t>(*p))) p++;
  if (p < e && (*p == '-' || *p == '+')) *neg = *p++ == '-';
  // These limits detect overflow before it happens. For max 4294967295 and base 10 they are
  // 429496729 and 5, so after 429496729 a digit 5 still fits and a 6 sets over. The base must not
  // be 0.
  const uint64_t cutoff = max / base, cutlim = max % base;
  uint64_t v = 0;
  const char* start = p;
  for (; p < e; p++) {
    uint8_t c = static_cast<uint8_t>(*p);
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else break;
    // A letter or digit outside the base ends the number without an error, like any other foreign
    // character.
    if (d >= static_cast<unsigned>(base)) break;
    // Scanning continues after an overflow, so that *end still lands behind the last digit;
    // callers then ignore the magnitude.
    if (v > cutoff || (v == cutoff && d > cutlim)) *over = true;
    else v = v * base + d;
  }
  if (p == start) {
    *err = 33;
    // Without digits the end goes back to the very start, before any skipped white space or sign,
    // so nothing counts as consumed.
    if (end) *end = const_cast<char*>(s);
    *mag = 0;
    return false;
  }
  if (end) *end = const_cast<char*>(p);
  *mag = v;
  return true;
}

}  // namespace

// Scans the magnitude against the unsigned 32-bit limit, then applies the signed range. The
// negative side allows one more: "-2147483648" is valid, while "2147483648" gives error 34 and
// INT32_MAX.
int32_t qv_strntol_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                        int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_number(cs, s, len, base, UINT32_MAX, end, err, &v, &neg, &over)) return 0;
  if (neg) {
    if (over || v > 2147483648ULL) return *err = 34, INT32_MIN;
    // The subtraction is done in 64-bit unsigned arithmetic and then narrowed, so 2147483648
    // becomes INT32_MIN without a signed overflow.
    return static_cast<int32_t>(0 - v);
  }
  if (over || v > 2147483647ULL) return *err = 34, INT32_MAX;
  return static_cast<int32_t>(v);
}
uint32_t qv_strntoul_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                          int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_number(cs, s, len, base, UINT32_MAX, end, err, &v, &neg, &over)) return 0;
  if (over) return *err = 34, UINT32_MAX;
  // A minus sign wraps the value and is not an error: "-1" gives 4294967295.
  return neg ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
// Same scheme as qv_strntol_8bit with 64-bit limits: a negative magnitude may reach 2^63, a
// positive one 2^63 - 1. Values outside are clamped with error 34.
int64_t qv_strntoll_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                         int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_number(cs, s, len, base, UINT64_MAX, end, err, &v, &neg, &over)) return 0;
  if (neg) {
    if (over || v > (1ULL << 63)) return *err = 34, INT64_MIN;
    return static_cast<int64_t>(0 - v);
  }
  if (over || v > static_cast<uint64_t>(INT64_MAX)) return *err = 34, INT64_MAX;
  return static_cast<int64_t>(v);
}
uint64_t qv_strntoull_8bit(const CharSet* cs, const char* s, size_t len, int base, char** end,
                           int* err) {
  uint64_t v;
  bool neg, over;
  if (!scan_number(cs, s, len, base, UINT64_MAX, end, err, &v, &neg, &over)) return 0;
  if (over) return *err = 34, UINT64_MAX;
  // As in the 32-bit version, "-1" wraps, here to 18446744073709551615.
  return neg ? 0 - v : v;
}
double qv_strntod_8bit(const CharSet*, char* s, size_t len, char** end, int* err) {
  // The length 0x7FFFFFFF is replaced by 65535 before it is added to s. The resulting end of input
  // goes to qv_strtod through *end, so end must not be null, unlike in the integer parsers above.
  if (len == 0x7FFFFFFF) len = 65535;
  *end = s + len;
  return qv_strtod(s, end, err);
}
int64_t qv_strtoll10_8bit(const CharSet*, const char* s, char** end, int* err) {
  return qv_strtoll10(s, end, err);
}
// For kind 1, ".0050" gives 3: the dot and two zeros. Text that does not start with a dot gives 0,
// and so does any other kind number.
size_t qv_scan_8bit(const CharSet* cs, const char* s, const char* e, int kind) {
  const char* p = s;
  if (kind == 1) {
    if (p >= e || *p != '.') return 0;
    for (p++; p < e && *p == '0'; p++) {}
    return p - s;
  }
  if (kind == 2) {
    while (p < e && cs_is_space(cs, static_cast<uint8_t>(*p))) p++;
    return p - s;
  }
  return 0;
}

// Builds from_uni from to_uni: one byte table per group of code points that
// share their high byte, the most populated groups first so that lookups of
// the common code points end early.
static int qv_cset_init_8bit(CharSet* cs, CsAllocFn alloc) {
  // These fields are rewritten at each init, so values set earlier by fill_record do not survive
  // here.
  cs->caseup_multiply = 1;
  cs->casedn_multiply = 1;
  cs->pad_char = 0x20;
  // Without a decoding table there is nothing to invert; the failure makes init_all leave the
  // record unusable.
  if (!cs->to_uni) return 1;
  struct Group {
    // The initial lo and hi are the wrong way round, so the first code point of a group sets both
    // through min and max.
    int count = 0;
    uint16_t lo = 0xFFFF, hi = 0;
  } g[256];
  for (int b = 0; b < 256; b++) {
    uint16_t wc = cs->to_uni[b];
    // A zero code marks an unmapped byte and is skipped, but byte 0 stays in, so that code point 0
    // falls inside a range.
    if (!wc && b) continue;
    Group& x = g[wc >> 8];
    x.count++;
    x.lo = std::min(x.lo, wc);
    x.hi = std::max(x.hi, wc);
  }
  // Groups with equal counts are put in code point order; their ranges lie on different pages and
  // cannot overlap. Empty groups have count 0 and sink to the end, so the used ones form a prefix
  // of the array.
  std::stable_sort(g, g + 256, [](const Group& a, const Group& b) {
    if (a.count != b.count) return a.count > b.count;
    return static_cast<int>(a.lo) - static_cast<int>(b.hi) < 0;
  });
  int used = 0;
  while (used < 256 && g[used].count) used++;
  // One entry more than the groups in use, for the terminator that ends the walk in qv_wc_mb_8bit.
  auto* idx = static_cast<UniIdx*>(alloc((used + 1) * sizeof(UniIdx)));
  if (!idx) return 1;
  for (int i = 0; i < used; i++) {
    // The table covers just the span in use: code points 0x0410 to 0x044F need 64 bytes, not a
    // full page.
    size_t n = g[i].hi - g[i].lo + 1;
    auto* tab = static_cast<uint8_t*>(alloc(n));
    if (!tab) return 1;
    memset(tab, 0, n);
    // Bytes are tried in ascending order and a filled place is kept, so when two bytes decode to
    // the same code point, encoding gives the lower one. Byte 0 is left out because 0 means
    // unmapped in the table.
    for (int b = 1; b < 256; b++) {
      uint16_t wc = cs->to_uni[b];
      if (wc >= g[i].lo && wc <= g[i].hi && !tab[wc - g[i].lo]) tab[wc - g[i].lo] = b;
    }
    idx[i] = {g[i].lo, g[i].hi, tab};
  }
  idx[used] = {0, 0, nullptr};
  // Published only when all the tables are complete; a failed allocation returns earlier and
  // leaves from_uni as it was.
  cs->from_uni = idx;
  return 0;
}

// latin1: Windows-1252 decoding; encoding through 256 page tables (pages 00,
// 01, 02, 20 and 21 present), built once from the decoding table.
namespace {
// The entries of page point into pages of the same object, so it must not be copied; latin1_rev
// hands it out by reference.
struct Latin1Rev {
  uint8_t pages[5][256] = {};
  const uint8_t* page[256] = {};
  Latin1Rev() {
    static const int present[5] = {0x00, 0x01, 0x02, 0x20, 0x21};
    // Writable view of the pages for the constructor, since page itself holds pointers to const.
    uint8_t* slot[256] = {};
    for (int i = 0; i < 5; i++) page[present[i]] = slot[present[i]] = pages[i];
    const uint16_t* uni = find_sb_tables("latin1")->to_uni;
    // As in qv_cset_init_8bit, the lowest byte wins for a code point. Bytes whose code point lies
    // on a page without storage are skipped and cannot be produced by encoding.
    for (int b = 1; b < 256; b++) {
      uint8_t* pg = slot[uni[b] >> 8];
      if (pg && !pg[uni[b] & 0xFF]) pg[uni[b] & 0xFF] = static_cast<uint8_t>(b);
    }
  }
};
// Built at the first encoding call. Initialisation of a function-local static is thread-safe, so
// no lock is needed here.
const Latin1Rev& latin1_rev() {
  static const Latin1Rev rev;
  return rev;
}
}  // namespace

static int qv_mb_wc_latin1(const CharSet* cs, uint64_t* wc, const char* s, const char* e) {
  return qv_mb_wc_8bit(cs, wc, s, e);
}
static int qv_wc_mb_latin1(const CharSet*, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  // The page array has 256 entries, so wc >> 8 must stay below 256; larger code points are not
  // representable in latin1 anyway.
  if (wc > 0xFFFF) return CS_ILUNI;
  // U+20AC looks at entry 0xAC of page 0x20, where Windows-1252 has byte 0x80. A null page or a
  // zero entry means the character has no latin1 byte.
  const uint8_t* pg = latin1_rev().page[wc >> 8];
  uint8_t b = pg ? pg[wc & 0xFF] : 0;
  *s = static_cast<char>(b);
  return (b || wc == 0) ? 1 : 0;
}

// ---- collations -------------------------------------------------------------

int cmp_trailing_spaces(const uint8_t* rest, size_t len, bool a_longer) {
  // Compares the unmatched tail of the longer text with the spaces that pad the shorter one. The
  // first byte that is not a space decides, by its raw value and not its weight.
  for (size_t i = 0; i < len; i++) {
    if (rest[i] == ' ') continue;
    int r = rest[i] < ' ' ? -1 : 1;
    // The sign is relative to a. "a\t" against "a" gives -1, since tab is below space; with the
    // arguments swapped the tail belongs to b and the result is 1.
    return a_longer ? r : -r;
  }
  return 0;
}

namespace {

// Compares through a weight table (null: raw bytes) over the common length.
int cmp_weights(const uint8_t* w, const uint8_t* a, const uint8_t* b, size_t n) {
  // Weights are widened to int, so their difference cannot overflow and its sign is the order.
  for (size_t i = 0; i < n; i++) {
    int wa = w ? w[a[i]] : a[i], wb = w ? w[b[i]] : b[i];
    if (wa != wb) return wa - wb;
  }
  return 0;
}
int coll_weighted(const uint8_t* w, const char* a, size_t alen, const char* b, size_t blen,
                  bool prefix) {
  // The common part is compared first and the lengths decide only on a tie. With prefix, "abcd"
  // against "abc" is 0, but "ab" against "abc" is still -1.
  size_t n = std::min(alen, blen);
  if (int r = cmp_weights(w, U(a), U(b), n)) return r;
  if (prefix && alen > blen) return 0;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}
int coll_weighted_sp(const uint8_t* w, const char* a, size_t alen, const char* b,
                     size_t blen) {
  // As coll_weighted, but the lengths do not decide: the longer tail is compared with spaces, so
  // "abc" and "abc  " are equal.
  size_t n = std::min(alen, blen);
  if (int r = cmp_weights(w, U(a), U(b), n)) return r;
  if (alen > blen) return cmp_trailing_spaces(U(a) + n, alen - n, true);
  return cmp_trailing_spaces(U(b) + n, blen - n, false);
}
void hash_weighted(const uint8_t* w, const char* key, size_t len, uint64_t* nr1,
                   uint64_t* nr2, bool skip_trailing) {
  // Each weight goes into the running pair nr1 and nr2, so bytes of equal weight hash alike. With
  // skip_trailing, texts that differ only in trailing spaces hash alike too.
  const uint8_t* p = U(key);
  if (skip_trailing)
    while (len && p[len - 1] == ' ') len--;
  for (size_t i = 0; i < len; i++) hash_fold(nr1, nr2, w ? w[p[i]] : p[i]);
}

}  // namespace

// A record with a null sort_order falls back to raw byte order inside cmp_weights.
int qv_strnncoll_simple(const CharSet* cs, const char* a, size_t al, const char* b,
                               size_t bl, bool prefix) {
  return coll_weighted(cs->sort_order, a, al, b, bl, prefix);
}
int qv_strnncollsp_simple(const CharSet* cs, const char* a, size_t al, const char* b,
                                 size_t bl) {
  return coll_weighted_sp(cs->sort_order, a, al, b, bl);
}
static int qv_strnncoll_8bit_bin(const CharSet*, const char* a, size_t al, const char* b,
                                 size_t bl, bool prefix) {
  return coll_weighted(nullptr, a, al, b, bl, prefix);
}
static int qv_strnncollsp_8bit_bin(const CharSet*, const char* a, size_t al, const char* b,
                                   size_t bl) {
  return coll_weighted_sp(nullptr, a, al, b, bl);
}
// Binary does no space padding, so "a" is less than "a ".
static int qv_strnncollsp_binary(const CharSet*, const char* a, size_t al, const char* b,
                                 size_t bl) {
  return coll_weighted(nullptr, a, al, b, bl, false);
}

static size_t xfrm_table(const uint8_t* w, uint8_t* dst, size_t dl, const char* src,
                         size_t sl, uint8_t pad) {
  // The key has exactly dl bytes: a longer source is cut and a shorter one is padded. For dl 5 and
  // "ab" that is two weights and three pad bytes.
  size_t n = std::min(dl, sl);
  for (size_t i = 0; i < n; i++) dst[i] = w ? w[U(src)[i]] : U(src)[i];
  if (dl > n) memset(dst + n, pad, dl - n);
  return dl;
}
size_t qv_strnxfrm_simple(const CharSet* cs, uint8_t* d, size_t dl, const char* s,
                                 size_t sl) {
  return xfrm_table(cs->sort_order, d, dl, s, sl, 0x20);
}
static size_t qv_strnxfrm_8bit_bin(const CharSet*, uint8_t* d, size_t dl, const char* s,
                                   size_t sl) {
  return xfrm_table(nullptr, d, dl, s, sl, 0x20);
}
static size_t qv_strnxfrm_bin(const CharSet*, uint8_t* d, size_t dl, const char* s,
                              size_t sl) {
  // Padding with zero bytes keeps "a" below "a ", as qv_strnncollsp_binary orders them; padding
  // with spaces would give both the same key.
  return xfrm_table(nullptr, d, dl, s, sl, 0x00);
}
// For latin1_german2_ci 10 bytes of text need 20 bytes of key. A multiplier of 0 counts as 1.
size_t qv_strnxfrmlen_simple(const CharSet* cs, size_t len) {
  return len * (cs->xfrm_multiply ? cs->xfrm_multiply : 1);
}

void qv_hash_sort_simple(const CharSet* cs, const char* k, size_t len, uint64_t* n1,
                                uint64_t* n2) {
  hash_weighted(cs->sort_order, k, len, n1, n2, true);
}
static void qv_hash_sort_bin(const CharSet*, const char* k, size_t len, uint64_t* n1,
                             uint64_t* n2) {
  hash_weighted(nullptr, k, len, n1, n2, false);
}

// Folds case through to_upper and does not use sort_order, so the result can differ from
// qv_strnncoll_simple for bytes that merely share a weight.
int qv_strcasecmp_8bit(const CharSet* cs, const char* a, const char* b) {
  const uint8_t* up = cs->to_upper;
  for (;; a++, b++) {
    int ca = up[static_cast<uint8_t>(*a)], cb = up[static_cast<uint8_t>(*b)];
    if (ca != cb) return ca - cb;
    if (!*a) return 0;
  }
}
static int qv_strcasecmp_bin(const CharSet*, const char* a, const char* b) {
  return strcmp(a, b);
}

namespace {
uint32_t instr_weighted(const uint8_t* w, const char* b, size_t bl, const char* s, size_t sl,
                        MatchInfo* m, uint32_t nmatch) {
  // This test also keeps the loop bound below valid, as no offset is tried for a needle longer
  // than the text. An empty needle passes it even when the text is empty.
  if (sl > bl) return 0;
  if (sl == 0) {
    if (nmatch) m[0] = {0, 0, 0};
    return 1;
  }
  for (size_t off = 0; off + sl <= bl; off++) {
    if (cmp_weights(w, U(b) + off, U(s), sl) == 0) {
      if (nmatch) {
        // The first entry describes the part before the match and the second the match itself.
        // Searching "abcd" for "cd" gives {0, 2, 2} and {2, 4, 2}. Byte and character counts are
        // the same here.
        m[0] = {0, static_cast<uint32_t>(off), static_cast<uint32_t>(off)};
        if (nmatch > 1)
          m[1] = {static_cast<uint32_t>(off), static_cast<uint32_t>(off + sl),
                  static_cast<uint32_t>(sl)};
      }
      return 2;
    }
  }
  return 0;
}

// LIKE over single bytes, compared through w (null: raw bytes).
int wildcmp_weighted(const uint8_t* w, const char* str, const char* str_end,
                     const char* wild, const char* wild_end, int escape, int w_one,
                     int w_many) {
  auto W = [w](char c) { return w ? w[static_cast<uint8_t>(c)] : static_cast<uint8_t>(c); };
  // The value returned when the text ends inside a run of w_one. It becomes 1 once a literal has
  // matched, because a later starting point may then still succeed; -1 tells an outer w_many to
  // stop trying.
  int result = -1;
  while (wild != wild_end) {
    while (*wild != w_many && *wild != w_one) {
      // The escape makes the next pattern byte a literal. As the last byte of the pattern it has
      // nothing to escape and stands for itself.
      if (*wild == escape && wild + 1 != wild_end) wild++;
      if (str == str_end || W(*wild++) != W(*str++)) return 1;
      // The pattern ended on a literal, so the text must end here as well: 0 if it does, else 1.
      if (wild == wild_end) return str != str_end;
      result = 1;
    }
    if (*wild == w_one) {
      do {
        if (str == str_end) return result;
        str++;
      } while (++wild < wild_end && *wild == w_one);
      if (wild == wild_end) break;
    }
    if (*wild == w_many) {
      // Further w_many after the first add nothing, while each w_one still uses up one byte of
      // text. Folding them here leaves a literal as the next thing to search for.
      for (wild++; wild != wild_end; wild++) {
        if (*wild == w_many) continue;
        if (*wild == w_one) {
          if (str == str_end) return -1;
          str++;
          continue;
        }
        break;
      }
      if (wild == wild_end) return 0;
      if (str == str_end) return -1;
      // The first literal after w_many serves as an anchor: only positions where it occurs are
      // worth a recursive match of the rest.
      char cmp = *wild;
      if (cmp == escape && wild + 1 != wild_end) cmp = *++wild;
      wild++;
      uint8_t wc = W(cmp);
      // For pattern "a%bc" and text "abxbc" the first b leaves "xbc" to match "c", which gives 1,
      // so the search goes on. The second b leaves "c" and gives 0.
      do {
        while (str != str_end && W(*str) != wc) str++;
        if (str++ == str_end) return -1;
        int tmp = wildcmp_weighted(w, str, str_end, wild, wild_end, escape, w_one, w_many);
        // Both 0 and -1 are final. Only 1 means that a later occurrence of the anchor may still
        // match.
        if (tmp <= 0) return tmp;
      } while (str != str_end && (wild == wild_end || *wild != w_many));
      return -1;
    }
  }
  return str != str_end ? 1 : 0;
}
}  // namespace

uint32_t qv_instr_simple(const CharSet* cs, const char* b, size_t bl, const char* s,
                         size_t sl, MatchInfo* m, uint32_t nmatch) {
  return instr_weighted(cs->sort_order, b, bl, s, sl, m, nmatch);
}
static uint32_t qv_instr_bin(const CharSet*, const char* b, size_t bl, const char* s,
                             size_t sl, MatchInfo* m, uint32_t nmatch) {
  return instr_weighted(nullptr, b, bl, s, sl, m, nmatch);
}
int qv_wildcmp_8bit(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                    const char* wild_end, int escape, int w_one, int w_many) {
  return wildcmp_weighted(cs->sort_order, str, str_end, wild, wild_end, escape, w_one, w_many);
}
int qv_wildcmp_bin(const CharSet*, const char* str, const char* str_end, const char* wild,
                   const char* wild_end, int escape, int w_one, int w_many) {
  return wildcmp_weighted(nullptr, str, str_end, wild, wild_end, escape, w_one, w_many);
}

int qv_like_range_simple(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                         char w_one, char w_many, size_t res_length, char* min_str,
                         char* max_str, size_t* min_length, size_t* max_length) {
  const char* end = ptr + ptr_length;
  char* min_org = min_str;
  char* min_end = min_str + res_length;
  // The number of characters that fit: 30 bytes with max_bytes 3 give 10. The loop counts one down
  // for each pattern step, so it can stop before the buffers are full.
  size_t charlen = res_length / (cs->max_bytes ? cs->max_bytes : 1);
  for (; ptr != end && min_str != min_end && charlen > 0; ptr++, charlen--) {
    if (*ptr == escape && ptr + 1 != end) {
      ptr++;
      *min_str++ = *max_str++ = *ptr;
      continue;
    }
    // The position can hold any character, so the lower bound gets byte 0 and the upper bound the
    // heaviest byte, max_sort_char.
    if (*ptr == w_one) {
      *min_str++ = '\0';
      *max_str++ = static_cast<char>(cs->max_sort_char);
      continue;
    }
    // From here any text can follow. For "ab%" and res_length 5 the bounds are "ab" with three
    // zero bytes and "ab" with three times max_sort_char. min_length is 2 for a CS_BINSORT record
    // and 5 otherwise; max_length is 5.
    if (*ptr == w_many) {
      *min_length = (cs->state & CS_BINSORT) ? static_cast<size_t>(min_str - min_org)
                                             : res_length;
      *max_length = res_length;
      size_t rest = min_end - min_str;
      memset(min_str, 0, rest);
      memset(max_str, static_cast<char>(cs->max_sort_char), rest);
      return 0;
    }
    *min_str++ = *max_str++ = *ptr;
  }
  *min_length = *max_length = min_str - min_org;
  // No w_many was reached, so both bounds are padded with spaces and the lengths cover only the
  // bytes taken from the pattern: 2 for "ab".
  size_t rest = min_end - min_str;
  memset(min_str, ' ', rest);
  memset(max_str, ' ', rest);
  return 0;
}

// The tables below give 1 to the collations that weigh each byte once and 0 to latin1_german2_ci,
// where a byte can carry two weights.
int qv_propagate_simple(const CharSet*, const char*, size_t) { return 1; }
int qv_propagate_complex(const CharSet*, const char*, size_t) { return 0; }

static int qv_coll_init_simple(CharSet* cs, CsAllocFn) {
  // A failure here makes init_all leave the record unusable, so table-driven collations that pass
  // have a weight table.
  if (!cs->sort_order) return 1;
  // Finds the byte with the greatest weight for the upper bounds of qv_like_range_simple. It
  // starts from the present max_sort_char and moves only to a strictly heavier byte, so ties keep
  // the earlier choice. The field holds a byte, not a weight.
  uint8_t max_w = cs->sort_order[cs->max_sort_char & 0xFF];
  for (int b = 0; b < 256; b++)
    if (cs->sort_order[b] > max_w) max_w = cs->sort_order[b], cs->max_sort_char = b;
  return 0;
}
static int qv_coll_init_8bit_bin(CharSet* cs, CsAllocFn) {
  cs->max_sort_char = 0xFF;
  return 0;
}

// ---- latin1_german2_ci: one or two weights per byte --------------------------

namespace {
// Steps through the weight stream of a text: first weights from sort_order,
// the optional second weights from latin1_de_weight2.
struct DeStream {
  const uint8_t* w1;
  const uint8_t* p;
  const uint8_t* e;
  // The second weight of the byte just read, still to be delivered. 0 means none, so 0 cannot
  // serve as a second weight.
  uint8_t pending = 0;
  bool next(uint8_t* w) {
    if (pending) {
      *w = pending;
      pending = 0;
      return true;
    }
    // The end is tested only after pending, or the second weight of the last byte would be lost.
    if (p == e) return false;
    uint8_t b = *p++;
    *w = w1[b];
    pending = latin1_de_weight2[b];
    return true;
  }
};
}  // namespace

static int qv_strnncoll_latin1_de(const CharSet* cs, const char* a, size_t al, const char* b,
                                  size_t bl, bool prefix) {
  // Comparing weight streams and not bytes lets one byte with two weights equal two bytes that
  // have those weights singly.
  DeStream sa{cs->sort_order, U(a), U(a) + al}, sb{cs->sort_order, U(b), U(b) + bl};
  for (;;) {
    uint8_t wa = 0, wb = 0;
    bool ha = sa.next(&wa), hb = sb.next(&wb);
    if (!ha) return hb ? -1 : 0;
    // The second text has run out first. With prefix that counts as equal, otherwise the first
    // text is greater.
    if (!hb) return prefix ? 0 : 1;
    if (wa != wb) return wa - wb;
  }
}
static int qv_strnncollsp_latin1_de(const CharSet* cs, const char* a, size_t al,
                                    const char* b, size_t bl) {
  DeStream sa{cs->sort_order, U(a), U(a) + al}, sb{cs->sort_order, U(b), U(b) + bl};
  // Goes on while each side still has a weight to give, pending ones included, so both next calls
  // below succeed.
  while ((sa.p != sa.e || sa.pending) && (sb.p != sb.e || sb.pending)) {
    uint8_t wa = 0, wb = 0;
    sa.next(&wa);
    sb.next(&wb);
    if (wa != wb) return wa - wb;
  }
  // A second weight left over belongs to a character already begun, so it makes that side greater
  // and is not compared with a space.
  if (sa.pending) return 1;
  if (sb.pending) return -1;
  // Nothing is pending now and at most one side has bytes left; those are compared with spaces by
  // raw value.
  if (sa.p != sa.e) return cmp_trailing_spaces(sa.p, sa.e - sa.p, true);
  return cmp_trailing_spaces(sb.p, sb.e - sb.p, false);
}
static size_t qv_strnxfrm_latin1_de(const CharSet* cs, uint8_t* d, size_t dl, const char* s,
                                    size_t sl) {
  // The key can end between the two weights of one byte when dl is reached; a shorter stream is
  // padded with 0x20.
  DeStream st{cs->sort_order, U(s), U(s) + sl};
  size_t i = 0;
  uint8_t w;
  while (i < dl && st.next(&w)) d[i++] = w;
  if (i < dl) memset(d + i, 0x20, dl - i);
  return dl;
}
static void qv_hash_sort_latin1_de(const CharSet* cs, const char* k, size_t len, uint64_t* n1,
                                   uint64_t* n2) {
  while (len && k[len - 1] == ' ') len--;
  // Hashes the same weight stream that the comparison uses, so spellings that compare equal also
  // hash equal.
  DeStream st{cs->sort_order, U(k), U(k) + len};
  uint8_t w;
  while (st.next(&w)) hash_fold(n1, n2, w);
}

// ---- handler tables -----------------------------------------------------------

#define QV_8BIT_NUMBER_OPS                                                          \
  qv_snprintf_8bit, qv_long10_to_str_8bit, qv_longlong10_to_str_8bit, qv_fill_8bit, \
      qv_strntol_8bit, qv_strntoul_8bit, qv_strntoll_8bit, qv_strntoull_8bit,       \
      qv_strntod_8bit, qv_strtoll10_8bit, qv_scan_8bit

// The initialisers are positional and must follow the field order of CharsetHandler; the macro
// supplies the last eleven. The null second entry is ismbchar, which marks a single-byte charset.
const CharsetHandler qv_charset_8bit_handler = {
    qv_cset_init_8bit, nullptr, qv_numchars_8bit, qv_charpos_8bit, qv_well_formed_len_8bit,
    qv_lengthsp_8bit, qv_numcells_8bit, qv_mb_wc_8bit, qv_wc_mb_8bit, qv_caseup_str_8bit,
    qv_casedn_str_8bit, qv_caseup_8bit, qv_casedn_8bit, QV_8BIT_NUMBER_OPS};
// No init operation: decoding uses to_uni like the table charsets, but encoding goes through
// latin1_rev, so from_uni is not needed.
const CharsetHandler qv_charset_latin1_handler = {
    nullptr, nullptr, qv_numchars_8bit, qv_charpos_8bit, qv_well_formed_len_8bit,
    qv_lengthsp_8bit, qv_numcells_8bit, qv_mb_wc_latin1, qv_wc_mb_latin1, qv_caseup_str_8bit,
    qv_casedn_str_8bit, qv_caseup_8bit, qv_casedn_8bit, QV_8BIT_NUMBER_OPS};
// Case mapping and stripping of trailing spaces do nothing here; the number operations are still
// the shared ones.
const CharsetHandler qv_charset_binary_handler = {
    nullptr, nullptr, qv_numchars_8bit, qv_charpos_8bit, qv_well_formed_len_8bit,
    qv_lengthsp_binary, qv_numcells_8bit, qv_mb_wc_bin, qv_wc_mb_bin, qv_case_str_bin,
    qv_case_str_bin, qv_case_bin, qv_case_bin, QV_8BIT_NUMBER_OPS};

// Comparison, keys, LIKE, search and hashing all read sort_order, which the init operation checks
// first; only strcasecmp uses to_upper.
const CollationHandler qv_collation_8bit_simple_ci_handler = {
    qv_coll_init_simple, qv_strnncoll_simple, qv_strnncollsp_simple, qv_strnxfrm_simple,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_8bit, qv_strcasecmp_8bit,
    qv_instr_simple, qv_hash_sort_simple, qv_propagate_simple};
const CollationHandler qv_collation_8bit_bin_handler = {
    qv_coll_init_8bit_bin, qv_strnncoll_8bit_bin, qv_strnncollsp_8bit_bin,
    qv_strnxfrm_8bit_bin, qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_bin,
    qv_strcasecmp_bin, qv_instr_bin, qv_hash_sort_bin, qv_propagate_simple};
// Differs from the 8bit_bin table in the padded comparison and the sort key, where spaces get no
// special treatment, and in having no init operation.
const CollationHandler qv_collation_binary_handler = {
    nullptr, qv_strnncoll_8bit_bin, qv_strnncollsp_binary, qv_strnxfrm_bin,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_bin, qv_strcasecmp_bin,
    qv_instr_bin, qv_hash_sort_bin, qv_propagate_simple};
// Comparison, sort keys and hashing use both weights of a byte. LIKE and search work byte by byte
// on the first weights alone, and strcasecmp on to_upper, so a one-byte and a two-byte spelling
// that compare equal do not match there.
const CollationHandler qv_collation_german2_ci_handler = {
    nullptr, qv_strnncoll_latin1_de, qv_strnncollsp_latin1_de, qv_strnxfrm_latin1_de,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_8bit, qv_strcasecmp_8bit,
    qv_instr_simple, qv_hash_sort_latin1_de, qv_propagate_complex};
