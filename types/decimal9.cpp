// The nine-digit-word decimal library. Operations unpack their operands
// into decimal digit strings, compute exactly on those, and pack the result
// into the target record's words under its capacity.
#include "types/decimal9.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/str_util.h"

// Entry k is 10^k. Entry 9 equals the word base, so v / d9_powers10[k] % 10 isolates digit k of a
// word, and the entry also serves as the exclusive limit for a group of k digits.
const int32_t d9_powers10[D9_DIGITS + 1] = {1,      10,      100,      1000,      10000,
                                            100000, 1000000, 10000000, 100000000, 1000000000};
// Entry k - 1 is the largest fraction word with k digits in use. Fraction digits are left-aligned,
// so two digits give 990000000 and not 99.
const int32_t d9_frac_max[D9_DIGITS - 1] = {900000000, 990000000, 999000000, 999900000,
                                            999990000, 999999000, 999999900, 999999990};
// Bytes that a group of k digits takes in the binary form. Each size leaves the top bit of the
// group's first byte clear, as 99 < 128 and 9999 < 32768 show; decimal2bin needs that bit for the
// sign.
const int32_t d9_dig2bytes[D9_DIGITS + 1] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};

namespace {

// A number as decimal digits, most significant first; the last `frac` of
// them follow the point (there may be fewer digits than frac + 1).
struct D9Num {
  // May be set on a zero while computing; d9_pack clears it before the result is stored.
  bool neg = false;
  std::vector<uint8_t> d;
  // Can exceed d.size() after a negative shift or exponent; d9_norm then supplies the missing
  // zeros, so 5 with frac 3 becomes 005, or .005.
  int frac = 0;
};

// Rounds up to whole words: 0 digits take 0 words, 9 take 1, 10 take 2.
inline int d9_words(int digits) { return (digits + D9_DIGITS - 1) / D9_DIGITS; }

// The digits are copied out, so a routine may pack its result into the same record it read an
// operand from.
D9Num d9_unpack(const Decimal9* x) {
  D9Num n;
  n.neg = x->sign != 0;
  n.frac = x->frac;
  int iw = d9_words(x->intg), fw = d9_words(x->frac);
  // The first integer word holds the odd digits: intg 11 gives 2 digits there and 9 in the next
  // word.
  int first = x->intg > 0 ? (x->intg - 1) % D9_DIGITS + 1 : 0;
  for (int w = 0; w < iw; w++) {
    int nd = w == 0 ? first : D9_DIGITS;
    int32_t v = x->buf[w];
    for (int k = nd - 1; k >= 0; k--) n.d.push_back(static_cast<uint8_t>(v / d9_powers10[k] % 10));
  }
  // Stops inside the last fraction word, whose low positions are only alignment padding.
  int left = x->frac;
  for (int w = 0; w < fw; w++) {
    int32_t v = x->buf[iw + w];
    for (int k = D9_DIGITS - 1; k >= 0 && left > 0; k--, left--)
      n.d.push_back(static_cast<uint8_t>(v / d9_powers10[k] % 10));
  }
  return n;
}

// Negative when frac exceeds the stored digits, so call d9_norm before using the result as a size
// or index.
int d9_int_digits(const D9Num& n) { return static_cast<int>(n.d.size()) - n.frac; }

// Leading zeros of the integer part removed, and digits supplied so that
// there are at least frac of them.
void d9_norm(D9Num& n) {
  // The padding must come first: the loop below converts the integer digit count to size_t, and a
  // negative count would become a huge bound.
  if (d9_int_digits(n) < 0) n.d.insert(n.d.begin(), static_cast<size_t>(-d9_int_digits(n)), 0);
  size_t z = 0;
  while (z < static_cast<size_t>(d9_int_digits(n)) && n.d[z] == 0) z++;
  n.d.erase(n.d.begin(), n.d.begin() + static_cast<long>(z));
}

bool d9_all_zero(const D9Num& n) {
  for (uint8_t c : n.d)
    if (c) return false;
  return true;
}

// Leaves len alone, since it is the record's capacity and not part of the value.
void d9_set_zero(Decimal9* r) {
  r->intg = 1;
  r->frac = 0;
  r->sign = 0;
  if (r->len > 0) r->buf[0] = 0;
}

// Does no capacity check: the caller must make sure that the words for intg plus those for frac
// fit in r->len. With intg 5 and frac 2 the words are 99999 and 990000000.
void d9_set_max(Decimal9* r, int intg, int frac, bool neg) {
  r->intg = intg;
  r->frac = frac;
  r->sign = neg ? 1 : 0;
  int iw = d9_words(intg), fw = d9_words(frac);
  for (int w = 0; w < iw; w++)
    r->buf[w] = w == 0 && intg % D9_DIGITS ? d9_powers10[intg % D9_DIGITS] - 1 : D9_BASE - 1;
  for (int w = 0; w < fw; w++)
    r->buf[iw + w] = w == fw - 1 && frac % D9_DIGITS ? d9_frac_max[frac % D9_DIGITS - 1] : D9_BASE - 1;
}

// Writes n into r under r's capacity: fraction digits dropped first (1),
// all nines over the capacity when the integer words do not fit (2).
int d9_pack(D9Num n, Decimal9* r) {
  d9_norm(n);
  int code = D9_OK;
  int ni = d9_int_digits(n);
  int iw = d9_words(ni);
  if (ni == 0 && n.frac == 0) iw = 1;  // zero: one integer digit
  if (iw > r->len) {
    d9_set_max(r, r->len * D9_DIGITS, 0, n.neg);
    return D9_OVERFLOW;
  }
  // Whole fraction words are dropped, not single digits. With len 2 and 10 integer digits, iw is 2
  // and keep is 0, so the fraction vanishes; with 9 integer digits, 9 fraction digits stay.
  if (iw + d9_words(n.frac) > r->len) {
    int keep = (r->len - iw) * D9_DIGITS;
    n.d.resize(n.d.size() - static_cast<size_t>(n.frac - keep));
    n.frac = keep;
    code |= D9_TRUNCATED;
  }
  // A pure fraction such as .5 is stored with intg 0 and no integer word, while a plain zero keeps
  // one integer digit.
  r->intg = ni > 0 ? ni : (n.frac == 0 ? 1 : 0);
  r->frac = n.frac;
  // Tested after the truncation above, so a negative value whose remaining digits are all zero is
  // stored without a sign.
  r->sign = n.neg && !d9_all_zero(n) ? 1 : 0;
  int fw = d9_words(n.frac);
  // The loops below add digit by digit into the words, so these must start at zero.
  for (int w = 0; w < iw + fw; w++) r->buf[w] = 0;
  // Integer digits right-aligned in their words, fraction digits left-aligned.
  for (int k = 0; k < ni; k++) {
    // With 10 integer digits, digit 0 has from_right 9 and lands in word 0 with weight 1; digit 1
    // has from_right 8 and lands in word 1 with weight 10^8.
    int from_right = ni - 1 - k;
    int w = iw - 1 - from_right / D9_DIGITS;
    r->buf[w] += n.d[static_cast<size_t>(k)] * d9_powers10[from_right % D9_DIGITS];
  }
  for (int k = 0; k < n.frac; k++)
    r->buf[iw + k / D9_DIGITS] += n.d[static_cast<size_t>(ni + k)] * d9_powers10[D9_DIGITS - 1 - k % D9_DIGITS];
  return code;
}

// Both numbers with the same fraction count and length (zeros added).
void d9_align(D9Num& a, D9Num& b) {
  int f = a.frac > b.frac ? a.frac : b.frac;
  a.d.insert(a.d.end(), static_cast<size_t>(f - a.frac), 0);
  b.d.insert(b.d.end(), static_cast<size_t>(f - b.frac), 0);
  a.frac = b.frac = f;
  if (a.d.size() < b.d.size()) a.d.insert(a.d.begin(), b.d.size() - a.d.size(), 0);
  if (b.d.size() < a.d.size()) b.d.insert(b.d.begin(), a.d.size() - b.d.size(), 0);
}

// Magnitudes of equal length.
int d9_mag_cmp(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Takes equal lengths and returns one digit more, so the last carry always has a place: 95 + 07
// gives 102, and 12 + 07 gives 019. d9_norm removes the spare zero later.
std::vector<uint8_t> d9_mag_add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r(a.size() + 1);
  int carry = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int s = a[i] + b[i] + carry;
    r[i + 1] = static_cast<uint8_t>(s % 10);
    carry = s / 10;
  }
  r[0] = static_cast<uint8_t>(carry);
  return r;
}

// a - b, a >= b, equal lengths.
std::vector<uint8_t> d9_mag_sub(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r(a.size());
  int borrow = 0;
  for (size_t i = a.size(); i-- > 0;) {
    int s = a[i] - b[i] - borrow;
    borrow = s < 0;
    r[i] = static_cast<uint8_t>(s < 0 ? s + 10 : s);
  }
  return r;
}

// Unlike signs turn into a subtraction of the smaller magnitude from the larger, which takes the
// larger one's sign. Equal magnitudes give a zero with a's sign, which d9_pack clears.
D9Num d9_add_signed(D9Num a, D9Num b) {
  d9_align(a, b);
  D9Num r;
  r.frac = a.frac;
  if (a.neg == b.neg) {
    r.d = d9_mag_add(a.d, b.d);
    r.neg = a.neg;
  } else if (d9_mag_cmp(a.d, b.d) >= 0) {
    r.d = d9_mag_sub(a.d, b.d);
    r.neg = a.neg;
  } else {
    r.d = d9_mag_sub(b.d, a.d);
    r.neg = b.neg;
  }
  return r;
}

// Integer division of digit strings: quotient and remainder of a / b, b not zero.
void d9_divmod(const std::vector<uint8_t>& a, std::vector<uint8_t> b, std::vector<uint8_t>* q,
               std::vector<uint8_t>* rem) {
  size_t z = 0;
  while (z < b.size() && b[z] == 0) z++;
  // With leading zeros gone from both b and r, a shorter r is surely smaller, which the length
  // test in the loop depends on.
  b.erase(b.begin(), b.begin() + static_cast<long>(z));
  std::vector<uint8_t> r;  // current remainder, no leading zeros
  q->assign(a.size(), 0);
  for (size_t i = 0; i < a.size(); i++) {
    r.push_back(a[i]);
    while (!r.empty() && r[0] == 0) r.erase(r.begin());
    // Before a digit is brought down r is below b, so afterwards it is below 10b and the count
    // stays within 0 to 9.
    int digit = 0;
    for (;;) {
      if (r.size() < b.size()) break;
      std::vector<uint8_t> bb(b);
      if (r.size() > bb.size()) bb.insert(bb.begin(), r.size() - bb.size(), 0);
      if (d9_mag_cmp(r, bb) < 0) break;
      r = d9_mag_sub(r, bb);
      while (!r.empty() && r[0] == 0) r.erase(r.begin());
      digit++;
    }
    (*q)[i] = static_cast<uint8_t>(digit);
  }
  *rem = r;
}

// The digits of a and b as integers scaled by 10^f each (f >= both fracs).
std::vector<uint8_t> d9_scaled(const D9Num& n, int f) {
  std::vector<uint8_t> v(n.d);
  v.insert(v.end(), static_cast<size_t>(f - n.frac), 0);
  return v;
}

bool d9_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

D9Num d9_from_u64(uint64_t u) {
  D9Num n;
  char t[24];
  int k = snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(u));
  for (int i = 0; i < k; i++) n.d.push_back(static_cast<uint8_t>(t[i] - '0'));
  return n;
}

// The integer part's digits (no leading zeros) and whether any fraction
// digit is non-zero.
std::vector<uint8_t> d9_int_part(const D9Num& n0, bool* frac_nonzero) {
  // Works on a normalised copy, so a value below one yields an empty vector, which d9_cmp_text
  // ranks below any limit and d9_to_u64 turns into 0.
  D9Num n = n0;
  d9_norm(n);
  int ni = d9_int_digits(n);
  *frac_nonzero = false;
  for (size_t i = static_cast<size_t>(ni); i < n.d.size(); i++)
    if (n.d[i]) *frac_nonzero = true;
  return std::vector<uint8_t>(n.d.begin(), n.d.begin() + ni);
}

// Compares a digit string (no leading zeros) with the decimal text of a limit.
int d9_cmp_text(const std::vector<uint8_t>& v, const char* limit) {
  size_t n = strlen(limit);
  // Without leading zeros, the longer string is the larger number.
  if (v.size() != n) return v.size() < n ? -1 : 1;
  for (size_t i = 0; i < n; i++)
    if (v[i] != limit[i] - '0') return v[i] < limit[i] - '0' ? -1 : 1;
  return 0;
}

// Has no overflow check of its own; both callers compare with a 64-bit limit first.
uint64_t d9_to_u64(const std::vector<uint8_t>& v) {
  uint64_t x = 0;
  for (uint8_t c : v) x = x * 10 + c;
  return x;
}

}  // namespace

// Words for s fraction digits and p - s integer digits, counted apart because neither part shares
// a word with the other.
int decimal_size(int p, int s) { return d9_words(s) + d9_words(p - s); }

// For p 10 and s 4, the 6 integer digits take 3 bytes and the 4 fraction digits take 2, so 5 in
// all.
int decimal_bin_size(int p, int s) {
  int ip = p - s;
  return d9_dig2bytes[ip % D9_DIGITS] + 4 * (ip / D9_DIGITS) + 4 * (s / D9_DIGITS) + d9_dig2bytes[s % D9_DIGITS];
}

// Gives the words to provide for r before the operation. A sum may carry into one more integer
// digit. A quotient may gain fb integer digits, since the smallest non-zero divisor is 10^-fb: 9 /
// 0.01 is 900. Other operators give -1.
int decimal_result_size(const Decimal9* a, const Decimal9* b, char op, int param) {
  int ia = a->intg, ib = b->intg, fa = a->frac, fb = b->frac;
  int imax = ia > ib ? ia : ib, fmax = fa > fb ? fa : fb;
  switch (op) {
    case '+':
    case '-':  // a difference of operands of unlike signs is a sum
      return d9_words(imax + 1) + d9_words(fmax);
    case '*':
      return d9_words(ia + ib) + d9_words(fa + fb);
    case '/':
      return d9_words(ia + fb) + d9_words(fa + fb + param);
    default:
      return -1;
  }
}

int decimal_add(const Decimal9* a, const Decimal9* b, Decimal9* r) {
  return d9_pack(d9_add_signed(d9_unpack(a), d9_unpack(b)), r);
}

// Subtraction is addition with b's sign flipped; the flip is made on the unpacked copy, so b
// itself stays unchanged.
int decimal_sub(const Decimal9* a, const Decimal9* b, Decimal9* r) {
  D9Num nb = d9_unpack(b);
  nb.neg = !nb.neg;
  return d9_pack(d9_add_signed(d9_unpack(a), nb), r);
}

int decimal_mul(const Decimal9* a, const Decimal9* b, Decimal9* r) {
  D9Num x = d9_unpack(a), y = d9_unpack(b);
  D9Num p;
  p.neg = x.neg != y.neg;
  p.frac = x.frac + y.frac;
  // n and m digits give at most n + m; digit i times digit j lands at i + j + 1.
  std::vector<int> acc(x.d.size() + y.d.size(), 0);
  for (size_t i = 0; i < x.d.size(); i++)
    for (size_t j = 0; j < y.d.size(); j++) acc[i + j + 1] += x.d[i] * y.d[j];
  for (size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  for (int v : acc) p.d.push_back(static_cast<uint8_t>(v));
  return d9_pack(p, r);
}

// The quotient is cut at a.frac + b.frac + scale_incr fraction digits, never rounded. 1 / 3 with
// scale_incr 4 divides 10000 by 3 and stores 0.3333. The remainder is not reported; the code tells
// only what d9_pack dropped. With a zero divisor r is left untouched.
int decimal_div(const Decimal9* a, const Decimal9* b, Decimal9* r, int scale_incr) {
  D9Num x = d9_unpack(a), y = d9_unpack(b);
  if (d9_all_zero(y)) return D9_DIV_ZERO;
  int qf = x.frac + y.frac + scale_incr;
  if (qf < 0) qf = 0;
  // trunc(a / b * 10^qf) = trunc(X * 10^(y.frac + qf) / (Y * 10^x.frac)).
  std::vector<uint8_t> num(x.d), den(y.d);
  num.insert(num.end(), static_cast<size_t>(y.frac + qf), 0);
  den.insert(den.end(), static_cast<size_t>(x.frac), 0);
  D9Num q;
  q.neg = x.neg != y.neg;
  q.frac = qf;
  std::vector<uint8_t> rem;
  d9_divmod(num, den, &q.d, &rem);
  return d9_pack(q, r);
}

// The result takes the sign of the dividend. -7.5 mod 2 is computed as 75 mod 20 = 15 with one
// fraction digit, giving -1.5. The remainder comes without leading zeros, and d9_pack restores
// those after the point.
int decimal_mod(const Decimal9* a, const Decimal9* b, Decimal9* r) {
  D9Num x = d9_unpack(a), y = d9_unpack(b);
  if (d9_all_zero(y)) return D9_DIV_ZERO;
  int f = x.frac > y.frac ? x.frac : y.frac;
  std::vector<uint8_t> q;
  D9Num m;
  m.neg = x.neg;
  m.frac = f;
  d9_divmod(d9_scaled(x, f), d9_scaled(y, f), &q, &m.d);
  return d9_pack(m, r);
}

int decimal_cmp(const Decimal9* a, const Decimal9* b) {
  D9Num x = d9_unpack(a), y = d9_unpack(b);
  bool xz = d9_all_zero(x), yz = d9_all_zero(y);
  // Zeros lose their sign first, otherwise -0 would compare below 0.
  if (xz) x.neg = false;
  if (yz) y.neg = false;
  if (x.neg != y.neg) return x.neg ? -1 : 1;
  d9_align(x, y);
  int c = d9_mag_cmp(x.d, y.d);
  return x.neg ? -c : c;
}

int decimal_is_zero(const Decimal9* d) { return d9_all_zero(d9_unpack(d)) ? 1 : 0; }

// A negative scale rounds to the left of the point: 1250 at scale -2 gives 1200 with D9_HALF_EVEN
// and 1300 with D9_HALF_UP. The sign plays a part only in D9_CEILING and D9_FLOOR; the other modes
// work on the magnitude.
int decimal_round(const Decimal9* from, Decimal9* to, int scale, Dec9Round mode) {
  D9Num n = d9_unpack(from);
  d9_norm(n);
  if (scale > n.frac) {
    n.d.insert(n.d.end(), static_cast<size_t>(scale - n.frac), 0);
    n.frac = scale;
    return d9_pack(n, to);
  }
  // Keep the digits up to 10^-scale; look at the dropped ones.
  int ni = d9_int_digits(n);
  int keep = ni + scale;  // may be negative: everything dropped
  int first_dropped = keep >= 0 && keep < static_cast<int>(n.d.size()) ? n.d[static_cast<size_t>(keep)] : 0;
  bool rest_nonzero = false;
  // rest_nonzero excludes the first dropped digit, so that D9_HALF_EVEN can tell an exact half
  // from more than half. With keep negative the scan covers every digit.
  for (int i = (keep < 0 ? 0 : keep + 1); i < static_cast<int>(n.d.size()); i++)
    if (n.d[static_cast<size_t>(i)]) rest_nonzero = true;
  bool any_dropped = first_dropped || rest_nonzero;
  if (keep < 0) first_dropped = 0;  // the dropped part is below one half
  // When nothing is kept the digit counts as 0, an even one, so 0.5 at scale 0 gives 0 with
  // D9_HALF_EVEN.
  int last_kept = keep > 0 ? n.d[static_cast<size_t>(keep - 1)] : 0;
  bool up = false;
  switch (mode) {
    case D9_TRUNCATE: break;
    case D9_HALF_UP: up = first_dropped >= 5; break;
    case D9_HALF_EVEN: up = first_dropped > 5 || (first_dropped == 5 && (rest_nonzero || last_kept % 2)); break;
    case D9_CEILING: up = any_dropped && !n.neg; break;
    case D9_FLOOR: up = any_dropped && n.neg; break;
  }
  D9Num r;
  r.neg = n.neg;
  if (keep > 0) r.d.assign(n.d.begin(), n.d.begin() + keep);
  if (up) {  // add one unit of the last kept position
    // Carries run leftwards through nines: 0.95 at scale 1 keeps 9, which turns to 0 and gets a 1
    // in front, giving 1.0. With no kept digits the 1 becomes the whole string.
    size_t i = r.d.size();
    for (;;) {
      if (i == 0) {
        r.d.insert(r.d.begin(), 1);
        break;
      }
      if (++r.d[--i] < 10) break;
      r.d[i] = 0;
    }
    if (r.d.empty()) r.d.push_back(1);
  }
  if (scale < 0) {
    // Puts the rounded-off integer positions back as zeros, so the kept digits regain their
    // weight.
    r.d.insert(r.d.end(), static_cast<size_t>(-scale), 0);
    r.frac = 0;
  } else {
    r.frac = scale;
  }
  return d9_pack(r, to);
}

int decimal_shift(Decimal9* d, int k) {
  D9Num n = d9_unpack(d);
  if (d9_all_zero(n)) return D9_OK;
  d9_norm(n);
  // Shifts that cannot fit are settled here, before the number of zeros to insert grows with k.
  if (k > static_cast<int>(n.d.size()) + d->len * D9_DIGITS) {
    d9_set_max(d, d->len * D9_DIGITS, 0, n.neg);
    return D9_OVERFLOW;
  }
  if (-k > static_cast<int>(n.d.size()) + d->len * D9_DIGITS) {
    d9_set_zero(d);
    return D9_TRUNCATED;
  }
  n.frac -= k;
  if (n.frac < 0) {
    n.d.insert(n.d.end(), static_cast<size_t>(-n.frac), 0);
    n.frac = 0;
  }
  return d9_pack(n, d);
}

// Needs room in d for decimal_size(p, s) words, as nothing is checked here.
void max_decimal(int p, int s, Decimal9* d) { d9_set_max(d, p - s, s, false); }

// Counts fraction digits without trailing zeros: 1.500 gives 1 and 2.00 gives 0. The record is not
// changed.
int decimal_actual_fraction(const Decimal9* d) {
  D9Num n = d9_unpack(d);
  int f = n.frac;
  while (f > 0 && n.d[n.d.size() - static_cast<size_t>(n.frac - f) - 1] == 0) f--;
  return f;
}

// On entry *len is the buffer size including the terminator; on return it is the text length
// without it. A positive fixed_prec selects the fixed form, where the filler follows the sign:
// -1.5 with precision 5, 2 decimals and filler '0' gives -001.50.
int decimal2string(const Decimal9* d, char* to, int* len, int fixed_prec, int fixed_dec, char filler) {
  D9Num n = d9_unpack(d);
  d9_norm(n);
  bool neg = n.neg && !d9_all_zero(n);
  int ni = d9_int_digits(n);
  std::vector<uint8_t> ip(n.d.begin(), n.d.begin() + ni), fp(n.d.begin() + ni, n.d.end());
  int code = D9_OK;
  std::string out;
  if (neg) out.push_back('-');
  if (fixed_prec > 0) {
    int int_len = fixed_prec - fixed_dec;
    if (static_cast<int>(fp.size()) > fixed_dec) {
      // Reports truncation only if a dropped digit is non-zero, unlike d9_pack.
      for (size_t i = static_cast<size_t>(fixed_dec); i < fp.size(); i++)
        if (fp[i]) code |= D9_TRUNCATED;
      fp.resize(static_cast<size_t>(fixed_dec));
    }
    fp.resize(static_cast<size_t>(fixed_dec), 0);
    if (static_cast<int>(ip.size()) > int_len) {
      code |= D9_OVERFLOW;
      ip.assign(static_cast<size_t>(int_len), 9);
      fp.assign(static_cast<size_t>(fixed_dec), 9);
    }
    out.append(static_cast<size_t>(int_len - static_cast<int>(ip.size())), filler);
    for (uint8_t c : ip) out.push_back(static_cast<char>('0' + c));
  } else if (ip.empty()) {
    out.push_back('0');
  } else {
    for (uint8_t c : ip) out.push_back(static_cast<char>('0' + c));
  }
  if (!fp.empty()) {
    out.push_back('.');
    for (uint8_t c : fp) out.push_back(static_cast<char>('0' + c));
  }
  // Checked before anything is copied, so a buffer that is too small is left untouched and *len is
  // set to 0.
  if (static_cast<int>(out.size()) + 1 > *len) {
    *len = 0;
    return code | D9_OVERFLOW;
  }
  memcpy(to, out.data(), out.size());
  to[out.size()] = 0;
  *len = static_cast<int>(out.size());
  return code;
}

// *end gives the end of the input on entry and the first unread character on return. With fixed
// set, d->intg and d->frac are inputs too, the limits for the result, so they are read before d is
// written.
int internal_str2dec(const char* text, Decimal9* d, const char** end, bool fixed) {
  const char* s = text;
  const char* e = *end;
  int fix_intg = d->intg, fix_frac = d->frac;
  while (s < e && d9_is_space(*s)) s++;
  D9Num n;
  if (s < e && (*s == '-' || *s == '+')) n.neg = *s++ == '-';
  int digits = 0;
  while (s < e && *s >= '0' && *s <= '9') {
    n.d.push_back(static_cast<uint8_t>(*s++ - '0'));
    digits++;
  }
  if (s < e && *s == '.') {
    const char* after = s + 1;
    const char* p = after;
    while (p < e && *p >= '0' && *p <= '9') {
      n.d.push_back(static_cast<uint8_t>(*p++ - '0'));
      n.frac++;
    }
    // A point is consumed if a digit stands on either side, so "5." and ".5" are numbers while a
    // lone "." is not.
    if (digits + n.frac > 0) s = p;
    digits += n.frac;
  }
  if (digits == 0) {
    *end = text;
    d9_set_zero(d);
    return D9_BAD_NUM;
  }
  if (s < e && (*s == 'e' || *s == 'E')) {
    char* p = const_cast<char*>(e);
    int err = 0;
    int64_t x = qv_strtoll10(s + 1, &p, &err);
    // With err 2 the exponent is ignored: s stays on the letter e, and *end reports it as unread.
    if (err != 2) {
      s = p;
      if (err == 1 || x > static_cast<int64_t>(digits) + d->len * D9_DIGITS) {
        *end = s;
        d9_set_max(d, d->len * D9_DIGITS, 0, n.neg);
        return D9_OVERFLOW;
      }
      if (-x > static_cast<int64_t>(digits) + d->len * D9_DIGITS) {
        *end = s;
        d9_set_zero(d);
        return D9_TRUNCATED;
      }
      // The exponent only moves the point: 1.5e3 has frac 1 - 3 = -2, so two zeros are added and
      // the value is 1500.
      n.frac -= static_cast<int>(x);
      if (n.frac < 0) {
        n.d.insert(n.d.end(), static_cast<size_t>(-n.frac), 0);
        n.frac = 0;
      }
    }
  }
  *end = s;
  if (!fixed) return d9_pack(n, d);
  int code = D9_OK;
  // Must precede the resize below. 1e-9 has one digit but frac 9; cutting to 3 fraction digits
  // removes 6 positions, which exist only after the padding.
  d9_norm(n);
  if (d9_int_digits(n) > fix_intg) {
    if (decimal_size(fix_intg + fix_frac, fix_frac) > d->len) {
      d9_set_zero(d);
      return D9_OOM;
    }
    d9_set_max(d, fix_intg, fix_frac, n.neg);
    return D9_OVERFLOW;
  }
  if (n.frac > fix_frac) {
    n.d.resize(n.d.size() - static_cast<size_t>(n.frac - fix_frac));
    n.frac = fix_frac;
    code |= D9_TRUNCATED;
  }
  return code | d9_pack(n, d);
}

// Goes through text with 16 significant digits, so 0.1 becomes 0.1 and not 0.10000000000000001.
// Infinity and NaN print without digits and end as zero with D9_BAD_NUM.
int double2decimal(double x, Decimal9* d) {
  char t[40];
  int k = snprintf(t, sizeof t, "%.16G", x);
  const char* end = t + k;
  return internal_str2dec(t, d, &end, false);
}

int decimal2double(const Decimal9* d, double* out) {
  // The 4 extra characters cover the sign, the point, a leading 0 for pure fractions and the
  // terminator, so the conversion below has enough room.
  int n = (d->intg + d->frac) + 4;
  std::vector<char> t(static_cast<size_t>(n));
  int len = n;
  decimal2string(d, t.data(), &len, 0, 0, '0');
  *out = strtod(t.data(), nullptr);
  return (*out > 1.7e308 || *out < -1.7e308) ? D9_OVERFLOW : D9_OK;
}

int ulonglong2decimal(uint64_t u, Decimal9* d) { return d9_pack(d9_from_u64(u), d); }

int longlong2decimal(int64_t i, Decimal9* d) {
  // Negated as unsigned because -INT64_MIN does not fit in int64_t; this way it yields 2^63.
  uint64_t mag = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  D9Num n = d9_from_u64(mag);
  n.neg = i < 0;
  return d9_pack(n, d);
}

int decimal2ulonglong(const Decimal9* d, uint64_t* out) {
  D9Num n = d9_unpack(d);
  bool frac_nonzero;
  std::vector<uint8_t> ip = d9_int_part(n, &frac_nonzero);
  // Any negative non-zero value is out of range, even -0.5, whose integer part is zero; a negative
  // zero passes.
  if (n.neg && !d9_all_zero(n)) {
    *out = 0;
    return D9_OVERFLOW;
  }
  if (d9_cmp_text(ip, "18446744073709551615") > 0) {
    *out = UINT64_MAX;
    return D9_OVERFLOW;
  }
  *out = d9_to_u64(ip);
  return frac_nonzero ? D9_TRUNCATED : D9_OK;
}

int decimal2longlong(const Decimal9* d, int64_t* out) {
  D9Num n = d9_unpack(d);
  bool frac_nonzero;
  std::vector<uint8_t> ip = d9_int_part(n, &frac_nonzero);
  // The negative range reaches one further, so the limit depends on the sign.
  if (d9_cmp_text(ip, n.neg ? "9223372036854775808" : "9223372036854775807") > 0) {
    *out = n.neg ? INT64_MIN : INT64_MAX;
    return D9_OVERFLOW;
  }
  uint64_t mag = d9_to_u64(ip);
  *out = n.neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return frac_nonzero ? D9_TRUNCATED : D9_OK;
}

// Writes decimal_bin_size(p, s) bytes, each group big-endian, with the short integer group first
// and the short fraction group last. For equal p and s, comparing the bytes in order compares the
// values. With p 2 and s 1, 1.5 gives 81 05 and -1.5 gives 7E FA in hex.
int decimal2bin(const Decimal9* d, uint8_t* to, int p, int s) {
  D9Num n = d9_unpack(d);
  d9_norm(n);
  bool neg = n.neg && !d9_all_zero(n);
  int ip_len = p - s, code = D9_OK;
  int ni = d9_int_digits(n);
  std::vector<uint8_t> ip(n.d.begin(), n.d.begin() + ni), fp(n.d.begin() + ni, n.d.end());
  if (static_cast<int>(fp.size()) > s) {
    for (size_t i = static_cast<size_t>(s); i < fp.size(); i++)
      if (fp[i]) code |= D9_TRUNCATED;
    fp.resize(static_cast<size_t>(s));
  }
  fp.resize(static_cast<size_t>(s), 0);
  // An integer part that is too long becomes all nines in both parts, the largest magnitude for p
  // and s, with the sign kept.
  if (ni > ip_len) {
    code |= D9_OVERFLOW;
    ip.assign(static_cast<size_t>(ip_len), 9);
    fp.assign(static_cast<size_t>(s), 9);
  }
  ip.insert(ip.begin(), static_cast<size_t>(ip_len) - ip.size(), 0);
  uint8_t* o = to;
  auto put = [&](const uint8_t* digs, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = v * 10 + digs[i];
    int bytes = count == D9_DIGITS ? 4 : d9_dig2bytes[count];
    for (int b = bytes - 1; b >= 0; b--) *o++ = static_cast<uint8_t>(v >> (8 * b));
  };
  int lead = ip_len % D9_DIGITS;
  if (lead) put(ip.data(), lead);
  for (int i = lead; i < ip_len; i += D9_DIGITS) put(ip.data() + i, D9_DIGITS);
  for (int i = 0; i + D9_DIGITS <= s; i += D9_DIGITS) put(fp.data() + i, D9_DIGITS);
  if (s % D9_DIGITS) put(fp.data() + (s - s % D9_DIGITS), s % D9_DIGITS);
  int size = static_cast<int>(o - to);
  // Inverting all bytes makes larger negative magnitudes sort lower; the flip of the top bit then
  // puts negatives below positives.
  if (neg)
    for (int i = 0; i < size; i++) to[i] ^= 0xFF;
  if (size > 0) to[0] ^= 0x80;
  return code;
}

// Reverses decimal2bin and needs the same p and s, as the bytes do not record them. The bytes are
// decoded in a copy, so from is not changed.
int bin2decimal(const uint8_t* from, Decimal9* d, int p, int s) {
  int size = decimal_bin_size(p, s);
  std::vector<uint8_t> b(from, from + size);
  if (size == 0) {
    d9_set_zero(d);
    return D9_OK;
  }
  // The sign is read before the top bit is flipped back; a clear bit means negative, and the
  // inversion must then be undone too.
  bool neg = !(b[0] & 0x80);
  b[0] ^= 0x80;
  if (neg)
    for (auto& c : b) c ^= 0xFF;
  D9Num n;
  n.neg = neg;
  n.frac = s;
  size_t at = 0;
  auto take = [&](int count) {
    int bytes = count == D9_DIGITS ? 4 : d9_dig2bytes[count];
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | b[at++];
    // A group can hold bit patterns beyond its digits: one byte for 2 digits may hold up to 255,
    // but 100 and above is rejected as D9_BAD_NUM.
    if (v >= static_cast<uint32_t>(d9_powers10[count])) return false;
    for (int k = count - 1; k >= 0; k--) n.d.push_back(static_cast<uint8_t>(v / d9_powers10[k] % 10));
    return true;
  };
  int ip_len = p - s;
  bool ok = true;
  if (ip_len % D9_DIGITS) ok = take(ip_len % D9_DIGITS);
  for (int i = ip_len % D9_DIGITS; ok && i < ip_len; i += D9_DIGITS) ok = take(D9_DIGITS);
  for (int i = 0; ok && i + D9_DIGITS <= s; i += D9_DIGITS) ok = take(D9_DIGITS);
  if (ok && s % D9_DIGITS) ok = take(s % D9_DIGITS);
  if (!ok) {
    d9_set_zero(d);
    return D9_BAD_NUM;
  }
  // Capacity is judged by the digits really present, without leading zeros, plus the full
  // fraction. Too little room gives zero and D9_OOM here, so d9_pack does not get to shorten the
  // fraction.
  D9Num t = n;
  d9_norm(t);
  if (d9_words(d9_int_digits(t) > 0 ? d9_int_digits(t) : 1) + d9_words(s) > d->len) {
    d9_set_zero(d);
    return D9_OOM;
  }
  return d9_pack(n, d);
}
