// The DATE type: a signed 32-bit day number (day 0 is 1970-01-01), its wire
// forms, conversions, date arithmetic with numbers and intervals, field and
// calendar functions and MIN/MAX. Arithmetic producing a DATETIME checks the
// calendar arithmetic range (73); month arithmetic checks the year (380 for
// the interval operators, 73 for ADD_MONTHS, whose result must still fit a
// day number).
#include <cmath>

#include "server/dbc.h"
#include "server/error.h"
#include "types/calendar.h"
#include "types/interval.h"
#include "types/temporal.h"
#include "types/temporal_cmp.h"
#include "types/temporal_impl.h"
#include "types/time_mask.h"
#include "server/err_no.h"
#include "types/wire.h"

using tmp::arg;

namespace {

// Reads the 32-bit day number of argument i without looking for NULL, so callers run any_absent
// first.
int32_t day_of(QVVar* args, int i) { return arg(args, i)->data.i4; }

// Breaks a day number into calendar fields. The struct is zeroed before date2tm fills it, so a
// field that date2tm leaves alone reads as zero, not as stack garbage.
tagDateTime split(int32_t day) {
  tagDateTime tm{};
  date2tm(day, &tm);
  return tm;
}

// A day's midnight in microseconds; 73 for a day number (from BINARY bytes)
// whose microseconds leave 64 bits.
int64_t midnight(int64_t day) {
  // The product needs a checked multiply: a day is 86 400 000 000 microseconds, so 64 bits hold
  // only about 106 million days either way, far fewer than a 32-bit day number can name.
  int64_t us;
  if (__builtin_mul_overflow(day, USECS_PER_DAY, &us)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return us;
}

// Takes the day as 64 bits so that callers can add to a day number without wrapping; the range is
// tested here, before the value is narrowed to the 32-bit cell. Outside it raises 73.
void put_day(QVVar* result, int64_t day) {
  if (day < INT32_MIN || day > INT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int32_t>(result, static_cast<int32_t>(day));
}

// Stores a DATETIME result. The calendar check comes before the write, so a refused value never
// reaches the result cell.
void put_dt(QVVar* result, int64_t usec) {
  tmp::check_calendar_usec(usec);
  var_set<int64_t>(result, usec);
}

// Month arithmetic of the interval operators: 73 beyond +-1 200 000 months,
// 380 for a year beyond +-99 999.
void add_interval_months(QVVar* args, QVVar* result, int sign) {
  if (tmp::any_absent(args, 2, result)) return;
  // Widened before the sign is applied: negating the smallest 32-bit count would overflow in 32
  // bits.
  int64_t n = static_cast<int64_t>(arg(args, 1)->data.i4) * sign;
  // The count is bounded before the calendar step, so an absurd interval gives 73 and only a
  // plausible one that lands on a bad year gives 380.
  if (n > YM_BOUND_MONTHS || n < -YM_BOUND_MONTHS) qv_raise(ERR_ERROR, err::DATA_LEN);
  tagDateTime tm = split(day_of(args, 0));
  tmp::add_months(tm, n);
  if (!tmp::year_in_range(tm)) qv_raise(ERR_ERROR, err::VALUE_RANGE);
  put_day(result, tm2date(&tm));
}

// Left minus right in microseconds. The day numbers are subtracted in 64 bits, so only the scaling
// in midnight can fail. 2024-03-01 minus 2024-02-28 is 2 days, stored as 172 800 000 000.
void date_minus_date(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  var_set<int64_t>(result, midnight(static_cast<int64_t>(day_of(args, 0)) - day_of(args, 1)));
}
// Counts the DATE as its midnight and keeps the sign: 1970-01-02 minus 1970-01-01 18:00 gives 6
// hours, 21 600 000 000 microseconds.
void date_minus_dt(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t l = midnight(day_of(args, 0));
  int64_t r = arg(args, 1)->data.i8;
  int64_t d;
  if (__builtin_sub_overflow(l, r, &d)) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<int64_t>(result, d);
}
// Adds or subtracts a number of days that may have a fraction, which is why the result is a
// DATETIME and not a DATE. Sign is 1 for the + operator and -1 for the - operator.
template <int Sign>
void date_double(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  int64_t us = tmp::days_to_usec(arg(args, 1)->data.r8);
  put_dt(result, tmp::add_usec(midnight(day_of(args, 0)), Sign * us));
}
// A TIME cell holds milliseconds of the day, hence the factor 1000. The cast comes first because
// noon, 43 200 000, times 1000 no longer fits 32 bits.
void date_plus_time(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  put_dt(result, tmp::add_usec(midnight(day_of(args, 0)), static_cast<int64_t>(arg(args, 1)->data.i4) * 1000));
}
// DATE +- a day-time interval: left's midnight +- the interval as a DATETIME.
template <int Sign, int64_t Unit>
void date_interval(QVVar* args, QVVar* result) {
  // Unit is the number of microseconds in one count of the interval. Unit 1 marks the
  // day-to-second form, kept in the 64-bit field; the coarser forms are read from the 32-bit
  // field.
  if (tmp::any_absent(args, 2, result)) return;
  const QVVar* iv = arg(args, 1);
  int64_t n = Unit == 1 ? iv->data.i8 : static_cast<int64_t>(iv->data.i4);
  // The bound is tested in whole days before n is multiplied by Unit. With hours USECS_PER_DAY /
  // Unit is 24, so 49 hours count as 2 days; the division drops the rest, so a part of a day
  // beyond the bound still passes.
  if (n / (USECS_PER_DAY / Unit) > DS_BOUND_DAYS || n / (USECS_PER_DAY / Unit) < -DS_BOUND_DAYS)
    qv_raise(ERR_ERROR, err::DATA_LEN);
  put_dt(result, tmp::add_usec(midnight(day_of(args, 0)), Sign * n * Unit));
}
void date_plus_ym(QVVar* args, QVVar* result) { add_interval_months(args, result, 1); }
void date_minus_ym(QVVar* args, QVVar* result) { add_interval_months(args, result, -1); }

// ---- methods
template <int Field>
void date_field(QVVar* args, QVVar* result) {
  // Field 0 picks the year, 1 the month and any other value the day; the method table uses 0, 1
  // and 2.
  if (tmp::any_absent(args, 1, result)) return;
  tagDateTime tm = split(day_of(args, 0));
  var_set<int32_t>(result, Field == 0 ? tm.year : Field == 1 ? tm.month : tm.day);
}
// Milliseconds from 1970-01-01 to the day's midnight: day 1 gives 86 400 000. The cast keeps the
// product in 64 bits, where every 32-bit day number fits.
void date_unix_timestamp(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<int64_t>(result, static_cast<int64_t>(day_of(args, 0)) * 86400000);
}
void date_add_months(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tagDateTime tm = split(day_of(args, 0));
  tmp::add_months(tm, arg(args, 1)->data.i4);
  // The result must stay a day number that can be split again.
  if (!tmp::year_in_range(tm)) qv_raise(ERR_ERROR, err::DATA_LEN);
  put_day(result, tm2date(&tm));
}
// Second argument minus the first, so the result is positive when the second is later. Days of the
// month are ignored: from 2024-01-31 to 2024-02-01 is 1.
void date_months_between(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tagDateTime a = split(day_of(args, 0)), b = split(day_of(args, 1));
  var_set<int32_t>(result, (b.year * 12 + b.month) - (a.year * 12 + a.month));
}
// Keeps year and month and sets the day to the month's length, which depends on the year:
// 2024-02-10 gives 2024-02-29.
void date_last_day(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  tagDateTime tm = split(day_of(args, 0));
  tm.day = month_len(tm.year, tm.month);
  put_day(result, tm2date(&tm));
}
// Shared by both NEXT_DAY forms, which first turn a number or a name into a weekday in the
// numbering of tm.wday. A weekday outside 0..6 gives an absent result, not an error. The sum is
// made in 64 bits so that put_day can refuse a day beyond the type.
void next_day(QVVar* args, QVVar* result, int target) {
  if (target < 0 || target > 6) {
    var_set_absent(result);
    return;
  }
  int32_t d = day_of(args, 0);
  tagDateTime tm = split(d);
  put_day(result, static_cast<int64_t>(d) + tmp::days_to_weekday(tm.wday, target));
}
void date_next_day_i(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day(args, result, tmp::weekday_of_number(arg(args, 1)->data.i4));
}
void date_next_day_s(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  next_day(args, result, tmp::weekday_of_name(arg(args, 1)));
}
// TRUNC and ROUND without a unit: a DATE has no time of day to drop, so the day is returned
// unchanged.
void date_itself(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  var_set<int32_t>(result, day_of(args, 0));
}
// Only the first byte selects the unit. The copied text stays in the caller's buffer, which must
// hold 64 bytes, because the error for an unknown unit quotes it whole.
char unit_byte(const QVVar* unit, char* text) {
  tmp::cell_text(unit, text, 63);
  return text[0];
}
void date_trunc_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[64];
  char u = unit_byte(arg(args, 1), text);
  int32_t d = day_of(args, 0);
  switch (u) {
    case 'Y': case 'y': {
      tagDateTime tm = split(d);
      tm.month = 1;
      tm.day = 1;
      put_day(result, tm2date(&tm));
      return;
    }
    case 'M': {
      tagDateTime tm = split(d);
      tm.day = 1;
      put_day(result, tm2date(&tm));
      return;
    }
    // Units below a day have nothing to cut from a DATE, so they give the same day as D does.
    case 'D': case 'H': case 'S': case 'd': case 'h': case 'm': case 's':
      var_set<int32_t>(result, d);
      return;
    default:
      qv_raise(ERR_ERROR, err::BAD_FORMAT, text);
  }
}
// Rounds to a day, month or year by the first letter of the unit. Hour and second units, which
// TRUNC takes, raise BAD_FORMAT here.
void date_round_unit(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[64];
  char u = unit_byte(arg(args, 1), text);
  int32_t d = day_of(args, 0);
  switch (u) {
    case 'D': case 'd':
      var_set<int32_t>(result, d);
      return;
    case 'M': case 'm': {
      tagDateTime tm = split(d);
      // The 16th is the first day that rounds up: 2024-01-15 gives 2024-01-01 and 2024-01-16 gives
      // 2024-02-01. add_months carries December into the next year, and the day is set to 1
      // afterwards, so its value during the step does not matter.
      if (tm.day > 15) tmp::add_months(tm, 1);
      tm.day = 1;
      put_day(result, tm2date(&tm));
      return;
    }
    case 'Y': case 'y': {
      tagDateTime tm = split(d);
      // July is the first month that rounds up: 2024-06-30 gives 2024-01-01 and 2024-07-01 gives
      // 2025-01-01.
      if (tm.month > 6) ++tm.year;
      tm.month = 1;
      tm.day = 1;
      put_day(result, tm2date(&tm));
      return;
    }
    default:
      qv_raise(ERR_ERROR, err::BAD_FORMAT, text);
  }
}
void date_to_char_mask(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  tmp::print_by_mask(result, split(day_of(args, 0)), arg(args, 1), TM_DATE);
}
void date_to_char(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 1, result)) return;
  // No mask is given here, so the choice of format is left to print_by_mask.
  tmp::print_by_mask(result, split(day_of(args, 0)), nullptr, TM_DATE);
}
// Parses text by the mask in the second argument, where the plain CHAR conversion uses the
// session's format. Both buffers have one byte more than the copy limit.
void to_xdate(QVVar* args, QVVar* result) {
  if (tmp::any_absent(args, 2, result)) return;
  char text[TFMT_MASK_MAX + 1], mask[TFMT_MASK_MAX + 1];
  tmp::cell_text(arg(args, 0), text, TFMT_MASK_MAX);
  tmp::cell_text(arg(args, 1), mask, TFMT_MASK_MAX);
  var_set<int32_t>(result, str2date(text, mask, 6));
}

// Argument lists are linked from the first argument to the last and share their tails: A_DI is
// DATE then INTEGER, A_DDD runs through A_DD to A_D. A node must be declared after the one it
// points to.
const MethodArg A_D{"DATE", nullptr};
const MethodArg A_DD{"DATE", &A_D};
const MethodArg A_DDD{"DATE", &A_DD};
const MethodArg A_I{"INTEGER", nullptr};
const MethodArg A_DI{"DATE", &A_I};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_DC{"DATE", &A_C};
const MethodArg A_CC{"CHAR", &A_C};

// Microseconds in one hour and one minute, passed as the Unit of date_interval, so they must be
// compile-time constants.
constexpr int64_t US_HOUR = 3600000000LL, US_MIN = 60000000;

}  // namespace

TType* make_type_date() { return make_builtin_type(TYPE_DATE, "DATE", 4, date_cmp, date_output); }

// Sends a DATE to the client: as text when the connection asks for it, otherwise as the bare
// 4-byte day number.
void date_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  if (conn->text_flag) {
    char buf[32];
    int n = tm2str(split(v->data.i4), buf, sizeof buf, "yyyy-mm-dd", TM_DATE);
    send_var_bytes(conn, buf, static_cast<uint32_t>(n));
    return;
  }
  uint8_t be[4];
  // The unsigned cast keeps the bit pattern of days before 1970: day -1 goes out as four 0xFF
  // bytes.
  tmp::put_be(be, static_cast<uint32_t>(v->data.i4), 4);
  send_var_bytes(conn, be, 4);
}

void str_to_date(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  static const char* const words[] = {"DATE"};
  char buf[40];
  // The returned text may lie inside buf, so buf has to live until str2date has read it. It has
  // one byte more than the limit of 39.
  const char* text = tmp::literal_text(s, 39, words, 1, buf);
  var_set<int32_t>(dst, str2date(text, session_time_fmt(), 6));
}

// A DATE becomes its midnight. Only the 64-bit overflow is checked, not the calendar range that
// results of arithmetic must meet.
void date_to_dt(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  var_set<int64_t>(dst, midnight(s->data.i4));
}

void dt_to_date(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // Floor division keeps moments before 1970 on their own day: -1 microsecond gives day -1,
  // 1969-12-31, where plain division would give day 0.
  put_day(dst, floor_div(s->data.i8, USECS_PER_DAY));
}

void bin_to_date(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // Exactly four bytes are taken, and as they stand: any bit pattern becomes a day number. This is
  // why midnight must be ready for days far outside the calendar.
  if (var_len(s) != 4) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_set<int32_t>(dst, tmp::get<int32_t>(s));
}

// The comparison rows get the table and the index 0, so they belong at its head. Each interval row
// must name the Unit its right type is counted in. Results are DATETIME where a time of day can
// arise; year-to-month intervals stay DATE.
Operator date_ops[] = {
    TEMPORAL_CMP_OPS(date_ops, 0, "DATE", TK_DATE),
    {"-", "DATE", "DATE", "INTERVAL DAY TO SECOND", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_minus_date, 0},
    {"-", "DATE", "DATETIME", "INTERVAL DAY TO SECOND", nullptr, nullptr, nullptr, nullptr,
     nullptr, date_minus_dt, 0},
    {"+", "DATE", "DOUBLE", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_double<1>, 0},
    {"-", "DATE", "DOUBLE", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_double<-1>, 0},
    {"+", "DATE", "TIME", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr, date_plus_time,
     0},
    {"+", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", nullptr, nullptr, nullptr, nullptr,
     nullptr, date_interval<1, 1>, 0},
    {"-", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", nullptr, nullptr, nullptr, nullptr,
     nullptr, date_interval<-1, 1>, 0},
    {"+", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", nullptr, nullptr, nullptr, nullptr,
     nullptr, date_interval<1, US_MIN>, 0},
    {"-", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", nullptr, nullptr, nullptr, nullptr,
     nullptr, date_interval<-1, US_MIN>, 0},
    {"+", "DATE", "INTERVAL DAY TO HOUR", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_interval<1, US_HOUR>, 0},
    {"-", "DATE", "INTERVAL DAY TO HOUR", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_interval<-1, US_HOUR>, 0},
    {"+", "DATE", "INTERVAL HOUR", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_interval<1, US_HOUR>, 0},
    {"-", "DATE", "INTERVAL HOUR", "DATETIME", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_interval<-1, US_HOUR>, 0},
    {"+", "DATE", "INTERVAL YEAR TO MONTH", "DATE", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_plus_ym, 0},
    {"-", "DATE", "INTERVAL YEAR TO MONTH", "DATE", nullptr, nullptr, nullptr, nullptr, nullptr,
     date_minus_ym, 0},
};
const int date_op_count = sizeof date_ops / sizeof date_ops[0];

// A name may appear several times with different argument lists, as NEXT_DAY does with INTEGER and
// CHAR. The count in each row must equal the length of its argument chain.
Method date_mthds[] = {
    {"GETYEAR", "INTEGER", 1, &A_D, date_field<0>, 0, MCTX_PURE},
    {"EXTRACT_YEAR", "INTEGER", 1, &A_D, date_field<0>, 0, MCTX_PURE},
    {"GETMONTH", "INTEGER", 1, &A_D, date_field<1>, 0, MCTX_PURE},
    {"EXTRACT_MONTH", "INTEGER", 1, &A_D, date_field<1>, 0, MCTX_PURE},
    {"GETDAY", "INTEGER", 1, &A_D, date_field<2>, 0, MCTX_PURE},
    {"EXTRACT_DAY", "INTEGER", 1, &A_D, date_field<2>, 0, MCTX_PURE},
    {"UNIX_TIMESTAMP", "BIGINT", 1, &A_D, date_unix_timestamp, 0, MCTX_PURE},
    {"ADD_MONTHS", "DATE", 2, &A_DI, date_add_months, 0, MCTX_PURE},
    {"MONTHS_BETWEEN", "INTEGER", 2, &A_DD, date_months_between, 0, MCTX_PURE},
    {"LAST_DAY", "DATE", 1, &A_D, date_last_day, 0, MCTX_PURE},
    {"NEXT_DAY", "DATE", 2, &A_DI, date_next_day_i, 0, MCTX_PURE},
    {"NEXT_DAY", "DATE", 2, &A_DC, date_next_day_s, 0, MCTX_PURE},
    {"TRUNC", "DATE", 1, &A_D, date_itself, 0, MCTX_PURE},
    {"ROUND", "DATE", 1, &A_D, date_itself, 0, MCTX_PURE},
    {"TRUNC", "DATE", 2, &A_DC, date_trunc_unit, 0, MCTX_PURE},
    {"ROUND", "DATE", 2, &A_DC, date_round_unit, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_DC, date_to_char_mask, 0, MCTX_PURE},
    {"STROF", "CHAR", 2, &A_DC, date_to_char_mask, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 2, &A_DC, date_to_char_mask, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_D, date_to_char, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_D, date_to_char, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_D, date_to_char, 0, MCTX_PURE},
    {"TO_XDATE", "DATE", 2, &A_CC, to_xdate, 0, MCTX_PURE},
    TEMPORAL_BETWEENS(A_DDD, TK_DATE),
};
const int date_mthd_count = sizeof date_mthds / sizeof date_mthds[0];

Aggre date_aggrs[] = {TEMPORAL_MIN_MAX("DATE", TK_DATE)};
const int date_aggr_count = sizeof date_aggrs / sizeof date_aggrs[0];
