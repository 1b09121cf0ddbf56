// DATE, TIME, TIME WITH TIME ZONE, DATETIME and DATETIME WITH TIME ZONE
// through their entry tables and conversions: wire forms through a capturing
// connection, text input and its quoted forms, arithmetic and its range
// checks, units of TRUNC and ROUND, zone handling, and values made from
// random BINARY bytes (which must raise, never read out of range).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "server/config.h"
#include "tests/support/cells.h"
#include "types/calendar.h"
#include "types/char_type.h"
#include "types/temporal.h"
#include "types/time_mask.h"

namespace {

using cells::raised;

// Microseconds, the unit of DATETIME and of day-to-second intervals. TIME values are in
// milliseconds, hence the separate 3600000 factors below.
constexpr int64_t SEC = 1000000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;

// Lets expected values be written as dates. The literal 19737 for 2024-01-15 in the first test
// ties this helper to a fixed day number.
int32_t day(const char* text) { return str2date(text, "YYYY-MM-DD", 6); }
int64_t dt(const char* text) { return str2dt(text, "YYYY-MM-DD HH24:MI:SS", 6); }
// A plain C string ends at its first zero byte, so binary input must go to cells::text as a
// std::string with a length.
QVVar text(const char* s) { return cells::text(s); }
int64_t dtz_stored(const QVVar& c) { return cells::get<int64_t>(c); }
int16_t offset_at(const QVVar& c, int at) {
  int16_t o;
  memcpy(&o, static_cast<const uint8_t*>(var_bytes(&c)) + at, 2);
  return o;
}

// The entry of a table by symbol or name, the right operand's type or the
// argument count (and second argument type) telling overloads apart.
OpFn op_in(const Operator* ops, int n, const char* sym, const char* right) {
  // The first match wins. Entries that differ only in their result type can't be told apart here
  // and need their own search. A miss records a failure and returns null.
  for (int i = 0; i < n; ++i)
    if (std::string(ops[i].name) == sym && std::string(ops[i].right_name) == right) return ops[i].fn;
  ADD_FAILURE() << "no operator " << sym << " " << right;
  return nullptr;
}
OpFn fn_in(const Method* ms, int n, const char* name, int argc, const char* second = nullptr) {
  // argc is compared before args->next is followed, so a second type may only be asked for with at
  // least two arguments.
  for (int i = 0; i < n; ++i)
    if (std::string(ms[i].name) == name && ms[i].argc == argc &&
        (!second || std::string(ms[i].args->next->type_name) == second))
      return ms[i].fn;
  ADD_FAILURE() << "no method " << name << "/" << argc;
  return nullptr;
}

// The type name is pasted into the table names, so OP(date, ...) searches date_ops up to
// date_op_count.
#define OP(T, ...) op_in(T##_ops, T##_op_count, __VA_ARGS__)
#define FN(T, ...) fn_in(T##_mthds, T##_mthd_count, __VA_ARGS__)

QVVar call(OpFn f, std::initializer_list<QVVar> in) {
  // Room for four arguments, the most that a caller here passes (OVERLAPS). A longer list would
  // write past the array.
  QVVar args[4];
  int i = 0;
  for (const QVVar& a : in) args[i++] = a;
  QVVar r{};
  f(args, &r);
  return r;
}
// Gives 0 when nothing was raised, and drops the result.
int err(OpFn f, std::initializer_list<QVVar> in) {
  return raised([&] { call(f, in); });
}

std::string sent(OutputFn out, QVVar v, bool text_mode) {
  cells::Wire w(text_mode);
  out(&v, w.conn());
  return w.sent();
}

TEST(DateType, WireTextAndConversions) {
  QVVar d = cells::of<int32_t>(day("2024-01-15"));
  // Text mode sends a four-byte length, high byte first, and then the characters. The prefix is
  // built with an explicit size because it contains zero bytes.
  EXPECT_EQ(sent(date_output, d, true), std::string("\0\0\0\x0a", 4) + "2024-01-15");
  // 0x4D19 is 19737, sent high byte first.
  EXPECT_EQ(sent(date_output, d, false), std::string("\0\0\0\x04\0\0\x4d\x19", 8));
  EXPECT_EQ(sent(date_output, cells::absent(), true), std::string(4, '\0'));
  // Day 2932897 is the day after 9999-12-31, so printing it must raise.
  EXPECT_EQ(raised([] { sent(date_output, cells::of<int32_t>(2932897), true); }), 608);
  struct {
    const char* text;
    int32_t want;
    int err;
  } texts[] = {{"2024-01-15", 19737, 0},       {"  date '2024-01-15'  ", 19737, 0},
               {"DATE 2024-01-15", 0, 608},    {"DATE '2024-01-15' x", 0, 608},
               {"2024-01-15 10:20:30", 19737, 0}, {"2024-13-01", 0, 608}};
  for (const auto& t : texts) {
    QVVar src = text(t.text), r{};
    ASSERT_EQ(raised([&] { str_to_date(&src, -1, &r); }), t.err) << t.text;
    if (!t.err) {
      EXPECT_EQ(r.data.i4, t.want) << t.text;
    }
  }
  // BINARY input has the host's byte order, here low byte first, the reverse of the wire form
  // above. Any length other than four raises 71.
  QVVar three = text("abc"), four = cells::text(std::string("\x19\x4d\0\0", 4)), r{};
  EXPECT_EQ(raised([&] { bin_to_date(&three, -1, &r); }), 71);
  bin_to_date(&four, -1, &r);
  EXPECT_EQ(r.data.i4, 19737);
  // One microsecond before 1970 belongs to day -1. Division that truncates toward zero would give
  // day 0.
  QVVar before = cells::of<int64_t>(-1);
  dt_to_date(&before, -1, &r);
  EXPECT_EQ(r.data.i4, -1);
}

TEST(DateType, Arithmetic) {
  auto D = [](const char* t) { return cells::of<int32_t>(day(t)); };
  EXPECT_EQ(call(OP(date, "-", "DATE"), {D("2024-03-01"), D("2024-02-01")}).data.i8, 29 * DAY);
  // The day is clipped to the length of the target month, and always from the original date:
  // January 31 plus two months is March 31, not the 29th left over from February.
  struct {
    const char* date;
    int32_t months;
    const char* want;
  } ym[] = {{"2000-01-31", 1, "2000-02-29"}, {"2000-01-31", 2, "2000-03-31"},
            {"2024-02-29", 12, "2025-02-28"}, {"2024-01-15", -1, "2023-12-15"}};
  for (const auto& c : ym)
    EXPECT_EQ(call(OP(date, "+", "INTERVAL YEAR TO MONTH"), {D(c.date), cells::of<int32_t>(c.months)}).data.i4,
              day(c.want)) << c.date << " + " << c.months;
  // Two separate checks: a count above 1200000 months raises 73 before any date is computed, while
  // an allowed count that leads past the calendar raises 380.
  EXPECT_EQ(err(OP(date, "+", "INTERVAL YEAR TO MONTH"), {D("2024-01-15"), cells::of<int32_t>(1200001)}), 73);
  EXPECT_EQ(err(OP(date, "+", "INTERVAL YEAR TO MONTH"), {D("9999-01-01"), cells::of<int32_t>(1200000)}), 380);
  OpFn add_months = FN(date, "ADD_MONTHS", 2);
  EXPECT_EQ(call(add_months, {D("2024-01-15"), cells::of<int32_t>(-13)}).data.i4, day("2022-12-15"));
  EXPECT_EQ(call(add_months, {D("2024-03-31"), cells::of<int32_t>(-1)}).data.i4, day("2024-02-29"));
  EXPECT_EQ(err(add_months, {D("2024-01-15"), cells::of<int32_t>(INT32_MAX)}), 73);
  EXPECT_EQ(call(OP(date, "+", "DOUBLE"), {D("2024-01-15"), cells::of<double>(1.5)}).data.i8,
            dt("2024-01-16 12:00:00"));
  // DATE +- DAY TO SECOND is the DATETIME of left's midnight +- the interval.
  EXPECT_EQ(call(OP(date, "+", "INTERVAL DAY TO SECOND"), {D("2024-01-15"), cells::of<int64_t>(DAY + HOUR + 1)}).data.i8,
            dt("2024-01-16 01:00:00") + 1);
  EXPECT_EQ(call(OP(date, "-", "INTERVAL DAY TO SECOND"), {D("2024-01-15"), cells::of<int64_t>(HOUR)}).data.i8,
            dt("2024-01-14 23:00:00"));
  EXPECT_EQ(err(OP(date, "+", "INTERVAL DAY TO SECOND"), {D("2024-01-15"), cells::of<int64_t>(36500001 * DAY)}), 73);
  // The TIME operand is in milliseconds and has to be scaled: 1500 becomes 1500000 microseconds.
  EXPECT_EQ(call(OP(date, "+", "TIME"), {D("1970-01-02"), cells::of<int32_t>(1500)}).data.i8, DAY + 1500000);
  QVVar null = call(OP(date, "-", "DATE"), {D("2024-01-15"), cells::absent()});
  EXPECT_FALSE(var_present(&null));
  // Counts calendar months and ignores the days, so January 31 to March 1 is 2, positive when the
  // second date is later.
  EXPECT_EQ(call(FN(date, "MONTHS_BETWEEN", 2), {D("2024-01-31"), D("2024-03-01")}).data.i4, 2);
  EXPECT_EQ(call(FN(date, "LAST_DAY", 1), {D("2024-02-10")}).data.i4, day("2024-02-29"));
  EXPECT_EQ(call(FN(date, "UNIX_TIMESTAMP", 1), {D("1970-01-02")}).data.i8, 86400000);
}

TEST(DateType, WeekdaysUnitsAndMasks) {
  auto D = [](const char* t) { return cells::of<int32_t>(day(t)); };
  // 2024-01-15 is a Monday and Sunday is weekday 1. Asking for 2 therefore gives the 22nd, since
  // the result is strictly later than the date. An impossible number or name gives NULL instead of
  // an error.
  OpFn next_i = FN(date, "NEXT_DAY", 2, "INTEGER"), next_s = FN(date, "NEXT_DAY", 2, "CHAR");
  EXPECT_EQ(call(next_i, {D("2024-01-15"), cells::of<int32_t>(2)}).data.i4, day("2024-01-22"));
  EXPECT_EQ(call(next_s, {D("2024-01-15"), text("tues.")}).data.i4, day("2024-01-16"));
  EXPECT_EQ(call(next_s, {D("2024-01-15"), text("星期日")}).data.i4, day("2024-01-21"));
  QVVar none = call(next_i, {D("2024-01-15"), cells::of<int32_t>(8)});
  EXPECT_FALSE(var_present(&none));
  none = call(next_s, {D("2024-01-15"), text("Funday")});
  EXPECT_FALSE(var_present(&none));
  // Units are matched by exact spelling: "MONTH" truncates, while "month" is unknown and TRUNC
  // returns the date unchanged. Some units, such as "Q" here, raise 387 instead. ROUND goes up
  // from the 16th of a month and from July 1.
  struct {
    const char* fn;
    const char* date;
    const char* unit;
    const char* want;  // null: 387
  } units[] = {{"TRUNC", "2024-05-20", "MONTH", "2024-05-01"}, {"TRUNC", "2024-05-20", "month", "2024-05-20"},
               {"TRUNC", "2024-05-20", "yy", "2024-01-01"},    {"TRUNC", "2024-05-20", "Q", nullptr},
               {"ROUND", "2024-05-16", "mm", "2024-06-01"},    {"ROUND", "2024-05-15", "mm", "2024-05-01"},
               {"ROUND", "2024-07-01", "YEAR", "2025-01-01"},  {"ROUND", "2024-05-16", "HH", nullptr}};
  for (const auto& u : units) {
    OpFn f = FN(date, u.fn, 2);
    if (!u.want) {
      EXPECT_EQ(err(f, {D(u.date), text(u.unit)}), 387) << u.fn << " " << u.unit;
      continue;
    }
    EXPECT_EQ(call(f, {D(u.date), text(u.unit)}).data.i4, day(u.want)) << u.fn << " " << u.unit;
  }
  QVVar s = call(FN(date, "TO_CHAR", 2), {D("2024-01-15"), text("DD/MM/YYYY HH24 D")});
  EXPECT_EQ(cells::str(s), "15/01/2024 00 2");
  var_release(&s);
  EXPECT_EQ(err(FN(date, "TO_CHAR", 2), {D("2024-01-15"), text("DD MON")}), 387);
  // A mask of 31 J tokens prints 217 bytes into a result sized for it.
  s = call(FN(date, "TO_CHAR", 2), {D("2024-01-15"), text(std::string(40, 'J').c_str())});
  // Of the 40 tokens only 31 are printed, at seven digits each.
  EXPECT_EQ(var_len(&s), 31u * 7);
  var_release(&s);
  EXPECT_EQ(call(FN(date, "TO_XDATE", 2), {text("15/01/2024"), text("DD/MM/YYYY")}).data.i4, 19737);
  // Separators in the text must equal those in the mask.
  EXPECT_EQ(err(FN(date, "TO_XDATE", 2), {text("15-01-2024"), text("DD/MM/YYYY")}), 608);
}

TEST(TimeType, TextArithmeticAndUnits) {
  // Hours and minutes are both required, but each may have one digit: "7:5" is 25500 seconds.
  // Digits beyond milliseconds are cut off, so .1234 becomes 123.
  struct {
    const char* text;
    int32_t ms;
    int err;
  } texts[] = {{"7:5", 25500000, 0},        {"10:20", 37200000, 0},   {"10", 0, 608},
               {"24:00", 0, 608},           {"10:20:30.1234", 37230123, 0}, {" time '10:20' ", 37200000, 0},
               {"10:20 x", 0, 608},         {"10:60", 0, 608}};
  for (const auto& t : texts) {
    QVVar src = text(t.text), r{};
    ASSERT_EQ(raised([&] { str_to_time(&src, 6, &r); }), t.err) << t.text;
    if (!t.err) {
      EXPECT_EQ(r.data.i4, t.ms) << t.text;
    }
  }
  auto T = [](int32_t ms) { return cells::of<int32_t>(ms); };
  // Results wrap around the day in both directions: 23:00 plus two hours is 01:00, and one second
  // minus two is 23:59:59.
  EXPECT_EQ(call(OP(time, "+", "INTERVAL DAY TO SECOND"), {T(23 * 3600000), cells::of<int64_t>(2 * HOUR)}).data.i4, 3600000);
  EXPECT_EQ(call(OP(time, "-", "INTERVAL DAY TO SECOND"), {T(1000), cells::of<int64_t>(2 * SEC)}).data.i4, 86399000);
  EXPECT_EQ(call(OP(time, "+", "INTERVAL DAY TO SECOND"), {T(1000), cells::of<int64_t>(-2 * SEC)}).data.i4, 86399000);
  // Only the sign is checked. The point is that a huge double is reduced into a day instead of
  // overflowing an integer conversion.
  EXPECT_EQ(call(OP(time, "+", "DOUBLE"), {T(0), cells::of<double>(1e300)}).data.i4 >= 0, true);
  EXPECT_EQ(call(OP(time, "-", "TIME"), {T(36000000), T(30600000)}).data.i8, 5400 * SEC);
  // Hour and minute counts, reduced into a day like the DAY TO SECOND entries.
  EXPECT_EQ(call(OP(time, "+", "INTERVAL HOUR"), {T(23 * 3600000), cells::of<int32_t>(2)}).data.i4, 3600000);
  EXPECT_EQ(call(OP(time, "-", "INTERVAL HOUR"), {T(3600000), cells::of<int32_t>(2)}).data.i4, 23 * 3600000);
  EXPECT_EQ(call(OP(time, "+", "INTERVAL DAY TO HOUR"), {T(0), cells::of<int32_t>(49)}).data.i4, 3600000);
  EXPECT_EQ(call(OP(time, "+", "INTERVAL DAY TO MINUTE"), {T(37200000), cells::of<int32_t>(90)}).data.i4, 42600000);
  // Subtracting -1441 minutes adds one day and one minute, which leaves 60000 ms.
  EXPECT_EQ(call(OP(time, "-", "INTERVAL DAY TO MINUTE"), {T(0), cells::of<int32_t>(-1441)}).data.i4, 60000);
  // INT32_MIN hours can't be scaled in 32 bits, so the reduction has to be done in a wider type.
  EXPECT_EQ(call(OP(time, "+", "INTERVAL HOUR"), {T(0), cells::of<int32_t>(INT32_MIN)}).data.i4 >= 0, true);
  // Rounding 23:30 to the hour yields 86400000, a full day that isn't wrapped to 0. 37770000 is
  // 10:29:30, a half minute that rounds up. For an unknown unit TRUNC returns its input, while
  // ROUND raises 387.
  struct {
    const char* fn;
    int32_t ms;
    const char* unit;
    int32_t want;  // -1: 387
  } units[] = {{"ROUND", 23 * 3600000 + 30 * 60000, "HH", 86400000}, {"ROUND", 37770000, "MI", 37800000},
               {"TRUNC", 37770000, "MI", 37740000},                  {"TRUNC", 37770000, "X", 37770000},
               {"ROUND", 37770000, "X", -1},                         {"ROUND", 37770499, "s", 37770000}};
  for (const auto& u : units) {
    OpFn f = FN(time, u.fn, 2);
    if (u.want < 0) {
      EXPECT_EQ(err(f, {T(u.ms), text(u.unit)}), 387);
      continue;
    }
    EXPECT_EQ(call(f, {T(u.ms), text(u.unit)}).data.i4, u.want) << u.fn << " " << u.unit;
  }
  EXPECT_EQ(sent(time_output, T(37230000), true), std::string("\0\0\0\x08", 4) + "10:20:30");
  // With a fraction, seconds print without a leading zero and with six decimals: 14 characters,
  // the 0x0e in the prefix.
  EXPECT_EQ(sent(time_output, T(37205500), true), std::string("\0\0\0\x0e", 4) + "10:20:5.500000");
  EXPECT_EQ(sent(time_output, T(1), false), std::string("\0\0\0\x04\0\0\0\x01", 8));
  QVVar s = call(FN(time, "TO_CHAR", 1), {T(37230500)});
  EXPECT_EQ(cells::str(s), "10:20:30.5");
  // A TIME has no date, yet date tokens are accepted and print 000 and 1721061. 3723000 ms is
  // 01:02:03.
  s = call(FN(time, "TO_CHAR", 2), {T(3723000), text("DDD J HH24:MI:SS")});
  EXPECT_EQ(cells::str(s), "000 1721061 01:02:03");
  var_release(&s);
}

TEST(TimeType, ZoneValues) {
  int32_t saved = g_sys_timez;
  // The system zone is in seconds, while stored offsets are in minutes: 28800 here appears as 480
  // in the row without a zone.
  g_sys_timez = 28800;
  // Stored is local time minus offset and isn't wrapped into a day: 01:00 at +08:00 is -7 hours,
  // or -25200000. Offset zero prints as "-00:00".
  struct {
    const char* text;
    int32_t stored;
    int16_t off;
    const char* printed;
  } cases[] = {{"01:00:00+08:00", -25200000, 480, "01:00:00+08:00"},
               {"10:00:00+00:00", 36000000, 0, "10:00:00-00:00"},
               {"10:00:00 -05:30", 55800000, -330, "10:00:00-05:30"},
               {"10:00:00", 7200000, 480, "10:00:00+08:00"}};
  for (const auto& c : cases) {
    QVVar src = text(c.text), r{};
    str_to_timez(&src, 6, &r);
    EXPECT_EQ(r.data.i4, c.stored) << c.text;
    EXPECT_EQ(offset_at(r, 4), c.off) << c.text;
    EXPECT_EQ(sent(timez_output, r, true).substr(4), c.printed);
  }
  // Restored before the remaining checks, whose texts all name their own offset.
  g_sys_timez = saved;
  QVVar bad = text("10:00:00+15:00"), r{};
  EXPECT_EQ(raised([&] { str_to_timez(&bad, 6, &r); }), 608);
  QVVar one{}, nine{}, ten{};
  QVVar a = text("01:00:00+08:00"), b = text("09:00:00+08:00"), c = text("10:00:00+08:00");
  str_to_timez(&a, 6, &one);
  str_to_timez(&b, 6, &nine);
  str_to_timez(&c, 6, &ten);
  // Fields are taken in local time: the stored value is -7 hours, but the hour is 1.
  EXPECT_EQ(call(FN(timez, "GETHOUR", 1), {one}).data.i4, 1);
  EXPECT_EQ(call(OP(timez, "-", "TIME WITH TIME ZONE"), {ten, nine}).data.i8, HOUR);
  // Here the UTC value is reduced into a day: 2 + 23 = 25 hours becomes 1 hour, with the offset
  // kept.
  QVVar t = call(OP(timez, "+", "INTERVAL DAY TO SECOND"), {ten, cells::of<int64_t>(23 * HOUR)});
  EXPECT_EQ(t.data.i4, 3600000);
  EXPECT_EQ(offset_at(t, 4), 480);
  QVVar hour = call(FN(timez, "TRUNC", 2), {one, text("HH")});
  EXPECT_EQ(hour.data.i4, -25200000);
  QVVar s = call(FN(timez, "TO_CHAR", 2), {one, text("HH24:MI")});
  EXPECT_EQ(cells::str(s), "01:00+08:00");
  var_release(&s);
}

TEST(DatetimeType, WireFloorRuleAndUnits) {
  auto V = [](int64_t v) { return cells::of<int64_t>(v); };
  EXPECT_EQ(sent(datetime_output, V(dt("2024-01-15 10:20:05") + 500000), true).substr(4),
            "2024-01-15 10:20:5.500");
  // The binary form carries milliseconds: -1500 microseconds goes out as -1, that is, truncated
  // toward zero, where flooring would give -2.
  EXPECT_EQ(sent(datetime_output, V(-1500), false), std::string("\0\0\0\x08\xff\xff\xff\xff\xff\xff\xff\xff", 12));
  EXPECT_EQ(raised([&] { sent(datetime_output, V(dt("9999-12-31 00:00:00") + DAY), true); }), 608);
  const int64_t noon = dt("1969-12-31 12:00:00");
  // The instant lies before 1970, so it is negative and tests rounding downward: truncating -1 to
  // the second gives -SEC, not 0. An exact half goes down, as noon does to midnight and 10:30:00
  // does to 10:00, and one microsecond more goes up. "MI" selects the month here and "minute" the
  // minute, unlike TIME, where "MI" is the minute.
  struct {
    const char* fn;
    int argc;
    int64_t v;
    const char* unit;
    int64_t want;  // INT64_MIN: 387
  } cases[] = {
      {"TRUNC", 1, noon, nullptr, dt("1969-12-31 00:00:00")},
      {"ROUND", 1, noon, nullptr, dt("1969-12-31 00:00:00")},
      {"ROUND", 1, noon + 1, nullptr, 0},
      {"TRUNC", 2, dt("2024-05-20 10:29:30"), "MI", dt("2024-05-01 00:00:00")},
      {"TRUNC", 2, dt("2024-05-20 10:29:30"), "minute", dt("2024-05-20 10:29:00")},
      {"ROUND", 2, dt("2024-05-20 10:29:31"), "Minute", dt("2024-05-20 10:30:00")},
      {"ROUND", 2, dt("2024-05-20 10:30:00"), "hh", dt("2024-05-20 10:00:00")},
      {"ROUND", 2, dt("2024-05-16 00:00:00"), "m", dt("2024-06-01 00:00:00")},
      {"ROUND", 2, dt("2024-07-01 10:00:00"), "y", dt("2025-01-01 00:00:00")},
      {"TRUNC", 2, -1, "s", -SEC},
      {"ROUND", 2, noon, "Q", INT64_MIN},
  };
  for (const auto& c : cases) {
    OpFn f = FN(datetime, c.fn, c.argc);
    QVVar r{};
    // r is assigned inside the lambda, so it stays empty when the call raises. The null unit of
    // the one-argument rows is never turned into text.
    int e = raised([&] { r = c.argc == 1 ? call(f, {V(c.v)}) : call(f, {V(c.v), text(c.unit)}); });
    if (c.want == INT64_MIN) {
      EXPECT_EQ(e, 387);
      continue;
    }
    ASSERT_EQ(e, 0) << c.fn << " " << (c.unit ? c.unit : "");
    EXPECT_EQ(r.data.i8, c.want) << c.fn << " " << (c.unit ? c.unit : "");
  }
  EXPECT_EQ(call(FN(datetime, "GETHOUR", 1), {V(noon)}).data.i4, 12);
  EXPECT_EQ(call(FN(datetime, "GETDATE", 1), {V(noon)}).data.i4, -1);
  // Half a second before 1970 is 23:59:59.5 of the previous day, so the fields must be 59.5
  // seconds and 86399500 ms, not negative.
  EXPECT_EQ(call(FN(datetime, "GETSECOND", 1), {V(-500000)}).data.r8, 59.5);
  EXPECT_EQ(call(FN(datetime, "GETTIME", 1), {V(-500000)}).data.i4, 86399500);
  EXPECT_EQ(call(FN(datetime, "UNIX_TIMESTAMP", 1), {V(SEC)}).data.i8, 1000);
}

TEST(DatetimeType, ArithmeticAndRanges) {
  auto V = [](int64_t v) { return cells::of<int64_t>(v); };
  QVVar mar = V(dt("2024-03-01 00:00:00")), jan = V(dt("2024-01-31 23:59:59"));
  EXPECT_EQ(call(OP(datetime, "-", "DATETIME"), {mar, jan}).data.i8, dt("2024-03-01 00:00:00") - dt("2024-01-31 23:59:59"));
  OpFn months = nullptr, years = nullptr;
  // These subtractions share symbol and operand type and differ only in result type, which op_in
  // doesn't look at, so they are found by result_name.
  for (int i = 0; i < datetime_op_count; ++i) {
    if (std::string(datetime_ops[i].result_name) == "INTERVAL MONTH") months = datetime_ops[i].fn;
    if (std::string(datetime_ops[i].result_name) == "INTERVAL YEAR") years = datetime_ops[i].fn;
  }
  // Differences use the calendar fields alone: January 31 to March 1 is two months, and two dates
  // in the same year are 0 years apart.
  EXPECT_EQ(call(months, {mar, jan}).data.i4, 2);
  EXPECT_EQ(call(years, {mar, jan}).data.i4, 0);
  EXPECT_EQ(call(OP(datetime, "+", "INTERVAL YEAR TO MONTH"), {V(dt("2024-01-31 10:00:00")), cells::of<int32_t>(1)}).data.i8,
            dt("2024-02-29 10:00:00"));
  OpFn add_months = FN(datetime, "ADD_MONTHS", 2);
  EXPECT_EQ(err(add_months, {mar, cells::of<int32_t>(120001)}), 73);
  EXPECT_EQ(err(add_months, {mar, cells::of<int32_t>(120000)}), 0);
  EXPECT_EQ(err(OP(datetime, "+", "DOUBLE"), {mar, cells::of<double>(36500001)}), 73);
  // NaN compares false with everything, so a check that only asks whether the value exceeds the
  // limit would let it through.
  EXPECT_EQ(err(OP(datetime, "+", "DOUBLE"), {mar, cells::of<double>(NAN)}), 73);
  EXPECT_EQ(err(OP(datetime, "+", "INTERVAL DAY TO SECOND"), {V(CAL_MAX_USEC), cells::of<int64_t>(1)}), 73);
  // INT64_MIN has no positive counterpart, so subtracting it by negating would overflow. The range
  // check must come first.
  EXPECT_EQ(err(OP(datetime, "-", "INTERVAL DAY TO SECOND"), {V(0), cells::of<int64_t>(INT64_MIN)}), 73);
  EXPECT_EQ(err(OP(datetime, "-", "DATETIME"), {V(INT64_MAX), V(-1)}), 73);
  // Hour counts keep the time of day.
  QVVar late = V(dt("2024-02-28 23:30:00"));
  EXPECT_EQ(call(OP(datetime, "+", "INTERVAL HOUR"), {late, cells::of<int32_t>(1)}).data.i8, dt("2024-02-29 00:30:00"));
  EXPECT_EQ(call(OP(datetime, "-", "INTERVAL HOUR"), {late, cells::of<int32_t>(24)}).data.i8, dt("2024-02-27 23:30:00"));
  EXPECT_EQ(call(OP(datetime, "+", "INTERVAL DAY TO HOUR"), {late, cells::of<int32_t>(26)}).data.i8,
            dt("2024-03-01 01:30:00"));
  EXPECT_EQ(err(OP(datetime, "+", "INTERVAL HOUR"), {V(CAL_MAX_USEC), cells::of<int32_t>(1)}), 73);
  OpFn overlaps = FN(datetime, "OVERLAPS", 4, "DATETIME");
  // Periods that merely touch count as overlapping; a gap of one microsecond does not.
  EXPECT_EQ(cells::boolean(call(overlaps, {V(10 * HOUR), V(11 * HOUR), V(11 * HOUR), V(12 * HOUR)})), 1);
  EXPECT_EQ(cells::boolean(call(overlaps, {V(10 * HOUR), V(11 * HOUR), V(11 * HOUR + 1), V(12 * HOUR)})), 0);
  QVVar null = call(overlaps, {V(0), cells::absent(), V(0), V(0)});
  EXPECT_FALSE(var_present(&null));
  QVVar src = text("timestamp '2024-01-15 10:20:30.25'"), r{};
  str_to_dt(&src, 6, &r);
  EXPECT_EQ(r.data.i8, dt("2024-01-15 10:20:30") + 250000);
  src = text("DATETIME '2024-01-15' ,");
  EXPECT_EQ(raised([&] { str_to_dt(&src, 6, &r); }), 608);
  QVVar seven = text("1234567");
  EXPECT_EQ(raised([&] { bin_to_dt(&seven, -1, &r); }), 71);
  EXPECT_EQ(call(FN(datetime, "TO_DATE", 2), {text("15/01/2024"), text("DD/MM/YYYY")}).data.i8, dt("2024-01-15 00:00:00"));
}

TEST(DatetimeZoneType, StoredUtcLocalFields) {
  int32_t saved = g_sys_timez;
  g_sys_timez = 28800;
  // The cell returned holds ten bytes out of line and belongs to the caller, so each one is listed
  // in the release loop at the end.
  auto parse = [](const char* t) {
    QVVar src = text(t), r{};
    str_to_dtz(&src, 6, &r);
    return r;
  };
  // The text follows the DATETIME mask: a second below 10 has one digit.
  QVVar east = parse("2024-01-15 10:00:00 +08:00");
  EXPECT_EQ(dtz_stored(east), dt("2024-01-15 02:00:00"));
  EXPECT_EQ(offset_at(east, 8), 480);
  EXPECT_EQ(sent(datetimez_output, east, true).substr(4), "2024-01-15 10:00:0.000+08:00");
  QVVar utc = parse("2024-01-15 02:00:00 +00:00");
  EXPECT_EQ(sent(datetimez_output, utc, true).substr(4), "2024-01-15 02:00:0.000-00:00");
  EXPECT_EQ(cells::boolean(call(OP(datetimez, "=", "DATETIME WITH TIME ZONE"), {east, utc})), 1);
  QVVar local = parse("2024-01-15 10:00:00");
  EXPECT_EQ(offset_at(local, 8), 480);
  EXPECT_EQ(dtz_stored(local), dtz_stored(east));
  QVVar quoted = parse(" timestamp '2024-01-15 10:00:00 +08:00' ");
  EXPECT_EQ(dtz_stored(quoted), dtz_stored(east));
  std::string bin = sent(datetimez_output, east, false);
  // Four bytes of length, eight of time and two of offset. The offset goes out high byte first:
  // 0x01E0 is 480.
  EXPECT_EQ(bin.size(), 14u);
  EXPECT_EQ(bin.substr(12), std::string("\x01\xe0", 2));

  // In UTC this is still 2023-12-31 21:00, which makes it show whether a function works on local
  // or UTC fields: GETDAY answers the local 1.
  QVVar newyear = parse("2024-01-01 05:00:00 +08:00");
  EXPECT_EQ(call(FN(datetimez, "GETDAY", 1), {newyear}).data.i4, 1);
  // NEXT_DAY takes the weekday of the UTC instant (Sunday 2023-12-31).
  QVVar next = call(FN(datetimez, "NEXT_DAY", 2, "INTEGER"), {newyear, cells::of<int32_t>(1)});
  // The UTC day is already a Sunday and the result must be later, so it moves a full week. Taking
  // the local Monday would have moved six days.
  EXPECT_EQ(dtz_stored(next), dtz_stored(newyear) + 7 * DAY);
  // + INTERVAL YEAR TO MONTH on the UTC fields, ADD_MONTHS on the local ones.
  QVVar jan31 = parse("2024-01-31 10:00:00 +08:00");
  QVVar plus = call(OP(datetimez, "+", "INTERVAL YEAR TO MONTH"), {jan31, cells::of<int32_t>(1)});
  EXPECT_EQ(sent(datetimez_output, plus, true).substr(4), "2024-02-29 10:00:0.000+08:00");
  // In UTC this is January 30, 21:00. ADD_MONTHS clips the local 31st to February 29 at 05:00. The
  // interval clips the UTC 30th to February 29 at 21:00, which is March 1, 05:00 local.
  QVVar early = parse("2024-01-31 05:00:00 +08:00");
  QVVar am = call(FN(datetimez, "ADD_MONTHS", 2), {early, cells::of<int32_t>(1)});
  EXPECT_EQ(sent(datetimez_output, am, true).substr(4), "2024-02-29 05:00:0.000+08:00");
  QVVar up = call(OP(datetimez, "+", "INTERVAL YEAR TO MONTH"), {early, cells::of<int32_t>(1)});
  EXPECT_EQ(sent(datetimez_output, up, true).substr(4), "2024-03-01 05:00:0.000+08:00");
  QVVar three = parse("2024-01-15 03:00:00 +08:00");
  QVVar trunc = call(FN(datetimez, "TRUNC", 1), {three});
  // Truncation is to local midnight: January 15, 00:00 at +08:00 is 16:00 UTC on the 14th.
  EXPECT_EQ(dtz_stored(trunc), dt("2024-01-14 16:00:00"));
  QVVar s = call(FN(datetimez, "TO_CHAR", 2), {three, text("HH24:MI")});
  EXPECT_EQ(cells::str(s), "03:00+08:00");
  // The text has no zone, so the system zone set above applies.
  QVVar ts = call(FN(datetimez, "TO_TIMESTAMPZ", 2), {text("15/01/2024"), text("DD/MM/YYYY")});
  EXPECT_EQ(dtz_stored(ts), dt("2024-01-14 16:00:00"));
  EXPECT_EQ(err(OP(datetimez, "+", "INTERVAL DAY TO SECOND"), {east, cells::of<int64_t>(36500001 * DAY)}), 73);
  QVVar nine = text("123456789"), r{};
  EXPECT_EQ(raised([&] { bin_to_dtz(&nine, -1, &r); }), 71);
  for (QVVar* v : {&east, &utc, &local, &quoted, &newyear, &next, &jan31, &plus, &early, &am, &up,
                   &three, &trunc, &s, &ts, &r})
    var_release(v);
  g_sys_timez = saved;
}

// Values made from arbitrary BINARY bytes either work or raise 608 or 73;
// under the sanitizer build nothing reads outside a table or overflows.
TEST(TemporalTypes, RandomBinaryBytesRaiseInsteadOfMisbehaving) {
  // A fixed seed makes every run use the same values, so a failure can be repeated.
  std::mt19937_64 rng(7);
  OpFn date_fns[] = {FN(date, "GETYEAR", 1), FN(date, "LAST_DAY", 1),
                     FN(date, "TO_CHAR", 1)};
  OpFn dt_fns[] = {FN(datetime, "GETMONTH", 1), FN(datetime, "ROUND", 1),
                   FN(datetime, "TO_CHAR", 1), FN(datetime, "LAST_DAY", 1)};
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    // Every third value lies near a 64-bit limit, INT64_MAX for odd i and INT64_MIN for even i.
    // Pure random bits would hardly ever land there.
    if (i % 3 == 0) bits = i % 2 ? INT64_MAX - i : INT64_MIN + i;
    std::string b4(reinterpret_cast<const char*>(&bits), 4), b8(reinterpret_cast<const char*>(&bits), 8);
    std::string b10 = b8 + std::string(reinterpret_cast<const char*>(&bits), 2);
    QVVar src4 = cells::text(b4), d{};
    QVVar src8 = cells::text(b8), src10 = cells::text(b10), t{}, z{};
    // The conversions run outside raised() because they must accept any bits of the right length.
    // Range checks are expected only when the value is used.
    bin_to_date(&src4, -1, &d);
    bin_to_dt(&src8, -1, &t);
    bin_to_dtz(&src10, -1, &z);
    auto ok = [](int e) { return e == 0 || e == 608 || e == 73; };
    for (OpFn f : date_fns) EXPECT_TRUE(ok(err(f, {d})));
    for (OpFn f : dt_fns) EXPECT_TRUE(ok(err(f, {t})));
    EXPECT_TRUE(ok(raised([&] { sent(date_output, d, true); })));
    EXPECT_TRUE(ok(raised([&] { sent(datetime_output, t, true); })));
    EXPECT_TRUE(ok(raised([&] { sent(datetimez_output, z, true); })));
    EXPECT_TRUE(ok(err(FN(datetimez, "GETHOUR", 1), {z})));
    EXPECT_TRUE(ok(err(OP(date, "+", "DOUBLE"), {d, cells::of<double>(1.5)})));
    // Subtracting INT32_MIN overflows in 32 bits for any day number from 0 up, so the difference
    // has to be taken in 64 bits.
    EXPECT_TRUE(ok(err(OP(date, "-", "DATE"), {d, cells::of<int32_t>(INT32_MIN)})));
    QVVar c{};
    EXPECT_TRUE(ok(raised([&] { date_to_dt(&d, -1, &c); })));
    EXPECT_TRUE(ok(raised([&] { dt_to_str(&t, -1, &c); })));
    var_release(&c);
    // d and t keep their 4 and 8 bytes inside the cell and need no release, unlike the 10-byte z
    // and the text cells.
    for (QVVar* v : {&src4, &src8, &src10, &z}) var_release(v);
  }
}

}  // namespace
