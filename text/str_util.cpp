// Integer printers, number parsers and small C-string routines. The parsers
// follow fixed overflow rules (saturate and report) that stored data and
// callers depend on; none reads past the text it is given.
#include "text/str_util.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/charset.h"

namespace {

const char dig_lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char dig_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

inline bool l1_space(uint8_t c) { return cs_is_space(qv_charset_latin1, c); }
inline uint8_t l1_ctype(uint8_t c) { return qv_charset_latin1->ctype[c + 1]; }

// Prints the unsigned magnitude backwards from a buffer's end.
char* put_unsigned(char* dst, unsigned long long v, unsigned radix, const char* digits) {
  // 64 binary digits are the longest case. The loop runs at least once, so zero prints as "0".
  char buf[72];
  char* p = buf + sizeof buf;
  do {
    *--p = digits[v % radix];
    v /= radix;
  } while (v);
  size_t n = buf + sizeof buf - p;
  memcpy(dst, p, n);
  dst[n] = 0;
  return dst + n;
}

// The sign of radix selects signed or unsigned printing. A radix of -1, 0 or 1, or one beyond 36
// either way, returns null with dst untouched.
char* int_to_text(long long val, char* dst, int radix, const char* digits, bool wide) {
  if (radix < -36 || (radix > -2 && radix < 2) || radix > 36) return nullptr;
  unsigned long long mag;
  if (radix < 0) {
    radix = -radix;
    if (val < 0) {
      *dst++ = '-';
      // Negating in unsigned arithmetic lets INT64_MIN give 9223372036854775808 without signed
      // overflow.
      mag = 0ULL - static_cast<unsigned long long>(val);
    } else {
      mag = static_cast<unsigned long long>(val);
    }
  } else {
    // A value that is not wide is cut to the width of long first: with a 32-bit long, -1 prints as
    // 4294967295 and not as the 64-bit maximum.
    mag = wide ? static_cast<unsigned long long>(val)
               : static_cast<unsigned long>(static_cast<long>(val));
  }
  return put_unsigned(dst, mag, radix, digits);
}

}  // namespace

char* int2str(long val, char* dst, int radix, int upcase) {
  return int_to_text(val, dst, radix, upcase ? dig_upper : dig_lower, false);
}
// Only the sign of radix counts here, so the result is never null.
char* int10_to_str(long val, char* dst, int radix) {
  return int_to_text(val, dst, radix < 0 ? -10 : 10, dig_upper, false);
}
char* longlong2str(long long val, char* dst, int radix) {
  return int_to_text(val, dst, radix, dig_upper, true);
}
char* longlong10_to_str(long long val, char* dst, int radix) {
  return int_to_text(val, dst, radix < 0 ? -10 : 10, dig_upper, true);
}
char* llstr(long long val, char* dst) {
  longlong10_to_str(val, dst, -10);
  return dst;
}

// Digits are gathered in three groups so that overflow can be tested before they are combined.
// Blanks and tabs are the only white space skipped; a newline in front means no number.
int64_t qv_strtoll10(const char* nptr, char** endptr, int* error) {
  const char* s = nptr;
  const char* end;
  if (endptr && *endptr) {
    end = *endptr;
    while (s != end && (*s == ' ' || *s == '\t')) s++;
  } else {
    while (*s == ' ' || *s == '\t') s++;
    end = s + strnlen(s, 65535);  // stops at the NUL, never past it
  }
  auto no_number = [&]() -> int64_t {
    *error = 2;
    // The end goes back to the very start, even if blanks or a sign were passed, so the caller
    // sees nothing consumed.
    if (endptr) *endptr = const_cast<char*>(nptr);
    return 0;
  };
  if (s == end) return no_number();
  bool neg = false;
  *error = 0;
  if (*s == '-') {
    *error = -1;
    neg = true;
    if (++s == end) return no_number();
  } else if (*s == '+') {
    if (++s == end) return no_number();
  }
  // Remembers where the digits begin, to tell "0x", a valid 0, from "x", no number.
  const char* digits_at = s;
  while (s != end && *s == '0') s++;
  // "-0" returns 0 but leaves *error at -1.
  if (s == end) {
    if (endptr) *endptr = const_cast<char*>(end);
    return 0;
  }
  if (*s < '0' || *s > '9') {
    if (s != digits_at) {  // only zeros: a valid 0 ending at the first non-digit
      if (endptr) *endptr = const_cast<char*>(s);
      return 0;
    }
    return no_number();
  }
  // Digits in groups of 9, 9 and 2 (i, j, k); a 21st digit always overflows.
  uint64_t i = 0, j = 0, k = 0;
  // Leading zeros are already skipped, so these counts give the number's true length.
  int ni = 0, nj = 0, nk = 0;
  while (s != end && *s >= '0' && *s <= '9' && ni < 9) i = i * 10 + (*s++ - '0'), ni++;
  while (s != end && *s >= '0' && *s <= '9' && nj < 9) j = j * 10 + (*s++ - '0'), nj++;
  while (s != end && *s >= '0' && *s <= '9' && nk < 2) k = k * 10 + (*s++ - '0'), nk++;
  bool more = s != end && *s >= '0' && *s <= '9';
  if (endptr) *endptr = const_cast<char*>(s);
  int digits = ni + nj + nk;
  auto overflow = [&]() -> int64_t {
    *error = 1;
    // A positive overflow returns all bits set, which is -1 when read as signed; *error tells it
    // from a real value.
    return neg ? INT64_MIN : static_cast<int64_t>(UINT64_MAX);
  };
  if (more) return overflow();
  uint64_t v;
  if (digits < 10) {
    v = i;
  } else if (digits <= 18) {
    uint64_t p = 1;
    // 123456789012 splits into i = 123456789 and j = 12 with nj = 3, so p is 1000 and v = i * 1000
    // + 12.
    for (int d = 0; d < nj; d++) p *= 10;
    v = i * p + j;
  } else {
    // Compare the groups against the limit before combining them: 19 digits
    // always fit when positive; 20 digits never fit when negative.
    uint64_t li = 0, lj = 0, lk = 0;
    bool check = true;
    // The limits are 9223372036854775808 and 18446744073709551615, cut into the same groups of 9,
    // 9 and the remaining digits.
    if (digits == 19 && neg) li = 922337203, lj = 685477580, lk = 8;
    else if (digits == 20 && !neg) li = 184467440, lj = 737095516, lk = 15;
    else if (digits == 20) return overflow();
    else check = false;
    if (check && (i > li || (i == li && (j > lj || (j == lj && k > lk))))) return overflow();
    v = digits == 19 ? i * 10000000000ULL + j * 10 + k : i * 100000000000ULL + j * 100 + k;
  }
  if (neg) return static_cast<int64_t>(0ULL - v);
  // Values above INT64_MAX come back as negative int64_t with *error 0: 18446744073709551615
  // returns -1. The caller must read a result without the negative mark as unsigned.
  return static_cast<int64_t>(v);
}

namespace {

// Shared body of qv_strtol/qv_strtoul: magnitude, sign and overflow flag.
const char* parse_c_long(const char* nptr, int base, unsigned long long* mag, bool* neg,
                         bool* over) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(nptr);
  while (*s && l1_space(*s)) s++;
  // A null return means no number; the callers turn it into EDOM and an end pointer at nptr.
  if (!*s) return nullptr;
  *neg = false;
  if (*s == '-') *neg = true, s++;
  else if (*s == '+') s++;
  if (base == 0) {
    // Base 0 goes by the prefix: "0x1F" is 16, "017" is 8. The octal 0 is not skipped, so that "0"
    // alone still has a digit.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
    else if (s[0] == '0') base = 8;
    else base = 10;
  } else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
  } else if (base == 1 || base > 36 || base < 0) {
    // A base outside the valid range is read as 10, not refused; this also keeps the division
    // below from a zero base.
    base = 10;
  }
  // Largest value that can still take a digit, and the largest digit it can take: for base 10,
  // 1844674407370955161 and 5.
  const unsigned long long cutoff = UINT64_MAX / base, cutlim = UINT64_MAX % base;
  const uint8_t* start = s;
  unsigned long long v = 0;
  *over = false;
  for (;; s++) {
    unsigned d;
    uint8_t c = *s;
    if (l1_ctype(c) & CT_DIGIT && c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    if (d >= static_cast<unsigned>(base)) break;
    // The loop goes on after an overflow so that the end pointer passes the whole number. The
    // magnitude is then meaningless; callers test the flag first.
    if (v > cutoff || (v == cutoff && d > cutlim)) *over = true;
    else v = v * base + d;
  }
  if (s == start) return nullptr;
  *mag = v;
  return reinterpret_cast<const char*>(s);
}

}  // namespace

// The limits are those of 32 bits even where long is wider. errno is set only on failure, so a
// caller that tests it must clear it beforehand.
long qv_strtol(const char* nptr, char** endptr, int base) {
  unsigned long long mag = 0;
  bool neg = false, over = false;
  const char* e = parse_c_long(nptr, base, &mag, &neg, &over);
  if (endptr) *endptr = const_cast<char*>(e ? e : nptr);
  if (!e) {
    errno = EDOM;
    return 0;
  }
  if (neg) {
    // Negative numbers reach one further: -2147483648 is valid, while 2147483648 saturates to
    // 2147483647.
    if (over || mag > 2147483648ULL) {
      errno = ERANGE;
      return -2147483648L;
    }
    return -static_cast<long>(mag);
  }
  if (over || mag > 2147483647ULL) {
    errno = ERANGE;
    return 2147483647L;
  }
  return static_cast<long>(mag);
}

unsigned long qv_strtoul(const char* nptr, char** endptr, int base) {
  unsigned long long mag = 0;
  bool neg = false, over = false;
  const char* e = parse_c_long(nptr, base, &mag, &neg, &over);
  if (endptr) *endptr = const_cast<char*>(e ? e : nptr);
  if (!e) {
    errno = EDOM;
    return 0;
  }
  if (over) {
    errno = ERANGE;
    return ~0UL;
  }
  // A minus sign wraps around and is no error: "-1" gives the largest unsigned long.
  return neg ? 0UL - mag : mag;
}

char* str2int(const char* src, int radix, long lower, long upper, long* val) {
  *val = 0;
  if (radix < 2 || radix > 36) {
    errno = EDOM;
    return nullptr;
  }
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  while (*s && l1_space(*s)) s++;
  bool neg = false;
  if (*s == '-') neg = true, s++;
  else if (*s == '+') s++;
  while (*s == '0' && s[1] >= '0' && s[1] <= '9' && (s[1] - '0') < radix) s++;
  // Accumulate negatively so that the most negative value is reachable.
  long long acc = 0;
  // Counts digits after redundant leading zeros are gone; the last zero stays, so "000" still has
  // one digit.
  int n = 0;
  bool range = false;
  const uint8_t* start = s;
  for (;; s++, n++) {
    uint8_t c = *s;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else break;
    if (d >= radix) break;
    // Tests before multiplying, so acc cannot overflow. In radix 10, acc = -922337203685477580
    // accepts the digit 8, reaching INT64_MIN, and refuses 9. More than twenty digits count as out
    // of range in each radix.
    if (n >= 20 || acc < (INT64_MIN + d) / radix) range = true;
    else acc = acc * radix - d;
  }
  if (s == start) {
    errno = EDOM;
    return nullptr;
  }
  if (!neg) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (acc == INT64_MIN) range = true;
    else acc = -acc;
  }
  if (range || acc < lower || acc > upper) {
    errno = ERANGE;
    return nullptr;
  }
  *val = static_cast<long>(acc);
  return const_cast<char*>(reinterpret_cast<const char*>(s));
}

// Collects integer and fraction digits in one double and applies a single power of ten at the end.
// *end_ptr must hold the text's end on entry. A text without a number gives zero and no error.
double qv_strtod(const char* str, char** end_ptr, int* error) {
  static const double p10_tens[] = {1e0,  1e10, 1e20, 1e30, 1e40,
                                    1e50, 1e60, 1e70, 1e80, 1e90};
  static const double p10_ones[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const char* s = str;
  const char* end = *end_ptr;
  *error = 0;
  if (s >= end) {
    *end_ptr = const_cast<char*>(str);
    return 0.0;
  }
  while (s < end && l1_space(static_cast<uint8_t>(*s))) s++;
  if (s == end) {
    *end_ptr = const_cast<char*>(end);
    return 0.0;
  }
  bool neg = false;
  if (*s == '-' || *s == '+') {
    neg = *s == '-';
    if (++s == end) {
      *end_ptr = const_cast<char*>(s);
      return neg ? -0.0 : 0.0;
    }
  }
  while (s < end && *s == '0') s++;
  if (s == end) {
    *end_ptr = const_cast<char*>(end);
    return neg ? -0.0 : 0.0;
  }
  double v = 0.0;
  long int_digits = 0, frac_digits = 0;
  // A zero just behind s means leading zeros were skipped, which count as digits: "0e5" may have
  // an exponent, "e5" may not. The s > str test keeps the read inside the text.
  bool any_digit = s > str && s[-1] == '0';
  while (s < end && *s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0'), int_digits++;
  if (int_digits) any_digit = true;
  // The point is consumed only when a digit follows, so "12.x" ends before the point.
  if (s + 1 < end && *s == '.' && s[1] >= '0' && s[1] <= '9') {
    s++;
    while (s < end && *s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0'), frac_digits++;
    any_digit = true;
  } else if (s + 1 == end && *s == '.' && any_digit) {
    // a trailing '.' after digits is left unread
  }
  long exp = 0;
  if (any_digit && s + 1 < end && (*s == 'e' || *s == 'E')) {
    const char* e = s + 1;
    bool eneg = false;
    if (*e == '-' || *e == '+') eneg = *e++ == '-';
    // s moves past the exponent only if it has a digit; "1e+" is read as 1 and ends before the e.
    if (e < end && *e >= '0' && *e <= '9') {
      while (e < end && *e >= '0' && *e <= '9') {
        // Stops the exponent from growing beyond five digits, so it cannot overflow; further
        // digits are still consumed.
        if (exp <= 9998) exp = exp * 10 + (*e - '0');
        e++;
      }
      if (eneg) exp = -exp;
      s = e;
    }
  }
  *end_ptr = const_cast<char*>(s);
  // "12.5e3" has v = 125, one fraction digit and exp 3, so scale is 2 and the result 12500.
  long scale = exp - frac_digits;
  if (v != 0.0) {
    long mag_digits = int_digits + (scale < 0 ? -scale : scale);
    double lead = v;
    while (lead >= 10.0) lead /= 10.0;
    // Estimates the size before scaling: 1e308 counts 309 digits with lead 1 and passes, 2e308
    // fails on lead, 1e309 on the count. With a negative scale the result is a signed zero and no
    // error.
    if (mag_digits > 309 || (mag_digits == 309 && lead >= 1.79769313486232)) {
      if (scale < 0) return neg ? -0.0 : 0.0;
      *error = 3;
      return neg ? -DBL_MAX : DBL_MAX;
    }
    long a = scale < 0 ? -scale : scale;
    double p = 1.0;
    // For a = 250 this multiplies by 1e100 twice and leaves 50 for the tables, whose indexes must
    // stay below 10.
    for (; a >= 100; a -= 100) p *= 1e100;
    p *= p10_tens[a / 10] * p10_ones[a % 10];
    v = scale < 0 ? v / p : v * p;
  }
  // The estimate lets some overflows through: ".1e310" counts only 309 digits, yet its scale of
  // 309 makes p infinite.
  if (std::isinf(v)) {
    *error = 3;
    v = DBL_MAX;
  }
  return neg ? -v : v;
}

// The error code is dropped, so an overflow shows only as DBL_MAX or its negative.
double qv_atof(const char* str) {
  int err;
  char* end = const_cast<char*>(str) + strnlen(str, 65535);
  return qv_strtod(str, &end, &err);
}

// Returns the address of the NUL it wrote, so that the next copy can continue there.
char* strmov(char* dst, const char* src) {
  while ((*dst = *src++)) dst++;
  return dst;
}
// Writes no NUL when src has n or more characters; the result is then dst + n.
char* strnmov(char* dst, const char* src, size_t n) {
  while (n--) {
    if (!(*dst = *src++)) return dst;
    dst++;
  }
  return dst;
}
// Writes a NUL even after n characters, so dst needs n + 1 bytes.
char* strmake(char* dst, const char* src, size_t n) {
  while (n-- && (*dst = *src++)) dst++;
  *dst = 0;
  return dst;
}
char* strxmov(char* dst, const char* src, ...) {
  va_list ap;
  va_start(ap, src);
  for (; src; src = va_arg(ap, const char*)) dst = strmov(dst, src);
  va_end(ap);
  *dst = 0;
  return dst;
}
char* strxnmov(char* dst, size_t n, const char* src, ...) {
  char* end = dst + n;
  va_list ap;
  va_start(ap, src);
  for (; src; src = va_arg(ap, const char*)) {
    while (*src) {
      if (dst == end) {
        va_end(ap);
        return dst;
      }
      *dst++ = *src++;
    }
  }
  va_end(ap);
  // Text that fills all n bytes gets no NUL; a caller that needs one must provide a byte beyond n
  // and set it.
  if (dst == end) return dst;
  *dst = 0;
  return dst;
}
char* strend(const char* s) { return const_cast<char*>(s + strlen(s)); }
// When c does not occur, returns the position of the NUL, not null.
char* strcend(const char* s, char c) {
  while (*s && *s != c) s++;
  return const_cast<char*>(s);
}
char* strcont(const char* s, const char* set) {
  // Stopping at the NUL matters: strchr would find it as the terminator of set and report a match.
  for (; *s; s++)
    if (strchr(set, *s)) return const_cast<char*>(s);
  return nullptr;
}
char* strfill(char* s, size_t n, char c) {
  memset(s, c, n);
  s[n] = 0;
  return s + n;
}
// Pads s to exactly n characters; a longer string is cut to n. The area needs n + 1 bytes.
void strappend(char* s, size_t n, char c) {
  size_t len = strnlen(s, n);
  memset(s + len, c, n - len);
  s[n] = 0;
}
// Positions count from 1, so that 0 can mean not found.
size_t strinstr(const char* s, const char* t) {
  const char* p = strstr(s, t);
  return p ? static_cast<size_t>(p - s) + 1 : 0;
}
// Finds the last match that ends within the first from bytes of s: in "abcabc", "abc" is at 4 for
// from = 6 and at 1 for from = 5. Those bytes must be readable, since memcmp does not stop at a
// NUL.
size_t r_strinstr(const char* s, size_t from, const char* t) {
  size_t tl = strlen(t);
  if (tl > from) return 0;
  for (size_t pos = from - tl + 1; pos >= 1; pos--)
    if (memcmp(s + pos - 1, t, tl) == 0) return pos;
  return 0;
}
// A string shorter than t fails at its own NUL, so nothing past it is read; an empty t is a prefix
// of everything.
int is_prefix(const char* s, const char* t) {
  while (*t)
    if (*s++ != *t++) return 0;
  return 1;
}
// Both pointers are one past the end. Copying from the top down keeps overlapping blocks intact
// when the target lies higher.
void bmove_upp(char* dst_end, const char* src_end, size_t n) {
  while (n--) *--dst_end = *--src_end;
}
// Copies whole blocks of 512, so both areas must cover n rounded up: n = 600 copies 1024 bytes.
void bmove512(void* dst, const void* src, size_t n) {
  for (size_t off = 0; off < n; off += 512) memcpy(static_cast<char*>(dst) + off,
                                                    static_cast<const char*>(src) + off, 512);
}
void bchange(char* dst, size_t old_len, const char* src, size_t new_len, size_t tot_len) {
  // The tail must move before the new bytes overwrite it. Replacing 2 bytes by 5 in a text of 10
  // moves 8 bytes from offset 2 to 5, so dst needs room for 13. tot_len is the old length and at
  // least old_len.
  memmove(dst + new_len, dst + old_len, tot_len - old_len);
  memcpy(dst, src, new_len);
}

void* qv_str_malloc_default(size_t size) {
  void* p = malloc(size);
  if (!p) exit(1);
  return p;
}

void qv_str_free_default(void* block) { free(block); }

void* (*qv_str_malloc)(size_t) = qv_str_malloc_default;
void (*qv_str_free)(void*) = qv_str_free_default;

int astricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Folding to upper case also fixes the order: '_' sorts after the letters. Bytes above 0x7F
    // are compared as they are.
    auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    int x = up(static_cast<unsigned char>(*a));
    int y = up(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}
