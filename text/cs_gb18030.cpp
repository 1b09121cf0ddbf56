// GB18030: one-byte ASCII, the two-byte area, four-byte codes of the rest of
// the BMP (by table) and of the supplementary planes (linear), and the
// gb18030_chinese_ci collation. The BMP four-byte table and the Unicode-to-code
// table are expanded once by init from the generated runs; after that all is
// read-only. Nothing raises.
#include <algorithm>
#include <cstring>

#include "text/cs_cjk_tables.h"
#include "text/cs_ops.h"

namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }
inline bool second2(uint8_t b) { return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE); }
inline bool digit(uint8_t b) { return in(b, 0x30, 0x39); }

constexpr uint32_t FOUR_BMP = 39420;  // four-byte codes of the BMP, L = 0..39419
// Code points of the BMP four-byte codes by L, and codes by code point
// (U+0000-U+FFFE; 0 none). Written once by init_tables under the registry's
// init, read-only afterwards.
uint16_t four_uni[FOUR_BMP];
uint32_t uni_code[0xFFFF];
bool tables_ready;

inline uint32_t linear(const uint8_t* p, uint8_t base) {
  return (p[0] - base) * 12600u + (p[1] - 0x30) * 1260u + (p[2] - 0x81) * 10u + (p[3] - 0x30);
}
inline uint32_t four_code(uint32_t l, uint8_t base) {
  return static_cast<uint32_t>(base + l / 12600) << 24 | (0x30 + l % 12600 / 1260) << 16 |
         (0x81 + l % 1260 / 10) << 8 | (0x30 + l % 10);
}
inline uint32_t two_index(uint8_t lead, uint8_t second) {
  return second < 0x80 ? (lead - 0x81) * 63 + (second - 0x40)
                       : 7938 + (lead - 0x81) * 127 + (second - 0x80);
}

int init_tables(CharSet*, CsAllocFn) {
  if (tables_ready) return 0;
  for (uint32_t i = 0; i < gb18030_4b_range_count; i++) {
    const Gb4Range& r = gb18030_4b_ranges[i];
    for (uint32_t k = 0; k < r.n; k++) four_uni[r.l + k] = static_cast<uint16_t>(r.cp + k);
  }
  for (uint32_t c = 1; c < 0x80; c++) uni_code[c] = c;
  for (uint32_t lead = 0x81; lead <= 0xFE; lead++)
    for (uint32_t second = 0x40; second <= 0xFE; second++) {
      if (second == 0x7F) continue;
      uint16_t cp = gb18030_2b_uni[two_index(lead, second)];
      if (cp != 0xFFFF) uni_code[cp] = lead << 8 | second;
    }
  for (uint32_t l = 0; l < FOUR_BMP; l++)
    if (four_uni[l] != 0xFFFF) uni_code[four_uni[l]] = four_code(l, 0x81);
  tables_ready = true;
  return 0;
}

// Length of the character at p: 2 or 4 for a multi-byte one, else 0.
inline uint32_t mb_len(const uint8_t* p, const uint8_t* e) {
  if (e - p < 2 || !in(p[0], 0x81, 0xFE)) return 0;
  if (second2(p[1])) return 2;
  if (digit(p[1]) && e - p >= 4 && in(p[2], 0x81, 0xFE) && digit(p[3])) return 4;
  return 0;
}

uint32_t ismbchar_gb18030(const CharSet*, const char* s, const char* e) {
  return mb_len(U(s), U(e));
}

size_t well_formed_len_gb18030(const CharSet*, const char* s, const char* e, size_t n,
                               int* error) {
  const uint8_t* p = U(s);
  const uint8_t* pe = U(e);
  *error = 0;
  for (; n && p < pe; n--) {
    if (*p < 0x80) {
      p++;
    } else if (in(*p, 0x81, 0xFE) && pe - p >= 2 && digit(p[1]) && pe - p >= 4) {
      p += 4;  // the third and fourth bytes are not examined
    } else if (in(*p, 0x81, 0xFE) && pe - p >= 2 && second2(p[1])) {
      p += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return p - U(s);
}

int mb_wc_gb18030(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  const uint8_t* p = U(s);
  const uint8_t* pe = U(e);
  if (p >= pe) return CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  if (p[0] == 0x80 || p[0] == 0xFF) return -2;
  if (pe - p < 2) return cs_toosmall(2);
  if (digit(p[1])) {
    if (pe - p < 4 || !in(p[2], 0x81, 0xFE) || !digit(p[3])) return cs_toosmall(2);
    if (p[0] >= 0x90) {
      *wc = 0x10000 + linear(p, 0x90);
      return 4;
    }
    uint32_t l = linear(p, 0x81);
    if (l >= FOUR_BMP || !four_uni[l]) return -2;
    *wc = four_uni[l];
    return 4;
  }
  if (!second2(p[1])) return -2;
  uint16_t cp = gb18030_2b_uni[two_index(p[0], p[1])];
  if (!cp) return -2;
  *wc = cp;
  return 2;
}

// The four-byte codes of the supplementary planes end with lead 0xFE.
constexpr uint64_t MAX_LINEAR = 0x10000 + (0xFE - 0x90 + 1) * 12600ull - 1;

int wc_mb_gb18030(const CharSet*, uint64_t wc, char* s, char* e) {
  uint8_t* o = reinterpret_cast<uint8_t*>(s);
  if (s >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    o[0] = static_cast<uint8_t>(wc);
    return 1;
  }
  uint32_t code;
  if (wc < 0xFFFF) {
    code = uni_code[wc];
    if (!code) return CS_ILUNI;
  } else if (wc == 0xFFFF || wc > MAX_LINEAR) {
    return CS_ILUNI;
  } else {
    code = four_code(static_cast<uint32_t>(wc - 0x10000), 0x90);
  }
  if (code > 0xFFFF) {
    if (e - s < 4) return cs_toosmall(2);
    o[0] = code >> 24;
    o[1] = (code >> 16) & 0xFF;
    o[2] = (code >> 8) & 0xFF;
    o[3] = code & 0xFF;
    return 4;
  }
  if (e - s < 2) return cs_toosmall(2);
  o[0] = code >> 8;
  o[1] = code & 0xFF;
  return 2;
}

// ---- gb18030_chinese_ci -------------------------------------------------------------
// A byte below 0x80 weighs its sort_order entry and sorts before everything
// else. Multi-byte characters, and bytes from 0x80 that begin none, compare as
// byte strings, which is the order of their sort-key bytes (two-byte and
// four-byte codes differ in their second byte). Characters are taken against
// each text's own end, as the sort key takes them, so that key order and
// comparison agree.

inline uint32_t unit_len(const uint8_t* p, const uint8_t* e) {
  uint32_t l = mb_len(p, e);
  return l ? l : 1;
}

int cmp_walk(const CharSet* cs, const uint8_t*& a, const uint8_t* ae, const uint8_t*& b,
             const uint8_t* be) {
  const uint8_t* so = cs->sort_order;
  while (a < ae && b < be) {
    if (*a < 0x80 && *b < 0x80) {
      int wa = so[*a++], wb = so[*b++];
      if (wa != wb) return wa - wb;
      continue;
    }
    if (*a < 0x80 || *b < 0x80) return *a < 0x80 ? -1 : 1;
    uint32_t la = unit_len(a, ae), lb = unit_len(b, be);
    if (int r = memcmp(a, b, std::min(la, lb))) return r;
    if (la != lb) return la < lb ? -1 : 1;
    a += la;
    b += lb;
  }
  return 0;
}

int strnncoll_gb18030(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl,
                      bool prefix) {
  const uint8_t *pa = U(a), *pb = U(b);
  if (int r = cmp_walk(cs, pa, U(a) + al, pb, U(b) + bl)) return r;
  if (prefix && al >= bl) return 0;
  return al < bl ? -1 : al > bl ? 1 : 0;
}

int strnncollsp_gb18030(const CharSet* cs, const char* a, size_t al, const char* b,
                        size_t bl) {
  const uint8_t *pa = U(a), *pb = U(b);
  if (int r = cmp_walk(cs, pa, U(a) + al, pb, U(b) + bl)) return r;
  if (al > bl) return cmp_trailing_spaces(pa, U(a) + al - pa, true);
  return cmp_trailing_spaces(pb, U(b) + bl - pb, false);
}

// Stops at the end of the destination, so prefix keys may be shorter than the text.
size_t strnxfrm_gb18030(const CharSet* cs, uint8_t* d, size_t dl, const char* src,
                        size_t sl) {
  const uint8_t* s = U(src);
  const uint8_t* se = s + sl;
  uint8_t* o = d;
  uint8_t* oe = d + dl;
  while (s < se && o < oe) {
    if (*s < 0x80) {
      *o++ = cs->sort_order[*s++];
      continue;
    }
    uint32_t l = unit_len(s, se);
    size_t k = std::min<size_t>(l, oe - o);
    memcpy(o, s, k);
    o += k;
    s += l;
  }
  if (o < oe) memset(o, 0x20, oe - o);
  return dl;
}

// As the double-byte sets, with key length / 2 characters at most: the
// registry gives gb18030 max_bytes 4 so that conversions into it are sized
// for its four-byte characters, but the character budget of a key stays 2.
int like_range_gb18030(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                       char w_one, char w_many, size_t res_length, char* min_str,
                       char* max_str, size_t* min_length, size_t* max_length) {
  const uint8_t* p = U(ptr);
  const uint8_t* pe = p + ptr_length;
  char* min_org = min_str;
  char* min_end = min_str + res_length;
  auto fill_open = [&]() {
    *min_length = (cs->state & CS_BINSORT) ? static_cast<size_t>(min_str - min_org)
                                           : res_length;
    *max_length = res_length;
    memset(min_str, 0, min_end - min_str);
    memset(max_str, 0xFF, min_end - min_str);
    return 0;
  };
  auto copy = [&](size_t n) {
    memcpy(min_str, p, n);
    memcpy(max_str, p, n);
    min_str += n;
    max_str += n;
    p += n;
  };
  for (size_t chars = res_length / 2; p != pe && min_str != min_end && chars; chars--) {
    bool esc = *p == static_cast<uint8_t>(escape) && p + 1 != pe;
    if (esc) p++;
    if (uint32_t l = mb_len(p, pe)) {
      // A character that does not fit ends the key; an open range keeps every
      // text that could match.
      if (static_cast<size_t>(min_end - min_str) < l) return fill_open();
      copy(l);
      continue;
    }
    if (!esc && *p == static_cast<uint8_t>(w_one)) {
      p++;
      *min_str++ = '\0';
      *max_str++ = static_cast<char>(0xFF);
      continue;
    }
    if (!esc && *p == static_cast<uint8_t>(w_many)) return fill_open();
    copy(1);
  }
  *min_length = *max_length = min_str - min_org;
  memset(min_str, ' ', min_end - min_str);
  memset(max_str, ' ', min_end - min_str);
  return 0;
}

}  // namespace

const CharsetHandler qv_charset_gb18030_handler = {
    init_tables, ismbchar_gb18030, qv_numchars_mb, qv_charpos_mb, well_formed_len_gb18030,
    qv_lengthsp_8bit, qv_numcells_8bit, mb_wc_gb18030, wc_mb_gb18030, qv_caseup_str_mb,
    qv_casedn_str_mb, qv_caseup_mb, qv_casedn_mb, qv_snprintf_8bit, qv_long10_to_str_8bit,
    qv_longlong10_to_str_8bit, qv_fill_8bit, qv_strntol_8bit, qv_strntoul_8bit,
    qv_strntoll_8bit, qv_strntoull_8bit, qv_strntod_8bit, qv_strtoll10_8bit, qv_scan_8bit};

const CollationHandler qv_collation_gb18030_ci_handler = {
    nullptr, strnncoll_gb18030, strnncollsp_gb18030, strnxfrm_gb18030, qv_strnxfrmlen_simple,
    like_range_gb18030, qv_wildcmp_mb, qv_strcasecmp_mb, qv_instr_mb, qv_hash_sort_simple,
    qv_propagate_simple};
