// Interval conversions. Counts are rescaled in 64 bits with overflow checks,
// so a product that leaves the target's width raises 73 before the digits of
// the leading field are counted. Months convert to years by whole years
// toward zero.
#include "types/interval_conv.h"

#include <cmath>
#include <cstring>

#include "server/error.h"
#include "types/decimal.h"
#include "types/interval.h"
#include "server/err_no.h"

namespace {

// Turns integers, reals, NUMERICs and other intervals into interval counts, and DAY TO SECOND
// counts back into DOUBLE and NUMERIC. A converter first lets absent pass a null through, then
// brings the value to the target's unit. The count goes to store, which applies the type modifier,
// or straight to set_interval where the modifier is not enforced. Routines that bypass store must
// bring a count that already fits the target. The public names are thin instantiations of
// templates, and no state is kept between calls.
const int64_t exp10s[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// Half of the exp10s step at the same index. Index 0 is the one-microsecond step, which leaves no
// remainder to round.
const int64_t exp5s[7] = {0, 5, 50, 500, 5000, 50000, 500000};

// Relies on qv_raise not returning at ERR_ERROR, since reaching the unreachable marker is
// undefined behaviour.
[[noreturn]] void out_of_range() {
  qv_raise(ERR_ERROR, err::DATA_LEN);
  __builtin_unreachable();
}

// The smallest unit of each member: months for the year-month family,
// microseconds for the day-time family.
constexpr int64_t unit_of(IntervalKind k) {
  // Units compare only within one family, because a month and a microsecond share no scale. The
  // default covers the kinds that end in seconds.
  switch (k) {
    case IV_Y: return 12;
    case IV_YM: case IV_MON: return 1;
    case IV_D: return 86400000000LL;
    case IV_DH: case IV_H: return 3600000000LL;
    case IV_DM: case IV_HM: case IV_MI: return 60000000;
    default: return 1;
  }
}
// Depends on the enumerators from IV_DS onward being the kinds with a seconds field.
constexpr bool second_kind(IntervalKind k) { return k >= IV_DS; }

int digit_count(int64_t q) {
  int n = 0;
  // Negating as unsigned keeps INT64_MIN defined. Zero has no digits here, so it passes any
  // precision.
  for (uint64_t m = q < 0 ? 0 - static_cast<uint64_t>(q) : static_cast<uint64_t>(q); m; m /= 10) ++n;
  return n;
}

// What store does with digits beyond the modifier's fraction: leave them, drop them toward zero,
// or round them.
enum Frac { FRAC_NONE, FRAC_CUT, FRAC_ROUND };

// Stores count into dst as target T, holding it against the type modifier.
// lead is the leading field when the caller knows it (integer sources).
void store(IntervalKind t, int64_t count, int typmod, Frac frac, QVVar* dst, bool has_lead = false,
           int64_t lead = 0) {
  // Runs even without a modifier, since set_interval gets the count unchecked from here on.
  if (!interval_info[t].wide && (count < INT32_MIN || count > INT32_MAX)) out_of_range();
  if (typmod != -1) {
    // The high 16 bits hold the leading precision and the low 16 the fraction digits, so (3 << 16)
    // | 2 means p = 3, f = 2. The unsigned shift avoids sign extension.
    int p = static_cast<int>(static_cast<uint32_t>(typmod) >> 16);
    int64_t q = has_lead ? lead : count / interval_info[t].lead_unit;
    if (p != 0 || q != 0) {
      // A precision of 0 means unspecified and falls back to the kind's conv_prec.
      if (p == 0) p = interval_info[t].conv_prec;
      if (digit_count(q) > p) qv_raise(ERR_ERROR, err::VALUE_RANGE);
    }
    int f = typmod & 0xFFFF;
    if (f > 6) f = 6;
    int64_t step = exp10s[6 - f];
    if (frac == FRAC_CUT) {
      // With f = 2 the step is 10000, so 12345678 loses 5678 and becomes 12340000. A negative
      // count also moves toward zero.
      count -= count % 1000000 % step;
    } else if (frac == FRAC_ROUND) {
      // Only a remainder strictly above half adds a step: with f = 1, 1260000 becomes 1300000 and
      // 1250000 becomes 1200000. A negative remainder never exceeds half, so it is cut. Whole
      // seconds are split off first, and a carry such as 1999999 with f = 0 still adds up to
      // 2000000.
      int64_t m = count % 1000000, r = m % step;
      m -= r;
      if (r > exp5s[6 - f]) m += step;
      count = count / 1000000 * 1000000 + m;
    }
  }
  set_interval(t, dst, count);
}

// True means the null result is already written and the caller must return at once.
bool absent(QVVar* src, QVVar* dst) {
  if (var_present(var_deref(src))) return false;
  var_set_absent(dst);
  return true;
}

// Between members: S counts the source's unit, T is the target.
template <IntervalKind S, IntervalKind T>
void iv_conv(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  int64_t c = interval_count(S, var_deref(src));
  int64_t count;
  // Days to hours multiplies by 86400000000 / 3600000000 = 24. Only months to years takes the
  // division below, where 23 months give 1 and -23 give -1.
  if (unit_of(S) >= unit_of(T)) {
    if (__builtin_mul_overflow(c, unit_of(S) / unit_of(T), &count)) out_of_range();
  } else {
    count = c / (unit_of(T) / unit_of(S));
  }
  // IV_S is tested first, so IV_S to IV_S rounds rather than cuts.
  Frac frac = T == IV_S ? FRAC_ROUND
              : (second_kind(S) && second_kind(T)) ? FRAC_CUT
                                                    : FRAC_NONE;
  store(T, count, typmod, frac, dst);
}

// The width is the integer's size in bytes; anything but 1, 2 or 4 reads the 8-byte member.
int64_t int_of(const QVVar* s, int width) {
  switch (width) {
    case 1: return s->data.i1;
    case 2: return s->data.i2;
    case 4: return s->data.i4;
    default: return s->data.i8;
  }
}

// An integer as the count of a single-field target, or of seconds.
template <int W, IntervalKind T>
void int_conv(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  int64_t v = int_of(var_deref(src), W);
  if (T != IV_S) {
    // The integer is itself the leading field, so it is passed as lead and store need not divide.
    store(T, v, typmod, FRAC_NONE, dst, true, v);
    return;
  }
  int64_t count;
  // The largest whole number of seconds that fits is 9223372036854.
  if (__builtin_mul_overflow(v, int64_t{1000000}, &count)) out_of_range();
  store(T, count, typmod, FRAC_ROUND, dst, true, v);
}

// Days as DAY TO SECOND, held against no precision.
template <int W>
void int_days(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  int64_t count;
  // Days beyond 106751991 leave 64 bits, so even a 4-byte source needs the check.
  if (__builtin_mul_overflow(int_of(var_deref(src), W), int64_t{86400000000LL}, &count))
    out_of_range();
  set_interval(IV_DS, dst, count);
}

// The source must be present; callers test that with absent first.
const uint8_t* num_bytes(QVVar* src, int* len) {
  const QVVar* s = var_deref(src);
  *len = static_cast<int>(var_len(s));
  return static_cast<const uint8_t*>(var_bytes(s));
}

template <IntervalKind T>
void num_whole(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  int len, flag = 0;
  const uint8_t* a = num_bytes(src, &len);
  // The 32-bit result suits the narrow day and hour counts, so no further range check follows. The
  // modifier is ignored.
  int32_t v = numeric2i4(a, len, &flag);
  if (flag) out_of_range();
  set_interval(T, dst, v);
}

// A product beyond 64 bits, and NaN, raise 73.
int64_t real_count(double x) {
  // The negated test also catches NaN, which fails both comparisons. The upper bound is exclusive
  // because 2^63 is a double but INT64_MAX is not. The cast below would be undefined outside this
  // range.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) out_of_range();
  return static_cast<int64_t>(x);
}

}  // namespace

// Signatures must match those the header declares through QV_INTERVAL_CONVERTERS. tlym_to_tly
// reads its source as IV_MON, which has the same one-month unit as IV_YM.
#define QV_IV_CONV(name, S, T) \
  void name(QVVar* src, int typmod, QVVar* dst) { iv_conv<S, T>(src, typmod, dst); }
QV_IV_CONV(tly_to_tlym, IV_Y, IV_YM)
QV_IV_CONV(tly_to_tlmon, IV_Y, IV_MON)
QV_IV_CONV(tlmonum_to_tlym, IV_MON, IV_YM)
QV_IV_CONV(tlmonum_to_tlmon, IV_MON, IV_MON)
QV_IV_CONV(tlym_to_tly, IV_MON, IV_Y)
QV_IV_CONV(tld_to_tld, IV_D, IV_D)
QV_IV_CONV(tld_to_tldh, IV_D, IV_DH)
QV_IV_CONV(tld_to_tlh, IV_D, IV_H)
QV_IV_CONV(tld_to_tldm, IV_D, IV_DM)
QV_IV_CONV(tld_to_tlhm, IV_D, IV_HM)
QV_IV_CONV(tld_to_tlmi, IV_D, IV_MI)
QV_IV_CONV(tld_to_tlds, IV_D, IV_DS)
QV_IV_CONV(tld_to_tlhs, IV_D, IV_HS)
QV_IV_CONV(tld_to_tlms, IV_D, IV_MS)
QV_IV_CONV(tld_to_tls, IV_D, IV_S)
QV_IV_CONV(tlh_to_tldh, IV_H, IV_DH)
QV_IV_CONV(tlh_to_tlh, IV_H, IV_H)
QV_IV_CONV(tlh_to_tldm, IV_H, IV_DM)
QV_IV_CONV(tldh_to_tldm, IV_DH, IV_DM)
QV_IV_CONV(tlh_to_tlhm, IV_H, IV_HM)
QV_IV_CONV(tlh_to_tlmi, IV_H, IV_MI)
QV_IV_CONV(tlh_to_tlds, IV_H, IV_DS)
QV_IV_CONV(tlh_to_tlhs, IV_H, IV_HS)
QV_IV_CONV(tlh_to_tlms, IV_H, IV_MS)
QV_IV_CONV(tlh_to_tls, IV_H, IV_S)
QV_IV_CONV(tlmi_to_tldm, IV_MI, IV_DM)
QV_IV_CONV(tldm_to_tldm, IV_DM, IV_DM)
QV_IV_CONV(tlhm_to_tldm, IV_HM, IV_DM)
QV_IV_CONV(tlm_to_tlhm, IV_MI, IV_HM)
QV_IV_CONV(tlmi_to_tlmi, IV_MI, IV_MI)
QV_IV_CONV(tlmi_to_tlds, IV_MI, IV_DS)
QV_IV_CONV(tlmi_to_tlhs, IV_MI, IV_HS)
QV_IV_CONV(tlmi_to_tlms, IV_MI, IV_MS)
QV_IV_CONV(tlmi_to_tls, IV_MI, IV_S)
QV_IV_CONV(tls_to_tlds, IV_S, IV_DS)
QV_IV_CONV(tls_to_tlhs, IV_S, IV_HS)
QV_IV_CONV(tls_to_tlms, IV_S, IV_MS)
QV_IV_CONV(tls_to_tls, IV_S, IV_S)
#undef QV_IV_CONV

#define QV_INT_CONV(w, s, T)                                                                  \
  void i##w##_to_##s(QVVar* src, int typmod, QVVar* dst) { int_conv<w, T>(src, typmod, dst); }
#define QV_INT_CONVS(s, T) QV_INT_CONV(1, s, T) QV_INT_CONV(2, s, T) QV_INT_CONV(4, s, T) \
  QV_INT_CONV(8, s, T)
QV_INT_CONVS(tly, IV_Y)
QV_INT_CONVS(tlmon, IV_MON)
QV_INT_CONVS(tld, IV_D)
QV_INT_CONVS(tlh, IV_H)
QV_INT_CONVS(tlmi, IV_MI)
QV_INT_CONVS(tls, IV_S)
#undef QV_INT_CONVS
#undef QV_INT_CONV

void i4_to_tlds(QVVar* src, int typmod, QVVar* dst) { int_days<4>(src, typmod, dst); }
void i8_to_tlds(QVVar* src, int typmod, QVVar* dst) { int_days<8>(src, typmod, dst); }
void num_to_tld(QVVar* src, int typmod, QVVar* dst) { num_whole<IV_D>(src, typmod, dst); }
void num_to_tlh(QVVar* src, int typmod, QVVar* dst) { num_whole<IV_H>(src, typmod, dst); }

void num_to_tlds(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  int len, flag = 0;
  const uint8_t* a = num_bytes(src, &len);
  uint8_t r[DEC_MAX_LEN];
  // The scaling is done in decimal, so no binary rounding enters before the 64-bit conversion: 1.5
  // days give 129600000000.
  if (numeric_mul_int64(a, len, 86400000000LL, r) != 0) out_of_range();
  int64_t v = numeric2i8(r, DEC_MAX_LEN, &flag);
  if (flag) out_of_range();
  set_interval(IV_DS, dst, v);
}

// Microseconds rounded half up from the seventh fraction digit (a negative
// number, whose dropped digit is negative, is truncated).
void num_to_tls(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  int len, flag = 0;
  const uint8_t* a = num_bytes(src, &len);
  uint8_t r[DEC_MAX_LEN];
  // Scaling by 10^7 keeps one digit below the microsecond for the rounding step.
  if (numeric_mul_int32(a, len, 10000000, r) != 0) out_of_range();
  int64_t v = numeric2i8(r, DEC_MAX_LEN, &flag);
  if (flag) out_of_range();
  // 1.2345675 seconds arrive as 12345675 and give 1234567 + 1 = 1234568. store then rounds again
  // to the modifier's fraction.
  int64_t count = v / 10 + (v % 10 >= 5 ? 1 : 0);
  store(IV_S, count, typmod, FRAC_ROUND, dst);
}

void r4_to_tlds(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  // The product is a float expression, so it carries about seven significant digits before it
  // widens to double.
  set_interval(IV_DS, dst, real_count(var_deref(src)->data.r4 * 86400000000.0f));
}
void r8_to_tlds(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  set_interval(IV_DS, dst, real_count(var_deref(src)->data.r8 * 86400000000.0));
}
void r4_to_tls(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  store(IV_S, real_count(var_deref(src)->data.r4 * 1000000.0f), typmod, FRAC_ROUND, dst);
}
void r8_to_tls(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  // real_count drops any part below a microsecond; store then rounds to the modifier's fraction.
  store(IV_S, real_count(var_deref(src)->data.r8 * 1000000.0), typmod, FRAC_ROUND, dst);
}

void tlds_to_double(QVVar* src, int, QVVar* dst) {
  if (absent(src, dst)) return;
  var_set<double>(dst, static_cast<double>(var_deref(src)->data.i8) / 86400000000.0);
}

void tlds_to_num(QVVar* src, int typmod, QVVar* dst) {
  if (absent(src, dst)) return;
  uint8_t r[DEC_MAX_LEN];
  // The value passes through a double, so very large counts lose their lowest digits. The modifier
  // is applied by r82numeric.
  if (r82numeric(static_cast<double>(var_deref(src)->data.i8) / 86400000000.0, r, typmod) == NUM_OVERFLOW)
    out_of_range();
  var_write(dst, r, static_cast<uint32_t>(numeric_trim_len(r)));
}
