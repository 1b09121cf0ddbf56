// Generated data tables of the charsets (text/gen/cs_tables.cpp, made by
// scripts/gen_charset_tables.py). Private to text/.
#pragma once

#include <cstdint>

#include "text/charset.h"

// Tables of one single-byte charset, by charset name; the list ends with a
// null name. to_uni is null for charsets without a code page (utf8, binary).
struct SbCharsetTables {
  const char* name;
  const uint16_t* to_uni;
  const uint8_t* ctype;
  const uint8_t* to_lower;
  const uint8_t* to_upper;
};
struct SbSortOrder {
  const char* collation;
  const uint8_t* order;
};
extern const SbCharsetTables sb_charset_tables[];
extern const SbSortOrder sb_sort_orders[];
// Second weights of latin1_german2_ci (0: none); its first weights are the
// sort order of latin1_german1_ci.
extern const uint8_t latin1_de_weight2[256];

// East Asian width: a code point is wide when its page's byte, or without
// bytes the page default, is 1.
struct WidthPage {
  uint32_t wide;
  const uint8_t* bytes;
};
extern const WidthPage qv_width_pages[256];

const SbCharsetTables* find_sb_tables(const char* charset_name);
const uint8_t* find_sb_sort_order(const char* collate_name);
