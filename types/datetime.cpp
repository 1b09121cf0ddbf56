// The DATETIME type: signed 64-bit microseconds since 1970-01-01 00:00:00 on
// a clock without zone. Day, hour, minute and second boundaries follow the
// floor rule (also before 1970); month and year boundaries go through the
// calendar fields. Interval and number arithmetic refuses results outside
// the calendar arithmetic range with 73.
#include <cmath>
#include <cstring>

#include "server/dbc.h"
#include "server/error.h"
#include "types/calendar.h"
#include "types/temporal.h"
#include "types/temporal_cmp.h"
#include "types/temporal_impl.h"
#include "types/time_mask.h"
#include "server/err_no.h"
#include "types/wire.h"

using tmp::arg;

namespace dtm {

// Breaks microseconds into calendar fields, starting from a zeroed struct as the DATE version
// does.
tagDateTime split(int64_t usec) {
  tagDateTime tm{};
  dt2tm(usec, &tm);
  return tm;
}

// A running month number for differences; its offset cancels out when two are subtracted. 2024-01
// gives 24 289 and 2023-12 gives 24 288, so they are 1 apart across the year's end. Day and time
// are not counted.
int64_t months_of(int64_t usec) {
  tagDateTime tm = split(usec);
  return static_cast<int64_t>(tm.year) * 12 + tm.month;
}

// Month step for the interval operators and for OVERLAPS with year-to-month lengths. A count
// beyond YM_BOUND_MONTHS raises 73 before any calendar work; a year out of range after the step
// raises 380.
int64_t add_interval_months(int64_t usec, int64_t n) {
  if (n > YM_BOUND_MONTHS || n < -YM_BOUND_MONTHS) qv_raise(ERR_ERROR, err::DATA_LEN);
  tagDateTime tm = split(usec);
  tmp::add_months(tm, n);
  if (!tmp::year_in_range(tm)) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  return tm2dt(&tm);
}

// Month step for ADD_MONTHS. It differs from add_interval_months in its tighter limit of 120 000
// months, which is 10 000 years, and in raising 73 for a bad year too.
int64_t add_months_checked(int64_t usec, int64_t n) {
  if (n > 120000 || n < -120000) qv_raise(ERR_ERROR, err::DATA_LEN);
  tagDateTime tm = split(usec);
  tmp::add_months(tm, n);
  if (!tmp::year_in_range(tm)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return tm2dt(&tm);
}

// Adds microseconds and then holds the sum to the calendar range, which is much narrower than 64
// bits. Month arithmetic does not pass here; it checks the year instead.
int64_t add_checked(int64_t usec, int64_t delta) {
  int64_t r = tmp::add_usec(usec, delta);
  tmp::check_calendar_usec(r);
  return r;
}

// Compares the whole of text with word, ignoring ASCII case in text only, so word must be given in
// capitals. A shorter text stops the loop at its terminator: MI fails against MINUTE at the third
// byte. The last test refuses a longer text such as MINUTES.
bool unit_is(const char* text, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return text[i] == 0;
}

// Shared by TRUNC and ROUND with a unit. Days, hours, minutes and seconds have a fixed length and
// are cut directly from the microsecond count; months and years vary in length and go through the
// calendar fields.
int64_t trunc_round(int64_t v, const QVVar* unit, bool round) {
  char text[64];
  tmp::cell_text(unit, text, 63);
  constexpr int64_t H = 3600000000LL, MI = 60000000, S = 1000000;
  auto floor_to = [&](int64_t u) { return tmp::floor_to_unit(v, u, round); };
  switch (text[0]) {
    case 'D': case 'd': return floor_to(USECS_PER_DAY);
    case 'H': case 'h': return floor_to(H);
    case 'S': case 's': return floor_to(S);
    case 'M': case 'm': {
      // M begins both MINUTE and the month units, so here the whole word is compared; any other
      // text starting with M means the month.
      if (unit_is(text, "MINUTE")) return floor_to(MI);
      tagDateTime tm = split(v);
      // Decided before the day is overwritten. The 16th is the first day to round up, whatever the
      // time: 2024-01-15 23:59 gives 2024-01-01 and 2024-01-16 00:00 gives 2024-02-01.
      bool up = round && tm.day > 15;
      tm.day = 1;
      tm.secs = 0;
      tm.usecs = 0;
      // Done once the day is 1, a day every month has, so the step cannot meet a month that is too
      // short.
      if (up) tmp::add_months(tm, 1);
      return tm2dt(&tm);
    }
    case 'Y': case 'y': {
      tagDateTime tm = split(v);
      // The second half of the year goes up: any moment in July 2024 rounds to 2025-01-01, while
      // 2024-06-30 23:59 rounds to 2024-01-01.
      if (round && tm.month > 6) ++tm.year;
      tm.month = 1;
      tm.day = 1;
      tm.secs = 0;
      tm.usecs = 0;
      return tm2dt(&tm);
    }
    default:
      qv_raise(ERR_ERROR, err::BAD_FORMAT, text);
      return v;
  }
}

// Moves forward by whole days, so the time of day is kept. target must already be in 0..6;
// next_day_to sees to that for the NEXT_DAY methods.
int64_t next_day(int64_t usec, int target) {
  tagDateTime tm = split(usec);
  return add_checked(usec, tmp::days_to_weekday(tm.wday, target) * USECS_PER_DAY);
}

}  // namespace dtm

namespace {

// Reads the 64-bit field of argument i. It serves day-to-second intervals as well, which are also
// microsecond counts. NULL must be ruled out before the call.
int64_t dt_of(QVVar* args, int i) { return arg(args, i)->data.i8; }

// The difference is an interval, not a moment, so it is checked for 64-bit overflow but not
// against the calendar range.
void dt_minus_dt(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t d;
  if (__builtin_sub_overflow(dt_of(args, 0), dt_of(args, 1), &d)) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int64_t>(result, d);
}
// Months between the calendar fields; years are the months / 12 toward zero.
template <bool Years>
void dt_minus_dt_months(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  // Left minus right, the reverse order of MONTHS_BETWEEN. 2024-01 minus 2022-02 is 23 months,
  // which the Years form reports as 1.
  int64_t m = dtm::months_of(dt_of(args, 0)) - dtm::months_of(dt_of(args, 1));
  var_set<int32_t>(result, static_cast<int32_t>(Years ? m / 12 : m));
}
template <int Sign, int64_t Unit>
void dt_interval(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  const QVVar* iv = arg(args, 1);
  // Unit 1 means the count is already in microseconds in the 64-bit field. Minutes and hours are
  // 32-bit counts, and even the largest number of hours times 3 600 000 000 still fits 64 bits, so
  // this product needs no check.
  int64_t n = Unit == 1 ? iv->data.i8 : static_cast<int64_t>(iv->data.i4) * Unit;
  // The smallest 64-bit value has no positive counterpart, so it must be refused before Sign * n
  // negates it.
  if (Sign < 0 && n == INT64_MIN) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int64_t>(result, dtm::add_checked(dt_of(args, 0), Sign * n));
}
// Adds or takes away a number of days with a fraction: 1.5 stands for 36 hours, 129 600 000 000
// microseconds.
template <int Sign>
void dt_double(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t us = tmp::days_to_usec(arg(args, 1)->data.r8);
  var_set<int64_t>(result, dtm::add_checked(dt_of(args, 0), Sign * us));
}
// The count is widened before Sign is applied, so negating the smallest 32-bit value cannot
// overflow.
template <int Sign>
void dt_ym(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int64_t>(result,
                   dtm::add_interval_months(dt_of(args, 0), Sign * static_cast<int64_t>(arg(args, 1)->data.i4)));
}

// ---- methods
enum Field { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE };
template <Field F>
void dt_field(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  int64_t v = dt_of(args, 0);
  int32_t x;
  // Hour and minute come straight from the microseconds within the day, without the calendar.
  // floor_mod keeps this right before 1970: for -1 it gives 86 399 999 999, thus second 86 399 of
  // the day, hour 23 and minute 59.
  if (F == F_HOUR || F == F_MINUTE) {
    int64_t s = floor_mod(v, USECS_PER_DAY) / 1000000;
    x = static_cast<int32_t>(F == F_HOUR ? s / 3600 : s / 60 % 60);
  } else {
    tagDateTime tm = dtm::split(v);
    x = F == F_YEAR ? tm.year : F == F_MONTH ? tm.month : tm.day;
  }
  var_set<int32_t>(result, x);
}
// Seconds within the minute including their fraction, hence the DOUBLE result: -500 000
// microseconds, half a second before 1970, gives 59.5.
void dt_second(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<double>(result, static_cast<double>(floor_mod(dt_of(args, 0), 60000000)) / 1e6);
}
// Reuses the conversion routine, so GETDATE and a conversion to DATE always agree; the -1 is a
// parameter that dt_to_date ignores.
void dt_getdate(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  dt_to_date(&args[0], -1, result);
}
void dt_gettime(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  dt_to_time(&args[0], -1, result);
}
// Milliseconds, the same scale as UNIX_TIMESTAMP of a DATE; finer digits are dropped, so 1 500 999
// gives 1500.
void dt_unix_timestamp(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<int64_t>(result, dt_of(args, 0) / 1000);
}
void dt_add_months(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int64_t>(result, dtm::add_months_checked(dt_of(args, 0), arg(args, 1)->data.i4));
}
// Second argument minus the first by year and month alone: from 2024-01-31 23:00 to 2024-02-01
// 00:00 counts as 1.
void dt_months_between(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int32_t>(result, static_cast<int32_t>(dtm::months_of(dt_of(args, 1)) - dtm::months_of(dt_of(args, 0))));
}
// Gives midnight of the month's last day: the time of day is cleared, unlike in NEXT_DAY, which
// keeps it.
void dt_last_day(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  tagDateTime tm = dtm::split(dt_of(args, 0));
  tm.day = month_len(tm.year, tm.month);
  tm.secs = 0;
  tm.usecs = 0;
  var_set<int64_t>(result, tm2dt(&tm));
}
// A weekday number or name that maps outside 0..6 gives an absent result, not an error.
void next_day_to(QVVar* args, QVVar* result, int target) {
  if (target < 0 || target > 6) {
    var_set_absent(result);
    return;
  }
  var_set<int64_t>(result, dtm::next_day(dt_of(args, 0), target));
}
void dt_next_day_i(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day_to(args, result, tmp::weekday_of_number(arg(args, 1)->data.i4));
}
void dt_next_day_s(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day_to(args, result, tmp::weekday_of_name(arg(args, 1)));
}
// TRUNC and ROUND without a unit work on whole days.
template <bool Round>
void dt_day(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<int64_t>(result, tmp::floor_to_unit(dt_of(args, 0), USECS_PER_DAY, Round));
}
template <bool Round>
void dt_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int64_t>(result, dtm::trunc_round(dt_of(args, 0), arg(args, 1), Round));
}
// Both ends belong to a period, so periods that merely touch overlap: 1..5 and 5..9 give true,
// since 9 >= 1 and 5 >= 5.
void overlaps_result(QVVar* result, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
  var_set_bool(result, e2 >= s1 && e1 >= s2);
}
void dt_overlaps(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 4, result)) return;
  overlaps_result(result, dt_of(args, 0), dt_of(args, 1), dt_of(args, 2), dt_of(args, 3));
}
// Arguments are start, length, start, length. Each end is worked out with add_checked, so a period
// running out of the calendar raises 73 and gives no answer.
void dt_overlaps_ds(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 4, result)) return;
  int64_t s1 = dt_of(args, 0), s2 = dt_of(args, 2);
  overlaps_result(result, s1, dtm::add_checked(s1, dt_of(args, 1)), s2,
                  dtm::add_checked(s2, dt_of(args, 3)));
}
// As above with lengths in months; the ends follow the month arithmetic of the operators and may
// raise 73 or 380.
void dt_overlaps_ym(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 4, result)) return;
  int64_t s1 = dt_of(args, 0), s2 = dt_of(args, 2);
  overlaps_result(result, s1, dtm::add_interval_months(s1, arg(args, 1)->data.i4), s2,
                  dtm::add_interval_months(s2, arg(args, 3)->data.i4));
}
void dt_to_char_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tmp::print_by_mask(result, dtm::split(dt_of(args, 0)), arg(args, 1), TM_DATETIME);
}
void dt_to_char(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  tmp::print_by_mask(result, dtm::split(dt_of(args, 0)), nullptr, TM_DATETIME);
}
// Both TO_DATE forms end here and differ only in where the mask comes from.
void to_date(const QVVar* text_cell, const char* mask, QVVar* result) {
  char text[TFMT_MASK_MAX + 1];
  tmp::cell_text(text_cell, text, TFMT_MASK_MAX);
  var_set<int64_t>(result, str2dt(text, mask, 6));
}
void to_date_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char mask[TFMT_MASK_MAX + 1];
  tmp::cell_text(arg(args, 1), mask, TFMT_MASK_MAX);
  to_date(arg(args, 0), mask, result);
}
// Without a mask argument the session's format applies, so the same text may give different
// results in different sessions.
void to_date_session(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  to_date(arg(args, 0), session_time_fmt(), result);
}

// Argument lists linked from first to last, sharing tails. The four-argument lists of OVERLAPS are
// built from the back: A_TDSTDS reads DATETIME, interval, DATETIME, interval.
const MethodArg A_T{"DATETIME", nullptr};
const MethodArg A_TT{"DATETIME", &A_T};
const MethodArg A_TTT{"DATETIME", &A_TT};
const MethodArg A_I{"INTEGER", nullptr};
const MethodArg A_TI{"DATETIME", &A_I};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_TC{"DATETIME", &A_C};
const MethodArg A_CC{"CHAR", &A_C};
const MethodArg A_TTTT{"DATETIME", &A_TTT};
const MethodArg A_DS{"INTERVAL DAY TO SECOND", nullptr};
const MethodArg A_TDS{"DATETIME", &A_DS};
const MethodArg A_DSTDS{"INTERVAL DAY TO SECOND", &A_TDS};
const MethodArg A_TDSTDS{"DATETIME", &A_DSTDS};
const MethodArg A_YM{"INTERVAL YEAR TO MONTH", nullptr};
const MethodArg A_TYM{"DATETIME", &A_YM};
const MethodArg A_YMTYM{"INTERVAL YEAR TO MONTH", &A_TYM};
const MethodArg A_TYMTYM{"DATETIME", &A_YMTYM};

// Microseconds per minute and hour, the Unit of dt_interval for intervals counted in those units.
constexpr int64_t US_MIN = 60000000, US_HOUR = 3600000000LL;

}  // namespace

TType* make_type_datetime() {
  return make_builtin_type(TYPE_DATETIME, "DATETIME", 8, dt_cmp, datetime_output);
}

// Text output starts from the full microsecond value; the binary form is an 8-byte count of
// milliseconds, so 1 500 999 microseconds are sent as 1500.
void datetime_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  if (conn->text_flag) {
    char buf[48];
    int n = tm2str(dtm::split(v->data.i8), buf, sizeof buf, "yyyy-mm-dd hh24:mi:sssss", TM_DATETIME);
    send_var_bytes(conn, buf, static_cast<uint32_t>(n));
    return;
  }
  uint8_t be[8];
  tmp::put_be(be, static_cast<uint64_t>(v->data.i8 / 1000), 8);
  send_var_bytes(conn, be, 8);
}

// Unlike the conversion to DATE, this one hands param on to str2dt. Either of two keywords is made
// known to literal_text, and buf must outlive the parse because text may point into it.
void str_to_dt(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  static const char* const words[] = {"DATETIME", "TIMESTAMP"};
  char buf[40];
  const char* text = tmp::literal_text(s, 39, words, 2, buf);
  var_set<int64_t>(dst, str2dt(text, session_time_fmt(), param));
}

// Milliseconds since midnight, from 0 to 86 399 999, so the result always fits 32 bits. The floor
// rule applies: -1 microsecond gives 86 399 999, the last millisecond of the day.
void dt_to_time(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  var_set<int32_t>(dst, static_cast<int32_t>(floor_mod(s->data.i8, USECS_PER_DAY) / 1000));
}

// Takes exactly eight bytes as the microsecond count. The value is not held to the calendar range
// here; arithmetic on it checks its own results.
void bin_to_dt(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  if (var_len(s) != 8) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_set<int64_t>(dst, tmp::get<int64_t>(s));
}

// One row with DATETIME on the left. A routine with a comma in its template arguments must be
// wrapped in parentheses, or the preprocessor would split it into two macro arguments.
#define QV_DT_OP(sym, right, res, fn) \
  {sym, "DATETIME", right, res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
// Four rows subtract two DATETIMEs and differ in the result type: microseconds, months for both
// YEAR TO MONTH and MONTH, or whole years. The comparison rows are given index 0 and belong at the
// head.
Operator datetime_ops[] = {
    TEMPORAL_CMP_OPS(datetime_ops, 0, "DATETIME", TK_DATETIME),
    QV_DT_OP("-", "DATETIME", "INTERVAL DAY TO SECOND", dt_minus_dt),
    QV_DT_OP("-", "DATETIME", "INTERVAL YEAR TO MONTH", dt_minus_dt_months<false>),
    QV_DT_OP("-", "DATETIME", "INTERVAL MONTH", dt_minus_dt_months<false>),
    QV_DT_OP("-", "DATETIME", "INTERVAL YEAR", dt_minus_dt_months<true>),
    QV_DT_OP("+", "INTERVAL DAY TO SECOND", "DATETIME", (dt_interval<1, 1>)),
    QV_DT_OP("-", "INTERVAL DAY TO SECOND", "DATETIME", (dt_interval<-1, 1>)),
    QV_DT_OP("+", "INTERVAL DAY TO MINUTE", "DATETIME", (dt_interval<1, US_MIN>)),
    QV_DT_OP("-", "INTERVAL DAY TO MINUTE", "DATETIME", (dt_interval<-1, US_MIN>)),
    QV_DT_OP("+", "DOUBLE", "DATETIME", dt_double<1>),
    QV_DT_OP("-", "DOUBLE", "DATETIME", dt_double<-1>),
    QV_DT_OP("+", "INTERVAL YEAR TO MONTH", "DATETIME", dt_ym<1>),
    QV_DT_OP("-", "INTERVAL YEAR TO MONTH", "DATETIME", dt_ym<-1>),
    // Hour counts have an exact entry each: without one, DATE's entries
    // (reached through DATETIME -> DATE) would win and drop the time of day.
    QV_DT_OP("+", "INTERVAL DAY TO HOUR", "DATETIME", (dt_interval<1, US_HOUR>)),
    QV_DT_OP("-", "INTERVAL DAY TO HOUR", "DATETIME", (dt_interval<-1, US_HOUR>)),
    QV_DT_OP("+", "INTERVAL HOUR", "DATETIME", (dt_interval<1, US_HOUR>)),
    QV_DT_OP("-", "INTERVAL HOUR", "DATETIME", (dt_interval<-1, US_HOUR>)),
};
#undef QV_DT_OP
const int datetime_op_count = sizeof datetime_ops / sizeof datetime_ops[0];

// Rows of the same name are told apart by their argument lists, whose length must match the count.
// The TO_DATE rows carry MCTX_TO_DATE where the others written out here have MCTX_PURE; the
// one-argument form reads the session's format.
Method datetime_mthds[] = {
    {"GETYEAR", "INTEGER", 1, &A_T, dt_field<F_YEAR>, 0, MCTX_PURE},
    {"EXTRACT_YEAR", "INTEGER", 1, &A_T, dt_field<F_YEAR>, 0, MCTX_PURE},
    {"GETMONTH", "INTEGER", 1, &A_T, dt_field<F_MONTH>, 0, MCTX_PURE},
    {"EXTRACT_MONTH", "INTEGER", 1, &A_T, dt_field<F_MONTH>, 0, MCTX_PURE},
    {"GETDAY", "INTEGER", 1, &A_T, dt_field<F_DAY>, 0, MCTX_PURE},
    {"EXTRACT_DAY", "INTEGER", 1, &A_T, dt_field<F_DAY>, 0, MCTX_PURE},
    {"GETHOUR", "INTEGER", 1, &A_T, dt_field<F_HOUR>, 0, MCTX_PURE},
    {"EXTRACT_HOUR", "INTEGER", 1, &A_T, dt_field<F_HOUR>, 0, MCTX_PURE},
    {"GETMINUTE", "INTEGER", 1, &A_T, dt_field<F_MINUTE>, 0, MCTX_PURE},
    {"EXTRACT_MINUTE", "INTEGER", 1, &A_T, dt_field<F_MINUTE>, 0, MCTX_PURE},
    {"GETSECOND", "DOUBLE", 1, &A_T, dt_second, 0, MCTX_PURE},
    {"EXTRACT_SECOND", "DOUBLE", 1, &A_T, dt_second, 0, MCTX_PURE},
    {"GETDATE", "DATE", 1, &A_T, dt_getdate, 0, MCTX_PURE},
    {"GETTIME", "TIME", 1, &A_T, dt_gettime, 0, MCTX_PURE},
    {"UNIX_TIMESTAMP", "BIGINT", 1, &A_T, dt_unix_timestamp, 0, MCTX_PURE},
    {"ADD_MONTHS", "DATETIME", 2, &A_TI, dt_add_months, 0, MCTX_PURE},
    {"MONTHS_BETWEEN", "INTEGER", 2, &A_TT, dt_months_between, 0, MCTX_PURE},
    {"LAST_DAY", "DATETIME", 1, &A_T, dt_last_day, 0, MCTX_PURE},
    {"NEXT_DAY", "DATETIME", 2, &A_TI, dt_next_day_i, 0, MCTX_PURE},
    {"NEXT_DAY", "DATETIME", 2, &A_TC, dt_next_day_s, 0, MCTX_PURE},
    {"TRUNC", "DATETIME", 1, &A_T, dt_day<false>, 0, MCTX_PURE},
    {"ROUND", "DATETIME", 1, &A_T, dt_day<true>, 0, MCTX_PURE},
    {"TRUNC", "DATETIME", 2, &A_TC, dt_unit<false>, 0, MCTX_PURE},
    {"ROUND", "DATETIME", 2, &A_TC, dt_unit<true>, 0, MCTX_PURE},
    {"OVERLAPS", "BOOLEAN", 4, &A_TTTT, dt_overlaps, 0, MCTX_PURE},
    {"OVERLAPS", "BOOLEAN", 4, &A_TDSTDS, dt_overlaps_ds, 0, MCTX_PURE},
    {"OVERLAPS", "BOOLEAN", 4, &A_TYMTYM, dt_overlaps_ym, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_TC, dt_to_char_mask, 0, MCTX_PURE},
    {"STROF", "CHAR", 2, &A_TC, dt_to_char_mask, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 2, &A_TC, dt_to_char_mask, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_T, dt_to_char, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_T, dt_to_char, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_T, dt_to_char, 0, MCTX_PURE},
    {"TO_DATE", "DATETIME", 2, &A_CC, to_date_mask, 0, MCTX_TO_DATE},
    {"TO_DATE", "DATETIME", 1, &A_C, to_date_session, 0, MCTX_TO_DATE},
    TEMPORAL_BETWEENS(A_TTT, TK_DATETIME),
};
const int datetime_mthd_count = sizeof datetime_mthds / sizeof datetime_mthds[0];

Aggre datetime_aggrs[] = {TEMPORAL_MIN_MAX("DATETIME", TK_DATETIME)};
const int datetime_aggr_count = sizeof datetime_aggrs / sizeof datetime_aggrs[0];
