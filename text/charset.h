// Character sets and collations: the CharSet record, its two operation tables
// and the registry sys_charsets of the 128 compiled-in records. A record is
// found by name (load_charset) or by registry id (slot + 1, the id that
// travels between nodes). All records and tables are static data; init_charsets
// runs every record's init operations once. Records whose operations are not
// built are never handed out: load_charset refuses them.
// Thread safety: after init_charsets, everything here is read-only and may be
// used by any number of threads. Operations report by result codes, never raise.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;

// Unicode case and sort data of one code point.
struct UnicaseEntry {
  uint16_t upper;
  uint16_t lower;
  uint16_t sort;
};

// One range of the Unicode-to-byte index of a single-byte table charset;
// tab[c - from] is the byte of code point c (0: unmapped).
struct UniIdx {
  uint16_t from;
  uint16_t to;
  const uint8_t* tab;
};

// Match entry of `instr`: {begin, end, characters}.
struct MatchInfo {
  uint32_t beg;
  uint32_t end;
  uint32_t mb_len;
};

// Allocation function of the init operations; returns null on failure.
using CsAllocFn = void* (*)(size_t size);

// Decoder/encoder result codes besides byte counts (see CharsetHandler).
constexpr int CS_ILSEQ = 0;
constexpr int CS_ILUNI = 0;
constexpr int CS_UNMAPPED1 = -1;
constexpr int CS_TOOSMALL = -101;  // -(100 + n): n bytes needed
constexpr int cs_toosmall(int n) { return -(100 + n); }

// Record state bits.
constexpr uint32_t CS_COMPILED = 0x01;
constexpr uint32_t CS_BINSORT = 0x10;
constexpr uint32_t CS_PRIMARY = 0x20;
constexpr uint32_t CS_STRNXFRM = 0x40;
constexpr uint32_t CS_UNICODE = 0x80;
constexpr uint32_t CS_CSSORT = 0x400;

// Character-class bits of `ctype` (indexed by byte + 1).
constexpr uint8_t CT_UPPER = 0x01, CT_LOWER = 0x02, CT_DIGIT = 0x04, CT_SPACE = 0x08,
                  CT_PUNCT = 0x10, CT_CNTRL = 0x20, CT_BLANK = 0x40, CT_XDIGIT = 0x80;

// Operations that measure, convert and case-map text. Texts are a start and
// an end or length and are not NUL-terminated unless said. The first argument
// is always the record.
struct CharsetHandler {
  int (*init)(CharSet* cs, CsAllocFn alloc);  // 0 done, 1 allocation failed
  // Length (>= 2) of the valid multi-byte character at s; 0 if none. Null for
  // single-byte charsets: callers then take each byte as one character.
  uint32_t (*ismbchar)(const CharSet* cs, const char* s, const char* e);
  size_t (*numchars)(const CharSet* cs, const char* s, const char* e);
  // Bytes of the first n characters; above e - s when fewer characters exist.
  size_t (*charpos)(const CharSet* cs, const char* s, const char* e, size_t n);
  // Bytes of the longest well-formed prefix of at most n characters; *error
  // = 1 when it stopped at a bad or cut character before e.
  size_t (*well_formed_len)(const CharSet* cs, const char* s, const char* e, size_t n,
                            int* error);
  size_t (*lengthsp)(const CharSet* cs, const char* s, size_t len);
  size_t (*numcells)(const CharSet* cs, const char* s, const char* e);
  // Decodes one character: bytes consumed; 0 illegal; -1 unmapped byte; -2/-3
  // unmapped 2/3-byte sequence; -101 no input; -(100 + n) n bytes needed.
  int (*mb_wc)(const CharSet* cs, uint64_t* wc, const char* s, const char* e);
  // Encodes one character: bytes written; 0 not representable; -101 no room;
  // -(100 + n) n bytes of room needed.
  int (*wc_mb)(const CharSet* cs, uint64_t wc, char* s, char* e);
  size_t (*caseup_str)(const CharSet* cs, char* s);  // NUL-terminated, in place
  size_t (*casedn_str)(const CharSet* cs, char* s);
  // Bytes written into dst. Table-driven versions need dst == src, equal lengths.
  size_t (*caseup)(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
  size_t (*casedn)(const CharSet* cs, char* src, size_t srclen, char* dst, size_t dstlen);
  size_t (*snprintf)(const CharSet* cs, char* to, size_t n, const char* fmt, ...);
  size_t (*long10_to_str)(const CharSet* cs, char* to, size_t n, int radix, long val);
  size_t (*longlong10_to_str)(const CharSet* cs, char* to, size_t n, int radix,
                              long long val);
  void (*fill)(const CharSet* cs, char* to, size_t len, int fill);
  // Parsers: *err 0, 33 no number, 34 out of range; *end after the number.
  int32_t (*strntol)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                     int* err);
  uint32_t (*strntoul)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                       int* err);
  int64_t (*strntoll)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                      int* err);
  uint64_t (*strntoull)(const CharSet* cs, const char* s, size_t len, int base, char** end,
                        int* err);
  double (*strntod)(const CharSet* cs, char* s, size_t len, char** end, int* err);
  int64_t (*strtoll10)(const CharSet* cs, const char* s, char** end, int* err);
  // Prefix length of a kind: 1 '.' and the zeros after it, 2 white space.
  size_t (*scan)(const CharSet* cs, const char* s, const char* e, int kind);
};

// Comparison, sort keys, LIKE and hashing of one collation.
struct CollationHandler {
  int (*init)(CharSet* cs, CsAllocFn alloc);
  // <0, 0, >0. Trailing spaces count; with prefix, a longer a beginning with b is equal.
  int (*strnncoll)(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen,
                   bool prefix);
  // As strnncoll with the shorter text padded with spaces.
  int (*strnncollsp)(const CharSet* cs, const char* a, size_t alen, const char* b,
                     size_t blen);
  // Sort key filling all of dst; byte order of keys = strnncollsp order. Returns dstlen.
  size_t (*strnxfrm)(const CharSet* cs, uint8_t* dst, size_t dstlen, const char* src,
                     size_t srclen);
  size_t (*strnxfrmlen)(const CharSet* cs, size_t len);
  // Smallest and largest keys of res_length bytes a LIKE pattern can match.
  int (*like_range)(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                    char w_one, char w_many, size_t res_length, char* min_str,
                    char* max_str, size_t* min_length, size_t* max_length);
  // LIKE: 0 match, 1 no match, -1 no match and no longer text could match.
  int (*wildcmp)(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                 const char* wild_end, int escape, int w_one, int w_many);
  int (*strcasecmp)(const CharSet* cs, const char* a, const char* b);  // NUL-terminated
  // 0 not found, 1 empty needle, 2 found; fills up to nmatch entries.
  uint32_t (*instr)(const CharSet* cs, const char* b, size_t b_length, const char* s,
                    size_t s_length, MatchInfo* match, uint32_t nmatch);
  void (*hash_sort)(const CharSet* cs, const char* key, size_t len, uint64_t* nr1,
                    uint64_t* nr2);
  int (*propagate)(const CharSet* cs, const char* s, size_t len);
};

struct CharSet {
  uint32_t number;         // collation number of the definition (not unique)
  uint32_t registry_id;    // slot + 1; written by init_charsets
  uint32_t binary_number;
  uint32_t state;
  const char* charset_name;
  const char* collate_name;
  const char* comment;
  const char* tailoring;
  const uint8_t* ctype;       // 257 entries, index byte + 1
  const uint8_t* to_lower;
  const uint8_t* to_upper;
  const uint8_t* sort_order;  // null for byte-order collations
  const uint16_t* contractions;
  const uint16_t* const* weight_pages;
  const uint16_t* to_uni;
  const UniIdx* from_uni;
  const UnicaseEntry* const* unicase;
  const void* reserved1;
  const void* reserved2;
  uint32_t xfrm_multiply;
  uint8_t caseup_multiply;
  uint8_t casedn_multiply;
  uint32_t min_bytes;
  uint32_t max_bytes;
  uint16_t min_sort_char;
  uint16_t max_sort_char;
  uint8_t pad_char;
  uint8_t escape_with_backslash_is_dangerous;
  const CharsetHandler* cset;   // null while the charset's operations are not built
  const CollationHandler* coll; // null while the collation's operations are not built
};

constexpr int CHARSET_COUNT = 128;

// Slots 0..127 hold the records, slot 128 is null. Read-only after init_charsets.
extern CharSet* const sys_charsets[CHARSET_COUNT + 1];

// Records used by name in the code.
extern CharSet* const qv_charset_bin;              // binary, id 9
extern CharSet* const qv_charset_latin1;           // latin1_swedish_ci, id 17
extern CharSet* const qv_charset_latin1_bin;       // id 18
extern CharSet* const qv_charset_latin1_german2_ci;// id 19
extern CharSet* const qv_charset_utf8_general_ci;  // id 45
extern CharSet* const qv_charset_utf8_bin;         // id 46

// Case and sort pages of the Unicode records (page = code point bits 8-15).
extern const UnicaseEntry* const qv_unicase_default[256];
extern const UnicaseEntry* const qv_unicase_turkish[256];

// Writes the registry ids and runs the init operations of every record whose
// operations are built. Idempotent and thread-safe; the lookups below call it,
// so records reached through them are always initialised. The tables built
// by init live for the life of the process. Call it at start-up before using
// the named records above directly.
void init_charsets();

// A record is usable when its operations are built and its init succeeded.
bool charset_usable(const CharSet* cs);

// The record a name denotes, usable or not ("charset", "collation" or
// "charset.collation"; ASCII letters match without regard to case). Null for
// an unknown or null name, or a name of 128 bytes or more.
CharSet* find_charset(const char* name);
// find_charset restricted to usable records: null for a record whose
// operations are not built yet.
CharSet* load_charset(const char* name);
// 1 when load_charset would give a record, where a bare charset name must name
// its primary collation instead of its binary one; else 0.
int check_charset(const char* name);
// The usable record of registry id 1..128, else null.
CharSet* charset_by_id(uint32_t id);

// Handy forms of the record's operations.
inline bool cs_is_mb(const CharSet* cs) { return cs->cset->ismbchar != nullptr; }
inline bool cs_is_space(const CharSet* cs, uint8_t b) {
  return (cs->ctype[b + 1] & CT_SPACE) != 0;
}
