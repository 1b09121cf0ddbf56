// Helpers shared by the temporal type files (private to types/): argument
// access, quoted literal forms, weekday names, month arithmetic, range checks
// and printing by a mask into a result sized for that mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "types/calendar.h"
#include "types/qvvar.h"

namespace tmp {

inline const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }

// True when one of the first n arguments is absent; the result is then null.
bool any_absent(QVVar* args, int n, QVVar* result);

template <class T>
inline T get(const QVVar* v) {
  T x;
  memcpy(&x, var_bytes(v), sizeof x);
  return x;
}

// At most max bytes of a present CHAR cell, NUL-terminated into buf (max + 1).
void cell_text(const QVVar* v, char* buf, size_t max);

// The text to parse of a conversion from CHAR: the first `max` bytes with
// leading spaces skipped; when they begin with one of `words` (any case),
// the part between the next two single quotes, with only spaces after them
// (else 608). buf holds max + 1 bytes.
const char* literal_text(const QVVar* v, size_t max, const char* const* words, int nwords,
                         char* buf);

// The weekday 0 (Sunday) to 6 named by the text, -1 when none.
int weekday_of_name(const QVVar* name);
// The weekday 0 (Sunday) to 6 numbered 1 to 7, -1 for any other number.
inline int weekday_of_number(int32_t n) { return n >= 1 && n <= 7 ? n - 1 : -1; }
// Days from a weekday to the next target weekday, 1 to 7.
inline int days_to_weekday(int wday, int target) {
  return wday < target ? target - wday : target + 7 - wday;
}

// Adds n months to the fields (floor by 12) and clamps the day to the new
// month's length. No range check: callers check the year.
void add_months(tagDateTime& tm, int64_t n);
bool year_in_range(const tagDateTime& tm);  // -99 999 to 99 999

// 73 outside the calendar arithmetic range.
void check_calendar_usec(int64_t usec);
// Whole microseconds of a DOUBLE number of days; 73 beyond +-36 500 000 days
// or NaN.
int64_t days_to_usec(double days);
// v down to a multiple of unit (floor rule); with round, up to the next one
// when the remainder is above half a unit. 73 when that leaves 64 bits.
int64_t floor_to_unit(int64_t v, int64_t unit, bool round);
// a + b and a - b; 73 when the 64-bit result overflows.
int64_t add_usec(int64_t a, int64_t b);

// A present CHAR of n bytes.
void put_text(QVVar* result, const char* s, size_t n);
// Prints tm by the mask cell's first 31 bytes (session format for a null
// mask cell pointer) into result, followed by suffix when not null.
void print_by_mask(QVVar* result, const tagDateTime& tm, const QVVar* mask, int kind,
                   const char* suffix = nullptr);

// "+hh:mm" for an offset above 0, else "-hh:mm" of the negated offset.
int offset_text(int16_t offset, char* out);

// A present DATETIME WITH TIME ZONE or TIME WITH TIME ZONE value.
void put_dtz(QVVar* result, int64_t stored, int16_t offset);
void put_timez(QVVar* result, int32_t stored, int16_t offset);
inline int16_t offset_at(const QVVar* v, int at) {
  int16_t o;
  memcpy(&o, static_cast<const uint8_t*>(var_bytes(v)) + at, 2);
  return o;
}

// Big-endian wire bytes.
void put_be(uint8_t* out, uint64_t v, int width);

}  // namespace tmp

// DATETIME routines that DATETIME WITH TIME ZONE applies to its local or
// stored microseconds.
namespace dtm {
tagDateTime split(int64_t usec);
// year x 12 + month of the value's fields.
int64_t months_of(int64_t usec);
// Month arithmetic of the interval operators (73 beyond +-1 200 000 months,
// 380 for a year beyond +-99 999) and of ADD_MONTHS (73 for both).
int64_t add_interval_months(int64_t usec, int64_t n);
int64_t add_months_checked(int64_t usec, int64_t n);
// usec + delta within the calendar arithmetic range, else 73.
int64_t add_checked(int64_t usec, int64_t delta);
// TRUNC and ROUND to the unit named by the cell's text (387 when unknown).
int64_t trunc_round(int64_t v, const QVVar* unit, bool round);
// The first instant strictly after usec on the target weekday, time kept.
int64_t next_day(int64_t usec, int target);
}  // namespace dtm
