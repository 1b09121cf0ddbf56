// Unicode collation: comparison by the primary weights of the Unicode
// Collation Algorithm's default table (text/gen/uca_tables.cpp), over UCS-2
// or any multi-byte charset, and the language tailorings built from short
// rule texts at init. A scanner hands out the weights of a text one by one;
// all comparison, sort-key, hash and LIKE operations work on those weights.
// A record whose rule text does not build stays without tables and unusable.
#include <cstring>

#include "text/cs_ops.h"
#include "text/cs_tables.h"
#include "text/cs_uni_like.h"
#include "text/uca_tables.h"

namespace {

// Turns text into a stream of 16-bit weights, on which comparison, sort keys and hashing run; LIKE
// compares the weight lists of single characters instead. fill_unicode_record chooses a handler
// and a rule text from the collation name. The handler's init then parses the rules and sets three
// fields of the record: weight_pages, sort_order, which here holds the list length of each page,
// and contractions. The Scanner reads all three, so init must have succeeded before any text is
// compared. The UCS2 template flag makes the Scanner read two-byte units directly instead of
// calling mb_wc.
constexpr int MAX_RULES = 128;
// The range spans 64 codes, so a pair of characters indexes a 64 by 64 table. For "ch" the cell is
// (0x63 - 0x40) * 64 + (0x68 - 0x40) = 2280.
constexpr uint32_t CONTRACTION_LO = 0x40, CONTRACTION_HI = 0x7F;

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// Implicit weights of a code point without a table entry.
void implicit_weights(uint64_t cp, uint16_t* w) {
  uint32_t base = cp >= 0x4E00 && cp <= 0x9FA5   ? 0xFB40
                  : cp >= 0x3400 && cp <= 0x4DB5 ? 0xFB80
                                                 : 0xFBC0;
  w[0] = static_cast<uint16_t>(base + (cp >> 15));
  w[1] = static_cast<uint16_t>((cp & 0x7FFF) | 0x8000);
}

// Between calls w and wleft remember the unread weights of the current character. w may point at
// this object's own implicit array, so a Scanner copied in the middle of a character would still
// read from the original.
struct Scanner {
  const CharSet* cs;
  const char* s;
  const char* e;
  bool ucs2;
  const uint16_t* w = nullptr;  // next weight of the current character
  int wleft = 0;                // weights left in its list
  uint16_t implicit[2];

  Scanner(const CharSet* c, const char* str, size_t len, bool units)
      : cs(c), s(str), e(str + len), ucs2(units) {}

  // Next code point; false at the end of the text.
  bool read(uint64_t* cp, const char** after) const {
    if (ucs2) {
      if (e - s < 2) return false;
      *cp = (U(s)[0] << 8) | U(s)[1];
      *after = s + 2;
      return true;
    }
    int r = cs->cset->mb_wc(cs, cp, s, e);
    if (r < 1) return false;
    *after = s + r;
    return true;
  }

  // The next weight, or -1 at the end of the text.
  int next() {
    // A list ends at its page's stride or at the first zero, whichever comes first, since shorter
    // lists are padded with zeros.
    if (wleft > 0 && *w) {
      wleft--;
      return *w++;
    }
    for (;;) {
      uint64_t cp;
      const char* after;
      if (!read(&cp, &after)) return -1;
      s = after;
      // A contraction is tried before the single character, so a tailored "ch" yields one weight
      // for both letters. If the pair has no cell, only the first character has been consumed and
      // the second is read by a later call.
      if (cs->contractions && cp > CONTRACTION_LO && cp <= CONTRACTION_HI) {
        uint64_t cp2;
        const char* after2;
        if (read(&cp2, &after2) && cp2 > CONTRACTION_LO && cp2 <= CONTRACTION_HI) {
          uint16_t c = cs->contractions[(cp - CONTRACTION_LO) * 64 + (cp2 - CONTRACTION_LO)];
          if (c) {
            s = after2;
            wleft = 0;
            return c;
          }
        }
      }
      // Code points above 0xFFFF have no page at all, and a null page means the same for its whole
      // block; both fall back to implicit weights.
      const uint16_t* page = cp > 0xFFFF ? nullptr : cs->weight_pages[cp >> 8];
      if (!page) {
        implicit_weights(cp, implicit);
        w = implicit + 1;
        wleft = 1;
        return implicit[0];
      }
      // All lists of a page have the same length, so a list is found by multiplication: with a
      // stride of 3, U+0161 starts at 0x61 * 3 = 291 in page 1.
      int stride = cs->sort_order[cp >> 8];
      const uint16_t* list = page + (cp & 0xFF) * stride;
      // A list that starts with zero has no primary weight. The character is skipped as if it were
      // absent, so texts that differ only in such characters compare equal.
      if (!list[0]) continue;  // ignorable
      w = list + 1;
      wleft = stride - 1;
      return list[0];
    }
  }
};

// The first weight of U+0020, taken from the record's own tables so that it follows any tailoring
// of page 0.
int space_weight(const CharSet* cs) { return cs->weight_pages[0][0x20 * cs->sort_order[0]]; }

template <bool UCS2>
int strnncoll_uca(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl,
                  bool prefix) {
  Scanner sa(cs, a, al, UCS2), sb(cs, b, bl, UCS2);
  int wa, wb;
  do {
    wa = sa.next();
    wb = sb.next();
  } while (wa == wb && wa > 0);
  // The end marker -1 is below every weight, so the difference also puts a text that ends first
  // before the longer one. With prefix set, reaching the end of b is enough for equality.
  return prefix && wb < 0 ? 0 : wa - wb;
}

template <bool UCS2>
int strnncollsp_uca(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl) {
  Scanner sa(cs, a, al, UCS2), sb(cs, b, bl, UCS2);
  int wa, wb;
  do {
    wa = sa.next();
    wb = sb.next();
  } while (wa == wb && wa > 0);
  int sp = space_weight(cs);
  // One text has ended, so the rest of the other is measured against endless spaces. Only space
  // weights left means equal, otherwise the first different weight decides, and it may fall below
  // the space as well as above it.
  if (wa > 0 && wb < 0) {
    for (; wa > 0; wa = sa.next())
      if (wa != sp) return wa - sp;
    return 0;
  }
  if (wa < 0 && wb > 0) {
    for (; wb > 0; wb = sb.next())
      if (wb != sp) return sp - wb;
    return 0;
  }
  return wa - wb;
}

template <bool UCS2>
size_t strnxfrm_uca(const CharSet* cs, uint8_t* d, size_t dl, const char* s, size_t sl) {
  Scanner sc(cs, s, sl, UCS2);
  // Weights take two bytes each, so a 9-byte key holds four of them and its last byte is set to 0
  // below.
  size_t even = dl & ~static_cast<size_t>(1);
  size_t j = 0;
  for (int w; j < even && (w = sc.next()) > 0; j += 2) {
    // The high byte goes first so that comparing keys byte by byte orders them as the weights do.
    d[j] = static_cast<uint8_t>(w >> 8);
    d[j + 1] = static_cast<uint8_t>(w);
  }
  int sp = space_weight(cs);
  // Filling up with the space weight gives texts that differ only in trailing spaces the same key,
  // in line with strnncollsp_uca.
  for (; j < even; j += 2) {
    d[j] = static_cast<uint8_t>(sp >> 8);
    d[j + 1] = static_cast<uint8_t>(sp);
  }
  if (dl & 1) d[dl - 1] = 0;
  return dl;
}

template <bool UCS2>
void hash_sort_uca(const CharSet* cs, const char* k, size_t len, uint64_t* n1, uint64_t* n2) {
  // Trailing spaces do not count in strnncollsp_uca, so they are dropped before hashing; otherwise
  // equal texts could hash differently.
  len = cs->cset->lengthsp(cs, k, len);
  Scanner sc(cs, k, len, UCS2);
  for (int w; (w = sc.next()) > 0;) {
    hash_fold(n1, n2, static_cast<uint32_t>(w) >> 8);
    hash_fold(n1, n2, static_cast<uint32_t>(w) & 0xFF);
  }
}

// Two characters are equal when their weight lists are.
bool uca_charcmp_eq(const CharSet* cs, uint64_t a, uint64_t b) {
  if (a == b) return true;
  // Without a table entry, identity is the only equality: implicit weights are derived from the
  // code point itself. The same holds for the null pages below.
  if (a > 0xFFFF || b > 0xFFFF) return false;
  const uint16_t* pa = cs->weight_pages[a >> 8];
  const uint16_t* pb = cs->weight_pages[b >> 8];
  if (!pa || !pb) return false;
  int la = cs->sort_order[a >> 8], lb = cs->sort_order[b >> 8];
  const uint16_t* wa = pa + (a & 0xFF) * la;
  const uint16_t* wb = pb + (b & 0xFF) * lb;
  int n = la < lb ? la : lb;
  if (memcmp(wa, wb, n * sizeof(uint16_t)) != 0) return false;
  if (la == lb) return true;
  // The pages may have different strides. After the common part matches, the longer list must end
  // right there: with strides 2 and 4 its third entry has to be 0.
  return (la > lb ? wa : wb)[n] == 0;
}

template <bool UCS2>
int wildcmp_uca(const CharSet* cs, const char* str, const char* str_end, const char* wild,
                const char* wild_end, int escape, int w_one, int w_many) {
  auto dec = [cs](const char* s, const char* e, uint64_t* wc) {
    return cs->cset->mb_wc(cs, wc, s, e);
  };
  auto eq = [cs](uint64_t a, uint64_t b) { return uca_charcmp_eq(cs, a, b); };
  return wildcmp_chars(str, str_end, wild, wild_end, escape, w_one, w_many, dec, eq);
}

// ---- tailoring ------------------------------------------------------------

struct Rule {
  uint32_t base, ch, ch2;
  int diff[3];
};

enum Tok { T_END, T_RESET, T_DIFF, T_CHAR, T_ERROR };

struct Lexer {
  const char* p;
  int level = 0;     // of T_DIFF
  uint32_t code = 0; // of T_CHAR

  Tok next() {
    while (*p == ' ' || *p == '\r' || *p == '\t' || *p == '\n') p++;
    if (!*p) return T_END;
    if (*p == '&') {
      p++;
      return T_RESET;
    }
    if (*p == '<') {
      level = 0;
      while (*p == '<' && level < 3) p++, level++;
      return T_DIFF;
    }
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
      code = static_cast<uint8_t>(*p++);
      return T_CHAR;
    }
    if (p[0] == '\\' && p[1] == 'u') {
      p += 2;
      uint32_t v = 0;
      int digits = 0;
      // Takes every hex digit that follows, not just four, so an escape must be separated from a
      // following letter a to f.
      for (;; p++, digits++) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        // Checked before the multiplication, which keeps the value well inside 32 bits however
        // many digits follow.
        if (v > 0x10FFFF) return T_ERROR;
        v = v * 16 + d;
      }
      if (!digits) return T_ERROR;
      code = v;
      return T_CHAR;
    }
    return T_ERROR;
  }
};

// Rules of a text; -1 when it does not parse or has too many.
int parse_rules(const char* text, Rule* rules) {
  Lexer lx{text};
  Tok t = lx.next();
  // The text has to open with a reset, since a difference means nothing without a base character.
  if (t != T_RESET) return -1;
  int n = 0;
  uint32_t base = 0;
  int diff[3] = {0, 0, 0};
  while (t != T_END) {
    if (t == T_RESET) {
      if (lx.next() != T_CHAR) return -1;
      base = lx.code;
      diff[0] = diff[1] = diff[2] = 0;
      t = lx.next();
      continue;
    }
    if (t != T_DIFF) return -1;
    int level = lx.level;
    if (lx.next() != T_CHAR) return -1;
    uint32_t ch = lx.code, ch2 = 0;
    // A second character right after the first makes a contraction.
    t = lx.next();
    if (t == T_CHAR) {
      ch2 = lx.code;
      t = lx.next();
    }
    // A step on one level restarts the finer ones. After "& C < a <<< A < b" the diffs are
    // {1,0,0}, {1,0,1} and {2,0,0}.
    if (level == 1) {
      diff[0]++;
      diff[1] = diff[2] = 0;
    } else if (level == 2) {
      diff[1]++;
      diff[2] = 0;
    } else {
      diff[2]++;
    }
    // Tested before the store, so rules[] is never overrun; one rule too many rejects the whole
    // text instead of cutting it short.
    if (n == MAX_RULES) return -1;
    rules[n++] = {base, ch, ch2, {diff[0], diff[1], diff[2]}};
    if (t != T_END && t != T_RESET && t != T_DIFF) return -1;
  }
  return n;
}

// The default weight list of a code point: its length through *len.
const uint16_t* default_list(uint32_t cp, uint16_t* implicit, int* len) {
  if (cp <= 0xFFFF && uca_weight[cp >> 8]) {
    *len = uca_length[cp >> 8];
    return uca_weight[cp >> 8] + (cp & 0xFF) * *len;
  }
  implicit_weights(cp, implicit);
  *len = 2;
  return implicit;
}

int list_length(const uint16_t* w, int stride) {
  int n = 0;
  while (n < stride && w[n]) n++;
  return n;
}

// Returns 0 on success and 1 on failure. A record without a rule text fails, and an empty text
// shares the default tables without allocating.
int create_tailoring(CharSet* cs, CsAllocFn alloc) {
  if (!cs->tailoring) return 1;
  if (!*cs->tailoring) {
    cs->sort_order = uca_length;
    cs->weight_pages = uca_weight;
    cs->contractions = nullptr;
    return 0;
  }
  Rule rules[MAX_RULES];
  int n = parse_rules(cs->tailoring, rules);
  if (n < 0) return 1;
  auto* length = static_cast<uint8_t*>(alloc(256));
  auto* pages = static_cast<const uint16_t**>(alloc(256 * sizeof(uint16_t*)));
  if (!length || !pages) return 1;
  // Both tables start as copies of the defaults, so a page that no rule touches goes on pointing
  // at the shared default weights.
  memcpy(length, uca_length, 256);
  memcpy(pages, uca_weight, 256 * sizeof(uint16_t*));
  bool has_contractions = false;
  // The first pass only settles strides. Every character of a page shares one, so it must be large
  // enough for the longest list of any rule before the page is allocated.
  for (int i = 0; i < n; i++) {
    const Rule& r = rules[i];
    if (r.ch2) {
      has_contractions = true;
      continue;
    }
    if (r.ch > 0xFFFF) return 1;  // outside the tables
    uint16_t imp[2];
    int blen;
    const uint16_t* bl = default_list(r.base, imp, &blen);
    int need = list_length(bl, blen);
    int page = r.ch >> 8;
    if (length[page] < need) length[page] = static_cast<uint8_t>(need);
    if (length[page] < 2) length[page] = 2;  // a page without a table holds implicit weights
  }
  bool built[256] = {};
  for (int i = 0; i < n; i++) {
    const Rule& r = rules[i];
    if (r.ch2) continue;
    int page = r.ch >> 8;
    int stride = length[page];
    // A page is rebuilt once, on the first rule that touches it; later rules for the same page
    // write into that copy.
    if (!built[page]) {
      auto* t = static_cast<uint16_t*>(alloc(256 * stride * sizeof(uint16_t)));
      if (!t) return 1;
      memset(t, 0, 256 * stride * sizeof(uint16_t));
      for (uint32_t c = 0; c < 256; c++) {
        uint16_t imp[2];
        int len;
        const uint16_t* w = default_list((page << 8) | c, imp, &len);
        // The new stride may be larger than the default one, so lists are copied one by one, and
        // the zeroed remainder ends each of them.
        memcpy(t + c * stride, w, list_length(w, len) * sizeof(uint16_t));
      }
      pages[page] = t;
      built[page] = true;
    }
    uint16_t imp[2];
    int blen;
    const uint16_t* bl = default_list(r.base, imp, &blen);
    // Casting const away is sound because this page was allocated above; the shared default pages
    // are never written.
    auto* dst = const_cast<uint16_t*>(pages[page]) + (r.ch & 0xFF) * stride;
    memset(dst, 0, stride * sizeof(uint16_t));
    memcpy(dst, bl, list_length(bl, blen) * sizeof(uint16_t));
    // Placement raises just the first weight of the base's list. The later weights are copied
    // unchanged.
    dst[0] = static_cast<uint16_t>(dst[0] + r.diff[0]);
  }
  uint16_t* contractions = nullptr;
  if (has_contractions) {
    contractions = static_cast<uint16_t*>(alloc(64 * 64 * sizeof(uint16_t)));
    if (!contractions) return 1;
    memset(contractions, 0, 64 * 64 * sizeof(uint16_t));
    for (int i = 0; i < n; i++) {
      const Rule& r = rules[i];
      if (!r.ch2) continue;
      uint16_t imp[2];
      int blen;
      const uint16_t* bl = default_list(r.base, imp, &blen);
      // A contraction cell has room for one weight, so a base that expands to several cannot be
      // used for it.
      if (list_length(bl, blen) != 1) return 1;
      if (r.ch < CONTRACTION_LO || r.ch > CONTRACTION_HI || r.ch2 < CONTRACTION_LO ||
          r.ch2 > CONTRACTION_HI)
        return 1;
      // In the Danish rules "aa" follows three single '<' steps after Z, so its cell gets the
      // weight of Z plus 3, the same as U+00E5.
      contractions[(r.ch - CONTRACTION_LO) * 64 + (r.ch2 - CONTRACTION_LO)] =
          static_cast<uint16_t>(bl[0] + r.diff[0]);
    }
  }
  // Only a complete build reaches the record.
  cs->sort_order = length;
  cs->weight_pages = pages;
  cs->contractions = contractions;
  return 0;
}

// The init hook of both handlers. It runs after fill_unicode_record has stored the rule text, and
// a non-zero result means the record did not get its tables.
int qv_coll_init_uca(CharSet* cs, CsAllocFn alloc) {
  cs->pad_char = 0x20;
  return create_tailoring(cs, alloc);
}

struct Tailoring {
  const char* language;
  const char* rules;
};
// The language is the part of the collation name between the charset prefix and "_ci". A new text
// must keep to what Lexer accepts and to at most MAX_RULES placed characters.
const Tailoring tailorings[] = {
    {"unicode", ""},
    {"icelandic",
     "& A < \\u00E1 <<< \\u00C1 & D < \\u00F0 <<< \\u00D0 & E < \\u00E9 <<< \\u00C9 & I < "
     "\\u00ED <<< \\u00CD & O < \\u00F3 <<< \\u00D3 & U < \\u00FA <<< \\u00DA & Y < \\u00FD "
     "<<< \\u00DD & Z < \\u00FE <<< \\u00DE < \\u00E6 <<< \\u00C6 << \\u00E4 <<< \\u00C4 < "
     "\\u00F6 <<< \\u00D6 << \\u00F8 <<< \\u00D8 < \\u00E5 <<< \\u00C5 "},
    {"latvian",
     "& C < \\u010D <<< \\u010C & G < \\u0123 <<< \\u0122 & I < \\u0079 <<< \\u0059 & K < "
     "\\u0137 <<< \\u0136 & L < \\u013C <<< \\u013B & N < \\u0146 <<< \\u0145 & R < \\u0157 "
     "<<< \\u0156 & S < \\u0161 <<< \\u0160 & Z < \\u017E <<< \\u017D "},
    {"romanian",
     "& A < \\u0103 <<< \\u0102 < \\u00E2 <<< \\u00C2 & I < \\u00EE <<< \\u00CE & S < "
     "\\u0219 <<< \\u0218 << \\u015F <<< \\u015E & T < \\u021B <<< \\u021A << \\u0163 <<< "
     "\\u0162 "},
    {"slovenian", "& C < \\u010D <<< \\u010C & S < \\u0161 <<< \\u0160 & Z < \\u017E <<< \\u017D "},
    {"polish",
     "& A < \\u0105 <<< \\u0104 & C < \\u0107 <<< \\u0106 & E < \\u0119 <<< \\u0118 & L < "
     "\\u0142 <<< \\u0141 & N < \\u0144 <<< \\u0143 & O < \\u00F3 <<< \\u00D3 & S < \\u015B "
     "<<< \\u015A & Z < \\u017A <<< \\u0179 < \\u017C <<< \\u017B"},
    {"estonian",
     "& S < \\u0161 <<< \\u0160  < \\u007A <<< \\u005A  < \\u017E <<< \\u017D & W < \\u00F5 "
     "<<< \\u00D5 < \\u00E4 <<< \\u00C4 < \\u00F6 <<< \\u00D6 < \\u00FC <<< \\u00DC "},
    {"spanish", "& N < \\u00F1 <<< \\u00D1 "},
    {"swedish",
     "& Y <<\\u00FC <<< \\u00DC & Z < \\u00E5 <<< \\u00C5 < \\u00E4 <<< \\u00C4 << \\u00E6 "
     "<<< \\u00C6 < \\u00F6 <<< \\u00D6 << \\u00F8 <<< \\u00D8 "},
    {"turkish",
     "& C < \\u00E7 <<< \\u00C7 & G < \\u011F <<< \\u011E & H < \\u0131 <<< \\u0049 & O < "
     "\\u00F6 <<< \\u00D6 & S < \\u015F <<< \\u015E & U < \\u00FC <<< \\u00DC "},
    {"czech",
     "& C < \\u010D <<< \\u010C & H <      ch <<<      Ch <<< CH& R < \\u0159 <<< \\u0158& S "
     "< \\u0161 <<< \\u0160& Z < \\u017E <<< \\u017D"},
    {"danish",
     "& Y << \\u00FC <<< \\u00DC << \\u0171 <<< \\u0170& Z  < \\u00E6 <<< \\u00C6 << \\u00E4 "
     "<<< \\u00C4 < \\u00F8 <<< \\u00D8 << \\u00F6 <<< \\u00D6 << \\u0151 <<< \\u0150 < "
     "\\u00E5 <<< \\u00C5 << aa <<<  Aa <<< AA"},
    {"lithuanian",
     "& C << ch <<< Ch <<< CH< \\u010D <<< \\u010C& E << \\u0119 <<< \\u0118 << \\u0117 <<< "
     "\\u0116& I << y <<< Y& S  < \\u0161 <<< \\u0160& Z  < \\u017E <<< \\u017D"},
    {"slovak",
     "& A < \\u00E4 <<< \\u00C4& C < \\u010D <<< \\u010C& H < ch <<< Ch <<< CH& O < \\u00F4 "
     "<<< \\u00D4& S < \\u0161 <<< \\u0160& Z < \\u017E <<< \\u017D"},
    {"spanish2", "&C <  ch <<< Ch <<< CH&L <  ll <<< Ll <<< LL&N < \\u00F1 <<< \\u00D1"},
    {"roman", "& I << j <<< J & V << u <<< U "},
    {"persian",
     "& \\u066D < \\u064E < \\uFE76 < \\uFE77 < \\u0650 < \\uFE7A < \\uFE7B < \\u064F < "
     "\\uFE78 < \\uFE79 < \\u064B < \\uFE70 < \\uFE71 < \\u064D < \\uFE74 < \\u064C < "
     "\\uFE72& \\uFE7F < \\u0653 < \\u0654 < \\u0655 < \\u0670& \\u0669 < \\u0622 < \\u0627 "
     "< \\u0671 < \\u0621 < \\u0623 < \\u0625 < \\u0624 < \\u0626& \\u0642 < \\u06A9 < "
     "\\u0643& \\u0648 < \\u0647 < \\u0629 < \\u06C0 < \\u06CC < \\u0649 < \\u064A& \\uFE80 "
     "< \\uFE81 < \\uFE82 < \\uFE8D < \\uFE8E < \\uFB50 < \\uFB51 < \\uFE80 < \\uFE83 < "
     "\\uFE84 < \\uFE87 < \\uFE88 < \\uFE85 < \\uFE86 < \\u0689 < \\u068A& \\uFEAE < "
     "\\uFDFC& \\uFED8 < \\uFB8E < \\uFB8F < \\uFB90 < \\uFB91 < \\uFED9 < \\uFEDA < \\uFEDB "
     "< \\uFEDC& \\uFEEE < \\uFEE9 < \\uFEEA < \\uFEEB < \\uFEEC < \\uFE93 < \\uFE94 < "
     "\\uFBA4 < \\uFBA5 < \\uFBFC < \\uFBFD < \\uFBFE < \\uFBFF < \\uFEEF < \\uFEF0 < \\uFEF1 "
     "< \\uFEF2 < \\uFEF3 < \\uFEF4 < \\uFEF5 < \\uFEF6 < \\uFEF7 < \\uFEF8 < \\uFEF9 < "
     "\\uFEFA < \\uFEFB < \\uFEFC"},
    {"esperanto",
     "& C < \\u0109 <<< \\u0108& G < \\u011D <<< \\u011C& H < \\u0125 <<< \\u0124& J < "
     "\\u0135 <<< \\u0134& S < \\u015d <<< \\u015c& U < \\u016d <<< \\u016c"},
    {"hungarian",
     "&O < \\u00F6 <<< \\u00D6 << \\u0151 <<< \\u0150&U < \\u00FC <<< \\u00DC << \\u0171 <<< "
     "\\u0170"},
};

}  // namespace

// The null entry is the slot for comparing NUL-terminated texts, so callers must not use that
// operation on these records. The handler below differs in its LIKE range and in how the Scanner
// reads text.
const CollationHandler qv_collation_ucs2_uca_handler = {
    qv_coll_init_uca, strnncoll_uca<true>, strnncollsp_uca<true>, strnxfrm_uca<true>,
    qv_strnxfrmlen_simple, qv_like_range_ucs2, wildcmp_uca<true>, nullptr, qv_instr_mb,
    hash_sort_uca<true>, qv_propagate_complex};
const CollationHandler qv_collation_any_uca_handler = {
    qv_coll_init_uca, strnncoll_uca<false>, strnncollsp_uca<false>, strnxfrm_uca<false>,
    qv_strnxfrmlen_simple, qv_like_range_mb, wildcmp_uca<false>, nullptr, qv_instr_mb,
    hash_sort_uca<false>, qv_propagate_complex};

bool fill_unicode_record(CharSet* cs) {
  const char* name = cs->collate_name;
  bool ucs2 = strncmp(name, "ucs2_", 5) == 0;
  if (!ucs2 && strncmp(name, "utf8_", 5) != 0) return false;
  const SbCharsetTables* t = find_sb_tables("utf8");
  if (!t) return false;
  // These fields are set before the collation is known, so a record whose name turns out to be
  // unknown returns false with them already filled.
  cs->ctype = t->ctype;
  cs->to_lower = t->to_lower;
  cs->to_upper = t->to_upper;
  cs->cset = ucs2 ? &qv_charset_ucs2_handler : &qv_charset_utf8_handler;
  cs->max_sort_char = 0xFFFF;
  cs->min_sort_char = 0;
  if (ucs2 && strcmp(name, "ucs2_general_ci") == 0) {
    cs->coll = &qv_collation_ucs2_general_ci_handler;
    return true;
  }
  if (ucs2 && strcmp(name, "ucs2_bin") == 0) {
    cs->coll = &qv_collation_ucs2_bin_handler;
    return true;
  }
  // Both prefixes are five characters long. "utf8_czech_ci" leaves "czech_ci", and taking off the
  // last 3 characters gives a length of 5 for "czech".
  const char* lang = name + 5;
  size_t len = strlen(lang);
  if (len < 4 || strcmp(lang + len - 3, "_ci") != 0) return false;
  len -= 3;
  for (const Tailoring& tl : tailorings) {
    // lang is not terminated after the language, so the lengths must agree as well; otherwise
    // "spanish" would also be accepted for "spanish2".
    if (strlen(tl.language) == len && strncmp(tl.language, lang, len) == 0) {
      // Only the rule text is attached here. The weight tables stay unset until the handler's init
      // builds them.
      cs->tailoring = tl.rules;
      cs->coll = ucs2 ? &qv_collation_ucs2_uca_handler : &qv_collation_any_uca_handler;
      cs->xfrm_multiply = 8;
      cs->min_sort_char = 0x0009;
      return true;
    }
  }
  return false;
}
