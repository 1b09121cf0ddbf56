// CHAR: comparisons, BETWEEN and LIKE with ESCAPE through the calling
// thread's character set and collation, catalog-name equality, the wire form
// with client-charset output, conversions into CHAR with truncation by
// characters (warning or error 963), and the shared text writers.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/dbc.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/char_type.h"
#include "types/decimal.h"
#include "types/int_width.h"
#include "types/lob.h"
#include "types/file_func.h"
#include "types/pinyin.h"
#include "types/sess_func.h"
#include "types/str_func.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/wire.h"

// A thread without a Thd, or whose Thd has no set yet, gets the UTF-8 default. init_charsets runs
// before that global is read, so this path also works ahead of other users of the tables.
const CharSet* charcoll::thd_cset() {
  Thd* thd = curr_thd();
  if (thd && thd->cset) return thd->cset;
  init_charsets();
  return qv_charset_utf8_general_ci;
}

namespace {


const char* bytes_of(const QVVar* v) { return static_cast<const char*>(var_bytes(v)); }

// Checks a size computed in 64 bits against the cell limit before any buffer
// is sized from it.
uint32_t checked_len(int64_t n) {
  // The test comes before the narrowing cast: a negative count or one past the limit would
  // otherwise turn into a plausible 32-bit length. Callers add their extra bytes in 64 bits and
  // pass the sum here.
  if (n < 0 || n > static_cast<int64_t>(VAR_MAX_LEN)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return static_cast<uint32_t>(n);
}

// Callers in this file rely on the sign of the result alone, not on its size.
int collsp(const CharSet* cs, const char* a, size_t alen, const char* b, size_t blen) {
  return cs->coll->strnncollsp(cs, a, alen, b, blen);
}

// Both cells must already be dereferenced and present. Trailing zero bytes stay part of the text
// here, whereas str_cmp strips them.
int coll(const QVVar* a, const QVVar* b) {
  return collsp(charcoll::thd_cset(), bytes_of(a), var_len(a), bytes_of(b), var_len(b));
}

// K is fixed at compile time, so each operator gets its own instance; the last arm of the chain
// serves CMP_GE. An absent operand on either side gives unknown, even for <>.
template <CmpKind K>
void cmp_op(QVVar* args, QVVar* result) {
  const QVVar* a = var_deref(&args[0]);
  const QVVar* b = var_deref(&args[1]);
  if (!var_present(a) || !var_present(b)) return var_set_unknown(result);
  int c = coll(a, b);
  var_set_bool(result, K == CMP_EQ ? c == 0 : K == CMP_NE ? c != 0 : K == CMP_LT ? c < 0
                       : K == CMP_GT ? c > 0 : K == CMP_LE ? c <= 0 : c >= 0);
}

// LowIn and HighIn say whether a bound itself belongs to the range. Any absent operand gives
// unknown, even if the other bound alone would decide. The low bound is tested first, and a
// failure there saves the second collation walk.
template <bool LowIn, bool HighIn>
void between(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  const QVVar* lo = var_deref(&args[1]);
  const QVVar* hi = var_deref(&args[2]);
  if (!var_present(x) || !var_present(lo) || !var_present(hi)) return var_set_unknown(result);
  int c = coll(lo, x);
  // With x equal to lo, c is 0: an included bound passes and an excluded one gives false.
  if (!(LowIn ? c <= 0 : c < 0)) return var_set_bool(result, false);
  c = coll(x, hi);
  var_set_bool(result, HighIn ? c <= 0 : c < 0);
}

// 0 when matching, 1 otherwise, -1 after writing unknown for absent operands.
int like(QVVar* args, QVVar* result) {
  const QVVar* s = var_deref(&args[0]);
  const QVVar* p = var_deref(&args[1]);
  const QVVar* e = var_deref(&args[2]);
  if (!var_present(s) || !var_present(p)) {
    var_set_unknown(result);
    return -1;
  }
  // An absent escape operand leaves esc at 0, which is handed to wildcmp as it stands, and the
  // pattern is then not checked.
  char esc = 0;
  const char* w = bytes_of(p);
  uint32_t wl = var_len(p);
  if (var_present(e)) {
    // The escape must be exactly one byte, so an empty text and a multi-byte character are both
    // refused. The result is set to unknown before the raise, so the cell does not keep an old
    // value.
    if (var_len(e) != 1) {
      var_set_unknown(result);
      qv_raise(ERR_ERROR, err::ESCAPE);
    }
    esc = bytes_of(e)[0];
    // Checks the pattern before matching: an escape must stand before %, _ or another escape. With
    // ! as the escape, "a!%b" passes, while "a!b" and a closing "a!" raise.
    for (uint32_t i = 0; i < wl; ++i) {
      if (w[i] != esc) continue;
      if (i + 1 >= wl || (w[i + 1] != '%' && w[i + 1] != '_' && w[i + 1] != esc)) {
        var_set_unknown(result);
        qv_raise(ERR_ERROR, err::ESCAPE_SEQ);
      }
      // Steps over the escaped byte so that it is not taken for a new escape. In "!!a" the second
      // ! is data; without the step it would be judged against the a and refused.
      ++i;
    }
  }
  const CharSet* cs = charcoll::thd_cset();
  const char* t = bytes_of(s);
  // Every nonzero answer of wildcmp counts as no match and is folded to 1, which keeps -1 free for
  // the absent case.
  return cs->coll->wildcmp(cs, t, t + var_len(s), w, w + wl, esc, '_', '%') == 0
             ? 0
             : 1;
}

// Writes text cut to param bytes when 0 < param < its length.
void write_cut(QVVar* dst, const char* text, uint32_t n, int param) {
  // The cut counts bytes and gives no warning, unlike str_to_str: 12345 with param 3 becomes
  // "123". A param of 0 or below keeps the whole text.
  if (param > 0 && static_cast<uint32_t>(param) < n) n = static_cast<uint32_t>(param);
  var_write(dst, text, n);
}

template <class T>
void int_text(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 bytes hold any of
  // the integer widths.
  char buf[24];
  write_cut(dst, buf, static_cast<uint32_t>(intw::int_text(intw::get<T>(s), buf)), param);
}

template <class T>
void real_text(QVVar* src, int param, QVVar* dst, const char* fmt) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  // The longest output of "%.16g" is 23 characters (sign, 16 digits, point and an exponent such as
  // e-308), so n stays below the buffer size and can serve as the length.
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, static_cast<double>(intw::get<T>(s)));
  write_cut(dst, buf, static_cast<uint32_t>(n), param);
}

// A DATE or DATETIME split and printed by the session format, into a buffer
// sized for that format.
void temporal_text(const tagDateTime& tm, int kind, int param, QVVar* dst) {
  // The buffer size is derived from the same format string that tm2str then prints with, so both
  // calls must use this one pointer.
  const char* fmt = session_time_fmt();
  std::string out(tm2str_bound(fmt), '\0');
  int n = tm2str(tm, out.data(), out.size(), fmt, kind);
  write_cut(dst, out.data(), static_cast<uint32_t>(n), param);
}

}  // namespace

// The ordering callback of the CHAR descriptor. Trailing zero bytes do not count: "ab" followed by
// two zeros (length 4) and "ab" (length 2) both shrink to 2 bytes and compare equal.
int str_cmp(const void* a, int alen, const void* b, int blen) {
  int order;
  // Null operands are settled here, before any byte is read through the pointers.
  if (cmp_nulls(a, b, &order)) return order;
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
  while (alen > 0 && x[alen - 1] == 0) --alen;
  while (blen > 0 && y[blen - 1] == 0) --blen;
  // Equal bytes are equal texts in every collation: the common match of a
  // grouping or join key needs no collation walk.
  if (alen == blen && memcmp(x, y, static_cast<size_t>(alen)) == 0) return 0;
  // The collation may return any magnitude; it is reduced to -1, 0 or 1.
  int c = collsp(charcoll::thd_cset(), x, static_cast<size_t>(alen), y, static_cast<size_t>(blen));
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// Ask this before calling text_sort_images, which calls strnxfrm through the collation without
// testing the pointer.
bool text_images_usable(const CharSet* cs) { return cs->min_bytes == 1 && cs->coll && cs->coll->strnxfrm; }

// The images: the text's collation sort key read as 16-bit units, each
// written as UTF-8 writes a code point (an order- and prefix-keeping code,
// one byte for the small weights of ASCII), cut to 16 bytes.
bool text_sort_images(const CharSet* cs, const uint8_t* p, int len, uint64_t& k0, uint64_t& k1) {
  while (len > 0 && p[len - 1] == 0) --len;  // as str_cmp
  // Only printable ASCII gets images. On false, k0 and k1 are left unwritten, so the caller must
  // not read them.
  for (int i = 0; i < len; i++)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  // The 32 key bytes are 16 weights, and each weight writes at least one byte, so the loop below
  // can fill the 16 bytes of out even when every weight is small.
  uint8_t key[32], out[16] = {};
  cs->coll->strnxfrm(cs, key, sizeof key, reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  size_t o = 0;
  for (size_t i = 0; i + 1 < sizeof key && o < sizeof out; i += 2) {
    // The high byte of each weight comes first in the key, so u keeps the order that a bytewise
    // comparison of the key would give.
    unsigned u = unsigned{key[i]} << 8 | key[i + 1];
    uint8_t c[3];
    int n;
    // For example, weight 0x0041 stays the single byte 41, and weight 0x0E33 becomes E0 B8 B3. A
    // larger weight never gets a smaller first byte, which is what keeps the order.
    if (u < 0x80) {
      c[0] = static_cast<uint8_t>(u), n = 1;
    } else if (u < 0x800) {
      c[0] = static_cast<uint8_t>(0xC0 | u >> 6), c[1] = static_cast<uint8_t>(0x80 | (u & 0x3F)), n = 2;
    } else {
      c[0] = static_cast<uint8_t>(0xE0 | u >> 12), c[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      c[2] = static_cast<uint8_t>(0x80 | (u & 0x3F)), n = 3;
    }
    // A code may be cut in the middle at byte 16, and later weights are dropped, so equal images
    // do not prove equal texts; a full comparison must then decide.
    for (int j = 0; j < n && o < sizeof out; j++) out[o++] = c[j];
  }
  // Packed with the first byte on top, so comparing k0 and then k1 as unsigned numbers gives the
  // bytewise order of out.
  k0 = k1 = 0;
  for (int i = 0; i < 8; i++) k0 = k0 << 8 | out[i], k1 = k1 << 8 | out[8 + i];
  return true;
}

const CharSet* charcoll::client_cset(const DBC* conn) {
  if (conn->client_cset) return conn->client_cset;
  init_charsets();
  return qv_charset_utf8_general_ci;
}
// The text is described by from and goes out in the client's set. With the same descriptor on both
// sides it is sent directly, with no copy made.
void charcoll::send_text(DBC* conn, const CharSet* from, const char* text, uint32_t n) {
  const CharSet* to = client_cset(conn);
  if (from == to) return send_var_bytes(conn, text, n);
  int out = 0;
  char* conv = strconv(curr_mem(), from, to, text, static_cast<int>(n), &out);
  try {
    send_var_bytes(conn, conv, static_cast<uint32_t>(out));
  } catch (const QVEx&) {
    // The converted copy belongs to this function, so it is released on the failing path too
    // before the error goes on to the caller.
    mc_free(conv);
    qv_raise0();
  }
  mc_free(conv);
}

void str_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  // An empty text is sent as a single zero byte, not with length zero; an absent value took the
  // send_absent path above.
  if (var_len(v) == 0) {
    static const char zero = 0;
    return send_var_bytes(conn, &zero, 1);
  }
  // Same handler table on both sides: the bytes already read right.
  const CharSet* db = conn->db_cset ? conn->db_cset : charcoll::thd_cset();
  // This compares the handler tables, not the descriptors, so two collations of one character set
  // count as equal and skip the conversion.
  if (db->cset == charcoll::client_cset(conn)->cset) return send_var_bytes(conn, var_bytes(v), var_len(v));
  charcoll::send_text(conn, charcoll::thd_cset(), bytes_of(v), var_len(v));
}

TType* make_type_char() { return make_builtin_type(TYPE_CHAR, "CHAR", -1, str_cmp, str_output); }

void str_e_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_EQ>(a, r); }
void str_ne_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_NE>(a, r); }
void str_l_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_LT>(a, r); }
void str_g_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_GT>(a, r); }
void str_le_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_LE>(a, r); }
void str_ge_cmp(QVVar* a, QVVar* r) { cmp_op<CMP_GE>(a, r); }
// The first digit is for the low bound and the second for the high bound, 1 meaning included:
// str_between10 tests lo <= x < hi.
void str_between00(QVVar* a, QVVar* r) { between<false, false>(a, r); }
void str_between01(QVVar* a, QVVar* r) { between<false, true>(a, r); }
void str_between10(QVVar* a, QVVar* r) { between<true, false>(a, r); }
void str_between11(QVVar* a, QVVar* r) { between<true, true>(a, r); }

void str_like(QVVar* args, QVVar* result) {
  int r = like(args, result);
  // A negative r means like has already written unknown, which must not be overwritten with a
  // truth value.
  if (r >= 0) var_set_bool(result, r == 0);
}
void str_notlike(QVVar* args, QVVar* result) {
  int r = like(args, result);
  // An absent operand leaves unknown here as well, so NOTLIKE is not simply true wherever LIKE is
  // not true.
  if (r >= 0) var_set_bool(result, r != 0);
}

// Catalog-name equality: lengths first; then "~1", and "~2" while
// g_cata_caps is on, compare ASCII-upper-cased copies by collation; "~2"
// otherwise compares bytes up to a zero byte found in both.
static void cata_eq(QVVar* args, QVVar* result, bool fold) {
  const QVVar* a = var_deref(&args[0]);
  const QVVar* b = var_deref(&args[1]);
  if (!var_present(a) || !var_present(b)) return var_set_unknown(result);
  uint32_t n = var_len(a);
  // Different byte lengths are unequal at once, so names that a collation might treat as equal
  // despite trailing spaces do not match here.
  if (n != var_len(b)) return var_set_bool(result, false);
  const char* x = bytes_of(a);
  const char* y = bytes_of(b);
  if (!fold) {
    for (uint32_t i = 0; i < n; ++i) {
      // A zero byte at the same place in both ends the comparison, and what follows is ignored. A
      // zero on one side alone is a difference and fails on the next line.
      if (x[i] == 0 && y[i] == 0) break;
      if (x[i] != y[i]) return var_set_bool(result, false);
    }
    return var_set_bool(result, true);
  }
  // Names are short: the copies live on the stack unless they are not.
  char local[2 * 256];
  // One block holds both copies, cy starting n bytes after cx. The stack array gives each 256
  // bytes, so n = 256 is the last length that needs no allocation.
  char* cx = n <= 256 ? local : static_cast<char*>(mc_alloc(curr_mem(), 2 * static_cast<uint64_t>(n)));
  char* cy = cx + n;
  std::memcpy(cx, x, n);
  std::memcpy(cy, y, n);
  // Folding stops at the first zero byte of each copy and touches a to z alone; the collation call
  // below still reads all n bytes.
  for (char* c : {cx, cy})
    for (uint32_t i = 0; i < n && c[i]; ++i)
      if (c[i] >= 'a' && c[i] <= 'z') c[i] = static_cast<char>(c[i] - 32);
  bool eq = collsp(charcoll::thd_cset(), cx, n, cy, n) == 0;
  // cy points into the same block, so this one release covers both copies.
  if (cx != local) mc_free(cx);
  var_set_bool(result, eq);
}
void cata_istr_e_cmp(QVVar* a, QVVar* r) { cata_eq(a, r, true); }
// The flag is read at each call, so a changed setting applies from the next comparison on.
void cata_str_e_cmp(QVVar* a, QVVar* r) { cata_eq(a, r, g_cata_caps); }

// Copies the bytes as they are: no trimming and no length limit, unlike str_to_str.
void str_to_nstr(QVVar* args, QVVar* result) {
  const QVVar* s = var_deref(&args[0]);
  if (!var_present(s)) return var_set_absent(result);
  var_write(result, var_bytes(s), var_len(s));
}

// Trims trailing spaces and zero bytes first, then limits the text to param characters. Blanks
// removed by the trim therefore never cause error 963.
void str_to_str(QVVar* src, int param, QVVar* dst) {
  QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  const char* b = bytes_of(s);
  uint32_t n = var_len(s);
  while (n && (b[n - 1] == ' ' || b[n - 1] == 0)) --n;
  // The source value itself is trimmed.
  s->len = (s->len & VAR_FLAG_MASK) | n;
  uint32_t keep = n;
  // A character takes at least one byte, so a text with fewer bytes than param cannot be too long
  // and needs no walk. Otherwise the byte length of the first param characters is taken: for three
  // 3-byte characters and param 2, keep is 6 of 9.
  if (param >= 1 && n >= static_cast<uint32_t>(param))
    keep = static_cast<uint32_t>(strnlen(charcoll::thd_cset(), b, static_cast<int>(n), param));
  if (keep < n) {
    // With the setting off, the cut is an error and dst is not written, though the source has
    // already been trimmed. With it on, a notice is recorded and the conversion goes on.
    if (!g_str_trunc_warning) qv_raise(ERR_ERROR, err::STR_TRUNC);
    set_error(ERR_NOTICE, err::STR_TRUNC);
  }
  if (dst != s) var_write(dst, b, keep);
}

void bin_to_str(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  static const char digits[] = "0123456789ABCDEF";
  uint32_t n = var_len(s);
  const auto* b = static_cast<const uint8_t*>(var_bytes(s));
  // Twice the source length, refused above the cell limit rather than wrapped.
  char* out = var_reserve(dst, checked_len(2 * static_cast<int64_t>(n)));
  // Each byte gives two digits, high half first: 0A FF becomes "0AFF". The length param is
  // ignored.
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
}

void i1_to_str(QVVar* s, int p, QVVar* d) { int_text<int8_t>(s, p, d); }
void i2_to_str(QVVar* s, int p, QVVar* d) { int_text<int16_t>(s, p, d); }
void i4_to_str(QVVar* s, int p, QVVar* d) { int_text<int32_t>(s, p, d); }
void i8_to_str(QVVar* s, int p, QVVar* d) { int_text<int64_t>(s, p, d); }
void num_to_str(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  char buf[72];
  int n = numeric2str(static_cast<const uint8_t*>(var_bytes(s)), static_cast<int>(var_len(s)), buf);
  write_cut(dst, buf, static_cast<uint32_t>(n), param);
}
// Eight digits print the float nearest 0.1 as "0.1", not with its binary tail. The price is that
// neighbouring floats can share one text, as nine digits are needed to tell all of them apart; for
// double, 16 stand against 17.
void r4_to_str(QVVar* s, int p, QVVar* d) { real_text<float>(s, p, d, "%.8g"); }
void r8_to_str(QVVar* s, int p, QVVar* d) { real_text<double>(s, p, d, "%.16g"); }
void date_to_str(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  // The braces matter: date2tm does not set the zone fields, so they would otherwise reach the
  // formatter uninitialized.
  tagDateTime tm{};
  date2tm(s->data.i4, &tm);
  temporal_text(tm, TM_DATE, param, dst);
}
// Neither the session format nor the length param plays a part in the text of a TIME.
void time_to_str(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  char buf[48];
  var_write(dst, buf, static_cast<uint32_t>(time2str(s->data.i4, buf)));
}
void dt_to_str(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  tagDateTime tm{};
  // The count is in microseconds, and negative values use the floor rule: -1 is 1969-12-31
  // 23:59:59.999999. A year above 9999 raises here, before dst is touched.
  dt2tm(s->data.i8, &tm);
  temporal_text(tm, TM_DATETIME, param, dst);
}

// Stores n bytes followed by two zero bytes that the length does not count: "abc" reserves 5 bytes
// and ends with length 3.
void SetStr(QVVar* cell, const void* bytes, int64_t n) {
  uint32_t len = checked_len(n);
  // The two extra bytes must fit the limit as well; this is settled before the cell is changed.
  checked_len(n + 2);
  char* out = var_reserve(cell, len + 2);
  // With n = 0 nothing is read, so bytes may then be null.
  if (len) std::memmove(out, bytes, len);
  out[len] = out[len + 1] = 0;
  // The reservation was made for len + 2, so the length is set back to the text alone while the
  // flag bits stay.
  cell->len = (cell->len & VAR_FLAG_MASK) | len;
}

// Unlike SetStr, adds no closing zero bytes.
void SetData(QVVar* cell, const void* bytes, int64_t n) { var_write(cell, bytes, checked_len(n)); }

// Appends in place and leaves the value in the cell's buffer, even if it was short enough to be
// inline before. A count below 1 changes nothing.
void appendStr(QVVar* cell, const char* bytes, int64_t n) {
  if (n < 1) return;
  uint32_t old = var_len(cell);
  uint32_t total = checked_len(static_cast<int64_t>(old) + n);
  // The 20 spare bytes are checked too, so the sizes below fit in 32 bits and a buffer capped at
  // the limit is still large enough.
  checked_len(static_cast<int64_t>(total) + 20);
  uint32_t flags = cell->len & VAR_FLAG_MASK;
  char inline_copy[8];
  bool was_inline = !(cell->len & VAR_OUTLINE);
  // The inline bytes live in cell->data, which later receives the buffer pointer, so they are put
  // aside first.
  if (was_inline) std::memcpy(inline_copy, cell->data.bytes, old < 8 ? old : 8);
  if (!cell->buf) {
    cell->buf = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(total) + 20));
    cell->cap = (cell->cap & VAR_FLAG_MASK) | (total + 20);
  } else if (var_cap(cell) < static_cast<uint64_t>(total) + 20) {
    // Growing to about twice the need keeps a run of appends from reallocating each time: a total
    // of 100 asks for 240 bytes, although 120 would do.
    uint64_t grown = 2 * static_cast<uint64_t>(total) + 40;
    if (grown > VAR_MAX_LEN) grown = VAR_MAX_LEN;
    // The buffer is resized in the memory context that owns it, which need not be the current one.
    cell->buf = static_cast<char*>(mc_realloc(mc_owner(cell->buf), cell->buf, grown));
    cell->cap = (cell->cap & VAR_FLAG_MASK) | static_cast<uint32_t>(grown);
  }
  if (was_inline && old) std::memcpy(cell->buf, inline_copy, old);
  std::memcpy(cell->buf + old, bytes, static_cast<size_t>(n));
  // Set after every append, because a reallocation may have moved the buffer.
  cell->data.ptr = cell->buf;
  cell->len = flags | VAR_OUTLINE | total;
}

namespace {
// Argument lists are chains in which each node names one type and points to the next, and lists
// share their tails: ccii leads through cii, ii and i1, giving CHAR, CHAR, INTEGER, INTEGER.
const MethodArg c1{"CHAR", nullptr};
const MethodArg c2{"CHAR", &c1};
const MethodArg c3{"CHAR", &c2};
const MethodArg clob1{"CLOB", nullptr};
const MethodArg i1{"INTEGER", nullptr};
const MethodArg ii{"INTEGER", &i1};
const MethodArg ci{"CHAR", &i1};
const MethodArg cii{"CHAR", &ii};
const MethodArg ic{"INTEGER", &c1};
const MethodArg cic{"CHAR", &ic};
const MethodArg iic{"INTEGER", &ic};
const MethodArg ciic{"CHAR", &iic};
const MethodArg cci{"CHAR", &ci};
const MethodArg ccii{"CHAR", &cii};
const MethodArg b1{"BIGINT", nullptr};
const MethodArg sv_f1{"FLOAT", nullptr};
const MethodArg sv_d1{"DOUBLE", nullptr};
const MethodArg sv_ci{"CHAR", &i1};
const MethodArg sv_cf{"CHAR", &sv_f1};
const MethodArg sv_cd{"CHAR", &sv_d1};
}  // namespace

#define OPX(sym, res, fn, com, neg) {sym, "CHAR", "CHAR", res, nullptr, nullptr, nullptr, com, neg, fn, 0}
// The links to the commuted and negated operator are positions in this array, so inserting or
// moving a row means renumbering them. For example, < at 2 swaps to > at 3 and is negated by >= at
// 5.
Operator char_ops[] = {
    OPX("=", "BOOLEAN", str_e_cmp, &char_ops[0], &char_ops[1]),
    OPX("<>", "BOOLEAN", str_ne_cmp, &char_ops[1], &char_ops[0]),
    OPX("<", "BOOLEAN", str_l_cmp, &char_ops[3], &char_ops[5]),
    OPX(">", "BOOLEAN", str_g_cmp, &char_ops[2], &char_ops[4]),
    OPX("<=", "BOOLEAN", str_le_cmp, &char_ops[5], &char_ops[3]),
    OPX(">=", "BOOLEAN", str_ge_cmp, &char_ops[4], &char_ops[2]),
    OPX("~1", "BOOLEAN", cata_istr_e_cmp, &char_ops[6], nullptr),
    OPX("~2", "BOOLEAN", cata_str_e_cmp, &char_ops[7], nullptr),
    OPX("LIKE", "BOOLEAN", str_like, nullptr, nullptr),
    OPX("NOTLIKE", "BOOLEAN", str_notlike, nullptr, nullptr),
    OPX("+", "CHAR", str_link, nullptr, nullptr),
    OPX("||", "CHAR", str_link, nullptr, nullptr),
    OPX("CONTAINS", "BOOLEAN", str_contains, nullptr, nullptr),
};
#undef OPX
const int char_op_count = sizeof char_ops / sizeof char_ops[0];

// The argument count of a row must equal the length of its chain. A name may appear more than once
// with different arguments, as SUBSTR does with ci for two and cii for three.
Method char_methods[] = {
    {"BETWEEN00", "BOOLEAN", 3, &c3, str_between00, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &c3, str_between01, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &c3, str_between10, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &c3, str_between11, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &c1, str_to_nstr, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &clob1, clob_to_nstr, 0, MCTX_PURE},
#define M(name, res, argc, args, fn) {name, res, argc, args, fn, 0, MCTX_PURE}
    M("LENGTH", "INTEGER", 1, &c1, str_len), M("LEN", "INTEGER", 1, &c1, str_len),
    M("CHAR_LENGTH", "INTEGER", 1, &c1, str_len), M("CHARACTER_LENGTH", "INTEGER", 1, &c1, str_len),
    M("LENGTHB", "INTEGER", 1, &c1, str_blen), M("BLENGTH", "INTEGER", 1, &c1, str_blen),
    M("BLEN", "INTEGER", 1, &c1, str_blen),
    M("SUBSTR", "CHAR", 2, &ci, str_substr2), M("SUBSTR", "CHAR", 3, &cii, str_substr3),
    M("HEADING", "CHAR", 2, &ci, str_left), M("TAILING", "CHAR", 2, &ci, str_right),
    M("LEFTB", "CHAR", 2, &ci, str_leftb), M("RIGHTB", "CHAR", 2, &ci, str_rightb),
    M("TRIM", "CHAR", 1, &c1, str_trim), M("LTRIM", "CHAR", 1, &c1, str_ltrim),
    M("RTRIM", "CHAR", 1, &c1, str_rtrim), M("TRIM", "CHAR", 2, &c2, str_trim2),
    M("LTRIM", "CHAR", 2, &c2, str_ltrim2), M("RTRIM", "CHAR", 2, &c2, str_rtrim2),
    M("LPAD", "CHAR", 2, &ci, str_lpad2), M("RPAD", "CHAR", 2, &ci, str_rpad2),
    M("LPAD", "CHAR", 3, &cic, str_lpad3), M("RPAD", "CHAR", 3, &cic, str_rpad3),
    M("REVERSE", "CHAR", 1, &c1, str_reverse), M("REVERSE_STR", "CHAR", 1, &c1, str_reverse),
    M("REPLICATE", "CHAR", 2, &ci, str_replicate),
    {"GET_DDL", "CHAR", 2, &c2, get_ddl, 0, MCTX_SESSION},
    M("UPPER", "CHAR", 1, &c1, str_upper), M("LOWER", "CHAR", 1, &c1, str_lower),
    M("ASCII", "INTEGER", 1, &c1, char_ascii), M("CHR", "CHAR", 1, &b1, int_to_char),
    M("HEX", "CHAR", 1, &c1, vc2hex), M("MD5", "CHAR", 1, &c1, str_to_md5),
    M("CONCAT", "CHAR", 2, &c2, str_link),
    M("ATOF", "DOUBLE", 1, &c1, str_to_r4), M("ATOL", "BIGINT", 1, &c1, str_to_i4),
    M("INSTR", "INTEGER", 2, &c2, str_str_p2), M("POSITION", "INTEGER", 2, &c2, str_str_p2),
    M("INSTR", "INTEGER", 3, &cci, str_str_p3), M("INSTR", "INTEGER", 4, &ccii, str_str_p4),
    M("INSTRB", "INTEGER", 2, &c2, strb_str_p2), M("INSTRB", "INTEGER", 3, &cci, strb_str_p3),
    M("INSTRB", "INTEGER", 4, &ccii, strb_str_p4),
    M("FIND_IN_SET", "INTEGER", 2, &c2, find_in_set),
    M("REPLACE", "CHAR", 3, &c3, str_replace), M("REPLACE", "CHAR", 2, &c2, str_replace2),
    M("TRANSLATE", "CHAR", 3, &c3, str_translate),
    M("STUFF", "CHAR", 4, &ciic, str_stuff),
#undef M
// File functions look at the file system when they run: never folded or
// run ahead while a statement is planned.
#define F(name, res, argc, args, fn) {name, res, argc, args, fn, 0, MCTX_SESSION}
    F("OS_FILE_EXISTS", "BOOLEAN", 1, &c1, os_file_exists), F("FILE_EXISTS", "BOOLEAN", 1, &c1, file_exists),
    F("DIR_EXISTS", "BOOLEAN", 1, &c1, dir_exists), F("OS_PATH", "CHAR", 1, &c1, get_os_path),
    F("FILELEN", "BIGINT", 1, &c1, file_len), F("DROP_FILE", "BOOLEAN", 1, &c1, drop_file),
    F("DROP_OS_FILE", "BOOLEAN", 1, &c1, drop_os_file), F("RENAME_FILE", "BOOLEAN", 2, &c2, move_file),
    F("RENAME_OS_FILE", "BOOLEAN", 2, &c2, move_os_file), F("BACKFILE_TYPE", "CHAR", 1, &c1, test_backf_type),
#undef F
// Session messages and variables act on the connection when they run: never
// folded while a statement is planned.
#define S(name, res, argc, args, fn) {name, res, argc, args, fn, 0, MCTX_SESSION}
    S("SEND_MSG", "BOOLEAN", 1, &c1, send_msg), S("WRITE_MSG", "BOOLEAN", 1, &c1, write_msg),
    S("CLR_VARS", "BOOLEAN", 0, nullptr, clr_sess_vars),
    S("SET_IVAR", "BOOLEAN", 2, &sv_ci, set_ivar), S("SET_FVAR", "BOOLEAN", 2, &sv_cf, set_fvar),
    S("SET_DVAR", "BOOLEAN", 2, &sv_cd, set_dvar), S("SET_SVAR", "BOOLEAN", 2, &c2, set_svar),
    S("GET_IVAR", "INTEGER", 1, &c1, get_ivar), S("GET_FVAR", "FLOAT", 1, &c1, get_fvar),
    S("GET_DVAR", "DOUBLE", 1, &c1, get_dvar), S("GET_SVAR", "CHAR", 1, &c1, get_svar),
#undef S
    {"PINYIN", "CHAR", 1, &c1, str_to_py, 0, MCTX_PURE}, {"PINYIN1", "CHAR", 1, &c1, str_to_py1, 0, MCTX_PURE},
};
// Computed here because sizeof needs the complete array; rows added above are counted without
// further change.
const int char_method_count = sizeof char_methods / sizeof char_methods[0];
