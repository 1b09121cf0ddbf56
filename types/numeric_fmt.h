// The number format model of TO_CHAR(NUMERIC, mask) and TO_NUMBER(text,
// mask): a mask of digit positions (9, 0), a point (. or D), group separators
// (, or G), a currency sign ($), a leading or trailing sign (S), fill mode
// (FM), B (ignored) and blanks. Only the first NUM_FMT_MAX bytes of a mask
// count; letters are read without regard to case. Pure routines over stack
// buffers: no allocation, no raising.
#pragma once

#include <cstdint>

constexpr int NUM_FMT_MAX = 47;
// Bound of a printed result: 39 integer digits, a point and 46 fraction
// digits of "#" at most, or the mask's positions with a sign and "$".
constexpr int NUM_FMT_OUT_MAX = 96;

enum NumFmtSign : int8_t { NFS_NONE = 0, NFS_LEAD = 1, NFS_TRAIL = 2 };

struct NumFmt {
  char mask[NUM_FMT_MAX];  // the mask upper-cased (D as ".", G as ",")
  int len;
  int int_digits;          // digit positions before the point (all of them without one)
  int frac_digits;         // digit positions after the point
  int point;               // index of the point, -1 without one
  bool currency;
  bool fill_mode;
  int8_t sign;             // NumFmtSign
};

// Checks the first min(len, NUM_FMT_MAX) bytes of `mask`; false when they
// are malformed (an unknown character, a second point, "$" or "S", a
// separator after the point, "S" neither first nor last, "F" without "M", a
// point without a digit position on each side).
bool parse_num_fmt(const char* mask, int len, NumFmt* f);
// Prints the NUMERIC a (Decimal bytes, length alen) rounded half away from
// zero to the mask's fraction positions; "#" characters when the integer
// digits do not fit. Returns the length written to out (NUM_FMT_OUT_MAX
// bytes, no terminator).
int num_fmt_print(const uint8_t* a, int alen, const NumFmt& f, char* out);
// Reads a text laid out as num_fmt_print lays it out (blanks around it, the
// sign, "$", separators and the mask's blanks optional) into the 17-byte r
// with as many fraction digits as the text has. Returns 0, 4 when the text
// does not fit the mask, 2 when it holds more digits than a NUMERIC.
int num_fmt_read(const char* text, int len, const NumFmt& f, uint8_t* r);
