// TIME (milliseconds of the day) and TIME WITH TIME ZONE (milliseconds at
// UTC, not reduced into one day when read from text, and the zone offset).
// Both are read with a fixed syntax, not by masks. Arithmetic with intervals
// and numbers reduces into one day; ROUND does not (23:30 rounds to 24:00).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/dbc.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/error.h"
#include "types/calendar.h"
#include "types/temporal.h"
#include "types/temporal_cmp.h"
#include "types/temporal_impl.h"
#include "types/time_mask.h"
#include "server/err_no.h"
#include "types/wire.h"

using tmp::arg;

namespace {

// Reads, prints, computes and sends the two time-of-day types, and lists their operators, methods
// and aggregates in tables at the end. Text comes in through str_to_time and str_to_timez, which
// unwrap a quoted literal, parse it and store a cell. The functions defined here for the tables
// give a null result when an argument is absent and otherwise work on millisecond counts. A zoned
// value keeps its UTC count in four bytes and its offset in minutes in the next two, so hours and
// minutes are taken after adding the offset, while differences use the stored counts directly.
constexpr int64_t DAY_MS = MSECS_PER_DAY;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
[[noreturn]] void bad_time() {
  qv_raise(ERR_ERROR, err::TIME_VALUE);
  __builtin_unreachable();
}
// Takes between zero and n digits and moves t past them. No digit at all gives 0 and no error, so
// the caller has to check what follows: "123:00" leaves the 3 in front of the colon and is refused
// there.
int digits(const char*& t, int n) {
  int v = 0;
  for (int i = 0; i < n && is_digit(*t); ++i) v = v * 10 + (*t++ - '0');
  return v;
}
const char* skip_spaces(const char* t) {
  while (*t == ' ') ++t;
  return t;
}

// hh:mi[:ss[.fraction]]: milliseconds; t is left after the time.
int32_t read_time(const char*& t, int frac) {
  if (frac < 0 || frac > 6) frac = 6;
  t = skip_spaces(t);
  int h = digits(t, 2);
  if (*t != ':') bad_time();
  ++t;
  int m = digits(t, 2), s = 0, us = 0;
  if (*t == ':') {
    ++t;
    s = digits(t, 2);
    if (*t == '.') {
      ++t;
      int n = 0;
      for (; n < frac && is_digit(*t); ++n) us = us * 10 + (*t++ - '0');
      while (is_digit(*t)) ++t;
      // Scales the digits read to microseconds: with frac 2, ".129" reads 12, skips the 9 and
      // becomes 120000, which the return line turns into 120 ms.
      for (int i = n; i < 6; ++i) us *= 10;
    }
  }
  // The largest accepted time, 23:59:59.999, is 86399999 ms and fits 32 bits. 24:00 is refused as
  // text although ROUND can produce it.
  if (h > 23 || m > 59 || s > 59) bad_time();
  return h * 3600000 + m * 60000 + s * 1000 + us / 1000;
}

// Takes the floor remainder, so a negative count wraps to the previous evening: -3600000 becomes
// 82800000, which is 23:00.
int32_t reduce(int64_t ms) { return static_cast<int32_t>(floor_mod(ms, DAY_MS)); }

int32_t ms_of(QVVar* args, int i) { return arg(args, i)->data.i4; }
int16_t off_of(QVVar* args, int i) { return tmp::offset_at(arg(args, i), 4); }
// Local time of a zoned value, not reduced: it can be negative or past the end of the day, so
// callers that need a clock time reduce it first.
int64_t local_of(QVVar* args, int i) {
  return static_cast<int64_t>(ms_of(args, i)) + off_of(args, i) * 60000LL;
}

// The whole milliseconds of a DOUBLE number of days, within one day.
int64_t day_fraction_ms(double days) {
  // Cuts toward zero and keeps the sign: 1.5 days are 129600000 ms and leave 43200000, while -0.25
  // days give -21600000.
  double x = std::trunc(days * static_cast<double>(DAY_MS));
  // NaN, infinity and a product too large for a double stop here. The fmod then comes before the
  // cast, since a large finite count would not fit 64 bits.
  if (!std::isfinite(x)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return static_cast<int64_t>(std::fmod(x, static_cast<double>(DAY_MS)));
}

// Fills only the seconds of the day and the microseconds. The month stays 0, for which the mask
// printer gives day of year 0.
tagDateTime time_fields(int64_t ms) {
  tagDateTime tm{};
  tm.secs = static_cast<int32_t>(ms / 1000);
  tm.usecs = static_cast<int32_t>(ms % 1000) * 1000;
  return tm;
}

// TRUNC and ROUND of milliseconds to an hour, minute or second.
int64_t to_unit(int64_t ms, int64_t unit, bool round) {
  // The floor remainder is never negative, so the subtraction moves down or not at all. Exactly
  // half a unit rounds up: 23:30 is 84600000, leaves 1800000 of an hour and becomes 86400000, one
  // past the last count of a day.
  int64_t r = floor_mod(ms, unit);
  return ms - r + (round && r >= (unit + 1) / 2 ? unit : 0);
}
// Only the first letter counts, in either case. 0 means no known unit, which TRUNC and ROUND treat
// differently.
int64_t unit_ms(char u) {
  switch (u) {
    case 'H': case 'h': return 3600000;
    case 'M': case 'm': return 60000;
    case 'S': case 's': return 1000;
    default: return 0;
  }
}

// ---- TIME
void time_minus_time(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int64_t>(result, (static_cast<int64_t>(ms_of(args, 0)) - ms_of(args, 1)) * 1000);
}
// The interval in milliseconds within a day. Unit: microseconds per count
// (1: DAY TO SECOND's 64-bit count; else a 32-bit count of hours or minutes).
template <int64_t Unit>
int64_t interval_day_ms(const QVVar* iv) {
  // Widened before the multiplication; the largest 32-bit count of hours then gives about 7.7e18
  // microseconds, still within 64 bits.
  int64_t us = Unit == 1 ? iv->data.i8 : static_cast<int64_t>(iv->data.i4) * Unit;
  // Both steps cut toward zero and keep the sign: 25 hours leave 3600000 ms, and -1500
  // microseconds leave -1.
  return us / 1000 % DAY_MS;
}
constexpr int64_t US_MIN = 60000000, US_HOUR = 3600000000LL;

// Sign is 1 for plus and -1 for minus. The sum is made in 64 bits and wraps around midnight: 23:00
// plus two hours is 90000000 and reduces to 01:00.
template <int Sign, int64_t Unit = 1>
void time_ds(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t d = interval_day_ms<Unit>(arg(args, 1));
  var_set<int32_t>(result, reduce(ms_of(args, 0) + Sign * d));
}
template <int Sign>
void time_double(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int32_t>(result, reduce(ms_of(args, 0) + Sign * day_fraction_ms(arg(args, 1)->data.r8)));
}
// F 0 picks the hour, any other value the minute within the hour. A time rounded up to 24:00 has
// hour 24.
template <int F>
void time_field(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  int32_t ms = ms_of(args, 0);
  var_set<int32_t>(result, F == 0 ? ms / 3600000 : ms / 60000 % 60);
}
void time_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<double>(result, (ms_of(args, 0) % 60000) / 1000.0);
}
template <bool Round>
void time_to_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<int32_t>(result, static_cast<int32_t>(to_unit(ms_of(args, 0), 1000, Round)));
}
void time_trunc_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[64];
  tmp::cell_text(arg(args, 1), text, 63);
  int64_t u = unit_ms(text[0]);
  int32_t ms = ms_of(args, 0);
  var_set<int32_t>(result, u ? static_cast<int32_t>(to_unit(ms, u, false)) : ms);
}
void time_round_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[64];
  tmp::cell_text(arg(args, 1), text, 63);
  int64_t u = unit_ms(text[0]);
  // ROUND refuses an unknown unit, where TRUNC passes the value through.
  if (!u) qv_raise(ERR_ERROR, err::BAD_FORMAT, text);
  var_set<int32_t>(result, static_cast<int32_t>(to_unit(ms_of(args, 0), u, true)));
}
void time_to_char_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tmp::print_by_mask(result, time_fields(ms_of(args, 0)), arg(args, 1), TM_TIME);
}
void time_to_char(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  char buf[48];
  tmp::put_text(result, buf, static_cast<size_t>(time2str(ms_of(args, 0), buf)));
}

// ---- TIME WITH TIME ZONE
void timez_minus(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  // Both counts are UTC, so the offsets play no part. The remainder is needed because a stored
  // count can lie outside one day: 01:00 +02:00 is stored as -3600000 and 23:00 +00:00 as
  // 82800000, and their difference of -86400000 becomes 0.
  int64_t d = (static_cast<int64_t>(ms_of(args, 0)) - ms_of(args, 1)) % DAY_MS;
  var_set<int64_t>(result, d * 1000);
}
// Adds to the UTC count, reduces it and keeps the offset of the left operand.
template <int Sign, int64_t Unit = 1>
void timez_ds(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t d = interval_day_ms<Unit>(arg(args, 1));
  tmp::put_timez(result, reduce(ms_of(args, 0) + Sign * d), off_of(args, 0));
}
template <int F>
void timez_field(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // Reduced after the offset is added: stored 01:00 with offset -120 is -3600000, so the hour is
  // 23.
  int32_t l = reduce(local_of(args, 0));
  var_set<int32_t>(result, F == 0 ? l / 3600000 : l / 60000 % 60);
}
void timez_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<double>(result, floor_mod(local_of(args, 0), 60000) / 1000.0);
}
template <bool Round>
void timez_to_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  tmp::put_timez(result, static_cast<int32_t>(to_unit(ms_of(args, 0), 1000, Round)), off_of(args, 0));
}
template <bool Round>
void timez_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[64];
  tmp::cell_text(arg(args, 1), text, 63);
  int64_t u = unit_ms(text[0]);
  int16_t off = off_of(args, 0);
  int32_t stored = ms_of(args, 0);
  if (!u) {
    if (Round) qv_raise(ERR_ERROR, err::BAD_FORMAT, text);
    tmp::put_timez(result, stored, off);
    return;
  }
  // Hours and minutes on the local time; seconds on the stored value (zones
  // are whole minutes, so both give the same second).
  int64_t l = u == 1000 ? stored : local_of(args, 0);
  int64_t r = to_unit(l, u, Round);
  // Back to UTC. Local 10:20 at +05:30 is stored as 17400000; its local count 37200000 truncates
  // to 36000000 for the hour and is stored as 16200000, 04:30 UTC. Truncating the stored 04:50
  // itself would have given 04:00, which is 09:30 local.
  if (u != 1000) r -= off * 60000LL;
  tmp::put_timez(result, static_cast<int32_t>(r), off);
}
void timez_to_char_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char zone[8];
  tmp::offset_text(off_of(args, 0), zone);
  tmp::print_by_mask(result, time_fields(reduce(local_of(args, 0))), arg(args, 1), TM_TIME, zone);
}
void timez_to_char(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  char buf[48];
  tmp::put_text(result, buf, static_cast<size_t>(timez2s(var_bytes(arg(args, 0)), buf)));
}

// Argument lists linked from first to last, with common tails shared: A_TC is a TIME followed by
// A_C. The length of a list must agree with the argument count in the method entry that uses it.
const MethodArg A_T{"TIME", nullptr};
const MethodArg A_TT{"TIME", &A_T};
const MethodArg A_TTT{"TIME", &A_TT};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_TC{"TIME", &A_C};
const MethodArg A_Z{"TIME WITH TIME ZONE", nullptr};
const MethodArg A_ZZ{"TIME WITH TIME ZONE", &A_Z};
const MethodArg A_ZZZ{"TIME WITH TIME ZONE", &A_ZZ};
const MethodArg A_ZC{"TIME WITH TIME ZONE", &A_C};

// Takes TIME '12:30' as well as plain text. buf must hold 32 bytes, 31 of text and the terminator.
const char* time_literal(const QVVar* s, char* buf) {
  static const char* const words[] = {"TIME"};
  return tmp::literal_text(s, 31, words, 1, buf);
}

// Seconds of a printed time: whole ones padded, fractional ones by fmt.
int print_time(int32_t ms, char* out, const char* frac_fmt) {
  int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
  if (ms % 1000 == 0) return snprintf(out, 32, "%02d:%02d:%02d", h, m, s);
  char f[24];
  // The format is itself printed first, so the doubled percent signs leave %02d for the second
  // call. Fractional seconds are not padded: 12:30:05.250 prints as 12:30:5.25 with "%.8g" and as
  // 12:30:5.250000 with "%f".
  snprintf(f, sizeof f, "%%02d:%%02d:%s", frac_fmt);
  return snprintf(out, 32, f, h, m, s + (ms % 1000) / 1000.0);
}

}  // namespace

int32_t str2time(const char* text, int frac_digits) {
  const char* t = text;
  int32_t ms = read_time(t, frac_digits);
  if (*skip_spaces(t)) bad_time();
  return ms;
}

// Returns the time as written, without applying the zone; the caller subtracts it. With no sign
// after the time, has_tz is false and the offset 0.
int32_t str2timez(const char* text, int frac_digits, int16_t* offset, bool* has_tz) {
  const char* t = text;
  int32_t ms = read_time(t, frac_digits);
  t = skip_spaces(t);
  *has_tz = false;
  *offset = 0;
  if (*t == '+' || *t == '-') {
    int sign = *t++ == '-' ? -1 : 1;
    int h = digits(t, 2), m = 0;
    if (*t == ':') {
      ++t;
      m = digits(t, 2);
    }
    int off = sign * (h * 60 + m);
    // The accepted range is -12:59 to +14:59, which also fits the 16-bit offset.
    if (off < -779 || off > 899) bad_time();
    *offset = static_cast<int16_t>(off);
    *has_tz = true;
    t = skip_spaces(t);
  }
  if (*t) bad_time();
  return ms;
}

int time2str(int32_t ms, char* out) { return print_time(ms, out, "%.8g"); }

// value is the six-byte cell, copied out with memcpy since it need not be aligned. The offset text
// starts on the terminator of the time, and the sum of both lengths is returned.
int timez2s(const void* value, char* out) {
  int32_t stored;
  int16_t off;
  memcpy(&stored, value, 4);
  memcpy(&off, static_cast<const uint8_t*>(value) + 4, 2);
  int n = time2str(reduce(stored + off * 60000LL), out);
  return n + tmp::offset_text(off, out + n);
}

TType* make_type_time() { return make_builtin_type(TYPE_TIME, "TIME", 4, date_cmp, time_output); }
TType* make_type_timez() {
  return make_builtin_type(TYPE_TIMEZ, "TIME WITH TIME ZONE", 6, timez_cmp, timez_output);
}

void time_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  if (conn->text_flag) {
    char buf[48];
    send_var_bytes(conn, buf, static_cast<uint32_t>(print_time(v->data.i4, buf, "%f")));
    return;
  }
  uint8_t be[4];
  tmp::put_be(be, static_cast<uint32_t>(v->data.i4), 4);
  send_var_bytes(conn, be, 4);
}

void timez_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  int32_t stored = v->data.i4;
  int16_t off = tmp::offset_at(v, 4);
  if (conn->text_flag) {
    char buf[48];
    int n = print_time(reduce(stored + off * 60000LL), buf, "%f");
    n += tmp::offset_text(off, buf + n);
    send_var_bytes(conn, buf, static_cast<uint32_t>(n));
    return;
  }
  // The binary form carries the stored UTC count and offset as they are, so the count may lie
  // outside one day; only the text form is local and reduced.
  uint8_t be[6];
  tmp::put_be(be, static_cast<uint32_t>(stored), 4);
  tmp::put_be(be + 4, static_cast<uint16_t>(off), 2);
  send_var_bytes(conn, be, 6);
}

void str_to_time(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  char buf[32];
  var_set<int32_t>(dst, str2time(time_literal(s, buf), param));
}

void str_to_timez(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  char buf[32];
  int16_t off;
  bool has_tz;
  int32_t ms = str2timez(time_literal(s, buf), param, &off, &has_tz);
  // A text without a zone is in the session's.
  int32_t zone = session_timez();
  if (!has_tz) off = static_cast<int16_t>(zone / 60);
  // Local to UTC without reducing: 01:00 +02:00 is 3600000 - 7200000 and is stored as -3600000.
  // The session zone comes in seconds, hence the factor 1000 for it and 60000 for an offset in
  // minutes.
  int64_t stored = has_tz ? ms - off * 60000LL : ms - zone * 1000LL;
  tmp::put_timez(dst, static_cast<int32_t>(stored), off);
}

// Fills one Operator entry. A function with two template arguments has to stand in parentheses,
// because the preprocessor would split it at the comma.
#define QV_TIME_OP(l, sym, right, res, fn) \
  {sym, l, right, res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator time_ops[] = {
    TEMPORAL_CMP_OPS(time_ops, 0, "TIME", TK_TIME),
    QV_TIME_OP("TIME", "-", "TIME", "INTERVAL DAY TO SECOND", time_minus_time),
    QV_TIME_OP("TIME", "+", "INTERVAL DAY TO SECOND", "TIME", time_ds<1>),
    QV_TIME_OP("TIME", "-", "INTERVAL DAY TO SECOND", "TIME", time_ds<-1>),
    QV_TIME_OP("TIME", "+", "DOUBLE", "TIME", time_double<1>),
    QV_TIME_OP("TIME", "-", "DOUBLE", "TIME", time_double<-1>),
    // Day-time intervals that no DAY TO SECOND entry takes implicitly.
    QV_TIME_OP("TIME", "+", "INTERVAL DAY TO MINUTE", "TIME", (time_ds<1, US_MIN>)),
    QV_TIME_OP("TIME", "-", "INTERVAL DAY TO MINUTE", "TIME", (time_ds<-1, US_MIN>)),
    QV_TIME_OP("TIME", "+", "INTERVAL DAY TO HOUR", "TIME", (time_ds<1, US_HOUR>)),
    QV_TIME_OP("TIME", "-", "INTERVAL DAY TO HOUR", "TIME", (time_ds<-1, US_HOUR>)),
    QV_TIME_OP("TIME", "+", "INTERVAL HOUR", "TIME", (time_ds<1, US_HOUR>)),
    QV_TIME_OP("TIME", "-", "INTERVAL HOUR", "TIME", (time_ds<-1, US_HOUR>)),
};
const int time_op_count = sizeof time_ops / sizeof time_ops[0];

Operator timez_ops[] = {
    TEMPORAL_CMP_OPS(timez_ops, 0, "TIME WITH TIME ZONE", TK_TIMEZ),
    QV_TIME_OP("TIME WITH TIME ZONE", "-", "TIME WITH TIME ZONE", "INTERVAL DAY TO SECOND",
               timez_minus),
    QV_TIME_OP("TIME WITH TIME ZONE", "+", "INTERVAL DAY TO SECOND", "TIME WITH TIME ZONE",
               timez_ds<1>),
    QV_TIME_OP("TIME WITH TIME ZONE", "-", "INTERVAL DAY TO SECOND", "TIME WITH TIME ZONE",
               timez_ds<-1>),
    QV_TIME_OP("TIME WITH TIME ZONE", "+", "INTERVAL DAY TO MINUTE", "TIME WITH TIME ZONE",
               (timez_ds<1, US_MIN>)),
    QV_TIME_OP("TIME WITH TIME ZONE", "-", "INTERVAL DAY TO MINUTE", "TIME WITH TIME ZONE",
               (timez_ds<-1, US_MIN>)),
    QV_TIME_OP("TIME WITH TIME ZONE", "+", "INTERVAL DAY TO HOUR", "TIME WITH TIME ZONE",
               (timez_ds<1, US_HOUR>)),
    QV_TIME_OP("TIME WITH TIME ZONE", "-", "INTERVAL DAY TO HOUR", "TIME WITH TIME ZONE",
               (timez_ds<-1, US_HOUR>)),
    QV_TIME_OP("TIME WITH TIME ZONE", "+", "INTERVAL HOUR", "TIME WITH TIME ZONE",
               (timez_ds<1, US_HOUR>)),
    QV_TIME_OP("TIME WITH TIME ZONE", "-", "INTERVAL HOUR", "TIME WITH TIME ZONE",
               (timez_ds<-1, US_HOUR>)),
};
#undef QV_TIME_OP
const int timez_op_count = sizeof timez_ops / sizeof timez_ops[0];

// The GET and EXTRACT names share one function per field. TRUNC, ROUND and the text functions come
// in a one-argument and a two-argument form, told apart by the count and the argument list.
Method time_mthds[] = {
    {"GETHOUR", "INTEGER", 1, &A_T, time_field<0>, 0, MCTX_PURE},
    {"EXTRACT_HOUR", "INTEGER", 1, &A_T, time_field<0>, 0, MCTX_PURE},
    {"GETMINUTE", "INTEGER", 1, &A_T, time_field<1>, 0, MCTX_PURE},
    {"EXTRACT_MINUTE", "INTEGER", 1, &A_T, time_field<1>, 0, MCTX_PURE},
    {"GETSECOND", "DOUBLE", 1, &A_T, time_second, 0, MCTX_PURE},
    {"EXTRACT_SECOND", "DOUBLE", 1, &A_T, time_second, 0, MCTX_PURE},
    {"TRUNC", "TIME", 1, &A_T, time_to_second<false>, 0, MCTX_PURE},
    {"ROUND", "TIME", 1, &A_T, time_to_second<true>, 0, MCTX_PURE},
    {"TRUNC", "TIME", 2, &A_TC, time_trunc_unit, 0, MCTX_PURE},
    {"ROUND", "TIME", 2, &A_TC, time_round_unit, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_TC, time_to_char_mask, 0, MCTX_PURE},
    {"STROF", "CHAR", 2, &A_TC, time_to_char_mask, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 2, &A_TC, time_to_char_mask, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_T, time_to_char, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_T, time_to_char, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_T, time_to_char, 0, MCTX_PURE},
    TEMPORAL_BETWEENS(A_TTT, TK_TIME),
};
const int time_mthd_count = sizeof time_mthds / sizeof time_mthds[0];

// Hour, minute and second are those of the local time, and both forms of TO_CHAR end with the
// offset.
Method timez_mthds[] = {
    {"GETHOUR", "INTEGER", 1, &A_Z, timez_field<0>, 0, MCTX_PURE},
    {"EXTRACT_HOUR", "INTEGER", 1, &A_Z, timez_field<0>, 0, MCTX_PURE},
    {"GETMINUTE", "INTEGER", 1, &A_Z, timez_field<1>, 0, MCTX_PURE},
    {"EXTRACT_MINUTE", "INTEGER", 1, &A_Z, timez_field<1>, 0, MCTX_PURE},
    {"GETSECOND", "DOUBLE", 1, &A_Z, timez_second, 0, MCTX_PURE},
    {"EXTRACT_SECOND", "DOUBLE", 1, &A_Z, timez_second, 0, MCTX_PURE},
    {"TRUNC", "TIME WITH TIME ZONE", 1, &A_Z, timez_to_second<false>, 0, MCTX_PURE},
    {"ROUND", "TIME WITH TIME ZONE", 1, &A_Z, timez_to_second<true>, 0, MCTX_PURE},
    {"TRUNC", "TIME WITH TIME ZONE", 2, &A_ZC, timez_unit<false>, 0, MCTX_PURE},
    {"ROUND", "TIME WITH TIME ZONE", 2, &A_ZC, timez_unit<true>, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_ZC, timez_to_char_mask, 0, MCTX_PURE},
    {"STROF", "CHAR", 2, &A_ZC, timez_to_char_mask, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 2, &A_ZC, timez_to_char_mask, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_Z, timez_to_char, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_Z, timez_to_char, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_Z, timez_to_char, 0, MCTX_PURE},
    TEMPORAL_BETWEENS(A_ZZZ, TK_TIMEZ),
};
const int timez_mthd_count = sizeof timez_mthds / sizeof timez_mthds[0];

Aggre time_aggrs[] = {TEMPORAL_MIN_MAX("TIME", TK_TIME)};
const int time_aggr_count = sizeof time_aggrs / sizeof time_aggrs[0];
Aggre timez_aggrs[] = {TEMPORAL_MIN_MAX("TIME WITH TIME ZONE", TK_TIMEZ)};
const int timez_aggr_count = sizeof timez_aggrs / sizeof timez_aggrs[0];
