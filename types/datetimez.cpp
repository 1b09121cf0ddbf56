// DATETIME WITH TIME ZONE: the UTC instant in microseconds and the zone
// offset in minutes, 10 bytes out of line. Fields, TRUNC, ROUND and
// ADD_MONTHS work on the local time (stored + offset) and write back stored
// = local - offset; comparisons, interval arithmetic and NEXT_DAY work on
// the stored UTC value. The offset of the left operand is kept.
#include <cstring>
#include <string>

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

// A 64-bit constant makes every offset product 64-bit too: 840 minutes are 50,400,000,000
// microseconds, more than a 32-bit int can hold.
constexpr int64_t US_PER_MIN = 60000000;

// Reads the UTC instant of operand i. The operators run any_absent before this, as the helper
// makes no null check of its own.
int64_t stored_of(QVVar* args, int i) { return tmp::get<int64_t>(arg(args, i)); }
int16_t off_of(QVVar* args, int i) { return tmp::offset_at(arg(args, i), 8); }
// Stored 20:00 with offset 480 reads as 04:00 of the next day. A result computed from this has to
// go back through put_local, or the offset would be counted twice.
int64_t local_of(QVVar* args, int i) {
  return tmp::add_usec(stored_of(args, i), off_of(args, i) * US_PER_MIN);
}
// Writes a result computed on the local time back as stored = local - offset.
void put_local(QVVar* result, int64_t local, int16_t off) {
  tmp::put_dtz(result, tmp::add_usec(local, -off * US_PER_MIN), off);
}

// The offsets play no part: 12:00 at +08:00 minus 04:00 at +00:00 is zero.
void dtz_minus(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t d;
  // Two values far apart can differ by more than 64 bits hold, so an error is raised in place of a
  // wrapped interval.
  if (__builtin_sub_overflow(stored_of(args, 0), stored_of(args, 1), &d)) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int64_t>(result, d);
}
// The division for Years truncates toward zero: 23 months give 1 year, -23 give -1.
template <bool Years>
void dtz_minus_months(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t m = dtm::months_of(stored_of(args, 0)) - dtm::months_of(stored_of(args, 1));
  var_set<int32_t>(result, static_cast<int32_t>(Years ? m / 12 : m));
}
// Shared by the interval operators and by OVERLAPS on periods. The division truncates toward zero,
// so both signs meet the same limit in whole days; the overflow of the sum itself is left to
// add_checked.
int64_t plus_ds(int64_t stored, int64_t us) {
  if (us / USECS_PER_DAY > DS_BOUND_DAYS || us / USECS_PER_DAY < -DS_BOUND_DAYS)
    qv_raise(ERR_ERROR, err::DATA_LEN);
  return dtm::add_checked(stored, us);
}
// Unit: microseconds per count of the interval (1: DAY TO SECOND's 64-bit
// count; else a 32-bit count of hours or minutes).
template <int Sign, int64_t Unit = 1>
void dtz_ds(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  const QVVar* iv = arg(args, 1);
  // The 32-bit count is widened before the multiplication. The largest, 2147483647 hours, makes
  // about 7.7e18 microseconds, still below the 64-bit limit of about 9.2e18.
  int64_t us = Unit == 1 ? iv->data.i8 : static_cast<int64_t>(iv->data.i4) * Unit;
  tmp::put_dtz(result, plus_ds(stored_of(args, 0), Sign * us), off_of(args, 0));
}
template <int Sign>
void dtz_double(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  // The double counts days, so 1.5 means 36 hours. It becomes whole microseconds before the sign
  // is applied, so + and - of one value move by the same amount.
  int64_t us = tmp::days_to_usec(arg(args, 1)->data.r8);
  tmp::put_dtz(result, tmp::add_usec(stored_of(args, 0), Sign * us), off_of(args, 0));
}
template <int Sign>
void dtz_ym(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  // Widened before the sign is applied, because negating the smallest 32-bit count would overflow.
  // The months are added to the stored UTC value, unlike in dtz_add_months, so the two can differ
  // when the UTC and local dates do.
  int64_t n = Sign * static_cast<int64_t>(arg(args, 1)->data.i4);
  tmp::put_dtz(result, dtm::add_interval_months(stored_of(args, 0), n), off_of(args, 0));
}

enum Field { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE };
template <Field F>
void dtz_field(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  int64_t l = local_of(args, 0);
  int32_t x;
  if (F == F_HOUR || F == F_MINUTE) {
    // floor_mod keeps the time of day non-negative for values below zero: l = -1 gives
    // 86399999999, so s is 86399, hour 23 and minute 59. A plain % would give negative fields.
    int64_t s = floor_mod(l, USECS_PER_DAY) / 1000000;
    x = static_cast<int32_t>(F == F_HOUR ? s / 3600 : s / 60 % 60);
  } else {
    tagDateTime tm = dtm::split(l);
    x = F == F_YEAR ? tm.year : F == F_MONTH ? tm.month : tm.day;
  }
  var_set<int32_t>(result, x);
}
void dtz_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // The remainder within the minute keeps its fraction: 5,250,000 microseconds become 5.25.
  var_set<double>(result, static_cast<double>(floor_mod(local_of(args, 0), 60000000)) / 1e6);
}
void dtz_getdate(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // Floor division puts a negative local time into the day that contains it: -1 microsecond is day
  // -1, where plain division would say day 0.
  int64_t day = floor_div(local_of(args, 0), USECS_PER_DAY);
  // The day number is narrowed to 32 bits below, so the range is tested first.
  if (day < INT32_MIN || day > INT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int32_t>(result, static_cast<int32_t>(day));
}
void dtz_gettime(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // The result is in milliseconds of the local day, finer digits dropped: 01:00:00.0005 gives
  // 3600000. The largest, 86399999, fits 32 bits.
  var_set<int32_t>(result, static_cast<int32_t>(floor_mod(local_of(args, 0), USECS_PER_DAY) / 1000));
}
void dtz_add_months(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tagDateTime tm = dtm::split(local_of(args, 0));
  tmp::add_months(tm, arg(args, 1)->data.i4);
  // Unchecked month counts could leave the fields' range: the DATETIME limit.
  if (!tmp::year_in_range(tm)) qv_raise(ERR_ERROR, err::DATA_LEN);
  put_local(result, tm2dt(&tm), off_of(args, 0));
}
void dtz_months_between(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  // Second operand minus first, so the result is positive when the later month comes second. Each
  // side uses its own offset: January 31 20:00 UTC counts as February with offset 480 but as
  // January with offset 0.
  var_set<int32_t>(result,
                   static_cast<int32_t>(dtm::months_of(local_of(args, 1)) - dtm::months_of(local_of(args, 0))));
}
void next_day_to(QVVar* args, QVVar* result, int target) {
  // Both forms of NEXT_DAY pass their weekday through here; a target outside 0 to 6 gives null,
  // not an error.
  if (target < 0 || target > 6) {
    var_set_absent(result);
    return;
  }
  tmp::put_dtz(result, dtm::next_day(stored_of(args, 0), target), off_of(args, 0));
}
void dtz_next_day_i(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day_to(args, result, tmp::weekday_of_number(arg(args, 1)->data.i4));
}
void dtz_next_day_s(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day_to(args, result, tmp::weekday_of_name(arg(args, 1)));
}
template <bool Round>
void dtz_day(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // The day is cut at local midnight: stored 20:00 with offset 480 is 04:00 local, TRUNC makes it
  // 00:00 local, and put_local stores 16:00. Cutting the stored value would give 08:00 local.
  put_local(result, tmp::floor_to_unit(local_of(args, 0), USECS_PER_DAY, Round), off_of(args, 0));
}
template <bool Round>
void dtz_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  put_local(result, dtm::trunc_round(local_of(args, 0), arg(args, 1), Round), off_of(args, 0));
}
void dtz_overlaps(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 4, result)) return;
  int64_t s1 = stored_of(args, 0), e1 = stored_of(args, 1), s2 = stored_of(args, 2),
          e2 = stored_of(args, 3);
  // Both ends are inclusive, so periods 1 to 2 and 2 to 3 overlap at 2. The test presumes that
  // neither period starts after its end.
  var_set_bool(result, e2 >= s1 && e1 >= s2);
}
void dtz_overlaps_ds(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 4, result)) return;
  int64_t s1 = stored_of(args, 0), s2 = stored_of(args, 2);
  // The ends are start plus interval, under the same bound and overflow checks as the + operator.
  int64_t e1 = plus_ds(s1, arg(args, 1)->data.i8), e2 = plus_ds(s2, arg(args, 3)->data.i8);
  var_set_bool(result, e2 >= s1 && e1 >= s2);
}
void dtz_to_char_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char zone[8];
  tmp::offset_text(off_of(args, 0), zone);
  // The fields come from the local time and the zone text from the same operand's offset, so the
  // printed time and offset belong together.
  tmp::print_by_mask(result, dtm::split(local_of(args, 0)), arg(args, 1), TM_DATETIME, zone);
}
void dtz_to_char(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  char zone[8];
  tmp::offset_text(off_of(args, 0), zone);
  tmp::print_by_mask(result, dtm::split(local_of(args, 0)), nullptr, TM_DATETIME, zone);
}

// The quoted forms DATE..., DATETIME... and TIMESTAMP '...', then the mask.
void parse_dtz(const QVVar* text, const char* mask, int frac, QVVar* result) {
  static const char* const words[] = {"DATE", "TIMESTAMP"};
  char buf[48];
  const char* t = tmp::literal_text(text, 47, words, 2, buf);
  // Zeroed, so has_tz is false unless str2tm sets it.
  tagDateTime tm{};
  if (!str2tm(t, mask, frac, tm)) qv_raise(ERR_ERROR, err::TIME_VALUE);
  int64_t local = tm2dt(&tm);
  // A zone in the text takes precedence: 12:00 with +08:00 is stored as 04:00 and offset 480.
  // Otherwise the session zone applies; it is held in seconds, so 28800 is scaled to microseconds
  // for the instant and divided to 480 minutes for the offset.
  if (tm.has_tz)
    tmp::put_dtz(result, local - tm.tz_minutes * US_PER_MIN, tm.tz_minutes);
  else
    tmp::put_dtz(result, local - session_timez() * 1000000LL, static_cast<int16_t>(session_timez() / 60));
}
void to_timestampz_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char mask[TFMT_MASK_MAX + 1];
  tmp::cell_text(arg(args, 1), mask, TFMT_MASK_MAX);
  parse_dtz(arg(args, 0), mask, 6, result);
}
void to_timestampz(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // Without a mask argument the session format decides, so the same text may be read differently
  // in another session.
  parse_dtz(arg(args, 0), session_time_fmt(), 6, result);
}

#define DTZ "DATETIME WITH TIME ZONE"
// Argument lists are chained nodes that share their tails: A_ZZ is one DTZ node in front of A_Z.
// Changing a node changes each list that ends in it.
const MethodArg A_Z{DTZ, nullptr};
const MethodArg A_ZZ{DTZ, &A_Z};
const MethodArg A_ZZZ{DTZ, &A_ZZ};
const MethodArg A_ZZZZ{DTZ, &A_ZZZ};
const MethodArg A_I{"INTEGER", nullptr};
const MethodArg A_ZI{DTZ, &A_I};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_ZC{DTZ, &A_C};
const MethodArg A_CC{"CHAR", &A_C};
const MethodArg A_DS{"INTERVAL DAY TO SECOND", nullptr};
const MethodArg A_ZDS{DTZ, &A_DS};
const MethodArg A_DSZDS{"INTERVAL DAY TO SECOND", &A_ZDS};
const MethodArg A_ZDSZDS{DTZ, &A_DSZDS};

}  // namespace

TType* make_type_datetimez() {
  // The length 10 is the 8-byte instant plus the 2-byte offset, the layout that the readers in
  // this file rely on.
  return make_builtin_type(TYPE_DATETIMEZ, DTZ, 10, dtz_cmp, datetimez_output);
}

int dtz2s(const void* value, char* out, size_t out_size, const char* mask) {
  int64_t stored;
  int16_t off;
  // memcpy is used because the value is a plain byte pointer with no promise of alignment.
  memcpy(&stored, value, 8);
  memcpy(&off, static_cast<const uint8_t*>(value) + 8, 2);
  int64_t local = tmp::add_usec(stored, off * US_PER_MIN);
  tagDateTime tm = dtm::split(local);
  // Seven bytes are held back for the offset text. Without this check the unsigned out_size - 7
  // could wrap to a huge size.
  if (out_size < 8) qv_raise(ERR_ERROR, err::BAD_FORMAT, mask ? mask : "");
  int n = tm2str(tm, out, out_size - 7, mask, TM_DATETIME);
  return n + tmp::offset_text(off, out + n);
}

void datetimez_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  const void* b = var_bytes(v);
  if (conn->text_flag) {
    char buf[64];
    int n = dtz2s(b, buf, sizeof buf, "yyyy-mm-dd hh24:mi:sssss");
    send_var_bytes(conn, buf, static_cast<uint32_t>(n));
    return;
  }
  int64_t stored;
  int16_t off;
  memcpy(&stored, b, 8);
  memcpy(&off, static_cast<const uint8_t*>(b) + 8, 2);
  uint8_t be[10];
  tmp::put_be(be, static_cast<uint64_t>(stored), 8);
  // The cast keeps the two's complement pattern of a negative offset: -300 goes out as 0xFED4.
  tmp::put_be(be + 8, static_cast<uint16_t>(off), 2);
  send_var_bytes(conn, be, 10);
}

void str_to_dtz(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // param becomes the fraction argument of the parse, where TO_TIMESTAMPZ passes 6.
  parse_dtz(s, session_time_fmt(), param, dst);
}

void bin_to_dtz(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // Exactly 10 bytes are copied below. They are taken as they come, with no byte-order change, so
  // the source must already have the stored layout.
  if (var_len(s) != 10) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  uint8_t b[10];
  memcpy(b, var_bytes(s), 10);
  var_write(dst, b, 10);
}

// The left operand is fixed to DTZ. A function whose template arguments contain a comma must be
// passed in parentheses, or the preprocessor would split it into two macro arguments.
#define QV_DTZ_OP(sym, right, res, fn) \
  {sym, DTZ, right, res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator datetimez_ops[] = {
    TEMPORAL_CMP_OPS(datetimez_ops, 0, DTZ, TK_DATETIMEZ),
    QV_DTZ_OP("-", DTZ, "INTERVAL DAY TO SECOND", dtz_minus),
    QV_DTZ_OP("-", DTZ, "INTERVAL YEAR TO MONTH", dtz_minus_months<false>),
    QV_DTZ_OP("-", DTZ, "INTERVAL MONTH", dtz_minus_months<false>),
    QV_DTZ_OP("-", DTZ, "INTERVAL YEAR", dtz_minus_months<true>),
    QV_DTZ_OP("+", "INTERVAL DAY TO SECOND", DTZ, dtz_ds<1>),
    QV_DTZ_OP("-", "INTERVAL DAY TO SECOND", DTZ, dtz_ds<-1>),
    QV_DTZ_OP("+", "DOUBLE", DTZ, dtz_double<1>),
    QV_DTZ_OP("-", "DOUBLE", DTZ, dtz_double<-1>),
    QV_DTZ_OP("+", "INTERVAL YEAR TO MONTH", DTZ, dtz_ym<1>),
    QV_DTZ_OP("-", "INTERVAL YEAR TO MONTH", DTZ, dtz_ym<-1>),
    // Day-time intervals that no DAY TO SECOND entry takes implicitly.
    QV_DTZ_OP("+", "INTERVAL DAY TO MINUTE", DTZ, (dtz_ds<1, 60000000>)),
    QV_DTZ_OP("-", "INTERVAL DAY TO MINUTE", DTZ, (dtz_ds<-1, 60000000>)),
    QV_DTZ_OP("+", "INTERVAL DAY TO HOUR", DTZ, (dtz_ds<1, 3600000000LL>)),
    QV_DTZ_OP("-", "INTERVAL DAY TO HOUR", DTZ, (dtz_ds<-1, 3600000000LL>)),
    QV_DTZ_OP("+", "INTERVAL HOUR", DTZ, (dtz_ds<1, 3600000000LL>)),
    QV_DTZ_OP("-", "INTERVAL HOUR", DTZ, (dtz_ds<-1, 3600000000LL>)),
};
#undef QV_DTZ_OP
const int datetimez_op_count = sizeof datetimez_ops / sizeof datetimez_ops[0];

// The number in each row must equal the length of its argument chain, such as 4 with A_ZZZZ.
// Overloads repeat the name with another chain, and aliases such as TO_CHAR, STROF and TO_NCHAR
// share one function, so a change there reaches them all.
Method datetimez_mthds[] = {
    {"GETYEAR", "INTEGER", 1, &A_Z, dtz_field<F_YEAR>, 0, MCTX_PURE},
    {"EXTRACT_YEAR", "INTEGER", 1, &A_Z, dtz_field<F_YEAR>, 0, MCTX_PURE},
    {"GETMONTH", "INTEGER", 1, &A_Z, dtz_field<F_MONTH>, 0, MCTX_PURE},
    {"EXTRACT_MONTH", "INTEGER", 1, &A_Z, dtz_field<F_MONTH>, 0, MCTX_PURE},
    {"GETDAY", "INTEGER", 1, &A_Z, dtz_field<F_DAY>, 0, MCTX_PURE},
    {"EXTRACT_DAY", "INTEGER", 1, &A_Z, dtz_field<F_DAY>, 0, MCTX_PURE},
    {"GETHOUR", "INTEGER", 1, &A_Z, dtz_field<F_HOUR>, 0, MCTX_PURE},
    {"EXTRACT_HOUR", "INTEGER", 1, &A_Z, dtz_field<F_HOUR>, 0, MCTX_PURE},
    {"GETMINUTE", "INTEGER", 1, &A_Z, dtz_field<F_MINUTE>, 0, MCTX_PURE},
    {"EXTRACT_MINUTE", "INTEGER", 1, &A_Z, dtz_field<F_MINUTE>, 0, MCTX_PURE},
    {"GETSECOND", "DOUBLE", 1, &A_Z, dtz_second, 0, MCTX_PURE},
    {"EXTRACT_SECOND", "DOUBLE", 1, &A_Z, dtz_second, 0, MCTX_PURE},
    {"GETDATE", "DATE", 1, &A_Z, dtz_getdate, 0, MCTX_PURE},
    {"GETTIME", "TIME", 1, &A_Z, dtz_gettime, 0, MCTX_PURE},
    {"ADD_MONTHS", DTZ, 2, &A_ZI, dtz_add_months, 0, MCTX_PURE},
    {"MONTHS_BETWEEN", "INTEGER", 2, &A_ZZ, dtz_months_between, 0, MCTX_PURE},
    {"NEXT_DAY", DTZ, 2, &A_ZI, dtz_next_day_i, 0, MCTX_PURE},
    {"NEXT_DAY", DTZ, 2, &A_ZC, dtz_next_day_s, 0, MCTX_PURE},
    {"TRUNC", DTZ, 1, &A_Z, dtz_day<false>, 0, MCTX_PURE},
    {"ROUND", DTZ, 1, &A_Z, dtz_day<true>, 0, MCTX_PURE},
    {"TRUNC", DTZ, 2, &A_ZC, dtz_unit<false>, 0, MCTX_PURE},
    {"ROUND", DTZ, 2, &A_ZC, dtz_unit<true>, 0, MCTX_PURE},
    {"OVERLAPS", "BOOLEAN", 4, &A_ZZZZ, dtz_overlaps, 0, MCTX_PURE},
    {"OVERLAPS", "BOOLEAN", 4, &A_ZDSZDS, dtz_overlaps_ds, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_ZC, dtz_to_char_mask, 0, MCTX_PURE},
    {"STROF", "CHAR", 2, &A_ZC, dtz_to_char_mask, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 2, &A_ZC, dtz_to_char_mask, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_Z, dtz_to_char, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_Z, dtz_to_char, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_Z, dtz_to_char, 0, MCTX_PURE},
    {"TO_TIMESTAMPZ", DTZ, 2, &A_CC, to_timestampz_mask, 0, MCTX_PURE},
    {"TO_TIMESTAMPZ", DTZ, 1, &A_C, to_timestampz, 0, MCTX_PURE},
    TEMPORAL_BETWEENS(A_ZZZ, TK_DATETIMEZ),
};
const int datetimez_mthd_count = sizeof datetimez_mthds / sizeof datetimez_mthds[0];

Aggre datetimez_aggrs[] = {TEMPORAL_MIN_MAX(DTZ, TK_DATETIMEZ)};
const int datetimez_aggr_count = sizeof datetimez_aggrs / sizeof datetimez_aggrs[0];
