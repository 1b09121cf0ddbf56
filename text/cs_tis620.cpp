// TIS-620 (Thai) and tis620_thai_ci. Text is compared after a rewrite that
// puts a leading vowel after its consonant and moves tone marks to the end
// of the text, weighted by their place; ASCII letters fold to lower case.
#include <array>
#include <cstring>

#include "server/mem.h"
#include "text/cs_ops.h"

namespace tis620 {
namespace {

// Converts between Thai bytes and code points, rewrites text into a form that plain byte
// comparison can order, and publishes both through handler tables. The two comparison functions
// work on a Rewritten pair, while the sort key is rewritten directly in its output buffer; all of
// them rely on thai2sortable keeping the length unchanged. The class, case and order tables are
// computed at compile time. fill_tis620_record connects everything to a record and picks the
// collation from its state flags, which must therefore be set before the call.
inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

constexpr uint16_t REPLACEMENT = 0xFFFD;
// Undefined bytes do not survive a round trip: 0xA0 decodes to REPLACEMENT, and that encodes back
// as 0xFF.
constexpr uint8_t REPLACEMENT_BYTE = 0xFF;

// Two runs map by a fixed offset, 0xA1..0xDA to 0x0E01..0x0E3A and 0xDF..0xFB to 0x0E3F..0x0E5B.
// The limits must agree with those in wc_mb, which does the reverse.
constexpr uint16_t decode(uint8_t b) {
  if (b < 0xA0) return b;
  if (b >= 0xA1 && b <= 0xDA) return static_cast<uint16_t>(0x0E01 + b - 0xA1);
  if (b >= 0xDF && b <= 0xFB) return static_cast<uint16_t>(0x0E3F + b - 0xDF);
  return REPLACEMENT;
}

inline bool consonant(uint8_t b) { return b >= 0xA1 && b <= 0xCE; }
inline bool leading_vowel(uint8_t b) { return b >= 0xE0 && b <= 0xE4; }
// The level-2 value of the marks that move to the end; below 9 for the rest.
inline int level2(uint8_t b) {
  switch (b) {
    case 0xE7: return 10;
    case 0xE8: return 11;
    case 0xE9: return 12;
    case 0xEA: return 13;
    case 0xEB: return 14;
    case 0xEC: return 9;
    default: return 0;
  }
}

int mb_wc(const CharSet*, uint64_t* wc, const char* s, const char* e) {
  if (s >= e) return CS_TOOSMALL;
  *wc = decode(*U(s));
  return 1;
}

int wc_mb(const CharSet*, uint64_t wc, char* s, char* e) {
  if (s >= e) return CS_TOOSMALL;
  uint8_t b = 0;
  if (wc < 0xA0) {
    b = static_cast<uint8_t>(wc);
  } else if (wc >= 0x0E01 && wc <= 0x0E3A) {
    b = static_cast<uint8_t>(0xA1 + wc - 0x0E01);
  } else if (wc >= 0x0E3F && wc <= 0x0E5B) {
    b = static_cast<uint8_t>(0xDF + wc - 0x0E3F);
  } else if (wc == REPLACEMENT) {
    b = REPLACEMENT_BYTE;
  } else {
    *s = 0;
    return CS_ILUNI;
  }
  *s = static_cast<char>(b);
  return 1;
}

int strnncoll_tis620(const CharSet*, const char* a, size_t al, const char* b, size_t bl, bool prefix);
int strnncollsp_tis620(const CharSet*, const char* a, size_t al, const char* b, size_t bl);

// Both texts rewritten, each followed by a zero byte: on the stack for short
// texts, else in the current memory context.
class Rewritten {
 public:
  Rewritten(const char* a, size_t al, const char* b, size_t bl) : al_(al), bl_(bl) {
    // The 2 extra bytes are the terminators, so the 80-byte local buffer serves pairs of up to 78
    // bytes together.
    size_t need = al + bl + 2;
    buf_ = need <= sizeof local_ ? local_ : static_cast<uint8_t*>(mc_alloc(curr_mem(), need));
    memcpy(buf_, a, al);
    buf_[al] = 0;
    memcpy(buf_ + al + 1, b, bl);
    buf_[al + 1 + bl] = 0;
    // Each rewrite gets the length without its terminator, so marks moved to the end stay in front
    // of the zero that strcmp needs.
    thai2sortable(buf_, al);
    thai2sortable(buf_ + al + 1, bl);
  }
  ~Rewritten() {
    if (buf_ != local_) mc_free(buf_);
  }
  // buf_ may point into the object's own local_ or at a block the destructor frees, so a
  // member-wise copy would dangle or free twice.
  Rewritten(const Rewritten&) = delete;
  Rewritten& operator=(const Rewritten&) = delete;
  const uint8_t* a() const { return buf_; }
  const uint8_t* b() const { return buf_ + al_ + 1; }
  size_t al() const { return al_; }
  size_t bl() const { return bl_; }

 private:
  uint8_t local_[80];
  uint8_t* buf_;
  size_t al_, bl_;
};

int strnncoll_tis620(const CharSet*, const char* a, size_t al, const char* b, size_t bl, bool prefix) {
  // The cut comes before the rewrite, because afterwards the tail of a holds the marks of the
  // whole text and not its last characters.
  if (prefix && bl < al) al = bl;
  Rewritten r(a, al, b, bl);
  return strcmp(reinterpret_cast<const char*>(r.a()), reinterpret_cast<const char*>(r.b()));
}

int strnncollsp_tis620(const CharSet*, const char* a, size_t al, const char* b, size_t bl) {
  Rewritten r(a, al, b, bl);
  size_t n = al < bl ? al : bl;
  for (size_t i = 0; i < n; i++)
    if (r.a()[i] != r.b()[i]) return r.a()[i] - r.b()[i];
  if (al == bl) return 0;
  bool a_longer = al > bl;
  return cmp_trailing_spaces((a_longer ? r.a() : r.b()) + n, (a_longer ? al : bl) - n, a_longer);
}

size_t strnxfrm_tis620(const CharSet*, uint8_t* d, size_t dl, const char* s, size_t sl) {
  size_t n = 0;
  // Copying stops at a zero byte or at the key size, and only then is the copy rewritten, so marks
  // beyond the cut have no part in the key.
  for (size_t lim = sl < dl ? sl : dl; n < lim && s[n]; n++) d[n] = static_cast<uint8_t>(s[n]);
  n = thai2sortable(d, n);
  if (n < dl) memset(d + n, ' ', dl - n);
  return dl;
}

}  // namespace
}  // namespace tis620

size_t thai2sortable(uint8_t* t, size_t n) {
  // The bias drops by 8 for an ASCII byte or a consonant met by the walk, and a mark adds 1 to 6
  // to it, so neighbouring places never overlap. For A1 E8 A2 the bias is 240 at the mark, whose
  // weight is 240 + 11 - 8 = 243, and the result is A1 A2 F3.
  uint8_t bias = 248;
  // Marks moved to the end are weights, not text: the walk stops before them
  // (walking them again could move a mark's weight back and forth forever).
  size_t walk = n;
  for (size_t i = 0; i < walk;) {
    uint8_t c = t[i];
    if (c < 0x80) {
      t[i++] = to_lower_tis620[c];
      bias = static_cast<uint8_t>(bias - 8);
      continue;
    }
    if (tis620::consonant(c)) bias = static_cast<uint8_t>(bias - 8);
    if (tis620::leading_vowel(c) && i + 1 < walk && tis620::consonant(t[i + 1])) {
      t[i] = t[i + 1];
      t[i + 1] = c;
      i += 2;
      continue;
    }
    int v = tis620::level2(c);
    if (v >= 9) {
      // Closing the gap also slides earlier weights left, so marks keep their order at the end.
      // The index stays put because a new byte now stands at i.
      memmove(t + i, t + i + 1, n - i - 1);
      t[n - 1] = static_cast<uint8_t>(bias + v - 8);
      walk--;
      continue;
    }
    i++;
  }
  return n;
}

namespace {

// Entry b + 1 holds the class of byte b, and entry 0 stays 0. Bytes from 128 up, the Thai letters
// included, get no class.
constexpr std::array<uint8_t, 257> make_ctype() {
  std::array<uint8_t, 257> t{};
  for (int b = 0; b < 128; b++) {
    uint8_t v = 0;
    if (b < 32 || b == 127) v = CT_CNTRL;
    if ((b >= 9 && b <= 13) || b == 32) v |= CT_SPACE;
    if (b == 32) v |= CT_BLANK;
    if (b >= '0' && b <= '9') v = CT_DIGIT | CT_XDIGIT;
    if (b >= 'A' && b <= 'Z') v = CT_UPPER;
    if (b >= 'a' && b <= 'z') v = CT_LOWER;
    // Must follow the letter lines, which assign and would wipe the hex flag: 'A' ends up as
    // CT_UPPER | CT_XDIGIT.
    if ((b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) v |= CT_XDIGIT;
    if (b > 32 && b < 127 && !v) v = CT_PUNCT;
    t[b + 1] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> make_case(bool up) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; b++) t[b] = static_cast<uint8_t>(b);
  for (int b = 'a'; b <= 'z'; b++) {
    if (up) t[b] = static_cast<uint8_t>(b - 32);
    else t[b - 32] = static_cast<uint8_t>(b);
  }
  return t;
}
// Letters fold to upper case here, while thai2sortable folds them to lower. The comparison
// functions above do not read this table; it serves the table-driven functions that share their
// handler.
constexpr std::array<uint8_t, 256> make_order() {
  std::array<uint8_t, 256> t = make_case(true);
  t[0x5B] = 0x5C;
  t[0x5C] = 0x5D;
  t[0x5D] = 0x5B;
  t[0x60] = 0x45;
  t[0x7E] = 0x59;
  return t;
}
constexpr auto ctype_table = make_ctype();
constexpr auto lower_table = make_case(false);
constexpr auto upper_table = make_case(true);
constexpr auto order_table = make_order();

#define TIS620_NUMBER_OPS                                                               \
  qv_snprintf_8bit, qv_long10_to_str_8bit, qv_longlong10_to_str_8bit, qv_fill_8bit,    \
      qv_strntol_8bit, qv_strntoul_8bit, qv_strntoll_8bit, qv_strntoull_8bit,          \
      qv_strntod_8bit, qv_strtoll10_8bit, qv_scan_8bit

constexpr CharsetHandler tis620_handler = {
    nullptr,          nullptr,          qv_numchars_8bit, qv_charpos_8bit,   qv_well_formed_len_8bit,
    qv_lengthsp_8bit, qv_numcells_8bit, tis620::mb_wc,    tis620::wc_mb,     qv_caseup_str_8bit,
    qv_casedn_str_8bit, qv_caseup_8bit, qv_casedn_8bit,   TIS620_NUMBER_OPS};
constexpr CollationHandler tis620_ci_handler = {
    nullptr,          tis620::strnncoll_tis620, tis620::strnncollsp_tis620, tis620::strnxfrm_tis620,
    qv_strnxfrmlen_simple, qv_like_range_simple, qv_wildcmp_8bit, qv_strcasecmp_8bit,
    qv_instr_simple,  qv_hash_sort_simple,      qv_propagate_simple};

}  // namespace

// The header declares a plain array, which cannot be initialised from a std::array, so B16 spells
// out 16 entries at a time.
const uint8_t to_lower_tis620[256] = {
#define B16(n) lower_table[n], lower_table[n + 1], lower_table[n + 2], lower_table[n + 3], lower_table[n + 4], \
    lower_table[n + 5], lower_table[n + 6], lower_table[n + 7], lower_table[n + 8], lower_table[n + 9],          \
    lower_table[n + 10], lower_table[n + 11], lower_table[n + 12], lower_table[n + 13], lower_table[n + 14],     \
    lower_table[n + 15]
    B16(0), B16(16), B16(32), B16(48), B16(64), B16(80), B16(96), B16(112), B16(128), B16(144), B16(160),
    B16(176), B16(192), B16(208), B16(224), B16(240),
#undef B16
};

void fill_tis620_record(CharSet* cs) {
  bool bin = cs->state & CS_BINSORT;
  cs->cset = &tis620_handler;
  cs->coll = bin ? &qv_collation_8bit_bin_handler : &tis620_ci_handler;
  cs->ctype = ctype_table.data();
  cs->to_lower = to_lower_tis620;
  cs->to_upper = upper_table.data();
  // The binary collation gets no order table, so code that reads sort_order must expect null on
  // such a record.
  cs->sort_order = bin ? nullptr : order_table.data();
  cs->xfrm_multiply = bin ? 1 : 4;
  cs->max_sort_char = 0xFF;
}
