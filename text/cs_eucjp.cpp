// EUC-JP: ujis and its vendor variant eucjpms. A character is one byte
// (ASCII), two bytes (a JIS X 0208 lead 0xA1-0xFE and a second byte
// 0xA1-0xFE, or 0x8E and a half-width katakana 0xA1-0xDF) or three (0x8F and
// a JIS X 0212 code). Leads 0xF5-0xFE hold the user-defined areas at
// U+E000-U+E757 in both sets. The two sets differ only in their maps.
// Everything is static and reentrant; nothing allocates or raises.
#include <algorithm>

#include "text/cs_cjk_tables.h"
#include "text/cs_ops.h"

// Own names: the unity build puts this file beside the other CJK sets.
namespace eucjp {
namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }
inline bool jis_byte(uint8_t b) { return in(b, 0xA1, 0xFE); }

constexpr uint8_t SS2 = 0x8E, SS3 = 0x8F;  // katakana and JIS X 0212 prefixes
constexpr uint8_t USER_LEAD = 0xF5;         // first lead of the user-defined rows
constexpr uint64_t USER2_BASE = 0xE000, USER3_BASE = 0xE3AC, USER_END = 0xE757;

enum JpSet { UJIS, EUCJPMS };

template <JpSet S>
struct Maps;
template <>
struct Maps<UJIS> {
  static const CjkMap& x0208() { return cjk_map_ujis_0208; }
  static const CjkMap& x0212() { return cjk_map_ujis_0212; }
};
template <>
struct Maps<EUCJPMS> {
  static const CjkMap& x0208() { return cjk_map_eucjpms_0208; }
  static const CjkMap& x0212() { return cjk_map_eucjpms_0212; }
};

// Code point of a JIS code given by its two high-bit bytes; 0 for none.
inline uint16_t jis_decode(const CjkMap& m, uint8_t a, uint8_t b) {
  int row = (a & 0x7F) - m.lead_lo, cell = (b & 0x7F) - m.trail_lo;
  if (row < 0 || row > m.lead_hi - m.lead_lo || cell < 0 || cell >= m.width) return 0;
  return m.dec[row * m.width + cell];
}

// The 7-bit JIS code of a code point; 0 for none.
uint16_t jis_encode(const CjkMap& m, uint64_t wc) {
  if (wc > 0xFFFF) return 0;
  const CjkRevRange* e = m.enc_ranges + m.enc_range_count;
  const CjkRevRange* r = std::upper_bound(
      m.enc_ranges, e, wc, [](uint64_t c, const CjkRevRange& x) { return c < x.from; });
  if (r == m.enc_ranges || wc > (--r)->to) return 0;
  return m.enc[r->off + wc - r->from];
}

uint32_t ismbchar(const CharSet*, const char* s, const char* e) {
  const uint8_t* p = U(s);
  ptrdiff_t n = U(e) - p;
  if (n < 2) return 0;
  if (jis_byte(p[0])) return jis_byte(p[1]) ? 2 : 0;
  if (p[0] == SS2) return in(p[1], 0xA1, 0xDF) ? 2 : 0;
  if (p[0] == SS3) return n >= 3 && jis_byte(p[1]) && jis_byte(p[2]) ? 3 : 0;
  return 0;
}

// The walk accepts 0x8E 0xA0 as ujis always did; a high byte at the very end
// is an error for ujis and a clean stop for eucjpms.
template <JpSet S>
size_t well_formed_len(const CharSet*, const char* s, const char* e, size_t n, int* error) {
  const uint8_t* p = U(s);
  const uint8_t* pe = U(e);
  *error = 0;
  for (; n && p < pe; n--) {
    if (*p < 0x80) {
      p++;
      continue;
    }
    if (pe - p < 2) {
      if (S == UJIS) *error = 1;
      break;
    }
    if (*p == SS2 && in(p[1], 0xA0, 0xDF)) {
      p += 2;
    } else if (*p == SS3) {
      if (pe - p < 3 || !jis_byte(p[1]) || !jis_byte(p[2])) {
        *error = 1;
        break;
      }
      p += 3;
    } else if (jis_byte(*p) && jis_byte(p[1])) {
      p += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return p - U(s);
}

// 0x8F: three bytes, two cells; 0x8E: two bytes, one cell; other high bytes:
// two bytes, two cells.
size_t numcells(const CharSet*, const char* s, const char* e) {
  size_t cells = 0;
  for (const uint8_t* p = U(s); p < U(e);) {
    if (*p == SS3) {
      p += 3;
      cells += 2;
    } else if (*p == SS2) {
      p += 2;
      cells += 1;
    } else if (*p >= 0x80) {
      p += 2;
      cells += 2;
    } else {
      p++;
      cells++;
    }
  }
  return cells;
}

template <JpSet S>
int mb_wc(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  const uint8_t* p = U(s);
  ptrdiff_t n = U(e) - p;
  if (n <= 0) return CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  if (n < 2) return cs_toosmall(2);
  if (jis_byte(p[0])) {
    if (!jis_byte(p[1])) return CS_ILSEQ;
    if (p[0] >= USER_LEAD) {
      *wc = USER2_BASE + 94 * (p[0] - USER_LEAD) + p[1] - 0xA1;
      return 2;
    }
    uint16_t cp = jis_decode(Maps<S>::x0208(), p[0], p[1]);
    if (!cp) return -2;
    *wc = cp;
    return 2;
  }
  if (p[0] == SS2) {
    if (!in(p[1], 0xA1, 0xDF)) return CS_ILSEQ;
    *wc = 0xFF61 + p[1] - 0xA1;
    return 2;
  }
  if (p[0] == SS3) {
    if (!jis_byte(p[1])) return CS_ILSEQ;
    if (n < 3) return cs_toosmall(3);
    if (!jis_byte(p[2])) return CS_ILSEQ;
    if (p[1] >= USER_LEAD) {
      *wc = USER3_BASE + 94 * (p[1] - USER_LEAD) + p[2] - 0xA1;
      return 3;
    }
    uint16_t cp = jis_decode(Maps<S>::x0212(), p[1], p[2]);
    if (!cp) return -3;
    *wc = cp;
    return 3;
  }
  return CS_ILSEQ;
}

template <JpSet S>
int wc_mb(const CharSet*, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  if (wc < 0x80) {
    *s = static_cast<char>(wc);
    return 1;
  }
  uint8_t b[3];
  int len = 0;
  if (uint16_t c = jis_encode(Maps<S>::x0208(), wc)) {
    b[0] = static_cast<uint8_t>(c >> 8 | 0x80), b[1] = static_cast<uint8_t>(c | 0x80), len = 2;
  } else if (S == UJIS && (wc == 0xA5 || wc == 0x203E)) {
    b[0] = SS2, b[1] = wc == 0xA5 ? 0x5C : 0x7E, len = 2;
  } else if (wc >= 0xFF61 && wc <= 0xFF9F) {
    b[0] = SS2, b[1] = static_cast<uint8_t>(wc - 0xFEC0), len = 2;
  } else if (uint16_t c = jis_encode(Maps<S>::x0212(), wc)) {
    b[0] = SS3, b[1] = static_cast<uint8_t>(c >> 8 | 0x80), b[2] = static_cast<uint8_t>(c | 0x80), len = 3;
  } else if (wc >= USER2_BASE && wc < USER3_BASE) {
    uint64_t k = wc - USER2_BASE;
    b[0] = static_cast<uint8_t>(USER_LEAD + k / 94), b[1] = static_cast<uint8_t>(0xA1 + k % 94), len = 2;
  } else if (wc >= USER3_BASE && wc <= USER_END) {
    uint64_t k = wc - USER3_BASE;
    b[0] = SS3, b[1] = static_cast<uint8_t>(USER_LEAD + k / 94), b[2] = static_cast<uint8_t>(0xA1 + k % 94);
    len = 3;
  } else {
    return CS_ILUNI;
  }
  if (e - s < len) return cs_toosmall(len);
  std::copy(b, b + len, s);
  return len;
}

#define EUCJP_NUMBER_OPS                                                               \
  qv_snprintf_8bit, qv_long10_to_str_8bit, qv_longlong10_to_str_8bit, qv_fill_8bit,   \
      qv_strntol_8bit, qv_strntoul_8bit, qv_strntoll_8bit, qv_strntoull_8bit,         \
      qv_strntod_8bit, qv_strtoll10_8bit, qv_scan_8bit

template <JpSet S>
constexpr CharsetHandler handler = {
    nullptr,        ismbchar,         qv_numchars_mb,   qv_charpos_mb, well_formed_len<S>,
    qv_lengthsp_8bit, numcells,       mb_wc<S>,         wc_mb<S>,      qv_caseup_str_mb,
    qv_casedn_str_mb, qv_caseup_mb,   qv_casedn_mb,     EUCJP_NUMBER_OPS};

}  // namespace
}  // namespace eucjp

const CharsetHandler qv_charset_ujis_handler = eucjp::handler<eucjp::UJIS>;
const CharsetHandler qv_charset_eucjpms_handler = eucjp::handler<eucjp::EUCJPMS>;
