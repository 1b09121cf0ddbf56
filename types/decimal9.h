// A self-contained library of exact decimal arithmetic over a record of
// nine-digit words, apart from the stored NUMERIC form (decimal.h): text,
// integer, floating-point and sortable binary conversions, the four
// operations and the remainder, rounding in five modes and the sizes of
// results. Nothing in the server calls it. Re-entrant; the words belong to
// the caller, and a record never grows beyond its capacity.
#pragma once

#include <cstdint>

// Result codes, as bits.
enum Dec9Code : int {
  D9_OK = 0,
  D9_TRUNCATED = 1,  // fraction digits dropped
  D9_OVERFLOW = 2,
  D9_DIV_ZERO = 4,
  D9_BAD_NUM = 8,
  D9_OOM = 16,       // the record's capacity is too small
};

enum Dec9Round : int { D9_TRUNCATE = 0, D9_HALF_EVEN = 1, D9_HALF_UP = 2, D9_CEILING = 3, D9_FLOOR = 4 };

constexpr int32_t D9_DIGITS = 9;
constexpr int32_t D9_BASE = 1000000000;

// Integer words first, most significant first, the first holding
// ((intg - 1) mod 9) + 1 digits; then the fraction words, the last with its
// digits left-aligned (fraction 25 is 250000000).
struct Decimal9 {
  int32_t intg;   // integer digits (1 for a zero integer part)
  int32_t frac;   // fraction digits
  int32_t len;    // capacity in words
  uint8_t sign;   // 1 negative
  int32_t* buf;   // caller-owned, len words
};

extern const int32_t d9_powers10[D9_DIGITS + 1];
extern const int32_t d9_frac_max[D9_DIGITS - 1];
extern const int32_t d9_dig2bytes[D9_DIGITS + 1];

// Words of a record of precision p and scale s: ceil(s / 9) + ceil((p - s) / 9).
int decimal_size(int p, int s);
// Bytes of the sortable binary form.
int decimal_bin_size(int p, int s);
// Words an operation's exact result needs ("+", "-", "*", or "/" with
// `param` more fraction digits); -1 for another op.
int decimal_result_size(const Decimal9* a, const Decimal9* b, char op, int param);

// Results that need more words than r->len drop fraction words first
// (code 1) and overflow (code 2, all nines) when the integer words do not fit.
int decimal_add(const Decimal9* a, const Decimal9* b, Decimal9* r);
int decimal_sub(const Decimal9* a, const Decimal9* b, Decimal9* r);
int decimal_mul(const Decimal9* a, const Decimal9* b, Decimal9* r);
// The quotient truncated to a.frac + b.frac + scale_incr fraction digits.
int decimal_div(const Decimal9* a, const Decimal9* b, Decimal9* r, int scale_incr);
// a - b * trunc(a / b): the dividend's sign, the larger fraction count.
int decimal_mod(const Decimal9* a, const Decimal9* b, Decimal9* r);
int decimal_cmp(const Decimal9* a, const Decimal9* b);  // -1, 0, 1
int decimal_is_zero(const Decimal9* d);
// `from` rounded to `scale` fraction digits (negative: left of the point).
int decimal_round(const Decimal9* from, Decimal9* to, int scale, Dec9Round mode);
// d times 10^k in place (k < 0 divides).
int decimal_shift(Decimal9* d, int k);
void max_decimal(int p, int s, Decimal9* d);
// Fraction digits without the trailing zeros.
int decimal_actual_fraction(const Decimal9* d);

// "-", the integer digits (or "0"), "." and the fraction digits, and a zero
// byte. *len: the buffer's size in, the text's length out. With fixed_prec
// > 0 the text has fixed_prec digits, fixed_dec of them after the point,
// the integer part padded on the left with `filler`.
int decimal2string(const Decimal9* d, char* to, int* len, int fixed_prec, int fixed_dec, char filler);
// Parses [text, *end): blanks, a sign, digits, a point, digits, an exponent.
// *end receives where parsing stopped. With `fixed`, d->intg and d->frac on
// entry are the precision the value must fit.
int internal_str2dec(const char* text, Decimal9* d, const char** end, bool fixed);
int double2decimal(double x, Decimal9* d);
int decimal2double(const Decimal9* d, double* out);
int ulonglong2decimal(uint64_t u, Decimal9* d);
int longlong2decimal(int64_t i, Decimal9* d);
int decimal2ulonglong(const Decimal9* d, uint64_t* out);
int decimal2longlong(const Decimal9* d, int64_t* out);
int decimal2bin(const Decimal9* d, uint8_t* to, int p, int s);
int bin2decimal(const uint8_t* from, Decimal9* d, int p, int s);
