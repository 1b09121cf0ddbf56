// Interval descriptors, text forms and wire output. Parsers cap the leading
// precision at the type's default, so every 32-bit member's count stays
// within 32 bits; printers work on the 64-bit magnitude so that every
// storable count (arithmetic can exceed the text range) prints its value.
#include "types/interval.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/dbc.h"
#include "server/error.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "server/err_no.h"
#include "types/wire.h"

// Rows are indexed directly by IntervalKind, so they must stay in enum order. text_prec keeps
// parsed 32-bit counts in range: for YEAR TO MONTH, eight leading digits give at most 99999999 *
// 12 + 11 = 1199999999, and for DAY TO MINUTE, six give 999999 * 1440 + 1439 = 1439999999, while a
// seventh digit could pass the 32-bit limit.
const IntervalInfo interval_info[IV_COUNT] = {
    {TYPE_INTERVAL_Y, "INTERVAL YEAR", false, 9, 9, 1},
    {TYPE_INTERVAL_Y2M, "INTERVAL YEAR TO MONTH", false, 8, 9, 12},
    {TYPE_INTERVAL_MON, "INTERVAL MONTH", false, 9, 9, 1},
    {TYPE_INTERVAL_D, "INTERVAL DAY", false, 9, 9, 1},
    {TYPE_INTERVAL_D2H, "INTERVAL DAY TO HOUR", false, 7, 7, 24},
    {TYPE_INTERVAL_H, "INTERVAL HOUR", false, 9, 9, 1},
    {TYPE_INTERVAL_D2M, "INTERVAL DAY TO MINUTE", false, 6, 6, 1440},
    {TYPE_INTERVAL_H2M, "INTERVAL HOUR TO MINUTE", false, 7, 7, 60},
    {TYPE_INTERVAL_MI, "INTERVAL MINUTE", false, 9, 9, 1},
    {TYPE_INTERVAL_D2S, "INTERVAL DAY TO SECOND", true, 6, 6, 86400000000LL},
    {TYPE_INTERVAL_H2S, "INTERVAL HOUR TO SECOND", true, 7, 7, 3600000000LL},
    {TYPE_INTERVAL_M2S, "INTERVAL MINUTE TO SECOND", true, 7, 7, 60000000LL},
    {TYPE_INTERVAL_S, "INTERVAL SECOND", true, 9, 9, 1000000LL},
};

namespace {

const int32_t exp10s[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Relies on qv_raise not returning at this level; if it did return, reaching __builtin_unreachable
// would be undefined behaviour. Parsers therefore need no error path after calling it.
[[noreturn]] void bad(int err) {
  qv_raise(ERR_ERROR, err);
  __builtin_unreachable();
}

// A cursor over zero-terminated text. The terminator is neither a space nor a digit, so every loop
// stops there without a length check.
struct Reader {
  const char* t;

  void spaces() {
    while (*t == ' ') ++t;
  }
  // Up to n digits; none when the field does not start with a digit.
  int64_t digits(int n) {
    int64_t v = 0;
    // Stopping at n leaves any further digit under the cursor, which is how callers detect a field
    // that is too long. An empty field reads as 0.
    for (int i = 0; i < n && is_digit(*t); ++i) v = v * 10 + (*t++ - '0');
    return v;
  }
  // '.' and the fraction, as microseconds: f digits kept, the rest dropped.
  int64_t fraction(int f) {
    ++t;
    int64_t v = 0;
    int n = 0;
    for (; n < f && is_digit(*t); ++n) v = v * 10 + (*t++ - '0');
    while (is_digit(*t)) ++t;
    // Scales by the digits actually read: ".5" gives 5 * 100000 = 500000, and ".123456" with f = 3
    // gives 123 * 1000 = 123000. f must not exceed 6, or the index could go negative;
    // frac_precision caps it.
    return v * exp10s[6 - n];
  }
  // After the fields: only spaces may follow; a digit left is 380, else 609.
  void end(int err_other) {
    spaces();
    if (*t) bad(is_digit(*t) ? err::VALUE_RANGE : err_other);
  }
  void end_digit_range() { end(err::INTERVAL_TEXT); }
  // Unlike end_digit_range, reports a leftover digit as malformed text too, so a three-digit hour
  // in DAY TO HOUR raises 609 and not 380.
  void end_strict() {
    spaces();
    if (*t) bad(err::INTERVAL_TEXT);
  }
};

// A declared precision can only tighten the default, never widen it, because the 32-bit bound on
// the count rests on that default. For example, 3 << 16 | 2 allows three leading digits.
int lead_precision(IntervalKind k, int typmod) {
  int def = interval_info[k].text_prec;
  if (typmod == -1) return def;
  int p = static_cast<int>(static_cast<uint32_t>(typmod) >> 16);
  return p == 0 || p > def ? def : p;
}

int frac_precision(int typmod) {
  if (typmod == -1) return 6;
  int f = typmod & 0xFFFF;
  return f > 6 ? 6 : f;
}

}  // namespace

// Reads sign, leading field and then the kind's remaining fields, building an unsigned magnitude
// that is negated last. The sign thus covers the whole value: "-1-6" as YEAR TO MONTH is -(12 + 6)
// = -18. Trailing fields may be left out and count as 0.
int64_t str2interval(IntervalKind k, const char* text, int typmod) {
  Reader r{text};
  int p = lead_precision(k, typmod);
  int f = frac_precision(typmod);
  r.spaces();
  bool neg = false;
  // Either sign is consumed, but only '-' sets neg. Spaces may follow the sign.
  if (*r.t == '-' || *r.t == '+') neg = *r.t++ == '-';
  r.spaces();
  int64_t lead = r.digits(p);
  int64_t v = 0;
  switch (k) {
    case IV_Y: case IV_MON: case IV_D: case IV_H: case IV_MI:
      r.end_digit_range();
      v = lead;
      break;
    case IV_YM: {
      int64_t months = 0;
      // The overall sign is already consumed, so a '-' here can only be the separator before the
      // months.
      if (*r.t == '-') {
        ++r.t;
        months = r.digits(2);
      }
      r.end_digit_range();
      if (months > 11) bad(err::INTERVAL_TEXT);
      v = lead * 12 + months;
      break;
    }
    case IV_DH: {
      // digits() stopped at the precision limit, so a digit here means the leading field is too
      // long. Testing it now gives 380; end_strict would give 609.
      if (is_digit(*r.t)) bad(err::VALUE_RANGE);
      int64_t hours = 0;
      // Exactly one separator is taken. With a second space the hours read as 0 and the digits
      // that follow make end_strict raise.
      if (*r.t == ' ' || *r.t == ':') {
        ++r.t;
        hours = r.digits(2);
      }
      r.end_strict();
      if (hours > 23) bad(err::INTERVAL_TEXT);
      v = lead * 24 + hours;
      break;
    }
    case IV_DM: case IV_DS: {
      // Must come before the separator is skipped: spaces() accepts zero spaces, so the surplus
      // digit of an overlong day field would otherwise be read as hours.
      if (is_digit(*r.t)) bad(err::VALUE_RANGE);
      if (*r.t == ':') ++r.t;
      else r.spaces();
      int64_t hours = r.digits(2), minutes = 0, seconds = 0, usec = 0;
      if (*r.t == ':') {
        ++r.t;
        minutes = r.digits(2);
        // For DAY TO MINUTE a second ':' stays unread and end_strict rejects it.
        if (k == IV_DS && *r.t == ':') {
          ++r.t;
          seconds = r.digits(2);
          if (*r.t == '.') usec = r.fraction(f);
        }
      }
      r.end_strict();
      if (hours > 23 || minutes > 59 || seconds > 59) bad(err::INTERVAL_TEXT);
      // "2 03:04" as DAY TO MINUTE is 2880 + 180 + 4 = 3064 minutes. "1 02:03:04.5" as DAY TO
      // SECOND is 1563 minutes * 60000000 + 4000000 + 500000 = 93784500000 microseconds.
      v = k == IV_DM ? lead * 1440 + hours * 60 + minutes
                     : ((lead * 24 + hours) * 60 + minutes) * 60000000 + seconds * 1000000 + usec;
      break;
    }
    case IV_HM: {
      int64_t minutes = 0;
      if (*r.t == ':') {
        ++r.t;
        minutes = r.digits(2);
      }
      r.end_digit_range();
      if (minutes > 59) bad(err::INTERVAL_TEXT);
      v = lead * 60 + minutes;
      break;
    }
    case IV_HS: case IV_MS: case IV_S: {
      // The fields after the leading one, down to the seconds.
      int64_t minutes = 0, seconds = 0, usec = 0;
      // at_seconds records that the last field read was the seconds, the only one that may carry a
      // fraction. INTERVAL SECOND starts there, since its leading field is the seconds; "5.5" as
      // MINUTE TO SECOND is rejected because no seconds field was reached.
      bool at_seconds = k == IV_S, more = true;
      if (k == IV_HS) {
        more = *r.t == ':';
        if (more) {
          ++r.t;
          minutes = r.digits(2);
        }
      }
      if (k != IV_S && more && *r.t == ':') {
        ++r.t;
        seconds = r.digits(2);
        at_seconds = true;
      }
      if (at_seconds && *r.t == '.') usec = r.fraction(f);
      r.end_digit_range();
      if (minutes > 59 || seconds > 59) bad(err::INTERVAL_TEXT);
      int64_t unit = interval_info[k].lead_unit;
      // lead_unit covers all three kinds: "1:2:3.5" as HOUR TO SECOND is 3600000000 + 120000000 +
      // 3000000 + 500000 = 3723500000.
      v = lead * unit + minutes * 60000000 + seconds * 1000000 + usec;
      break;
    }
  }
  return neg ? -v : v;
}

int interval2str(IntervalKind k, int64_t count, char* buf) {
  const char* sign = count < 0 ? "-" : "";
  // Negating in unsigned arithmetic keeps the most negative 64-bit count defined; negating it as a
  // signed value would overflow.
  unsigned long long m =
      count < 0 ? 0ULL - static_cast<unsigned long long>(count) : static_cast<unsigned long long>(count);
  int n = 0;
  switch (k) {
    case IV_Y: case IV_MON: case IV_D: case IV_H: case IV_MI:
      n = snprintf(buf, 64, "%s%llu", sign, m);
      break;
    case IV_YM: n = snprintf(buf, 64, "%s%llu-%02llu", sign, m / 12, m % 12); break;
    case IV_DH: n = snprintf(buf, 64, "'%s%llu %02llu'", sign, m / 24, m % 24); break;
    case IV_DM:
      n = snprintf(buf, 64, "%s%llu %02llu:%02llu", sign, m / 1440, m / 60 % 24, m % 60);
      break;
    case IV_HM: n = snprintf(buf, 64, "%s%llu:%llu", sign, m / 60, m % 60); break;
    case IV_DS: {
      n = snprintf(buf, 64, "%s%llu %02llu:%02llu:%02llu.%06llu", sign, m / 86400000000ULL,
                   m / 3600000000ULL % 24, m / 60000000 % 60, m / 1000000 % 60, m % 1000000);
      while (buf[n - 1] == '0') --n;
      // The trimming loop halts at the '.' at the latest, so whole seconds lose the point as well:
      // "04.500000" becomes "04.5" and "04.000000" becomes "04".
      if (buf[n - 1] == '.') --n;
      buf[n] = 0;
      break;
    }
    case IV_HS:
      n = snprintf(buf, 64, "%s%llu:%llu:%.9g", sign, m / 3600000000ULL, m / 60000000 % 60,
                   static_cast<double>(m % 60000000) / 1e6);
      break;
    case IV_MS:
      n = snprintf(buf, 64, "%s%llu:%.9g", sign, m / 60000000,
                   static_cast<double>(m % 60000000) / 1e6);
      break;
    case IV_S:
      // Whole seconds are handled apart, so the other branch has a nonzero fraction digit and its
      // trimming stops before the point: 1500000 prints as "1.5".
      if (m % 1000000 == 0) {
        n = snprintf(buf, 64, "%s%llu", sign, m / 1000000);
      } else {
        n = snprintf(buf, 64, "%s%llu.%06llu", sign, m / 1000000, m % 1000000);
        while (buf[n - 1] == '0') --n;
        buf[n] = 0;
      }
      break;
  }
  return n;
}

int64_t interval_count(IntervalKind k, const QVVar* v) {
  return interval_info[k].wide ? v->data.i8 : static_cast<int64_t>(v->data.i4);
}

// The count of a 32-bit kind must already fit, as the cast narrows without a check. Counts from
// str2interval do, through the capped leading precision.
void set_interval(IntervalKind k, QVVar* out, int64_t count) {
  if (interval_info[k].wide)
    var_set<int64_t>(out, count);
  else
    var_set<int32_t>(out, static_cast<int32_t>(count));
}

namespace {

// Storage size and comparator both follow the wide flag and must agree with what set_interval
// stores. Values of one kind share a unit, so comparing counts orders them.
TType* make_interval(IntervalKind k, OutputFn out) {
  const IntervalInfo& in = interval_info[k];
  return make_builtin_type(in.id, in.name, in.wide ? 8 : 4, in.wide ? long_cmp : int_cmp, out);
}

void output(IntervalKind k, QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  int64_t c = interval_count(k, v);
  if (conn->text_flag) {
    char buf[64];
    send_var_bytes(conn, buf, static_cast<uint32_t>(interval2str(k, c, buf)));
    return;
  }
  int w = interval_info[k].wide ? 8 : 4;
  uint8_t be[8];
  // Most significant byte first, whatever the host order: a 4-byte count of 258 goes out as 00 00
  // 01 02. Shifting the unsigned form keeps the two's complement bytes of negative counts.
  for (int i = 0; i < w; ++i) be[i] = static_cast<uint8_t>(static_cast<uint64_t>(c) >> (8 * (w - 1 - i)));
  send_var_bytes(conn, be, static_cast<uint32_t>(w));
}

void from_text(IntervalKind k, QVVar* src, int typmod, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // The cell gives bytes and a length, while the parser needs a terminator, which the string copy
  // supplies.
  std::string text(static_cast<const char*>(var_bytes(s)), var_len(s));
  set_interval(k, dst, str2interval(k, text.c_str(), typmod));
}

}  // namespace

// Stamps out three plain functions per member with the kind bound in, e.g. make_type_tlds,
// tlds_output and str_to_tlds for IV_DS. The builder can name the output function before its
// definition because the header declares it.
#define QV_INTERVAL_DEFINE(s, K)                                                   \
  TType* make_type_##s() { return make_interval(K, s##_output); }                  \
  void s##_output(QVVar* value, DBC* conn) { output(K, value, conn); }             \
  void str_to_##s(QVVar* src, int typmod, QVVar* dst) { from_text(K, src, typmod, dst); }
QV_INTERVAL_MEMBERS(QV_INTERVAL_DEFINE)
#undef QV_INTERVAL_DEFINE

int32_t str2tly(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_Y, t, m)); }
// The narrowing casts in this group lose nothing, given the precision cap; the SECOND kinds below
// return the full 64-bit count.
int32_t str2tlym(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_YM, t, m)); }
int32_t str2tlmon(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_MON, t, m)); }
int32_t str2tld(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_D, t, m)); }
int32_t str2tldh(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_DH, t, m)); }
int32_t str2tlh(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_H, t, m)); }
int32_t str2tldm(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_DM, t, m)); }
int32_t str2tlhm(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_HM, t, m)); }
int32_t str2tlmi(const char* t, int m) { return static_cast<int32_t>(str2interval(IV_MI, t, m)); }
int64_t str2tlds(const char* t, int m) { return str2interval(IV_DS, t, m); }
int64_t str2tlhs(const char* t, int m) { return str2interval(IV_HS, t, m); }
int64_t str2tlms(const char* t, int m) { return str2interval(IV_MS, t, m); }
int64_t str2tls(const char* t, int m) { return str2interval(IV_S, t, m); }

// These wrappers drop the printed length, so callers rely on the terminator. buf must hold 64
// bytes, the bound interval2str assumes, and the unnamed int has no effect on the text.
void tlym2str(int v, char* buf) { interval2str(IV_YM, v, buf); }
void tldh2str(int v, char* buf, int) { interval2str(IV_DH, v, buf); }
void tldm2str(int v, char* buf, int) { interval2str(IV_DM, v, buf); }
void tlhm2str(int v, char* buf, int) { interval2str(IV_HM, v, buf); }
void tlds2str(int64_t v, char* buf, int) { interval2str(IV_DS, v, buf); }
void tlhs2str(int64_t v, char* buf, int) { interval2str(IV_HS, v, buf); }
void tlms2str(int64_t v, char* buf, int) { interval2str(IV_MS, v, buf); }
void tls2str(int64_t v, char* buf) { interval2str(IV_S, v, buf); }

// The kind is a template argument because the (args, result) signature has no room for it. An
// absent argument gives an absent result.
template <IntervalKind K>
void interval_to_char(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) {
    var_set_absent(result);
    return;
  }
  char buf[64];
  var_write(result, buf, static_cast<uint32_t>(interval2str(K, interval_count(K, v), buf)));
}

// The header only declares the template, so other source files can link only to the instantiations
// made here, one per member of the list.
#define QV_INTERVAL_TO_CHAR(s, K) template void interval_to_char<K>(QVVar*, QVVar*);
QV_INTERVAL_MEMBERS(QV_INTERVAL_TO_CHAR)
#undef QV_INTERVAL_TO_CHAR
