// The five temporal point types: DATE (day number), TIME (milliseconds of
// the day), TIME WITH TIME ZONE (milliseconds at UTC + 16-bit offset),
// DATETIME (microseconds since 1970 on a clock without zone) and DATETIME
// WITH TIME ZONE (UTC microseconds + offset, 10 bytes out of line). Each file
// holds its descriptor, wire output, conversions into the type and its entry
// tables in their fixed order (positions travel between nodes: entries are
// only ever appended). Routines raise at level 3: 608 bad text or a value
// that cannot be split, 73 arithmetic outside the calendar range, 380 a
// result year beyond +-99 999 in month arithmetic, 387 a bad unit or mask,
// 71 a BINARY of the wrong length.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct DBC;

TType* make_type_date();
TType* make_type_time();
TType* make_type_timez();
TType* make_type_datetime();
TType* make_type_datetimez();

void date_output(QVVar* value, DBC* conn);
void time_output(QVVar* value, DBC* conn);
void timez_output(QVVar* value, DBC* conn);
void datetime_output(QVVar* value, DBC* conn);
void datetimez_output(QVVar* value, DBC* conn);

// Conversions into the temporal types.
void str_to_date(QVVar* src, int param, QVVar* dst);
void date_to_dt(QVVar* src, int param, QVVar* dst);
void dt_to_date(QVVar* src, int param, QVVar* dst);
void bin_to_date(QVVar* src, int param, QVVar* dst);
void str_to_time(QVVar* src, int param, QVVar* dst);
void str_to_timez(QVVar* src, int param, QVVar* dst);
void dt_to_time(QVVar* src, int param, QVVar* dst);
void str_to_dt(QVVar* src, int param, QVVar* dst);
void bin_to_dt(QVVar* src, int param, QVVar* dst);
void str_to_dtz(QVVar* src, int param, QVVar* dst);
void bin_to_dtz(QVVar* src, int param, QVVar* dst);

// Text forms. time2str and timez2s write at most 32 bytes, dtz2s at most
// tm2str_bound(mask) + 6.
int time2str(int32_t ms, char* out);
int timez2s(const void* value, char* out);
int dtz2s(const void* value, char* out, size_t out_size, const char* mask);
// Reads a TIME text: milliseconds; 608 when it does not fit.
int32_t str2time(const char* text, int frac_digits);
// Reads a TIME WITH TIME ZONE text: local milliseconds, and the offset when
// one is given (has_tz). 608 when it does not fit.
int32_t str2timez(const char* text, int frac_digits, int16_t* offset, bool* has_tz);

extern Operator date_ops[];
extern const int date_op_count;
extern Method date_mthds[];
extern const int date_mthd_count;
extern Aggre date_aggrs[];
extern const int date_aggr_count;

extern Operator time_ops[];
extern const int time_op_count;
extern Method time_mthds[];
extern const int time_mthd_count;
extern Aggre time_aggrs[];
extern const int time_aggr_count;

extern Operator timez_ops[];
extern const int timez_op_count;
extern Method timez_mthds[];
extern const int timez_mthd_count;
extern Aggre timez_aggrs[];
extern const int timez_aggr_count;

extern Operator datetime_ops[];
extern const int datetime_op_count;
extern Method datetime_mthds[];
extern const int datetime_mthd_count;
extern Aggre datetime_aggrs[];
extern const int datetime_aggr_count;

extern Operator datetimez_ops[];
extern const int datetimez_op_count;
extern Method datetimez_mthds[];
extern const int datetimez_mthd_count;
extern Aggre datetimez_aggrs[];
extern const int datetimez_aggr_count;
