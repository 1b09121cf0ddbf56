// Byte-string utilities: integer printers, number parsers with fixed overflow
// rules, the bounded formatter that builds every error and log message, and
// small C-string routines. Character classes come from the latin1 record.
// Nothing here raises except tstr_format (memory error 64); parsers report
// through their error outputs or errno. All functions are thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Integer to text; results point at the terminating NUL, null for a bad radix.
// radix 2..36 prints unsigned, -36..-2 signed.
char* int2str(long val, char* dst, int radix, int upcase);
char* int10_to_str(long val, char* dst, int radix);  // radix -10 signed, 10 unsigned
char* longlong2str(long long val, char* dst, int radix);
char* longlong10_to_str(long long val, char* dst, int radix);
char* llstr(long long val, char* dst);  // returns dst

// Decimal 64-bit parse. end: in, the text's end, or null for a NUL-terminated
// text (never read past its NUL); out, after the number. *error: 0, -1 for a
// negative number, 1 overflow, 2 no number.
int64_t qv_strtoll10(const char* nptr, char** endptr, int* error);
// The C library's strtol/strtoul with the overflow rules of this system:
// 32-bit signed results for qv_strtol; errno 33 (no digits) or 34 (range).
long qv_strtol(const char* nptr, char** endptr, int base);
unsigned long qv_strtoul(const char* nptr, char** endptr, int base);
// Signed integer within [lower, upper]; end pointer, or null with errno
// EDOM (bad radix, no digits) or ERANGE (outside the bounds).
char* str2int(const char* src, int radix, long lower, long upper, long* val);
// Double parse; end: in, the text's end; out, after the number. *error 3 on overflow.
double qv_strtod(const char* str, char** end, int* error);
double qv_atof(const char* str);

// Writes at most n - 1 characters and a NUL (n > 0); returns characters written.
// Conversions: %s %d %u %x %ld %lu %lx %lld %c %p, width, '*', precision for s.
size_t qv_vsnprintf(char* to, size_t n, const char* fmt, va_list ap);
size_t qv_snprintf(char* to, size_t n, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Upper bound of the formatted length.
size_t qv_compute_vslen(const char* fmt, va_list ap);
// Formats into a new block of the current memory context. Raises error 64.
char* tstr_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Small C-string routines.
char* strmov(char* dst, const char* src);
char* strnmov(char* dst, const char* src, size_t n);
char* strmake(char* dst, const char* src, size_t n);
char* strxmov(char* dst, const char* src, ...);  // ends with a null argument
char* strxnmov(char* dst, size_t n, const char* src, ...);
char* strend(const char* s);
char* strcend(const char* s, char c);
char* strcont(const char* s, const char* set);
char* strfill(char* s, size_t n, char c);
void strappend(char* s, size_t n, char c);
size_t strinstr(const char* s, const char* t);
size_t r_strinstr(const char* s, size_t from, const char* t);
int is_prefix(const char* s, const char* t);
void bmove_upp(char* dst_end, const char* src_end, size_t n);
void bmove512(void* dst, const void* src, size_t n);
void bchange(char* dst, size_t old_len, const char* src, size_t new_len, size_t tot_len);

// Replaceable allocator of the string utilities (no caller in the server yet).
// The default allocates with malloc and ends the process with status 1 when
// malloc fails; the default free is free(). Set before any thread uses them.
extern void* (*qv_str_malloc)(size_t size);
extern void (*qv_str_free)(void* block);
void* qv_str_malloc_default(size_t size);
void qv_str_free_default(void* block);

// Compares two zero-terminated strings with ASCII letters folded to upper
// case, bytes unsigned: 0 equal, -1 a smaller (or a proper prefix of b), 1
// greater.
int astricmp(const char* a, const char* b);
