// The registry of the 128 compiled-in records in their fixed order (registry
// id = slot + 1), name lookup, and the one-time init of every record. Records
// whose operations are not built yet carry null handlers and are refused.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "text/cs_ops.h"
#include "text/cs_tables.h"

namespace {

// The kind picks the branch of fill_record, and with it the handlers and tables. The three LATIN1
// kinds share tables and character operations and differ in collation; SB covers both byte-order
// and table-driven collations, told apart by CS_BINSORT in the state.
enum Kind { NONE, BIN, LATIN1, LATIN1_BIN, LATIN1_DE, UTF8_CI, UTF8_BIN, SB, CJK, UNI, CZECH, THAI };

// One row of the registry. Rows that give only four values, such as the SB ones, take 1 and 1 for
// the byte counts from the member initialisers.
struct Def {
  const char* collate;
  uint32_t number;
  // A sum of CS_ bits: 0x21 is CS_COMPILED plus CS_PRIMARY, 0x11 is CS_COMPILED plus CS_BINSORT,
  // and binary has 0x31 because it is both the primary and the binary collation of its charset.
  uint32_t state;
  Kind kind;
  uint8_t min_bytes = 1, max_bytes = 1;
};

// The registry order. Kind NONE: a record without operations; UNI: UCS-2 and
// the Unicode collations; CZECH: a single-byte set with a Czech collation.
// Single-byte records without a code page (keybcs2, geostd8) stay unusable.
// gb18030 declares 4 bytes at most so that conversion areas hold its
// four-byte characters.
const Def defs[CHARSET_COUNT] = {
    {"gb18030_chinese_ci", 28, 0x61, CJK, 1, 4}, {"gb18030_bin", 87, 0x11, CJK, 1, 4},
    {"gbk_chinese_ci", 28, 0x61, CJK, 1, 2}, {"gbk_bin", 87, 0x11, CJK, 1, 2},
    {"gb2312_chinese_ci", 24, 0x21, CJK, 1, 2}, {"gb2312_bin", 86, 0x11, CJK, 1, 2},
    {"big5_chinese_ci", 1, 0x61, CJK, 1, 2}, {"big5_bin", 84, 0x11, CJK, 1, 2},
    {"binary", 63, 0x31, BIN, 1, 1},
    {"cp932_japanese_ci", 95, 0x61, CJK, 1, 2}, {"cp932_bin", 96, 0x11, CJK, 1, 2},
    {"latin2_czech_cs", 2, 0x441, CZECH, 1, 1},
    {"euckr_korean_ci", 19, 0x21, CJK, 1, 2}, {"euckr_bin", 85, 0x11, CJK, 1, 2},
    {"eucjpms_japanese_ci", 97, 0x21, CJK, 1, 3}, {"eucjpms_bin", 98, 0x11, CJK, 1, 3},
    {"latin1_swedish_ci", 8, 0x21, LATIN1, 1, 1}, {"latin1_bin", 47, 0x11, LATIN1_BIN, 1, 1},
    {"latin1_german2_ci", 31, 0x41, LATIN1_DE, 1, 1},
    {"sjis_japanese_ci", 13, 0x61, CJK, 1, 2}, {"sjis_bin", 88, 0x11, CJK, 1, 2},
    {"tis620_thai_ci", 18, 0x61, THAI, 1, 1}, {"tis620_bin", 89, 0x11, THAI, 1, 1},
    {"ucs2_general_ci", 35, 0xe1, UNI, 2, 2}, {"ucs2_bin", 90, 0x91, UNI, 2, 2},
    {"ucs2_unicode_ci", 128, 0xc1, UNI, 2, 2}, {"ucs2_icelandic_ci", 129, 0xc1, UNI, 2, 2},
    {"ucs2_latvian_ci", 130, 0xc1, UNI, 2, 2}, {"ucs2_romanian_ci", 131, 0xc1, UNI, 2, 2},
    {"ucs2_slovenian_ci", 132, 0xc1, UNI, 2, 2}, {"ucs2_polish_ci", 133, 0xc1, UNI, 2, 2},
    {"ucs2_estonian_ci", 134, 0xc1, UNI, 2, 2}, {"ucs2_spanish_ci", 135, 0xc1, UNI, 2, 2},
    {"ucs2_swedish_ci", 136, 0xc1, UNI, 2, 2}, {"ucs2_turkish_ci", 137, 0xc1, UNI, 2, 2},
    {"ucs2_czech_ci", 138, 0xc1, UNI, 2, 2}, {"ucs2_danish_ci", 139, 0xc1, UNI, 2, 2},
    {"ucs2_lithuanian_ci", 140, 0xc1, UNI, 2, 2}, {"ucs2_slovak_ci", 141, 0xc1, UNI, 2, 2},
    {"ucs2_spanish2_ci", 142, 0xc1, UNI, 2, 2}, {"ucs2_roman_ci", 143, 0xc1, UNI, 2, 2},
    {"ucs2_persian_ci", 144, 0xc1, UNI, 2, 2}, {"ucs2_esperanto_ci", 145, 0xc1, UNI, 2, 2},
    {"ucs2_hungarian_ci", 146, 0xc1, UNI, 2, 2},
    {"utf8_general_ci", 33, 0xe1, UTF8_CI, 1, 3}, {"utf8_bin", 83, 0x91, UTF8_BIN, 1, 3},
    {"utf8_unicode_ci", 192, 0xc1, UNI, 1, 3}, {"utf8_icelandic_ci", 193, 0xc1, UNI, 1, 3},
    {"utf8_latvian_ci", 194, 0xc1, UNI, 1, 3}, {"utf8_romanian_ci", 195, 0xc1, UNI, 1, 3},
    {"utf8_slovenian_ci", 196, 0xc1, UNI, 1, 3}, {"utf8_polish_ci", 197, 0xc1, UNI, 1, 3},
    {"utf8_estonian_ci", 198, 0xc1, UNI, 1, 3}, {"utf8_spanish_ci", 199, 0xc1, UNI, 1, 3},
    {"utf8_swedish_ci", 200, 0xc1, UNI, 1, 3}, {"utf8_turkish_ci", 201, 0xc1, UNI, 1, 3},
    {"utf8_czech_ci", 202, 0xc1, UNI, 1, 3}, {"utf8_danish_ci", 203, 0xc1, UNI, 1, 3},
    {"utf8_lithuanian_ci", 204, 0xc1, UNI, 1, 3}, {"utf8_slovak_ci", 205, 0xc1, UNI, 1, 3},
    {"utf8_spanish2_ci", 206, 0xc1, UNI, 1, 3}, {"utf8_roman_ci", 207, 0xc1, UNI, 1, 3},
    {"utf8_persian_ci", 208, 0xc1, UNI, 1, 3}, {"utf8_esperanto_ci", 209, 0xc1, UNI, 1, 3},
    {"utf8_hungarian_ci", 210, 0xc1, UNI, 1, 3},
    {"ujis_japanese_ci", 12, 0x21, CJK, 1, 3}, {"ujis_bin", 91, 0x11, CJK, 1, 3},
    {"cp1250_czech_cs", 34, 0x441, CZECH, 1, 1},
    {"dec8_swedish_ci", 3, 0x21, SB}, {"cp850_general_ci", 4, 0x21, SB},
    {"latin1_german1_ci", 5, 0x01, SB}, {"hp8_english_ci", 6, 0x21, SB},
    {"koi8r_general_ci", 7, 0x21, SB}, {"latin2_general_ci", 9, 0x21, SB},
    {"swe7_swedish_ci", 10, 0x21, SB}, {"ascii_general_ci", 11, 0x21, SB},
    {"cp1251_bulgarian_ci", 14, 0x01, SB}, {"latin1_danish_ci", 15, 0x01, SB},
    {"hebrew_general_ci", 16, 0x21, SB}, {"latin7_estonian_cs", 20, 0x401, SB},
    {"latin2_hungarian_ci", 21, 0x01, SB}, {"koi8u_general_ci", 22, 0x21, SB},
    {"cp1251_ukrainian_ci", 23, 0x01, SB}, {"greek_general_ci", 25, 0x21, SB},
    {"cp1250_general_ci", 26, 0x21, SB}, {"latin2_croatian_ci", 27, 0x01, SB},
    {"cp1257_lithuanian_ci", 29, 0x01, SB}, {"latin5_turkish_ci", 30, 0x21, SB},
    {"armscii8_general_ci", 32, 0x21, SB}, {"cp866_general_ci", 36, 0x21, SB},
    {"keybcs2_general_ci", 37, 0x21, SB}, {"macce_general_ci", 38, 0x21, SB},
    {"macroman_general_ci", 39, 0x21, SB}, {"cp852_general_ci", 40, 0x21, SB},
    {"latin7_general_ci", 41, 0x21, SB}, {"latin7_general_cs", 42, 0x401, SB},
    {"macce_bin", 43, 0x11, SB}, {"cp1250_croatian_ci", 44, 0x01, SB},
    {"latin1_general_ci", 48, 0x01, SB}, {"latin1_general_cs", 49, 0x401, SB},
    {"cp1251_bin", 50, 0x11, SB}, {"cp1251_general_ci", 51, 0x21, SB},
    {"cp1251_general_cs", 52, 0x401, SB}, {"macroman_bin", 53, 0x11, SB},
    {"cp1256_general_ci", 57, 0x21, SB}, {"cp1257_bin", 58, 0x11, SB},
    {"cp1257_general_ci", 59, 0x21, SB}, {"armscii8_bin", 64, 0x11, SB},
    {"ascii_bin", 65, 0x11, SB}, {"cp1250_bin", 66, 0x11, SB}, {"cp1256_bin", 67, 0x11, SB},
    {"cp866_bin", 68, 0x11, SB}, {"dec8_bin", 69, 0x11, SB}, {"greek_bin", 70, 0x11, SB},
    {"hebrew_bin", 71, 0x11, SB}, {"hp8_bin", 72, 0x11, SB}, {"keybcs2_bin", 73, 0x11, SB},
    {"koi8r_bin", 74, 0x11, SB}, {"koi8u_bin", 75, 0x11, SB}, {"latin2_bin", 77, 0x11, SB},
    {"latin5_bin", 78, 0x11, SB}, {"latin7_bin", 79, 0x11, SB}, {"cp850_bin", 80, 0x11, SB},
    {"cp852_bin", 81, 0x11, SB}, {"swe7_bin", 82, 0x11, SB},
    {"geostd8_general_ci", 92, 0x21, SB}, {"geostd8_bin", 93, 0x11, SB},
    {"latin1_spanish_ci", 94, 0x01, SB},
};

// Charset names: the collate name up to its first underscore ("binary" whole).
char names[CHARSET_COUNT][16];

// Static storage starts zeroed, so a handler that fill_record does not set stays null and init_all
// passes the record over.
CharSet records[CHARSET_COUNT];
// Parallel to records. Written only by init_all under init_once, so a reader must go through
// init_charsets first, as charset_usable does.
bool usable[CHARSET_COUNT];
std::once_flag init_once;

// Tables built by init live for the process; they are never freed.
void* perm_alloc(size_t size) { return std::malloc(size); }

// Turns one row of defs into the record of the same slot: first the fields common to the kinds,
// then the handlers of the kind, then the byte tables. The init operations are left to init_all.
void fill_record(int slot) {
  const Def& d = defs[slot];
  CharSet& cs = records[slot];
  const char* us = strchr(d.collate, '_');
  size_t n = us ? static_cast<size_t>(us - d.collate) : strlen(d.collate);
  // No terminator is copied; the zeroed row of names supplies it, so a charset name can have at
  // most 15 characters. In "utf8_general_ci" the underscore is at offset 4, so four bytes are
  // copied.
  memcpy(names[slot], d.collate, n);
  cs.number = d.number;
  cs.state = d.state;
  cs.charset_name = names[slot];
  cs.collate_name = d.collate;
  cs.comment = "";
  cs.unicase = qv_unicase_default;
  // One byte can give two weights in latin1_german2_ci, so its full sort key can be twice as long
  // as the text; qv_strnxfrmlen_simple multiplies by this value.
  cs.xfrm_multiply = d.kind == LATIN1_DE ? 2 : 1;
  cs.caseup_multiply = cs.casedn_multiply = 1;
  cs.min_bytes = d.min_bytes ? d.min_bytes : 1;
  cs.max_bytes = d.max_bytes ? d.max_bytes : 1;
  cs.max_sort_char = 0xFF;
  cs.pad_char = 0x20;
  const SbCharsetTables* t = nullptr;
  // The CJK, UNI and THAI branches leave the rest to their own fill function and return. They must
  // not fall out of the switch, because t is still null there and the assignments after it
  // dereference t.
  switch (d.kind) {
    case NONE:
      return;
    case CJK:
      fill_cjk_record(&cs);
      return;
    case UNI:
      fill_unicode_record(&cs);
      return;
    case THAI:
      fill_tis620_record(&cs);
      return;
    case CZECH:
      t = find_sb_tables(names[slot]);
      // Returning before cset and coll are set leaves both null, and that is what keeps the record
      // unusable.
      if (!t || !t->to_uni) return;
      cs.cset = &qv_charset_8bit_handler;
      fill_czech_record(&cs);
      break;
    case BIN:
      t = find_sb_tables("binary");
      cs.cset = &qv_charset_binary_handler;
      cs.coll = &qv_collation_binary_handler;
      // Replaces the space set above. The zero lasts because the binary handlers have no init
      // operation; qv_cset_init_8bit would write 0x20 again.
      cs.pad_char = 0;
      break;
    case LATIN1:
    case LATIN1_BIN:
    case LATIN1_DE:
      t = find_sb_tables("latin1");
      cs.cset = &qv_charset_latin1_handler;
      cs.coll = d.kind == LATIN1 ? &qv_collation_8bit_simple_ci_handler
              : d.kind == LATIN1_BIN ? &qv_collation_8bit_bin_handler
                                     : &qv_collation_german2_ci_handler;
      // LATIN1_BIN keeps a null sort_order, since its collation compares raw bytes.
      if (d.kind == LATIN1) cs.sort_order = find_sb_sort_order("latin1_swedish_ci");
      if (d.kind == LATIN1_DE) {
        // This table gives the first weight of each byte; DeStream takes the optional second
        // weight from latin1_de_weight2.
        cs.sort_order = find_sb_sort_order("latin1_german1_ci");
        // Set by hand because the german2 collation has no init operation, whereas
        // qv_coll_init_simple searches the weight table for the heaviest byte of
        // latin1_swedish_ci.
        cs.max_sort_char = 0xF7;
      }
      break;
    case UTF8_CI:
    case UTF8_BIN:
      t = find_sb_tables("utf8");
      cs.cset = &qv_charset_utf8_handler;
      cs.coll = d.kind == UTF8_CI ? &qv_collation_utf8_general_ci_handler
                                  : &qv_collation_mb_bin_handler;
      if (d.kind == UTF8_CI) cs.max_sort_char = 0xFFFF;
      break;
    case SB:
      t = find_sb_tables(names[slot]);
      if (!t || !t->to_uni) return;  // no code page: stays unusable
      cs.cset = &qv_charset_8bit_handler;
      if (d.state & CS_BINSORT) {
        cs.coll = &qv_collation_8bit_bin_handler;
      } else {
        cs.coll = &qv_collation_8bit_simple_ci_handler;
        cs.sort_order = find_sb_sort_order(d.collate);
        // Without a weight table the collation loses its handler again, so init_all skips the
        // record and load_charset refuses its name.
        if (!cs.sort_order) cs.coll = nullptr;
      }
      break;
  }
  // Needs a non-null t. SB and CZECH have tested theirs; for the other kinds sb_charset_tables
  // must contain entries named "binary", "latin1" and "utf8".
  cs.to_uni = t->to_uni;
  cs.ctype = t->ctype;
  cs.to_lower = t->to_lower;
  cs.to_upper = t->to_upper;
}

// Runs inside call_once, so an init operation must not call init_charsets, charset_usable or a
// name lookup: that would enter the same once flag from within.
void init_all() {
  for (int slot = 0; slot < CHARSET_COUNT; slot++) {
    CharSet& cs = records[slot];
    // The id is written before the handler test, so an unusable record returned by find_charset
    // has a valid id too.
    cs.registry_id = slot + 1;
    if (!cs.cset || !cs.coll) continue;
    // A nonzero result means the init failed. Only this record stays unusable and the loop goes on
    // with the next one; the collation's init runs only after the charset's has succeeded.
    if (cs.cset->init && cs.cset->init(&cs, perm_alloc)) continue;
    if (cs.coll->init && cs.coll->init(&cs, perm_alloc)) continue;
    usable[slot] = true;
  }
}

// Records are filled before any other static initialiser can reach them.
struct Filler {
  // Fills the fields during static initialisation; tables that need allocation wait for the first
  // init_charsets call.
  Filler() {
    for (int slot = 0; slot < CHARSET_COUNT; slot++) fill_record(slot);
  }
} filler;

// Byte equality with ASCII letters folded; both texts must end together.
bool name_eq(const char* a, size_t alen, const char* b) {
  // The first text is bounded by its length and the second by its NUL, so lookup can compare
  // either side of a dot without copying it.
  size_t i = 0;
  for (; i < alen && b[i]; i++) {
    uint8_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  // Both ends are tested so that a prefix is not taken for a match: "latin" against "latin1" stops
  // with i equal to alen, but '1' is still left.
  return i == alen && !b[i];
}

// Lookup shared by find_charset and check_charset; `bare_flag` is the state
// bit a bare charset name must carry.
CharSet* lookup(const char* name, uint32_t bare_flag) {
  init_charsets();
  if (!name) return nullptr;
  // The scan stops after 128 bytes, which limits how far an overlong name is read.
  size_t len = strnlen(name, 128);
  if (len >= 128) return nullptr;
  if (const char* dot = static_cast<const char*>(memchr(name, '.', len))) {
    // For "latin1.latin1_bin" cl is 6 and the collation part has 17 - 6 - 1 = 10 bytes. Both parts
    // must match the same record, so "utf8.latin1_bin" finds nothing.
    size_t cl = dot - name;
    for (int slot = 0; slot < CHARSET_COUNT; slot++) {
      CharSet& cs = records[slot];
      if (name_eq(name, cl, cs.charset_name) && name_eq(dot + 1, len - cl - 1, cs.collate_name))
        return &cs;
    }
    return nullptr;
  }
  // The first match in slot order wins. A bare "latin1" matches the charset name of several
  // records, and bare_flag decides among them: CS_BINSORT gives latin1_bin, CS_PRIMARY gives
  // latin1_swedish_ci. A full collation name needs no flag.
  for (int slot = 0; slot < CHARSET_COUNT; slot++) {
    CharSet& cs = records[slot];
    if ((name_eq(name, len, cs.charset_name) && (cs.state & bare_flag)) ||
        name_eq(name, len, cs.collate_name))
      return &cs;
  }
  return nullptr;
}

}  // namespace

// R16 expands to 16 consecutive addresses, so eight of them cover slots 0 to 127 and entry i is
// &records[i].
CharSet* const sys_charsets[CHARSET_COUNT + 1] = {
#define R4(n) &records[n], &records[n + 1], &records[n + 2], &records[n + 3]
#define R16(n) R4(n), R4(n + 4), R4(n + 8), R4(n + 12)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112), nullptr,
#undef R16
#undef R4
};

// The slot numbers of these named pointers are written by hand and must follow the order of defs.
// Moving or inserting a row there changes both the record a pointer denotes and the registry ids.
CharSet* const qv_charset_bin = &records[8];
CharSet* const qv_charset_latin1 = &records[16];
CharSet* const qv_charset_latin1_bin = &records[17];
CharSet* const qv_charset_latin1_german2_ci = &records[18];
CharSet* const qv_charset_utf8_general_ci = &records[44];
CharSet* const qv_charset_utf8_bin = &records[45];
CharSet* const qv_charset_gb18030_chinese_ci = &records[0];
CharSet* const qv_charset_gb18030_bin = &records[1];
CharSet* const qv_charset_gbk_chinese_ci = &records[2];
CharSet* const qv_charset_gbk_bin = &records[3];
CharSet* const qv_charset_gb2312_chinese_ci = &records[4];
CharSet* const qv_charset_gb2312_bin = &records[5];
CharSet* const qv_charset_big5_chinese_ci = &records[6];
CharSet* const qv_charset_big5_bin = &records[7];
CharSet* const qv_charset_cp932_japanese_ci = &records[9];
CharSet* const qv_charset_cp932_bin = &records[10];
CharSet* const qv_charset_euckr_korean_ci = &records[12];
CharSet* const qv_charset_euckr_bin = &records[13];
CharSet* const qv_charset_sjis_japanese_ci = &records[19];
CharSet* const qv_charset_sjis_bin = &records[20];

// Threads that arrive while init_all is running wait in call_once until it has finished, so none
// of them sees a half-built record.
void init_charsets() { std::call_once(init_once, init_all); }

bool charset_usable(const CharSet* cs) {
  init_charsets();
  // Only addresses inside records have a flag; a CharSet defined elsewhere is reported as not
  // usable.
  if (cs < records || cs >= records + CHARSET_COUNT) return false;
  return usable[cs - records];
}

// A bare charset name gives the binary collation here: "utf8" finds utf8_bin, not utf8_general_ci.
CharSet* find_charset(const char* name) { return lookup(name, CS_BINSORT); }

CharSet* load_charset(const char* name) {
  CharSet* cs = lookup(name, CS_BINSORT);
  return cs && charset_usable(cs) ? cs : nullptr;
}

// Differs from load_charset only in the flag, so for a bare name the primary record is the one
// that must be usable.
int check_charset(const char* name) {
  CharSet* cs = lookup(name, CS_PRIMARY);
  return cs && charset_usable(cs) ? 1 : 0;
}

CharSet* charset_by_id(uint32_t id) {
  // Ids start at 1, so id 1 is slot 0. The upper bound keeps id 129 from reaching the null entry
  // at the end of sys_charsets.
  if (id < 1 || id > CHARSET_COUNT) return nullptr;
  CharSet* cs = sys_charsets[id - 1];
  return charset_usable(cs) ? cs : nullptr;
}

// Exact, case-sensitive search up to the entry with a null name. The result points into the static
// table, and fill_record keeps that table's array pointers in the records.
const SbCharsetTables* find_sb_tables(const char* charset_name) {
  for (const SbCharsetTables* t = sb_charset_tables; t->name; t++)
    if (strcmp(t->name, charset_name) == 0) return t;
  return nullptr;
}
// Null for a collation that has no entry; fill_record relies on this to withdraw the collation
// handler.
const uint8_t* find_sb_sort_order(const char* collate_name) {
  for (const SbSortOrder* t = sb_sort_orders; t->collation; t++)
    if (strcmp(t->collation, collate_name) == 0) return t->order;
  return nullptr;
}
