// Date-time format masks ("YYYY-MM-DD HH24:MI:SS"): the tokenizer, printing a
// tagDateTime by a mask and parsing text by a mask. Keywords are matched
// without regard to case, longest first; a run of non-alphanumeric bytes is
// literal text; a letter or digit that starts no keyword ends the mask.
// Reentrant; the tables are constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/calendar.h"

// Token codes of next_tfmt.
enum TfmtToken : int {
  TF_END = 0,
  TF_AD = 1, TF_AM, TF_BC, TF_DAY, TF_D, TF_DD, TF_DDD, TF_DY, TF_HH, TF_HH24, TF_J, TF_MI,
  TF_MM, TF_MON, TF_MONTH, TF_PM, TF_SS,
  TF_SSS, TF_SSSS, TF_SSSSS, TF_SSSSSS, TF_SSSSSSS, TF_SSSSSSSS,  // 1 to 6 fraction digits
  TF_YY, TF_YYY, TF_YYYY,
  TF_LITERAL = 27,
};

// Kinds a caller passes to tm2str; the printing does not depend on them.
enum TmKind : int { TM_DATE = 1, TM_TIME = 2, TM_DATETIME = 3 };

// The longest literal run a mask may hold.
constexpr int TFMT_LITERAL_MAX = 31;
// Masks given as arguments are cut to this many bytes.
constexpr int TFMT_MASK_MAX = 31;

// The next token of *mask, advancing past it; a literal run is copied
// NUL-terminated into literal (32 bytes). TF_END at the end of the mask, at a
// letter or digit that starts no keyword, and for a literal run longer than
// TFMT_LITERAL_MAX bytes (the mask is not advanced then).
int next_tfmt(const char*& mask, char* literal);

// The session's mask (Thd::time_fmt), else the default g_def_timefmt.
const char* session_time_fmt();

// Bytes that always hold what tm2str prints by this mask, terminator included.
size_t tm2str_bound(const char* mask);

// Prints tm by mask (the default mask when null or empty) into out of
// out_size bytes, NUL-terminated; returns the length printed. Raises 387 with
// the rest of the mask for AD, BC, DY, MON and MONTH, and 387 with the mask
// when the text would not fit out_size. Date fields that are zero (the time
// types) print from the zeros; DDD prints 000 and J counts day-of-year 0.
int tm2str(const tagDateTime& tm, char* out, size_t out_size, const char* mask, int kind);

// Parses text by mask (the default mask when null or empty) into year, month,
// day, secs, usecs, tz_minutes and has_tz; wday is not set. frac_digits 0..6
// keeps that many fraction digits of the seconds (others mean 6); further
// digits are dropped, not rounded. False when the text does not fit.
bool str2tm(const char* text, const char* mask, int frac_digits, tagDateTime& tm);

// str2tm then tm2dt or tm2date; a failed parse raises 608. Zones are dropped.
int64_t str2dt(const char* text, const char* mask, int frac_digits);
int32_t str2date(const char* text, const char* mask, int frac_digits);
