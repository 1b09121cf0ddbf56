// Generated mapping and order tables of the East Asian charsets
// (text/gen/cjk_*.cpp, made by scripts/gen_cjk_tables.py). Private to text/.
// All tables are static and read-only.
#pragma once

#include <cstdint>

// One run of the Unicode-to-code index: enc[off + cp - from] is the code of
// code point cp in [from, to] (0: none).
struct CjkRevRange {
  uint16_t from;
  uint16_t to;
  uint32_t off;
};

// A double-byte mapping. dec[(lead - lead_lo) * width + trail - trail_lo] is
// the code point of a code (0: none); the caller checks the byte ranges. The
// encoder's codes are ready to write: below 0x100 one byte, else two bytes.
struct CjkMap {
  uint8_t lead_lo, lead_hi, trail_lo;
  uint16_t width;
  const uint16_t* dec;
  const CjkRevRange* enc_ranges;
  uint32_t enc_range_count;
  const uint16_t* enc;
};

extern const CjkMap cjk_map_big5, cjk_map_gbk, cjk_map_gb2312, cjk_map_euckr, cjk_map_sjis,
    cjk_map_cp932;
// EUC-JP: JIS X 0208 and JIS X 0212 keyed by their 7-bit codes (row + 0x20,
// cell + 0x20); the encoders give 7-bit codes, the lower code where a code
// point has two.
extern const CjkMap cjk_map_ujis_0208, cjk_map_ujis_0212, cjk_map_eucjpms_0208,
    cjk_map_eucjpms_0212;

// gbk_chinese_ci weights, indexed by (lead - 0x81) * 190 + trail - 0x40, less
// 1 when trail >= 0x80: a permutation of 0..23939.
extern const uint16_t gbk_order[23940];

// Big5 stroke groups: every code of [from, to] weighs `weight`; sorted by from.
struct Big5StrokeRange {
  uint16_t from;
  uint16_t to;
  uint16_t weight;
};
extern const Big5StrokeRange big5_stroke_ranges[];
extern const uint32_t big5_stroke_range_count;

// GB18030 two-byte area: entries 0-7937 second byte 0x40-0x7E at
// (lead - 0x81) * 63 + second - 0x40, then 7938 + (lead - 0x81) * 127 + second - 0x80.
extern const uint16_t gb18030_2b_uni[23940];
// Four-byte codes of the BMP: linear indexes l .. l + n - 1 are code points
// cp .. cp + n - 1. Sorted by l; together they cover l = 0..39419.
struct Gb4Range {
  uint32_t l;
  uint16_t cp;
  uint16_t n;
};
extern const Gb4Range gb18030_4b_ranges[];
extern const uint32_t gb18030_4b_range_count;
