// Conversions of the stored NUMERIC form to and from text, binary integers
// and binary floating point, and text to the four integer widths. One pass
// over the text, the magnitude accumulated as a 128-bit integer; nothing
// raises, and only text to binary64 of hundreds of characters allocates:
// results are codes 0, 2 (does not fit) or 4 (malformed).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "types/decimal.h"
#include "types/decimal_impl.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leaves a zero in r, marked when the code is NUM_OVERFLOW, so r is defined after a failure too.
int fail(uint8_t* r, int code) {
  dec_put(r, false, 0, 0, code == NUM_OVERFLOW);
  return code;
}

// Digits of m, least significant first; returns their count (0 for zero).
int u128_rev_digits(u128 m, char* out) {
  int n = 0;
  constexpr uint64_t CHUNK = 10000000000000000000ULL;  // 10^19
  while (m) {
    uint64_t part;
    // Takes 19 digits at a time so that the digit loop divides 64-bit numbers. While higher digits
    // follow, a chunk must yield all 19: for 10^19 + 5 the part is 5, written as a 5 and eighteen
    // zeros before the final 1.
    bool more = m >= CHUNK;
    if (more) {
      part = static_cast<uint64_t>(m % CHUNK);
      m /= CHUNK;
    } else {
      part = static_cast<uint64_t>(m);
      m = 0;
    }
    int k = 0;
    while (part || (more && k < 19)) {
      out[n++] = static_cast<char>('0' + part % 10);
      part /= 10;
      k++;
    }
  }
  return n;
}

// Writes mantissa x 2^exp2 at scale n (truncated toward zero), dropping
// fraction digits while it does not fit. REQUIRES: |value| < 2^128, n <= 38.
int binary_to_numeric(uint64_t mant, int exp2, bool neg, int n, uint8_t* r) {
  // Multiplying by 10^n before the shift saves the fraction digits from being shifted away: 0.5 at
  // n = 9 becomes 500000000.
  U256 p = u256_mul(mant, e10n[n]);
  if (exp2 > 0) {
    u256_shl(p, exp2);
  } else if (exp2 < 0) {
    if (-exp2 >= 256)
      p = u256_of(0);
    else
      u256_shr(p, -exp2);
  }
  // 2^100 at n = 9 is about 1.27e39, above 2^128 (about 3.4e38), so one digit goes and the scale
  // becomes 8. Integer digits are not given up: if n = 0 does not fit, the conversion fails.
  while (!u256_fits128(p) && n > 0) {
    u256_div_small(p, 10);
    n--;
  }
  if (!u256_fits128(p)) return fail(r, NUM_OVERFLOW);
  dec_put(r, neg, n, u256_lo(p));
  return NUM_OK;
}

// Scale a conversion from floating point writes: param's, else the default.
int float_scale(int param, int default_scale) {
  // -1 has 0xFFFF in its low half, so it selects the default without a test of its own.
  int n = param & 0xFFFF;
  return n == 0xFFFF ? default_scale : n;
}

// The magnitude may reach 2^(bits - 1) for negative values but not for positive ones: with 8 bits,
// -128 passes and 128 sets NUM_OVERFLOW. The low bits are returned even then, so flag must be read
// before the value is used.
int64_t numeric_to_int(const uint8_t* a, int alen, int bits, int* flag) {
  u128 m = u128_div_pow10(dec_mag(a, alen), dec_scale(a));
  bool neg = dec_neg(a);
  u128 limit = static_cast<u128>(1) << (bits - 1);
  *flag = (m > limit || (m == limit && !neg)) ? NUM_OVERFLOW : NUM_OK;
  uint64_t low = static_cast<uint64_t>(m);
  return static_cast<int64_t>(neg ? 0 - low : low);
}

int int_to_numeric(int64_t v, uint8_t* r, int param) {
  // Negating in 128 bits covers the lowest int64_t, whose magnitude 2^63 has no positive int64_t.
  u128 m = v < 0 ? static_cast<u128>(-static_cast<__int128>(v)) : static_cast<u128>(v);
  int s = 0;
  if (param > 0) {
    int t = param & 0xFFFF;
    // The low half of param is the declared scale: 5 at scale 2 is stored as 500. A low half of 0
    // or 0xFFFF needs no scaling.
    if (t != 0 && t != 0xFFFF) {
      if (t > DEC_MAX_SCALE) return fail(r, NUM_OVERFLOW);
      U256 p = u256_mul(m, e10n[t]);
      if (!u256_fits128(p)) return fail(r, NUM_OVERFLOW);
      m = u256_lo(p);
      s = t;
    }
  }
  dec_put(r, v < 0, s, m);
  return check_numeric(r, DEC_MAX_LEN, param);
}

// Blanks and tabs off both ends of [*p, *e), leading '+' signs skipped;
// true when a '-' follows them (skipped too).
bool strip_number_text(const char** p, const char** e) {
  while (*p < *e && (**p == ' ' || **p == '\t' || **p == '+')) ++*p;
  while (*e > *p && ((*e)[-1] == ' ' || (*e)[-1] == '\t')) --*e;
  // One minus sign is taken, so --5 or a blank after the sign leaves a character that the callers
  // reject as malformed.
  if (*p < *e && **p == '-') {
    ++*p;
    return true;
  }
  return false;
}

int64_t str_to_int(const char* text, int len, int bits, int* flag) {
  const char* p = text;
  const char* e = text + len;
  bool neg = strip_number_text(&p, &e);
  bool any_digit = p < e && *p == '0';
  while (p < e && *p == '0') p++;
  u128 m = 0;
  int digits = 0, frac = 0;
  bool point = false;
  for (; p < e; p++) {
    if (is_digit(*p)) {
      // Past 38 digits m stops growing, which keeps it within 128 bits, while digits counts on so
      // that the range test below sees the excess.
      if (digits < DEC_MAX_DIGITS) m = m * 10 + (*p - '0');
      digits++;
      any_digit = true;
      if (point) frac++;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  int exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    if (!any_digit) {
      *flag = NUM_BAD_TEXT;
      return 0;
    }
    p++;
    bool eneg = false;
    if (p < e && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p == e) {
      *flag = NUM_BAD_TEXT;
      return 0;
    }
    // The cap keeps exp below 1000000, so a long exponent cannot overflow int; the range test
    // below refuses exponents of that size.
    for (; p < e && is_digit(*p); p++)
      if (exp < 100000) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
  }
  if (p != e) {
    *flag = NUM_BAD_TEXT;
    return 0;
  }
  // t is the number of fraction digits after the exponent is applied: 1.5e3 has frac 1 and exp 3,
  // so t = -2 and m = 15 * 100 = 1500. digits - t counts the integer digits; holding it to 38
  // keeps the product within 128 bits and -t within e10n.
  int t = frac - exp;
  if (digits > DEC_MAX_DIGITS || digits - t < -37 || digits - t > 38) {
    *flag = NUM_OVERFLOW;
    return 0;
  }
  m = t >= 0 ? u128_div_pow10(m, t) : m * e10n[-t];
  u128 limit = static_cast<u128>(1) << (bits - 1);
  if (m > limit || (m == limit && !neg)) {
    *flag = NUM_OVERFLOW;
    return 0;
  }
  *flag = NUM_OK;
  uint64_t low = static_cast<uint64_t>(m);
  return static_cast<int64_t>(neg ? 0 - low : low);
}

}  // namespace

int numeric2str(const uint8_t* a, int alen, char* buffer) {
  u128 m = dec_mag(a, alen);
  // Zero is settled first, so one with the sign bit set prints as 0 without a minus, whatever its
  // scale.
  if (m == 0) {
    buffer[0] = '0';
    buffer[1] = 0;
    return 1;
  }
  int s = dec_scale(a);
  char dig[40];
  int n = u128_rev_digits(m, dig);
  char* o = buffer;
  if (dec_neg(a)) *o++ = '-';
  if (n > s) {
    // dig starts with the lowest digit, so the integer part is read downwards. 1.50 is 150 at
    // scale 2: dig holds 0, 5, 1, the integer part is 1, low moves to 1 and the text is 1.5.
    for (int i = n - 1; i >= s; i--) *o++ = dig[i];
  } else {
    *o++ = '0';
  }
  // Lowest fraction digit that is not a trailing zero; dig[n - 1] is not '0',
  // so the scan stays below n.
  int low = 0;
  while (low < s && dig[low] == '0') low++;
  if (low < s) {
    *o++ = '.';
    // Places above the highest digit are filled with zeros: 0.05 is 5 at scale 2, so i = 1 gives 0
    // and i = 0 gives 5.
    for (int i = s - 1; i >= low; i--) *o++ = i < n ? dig[i] : '0';
  }
  *o = 0;
  return static_cast<int>(o - buffer);
}

int str2numeric(const char* text, int len, uint8_t* r, int param) {
  const char* p = text;
  const char* e = text + len;
  while (p < e && (*p == ' ' || *p == '\t')) p++;
  while (e > p && (e[-1] == ' ' || e[-1] == '\t')) e--;
  bool neg = false;
  // Takes a single sign, or a plus followed by a minus.
  if (p < e && *p == '+') {
    p++;
    if (p < e && *p == '-') {
      neg = true;
      p++;
    }
  } else if (p < e && *p == '-') {
    neg = true;
    p++;
  }
  while (p < e && *p == '0') p++;
  u128 m = 0;
  int sig = 0, frac = 0;
  bool point = false;
  for (; p < e; p++) {
    char c = *p;
    if (is_digit(c)) {
      if (sig == DEC_MAX_DIGITS) {
        // A 39th digit before the point makes the number too large. Leading zeros were skipped
        // above and do not count.
        if (!point) return fail(r, NUM_OVERFLOW);
        continue;  // fraction digits beyond 38 are dropped
      }
      m = m * 10 + (c - '0');
      sig++;
      if (point) frac++;
    } else if (c == '.') {
      if (point) return fail(r, NUM_BAD_TEXT);
      point = true;
    } else {
      break;
    }
  }
  int exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    if (p < e && *p == '+') p++;
    bool eneg = false;
    if (p < e && *p == '-') {
      eneg = true;
      p++;
    }
    for (; p < e; p++) {
      if (!is_digit(*p)) return fail(r, NUM_BAD_TEXT);
      if (exp < 100000) exp = exp * 10 + (*p - '0');
    }
    if (eneg) exp = -exp;
    if (exp < -38 || exp > 37) return fail(r, NUM_OVERFLOW);
  }
  if (p != e) return fail(r, NUM_BAD_TEXT);

  int scale;
  // The exponent moves the point: 1.25e1 has frac 2 and exp 1 and stays 125 at scale 1, while
  // 1.5e3 has no fraction left and becomes 15 * 100 at scale 0.
  if (exp > frac) {
    U256 w = u256_mul(m, e10n[exp - frac]);
    if (!u256_fits128(w)) return fail(r, NUM_OVERFLOW);
    m = u256_lo(w);
    scale = 0;
  } else {
    scale = frac - exp;
    if (scale > DEC_MAX_SCALE) {
      m = u128_div_pow10(m, scale - DEC_MAX_SCALE);
      scale = DEC_MAX_SCALE;
    }
  }
  neg = neg && m != 0;

  // Integer digits of the value against those the declared type allows.
  int int_digits = u128_digits(m) - scale;
  // The upper half of param is the precision, the lower the scale. 0x50002 allows 5 - 2 = 3
  // integer digits, so 1234.5, with 5 - 1 = 4, is refused. A param without a precision, -1
  // included, allows 38.
  int allowed = param < 0x10000 ? DEC_MAX_DIGITS : (param >> 16) - (param & 0xFFFF);
  if (allowed >= 0 && int_digits > allowed) return fail(r, NUM_OVERFLOW);

  if (param > 0) {
    int t = param & 0xFFFF;
    // Brings m to the declared scale: 1.5 at scale 2 turns 15 into 150. Widening can pass 128
    // bits, so it is checked.
    if (t != 0xFFFF && t != scale) {
      if (t < scale) {
        m = u128_div_pow10(m, scale - t);
      } else {
        if (t > DEC_MAX_SCALE) return fail(r, NUM_OVERFLOW);
        U256 w = u256_mul(m, e10n[t - scale]);
        if (!u256_fits128(w)) return fail(r, NUM_OVERFLOW);
        m = u256_lo(w);
      }
      scale = t;
    }
  }
  dec_put(r, neg, scale, m);
  return NUM_OK;
}

double numeric2r8(const uint8_t* a, int alen) {
  u128 m = dec_mag(a, alen);
  int s = dec_scale(a);
  if (s > DEC_MAX_SCALE) {
    m = u128_div_pow10(m, s - DEC_MAX_SCALE);
    s = DEC_MAX_SCALE;
  }
  if (m == 0) return 0.0;
  bool neg = dec_neg(a);
  double v;
  // An integer below 2^53 is exact in a double and needs no division.
  if (s == 0 && (m >> 53) == 0) {
    v = static_cast<double>(static_cast<uint64_t>(m));
  } else {
    // Quotient of m x 2^sh by 10^s with at least 54 bits; its top 53 bits,
    // truncated, are the mantissa.
    u128 d = e10n[s];
    int bm = 128 - (m >> 64 ? std::countl_zero(static_cast<uint64_t>(m >> 64))
                            : 64 + std::countl_zero(static_cast<uint64_t>(m)));
    int bd = 128 - (d >> 64 ? std::countl_zero(static_cast<uint64_t>(d >> 64))
                            : 64 + std::countl_zero(static_cast<uint64_t>(d)));
    // For 0.5, which is 5 / 10, bm = 3 and bd = 4 give sh = 56. The quotient 2^55 has 56 bits, is
    // shifted right by 3, and ldexp(2^52, -53) yields 0.5.
    int sh = 55 + bd - bm;
    if (sh < 0) sh = 0;
    U256 x = u256_of(m);
    u256_shl(x, sh);
    U256 q;
    u128 rem;
    u256_divmod(x, d, &q, &rem);
    int qb = u256_bits(q);
    u256_shr(q, qb - 53);
    v = std::ldexp(static_cast<double>(q.w[0]), qb - 53 - sh);
  }
  return neg ? -v : v;
}

// Goes through decimal text, which numeric2str ends with the terminator strtod needs, and narrows
// the double to float.
float numeric2r4(const uint8_t* a, int alen) {
  char buf[72];
  numeric2str(a, alen, buf);
  return static_cast<float>(strtod(buf, nullptr));
}

int r82numeric(double x, uint8_t* r, int param) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  int e = static_cast<int>((bits >> 52) & 0x7FF);
  // Exponent 2047 covers both infinity and NaN. The 2^128 bound is the precondition of
  // binary_to_numeric.
  if (e == 2047 || std::fabs(x) >= 0x1p128) return fail(r, NUM_OVERFLOW);
  if (e <= 896) {  // below 2^-126, zeros included
    dec_put(r, false, 0, 0);
    return NUM_OK;
  }
  int n = float_scale(param, 9);
  if (n > DEC_MAX_SCALE) return fail(r, NUM_OVERFLOW);
  uint64_t mant = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  // 1075 is the bias 1023 plus the 52 fraction bits, which makes the mantissa an integer: 1.5 has
  // e = 1023 and so exp2 = -52.
  return binary_to_numeric(mant, e - 1075, (bits >> 63) != 0, n, r);
}

int r42numeric(float x, uint8_t* r, int param) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  int e = static_cast<int>((bits >> 23) & 0xFF);
  if (e == 255) return fail(r, NUM_OVERFLOW);  // infinity or NaN
  int n = float_scale(param, 6);
  if (n > DEC_MAX_SCALE) return fail(r, NUM_OVERFLOW);
  uint64_t mant = bits & ((1u << 23) - 1);
  int exp2;
  if (e == 0) {
    exp2 = 1 - 150;  // subnormal: no implicit bit
  } else {
    mant |= 1u << 23;
    // Bias 127 plus 23 fraction bits.
    exp2 = e - 150;
  }
  return binary_to_numeric(mant, exp2, (bits >> 31) != 0, n, r);
}

int64_t numeric2i8(const uint8_t* a, int alen, int* flag) { return numeric_to_int(a, alen, 64, flag); }
// The range was tested for the same width, so the narrowing cast loses nothing when flag is
// NUM_OK.
int32_t numeric2i4(const uint8_t* a, int alen, int* flag) {
  return static_cast<int32_t>(numeric_to_int(a, alen, 32, flag));
}
int16_t numeric2i2(const uint8_t* a, int alen, int* flag) {
  return static_cast<int16_t>(numeric_to_int(a, alen, 16, flag));
}
int8_t numeric2i1(const uint8_t* a, int alen, int* flag) {
  return static_cast<int8_t>(numeric_to_int(a, alen, 8, flag));
}

int i82numeric(int64_t v, uint8_t* r, int param) { return int_to_numeric(v, r, param); }
int i42numeric(int32_t v, uint8_t* r, int param) { return int_to_numeric(v, r, param); }
int i22numeric(int16_t v, uint8_t* r, int param) { return int_to_numeric(v, r, param); }
int i12numeric(int8_t v, uint8_t* r, int param) { return int_to_numeric(v, r, param); }

int64_t str2i8(const char* text, int len, int* flag) { return str_to_int(text, len, 64, flag); }
int32_t str2i4(const char* text, int len, int* flag) {
  return static_cast<int32_t>(str_to_int(text, len, 32, flag));
}
int16_t str2i2(const char* text, int len, int* flag) {
  return static_cast<int16_t>(str_to_int(text, len, 16, flag));
}
int8_t str2i1(const char* text, int len, int* flag) {
  return static_cast<int8_t>(str_to_int(text, len, 8, flag));
}

namespace {
// word must be given in capitals: clearing bit 0x20 turns small ASCII letters into capitals, so
// inf and Inf both match INF.
bool word_is(const char* p, const char* e, const char* word) {
  size_t n = std::strlen(word);
  if (static_cast<size_t>(e - p) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((p[i] & ~0x20) != word[i]) return false;
  return true;
}
}  // namespace

int str2r8(const char* text, int len, double* out) {
  *out = 0;
  const char* p = text;
  const char* e = text + len;
  bool neg = strip_number_text(&p, &e);
  const char* core = p;
  // The text is checked before strtod sees it, because strtod stops quietly at a character it
  // cannot use and also accepts hexadecimal. Here 0x10 stops the scan at the x and is malformed.
  if (p < e && !is_digit(*p) && *p != '.') {
    if (!word_is(p, e, "INF") && !word_is(p, e, "INFINITY") && !word_is(p, e, "NAN")) return NUM_BAD_TEXT;
  } else {
    int digits = 0;
    bool point = false;
    for (; p < e; p++) {
      if (is_digit(*p)) digits++;
      else if (*p == '.' && !point) point = true;
      else break;
    }
    if (p < e) {
      if ((*p != 'e' && *p != 'E') || digits == 0) return NUM_BAD_TEXT;
      if (++p < e && (*p == '+' || *p == '-')) p++;
      const char* exp_digits = p;
      while (p < e && is_digit(*p)) p++;
      if (p == exp_digits || p != e) return NUM_BAD_TEXT;
    }
    // Empty text or a lone point is no error and leaves the result at 0.
    if (digits == 0) return NUM_OK;
  }
  // The checked text is handed to strtod, which needs a terminator; a text
  // too long for the stack copy (hundreds of digits) is copied to the heap.
  size_t n = static_cast<size_t>(e - core);
  char small[128];
  std::string big;
  char* buf = small;
  if (n >= sizeof small) {
    big.assign(core, n);
    buf = big.data();
  } else {
    std::memcpy(small, core, n);
    small[n] = 0;
  }
  errno = 0;
  double v = std::strtod(buf, nullptr);
  // ERANGE can also be set for results too close to zero, so the infinity test singles out
  // overflow. A written INF does not set ERANGE and passes.
  if (errno == ERANGE && std::isinf(v)) return NUM_OVERFLOW;
  *out = neg ? -v : v;
  return NUM_OK;
}
