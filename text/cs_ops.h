// Operations shared between the handler tables of text/: the single-byte,
// number and generic multi-byte families. Private to text/; other folders go
// through the handler tables of charset.h.
#pragma once

#include "text/charset.h"

// Single-byte family.
size_t qv_numchars_8bit(const CharSet*, const char* s, const char* e);
size_t qv_charpos_8bit(const CharSet*, const char* s, const char* e, size_t n);
size_t qv_well_formed_len_8bit(const CharSet*, const char* s, const char* e, size_t n,
                               int* error);
size_t qv_lengthsp_8bit(const CharSet*, const char* s, size_t len);
size_t qv_numcells_8bit(const CharSet*, const char* s, const char* e);
size_t qv_caseup_str_8bit(const CharSet* cs, char* s);
size_t qv_casedn_str_8bit(const CharSet* cs, char* s);
size_t qv_caseup_8bit(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
size_t qv_casedn_8bit(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
size_t qv_snprintf_8bit(const CharSet*, char* to, size_t n, const char* fmt, ...);
size_t qv_long10_to_str_8bit(const CharSet*, char* to, size_t n, int radix, long val);
size_t qv_longlong10_to_str_8bit(const CharSet*, char* to, size_t n, int radix, long long val);
void qv_fill_8bit(const CharSet*, char* to, size_t len, int fill);
int32_t qv_strntol_8bit(const CharSet*, const char* s, size_t len, int base, char** end,
                        int* err);
uint32_t qv_strntoul_8bit(const CharSet*, const char* s, size_t len, int base, char** end,
                          int* err);
int64_t qv_strntoll_8bit(const CharSet*, const char* s, size_t len, int base, char** end,
                         int* err);
uint64_t qv_strntoull_8bit(const CharSet*, const char* s, size_t len, int base, char** end,
                           int* err);
double qv_strntod_8bit(const CharSet*, char* s, size_t len, char** end, int* err);
int64_t qv_strtoll10_8bit(const CharSet*, const char* s, char** end, int* err);
size_t qv_scan_8bit(const CharSet* cs, const char* s, const char* e, int kind);

// Table-driven collation through sort_order, byte by byte.
int qv_strnncoll_simple(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl,
                        bool prefix);
int qv_strnncollsp_simple(const CharSet* cs, const char* a, size_t al, const char* b,
                          size_t bl);
size_t qv_strnxfrm_simple(const CharSet* cs, uint8_t* d, size_t dl, const char* s, size_t sl);
void qv_hash_sort_simple(const CharSet* cs, const char* k, size_t len, uint64_t* n1,
                         uint64_t* n2);
size_t qv_strnxfrmlen_simple(const CharSet* cs, size_t len);
int qv_like_range_simple(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                         char w_one, char w_many, size_t res_length, char* min_str,
                         char* max_str, size_t* min_length, size_t* max_length);
int qv_wildcmp_8bit(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                    const char* wild_end, int escape, int w_one, int w_many);
// LIKE over bytes as they are.
int qv_wildcmp_bin(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                   const char* wild_end, int escape, int w_one, int w_many);
int qv_strcasecmp_8bit(const CharSet* cs, const char* a, const char* b);
uint32_t qv_instr_simple(const CharSet* cs, const char* b, size_t b_length, const char* s,
                         size_t s_length, MatchInfo* match, uint32_t nmatch);
int qv_propagate_simple(const CharSet*, const char*, size_t);
int qv_propagate_complex(const CharSet*, const char*, size_t);
// The space rule of strnncollsp over the rest of the longer text: rest
// belongs to a when a_longer. 0 when only spaces remain.
int cmp_trailing_spaces(const uint8_t* rest, size_t len, bool a_longer);
// One step of the collation hash.
inline void hash_fold(uint64_t* nr1, uint64_t* nr2, uint64_t w) {
  *nr1 ^= (((*nr1 & 63) + *nr2) * w) + (*nr1 << 8);
  *nr2 += 3;
}

// Generic multi-byte family.
size_t qv_numchars_mb(const CharSet* cs, const char* s, const char* e);
size_t qv_charpos_mb(const CharSet* cs, const char* s, const char* e, size_t n);
size_t qv_well_formed_len_mb(const CharSet* cs, const char* s, const char* e, size_t n,
                             int* error);
size_t qv_numcells_mb(const CharSet* cs, const char* s, const char* e);
int qv_like_range_mb(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                     char w_one, char w_many, size_t res_length, char* min_str,
                     char* max_str, size_t* min_length, size_t* max_length);
uint32_t qv_instr_mb(const CharSet* cs, const char* b, size_t b_length, const char* s,
                     size_t s_length, MatchInfo* match, uint32_t nmatch);
// Case mapping of the single-byte characters through to_upper/to_lower;
// multi-byte characters (by ismbchar) stay as they are. In place: the sized
// forms need dst == src and return srclen.
size_t qv_caseup_str_mb(const CharSet* cs, char* s);
size_t qv_casedn_str_mb(const CharSet* cs, char* s);
size_t qv_caseup_mb(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
size_t qv_casedn_mb(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
// Equality of NUL-terminated texts with single bytes compared through
// to_upper and multi-byte characters byte for byte: 0 equal, else non-zero
// (no order).
int qv_strcasecmp_mb(const CharSet* cs, const char* a, const char* b);
// LIKE by characters: multi-byte characters match the same bytes, single bytes
// match through sort_order.
int qv_wildcmp_mb(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                  const char* wild_end, int escape, int w_one, int w_many);
// Display width of a code point: 2 wide, 1 narrow.
int uni_cells(uint64_t wc);

extern const CharsetHandler qv_charset_8bit_handler;
extern const CharsetHandler qv_charset_latin1_handler;
extern const CharsetHandler qv_charset_binary_handler;
extern const CharsetHandler qv_charset_utf8_handler;
extern const CollationHandler qv_collation_8bit_simple_ci_handler;
extern const CollationHandler qv_collation_8bit_bin_handler;
extern const CollationHandler qv_collation_binary_handler;
extern const CollationHandler qv_collation_german2_ci_handler;
extern const CollationHandler qv_collation_mb_bin_handler;
extern const CollationHandler qv_collation_utf8_general_ci_handler;
extern const CharsetHandler qv_charset_gb18030_handler;
extern const CharsetHandler qv_charset_ujis_handler;
extern const CharsetHandler qv_charset_eucjpms_handler;
extern const CollationHandler qv_collation_gb18030_ci_handler;

// Fills the handlers and tables of an East Asian record (big5, gbk, gb2312,
// euckr, sjis, cp932, gb18030, ujis, eucjpms) from its charset name and binary flag; false
// for any other record. Called while the registry fills its records.
bool fill_cjk_record(CharSet* cs);

// The Czech collations latin2_czech_cs and cp1250_czech_cs over the 8-bit
// charset handler: fills the collation, order and key size of a record whose
// single-byte tables the registry fills.
extern const CollationHandler qv_collation_latin2_czech_ci_handler;
extern const CollationHandler qv_collation_czech_ci_handler;
void fill_czech_record(CharSet* cs);
// The TIS-620 records (tis620_thai_ci, tis620_bin): handlers and tables.
void fill_tis620_record(CharSet* cs);
// The Thai sortable form of text, rewritten in place; returns the length.
size_t thai2sortable(uint8_t* text, size_t length);
extern const uint8_t to_lower_tis620[256];
// The Czech weight tables (text/gen/czech_tables.cpp).
extern const uint8_t cz_sort_table[4][256], sort_order_czech[256], sort_order_win1250ch1[256],
    sort_order_win1250ch2[256];

// UCS-2 and the Unicode collations.
int qv_like_range_ucs2(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                       char w_one, char w_many, size_t res_length, char* min_str,
                       char* max_str, size_t* min_length, size_t* max_length);
extern const CharsetHandler qv_charset_ucs2_handler;
extern const CollationHandler qv_collation_ucs2_general_ci_handler;
extern const CollationHandler qv_collation_ucs2_bin_handler;
extern const CollationHandler qv_collation_ucs2_uca_handler;
extern const CollationHandler qv_collation_any_uca_handler;
// Fills the handlers of a ucs2_* or utf8 Unicode-collation record by its
// collate name (the tailoring text included; tables are built by its init);
// false for any other record.
bool fill_unicode_record(CharSet* cs);
