// NUMERIC in its stored form: exact decimal arithmetic and conversions.
// A Decimal is byte 0 (sign bit 7, overflow mark bit 6, scale bits 0-5) and an
// unsigned little-endian magnitude below 2^128 in up to 16 bytes; the value is
// (-1)^sign x magnitude x 10^-scale. Every routine here is pure: no allocation,
// no locks, no raising; failures come back as result codes. Re-entrant.
#pragma once

#include <cstdint>

// Result codes of the arithmetic and conversion routines.
enum NumCode : int {
  NUM_OK = 0,
  NUM_DIV_ZERO = 1,   // division or remainder by zero
  NUM_OVERFLOW = 2,   // the result does not fit; byte 0 carries the mark
  NUM_BAD_TEXT = 4,   // malformed text
};

constexpr int DEC_MAX_LEN = 17;      // byte 0 and 16 magnitude bytes
constexpr int DEC_MAX_SCALE = 38;    // largest scale a result is given
constexpr int DEC_MAX_DIGITS = 38;   // significant digits read from text
constexpr uint8_t DEC_SIGN = 0x80;
constexpr uint8_t DEC_OVERFLOW = 0x40;
constexpr uint8_t DEC_SCALE_MASK = 0x3F;

// Bytes needed for the magnitude 10^p - 1, p = 0..38 (sizes a NUMERIC(p)).
extern const int32_t prec_byte_num_tab[39];
// Decimal digits of 2^(8n), n = 0..16.
extern const int32_t byte_num_prec_tab[17];

// Multi-word unsigned integers: 32-bit words, least significant first.
// product (8 words, zeroed by the caller) += a x b (4 words each).
void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* product);
// dividend 8 words, divisor 4, quotient 8, remainder 4 or null; quotient and
// remainder zeroed by the caller. Returns 2 (writing nothing) for a zero
// divisor, else 0.
int ldigit_div(const uint32_t* dividend, const uint32_t* divisor, uint32_t* quotient,
               uint32_t* remainder);
// words (n of them) x 10^k in place for 1 <= k <= 38, or / 10^-k truncating
// for k <= 0. With k >= 10 only the low 4 words take part.
void ldigit_shift10(uint32_t* words, int n, int k);

// Arithmetic. a/b with their lengths (2..17); r receives all 17 bytes.
// Results never carry a scale above 38: digits below are dropped.
int numeric_add(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r);
int numeric_sub(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r);
int numeric_mul(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r);
int numeric_div(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r);
int numeric_mod(const uint8_t* a, int alen, const uint8_t* b, int blen, uint8_t* r);
int numeric_mul_int64(const uint8_t* a, int alen, int64_t k, uint8_t* r);
int numeric_mul_int32(const uint8_t* a, int alen, int32_t k, uint8_t* r);
// -1, 0, 1; a null operand is an absent value and sorts last. The compare
// routine of the NUMERIC descriptor.
int numeric_cmp(const void* a, int alen, const void* b, int blen);
// The value of a in its shortest form (trailing fraction zeros dropped, zero
// unsigned), all DEC_MAX_LEN bytes to r: equal values give equal bytes.
void numeric_canonical(const uint8_t* a, int alen, uint8_t* r);
// Rescale to the scale in param's low 16 bits (0xFFFF: unchanged), truncating.
int numeric_adj_scale(const uint8_t* a, int alen, int param, uint8_t* r);
// Zero the digits after the k-th fraction digit (k < 0: left of the point);
// the scale is kept. Dropping more than 38 digits drops them all. Returns 0,
// or 2 (with the mark) when rounding up does not fit in 128 bits: trunc
// never does, round only next to 2^128, ceil and floor also when a whole
// unit of 10^39 or more would be added.
int numeric_trunc(const uint8_t* a, int alen, int k, uint8_t* r);
int numeric_round(const uint8_t* a, int alen, int k, uint8_t* r);
int numeric_ceil(const uint8_t* a, int alen, int k, uint8_t* r);
int numeric_floor(const uint8_t* a, int alen, int k, uint8_t* r);
// 2 when the magnitude has more digits than param's precision, else 0
// (always 0 without a precision: param below 65536).
int check_numeric(const uint8_t* a, int alen, int param);
// 1 when no fraction digit is non-zero, else 0.
int numeric_is_integer(const uint8_t* a, int alen);

// Trimmed length of a 17-byte result: byte 0 and the magnitude up to its
// highest non-zero byte, at least one magnitude byte (2..17).
int numeric_trim_len(const uint8_t* r);

// Conversions.
// Text form ("-123.45", "0"); writes a terminating zero; returns the length.
// REQUIRES: buffer of at least 68 bytes.
int numeric2str(const uint8_t* a, int alen, char* buffer);
// Parses len bytes (no terminator needed) into r, fitted to param: 0, 2 or 4.
int str2numeric(const char* text, int len, uint8_t* r, int param);
double numeric2r8(const uint8_t* a, int alen);
float numeric2r4(const uint8_t* a, int alen);
int r82numeric(double x, uint8_t* r, int param);
int r42numeric(float x, uint8_t* r, int param);
// Truncated toward zero; *flag = 2 when out of the width's range, else 0.
int64_t numeric2i8(const uint8_t* a, int alen, int* flag);
int32_t numeric2i4(const uint8_t* a, int alen, int* flag);
int16_t numeric2i2(const uint8_t* a, int alen, int* flag);
int8_t numeric2i1(const uint8_t* a, int alen, int* flag);
int i82numeric(int64_t v, uint8_t* r, int param);
int i42numeric(int32_t v, uint8_t* r, int param);
int i22numeric(int16_t v, uint8_t* r, int param);
int i12numeric(int8_t v, uint8_t* r, int param);
// *flag = 0, 2 (out of range) or 4 (malformed); the result is 0 on failure.
int64_t str2i8(const char* text, int len, int* flag);
int32_t str2i4(const char* text, int len, int* flag);
int16_t str2i2(const char* text, int len, int* flag);
int8_t str2i1(const char* text, int len, int* flag);
// Text to binary64: blanks and tabs around, a run of "+" and an optional
// "-", digits with at most one point and an optional exponent (at least one
// digit), or INF, INFINITY, NAN in any case. A text without a digit (empty,
// blank, a lone sign or point) gives 0. Returns 0, 2 (beyond binary64; an
// underflow gives 0 or a subnormal) or 4, *out 0 on failure.
int str2r8(const char* text, int len, double* out);
