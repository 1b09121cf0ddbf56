// Generic multi-byte operations: counting and locating characters through the
// charset's ismbchar or mb_wc, display width, substring search, LIKE ranges and
// the byte-order collation of the multi-byte _bin records.
#include <algorithm>
#include <cstring>

#include "text/cs_ops.h"
#include "text/cs_tables.h"

namespace {
// Handles multi-byte text one character at a time and layers counting, positions, display width,
// search and LIKE on top of that walk. Character lengths come either from char_len, which asks the
// charset's ismbchar and always moves forward, or from mb_wc where the code point itself is needed
// or bad bytes must be noticed. The static functions further down compare raw bytes and are
// reached through the handler table that closes the file. Nothing here keeps state; whatever
// varies between charsets is read from the CharSet argument.
inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline size_t char_len(const CharSet* cs, const char* s, const char* e) {
  // A zero from ismbchar means no multi-byte character starts here, so the byte counts as one
  // character. Without this floor of 1 the loops below would never advance.
  uint32_t l = cs->cset->ismbchar(cs, s, e);
  return l ? l : 1;
}
}  // namespace

size_t qv_numchars_mb(const CharSet* cs, const char* s, const char* e) {
  size_t n = 0;
  for (; s < e; n++) s += char_len(cs, s, e);
  return n;
}

size_t qv_charpos_mb(const CharSet* cs, const char* s, const char* e, size_t n) {
  const char* start = s;
  for (; n; n--) {
    // When the text ends before n characters are passed, the result is its length plus 2, which no
    // real position can equal. For the two bytes "ab", n = 2 gives 2 and n = 3 gives 4.
    if (s >= e) return (e - start) + 2;
    s += char_len(cs, s, e);
  }
  return s - start;
}

size_t qv_well_formed_len_mb(const CharSet* cs, const char* s, const char* e, size_t n,
                             int* error) {
  const char* start = s;
  *error = 0;
  for (; n && s < e; n--) {
    uint64_t wc;
    int r = cs->cset->mb_wc(cs, &wc, s, e);
    // The error flag is raised only for bytes mb_wc refuses; running out of n or of text is a
    // normal stop. Either way the returned length covers just the characters accepted so far.
    if (r <= 0) {
      *error = 1;
      break;
    }
    s += r;
  }
  return s - start;
}

int uni_cells(uint64_t wc) {
  // The page table has 256 entries, one for each high byte up to 0xFF, so larger code points must
  // leave before the lookup.
  if (wc > 0xFFFF) return 1;
  const WidthPage& pg = qv_width_pages[wc >> 8];
  return (pg.bytes ? pg.bytes[wc & 0xFF] : pg.wide) ? 2 : 1;
}

size_t qv_numcells_mb(const CharSet* cs, const char* s, const char* e) {
  size_t cells = 0;
  while (s < e) {
    uint64_t wc;
    int r = cs->cset->mb_wc(cs, &wc, s, e);
    if (r <= 0) {
      // A byte that does not decode adds no width, and stepping over just that one lets decoding
      // resume at the next.
      s++;
      continue;
    }
    cells += uni_cells(wc);
    s += r;
  }
  return cells;
}

// Returns 0 for no match, 1 for an empty needle and 2 for a match. On a match m[0] spans the text
// before it, with its character count, and m[1] spans the match. A hit after one 3-byte and one
// 1-byte character gives m[0] = {0, 4, 2}.
uint32_t qv_instr_mb(const CharSet* cs, const char* b, size_t bl, const char* s, size_t sl,
                     MatchInfo* m, uint32_t nmatch) {
  if (sl == 0) {
    if (nmatch) m[0] = {0, 0, 0};
    return 1;
  }
  if (sl > bl) return 0;
  const char* p = b;
  const char* last = b + bl - sl;
  for (uint32_t chars = 0; p <= last; chars++) {
    // The window has exactly sl bytes, so text that the collation calls equal but that takes
    // another number of bytes is not found.
    if (cs->coll->strnncoll(cs, p, sl, s, sl, false) == 0) {
      if (nmatch) {
        uint32_t off = static_cast<uint32_t>(p - b);
        m[0] = {0, off, chars};
        if (nmatch > 1) m[1] = {off, off + static_cast<uint32_t>(sl), 0};
      }
      return 2;
    }
    p += char_len(cs, p, b + bl);
  }
  return 0;
}

int qv_like_range_mb(const CharSet* cs, const char* ptr, size_t ptr_length, char escape,
                     char w_one, char w_many, size_t res_length, char* min_str,
                     char* max_str, size_t* min_length, size_t* max_length) {
  const char* end = ptr + ptr_length;
  char* min_org = min_str;
  char* min_end = min_str + res_length;
  char* max_end = max_str + res_length;
  size_t maxb = cs->max_bytes ? cs->max_bytes : 1;
  // Key space is given in bytes but limited by the widest character: 30 bytes at 3 per character
  // allow 10 passes.
  size_t budget = res_length / maxb;
  for (; ptr != end && min_str != min_end && budget; ptr++, budget--) {
    // An escape that is the last byte of the pattern has nothing to escape and is copied as a
    // literal.
    if (*ptr == escape && ptr + 1 != end) {
      ptr++;
      *min_str++ = *max_str++ = *ptr;
      continue;
    }
    if (*ptr == w_one || *ptr == w_many) {
      // Never cut a multi-byte character of the prefix in half.
      size_t k = cs->cset->charpos(cs, min_org, min_str, res_length / maxb);
      if (k < static_cast<size_t>(min_str - min_org)) {
        max_str -= (min_str - min_org) - k;
        min_str = min_org + k;
      }
      *min_length = (cs->state & CS_BINSORT) ? static_cast<size_t>(min_str - min_org)
                                             : res_length;
      *max_length = res_length;
      memset(min_str, static_cast<char>(cs->min_sort_char & 0xFF), min_end - min_str);
      char buf[10];
      int n = cs->cset->wc_mb(cs, cs->max_sort_char, buf, buf + sizeof buf);
      if (n <= 0) n = 0;
      // The upper bound takes only whole encodings of max_sort_char. With 8 bytes left and a
      // 3-byte encoding, two copies fit and the last 2 bytes become spaces.
      while (n > 0 && max_end - max_str >= n) {
        memcpy(max_str, buf, n);
        max_str += n;
      }
      memset(max_str, ' ', max_end - max_str);
      return 0;
    }
    *min_str++ = *max_str++ = *ptr;
  }
  *min_length = *max_length = min_str - min_org;
  memset(min_str, ' ', min_end - min_str);
  memset(max_str, ' ', max_end - max_str);
  return 0;
}

static int qv_strnncoll_mb_bin(const CharSet*, const char* a, size_t al, const char* b,
                               size_t bl, bool prefix) {
  size_t n = std::min(al, bl);
  if (int r = memcmp(a, b, n)) return r;
  // With prefix set, a may go on after b ends and still be equal: "abc" against "ab" gives 0, and
  // without prefix 1.
  if (prefix && al > bl) return 0;
  return al < bl ? -1 : al > bl ? 1 : 0;
}
static int qv_strnncollsp_mb_bin(const CharSet*, const char* a, size_t al, const char* b,
                                 size_t bl) {
  size_t n = std::min(al, bl);
  if (int r = memcmp(a, b, n)) return r;
  if (al > bl) return cmp_trailing_spaces(U(a) + n, al - n, true);
  return cmp_trailing_spaces(U(b) + n, bl - n, false);
}
static size_t qv_strnxfrm_mb_bin(const CharSet*, uint8_t* d, size_t dl, const char* s,
                                 size_t sl) {
  size_t n = std::min(dl, sl);
  // The key may be built over its own source, and memcpy must not be given overlapping ranges.
  if (d != U(s)) memcpy(d, s, n);
  if (dl > n) memset(d + n, 0x20, dl - n);
  return dl;
}
static int qv_strcasecmp_mb_bin(const CharSet*, const char* a, const char* b) {
  return strcmp(a, b);
}
static void qv_hash_sort_mb_bin(const CharSet*, const char* k, size_t len, uint64_t* n1,
                                uint64_t* n2) {
  for (size_t i = 0; i < len; i++) hash_fold(n1, n2, U(k)[i]);
}

// LIKE by characters with raw bytes: a multi-byte character matches only the
// same bytes, and the one-char wildcard consumes a whole character.
static int qv_wildcmp_mb_bin(const CharSet* cs, const char* str, const char* str_end,
                             const char* wild, const char* wild_end, int escape, int w_one,
                             int w_many) {
  // Holds the answer for text that ends at a one-character wildcard: -1 until a literal has
  // matched, 1 afterwards. Zero is a match.
  int result = -1;
  auto len_at = [cs](const char* p, const char* e) { return char_len(cs, p, e); };
  while (wild != wild_end) {
    while (*wild != w_many && *wild != w_one) {
      if (*wild == escape && wild + 1 != wild_end) wild++;
      size_t l = len_at(wild, wild_end);
      if (str == str_end || static_cast<size_t>(str_end - str) < l || memcmp(str, wild, l))
        return 1;
      // Equal bytes are not enough: the text character must be as long as the pattern's, or a lone
      // lead byte in the pattern would match the front of a longer character.
      if (len_at(str, str_end) != l) return 1;
      str += l;
      wild += l;
      if (wild == wild_end) return str != str_end;
      result = 1;
    }
    if (*wild == w_one) {
      do {
        if (str == str_end) return result;
        str += len_at(str, str_end);
      } while (++wild < wild_end && *wild == w_one);
      if (wild == wild_end) break;
    }
    if (*wild == w_many) {
      for (wild++; wild != wild_end; wild++) {
        if (*wild == w_many) continue;
        if (*wild == w_one) {
          if (str == str_end) return -1;
          str += len_at(str, str_end);
          continue;
        }
        break;
      }
      if (wild == wild_end) return 0;
      if (str == str_end) return -1;
      if (*wild == escape && wild + 1 != wild_end) wild++;
      // The first literal after the wildcards is the anchor: each place it occurs in the text is
      // tried, with the rest of the pattern matched by recursion.
      const char* cmp = wild;
      size_t cl = len_at(wild, wild_end);
      wild += cl;
      do {
        while (str != str_end &&
               !(len_at(str, str_end) == cl && memcmp(str, cmp, cl) == 0))
          str += len_at(str, str_end);
        if (str == str_end) return -1;
        str += cl;
        int tmp = qv_wildcmp_mb_bin(cs, str, str_end, wild, wild_end, escape, w_one, w_many);
        // A result of 1 means this start failed and a later one may do. Zero is a match and -1
        // says the text ran out, so neither calls for another try.
        if (tmp <= 0) return tmp;
      } while (str != str_end && (wild == wild_end || *wild != w_many));
      return -1;
    }
  }
  return str != str_end ? 1 : 0;
}

const CollationHandler qv_collation_mb_bin_handler = {
    nullptr, qv_strnncoll_mb_bin, qv_strnncollsp_mb_bin, qv_strnxfrm_mb_bin,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_mb_bin, qv_strcasecmp_mb_bin,
    qv_instr_mb, qv_hash_sort_mb_bin, qv_propagate_simple};
