// The Czech collations. latin2_czech_cs weighs ISO 8859-2 text on four
// levels, words interleaved on the first two; cp1250_czech_cs weighs
// windows-1250 text on two levels. Both treat "ch" as one letter between h
// and i. Weights are read on the fly from the texts: no buffer, nothing
// allocated or raised.
#include <cstring>

#include "text/cs_ops.h"

namespace czech {
namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

constexpr uint8_t W_IGNORE = 0, W_END_LEVEL = 1, W_SPACE = 2, W_DOUBLE = 255;

struct Double {
  const char* text;
  uint8_t len;
  uint8_t w[4];
};

// Tried in order; every byte of weight 255 (C and c) matches one of them.
constexpr Double latin2_doubles[] = {
    {"ch", 2, {12, 25, 47, 47}}, {"Ch", 2, {12, 25, 48, 48}}, {"CH", 2, {12, 25, 49, 49}},
    {"c", 1, {5, 10, 17, 17}},   {"C", 1, {5, 10, 18, 18}},
};
constexpr Double win1250_doubles[] = {
    {"ch", 2, {173, 3}}, {"c", 1, {166, 2}}, {"Ch", 2, {173, 2}}, {"CH", 2, {173, 1}}, {"C", 1, {166, 1}},
};

template <size_t N>
const Double* match_double(const Double (&d)[N], const uint8_t* p, const uint8_t* e) {
  for (const Double& x : d)
    if (e - p >= x.len && memcmp(p, x.text, x.len) == 0) return &x;
  return nullptr;
}

// ---- latin2_czech_cs ----------------------------------------------------------------

struct CzReader {
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* p;
  const uint8_t* store;  // where the current word began on levels 0 and 1
  int level = 0;
  CzReader(const char* s, size_t n) : start(U(s)), end(U(s) + n), p(start), store(start) {}

  // The next weight: 1 ends a level, 0 the key.
  int next() {
    for (;;) {
      if (p >= end) {
        if (level == 3) return 0;
        p = level == 0 ? store : start;
        level++;
        return W_END_LEVEL;
      }
      const uint8_t* tab = cz_sort_table[level];
      uint8_t w = tab[*p];
      if (w == W_IGNORE) {
        p++;
        continue;
      }
      if (w == W_SPACE) {
        const uint8_t* q = p;
        while (q < end && tab[*q] == W_SPACE) q++;
        if (q >= end) {  // trailing spaces weigh nothing
          p = q;
          continue;
        }
        if (level <= 1) {  // the word is weighed on the other of levels 0 and 1
          level = 1 - level;
          p = store;
          store = q;
        } else if (level == 2) {
          p = q;
        } else {
          p++;
        }
        return W_SPACE;
      }
      if (w == W_DOUBLE) {
        const Double* d = match_double(latin2_doubles, p, end);
        if (d) {
          p += d->len;
          return d->w[level];
        }
      }
      p++;
      return w;
    }
  }
};

int strnncoll_czech(const CharSet*, const char* a, size_t al, const char* b, size_t bl, bool prefix) {
  if (prefix && bl < al) al = bl;
  CzReader ra(a, al), rb(b, bl);
  for (;;) {
    int wa = ra.next(), wb = rb.next();
    if (wa != wb) return wa - wb;
    if (wa == 0) return 0;
  }
}

size_t trim_spaces(const char* s, size_t n) {
  while (n && s[n - 1] == ' ') n--;
  return n;
}

int strnncollsp_czech(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl) {
  return strnncoll_czech(cs, a, trim_spaces(a, al), b, trim_spaces(b, bl), false);
}

size_t strnxfrm_czech(const CharSet*, uint8_t* d, size_t dl, const char* s, size_t sl) {
  CzReader r(s, sl);
  size_t o = 0;
  while (o < dl) {
    int w = r.next();
    d[o++] = static_cast<uint8_t>(w);
    if (w == 0) break;
  }
  if (o < dl) memset(d + o, ' ', dl - o);
  return dl;
}

// Lengths and fills shared by the two LIKE ranges: the min key keeps its
// written bytes for a binary record, else the whole key.
void finish_range(const CharSet* cs, size_t written, size_t res_length, char* min_str, char* max_str,
                  char max_fill, size_t* min_length, size_t* max_length) {
  *min_length = (cs->state & CS_BINSORT) ? written : res_length;
  *max_length = res_length;
  memset(min_str + written, ' ', res_length - written);
  memset(max_str + written, max_fill, res_length - written);
}

int like_range_czech(const CharSet* cs, const char* ptr, size_t ptr_length, char escape, char w_one,
                     char w_many, size_t res_length, char* min_str, char* max_str, size_t* min_length,
                     size_t* max_length) {
  const uint8_t* p = U(ptr);
  const uint8_t* pe = p + ptr_length;
  size_t n = 0;
  for (; p < pe && n < res_length; p++) {
    if (*p == static_cast<uint8_t>(w_one) || *p == static_cast<uint8_t>(w_many)) break;
    if (*p == static_cast<uint8_t>(escape) && p + 1 < pe) p++;
    uint8_t w = cz_sort_table[0][*p];
    if (w == W_IGNORE) continue;
    if (w == W_SPACE || w == W_DOUBLE) break;  // tab, space, C and c weigh by context
    min_str[n] = max_str[n] = static_cast<char>(*p);
    n++;
  }
  finish_range(cs, n, res_length, min_str, max_str, '9', min_length, max_length);
  return 0;
}

// ---- cp1250_czech_cs --------------------------------------------------------------------

// One walk of the text per level; 0 after the second.
struct WinReader {
  const uint8_t* start;
  const uint8_t* end;
  const uint8_t* p;
  int level = 0;
  WinReader(const char* s, size_t n) : start(U(s)), end(U(s) + n), p(start) {}

  int next() {
    if (p >= end) {
      if (level == 1 || start == end) return 0;
      level = 1;
      p = start;
    }
    const uint8_t* tab = level == 0 ? sort_order_win1250ch1 : sort_order_win1250ch2;
    uint8_t w = tab[*p];
    if (w == W_DOUBLE) {
      if (const Double* d = match_double(win1250_doubles, p, end)) {
        p += d->len;
        return d->w[level];
      }
    }
    p++;
    return w;
  }
};

int strnncoll_win1250ch(const CharSet*, const char* a, size_t al, const char* b, size_t bl, bool prefix) {
  if (prefix && bl < al) al = bl;
  WinReader ra(a, al), rb(b, bl);
  for (;;) {
    int wa = ra.next(), wb = rb.next();
    if (wa != wb) return wa - wb;
    if (wa == 0) return 0;
  }
}

int strnncollsp_win1250ch(const CharSet* cs, const char* a, size_t al, const char* b, size_t bl) {
  return strnncoll_win1250ch(cs, a, trim_spaces(a, al), b, trim_spaces(b, bl), false);
}

size_t strnxfrm_win1250ch(const CharSet*, uint8_t* d, size_t dl, const char* s, size_t sl) {
  WinReader r(s, sl);
  size_t o = 0;
  while (o < dl) {
    int w = r.next();
    d[o++] = static_cast<uint8_t>(w);
    if (w == 0) break;
  }
  if (o < dl) memset(d + o, ' ', dl - o);
  return dl;
}

// The largest key of a prefix holding C or c may continue with h: C and c
// become I and i there.
inline uint8_t prefix_max_win1250ch(uint8_t b) { return b == 'C' ? 'I' : b == 'c' ? 'i' : b; }

int like_range_win1250ch(const CharSet* cs, const char* ptr, size_t ptr_length, char escape, char w_one,
                         char w_many, size_t res_length, char* min_str, char* max_str, size_t* min_length,
                         size_t* max_length) {
  const uint8_t* p = U(ptr);
  const uint8_t* pe = p + ptr_length;
  size_t n = 0;
  bool only_spaces = true;
  for (; p < pe && n < res_length; p++) {
    if (*p == static_cast<uint8_t>(w_one) || *p == static_cast<uint8_t>(w_many)) break;
    if (*p == static_cast<uint8_t>(escape) && p + 1 < pe) p++;
    min_str[n] = static_cast<char>(*p);
    max_str[n] = static_cast<char>(prefix_max_win1250ch(*p));
    only_spaces &= *p == ' ';
    n++;
  }
  finish_range(cs, n, res_length, min_str, max_str, static_cast<char>(0xFF), min_length, max_length);
  return only_spaces ? 1 : 0;
}

}  // namespace
}  // namespace czech

const CollationHandler qv_collation_latin2_czech_ci_handler = {
    nullptr,          czech::strnncoll_czech,  czech::strnncollsp_czech, czech::strnxfrm_czech,
    qv_strnxfrmlen_simple, czech::like_range_czech, qv_wildcmp_bin, qv_strcasecmp_8bit,
    qv_instr_simple,  qv_hash_sort_simple,     qv_propagate_simple};
const CollationHandler qv_collation_czech_ci_handler = {
    nullptr,          czech::strnncoll_win1250ch,  czech::strnncollsp_win1250ch, czech::strnxfrm_win1250ch,
    qv_strnxfrmlen_simple, czech::like_range_win1250ch, qv_wildcmp_8bit, qv_strcasecmp_8bit,
    qv_instr_simple,  qv_hash_sort_simple,         qv_propagate_simple};

namespace {
constexpr auto identity_order = [] {
  struct T {
    uint8_t v[256];
  } t{};
  for (int b = 0; b < 256; b++) t.v[b] = static_cast<uint8_t>(b);
  return t;
}();
}  // namespace

void fill_czech_record(CharSet* cs) {
  bool latin2 = strcmp(cs->charset_name, "latin2") == 0;
  cs->coll = latin2 ? &qv_collation_latin2_czech_ci_handler : &qv_collation_czech_ci_handler;
  // The hash and instr read sort_order; the levels carry the order itself.
  cs->sort_order = latin2 ? sort_order_czech : identity_order.v;
  cs->xfrm_multiply = latin2 ? 4 : 2;
  cs->max_sort_char = 0;
}
