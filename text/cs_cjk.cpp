// The double-byte East Asian charsets big5, gbk, gb2312, euckr, sjis and cp932:
// byte classes, decoding and encoding through the generated maps, and the own
// _ci collations of big5, gbk, sjis and cp932 (gb2312 and euckr use the
// table-driven ones). Characters are one byte below 0x80 (and, in sjis and
// cp932, the half-width katakana 0xA1-0xDF) or a lead and a trail byte.
// Everything is static and reentrant; nothing allocates or raises.
#include <algorithm>
#include <array>
#include <cstring>

#include "text/cs_cjk_tables.h"
#include "text/cs_ops.h"
#include "text/cs_tables.h"

namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Both ends are inclusive, as mb_wc tests them. The lists built from it say which two-byte codes
// may be looked up at all, a narrower test than the lead and trail classes.
struct Range {
  uint16_t lo, hi;
};

enum Set { BIG5, GBK, GB2312, EUCKR, SJIS, CP932 };

// Byte classes and map of one charset.
template <Set S>
struct T;

template <>
struct T<BIG5> {
  static bool lead(uint8_t b) { return in(b, 0xA1, 0xF9); }
  static bool trail(uint8_t b) { return in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE); }
  // Codes in the gap pass the byte classes but have no character. 0xC8A1 has a valid lead and
  // trail, so well_formed_len accepts it, while mb_wc finds it in neither range and returns -2.
  static constexpr Range ranges[] = {{0xA140, 0xC7FC}, {0xC940, 0xF9DC}};
  static const CjkMap& map() { return cjk_map_big5; }
};
template <>
struct T<GBK> {
  static bool lead(uint8_t b) { return in(b, 0x81, 0xFE); }
  static bool trail(uint8_t b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE); }
  static constexpr Range ranges[] = {{0x8140, 0xFE4F}};
  static const CjkMap& map() { return cjk_map_gbk; }
};
template <>
struct T<GB2312> {
  static bool lead(uint8_t b) { return in(b, 0xA1, 0xF7); }
  static bool trail(uint8_t b) { return in(b, 0xA1, 0xFE); }
  // Keyed by the 7-bit code.
  static constexpr Range ranges[] = {{0x2121, 0x2658}, {0x2721, 0x296F}, {0x3021, 0x777E}};
  static const CjkMap& map() { return cjk_map_gb2312; }
};
template <>
struct T<EUCKR> {
  static bool lead(uint8_t b) { return in(b, 0xA1, 0xFE); }
  static bool trail(uint8_t b) { return in(b, 0xA1, 0xFE); }
  static constexpr Range ranges[] = {{0x8141, 0xC8FE}, {0xCAA1, 0xFDFE}};
  static const CjkMap& map() { return cjk_map_euckr; }
};
template <>
struct T<SJIS> {
  // The gap between the two lead ranges leaves 0xA1-0xDF to the one-byte katakana, so a byte can't
  // be both a katakana and a lead.
  static bool lead(uint8_t b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); }
  static bool trail(uint8_t b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC); }
  static constexpr Range ranges[] = {{0x8140, 0x84BE}, {0x889F, 0x9FFC}, {0xE040, 0xEAA4}};
  static const CjkMap& map() { return cjk_map_sjis; }
};
// Inherits the byte classes of sjis and hides its ranges and map. T<CP932>::ranges and
// T<CP932>::map() therefore pick the wider set, while dbc splits texts the same way for both
// charsets.
template <>
struct T<CP932> : T<SJIS> {
  static constexpr Range ranges[] = {{0x8140, 0x84BE}, {0x8740, 0x879C}, {0x889F, 0x9FFC},
                                     {0xE040, 0xEAA4}, {0xED40, 0xEEFC}, {0xF040, 0xF9FC},
                                     {0xFA40, 0xFC4B}};
  static const CjkMap& map() { return cjk_map_cp932; }
};

constexpr bool has_kana(Set s) { return s == SJIS || s == CP932; }

// The length is tested first, so p[1] is not read when a lead byte is the last byte of the text.
// Such a cut character is not double-byte here, and the callers then handle it as a single byte or
// as an error.
template <Set S>
inline bool dbc(const uint8_t* p, const uint8_t* e) {
  return e - p >= 2 && T<S>::lead(p[0]) && T<S>::trail(p[1]);
}

// Returns 0, not 1, for a one-byte character as well as for a malformed or cut one, so the result
// alone does not tell these apart.
template <Set S>
uint32_t ismbchar(const CharSet*, const char* s, const char* e) {
  return dbc<S>(U(s), U(e)) ? 2 : 0;
}

// Returns the bytes taken by at most n characters and stops before the first malformed one. For
// gbk, 61 81 40 FF with n = 5 gives 3 and *error = 1; with n = 2 it gives 3 and *error = 0,
// because the bad byte is not reached. A lead byte cut off by the end counts as malformed.
template <Set S>
size_t well_formed_len(const CharSet*, const char* s, const char* e, size_t n, int* error) {
  const uint8_t* p = U(s);
  const uint8_t* pe = U(e);
  *error = 0;
  for (; n && p < pe; n--) {
    if (*p < 0x80 || (has_kana(S) && in(*p, 0xA1, 0xDF))) {
      p++;
    } else if (dbc<S>(p, pe)) {
      p += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return p - U(s);
}

template <Set S>
int mb_wc(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  const uint8_t* p = U(s);
  if (p >= U(e)) return CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  // Maps the katakana block by offset without the map: 0xB1 becomes 0xFF61 + 0x10 = 0xFF71. It
  // must come before the length test below, or a katakana at the end of the text would be reported
  // as too short.
  if (has_kana(S) && in(p[0], 0xA1, 0xDF)) {
    *wc = 0xFF61 + p[0] - 0xA1;
    return 1;
  }
  if (U(e) - p < 2) return cs_toosmall(2);
  uint16_t code = static_cast<uint16_t>(p[0] << 8 | p[1]);
  // The gb2312 ranges and map use codes with both high bits cleared: the bytes B0 A1 become
  // 0x3021, the start of the third range.
  if (S == GB2312) code &= 0x7F7F;  // the trail byte is not tested
  *wc = 0;
  const CjkMap& m = T<S>::map();
  uint8_t lead = code >> 8, trail = code & 0xFF;
  bool mapped = false;
  for (const Range& r : T<S>::ranges) mapped |= code >= r.lo && code <= r.hi;
  // A trail byte outside the map's columns would make the index below land in another lead byte's
  // row, so it is refused first. -2 means that two bytes were read but stand for no character.
  if (!mapped || trail < m.trail_lo || trail >= m.trail_lo + m.width) return -2;
  // The map is a flat array with one row of m.width cells for each lead byte, and a cell of 0
  // marks a code without a character. Cells are read as 16 bits, so decoding gives nothing above
  // U+FFFF.
  uint16_t cp = m.dec[(lead - m.lead_lo) * m.width + trail - m.trail_lo];
  if (!cp) return -2;
  *wc = cp;
  return 2;
}

// Returns the charset code for wc, or 0 if it has none. The ranges must be sorted by `from` and
// must not overlap, since just one candidate is examined.
uint16_t encode(const CjkMap& m, uint64_t wc) {
  if (wc > 0xFFFF) return 0;
  const CjkRevRange* e = m.enc_ranges + m.enc_range_count;
  const CjkRevRange* r = std::upper_bound(
      m.enc_ranges, e, wc, [](uint64_t c, const CjkRevRange& x) { return c < x.from; });
  // upper_bound yields the first range that starts after wc, so the candidate is the one before
  // it. If it yields the very first range, wc lies below them all, and the short circuit keeps r
  // from stepping before the array.
  if (r == m.enc_ranges || wc > (--r)->to) return 0;
  return m.enc[r->off + wc - r->from];
}

template <Set S>
int wc_mb(const CharSet*, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  // For sjis U+005C is not copied as a byte but looked up in the map like a non-ASCII character.
  // All other code points below 0x80 skip the lookup.
  if (wc < 0x80 && !(S == SJIS && wc == 0x5C)) {
    *s = static_cast<char>(wc);
    return 1;
  }
  uint16_t code = encode(T<S>::map(), wc);
  if (!code) return CS_ILUNI;
  // The map can also give one-byte codes. They are written before the space test, so one free byte
  // is enough for them.
  if (code < 0x100) {
    *s = static_cast<char>(code);
    return 1;
  }
  if (e - s < 2) return cs_toosmall(2);
  s[0] = static_cast<char>(code >> 8);
  s[1] = static_cast<char>(code & 0xFF);
  return 2;
}

// A byte 0x80-0xA0 or 0xE0-0xFF takes two cells and two bytes.
size_t numcells_sjis(const CharSet*, const char* s, const char* e) {
  size_t cells = 0;
  // The trail byte is not examined. A wide byte at the very end moves p one past the end, so the
  // loop must test with < and not with !=.
  for (const uint8_t* p = U(s); p < U(e);) {
    bool wide = in(*p, 0x80, 0xA0) || *p >= 0xE0;
    cells += wide ? 2 : 1;
    p += wide ? 2 : 1;
  }
  return cells;
}

// ---- own _ci collations of big5, gbk, sjis and cp932 --------------------------

uint16_t big5_stroke_weight(uint16_t code) {
  // Finds the stroke range holding the code by the same search as encode. All codes of a range
  // share one weight; a code outside every range is its own weight.
  const Big5StrokeRange* e = big5_stroke_ranges + big5_stroke_range_count;
  const Big5StrokeRange* r = std::upper_bound(
      big5_stroke_ranges, e, code, [](uint16_t c, const Big5StrokeRange& x) { return c < x.from; });
  if (r == big5_stroke_ranges || code > (--r)->to) return code;
  return r->weight;
}
inline uint16_t gbk_weight(const uint8_t* p) {
  // Each lead byte has 190 trail positions: 63 for 0x40-0x7E and 127 for 0x80-0xFE. The unused
  // 0x7F is closed up by subtracting 1 above it, so 0x817E has index 62, 0x8180 has 63 and 0x8240
  // has 190. Only a pair accepted by dbc<GBK> may be passed.
  size_t idx = (p[0] - 0x81) * 190 + p[1] - 0x40 - (p[1] >= 0x80 ? 1 : 0);
  return static_cast<uint16_t>(0x8100 + gbk_order[idx]);
}
// The weight is at most 0xFFFF, so the difference of two weights fits an int and its sign is the
// order.
template <Set S>
inline int dbc_weight(const uint8_t* p) {
  int code = p[0] << 8 | p[1];
  return S == GBK ? gbk_weight(p) : code;
}

// Compares a and b over the common length; `*stop` receives the bytes used.
template <Set S>
int cmp_common(const CharSet* cs, const uint8_t* a, const uint8_t* b, size_t n) {
  const uint8_t* so = cs->sort_order;
  const uint8_t* ae = a + n;
  const uint8_t* be = b + n;
  while (a < ae) {
    if (dbc<S>(a, ae) && dbc<S>(b, be)) {
      if (a[0] != b[0] || a[1] != b[1]) return dbc_weight<S>(a) - dbc_weight<S>(b);
      a += 2;
      b += 2;
    } else {
      int wa = so[*a++], wb = so[*b++];
      if (wa != wb) return wa - wb;
    }
  }
  return 0;
}

// sjis and cp932 walk both texts with their own ends; *ra/*rb receive the rests.
template <Set S>
int cmp_walk(const CharSet* cs, const uint8_t*& a, const uint8_t* ae, const uint8_t*& b,
             const uint8_t* be) {
  const uint8_t* so = cs->sort_order;
  while (a < ae && b < be) {
    if (dbc<S>(a, ae) && dbc<S>(b, be)) {
      int ca = a[0] << 8 | a[1], cb = b[0] << 8 | b[1];
      if (ca != cb) return ca - cb;
      a += 2;
      b += 2;
    } else {
      int wa = so[*a++], wb = so[*b++];
      if (wa != wb) return wa - wb;
    }
  }
  return 0;
}

// Compares instead of subtracting, since the difference of two size_t values would wrap around.
inline int len_diff(size_t al, size_t bl) { return al < bl ? -1 : al > bl ? 1 : 0; }

template <Set S>
int strnncoll(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl,
              bool prefix) {
  if (S == BIG5 || S == GBK) {
    if (int r = cmp_common<S>(cs, U(a), U(b), std::min(al, bl))) return r;
  } else {
    const uint8_t *pa = U(a), *pb = U(b);
    if (int r = cmp_walk<S>(cs, pa, U(a) + al, pb, U(b) + bl)) return r;
  }
  // With prefix set, a longer `a` that begins with `b` counts as equal; a shorter `a` still sorts
  // before `b`.
  if (prefix && al > bl) return 0;
  return len_diff(al, bl);
}

template <Set S>
int strnncollsp(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl) {
  // cmp_common leaves its arguments unmoved, so for big5 and gbk the rests are set in advance to
  // the end of the common length. The other branch restarts both pointers and lets cmp_walk
  // advance them.
  const uint8_t *pa = U(a) + std::min(al, bl), *pb = U(b) + std::min(al, bl);
  if (S == BIG5 || S == GBK) {
    if (int r = cmp_common<S>(cs, U(a), U(b), std::min(al, bl))) return r;
  } else {
    pa = U(a);
    pb = U(b);
    if (int r = cmp_walk<S>(cs, pa, U(a) + al, pb, U(b) + bl)) return r;
  }
  if (al == bl) return 0;
  // One text is used up here, so only the rest of the longer one can decide. If that rest is all
  // spaces the texts are equal, as with "ab" and "ab  ".
  bool a_longer = al > bl;
  const uint8_t* rest = a_longer ? pa : pb;
  const uint8_t* end = a_longer ? U(a) + al : U(b) + bl;
  if (S != CP932) return cmp_trailing_spaces(rest, end - rest, a_longer);
  for (; rest < end; rest++) {
    if (*rest == ' ') continue;
    int d = *rest - 0x20;
    return a_longer ? d : ~d;
  }
  return 0;
}

// Sort keys stop at the end of the destination: a prefix key of a shorter
// destination is the prefix of the full key.
template <Set S>
size_t strnxfrm(const CharSet* cs, uint8_t* d, size_t dl, const char* src, size_t sl) {
  const uint8_t* s = U(src);
  const uint8_t* se = s + sl;
  uint8_t* o = d;
  uint8_t* oe = d + dl;
  while (s < se && o < oe) {
    if (dbc<S>(s, se)) {
      int w = S == BIG5 ? big5_stroke_weight(static_cast<uint16_t>(s[0] << 8 | s[1]))
                        : dbc_weight<S>(s);
      *o++ = static_cast<uint8_t>(w >> 8);
      // With an odd number of free bytes the last character leaves only the high byte of its
      // weight, which keeps the cut key a prefix of the full one.
      if (o < oe) *o++ = static_cast<uint8_t>(w & 0xFF);
      s += 2;
    } else {
      *o++ = cs->sort_order[*s++];
    }
  }
  // The fill equals the weight of a space in the order tables, so "ab" and "ab " get the same key.
  // The key always fills the whole destination, and dl is returned whatever the source length.
  if (o < oe) memset(o, 0x20, oe - o);
  return dl;
}

// Builds the smallest and largest strings that can match a LIKE pattern, for use as the bounds of
// a range. Both outputs need res_length bytes and are written in step, so min_str alone serves to
// check the space in both.
template <Set S>
int like_range(const CharSet* cs, const char* ptr, size_t ptr_length, char escape, char w_one,
               char w_many, size_t res_length, char* min_str, char* max_str,
               size_t* min_length, size_t* max_length) {
  const uint8_t* p = U(ptr);
  const uint8_t* pe = p + ptr_length;
  char* min_org = min_str;
  char* min_end = min_str + res_length;
  // Limits the pattern characters to what fits at the largest size: 10 bytes at 2 bytes each allow
  // 5 characters. A max_bytes of 0 is taken as 1 to avoid dividing by zero.
  size_t chars = res_length / (cs->max_bytes ? cs->max_bytes : 1);
  auto put = [&](uint8_t b) {
    if (min_str == min_end) return;
    *min_str++ = *max_str++ = static_cast<char>(b);
  };
  // For cp932 only the space in bytes ends the loop; its `chars` may wrap below zero, which is
  // defined for size_t and not looked at.
  for (; p != pe && min_str != min_end && (S == CP932 || chars); chars--) {
    // Must come before the tests for escape and wildcards, because a trail byte can have the value
    // of one of them. In big5 A1 5F the second byte is '_' and would otherwise be read as a
    // wildcard.
    if (dbc<S>(p, pe)) {
      put(*p++);
      put(*p++);
      continue;
    }
    // An escape as the last byte of the pattern has nothing to escape and falls through to the
    // tests below.
    if (*p == static_cast<uint8_t>(escape) && p + 1 != pe) {
      p++;
      if (dbc<S>(p, pe)) put(*p++);
      put(*p++);
      continue;
    }
    if (*p == static_cast<uint8_t>(w_one)) {
      p++;
      *min_str++ = '\0';
      *max_str++ = static_cast<char>(0xFF);
      continue;
    }
    // The rest of the pattern is ignored from here on. "ab%" with a res_length of 6 gives 61 62 00
    // 00 00 00 and 61 62 FF FF FF FF; *min_length is 2 for cp932 or a binary collation, else 6.
    if (*p == static_cast<uint8_t>(w_many)) {
      size_t written = min_str - min_org;
      *min_length = (S == CP932 || (cs->state & CS_BINSORT)) ? written : res_length;
      *max_length = res_length;
      memset(min_str, 0, min_end - min_str);
      memset(max_str, 0xFF, min_end - min_str);
      return 0;
    }
    put(*p++);
  }
  *min_length = *max_length = min_str - min_org;
  // Without a many-wildcard both strings are padded with spaces to the full size, but the lengths
  // count only the bytes written.
  memset(min_str, ' ', min_end - min_str);
  memset(max_str, ' ', min_end - min_str);
  return 0;
}

// ---- tables of classes, case and order ---------------------------------------------

using Tab257 = std::array<uint8_t, 257>;
using Tab256 = std::array<uint8_t, 256>;

// Entry b + 1 holds the class of byte b, and entry 0 stays 0, which leaves a slot for an index of
// -1 such as EOF. The bytes lo to hi all get cls; the others from 0x80 up stay without a class.
constexpr Tab257 make_ctype(uint8_t lo, uint8_t hi, uint8_t cls) {
  Tab257 t{};
  for (int b = 0; b < 128; b++) {
    uint8_t v = 0;
    if (b < 32 || b == 127) v = CT_CNTRL;
    if ((b >= 9 && b <= 13) || b == 32) v |= CT_SPACE;
    if (b == 32) v |= CT_BLANK;
    if (b >= '0' && b <= '9') v = CT_DIGIT | CT_XDIGIT;
    if (b >= 'A' && b <= 'Z') v = CT_UPPER;
    if (b >= 'a' && b <= 'z') v = CT_LOWER;
    if ((b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) v |= CT_XDIGIT;
    // Must stay the last test, as it takes whatever printable ASCII has no class yet.
    if (b > 32 && b < 127 && !v) v = CT_PUNCT;
    t[b + 1] = v;
  }
  for (int b = lo; b <= hi; b++) t[b + 1] = cls;
  return t;
}
constexpr Tab256 make_case(bool up) {
  Tab256 t{};
  for (int b = 0; b < 256; b++) t[b] = static_cast<uint8_t>(b);
  for (int b = 'a'; b <= 'z'; b++) {
    if (up) t[b] = static_cast<uint8_t>(b - 32);
    else t[b - 32] = static_cast<uint8_t>(b);
  }
  return t;
}
// gb: the brackets, backslash and tilde reorder; big5 also moves the grave accent.
constexpr Tab256 make_order(bool gb, bool big5) {
  // Starting from the upper-case table makes the order ignore ASCII case: 'a' and 'A' both weigh
  // 0x41.
  Tab256 t = make_case(true);
  if (gb || big5) {
    // These weights order the three as ']', '[', '\'. The tilde gets the weight of 'Y', and in
    // big5 the grave accent that of 'E', so each compares equal to that letter.
    t[0x5B] = 0x5C;
    t[0x5C] = 0x5D;
    t[0x5D] = 0x5B;
    t[0x7E] = 0x59;
  }
  if (big5) t[0x60] = 0x45;
  return t;
}

constexpr Tab257 ctype_big5 = make_ctype(0xA1, 0xF9, CT_UPPER | CT_LOWER);
constexpr Tab257 ctype_gb = make_ctype(0xA1, 0xFE, CT_UPPER | CT_LOWER);
constexpr Tab257 ctype_sjis = make_ctype(0x80, 0xFC, CT_PUNCT);
constexpr Tab257 ctype_euckr = make_ctype(0x80, 0xFE, CT_PUNCT);
constexpr Tab257 make_ctype_eucjp() {
  Tab257 t = make_ctype(0xA1, 0xFE, CT_PUNCT);
  // The two single-shift bytes of EUC-JP lie below the lead range and need their class set
  // separately.
  t[0x8E + 1] = t[0x8F + 1] = CT_PUNCT;
  return t;
}
constexpr Tab257 ctype_eucjp = make_ctype_eucjp();
constexpr Tab256 to_upper_ascii = make_case(true);
constexpr Tab256 to_lower_ascii = make_case(false);
constexpr Tab256 order_plain = make_order(false, false);
constexpr Tab256 order_gb = make_order(true, false);
constexpr Tab256 order_big5 = make_order(false, true);

// Expands to consecutive initializers of CharsetHandler, so the order must match the order of its
// members.
#define CJK_NUMBER_OPS                                                                    \
  qv_snprintf_8bit, qv_long10_to_str_8bit, qv_longlong10_to_str_8bit, qv_fill_8bit,      \
      qv_strntol_8bit, qv_strntoul_8bit, qv_strntoll_8bit, qv_strntoull_8bit,            \
      qv_strntod_8bit, qv_strtoll10_8bit, qv_scan_8bit

template <Set S>
constexpr CharsetHandler charset_handler = {
    nullptr, ismbchar<S>, qv_numchars_mb, qv_charpos_mb, well_formed_len<S>,
    qv_lengthsp_8bit, has_kana(S) ? numcells_sjis : qv_numcells_8bit, mb_wc<S>, wc_mb<S>,
    qv_caseup_str_mb, qv_casedn_str_mb, qv_caseup_mb, qv_casedn_mb, CJK_NUMBER_OPS};

template <Set S>
constexpr CollationHandler collation_handler = {
    nullptr, strnncoll<S>, strnncollsp<S>, strnxfrm<S>, qv_strnxfrmlen_simple,
    like_range<S>, qv_wildcmp_mb, qv_strcasecmp_mb, qv_instr_mb, qv_hash_sort_simple,
    qv_propagate_simple};

constexpr CollationHandler collation_simple_mb = {
    nullptr, qv_strnncoll_simple, qv_strnncollsp_simple, qv_strnxfrm_simple,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_mb, qv_strcasecmp_mb,
    qv_instr_mb, qv_hash_sort_simple, qv_propagate_simple};

struct CjkDef {
  const char* name;
  const CharsetHandler* cset;
  const CollationHandler* ci;  // the _ci collation
  const uint8_t* ctype;
  const uint8_t* order;
};
// Names must be unique, since the first match wins. The last three rows take their charset
// handlers from elsewhere and only share the class and order tables built here.
constexpr CjkDef cjk_defs[] = {
    {"big5", &charset_handler<BIG5>, &collation_handler<BIG5>, ctype_big5.data(),
     order_big5.data()},
    {"gbk", &charset_handler<GBK>, &collation_handler<GBK>, ctype_gb.data(), order_gb.data()},
    {"gb2312", &charset_handler<GB2312>, &collation_simple_mb, ctype_gb.data(),
     order_gb.data()},
    {"euckr", &charset_handler<EUCKR>, &collation_simple_mb, ctype_euckr.data(),
     order_plain.data()},
    {"sjis", &charset_handler<SJIS>, &collation_handler<SJIS>, ctype_sjis.data(),
     order_plain.data()},
    {"cp932", &charset_handler<CP932>, &collation_handler<CP932>, ctype_sjis.data(),
     order_plain.data()},
    {"gb18030", &qv_charset_gb18030_handler, &qv_collation_gb18030_ci_handler,
     ctype_gb.data(), order_gb.data()},
    {"ujis", &qv_charset_ujis_handler, &collation_simple_mb, ctype_eucjp.data(),
     order_plain.data()},
    {"eucjpms", &qv_charset_eucjpms_handler, &collation_simple_mb, ctype_eucjp.data(),
     order_plain.data()},
};

}  // namespace

// Fills in the handlers and tables for the charset named in cs. charset_name and state must be set
// before the call, as both are read here. Returns false and leaves cs unchanged if the name is not
// in cjk_defs. The stored pointers refer to static tables, so cs owns nothing.
bool fill_cjk_record(CharSet* cs) {
  for (const CjkDef& d : cjk_defs) {
    if (strcmp(d.name, cs->charset_name) != 0) continue;
    bool bin = cs->state & CS_BINSORT;
    cs->cset = d.cset;
    cs->coll = bin ? &qv_collation_mb_bin_handler : d.ci;
    cs->ctype = d.ctype;
    cs->to_upper = to_upper_ascii.data();
    cs->to_lower = to_lower_ascii.data();
    // A binary collation has no order table, so code that reads sort_order, such as cmp_common and
    // strnxfrm above, must not be run on such a record.
    cs->sort_order = bin ? nullptr : d.order;
    cs->escape_with_backslash_is_dangerous = strcmp(d.name, "cp932") == 0;
    return true;
  }
  return false;
}
